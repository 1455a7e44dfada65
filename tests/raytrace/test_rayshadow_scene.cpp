// Ray-traced shadows on scenes: the shadow of a square on a plane is its
// analytic shadow, and the offset moves only the start of a first test.
#include "quarn/riraycor.h"
#include "raytrace/rayfull_fixture.h"

namespace {

class RayShadowScene : public RayFullTest {
protected:
    void SetUp() override {
        RayFullTest::SetUp();
        first = (RtRayShadowTest)RiCallBackGet(RI_CALLBACK_RAYSHW_SHADOW);
        next = (RtRayShadowTest)RiCallBackGet(RI_CALLBACK_RAYSHW_SHADOW_NEXT);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(next, nullptr);
        camera(8, 8);
    }
    void square(double z, double half) {
        polygon({{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}}, flatMaterial("rayfull white"));
    }
    RtRayShadowTest first = nullptr, next = nullptr;
};

// A plane at z = 0 under a square [-1, 1]^2 at z = 1, lit by a point light:
// a point of the plane is in shadow exactly when the segment to the light
// passes through the square.
TEST_F(RayShadowScene, ShadowOfASquareOnAPlaneIsItsAnalyticShadow) {
    square(0.0, 10.0);
    square(1.0, 1.0);
    setScene();
    const double L[3] = {0.37, -0.23, 5.0};
    int shadowed = 0, lit = 0;
    for (int i = -30; i <= 30; ++i)
        for (int j = -30; j <= 30; ++j) {
            const double p[3] = {i * 0.1 + 0.013, j * 0.1 - 0.007, 0.0};
            const double d[3] = {L[0] - p[0], L[1] - p[1], L[2] - p[2]};
            // Where the segment meets the square's plane (t = 1/5).
            const double qx = p[0] + 0.2 * d[0], qy = p[1] + 0.2 * d[1];
            const bool expected = std::fabs(qx) <= 1 && std::fabs(qy) <= 1;
            const double answer = first(p, d, 0.0, 1.0, nullptr);
            ASSERT_EQ(answer, expected ? 1.0 : 0.0) << p[0] << "," << p[1];
            (expected ? shadowed : lit)++;
        }
    EXPECT_GT(shadowed, 100);
    EXPECT_GT(lit, 1000);
}

// An occluder just above the start point: the first test starts past it
// with the offset and finds it without; the start distance is moved by the
// offset alone.
TEST_F(RayShadowScene, OffsetMovesTheStartOfTheFirstTestOnly) {
    square(0.00005, 1.0);
    setScene();
    const double p[3] = {0.1, 0.2, 0.0}, d[3] = {0.0, 0.0, 1.0};
    struct Row {
        double offset, start, expected;
    };
    const Row rows[] = {
        {0.0001, 0.0, 0.0},
        {0.0, 0.0, 1.0},
        {0.0001, -0.0001, 1.0},
        {-0.0001, 0.0001, 1.0},
        {0.5, -0.2, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.offset << " " << r.start);
        setControl(RI_CONTROL_RAYSHW_OFFSET, makeDouble(r.offset, RI_TYPE_FLOAT));
        EXPECT_EQ(first(p, d, r.start, 1.0, nullptr), r.expected);
    }
    // A next test is not offset: from the same start it finds what a first
    // test without offset finds.
    setControl(RI_CONTROL_RAYSHW_OFFSET, makeDouble(0.0001, RI_TYPE_FLOAT));
    const double q[3] = {0.3, -0.4, -1.0};
    EXPECT_EQ(first(q, d, 0.0, 0.5, nullptr), 0.0);
    EXPECT_EQ(next(q, d, 0.0, 2.0, nullptr), 1.0);
}

} // namespace
