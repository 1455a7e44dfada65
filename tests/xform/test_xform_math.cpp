// Transform arithmetic, matrix classification and decomposition: rotations
// against Rodrigues' formula, inverses over random matrices, normals under
// non-uniform scale, the classification table and recovered components.
#include <random>
#include <vector>

#include "transform_fixture.h"

namespace {

using TransformMathTest = TransformTest;

constexpr double PI = 3.14159265358979323846;

// out must not be a or b: out[0] is written before the next two lines read the first components of
// both.
void cross(const double *a, const double *b, double *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Rotation of v by angle (radians) about the unit axis k (Rodrigues).
void rodrigues(const double *v, const double *k, double angle, double *out) {
    double kxv[3];
    cross(k, v, kxv);
    // The dot product is taken before the loop writes anything, as is the cross product, so out
    // may be the same array as v.
    const double c = std::cos(angle), s = std::sin(angle), kv = dot(k, v);
    // k must have length 1. For v = (1, 0, 0), k = (0, 0, 1) and 90 degrees, the cross product is
    // (0, 1, 0) and the cosine 0, so the result is (0, 1, 0).
    for (int i = 0; i < 3; ++i) out[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1 - c);
}

TEST_F(TransformMathTest, RotationAboutAnAxisAgreesWithRodrigues) {
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-5, 5);
    for (int n = 0; n < 200; ++n) {
        RtVector axis = {u(rng), u(rng), u(rng)};
        const double len = std::sqrt(dot(axis, axis));
        // A very short axis has no reliable direction. The check comes before the transform is
        // created, so skipping a round leaves nothing to destroy.
        if (len < 1e-3) continue;
        RtPoint centre = {u(rng), u(rng), u(rng)};
        // From -360 to 360 degrees, so both senses and full turns occur.
        const double degrees = u(rng) * 72;
        RtTransform *t = RiTransformCreate();
        ASSERT_EQ(RiTransformRotateAxis(t, centre, axis, degrees), 0u);
        // Only the reference formula gets the unit axis. The transform is given the raw one and
        // has to normalize it itself.
        const double k[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
        RtPoint p = {u(rng), u(rng), u(rng)}, got, want;
        // The formula turns about the origin, so the point is taken relative to the centre first
        // and the centre is added back afterwards.
        const double rel[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        rodrigues(rel, k, degrees * PI / 180, want);
        for (int i = 0; i < 3; ++i) want[i] += centre[i];
        ASSERT_EQ(RiTransformPoint(got, p, t), 0u);
        expectNear3(got, want, 1e-12, "rotated point");
        // A rotation's inverse is its transpose.
        RtMatrix m, inv;
        matrixOf(t, m);
        inverseOf(t, inv);
        // Only the upper 3 x 3 part is compared. The translation rows differ, as the centre is not
        // the origin.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) ASSERT_NEAR(inv[i][j], m[j][i], 1e-13);
        RtPoint back;
        ASSERT_EQ(RiTransformInversePoint(back, got, t), 0u);
        expectNear3(back, p, 1e-12, "inverse point");
        RiTransformDestroy(t);
    }
}

// A random invertible matrix: rotation, positive scales, shear, translation
// and, for every third one, a small perspective column.
void randomMatrix(std::mt19937 &rng, RtMatrix m, int n) {
    std::uniform_real_distribution<double> u(-1, 1), s(0.5, 2);
    RtMatrix a, b, r;
    // Adding 2 keeps the z component at 1 or more, so the length can never come near zero in the
    // division below.
    RtVector axis = {u(rng), u(rng), u(rng) + 2};
    const double len = std::sqrt(dot(axis, axis));
    for (double &v : axis) v /= len;
    // The angle is in radians here, while RiTransformRotateAxis takes degrees.
    RiMatrixCreateAxisRotation(a, nullptr, nullptr, axis, u(rng) * PI);
    RiMatrixSetIdentity(b);
    // The scales are at least 0.5 and the shear stays below the diagonal, so the determinant of
    // the 3 x 3 part is their product, at least 0.125.
    b[0][0] = s(rng);
    b[1][1] = s(rng);
    b[2][2] = s(rng);
    b[1][0] = 0.3 * u(rng);
    b[2][1] = 0.3 * u(rng);
    // With row vectors the left factor acts first: scale and shear, then the rotation.
    RiMatrixMultiply(r, b, a);
    for (int j = 0; j < 3; ++j) r[3][j] = 10 * u(rng);
    // Starts with n = 0, so even a short run has a projective matrix among its cases.
    if (n % 3 == 0) {
        r[0][3] = 0.05 * u(rng);
        r[2][3] = 0.05 * u(rng);
    }
    RiMatrixAssign(m, r);
}

TEST_F(TransformMathTest, MatrixTimesInverseIsTheIdentity) {
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    RtMatrix id;
    RiMatrixSetIdentity(id);
    for (int n = 0; n < 300; ++n) {
        RtMatrix m, inv, product;
        randomMatrix(rng, m, n);
        RtTransform *t = RiTransformDefine(m);
        ASSERT_NE(t, nullptr) << n;
        inverseOf(t, inv);
        // Multiplies by the matrix given to RiTransformDefine, not by one read back, so a matrix
        // altered on the way in would show up too.
        RiMatrixMultiply(product, m, inv);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) ASSERT_NEAR(product[i][j], id[i][j], 1e-12) << n << " [" << i << "][" << j << "]";
        RiTransformDestroy(t);
    }
}

TEST_F(TransformMathTest, NormalsStayPerpendicularUnderNonUniformScale) {
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1), s(0.2, 5);
    for (int n = 0; n < 200; ++n) {
        RtTransform *t = RiTransformCreate();
        const RtPoint o = {u(rng), u(rng), u(rng)};
        // z stays between 0.5 and 1.5, so the axis cannot vanish.
        const RtVector axis = {u(rng), u(rng), 1 + u(rng) * 0.5};
        ASSERT_EQ(RiTransformScale(t, s(rng), s(rng), s(rng)), 0u);
        ASSERT_EQ(RiTransformRotateAxis(t, o, axis, 360 * u(rng)), 0u);
        // Every other round scales again after the rotation. The two scales then have different
        // axes, which shears the space and is the harder case for normals.
        if (n % 2) {
            ASSERT_EQ(RiTransformScale(t, s(rng), s(rng), s(rng)), 0u);
        }
        RtVector normal = {u(rng), u(rng), u(rng)}, seedv = {u(rng), u(rng), u(rng)}, tangent;
        // The cross product is perpendicular to the normal whatever seedv is. It shrinks towards
        // zero when the two are nearly parallel, and such a tangent is of no use.
        cross(normal, seedv, tangent);
        if (std::sqrt(dot(tangent, tangent)) < 1e-3) continue;
        RtPoint p = {u(rng), u(rng), u(rng)};
        RtVector tn, tt;
        ASSERT_EQ(RiTransformNormal(tn, p, normal, t), 0u);
        // The tangent goes through the matrix itself. A normal sent the same way would lose the
        // right angle under unequal scales, so it needs the transposed inverse.
        ASSERT_EQ(RiTransformVector(tt, tangent, t), 0u);
        EXPECT_NEAR(std::sqrt(dot(tn, tn)), 1.0, 1e-12);
        // Dividing by the length of tt is enough to get the cosine, as tn was just shown to have
        // length 1.
        EXPECT_NEAR(dot(tn, tt) / std::sqrt(dot(tt, tt)), 0.0, 1e-12) << n;
        // The inverse normal brings the normal back (up to its length).
        RtVector back;
        RtPoint q;
        RiTransformPoint(q, p, t);
        // The inverse direction takes the point in the transformed space, hence q and not p.
        ASSERT_EQ(RiTransformInverseNormal(back, q, tn, t), 0u);
        const double nl = std::sqrt(dot(normal, normal));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], normal[i] / nl, 1e-10);
        RiTransformDestroy(t);
    }
}

