// Views: defaults, evaluation, the camera types and their conversions,
// matrix construction and decomposition, camera motions.
#include <random>

#include "riview/viewint.h"
#include "view/view_fixture.h"

namespace {

// Compares component by component and keeps going after a mismatch, so one run reports all three
// values. A tolerance of 0 asks for exact equality.
void expectNear3(const double *a, const double *b, double tolerance, const char *what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << "[" << i << "]";
}

// Runs on the current view before any setter has touched it, so it pins the defaults the other
// tests start from.
TEST_F(ViewTest, DefaultViewLooksFromXAtTheOrigin) {
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtMatrix w2s;
    ASSERT_EQ(RiViewGetMatrices(nullptr, w2s, nullptr), 0u);
    // Points are row vectors multiplied from the left, so the last row is the image of the origin:
    // (0.5, 0.5, 0, 1), the screen centre. The last column gives w = 1 - x, which is zero at the
    // eye, x = 1. The y factor is 0.5 * 576 / 768 = 0.375, and the z factor is negative because
    // screen y grows downwards.
    const double want[4][4] = {{-0.5, -0.5, -1.001, -1}, {0.375, 0, 0, 0}, {0, -0.5, 0, 0}, {0.5, 0.5, 0, 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(w2s[i][j], want[i][j], 5e-4) << i << "," << j;
    const double origin[3] = {0, 0, 0};
    auto s = project(origin);
    EXPECT_NEAR(s[0], 0.5, 1e-12);
    EXPECT_NEAR(s[1], 0.5, 1e-12);
    // 90 degrees across the 576-pixel height.
    RtData d;
    // The evaluated angle is in radians, while the pinhole setter takes degrees.
    ASSERT_EQ(RiViewParamGet(43, &d), 0u);
    EXPECT_NEAR(*(double *)d.u.ptr, M_PI / 2, 1e-12);
    ASSERT_EQ(RiViewParamGet(12, &d), 0u);
    EXPECT_EQ(((RtNat32 *)d.u.ptr)[0], 768u);
    EXPECT_EQ(((RtNat32 *)d.u.ptr)[1], 576u);
    // A point up and right of the origin lands up and right on the screen.
    const double p[3] = {0, 0.5, 0.5};
    // With the matrix above and w = 1 this gives x = 0.5 + 0.5 * 0.375 = 0.6875 and y = 0.5 - 0.5
    // * 0.5 = 0.25, so up on the screen means a smaller y.
    s = project(p);
    EXPECT_GT(s[0], 0.5);
    EXPECT_LT(s[1], 0.5);
}

TEST_F(ViewTest, PinholeSetterChecksAndLimits) {
    const RtPoint from = {5, 1, 2}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1}, none = {0, 0, 0};
    // An angle too large is not an error: the call succeeds, reports 489 and stores 179 in place
    // of 200.
    EXPECT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 200), 0u);
    EXPECT_TRUE(sawDiagnostic(489));
    RtPoint f, t;
    RtVector u;
    RtEnum proj;
    double dim;
    ASSERT_EQ(RiViewGetPinhole(nullptr, f, t, u, &proj, &dim), 0u);
    EXPECT_EQ(dim, 179);
    EXPECT_EQ(proj, 2u);
    // The first call already raised 489, so the list must be emptied before the second call can be
    // shown to raise it too.
    capturedDiagnostics().clear();
    // The zero up vector makes the call fail, but the angle of 0 is still checked, so both
    // diagnostics appear.
    EXPECT_EQ(RiViewSetPinhole(nullptr, from, to, none, 2, 0), 18u);
    EXPECT_TRUE(sawDiagnostic(496));
    EXPECT_TRUE(sawDiagnostic(489));
    // Unchanged by the refused call.
    ASSERT_EQ(RiViewGetPinhole(nullptr, f, t, u, &proj, &dim), 0u);
    // Tolerance 0, since the setter's own numbers should come back and not ones recomputed from
    // matrices.
    expectNear3(f, from, 0, "from");
}

