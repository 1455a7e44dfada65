// Leaf output: every pattern of halved sides covers its leaf exactly once
// with counter-clockwise facets, in every output mode.
#include <set>

#include "facetref_fixture.h"

namespace {

struct LeafCase {
    // Bit s stands for root side s, in the order of the midpoint table below: bottom, right, top,
    // left. A mask of 5 (binary 0101) halves the bottom and the top.
    RtNat32 halved; // side mask
    // Up to 2 the leaf comes out as one polygon; from 3 on it is split into triangles, and 4 may
    // also give quads.
    RtNat32 mode;
};

class LeafOutputTest : public FacetRefTest, public ::testing::WithParamInterface<LeafCase> {};

// A plane (u, v) -> (2u, 3v, 0) cell over [0, 1]^2 whose root sides in `halved` carry midpoints.
TEST_P(LeafOutputTest, PatternsCoverTheLeafOnceCounterClockwise) {
    const LeafCase c = GetParam();
    facettest::TestSurface plane = facettest::makeSurface(facettest::Shape::Plane, 2.0, 3.0);
    RtFacetCell cell{};
    cell.surface = &plane.e;
    cell.u1 = cell.v1 = 1.0;
    ASSERT_EQ(RiFacetContextCorners(&cell), 0u);
    // Each corner is released twice at the end, once by the tree's destroy callback and once
    // through the cell, so it needs a second reference here.
    for (auto *v : cell.corners) ++v->refcount;
    RtFacetQuad *root = RiFacetQuadTreeCreate(cell.corners[0], cell.corners[1], cell.corners[2], cell.corners[3]);
    ASSERT_NE(root, nullptr);
    // Vertices are compared by pointer, so a second vertex at the same position would count as a
    // stranger.
    std::set<RtFacetSurfaceVertex *> ring(std::begin(cell.corners), std::end(cell.corners));
    const double mids[4][2] = {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}};
    for (int s = 0; s < 4; ++s) {
        if (!(c.halved & (1u << s))) continue;
        RtFacetSurfaceVertex *m = RiFacetSurfaceVertexCreateEvaluated(&cell, mids[s]);
        ASSERT_NE(m, nullptr);
        // The test keeps no reference to the midpoint: its release is left to the callback given
        // to the tree's destruction.
        ASSERT_EQ(RiFacetEdgeHalve(RiFacetQuadFindSide(root, s), m), 1);
        ring.insert(m);
    }
    ASSERT_EQ(RiFacetQuadEmitPolygon(root, c.mode, sinkPolygon), 0u);
    double total = 0;
    std::set<RtFacetSurfaceVertex *> used;
    for (auto &p : sunk()) {
        const double a = shoelace(p);
        // The signed area is positive only for counter-clockwise order; the small threshold also
        // rejects slivers such as corner, midpoint, corner along one side.
        EXPECT_GT(a, 1e-12) << "clockwise or empty facet";
        total += a;
        for (auto *v : p) used.insert(v);
        if (c.mode >= 3) {
            EXPECT_TRUE(p.size() == 3 || (c.mode == 4 && p.size() == 4)) << p.size();
        }
    }
    // The area is taken in (u, v), so the whole leaf measures 1 and not the 2 x 3 = 6 of the
    // plane.
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_EQ(used, ring) << "every ring vertex and nothing else";
    if (c.mode <= 2) {
        ASSERT_EQ(sunk().size(), 1u);
        EXPECT_EQ(sunk()[0].size(), ring.size());
    }
    if (c.mode == 4 && c.halved == 0) {
        EXPECT_EQ(sunk().size(), 1u);
    }
    if (c.mode >= 3 && c.halved == 0xF) {
        // Four corners and four midpoints make a ring of 8, and triangulating it without inner
        // vertices gives 8 - 2 = 6 triangles, in mode 4 as well.
        EXPECT_EQ(sunk().size(), 6u);
    }
    RiFacetQuadTreeDestroy(root, [](void *p) { RiFacetSurfaceVertexRelease(sv(p), nullptr, -1); }, nullptr);
    for (auto *&v : cell.corners) RiFacetSurfaceVertexRelease(v, nullptr, -1);
}

std::vector<LeafCase> allPatterns() {
    std::vector<LeafCase> out;
    for (RtNat32 mode : {1u, 3u, 4u})
        for (RtNat32 m = 0; m < 16; ++m) out.push_back({m, mode});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Patterns, LeafOutputTest, ::testing::ValuesIn(allPatterns()),
                         [](const ::testing::TestParamInfo<LeafCase> &i) {
                             // Test names must be unique and free of punctuation; mask 15 in mode
                             // 4 becomes "mode4_sides15".
                             return "mode" + std::to_string(i.param.mode) + "_sides" + std::to_string(i.param.halved);
                         });

} // namespace

namespace {

// A side halved twice (an unbalanced neighbour) is beyond the patterns: the leaf's whole ring is
// triangulated instead, still covering it once and using every ring vertex.
TEST_F(FacetRefTest, SideHalvedTwiceIsTriangulatedWhole) {
    facettest::TestSurface plane = facettest::makeSurface(facettest::Shape::Plane, 1.0, 1.0);
    RtFacetCell cell{};
    cell.surface = &plane.e;
    cell.u1 = cell.v1 = 1.0;
    ASSERT_EQ(RiFacetContextCorners(&cell), 0u);
    for (auto *v : cell.corners) ++v->refcount;
    RtFacetQuad *root = RiFacetQuadTreeCreate(cell.corners[0], cell.corners[1], cell.corners[2], cell.corners[3]);
    ASSERT_NE(root, nullptr);
    RtFacetQuadEdge *bottom = RiFacetQuadFindSide(root, 0);
    const double m1[2] = {0.5, 0}, m2[2] = {0.25, 0};
    ASSERT_EQ(RiFacetEdgeHalve(bottom, RiFacetSurfaceVertexCreateEvaluated(&cell, m1)), 1);
    // The second point halves the half from u = 0 to 0.5, so the bottom now runs 0, 0.25, 0.5, 1.
    ASSERT_EQ(RiFacetEdgeHalve(bottom->first_half, RiFacetSurfaceVertexCreateEvaluated(&cell, m2)), 1);
    for (RtNat32 mode : {3u, 4u}) {
        // The sink keeps what earlier calls emitted; without clearing, the second mode's area
        // would add up to 2.
        sunk().clear();
        ASSERT_EQ(RiFacetQuadEmitPolygon(root, mode, sinkPolygon), 0u);
        double total = 0;
        std::set<RtFacetSurfaceVertex *> used;
        for (auto &p : sunk()) {
            EXPECT_EQ(p.size(), 3u);
            EXPECT_GT(shoelace(p), 1e-12);
            total += shoelace(p);
            used.insert(p.begin(), p.end());
        }
        EXPECT_NEAR(total, 1.0, 1e-12);
        // Four corners and the two points on the bottom side.
        EXPECT_EQ(used.size(), 6u);
    }
    RiFacetQuadTreeDestroy(root, [](void *p) { RiFacetSurfaceVertexRelease(sv(p), nullptr, -1); }, nullptr);
    for (auto *&v : cell.corners) RiFacetSurfaceVertexRelease(v, nullptr, -1);
}

} // namespace
