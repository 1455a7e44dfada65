// 4x4 matrices in the row-vector convention, checked against independent
// references (Rodrigues' rotation, a cofactor expansion, the geometry of
// shears and mirrors).
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <string>

#include "kernel/kernel_fixture.h"
#include "quarn/rimatrix.h"

namespace {

// Builds matrices with the library, applies them to points with small routines of its own and
// compares the outcome with values worked out another way. Random cases draw from a generator that
// SetUp seeds, and their tests report the seed on failure so that a run can be repeated. Refused
// calls are checked three ways: by status, by the identity left in the outputs where there are
// any, and by a diagnostic. expectRefused wants exactly one diagnostic and then clears the list,
// so it must follow each refused call before the next one is made.
constexpr RtStatus REFUSED = 0x20000022u;
// Answered when a required pointer is null, whereas REFUSED stands for arguments that are present
// but have no usable result.
constexpr RtStatus BAD_ARG = 0x20000012u;

class Matrix : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        seed = testSeed();
        gen.seed(seed);
    }

    // Each call takes numbers from the shared generator, so adding or moving a draw changes all
    // later values for the same seed.
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
    // Draws points in a cube and keeps those inside the unit ball, which favours no direction;
    // scaling cube points directly would favour the corners. Lengths below 0.1 are drawn again so
    // that the division does not magnify rounding.
    void unitVector(RtVector v) {
        double len;
        do {
            for (int i = 0; i < 3; i++) v[i] = uniform(-1, 1);
            len = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        } while (len < 0.1 || len > 1);
        for (int i = 0; i < 3; i++) v[i] /= len;
    }
    // Exactly one diagnostic since the last check: 1206 of module 1 naming
    // the function.
    void expectRefused(const char *function, RtStatus status = REFUSED) {
        // If the count is wrong, the ASSERT leaves the helper before the list is cleared, so later
        // checks in the same test may fail as a consequence.
        ASSERT_EQ(capturedDiagnostics().size(), 1u) << function;
        const CapturedDiagnostic &d = capturedDiagnostics().back();
        EXPECT_EQ(d.number, 1206);
        EXPECT_EQ(d.module, 1u);
        EXPECT_EQ(d.status, status);
        EXPECT_STREQ(d.text(0), function);
        capturedDiagnostics().clear();
    }

    unsigned seed;
    std::mt19937 gen;
};

double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// p M for an affine point (w = 1).
void apply(const RtMatrix m, const RtPoint p, RtPoint out) {
    // The translation sits in row 3, as points are rows on the left. p and out must be different
    // arrays: out[0] is stored before p[0] is read for the next column. The w of the result is not
    // computed.
    for (int j = 0; j < 3; j++) out[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
}

void expectPoint(const RtPoint got, double x, double y, double z, double tol = 1e-12) {
    EXPECT_NEAR(got[0], x, tol);
    EXPECT_NEAR(got[1], y, tol);
    EXPECT_NEAR(got[2], z, tol);
}

// The default tolerance of 0 allows no rounding, which suits the identity written by a refusal.
// Products of a matrix and its inverse need a tolerance.
bool isIdentity(const RtMatrix m, double tol = 0) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (fabs(m[i][j] - (i == j ? 1.0 : 0.0)) > tol) return false;
    return true;
}

// A last column of 0, 0, 0, 1 keeps w at 1, the condition under which apply gives the true image
// of a point.
bool affineColumn(const RtMatrix m) { return m[0][3] == 0 && m[1][3] == 0 && m[2][3] == 0 && m[3][3] == 1; }

// Determinant by cofactor expansion down the first column, any size.
double cofactorDeterminant(const double *a, int n) {
    if (n == 1) return a[0];
    // Holds the matrix left after removing one row and the first column. Sixteen entries are
    // enough for n up to 5; the tests use 4.
    double sum = 0, minor[16];
    for (int r = 0; r < n; r++) {
        int k = 0;
        for (int i = 0; i < n; i++)
            if (i != r)
                for (int j = 1; j < n; j++) minor[k++] = a[i * n + j];
        // The sign alternates with the row. For the 2x2 matrix 1 2 / 3 4 the sum is 1 * 4 - 3 * 2
        // = -2.
        sum += ((r % 2) ? -1 : 1) * a[r * n] * cofactorDeterminant(minor, n - 1);
    }
    return sum;
}

