// Regeneration end to end: a scene rendered once while the cache records,
// then changed (one material's colour, a light group's factor) and
// regenerated from the cache; the regenerated image is compared with a
// fresh render of the changed scene, pixels outside the changed layers are
// compared with the first image, and the lights evaluated are counted.
#include <cmath>
#include <cstring>
#include <vector>

#include "quarn/riiir.h"
#include "quarn/rilight.h"
#include "quarn/rimodelstate.h"
#include "quarn/riscrbuf.h"
#include "quarn/rireflect.h"
#include "quarn/rishadexec.h"
#include "quarn/rishslte.h"
#include "render/adv_fixture.h"
#include "riiir/cacheint.h"
#include "rishaddb/shaddbint.h"

namespace {

int g_lightEvaluations = 0;
const double g_dir[3] = {0.3, 0.4, 0.866};

RtStatus countingDistant(RtLight *light, RtLightContext **context) {
    ++g_lightEvaluations;
    RtLightSample *s = (*context)->sample;
    std::memcpy(s->colour, light->colour, sizeof s->colour);
    const double len = std::sqrt(g_dir[0] * g_dir[0] + g_dir[1] * g_dir[1] + g_dir[2] * g_dir[2]);
    for (int i = 0; i < 3; ++i) s->direction[i] = g_dir[i] / len;
    const RtDouble *n = (*context)->normal;
    s->cosine = n[0] * s->direction[0] + n[1] * s->direction[1] + n[2] * s->direction[2];
    s->distance = s->squaredDistance = s->inverseDistance = 1;
    return 0;
}
RtStatus updateNothing(void *) { return 0; }

// Lambert reflectance: the colour times the ambient and diffuse terms.
RtStatus matte(void *, RtShadingGlobals *g, void *) {
    RtDouble a[3] = {0, 0, 0}, d[3] = {0, 0, 0};
    RiAmbientTerm(a);
    RiDiffuseTerm(d);
    for (int c = 0; c < 3; ++c) g->Co[c] *= a[c] + d[c];
    return 0;
}

using Image = std::vector<double>; // rows top down, three doubles a pixel

class IIRRegenTest : public AdvRenderTest {
protected:
    void SetUp() override {
        AdvRenderTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryScreenBuffer), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryIIR), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_IIR, 0), 0u);
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "plain")) {
            ASSERT_EQ(RiShaderDefineColourPlain(), 0u);
        }
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "iir test matte")) {
            RtStatus st = createShader(RI_SHADER_CLASS_REFLECTANCE, "iir test matte", {});
            const RtData p = makeFunc((RtFunc)matte);
            RiShaderSetEntry(2, &p);
            RiShaderSetEntry(3, &p);
            const RtData update = makeFunc((RtFunc)updateNothing);
            RiShaderSetEntry(4, &update);
            ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        }
        g_lightEvaluations = 0;
    }
    void TearDown() override {
        RiIIRObjectSet(nullptr);
        if (object) RiIIRObjectDestroy(object);
        RiLightGroupListSet(nullptr);
        if (groups) RiLightGroupReferenceDestroy(groups, 1);
        RiLightListSet(nullptr);
        if (lights) RiShaderReferenceDestroy(lights, 0);
        for (RtPrim *p : prims) RiPrimitiveSetMaterial(p, nullptr);
        for (RtMaterial *m : materials) RiMaterialDestroy(m);
        AdvRenderTest::TearDown();
    }

    RtMaterial *plainMatte(double r, double g, double b) {
        RtMaterial *m = RiMaterialCreate();
        EXPECT_NE(m, nullptr);
        materials.push_back(m);
        EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_COLOUR, "plain"), 0u);
        EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_REFLECTANCE, "iir test matte"), 0u);
        setColour(m, r, g, b);
        return m;
    }
    void setColour(RtMaterial *m, double r, double g, double b) {
        RtShader *c = RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR);
        ASSERT_NE(c, nullptr);
        const RtData colour = makeColour(r, g, b);
        ASSERT_EQ(RiShaderSetArg(c, "colour", &colour), 0u);
    }
    void quadOf(RtMaterial *m, const std::array<StdPos, 4> &p) {
        const StdPos w = {1, 1, 1};
        for (RtPrim *t : {triangle({p[0], p[1], p[2]}, {w, w, w}), triangle({p[0], p[2], p[3]}, {w, w, w})})
            if (t) {
                EXPECT_EQ(RiPrimitiveSetMaterial(t, m), 0u);
            }
    }
    RtShader *countingLight() {
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "iir counting distant")) {
            const RtStatus st = createShader(RI_SHADER_CLASS_LIGHT, "iir counting distant", {arg("intensity", makeDouble(1))});
            RtData update = makeFunc((RtFunc)updateNothing);
            EXPECT_EQ(RiShaderSetEntry(4, &update), 0u);
            EXPECT_EQ(RiShaderPrototypeCommit(st), 0u);
            RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "iir counting distant");
            if (!p) return nullptr;
            const RtNat32 data[3] = {RI_LIGHT_MODEL_ONE_SAMPLE, RI_LIGHT_TYPE_DISTANT, 0};
            std::memcpy(p->lightData, data, sizeof data);
        }
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "iir counting distant");
        if (!s) return nullptr;
        shaders.push_back(s);
        auto *l = static_cast<RtLight *>(RiShaderGetData(s));
        l->colour[0] = l->colour[1] = l->colour[2] = 1.0;
        RiLightSetMethod(l, RI_LIGHT_METHOD_EVALUATE, (RtFunc)countingDistant);
        return s;
    }
    // The scene: a large red quad behind a small green one, lit by one
    // distant light, optionally in a light group of factor 1.
    void scene(bool withGroup) {
        camera(W, H);
        red = plainMatte(0.9, 0.2, 0.1);
        green = plainMatte(0.1, 0.8, 0.3);
        quadOf(red, {StdPos{-3, -3, 0}, StdPos{3, -3, 0}, StdPos{3, 3, 0}, StdPos{-3, 3, 0}});
        quadOf(green, {StdPos{-1, -1, 1}, StdPos{1, -1, 1}, StdPos{1, 1, 1}, StdPos{-1, 1, 1}});
        setScene();
        RtShader *light = countingLight();
        ASSERT_NE(light, nullptr);
        void *items[1] = {light};
        lights = RiGenericListCreate(1, items);
        ASSERT_EQ(RiLightListSet(lights), 0u);
        if (withGroup) {
            group = RiLightGroupCreate();
            ASSERT_NE(group, nullptr);
            ASSERT_EQ(RiLightGroupAddLights(group, lights), 0u);
            ASSERT_EQ(RiLightGroupSetId(group, 7), 0u);
            setFactor(1.0);
            void *g[1] = {group};
            groups = RiLightGroupReferenceListCreate(1, g);
            ASSERT_EQ(RiLightGroupListSet(groups), 0u);
        }
    }
    void setFactor(double f) {
        const RtData factor = makeDouble(f, RI_TYPE_FLOAT);
        ASSERT_EQ(RiLightGroupSetArg(group, 0, &factor), 0u);
    }
    // Renders with the cache recorded (the advanced renderer's preview).
    RtStatus cacheRender() {
        if (!object) {
            object = RiIIRObjectCreate();
            EXPECT_NE(object, nullptr);
            EXPECT_EQ(RiIIRObjectSet(object), 0u);
        }
        return renderToImage(RI_EXECUTE_IIR_PREVIEW, W, H);
    }
    Image cacheImage() {
        Image img(size_t(W) * H * 3, -1.0);
        auto *buffer = static_cast<RtScreenBuffer *>(object->cacheBuffer);
        EXPECT_NE(buffer, nullptr);
        if (!buffer) return img;
        for (int y = 0; y < H; ++y)
            EXPECT_EQ(RiScreenBufferGetScanRGBFloat(buffer, (RtNat32)y, img.data() + size_t(y) * W * 3), 0u);
        return img;
    }
    // A fresh render of the scene as it is, without any cache.
    Image freshRender() {
        setNat(RI_CONTROL_STDREN_OUTPUT_FORMAT, RI_STDREN_FORMAT_RGB_DOUBLE, RI_TYPE_ENUM);
        StdPicture pic;
        EXPECT_EQ(render(RI_EXECUTE_ADVREN_PREVIEW, pic, W, H), 0u);
        return pic.values;
    }
    static double level(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 255.0); }
    // Pixels whose 8-bit levels differ by more than one.
    static int differing(const Image &a, const Image &b) {
        int n = 0;
        for (size_t i = 0; i < a.size(); i += 3)
            for (int c = 0; c < 3; ++c)
                if (std::fabs(level(a[i + c]) - level(b[i + c])) > 1) {
                    ++n;
                    break;
                }
        return n;
    }

    static constexpr int W = 32, H = 24;
    std::vector<RtMaterial *> materials;
    RtMaterial *red = nullptr, *green = nullptr;
    RtGenericReference *lights = nullptr, *groups = nullptr;
    RtLightGroup *group = nullptr;
    RtIIRObject *object = nullptr;
};

