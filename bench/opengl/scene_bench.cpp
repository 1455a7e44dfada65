// The OpenGL renderer drawing the CAD-like scene with the "real time shaded"
// defaults (lighting on, smooth shading) at 1920 x 1080: a mesh primitive
// per run of triangles of one material ("matte", five colours), the scene's
// camera, a point light at the eye and an ambient light as osmesa_bench
// lights it, after a warm-up frame; geometry caches 1 (display lists, the
// default), 0 (immediate mode) and 3 (vertex arrays); 100k and 1M
// triangles. osmesa_bench draws the same scene in the same run (before and
// after our frames); counters ours_ms, peer_ms, ratio = ours / peer.
#include <benchmark/benchmark.h>

#include <vector>

#include "quarn/riopengl.h"
#include "scenebench.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 W = 1920, H = 1080;

struct Scene : GlBenchScene {
    bool build(const std::string &path) {
        CadMesh m;
        if (!load(path, m)) return false;
        for (const auto &c : CAD_COLOURS)
            if (!material({plainColour(c[0], c[1], c[2]), RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte")}))
                return false;
        addRuns(m, materials);
        RtShader *point, *ambient;
        return pointAndAmbient(point, ambient) && setLists({point, ambient});
    }
};

void sceneFrames(benchmark::State &state, long triangles, RtNat32 cache) {
    if (!startGlBenchKernel()) {
        state.SkipWithError("kernel start failed");
        return;
    }
    GlBenchTarget target;
    Scene scene;
    bool ready = target.make(W, H) && scene.build(glBenchScene(triangles));
    if (ready) {
        setCadView(W, H, 1, 1000);
        RtData c{};
        c.type = RI_TYPE_ENUM;
        c.u.n32 = cache;
        ready = RiControlSet(RI_CONTROL_OPENGL_GEOMETRY_CACHE, &c) == 0 && RiOpenGLInitialise() == 0 &&
                RiOpenGLRender() == 0; // warm-up: builds materials, strips, lists
    }
    if (!ready) {
        state.SkipWithError("no target, scene or renderer");
    } else {
        glBenchAgainstOsmesa(state, triangles, (int)W, (int)H, [] { return RiOpenGLRender() == 0; });
        state.counters["primitives"] = (double)scene.prims.size();
        state.counters["covered"] = coveredShare(target, W, H);
    }
    scene.destroy();
    RiOpenGLTerminate();
    target.destroy();
    RiKernelTerminate();
}

void BM_Scene100kCache1(benchmark::State &s) { sceneFrames(s, 100000, 1); }
void BM_Scene100kCache0(benchmark::State &s) { sceneFrames(s, 100000, 0); }
void BM_Scene100kCache3(benchmark::State &s) { sceneFrames(s, 100000, 3); }
void BM_Scene1MCache1(benchmark::State &s) { sceneFrames(s, 1000000, 1); }
void BM_Scene1MCache0(benchmark::State &s) { sceneFrames(s, 1000000, 0); }
void BM_Scene1MCache3(benchmark::State &s) { sceneFrames(s, 1000000, 3); }

BENCHMARK(BM_Scene100kCache1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Scene100kCache0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Scene100kCache3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Scene1MCache1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Scene1MCache0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scene1MCache3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
