// bench_geops.cpp - triangulation by the geometry operators: the ear
// clipper on large star and comb rings (next to GLU's tessellator on the
// same rings when GLU is there), and RiPrimitiveTriangulate on a mesh of
// quadrilaterals that becomes a million triangles, without and with edge
// swapping (which builds the mesh topology).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#ifdef QUARN_BENCH_GLU
#include <GL/glu.h>
#endif

#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/ripoly.h"
#include "quarn/risystem.h"

namespace {

// Times triangulation on a kernel started for one benchmark run and shut down when RunningKernel
// goes out of scope. The generated rings go two ways: clipRing links them into segment loops and
// counts triangles through a callback, while tessRing passes the same points to GLU. The mesh
// benchmark builds a fresh grid for each iteration and keeps building and destroying it off the
// clock. A RunningKernel has to exist before the first segment or mesh is made.
struct RunningKernel {
    RunningKernel() {
        RiSystemInitialise();
        RiSystemStart();
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryPolygons);
        RiInstallModule(RiEntryGeometryOperators);
        // Start is called again because the first call ran before these three modules were
        // installed.
        RiSystemStart();
    }
    ~RunningKernel() { RiSystemTerminate(); }
};

struct Pt {
    double x, y;
};

// Radii alternate 1.0 and 0.6, counterclockwise, so an even count makes each odd corner reflex. An
// odd count would put two outer corners side by side where the ring closes.
std::vector<Pt> star(int corners) {
    std::vector<Pt> r;
    for (int i = 0; i < corners; ++i) {
        const double a = 2 * M_PI * i / corners, rad = i % 2 ? 0.6 : 1.0;
        r.push_back({rad * std::cos(a), rad * std::sin(a)});
    }
    return r;
}

// Returns 4 * teeth + 1 points, not exactly corners: 1000 gives 250 teeth and 1001 points.
std::vector<Pt> comb(int corners) {
    const int teeth = corners / 4;
    std::vector<Pt> r{{0, 0}, {2.0 * teeth, 0}};
    for (int i = teeth - 1; i >= 0; --i) {
        r.push_back({2.0 * i + 2, 3});
        r.push_back({2.0 * i + 1, 3});
        r.push_back({2.0 * i + 1, 1});
        // The leftmost tooth skips this point, so the ring closes with a slanted edge from (1,1)
        // to (0,0).
        if (i > 0) r.push_back({2.0 * i, 1});
    }
    return r;
}

// The tally is global because clipRing passes the callback no user data.
size_t g_triangles = 0;
RtStatus count(void *, void *, void *) {
    ++g_triangles;
    return 0;
}

void clipRing(benchmark::State &state, const std::vector<Pt> &ring) {
    RunningKernel kernel;
    for (auto _ : state) {
        std::vector<RtSegment *> segs;
        segs.reserve(ring.size());
        for (size_t i = 0; i < ring.size(); ++i) {
            const RtDouble p[2] = {ring[i].x, ring[i].y};
            // Tags start at 1, so the first segment's tag is not a null pointer.
            segs.push_back(RiSegmentCreate(p, (void *)(i + 1), nullptr));
        }
        // Linking waits until all segments exist, since each needs its successor; the modulo joins
        // the last back to the first.
        for (size_t i = 0; i < segs.size(); ++i) segs[i]->next = segs[(i + 1) % segs.size()];
        RtSegmentLoop *loop = RiSegmentLoopCreate(0, segs.front(), segs.back(), nullptr);
        // Resetting here makes the counter report one iteration's triangles, not the sum over the
        // run. Creating and destroying the loop are timed too.
        g_triangles = 0;
        RiSegmentLoopTriangulate(loop, count, nullptr);
        RiSegmentLoopDestroy(loop, nullptr);
    }
    state.counters["triangles"] = (double)g_triangles;
}

