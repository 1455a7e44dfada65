// Trimming curves and face edges: polylines and 2-D B-splines against numpy
// and SciPy, their discontinuity filter, and whole trimming loops.
#include <cmath>
#include <random>
#include <sstream>
#include <thread>

#include "patch_fixture.h"
#include "pyref.h"

namespace {

// Passes a null edge on as a null curve, so discOf can be asked about an edge whose creation was
// refused.
RtSurfaceCurve *curveOf(RtFaceEdge *fe) { return fe ? (RtSurfaceCurve *)fe->curve : nullptr; }

// Copies the discontinuity parameters out of the curve, so the result stays valid after
// destroyEdge. An edge without a curve or without a disc array gives an empty vector.
std::vector<double> discOf(RtFaceEdge *fe) {
    RtSurfaceCurve *c = curveOf(fe);
    if (!c || !c->disc) return {};
    return std::vector<double>(c->disc, c->disc + c->discCount);
}

// An edge is freed through a loop that holds it: the add call gets the address of a null loop
// pointer, and destroying that loop takes the edge along. The edge must not be used afterwards.
void destroyEdge(RtFaceEdge *fe) {
    RtFaceLoop *loop = nullptr;
    RiFaceLoopAddFaceEdge(&loop, fe);
    RiFaceLoopDestroy(loop);
}

// The property's pointer is the address of a face pointer, hence the extra dereference. No
// property pointer, no face and no loops all count as 0.
int loopCount(RtPrim *p) {
    RtData d{};
    RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d);
    RtSfFace *f = d.u.ptr ? *(RtSfFace **)d.u.ptr : nullptr;
    int n = 0;
    for (RtFaceLoop *l = f ? f->loops : nullptr; l; l = l->next) ++n;
    return n;
}

} // namespace

TEST_F(PatchTest, PolylineEvaluationAndCache) {
    // The parameters are unevenly spaced: the second segment climbs 2 in v over a parameter span
    // of 2, so its slope is 1 and t = 2.5 gives v = 1.5.
    const double params[3] = {0, 1, 3}, uv[6] = {0, 0, 1, 0, 1, 2};
    RtPieceWiseLine2D *c = RiPieceWiseLine2DCreate(3, params, uv);
    ASSERT_NE(c, nullptr);
    auto deriv = (RtCurveUvDerivFunc)RiPieceWiseLine2DMethods()[RI_CURVE_CB_UVDERIV];
    const struct {
        double t, u, v, du, dv;
    } cases[] = {{2, 1, 1, 0, 1}, {1, 1, 0, 1, 0}, {2.5, 1, 1.5, 0, 1}, {0.5, 0.5, 0, 1, 0},
                 {3, 1, 2, 0, 1}, {4, 1, 3, 0, 1}, {-1, -1, 0, 1, 0}};
    // The parameters jump between the two segments, so a remembered segment has to be given up
    // again. The joint t = 1 belongs to the first segment (slope 1, 0). Outside 0 to 3 the end
    // segments are extended: t = 4 gives v = 3 and t = -1 gives u = -1.
    for (const auto &k : cases) {
        double p[2], d[2];
        ASSERT_EQ(deriv(c, k.t, p, d), 0u);
        EXPECT_NEAR(p[0], k.u, 1e-15) << k.t;
        EXPECT_NEAR(p[1], k.v, 1e-15) << k.t;
        EXPECT_EQ(d[0], k.du) << k.t;
        EXPECT_EQ(d[1], k.dv) << k.t;
    }
    EXPECT_EQ(((RtCurveCopyFunc)RiPieceWiseLine2DMethods()[RI_CURVE_CB_COPY])(c), nullptr);
    RiPieceWiseLine2DDestroy(c);
    // A new curve at the same address meets no stale slope.
    const double uv2[6] = {0, 0, 0, 5, 0, 7};
    // The last evaluation of c was at t = -1, in the first segment with dv = 0. At t = 0.5 the new
    // curve must answer its own slope 5.
    RtPieceWiseLine2D *c2 = RiPieceWiseLine2DCreate(3, params, uv2);
    double p[2], d[2];
    ASSERT_EQ(deriv(c2, 0.5, p, d), 0u);
    EXPECT_EQ(d[1], 5.0);
    RiPieceWiseLine2DDestroy(c2);
}

