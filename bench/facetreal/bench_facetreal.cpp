// Real CAD parts of Open CASCADE's sample data (a screw and a link-rod
// assembly from STEP, a bottle from a BRep file) faceted next to Open
// CASCADE's BRepMesh at the same linear deflection, 0.1% of the part's
// diagonal. The part is converted once (realpart.h: trimmed B-spline
// patches with linked model edges); ours is every face faceted at that
// chord error and the facets merged into one mesh, the peer's is
// BRepMesh_IncrementalMesh on a fresh copy of the shape (angular
// deflection 0.5, its default). The counters give both triangle counts and
// their ratio next to the times, and the merge's share of our time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <Poly_Triangulation.hxx>

#include "facetcount.h"
#include "facetreal/realpart.h"
#include "paired.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/riimp.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/ripoly.h"
#include "quarn/risurf.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetdrv.h"
#include "rifacet/merge.h"

namespace {

struct BenchRealKernel {
    BenchRealKernel() {
        RiSystemInitialise();
        for (auto entry : {RiEntryGeometry, RiEntryPolygons, RiEntryGeometryOperators, RiEntryTransforms, RiEntryView,
                           RiEntryMultiThread, RiEntrySurfaces, RiEntryImplicitSurfaces, RiEntryPatchGeometry,
                           RiEntryFaceter})
            RiInstallModule(entry);
        RiSystemStart();
    }
};

RtFacetRefinement *benchRealRefinement(double d) {
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = d;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v);
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_ASPECT_RATIO, &v);
    return ref;
}


size_t benchRealPeerTriangles(const TopoDS_Shape &s) {
    size_t n = 0;
    for (TopExp_Explorer x(s, TopAbs_FACE); x.More(); x.Next()) {
        TopLoc_Location loc;
        Handle(Poly_Triangulation) t = BRep_Tool::Triangulation(TopoDS::Face(x.Current()), loc);
        if (!t.IsNull()) n += (size_t)t->NbTriangles();
    }
    return n;
}

// Args: the part's index in realpart::partFiles(), the chord error in
// thousandths of the diagonal.
void BM_RealPart(benchmark::State &state) {
    static BenchRealKernel kernel;
    const realpart::PartFile &file = realpart::partFiles()[(size_t)state.range(0)];
    state.SetLabel(file.name);
    if (!realpart::fileExists(file.path)) {
        state.SkipWithError("the part's file is not installed");
        return;
    }
    const TopoDS_Shape shape = realpart::readShape(file.path);
    const double d = realpart::diagonal(shape) * (double)state.range(1) / 1000.0;
    realpart::Converted part;
    realpart::convert(shape, part);
    if (part.failedFaces || part.prims.empty()) {
        state.SkipWithError("the part could not be converted");
        return;
    }
    RtFacetRefinement *ref = benchRealRefinement(d);
    for (RtPrim *p : part.prims) RiPrimitiveSetFacetRefinement(p, ref);
    TopoDS_Shape copy;
    RtPrim *merged = nullptr;
    size_t tris = 0;
    double mergeSeconds = 0;
    quarnbench::runPairedPrepared(
        state,
        [&] {
            if (merged) RiPrimitiveDestroy(merged);
            merged = nullptr;
            for (RtPrim *p : part.prims) RiPrimitiveDestroyFacets(p);
            copy = BRepBuilderAPI_Copy(shape).Shape();
        },
        [&] {
            for (RtPrim *p : part.prims)
                if (RiPrimitiveCreateFacets(p, nullptr) != 0) return false;
            tris = 0;
            for (RtPrim *p : part.prims)
                tris += triangles(facetsOf(p));
            const auto t0 = std::chrono::steady_clock::now();
            RtGeomReference *list = nullptr;
            for (RtPrim *p : part.prims) list = RiPrimitiveReferenceAppend(list, p);
            merged = RiPrimitiveMergeFacets(list, 0);
            RiPrimitiveReferenceDestroy(list, 0);
            mergeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            return merged != nullptr;
        },
        [&] {
            BRepMesh_IncrementalMesh mesher(copy, d, Standard_False, 0.5, Standard_False);
            return mesher.IsDone() == Standard_True;
        });
    const double peerTris = (double)benchRealPeerTriangles(copy);
    const double n = (double)state.iterations();
    state.counters["faces"] = (double)part.prims.size();
    state.counters["tris"] = (double)tris;
    state.counters["peer_tris"] = peerTris;
    state.counters["tri_ratio"] = peerTris > 0 ? (double)tris / peerTris : 0;
    state.counters["merge_ms"] = n > 0 ? mergeSeconds / n * 1e3 : 0;
    if (merged) RiPrimitiveDestroy(merged);
    RiFacetRefinementDestroy(ref);
}

} // namespace

BENCHMARK(BM_RealPart)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
