// pattile.cpp - the tile pattern (pattern kind 4): its record with the
// arguments, the random tile values and the derived shape values, the
// eight layouts' point shapes and the point sample.
#include <cmath>
#include <cstring>

#include "quarn/rinoise.h"
#include "quarn/ripattern.h"
#include "quarn/risysrandom.h"
#include "rishader/shadint.h"

namespace {

// Colours a point by scaling s and t to cell units and calling the shape function of the chosen
// layout. The shape finds the tile under the point, has finish colour it from the tile's cell
// number and noise, and returns a mask that is 0 in the joint and 1 on the tile; shTilePointAt
// then mixes in the joint colour. Setting an argument stores the raw value, and reset must follow
// to rebuild the periods, edges and fade limits that both point and area samples read. The layout
// number and the three installed function pointers must stay in step.
constexpr RtStatus REFUSED = RI_PATTERN_REFUSED;

// Floor and fraction of the shapes: an exact negative integer counts as the
// end of the unit below.
double fl(double x) {
    const double f = std::floor(x);
    // So fl(-2) is -3 and fm(-2) is 1, while fm(2) is 0 and fm(-0.25) is 0.75.
    return (x < 0 && f == x) ? f - 1 : f;
}
double fm(double x) { return x - fl(x); }
// Stays within 0 to 2 for negatives too: -0.5 gives 1.5, so even and odd rows keep alternating
// below zero.
double mod2(double x) { return x - 2 * std::floor(x / 2); }
double S(double a, double b, double x) { return RiSmoothStep(a, b, x); }

// The tile's colour from its cell number and noise point; the shade of the
// profile (layouts 4 to 7) multiplies it when given.
void finish(const ShTileData *d, double id, double nx, double ny, double c, double *colour, const double *shade) {
    // The cell number wraps into the random table, so equal cell numbers get equal tile values. An
    // infinite or NaN number falls back to entry 0, and negatives are lifted into range before the
    // conversion to int.
    double r = std::fmod(id, (double)SH_PATTERN_RANDOM_COUNT);
    if (!std::isfinite(r)) r = 0;
    if (r < 0) r += SH_PATTERN_RANDOM_COUNT;
    int i = (int)r;
    if (i < 0 || i >= SH_PATTERN_RANDOM_COUNT) i = 0;
    // c is the detail level, 1 for a point sample and lower for wide footprints; it weakens the
    // variation here and the shade below.
    const double n = RiNoise2Perturb(d->random[i], nx, ny, d->frequency, d->variation * c);
    double b = 1;
    // At c = 1 the shade applies in full, and towards c = 0 it moves to 0.9: shade 0.26 at c = 0.5
    // gives 0.5 * 0.64 + 0.26 = 0.58.
    if (shade) b = (1 - c) * (0.9 - *shade) + *shade;
    for (int k = 0; k < 3; ++k) colour[k] = (d->colourB[k] + n * (d->colourA[k] - d->colourB[k])) * b;
}

struct Course {
    double Y2, row, odd, y, Xs, x;
};
// Splits each unit of Y / 2 into an even and an odd course, the odd one shifted by half a tile. Y
// = 3.25 gives Y2 = 1.625, so row 1, odd 1 and height y = 0.25.
Course course(double X, double Y) {
    Course c;
    c.Y2 = Y / 2;
    const double f = fm(c.Y2);
    c.row = fl(c.Y2);
    if (f < 0.5) c.odd = 0, c.y = 2 * f, c.Xs = X;
    else c.odd = 1, c.y = 2 * (f - 0.5), c.Xs = X - 0.5;
    c.x = fm(c.Xs);
    return c;
}
// odd + 2 * row is the running course number, and 230 separates the courses: Xs = 3.7 in course 3
// gives 3 + 690 = 693. It still works when odd has been moved to 2 or -1, which means the
// neighbouring row.
double cellOf(const Course &c, double adj) { return fl(c.Xs) + 230 * (c.odd + 2 * c.row) + adj; }
// Rises from joint to tile over e[0] to e[1] and falls back over e[2] to e[3].
double across(const ShTileData *d, double x) { return S(d->e[0], d->e[1], x) * (1 - S(d->e[2], d->e[3], x)); }

// The step to the next course's tile (layouts 1 and 2).
void nextCourse(Course &c, double &noiseX, double &adj) {
    if (c.odd == 0) {
        noiseX = c.Xs - 0.5;
        // The other course is shifted by half a tile, so the cell differs on one side. X = 4.2 in
        // an even course is cell 4, but with the shift 3.7 it is cell 3, hence -1.
        if (c.x < 0.5) adj = -1;
    } else {
        noiseX = c.Xs + 0.5;
        if (c.x > 0.5) adj = 1;
    }
    c.odd += 1;
}

double shape0(double X, double Y, const ShTileData *d, double *colour, bool maskWanted, double c) {
    const Course k = course(X, Y);
    finish(d, cellOf(k, 0), k.Xs, k.Y2, c, colour, nullptr);
    if (!maskWanted) return 0;
    // The product is 0 as soon as one of the two directions lies in a joint.
    return across(d, k.x) * S(d->f12[0], d->f12[1], k.y) * (1 - S(d->f34[0], d->f34[1], k.y));
}

double shape1(double X, double Y, const ShTileData *d, double *colour, bool maskWanted, double c) {
    Course k = course(X, Y);
    double noiseX = k.Xs, adj = 0, mask = 0;
    // Below this height the tile has straight sides; above it the round end, its joint and the
    // next course's tiles share the course.
    const double foot = 1 - (d->roundCentre + d->jt);
    if (k.y <= foot) {
        mask = across(d, k.x);
    } else {
        const double ax = (k.x - 0.5) * d->aspect, ay = k.y - foot;
        double r = std::sqrt(ax * ax + 2 * ay * ay);
        // A call that wants no mask needs a tile colour inside the joint too, so the change of
        // tile moves half a joint width outwards.
        if (!maskWanted) r -= d->jt / 2;
        if (r >= d->f12[1]) {
            const double x2 = fm(k.x + 0.5);
            nextCourse(k, noiseX, adj);
            // Past the ring the mask belongs to the next course's tile, whose side joints lie half
            // a tile away, hence x2.
            mask = S(d->f34[0], d->f34[1], r) * across(d, x2);
        } else {
            mask = 1 - S(d->f12[0], d->f12[1], r);
        }
    }
    finish(d, cellOf(k, adj), noiseX, k.Y2, c, colour, nullptr);
    return maskWanted ? mask : 0;
}

double joinMask(const ShTileData *d, double e) {
    // Symmetric in e, the height above the slanted edge: 0 on the edge itself and 1 once the
    // distance reaches f34[1] on either side.
    return 1 - (1 - S(d->f34[0], d->f34[1], e)) * (1 - S(d->f34[0], d->f34[1], -e));
}

double shape2(double X, double Y, const ShTileData *d, double *colour, bool maskWanted, double c) {
    Course k = course(X, Y);
    double noiseX = k.Xs, adj = 0;
    // The edge climbs from the sides to the middle. With slope 2 and x = 0.25 it stands at 0.5, so
    // y = 0.6 gives e = 0.1 and the point belongs to the next course's tile.
    const double e = k.y - d->slope * std::fmin(k.x, 1 - k.x);
    if (e > 0) nextCourse(k, noiseX, adj);
    finish(d, cellOf(k, adj), noiseX, k.Y2, c, colour, nullptr);
    return maskWanted ? joinMask(d, e) : 0;
}

double shape3(double X, double Y, const ShTileData *d, double *colour, bool, double c) {
    Course k = course(X, Y);
    const double xf = std::fmin(k.x, 1 - k.x), e = k.y - d->slope * xf;
    double mask = joinMask(d, e), adj = 0;
    // Above the slanted edges a further joint runs up the middle, where xf nears 0.5; below them
    // it must not appear.
    if (e > d->f34[0]) mask *= 1 - S(d->e[2], d->e[3], xf);
    if (e >= 0) {
        // That middle joint splits the cell, so the right half belongs to the next tile across.
        if (k.x > 0.5) adj = 1;
    } else {
        if (k.odd == 1) adj = 1;
        // Below the edge lies the upper part of a tile begun in the previous course. In row 2, odd
        // 0 becomes -1, and -1 + 4 = 3 is the odd course of row 1. Coming from an odd course, the
        // half tile shift adds one to the cell.
        k.odd -= 1;
    }
    finish(d, cellOf(k, adj), X, k.Y2, c, colour, nullptr);
    return mask;
}

// Layouts 4 to 7: whole rows raised by the profile height.
double rows(const ShTileData *d, double Xn, double Yp, double c, double *colour, double shade) {
    // The rows have no joints between neighbouring tiles, so the mask below depends on height
    // alone.
    finish(d, fl(Xn) + 460 * fl(Yp), Xn, Yp, c, colour, &shade);
    const double y = fm(Yp);
    return S(d->f12[0], d->f12[1], y) * (1 - S(d->f34[0], d->f34[1], y));
}

double shape4(double X, double Y, const ShTileData *d, double *colour, bool, double c) {
    if (mod2(Y) < 1) X += 0.5;
    double xp = fm(X);
    // The profile repeats twice across a tile, so folding x to a half covers both waves, and the
    // half tile shift does not alter it.
    if (xp > 0.5) xp -= 0.5;
    double p, b;
    if (xp <= 0.1 || xp >= 0.4) p = 1, b = 0.774;
    else if (xp < 0.2) p = (0.2 - xp) * 10, b = 0.26;
    else if (xp < 0.3) p = 0, b = 0.86;
    else p = (xp - 0.3) * 10, b = 0.97;
    const double Yp = Y + 0.05 * p;
    double Xn = X;
    // The row shift has to follow the raised row. Y = 0.98 with p = 1 gives Yp = 1.03; its
    // fraction 0.03 is not above 0.05, so the point has crossed into the next row and X already
    // suits it. Otherwise X is set back for an even row or shifted for an odd one.
    if (fm(Yp) > 0.05 * p) Xn = mod2(Yp) < 1 ? X - 0.5 : X + 0.5;
    return rows(d, Xn, Yp, c, colour, b);
}

double shape5(double X, double Y, const ShTileData *d, double *colour, bool, double c) {
    const double x = fm(X);
    double p, slope;
    if (x < 0.5) {
        // The slope formula divides by x, so the very edge is treated as level.
        if (x <= 1e-6) {
            p = 0, slope = 0;
        } else {
            const double q = std::pow(x, 0.7);
            p = std::sin(5.1 * q);
            slope = std::cos(5.15 * q) * q * 0.2288 / x;
        }
    } else {
        p = -std::sin(5.1 * std::pow(1 - x, 0.7));
        slope = 0.4084070449666731 * std::cos(2 * M_PI * x);
    }
    // Shading by slope: level ground gives 0.707, a slope of -1 gives 1 and a slope of 1 gives 0.
    const double b = 0.707 * (1 - slope) / std::sqrt(slope * slope + 1);
    return rows(d, X, Y + 0.065 * (p + 1), c, colour, b);
}

double shape6(double X, double Y, const ShTileData *d, double *colour, bool, double c) {
    const double x = fm(X);
    double p = 0, b;
    if (x >= 0.65) {
        b = 0.86;
    } else {
        if (x <= 1e-6) {
            b = 0;
        } else {
            // A half circle over 0 to 0.65, highest at x = 0.325 where p = 0.325, which raises the
            // row by 0.1625. The slope is the derivative of 0.5 * p and divides by p, hence the
            // guard at the edge.
            p = std::sqrt((0.65 - x) * x);
            const double slope = (0.325 - x) * 0.5 / p;
            b = (0.86 + 0.5 * slope) / std::sqrt(slope * slope + 1);
        }
        // Keeps steep flanks from going dark; the floor is 0.6 at full detail and sinks with c.
        b = std::fmax(b, 0.35 + 0.25 * c);
    }
    return rows(d, X, Y + 0.5 * p, c, colour, b);
}

double shape7(double X, double Y, const ShTileData *d, double *colour, bool, double c) {
    const double x = fm(X), xf = std::fmin(x, 1 - x);
    double p = 0, b = 0.86;
    // Quarter circles of radius 0.17 stand at the tile's edges and middle; the strips between them
    // are flat.
    if (xf < 0.17 || xf > 0.32999999999999996) {
        double slope;
        if (xf < 0.17) {
            p = std::sqrt((0.17 - xf) * (xf + 0.17));
            slope = -0.35 * xf / p;
        } else {
            const double u = 0.5 - xf;
            p = std::sqrt((0.17 - u) * (u + 0.17));
            slope = 0.35 * u / p;
        }
        // xf runs backwards in the right half, so the slope changes sign there.
        if (x > 0.5) slope = -slope;
        b = std::fmax((0.86 + 0.5 * slope) / std::sqrt(slope * slope + 1), 0.35 + 0.25 * c);
    }
    const double Yp = Y + 0.35 * p;
    // The shift is chosen from the raised height, so a point pushed into the next row takes that
    // row's offset.
    return rows(d, fm(Yp / 2) < 0.5 ? X + 0.5 : X, Yp, c, colour, b);
}

RtStatus reset(void *data) {
    auto *d = static_cast<ShTileData *>(data);
    if (!d) return REFUSED;
    if (d->layout < 0 || d->layout > 7) return 0x20000012u;
    const double z = d->size, L = d->tileLength, w = d->tileWidth, j = d->jointWidth, k = d->softness;
    // Softness k places the ramp within the joint: k = 0.5 gives 0.25 to 0.75 of its width, k = 1
    // the whole width. m is the joint width after scaling by size.
    const double lo = (1 - k) / 2, hi = (1 + k) / 2, m = j * z;
    d->P0 = (L + j) * z;
    // P1 is the period along s and P0 the one along t; positions are multiplied by the inverses,
    // so edges below are stored as fractions of a period.
    d->P1 = (w + j) * z;
    d->invP0 = 1 / d->P0;
    d->invP1 = 1 / d->P1;
    d->jt = m / d->P0;
    d->band = m / d->P0;
    // Side joints get a fifth of the joint width, as in edgesAcross.
    d->js = 0.2 * m / d->P1;
    d->aspect = d->P1 / d->P0;
    d->slope = 0;
    d->roundCentre = 0;
    const int layout = d->layout;
    const auto edgesAcross = [&]() {
        d->e[0] = 0.2 * m * lo / d->P1;
        d->e[1] = 0.2 * m * hi / d->P1;
        d->e[2] = (d->P1 - 0.2 * m * hi) / d->P1;
        d->e[3] = (d->P1 - 0.2 * m * lo) / d->P1;
    };
    if (layout == 0 || layout >= 4) {
        edgesAcross();
        d->f12[0] = m * lo / d->P0;
        d->f12[1] = m * hi / d->P0;
        d->f34[0] = (m * lo + L * z) / d->P0;
        d->f34[1] = (m * hi + L * z) / d->P0;
        // The entries for layouts 4 to 7 equal the greatest raise in their shapes, for example
        // 0.065 * 2 = 0.13 for layout 5, so a changed profile needs a changed entry.
        static const double profile[8] = {0, 0, 0, 0, 0.05, 0.13, 0.1625, 0.0595};
        d->band += profile[layout];
    } else if (layout == 1) {
        edgesAcross();
        const double ws = w * z;
        d->f12[0] = (ws - m * k) / 2 / d->P0;
        d->f12[1] = (ws + m * k) / 2 / d->P0;
        d->f34[0] = ((ws - m * k) / 2 + m) / d->P0;
        d->f34[1] = ((ws + m * k) / 2 + m) / d->P0;
        // The round end has half the tile width as its radius, and f12 and f34 are the inner and
        // outer rims of the joint around it.
        d->roundCentre = ws / (2 * d->P0);
        d->aspect = (0.2 * m + ws) / d->P0;
    } else {
        double r, q, g = 0, hw = w / 2;
        if (layout == 2) {
            r = L / w;
        } else {
            g = (2 * L - std::sqrt(L * L + hw * hw)) / 3;
            r = g / hw;
        }
        // A slanted joint takes more room along the axes than its own width, so the periods are
        // widened by q across and q * r along. For L = 1, w = 0.7 and j = 0.03, r is 1.429, q
        // about 0.073 and P0 about 1.105.
        q = (2 * j / r) * std::sqrt(r * r + 1);
        d->P0 = (q * r + L) * z;
        if (layout == 2) d->P1 = (q + w) * z;
        d->invP0 = 1 / d->P0;
        d->invP1 = 1 / d->P1;
        d->js = m / d->P1;
        d->f34[0] = q * r * z * lo / d->P0;
        d->f34[1] = q * r * z * hi / d->P0;
        d->aspect = d->P1 / d->P0;
        // Must precede the writes to e[2] and e[3] below, which layout 3 uses for its middle
        // joint.
        std::memset(d->e, 0, sizeof d->e);
        d->f12[0] = d->f12[1] = 0;
        if (layout == 2) {
            d->slope = 2;
        } else {
            d->e[2] = (hw - hi * j) * z / d->P1;
            d->e[3] = (hw - lo * j) * z / d->P1;
            // Turns the true slope g / hw into cell units by the ratio of the periods; layout 2 is
            // plainly 2, a rise of 1 over half a tile.
            d->slope = g * d->aspect / hw;
        }
    }
    d->frequency = 5 / d->variationScale;
    // The wider of the two joint softnesses sets the footprint size at which detail starts to
    // fade.
    const double a = std::fmax(d->js * k, d->jt * k), h = a / 2;
    double c = 1;
    d->fadeStart = h;
    if (layout == 4 || layout == 6) d->fadeStart = h * 0.75, c = 0.75;
    if (layout == 7) d->fadeStart = h * 0.25, c = 0.4;
    // Chosen so that the detail level would reach 0 at width c; the area sample stops it at 0.1.
    d->fadeSlope = 1 / (c - d->fadeStart);
    d->averageSlope = 1 / (7.5 - h);
    if (layout == 0 || layout == 2 || layout == 3) {
        d->detailStart = h;
        d->detailEnd = 0.8 * a;
        // 0.8 * a less the start at 0.5 * a is 0.3 * a, so the blend from point to area colour is
        // complete exactly at detailEnd.
        d->detailSlope = 1 / (0.3 * a);
    } else {
        d->detailStart = d->detailEnd = d->detailSlope = 0;
    }
    d->averageStart = 7.5;
    d->minWidthS = 0.375 * d->js * k;
    d->minWidthT = 0.375 * d->jt * k;
    // Halfway between the two colours: 0.7 and 0.5 average to 0.6.
    for (int i = 0; i < 3; ++i) d->average[i] = d->colourB[i] + (d->colourA[i] - d->colourB[i]) / 2;
    return 0;
}

void defaults(ShTileData *d) {
    d->size = 1;
    d->layout = 0;
    d->tileLength = 1;
    d->tileWidth = 0.7;
    d->jointWidth = 0.03;
    for (int i = 0; i < 3; ++i) d->colourA[i] = 0.7, d->colourB[i] = 0.5, d->jointColour[i] = 0;
    d->softness = 0.5;
    d->variation = 0;
    d->variationScale = 1;
}

void *createData() {
    auto *d = static_cast<ShTileData *>(RiAllocate(sizeof(ShTileData)));
    if (!d) return nullptr;
    std::memset(d, 0, sizeof *d);
    // Seeding with a constant just before the draw keeps the table independent of earlier random
    // draws.
    RiRandomInitialise(SH_TILE_SEED);
    for (double &r : d->random) r = RiRandomFloat();
    // Installs the functions for layout 0, the same layout that defaults stores; reset then needs
    // the arguments in place.
    shTileInstallLayout(d, 0);
    defaults(d);
    if (reset(d) != 0) {
        RiDeallocate(d);
        return nullptr;
    }
    return d;
}

void *copyData(const void *data) { return shPatternCopyRecord(data, sizeof(ShTileData)); }

double *colourArg(ShTileData *d, RtInt32 id) {
    switch (id) {
    case 37: return d->colourA;
    case 38: return d->colourB;
    case 39: return d->jointColour;
    default: return nullptr;
    }
}

// Returns the argument's storage and its allowed range, with HUGE_VAL standing for no upper limit.
// For an unknown id the minimum stays unset, so the caller must test the pointer before reading
// it.
double *floatArg(ShTileData *d, RtInt32 id, double *minimum, double *maximum) {
    *maximum = HUGE_VAL;
    switch (id) {
    case 32: *minimum = 0; return &d->size;
    // The small minimum keeps reset from dividing by a zero length, width or scale.
    case 34: *minimum = 0.0001; return &d->tileLength;
    case 35: *minimum = 0.0001; return &d->tileWidth;
    case 36: *minimum = 1e-6; return &d->jointWidth;
    case 40: *minimum = 0, *maximum = 1; return &d->softness;
    case 41: *minimum = 0, *maximum = 1; return &d->variation;
    case 42: *minimum = 0.0001; return &d->variationScale;
    default: return nullptr;
    }
}

RtStatus setArg(void *data, RtInt32 id, const RtData *value) {
    auto *d = static_cast<ShTileData *>(data);
    if (!d || !value) return REFUSED;
    if (double *c = colourArg(d, id)) {
        if (value->type != RI_TYPE_COLOUR) return REFUSED;
        std::memcpy(c, value->u.dv, 3 * sizeof(double));
        return 0;
    }
    if (id == 33) {
        // An invalid layout is refused before anything is stored, so number and functions stay
        // matched. The edge values still wait for the next reset.
        if (value->type != RI_TYPE_ENUM || !shTileInstallLayout(d, value->u.i32)) return REFUSED;
        d->layout = value->u.i32;
        return 0;
    }
    double lo, hi;
    double *f = floatArg(d, id, &lo, &hi);
    if (!f || value->type != RI_TYPE_FLOAT) return REFUSED;
    const double v = value->u.d;
    // NaN needs its own test, because both comparisons would let it through.
    if (std::isnan(v) || v < lo || v > hi) return REFUSED;
    *f = v;
    return 0;
}

RtStatus getArg(void *data, RtInt32 id, RtData *value) {
    auto *d = static_cast<ShTileData *>(data);
    if (!d || !value) return REFUSED;
    if (double *c = colourArg(d, id)) {
        value->type = RI_TYPE_COLOUR;
        std::memcpy(value->u.dv, c, 3 * sizeof(double));
        return 0;
    }
    if (id == 33) {
        value->type = RI_TYPE_ENUM;
        value->u.i32 = d->layout;
        return 0;
    }
    double lo, hi;
    double *f = floatArg(d, id, &lo, &hi);
    if (!f) return REFUSED;
    value->type = RI_TYPE_FLOAT;
    value->u.d = *f;
    return 0;
}

RtStatus samplePoint(void *data, RtDouble colour[3]) {
    auto *d = static_cast<const ShTileData *>(data);
    if (!d || !colour) return REFUSED;
    // Without shading globals there is no position, so colour is left untouched and the call still
    // succeeds.
    if (RtShadingGlobals *g = RiShaderGetGlobals()) shTilePointAt(d, g->s, g->t, colour);
    return 0;
}

} // namespace

