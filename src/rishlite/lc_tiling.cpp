// lc_tiling.cpp - the wrapped grid, checker and brick colour shaders: two-
// colour tilings of the texture coordinates with a point entry and a
// filtered entry that averages the tiling over the sample's footprint, so
// that fine tilings seen from afar neither alias nor flicker.
#include "quarn/ritexmisc.h"
#include "rishlite/lc_common.h"

namespace {

using namespace lc;

// ---- Footprint helpers shared by the three filtered entries -----------------

// A footprint wider than 0.15 units grows to 4 d - 0.45 about its middle.
void enlarge(double &a, double &b) {
    const double d = b - a;
    // The two rules meet at the limit, since 4 * 0.15 - 0.45 is again 0.15, so the footprint grows
    // without a jump. A width of 0.25 becomes 0.55: [0, 0.25] turns into [-0.15, 0.4].
    if (d <= 0.15) return;
    const double m = (a + b) / 2, n = 4 * d - 0.45;
    a = m - n / 2;
    b = m + n / 2;
}

// Resizes [a, b] to width w about its middle.
void resize(double &a, double &b, double w) {
    const double m = (a + b) / 2;
    a = m - w / 2;
    b = m + w / 2;
}

// An interval that already reaches the minimum keeps its bounds. The filtered entries pass a share
// of the fuzz as the minimum, so with a fuzz of 0 this changes nothing.
void widenTo(double &a, double &b, double minimum) {
    if (b - a < minimum) resize(a, b, minimum);
}

// The measure of [a, b] where frac(x) < d; a width of 1e-6 or less is a
// point test at a and counts as 1 wide.
double lineMeasure(double a, double b, double d, double &width) {
    // Callers divide the measure by this width. The point case below therefore reports 1 instead
    // of the tiny true width, which keeps the quotient at exactly 0 or 1 and avoids a division by
    // 0.
    width = b - a;
    if (width > 1e-6) return RiRectWaveIntegration(a, b, d);
    width = 1;
    return frac(a) < d ? 1 : 0;
}

// The shared rule: the point colour up to lo, the box colour from hi, a
// blend between. The box colour is only computed above lo.
template <typename Box>
void blend(double out[3], const double point[3], double W, double lo, double hi, double k, Box box) {
    // This test has to come before the one against hi. With a fuzz of 0 both limits are 0: a
    // footprint of width 0 then takes the point colour here, any wider one takes the box colour,
    // and k is not used.
    if (W <= lo) {
        for (int i = 0; i < 3; ++i) out[i] = point[i];
        return;
    }
    double b[3];
    box(b);
    if (W >= hi) {
        for (int i = 0; i < 3; ++i) out[i] = b[i];
        return;
    }
    // Only lo < W < hi gets here, so with k = 1 / (hi - lo) the weight runs from 0 to 1. With lo =
    // 0.05 and hi = 0.08, W = 0.065 gives an even mix of both colours.
    mix(out, point, b, (W - lo) * k);
}

// ---- wrapped grid --------------------------------------------------------------

enum { G_SCALE, G_WIDTH, G_HEIGHT, G_LINE, G_GRID, G_BACKGROUND, G_FUZZ, G_MAX_S, G_MAX_T };
// The 19 private values fill positions 0 to 18, so the GPU uniforms start at 19. The order has to
// match the uniforms table in RiShaderDefineColourWrappedGrid.
enum { GU_BACK = 19, GU_GRID, GU_PARAMS0, GU_PARAMS1, GU_PARAMS2 };

// Turns the arguments into the 19 private values that gridPoint and gridShadeFiltered read by
// number, and into the packed uniforms of the GPU body. Edges are stored as fractions of a cell,
// so the shading entries need only a wrap and a multiplication to compare against them.
void gridUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 1;
    const double scale = realAt(b, G_SCALE), width = realAt(b, G_WIDTH), height = realAt(b, G_HEIGHT);
    const double line = realAt(b, G_LINE);
    double cw = std::fabs((width + line) * scale), ch = std::fabs((height + line) * scale);
    // The negated comparison catches NaN as well as 0. Both periods are divisors below, so they
    // must be positive.
    if (!(cw > 0)) cw = 1.0;
    if (!(ch > 0)) ch = 1.0;
    double fuzz = realAt(b, G_FUZZ);
    if (!(fuzz >= 0)) fuzz = 0;
    if (fuzz > 1) fuzz = 1;
    // The clamped fuzz goes back into the argument, so that later readers of the argument see the
    // same value the edges were computed from.
    setReal(parameter(b, G_FUZZ), fuzz);
    // Half of a line of width f lies on either side of a cell border. Its soft edge runs from g to
    // l, centred on f / 2: f = 0.2 with fuzz 0.5 gives 0.05 to 0.15. Adding the opening's width of
    // 0.8 gives the opposite edge, 0.85 to 0.95, the mirror image in a cell of 1.
    const double f = std::fabs(line * scale), g = f * (1 - fuzz) / 2, l = f * (1 + fuzz) / 2;
    const double ws = std::fabs(scale * width), wt = std::fabs(scale * height);
    double p[19];
    p[2] = cw;
    p[3] = ch;
    p[4] = g / cw;
    p[5] = l / cw;
    p[6] = (g + ws) / cw;
    p[7] = (l + ws) / cw;
    p[8] = (g + wt) / ch;
    p[9] = (l + wt) / ch;
    p[10] = g / ch;
    p[11] = l / ch;
    p[0] = 1 / cw;
    p[1] = 1 / ch;
    p[15] = f / cw;
    p[16] = f / ch;
    // D is the wider of the two soft edges in cell units. The point colour holds up to half of it
    // and the box colour takes over at 0.8 of it: D = 0.1 gives limits of 0.05 and 0.08.
    const double D = std::fmax(p[15] * fuzz, p[16] * fuzz);
    p[12] = 0.5 * D;
    p[13] = 0.8 * D;
    // Without fuzz the limits coincide and the slope would be a division by 0. The stored 0 does
    // no harm, as blend has no range left in which to use it.
    p[14] = p[13] - p[12] > 0 ? 1 / (p[13] - p[12]) : 0;
    p[17] = p[15] * fuzz * 0.375;
    p[18] = p[16] * fuzz * 0.375;
    for (RtNat32 i = 0; i < 19; ++i) setPrivate(b, i, p[i]);
    putTriple(uniformValue(b, GU_GRID), RI_TYPE_COLOUR, colourAt(b, G_GRID));
    putTriple(uniformValue(b, GU_BACK), RI_TYPE_COLOUR, colourAt(b, G_BACKGROUND));
    setHPoint(uniformValue(b, GU_PARAMS0), p[2], p[3], p[0], p[1]);
    setHPoint(uniformValue(b, GU_PARAMS1), p[4], p[5], p[6], p[7]);
    // The t edges are stored with the falling pair at 8 and 9 and the rising pair at 10 and 11,
    // the reverse of the s order. They are swapped here because the GPU body expects the rising
    // pair in x and y.
    setHPoint(uniformValue(b, GU_PARAMS2), p[10], p[11], p[8], p[9]);
    // The repeat lengths are stored without the scale: a width of 0.8 and a line of 0.2 give 1.0
    // whatever the scale is.
    setReal(parameter(b, G_MAX_S), width + line);
    setReal(parameter(b, G_MAX_T), line + height);
}

