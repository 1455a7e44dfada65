// The host's mesh road against the kernel's mesh builder alone: a modeller
// body of about a million triangles through RaAddACISFacets (facet walk,
// corner lists, mesh, material and texture space), and the same triangles
// given to RiPrimitiveCreateMesh as ready flat arrays. The counter "ratio"
// is the host road's time over the builder's; "facet_walk_s" is the part
// of the road spent reading the modeller's facets into corner lists.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Exports/rahostint.h"
#include "quarn/ripoly.h"

namespace {

// Faces of 2 * GRID * GRID triangles each: six give 1,002,252.
constexpr int GRID = 289;

struct HostGeomBenchBody {
    BODY *body = nullptr;
    ~HostGeomBenchBody() {
        if (body) api_del_entity(body);
    }
};

// A block whose faces carry fine grids of triangles as their meshes (the
// faceter passes them over, the mesh query answers them).
BODY *hostGeomFineBody() {
    BODY *body = ModellerMakeBlock(1, 1, 1);
    if (!body) return nullptr;
    int level = 0;
    for (const auto &face : body->faces()) {
        std::vector<polygon_vertex> vertices;
        vertices.reserve((GRID + 1) * (GRID + 1));
        for (int j = 0; j <= GRID; ++j)
            for (int i = 0; i <= GRID; ++i)
                vertices.push_back({{(double)i / GRID, (double)j / GRID, (double)level}, {0, 0, 1}});
        std::vector<int> triangles;
        triangles.reserve(6 * GRID * GRID);
        for (int j = 0; j < GRID; ++j)
            for (int i = 0; i < GRID; ++i) {
                const int a = j * (GRID + 1) + i, b = a + 1, c = a + GRID + 1, d = c + 1;
                triangles.insert(triangles.end(), {a, b, d, a, d, c});
            }
        face->set_meshless(true);
        face->set_indexed_mesh(std::make_unique<INDEXED_MESH>(std::move(vertices), std::move(triangles)));
        ++level;
    }
    return body;
}

double hostGeomSeconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_HostAddFacetsAgainstCreateMesh(benchmark::State &state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (RaInitialiseDLL() != 0) {
        state.SkipWithError("the host library does not start");
        return;
    }
    HostGeomBenchBody fine;
    fine.body = hostGeomFineBody();
    bool twoSided = false;
    const RhFacetLists lists = fine.body ? RhFacetEntity(fine.body, &twoSided) : RhFacetLists();
    const RtNat32 triangles = (RtNat32)(lists.Corners() / 3);
    std::vector<RtNat32> counts(triangles, 3u), indices(3 * (size_t)triangles);
    for (RtNat32 i = 0; i < 3 * triangles; ++i) indices[i] = i;
    const RtPropertyId ids[2] = {RI_VERT_WORLD, RI_VERT_NORMAL};
    RtData data[2] = {};
    data[0].type = data[1].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = const_cast<double *>(lists.positions.data());
    data[1].u.ptr = const_cast<double *>(lists.normals.data());

    double host = 0, kernel = 0, walk = 0;
    for (auto _ : state) {
        // The modeller walk into corner lists alone.
        auto walkStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(RhFacetEntity(fine.body, &twoSided).Corners());
        walk += hostGeomSeconds(walkStart);
        WcString name;
        RaCreateSession("bench", name, WcString(""));
        RtPrim *prim = nullptr;
        auto start = std::chrono::steady_clock::now();
        const unsigned result =
            RaAddACISFacets(WcString("bench"), prim, fine.body, WcString(""), 0x808080, 0, false, true);
        const double hostTime = hostGeomSeconds(start);
        start = std::chrono::steady_clock::now();
        RtPrim *mesh = RiPrimitiveCreateMesh(triangles, nullptr, counts.data(), indices.data(), 2, ids, data);
        const double kernelTime = hostGeomSeconds(start);
        if (result != 0 || !mesh) state.SkipWithError("no mesh made");
        RiPrimitiveDestroy(mesh);
        RaDestroySession("bench");
        state.SetIterationTime(hostTime);
        host += hostTime;
        kernel += kernelTime;
    }
    state.counters["triangles"] = triangles;
    state.counters["create_mesh_s"] = benchmark::Counter(kernel, benchmark::Counter::kAvgIterations);
    state.counters["facet_walk_s"] = benchmark::Counter(walk, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = kernel > 0 ? host / kernel : 0;
    RaTerminateDLL();
}

BENCHMARK(BM_HostAddFacetsAgainstCreateMesh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
