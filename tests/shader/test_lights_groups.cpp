// Light groups: their arguments and on word, the sorting of the light list
// into the groups and the default group, the active list, the ambient sum
// of a thread's light shading, and the diagnostics of bad calls.
#include <cstring>
#include <vector>

#include "quarn/rilight.h"
#include "quarn/rishadexec.h"
#include "quarn/risysthread.h"
#include "quarn/ritone.h"
#include "rishaddb/shaddbint.h"
#include "shader/shader_fixture.h"

namespace {

RtStatus evaluateOne(RtLight *light, RtLightContext **context) {
    RtLightSample *s = (*context)->sample;
    std::memcpy(s->colour, light->colour, sizeof s->colour);
    s->direction[2] = 1;
    s->cosine = 1;
    s->distance = s->squaredDistance = s->inverseDistance = 1;
    return 0;
}

RtData intensity(double v) { return makeDouble(v, RI_TYPE_FLOAT); }

class LightsGroups : public ShaderTest {
protected:
    void TearDown() override {
        RiLightGroupReferenceDestroy(groupList, 1);
        RiLightListSet(nullptr);
        RiShaderReferenceDestroy(lightList, 0);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        ShaderTest::TearDown();
    }

    // A light shader with the given model and type, its light coloured.
    RtShader *makeLight(RtInt32 model, RtNat32 type, double r, double g, double b) {
        char name[32];
        std::snprintf(name, sizeof name, "light %d %u", model, type);
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, name)) {
            RtShaderPrototype *p = defineShader(RI_SHADER_CLASS_LIGHT, keep(name), {arg("intensity", makeDouble(1))});
            if (!p) return nullptr;
            const RtNat32 data[3] = {(RtNat32)model, type, 0};
            std::memcpy(p->lightData, data, sizeof data);
        }
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, name);
        if (!s) return nullptr;
        shaders.push_back(s);
        RtLight *l = lightOf(s);
        l->colour[0] = r;
        l->colour[1] = g;
        l->colour[2] = b;
        RiLightSetMethod(l, RI_LIGHT_METHOD_EVALUATE, (RtFunc)evaluateOne);
        return s;
    }
    static RtLight *lightOf(RtShader *s) { return static_cast<RtLight *>(RiShaderGetData(s)); }
    static RtGenericReference *listOf(std::vector<void *> items) {
        return RiGenericListCreate((RtInt32)items.size(), items.data());
    }
    // A group holding the shaders.
    RtLightGroup *makeGroup(std::vector<void *> lights) {
        RtLightGroup *g = RiLightGroupCreate();
        if (!g) return nullptr;
        RtGenericReference *l = listOf(lights);
        RiLightGroupAddLights(g, l);
        RiShaderReferenceDestroy(l, 0);
        return g;
    }
    void setLights(std::vector<void *> lights) {
        RiShaderReferenceDestroy(lightList, 0);
        lightList = listOf(lights);
        ASSERT_EQ(RiLightListSet(lightList), 0u);
    }
    void setGroups(std::vector<void *> groups) {
        groupList = RiLightGroupReferenceListCreate((RtInt32)groups.size(), groups.data());
        ASSERT_EQ(RiLightGroupListSet(groupList), 0u);
    }
    // Lights a new point with the active groups: a group's evaluated bits
    // show that it was visited.
    static void evaluatePoint() {
        RiShadingTerminateLights();
        const RtDouble P[3] = {0, 0, 0}, N[3] = {0, 0, 1};
        RiShadingInitialisePoint(P, N);
        RiShadingInitialiseLights();
    }

    std::vector<RtShader *> shaders;
    RtGenericReference *lightList = nullptr;
    RtGenericReference *groupList = nullptr;
};

