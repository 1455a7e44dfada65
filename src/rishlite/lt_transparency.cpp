// lt_transparency.cpp - the pattern transparency shaders: "wrapped square"
// (one soft-edged rectangle of texture space), "wrapped grid" (opaque grid
// lines around see-through cells), "wrapped checker" (a checkerboard of two
// coverages), "eroded" (noise eating holes into the surface) and "base"
// (passes the incoming transmission through). The wrapped shaders filter
// their pattern over the sample's s,t footprint so that distant patterns
// neither alias nor flicker.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quarn/rianiso.h"
#include "quarn/rimemman.h"
#include "quarn/rinoise.h"
#include "quarn/rishadexec.h"
#include "quarn/ritexmisc.h"
#include "rishlite/lt_common.h"

namespace {

using namespace sl;
using namespace lt;

const RtBitfield SQUARE_FLAGS[8] = {1, 1, 3, 0x440023, 0, 0, 0, 0};
const RtBitfield GRID_FLAGS[8] = {1, 3, 3, 0x440023, 0, 0, 0, 0};
const RtBitfield CHECKER_FLAGS[8] = {1, 1, 3, 0x440023, 0, 0, 0, 0};
const RtBitfield ERODED_FLAGS[8] = {2, 1, 4, 0x440023, 0, 0, 0, 0};
const RtBitfield BASE_FLAGS[8] = {0, 2, 4, 0x440023, 0, 0, 0, 0};

// The square and grid start handlers put this in flag word 7. The GPU bodies of both shaders read
// TexCoords and write Alpha.
constexpr RtBitfield GPU_ALPHA_AND_COORDINATES = 0x640;
constexpr RtBitfield GPU_P_AND_ALPHA = 0x44;

// Fills handler slots that need a callable function but have no work to do, such as the update
// slot of "base" and the end slot of "eroded" and "wrapped grid".
void nothing(RtShaderArgBlock *) {}

// Widens [lo, hi] about its centre to `width`.
void widen(double &lo, double &hi, double width) {
    // The centre must be taken before lo is overwritten. Widening 0.2..0.4 to 0.6 gives 0..0.6; a
    // width below the current one would narrow the interval instead.
    const double centre = (lo + hi) * 0.5;
    lo = centre - width * 0.5;
    hi = centre + width * 0.5;
}

// ---- "wrapped square" ------------------------------------------------------------------

enum { SQ_SMIN = 0, SQ_SMAX, SQ_TMIN, SQ_TMAX, SQ_SFUZZ, SQ_TFUZZ, SQ_INSIDE, SQ_OUTSIDE, SQ_SCALE };
// Slots in the uniform table, which RiShaderDefineTransparencyWrappedSquare must list in the same
// order. S0 and T0 each head four edges; HS and HT each head a triple of half fuzz, 1.6 times that
// half, and blend slope.
enum { SQU_S0 = 0, SQU_T0 = 4, SQU_SPAN = 8, SQU_RECORD = 9, SQU_HS = 10, SQU_HT = 13 };
enum { SQU_SDATA = 16, SQU_TDATA = 17, SQU_ALPHADATA = 18 };
// Shared by the allocation in squareStart and the copy in squareUpdate, so a value added to the
// record must raise this count too.
constexpr int SQUARE_RECORD_DOUBLES = 11;

// The fade of one axis at x for edges e[0] < e[1] <= e[2] < e[3]: 0 outside,
// smooth steps up and down, 1 between.
double axisFade(const double e[4], double x) {
    // Testing from the outside inwards lets each later line assume the earlier ranges are
    // excluded. With edges -0.05, 0.05, 0.95, 1.05, x = 1 gives 1 - smoothstep = 0.5, and x = 0.5
    // gives 1.
    if (x < e[0] || x > e[3]) return 0;
    if (x > e[2]) return 1 - RiSmoothStep(e[2], e[3], x);
    if (x > e[1]) return 1;
    return RiSmoothStep(e[0], e[1], x);
}

// Reads four consecutive slots, so first has to be SQU_S0 or SQU_T0. The values are those
// squareUpdate stored, which must therefore have run since the last parameter change.
void squareEdges(RtShaderArgBlock *b, RtNat32 first, double e[4]) {
    for (int i = 0; i < 4; ++i) e[i] = privateReal(b, first + i);
}

void squarePointValue(RtShadingGlobals *g, RtShaderArgBlock *b) {
    double se[4], te[4];
    squareEdges(b, SQU_S0, se);
    squareEdges(b, SQU_T0, te);
    const double outside = realAt(b, SQ_OUTSIDE);
    // The smaller of the two fades decides, not their product, so a corner where both are 0.5 gets
    // half of the span rather than a quarter.
    if (g->s >= se[0] && g->s <= se[3] && g->t >= te[0] && g->t <= te[3])
        g->alpha = outside + std::min(axisFade(se, g->s), axisFade(te, g->t)) * privateReal(b, SQU_SPAN);
    else
        g->alpha = outside;
}

RtStatus squarePoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g) squarePointValue(g, b);
    return 0;
}