TEST_F(ViewTest, DegeneratePinholeCameras) {
    // From equal to to looks along -x; up along the view direction becomes y.
    const RtPoint p = {2, 3, 4};
    const RtVector up = {0, 0, 1};
    // The setter accepts the degenerate camera as given. The replacement direction shows in the
    // evaluated values, which is why an evaluation comes before the parameter is read.
    ASSERT_EQ(RiViewSetPinhole(nullptr, p, p, up, 2, 60), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtData d;
    ASSERT_EQ(RiViewParamGet(39, &d), 0u);
    const double minusX[3] = {-1, 0, 0};
    expectNear3((double *)d.u.ptr, minusX, 1e-15, "direction");
    // Straight below the eye, so the view direction is (0, 0, -1). Its cross product with the z up
    // vector is zero and leaves the screen's right undefined unless another up is chosen.
    const RtPoint below = {2, 3, -4};
    ASSERT_EQ(RiViewSetPinhole(nullptr, p, below, up, 2, 60), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    ASSERT_EQ(RiViewParamGet(38, &d), 0u);
    const double y[3] = {0, 1, 0};
    expectNear3((double *)d.u.ptr, y, 1e-15, "up");
}

TEST_F(ViewTest, NearEqualToFarIsWidened) {
    // Equal planes would make the depth scale divide by far - near = 0. Evaluation moves them
    // 0.005 to either side of 5, one thousandth of the distance.
    ASSERT_EQ(RiViewSetClipping(nullptr, 5, 5), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtData n, f;
    ASSERT_EQ(RiViewParamGet(40, &n), 0u);
    ASSERT_EQ(RiViewParamGet(41, &f), 0u);
    EXPECT_NEAR(*(double *)n.u.ptr, 4.995, 1e-12);
    EXPECT_NEAR(*(double *)f.u.ptr, 5.005, 1e-12);
    // With near at 0 a perspective depth mapping gives the same depth to all points. The evaluated
    // near becomes 0.1, which is one thousandth of the far distance 100.
    ASSERT_EQ(RiViewSetClipping(nullptr, 0, 100), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    ASSERT_EQ(RiViewParamGet(40, &n), 0u);
    EXPECT_NEAR(*(double *)n.u.ptr, 0.1, 1e-12);
}

TEST_F(ViewTest, EvaluatingTwiceEvaluatesOnce) {
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtData s1;
    ASSERT_EQ(RiViewGetParameter(nullptr, 22, &s1), 0u);
    // The serial is copied out, while s1 keeps pointing at the live view data. Later reads through
    // the same pointer therefore see the new count without another parameter call.
    const RtInt32 serial = ((RtViewData *)s1.u.ptr)->serial;
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    EXPECT_EQ(((RtViewData *)s1.u.ptr)->serial, serial);
    ASSERT_EQ(RiViewSetClipping(nullptr, 2, 50), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    // Exactly one more: the repeated evaluation added nothing, and the clipping change led to a
    // single new one.
    EXPECT_EQ(((RtViewData *)s1.u.ptr)->serial, serial + 1);
}

// Random cameras: building the matrices and decomposing them gives back the
// camera; the matrices also stand as a matrix view.
TEST_F(ViewTest, DecompositionRecoversRandomCameras) {
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> u(-10, 10), fov(10, 120), dist(0.1, 5);
    for (int round = 0; round < 50; ++round) {
        const RtPoint from = {u(rng), u(rng), u(rng)}, to = {u(rng), u(rng), u(rng)};
        RtVector up = {u(rng), u(rng), u(rng)};
        const RtNat32 w = 100 + rng() % 900, h = 100 + rng() % 900;
        // Rounds 0, 3, 6 and so on use the parallel projection 1, the rest the perspective
        // projection 2.
        const RtEnum proj = round % 3 ? 2 : 1;
        // For perspective this is an angle from 10 to 120 degrees, clear of the 179 limit. For
        // parallel it is a window size from about 0.4 to 20.
        const double dim = proj == 2 ? fov(rng) : dist(rng) * 4;
        // Far lies at least 1 beyond near, so the widening of equal planes does not come into
        // play.
        const double n = dist(rng), f = n + 10 * dist(rng);
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, proj, dim), 0u);
        ASSERT_EQ(RiViewSetClipping(nullptr, n, f), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, w, h, 1.0), 0u);
        RtMatrix w2s, s2w;
        ASSERT_EQ(RiViewGetMatrices(nullptr, w2s, s2w), 0u);
        // Replaces the pinhole camera by its own matrix, so the pinhole call below has to recover
        // the camera by decomposition instead of returning stored arguments.
        ASSERT_EQ(RiViewSetMatrices(nullptr, w2s, nullptr), 0u);
        RtPoint f2, t2;
        RtVector up2;
        RtEnum proj2;
        double dim2;
        ASSERT_EQ(RiViewGetPinhole(nullptr, f2, t2, up2, &proj2, &dim2), 0u) << round;
        EXPECT_EQ(proj2, proj);
        double dir[3], dir2[3];
        vmath::sub(to, from, dir);
        vmath::normalise(dir);
        vmath::sub(t2, f2, dir2);
        vmath::normalise(dir2);
        // Directions are compared, not targets: the matrix does not record how far along the view
        // line the target was.
        expectNear3(dir2, dir, 1e-8, "direction");
        // The eye can be recovered from a perspective matrix because the projection lines meet
        // there. In a parallel one, sliding the eye along the view direction leaves the picture
        // unchanged, so just the window size is compared.
        if (proj == 2) {
            expectNear3(f2, from, 1e-7 * (1 + vmath::length(from)), "eye");
            EXPECT_NEAR(dim2, dim, 1e-7);
        } else {
            EXPECT_NEAR(dim2, dim, 1e-8 * dim);
        }
        // Up made perpendicular to the view direction.
        double side[3], upPerp[3];
        // The two cross products give up minus its part along dir: (dir x up) x dir = up - dir
        // (dir . up) for a unit dir. A matrix can give back no more of the up vector than this.
        vmath::cross(dir, up, side);
        vmath::cross(side, dir, upPerp);
        vmath::normalise(upPerp);
        expectNear3(up2, upPerp, 1e-8, "up");
        // The matrix view projects as the pinhole view did.
        const double p[3] = {u(rng), u(rng), u(rng)};
        double a[4], b[4];
        vmath::mapAffine(p, w2s, a);
        ASSERT_EQ(RiViewProjectWorldToScreen(p, b), 0u);
        // Homogeneous results are equal up to a common factor, so both are divided by w first. The
        // tolerance grows with the value because a point near the eye's plane has a small w and a
        // huge quotient.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[k] / b[3], a[k] / a[3], 1e-9 * (1 + std::fabs(a[k] / a[3])));
    }
}

TEST_F(ViewTest, MatrixSetterRefusesSingularAndMirroredMatrices) {
    // All zeros has no inverse, so no screen-to-world matrix can be derived from it.
    RtMatrix zero = {{0}};
    EXPECT_EQ(RiViewSetMatrices(nullptr, zero, nullptr), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(514));
    RtMatrix mirror;
    RiMatrixSetIdentity(mirror);
    // This matrix can be inverted, but its determinant is -1, so it swaps left and right
    // handedness. It is refused with a diagnostic of its own.
    mirror[0][0] = -1;
    EXPECT_EQ(RiViewSetMatrices(nullptr, mirror, nullptr), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1205));
    // With neither matrix given there is nothing to derive the other from.
    EXPECT_EQ(RiViewSetMatrices(nullptr, nullptr, nullptr), RI_ERR_BAD_ARG);
}

TEST_F(ViewTest, ObliqueAndSkewedGeneralViews) {
    const RtPoint from = {10, 0, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    const double a = 10 * M_PI / 180;
    // The view direction is (-1, 0, 0), and this plane normal is turned 10 degrees from it, about
    // (-0.985, 0.174, 0), which makes the projection oblique.
    const RtVector vpn = {-std::cos(a), std::sin(a), 0};
    ASSERT_EQ(RiViewSetGeneral(nullptr, from, to, up, 2, 1.0, vpn, nullptr), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtViewType type;
    ASSERT_EQ(RiViewGetType(nullptr, &type, nullptr), 0u);
    EXPECT_EQ(type, RI_VIEW_GENERAL);
    // The pointer is used again after the second setter call below, and evaluation is read through
    // it afresh each time.
    RtViewData *d = viewLive(nullptr);
    EXPECT_TRUE(d->evaluation->given & 0x10000);
    // The pinhole reading of an oblique view reports 1099.
    RtPoint f, t;
    RtVector u;
    RtEnum p;
    double dim;
    // A pinhole camera has no argument for a tilted view plane, so the conversion fails instead of
    // dropping the tilt.
    EXPECT_EQ(RiViewGetPinhole(nullptr, f, t, u, &p, &dim), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(1099));
    // A vpr at 80 degrees to the screen's right.
    const double b = 80 * M_PI / 180;
    // Looking along -x with z up, the screen's right is +y. This vector is about (0, 0.174,
    // -0.985), 80 degrees from it instead of 0, so the screen axes are skewed. The normal is null
    // here, which tests the skew by itself.
    const RtVector vpr = {0, std::cos(b), -std::sin(b)};
    ASSERT_EQ(RiViewSetGeneral(nullptr, from, to, up, 2, 1.0, nullptr, vpr), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    EXPECT_TRUE(d->evaluation->given & 0x20000);
}

TEST_F(ViewTest, OrbitThereAndBackRestoresTheEye) {
    std::mt19937 rng(testSeed());
    std::uniform_real_distribution<double> u(-10, 10), angle(-60, 60);
    for (int round = 0; round < 20; ++round) {
        const RtPoint from = {u(rng), u(rng), u(rng) / 4}, to = {u(rng), u(rng), u(rng) / 4};
        const RtVector up = {0, 0, 1};
        // Away from the poles, where the vertical turn is limited and not undone.
        if (std::hypot(from[0] - to[0], from[1] - to[1]) < 2 * std::fabs(from[2] - to[2]) + 0.1) continue;
        ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 45), 0u);
        // The skip above keeps the starting elevation below atan(1/2), about 26.6 degrees, and b
        // stays within 20. The steepest view is thus under 47 degrees, and the limit near the pole
        // cannot spoil the return.
        const double a = angle(rng), b = angle(rng) / 3;
        ASSERT_EQ(RiViewOrbit(nullptr, a, b), 0u);
        RtPoint f, t;
        RtVector up2, vpn, vpr;
        RtEnum p;
        double size;
        ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up2, &p, &size, vpn, vpr), 0u);
        double d0[3], d1[3];
        vmath::sub(from, to, d0);
        vmath::sub(f, t, d1);
        // An orbit turns the eye on a sphere about the target, so the distance must hold even
        // though the eye has moved.
        EXPECT_NEAR(vmath::length(d1), vmath::length(d0), 1e-9 * vmath::length(d0));
        expectNear3(t, to, 1e-12, "target");
        // One call undoes both angles, which works because the pan changes the azimuth and the
        // tilt the elevation, independently of each other.
        ASSERT_EQ(RiViewOrbit(nullptr, -a, -b), 0u);
        ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up2, &p, &size, vpn, vpr), 0u);
        expectNear3(f, from, 1e-9 * (1 + vmath::length(from)), "eye");
    }
}