// Wraps each coordinate into one cell, scales it to 0 to 1 and multiplies a rising and a falling
// step per axis. The product h is 1 in the opening and 0 on a line of either direction. With edges
// at 0.05 and 0.15, u = 0.1 lies halfway up the ramp and gives 0.5 when v is in the middle of the
// opening.
void gridPoint(RtShaderArgBlock *b, double x, double y, double out[3]) {
    const Values k(b);
    // Unusable values give black here, so out is set on either path. The filtered entry returns
    // earlier in that case and leaves Co as it was.
    if (!k.ok()) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const double u = wrap(x, k.priv(2)) * k.priv(0);
    const double v = wrap(y, k.priv(3)) * k.priv(1);
    const double h = ss(k.priv(4), k.priv(5), u) * (1 - ss(k.priv(6), k.priv(7), u)) *
                     ss(k.priv(10), k.priv(11), v) * (1 - ss(k.priv(8), k.priv(9), v));
    mix(out, k.colour(G_GRID), k.colour(G_BACKGROUND), h);
}

RtStatus gridShadePoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) { gridPoint(b, g->s, g->t, g->Co); return 0; }

RtStatus gridShadeFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    double r[4];
    // Without a footprint there is nothing to average, so the colour at the sample's own s and t
    // is used.
    if (RiShadingSTRange(r) != 0) {
        gridPoint(b, g->s, g->t, g->Co);
        return 0;
    }
    // From here on the bounds are in cells, the unit of the line widths and blend limits that
    // gridUpdate stored.
    double sa = r[0] * k.priv(0), sb = r[1] * k.priv(0);
    double ta = r[2] * k.priv(1), tb = r[3] * k.priv(1);
    enlarge(sa, sb);
    enlarge(ta, tb);
    const double W = std::fmax(sb - sa, tb - ta);
    double point[3];
    // The point colour is taken at the middle of the footprint in texture units, because gridPoint
    // does its own wrapping and scaling. Passing sa to tb would scale twice.
    gridPoint(b, (r[0] + r[1]) / 2, (r[2] + r[3]) / 2, point);
    // The lambda changes sa to tb by reference. W was taken before that, so widening the box does
    // not shift the weight between point and box colour.
    blend(g->Co, point, W, k.priv(12), k.priv(13), k.priv(14), [&](double box[3]) {
        const double ls = k.priv(15), lt = k.priv(16);
        widenTo(sa, sb, k.priv(17));
        widenTo(ta, tb, k.priv(18));
        double ds, dt;
        // The shift by half a line moves a line centred on the cell border to the start of the
        // period, where lineMeasure looks for it. For lt = 0.2, 0.95 becomes 1.05 with fraction
        // 0.05, on the line, while 0.5 becomes 0.6, off it.
        const double Mt = lineMeasure(ta + lt / 2, tb + lt / 2, lt, dt);
        const double Ms = lineMeasure(sa + ls / 2, sb + ls / 2, ls, ds);
        // Lines of both directions overlap at the crossings, which must count once: the s lines
        // are taken only over the part of t that is free of t lines. With ds = dt = 1 and both
        // measures 0.2 this is 0.2 * 0.8 + 0.2 = 0.36, the same as 1 - 0.8 * 0.8.
        const double coverage = (Ms * (dt - Mt) + ds * Mt) / (ds * dt);
        // Coverage is the share of the lines, whereas h in gridPoint is the share of the opening,
        // hence the opposite order of the two colours.
        mix(box, k.colour(G_BACKGROUND), k.colour(G_GRID), coverage);
    });
    return 0;
}

