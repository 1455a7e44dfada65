// Wood and wood-plank patterns: arguments, the reset's adjustments, the ring
// profile at a point and filtered over a footprint. The noise terms are
// switched off (gnarl and ring distortion 0, no grain) so that the ring value
// is exactly the distance from the trunk axis over the ring spacing.
#include <cmath>
#include <cstring>

#include "quarn/riaa.h"
#include "quarn/ripattern.h"
#include "quarn/rishadexec.h"
#include "rishader/shadint.h"
#include "shader/pattern_helpers.h"
#include "shader/shader_fixture.h"

namespace {

using namespace pattern_test;

RtData triple(RtType type, RtDouble a, RtDouble b, RtDouble c) {
    RtData d{};
    d.type = type;
    d.u.dv[0] = a;
    d.u.dv[1] = b;
    d.u.dv[2] = c;
    return d;
}

const double WOOD[3] = {1.0, 0.96, 0.8}, RING[3] = {0.98, 0.85, 0.53};

// The default ring edges: e0 = 1 - (0.3 + 0.1) / 2 - 0.5, e1 = e0 + 0.3,
// e2 = 1 - 0.1.
constexpr double E0 = 0.3, E1 = 0.6, E2 = 0.9;

double coverageAt(double f) { return RiSmoothStep(E0, E1, f) * (1 - RiSmoothStep(E2, 1, f)); }

class PatternWoodTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        p = RiPatternCreate();
        ASSERT_NE(p, nullptr);
        RtData zero = floatValue(0.0);
        ASSERT_EQ(RiPatternSetArg(p, 10, &zero), 0u);
        ASSERT_EQ(RiPatternSetArg(p, 12, &zero), 0u);
        ASSERT_EQ(RiPatternReset(p), 0u);
    }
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
    // Makes the current anti-aliasing context one of explicit corner points.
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
        ASSERT_EQ(RiAAContextGet(), c);
    }
    // Points off the origin carry rounding of about 1e-12 ring into f.
    static void expectMix(const RtDouble colour[3], double coverage, const char *what) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], WOOD[i] + coverage * (RING[i] - WOOD[i]), 1e-9) << what;
    }
    RtPattern *p = nullptr;
};

TEST_F(PatternWoodTest, DefaultsAnswerWithTheirTypes) {
    struct Case {
        RtInt32 id;
        RtType type;
        double v[3];
    } cases[] = {
        {2, RI_TYPE_FLOAT, {0.01}},          {3, RI_TYPE_POINT, {0, 0, 0}},      {4, RI_TYPE_VECTOR, {1, 0, 0}},
        {5, RI_TYPE_COLOUR, {1.0, 0.96, 0.8}}, {6, RI_TYPE_COLOUR, {0.98, 0.85, 0.53}}, {7, RI_TYPE_FLOAT, {0.5}},
        {8, RI_TYPE_FLOAT, {0.3}},           {9, RI_TYPE_FLOAT, {0.1}},          {11, RI_TYPE_FLOAT, {0.0}},
        {13, RI_TYPE_COLOUR, {0.15, 0.05, 0.05}}, {14, RI_TYPE_FLOAT, {0.4}},    {15, RI_TYPE_COLOUR, {0.05, 0.05, 0.0}},
        {17, RI_TYPE_FLOAT, {0.1}},
    };
    RtPattern *fresh = RiPatternCreate();
    ASSERT_NE(fresh, nullptr);
    for (const Case &c : cases) {
        RtData d{};
        ASSERT_EQ(RiPatternGetArg(fresh, c.id, &d), 0u) << c.id;
        EXPECT_EQ(d.type, c.type) << c.id;
        const int n = c.type == RI_TYPE_FLOAT ? 1 : 3;
        for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(n == 1 ? d.u.d : d.u.dv[i], c.v[i]) << c.id;
    }
    RtData d{};
    EXPECT_EQ(RiPatternGetArg(fresh, 10, &d), 0u);
    EXPECT_DOUBLE_EQ(d.u.d, 0.2);
    EXPECT_EQ(RiPatternGetArg(fresh, 16, &d), 2u); // set only
    EXPECT_EQ(RiPatternDestroy(fresh), 0u);
}

