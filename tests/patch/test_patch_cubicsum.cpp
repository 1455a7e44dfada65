// Bicubic patches under bases whose weights do not sum to 1 or turn
// negative: non-rational points are the plain weighted sums of the control
// points, and the bound over a box holds every point of a rational patch.
#include <cmath>
#include <random>

#include "patch_fixture.h"

namespace {

const RtBasis *ppfBasis(RtNat32 i) {
    const RtBasis *b = nullptr;
    EXPECT_EQ(RiGetStandardCubicBasis(i, &b), 0u);
    return b;
}

// 16 control points near the unit grid (x along c, y along r) moved by
// `offset` on every axis; rational nets carry weights from [wlo, whi] and
// are stored premultiplied.
std::vector<double> ppfNet(std::mt19937 &g, bool rational, double wlo, double whi, double offset) {
    std::uniform_real_distribution<double> U(-0.4, 0.4), W(wlo, whi);
    std::vector<double> pts;
    for (int k = 0; k < 16; ++k) {
        const double w = rational ? W(g) : 1.0;
        const double xyz[3] = {offset + k % 4 + U(g), offset + k / 4 + U(g), offset + U(g)};
        for (double x : xyz) pts.push_back(x * w);
        if (rational) pts.push_back(w);
    }
    return pts;
}

// Row vector (t^3, t^2, t, 1) or its d-th derivative times the basis matrix.
void ppfWeights(const RtBasis *B, double t, int d, double w[4]) {
    const double T[3][4] = {{t * t * t, t * t, t, 1}, {3 * t * t, 2 * t, 1, 0}, {6 * t, 2, 0, 0}};
    for (int k = 0; k < 4; ++k) {
        w[k] = 0;
        for (int i = 0; i < 4; ++i) w[k] += T[d][i] * B->m[i][k];
    }
}

} // namespace

TEST_F(PatchTest, NonRationalBicubicIsTheUndividedWeightedSum) {
    std::mt19937 g(41);
    const std::vector<double> pts = ppfNet(g, false, 1, 1, 0);
    RtPrim *p = RiPrimitiveCreateBiCubicPatch(0, pts.data());
    ASSERT_NE(p, nullptr);
    const RtNat32 pairs[][2] = {{3, 3}, {3, 2}, {1, 3}, {2, 2}};
    // Derivative orders (along u, along v) of P, Pu, Pv, Puu, Puv, Pvv.
    const int orders[6][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}};
    for (const auto &bp : pairs) {
        const RtBasis *Bu = ppfBasis(bp[0]), *Bv = ppfBasis(bp[1]);
        ASSERT_EQ(RiPrimitiveSetBases(p, Bu, Bv), 0u);
        std::uniform_real_distribution<double> T(0, 1);
        for (int s = 0; s < 20; ++s) {
            const double uv[2] = {T(g), T(g)};
            double got[6][3];
            ASSERT_EQ(RiPrimitiveSurfaceDerivs2(p, uv, got[0], got[1], got[2], got[3], got[4], got[5]), 0u);
            for (int o = 0; o < 6; ++o) {
                double wu[4], wv[4], want[3] = {0, 0, 0};
                ppfWeights(Bu, uv[0], orders[o][0], wu);
                ppfWeights(Bv, uv[1], orders[o][1], wv);
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c)
                        for (int x = 0; x < 3; ++x) want[x] += wu[c] * wv[r] * pts[3 * (c + 4 * r) + x];
                for (int x = 0; x < 3; ++x)
                    EXPECT_NEAR(got[o][x], want[x], 1e-11) << "bases " << bp[0] << bp[1] << " value " << o;
            }
        }
    }
    RiPrimitiveDestroy(p);
}

