// Curve faceting: circles and ellipses under surf_dev and norm_dev, pieces
// between discontinuities, straight curves, degenerate tangents, nesting.
#include <cmath>

#include "facet/curves.h"
#include "facet/facet_fixture.h"

using namespace facettest;

namespace {

// Every test faces the same state: out, set up afresh per test, and the list emitted(), which lies
// outside the fixture and is filled through onFirst, onInterior and onLast. A test that facets
// more than once must clear the list between runs and copy whatever it still needs.
class FacetCurveTest : public FacetTest {
protected:
    void SetUp() override {
        FacetTest::SetUp();
        emitted().clear();
        RiFacetOutputInitialise(&out, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Passes no transform, so deviations are measured in the curve's own space. t0 may exceed t1
    // to run the curve backwards; without n and disc the range is one piece.
    RtStatus facet(RtCurve *c, RtFacetCriteria &k, double t0, double t1, RtNat32 n = 0, const double *disc = nullptr) {
        return RiFacetCurve(c, nullptr, &k, 0, t0, t1, n, disc, &out, onFirst, onInterior, onLast);
    }
    RtFacetOutput out{};
};

double dist(const double *a, const double *b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// d has to lie above 0 and at most 2R, or acos(1 - d/R) in the test has no usable value.
struct CircleCase {
    double R, d;
};

class CircleSurfDev : public FacetCurveTest, public ::testing::WithParamInterface<CircleCase> {};

TEST_P(CircleSurfDev, SagittasWithinDeviationAndCountWithinTwiceTheMinimum) {
    const CircleCase c = GetParam();
    Ellipse e = makeEllipse(c.R, c.R);
    RtFacetCriteria k = criteriaWith(RI_FACET_SURF_DEV, c.d, 0);
    ASSERT_EQ(facet(&e.base, k, 0, 1), 0u);
    const auto &pts = emitted();
    ASSERT_GE(pts.size(), 3u);
    EXPECT_EQ(pts.front().kind, 'f');
    EXPECT_EQ(pts.back().kind, 'l');
    for (size_t i = 1; i + 1 < pts.size(); ++i) {
        EXPECT_EQ(pts[i].kind, 'i');
    }
    const size_t segments = pts.size() - 1;
    for (size_t i = 0; i < segments; ++i) {
        const double chord = dist(pts[i].P, pts[i + 1].P);
        // By Pythagoras on half the chord: the centre lies sqrt(R^2 - chord^2/4) from it, and the
        // sagitta is what remains of R. The max keeps rounding from making the root's argument
        // negative when a chord is close to a diameter.
        const double sagitta = c.R - std::sqrt(std::max(0.0, c.R * c.R - chord * chord / 4));
        EXPECT_LE(sagitta, c.d * (1 + 1e-9)) << "segment " << i;
    }
    // A chord spanning the angle 2h has sagitta R(1 - cos h), so h may reach acos(1 - d/R) and a
    // full turn needs pi/h chords. For R = 1, d = 0.01, h is about 0.1415 and the minimum 22.2,
    // which admits 23 to 44 segments.
    const double minimum = M_PI / std::acos(1 - c.d / c.R);
    EXPECT_GE((double)segments, minimum);
    EXPECT_LE((double)segments, 2 * minimum);
    EXPECT_NEAR(pts.front().P[0], pts.back().P[0], 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Circles, CircleSurfDev,
                         ::testing::Values(CircleCase{1, 0.01}, CircleCase{1, 0.001}, CircleCase{10, 0.05},
                                           CircleCase{3, 0.2}, CircleCase{0.5, 1e-4}));

// The tangents at t = 0 and t = 1 are equal, so comparing the ends alone would accept a single
// chord of no length. One unit of t is a full turn, hence at 30 degrees no step may exceed 1/12.
TEST_F(FacetCurveTest, CircleUnderNormDevTurnsAtMostTheAngleAndSplitsAtDepthZero) {
    Ellipse e = makeEllipse(2, 2);
    for (double alpha : {5.0, 12.0, 30.0}) {
        emitted().clear();
        RtFacetCriteria k = criteriaWith(RI_FACET_NORM_DEV, 0, alpha);
        ASSERT_EQ(facet(&e.base, k, 0, 1), 0u);
        const auto &pts = emitted();
        ASSERT_GE(pts.size(), 3u) << alpha; // ends agree, yet the closed circle splits
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            // The tangent turns by the arc's central angle.
            const double turn = 360.0 * std::fabs(pts[i + 1].t - pts[i].t);
            EXPECT_LE(turn, alpha + 1e-9) << alpha;
        }
    }
}

TEST_F(FacetCurveTest, EllipseChordsStayWithinDeviation) {
    Ellipse e = makeEllipse(4, 1);
    RtFacetCriteria k = criteriaWith(RI_FACET_SURF_DEV, 0.01, 0);
    ASSERT_EQ(facet(&e.base, k, 0, 1), 0u);
    const auto &pts = emitted();
    // Dense check: every curve point between two samples lies within d of the chord.
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        // The point furthest from a chord need not be at its middle parameter when curvature
        // varies, here from 1/16 to 4, so 15 points inside each segment are tried.
        for (int j = 1; j < 16; ++j) {
            double t = pts[i].t + (pts[i + 1].t - pts[i].t) * j / 16.0, P[3];
            ellipsePoint(&e.base, t, P);
            const double *A = pts[i].P, *B = pts[i + 1].P;
            double D[2] = {B[0] - A[0], B[1] - A[1]}, V[2] = {P[0] - A[0], P[1] - A[1]};
            // The cross product over the chord's length is the distance to the line through the
            // chord. Coinciding neighbours would give 0/0, and the comparison with NaN fails the
            // test.
            double cross = std::fabs(D[0] * V[1] - D[1] * V[0]) / std::hypot(D[0], D[1]);
            EXPECT_LE(cross, 0.0101);
        }
    }
}

TEST_F(FacetCurveTest, StraightCurveUnderSurfDevIsItsTwoEnds) {
    Ellipse e = makeEllipse(1, 1);
    // A very short arc is straight within the deviation.
    RtFacetCriteria k = criteriaWith(RI_FACET_SURF_DEV, 0.1, 0);
    // Leaves the chord's middle as the only test point. The arc is 3.6 degrees, with a sagitta of
    // 1 - cos(1.8 degrees), about 0.0005 against the 0.1 allowed.
    out.samples[2] = 0;
    ASSERT_EQ(facet(&e.base, k, 0, 0.01), 0u);
    ASSERT_EQ(emitted().size(), 2u);
    EXPECT_EQ(emitted()[0].kind, 'f');
    EXPECT_EQ(emitted()[1].kind, 'l');
}

TEST_F(FacetCurveTest, DiscontinuitiesSplitIntoPiecesInEitherDirection) {
    Ellipse e = makeEllipse(1, 1);
    e.closedCurve = false;
    const double disc[3] = {0, 0.5, 1};
    RtFacetCriteria k = criteriaWith(RI_FACET_SURF_DEV, 0.05, 0);
    ASSERT_EQ(facet(&e.base, k, 0, 1, 3, disc), 0u);
    // A copy, not a reference: the list is cleared and refilled by the backward run below.
    auto up = emitted();
    // One polyline: first, interiors (0.5 among them, once), last.
    ASSERT_GE(up.size(), 3u);
    EXPECT_EQ(up.front().kind, 'f');
    EXPECT_EQ(up.back().kind, 'l');
    int halves = 0;
    for (size_t i = 0; i < up.size(); ++i) {
        if (i > 0 && i + 1 < up.size()) {
            EXPECT_EQ(up[i].kind, 'i');
        }
        if (std::fabs(up[i].t - 0.5) < 1e-12) ++halves;
        if (i > 0) {
            // Strictly greater, so a joint emitted by both of its pieces would fail here too.
            EXPECT_GT(up[i].t, up[i - 1].t);
        }
    }
    EXPECT_EQ(halves, 1);
    emitted().clear();
    // The discontinuities stay in ascending order although the range now descends; the result must
    // be the same parameters mirrored.
    ASSERT_EQ(facet(&e.base, k, 1, 0, 3, disc), 0u);
    auto down = emitted();
    ASSERT_EQ(down.size(), up.size());
    for (size_t i = 0; i < down.size(); ++i) EXPECT_NEAR(down[i].t, up[up.size() - 1 - i].t, 1e-12);
}

TEST_F(FacetCurveTest, VanishingDerivativeTakesTheTangentFromNeighbours) {
    RtCurve cubic{&cubicMethods()};
    double T[3], length = 0;
    EXPECT_EQ(RiFacetCurveTangent(&cubic, 0.0, T, &length), 0);
    // Derivatives at -0.02 and +0.02 (0.01 of the range [-1, 1] on each side).
    EXPECT_NEAR(T[0], 2 * 3 * 0.02 * 0.02, 1e-12);
    // The two neighbouring derivatives, 0.0012 each, are added to 0.0024, neither halved nor
    // normalised, and length is that sum's magnitude.
    EXPECT_NEAR(length, T[0], 1e-15);
}

TEST_F(FacetCurveTest, NestedPieceIsRefusedAndMarked) {
    Ellipse e = makeEllipse(1, 1);
    RtFacetCriteria k = criteriaWith(RI_FACET_SURF_DEV, 0.05, 0);
    RtFreeList *running = RiFreeListCreate(0xD0013u, sizeof(RtFacetCurvePoint));
    // A curvePool already set stands for a piece in progress. The call must then return 2, set the
    // unfacetable flag and emit nothing.
    out.curvePool = running;
    EXPECT_EQ(RiFacetCurvePiece(&e.base, nullptr, &k, 0, 0, 1, &out, onFirst, onInterior, onLast), 2u);
    EXPECT_TRUE(out.status & RI_FACET_OUT_UNFACETABLE);
    EXPECT_TRUE(emitted().empty());
    // Detached before the list is destroyed, so out never holds a dangling pointer.
    out.curvePool = nullptr;
    RiFreeListDestroy(running);
}

TEST_F(FacetCurveTest, TransformedCurveIsFacetedInOutputSpace) {
    Ellipse e = makeEllipse(1, 1);
    // Points are row vectors: the scale is on the diagonal and the translation in the last row. At
    // radius 3 the deviation asks for at least 39 segments, where 23 could do for the
    // untransformed unit circle.
    RtMatrix m = {{3, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 3, 0}, {1, 2, 0, 1}};
    RtTransform *x = RiTransformDefine(m);
    ASSERT_NE(x, nullptr);
    RtFacetCriteria k = criteriaWith(RI_FACET_SURF_DEV, 0.01, 0);
    ASSERT_EQ(RiFacetCurve(&e.base, x, &k, 0, 0, 1, 0, nullptr, &out, onFirst, onInterior, onLast), 0u);
    const auto &pts = emitted();
    // Radius 3 about (1, 2): at least as many segments as the radius-3 minimum.
    EXPECT_GE((double)(pts.size() - 1), M_PI / std::acos(1 - 0.01 / 3));
    for (const auto &p : pts) EXPECT_NEAR(std::hypot(p.P[0] - 1, p.P[1] - 2), 3.0, 1e-9);
    RiTransformDestroy(x);
}

} // namespace