// One axis of the filtered square: the box fraction of the footprint
// [lo, hi] inside [inner0, inner1], blended with the point fade at x for
// footprints narrower than 1.6 half-fuzz widths.
double axisFiltered(const double e[4], double x, double lo, double hi, double inner0, double inner1, double half,
                    double slope) {
    const double width = hi - lo;
    double box = 0;
    // The box part is computed only once the footprint exceeds half, which also keeps a zero width
    // out of the division. A footprint 0.9..1.1 against 0..1 overlaps by 0.1 of 0.2, so box is
    // 0.5.
    if (width > half) {
        const double overlap = std::min(hi, inner1) - std::max(lo, inner0);
        box = overlap > 0 ? overlap / width : 0;
    }
    // From here on the pattern's own fade is narrow against the footprint, so the box fraction
    // alone is used.
    if (width >= 1.6 * half) return box;
    double f = axisFade(e, x);
    // Slope is 1 / (0.6 * half), so the weight runs from 0 at width = half to 1 at 1.6 * half.
    // With half 0.05, a width of 0.065 gives 0.015 / 0.03 = 0.5, an even mix.
    if (width > half) f += (box - f) * (width - half) * slope;
    return f;
}

RtStatus squareFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g) return 0;
    double range[4];
    // A nonzero status means there is no footprint to filter over, so the sample falls back to the
    // unfiltered value.
    if (RiShadingSTRange(range) != 0) {
        squarePointValue(g, b);
        return 0;
    }
    const double k = realAt(b, SQ_SCALE);
    // The limits may be given in either order, so they are sorted here just as in squareUpdate.
    // Times k they lie in the middle of each fade, which is where the box filter puts its hard
    // edges.
    const double smin = std::min(realAt(b, SQ_SMIN), realAt(b, SQ_SMAX));
    const double smax = std::max(realAt(b, SQ_SMIN), realAt(b, SQ_SMAX));
    const double tmin = std::min(realAt(b, SQ_TMIN), realAt(b, SQ_TMAX));
    const double tmax = std::max(realAt(b, SQ_TMIN), realAt(b, SQ_TMAX));
    double se[4], te[4];
    squareEdges(b, SQU_S0, se);
    squareEdges(b, SQU_T0, te);
    // Slot SQU_HS holds the half fuzz and SQU_HS + 2 the slope. The 1.6 multiple in between is not
    // read here, as axisFiltered works it out itself.
    const double fs = axisFiltered(se, g->s, range[0], range[1], k * smin, k * smax, privateReal(b, SQU_HS),
                                   privateReal(b, SQU_HS + 2));
    const double ft = axisFiltered(te, g->t, range[2], range[3], k * tmin, k * tmax, privateReal(b, SQU_HT),
                                   privateReal(b, SQU_HT + 2));
    g->alpha = realAt(b, SQ_OUTSIDE) + std::min(fs, ft) * privateReal(b, SQU_SPAN);
    return 0;
}

// Derives everything the shading functions and the GPU body read from the parameters. The edges
// are stored three times, as single uniforms, in the record and in the GPU points, so a change to
// them must reach all three.
void squareUpdate(RtShaderArgBlock *b) {
    const double k = realAt(b, SQ_SCALE);
    const double sminArg = realAt(b, SQ_SMIN), smaxArg = realAt(b, SQ_SMAX);
    const double tminArg = realAt(b, SQ_TMIN), tmaxArg = realAt(b, SQ_TMAX);
    const double smin = std::min(sminArg, smaxArg), smax = std::max(sminArg, smaxArg);
    const double tmin = std::min(tminArg, tmaxArg), tmax = std::max(tminArg, tmaxArg);
    // Fuzz is a fraction of the rectangle's own size, half of it on each side of the edge. With
    // limits 0 and 1, fuzz 0.1 and scale 1, hs is 0.05 and the s edges are -0.05, 0.05, 0.95,
    // 1.05.
    const double hs = std::fabs((smaxArg - sminArg) * realAt(b, SQ_SFUZZ)) * k * 0.5;
    const double ht = std::fabs((tmaxArg - tminArg) * realAt(b, SQ_TFUZZ)) * k * 0.5;
    const double s[4] = {k * smin - hs, k * smin + hs, k * smax - hs, k * smax + hs};
    const double t[4] = {k * tmin - ht, k * tmin + ht, k * tmax - ht, k * tmax + ht};
    for (int i = 0; i < 4; ++i) {
        setReal(uniformValue(b, SQU_S0 + i), s[i]);
        setReal(uniformValue(b, SQU_T0 + i), t[i]);
    }
    const double inside = realAt(b, SQ_INSIDE), outside = realAt(b, SQ_OUTSIDE);
    // Storing the difference lets shading compute outside + fade * span, which also works when the
    // outside coverage is the larger one.
    setReal(uniformValue(b, SQU_SPAN), inside - outside);
    const double halves[2] = {hs, ht};
    const RtNat32 firsts[2] = {SQU_HS, SQU_HT};
    for (int a = 0; a < 2; ++a) {
        const double h = halves[a], difference = 1.6 * h - h;
        setReal(uniformValue(b, firsts[a]), h);
        setReal(uniformValue(b, firsts[a] + 1), 1.6 * h);
        // Zero fuzz would divide by zero, so the slope becomes 0. It is never applied then, since
        // axisFiltered returns the box fraction for every footprint of width 0 or more.
        setReal(uniformValue(b, firsts[a] + 2), difference > 0 ? 1.0 / difference : 0.0);
    }
    // The pointer is null when the allocation in squareStart failed; the uniforms are still filled
    // in that case.
    if (auto *record = static_cast<double *>(pointerAt(uniformValue(b, SQU_RECORD)))) {
        const double values[SQUARE_RECORD_DOUBLES] = {s[0], s[2], s[1], s[3], t[0],          t[2],
                                                      t[1], t[3], outside, inside, inside - outside};
        std::memcpy(record, values, sizeof values);
    }
    // The two middle edges are swapped: component 1 is where the fall begins and component 2 where
    // the rise ends. SQUARE_GPU indexes SData and TData in this order.
    setHPoint(uniformValue(b, SQU_SDATA), s[0], s[2], s[1], s[3]);
    setHPoint(uniformValue(b, SQU_TDATA), t[0], t[2], t[1], t[3]);
    setHPoint(uniformValue(b, SQU_ALPHADATA), outside, inside - outside, 0, 0);
}

