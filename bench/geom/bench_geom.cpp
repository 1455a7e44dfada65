// bench_geom.cpp - the geometry module on a CAD-like mesh scene of about a
// million triangles: building the mesh primitives, expanding the scene into
// the render list, and walking the render list polygon by polygon, with the
// heap memory the scene takes per triangle as a counter.
//
// The scene is the shared benchmark scene (999,836 triangles, 541,851
// vertices) when QUARN_BENCH_SCENE names its ".mesh" file ("CADMESH1":
// counts, float positions and normals, triangle indices, a material byte per
// triangle); one mesh primitive is made per run of triangles of one
// material. Without the file a synthetic scene of the same size is used:
// 179 grid meshes with the same triangle count and about the same number of
// vertices per triangle. Every 7 consecutive meshes form a group, as a host
// groups the bodies of an assembly; the input list is the first mesh and the
// groups.
//
// Memory is the heap in use (allocator statistics) after the scene is built
// less the heap in use before, divided by the triangles; with
// AddressSanitizer the allocator counts requested bytes only (no chunk
// overheads), so the figure is lower than in a plain build.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include "quarn/rigeom.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"

namespace {

constexpr RtNat32 TRIANGLES = 999836, VERTICES = 541851, PARTS = 179, GROUP_SIZE = 7;

size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// ---- Scene data ----------------------------------------------------------------------------

struct Part {
    std::vector<float> pos, nrm;   // 3 per vertex
    std::vector<RtNat32> idx;      // 3 per triangle, into this part's vertices
};

struct SceneData {
    std::vector<Part> parts;
    RtNat32 triangles = 0, vertices = 0;
    bool fromFile = false;
};

bool readExact(FILE *f, void *dst, size_t n) { return std::fread(dst, 1, n, f) == n; }

// The shared scene split into one part per run of one material; false when
// the file cannot be read.
bool loadScene(const char *path, SceneData &out) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char magic[8];
    uint32_t counts[2];
    bool ok = readExact(f, magic, 8) && std::memcmp(magic, "CADMESH1", 8) == 0 && readExact(f, counts, 8);
    const uint32_t nv = ok ? counts[0] : 0, nt = ok ? counts[1] : 0;
    std::vector<float> pos((size_t)nv * 3), nrm((size_t)nv * 3);
    std::vector<uint32_t> idx((size_t)nt * 3);
    std::vector<uint8_t> mat(nt);
    ok = ok && readExact(f, pos.data(), pos.size() * 4) && readExact(f, nrm.data(), nrm.size() * 4) &&
         readExact(f, idx.data(), idx.size() * 4) && readExact(f, mat.data(), mat.size());
    std::fclose(f);
    if (!ok) return false;
    for (uint32_t i : idx)
        if (i >= nv) return false;
    // A vertex's index in the part that last used it (a vertex used by two
    // parts is copied into each).
    std::vector<RtNat32> local(nv), owner(nv, ~0u);
    for (uint32_t t = 0; t < nt; ++t) {
        if (t == 0 || mat[t] != mat[t - 1]) out.parts.emplace_back();
        Part &p = out.parts.back();
        const RtNat32 partNo = (RtNat32)out.parts.size() - 1;
        for (int k = 0; k < 3; ++k) {
            const uint32_t g = idx[(size_t)t * 3 + k];
            if (owner[g] != partNo) {
                owner[g] = partNo;
                local[g] = (RtNat32)(p.pos.size() / 3);
                p.pos.insert(p.pos.end(), &pos[(size_t)g * 3], &pos[(size_t)g * 3 + 3]);
                p.nrm.insert(p.nrm.end(), &nrm[(size_t)g * 3], &nrm[(size_t)g * 3 + 3]);
            }
            p.idx.push_back(local[g]);
        }
    }
    out.triangles = nt;
    for (const Part &p : out.parts) out.vertices += (RtNat32)(p.pos.size() / 3);
    out.fromFile = true;
    return true;
}

// Grid meshes (a gently waved sheet each) with the shared scene's counts.
void synthesiseScene(SceneData &out) {
    constexpr RtNat32 COLUMNS = 13; // quads per grid row: about 0.54 vertices per triangle
    for (RtNat32 k = 0; k < PARTS; ++k) {
        const RtNat32 tris = TRIANGLES / PARTS + (k < TRIANGLES % PARTS ? 1 : 0);
        const RtNat32 rows = (tris / 2 + COLUMNS - 1) / COLUMNS;
        Part p;
        for (RtNat32 j = 0; j <= rows; ++j)
            for (RtNat32 i = 0; i <= COLUMNS; ++i) {
                const float x = (float)(k % 16) * 20 + i, z = (float)(k / 16) * 20 + j * 0.1f;
                p.pos.insert(p.pos.end(), {x, 0.05f * (float)((i * 7 + j * 3) % 11), z});
                p.nrm.insert(p.nrm.end(), {0, 1, 0});
            }
        for (RtNat32 t = 0; t < tris; ++t) {
            const RtNat32 q = t / 2, i = q % COLUMNS, j = q / COLUMNS;
            const RtNat32 a = j * (COLUMNS + 1) + i, b = a + 1, c = a + COLUMNS + 1, d = c + 1;
            if (t % 2 == 0) p.idx.insert(p.idx.end(), {a, c, d});
            else p.idx.insert(p.idx.end(), {a, d, b});
        }
        out.vertices += (RtNat32)(p.pos.size() / 3);
        out.triangles += tris;
        out.parts.push_back(std::move(p));
    }
}

