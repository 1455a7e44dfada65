// lc_common.h - what the pattern library's colour, foreground and background
// shaders share: the periodic reductions and blends of their shade entries,
// typed writes into the argument block, and the shared definition values
// (version words, default flags, colour ranges).
#ifndef QUARN_RISHLITE_LC_COMMON_H
#define QUARN_RISHLITE_LC_COMMON_H

#include <cmath>

#include "quarn/rishadexec.h"
#include "quarn/rishlite.h"
#include "rishlite/lt_common.h"
#include "rishslte/slpattern.h"

namespace lc {

using namespace sl;
// The typed block access the transparency and displacement shaders use too.
using lt::intAt;
using lt::setHPoint;
using lt::setPointer;
using lt::setReal;

#define LC_F(f) ((RtFunc)(f))

constexpr RtVersion V56 = 0x05060300u;
constexpr RtVersion V60 = 0x06000300u;
constexpr RtVersion V71 = 0x07010300u;
constexpr RtVersion V72 = 0x07020300u;
constexpr RtBitfield KIND_USER_NEW = 0x81; // a user argument redefined at a later version

// frac(x): fmod(x, 1), plus 1 for negative x (a negative whole number gives
// 1). x - trunc(x) is fmod(x, 1) exactly, without the library call.
inline double frac(double x) {
    const double r = x - std::trunc(x);
    return x < 0 ? r + 1.0 : r;
}

// wrap(x, p): fmod(x, p), plus p for negative x.
inline double wrap(double x, double p) {
    const double r = std::fmod(x, p);
    return x < 0 ? r + p : r;
}

inline double ss(double a, double b, double x) { return RiSmoothStep(a, b, x); }

inline void mix(double out[3], const double a[3], const double b[3], double m) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] + m * (b[i] - a[i]);
}

// Colour ranges: hard minimum 0 per component, soft 0 to 1.
inline Arg colourArg(const char *name, double r, double g, double b, RtNat32 id) {
    return own(KIND_USER, RI_TYPE_COLOUR, name, colour(r, g, b), id, atLeast(0), between(0, 1));
}

inline Constraint atMost(double hi) { return Constraint{Constraint::RANGE, -NO_BOUND, hi, false, true}; }

// Reads of the argument block (zero when the slot is missing).
inline const double *colourAt(RtShaderArgBlock *b, RtNat32 position) {
    static const double black[3] = {0, 0, 0};
    const RtData *d = parameter(b, position);
    return d ? d->u.dv : black;
}
inline double privateAt(RtShaderArgBlock *b, RtNat32 position) {
    const RtData *d = uniformValue(b, position);
    return d ? d->u.d : 0.0;
}

// The argument and uniform values of a block for the shade entries, which
// read many of them per point: both are arrays of records in block order,
// found once per call. ok() is false for a block without them.
struct Values {
    RtData *p, *u;
    explicit Values(RtShaderArgBlock *b) : p(parameter(b, 0)), u(uniformValue(b, 0)) {}
    bool ok() const { return p && u; }
    double real(RtNat32 i) const { return p[i].u.d; }
    RtInt32 integer(RtNat32 i) const { return p[i].u.i32; }
    const double *colour(RtNat32 i) const { return p[i].u.dv; }
    double priv(RtNat32 i) const { return u[i].u.d; }
};

// Typed writes.
inline void putTriple(RtData *d, RtType type, const double v[3]) {
    if (!d) return;
    d->type = type;
    for (int i = 0; i < 3; ++i) d->u.dv[i] = v[i];
}
inline void setPrivate(RtShaderArgBlock *b, RtNat32 position, double v) { setReal(uniformValue(b, position), v); }

// The wrapped colour shaders' default flag words, and their instance
// initialisation: flag word 7 becomes 0x620 ("Co" and the texture
// coordinates); answers the block.
inline constexpr RtBitfield WRAPPED_FLAGS[8] = {1, 0, 3, 0x440023, 0, 0, 0, 0};
constexpr RtBitfield WRAPPED_GLOBALS = 0x620;
RtShaderArgBlock *wrappedInitialise(RtShaderArgBlock *b);

// An entry that does nothing.
inline void nothing(RtShaderArgBlock *) {}

} // namespace lc

#endif
