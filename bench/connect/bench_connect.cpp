// Connecting the faces of a 30 x 30 grid of bilinear quads, and the 522
// trimmed B-spline faces of a CAD-like part, next to Open CASCADE's sewing of
// the same faces at the same tolerance when it is there; merging facets
// next to faceting the same surfaces.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "cadpart.h"
#include "paired.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/rigeops.h"
#include "quarn/rimultit.h"
#include "quarn/ripoly.h"
#include "quarn/risurf.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetdrv.h"
#include "rifacet/merge.h"

#ifdef QUARN_BENCH_OCCT
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Pnt.hxx>
#endif

namespace {

// The data behind one surface primitive. The surface callbacks receive a pointer to it, so a Quad
// must stay at the same address for as long as its primitive is evaluated.
struct Quad {
    double c[4][3]; // corners at (0,0), (1,0), (1,1), (0,1)
};

// Blends the corners bilinearly for the point and differentiates that blend for Pu and Pv. For a
// grid quad with lower corner (3,5), uv (0.5,0.5) gives P = (3.5,5.5,0), Pu = (1,0,0) and Pv =
// (0,1,0). The corner order matters: c[3] is the corner at (0,1), so swapping it with c[2] would
// twist the patch.
RtStatus quadDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *q = (Quad *)d;
    const double u = uv[0], v = uv[1];
    for (int i = 0; i < 3; ++i) {
        const double a = q->c[0][i], b = q->c[1][i], c = q->c[2][i], e = q->c[3][i];
        P[i] = (1 - u) * (1 - v) * a + u * (1 - v) * b + u * v * c + (1 - u) * v * e;
        Pu[i] = (1 - v) * (b - a) + v * (c - e);
        Pv[i] = (1 - u) * (e - a) + u * (c - b);
    }
    return 0;
}
// Goes through quadDerivs1 and drops the tangents, so the point callback and the derivative
// callback cannot disagree on a position.
RtStatus quadPoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return quadDerivs1(d, uv, P, Pu, Pv);
}
RtStatus lineUv(void *d, double t, double uv[2]) {
    auto *l = (double *)d;
    uv[0] = l[0] + t * (l[2] - l[0]);
    uv[1] = l[1] + t * (l[3] - l[1]);
    return 0;
}
RtStatus lineUvDeriv(void *d, double t, double uv[2], double duv[2]) {
    auto *l = (double *)d;
    lineUv(d, t, uv);
    // The curve is linear in t, so its derivative is the same at every t: end minus start.
    duv[0] = l[2] - l[0];
    duv[1] = l[3] - l[1];
    return 0;
}

// The grid's faces with their shared data. The primitives hold pointers into quads, so quads must
// not grow or be reordered once prims has been filled.
struct Scene {
    std::vector<Quad> quads;
    std::vector<RtPrim *> prims;
    RtGenericReference *list = nullptr;
    RtSurfaceClass *cls = nullptr;
};