TEST_F(PatternWoodTest, ArgumentsAreCheckedByExactTypeAndRange) {
    struct Case {
        RtInt32 id;
        RtData value;
        RtStatus status;
    } cases[] = {
        {2, floatValue(0.02), 0},       {3, triple(RI_TYPE_POINT, 1, 2, 3), 0},
        {3, triple(RI_TYPE_VECTOR, 1, 2, 3), 2}, {4, triple(RI_TYPE_VECTOR, 0, 0.001, 0), 0},
        {4, triple(RI_TYPE_VECTOR, 0, 0.0009, 0), 2}, {4, triple(RI_TYPE_POINT, 0, 1, 0), 2},
        {5, triple(RI_TYPE_COLOUR, 0.1, 0.2, 0.3), 0}, {5, triple(RI_TYPE_POINT, 0.1, 0.2, 0.3), 2},
        {7, floatValue(1.0), 0},        {7, floatValue(1.01), 2},            {7, floatValue(-0.01), 2},
        {8, floatValue(0.0), 0},        {8, floatValue(-1e-9), 2},           {9, floatValue(NAN), 2},
        {10, floatValue(20000), 0},     {11, floatValue(-1), 2},             {12, floatValue(3), 0},
        {13, triple(RI_TYPE_COLOUR, 1, 1, 1), 0}, {14, floatValue(1e-6), 0}, {14, floatValue(0.9e-6), 2},
        {15, triple(RI_TYPE_COLOUR, 0, 0, 0), 0}, {17, floatValue(0.0), 0}, {17, floatValue(1.5), 2},
    };
    for (const Case &c : cases) {
        RtData before{}, after{};
        ASSERT_EQ(RiPatternGetArg(p, c.id, &before), 0u);
        EXPECT_EQ(RiPatternSetArg(p, c.id, &c.value), c.status) << c.id;
        ASSERT_EQ(RiPatternGetArg(p, c.id, &after), 0u);
        if (c.status == 0) {
            EXPECT_EQ(after.type, c.value.type) << c.id;
            EXPECT_EQ(after.u.dv[0], c.value.u.dv[0]) << c.id; // stored as given
        } else {
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.id; // unchanged
        }
    }
    // Wrong types of a float argument.
    RtData asDouble = floatValue(0.5), asInt{};
    asDouble.type = RI_TYPE_DOUBLE;
    asInt.type = RI_TYPE_INT32;
    EXPECT_EQ(RiPatternSetArg(p, 7, &asDouble), 2u);
    EXPECT_EQ(RiPatternSetArg(p, 7, &asInt), 2u);
    RtData ptr{};
    ptr.type = RI_TYPE_GENERICPTR;
    EXPECT_EQ(RiPatternSetArg(p, 16, &ptr), 0u);
    RtData out{};
    EXPECT_EQ(RiPatternGetArg(p, 16, &out), 2u); // even after it was set
}

TEST_F(PatternWoodTest, SpacingAtOrBelowTheLimitStoresTheLimit) {
    for (double v : {1e-6, 0.0, -3.0}) {
        RtData spacing = floatValue(v), d{};
        EXPECT_EQ(RiPatternSetArg(p, 2, &spacing), 2u) << v;
        ASSERT_EQ(RiPatternGetArg(p, 2, &d), 0u);
        EXPECT_DOUBLE_EQ(d.u.d, 1e-6) << v;
    }
}

TEST_F(PatternWoodTest, ResetAdjustsFuzzGnarlAndDirection) {
    struct Case {
        double width, in, out, expectIn, expectOut;
    } cases[] = {
        {0.5, 0.8, 0.8, 0.25, 0.25}, // too wide: both become (1 - width) / 2
        {1.0, 0.3, 0.1, 0.0, 0.0},
        {0.1, 0.3, 0.1, 0.075, 0.025}, // mean above the width: scaled to width / 2
        {0.5, 0.3, 0.1, 0.3, 0.1},     // fits: kept
    };
    for (const Case &c : cases) {
        RtData w = floatValue(c.width), i = floatValue(c.in), o = floatValue(c.out), d{};
        ASSERT_EQ(RiPatternSetArg(p, 7, &w), 0u);
        ASSERT_EQ(RiPatternSetArg(p, 8, &i), 0u);
        ASSERT_EQ(RiPatternSetArg(p, 9, &o), 0u);
        ASSERT_EQ(RiPatternReset(p), 0u);
        ASSERT_EQ(RiPatternGetArg(p, 8, &d), 0u);
        EXPECT_NEAR(d.u.d, c.expectIn, 1e-15) << c.width << " " << c.in;
        ASSERT_EQ(RiPatternGetArg(p, 9, &d), 0u);
        EXPECT_NEAR(d.u.d, c.expectOut, 1e-15) << c.width << " " << c.out;
    }
    RtData gnarl = floatValue(50000), dir = triple(RI_TYPE_VECTOR, 0, 0, 2), d{};
    ASSERT_EQ(RiPatternSetArg(p, 10, &gnarl), 0u);
    ASSERT_EQ(RiPatternSetArg(p, 4, &dir), 0u);
    ASSERT_EQ(RiPatternReset(p), 0u);
    ASSERT_EQ(RiPatternGetArg(p, 10, &d), 0u);
    EXPECT_EQ(d.u.d, 10000.0);
    ASSERT_EQ(RiPatternGetArg(p, 4, &d), 0u);
    EXPECT_EQ(d.u.dv[2], 1.0);
    // A spacing pinned at its limit still resets.
    RtData tiny = floatValue(0.0);
    EXPECT_EQ(RiPatternSetArg(p, 2, &tiny), 2u);
    EXPECT_EQ(RiPatternReset(p), 0u);
}