// Indexed by layout number, as are shTileFractions and shTileCoverages; the three orders must
// agree.
const ShTileShape shTileShapes[8] = {shape0, shape1, shape2, shape3, shape4, shape5, shape6, shape7};

bool shTileInstallLayout(ShTileData *d, RtInt32 layout) {
    if (layout < 0 || layout > 7) return false;
    d->shape = shTileShapes[layout];
    d->fraction = shTileFractions[layout];
    d->coverage = shTileCoverages[layout];
    return true;
}

RtStatus shTilePointAt(const ShTileData *d, RtDouble s, RtDouble t, RtDouble colour[3]) {
    double tile[3];
    // s goes with the width period and t with the length period; the final 1 asks for full detail.
    const double m = d->shape(s * d->invP1, t * d->invP0, d, tile, true, 1);
    if (m <= 0) std::memcpy(colour, d->jointColour, sizeof tile);
    else if (m < 1)
        for (int i = 0; i < 3; ++i) colour[i] = d->jointColour[i] + m * (tile[i] - d->jointColour[i]);
    else std::memcpy(colour, tile, sizeof tile);
    return 0;
}

// Filled by position, so the order must follow the members of RtPatternMethods.
const RtPatternMethods RiPatternTilesMethods = {createData, shPatternFreeData, copyData, reset,
                                                getArg,     setArg,      samplePoint, shTileSampleArea};
