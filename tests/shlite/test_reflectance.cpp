// The pattern reflectance shaders: the chrome table (shared by the
// instances, the same at every build, built without touching the kernel's
// random sequence) and the chrome look-up by the reflected direction; the
// base multiply.
#include <cmath>

#include "quarn/risysrandom.h"
#include "shlite/shlite_fixture.h"

namespace {

class LiteReflectance : public LiteShaderTest {
public:
    // A chrome instance that shows the table alone.
    RtShader *chromeOnly() {
        RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "chrome 2D");
        if (!s) return nullptr;
        set(s, "ambient factor", real(0));
        set(s, "diffuse factor", real(0));
        set(s, "specular factor", real(0));
        set(s, "chrome factor", real(1));
        return s;
    }
    // "Co" for the reflected direction R (unit), with N = +z.
    std::array<double, 3> shade(RtShader *s, const double R[3]) {
        RtShadingGlobals *g = globals();
        RtDouble N[3] = {0, 0, 1};
        RtDouble *saved = g->N;
        g->N = N;
        g->unitI[0] = R[0], g->unitI[1] = R[1], g->unitI[2] = -R[2];
        g->Co[0] = g->Co[1] = g->Co[2] = 1;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        g->N = saved;
        return {g->Co[0], g->Co[1], g->Co[2]};
    }
    std::vector<std::array<double, 3>> survey(RtShader *s) {
        std::vector<std::array<double, 3>> colours;
        for (int i = 0; i < 400; ++i) {
            const double azimuth = i * 0.7853, elevation = std::fmod(i * 0.3131, M_PI);
            const double R[3] = {std::sin(elevation) * std::cos(azimuth), std::sin(elevation) * std::sin(azimuth),
                                 std::cos(elevation)};
            colours.push_back(shade(s, R));
        }
        return colours;
    }
};

const double PALETTE[10][3] = {
    {0.25, 0.25, 0.25}, {0.9, 0.9, 0.9}, {0.4, 0.4, 0.5}, {0.9, 0.9, 1.0}, {0.5, 0.6, 0.6},
    {0.5, 0.5, 0.6},    {1.0, 1.0, 1.0}, {1.0, 1.0, 1.0}, {0.5, 0.5, 0.7}, {0.15, 0.15, 0.26},
};

TEST_F(LiteReflectance, ChromeTablesBuiltApartAreIdenticalAndLeaveTheRandomSequence) {
    // The kernel's sequence from a known seed, with and without a table
    // built between two draws.
    ASSERT_EQ(RiRandomInitialise(1234), 0u);
    const float first = RiRandomFloat(), second = RiRandomFloat();
    ASSERT_EQ(RiRandomInitialise(1234), 0u);
    EXPECT_EQ(RiRandomFloat(), first);
    RtShader *a = chromeOnly();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RiRandomFloat(), second);

    const auto before = survey(a);
    // The control colour at column 0, row 0 is the first draw of a
    // generator seeded 0.
    RtRandomGenerator *g = RiRandomGeneratorCreate();
    ASSERT_NE(g, nullptr);
    RiRandomGeneratorInitialise(0, g);
    const double x = RiRandomGeneratorFloat(g);
    RiRandomGeneratorDestroy(g);
    const double straightUp[3] = {1, 0, 1};
    const auto corner = shade(a, straightUp); // R.y = 0: column 0; R.z >= 1: row 0
    for (int c = 0; c < 3; ++c) EXPECT_EQ(corner[c], PALETTE[(int)(9 * x + 0.5)][c]);

    // A second instance shares the table; with both gone it is freed and a
    // new instance builds the same table again.
    RtShader *b = chromeOnly();
    EXPECT_EQ(survey(b), before);
    destroy(a);
    EXPECT_EQ(survey(b), before);
    destroy(b);
    RtShader *c = chromeOnly();
    EXPECT_EQ(survey(c), before);
    // Every colour lies within the palette's span.
    for (const auto &colour : before)
        for (double v : colour) {
            EXPECT_GE(v, 0.15);
            EXPECT_LE(v, 1.0);
        }
}

TEST_F(LiteReflectance, ChromeUpdateDerivesItsScalesAndFactors) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "chrome 2D");
    set(s, "roughness", real(0.0001)); // the least the range lets through
    EXPECT_NEAR(uniformOf(s, 2).u.d, 10000.0, 1e-9);
    set(s, "roughness", real(0.25));
    EXPECT_EQ(uniformOf(s, 2).u.d, 4.0);
    EXPECT_NEAR(uniformOf(s, 1).u.d, 31.830988618379067, 1e-12);
    EXPECT_NEAR(uniformOf(s, 0).u.d, 63.66197723675813, 1e-12);
    set(s, "diffuse factor", real(0.375));
    EXPECT_EQ(argOf(s, "reflectance kd").u.d, 0.375);
    // All factors 0: black, whatever the direction.
    RtShader *dark = chromeOnly();
    set(dark, "chrome factor", real(0));
    const double R[3] = {0.3, 0.4, std::sqrt(1 - 0.25)};
    for (double c : shade(dark, R)) EXPECT_EQ(c, 0.0);
    // R.y = 0 uses column 0 for any R.x; R.z below -1 is clamped.
    RtShader *lit = chromeOnly();
    const double plusX[3] = {0.6, 0, 0.8}, minusX[3] = {-0.6, 0, 0.8};
    EXPECT_EQ(shade(lit, plusX), shade(lit, minusX));
}

TEST_F(LiteReflectance, BaseMultipliesCoByCi) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "base");
    RtShadingGlobals *g = globals();
    RtDouble Ci[3] = {1, 1, 1};
    RtDouble *saved = g->Ci;
    g->Ci = Ci;
    g->Co[0] = 0.2, g->Co[1] = 0.4, g->Co[2] = 0.6;
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    EXPECT_EQ(g->Co[0], 0.2);
    EXPECT_EQ(g->Co[2], 0.6);
    Ci[0] = 0.5, Ci[1] = 0, Ci[2] = 2;
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 3), 0u);
    EXPECT_EQ(g->Co[0], 0.1);
    EXPECT_EQ(g->Co[1], 0.0);
    EXPECT_EQ(g->Co[2], 1.2);
    g->Ci = saved;
}

} // namespace
