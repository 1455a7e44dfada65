// Faceting whole surfaces on demand: a sphere, a torus and a bicubic
// B-spline tube closed both ways (a grid of cells) at a chord tolerance d
// must give a closed two-manifold mesh of the right Euler characteristic,
// whose vertices lie on the surface, whose facet centroids stay within 1.5 d
// of it and whose volume is the closed form's within the chord bound; a
// surface wholly outside the view gets no facets.
#include <algorithm>
#include <csignal>
#include <functional>

#include "facetsurf/facetsurf_fixture.h"
#include "rifacet/facetdrv.h"

namespace {

constexpr double PI = 3.14159265358979323846;

struct Shape {
    const char *name;
    std::function<RtPrim *()> make;
    // Distance of a point from the surface (closed form), or null.
    std::function<double(const std::array<double, 3> &)> distance;
    double volume;  // closed form, or 0: integrate the surface
    int euler;
};

double norm(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

class FacetShapeTest : public FacetSurfTest {
protected:
    RtFacetRefinement *chordRefinement(double d) {
        RtFacetRefinement *r = RiFacetRefinementCreate();
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = d;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
        v.u.d = 0; // no flatness: the chord tolerance alone, whatever the view
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
        return r;
    }
    // Volume and area of a surface by the divergence theorem, on a fine grid
    // of its parameter rectangle.
    static void integrate(RtPrim *p, double &volume, double &area) {
        RtData d{};
        RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        const double *b = static_cast<const double *>(d.u.ptr);
        const int n = 240;
        const double du = (b[1] - b[0]) / n, dv = (b[3] - b[2]) / n;
        volume = area = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double uv[2] = {b[0] + (i + 0.5) * du, b[2] + (j + 0.5) * dv};
                double P[3], Pu[3], Pv[3];
                RiPrimitiveSurfaceDerivs1(p, uv, P, Pu, Pv);
                const double N[3] = {Pu[1] * Pv[2] - Pu[2] * Pv[1], Pu[2] * Pv[0] - Pu[0] * Pv[2],
                                     Pu[0] * Pv[1] - Pu[1] * Pv[0]};
                volume += (P[0] * N[0] + P[1] * N[1] + P[2] * N[2]) / 3.0 * du * dv;
                area += norm(N[0], N[1], N[2]) * du * dv;
            }
        volume = std::fabs(volume);
    }
};

RtPrim *bsplineTube() {
    // A ring of circles: 8 control points round the tube, 12 round the ring,
    // wrapped both ways with unit steps under the B-spline basis.
    const int nu = 8, nv = 12;
    const double R = 3.0, r = 1.0;
    std::vector<double> pts;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const double a = 2 * PI * i / nu, b = 2 * PI * j / nv;
            const double rr = R + r * std::cos(a);
            pts.insert(pts.end(), {rr * std::cos(b), rr * std::sin(b), r * std::sin(a)});
        }
    RtPrim *p = RiPrimitiveCreateBiCubicMesh(0, nu, 1, 1, nv, 1, 1, pts.data());
    if (!p) return nullptr;
    const RtBasis *bspline = nullptr;
    RiGetStandardCubicBasis(1, &bspline);
    RiPrimitiveSetBases(p, bspline, bspline);
    return p;
}