// ---- wrapped checker -------------------------------------------------------------

enum { C_SCALE, C_ODD, C_EVEN, C_FUZZ, C_SIZE };
enum { CU_ODD = 6, CU_EVEN, CU_PARAMS };

void checkerUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 1;
    const double scale = realAt(b, C_SCALE), fuzz = realAt(b, C_FUZZ);
    // The sign of the scale carries over to the frequency. A scale closer to 0 than 1e-6, or NaN,
    // gives 1e6 in place of a division by 0; a scale of 0.5 gives 2 periods per unit.
    const double frequency = std::fabs(scale) >= 1e-6 ? 1 / scale : 1e6;
    // Negative and NaN fuzz count as 0, and values above 1 are held at a half width of 0.5. A fuzz
    // of 0.4 gives half = 0.2 and blend limits of 0.1 and 0.16.
    const double half = !(fuzz >= 0) ? 0 : fuzz > 1 ? 0.5 : fuzz / 2;
    const double lo = half / 2, hi = 0.8 * half;
    setPrivate(b, 0, frequency);
    setPrivate(b, 1, half);
    setPrivate(b, 2, lo);
    setPrivate(b, 3, hi);
    setPrivate(b, 4, hi - lo > 0 ? 1 / (hi - lo) : 0);
    setPrivate(b, 5, fuzz * 0.375);
    putTriple(uniformValue(b, CU_ODD), RI_TYPE_COLOUR, colourAt(b, C_ODD));
    putTriple(uniformValue(b, CU_EVEN), RI_TYPE_COLOUR, colourAt(b, C_EVEN));
    setHPoint(uniformValue(b, CU_PARAMS), frequency, half, 0, 0);
}

void checkerPoint(RtShaderArgBlock *b, double x, double y, double out[3]) {
    const Values k(b);
    if (!k.ok()) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const double v = RiCheckerFilterPoint(x, y, k.priv(0), k.priv(1));
    mix(out, k.colour(C_ODD), k.colour(C_EVEN), v);
}

RtStatus checkerShadePoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    checkerPoint(b, g->s, g->t, g->Co);
    return 0;
}

