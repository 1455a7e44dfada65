// arith.cpp - applying transforms to points, vectors, normals, homogeneous
// points, planes and bounds, forwards and inversely. Identity and linear
// transforms are computed here from the stored matrix, inverse, flags and
// scale; every other class answers through its operation slots.
#include <cmath>
#include <cstring>

#include "rixform/xformint.h"

namespace {

constexpr double SMALL = 1e-10;

inline bool affine(const RtTransform *t) { return (t->flags & (RI_XFORM_CONFORMAL | RI_XFORM_AFFINE)) != 0; }
inline bool unitScale(const RtTransform *t, const XfLinear *l) {
    return (t->flags & RI_XFORM_CONFORMAL) && std::fabs(l->scale - 1) < (std::fabs(l->scale) + 2) * SMALL;
}

inline void copyN(double *dst, const double *src, int n) {
    if (dst != src) std::memmove(dst, src, (size_t)n * sizeof(double));
}

inline void normalise(double *v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l >= SMALL) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    } else {
        v[0] = v[1] = v[2] = 0;
    }
}

// Point through matrix m (the matrix or the inverse).
RtStatus point(double *dst, const double *s, const RtMatrix m, bool isAffine) {
    double r[3];
    for (int j = 0; j < 3; ++j) r[j] = s[0] * m[0][j] + s[1] * m[1][j] + s[2] * m[2][j] + m[3][j];
    if (!isAffine) {
        const double w = s[0] * m[0][3] + s[1] * m[1][3] + s[2] * m[2][3] + m[3][3];
        if (std::fabs(w) < SMALL) return XF_REFUSED;
        for (double &v : r) v /= w;
    }
    copyN(dst, r, 3);
    return 0;
}

RtStatus vector(double *dst, const double *s, const RtMatrix m, bool isAffine) {
    if (!isAffine) return XF_REFUSED;
    double r[3];
    for (int j = 0; j < 3; ++j) r[j] = s[0] * m[0][j] + s[1] * m[1][j] + s[2] * m[2][j];
    copyN(dst, r, 3);
    return 0;
}

// Normal through the transpose of m (m is the inverse for the forward
// transform, the matrix for the inverse one).
RtStatus normal(double *dst, const double *p, const double *n, const RtTransform *t, const RtMatrix m,
                const XfLinear *l) {
    double r[3];
    if (affine(t)) {
        for (int j = 0; j < 3; ++j) r[j] = m[j][0] * n[0] + m[j][1] * n[1] + m[j][2] * n[2];
        if (!unitScale(t, l)) normalise(r);
    } else {
        if (t->flags & RI_XFORM_SINGULAR) return XF_REFUSED;
        const double d = -(p[0] * n[0] + p[1] * n[1] + p[2] * n[2]);
        for (int j = 0; j < 3; ++j) r[j] = m[j][0] * n[0] + m[j][1] * n[1] + m[j][2] * n[2] + m[j][3] * d;
        normalise(r);
    }
    copyN(dst, r, 3);
    return 0;
}

RtStatus hpoint(double *dst, const double *s, const RtTransform *t, const XfLinear *l) {
    const RtMatrix &m = l->matrix;
    double r[4];
    for (int j = 0; j < 3; ++j) r[j] = s[0] * m[0][j] + s[1] * m[1][j] + s[2] * m[2][j] + s[3] * m[3][j];
    r[3] = affine(t) ? s[3] : s[0] * m[0][3] + s[1] * m[1][3] + s[2] * m[2][3] + s[3] * m[3][3];
    copyN(dst, r, 4);
    return 0;
}

RtStatus planeEquation(double *dst, const double *s, const RtTransform *t, const XfLinear *l) {
    const RtMatrix &i = l->inverse;
    double r[4];
    if (affine(t)) {
        for (int j = 0; j < 3; ++j) r[j] = i[j][0] * s[0] + i[j][1] * s[1] + i[j][2] * s[2];
        r[3] = i[3][0] * s[0] + i[3][1] * s[1] + i[3][2] * s[2] + s[3];
    } else {
        if (t->flags & RI_XFORM_SINGULAR) return XF_REFUSED;
        for (int j = 0; j < 4; ++j) r[j] = i[j][0] * s[0] + i[j][1] * s[1] + i[j][2] * s[2] + i[j][3] * s[3];
    }
    copyN(dst, r, 4);
    return 0;
}

