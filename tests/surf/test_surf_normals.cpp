// Evaluation and normals: the checked direct evaluation, the Reversed and
// Left-Handed rules against numpy's cross products, the box searches at a
// pole and on a degenerate surface, and the one-sided disc surfaces of a
// roof creased at its discontinuity.
#include <cmath>
#include <cstring>
#include <sstream>

#include "reference.h"
#include "surf_fixture.h"

namespace {

// z = u^2 + 0.5 u v over the unit square.
RtStatus bowlDerivs1(void *, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    // At (0.2, 0.7) z = 0.04 + 0.07 = 0.11, and the slopes are 0.4 + 0.35 = 0.75 along u and 0.1
    // along v. The data pointer is not read, so callers may pass null.
    const double u = uv[0], v = uv[1];
    P[0] = u;
    P[1] = v;
    P[2] = u * u + 0.5 * u * v;
    Pu[0] = 1;
    Pu[1] = 0;
    Pu[2] = 2 * u + 0.5 * v;
    Pv[0] = 0;
    Pv[1] = 1;
    Pv[2] = 0.5 * u;
    return 0;
}
// Takes the point from bowlDerivs1 so that the two callbacks cannot disagree.
RtStatus bowlPoint(void *d, const double uv[2], double P[3]) {
    double a[3], b[3];
    return bowlDerivs1(d, uv, P, a, b);
}
// The class normal: the unit cross product of the derivatives.
RtStatus bowlNormal(void *d, const double uv[2], double N[3]) {
    double P[3], a[3], b[3];
    bowlDerivs1(d, uv, P, a, b);
    N[0] = a[1] * b[2] - a[2] * b[1];
    N[1] = a[2] * b[0] - a[0] * b[2];
    N[2] = a[0] * b[1] - a[1] * b[0];
    // The cross product is (-Pu[2], -Pv[2], 1), so its length is at least 1 and the division is
    // defined everywhere.
    const double l = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    for (int i = 0; i < 3; ++i) N[i] /= l;
    return 0;
}

using surftest::recordOf;

double angleDegrees(const double a[3], const double b[3]) {
    const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) /
                     (std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    // Rounding can push the cosine of two parallel vectors just past 1, where acos gives NaN,
    // hence the clamp.
    return std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / M_PI;
}

// A null function leaves that callback unset, which is how the tests get classes that lack a point
// or a normal.
RtSurfaceClass *makeClass(const char *name, RtFunc point, RtFunc derivs1, RtFunc normal) {
    RtSurfaceClass *c = RiSurfaceClassCreate();
    RiSurfaceClassSetName(c, name);
    if (point) RiSurfaceClassSetCallBack(c, RI_SURF_CB_POINT, point);
    if (derivs1) RiSurfaceClassSetCallBack(c, RI_SURF_CB_DERIVS1, derivs1);
    if (normal) RiSurfaceClassSetCallBack(c, RI_SURF_CB_NORMAL, normal);
    return c;
}

} // namespace

TEST_F(SurfTest, DirectEvaluationChecksTheParameterBounds) {
    RtPrim *p = plane();
    double P[3];
    // A parameter 1e-11 past the bound of 1 is still accepted, while one 0.001 past it is refused.
    const double inside[2] = {1 + 1e-11, 0.5}, outside[2] = {1.001, 0.5};
    EXPECT_EQ(RiPrimitiveSurfacePoint(p, inside, P), 0u);
    EXPECT_EQ(RiPrimitiveSurfacePoint(p, outside, P), 0x40000012u);
    // The plane class has no normal callback.
    EXPECT_EQ(RiPrimitiveSurfaceNormal(p, inside, P), 0x40000012u);
    // Bounds never set: only (0, 0) and (-1, -1) corners pass.
    RtPrim *q = RiPrimitiveCreateSurface(planeClass, surftest::make(surftest::Plane{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    const double half[2] = {0.5, 0.5}, zero[2] = {0, 0};
    EXPECT_EQ(RiPrimitiveSurfacePoint(q, half, P), 0x40000012u);
    EXPECT_EQ(RiPrimitiveSurfacePoint(q, zero, P), 0u);
    // Not a surface: 0 and the status in the run-state word.
    RtPrim *poly = RiPrimitiveCreate(RiContentsGetDefault(), RI_PRIM_POLYGON);
    EXPECT_EQ(RiPrimitiveGetSurfaceFlags(poly, ~0u), 0u);
    EXPECT_EQ(RiPrimitiveSetSurfaceFlags(poly, 1, 1), 0x40000012u);
    RiPrimitiveDestroy(poly);
    RiPrimitiveDestroy(p);
    RiPrimitiveDestroy(q);
}

TEST_F(SurfTest, SurfaceFlagsTakeAValueAndAMask) {
    RtPrim *p = plane();
    EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, RI_SURF_REVERSED, RI_SURF_REVERSED), 0u);
    EXPECT_EQ(RiPrimitiveGetSurfaceFlags(p, ~0u), RI_SURF_REVERSED);
    // The bits of the value are set even with a mask of 0, and the mask names the bits to clear
    // first. Here Reversed stays and Left-Handed is added; below, a value of 0 with the Reversed
    // mask clears Reversed alone.
    EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, RI_SURF_LEFT_HANDED, 0), 0u);
    EXPECT_EQ(RiPrimitiveGetSurfaceFlags(p, ~0u), RI_SURF_REVERSED | RI_SURF_LEFT_HANDED);
    EXPECT_EQ(RiPrimitiveSetSurfaceFlags(p, 0, RI_SURF_REVERSED), 0u);
    EXPECT_EQ(RiPrimitiveGetSurfaceFlags(p, ~0u), RI_SURF_LEFT_HANDED);
    RiPrimitiveDestroy(p);
}