RtStatus checkerShadeFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    double r[4], d[4];
    if (RiShadingSTRangeExtended(r, d) != 0) {
        checkerPoint(b, g->s, g->t, g->Co);
        return 0;
    }
    const double frequency = k.priv(0);
    const double *odd = k.colour(C_ODD), *even = k.colour(C_EVEN);
    double sa = r[0] * frequency, sb = r[1] * frequency, ta = r[2] * frequency, tb = r[3] * frequency;

    // Long, thin footprints along a diagonal average the checker to a
    // triangle wave of the coordinate across them.
    const double wA = (d[1] - d[0]) * frequency, wB = (d[3] - d[2]) * frequency;
    double c, thin, along;
    // The narrower of the two diagonal extents decides which coordinate the wave follows: the
    // tiling is averaged along the longer one and still resolved across the shorter one. The first
    // case is offset by half a period against the second.
    if (wA <= wB) {
        c = (d[0] + d[1]) / 2 * frequency + 0.5;
        thin = wA;
        along = wB;
    } else {
        c = (d[2] + d[3]) / 2 * frequency;
        thin = wB;
        along = wA;
    }
    // The diagonal average counts more as the long side grows from 0.05 to 1 and less as the thin
    // side grows from 0.2 to 1. With along = 1, a thin side of 0.2 gives weight 1, 0.6 gives 0.5,
    // and 1 gives 0, so a footprint wide both ways relies on the box alone.
    const double wd = ss(0.05, 1, along) * (1 - ss(0.2, 1, thin));
    double diagonal[3] = {0, 0, 0};
    if (wd > 0) {
        const double u = frac(c);
        // The wave is pure odd colour at u = 0.5 and pure even colour at u = 0; u = 0.25 and u =
        // 0.75 both give an even mix.
        mix(diagonal, even, odd, u <= 0.5 ? 2 * u : 2 * (1 - u));
    }

    const double W = std::fmax(sb - sa, tb - ta);
    double point[3];
    checkerPoint(b, (r[0] + r[1]) / 2, (r[2] + r[3]) / 2, point);
    blend(g->Co, point, W, k.priv(2), k.priv(3), k.priv(4), [&](double box[3]) {
        // Wide footprints are stretched by up to a factor of 2, starting from 1 at W = 0.3 so that
        // the box does not jump: W = 0.65 gives 1.5. Below that, only the minimum width derived
        // from the fuzz applies. Both read the W taken before the box changes.
        if (W > 0.3) {
            const double grow = 1 + ss(0.3, 1, W);
            resize(sa, sb, (sb - sa) * grow);
            resize(ta, tb, (tb - ta) * grow);
        } else {
            widenTo(sa, sb, k.priv(5));
            widenTo(ta, tb, k.priv(5));
        }
        const double F = RiCheckerFilterArea(sa, sb, ta, tb);
        mix(box, even, odd, F);
    });
    // The diagonal average goes over the finished point or box colour, so this must follow blend.
    // Co is both source and target here, and mix has to work in place.
    if (wd != 0) mix(g->Co, g->Co, diagonal, wd);
    return 0;
}

// ---- wrapped brick -----------------------------------------------------------------

enum { B_SCALE, B_WIDTH, B_HEIGHT, B_MORTAR, B_BRICK, B_MORTAR_COLOUR, B_FUZZ, B_MAX_S, B_MAX_T };
// There are 21 private values, two more than in the grid, for the height of a pair of courses and
// its inverse. The GPU uniforms follow from 21.
enum { BU_BRICK = 21, BU_MORTAR, BU_PARAM0, BU_PARAM1, BU_PARAM2 };

