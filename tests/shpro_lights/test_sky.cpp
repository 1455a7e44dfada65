// Sky lights: the luminance models against the CIE formulas, the zenith
// luminances, the overcast sky's power and irradiance, the hemisphere mesh
// (solid angles, balance) and the sky's arguments and lifecycle.
#include <random>

#include "lights_fixture.h"
#include "reference_tables.h"

namespace {

constexpr double PI = 3.141592653589793;

template <class F> F callback(RtControlId id) { return reinterpret_cast<F>(RiCallBackGet(id)); }

class SkyTest : public LightsTest {
protected:
    // A sky light of the type, prerendered, in the render-data slot of a
    // test light.
    RtLightSkyRenderData *makeSky(RtInt32 type, double minimumQuality, double maximumQuality,
                                  RtLight **lightOut = nullptr, RtShader **shaderOut = nullptr) {
        RtLight *light = makeLight(shaderOut);
        if (!light) return nullptr;
        RtLightSkyRenderData *sky = RiLightSkyRenderDataCreate();
        if (!sky) return nullptr;
        RtData d = integer(type);
        RiLightSkyRenderDataSetArg(sky, 8, &d);
        RtData white{};
        white.type = RI_TYPE_COLOUR;
        white.u.dv[0] = white.u.dv[1] = white.u.dv[2] = 1;
        RiLightSkyRenderDataSetArg(sky, 0, &white);
        d = number(minimumQuality);
        RiLightSkyRenderDataSetArg(sky, 4, &d);
        d = number(maximumQuality);
        RiLightSkyRenderDataSetArg(sky, 12, &d);
        d = number(30);
        RiLightSkyRenderDataSetArg(sky, 6, &d);
        d = vector(0, 1, 0);
        RiLightSkyRenderDataSetArg(sky, 9, &d);
        d = vector(0, 0, 1);
        RiLightSkyRenderDataSetArg(sky, 10, &d);
        light->renderData = sky;
        if (RiLightSkyRenderDataPrerender(sky, light) != 0u) return nullptr;
        skies.push_back(sky);
        if (lightOut) *lightOut = light;
        return sky;
    }
    void TearDown() override {
        for (RtLightSkyRenderData *s : skies) RiLightSkyRenderDataDestroy(s);
        LightsTest::TearDown();
    }
    std::vector<RtLightSkyRenderData *> skies;
};

RtSkyDistributionFunc distributionOf(RtInt32 type) {
    RtSkyDistributionFunc f = nullptr;
    RiSkyModelGet(type, nullptr, &f);
    return f;
}
RtSkyZenithFunc zenithOf(RtInt32 type) {
    RtSkyZenithFunc f = nullptr;
    RiSkyModelGet(type, &f, nullptr);
    return f;
}

TEST(SkyModels, OvercastIsTheCieOvercastGradation) {
    RtSkyDistributionFunc f = distributionOf(1);
    ASSERT_NE(f, nullptr);
    for (const auto &row : kOvercast) EXPECT_NEAR(f(row[0], 0.7, 1.0), row[1], 1e-9) << row[0];
}

TEST(SkyModels, ClearSkiesFollowTheCieGeneralSkyTwelve) {
    for (RtInt32 type : {3, 6}) {
        RtSkyDistributionFunc f = distributionOf(type);
        ASSERT_NE(f, nullptr);
        for (const auto &row : kCie12)
            EXPECT_NEAR(f(row[0], row[1], row[2]) / row[3], 1.0, 0.001)
                << "type " << type << " h " << row[0] << " hs " << row[1] << " g " << row[2];
    }
}

TEST(SkyModels, ZenithLuminances) {
    const double top = PI / 2, thirty = PI / 6;
    struct {
        RtInt32 type;
        double hs, expected, tolerance;
    } cases[] = {
        {1, top, 15070, 0.01},   {4, top, 8711.7, 0.01},   {5, top, 28856.1, 0.01},
        {6, top, 16854.2, 0.01}, {1, thirty, 4751.24, 0.01}, {6, thirty, 1834.58, 0.01},
    };
    for (const auto &c : cases) EXPECT_NEAR(zenithOf(c.type)(c.hs), c.expected, c.tolerance) << c.type;
    // Every distribution is 1 at the zenith (the sun at 30 degrees).
    for (RtInt32 type = 1; type <= 6; ++type)
        EXPECT_NEAR(distributionOf(type)(PI / 2, thirty, PI / 3), 1.0, 0.002) << type;
    EXPECT_EQ(RiSkyModelGet(7, nullptr, nullptr), 0x40000012u);
}

TEST_F(SkyTest, OvercastPowerAndIrradianceMatchTheIntegrals) {
    RtLight *light = nullptr;
    RtLightSkyRenderData *sky = makeSky(1, 0.5, 0.5, &light);
    ASSERT_NE(sky, nullptr);
    const double lz = sky->zenithLuminance;
    EXPECT_NEAR(lz, zenithOf(1)(PI / 6), 1e-9);
    double power[3];
    RiLightSkyEvaluatePower(light, power);
    EXPECT_NEAR(RiPhotoConvertToPhoto(power) / (4 * PI / 3 * lz), 1.0, 0.02);
    // An unshadowed upward point: the cosine-weighted sum of the samples.
    const P3 up = {0, 0, 1};
    RtLightContext *c = context(light, {0, 0, 0}, &up);
    RtInt32 lit = 1;
    ASSERT_EQ(RiLightSkySamplesInitialise(c, &lit, sky), 0u);
    ASSERT_EQ(c->complete, 1u);
    double sum = 0;
    for (RtLightSample *s : samples(c)) sum += RiPhotoConvertToPhoto(s->colour) * s->cosine;
    EXPECT_NEAR(sum / (7 * PI / 9 * lz), 1.0, 0.02);
    // A normal within one degree of straight down sees nothing; two degrees
    // off it is still lit.
    const P3 down = {0, 0, -1};
    c = context(light, {0, 0, 0}, &down);
    lit = 1;
    ASSERT_EQ(RiLightSkySamplesInitialise(c, &lit, sky), 0u);
    EXPECT_EQ(lit, 0);
    const P3 tilted = {std::sin(2 * PI / 180), 0, -std::cos(2 * PI / 180)};
    c = context(light, {0, 0, 0}, &tilted);
    lit = 1;
    ASSERT_EQ(RiLightSkySamplesInitialise(c, &lit, sky), 0u);
    EXPECT_EQ(lit, 1);
}

TEST_F(SkyTest, MinimumLevelsGiveTheirLeafCounts) {
    struct {
        double quality;
        size_t leaves;
    } cases[] = {{0, 4}, {0.4, 64}};
    for (const auto &k : cases) {
        RtLight *light = nullptr;
        RtLightSkyRenderData *sky = makeSky(1, k.quality, k.quality, &light);
        ASSERT_NE(sky, nullptr);
        const P3 up = {0, 0, 1};
        RtLightContext *c = context(light, {0, 0, 0}, &up);
        RtInt32 lit = 1;
        ASSERT_EQ(RiLightSkySamplesInitialise(c, &lit, sky), 0u);
        EXPECT_EQ(samples(c).size(), k.leaves) << k.quality;
    }
}

// Solid angles: the roots are the spherical triangles python3 measures;
// every split keeps the parent's solid angle; active leaves sharing an edge
// never differ by more than one level.
TEST_F(SkyTest, MeshSolidAnglesAddUpAndLeavesStayBalanced) {
    RtLight *light = nullptr;
    RtLightSkyRenderData *sky = makeSky(3, 0, 0, &light);
    ASSERT_NE(sky, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(sky->roots[k]->solidAngle, kRootSolidAngles[k][0], 1e-12) << k;
    const unsigned seed = testSeed();
    std::mt19937 random(seed);
    const P3 up = {0, 0, 1};
    sky->context = context(light, {0, 0, 0}, &up);
    for (int round = 0; round < 3; ++round) {
        RiSkyMeshReset(sky);
        for (int step = 0; step < 150; ++step) {
            std::vector<RtSkyPatch *> leaves;
            std::vector<RtSkyPatch *> stack(sky->roots, sky->roots + 4);
            while (!stack.empty()) {
                RtSkyPatch *p = stack.back();
                stack.pop_back();
                if (p->flags & RI_SKY_PATCH_ACTIVE_LEAF) leaves.push_back(p);
                else stack.insert(stack.end(), p->children, p->children + 4);
            }
            RtSkyPatch *p = leaves[random() % leaves.size()];
            RtInt32 split = 0;
            ASSERT_EQ(RiSkyPatchSplit(sky, p, &split), 0u);
            if (!split) continue;
            double sum = 0;
            for (RtSkyPatch *c : p->children) sum += c->solidAngle;
            ASSERT_NEAR(sum, p->solidAngle, 1e-12);
        }
        // Balance: every active leaf's neighbours are active leaves at most
        // one level apart, or inner patches at its own level.
        std::vector<RtSkyPatch *> stack(sky->roots, sky->roots + 4);
        while (!stack.empty()) {
            RtSkyPatch *p = stack.back();
            stack.pop_back();
            if (!(p->flags & RI_SKY_PATCH_ACTIVE_LEAF)) {
                stack.insert(stack.end(), p->children, p->children + 4);
                continue;
            }
            const int level = (int)((p->flags & RI_SKY_PATCH_LEVEL) >> RI_SKY_PATCH_LEVEL_SHIFT);
            for (int e = 0; e < 3; ++e) {
                RtSkyPatch *n = RiSkyPatchNeighbour(sky, p, e);
                if (!n) continue;
                const int nl = (int)((n->flags & RI_SKY_PATCH_LEVEL) >> RI_SKY_PATCH_LEVEL_SHIFT);
                EXPECT_LE(std::abs(nl - level), 1) << "seed " << seed;
                if (!(n->flags & RI_SKY_PATCH_ACTIVE_LEAF)) {
                    // An inner neighbour at the leaf's level: its children at
                    // the shared edge are leaves one level deeper (or inner at
                    // most one level deeper themselves).
                    EXPECT_EQ(nl, level) << "seed " << seed;
                    for (RtSkyPatch *c : n->children) {
                        const int cl = (int)((c->flags & RI_SKY_PATCH_LEVEL) >> RI_SKY_PATCH_LEVEL_SHIFT);
                        const bool touches = (c->corners[0] == p->corners[(e + 1) % 3] ||
                                              c->corners[1] == p->corners[(e + 1) % 3] ||
                                              c->corners[2] == p->corners[(e + 1) % 3] ||
                                              c->corners[0] == p->corners[(e + 2) % 3] ||
                                              c->corners[1] == p->corners[(e + 2) % 3] ||
                                              c->corners[2] == p->corners[(e + 2) % 3]);
                        if (touches) {
                            EXPECT_LE(cl, level + 1) << "seed " << seed;
                        }
                    }
                }
            }
        }
    }
}

// The sky's arguments: clamping with the diagnostics of the value given and
// the value used, the frame of parallel north and zenith, the level cap.
TEST_F(SkyTest, ArgumentsClampAndTheFrameIsRepaired) {
    RtLightSkyRenderData *sky = RiLightSkyRenderDataCreate();
    ASSERT_NE(sky, nullptr);
    skies.push_back(sky);
    RtData d = number(-5);
    EXPECT_EQ(RiLightSkyRenderDataSetArg(sky, 6, &d), 0u);
    EXPECT_EQ(sky->solarAltitude, 0.0);
    const CapturedDiagnostic *diag = lastDiagnostic(644);
    ASSERT_NE(diag, nullptr);
    EXPECT_EQ(diag->args[0].u.d, -5.0);
    EXPECT_EQ(diag->args[1].u.d, 0.0);
    d = number(360);
    RiLightSkyRenderDataSetArg(sky, 7, &d);
    EXPECT_EQ(sky->solarAzimuth, 0.0);
    EXPECT_TRUE(sawDiagnostic(645));
    d = number(0);
    RiLightSkyRenderDataSetArg(sky, 13, &d);
    EXPECT_EQ(sky->threshold, 0.001);
    EXPECT_EQ(RiLightSkyRenderDataSetArg(nullptr, 0, &d), 0x40000012u);

    // North equal to the zenith: zenith (-1, 0, 0), east (0, -1, 0).
    RtLight *light = makeLight();
    d = integer(1);
    RiLightSkyRenderDataSetArg(sky, 8, &d);
    d = vector(0, 0, 1);
    RiLightSkyRenderDataSetArg(sky, 9, &d);
    RiLightSkyRenderDataSetArg(sky, 10, &d);
    d = number(1);
    RiLightSkyRenderDataSetArg(sky, 4, &d);
    d = number(0);
    RiLightSkyRenderDataSetArg(sky, 12, &d);
    light->renderData = sky;
    ASSERT_EQ(RiLightSkyRenderDataPrerender(sky, light), 0u);
    EXPECT_NEAR(sky->zenith[0], -1, 1e-12);
    EXPECT_NEAR(sky->east[1], -1, 1e-12);
    // Minimum quality 1 and maximum 0 are swapped.
    EXPECT_EQ(sky->minimumLevel, 0u);
    EXPECT_EQ(sky->maximumLevel, 6u);
    EXPECT_EQ(sky->adaptive, 1);
}

// A minimum quality beyond 1 would put millions of shadow-tested leaves in
// the mesh of every point: it is held at 1 (level 6), with a diagnostic.
TEST_F(SkyTest, MinimumQualityIsCapped) {
    RtLight *light = nullptr;
    RtLightSkyRenderData *sky = makeSky(1, 3, 3, &light);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->minimumLevel, 6u);
    EXPECT_EQ(sky->maximumLevel, 9u);
    const CapturedDiagnostic *diag = lastDiagnostic(647);
    ASSERT_NE(diag, nullptr);
    EXPECT_EQ(diag->args[0].u.d, 3.0);
    EXPECT_EQ(diag->args[1].u.d, 1.0);
}

// Prerendering twice makes a new transform, colour handle and mesh and
// releases the old ones (ASan's leak check holds the test to it).
TEST_F(SkyTest, SecondPrerenderReleasesTheFirst) {
    RtLight *light = nullptr;
    RtLightSkyRenderData *sky = makeSky(6, 0.3, 0.8, &light);
    ASSERT_NE(sky, nullptr);
    RtData t = number(5000);
    RiLightSkyRenderDataSetArg(sky, 1, &t);
    ASSERT_EQ(RiLightSkyRenderDataPrerender(sky, light), 0u);
    const RtNat32 patches = sky->patchCount;
    ASSERT_EQ(RiLightSkyRenderDataPrerender(sky, light), 0u);
    EXPECT_EQ(sky->patchCount, patches);
    EXPECT_EQ(sky->ownsColourHandle, 1);
}

TEST_F(SkyTest, AdaptiveSkyRefinesToItsThreshold) {
    RtLight *light = nullptr;
    RtLightSkyRenderData *sky = makeSky(3, 0, 1, &light);
    ASSERT_NE(sky, nullptr);
    RtData th = number(0.001);
    RiLightSkyRenderDataSetArg(sky, 13, &th);
    const P3 n = {0.3, 0, 0.95};
    RtLightContext *c = context(light, {0, 0, 0}, &n);
    // Shadows from a half-transparent test method make the leaves partly
    // lit, so that refinement is due.
    light->activeShadowTest = (RtFunc) + [](RtLight *, RtLightContext *, RtLightSample *s, RtInt32 *visible) -> RtStatus {
        s->visibility = s->direction[0] > 0.2 ? 0.0 : 1.0;
        *visible = s->visibility > 0;
        return 0;
    };
    c->shadowsOn = 1;
    RtInt32 lit = 1;
    ASSERT_EQ(RiLightSkySamplesInitialise(c, &lit, sky), 0u);
    auto refine = callback<RtLightRefineMethod>(RI_CALLBACK_SHPRO_SKY_REFINE_SOLUTION);
    ASSERT_NE(refine, nullptr);
    if (c->complete == 0) {
        RtInt32 more = 1;
        RtDouble value = 0;
        ASSERT_EQ(refine(c, 0, 0, 0, 0, &more, &value), 0u);
        EXPECT_EQ(more, 0);
    }
    EXPECT_EQ(c->complete, 1u);
    EXPECT_GT(samples(c).size(), 4u);
    // Refinement goes no deeper than the maximum level.
    std::vector<RtSkyPatch *> stack(sky->roots, sky->roots + 4);
    while (!stack.empty()) {
        RtSkyPatch *p = stack.back();
        stack.pop_back();
        EXPECT_LE((p->flags & RI_SKY_PATCH_LEVEL) >> RI_SKY_PATCH_LEVEL_SHIFT, sky->maximumLevel);
        if (!(p->flags & RI_SKY_PATCH_ACTIVE_LEAF)) stack.insert(stack.end(), p->children, p->children + 4);
    }
}

TEST_F(SkyTest, RadianceOfOneDirection) {
    RtShader *shader = nullptr;
    RtLight *light = nullptr;
    RtLightSkyRenderData *sky = makeSky(1, 0, 0, &light, &shader);
    ASSERT_NE(sky, nullptr);
    auto radiance = callback<RtStatus (*)(RtShader *, RtDouble, RtDouble, RtDouble *)>(RI_CALLBACK_SHPRO_SKY_RADIANCE);
    ASSERT_NE(radiance, nullptr);
    double out[3];
    ASSERT_EQ(RiShaderReset(shader), 0u);
    ASSERT_EQ(radiance(shader, 90, 0, out), 0u);
    EXPECT_NEAR(RiPhotoConvertToPhoto(out), sky->zenithLuminance, 1e-6 * sky->zenithLuminance);
    ASSERT_EQ(radiance(shader, 95, -30, out), 0u);
    const CapturedDiagnostic *a = lastDiagnostic(1118), *b = lastDiagnostic(1119);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->args[0].u.d, 90.0);
    EXPECT_EQ(b->args[0].u.d, 330.0);
    EXPECT_EQ(radiance(nullptr, 10, 0, out), 0x40000012u);
}

} // namespace
