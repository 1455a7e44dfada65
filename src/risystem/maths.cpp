// Small numeric services: integer powers and table-driven fast square roots
// and reciprocal square roots of single-precision accuracy.
//
// The root tables are built when the system module starts (RiSysMathsStart)
// and freed when it stops (RiSysMathsEnd). Each of the two families is one
// allocation: a 256-entry exponent table followed by two 4096-entry mantissa
// tables, one for arguments in [0.5, 1) and one for [1, 2), indexed by the
// top 12 bits of the argument's mantissa.

#include <math.h>
#include <string.h>

#include "quarn/rimatrix.h"
#include "quarn/rimemman.h"
#include "sysint.h"

namespace {

constexpr int MANTISSA_BITS = 12;
constexpr int INDEX_SHIFT = 23 - MANTISSA_BITS; // 11
constexpr RtNat32 MANTISSA_ENTRIES = 1u << MANTISSA_BITS;
constexpr RtNat32 EXPONENT_ENTRIES = 256;
constexpr RtNat32 FAMILY_ENTRIES = 2 * MANTISSA_ENTRIES + EXPONENT_ENTRIES;
constexpr RtNat32 MANTISSA_MASK = 0x7FFFFFu;
constexpr RtNat32 LOW_EXPONENT_BIT = 0x800000u;
constexpr RtNat32 HALF_BITS = 0x3F000000u; // 0.5f
constexpr RtNat32 ONE_BITS = 0x3F800000u;  // 1.0f

// One family of root tables inside one allocation of FAMILY_ENTRIES words.
struct RootTables {
    RtNat32 *exponent; // 256 entries
    RtNat32 *low;      // arguments in [0.5, 1): even exponent field
    RtNat32 *high;     // arguments in [1, 2): odd exponent field
};

struct MathsState {
    RtNat32 *sqrtBlock;
    RtNat32 *invSqrtBlock;
    RootTables sqrt;
    RootTables invSqrt;
};

MathsState maths; // zero while the system module is stopped

inline RtNat32 bitsOf(float f) {
    RtNat32 b;
    memcpy(&b, &f, sizeof b);
    return b;
}

inline float floatOf(RtNat32 b) {
    float f;
    memcpy(&f, &b, sizeof f);
    return f;
}

// The single-precision bits of |x|. Magnitudes beyond the single range give
// infinity, as the hardware conversion does, without an out-of-range cast.
inline RtNat32 singleBits(RtDouble x) {
    double a = fabs(x);
    if (a >= 0x1.ffffffp+127) return 0x7F800000u;
    return bitsOf((float)a);
}

RootTables split(RtNat32 *block) {
    return RootTables{block, block + EXPONENT_ENTRIES, block + EXPONENT_ENTRIES + MANTISSA_ENTRIES};
}

void buildSqrt(const RootTables &t) {
    for (RtNat32 e = 0; e < EXPONENT_ENTRIES; e++) t.exponent[e] = ((e + 127) / 2) << 23;
    for (RtNat32 i = 0; i < MANTISSA_ENTRIES; i++) {
        double low = floatOf(HALF_BITS + (i << INDEX_SHIFT));
        double high = floatOf(ONE_BITS + (i << INDEX_SHIFT));
        t.low[i] = bitsOf((float)sqrt(low)) & MANTISSA_MASK;
        t.high[i] = bitsOf((float)sqrt(high)) & MANTISSA_MASK;
    }
}

void buildInvSqrt(const RootTables &t) {
    for (RtNat32 j = 0; j < EXPONENT_ENTRIES; j++) t.exponent[j] = 0x7F000000u - ((j + 128) / 2) * 0x800000u;
    for (RtNat32 i = 0; i < MANTISSA_ENTRIES; i++) {
        double low = floatOf(HALF_BITS + (i << INDEX_SHIFT));
        double high = floatOf(ONE_BITS + (i << INDEX_SHIFT));
        t.low[i] = bitsOf((float)(1.0 / sqrt(low))) & MANTISSA_MASK;
        t.high[i] = bitsOf((float)(1.0 / sqrt(high))) & MANTISSA_MASK;
    }
}

} // namespace

extern "C" {

RtStatus RiSysMathsStart(void) {
    if (maths.sqrtBlock) return RI_OK; // already built
    RtNat32 *s = (RtNat32 *)RiAllocate(FAMILY_ENTRIES * sizeof(RtNat32));
    RtNat32 *r = (RtNat32 *)RiAllocate(FAMILY_ENTRIES * sizeof(RtNat32));
    if (!s || !r) {
        RiDeallocate(s);
        RiDeallocate(r);
        return RI_ERR_NO_MEMORY;
    }
    maths.sqrt = split(s);
    maths.invSqrt = split(r);
    buildSqrt(maths.sqrt);
    buildInvSqrt(maths.invSqrt);
    maths.sqrtBlock = s;
    maths.invSqrtBlock = r;
    return RI_OK;
}

RtStatus RiSysMathsEnd(void) {
    RiDeallocate(maths.sqrtBlock);
    RiDeallocate(maths.invSqrtBlock);
    memset(&maths, 0, sizeof maths);
    return RI_OK;
}

RtDouble RiIntPower(RtDouble x, RtNat32 n) {
    RtDouble result = 1.0;
    RtDouble square = x;
    while (n) {
        if (n & 1u) result *= square;
        n >>= 1;
        if (n) square *= square;
    }
    return result;
}

// The sign bit is ignored. 0 (and a double too small for single precision)
// takes the table like any other argument and answers 2^-64 x sqrt 2 (about
// 7.67e-20), never 0: callers divide by the root. An argument whose
// single-precision value is not finite (infinities, NaN, doubles too large
// for single precision) has no table answer; it gets the library root, so
// infinities and NaN pass through. Outside the system module's lifetime (no
// tables) the library root is used as well, so that a stray call stays
// harmless.
RtDouble RiSqrtFast(RtDouble x) {
    RtNat32 b = singleBits(x);
    RtNat32 e = b >> 23;
    const RootTables &t = maths.sqrt;
    if (e == 0xFF || !t.exponent) return sqrt(fabs(x));
    RtNat32 i = (b & MANTISSA_MASK) >> INDEX_SHIFT;
    RtNat32 mantissa = (b & LOW_EXPONENT_BIT) ? t.high[i] : t.low[i];
    return floatOf(mantissa | t.exponent[e]);
}

// 0 answers 2^63 x sqrt 2 (about 1.30e19), keeping callers that normalise a
// zero vector finite.
RtDouble RiInvSqrtFast(RtDouble x) {
    const RootTables &t = maths.invSqrt;
    if (!t.exponent) return 1.0 / sqrt(fabs(x));
    RtNat32 b = singleBits(x);
    RtNat32 e = b >> 23;
    RtNat32 i = (b & MANTISSA_MASK) >> INDEX_SHIFT;
    RtNat32 out;
    if (b & LOW_EXPONENT_BIT)
        out = t.high[i] | (i ? t.exponent[e] - LOW_EXPONENT_BIT : t.exponent[e]);
    else
        out = t.low[i] | t.exponent[e];
    return floatOf(out);
}

} // extern "C"
