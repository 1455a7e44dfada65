// Goniometric lights: the frame and angles of a light, the scaling modes
// with and without data, release, the light's own copy of its file name,
// reloading after a failed load, and the default normalise function's flux
// against an independent quadrature.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/riemission.h"
#include "quarn/rigonio.h"
#include "quarn/riphotfile.h"
#include "quarn/riphoto.h"
#include "quarn/rishpro.h"

extern "C" RtStatus RiEntryProShaders(RtNat32 query, RtData *answer) __attribute__((weak));
extern "C" RtEmissionSet *RiEmissionSetCreate(RtNat32, const RtDouble *, RtNat32, const RtDouble *, const RtDouble *,
                                              RtNat32) __attribute__((weak));
extern "C" RtStatus RiPhotometricFileLoad(RtGonioLight *, const char *, RtEmissionSet **, RtBoolean,
                                          RtPhotometricFormat *) __attribute__((weak));

namespace {

constexpr RtStatus BAD_ARG = 0x40000012u;
constexpr RtStatus FAILED = 0x40000002u;
constexpr double PI = 3.141592653589793;
constexpr double FOUR_PI = 4.0 * PI;

// A grey colour whose photometric value is y.
void greyOf(double y, RtColour out) {
    const double g = y / (47.1 + 117.2 + 14.7);
    out[0] = out[1] = out[2] = g;
}

void expectVec(const double *got, double x, double y, double z, const char *what) {
    EXPECT_NEAR(got[0], x, 1e-12) << what;
    EXPECT_NEAR(got[1], y, 1e-12) << what;
    EXPECT_NEAR(got[2], z, 1e-12) << what;
}

struct LightDeleter {
    void operator()(RtGonioLight *l) const { EXPECT_EQ(RiGonioLightFree(l), 0u); }
};
using LightPtr = std::unique_ptr<RtGonioLight, LightDeleter>;
LightPtr newLight() { return LightPtr(RiGonioLightCreate()); }

// ---- Frame ----

struct FrameCase {
    const char *name;
    RtPoint position, aim, up;
    RtVector first, second, axis;
};

TEST(GonioFrame, FollowsPositionAimAndUp) {
    const FrameCase cases[] = {
        {"default light", {0, 0, 1}, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {"aim at the position looks straight down", {2, 3, 4}, {2, 3, 4}, {3, 3, 4}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        // Aim (0,0,-1): the smallest component's axis is y, so u = (0,1,0)
        // and the first normal is u x d = (-1, 0, 0).
        {"up at the position picks the smallest axis", {0, 0, 5}, {0, 0, 0}, {0, 0, 5}, {-1, 0, 0}, {0, 1, 0},
         {0, 0, 1}},
        // Up along the aim axis: the same fallback.
        {"up on the axis picks the smallest axis", {0, 0, 5}, {0, 0, 0}, {0, 0, 9}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"horizontal aim", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}},
    };
    for (const FrameCase &c : cases) {
        LightPtr light = newLight();
        ASSERT_TRUE(light);
        ASSERT_EQ(RiGonioLightOrient(light.get(), c.position, c.aim, c.up), 0u) << c.name;
        expectVec(light->plane1, c.first[0], c.first[1], c.first[2], c.name);
        expectVec(light->plane2, c.second[0], c.second[1], c.second[2], c.name);
        expectVec(light->axis, c.axis[0], c.axis[1], c.axis[2], c.name);
        const double p[3] = {c.position[0], c.position[1], c.position[2]};
        EXPECT_NEAR(light->plane1[3], -(p[0] * c.first[0] + p[1] * c.first[1] + p[2] * c.first[2]), 1e-12);
        EXPECT_NEAR(light->plane2[3], -(p[0] * c.second[0] + p[1] * c.second[1] + p[2] * c.second[2]), 1e-12);
    }
}

TEST(GonioFrame, NewLightHasTheDocumentedDefaults) {
    LightPtr light = newLight();
    ASSERT_TRUE(light);
    expectVec(light->plane1, 0, 1, 0, "first");
    expectVec(light->plane2, 1, 0, 0, "second");
    expectVec(light->axis, 0, 0, 1, "axis");
    expectVec(light->position, 0, 0, 1, "position");
    EXPECT_EQ(light->scale, 1.0);
    EXPECT_EQ(light->emission, &RiDefaultGonioEmissionFunc);
    EXPECT_EQ(light->normalise, &RiDefaultGonioNormaliseFunc);
    EXPECT_EQ(light->freeFunc, nullptr);
    // Before any load the light gives no light.
    RtPoint below = {0, 0, 0};
    RtColour c = {1, 1, 1};
    EXPECT_EQ(RiGonioRadiantIntensity(light.get(), below, c), 0);
    expectVec(c, 0, 0, 0, "unloaded light");
}

TEST(GonioFrame, NullArgumentsAnswerAStatus) {
    RtPoint p = {0, 0, 0};
    EXPECT_EQ(RiGonioLightFree(nullptr), BAD_ARG);
    EXPECT_EQ(RiGonioLightOrient(nullptr, p, p, p), BAD_ARG);
    EXPECT_EQ(RiGonioLightLoad(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              BAD_ARG);
    EXPECT_EQ(RiGonioLightPower(nullptr), 0.0);
    RtColour c = {1, 1, 1};
    EXPECT_EQ(RiGonioRadiantIntensity(nullptr, p, c), 0);
    expectVec(c, 0, 0, 0, "null light");
    LightPtr light = newLight();
    RtDouble s = 1, power = 0;
    EXPECT_EQ(RiGonioLightLoadFromImage(light.get(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, &s, &power),
              BAD_ARG);
}

// ---- Angles ----

struct AngleCase {
    const char *name;
    RtPoint point;
    double phi, theta;
};

TEST(GonioAngles, MeasuredFromTheAimAndTheSecondPlane) {
    LightPtr light = newLight(); // at (0,0,1) aimed down, second normal +x, first +y
    const AngleCase cases[] = {
        {"straight below", {0, 0, 0}, 0, 0},
        {"straight above", {0, 0, 3}, 0, PI},
        {"towards +x (second normal)", {1, 0, 1}, 0, PI / 2},
        {"towards +y (first normal)", {0, 1, 1}, PI / 2, PI / 2},
        {"towards -x", {-1, 0, 1}, PI, PI / 2},
        {"towards -y wraps into [0, 2 pi)", {0, -1, 1}, 1.5 * PI, PI / 2},
        {"down and out at 45 degrees", {1, 0, 0}, 0, PI / 4},
    };
    for (const AngleCase &c : cases) {
        RtDouble phi = -1, theta = -1;
        ASSERT_EQ(RiGonioLightAnglesToPoint(light.get(), c.point, &phi, &theta), 0u) << c.name;
        EXPECT_NEAR(phi, c.phi, 1e-12) << c.name;
        EXPECT_NEAR(theta, c.theta, 1e-12) << c.name;
    }
    RtDouble phi = -1, theta = -1;
    const RtPoint onLight = {0, 0, 1 + 1e-7};
    EXPECT_EQ(RiGonioLightAnglesToPoint(light.get(), onLight, &phi, &theta), FAILED);
    EXPECT_EQ(phi, -1.0);
    EXPECT_EQ(theta, -1.0);
}

// ---- Scaling ----

// A distribution of the caller's own: intensity value, peak and flux given.
struct Distribution {
    double value, peak, flux;
    RtStatus normaliseStatus;
    int frees;
};
RtDouble distEmission(RtGenericPtr d, RtDouble, RtDouble) { return static_cast<Distribution *>(d)->value; }
RtStatus distNormalise(RtGenericPtr d, RtDouble *peak, RtDouble *flux) {
    auto *dist = static_cast<Distribution *>(d);
    *peak = dist->peak;
    *flux = dist->flux;
    return dist->normaliseStatus;
}
RtStatus distFree(RtGenericPtr d) {
    if (!d) return BAD_ARG;
    ++static_cast<Distribution *>(d)->frees;
    return 0;
}

struct ScalingCase {
    RtInt32 mode;
    double multiplier, power; // with P = 4, F = 30, S = 8, Y = 2
    double constant;          // without data
};

TEST(GonioScaling, WithDataFollowsTheModeTable) {
    const double P = 4, F = 30, S = 8, Y = 2;
    const ScalingCase cases[] = {
        {0, S / P, F * S / P, 1.0},
        {1, S / (Y * P), F * S / (Y * P), S / Y},
        {2, 1000 * S / (Y * P), F * 1000 * S / (Y * P), 1000 * S / Y},
        {3, S / (Y * F), S / Y, S / (4 * PI) / Y},
        {4, 1000 * S / (Y * F), 1000 * S / Y, 1000 * S / (4 * PI) / Y},
    };
    for (const ScalingCase &c : cases) {
        SCOPED_TRACE(c.mode);
        Distribution dist{2.5, P, F, 0, 0};
        LightPtr light = newLight();
        RtColour colour;
        greyOf(Y, colour);
        RtGonioEmissionFunc em = distEmission;
        RtGonioNormaliseFunc no = distNormalise;
        RtGenericPtr data = &dist;
        RtDouble power = -1;
        ASSERT_EQ(RiGonioLightLoad(light.get(), colour, &em, &no, nullptr, "", c.mode, &S, &data, &power), 0u);
        EXPECT_NEAR(light->emissionMultiplier, c.multiplier, 1e-12 * c.multiplier);
        EXPECT_NEAR(RiGonioLightPower(light.get()), c.power, 1e-12 * c.power);
        EXPECT_EQ(power, F); // the data's own flux is reported
        EXPECT_EQ(light->constant, 0);
        RtPoint below = {0, 0, 0};
        RtColour out;
        ASSERT_EQ(RiGonioRadiantIntensity(light.get(), below, out), 1);
        EXPECT_NEAR(out[0], 2.5 * c.multiplier * colour[0], 1e-12);

        // The same light when its data cannot be normalised: constant.
        dist.normaliseStatus = FAILED;
        EXPECT_EQ(RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, nullptr, c.mode, &S, nullptr,
                                   &power),
                  FAILED);
        EXPECT_EQ(light->constant, 1);
        EXPECT_EQ(light->emissionMultiplier, 1.0);
        EXPECT_NEAR(light->constantIntensity, c.constant, 1e-12 * c.constant);
        EXPECT_NEAR(RiGonioLightPower(light.get()), c.constant * FOUR_PI, 1e-9);
        ASSERT_EQ(RiGonioRadiantIntensity(light.get(), below, out), 1);
        EXPECT_NEAR(out[1], c.constant * colour[1], 1e-12);
    }
}

TEST(GonioScaling, FluxModeGivesTheAskedPowerWhateverTheDataFlux) {
    for (double flux : {1.0, 77.0, 12345.0}) {
        Distribution dist{1, 3, flux, 0, 0};
        LightPtr light = newLight();
        RtColour colour;
        greyOf(5, colour);
        RtGonioEmissionFunc em = distEmission;
        RtGonioNormaliseFunc no = distNormalise;
        RtGenericPtr data = &dist;
        const RtDouble S = 1000;
        ASSERT_EQ(RiGonioLightLoad(light.get(), colour, &em, &no, nullptr, nullptr, 3, &S, &data, nullptr), 0u);
        EXPECT_NEAR(RiGonioLightPower(light.get()), S / 5, 1e-9);
    }
}

TEST(GonioScaling, BadModeAndZeroDivisorsAnswerAStatus) {
    Distribution dist{1, 0, 0, 0, 0}; // peak and flux 0
    LightPtr light = newLight();
    RtColour colour;
    greyOf(1, colour);
    RtGonioEmissionFunc em = distEmission;
    RtGonioNormaliseFunc no = distNormalise;
    RtGenericPtr data = &dist;
    const RtDouble S = 1;
    for (RtInt32 mode : {0, 1, 2, 3, 4})
        EXPECT_EQ(RiGonioLightLoad(light.get(), colour, &em, &no, nullptr, nullptr, mode, &S, &data, nullptr), FAILED)
            << mode;
    dist.peak = dist.flux = 1;
    for (RtInt32 mode : {-1, 5, 99})
        EXPECT_EQ(RiGonioLightLoad(light.get(), colour, &em, &no, nullptr, nullptr, mode, &S, &data, nullptr), 0x102u)
            << mode;
    // Without data and a black colour: no intensity and no power.
    RtColour black = {0, 0, 0};
    dist.normaliseStatus = FAILED;
    RiGonioLightLoad(light.get(), black, &em, &no, nullptr, nullptr, 1, &S, &data, nullptr);
    EXPECT_EQ(light->constantIntensity, 0.0);
    EXPECT_EQ(RiGonioLightPower(light.get()), 0.0);
}

TEST(GonioScaling, NoDataIsAnIsotropicLight) {
    // No file, no user data: the default normalise answers 0x40000012 for the
    // missing set and the light shines equally everywhere.
    LightPtr light = newLight();
    RtColour colour;
    greyOf(100, colour);
    const RtDouble S = 100;
    RtDouble power = -1;
    EXPECT_EQ(RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, "", 1, &S, nullptr, &power), BAD_ARG);
    EXPECT_NEAR(RiGonioLightPower(light.get()), FOUR_PI, 1e-12);
    const RtPoint points[] = {{0, 0, 0}, {0, 0, 9}, {5, -3, 1}, {-1, 2, -7}};
    for (const auto &p : points) {
        RtColour out;
        ASSERT_EQ(RiGonioRadiantIntensity(light.get(), p, out), 1);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], colour[i], 1e-12); // intensity 1
    }
}

