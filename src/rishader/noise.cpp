// noise.cpp - the three noise families (classic lattice, gradient and sparse
// convolution) with their turbulence, the tables they read (drawn once from
// the shared random generator with fixed seeds), the family switch and the
// six noise slots, and the part's life in the module with its function
// table and name bindings.
#include <cmath>
#include <cstring>

#include "quarn/rinoise.h"
#include "quarn/risysrandom.h"
#include "quarn/risystem.h"
#include "quarn/ritexspace2d.h"
#include "rishader/shadint.h"

namespace {

// First of six consecutive callback ids, one for each noise slot. Id SLOT_FIRST + i belongs to
// column i of FAMILIES and to slot(i): 0 to 2 are noise in one to three dimensions, 3 to 5 the
// turbulences in the same order. The order has to stay the same in all these places.
constexpr RtControlId SLOT_FIRST = 0x50009u;

// The slots hold untyped RtFunc pointers, which are cast back to these types before the call. A
// function placed in a slot must have exactly the signature of its column, since the compiler
// can't check it and a call through another type is undefined.
typedef RtDouble (*Noise1)(RtDouble);
typedef RtDouble (*Noise2)(RtDouble, RtDouble);
typedef RtDouble (*Noise3)(const RtDouble *);
typedef RtDouble (*Turbulence1)(RtDouble, RtInt32);
typedef RtDouble (*Turbulence2)(RtDouble, RtDouble, RtInt32);
typedef RtDouble (*Turbulence3)(const RtDouble *, RtInt32);

// The normalisation of turbulence by octave count: 2^(n-1) / (2^n - 1) to
// ten significant digits, 1 for no octave.
const RtDouble TURBULENCE[SH_NOISE_MAX_OCTAVES + 1] = {1.0,          1.0,          0.6666666667, 0.5714285714,
                                                      0.5333333333, 0.5161290323, 0.5079365079, 0.5039370079,
                                                      0.5019607843, 0.5009784736, 0.5004887586};

// Null when there is no shading state. The three evaluators test for that and answer 0, so callers
// needn't check.
const ShNoiseSpaces *tables() {
    RtShadingState *s = shState();
    return s ? &s->noiseSpaces : nullptr;
}

// Lattice index of a floored coordinate modulo size (a power of two), for
// any finite value; 0 for one that is not finite.
RtInt32 wrap(RtDouble floored, RtDouble size) {
    // fmod of an infinity is NaN, and converting NaN to an integer is undefined, so such values
    // are caught before the arithmetic.
    if (!std::isfinite(floored)) return 0;
    RtDouble m = std::fmod(floored, size);
    // fmod keeps the sign of its first argument: -3 with size 256 gives -3, which becomes 253
    // here. The result therefore lies in 0 to size - 1.
    if (m < 0) m += size;
    return (RtInt32)m;
}

// ---- Classic ------------------------------------------------------------------------------

constexpr RtInt32 CP = (RtInt32)SH_NOISE_CLASSIC_PERMUTATION;

// The cubic 2u^3 - 3u^2 + 1, which falls from 1 at u = 0 through 0.5 at u = 0.5 to 0 at u = 1. Its
// slope is 0 at both ends, so a corner's influence fades out without a crease at the cell border.
RtDouble falloff(RtDouble u) { return u < 1 ? (2 * u - 3) * u * u + 1 : 0; }

RtDouble classic(const ShNoiseSpaces *n, const RtDouble *v, int dims) {
    if (!n || !n->classicGradients || !n->classicPermutation) return 0;
    const RtInt32 *P = n->classicPermutation;
    const RtDouble *G = n->classicGradients;
    RtInt32 i[3];
    RtDouble f[3];
    for (int k = 0; k < dims; ++k) {
        RtDouble x = v[k];
        // Moves a negative coordinate into the positive period with its fraction intact: -0.25
        // becomes 511.75, cell 511 and fraction 0.75. An exact multiple such as -512 becomes 512,
        // which the wrap below brings back to cell 0.
        if (x < 0) x = std::fmod(x, 512.0) + 512.0;
        const RtDouble fl = std::floor(x);
        f[k] = x - fl;
        i[k] = wrap(fl, 512.0);
    }
    RtDouble sum = 0;
    for (int corner = 0; corner < (1 << dims); ++corner) {
        // The bits of corner pick the low or high side on each axis: corner 5, binary 101, is high
        // in x, low in y and high in z.
        RtInt32 c[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
        RtInt32 h;
        // The last axis is hashed first and each result is added to the index of the axis before
        // it. The remainder at each step keeps the upper neighbour and the sums inside the
        // permutation table.
        if (dims == 1) h = P[(i[0] + c[0]) % CP];
        else if (dims == 2) h = P[(i[0] + c[0] + P[(i[1] + c[1]) % CP]) % CP];
        else h = P[(i[0] + c[0] + P[(i[1] + c[1] + P[(i[2] + c[2]) % CP]) % CP]) % CP];
        RtDouble weight = 1, value = 0;
        for (int k = 0; k < dims; ++k) {
            const RtDouble d = f[k] - c[k];
            weight *= falloff(std::fabs(d));
            // The 1 added on the first axis makes the value at the corner itself G[h] instead of
            // 0. At a lattice point the other corners have weight 0, so the noise there is exactly
            // G[h]. Since h + k runs up to two past the largest permutation entry, the gradient
            // table must be longer than the permutation.
            value += (k == 0 ? 1 + d : d) * G[h + k];
        }
        sum += value * weight;
    }
    return sum;
}

// ---- Gradient (Perlin) ---------------------------------------------------------------------

RtDouble scurve(RtDouble u) { return u * u * (3 - 2 * u); }
// The blend weight comes first, unlike in std::lerp: lerp(0.25, 2, 6) is 3.
RtDouble lerp(RtDouble t, RtDouble a, RtDouble b) { return a + t * (b - a); }

// Blends the gradient contributions of the eight corners of the unit cell, then scales and shifts
// the result. The pattern repeats every 256 units on each axis. At a lattice point the blend is 0
// and the answer is 0.85 * 0.6 = 0.51, whereas missing tables give 0.
RtDouble perlin(const ShNoiseSpaces *n, RtDouble x, RtDouble y, RtDouble z) {
    if (!n || !n->perlinGradients || !n->perlinPermutation) return 0;
    const RtNat8 *P = n->perlinPermutation;
    const RtDouble *G = n->perlinGradients;
    const RtDouble v[3] = {x, y, z};
    RtInt32 i[3];
    RtDouble f[3];
    for (int k = 0; k < 3; ++k) {
        const RtDouble fl = std::floor(v[k]);
        // An infinite or NaN coordinate gets fraction 0 here and cell 0 from wrap, so it is
        // evaluated like coordinate 0 and NaN doesn't spread into the result.
        f[k] = std::isfinite(fl) ? v[k] - fl : 0;
        i[k] = wrap(fl, 256.0);
    }
    // The mask lets callers pass unreduced sums: cell 255 plus 1 is 256 and reads entry 0, which
    // makes the pattern join up at the period.
    auto p = [P](RtInt32 a) { return (RtInt32)P[a & 255]; };
    // A and B are the hashes for the lower and upper z layer with y already added. A + 1 and B + 1
    // then stand for the next y row, and x is added last in the corner lookups.
    const RtInt32 A = i[1] + p(i[2]), B = i[1] + p(i[2] + 1);
    auto corner = [&](RtInt32 g, int cx, int cy, int cz) {
        // Three doubles per gradient. The contribution is the dot product of the gradient with the
        // vector from the corner to the point, so it vanishes at the corner itself.
        const RtDouble *gv = G + 3 * (size_t)(g & 255);
        return gv[0] * (f[0] - cx) + gv[1] * (f[1] - cy) + gv[2] * (f[2] - cz);
    };
    // The digits in each name are the x, y and z side of the corner, and must agree with both the
    // hash offsets and the last three arguments.
    const RtDouble c000 = corner(p(i[0] + p(A)), 0, 0, 0), c100 = corner(p(i[0] + p(A) + 1), 1, 0, 0);
    const RtDouble c010 = corner(p(i[0] + p(A + 1)), 0, 1, 0), c110 = corner(p(i[0] + p(A + 1) + 1), 1, 1, 0);
    const RtDouble c001 = corner(p(i[0] + p(B)), 0, 0, 1), c101 = corner(p(i[0] + p(B) + 1), 1, 0, 1);
    const RtDouble c011 = corner(p(i[0] + p(B + 1)), 0, 1, 1), c111 = corner(p(i[0] + p(B + 1) + 1), 1, 1, 1);
    // The weights have slope 0 at fractions 0 and 1, so neighbouring cells meet smoothly. A
    // fraction of 0.25 gives 0.0625 * 2.5 = 0.15625.
    const RtDouble sx = scurve(f[0]), sy = scurve(f[1]), sz = scurve(f[2]);
    const RtDouble n0 = lerp(sy, lerp(sx, c000, c100), lerp(sx, c010, c110));
    const RtDouble n1 = lerp(sy, lerp(sx, c001, c101), lerp(sx, c011, c111));
    return 0.85 * (lerp(sz, n0, n1) + 0.6);
}

// ---- Sparse convolution ------------------------------------------------------------------

RtDouble sparse(const ShNoiseSpaces *n, RtDouble x, RtDouble y, RtDouble z) {
    // Adds up the smooth bumps of randomly placed impulses in the point's cell and its neighbours,
    // each scaled by the impulse's own amplitude. All three tables are needed, so a partly failed
    // build answers 0.
    if (!n || !n->impulses || !n->sparsePermutation || !n->kernel) return 0;
    RtShadingState *s = shState();
    RtNat32 count = s ? s->controls.noiseImpulses : 1;
    // Bounds the work per point, since the impulse loop runs this often for each of 27 cells.
    if (count > SH_NOISE_MAX_IMPULSES_PER_CELL) count = SH_NOISE_MAX_IMPULSES_PER_CELL;
    // No impulse in a cell contributes nothing (and is not divided by).
    if (count == 0) return 0;
    const RtNat8 *P = n->sparsePermutation;
    const RtDouble *K = n->kernel;
    const RtDouble v[3] = {x, y, z};
    RtInt32 i[3];
    RtDouble f[3];
    for (int k = 0; k < 3; ++k) {
        const RtDouble fl = std::floor(v[k]);
        f[k] = std::isfinite(fl) ? v[k] - fl : 0;
        i[k] = wrap(fl, 256.0);
    }
    RtDouble sum = 0;
    // A bump has radius 1 and impulse offsets are measured inside a unit cell, so one neighbour on
    // each side is enough to find every impulse that can reach the point.
    for (RtInt32 a = -1; a <= 1; ++a)
        for (RtInt32 b = -1; b <= 1; ++b)
            for (RtInt32 c = -1; c <= 1; ++c) {
                // Cell 0 with offset -1 gives -1, and -1 & 255 is 255, so the mask wraps downwards
                // as well as upwards.
                const RtInt32 h = P[(i[0] + a + P[(i[1] + b + P[(i[2] + c) & 255]) & 255]) & 255];
                for (RtNat32 m = 0; m < count; ++m) {
                    // A cell's impulses are count consecutive records starting at its hash,
                    // wrapping at the end of the table. A record is four doubles: the x, y and z
                    // offset within the cell, then the amplitude.
                    const RtDouble *I = n->impulses + 4 * (size_t)((h + m) % SH_NOISE_IMPULSES);
                    const RtDouble dx = f[0] - a - I[0], dy = f[1] - b - I[1], dz = f[2] - c - I[2];
                    const RtDouble d2 = dx * dx + dy * dy + dz * dz;
                    // Written as a negation so that NaN is skipped too. It also bounds the lookup
                    // below: with d2 under 1, k is at most 99 and k + 1 at most 100, which the
                    // kernel table has to contain.
                    if (!(d2 < 1)) continue;
                    const RtDouble u = 100 * d2;
                    const RtInt32 k = (RtInt32)u;
                    // Linear interpolation in a table indexed by squared distance, which saves a
                    // square root per impulse. For d2 = 0.255, u is 25.5 and k is 25, so the
                    // result lies halfway between K[25] and K[26].
                    sum += (K[k] + (K[k + 1] - K[k]) * (u - k)) * I[3];
                }
            }
    // Dividing by the impulses per cell keeps the level of the noise comparable when that control
    // is changed.
    return sum / count;
}

// ---- Turbulence ----------------------------------------------------------------------------

RtNat32 octavesOf(RtInt32 octaves) {
    // A negative count becomes a very large unsigned number and so ends up at the maximum. The
    // result is always a valid index into the normalisation table.
    const RtNat32 n = (RtNat32)octaves;
    return n > SH_NOISE_MAX_OCTAVES ? SH_NOISE_MAX_OCTAVES : n;
}

// Adds absolute noise values while the frequency doubles and the amplitude halves. With two
// octaves the weights are 0.6667 and 0.3333, and for any count from 1 up they sum to about 1. No
// octave gives 0. p is overwritten by the doubling, so callers pass a copy of their point.
template <class F> RtDouble turbulence(RtInt32 octaves, RtDouble *p, int dims, F noise) {
    const ShNoiseSpaces *n = tables();
    const RtNat32 count = octavesOf(octaves);
    // The constant table stands in when the state's copy could not be allocated, so turbulence
    // keeps its scaling.
    RtDouble a = n && n->turbulence ? n->turbulence[count] : TURBULENCE[count];
    RtDouble sum = 0;
    for (RtNat32 i = 0; i < count; ++i) {
        sum += std::fabs(a * noise(p));
        for (int k = 0; k < dims; ++k) p[k] *= 2;
        a *= 0.5;
    }
    return sum;
}

// ---- Tables --------------------------------------------------------------------------------

RtDouble draw() { return (RtDouble)RiRandomFloat(); }

// On a failed allocation whatever was obtained stays in n, where freeTables releases it later. The
// values depend on the order and number of draws, so an added or moved draw changes the noise.
RtStatus buildClassic(ShNoiseSpaces *n) {
    n->classicGradients = (RtDouble *)RiAllocate(sizeof(RtDouble) * SH_NOISE_CLASSIC_GRADIENTS);
    n->classicPermutation = (RtInt32 *)RiAllocate(sizeof(RtInt32) * SH_NOISE_CLASSIC_PERMUTATION);
    if (!n->classicGradients || !n->classicPermutation) return SH_NO_MEMORY;
    RtDouble *G = n->classicGradients;
    for (RtNat32 r = 0; r < SH_NOISE_CLASSIC_GRADIENTS / 4; ++r) {
        // Declarators are evaluated from left to right, which fixes the order of the four draws.
        // As arguments of one call their order would be unspecified.
        const RtDouble a = draw(), b = draw(), c = draw(), d = draw();
        const RtDouble len = std::sqrt(a * a + b * b + c * c);
        RtDouble *g = G + 4 * r;
        // Guards the division; a zero vector is stored as drawn.
        if (len > 0) {
            g[0] = a / len;
            g[1] = b / len;
            g[2] = c / len;
        } else {
            g[0] = a;
            g[1] = b;
            g[2] = c;
        }
        // The fourth value is neither part of the length nor divided by it.
        g[3] = d;
    }
    RtInt32 *P = n->classicPermutation;
    for (RtInt32 i = 0; i < CP; ++i) P[i] = i;
    // Entries are only ever swapped, so the table remains a permutation of 0 to CP - 1, which
    // classic relies on for its index bounds.
    for (RtInt32 i = 0; i < CP; ++i) {
        const RtInt32 m = (RtInt32)(draw() * 511);
        const RtInt32 t = P[i];
        P[i] = P[m];
        P[m] = t;
    }
    return 0;
}

// Fills the table with its own indices and swaps each entry with a drawn one, so each value still
// occurs once. The entries are bytes, so the size can't exceed 256. It consumes one draw per
// entry, which shifts any draws that follow.
void shuffleBytes(RtNat8 *P) {
    for (RtNat32 i = 0; i < SH_NOISE_PERLIN_SIZE; ++i) P[i] = (RtNat8)i;
    for (RtNat32 i = 0; i < SH_NOISE_PERLIN_SIZE; ++i) {
        // Rounds to the nearest index: a draw of 0.5 gives 127.5 + 0.5 = 128.
        const RtNat32 m = (RtNat32)(RtInt32)(draw() * 255 + 0.5) & 255u;
        const RtNat8 t = P[i];
        P[i] = P[m];
        P[m] = t;
    }
}

RtStatus buildPerlin(ShNoiseSpaces *n) {
    n->perlinGradients = (RtDouble *)RiAllocate(sizeof(RtDouble) * 3 * SH_NOISE_PERLIN_SIZE);
    n->perlinPermutation = (RtNat8 *)RiAllocate(SH_NOISE_PERLIN_SIZE);
    if (!n->perlinGradients || !n->perlinPermutation) return SH_NO_MEMORY;
    // Reseeding here makes these tables independent of how many numbers buildClassic drew, or
    // whether it stopped early.
    RiRandomInitialise(0);
    for (RtNat32 i = 0; i < SH_NOISE_PERLIN_SIZE; ++i) {
        const RtDouble r1 = draw(), r2 = draw();
        // A height uniform in -1 to 1 and a uniform angle give directions spread evenly over the
        // sphere, already of unit length. Draws of 0.25 and 0.25 give z = 0.5, a quarter turn and
        // rho = 0.866, so the gradient is about (0, 0.866, 0.5).
        const RtDouble z = 1 - 2 * r1, phi = 6.283185307179586 * r2, rho = std::sqrt(1 - z * z);
        RtDouble *g = n->perlinGradients + 3 * i;
        g[0] = rho * std::cos(phi);
        g[1] = rho * std::sin(phi);
        g[2] = z;
    }
    shuffleBytes(n->perlinPermutation);
    return 0;
}

RtStatus buildSparse(ShNoiseSpaces *n) {
    n->impulses = (RtDouble *)RiAllocate(sizeof(RtDouble) * 4 * SH_NOISE_IMPULSES);
    n->sparsePermutation = (RtNat8 *)RiAllocate(SH_NOISE_PERLIN_SIZE);
    n->kernel = (RtDouble *)RiAllocate(sizeof(RtDouble) * SH_NOISE_KERNEL);
    if (!n->impulses || !n->sparsePermutation || !n->kernel) return SH_NO_MEMORY;
    // There is no reseeding before this, so the impulses continue the sequence left by buildPerlin
    // and change if its draws do.
    for (RtNat32 i = 0; i < 4 * SH_NOISE_IMPULSES; ++i) n->impulses[i] = draw();
    shuffleBytes(n->sparsePermutation);
    // Entry i is the raised cosine at squared distance i / 100: 1 at entry 0, 0.5 at entry 25,
    // where the distance is 0.5, and 0 at entry 100.
    for (RtNat32 i = 0; i + 1 < SH_NOISE_KERNEL; ++i)
        n->kernel[i] = (std::cos(3.141592653589793 * std::sqrt(0.01 * i)) + 1) * 0.5;
    n->kernel[SH_NOISE_KERNEL - 1] = 0;
    return 0;
}

void freeTables(ShNoiseSpaces *n) {
    RiDeallocate(n->classicGradients);
    RiDeallocate(n->classicPermutation);
    RiDeallocate(n->perlinGradients);
    RiDeallocate(n->perlinPermutation);
    RiDeallocate(n->impulses);
    RiDeallocate(n->sparsePermutation);
    RiDeallocate(n->kernel);
    RiDeallocate(n->turbulence);
    // The clearing below also resets owner and all table pointers, so a second release finds
    // nothing to do. Only the started mark has to survive, because rebuilding the tables passes
    // through here.
    const RtInt32 started = n->started;
    std::memset(n, 0, sizeof *n);
    n->started = started;
}

// The family number selects the row directly and the slot number the column, so the rows must
// follow the values of the family control.
const RtFunc FAMILIES[3][6] = {
    {(RtFunc)RiNoise1Classic, (RtFunc)RiNoise2Classic, (RtFunc)RiNoise3Classic, (RtFunc)RiTurbulence1Classic,
     (RtFunc)RiTurbulence2Classic, (RtFunc)RiTurbulence3Classic},
    {(RtFunc)RiNoise1Perlin, (RtFunc)RiNoise2Perlin, (RtFunc)RiNoise3Perlin, (RtFunc)RiTurbulence1Perlin,
     (RtFunc)RiTurbulence2Perlin, (RtFunc)RiTurbulence3Perlin},
    {(RtFunc)RiNoise1SparseConv, (RtFunc)RiNoise2SparseConv, (RtFunc)RiNoise3SparseConv,
     (RtFunc)RiTurbulence1SparseConv, (RtFunc)RiTurbulence2SparseConv, (RtFunc)RiTurbulence3SparseConv},
};

RtFunc slot(int i) {
    RtShadingState *s = shState();
    return s ? s->hooks.noise[i] : nullptr;
}

} // namespace

// ---- Tables and the part's life ---------------------------------------------------------------

RtStatus RiNoiseInitialise(RtShadingState *s) {
    if (!s) return SH_REFUSED;
    ShNoiseSpaces *n = &s->noiseSpaces;
    // Only owned tables are released. A state that merely borrows them has its pointers
    // overwritten by the new build, and the owner keeps its tables.
    if (n->owner) freeTables(n);
    n->owner = 1;
    // The tables come from fixed seeds of the shared generator; its state
    // before is put back afterwards so that its other users see no change.
    const bool pushed = RiRandomPush() == 0;
    RiRandomInitialise(1);
    RtStatus built = buildClassic(n);
    built |= buildPerlin(n);
    built |= buildSparse(n);
    // Popping without a successful push would take a state that someone else had saved.
    if (pushed) RiRandomPop();
    (void)built; // a family without its tables answers 0
    n->turbulence = (RtDouble *)RiAllocate(sizeof TURBULENCE);
    if (!n->turbulence) return SH_NO_MEMORY;
    std::memcpy(n->turbulence, TURBULENCE, sizeof TURBULENCE);
    return 0;
}

// Does nothing for a null state or one that doesn't own its tables, so it can be called
// repeatedly.
RtStatus RiNoiseTerminate(RtShadingState *s) {
    if (!s) return 0;
    if (s->noiseSpaces.owner) freeTables(&s->noiseSpaces);
    return 0;
}

// The default family is written straight into the state's hooks, without RiCallBackSet. That
// happens even when the initialisation reports a failure, so the slots are filled either way. s
// must not be null.
RtStatus shNoiseSpacesStart(RtShadingState *s) {
    RtStatus st = RiNoiseInitialise(s);
    s->noiseSpaces.started = 1;
    s->controls.noiseFamily = RI_NOISE_PERLIN;
    for (int i = 0; i < 6; ++i) s->hooks.noise[i] = FAMILIES[RI_NOISE_PERLIN][i];
    return st;
}

RtStatus shNoiseSpacesUpdate(RtShadingState *) { return 0; }

RtStatus shNoiseSpacesTerminate(RtShadingState *s) {
    RtStatus st = RiNoiseTerminate(s);
    // Must be cleared here, since freeTables deliberately keeps it.
    s->noiseSpaces.started = 0;
    return st;
}

// Clearing owner keeps shNoiseSpacesFree on the copy from releasing shared tables. The original
// therefore has to outlive the use of its copies.
RtStatus shNoiseSpacesCopy(RtShadingState *copy, const RtShadingState *) {
    copy->noiseSpaces.owner = 0; // the tables stay the original's: read only
    return 0;
}

// Releases something only if the copy has meanwhile built tables of its own through
// RiNoiseInitialise.
RtStatus shNoiseSpacesFree(RtShadingState *copy) { return RiNoiseTerminate(copy); }

RtStatus shNoiseSpacesControlSet(RtShadingState *s, RtControlId id, const RtData *value) {
    if (id != RI_CONTROL_SHADING_NOISE_FAMILY) return SH_NOT_MINE;
    const RtInt32 family = (RtInt32)value->u.n32;
    // Checked before anything is stored, so a refused value leaves both the family and the slots
    // as they were.
    if (family < 0 || family > 2) return SH_REFUSED;
    s->controls.noiseFamily = (RtEnum)family;
    RtStatus st = 0;
    // A failing slot doesn't stop the others; the statuses are combined, and the family number
    // stored above stays.
    for (int i = 0; i < 6; ++i) st |= RiCallBackSet(SLOT_FIRST + (RtControlId)i, FAMILIES[family][i]);
    return st;
}

RtStatus shNoiseSpacesControlGet(RtShadingState *s, RtControlId id, RtData *value) {
    if (id != RI_CONTROL_SHADING_NOISE_FAMILY) return SH_NOT_MINE;
    *value = shDataNumber(RI_TYPE_ENUM, s->controls.noiseFamily);
    return 0;
}

extern "C" {

// ---- Public functions ---------------------------------------------------------------------

RtStatus RiNoiseSetFamily(RtInt32 family) {
    RtShadingState *s = shState();
    // The range is tested before the state, so a bad number is refused even when the module isn't
    // started.
    if (family < 0 || family > 2) return SH_REFUSED;
    if (!s) return RI_NOT_STARTED;
    const RtData v = shDataNumber(RI_TYPE_ENUM, (RtNat32)family);
    return shNoiseSpacesControlSet(s, RI_CONTROL_SHADING_NOISE_FAMILY, &v);
}

RtInt32 RiNoiseGetFamily(void) {
    RtShadingState *s = shState();
    // Without a state the answer is the family that shNoiseSpacesStart would select.
    return s ? (RtInt32)s->controls.noiseFamily : RI_NOISE_PERLIN;
}

// The six general functions go through the slots and so follow the selected family; an empty slot
// or a missing state gives 0.
RtDouble RiNoise1(RtDouble x) {
    const RtFunc f = slot(0);
    return f ? ((Noise1)f)(x) : 0;
}
RtDouble RiNoise2(RtDouble x, RtDouble y) {
    const RtFunc f = slot(1);
    return f ? ((Noise2)f)(x, y) : 0;
}
RtDouble RiNoise3(const RtDouble *p) {
    const RtFunc f = slot(2);
    return f && p ? ((Noise3)f)(p) : 0;
}
RtDouble RiTurbulence1(RtDouble x, RtInt32 octaves) {
    const RtFunc f = slot(3);
    return f ? ((Turbulence1)f)(x, octaves) : 0;
}
RtDouble RiTurbulence2(RtDouble x, RtDouble y, RtInt32 octaves) {
    const RtFunc f = slot(4);
    return f ? ((Turbulence2)f)(x, y, octaves) : 0;
}
RtDouble RiTurbulence3(const RtDouble *p, RtInt32 octaves) {
    const RtFunc f = slot(5);
    return f && p ? ((Turbulence3)f)(p, octaves) : 0;
}

// The classic family hashes only the axes it is given, so this is not RiNoise3Classic with y and z
// at 0.
RtDouble RiNoise1Classic(RtDouble x) { return classic(tables(), &x, 1); }
RtDouble RiNoise2Classic(RtDouble x, RtDouble y) {
    const RtDouble v[2] = {x, y};
    return classic(tables(), v, 2);
}
RtDouble RiNoise3Classic(const RtDouble *p) { return p ? classic(tables(), p, 3) : 0; }

// One and two dimensions are slices of the 3D noise with the other coordinates at 0, so
// RiNoise1Perlin(x) equals RiNoise3Perlin at (x, 0, 0).
RtDouble RiNoise1Perlin(RtDouble x) { return perlin(tables(), x, 0, 0); }
RtDouble RiNoise2Perlin(RtDouble x, RtDouble y) { return perlin(tables(), x, y, 0); }
RtDouble RiNoise3Perlin(const RtDouble *p) { return p ? perlin(tables(), p[0], p[1], p[2]) : 0; }

// Slices of the 3D noise as well, so one dimension costs as much as three: all 27 cells are still
// searched.
RtDouble RiNoise1SparseConv(RtDouble x) { return sparse(tables(), x, 0, 0); }
RtDouble RiNoise2SparseConv(RtDouble x, RtDouble y) { return sparse(tables(), x, y, 0); }
RtDouble RiNoise3SparseConv(const RtDouble *p) { return p ? sparse(tables(), p[0], p[1], p[2]) : 0; }

// Defines the three turbulences of one family. They call that family's noise by name and not
// through the slots, so switching the family doesn't affect them. The local p is needed because
// turbulence doubles it in place; the caller's point stays unchanged.
#define TURBULENCE_FAMILY(Family)                                                                        \
    RtDouble RiTurbulence1##Family(RtDouble x, RtInt32 octaves) {                                        \
        RtDouble p[1] = {x};                                                                             \
        return turbulence(octaves, p, 1, [](const RtDouble *q) { return RiNoise1##Family(q[0]); });      \
    }                                                                                                    \
    RtDouble RiTurbulence2##Family(RtDouble x, RtDouble y, RtInt32 octaves) {                            \
        RtDouble p[2] = {x, y};                                                                          \
        return turbulence(octaves, p, 2, [](const RtDouble *q) { return RiNoise2##Family(q[0], q[1]); }); \
    }                                                                                                    \
    RtDouble RiTurbulence3##Family(const RtDouble *point, RtInt32 octaves) {                             \
        if (!point) return 0;                                                                            \
        RtDouble p[3] = {point[0], point[1], point[2]};                                                  \
        return turbulence(octaves, p, 3, [](const RtDouble *q) { return RiNoise3##Family(q); });          \
    }

TURBULENCE_FAMILY(Classic)
TURBULENCE_FAMILY(Perlin)
TURBULENCE_FAMILY(SparseConv)

} // extern "C"

// ---- Function table and names ---------------------------------------------------------------

#define F(f) ((RtFunc)(f))
// Pairs each function's id with its address and ends with a zero entry. The texture space
// functions are listed here as well, though they are not defined alongside the noise.
const ShFunction shNoiseSpacesFunctions[] = {
    {0x50440u, F(RiTextureSpace2DFilter)},   {0x50441u, F(RiTextureSpace2DTransform)},
    {0x50442u, F(RiTextureSpace2DGetArg)},   {0x50443u, F(RiTextureSpace2DSetArg)},
    {0x50444u, F(RiTextureSpace2DReset)},    {0x50445u, F(RiTextureSpace2DCopy)},
    {0x50446u, F(RiTextureSpace2DDestroy)},  {0x50447u, F(RiTextureSpace2DCreate)},
    {0x5048Cu, F(RiTurbulence3SparseConv)},  {0x5048Du, F(RiNoise3SparseConv)},
    {0x5048Eu, F(RiTurbulence2SparseConv)},  {0x5048Fu, F(RiNoise2SparseConv)},
    {0x50490u, F(RiTurbulence1SparseConv)},  {0x50491u, F(RiNoise1SparseConv)},
    {0x50492u, F(RiTurbulence3Perlin)},      {0x50493u, F(RiNoise3Perlin)},
    {0x50494u, F(RiTurbulence2Perlin)},      {0x50495u, F(RiNoise2Perlin)},
    {0x50496u, F(RiTurbulence1Perlin)},      {0x50497u, F(RiNoise1Perlin)},
    {0x50498u, F(RiTurbulence3Classic)},     {0x50499u, F(RiNoise3Classic)},
    {0x5049Au, F(RiTurbulence2Classic)},     {0x5049Bu, F(RiNoise2Classic)},
    {0x5049Cu, F(RiTurbulence1Classic)},     {0x5049Du, F(RiNoise1Classic)},
    {0x5049Eu, F(RiTurbulence3)},            {0x5049Fu, F(RiNoise3)},
    {0x504A0u, F(RiTurbulence2)},            {0x504A1u, F(RiNoise2)},
    {0x504A2u, F(RiTurbulence1)},            {0x504A3u, F(RiNoise1)},
    {0, nullptr},
};
#undef F

// RiShadingVMRegister walks this list until it meets a null name, so the last entry must stay
// last.
const vmstub::Binding shNoiseSpacesNames[] = {
    VMSTUB_BIND(RiNoise1),          VMSTUB_BIND(RiNoise2),
    VMSTUB_BIND(RiNoise3),          VMSTUB_BIND(RiTurbulence1),
    VMSTUB_BIND(RiTurbulence2),     VMSTUB_BIND(RiTurbulence3),
    VMSTUB_BIND(RiNoise1Classic),   VMSTUB_BIND(RiNoise2Classic),
    VMSTUB_BIND(RiNoise3Classic),   VMSTUB_BIND(RiTurbulence1Classic),
    VMSTUB_BIND(RiTurbulence2Classic), VMSTUB_BIND(RiTurbulence3Classic),
    VMSTUB_BIND(RiNoise1Perlin),    VMSTUB_BIND(RiNoise2Perlin),
    VMSTUB_BIND(RiNoise3Perlin),    VMSTUB_BIND(RiTurbulence1Perlin),
    VMSTUB_BIND(RiTurbulence2Perlin), VMSTUB_BIND(RiTurbulence3Perlin),
    VMSTUB_BIND(RiNoise1SparseConv), VMSTUB_BIND(RiNoise2SparseConv),
    VMSTUB_BIND(RiNoise3SparseConv), VMSTUB_BIND(RiTurbulence1SparseConv),
    VMSTUB_BIND(RiTurbulence2SparseConv), VMSTUB_BIND(RiTurbulence3SparseConv),
    VMSTUB_BIND(RiTextureSpace2DCopy), VMSTUB_BIND(RiTextureSpace2DCreate),
    VMSTUB_BIND(RiTextureSpace2DDestroy), VMSTUB_BIND(RiTextureSpace2DFilter),
    VMSTUB_BIND(RiTextureSpace2DGetArg), VMSTUB_BIND(RiTextureSpace2DReset),
    VMSTUB_BIND(RiTextureSpace2DSetArg), VMSTUB_BIND(RiTextureSpace2DTransform),
    {nullptr, nullptr},
};
