// Reflectance terms: the Fresnel reflectances, the micro-facet distribution,
// the per-sample formulas of the built-in classes on hand-built samples, the
// illumination methods over hand-built light groups, the one-shot powers,
// the shadow term and the two controls the terms answer.
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rireflect.h"
#include "rishaddb/shaddbint.h"
#include "rishader/shadint.h"
#include "shader/shader_fixture.h"

namespace {

const double PI = 3.14159265358979323846;
// Both the sine and the cosine of 45 degrees, so {S45, 0, S45} is a unit vector halfway between x
// and z.
const double S45 = std::sqrt(0.5);

// Samples linked in a circular list.
struct Samples {
    std::vector<RtLightSample> items;
    // The cosine is passed in and not derived from the direction, so a test can choose the two
    // separately. The visibility is 1 throughout.
    void add(double lx, double ly, double lz, double r, double g, double b, double cosine) {
        RtLightSample s{};
        s.direction[0] = lx;
        s.direction[1] = ly;
        s.direction[2] = lz;
        s.colour[0] = r;
        s.colour[1] = g;
        s.colour[2] = b;
        s.cosine = cosine;
        s.visibility = 1;
        items.push_back(s);
    }
    // Links the samples only now, because push_back may move them and leave earlier pointers
    // dangling. It has to be called again after a further add.
    RtLightSample *list() {
        // With three samples the last one links to index 3 % 3 = 0; a single sample links to
        // itself.
        for (size_t i = 0; i < items.size(); ++i) items[i].next = &items[(i + 1) % items.size()];
        return items.empty() ? nullptr : &items[0];
    }
};

// Hand-built groups handed to the illumination methods.
RtLightGroup *g_default = nullptr;
RtGenericReference *g_active = nullptr;
RtGenericReference *g_lights = nullptr;
RtLightGroup *defaultGroupOf(RtShadingState *) { return g_default; }
RtGenericReference *activeGroupsOf(RtShadingState *) { return g_active; }
RtGenericReference *lightListOf(RtShadingState *) { return g_lights; }

// A neutral group: intensity, colour and multiplier are 1 and the scale flag stays 0. The samples
// are not copied, so their owner has to outlive the group.
RtLightGroup makeGroup(RtLightSample *samples, int on = 1) {
    RtLightGroup g{};
    g.on = on;
    g.intensity = 1;
    g.colour[0] = g.colour[1] = g.colour[2] = 1;
    g.multiplier[0] = g.multiplier[1] = g.multiplier[2] = 1;
    g.visibleSamples = samples;
    return g;
}

// Test lights: slot 19 answers one sample whose colour depends on whether
// shadows are wanted.
struct TestLight {
    RtLight *light;
    double lit[3];
    double shadowed[3];
    bool noShadowedSample;
    RtLightSample sample;
};
std::vector<TestLight> *g_testLights = nullptr;

// Finds the record by light pointer and answers with its lit or shadowed colour, depending on the
// shadows argument. *out is set to null first, so a light without a record gives no sample and
// still returns 0.
RtStatus illuminateTest(RtLight *light, RtInt32 shadows, RtPrim *, void *, const RtDouble *, const RtDouble *,
                        RtDouble, RtDouble, RtDouble, RtLightSample **out) {
    *out = nullptr;
    for (TestLight &t : *g_testLights)
        if (t.light == light) {
            if (shadows && t.noShadowedSample) return 0;
            t.sample = RtLightSample{};
            std::memcpy(t.sample.colour, shadows ? t.shadowed : t.lit, sizeof t.sample.colour);
            // Even one sample has to form a closed ring, like the lists of Samples.
            t.sample.next = &t.sample;
            *out = &t.sample;
        }
    return 0;
}

// The default tolerance takes up rounding in the formulas; 0 asks for exact equality, for values
// that must not have been touched.
void expectColour(const double *c, double r, double g, double b, double tol = 1e-9) {
    EXPECT_NEAR(c[0], r, tol);
    EXPECT_NEAR(c[1], g, tol);
    EXPECT_NEAR(c[2], b, tol);
}

class ReflectanceTerms : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        g_default = nullptr;
        g_active = nullptr;
        g_lights = nullptr;
        // Puts the globals above in place of the real light lookup. One function serves two of the
        // four entries, so both see the same list of groups.
        state->reflect.lightSource = ShReflectLightSource{defaultGroupOf, activeGroupsOf, activeGroupsOf, lightListOf};
        RtShadingGlobals *g = globals();
        const double up[3] = {0, 0, 1};
        std::memcpy(g->N, up, sizeof up);
        std::memcpy(g->Ng, up, sizeof up);
        // The view ray points straight down onto a surface facing up, so the mirror direction is
        // straight up and a light overhead lies along the half way vector too.
        g->unitI[0] = 0;
        g->unitI[1] = 0;
        g->unitI[2] = -1;
        g->inside_solid = 0;
        // Both one-shot powers start at 0, so the exponent passed to a term is used unless a test
        // sets one.
        g->specular_power = 0;
        g->phong_power = 0;
    }
    void TearDown() override {
        // Taken back before the lists are freed, so the state has no way to reach them during the
        // rest of the tear-down.
        if (state) state->reflect.lightSource = ShReflectLightSource{};
        if (g_active) RiGenericReferenceDestroy(g_active, nullptr);
        if (g_lights) RiGenericReferenceDestroy(g_lights, nullptr);
        g_active = g_lights = nullptr;
        ShaderTest::TearDown();
    }
    // Method 0 of a built-in class with data over samples.
    std::vector<double> method0(RtNat32 id, void *data, RtLightSample *samples) {
        RtReflectanceClass *c = RiReflectanceClassFindById(id);
        EXPECT_NE(c, nullptr);
        // An ASSERT is not possible in a function with a return value, so a missing class is
        // reported above and then left with zeros.
        if (!c) return {0, 0, 0};
        c->data = data;
        double out[3] = {0, 0, 0};
        auto m0 = (RtReflectanceEvaluate)c->methods[RI_REFLECTANCE_METHOD_EVALUATE];
        EXPECT_EQ(m0(c, globals(), samples, out), 0u);
        // The class record is shared, so it must not keep a pointer to the caller's local data.
        c->data = nullptr;
        return {out[0], out[1], out[2]};
    }
};