// A new group: intensity 1, white, scale word 0, off until it has lights.
// Its arguments set the scale bits, the multiplier and the on word.
TEST_F(LightsGroups, ArgumentsSetScaleBitsAndOnWord) {
    RtShader *a = makeLight(2, RI_LIGHT_TYPE_POINT, 1, 1, 1);
    ASSERT_NE(a, nullptr);
    RtLightGroup *g = RiLightGroupCreate();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->intensity, 1.0);
    EXPECT_EQ(g->colour[0], 1.0);
    EXPECT_EQ(g->scale, 0u);
    EXPECT_EQ(g->on, 0);
    RtGenericReference *l = listOf({a});
    EXPECT_EQ(RiLightGroupAddLights(g, l), 0u);
    RiShaderReferenceDestroy(l, 0);
    EXPECT_EQ(g->on, 1);
    struct Step {
        RtInt32 index;
        RtData value;
        RtInt32 on;
        RtBitfield scale;
        double multiplier0;
    };
    const Step steps[] = {
        {0, intensity(0), 0, 2, 0},
        {0, intensity(0.5), 1, 2, 0.5},
        {1, makeColour(0.5, 1, 1), 1, 3, 0.25},
        {1, makeColour(1, 1, 1), 1, 2, 0.5},
        {1, makeColour(0, 0, 0), 0, 3, 0},
        {1, makeColour(1, 1, 1), 1, 2, 0.5},
        {0, intensity(1), 1, 0, 1},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(RiLightGroupSetArg(g, s.index, &s.value), 0u);
        EXPECT_EQ(g->on, s.on);
        EXPECT_EQ(g->scale, s.scale);
        EXPECT_DOUBLE_EQ(g->multiplier[0], s.multiplier0);
        RtData back{};
        EXPECT_EQ(RiLightGroupGetArg(g, s.index, &back), 0u);
        EXPECT_EQ(back.type, s.value.type);
    }
    // Clearing the lights turns it off.
    EXPECT_EQ(RiLightGroupAddLights(g, nullptr), 0u);
    EXPECT_EQ(g->on, 0);
    EXPECT_EQ(RiLightGroupGetLights(g), nullptr);
    EXPECT_EQ(RiLightGroupDestroy(g), 0u);
}

// Intensity 0 turns a group off and takes it out of the active list: its
// lights are then not evaluated, and a light of it yields no samples.
TEST_F(LightsGroups, GroupOffLeavesActiveListAndYieldsNoSamples) {
    RtShader *a = makeLight(2, RI_LIGHT_TYPE_POINT, 1, 1, 1);
    ASSERT_NE(a, nullptr);
    setLights({a});
    RtLightGroup *g = makeGroup({a});
    ASSERT_NE(g, nullptr);
    setGroups({g});
    EXPECT_EQ(lightOf(a)->group, g);
    RtBitfield flags = 0;
    ASSERT_EQ(RiLightShadingThreadBegin(&flags), 0u);
    evaluatePoint();
    EXPECT_NE(g->visibleSamples, nullptr);
    // Forget the point while the group is still active, then turn it off.
    ASSERT_EQ(RiShadingTerminateLights(), 0u);
    const RtData zero = intensity(0);
    ASSERT_EQ(RiLightGroupSetArg(g, 0, &zero), 0u);
    evaluatePoint();
    EXPECT_EQ(g->evaluated, 0u);
    EXPECT_EQ(g->visibleSamples, nullptr);
    const RtDouble P[3] = {0, 0, 0}, N[3] = {0, 0, 1};
    RtLightSample *samples = reinterpret_cast<RtLightSample *>(g);
    EXPECT_EQ(RiLightIlluminatePoint(a, 1, nullptr, nullptr, P, N, 0, 1, 0.1, &samples), 0u);
    EXPECT_EQ(samples, nullptr);
    // Back on at half intensity: the group's samples carry the multiplier.
    const RtData half = intensity(0.5);
    ASSERT_EQ(RiLightGroupSetArg(g, 0, &half), 0u);
    evaluatePoint();
    ASSERT_NE(g->visibleSamples, nullptr);
    EXPECT_EQ(RiLightIlluminatePoint(a, 1, nullptr, nullptr, P, N, 0, 1, 0.1, &samples), 0u);
    ASSERT_NE(samples, nullptr);
    EXPECT_DOUBLE_EQ(samples->colour[1], 0.5);
    RiLightShadingThreadEnd();
}

