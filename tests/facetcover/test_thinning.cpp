// The trimmed-region output (trim method 1): the trimming loops it
// triangulates are rebuilt without the points the covering cut into them
// closer together than the band's leaves, the region stays tiled exactly,
// the loops' own points all reach the facets, and no leaf emitted whole
// touches a loop at a corner.
#include <set>

#include "facetcover/facetcover_fixture.h"

namespace {

using fc::Ring;

int g_fine = 5, g_coarse = 2;

RtNat8 depthTest(RtFacetQuad *quad, RtFacetQuad *) {
    RtFacetTrimCover *c = RiFacetTrimCoverOf(quad);
    const bool crossed = c && c->cls == RI_FACET_COVER_CROSSED;
    return quad->u_level < (crossed ? g_fine : g_coarse) ? RI_FACET_SPLIT_FOUR : RI_FACET_SPLIT_LEAF;
}

// One run of the trimmed-region output over the unit square.
struct AltRun {
    bool made = false;
    std::vector<Ring> polys;
    std::vector<fc::Facet> facets;
    std::set<RtFacetSurfaceVertex *> loopCuts; // cut points the loops hold after the covering
    size_t cutsMade = 0;                       // cut points the covering made
};

AltRun coverAlternative(const std::vector<Ring> &outers, const std::vector<Ring> &holes) {
    AltRun run;
    const double box[4] = {0, 1, 0, 1};
    RtFacetSurfaceVertex *corners[4] = {fc::vertex(0, 0), fc::vertex(1, 0), fc::vertex(1, 1), fc::vertex(0, 1)};
    RtSegmentLoop *loops = nullptr, *boundary = nullptr;
    for (auto &o : outers) {
        loops = fc::append(loops, fc::loopOf(o, 0xBu));
        boundary = fc::append(boundary, fc::loopOf(o, 0xBu, false));
    }
    for (auto &h : holes) {
        loops = fc::append(loops, fc::loopOf(h, 0x11u));
        boundary = fc::append(boundary, fc::loopOf(h, 0x11u, false));
    }
    RtFacetQuad *root =
        RiFacetTrimTreeCreateFromLoops(box, corners, loops, boundary, 1, outers.empty() ? 1 : 0, fc::between);
    run.made = root != nullptr;
    if (!root) {
        for (auto *c : corners) fc::release(c);
        return run;
    }
    RiFacetTrimSubdivide(root, depthTest, fc::between, nullptr);
    fc::facets().clear();
    EXPECT_EQ(RiFacetTrimCoverAll(root, 3, fc::between, nullptr, fc::collect, nullptr), 0u);
    run.facets = fc::facets();
    for (auto &f : run.facets) run.polys.push_back(fc::ringOfFacet(f));
    auto *r = static_cast<RtFacetTrimRoot *>(RiFacetQuadTreeGetCover(root));
    for (RtSegmentLoop *l = r ? r->loops : nullptr; l; l = l->next)
        facetLoopEachSegment(l, [&](RtSegment *s) {
            auto *v = static_cast<RtFacetSurfaceVertex *>(s->data);
            if (v && (v->flags & RI_FACET_VERTEX_INTERPOLATED)) run.loopCuts.insert(v);
        });
    RiFacetTrimTreeDestroy(root, fc::release);
    for (auto &[v, n] : fc::ledger())
        if (v->flags & RI_FACET_VERTEX_INTERPOLATED) ++run.cutsMade;
    return run;
}

class TrimThinning : public FacetCoverTest {
protected:
    void SetUp() override {
        FacetCoverTest::SetUp();
        setTrimMethod(1);
    }
    void TearDown() override {
        setTrimMethod(0);
        FacetCoverTest::TearDown();
    }
};

} // namespace