TEST_F(TransformMathTest, ArithmeticEdgeCases) {
    const RtPoint origin = {0, 0, 0}, zeroNormal = {0, 0, 0};
    RtTransform *id = RiTransformCreate();
    // A null transform has to behave like the identity in each of these calls.
    for (RtTransform *t : {(RtTransform *)nullptr, id}) {
        RtVector out = {9, 9, 9};
        EXPECT_EQ(RiTransformNormal(out, origin, zeroNormal, t), 0u);
        // A zero normal comes back as zero: dividing by its length would give NaN.
        expectNear3(out, zeroNormal, 0);
        RtPoint p = {1, 2, 3}, q;
        EXPECT_EQ(RiTransformInversePoint(q, p, t), 0u);
        expectNear3(q, p, 0);
    }
    RtTransform *move = RiTransformCreate();
    const RtVector offset = {1, 2, 3};
    RiTransformTranslate(move, offset);
    RtPoint p;
    RiTransformPoint(p, origin, move);
    expectNear3(p, offset, 0);
    const RtVector x = {1, 0, 0};
    RtVector v;
    RiTransformVector(v, x, move);
    // A vector is a direction without a position, so the translation must not touch it.
    expectNear3(v, x, 0);
    RiTransformInversePoint(p, offset, move);
    expectNear3(p, origin, 0);
    RiTransformInverseVector(v, x, move);
    expectNear3(v, x, 0);

    RtTransform *uniform = RiTransformCreate();
    RiTransformScale(uniform, 2, 2, 2);
    const RtVector z = {0, 0, 1};
    RiTransformNormal(v, origin, z, uniform);
    expectNear3(v, z, 1e-15);

    RtTransform *stretch = RiTransformCreate();
    RiTransformScale(stretch, 2, 1, 1);
    const RtVector n11 = {1, 1, 0};
    RiTransformNormal(v, origin, n11, stretch);
    // Normals are divided by the scale: (1, 1, 0) becomes (0.5, 1, 0), whose length is the root of
    // 0.25 + 1.
    const RtVector want = {0.5 / std::sqrt(1.25), 1 / std::sqrt(1.25), 0};
    expectNear3(v, want, 1e-12);

    // A projective matrix whose weight is x + 1.
    RtMatrix pm;
    RiMatrixSetIdentity(pm);
    pm[0][3] = 1;
    RtTransform *proj = RiTransformDefine(pm);
    ASSERT_NE(proj, nullptr);
    // The mask removes the low bits, which tell the kind of transform, and leaves the class of the
    // matrix.
    EXPECT_EQ(RiTransformGetType(proj) & 0xFF0u, RI_XFORM_PROJECTIVE);
    const RtPoint minus1 = {-1, 0, 0}, plus1 = {1, 0, 0};
    // At x = -1 the weight is 0 and no image exists. The values of 7 show that a refused call
    // leaves its destination alone.
    RtPoint untouched = {7, 7, 7};
    EXPECT_EQ(RiTransformPoint(untouched, minus1, proj), 0x40000012u);
    EXPECT_EQ(untouched[0], 7.0);
    EXPECT_EQ(RiTransformPoint(p, plus1, proj), 0u);
    // At x = 1 the weight is 2, so 1 / 2 remains.
    const RtPoint half = {0.5, 0, 0};
    expectNear3(p, half, 1e-15);
    // Under a projective matrix the image of a direction depends on where it starts. This call is
    // given no point, so it must refuse.
    EXPECT_EQ(RiTransformVector(v, x, proj), 0x40000012u);
    // Bounds whose corners reach weight 0 have no finite image: refused.
    const RtBounds box = {-1, 1, -1, 1, -1, 1};
    RtBounds out = {5, 5, 5, 5, 5, 5};
    EXPECT_EQ(RiTransformBounds(out, box, proj), 0x40000012u);
    EXPECT_EQ(out[0], 5.0);

    RtTransform *turn = RiTransformCreate();
    RiTransformRotateAxis(turn, origin, z, 45);
    ASSERT_EQ(RiTransformBounds(out, box, turn), 0u);
    const double r2 = std::sqrt(2.0);
    // The corner (1, 1) turns to (0, root of 2), so the box around the turned corners grows in x
    // and y and keeps its height.
    const double wantBox[6] = {-r2, r2, -r2, r2, -1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], wantBox[i], 1e-12) << i;

    RtPlaneEquation plane;
    const RtPoint on = {0, 0, 5};
    EXPECT_EQ(RiTransformPlane(plane, on, z, id), 0u);
    // The fourth coefficient is minus the dot product of normal and point: -(1 * 5).
    EXPECT_EQ(plane[3], -5.0);
    // A plane moved by the translation still contains the moved point.
    EXPECT_EQ(RiTransformPlane(plane, on, z, move), 0u);
    RtPoint moved;
    RiTransformPoint(moved, on, move);
    EXPECT_NEAR(plane[0] * moved[0] + plane[1] * moved[1] + plane[2] * moved[2] + plane[3], 0, 1e-12);
    RtHPoint h = {1, 1, 1, 1}, hout;
    EXPECT_EQ(RiTransformHPoint(hout, h, move), 0u);
    // The translation is multiplied by the weight of the point: 1 + 1 * 1 = 2, and the weight
    // itself stays 1.
    EXPECT_EQ(hout[0], 2.0);
    EXPECT_EQ(hout[3], 1.0);
    EXPECT_EQ(RiTransformPoint(nullptr, origin, move), 0x40000012u);
    for (RtTransform *t : {id, move, uniform, stretch, proj, turn}) RiTransformDestroy(t);
}

