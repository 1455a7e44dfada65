// Cells of a sphere are split for what the surface does, not for their
// shape: a cell narrower at one end (towards a pole, or a pole cell whose
// two corners there coincide) has its centre off the lines of its diagonals
// inside the plane of its own facets, which is no deviation. Every leaf then
// spans the latitude band its meridian sides allow, up to the poles.
#include <cmath>

#include "facetref_fixture.h"

namespace {

using facettest::Shape;

// The v level whose meridian chords (pi / 2^level of latitude on the unit
// sphere) first deviate less than d at their middle.
int meridianLevel(double d) {
    int level = 0;
    while (1.0 - std::cos(M_PI / std::ldexp(2.0, level)) >= d) ++level;
    return level;
}

} // namespace

TEST_F(FacetRefTest, SphereLeavesSpanTheBandsTheirMeridiansAllowUpToThePoles) {
    for (double d : {0.01, 0.003}) {
        SCOPED_TRACE(d);
        facettest::TestSurface s = facettest::makeSurface(Shape::Sphere, 1.0);
        s.e.flags |= RI_SURF_U_CLOSED | RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE;
        std::memset(&ctx, 0, sizeof ctx);
        ASSERT_TRUE(setUpCall(s, criteria({{RI_FACET_CRIT_SURF_DEV, d}})));
        ASSERT_EQ(RiFacetCellFacet(&ctx.root), 0u);
        const int want = meridianLevel(d);
        int poleLeaves = 0, total = 0;
        for (RtFacetQuad *q : leavesOf(ctx.root.root)) {
            void *k[4];
            RiFacetQuadCorners(q, k);
            const bool atPole = sv(k[0])->v == 0.0 || sv(k[3])->v == 1.0;
            poleLeaves += atPole;
            ++total;
            EXPECT_EQ(int(q->v_level), want) << "leaf at u " << sv(k[0])->u << " v " << sv(k[0])->v;
        }
        EXPECT_GT(poleLeaves, 0);
        EXPECT_GT(total, poleLeaves);
        RiFacetContextRelease(&ctx);
        setUp = false;
    }
}
