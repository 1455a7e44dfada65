// patbrick.cpp - the brick pattern (pattern kind 5): its record with the
// arguments, the random brick values and the derived layout values, the
// six bonds and the point sample; and the part's life in the module.
#include <cmath>
#include <cstring>

#include "quarn/rinoise.h"
#include "quarn/ripattern.h"
#include "quarn/risysrandom.h"
#include "rishader/shadint.h"

// Bricks keep nothing in the shading state, so these steps have no work to do and report success.
// Everything the pattern needs is in the record made by createData.
RtStatus shBrickTilesStart(RtShadingState *) { return 0; }
RtStatus shBrickTilesUpdate(RtShadingState *) { return 0; }
RtStatus shBrickTilesTerminate(RtShadingState *) { return 0; }
RtStatus shBrickTilesCopy(RtShadingState *, const RtShadingState *) { return 0; }
RtStatus shBrickTilesFree(RtShadingState *) { return 0; }
// Every id is turned down with SH_NOT_MINE, as this part holds no controls.
RtStatus shBrickTilesControlSet(RtShadingState *, RtControlId, const RtData *) { return SH_NOT_MINE; }
RtStatus shBrickTilesControlGet(RtShadingState *, RtControlId, RtData *) { return SH_NOT_MINE; }
// Both lists consist of the ending entry alone, since this part adds no functions and no names.
const ShFunction shBrickTilesFunctions[] = {{0, nullptr}};
const vmstub::Binding shBrickTilesNames[] = {{nullptr, nullptr}};

