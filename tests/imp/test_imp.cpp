// The analytic-surface module: its frame, the formulas of the seven kinds,
// the creators, sweeps, parameter query and the ellipse face edge.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imp_fixture.h"

namespace {

// Compares exactly three components, so both arguments must hold at least three values. The
// tolerance is absolute, and a tolerance of 0 demands equality.
void expectVec(const double *a, std::vector<double> b, double tol = 1e-9) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// A record with a tilted frame for each kind, evaluated through its class.
struct KindCase {
    // Name under which the class is looked up at run time. The two torus rows share it and differ
    // in the sign of the first parameter.
    const char *cls;
    RtNat8 type;
    // The meaning depends on the kind: a torus has its minor radius and then its major radius, a
    // disk its inner and then its outer radius, a cone the cosine and sine of its semi-angle, and
    // a helix its advance per turn in the third place.
    double params[3];
    // The v at which the derivative test evaluates the kind. It is kept away from poles, where Pu
    // vanishes and Pu x Pv has no direction.
    double v;
};

// Builds the record by hand instead of through a creator, so the class callbacks can be tested
// without a primitive. The flags stay zero from the initialiser, so the record is not reversed.
RtImplicitSurface tiltedRecord(const KindCase &c) {
    RtImplicitSurface s{};
    // The squares are 0.09 + 0.16 + 0.75 = 1, so W is a unit vector without being normalised.
    const double W[3] = {0.3, -0.4, std::sqrt(1 - 0.25)};
    // u_axis perpendicular to W, v_axis = W x u_axis.
    double U[3] = {W[2], 0, -W[0]};
    // The length is sqrt(0.75 + 0.09), about 0.917, so the division is well defined.
    const double l = std::sqrt(U[0] * U[0] + U[2] * U[2]);
    for (double &x : U) x /= l;
    // W and U are perpendicular unit vectors, so their cross product already has length 1 and
    // completes a right-handed frame.
    double V[3] = {W[1] * U[2] - W[2] * U[1], W[2] * U[0] - W[0] * U[2], W[0] * U[1] - W[1] * U[0]};
    for (int i = 0; i < 3; ++i) {
        s.origin[i] = 0.5 * (i + 1);
        s.u_axis[i] = U[i];
        s.v_axis[i] = V[i];
        s.w_axis[i] = W[i];
    }
    s.refCount = 1;
    s.type = c.type;
    for (int i = 0; i < 3; ++i) s.params[i] = c.params[i];
    return s;
}

// Other tests pick rows by index, such as 1 for the sphere, 3 and 4 for the torus pair and 7 for
// the helix. New rows belong at the end, because inserting one earlier would silently hand those
// tests another kind.
const KindCase KINDS[] = {
    {"sm:cylinder", 1, {1.5, 0, 0}, 0.7},
    {"sm:sphere", 2, {2.0, 0, 0}, 0.3},
    {"sm:cone", 3, {std::cos(0.4), std::sin(0.4), 0}, 1.3},
    {"sm:torus", 4, {0.5, 2.0, 0}, 0.35},
    {"sm:torus", 4, {-0.5, 2.0, 0}, 0.8},
    {"sm:disk", 5, {0.5, 2.0, 0}, 0.4},
    {"sm:paraboloid", 6, {2.0, 0, 0}, 0.6},
    {"sm:helix", 0, {0.5, 2.0, 0.75}, 0.2},
};

} // namespace

// Drives the module's entry point by selector number and reads the answer from the union member
// that suits the selector. The same RtData is reused, so each answer has to overwrite the one
// before it.
TEST_F(ImpTest, QueryAndCallbacksAnswerTheModuleAndItsFunctions) {
    RtData d{};
    ASSERT_EQ(RiEntryImplicitSurfaces(6, &d), 0u);
    EXPECT_STREQ(d.u.str, "riimp");
    ASSERT_EQ(RiEntryImplicitSurfaces(4, &d), 0u);
    EXPECT_EQ(d.u.n32, 19u);
    ASSERT_EQ(RiEntryImplicitSurfaces(3, &d), 0u);
    EXPECT_EQ(d.u.i32, 8);
    ASSERT_EQ(RiEntryImplicitSurfaces(13, &d), 0u);
    EXPECT_EQ(d.u.n32, 0x7041319u);
    RiEntryImplicitSurfaces(8, &d);
    EXPECT_EQ(d.type, (RtType)RI_TYPE_NULL); // no execute handler
    // The control handler accepts any control.
    ASSERT_EQ(RiEntryImplicitSurfaces(1, &d), 0u);
    RtData v{};
    EXPECT_EQ(((RtProcControlSet)d.u.func)(0x130005u, &v), 0u);
    EXPECT_EQ(RiCallBackGet(0x13040Du), (RtFunc)RiPrimitiveCreateSphereSurface);
    EXPECT_EQ(RiCallBackGet(0x130409u), (RtFunc)RiPrimitiveCreateConeSurface);
    EXPECT_EQ(RiCallBackGet(0x130400u), (RtFunc)RiPrimitiveGetImplicitParameter);
    // Fetches the module's own callback handler and calls it directly, so its raw status for a
    // refused number can be seen.
    RtData h{};
    ASSERT_EQ(RiEntryImplicitSurfaces(12, &h), 0u);
    auto cb = (RtProcCallBack)h.u.func;
    // A non-null start value makes it visible that a refused request clears the pointer and does
    // not merely leave it alone.
    RtFunc f = (RtFunc)1;
    EXPECT_EQ(cb(0, 0x13040Eu, &f), 0x20000012u);
    EXPECT_EQ(f, nullptr);
    f = nullptr;
    EXPECT_EQ(cb(1, 0x130401u, &f), 0x20000012u);
    for (const char *name : {"sm:cylinder", "sm:sphere", "sm:cone", "sm:torus", "sm:disk", "sm:paraboloid", "sm:helix"})
        EXPECT_NE(RiSurfaceClassFind(name), nullptr) << name;
}

