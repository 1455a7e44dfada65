// A minimal host of the library: it starts the kernel with the kit folder
// beside the program, makes a session holding a small mesh (a pyramid of
// six triangles), makes a session view of it on the BMP driver, renders the
// view into a picture file and stops the kernel again.
//
//   minimal_host [picture.bmp]
//
// The kernel finds its kit folder "Sunmills" next to the program, so the
// program's build copies the installed kit there (quarn_copy_kit in the
// package's CMake files). Exit status 0 when the picture was written and
// shows the mesh.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarn/risysref.h"
#include "quarn/riview.h"

namespace {

// Variables and actions of the session manager's entities.
constexpr RtNat32 SESSION_EDIT_GEOMETRY = 0xC08007u; // action: edit a session's geometry
constexpr RtNat32 VIEW_UPDATE = 0xB08001u;           // action: update (render) a session view
constexpr RtNat32 VIEW_CAMERA = 0xB0800Du;           // variable: the view's kernel view
constexpr RtNat32 VIEW_WIDTH = 0xB08015u, VIEW_HEIGHT = 0xB08016u; // variables: picture size
constexpr RtNat32 VIEW_METHOD = 0xB08014u;           // variable: the standard render's method
constexpr RtNat32 METHOD_SMOOTH_SHADED = 0xC0003u;   // smooth shading (0xA0001: lines)

constexpr RtNat32 WIDTH = 320, HEIGHT = 240;

// A square pyramid standing on z = 0: four sides and a base of two triangles.
RtPrim *pyramid() {
    const double p[5][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1.5}};
    const RtNat32 nverts[6] = {3, 3, 3, 3, 3, 3};
    const RtNat32 indices[18] = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 0, 2, 1, 0, 3, 2};
    RtPropertyId world = RI_VERT_WORLD;
    RtData positions;
    std::memset(&positions, 0, sizeof positions);
    positions.type = RI_TYPE_GENERICPTR;
    positions.u.ptr = (void *)p;
    return RiPrimitiveCreateMesh(6, nullptr, nverts, indices, 1, &world, &positions);
}

// The session takes a copy of the mesh as its geometry.
RtStatus addToSession(RtEntity *session, RtPrim *mesh) {
    void *prims[1] = {mesh};
    RtGenericReference *list = RiPrimitiveListCreate(1, prims);
    // The edit's argument record: flags (0x4 replace the main list, 0x10
    // with a copy of the given one), geometry id, data.
    struct {
        RtNat32 flags, geometryId;
        void *data;
    } edit = {0x4u | 0x10u, 0, list};
    RtStatus status = RiEntityAction(session, SESSION_EDIT_GEOMETRY, &edit);
    RiGenericReferenceDestroy(list, nullptr);
    return status;
}

// A camera looking down at the pyramid, the picture's size and a shaded
// render. The view
// keeps the camera; it is destroyed with the view.
RtStatus aim(RtEntity *view) {
    RtView camera = RiViewCreate();
    const RtPoint from = {3, -4, 3}, to = {0, 0, 0.5};
    const RtVector up = {0, 0, 1};
    RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 40);
    RiViewSetClipping(camera, 0.5, 100);
    RtData d;
    std::memset(&d, 0, sizeof d);
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = camera;
    RtStatus status = RiEntitySetVariable(view, VIEW_CAMERA, &d);
    d.type = RI_TYPE_NAT32;
    d.u.n32 = WIDTH;
    status |= RiEntitySetVariable(view, VIEW_WIDTH, &d);
    d.u.n32 = HEIGHT;
    status |= RiEntitySetVariable(view, VIEW_HEIGHT, &d);
    d.type = RI_TYPE_ENUM;
    d.u.n32 = METHOD_SMOOTH_SHADED;
    status |= RiEntitySetVariable(view, VIEW_METHOD, &d);
    return status;
}

// The pixels of a 24-bit BMP file that differ from its first pixel (the
// background); -1 when the file is not such a picture.
long pixelsShown(const char *file) {
    FILE *in = std::fopen(file, "rb");
    if (!in) return -1;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || bytes[28] != 24) return -1;
    const size_t offset = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | (size_t)bytes[13] << 24;
    const size_t row = (WIDTH * 3 + 3) / 4 * 4;
    if (bytes.size() < offset + row * HEIGHT) return -1;
    long shown = 0;
    const unsigned char *background = &bytes[offset];
    for (size_t y = 0; y < HEIGHT; ++y)
        for (size_t x = 0; x < WIDTH; ++x)
            if (std::memcmp(&bytes[offset + y * row + x * 3], background, 3) != 0) ++shown;
    return shown;
}

} // namespace

int main(int argc, char **argv) {
    const char *file = argc > 1 ? argv[1] : "minimal_host.bmp";
    // The window layer beneath the kernel needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // The kernel with its modules and the session manager, on the kit
    // folder "Sunmills" beside this program.
    if (RiKernelInitialise() != 0) {
        std::fprintf(stderr, "the kernel did not start (is the kit folder beside the program?)\n");
        RiKernelTerminate();
        return 1;
    }

    bool ok = false;
    RtEntity *session = RiEntityCreateSession((RtConstGString) "Minimal host", nullptr);
    RtPrim *mesh = pyramid();
    FILE *out = std::fopen(file, "wb");
    RtDriver *bmp = RiDriverFindFromName("ridrvbmp");
    if (session && mesh && out && bmp && addToSession(session, mesh) == 0) {
        // A session view of the session on the BMP driver, the open file
        // its device; its update renders the scene into the file.
        RtEntity *view = RiEntityCreateSessionView((RtConstGString) "Front", session, bmp, out, nullptr);
        if (view && aim(view) == 0) {
            const RtStatus rendered = RiEntityAction(view, VIEW_UPDATE, (RtNat32)0);
            ok = !RI_STATUS_FAILED(rendered);
        }
        if (view) RiEntityDestroy(view);
    }
    if (out) std::fclose(out);
    if (mesh) RiPrimitiveDestroy(mesh);
    if (session) RiEntityDestroy(session);
    RiKernelTerminate();

    const long shown = ok ? pixelsShown(file) : -1;
    std::printf("%s: %u x %u, %ld pixels of the mesh\n", file, WIDTH, HEIGHT, shown);
    return shown > 0 ? 0 : 1;
}