namespace {

constexpr RtStatus REFUSED = RI_PATTERN_REFUSED;

// Built on floor, so it stays in 0 to 1 for negative input: frac(-0.25) is 0.75. The pattern
// therefore runs on across zero without mirroring.
double frac(double x) { return x - std::floor(x); }

// The random value of brick n, the remainder taken in 0 to 126.
double randomOf(const ShBrickData *d, double n) {
    // The remainder takes the sign of n, so brick -1 gives -1 and is moved up to 126. An infinite
    // or undefined n falls back to entry 0, and the last range test guards the index against
    // rounding.
    double r = std::fmod(n, (double)SH_PATTERN_RANDOM_COUNT);
    if (!std::isfinite(r)) r = 0;
    if (r < 0) r += SH_PATTERN_RANDOM_COUNT;
    int i = (int)r;
    if (i < 0 || i >= SH_PATTERN_RANDOM_COUNT) i = 0;
    return d->random[i];
}

// Blends from b at r = 0 to a at r = 1.
void setColour(double *to, const double a[3], const double b[3], double r) {
    for (int i = 0; i < 3; ++i) to[i] = b[i] + r * (a[i] - b[i]);
}

// In bonds 3 and 6 a course repeats after one stretcher and one header, so u is measured in P1 +
// P3 there and in P1 elsewhere.
bool flemish(const ShBrickData *d) { return d->bond == 3 || d->bond == 6; }

void defaults(ShBrickData *d) {
    const double s1[3] = {0.9, 0.4, 0.1}, s2[3] = {0.7, 0.35, 0.05}, h1[3] = {0.5, 0.25, 0.0},
                 h2[3] = {0.35, 0.18, 0.0}, mo[3] = {0.3, 0.3, 0.3};
    d->scale = 1.0;
    d->length = 1.0;
    d->height = 0.5;
    d->headerLength = 0.7;
    d->joint = 0.1;
    std::memcpy(d->stretcher1, s1, sizeof s1);
    std::memcpy(d->stretcher2, s2, sizeof s2);
    std::memcpy(d->header1, h1, sizeof h1);
    std::memcpy(d->header2, h2, sizeof h2);
    std::memcpy(d->mortar, mo, sizeof mo);
    d->wobbleScale = 1.0;
    d->wobbleAmount = 1.0;
    d->bond = 1;
    d->softness = 0.5;
}

// Recomputes the derived values from the arguments. setArg only stores, so this must run after a
// change before sampling. The random brick values are untouched, so bricks keep their colours when
// the layout is edited.
RtStatus reset(void *data) {
    auto *d = static_cast<ShBrickData *>(data);
    if (!d) return REFUSED;
    const double sg = d->scale, m = d->joint, l = d->length;
    // The exchanged Flemish bond takes the course height from the header
    // length and the header length from the brick height.
    const double h = d->bond == 6 ? d->headerLength : d->height;
    const double e = d->bond == 6 ? d->height : d->headerLength;
    // Each period is a brick plus one joint: the defaults give 1.1, 0.6 and 0.8. The lower limit
    // of 0.0001 keeps the inverses below finite.
    d->P1 = std::fmax(std::fabs((l + m) * sg), 0.0001);
    d->P2 = std::fmax(std::fabs((h + m) * sg), 0.0001);
    d->P3 = std::fmax(std::fabs((e + m) * sg), 0.0001);
    d->invP1 = 1 / d->P1;
    d->invP2 = 1 / d->P2;
    d->invP3 = 1 / d->P3;
    d->invP13 = 1 / (d->P1 + d->P3);
    d->halfInvP2 = 0.5 / d->P2;
    d->M = std::fabs(m * sg);
    d->L1 = std::fabs(l * sg);
    d->L2 = std::fabs(h * sg);
    d->L3 = std::fabs(e * sg);
    d->softness = std::fmin(1.0, std::fmax(0.0, d->softness));
    // Half a joint lies on each side of a brick, and softness k spreads its edge around that
    // point. With M = 0.1 and k = 0.5 the blend runs from 0.025 to 0.075, which is 0.023 to 0.068
    // of a 1.1 stretcher period. With k = 0 both ends meet and the edge is sharp.
    const double k = d->softness, m0 = d->M * (1 - k) / 2, m1 = d->M * (1 + k) / 2;
    const auto pair = [](double *to, double m0v, double m1v, double L, double P) {
        to[0] = m0v / P;
        to[1] = m1v / P;
        to[2] = (m0v + L) / P;
        to[3] = (m1v + L) / P;
    };
    pair(d->stretcherEdges, m0, m1, d->L1, d->P1);
    pair(d->headerEdges, m0, m1, d->L3, d->P3);
    pair(d->courseEdges, m0, m1, d->L2, d->P2);
    d->q = d->P1 / (d->P1 + d->P3);
    // The cap equals 10 / 0.0001, so the frequency does not jump where the small scales are cut
    // off.
    d->frequency = std::fabs(d->wobbleScale) < 0.0001 ? 100000.0 : 10 / d->wobbleScale;
    d->amplitude = 0.05 * d->wobbleAmount;
    // The shift moves every second course by half a period; bond 5 has none, so its joints line
    // up.
    d->shift = d->bond == 5 ? 0.0 : 0.5;
    // Joint shares and the thresholds of the area sample.
    d->jU = d->M / d->P1;
    d->jV = d->M / d->P2;
    d->jH = d->M / d->P3;
    d->jF = d->M / (d->P1 + d->P3);
    const double xh = std::fmax(d->jU * k, d->jV * k);
    d->low = 0.5 * xh;
    d->high = 0.8 * xh;
    // Softness 0 or a zero joint makes high equal to low, and the factor is then 0 instead of a
    // division by zero.
    d->rb = d->high > d->low ? 1 / (d->high - d->low) : 0;
    d->ra = 7.5 > d->low ? 1 / (7.5 - d->low) : 0;
    d->minU = 0.375 * d->jU * k;
    d->minV = 0.375 * d->jV * k;
    double f = 0;
    // The share of headers among the bricks, used to weight the average colour: one course in five
    // for bond 2, every other course for bond 4, and the header's part of the period for bonds 3
    // and 6, about 0.42 by default.
    switch (d->bond) {
    case 2: f = 0.2; break;
    case 3:
    case 6: f = 1 - d->q; break;
    case 4: f = 0.5; break;
    default: f = 0;
    }
    for (int i = 0; i < 3; ++i) {
        const double s12 = (d->stretcher1[i] + d->stretcher2[i]) / 2, s34 = (d->header1[i] + d->header2[i]) / 2;
        d->average[i] = s12 + f * (s34 - s12);
    }
    return 0;
}

void *createData() {
    auto *d = static_cast<ShBrickData *>(RiAllocate(sizeof(ShBrickData)));
    if (!d) return nullptr;
    std::memset(d, 0, sizeof *d);
    defaults(d);
    // The fixed seed gives each new record the same sequence of brick values. The arguments must
    // be in place before reset derives the layout from them.
    RiRandomInitialise(SH_BRICK_SEED);
    for (double &r : d->random) r = RiRandomFloat();
    reset(d);
    return d;
}

void *copyData(const void *data) { return shPatternCopyRecord(data, sizeof(ShBrickData)); }

double *colourArg(ShBrickData *d, RtInt32 id) {
    switch (id) {
    case 48: return d->stretcher1;
    case 49: return d->stretcher2;
    case 50: return d->header1;
    case 51: return d->header2;
    case 52: return d->mortar;
    default: return nullptr;
    }
}

// Finds the field of a number argument and its accepted range. Unless a case says otherwise, the
// value must be greater than 1e-6; joint and wobble amount may be 0, and softness may run from 0
// to 1 inclusive.
double *floatArg(ShBrickData *d, RtInt32 id, double *minimum, bool *inclusive, double *maximum) {
    *maximum = HUGE_VAL;
    *inclusive = false;
    *minimum = 1e-6;
    switch (id) {
    case 43: return &d->scale;
    case 44: return &d->length;
    case 45: return &d->height;
    case 46: return &d->headerLength;
    case 47: *minimum = 0, *inclusive = true; return &d->joint;
    case 53: return &d->wobbleScale;
    case 54: *minimum = 0, *inclusive = true; return &d->wobbleAmount;
    case 56: *minimum = 0, *inclusive = true, *maximum = 1; return &d->softness;
    default: return nullptr;
    }
}

RtStatus setArg(void *data, RtInt32 id, const RtData *value) {
    auto *d = static_cast<ShBrickData *>(data);
    if (!d || !value) return REFUSED;
    if (double *c = colourArg(d, id)) {
        if (value->type != RI_TYPE_COLOUR) return REFUSED;
        std::memcpy(c, value->u.dv, 3 * sizeof(double));
        return 0;
    }
    if (id == 55) {
        // Bond 0 is accepted and makes shBrickPointAt return at once, without a layout.
        if (value->type != RI_TYPE_ENUM || value->u.i32 < 0 || value->u.i32 > 6) return REFUSED;
        d->bond = value->u.i32;
        return 0;
    }
    double lo, hi;
    bool inclusive;
    double *f = floatArg(d, id, &lo, &inclusive, &hi);
    if (!f || value->type != RI_TYPE_FLOAT) return REFUSED;
    const double v = value->u.d;
    // NaN needs its own test because it fails every comparison and would otherwise pass the range
    // check. A refused value leaves the field unchanged.
    if (std::isnan(v) || (inclusive ? v < lo : v <= lo) || v > hi) return REFUSED;
    *f = v;
    return 0;
}

RtStatus getArg(void *data, RtInt32 id, RtData *value) {
    auto *d = static_cast<ShBrickData *>(data);
    if (!d || !value) return REFUSED;
    if (double *c = colourArg(d, id)) {
        value->type = RI_TYPE_COLOUR;
        std::memcpy(value->u.dv, c, 3 * sizeof(double));
        return 0;
    }
    if (id == 55) {
        value->type = RI_TYPE_ENUM;
        value->u.i32 = d->bond;
        return 0;
    }
    double lo, hi;
    bool inclusive;
    double *f = floatArg(d, id, &lo, &inclusive, &hi);
    if (!f) return REFUSED;
    value->type = RI_TYPE_FLOAT;
    value->u.d = *f;
    return 0;
}

// The number n picks the random value, and x and y run from 0 to 1 across the brick together with
// its half joints.
struct Cell {
    double n = 0;
    bool header = false;
    double x = 0, y = 0;
};

// The bond's brick at brick coordinates (u, v): its number, kind and the
// position inside it.
Cell cellAt(const ShBrickData *d, double u, double v) {
    Cell c;
    // One unit of v holds two courses, told apart by whether fv is below 0.5.
    const double fu = frac(u), fv = frac(v), iu = std::floor(u), iv = std::floor(v), o = d->shift;
    // Converts u from stretcher to header units and moves by half a header, so that a header is
    // centred on u = 0, over a stretcher joint. With a ratio of 1.375, u = 1 gives x 0.875 and u =
    // 1.2 gives x 0.15 in the next brick.
    const auto header = [&](double base, double y) {
        const double uh = u * d->P1 / d->P3, x0 = frac(uh);
        c.header = true;
        c.y = y;
        c.n = std::floor(uh) + base;
        if (x0 <= 0.5) {
            c.x = x0 + 0.5;
        } else {
            c.x = x0 - 0.5;
            c.n += 1;
        }
    };
    const auto running = [&]() {
        if (fv < 0.5) {
            c.y = 2 * fv, c.x = fu, c.n = iu + 460 * iv;
        } else {
            c.y = 2 * (fv - 0.5);
            // A shifted brick crosses a whole u, so both parts must get the same number: u = 3.7
            // gives 3 + 231 and u = 4.2 gives 4 + 230, both 234.
            if (fu <= o) c.x = fu + o, c.n = iu + 230 + 460 * iv;
            else c.x = fu - o, c.n = iu + 231 + 460 * iv;
        }
    };
    switch (d->bond) {
    case 2: {
        // Five courses span 2.5 units of v, and the last fifth is the header course. At v = 2.1, g
        // is 0.84 and y is 0.2.
        const double g = frac(0.4 * v);
        if (g < 0.8) running();
        else header(230 + 1150 * std::floor(0.4 * v), (g - 0.8) * 5);
        break;
    }
    case 3:
    case 6: {
        double x0;
        // Each period takes two numbers, an even one for the stretcher and the next for its
        // header. The half-period shift of alternate courses centres headers over stretchers.
        const double base = 2 * (iu + 230 * iv);
        if (fv < 0.5) {
            c.y = 2 * fv, x0 = fu, c.n = base;
        } else {
            c.y = 2 * (fv - 0.5);
            if (fu <= o) x0 = fu + o, c.n = base + 230;
            else x0 = fu - o, c.n = base + 232;
        }
        if (x0 <= d->q) {
            c.x = x0 / d->q;
        } else {
            c.header = true;
            c.n += 1;
            c.x = (x0 - d->q) / (1 - d->q);
        }
        break;
    }
    case 4:
        if (fv < 0.5) c.y = 2 * fv, c.x = fu, c.n = iu + 460 * iv;
        else header(230 + 460 * iv, 2 * (fv - 0.5));
        break;
    default: running();
    }
    return c;
}

} // namespace