// Builds the grid on the first call and hands back the same scene afterwards, with a non-null list
// marking it as built. It also starts the kernel, so a benchmark must come through here before it
// makes any kernel object. Connections and facets left by one benchmark are still there for the
// next.
Scene &grid() {
    static Scene s;
    if (s.list) return s;
    RiSystemInitialise();
    RiInstallModule(RiEntryGeometry);
    RiInstallModule(RiEntryPolygons);
    RiInstallModule(RiEntryGeometryOperators);
    RiInstallModule(RiEntryMultiThread);
    RiInstallModule(RiEntrySurfaces);
    RiInstallModule(RiEntryTransforms);
    RiInstallModule(RiEntryView);
    RiInstallModule(RiEntryPatchGeometry);
    RiInstallModule(RiEntryFaceter);
    RiSystemStart();
    RtSurfaceCurveClass *cc = RiSurfaceCurveClassCreate();
    RiSurfaceCurveClassSetName(cc, "line");
    RiSurfaceCurveClassSetCallBack(cc, RI_CURVE_CB_UVPOINT, (RtFunc)lineUv);
    RiSurfaceCurveClassSetCallBack(cc, RI_CURVE_CB_UVDERIV, (RtFunc)lineUvDeriv);
    RtSurfaceClass *sc = RiSurfaceClassCreate();
    RiSurfaceClassSetName(sc, "quad");
    RiSurfaceClassSetCallBack(sc, RI_SURF_CB_POINT, (RtFunc)quadPoint);
    RiSurfaceClassSetCallBack(sc, RI_SURF_CB_DERIVS1, (RtFunc)quadDerivs1);
    s.cls = sc;
    const int n = 30;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // With i outermost, the quad at (i,j) has index i * 30 + j, so the first 30 quads form
            // the strip with x from 0 to 1.
            Quad q{{{(double)i, (double)j, 0}, {i + 1.0, (double)j, 0}, {i + 1.0, j + 1.0, 0}, {(double)i, j + 1.0, 0}}};
            s.quads.push_back(q);
        }
    // The four sides in uv, end to start: (0,0), (1,0), (1,1), (0,1) and back. Each edge keeps a
    // pointer to its row as curve data, hence the static storage.
    static const double sides[4][4] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}};
    // A second loop, run only when quads is complete: taking &q while push_back could still
    // reallocate the vector would leave primitives with dangling data.
    for (Quad &q : s.quads) {
        RtPrim *p = RiPrimitiveCreateSurface(sc, &q);
        double b[4] = {0, 1, 0, 1};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        // The order is low and high x, low and high y, then z. The quad at (3,5) gives
        // {3,4,5,6,0,0}; corners 0 and 2 suffice because they are opposite.
        const double box[6] = {q.c[0][0], q.c[2][0], q.c[0][1], q.c[2][1], 0, 0};
        RiPrimitiveSetBounds(p, box);
        RtFaceLoop *loop = nullptr;
        for (auto &side : sides)
            RiFaceLoopAddFaceEdge(&loop, RiFaceEdgeCreate(cc, (void *)side, 0.0, 1.0, 0, 1, 0, nullptr));
        RiPrimitiveAddFaceLoop(p, loop);
        s.prims.push_back(p);
        s.list = RiGenericReferenceAppend(s.list, RiGenericReferenceCreate(p));
    }
    return s;
}

void BM_ConnectGrid(benchmark::State &state) {
    Scene &s = grid();
    // Undoes the previous connection, so that each measured call has the whole job to do and does
    // not meet faces that are already joined.
    auto prepare = [&] { RiPrimitiveReferenceDisconnectSurfaces(s.list, nullptr); };
    auto ours = [&] { return RiPrimitiveReferenceConnectSurfaces(s.list) == 0; };
#ifdef QUARN_BENCH_OCCT
    std::vector<TopoDS_Face> faces;
    for (const Quad &q : s.quads) {
        BRepBuilderAPI_MakePolygon poly;
        // The polygon takes the corners in loop order, and the planar face made from its wire
        // covers the same unit square as our trimmed quad.
        for (auto &c : q.c) poly.Add(gp_Pnt(c[0], c[1], c[2]));
        poly.Close();
        faces.push_back(BRepBuilderAPI_MakeFace(poly.Wire(), Standard_True).Face());
    }
    auto peer = [&] {
        BRepBuilderAPI_Sewing sewing(0.01);
        for (const TopoDS_Face &f : faces) sewing.Add(f);
        sewing.Perform();
        return !sewing.SewedShape().IsNull();
    };
    quarnbench::runPairedPrepared(state, prepare, ours, peer);
#else
    for (auto _ : state) {
        prepare();
        benchmark::DoNotOptimize(ours());
    }
#endif
}
BENCHMARK(BM_ConnectGrid)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The CAD-like part's faces, made once for every benchmark using them.
struct PartScene {
    cadpart::Part part;
    std::vector<RtPrim *> prims;
    RtGenericReference *list = nullptr;
};