void squareStart(RtShaderArgBlock *b) {
    void *record = RiAllocate(sizeof(double) * SQUARE_RECORD_DOUBLES);
    // Zeroed so that the record holds defined values before the first squareUpdate fills it.
    if (record) std::memset(record, 0, sizeof(double) * SQUARE_RECORD_DOUBLES);
    setPointer(uniformValue(b, SQU_RECORD), record);
    setFlagWord(b, 7, GPU_ALPHA_AND_COORDINATES);
}

// Releases the record from squareStart and clears the slot, so that a later update finds null and
// skips the copy instead of writing to freed memory.
void squareEnd(RtShaderArgBlock *b) {
    RtData *u = uniformValue(b, SQU_RECORD);
    RiDeallocate(pointerAt(u));
    setPointer(u, nullptr);
}

// The GPU counterpart of squarePointValue: the same tests and the same minimum, with no footprint
// filtering. Changes to the fade have to be made in both places.
const char SQUARE_GPU[] =
    "   float s_alpha, t_alpha;\n"
    "   if (TexCoords.x < SData[0] || TexCoords.x > SData[3] || TexCoords.y < TData[0] || TexCoords.y > TData[3]) {\n"
    "      Alpha = AlphaData[0];\n"
    "   } else {\n"
    "      if (TexCoords.x > SData[1]) s_alpha = 1.0 - smoothstep( SData[1],  SData[3], TexCoords.x );\n"
    "      else if (TexCoords.x > SData[2]) s_alpha = 1.0;\n"
    "      else s_alpha = smoothstep( SData[0],  SData[2], TexCoords.x );\n"
    "      if (TexCoords.y > TData[1]) t_alpha = 1.0 - smoothstep( TData[1],  TData[3], TexCoords.y );\n"
    "      else if (TexCoords.y > TData[2]) t_alpha = 1.0;\n"
    "      else t_alpha = smoothstep( TData[0],  TData[2], TexCoords.y );\n"
    "      Alpha = AlphaData[0] + min(s_alpha, t_alpha) * AlphaData[1];\n"
    "   }";

// ---- "wrapped grid" --------------------------------------------------------------------

enum { GR_SCALE = 0, GR_WIDTH, GR_HEIGHT, GR_GRID, GR_TRANSPARENCY, GR_FUZZ, GR_MAXS, GR_MAXT };
// Slots in the uniform table of the grid, in the order its definition function lists them. E0
// heads the four s edges. F2 heads the four t edges, stored with the falling pair first.
enum {
    GRU_INV_SP = 0, GRU_INV_TP, GRU_SP, GRU_TP, GRU_E0, GRU_F2 = 8, GRU_BLEND_START = 12, GRU_BLEND_END,
    GRU_BLEND_SLOPE, GRU_LINE_S, GRU_LINE_T, GRU_MIN_S, GRU_MIN_T, GRU_PARAMS0, GRU_PARAMS1, GRU_PARAMS2
};

// Returns 1 on a grid line and 0 inside a cell, with soft steps between. It folds s and t into one
// period, scales that to 0..1 and multiplies the four edge steps that gridUpdate prepared.
double gridPointValue(RtShaderArgBlock *b, double s, double t) {
    const double sp = privateReal(b, GRU_SP), tp = privateReal(b, GRU_TP);
    double u = std::fmod(s, sp);
    // fmod keeps the sign of s, so negative values are moved up one period: s = -0.25 with period
    // 1 gives 0.75. An exact negative multiple gives u = 1 instead of 0, which is harmless because
    // both ends of the period lie on a line.
    if (s < 0) u += sp;
    u *= privateReal(b, GRU_INV_SP);
    double v = std::fmod(t, tp);
    if (t < 0) v += tp;
    v *= privateReal(b, GRU_INV_TP);
    const double e0 = privateReal(b, GRU_E0), e1 = privateReal(b, GRU_E0 + 1), e2 = privateReal(b, GRU_E0 + 2),
                 e3 = privateReal(b, GRU_E0 + 3);
    // The slots run f2, f3, f0, f1, hence the order of the names here.
    const double f2 = privateReal(b, GRU_F2), f3 = privateReal(b, GRU_F2 + 1), f0 = privateReal(b, GRU_F2 + 2),
                 f1 = privateReal(b, GRU_F2 + 3);
    const double inside = RiSmoothStep(e0, e1, u) * (1 - RiSmoothStep(e2, e3, u)) * RiSmoothStep(f0, f1, v) *
                          (1 - RiSmoothStep(f2, f3, v));
    return 1 - inside;
}

