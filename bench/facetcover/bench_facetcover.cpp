// Faceting a trimmed B-spline face next to Open CASCADE's BRepMesh on the
// same face at the same deflection: a wavy 12 x 12 bicubic patch with 20
// round holes (circles in its parameter domain), at the default settings of
// both and at the chord error alone. Ours is a whole faceting
// call (loops sampled, quadtree refined and covered, facets made); the
// peer's is BRepMesh_IncrementalMesh on a fresh copy of the face. The
// counters give both triangle counts next to the times. The same for the
// 522 trimmed bicubic faces of a CAD-like part (a block with rounded edges
// and 28 through holes), faceted face by face, at a chord error alone;
// with QUARN_BENCH_PER_FACE set, both sides' triangles by face kind go to
// stderr.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakeWire.hxx>
#include <BRepGProp.hxx>
#include <BRepLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <GProp_GProps.hxx>
#include <Geom2d_Circle.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax2d.hxx>

#include "cadpart.h"
#include "facetcount.h"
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

namespace {


// The chord error d with no view flatness, and the cells' aspect ratio
// bound (0: none, as the peer has none).
RtFacetRefinement *chordRefinement(double d, double aspect) {
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = d;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v);
    v.u.d = aspect;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_ASPECT_RATIO, &v);
    return ref;
}

struct Kernel {
    Kernel() {
        RiSystemInitialise();
        for (auto entry : {RiEntryGeometry, RiEntryPolygons, RiEntryGeometryOperators, RiEntryTransforms, RiEntryView,
                           RiEntryMultiThread, RiEntrySurfaces, RiEntryImplicitSurfaces, RiEntryPatchGeometry,
                           RiEntryFaceter})
            RiInstallModule(entry);
        RiSystemStart();
    }
};

constexpr int N = 12, ORDER = 4, COLS = 5, ROWS = 4;
constexpr double HOLE_R = 0.06;

double height(int i, int j) { return 0.8 * std::sin(0.7 * i) * std::cos(0.5 * j); }

std::vector<double> knotVector() {
    std::vector<double> k;
    const int inner = N - ORDER; // 8 interior knots
    for (int i = 0; i < ORDER; ++i) k.push_back(0);
    for (int i = 1; i <= inner; ++i) k.push_back(double(i) / (inner + 1));
    for (int i = 0; i < ORDER; ++i) k.push_back(1);
    return k;
}

void holeCentre(int h, double *u, double *v) {
    *u = (h % COLS + 0.5) / COLS;
    *v = (h / COLS + 0.5) / ROWS;
}

RtPrim *ourFace() {
    std::vector<double> pts;
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) pts.insert(pts.end(), {double(i), double(j), height(i, j)});
    const std::vector<double> k = knotVector();
    RtPrim *p = RiPrimitiveCreateBSplinePatch(0, N, ORDER, k.data(), 0, 1, N, ORDER, k.data(), 0, 1, pts.data());
    if (!p) return nullptr;
    const double w = std::sqrt(0.5);
    const double dirs[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
    const double circleKnots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    std::vector<double> cp, knots, starts, finishes;
    std::vector<RtNat32> curves, counts, orders;
    for (int h = 0; h < COLS * ROWS; ++h) {
        double cu, cv;
        holeCentre(h, &cu, &cv);
        for (int kk = 0; kk < 9; ++kk) {
            const int i = 8 - kk; // clockwise: a hole
            const double weight = (i % 2) ? w : 1.0;
            cp.insert(cp.end(), {(cu + HOLE_R * dirs[i][0]) * weight, (cv + HOLE_R * dirs[i][1]) * weight, weight});
        }
        knots.insert(knots.end(), circleKnots, circleKnots + 12);
        curves.push_back(1), counts.push_back(9), orders.push_back(3), starts.push_back(0), finishes.push_back(1);
    }
    if (RiPrimitiveBSplineTrimming(p, 1, COLS * ROWS, curves.data(), counts.data(), orders.data(), knots.data(),
                                   starts.data(), finishes.data(), cp.data()) != 0) {
        RiPrimitiveDestroy(p);
        return nullptr;
    }
    return p;
}