// Works as gridUpdate does, with the brick in place of the opening and the mortar in place of the
// line. What differs is the t period: alternate courses are offset, so the pattern repeats only
// after two of them.
void brickUpdate(RtShaderArgBlock *b) {
    if (RtBitfield *w = flagWord(b, 4)) *w = 1;
    const double scale = realAt(b, B_SCALE), width = realAt(b, B_WIDTH), height = realAt(b, B_HEIGHT);
    const double mortar = realAt(b, B_MORTAR);
    double cw = std::fabs((width + mortar) * scale), ch = std::fabs((height + mortar) * scale);
    // The period is held at 0.0001 or more, which also replaces NaN, because its inverse is taken
    // below.
    if (!(cw >= 0.0001)) cw = 0.0001;
    if (!(ch >= 0.0001)) ch = 0.0001;
    double fuzz = realAt(b, B_FUZZ);
    if (!(fuzz >= 0)) fuzz = 0;
    if (fuzz > 1) fuzz = 1;
    setReal(parameter(b, B_FUZZ), fuzz);
    const double f = std::fabs(mortar * scale), g = f * (1 - fuzz) / 2, l = f * (1 + fuzz) / 2;
    const double wb = std::fabs(scale * width), hb = std::fabs(scale * height);
    double p[21];
    p[2] = cw;
    p[3] = ch;
    p[4] = g / cw;
    p[5] = l / cw;
    p[6] = (g + wb) / cw;
    p[7] = (l + wb) / cw;
    p[10] = g / ch;
    p[11] = l / ch;
    p[8] = (g + hb) / ch;
    p[9] = (l + hb) / ch;
    p[0] = 1 / cw;
    p[1] = 1 / ch;
    // brickPoint wraps t over this pair of courses, while the filtered entry measures t in single
    // courses through p[1].
    p[12] = 2 * ch;
    p[13] = 0.5 / ch;
    p[17] = f / cw;
    p[18] = f / ch;
    const double D = std::fmax(p[17] * fuzz, p[18] * fuzz);
    p[14] = 0.5 * D;
    p[15] = 0.8 * D;
    p[16] = p[15] - p[14] > 0 ? 1 / (p[15] - p[14]) : 0;
    p[19] = p[17] * fuzz * 0.375;
    p[20] = p[18] * fuzz * 0.375;
    for (RtNat32 i = 0; i < 21; ++i) setPrivate(b, i, p[i]);
    putTriple(uniformValue(b, BU_BRICK), RI_TYPE_COLOUR, colourAt(b, B_BRICK));
    putTriple(uniformValue(b, BU_MORTAR), RI_TYPE_COLOUR, colourAt(b, B_MORTAR_COLOUR));
    // The y and w parts carry the height of two courses and its inverse, not those of one, since
    // the GPU body splits the pair itself.
    setHPoint(uniformValue(b, BU_PARAM0), p[2], p[12], p[0], p[13]);
    setHPoint(uniformValue(b, BU_PARAM1), p[4], p[5], p[6], p[7]);
    setHPoint(uniformValue(b, BU_PARAM2), p[10], p[11], p[8], p[9]);
    setReal(parameter(b, B_MAX_S), width + mortar);
    // The repeat in t covers both courses: a height of 0.5 with mortar of 0.1 gives 1.2, against
    // 1.1 in s for a width of 1.
    setReal(parameter(b, B_MAX_T), 2 * (mortar + height));
}

void brickPoint(RtShaderArgBlock *b, double x, double y, double out[3]) {
    const Values k(b);
    if (!k.ok()) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    double u = wrap(x, k.priv(2)) * k.priv(0);
    const double a = wrap(y, k.priv(12)) * k.priv(13);
    double v;
    // The upper half of the pair is the offset course. There v is stretched back to 0 to 1 and u
    // moves by half a brick: a = 0.75 gives v = 0.5, while u = 0.7 becomes 0.2 and u = 0.3 becomes
    // 0.8, so u stays within the cell without another wrap.
    if (a >= 0.5) {
        v = 2 * (a - 0.5);
        u = u > 0.5 ? u - 0.5 : u + 0.5;
    } else {
        v = 2 * a;
    }
    // The product is 1 inside the brick and 0 in the mortar, so mortar wins wherever either axis
    // falls in a joint.
    const double brick = ss(k.priv(4), k.priv(5), u) * (1 - ss(k.priv(6), k.priv(7), u)) *
                     ss(k.priv(10), k.priv(11), v) * (1 - ss(k.priv(8), k.priv(9), v));
    mix(out, k.colour(B_MORTAR_COLOUR), k.colour(B_BRICK), brick);
}

RtStatus brickShadePoint(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    brickPoint(b, g->s, g->t, g->Co);
    return 0;
}

