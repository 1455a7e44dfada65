// Closed solids of connected faces of several kinds, faceted at differing
// densities, merge into closed 2-manifold meshes: every edge used by exactly
// two polygons in opposite directions, Euler characteristic 2, the solid's
// volume.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "facetsurf/facetsurf_fixture.h"
#include "fmerge/fmerge_shared.h"
#include "quarn/rifacet.h"
#include "rifacet/merge.h"

namespace {

using namespace fmergetest;

enum FcKind { FC_BILINEAR, FC_BSPLINE, FC_BEZIER, FC_PLANE };

// An analytic parallelogram: P(u, v) = o + u a + v b.
struct FcPlane {
    V3 o, a, b;
};
RtStatus fcPlaneDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *p = static_cast<FcPlane *>(d);
    for (int i = 0; i < 3; ++i) {
        P[i] = p->o[i] + uv[0] * p->a[i] + uv[1] * p->b[i];
        Pu[i] = p->a[i];
        Pv[i] = p->b[i];
    }
    return 0;
}
RtStatus fcPlanePoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return fcPlaneDerivs1(d, uv, P, Pu, Pv);
}
RtStatus fcPlaneFree(void *d) {
    ::operator delete(d);
    return 0;
}
void *fcPlaneCopy(void *d) { return surftest::make(*static_cast<FcPlane *>(d)); }

// The counts of a merged mesh, its vertices taken by covert representative.
struct FcCounts {
    long verts = 0, edges = 0, polys = 0, once = 0, twice = 0, more = 0, sameWay = 0;
    double volume = 0;
    long euler() const { return verts - edges + polys; }
};

FcCounts fcCount(RtPrim *merged) {
    FcCounts c;
    std::map<std::pair<void *, void *>, int> directed, undirected;
    std::set<void *> verts;
    for (auto ring : polygonsOf(merged)) {
        for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
        ++c.polys;
        for (size_t i = 0; i < ring.size(); ++i) {
            void *a = ring[i], *b = ring[(i + 1) % ring.size()];
            verts.insert(a);
            ++directed[{a, b}];
            ++undirected[{std::min(a, b), std::max(a, b)}];
        }
        const V3 o = worldOf(merged, ring[0]);
        for (size_t i = 1; i + 1 < ring.size(); ++i)
            c.volume += dot(o, cross(worldOf(merged, ring[i]), worldOf(merged, ring[i + 1]))) / 6.0;
    }
    c.verts = (long)verts.size();
    c.edges = (long)undirected.size();
    for (auto &[e, n] : undirected) (n == 1 ? c.once : n == 2 ? c.twice : c.more) += 1;
    for (auto &[e, n] : directed) c.sameWay += n > 1;
    return c;
}

} // namespace