const SceneData &sceneData() {
    static SceneData data = [] {
        SceneData d;
        const char *path = std::getenv("QUARN_BENCH_SCENE");
        if (!path || !loadScene(path, d)) {
            d = SceneData{};
            synthesiseScene(d);
        }
        return d;
    }();
    return data;
}

// ---- The kernel and the scene's primitives --------------------------------------------------

struct RunningKernel {
    RunningKernel() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryGeometry);
        RiSystemStart();
    }
    ~RunningKernel() { RiSystemTerminate(); }
};

RtStatus setPtr(RtPrim *prim, RtPropertyId id, void *value) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = &value;
    return RiPrimitiveSetProperty(prim, id, &d);
}

void storeAt(void *block, RtInt32 offset, const void *value, size_t size) {
    std::memcpy((char *)block + offset, value, size);
}

// One mesh primitive of a part: vertices with position and normal, one
// triangle polygon per triangle, bounds and polygon planes computed.
RtPrim *buildMesh(const Part &part, RtContents *contents) {
    RtPrim *prim = RiPrimitiveCreate(contents, RI_PRIM_MESH);
    if (!prim) return nullptr;
    const RtInt32 world = RiContentsFindOffset(contents, RI_VERT_WORLD);
    const RtInt32 normal = RiContentsFindOffset(contents, RI_VERT_NORMAL);
    const RtInt32 vnext = RiContentsFindOffset(contents, RI_VERT_NEXT);
    const RtInt32 vrefs = RiContentsFindOffset(contents, RI_POLY_VREFS);
    const RtInt32 pnext = RiContentsFindOffset(contents, RI_POLY_NEXT);
    const size_t nv = part.pos.size() / 3, nt = part.idx.size() / 3;
    std::vector<void *> verts(nv);
    for (size_t i = 0; i < nv; ++i) {
        void *v = RiVertexCreate(prim);
        if (!v) return prim;
        const double w[3] = {part.pos[i * 3], part.pos[i * 3 + 1], part.pos[i * 3 + 2]};
        const double n[3] = {part.nrm[i * 3], part.nrm[i * 3 + 1], part.nrm[i * 3 + 2]};
        storeAt(v, world, w, sizeof w);
        storeAt(v, normal, n, sizeof n);
        if (i) storeAt(verts[i - 1], vnext, &v, sizeof v);
        verts[i] = v;
    }
    if (nv) storeAt(verts[nv - 1], vnext, &verts[0], sizeof(void *));
    setPtr(prim, RI_PROP_VERTS, nv ? verts[0] : nullptr);
    void *first = nullptr, *last = nullptr;
    for (size_t t = 0; t < nt; ++t) {
        void *poly = RiPolygonCreate(prim);
        if (!poly) break;
        RtGeomReference *ring = nullptr;
        for (int k = 0; k < 3; ++k) ring = RiVertexReferenceAppend(ring, RiVertexReferenceCreate(verts[part.idx[t * 3 + k]]));
        storeAt(poly, vrefs, &ring, sizeof ring);
        if (last) storeAt(last, pnext, &poly, sizeof poly);
        else first = poly;
        last = poly;
    }
    if (last) storeAt(last, pnext, &first, sizeof first);
    setPtr(prim, RI_PROP_POLYS, first);
    prim->flags |= 0x80; // every polygon a triangle
    RiPrimitiveResetProperty(prim, RI_PROP_BOUNDS);
    RiPolygonResetProperty(prim, nullptr, RI_POLY_PLANE);
    return prim;
}

struct Scene {
    std::vector<RtPrim *> meshes, groups;
    RtGenericReference *input = nullptr;

    void build() {
        const RtPropertyId normal = RI_VERT_NORMAL;
        RtContents *contents = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 1, &normal);
        for (const Part &p : sceneData().parts) meshes.push_back(buildMesh(p, contents));
        std::vector<RtPrim *> top{meshes[0]};
        for (size_t i = 1; i < meshes.size(); i += GROUP_SIZE) {
            RtGeomReference *members = nullptr;
            for (size_t j = i; j < meshes.size() && j < i + GROUP_SIZE; ++j)
                members = RiPrimitiveReferenceAppend(members, meshes[j]);
            groups.push_back(RiPrimitiveCreateGroup(members));
            RiPrimitiveReferenceDestroy(members, 0);
            top.push_back(groups.back());
        }
        input = RiPrimitiveListCreate((RtInt32)top.size(), (void *const *)top.data());
    }
    void destroy() {
        RiPrimitiveListSet(nullptr);
        if (input) RiGenericReferenceDestroy(input, nullptr);
        for (RtPrim *g : groups) RiPrimitiveDestroy(g);
        for (RtPrim *m : meshes) RiPrimitiveDestroy(m);
        *this = Scene{};
    }
};

