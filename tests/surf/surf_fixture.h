// A running kernel with the geometry, multithreading and surface modules,
// and small surface and curve classes of the tests' own: a plane, a roof
// creased along u = 0.5, a unit sphere with poles, straight lines and
// circles in parameter space.
#ifndef QUARN_TESTS_SURF_FIXTURE_H
#define QUARN_TESTS_SURF_FIXTURE_H

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/risurf.h"

namespace surftest {

// The face record a surface primitive's face-loop property holds; null when
// it has none.
inline RtSfFace *recordOf(RtPrim *p) {
    RtData d{};
    if (RiPrimitiveGetProperty(p, RI_SURF_PROP_FACE_LOOP, &d) != 0 || !d.u.ptr) return nullptr;
    RtSfFace *r = nullptr;
    std::memcpy(&r, d.u.ptr, sizeof r);
    return r;
}

// ---- Surface classes ----
// Data of the test surfaces: an origin and two axes (plane: P = O + u A + v B).
struct Plane {
    double O[3], A[3], B[3];
};

inline RtStatus planePoint(void *d, const double uv[2], double P[3]) {
    auto *p = (Plane *)d;
    for (int i = 0; i < 3; ++i) P[i] = p->O[i] + uv[0] * p->A[i] + uv[1] * p->B[i];
    return 0;
}
inline RtStatus planeDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    auto *p = (Plane *)d;
    planePoint(d, uv, P);
    for (int i = 0; i < 3; ++i) {
        Pu[i] = p->A[i];
        Pv[i] = p->B[i];
    }
    return 0;
}

// Roof: z = 0.5 - |u - 0.5| (creased along u = 0.5), P = (u, v, z).
inline RtStatus roofPoint(void *, const double uv[2], double P[3]) {
    P[0] = uv[0];
    P[1] = uv[1];
    P[2] = 0.5 - std::fabs(uv[0] - 0.5);
    return 0;
}
inline RtStatus roofDerivs1(void *d, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    roofPoint(d, uv, P);
    Pu[0] = 1;
    Pu[1] = 0;
    Pu[2] = uv[0] < 0.5 ? 1.0 : -1.0;
    Pv[0] = 0;
    Pv[1] = 1;
    Pv[2] = 0;
    return 0;
}
inline RtStatus roofNormal(void *d, const double uv[2], double N[3]) {
    double P[3], Pu[3], Pv[3];
    roofDerivs1(d, uv, P, Pu, Pv);
    N[0] = Pu[1] * Pv[2] - Pu[2] * Pv[1];
    N[1] = Pu[2] * Pv[0] - Pu[0] * Pv[2];
    N[2] = Pu[0] * Pv[1] - Pu[1] * Pv[0];
    double l = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    for (int i = 0; i < 3; ++i) N[i] /= l;
    return 0;
}

// Unit sphere: u longitude (a whole turn over [0, 1]), v latitude from the
// south pole (v = 0) to the north pole (v = 1).
inline RtStatus sphereDerivs1(void *, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    const double a = 2 * M_PI * uv[0], b = M_PI * (uv[1] - 0.5);
    P[0] = std::cos(b) * std::cos(a);
    P[1] = std::cos(b) * std::sin(a);
    P[2] = std::sin(b);
    Pu[0] = -2 * M_PI * std::cos(b) * std::sin(a);
    Pu[1] = 2 * M_PI * std::cos(b) * std::cos(a);
    Pu[2] = 0;
    Pv[0] = -M_PI * std::sin(b) * std::cos(a);
    Pv[1] = -M_PI * std::sin(b) * std::sin(a);
    Pv[2] = M_PI * std::cos(b);
    return 0;
}
inline RtStatus spherePoint(void *d, const double uv[2], double P[3]) {
    double Pu[3], Pv[3];
    return sphereDerivs1(d, uv, P, Pu, Pv);
}

// Degenerate everywhere: every point is the origin.
inline RtStatus pinDerivs1(void *, const double *, double P[3], double Pu[3], double Pv[3]) {
    for (int i = 0; i < 3; ++i) P[i] = Pu[i] = Pv[i] = 0.0;
    return 0;
}

// ---- Curve classes in parameter space ----
// A polyline-free straight line from a to b over t in [0, 1].
struct Line {
    double a[2], b[2];
};
inline RtStatus lineUv(void *d, double t, double uv[2]) {
    auto *l = (Line *)d;
    uv[0] = l->a[0] + t * (l->b[0] - l->a[0]);
    uv[1] = l->a[1] + t * (l->b[1] - l->a[1]);
    return 0;
}
inline RtStatus lineUvDeriv(void *d, double t, double uv[2], double duv[2]) {
    auto *l = (Line *)d;
    lineUv(d, t, uv);
    duv[0] = l->b[0] - l->a[0];
    duv[1] = l->b[1] - l->a[1];
    return 0;
}
inline RtStatus freeData(void *d) {
    ::operator delete(d);
    return 0;
}

