// envlayout.cpp - telling an image's layout (vertical cross, angular disc or
// latitude-longitude) from its size and the pixels of the regions each
// layout leaves empty, and rendering the scene into the six faces of a
// fixed cube map seen from a point.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "quarn/riview.h"
#include "quarn/risystem.h"
#include "rishader/shadint.h"

namespace {

// Guesses which environment layout an image has, and renders the scene into a cube map. Detection
// compares the areas a layout leaves empty with the image's first pixel, trying the cross first,
// then the disc for square images, with latitude-longitude as the fallback. Cube rendering borrows
// the renderer's scan-line callback: six renders feed rows to collectRow, which advances a write
// position kept in the shared shading state. That position has to be set before each render, and
// the callback and output control are put back before the map is built from the collected planes.
constexpr RtControlId CALLBACK_SCAN_LINE = 0xC0001u;
constexpr RtControlId CONTROL_RENDERER_OUTPUT = 0xC000Fu;
constexpr RtNat32 OUTPUT_SCAN_LINES = 0xC0001u;
constexpr RtNat32 EXECUTE_ADVANCED_RENDER = 0x200002u;
constexpr RtNat32 MAX_FACE = 2048;

// Compares pixels with the image's first pixel.
struct Background {
    const RtImage *image;
    RtNat32 bytes; // per pixel
    RtNat32 row;
    bool isFloat;

    const RtNat8 *at(RtNat32 x, RtNat32 y) const { return image->data + (size_t)y * row + (size_t)x * bytes; }

    bool differs(RtNat32 x, RtNat32 y) const {
        const RtNat8 *p = at(x, y), *b = image->data;
        // The tolerance grows with the values, and the added 1 keeps it above zero: two zeros give
        // 0 >= 1e-6, which is false, so they match. Copying with memcpy avoids reading floats at
        // addresses that the row size may leave unaligned.
        if (isFloat) {
            for (int c = 0; c < 3; ++c) {
                RtSingle v, w;
                std::memcpy(&v, p + 4 * c, 4);
                std::memcpy(&w, b + 4 * c, 4);
                if (std::fabs((double)v - w) >= (std::fabs((double)v) + std::fabs((double)w) + 1) * 1e-6) return true;
            }
            return false;
        }
        // A fourth byte, when present, is not compared. A step of 1 is tolerated, so 10 against 11
        // matches and 10 against 12 differs.
        const RtNat32 channels = bytes == 1 ? 1 : 3;
        for (RtNat32 c = 0; c < channels; ++c)
            if (std::abs((int)p[c] - (int)b[c]) >= 2) return true;
        return false;
    }
};

// Under 20 % of the examined pixels differ; no pixel examined counts as
// a uniform region.
bool uniform(std::uint64_t differing, std::uint64_t examined) { return examined == 0 || differing * 100 / examined < 20; }

// The row collector: each finished row goes to the write position.
RtStatus collectRow(const RtNat8 *row) {
    RtShadingState *s = shState();
    if (!s || !row || !s->environments.rowWrite) return SH_REFUSED;
    // A row that no longer fits is dropped while the result stays 0. The limit is the end of the
    // whole six-face buffer, not of the current face.
    if (s->environments.rowWrite + s->environments.rowBytes > s->environments.rowEnd) return 0;
    std::memcpy(s->environments.rowWrite, row, s->environments.rowBytes);
    s->environments.rowWrite += s->environments.rowBytes;
    return 0;
}

// View of each face: the axis it looks along and its up vector.
constexpr RtDouble FACE_AXIS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// The z faces need an up vector along x, because z would be parallel to their viewing axis. The
// signs agree with the t directions of faceST and boxST in envsample.cpp, so these tables and
// those formulas have to change together.
constexpr RtDouble FACE_UP[6][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};

} // namespace

