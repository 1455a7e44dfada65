// Brick pattern: arguments, the random brick values, the point sample and
// the exact mortar share of the area sample against the point pattern.
#include <cmath>
#include <cstring>
#include <random>

#include "quarn/riaa.h"
#include "quarn/ripattern.h"
#include "quarn/risysrandom.h"
#include "rishader/shadint.h"
#include "shader/pattern_helpers.h"
#include "shader/shader_fixture.h"

namespace {

using namespace pattern_test;

const RtPatternMethods &M = RiPatternBricksMethods;

class BrickPattern : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        data = M.createData();
        ASSERT_NE(data, nullptr);
    }
    void TearDown() override {
        if (data) M.destroyData(data);
        ShaderTest::TearDown();
    }
    void set(RtInt32 id, RtData v) { ASSERT_EQ(M.setArg(data, id, &v), 0u) << id; }
    // Bricks black, mortar white, no wobble: a sample's red is its mortar share.
    void mortarWhite(RtInt32 bond) {
        for (RtInt32 id = 48; id <= 51; ++id) set(id, colourValue(0, 0, 0));
        set(52, colourValue(1, 1, 1));
        set(54, floatValue(0));
        set(56, floatValue(0));
        set(55, enumValue(bond));
        ASSERT_EQ(M.reset(data), 0u);
    }
    double pointRed(double s, double t) {
        globals()->s = s;
        globals()->t = t;
        double c[3] = {-1, -1, -1};
        EXPECT_EQ(M.samplePoint(data, c), 0u);
        return c[0];
    }
    void *data = nullptr;
};

TEST_F(BrickPattern, RandomValuesFollowTheGenerator) {
    ASSERT_EQ(RiRandomInitialise(23), 0u);
    const auto *d = static_cast<const ShBrickData *>(data);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(d->random[i], (double)RiRandomFloat()) << i;
    // A copy keeps the table; a reset does not redraw it.
    RiRandomInitialise(99);
    void *copy = M.copyData(data);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(M.reset(copy), 0u);
    EXPECT_EQ(std::memcmp(static_cast<ShBrickData *>(copy)->random, d->random, sizeof d->random), 0);
    M.destroyData(copy);
}

TEST_F(BrickPattern, ArgumentsAreCheckedAndStored) {
    struct Case {
        RtInt32 id;
        RtData value;
        RtStatus status;
    };
    const Case cases[] = {
        {43, floatValue(1e-6), 2},     {43, floatValue(2), 0},   {44, enumValue(1), 2},     {47, floatValue(0), 0},
        {47, floatValue(-0.1), 2},     {54, floatValue(0), 0},   {55, enumValue(7), 2},     {55, enumValue(0), 0},
        {55, floatValue(1), 2},        {56, floatValue(1.5), 2}, {56, floatValue(1), 0},    {42, floatValue(1), 2},
        {57, floatValue(1), 2},        {48, colourValue(1, 2, 3), 0}, {48, floatValue(1), 2},
    };
    for (const Case &c : cases) {
        RtData before{}, after{};
        const RtStatus had = M.getArg(data, c.id, &before);
        EXPECT_EQ(M.setArg(data, c.id, &c.value), c.status) << c.id;
        if (c.status == 0) {
            ASSERT_EQ(M.getArg(data, c.id, &after), 0u);
            EXPECT_EQ(after.type, c.value.type);
            EXPECT_EQ(std::memcmp(&after.u, &c.value.u, sizeof(double) * 3), 0) << c.id;
        } else if (had == 0) {
            ASSERT_EQ(M.getArg(data, c.id, &after), 0u);
            EXPECT_EQ(std::memcmp(&after.u, &before.u, sizeof(double) * 3), 0) << c.id;
        }
    }
}

TEST_F(BrickPattern, PointSampleBondsAndJoints) {
    mortarWhite(1);
    // Defaults: P1 = 1.1, P2 = 0.6; a brick's middle is brick, a joint line mortar.
    EXPECT_EQ(pointRed(0.55, 0.3), 0);
    EXPECT_EQ(pointRed(0.0, 0.3), 1);
    EXPECT_EQ(pointRed(0.55, 0.0), 1);
    // Running bond shifts the second course by half a stretcher; stack bond does not.
    EXPECT_EQ(pointRed(0.55, 0.9), 1);
    EXPECT_EQ(pointRed(0.0, 0.9), 0);
    mortarWhite(5);
    EXPECT_EQ(pointRed(0.0, 0.9), 1);
    EXPECT_EQ(pointRed(0.55, 0.9), 0);
    // Negative coordinates continue the layout.
    EXPECT_EQ(pointRed(-1.1, 0.3), 1);
    EXPECT_EQ(pointRed(-0.55, -0.3), 0);
    // Bond 0 leaves the output alone.
    mortarWhite(0);
    double c[3] = {0.25, 0.5, 0.75};
    EXPECT_EQ(M.samplePoint(data, c), 0u);
    EXPECT_EQ(c[0], 0.25);
    EXPECT_EQ(c[2], 0.75);
}