TEST_F(Matrix, RotationAgreesWithRodrigues) {
    for (int n = 0; n < 200; n++) {
        RtVector k;
        unitVector(k);
        RtPoint centre = {uniform(-5, 5), uniform(-5, 5), uniform(-5, 5)};
        RtPoint p = {uniform(-5, 5), uniform(-5, 5), uniform(-5, 5)};
        // The range passes a full turn, about 6.28, in both directions.
        const double angle = uniform(-7, 7);
        RtMatrix m, inv;
        ASSERT_EQ(RiMatrixCreateAxisRotation(m, inv, centre, k, angle), 0u);
        // v_rot = v cos + (k x v) sin + k (k . v)(1 - cos), about the centre.
        const double v[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        const double kxv[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
        const double c = cos(angle), s = sin(angle), kv = dot(k, v);
        RtPoint expected, got, back;
        for (int i = 0; i < 3; i++) expected[i] = centre[i] + v[i] * c + kxv[i] * s + k[i] * kv * (1 - c);
        apply(m, p, got);
        expectPoint(got, expected[0], expected[1], expected[2], 1e-11);
        // The inverse has to bring the image back to p, which checks it without a second formula.
        apply(inv, got, back);
        expectPoint(back, p[0], p[1], p[2], 1e-11);
        EXPECT_TRUE(affineColumn(m) && affineColumn(inv));
    }
    // The checks inside the loop do not print the seed, so this one adds it when any of them has
    // failed.
    EXPECT_FALSE(HasFailure()) << "seed " << seed;
}

TEST_F(Matrix, QuarterTurnAboutZ) {
    RtMatrix m;
    const RtVector z = {0, 0, 1};
    // The inverse and the centre may be null; the turn is then about the origin. Taking the x axis
    // to the y axis fixes the sense of a positive angle, which a test of lengths would miss.
    ASSERT_EQ(RiMatrixCreateAxisRotation(m, nullptr, nullptr, z, M_PI / 2), 0u);
    RtPoint p = {1, 0, 0}, out;
    apply(m, p, out);
    expectPoint(out, 0, 1, 0);
}

TEST_F(Matrix, InverseOfRandomMatrices) {
    for (int n = 0; n < 500; n++) {
        RtMatrix m, inv, product;
        // Adding 4 puts the diagonal between 3 and 5, while the other three entries of a row add
        // up to 3 at most in size. Such a matrix is far from singular, so the tight tolerances
        // hold.
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) m[i][j] = uniform(-1, 1) + (i == j ? 4.0 : 0.0);
        const double det = RiMatrixDeterminant(m);
        EXPECT_NEAR(det, cofactorDeterminant(&m[0][0], 4), 1e-12 * fabs(det));
        ASSERT_EQ(RiMatrixInverse(m, det, inv), 0u);
        // Both orders are multiplied, since rounding affects the two products differently.
        RiMatrixMultiply(product, m, inv);
        EXPECT_TRUE(isIdentity(product, 1e-12));
        RiMatrixMultiply(product, inv, m);
        EXPECT_TRUE(isIdentity(product, 1e-12));
    }
    EXPECT_FALSE(HasFailure()) << "seed " << seed;
}

TEST_F(Matrix, DeterminantOfGeneralMatrices) {
    for (int n = 0; n < 200; n++) {
        RtMatrix m;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) m[i][j] = uniform(-10, 10);
        const double ref = cofactorDeterminant(&m[0][0], 4);
        // Here the determinant may come close to 0, where a purely relative bound would be too
        // strict; the 1 + adds a fixed allowance.
        EXPECT_NEAR(RiMatrixDeterminant(m), ref, 1e-9 * (1 + fabs(ref)));
    }
    EXPECT_FALSE(HasFailure()) << "seed " << seed;
}

