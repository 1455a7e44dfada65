// The classic backgrounds and reflectances: which background "ray cube"
// runs for each kind of ray, the bound on backgrounds that run themselves,
// "two planes" without shaders and its upgrade of old texts, the
// environment background's intensity, and the lighting sums of "wrapped
// mirror map" and "environment".
#include <cmath>

#include "shclas/shclas_fixture.h"

namespace {

using shclas::REFLECTED_COLOUR;
using shclas::traced;

// Each test creates shaders by name, sets their arguments, runs the active entry on the kernel's
// shading globals and compares the colour left there. Backgrounds go through background(), which
// reads back Cb; reflectances go through the base class's point(), which fills the globals and is
// followed by a direct call that leaves its result in Co. The globals are shared and keep their
// values between calls, so a test sets the ray direction itself before it runs a background that
// depends on it. Arguments are mostly given by set(), but some tests write the argument block
// directly to store values as an archive or an old scene would hold them.
class ClassicBackgrounds : public ClassicShaderTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it starts the kernel and defines the shaders under
        // test; "plain" is not among those and is added here.
        ClassicShaderTest::SetUp();
        ASSERT_EQ(RiShaderDefineBackgroundPlain(), 0u);
    }
    RtShader *plain(double r, double g, double b) {
        RtShader *s = create(RI_SHADER_CLASS_BACKGROUND, "plain");
        if (s) set(s, "colour", colour(r, g, b));
        return s;
    }
    static RtData shaderValue(RtShader *s) {
        RtData d{};
        d.type = RI_TYPE_SHADER;
        d.u.ptr = s;
        return d;
    }
    // Answers the address of the stored argument itself, so a write through it changes the block
    // in place without going through set(). Null when the block refuses the position.
    static RtData *slot(RtShader *s, RtNat32 position) {
        RtData d{};
        if (RiShaderArgBlockGet(block(s), 6, position, &d) != 0) return nullptr;
        return static_cast<RtData *>(d.u.ptr);
    }
    std::array<double, 3> background(RtShader *s, RtInt32 sampleType) {
        RtShadingGlobals *g = globals();
        g->sample_type = sampleType;
        // The grey seed tells two outcomes apart: a shader that writes black leaves 0, one that
        // leaves the background alone leaves 0.5.
        g->Cb[0] = g->Cb[1] = g->Cb[2] = 0.5;
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        return {g->Cb[0], g->Cb[1], g->Cb[2]};
    }
};

TEST_F(ClassicBackgrounds, RayCubeChoosesItsShaderByTheKindOfRay) {
    RtShader *primary = plain(1, 0, 0), *secondary = plain(0, 1, 0), *reflected = plain(0, 0, 1),
             *refracted = plain(1, 1, 0);
    RtShader *cube = create(RI_SHADER_CLASS_BACKGROUND, "ray cube");
    ASSERT_TRUE(primary && secondary && reflected && refracted && cube);
    set(cube, "primary shader", shaderValue(primary));
    // Only a primary shader: camera rays get it, every other ray black.
    struct Want {
        RtInt32 kind;
        double r, g, b;
    };
    for (Want w : {Want{0, 1, 0, 0}, Want{5, 1, 0, 0}, Want{1, 0, 0, 0}, Want{2, 0, 0, 0}, Want{3, 0, 0, 0},
                   Want{4, 0, 0, 0}}) {
        const auto c = background(cube, w.kind);
        EXPECT_EQ(c[0], w.r) << w.kind;
        EXPECT_EQ(c[1], w.g) << w.kind;
        EXPECT_EQ(c[2], w.b) << w.kind;
    }
    set(cube, "secondary shader", shaderValue(secondary));
    set(cube, "reflected shader", shaderValue(reflected));
    set(cube, "refracted shader", shaderValue(refracted));
    // Each shader has its own colour, so the result names the one that ran: red primary for kinds
    // 0 and 5, blue reflected for 1, yellow refracted for 2 and 3, green secondary for 4 and also
    // for 7.
    for (Want w : {Want{0, 1, 0, 0}, Want{5, 1, 0, 0}, Want{1, 0, 0, 1}, Want{2, 1, 1, 0}, Want{3, 1, 1, 0},
                   Want{4, 0, 1, 0}, Want{7, 0, 1, 0}}) {
        const auto c = background(cube, w.kind);
        EXPECT_EQ(c[0], w.r) << w.kind;
        EXPECT_EQ(c[1], w.g) << w.kind;
        EXPECT_EQ(c[2], w.b) << w.kind;
    }
    // Masked, so that only this bit is required and the others stay open.
    EXPECT_EQ(flag(cube, 4) & 2u, 2u);
}

