// Wood-plank pattern through a real tiling texture space (courses of cells
// W 0.4 by H 0.1, 4 strips to a course, alternate courses shifted by half a
// cell): the point sample's planks and grooves, and the area sample over a
// fixed s,t footprint of the anti-aliasing state: inside one plank, across
// an edge into the neighbouring plank, and over the groove.
//
// Most cases use black wood and white rings with a ring spacing so fine
// that every footprint spans many rings, so the filtered plank colour is the
// ring width (0.5) times the plank's brightness; the expected values follow
// from the layout by hand (tile numbers, groove shares and edge weights).
#include <cmath>
#include <cstring>

#include "quarn/riaa.h"
#include "quarn/ripattern.h"
#include "quarn/rishadexec.h"
#include "quarn/risysrandom.h"
#include "quarn/ritexspace2d.h"
#include "rishader/shadint.h"
#include "shader/pattern_helpers.h"
#include "shader/shader_fixture.h"

namespace {

using namespace pattern_test;

constexpr double W = 0.4, H = 0.1;
const double GROOVE[3] = {0.2, 0.3, 0.4};

class PatternPlankTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        space = RiTextureSpace2DCreate();
        ASSERT_NE(space, nullptr);
        spaceArg(1, enumValue(3));
        pattern = RiPatternCreate();
        ASSERT_NE(pattern, nullptr);
        patternArg(1, enumValue(RI_PATTERN_PLANKS));
        aa = RiAAStateGet();
        ASSERT_NE(aa, nullptr);
        savedKind = aa->currentKind;
        savedEnabled = aa->enabled;
    }
    void TearDown() override {
        if (aa) {
            aa->currentKind = savedKind;
            aa->enabled = savedEnabled;
        }
        if (pattern) {
            EXPECT_EQ(RiPatternDestroy(pattern), 0u);
        }
        if (space) {
            EXPECT_EQ(RiTextureSpace2DDestroy(space), 0u);
        }
        ShaderTest::TearDown();
    }
    void spaceArg(RtInt32 id, RtData v) { ASSERT_EQ(RiTextureSpace2DSetArg(space, id, &v), 0u) << id; }
    void patternArg(RtInt32 id, RtData v) { ASSERT_EQ(RiPatternSetArg(pattern, id, &v), 0u) << id; }
    // Lays the planks out with groove width G and scale S, and sets the wood
    // up without noise: ring value = distance from the log's axis / spacing.
    void planks(double groove, double scale, double spacing, const double wood[3], const double ring[3],
                double variation) {
        spaceArg(6, floatValue(groove));
        spaceArg(11, floatValue(scale));
        ASSERT_EQ(RiTextureSpace2DReset(space), 0u);
        patternArg(2, floatValue(spacing));
        patternArg(10, floatValue(0));
        patternArg(12, floatValue(0));
        patternArg(5, colourValue(wood));
        patternArg(6, colourValue(ring));
        patternArg(15, colourValue(GROOVE));
        patternArg(17, floatValue(variation));
        RtData ptr{};
        ptr.type = RI_TYPE_GENERICPTR;
        ptr.u.ptr = space;
        patternArg(16, ptr);
        ASSERT_EQ(RiPatternReset(pattern), 0u);
        this->variation = variation;
    }
    // Black wood, white rings 0.001 apart, groove 0.004 wide, variation 0.5.
    void manyRings(double scale = 1) {
        const double black[3] = {0, 0, 0}, white[3] = {1, 1, 1};
        planks(0.004, scale, 0.001, black, white, 0.5);
    }
    // The current sample's footprint: s and t widths around "s", "t".
    void footprint(double widthS, double widthT) {
        RtAAContext *c = RiAAContextGetShadingContext(6);
        ASSERT_NE(c, nullptr);
        RtData ws = floatValue(widthS), wt = floatValue(widthT);
        ASSERT_EQ(RiAAContextSTSetArg(c, 1, &ws), 0u);
        ASSERT_EQ(RiAAContextSTSetArg(c, 2, &wt), 0u);
        aa->enabled = 1;
        aa->currentKind = 6;
        ASSERT_EQ(RiAAContextGet(), c);
    }
    void noFootprint() { aa->currentKind = 0; }
    void at(double s, double t) {
        globals()->s = s;
        globals()->t = t;
    }
    // The brightness factor of a plank: the generator seeded with 5 drawn
    // once per plank in order.
    double factor(RtInt32 plank) const {
        RiRandomInitialise(5);
        double f = 0;
        for (RtInt32 i = 0; i <= plank; ++i) f = 1 - static_cast<double>(RiRandomFloat()) * variation * 0.8;
        return f;
    }
    double mean() const { return 1 - variation * 0.4; }
    RtInt32 tileEntry(RtInt32 k) const { return space->tiling->tiles[k]; }
    // Texture (s, t) of cell-local (ls, lt) in column 0, strip q of course 0
    // (course 0 is shifted by half a cell along s).
    static double sOf(double ls) { return ls * W - 0.5 * W; }
    static double tOf(RtInt32 q, double lt) { return (q + lt) * H; }

    RtTextureSpace2D *space = nullptr;
    RtPattern *pattern = nullptr;
    RtAAState *aa = nullptr;
    RtInt32 savedKind = 0, savedEnabled = 0;
    double variation = 0;
};

