// Reflections in the ray tracers: a surface seen in a "mirror" is shaded
// with its own material, as the eye would see it along the mirrored ray.
#include "quarn/rishray.h"
#include "quarn/rishslte.h"
#include "raytrace/rayfull_fixture.h"

namespace {

constexpr int RFM_W = 16, RFM_H = 12;

class RayFullMirror : public RayFullTest {
protected:
    void SetUp() override {
        RayFullTest::SetUp();
        if (!RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "mirror")) {
            ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
            for (auto define : {RiShaderDefineColourPlain, RiShaderDefineReflectanceConstant,
                                RiShaderDefineReflectancePlastic, RiShaderDefineLightDistant,
                                RiShaderDefineReflectanceMirror})
                ASSERT_EQ(define(), 0u);
        }
    }
    static void rfmSet(RtShader *s, const char *name, RtData v) { EXPECT_EQ(RiShaderSetArg(s, name, &v), 0u) << name; }
    // A "plain" material of the colour, with the reflectance.
    RtMaterial *plainMaterial(double r, double g, double b, const char *reflectance) {
        RtMaterial *m = RiMaterialCreate();
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        materials.push_back(m);
        EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_COLOUR, "plain"), 0u);
        EXPECT_EQ(RiMaterialSetShaderByPrototype(m, RI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
        RtData c{};
        c.type = RI_TYPE_COLOUR;
        c.u.dv[0] = r, c.u.dv[1] = g, c.u.dv[2] = b;
        rfmSet(RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR), "colour", c);
        return m;
    }
    // A white material whose reflectance is a perfect mirror: no light of
    // its own, all of the colour seen along the mirrored ray.
    RtMaterial *mirrorMaterial() {
        RtMaterial *m = plainMaterial(1, 1, 1, "mirror");
        RtShader *s = m ? RiMaterialGetShader(m, RI_SHADER_CLASS_REFLECTANCE) : nullptr;
        if (!s) return nullptr;
        for (const char *name : {"ambient factor", "diffuse factor", "specular factor"})
            rfmSet(s, name, makeDouble(0, RI_TYPE_FLOAT));
        rfmSet(s, "mirror factor", makeDouble(1, RI_TYPE_FLOAT));
        return m;
    }
};

// A mirror tilted by 45 degrees turns the parallel view's rays (along -z)
// into +y, where a green wall stands edge-on to the view: the mirror shows
// the wall's green, not the mirror's own white.
TEST_F(RayFullMirror, TheMirroredSurfaceKeepsItsMaterialColour) {
    camera(RFM_W, RFM_H, {0, 0, 10}, {0, 0, 0}, 10, RI_VIEW_PARALLEL);
    polygon({{-50, -50, 50}, {50, -50, 50}, {50, 50, -50}, {-50, 50, -50}}, mirrorMaterial());
    polygon({{-60, 60, -60}, {60, 60, -60}, {60, 60, 60}, {-60, 60, 60}}, plainMaterial(0, 1, 0, "constant"));
    setScene();
    for (RtNat32 id : {RI_EXECUTE_RAY_TRACE_FULL, RI_EXECUTE_RAYTRACE_PREVIEW}) {
        SCOPED_TRACE(testing::Message() << std::hex << id);
        RayPicture pic;
        ASSERT_EQ(renderImage(id, pic, RFM_W, RFM_H), 0u);
        for (int y = 0; y < RFM_H; ++y)
            for (int x = 0; x < RFM_W; ++x) {
                ASSERT_LE(pic.at(x, y, 0), 5) << x << "," << y;
                ASSERT_GE(pic.at(x, y, 1), 250) << x << "," << y;
                ASSERT_LE(pic.at(x, y, 2), 5) << x << "," << y;
            }
    }
}

