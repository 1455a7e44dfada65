// The OpenGL renderer drawing the CAD-like scene at 1920 x 1080 under a
// distant light casting shadows (depth textures with comparison, map 1024),
// 100k and 1M triangles:
// - shadows 1 (maps kept between frames): a frame draws three scene passes;
//   counters ours_ms, peer_ms (one osmesa_bench frame, same run) and
//   ratio3 = ours / (3 x peer);
// - shadows 2 (maps made every frame): map_ms, the map render alone, and
//   map_share = map_ms / ours_ms;
// - a ground quad under the scene with a plain colour and with a two-layer
//   decal (a decal in a square over a base): layer_ms, the time the second
//   layer adds to a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "quarn/riopengl.h"
#include "riopengl/gldecal.h"
#include "riopengl/gldraw.h"
#include "riopengl/glhooks.h"
#include "riopengl/glstate.h"
#include "scenebench.h"

namespace {

using namespace quarnbench;

// Three benchmark bodies share one fixture, Run: its constructor starts the kernel, builds target
// and scene and draws warm-up frames, and its destructor takes it all down. Scene::build puts an
// optional ground quad and a shadow-casting sun on top of the shared scene. keptMaps hands its
// frames to the paired peer loop, remadeMaps times its own frames and then the map render by
// itself, and decalGround compares two runs made one after the other. Kernel and renderer are
// reached through global calls, so one Run has to end before the next begins.
constexpr RtNat32 W = 1920, H = 1080;

void setShader(RtShader *s, const char *name, RtShader *v) {
    RtData d{};
    d.type = RI_TYPE_SHADER;
    d.u.ptr = v;
    RiShaderSetArg(s, name, &d);
}

// After a successful build both pointers are also held by the base, the sun in `shaders` and the
// ground in `prims`, so destroy() releases them and nothing here may do so again. The ground stays
// null when groundLayers is 0.
struct Scene : GlBenchScene {
    RtShader *sun = nullptr;
    RtPrim *ground = nullptr;

    // groundLayers: 0 no ground, 1 a plain ground, 2 a ground with a decal.
    bool build(const std::string &path, int groundLayers) {
        CadMesh m;
        if (!load(path, m)) return false;
        for (const auto &c : CAD_COLOURS)
            if (!material({plainColour(c[0], c[1], c[2]), RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte")}))
                return false;
        // The bounds start inside out, so the first vertex replaces both. Positions lie flat as x,
        // y, z, and i % 3 picks the axis: i = 7 is a y.
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (size_t i = 0; i < m.pos.size(); ++i) {
            lo[i % 3] = std::min(lo[i % 3], m.pos[i]);
            hi[i % 3] = std::max(hi[i % 3], m.pos[i]);
        }
        // Comes before the ground's material is made: addRuns picks a material by index modulo the
        // size of `materials`, which is 5 here and would be 6 with the ground's in it.
        addRuns(m, materials);
        if (groundLayers > 0) {
            // A quad just under the scene, y up, twice the scene's extent.
            const double y = lo[1] - 0.01, cx = (lo[0] + hi[0]) / 2, cz = (lo[2] + hi[2]) / 2;
            // Half the side of the quad: a scene 10 wide and 6 deep gives r = 10 and a ground of
            // 20 x 20 about the centre.
            const double r = std::max(hi[0] - lo[0], hi[2] - lo[2]);
            // The corners run counter-clockwise seen from above, so the winding agrees with the +y
            // normals.
            std::vector<double> pos = {cx - r, y, cz - r, cx - r, y, cz + r, cx + r, y, cz + r, cx + r, y, cz - r};
            std::vector<double> nrm = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
            RtNat32 count = 4, idx[4] = {0, 1, 2, 3};
            RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_NORMAL};
            RtData data[2] = {};
            // The arrays are passed by address, and data[k] belongs to ids[k], so both pairs must
            // stay in the same order.
            data[0].type = data[1].type = RI_TYPE_GENERICPTR;
            data[0].u.ptr = pos.data();
            data[1].u.ptr = nrm.data();
            ground = RiPrimitiveCreateMesh(1, nullptr, &count, idx, 2, ids, data);
            if (!ground) return false;
            RtShader *base = plainColour(0.5, 0.5, 0.45);
            RtShader *colour = base;
            if (groundLayers == 2) {
                // The decals nest: the inner one puts `over` on the base, and the outer one puts
                // the inner one on the same base, limited by the square in the y plane's texture
                // space.
                RtShader *over = plainColour(0.9, 0.2, 0.1), *inner = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "decal");
                RtShader *outer = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "decal");
                RtShader *square = RiShaderCreate(RI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
                RtShader *space = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "y plane");
                if (!over || !inner || !outer || !square || !space) return false;
                setRealArg(square, "s min", 0.25);
                setRealArg(square, "t min", 0.25);
                // Tied to the quad's half side, so the texture space follows the size of the
                // scene.
                setRealArg(space, "scale", r);
                setShader(inner, "base colour", base);
                setShader(inner, "decal colour", over);
                setShader(outer, "base colour", base);
                setShader(outer, "decal colour", inner);
                setShader(outer, "decal transparency", square);
                setShader(outer, "decal texture space", space);
                // material() takes over only the outer decal, so the shaders below it are kept
                // here for destroy(). With a plain ground the base itself is handed over and must
                // stay out of this list, or it would be destroyed twice.
                shaders.insert(shaders.end(), {base, over, inner, square, space});
                colour = outer;
            }
            RtMaterial *gm = material({colour, RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, "matte")});
            if (!gm) return false;
            RiPrimitiveSetMaterial(ground, gm);
            // Has to happen before setLists, which makes the primitive list from `prims` as it
            // then stands.
            prims.push_back(ground);
        }
        sun = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
        RtShader *ambient = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "ambient");
        if (!sun || !ambient) return false;
        RtData d{};
        d.type = RI_TYPE_POINT;
        // The light runs from (30, 60, 20) to the origin: 60 down for about 36 sideways, so
        // shadows are shorter than what casts them.
        d.u.dv[0] = 30, d.u.dv[1] = 60, d.u.dv[2] = 20;
        RiShaderSetArg(sun, "location", &d);
        d.u.dv[0] = 0, d.u.dv[1] = 0, d.u.dv[2] = 0;
        RiShaderSetArg(sun, "to", &d);
        RtData b{};
        b.type = RI_TYPE_BOOLEAN;
        b.u.n32 = 1;
        RiShaderSetArg(sun, "shadows", &b);
        RtData n{};
        n.type = RI_TYPE_INT32;
        n.u.n32 = 1024;
        RiShaderSetArg(sun, "shadow resolution", &n);
        setRealArg(ambient, "intensity", 0.2);
        return setLists({sun, ambient});
    }
};

