// The ray-traced images: the depth image of a plane holds (d / cos theta)^2
// and 1e40 where rays miss; the preview of an unlit scene matches OpenGL's
// picture drawn by OSMesa except on silhouette pixels; oversampling, the
// interrupt cadence, a missing depth hook and progress.
#include <cmath>
#include <random>

#include "quarn/risysprogress.h"
#include "raytrace/raykinds_fixture.h"

#include "glcompare.h"

#define QUARN_RAY_HAVE_GL QUARN_TEST_HAVE_OSMESA

namespace {

// The rows handed to the depth hook.
std::map<RtInt32, std::vector<double>> g_depthRows;
int g_depthWidth = 0;
RtStatus collectDepth(RtInt32 row, void *buffer) {
    const double *d = static_cast<const double *>(buffer);
    g_depthRows[row].assign(d, d + g_depthWidth);
    return 0;
}

class RayImageTest : public RayKindsFixture {
protected:
    void TearDown() override {
        RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, nullptr);
        RayKindsFixture::TearDown();
    }
    // The world direction of the ray through pixel centre (x, y), from the
    // view's own screen-to-world mapping.
    std::array<double, 3> pixelDirection(int x, int y, int w, int h, const StdPos &eye) {
        const RtHPoint s = {(x + 0.5) / w, (y + 0.5) / h, 0.5, 1};
        RtPoint p;
        EXPECT_EQ(RiViewProjectScreenToWorld(s, p), 0u);
        std::array<double, 3> d = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double &v : d) v /= n;
        return d;
    }
};

TEST_F(RayImageTest, DepthImageOfAPlaneHoldsSquaredDistances) {
    const int W = 40, H = 30;
    // A 6 x 6 square in z = 0 seen from 10 units away, tilted views
    // included: rays outside the square miss.
    struct Case {
        const char *name;
        StdPos eye;
        StdPos target;
    };
    const Case cases[] = {{"straight", {0, 0, 10}, {0, 0, 0}}, {"oblique", {4, -3, 9}, {0.5, 0, 0}}};
    mesh({{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, -3, 0}, {3, 3, 0}, {-3, 3, 0}});
    setScene();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        camera(W, H, k.eye, k.target, 50);
        g_depthRows.clear();
        g_depthWidth = W;
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, (RtFunc)collectDepth), 0u);
        ASSERT_EQ(RiExecute(RI_EXECUTE_RAYTRACE_DEPTH), 0u);
        ASSERT_EQ(g_depthRows.size(), (size_t)H);
        int hits = 0, misses = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const auto d = pixelDirection(x, y, W, H, k.eye);
                // The ray meets z = 0 at t = -eye.z / d.z; cos theta = |d.z|.
                const double t = -k.eye[2] / d[2];
                const double px = k.eye[0] + t * d[0], py = k.eye[1] + t * d[1];
                const double got = g_depthRows[y][x];
                if (std::fabs(px) < 2.95 && std::fabs(py) < 2.95) {
                    const double expected = (k.eye[2] / std::fabs(d[2])) * (k.eye[2] / std::fabs(d[2]));
                    EXPECT_NEAR(got, expected, expected * 1e-9) << x << "," << y;
                    ++hits;
                } else if (std::fabs(px) > 3.05 || std::fabs(py) > 3.05) {
                    EXPECT_EQ(got, 1e40) << x << "," << y;
                    ++misses;
                }
            }
        EXPECT_GT(hits, W * H / 5);
        EXPECT_GT(misses, W * H / 10);
        // Each image is bracketed by one image begin and end on the driver.
        EXPECT_EQ(RayDriver::log().begins.size(), RayDriver::log().ends + 0u);
    }
}

TEST_F(RayImageTest, DepthImageWithoutAHookRendersNothing) {
    mesh({{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}});
    setScene();
    camera(16, 12);
    g_depthRows.clear();
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_STDREN_SCANLINE_OVERRIDE, nullptr), 0u);
    EXPECT_EQ(RiExecute(RI_EXECUTE_RAYTRACE_DEPTH), 0u);
    EXPECT_TRUE(g_depthRows.empty());
    EXPECT_EQ(RayDriver::log().begins.size(), 1u);
    EXPECT_EQ(RayDriver::log().ends, 1);
    EXPECT_TRUE(RayDriver::log().rows.empty());
}