TEST_F(ViewTest, OrbitStopsShortOfThePole) {
    const RtPoint from = {1, 0, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 45), 0u);
    // The eye starts at elevation 0, so 120 degrees would carry it over the top to the far side.
    ASSERT_EQ(RiViewOrbit(nullptr, 0, 120), 0u);
    RtPoint f, t;
    RtVector up2, vpn, vpr;
    RtEnum p;
    double size;
    ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up2, &p, &size, vpn, vpr), 0u);
    // The angle between the eye and the z axis stops at 0.01 radians, an elevation of about 89.43
    // degrees. At the pole itself the view direction would be parallel to up and the screen's turn
    // undefined.
    EXPECT_NEAR(std::acos(f[2] / vmath::length(f)), 0.01, 1e-9);
}

TEST_F(ViewTest, ZoomScalesTheWindow) {
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtPoint f, t;
    RtVector up, vpn, vpr;
    RtEnum p;
    double before, after;
    ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up, &p, &before, vpn, vpr), 0u);
    ASSERT_EQ(RiViewZoom(nullptr, 2), 0u);
    ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up, &p, &after, vpn, vpr), 0u);
    EXPECT_NEAR(after, before / 2, 1e-12);
    // A negative factor zooms out by its size: -2 doubles the window and cancels the zoom by 2.
    // Zero has no such meaning and is refused.
    ASSERT_EQ(RiViewZoom(nullptr, -2), 0u);
    ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up, &p, &after, vpn, vpr), 0u);
    EXPECT_NEAR(after, before, 1e-12);
    EXPECT_EQ(RiViewZoom(nullptr, 0), RI_ERR_BAD_ARG);
    // The projected window halves too: a point off centre moves twice as far.
    const double q[3] = {0, 0.2, 0.1};
    // For the default camera w is 1 here, so the offsets from the centre are 0.2 * 0.375 = 0.075
    // and -0.1 * 0.5 = -0.05. After the zoom they are 0.15 and -0.1.
    auto s0 = project(q);
    ASSERT_EQ(RiViewZoom(nullptr, 2), 0u);
    auto s1 = project(q);
    EXPECT_NEAR(s1[0] - 0.5, 2 * (s0[0] - 0.5), 1e-12);
    EXPECT_NEAR(s1[1] - 0.5, 2 * (s0[1] - 0.5), 1e-12);
}