TopoDS_Face peerFace() {
    TColgp_Array2OfPnt poles(1, N, 1, N);
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) poles.SetValue(i + 1, j + 1, gp_Pnt(i, j, height(i, j)));
    const int distinct = N - ORDER + 2;
    TColStd_Array1OfReal knots(1, distinct);
    TColStd_Array1OfInteger mults(1, distinct);
    for (int i = 1; i <= distinct; ++i) {
        knots(i) = double(i - 1) / (distinct - 1);
        mults(i) = (i == 1 || i == distinct) ? ORDER : 1;
    }
    Handle(Geom_BSplineSurface) s = new Geom_BSplineSurface(poles, knots, knots, mults, mults, ORDER - 1, ORDER - 1);
    TopoDS_Face plain = BRepBuilderAPI_MakeFace(s, 1e-7).Face();
    GProp_GProps whole;
    BRepGProp::SurfaceProperties(plain, whole);
    BRepBuilderAPI_MakeFace mf(plain);
    for (int h = 0; h < COLS * ROWS; ++h) {
        double cu, cv;
        holeCentre(h, &cu, &cv);
        Handle(Geom2d_Circle) c = new Geom2d_Circle(gp_Ax2d(gp_Pnt2d(cu, cv), gp_Dir2d(1, 0)), HOLE_R);
        TopoDS_Wire wire = BRepBuilderAPI_MakeWire(BRepBuilderAPI_MakeEdge(c, s).Edge()).Wire();
        BRepLib::BuildCurves3d(wire);
        mf.Add(TopoDS::Wire(wire.Reversed()));
    }
    return mf.Face();
}

void BM_TrimmedPatch(benchmark::State &state) {
    static Kernel kernel;
    const double d = state.range(0) / 1000.0;
    RtPrim *ours = ourFace();
    if (!ours) {
        state.SkipWithError("our face could not be made");
        return;
    }
    // Chord error alone on both sides (our aspect bound off, the peer's
    // angle wide), or the defaults (our aspect bound 4, the peer's angular
    // deflection 0.5).
    const bool chordAlone = state.range(1) != 0;
    RtFacetRefinement *ref = chordRefinement(d, chordAlone ? 0.0 : 4.0);
    RiPrimitiveSetFacetRefinement(ours, ref);
    const TopoDS_Face face = peerFace();
    TopoDS_Shape copy;
    size_t polygons = 0;
    quarnbench::runPairedPrepared(
        state,
        [&] {
            RiPrimitiveDestroyFacets(ours);
            copy = BRepBuilderAPI_Copy(face).Shape();
        },
        [&] {
            if (RiPrimitiveCreateFacets(ours, nullptr) != 0) return false;
            RtData f{};
            RtPrim *facets = nullptr;
            if (RiPrimitiveGetProperty(ours, 286, &f) == 0 && f.u.ptr) facets = *static_cast<RtPrim **>(f.u.ptr);
            if (!facets) return false;
            RtGeomReference *one = RiPrimitiveReferenceAppend(nullptr, facets);
            polygons = RiPrimitiveRefPolygonCount(one);
            RiPrimitiveReferenceDestroy(one, 0);
            return true;
        },
        [&] {
            BRepMesh_IncrementalMesh mesher(copy, d, Standard_False, chordAlone ? 1.0 : 0.5, Standard_False);
            return mesher.IsDone() == Standard_True;
        });
    const double tris = (double)triangles(facetsOf(ours)), peerTris = (double)occtTriangles(copy);
    state.counters["ours_polygons"] = double(polygons);
    state.counters["tris"] = tris;
    state.counters["peer_tris"] = peerTris;
    state.counters["tri_ratio"] = peerTris > 0 ? tris / peerTris : 0;
    RiPrimitiveDestroy(ours);
    RiFacetRefinementDestroy(ref);
}

// The kind of each face of the part, in build order: top and bottom cells
// (plain, with a hole, with a rounded corner), then round the block a flat
// wall's pieces and a fillet's, then the hole walls.
std::vector<int> faceKinds(const cadpart::Part &part) {
    std::vector<int> kind;
    for (const cadpart::Face &f : part.faces) {
        if (f.surface < 2) {
            bool rounded = false;
            for (const cadpart::Curve &c : f.loops[0]) rounded |= c.points.size() > 2;
            kind.push_back(f.loops.size() > 1 ? 1 : rounded ? 2 : 0);
        } else {
            // Flat walls are planes: their poles' heights vary along v only
            // and their plan is a straight line.
            const auto &p = part.surfaces[f.surface].poles;
            const double cross = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
            const bool flat = std::fabs(cross) < 1e-12;
            const bool hole = f.surface >= 2 + 8;
            kind.push_back(flat ? 3 : hole ? 5 : 4);
        }
    }
    return kind;
}