TEST_F(RayImageTest, TheRegionKindChoosesTheJobSource) {
    camera(8, 6);
    struct Case {
        RtNat32 kind;
        RtStatus status;
        size_t rows;
    };
    const Case cases[] = {{0, 0, 6}, {1, 0, 6}, {2, 0x20000012u, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.kind);
        setControl(RI_CONTROL_MT_REGION_KIND, k.kind, RI_TYPE_ENUM);
        RayDriver::log() = RayDriverLog{};
        EXPECT_EQ(RiExecute(RI_EXECUTE_RAYTRACE_PREVIEW), k.status);
        EXPECT_EQ(RayDriver::log().rows.size(), k.rows);
        EXPECT_EQ(RayDriver::log().begins.size(), (size_t)RayDriver::log().ends);
    }
    setControl(RI_CONTROL_MT_REGION_KIND, 0, RI_TYPE_ENUM);
}

TEST_F(RayImageTest, InterruptChecksFollowTheCountdownControls) {
    // An empty scene: expanding primitives checks for interrupts too.
    const int H = 10;
    camera(8, H);
    struct Case {
        RtNat32 first, interval;
        long checks;
    };
    // (0, 1) checks before rows 0, 2, 4, ...; (0, 0) before every row;
    // (3, 2) before rows 3, 6, 9.
    const Case cases[] = {{0, 1, 5}, {0, 0, 10}, {3, 2, 3}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.first << ", " << k.interval);
        setControl(RI_CONTROL_RAYTRACE_FIRST_CHECK, k.first);
        setControl(RI_CONTROL_RAYTRACE_CHECK_INTERVAL, k.interval);
        RayDriver::log() = RayDriverLog{};
        ASSERT_EQ(RiExecute(RI_EXECUTE_RAYTRACE_PREVIEW), 0u);
        EXPECT_EQ(RayDriver::log().checks, k.checks);
        EXPECT_EQ(RayDriver::log().rows.size(), (size_t)H);
    }
    // An interrupt at the third check stops the image after four rows
    // (checks before rows 0, 2, 4) and ends it cleanly.
    setControl(RI_CONTROL_RAYTRACE_FIRST_CHECK, 0);
    setControl(RI_CONTROL_RAYTRACE_CHECK_INTERVAL, 1);
    RayDriver::log() = RayDriverLog{};
    RayDriver::log().interruptAt = 2;
    const RtStatus st = RiExecute(RI_EXECUTE_RAYTRACE_PREVIEW);
    EXPECT_TRUE(st & 0x40u) << st;
    EXPECT_EQ(RayDriver::log().rows.size(), 4u);
    EXPECT_EQ(RayDriver::log().ends, 1);
    RtData word{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word), 0u);
    EXPECT_TRUE(*static_cast<RtNat32 *>(word.u.ptr) & 0x40u);
}