// Loops with few points of their own over fine leaves: most points the
// loops carry are cut points. The output leaves many of them out and still
// tiles the region, with every one of the loops' own points present.
TEST_F(TrimThinning, CutPointsAreThinnedAndTheRegionStaysTiled) {
    struct Domain {
        Ring outer;
        std::vector<Ring> holes;
    };
    const std::vector<Domain> domains = {
        {{{0.1, 0.12}, {0.93, 0.2}, {0.81, 0.9}, {0.37, 0.77}, {0.07, 0.83}},
         {{{0.3, 0.3}, {0.33, 0.61}, {0.6, 0.52}, {0.57, 0.33}}}},
        {{{0.05, 0.05}, {0.95, 0.07}, {0.93, 0.95}, {0.06, 0.91}}, {fc::circle(0.5, 0.5, 0.23, 9, true)}},
        {{{0.2, 0.03}, {0.97, 0.41}, {0.52, 0.97}, {0.03, 0.6}}, {}},
    };
    std::vector<fc::Case> cases;
    for (size_t k = 0; k < domains.size(); ++k) {
        SCOPED_TRACE(k);
        g_fine = 5;
        g_coarse = 2;
        AltRun run = coverAlternative({domains[k].outer}, domains[k].holes);
        ASSERT_TRUE(run.made);
        ASSERT_FALSE(run.facets.empty());
        std::set<RtFacetSurfaceVertex *> usedCuts;
        std::set<std::pair<double, double>> own;
        for (auto &f : run.facets)
            for (auto *v : f.v) {
                if (v->flags & RI_FACET_VERTEX_INTERPOLATED) usedCuts.insert(v);
                if (v->flags & fc::SAMPLE) own.insert({v->u, v->v});
            }
        // The covering cut the loops at many leaf sides; fewer of those
        // points reach the facets, and the loops keep exactly those (a
        // neighbour sharing an edge is welded to the points the loops hold).
        ASSERT_GT(run.cutsMade, 20u);
        EXPECT_LT(usedCuts.size(), run.cutsMade);
        EXPECT_EQ(usedCuts, run.loopCuts);
        // Every point of the loops themselves is kept.
        size_t ownCount = domains[k].outer.size();
        for (auto &h : domains[k].holes) ownCount += h.size();
        EXPECT_EQ(own.size(), ownCount);
        for (auto &p : domains[k].outer) EXPECT_TRUE(own.count({p[0], p[1]})) << p[0] << ", " << p[1];
        for (auto &h : domains[k].holes)
            for (auto &p : h) EXPECT_TRUE(own.count({p[0], p[1]})) << p[0] << ", " << p[1];
        expectAllReleased();
        fc::resetLedger();
        cases.push_back({{domains[k].outer}, {domains[k].holes}, run.polys});
    }
    fc::expectAllTile(cases);
}