class FcClosedMerge : public FacetSurfTest {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        lineClass = surftest::makeLineClass();
        planeClass = RiSurfaceClassCreate();
        RiSurfaceClassSetName(planeClass, "fcplane");
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_POINT, (RtFunc)fcPlanePoint);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DERIVS1, (RtFunc)fcPlaneDerivs1);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DESTROY, (RtFunc)fcPlaneFree);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_COPY, (RtFunc)fcPlaneCopy);
    }
    void TearDown() override {
        for (RtPrim *p : results) RiPrimitiveDestroy(p);
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        for (RtFacetRefinement *r : refinements) RiFacetRefinementDestroy(r);
        FacetSurfTest::TearDown();
    }

    RtFaceEdge *lineEdge(double x0, double y0, double x1, double y1) {
        surftest::Line l{{x0, y0}, {x1, y1}};
        return RiFaceEdgeCreate(lineClass, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr);
    }

    // A face of the given kind over the parallelogram p00, p10, p01 (the
    // fourth corner opposite p00), bounded by a loop round it: clockwise
    // when cw, edge k backwards when bit k of flipped is set. A trimmed face
    // lies on a surface reaching beyond it on every side, its loop crossing
    // the surface's quadtree.
    RtPrim *face(FcKind kind, bool trimmed, const V3 &p00, const V3 &p10, const V3 &p01, bool cw, unsigned flipped) {
        const V3 a{p10[0] - p00[0], p10[1] - p00[1], p10[2] - p00[2]};
        const V3 b{p01[0] - p00[0], p01[1] - p00[1], p01[2] - p00[2]};
        // The face's own coordinates (s, t) over [0, 1]^2; the surface
        // covers [s0, s1] x [t0, t1] of them.
        auto at = [&](double s, double t) {
            return V3{p00[0] + s * a[0] + t * b[0], p00[1] + s * a[1] + t * b[1], p00[2] + s * a[2] + t * b[2]};
        };
        const double s0 = trimmed ? -0.25 : 0, s1 = trimmed ? 1.25 : 1, t0 = trimmed ? -0.5 : 0, t1 = trimmed ? 1.5 : 1;
        // The surface's parameter rectangle.
        double u0 = 0, u1 = 1, v0 = 0, v1 = 1;
        RtPrim *p = nullptr;
        switch (kind) {
        case FC_BILINEAR: {
            std::vector<double> pts;
            for (double t : {t0, t1})
                for (double s : {s0, s1}) {
                    const V3 q = at(s, t);
                    pts.insert(pts.end(), q.begin(), q.end());
                }
            p = RiPrimitiveCreateBiLinearPatch(0, pts.data());
            break;
        }
        case FC_BSPLINE: {
            // Cubic in u over two spans, quadratic in v, over [0, 2] x [0, 1].
            const double ku[] = {0, 0, 0, 0, 1, 2, 2, 2, 2}, kv[] = {0, 0, 0, 1, 1, 1};
            // Poles at the Greville abscissae keep the map affine.
            const double gu[] = {0, 1.0 / 3, 1, 5.0 / 3, 2}, gv[] = {0, 0.5, 1};
            std::vector<double> pts;
            for (double v : gv)
                for (double u : gu) {
                    const V3 q = at(s0 + u / 2 * (s1 - s0), t0 + v * (t1 - t0));
                    pts.insert(pts.end(), q.begin(), q.end());
                }
            p = RiPrimitiveCreateBSplinePatch(0, 5, 4, ku, 0, 2, 3, 3, kv, 0, 1, pts.data());
            u1 = 2;
            break;
        }
        case FC_BEZIER: {
            std::vector<double> pts;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) {
                    const V3 q = at(s0 + i / 3.0 * (s1 - s0), t0 + j / 3.0 * (t1 - t0));
                    pts.insert(pts.end(), q.begin(), q.end());
                }
            p = RiPrimitiveCreateBezierPatch(0, 4, 4, pts.data());
            break;
        }
        case FC_PLANE: {
            // Parameters are the face's own coordinates.
            p = RiPrimitiveCreateSurface(planeClass, surftest::make(FcPlane{p00, a, b}));
            u0 = s0, u1 = s1, v0 = t0, v1 = t1;
            if (p) {
                double bd[4] = {u0, u1, v0, v1};
                RtData d{};
                d.type = RI_TYPE_GENERICPTR;
                d.u.ptr = bd;
                RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
            }
            break;
        }
        }
        if (!p) return nullptr;
        made.push_back(p);
        EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u);
        // (s, t) to parameters.
        auto uvOf = [&](double s, double t) {
            return std::pair{u0 + (s - s0) / (s1 - s0) * (u1 - u0), v0 + (t - t0) / (t1 - t0) * (v1 - v0)};
        };
        std::vector<std::pair<double, double>> pts = {uvOf(0, 0), uvOf(1, 0), uvOf(1, 1), uvOf(0, 1)};
        if (cw) std::reverse(pts.begin(), pts.end());
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < 4; ++i) {
            auto e0 = pts[i], e1 = pts[(i + 1) % 4];
            if (flipped & (1u << i)) std::swap(e0, e1);
            RiFaceLoopAddFaceEdge(&loop, lineEdge(e0.first, e0.second, e1.first, e1.second));
        }
        EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        // The surface is the parallelogram's plane, in the face's coordinates.
        for (auto [s, t] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {0.3, 0.7}, {s0, t1}}) {
            const auto [u, v] = uvOf(s, t);
            double uv[2] = {u, v}, P[3];
            EXPECT_EQ(RiPrimitiveSurfacePoint(p, uv, P), 0u);
            const V3 q = at(s, t);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(P[i], q[i], 1e-12) << kind;
        }
        return p;
    }

    RtFacetRefinement *refinementOf(int level) {
        RtFacetRefinement *r = fmergetest::chordRefinement(level);
        refinements.push_back(r);
        return r;
    }

    // Connects the faces and turns them outward.
    void connect(std::vector<RtPrim *> &faces, size_t modelEdges) {
        RtGenericReference *list = listOf(faces);
        EXPECT_EQ(RiPrimitiveReferenceFaceEdgeOrder(list), 0u);
        capturedDiagnostics().clear();
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        EXPECT_EQ(lastConnectReport(), 100.0);
        std::set<RtSfEdge *> model;
        for (RtPrim *p : faces)
            for (RtFaceEdge *fe : walkedEdges(p))
                if (fe->link && fe->link->edge) model.insert(fe->link->edge);
        EXPECT_EQ(model.size(), modelEdges);
        orientOutward(list, faces);
        RiGenericReferenceDestroy(list, nullptr);
    }

    RtPrim *merge(const std::vector<RtPrim *> &surfaces, RtNat32 copy) {
        RtGeomReference *list = reinterpret_cast<RtGeomReference *>(listOf(surfaces));
        RtPrim *merged = RiPrimitiveMergeFacets(list, copy);
        RiGenericReferenceDestroy(reinterpret_cast<RtGenericReference *>(list), nullptr);
        if (merged) results.push_back(merged);
        return merged;
    }

    RtSurfaceCurveClass *lineClass = nullptr;
    RtSurfaceClass *planeClass = nullptr;
    std::vector<RtPrim *> made, results;
    std::vector<RtFacetRefinement *> refinements;
};

