// lt_common.h - what the pattern shader library's definition and entry
// files share: value access in the argument block, the GPU extras of
// entry 17, and small numeric helpers.
#ifndef QUARN_RISHLITE_LT_COMMON_H
#define QUARN_RISHLITE_LT_COMMON_H

#include <cmath>

#include "quarn/rishlite.h"
#include "rishslte/slpattern.h"

namespace lt {

#define LT_F(f) ((RtFunc)(f))

constexpr RtVersion V56 = 0x05060300u;
constexpr RtVersion V60 = 0x06000300u;
constexpr RtVersion V71 = 0x07010300u;

inline void *pointerAt(const RtData *d) { return d ? d->u.ptr : nullptr; }

inline void setPointer(RtData *d, void *p) {
    if (!d) return;
    d->type = RI_TYPE_GENERICPTR;
    d->u.ptr = p;
}

inline void setReal(RtData *d, double v) {
    if (!d) return;
    d->type = RI_TYPE_FLOAT;
    d->u.d = v;
}

inline void setInteger(RtData *d, RtInt32 v) {
    if (!d) return;
    d->type = RI_TYPE_INT32;
    d->u.i32 = v;
}

inline void setHPoint(RtData *d, double x, double y, double z, double w) {
    if (!d) return;
    d->type = RI_TYPE_HPOINT;
    d->u.dv[0] = x;
    d->u.dv[1] = y;
    d->u.dv[2] = z;
    d->u.dv[3] = w;
}

inline double privateReal(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = sl::uniformValue(b, position);
    return d ? d->u.d : 0.0;
}

inline RtInt32 intAt(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = sl::parameter(b, position);
    return d ? d->u.i32 : 0;
}

inline void setFlagWord(RtShaderArgBlock *b, RtNat32 index, RtBitfield value) {
    if (RtBitfield *w = sl::flagWord(b, index)) *w = value;
}

// frac(x): fmod(x, 1), plus 1 when negative.
inline double frac(double x) {
    double f = std::fmod(x, 1.0);
    return f < 0 ? f + 1.0 : f;
}

// The reciprocal of a scale, or `fallback` when the scale is within
// `limit` of 0.
inline double inverseOr(double scale, double limit, double fallback) {
    return std::fabs(scale) < limit ? fallback : 1.0 / scale;
}

// Attaches the entry-17 record of language 2 (auxiliary GPU text and GPU
// libraries) to the committed prototype of `cls` and `name`. The record
// itself lives as long as the process; the library items are owned by the
// prototype from here on. Nothing is attached (and the items are freed)
// when the prototype is absent.
void attachGpuExtras(RtShaderClass cls, const char *name, RtShaderGpuExtras *extras, const char *auxiliary,
                     RtShaderGpuLibrary *libraries);

} // namespace lt

#endif