// The colour of the brick c with its noise at (u, v).
void shBrickColour(const ShBrickData *d, double u, double v, double colour[3]);
// Expects brick coordinates that already include the wobble, so that it finds the same cell as
// shBrickPointAt.
void shBrickColour(const ShBrickData *d, double u, double v, double colour[3]) {
    const Cell c = cellAt(d, u, v);
    const double r = RiNoise2Perturb(randomOf(d, c.n), u, v, 5.0, 0.75);
    if (c.header) setColour(colour, d->header1, d->header2, r);
    else setColour(colour, d->stretcher1, d->stretcher2, r);
}

RtDouble shBrickPointAt(const ShBrickData *d, RtDouble s, RtDouble t, RtDouble colour[3]) {
    // For bond 0 the colour is left untouched and full coverage is returned.
    if (d->bond == 0) return 1;
    double u = s * (flemish(d) ? d->invP13 : d->invP1), v = t * d->halfInvP2;
    const double w = (RiNoise2(d->frequency * u, d->frequency * v) - 0.5) * d->amplitude;
    // Multiplying by q offsets the longer Flemish unit, since q times P1 + P3 is P1: the wobble
    // along s is equally large in every bond.
    u += flemish(d) ? w * d->q : w;
    v += w;
    const Cell c = cellAt(d, u, v);
    double brick[3];
    shBrickColour(d, u, v, brick);
    const double *across = c.header ? d->headerEdges : d->stretcherEdges, *up = d->courseEdges;
    // The product is 1 inside the brick, 0 in the mortar and between the two on the edges, where
    // setColour blends them.
    const double mask = RiSmoothStep(across[0], across[1], c.x) * (1 - RiSmoothStep(across[2], across[3], c.x)) *
                        RiSmoothStep(up[0], up[1], c.y) * (1 - RiSmoothStep(up[2], up[3], c.y));
    if (mask <= 0) std::memcpy(colour, d->mortar, 3 * sizeof(double));
    else if (mask < 1) setColour(colour, brick, d->mortar, mask);
    else std::memcpy(colour, brick, 3 * sizeof(double));
    return mask;
}

namespace {

RtStatus samplePoint(void *data, RtDouble colour[3]) {
    auto *d = static_cast<const ShBrickData *>(data);
    RtShadingGlobals *g = RiShaderGetGlobals();
    // Missing globals count as success with the colour unchanged; a missing record or colour is
    // refused.
    if (!d || !colour || !g) return d && colour ? 0 : REFUSED;
    shBrickPointAt(d, g->s, g->t, colour);
    return 0;
}

} // namespace

const RtPatternMethods RiPatternBricksMethods = {createData, shPatternFreeData, copyData, reset,
                                                 getArg,     setArg,      samplePoint, shBrickSampleArea};
