// The photometric library's compiled shaders "turbulent" and "translucency":
// their prototypes, the private values the turbulent update derives (detail,
// scale and contrast edge cases), turbulent colours against the turbulence
// shaped here, and translucency shaded through the shading core with a
// distant stand-in light on either side of the surface.
#include <array>
#include <cmath>
#include <cstring>

#include "coreshd/coreshd_fixture.h"
#include "quarn/rianiso.h"
#include "quarn/rilight.h"
#include "quarn/rinoise.h"
#include "quarn/rireflect.h"
#include "quarn/rishadesetup.h"
#include "quarn/risysparam.h"
#include "quarn/ritone.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Adds the two shader definitions to the shading core fixture, so tests can create both shaders by
// name.
class ProShaders : public CoreShaderTest {
protected:
    void SetUp() override {
        CoreShaderTest::SetUp();
        ASSERT_EQ(RiShaderDefineColourTurbulent(), 0u);
        ASSERT_EQ(RiShaderDefineReflectanceTranslucency(), 0u);
    }
    // Reads the slot as a double. Slot 0 of "turbulent" holds an integer, so it has to be read
    // through uniformOf() instead.
    static double uniformReal(RtShader *s, RtNat32 i) { return uniformOf(s, i).u.d; }
};

TEST_F(ProShaders, PrototypesAreRegistered) {
    RtShaderPrototype *t = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "turbulent");
    RtShaderPrototype *r = RiShaderPrototypeFind(RI_SHADER_CLASS_REFLECTANCE, "translucency");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(r, nullptr);
    RtShader *turbulent = create(RI_SHADER_CLASS_COLOUR, "turbulent");
    RtShader *translucency = create(RI_SHADER_CLASS_REFLECTANCE, "translucency");
    ASSERT_TRUE(turbulent && translucency);
    EXPECT_EQ(argOf(turbulent, "detail").u.n32, 2u);
    EXPECT_DOUBLE_EQ(argOf(turbulent, "amplitude").u.d, 0.5);
    EXPECT_DOUBLE_EQ(argOf(turbulent, "contrast").u.d, 0.5);
    EXPECT_DOUBLE_EQ(argOf(translucency, "diffuse factor").u.d, 1.0);
    EXPECT_DOUBLE_EQ(argOf(translucency, "translucency factor").u.d, 1.0);
    // The two flag tables differ in the first word alone, where "turbulent" has 2 and
    // "translucency" 0.
    const RtBitfield turbulentFlags[8] = {2, 0, 4, 0x440023u, 0, 0, 0, 0};
    const RtBitfield translucencyFlags[8] = {0, 0, 4, 0x440023u, 0, 0, 0, 0};
    for (RtNat32 i = 0; i < 8; ++i) {
        EXPECT_EQ(flag(turbulent, i), turbulentFlags[i]) << i;
        EXPECT_EQ(flag(translucency, i), translucencyFlags[i]) << i;
    }
}

TEST_F(ProShaders, PrivateFloatSlotsThreeAndFour) {
    RtParameter *p = nullptr;
    ASSERT_EQ(RiShaderPrivateFloat3Create(&p), 0u);
    ASSERT_NE(p, nullptr);
    RiParameterDestroy(p, 0);
    // Cleared so that the second call must store a parameter of its own to pass the null check.
    p = nullptr;
    ASSERT_EQ(RiShaderPrivateFloat4Create(&p), 0u);
    ASSERT_NE(p, nullptr);
    RiParameterDestroy(p, 0);
}

// The slots hold, in order, the octave count, 1/scale, the bias b = (1 - contrast) / 2, log b and
// log(1 - b). Contrast 0.5 gives b = 0.25, and scale 4 gives 0.25 as well. Detail 0 still counts
// as one octave.
TEST_F(ProShaders, TurbulentUpdateDerivesThePrivateValues) {
    struct Case {
        const char *name;
        RtNat32 detail;
        double scale, contrast;
        RtNat32 octaves;
        double inverse, bias;
    } cases[] = {
        {"defaults", 2, 1, 0.5, 2, 1, 0.25},
        {"detail 0 is one octave", 0, 1, 0.5, 1, 1, 0.25},
        {"scale 0 uses 1e6", 5, 0, 0.5, 5, 1e6, 0.25},
        {"scale 4", 5, 4, 0.5, 5, 0.25, 0.25},
        {"contrast 0 leaves b = 0.5", 3, 1, 0, 3, 1, 0.5},
        {"contrast 1 gives b = 0", 3, 1, 1, 3, 1, 0},
    };
    RtShader *s = create(RI_SHADER_CLASS_COLOUR, "turbulent");
    ASSERT_NE(s, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The current "scale" refuses 0; the older definition's range
        // allowed it, so a shader may still hold it: write it to the slot
        // (the argument changes below run the update).
        RtData slot{};
        ASSERT_EQ(RiShaderArgBlockGet(block(s), 6, 0, &slot), 0u);
        auto *scale = static_cast<RtData *>(slot.u.ptr);
        ASSERT_NE(scale, nullptr);
        scale->u.d = c.scale;
        set(s, "detail", word(RI_TYPE_NAT32, c.detail));
        set(s, "contrast", real(c.contrast));
        EXPECT_EQ(uniformOf(s, 0).u.n32, c.octaves);
        EXPECT_DOUBLE_EQ(uniformReal(s, 1), c.inverse);
        EXPECT_DOUBLE_EQ(uniformReal(s, 2), c.bias);
        // At contrast 1 the bias is 0 and its logarithm is minus infinity. The slot must hold that
        // same infinity, which the comparison accepts as equal.
        EXPECT_DOUBLE_EQ(uniformReal(s, 3), std::log(c.bias));
        EXPECT_DOUBLE_EQ(uniformReal(s, 4), std::log(1 - c.bias));
    }
}

