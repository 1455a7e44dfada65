// Faces whose facets pass over a model vertex that their neighbour's facets
// end at, merged without cracks along the shared model edges:
// - a planar face whose loop runs round its surface's parameter square, so
//   that its leaves lie inside the loop and its facets run along the side
//   past a model vertex in the middle of it, next to a face trimmed out of
//   a larger plane whose facets stop at the vertex;
// - a face with a pole side (two corners of its parameter square at one
//   point), whose facets keep one image of the pole and leave out the
//   other, where the model edge of that other image meets its neighbour.
#include <map>

#include "facetsurf/facetsurf_fixture.h"
#include "fmerge/fmerge_shared.h"
#include "quarn/rifacet.h"
#include "rifacet/merge.h"

namespace {

using namespace fmergetest;

// A plane P(u, v) = o + u a + v b.
struct FcoPlane {
    V3 o, a, b;
};
RtStatus fcoPlaneDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *p = static_cast<FcoPlane *>(d);
    for (int i = 0; i < 3; ++i) {
        P[i] = p->o[i] + uv[0] * p->a[i] + uv[1] * p->b[i];
        Pu[i] = p->a[i];
        Pv[i] = p->b[i];
    }
    return 0;
}
RtStatus fcoPlanePoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return fcoPlaneDerivs1(d, uv, P, Pu, Pv);
}

// Where the model vertex splits the shared line x in [0, 1] (y = z = 0).
constexpr double FCO_SPLIT = 0.3;

using FcoLoop = std::vector<std::pair<double, double>>;

} // namespace

class FcoCornerMerge : public FacetSurfTest {
protected:
    void SetUp() override {
        FacetSurfTest::SetUp();
        lines = surftest::makeLineClass();
        planes = RiSurfaceClassCreate();
        RiSurfaceClassSetName(planes, "fcoplane");
        RiSurfaceClassSetCallBack(planes, RI_SURF_CB_POINT, (RtFunc)fcoPlanePoint);
        RiSurfaceClassSetCallBack(planes, RI_SURF_CB_DERIVS1, (RtFunc)fcoPlaneDerivs1);
        RiSurfaceClassSetCallBack(planes, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
        quads = RiSurfaceClassCreate();
        RiSurfaceClassSetName(quads, "fcoquad");
        RiSurfaceClassSetCallBack(quads, RI_SURF_CB_POINT, (RtFunc)quadPoint);
        RiSurfaceClassSetCallBack(quads, RI_SURF_CB_DERIVS1, (RtFunc)quadDerivs1);
        RiSurfaceClassSetCallBack(quads, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
    }
    void TearDown() override {
        for (RtPrim *p : results) RiPrimitiveDestroy(p);
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        for (RtFacetRefinement *r : refinements) RiFacetRefinementDestroy(r);
        FacetSurfTest::TearDown();
    }

    // A face of the class over the parameter box [lo, hi]^2 bounded by the
    // polygon `pts`, its face edges in `edges`.
    RtPrim *face(RtSurfaceClass *cls, void *data, double lo, double hi, const FcoLoop &pts,
                 std::vector<RtFaceEdge *> &edges) {
        RtPrim *p = RiPrimitiveCreateSurface(cls, data);
        if (!p) return p;
        made.push_back(p);
        double b[4] = {lo, hi, lo, hi};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, 0x3F0000u, 0x3F0000u), 0u);
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < pts.size(); ++i) {
            const auto &a = pts[i], &c = pts[(i + 1) % pts.size()];
            surftest::Line l{{a.first, a.second}, {c.first, c.second}};
            edges.push_back(RiFaceEdgeCreate(lines, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr));
            RiFaceLoopAddFaceEdge(&loop, edges.back());
        }
        EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        return p;
    }

    // Facets both faces at chord error 0.01, merges them and counts the
    // merged edges used once whose ends both lie on the line through `from`
    // along `dir` (cracks there); edges used more than twice fail.
    int cracksAlong(RtPrim *a, RtPrim *b, RtNat32 copy, const V3 &from, const V3 &dir) {
        for (RtPrim *p : {a, b}) {
            RtFacetRefinement *r = RiFacetRefinementCreate();
            refinements.push_back(r);
            RtData v{};
            v.type = RI_TYPE_DOUBLE;
            v.u.d = 0.01;
            EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
            EXPECT_EQ(RiPrimitiveSetFacetRefinement(p, r), 0u);
            EXPECT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
            if (!facetsOf(p)) return -1;
        }
        RtGeomReference *list = reinterpret_cast<RtGeomReference *>(listOf({a, b}));
        RtPrim *merged = RiPrimitiveMergeFacets(list, copy);
        RiGenericReferenceDestroy(reinterpret_cast<RtGenericReference *>(list), nullptr);
        if (!merged) return -1;
        results.push_back(merged);
        std::map<std::pair<void *, void *>, int> uses;
        for (auto ring : polygonsOf(merged)) {
            for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
            for (size_t i = 0; i < ring.size(); ++i) {
                void *p = ring[i], *q = ring[(i + 1) % ring.size()];
                ++uses[{std::min(p, q), std::max(p, q)}];
            }
        }
        auto onLine = [&](void *v) {
            const V3 P = worldOf(merged, v), w{P[0] - from[0], P[1] - from[1], P[2] - from[2]};
            const V3 c = cross(w, dir);
            return dot(c, c) < 1e-18 * dot(dir, dir);
        };
        int cracks = 0;
        for (const auto &[e, n] : uses) {
            EXPECT_LE(n, 2);
            if (n == 1 && onLine(e.first) && onLine(e.second)) ++cracks;
        }
        for (RtPrim *p : {a, b}) {
            RiPrimitiveDestroy(p);
            made.erase(std::find(made.begin(), made.end(), p));
        }
        return cracks;
    }

    RtSurfaceCurveClass *lines = nullptr;
    RtSurfaceClass *planes = nullptr, *quads = nullptr;
    std::vector<RtPrim *> made, results;
    std::vector<RtFacetRefinement *> refinements;
};