namespace {

// One cube: the kind of each face, which faces are trimmed (bit i: face i
// lies inside a larger surface), the refinement level of each face, the
// seed of the random loop senses, edge directions and parameter directions,
// the merge's copy switch, and whether the finest faces are faceted first.
struct FcCubeCase {
    const char *name;
    FcKind kinds[6];
    unsigned trimmed;
    int levels[6];
    unsigned seed;
    RtNat32 copy;
    bool fineFirst;
};

constexpr FcKind FC_B = FC_BILINEAR, FC_S = FC_BSPLINE, FC_Z = FC_BEZIER, FC_P = FC_PLANE;

const FcCubeCase fcCubeCases[] = {
    {"bilinear, one level", {FC_B, FC_B, FC_B, FC_B, FC_B, FC_B}, 0, {2, 2, 2, 2, 2, 2}, 1, 0, false},
    {"bilinear, mixed levels", {FC_B, FC_B, FC_B, FC_B, FC_B, FC_B}, 0, {1, 3, 2, 1, 3, 2}, 2, 0, false},
    // The three faces at the origin whole, the three opposite halved: six
    // model edges with one segment on one side and two on the other.
    {"bilinear, levels 0 and 1", {FC_B, FC_B, FC_B, FC_B, FC_B, FC_B}, 0, {0, 1, 0, 1, 0, 1}, 8, 0, false},
    {"bilinear, levels 0 and 1, finest first", {FC_B, FC_B, FC_B, FC_B, FC_B, FC_B}, 0, {0, 1, 0, 1, 0, 1}, 8, 0,
     true},
    {"b-spline, one level", {FC_S, FC_S, FC_S, FC_S, FC_S, FC_S}, 0, {2, 2, 2, 2, 2, 2}, 3, 0, false},
    {"bezier, one level", {FC_Z, FC_Z, FC_Z, FC_Z, FC_Z, FC_Z}, 0, {2, 2, 2, 2, 2, 2}, 4, 0, false},
    {"planes, one level", {FC_P, FC_P, FC_P, FC_P, FC_P, FC_P}, 0, {2, 2, 2, 2, 2, 2}, 5, 0, false},
    {"mixed kinds, mixed levels", {FC_B, FC_S, FC_Z, FC_P, FC_S, FC_B}, 0, {1, 3, 2, 4, 2, 1}, 6, 0, false},
    {"mixed kinds, mixed levels, copied", {FC_P, FC_Z, FC_S, FC_B, FC_Z, FC_P}, 0, {3, 1, 2, 2, 4, 1}, 7, 1, true},
    {"trimmed planes, one level", {FC_P, FC_P, FC_P, FC_P, FC_P, FC_P}, 0x3F, {2, 2, 2, 2, 2, 2}, 9, 0, false},
    {"trimmed planes, mixed levels", {FC_P, FC_P, FC_P, FC_P, FC_P, FC_P}, 0x3F, {1, 3, 2, 1, 3, 2}, 10, 0, true},
    {"trimmed and whole faces, mixed kinds and levels", {FC_S, FC_P, FC_B, FC_Z, FC_P, FC_S}, 0x2B,
     {2, 1, 3, 1, 2, 3}, 11, 0, false},
    {"trimmed and whole faces, copied", {FC_Z, FC_B, FC_P, FC_S, FC_B, FC_P}, 0x16, {3, 2, 1, 3, 1, 2}, 12, 1,
     true},
};

} // namespace

