// Tile pattern: arguments, the random tile values, the point sample and
// the joint share of the area sample against the point pattern.
#include <cmath>
#include <cstring>
#include <random>

#include "quarn/riaa.h"
#include "quarn/ripattern.h"
#include "quarn/risysrandom.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

const RtPatternMethods &M = RiPatternTilesMethods;

double g_box[4];
RtStatus boxRange(RtShadingState *, RtDouble *range) {
    std::memcpy(range, g_box, sizeof g_box);
    return 0;
}

RtData floatArg(double v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}
RtData enumArg(RtInt32 v) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.i32 = v;
    return d;
}
RtData colourArg(double r, double g, double b) {
    RtData d{};
    d.type = RI_TYPE_COLOUR;
    d.u.dv[0] = r, d.u.dv[1] = g, d.u.dv[2] = b;
    return d;
}

class TilePattern : public ShaderTest {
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
    double pointRed(double s, double t, double *c = nullptr) {
        globals()->s = s;
        globals()->t = t;
        double out[3] = {-1, -1, -1};
        EXPECT_EQ(M.samplePoint(data, out), 0u);
        if (c) std::memcpy(c, out, sizeof out);
        return out[0];
    }
    const ShTileData *tile() const { return static_cast<const ShTileData *>(data); }
    void *data = nullptr;
};

TEST_F(TilePattern, RandomValuesFollowTheGenerator) {
    ASSERT_EQ(RiRandomInitialise(23), 0u);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(tile()->random[i], (double)RiRandomFloat()) << i;
    void *copy = M.copyData(data);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, data, sizeof(ShTileData)), 0);
    M.destroyData(copy);
}

TEST_F(TilePattern, ArgumentsAreCheckedAndLayoutsInstalled) {
    struct Case {
        RtInt32 id;
        RtData value;
        RtStatus status;
    };
    const Case cases[] = {
        {32, floatArg(0), 0},      {32, floatArg(-1), 2},   {33, enumArg(8), 2},   {33, enumArg(5), 0},
        {33, floatArg(1), 2},      {34, floatArg(0.0001), 0}, {34, floatArg(0.00009), 2}, {36, floatArg(1e-6), 0},
        {36, floatArg(0), 2},      {40, floatArg(1.5), 2},  {40, floatArg(1), 0},  {41, floatArg(-0.1), 2},
        {42, floatArg(0.00005), 2}, {37, colourArg(1, 0, 0), 0}, {37, enumArg(1), 2}, {31, floatArg(1), 2},
        {43, floatArg(1), 2},
    };
    const ShTileShape layout0 = tile()->shape;
    for (const Case &c : cases) EXPECT_EQ(M.setArg(data, c.id, &c.value), c.status) << c.id;
    RtData v{};
    ASSERT_EQ(M.getArg(data, 33, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(v.u.i32, 5);
    EXPECT_NE(tile()->shape, layout0); // installed before any reset
    ASSERT_EQ(M.getArg(data, 40, &v), 0u);
    EXPECT_EQ(v.u.d, 1);
}

TEST_F(TilePattern, DefaultPointSamples) {
    EXPECT_DOUBLE_EQ(tile()->P0, 1.03);
    EXPECT_DOUBLE_EQ(tile()->P1, 0.73);
    double c[3];
    pointRed(0.365, 0.5, c);
    const double r0 = tile()->random[0];
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(c[i], 0.5 + r0 * 0.2);
    EXPECT_EQ(pointRed(0.0, 0.5), 0);   // joint between two tiles
    EXPECT_EQ(pointRed(0.365, 1.5), 0); // odd course shifted by half a tile
}

TEST_F(TilePattern, EveryLayoutSamplesInsideTheColourRange) {
    set(37, colourArg(0.7, 0.7, 0.7));
    for (RtInt32 layout = 0; layout <= 7; ++layout) {
        set(33, enumArg(layout));
        ASSERT_EQ(M.reset(data), 0u);
        for (double s = -2.05; s < 2; s += 0.137)
            for (double t = -2.03; t < 2; t += 0.119) {
                const double r = pointRed(s, t);
                // The S-tile's profile shade dips just below 0 on its steepest slope.
                const double floor = layout == 5 ? -0.01 : 0;
                EXPECT_TRUE(r >= floor && r <= 0.7 + 1e-12) << layout << " " << s << " " << t << " " << r;
            }
    }
}

// With softness 0 the joint share of the area sample equals the share of
// joint points of the point pattern over the widened footprint.
TEST_F(TilePattern, JointShareMatchesThePointPattern) {
    RtAAState *aa = RiAAStateGet();
    ASSERT_NE(aa, nullptr);
    RtFunc saved[4];
    std::memcpy(saved, aa->stRange, sizeof saved);
    for (RtFunc &f : aa->stRange) f = (RtFunc)boxRange;
    state->setup.imageBegun = 1;
    set(37, colourArg(0, 0, 0));
    set(38, colourArg(0, 0, 0));
    set(39, colourArg(1, 1, 1));
    set(36, floatArg(0.1));
    set(40, floatArg(0));
    ASSERT_EQ(M.reset(data), 0u);
    const double su = tile()->P1, sv = tile()->P0;
    struct Case {
        double x0, y0, width, height;
    };
    const Case cases[] = {{0.3, 0.2, 1.0, 1.0}, {-3.7, 2.45, 7.3, 3.1}, {0.11, 0.93, 20.0, 13.0},
                          {-2.2, -3.7, 11.0, 20.0}, {5.5, 0.35, 1.4, 19.0}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(0, 1);
    for (const Case &c : cases) {
        const double xc = c.x0 + c.width / 2, yc = c.y0 + c.height / 2;
        const double rawX = (c.width + 0.45) / 4, rawY = (c.height + 0.45) / 4;
        g_box[0] = (xc - rawX / 2) * su, g_box[1] = (xc + rawX / 2) * su;
        g_box[2] = (yc - rawY / 2) * sv, g_box[3] = (yc + rawY / 2) * sv;
        double out[3] = {-1, -1, -1};
        ASSERT_EQ(M.sampleArea(data, out), 0u);
        const int n = 500;
        double sum = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                sum += pointRed((c.x0 + c.width * (i + jitter(rng)) / n) * su,
                                (c.y0 + c.height * (j + jitter(rng)) / n) * sv);
        EXPECT_NEAR(out[0], sum / (n * n), 1e-3) << c.x0 << "," << c.y0;
    }
    // A footprint of one cell by one row covers jt + (1 - jt) js wherever it lies.
    const double jt = tile()->jt, js = tile()->js;
    for (double x : {0.0, 0.37, -5.2}) {
        g_box[0] = (x - 1.45 / 8) * su, g_box[1] = (x + 1.45 / 8) * su;
        g_box[2] = (x - 1.45 / 8) * sv, g_box[3] = (x + 1.45 / 8) * sv;
        double out[3];
        ASSERT_EQ(M.sampleArea(data, out), 0u);
        EXPECT_NEAR(out[0], jt + (1 - jt) * js, 1e-12);
    }
    // Without an s,t range the area sample is the point sample.
    state->setup.imageBegun = 0;
    double a[3], p[3];
    globals()->s = 0.2, globals()->t = 0.4;
    ASSERT_EQ(M.sampleArea(data, a), 0u);
    pointRed(0.2, 0.4, p);
    EXPECT_EQ(std::memcmp(a, p, sizeof a), 0);
    std::memcpy(aa->stRange, saved, sizeof saved);
}

} // namespace