// Sets the same transmission on all channels of To whether the sample hits a line or a cell; the
// pattern itself is carried by alpha alone.
void gridTransmission(RtShadingGlobals *g, RtShaderArgBlock *b) {
    const double tr = realAt(b, GR_TRANSPARENCY);
    for (double &c : g->To) c = tr;
}

RtStatus gridPoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g) return 0;
    g->alpha = gridPointValue(b, g->s, g->t);
    gridTransmission(g, b);
    return 0;
}

// Blends the point value with an area average according to footprint size, measured in periods.
// Small footprints use the point value, large ones the average, and those between start and end a
// linear mix.
RtStatus gridFiltered(RtShaderPrototype *p, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g) return 0;
    double range[4];
    if (RiShadingSTRange(range) != 0) {
        gridPoint(p, g, b);
        return 0;
    }
    const double sp = privateReal(b, GRU_SP), tp = privateReal(b, GRU_TP);
    // LINE_S holds the line width divided by the s period, so multiplying by sp gives the width
    // back in texture units for use on both axes.
    const double gs = privateReal(b, GRU_LINE_S) * sp; // the scaled line width
    double a0 = range[0] / sp, a1 = range[1] / sp, b0 = range[2] / tp, b1 = range[3] / tp;
    double wa = a1 - a0, wb = b1 - b0;
    // Large footprints are widened further for stronger smoothing. The formula gives 0.15 at 0.15,
    // so there is no jump at the threshold, and 0.3 becomes 0.75. The range array stays as it was
    // for the point sample below.
    if (wa > 0.15) widen(a0, a1, 4 * wa - 0.45);
    if (wb > 0.15) widen(b0, b1, 4 * wb - 0.45);
    wa = a1 - a0;
    wb = b1 - b0;
    // Taken before the minimum widths are applied, so those affect only the box average and not
    // the choice between point and box.
    const double m = std::max(wa, wb);
    const double start = privateReal(b, GRU_BLEND_START), end = privateReal(b, GRU_BLEND_END);
    double box = 0;
    if (m > start) {
        // A footprint that is wide on one axis may be almost flat on the other; the minimum keeps
        // the average from being taken over a sliver.
        if (wa < privateReal(b, GRU_MIN_S)) widen(a0, a1, privateReal(b, GRU_MIN_S));
        if (wb < privateReal(b, GRU_MIN_T)) widen(b0, b1, privateReal(b, GRU_MIN_T));
        wa = a1 - a0;
        wb = b1 - b0;
        // Lines are centred on whole periods, so adding half a line width makes each one start at
        // a whole number.
        const double lineT = RiRectWaveIntegration(b0 + gs / (2 * tp), b1 + gs / (2 * tp), gs / tp);
        const double lineS = RiRectWaveIntegration(a0 + gs / (2 * sp), a1 + gs / (2 * sp), gs / sp);
        const double area = wa * wb;
        box = area > 0 ? (lineT * wa + (wb - lineT) * lineS) / area : 0;
    }
    // Because start never exceeds end, a footprint that skipped the box computation always lands
    // in this branch and the initial zero is not used.
    if (m <= end) {
        const double point = gridPointValue(b, (range[0] + range[1]) * 0.5, (range[2] + range[3]) * 0.5);
        g->alpha = m > start ? point + (box - point) * (m - start) * privateReal(b, GRU_BLEND_SLOPE) : point;
    } else {
        g->alpha = box;
    }
    gridTransmission(g, b);
    return 0;
}