std::vector<Shape> shapes() {
    const double R = 2.0, r = 0.5;
    return {
        {"sphere",
         [] {
             const RtDouble c[3] = {0, 0, 0};
             return RiPrimitiveCreateSphereSurface(c, 1.0);
         },
         [](const std::array<double, 3> &p) { return std::fabs(norm(p[0], p[1], p[2]) - 1.0); }, 4.0 / 3.0 * PI, 2},
        {"torus",
         [R, r] {
             const RtDouble c[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
             return RiPrimitiveCreateTorusSurface(c, axis, r, R);
         },
         [R, r](const std::array<double, 3> &p) {
             const double q = std::sqrt(p[0] * p[0] + p[1] * p[1]) - R;
             return std::fabs(std::sqrt(q * q + p[2] * p[2]) - r);
         },
         2 * PI * PI * R * r * r, 0},
        {"bspline tube", bsplineTube, nullptr, 0.0, 0},
    };
}

TEST_F(FacetShapeTest, ClosedSurfacesFacetIntoClosedMeshesWithinTheChordTolerance) {
    // Seams and poles are welded on request of the share flags.
    ASSERT_EQ(setControl(RI_CONTROL_FACET_SHARE_FLAGS, RI_TYPE_BITFIELD, 0x3F0000u), 0u);
    const double d = 0.01;
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.name);
        RtPrim *s = shape.make();
        ASSERT_NE(s, nullptr);
        RtFacetRefinement *ref = chordRefinement(d);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
        const RtPropertyId uvId = RI_VERT_PARAMCOORDS;
        RtContents *contents = RiContentsUnion(RiPrimTypeGetDefaultContents(RI_PRIM_MESH), 1, &uvId);
        ASSERT_EQ(RiPrimitiveCreateFacets(s, contents), 0u);
        RtPrim *facets = facetsOf(s);
        ASSERT_NE(facets, nullptr);
        EXPECT_TRUE(facets->flags & RI_PRIM_NO_DESTROY);
        const Mesh m = Mesh::read(facets);
        ASSERT_GT(m.polygons.size(), 20u);

        // A closed two-manifold: every edge in exactly two triangles.
        const auto edges = m.edgeUses();
        int bad = 0;
        for (auto &e : edges) bad += e.second != 2;
        EXPECT_EQ(bad, 0);
        // Consistently oriented: each directed edge once.
        std::map<std::pair<int, int>, int> directed;
        for (auto &t : m.triangles())
            for (int k = 0; k < 3; ++k) directed[{t[k], t[(k + 1) % 3]}]++;
        int twice = 0;
        for (auto &e : directed) twice += e.second != 1;
        EXPECT_EQ(twice, 0);
        const int V = int(m.points.size()), E = int(edges.size()), F = int(m.triangles().size());
        EXPECT_EQ(V - E + F, shape.euler);

        // Vertices on the surface, centroids within 1.5 d of it.
        double worstVertex = 0, worstCentroid = 0;
        for (auto &p : m.points)
            if (shape.distance) worstVertex = std::max(worstVertex, shape.distance(p));
        double volume = 0, area = 0;
        if (shape.distance) {
            for (auto &t : m.triangles()) {
                std::array<double, 3> c{};
                for (int k = 0; k < 3; ++k)
                    for (int a = 0; a < 3; ++a) c[a] += m.points[t[k]][a] / 3.0;
                worstCentroid = std::max(worstCentroid, shape.distance(c));
            }
            volume = shape.volume;
        } else {
            integrate(s, volume, area);
        }
        EXPECT_LT(worstVertex, 1e-12);
        EXPECT_LE(worstCentroid, 1.5 * d);
        // The chord bound of the volume: the facets lie inside, at most 1.5 d
        // from the surface.
        const double got = std::fabs(m.volume());
        if (shape.distance) {
            EXPECT_LE(got, volume * (1 + 1e-12));
            if (std::string(shape.name) == "sphere") EXPECT_GE(got, 4.0 / 3.0 * PI * std::pow(1.0 - 1.5 * d, 3));
            else EXPECT_GE(got, 2 * PI * PI * 2.0 * std::pow(0.5 - 1.5 * d, 2));
        } else {
            EXPECT_NEAR(got, volume, 1.5 * d * area);
        }
        EXPECT_EQ(RiPrimitiveDestroy(s), 0u); // the facets go with it
        RiFacetRefinementDestroy(ref);
    }
}

TEST_F(FacetShapeTest, SurfaceWhollyOutsideThePerspectiveViewGetsNoFacets) {
    RtPoint eye = {0, 0, 10}, centre = {0, 0, 0};
    RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, RI_VIEW_PERSPECTIVE, 40.0), 0u);
    ASSERT_EQ(RiViewSetClipping(nullptr, 0.1, 100), 0u);
    ASSERT_EQ(RiViewSetResolution(nullptr, 64, 64, 1.0), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 2.0; // flatness in pixels: view-dependent
    ASSERT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v), 0u);
    const RtDouble behind[3] = {0, 0, 30}, inView[3] = {0, 0, 0};
    RtPrim *outside = RiPrimitiveCreateSphereSurface(behind, 1.0);
    RtPrim *visible = RiPrimitiveCreateSphereSurface(inView, 1.0);
    ASSERT_TRUE(outside && visible);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(outside, ref), 0u);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(visible, ref), 0u);
    // Outcome 0x2 is reported only under a mask that has it.
    EXPECT_EQ(RiPrimitiveCreateFacets(outside, nullptr), 0u);
    EXPECT_EQ(facetsOf(outside), nullptr);
    ASSERT_EQ(setControl(RI_CONTROL_FACET_REPORT_MASK, RI_TYPE_BITFIELD, 0xC2u), 0u);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiPrimitiveCreateFacets(outside, nullptr), 0x20000012u);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{855});
    EXPECT_EQ(facetsOf(outside), nullptr);
    EXPECT_EQ(RiPrimitiveCreateFacets(visible, nullptr), 0u);
    EXPECT_NE(facetsOf(visible), nullptr);
    // Without view dependence the outside surface is faceted too.
    ASSERT_EQ(setControl(RI_CONTROL_FACET_VIEW_DEPENDENT, RI_TYPE_BOOLEAN, 0), 0u);
    EXPECT_EQ(RiPrimitiveCreateFacets(outside, nullptr), 0u);
    EXPECT_NE(facetsOf(outside), nullptr);
    RiPrimitiveDestroy(outside);
    RiPrimitiveDestroy(visible);
    RiFacetRefinementDestroy(ref);
}

