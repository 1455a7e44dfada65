// Patch creators: accepted arguments, parameter ranges, control-net flags,
// bounds and discontinuities with the angle tolerance.
#include <cmath>
#include <vector>

#include "patch_fixture.h"

namespace {

// An 8 x 2 net along x whose control polygon turns at column 4 by `turn`
// degrees (the rows differ in y).
std::vector<double> polygonNet(double turn) {
    std::vector<double> pts;
    const double a = turn * M_PI / 180;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 8; ++i) {
            const double x = i <= 4 ? i : 4 + (i - 4) * std::cos(a), z = i <= 4 ? 0 : (i - 4) * std::sin(a);
            pts.insert(pts.end(), {x, (double)j, z});
        }
    return pts;
}

const double KNOTS8[12] = {0, 0, 0, 0, 1, 2, 2, 2, 3, 3, 3, 3};
const double KV2[4] = {0, 0, 1, 1};

} // namespace

TEST_F(PatchTest, BSplineCandidatesAreKnotsOfHighMultiplicityKeptWhereThePolygonTurns) {
    const struct {
        double tolerance, turn;
        std::vector<double> expect;
    } cases[] = {{2.5, 30, {2}}, {2.5, 1, {}}, {0, 0, {2}}, {45, 30, {}}, {20, 30, {2}}};
    for (const auto &c : cases) {
        setTolerance(c.tolerance);
        const std::vector<double> pts = polygonNet(c.turn);
        RtPrim *p = RiPrimitiveCreateBSplinePatch(0, 8, 4, KNOTS8, 0, 3, 2, 2, KV2, 0, 1, pts.data());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(discs(p, false), c.expect) << c.tolerance << " " << c.turn;
        EXPECT_TRUE(discs(p, true).empty());
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PatchTest, BSplineRangesAreClampedAndChecked) {
    const std::vector<double> pts = polygonNet(0);
    RtPrim *p = RiPrimitiveCreateBSplinePatch(0, 8, 4, KNOTS8, -1, 5, 2, 2, KV2, 0, 1, pts.data());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(uvBound(p), (std::vector<double>{0, 3, 0, 1}));
    EXPECT_EQ(flags(p) & (RI_SURF_U_LINEAR | RI_SURF_V_LINEAR | RI_SURF_PLANAR),
              RI_SURF_U_LINEAR | RI_SURF_V_LINEAR | RI_SURF_PLANAR);
    RiPrimitiveDestroy(p);
    EXPECT_EQ(RiPrimitiveCreateBSplinePatch(0, 8, 4, KNOTS8, 2, 1, 2, 2, KV2, 0, 1, pts.data()), nullptr);
    RtPrim *flat = RiPrimitiveCreateBSplinePatch(0, 8, 4, KNOTS8, 1, 1, 2, 2, KV2, 0, 1, pts.data());
    EXPECT_NE(flat, nullptr);
    RiPrimitiveDestroy(flat);
    // Orders and counts that do not fit the record are refused.
    EXPECT_EQ(RiPrimitiveCreateBSplinePatch(0, 8, 9, KNOTS8, 0, 1, 2, 2, KV2, 0, 1, pts.data()), nullptr);
    EXPECT_EQ(RiPrimitiveCreateBezierPatch(0, 65536 + 2, 2, pts.data()), nullptr);
    EXPECT_EQ(RiPrimitiveCreateBiLinearMesh(0, 65537, 0, 2, 0, pts.data()), nullptr);
}

TEST_F(PatchTest, ControlNetFlagsAndBounds) {
    // A Bezier patch whose first row collapses to a point: V-Min Pole.
    const double cone[3 * 3 * 3] = {0, 0, 1, 0, 0, 1, 0, 0, 1, -1, 0, 0, 0, 1, 0, 1, 0, 0, -2, 0, -1, 0, 2, -1, 2, 0, -1};
    RtPrim *p = RiPrimitiveCreateBezierPatch(0, 3, 3, cone);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(flags(p) & 0xFu, RI_SURF_VMIN_POLE);
    EXPECT_EQ(bounds(p), (std::vector<double>{-2, 2, 0, 2, -1, 1}));
    RiPrimitiveDestroy(p);
    // A bilinear patch in a plane: Planar, U-Linear, V-Linear.
    const double quad[12] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1};
    RtPrim *q = RiPrimitiveCreateBiLinearPatch(0, quad);
    EXPECT_EQ(flags(q), RI_SURF_PLANAR | RI_SURF_U_LINEAR | RI_SURF_V_LINEAR);
    RiPrimitiveDestroy(q);
    // A rational patch with a zero weight in a corner is neither planar nor
    // linear, and its bounds skip that point.
    const double rq[3 * 3 * 4] = {5, 5, 5, 0, 1, 0, 0, 1, 2, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1,
                                  2, 1, 0, 1, 0, 2, 0, 1, 1, 2, 0, 1, 2, 2, 0, 1};
    RtPrim *r = RiPrimitiveCreateBezierPatch(1, 3, 3, rq);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(flags(r) & (RI_SURF_PLANAR | RI_SURF_U_LINEAR | RI_SURF_V_LINEAR), 0u);
    EXPECT_EQ(bounds(r), (std::vector<double>{0, 2, 0, 2, 0, 0}));
    RiPrimitiveDestroy(r);
    // A closed net along u (first and last columns equal).
    std::vector<double> ring;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 5; ++i) {
            const double a = 2 * M_PI * (i % 4) / 4;
            ring.insert(ring.end(), {std::cos(a), std::sin(a), (double)j});
        }
    RtPrim *c = RiPrimitiveCreateBezierPatch(0, 5, 2, ring.data());
    EXPECT_EQ(flags(c) & (RI_SURF_U_CLOSED | RI_SURF_V_LINEAR), RI_SURF_U_CLOSED | RI_SURF_V_LINEAR);
    RiPrimitiveDestroy(c);
}

TEST_F(PatchTest, MeshCandidatesAreSubPatchBoundariesKeptWhereTheNormalTurns) {
    // 3 x 2 points: one candidate u = 0.5.
    const double flat[18] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    const double fold = std::sin(M_PI / 4);
    const double creased[18] = {0, 0, 0, 1, 0, 0, 1 + fold, 0, fold, 0, 1, 0, 1, 1, 0, 1 + fold, 1, fold};
    const double slight = std::sin(M_PI / 180);
    const double kinked[18] = {0, 0, 0, 1, 0, 0, 2 - slight * slight, 0, slight, 0, 1, 0, 1, 1, 0, 2 - slight * slight, 1, slight};
    const struct {
        const double *pts;
        double tolerance;
        std::vector<double> expect;
    } cases[] = {{flat, 2.5, {}}, {creased, 2.5, {0.5}}, {kinked, 2.5, {}}, {kinked, 0.5, {0.5}}, {flat, 0, {0.5}}};
    for (const auto &c : cases) {
        setTolerance(c.tolerance);
        RtPrim *p = RiPrimitiveCreateBiLinearMesh(0, 3, 0, 2, 0, c.pts);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(discs(p, false), c.expect) << c.tolerance;
        EXPECT_TRUE(discs(p, true).empty());
        RiPrimitiveDestroy(p);
    }
}