// Sorting: a shader named by two groups belongs to the first; a light in no
// group goes to the default group, which then is on and first in the
// active list; lights sort by model and type.
TEST_F(LightsGroups, LightsSortIntoFirstGroupOrDefault) {
    RtShader *shared = makeLight(2, RI_LIGHT_TYPE_POINT, 1, 1, 1);
    RtShader *loose = makeLight(4, RI_LIGHT_TYPE_SPOT, 1, 1, 1);
    RtShader *ambient = makeLight(1, RI_LIGHT_TYPE_AMBIENT, 0.1, 0.1, 0.1);
    ASSERT_TRUE(shared && loose && ambient);
    setLights({shared, loose, ambient});
    RtLightGroup *first = makeGroup({shared, ambient});
    RtLightGroup *second = makeGroup({shared});
    ASSERT_TRUE(first && second);
    setGroups({first, second});
    EXPECT_EQ(lightOf(shared)->group, first);
    EXPECT_EQ(first->oneSample, lightOf(shared));
    EXPECT_EQ(first->ambient, lightOf(ambient));
    EXPECT_EQ(second->oneSample, nullptr);
    RtLightGroup *def = lightOf(loose)->group;
    ASSERT_NE(def, nullptr);
    EXPECT_NE(def, first);
    EXPECT_NE(def, second);
    EXPECT_EQ(def->sampleList, lightOf(loose));
    EXPECT_EQ(def->id, 1u);
    EXPECT_EQ(def->on, 1);
    // The group that holds no light of the list is off but listed.
    EXPECT_EQ(RiLightGroupListGet(), groupList);
    // Every group that is on is visited, the default group first.
    RtBitfield flags = 0;
    ASSERT_EQ(RiLightShadingThreadBegin(&flags), 0u);
    EXPECT_EQ(flags & 7u, 7u);
    evaluatePoint();
    EXPECT_EQ(def->evaluated, 0x7FFu);
    EXPECT_EQ(first->evaluated, 0x7FFu);
    RiLightShadingThreadEnd();
}

// The ambient sum adds the ambient lights of every group that is on, each
// times its group's colour multiplier.
TEST_F(LightsGroups, AmbientSumAddsEveryGroup) {
    RtShader *a = makeLight(1, RI_LIGHT_TYPE_AMBIENT, 0.1, 0.2, 0.3);
    RtShader *b = makeLight(1, RI_LIGHT_TYPE_AMBIENT, 0.4, 0.4, 0.4);
    RtShader *c = makeLight(1, RI_LIGHT_TYPE_AMBIENT, 0.05, 0.05, 0.05);
    RtShader *off = makeLight(1, RI_LIGHT_TYPE_AMBIENT, 1, 1, 1);
    ASSERT_TRUE(a && b && c && off);
    setLights({a, b, c, off});
    RtLightGroup *ga = makeGroup({a});
    RtLightGroup *gb = makeGroup({b});
    RtLightGroup *gOff = makeGroup({off});
    ASSERT_TRUE(ga && gb && gOff);
    const RtData half = intensity(0.5), none = intensity(0);
    ASSERT_EQ(RiLightGroupSetArg(gb, 0, &half), 0u);
    ASSERT_EQ(RiLightGroupSetArg(gOff, 0, &none), 0u);
    setGroups({ga, gb, gOff}); // c goes to the default group
    RtBitfield flags = 0;
    ASSERT_EQ(RiLightShadingThreadBegin(&flags), 0u);
    EXPECT_EQ(flags & 1u, 1u);
    const RtDouble *sum = globals()->ambient;
    EXPECT_NEAR(sum[0], 0.1 + 0.2 + 0.05, 1e-12);
    EXPECT_NEAR(sum[1], 0.2 + 0.2 + 0.05, 1e-12);
    EXPECT_NEAR(sum[2], 0.3 + 0.2 + 0.05, 1e-12);
    RiLightShadingThreadEnd();
}