// Every kind's derivatives agree with finite differences of the lower order,
// and points with the closed formulas' special places.
TEST_F(ImpTest, DerivativesAgreeWithFiniteDifferences) {
    for (const KindCase &c : KINDS) {
        SCOPED_TRACE(c.cls);
        RtSurfaceClass *cls = RiSurfaceClassFind(c.cls);
        ASSERT_NE(cls, nullptr);
        RtImplicitSurface s = tiltedRecord(c);
        auto d1 = (RtSurfDerivs1Func)cls->callbacks[RI_SURF_CB_DERIVS1];
        auto d2 = (RtSurfDerivs2Func)cls->callbacks[RI_SURF_CB_DERIVS2];
        auto pt = (RtSurfPointFunc)cls->callbacks[RI_SURF_CB_POINT];
        ASSERT_NE(d1, nullptr);
        // Central differences have an error of order h squared, and rounding adds about 1e-16 /
        // 1e-6 = 1e-10, so the 1e-5 tolerance below leaves ample room.
        const double uv[2] = {0.23, c.v}, h = 1e-6;
        double P[3], Pu[3], Pv[3];
        ASSERT_EQ(d1(&s, uv, P, Pu, Pv), 0u);
        double Q[3];
        pt(&s, uv, Q);
        // The point callback and the derivative callback must give the same point almost to
        // rounding, since the differences below are taken from one and compared with the other.
        expectVec(Q, {P[0], P[1], P[2]}, 1e-12);
        double Pp[3], Pm[3], X[3];
        const double up[2] = {uv[0] + h, uv[1]}, um[2] = {uv[0] - h, uv[1]};
        const double vp[2] = {uv[0], uv[1] + h}, vm[2] = {uv[0], uv[1] - h};
        pt(&s, up, Pp);
        pt(&s, um, Pm);
        for (int i = 0; i < 3; ++i) X[i] = (Pp[i] - Pm[i]) / (2 * h);
        expectVec(Pu, {X[0], X[1], X[2]}, 1e-5);
        pt(&s, vp, Pp);
        pt(&s, vm, Pm);
        for (int i = 0; i < 3; ++i) X[i] = (Pp[i] - Pm[i]) / (2 * h);
        expectVec(Pv, {X[0], X[1], X[2]}, 1e-5);
        // A class may leave out second derivatives. Such a kind ends here, before the normal check
        // as well.
        if (!d2) continue;
        double Puu[3], Puv[3], Pvv[3], A[3], B[3], C[3], D[3], E[3], F[3];
        ASSERT_EQ(d2(&s, uv, P, Pu, Pv, Puu, Puv, Pvv), 0u);
        // Second derivatives are differences of the first derivatives, not second differences of
        // points, which would divide rounding errors by h squared and lose about 1e-4. A and D
        // receive points, B and E receive Pu, C and F receive Pv.
        d1(&s, up, A, B, C);
        d1(&s, um, D, E, F);
        for (int i = 0; i < 3; ++i) X[i] = (B[i] - E[i]) / (2 * h);
        expectVec(Puu, {X[0], X[1], X[2]}, 1e-4);
        // Refills the same arrays with a step in v. From here B - E gives Puv and C - F gives Pvv,
        // so both must be read after these calls.
        d1(&s, vp, A, B, C);
        d1(&s, vm, D, E, F);
        for (int i = 0; i < 3; ++i) X[i] = (B[i] - E[i]) / (2 * h);
        expectVec(Puv, {X[0], X[1], X[2]}, 1e-4);
        for (int i = 0; i < 3; ++i) X[i] = (C[i] - F[i]) / (2 * h);
        expectVec(Pvv, {X[0], X[1], X[2]}, 1e-4);
        // The normal (where the class has one) is a unit vector across Pu and Pv.
        if (auto nf = (RtSurfNormalFunc)cls->callbacks[RI_SURF_CB_NORMAL]) {
            double N[3];
            ASSERT_EQ(nf(&s, uv, N), 0u);
            double cr[3] = {Pu[1] * Pv[2] - Pu[2] * Pv[1], Pu[2] * Pv[0] - Pu[0] * Pv[2], Pu[0] * Pv[1] - Pu[1] * Pv[0]};
            const double lc = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
            const double dot = (N[0] * cr[0] + N[1] * cr[1] + N[2] * cr[2]) / lc;
            // The absolute value accepts either side of the surface, because the normal need not
            // follow the sign of Pu x Pv.
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-9);
        }
    }
}

