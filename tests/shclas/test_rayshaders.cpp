// The ray-traced reflectances with a stand-in ray tracer: the mirror adds
// its mirror factor times the traced colour; glass refracts by the law of
// refraction, tints the refracted colour by the surface, reflects with the
// mirror factor, and with the transmission factor under total internal
// reflection.
#include <cmath>

#include "shclas/shclas_fixture.h"

namespace {

using shclas::REFLECTED_COLOUR;
using shclas::REFRACTED_COLOUR;
using shclas::traced;

constexpr double PI = 3.14159265358979323846;

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class RayShaders : public ClassicShaderTest {};

TEST_F(RayShaders, MirrorAddsItsFactorTimesTheTracedColour) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "mirror");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(flag(s, 7), 0x010E0022u);
    set(s, "ambient factor", real(0.5));
    set(s, "diffuse factor", real(0));
    set(s, "specular factor", real(0));
    set(s, "mirror factor", real(0.3));
    // Roughness 0 (below the current range, as an old value may be): the
    // exponent 10000.
    RtData zero = real(0);
    ASSERT_EQ(RiShaderArgBlockSet(block(s), 1, 4, &zero), 0u);
    RiMirrorUpdate(block(s));
    EXPECT_EQ(uniformOf(s, 0).u.d, 10000);
    EXPECT_EQ(uniformOf(s, 2).u.d, 10000);
    const double P[3] = {1, 2, 3}, N[3] = {0, 0, 1}, Cs[3] = {0.8, 0.4, 0.2}, A[3] = {0.2, 0.3, 0.4};
    const double I[3] = {std::sin(0.5), 0, -std::cos(0.5)};
    RtShadingGlobals *g = point(P, N, I, Cs, A);
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    ASSERT_EQ(traced().size(), 1u);
    const auto &ray = traced()[0];
    EXPECT_EQ(ray.kind, RI_RAY_REFLECTED);
    EXPECT_DOUBLE_EQ(ray.weight, 0.3);
    EXPECT_NEAR(ray.direction[0], I[0], 1e-12);
    EXPECT_NEAR(ray.direction[2], -I[2], 1e-12);
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(ray.origin[k], P[k]);
        EXPECT_NEAR(g->Co[k], 0.5 * A[k] * Cs[k] + 0.3 * REFLECTED_COLOUR[k], 1e-12) << k;
    }
    // Every factor 0: black, and no ray.
    traced().clear();
    set(s, "ambient factor", real(0));
    set(s, "mirror factor", real(0));
    g = point(P, N, I, Cs, A);
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    EXPECT_TRUE(traced().empty());
    EXPECT_EQ(g->Co[0] + g->Co[1] + g->Co[2], 0);
}

TEST_F(RayShaders, GlassRefractsByTheLawOfRefraction) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "glass");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(flag(s, 7), 0x000E0060u);
    set(s, "specular factor", real(0));
    set(s, "transmission factor", real(0.7));
    set(s, "mirror factor", real(0.2));
    EXPECT_DOUBLE_EQ(argOf(s, "reflectance kt").u.d, 0.7);
    EXPECT_DOUBLE_EQ(argOf(s, "reflectance kd").u.d, 1);
    const double P[3] = {0, 0, 0}, N[3] = {0, 0, 1}, Cs[3] = {0.5, 1, 0.25}, A[3] = {0, 0, 0};
    for (double index : {1.33, 1.59144, 2.4}) {
        set(s, "refraction", real(index));
        for (double degrees : {0.0, 10.0, 35.0, 60.0, 85.0}) {
            SCOPED_TRACE(testing::Message() << index << " " << degrees);
            traced().clear();
            const double a = degrees * PI / 180;
            const double I[3] = {std::sin(a), 0, -std::cos(a)};
            RtShadingGlobals *g = point(P, N, I, Cs, A);
            ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
            ASSERT_EQ(traced().size(), 2u);
            const auto &t = traced()[0];
            const auto &r = traced()[1];
            EXPECT_EQ(t.kind, RI_RAY_REFRACTED);
            EXPECT_EQ(r.kind, RI_RAY_REFLECTED);
            // Snell: sin(incidence) = index x sin(refraction), in the plane
            // of incidence, on the far side, unit length.
            const double *T = t.direction.data();
            EXPECT_NEAR(dot(T, T), 1, 1e-12);
            EXPECT_NEAR(T[1], 0, 1e-12);
            EXPECT_LT(T[2], 0);
            EXPECT_NEAR(std::sin(a), index * T[0], 1e-12);
            EXPECT_DOUBLE_EQ(t.weight, 0.7); // the largest of k x Cs
            EXPECT_DOUBLE_EQ(r.weight, 0.2);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(g->Co[k], 0.7 * Cs[k] * REFRACTED_COLOUR[k] + 0.2 * REFLECTED_COLOUR[k], 1e-12);
        }
    }
}

TEST_F(RayShaders, GlassReflectsWithTheTransmissionFactorUnderTotalInternalReflection) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "glass");
    ASSERT_NE(s, nullptr);
    set(s, "specular factor", real(0));
    set(s, "transmission factor", real(0.6));
    set(s, "mirror factor", real(0.1));
    set(s, "refraction", real(1.5));
    // Leaving the denser side at 60 degrees (beyond the critical 41.8).
    const double a = 60 * PI / 180;
    const double P[3] = {0, 0, 0}, N[3] = {0, 0, 1}, Cs[3] = {1, 1, 1}, A[3] = {0, 0, 0};
    const double I[3] = {std::sin(a), 0, std::cos(a)};
    RtShadingGlobals *g = point(P, N, I, Cs, A);
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    ASSERT_EQ(traced().size(), 1u);
    EXPECT_EQ(traced()[0].kind, RI_RAY_REFLECTED);
    EXPECT_DOUBLE_EQ(traced()[0].weight, 0.6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g->Co[k], 0.6 * REFLECTED_COLOUR[k], 1e-12);
    // Below the critical angle the same side refracts.
    traced().clear();
    const double b = 30 * PI / 180;
    const double J[3] = {std::sin(b), 0, std::cos(b)};
    g = point(P, N, J, Cs, A);
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    ASSERT_GE(traced().size(), 1u);
    EXPECT_EQ(traced()[0].kind, RI_RAY_REFRACTED);
    EXPECT_NEAR(1.5 * std::sin(b), traced()[0].direction[0], 1e-12);
}

TEST_F(RayShaders, GlassTakesTheDefaultIndexBelowOne) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "glass");
    ASSERT_NE(s, nullptr);
    // An old stored value below 1 (the current range refuses it).
    RtData old = real(0.5);
    ASSERT_EQ(RiShaderArgBlockSet(block(s), 1, 4, &old), 0u);
    RiGlassUpdate(block(s));
    EXPECT_DOUBLE_EQ(uniformOf(s, 1).u.d, 1.59144);
}

} // namespace