// Triangles of ours and the peer's by face kind, on stderr: where the two
// differ is where to look.
void printByKind(const cadpart::Part &part, const std::vector<RtPrim *> &ours, const TopoDS_Shape &peer, double d) {
    static const char *names[6] = {"top/bottom plain", "top/bottom holed", "top/bottom corner", "flat wall",
                                   "fillet", "hole wall"};
    const std::vector<int> kind = faceKinds(part);
    double mine[6] = {}, theirs[6] = {};
    int count[6] = {};
    size_t i = 0;
    for (TopExp_Explorer x(peer, TopAbs_FACE); x.More() && i < ours.size(); x.Next(), ++i) {
        mine[kind[i]] += (double)triangles(facetsOf(ours[i]));
        theirs[kind[i]] += (double)occtTriangles(x.Current());
        count[kind[i]]++;
    }
    std::fprintf(stderr, "d = %g: kind, faces, ours, peer, ratio\n", d);
    for (int k = 0; k < 6; ++k)
        std::fprintf(stderr, "  %-18s %4d %8.0f %8.0f %6.3f\n", names[k], count[k], mine[k], theirs[k],
                     theirs[k] > 0 ? mine[k] / theirs[k] : 0.0);
}

// The CAD-like part's faces, each faceted on its own at chord error d,
// against BRepMesh_IncrementalMesh on a compound of the same faces at linear
// deflection d (its angular deflection left wide so that the chord error
// decides, as ours has no angle criterion). The second argument is our
// cells' aspect ratio bound: 0 for the chord error alone, 4 the default
// (which splits a long strip of a cylinder along its straight lines too).
void BM_PartFaces(benchmark::State &state) {
    static Kernel kernel;
    const double d = state.range(0) / 1000.0;
    const double aspect = (double)state.range(1);
    const cadpart::Part part = cadpart::build(cadpart::manyFaces());
    std::vector<RtPrim *> ours = cadpart::kernelFaces(part);
    if (ours.empty()) {
        state.SkipWithError("our faces could not be made");
        return;
    }
    RtFacetRefinement *ref = chordRefinement(d, aspect);
    for (RtPrim *p : ours) RiPrimitiveSetFacetRefinement(p, ref);
    const TopoDS_Compound faces = cadpart::occtCompound(cadpart::occtFaces(part));
    TopoDS_Shape copy;
    quarnbench::runPairedPrepared(
        state,
        [&] {
            for (RtPrim *p : ours) RiPrimitiveDestroyFacets(p);
            copy = BRepBuilderAPI_Copy(faces).Shape();
        },
        [&] {
            for (RtPrim *p : ours)
                if (RiPrimitiveCreateFacets(p, nullptr) != 0 || !facetsOf(p)) return false;
            return true;
        },
        [&] {
            BRepMesh_IncrementalMesh mesher(copy, d, Standard_False, 1.0, Standard_False);
            return mesher.IsDone() == Standard_True;
        });
    size_t tris = 0;
    for (RtPrim *p : ours) tris += triangles(facetsOf(p));
    const double peerTris = (double)occtTriangles(copy);
    if (std::getenv("QUARN_BENCH_PER_FACE")) printByKind(part, ours, copy, d);
    state.counters["faces"] = (double)ours.size();
    state.counters["tris"] = (double)tris;
    state.counters["peer_tris"] = peerTris;
    state.counters["tri_ratio"] = peerTris > 0 ? tris / peerTris : 0;
    for (RtPrim *p : ours) RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
}

} // namespace

BENCHMARK(BM_PartFaces)
    ->Args({20, 0})
    ->Args({5, 0})
    ->Args({2, 0})
    ->Args({5, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrimmedPatch)
    ->Args({20, 0})
    ->Args({5, 0})
    ->Args({2, 0})
    ->Args({20, 1})
    ->Args({5, 1})
    ->Args({2, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