TEST_F(ProShaders, TurbulentColoursShapedTurbulence) {
    RtShader *s = create(RI_SHADER_CLASS_COLOUR, "turbulent");
    ASSERT_NE(s, nullptr);
    set(s, "scale", real(2));
    set(s, "detail", word(RI_TYPE_NAT32, 3));
    set(s, "amplitude", real(0.8));
    set(s, "colour", colour(1, 0.5, 0.25));
    RtShadingGlobals *g = globals();
    for (double contrast : {0.0, 0.3, 1.0}) {
        SCOPED_TRACE(contrast);
        set(s, "contrast", real(contrast));
        // Contrast 0 gives b = 0.5, contrast 0.3 gives 0.35 and contrast 1 gives 0.
        const double b = (1 - contrast) * 0.5;
        int low = 0, high = 0;
        for (int i = 0; i < 40; ++i) {
            const RtDouble P[3] = {0.37 * i, 1.3 - 0.11 * i, 0.05 * i * i};
            std::memcpy(g->P, P, sizeof P);
            ASSERT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
            // The point is divided by the scale of 2 set above, and the turbulence takes three
            // octaves like the "detail" argument.
            const RtDouble q[3] = {P[0] / 2, P[1] / 2, P[2] / 2};
            double v = RiTurbulence3(q, 3);
            // The exponent log(b) / log(0.5) sends 0.5 to b. At contrast 0.3 a turbulence of 0.25
            // is raised to about 1.51 and drops to about 0.12, while values from 0.5 up use 1 - b
            // and are raised. At contrast 1 the lower exponent is infinite, giving 0, and the
            // upper one is 0, giving 1.
            if (contrast != 0) v = std::pow(v, std::log(v < 0.5 ? b : 1 - b) / std::log(0.5));
            if (contrast == 1) {
                if (g->Co[0] == 0) ++low;
                if (std::fabs(g->Co[0] - 0.8) < 1e-12) ++high;
            }
            // The amplitude 0.8 times the colour (1, 0.5, 0.25), scaled by the shaped turbulence.
            const double expect[3] = {0.8 * v, 0.4 * v, 0.2 * v};
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(g->Co[c], expect[c], 1e-9);
        }
        if (contrast == 1) {
            EXPECT_EQ(low + high, 40); // a step: 0 or the full amplitude
        }
    }
}

// ---- "translucency" through the shading core ---------------------------------------

double g_dir[3] = {0, 0, 1};

// Fills the sample for a light at no real distance: the three distance fields are 1, so falloff by
// distance would change nothing. The cosine uses the normal in the context, so a caller that
// reverses the normal gets the opposite sign.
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