// Bad calls: diagnostic 1159 with the operation's name and a number (1 no
// group, 2 bad index, 3 bad value or out).
TEST_F(LightsGroups, BadCallsReportDiagnostic1159) {
    RtLightGroup *g = RiLightGroupCreate();
    ASSERT_NE(g, nullptr);
    const RtData colour = makeColour(1, 0, 0), level = intensity(2);
    RtData out{};
    struct Case {
        const char *name;
        std::vector<RtInt32> numbers;
        RtStatus (*call)(RtLightGroup *, const RtData *, RtData *);
        RtLightGroup *group;
    };
    const Case cases[] = {
        {"RiLightGroupSetArg", {2},
         [](RtLightGroup *x, const RtData *v, RtData *) { return RiLightGroupSetArg(x, 2, v); }, g},
        {"RiLightGroupSetArg", {3},
         [](RtLightGroup *x, const RtData *v, RtData *) { return RiLightGroupSetArg(x, 0, v); }, g},
        {"RiLightGroupSetArg", {1, 3},
         [](RtLightGroup *x, const RtData *, RtData *) { return RiLightGroupSetArg(x, 0, nullptr); }, nullptr},
        {"RiLightGroupGetArg", {3},
         [](RtLightGroup *x, const RtData *, RtData *) { return RiLightGroupGetArg(x, 1, nullptr); }, g},
        {"RiLightGroupGetArg", {2},
         [](RtLightGroup *x, const RtData *, RtData *o) { return RiLightGroupGetArg(x, 5, o); }, g},
        {"RiLightGroupDestroy", {1},
         [](RtLightGroup *x, const RtData *, RtData *) { return RiLightGroupDestroy(x); }, nullptr},
        {"RiLightGroupAddLights", {1},
         [](RtLightGroup *x, const RtData *, RtData *) { return RiLightGroupAddLights(x, nullptr); }, nullptr},
        {"RiLightGroupSetId", {1},
         [](RtLightGroup *x, const RtData *, RtData *) { return RiLightGroupSetId(x, 4); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capturedDiagnostics().clear();
        // Index 0 with a colour value is of the wrong type.
        EXPECT_EQ(c.call(c.group, &colour, &out), 0x20000012u);
        ASSERT_EQ(capturedDiagnostics().size(), c.numbers.size());
        for (size_t i = 0; i < c.numbers.size(); ++i) {
            const CapturedDiagnostic &d = capturedDiagnostics()[i];
            EXPECT_EQ(d.number, 1159);
            EXPECT_STREQ(d.text(0), c.name);
            ASSERT_EQ(d.args.size(), 2u);
            EXPECT_EQ(d.args[1].u.i32, c.numbers[i]);
        }
    }
    capturedDiagnostics().clear();
    EXPECT_EQ(RiLightGroupCopy(nullptr), nullptr);
    EXPECT_EQ(RiLightGroupGetId(nullptr), 0u);
    EXPECT_EQ(RiLightGroupGetLights(nullptr), nullptr);
    EXPECT_EQ(numbers(), (std::vector<RtInt32>{1159, 1159, 1159}));
    // The intensity was left alone by the refused calls.
    EXPECT_EQ(RiLightGroupSetArg(g, 0, &level), 0u);
    EXPECT_EQ(g->intensity, 2.0);
    EXPECT_EQ(RiLightGroupDestroy(g), 0u);
}

// Ids come from a counter that only increases: across create, copy and
// destroy, and the default group holds id 1.
TEST_F(LightsGroups, IdsKeepIncreasing) {
    RtLightGroup *a = RiLightGroupCreate();
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->id, 1u);
    RtLightGroup *copy = RiLightGroupCopy(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(RiLightGroupGetId(copy), a->id + 1);
    const RtNat32 last = copy->id;
    EXPECT_EQ(RiLightGroupDestroy(a), 0u);
    EXPECT_EQ(RiLightGroupDestroy(copy), 0u);
    RtLightGroup *b = RiLightGroupCreate();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id, last + 1);
    EXPECT_EQ(RiLightGroupSetId(b, 77), 0u);
    EXPECT_EQ(RiLightGroupGetId(b), 77u);
    // A copied reference list with its groups copies them (new ids).
    RtGenericReference *l = RiLightGroupReferenceCreate(b);
    RtGenericReference *lc = RiLightGroupReferenceCopy(l, 1);
    ASSERT_NE(lc, nullptr);
    auto *bc = static_cast<RtLightGroup *>(lc->datum);
    ASSERT_NE(bc, nullptr);
    EXPECT_NE(bc, b);
    EXPECT_EQ(bc->id, last + 2);
    EXPECT_EQ(RiLightGroupReferenceDestroy(lc, 1), 0u);
    EXPECT_EQ(RiLightGroupReferenceDestroy(l, 1), 0u);
}

} // namespace