struct ClassifyCase {
    const char *name;
    // For example, key 12 is row 3, column 0, the x translation.
    std::vector<std::pair<int, double>> entries; // (row * 4 + column, value) over the identity
    RtNat32 flags;
    bool mirror;
    double scale; // checked when not NaN
};

TEST_F(TransformMathTest, ClassificationTable) {
    const double NA = std::nan("");
    const double c = 0, s = 1; // 90 degrees about z
    // Flags in the table: 0x20 for rotations, translations and uniform scales, 0x40 for other
    // affine matrices, 0x80 for a perspective column or a weight other than 1, and 0x100 for
    // matrices without an inverse. An expected scale of 0 means that no single factor is reported,
    // which includes a rotation or uniform scale combined with a translation. A weight of 2 halves
    // every point, hence 0.5.
    const std::vector<ClassifyCase> cases = {
        {"identity", {}, 0, false, NA},
        {"translation", {{12, 1}, {13, 2}, {14, 3}}, 0x20, false, 1},
        {"rotation with translation", {{0, c}, {1, s}, {4, -s}, {5, c}, {12, 5}}, 0x20, false, 0},
        {"rotation", {{0, c}, {1, s}, {4, -s}, {5, c}}, 0x20, false, 1},
        {"uniform scale", {{0, 2}, {5, 2}, {10, 2}}, 0x20, false, 2},
        {"uniform scale with translation", {{0, 2}, {5, 2}, {10, 2}, {13, 1}}, 0x20, false, 0},
        {"point reflection", {{0, -1}, {5, -1}, {10, -1}}, 0x40, true, 0},
        {"non-uniform scale", {{0, 1}, {5, 2}, {10, 3}}, 0x40, false, 0},
        {"shear", {{4, 0.5}}, 0x40, false, 0},
        {"tiny perspective", {{3, 1e-11}}, 0, false, NA},
        {"perspective", {{3, 1e-9}}, 0x80, false, NA},
        {"weight 2", {{15, 2}}, 0x80, false, 0.5},
        {"zero row", {{5, 0}}, 0x100, false, NA},
        {"zero weight", {{15, 0}}, 0x100, false, NA},
        {"singular perspective", {{3, 1}, {0, 0}, {5, 0}}, 0x100, false, NA},
    };
    for (const ClassifyCase &k : cases) {
        SCOPED_TRACE(k.name);
        RtMatrix m, inv;
        RiMatrixSetIdentity(m);
        for (auto [at, value] : k.entries) m[at / 4][at % 4] = value;
        // Both outputs start with wrong values, so a classification that forgets to write one is
        // noticed wherever that output is checked.
        double scale = -7;
        bool mirror = !k.mirror;
        EXPECT_EQ(xfClassify4(m, inv, &scale, &mirror), k.flags);
        EXPECT_EQ(mirror, k.mirror);
        if (!std::isnan(k.scale)) {
            EXPECT_NEAR(scale, k.scale, 1e-15);
        }
        // A singular matrix has no inverse, so inv means nothing in that case.
        if (k.flags != 0x100) {
            RtMatrix product, id;
            RiMatrixMultiply(product, m, inv);
            RiMatrixSetIdentity(id);
            expectMatrixNear(product, id, 1e-10); // entries below 1e-10 count as zero
        }
    }
    // The inverse of a translation is the opposite translation.
    RtMatrix m, inv;
    RiMatrixSetIdentity(m);
    m[3][0] = 1;
    m[3][1] = 2;
    m[3][2] = 3;
    double scale;
    bool mirror;
    ASSERT_EQ(xfClassify4(m, inv, &scale, &mirror), 0x20u);
    EXPECT_EQ(inv[3][0], -1.0);
    EXPECT_EQ(inv[3][2], -3.0);
}

