// Environment-mapped materials: what the build takes from the "environment"
// reflectance.
#include "gldraw/gldraw_fixture.h"
#include "riopengl/glmaterial.h"

// Builds an OpenGL record straight from an "environment" material, with no render call, and checks
// how the reflectance parameters arrive in it. Each case uses a fresh material and frees its
// record at the end.
extern "C" RtStatus RiOpenGLMaterialBuildEnvironment(RtMaterial *material, RtOpenGLMaterial *record);

namespace {

class GlEnvMaterialTest : public gldraw::GlDrawTest {};

TEST_F(GlEnvMaterialTest, ExponentFromRoughnessIsClampedAndColoursScaleTheAverage) {
    struct Case {
        // Expected values follow 1 / roughness, then a clamp to 1..128: 0.001 gives 1000, held to
        // 128, and 4 gives 0.25, raised to 1.
        double roughness, unclamped;
        float exponent;
    };
    // (The prototype refuses a roughness of 0 or below.)
    const Case cases[] = {{0.5, 2, 2}, {0.001, 1000, 128}, {4, 0.25, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.roughness);
        RtMaterial *k = material("environment", 0.2, 0.4, 0.8);
        ASSERT_NE(k, nullptr);
        RtShader *r = RiMaterialGetShader(k, RI_SHADER_CLASS_REFLECTANCE);
        ASSERT_NE(r, nullptr);
        setFloat(r, "roughness", c.roughness);
        setFloat(r, "specular factor", 0.5);
        setFloat(r, "environment factor", 0.25);
        // Zeroed, so the non-null passCount checked below must come from the build.
        RtOpenGLMaterial m{};
        ASSERT_EQ(RiOpenGLMaterialBuildEnvironment(k, &m), 0u);
        EXPECT_DOUBLE_EQ(m.unclampedShininess, c.unclamped);
        EXPECT_FLOAT_EQ(m.shininess, c.exponent);
        EXPECT_DOUBLE_EQ(m.environmentFactor, 0.25);
        // Blue channel: factor 0.5 times colour 0.8 gives 0.4.
        EXPECT_NEAR(m.specular[2], 0.5 * 0.8, 1e-6);
        ASSERT_NE(m.passCount, nullptr);
        EXPECT_EQ(m.passCount(&m), 1u);
        RiOpenGLMaterialFree(&m);
    }
}

} // namespace