TEST_F(PatchTest, BSplineCurvesEqualScipy) {
    std::mt19937 g(23);
    std::uniform_real_distribution<double> U(-1, 1), W(0.5, 2), T(0, 1);
    std::ostringstream in;
    // Seventeen significant digits carry a double through text unchanged, so SciPy works on
    // exactly the same curves.
    in.precision(17);
    struct C {
        int rational;
        RtNat32 n, k;
        std::vector<double> knots, pts, ts;
    };
    std::vector<C> cases;
    for (int c = 0; c < 8; ++c) {
        C k;
        k.rational = c % 2;
        k.k = 2 + g() % 4;
        // The order lies in 2 to 5 and the point count in k to k + 3, so there are never fewer
        // control points than the order.
        k.n = k.k + g() % 4;
        // Clamped knots: k zeros, n - k sorted inner values and k ones, n + k in total. With k = 3
        // and n = 5 that is 3 + 2 + 3 = 8.
        k.knots.assign(k.k, 0.0);
        for (RtNat32 i = k.k; i < k.n; ++i) k.knots.push_back(T(g));
        std::sort(k.knots.begin(), k.knots.end());
        k.knots.insert(k.knots.end(), k.k, 1.0);
        for (RtNat32 i = 0; i < k.n; ++i) {
            const double w = k.rational ? W(g) : 1;
            // Control points are stored already multiplied by their weight, as (x w, y w, w). The
            // script divides by the third coordinate and uses the quotient rule for the
            // derivative.
            k.pts.push_back(U(g) * w);
            k.pts.push_back(U(g) * w);
            if (k.rational) k.pts.push_back(w);
        }
        for (int s = 0; s < 5; ++s) k.ts.push_back(T(g));
        in << k.rational << ' ' << k.n << ' ' << k.k << ' ';
        for (double x : k.knots) in << x << ' ';
        for (double x : k.pts) in << x << ' ';
        for (double x : k.ts) in << x << ' ';
        in << '\n';
        cases.push_back(k);
    }
    const char *script = R"PY(
import sys
import numpy as np
from scipy.interpolate import BSpline
out = []
for line in open(sys.argv[1]):
    v = [float(x) for x in line.split()]
    if not v: continue
    rational, n, k = int(v[0]), int(v[1]), int(v[2])
    pos = 3
    t = np.array(v[pos:pos + n + k]); pos += n + k
    d = 3 if rational else 2
    P = np.array(v[pos:pos + n * d]).reshape(n, d); pos += n * d
    if not rational: P = np.hstack([P, np.ones((n, 1))])
    s = BSpline(t, P, k - 1)
    for x in v[pos:pos + 5]:
        h, dh = s(x), s(x, nu=1)
        uv = h[:2] / h[2]
        duv = (dh[:2] - uv * dh[2]) / h[2]
        out.extend(list(uv) + list(duv))
print(' '.join(repr(float(x)) for x in out))
)PY";
    const std::vector<double> ref = runPython(script, in.str());
    ASSERT_EQ(ref.size(), 8u * 5 * 4);
    auto deriv = (RtCurveUvDerivFunc)RiBSplineCurve2DMethods()[RI_CURVE_CB_UVDERIV];
    size_t at = 0;
    for (const C &k : cases) {
        RtBSplineCurve2D *c = RiBSplineCurve2DCreate(k.rational, k.n, k.k, k.knots.data(), k.pts.data());
        ASSERT_NE(c, nullptr);
        for (double t : k.ts) {
            double uv[2], d[2];
            ASSERT_EQ(deriv(c, t, uv, d), 0u);
            for (int x = 0; x < 2; ++x) {
                // The tolerance is absolute for reference values up to 1 and relative above that.
                EXPECT_NEAR(uv[x], ref[at + x], 1e-12 * std::fmax(1, std::fabs(ref[at + x])));
                EXPECT_NEAR(d[x], ref[at + 2 + x], 1e-12 * std::fmax(1, std::fabs(ref[at + 2 + x])));
            }
            at += 4;
        }
        RiBSplineCurve2DDestroy(c);
    }
}