bool setWord(RtControlId id, RtNat32 v) {
    RtData c{};
    c.type = RI_TYPE_ENUM;
    c.u.n32 = v;
    return RiControlSet(id, &c) == 0;
}

// Milliseconds of one render call, or -1 when it failed; callers test for a negative value before
// adding it up.
double frameMs() {
    const auto t0 = std::chrono::steady_clock::now();
    if (RiOpenGLRender() != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
}

// A kernel, target and scene for a run; false (with the benchmark skipped)
// when any part failed.
struct Run {
    GlBenchTarget target;
    Scene scene;
    // A constructor can't return a result, so callers check this before they touch the scene; it
    // stays false when the kernel didn't start.
    bool ok = false;
    Run(benchmark::State &state, long triangles, RtNat32 shadows, int groundLayers) {
        if (!startGlBenchKernel()) {
            state.SkipWithError("kernel start failed");
            return;
        }
        // Called ahead of build(), which asks for "decal" shaders by name.
        RiOpenGLDecalShadersDefine();
        ok = target.make(W, H) && scene.build(glBenchScene(triangles), groundLayers);
        // The && chain stops at the first step that fails. The last warm-up frame runs after the
        // switch to the requested mode, so the change isn't part of a timed frame; with shadows 0
        // they are off throughout.
        if (ok) {
            setCadView(W, H, 1, 1000);
            // Warm-up frames with shadows 2 make the maps; shadows 1 then
            // keeps them.
            ok = setWord(RI_CONTROL_OPENGL_SHADOW_DEPTH, 5) &&
                 setWord(RI_CONTROL_OPENGL_SHADOWS, shadows ? 2 : 0) && RiOpenGLInitialise() == 0 &&
                 RiOpenGLRender() == 0 && RiOpenGLRender() == 0 && setWord(RI_CONTROL_OPENGL_SHADOWS, shadows) &&
                 RiOpenGLRender() == 0;
        }
        if (!ok) state.SkipWithError("no target, scene or renderer");
    }
    // The scene goes first, while the renderer and kernel it was made in are still up; the kernel
    // goes last.
    ~Run() {
        scene.destroy();
        RiOpenGLTerminate();
        target.destroy();
        RiKernelTerminate();
    }
};

void keptMaps(benchmark::State &state, long triangles) {
    Run run(state, triangles, 1, 0);
    if (!run.ok) return;
    glBenchAgainstOsmesa(state, triangles, (int)W, (int)H, [] { return RiOpenGLRender() == 0; });
    glren::State *s = glren::state();
    // Reported as 0 when there is no renderer state or pass counter.
    state.counters["scene_passes"] = s && s->scenePasses ? (double)s->scenePasses->count : 0;
    state.counters["map_valid"] = RiOpenGLShadowMapIsValid(run.scene.sun);
    state.counters["technique"] = RiOpenGLShadowTechniqueCurrent();

    // Looked up with count() first, because [] would add a zero "ratio" when the peer gave none. A
    // ratio of 2.4 becomes 0.8 per scene pass.
    if (state.counters.count("ratio")) state.counters["ratio3"] = state.counters["ratio"] / 3;
}

void remadeMaps(benchmark::State &state, long triangles) {
    Run run(state, triangles, 2, 0);
    if (!run.ok) return;
    double total = 0;
    for (auto _ : state) {
        const double ms = frameMs();
        if (ms < 0) {
            state.SkipWithError("our frame failed");
            return;
        }
        total += ms;
        // Manual time is given in seconds, while frameMs answers milliseconds.
        state.SetIterationTime(ms / 1e3);
    }
    // The means below divide by the iteration count.
    if (state.iterations() == 0) return;
    // The map render alone, outside a frame, after the map is dropped.
    double maps = 0;
    for (int i = 0; i < 3; ++i) {
        RtOpenGLLight *L = RiOpenGLLightGet(run.scene.sun);
        // Dropped before the clock starts, so that only the making of the map is timed.
        if (L && L->shadowMap) RiOpenGLShadowMapRelease(L->shadowMap);
        const auto t0 = std::chrono::steady_clock::now();
        state.counters["map_status"] = RiOpenGLShadowMapRender(run.scene.sun, run.scene.primList);
        maps += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3;
    }
    state.counters["map_valid"] = RiOpenGLShadowMapIsValid(run.scene.sun);
    // Means of the timed frames and of the three map renders: 20 ms a frame and 5 ms a map give a
    // share of 0.25.
    const double ours = total / (double)state.iterations(), map = maps / 3;
    state.counters["ours_ms"] = ours;
    state.counters["map_ms"] = map;
    state.counters["map_share"] = map / ours;
}

// A frame with the ground plain and with the two-layer decal: layer_ms.
void decalGround(benchmark::State &state, long triangles) {
    double ms[2] = {0, 0};
    // Shadows are off in both runs, so the difference holds no map cost. Each Run ends with the
    // loop body, before the next one starts its kernel.
    for (int layers = 1; layers <= 2; ++layers) {
        Run run(state, triangles, 0, layers);
        if (!run.ok) return;
        double best = 1e30;
        for (int i = 0; i < 5; ++i) {
            const double t = frameMs();
            if (t < 0) {
                state.SkipWithError("our frame failed");
                return;
            }
            // The fastest of five frames is kept, as disturbance from other work only adds time.
            best = std::min(best, t);
        }
        ms[layers - 1] = best;
    }
    // The frames were timed above; this loop only reports the decal frame's time to the library.
    for (auto _ : state) state.SetIterationTime(ms[1] / 1e3);
    state.counters["plain_ms"] = ms[0];
    state.counters["decal_ms"] = ms[1];
    // Can come out negative when the noise between the runs is larger than the cost of the layer.
    state.counters["layer_ms"] = ms[1] - ms[0];
}

void BM_Shadow100kMapsKept(benchmark::State &s) { keptMaps(s, 100000); }
void BM_Shadow1MMapsKept(benchmark::State &s) { keptMaps(s, 1000000); }
void BM_Shadow100kMapsRemade(benchmark::State &s) { remadeMaps(s, 100000); }
void BM_Shadow1MMapsRemade(benchmark::State &s) { remadeMaps(s, 1000000); }
void BM_DecalGround100k(benchmark::State &s) { decalGround(s, 100000); }
void BM_DecalGround1M(benchmark::State &s) { decalGround(s, 1000000); }

// A fixed count keeps the library from calling the function again with growing counts, each of
// which would build the scene anew.
BENCHMARK(BM_Shadow100kMapsKept)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Shadow1MMapsKept)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Shadow100kMapsRemade)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Shadow1MMapsRemade)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// One iteration is enough, since decalGround has measured before its loop begins.
BENCHMARK(BM_DecalGround100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DecalGround1M)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