// A background that runs itself (as an archive can make one) ends at the
// nesting bound with black instead of exhausting the stack.
TEST_F(ClassicBackgrounds, ABackgroundThatRunsItselfEndsInBlack) {
    // The loop is cube, planes, cube and so on: the cube's primary shader is the planes, and the
    // planes' front shader is the cube.
    RtShader *cube = create(RI_SHADER_CLASS_BACKGROUND, "ray cube");
    RtShader *planes = create(RI_SHADER_CLASS_BACKGROUND, "two planes");
    ASSERT_TRUE(cube && planes);
    // Written straight into the blocks: the loop holds no references.
    RtData *primary = slot(cube, 0);
    RtData *front = slot(planes, 3);
    ASSERT_TRUE(primary && front);
    *primary = shaderValue(planes);
    *front = shaderValue(cube);
    // Called after the front slot is written, so that the prerender works on the block with the
    // loop already in it.
    ASSERT_EQ(RiTwoPlanesPrerender(block(planes)), 0u);
    RtShadingGlobals *g = globals();
    g->unitI[0] = 0, g->unitI[1] = 0, g->unitI[2] = -1;
    const auto c = background(cube, 0);
    // The seeds alone would sum to 1.5, so 0 shows that black was really written at the end of the
    // chain.
    EXPECT_EQ(c[0] + c[1] + c[2], 0);
    *primary = RtData{};
    *front = RtData{};
}

TEST_F(ClassicBackgrounds, TwoPlanesWithoutShadersIsBlackAndOldTextsUpgrade) {
    RtShader *planes = create(RI_SHADER_CLASS_BACKGROUND, "two planes");
    ASSERT_NE(planes, nullptr);
    RiTwoPlanesUpdate(block(planes));
    EXPECT_EQ(flag(planes, 4), 18u);
    RtShadingGlobals *g = globals();
    // Opposite directions along z, so that a ray to either side is tried.
    for (double z : {-1.0, 1.0}) {
        g->unitI[0] = 0, g->unitI[1] = 0, g->unitI[2] = z;
        const auto c = background(planes, 0);
        EXPECT_EQ(c[0] + c[1] + c[2], 0);
    }
    struct Case {
        // The match is exact and sensitive to case: "smear" gives mode 1 and "none" gives 2, while
        // "Smear", "None", an unknown word, an empty text and a null value all give 0.
        const char *back, *front;
        RtNat32 backMode, frontMode;
    } cases[] = {{"smear", "none", 1, 2}, {"Smear", "None", 0, 0}, {"tile", "", 0, 0}, {nullptr, "smear", 0, 1}};
    for (const Case &c : cases) {
        // The old texts sit at positions 6 and 7; the upgrade turns them into the modes at
        // positions 0 and 1.
        RtData *oldBack = slot(planes, 6), *oldFront = slot(planes, 7);
        ASSERT_TRUE(oldBack && oldFront);
        RtData back{}, front{};
        // A missing text is stored as a value of the null type, not as a string with a null
        // pointer.
        back.type = c.back ? RI_TYPE_STRING : RI_TYPE_NULL;
        back.u.str = const_cast<char *>(c.back);
        front.type = RI_TYPE_STRING;
        front.u.str = const_cast<char *>(c.front);
        // The original values are put back right after the upgrade, so the block does not go on
        // holding pointers to string literals it does not own.
        const RtData keepBack = *oldBack, keepFront = *oldFront;
        *oldBack = back, *oldFront = front;
        ASSERT_EQ(RiTwoPlanesUpgrade(block(planes)), 0u);
        *oldBack = keepBack, *oldFront = keepFront;
        EXPECT_EQ(slot(planes, 0)->u.n32, c.backMode) << (c.back ? c.back : "(none)");
        EXPECT_EQ(slot(planes, 1)->u.n32, c.frontMode) << c.front;
    }
}

