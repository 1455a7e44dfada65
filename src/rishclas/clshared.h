// clshared.h - small helpers the classic and ray-traced shader libraries
// share on top of the core library's definition tables: table rows with a
// flag word or a version, typed access to argument and uniform values, and
// the lighting terms and reflection of the mirror shaders.
#ifndef QUARN_SRC_RISHCLAS_CLSHARED_H
#define QUARN_SRC_RISHCLAS_CLSHARED_H

#include <cmath>

#include "quarn/rireflect.h"
#include "quarn/ritexmisc.h"
#include "rishslte/slpattern.h"

namespace cl {

constexpr RtVersion V56 = 0x05060300u;
constexpr RtVersion V60 = 0x06000300u;
constexpr RtVersion V66 = 0x06060300u;
constexpr RtVersion V70 = 0x07000300u;
constexpr RtVersion V71 = 0x07010300u;
constexpr RtVersion V72 = 0x07020300u;
constexpr RtBitfield KIND_GPU_TEXTURE = 0x1F00u;

inline sl::Arg withFlags(sl::Arg a, RtEnum flags) {
    a.flags = flags;
    return a;
}
inline sl::Arg atVersion(sl::Arg a, RtVersion v) {
    a.version = v;
    return a;
}
// An internal value the shader or the renderer fills.
inline sl::Arg internalReal(const char *name, RtNat32 id) {
    return sl::own(sl::KIND_INTERNAL, RI_TYPE_FLOAT, name, sl::real(0), id);
}

inline void setReal(RtData *d, double v) {
    if (!d) return;
    d->type = RI_TYPE_FLOAT;
    d->u.d = v;
}
inline double uniformReal(RtShaderArgBlock *b, RtNat32 i) {
    const RtData *d = sl::uniformValue(b, i);
    return d ? d->u.d : 0.0;
}
inline void setUniformReal(RtShaderArgBlock *b, RtNat32 i, double v) {
    if (RtData *d = sl::uniformValue(b, i)) d->u.d = v;
}
inline void setFour(RtData *d, double x, double y, double z, double w) {
    if (!d) return;
    d->u.dv[0] = x, d->u.dv[1] = y, d->u.dv[2] = z, d->u.dv[3] = w;
}
inline const double *vectorAt(RtShaderArgBlock *b, RtNat32 i) {
    static const double zero[3] = {0, 0, 0};
    const RtData *d = sl::parameter(b, i);
    return d ? d->u.dv : zero;
}
inline RtInt32 intAt(RtShaderArgBlock *b, RtNat32 i) {
    const RtData *d = sl::parameter(b, i);
    return d ? d->u.i32 : 0;
}
inline void *pointerAt(RtShaderArgBlock *b, RtNat32 i) {
    const RtData *d = sl::parameter(b, i);
    return d ? d->u.ptr : nullptr;
}
// The specular exponent of a roughness: 10000 below 0.0001 in size.
inline double exponentOf(double roughness) { return std::fabs(roughness) < 0.0001 ? 10000.0 : 1.0 / roughness; }

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The lit colour of a mirror shader before its reflection: ambient and
// diffuse light times the surface colour S, plus the specular highlight of
// `exponent`. A term counts only when its factor is above 0.
inline void mirrorLighting(const double S[3], double ka, double kd, double ks, double exponent, double co[3]) {
    double t[3];
    co[0] = co[1] = co[2] = 0;
    if (ka > 0) {
        RiAmbientTerm(t);
        for (int c = 0; c < 3; ++c) co[c] = ka * t[c];
    }
    if (kd > 0) {
        RiDiffuseTerm(t);
        for (int c = 0; c < 3; ++c) co[c] += kd * t[c];
    }
    for (int c = 0; c < 3; ++c) co[c] *= S[c];
    if (ks > 0) {
        RiSpecularTerm(t, exponent);
        for (int c = 0; c < 3; ++c) co[c] += ks * t[c];
    }
}

// Adds m times the colour traced along the mirrored view ray to co when m is
// above 0; answers the trace's status (0 when nothing is traced).
inline RtStatus addReflection(RtShadingGlobals *g, double m, double co[3]) {
    if (!(m > 0)) return 0;
    double R[3], traced[3] = {0, 0, 0};
    RiReflect(R, g->unitI, g->N);
    const RtStatus st = RiRayTraceReflected(traced, g->Pw, R, m);
    for (int c = 0; c < 3; ++c) co[c] += m * traced[c];
    return st;
}

} // namespace cl

#endif
