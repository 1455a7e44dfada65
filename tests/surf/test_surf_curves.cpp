// Curves: the default arc length and move by length against closed forms,
// the piecewise forms at discontinuities, and surface curves.
#include <cmath>

#include "reference.h"
#include "surf_fixture.h"

namespace {

// A test curve in space: x = a cos 2 pi t, y = b sin 2 pi t, z = h t over
// [t0, t1], with optional discontinuities.
struct SpaceCurve {
    RtCurveMethods *methods;
    double a, b, h, t0, t1;
    std::vector<double> disc;
};

RtStatus spaceDeriv(RtCurve *c, double t, double d[3]) {
    auto *s = (SpaceCurve *)c;
    d[0] = -2 * M_PI * s->a * std::sin(2 * M_PI * t);
    d[1] = 2 * M_PI * s->b * std::cos(2 * M_PI * t);
    d[2] = s->h;
    return 0;
}
RtInt32 spaceRange(RtCurve *c, double *t0, double *t1) {
    auto *s = (SpaceCurve *)c;
    *t0 = s->t0;
    *t1 = s->t1;
    return 1;
}
RtNat32 spaceDisc(RtCurve *c, const double **p) {
    auto *s = (SpaceCurve *)c;
    *p = s->disc.empty() ? nullptr : s->disc.data();
    return (RtNat32)s->disc.size();
}

// A fresh table per curve (the defaults are chosen per curve anyway).
struct SpaceCurveHolder {
    RtCurveMethods methods{};
    SpaceCurve curve{};
    SpaceCurveHolder(double a, double b, double h, double t0 = 0, double t1 = 1, std::vector<double> disc = {}) {
        methods.deriv = spaceDeriv;
        methods.range = spaceRange;
        methods.discontinuities = spaceDisc;
        curve = SpaceCurve{nullptr, a, b, h, t0, t1, disc};
        RiCurveInitialise((RtCurve *)&curve, &methods);
    }
    RtCurve *c() { return (RtCurve *)&curve; }
    double length(double t0, double t1, double tol = 1e-12) { return methods.arcLength(c(), t0, t1, tol); }
};

} // namespace

TEST_F(SurfTest, ArcLengthMatchesClosedFormsOnUnitRanges) {
    struct Case {
        double a, b, h, expected;
    };
    const double r = 1.7, h = 3.0;
    std::vector<Case> cases = {
        {r, r, 0.0, 2 * M_PI * r},
        {r, r, h, std::sqrt(std::pow(2 * M_PI * r, 2) + h * h)},
    };
    for (auto ab : std::vector<std::pair<double, double>>{{2, 1}, {5, 1}, {10, 1}, {1, 10}}) {
        auto lines = surftest::reference("ellipse " + std::to_string(ab.first) + " " + std::to_string(ab.second));
        ASSERT_FALSE(lines.empty()) << "python3 with scipy is needed";
        cases.push_back({ab.first, ab.second, 0.0, std::stod(lines[0])});
    }
    for (const Case &k : cases) {
        SpaceCurveHolder curve(k.a, k.b, k.h);
        const double L = curve.length(0.0, 1.0);
        EXPECT_NEAR(L / k.expected, 1.0, 1e-6) << k.a << " " << k.b << " " << k.h;
        EXPECT_NEAR(curve.length(1.0, 0.0), -L, 1e-9 * L);
        EXPECT_EQ(curve.length(0.3, 0.3), 0.0);
    }
}

namespace {

// A straight line whose speed 1 + 0.5 cos 8 pi t repeats with the spacing of
// the first samples: the two- and four-interval estimates agree at 1.5, the
// length is 1.
RtStatus surfRippleDeriv(RtCurve *, double t, double d[3]) {
    d[0] = 1.0 + 0.5 * std::cos(8 * M_PI * t);
    d[1] = d[2] = 0.0;
    return 0;
}
RtInt32 surfRippleRange(RtCurve *, double *t0, double *t1) {
    *t0 = 0.0;
    *t1 = 1.0;
    return 1;
}

} // namespace

TEST_F(SurfTest, ArcLengthIsNotFooledBySamplesInStepWithTheSpeed) {
    RtCurveMethods methods{};
    methods.deriv = surfRippleDeriv;
    methods.range = surfRippleRange;
    struct {
        RtCurveMethods *methods;
    } curve{nullptr};
    RiCurveInitialise((RtCurve *)&curve, &methods);
    for (double tol : {1e-4, 1e-12}) EXPECT_NEAR(methods.arcLength((RtCurve *)&curve, 0.0, 1.0, tol), 1.0, 1e-6) << tol;
}

