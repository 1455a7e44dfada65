// Goniometric lights: the frame and angles of a light, the scaling modes
// with and without data, release, the light's own copy of its file name,
// reloading after a failed load, and the default normalise function's flux
// against an independent quadrature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/kernel_fixture.h"
#include "shader/shader_fixture.h"
#include "quarn/riemission.h"
#include "quarn/rigonio.h"
#include "quarn/riphotfile.h"
#include "quarn/riphoto.h"
#include "quarn/rishpro.h"

namespace {

// Takes goniometric lights through creation, orientation, loading, intensity queries and release.
// A load calls a normalise function for the peak and flux of the data and turns them, with the
// scaling mode, into a multiplier; when that fails the light falls back to one constant intensity.
// The scaling tests plug in a Distribution with chosen peak and flux, so the factors can be worked
// out by hand. GonioDataTest starts the library and goes through the default functions with real
// emission sets, EULUMDAT files and images. Data handed to a light has to outlive it when the
// light's free function touches that data.
constexpr RtStatus BAD_ARG = 0x40000012u;
constexpr RtStatus FAILED = 0x40000002u;
constexpr double PI = 3.141592653589793;
constexpr double FOUR_PI = 4.0 * PI;

// A grey colour whose photometric value is y.
void greyOf(double y, RtColour out) {
    // The weights add up to 179, so three equal channels of y / 179 weigh up to y again. For y = 2
    // a channel holds about 0.01117.
    const double g = y / (47.1 + 117.2 + 14.7);
    out[0] = out[1] = out[2] = g;
}

// Reads three components, so the planes, which carry their offset as a fourth, can be passed as
// they are.
void expectVec(const double *got, double x, double y, double z, const char *what) {
    EXPECT_NEAR(got[0], x, 1e-12) << what;
    EXPECT_NEAR(got[1], y, 1e-12) << what;
    EXPECT_NEAR(got[2], z, 1e-12) << what;
}

// Releases a light at the end of a test and fails the test if the release is refused. Locals are
// destroyed in reverse order, so a Distribution used as user data is declared before its light.
struct LightDeleter {
    void operator()(RtGonioLight *l) const { EXPECT_EQ(RiGonioLightFree(l), 0u); }
};
using LightPtr = std::unique_ptr<RtGonioLight, LightDeleter>;
LightPtr newLight() { return LightPtr(RiGonioLightCreate()); }

// ---- Frame ----

struct FrameCase {
    const char *name;
    // All three are points, up included: its direction is taken from the position. The default
    // light at (0,0,1) with up (1,0,1) thus has up direction +x.
    RtPoint position, aim, up;
    // The axis points from the aim back to the position. With d towards the aim and u the up
    // direction, first lies along u x d and second along d x first.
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
        {"horizontal aim: the second normal is up", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}},
    };
    for (const FrameCase &c : cases) {
        LightPtr light = newLight();
        ASSERT_TRUE(light);
        ASSERT_EQ(RiGonioLightOrient(light.get(), c.position, c.aim, c.up), 0u) << c.name;
        expectVec(light->plane1, c.first[0], c.first[1], c.first[2], c.name);
        expectVec(light->plane2, c.second[0], c.second[1], c.second[2], c.name);
        expectVec(light->axis, c.axis[0], c.axis[1], c.axis[2], c.name);
        const double p[3] = {c.position[0], c.position[1], c.position[2]};
        // The fourth component is the offset that makes the plane pass through the light. For
        // position (2,3,4) and normal (0,1,0) it is -3.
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
    // Starts at one, so the zeros expected afterwards must have been written by the call.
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
    // Functions that return no status still have an answer for null: a power of 0, and for the
    // intensity a return of 0 with the colour set to black.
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

// Theta is the angle from the aim direction, and phi turns from the second normal towards the
// first. The point (1,0,0) lies in direction (1,0,-1) from the light, 45 degrees off the downward
// aim and on the second normal's side. Straight above and below phi has no meaning and is answered
// as 0.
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
        // -1 lies outside both ranges, so it shows whether an output was written.
        RtDouble phi = -1, theta = -1;
        ASSERT_EQ(RiGonioLightAnglesToPoint(light.get(), c.point, &phi, &theta), 0u) << c.name;
        EXPECT_NEAR(phi, c.phi, 1e-12) << c.name;
        EXPECT_NEAR(theta, c.theta, 1e-12) << c.name;
    }
    RtDouble phi = -1, theta = -1;
    // A ten-millionth of a unit from the light is too close to give a direction. The call fails
    // and must leave both outputs untouched.
    const RtPoint onLight = {0, 0, 1 + 1e-7};
    EXPECT_EQ(RiGonioLightAnglesToPoint(light.get(), onLight, &phi, &theta), FAILED);
    EXPECT_EQ(phi, -1.0);
    EXPECT_EQ(theta, -1.0);
}