TEST_F(FacetShapeTest, FacetsAreReplacedDetachedAndCountedAndReleasedWithTheFaceRecord) {
    const RtDouble c[3] = {0, 0, 0};
    RtPrim *s = RiPrimitiveCreateSphereSurface(c, 1.0);
    RtFacetRefinement *ref = chordRefinement(0.05);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
    ASSERT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
    RtPrim *first = facetsOf(s);
    ASSERT_NE(first, nullptr);
    // The faceter alone destroys what it stores.
    EXPECT_NE(RiPrimitiveDestroy(first), 0u);
    ASSERT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
    RtPrim *second = facetsOf(s);
    ASSERT_NE(second, nullptr);
    const Mesh m = Mesh::read(second);
    RtGeomReference *list = RiPrimitiveReferenceAppend(nullptr, second);
    EXPECT_EQ(RiPrimitiveRefPolygonCount(list), RtNat32(m.polygons.size()));
    RiPrimitiveReferenceDestroy(list, 0);
    RtPrim *detached = RiPrimitiveDetachFacets(s);
    EXPECT_EQ(detached, second);
    EXPECT_FALSE(detached->flags & RI_PRIM_NO_DESTROY);
    EXPECT_EQ(RiPrimitiveDestroy(detached), 0u);
    ASSERT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
    EXPECT_EQ(RiPrimitiveReleaseFacets(s), 0u);
    EXPECT_EQ(facetsOf(s), nullptr);
    RiPrimitiveDestroy(s);
    RiFacetRefinementDestroy(ref);
}

} // namespace

namespace {

class FacetInterruptTest : public FacetShapeTest {
protected:
    void SetUp() override {
        FacetShapeTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
};

TEST_F(FacetInterruptTest, InterruptBeforeFacetingKeepsThePreviousFacetsAndAnswersInterrupted) {
    const RtDouble c[3] = {0, 0, 0};
    RtPrim *s = RiPrimitiveCreateSphereSurface(c, 1.0);
    RtFacetRefinement *ref = chordRefinement(0.05);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(s, ref), 0u);
    ASSERT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
    RtPrim *before = facetsOf(s);
    ASSERT_NE(before, nullptr);
    // The console interrupt is seen by the driver's next check.
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0x20000042u);
    EXPECT_EQ(facetsOf(s), before);
    // Without 0x40 in the report mask the interruption answers 0.
    ASSERT_EQ(setControl(RI_CONTROL_FACET_REPORT_MASK, RI_TYPE_BITFIELD, 0x80u), 0u);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
    EXPECT_EQ(facetsOf(s), before);
    // The next call starts a new bracket and facets again.
    EXPECT_EQ(RiPrimitiveCreateFacets(s, nullptr), 0u);
    EXPECT_NE(facetsOf(s), nullptr);
    RiPrimitiveDestroy(s);
    RiFacetRefinementDestroy(ref);
}

} // namespace

namespace {

// A surface trimmed by a face loop along its whole domain is faceted by the
// trimmed road: the facets cover the square once.
TEST_F(FacetShapeTest, TrimmedSurfaceIsFacetedInsideItsLoop) {
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    const double square[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    RtFaceLoop *loop = nullptr;
    for (int k = 0; k < 4; ++k) {
        const double uv[4] = {square[k][0], square[k][1], square[k + 1][0], square[k + 1][1]};
        RtFaceEdge *edge = RiFaceEdgeCreateLinear(2, nullptr, uv);
        ASSERT_NE(edge, nullptr);
        ASSERT_EQ(RiFaceLoopAddFaceEdge(&loop, edge), 0u);
    }
    ASSERT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
    RtFacetRefinement *ref = chordRefinement(0.01);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    EXPECT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
    Mesh m = Mesh::read(facetsOf(p));
    double area = 0;
    for (auto &poly : m.polygons)
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto &a = m.points[poly[i]], &b = m.points[poly[(i + 1) % poly.size()]];
            area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
        }
    EXPECT_FALSE(m.polygons.empty());
    EXPECT_NEAR(area, 1.0, 1e-12);
    RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
}

} // namespace

