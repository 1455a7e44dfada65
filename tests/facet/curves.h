// Test curves for the curve faceting (circle, ellipse, straight line, a
// curve whose derivative vanishes at one parameter) and a point collector
// that records the polyline the three callbacks receive.
#ifndef QUARN_TESTS_FACET_CURVES_H
#define QUARN_TESTS_FACET_CURVES_H

#include <cmath>
#include <vector>

#include "quarn/rifacet.h"

namespace facettest {

// P(t) = (a cos 2 pi t, b sin 2 pi t, 0) over [t0, t1].
struct Ellipse {
    RtCurve base;
    double a, b;
    double t0 = 0, t1 = 1;
    bool closedCurve = true;
};

inline Ellipse *asEllipse(RtCurve *c) { return reinterpret_cast<Ellipse *>(c); }

inline RtInt32 ellipseRange(RtCurve *c, double *t0, double *t1) {
    *t0 = asEllipse(c)->t0;
    *t1 = asEllipse(c)->t1;
    return 1;
}
inline RtInt32 ellipseClosed(RtCurve *c) { return asEllipse(c)->closedCurve ? 1 : 0; }
inline RtInt32 ellipseLinear(RtCurve *) { return 0; }
inline RtStatus ellipsePoint(RtCurve *c, double t, double P[3]) {
    Ellipse *e = asEllipse(c);
    P[0] = e->a * std::cos(2 * M_PI * t);
    P[1] = e->b * std::sin(2 * M_PI * t);
    P[2] = 0;
    return 0;
}
inline RtStatus ellipseDeriv(RtCurve *c, double t, double d[3]) {
    Ellipse *e = asEllipse(c);
    d[0] = -2 * M_PI * e->a * std::sin(2 * M_PI * t);
    d[1] = 2 * M_PI * e->b * std::cos(2 * M_PI * t);
    d[2] = 0;
    return 0;
}
inline RtStatus ellipsePointDeriv(RtCurve *c, double t, double P[3], double d[3]) {
    ellipsePoint(c, t, P);
    return ellipseDeriv(c, t, d);
}

inline RtCurveMethods &ellipseMethods() {
    static RtCurveMethods m = [] {
        RtCurveMethods x{};
        x.range = ellipseRange;
        x.closed = ellipseClosed;
        x.linear = ellipseLinear;
        x.point = ellipsePoint;
        x.deriv = ellipseDeriv;
        x.pointDeriv = ellipsePointDeriv;
        return x;
    }();
    return m;
}

inline Ellipse makeEllipse(double a, double b) {
    Ellipse e{};
    e.base.methods = &ellipseMethods();
    e.a = a;
    e.b = b;
    e.t0 = 0;
    e.t1 = 1;
    e.closedCurve = true;
    return e;
}

// P(t) = (t^3, 0, 0) on [-1, 1]: the derivative vanishes at t = 0.
inline RtStatus cubicPoint(RtCurve *, double t, double P[3]) {
    P[0] = t * t * t;
    P[1] = P[2] = 0;
    return 0;
}
inline RtStatus cubicDeriv(RtCurve *, double t, double d[3]) {
    d[0] = 3 * t * t;
    d[1] = d[2] = 0;
    return 0;
}
inline RtInt32 cubicRange(RtCurve *, double *t0, double *t1) {
    *t0 = -1;
    *t1 = 1;
    return 1;
}
inline RtCurveMethods &cubicMethods() {
    static RtCurveMethods m = [] {
        RtCurveMethods x{};
        x.range = cubicRange;
        x.point = cubicPoint;
        x.deriv = cubicDeriv;
        return x;
    }();
    return m;
}

// What the callbacks received: each call's kind and point.
struct Emitted {
    char kind; // 'f' first, 'i' interior, 'l' last
    double t;
    double P[3];
};

inline std::vector<Emitted> &emitted() {
    static std::vector<Emitted> all;
    return all;
}

inline RtStatus record(char kind, RtDouble t, const RtDouble *P) {
    emitted().push_back(Emitted{kind, t, {P[0], P[1], P[2]}});
    return 0;
}
inline RtStatus onFirst(RtFacetOutput *, RtDouble t, const RtDouble *, const RtDouble *P, const RtDouble *,
                        const RtDouble *) {
    return record('f', t, P);
}
inline RtStatus onInterior(RtFacetOutput *, RtDouble t, const RtDouble *, const RtDouble *P, const RtDouble *,
                           const RtDouble *) {
    return record('i', t, P);
}
inline RtStatus onLast(RtFacetOutput *, RtDouble t, const RtDouble *, const RtDouble *P, const RtDouble *,
                       const RtDouble *) {
    return record('l', t, P);
}

// Working criteria with only the given criteria active (max level 30).
inline RtFacetCriteria criteriaWith(RtNat32 flags, double surfDev, double normDevDegrees) {
    RtFacetCriteria k{};
    k.r.flags = flags | RI_FACET_MAX_LEVEL;
    k.r.maxLevel = 30;
    k.r.surfDev = surfDev * surfDev;
    k.r.normDev = 1.0 - std::cos(normDevDegrees * M_PI / 180.0);
    return k;
}

} // namespace facettest

#endif
