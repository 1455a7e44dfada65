// Generic lights, light samples and the lighting of a point: the default
// illumination methods, shadows and fall-off of a sample, initialisation of
// the shadow settings, the light list and the colour of photometric lights.
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rilight.h"
#include "quarn/rishadexec.h"
#include "quarn/ritone.h"
#include "quarn/riunits.h"
#include "rishaddb/shaddbint.h"
#include "shader/shader_fixture.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// What the test light's evaluate method puts into its sample.
double g_angle = 0;       // between the normal (0, 0, 1) and the light's direction
double g_distance = 1;    // in scene units
int g_evaluations = 0;
int g_shadowTests = 0;

RtStatus evaluateDistant(RtLight *light, RtLightContext **context) {
    ++g_evaluations;
    RtLightSample *s = (*context)->sample;
    std::memcpy(s->colour, light->colour, sizeof s->colour);
    s->direction[0] = std::sin(g_angle);
    s->direction[1] = 0;
    s->direction[2] = std::cos(g_angle);
    const RtDouble *n = (*context)->normal;
    s->cosine = n[0] * s->direction[0] + n[1] * s->direction[1] + n[2] * s->direction[2];
    s->distance = g_distance;
    s->squaredDistance = g_distance * g_distance;
    s->inverseDistance = 1 / g_distance;
    return 0;
}

RtStatus halfShadow(RtLight *, RtLightContext *, RtLightSample *sample, RtInt32 *visible) {
    ++g_shadowTests;
    sample->visibility = 0.5;
    *visible = 1;
    return 0;
}

class LightsCore : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        g_angle = 0;
        g_distance = 1;
        g_evaluations = 0;
        g_shadowTests = 0;
    }
    void TearDown() override {
        RiLightListSet(nullptr);
        RiShaderReferenceDestroy(list, 0);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        ShaderTest::TearDown();
    }

    // A light shader of a test prototype with the given model and type.
    RtShader *makeLight(RtInt32 model, RtNat32 type, const char *name = "test light") {
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, name)) {
            RtShaderPrototype *p = defineShader(RI_SHADER_CLASS_LIGHT, name, {arg("intensity", makeDouble(1))});
            if (!p) return nullptr;
            const RtNat32 data[3] = {(RtNat32)model, type, 0};
            std::memcpy(p->lightData, data, sizeof data);
        }
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, name);
        if (s) shaders.push_back(s);
        return s;
    }
    // A unit distant-like light: model 2, type 64, colour (0.2, 0.4, 0.6).
    RtLight *makeDistant(RtShader **shader = nullptr) {
        RtShader *s = makeLight(RI_LIGHT_MODEL_ONE_SAMPLE, RI_LIGHT_TYPE_DISTANT);
        if (!s) return nullptr;
        if (shader) *shader = s;
        auto *light = static_cast<RtLight *>(RiShaderGetData(s));
        light->shader = s;
        light->colour[0] = 0.2;
        light->colour[1] = 0.4;
        light->colour[2] = 0.6;
        RiLightSetMethod(light, RI_LIGHT_METHOD_EVALUATE, (RtFunc)evaluateDistant);
        return light;
    }
    // Makes the shaders the current light list.
    void setList(std::vector<RtShader *> lights) {
        RiShaderReferenceDestroy(list, 0);
        list = RiShaderListCreate((RtInt32)lights.size(), reinterpret_cast<void *const *>(lights.data()));
        ASSERT_EQ(RiLightListSet(list), 0u);
    }
    void setControl(RtControlId id, RtNat32 value) {
        RtData d{};
        d.type = RI_TYPE_BOOLEAN;
        d.u.n32 = value;
        ASSERT_EQ(RiControlSet(id, &d), 0u);
    }

    std::vector<RtShader *> shaders;
    RtGenericReference *list = nullptr;
    const RtDouble P[3] = {0, 0, 0};
    const RtDouble N[3] = {0, 0, 1};
};