TEST_F(SurfTest, NormalRulesAgreeWithNumpyCrossProducts) {
    RtSurfaceClass *derivsOnly = makeClass("bowl", (RtFunc)bowlPoint, (RtFunc)bowlDerivs1, nullptr);
    RtSurfaceClass *withNormal = makeClass("bowl-n", (RtFunc)bowlPoint, (RtFunc)bowlDerivs1, (RtFunc)bowlNormal);
    const double uvs[3][2] = {{0.2, 0.7}, {0.9, 0.1}, {0.5, 0.5}};
    std::ostringstream in;
    // 17 significant digits carry a double through text and back unchanged, so the 1e-12
    // comparison is not spoiled by printing.
    in.precision(17);
    for (const auto &uv : uvs) {
        double P[3], Pu[3], Pv[3];
        bowlDerivs1(nullptr, uv, P, Pu, Pv);
        in << Pu[0] << " " << Pu[1] << " " << Pu[2] << " " << Pv[0] << " " << Pv[1] << " " << Pv[2] << "\n";
    }
    auto lines = surftest::reference("cross", in.str());
    ASSERT_EQ(lines.size(), 3u) << "python3 with numpy is needed";
    for (RtSurfaceClass *cls : {derivsOnly, withNormal})
        for (RtBitfield flags : {0u, RI_SURF_REVERSED, RI_SURF_LEFT_HANDED, RI_SURF_REVERSED | RI_SURF_LEFT_HANDED}) {
            RtPrim *p = surface(cls, nullptr);
            // The wide mask clears earlier flags, leaving just the combination under test.
            RiPrimitiveSetSurfaceFlags(p, flags, 0xFFFu);
            RtSurfaceEvaluator *e = RiPrimitiveGetSurface(p);
            ASSERT_NE(e, nullptr);
            const bool hasNormal = cls == withNormal;
            const bool rev = flags & RI_SURF_REVERSED, left = flags & RI_SURF_LEFT_HANDED;
            // A normal from the class is flipped by Reversed alone. One computed from the
            // derivatives is flipped by either flag, and two flips cancel. With both flags set the
            // sign is therefore -1 with the callback and 1 without it.
            const double sign = hasNormal ? (rev ? -1 : 1) : (rev != left ? -1 : 1);
            for (int k = 0; k < 3; ++k) {
                auto n = surftest::numbers(lines[k]);
                double N[3];
                // No box is passed: the bowl's derivatives are never parallel, so the normal can
                // be taken at the point itself.
                ASSERT_EQ(RiSurfaceCalculateNormal(e, uvs[k], nullptr, N), 0u);
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(N[i], sign * n[i], 1e-12) << "normal " << hasNormal << " flags " << flags;
            }
            RiPrimitiveDestroy(p);
        }
}

TEST_F(SurfTest, PoleNormalComesFromTheBoxSearch) {
    RtSurfaceClass *sphere = makeClass("sphere", (RtFunc)surftest::spherePoint, (RtFunc)surftest::sphereDerivs1, nullptr);
    RtPrim *p = surface(sphere, nullptr);
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(p);
    // The box in which the search may look for usable points around a pole. At the pole the
    // derivative along u vanishes, so the cross product there gives no direction.
    const double bounds[4] = {0, 1, 0, 1};
    const double south[3] = {0, 0, -1}, north[3] = {0, 0, 1};
    // A whole side of the parameter square falls on each pole, so the normal must not depend on u.
    // The values include 0, a corner of the box. The answer comes from nearby points and is held
    // only to 2 degrees.
    for (double u : {0.0, 0.3, 0.77}) {
        double N[3];
        const double a[2] = {u, 0.0}, b[2] = {u, 1.0};
        ASSERT_EQ(RiSurfaceCalculateNormal(e, a, bounds, N), 0u);
        EXPECT_LT(angleDegrees(N, south), 2.0) << u;
        ASSERT_EQ(RiSurfaceCalculateNormal(e, b, bounds, N), 0u);
        EXPECT_LT(angleDegrees(N, north), 2.0) << u;
    }
    RiPrimitiveDestroy(p);
}

