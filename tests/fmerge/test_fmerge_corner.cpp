// Two planar faces meeting along a line that a model vertex splits into two
// model edges. One face's loop runs round its surface's parameter square,
// so its leaves lie inside the loop and its facets pass over the model
// vertex on the shared side; the other face is trimmed out of a larger
// plane and its facets stop at the vertex. The merge puts the vertex into
// the first face's facets too: no edge along the shared line stays open.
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

struct FcoCase {
    RtNat32 copy;
    double chord;
};

} // namespace

class FcoCornerMerge : public FacetSurfTest {
protected:
    void TearDown() override {
        for (RtPrim *p : results) RiPrimitiveDestroy(p);
        for (RtPrim *p : made) RiPrimitiveDestroy(p);
        for (RtFacetRefinement *r : refinements) RiFacetRefinementDestroy(r);
        FacetSurfTest::TearDown();
    }
    std::vector<RtPrim *> made, results;
    std::vector<RtFacetRefinement *> refinements;
};

TEST_F(FcoCornerMerge, VertexOnAStraightSideJoinsTheFacetsThatPassOverIt) {
    RtSurfaceCurveClass *lineClass = surftest::makeLineClass();
    RtSurfaceClass *planeClass = RiSurfaceClassCreate();
    RiSurfaceClassSetName(planeClass, "fcoplane");
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_POINT, (RtFunc)fcoPlanePoint);
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DERIVS1, (RtFunc)fcoPlaneDerivs1);
    RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
    auto face = [&](const FcoPlane &plane, double lo, double hi,
                    const std::vector<std::pair<double, double>> &pts, std::vector<RtFaceEdge *> &edges) {
        RtPrim *p = RiPrimitiveCreateSurface(planeClass, surftest::make(plane));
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
            edges.push_back(RiFaceEdgeCreate(lineClass, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr));
            RiFaceLoopAddFaceEdge(&loop, edges.back());
        }
        EXPECT_EQ(RiPrimitiveAddFaceLoop(p, loop), 0u);
        return p;
    };
    const FcoCase cases[] = {{1, 0.01}, {0, 0.01}};
    for (const FcoCase &k : cases) {
        SCOPED_TRACE(testing::Message() << "copy " << k.copy);
        // The top face z = 0 bounded by its parameter square, its side
        // y = 0 in two face edges; the front face y = 0 below it trimmed
        // out of a plane twice as wide, its top side in two face edges
        // running the other way.
        std::vector<RtFaceEdge *> top, front;
        RtPrim *a = face({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0, 1,
                         {{0, 0}, {FCO_SPLIT, 0}, {1, 0}, {1, 1}, {0, 1}}, top);
        RtPrim *b = face({{0, 0, -1}, {1, 0, 0}, {0, 0, 1}}, -0.5, 1.5,
                         {{0, 0}, {1, 0}, {1, 1}, {FCO_SPLIT, 1}, {0, 1}}, front);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(RiFaceEdgeLink(top[0], front[3], 1), 0u);
        ASSERT_EQ(RiFaceEdgeLink(top[1], front[2], 1), 0u);
        for (RtPrim *p : {a, b}) {
            RtFacetRefinement *r = RiFacetRefinementCreate();
            refinements.push_back(r);
            RtData v{};
            v.type = RI_TYPE_DOUBLE;
            v.u.d = k.chord;
            EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
            ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, r), 0u);
            ASSERT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
            ASSERT_NE(facetsOf(p), nullptr);
        }
        RtGeomReference *list = reinterpret_cast<RtGeomReference *>(listOf({a, b}));
        RtPrim *merged = RiPrimitiveMergeFacets(list, k.copy);
        RiGenericReferenceDestroy(reinterpret_cast<RtGenericReference *>(list), nullptr);
        ASSERT_NE(merged, nullptr);
        results.push_back(merged);
        // Edges by their representatives' ends; those used once along the
        // shared line are cracks.
        std::map<std::pair<void *, void *>, int> uses;
        for (auto ring : polygonsOf(merged)) {
            for (void *&v : ring) v = RiFacetMergeRepresentative(merged, v);
            for (size_t i = 0; i < ring.size(); ++i) {
                void *p = ring[i], *q = ring[(i + 1) % ring.size()];
                ++uses[{std::min(p, q), std::max(p, q)}];
            }
        }
        auto onLine = [&](void *v) {
            const V3 P = worldOf(merged, v);
            return std::fabs(P[1]) < 1e-9 && std::fabs(P[2]) < 1e-9;
        };
        int cracks = 0;
        for (const auto &[e, n] : uses) {
            EXPECT_LE(n, 2);
            if (n == 1 && onLine(e.first) && onLine(e.second)) ++cracks;
        }
        EXPECT_EQ(cracks, 0);
        for (RtPrim *p : {a, b}) {
            RiPrimitiveDestroy(p);
            made.erase(std::find(made.begin(), made.end(), p));
        }
    }
}