// A one-sample light lit at angle theta gives one sample whose cosine is
// cos(theta) and whose colour is the light's.
TEST_F(LightsCore, OneSampleLightGivesCosineAndColour) {
    RtShader *shader = nullptr;
    RtLight *light = makeDistant(&shader);
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(RiLightGenericLightInitialise(light), 0u);
    for (double degrees : {0.0, 30.0, 60.0, 89.0}) {
        SCOPED_TRACE(degrees);
        g_angle = degrees * PI / 180;
        RtLightSample *samples = nullptr;
        EXPECT_EQ(RiLightIlluminatePoint(shader, 0, nullptr, nullptr, P, N, 0, 1, 0.1, &samples), 0u);
        ASSERT_NE(samples, nullptr);
        EXPECT_EQ(samples->next, samples);
        EXPECT_NEAR(samples->cosine, std::cos(g_angle), 1e-12);
        EXPECT_DOUBLE_EQ(samples->colour[0], 0.2);
        EXPECT_DOUBLE_EQ(samples->colour[1], 0.4);
        EXPECT_DOUBLE_EQ(samples->colour[2], 0.6);
        // Irradiance is the colour times the cosine.
        RtDouble rgb[3];
        RtInt32 lit = 0;
        EXPECT_EQ(RiLightIrradianceAtPoint(shader, 0, nullptr, nullptr, P, N, 0, 1, 0.1, rgb, &lit), 0u);
        EXPECT_NEAR(rgb[1], 0.4 * std::cos(g_angle), 1e-12);
        EXPECT_EQ(lit, 1);
    }
}

// Fall-off type 5 is 1/d^2 with d in metres, whatever the scene units.
TEST_F(LightsCore, InverseSquareFallOffIsInMetres) {
    RtShader *shader = nullptr;
    RtLight *light = makeDistant(&shader);
    ASSERT_NE(light, nullptr);
    light->fallOffType = 5;
    ASSERT_EQ(RiLightGenericLightInitialise(light), 0u);
    struct Case {
        RtNat32 units;
        double distance;  // in those units
        double factor;
    };
    const Case cases[] = {
        {RI_UNITS_METRES, 2, 0.25},
        {RI_UNITS_METRES, 4, 1.0 / 16},
        {RI_UNITS_MILLIMETRES, 2000, 0.25},
        {RI_UNITS_CENTIMETRES, 50, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        RtData u{};
        u.type = RI_TYPE_ENUM;
        u.u.n32 = c.units;
        ASSERT_EQ(RiControlSet(0x20005u, &u), 0u);
        g_distance = c.distance;
        RtLightSample *samples = nullptr;
        EXPECT_EQ(RiLightIlluminatePoint(shader, 0, nullptr, nullptr, P, N, 0, 1, 0.1, &samples), 0u);
        ASSERT_NE(samples, nullptr);
        EXPECT_NEAR(samples->colour[0], 0.2 * c.factor, 1e-12);
        EXPECT_NEAR(samples->colour[2], 0.6 * c.factor, 1e-12);
        // The sample keeps its distance in scene units.
        EXPECT_EQ(samples->distance, c.distance);
    }
}

// An illumination model other than 1, 2 or 4 is refused at initialisation
// and the light lights nothing.
TEST_F(LightsCore, ModelThreeIsRefusedAndLightsNothing) {
    RtShader *shader = makeLight(3, RI_LIGHT_TYPE_POINT, "model three");
    ASSERT_NE(shader, nullptr);
    auto *light = static_cast<RtLight *>(RiShaderGetData(shader));
    RiLightSetMethod(light, RI_LIGHT_METHOD_EVALUATE, (RtFunc)evaluateDistant);
    EXPECT_EQ(RiLightGenericLightInitialise(light), 0x20000012u);
    ASSERT_NE(RiLightGetMethod(light, RI_LIGHT_METHOD_ILLUMINATE_POINT), nullptr);
    RtLightSample *samples = reinterpret_cast<RtLightSample *>(light);
    EXPECT_EQ(RiLightIlluminatePoint(shader, 1, nullptr, nullptr, P, N, 0, 1, 0.1, &samples), 0x20000102u);
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(g_evaluations, 0);
}

// Method slots: numbers outside 0..28 are refused.
TEST_F(LightsCore, MethodSlotsOutsideTheTableAreRefused) {
    RtLight *light = RiLightGenericLightCreate(2, RI_LIGHT_TYPE_POINT);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(RiLightGetMethod(light, 15), (RtFunc)RiLightFallOff);
    EXPECT_EQ(RiLightGetMethod(light, 16), (RtFunc)RiLightInverseFallOff);
    for (RtInt32 slot : {-1, 29, 1000}) {
        EXPECT_EQ(RiLightSetMethod(light, slot, (RtFunc)evaluateDistant), 0x20000012u);
        EXPECT_EQ(RiLightGetMethod(light, slot), nullptr);
    }
    EXPECT_EQ(RiLightSetMethod(light, 28, (RtFunc)evaluateDistant), 0u);
    EXPECT_EQ(RiLightGetMethod(light, 28), (RtFunc)evaluateDistant);
    // Slot 15 without slot 16: the default pair is used and the data cleared.
    int data = 0;
    RiLightSetFallOffData(light, &data);
    RiLightSetMethod(light, 16, nullptr);
    EXPECT_EQ(RiLightGenericLightInitialise(light), 0u);
    EXPECT_EQ(light->activeFallOff, (RtFunc)RiLightFallOff);
    EXPECT_EQ(RiLightGetFallOffData(light), nullptr);
    EXPECT_EQ(RiLightGenericLightDestroy(light), 0u);
}

// Shadow kind 2 needs ray tracing; without the ray-trace core it behaves as
// kind 1 (shadow maps), whatever control 0x50006 says. Flags with bit 3
// follow control 0x50007.
TEST_F(LightsCore, HardShadowsWithoutRayTracingUseShadowMaps) {
    RtLight *light = makeDistant();
    ASSERT_NE(light, nullptr);
    light->shadowKind = RI_SHADOW_HARD;
    light->castsShadows = 1;
    struct Case {
        RtNat32 rayTracing;
        RtNat32 controlFlags;
        RtFunc test;
    };
    const Case cases[] = {
        {1, 0, (RtFunc)RiLightEvaluateSoftShadow},
        {0, 0, (RtFunc)RiLightEvaluateSoftShadow},
        {1, RI_SHADOW_FLAG_TRANSPARENT, (RtFunc)RiLightEvaluateTransparentSoftShadow},
    };
    for (const Case &c : cases) {
        setControl(RI_CONTROL_SHADING_RAY_TRACING, c.rayTracing);
        RtData f{};
        f.type = RI_TYPE_BITFIELD;
        f.u.n32 = c.controlFlags;
        ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_SHADOW_FLAGS, &f), 0u);
        EXPECT_EQ(RiLightGenericLightInitialise(light), 0u);
        EXPECT_EQ(light->activeShadowKind, RI_SHADOW_SOFT);
        EXPECT_EQ(light->activeShadowFlags, c.controlFlags);
        EXPECT_EQ(light->activeShadowTest, c.test);
    }
}

