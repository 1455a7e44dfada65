// Integer powers and the table-driven fast square roots.
#include <gtest/gtest.h>

#include <math.h>

#include <random>

#include "kernel/kernel_fixture.h"
#include "quarn/rimatrix.h"

namespace {

class Maths : public KernelTest {};

TEST_F(Maths, RootsOfPowersOfFourAreExact) {
    struct Case {
        double x, root;
    } cases[] = {{1, 1}, {4, 2}, {0.25, 0.5}, {-4, 2}, {16, 4}, {1.0 / 64, 1.0 / 8}, {0x1p100, 0x1p50}};
    for (const Case &c : cases) {
        EXPECT_EQ(RiSqrtFast(c.x), c.root) << c.x;
        EXPECT_EQ(RiInvSqrtFast(c.x), 1.0 / c.root) << c.x;
    }
}

TEST_F(Maths, ZeroInfinityAndNaN) {
    // 0 answers the table value 2^-64 x sqrt 2, not 0: callers divide by it.
    const double zeroRoot = ldexp((double)(float)sqrt(2.0), -64);
    EXPECT_EQ(RiSqrtFast(0.0), zeroRoot);
    EXPECT_EQ(RiSqrtFast(-0.0), zeroRoot);
    EXPECT_NEAR(RiSqrtFast(0.0), 7.67e-20, 0.01e-20);
    EXPECT_TRUE(isfinite(1.0 / RiSqrtFast(0.0)));
    // A double too small for single precision converts to 0 and takes the
    // same table answer.
    EXPECT_EQ(RiSqrtFast(1e-60), zeroRoot);
    EXPECT_EQ(RiSqrtFast(INFINITY), INFINITY);
    EXPECT_EQ(RiSqrtFast(-INFINITY), INFINITY);
    EXPECT_TRUE(isnan(RiSqrtFast(NAN)));
    // Doubles beyond the single range get their true root.
    EXPECT_DOUBLE_EQ(RiSqrtFast(1e300), 1e150);
    // The reciprocal root of 0 stays finite: 2^63 times the single sqrt 2.
    EXPECT_EQ(RiInvSqrtFast(0.0), ldexp((double)(float)sqrt(2.0), 63));
}

// Every mantissa bucket of both table halves, over a wide span of exponents,
// plus random arguments: relative error below 1.3e-4.
TEST_F(Maths, AccuracyAgainstLibraryRoot) {
    double worstSqrt = 0, worstInv = 0;
    auto check = [&](double x) {
        double r = sqrt(x);
        worstSqrt = fmax(worstSqrt, fabs(RiSqrtFast(x) - r) / r);
        worstInv = fmax(worstInv, fabs(RiInvSqrtFast(x) * r - 1.0));
    };
    for (int e = -120; e <= 120; e += 7)
        for (int i = 0; i < 4096; i++) check(ldexp(1.0 + (i + 0.999) / 4096.0, e));
    const unsigned seed = testSeed();
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> exponent(-120, 120);
    for (int n = 0; n < 100000; n++) check(pow(2.0, exponent(gen)));
    EXPECT_LT(worstSqrt, 1.3e-4) << "seed " << seed;
    EXPECT_LT(worstInv, 1.3e-4) << "seed " << seed;
}

TEST(MathsStopped, RootsWithoutTablesStayHarmless) {
    EXPECT_EQ(RiSqrtFast(2.0), sqrt(2.0));
    EXPECT_EQ(RiInvSqrtFast(4.0), 0.5);
}

TEST(MathsIntPower, Table) {
    struct Case {
        double x;
        unsigned n;
        double expected;
    } cases[] = {{2, 10, 1024}, {0, 0, 1},        {5, 0, 1},         {0, 3, 0},         {-2, 3, -8},
                 {-2, 4, 16},   {0.5, 4, 0.0625}, {3, 1, 3},         {2, 1023, 0x1p1023}, {2, 1024, INFINITY},
                 {10, 22, 1e22}};
    for (const auto &c : cases) EXPECT_EQ(RiIntPower(c.x, c.n), c.expected) << c.x << "^" << c.n;
    EXPECT_NEAR(RiIntPower(1.0001, 100000) / pow(1.0001, 100000), 1.0, 1e-10);
}

} // namespace
