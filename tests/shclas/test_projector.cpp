// The projector light: the frustum's solid angle, the square frustum's
// edge, the image texel a lit point receives (against ImageMagick's pixel
// report of the same file), and the update's fallbacks and warnings.
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "quarn/ridriver.h"
#include "quarn/rilight.h"
#include "shclas/shclas_fixture.h"
#include "shclas/shclas_tools.h"

namespace {

constexpr double PI = 3.14159265358979323846;

using shclas::run;

class Projector : public ClassicShaderTest {
protected:
    void TearDown() override {
        for (RtShader *s : lights) RiShaderDestroy(s);
        lights.clear();
        ClassicShaderTest::TearDown();
    }
    RtShader *make() {
        RtShader *s = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "projector");
        EXPECT_NE(s, nullptr);
        if (s) lights.push_back(s);
        return s;
    }
    static RtLight *lightOf(RtShader *s) { return static_cast<RtLight *>(RiShaderGetData(s)); }
    static void put(RtShader *s, const char *name, RtData v) { EXPECT_EQ(RiShaderSetArg(s, name, &v), 0u) << name; }
    static void update(RtShader *s) {
        ASSERT_EQ(RiShaderExecuteEntry(s, 4, nullptr), 0u);
        ASSERT_EQ(RiLightGenericLightInitialise(lightOf(s)), 0u);
    }
    static RtLightSample *sampleAt(RtShader *s, const double p[3], const double *n) {
        RtLightSample *samples = nullptr;
        EXPECT_EQ(RiLightIlluminatePoint(s, 0, nullptr, nullptr, p, n, 0, 1, 0.1, &samples), 0u);
        return samples;
    }
    static RtData triple(RtType type, double x, double y, double z) {
        RtData d{};
        d.type = type;
        d.u.dv[0] = x, d.u.dv[1] = y, d.u.dv[2] = z;
        return d;
    }
    std::vector<RtShader *> lights;
};

TEST_F(Projector, SolidAngleOfTheSquareFrustum) {
    // A cube face seen from the cube's centre: a sixth of the sphere.
    EXPECT_NEAR(RiProjectorSolidAngle(PI / 4), 2 * PI / 3, 1e-14);
    for (double degrees : {1.0, 10.0, 30.0, 45.0, 60.0, 89.0}) {
        const double h = degrees * PI / 180;
        // The same number by the spherical-excess form.
        const double excess =
            2 * (2 * PI - 2 * std::acos(-std::cos(h) / std::sqrt(2.0)) - std::acos(std::sin(h) * std::sin(h)));
        EXPECT_NEAR(RiProjectorSolidAngle(h), excess, 1e-12) << degrees;
        EXPECT_NEAR(RiProjectorSolidAngle(h), 4 * std::asin(std::sin(h) * std::sin(h)), 1e-15);
    }
    RtShader *s = make();
    ASSERT_NE(s, nullptr);
    put(s, "angle", real(90));
    put(s, "colour", triple(RI_TYPE_COLOUR, 1, 0.5, 0.25));
    ASSERT_NO_FATAL_FAILURE(update(s));
    RtDouble power[3];
    RtInt32 flag = -1;
    ASSERT_EQ(RiLightEvaluatePower(s, power, &flag), 0u);
    EXPECT_EQ(flag, 0);
    EXPECT_NEAR(power[0], 2 * PI / 3, 1e-12);
    EXPECT_NEAR(power[2], 0.25 * 2 * PI / 3, 1e-12);
}

