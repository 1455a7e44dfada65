// B-spline and Bezier patches: evaluation against SciPy's BSpline tensor
// products, rational spheres of revolution, span edges, bounds over
// parameter boxes and the stream of the record.
#include <cmath>
#include <random>
#include <sstream>
#include <thread>

#include "patch_fixture.h"
#include "pyref.h"

namespace {

// Input: per case "rational nu uo nv vo", the u knots, the v knots, the
// points, the number of (u, v) pairs and the pairs. Output per pair: P, Pu,
// Pv, Puu, Puv, Pvv (18 numbers).
const char *const TENSOR_SCRIPT = R"PY(
import sys
import numpy as np
from scipy.interpolate import BSpline
tok = open(sys.argv[1]).read().split()
pos = 0
def take(n):
    global pos
    v = [float(x) for x in tok[pos:pos + n]]
    pos += n
    return v
out = []
while pos < len(tok):
    rational, nu, uo, nv, vo = [int(x) for x in take(5)]
    tu = np.array(take(nu + uo)); tv = np.array(take(nv + vo))
    dim = 4 if rational else 3
    P = np.array(take(nu * nv * dim)).reshape(nv, nu, dim)
    if not rational:
        P = np.concatenate([P, np.ones((nv, nu, 1))], axis=2)
    bu = BSpline(tu, np.eye(nu), uo - 1)
    bv = BSpline(tv, np.eye(nv), vo - 1)
    m = int(take(1)[0])
    for _ in range(m):
        u, v = take(2)
        Bu = [bu(u, nu=a) if a < uo else np.zeros(nu) for a in range(3)]
        Bv = [bv(v, nu=b) if b < vo else np.zeros(nv) for b in range(3)]
        S = {}
        for a in range(3):
            for b in range(3 - a):
                S[(a, b)] = np.einsum('j,i,jix->x', Bv[b], Bu[a], P)
        W = S[(0, 0)][3]; p = S[(0, 0)][:3] / W
        Wu, Wv = S[(1, 0)][3], S[(0, 1)][3]
        pu = (S[(1, 0)][:3] - p * Wu) / W
        pv = (S[(0, 1)][:3] - p * Wv) / W
        puu = (S[(2, 0)][:3] - 2 * Wu * pu - S[(2, 0)][3] * p) / W
        puv = (S[(1, 1)][:3] - Wu * pv - Wv * pu - S[(1, 1)][3] * p) / W
        pvv = (S[(0, 2)][:3] - 2 * Wv * pv - S[(0, 2)][3] * p) / W
        for vec in (p, pu, pv, puu, puv, pvv):
            out.extend(vec)
print(' '.join(repr(float(x)) for x in out))
)PY";

// One random patch with its sample parameters. The points run with u fastest, nu to a row, and
// take three doubles each, or four (premultiplied x, y, z, then the weight) when rational; uvs
// holds u and v in turn.
struct Case {
    int rational;
    RtNat32 nu, uo, nv, vo;
    std::vector<double> ku, kv, pts, uvs;
};

// Gives n + order knots in ascending order. It needs order >= 2, since the repeat count is taken
// modulo order - 1, and n >= order. With n = 6 and order = 4 the result is four zeros, two
// interior knots and four ones.
std::vector<double> knots(std::mt19937 &g, RtNat32 n, RtNat32 order) {
    // Clamped ends and interior knots with repeats (multiplicity up to order - 1).
    std::uniform_real_distribution<double> U(0.0, 1.0);
    std::vector<double> k(order, 0.0);
    // The vector already holds the leading zeros, so only n - order interior knots are added, and
    // none when n equals order. The inner test on the size cuts a run of repeats short once n is
    // reached.
    while (k.size() < n) {
        const double t = 0.05 + 0.9 * U(g);
        const RtNat32 rep = 1 + g() % (order - 1);
        for (RtNat32 r = 0; r < rep && k.size() < n; ++r) k.push_back(t);
    }
    // The interior values were drawn in no order, while a knot vector must not decrease. The
    // leading zeros are below 0.05 and need no sorting; the closing ones are added afterwards.
    std::sort(k.begin() + order, k.end());
    for (RtNat32 i = 0; i < order; ++i) k.push_back(1.0);
    return k;
}

} // namespace