// Bounds: the box around the eight transformed corners. A corner whose
// homogeneous weight comes out (near) zero has no finite image: refused,
// nothing written.
RtStatus bounds(double *dst, const double *s, const RtTransform *t, const XfLinear *l) {
    double r[6] = {0, 0, 0, 0, 0, 0};
    bool first = true;
    for (int xi = 0; xi < 2; ++xi)
        for (int yi = 0; yi < 2; ++yi)
            for (int zi = 0; zi < 2; ++zi) {
                const double c[4] = {s[xi], s[2 + yi], s[4 + zi], 1.0};
                double h[4];
                hpoint(h, c, t, l);
                if (std::fabs(h[3]) < SMALL) return XF_REFUSED;
                for (int a = 0; a < 3; ++a) {
                    const double v = h[a] / h[3];
                    if (first) {
                        r[2 * a] = r[2 * a + 1] = v;
                    } else if (v < r[2 * a]) {
                        r[2 * a] = v;
                    } else if (v > r[2 * a + 1]) {
                        r[2 * a + 1] = v;
                    }
                }
                first = false;
            }
    copyN(dst, r, 6);
    return 0;
}

inline const XfLinear *lin(const RtTransform *t) { return (const XfLinear *)t->data; }

// The plane through p with normal n.
inline void planeOf(double *e, const double *p, const double *n) {
    e[0] = n[0];
    e[1] = n[1];
    e[2] = n[2];
    e[3] = -(p[0] * n[0] + p[1] * n[1] + p[2] * n[2]);
}

// Point-like values through a matrix (point, vector): copied for the
// identity, computed through the matrix or its inverse for the linear
// classes, otherwise by the class's operation in `slot` (none: refused).
// Refused for a missing dst or src.
using MatrixFn = RtStatus (*)(double *, const double *, const RtMatrix, bool);
RtStatus throughMatrix(double *dst, const double *src, RtTransform *t, MatrixFn fn, bool inverse,
                       XfValueOp XfOps::*slot) {
    if (!dst || !src) return XF_REFUSED;
    if (xfIsIdentity(t)) return copyN(dst, src, 3), 0;
    if (xfIsLinear(t)) return fn(dst, src, inverse ? lin(t)->inverse : lin(t)->matrix, affine(t));
    if (!slot) return XF_REFUSED;
    return (t->cls->ops.*slot)(dst, src, t);
}

// Values of n numbers computed from the whole linear record (homogeneous
// points, plane equations, bounds); otherwise as throughMatrix.
using LinearFn = RtStatus (*)(double *, const double *, const RtTransform *, const XfLinear *);
RtStatus throughLinear(double *dst, const double *src, RtTransform *t, int n, LinearFn fn, XfValueOp XfOps::*slot) {
    if (!dst || !src) return XF_REFUSED;
    if (xfIsIdentity(t)) return copyN(dst, src, n), 0;
    if (xfIsLinear(t)) return fn(dst, src, t, lin(t));
    return (t->cls->ops.*slot)(dst, src, t);
}

// Normal n at point p: forwards through the transpose of the inverse,
// inversely through the transpose of the matrix. The point may be missing
// only for the identity.
RtStatus throughNormal(double *dst, const double *p, const double *n, RtTransform *t, bool inverse,
                       XfNormalOp XfOps::*slot) {
    if (!dst || !n) return XF_REFUSED;
    if (xfIsIdentity(t)) return copyN(dst, n, 3), 0;
    if (!p) return XF_REFUSED;
    if (xfIsLinear(t)) return normal(dst, p, n, t, inverse ? lin(t)->matrix : lin(t)->inverse, lin(t));
    return (t->cls->ops.*slot)(dst, p, n, t);
}

} // namespace