// ---- Scaling ----

// A distribution of the caller's own: intensity value, peak and flux given.
struct Distribution {
    double value, peak, flux;
    // Lets a test make normalising fail while the distribution stays attached to the light.
    RtStatus normaliseStatus;
    // Counts releases. The distribution lives on the test's stack, so the free function has
    // nothing to delete.
    int frees;
};
// The angles are ignored, so the intensity is the same in every direction and a test can ask at
// any point.
RtDouble distEmission(RtGenericPtr d, RtDouble, RtDouble) { return static_cast<Distribution *>(d)->value; }
// Peak and flux are written even when the status is a failure, so the loader has to go by the
// status and not by the numbers.
RtStatus distNormalise(RtGenericPtr d, RtDouble *peak, RtDouble *flux) {
    auto *dist = static_cast<Distribution *>(d);
    *peak = dist->peak;
    *flux = dist->flux;
    return dist->normaliseStatus;
}
RtStatus distFree(RtGenericPtr d) {
    // Refuses null, which makes a release without user data fail if the light were to call this
    // function anyway.
    if (!d) return BAD_ARG;
    ++static_cast<Distribution *>(d)->frees;
    return 0;
}

struct ScalingCase {
    // Modes 0 to 2 scale by the peak and modes 3 and 4 by the flux. Modes 2 and 4 are modes 1 and
    // 3 times 1000, and mode 0 leaves the colour's Y out.
    RtInt32 mode;
    double multiplier, power; // with P = 4, F = 30, S = 8, Y = 2
    double constant;          // without data
};

