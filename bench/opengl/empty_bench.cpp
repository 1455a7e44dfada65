// The OpenGL renderer's fixed cost per frame: an empty primitive list with
// a plain background, rendered by RiOpenGLRender through the OpenGL device
// in mode 0 (a context made for the frame) and its image end into a 24-bit
// 1920 x 1080 kernel image on the in-memory image driver, beside
// osmesa_bench's frame of the 100k-triangle CAD scene at the same size.
//
// The peer is a separate process (11 frames after a warm-up, median), run
// before and after our frames; its time is the mean of the two medians.
// Counters: ours_ms, peer_ms and ratio = ours / peer.
#include <benchmark/benchmark.h>

#include <chrono>

#include "glbench.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/ritone.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 W = 1920, H = 1080;

void BM_EmptyFrameAgainstOsmesa100k(benchmark::State &state) {
    const std::string scene = glBenchScene(100000);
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
                RiOpenGLInitialise() == 0 && RiOpenGLRender() == 0; // a first frame makes the group's context
    }
    const double before = ready ? osmesaBenchFrameMs(scene, (int)W, (int)H, 11) : -1;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const RtStatus st = ready ? RiOpenGLRender() : 2;
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (st != 0) {
            state.SkipWithError("render failed");
            break;
        }
        total += dt;
        state.SetIterationTime(dt);
    }
    const double after = ready ? osmesaBenchFrameMs(scene, (int)W, (int)H, 11) : -1;
    if (ready && state.iterations() > 0) {
        const double ours = total / (double)state.iterations() * 1e3;
        state.counters["ours_ms"] = ours;
        if (before > 0 && after > 0) {
            const double peer = (before + after) / 2;
            state.counters["peer_ms"] = peer;
            state.counters["ratio"] = ours / peer;
        } else {
            state.SetLabel(scene.empty() ? "no 100k scene: ratio not measured" : "osmesa_bench missing or failed");
        }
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
