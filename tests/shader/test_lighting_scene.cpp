// The light parts working together as a renderer uses them: a light list
// sorted into light groups, the lighting of a point and the reflectance
// terms over the groups; and model states of a whole scene (primitives with
// materials and transforms, lights, light groups) seeing what changed
// between two renders.
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/rilight.h"
#include "quarn/rimodelstate.h"
#include "quarn/rireflect.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadexec.h"
#include "quarn/ritone.h"
#include "rishaddb/shaddbint.h"
#include "shader/shader_fixture.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// A distant light along the direction the test sets: the sample arrives
// from dir (unit, towards the light) with the light's colour.
double g_dir[3] = {0, 0, 1};

RtStatus evaluateDistant(RtLight *light, RtLightContext **context) {
    RtLightSample *s = (*context)->sample;
    std::memcpy(s->colour, light->colour, sizeof s->colour);
    std::memcpy(s->direction, g_dir, sizeof g_dir);
    const RtDouble *n = (*context)->normal;
    s->cosine = n[0] * g_dir[0] + n[1] * g_dir[1] + n[2] * g_dir[2];
    s->distance = s->squaredDistance = s->inverseDistance = 1;
    return 0;
}

RtStatus updateNothing(void *) { return 0; }

RtData enumData(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_ENUM;
    d.u.n32 = v;
    return d;
}

class LightingScene : public ShaderTest {
protected:
    void TearDown() override {
        for (RtModelState *m : states) RiModelStateDestroy(m);
        RiLightGroupListSet(nullptr);
        if (groups) RiLightGroupReferenceDestroy(groups, 1);
        RiLightListSet(nullptr);
        RiShaderReferenceDestroy(lights, 0);
        RiPrimitiveListSet(nullptr);
        if (scene) RiGenericReferenceDestroy(scene, nullptr);
        for (RtPrim *p : prims) {
            RiPrimitiveSetMaterial(p, nullptr);
            RiPrimitiveDestroy(p);
        }
        if (material) RiMaterialDestroy(material);
        if (transform) RiTransformDestroy(transform);
        for (RtShader *s : shaders) RiShaderDestroy(s);
        ShaderTest::TearDown();
    }

    // A unit distant light (model 2, type distant) of the given colour.
    RtShader *distantLight(double r, double g, double b) {
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "test distant")) {
            const RtStatus st = createShader(RI_SHADER_CLASS_LIGHT, "test distant", {arg("intensity", makeDouble(1))});
            RtData update = makeFunc((RtFunc)updateNothing);
            EXPECT_EQ(RiShaderSetEntry(4, &update), 0u);
            if (RiShaderPrototypeCommit(st) != 0) return nullptr;
            RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "test distant");
            if (!p) return nullptr;
            const RtNat32 data[3] = {RI_LIGHT_MODEL_ONE_SAMPLE, RI_LIGHT_TYPE_DISTANT, 0};
            std::memcpy(p->lightData, data, sizeof data);
        }
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "test distant");
        if (!s) return nullptr;
        shaders.push_back(s);
        auto *l = static_cast<RtLight *>(RiShaderGetData(s));
        l->colour[0] = r, l->colour[1] = g, l->colour[2] = b;
        RiLightSetMethod(l, RI_LIGHT_METHOD_EVALUATE, (RtFunc)evaluateDistant);
        return s;
    }
    void setLights(std::vector<void *> items) {
        lights = RiGenericListCreate((RtInt32)items.size(), items.data());
        ASSERT_EQ(RiLightListSet(lights), 0u);
    }
    void setGroups(std::vector<void *> items) {
        groups = RiLightGroupReferenceListCreate((RtInt32)items.size(), items.data());
        ASSERT_EQ(RiLightGroupListSet(groups), 0u);
    }
    // The diffuse term at a point of the plane z = 0 facing +z, the lights
    // evaluated afresh for the point.
    void diffuseAtPoint(RtDouble out[3]) {
        const RtDouble p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
        ASSERT_EQ(RiShadingTerminateLights(), 0u);
        ASSERT_EQ(RiShadingInitialisePoint(p, n), 0u);
        ASSERT_EQ(RiDiffuseTerm(out), 0u);
    }

    RtModelState *store() {
        RtModelState *m = RiModelStateCreate();
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        states.push_back(m);
        EXPECT_EQ(RiModelStateStore(m, 0x50000u, nullptr), 0u);
        return m;
    }
    RtNat32 compare(RtModelState *a, RtModelState *b) {
        RtData answer{};
        const RtData mode = enumData(0x50000u);
        EXPECT_EQ(RiModelStateCompare(a, b, 0, 0, &mode, &answer), 0u);
        EXPECT_EQ(answer.type, (RtType)RI_TYPE_ENUM);
        return answer.u.n32;
    }

    std::vector<RtShader *> shaders;
    std::vector<RtPrim *> prims;
    std::vector<RtModelState *> states;
    RtGenericReference *lights = nullptr, *groups = nullptr, *scene = nullptr;
    RtMaterial *material = nullptr;
    RtTransform *transform = nullptr;
};