// The same lit "plastic" wall seen straight on and in a tilted mirror that
// is lit itself, along the same direction: the mirror adds what the eye
// sees of the wall to its own lighting.
TEST_F(RayFullMirror, TheMirrorShowsALitSurfaceAsTheEyeSeesIt) {
    RtShader *light = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
    ASSERT_NE(light, nullptr);
    RtData p{};
    p.type = RI_TYPE_POINT;
    p.u.dv[0] = 0, p.u.dv[1] = -1, p.u.dv[2] = 2;
    ASSERT_EQ(RiShaderSetArg(light, "location", &p), 0u);
    p.u.dv[0] = 0, p.u.dv[1] = 0, p.u.dv[2] = 0;
    ASSERT_EQ(RiShaderSetArg(light, "to", &p), 0u);
    void *items[1] = {light};
    RtGenericReference *lights = RiGenericListCreate(1, items);
    ASSERT_EQ(RiLightListSet(lights), 0u);
    RtMaterial *wallMaterial = plainMaterial(0.1, 0.6, 0.2, "plastic");
    RtMaterial *mirror = mirrorMaterial();
    RtShader *reflectance = RiMaterialGetShader(mirror, RI_SHADER_CLASS_REFLECTANCE);
    rfmSet(RiMaterialGetShader(mirror, RI_SHADER_CLASS_COLOUR), "colour", [] {
        RtData c{};
        c.type = RI_TYPE_COLOUR;
        c.u.dv[0] = c.u.dv[1] = c.u.dv[2] = 0.2;
        return c;
    }());
    rfmSet(reflectance, "diffuse factor", makeDouble(0.5, RI_TYPE_FLOAT));
    rfmSet(reflectance, "specular factor", makeDouble(0.3, RI_TYPE_FLOAT));
    const std::vector<StdPos> wallAt = {{-60, 60, -60}, {60, 60, -60}, {60, 60, 60}, {-60, 60, 60}};
    const std::vector<StdPos> mirrorAt = {{-50, -50, 50}, {50, -50, 50}, {50, 50, -50}, {-50, 50, -50}};
    for (RtEnum projection : {RI_VIEW_PARALLEL, RI_VIEW_PERSPECTIVE}) {
        SCOPED_TRACE(projection);
        // 0: the wall from the mirror image of the camera; 1: the wall in the
        // mirror; 2: the mirror alone.
        std::array<double, 3> mean[3] = {};
        for (int k = 0; k < 3; ++k) {
            RiPrimitiveListSet(nullptr);
            for (RtPrim *q : prims) {
                RiPrimitiveSetMaterial(q, nullptr);
                RiPrimitiveDestroy(q);
            }
            prims.clear();
            camera(RFM_W, RFM_H, {0, 0, 10}, {0, 0, 0}, 10, projection);
            if (k == 0) {
                const RtPoint from = {0, -10, 0}, to = {0, 0, 0};
                const RtVector up = {0, 0, -1};
                ASSERT_EQ(RiViewSetPinhole(view, from, to, up, projection, 10), 0u);
                ASSERT_EQ(RiViewSetClipping(view, 1, 100), 0u);
                ASSERT_EQ(RiViewSet(view), 0u);
                ASSERT_FALSE(RiViewEvaluate(nullptr) & 2u);
            }
            if (k < 2) polygon(wallAt, wallMaterial);
            if (k > 0) polygon(mirrorAt, mirror);
            setScene();
            RayPicture pic;
            ASSERT_EQ(renderImage(RI_EXECUTE_RAY_TRACE_FULL, pic, RFM_W, RFM_H), 0u);
            for (int y = 2; y < RFM_H - 2; ++y)
                for (int x = 2; x < RFM_W - 2; ++x)
                    for (int c = 0; c < 3; ++c) mean[k][c] += pic.at(x, y, c) / double((RFM_W - 4) * (RFM_H - 4));
        }
        EXPECT_GT(mean[0][1], 40);
        EXPECT_GT(mean[2][1], 4);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[1][c] - mean[2][c], mean[0][c], 3) << c;
    }
    RiLightListSet(nullptr);
    RiShaderReferenceDestroy(lights, 0);
    RiShaderDestroy(light);
}

} // namespace