TEST_F(FcClosedMerge, CubesOfLinkedFacesMergeIntoClosedManifolds) {
    const V3 c[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    const int f[6][3] = {{0, 1, 2}, {4, 5, 6}, {0, 1, 4}, {2, 3, 6}, {0, 2, 4}, {1, 3, 5}};
    for (const FcCubeCase &k : fcCubeCases) {
        SCOPED_TRACE(k.name);
        std::mt19937 rng(k.seed);
        std::vector<RtPrim *> faces;
        for (int i = 0; i < 6; ++i) {
            // A clockwise loop inside a larger surface would be a hole in it.
            const bool cw = (rng() & 1u) && !((k.trimmed >> i) & 1u);
            const unsigned flipped = rng() & 0xFu, turn = rng() & 0x7u;
            // The face's corners, its parameter directions turned at random.
            int q[4] = {f[i][0], f[i][1], f[i][2], f[i][1] + f[i][2] - f[i][0]};
            if (turn & 1u) std::swap(q[0], q[1]), std::swap(q[2], q[3]);
            if (turn & 2u) std::swap(q[0], q[2]), std::swap(q[1], q[3]);
            if (turn & 4u) std::swap(q[1], q[2]);
            faces.push_back(face(k.kinds[i], (k.trimmed >> i) & 1u, c[q[0]], c[q[1]], c[q[2]], cw, flipped));
            ASSERT_NE(faces.back(), nullptr);
        }
        ASSERT_NO_FATAL_FAILURE(connect(faces, 12));
        std::vector<int> order = {0, 1, 2, 3, 4, 5};
        if (k.fineFirst)
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return k.levels[a] > k.levels[b]; });
        for (int i : order) {
            ASSERT_EQ(RiPrimitiveSetFacetRefinement(faces[i], refinementOf(k.levels[i])), 0u);
            ASSERT_EQ(RiPrimitiveCreateFacets(faces[i], nullptr), 0u);
            ASSERT_NE(facetsOf(faces[i]), nullptr);
        }
        // In copy form the faces keep their facets: one of them faceted
        // again, finer, merges with the others' as closed.
        for (int round = 0; round < (k.copy ? 2 : 1); ++round) {
            SCOPED_TRACE(round);
            if (round) {
                ASSERT_EQ(RiPrimitiveSetFacetRefinement(faces[order.back()], refinementOf(4)), 0u);
                ASSERT_EQ(RiPrimitiveCreateFacets(faces[order.back()], nullptr), 0u);
            }
            RtPrim *merged = merge(faces, k.copy);
            ASSERT_NE(merged, nullptr);
            const FcCounts n = fcCount(merged);
            EXPECT_EQ(n.once, 0) << n.euler();
            EXPECT_EQ(n.more, 0);
            EXPECT_EQ(n.sameWay, 0);
            EXPECT_EQ(n.euler(), 2) << n.verts << " " << n.edges << " " << n.polys;
            EXPECT_NEAR(n.volume, 1.0, 1e-12);
        }
        for (RtPrim *p : faces) {
            RiPrimitiveDestroy(p);
            made.erase(std::find(made.begin(), made.end(), p));
        }
    }
}