// A circle (centre, radius), counter-clockwise for sense +1, over t in [0, 1].
struct Circle {
    double c[2], r, sense;
};
inline RtStatus circleUv(void *d, double t, double uv[2]) {
    auto *k = (Circle *)d;
    const double a = 2 * M_PI * t * k->sense;
    uv[0] = k->c[0] + k->r * std::cos(a);
    uv[1] = k->c[1] + k->r * std::sin(a);
    return 0;
}
inline RtStatus circleUvDeriv(void *d, double t, double uv[2], double duv[2]) {
    auto *k = (Circle *)d;
    const double a = 2 * M_PI * t * k->sense;
    circleUv(d, t, uv);
    duv[0] = -2 * M_PI * k->sense * k->r * std::sin(a);
    duv[1] = 2 * M_PI * k->sense * k->r * std::cos(a);
    return 0;
}

template <class T> T *make(const T &v) { return new (::operator new(sizeof(T))) T(v); }

// The "line" class of face-edge curves: straight lines in the parameter plane.
inline RtSurfaceCurveClass *makeLineClass() {
    RtSurfaceCurveClass *c = RiSurfaceCurveClassCreate();
    RiSurfaceCurveClassSetName(c, "line");
    RiSurfaceCurveClassSetCallBack(c, RI_CURVE_CB_UVPOINT, (RtFunc)lineUv);
    RiSurfaceCurveClassSetCallBack(c, RI_CURVE_CB_UVDERIV, (RtFunc)lineUvDeriv);
    RiSurfaceCurveClassSetCallBack(c, RI_CURVE_CB_DESTROY, (RtFunc)freeData);
    return c;
}

} // namespace surftest

class SurfTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySurfaces), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_SURFACES, 0), 0u);
        capturedDiagnostics().clear();
        lineClass = surftest::makeLineClass();
        circleClass = RiSurfaceCurveClassCreate();
        RiSurfaceCurveClassSetName(circleClass, "circle");
        RiSurfaceCurveClassSetCallBack(circleClass, RI_CURVE_CB_UVPOINT, (RtFunc)surftest::circleUv);
        RiSurfaceCurveClassSetCallBack(circleClass, RI_CURVE_CB_UVDERIV, (RtFunc)surftest::circleUvDeriv);
        RiSurfaceCurveClassSetCallBack(circleClass, RI_CURVE_CB_DESTROY, (RtFunc)surftest::freeData);
        planeClass = RiSurfaceClassCreate();
        RiSurfaceClassSetName(planeClass, "plane");
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_POINT, (RtFunc)surftest::planePoint);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DERIVS1, (RtFunc)surftest::planeDerivs1);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_DESTROY, (RtFunc)surftest::freeData);
        RiSurfaceClassSetCallBack(planeClass, RI_SURF_CB_COPY, (RtFunc)copyPlane);
    }

    static void *copyPlane(void *d) { return surftest::make(*(surftest::Plane *)d); }

    // A surface primitive with parameter bounds.
    static RtPrim *surface(RtSurfaceClass *cls, void *data, double u0 = 0, double u1 = 1, double v0 = 0,
                           double v1 = 1) {
        RtPrim *p = RiPrimitiveCreateSurface(cls, data);
        if (!p) return nullptr;
        double b[4] = {u0, u1, v0, v1};
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = b;
        RiPrimitiveSetProperty(p, RI_SURF_PROP_UV_BOUND, &d);
        return p;
    }

    static void setDiscs(RtPrim *p, bool v, std::vector<double> values) {
        RtNat32 n = (RtNat32)values.size();
        auto *a = (double *)RiAllocate(n * sizeof(double));
        std::copy(values.begin(), values.end(), a);
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = &n;
        RiPrimitiveSetProperty(p, v ? RI_SURF_PROP_NUM_V_DISC : RI_SURF_PROP_NUM_U_DISC, &d);
        d.u.ptr = &a;
        RiPrimitiveSetProperty(p, v ? RI_SURF_PROP_V_DISC : RI_SURF_PROP_U_DISC, &d);
    }

    RtPrim *plane(double u0 = 0, double u1 = 1, double v0 = 0, double v1 = 1) {
        surftest::Plane pl{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        return surface(planeClass, surftest::make(pl), u0, u1, v0, v1);
    }

    RtFaceEdge *lineEdge(double x0, double y0, double x1, double y1) {
        surftest::Line l{{x0, y0}, {x1, y1}};
        return RiFaceEdgeCreate(lineClass, surftest::make(l), 0.0, 1.0, 0, 1, 0, nullptr);
    }

    RtFaceEdge *circleEdge(double cx, double cy, double r, double sense) {
        surftest::Circle c{{cx, cy}, r, sense};
        return RiFaceEdgeCreate(circleClass, surftest::make(c), 0.0, 1.0, 1, 0, 0, nullptr);
    }

    // A closed polygon loop through the points, in order.
    RtFaceLoop *polygonLoop(const std::vector<std::pair<double, double>> &pts) {
        RtFaceLoop *loop = nullptr;
        for (size_t i = 0; i < pts.size(); ++i) {
            auto a = pts[i], b = pts[(i + 1) % pts.size()];
            RiFaceLoopAddFaceEdge(&loop, lineEdge(a.first, a.second, b.first, b.second));
        }
        return loop;
    }

    RtSurfaceCurveClass *lineClass = nullptr, *circleClass = nullptr;
    RtSurfaceClass *planeClass = nullptr;
};

#endif