// Tile numbers of course 0 by hand: i = strip + (31 zig(row) + zig(column)) x 4,
// so column 0 strips 0, 1, 2 are entries 0, 1, 2; column 1 strip 1 is entry 9
// and column -1 strip 1 entry 13.
TEST_F(PatternPlankTest, PointSampleCutsPlanksAndGrooves) {
    const double white[3] = {1, 1, 1};
    planks(0.004, 1, 0.01, white, white, 0.5); // half grooves: 0.005 in s, 0.02 in t
    struct Case {
        double ls, lt;
        RtInt32 q;
        RtInt32 entry; // -1: groove
    } cases[] = {
        {0.75, 0.5, 0, 0},   {0.5, 0.5, 1, 1},   {0.3, 0.7, 2, 2},   {1.25, 0.5, 1, 9},
        {-0.25, 0.5, 1, 13}, {0.003, 0.5, 1, -1}, {0.998, 0.5, 1, -1}, {0.5, 0.01, 1, -1},
        {0.5, 0.985, 2, -1},
    };
    for (const Case &c : cases) {
        at(sOf(c.ls), tOf(c.q, c.lt));
        double out[3] = {-1, -1, -1};
        ASSERT_EQ(RiPatternSamplePoint(pattern, out), 0u);
        for (int i = 0; i < 3; ++i) {
            const double expected = c.entry < 0 ? GROOVE[i] : factor(tileEntry(c.entry));
            EXPECT_NEAR(out[i], expected, 1e-12) << c.ls << "," << c.lt;
            if (c.entry < 0) {
                EXPECT_EQ(out[i], GROOVE[i]);
            }
        }
    }
}