RtStatus brickShadeFiltered(RtShaderPrototype *, RtShadingGlobals *g, RtShaderArgBlock *b) {
    const Values k(b);
    if (!k.ok()) return 0;
    double r[4];
    if (RiShadingSTRange(r) != 0) {
        brickPoint(b, g->s, g->t, g->Co);
        return 0;
    }
    double sa = r[0] * k.priv(0), sb = r[1] * k.priv(0);
    double ta = r[2] * k.priv(1), tb = r[3] * k.priv(1);
    enlarge(sa, sb);
    enlarge(ta, tb);
    const double W = std::fmax(sb - sa, tb - ta);
    double point[3];
    brickPoint(b, (r[0] + r[1]) / 2, (r[2] + r[3]) / 2, point);
    blend(g->Co, point, W, k.priv(14), k.priv(15), k.priv(16), [&](double box[3]) {
        const double js = k.priv(17), jt = k.priv(18);
        widenTo(sa, sb, k.priv(19));
        widenTo(ta, tb, k.priv(20));
        // Half a joint is added so that the mortar fills the first js or jt of each unit, which is
        // the form the wave integrals and the frac tests below measure.
        sa += js / 2;
        sb += js / 2;
        ta += jt / 2;
        tb += jt / 2;
        // Bed joints (H) and the brick part of the even courses (E).
        double dt = tb - ta, H, E;
        if (dt > 1e-6) {
            H = RiRectWaveIntegration(ta, tb, jt);
            // Even-course bricks fill [jt, 1) of every 2 units. Moving by jt and halving turns
            // that into the first (1 - jt) / 2 of a unit period, and the factor 2 restores the
            // length. For jt = 0.2 over [0.2, 2.2], H is 0.4 and E is 0.8, leaving 0.8 for the odd
            // courses.
            E = 2 * RiRectWaveIntegration((ta - jt) / 2, (tb - jt) / 2, (1 - jt) / 2);
        } else {
            // A footprint without height is a point test: exactly one of H, E and the rest O
            // becomes 1, and dt = 1 keeps the division below valid.
            dt = 1;
            if (frac(ta) < jt) {
                H = 1;
                E = 0;
            } else {
                H = 0;
                E = wrap(ta, 2) < 1 ? 1 : 0;
            }
        }
        double O = dt - H - E; // the brick part of the odd courses
        // O is a difference of integrals, so rounding can push it slightly outside 0 to dt. The
        // clamp keeps the coverage from picking up a negative share.
        if (O < 0) O = 0;
        if (O > dt) O = dt;
        double ds = sb - sa, unused;
        const double Ve = E > 0 ? lineMeasure(sa, sb, js, unused) : 0;
        // The odd courses are measured half a brick further on, matching the offset in brickPoint.
        // A course with no share in the footprint skips its integral.
        const double Vo = O > 0 ? lineMeasure(sa + 0.5, sb + 0.5, js, unused) : 0;
        // This repeats the width rule of lineMeasure, whose own width result is ignored because it
        // is not set when a course is skipped. The two thresholds of 1e-6 must stay equal.
        const double Rs = ds > 1e-6 ? ds : 1;
        // Bed joints are mortar over the full width, while brick courses are mortar only at their
        // upright joints. With H = 0.4, E = O = 0.8, dt = 2, Rs = 1 and both upright measures 0.1,
        // this is 0.56 / 2 = 0.28, which equals 1 - 0.8 * 0.9.
        const double coverage = (H * Rs + Ve * E + Vo * O) / (dt * Rs);
        mix(box, k.colour(B_BRICK), k.colour(B_MORTAR_COLOUR), coverage);
    });
    return 0;
}

const char *const GLOBALS_ST[] = {"Co", "s", "t"};

// Fills in what the three tilings have in common. The caller still has to set arguments,
// histories, uniforms, entries and GPU body before calling define.
Shader tilingShader(RtShaderVersionHeader *identity, const char *name) {
    Shader s = shaderBase(identity, RI_SHADER_CLASS_COLOUR, name, WRAPPED_FLAGS);
    s.globals = GLOBALS_ST;
    s.globalCount = 3;
    return s;
}

// Private values 0 to count - 1.
void privates(Arg *out, RtNat32 count) {
    for (RtNat32 i = 0; i < count; ++i) out[i] = uniform(KIND_PRIVATE_UNIFORM, RI_TYPE_FLOAT, "Unnamed", i);
}

} // namespace