TEST(GonioScaling, WithDataFollowsTheModeTable) {
    // With these numbers mode 0 gives a multiplier of 8 / 4 = 2 and a power of 60, mode 1 gives 8
    // / 8 = 1 and 30, and mode 3 gives 8 / 60 and a power of 4. Without data mode 1 shines at a
    // constant 8 / 2 = 4.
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
        // The functions and the data are passed by address, which leaves null free to mean that
        // nothing is given. The empty file name counts as no file.
        ASSERT_EQ(RiGonioLightLoad(light.get(), colour, &em, &no, nullptr, "", c.mode, &S, &data, &power), 0u);
        EXPECT_NEAR(light->emissionMultiplier, c.multiplier, 1e-12 * c.multiplier);
        EXPECT_NEAR(RiGonioLightPower(light.get()), c.power, 1e-12 * c.power);
        EXPECT_EQ(power, F); // the data's own flux is reported
        EXPECT_EQ(light->constant, 0);
        RtPoint below = {0, 0, 0};
        RtColour out;
        ASSERT_EQ(RiGonioRadiantIntensity(light.get(), below, out), 1);
        // Intensity is the data's value times the multiplier times the colour, in mode 1 simply
        // 2.5 times the colour.
        EXPECT_NEAR(out[0], 2.5 * c.multiplier * colour[0], 1e-12);

        // The same light when its data cannot be normalised: constant.
        dist.normaliseStatus = FAILED;
        // Null functions and null data keep what the light already holds: the load still reaches
        // distNormalise, whose failure comes back as the status.
        EXPECT_EQ(RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, nullptr, c.mode, &S, nullptr,
                                   &power),
                  FAILED);
        EXPECT_EQ(light->constant, 1);
        EXPECT_EQ(light->emissionMultiplier, 1.0);
        EXPECT_NEAR(light->constantIntensity, c.constant, 1e-12 * c.constant);
        // A constant intensity over the whole sphere of 4 pi. In mode 1 that is 4 * 4 pi, about
        // 50.3.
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
        // The multiplier is S / (Y * flux) and the power is flux times multiplier, so the data's
        // flux cancels and 1000 / 5 = 200 remains in all three rounds.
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
    // Modes 0 to 2 would divide by the zero peak and modes 3 and 4 by the zero flux, so both have
    // to be 0 for the five modes to fail.
    for (RtInt32 mode : {0, 1, 2, 3, 4})
        EXPECT_EQ(RiGonioLightLoad(light.get(), colour, &em, &no, nullptr, nullptr, mode, &S, &data, nullptr), FAILED)
            << mode;
    // Valid numbers again, so that the mode is the sole reason for the refusals below. They carry
    // their own status, 0x102.
    dist.peak = dist.flux = 1;
    for (RtInt32 mode : {-1, 5, 99})
        EXPECT_EQ(RiGonioLightLoad(light.get(), colour, &em, &no, nullptr, nullptr, mode, &S, &data, nullptr), 0x102u)
            << mode;
    // Without data and a black colour: no intensity and no power.
    RtColour black = {0, 0, 0};
    // Failing to normalise leads to the constant fallback, which divides by Y. Black has Y = 0,
    // and the result must be 0, not infinity.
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
    // The status reports the missing data, but the light is usable all the same: S / Y = 100 / 100
    // gives intensity 1 and a power of 4 pi.
    EXPECT_EQ(RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, "", 1, &S, nullptr, &power), BAD_ARG);
    EXPECT_NEAR(RiGonioLightPower(light.get()), FOUR_PI, 1e-12);
    // Points below, above, level with and to the side of the light, at different distances. The
    // answer does not depend on the distance, since it is an intensity.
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
    // Held by a plain pointer, because LightPtr expects its one release to succeed and here the
    // first one has to fail.
    RtGonioLight *light = RiGonioLightCreate();
    ASSERT_TRUE(light);
    // The fields are set directly, without a load, so that nothing but the release is under test.
    light->userData = &dist;
    light->freeFunc = Failing::free;
    EXPECT_EQ(RiGonioLightFree(light), FAILED);
    light->freeFunc = distFree; // still a live record
    EXPECT_EQ(RiGonioLightFree(light), 0u);
    // One release from the second attempt; the first went to the failing function, which does not
    // count.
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
    // The process number keeps test programs that run side by side apart, and the remove below
    // makes sure that the file is missing.
    std::string name = testing::TempDir() + std::to_string(getpid()) + "_gonio_missing_file.ies";
    std::remove(name.c_str());
    RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, name.c_str(), 1, &S, nullptr, nullptr);
    ASSERT_NE(light->fileName, nullptr);
    EXPECT_NE(light->fileName, name.c_str());
    const std::string original = name;
    // Overwrites the caller's characters in place, since the length stays the same. A light that
    // had kept the pointer would now read a row of x.
    name.assign(name.size(), 'x');
    EXPECT_EQ(std::string(light->fileName), original);
    // Loading again with the light's own name replaces the copy safely.
    RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, light->fileName, 1, &S, nullptr, nullptr);
    // The light's own name was passed in, so the load must copy it before it releases the old
    // string.
    EXPECT_EQ(std::string(light->fileName), original);
    // A missing file leaves a working isotropic light.
    EXPECT_EQ(light->loadFailed, 1);
    RtPoint p = {0, 0, 0};
    RtColour out;
    EXPECT_EQ(RiGonioRadiantIntensity(light.get(), p, out), 1);
}