TEST_F(ClassicBackgrounds, EnvironmentWithoutIntensityLeavesTheBackground) {
    RtShader *s = create(RI_SHADER_CLASS_BACKGROUND, "environment");
    ASSERT_NE(s, nullptr);
    set(s, "intensity", real(0));
    EXPECT_EQ(flag(s, 4), 2u);
    const auto c = background(s, 0);
    for (double v : c) EXPECT_EQ(v, 0.5);
    // A negative intensity (an old stored value) is taken as 0.
    RtData negative = real(-2);
    // Stored directly in the block, so the update has to be called by hand before the uniform
    // reflects the new value.
    ASSERT_EQ(RiShaderArgBlockSet(block(s), 1, 0, &negative), 0u);
    RiEnvironmentBackgroundUpdate(block(s));
    EXPECT_EQ(uniformOf(s, 0).u.d, 0);
    const auto d = background(s, 0);
    for (double v : d) EXPECT_EQ(v, 0.5);
}

// ---- Reflectances ------------------------------------------------------------------------

TEST_F(ClassicBackgrounds, WrappedMirrorMapWithoutAMapReflectsWithTheMirrorFactor) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "wrapped mirror map");
    ASSERT_NE(s, nullptr);
    set(s, "ambient factor", real(0.4));
    set(s, "diffuse factor", real(0));
    set(s, "specular factor", real(0));
    set(s, "mirror factor", real(0.6));
    EXPECT_NE(uniformOf(s, 3).u.ptr, nullptr); // its texture space
    EXPECT_EQ(uniformOf(s, 2).u.ptr, nullptr); // no map
    const double P[3] = {0, 0, 0}, N[3] = {0, 0, 1}, I[3] = {0.6, 0, -0.8}, Cs[3] = {0.5, 1, 0.25},
                 A[3] = {0.3, 0.2, 0.1};
    RtShadingGlobals *g = point(P, N, I, Cs, A);
    // Values unlike 0 or 1, so that a shader which fails to restore them is noticed below.
    g->s = 0.3, g->t = 0.7;
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    ASSERT_EQ(traced().size(), 1u);
    EXPECT_DOUBLE_EQ(traced()[0].weight, 0.6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g->Co[k], 0.4 * A[k] * Cs[k] + 0.6 * REFLECTED_COLOUR[k], 1e-12);
    // The texture coordinates are the caller's afterwards.
    EXPECT_EQ(g->s, 0.3);
    EXPECT_EQ(g->t, 0.7);
    // A map file that cannot be read leaves no map: the whole surface
    // reflects with the mirror factor.
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = const_cast<char *>("shclas-no-such-mirror-map.tga");
    set(s, "file name", name);
    EXPECT_EQ(uniformOf(s, 2).u.ptr, nullptr);
    // The argument keeps the name even though no map came of it.
    EXPECT_STREQ(argOf(s, "shader image file").u.str, "shclas-no-such-mirror-map.tga");
}

TEST_F(ClassicBackgrounds, EnvironmentReflectanceSums) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "environment");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(flag(s, 7), 0x10E0022u);
    set(s, "ambient factor", real(0.5));
    EXPECT_EQ(flag(s, 4), 1u);
    set(s, "diffuse factor", real(0));
    set(s, "specular factor", real(0));
    set(s, "environment factor", real(0));
    const double P[3] = {0, 0, 0}, N[3] = {0, 0, 1}, I[3] = {0, 0, -1}, Cs[3] = {0.5, 1, 0.25},
                 A[3] = {0.3, 0.2, 0.1};
    RtShadingGlobals *g = point(P, N, I, Cs, A);
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    // Only the ambient term is left; for green, 0.5 x 0.2 x 1 = 0.1.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g->Co[k], 0.5 * A[k] * Cs[k], 1e-15);
    set(s, "ambient factor", real(0));
    // Co is both the surface colour going in and the result coming out, so the point must be set
    // up again before each run.
    g = point(P, N, I, Cs, A);
    ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g->Co[k], 0);
    // A negative angle scale (an old value) samples with a footprint of 0;
    // roughness 0 gives the exponent 10000.
    RtData negative = real(-1), zero = real(0);
    ASSERT_EQ(RiShaderArgBlockSet(block(s), 1, 5, &negative), 0u);
    ASSERT_EQ(RiShaderArgBlockSet(block(s), 1, 4, &zero), 0u);
    RiEnvironmentReflectanceUpdate(block(s));
    EXPECT_EQ(uniformOf(s, 1).u.d, 0);
    EXPECT_EQ(uniformOf(s, 0).u.d, 10000);
    EXPECT_EQ(uniformOf(s, 3).u.d, 10000);
}

} // namespace