namespace {

// A loop of straight face edges through the (u, v) corners, closed back to
// the first.
RtFaceLoop *straightLoop(const std::vector<std::array<double, 2>> &corners) {
    RtFaceLoop *loop = nullptr;
    for (size_t k = 0; k < corners.size(); ++k) {
        const auto &a = corners[k], &b = corners[(k + 1) % corners.size()];
        const double uv[4] = {a[0], a[1], b[0], b[1]};
        RtFaceEdge *edge = RiFaceEdgeCreateLinear(2, nullptr, uv);
        if (!edge || RiFaceLoopAddFaceEdge(&loop, edge) != 0) return nullptr;
    }
    return loop;
}

// Polygon count and signed area (in x, y) of a surface's facets.
std::pair<size_t, double> facetSummary(RtPrim *facets) {
    const Mesh m = Mesh::read(facets);
    double area = 0;
    for (auto &poly : m.polygons)
        for (size_t i = 0; i < poly.size(); ++i) {
            const auto &a = m.points[poly[i]], &b = m.points[poly[(i + 1) % poly.size()]];
            area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
        }
    return {m.polygons.size(), area};
}

// A copy shares its original's face record. Faceting the copy, and letting
// the copy's facets go (released, or with the copy), leaves the original's
// loops whole: the original facets afterwards exactly as it did before.
TEST_F(FacetShapeTest, FacetingACopyOfATrimmedSurfaceLeavesTheOriginalsLoops) {
    struct Row {
        const char *name;
        bool originalKeepsFacets; // the original holds its facets meanwhile
        bool releaseFirst;        // release the copy's facets before destroying it
        bool keepEdges;
    };
    const Row rows[] = {{"original faceted, copy destroyed", true, false, false},
                        {"original faceted, copy released and destroyed", true, true, false},
                        {"original faceted, keep edges", true, true, true},
                        {"original released, copy destroyed", false, false, false},
                        {"original released, keep edges", false, true, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(setControl(RI_CONTROL_FACET_KEEP_EDGES, RI_TYPE_BOOLEAN, row.keepEdges), 0u);
        const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
        RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
        ASSERT_NE(p, nullptr);
        RtFaceLoop *outer = straightLoop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        RtFaceLoop *hole = straightLoop({{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}});
        ASSERT_NE(outer, nullptr);
        ASSERT_NE(hole, nullptr);
        ASSERT_EQ(RiPrimitiveAddFaceLoop(p, outer), 0u);
        ASSERT_EQ(RiPrimitiveAddFaceLoop(p, hole), 0u);
        RtFacetRefinement *ref = chordRefinement(0.01);
        ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);

        ASSERT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
        const auto before = facetSummary(facetsOf(p));
        EXPECT_GT(before.first, 0u);
        EXPECT_NEAR(before.second, 0.75, 1e-12);
        RtSfFace *record = static_cast<RtSfFace *>(pointerProperty(p, RI_SURF_PROP_FACE_LOOP));
        ASSERT_NE(record, nullptr);
        RtSegmentLoop *kept = RiFacetSurfaceKeptLoops(record, facetsOf(p));
        EXPECT_NE(kept, nullptr);
        if (!row.originalKeepsFacets) {
            ASSERT_EQ(RiPrimitiveReleaseFacets(p), 0u);
            kept = nullptr;
        }

        RtPrim *copy = RiPrimitiveCopy(p, nullptr);
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(pointerProperty(copy, RI_SURF_PROP_FACE_LOOP), record);
        ASSERT_EQ(RiPrimitiveCreateFacets(copy, nullptr), 0u);
        EXPECT_EQ(facetSummary(facetsOf(copy)).first, before.first);
        // Each primitive's facets keep loops of their own over the shared record.
        RtSegmentLoop *copyKept = RiFacetSurfaceKeptLoops(record, facetsOf(copy));
        EXPECT_NE(copyKept, nullptr);
        EXPECT_NE(copyKept, kept);
        EXPECT_EQ(RiFacetSurfaceKeptLoops(record, facetsOf(p)), kept);
        if (row.releaseFirst) {
            EXPECT_EQ(RiPrimitiveReleaseFacets(copy), 0u);
        }
        EXPECT_EQ(RiPrimitiveDestroy(copy), 0u);
        EXPECT_EQ(RiFacetSurfaceKeptLoops(record, facetsOf(p)), kept);

        ASSERT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
        const auto after = facetSummary(facetsOf(p));
        EXPECT_EQ(after.first, before.first);
        EXPECT_NEAR(after.second, before.second, 1e-12);
        RiPrimitiveDestroy(p);
        RiFacetRefinementDestroy(ref);
    }
}

} // namespace