TEST_F(ViewTest, MoveTrackAndRoll) {
    // Zero does not put the eye on the target, where no view direction would be left. The eye
    // stops 0.001 away, and as the target is the origin, the length of f is that distance.
    ASSERT_EQ(RiViewMove(nullptr, 0), 0u);
    RtPoint f, t;
    RtVector up, vpn, vpr;
    RtEnum p;
    double size;
    ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up, &p, &size, vpn, vpr), 0u);
    EXPECT_NEAR(vmath::length(f), 0.001, 1e-15);
    ASSERT_EQ(RiViewMove(nullptr, 5000), 0u);
    // The shifts run along the screen's right and up, in world units. Looking along -x these are
    // +y and +z, so the target goes from the origin to (0, 1, 2).
    ASSERT_EQ(RiViewTrack(nullptr, 1, 2, 0), 0u);
    ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up, &p, &size, vpn, vpr), 0u);
    const double wantT[3] = {0, 1, 2};
    expectNear3(t, wantT, 1e-12, "target");
    ASSERT_EQ(RiViewRoll(nullptr, 90), 0u);
    ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, up, &p, &size, vpn, vpr), 0u);
    // A quarter turn takes up from z to the y axis. The absolute value leaves the sense of the
    // roll open.
    EXPECT_NEAR(std::fabs(up[1]), 1, 1e-12);
}

} // namespace

