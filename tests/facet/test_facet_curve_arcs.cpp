// Curve faceting under the chord deviation alone, of circular arcs and of
// curves that only look like them at a few points: an arc evenly
// parameterised gets the fewest equal chords its radius allows (rounded up
// per quarter of the circle), never as many as bisection's power of two,
// and every other curve still has every chord within the deviation.
#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "facet/curves.h"
#include "facet/facet_fixture.h"

using namespace facettest;

namespace {

// A curve given as a plain function of its parameter over [t0, t1].
struct CaCurve {
    RtCurve base;
    std::function<void(double, double *)> eval;
    double t0, t1;
};

CaCurve *caSelf(RtCurve *c) { return reinterpret_cast<CaCurve *>(c); }

RtInt32 caRange(RtCurve *c, double *t0, double *t1) {
    *t0 = caSelf(c)->t0;
    *t1 = caSelf(c)->t1;
    return 1;
}
RtStatus caPoint(RtCurve *c, double t, double P[3]) {
    caSelf(c)->eval(t, P);
    return 0;
}
RtStatus caDeriv(RtCurve *c, double t, double d[3]) {
    const double h = 1e-6;
    double a[3], b[3];
    caSelf(c)->eval(t - h, a);
    caSelf(c)->eval(t + h, b);
    for (int i = 0; i < 3; ++i) d[i] = (b[i] - a[i]) / (2 * h);
    return 0;
}

RtCurveMethods &caMethods() {
    static RtCurveMethods m = [] {
        RtCurveMethods x{};
        x.range = caRange;
        x.point = caPoint;
        x.deriv = caDeriv;
        return x;
    }();
    return m;
}

// A circle of radius r turned through angle a0 .. a1, evenly in t in [0, 1].
CaCurve caArc(double r, double a0, double a1) {
    return CaCurve{{&caMethods()},
                   [=](double t, double *P) {
                       const double a = a0 + (a1 - a0) * t;
                       P[0] = r * std::cos(a), P[1] = r * std::sin(a), P[2] = 0.5;
                   },
                   0, 1};
}

// The upper half of the unit circle in its rational parameter, t in [-1, 1]:
// on the circle but not evenly.
CaCurve caRationalHalf() {
    return CaCurve{{&caMethods()},
                   [](double t, double *P) {
                       P[0] = (1 - t * t) / (1 + t * t), P[1] = 2 * t / (1 + t * t), P[2] = 0;
                   },
                   -1, 1};
}

// A unit circle turning through 144 degrees and going on, tangent, along a
// circle of radius 2.
CaCurve caTwoRadii() {
    return CaCurve{{&caMethods()},
                   [](double t, double *P) {
                       const double a = 2 * M_PI * t, joint = 0.8 * M_PI;
                       const double r = t <= 0.4 ? 1 : 2, shift = t <= 0.4 ? 0 : -1;
                       P[0] = shift * std::cos(joint) + r * std::cos(a);
                       P[1] = shift * std::sin(joint) + r * std::sin(a), P[2] = 0;
                   },
                   0, 1};
}

// A helix: the same curvature everywhere, yet no circle.
CaCurve caHelix() {
    return CaCurve{{&caMethods()},
                   [](double t, double *P) {
                       P[0] = std::cos(t), P[1] = std::sin(t), P[2] = 0.3 * t;
                   },
                   0, 3.5 * M_PI};
}

struct CaCase {
    const char *name;
    std::function<CaCurve()> make;
    double deviation;
    int maxLevel;
    int mostChords; // 0: only the deviation is checked
};

void PrintTo(const CaCase &c, std::ostream *os) { *os << c.name; }

// The largest distance of the curve between two parameters from their chord.
double caChordDeviation(const CaCurve &c, double ta, double tb) {
    double A[3], B[3];
    c.eval(ta, A);
    c.eval(tb, B);
    const double D[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    const double dd = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
    double worst = 0;
    for (int i = 1; i < 128; ++i) {
        double P[3];
        c.eval(ta + (tb - ta) * i / 128, P);
        const double V[3] = {P[0] - A[0], P[1] - A[1], P[2] - A[2]};
        const double vd = V[0] * D[0] + V[1] * D[1] + V[2] * D[2];
        const double vv = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];
        worst = std::max(worst, std::sqrt(std::max(0.0, vv - (dd > 0 ? vd * vd / dd : 0))));
    }
    return worst;
}

// The fewest equal chords of a circular arc within the deviation.
int caLeastArcChords(double r, double angle, double deviation) {
    return (int)std::ceil(angle / (2 * std::acos(1 - deviation / r)));
}

class CaArcTest : public FacetTest, public ::testing::WithParamInterface<CaCase> {};

TEST_P(CaArcTest, ChordsWithinTheDeviation) {
    const CaCase &p = GetParam();
    CaCurve c = p.make();
    RtFacetCriteria k = criteriaWith(RI_FACET_SURF_DEV, p.deviation, 0);
    k.r.maxLevel = (RtNat16)p.maxLevel;
    RtFacetOutput out{};
    RiFacetOutputInitialise(&out, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    out.samples[2] = 0; // the chord's middle is the only test
    emitted().clear();
    ASSERT_EQ(RiFacetCurve(&c.base, nullptr, &k, 0, c.t0, c.t1, 0, nullptr, &out, onFirst, onInterior, onLast), 0u);
    const std::vector<Emitted> pts = emitted();
    ASSERT_GE(pts.size(), 2u);
    EXPECT_EQ(pts.front().kind, 'f');
    EXPECT_EQ(pts.back().kind, 'l');
    EXPECT_DOUBLE_EQ(pts.front().t, c.t0);
    EXPECT_DOUBLE_EQ(pts.back().t, c.t1);
    const int chords = (int)pts.size() - 1;
    double worst = 0;
    for (int i = 0; i < chords; ++i) {
        EXPECT_LT(pts[i].t, pts[i + 1].t);
        if (i > 0) EXPECT_EQ(pts[i].kind, 'i');
        worst = std::max(worst, caChordDeviation(c, pts[i].t, pts[i + 1].t));
    }
    if (chords < (1 << p.maxLevel)) EXPECT_LE(worst, p.deviation * (1 + 1e-9)) << "chords " << chords;
    if (p.mostChords) EXPECT_LE(chords, p.mostChords);
    EXPECT_LE(chords, 1 << p.maxLevel);
}

INSTANTIATE_TEST_SUITE_P(
    Curves, CaArcTest,
    ::testing::Values(
        // A whole circle: its four quarters each rounded up.
        CaCase{"circle", [] { return caArc(1, 0, 2 * M_PI); }, 0.01, 30, caLeastArcChords(1, 2 * M_PI, 0.01) + 3},
        CaCase{"circle_fine", [] { return caArc(10, 0.3, 0.3 + 2 * M_PI); }, 1e-4, 30,
               caLeastArcChords(10, 2 * M_PI, 1e-4) + 3},
        CaCase{"arc250", [] { return caArc(2, -1, -1 + 250 * M_PI / 180); }, 0.003, 30,
               caLeastArcChords(2, 250 * M_PI / 180, 0.003) + 3},
        // Never more chords than bisection to the deepest level gives.
        CaCase{"circle_level3", [] { return caArc(1, 0, 2 * M_PI); }, 1e-4, 3, 8},
        CaCase{"rational_half", [] { return caRationalHalf(); }, 0.002, 30, 0},
        CaCase{"two_radii", [] { return caTwoRadii(); }, 0.002, 30, 0},
        CaCase{"helix", [] { return caHelix(); }, 0.002, 30, 0}),
    [](const ::testing::TestParamInfo<CaCase> &i) { return std::string(i.param.name); });

} // namespace
