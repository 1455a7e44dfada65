// The OpenGL device's frame cost: an empty frame (image begin, clear,
// image end into a 24-bit 1920 x 1080 kernel image through the in-memory
// image driver, mode 0: a context made and removed per frame) beside the
// least the same picture costs on a kept EGL pbuffer context (clear, read
// the pixels as 24-bit rows, turn them upright).
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstring>
#include <vector>

#include "paired.h"
#include "quarn/riimage.h"
#include "quarn/ridriver.h"
#include "quarn/riogldrv.h"
#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"

namespace {

// Prepares two ways to produce the same cleared picture and hands them to runPaired as a pair. The
// kernel's way draws into an image attached to the driver through a control, so modules, driver
// and target are set up before the first frame. Peer opens its EGL objects once, then makes them
// current and releases them around each frame. Both sides share this size and the same clear
// colour.
constexpr int W = 1920, H = 1080;

struct Peer {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    std::vector<unsigned char> pixels, image;
    bool open() {
        auto get = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
        if (!get) return false;
        // Mesa's surfaceless platform needs no window system, so this works without a display
        // server.
        display = get(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_NONE};
        EGLConfig config;
        EGLint n = 0;
        // eglChooseConfig can succeed with no matching config, hence the separate test of n.
        if (!eglChooseConfig(display, attributes, &config, 1, &n) || n < 1) return false;
        // Must precede eglCreateContext, which makes a context for the currently bound API; EGL's
        // default is OpenGL ES.
        eglBindAPI(EGL_OPENGL_API);
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
        const EGLint size[] = {EGL_WIDTH, W, EGL_HEIGHT, H, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        pixels.resize((size_t)W * H * 3);
        image.resize(pixels.size());
        return context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE;
    }
    bool frame() {
        if (!eglMakeCurrent(display, surface, surface, context)) return false;
        glClearColor(0.2f, 0.4f, 0.6f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Rows are 1920 * 3 = 5760 bytes, a multiple of 4, so no padding is added and r * W * 3
        // finds each row. A width of 1921 would pad 5763 to 5764 and break that index.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Reading into client memory waits for the clear to finish, so its cost falls inside the
        // frame.
        glReadPixels(0, 0, W, H, GL_BGR, GL_UNSIGNED_BYTE, pixels.data());
        for (int r = 0; r < H; ++r) {
            const unsigned char *s = &pixels[(size_t)r * W * 3];
            // OpenGL's row 0 is the bottom one, so it lands in image row 1079; the loop below also
            // swaps BGR to RGB.
            unsigned char *d = &image[(size_t)(H - 1 - r) * W * 3];
            for (int x = 0; x < W; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
        }
        // Leaves no context current on this thread once the frame is done.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return true;
    }
};

void BM_EmptyFrame(benchmark::State &state) {
    if (RiSystemInitialise() != 0 || RiSystemStart() != 0) {
        state.SkipWithError("kernel start failed");
        return;
    }
    RiInstallModule(RiEntryDriver);
    RiInstallModule(RiEntryShaderDatabase);
    RiInstallModule(RiEntryView);
    RiInstallModule(RiEntryOpenGLDevice);
    RiSystemStart();
    RtDriver *driver = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
    RtImage *target = RiImageCreate();
    target->width = W, target->height = H;
    RiImageAllocateData(target);
    RiDriverSet(driver);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = target;
    RiDriverSetControl(driver, RI_CONTROL_DRIVER_IMAGE, &v);
    Peer peer;
    if (!driver || !peer.open()) {
        state.SkipWithError("no image driver or no EGL");
        return;
    }
    quarnbench::runPaired(
        state,
        [] {
            if (RiOpenGLDeviceImageBegin() != 0) return false;
            // These plain GL calls need a current context, so they stay between image begin and
            // image end.
            glClearColor(0.2f, 0.4f, 0.6f, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            return RiOpenGLDeviceImageEnd() == 0;
        },
        [&] { return peer.frame(); });
    // The driver was given this pointer, so the image is kept until all frames have run.
    RiImageDestroy(target);
    RiSystemTerminate();
}
BENCHMARK(BM_EmptyFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
