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
// a ground grid. The octree is built lazily by the rays themselves, so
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

#if QUARN_BENCH_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

constexpr RtNat32 WIDTH = 800, HEIGHT = 600, RUN = 2000;
// Every 7th pixel in turn, so that a run covers the whole picture.
constexpr size_t STRIDE = 7;

struct Mesh {
    std::vector<float> pos;   // 3 per vertex
    std::vector<uint32_t> idx; // 3 per triangle
    std::vector<uint8_t> mat;  // per triangle
};

bool loadMesh(const char *path, Mesh &m) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char magic[8];
    uint32_t n[2];
    bool ok = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "CADMESH1", 8) == 0 && std::fread(n, 4, 2, f) == 2;
    if (ok) {
        m.pos.resize((size_t)n[0] * 3);
        std::vector<float> nrm((size_t)n[0] * 3);
        m.idx.resize((size_t)n[1] * 3);
        m.mat.resize(n[1]);
        ok = std::fread(m.pos.data(), 4, m.pos.size(), f) == m.pos.size() &&
             std::fread(nrm.data(), 4, nrm.size(), f) == nrm.size() &&
             std::fread(m.idx.data(), 4, m.idx.size(), f) == m.idx.size() &&
             std::fread(m.mat.data(), 1, m.mat.size(), f) == m.mat.size();
        for (uint32_t i : m.idx) ok = ok && i < n[0];
    }
    std::fclose(f);
    return ok;
}

// A field of boxes standing on a ground grid, y up.
void syntheticMesh(Mesh &m) {
    auto vert = [&](float x, float y, float z) {
        m.pos.insert(m.pos.end(), {x, y, z});
        return (uint32_t)(m.pos.size() / 3 - 1);
    };
    auto quad = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t mat) {
        m.idx.insert(m.idx.end(), {a, b, c, a, c, d});
        m.mat.insert(m.mat.end(), {mat, mat});
    };
    const int G = 40;
    for (int i = 0; i < G; ++i)
        for (int j = 0; j < G; ++j) {
            const float x = -20 + i, z = -20 + j;
            quad(vert(x, -1, z), vert(x, -1, z + 1), vert(x + 1, -1, z + 1), vert(x + 1, -1, z), 0);
        }
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            const float x0 = -19 + 2 * i, z0 = -19 + 2 * j, x1 = x0 + 1, z1 = z0 + 1, y0 = -1,
                        y1 = 0.5f + (float)((i * 7 + j * 3) % 5);
            uint32_t v[8];
            for (int k = 0; k < 8; ++k) v[k] = vert(k & 1 ? x1 : x0, k & 2 ? y1 : y0, k & 4 ? z1 : z0);
            const uint8_t mat = (uint8_t)(1 + (i + j) % 4);
            quad(v[0], v[1], v[3], v[2], mat);
            quad(v[4], v[6], v[7], v[5], mat);
            quad(v[0], v[4], v[5], v[1], mat);
            quad(v[2], v[3], v[7], v[6], mat);
            quad(v[0], v[2], v[6], v[4], mat);
            quad(v[1], v[5], v[7], v[3], mat);
        }
}

struct Scene {
    Mesh mesh;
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
    const char *path = std::getenv("QUARN_BENCH_SCENE");
    if (!path || !loadMesh(path, s.mesh)) {
        s.mesh = Mesh{};
        syntheticMesh(s.mesh);
    }
    RiSystemInitialise();
    RiInstallModule(RiEntryShaderDatabase);
    RiInstallModule(RiEntryView);
    RiInstallModule(RiEntryGeometry);
    RiInstallModule(RiEntryTransforms);
    RiInstallModule(RiEntryPolygons);
    RiInstallModule(RiEntryShader);
    RiInstallModule(RiEntryMultiThread);
    RiInstallModule(RiEntryRayTraceCore);
    RiSystemStart();

