// Isolated points of a trimmed face (loops of one point): every leaf whose
// box holds one puts the point's own vertex into its facets, whether the
// point lies inside a leaf, on a leaf side or at a leaf corner, and the
// facets still tile the region exactly, under both trim methods and both
// output forms.
#include <algorithm>
#include <set>

#include "facetcover/facetcover_fixture.h"

namespace {

using fc::Ring;

int g_level = 3;

RtNat8 depthTest(RtFacetQuad *quad, RtFacetQuad *) {
    return quad->u_level < g_level ? RI_FACET_SPLIT_FOUR : RI_FACET_SPLIT_LEAF;
}

RtSegmentLoop *pointLoop(double u, double v) {
    const double p[2] = {u, v};
    RtSegment *s = RiFacetSegmentCreate(p, fc::vertex(u, v, fc::SAMPLE), nullptr);
    s->next = s;
    return RiFacetSegmentLoopCreateWithLast(RI_FACET_LOOP_POINT, s, s, nullptr);
}

struct PointCase {
    RtNat32 method, mode;
    int level;
    std::vector<std::array<double, 2>> points;
    bool hole;
};

class IsolatedPoints : public FacetCoverTest, public ::testing::WithParamInterface<PointCase> {};

} // namespace

TEST_P(IsolatedPoints, EveryPointIsAFacetVertexAndTheRegionIsTiled) {
    const PointCase c = GetParam();
    setTrimMethod(c.method);
    g_level = c.level;
    const Ring hole = fc::circle(0.3, 0.35, 0.12, 24, true);
    const double box[4] = {0, 1, 0, 1};
    RtFacetSurfaceVertex *corners[4] = {fc::vertex(0, 0), fc::vertex(1, 0), fc::vertex(1, 1), fc::vertex(0, 1)};
    RtSegmentLoop *loops = nullptr, *boundary = nullptr;
    if (c.hole) {
        loops = fc::loopOf(hole, 0x11u);
        boundary = fc::loopOf(hole, 0x11u, false);
    }
    std::vector<RtFacetSurfaceVertex *> pointVertices;
    for (auto &p : c.points) {
        RtSegmentLoop *l = pointLoop(p[0], p[1]);
        pointVertices.push_back(static_cast<RtFacetSurfaceVertex *>(l->first->data));
        loops = fc::append(loops, l);
    }
    RtFacetQuad *root = RiFacetTrimTreeCreateFromLoops(box, corners, loops, boundary, 1, 1, fc::between);
    ASSERT_NE(root, nullptr);
    RiFacetTrimSubdivide(root, depthTest, fc::between, nullptr);
    fc::facets().clear();
    EXPECT_EQ(RiFacetTrimCoverAll(root, c.mode, fc::between, nullptr, fc::collect, nullptr), 0u);
    setTrimMethod(0);
    std::set<RtFacetSurfaceVertex *> used;
    std::vector<Ring> polys;
    double minArea = 1e300;
    for (auto &f : fc::facets()) {
        polys.push_back(fc::ringOfFacet(f));
        const double a = fc::ringArea(polys.back());
        minArea = std::min(minArea, a);
        // A point only in facets of no area would be lost to the output.
        if (a > 1e-12)
            for (auto *v : f.v) used.insert(v);
        // Nor is a point the tip of a spike (its two neighbours one place).
        const size_t n = f.v.size();
        for (size_t i = 0; i < n; ++i) {
            auto *p = f.v[(i + n - 1) % n], *q = f.v[(i + 1) % n];
            if (std::find(pointVertices.begin(), pointVertices.end(), f.v[i]) == pointVertices.end()) continue;
            EXPECT_FALSE(p->u == q->u && p->v == q->v) << "a spike to " << f.v[i]->u << ", " << f.v[i]->v;
        }
    }
    RiFacetTrimTreeDestroy(root, fc::release);
    for (size_t i = 0; i < pointVertices.size(); ++i)
        EXPECT_TRUE(used.count(pointVertices[i])) << "point " << c.points[i][0] << ", " << c.points[i][1];
    EXPECT_GT(minArea, -1e-15);
    const std::vector<std::vector<Ring>> holes = c.hole ? std::vector<std::vector<Ring>>{{hole}}
                                                         : std::vector<std::vector<Ring>>{{}};
    fc::Reference ref = fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, holes, polys);
    ASSERT_GE(ref.region, 0) << "shapely did not answer";
    fc::expectTiles(ref);
    EXPECT_LT(ref.inHoles, 1e-12);
    expectAllReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Places, IsolatedPoints,
    ::testing::Values(
        // Inside a leaf, with and without a hole nearby.
        PointCase{0, 3, 3, {{0.71, 0.62}}, false}, PointCase{0, 0, 3, {{0.71, 0.62}}, true},
        PointCase{1, 3, 3, {{0.71, 0.62}}, true}, PointCase{1, 0, 3, {{0.71, 0.62}}, false},
        // On a leaf side, and at a leaf corner (shared by four leaves).
        PointCase{0, 3, 3, {{0.75, 0.6}}, false}, PointCase{0, 0, 3, {{0.5, 0.5}}, true},
        PointCase{1, 3, 3, {{0.5, 0.5}, {0.75, 0.6}}, true},
        // Two points close together in one leaf, and one near the hole.
        PointCase{0, 3, 2, {{0.7, 0.8}, {0.71, 0.805}, {0.3, 0.49}}, true},
        PointCase{1, 3, 2, {{0.7, 0.8}, {0.71, 0.805}}, true},
        PointCase{0, 0, 2, {{0.7, 0.8}, {0.71, 0.805}}, false}));