extern "C" {

RtStatus RiShaderDefineColourWrappedBrick(void) {
    static RtShaderVersionHeader identity;
    // Positions 0 to 8 must follow the B_ enumeration, because brickUpdate and the shading entries
    // read arguments by number. The later entries repeat earlier ones and are reached through the
    // histories.
    static const Arg args[] = {
        take(10001, V60),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "brick width", real(1.0), 24, atLeast(0), none(), V72),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "brick height", real(0.5), 25, atLeast(0), none(), V72),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "mortar size", real(0.1), 26, atLeast(0), none(), V72),
        colourArg("brick colour", 1.0, 0.58, 0.19, 27),
        colourArg("mortar colour", 0.58, 0.58, 0.58, 28),
        own(KIND_USER, RI_TYPE_FLOAT, "fuzz", real(0.5), 29),
        own(KIND_INTERNAL, RI_TYPE_FLOAT, "texture map max s", real(0), 3),
        own(KIND_INTERNAL, RI_TYPE_FLOAT, "texture map max t", real(0), 4),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1.0), 23, atLeast(0)),
        own(KIND_USER, RI_TYPE_FLOAT, "brick width", real(1.0), 30, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "brick height", real(0.5), 31, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "mortar size", real(0.1), 32, between(0, 0.5)),
    };
    // Each row gives a count and the argument positions that belong together: {1, 10} joins the
    // two entries named "brick width". Inserting an argument means renumbering these rows.
    static const History histories[] = {{2, {0, 9}}, {2, {1, 10}}, {2, {2, 11}}, {2, {3, 12}}};
    static Arg uniforms[26];
    privates(uniforms, 21);
    uniforms[21] = uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "BrickColour", 21);
    uniforms[22] = uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "MortarColour", 22);
    uniforms[23] = uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Param0", 23);
    uniforms[24] = uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Param1", 24);
    uniforms[25] = uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Param2", 25);
    Shader s = tilingShader(&identity, "wrapped brick");
    s.args = args;
    // The counts here and for the uniforms are written by hand and must match the tables above.
    s.argCount = 13;
    s.histories = histories;
    s.historyCount = 4;
    s.uniforms = uniforms;
    s.uniformCount = 26;
    s.entries = Entries{brickShadePoint, brickShadeFiltered, nullptr, nullptr, LC_F(brickUpdate),
                        nullptr, nullptr, LC_F(wrappedInitialise), LC_F(nothing)};
    // The GPU body repeats brickPoint without the footprint average, so a change to the pattern
    // belongs in both. Its fmod keeps the sign of the coordinate, which is why a period is added
    // for negative ones.
    s.gpuBody = "    float sloc = fmod(TexCoords.x, Param0.x);\n"
                "    if (TexCoords.x < 0.0) sloc += Param0.x;\n"
                "    sloc *= Param0.z;\n"
                "    float tloc = fmod(TexCoords.y, Param0.y);\n"
                "    if (TexCoords.y < 0.0) tloc += Param0.y;\n"
                "    tloc *= Param0.w;\n"
                "    if (tloc < 0.5) tloc = 2.0 * tloc;\n"
                "    else {\n"
                "        tloc = 2.0 * (tloc - 0.5);\n"
                "        if (sloc > 0.5) sloc -= 0.5; else sloc += 0.5;\n"
                "    }\n"
                "    float brick_value = smoothstep(Param1.x, Param1.y, sloc) * (1.0 - smoothstep(Param1.z, Param1.w, "
                "sloc)) * smoothstep(Param2.x, Param2.y, tloc) * (1.0 - smoothstep(Param2.z, Param2.w, tloc));\n"
                "    Co = lerp( MortarColour, BrickColour, brick_value );";
    return define(s);
}

RtStatus RiShaderDefineColourWrappedChecker(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V60),
        colourArg("odd colour", 1, 1, 1, 23),
        colourArg("even colour", 0, 0, 0, 24),
        own(KIND_USER, RI_TYPE_FLOAT, "fuzz", real(0.0), 25, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "size", real(1.0), 26, atLeast(0)),
    };
    static const History histories[] = {{2, {0, 4}}};
    static Arg uniforms[9];
    privates(uniforms, 6);
    uniforms[6] = uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "OddColour", 6);
    uniforms[7] = uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "EvenColour", 7);
    uniforms[8] = uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params", 8);
    Shader s = tilingShader(&identity, "wrapped checker");
    s.args = args;
    s.argCount = 5;
    s.histories = histories;
    s.historyCount = 1;
    s.uniforms = uniforms;
    s.uniformCount = 9;
    s.entries = Entries{checkerShadePoint, checkerShadeFiltered, nullptr, nullptr, LC_F(checkerUpdate),
                        nullptr, nullptr, LC_F(wrappedInitialise), LC_F(nothing)};
    // Each coordinate is folded to its distance from the nearest square edge: 0.9 becomes 1.8,
    // then 0.8, then 0.2. At distance 0 the smoothstep gives 0.5, so inverting the value in
    // alternate squares leaves no step at the shared edge when there is fuzz.
    s.gpuBody = "    float2 scaled = frac(TexCoords.xy * Params.x);\n"
                "    bool invert = (scaled.x > 0.5 && scaled.y > 0.5) || (scaled.x < 0.5 && scaled.y < 0.5);\n"
                "    float2 d = 2.0 * scaled;\n"
                "    if (d.x > 1.0) d.x -= 1.0;\n"
                "    if (d.y > 1.0) d.y -= 1.0;\n"
                "    if (d.x > 0.5) d.x = 1.0 - d.x;\n"
                "    if (d.y > 0.5) d.y = 1.0 - d.y;\n"
                "    float mix;\n"
                "    if (d.x > Params.y && d.y > Params.y) mix = 1.0;\n"
                "    else if (d.x > Params.y) mix = smoothstep(-Params.y, Params.y, d.y);\n"
                "    else if (d.y > Params.y) mix = smoothstep(-Params.y, Params.y, d.x);\n"
                "    else mix = (1.0 - 2.0 * smoothstep(-Params.y, Params.y, d.x)) * (0.5 - smoothstep(-Params.y, "
                "Params.y, d.y)) + 0.5;\n"
                "    if (invert) mix = 1.0 - mix;\n"
                "    Co = lerp( OddColour, EvenColour, mix ) ;";
    return define(s);
}

