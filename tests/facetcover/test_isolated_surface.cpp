// An isolated point through a faceting call: a flat unit patch (P = (u, v,
// 0)) trimmed by a polygonal hole and by a face loop that closes on itself
// in one point. The point is a vertex of the facets, and the facets still
// tile the patch less the hole (shapely), under both trim methods.
#include <algorithm>
#include <array>

#include "facetcover/facetcover_fixture.h"
#include "facetsurf/facetsurf_fixture.h"
#include "quarn/risurf.h"
#include "rifacet/facetctx.h"

namespace {

class IsolatedPointSurface : public FacetSurfTest, public ::testing::WithParamInterface<RtNat32> {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (auto entry : {RiEntryGeometry, RiEntryPolygons, RiEntryGeometryOperators, RiEntryTransforms, RiEntryView,
                           RiEntryMultiThread, RiEntrySurfaces, RiEntryImplicitSurfaces, RiEntryPatchGeometry,
                           RiEntryFaceter})
            ASSERT_EQ(RiInstallModule(entry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        state = RiFacetState();
        ASSERT_NE(state, nullptr);
        capturedDiagnostics().clear();
    }
};

} // namespace

TEST_P(IsolatedPointSurface, PointLoopIsAFacetVertex) {
    RtData m{};
    m.type = RI_TYPE_ENUM;
    m.u.n32 = GetParam();
    ASSERT_EQ(RiControlSet(RI_CONTROL_FACET_TRIM_METHOD, &m), 0u);
    const double corners[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, corners);
    ASSERT_NE(p, nullptr);
    // A clockwise twelve-sided hole, closed by repeating its first point;
    // then a loop of one edge from (0.8, 0.2) back to itself.
    fc::Ring hole = fc::circle(0.4, 0.55, 0.2, 12, true);
    std::vector<double> uv;
    for (auto &q : hole) uv.insert(uv.end(), {q[0], q[1]});
    uv.insert(uv.end(), {hole[0][0], hole[0][1]});
    const double point[2] = {0.8, 0.2};
    uv.insert(uv.end(), {point[0], point[1], point[0], point[1]});
    const RtNat32 counts[2] = {(RtNat32)hole.size() + 1, 2};
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 2, counts, uv.data()), 0u);
    RtFacetRefinement *ref = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0.002;
    EXPECT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_SURF_DEV, &v), 0u);
    v.u.d = 0;
    EXPECT_EQ(RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_FLATNESS, &v), 0u);
    RtData l{};
    l.type = RI_TYPE_NAT32;
    l.u.n32 = 3;
    RiFacetRefinementSetCriterion(ref, RI_FACET_CRIT_MIN_LEVEL, &l);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    EXPECT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
    Mesh mesh = Mesh::read(facetsOf(p));
    m.u.n32 = 0;
    RiControlSet(RI_CONTROL_FACET_TRIM_METHOD, &m);
    RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
    ASSERT_FALSE(mesh.polygons.empty());
    bool found = false;
    for (auto &q : mesh.points) found = found || (std::fabs(q[0] - point[0]) < 1e-12 && std::fabs(q[1] - point[1]) < 1e-12);
    EXPECT_TRUE(found) << "the isolated point is no vertex of the facets";
    std::vector<fc::Ring> polys;
    for (auto &poly : mesh.polygons) {
        fc::Ring r;
        for (int i : poly) r.push_back({mesh.points[i][0], mesh.points[i][1]});
        polys.push_back(r);
    }
    fc::Reference r = fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{hole}}, polys);
    ASSERT_GE(r.region, 0) << "shapely did not answer";
    EXPECT_LT(r.symdiff, 1e-9);
    EXPECT_NEAR(r.sum, r.unionArea, 1e-9);
    EXPECT_LT(r.inHoles, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Methods, IsolatedPointSurface, ::testing::Values(0u, 1u));