    // One mesh primitive per run of triangles of one material.
    const Mesh &m = s.mesh;
    const size_t ntris = m.mat.size();
    std::vector<int64_t> local(m.pos.size() / 3, -1);
    for (size_t start = 0; start < ntris;) {
        size_t end = start + 1;
        while (end < ntris && end - start < RUN && m.mat[end] == m.mat[start]) ++end;
        std::vector<double> pts;
        std::vector<RtNat32> idx, nverts(end - start, 3);
        std::vector<uint32_t> used;
        for (size_t t = start; t < end; ++t)
            for (int k = 0; k < 3; ++k) {
                const uint32_t g = m.idx[3 * t + k];
                if (local[g] < 0) {
                    local[g] = (int64_t)(pts.size() / 3);
                    used.push_back(g);
                    pts.insert(pts.end(), {m.pos[3 * g], m.pos[3 * g + 1], m.pos[3 * g + 2]});
                }
                idx.push_back((RtNat32)local[g]);
            }
        for (uint32_t g : used) local[g] = -1;
        RtPropertyId world = RI_VERT_WORLD;
        RtData data{};
        data.type = RI_TYPE_GENERICPTR;
        data.u.ptr = pts.data();
        if (RtPrim *p = RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), idx.data(), 1, &world, &data))
            s.prims.push_back(p);
        start = end;
    }
    s.list = RiPrimitiveListCreate((RtInt32)s.prims.size(), (void *const *)s.prims.data());
    RiPrimitiveListSet(s.list);

    const RtPoint eye = {36, 40, 46}, target = {0, -1, 0};
    const RtVector up = {0, 1, 0};
    RiViewSetPinhole(nullptr, eye, target, up, 2, 40);
    RiViewSetClipping(nullptr, 1, 500);
    RiViewSetResolution(nullptr, WIDTH, HEIGHT, 1.0);
    RiViewEvaluate(nullptr);

    // World rays through the pixel centres, built from the camera directly.
    double f[3], r[3], u[3];
    for (int k = 0; k < 3; ++k) f[k] = target[k] - eye[k];
    auto normalise = [](double *v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) v[k] /= l;
    };
    normalise(f);
    r[0] = f[1] * up[2] - f[2] * up[1], r[1] = f[2] * up[0] - f[0] * up[2], r[2] = f[0] * up[1] - f[1] * up[0];
    normalise(r);
    u[0] = r[1] * f[2] - r[2] * f[1], u[1] = r[2] * f[0] - r[0] * f[2], u[2] = r[0] * f[1] - r[1] * f[0];
    const double h = std::tan(20 * M_PI / 180), w = h * WIDTH / HEIGHT;
    for (RtNat32 y = 0; y < HEIGHT; ++y)
        for (RtNat32 x = 0; x < WIDTH; ++x) {
            const double sx = (2 * (x + 0.5) / WIDTH - 1) * w, sy = (1 - 2 * (y + 0.5) / HEIGHT) * h;
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = f[k] + sx * r[k] + sy * u[k];
            normalise(d);
            s.origins.insert(s.origins.end(), {eye[0], eye[1], eye[2]});
            s.directions.insert(s.directions.end(), {d[0], d[1], d[2]});
        }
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
    static RTCScene rtc = [&] {
        RTCScene sc = rtcNewScene(device);
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto *v = (float *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                   s.mesh.pos.size() / 3);
        std::memcpy(v, s.mesh.pos.data(), s.mesh.pos.size() * sizeof(float));
        auto *t = (uint32_t *)rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                      3 * sizeof(uint32_t), s.mesh.idx.size() / 3);
        std::memcpy(t, s.mesh.idx.data(), s.mesh.idx.size() * sizeof(uint32_t));
        rtcCommitGeometry(g);
        rtcAttachGeometry(sc, g);
        rtcReleaseGeometry(g);
        rtcCommitScene(sc);
        return sc;
    }();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    auto cast = [&](size_t i) {
        RTCRayHit rh{};
        rh.ray.org_x = (float)s.origins[3 * i], rh.ray.org_y = (float)s.origins[3 * i + 1];
        rh.ray.org_z = (float)s.origins[3 * i + 2];
        rh.ray.dir_x = (float)s.directions[3 * i], rh.ray.dir_y = (float)s.directions[3 * i + 1];
        rh.ray.dir_z = (float)s.directions[3 * i + 2];
        rh.ray.tnear = 0, rh.ray.tfar = 1e30f, rh.ray.mask = 0xFFFFFFFFu;
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(rtc, &context, &rh);
        return rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    };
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