// Puts one distant light in the light list and shades a point at the origin whose normal is +Z.
class ProTranslucency : public ProShaders {
protected:
    void SetUp() override {
        ProShaders::SetUp();
        const RtStatus st = createShader(RI_SHADER_CLASS_LIGHT, "test distant", {arg("intensity", makeDouble(1))});
        RtData update = makeFunc((RtFunc)updateNothing);
        RiShaderSetEntry(4, &update);
        ASSERT_EQ(RiShaderPrototypeCommit(st), 0u);
        RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_LIGHT, "test distant");
        ASSERT_NE(p, nullptr);
        const RtNat32 data[3] = {RI_LIGHT_MODEL_ONE_SAMPLE, RI_LIGHT_TYPE_DISTANT, 0};
        // The prototype is patched after its commit and before the light is created from it.
        std::memcpy(p->lightData, data, sizeof data);
        light = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "test distant");
        ASSERT_NE(light, nullptr);
        auto *l = static_cast<RtLight *>(RiShaderGetData(light));
        // Three different channel values make a mix-up between channels visible in the results.
        l->colour[0] = 1, l->colour[1] = 0.5, l->colour[2] = 0.25;
        RiLightSetMethod(l, RI_LIGHT_METHOD_EVALUATE, (RtFunc)evaluateDistant);
        void *items[1] = {light};
        lights = RiGenericListCreate(1, items);
        ASSERT_EQ(RiLightListSet(lights), 0u);
        ASSERT_EQ(RiShadingInitialiseImage(2), 0u);
    }
    // Undoes SetUp() backwards: the image ends first, then the list is taken out of use before its
    // reference is destroyed, and the light goes last.
    void TearDown() override {
        RiShadingTerminateImage();
        RiLightListSet(nullptr);
        RiShaderReferenceDestroy(lights, 0);
        if (light) RiShaderDestroy(light);
        ProShaders::TearDown();
    }
    // The angle is measured from the normal: 0 puts the light straight in front, 90 at grazing and
    // 180 straight behind the surface.
    std::array<double, 3> shade(RtShader *s, double degrees, const double ambient[3], const double surface[3]) {
        const double t = degrees * PI / 180;
        g_dir[0] = std::sin(t), g_dir[1] = 0, g_dir[2] = std::cos(t);
        const RtDouble p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
        // The lights of the previous call are ended before the point is set up again, as the
        // direction has changed since.
        EXPECT_EQ(RiShadingTerminateLights(), 0u);
        EXPECT_EQ(RiShadingInitialisePoint(p, n), 0u);
        RtShadingGlobals *g = globals();
        g->unitI[0] = 0, g->unitI[1] = 0, g->unitI[2] = -1;
        std::memcpy(g->ambient, ambient, sizeof g->ambient);
        // Co is both input and output: it holds the surface colour before the call and the shaded
        // colour after it. It has to be filled again for each shading, or the results would
        // multiply up.
        std::memcpy(g->Co, surface, sizeof g->Co);
        EXPECT_EQ(RiShaderCallActiveEntry(s, g, 2), 0u);
        return {g->Co[0], g->Co[1], g->Co[2]};
    }
    RtShader *light = nullptr;
    RtGenericReference *lights = nullptr;
    const double lightColour[3] = {1, 0.5, 0.25};
};

TEST_F(ProTranslucency, UpdateCopiesTheDiffuseFactor) {
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "translucency");
    ASSERT_NE(s, nullptr);
    set(s, "diffuse factor", real(0.35));
    // Setting the argument runs the update, so the copy is there without any shading.
    EXPECT_DOUBLE_EQ(argOf(s, "reflectance kd").u.d, 0.35);
}

// The stand-in light answers the signed cosine (a real light culls the back
// side), so the diffuse part is cos t and the translucent part, through the
// reversed normal, -cos t.
TEST_F(ProTranslucency, ShadesBothSides) {
    const double ambient[3] = {0.2, 0.3, 0.4}, surface[3] = {0.9, 0.6, 0.3};
    RtShader *s = create(RI_SHADER_CLASS_REFLECTANCE, "translucency");
    ASSERT_NE(s, nullptr);
    set(s, "ambient factor", real(0.5));
    set(s, "translucency factor", real(0.7));
    set(s, "diffuse factor", real(0.9));
    // In red at 0 degrees the sum is 0.5 x 0.2 - 0.7 + 0.9 = 0.3, and times the surface's 0.9 it
    // is 0.27. At 130 and 180 degrees the two light terms change sign.
    for (double degrees : {0.0, 40.0, 130.0, 180.0}) {
        SCOPED_TRACE(degrees);
        const double front = std::cos(degrees * PI / 180), back = -front;
        auto co = shade(s, degrees, ambient, surface);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(co[k],
                        surface[k] * (0.5 * ambient[k] + 0.7 * back * lightColour[k] + 0.9 * front * lightColour[k]),
                        1e-12);
    }
    // Without ambient and translucency only Co x kd x diffuse illumination stays.
    set(s, "ambient factor", real(0));
    set(s, "translucency factor", real(0));
    // At 60 degrees red is 0.9 x 0.9 x 0.5 = 0.405. At 180 degrees the result is negative, so the
    // shader must pass the sign on without clamping.
    for (double degrees : {0.0, 60.0, 180.0}) {
        const double front = std::cos(degrees * PI / 180);
        auto co = shade(s, degrees, ambient, surface);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(co[k], surface[k] * 0.9 * front * lightColour[k], 1e-12);
    }
}

} // namespace