// Writes every random case to one input text, runs Python once, then builds the same patches in
// the kernel and walks the reference numbers in the order in which they were written.
TEST_F(PatchTest, BSplineMatchesScipyTensorProducts) {
    const unsigned seed = 20261215;
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> U(-2.0, 2.0), W(0.5, 2.0), T(0.0, 1.0);
    std::vector<Case> cases;
    std::ostringstream in;
    // Seventeen significant digits bring a double back unchanged from text, so both sides work on
    // the same knots, points and parameters. Fewer digits would use up the tight tolerance below.
    in.precision(17);
    for (int c = 0; c < 12; ++c) {
        Case k;
        k.rational = c % 2;
        // Orders run from 2 to 6 and counts from the order to the order plus 4, so a case may have
        // no interior knot at all, as with uo = 3 and nu = 3.
        k.uo = 2 + g() % 5;
        k.vo = 2 + g() % 5;
        k.nu = k.uo + g() % 5;
        k.nv = k.vo + g() % 5;
        k.ku = knots(g, k.nu, k.uo);
        k.kv = knots(g, k.nv, k.vo);
        for (RtNat32 i = 0; i < k.nu * k.nv; ++i) {
            // Weights between 0.5 and 2 keep the denominator well away from zero. The coordinates
            // are stored already multiplied by the weight, the form that the script divides by W.
            const double w = k.rational ? W(g) : 1.0;
            for (int x = 0; x < 3; ++x) k.pts.push_back(U(g) * w);
            if (k.rational) k.pts.push_back(w);
        }
        for (int s = 0; s < 6; ++s) {
            k.uvs.push_back(T(g));
            k.uvs.push_back(T(g));
        }
        in << k.rational << ' ' << k.nu << ' ' << k.uo << ' ' << k.nv << ' ' << k.vo << '\n';
        for (double x : k.ku) in << x << ' ';
        for (double x : k.kv) in << x << ' ';
        for (double x : k.pts) in << x << ' ';
        in << k.uvs.size() / 2 << ' ';
        for (double x : k.uvs) in << x << ' ';
        in << '\n';
        cases.push_back(k);
    }
    const std::vector<double> ref = runPython(TENSOR_SCRIPT, in.str());
    // 12 cases with 6 samples of 18 numbers make 1296. runPython returns an empty vector when the
    // command fails, so a machine without SciPy stops here and no index below runs past the end.
    ASSERT_EQ(ref.size(), 12u * 6 * 18) << "python3 with scipy is needed (seed " << seed << ")";
    size_t at = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case &k = cases[c];
        SCOPED_TRACE("case " + std::to_string(c) + " seed " + std::to_string(seed));
        RtPrim *p = RiPrimitiveCreateBSplinePatch(k.rational, k.nu, k.uo, k.ku.data(), 0, 1, k.nv, k.vo, k.kv.data(),
                                                  0, 1, k.pts.data());
        ASSERT_NE(p, nullptr);
        for (size_t s = 0; s < k.uvs.size() / 2; ++s) {
            // The six rows follow the order of the script's output: P, Pu, Pv, Puu, Puv, Pvv.
            double out[6][3];
            ASSERT_EQ(RiPrimitiveSurfaceDerivs2(p, &k.uvs[2 * s], out[0], out[1], out[2], out[3], out[4], out[5]), 0u);
            for (int v = 0; v < 6; ++v) {
                double scale = 1.0;
                // The tolerance grows with the largest component of the reference vector but does
                // not drop below 1e-12. Second derivatives can be large where knots lie close
                // together, and there an absolute limit would fail on rounding alone.
                for (int x = 0; x < 3; ++x) scale = std::fmax(scale, std::fabs(ref[at + 3 * v + x]));
                for (int x = 0; x < 3; ++x)
                    EXPECT_NEAR(out[v][x], ref[at + 3 * v + x], 1e-12 * scale) << "vector " << v << " sample " << s;
            }
            double P[3], Pu[3], Pv[3];
            ASSERT_EQ(RiPrimitiveSurfaceDerivs1(p, &k.uvs[2 * s], P, Pu, Pv), 0u);
            for (int x = 0; x < 3; ++x) {
                // Exact equality is intended: the first-derivative call must give the same bits
                // for P and Pu as the second-derivative call, not just close values.
                EXPECT_EQ(P[x], out[0][x]);
                EXPECT_EQ(Pu[x], out[1][x]);
            }
            // Steps over the 18 numbers of this sample. The position carries on from case to case,
            // so the samples must be visited in the order in which they were written.
            at += 18;
        }
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PatchTest, RationalSphereOfRevolutionHasRadiusEverywhere) {
    // A quarter circle profile (3 points, weight sqrt(2)/2 in the middle),
    // revolved by four quarter circles: 9 x 5 points, orders 3 and 3.
    const double R = 2.5, h = std::sqrt(0.5);
    // The rows with weight h are the corners of the control polygon, at distance sqrt(2) from the
    // centre before scaling by R. The weight pulls the curve back onto the circle there.
    const double prof[5][3] = {{0, -1, 1}, {1, -1, h}, {1, 0, 1}, {1, 1, h}, {0, 1, 1}}; // (r, z, w) half circle
    const double ring[9][3] = {{1, 0, 1}, {1, 1, h}, {0, 1, 1}, {-1, 1, h}, {-1, 0, 1},
                               {-1, -1, h}, {0, -1, 1}, {1, -1, h}, {1, 0, 1}};
    std::vector<double> pts;
    for (const auto &pr : prof)
        for (const auto &rg : ring) {
            // The weight of a net point is the product of the profile and ring weights. Where two
            // corners meet it is h * h = 0.5, so the point (R, R, R) is stored as (R/2, R/2, R/2,
            // 0.5).
            const double w = pr[2] * rg[2];
            pts.insert(pts.end(), {R * pr[0] * rg[0] * w, R * pr[0] * rg[1] * w, R * pr[1] * w, w});
        }
    // Interior knots are doubled because a quadratic with a double knot passes through a control
    // point there, which makes each quarter circle an arc of its own. The lengths are 9 + 3 = 12
    // and 5 + 3 = 8.
    const double ku[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    const double kv[8] = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
    RtPrim *p = RiPrimitiveCreateBSplinePatch(1, 9, 3, ku, 0, 1, 5, 3, kv, 0, 1, pts.data());
    ASSERT_NE(p, nullptr);
    // The first and last ring columns are equal, which closes u. The first and last profile rows
    // have r = 0, so their nine points coincide and form the two poles.
    EXPECT_EQ(flags(p) & (RI_SURF_U_CLOSED | RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE),
              RI_SURF_U_CLOSED | RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE);
    std::mt19937 g(7);
    // The margin of 0.001 leaves room for the difference step of 1e-6 on both sides, so neither
    // shifted parameter leaves the range from 0 to 1.
    std::uniform_real_distribution<double> T(0.001, 0.999);
    for (int s = 0; s < 400; ++s) {
        const double uv[2] = {T(g), T(g)};
        double P[3], Pu[3], Pv[3];
        ASSERT_EQ(RiPrimitiveSurfaceDerivs1(p, uv, P, Pu, Pv), 0u);
        EXPECT_NEAR(std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]), R, 1e-12 * R);
        // Central differences of the points.
        const double e = 1e-6;
        for (int dir = 0; dir < 2; ++dir) {
            double a[2] = {uv[0], uv[1]}, b[2] = {uv[0], uv[1]}, A[3], B[3];
            a[dir] -= e;
            b[dir] += e;
            RiPrimitiveSurfacePoint(p, a, A);
            RiPrimitiveSurfacePoint(p, b, B);
            // The limit is far wider than for the radius because a difference quotient carries
            // truncation error, and rounding error divided by 2e-6.
            for (int x = 0; x < 3; ++x) EXPECT_NEAR((B[x] - A[x]) / (2 * e), dir ? Pv[x] : Pu[x], 1e-5 * R);
        }
    }
    RiPrimitiveDestroy(p);
}