TEST_F(PatchTest, LinearFaceEdgesKeepTurningPointsOnly) {
    const double square[6] = {0, 0, 1, 0, 1, 1}, line[6] = {0, 0, 1, 1, 2, 2};
    const double loop5[10] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    // Without given parameters the points are spread evenly over 0 to 1, so the middle one of
    // three sits at 0.5. It is kept for the right angle and dropped for the straight line.
    RtFaceEdge *a = RiFaceEdgeCreateLinear(3, nullptr, square);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(discOf(a), std::vector<double>{0.5});
    EXPECT_EQ(curveOf(a)->flags & RI_SURFACE_CURVE_CLOSED, 0u);
    RtFaceEdge *b = RiFaceEdgeCreateLinear(3, nullptr, line);
    EXPECT_TRUE(discOf(b).empty());
    RtFaceEdge *c = RiFaceEdgeCreateLinear(5, nullptr, loop5);
    // The closed flag follows from the first and last points being equal.
    EXPECT_EQ(curveOf(c)->flags & RI_SURFACE_CURVE_CLOSED, RI_SURFACE_CURVE_CLOSED);
    EXPECT_EQ(discOf(c), (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(RiFaceEdgeCreateLinear(1, nullptr, line), nullptr);
    destroyEdge(a);
    destroyEdge(b);
    destroyEdge(c);
}

TEST_F(PatchTest, BSplineFaceEdgesCheckTheirRangeAndKeepKinks) {
    // Order 2 through a right angle at t = 0.5 (knot of multiplicity 1 = order - 1).
    const double knots[5] = {0, 0, 0.5, 1, 1}, pts[6] = {0, 0, 1, 0, 1, 1};
    RtFaceEdge *e = RiFaceEdgeCreateBSpline(0, 3, 2, knots, 0, 1, pts);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(discOf(e), std::vector<double>{0.5});
    destroyEdge(e);
    // Same knots, but collinear control points: an inner knot alone is no discontinuity, the
    // direction has to change there.
    const double straight[6] = {0, 0, 1, 1, 2, 2};
    RtFaceEdge *s = RiFaceEdgeCreateBSpline(0, 3, 2, knots, 0, 1, straight);
    EXPECT_TRUE(discOf(s).empty());
    destroyEdge(s);
    // A start 1e-3 below the first knot is refused, while 1e-12 below it passes as rounding.
    EXPECT_EQ(RiFaceEdgeCreateBSpline(0, 3, 2, knots, -1e-3, 1, pts), nullptr);
    RtFaceEdge *near = RiFaceEdgeCreateBSpline(0, 3, 2, knots, -1e-12, 1, pts);
    EXPECT_NE(near, nullptr);
    destroyEdge(near);
}

TEST_F(PatchTest, LinearTrimmingBuildsLoops) {
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(p, nullptr);
    // Ten points serve as consecutive loops: a closed square (5), a closed triangle (4) and one
    // spare point.
    const double uv[20] = {0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9, 0.1, 0.1,
                           0.4, 0.4, 0.6, 0.4, 0.5, 0.6, 0.4, 0.4, 0.3, 0.3};
    const RtNat32 one[1] = {5};
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 1, one, uv), 0u);
    EXPECT_EQ(loopCount(p), 1);
    const RtNat32 two[2] = {5, 4};
    // Loops add up over calls: the one from before plus these two.
    ASSERT_EQ(RiPrimitiveLinearTrimming(p, 2, two, uv), 0u);
    EXPECT_EQ(loopCount(p), 3);
    // A loop of one point removes the loops attached before it.
    const RtNat32 three[3] = {5, 1, 4};
    // The loops take 5, 1 and 4 points in turn. Only the last one is attached after the clearing,
    // which leaves 1.
    RiPrimitiveLinearTrimming(p, 3, three, uv);
    EXPECT_EQ(loopCount(p), 1);
    // A loop of no points makes no edge either.
    const RtNat32 zero[2] = {5, 0};
    RiPrimitiveLinearTrimming(p, 2, zero, uv);
    EXPECT_EQ(loopCount(p), 0);
    EXPECT_EQ(RiPrimitiveLinearTrimming(nullptr, 1, one, uv), 0x40000012u);
    // B-spline trimming: one loop of two order-2 curves.
    const RtNat32 curves[1] = {2}, n[2] = {3, 2}, order[2] = {2, 2};
    // The first curve uses 3 + 2 = 5 knots and the second 2 + 2 = 4. The second leads from (0.9,
    // 0.9) back to (0.1, 0.1) and closes the loop.
    const double knots[9] = {0, 0, 0.5, 1, 1, 0, 0, 1, 1};
    const double starts[2] = {0, 0}, finishes[2] = {1, 1};
    const double cp[10] = {0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.9, 0.9, 0.1, 0.1};
    EXPECT_EQ(RiPrimitiveBSplineTrimming(p, 0, 1, curves, n, order, knots, starts, finishes, cp), 0u);
    EXPECT_EQ(loopCount(p), 1);
    // The second curve's start lies outside its knots. The failure also takes away the loop
    // attached by the call before.
    const double badStarts[2] = {0, -5};
    EXPECT_EQ(RiPrimitiveBSplineTrimming(p, 0, 1, curves, n, order, knots, badStarts, finishes, cp) & 0x40000012u,
              0x40000012u);
    EXPECT_EQ(loopCount(p), 0);
    RiPrimitiveDestroy(p);
}

TEST_F(PatchTest, PolylinesEvaluateOnTwoThreadsAtOnce) {
    // Each thread keeps its own locate cache: neither sees the other's segment.
    const double params[3] = {0, 1, 2}, a[6] = {0, 0, 1, 0, 2, 0}, b[6] = {0, 0, 0, 3, 0, 6};
    RtPieceWiseLine2D *ca = RiPieceWiseLine2DCreate(3, params, a), *cb = RiPieceWiseLine2DCreate(3, params, b);
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    auto deriv = (RtCurveUvDerivFunc)RiPieceWiseLine2DMethods()[RI_CURVE_CB_UVDERIV];
    // Each thread writes its own element, and both are read after the joins, so no lock is needed.
    int wrong[2] = {0, 0};
    auto run = [&](int k) {
        RtPieceWiseLine2D *c = k ? cb : ca;
        for (int i = 0; i < 20000; ++i) {
            // The parameter sweeps 0 to 1.99 a hundred times and crosses the joint at 1 in each
            // sweep, so the segment keeps changing.
            const double t = (i % 200) / 100.0;
            double uv[2], d[2];
            deriv(c, t, uv, d);
            const double expect = k ? 3 * t : t;
            if (std::fabs(uv[k] - expect) > 1e-12 || d[k] != (k ? 3.0 : 1.0)) ++wrong[k];
        }
    };
    std::thread t0(run, 0), t1(run, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    RiPieceWiseLine2DDestroy(ca);
    RiPieceWiseLine2DDestroy(cb);
}
