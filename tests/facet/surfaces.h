// Analytic test surfaces as surface evaluators with first and second
// derivatives: a sphere with poles at v = 0 and v = 1, a cylinder, a torus
// and a plane. Angles run over [0, 1] for a whole turn.
#ifndef QUARN_TESTS_FACET_SURFACES_H
#define QUARN_TESTS_FACET_SURFACES_H

#include <cmath>

#include "quarn/rifacet.h"
#include "quarn/risurf.h"

namespace facettest {

// Gives tests closed-form surfaces whose exact points and derivatives they can compare against.
// makeSurface ties a shape and its two sizes to a shared method table, and the three methods in
// that table all end in surfDerivs2, which picks the formulas by shape. unitNormal then turns the
// first derivatives into a normal.
enum class Shape { Sphere, Cylinder, Torus, Plane };

struct TestSurface {
    RtSurfaceEvaluator e; // first member: what the faceter sees
    Shape shape;
    double a, b;          // sphere r; cylinder r, height; torus R, r
};

// Derivatives are taken by u and v, not by angle, so each differentiation by an angular parameter
// brings a factor of 2 pi (pi for the sphere's v). Puu alone decides whether second derivatives
// are written: when it is non-null, Puv and Pvv must be too.
inline RtStatus surfDerivs2(RtSurfaceEvaluator *ev, const double uv[2], double P[3], double Pu[3], double Pv[3],
                            double Puu[3], double Puv[3], double Pvv[3]) {
    // The cast holds only while e stays the first member of TestSurface.
    auto *s = reinterpret_cast<TestSurface *>(ev);
    const double T = 2 * M_PI, th = T * uv[0], ct = std::cos(th), st = std::sin(th);
    switch (s->shape) {
    case Shape::Sphere: {
        // v maps to a latitude from -pi/2 to pi/2. With r = 2 at uv = (0, 0.5), P = (2, 0, 0), Pu
        // = (0, 4 pi, 0) and Pv = (0, 0, 2 pi), so Pu x Pv points outwards.
        const double r = s->a, ph = M_PI * (uv[1] - 0.5), cp = std::cos(ph), sp = std::sin(ph);
        const double p[3] = {r * cp * ct, r * cp * st, r * sp};
        const double pu[3] = {-r * T * cp * st, r * T * cp * ct, 0};
        const double pv[3] = {-r * M_PI * sp * ct, -r * M_PI * sp * st, r * M_PI * cp};
        const double puu[3] = {-r * T * T * cp * ct, -r * T * T * cp * st, 0};
        const double puv[3] = {r * T * M_PI * sp * st, -r * T * M_PI * sp * ct, 0};
        const double pvv[3] = {-r * M_PI * M_PI * cp * ct, -r * M_PI * M_PI * cp * st, -r * M_PI * M_PI * sp};
        for (int i = 0; i < 3; ++i) {
            P[i] = p[i], Pu[i] = pu[i], Pv[i] = pv[i];
            if (Puu) Puu[i] = puu[i], Puv[i] = puv[i], Pvv[i] = pvv[i];
        }
        break;
    }
    case Shape::Cylinder: {
        const double r = s->a, h = s->b;
        const double p[3] = {r * ct, r * st, h * uv[1]}, pu[3] = {-r * T * st, r * T * ct, 0}, pv[3] = {0, 0, h};
        const double puu[3] = {-r * T * T * ct, -r * T * T * st, 0};
        for (int i = 0; i < 3; ++i) {
            P[i] = p[i], Pu[i] = pu[i], Pv[i] = pv[i];
            if (Puu) Puu[i] = puu[i], Puv[i] = 0, Pvv[i] = 0;
        }
        break;
    }
    case Shape::Torus: {
        // w is the distance from the z axis: with R = 3 and r = 1 it is 4 at v = 0 and 2 at v =
        // 0.5.
        const double R = s->a, r = s->b, ph = T * uv[1], cp = std::cos(ph), sp = std::sin(ph), w = R + r * cp;
        const double p[3] = {w * ct, w * st, r * sp};
        const double pu[3] = {-T * w * st, T * w * ct, 0};
        const double pv[3] = {-T * r * sp * ct, -T * r * sp * st, T * r * cp};
        const double puu[3] = {-T * T * w * ct, -T * T * w * st, 0};
        const double puv[3] = {T * T * r * sp * st, -T * T * r * sp * ct, 0};
        const double pvv[3] = {-T * T * r * cp * ct, -T * T * r * cp * st, -T * T * r * sp};
        for (int i = 0; i < 3; ++i) {
            P[i] = p[i], Pu[i] = pu[i], Pv[i] = pv[i];
            if (Puu) Puu[i] = puu[i], Puv[i] = puv[i], Pvv[i] = pvv[i];
        }
        break;
    }
    case Shape::Plane: {
        const double p[3] = {s->a * uv[0], s->b * uv[1], 0}, pu[3] = {s->a, 0, 0}, pv[3] = {0, s->b, 0};
        for (int i = 0; i < 3; ++i) {
            P[i] = p[i], Pu[i] = pu[i], Pv[i] = pv[i];
            if (Puu) Puu[i] = Puv[i] = Pvv[i] = 0;
        }
        break;
    }
    }
    return 0;
}

inline RtStatus surfDerivs1(RtSurfaceEvaluator *ev, const double uv[2], double P[3], double Pu[3], double Pv[3]) {
    return surfDerivs2(ev, uv, P, Pu, Pv, nullptr, nullptr, nullptr);
}

inline RtStatus surfPoint(RtSurfaceEvaluator *ev, const double uv[2], double P[3]) {
    // surfDerivs2 writes the first derivatives without a null check, so they need somewhere to go.
    double Pu[3], Pv[3];
    return surfDerivs2(ev, uv, P, Pu, Pv, nullptr, nullptr, nullptr);
}

inline RtSurfaceEvaluatorMethods &surfaceMethods() {
    static RtSurfaceEvaluatorMethods m = [] {
        RtSurfaceEvaluatorMethods x{};
        x.point = surfPoint;
        x.derivs1 = surfDerivs1;
        x.derivs2 = surfDerivs2;
        return x;
    }();
    return m;
}

// The default b = 0 suits the sphere, which never reads it; a cylinder or plane would collapse to
// zero extent in v.
inline TestSurface makeSurface(Shape shape, double a, double b = 0) {
    TestSurface s{};
    s.e.methods = &surfaceMethods();
    s.e.flags = RI_EVAL_HAS_POINT | RI_EVAL_HAS_DERIVS1 | RI_EVAL_HAS_DERIVS2;
    if (shape == Shape::Plane) s.e.flags |= RI_SURF_U_LINEAR | RI_SURF_V_LINEAR | RI_SURF_PLANAR;
    s.shape = shape;
    s.a = a;
    s.b = b;
    return s;
}

// out must not overlap a or b, whose components are still read after out[0] is written.
inline void cross3(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The unit normal Pu x Pv at a point (zero when degenerate).
inline void unitNormal(const double Pu[3], const double Pv[3], double N[3]) {
    cross3(Pu, Pv, N);
    double l = std::sqrt(dot3(N, N));
    // The length test avoids dividing by zero, which would fill N with NaN.
    for (int i = 0; i < 3; ++i) N[i] = l > 0 ? N[i] / l : 0;
}

} // namespace facettest

#endif
