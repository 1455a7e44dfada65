// Surface curvature: sphere, cylinder and torus against their closed forms;
// umbilics give finite principal curvatures; poles are averaged from
// nearby points; nothing usable gives infinite values by sign.
#include <cmath>

#include "facet/facet_fixture.h"
#include "facet/surfaces.h"

using namespace facettest;

namespace {

struct Curvatures {
    double K, H, sum, k1, k2;
};

RtStatus curvatureAt(TestSurface &s, double u, double v, Curvatures &c, RtFacetCell *cell = nullptr) {
    const double uv[2] = {u, v};
    double P[3], Pu[3], Pv[3], Puu[3], Puv[3], Pvv[3], N[3];
    surfDerivs2(&s.e, uv, P, Pu, Pv, Puu, Puv, Pvv);
    unitNormal(Pu, Pv, N);
    c = Curvatures{-7, -7, -7, -7, -7};
    return RiFacetCurvature(cell, uv, N, Pu, Pv, Puu, Puv, Pvv, 0x1F, &c.K, &c.H, &c.sum, &c.k1, &c.k2);
}

struct Case {
    const char *name;
    Shape shape;
    double a, b, u, v;
    double K, absH, sum, absK1, absK2;
};

class CurvatureTable : public ::testing::TestWithParam<Case> {};

TEST_P(CurvatureTable, MatchesTheClosedForm) {
    const Case c = GetParam();
    TestSurface s = makeSurface(c.shape, c.a, c.b);
    Curvatures got;
    ASSERT_EQ(curvatureAt(s, c.u, c.v, got), 0u) << c.name;
    for (double x : {got.K, got.H, got.sum, got.k1, got.k2}) EXPECT_FALSE(std::isnan(x)) << c.name;
    EXPECT_NEAR(got.K, c.K, 1e-9) << c.name;
    EXPECT_NEAR(std::fabs(got.H), c.absH, 1e-9) << c.name;
    EXPECT_NEAR(got.sum, c.sum, 1e-9) << c.name;
    EXPECT_NEAR(std::min(std::fabs(got.k1), std::fabs(got.k2)), std::min(c.absK1, c.absK2), 1e-6) << c.name;
    EXPECT_NEAR(std::max(std::fabs(got.k1), std::fabs(got.k2)), std::max(c.absK1, c.absK2), 1e-6) << c.name;
    EXPECT_LE(got.k1, got.k2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CurvatureTable,
    ::testing::Values(
        // Every point of a sphere is an umbilic: k1 = k2 and the root is 0.
        Case{"sphere r=2 equator", Shape::Sphere, 2, 0, 0.1, 0.5, 0.25, 0.5, 1.0, 0.5, 0.5},
        Case{"sphere r=2 mid", Shape::Sphere, 2, 0, 0.37, 0.71, 0.25, 0.5, 1.0, 0.5, 0.5},
        Case{"sphere r=2 low", Shape::Sphere, 2, 0, 0.83, 0.13, 0.25, 0.5, 1.0, 0.5, 0.5},
        Case{"cylinder r=2", Shape::Cylinder, 2, 3, 0.3, 0.4, 0.0, 0.25, 0.5, 0.0, 0.5},
        Case{"torus outer equator", Shape::Torus, 3, 1, 0.2, 0.0, 0.25, (1.0 + 0.25) / 2, 1.25, 0.25, 1.0},
        Case{"torus inner equator", Shape::Torus, 3, 1, 0.7, 0.5, -0.5, std::fabs(1.0 - 0.5) / 2, 1.5, 0.5, 1.0}),
    [](const ::testing::TestParamInfo<Case> &i) {
        std::string n = i.param.name;
        for (char &ch : n)
            if (!std::isalnum((unsigned char)ch)) ch = '_';
        return n;
    });

class CurvatureTest : public FacetTest {};

TEST_F(CurvatureTest, PoleIsAveragedFromNearbyPoints) {
    TestSurface s = makeSurface(Shape::Sphere, 2);
    RtFacetCell cell{};
    cell.surface = &s.e;
    cell.u0 = 0;
    cell.u1 = 1;
    cell.v0 = 0;
    cell.v1 = 1;
    Curvatures c;
    // At the south pole Pu = 0: the first fundamental form degenerates.
    ASSERT_EQ(curvatureAt(s, 0.3, 0.0, c, &cell), 0u);
    EXPECT_NEAR(c.K, 0.25, 1e-9);
    EXPECT_NEAR(std::fabs(c.H), 0.5, 1e-9);
}

TEST_F(CurvatureTest, NoUsablePointGivesInfiniteValuesBySign) {
    // A flat surface squeezed to a line: D = 0 everywhere.
    TestSurface s = makeSurface(Shape::Plane, 1, 0);
    RtFacetCell cell{};
    cell.surface = &s.e;
    cell.u1 = cell.v1 = 1;
    const double uv[2] = {0.5, 0.5};
    double Pu[3] = {1, 0, 0}, Pv[3] = {0, 0, 0}, N[3] = {0, 0, 1};
    double Puu[3] = {0, 0, 2}, Puv[3] = {0, 0, 0}, Pvv[3] = {0, 0, 0};
    Curvatures c{};
    EXPECT_EQ(RiFacetCurvature(&cell, uv, N, Pu, Pv, Puu, Puv, Pvv, 0x1F, &c.K, &c.H, &c.sum, &c.k1, &c.k2),
              0x40000022u);
    // L = 2, G = 0: K' = 0, T' = 0 -> zeros.
    EXPECT_EQ(c.K, 0.0);
    EXPECT_EQ(c.H, 0.0);
    EXPECT_EQ(c.sum, 0.0);
    // Unselected outputs are not touched.
    double K = -7, H = -7;
    EXPECT_EQ(RiFacetCurvatureFromDerivs(N, Pu, Pv, Puu, Puv, Pvv, RI_FACET_CURV_GAUSSIAN, &K, &H, nullptr, nullptr,
                                         nullptr),
              0);
    EXPECT_EQ(H, -7.0);
}

} // namespace

namespace {

// At umbilics T^2 - 4K is zero in exact arithmetic and often slightly
// negative in rounding: the principal curvatures must stay finite.
TEST(CurvatureUmbilic, SpherePrincipalCurvaturesAreNeverNaN) {
    for (double r : {0.3, 2.0, 7.0}) {
        TestSurface s = makeSurface(Shape::Sphere, r);
        int n = 0;
        for (int i = 1; i < 40; ++i)
            for (int j = 1; j < 40; ++j) {
                Curvatures c;
                ASSERT_EQ(curvatureAt(s, i / 40.0, j / 40.0, c), 0u);
                EXPECT_FALSE(std::isnan(c.k1) || std::isnan(c.k2) || std::isnan(c.sum)) << r << " " << i << " " << j;
                EXPECT_NEAR(c.k1, c.k2, 1e-6 / r);
                ++n;
            }
        EXPECT_EQ(n, 39 * 39);
    }
}

} // namespace