// With shadows off (control 0x50005 at 0) no light runs its shadow test;
// with them on it does and the colour follows the visibility.
TEST_F(LightsCore, ShadowSwitchTurnsShadowTestsOff) {
    RtShader *shader = nullptr;
    RtLight *light = makeDistant(&shader);
    ASSERT_NE(light, nullptr);
    light->castsShadows = 1;
    RiLightSetMethod(light, RI_LIGHT_METHOD_SOFT_SHADOW, (RtFunc)halfShadow);
    setList({shader});
    RtBitfield flags = 0;
    ASSERT_EQ(RiLightShadingThreadBegin(&flags), 0u);
    EXPECT_EQ(flags & 2u, 2u);
    struct Case {
        RtNat32 shadows;
        int tests;
        double red;
    };
    for (const Case &c : {Case{0, 0, 0.2}, Case{1, 1, 0.1}}) {
        SCOPED_TRACE(c.shadows);
        setControl(RI_CONTROL_SHADING_SHADOWS, c.shadows);
        g_shadowTests = 0;
        ASSERT_EQ(RiShadingTerminateLights(), 0u);
        ASSERT_EQ(RiShadingInitialisePoint(P, N), 0u);
        EXPECT_EQ(RiShadingInitialiseLights(), 0u);
        EXPECT_EQ(g_shadowTests, c.tests);
        RtLightGroup *g = light->group;
        ASSERT_NE(g, nullptr);
        ASSERT_NE(g->visibleSamples, nullptr);
        EXPECT_NEAR(g->visibleSamples->colour[0], c.red, 1e-12);
    }
    RiLightShadingThreadEnd();
}

// Without a shadow test the whole light reaches the point: the sample's
// visibility is 1 and the light reports itself lit.
TEST_F(LightsCore, UnshadowedSampleIsFullyVisible) {
    RtShader *shader = nullptr;
    RtLight *light = makeDistant(&shader);
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(RiLightGenericLightInitialise(light), 0u);
    ASSERT_EQ(RiShadingInitLightsShadingPoint(shader, P, N, nullptr), 0u);
    RtInt32 lit = 0;
    RtDouble visibility = 0, colour[3] = {};
    EXPECT_EQ(RiLightGetIntensity(shader, &lit, &visibility, colour), 0u);
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(visibility, 1.0);
    EXPECT_DOUBLE_EQ(colour[2], 0.6);
}

