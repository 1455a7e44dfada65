// Chord counts of the curve faceting against the refinement criteria: for
// circles (whole and partial), ellipses, a helix and a cubic B-spline, under
// norm_dev and surf_dev given through a refinement, every chord must meet
// the criterion and the count must stay within twice the least count that
// meets it (found by a greedy walk over a fine parameter grid).
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "facet/curves.h"
#include "facet/facet_fixture.h"

using namespace facettest;

namespace {

// ---- test curves: P(t) and P'(t) as plain functions ----

struct CcCurve {
    RtCurve base;
    std::function<void(double, double *, double *)> eval; // point, derivative
    double t0, t1;
    bool closed;
};

CcCurve *ccSelf(RtCurve *c) { return reinterpret_cast<CcCurve *>(c); }

RtInt32 ccRange(RtCurve *c, double *t0, double *t1) {
    *t0 = ccSelf(c)->t0;
    *t1 = ccSelf(c)->t1;
    return 1;
}
RtInt32 ccClosed(RtCurve *c) { return ccSelf(c)->closed ? 1 : 0; }
RtStatus ccPoint(RtCurve *c, double t, double P[3]) {
    double d[3];
    ccSelf(c)->eval(t, P, d);
    return 0;
}
RtStatus ccDeriv(RtCurve *c, double t, double d[3]) {
    double P[3];
    ccSelf(c)->eval(t, P, d);
    return 0;
}
RtStatus ccPointDeriv(RtCurve *c, double t, double P[3], double d[3]) {
    ccSelf(c)->eval(t, P, d);
    return 0;
}

RtCurveMethods &ccMethods() {
    static RtCurveMethods m = [] {
        RtCurveMethods x{};
        x.range = ccRange;
        x.closed = ccClosed;
        x.point = ccPoint;
        x.deriv = ccDeriv;
        x.pointDeriv = ccPointDeriv;
        return x;
    }();
    return m;
}

// Ellipse a cos t, b sin t over [t0, t1] (a circle when a = b).
CcCurve ccEllipse(double a, double b, double t0, double t1) {
    CcCurve c{{&ccMethods()}, nullptr, t0, t1, std::fabs(t1 - t0 - 2 * M_PI) < 1e-12};
    c.eval = [a, b](double t, double *P, double *d) {
        P[0] = a * std::cos(t), P[1] = b * std::sin(t), P[2] = 0;
        d[0] = -a * std::sin(t), d[1] = b * std::cos(t), d[2] = 0;
    };
    return c;
}

// Helix r cos t, r sin t, h t.
CcCurve ccHelix(double r, double h, double turns) {
    CcCurve c{{&ccMethods()}, nullptr, 0, 2 * M_PI * turns, false};
    c.eval = [r, h](double t, double *P, double *d) {
        P[0] = r * std::cos(t), P[1] = r * std::sin(t), P[2] = h * t;
        d[0] = -r * std::sin(t), d[1] = r * std::cos(t), d[2] = h;
    };
    return c;
}

// A uniform cubic B-spline over poles on a wave, parameter 0 .. n - 3.
CcCurve ccBSpline() {
    CcCurve c{{&ccMethods()}, nullptr, 0, 9, false};
    c.eval = [](double t, double *P, double *d) {
        auto pole = [](int i, int k) {
            return k == 0 ? (double)i : k == 1 ? 2.0 * std::sin(i * 0.9) : 0.5 * std::cos(i * 0.4);
        };
        int s = std::min(8, std::max(0, (int)std::floor(t)));
        double u = t - s;
        const double b[4] = {(1 - u) * (1 - u) * (1 - u) / 6, (3 * u * u * u - 6 * u * u + 4) / 6,
                             (-3 * u * u * u + 3 * u * u + 3 * u + 1) / 6, u * u * u / 6};
        const double db[4] = {-(1 - u) * (1 - u) / 2, (3 * u * u - 4 * u) / 2, (-3 * u * u + 2 * u + 1) / 2,
                              u * u / 2};
        for (int k = 0; k < 3; ++k) {
            P[k] = d[k] = 0;
            for (int j = 0; j < 4; ++j) {
                P[k] += b[j] * pole(s + j, k);
                d[k] += db[j] * pole(s + j, k);
            }
        }
    };
    return c;
}

// ---- criteria of a chord [ta, tb] measured on the curve ----

double ccDot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Largest distance of the curve between ta and tb from the chord.
double ccChordDeviation(const CcCurve &c, double ta, double tb) {
    double A[3], B[3], d[3];
    c.eval(ta, A, d);
    c.eval(tb, B, d);
    const double D[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const double dd = ccDot(D, D);
    double worst = 0;
    for (int i = 1; i < 64; ++i) {
        double P[3];
        c.eval(ta + (tb - ta) * i / 64.0, P, d);
        const double V[3] = {P[0] - A[0], P[1] - A[1], P[2] - A[2]};
        const double vd = ccDot(V, D);
        worst = std::max(worst, std::sqrt(std::max(0.0, ccDot(V, V) - (dd > 0 ? vd * vd / dd : 0))));
    }
    return worst;
}

// Largest angle (degrees) between the tangents at the chord's ends and at
// any curve point between them.
double ccTangentTurn(const CcCurve &c, double ta, double tb) {
    double P[3], Ta[3], Tb[3];
    c.eval(ta, P, Ta);
    c.eval(tb, P, Tb);
    double worst = 0;
    auto angle = [](const double *x, const double *y) {
        double cs = ccDot(x, y) / std::sqrt(ccDot(x, x) * ccDot(y, y));
        return std::acos(std::max(-1.0, std::min(1.0, cs))) * 180.0 / M_PI;
    };
    for (int i = 0; i <= 32; ++i) {
        double T[3];
        c.eval(ta + (tb - ta) * i / 32.0, P, T);
        worst = std::max({worst, angle(T, Ta), angle(T, Tb)});
    }
    return worst;
}

enum CcKind { CC_SURF_DEV, CC_NORM_DEV };

double ccMeasure(CcKind kind, const CcCurve &c, double ta, double tb) {
    return kind == CC_SURF_DEV ? ccChordDeviation(c, ta, tb) : ccTangentTurn(c, ta, tb);
}

// The least chord count over a grid of n intervals: from each chord end the
// farthest grid point whose chord still meets the criterion.
int ccLeastCount(CcKind kind, const CcCurve &c, double limit) {
    const int n = 4096;
    auto at = [&](int i) { return c.t0 + (c.t1 - c.t0) * i / n; };
    int count = 0;
    for (int i = 0; i < n; ++count) {
        int lo = i + 1, hi = n; // lo always meets (one grid step), search the farthest
        if (ccMeasure(kind, c, at(i), at(hi)) <= limit) {
            lo = hi;
        } else {
            while (hi - lo > 1) {
                int mid = (lo + hi) / 2;
                if (ccMeasure(kind, c, at(i), at(mid)) <= limit) lo = mid;
                else hi = mid;
            }
        }
        i = lo;
    }
    return count;
}

struct CcCase {
    const char *name;
    std::function<CcCurve()> make;
    CcKind kind;
    double value;
    bool samples = true; // the curve tests' extra sample points in use
};

class CcCountTest : public FacetTest, public ::testing::WithParamInterface<CcCase> {};

std::vector<Emitted> ccFacet(CcCurve &c, CcKind kind, double value, bool samples) {
    RtFacetRefinement *r = RiFacetRefinementCreate();
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    v.u.d = 0;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_FLATNESS, &v), 0u);
    v.u.d = value;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, kind == CC_SURF_DEV ? RI_FACET_CRIT_SURF_DEV : RI_FACET_CRIT_NORM_DEV,
                                            &v),
              0u);
    v.type = RI_TYPE_NAT32;
    v.u.n32 = 20;
    EXPECT_EQ(RiFacetRefinementSetCriterion(r, RI_FACET_CRIT_MAX_LEVEL, &v), 0u);
    RtFacetCriteria k{};
    EXPECT_EQ(RiFacetRefinementPrepare(r, &k), 0u);
    RiFacetRefinementDestroy(r);
    RtFacetOutput out{};
    RiFacetOutputInitialise(&out, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!samples) out.samples[2] = 0;
    emitted().clear();
    EXPECT_EQ(RiFacetCurve(&c.base, nullptr, &k, 0, c.t0, c.t1, 0, nullptr, &out, onFirst, onInterior, onLast), 0u);
    return emitted();
}