namespace {

TEST_F(ViewTest, SetProjectionToPerspectiveGivesASixtyDegreeView) {
    const RtPoint from = {10, 0, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 1, 3.0), 0u);
    ASSERT_EQ(RiViewSetClipping(nullptr, 2, 30), 0u);
    ASSERT_EQ(RiViewSetProjection(nullptr, 2), 0u);
    RtPoint f, t;
    RtVector u;
    RtEnum p;
    double dim;
    ASSERT_EQ(RiViewGetPinhole(nullptr, f, t, u, &p, &dim), 0u);
    EXPECT_EQ(p, 2u);
    EXPECT_NEAR(dim, 60, 1e-9);
    EXPECT_NEAR(u[2], 1, 1e-12);
    double n, fa;
    ASSERT_EQ(RiViewGetClipping(nullptr, &n, &fa), 0u);
    // The distance at which a window of size 3 fills 60 degrees: 1.5 / tan 30, about 2.598.
    const double d = 3.0 / (2 * std::tan(M_PI / 6));
    EXPECT_NEAR(n, d, 1e-12);
    EXPECT_NEAR(fa, 30 + d - 2, 1e-12);
    // The clipping planes stay where they were in the world. Near was at x = 10 - 2 = 8 and must
    // now lie d from the eye, so the eye backs off to 8 + d, about 10.598, and far grows by the
    // same 0.598.
    EXPECT_NEAR(f[0], 10 + d - 2, 1e-12);
    EXPECT_EQ(RiViewSetProjection(nullptr, 3), RI_ERR_BAD_ARG);
}

