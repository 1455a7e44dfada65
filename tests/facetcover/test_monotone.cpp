// Splitting region loops into pieces monotone in v: the pieces keep the
// region (same union, no overlap, by shapely), carry no holes and are each
// monotone in v.
#include <random>

#include "facetcover/facetcover_fixture.h"

namespace {

using fc::Ring;

// A ring is monotone in v when, walking round it, v changes direction at
// most twice (plateaus are passed over).
bool monotoneInV(const Ring &r) {
    const size_t n = r.size();
    int turns = 0, last = 0;
    for (size_t i = 0; i <= n; ++i) {
        const double d = r[(i + 1) % n][1] - r[i % n][1];
        const int dir = d > 0 ? 1 : d < 0 ? -1 : 0;
        if (!dir) continue;
        if (last && dir != last) ++turns;
        last = dir;
    }
    return turns <= 2;
}

// A star-shaped ring round (cu, cv) with radii in [r0, r1].
Ring star(std::mt19937 &g, double cu, double cv, double r0, double r1, int n, bool clockwise) {
    std::uniform_real_distribution<double> rad(r0, r1), jitter(-0.3, 0.3);
    Ring r;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * (i + 0.5 + jitter(g)) / n * (clockwise ? -1 : 1);
        const double rr = rad(g);
        r.push_back({cu + rr * std::cos(a), cv + rr * std::sin(a)});
    }
    return r;
}

struct Result {
    std::vector<Ring> pieces;
    int holes = 0;
};

Result split(const Ring &outer, const std::vector<Ring> &holes) {
    RtSegmentLoop *list = fc::loopOf(outer, 11u, false);
    for (auto &h : holes) list = fc::append(list, fc::loopOf(h, 0x11u, false));
    list = RiFacetLoopsMakeMonotone(list, 1, 0, nullptr);
    Result r;
    for (RtSegmentLoop *l = list; l; l = l->next) {
        r.pieces.push_back(fc::ringOfLoop(l));
        if (fc::ringArea(r.pieces.back()) < 0) ++r.holes;
        EXPECT_EQ(l->last, RiFacetSegmentLastOf(l->first));
    }
    RiFacetSegmentLoopListDestroy(&list, 1, nullptr);
    return r;
}

} // namespace

TEST_F(FacetCoverTest, ConvexLoopComesBackUnchanged) {
    const Ring hexagon = fc::circle(0.5, 0.5, 0.4, 6, false);
    Result r = split(hexagon, {});
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0], hexagon);
}

TEST_F(FacetCoverTest, FlatConvexBottomIsNotCut) {
    const Ring r0 = {{0, 0}, {1, 0}, {1.2, 0.5}, {0.5, 1}, {-0.2, 0.5}};
    Result r = split(r0, {});
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0].size(), r0.size());
}

TEST_F(FacetCoverTest, TriangularHoleGivesTwoPiecesWithoutHole) {
    const Ring outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Ring hole = {{0.3, 0.3}, {0.5, 0.7}, {0.7, 0.35}}; // clockwise
    ASSERT_LT(fc::ringArea(hole), 0);
    Result r = split(outer, {hole});
    EXPECT_EQ(r.pieces.size(), 2u);
    EXPECT_EQ(r.holes, 0);
    for (auto &p : r.pieces) EXPECT_TRUE(monotoneInV(p));
    fc::Reference ref = fc::shapely({outer}, {{hole}}, r.pieces);
    ASSERT_GE(ref.region, 0) << "shapely did not answer";
    fc::expectTiles(ref);
}

// Random star-shaped regions with up to three star-shaped holes.
TEST_F(FacetCoverTest, RandomRegionsSplitIntoMonotonePiecesWithTheSameUnion) {
    std::mt19937 g(42);
    std::vector<fc::Case> cases;
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        const Ring outer = star(g, 0.5, 0.5, 0.35, 0.5, 9 + k, false);
        std::vector<Ring> holes;
        const int nh = k % 4;
        const double centres[3][2] = {{0.5, 0.42}, {0.35, 0.6}, {0.64, 0.62}};
        for (int h = 0; h < nh; ++h)
            holes.push_back(star(g, centres[h][0], centres[h][1], 0.04, 0.09, 5 + h, true));
        Result r = split(outer, holes);
        EXPECT_EQ(r.holes, 0);
        for (auto &p : r.pieces) {
            EXPECT_TRUE(monotoneInV(p));
            EXPECT_GT(fc::ringArea(p), 0);
        }
        cases.push_back({{outer}, {holes}, r.pieces});
    }
    fc::expectAllTile(cases);
}