TEST_F(Projector, APointOnTheFrustumEdgeIsLitAndOneJustOutsideIsNot) {
    RtShader *s = make();
    ASSERT_NE(s, nullptr);
    // Looking down from (0, 0, 10) onto z = 0 with up (0, 1, 0): the image's
    // right is -x... whatever the sign, the sides lie at |x| = |y| = 10 tan h.
    put(s, "location", triple(RI_TYPE_POINT, 0, 0, 10));
    put(s, "to", triple(RI_TYPE_POINT, 0, 0, 0));
    put(s, "up", triple(RI_TYPE_VECTOR, 0, 1, 0));
    put(s, "angle", real(60));
    ASSERT_NO_FATAL_FAILURE(update(s));
    const double edge = 10 * std::tan(30 * PI / 180);
    const double up[3] = {0, 0, 1};
    struct Case {
        double x, y;
        bool lit;
    } cases[] = {{0, 0, true},
                 {edge * (1 - 1e-12), 0, true},
                 {0, -edge * (1 - 1e-12), true},
                 {edge * (1 - 1e-12), edge * (1 - 1e-12), true}, // the corner
                 {edge * (1 + 1e-9), 0, false},
                 {0, edge * (1 + 1e-9), false},
                 {-edge * (1 + 1e-9), edge * 0.5, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
        const double p[3] = {c.x, c.y, 0};
        RtLightSample *sample = sampleAt(s, p, up);
        EXPECT_EQ(sample != nullptr, c.lit);
    }
    // Behind the projector, and a surface facing away, get nothing.
    const double behind[3] = {0, 0, 20}, down[3] = {0, 0, -1}, origin[3] = {0, 0, 0};
    EXPECT_EQ(sampleAt(s, behind, up), nullptr);
    EXPECT_EQ(sampleAt(s, origin, down), nullptr);
}

TEST_F(Projector, PointSamplingGivesTheTexelImageMagickReports) {
    if (run("command -v convert").empty()) GTEST_SKIP() << "ImageMagick is not installed";
    // A 7 x 5 picture of distinct colours, written as a binary PPM.
    const int W = 7, H = 5;
    const std::string path = testing::TempDir() + "projector_slide.ppm";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "P6\n%d %d\n255\n", W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned char px[3] = {(unsigned char)(30 * x + 10), (unsigned char)(50 * y + 5),
                                         (unsigned char)(200 - 20 * x - 7 * y)};
            fwrite(px, 1, 3, f);
        }
    fclose(f);
    // The kernel reads Targa files: ImageMagick converts the picture, and
    // its report of the converted file is the reference.
    const std::string tga = testing::TempDir() + "projector_slide.tga";
    run("convert '" + path + "' '" + tga + "'");
    ASSERT_EQ(RiInstallModule(RiEntryDriverTga), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));

    RtShader *s = make();
    ASSERT_NE(s, nullptr);
    put(s, "location", triple(RI_TYPE_POINT, 0, 0, 10));
    put(s, "to", triple(RI_TYPE_POINT, 0, 0, 0));
    put(s, "up", triple(RI_TYPE_VECTOR, 0, 1, 0));
    put(s, "angle", real(90));
    RtData name{};
    name.type = RI_TYPE_STRING;
    name.u.str = const_cast<char *>(tga.c_str());
    put(s, "file name", name);
    ASSERT_NO_FATAL_FAILURE(update(s));
    RtLight *light = lightOf(s);
    // The image axes the update made: s' and t' of a point follow from them.
    RtData U{}, V{}, valid{};
    ASSERT_EQ(RiShaderGetUniform(s, 3, &U), 0u);
    ASSERT_EQ(RiShaderGetUniform(s, 4, &V), 0u);
    ASSERT_EQ(RiShaderGetUniform(s, 9, &valid), 0u);
    ASSERT_NE(valid.u.i32, 0) << "the slide was not read";
    (void)light;
    // Every pixel as ImageMagick reports it.
    std::map<std::pair<int, int>, std::tuple<int, int, int>> reported;
    {
        std::istringstream text(run("convert '" + tga + "' -depth 8 txt:-"));
        std::string line;
        while (std::getline(text, line)) {
            int x, y, r, g, b;
            if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) == 5) reported[{x, y}] = {r, g, b};
        }
    }
    ASSERT_EQ(reported.size(), (size_t)(W * H));
    int checked = 0;
    // Points without a surface sample the image by point.
    for (double x = -9.3; x < 9.5; x += 2.7)
        for (double y = -9.1; y < 9.5; y += 3.1) {
            const double p[3] = {x, y, 0};
            RtLightSample *sample = sampleAt(s, p, nullptr);
            ASSERT_NE(sample, nullptr);
            const double z = 10; // depth of the plane z = 0 below the projector
            const double sp = (x * U.u.dv[0] + y * U.u.dv[1]) / z + 0.5;
            const double tp = (x * V.u.dv[0] + y * V.u.dv[1]) / z + 0.5;
            const int px = (int)std::floor(sp * W), py = (int)std::floor(tp * H);
            const double fx = sp * W - px, fy = tp * H - py;
            if (fx < 0.05 || fx > 0.95 || fy < 0.05 || fy > 0.95) continue; // away from texel edges
            SCOPED_TRACE(testing::Message() << "texel " << px << "," << py);
            ASSERT_TRUE(reported.count({px, py}));
            const auto [r, g, b] = reported[{px, py}];
            EXPECT_NEAR(sample->colour[0] * 255, r, 0.5);
            EXPECT_NEAR(sample->colour[1] * 255, g, 0.5);
            EXPECT_NEAR(sample->colour[2] * 255, b, 0.5);
            ++checked;
        }
    EXPECT_GT(checked, 10);
}

