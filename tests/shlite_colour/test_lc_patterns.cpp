// The stripe, diagonal and polka colour shaders, the solid polka and solid
// clouds, and the procedural colours (simple wood, cubes, chrome, blue
// marble, base): point colours, guards of degenerate sizes, derived values
// of the updates and what the instance initialisations own.
#include <random>

#include "shlite_colour/lite_colour_fixture.h"

namespace {

RtData *slotOf(RtShader *s, RtNat32 position) {
    RtData d{};
    if (RiShaderArgBlockGet(s->block, 6, position, &d) != 0) return nullptr;
    return static_cast<RtData *>(d.u.ptr);
}

using Colour = std::array<double, 3>;
const Colour WHITE = {1, 1, 1}, RED = {1, 0, 0}, BLACK = {0, 0, 0};

using LcPatterns = LiteColourTest;

void expectNear(const Colour &a, const Colour &b, double tolerance = 1e-9) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST_F(LcPatterns, StripesFollowTheirCoordinateAcrossZero) {
    RtShader *t = fresh("wrapped t stripe");
    RtShader *s = fresh("wrapped s stripe");
    // Period 1, stripe from 0 to 0.2 with 0.1 ramps.
    EXPECT_EQ(shadeST(t, 9, 0.15), RED);
    EXPECT_EQ(shadeST(t, 9, 0.5), WHITE);
    EXPECT_EQ(shadeST(s, 0.15, 9), RED);
    EXPECT_EQ(shadeST(s, 0.5, 9), WHITE);
    // No seam at 0: -0.85 lies where 0.15 does.
    expectNear(shadeST(t, 0, -0.85), shadeST(t, 0, 0.15));
    expectNear(shadeST(t, 0, -0.95), shadeST(t, 0, 0.05));
    // t * inverse scale = -1 exactly is the end of a period: background.
    EXPECT_EQ(shadeST(t, 0, -1), WHITE);
    // A changed "size" (the older form of "scale") changes no colour.
    slotOf(t, 5)->u.d = 0.3;
    runUpdate(t);
    EXPECT_EQ(shadeST(t, 9, 0.15), RED);
    EXPECT_DOUBLE_EQ(privateOf(t, 0), 1.0);
}

TEST_F(LcPatterns, HardStripeEdgesAndTinyScales) {
    RtShader *t = fresh("wrapped t stripe");
    set(t, "fuzz", real(0));
    set(t, "scale", real(2));
    EXPECT_EQ(shadeST(t, 0, 0), WHITE);   // x = 0: background
    EXPECT_EQ(shadeST(t, 0, 0.4), RED);   // x = width: stripe
    EXPECT_EQ(shadeST(t, 0, 0.41), WHITE);
    const RtData params = uniformOf(t, 4);
    EXPECT_EQ(params.u.dv[0], 0.5);
    EXPECT_EQ(params.u.dv[2], 0.2);
    // Scales below 0.0001 give an inverse scale of 10000, never 1/scale.
    set(t, "scale", real(0.00005));
    EXPECT_EQ(privateOf(t, 0), 10000.0);
    slotOf(t, 0)->u.d = 0;
    runUpdate(t);
    EXPECT_EQ(privateOf(t, 0), 10000.0);
}

TEST_F(LcPatterns, DiagonalBandsRunAlongSEqualsT) {
    RtShader *d = fresh("wrapped diagonal");
    EXPECT_EQ(shadeST(d, 0.3, 0.3), WHITE); // equal fractions give d = 1
    EXPECT_EQ(shadeST(d, 0.45, 0.3), RED);  // d = 0.15
    EXPECT_EQ(shadeST(d, 2.45, -0.7), RED); // the same band a whole period away
    EXPECT_EQ(shadeST(d, 0.3, 0.45), WHITE); // d = 0.85
}

TEST_F(LcPatterns, PolkaSpotsSitInTheirCells) {
    RtShader *p = fresh("wrapped polka");
    EXPECT_EQ(shadeST(p, 0.5, 0.5), RED);
    EXPECT_EQ(shadeST(p, -0.5, -1.5), RED);
    EXPECT_EQ(shadeST(p, 0.02, 0.02), WHITE);
    set(p, "scale", real(4));
    set(p, "separation", real(0.5));
    set(p, "radius", real(0.1));
    EXPECT_EQ(shadeST(p, 1, 1), RED); // cells of 2, spots at their centres
    EXPECT_EQ(shadeST(p, 0.1, 1), WHITE);
    // The internal extent of one repeat is the separation, whatever the scale.
    EXPECT_EQ(argOf(p, "texture map max s").u.d, 0.5);
    EXPECT_EQ(argOf(p, "texture map max t").u.d, 0.5);
}

TEST_F(LcPatterns, ZeroSeparationShowsTheBackground) {
    // A cell of size 0 has no remainder: the surface shows the background,
    // never a colour made of NaNs.
    for (const char *name : {"wrapped polka", "solid polka"}) {
        SCOPED_TRACE(name);
        RtShader *p = fresh(name);
        set(p, "background colour", colour(0.2, 0.4, 0.6));
        set(p, "separation", real(0));
        const Colour expected = {0.2, 0.4, 0.6};
        EXPECT_EQ(shadeST(p, 0.5, 0.5), expected);
        EXPECT_EQ(shadeP(p, 0.5, 0.5, 0.5), expected);
        EXPECT_EQ(shadeP(p, -3, 0, 1e9), expected);
    }
}

TEST_F(LcPatterns, SolidPolkaBallsFillTheLattice) {
    RtShader *p = fresh("solid polka");
    EXPECT_EQ(shadeP(p, 0.5, 0.5, 0.5), RED);
    EXPECT_EQ(shadeP(p, -0.5, 1.5, -7.5), RED);
    EXPECT_EQ(shadeP(p, 0.02, 0.02, 0.02), WHITE);
    EXPECT_EQ(flag(p, 7), 0x24u);
    EXPECT_DOUBLE_EQ(uniformOf(p, 6).u.dv[2], 0.16);
    EXPECT_DOUBLE_EQ(uniformOf(p, 6).u.dv[3], 0.25);
}

TEST_F(LcPatterns, SolidCloudsStayWithinTheirTwoColours) {
    RtShader *c = fresh("solid clouds");
    set(c, "background colour", colour(0, 0, 0));
    set(c, "clouds colour", colour(1, 1, 1));
    RtData e{};
    ASSERT_EQ(RiShaderGetEntry(c, 2, &e), 0u);
    auto shade = reinterpret_cast<void (*)(RtShaderPrototype *, RtShadingGlobals *, RtShaderArgBlock *)>(e.u.func);
    // A million points for one octave (the largest weight: twice the
    // noise's distance from 0.5) and fewer for the slower higher details.
    std::mt19937 rng(110);
    std::uniform_real_distribution<double> at(-100, 100);
    for (RtInt32 detail = 1; detail <= 10; ++detail) {
        set(c, "detail", int32(detail));
        const double S = 1 - std::ldexp(1.0, -detail);
        EXPECT_DOUBLE_EQ(privateOf(c, 1), 1 / S) << detail;
        double lo = 1, hi = 0;
        for (int i = 0, n = detail == 1 ? 1000000 : 20000; i < n; ++i) {
            P[0] = at(rng), P[1] = at(rng), P[2] = at(rng);
            shade(nullptr, g, c->block);
            lo = std::min(lo, g->Co[0]);
            hi = std::max(hi, g->Co[0]);
        }
        EXPECT_GE(lo, 0.0) << detail;
        EXPECT_LE(hi, 1.0) << detail;
        EXPECT_GT(hi, lo) << detail;
    }
    EXPECT_EQ(flag(c, 7) & 0x4u, 0x4u);
    EXPECT_EQ(privateOf(c, 0), 10.0);
    slotOf(c, 0)->u.d = 0;
    runUpdate(c);
    EXPECT_EQ(privateOf(c, 0), 1e7);
}

TEST_F(LcPatterns, CubesAlternateInThreeDimensions) {
    RtShader *q = fresh("cubes");
    EXPECT_EQ(shadeP(q, 0.25, 0.25, 0.25), BLACK); // three lower halves: product -1
    EXPECT_EQ(shadeP(q, 0.75, 0.25, 0.25), WHITE);
    EXPECT_EQ(shadeP(q, 0.75, 0.75, 0.25), BLACK);
    EXPECT_EQ(shadeP(q, 0.75, 0.75, 0.75), WHITE);
    EXPECT_EQ(shadeP(q, -0.25, 0.25, 0.25), WHITE); // frac(-0.25) = 0.75
    // A coordinate exactly on a half cell counts as the lower half.
    EXPECT_EQ(shadeP(q, 0.5 * 1.00017, 0.75, 0.75), shadeP(q, 0.25, 0.75, 0.75));
    EXPECT_EQ(flag(q, 7), 0x24u);
}

TEST_F(LcPatterns, SimpleWoodRingsAboutItsAxis) {
    RtShader *w = fresh("simple wood");
    set(w, "noise", real(0));
    set(w, "axis direction", vec(RI_TYPE_VECTOR, 0, 0, 1));
    const Colour dark = {0.98, 0.85, 0.53};
    EXPECT_EQ(shadeP(w, 0, 0, 3), dark); // on the axis: r = 0
    const Colour mid = shadeP(w, 0.4, 0, -2); // ring 0.4: half way
    EXPECT_DOUBLE_EQ(mid[1], 0.85 + 0.5 * (0.965 - 0.85));
    expectNear(shadeP(w, 0, 1.4, 5), mid); // the same ring a period out
    // The axis is normalised once; a vanishing axis becomes (0, 0, 1).
    set(w, "axis direction", vec(RI_TYPE_VECTOR, 0, 0, 0));
    EXPECT_EQ(uniformOf(w, 1).u.dv[2], 1.0);
    set(w, "axis direction", vec(RI_TYPE_VECTOR, 0, 0.6, 0.8));
    EXPECT_DOUBLE_EQ(uniformOf(w, 3).u.dv[1], 0.6);
}

TEST_F(LcPatterns, ChromeIndexesItsRampByTheReflection) {
    RtShader *c = fresh("chrome");
    set(c, "mix", real(0));
    set(c, "vector", vec(RI_TYPE_VECTOR, 0, 1, 0));
    g->unitI[0] = 0, g->unitI[1] = 0, g->unitI[2] = -1;
    N[0] = 0, N[1] = 0, N[2] = 1;
    const Colour grey = {0.25, 0.25, 0.25}; // the ramp at 0 is its second knot
    EXPECT_EQ(shadeP(c, 0, 0, 0), grey);
    set(c, "mix", real(1));
    EXPECT_EQ(shadeP(c, 0, 0, 0), WHITE); // all base colour
    EXPECT_EQ(flag(c, 7), 0x10022u);
    EXPECT_NE(uniformOf(c, 4).u.ptr, nullptr); // the look-up texture
    RtData width{};
    ASSERT_EQ(RiTextureDescriptionGetArg(static_cast<RtTextureDescription *>(uniformOf(c, 4).u.ptr), 1, &width), 0u);
    EXPECT_EQ(width.u.n32, 13u);
}

TEST_F(LcPatterns, ChromeWithAZeroVectorStaysOnItsRamp) {
    // The fall-back direction is made unit length: |rf . v| stays within the
    // ramp for every unit reflection, so no point turns red.
    RtShader *c = fresh("chrome");
    set(c, "mix", real(0));
    set(c, "vector", vec(RI_TYPE_VECTOR, 0, 0, 0));
    const RtData v = uniformOf(c, 0);
    EXPECT_NEAR(std::sqrt(v.u.dv[0] * v.u.dv[0] + v.u.dv[1] * v.u.dv[1] + v.u.dv[2] * v.u.dv[2]), 1.0, 1e-12);
    EXPECT_NEAR(v.u.dv[2] / v.u.dv[1], 0.5, 1e-12);
    // The reflection along (0, 1, 0.5) itself: the worst case.
    g->unitI[0] = 0, g->unitI[1] = -1 / std::sqrt(1.25), g->unitI[2] = -0.5 / std::sqrt(1.25);
    N[0] = 0, N[1] = 1 / std::sqrt(1.25), N[2] = 0.5 / std::sqrt(1.25);
    EXPECT_NE(shadeP(c, 0, 0, 0), RED);
    std::mt19937 rng(111);
    std::normal_distribution<double> n;
    for (int i = 0; i < 2000; ++i) {
        double a[3] = {n(rng), n(rng), n(rng)}, b[3] = {n(rng), n(rng), n(rng)};
        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        for (int k = 0; k < 3; ++k) g->unitI[k] = a[k] / la, N[k] = b[k] / lb;
        ASSERT_NE(shadeP(c, 0, 0, 0), RED) << i;
    }
}

TEST_F(LcPatterns, BlueMarbleFillsItsTableAndWeights) {
    RtShader *m = fresh("blue marble");
    EXPECT_EQ(flag(m, 7), 0x24u);
    auto *d = static_cast<RtTextureDescription *>(uniformOf(m, 3).u.ptr);
    ASSERT_NE(d, nullptr);
    RtData data{}, width{};
    ASSERT_EQ(RiTextureDescriptionGetArg(d, 0, &data), 0u);
    ASSERT_EQ(RiTextureDescriptionGetArg(d, 1, &width), 0u);
    EXPECT_EQ(width.u.n32, 256u);
    const float *table = static_cast<const float *>(data.u.ptr);
    ASSERT_NE(table, nullptr);
    EXPECT_FLOAT_EQ(table[0], 0.5f);
    EXPECT_FLOAT_EQ(table[2], 0.7f);
    EXPECT_FLOAT_EQ(table[255 * 3 + 2], 0.7f);
    double knots[39];
    const double ramp[13][3] = {{0.5, 0.5, 0.7}, {0.5, 0.5, 0.7}, {0.4, 0.4, 0.6},  {0.4, 0.4, 0.6}, {0.4, 0.4, 0.6},
                                {0.5, 0.5, 0.7}, {0.5, 0.5, 0.7}, {0.3, 0.3, 0.52}, {0.3, 0.3, 0.52}, {0.2, 0.2, 0.4},
                                {0.2, 0.2, 0.4}, {0.5, 0.5, 0.7}, {0.2, 0.2, 0.4}};
    std::memcpy(knots, ramp, sizeof knots);
    double c[3];
    ASSERT_EQ(RiSplineColour(c, 100 / 256.0, 13, knots), 1);
    EXPECT_FLOAT_EQ(table[100 * 3 + 1], (float)c[1]);
    struct Case {
        RtInt32 detail;
        double w0, w3;
    };
    for (const Case &k : {Case{1, 1, 0}, Case{2, 0.66, 0}, Case{3, 0.571, 0}, Case{9, 0.533, 0.067}}) {
        set(m, "detail", int32(k.detail));
        EXPECT_EQ(uniformOf(m, 1).u.dv[0], k.w0) << k.detail;
        EXPECT_EQ(uniformOf(m, 1).u.dv[3], k.w3) << k.detail;
    }
    // Every shaded colour is a bluish grey of the ramp, never the red of a
    // failed spline.
    std::mt19937 rng(112);
    std::uniform_real_distribution<double> at(-10, 10);
    for (int i = 0; i < 2000; ++i) {
        const Colour col = shadeP(m, at(rng), at(rng), at(rng));
        ASSERT_EQ(col[0], col[1]) << i;
        ASSERT_GE(col[2] - col[0], 0.19) << i;
        ASSERT_LE(col[2] - col[0], 0.23) << i;
    }
}

TEST_F(LcPatterns, BasePassesTheIncomingColour) {
    RtShader *b = create(RI_SHADER_CLASS_COLOUR, "base");
    Ci[0] = 0.1, Ci[1] = 0.2, Ci[2] = 0.3;
    const Colour expected = {0.1, 0.2, 0.3};
    EXPECT_EQ(shadeP(b, 0, 0, 0), expected);
    runUpdate(b);
    EXPECT_EQ(flag(b, 7) & 0x30u, 0x30u);
}

} // namespace
