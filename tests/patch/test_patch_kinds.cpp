// Bicubic patches under the four standard bases, bilinear patches and patch
// meshes: evaluation, bounds, routing to sub-patches and bases access.
#include <cmath>
#include <random>
#include <sstream>

#include "patch_fixture.h"
#include "pyref.h"

namespace {

// Builds a 4 by 4 control net with the column index running fastest: x near the column, y near the
// row, z around 0, and up to 1 of jitter on the three coordinates. Point 6 lands near column 2,
// row 1. A rational net stores (x*w, y*w, z*w, w), so it has 64 doubles instead of 48, and its
// weights stay positive, from 0.5 to 2.
std::vector<double> grid16(std::mt19937 &g, bool rational) {
    std::uniform_real_distribution<double> U(-1, 1), W(0.5, 2);
    std::vector<double> pts;
    for (int k = 0; k < 16; ++k) {
        const double w = rational ? W(g) : 1;
        for (int x = 0; x < 3; ++x) pts.push_back((U(g) + (x == 0 ? k % 4 : x == 1 ? k / 4 : 0)) * w);
        if (rational) pts.push_back(w);
    }
    return pts;
}

// The component index is printed on failure, so a report tells which of x, y and z went wrong.
void expectNear3(const double *a, const double *b, double tol) {
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(a[x], b[x], tol) << x;
}

// Index 0 is Bezier, 1 the uniform B-spline, 2 Catmull-Rom and 3 Hermite. The tests compare the
// returned address with what a patch stores, so it has to stay the same from call to call. A
// failed lookup is recorded without stopping the test, and the result may then be null.
const RtBasis *standard(RtNat32 i) {
    const RtBasis *b = nullptr;
    EXPECT_EQ(RiGetStandardCubicBasis(i, &b), 0u);
    return b;
}

} // namespace

// No bases are set on the bicubic patch here, so the test also pins down its default: cubic Bezier
// in both directions, equal to a Bezier patch of order 4 by 4 over the same net.
TEST_F(PatchTest, BicubicBezierBasisEqualsTheBezierPatch) {
    std::mt19937 g(3);
    for (int rational = 0; rational < 2; ++rational) {
        const std::vector<double> pts = grid16(g, rational);
        RtPrim *cub = RiPrimitiveCreateBiCubicPatch(rational, pts.data());
        RtPrim *bez = RiPrimitiveCreateBezierPatch(rational, 4, 4, pts.data());
        ASSERT_NE(cub, nullptr);
        ASSERT_NE(bez, nullptr);
        std::uniform_real_distribution<double> T(0, 1);
        for (int s = 0; s < 50; ++s) {
            const double uv[2] = {T(g), T(g)};
            double a[6][3], b[6][3];
            // The six vectors come back as P, Pu, Pv, Puu, Puv, Pvv. In the rational pass the
            // derivatives also go through the quotient rule, so an error in a weight's derivative
            // shows even where the points agree.
            ASSERT_EQ(RiPrimitiveSurfaceDerivs2(cub, uv, a[0], a[1], a[2], a[3], a[4], a[5]), 0u);
            ASSERT_EQ(RiPrimitiveSurfaceDerivs2(bez, uv, b[0], b[1], b[2], b[3], b[4], b[5]), 0u);
            for (int v = 0; v < 6; ++v) expectNear3(a[v], b[v], 1e-11);
        }
        RiPrimitiveDestroy(cub);
        RiPrimitiveDestroy(bez);
    }
}