// Walks every polygon of every primitive of the render list and its vertex
// ring; answers the triangles seen and adds the x coordinates into *sum.
RtNat32 walk(RtGeomReference *list, double *sum) {
    RtNat32 polys = 0;
    if (!list) return 0;
    RtGeomReference *node = list;
    do {
        node = node->next;
        auto *prim = (RtPrim *)node->entity;
        RtContents *c = prim->contents;
        const RtInt32 polysAt = RiContentsFindOffset(c, RI_PROP_POLYS), vrefs = RiContentsFindOffset(c, RI_POLY_VREFS),
                      pnext = RiContentsFindOffset(c, RI_POLY_NEXT), world = RiContentsFindOffset(c, RI_VERT_WORLD);
        if (polysAt < 0 || vrefs < 0 || pnext < 0 || world < 0) continue;
        void *first;
        std::memcpy(&first, (char *)prim->block + polysAt, sizeof first);
        for (void *p = first; p;) {
            RtGeomReference *last;
            std::memcpy(&last, (char *)p + vrefs, sizeof last);
            for (RtGeomReference *r = last; r;) {
                r = r->next;
                double x;
                std::memcpy(&x, (char *)r->entity + world, sizeof x);
                *sum += x;
                if (r == last) break;
            }
            ++polys;
            std::memcpy(&p, (char *)p + pnext, sizeof p);
            if (p == first) break;
        }
    } while (node != list);
    return polys;
}

void sceneCounters(benchmark::State &state, size_t bytes) {
    const SceneData &d = sceneData();
    state.counters["triangles"] = d.triangles;
    state.counters["vertices"] = d.vertices;
    state.counters["bytes_per_triangle"] = (double)bytes / d.triangles;
    state.SetLabel(d.fromFile ? "shared CAD scene" : "synthetic scene of the shared scene's size");
}

// Building the scene's primitives from the triangle arrays.
void BM_BuildMeshScene(benchmark::State &state) {
    sceneData();
    RunningKernel kernel;
    size_t bytes = 0;
    for (auto _ : state) {
        const size_t before = heapInUse();
        Scene scene;
        scene.build();
        state.PauseTiming();
        bytes = heapInUse() - before;
        scene.destroy();
        state.ResumeTiming();
    }
    sceneCounters(state, bytes);
    state.counters["triangles_per_s"] =
        benchmark::Counter((double)sceneData().triangles, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildMeshScene)->Unit(benchmark::kMillisecond);

// Setting the input list, expanding it into the render list and releasing it.
void BM_ExpandRenderList(benchmark::State &state) {
    sceneData();
    RunningKernel kernel;
    const size_t before = heapInUse();
    Scene scene;
    scene.build();
    const size_t bytes = heapInUse() - before;
    size_t listBytes = 0, primitives = 0;
    for (auto _ : state) {
        RiPrimitiveListSet(scene.input);
        const size_t built = heapInUse();
        RtGeomReference *list = RiRenderPrimitiveListGet();
        listBytes = heapInUse() - built;
        benchmark::DoNotOptimize(list);
        state.PauseTiming();
        primitives = 0;
        for (RtGeomReference *r = list; r && (r = r->next, ++primitives, r != list);) {}
        state.ResumeTiming();
        RiRenderPrimitiveListRelease();
    }
    scene.destroy();
    sceneCounters(state, bytes);
    state.counters["render_list_primitives"] = (double)primitives;
    state.counters["render_list_bytes"] = (double)listBytes;
}
BENCHMARK(BM_ExpandRenderList)->Unit(benchmark::kMillisecond);

// Walking the render list: every triangle and its three vertices.
void BM_WalkRenderList(benchmark::State &state) {
    sceneData();
    RunningKernel kernel;
    const size_t before = heapInUse();
    Scene scene;
    scene.build();
    const size_t bytes = heapInUse() - before;
    RiPrimitiveListSet(scene.input);
    RtGeomReference *list = RiRenderPrimitiveListGet();
    double sum = 0;
    RtNat32 seen = 0;
    for (auto _ : state) {
        seen = walk(list, &sum);
        benchmark::DoNotOptimize(sum);
    }
    RiRenderPrimitiveListRelease();
    scene.destroy();
    if (seen != sceneData().triangles) state.SkipWithError("the render list does not hold every triangle");
    sceneCounters(state, bytes);
    state.counters["triangles_per_s"] = benchmark::Counter((double)seen, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WalkRenderList)->Unit(benchmark::kMillisecond);

} // namespace