TEST_F(ViewTest, FitBoundsAndClipping) {
    // Half the side of a cube whose half diagonal is 1, so the sphere around the box has radius 1
    // and the eye is expected at twice that radius.
    const double s = 1 / std::sqrt(3.0);
    const RtBounds box = {5 - s, 5 + s, -s, s, -s, s};
    ASSERT_EQ(RiViewFit(nullptr, box), 0u);
    RtPoint f, t;
    RtVector u, vpn, vpr;
    RtEnum p;
    double size;
    ASSERT_EQ(RiViewGetGeneral(nullptr, f, t, u, &p, &size, vpn, vpr), 0u);
    const double centre[3] = {5, 0, 0};
    double d[3];
    vmath::sub(f, centre, d);
    EXPECT_NEAR(vmath::length(d), 2, 1e-12);
    expectNear3(t, centre, 1e-12, "target");
    double n, fa;
    ASSERT_EQ(RiViewGetBoundsClipping(nullptr, box, &n, &fa), 0u);
    // Seen along x, the faces of the box lie at 2 - s and 2 + s, about 1.423 and 2.577. The planes
    // must fall strictly outside them or the faces could be clipped.
    EXPECT_LT(n, 2 - s);
    EXPECT_GT(fa, 2 + s);
    // A box without extent gives no radius to derive a distance from.
    const RtBounds point = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(RiViewFit(nullptr, point), RI_ERR_BAD_ARG);
}

TEST_F(ViewTest, SetViewUpTurnsTheScreen) {
    const RtVector y = {0, 1, 0};
    // The default view looks along -x, so y is already perpendicular to it and comes back
    // unchanged.
    ASSERT_EQ(RiViewSetViewUp(nullptr, 0, y), 0u);
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    RtData d;
    ASSERT_EQ(RiViewParamGet(38, &d), 0u);
    expectNear3((double *)d.u.ptr, y, 1e-12, "up");
    // The candidate nearest to the current up: +y again, nothing changes.
    ASSERT_EQ(RiViewSetViewUp(nullptr, 1, nullptr), 0u);
    // Without bit 0x1 the first candidate set: -z.
    ASSERT_EQ(RiViewSetViewUp(nullptr, 0x20 | 0x40, nullptr), 0u);
    // The parameter holds evaluated values, so the changed up vector is not seen there before this
    // call.
    ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
    ASSERT_EQ(RiViewParamGet(38, &d), 0u);
    const double minusZ[3] = {0, 0, -1};
    expectNear3((double *)d.u.ptr, minusZ, 1e-12, "up");
}

} // namespace