// Changing one material's colour and regenerating gives the image a fresh
// render of the changed scene gives, re-shades only that material's pixels,
// and takes every light contribution from the cache.
TEST_F(IIRRegenTest, MaterialColourChangeMatchesAFreshRender) {
    scene(false);
    ASSERT_EQ(cacheRender(), 0u);
    ASSERT_TRUE(object->valid);
    const Image before = cacheImage();
    ASSERT_EQ(differing(before, freshRender()), 0);

    setColour(green, 0.2, 0.3, 0.9);
    g_lightEvaluations = 0;
    const RtStatus regen = RiIIRObjectRegenerate(object);
    ASSERT_EQ(regen, 0u);
    EXPECT_EQ(g_lightEvaluations, 0);
    const Image after = cacheImage();
    const Image fresh = freshRender();
    EXPECT_EQ(differing(after, fresh), 0);
    // Pixels the green quad does not cover are as they were.
    int changed = 0, kept = 0;
    for (size_t i = 0; i < before.size(); i += 3) {
        const bool wasGreen = before[i + 1] > before[i] && before[i + 1] > before[i + 2];
        if (wasGreen) {
            ++changed;
            continue;
        }
        ++kept;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(after[i + c], before[i + c]) << i / 3;
    }
    EXPECT_GT(changed, 10);
    EXPECT_GT(kept, 10);
    // The regenerated rows went to the driver as well as into the cache
    // screen buffer (which a later regeneration starts from).
    int shown = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = (size_t(y) * W + x) * 3;
            const bool wasGreen = before[i + 1] > before[i] && before[i + 1] > before[i + 2];
            if (!wasGreen) continue;
            ++shown;
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(x, y)[c], level(after[i + c]), 1.0) << x << "," << y;
        }
    EXPECT_EQ(shown, changed);
}