// Turns the parameters into periods, edges and blend limits. With width and height 0.8, grid 0.2,
// fuzz 0.5 and scale 1, the period is 1, lo and hi are 0.05 and 0.15, and the edges are 0.05,
// 0.15, 0.85, 0.95.
void gridUpdate(RtShaderArgBlock *b) {
    setFlagWord(b, 4, 1);
    const double k = realAt(b, GR_SCALE), w = realAt(b, GR_WIDTH), h = realAt(b, GR_HEIGHT), g = realAt(b, GR_GRID);
    double sp = std::fabs((w + g) * k), tp = std::fabs((h + g) * k);
    // Written as a negated test so that a NaN is caught as well as zero; either would spoil the
    // divisions by the period below.
    if (!(sp > 0)) sp = 1;
    if (!(tp > 0)) tp = 1;
    const double z = std::clamp(realAt(b, GR_FUZZ), 0.0, 1.0);
    // The clamped fuzz goes back into the parameter block, so later reads of the parameter see the
    // limited value.
    setReal(parameter(b, GR_FUZZ), z);
    const double gs = std::fabs(g * k), lo = gs * (1 - z) * 0.5, hi = gs * (1 + z) * 0.5;
    const double sw = std::fabs(k * w), sh = std::fabs(k * h);
    const double e[4] = {lo / sp, hi / sp, (lo + sw) / sp, (hi + sw) / sp};
    const double f[4] = {lo / tp, hi / tp, (lo + sh) / tp, (hi + sh) / tp};
    setReal(uniformValue(b, GRU_INV_SP), 1 / sp);
    setReal(uniformValue(b, GRU_INV_TP), 1 / tp);
    setReal(uniformValue(b, GRU_SP), sp);
    setReal(uniformValue(b, GRU_TP), tp);
    for (int i = 0; i < 4; ++i) setReal(uniformValue(b, GRU_E0 + i), e[i]);
    // Must match the order in which gridPointValue reads the slots. The GPU gets the plain order
    // through PARAMS2.
    const double fOrder[4] = {f[2], f[3], f[0], f[1]};
    for (int i = 0; i < 4; ++i) setReal(uniformValue(b, GRU_F2 + i), fOrder[i]);
    setReal(uniformValue(b, GRU_LINE_S), gs / sp);
    setReal(uniformValue(b, GRU_LINE_T), gs / tp);
    // Line width times fuzz is the length of one fade in periods, here for the axis where it is
    // longer. A value of 0.1 sets the blend from 0.05 to 0.08, with a slope of 1 / 0.03.
    const double widest = std::max(gs / sp * z, gs / tp * z);
    const double start = widest * 0.5, end = widest * 0.8;
    setReal(uniformValue(b, GRU_BLEND_START), start);
    setReal(uniformValue(b, GRU_BLEND_END), end);
    setReal(uniformValue(b, GRU_BLEND_SLOPE), end - start > 0 ? 1 / (end - start) : 0);
    setReal(uniformValue(b, GRU_MIN_S), gs / sp * z * 0.375);
    setReal(uniformValue(b, GRU_MIN_T), gs / tp * z * 0.375);
    setHPoint(uniformValue(b, GRU_PARAMS0), sp, tp, 1 / sp, 1 / tp);
    setHPoint(uniformValue(b, GRU_PARAMS1), e[0], e[1], e[2], e[3]);
    setHPoint(uniformValue(b, GRU_PARAMS2), f[0], f[1], f[2], f[3]);
    // These two parameters are outputs: the repeat lengths before scaling, without the fallback to
    // 1 used for the periods.
    setReal(parameter(b, GR_MAXS), w + g);
    setReal(parameter(b, GR_MAXT), h + g);
}

void gridStart(RtShaderArgBlock *b) { setFlagWord(b, 7, GPU_ALPHA_AND_COORDINATES); }

// The GPU counterpart of gridPointValue, including the correction for negative coordinates.
// Params0 holds the periods and their inverses, Params1 and Params2 the s and t edges in rising
// order.
const char GRID_GPU[] =
    "   float sloc, tloc, sint, tint;\n"
    "   sint = fmod(TexCoords.x, Params0.x);  if (TexCoords.x < 0.0) sint += Params0.x;\n"
    "   tint = fmod(TexCoords.y, Params0.y);  if (TexCoords.y < 0.0) tint += Params0.y;\n"
    "   sloc = sint * Params0.z;\n"
    "   tloc = tint * Params0.w;\n"
    "   sint = smoothstep(Params1.x, Params1.y, sloc) * (1.0 - smoothstep(Params1.z, Params1.w, sloc));\n"
    "   tint = smoothstep(Params2.x, Params2.y, tloc) * (1.0 - smoothstep(Params2.z, Params2.w, tloc));\n"
    "   Alpha = 1.0 - sint * tint;";

// ---- "wrapped checker" -----------------------------------------------------------------

enum { CH_SCALE = 0, CH_ODD, CH_EVEN, CH_FUZZ };
enum { CHU_FREQUENCY = 0, CHU_SPAN, CHU_HALF_FUZZ, CHU_BLEND_START, CHU_BLEND_END, CHU_BLEND_SLOPE, CHU_MIN };

// The filter's result is a weight: 0 gives the odd coverage and 1 the even one, since the span is
// even minus odd. Takes unscaled s and t, as the frequency is passed along.
double checkerPointValue(RtShaderArgBlock *b, double s, double t) {
    return RiCheckerFilterPoint(s, t, privateReal(b, CHU_FREQUENCY), privateReal(b, CHU_HALF_FUZZ)) *
               privateReal(b, CHU_SPAN) +
           realAt(b, CH_ODD);
}

RtStatus checkerPoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (g) g->alpha = checkerPointValue(b, g->s, g->t);
    return 0;
}