RtStatus RiShaderDefineColourWrappedGrid(void) {
    static RtShaderVersionHeader identity;
    static const Arg args[] = {
        take(10001, V71),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "width", real(0.8), 23, between(0, 1), none(), V72),
        own(KIND_USER_NEW, RI_TYPE_FLOAT, "height", real(0.8), 24, between(0, 1), none(), V72),
        take(10004, V60),
        colourArg("grid colour", 1, 0, 0, 26),
        colourArg("background colour", 1, 1, 1, 27),
        own(KIND_USER, RI_TYPE_FLOAT, "fuzz", real(0.0), 28, between(0, 1)),
        own(KIND_INTERNAL, RI_TYPE_FLOAT, "texture map max s", real(0), 3),
        own(KIND_INTERNAL, RI_TYPE_FLOAT, "texture map max t", real(0), 4),
        own(KIND_USER, RI_TYPE_FLOAT, "width", real(0.8), 29, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "height", real(0.8), 30, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1.0), 31, atLeast(0), none(), V60),
        own(KIND_USER, RI_TYPE_FLOAT, "scale", real(1.0), 32, between(0, 1)),
        own(KIND_USER, RI_TYPE_FLOAT, "grid size", real(0.2), 33, between(0, 1)),
    };
    // The scale has three entries, at 0, 11 and 12, and {3, 13} joins the line width taken at 3 to
    // "grid size". gridUpdate reads the first position of each row.
    static const History histories[] = {{3, {0, 11, 12}}, {2, {1, 9}}, {2, {2, 10}}, {2, {3, 13}}};
    static Arg uniforms[24];
    privates(uniforms, 19);
    uniforms[19] = uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "BackColour", 19);
    uniforms[20] = uniform(KIND_GPU_UNIFORM, RI_TYPE_COLOUR, "GridColour", 20);
    uniforms[21] = uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params0", 21);
    uniforms[22] = uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params1", 22);
    uniforms[23] = uniform(KIND_GPU_UNIFORM, RI_TYPE_HPOINT, "Params2", 23);
    Shader s = tilingShader(&identity, "wrapped grid");
    s.args = args;
    s.argCount = 14;
    s.histories = histories;
    s.historyCount = 4;
    s.uniforms = uniforms;
    s.uniformCount = 24;
    s.entries = Entries{gridShadePoint, gridShadeFiltered, nullptr, nullptr, LC_F(gridUpdate),
                        nullptr, nullptr, LC_F(wrappedInitialise), LC_F(nothing)};
    // Params0 holds both periods and then their inverses; Params1 and Params2 hold the rising and
    // falling edges in s and t. The steps and the order of the colours match gridPoint.
    s.gpuBody = "    float sint = fmod(TexCoords.x, Params0.x);\n"
                "    if (TexCoords.x < 0.0) sint += Params0.x;\n"
                "    float sloc = sint * Params0.z;\n"
                "    float tint = fmod(TexCoords.y, Params0.y);\n"
                "    if (TexCoords.y < 0.0) tint += Params0.y;\n"
                "    float tloc = tint * Params0.w;\n"
                "    float value = smoothstep(Params1.x, Params1.y, sloc) * (1.0 - smoothstep(Params1.z, Params1.w, "
                "sloc)) * smoothstep(Params2.x, Params2.y, tloc) * (1.0 - smoothstep(Params2.z, Params2.w, tloc));\n"
                "    Co = lerp( GridColour, BackColour, value);";
    return define(s);
}

} // extern "C"