TEST(GonioRelease, DataGivenWithoutAFileAppliesAfterAFailedFileLoad) {
    Distribution dist{3, 4, 30, 0, 0}; // outlives the light, whose release frees it
    LightPtr light = newLight();
    RtColour colour;
    greyOf(2, colour);
    const RtDouble S = 8;
    const std::string missing = testing::TempDir() + std::to_string(getpid()) + "_gonio_missing_too.ldt";
    std::remove(missing.c_str());
    RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, missing.c_str(), 1, &S, nullptr, nullptr);
    // Makes sure the light really is in the failed state before the second load, which otherwise
    // would prove nothing.
    ASSERT_EQ(light->loadFailed, 1);
    RtGonioEmissionFunc em = distEmission;
    RtGonioNormaliseFunc no = distNormalise;
    // With a free function given, the light releases the distribution when it goes, and distFree
    // then writes to dist.
    RtGonioFreeFunc fr = distFree;
    RtGenericPtr data = &dist;
    EXPECT_EQ(RiGonioLightLoad(light.get(), colour, &em, &no, &fr, nullptr, 1, &S, &data, nullptr), 0u);
    // The new data clears the failure and the constant state, and the name of the missing file is
    // dropped as well.
    EXPECT_EQ(light->loadFailed, 0);
    EXPECT_EQ(light->constant, 0);
    EXPECT_EQ(light->fileName, nullptr);
    EXPECT_NEAR(light->emissionMultiplier, 8.0 / (2 * 4), 1e-12);
    RtPoint p = {0, 0, 0};
    RtColour out;
    ASSERT_EQ(RiGonioRadiantIntensity(light.get(), p, out), 1);
    // Value 3 times the multiplier 8 / (2 * 4) = 1.
    EXPECT_NEAR(out[0], 3 * 1.0 * colour[0], 1e-12);
}

// ---- With emission sets and photometric files ----