// A small hole inside one leaf with a corner exactly on that leaf's corner:
// both sides meeting there run close to the hole, so the leaves round the
// corner, the one diagonally across included, join the band; no facet of a
// leaf emitted whole (flags 0) reaches the hole.
TEST_F(TrimThinning, LeavesRoundANearCornerJoinTheBand) {
    const Ring hole = {{0.5, 0.5}, {0.47, 0.41}, {0.41, 0.47}}; // clockwise, in the leaf [0.375, 0.5]^2
    ASSERT_LT(fc::ringArea(hole), 0);
    g_fine = 3;
    g_coarse = 3;
    AltRun run = coverAlternative({}, {hole});
    ASSERT_TRUE(run.made);
    ASSERT_FALSE(run.facets.empty());
    for (auto &f : run.facets) {
        if (f.flags != 0) continue;
        for (auto *v : f.v) EXPECT_FALSE(v->u == 0.5 && v->v == 0.5) << "a whole leaf touches the hole's corner";
    }
    fc::Reference ref = fc::shapely({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {{hole}}, run.polys);
    ASSERT_GE(ref.region, 0) << "shapely did not answer";
    EXPECT_NEAR(ref.sum, ref.unionArea, 1e-9);
    EXPECT_LT(ref.symdiff, 1e-9);
    EXPECT_LT(ref.inHoles, 1e-12);
    expectAllReleased();
}

// Loops that run along the root's sides: the region's edges there are the
// root's own, so the band reaches the root's boundary. The output covers the
// region only, never the whole root besides.
TEST_F(TrimThinning, LoopsAlongTheRootSidesCoverOnlyTheRegion) {
    struct Domain {
        Ring outer;
        std::vector<Ring> holes;
        int fine, coarse;
    };
    const std::vector<Domain> domains = {
        {{{0, 0}, {1, 0}, {0.3, 0.55}, {0, 1}}, {}, 2, 2},
        {{{0, 0}, {1, 0}, {0.3, 0.55}, {0, 1}}, {}, 4, 1},
        {{{1, 0}, {1, 1}, {0, 1}, {0.3, 0.55}}, {}, 3, 2},
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{{0.3, 0.3}, {0.4, 0.7}, {0.7, 0.6}}}, 3, 1},
        {{{0, 0}, {1, 0}, {1, 0.6}, {0.4, 0.6}, {0.4, 1}, {0, 1}}, {}, 3, 2},
    };
    std::vector<fc::Case> cases;
    for (size_t k = 0; k < domains.size(); ++k) {
        SCOPED_TRACE(k);
        g_fine = domains[k].fine;
        g_coarse = domains[k].coarse;
        std::vector<Ring> holes = domains[k].holes;
        for (Ring &h : holes)
            if (fc::ringArea(h) > 0) std::reverse(h.begin(), h.end());
        AltRun run = coverAlternative({domains[k].outer}, holes);
        ASSERT_TRUE(run.made);
        ASSERT_FALSE(run.facets.empty());
        double sum = 0;
        for (auto &p : run.polys) sum += fc::ringArea(p);
        double region = fc::ringArea(domains[k].outer);
        for (auto &h : holes) region += fc::ringArea(h);
        EXPECT_NEAR(sum, region, 1e-12);
        expectAllReleased();
        fc::resetLedger();
        cases.push_back({{domains[k].outer}, {holes}, run.polys});
    }
    fc::expectAllTile(cases);
}

// A hole whose sides run along leaf sides leaves inside leaves meeting the
// hole's outside leaves with no crossed leaf between them; a second hole
// crosses leaves, so there is a band. The region stays tiled exactly.
TEST_F(TrimThinning, InsideLeavesMeetingOutsideLeavesJoinTheBand) {
    const std::vector<std::vector<Ring>> holeSets = {
        {{{0.25, 0.25}, {0.25, 0.5}, {0.5, 0.5}, {0.5, 0.25}}, fc::circle(0.77, 0.74, 0.1, 10, true)},
        {{{0.25, 0.25}, {0.25, 0.75}, {0.5, 0.75}, {0.5, 0.5}, {0.75, 0.5}, {0.75, 0.25}},
         fc::circle(0.8, 0.8, 0.08, 9, true)},
    };
    std::vector<fc::Case> cases;
    for (size_t k = 0; k < holeSets.size(); ++k) {
        SCOPED_TRACE(k);
        g_fine = 3;
        g_coarse = 2;
        AltRun run = coverAlternative({}, holeSets[k]);
        ASSERT_TRUE(run.made);
        double sum = 0, region = 1;
        for (auto &p : run.polys) sum += fc::ringArea(p);
        for (auto &h : holeSets[k]) region += fc::ringArea(h);
        EXPECT_NEAR(sum, region, 1e-12);
        expectAllReleased();
        fc::resetLedger();
        cases.push_back({{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {holeSets[k]}, run.polys});
    }
    auto refs = fc::shapelyAll(cases);
    ASSERT_EQ(refs.size(), cases.size()) << "shapely did not answer";
    for (size_t k = 0; k < refs.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(refs[k].sum, refs[k].unionArea, 1e-9);
        EXPECT_LT(refs[k].symdiff, 1e-9);
        EXPECT_LT(refs[k].inHoles, 1e-12);
    }
}
