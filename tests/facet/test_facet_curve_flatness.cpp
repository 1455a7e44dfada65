// Curves faceted at a flatness in pixels: every segment of the polyline
// stays within the flatness of the curve on the screen, measured between
// the projection of the segment's midpoint and that of the curve point at
// the middle of its ends' parameters, in perspective views from near and far
// and in a parallel view.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "facet/curves.h"
#include "facet/facet_fixture.h"

namespace {

constexpr RtNat32 VFC_WIDTH = 640, VFC_HEIGHT = 480;

// A space curve that turns both ways: (2t - 1, 0.3 sin 6 pi t, 0.2 cos 4 pi t).
RtStatus vfcWavePoint(RtCurve *, double t, double P[3]) {
    P[0] = 2 * t - 1;
    P[1] = 0.3 * std::sin(6 * M_PI * t);
    P[2] = 0.2 * std::cos(4 * M_PI * t);
    return 0;
}
RtStatus vfcWaveDeriv(RtCurve *, double t, double d[3]) {
    d[0] = 2;
    d[1] = 0.3 * 6 * M_PI * std::cos(6 * M_PI * t);
    d[2] = -0.2 * 4 * M_PI * std::sin(4 * M_PI * t);
    return 0;
}
RtStatus vfcWavePointDeriv(RtCurve *c, double t, double P[3], double d[3]) {
    vfcWavePoint(c, t, P);
    return vfcWaveDeriv(c, t, d);
}
RtInt32 vfcWaveRange(RtCurve *, double *t0, double *t1) {
    *t0 = 0;
    *t1 = 1;
    return 1;
}
RtCurveMethods &vfcWaveMethods() {
    static RtCurveMethods m = [] {
        RtCurveMethods x{};
        x.range = vfcWaveRange;
        x.point = vfcWavePoint;
        x.deriv = vfcWaveDeriv;
        x.pointDeriv = vfcWavePointDeriv;
        return x;
    }();
    return m;
}

struct VfcView {
    const char *name;
    RtEnum projection;
    double eye[3];
    double dimension; // field angle in degrees, or the parallel window's size
};

class FacetCurveViewFlatnessTest : public FacetTest {
protected:
    void setView(const VfcView &v) {
        const RtPoint eye = {v.eye[0], v.eye[1], v.eye[2]}, centre = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        ASSERT_EQ(RiViewSetPinhole(nullptr, eye, centre, up, v.projection, v.dimension), 0u);
        ASSERT_EQ(RiViewSetClipping(nullptr, 0.1, 200), 0u);
        ASSERT_EQ(RiViewSetResolution(nullptr, VFC_WIDTH, VFC_HEIGHT, 1.0), 0u);
        ASSERT_EQ(RiViewEvaluate(nullptr), 0u);
        ASSERT_EQ(RiFacetViewContextUpdate(&view, nullptr, nullptr), 0u);
        RiFacetViewSetDepthScale(&view); // as a faceting call does once the curve's box is in view
    }
    // A point in pixels; false when it is behind the eye or off the screen.
    bool pixel(const double P[3], double out[2]) {
        double s[4];
        if (!RiFacetViewProject(&view, P, s)) return false;
        out[0] = view.xRes * s[0] / s[3];
        out[1] = view.yRes * s[1] / s[3];
        return out[0] >= 0 && out[0] <= view.xRes && out[1] >= 0 && out[1] <= view.yRes;
    }
    // Facets the curve over [0, 1] at the flatness into `segments` segments
    // and answers the largest pixel deviation of a segment's midpoint.
    double worstSegment(RtCurve *curve, RtFacetOutput &out, double flatness, size_t &segments) {
        using namespace facettest;
        RtFacetCriteria k{};
        k.r.flags = RI_FACET_FLATNESS | RI_FACET_MAX_LEVEL;
        k.r.maxLevel = 16;
        k.r.flatness = flatness * flatness;
        emitted().clear();
        EXPECT_EQ(RiFacetCurve(curve, nullptr, &k, 0, 0, 1, 0, nullptr, &out, onFirst, onInterior, onLast), 0u);
        const auto &pts = emitted();
        segments = pts.empty() ? 0 : pts.size() - 1;
        double worst = 0;
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            const Emitted &a = pts[i], &b = pts[i + 1];
            double S[3], pa[2], pb[2];
            curve->methods->point(curve, 0.5 * (a.t + b.t), S);
            const double M[3] = {0.5 * (a.P[0] + b.P[0]), 0.5 * (a.P[1] + b.P[1]), 0.5 * (a.P[2] + b.P[2])};
            EXPECT_TRUE(pixel(M, pa) && pixel(S, pb)) << "the curve is meant to be wholly in view";
            worst = std::max(worst, std::hypot(pa[0] - pb[0], pa[1] - pb[1]));
        }
        return worst;
    }
    RtFacetViewContext view{};
};