TEST_F(PatchTest, BicubicBSplineBasisEqualsScipyUniformCubic) {
    std::mt19937 g(5);
    const std::vector<double> pts = grid16(g, false);
    RtPrim *p = RiPrimitiveCreateBiCubicPatch(0, pts.data());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(RiPrimitiveSetBases(p, standard(1), standard(1)), 0u);
    std::ostringstream in;
    // 17 significant digits let a double survive the trip through text unchanged; with fewer, the
    // reference would be computed from slightly different points.
    in.precision(17);
    for (double x : pts) in << x << ' ';
    std::vector<double> uvs;
    std::uniform_real_distribution<double> T(0, 1);
    // Twenty numbers make ten (u, v) pairs, read back below as uvs[2 * s] and uvs[2 * s + 1].
    for (int s = 0; s < 20; ++s) uvs.push_back(T(g));
    for (double x : uvs) in << x << ' ';
    // With knots 0 to 7 and degree 3, the four basis functions are all in play just on the span
    // from 3 to 4, so patch parameter 0.25 becomes 3.25 there. The identity matrix as coefficients
    // makes b(t) return the four weights at once. The net is indexed row first, hence v goes with
    // j and u with i.
    const char *script = R"PY(
import sys
import numpy as np
from scipy.interpolate import BSpline
v = [float(x) for x in open(sys.argv[1]).read().split()]
P = np.array(v[:48]).reshape(4, 4, 3)
b = BSpline(np.arange(8.0), np.eye(4), 3)
out = []
for k in range(48, len(v), 2):
    u, w = v[k], v[k + 1]
    out.extend(np.einsum('j,i,jix->x', b(3 + w), b(3 + u), P))
    out.extend(np.einsum('j,i,jix->x', b(3 + w), b(3 + u, nu=1), P))
print(' '.join(repr(float(x)) for x in out))
)PY";
    const std::vector<double> ref = runPython(script, in.str());
    // Ten samples with three numbers for P and three for Pu give 60 values. The size is asserted
    // before the loop indexes into them, since a failed script could return fewer.
    ASSERT_EQ(ref.size(), 10u * 6);
    for (int s = 0; s < 10; ++s) {
        double P[3], Pu[3], Pv[3];
        ASSERT_EQ(RiPrimitiveSurfaceDerivs1(p, &uvs[2 * s], P, Pu, Pv), 0u);
        expectNear3(P, &ref[6 * s], 1e-12);
        expectNear3(Pu, &ref[6 * s + 3], 1e-12);
    }
    RiPrimitiveDestroy(p);
}

TEST_F(PatchTest, CatmullRomAndHermiteBasesPassThroughTheirPoints) {
    std::mt19937 g(9);
    const std::vector<double> pts = grid16(g, false);
    // Addresses a control point by column and row: P(2, 1) is point 6, which starts at double 18.
    auto P = [&](int c, int r) { return &pts[3 * (c + 4 * r)]; };
    RtPrim *p = RiPrimitiveCreateBiCubicPatch(0, pts.data());
    ASSERT_NE(p, nullptr);
    double Q[3];
    ASSERT_EQ(RiPrimitiveSetBases(p, standard(2), standard(2)), 0u);
    const double a[2] = {0, 0}, b[2] = {1, 1}, c[2] = {0, 1}, d[2] = {1, 0};
    RiPrimitiveSurfacePoint(p, a, Q);
    // A Catmull-Rom segment runs between its two middle points, so the patch spans the inner
    // square of the net, from column 1, row 1 to column 2, row 2. The outer ring just shapes the
    // tangents.
    expectNear3(Q, P(1, 1), 1e-12);
    RiPrimitiveSurfacePoint(p, b, Q);
    expectNear3(Q, P(2, 2), 1e-12);
    ASSERT_EQ(RiPrimitiveSetBases(p, standard(3), standard(3)), 0u);
    // The Hermite basis takes its four inputs as point, tangent, point, tangent. The corners
    // therefore come from columns and rows 0 and 2, and uv (1, 0) must give column 2, row 0. The
    // entries with odd indices are not positions.
    const struct {
        const double *uv;
        int c, r;
    } hermite[] = {{a, 0, 0}, {b, 2, 2}, {c, 0, 2}, {d, 2, 0}};
    for (const auto &h : hermite) {
        RiPrimitiveSurfacePoint(p, h.uv, Q);
        expectNear3(Q, P(h.c, h.r), 1e-12);
    }
    // Weights of the first three bases sum to 1, the Hermite ones do not.
    for (RtNat32 i = 0; i < 4; ++i) {
        const RtBasis *B = standard(i);
        double sum = 0;
        const double t = 0.37;
        // Row 0 of the matrix holds the cubic coefficients and row 3 the constants, while column k
        // belongs to control point k; this is Horner's rule for one weight. The Hermite tangent
        // weights add 2t^3 - 3t^2 + t to the sum, which vanishes at 0, 0.5 and 1. At 0.37 it is
        // about 0.061, so the sum is near 1.061 and the two cases separate clearly.
        for (int k = 0; k < 4; ++k) sum += ((B->m[0][k] * t + B->m[1][k]) * t + B->m[2][k]) * t + B->m[3][k];
        if (i < 3) EXPECT_NEAR(sum, 1.0, 1e-15);
        else EXPECT_GT(std::fabs(sum - 1.0), 1e-3);
    }
    const RtBasis *none = nullptr;
    // Index 4 is one past the last standard basis and must be refused with a status.
    EXPECT_EQ(RiGetStandardCubicBasis(4, &none), 0x40000012u);
    RiPrimitiveDestroy(p);
}