extern "C" {

RtStatus RiTransformPoint(RtPoint dst, const RtPoint src, RtTransform *t) {
    return throughMatrix(dst, src, t, point, false, &XfOps::point);
}

RtStatus RiTransformDoublePoint(RtDoublePoint dst, const RtDoublePoint src, RtTransform *t) {
    return throughMatrix(dst, src, t, point, false, &XfOps::doublePoint);
}

RtStatus RiTransformVector(RtVector dst, const RtVector src, RtTransform *t) {
    return throughMatrix(dst, src, t, vector, false, &XfOps::vector);
}

RtStatus RiTransformDoubleVector(RtDoubleVector dst, const RtDoubleVector src, RtTransform *t) {
    return throughMatrix(dst, src, t, vector, false, &XfOps::doubleVector);
}

RtStatus RiTransformNormal(RtVector dst, const RtPoint p, const RtVector n, RtTransform *t) {
    return throughNormal(dst, p, n, t, false, &XfOps::normal);
}

RtStatus RiTransformDoubleNormal(RtDoubleVector dst, const RtDoublePoint p, const RtDoubleVector n,
                                 RtTransform *t) {
    return throughNormal(dst, p, n, t, false, &XfOps::doubleNormal);
}

RtStatus RiTransformHPoint(RtHPoint dst, const RtHPoint src, RtTransform *t) {
    return throughLinear(dst, src, t, 4, hpoint, &XfOps::hpoint);
}

RtStatus RiTransformDoubleHPoint(RtDoubleHPoint dst, const RtDoubleHPoint src, RtTransform *t) {
    return throughLinear(dst, src, t, 4, hpoint, &XfOps::doubleHPoint);
}

RtStatus RiTransformPlaneEquation(RtPlaneEquation dst, const RtPlaneEquation src, RtTransform *t) {
    return throughLinear(dst, src, t, 4, planeEquation, &XfOps::planeEquation);
}

RtStatus RiTransformDoublePlaneEquation(RtPlaneEquation dst, const RtPlaneEquation src, RtTransform *t) {
    return throughLinear(dst, src, t, 4, planeEquation, &XfOps::doublePlaneEquation);
}

RtStatus RiTransformPlane(RtPlaneEquation dst, const RtPoint p, const RtVector n, RtTransform *t) {
    if (!dst || !p || !n) return XF_REFUSED;
    double e[4];
    planeOf(e, p, n);
    return RiTransformPlaneEquation(dst, e, t);
}

RtStatus RiTransformDoublePlane(RtPlaneEquation dst, const RtDoublePoint p, const RtDoubleVector n,
                                RtTransform *t) {
    if (!dst || !p || !n) return XF_REFUSED;
    double e[4];
    planeOf(e, p, n);
    return RiTransformDoublePlaneEquation(dst, e, t);
}

RtStatus RiTransformBounds(RtBounds dst, const RtBounds src, RtTransform *t) {
    return throughLinear(dst, src, t, 6, bounds, &XfOps::bounds);
}

RtStatus RiTransformInversePoint(RtPoint dst, const RtPoint src, RtTransform *t) {
    return throughMatrix(dst, src, t, point, true, &XfOps::inversePoint);
}

RtStatus RiTransformInverseDoublePoint(RtDoublePoint dst, const RtDoublePoint src, RtTransform *t) {
    return throughMatrix(dst, src, t, point, true, &XfOps::inverseDoublePoint);
}

RtStatus RiTransformInverseNormal(RtVector dst, const RtPoint p, const RtVector n, RtTransform *t) {
    return throughNormal(dst, p, n, t, true, &XfOps::inverseNormal);
}

RtStatus RiTransformInverseDoubleNormal(RtDoubleVector dst, const RtDoublePoint p, const RtDoubleVector n,
                                        RtTransform *t) {
    return throughNormal(dst, p, n, t, true, &XfOps::inverseDoubleNormal);
}

// No class operation inverts a vector: only linear transforms do.
RtStatus RiTransformInverseVector(RtVector dst, const RtVector src, RtTransform *t) {
    return throughMatrix(dst, src, t, vector, true, nullptr);
}

} // extern "C"
