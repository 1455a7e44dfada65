// Tile pattern: arguments, the random tile values, the point sample and
// the joint share of the area sample against the point pattern.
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

const RtPatternMethods &M = RiPatternTilesMethods;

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
        {32, floatValue(0), 0},      {32, floatValue(-1), 2},   {33, enumValue(8), 2},   {33, enumValue(5), 0},
        {33, floatValue(1), 2},      {34, floatValue(0.0001), 0}, {34, floatValue(0.00009), 2}, {36, floatValue(1e-6), 0},
        {36, floatValue(0), 2},      {40, floatValue(1.5), 2},  {40, floatValue(1), 0},  {41, floatValue(-0.1), 2},
        {42, floatValue(0.00005), 2}, {37, colourValue(1, 0, 0), 0}, {37, enumValue(1), 2}, {31, floatValue(1), 2},
        {43, floatValue(1), 2},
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
    set(37, colourValue(0.7, 0.7, 0.7));
    for (RtInt32 layout = 0; layout <= 7; ++layout) {
        set(33, enumValue(layout));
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
// joint points of the point pattern over the widened footprint, for every
// layout.
class TileAreaJoints : public TilePattern {
protected:
    void SetUp() override {
        TilePattern::SetUp();
        aa = RiAAStateGet();
        ASSERT_NE(aa, nullptr);
        std::memcpy(saved, aa->stRange, sizeof saved);
        for (RtFunc &f : aa->stRange) f = (RtFunc)boxRange;
        state->setup.imageBegun = 1;
        set(37, colourValue(0, 0, 0));
        set(38, colourValue(0, 0, 0));
        set(39, colourValue(1, 1, 1));
        set(36, floatValue(0.1));
        set(40, floatValue(0));
        ASSERT_EQ(M.reset(data), 0u);
    }
    void TearDown() override {
        if (aa) std::memcpy(aa->stRange, saved, sizeof saved);
        TilePattern::TearDown();
    }
    void layout(RtInt32 l) {
        set(33, enumValue(l));
        ASSERT_EQ(M.reset(data), 0u);
    }
    // Area sample of the footprint that widens to the box at (x0, y0) of
    // the given size in cells; its red is the joint share.
    double areaOver(double x0, double y0, double width, double height) {
        const double su = tile()->P1, sv = tile()->P0;
        const double xc = x0 + width / 2, yc = y0 + height / 2;
        const double rawX = (width + 0.45) / 4, rawY = (height + 0.45) / 4;
        g_box[0] = (xc - rawX / 2) * su, g_box[1] = (xc + rawX / 2) * su;
        g_box[2] = (yc - rawY / 2) * sv, g_box[3] = (yc + rawY / 2) * sv;
        double out[3] = {-1, -1, -1};
        EXPECT_EQ(M.sampleArea(data, out), 0u);
        return out[0];
    }
    // Jittered share of joint points of the point pattern over the box.
    double pointShare(double x0, double y0, double width, double height, int n) {
        const double su = tile()->P1, sv = tile()->P0;
        double sum = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                sum += pointRed((x0 + width * (i + jitter(rng)) / n) * su, (y0 + height * (j + jitter(rng)) / n) * sv);
        return sum / (n * n);
    }
    RtAAState *aa = nullptr;
    RtFunc saved[4];
    std::mt19937 rng{11};
    std::uniform_real_distribution<double> jitter{0, 1};
};

TEST_F(TileAreaJoints, JointShareMatchesThePointPatternInEveryLayout) {
    struct Case {
        double x0, y0, width, height;
    };
    const Case cases[] = {{0.3, 0.2, 1.0, 1.0},      {-3.7, 2.45, 7.3, 3.1}, {0.11, 0.93, 20.0, 13.0},
                          {-2.2, -3.7, 11.0, 20.0}, {5.5, 0.35, 1.4, 19.0}, {-0.6, -0.45, 2.3, 1.2}};
    for (RtInt32 l = 0; l <= 7; ++l) {
        layout(l);
        for (const Case &c : cases)
            EXPECT_NEAR(areaOver(c.x0, c.y0, c.width, c.height), pointShare(c.x0, c.y0, c.width, c.height, 400),
                        1e-3)
                << "layout " << l << " at " << c.x0 << "," << c.y0;
    }
}

TEST_F(TileAreaJoints, WholeTilesCoverTheSameShareWherever) {
    // A footprint of one cell by one row covers jt + (1 - jt) js in layout 0.
    const double jt = tile()->jt, js = tile()->js;
    for (double x : {0.0, 0.37, -5.2}) EXPECT_NEAR(areaOver(x, x, 1, 1), jt + (1 - jt) * js, 1e-12) << x;
    // One tile by two courses (layouts 0 to 3) or by one row (4 to 7) holds
    // a whole period of the joints.
    for (RtInt32 l = 0; l <= 7; ++l) {
        layout(l);
        const double rows = l <= 3 ? 2 : 1, first = areaOver(0.1, 0.2, 1, rows);
        EXPECT_GT(first, 0) << l;
        for (double x : {0.43, -7.8, 123.25}) EXPECT_NEAR(areaOver(x, x * 0.7, 1, rows), first, 1e-6) << l << " " << x;
    }
}

TEST_F(TileAreaJoints, BoxWithoutHeightMeasuresItsLine) {
    // A box of no height takes the joint share along its line of the point
    // pattern, wherever the line lies in the course.
    for (RtInt32 l = 1; l <= 7; ++l) {
        layout(l);
        for (double y : {0.05, 0.5, 0.93, 1.6, -2.3}) {
            const double cov = tile()->coverage(-0.3, 2.7, y, y, tile());
            const int n = 20000;
            double sum = 0;
            for (int i = 0; i < n; ++i) sum += pointRed((-0.3 + 3 * (i + 0.5) / n) * tile()->P1, y * tile()->P0);
            EXPECT_NEAR(cov, sum / n, 2e-3) << l << " " << y;
        }
    }
}

TEST_F(TileAreaJoints, UnsoundBoxesGiveNoJoints) {
    for (RtInt32 l = 1; l <= 7; ++l) {
        layout(l);
        EXPECT_EQ(tile()->coverage(NAN, 1, 0, 1, tile()), 0) << l;
        EXPECT_EQ(tile()->coverage(0, 1, 0, INFINITY, tile()), 0) << l;
        EXPECT_EQ(tile()->coverage(0, 1e300, 0, 1, tile()), 0) << l;
    }
}

TEST_F(TileAreaJoints, WithoutARangeTheAreaSampleIsThePointSample) {
    state->setup.imageBegun = 0;
    for (RtInt32 l = 0; l <= 7; ++l) {
        layout(l);
        double a[3], p[3];
        globals()->s = 0.2, globals()->t = 0.4;
        ASSERT_EQ(M.sampleArea(data, a), 0u);
        pointRed(0.2, 0.4, p);
        EXPECT_EQ(std::memcmp(a, p, sizeof a), 0) << l;
    }
}

} // namespace