namespace {

// A circular arc in the parameter plane: centre, radius, angles from a0 to
// a1 over t in [0, 1].
struct FcArc {
    double c[2], r, a0, a1;
};
RtStatus fcArcUv(void *d, double t, double uv[2]) {
    auto *k = static_cast<FcArc *>(d);
    const double a = k->a0 + t * (k->a1 - k->a0);
    uv[0] = k->c[0] + k->r * std::cos(a);
    uv[1] = k->c[1] + k->r * std::sin(a);
    return 0;
}
RtStatus fcArcUvDeriv(void *d, double t, double uv[2], double duv[2]) {
    auto *k = static_cast<FcArc *>(d);
    const double a = k->a0 + t * (k->a1 - k->a0), da = k->a1 - k->a0;
    fcArcUv(d, t, uv);
    duv[0] = -k->r * std::sin(a) * da;
    duv[1] = k->r * std::cos(a) * da;
    return 0;
}

// Chord errors of the two half cylinders and the two caps, the copy
// switch, and whether the caps are faceted first (their circles' polylines
// then come from the caps' chord errors).
struct FcCylinderCase {
    double chord[4];
    RtNat32 copy;
    bool capsFirst;
};

} // namespace

// A closed cylinder of radius 1 and height 1: two half cylinders sharing
// their seam lines and two planar caps trimmed by circles of two arcs each,
// every face outward, faceted at its own chord error.
TEST_F(FcClosedMerge, CylinderWithCapsMergesIntoAClosedManifold) {
    RtSurfaceCurveClass *arcClass = RiSurfaceCurveClassCreate();
    RiSurfaceCurveClassSetName(arcClass, "fcarc");
    RiSurfaceCurveClassSetCallBack(arcClass, RI_CURVE_CB_UVPOINT, (RtFunc)fcArcUv);
    RiSurfaceCurveClassSetCallBack(arcClass, RI_CURVE_CB_UVDERIV, (RtFunc)fcArcUvDeriv);
    RiSurfaceCurveClassSetCallBack(arcClass, RI_CURVE_CB_DESTROY, (RtFunc)surftest::freeData);
    RtSurfaceClass *cylinderClass = RiSurfaceClassCreate();
    RiSurfaceClassSetName(cylinderClass, "fccylinder");
    RiSurfaceClassSetCallBack(cylinderClass, RI_SURF_CB_POINT, (RtFunc)cylinderPoint);
    RiSurfaceClassSetCallBack(cylinderClass, RI_SURF_CB_DERIVS1, (RtFunc)cylinderDerivs1);
    auto bound = [](RtPrim *p, double u0, double u1, double v0, double v1) {
        double b[4] = {u0, u1, v0, v1};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u);
    };
    const FcCylinderCase cases[] = {{{0.01, 0.01, 0.01, 0.01}, 0, false},
                                    {{0.02, 0.002, 0.005, 0.03}, 0, false},
                                    {{0.003, 0.03, 0.03, 0.003}, 1, false},
                                    {{0.05, 0.02, 0.001, 0.002}, 0, true},
                                    {{0.03, 0.05, 0.002, 0.001}, 1, true}};
    for (const FcCylinderCase &k : cases) {
        SCOPED_TRACE(testing::Message() << k.chord[0] << " " << k.chord[1] << " " << k.chord[2] << " " << k.chord[3]);
        std::vector<RtPrim *> faces;
        // The halves: Pu x Pv points outward, their loops run
        // counter-clockwise round their parameter rectangles.
        for (double u0 : {0.0, 0.5}) {
            RtPrim *p = RiPrimitiveCreateSurface(cylinderClass, nullptr);
            ASSERT_NE(p, nullptr);
            made.push_back(p);
            bound(p, u0, u0 + 0.5, 0, 1);
            const std::pair<double, double> pts[4] = {{u0, 0}, {u0 + 0.5, 0}, {u0 + 0.5, 1}, {u0, 1}};
            RtFaceLoop *loop = nullptr;
            for (size_t i = 0; i < 4; ++i)
                RiFaceLoopAddFaceEdge(&loop, lineEdge(pts[i].first, pts[i].second, pts[(i + 1) % 4].first,
                                                      pts[(i + 1) % 4].second));
            ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
            faces.push_back(p);
        }
        // The caps: the bottom one's parameters run along y and x so that its
        // normal points down; each trimmed by the unit circle in two arcs.
        for (double z : {0.0, 1.0}) {
            const FcPlane plane =
                z == 0 ? FcPlane{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}} : FcPlane{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
            RtPrim *p = RiPrimitiveCreateSurface(planeClass, surftest::make(plane));
            ASSERT_NE(p, nullptr);
            made.push_back(p);
            bound(p, -1.25, 1.25, -1.25, 1.25);
            RtFaceLoop *loop = nullptr;
            // The arcs end where the halves' seams are (x = +-1, y = 0).
            const double start = z == 0 ? M_PI / 2 : 0.0;
            for (double a0 : {start, start + M_PI}) {
                FcArc arc{{0, 0}, 1.0, a0, a0 + M_PI};
                RiFaceLoopAddFaceEdge(&loop,
                                      RiFaceEdgeCreate(arcClass, surftest::make(arc), 0.0, 1.0, 0, 0, 0, nullptr));
            }
            ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
            faces.push_back(p);
        }
        RtGenericReference *list = listOf(faces);
        EXPECT_EQ(RiPrimitiveReferenceFaceEdgeOrder(list), 0u);
        capturedDiagnostics().clear();
        EXPECT_EQ(RiPrimitiveReferenceConnectSurfaces(list), 0u);
        EXPECT_EQ(lastConnectReport(), 100.0);
        RiGenericReferenceDestroy(list, nullptr);
        std::set<RtSfEdge *> model;
        for (RtPrim *p : faces)
            for (RtFaceEdge *fe : walkedEdges(p))
                if (fe->link && fe->link->edge) model.insert(fe->link->edge);
        EXPECT_EQ(model.size(), 6u);
        for (int i : k.capsFirst ? std::vector<int>{2, 3, 0, 1} : std::vector<int>{0, 1, 2, 3}) {
            RtFacetRefinement *r = refinementOf(0);
            RtData v{};
            v.type = RI_TYPE_DOUBLE;
            v.u.d = k.chord[i];
            EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
            ASSERT_EQ(RiPrimitiveSetFacetRefinement(faces[i], r), 0u);
            ASSERT_EQ(RiPrimitiveCreateFacets(faces[i], nullptr), 0u);
            ASSERT_NE(facetsOf(faces[i]), nullptr);
        }
        RtPrim *merged = merge(faces, k.copy);
        ASSERT_NE(merged, nullptr);
        const FcCounts n = fcCount(merged);
        EXPECT_EQ(n.once, 0) << n.euler();
        EXPECT_EQ(n.more, 0);
        EXPECT_EQ(n.sameWay, 0);
        EXPECT_EQ(n.euler(), 2) << n.verts << " " << n.edges << " " << n.polys;
        // An inscribed polyhedron: a little less than the cylinder's volume.
        EXPECT_LT(n.volume, M_PI);
        EXPECT_GT(n.volume, M_PI - 0.2);
        for (RtPrim *p : faces) {
            RiPrimitiveDestroy(p);
            made.erase(std::find(made.begin(), made.end(), p));
        }
    }
}