TEST_F(ImpTest, SpecialPlacesOfTheKinds) {
    // Sphere: v = 0 at O - R W, v = 1 at O + R W for every u.
    RtImplicitSurface sph = tiltedRecord(KINDS[1]);
    auto sp = (RtSurfPointFunc)RiSurfaceClassFind("sm:sphere")->callbacks[RI_SURF_CB_POINT];
    // Several values of u are tried because a pole must be one point, whatever the angle.
    for (double u : {0.0, 0.3, 0.8}) {
        double P[3];
        double uv0[2] = {u, 0}, uv1[2] = {u, 1};
        sp(&sph, uv0, P);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(P[i], sph.origin[i] - 2.0 * sph.w_axis[i], 1e-12);
        sp(&sph, uv1, P);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(P[i], sph.origin[i] + 2.0 * sph.w_axis[i], 1e-12);
    }
    // Torus with a negative minor radius: same points half a turn later in
    // v, and its normal still points away from the tube's centre line.
    RtSurfaceClass *tc = RiSurfaceClassFind("sm:torus");
    auto tp = (RtSurfPointFunc)tc->callbacks[RI_SURF_CB_POINT];
    auto tn = (RtSurfNormalFunc)tc->callbacks[RI_SURF_CB_NORMAL];
    RtImplicitSurface pos = tiltedRecord(KINDS[3]), neg = tiltedRecord(KINDS[4]);
    for (double v : {0.1, 0.45, 0.7}) {
        double a[3], b[3], n[3];
        // Half a turn is 0.5 in v. It negates both the cosine and the sine, which cancels the
        // negative minor radius. For v = 0.7 the second torus is evaluated at 1.2, so the callback
        // must also accept v beyond 1.
        double uv[2] = {0.2, v}, uvh[2] = {0.2, v + 0.5};
        tp(&pos, uv, a);
        tp(&neg, uvh, b);
        expectVec(b, {a[0], a[1], a[2]}, 1e-12);
        tn(&neg, uvh, n);
        // The tube centre at u = 0.2: O + M e.
        const double th = 2 * M_PI * 0.2;
        double centre[3], out[3];
        for (int i = 0; i < 3; ++i) {
            // The factor 2.0 is the major radius from the torus row, and u = 0.2 is an angle of 72
            // degrees. Subtracting this centre from the surface point leaves a vector of length
            // 0.5 pointing out of the tube.
            centre[i] = neg.origin[i] + 2.0 * (std::cos(th) * neg.u_axis[i] + std::sin(th) * neg.v_axis[i]);
            out[i] = b[i] - centre[i];
        }
        const double l = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        expectVec(n, {out[0] / l, out[1] / l, out[2] / l}, 1e-9);
    }
    // Disk: v = 0 on the outer circle, v = 1 on the inner; normal is W.
    RtImplicitSurface disk = tiltedRecord(KINDS[5]);
    RtSurfaceClass *dc = RiSurfaceClassFind("sm:disk");
    auto dp = (RtSurfPointFunc)dc->callbacks[RI_SURF_CB_POINT];
    auto dn = (RtSurfNormalFunc)dc->callbacks[RI_SURF_CB_NORMAL];
    for (double v : {0.0, 1.0}) {
        double P[3], N[3], uv[2] = {0.37, v};
        dp(&disk, uv, P);
        double r = 0;
        for (int i = 0; i < 3; ++i) r += (P[i] - disk.origin[i]) * (P[i] - disk.origin[i]);
        // r holds the squared distance from the origin until this line. The disk row has radii 0.5
        // and 2.0, so v = 0 must give 2.0 and v = 1 must give 0.5.
        EXPECT_NEAR(std::sqrt(r), v == 0.0 ? 2.0 : 0.5, 1e-12);
        dn(&disk, uv, N);
        expectVec(N, {disk.w_axis[0], disk.w_axis[1], disk.w_axis[2]}, 1e-12);
    }
    // Paraboloid: the v derivative at v = 0 is the zero vector.
    RtImplicitSurface para = tiltedRecord(KINDS[6]);
    auto pd = (RtSurfDerivs1Func)RiSurfaceClassFind("sm:paraboloid")->callbacks[RI_SURF_CB_DERIVS1];
    double P[3], Pu[3], Pv[3], uv[2] = {0.4, 0.0};
    pd(&para, uv, P, Pu, Pv);
    // With tolerance 0 the derivative must be exactly zero, not just small.
    expectVec(Pv, {0, 0, 0}, 0.0);
    // Helix: one whole turn of u advances h along W; Pu's axial part is h.
    RtImplicitSurface hel = tiltedRecord(KINDS[7]);
    auto hd = (RtSurfDerivs1Func)RiSurfaceClassFind("sm:helix")->callbacks[RI_SURF_CB_DERIVS1];
    double Q[3], a[2] = {0.1, 0.3}, b[2] = {1.1, 0.3};
    hd(&hel, a, P, Pu, Pv);
    // This call overwrites Pu and Pv, so the axial check below uses the derivative at u = 1.1. The
    // advance per turn is the same at every u, so either point would serve.
    hd(&hel, b, Q, Pu, Pv);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(Q[i] - P[i], 0.75 * hel.w_axis[i], 1e-12);
    EXPECT_NEAR(Pu[0] * hel.w_axis[0] + Pu[1] * hel.w_axis[1] + Pu[2] * hel.w_axis[2], 0.75, 1e-12);
}

// The axis runs along z from 3 to 7, so v covers 0 to 4. With radius 2 about (1, 2) the box is -1
// to 3 in x, 0 to 4 in y and 3 to 7 in z, stored as a minimum and maximum for each axis in turn.
TEST_F(ImpTest, CylinderBoundOverTheWholeRectangleIsTheBoxOfItsEndCircles) {
    const double p0[3] = {1, 2, 3}, p1[3] = {1, 2, 7};
    RtPrim *p = RiPrimitiveCreateCylinderSurface(p0, p1, 2.0);
    ASSERT_NE(p, nullptr);
    RtSurfaceClass *cls = RiSurfaceClassFind("sm:cylinder");
    auto bound = (RtSurfBoundFunc)cls->callbacks[RI_SURF_CB_BOUND];
    const double rect[4] = {0, 1, 0, 4};
    double box[6];
    ASSERT_EQ(bound(record(p), rect, box), 0u);
    const double want[6] = {-1, 3, 0, 4, 3, 7};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(box[i], want[i], 1e-12) << i;
    RtData d{};
    // The primitive's bound property must give the same box as the class callback called directly,
    // which shows that the primitive's own uv range reaches the callback.
    ASSERT_EQ(RiPrimitiveGetProperty(p, RI_SURF_PROP_BOUND, &d), 0u);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(((const double *)d.u.ptr)[i], want[i], 1e-12) << i;
    // The whole flag word is compared, so an extra pole or a v-closed flag would fail here too.
    EXPECT_EQ(flags(p), RI_SURF_U_CLOSED | RI_SURF_V_LINEAR | RI_SURF_UV_PLANAR);
    EXPECT_EQ(uvBound(p), (std::vector<double>{0, 1, 0, 4}));
    EXPECT_DOUBLE_EQ(period(p, false), 1.0);
    RiPrimitiveDestroy(p);
}