// Builds the part once, like grid(). When no face could be made the list stays null, so a later
// call tries again; callers test prims for emptiness before using the scene.
PartScene &cadPart() {
    static PartScene s;
    if (s.list) return s;
    grid(); // the kernel
    s.part = cadpart::build(cadpart::manyFaces());
    s.prims = cadpart::kernelFaces(s.part);
    for (RtPrim *p : s.prims) s.list = RiGenericReferenceAppend(s.list, RiGenericReferenceCreate(p));
    return s;
}

// Model edges two face edges share after a connection.
size_t sharedEdges(const std::vector<RtPrim *> &prims) {
    // Counts face edges first and model edges only at the end. An edge with any partner count
    // other than 2, such as a free border, adds nothing.
    size_t n = 0;
    for (RtPrim *p : prims) {
        RtData d{};
        RtSfFace *record = nullptr;
        if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) == 0 && d.u.ptr)
            std::memcpy(&record, d.u.ptr, sizeof record);
        // The property yields the address of a record pointer, copied out above; a face without a
        // record is passed over.
        for (RtFaceLoop *loop = record ? record->loops : nullptr; loop; loop = loop->next) {
            RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop);
            for (RtFaceEdge *fe = first; fe;) {
                if (RiFaceEdgePartnerCount(fe) == 2) ++n;
                fe = RiFaceEdgeNext(fe);
                // The edges of a loop may form a ring, so the walk ends on returning to the first
                // edge as well as on null.
                if (fe == first) break;
            }
        }
    }
    // A shared model edge is met once from each of its two face edges: two faces joined along one
    // side give n = 2 and a result of 1.
    return n / 2;
}

// Connecting the part's faces (each iteration disconnected first, untimed)
// against Open CASCADE's sewing of the same faces at the same tolerance.
void BM_ConnectPart(benchmark::State &state) {
    PartScene &s = cadPart();
    if (s.prims.empty()) {
        state.SkipWithError("the part's faces could not be made");
        return;
    }
    auto prepare = [&] { RiPrimitiveReferenceDisconnectSurfaces(s.list, nullptr); };
    auto ours = [&] { return RiPrimitiveReferenceConnectSurfaces(s.list) == 0; };
#ifdef QUARN_BENCH_OCCT
    const std::vector<TopoDS_Face> faces = cadpart::occtFaces(s.part);
    size_t sewnShared = 0;
    auto peer = [&] {
        BRepBuilderAPI_Sewing sewing(0.01);
        for (const TopoDS_Face &f : faces) sewing.Add(f);
        sewing.Perform();
        // Overwritten by each sewing, so the counter reported after the run is that of the last
        // one.
        sewnShared = (size_t)sewing.NbContigousEdges();
        return !sewing.SewedShape().IsNull();
    };
    quarnbench::runPairedPrepared(state, prepare, ours, peer);
    state.counters["peer_shared"] = (double)sewnShared;
#else
    for (auto _ : state) {
        prepare();
        benchmark::DoNotOptimize(ours());
    }
#endif
    state.counters["faces"] = (double)s.prims.size();
    state.counters["shared"] = (double)sharedEdges(s.prims);
}
BENCHMARK(BM_ConnectPart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The connected part's faces faceted at a chord error of 0.002 (the peer's
// time) and their facets merged into one primitive (ours, the merge alone:
// the merged primitive is destroyed untimed); "ratio" is merge over faceting.
void BM_MergePartFacets(benchmark::State &state) {
    PartScene &s = cadPart();
    if (s.prims.empty()) {
        state.SkipWithError("the part's faces could not be made");
        return;
    }
    // Facets are to be made on connected faces, and an earlier benchmark may have left the part
    // disconnected.
    RiPrimitiveReferenceConnectSurfaces(s.list);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0.002;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v);
    v.u.d = 0;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v);
    for (RtPrim *p : s.prims) RiPrimitiveSetFacetRefinement(p, ref);
    RtGeomReference *list = reinterpret_cast<RtGeomReference *>(s.list);
    using clock = std::chrono::steady_clock;
    double facetTotal = 0, mergeTotal = 0, polys = 0;
    bool failed = false;
    for (auto _ : state) {
        // Removes the facets of the previous round before the clock starts, so faceting is timed
        // from scratch.
        for (RtPrim *p : s.prims) RiPrimitiveDestroyFacets(p);
        const auto t0 = clock::now();
        // The |= does not short-circuit: the remaining faces are still faceted after one fails,
        // but the flag stays set and the merge is then skipped.
        for (RtPrim *p : s.prims) failed |= RiPrimitiveCreateFacets(p, nullptr) != 0;
        const auto t1 = clock::now();
        RtPrim *merged = failed ? nullptr : RiPrimitiveMergeFacets(list, 0);
        const auto t2 = clock::now();
        if (!merged) {
            state.SkipWithError(failed ? "faceting failed" : "merge failed");
            break;
        }
        RtData d{};
        if (RiPrimitiveGetProperty(merged, RI_PROP_NPOLYS, &d) == 0 && d.u.ptr) {
            RtInt32 n = 0;
            std::memcpy(&n, d.u.ptr, sizeof n);
            polys = n;
        }
        RiPrimitiveDestroy(merged);
        const double tm = std::chrono::duration<double>(t2 - t1).count();
        facetTotal += std::chrono::duration<double>(t1 - t0).count();
        mergeTotal += tm;
        // Only the merge is given to the library as iteration time; the faceting time goes to the
        // counters alone.
        state.SetIterationTime(tm);
    }
    const double it = (double)state.iterations();
    if (it > 0 && !failed) {
        // Totals are in seconds, so two merges of 0.010 and 0.014 s give 12 ms. The ratio needs no
        // division by the iteration count, which would cancel.
        state.counters["merge_ms"] = mergeTotal / it * 1e3;
        state.counters["facet_ms"] = facetTotal / it * 1e3;
        state.counters["ratio"] = facetTotal > 0 ? mergeTotal / facetTotal : 0;
        state.counters["polys"] = polys;
    }
    // The faces outlive this benchmark, so their reference to the refinement is cleared before the
    // refinement is destroyed.
    for (RtPrim *p : s.prims) {
        RiPrimitiveDestroyFacets(p);
        RiPrimitiveSetFacetRefinement(p, nullptr);
    }
    RiFacetRefinementDestroy(ref);
}
BENCHMARK(BM_MergePartFacets)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Facets of a connected quad as a trimmed faceting leaves them: a k x k grid
// of triangle pairs and, on each face edge, the polyline of the facet points
// along it, its two entries at the model edge's shared end points.
struct StandIn {
    // Deques, because appending to one leaves the addresses of existing elements valid. Segments
    // and edge records hold raw pointers to these elements, which a growing vector would break.
    std::deque<RtFacetSurfaceVertex> svs;
    std::deque<RtSegment> segments;
};