TEST_P(CcCountTest, ChordsMeetTheCriterionWithinTwiceTheLeastCount) {
    const CcCase &p = GetParam();
    CcCurve c = p.make();
    const auto pts = ccFacet(c, p.kind, p.value, p.samples);
    ASSERT_GE(pts.size(), 2u);
    const int chords = (int)pts.size() - 1;
    const int least = ccLeastCount(p.kind, c, p.value);
    double worst = 0;
    for (int i = 0; i < chords; ++i) worst = std::max(worst, ccMeasure(p.kind, c, pts[i].t, pts[i + 1].t));
    EXPECT_LE(worst, p.value * (1 + 1e-6)) << "chords " << chords;
    EXPECT_GE(chords, least);
    EXPECT_LE(chords, 2 * least) << "least " << least;
}

const double CC_PI = M_PI;

INSTANTIATE_TEST_SUITE_P(
    Curves, CcCountTest,
    ::testing::Values(
        CcCase{"circle_nd25", [] { return ccEllipse(1, 1, 0, 2 * CC_PI); }, CC_NORM_DEV, 25},
        CcCase{"circle_nd10", [] { return ccEllipse(1, 1, 0, 2 * CC_PI); }, CC_NORM_DEV, 10},
        CcCase{"circle_nd40", [] { return ccEllipse(3, 3, 0, 2 * CC_PI); }, CC_NORM_DEV, 40},
        CcCase{"arc100_nd25", [] { return ccEllipse(1, 1, 0.3, 0.3 + CC_PI * 100 / 180); }, CC_NORM_DEV, 25},
        CcCase{"arc250_nd15", [] { return ccEllipse(2, 2, -1, -1 + CC_PI * 250 / 180); }, CC_NORM_DEV, 15},
        CcCase{"arc45_nd25", [] { return ccEllipse(1, 1, 0, CC_PI / 4); }, CC_NORM_DEV, 25},
        // Without extra samples the first test alone must catch an arc that
        // turns by more than the angle although each of its halves does not.
        CcCase{"arc45_nd25_nosamples", [] { return ccEllipse(1, 1, 0, CC_PI / 4); }, CC_NORM_DEV, 25, false},
        CcCase{"arc70_nd40_nosamples", [] { return ccEllipse(2, 2, 1, 1 + CC_PI * 70 / 180); }, CC_NORM_DEV, 40, false},
        CcCase{"circle_nd25_nosamples", [] { return ccEllipse(1, 1, 0, 2 * CC_PI); }, CC_NORM_DEV, 25, false},
        CcCase{"ellipse_sd01_nosamples", [] { return ccEllipse(4, 1, 0, 2 * CC_PI); }, CC_SURF_DEV, 0.01, false},
        CcCase{"circle_sd01", [] { return ccEllipse(1, 1, 0, 2 * CC_PI); }, CC_SURF_DEV, 0.01},
        CcCase{"circle_sd001", [] { return ccEllipse(1, 1, 0, 2 * CC_PI); }, CC_SURF_DEV, 0.001},
        CcCase{"circle_sd05", [] { return ccEllipse(10, 10, 0, 2 * CC_PI); }, CC_SURF_DEV, 0.05},
        CcCase{"arc100_sd01", [] { return ccEllipse(1, 1, 0.3, 0.3 + CC_PI * 100 / 180); }, CC_SURF_DEV, 0.01},
        CcCase{"arc300_sd003", [] { return ccEllipse(2, 2, 1, 1 + CC_PI * 300 / 180); }, CC_SURF_DEV, 0.003},
        CcCase{"ellipse_sd01", [] { return ccEllipse(4, 1, 0, 2 * CC_PI); }, CC_SURF_DEV, 0.01},
        CcCase{"ellipse_sd001", [] { return ccEllipse(20, 4, 0, 2 * CC_PI); }, CC_SURF_DEV, 0.001},
        CcCase{"ellipse_nd25", [] { return ccEllipse(4, 1, 0, 2 * CC_PI); }, CC_NORM_DEV, 25},
        CcCase{"ellipse_nd10", [] { return ccEllipse(3, 1, 0, 2 * CC_PI); }, CC_NORM_DEV, 10},
        CcCase{"helix_sd01", [] { return ccHelix(1, 0.2, 2); }, CC_SURF_DEV, 0.01},
        CcCase{"helix_nd20", [] { return ccHelix(1, 0.2, 2); }, CC_NORM_DEV, 20},
        CcCase{"bspline_sd01", [] { return ccBSpline(); }, CC_SURF_DEV, 0.01},
        CcCase{"bspline_sd001", [] { return ccBSpline(); }, CC_SURF_DEV, 0.001},
        CcCase{"bspline_nd20", [] { return ccBSpline(); }, CC_NORM_DEV, 20}),
    [](const ::testing::TestParamInfo<CcCase> &i) { return std::string(i.param.name); });

} // namespace