// The smallest accepted radius lies between 1e-11, which is refused, and 1e-9, which is accepted.
TEST_F(ImpTest, SphereRadiusLimitAndPoles) {
    const double c[3] = {0, 0, 0};
    EXPECT_EQ(RiPrimitiveCreateSphereSurface(c, 1e-11), nullptr);
    EXPECT_EQ(RiPrimitiveCreateSphereSurface(c, -1.0), nullptr);
    EXPECT_EQ(RiPrimitiveCreateSphereSurface(nullptr, 1.0), nullptr);
    // Drops whatever the refused calls above reported, so the loop below sees just the diagnostics
    // of the successful creation.
    capturedDiagnostics().clear();
    RtPrim *p = RiPrimitiveCreateSphereSurface(c, 1e-9);
    ASSERT_NE(p, nullptr);
    // Creation is silent, even without the faceter's grid properties.
    for (auto &d : capturedDiagnostics()) ADD_FAILURE() << d.number << " " << d.line;
    // The mask keeps the low four bits, where the pole flags lie, so closure and planarity flags
    // do not affect the comparison.
    EXPECT_EQ(flags(p) & 0xFu, RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE);
    RtImplicitSurface *s = record(p);
    expectVec(s->u_axis, {1, 0, 0}, 1e-15);
    expectVec(s->v_axis, {0, 1, 0}, 1e-15);
    RiPrimitiveDestroy(p);
}

TEST_F(ImpTest, ConeCases) {
    const double a[3] = {0, 0, 0}, b[3] = {0, 0, 1};
    // The radius falls from 2 to 1 over a height of 1, so it reaches zero at z = 2, the apex.
    // Heights v are measured from there along the axis, giving -2 at the first end and -1 at the
    // second.
    RtPrim *p = RiPrimitiveCreateConeSurface(a, b, 2, 1);
    ASSERT_NE(p, nullptr);
    expectVec(param(p, 6).u.dv, {0, 0, 2});
    std::vector<double> uvb = uvBound(p);
    EXPECT_NEAR(uvb[2], -2, 1e-12);
    EXPECT_NEAR(uvb[3], -1, 1e-12);
    EXPECT_TRUE(record(p)->flags & RI_IMP_REVERSED);
    // Neither end reaches the apex, so no edge of the uv rectangle collapses to a point.
    EXPECT_EQ(flags(p) & 0xFu, 0u);
    expectVec(param(p, 4).u.dv, {0, 0, 0});
    expectVec(param(p, 5).u.dv, {0, 0, 1});
    // The radius changes by 1 over a height of 1, so the semi-angle is 45 degrees.
    EXPECT_NEAR(param(p, 11).u.d, std::atan2(1.0, 1.0), 1e-12);
    // The surface passes through the radius-2 circle at p0.
    auto pt = (RtSurfPointFunc)RiSurfaceClassFind("sm:cone")->callbacks[RI_SURF_CB_POINT];
    double P[3], uv[2] = {0.1, -2};
    pt(record(p), uv, P);
    EXPECT_NEAR(std::hypot(P[0], P[1]), 2.0, 1e-12);
    EXPECT_NEAR(P[2], 0.0, 1e-12);
    RiPrimitiveDestroy(p);

    // With equal radii the slope is (1 - 1) / 1 = 0 and there is no apex to measure from, yet the
    // call still succeeds.
    RtPrim *cyl = RiPrimitiveCreateConeSurface(a, b, 1, 1);
    ASSERT_NE(cyl, nullptr);
    EXPECT_EQ(param(cyl, 12).u.n32, 3u);
    EXPECT_EQ(param(cyl, 10, 0x40000012u).type, (RtType)RI_TYPE_NULL);
    // Made as a cylinder, it has no semi-angle to answer.
    EXPECT_EQ(param(cyl, 11, 0x40000012u).type, (RtType)RI_TYPE_NULL);
    expectVec(param(cyl, 5).u.dv, {0, 0, 1});
    RiPrimitiveDestroy(cyl);

    // A zero radius at the first point puts the apex there, so v runs from 0 to 1 and just the
    // lower edge is a pole.
    RtPrim *tip = RiPrimitiveCreateConeSurface(a, b, 0, 1);
    ASSERT_NE(tip, nullptr);
    expectVec(record(tip)->origin, {0, 0, 0});
    EXPECT_EQ(uvBound(tip), (std::vector<double>{0, 1, 0, 1}));
    EXPECT_EQ(flags(tip) & 0xFu, RI_SURF_VMIN_POLE);
    RiPrimitiveDestroy(tip);
    // Coincident end points give no axis direction, and a negative radius has no meaning, so both
    // calls return null.
    EXPECT_EQ(RiPrimitiveCreateConeSurface(a, a, 0, 1), nullptr);
    EXPECT_EQ(RiPrimitiveCreateConeSurface(a, b, -1, 1), nullptr);
}