TEST_F(Matrix, SingularMatricesAreRefused) {
    // The second row is twice the first. Small whole numbers keep the arithmetic exact, so the
    // determinant can be compared with 0.0 without a tolerance.
    RtMatrix singular = {{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {5, 0, 1, 0}};
    const double det = RiMatrixDeterminant(singular);
    EXPECT_EQ(det, 0.0);
    struct Case {
        const char *name;
        double det;
    } cases[] = {{"computed zero", det}, {"nan", NAN}, {"tiny", 1e-320}, {"infinite", INFINITY}};
    for (const Case &c : cases) {
        RtMatrix out;
        // Filled with a pattern that is not the identity, so the check below proves that the
        // refused call wrote its output.
        memset(out, 0x55, sizeof out);
        EXPECT_EQ(RiMatrixInverse(singular, c.det, out), REFUSED) << c.name;
        EXPECT_TRUE(isIdentity(out)) << c.name;
        expectRefused("RiMatrixInverse");
    }
}

TEST_F(Matrix, ProductsAllowAliasing) {
    RtMatrix a, b, expected, work;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            a[i][j] = uniform(-2, 2);
            b[i][j] = uniform(-2, 2);
        }
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            expected[i][j] = 0;
            // Adds the terms in the order k = 0 to 3. The comparisons below are bit for bit, so a
            // product summed in another order could fail through rounding alone.
            for (int k = 0; k < 4; k++) expected[i][j] += a[i][k] * b[k][j];
        }
    RiMatrixAssign(work, a);
    // The output is also the left operand, and in the second call the right one. Writing results
    // straight into it would spoil entries that are still needed.
    ASSERT_EQ(RiMatrixMultiply(work, work, b), 0u);
    EXPECT_EQ(memcmp(work, expected, sizeof work), 0);
    RiMatrixAssign(work, b);
    ASSERT_EQ(RiMatrixMultiply(work, a, work), 0u);
    EXPECT_EQ(memcmp(work, expected, sizeof work), 0);

    RiMatrixAssign(work, a);
    ASSERT_EQ(RiMatrixTranspose(work, work), 0u);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(work[i][j], a[j][i]);

    RtHPoint p = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}, ref;
    // Worked out before the call, because the call overwrites p with its result.
    for (int j = 0; j < 4; j++) ref[j] = p[0] * a[0][j] + p[1] * a[1][j] + p[2] * a[2][j] + p[3] * a[3][j];
    ASSERT_EQ(RiMatrixMultiplyDoubleHPoint(p, p, a), 0u);
    for (int j = 0; j < 4; j++) EXPECT_EQ(p[j], ref[j]);

    RiMatrixAssign(work, a);
    const double det = RiMatrixDeterminant(a);
    ASSERT_EQ(RiMatrixInverse(work, det, work), 0u);
    RiMatrixMultiply(work, a, work);
    // The random matrix may be close to singular, hence a wider tolerance than for the matrices
    // with a strong diagonal.
    EXPECT_TRUE(isIdentity(work, 1e-9)) << "seed " << seed;
}

TEST_F(Matrix, ZeroIdentityTranslation) {
    RtMatrix m, inv;
    RiMatrixSetZero(m);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(m[i][j], 0.0);
    RiMatrixSetIdentity(m);
    EXPECT_TRUE(isIdentity(m));
    const RtVector t = {1, -2, 3};
    ASSERT_EQ(RiMatrixCreateTranslation(m, inv, t), 0u);
    RtPoint p = {1, 1, 1}, out;
    apply(m, p, out);
    // (1, 1, 1) moved by (1, -2, 3) gives (2, -1, 4). Whole numbers this small are exact, so the
    // tolerance is 0.
    expectPoint(out, 2, -1, 4, 0);
    apply(inv, out, p);
    expectPoint(p, 1, 1, 1, 0);
}

TEST_F(Matrix, ScaleAboutCentre) {
    RtMatrix m, inv;
    const RtPoint centre = {1, 1, 1};
    ASSERT_EQ(RiMatrixCreateScale(m, inv, centre, 2, 2, 2), 0u);
    RtPoint p = {1, 1, 1}, out;
    apply(m, p, out);
    expectPoint(out, 1, 1, 1, 0);
    RtPoint q = {3, 3, 3};
    apply(inv, q, out);
    // The inverse halves the distance from the centre: 1 + (3 - 1) / 2 = 2 on each axis.
    expectPoint(out, 2, 2, 2, 0);
    // Unequal factors: the inverse undoes the scale.
    const RtPoint c2 = {0.5, -3, 7};
    // A negative factor is accepted; only factors without a finite reciprocal are refused.
    ASSERT_EQ(RiMatrixCreateScale(m, inv, c2, 3, -0.5, 8), 0u);
    RtMatrix product;
    RiMatrixMultiply(product, m, inv);
    EXPECT_TRUE(isIdentity(product, 1e-14));
}

