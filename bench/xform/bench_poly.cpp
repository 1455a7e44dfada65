// The polygon builders: a grid of quads in one call, the same grid as
// triangle strips through the incremental builder, and a polygon with many
// holes (the bridging walks the growing outer ring once per hole).
#include <benchmark/benchmark.h>

#include <vector>

#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/risystem.h"

namespace {

// Times building and destroying primitives: a mesh with one face per quad, a strip fed vertex by
// vertex, and a single face with many loops. The two mesh benchmarks fill their arrays before the
// timed loop, so only creation and destruction count. Each benchmark declares its Kernel first, so
// the modules outlive every primitive.
struct Kernel {
    Kernel() {
        RiSystemInitialise();
        RiInstallModule(RiEntryGeometry);
        RiInstallModule(RiEntryPolygons);
        RiSystemStart();
    }
    ~Kernel() { RiSystemTerminate(); }
};

// The record holds only the address, so the array must stay alive and must not be reallocated
// while the record is in use.
RtData pointer(const void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = (void *)p;
    return d;
}

void BM_MeshGridOfQuads(benchmark::State &state) {
    Kernel k;
    const RtNat32 n = (RtNat32)state.range(0);
    std::vector<double> pts;
    for (RtNat32 y = 0; y <= n; ++y)
        for (RtNat32 x = 0; x <= n; ++x) pts.insert(pts.end(), {(double)x, (double)y, 0.0});
    std::vector<RtNat32> nverts(n * n, 4), idx;
    for (RtNat32 y = 0; y < n; ++y)
        for (RtNat32 x = 0; x < n; ++x) {
            // A row has n + 1 points: with n = 16, the cell at x = 2, y = 1 has corners 19, 20,
            // 37, 36.
            const RtNat32 a = y * (n + 1) + x;
            idx.insert(idx.end(), {a, a + 1, a + n + 2, a + n + 1});
        }
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = pointer(pts.data());
    for (auto _ : state) {
        RtPrim *p = RiPrimitiveCreateMesh(n * n, nullptr, nverts.data(), idx.data(), 1, &world, &data);
        benchmark::DoNotOptimize(p);
        RiPrimitiveDestroy(p);
    }
    state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_MeshGridOfQuads)->Arg(16)->Arg(64);

void BM_IncrementalTriangleStrips(benchmark::State &state) {
    Kernel k;
    const RtNat32 n = (RtNat32)state.range(0);
    for (auto _ : state) {
        RiPrimitiveBeginPolygonal(2);
        // The vertices zigzag between y = 0 and y = 1, starting (0,0), (0,1), (1,0), (1,1). The
        // first two only open the strip, so 2n + 2 vertices give 2n triangles.
        for (RtNat32 i = 0; i < 2 * n + 2; ++i) {
            const double p[3] = {(double)(i / 2), (double)(i % 2), 0};
            RiPolygonalAddNewVertex(nullptr, p, nullptr);
        }
        RtPrim *p = RiPrimitiveEndPolygonal();
        benchmark::DoNotOptimize(p);
        RiPrimitiveDestroy(p);
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_IncrementalTriangleStrips)->Arg(256)->Arg(4096);

void BM_PolygonWithHoles(benchmark::State &state) {
    Kernel k;
    const RtNat32 h = (RtNat32)state.range(0);
    std::vector<double> pts = {0, 0, 0, 4.0 * h, 0, 0, 4.0 * h, 4, 0, 0, 4, 0};
    std::vector<RtNat32> idx = {0, 1, 2, 3}, nverts = {4};
    for (RtNat32 i = 0; i < h; ++i) { // clockwise unit squares in a row
        // Taken before the insert, this is the index of the hole's first point: 4 for the first
        // hole, 8 for the second.
        const RtNat32 b = (RtNat32)pts.size() / 3;
        const double x = 4.0 * i + 1.5;
        pts.insert(pts.end(), {x, 1.5, 0, x, 2.5, 0, x + 1, 2.5, 0, x + 1, 1.5, 0});
        idx.insert(idx.end(), {b, b + 1, b + 2, b + 3});
        nverts.push_back(4);
    }
    // The outer ring is a loop too, so 8 holes need 9 loops, one for each entry of nverts.
    RtNat32 loops = h + 1;
    RtPropertyId world = RI_VERT_WORLD;
    RtData data = pointer(pts.data());
    for (auto _ : state) {
        RtPrim *p = RiPrimitiveCreateMesh(1, &loops, nverts.data(), idx.data(), 1, &world, &data);
        benchmark::DoNotOptimize(p);
        RiPrimitiveDestroy(p);
    }
    state.SetItemsProcessed(state.iterations() * h);
}
BENCHMARK(BM_PolygonWithHoles)->Arg(8)->Arg(64);

} // namespace