TEST_F(SurfTest, ShortRangesAreMeasuredAsAccuratelyAsLongOnes) {
    // A 2:1 ellipse over a hundredth of its range, against scipy.
    auto lines = surftest::reference("ellipse 2 1 0.1 0.11");
    ASSERT_EQ(lines.size(), 3u);
    const double expected = std::stod(lines[2]) - std::stod(lines[1]);
    SpaceCurveHolder curve(2, 1, 0);
    EXPECT_NEAR(curve.length(0.1, 0.11, 1e-12) / expected, 1.0, 1e-9);
}

TEST_F(SurfTest, MoveStopsWhereTheClosedFormLengthEqualsTheDistance) {
    const std::vector<double> targets = {0.05, 0.2, 0.37, 0.5, 0.81};
    std::string args;
    for (double t : targets) args += " " + std::to_string(t);
    for (auto ab : std::vector<std::pair<double, double>>{{1, 1}, {2, 1}, {10, 1}}) {
        auto lines = surftest::reference("ellipse " + std::to_string(ab.first) + " " + std::to_string(ab.second) + args);
        ASSERT_EQ(lines.size(), targets.size() + 1);
        SpaceCurveHolder curve(ab.first, ab.second, 0.0);
        for (size_t k = 0; k < targets.size(); ++k) {
            double t = 0.0, d = std::stod(lines[k + 1]);
            const RtNat32 flags = curve.methods.move(curve.c(), &t, &d, 1e-12);
            EXPECT_EQ(flags, 0u);
            EXPECT_EQ(d, 0.0);
            EXPECT_NEAR(t, targets[k], 1e-6) << ab.first << ":" << ab.second;
        }
    }
    // Past the end: the end ahead, flags 2 + 4 and the distance left over.
    SpaceCurveHolder circle(1, 1, 0);
    double t = 0.5, d = 10.0;
    EXPECT_EQ(circle.methods.move(circle.c(), &t, &d, 1e-10), RI_MOVE_AT_FINISH | RI_MOVE_PAST_END);
    EXPECT_EQ(t, 1.0);
    EXPECT_NEAR(d, 10.0 - M_PI, 1e-8);
    // Backwards on an increasing range: toward the start.
    t = 0.5;
    d = -M_PI / 2;
    EXPECT_EQ(circle.methods.move(circle.c(), &t, &d, 1e-12), 0u);
    EXPECT_NEAR(t, 0.25, 1e-9);
}

TEST_F(SurfTest, PiecewiseFormsCountEachPieceWithOneSidedEnds) {
    // Speed jumps at t = 0.5 (the curve turns a corner in parameter space):
    // only the piecewise form measures it exactly.
    struct Corner {
        static RtStatus uv(void *, double t, double uv[2]) {
            uv[0] = t < 0.5 ? t : 0.5;
            uv[1] = t < 0.5 ? 0.0 : 3.0 * (t - 0.5);
            return 0;
        }
        static RtStatus duv(void *d, double t, double p[2], double q[2]) {
            uv(d, t, p);
            q[0] = t < 0.5 ? 1.0 : 0.0;
            q[1] = t < 0.5 ? 0.0 : 3.0;
            return 0;
        }
    };
    RtSurfaceCurveClass *corner = RiSurfaceCurveClassCreate();
    RiSurfaceCurveClassSetCallBack(corner, RI_CURVE_CB_UVPOINT, (RtFunc)Corner::uv);
    RiSurfaceCurveClassSetCallBack(corner, RI_CURVE_CB_UVDERIV, (RtFunc)Corner::duv);
    RtPrim *p = plane(-1, 2, -1, 2);
    RtSurfaceEvaluator *e = RiPrimitiveGetSurface(p);
    ASSERT_NE(e, nullptr);
    // The first curve of the kind has no discontinuities; the second has one.
    RtSurfaceCurve *smooth = RiSurfaceCurveCreate(corner, nullptr, e, 0, 1, 0, 0, 0, nullptr);
    const double disc = 0.5;
    RtSurfaceCurve *kinked = RiSurfaceCurveCreate(corner, nullptr, e, 0, 1, 0, 0, 1, &disc);
    ASSERT_TRUE(smooth && kinked);
    RtCurve *k = (RtCurve *)kinked;
    EXPECT_NEAR(k->methods->arcLength(k, 0.0, 1.0, 1e-12), 2.0, 1e-9);
    double t = 0.0, d = 1.25;
    EXPECT_EQ(k->methods->move(k, &t, &d, 1e-12), RI_MOVE_AT_FINISH); // the end's flag, not 0
    EXPECT_NEAR(t, 0.75, 1e-9);
    EXPECT_STREQ(k->methods->name(k), "surface-curve");
    k->methods->destroy(k);
    ((RtCurve *)smooth)->methods->destroy((RtCurve *)smooth);
    RiPrimitiveDestroy(p);
}