TEST_F(ReflectanceTerms, FresnelReflectancesAtNormalIncidence) {
    const double down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
    double F = 0;
    EXPECT_EQ(RiFresnelSolidReflectCompute(&F, nullptr, nullptr, 1.5, down, up), 1);
    // ((1.5 - 1) / (1.5 + 1))^2 = 0.2^2 = 0.04.
    EXPECT_NEAR(F, 0.04, 1e-12);
    // From inside glass at a grazing angle: total internal reflection.
    const double grazing[3] = {0.9, 0, std::sqrt(1 - 0.81)};
    // The ray goes the same way as the normal, so it leaves the solid. Its sine of 0.9 times 1.5
    // is 1.35, above 1, so there is no transmitted ray: the return value is 0 and F is 1.
    EXPECT_EQ(RiFresnelSolidReflectCompute(&F, nullptr, nullptr, 1.5, grazing, up), 0);
    EXPECT_EQ(F, 1.0);
    // The conductor reflectance per channel.
    const double n[3] = {0.2, 1.1, 1.5}, k[3] = {3.9, 2.5, 0};
    double c[3] = {0, 0, 0};
    RiFresnelReflectCompute(c, nullptr, n, k, down, up);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The third channel has k = 0, which reduces the formula to the 0.04 of plain glass; the
        // first gives 15.85 / 16.65, about 0.952.
        EXPECT_NEAR(c[i], ((n[i] - 1) * (n[i] - 1) + k[i] * k[i]) / ((n[i] + 1) * (n[i] + 1) + k[i] * k[i]), 1e-12);
    }
}

