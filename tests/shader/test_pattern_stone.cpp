// Stone grain pattern: arguments, the random tables drawn at reset, the
// level tables behind the averages of large footprints, and point samples
// that fall on the mineral colours.
#include <cstring>
#include <set>
#include <vector>

#include "quarn/riaa.h"
#include "quarn/ripattern.h"
#include "quarn/risysrandom.h"
#include "rishader/shadint.h"
#include "shader/pattern_helpers.h"
#include "shader/shader_fixture.h"

namespace {

using namespace pattern_test;

// Zero-fills the struct before setting the integer, so the bytes of the union it doesn't use are
// known. The argument test needs that, as it compares whole structs byte by byte.
RtData typed(RtType type, RtInt32 v) {
    RtData d{};
    d.type = type;
    d.u.i32 = v;
    return d;
}
// The defaults of arguments 20 to 23, in that order. The point test compares with == against these
// values, and the row number doubles as the column number in the weight tables further down.
const double MINERALS[4][3] = {{0.78, 0.76, 0.71}, {0.38, 0.31, 0.29}, {0.06, 0.07, 0.07}, {0.67, 0.62, 0.54}};

// Gives each test its own stone pattern at P = (0.3, 0.2, 0.1) with the normal along z. Setup
// doesn't reset the pattern, so a test resets it, directly or through plain(), before it samples.
class PatternStoneTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        p = RiPatternCreate();
        ASSERT_NE(p, nullptr);
        RtData stone = typed(RI_TYPE_ENUM, RI_PATTERN_STONE);
        ASSERT_EQ(RiPatternSetArg(p, 1, &stone), 0u);
        setP(0.3, 0.2, 0.1);
        globals()->N[0] = 0;
        globals()->N[1] = 0;
        globals()->N[2] = 1;
    }
    // The null check is for a setup that stopped early: gtest still runs this after a fatal
    // failure there.
    void TearDown() override {
        if (p) {
            EXPECT_EQ(RiPatternDestroy(p), 0u);
        }
        ShaderTest::TearDown();
    }
    void setP(double x, double y, double z) {
        globals()->P[0] = x;
        globals()->P[1] = y;
        globals()->P[2] = z;
    }
    // A failed ASSERT here leaves only this helper, not the test that called it, so the argument
    // id is printed to tell which call went wrong.
    void set(RtInt32 id, RtData v) { ASSERT_EQ(RiPatternSetArg(p, id, &v), 0u) << id; }
    // No noise terms, no sub-grains, no brightness jitter: every point shows
    // a plain mineral colour.
    void plain() {
        set(24, floatValue(0.0));
        set(29, floatValue(0.0));
        set(26, floatValue(1.0));
        set(27, floatValue(0.0));
        // Done after the four settings, so a test that calls plain() can sample straight away.
        ASSERT_EQ(RiPatternReset(p), 0u);
    }
    // Makes a context of explicit corner points the current one. The count is in points of three
    // doubles each, so six doubles go with a count of 2. The array is passed by address, and the
    // callers keep it in scope until they have sampled.
    void footprint(const double *points, RtNat32 count) {
        RtAAState *aa = state->tone.aa;
        ASSERT_NE(aa, nullptr);
        RtAAContext *c = RiAAContextGetShadingContext(7);
        ASSERT_NE(c, nullptr);
        RtData n{};
        n.type = RI_TYPE_NAT32;
        n.u.n32 = count;
        ASSERT_EQ(RiAAContextSTSetArg(c, 3, &n), 0u);
        RtData w{};
        w.type = RI_TYPE_GENERICPTR;
        w.u.ptr = const_cast<double *>(points);
        ASSERT_EQ(RiAAContextSTSetArg(c, 6, &w), 0u);
        aa->enabled = 1;
        aa->currentKind = 7;
        // Confirms that the context filled above is the one now selected. Otherwise an area sample
        // could run without the intended footprint and still land in a loosely checked range.
        ASSERT_EQ(RiAAContextGet(), c);
    }
    RtPattern *p = nullptr;
};