// A point's lights are evaluated once per group: a second evaluation at
// the same point does nothing until the lights are forgotten.
TEST_F(LightsCore, SecondEvaluationAtThePointDoesNothing) {
    RtShader *shader = nullptr;
    RtLight *light = makeDistant(&shader);
    ASSERT_NE(light, nullptr);
    setList({shader});
    RtBitfield flags = 0;
    ASSERT_EQ(RiLightShadingThreadBegin(&flags), 0u);
    ASSERT_EQ(RiShadingInitialisePoint(P, N), 0u);
    RtLightGroup *g = light->group;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(RiShadingInitialiseLightsFromLightGroup(g, 0x7FF), 0u);
    EXPECT_EQ(g_evaluations, 1);
    RtLightSample *first = g->visibleSamples;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(g->evaluated, 0x7FFu);
    EXPECT_EQ(RiShadingInitialiseLightsFromLightGroup(g, 0x7FF), 0u);
    EXPECT_EQ(RiShadingInitialiseLights(), 0u);
    EXPECT_EQ(g_evaluations, 1);
    EXPECT_EQ(g->visibleSamples, first);
    EXPECT_EQ(first->next, first);
    // Forgetting the point's lights evaluates them again.
    EXPECT_EQ(RiShadingTerminateLights(), 0u);
    EXPECT_EQ(g->visibleSamples, nullptr);
    EXPECT_EQ(g->evaluated, 0u);
    EXPECT_EQ(RiShadingInitialiseLights(), 0u);
    EXPECT_EQ(g_evaluations, 2);
    RiLightShadingThreadEnd();
}

// A non-light shader in a light list: diagnostic 990, and the previous list
// and count stay in force.
TEST_F(LightsCore, NonLightShaderKeepsThePreviousList) {
    RtShader *shader = nullptr;
    ASSERT_NE(makeDistant(&shader), nullptr);
    setList({shader});
    ASSERT_NE(defineShader(RI_SHADER_CLASS_COLOUR, "not a light", {}), nullptr);
    RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "not a light");
    ASSERT_NE(colour, nullptr);
    shaders.push_back(colour);
    void *const mixed[3] = {shader, colour, shader};
    RtGenericReference *bad = RiShaderListCreate(3, mixed);
    capturedDiagnostics().clear();
    EXPECT_EQ(RiLightListSet(bad), 0x20000012u);
    EXPECT_TRUE(sawDiagnostic(990));
    EXPECT_EQ(RiLightListGet(), list);
    RiShaderReferenceDestroy(bad, 0);
}

// Circular sample lists: joining and detaching.
TEST_F(LightsCore, SampleListsJoinAndDetach) {
    RtLightSample *a = RiLightSampleCreate(), *b = RiLightSampleCreate(), *c = RiLightSampleCreate();
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->next, a);
    EXPECT_EQ(a->visibility, -1.0);
    // Joining with null gives the other list unchanged.
    EXPECT_EQ(RiLightSampleVisibleAppend(a, nullptr), a);
    EXPECT_EQ(RiLightSampleVisibleAppend(nullptr, a), a);
    EXPECT_EQ(a->next, a);
    // a + b + c, in array order, skipping nulls.
    RtLightSample *const lists[4] = {a, nullptr, b, c};
    RtLightSample *all = RiLightSampleVisibleListCreate(4, lists);
    ASSERT_EQ(all, c);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    // Detaching takes the head's successor and keeps the head.
    RtLightSample *removed = nullptr;
    RtLightSample *rest = RiLightSampleVisibleRemove(all, &removed);
    EXPECT_EQ(rest, c);
    EXPECT_EQ(removed, a);
    EXPECT_EQ(a->next, a);
    rest = RiLightSampleVisibleRemove(rest, &removed);
    EXPECT_EQ(removed, b);
    rest = RiLightSampleVisibleRemove(rest, &removed);
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(removed, c);
    EXPECT_EQ(c->next, c);
    EXPECT_EQ(RiLightSampleVisibleRemove(nullptr, &removed), nullptr);
    EXPECT_EQ(removed, nullptr);
    // References behave the same way.
    RtLightSample *const arr[3] = {a, nullptr, b};
    RtGenericReference *refs = RiLightSampleListCreate(3, arr);
    ASSERT_NE(refs, nullptr);
    EXPECT_EQ(refs->datum, b);
    EXPECT_EQ(RiLightSampleReferenceAppend(refs, nullptr), refs);
    RtGenericReference *node = nullptr;
    RtGenericReference *left = RiLightSampleReferenceRemove(refs, &node);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->datum, a);
    EXPECT_EQ(RiLightSampleReferenceDestroy(node, 0), 0u);
    // A copy keeps next and clears the bookkeeping words.
    c->bookkeeping[0] = 7;
    c->colour[1] = 0.5;
    RtLightSample *copy = RiLightSampleCopy(c);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->bookkeeping[0], 0u);
    EXPECT_EQ(copy->next, c);
    EXPECT_EQ(copy->colour[1], 0.5);
    EXPECT_EQ(RiLightSampleReferenceDestroy(left, 1), 0u); // destroys b
    for (RtLightSample *s : {a, c, copy}) EXPECT_EQ(RiLightSampleDestroy(s), 0u);
}