namespace {

// A thread's copy of the state makes copies of the groups holding light
// aliases and frees them with the copy (the sanitizer sees a shared or lost
// record); the main state's groups and lights are left as they were.
TEST_F(LightsGroups, ThreadCopiesLeaveTheMainGroupsAlone) {
    RtShader *a = makeLight(2, RI_LIGHT_TYPE_POINT, 0.3, 0.3, 0.3);
    RtShader *b = makeLight(1, RI_LIGHT_TYPE_AMBIENT, 0.1, 0.1, 0.1);
    ASSERT_TRUE(a && b);
    setLights({a, b});
    RtLightGroup *g = makeGroup({a});
    ASSERT_NE(g, nullptr);
    setGroups({g});
    RtLightGroup *def = lightOf(b)->group;
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(RiContextCopy(), 0u);
    ASSERT_EQ(RiContextCopy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiContextDestroy(), 0u);
    EXPECT_EQ(RiLightGroupListGet(), groupList);
    EXPECT_EQ(g->oneSample, lightOf(a));
    EXPECT_EQ(lightOf(a)->group, g);
    EXPECT_EQ(def->ambient, lightOf(b));
    // Groups made afterwards still take new ids from the main counter.
    RtLightGroup *later = RiLightGroupCreate();
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->id, g->id + 1);
    EXPECT_EQ(RiLightGroupDestroy(later), 0u);
}

} // namespace

namespace {

// A light whose shader takes another light shader as an argument, both in
// the light list: each light has one group link, so the argument light
// stays in its own list and is not chained a second time as an argument
// light (which relinked one chain into the other).
TEST_F(LightsGroups, AListLightTakenAsArgumentStaysInOneChain) {
    RtShaderPrototype *p = defineShader(RI_SHADER_CLASS_LIGHT, "light taking light",
                                        {arg("source", makePointer(nullptr, RI_TYPE_SHADER))});
    ASSERT_NE(p, nullptr);
    const RtNat32 data[3] = {2, RI_LIGHT_TYPE_POINT, 0};
    std::memcpy(p->lightData, data, sizeof data);
    RtShader *taking = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "light taking light");
    ASSERT_NE(taking, nullptr);
    shaders.push_back(taking);
    RtShader *source = makeLight(2, RI_LIGHT_TYPE_POINT, 1, 1, 1);
    RtShader *hidden = makeLight(2, RI_LIGHT_TYPE_POINT, 1, 1, 1);
    ASSERT_TRUE(source && hidden);
    lightOf(taking)->argBlock->flags[4] |= 0x10u;
    RtData v = makePointer(source, RI_TYPE_SHADER);
    ASSERT_EQ(RiShaderSetArg(taking, "source", &v), 0u);
    setLights({taking, source});
    RtLightGroup *def = lightOf(source)->group;
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->argumentLights, nullptr);
    int n = 0;
    for (RtLight *l = def->oneSample; l && n < 10; l = l->groupLink) ++n;
    EXPECT_EQ(n, 2);
    // A light that is no light of the list is chained as an argument light.
    v = makePointer(hidden, RI_TYPE_SHADER);
    ASSERT_EQ(RiShaderSetArg(taking, "source", &v), 0u);
    setLights({taking, source});
    EXPECT_EQ(def->argumentLights, lightOf(hidden));
    EXPECT_EQ(lightOf(hidden)->groupLink, nullptr);
}

} // namespace