TEST_F(RayImageTest, OversampledPreviewWritesMeansOfRayBlocks) {
    // A picture whose colour changes along x in steps of one ray: with
    // factor 2 a 4 x 4 sub-image is traced as 8 x 8 rays and written as
    // 4 x 4 pixels, each the integer mean of its 2 x 2 block.
    mesh({{-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, -3, 0}, {3, 3, 0}, {-3, 3, 0}});
    setScene();
    camera(16, 16, {0, 0, 10}, {0, 0, 0}, 60);
    const RtInt32 sub[4] = {4, 7, 8, 11};
    ASSERT_EQ(RiViewSetSubImage(nullptr, sub), 0u);
    // The reference: the same view traced at twice the resolution.
    setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 1);
    camera(32, 32, {0, 0, 10}, {0, 0, 0}, 60);
    const RtInt32 fine[4] = {8, 15, 16, 23};
    ASSERT_EQ(RiViewSetSubImage(nullptr, fine), 0u);
    ASSERT_EQ(RiExecute(RI_EXECUTE_RAYTRACE_PREVIEW), 0u);
    const auto reference = RayDriver::log().rows;
    ASSERT_EQ(reference.size(), 8u);
    camera(16, 16, {0, 0, 10}, {0, 0, 0}, 60);
    ASSERT_EQ(RiViewSetSubImage(nullptr, sub), 0u);
    setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 2);
    RayDriver::log() = RayDriverLog{};
    ASSERT_EQ(RiExecute(RI_EXECUTE_RAYTRACE_PREVIEW), 0u);
    setNat(RI_CONTROL_STDREN_SUPERSAMPLE, 1);
    ASSERT_EQ(RayDriver::log().begins.size(), 1u);
    EXPECT_EQ(RayDriver::log().begins[0], (std::array<RtInt32, 4>{4, 7, 8, 11}));
    ASSERT_EQ(RayDriver::log().rows.size(), 4u);
    for (int y = 0; y < 4; ++y) {
        const auto &row = RayDriver::log().rows[8 + y];
        ASSERT_EQ(row.size(), 12u);
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) {
                const auto &r0 = reference.at(16 + 2 * y), &r1 = reference.at(17 + 2 * y);
                const int sum = (int)(r0[3 * (2 * x) + c] + r0[3 * (2 * x + 1) + c] + r1[3 * (2 * x) + c] +
                                      r1[3 * (2 * x + 1) + c]);
                EXPECT_EQ((int)row[3 * x + c], sum / 4) << x << "," << y << " channel " << c;
            }
    }
    // The view is the caller's again.
    RtNat32 w = 0, h = 0;
    RiViewGetResolution(nullptr, &w, &h, nullptr);
    EXPECT_EQ(w, 16u);
}

// ---- The preview against OpenGL ----

constexpr int W = 96, H = 72;

using Tri = quarntest::ColouredTriangle;

TEST_F(RayImageTest, PreviewOfAnUnlitSceneMatchesOpenGLExceptOnSilhouettes) {
#if !QUARN_RAY_HAVE_GL
    GTEST_SKIP() << "OSMesa is not installed";
#else
    struct Case {
        const char *name;
        unsigned seed;
        int count;
        RtEnum projection;
    };
    const Case cases[] = {{"perspective", 7, 14, RI_VIEW_PERSPECTIVE}, {"parallel", 23, 20, RI_VIEW_PARALLEL}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        clearScene();
        const auto tris = quarntest::randomTriangles(k.seed, k.count, true);
        for (const Tri &t : tris) triangle(t.p, t.c);
        setScene();
        camera(W, H, {0, 0, 10}, {0, 0, 0}, k.projection == RI_VIEW_PERSPECTIVE ? 50 : 9, k.projection);
        RayDriver::log() = RayDriverLog{};
        ASSERT_EQ(RiExecute(RI_EXECUTE_RAYTRACE_PREVIEW), 0u);
        ASSERT_EQ(RayDriver::log().rows.size(), (size_t)H);
        std::vector<unsigned char> gl;
        ASSERT_TRUE(quarntest::drawTrianglesGL(tris, W, H, false, gl)) << "no OSMesa context";
        // Projected corners, for the pixels that a triangle edge passes
        // within one pixel of.
        const auto corners = quarntest::projectedCorners(tris, W, H);
        auto nearEdge = [&](int x, int y) { return quarntest::nearTriangleEdge(corners, x, y); };
        int differing = 0, covered = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int ours = (int)RayDriver::log().rows[y][3 * x], theirs = gl[3 * (y * W + x)];
                covered += theirs != 0;
                if (ours == theirs) continue;
                ++differing;
                EXPECT_TRUE(nearEdge(x, y)) << "pixel " << x << "," << y << ": " << ours << " against " << theirs;
            }
        EXPECT_GT(covered, W * H / 10);
        EXPECT_LE(differing, W * H * 5 / 1000);
    }
#endif
}

} // namespace