TEST_F(FacetCurveViewFlatnessTest, EverySegmentStaysWithinTheFlatnessOnTheScreen) {
    using namespace facettest;
    Ellipse ellipse = makeEllipse(1.2, 0.7);
    RtCurve wave{};
    wave.methods = &vfcWaveMethods();
    const struct {
        const char *name;
        RtCurve *curve;
    } curves[] = {{"ellipse", &ellipse.base}, {"wave", &wave}};
    const VfcView views[] = {
        {"near perspective", RI_VIEW_PERSPECTIVE, {2.2, -2.0, 1.6}, 60.0},
        {"far perspective", RI_VIEW_PERSPECTIVE, {24.0, -30.0, 18.0}, 6.0},
        {"parallel", RI_VIEW_PARALLEL, {5.0, -4.0, 3.0}, 3.0},
    };
    for (const auto &c : curves)
        for (const VfcView &v : views)
            for (double flatness : {1.0, 2.0, 4.0}) {
                const std::string label = std::string(c.name) + ", " + v.name + ", flatness " + std::to_string(flatness);
                SCOPED_TRACE(label);
                setView(v);
                RtFacetOutput out{};
                RiFacetOutputInitialise(&out, nullptr, &view, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                size_t segments = 0;
                const double worst = worstSegment(c.curve, out, flatness, segments);
                ASSERT_GE(segments, 2u);
                std::printf("%-40s %5zu segments, worst %.3f px\n", label.c_str(), segments, worst);
                // Each segment is split until its midpoint's own deviation
                // (depth counted too) is within the flatness.
                EXPECT_LE(worst, flatness * (1 + 1e-9));
                EXPECT_GT(worst, 0.25 * flatness) << "refined far below the flatness";
            }
}

// Before a box is found in view the depth has no scale: distances on the
// screen are then those across it alone, finite, and a curve faceted with
// the output's view brought up to date (no box) is refined as far as the
// flatness asks, not to the deepest level.
TEST_F(FacetCurveViewFlatnessTest, DistancesBeforeTheDepthIsScaledCountAcrossTheScreen) {
    using namespace facettest;
    setView({"near perspective", RI_VIEW_PERSPECTIVE, {2.2, -2.0, 1.6}, 60.0});
    const double p1[4] = {10.0 / 640, 0.5, 0.25, 1}, p2[4] = {13.0 / 640, 0.5, 0.75, 1};
    RiFacetViewContextReset(&view);
    EXPECT_NEAR(RiFacetViewScreenDistance2(&view, p1, p2), 9.0, 1e-9);
    Ellipse ellipse = makeEllipse(1.2, 0.7);
    RtFacetOutput out{};
    RiFacetOutputInitialise(&out, nullptr, &view, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(RiFacetOutputViewUpdate(&out), 0u);
    EXPECT_EQ(view.depthScale, -1.0);
    size_t unscaled = 0, scaled = 0;
    const double worst = worstSegment(&ellipse.base, out, 2.0, unscaled);
    EXPECT_LE(worst, 2.0 * (1 + 1e-9));
    RiFacetViewSetDepthScale(&view);
    worstSegment(&ellipse.base, out, 2.0, scaled);
    EXPECT_GE(unscaled, 8u);
    EXPECT_LE(unscaled, scaled);
}

} // namespace