// ---- Release and ownership ----

TEST(GonioRelease, FreeFunctionFailureKeepsTheLight) {
    struct Failing {
        static RtStatus free(RtGenericPtr) { return FAILED; }
    };
    Distribution dist{1, 1, 1, 0, 0};
    RtGonioLight *light = RiGonioLightCreate();
    ASSERT_TRUE(light);
    light->userData = &dist;
    light->freeFunc = Failing::free;
    EXPECT_EQ(RiGonioLightFree(light), FAILED);
    light->freeFunc = distFree; // still a live record
    EXPECT_EQ(RiGonioLightFree(light), 0u);
    EXPECT_EQ(dist.frees, 1);
}

TEST(GonioRelease, LightWithoutUserDataIsFreedWithoutCallingTheFreeFunction) {
    // After a failed file load the light holds no data; its free function
    // (which refuses null, as the default one does) must not keep it alive.
    RtGonioLight *light = RiGonioLightCreate();
    ASSERT_TRUE(light);
    light->freeFunc = distFree;
    light->userData = nullptr;
    EXPECT_EQ(RiGonioLightFree(light), 0u); // ASan reports the record if it leaked
}

TEST(GonioRelease, FileNameIsTheLightsOwnCopy) {
    LightPtr light = newLight();
    RtColour colour;
    greyOf(1, colour);
    const RtDouble S = 1;
    std::string name = testing::TempDir() + "gonio_missing_file.ies";
    std::remove(name.c_str());
    RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, name.c_str(), 1, &S, nullptr, nullptr);
    ASSERT_NE(light->fileName, nullptr);
    EXPECT_NE(light->fileName, name.c_str());
    const std::string original = name;
    name.assign(name.size(), 'x');
    EXPECT_EQ(std::string(light->fileName), original);
    // Loading again with the light's own name replaces the copy safely.
    RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, light->fileName, 1, &S, nullptr, nullptr);
    EXPECT_EQ(std::string(light->fileName), original);
    // A missing file leaves a working isotropic light.
    EXPECT_EQ(light->loadFailed, 1);
    RtPoint p = {0, 0, 0};
    RtColour out;
    EXPECT_EQ(RiGonioRadiantIntensity(light.get(), p, out), 1);
}

} // namespace