// Groove share g, edge weight e and filter scale v of each footprint follow
// the footprint query's rules by hand (half grooves 0.005 in s and 0.02 in t,
// groove shares 0.01 and 0.04). The sample is
//   groove + (1 - g) x (0.5 b(centre) + e x (0.5 b(beyond) - 0.5 b(centre)) - groove)
// with b = (factor - mean) x v + mean.
TEST_F(PatternPlankTest, AreaSampleBlendsPlanksEdgesAndGroove) {
    struct Case {
        const char *what;
        double scale;
        double ls, lt;          // centre in cell column 0, strip 1
        double along, across;   // footprint in cell lengths and widths
        double groove, edge, v; // expected
        RtInt32 beyond;         // table entry of the plank past the nearest edge
    } cases[] = {
        {"inside one plank", 1, 0.5, 0.5, 0.1, 0.5, 0, 0, 1, 1},
        {"past +s", 1, 0.95, 0.5, 0.2, 0.5, 0.005 / 0.18, 0.13 / 0.36, 1, 9},
        {"past +s, scaled", 2, 0.95, 0.5, 0.2, 0.5, 0.005 / 0.18, 0.13 / 0.36, 1, 9},
        {"wide, past -s", 1, 0.3, 0.5, 0.9, 0.5, (1 - 0.5 / 0.81) * 0.01 + (0.5 / 0.81) * (0.005 / 0.81),
         0.51 / 1.62, 0.75 / 0.81, 13},
        {"past +t", 1, 0.5, 0.9, 0.1, 0.4, 0.02 / 0.36, 0.26 / 0.72, 1, 2},
        {"past -t", 1, 0.5, 0.15, 0.1, 0.4, 0.02 / 0.36, 0.21 / 0.72, 1, 0},
        {"in the groove", 1, 0.5, 0.01, 1e-6, 1e-6, 1, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        manyRings(c.scale);
        at(c.scale * sOf(c.ls), c.scale * tOf(1, c.lt));
        footprint(c.scale * c.along * W, c.scale * c.across * H);
        double out[3] = {-1, -1, -1};
        ASSERT_EQ(RiPatternSampleArea(pattern, out), 0u);
        const double bc = (factor(tileEntry(1)) - mean()) * c.v + mean();
        const double bb = (factor(tileEntry(c.beyond)) - mean()) * c.v + mean();
        const double plank = 0.5 * bc + c.edge * (0.5 * bb - 0.5 * bc);
        for (int i = 0; i < 3; ++i) {
            const double expected = GROOVE[i] + (1 - c.groove) * (plank - GROOVE[i]);
            EXPECT_NEAR(out[i], expected, 1e-9) << i;
            if (c.groove == 1) {
                EXPECT_EQ(out[i], GROOVE[i]);
            }
        }
    }
}

// A footprint that covers part of the groove but no neighbouring plank keeps
// its plank colour and mixes in the groove colour by the groove share:
// centre 0.03 from the -t edge, reaching 0.0225 each way, half groove 0.02:
// share (0.02 - 0.03 + 0.0225) / 0.045. The plank colour itself is the one
// the same footprint gives with no groove.
TEST_F(PatternPlankTest, GrooveShareWithinOnePlank) {
    const double wood[3] = {1.0, 0.96, 0.8}, ring[3] = {0.98, 0.85, 0.53};
    planks(0, 1, 0.01, wood, ring, 0.3);
    at(sOf(0.5), tOf(1, 0.03));
    footprint(0.01 * W, 0.025 * H);
    double plain[3];
    ASSERT_EQ(RiPatternSampleArea(pattern, plain), 0u);
    planks(0.004, 1, 0.01, wood, ring, 0.3);
    double out[3];
    ASSERT_EQ(RiPatternSampleArea(pattern, out), 0u);
    const double g = 0.0125 / 0.045;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out[i], GROOVE[i] + (1 - g) * (plain[i] - GROOVE[i]), 1e-12) << i;
        EXPECT_NE(out[i], plain[i]) << i;
    }
}

// A footprint far smaller than a ring filters to the point sample's colour
// at its centre, grain, rings and plank brightness included.
TEST_F(PatternPlankTest, TinyFootprintMatchesThePointSample) {
    const double wood[3] = {1.0, 0.96, 0.8}, ring[3] = {0.98, 0.85, 0.53};
    planks(0.004, 1, 0.01, wood, ring, 0.5);
    patternArg(11, floatValue(2));
    ASSERT_EQ(RiPatternReset(pattern), 0u);
    const double points[][3] = {{0.5, 0.5, 1}, {0.2, 0.35, 0}, {0.8, 0.6, 2}, {1.4, 0.45, 3}};
    for (const auto &p : points) {
        at(sOf(p[0]), tOf(static_cast<RtInt32>(p[2]), p[1]));
        noFootprint();
        double point[3];
        ASSERT_EQ(RiPatternSamplePoint(pattern, point), 0u);
        footprint(1e-9, 1e-9);
        double area[3];
        ASSERT_EQ(RiPatternSampleArea(pattern, area), 0u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(area[i], point[i], 1e-6) << p[0] << "," << p[1];
    }
}

TEST_F(PatternPlankTest, AreaSampleWithoutFootprintOrReset) {
    // Before a plank reset there is nothing to sample: refused, output untouched.
    double out[3] = {-1, -2, -3};
    at(sOf(0.5), tOf(1, 0.5));
    footprint(0.01, 0.01);
    EXPECT_EQ(RiPatternSampleArea(pattern, out), 2u);
    EXPECT_EQ(out[0], -1);
    EXPECT_EQ(out[2], -3);
    // Without a footprint the area sample is the point sample.
    manyRings();
    noFootprint();
    double point[3];
    ASSERT_EQ(RiPatternSamplePoint(pattern, point), 0u);
    ASSERT_EQ(RiPatternSampleArea(pattern, out), 0u);
    EXPECT_EQ(std::memcmp(out, point, sizeof point), 0);
}

} // namespace