TEST_F(PatternWoodTest, PointSampleFollowsTheRingProfile) {
    // Trunk along z through (1, 2, 3); the point lies r from the axis.
    RtData centre = triple(RI_TYPE_POINT, 1, 2, 3), dir = triple(RI_TYPE_VECTOR, 0, 0, 5);
    ASSERT_EQ(RiPatternSetArg(p, 3, &centre), 0u);
    ASSERT_EQ(RiPatternSetArg(p, 4, &dir), 0u);
    ASSERT_EQ(RiPatternReset(p), 0u);
    struct Case {
        double r, f;
    } cases[] = {{0.0123, 0.23}, {0.0145, 0.45}, {0.0175, 0.75}, {0.0195, 0.95}, {0.0042, 0.42}};
    for (const Case &c : cases) {
        setP(1 + c.r, 2, 3 + 7);
        RtDouble colour[3];
        ASSERT_EQ(RiPatternSamplePoint(p, colour), 0u);
        expectMix(colour, coverageAt(c.f), "point");
    }
    // Hand values of the profile: before the ring, mid rising edge, plateau,
    // mid falling edge.
    EXPECT_EQ(coverageAt(0.23), 0.0);
    EXPECT_NEAR(coverageAt(0.45), 0.5, 1e-12);
    EXPECT_EQ(coverageAt(0.75), 1.0);
    EXPECT_NEAR(coverageAt(0.95), 0.5, 1e-12);
}

TEST_F(PatternWoodTest, RingWidthsZeroAndOne) {
    struct Case {
        double width;
        double r;
        double coverage;
    } cases[] = {{0.0, 0.0145, 0.0}, {0.0, 0.0175, 0.0}, {1.0, 0.0145, 1.0}, {1.0, 0.0101, 1.0}, {1.0, 0.0, 0.0}};  // on the axis: a period's start
    for (const Case &c : cases) {
        RtData w = floatValue(c.width);
        ASSERT_EQ(RiPatternSetArg(p, 7, &w), 0u);
        ASSERT_EQ(RiPatternReset(p), 0u);
        setP(0, c.r, 0);
        RtDouble colour[3];
        ASSERT_EQ(RiPatternSamplePoint(p, colour), 0u);
        expectMix(colour, c.coverage, "width");
    }
}

TEST_F(PatternWoodTest, AreaSampleFiltersTheRingsOverTheFootprint) {
    struct Case {
        double lo, hi; // distances from the axis at the two corners
        double coverage;
        const char *what;
    } cases[] = {
        // Span below 0.001 ring: the profile at the low end.
        {0.0145, 0.014505, 0.5, "narrow"},
        // Wholly on the plateau.
        {0.0165, 0.0175, 1.0, "plateau"},
        // Across a period start: only the falling edge's last 0.05 counts,
        // whose integral is 0.05 x (1 - S(0.9, 1, 0.975)) = 0.00625.
        {0.0195, 0.0205, 0.0625, "wrapping"},
        // Three spacings or more (after widening): the average.
        {0.01, 0.05, 0.5, "wide"},
        // Before the ring.
        {0.0110, 0.0125, 0.0, "gap"},
    };
    for (const Case &c : cases) {
        const double corners[6] = {0, c.lo, 0, 0, c.hi, 0};
        footprint(corners, 2);
        setP(0, c.lo, 0);
        RtDouble colour[3];
        ASSERT_EQ(RiPatternSampleArea(p, colour), 0u);
        expectMix(colour, c.coverage, c.what);
    }
}

TEST_F(PatternWoodTest, AreaSampleWithoutContextIsThePointSample) {
    setP(0, 0.0145, 0);
    RtDouble area[3], point[3];
    ASSERT_EQ(RiPatternSamplePoint(p, point), 0u);
    ASSERT_EQ(RiPatternSampleArea(p, area), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(area[i], point[i]);
}

TEST_F(PatternWoodTest, PlanksNeedATextureSpaceBeforeSampling) {
    RtData planks{};
    planks.type = RI_TYPE_ENUM;
    planks.u.i32 = RI_PATTERN_PLANKS;
    ASSERT_EQ(RiPatternSetArg(p, 1, &planks), 0u);
    RtDouble colour[3] = {7, 7, 7};
    EXPECT_EQ(RiPatternReset(p), 2u);
    EXPECT_EQ(RiPatternSamplePoint(p, colour), 2u);
    EXPECT_EQ(RiPatternSampleArea(p, colour), 2u);
    EXPECT_EQ(colour[0], 7.0);
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    ASSERT_EQ(RiPatternSetArg(p, 16, &none), 0u);
    EXPECT_EQ(RiPatternReset(p), 2u);
    // The wood arguments are shared with kind 1.
    RtData v = floatValue(0.0), d{};
    ASSERT_EQ(RiPatternSetArg(p, 17, &v), 0u);
    ASSERT_EQ(RiPatternGetArg(p, 17, &d), 0u);
    EXPECT_EQ(d.u.d, 0.0);
}

} // namespace