// The box of the control points is not enough for this bound. Catmull-Rom weights can be negative,
// so the surface may leave the hull of its net, and Hermite nets hold tangents among their points.
// The sixteen pairs of bases cover the mixed cases too.
TEST_F(PatchTest, BicubicBoundHoldsSamplesUnderEveryBasis) {
    std::mt19937 g(13);
    // The class callbacks are called directly with the patch record, without going through the
    // primitive's own functions.
    auto bound = (RtSurfBoundFunc)RiSurfaceClassFind("sm:bicubic-patch")->callbacks[RI_SURF_CB_BOUND];
    ASSERT_NE(bound, nullptr);
    for (int rational = 0; rational < 2; ++rational) {
        const std::vector<double> pts = grid16(g, rational);
        RtPrim *p = RiPrimitiveCreateBiCubicPatch(rational, pts.data());
        ASSERT_NE(p, nullptr);
        for (RtNat32 bu = 0; bu < 4; ++bu)
            for (RtNat32 bv = 0; bv < 4; ++bv) {
                ASSERT_EQ(RiPrimitiveSetBases(p, standard(bu), standard(bv)), 0u);
                void *rec = record(p);
                // Rectangles are given as u from, u to, v from, v to. The third one runs backwards
                // in both directions (0.9 to 0.3 and 0.6 to 0.55), and its bound must still hold
                // the samples between those ends.
                const double boxes[3][4] = {{0, 1, 0, 1}, {0.2, 0.7, 0.1, 0.9}, {0.9, 0.3, 0.6, 0.55}};
                for (const auto &b : boxes) {
                    double box[6];
                    ASSERT_EQ(bound(rec, b, box), 0u);
                    for (int s = 0; s < 400; ++s) {
                        // A 20 by 20 lattice that includes the rectangle's edges: dividing by 19
                        // makes index 19 land on the far end. The signed difference also makes it
                        // work for the reversed rectangle.
                        const double uv[2] = {b[0] + (b[1] - b[0]) * (s % 20) / 19.0,
                                              b[2] + (b[3] - b[2]) * (s / 20) / 19.0};
                        double P[3];
                        const auto point = (RtSurfPointFunc)RiSurfaceClassFind("sm:bicubic-patch")->callbacks[1];
                        ASSERT_EQ(point(rec, uv, P), 0u);
                        for (int x = 0; x < 3; ++x) {
                            // The box is laid out as minimum and maximum per axis, so y uses
                            // entries 2 and 3. The 1e-12 of slack allows for rounding, and the
                            // message prints the u and v basis numbers side by side.
                            EXPECT_GE(P[x], box[2 * x] - 1e-12) << bu << bv;
                            EXPECT_LE(P[x], box[2 * x + 1] + 1e-12) << bu << bv;
                        }
                    }
                }
                const double flat[4] = {0.5, 0.5, 0, 1};
                double box[6];
                // A rectangle with no width in u has no area to bound and is answered with status
                // 2.
                EXPECT_EQ(bound(rec, flat, box), 2u);
            }
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PatchTest, CallersMatrixIsCopiedIntoThePatch) {
    std::mt19937 g(17);
    const std::vector<double> pts = grid16(g, false);
    RtPrim *p = RiPrimitiveCreateBiCubicPatch(0, pts.data());
    ASSERT_NE(p, nullptr);
    // A matrix with Catmull-Rom values but an address of its own, so that the patch cannot
    // recognise it as the standard one by pointer.
    auto *mine = new RtBasis(*standard(2));
    ASSERT_EQ(RiPrimitiveSetBases(p, mine, standard(1)), 0u);
    const RtBasis *u = nullptr, *v = nullptr;
    ASSERT_EQ(RiPrimitiveGetBases(p, &u, &v), 0u);
    EXPECT_NE(u, mine);
    // The two directions behave differently: a standard basis is kept by address, while the
    // caller's matrix is replaced by the patch's own copy, with equal bytes at another address.
    EXPECT_EQ(v, standard(1));
    EXPECT_EQ(std::memcmp(u, mine, sizeof *mine), 0);
    // The caller's matrix may go: the patch still evaluates as Catmull-Rom along u.
    std::memset((void *)mine, 0xFF, sizeof *mine);
    delete mine;
    const double uv[2] = {0.4, 0.6};
    double P[3];
    EXPECT_EQ(RiPrimitiveSurfacePoint(p, uv, P), 0u);
    // A double with all its bytes 0xFF is a NaN, so if the patch still read the overwritten
    // matrix, x would not be finite.
    EXPECT_TRUE(std::isfinite(P[0]));
    // Bases of a Bezier or bilinear patch cannot be set.
    RtPrim *bez = RiPrimitiveCreateBezierPatch(0, 4, 4, pts.data());
    // A bilinear patch needs four corners, so it uses just the first 12 of the 48 values.
    RtPrim *lin = RiPrimitiveCreateBiLinearPatch(0, pts.data());
    EXPECT_EQ(RiPrimitiveSetBases(bez, standard(0), standard(0)), 0x40000012u);
    EXPECT_EQ(RiPrimitiveSetBases(lin, standard(0), standard(0)), 0x40000012u);
    RiPrimitiveDestroy(bez);
    RiPrimitiveDestroy(lin);
    RiPrimitiveDestroy(p);
}

TEST_F(PatchTest, BilinearPatchEvaluationAndBound) {
    const double pts[12] = {0, 0, 0, 2, 0, 1, 0, 3, 0, 2, 3, 4};
    RtPrim *p = RiPrimitiveCreateBiLinearPatch(0, pts);
    ASSERT_NE(p, nullptr);
    const double mid[2] = {0.5, 0.5};
    double P[3], Pu[3], Pv[3], Puu[3], Puv[3], Pvv[3];
    ASSERT_EQ(RiPrimitiveSurfaceDerivs2(p, mid, P, Pu, Pv, Puu, Puv, Pvv), 0u);
    // The corners come in the order (0,0), (1,0), (0,1), (1,1). At the middle, z is (0 + 1 + 0 +
    // 4) / 4 = 1.25, and Pu is the mean of the two u edges, (2, 0, 1) and (2, 0, 4), which is (2,
    // 0, 2.5).
    const double mean[3] = {1, 1.5, 1.25}, pu[3] = {2, 0, 2.5};
    expectNear3(P, mean, 1e-15);
    expectNear3(Pu, pu, 1e-15);
    // Weights 2 everywhere: the same surface as the corners divided by 2.
    double h[16];
    for (int k = 0; k < 4; ++k) {
        // The coordinates are copied without multiplying by the weight. Read as homogeneous points
        // they stand for half the position, which is why the result is compared with half the
        // mean.
        for (int x = 0; x < 3; ++x) h[4 * k + x] = pts[3 * k + x];
        h[4 * k + 3] = 2;
    }
    RtPrim *r = RiPrimitiveCreateBiLinearPatch(1, h);
    ASSERT_NE(r, nullptr);
    double Q[3];
    ASSERT_EQ(RiPrimitiveSurfacePoint(r, mid, Q), 0u);
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(Q[x], mean[x] / 2, 1e-15);
    // Weights differing along u bend it: Puu is not zero.
    h[7] = 4;
    // Entries 7 and 15 are the weights of the two corners at u = 1, so the weight now grows from 2
    // to 4 along u. Then x = 2u / (2 + 2u), whose second derivative at 0.5 is about -0.59.
    h[15] = 4;
    RtPrim *bent = RiPrimitiveCreateBiLinearPatch(1, h);
    ASSERT_EQ(RiPrimitiveSurfaceDerivs2(bent, mid, P, Pu, Pv, Puu, Puv, Pvv), 0u);
    EXPECT_GT(std::fabs(Puu[0]) + std::fabs(Puu[1]) + std::fabs(Puu[2]), 1e-3);
    auto bound = (RtSurfBoundFunc)RiSurfaceClassFind("sm:bilinear-patch")->callbacks[RI_SURF_CB_BOUND];
    double box[6];
    const double whole[4] = {0, 1, 0, 1}, half[4] = {0, 0.5, 0, 1};
    ASSERT_EQ(bound(record(p), whole, box), 0u);
    const double expect[6] = {0, 2, 0, 3, 0, 4};
    // Exact comparison works because the box of the whole patch is made of corner coordinates.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], expect[k]);
    ASSERT_EQ(bound(record(p), half, box), 0u);
    // Cutting at u = 0.5 gives the new corners (1, 0, 0.5) and (1, 3, 2). With the two old ones at
    // u = 0, x reaches 1 and z reaches 2.
    const double expectHalf[6] = {0, 1, 0, 3, 0, 2};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expectHalf[k], 1e-15);
    RiPrimitiveDestroy(p);
    RiPrimitiveDestroy(r);
    RiPrimitiveDestroy(bent);
}