// A started photometric library over the shading core (which takes its
// reflectance classes).
class GonioDataTest : public ShaderTest {
protected:
    void SetUp() override {
        ShaderTest::SetUp();
        // The module has to be installed before the system starts.
        ASSERT_EQ(RiInstallModule(RiEntryProShaders), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        // Drops what start-up reported, so a test sees its own diagnostics.
        capturedDiagnostics().clear();
    }
};

// A Type C table over full circles of planes (the first plane at 0), as text
// for the reference script: "nh nv", the plane angles, the vertical angles,
// the values plane by plane.
struct Table {
    std::vector<double> planes, verticals, values;
};

// The flux of the table by an independent quadrature: a fine midpoint rule
// over the sphere of the table's bilinear interpolation (periodic in C).
double referenceFlux(const Table &t) {
    // Per-process names: other test programs may run this script beside us.
    const std::string dir = testing::TempDir() + "gonio_" + std::to_string(getpid()) + "_";
    // The table goes to the script as a file, with the script itself written beside it.
    const std::string data = dir + "flux_table.txt", script = dir + "flux.py";
    {
        std::ofstream f(data);
        // Seventeen significant digits bring a double back unchanged from text, so both sides
        // integrate the same table.
        f.precision(17);
        f << t.planes.size() << ' ' << t.verticals.size() << '\n';
        for (double a : t.planes) f << a << ' ';
        f << '\n';
        for (double a : t.verticals) f << a << ' ';
        f << '\n';
        for (double v : t.values) f << v << ' ';
        f << '\n';
    }
    {
        std::ofstream f(script);
        // The script divides the sphere into cells of 0.5 by 0.25 degrees, takes the interpolated
        // value at each cell's centre and weighs it by the sine of the vertical angle. Plane 360
        // is plane 0 again, and angles outside the table count as zero. A single plane is summed
        // once and multiplied by 2 pi.
        f << "import math,sys,bisect\n"
             "w=open(sys.argv[1]).read().split()\n"
             "nh,nv=int(w[0]),int(w[1]);k=2\n"
             "H=[float(x) for x in w[k:k+nh]];k+=nh\n"
             "V=[float(x) for x in w[k:k+nv]];k+=nv\n"
             "I=[float(x) for x in w[k:k+nh*nv]]\n"
             "def vint(p,g):\n"
             " if g<V[0] or g>V[-1]: return 0.0\n"
             " j=min(bisect.bisect_right(V,g)-1,nv-2)\n"
             " f=(g-V[j])/(V[j+1]-V[j]);return I[p*nv+j]*(1-f)+I[p*nv+j+1]*f\n"
             "Hs=H+[360.0]\n"
             "def val(c,g):\n"
             " if nh==1: return vint(0,g)\n"
             " i=bisect.bisect_right(Hs,c)-1\n"
             " f=(c-Hs[i])/(Hs[i+1]-Hs[i]);return vint(i,g)*(1-f)+vint((i+1)%nh,g)*f\n"
             "N=720;M=720;s=0.0\n"
             "for a in range(N if nh>1 else 1):\n"
             " c=(a+0.5)*360.0/N\n"
             " for b in range(M):\n"
             "  g=(b+0.5)*180.0/M\n"
             "  s+=val(c,g)*math.sin(math.radians(g))\n"
             "print(repr(s*(math.radians(360.0/N) if nh>1 else 2*math.pi)*math.radians(180.0/M)))\n";
    }
    FILE *p = popen(("python3 " + script + " " + data).c_str(), "r");
    if (!p) return -1;
    double flux = -1;
    // -1 stands for a script that did not start or printed no number. The caller requires a
    // positive flux, so this becomes a test failure and not a silent pass.
    if (std::fscanf(p, "%lf", &flux) != 1) flux = -1;
    pclose(p);
    return flux;
}

RtEmissionSet *makeSet(const Table &t) {
    const RtNat32 nh = (RtNat32)t.planes.size();
    // A single plane is passed without plane angles, although the table lists its 0 for the
    // script.
    return RiEmissionSetCreate(nh, nh > 1 ? t.planes.data() : nullptr, (RtNat32)t.verticals.size(),
                               t.verticals.data(), t.values.data(), RI_EMISSION_TYPE_C);
}

Table tableOf(std::vector<double> planes, double step, double (*f)(double c, double g)) {
    Table t;
    t.planes = std::move(planes);
    // The small allowance keeps rounding in the repeated additions from dropping the last angle,
    // 180. For a step of 10 the list has 19 entries.
    for (double g = 0; g <= 180.0 + 1e-9; g += step) t.verticals.push_back(g);
    for (double c : t.planes)
        for (double g : t.verticals) t.values.push_back(f(c, g));
    return t;
}

double rad(double d) { return d * PI / 180.0; }

TEST_F(GonioDataTest, DefaultNormaliseFluxAgreesWithAnIndependentQuadrature) {
    struct Case {
        const char *name;
        Table table;
        double exact; // < 0: none known in closed form
    };
    const Case cases[] = {
        {"isotropic 100", tableOf({0}, 10, [](double, double) { return 100.0; }), 4 * PI * 100},
        {"cosine 1000", tableOf({0}, 5, [](double, double g) { return std::max(0.0, 1000 * std::cos(rad(g))); }),
         PI * 1000},
        {"four planes isotropic", tableOf({0, 90, 180, 270}, 10, [](double, double) { return 7.0; }), 4 * PI * 7},
        {"asymmetric, 30 degree planes",
         tableOf({0, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330}, 5,
                 [](double c, double g) {
                     return 200 + 150 * std::cos(rad(c)) * std::sin(rad(g)) + 80 * std::cos(rad(g));
                 }),
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtEmissionSet *set = makeSet(c.table);
        ASSERT_NE(set, nullptr);
        RtDouble peak = -1, flux = -1;
        // Creating the set may have reported something, and the next check compares the complete
        // list of numbers.
        capturedDiagnostics().clear();
        ASSERT_EQ(RiDefaultGonioNormaliseFunc(set, &peak, &flux), 0u);
        // A set not yet pre-processed is pre-processed late, with a warning
        // before and after.
        EXPECT_EQ(numbers(), (std::vector<RtInt32>{1015, 1016}));
        EXPECT_TRUE(set->flags & RI_EMISSION_PREPROCESSED);
        double maxValue = 0;
        for (double v : c.table.values) maxValue = std::max(maxValue, v);
        EXPECT_NEAR(peak, maxValue, 1e-9);
        const double reference = referenceFlux(c.table);
        ASSERT_GT(reference, 0.0);
        // Half a percent of room, because both fluxes come from numerical sums over different
        // grids.
        EXPECT_NEAR(flux, reference, 0.005 * reference);
        if (c.exact > 0) {
            EXPECT_NEAR(flux, c.exact, 0.005 * c.exact);
        }
        // These sets belong to no light, so each round releases its own through the default free
        // function.
        EXPECT_EQ(RiDefaultGonioFreeFunc(set), 0u);
    }
    RtDouble peak = 0, flux = 0;
    EXPECT_EQ(RiDefaultGonioNormaliseFunc(nullptr, &peak, &flux), BAD_ARG);
}

// An EULUMDAT file with Mc planes (all held, Isym as given), gamma 0..180
// by 10, every intensity the same, one lamp set of the given flux.
std::string writeEulumdat(const std::string &name, int isym, int mc, double intensity, double lampFlux) {
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream f(path);
    // For four planes the plane distance is 360 / 4 = 90, followed by 19 vertical angles 10
    // degrees apart. The integer division means that mc should divide 360.
    f << "Test luminaires\n1\n" << isym << "\n" << mc << "\n" << 360 / mc << "\n19\n10\n";
    for (int i = 8; i <= 25; ++i) f << "0\n";
    f << "1\n1\nTEST\n" << lampFlux << "\n3000\n1A\n50\n";
    for (int i = 0; i < 10; ++i) f << "0\n";
    for (int i = 0; i < mc; ++i) f << i * (360 / mc) << "\n";
    for (int g = 0; g <= 180; g += 10) f << g << "\n";
    // Symmetry 1 is rotational, so the file holds one plane of values although it still lists mc
    // plane angles.
    const int held = isym == 1 ? 1 : mc;
    for (int i = 0; i < held * 19; ++i) f << intensity << "\n";
    return path;
}

TEST_F(GonioDataTest, EulumdatPowerIsScaledByTheLampFlux) {
    const std::string path = writeEulumdat("gonio_power.ldt", 0, 4, 100, 2000);
    LightPtr light = newLight();
    RtColour colour;
    greyOf(1, colour);
    const RtDouble S = 1;
    RtDouble power = -1;
    // No functions are given: the file load brings the default ones, including the free function
    // checked below.
    ASSERT_EQ(RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, path.c_str(), 0, &S, nullptr, &power),
              0u);
    EXPECT_EQ(light->loadFailed, 0);
    EXPECT_EQ(light->freeFunc, &RiDefaultGonioFreeFunc);
    EXPECT_NEAR(light->lampFlux, 2000, 1e-9);
    const double flux = 4 * PI * 100;
    // The file's intensities are per 1000 lumens, so a lamp of 2000 doubles the flux: 4 pi * 100 *
    // 2, about 2513.
    EXPECT_NEAR(power, flux * 2000 * 0.001, 1e-6 * flux);
    EXPECT_NEAR(light->reportedPower, power, 1e-12);
    // Mode 0, S = 1: peak 1 in every direction.
    RtPoint p = {3, 1, -2};
    RtColour out;
    ASSERT_EQ(RiGonioRadiantIntensity(light.get(), p, out), 1);
    // Mode 0 divides by the peak of 100, and the table holds 100 in every direction, so the colour
    // comes back unchanged.
    EXPECT_NEAR(out[0], colour[0], 1e-9);
}

TEST_F(GonioDataTest, LightLoadsAgainAfterAFailedReload) {
    // Symmetry 1 loads and 7 does not; apart from that the two files are written alike.
    const std::string good = writeEulumdat("gonio_good.ldt", 1, 4, 50, 1000);
    const std::string bad = writeEulumdat("gonio_bad.ldt", 7, 4, 50, 1000); // no such symmetry
    LightPtr light = newLight();
    RtColour colour;
    greyOf(10, colour);
    const RtDouble S = 10;
    RtDouble power = -1;
    ASSERT_EQ(RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, good.c_str(), 1, &S, nullptr, &power),
              0u);
    ASSERT_NE(light->userData, nullptr);
    // The bad file opens, releases the old set and fails: no data is left.
    EXPECT_NE(RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, bad.c_str(), 1, &S, nullptr, &power),
              0u);
    EXPECT_EQ(light->loadFailed, 1);
    // The old set is already released, so the pointer must be null or the light would release it a
    // second time later.
    EXPECT_EQ(light->userData, nullptr);
    RtPoint p = {0, 0, 0};
    RtColour out;
    ASSERT_EQ(RiGonioRadiantIntensity(light.get(), p, out), 1); // isotropic, intensity S / Y = 1
    EXPECT_NEAR(out[0], colour[0], 1e-12);
    // And the light loads again.
    ASSERT_EQ(RiGonioLightLoad(light.get(), colour, nullptr, nullptr, nullptr, good.c_str(), 1, &S, nullptr, &power),
              0u);
    EXPECT_EQ(light->loadFailed, 0);
    ASSERT_NE(light->userData, nullptr);
    // 4 pi * 50 for the table times 1000 * 0.001 = 1 for the lamp, about 628.
    EXPECT_NEAR(power, 4 * PI * 50 * 1000 * 0.001, 1e-6 * power);
}