// Makes the facets in three steps: a lattice of vertices, two triangles per cell, then the edge
// records that tie the border to the neighbouring faces. The primitive must already be connected,
// since the last step reads the model edges. All storage for surface vertices and segments comes
// from st, which must outlive the facets.
void facetQuad(StandIn &st, RtPrim *p, int k) {
    static const RtPropertyId ids[] = {RI_POLY_NVERTS, RI_POLY_FLAGS};
    RtFacetOutput out{};
    RtContents *c = RiContentsMatch(2, ids);
    RiFacetOutputBegin(&out, nullptr, c, nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    std::vector<RtFacetSurfaceVertex *> g;
    for (int j = 0; j <= k; ++j)
        for (int i = 0; i <= k; ++i) {
            st.svs.emplace_back();
            RtFacetSurfaceVertex *sv = &st.svs.back();
            // Zeroes the fields that are not assigned below.
            std::memset(static_cast<void *>(sv), 0, sizeof *sv);
            sv->u = (double)i / k, sv->v = (double)j / k;
            double uv[2] = {sv->u, sv->v}, Pu[3], Pv[3];
            RiPrimitiveSurfaceDerivs1(p, uv, sv->P, Pu, Pv);
            sv->vertex = RiFacetOutputVertex(&out, 0, uv, sv->P, nullptr, nullptr, nullptr, nullptr, nullptr);
            g.push_back(sv);
        }
    // Vertices were stored with i running fastest, k + 1 to a row: for k = 6, at(2,1) is g[9].
    auto at = [&](int i, int j) { return g[(size_t)j * (k + 1) + i]; };
    auto tri = [&](RtFacetSurfaceVertex *a, RtFacetSurfaceVertex *b, RtFacetSurfaceVertex *e) {
        RiFacetOutputPolygonBegin(&out, a->P, a->vertex);
        RiFacetOutputPolygonVertex(&out, b->P, b->vertex);
        RiFacetOutputPolygonVertex(&out, e->P, e->vertex);
        RiFacetOutputPolygonEnd(&out);
    };
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
            // Both triangles use the diagonal from (i,j) to (i+1,j+1) and run the same way round,
            // so the facets of a face are oriented alike. Passing the stored vertex handles makes
            // adjacent triangles share vertices.
            tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    RiFacetOutputFinish(&out);
    RiFacetPropertySetPointer(p, RI_FACET_PROP_FACETS, out.primitive);
    RtData d{};
    RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d);
    RtSfFace *record = nullptr;
    if (d.u.ptr) std::memcpy(&record, d.u.ptr, sizeof record);
    for (RtFaceLoop *loop = record ? record->loops : nullptr; loop; loop = loop->next) {
        RtFaceEdge *first = RiFaceLoopFirstFaceEdge(loop);
        for (RtFaceEdge *fe = first; fe;) {
            double a[2], b[2];
            fe->curve->methods->uvPoint(fe->curve, fe->start, a);
            fe->curve->methods->uvPoint(fe->curve, RiFaceEdgeFinish(fe), b);
            // Turns the uv ends of the edge into lattice indices, rounding to the nearest. For the
            // side from (1,1) to (0,1) with k = 6 this gives (6,6) and (0,6).
            const int i0 = (int)(a[0] * k + 0.5), j0 = (int)(a[1] * k + 0.5);
            const int i1 = (int)(b[0] * k + 0.5), j1 = (int)(b[1] * k + 0.5);
            RtSegment *prev = nullptr, *head = nullptr;
            for (int s = 0; s <= k; ++s) {
                // A side spans 0 or k steps in each direction, so the integer division is exact:
                // from i0 = 6 to i1 = 0 with k = 6, s = 2 gives i = 4.
                RtFacetSurfaceVertex *sv = at(i0 + (i1 - i0) * s / k, j0 + (j1 - j0) * s / k);
                st.segments.push_back(RtSegment{sv->u, sv->v, sv, nullptr});
                RtSegment *seg = &st.segments.back();
                if (prev) prev->next = seg;
                else head = seg;
                prev = seg;
            }
            RtSfEdge *model = fe->link ? fe->link->edge : nullptr;
            RtFacetSurfaceVertex *sa = at(i0, j0), *sb = at(i1, j1);
            RtFacetEdgePoint *pa, *pb;
            // The first face to reach a model edge creates its two end points and leaves them in
            // word; the other face finds them there and uses the same objects, which is what ties
            // the two borders together.
            if (model && model->word) {
                auto *pl = static_cast<RtFacetEdgePointList *>(model->word);
                // Neighbours usually run along a common side in opposite directions, so the ends
                // may need swapping. If the first face went from (1,1) to (0,1), the next starts
                // at (0,1), does not match first, and takes last as its start. Exact comparison
                // works because grid corners are whole numbers, and x and y suffice as z is 0
                // throughout.
                const bool same = pl->first->P[0] == sa->P[0] && pl->first->P[1] == sa->P[1];
                pa = same ? pl->first : pl->last;
                pb = same ? pl->last : pl->first;
            } else {
                pa = RiFacetEdgePointCreate(0.0, sa->P);
                pb = RiFacetEdgePointCreate(1.0, sb->P);
                pa->next = pb;
                RtFacetEdgePointList *pl = RiFacetEdgePointListCreate(pa, pb);
                if (model) model->word = pl;
            }
            RtFacetEdgeUV *ea = RiFacetEdgeUVCreate(a, pa), *eb = RiFacetEdgeUVCreate(b, pb);
            // The start entry points to the head of the segment chain and the end entry to its
            // last segment, so the k - 1 points between are reached only through the chain.
            ea->segment = head;
            eb->segment = prev;
            ea->next = eb;
            fe->word = RiFacetEdgeUVListCreate(ea, eb);
            fe = RiFaceEdgeNext(fe);
            if (fe == first) break;
        }
    }
}