namespace {

// With control 0x90001 clear, orbits change the matrix: the same camera as a
// general orbit gives.
TEST_F(ViewTest, MatrixOrbitMatchesGeneralOrbit) {
    // The target lies off the origin, so a matrix orbit that turned about the origin would give a
    // different camera.
    const RtPoint from = {4, 1, 1}, to = {0, 0, 0.5};
    const RtVector up = {0, 0, 1};
    RtView other = RiViewCreate();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 45), 0u);
    ASSERT_EQ(RiViewSetPinhole(other, from, to, up, 2, 45), 0u);
    // This orbit must come before the control is cleared, so that it takes the general path and
    // can serve as the reference.
    ASSERT_EQ(RiViewOrbit(other, 30, 10), 0u);
    // The braces zero the whole record, so the boolean is false once its type is set.
    RtData off{};
    off.type = RI_TYPE_BOOLEAN;
    ASSERT_EQ(RiControlSet(0x90001, &off), 0u);
    ASSERT_EQ(RiViewOrbit(nullptr, 30, 10), 0u);
    RtViewType type;
    ASSERT_EQ(RiViewGetType(nullptr, &type, nullptr), 0u);
    // Shows that the other path really ran. Without this check the comparison could pass with two
    // general orbits.
    EXPECT_EQ(type, RI_VIEW_MATRIX);
    RtMatrix a, b;
    ASSERT_EQ(RiViewGetMatrices(nullptr, a, nullptr), 0u);
    ASSERT_EQ(RiViewGetMatrices(other, b, nullptr), 0u);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[i][j], b[i][j], 1e-9) << i << "," << j;
    EXPECT_EQ(RiViewDestroy(other), 0u);
}

} // namespace

namespace {

// An orbit turns the eye about the world's up through the target: after any
// pan and tilt the target stays centred, the eye keeps its distance, rises
// with the tilt, and a vertical line through the target stays vertical on
// screen.
TEST_F(ViewTest, OrbitTurnsAboutTheGivenUp) {
    const RtPoint from = {4, -9, 5}, to = {0, 0, 1};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 40), 0u);
    // The offset from target to eye is (4, -9, 4), so the distance is sqrt(113), about 10.63. The
    // screen position of the target is taken before any orbit, as the reference.
    const double centre = project(to)[0], distance = std::sqrt(16.0 + 81 + 16);
    for (double tilt : {0.0, 20.0, 40.0})
        for (double pan : {45.0, 90.0, 180.0, 225.0, 315.0}) {
            // Sets the camera back for each pair of angles, so the turns do not add up.
            ASSERT_EQ(RiViewSetPinhole(nullptr, from, to, up, 2, 40), 0u);
            ASSERT_EQ(RiViewOrbit(nullptr, pan, tilt), 0u);
            RtPoint f, t;
            RtVector u;
            RtEnum projection;
            RtDouble dimension;
            ASSERT_EQ(RiViewGetPinhole(nullptr, f, t, u, &projection, &dimension), 0u);
            const double d[3] = {f[0] - to[0], f[1] - to[1], f[2] - to[2]};
            EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), distance, 1e-9) << pan << " " << tilt;
            // The starting elevation is asin(4 / 10.63), about 22.1 degrees. The largest tilt
            // brings it to 62.1, still short of the limit near the pole, so the full tilt must
            // appear.
            const double elevation = std::asin(4 / distance) * 180 / M_PI + tilt;
            EXPECT_NEAR(std::asin(d[2] / distance) * 180 / M_PI, elevation, 1e-6) << pan << " " << tilt;
            // One unit below and one above the target on its vertical line. Equal screen x for
            // both means that the orbit added no roll.
            const RtPoint low = {0, 0, 0}, high = {0, 0, 2};
            EXPECT_NEAR(project(low)[0], project(high)[0], 1e-9) << pan << " " << tilt;
            EXPECT_NEAR(project(to)[0], centre, 1e-9) << pan << " " << tilt;
        }
}

} // namespace