extern "C" {

RtEnvironmentMapType RiEnvironmentDetectMapType(RtImage *image) {
    if (!image || !image->data || image->format > RI_IMAGE_FORMAT_FLOAT || image->width < 1 || image->height < 1)
        return RI_ENV_NONE;
    const bool isFloat = image->format == RI_IMAGE_FORMAT_FLOAT;
    RtNat32 bytes = isFloat ? 12 : (image->bitsPerPixel + 7) / 8;
    if (!isFloat && bytes != 1 && bytes != 3 && bytes != 4) return RI_ENV_NONE;
    if (isFloat && (image->bitsPerPixel + 7) / 8 < 12) return RI_ENV_NONE;
    if (isFloat) bytes = (image->bitsPerPixel + 7) / 8;
    const Background bg{image, bytes, image->rowSize ? image->rowSize : image->width * bytes, isFloat};
    const RtNat32 w = image->width, h = image->height;

    // A cross is three squares wide and four high. For 300 x 400 both quotients are 100, and the
    // loops examine columns 0-99 and 200-299 in rows 0-99 and 200-399, 60000 pixels in all.
    const RtNat32 n = w / 3, q = h / 4;
    if (n == q && n >= 1) {
        std::uint64_t differing = 0, examined = 0;
        for (RtNat32 band = 0; band < 2; ++band) {
            const RtNat32 y0 = band == 0 ? 0 : 2 * q, y1 = band == 0 ? q : 4 * q;
            for (RtNat32 y = y0; y < y1; ++y)
                for (RtNat32 side = 0; side < 2; ++side)
                    for (RtNat32 x = side * 2 * n; x < side * 2 * n + n; ++x) {
                        ++examined;
                        if (bg.differs(x, y)) ++differing;
                    }
        }
        if (uniform(differing, examined)) return RI_ENV_CROSS;
    }
    if (w != h) return RI_ENV_LATLONG;

    // Pixels farther than half + 2 from the centre count as corners, which leaves a margin around
    // the disc. With w = 16, half is 8 and the limit 100, so the offset (8, 8) with 128 is
    // examined. Squares up to 9 pixels wide yield no corner.
    const std::int64_t half = (std::int64_t)w / 2, limit = (half + 2) * (half + 2);
    std::uint64_t differing = 0, examined = 0;
    for (std::int64_t j = 0; j < half; ++j)
        for (std::int64_t k = 0; k < half; ++k) {
            if (limit >= (half - j) * (half - j) + (half - k) * (half - k)) continue;
            const RtNat32 a = (RtNat32)j, b = (RtNat32)k, a2 = w - 1 - a, b2 = w - 1 - b;
            // (row j, column k) and its mirror images.
            const RtNat32 pos[4][2] = {{b, a}, {b2, a}, {b, a2}, {b2, a2}};
            for (const auto &p : pos) {
                ++examined;
                if (bg.differs(p[0], p[1])) ++differing;
            }
        }
    // A square too small to have corners outside the disc is not a disc.
    if (examined == 0) return RI_ENV_LATLONG;
    return uniform(differing, examined) ? RI_ENV_ANGULAR : RI_ENV_LATLONG;
}

RtEnvironment *RiEnvironmentRenderCube(RtNat32 size, const RtDouble centre[3]) {
    RtShadingState *s = shState();
    if (!s || !centre) return nullptr;
    shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_BEGIN);
    RiShadingPushEnvironmentContext(s);
    const bool viewPushed = RiViewPush() != nullptr;
    // Used on the out-of-memory path as well as the normal one; the view is popped only if its
    // push succeeded.
    auto popBoth = [&]() {
        RiShadingPopEnvironmentContext(s);
        if (viewPushed) RiViewPop();
    };

    // 1000 becomes 1024, 5000 stops at 2048 and 0 becomes 1.
    RtNat32 b = 1;
    while (b < size && b < MAX_FACE) b <<= 1;
    const size_t plane = (size_t)b * b * 3;
    // One block holds six face pointers followed by the six planes, so a single release frees
    // everything; the pointers come first to stay aligned.
    const size_t bytes = 6 * sizeof(void *) + 6 * plane;
    auto *buffer = static_cast<RtNat8 *>(RiAllocate(bytes));
    if (!buffer) {
        shDiagnostic(SH_NO_MEMORY, SH_DIAG_ENV_RENDER_FAILED);
        shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_END);
        popBoth();
        return nullptr;
    }
    void **faces = reinterpret_cast<void **>(buffer);
    for (int f = 0; f < 6; ++f) faces[f] = buffer + 6 * sizeof(void *) + f * plane;

    RtView view = RiViewGet();
    RiViewSetResolution(view, b, b, 1.0);
    const RtFunc savedCollector = RiCallBackGet(CALLBACK_SCAN_LINE);
    RtData savedOutput{};
    const bool outputRead = RiControlGet(CONTROL_RENDERER_OUTPUT, &savedOutput) == 0;
    RiCallBackSet(CALLBACK_SCAN_LINE, (RtFunc)collectRow);
    const RtData scanLines = shDataNumber(RI_TYPE_ENUM, OUTPUT_SCAN_LINES);
    if (outputRead) RiControlSet(CONTROL_RENDERER_OUTPUT, &scanLines);
    s->environments.rowBytes = b * 3;
    s->environments.rowWrite = static_cast<RtNat8 *>(faces[0]);
    s->environments.rowEnd = buffer + bytes;

    RtDouble farthest = 0;
    bool ok = true;
    for (int f = 0; f < 6 && ok; ++f) {
        const RtPoint from = {(RtFloat)centre[0], (RtFloat)centre[1], (RtFloat)centre[2]};
        const RtPoint to = {(RtFloat)(centre[0] + FACE_AXIS[f][0]), (RtFloat)(centre[1] + FACE_AXIS[f][1]),
                            (RtFloat)(centre[2] + FACE_AXIS[f][2])};
        const RtVector up = {(RtFloat)FACE_UP[f][0], (RtFloat)FACE_UP[f][1], (RtFloat)FACE_UP[f][2]};
        // Each face starts at its own plane, whatever the previous render wrote.
        s->environments.rowWrite = static_cast<RtNat8 *>(faces[f]);
        // A 90 degree view at square resolution covers exactly one cube face, so the six views
        // together cover every direction.
        RiViewSetPinhole(view, from, to, up, RI_VIEW_PERSPECTIVE, 90.0);
        RiViewAutoClipping(view);
        RtDouble nearDistance = 0, farDistance = 0;
        if (RiViewGetClipping(view, &nearDistance, &farDistance) == 0 && farDistance > farthest)
            farthest = farDistance;
        ok = RiExecute(EXECUTE_ADVANCED_RENDER) == 0;
    }

    RiCallBackSet(CALLBACK_SCAN_LINE, savedCollector);
    if (outputRead) RiControlSet(CONTROL_RENDERER_OUTPUT, &savedOutput);
    s->environments.rowBytes = 0;
    // With a null write position collectRow refuses a row instead of writing into the buffer,
    // which is about to be released.
    s->environments.rowWrite = s->environments.rowEnd = nullptr;
    popBoth();

    if (!ok) {
        RiDeallocate(buffer);
        shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_END);
        return nullptr;
    }
    RtEnvironment *e = RiEnvironmentAllocate();
    RtEnum formats[6];
    RtInt32 sides[6];
    for (int f = 0; f < 6; ++f) formats[f] = RI_IMAGE_FORMAT_DISPLAY, sides[f] = (RtInt32)b;
    // Nonzero means success here, unlike the status calls above where 0 does. The planes are
    // released next whatever the result, so the built map must not point into them.
    const bool built = e && shEnvironmentBuildCube(e, faces, formats, sides, sides);
    RiDeallocate(buffer);
    if (!built) {
        if (e) RiEnvironmentDestroy(e);
        shDiagnostic(SH_NO_MEMORY, SH_DIAG_ENV_RENDER_FAILED);
        shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_END);
        return nullptr;
    }
    e->maxFaceSize = (RtInt32)b;
    shEnvironmentMakeFixed(e, centre, 2 * farthest);
    shDiagnostic(RI_SEVERITY_INFO, SH_DIAG_ENV_BUILD_END);
    return e;
}

} // extern "C"