// A unit distant light at angle theta to the normal gives the Lambert term
// cos theta through the light list, the default group and the diffuse
// term; a light group's colour multiplies it.
TEST_F(LightingScene, DistantLightGivesTheLambertCosine) {
    RtShader *light = distantLight(1, 1, 1);
    ASSERT_NE(light, nullptr);
    setLights({light});
    RtBitfield flags = 0;
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    for (double degrees : {0.0, 30.0, 45.0, 60.0, 85.0}) {
        const double t = degrees * PI / 180;
        g_dir[0] = std::sin(t), g_dir[1] = 0, g_dir[2] = std::cos(t);
        RtDouble out[3] = {-1, -1, -1};
        diffuseAtPoint(out);
        for (double c : out) EXPECT_NEAR(c, std::cos(t), 1e-12) << degrees;
    }
    RiShadingTerminateImage();

    // In a group of colour (0.5, 0.25, 1) and intensity 2.
    RtLightGroup *g = RiLightGroupCreate();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(RiLightGroupAddLights(g, lights), 0u);
    const RtData colour = makeColour(0.5, 0.25, 1);
    const RtData intensity = makeDouble(2, RI_TYPE_FLOAT);
    ASSERT_EQ(RiLightGroupSetArg(g, 1, &colour), 0u);
    ASSERT_EQ(RiLightGroupSetArg(g, 0, &intensity), 0u);
    setGroups({g});
    ASSERT_EQ(RiLightShadingThreadBegin(&flags), 0u);
    ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    g_dir[0] = std::sin(PI / 3), g_dir[1] = 0, g_dir[2] = std::cos(PI / 3);
    RtDouble out[3];
    diffuseAtPoint(out);
    EXPECT_NEAR(out[0], 0.5, 1e-12);
    EXPECT_NEAR(out[1], 0.25, 1e-12);
    EXPECT_NEAR(out[2], 1.0, 1e-12);
    // Intensity 0 turns the group off: no light at all.
    const RtData zero = makeDouble(0, RI_TYPE_FLOAT);
    ASSERT_EQ(RiLightGroupSetArg(g, 0, &zero), 0u);
    diffuseAtPoint(out);
    EXPECT_EQ(out[0] + out[1] + out[2], 0.0);
    RiShadingTerminateImage();
}