TEST_F(Matrix, ScaleRefusals) {
    const double bad[] = {0.0, NAN, INFINITY, 1e-320};
    for (double f : bad) {
        RtMatrix m, inv;
        memset(m, 0x55, sizeof m);
        memset(inv, 0x55, sizeof inv);
        // One bad factor among good ones is enough, and both outputs become the identity, not just
        // the first.
        EXPECT_EQ(RiMatrixCreateScale(m, inv, nullptr, 1, f, 1), REFUSED) << f;
        EXPECT_TRUE(isIdentity(m) && isIdentity(inv)) << f;
        expectRefused("RiMatrixCreateScale");
    }
}

TEST_F(Matrix, ShearExamples) {
    RtMatrix m, inv;
    const RtVector a = {0, 1, 0}, b = {1, 0, 0};
    ASSERT_EQ(RiMatrixCreateShear(m, inv, a, b, M_PI / 4), 0u);
    RtPoint out;
    apply(m, a, out);
    // The shear adds tan 45 degrees = 1 times b, so a lands on (1, 1, 0). Its direction turns by
    // the angle, but its length grows to the square root of 2.
    expectPoint(out, 1, 1, 0);
    EXPECT_TRUE(affineColumn(m));

    // With phi the angle from a to b, the angle must lie strictly between phi - pi and phi. Here
    // phi is pi/2 for the perpendicular pairs, so pi/2 and -pi/2 both fall on a limit. Parallel
    // and opposite vectors span no plane.
    struct Case {
        const char *name;
        RtVector a, b;
        double angle;
    } refusals[] = {
        {"right angle", {0, 1, 0}, {1, 0, 0}, M_PI / 2},
        {"past b", {0, 1, 0}, {1, 0, 0}, 2.0},
        {"opposite", {1, 0, 0}, {-1, 0, 0}, 0.1},
        {"parallel", {1, 0, 0}, {1, 0, 0}, -0.5},
        {"below phi - pi", {0, 1, 0}, {1, 0, 0}, -M_PI / 2},
    };
    for (const Case &c : refusals) {
        memset(m, 0x55, sizeof m);
        EXPECT_EQ(RiMatrixCreateShear(m, inv, c.a, c.b, c.angle), REFUSED) << c.name;
        EXPECT_TRUE(isIdentity(m) && isIdentity(inv)) << c.name;
        expectRefused("RiMatrixCreateShear");
    }
}