// Changing only the background re-shades only the background's pixels.
TEST_F(IIRRegenTest, BackgroundChangeReshadesOnlyTheBackground) {
    scene(false);
    ASSERT_EQ(cacheRender(), 0u);
    const Image before = cacheImage();
    whiteBackground();
    g_lightEvaluations = 0;
    ASSERT_EQ(RiIIRObjectRegenerate(object), 0u);
    EXPECT_EQ(g_lightEvaluations, 0);
    const Image after = cacheImage();
    EXPECT_EQ(differing(after, freshRender()), 0);
    int background = 0;
    for (size_t i = 0; i < before.size(); i += 3) {
        const bool empty = before[i] == 0 && before[i + 1] == 0 && before[i + 2] == 0;
        if (empty) {
            ++background;
            EXPECT_EQ(after[i], 1.0) << i / 3;
        } else {
            for (int c = 0; c < 3; ++c) ASSERT_EQ(after[i + c], before[i + c]) << i / 3;
        }
    }
    EXPECT_GT(background, 10);
}

// Edited-material mode: the material being edited is compared with the
// snapshot of the cache; no new snapshot is taken, and the image follows the
// edit without evaluating a light.
TEST_F(IIRRegenTest, EditedMaterialModeFollowsTheEdit) {
    scene(false);
    ASSERT_EQ(cacheRender(), 0u);
    const Image before = cacheImage();
    setNat(RI_CONTROL_IIR_REGENERATE_FLAGS, 2, RI_TYPE_BITFIELD);
    const RtData edit = makePointer(green);
    ASSERT_EQ(RiControlSet(RI_CONTROL_IIR_EDIT_MATERIAL, &edit), 0u);
    setColour(green, 0.9, 0.9, 0.1);
    g_lightEvaluations = 0;
    const RtStatus st = RiIIRObjectRegenerate(object);
    setNat(RI_CONTROL_IIR_REGENERATE_FLAGS, 0, RI_TYPE_BITFIELD);
    const RtData none = makePointer(nullptr);
    RiControlSet(RI_CONTROL_IIR_EDIT_MATERIAL, &none);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(g_lightEvaluations, 0);
    const Image after = cacheImage();
    EXPECT_EQ(differing(after, freshRender()), 0);
    EXPECT_GT(differing(after, before), 10);
}