TEST_F(ImpTest, TorusLemonDiskAndParaboloid) {
    const double c[3] = {0, 0, 0}, z[3] = {0, 0, 1};
    // The tube has radius 2 and its centre lies 1 from the axis. It meets the axis where the
    // cosine is 1/2 in magnitude, 60 degrees or 1/6 turn either side of v = 0.5, so the surface
    // covers 1/3 to 2/3 and closes at two poles instead of around v.
    RtPrim *lemon = RiPrimitiveCreateTorusSurface(c, z, 2, -1);
    ASSERT_NE(lemon, nullptr);
    std::vector<double> b = uvBound(lemon);
    EXPECT_NEAR(b[2], 0.5 - 1.0 / 6, 1e-12);
    EXPECT_NEAR(b[3], 0.5 + 1.0 / 6, 1e-12);
    EXPECT_EQ(flags(lemon) & 0xFu, RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE);
    EXPECT_EQ(flags(lemon) & RI_SURF_V_CLOSED, 0u);
    // The lemon's poles lie on the axis.
    auto tp = (RtSurfPointFunc)RiSurfaceClassFind("sm:torus")->callbacks[RI_SURF_CB_POINT];
    double P[3], uv[2] = {0.3, b[2]};
    tp(record(lemon), uv, P);
    EXPECT_NEAR(std::hypot(P[0], P[1]), 0.0, 1e-9);
    RiPrimitiveDestroy(lemon);
    RtPrim *ring = RiPrimitiveCreateTorusSurface(c, z, 0.5, 2);
    ASSERT_NE(ring, nullptr);
    // A minor radius below the major radius never reaches the axis, so the ring is closed in both
    // directions and has no poles.
    EXPECT_EQ(flags(ring), RI_SURF_U_CLOSED | RI_SURF_V_CLOSED | RI_SURF_UV_PLANAR);
    EXPECT_DOUBLE_EQ(period(ring, true), 1.0);
    EXPECT_NEAR(param(ring, 9).u.d, 2.0, 0);
    RiPrimitiveDestroy(ring);
    EXPECT_EQ(RiPrimitiveCreateTorusSurface(c, z, 0, 2), nullptr);

    // An inner radius of 0 shrinks the v = 1 circle to the centre, so the pole is at the upper end
    // of v, unlike the cone with its tip at the first point.
    RtPrim *disk = RiPrimitiveCreateDiskSurface(c, z, 0, 1);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(flags(disk), RI_SURF_U_CLOSED | RI_SURF_V_LINEAR | RI_SURF_PLANAR | RI_SURF_VMAX_POLE);
    RiPrimitiveDestroy(disk);
    // The inner radius must be strictly less than the outer one; equal radii would leave a disk
    // without area.
    EXPECT_EQ(RiPrimitiveCreateDiskSurface(c, z, 1, 1), nullptr);
    EXPECT_EQ(RiPrimitiveCreateDiskSurface(c, z, 2, 1), nullptr);

    const double p1[3] = {0, 0, 2};
    // The radius is 0 at the first point, so the vertex is there and v starts at 0 with a pole. At
    // v = 2 both the radius and the height are 2.
    RtPrim *para = RiPrimitiveCreateParaboloidSurface(c, p1, 0, 2);
    ASSERT_NE(para, nullptr);
    EXPECT_EQ(uvBound(para), (std::vector<double>{0, 1, 0, 2}));
    EXPECT_EQ(flags(para) & 0xFu, RI_SURF_VMIN_POLE);
    auto pp = (RtSurfPointFunc)RiSurfaceClassFind("sm:paraboloid")->callbacks[RI_SURF_CB_POINT];
    double top[2] = {0, 2};
    pp(record(para), top, P);
    EXPECT_NEAR(std::hypot(P[0], P[1]), 2.0, 1e-12);
    EXPECT_NEAR(P[2], 2.0, 1e-12);
    RiPrimitiveDestroy(para);
    RtPrim *pc = RiPrimitiveCreateParaboloidSurface(c, p1, 1, 1);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(param(pc, 12).u.n32, 6u);
    RiPrimitiveDestroy(pc);
}