TEST_F(TransformMathTest, DecompositionRecoversTheComponents) {
    const unsigned seed = testSeed();
    std::mt19937 rng(seed);
    // The angle about y stays within 80 degrees. At 90 the turns about x and z would coincide and
    // could not be told apart. The other two stay within 170, away from the jump between 180 and
    // -180.
    std::uniform_real_distribution<double> s(0.2, 4), a(-80, 80), w(-170, 170), d(-10, 10);
    const RtPoint o = {0, 0, 0};
    const RtVector x = {1, 0, 0}, y = {0, 1, 0}, z = {0, 0, 1};
    for (int n = 0; n < 200; ++n) {
        const double sc[3] = {s(rng), s(rng), s(rng)};
        const double rot[3] = {w(rng), a(rng), w(rng)}; // about x, y, z in degrees
        const RtVector move = {d(rng), d(rng), d(rng)};
        RtTransform *t = RiTransformCreate();
        // The order is fixed: scale, then x, y and z, then translation. The decomposition assumes
        // it, and another order would give other angles for the same matrix.
        ASSERT_EQ(RiTransformScale(t, sc[0], sc[1], sc[2]), 0u);
        ASSERT_EQ(RiTransformRotateAxis(t, o, x, rot[0]), 0u);
        ASSERT_EQ(RiTransformRotateAxis(t, o, y, rot[1]), 0u);
        ASSERT_EQ(RiTransformRotateAxis(t, o, z, rot[2]), 0u);
        ASSERT_EQ(RiTransformTranslate(t, move), 0u);
        double c[16];
        ASSERT_EQ(RiTransformGetComponents(t, c), 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(c[i], sc[i], 1e-9) << n;
            EXPECT_NEAR(c[3 + i], 0, 1e-9) << n;
            // Angles go in as degrees and come out as radians.
            EXPECT_NEAR(c[6 + i], rot[i] * PI / 180, 1e-9) << n;
            EXPECT_NEAR(c[9 + i], move[i], 1e-9) << n;
            // Exactly zero, not just near it: a matrix without perspective must not pick up
            // rounding noise in these places.
            EXPECT_EQ(c[12 + i], 0.0);
        }
        // The last component is 0 for a matrix without perspective and 1 for the projective one
        // below, so it must not be taken for the weight m[3][3].
        EXPECT_EQ(c[15], 0.0);
        RiTransformDestroy(t);
    }
    // diag(2, 3, 4) with translation (1, 2, 3).
    RtMatrix m;
    RiMatrixSetIdentity(m);
    m[0][0] = 2;
    m[1][1] = 3;
    m[2][2] = 4;
    m[3][0] = 1;
    m[3][1] = 2;
    m[3][2] = 3;
    RtTransform *t = RiTransformDefine(m);
    double c[16];
    ASSERT_EQ(RiTransformGetComponents(t, c), 0u);
    const double want[16] = {2, 3, 4, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0};
    // No rotation and no rounding is involved here, so every component must come back exactly.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], want[i]) << i;
    RiTransformDestroy(t);
    // A perspective column is recovered too.
    RiMatrixSetIdentity(m);
    m[0][3] = 0.25;
    t = RiTransformDefine(m);
    ASSERT_EQ(RiTransformGetComponents(t, c), 0u);
    EXPECT_NEAR(c[12], 0.25, 1e-15);
    EXPECT_NEAR(c[15], 1, 1e-15);
    RiTransformDestroy(t);
    // A null transform is allowed and means the identity, as the next call shows. What is refused
    // here is the null destination.
    EXPECT_EQ(RiTransformGetComponents(nullptr, nullptr), 0x40000012u);
    // The identity decomposes into unit scales.
    ASSERT_EQ(RiTransformGetComponents(nullptr, c), 0u);
    EXPECT_EQ(c[0], 1.0);
}

TEST_F(TransformMathTest, DecompositionRefusesAZeroWeight) {
    // A zero weight with a perspective column is still invertible, so it can
    // become a transform; its decomposition answers the warning.
    RtMatrix m;
    RiMatrixSetIdentity(m);
    m[0][3] = 1;
    m[3][0] = 1;
    // The x and weight rows now hold (1, 1) and (1, 0) in those two columns, with determinant -1,
    // so the matrix can be inverted although its corner is 0.
    m[3][3] = 0;
    RtTransform *t = RiTransformDefine(m);
    ASSERT_NE(t, nullptr);
    double c[16] = {};
    // A marker that must survive: on the warning nothing may be written to the components.
    c[0] = 42;
    EXPECT_EQ(RiTransformGetComponents(t, c), 0x2000000Au);
    EXPECT_EQ(c[0], 42.0);
    RiTransformDestroy(t);
}

} // namespace
