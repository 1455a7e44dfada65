// patstone.cpp - pattern kind 3, stone grains: cells of a jittered cubic
// lattice coloured from four mineral colours in set proportions, with finer
// levels of cells inside some cells, sub-grains with light borders, warping
// and turbulence noise; sampled at "P" with borders measured along "N".
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "quarn/riaa.h"
#include "quarn/rimemman.h"
#include "quarn/rinoise.h"
#include "quarn/ripattern.h"
#include "quarn/rishadexec.h"
#include "quarn/risysrandom.h"
#include "rishader/shadint.h"

namespace {

// Colours a stone by turning the shading point into lattice units, warping it and searching ever
// finer jittered lattices until the nearest feature's hashed value ends the descent. That value
// also picks the mineral; sub-grain and turbulence terms then shift the brightness. The area
// sample follows the same path but blends features across nearby borders and fades levels towards
// precomputed averages as the footprint grows. Both samples only read the record, and its derived
// part comes from stoneReset, so a changed argument needs a reset before it shows in full. The
// area sample hands over to the point sample when no footprint points are available.
constexpr RtStatus REFUSED = RI_PATTERN_REFUSED;
constexpr int LEVELS_MAX = 5;
// A hash runs from 0 to 255 and search reads jitter at h, h + 1 and h + 2, so the last index
// needed is 257.
constexpr int TABLE = 258;
// Upper limit for the n passed to search; the point sample asks for 3 features, the area sample
// for 4.
constexpr int FOUND_MAX = 4;
// Stands for "no border": larger than the blend widths it is compared with, so it adds no
// neighbour.
constexpr double FAR_AWAY = 1e20;

const RtNat8 PERM[256] = {
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70,  213, 69,  158, 33,  252, 5,   82,  173, 133, 222, 139,
    174, 27,  9,   71,  90,  246, 75,  130, 91,  191, 169, 138, 2,   151, 194, 235, 81,  7,   25,  113, 228, 159,
    205, 253, 134, 142, 248, 65,  224, 217, 22,  121, 229, 63,  89,  103, 96,  104, 156, 17,  201, 129, 36,  8,
    165, 110, 237, 117, 231, 56,  132, 211, 152, 20,  181, 111, 239, 218, 170, 163, 51,  172, 157, 47,  80,  212,
    176, 250, 87,  49,  99,  242, 136, 189, 162, 115, 44,  43,  124, 94,  150, 16,  141, 247, 32,  10,  198, 223,
    255, 72,  53,  131, 84,  57,  220, 197, 58,  50,  208, 11,  241, 28,  3,   192, 62,  202, 18,  215, 153, 24,
    76,  41,  15,  179, 39,  46,  55,  6,   128, 167, 23,  188, 106, 34,  187, 140, 164, 73,  112, 182, 244, 195,
    227, 13,  35,  77,  196, 185, 26,  200, 226, 119, 31,  123, 168, 125, 249, 68,  183, 230, 177, 135, 160, 180,
    12,  1,   243, 148, 102, 166, 38,  238, 251, 37,  240, 126, 64,  74,  161, 40,  184, 149, 171, 178, 101, 66,
    29,  59,  146, 61,  254, 107, 42,  86,  154, 4,   236, 232, 120, 21,  233, 209, 45,  98,  193, 114, 78,  19,
    206, 14,  118, 127, 48,  79,  147, 85,  30,  207, 219, 54,  88,  234, 190, 122, 95,  67,  143, 109, 137, 214,
    145, 93,  92,  100, 245, 0,   216, 186, 60,  83,  105, 97,  204, 52,
};

// Relative grain size of the four minerals, by preset. The ratio of largest to smallest sets the
// number of levels: 1.0 to 0.2 is a ratio of 5, log2 is 2.32, rounded up to 3, plus one gives 4
// levels. A smaller ratio than 1 to 16 would overrun LEVELS_MAX.
const double PRESET_SIZES[5][4] = {
    {1.0, 0.5, 0.5, 0.5}, {1.0, 0.5, 0.25, 0.25}, {1.0, 0.5, 0.25, 0.25}, {1.0, 0.25, 0.2, 0.2}, {1.0, 0.5, 0.125, 0.125},
};
// Relative amounts of the minerals, paired by column with the sizes. They need not sum to 1, since
// levelTables divides by the sums, but no level may end up with a sum of zero.
const double PRESET_WEIGHTS[5][4] = {
    {2.0, 0.4, 0.75, 0.75}, {1.5, 1.0, 1.0, 1.0}, {2.0, 1.0, 0.5, 0.5}, {0.5, 0.5, 0.6, 0.6}, {0.5, 0.3, 1.0, 1.0},
};

struct StoneData {
    // Arguments.
    RtInt32 preset;          // 18
    RtDouble scale;          // 19
    RtDouble colours[4][3];  // 20 to 23
    RtDouble warpAmount;     // 24
    RtDouble warpFrequency;  // 25
    RtDouble subSize;        // 26
    // Scales the brightness shift of grains and sub-grains; the movement of lattice features uses
    // the jitter table and a fixed 0.45 instead.
    RtDouble jitterAmount;   // 27
    RtDouble borderBright;   // 28
    RtDouble turbAmount;     // 29
    RtDouble turbScale;      // 30
    RtInt32 seed;            // 31
    // Derived values.
    RtDouble jitter[TABLE], value[TABLE];
    // Here c is subSize held within 0.001 to 1: the sub-grain cell size in the units of the level
    // 0 lattice.
    RtDouble inverseScale, c, inverseC, turbFrequency;
    // Footprint sizes between which the sub-grains fade out in stoneArea; the divisor 6.2 * c
    // there is their difference.
    RtDouble fadeLow, fadeHigh;
    RtInt32 levels;
    // A feature at level k ends the descent when the absolute value from its hash is at most
    // stop[k]; the last level in use has 1.
    RtDouble stop[LEVELS_MAX];
    // Mineral proportions within one level, summing to 1 over the four minerals, as grainColour
    // walks them cumulatively.
    RtDouble share[LEVELS_MAX][4];
    // The colour that stands for level k and the finer ones together, used where the footprint is
    // too large to show grains.
    RtDouble average[LEVELS_MAX][3];
};

// One found feature of a lattice search.
struct Feature {
    double position[3];
    double offset[3];
    double distance;
    // Index in the lattice of the level searched; searchLevel scales position, offset and distance
    // back but leaves this alone.
    int64_t cell[3];
    int hash;
    bool stops;
};

struct Search {
    Feature f[FOUND_MAX];
    int count;
    // Index into f, which is not sorted by distance.
    int nearest;
};

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

// floor(v) as a lattice index; values beyond the range a double holds
// exactly are pinned there.
int64_t cellOf(double v) {
    const double f = std::floor(v);
    if (!(f > -1e15)) return -1000000000000000LL;
    if (f > 1e15) return 1000000000000000LL;
    return static_cast<int64_t>(f);
}

// Chains the table through z, y and x. The unsigned casts make negative indices wrap cleanly (-1
// becomes 255), so the lattice repeats every 256 cells along each axis.
int hashOf(int64_t ix, int64_t iy, int64_t iz) {
    const uint64_t a = PERM[static_cast<uint64_t>(iz) & 255u];
    const uint64_t b = PERM[(a + static_cast<uint64_t>(iy)) & 255u];
    return PERM[(b + static_cast<uint64_t>(ix)) & 255u];
}

// ---- Record ---------------------------------------------------------------------

RtStatus stoneReset(void *data);

// Fills in the defaults and then runs stoneReset, so a new record can be sampled at once. Returns
// null when the allocation fails.
void *createData() {
    auto *d = static_cast<StoneData *>(RiAllocate(sizeof(StoneData)));
    if (!d) return nullptr;
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    const double colours[4][3] = {{0.78, 0.76, 0.71}, {0.38, 0.31, 0.29}, {0.06, 0.07, 0.07}, {0.67, 0.62, 0.54}};
    std::memcpy(d->colours, colours, sizeof colours);
    d->preset = 0;
    d->scale = 1.0;
    d->warpAmount = 0.5;
    d->warpFrequency = 1.0;
    d->subSize = 0.8;
    d->jitterAmount = 0.2;
    d->borderBright = 0.08;
    d->turbAmount = 0.15;
    d->turbScale = 1.0;
    d->seed = 29;
    stoneReset(d);
    return d;
}

void *copyData(const void *data) { return shPatternCopyRecord(data, sizeof(StoneData)); }

// Stores one argument after checking its type and range; a refusal leaves the record as it was.
// Derived values are not touched here, so stoneReset has to follow before the tables match the new
// arguments.
RtStatus setArg(void *data, RtInt32 id, const RtData *value) {
    auto *d = static_cast<StoneData *>(data);
    double v = 0, t[3];
    switch (id) {
    case 18:
        // The range check protects levelTables, which uses the preset as a row index into tables
        // of five rows.
        if (!value || value->type != RI_TYPE_ENUM || value->u.i32 < 0 || value->u.i32 > 4) return REFUSED;
        d->preset = value->u.i32;
        return 0;
    case 20:
    case 21:
    case 22:
    case 23:
        if (!shPatternTriple(value, RI_TYPE_COLOUR, t)) return REFUSED;
        std::memcpy(d->colours[id - 20], t, sizeof t);
        return 0;
    case 31:
        if (!value || value->type != RI_TYPE_INT32 || value->u.i32 < 0) return REFUSED;
        d->seed = value->u.i32;
        return 0;
    default: break;
    }
    // The remaining arguments are floats, so the type is checked once here and the second switch
    // only chooses the range and the target.
    if (!shPatternFloat(value, &v)) return REFUSED;
    bool ok = false;
    double *target = nullptr;
    switch (id) {
    // These comparisons are false for NaN, so a NaN is refused like a value out of range.
    case 19: ok = v > 1e-6, target = &d->scale; break;
    case 24: ok = v <= 2, target = &d->warpAmount; break;
    case 25: ok = v >= 0, target = &d->warpFrequency; break;
    case 26: ok = v >= 0.001 && v <= 1, target = &d->subSize; break;
    case 27: ok = v >= 0 && v <= 1, target = &d->jitterAmount; break;
    case 28: ok = v >= 0 && v <= 1, target = &d->borderBright; break;
    case 29: ok = v >= 0 && v <= 1, target = &d->turbAmount; break;
    case 30: ok = v >= 1e-6, target = &d->turbScale; break;
    default: return REFUSED;
    }
    if (!ok) return REFUSED;
    *target = v;
    return 0;
}

RtStatus getArg(void *data, RtInt32 id, RtData *value) {
    const auto *d = static_cast<const StoneData *>(data);
    switch (id) {
    case 18:
        *value = RtData{};
        value->type = RI_TYPE_ENUM;
        value->u.i32 = d->preset;
        return 0;
    case 19: shPatternPutFloat(value, d->scale); return 0;
    case 20:
    case 21:
    case 22:
    case 23: shPatternPutTriple(value, RI_TYPE_COLOUR, d->colours[id - 20]); return 0;
    case 24: shPatternPutFloat(value, d->warpAmount); return 0;
    case 25: shPatternPutFloat(value, d->warpFrequency); return 0;
    case 26: shPatternPutFloat(value, d->subSize); return 0;
    case 27: shPatternPutFloat(value, d->jitterAmount); return 0;
    case 28: shPatternPutFloat(value, d->borderBright); return 0;
    case 29: shPatternPutFloat(value, d->turbAmount); return 0;
    case 30: shPatternPutFloat(value, d->turbScale); return 0;
    case 31:
        *value = RtData{};
        value->type = RI_TYPE_INT32;
        value->u.i32 = d->seed;
        return 0;
    default: return REFUSED;
    }
}

// ---- Reset ----------------------------------------------------------------------

void levelTables(StoneData *d) {
    const double *Z = PRESET_SIZES[d->preset], *W = PRESET_WEIGHTS[d->preset];
    double zmin = 1, zmax = 0;
    for (int j = 0; j < 4; ++j) {
        zmin = std::min(zmin, Z[j]);
        zmax = std::max(zmax, Z[j]);
    }
    const int L = static_cast<int>(std::ceil(std::log2(zmax / zmin))) + 1;
    d->levels = L;
    double (*T)[4] = d->share;
    std::memset(d->share, 0, sizeof d->share);
    for (int j = 0; j < 4; ++j) {
        const double a = std::log2(zmax / Z[j]);
        // A size that is an exact power of two below the largest has its own level and spills a
        // tenth of its weight to the coarser neighbour, and another tenth to the finer one unless
        // that is the last level.
        if (a == std::floor(a)) {
            const int k = static_cast<int>(a);
            double spill = 0;
            if (k > 0 && L > 1) T[k - 1][j] = 0.1 * W[j], spill += 0.1;
            if (k < L - 2) T[k + 1][j] = 0.1 * W[j], spill += 0.1;
            T[k][j] = (1 - spill) * W[j];
        } else {
            // A size between two levels is split linearly. For size 0.2 the levels are 0.25 and
            // 0.125, giving (0.2 - 0.125) / 0.125 = 0.6 of the weight to level 2 and 0.4 to level
            // 3.
            const int k0 = static_cast<int>(std::floor(a)), k1 = static_cast<int>(std::ceil(a));
            const double r = Z[j] / zmax, p0 = std::ldexp(1.0, -k0), p1 = std::ldexp(1.0, -k1);
            T[k0][j] = (r - p1) * W[j] / (p0 - p1);
            T[k1][j] = (p0 - r) * W[j] / (p0 - p1);
        }
    }
    double sums[LEVELS_MAX] = {};
    for (int k = 0; k < L; ++k) sums[k] = T[k][0] + T[k][1] + T[k][2] + T[k][3];
    // The threshold is this level's part of the weight not yet used by coarser levels, since only
    // points that passed those levels arrive here. It needs the raw sums, so it is taken before
    // the shares are normalised.
    for (int k = 0; k < L - 1; ++k) {
        double rest = 0;
        for (int m = k; m < L; ++m) rest += sums[m];
        d->stop[k] = sums[k] / rest;
    }
    d->stop[L - 1] = 1;
    for (int k = 0; k < L; ++k)
        for (int j = 0; j < 4; ++j) T[k][j] /= sums[k];
    for (int k = 0; k < L; ++k)
        for (int i = 0; i < 3; ++i) {
            double a = 0;
            for (int j = 0; j < 4; ++j) a += T[k][j] * d->colours[j][i];
            d->average[k][i] = a;
        }
    // Runs from fine to coarse in place, so the finer entries it reads are already means. With
    // three levels, average[1] becomes the mean of levels 1 and 2 first, and average[0] then takes
    // a third of that. Turning the loop round would change the colours.
    for (int k = L - 2; k >= 0; --k)
        for (int i = 0; i < 3; ++i) {
            double a = 0;
            for (int m = k; m < L; ++m) a += d->average[m][i];
            d->average[k][i] = a / (L - k);
        }
}

// Rebuilds the derived values from the arguments. The same seed must give the same stone, so the
// order of the draws matters: jitter and value alternate, and an extra draw in between would
// change every later entry.
RtStatus stoneReset(void *data) {
    auto *d = static_cast<StoneData *>(data);
    RiRandomInitialise(static_cast<RtNat32>(d->seed));
    for (int i = 0; i < TABLE; ++i) {
        d->jitter[i] = 2 * (static_cast<double>(RiRandomFloat()) - 0.5);
        d->value[i] = 2 * (static_cast<double>(RiRandomFloat()) - 0.5);
    }
    // The guard keeps the inverse finite for a scale that did not come through setArg, which
    // accepts only values above 1e-6.
    d->inverseScale = d->scale < 1e-6 ? 1e20 : 1 / d->scale;
    d->c = std::min(1.0, std::max(0.001, d->subSize));
    d->inverseC = 1 / d->c;
    d->turbFrequency = std::max(d->turbScale, 1e-6) * d->inverseScale;
    d->fadeLow = 0.6 * d->c;
    d->fadeHigh = 6.8 * d->c;
    levelTables(d);
    return 0;
}

// ---- Lattice --------------------------------------------------------------------

void warp(const double x[3], double amount, double frequency, int octaves, double out[3]) {
    double y[3] = {frequency * x[0], frequency * x[1], frequency * x[2]};
    double weight = 1, dx = 0, dy = 0, dz = 0;
    for (int n = 0; n < octaves; ++n) {
        const double y2[3] = {y[0], y[1] + 3.141592653589793, y[2] + 6.283185307179586};
        const double u1 = (0.5 - RiNoise3(y)) * weight, u2 = (0.5 - RiNoise3(y2)) * weight;
        dx += u1;
        dy += u2;
        dz += (u1 + u2) / 2;
        for (double &v : y) v *= 2;
        weight /= 2;
    }
    out[0] = x[0] + amount * dx;
    out[1] = x[1] + amount * dy;
    out[2] = x[2] + amount * dz;
}

// The n features nearest to y on the plain lattice of unit cells.
void search(const StoneData *d, const double y[3], int n, Search *out) {
    const int64_t cx = cellOf(y[0]), cy = cellOf(y[1]), cz = cellOf(y[2]);
    double squared[FOUND_MAX];
    out->count = 0;
    int farthest = 0;
    for (int64_t ix = cx - 1; ix <= cx + 1; ++ix)
        for (int64_t iy = cy - 1; iy <= cy + 1; ++iy)
            for (int64_t iz = cz - 1; iz <= cz + 1; ++iz) {
                const int h = hashOf(ix, iy, iz);
                Feature f{};
                // A factor below 0.5 keeps features of neighbouring cells apart: with jitter
                // within -1 to 1 they differ by at least 0.1 along an axis, so borderDistance has
                // a length to divide by.
                f.position[0] = static_cast<double>(ix) + 0.45 * d->jitter[h];
                f.position[1] = static_cast<double>(iy) + 0.45 * d->jitter[h + 1];
                f.position[2] = static_cast<double>(iz) + 0.45 * d->jitter[h + 2];
                for (int i = 0; i < 3; ++i) f.offset[i] = y[i] - f.position[i];
                const double d2 = dot(f.offset, f.offset);
                f.cell[0] = ix, f.cell[1] = iy, f.cell[2] = iz;
                f.hash = h;
                int slot = -1;
                // The first n features are taken unseen; squared[farthest] is read only once the
                // list is full and farthest has been computed.
                if (out->count < n) slot = out->count++;
                else if (d2 < squared[farthest]) slot = farthest;
                if (slot < 0) continue;
                out->f[slot] = f;
                squared[slot] = d2;
                if (out->count == n) {
                    farthest = 0;
                    for (int i = 1; i < n; ++i)
                        if (squared[i] > squared[farthest]) farthest = i;
                }
            }
    out->nearest = 0;
    for (int i = 0; i < out->count; ++i) {
        out->f[i].distance = std::sqrt(squared[i]);
        if (out->f[i].distance < out->f[out->nearest].distance) out->nearest = i;
    }
}

// The search at level k: the lattice 2^k times finer, each feature marked
// where it ends the descent to finer levels.
void searchLevel(const StoneData *d, const double q[3], int k, int n, Search *out) {
    const double up = std::ldexp(1.0, k), down = std::ldexp(1.0, -k);
    const double y[3] = {up * q[0], up * q[1], up * q[2]};
    search(d, y, n, out);
    for (int i = 0; i < out->count; ++i) {
        Feature &f = out->f[i];
        // Uses the same value that grainColour later reads, so a feature's fate and its mineral
        // both follow from its hash.
        f.stops = std::fabs(d->value[f.hash]) <= d->stop[k];
        // Back to level 0 units, so that distances found at different levels can be compared with
        // each other and with the footprint.
        for (int a = 0; a < 3; ++a) {
            f.position[a] *= down;
            f.offset[a] *= down;
        }
        f.distance *= down;
    }
}

// Picks the first mineral whose cumulative share reaches the absolute hashed value; mineral 3
// remains if rounding leaves the sum just short.
void grainColour(const StoneData *d, const Feature &f, int k, double colour[3]) {
    const double v = d->value[f.hash];
    int mineral = 3;
    double sum = 0;
    for (int j = 0; j < 4; ++j) {
        sum += d->share[k][j];
        if (sum >= std::fabs(v)) {
            mineral = j;
            break;
        }
    }
    std::memcpy(colour, d->colours[mineral], 3 * sizeof(double));
    // Grains no larger than a sub-grain get one shift for the whole grain; larger ones are varied
    // by subGrain instead, under the opposite test in the samples. With c at 0.8, level 0 (size 1)
    // has sub-grains and level 1 (size 0.5) takes the shift here.
    if (std::ldexp(1.0, -k) <= d->c)
        for (int i = 0; i < 3; ++i) colour[i] = clamp01(colour[i] + v * d->jitterAmount);
}

// Distance within the surface (normal n) from the point to the plane that
// bisects the features a (which the point lies nearest to) and b.
double borderDistance(const double a[3], const double b[3], const double point[3], const double n[3]) {
    double u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double length = std::sqrt(dot(u, u));
    for (double &v : u) v /= length;
    const double un = dot(u, n);
    const double s = std::sqrt(1 - un * un);
    // A plane parallel to the surface never cuts it, so there is no border. The negated test also
    // catches the NaN of a root taken when rounding makes un exceed 1.
    if (!(s >= 1e-6)) return FAR_AWAY;
    const double toPoint[3] = {point[0] - a[0], point[1] - a[1], point[2] - a[2]};
    return (length / 2 + dot(toPoint, u)) / s;
}

// The sub-grain term {o1, o2} of the grain whose feature is f, at q.
void subGrain(const StoneData *d, const Feature &f, const double q[3], const double n[3], double w, int count,
              double *o1, double *o2) {
    double q1[3], q2[3];
    // Adding the parent's cell index moves the sub-lattice by whole cells, so neighbouring grains
    // show different parts of it and sub-grains do not run on across a grain border.
    for (int i = 0; i < 3; ++i) q1[i] = static_cast<double>(f.cell[i]) + q[i] * d->inverseC;
    warp(q1, 0.25, 2.5, 1, q2);
    Search found;
    search(d, q2, count, &found);
    const Feature &near = found.f[found.nearest];
    double acc = d->value[near.hash], total = 1, dmin = FAR_AWAY;
    for (int i = 0; i < found.count; ++i) {
        if (i == found.nearest) continue;
        const Feature &e = found.f[i];
        // The factor c takes the distance from sub-lattice units back to those of q, in which w
        // and the 0.07 below are given.
        const double b = borderDistance(near.position, e.position, q2, n) * d->c;
        dmin = std::min(dmin, b);
        if (b <= w) {
            // Falls from 1 on the border to 0 at distance w, so both sides meet at an equal mix
            // and the shift has no jump there.
            const double wt = 1 - 2 * (RiSmoothStep(-w, w, b) - 0.5);
            acc += d->value[e.hash] * wt;
            total += wt;
        }
    }
    *o1 = acc * d->jitterAmount / total;
    *o2 = d->borderBright > 0 ? (1 - RiSmoothStep(0, 0.07, dmin)) * d->borderBright : *o1;
}

double turbulence(const StoneData *d, const double q0[3]) {
    double sum = 0;
    for (int i = 0; i < 2; ++i) {
        const double k = d->turbFrequency * std::ldexp(1.0, i);
        const double y[3] = {k * q0[0], k * q0[1], k * q0[2]};
        sum += (0.5 - RiNoise3(y)) * std::ldexp(1.0, -i);
    }
    return d->turbAmount * sum;
}

void finish(double colour[3], double t, RtDouble out[3]) {
    // One t for the three channels changes brightness and leaves the differences between channels
    // alone until a channel clamps.
    for (int i = 0; i < 3; ++i) out[i] = clamp01(colour[i] + t);
}

bool shadingPoint(const RtShadingGlobals *g) { return g && g->P && g->N; }

RtStatus stonePoint(void *data, RtDouble out[3]) {
    const auto *d = static_cast<const StoneData *>(data);
    const RtShadingGlobals *g = RiShaderGetGlobals();
    if (!shadingPoint(g)) return REFUSED;
    const double q0[3] = {g->P[0] * d->inverseScale, g->P[1] * d->inverseScale, g->P[2] * d->inverseScale};
    double q[3];
    warp(q0, d->warpAmount, d->warpFrequency, 1, q);
    Search found;
    int k = 0;
    for (;; ++k) {
        searchLevel(d, q, k, 3, &found);
        // The level test bounds the loop whatever the hashed values are.
        if (found.f[found.nearest].stops || k >= d->levels - 1) break;
    }
    const Feature &f = found.f[found.nearest];
    double colour[3];
    grainColour(d, f, k, colour);
    double t = 0;
    // Only grains larger than a sub-grain are divided.
    if (d->c < std::ldexp(1.0, -k)) {
        double o1 = 0, o2 = 0;
        subGrain(d, f, q, g->N, 0.02, 3, &o1, &o2);
        t = o1 + o2;
    }
    if (d->turbAmount > 0) t += turbulence(d, q0);
    finish(colour, t, out);
    return 0;
}

// ---- Area sample ----------------------------------------------------------------

struct Area {
    const StoneData *d;
    double fade[LEVELS_MAX];
    int top;
};

// Colour of feature e at level k as the footprint sees it: its own colour, faded towards the
// average of its level and then towards those of the coarser levels in turn.
void levelBlend(const Area &a, const Feature &e, int k, double out[3]) {
    const StoneData *d = a.d;
    if (a.fade[k] >= 1) std::memcpy(out, d->average[k], 3 * sizeof(double));
    else {
        double base[3];
        // At the finest level searched, a feature that does not stop would have been split
        // further, so the average of the levels below takes the place of its own colour.
        if (k == a.top && !e.stops && k + 1 < d->levels) std::memcpy(base, d->average[k + 1], sizeof base);
        else grainColour(d, e, k, base);
        for (int i = 0; i < 3; ++i) out[i] = base[i] + a.fade[k] * (d->average[k][i] - base[i]);
    }
    for (int m = k - 1; m >= 0; --m) {
        if (a.fade[m] >= 1) break;
        for (int i = 0; i < 3; ++i) out[i] += a.fade[m] * (d->average[m][i] - out[i]);
    }
}

double blendWeight(double b, double bw) { return 1 - 2 * (RiSmoothStep(-bw, bw, b) - 0.5); }

RtStatus stoneArea(void *data, RtDouble out[3]) {
    const auto *d = static_cast<const StoneData *>(data);
    RtAAContext *context = RiAAContextGet();
    RtInt32 count = 0;
    RtDouble *points = nullptr;
    // Without usable footprint points there is nothing to average over, so the point sample
    // answers.
    if (!context || RiAAContextGetSPPCoordsP(context, &count, &points) != 0 || count < 1 || !points)
        return stonePoint(data, out);
    const RtShadingGlobals *g = RiShaderGetGlobals();
    if (!shadingPoint(g)) return REFUSED;
    const double *N = g->N;

    double low[3], high[3];
    for (int i = 0; i < 3; ++i) low[i] = high[i] = points[i];
    for (RtInt32 n = 1; n < count; ++n)
        for (int i = 0; i < 3; ++i) {
            low[i] = std::min(low[i], points[3 * n + i]);
            high[i] = std::max(high[i], points[3 * n + i]);
        }
    const double diagonal[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    // The footprint size is the diagonal of the box around the points, in lattice units.
    const double dd = std::sqrt(dot(diagonal, diagonal)) * d->inverseScale;

    const double q0[3] = {g->P[0] * d->inverseScale, g->P[1] * d->inverseScale, g->P[2] * d->inverseScale};
    double q[3];
    warp(q0, d->warpAmount, d->warpFrequency, 1, q);
    // Half the width over which grains mix; the 0.02 keeps a border soft over at least 0.01 on
    // either side even for a tiny footprint.
    const double bw = std::max(1.25 * dd, 0.02) / 2;

    Area a{};
    a.d = d;
    const int L = d->levels;
    // Finds the last level not yet faded out, about log2(6.8 / dd) rounded up less one. For dd = 1
    // this is 2: level 2 fades out only at 6.8 * 0.25 = 1.7, but level 3 already at 0.85.
    const double finest = std::ceil(-1.4426954167009307 * std::log(dd * 0.14705882352941177)) - 1;
    if (!(finest < L - 1)) a.top = L - 1; // also a footprint of no size
    else a.top = finest < 0 ? 0 : static_cast<int>(finest);
    if (a.top < 0) a.top = 0; // at least the coarsest level is searched

    Search found[LEVELS_MAX]{};
    int s = -1;
    // Searching goes on past the level where the centre's grain stops, because the probe further
    // down reads the finer results.
    for (int k = 0; k <= a.top; ++k) {
        searchLevel(d, q, k, 4, &found[k]);
        const double cell = std::ldexp(1.0, -k);
        if (dd < 0.6 * cell) a.fade[k] = 0;
        else if (dd > 6.8 * cell) a.fade[k] = 1;
        else a.fade[k] = (dd - 0.6 * cell) / (6.2 * cell);
        if (s < 0 && found[k].f[found[k].nearest].stops) s = k;
    }
    // No nearest feature stopped within the levels searched, so the finest of them supplies the
    // grain.
    if (s < 0) s = a.top;
    const Feature &E = found[s].f[found[s].nearest];

    double colour[3];
    levelBlend(a, E, s, colour);
    // The centre's own grain has weight 1; a single neighbour right on the border also gets 1,
    // which makes an even mix after the division by total.
    double total = 1, minBorder = FAR_AWAY;
    for (int k = 0; k <= s; ++k) {
        const Search &level = found[k];
        const Feature &nearest = level.f[level.nearest];
        for (int i = 0; i < level.count; ++i) {
            if (i == level.nearest) continue; // a grain has no border with itself
            const Feature &e = level.f[i];
            // Such a neighbour is a finished grain as far as this search goes. One that splits
            // further at a level coarser than s is passed over, as the finer levels up to s are
            // examined in their own turn.
            if (e.stops || k == a.top) {
                const double b = borderDistance(nearest.position, e.position, q, N);
                minBorder = std::min(minBorder, b);
                if (b < bw) {
                    const double wt = blendWeight(b, bw);
                    double c[3];
                    levelBlend(a, e, k, c);
                    for (int j = 0; j < 3; ++j) colour[j] += wt * c[j];
                    total += wt;
                }
            } else if (k == s) {
                const double b = borderDistance(E.position, e.position, q, N);
                minBorder = std::min(minBorder, b);
                if (b < bw) {
                    // Probe past the border, within the surface, toward e.
                    double dir[3] = {e.position[0] - E.position[0], e.position[1] - E.position[1],
                                     e.position[2] - E.position[2]};
                    const double nn = dot(N, N);
                    if (nn > 0) {
                        // Removes the part of the direction along N; dividing by N's squared
                        // length makes this right for a normal of any length.
                        const double along = dot(dir, N) / nn;
                        for (int j = 0; j < 3; ++j) dir[j] -= along * N[j];
                    }
                    const double length = std::sqrt(dot(dir, dir));
                    if (length > 0)
                        for (double &v : dir) v /= length;
                    double probe[3];
                    for (int j = 0; j < 3; ++j) probe[j] = q[j] + (b + 0.01) * dir[j];
                    // Not a new search: the probe picks the closest of the features already found
                    // around q. As s is below top here, the loop runs and the test for top ensures
                    // that a colour is added.
                    for (int k2 = s + 1; k2 <= a.top; ++k2) {
                        const Search &finer = found[k2];
                        int best = 0;
                        double bestD2 = 0;
                        for (int m = 0; m < finer.count; ++m) {
                            const double o[3] = {probe[0] - finer.f[m].position[0], probe[1] - finer.f[m].position[1],
                                                 probe[2] - finer.f[m].position[2]};
                            const double d2 = dot(o, o);
                            if (m == 0 || d2 < bestD2) best = m, bestD2 = d2;
                        }
                        const Feature &hit = finer.f[best];
                        if (hit.stops || k2 == a.top) {
                            const double wt = blendWeight(b, bw);
                            double c[3];
                            levelBlend(a, hit, k2, c);
                            for (int j = 0; j < 3; ++j) colour[j] += wt * c[j];
                            total += wt;
                            break;
                        }
                    }
                }
            }
        }
    }
    for (double &v : colour) v /= total;

    double t = 0;
    if (d->c < std::ldexp(1.0, -s)) {
        double gfade;
        if (dd < d->fadeLow) gfade = 0;
        else if (dd > d->fadeHigh) gfade = 1;
        else gfade = (dd - d->fadeLow) / (6.2 * d->c);
        // Sub-grains also fade towards the grain's border, where the colour is already a mix with
        // other grains.
        const double x = (1 - gfade) * RiSmoothStep(0, bw, minBorder);
        if (x > 1e-6) {
            double o1 = 0, o2 = 0;
            subGrain(d, E, q, N, bw, 4, &o1, &o2);
            // Light borders fade sooner than the sub-grain shift may: full up to a footprint of
            // 0.3, half at 0.75 and gone from 1.2.
            const double h = dd < 0.3 ? 0 : dd > 1.2 ? 1 : (dd - 0.3) * 1.1111111111111112;
            t = o1 * x + (1 - h) * o2;
        }
    }
    if (d->turbAmount > 0) {
        // The footprint measured in units of the first turbulence octave. The noise is kept whole
        // below 0.75, halved at 1.125 and dropped at 1.5, before it could alias.
        const double d2 = dd * d->turbFrequency;
        if (d2 <= 1.5) {
            const double h2 = d2 < 0.75 ? 0 : (d2 - 0.75) * 1.3333333333333333;
            if (h2 < 1) t += (1 - h2) * turbulence(d, q0);
        }
    }
    finish(colour, t, out);
    return 0;
}

} // namespace

// The entries are positional: create, free, copy, reset, get, set, point sample, area sample. A
// plain byte copy is enough because StoneData holds no pointers.
const RtPatternMethods RiPatternStoneMethods = {createData, shPatternFreeData, copyData,   stoneReset,
                                                getArg,     setArg,      stonePoint, stoneArea};