// Merging the facets of connected quads, each faceted as k x k triangle
// pairs, against the faceter making facets of the same quads without their
// loops.
void BM_MergeGridFacets(benchmark::State &state) {
    Scene &s = grid();
    const int k = (int)state.range(0);
    // facetQuad needs neighbours to share model edges, and the connect benchmark may have left the
    // grid disconnected.
    RiPrimitiveReferenceConnectSurfaces(s.list);
    // Static because the edges of the equally long-lived grid can refer to its segments after this
    // function returns.
    static StandIn st;
    // One row of the grid (its quads connected to their neighbours on both
    // sides) is merged; the same quads, untrimmed, go to the faceter with
    // its default refinement. The polygon counts of both are reported.
    const size_t row = 30;
    // A separate list over the same primitives, leaving the scene's own list untouched.
    RtGenericReference *rowList = nullptr;
    for (size_t i = 0; i < row; ++i) rowList = RiGenericReferenceAppend(rowList, RiGenericReferenceCreate(s.prims[i]));
    RtGeomReference *list = reinterpret_cast<RtGeomReference *>(rowList);
    std::vector<RtPrim *> bare;
    for (size_t i = 0; i < row; ++i) {
        Quad &q = s.quads[i];
        // Made from the same Quad as the trimmed face, so both sides work on identical geometry.
        RtPrim *p = RiPrimitiveCreateSurface(s.cls, &q);
        double b[4] = {0, 1, 0, 1};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        bare.push_back(p);
    }
    // Move form: the facets are consumed, so each iteration facets again
    // (untimed) first.
    auto prepare = [&] {
        for (size_t i = 0; i < row; ++i) {
            RiPrimitiveDestroyFacets(s.prims[i]);
            facetQuad(st, s.prims[i], k);
        }
    };
    // The merged primitive of one iteration is destroyed before the next
    // (untimed): the merge alone is measured.
    RtPrim *merged = nullptr;
    // The first call finds merged null. Clearing it after the destruction keeps a failed merge
    // from leading to a second destruction of the same primitive.
    auto prepareMerge = [&] {
        if (merged) RiPrimitiveDestroy(merged);
        merged = nullptr;
        prepare();
    };
    auto ours = [&] {
        merged = RiPrimitiveMergeFacets(list, 0);
        return merged != nullptr;
    };
    auto peer = [&] {
        for (RtPrim *p : bare)
            if (RiPrimitiveCreateFacets(p, nullptr) != 0) return false;
        return true;
    };
    quarnbench::runPairedPrepared(state, prepareMerge, ours, peer);
    // The result of the last iteration has no later preparation to destroy it.
    if (merged) RiPrimitiveDestroy(merged);
    size_t peerPolys = 0;
    for (RtPrim *p : bare) {
        auto *f = static_cast<RtPrim *>(RiFacetPropertyPointer(p, RI_FACET_PROP_FACETS));
        RtData d{};
        if (f && RiPrimitiveGetProperty(f, RI_PROP_NPOLYS, &d) == 0 && d.u.ptr) {
            RtInt32 n = 0;
            std::memcpy(&n, d.u.ptr, sizeof n);
            peerPolys += (size_t)n;
        }
        RiPrimitiveDestroyFacets(p);
        RiPrimitiveDestroy(p);
    }
    RiGenericReferenceDestroy(rowList, nullptr);
    // Worked out, not read back: 30 quads of 2 * k * k triangles give 2,160 for k = 6 and 150,000
    // for k = 50.
    state.counters["merged_polys"] = (double)(row * 2 * k * k);
    state.counters["faceted_polys"] = (double)peerPolys;
}
BENCHMARK(BM_MergeGridFacets)->Arg(6)->Arg(50)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

} // namespace