TEST_F(PatchTest, RationalBicubicBoundHoldsEveryPointUnderTurningBases) {
    std::mt19937 g(43);
    auto *cls = RiSurfaceClassFind("sm:bicubic-patch");
    ASSERT_NE(cls, nullptr);
    const auto bound = (RtSurfBoundFunc)cls->callbacks[RI_SURF_CB_BOUND];
    const auto point = (RtSurfPointFunc)cls->callbacks[RI_SURF_CB_POINT];
    ASSERT_NE(bound, nullptr);
    const RtNat32 pairs[][2] = {{2, 2}, {3, 3}, {2, 3}, {3, 2}};
    const double boxes[][4] = {{0, 1, 0, 1}, {0.15, 0.6, 0.3, 0.95}, {0.7, 0.2, 0.9, 0.4}};
    // Net 0: weight 8 on the outer columns, 1 on the inner ones. Under
    // Catmull-Rom along u its weight function dips to 1/8 at u = 0.5 but
    // its Bezier weights turn negative; the patch bulges out to x = 14.
    std::vector<double> dip;
    for (int k = 0; k < 16; ++k) {
        const bool inner = k % 4 == 1 || k % 4 == 2;
        const double w = inner ? 1.0 : 8.0, xyz[3] = {inner ? 6.0 : 5.0, 5.0 + k / 4, 5.0};
        for (double x : xyz) dip.push_back(x * w);
        dip.push_back(w);
    }
    for (int net = 0; net < 12; ++net) {
        const std::vector<double> pts = net ? ppfNet(g, true, 0.1, 5, 5) : dip;
        RtPrim *p = RiPrimitiveCreateBiCubicPatch(1, pts.data());
        ASSERT_NE(p, nullptr);
        void *rec = record(p);
        for (const auto &bp : pairs) {
            ASSERT_EQ(RiPrimitiveSetBases(p, ppfBasis(bp[0]), ppfBasis(bp[1])), 0u);
            for (const auto &b : boxes) {
                double box[6];
                ASSERT_EQ(bound(rec, b, box), 0u) << net << " bases " << bp[0] << bp[1];
                int outside = 0;
                for (int i = 0; i <= 40; ++i)
                    for (int j = 0; j <= 40; ++j) {
                        const double uv[2] = {b[0] + (b[1] - b[0]) * i / 40.0, b[2] + (b[3] - b[2]) * j / 40.0};
                        double P[3];
                        ASSERT_EQ(point(rec, uv, P), 0u);
                        for (int x = 0; x < 3; ++x) {
                            const double tol = 1e-9 * (1 + std::fabs(P[x]));
                            if (P[x] < box[2 * x] - tol || P[x] > box[2 * x + 1] + tol) ++outside;
                        }
                    }
                EXPECT_EQ(outside, 0) << "net " << net << " bases " << bp[0] << bp[1] << " box " << b[0] << ' '
                                      << b[1] << ' ' << b[2] << ' ' << b[3];
            }
        }
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PatchTest, RationalBicubicWhoseWeightVanishesHasNoBound) {
    // Hermite weights 1 on the end points and -20 on the first tangent: the
    // weight function changes sign inside, where the patch runs to infinity.
    std::vector<double> pts;
    for (int k = 0; k < 16; ++k) {
        const double w = k % 4 == 1 ? -20.0 : 1.0;
        const double xyz[3] = {10.0 + k % 4, 10.0 + k / 4, 1.0};
        for (double x : xyz) pts.push_back(x * w);
        pts.push_back(w);
    }
    RtPrim *p = RiPrimitiveCreateBiCubicPatch(1, pts.data());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(RiPrimitiveSetBases(p, ppfBasis(3), ppfBasis(3)), 0u);
    const auto bound = (RtSurfBoundFunc)RiSurfaceClassFind("sm:bicubic-patch")->callbacks[RI_SURF_CB_BOUND];
    const double whole[4] = {0, 1, 0, 1}, clear[4] = {0.9, 1, 0, 1};
    double box[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(bound(record(p), whole, box), 2u);
    for (double x : box) EXPECT_EQ(x, 7.0);
    // Near u = 1 the weight stays positive: that part has a bound.
    ASSERT_EQ(bound(record(p), clear, box), 0u);
    EXPECT_LE(box[0], box[1]);
    RiPrimitiveDestroy(p);
}