TEST_F(ImpTest, SweepsSetTheURange) {
    const double a[3] = {0, 0, 0}, b[3] = {0, 0, 1};
    RtPrim *p = RiPrimitiveCreateCylinderSurface(a, b, 1.0);
    ASSERT_NE(p, nullptr);
    struct Case {
        double sweep, u0, u1;
        bool closed;
    };
    const double ref[3] = {0, 5, 0.5};
    // Angles become fractions of a turn: 90 gives 0 to 0.25, -90 gives 0.75 to 1, and 450 loses a
    // whole turn and acts as 90. One primitive serves all cases, so each sweep must replace the
    // earlier range and restore or clear the closed flag and the period.
    for (Case c : {Case{90, 0, 0.25, false}, Case{-90, 0.75, 1, false}, Case{360, 0, 1, true},
                   Case{-360, 0, 1, true}, Case{450, 0, 0.25, false}}) {
        SCOPED_TRACE(c.sweep);
        ASSERT_EQ(RiPrimitiveSetCylinderSweep(p, ref, c.sweep), 0u);
        std::vector<double> uvb = uvBound(p);
        EXPECT_NEAR(uvb[0], c.u0, 1e-12);
        EXPECT_NEAR(uvb[1], c.u1, 1e-12);
        EXPECT_EQ((flags(p) & RI_SURF_U_CLOSED) != 0, c.closed);
        EXPECT_DOUBLE_EQ(period(p, false), c.closed ? 1.0 : 0.0);
    }
    // Angle 0 now faces the reference point.
    expectVec(record(p)->u_axis, {0, 1, 0}, 1e-12);
    // A reference point on the axis is refused and changes nothing.
    ASSERT_EQ(RiPrimitiveSetCylinderSweep(p, ref, 90), 0u);
    // A cylinder's record holds one parameter: only its axes are copied.
    double beforeU[3];
    std::memcpy(beforeU, record(p)->u_axis, sizeof beforeU);
    const double onAxis[3] = {0, 0, 3};
    EXPECT_EQ(RiPrimitiveSetCylinderSweep(p, onAxis, 360), 0x40000012u);
    EXPECT_EQ(uvBound(p), (std::vector<double>{0, 0.25, 0, 1}));
    expectVec(record(p)->u_axis, {beforeU[0], beforeU[1], beforeU[2]}, 0);
    // A sweep of the wrong kind, and of no primitive, is refused.
    EXPECT_EQ(RiPrimitiveSetConeSweep(p, ref, 90), 0x40000012u);
    EXPECT_EQ(RiPrimitiveSetCylinderSweep(nullptr, ref, 90), 0x40000012u);
    RiPrimitiveDestroy(p);

    const double c[3] = {0, 0, 0};
    RtPrim *s = RiPrimitiveCreateSphereSurface(c, 2.0);
    ASSERT_NE(s, nullptr);
    const double axis[3] = {0, 0, 3}, sref[3] = {1, 0, 0};
    // The axis has length 3 and supplies just a direction. Heights -2 to 2 span the whole sphere
    // of radius 2, so v stays 0 to 1 and both poles remain, while 180 degrees halves u.
    ASSERT_EQ(RiPrimitiveSetSphereSweep(s, axis, -2, 2, sref, 180), 0u);
    EXPECT_EQ(uvBound(s), (std::vector<double>{0, 0.5, 0, 1}));
    EXPECT_EQ(flags(s) & 0xFu, RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE);
    // v follows latitude, not height. Height -1 on radius 2 is a latitude of -30 degrees, so v =
    // (90 - 30) / 180 = 1/3, and height 0 is the equator at 0.5. Neither pole is inside the range
    // any more.
    ASSERT_EQ(RiPrimitiveSetSphereSweep(s, axis, -1, 0, sref, 360), 0u);
    std::vector<double> sb = uvBound(s);
    EXPECT_NEAR(sb[2], 1.0 / 3, 1e-12);
    EXPECT_NEAR(sb[3], 0.5, 1e-12);
    EXPECT_EQ(flags(s) & 0xFu, 0u);
    // The lower height must not exceed the upper one; reversed limits are refused, not swapped.
    EXPECT_EQ(RiPrimitiveSetSphereSweep(s, axis, 1, 0, sref, 360), 0x40000012u);
    RiPrimitiveDestroy(s);

    RtPrim *t = RiPrimitiveCreateTorusSurface(c, axis, 0.5, 2);
    ASSERT_NE(t, nullptr);
    // The last two angles limit the tube: 90 to 180 degrees gives v from 0.25 to 0.5 and opens the
    // surface in v. The full range below must set the closed flag again.
    ASSERT_EQ(RiPrimitiveSetTorusSweep(t, sref, 360, 90, 180), 0u);
    std::vector<double> tb = uvBound(t);
    EXPECT_NEAR(tb[2], 0.25, 1e-12);
    EXPECT_NEAR(tb[3], 0.5, 1e-12);
    EXPECT_EQ(flags(t) & RI_SURF_V_CLOSED, 0u);
    ASSERT_EQ(RiPrimitiveSetTorusSweep(t, sref, 360, 0, 360), 0u);
    EXPECT_EQ(flags(t) & RI_SURF_V_CLOSED, RI_SURF_V_CLOSED);
    RiPrimitiveDestroy(t);
}

TEST_F(ImpTest, CopiesShareOneRecordFreedAtTheLastDestroy) {
    const double c[3] = {1, 1, 1};
    RtPrim *p = RiPrimitiveCreateSphereSurface(c, 1.0);
    ASSERT_NE(p, nullptr);
    RtImplicitSurface *s = record(p);
    std::vector<RtPrim *> copies;
    for (int i = 0; i < 3; ++i) {
        copies.push_back(RiPrimitiveCopy(p, nullptr));
        ASSERT_NE(copies.back(), nullptr);
        EXPECT_EQ(record(copies.back()), s);
    }
    // One reference for the original and one for each of the three copies. Reading the count after
    // the copies are gone still works because the original holds the last reference; after its
    // destruction the record must not be touched.
    EXPECT_EQ(s->refCount, 4u);
    for (RtPrim *q : copies) RiPrimitiveDestroy(q);
    EXPECT_EQ(s->refCount, 1u);
    RiPrimitiveDestroy(p);
}