TEST_F(ReflectanceTerms, MicroFacetSchlick) {
    const double N[3] = {0, 0, 1};
    const double c99 = 0.99, s99 = std::sqrt(1 - c99 * c99);
    // H is the direction of a minus b, so a zero b lets a stand for H itself. In the 60 degree
    // case the cosine is 0.5, 0.0625 is 0.5 to the fourth and -0.75 is 0.5 squared minus 1. The
    // same expression gives 1/PI at cosine 1 and -1/PI at cosine -1, so the sign of the cosine is
    // kept.
    struct Case {
        const char *what;
        double a[3], b[3], r, expected;
    } cases[] = {
        {"smooth, H along N", {0, 0, 1}, {0, 0, -1}, 0.005, 1},
        {"smooth, H just inside the 0.99 cosine", {s99 * 0.9, 0, c99 + 0.001}, {0, 0, 0}, 0.005, 1},
        {"smooth, H just outside the 0.99 cosine", {s99 * 1.2, 0, c99}, {0, 0, 0}, 0.005, 0},
        {"A equal to B: H is N", {1, 2, 3}, {1, 2, 3}, 0.005, 1},
        {"rough, H along N", {0, 0, 1}, {0, 0, -1}, 0.5, 1 / PI},
        {"rough, 60 degrees", {std::sqrt(0.75), 0, 0.5}, {0, 0, 0}, 0.5,
         0.5 * 0.0625 / (PI * (-0.75 * 0.25 + 1) * (-0.75 * 0.25 + 1))},
        {"rough, H below the surface", {0, 0, -1}, {0, 0, 0}, 0.5, -1 / PI},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(RiMicroFacetSchlick(N, c.a, c.b, c.r), c.expected, 1e-12);
    }
}