// Contexts made by create are filled for the light with shadows off.
TEST_F(LightsCore, CreatedContextIsFilledWithShadowsOff) {
    RtLight *light = makeDistant();
    ASSERT_NE(light, nullptr);
    RtLightContext *c = nullptr;
    ASSERT_EQ(RiLightContextCreate(light, &c), 0u);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->light, light);
    EXPECT_EQ(c->complete, 0xABu);
    EXPECT_EQ(c->shadowsOn, 0u);
    EXPECT_EQ(c->noNormal, 1u);
    EXPECT_EQ(c->cachedVisibility, -1.0);
    light->shadowFlags = RI_SHADOW_FLAG_FROM_CONTROL;
    RtData f{};
    f.type = RI_TYPE_BITFIELD;
    f.u.n32 = 1;
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_SHADOW_FLAGS, &f), 0u);
    EXPECT_EQ(RiLightContextFill(light, nullptr, nullptr, P, N, 1, c), 0u);
    EXPECT_EQ(c->shadowsOn, 1u);
    EXPECT_EQ(c->shadowFlags, 1u);
    EXPECT_EQ(c->noNormal, 0u);
    EXPECT_EQ(RiLightContextDestroy(c), 0u);
}

// Colours of point-like and distant lights: radiometric units multiply;
// refused units answer 0x20000012; photometric units go through the
// photometric library, whose radiometric colour has the colour's hue and the
// (scaled) value as its photometric value 47.1 r + 117.2 g + 14.7 b.
TEST_F(LightsCore, LightColourUnits) {
    const RtDouble colour[3] = {1, 0.5, 0.25};
    const double photometricOfColour = 47.1 * 1 + 117.2 * 0.5 + 14.7 * 0.25;
    struct Case {
        bool distant;
        RtInt32 units;
        RtDouble solidAngle;
        RtStatus status;
        double photometric; // the value converted, 0 for radiometric units
    };
    const Case cases[] = {
        {false, 0, 1, 0, 0},           {true, 0, 0, 0, 0},           {true, 7, 0, 0x20000012u, 0},
        {true, 3, 0, 0x20000012u, 0},  {false, 5, 1, 0x20000012u, 0}, {false, 3, 0, 0x20000012u, 0},
        {false, 1, 1, 0, 2},           {true, 8, 0, 0, 2 * 10.76391042},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.units);
        RtDouble rgb[3] = {9, 9, 9};
        const RtStatus st = c.distant ? RiLightDistantEvaluateColour(colour, 2, 0, c.units, rgb)
                                      : RiLightPointEvaluateColour(colour, 2, 0, c.solidAngle, c.units, rgb);
        EXPECT_EQ(st, c.status);
        const double expect = c.status != 0 ? 0 : c.photometric > 0 ? c.photometric / photometricOfColour : 2;
        EXPECT_NEAR(rgb[0], expect * 1, 1e-12);
        EXPECT_NEAR(rgb[2], expect * 0.25, 1e-12);
    }
}

// The function table reaches the part's operations by id.
TEST_F(LightsCore, OperationsAreReachedById) {
    EXPECT_EQ(RiCallBackGet(0x50680u), (RtFunc)RiLightGenericLightCreate);
    EXPECT_EQ(RiCallBackGet(0x50689u), (RtFunc)RiLightShadingBegin);
    EXPECT_EQ(RiCallBackGet(0x50597u), (RtFunc)RiLightListSet);
    EXPECT_EQ(RiCallBackGet(0x50624u), (RtFunc)RiLightGroupCreate);
    // The render-pass forwarding hooks answer their defaults while the
    // module that serves them is absent.
    auto hook = (RtStatus(*)(const char *))RiCallBackGet(0x5060Eu);
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook("pass"), 0x20000082u);
    EXPECT_EQ(hook(nullptr), 0u);
}

} // namespace
