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

#include "cadscene.h"
#include "glbench.h"
#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "quarn/riopengl.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 W = 1920, H = 1080;

struct Scene {
    std::vector<RtPrim *> prims;
    std::vector<RtMaterial *> materials;
    std::vector<RtShader *> lights;
    RtGenericReference *primList = nullptr, *lightList = nullptr;

    bool build(const std::string &path) {
        CadMesh m;
        if (!loadCadMesh(path.empty() ? nullptr : path.c_str(), m, 5)) syntheticCadMesh(m);
        if (m.nrm.empty()) return false;
        static const double COLOURS[5][3] = {
            {0.7, 0.7, 0.7}, {0.8, 0.3, 0.2}, {0.2, 0.5, 0.8}, {0.3, 0.7, 0.3}, {0.8, 0.7, 0.2}};
        for (const auto &c : COLOURS) {
            RtMaterial *mat = RiMaterialCreate();
            RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
            RtShader *refl = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte");
            if (!mat || !colour || !refl) return false;
            RtData d{};
            d.type = RI_TYPE_COLOUR;
            d.u.dv[0] = c[0], d.u.dv[1] = c[1], d.u.dv[2] = c[2];
            RiShaderSetArg(colour, "colour", &d);
            RiMaterialSetShader(mat, colour);
            RiMaterialSetShader(mat, refl);
            RiShaderDestroy(colour);
            RiShaderDestroy(refl);
            materials.push_back(mat);
        }
        forEachCadRun(m, 1u << 16, [&](const CadRun &r) {
            const std::vector<double> pos = r.gather(m.pos), nrm = r.gather(m.nrm);
            RtPrim *p = createCadRunMesh(r, {{RI_VERT_WORLD, &pos}, {RI_VERT_NORMAL, &nrm}});
            if (!p) return;
            RiPrimitiveSetMaterial(p, materials[m.mat[r.start] % materials.size()]);
            prims.push_back(p);
        });
        primList = RiPrimitiveListCreate((RtInt32)prims.size(), (void *const *)prims.data());
        RtShader *point = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "point");
        RtShader *ambient = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "ambient");
        if (!point || !ambient) return false;
        RtData d{};
        d.type = RI_TYPE_POINT;
        for (int k = 0; k < 3; ++k) d.u.dv[k] = CAD_EYE[k];
        RiShaderSetArg(point, "location", &d);
        RtData f{};
        f.type = RI_TYPE_FLOAT;
        f.u.d = 0.2;
        RiShaderSetArg(ambient, "intensity", &f);
        lights = {point, ambient};
        lightList = RiGenericListCreate(2, (void *const *)lights.data());
        return primList && RiPrimitiveListSet(primList) == 0 && RiLightListSet(lightList) == 0;
    }
    void destroy() {
        RiPrimitiveListSet(nullptr);
        RiLightListSet(nullptr);
        if (primList) RiGenericReferenceDestroy(primList, nullptr);
        if (lightList) RiGenericReferenceDestroy(lightList, nullptr);
        for (RtPrim *p : prims) RiPrimitiveDestroy(p);
        for (RtShader *s : lights) RiShaderDestroy(s);
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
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
        // The share of the picture the scene covers (the background is black),
        // so that a frame that drew little is seen.
        size_t covered = 0;
        for (RtNat32 y = 0; y < H; ++y)
            for (RtNat32 x = 0; x < W; ++x) {
                const RtNat8 *p = target.image->data + (size_t)y * target.image->rowSize + 3 * (size_t)x;
                covered += (p[0] | p[1] | p[2]) != 0;
            }
        state.counters["covered"] = (double)covered / ((double)W * H);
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