// A shear turns a by the angle towards b, in the plane of a and b.
TEST_F(Matrix, ShearTurnsATowardsB) {
    for (int n = 0; n < 200; n++) {
        RtVector a, b;
        unitVector(a);
        unitVector(b);
        const double phi = acos(dot(a, b));
        // Nearly parallel or opposite vectors define the plane poorly, so these draws are skipped
        // and fewer than 200 cases may be tested.
        if (phi > M_PI - 0.05 || phi < 0.05) continue;
        // Stays 0.02 inside both limits, as the shear grows without bound when the angle
        // approaches either of them.
        const double angle = uniform(phi - M_PI + 0.02, phi - 0.02);
        RtMatrix m, inv, product;
        ASSERT_EQ(RiMatrixCreateShear(m, inv, a, b, angle), 0u);
        RtPoint turned;
        apply(m, a, turned);
        const double len = sqrt(dot(turned, turned));
        // The cosine is the same for a turn of either sign, so this checks the size of the angle
        // only; the cross products below check its side.
        EXPECT_NEAR(dot(a, turned) / len, cos(angle), 1e-9);
        // On b's side for a positive angle: the turn is from a towards b.
        const double n1[3] = {a[1] * turned[2] - a[2] * turned[1], a[2] * turned[0] - a[0] * turned[2],
                              a[0] * turned[1] - a[1] * turned[0]};
        const double n2[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        // For a tiny angle the cross product is mostly rounding, and its sign would say nothing.
        if (fabs(angle) > 1e-3) {
            EXPECT_GT(dot(n1, n2) * angle, 0.0);
        }
        RiMatrixMultiply(product, m, inv);
        EXPECT_TRUE(isIdentity(product, 1e-9));
    }
    EXPECT_FALSE(HasFailure()) << "seed " << seed;
}

TEST_F(Matrix, MirrorReflectsInPlane) {
    for (int n = 0; n < 100; n++) {
        RtVector normal;
        unitVector(normal);
        RtPoint q = {uniform(-3, 3), uniform(-3, 3), uniform(-3, 3)};
        RtPoint p = {uniform(-3, 3), uniform(-3, 3), uniform(-3, 3)};
        RtMatrix m, copy, twice;
        ASSERT_EQ(RiMatrixCreateMirror(m, copy, q, normal), 0u);
        // A mirror undoes itself, so the matrix and its inverse must be equal bit for bit.
        EXPECT_EQ(memcmp(m, copy, sizeof m), 0);
        // The signed distance of p from the plane. The image lies twice as far back along the
        // normal: a point at distance 1.5 moves by 3.
        const double dist = (p[0] - q[0]) * normal[0] + (p[1] - q[1]) * normal[1] + (p[2] - q[2]) * normal[2];
        RtPoint out;
        apply(m, p, out);
        expectPoint(out, p[0] - 2 * dist * normal[0], p[1] - 2 * dist * normal[1], p[2] - 2 * dist * normal[2],
                    1e-12);
        RiMatrixMultiply(twice, m, m);
        EXPECT_TRUE(isIdentity(twice, 1e-12));
        EXPECT_TRUE(affineColumn(m));
    }
    EXPECT_FALSE(HasFailure()) << "seed " << seed;
}

TEST_F(Matrix, AbsentArgumentsAreRefused) {
    RtMatrix m;
    RtHPoint h = {0, 0, 0, 1};
    const RtVector v = {0, 0, 1};
    // Each call below leaves out a required argument. Null is also passed for inverses and for the
    // rotation centre, which are optional, so those are not what the diagnostic is about.
    EXPECT_EQ(RiMatrixSetZero(nullptr), BAD_ARG);
    expectRefused("RiMatrixSetZero", BAD_ARG);
    EXPECT_EQ(RiMatrixAssign(m, nullptr), BAD_ARG);
    expectRefused("RiMatrixAssign", BAD_ARG);
    EXPECT_EQ(RiMatrixMultiply(m, nullptr, m), BAD_ARG);
    expectRefused("RiMatrixMultiply", BAD_ARG);
    EXPECT_EQ(RiMatrixInverse(nullptr, 1.0, m), BAD_ARG);
    expectRefused("RiMatrixInverse", BAD_ARG);
    // The determinant has no status to return. The 0.0 looks like the answer for a singular
    // matrix, so only the diagnostic tells the two apart.
    EXPECT_EQ(RiMatrixDeterminant(nullptr), 0.0);
    expectRefused("RiMatrixDeterminant", BAD_ARG);
    EXPECT_EQ(RiMatrixTranspose(m, nullptr), BAD_ARG);
    expectRefused("RiMatrixTranspose", BAD_ARG);
    EXPECT_EQ(RiMatrixCreateTranslation(m, nullptr, nullptr), BAD_ARG);
    expectRefused("RiMatrixCreateTranslation", BAD_ARG);
    EXPECT_EQ(RiMatrixCreateAxisRotation(m, nullptr, nullptr, nullptr, 1.0), BAD_ARG);
    expectRefused("RiMatrixCreateAxisRotation", BAD_ARG);
    EXPECT_EQ(RiMatrixCreateShear(nullptr, nullptr, v, v, 0.1), BAD_ARG);
    expectRefused("RiMatrixCreateShear", BAD_ARG);
    EXPECT_EQ(RiMatrixCreateMirror(m, nullptr, nullptr, v), BAD_ARG);
    expectRefused("RiMatrixCreateMirror", BAD_ARG);
    EXPECT_EQ(RiMatrixMultiplyDoubleHPoint(h, h, nullptr), BAD_ARG);
    expectRefused("RiMatrixMultiplyDoubleHPoint", BAD_ARG);
}

} // namespace