TEST_F(ReflectanceTerms, PerSampleFormulasOfTheBuiltInClasses) {
    const double index[3] = {0.2, 1.1, 1.5}, ext[3] = {3.9, 2.5, 0};
    auto conductor = [&](int i) {
        return ((index[i] - 1) * (index[i] - 1) + ext[i] * ext[i]) /
               ((index[i] + 1) * (index[i] + 1) + ext[i] * ext[i]);
    };
    // The view is straight up and the light at 45 degrees, so the half way vector is 22.5 degrees
    // from the normal. With exponent 2 the squared cosine, about 0.854, is the expected factor
    // itself.
    const double cosHalf2 = (1 + S45) / 2; // cos^2 of 22.5 degrees
    RtReflectanceSpecularData exp2{2};
    RtReflectanceSolidData glass{1.5, 1};
    RtReflectanceFresnelData metal{index, ext, 3};
    RtReflectanceNormalData below{{0, 0, -1}};
    // The normal lies along the light. The half way vector is then 22.5 degrees from it again, so
    // class 8 has to give the same result as class 1 at 45 degrees.
    const double tilted[3] = {S45, 0, S45};
    RtReflectanceSpecularNormalData specTilted{2, tilted};
    double transfer[2] = {0.3, 0.7};
    RtReflectanceSchlickData schlick{1.5, 376.70001220703125 / 1.5, 0.5, &transfer[0], &transfer[1]};
    // All samples have the colour 1, 0.5, 0.25, so the expected values keep that ratio unless the
    // class itself differs by channel, as the conductor does. For the transmitted part 1 - 0.04 =
    // 0.96.
    struct Case {
        const char *what;
        RtNat32 id;
        void *data;
        double L[3];
        double cosine;
        int insideSolid;
        double unitIz;
        double expected[3];
    } cases[] = {
        {"diffuse: cosine times colour", 0, nullptr, {S45, 0, S45}, S45, 0, -1, {S45, S45 / 2, S45 / 4}},
        {"specular overhead", 1, &exp2, {0, 0, 1}, 1, 0, -1, {1, 0.5, 0.25}},
        {"specular at 45 degrees", 1, &exp2, {S45, 0, S45}, S45, 0, -1, {cosHalf2, cosHalf2 / 2, cosHalf2 / 4}},
        {"specular opposite the half way", 1, &exp2, {0, 0, -1}, -1, 0, -1, {0, 0, 0}},
        {"Phong at 45 degrees", 5, &exp2, {S45, 0, S45}, S45, 0, -1, {0.5, 0.25, 0.125}},
        {"Phong opposite the reflection", 5, &exp2, {0, 0, -1}, -1, 0, -1, {0, 0, 0}},
        {"specular with a normal along the light", 8, &specTilted, {S45, 0, S45}, S45, 0, -1,
         {cosHalf2, cosHalf2 / 2, cosHalf2 / 4}},
        {"diffuse with a normal the light is behind", 7, &below, {0, 0, 1}, 1, 0, -1, {-1, -0.5, -0.25}},
        {"solid overhead", 2, &glass, {0, 0, 1}, 1, 0, -1, {1, 0.5, 0.25}},
        {"solid Fresnel overhead", 3, &glass, {0, 0, 1}, 1, 0, -1, {0.04, 0.02, 0.01}},
        {"solid Fresnel inside, transmitted part", 3, &glass, {0, 0, 1}, 1, 1, 1, {0.96, 0.48, 0.24}},
        {"solid Fresnel inside, below the index limit", 3, &glass, {0, 0, 1}, 1, 1, -1, {0, 0, 0}},
        {"conductor Fresnel overhead", 4, &metal, {0, 0, 1}, 1, 0, -1,
         {conductor(0), conductor(1) / 2, conductor(2) / 4}},
        {"micro-facet overhead", 6, &schlick, {0, 0, 1}, 1, 0, -1, {0.04 / PI, 0.02 / PI, 0.01 / PI}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both globals are set anew for each case, because the inside cases would otherwise change
        // the ones after them.
        globals()->inside_solid = c.insideSolid;
        globals()->unitI[2] = c.unitIz;
        Samples s;
        s.add(c.L[0], c.L[1], c.L[2], 1, 0.5, 0.25, c.cosine);
        const std::vector<double> out = method0(c.id, c.data, s.list());
        expectColour(out.data(), c.expected[0], c.expected[1], c.expected[2], 1e-9);
        // The samples stay as the lights left them for the other terms.
        expectColour(s.items[0].colour, 1, 0.5, 0.25, 0);
    }
}

TEST_F(ReflectanceTerms, OneShotPowersServeEverySampleOfOneTerm) {
    Samples s;
    s.add(S45, 0, S45, 1, 1, 1, S45);
    s.add(-S45, 0, S45, 1, 1, 1, S45);
    RtLightGroup group = makeGroup(s.list());
    g_default = &group;
    // The cosine of 22.5 degrees; both samples are at that angle, one on each side, so each sum is
    // twice one sample.
    const double p = std::sqrt((1 + S45) / 2);
    RtShadingGlobals *g = globals();
    double out[3];
    // Replaces the exponent 2 passed to the term. If it were used up by the first sample, the sum
    // would be p^8 + p^2 and not twice p^8.
    g->specular_power = 8;
    ASSERT_EQ(RiSpecularTerm(out, 2), 0u);
    expectColour(out, 2 * std::pow(p, 8), 2 * std::pow(p, 8), 2 * std::pow(p, 8));
    EXPECT_EQ(g->specular_power, 0);
    // The next term uses the exponent again.
    ASSERT_EQ(RiSpecularTerm(out, 2), 0u);
    expectColour(out, 2 * p * p, 2 * p * p, 2 * p * p);
    g->phong_power = 4;
    ASSERT_EQ(RiPhongTerm(out, 2), 0u);
    // The light is 45 degrees from the mirror direction, so each sample gives S45^4 = 0.25 and the
    // sum is 0.5.
    expectColour(out, 2 * std::pow(S45, 4), 2 * std::pow(S45, 4), 2 * std::pow(S45, 4));
    EXPECT_EQ(g->phong_power, 0);
}

TEST_F(ReflectanceTerms, IlluminationMethodsWalkTheGroups) {
    Samples a, b, c;
    a.add(0, 0, 1, 1, 1, 1, 1);
    b.add(0, 0, 1, 0.5, 0.5, 0.5, 1);
    c.add(0, 0, 1, 7, 7, 7, 1);
    // The switched-off group has the large colour 7, so any contribution from it would stand out
    // in the sum.
    RtLightGroup scaled = makeGroup(a.list()), plain = makeGroup(b.list()), off = makeGroup(c.list(), 0);
    scaled.scale = 1;
    scaled.multiplier[0] = 0.5;
    scaled.multiplier[1] = 1;
    scaled.multiplier[2] = 2;
    // A group that is on but has no samples must add nothing and must not be followed through its
    // null list.
    RtLightGroup empty = makeGroup(nullptr);
    void *groups[4] = {&scaled, &plain, &off, &empty};
    double out[3];
    // Without a group list only the default group counts; it is absent here.
    ASSERT_EQ(RiDiffuseTerm(out), 0u);
    expectColour(out, 0, 0, 0);
    g_default = &plain;
    ASSERT_EQ(RiDiffuseTerm(out), 0u);
    expectColour(out, 0.5, 0.5, 0.5);
    // With a group list the image chooses the method that adds every active
    // group's colour, scaled by the groups that scale.
    g_active = RiGenericListCreate(4, groups);
    ASSERT_NE(g_active, nullptr);
    // Has to come after g_active is set, because the choice of method is made here. TearDown frees
    // the list.
    ASSERT_FALSE(RI_STATUS_FAILED(RiShadingInitialiseImage(2)));
    ASSERT_EQ(RiDiffuseTerm(out), 0u);
    // The scaled group gives 0.5, 1, 2 and the plain one 0.5 in each channel. The plain group is
    // also still the default group and must not be added a second time, which would make red 1.5.
    expectColour(out, 1.0, 1.5, 2.5);
    EXPECT_FALSE(RI_STATUS_FAILED(RiShadingTerminateImage()));
}

TEST_F(ReflectanceTerms, AmbientAndGenericTerms) {
    RtShadingGlobals *g = globals();
    g->ambient[0] = 0.1;
    g->ambient[1] = 0.2;
    g->ambient[2] = 0.3;
    double out[3];
    ASSERT_EQ(RiAmbientTerm(out), 0u);
    expectColour(out, 0.1, 0.2, 0.3);
    Samples s;
    s.add(0, 0, 1, 2, 2, 2, 0.5);
    RtLightGroup group = makeGroup(s.list());
    g_default = &group;
    ASSERT_EQ(RiGenericReflectanceTerm(RiReflectanceClassFindById(0), out), 0u);
    // Colour 2 times cosine 0.5.
    expectColour(out, 1, 1, 1);
    EXPECT_EQ(RiGenericReflectanceTerm(nullptr, out), SH_REFUSED);
    // A refused call still clears the result, so a caller that ignores the status adds black and
    // not the previous colour.
    expectColour(out, 0, 0, 0);
}

TEST_F(ReflectanceTerms, ShadowTermModesAndFloor) {
    ASSERT_NE(defineShader(RI_SHADER_CLASS_LIGHT, "test point", {arg("intensity", makeDouble(1))}), nullptr);
    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "test point");
    ASSERT_NE(p, nullptr);
    // Model and type are set on the prototype before the lights are created from it, so that they
    // are point lights with one sample and are asked through the slot replaced below.
    p->lightData[0] = RI_LIGHT_MODEL_ONE_SAMPLE;
    p->lightData[1] = RI_LIGHT_TYPE_POINT;
    RtShader *shaders[2] = {RiShaderCreate(RI_SHADER_CLASS_LIGHT, "test point"),
                            RiShaderCreate(RI_SHADER_CLASS_LIGHT, "test point")};
    ASSERT_NE(shaders[0], nullptr);
    ASSERT_NE(shaders[1], nullptr);
    // Sized once and not changed afterwards, since the answers of illuminateTest point into it.
    std::vector<TestLight> lights(2);
    g_testLights = &lights;
    for (int i = 0; i < 2; ++i) {
        lights[i].light = RiLightAliasGetLight(shaders[i]);
        ASSERT_NE(lights[i].light, nullptr);
        lights[i].light->methods[RI_LIGHT_METHOD_ILLUMINATE_POINT] = (RtFunc)illuminateTest;
    }
    RtLightGroup group = makeGroup(nullptr);
    g_default = &group;
    // The expected ratio is the shadowed sum over the lit sum per channel, so one light half
    // blocked gives (1 + 0) / 2, (0.5 + 0.5) / 2 and (0 + 1) / 2. A channel without light gives 0.
    // The floor is held against the largest channel: with 0.8 the ratios 0.5 and 0.25 are scaled
    // by 1.6 to 0.8 and 0.4, while with 0.4 they stay, although 0.25 is below it.
    struct Case {
        const char *what;
        RtInt32 mode;
        double floor;
        RtBitfield mask;
        double lit[2][3], shadowed[2][3];
        bool listed;
        double expected[3];
    } cases[] = {
        {"mode 0", 0, 0, 0x7FF, {{1, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}, true, {1, 1, 1}},
        {"no light list", 1, 0, 0x7FF, {{1, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}, false, {1, 1, 1}},
        {"all lights unshadowed", 1, 0, 0x7FF, {{1, 2, 3}, {1, 1, 1}}, {{1, 2, 3}, {1, 1, 1}}, true, {1, 1, 1}},
        {"one light half blocked", 1, 0, 0x7FF, {{1, 1, 1}, {1, 1, 1}}, {{1, 0.5, 0}, {0, 0.5, 1}}, true,
         {0.5, 0.5, 0.5}},
        {"per channel ratio", 1, 0, 0x7FF, {{2, 4, 0}, {0, 0, 0}}, {{1, 1, 0}, {0, 0, 0}}, true, {0.5, 0.25, 0}},
        {"fully shadowed with a floor", 1, 0.2, 0x7FF, {{1, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}, true,
         {0.2, 0.2, 0.2}},
        {"floor below the ratio", 1, 0.4, 0x7FF, {{2, 4, 0}, {0, 0, 0}}, {{1, 1, 0}, {0, 0, 0}}, true,
         {0.5, 0.25, 0}},
        {"floor above the ratio scales", 1, 0.8, 0x7FF, {{2, 4, 0}, {0, 0, 0}}, {{1, 1, 0}, {0, 0, 0}}, true,
         {0.8, 0.4, 0}},
        {"no light in the mask, mode 2", 2, 0, 0x4, {{1, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}, true,
         {1, 1, 1}},
        {"no light in the mask, mode 1", 1, 0, 0x4, {{1, 1, 1}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 0}}, true,
         {0, 0, 0}},
    };
    void *list[2] = {shaders[0], shaders[1]};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 2; ++i) {
            std::memcpy(lights[i].lit, c.lit[i], sizeof lights[i].lit);
            std::memcpy(lights[i].shadowed, c.shadowed[i], sizeof lights[i].shadowed);
        }
        // The list is built and freed for each case, and null stands for no list. Its nodes go
        // without the shaders, which are used again by the next case.
        g_lights = c.listed ? RiGenericListCreate(2, list) : nullptr;
        // 9 is not an expected value, so a term that returns without writing is noticed.
        double out[3] = {9, 9, 9};
        EXPECT_EQ(RiShadowTerm(out, c.mode, c.floor, c.mask), 0u);
        expectColour(out, c.expected[0], c.expected[1], c.expected[2]);
        if (g_lights) RiGenericReferenceDestroy(g_lights, nullptr);
        g_lights = nullptr;
    }
    // The vector ends with this test, so the global must not go on pointing at it.
    g_testLights = nullptr;
    RiShaderDestroy(shaders[0]);
    RiShaderDestroy(shaders[1]);
}

TEST_F(ReflectanceTerms, TranslucentTermLightsTheBackAndRestoresTheNormals) {
    Samples s;
    // The light is below the surface with a positive cosine, as seen from the back. The term has
    // to give 1 times 0.25.
    s.add(0, 0, -1, 1, 1, 1, 0.25);
    RtLightGroup group = makeGroup(s.list());
    g_default = &group;
    double out[3];
    ASSERT_EQ(RiTranslucentTerm(out), 0u);
    expectColour(out, 0.25, 0.25, 0.25);
    // Compared exactly: the normals must be put back as they were, since the terms evaluated
    // afterwards read the same globals.
    expectColour(globals()->N, 0, 0, 1, 0);
    expectColour(globals()->Ng, 0, 0, 1, 0);
}

TEST_F(ReflectanceTerms, SolidTrackingAndImpulseControls) {
    // The cases depend on their order: the refused 1001 has to leave the 1000 set just before it.
    // The solid mode reads back as 1 after 5, so a non-zero value is reduced to a flag.
    struct Case {
        RtControlId id;
        RtNat32 set;
        RtStatus status;
        RtNat32 read;
    } cases[] = {
        {RI_CONTROL_SHADING_SOLID_MODE, 5, 0, 1},
        {RI_CONTROL_SHADING_SOLID_MODE, 0, 0, 0},
        {RI_CONTROL_SHADING_NOISE_IMPULSES, 1000, 0, 1000},
        {RI_CONTROL_SHADING_NOISE_IMPULSES, 1001, SH_REFUSED, 1000},
    };
    RtData v{};
    // The defaults have to be read before the loop changes them: 0 for the solid mode and 1 for
    // the impulses.
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_SOLID_MODE, &v), 0u);
    EXPECT_EQ(v.u.n32, 0u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_SHADING_NOISE_IMPULSES, &v), 0u);
    EXPECT_EQ(v.u.n32, 1u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set);
        RtData d{};
        // The two controls take different data types, so the type is chosen by id and a refusal
        // can then come from the value alone.
        d.type = c.id == RI_CONTROL_SHADING_SOLID_MODE ? RI_TYPE_ENUM : RI_TYPE_NAT32;
        d.u.n32 = c.set;
        EXPECT_EQ(RiControlSet(c.id, &d), c.status);
        ASSERT_EQ(RiControlGet(c.id, &v), 0u);
        EXPECT_EQ(v.u.n32, c.read);
    }
}

} // namespace