// Combines up to three estimates: a point value for small footprints, a box average for large
// ones, and a diagonal term for footprints stretched along a diagonal, where an axis-aligned box
// would blur too much.
RtStatus checkerFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g) return 0;
    double A[4], B[4];
    if (RiShadingSTRangeExtended(A, B) != 0) {
        g->alpha = checkerPointValue(b, g->s, g->t);
        return 0;
    }
    // The centre is taken before A is multiplied by the frequency, because checkerPointValue
    // applies the frequency itself; after the loop it would be scaled twice.
    const double centreS = (A[0] + A[1]) * 0.5, centreT = (A[2] + A[3]) * 0.5;
    const double f = privateReal(b, CHU_FREQUENCY);
    const double odd = realAt(b, CH_ODD), even = realAt(b, CH_EVEN);
    for (int i = 0; i < 4; ++i) {
        A[i] *= f;
        B[i] *= f;
    }
    // A footprint long along one diagonal and thin across it.
    const double ws = B[1] - B[0], wt = B[3] - B[2];
    double small, large, c;
    if (ws <= wt) {
        small = ws;
        large = wt;
        // The sum of the two bounds is twice the centre of the thin range, halved again below.
        // This direction needs an extra 1, which shifts the wave by half a period; the other does
        // not.
        c = B[1] + B[0] + 1;
    } else {
        small = wt;
        large = ws;
        c = B[3] + B[2];
    }
    // Full weight needs a long side of at least 1 and a thin side of at most 0.2, in scaled units.
    // The weight is 0 once the long side is 0.05 or less or the thin side reaches 1.
    const double k = RiSmoothStep(0.05, 1, large) * (1 - RiSmoothStep(0.2, 1, small));
    double diagonal = 0;
    if (k > 0) {
        // Folds the position into a triangle wave between the even coverage at 0 and the odd one
        // at 0.5. For c = 1.6, frac gives 0.8, folded to 0.2, so with odd 1 and even 0 the result
        // is 0.4.
        double v = frac(c * 0.5);
        if (v > 0.5) v = 1 - v;
        diagonal = 2 * v * (odd - even) + even;
    }
    const double das = A[1] - A[0], dat = A[3] - A[2], m = std::max(das, dat);
    const double start = privateReal(b, CHU_BLEND_START), end = privateReal(b, CHU_BLEND_END);
    double box = 0;
    if (m > start) {
        if (m <= 0.3) {
            const double least = privateReal(b, CHU_MIN);
            if (das < least) widen(A[0], A[1], least);
            if (dat < least) widen(A[2], A[3], least);
        } else {
            // Grows from 1 at m = 0.3 to 2 at m = 1 and beyond, so large footprints are averaged
            // over up to twice their width.
            const double grow = 1 + RiSmoothStep(0.3, 1, m);
            widen(A[0], A[1], (A[1] - A[0]) * grow);
            widen(A[2], A[3], (A[3] - A[2]) * grow);
        }
        // Here a weight of 1 means odd, the reverse of checkerPointValue, so the difference is
        // taken the other way round and even is the base.
        box = RiCheckerFilterArea(A[0], A[1], A[2], A[3]) * (odd - even) + even;
    }
    double alpha;
    if (m <= end) {
        const double point = checkerPointValue(b, centreS, centreT);
        if (m > start) {
            const double w = (m - start) * privateReal(b, CHU_BLEND_SLOPE);
            alpha = w * box + (1 - w) * point;
        } else {
            alpha = point;
        }
    } else {
        alpha = box;
    }
    // Applied last, over whichever of point, box or mix was chosen; with k = 1 the diagonal term
    // replaces it altogether.
    if (k > 0) alpha += (diagonal - alpha) * k;
    g->alpha = alpha;
    return 0;
}

void checkerUpdate(RtShaderArgBlock *b) {
    setFlagWord(b, 4, 1);
    const double scale = realAt(b, CH_SCALE);
    // A size closer to zero than 1e-6 gets the frequency 1e6, which avoids dividing by zero.
    setReal(uniformValue(b, CHU_FREQUENCY), std::fabs(scale) >= 1e-6 ? 1 / scale : 1e6);
    const double fuzz = realAt(b, CH_FUZZ);
    // Fuzz 0.2 gives half 0.1, start 0.05 and end 0.08. With the default fuzz of 0 both limits are
    // 0, so any footprint of positive size takes the box average.
    const double half = 0.5 * std::clamp(fuzz, 0.0, 1.0), start = half * 0.5, end = half * 0.8;
    setReal(uniformValue(b, CHU_HALF_FUZZ), half);
    setReal(uniformValue(b, CHU_BLEND_START), start);
    setReal(uniformValue(b, CHU_BLEND_END), end);
    setReal(uniformValue(b, CHU_BLEND_SLOPE), end - start > 0 ? 1 / (end - start) : 0);
    setReal(uniformValue(b, CHU_MIN), fuzz * 0.375);
    setReal(uniformValue(b, CHU_SPAN), realAt(b, CH_EVEN) - realAt(b, CH_ODD));
}

// ---- "eroded" ----------------------------------------------------------------------------

enum { ER_SCALE = 0, ER_COVERAGE, ER_FUZZ };
enum { ERU_FREQUENCY = 0, ERU_LOW, ERU_HIGH, ERU_PARAM };

// Used for both the point and the filtered entry, so no footprint filtering takes place. Without a
// position the sample's alpha is left as it was.
RtStatus erodedShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    if (!g || !g->P) return 0;
    const double f = privateReal(b, ERU_FREQUENCY);
    const double p[3] = {g->P[0] * f, g->P[1] * f, g->P[2] * f};
    const double n = RiNoise3(p);
    // Noise below LOW stays solid and noise above HIGH becomes a hole. With coverage 0.5 and fuzz
    // 0.1 the limits are 0.45 and 0.55, so noise 0.4 gives alpha 1 and 0.6 gives 0. Raising
    // coverage keeps more of the surface.
    g->alpha = 1 - RiSmoothStep(privateReal(b, ERU_LOW), privateReal(b, ERU_HIGH), n);
    return 0;
}

