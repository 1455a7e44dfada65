// bench_pick.cpp - the picking module on a CAD-like scene: primary rays
// through the pixels of an 800x600 view, cast against the scene's primitive
// list as world rays (RiPickRay) and as pixel picks of the current view
// (RiPickScreenPoint), in picks per second. With Embree 3 present the same
// world rays are cast through an Embree scene of the same triangles, one
// ray at a time on one thread, in the same run.
//
// The scene is the shared benchmark scene when QUARN_BENCH_SCENE names its
// ".mesh" file ("CADMESH1": counts, float positions and normals, triangle
// indices, a material byte per triangle; y up, camera eye (36, 40, 46)
// looking at (0, -1, 0) with a vertical field of 40 degrees); one mesh
// primitive is made per run of at most 2000 triangles of one material, as
// a CAD host hands over the faces of its bodies. Without the file a
// synthetic scene is used: a 20 x 20 field of boxes on a ground grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/riselect.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

#include "cadscene.h"

namespace {

using namespace quarnbench;

constexpr RtNat32 WIDTH = 800, HEIGHT = 600, RUN = 2000;
// Every 13th ray makes the sample whose hits are counted.
constexpr size_t SAMPLE = 13;

struct Scene {
    CadMesh mesh;
    std::vector<RtPrim *> prims;
    RtGenericReference *list = nullptr;
    std::vector<double> origins, directions; // one world ray per pixel
    double hitFraction = 0;                   // of the sample of rays
    bool ready = false;
};

Scene &scene() {
    static Scene s;
    if (s.ready) return s;
    s.ready = true;
    loadCadMeshOrSynthetic(s.mesh);
    startBenchKernel({RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons,
                      RiEntrySelect});

    // One mesh primitive per run of triangles of one material.
    forEachCadRun(s.mesh, RUN, [&](const CadRun &r) {
        const std::vector<double> pts = r.gather(s.mesh.pos);
        if (RtPrim *p = createCadRunMesh(r, {{RI_VERT_WORLD, &pts}})) s.prims.push_back(p);
    });
    s.list = RiPrimitiveListCreate((RtInt32)s.prims.size(), (void *const *)s.prims.data());
    RiPrimitiveListSet(s.list);

    setCadView(WIDTH, HEIGHT, 1, 500);
    cadPrimaryRays(WIDTH, HEIGHT, s.origins, s.directions);
    // The share of a fixed sample of the rays that hits something.
    size_t hits = 0, sampled = 0;
    for (size_t i = 0; i < s.origins.size() / 3; i += SAMPLE, ++sampled) {
        RtGeomReference *list = nullptr;
        RiPickRay(&s.origins[3 * i], &s.directions[3 * i], 0, &list);
        hits += list != nullptr;
        RiPickResultListDestroy(list, 1);
    }
    s.hitFraction = sampled ? (double)hits / (double)sampled : 0;
    return s;
}

// Every 7th pixel in turn, so that a run covers the whole picture.
constexpr size_t STRIDE = 7;

void BM_PickRay(benchmark::State &state) {
    Scene &s = scene();
    const size_t n = s.origins.size() / 3;
    size_t i = 0;
    for (auto _ : state) {
        RtGeomReference *list = nullptr;
        RiPickRay(&s.origins[3 * i], &s.directions[3 * i], 0, &list);
        RiPickResultListDestroy(list, 1);
        i = (i + STRIDE) % n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_fraction"] = s.hitFraction;
    state.counters["primitives"] = (double)s.prims.size();
    state.counters["triangles"] = (double)s.mesh.mat.size();
}
BENCHMARK(BM_PickRay)->Unit(benchmark::kMicrosecond);

void BM_PickScreenPoint(benchmark::State &state) {
    scene();
    const size_t n = (size_t)WIDTH * HEIGHT;
    size_t i = 0;
    for (auto _ : state) {
        RtGeomReference *list = RiPickScreenPoint((RtNat32)(i % WIDTH), (RtNat32)(i / WIDTH));
        RiPrimitiveReferenceDestroy(list, 0);
        i = (i + STRIDE) % n;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PickScreenPoint)->Unit(benchmark::kMicrosecond);

#if QUARN_BENCH_EMBREE
// The same rays through Embree (one device thread, rtcIntersect1): the
// nearest hit only, where a pick lists every primitive hit. Embree's
// triangles are two-sided; the scene's nearest hits all face the camera,
// so both count the same share of hits.
void BM_EmbreeRay(benchmark::State &state) {
    Scene &s = scene();
    static RTCDevice device = rtcNewDevice("threads=1");
    static RTCScene rtc = cadEmbreeScene(device, s.mesh);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    auto cast = [&](size_t i) { return cadEmbreeCast(rtc, context, &s.origins[3 * i], &s.directions[3 * i]); };
    const size_t n = s.origins.size() / 3;
    size_t hits = 0, sampled = 0;
    for (size_t i = 0; i < n; i += SAMPLE, ++sampled) hits += cast(i);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cast(i));
        i = (i + STRIDE) % n;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hit_fraction"] = sampled ? (double)hits / (double)sampled : 0;
}
BENCHMARK(BM_EmbreeRay)->Unit(benchmark::kMicrosecond);
#endif

} // namespace