TEST_F(PatchTest, MeshRoutesToSubPatches) {
    const double pts[18] = {0, 0, 0, 1, 0, 0, 3, 0, 1, 0, 1, 0, 1, 1, 0, 3, 1, 1};
    RtPrim *m = RiPrimitiveCreateBiLinearMesh(0, 3, 0, 2, 0, pts);
    ASSERT_NE(m, nullptr);
    auto *mesh = record<RtPatchMesh>(m);
    // Three points by two make two sub-patches in u and one in v.
    ASSERT_EQ(mesh->head.nu, 2u);
    ASSERT_EQ(mesh->head.nv, 1u);
    const struct {
        double u, v, x;
    } cases[] = {{0.5, 0.5, 1}, {1.0, 0.5, 3}, {0.25, 0.5, 0.5}, {0.75, 0, 2}};
    // The sub-patches share the unit range evenly even though the columns stand at x = 0, 1 and 3.
    // So u = 0.25 is the middle of the first (0.5) and u = 0.75 the middle of the second (2). At u
    // = 1 the lookup has to stay in the last sub-patch and not step past it.
    for (const auto &c : cases) {
        const double uv[2] = {c.u, c.v};
        double P[3];
        ASSERT_EQ(RiPrimitiveSurfacePoint(m, uv, P), 0u);
        EXPECT_NEAR(P[0], c.x, 1e-15) << c.u;
    }
    const double at[2] = {0.25, 0.5};
    double P[3], Pu[3], Pv[3];
    ASSERT_EQ(RiPrimitiveSurfaceDerivs1(m, at, P, Pu, Pv), 0u);
    EXPECT_NEAR(Pu[0], 2.0, 1e-15); // twice the sub-patch's Pu of 1
    RiPrimitiveDestroy(m);
    // A new mesh at the same address never meets a stale locate cache.
    RtPrim *m2 = RiPrimitiveCreateBiLinearMesh(0, 3, 0, 2, 0, pts);
    ASSERT_EQ(RiPrimitiveSurfacePoint(m2, at, P), 0u);
    EXPECT_NEAR(P[0], 0.5, 1e-15);
    RiPrimitiveDestroy(m2);
}