TEST_F(ImpTest, ParameterQueryRefusesWhatDoesNotApply) {
    const double c[3] = {0, 0, 0};
    RtPrim *s = RiPrimitiveCreateSphereSurface(c, 3.0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(param(s, 10).u.d, 3.0);
    EXPECT_EQ(param(s, 12).type, (RtType)RI_TYPE_ENUM);
    // A sphere has no end points, apex, second radius or semi-angle to answer. The indices 13 and
    // -1 lie outside the known range and must be refused in the same way.
    for (RtInt32 i : {4, 5, 6, 7, 8, 9, 11, 13, -1}) EXPECT_EQ(param(s, i, 0x40000012u).type, (RtType)RI_TYPE_NULL);
    RtData d{};
    EXPECT_EQ(RiPrimitiveGetImplicitParameter(nullptr, 0, &d), 0x40000012u);
    RiPrimitiveDestroy(s);
}

TEST_F(ImpTest, EllipseFaceEdge) {
    const double q[2] = {0.5, 0.5}, a1[2] = {0.25, 0}, a2[2] = {0, 0.125};
    RtFaceEdge *e = RiFaceEdgeCreateEllipse(q, a1, a2, 0, 1);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->curve, nullptr);
    auto *sc = (RtSurfaceCurve *)e->curve;
    EXPECT_TRUE(sc->flags & RI_SURFACE_CURVE_CLOSED);
    double uv[2], duv[2];
    // The parameter counts turns, so 0.25 is 90 degrees: the point is the centre plus the second
    // axis, (0.5, 0.5 + 0.125). The derivative is -2 pi times the first axis, since the cosine
    // term vanishes there.
    ASSERT_EQ(e->curve->methods->uvDeriv(e->curve, 0.25, uv, duv), 0u);
    EXPECT_NEAR(uv[0], 0.5, 1e-12);
    EXPECT_NEAR(uv[1], 0.625, 1e-12);
    EXPECT_NEAR(duv[0], -2 * M_PI * 0.25, 1e-12);
    EXPECT_NEAR(duv[1], 0, 1e-12);
    RtFaceEdge *open = RiFaceEdgeCreateEllipse(q, a1, a2, 0, 0.5);
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(((RtSurfaceCurve *)open->curve)->flags & RI_SURFACE_CURVE_CLOSED);
    RtFaceLoop *loop = nullptr;
    // Each edge is disposed of through a loop of its own. The loop pointer starts null, and adding
    // the first edge creates the loop.
    RiFaceLoopAddFaceEdge(&loop, e);
    RiFaceLoopDestroy(loop);
    RtFaceLoop *loop2 = nullptr;
    RiFaceLoopAddFaceEdge(&loop2, open);
    RiFaceLoopDestroy(loop2);
}

// Without the surface module the module does not start and creates nothing.
class ImpAloneTest : public KernelTest {};

TEST_F(ImpAloneTest, StartBeforeTheSurfaceModuleAnswersItsStatus) {
    RtData h{};
    ASSERT_EQ(RiEntryImplicitSurfaces(5, &h), 0u);
    auto start = (RtProcVoid)h.u.func;
    ASSERT_NE(start, nullptr);
    // Compared with the surface module's own status instead of a fixed number. The next line
    // demands a non-zero status, since two zeros would otherwise match and hide a start that
    // succeeded.
    EXPECT_EQ(start(), RiModuleIsInitialised(RI_MODULE_SURFACES, 0));
    EXPECT_NE(start(), 0u);
    const double c[3] = {0, 0, 0};
    EXPECT_EQ(RiPrimitiveCreateSphereSurface(c, 1.0), nullptr);
}

// Every bound holds every point of its rectangle; for frames along the
// coordinate axes it is the box of those points.
TEST_F(ImpTest, BoundsHoldTheSurfaceAndAreTightForAxisAlignedFrames) {
    struct Case {
        const char *cls;
        KindCase kind;
        // Stored as u minimum, u maximum, v minimum, v maximum, the order the bound callback
        // takes.
        double rect[4];
    };
    const Case cases[] = {
        {"sm:cylinder", KINDS[0], {0, 1, -1, 2}},      {"sm:cylinder", KINDS[0], {0.1, 0.6, 0, 1}},
        {"sm:sphere", KINDS[1], {0, 1, 0, 1}},         {"sm:sphere", KINDS[1], {0.2, 0.7, 0.1, 0.6}},
        {"sm:cone", KINDS[2], {0, 1, 0.5, 2}},         {"sm:torus", KINDS[3], {0, 1, 0, 1}},
        {"sm:torus", KINDS[4], {0.3, 0.9, 0.1, 0.4}},  {"sm:disk", KINDS[5], {0, 1, 0, 1}},
        {"sm:disk", KINDS[5], {0.05, 0.3, 0.2, 0.9}},
    };
    for (bool aligned : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.cls) + (aligned ? " aligned" : " tilted"));
            RtSurfaceClass *cls = RiSurfaceClassFind(c.cls);
            RtImplicitSurface s = tiltedRecord(c.kind);
            // Replaces just the three axes. The origin and parameters stay, so the aligned and
            // tilted runs measure the same shape in different positions.
            if (aligned) {
                const double U[3] = {1, 0, 0}, V[3] = {0, 1, 0}, W[3] = {0, 0, 1};
                std::memcpy(s.u_axis, U, sizeof U);
                std::memcpy(s.v_axis, V, sizeof V);
                std::memcpy(s.w_axis, W, sizeof W);
            }
            auto bound = (RtSurfBoundFunc)cls->callbacks[RI_SURF_CB_BOUND];
            auto pt = (RtSurfPointFunc)cls->callbacks[RI_SURF_CB_POINT];
            ASSERT_NE(bound, nullptr);
            double box[6];
            ASSERT_EQ(bound(&s, c.rect, box), 0u);
            // Starts inside out, so the first sampled point sets every minimum and maximum.
            double seen[6] = {1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
            // Both ends are included, giving 201 x 201 points with the rectangle's edges among
            // them.
            const int n = 200;
            for (int i = 0; i <= n; ++i)
                for (int j = 0; j <= n; ++j) {
                    const double uv[2] = {c.rect[0] + (c.rect[1] - c.rect[0]) * i / n,
                                          c.rect[2] + (c.rect[3] - c.rect[2]) * j / n};
                    double P[3];
                    pt(&s, uv, P);
                    for (int k = 0; k < 3; ++k) {
                        seen[2 * k] = std::fmin(seen[2 * k], P[k]);
                        seen[2 * k + 1] = std::fmax(seen[2 * k + 1], P[k]);
                    }
                }
            for (int k = 0; k < 3; ++k) {
                // Tilted circles are sampled at the extremes of z only, so
                // there only z is sure to be exact.
                if (!aligned && k != 2) continue;
                EXPECT_LE(box[2 * k], seen[2 * k] + 1e-9) << k;
                EXPECT_GE(box[2 * k + 1], seen[2 * k + 1] - 1e-9) << k;
                // The grid can miss the true extreme by half a step. For a full turn that is about
                // 0.0157 radians, and on a circle of radius 2.5 it costs about 0.0003, well within
                // 1e-3. The two checks above are strict because the box may never be smaller than
                // the samples.
                EXPECT_NEAR(box[2 * k], seen[2 * k], 1e-3) << k;
                EXPECT_NEAR(box[2 * k + 1], seen[2 * k + 1], 1e-3) << k;
            }
        }
    }
}