TEST_F(GonioDataTest, LoadsFromAnImageAndReleasesTheSetItReplaces) {
    // The values rise from 10 at the aim to 190 straight behind the light, so the peak sits at one
    // known angle.
    Table t = tableOf({0, 90, 180, 270}, 10, [](double, double g) { return 10 + g; });
    RtEmissionSet *set = makeSet(t);
    ASSERT_NE(set, nullptr);
    // The power travels through the image and arrives as the light's lamp flux.
    set->power = 500;
    RtImage *image = nullptr;
    ASSERT_EQ(RiEmissionSetToImage(set, &image), 0u);
    // The image holds its own copy, so the set can go before the light is loaded.
    RiEmissionSetDestroy(set);
    LightPtr light = newLight();
    RtColour colour;
    greyOf(1, colour);
    const RtDouble S = 1;
    RtDouble power = -1;
    // The second round loads over the first round's set, so the light has to release one set and
    // take the next.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(RiGonioLightLoadFromImage(light.get(), colour, nullptr, nullptr, nullptr, image, 0, &S, &power), 0u);
        EXPECT_NEAR(light->lampFlux, 500, 1e-3);
        EXPECT_EQ(light->freeFunc, &RiDefaultGonioFreeFunc);
        // Peak 190 scaled to 1: straight away from the aim point.
        RtPoint above = {0, 0, 5};
        RtColour out;
        ASSERT_EQ(RiGonioRadiantIntensity(light.get(), above, out), 1);
        EXPECT_NEAR(out[0], colour[0], 1e-6);
    }
    // The light does not take over the image, which is why both rounds can use it and the test
    // releases it here.
    RiImageDestroy(image);
}

} // namespace