// The driver's interrupt check: asks to stop once a regeneration has written
// a row.
RtStatus interruptAfterARow() {
    RtIIRState *s = iir::state();
    return s && s->mode == iir::MODE_REGENERATE && s->rowsDone > 0 ? 1 : 0;
}

// An interrupted regeneration answers 64 after the first checked row and
// keeps the cache's snapshot, so the next regeneration does the whole work.
TEST_F(IIRRegenTest, InterruptedRegenerationKeepsTheSnapshot) {
    scene(false);
    ASSERT_EQ(cacheRender(), 0u);
    const Image before = cacheImage();
    RtModelState *snapshot = object->previousState;
    setColour(red, 0.2, 0.6, 0.6);
    const RtFunc saved = RiCallBackGet(0x1A001Au);
    ASSERT_EQ(RiCallBackSet(0x1A001Au, (RtFunc)interruptAfterARow), 0u);
    RiSystemUpdate();
    const RtStatus st = RiIIRObjectRegenerate(object);
    RiCallBackSet(0x1A001Au, saved);
    RiSystemUpdate();
    EXPECT_EQ(st & 0x40u, 0x40u);
    EXPECT_EQ(object->previousState, snapshot);
    EXPECT_GT(differing(cacheImage(), freshRender()), 10); // the work was not finished
    ASSERT_EQ(RiIIRObjectRegenerate(object), 0u);
    EXPECT_NE(object->previousState, snapshot);
    EXPECT_EQ(differing(cacheImage(), freshRender()), 0);
    EXPECT_GT(differing(cacheImage(), before), 10);
}

// With detection only, the answer is 0x20000102 and no pixel changes; the
// snapshot of the cache stays, so a later regeneration still sees the change.
TEST_F(IIRRegenTest, DetectOnlyChangesNothing) {
    scene(false);
    ASSERT_EQ(cacheRender(), 0u);
    const Image before = cacheImage();
    setColour(red, 0.1, 0.1, 0.9);
    setNat(RI_CONTROL_IIR_DETECT_ONLY, 1, RI_TYPE_ENUM);
    EXPECT_EQ(RiIIRObjectRegenerate(object), 0x20000102u);
    EXPECT_EQ(cacheImage(), before);
    setNat(RI_CONTROL_IIR_DETECT_ONLY, 0, RI_TYPE_ENUM);
    g_lightEvaluations = 0;
    ASSERT_EQ(RiIIRObjectRegenerate(object), 0u);
    EXPECT_EQ(g_lightEvaluations, 0);
    EXPECT_EQ(differing(cacheImage(), freshRender()), 0);
}

// A light group's factor changed alone: the regeneration evaluates no light
// and matches a fresh render with the new factor.
TEST_F(IIRRegenTest, LightGroupFactorChangeEvaluatesNoLights) {
    scene(true);
    ASSERT_EQ(cacheRender(), 0u);
    ASSERT_TRUE(object->valid);
    const Image before = cacheImage();
    setFactor(0.5);
    g_lightEvaluations = 0;
    ASSERT_EQ(RiIIRObjectRegenerate(object), 0u);
    EXPECT_EQ(g_lightEvaluations, 0);
    const Image after = cacheImage();
    EXPECT_EQ(differing(after, freshRender()), 0);
    EXPECT_GT(differing(after, before), 10);
}

// Nothing changed: nothing is re-shaded and the image stays as it was.
TEST_F(IIRRegenTest, NoChangeReshadesNothing) {
    scene(false);
    ASSERT_EQ(cacheRender(), 0u);
    const Image before = cacheImage();
    g_lightEvaluations = 0;
    ASSERT_EQ(RiIIRObjectRegenerate(object), 0u);
    EXPECT_EQ(g_lightEvaluations, 0);
    const Image after = cacheImage();
    EXPECT_EQ(after, before);
}

} // namespace