void erodedUpdate(RtShaderArgBlock *b) {
    const double frequency = inverseOr(realAt(b, ER_SCALE), 0.0001, 10000);
    const double coverage = realAt(b, ER_COVERAGE), fuzz = realAt(b, ER_FUZZ);
    setReal(uniformValue(b, ERU_FREQUENCY), frequency);
    setReal(uniformValue(b, ERU_LOW), coverage - fuzz / 2);
    setReal(uniformValue(b, ERU_HIGH), coverage + fuzz / 2);
    // Packs the same three numbers for ERODED_GPU, which reads Param.x, y and z; the fourth
    // component is not written.
    if (RtData *param = uniformValue(b, ERU_PARAM)) {
        param->type = RI_TYPE_HPOINT;
        param->u.dv[0] = frequency;
        param->u.dv[1] = coverage - fuzz / 2;
        param->u.dv[2] = coverage + fuzz / 2;
    }
}

void erodedStart(RtShaderArgBlock *b) { setFlagWord(b, 7, GPU_P_AND_ALPHA); }

const char ERODED_GPU[] =
    "   float3 sample_point = P * Param.x;\n"
    "   float val = smd_noise3( sample_point );\n"
    "   Alpha = 1.0 - smoothstep(Param.y, Param.z, val);";

// ---- "base" ------------------------------------------------------------------------------

RtStatus baseShade(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *) {
    // With no incoming transmission To is left untouched. Alpha is not written in either case.
    if (!g || !g->Ti) return 0;
    for (int k = 0; k < 3; ++k) g->To[k] = g->Ti[k];
    return 0;
}

// ---- Table helpers -----------------------------------------------------------------------

Arg userFloat(const char *name, double def, RtNat32 id, Constraint hard, Constraint soft = none(),
              RtVersion version = V56) {
    return own(KIND_USER, RI_TYPE_FLOAT, name, real(def), id, hard, soft, version);
}

// The id given here equals the entry's position in each uniforms table below, which is the index
// the slot enums use.
Arg privateFloat(RtNat32 id) { return uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", id); }
Arg gpuPoint(const char *name, RtNat32 id) { return uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, name, id); }

Shader transparency(RtShaderVersionHeader *identity, const char *name, const RtBitfield *flags) {
    return shaderBase(identity, RI_SHADER_CLASS_TRANSPARENCY, name, flags);
}

} // namespace

extern "C" {

RtStatus RiShaderDefineTransparencyBase(void) {
    static RtShaderVersionHeader identity;
    static const char *const globals[] = {"Ti", "To"};
    Shader s = transparency(&identity, "base", BASE_FLAGS);
    s.globals = globals;
    s.globalCount = 2;
    s.entries = Entries{baseShade, baseShade, nullptr, nullptr, LT_F(nothing),
                        nullptr,         nullptr,         nullptr, nullptr};
    return define(s);
}

RtStatus RiShaderDefineTransparencyEroded(void) {
    static RtShaderVersionHeader identity;
    static RtShaderGpuExtras extras;
    static const Arg args[] = {
        take(10001, V60),
        userFloat("coverage", 0.5, 23, between(0, 1)),
        userFloat("fuzz", 0.1, 24, between(0, 1)),
        userFloat("scale", 1.0, 25, atLeast(0)),
    };
    // Pairs argument 0 with argument 3, the two declarations of the scale. Shading code reads
    // index 0, so the order of args must not change without ER_SCALE and this pair.
    static const History histories[] = {{2, {0, 3}}};
    static const Arg uniforms[] = {privateFloat(0), privateFloat(1), privateFloat(2), gpuPoint("Param", 3)};
    static const char *const globals[] = {"P", "alpha"};
    Shader s = transparency(&identity, "eroded", ERODED_FLAGS);
    s.args = args;
    s.argCount = 4;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 4;
    s.globals = globals;
    s.globalCount = 2;
    s.entries = Entries{erodedShade, erodedShade, nullptr,           nullptr,      LT_F(erodedUpdate),
                        nullptr,           nullptr,           LT_F(erodedStart), LT_F(nothing)};
    s.gpuBody = ERODED_GPU;
    const RtStatus st = define(s);
    // The extras go only to a shader that was defined successfully. They bring in the noise
    // library, needed because ERODED_GPU calls smd_noise3.
    if (st == 0)
        attachGpuExtras(RI_SHADER_CLASS_TRANSPARENCY, "eroded", &extras, nullptr, RiShaderGpuLibraryNoiseCreate());
    return st;
}

RtStatus RiShaderDefineTransparencyWrappedChecker(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V60),
        userFloat("odd coverage", 1.0, 23, between(0, 1)),
        userFloat("even coverage", 0.0, 24, between(0, 1)),
        userFloat("fuzz", 0.0, 25, between(0, 1)),
        userFloat("size", 1.0, 26, atLeast(0)),
    };
    // Arguments 0 and 4 both describe the size; CH_SCALE reads index 0.
    static const History histories[] = {{2, {0, 4}}};
    static const Arg uniforms[] = {
        privateFloat(0),
        privateFloat(1),
        privateFloat(2),
        built(RiShaderPrivateFloat3Create),
        built(RiShaderPrivateFloat4Create),
        built(RiShaderPrivateFloat5Create),
        built(RiShaderPrivateFloat6Create),
    };
    static const char *const globals[] = {"s", "t", "alpha"};
    Shader s = transparency(&identity, "wrapped checker", CHECKER_FLAGS);
    s.args = args;
    s.argCount = 5;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 7;
    s.globals = globals;
    s.globalCount = 3;
    s.entries = Entries{checkerPoint, checkerFiltered, nullptr, nullptr, LT_F(checkerUpdate),
                        nullptr,            nullptr,               nullptr, nullptr};
    return define(s);
}