// A Bezier patch of order 2 by 2 and a bilinear patch over the same four points are the same
// surface, here x = u, y = v, z = u * v, so each serves as the reference for the other.
TEST_F(PatchTest, SpanEdgesAndOutsideWarning) {
    const double ku[4] = {0, 0, 1, 1}, kv[4] = {0, 0, 1, 1};
    const double pts[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
    RtPrim *bez = RiPrimitiveCreateBezierPatch(0, 2, 2, pts);
    RtPrim *lin = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(bez, nullptr);
    ASSERT_NE(lin, nullptr);
    // Besides an inner point, these take both end corners and a point on the edge v = 1, where the
    // evaluation must use the last span instead of looking for one past the end.
    const double uvs[4][2] = {{0.3, 0.7}, {1, 1}, {0, 0}, {0.5, 1}};
    for (const auto &uv : uvs) {
        double a[6][3], b[6][3];
        ASSERT_EQ(RiPrimitiveSurfaceDerivs2(bez, uv, a[0], a[1], a[2], a[3], a[4], a[5]), 0u);
        ASSERT_EQ(RiPrimitiveSurfaceDerivs2(lin, uv, b[0], b[1], b[2], b[3], b[4], b[5]), 0u);
        for (int v = 0; v < 6; ++v)
            for (int x = 0; x < 3; ++x) EXPECT_NEAR(a[v][x], b[v][x], 1e-15);
        // With order 2 along u the surface is linear in u, so Puu must be exactly zero, not merely
        // small.
        for (int x = 0; x < 3; ++x) EXPECT_EQ(a[3][x], 0.0);
    }
    // Outside the knot range the end span continues, with warning 457.
    RtBSplinePatch *r = record<RtBSplinePatch>(bez);
    ASSERT_NE(r, nullptr);
    // The class callback is called on the record itself, so the parameter outside the range goes
    // straight to the evaluator.
    auto point = (RtSurfPointFunc)RiSurfaceClassFind("sm:bezier-patch")->callbacks[RI_SURF_CB_POINT];
    // Cleared first so that the numbers read below come from these two calls alone.
    capturedDiagnostics().clear();
    // The first parameter is outside by rounding only and must stay silent; the second is outside
    // by a whole span and must warn, though the call still returns 0.
    const double in[2] = {-1e-12, 0.5}, out[2] = {-1, 0.5};
    double P[3];
    ASSERT_EQ(point(r, in, P), 0u);
    EXPECT_TRUE(numbers().empty());
    ASSERT_EQ(point(r, out, P), 0u);
    EXPECT_EQ(numbers(), std::vector<RtInt32>{457});
    // On this patch x equals u, so continuing the end span to u = -1 gives x = -1. Clamping the
    // parameter would give 0.
    EXPECT_NEAR(P[0], -1, 1e-15);
    (void)ku;
    (void)kv;
    RiPrimitiveDestroy(bez);
    RiPrimitiveDestroy(lin);
}

TEST_F(PatchTest, BoundsOverBreakpointBoxesHoldTheSurface) {
    std::mt19937 g(11);
    std::uniform_real_distribution<double> U(-1, 1), W(0.5, 2);
    // Five points of order 4 along u with a simple knot at 0.3, and five of order 3 along v with a
    // double knot at 0.5, so the boxes meet both smooth and merely continuous joins.
    const double ku[9] = {0, 0, 0, 0, 0.3, 1, 1, 1, 1}, kv[8] = {0, 0, 0, 0.5, 0.5, 1, 1, 1};
    for (int rational = 0; rational < 2; ++rational) {
        std::vector<double> pts;
        for (int i = 0; i < 5 * 5; ++i) {
            const double w = rational ? W(g) : 1;
            for (int x = 0; x < 3; ++x) pts.push_back(U(g) * w);
            if (rational) pts.push_back(w);
        }
        RtPrim *p = RiPrimitiveCreateBSplinePatch(rational, 5, 4, ku, 0, 1, 5, 3, kv, 0, 1, pts.data());
        ASSERT_NE(p, nullptr);
        void *rec = record(p);
        auto bound = (RtSurfBoundFunc)RiSurfaceClassFind("sm:bspline-patch")->callbacks[RI_SURF_CB_BOUND];
        double box[6];
        // The edge 0.3 is refused with code 2 although it is a knot of u. The accepted boxes below
        // have their edges at multiples of 1/8, and the second and third still contain the knot
        // 0.3 inside.
        const double bad[4] = {0.3, 0.5, 0, 1};
        EXPECT_EQ(bound(rec, bad, box), 2u);
        const double boxes[3][4] = {{0, 1, 0, 1}, {0.25, 0.5, 0.5, 0.625}, {0.125, 0.875, 0.375, 0.5}};
        for (const auto &b : boxes) {
            ASSERT_EQ(bound(rec, b, box), 0u);
            for (int s = 0; s < 2000; ++s) {
                // One counter covers a grid of 50 by 40: s % 50 runs along u and s / 50 along v.
                // Dividing by 49 and 39 puts samples on the box edges too, where a bound that is
                // too tight would show first.
                const double uv[2] = {b[0] + (b[1] - b[0]) * (s % 50) / 49.0, b[2] + (b[3] - b[2]) * (s / 50) / 39.0};
                double P[3];
                ASSERT_EQ(RiPrimitiveSurfacePoint(p, uv, P), 0u) << uv[0] << " " << uv[1];
                for (int x = 0; x < 3; ++x) {
                    // Only containment is checked, with room for rounding; a box larger than the
                    // surface passes.
                    EXPECT_GE(P[x], box[2 * x] - 1e-12);
                    EXPECT_LE(P[x], box[2 * x + 1] + 1e-12);
                }
            }
        }
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PatchTest, BicubicPointsDependOnTheirOwnKnotsWhateverWasEvaluatedBefore) {
    // Two bicubic patches of the same net size whose knots differ in one
    // interior knot of each direction, evaluated at the same parameters in
    // turn: every point and first derivative of the second patch must come
    // out the same to the bit before and after the first one was evaluated
    // there, and agree with its second-derivative evaluation.
    constexpr RtNat32 N = 7;
    std::vector<double> pts;
    for (RtNat32 j = 0; j < N; ++j)
        for (RtNat32 i = 0; i < N; ++i) pts.insert(pts.end(), {double(i), double(j), std::sin(1.3 * i) * std::cos(0.7 * j)});
    const std::vector<double> kb = {0, 0, 0, 0, 0.25, 0.5, 0.75, 1, 1, 1, 1};
    std::vector<double> ka = kb;
    ka[5] = 0.4; // spans next to it read five of their six knots unchanged
    RtPrim *b = RiPrimitiveCreateBSplinePatch(0, N, 4, kb.data(), 0, 1, N, 4, kb.data(), 0, 1, pts.data());
    RtPrim *a = RiPrimitiveCreateBSplinePatch(0, N, 4, ka.data(), 0, 1, N, 4, ka.data(), 0, 1, pts.data());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::vector<double> uvs;
    // The 17 by 17 grid in steps of 1/16 lands on the knots 0.25, 0.5, 0.75 and 1 as well as
    // between them, so span changes are sampled exactly.
    for (int j = 0; j <= 16; ++j)
        for (int i = 0; i <= 16; ++i) uvs.insert(uvs.end(), {i / 16.0, j / 16.0});
    const size_t n = uvs.size() / 2;
    // Each sample fills 12 numbers: the point from the point call, then P, Pu and Pv from the
    // derivative call at offsets 3, 6 and 9. Both entry points are thus covered by the comparisons
    // to the bit.
    auto evaluate = [&](RtPrim *p, std::vector<double> &out) {
        out.assign(12 * n, 0.0);
        for (size_t s = 0; s < n; ++s) {
            double *o = &out[12 * s];
            ASSERT_EQ(RiPrimitiveSurfacePoint(p, &uvs[2 * s], o), 0u);
            ASSERT_EQ(RiPrimitiveSurfaceDerivs1(p, &uvs[2 * s], o + 3, o + 6, o + 9), 0u);
        }
    };
    std::vector<double> before, other, after, firstThread, secondThread;
    // The order is the test: b, then a at the same parameters, then b again. A basis remembered
    // from a and wrongly reused for b would make the last result differ from the first.
    evaluate(b, before);
    evaluate(a, other);
    evaluate(b, after);
    // Each thread remembers bases of its own, from its first evaluation until
    // it ends: threads one after the other give the same bits again.
    std::thread([&] { evaluate(b, firstThread); }).join();
    std::thread([&] {
        // Only brings the knots of a into this thread's memory; the next call refills the vector,
        // so what is compared are the values of b.
        evaluate(a, secondThread);
        evaluate(b, secondThread);
    }).join();
    EXPECT_EQ(firstThread, before);
    EXPECT_EQ(secondThread, before);
    size_t differing = 0;
    for (size_t i = 0; i < before.size(); ++i) differing += before[i] != other[i];
    // Guards the test itself: if a and b gave nearly the same numbers, a mix-up of their bases
    // could go unnoticed. More than 289 of the 3468 values must differ.
    EXPECT_GT(differing, n) << "the two patches should differ where the knots do";
    for (size_t s = 0; s < n; ++s) {
        SCOPED_TRACE("sample " + std::to_string(s));
        for (int x = 0; x < 12; ++x) EXPECT_EQ(after[12 * s + x], before[12 * s + x]);
        double d[6][3];
        ASSERT_EQ(RiPrimitiveSurfaceDerivs2(b, &uvs[2 * s], d[0], d[1], d[2], d[3], d[4], d[5]), 0u);
        for (int x = 0; x < 3; ++x) {
            EXPECT_NEAR(after[12 * s + x], d[0][x], 1e-12 * 8);
            EXPECT_NEAR(after[12 * s + 6 + x], d[1][x], 1e-12 * 64);
            EXPECT_NEAR(after[12 * s + 9 + x], d[2][x], 1e-12 * 64);
        }
    }
    RiPrimitiveDestroy(a);
    RiPrimitiveDestroy(b);
}