void BM_ClipStar(benchmark::State &state) { clipRing(state, star((int)state.range(0))); }
void BM_ClipComb(benchmark::State &state) { clipRing(state, comb((int)state.range(0))); }
BENCHMARK(BM_ClipStar)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipComb)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

#ifdef QUARN_BENCH_GLU
// GLU hands the polygon data to this callback, here the address of tessRing's vertex count.
void gluVertex(void *, void *user) { ++*static_cast<size_t *>(user); }
// Empty on purpose: with an edge flag callback registered, GLU emits only separate triangles, no
// fans or strips, which is what makes vertices / 3 the triangle count.
void gluEdgeFlag(GLboolean, void *) {}

void tessRing(benchmark::State &state, const std::vector<Pt> &ring) {
    std::vector<std::array<GLdouble, 3>> xyz(ring.size());
    for (size_t i = 0; i < ring.size(); ++i) xyz[i] = {ring[i].x, ring[i].y, 0};
    size_t vertices = 0;
    for (auto _ : state) {
        vertices = 0;
        GLUtesselator *tess = gluNewTess();
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, (_GLUfuncptr)gluVertex);
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, (_GLUfuncptr)gluEdgeFlag);
        gluTessNormal(tess, 0, 0, 1);
        gluTessBeginPolygon(tess, &vertices);
        gluTessBeginContour(tess);
        // Each point serves as both coordinates and vertex data. GLU may hold these pointers until
        // the polygon ends, so xyz must not be resized meanwhile.
        for (auto &p : xyz) gluTessVertex(tess, p.data(), p.data());
        gluTessEndContour(tess);
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);
    }
    state.counters["triangles"] = (double)(vertices / 3);
}
void BM_GluStar(benchmark::State &state) { tessRing(state, star((int)state.range(0))); }
void BM_GluComb(benchmark::State &state) { tessRing(state, comb((int)state.range(0))); }
BENCHMARK(BM_GluStar)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GluComb)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
#endif

// A grid of side x side quadrilaterals (2 side^2 triangles once cut).
RtPrim *quadGrid(int side) {
    std::vector<double> pts;
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i) pts.insert(pts.end(), {(double)i, (double)j, 0.0});
    std::vector<RtNat32> nverts((size_t)side * side, 4), idx;
    idx.reserve((size_t)side * side * 4);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            // Rows hold side + 1 points. With side 2, the cell i = 1, j = 1 has a = 4 and corners
            // 4, 5, 8, 7.
            const RtNat32 a = (RtNat32)(j * (side + 1) + i);
            idx.insert(idx.end(), {a, a + 1, a + 1 + (RtNat32)(side + 1), a + (RtNat32)(side + 1)});
        }
    RtPropertyId world = RI_VERT_WORLD;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = pts.data();
    return RiPrimitiveCreateMesh((RtNat32)nverts.size(), nullptr, nverts.data(), idx.data(), 1, &world, &d);
}

void BM_TriangulateMesh(benchmark::State &state) {
    RunningKernel kernel;
    const int side = (int)state.range(0);
    const bool swap = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        RtPrim *m = quadGrid(side);
        if (swap) {
            RtMeshingRefinement *r = RiMeshingRefinementCreate();
            RtData all{};
            all.type = RI_TYPE_ENUM;
            all.u.n32 = RI_EDGE_SWAP_ALL;
            RiMeshingRefinementSetCriterion(r, RI_MESHING_EDGE_SWAP, &all);
            RiPrimitiveSetMeshingRefinement(m, r);
            RiMeshingRefinementDestroy(r);
        }
        state.ResumeTiming();
        // Only this call is timed.
        RiPrimitiveTriangulate(m, 0);
        state.PauseTiming();
        RiPrimitiveDestroy(m);
        state.ResumeTiming();
    }
    // Computed from the grid size, not counted from the mesh.
    state.counters["triangles"] = 2.0 * side * side;
}
// 707 x 707 quadrilaterals: 999,698 triangles.
BENCHMARK(BM_TriangulateMesh)->Args({707, 0})->Args({707, 1})->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