RtStatus RiShaderDefineTransparencyWrappedGrid(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V71),
        userFloat("width", 0.8, 24, between(0, 1)),
        userFloat("height", 0.8, 25, between(0, 1)),
        take(10004, V60),
        userFloat("transparency", 0.0, 27, between(0, 1)),
        userFloat("fuzz", 0.5, 28, between(0, 1)),
        built(RiShaderArgTextureMapMaxSCreate),
        built(RiShaderArgTextureMapMaxTCreate),
        userFloat("scale", 1.0, 23, atLeast(0)),
        userFloat("grid size", 0.2, 29, between(0, 1)),
    };
    // Scale is declared at 0 and 8, grid size at 3 and 9. The GR_ indices use the first of each
    // pair.
    static const History histories[] = {{2, {0, 8}}, {2, {3, 9}}};
    static const Arg uniforms[] = {
        privateFloat(0),  privateFloat(1),  privateFloat(2),  privateFloat(3),
        privateFloat(4),  privateFloat(5),  privateFloat(6),  privateFloat(7),
        privateFloat(8),  privateFloat(9),  privateFloat(10), privateFloat(11),
        privateFloat(12), privateFloat(13), privateFloat(14), privateFloat(15),
        privateFloat(16), built(RiShaderPrivateFloat17Create), built(RiShaderPrivateFloat18Create),
        gpuPoint("Params0", 19), gpuPoint("Params1", 20), gpuPoint("Params2", 21),
    };
    static const char *const globals[] = {"To", "s", "t", "alpha"};
    Shader s = transparency(&identity, "wrapped grid", GRID_FLAGS);
    s.args = args;
    s.argCount = 10;
    s.histories = histories;
    s.historyCount = 2;
    s.uniforms = uniforms;
    s.uniformCount = 22;
    s.globals = globals;
    s.globalCount = 4;
    s.entries = Entries{gridPoint, gridFiltered, nullptr,         nullptr,      LT_F(gridUpdate),
                        nullptr,         nullptr,            LT_F(gridStart), LT_F(nothing)};
    s.gpuBody = GRID_GPU;
    return define(s);
}

RtStatus RiShaderDefineTransparencyWrappedSquare(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        userFloat("s min", 0.0, 22, unbounded(), between(0, 1), V60),
        userFloat("s max", 1.0, 23, unbounded(), between(0, 1), V60),
        userFloat("t min", 0.0, 24, unbounded(), between(0, 1), V60),
        userFloat("t max", 1.0, 25, unbounded(), between(0, 1), V60),
        userFloat("s fuzz", 0.1, 26, between(0, 1)),
        userFloat("t fuzz", 0.1, 27, between(0, 1)),
        userFloat("inside coverage", 1.0, 28, between(0, 1)),
        userFloat("outside coverage", 0.0, 29, between(0, 1)),
        built(RiShaderArgFromDictionaryScaleV71),
        userFloat("s min", 0.0, 31, between(0, 1)),
        userFloat("s max", 1.0, 32, between(0, 1)),
        userFloat("t min", 0.0, 33, between(0, 1)),
        userFloat("t max", 1.0, 34, between(0, 1)),
    };
    // Each limit is declared twice, first without hard bounds and again at 9 to 12 with the bounds
    // 0 to 1. The SQ_ indices refer to the first set.
    static const History histories[] = {{2, {0, 9}}, {2, {1, 10}}, {2, {2, 11}}, {2, {3, 12}}};
    // Nineteen entries in the order of the SQU_ slots. Entry 9 is a pointer rather than a number
    // because it holds the record owned by squareStart and squareEnd.
    static const Arg uniforms[] = {
        privateFloat(0),  privateFloat(1),  privateFloat(2),  privateFloat(3),  privateFloat(4),
        privateFloat(5),  privateFloat(6),  privateFloat(7),  privateFloat(8),
        uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_GENERICPTR, "Unnamed", 9),
        privateFloat(10), privateFloat(11), privateFloat(12), privateFloat(13), privateFloat(14),
        privateFloat(15), gpuPoint("SData", 16), gpuPoint("TData", 17), gpuPoint("AlphaData", 18),
    };
    static const char *const globals[] = {"s", "t", "alpha"};
    Shader s = transparency(&identity, "wrapped square", SQUARE_FLAGS);
    s.args = args;
    s.argCount = 13;
    s.histories = histories;
    s.historyCount = 4;
    s.uniforms = uniforms;
    s.uniformCount = 19;
    s.globals = globals;
    s.globalCount = 3;
    s.entries = Entries{squarePoint, squareFiltered, nullptr,           nullptr,         LT_F(squareUpdate),
                        nullptr,           nullptr,              LT_F(squareStart), LT_F(squareEnd)};
    s.gpuBody = SQUARE_GPU;
    return define(s);
}

} // extern "C"
