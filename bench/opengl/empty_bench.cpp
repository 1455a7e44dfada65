// The OpenGL renderer's fixed cost per frame: an empty primitive list with
// a plain background, rendered by RiOpenGLRender through the OpenGL device
// in mode 0 (a context made for the frame) and its image end into a 24-bit
// 1920 x 1080 kernel image on the in-memory image driver, beside
// osmesa_bench's frame of the 100k-triangle CAD scene at the same size.
//
// The peer is a separate process (11 frames after a warm-up, median), run
// before and after our frames. Counters: ours_ms, peer_ms, ratio = ours /
// peer. A frame whose image is not the background colour counts as failed,
// so nothing cheaper than the real picture is timed.
#include <benchmark/benchmark.h>

#include "glbench.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/ritone.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 W = 1920, H = 1080;

// The corners and the centre hold rgb(51, 102, 153); the image is wiped
// before each frame so a frame that wrote nothing is caught.
bool plainPicture(const RtImage *image) {
    const RtNat32 xs[] = {0, W / 2, W - 1}, ys[] = {0, H / 2, H - 1};
    for (RtNat32 y : ys)
        for (RtNat32 x : xs) {
            const RtNat8 *p = image->data + (size_t)y * image->rowSize + 3 * (size_t)x;
            if (std::abs(p[0] - 51) > 1 || std::abs(p[1] - 102) > 1 || std::abs(p[2] - 153) > 1) return false;
        }
    return true;
}

void BM_EmptyFrameAgainstOsmesa100k(benchmark::State &state) {
    if (!startGlBenchKernel()) {
        state.SkipWithError("kernel start failed");
        return;
    }
    GlBenchTarget target;
    RtShader *background = nullptr;
    bool ready = target.make(W, H);
    if (ready) {
        background = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "plain");
        RtData c{};
        c.type = RI_TYPE_COLOUR;
        c.u.dv[0] = 0.2, c.u.dv[1] = 0.4, c.u.dv[2] = 0.6;
        ready = background && RiShaderSetArg(background, "colour", &c) == 0 && RiBackgroundSet(background) == 0 &&
                RiOpenGLInitialise() == 0 && RiOpenGLRender() == 0; // the first frame makes the group
    }
    if (!ready) {
        state.SkipWithError("no image target, background or renderer");
    } else {
        bool pictureRight = true;
        glBenchAgainstOsmesa(state, 100000, (int)W, (int)H, [&] {
            std::memset(target.image->data, 0, (size_t)target.image->rowSize * H);
            const bool ok = RiOpenGLRender() == 0;
            pictureRight = pictureRight && plainPicture(target.image);
            return ok;
        });
        if (!pictureRight) state.SkipWithError("the frame is not the plain background");
    }
    if (background) {
        RiOpenGLShaderInvalidate(background, 3);
        RiBackgroundSet(nullptr);
        RiShaderDestroy(background);
    }
    RiOpenGLTerminate();
    target.destroy();
    RiKernelTerminate();
}
BENCHMARK(BM_EmptyFrameAgainstOsmesa100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