TEST_F(PatternStoneTest, DefaultsAnswerWithTheirTypes) {
    struct Case {
        RtInt32 id;
        RtType type;
        double v[3];
    } cases[] = {
        {19, RI_TYPE_FLOAT, {1.0}}, {20, RI_TYPE_COLOUR, {0.78, 0.76, 0.71}}, {21, RI_TYPE_COLOUR, {0.38, 0.31, 0.29}},
        {22, RI_TYPE_COLOUR, {0.06, 0.07, 0.07}}, {23, RI_TYPE_COLOUR, {0.67, 0.62, 0.54}}, {24, RI_TYPE_FLOAT, {0.5}},
        {25, RI_TYPE_FLOAT, {1.0}}, {26, RI_TYPE_FLOAT, {0.8}}, {27, RI_TYPE_FLOAT, {0.2}},
        {28, RI_TYPE_FLOAT, {0.08}}, {29, RI_TYPE_FLOAT, {0.15}}, {30, RI_TYPE_FLOAT, {1.0}},
    };
    for (const Case &c : cases) {
        RtData d{};
        ASSERT_EQ(RiPatternGetArg(p, c.id, &d), 0u) << c.id;
        EXPECT_EQ(d.type, c.type) << c.id;
        // A float answers in u.d and a colour in the three values of u.dv, so the type decides
        // both how many values to compare and where to read them.
        const int n = c.type == RI_TYPE_FLOAT ? 1 : 3;
        for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(n == 1 ? d.u.d : d.u.dv[i], c.v[i]) << c.id;
    }
    // Arguments 18 and 31 hold integers in u.i32, so they can't go through the table of doubles
    // above.
    RtData d{};
    ASSERT_EQ(RiPatternGetArg(p, 18, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(d.u.i32, 0);
    ASSERT_EQ(RiPatternGetArg(p, 31, &d), 0u);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_INT32);
    EXPECT_EQ(d.u.i32, 29);
}

TEST_F(PatternStoneTest, ArgumentsAreCheckedByExactTypeAndRange) {
    struct Case {
        RtInt32 id;
        RtData value;
        RtStatus status;
    } cases[] = {
        {18, typed(RI_TYPE_ENUM, 4), 0},   {18, typed(RI_TYPE_ENUM, 5), 2},  {18, typed(RI_TYPE_ENUM, -1), 2},
        {18, typed(RI_TYPE_INT32, 1), 2},  {19, floatValue(2.0), 0},         {19, floatValue(1e-6), 2},
        {20, colourValue(1, 0, 0), 0},     {21, floatValue(0.5), 2},         {24, floatValue(2.0), 0},
        {24, floatValue(-5.0), 0},         {24, floatValue(2.01), 2},        {25, floatValue(-0.1), 2},
        {26, floatValue(0.001), 0},        {26, floatValue(0.0009), 2},      {26, floatValue(1.01), 2},
        {27, floatValue(1.0), 0},          {27, floatValue(1.1), 2},         {28, floatValue(-0.1), 2},
        {29, floatValue(0.5), 0},          {30, floatValue(1e-6), 0},        {30, floatValue(0.5e-6), 2},
        {31, typed(RI_TYPE_INT32, 0), 0},  {31, typed(RI_TYPE_INT32, -1), 2}, {31, typed(RI_TYPE_ENUM, 3), 2},
        {30, typed(RI_TYPE_DOUBLE, 0), 2},
    };
    // The cases share one pattern, so accepted values stay in place for later cases and "before"
    // is read afresh each time. Pairs on either side of a limit show whether it is included: 1e-6
    // is refused for argument 19 but accepted for 30.
    for (const Case &c : cases) {
        RtData before{}, after{};
        ASSERT_EQ(RiPatternGetArg(p, c.id, &before), 0u);
        EXPECT_EQ(RiPatternSetArg(p, c.id, &c.value), c.status) << c.id;
        ASSERT_EQ(RiPatternGetArg(p, c.id, &after), 0u);
        if (c.status == 0) {
            EXPECT_EQ(std::memcmp(&after, &c.value, sizeof after), 0) << c.id;
        } else {
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.id;
        }
    }
}

TEST_F(PatternStoneTest, ResetDrawsItsTablesFromTheSeedAndNothingMore) {
    for (RtInt32 seed : {29, 7}) {
        set(31, typed(RI_TYPE_INT32, seed));
        ASSERT_EQ(RiPatternReset(p), 0u);
        // Has to be drawn before the generator is seeded again below. It equals draw 517 of a
        // fresh sequence only if the reset seeded from argument 31 and then took exactly 516
        // values.
        const float next = RiRandomFloat();
        // Two tables of 258 values: 516 draws after seeding.
        RiRandomInitialise(static_cast<RtNat32>(seed));
        for (int i = 0; i < 516; ++i) RiRandomFloat();
        EXPECT_EQ(next, RiRandomFloat()) << seed;
    }
}

TEST_F(PatternStoneTest, SameSeedGivesTheSameStoneAfterEveryReset) {
    plain();
    std::vector<double> first;
    for (int i = 0; i < 20; ++i) {
        setP(0.37 * i, 0.11 * i, -0.23 * i);
        RtDouble c[3];
        ASSERT_EQ(RiPatternSamplePoint(p, c), 0u);
        // Three channels per point are appended, so channel k of point i sits at 3 * i + k: point
        // 2, channel 1 is element 7.
        first.insert(first.end(), c, c + 3);
    }
    RiRandomInitialise(1234); // another user of the generator in between
    ASSERT_EQ(RiPatternReset(p), 0u);
    for (int i = 0; i < 20; ++i) {
        setP(0.37 * i, 0.11 * i, -0.23 * i);
        RtDouble c[3];
        ASSERT_EQ(RiPatternSamplePoint(p, c), 0u);
        // Exact equality is intended: the same seed must rebuild the same tables, whatever state
        // the generator was left in.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c[k], first[3 * i + k]) << i;
    }
}

TEST_F(PatternStoneTest, PlainPointSamplesShowTheMineralColours) {
    plain();
    std::set<int> seen;
    for (int i = 0; i < 64; ++i) {
        // Walks an 8 by 8 grid in x and y while z climbs with every step: i = 10 gives (0.82,
        // 0.53, 0.7).
        setP(0.41 * (i % 8), 0.53 * (i / 8), 0.07 * i);
        RtDouble c[3];
        ASSERT_EQ(RiPatternSamplePoint(p, c), 0u);
        // Stays -1 when the colour is a blend or is otherwise changed, which the check after the
        // loop reports.
        int match = -1;
        for (int m = 0; m < 4; ++m)
            if (c[0] == MINERALS[m][0] && c[1] == MINERALS[m][1] && c[2] == MINERALS[m][2]) match = m;
        EXPECT_GE(match, 0) << i << ": " << c[0] << " " << c[1] << " " << c[2];
        seen.insert(match);
    }
    // At least two different results are wanted, since a pattern stuck on one mineral would pass
    // every check in the loop.
    EXPECT_GE(seen.size(), 2u);
    // One colour for all four minerals gives that colour everywhere.
    for (RtInt32 id = 20; id <= 23; ++id) set(id, colourValue(0.5, 0.25, 0.125));
    // The new colours are powers of two, which a double holds exactly, so the comparisons below
    // need no tolerance.
    ASSERT_EQ(RiPatternReset(p), 0u);
    RtDouble c[3];
    ASSERT_EQ(RiPatternSamplePoint(p, c), 0u);
    EXPECT_EQ(c[0], 0.5);
    EXPECT_EQ(c[1], 0.25);
    EXPECT_EQ(c[2], 0.125);
}

// A footprint far larger than a level-0 grain answers the average of the
// level tables, A[0]. The rows of mineral weights per level are worked out
// by hand from the preset's sizes and weights.
TEST_F(PatternStoneTest, LargeFootprintAnswersTheAverageOfEveryPreset) {
    struct Case {
        RtInt32 preset;
        int levels;
        // Row k holds the weights of the four minerals at level k. Rows from "levels" onwards stay
        // zero and must not be read, because their sum is used as a divisor.
        double rows[4][4];
    } cases[] = {
        {0, 2, {{2.0, 0.04, 0.075, 0.075}, {0, 0.36, 0.675, 0.675}}},
        {1, 3, {{1.35, 0.1, 0, 0}, {0.15, 0.9, 0.1, 0.1}, {0, 0, 0.9, 0.9}}},
        {2, 3, {{1.8, 0.1, 0, 0}, {0.2, 0.9, 0.05, 0.05}, {0, 0, 0.45, 0.45}}},
        {3, 4, {{0.45, 0, 0, 0}, {0.05, 0.05, 0, 0}, {0, 0.45, 0.36, 0.36}, {0, 0, 0.24, 0.24}}},
        {4, 4, {{0.45, 0.03, 0, 0}, {0.05, 0.24, 0, 0}, {0, 0.03, 0.1, 0.1}, {0, 0, 0.9, 0.9}}},
    };
    const double corners[6] = {0, 0, 0, 10, 0, 0}; // 10 across: far above 6.8 level-0 cells
    footprint(corners, 2);
    set(29, floatValue(0.0));
    for (const Case &c : cases) {
        set(18, typed(RI_TYPE_ENUM, c.preset));
        ASSERT_EQ(RiPatternReset(p), 0u);
        double A[4][3] = {};
        // Turns each row into a weighted mean colour. In preset 0, row 0 sums to 2.19, so the
        // first mineral counts for 2 / 2.19, about 0.913.
        for (int k = 0; k < c.levels; ++k) {
            const double sum = c.rows[k][0] + c.rows[k][1] + c.rows[k][2] + c.rows[k][3];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 3; ++i) A[k][i] += c.rows[k][j] / sum * MINERALS[j][i];
        }
        // Runs from the last level down, in place, so each mean takes in later entries that are
        // already averaged. With three levels A[0] ends as A0/3 + A1/6 + A2/2; running upwards
        // would give a plain third of each.
        for (int k = c.levels - 2; k >= 0; --k)
            for (int i = 0; i < 3; ++i) {
                double s = 0;
                for (int m = k; m < c.levels; ++m) s += A[m][i];
                A[k][i] = s / (c.levels - k);
            }
        RtDouble colour[3];
        ASSERT_EQ(RiPatternSampleArea(p, colour), 0u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], A[0][i], 1e-12) << "preset " << c.preset;
    }
}

TEST_F(PatternStoneTest, SmallFootprintStaysWithinTheMineralRange) {
    plain();
    // A square 0.001 on a side in the plane z = 0.1, with its first corner at the P chosen in
    // setup.
    const double corners[12] = {0.3, 0.2, 0.1, 0.301, 0.2, 0.1, 0.301, 0.201, 0.1, 0.3, 0.201, 0.1};
    footprint(corners, 4);
    RtDouble point[3], area[3];
    ASSERT_EQ(RiPatternSamplePoint(p, point), 0u);
    ASSERT_EQ(RiPatternSampleArea(p, area), 0u);
    for (int i = 0; i < 3; ++i) {
        // 0.06 and 0.78 are the smallest and largest channel values in MINERALS. A weighted
        // average of those colours can't leave that range, and plain() has switched off the
        // brightness jitter that might.
        EXPECT_GE(area[i], 0.06);
        EXPECT_LE(area[i], 0.78);
    }
}

} // namespace