// The area sample's mortar share equals the share of mortar points of the
// point pattern over the widened footprint, for every bond and footprints
// of 1 to 20 cells.
TEST_F(BrickPattern, MortarShareMatchesThePointPattern) {
    RtAAState *aa = RiAAStateGet();
    ASSERT_NE(aa, nullptr);
    RtFunc saved[4];
    std::memcpy(saved, aa->stRange, sizeof saved);
    for (RtFunc &f : aa->stRange) f = (RtFunc)boxRange;
    state->setup.imageBegun = 1;
    struct Case {
        RtInt32 bond;
        double u0, v0, width, height; // widened box in brick cells
    };
    const Case cases[] = {
        {1, 0.3, 0.2, 1.0, 1.0},    {1, -3.7, 2.45, 7.3, 3.1}, {5, 0.11, 0.93, 20.0, 13.0}, {2, 0.4, 1.3, 3.0, 6.5},
        {2, -2.2, 3.7, 11.0, 20.0}, {3, 0.25, 0.6, 2.2, 1.7},  {6, 1.6, -4.2, 13.0, 5.0},   {4, 0.7, 0.35, 4.4, 2.8},
        {4, -8.1, 7.9, 19.0, 1.2},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(0, 1);
    for (const Case &c : cases) {
        mortarWhite(c.bond);
        const auto *d = static_cast<const ShBrickData *>(data);
        const double su = (c.bond == 3 || c.bond == 6) ? d->P1 + d->P3 : d->P1, sv = d->P2;
        const double uc = c.u0 + c.width / 2, vc = c.v0 + c.height / 2;
        const double rawU = (c.width + 0.45) / 4, rawV = (c.height + 0.45) / 4;
        g_box[0] = (uc - rawU / 2) * su, g_box[1] = (uc + rawU / 2) * su;
        g_box[2] = (vc - rawV / 2) * sv, g_box[3] = (vc + rawV / 2) * sv;
        globals()->Co[0] = -1;
        double out[3] = {-5, -5, -5};
        ASSERT_EQ(M.sampleArea(data, out), 0u);
        EXPECT_EQ(out[0], -5); // the caller's output is not written
        const double area = globals()->Co[0];
        // Jittered grid through the point sample.
        const int n = 500;
        double sum = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double u = c.u0 + c.width * (i + jitter(rng)) / n, v = c.v0 + c.height * (j + jitter(rng)) / n;
                sum += pointRed(u * su, v * sv);
            }
        EXPECT_NEAR(area, sum / (n * n), 1e-3) << "bond " << c.bond << " at " << c.u0 << "," << c.v0;
    }
    state->setup.imageBegun = 0;
    std::memcpy(aa->stRange, saved, sizeof saved);
}

TEST_F(BrickPattern, AreaSampleLimits) {
    RtAAState *aa = RiAAStateGet();
    ASSERT_NE(aa, nullptr);
    RtFunc saved[4];
    std::memcpy(saved, aa->stRange, sizeof saved);
    // Without an s,t range the area sample is the point sample, in "Co".
    state->setup.imageBegun = 0;
    globals()->s = 0.55, globals()->t = 0.3;
    double point[3], out[3] = {0, 0, 0};
    ASSERT_EQ(M.samplePoint(data, point), 0u);
    ASSERT_EQ(M.sampleArea(data, out), 0u);
    EXPECT_EQ(std::memcmp(globals()->Co, point, sizeof point), 0);
    // A tiny footprint gives the point sample; a footprint in the joint the mortar.
    for (RtFunc &f : aa->stRange) f = (RtFunc)boxRange;
    state->setup.imageBegun = 1;
    g_box[0] = 0.55 - 1e-7, g_box[1] = 0.55 + 1e-7, g_box[2] = 0.3 - 1e-7, g_box[3] = 0.3 + 1e-7;
    ASSERT_EQ(M.sampleArea(data, out), 0u);
    EXPECT_EQ(std::memcmp(globals()->Co, point, sizeof point), 0);
    mortarWhite(1);
    set(56, floatValue(0.5));
    ASSERT_EQ(M.reset(data), 0u);
    globals()->s = 0, globals()->t = 0.21;
    g_box[0] = -0.01, g_box[1] = 0.01, g_box[2] = 0.2, g_box[3] = 0.22;
    ASSERT_EQ(M.sampleArea(data, out), 0u);
    EXPECT_EQ(globals()->Co[0], 1);
    state->setup.imageBegun = 0;
    std::memcpy(aa->stRange, saved, sizeof saved);
}

} // namespace