TEST_F(Projector, UpdateFallbacksAndWarnings) {
    RtShader *s = make();
    ASSERT_NE(s, nullptr);
    // Up parallel to the direction: up becomes y (x and y tie at 0) with
    // warning 1270.
    put(s, "location", triple(RI_TYPE_POINT, 0, 0, 5));
    put(s, "to", triple(RI_TYPE_POINT, 0, 0, 0));
    put(s, "up", triple(RI_TYPE_VECTOR, 0, 0, 1));
    capturedDiagnostics().clear();
    ASSERT_NO_FATAL_FAILURE(update(s));
    RtData up{};
    ASSERT_EQ(RiShaderGetUniform(s, 5, &up), 0u);
    EXPECT_EQ(up.u.dv[0], 0);
    EXPECT_EQ(up.u.dv[1], 1);
    EXPECT_EQ(up.u.dv[2], 0);
    bool warned = false;
    for (auto &d : capturedDiagnostics())
        if (d.number == 1270 && d.module == 75) {
            warned = true;
            ASSERT_EQ(d.args.size(), 3u);
            EXPECT_EQ(d.args[1].u.d, 1);
        }
    EXPECT_TRUE(warned);
    // Unknown intensity units: warning 943 and 0 from then on.
    RtLight *light = lightOf(s);
    RtData slot{};
    ASSERT_EQ(RiShaderArgBlockGet(light->argBlock, 6, 19, &slot), 0u);
    auto *units = static_cast<RtData *>(slot.u.ptr);
    ASSERT_NE(units, nullptr);
    units->u.i32 = 7;
    capturedDiagnostics().clear();
    ASSERT_NO_FATAL_FAILURE(update(s));
    EXPECT_EQ(units->u.i32, 0);
    bool unitsWarned = false;
    for (auto &d : capturedDiagnostics()) unitsWarned |= d.number == 943 && d.module == 75;
    EXPECT_TRUE(unitsWarned);
    // "angle" 0: every point in front reads the image centre (k = 0).
    put(s, "angle", real(0));
    ASSERT_NO_FATAL_FAILURE(update(s));
    RtData U{};
    ASSERT_EQ(RiShaderGetUniform(s, 3, &U), 0u);
    EXPECT_EQ(U.u.dv[0] * U.u.dv[0] + U.u.dv[1] * U.u.dv[1] + U.u.dv[2] * U.u.dv[2], 0);
    const double far[3] = {100, -40, 0};
    EXPECT_NE(sampleAt(s, far, nullptr), nullptr);
    // Shadow resolution 0: no map, shadow type 2.
    RtData zero{};
    zero.type = RI_TYPE_INT32;
    zero.u.i32 = 0;
    put(s, "shadow resolution", zero);
    ASSERT_NO_FATAL_FAILURE(update(s));
    EXPECT_EQ(light->shadowKind, 2);
    EXPECT_EQ(RiProjectorShadowMapCreate(light), 0u);
    EXPECT_EQ(light->shadowData, nullptr);
}

// The scattering cone must stay in front of the projector for every angle:
// a cone of sqrt 2 times the half-angle passes a right angle above a
// half-angle of about 63.6 degrees, where the frustum's corner angle
// atan(sqrt 2 tan h) is used instead.
TEST_F(Projector, ScatteringConeStaysInFrontForWideAngles) {
    RtShader *s = make();
    ASSERT_NE(s, nullptr);
    for (double angle : {30.0, 90.0, 120.0, 127.0, 130.0, 160.0, 179.0}) {
        SCOPED_TRACE(angle);
        put(s, "angle", real(angle));
        ASSERT_NO_FATAL_FAILURE(update(s));
        RtData cone{};
        ASSERT_EQ(RiShaderGetUniform(s, 11, &cone), 0u);
        const double h = std::min(angle / 2, 89.0) * PI / 180;
        const double corner = std::atan(std::sqrt(2.0) * std::tan(h));
        EXPECT_GT(cone.u.d, 0);
        // The cone always encloses the frustum's corners.
        EXPECT_LE(cone.u.d, std::cos(corner) + 1e-12);
        if (std::sqrt(2.0) * h < PI / 2) {
            EXPECT_DOUBLE_EQ(cone.u.d, std::cos(std::sqrt(2.0) * h));
        }
    }
}

} // namespace