TEST_F(PatchTest, BicubicMeshCountsAndWrap) {
    std::vector<double> pts;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 8; ++i) pts.insert(pts.end(), {(double)i, (double)j, 0.0});
    const struct {
        RtNat32 nu, step;
        RtInt32 wrap;
        int subs; // -1: refused
    } cases[] = {{7, 3, 0, 2}, {8, 3, 0, -1}, {8, 1, 0, 5}, {8, 2, 1, 4}, {3, 1, 0, -1}};
    // Without wrap the count is (nu - 4) / step + 1 and the division must be exact: 7 points at
    // step 3 give 2, but 8 at step 3 leave a remainder and are refused, as are fewer than 4
    // points. With wrap the count is nu / step, so 8 at step 2 give 4.
    for (const auto &c : cases) {
        RtPrim *p = RiPrimitiveCreateBiCubicMesh(0, c.nu, c.step, c.wrap, 4, 1, 0, pts.data());
        if (c.subs < 0) {
            EXPECT_EQ(p, nullptr) << c.nu << " " << c.step;
            continue;
        }
        ASSERT_NE(p, nullptr);
        auto *m = record<RtPatchMesh>(p);
        EXPECT_EQ((int)m->head.nu, c.subs);
        EXPECT_EQ(m->head.nv, 1u);
        if (c.wrap) {
            // The last sub-patch uses columns 6, 7, 0, 1.
            auto *last = m->sub_patches[3];
            EXPECT_EQ(last->shared[0][0], 6.0);
            EXPECT_EQ(last->shared[2][0], 0.0);
            EXPECT_EQ(flags(p) & RI_SURF_U_CLOSED, RI_SURF_U_CLOSED);
        }
        // Bases go to every sub-patch.
        ASSERT_EQ(RiPrimitiveSetBases(p, standard(1), standard(2)), 0u);
        // There is one row of sub-patches, so head.nu is also their total number.
        for (RtNat32 k = 0; k < m->head.nu; ++k)
            EXPECT_EQ(((RtBiCubicPatch *)m->sub_patches[k])->u_basis, standard(1));
        const RtBasis *u = nullptr, *v = nullptr;
        ASSERT_EQ(RiPrimitiveGetBases(p, &u, &v), 0u);
        EXPECT_EQ(v, standard(2));
        RiPrimitiveDestroy(p);
    }
}

TEST_F(PatchTest, SubPatchPointsAreNeverServedStale) {
    // Two bicubic meshes made one after the other, the first destroyed while
    // its sub-patch is cached: the second evaluates its own points.
    for (int round = 0; round < 2; ++round) {
        // The sixteen points of a round share one z, so the surface is flat at that height. If the
        // second mesh met the first one's cached points, its z would read 1 instead of 5.
        const double z = round ? 5.0 : 1.0;
        std::vector<double> pts;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) pts.insert(pts.end(), {(double)i, (double)j, z});
        RtPrim *p = RiPrimitiveCreateBiCubicMesh(0, 4, 1, 0, 4, 1, 0, pts.data());
        ASSERT_NE(p, nullptr);
        const double uv[2] = {0.5, 0.5};
        double P[3];
        ASSERT_EQ(RiPrimitiveSurfacePoint(p, uv, P), 0u);
        EXPECT_EQ(P[2], z);
        RiPrimitiveDestroy(p);
    }
}