TEST_F(SurfTest, SurfaceDegenerateEverywhereAnswersUpAndNoNormal) {
    RtSurfaceClass *pin = makeClass("pin", nullptr, (RtFunc)surftest::pinDerivs1, nullptr);
    RtPrim *p = surface(pin, nullptr);
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(p);
    ASSERT_NE(e, nullptr);
    const double uv[2] = {0.5, 0.5}, bounds[4] = {0, 1, 0, 1};
    // Starts at 9 so that the values read below must have been written by the call, even though it
    // returns a failure status.
    double N[3] = {9, 9, 9};
    EXPECT_EQ(RiSurfaceCalculateNormal(e, uv, bounds, N), 0x40000022u);
    EXPECT_EQ(N[0], 0.0);
    EXPECT_EQ(N[1], 0.0);
    EXPECT_EQ(N[2], 1.0);
    // A class with derivs1 only: no point through the class, but an evaluator.
    double P[3];
    EXPECT_EQ(RiPrimitiveSurfacePoint(p, uv, P), 0x40000012u);
    RiPrimitiveDestroy(p);
}

TEST_F(SurfTest, RoofDiscSurfacesAreOneSidedAtTheCrease) {
    RtSurfaceClass *roof = makeClass("roof", (RtFunc)surftest::roofPoint, (RtFunc)surftest::roofDerivs1, nullptr);
    RtPrim *p = surface(roof, nullptr);
    // Puts one discontinuity at u = 0.5. It has to be set before the update, which builds the
    // grid: one cut in u gives two cells, and none in v gives one.
    setDiscs(p, false, {0.5});
    ASSERT_EQ(RiPrimitiveUpdateSurface(p), 0u);
    RtSfFace *record = recordOf(p);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->gridU, 2);
    ASSERT_EQ(record->gridV, 1);
    const double s = 1 / std::sqrt(2.0);
    // The roof rises with slope 1 up to the crease and falls with slope 1 after it, so the unit
    // normals lean by s toward -x on the left and toward +x on the right.
    const double left[3] = {-s, 0, s}, right[3] = {s, 0, s};
    for (double v : {0.0, 0.3, 1.0}) {
        const double uv[2] = {0.5, v};
        for (int cell = 0; cell < 2; ++cell) {
            RtSurfaceEvaluator *d = record->grid[cell]->evaluator;
            // The crease is the upper u side of cell 0 and the lower u side of cell 1, and each
            // evaluator is marked on that side only.
            EXPECT_EQ(d->flags & (RI_EVAL_DISC_U0 | RI_EVAL_DISC_U1), cell == 0 ? RI_EVAL_DISC_U1 : RI_EVAL_DISC_U0);
            double N[3], P[3], Pu[3], Pv[3];
            // The same uv is given to both cells; just the evaluator decides which side of the
            // crease answers.
            ASSERT_EQ(RiSurfaceCalculateNormal(d, uv, nullptr, N), 0u);
            const double *want = cell == 0 ? left : right;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(N[i], want[i], 1e-12);
            ASSERT_EQ(d->methods->derivs1(d, uv, P, Pu, Pv), 0u);
            // Position is compared exactly: the one-sided treatment may change the derivatives but
            // must not move the point off the crease.
            EXPECT_EQ(P[0], 0.5);
            EXPECT_EQ(P[1], v);
            EXPECT_EQ(P[2], 0.5);
            ASSERT_EQ(d->methods->point(d, uv, P), 0u);
            EXPECT_EQ(P[2], 0.5);
        }
    }
    RiPrimitiveDestroy(p);
}

TEST_F(SurfTest, EvaluatorSlotsWithoutTheClassCallbackAnswerABadArgument) {
    RtSurfaceClass *pin = makeClass("pin-only", nullptr, (RtFunc)surftest::pinDerivs1, nullptr);
    RtPrim *p = surface(pin, nullptr);
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(p);
    ASSERT_NE(e, nullptr);
    // The flag tells callers beforehand that there is no point callback. The slots themselves can
    // still be called and answer with a status, so none of them is null.
    EXPECT_EQ(e->flags & RI_EVAL_HAS_POINT, 0u);
    const double uv[2] = {0.5, 0.5};
    double P[3], Q[3];
    EXPECT_EQ(e->methods->point(e, uv, P), 0x40000012u);
    EXPECT_EQ(e->methods->normal(e, uv, P), 0x40000012u);
    // Q stands in for all five derivative outputs, which is acceptable only because the call is
    // refused and the results are not read.
    EXPECT_EQ(e->methods->derivs2(e, uv, P, Q, Q, Q, Q, Q), 0x40000012u);
    RiPrimitiveDestroy(p);
}
