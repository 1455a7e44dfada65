// The trimmed road through a faceting call: a flat unit patch with a face
// loop is faceted inside its trimming loops. The loops come from a stand-in
// for the edge stage (below), which hands a circular hole in the parameter
// domain; the facets must cover the patch less the hole's chord polygon,
// each facet counter-clockwise, none over the hole.
#include <functional>

#include "facetcover/facetcover_fixture.h"
#include "facetsurf/facetsurf_fixture.h"
#include "quarn/risurf.h"
#include "rifacet/facetctx.h"

namespace {

constexpr double HOLE_R = 0.3;
constexpr int HOLE_N = 48;

} // namespace

// Stands in for the edge stage of the faceter: one clockwise circle round the
// box's centre, radius 0.3 of its width, with the box asked as outer loop.
extern "C" RtInt32 RiFacetTrimLoopsPrepare(void *, RtFacetQuad *, const RtDouble box[4], RtInt32, RtNat32,
                                           RtNat32 *kind, RtInt32 *outer, RtFacetTrimPointFunc,
                                           RtSegmentLoop **loops, RtSegmentLoop **boundary) {
    const double cu = 0.5 * (box[0] + box[1]), cv = 0.5 * (box[2] + box[3]);
    const fc::Ring ring = fc::circle(cu, cv, HOLE_R * (box[1] - box[0]), HOLE_N, true);
    RtSegment *first = nullptr, *last = nullptr, *bfirst = nullptr, *blast = nullptr;
    for (size_t i = ring.size(); i-- > 0;) {
        const double p[2] = {ring[i][0], ring[i][1]};
        RtFacetSurfaceVertex *v = RiFacetSurfaceVertexMidpoint(p, p);
        if (!v) return 0;
        first = RiFacetSegmentCreate(p, v, first);
        bfirst = RiFacetSegmentCreate(p, nullptr, bfirst);
        if (!last) last = first, blast = bfirst;
    }
    last->next = first;
    blast->next = bfirst;
    *loops = RiFacetSegmentLoopCreateWithLast(0x11u, first, last, nullptr);
    *boundary = RiFacetSegmentLoopCreateWithLast(0x11u, bfirst, blast, nullptr);
    *kind = 1;
    *outer = 1;
    return 1;
}

namespace {

class TrimmedSurfaceTest : public FacetSurfTest {
protected:
    // The faceting modules and the geometry operators, whose segment
    // records the trimmed road draws its loops from.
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
    static RtFacetRefinement *refinement(double chord, int level) {
        RtFacetRefinement *r = RiFacetRefinementCreate();
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = chord;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_SURF_DEV, &v), 0u);
        v.u.d = 0;
        EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
        RtData l{};
        l.type = RI_TYPE_NAT32;
        l.u.n32 = (RtNat32)level;
        RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_MIN_LEVEL, &l);
        return r;
    }
};

class TrimmedSurfaceMethod : public TrimmedSurfaceTest, public ::testing::WithParamInterface<RtNat32> {};

} // namespace

TEST_P(TrimmedSurfaceMethod, FlatPatchIsFacetedOutsideItsHole) {
    RtData m{};
    m.type = RI_TYPE_ENUM;
    m.u.n32 = GetParam();
    ASSERT_EQ(RiControlSet(RI_CONTROL_FACET_TRIM_METHOD, &m), 0u);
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
    RtFacetRefinement *ref = refinement(0.01, 3);
    ASSERT_EQ(RiPrimitiveSetFacetRefinement(p, ref), 0u);
    EXPECT_EQ(RiPrimitiveCreateFacets(p, nullptr), 0u);
    RtPrim *facets = facetsOf(p);
    ASSERT_NE(facets, nullptr);
    Mesh mesh = Mesh::read(facets);
    ASSERT_FALSE(mesh.polygons.empty());
    double area = 0, minArea = 1e300;
    std::vector<fc::Ring> polys;
    for (auto &poly : mesh.polygons) {
        fc::Ring r;
        for (int i : poly) r.push_back({mesh.points[i][0], mesh.points[i][1]});
        const double a = fc::ringArea(r);
        area += a;
        minArea = std::min(minArea, a);
        polys.push_back(r);
    }
    const fc::Ring hole = fc::circle(0.5, 0.5, HOLE_R, HOLE_N, true);
    EXPECT_GT(minArea, 0);
    EXPECT_NEAR(area, 1 + fc::ringArea(hole), 1e-9);
    fc::Reference r = fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{hole}}, polys);
    ASSERT_GE(r.region, 0) << "shapely did not answer";
    EXPECT_LT(r.symdiff, 1e-9);
    EXPECT_NEAR(r.sum, r.unionArea, 1e-9);
    EXPECT_LT(r.inHoles, 1e-12);
    m.u.n32 = 0;
    RiControlSet(RI_CONTROL_FACET_TRIM_METHOD, &m);
    RiPrimitiveDestroy(p);
    RiFacetRefinementDestroy(ref);
}

INSTANTIATE_TEST_SUITE_P(Methods, TrimmedSurfaceMethod, ::testing::Values(0u, 1u));