TEST_F(FcoCornerMerge, VertexOnAStraightSideJoinsTheFacetsThatPassOverIt) {
    for (RtNat32 copy : {1u, 0u}) {
        SCOPED_TRACE(testing::Message() << "copy " << copy);
        // The top face z = 0 bounded by its parameter square, its side
        // y = 0 in two face edges; the front face y = 0 below it trimmed
        // out of a plane twice as wide, its top side in two face edges
        // running the other way.
        std::vector<RtFaceEdge *> top, front;
        RtPrim *a = face(planes, surftest::make(FcoPlane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 0, 1,
                         {{0, 0}, {FCO_SPLIT, 0}, {1, 0}, {1, 1}, {0, 1}}, top);
        RtPrim *b = face(planes, surftest::make(FcoPlane{{0, 0, -1}, {1, 0, 0}, {0, 0, 1}}), -0.5, 1.5,
                         {{0, 0}, {1, 0}, {1, 1}, {FCO_SPLIT, 1}, {0, 1}}, front);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(RiFaceEdgeLink(top[0], front[3], 1), 0u);
        ASSERT_EQ(RiFaceEdgeLink(top[1], front[2], 1), 0u);
        EXPECT_EQ(cracksAlong(a, b, copy, {0, 0, 0}, {1, 0, 0}), 0);
    }
}

TEST_F(FcoCornerMerge, VertexJustBeyondTheSideJoinsTheFacetsThatPassOverIt) {
    // As above, but the top face's model vertex lies below its parameter
    // square by a few times the rounding of a curve's evaluation (as the
    // points of a face's edges along its surface's boundary): it is moved
    // onto the side, and the facets there meet at it.
    for (double below : {3e-10, 6e-10}) {
        SCOPED_TRACE(testing::Message() << "below " << below);
        std::vector<RtFaceEdge *> top, front;
        RtPrim *a = face(planes, surftest::make(FcoPlane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), 0, 1,
                         {{0, 0}, {FCO_SPLIT, -below}, {1, 0}, {1, 1}, {0, 1}}, top);
        RtPrim *b = face(planes, surftest::make(FcoPlane{{0, 0, -1}, {1, 0, 0}, {0, 0, 1}}), -0.5, 1.5,
                         {{0, 0}, {1, 0}, {1, 1}, {FCO_SPLIT, 1}, {0, 1}}, front);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(RiFaceEdgeLink(top[0], front[3], 1), 0u);
        ASSERT_EQ(RiFaceEdgeLink(top[1], front[2], 1), 0u);
        EXPECT_EQ(cracksAlong(a, b, 1, {0, 0, 0}, {1, 0, 0}), 0);
    }
}

TEST_F(FcoCornerMerge, PoleImageTheFacetsLeaveOutJoinsItsNeighbour) {
    // The copy switch, and whether the model edge runs along the triangle's
    // face edge (linked from it) or against it.
    const std::pair<RtNat32, bool> cases[] = {{1, false}, {0, false}, {1, true}, {0, true}};
    for (const auto &[copy, fromSide] : cases) {
        SCOPED_TRACE(testing::Message() << "copy " << copy << " from side " << fromSide);
        // A triangle in y = 0 as a bilinear quad whose top side is its apex
        // (0.5, 0, 1); its left side, from the apex down to the origin,
        // is shared with a planar triangle trimmed out of a larger plane
        // through that side.
        std::vector<RtFaceEdge *> tri, side;
        Quad q{{0, 0, 0}, {1, 0, 0}, {0.5, 0, 1}, {0.5, 0, 1}};
        RtPrim *a = face(quads, surftest::make(q), 0, 1, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, tri);
        RtPrim *b = face(planes, surftest::make(FcoPlane{{0, 0, 0}, {0.5, 0, 1}, {0, 1, 0}}), -0.5, 1.5,
                         {{0, 0}, {1, 0}, {0, 1}}, side);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(fromSide ? RiFaceEdgeLink(side[0], tri[3], 1) : RiFaceEdgeLink(tri[3], side[0], 1), 0u);
        EXPECT_EQ(cracksAlong(a, b, copy, {0, 0, 0}, {0.5, 0, 1}), 0);
    }
}