// Two stores of an unchanged scene compare unchanged; a material's colour,
// a light group's colour and a moved object each compare changed.
TEST_F(LightingScene, ModelStatesSeeWhatChangedBetweenRenders) {
    const RtStatus st = createShader(RI_SHADER_CLASS_COLOUR, "test tint", {arg("k", makeDouble(0.5))});
    RtData update = makeFunc((RtFunc)updateNothing);
    EXPECT_EQ(RiShaderSetEntry(4, &update), 0u);
    ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
    material = RiMaterialCreate();
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "test tint"), 0u);
    static const RtDouble points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const RtNat32 nverts[1] = {3}, indices[3] = {0, 1, 2};
    RtPropertyId ids[1] = {1025};
    RtData data[1]{};
    data[0].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = (void *)points;
    RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, nverts, indices, 1, ids, data);
    ASSERT_NE(p, nullptr);
    prims.push_back(p);
    ASSERT_EQ(RiPrimitiveSetTag(p, 7), 0u);
    ASSERT_EQ(RiPrimitiveSetMaterial(p, material), 0u);
    transform = RiTransformCreate();
    ASSERT_NE(transform, nullptr);
    ASSERT_EQ(RiPrimitiveSetTransform(p, transform), 0u);
    void *items[1] = {p};
    scene = RiPrimitiveListCreate(1, items);
    ASSERT_EQ(RiPrimitiveListSet(scene), 0u);
    RtShader *light = distantLight(1, 1, 1);
    ASSERT_NE(light, nullptr);
    setLights({light});
    RtLightGroup *g = RiLightGroupCreate();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(RiLightGroupAddLights(g, lights), 0u);
    setGroups({g});

    RtModelState *first = store();
    RtModelState *second = store();
    EXPECT_EQ(compare(first, second), RI_COMPARE_EQUAL);

    // The material's colour shader gets another argument value.
    RtShader *tint = RiMaterialGetShader(material, RI_SHADER_CLASS_COLOUR);
    ASSERT_NE(tint, nullptr);
    const RtData k = makeDouble(0.75);
    ASSERT_EQ(RiShaderSetArg(tint, "k", &k), 0u);
    RtModelState *recoloured = store();
    EXPECT_EQ(compare(second, recoloured), RI_COMPARE_DIFFERENT);
    EXPECT_EQ(compare(recoloured, store()), RI_COMPARE_EQUAL);

    // The light group is tinted.
    const RtData colour = makeColour(1, 0.5, 0.5);
    ASSERT_EQ(RiLightGroupSetArg(g, 1, &colour), 0u);
    RtModelState *tinted = store();
    EXPECT_EQ(compare(recoloured, tinted), RI_COMPARE_DIFFERENT);
    EXPECT_EQ(compare(tinted, store()), RI_COMPARE_EQUAL);

    // The object moves.
    const RtVector offset = {0, 0, 1};
    ASSERT_EQ(RiTransformTranslate(transform, offset), 0u);
    RtModelState *moved = store();
    EXPECT_EQ(compare(tinted, moved), RI_COMPARE_DIFFERENT);
    EXPECT_EQ(compare(moved, store()), RI_COMPARE_EQUAL);
}

// Without clamping, the colour that saturates a pixel comes from the
// brightest point of the scene, where every light adds its light.
TEST_F(LightingScene, SaturationAddsTheLightsAtAPoint) {
    static const RtDouble points[9] = {0, 0, 0, 4, 0, 0, 0, 4, 0};
    const RtNat32 nverts[1] = {3}, indices[3] = {0, 1, 2};
    RtPropertyId ids[1] = {1025};
    RtData data[1]{};
    data[0].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = (void *)points;
    RtPrim *p = RiPrimitiveCreateMesh(1, nullptr, nverts, indices, 1, ids, data);
    ASSERT_NE(p, nullptr);
    prims.push_back(p);
    void *items[1] = {p};
    scene = RiPrimitiveListCreate(1, items);
    ASSERT_EQ(RiPrimitiveListSet(scene), 0u);
    RtShader *a = distantLight(0.5, 0.25, 0.5);
    RtShader *b = distantLight(0.5, 0.25, 0.25);
    ASSERT_TRUE(a && b);
    setLights({a, b});
    RtData off{};
    off.type = RI_TYPE_BOOLEAN;
    off.u.n32 = 0;
    ASSERT_EQ(RiControlSet(RI_CONTROL_SHADING_CLAMPING, &off), 0u);
    RtDouble colour[3] = {0, 0, 0};
    EXPECT_EQ(RiPixelSaturationValue(colour), 0u);
    EXPECT_NEAR(colour[0], 1.0, 1e-12);
    EXPECT_NEAR(colour[1], 0.5, 1e-12);
    EXPECT_NEAR(colour[2], 0.75, 1e-12);
    off.u.n32 = 1;
    RiControlSet(RI_CONTROL_SHADING_CLAMPING, &off);
}

} // namespace