TEST_F(ImpTest, DebugReportNamesTheKindAndItsParameters) {
    const double c[3] = {0, 0, 0}, z[3] = {0, 0, 1};
    RtPrim *t = RiPrimitiveCreateTorusSurface(c, z, 0.5, 2);
    ASSERT_NE(t, nullptr);
    // Creation may have reported something, and the check of the first diagnostic below looks at
    // the entire list, so the list has to start empty.
    capturedDiagnostics().clear();
    auto debug = (RtSurfDebugFunc)RiSurfaceClassFind("sm:torus")->callbacks[RI_SURF_CB_DEBUG];
    ASSERT_EQ(debug(record(t)), 0u);
    std::vector<RtInt32> numbers;
    for (auto &d : capturedDiagnostics())
        if (d.module == RI_MODULE_IMPLICIT_SURFACES) numbers.push_back(d.number);
    // The order matters as well as the count: one opening report, four of the same number for the
    // details, and one closing report.
    EXPECT_EQ(numbers, (std::vector<RtInt32>{395, 396, 396, 396, 396, 399}));
    ASSERT_FALSE(capturedDiagnostics().empty());
    EXPECT_STREQ(capturedDiagnostics().front().text(0), "Torus");
    RiPrimitiveDestroy(t);
    // The classes refuse class properties; purge keeps the module working.
    auto prop = (RtSurfPropFunc)RiSurfaceClassFind("sm:sphere")->callbacks[RI_SURF_CB_PROP];
    EXPECT_EQ(prop(nullptr, nullptr, nullptr, nullptr), 0x40000012u);
    RtData h{};
    ASSERT_EQ(RiEntryImplicitSurfaces(7, &h), 0u);
    EXPECT_EQ(((RtProcVoid)h.u.func)(), 0u);
    // Creating a sphere after the purge shows that the module still finds its class and can
    // allocate.
    RtPrim *s = RiPrimitiveCreateSphereSurface(c, 1.0);
    EXPECT_NE(s, nullptr);
    RiPrimitiveDestroy(s);
}

// Angle 0 of a cone with negative heights still faces the reference point;
// a lemon's tube range is clamped to the part that exists.
TEST_F(ImpTest, ConeAndLemonSweeps) {
    const double a[3] = {0, 0, 0}, b[3] = {0, 0, 1}, ref[3] = {5, 0, 0.5};
    RtPrim *cone = RiPrimitiveCreateConeSurface(a, b, 2, 1);
    ASSERT_NE(cone, nullptr);
    ASSERT_EQ(RiPrimitiveSetConeSweep(cone, ref, 90), 0u);
    auto pt = (RtSurfPointFunc)RiSurfaceClassFind("sm:cone")->callbacks[RI_SURF_CB_POINT];
    double P[3], uv[2] = {0, -1.5};
    // The apex is at z = 2, so v = -1.5 is the height z = 0.5, where the radius is 1.5. Heights
    // are negative here, and a lost sign would put the point at x = -1.5, opposite the reference.
    pt(record(cone), uv, P);
    EXPECT_NEAR(P[0], 1.5, 1e-12);
    EXPECT_NEAR(P[1], 0, 1e-12);
    RiPrimitiveDestroy(cone);

    RtPrim *lemon = RiPrimitiveCreateTorusSurface(a, b, 2, -1);
    ASSERT_NE(lemon, nullptr);
    struct Case {
        double a0, a1, v0, v1;
        RtBitfield poles;
    };
    // The lemon exists from 120 to 240 degrees of tube angle. A full request is cut to 1/3 to 2/3
    // with both poles, 150 to 210 fits inside and has none, reversed limits give the same range,
    // and 150 to 300 is cut at 240 and keeps just the upper pole.
    for (Case c : {Case{0, 360, 1.0 / 3, 2.0 / 3, RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE},
                   Case{150, 210, 150.0 / 360, 210.0 / 360, 0}, Case{210, 150, 150.0 / 360, 210.0 / 360, 0},
                   Case{150, 300, 150.0 / 360, 2.0 / 3, RI_SURF_VMAX_POLE}}) {
        SCOPED_TRACE(c.a0);
        ASSERT_EQ(RiPrimitiveSetTorusSweep(lemon, ref, 360, c.a0, c.a1), 0u);
        std::vector<double> r = uvBound(lemon);
        EXPECT_NEAR(r[2], c.v0, 1e-12);
        EXPECT_NEAR(r[3], c.v1, 1e-12);
        EXPECT_EQ(flags(lemon) & (RI_SURF_VMIN_POLE | RI_SURF_VMAX_POLE), c.poles);
    }
    RiPrimitiveDestroy(lemon);
}
