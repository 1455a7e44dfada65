// A B-spline patch evaluates the same wherever the previous evaluation was:
// the span a parameter falls in is found afresh or taken over from the last
// one only when it is the same. Parameters on knots, within the knot
// tolerance of them, at and just outside the ends, asked in rising, falling
// and shuffled order, give bit-identical points.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "facetsurf/facetsurf_fixture.h"

namespace {

class PatchEvalTest : public FacetSurfTest {};

} // namespace

TEST_F(PatchEvalTest, PointsDoNotDependOnTheOrderTheyAreAskedIn) {
    // 7 x 6 control points, cubic in u and quadratic in v, uneven knots with
    // a double knot in u.
    const int nu = 7, nv = 6;
    const std::vector<double> ku = {0, 0, 0, 0, 0.2, 0.5, 0.5, 1, 1, 1, 1};
    const std::vector<double> kv = {0, 0, 0, 0.15, 0.4, 0.7, 1, 1, 1};
    std::vector<double> pts;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) pts.insert(pts.end(), {double(i), double(j), std::sin(1.3 * i) * std::cos(0.7 * j)});
    RtPrim *patch = RiPrimitiveCreateBSplinePatch(0, nu, 4, ku.data(), 0, 1, nv, 3, kv.data(), 0, 1, pts.data());
    ASSERT_NE(patch, nullptr);
    std::vector<double> ts = {0.0, 1.0, 0.2, 0.5, 0.15, 0.4, 0.7, 0.33, 0.9};
    for (double k : {0.2, 0.5, 0.15, 0.4, 0.7, 1.0, 0.0}) {
        ts.push_back(k + 1e-15);
        ts.push_back(k - 1e-15);
        ts.push_back(std::nextafter(k, 2.0));
        ts.push_back(std::nextafter(k, -1.0));
    }
    std::vector<std::array<double, 2>> uvs;
    for (double u : ts)
        for (double v : ts) uvs.push_back({std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0)});
    auto pointsOf = [&](const std::vector<size_t> &order) {
        std::vector<std::array<double, 3>> out(uvs.size());
        for (size_t i : order) {
            double P[3];
            EXPECT_EQ(RiPrimitiveSurfacePoint(patch, uvs[i].data(), P), 0u);
            out[i] = {P[0], P[1], P[2]};
        }
        return out;
    };
    std::vector<size_t> order(uvs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto rising = pointsOf(order);
    std::reverse(order.begin(), order.end());
    EXPECT_EQ(pointsOf(order), rising);
    std::mt19937 rng(7);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(order.begin(), order.end(), rng);
        EXPECT_EQ(pointsOf(order), rising);
    }
    // Each alone, after a parameter far from it.
    for (size_t i = 0; i < uvs.size(); ++i) {
        const size_t far = (i + uvs.size() / 2) % uvs.size();
        const auto p = pointsOf({far, i});
        EXPECT_EQ(p[i], rising[i]) << uvs[i][0] << ", " << uvs[i][1];
    }
    RiPrimitiveDestroy(patch);
}

// A point asked alone and the point that comes with the first derivatives
// are one and the same, to the bit, for bicubic patches (plain and
// rational) and for patches of other orders.
TEST_F(PatchEvalTest, PointAloneIsThePointOfTheDerivatives) {
    struct Case {
        const char *name;
        int rational;
        RtNat32 uOrder, vOrder;
    };
    const Case cases[] = {{"bicubic", 0, 4, 4}, {"rational bicubic", 1, 4, 4}, {"cubic by quadratic", 0, 4, 3}};
    const int nu = 7, nv = 6;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto knots = [](int n, RtNat32 order) {
            std::vector<double> v(order, 0.0);
            const int inner = n - (int)order;
            for (int i = 1; i <= inner; ++i) v.push_back(std::pow(double(i) / (inner + 1), 1.3));
            v.insert(v.end(), order, 1.0);
            return v;
        };
        const std::vector<double> ku = knots(nu, k.uOrder), kv = knots(nv, k.vOrder);
        std::vector<double> pts;
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const double w = k.rational ? 1.0 + 0.3 * std::sin(double(i + 2 * j)) : 1.0;
                pts.insert(pts.end(), {w * i, w * j, w * std::sin(1.3 * i) * std::cos(0.7 * j)});
                if (k.rational) pts.push_back(w);
            }
        RtPrim *patch = RiPrimitiveCreateBSplinePatch(k.rational, nu, k.uOrder, ku.data(), 0, 1, nv, k.vOrder,
                                                      kv.data(), 0, 1, pts.data());
        ASSERT_NE(patch, nullptr);
        for (int a = 0; a <= 16; ++a)
            for (int b = 0; b <= 16; ++b) {
                const double uv[2] = {a / 16.0 * 0.99 + 0.0006 * b, b / 16.0};
                double P[3], Q[3], Pu[3], Pv[3];
                ASSERT_EQ(RiPrimitiveSurfacePoint(patch, uv, P), 0u);
                ASSERT_EQ(RiPrimitiveSurfaceDerivs1(patch, uv, Q, Pu, Pv), 0u);
                for (int x = 0; x < 3; ++x) EXPECT_EQ(P[x], Q[x]) << uv[0] << ", " << uv[1];
            }
        RiPrimitiveDestroy(patch);
    }
}

// The point and first derivatives asked alone are those that come with the
// second derivatives, to the bit.
TEST_F(PatchEvalTest, FirstDerivativesAloneAreThoseOfTheSecond) {
    for (int rational : {0, 1}) {
        SCOPED_TRACE(rational);
        const int n = 8;
        std::vector<double> knots = {0, 0, 0, 0, 0.1, 0.35, 0.6, 0.8, 1, 1, 1, 1};
        std::vector<double> pts;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double w = rational ? 1.0 + 0.25 * std::cos(double(3 * i + j)) : 1.0;
                pts.insert(pts.end(), {w * i, w * j, w * std::cos(0.9 * i) * std::sin(0.5 * j)});
                if (rational) pts.push_back(w);
            }
        RtPrim *patch =
            RiPrimitiveCreateBSplinePatch(rational, n, 4, knots.data(), 0, 1, n, 4, knots.data(), 0, 1, pts.data());
        ASSERT_NE(patch, nullptr);
        for (int a = 0; a <= 20; ++a)
            for (int b = 0; b <= 20; ++b) {
                const double uv[2] = {a / 20.0, b / 20.0 * 0.97 + 0.0013 * a};
                double P[3], Pu[3], Pv[3], Q[3], Qu[3], Qv[3], Quu[3], Quv[3], Qvv[3];
                ASSERT_EQ(RiPrimitiveSurfaceDerivs1(patch, uv, P, Pu, Pv), 0u);
                ASSERT_EQ(RiPrimitiveSurfaceDerivs2(patch, uv, Q, Qu, Qv, Quu, Quv, Qvv), 0u);
                for (int x = 0; x < 3; ++x) {
                    EXPECT_EQ(P[x], Q[x]);
                    EXPECT_EQ(Pu[x], Qu[x]);
                    EXPECT_EQ(Pv[x], Qv[x]);
                }
            }
        RiPrimitiveDestroy(patch);
    }
}
