// The paraboloid's normal is the surface's geometric normal for either sign
// of a: a unit vector parallel to the cross product of the partial
// derivatives (taken numerically from the point callback), on the side of
// Pu x Pv, or the other side when the record is reversed.
#include <cmath>

#include "imp_fixture.h"

namespace {

struct NrpCase {
    double p0z, p1z, r0, r1;  // creator arguments along a tilted axis
    bool reversed;
};

const NrpCase NRP_CASES[] = {
    {0.0, 2.0, 0.0, 2.0, false},   // a > 0, from the vertex
    {0.5, 3.0, 1.0, 2.5, false},   // a > 0, away from the vertex
    {0.0, 2.0, 2.0, 0.0, false},   // a < 0, narrowing to the vertex
    {-1.0, 1.5, 3.0, 1.0, false},  // a < 0, away from the vertex
    {0.5, 3.0, 1.0, 2.5, true},
    {-1.0, 1.5, 3.0, 1.0, true},
};

void nrpCross(const double a[3], const double b[3], double c[3]) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}
double nrpLength(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

} // namespace

TEST_F(ImpTest, ParaboloidNormalIsUnitAndAlongTheCrossProductOfItsDerivatives) {
    const RtSurfaceClass *cls = RiSurfaceClassFind("sm:paraboloid");
    ASSERT_NE(cls, nullptr);
    auto point = (RtSurfPointFunc)cls->callbacks[RI_SURF_CB_POINT];
    auto normal = (RtSurfNormalFunc)cls->callbacks[RI_SURF_CB_NORMAL];
    const double axis[3] = {0.2, -0.5, 0.8};
    const double al = nrpLength(axis);
    for (const NrpCase &c : NRP_CASES) {
        double p0[3], p1[3];
        for (int i = 0; i < 3; ++i) {
            p0[i] = 0.3 * (i + 1) + c.p0z * axis[i] / al;
            p1[i] = 0.3 * (i + 1) + c.p1z * axis[i] / al;
        }
        RtPrim *prim = RiPrimitiveCreateParaboloidSurface(p0, p1, c.r0, c.r1);
        ASSERT_NE(prim, nullptr);
        RtImplicitSurface *s = record(prim);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->type, RI_IMP_PARABOLOID);
        ASSERT_EQ(s->params[0] > 0, c.r1 > c.r0);
        if (c.reversed) s->flags |= RI_IMP_REVERSED;
        const std::vector<double> b = uvBound(prim);
        for (double u : {0.05, 0.4, 0.77})
            for (double f : {0.1, 0.5, 0.9}) {
                SCOPED_TRACE(testing::Message() << "a " << s->params[0] << " reversed " << c.reversed << " u " << u
                                                << " f " << f);
                const double v = b[2] + f * (b[3] - b[2]), h = 1e-6;
                double Pu[3], Pv[3], A[3], B[3];
                const double ua[2] = {u + h, v}, ub[2] = {u - h, v}, va[2] = {u, v + h}, vb[2] = {u, v - h};
                point(s, ua, A);
                point(s, ub, B);
                for (int i = 0; i < 3; ++i) Pu[i] = (A[i] - B[i]) / (2 * h);
                point(s, va, A);
                point(s, vb, B);
                for (int i = 0; i < 3; ++i) Pv[i] = (A[i] - B[i]) / (2 * h);
                double C[3], N[3], X[3];
                nrpCross(Pu, Pv, C);
                const double cl = nrpLength(C);
                ASSERT_GT(cl, 1e-6);
                for (double &x : C) x /= cl;
                const double uv[2] = {u, v};
                ASSERT_EQ(normal(s, uv, N), 0u);
                EXPECT_NEAR(nrpLength(N), 1.0, 1e-12);
                nrpCross(N, C, X);
                EXPECT_LT(nrpLength(X), 1e-6);
                const double side = N[0] * C[0] + N[1] * C[1] + N[2] * C[2];
                EXPECT_NEAR(side, c.reversed ? -1.0 : 1.0, 1e-6);
            }
        RiPrimitiveDestroy(prim);
    }
}
