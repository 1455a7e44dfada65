// bench_raytrace.cpp - the ray-tracing core on a CAD-like scene: nearest
// hits of primary rays through the pixels of an 800x600 view, one query
// each (RiRayTraceVisibility) on one thread, in rays per second. With
// Embree 3 present the same rays are cast through an Embree scene of the
// same triangles, one ray at a time on one thread, in the same run; the
// ratio of the two rates is the figure to read.
//
// The scene is the shared benchmark scene when QUARN_BENCH_SCENE names its
// ".mesh" file ("CADMESH1": counts, float positions and normals, triangle
// indices, a material byte per triangle; y up, camera eye (36, 40, 46)
// looking at (0, -1, 0) with a vertical field of 40 degrees); one mesh
// primitive is made per run of at most 2000 triangles of one material.
// Without the file a synthetic scene is used: a 20 x 20 field of boxes on
// a ground grid. The octree is built lazily by the rays themselves (and,
// once enough rays have run, finished and walked in its compact copy), so
// every ray is cast once before timing starts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/rimultit.h"
#include "quarn/ripoly.h"
#include "quarn/riraycast.h"
#include "quarn/riraycor.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

#include "cadscene.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 WIDTH = 800, HEIGHT = 600, RUN = 2000;
// Every 7th pixel in turn, so that a run covers the whole picture.
constexpr size_t STRIDE = 7;

struct Scene {
    CadMesh mesh;
    std::vector<RtPrim *> prims;
    RtGenericReference *list = nullptr;
    std::vector<double> origins, directions; // one world ray per pixel
    double hitFraction = 0;
    bool ready = false;
};

Scene &scene() {
    static Scene s;
    if (s.ready) return s;
    s.ready = true;
    loadCadMeshOrSynthetic(s.mesh);
    startBenchKernel({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
                      RiEntryShader, RiEntryMultiThread, RiEntryRayTraceCore});

    // One mesh primitive per run of triangles of one material.
    forEachCadRun(s.mesh, RUN, [&](const CadRun &r) {
        const std::vector<double> pts = r.gather(s.mesh.pos);
        if (RtPrim *p = createCadRunMesh(r, {{RI_VERT_WORLD, &pts}})) s.prims.push_back(p);
    });
    s.list = RiPrimitiveListCreate((RtInt32)s.prims.size(), (void *const *)s.prims.data());
    RiPrimitiveListSet(s.list);

    setCadView(WIDTH, HEIGHT, 1, 500);
    cadPrimaryRays(WIDTH, HEIGHT, s.origins, s.directions);
    // The render bracket, and every ray once: the octree grows where the
    // rays go.
    RiRayTraceInitialise();
    size_t hits = 0;
    const size_t n = s.origins.size() / 3;
    for (size_t i = 0; i < n; ++i)
        hits += RiRayTraceVisibility(&s.origins[3 * i], &s.directions[3 * i], 0, 1e30, nullptr) != nullptr;
    s.hitFraction = n ? (double)hits / (double)n : 0;
    return s;
}

void BM_RayTraceNearest(benchmark::State &state) {
    Scene &s = scene();
    const size_t n = s.origins.size() / 3;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RiRayTraceVisibility(&s.origins[3 * i], &s.directions[3 * i], 0, 1e30, nullptr));
        i = (i + STRIDE) % n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_fraction"] = s.hitFraction;
    state.counters["triangles"] = (double)s.mesh.mat.size();
}
BENCHMARK(BM_RayTraceNearest)->Unit(benchmark::kMicrosecond);

#if QUARN_BENCH_EMBREE
// The same rays through Embree (one device thread, rtcIntersect1, nearest
// hit). Embree's triangles are two-sided; the scene's nearest hits face the
// camera, so both count the same share of hits.
void BM_EmbreeNearest(benchmark::State &state) {
    Scene &s = scene();
    static RTCDevice device = rtcNewDevice("threads=1");
    static RTCScene rtc = cadEmbreeScene(device, s.mesh);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    auto cast = [&](size_t i) { return cadEmbreeCast(rtc, context, &s.origins[3 * i], &s.directions[3 * i]); };
    const size_t n = s.origins.size() / 3;
    size_t hits = 0;
    for (size_t i = 0; i < n; ++i) hits += cast(i);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cast(i));
        i = (i + STRIDE) % n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_fraction"] = n ? (double)hits / (double)n : 0;
}
BENCHMARK(BM_EmbreeNearest)->Unit(benchmark::kMicrosecond);
#endif

} // namespace
