// texsat.cpp - the filters of summed-area maps: the nearest texel, the box
// over the shading point's footprint, and the boxes of the anti-aliasing
// context's decomposed area, with the rectangle integrals they (and the
// environment maps) use: exact bilinear corners for small rectangles,
// whole texels for large ones.
#include <cmath>
#include <cstdint>

#include "rishader/shadint.h"

namespace {

// Keeps a box narrower than one period, at most 0.9998, so integrateBox covers it with no more
// than two pieces an axis.
constexpr RtDouble MAX_HALF_WIDTH = 0.4999;
constexpr RtDouble MAX_EXTENT = 0.45;
// Serves when there is no anti-aliasing state to supply a threshold.
constexpr RtInt32 DEFAULT_TEXEL_THRESHOLD = 2;

bool isFloatTable(const RtTexture *t) { return t->mapKind == RI_TEXTURE_MAP_FLOAT_TABLE; }
bool isTable(const RtTexture *t) {
    return t->mapKind == RI_TEXTURE_MAP_TABLE || t->mapKind == RI_TEXTURE_MAP_FLOAT_TABLE;
}

// View of a summed-area table. Entry (y, x) is the total of the texels in the first y rows and x
// columns, so indices run from 0 to H and 0 to W inclusive, one more than there are texels. T must
// match the stored entry type, since tableOf casts without checking.
template <class T> struct Table {
    const T *S;
    size_t stride;
    RtInt32 channels, W, H;
    RtDouble at(RtInt32 y, RtInt32 x, RtInt32 c) const { return (RtDouble)S[(size_t)y * stride + (size_t)x * channels + c]; }
    // Interpolated entry at a fractional entry position (upper index capped).
    RtDouble lerp(RtDouble x, RtDouble y, RtInt32 c) const {
        // Interpolating between entries counts a partly covered texel by its covered share. At x =
        // W the fraction is 0 and the capped neighbour is W itself, so the read stays inside the
        // table.
        RtInt32 i = (RtInt32)x, j = (RtInt32)y;
        const RtDouble fx = x - i, fy = y - j;
        const RtInt32 i1 = i + 1 < W ? i + 1 : W, j1 = j + 1 < H ? j + 1 : H;
        return (1 - fy) * ((1 - fx) * at(j, i, c) + fx * at(j, i1, c)) + fy * ((1 - fx) * at(j1, i, c) + fx * at(j1, i1, c));
    }
};

template <class T> Table<T> tableOf(const RtTexture *t) {
    return {static_cast<const T *>(t->table), (size_t)t->tableStride, t->channels, t->tableWidth, t->tableHeight};
}

RtDouble clamp01(RtDouble v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The double-arithmetic integral of channels wanted (1 or 3).
template <class T>
RtStatus integral(RtTexture *tex, const RtDouble *rect, RtInt32 threshold, RtDouble *sum, RtDouble *area,
                  RtInt32 wanted) {
    // sum is overwritten but area is added to, so a caller can total the area over several
    // rectangles and must set it to zero first.
    if (!tex || !rect || !sum || !area || !tex->table) return SH_REFUSED;
    const Table<T> tb = tableOf<T>(tex);
    const RtDouble X0 = clamp01(rect[0]) * tb.W, X1 = clamp01(rect[1]) * tb.W;
    const RtDouble Y0 = clamp01(rect[2]) * tb.H, Y1 = clamp01(rect[3]) * tb.H;
    const RtInt32 i0 = (RtInt32)X0, j0 = (RtInt32)Y0, i1 = (RtInt32)X1, j1 = (RtInt32)Y1;
    // l and r are the entries just past the last touched texel, capped at the table's edge.
    const RtInt32 l = i1 + 1 < tb.W ? i1 + 1 : tb.W, r = j1 + 1 < tb.H ? j1 + 1 : tb.H;
    // With W = 8, the range 0.30 to 0.55 runs from 2.4 to 4.4 and touches columns 2 to 4, so l -
    // i0 is 3. A threshold of 2 then takes three whole columns, while a threshold of 3 can use the
    // exact width of 2.
    const bool fine = l - i0 <= threshold && r - j0 <= threshold;
    for (RtInt32 c = 0; c < wanted; ++c) {
        const RtInt32 ch = tb.channels == 1 ? 0 : c;
        // Total up to the far corner, less the two strips beside the rectangle, plus the corner
        // block that was subtracted twice. Entries become double before subtraction, so the 32-bit
        // totals must not have wrapped.
        sum[c] = fine ? tb.lerp(X1, Y1, ch) - tb.lerp(X0, Y1, ch) - tb.lerp(X1, Y0, ch) + tb.lerp(X0, Y0, ch)
                      : tb.at(r, l, ch) - tb.at(j0, l, ch) - tb.at(r, i0, ch) + tb.at(j0, i0, ch);
    }
    *area += fine ? (X1 - X0) * (Y1 - Y0) : (RtDouble)(r - j0) * (l - i0);
    return 0;
}

// Shifts the box by whole periods so that its start lies in [0, 1), cuts it
// at the texture's edges and integrates the pieces.
RtStatus integrateBox(RtTexture *tex, RtInt32 wanted, RtDouble s0, RtDouble s1, RtDouble t0, RtDouble t1,
                      RtInt32 threshold, RtDouble *sum, RtDouble *area) {
    auto shift = [](RtDouble &a, RtDouble &b) {
        // The range -0.1 to 0.3 becomes 0.9 to 1.3. A start of exactly -1 gets k = -2 and lands on
        // 1, which the last test brings back to 0.
        RtDouble k = std::trunc(a);
        if (a < 0) k -= 1;
        a -= k;
        b -= k;
        if (a >= 1) {
            a -= 1;
            b -= 1;
        }
    };
    shift(s0, s1);
    shift(t0, t1);
    // The texture carries the integral function for its table. All pieces go through the same one,
    // so any scale it applies to both sum and area cancels in finish.
    auto rect = (RtTextureRectIntegral)(wanted == 3 ? tex->integral3 : tex->integral1);
    if (!rect) return SH_REFUSED;
    // The range 0.9 to 1.3 is cut into 0.9 to 1 and 0 to 0.3. Two pieces suffice as long as the
    // shifted end does not pass 2.
    const RtDouble sParts[2][2] = {{s0, std::fmin(s1, 1.0)}, {0.0, std::fmin(s1 - 1.0, 1.0)}};
    const RtDouble tParts[2][2] = {{t0, std::fmin(t1, 1.0)}, {0.0, std::fmin(t1 - 1.0, 1.0)}};
    const int sCount = s1 > 1 ? 2 : 1, tCount = t1 > 1 ? 2 : 1;
    RtStatus st = 0;
    for (int i = 0; i < sCount; ++i)
        for (int j = 0; j < tCount; ++j) {
            const RtDouble r[4] = {sParts[i][0], sParts[i][1], tParts[j][0], tParts[j][1]};
            RtDouble part[3] = {0, 0, 0};
            // part is fresh for each piece because the integral overwrites it, while area
            // accumulates. Statuses are merged with or, so the result shows that some piece failed
            // but not reliably which code it gave.
            st |= rect(tex, r, threshold, part, area);
            for (RtInt32 c = 0; c < wanted; ++c) sum[c] += part[c];
        }
    return st;
}

// Turns total and area into an average: a byte-map sum of 510 over an area of 4 texels gives 510 /
// 255 / 4 = 0.5. An empty area would divide by zero, so the point sample stands in.
RtStatus finish(RtTexture *tex, RtInt32 wanted, const RtDouble *sum, RtDouble area, RtDouble *colour) {
    if (!(area > 0)) return RiTextureSamplePoint(colour, wanted, tex);
    const RtDouble c = isFloatTable(tex) ? 1.0 : 1.0 / 255.0;
    for (RtInt32 i = 0; i < wanted; ++i) colour[i] = sum[i] * c / area;
    return 0;
}

} // namespace

extern "C" {

RtStatus RiTextureTablePoint(RtShadingState *state, RtDouble *colour, RtInt32 channels, RtTexture *texture) {
    if (!state || !colour || !texture || !state->globals || !texture->table) return SH_REFUSED;
    const RtDouble s = shTextureWrap(state->globals->s), t = shTextureWrap(state->globals->t);
    // Texel x lies between entries x and x + 1, so the upper entry is one further on. Starting at
    // 1 also keeps the reads at x - 1 and y - 1 inside the table.
    RtInt32 x = (RtInt32)(s * texture->tableWidth) + 1, y = (RtInt32)(t * texture->tableHeight) + 1;
    if (x >= texture->tableColumns) x = 1;
    if (y >= texture->tableRows) y = 1;
    const RtInt32 stored = texture->channels;
    const size_t stride = (size_t)texture->tableStride;
    for (RtInt32 c = 0; c < channels; ++c) {
        const size_t a = (size_t)y * stride + (size_t)x * stored + (stored == 1 ? 0 : (size_t)c), b = a - stride;
        if (isFloatTable(texture)) {
            const auto *S = static_cast<const RtSingle *>(texture->table);
            colour[c] = (RtDouble)S[a] - S[b] - S[a - stored] + S[b - stored];
        } else {
            const auto *S = static_cast<const RtNat32 *>(texture->table);
            // Unsigned arithmetic wraps modulo 2^32, so the texel comes out right even if a
            // partial difference goes below zero: 900 - 500 - 600 + 300 is 100, although the third
            // step passes through -200.
            colour[c] = (RtNat32)(S[a] - S[b] - S[a - stored] + S[b - stored]) / 255.0;
        }
    }
    return 0;
}

RtStatus RiTextureTableFilter(RtShadingState *state, RtDouble *colour, RtInt32 channels, RtTexture *texture) {
    if (!state || !colour || !texture || !state->globals) return SH_REFUSED;
    const RtShadingGlobals *g = state->globals;
    const RtDouble k = shFilterFactor(state);
    if (g->xs < 0 || g->ds <= 0 || k == 0) return RiTextureSamplePoint(colour, channels, texture);
    // A texture without a table is left to others: status 0, colour unchanged.
    if (!isTable(texture)) return 0;
    RtDouble ss, ts;
    RiTextureFootprint(g->ds * k, g->dt * k, &ss, &ts, texture->mapSizeD);
    // Larger screen sizes mean smaller boxes: ss = 50 gives a half width of 0.01. Each axis has
    // its own width, so a stretched footprint is not blurred along both. A size of 0 gives
    // infinity, which the upper limit catches.
    RtDouble hs = 0.5 / ss, ht = 0.5 / ts;
    if (hs < texture->halfInverseWidth) hs = texture->halfInverseWidth;
    else if (hs > MAX_HALF_WIDTH) hs = MAX_HALF_WIDTH;
    if (ht < texture->halfInverseHeight) ht = texture->halfInverseHeight;
    else if (ht > MAX_HALF_WIDTH) ht = MAX_HALF_WIDTH;
    RtAAState *aa = RiAAStateGet();
    const RtInt32 threshold = aa ? aa->texelThreshold : DEFAULT_TEXEL_THRESHOLD;
    RtDouble sum[3] = {0, 0, 0}, area = 0;
    const RtDouble s = g->s, t = g->t;
    const RtStatus st = integrateBox(texture, channels, s - hs, s + hs, t - ht, t + ht, threshold, sum, &area);
    if (st) return st;
    return finish(texture, channels, sum, area, colour);
}

RtStatus RiTextureTableFilterDecomposed(RtShadingState *state, RtDouble *colour, RtInt32 channels,
                                        RtTexture *texture) {
    if (!state || !colour || !texture || !state->globals) return SH_REFUSED;
    if (state->globals->ds <= 0 || shFilterFactor(state) == 0) return RiTextureSamplePoint(colour, channels, texture);
    RtAAContext *context = RiAAContextGetFromShading(state);
    RtAAState *aa = RiAAStateGet();
    if (!context || !aa) return RiTextureSamplePoint(colour, channels, texture);
    if (!isTable(texture)) return 0;
    // These limits belong to the texture but live in the shared state, so they are written on each
    // call before the decomposition is requested.
    aa->minimumSHalfWidth = texture->halfInverseWidth;
    aa->minimumTHalfWidth = texture->halfInverseHeight;
    RtInt32 count = aa->rectangleLimit1;
    RtDouble *rects = nullptr;
    const RtStatus got = RiAAContextGetDecomposedSTArea(context, 1, MAX_EXTENT, 1, &count, &rects);
    if (got != 0 || count <= 0 || !rects) {
        const RtStatus st = RiTextureSamplePoint(colour, channels, texture);
        if (st != 0)
            for (RtInt32 c = 0; c < channels; ++c) colour[c] = 0;
        return st;
    }
    // The texel allowance is shared among the rectangles in whole numbers: 8 over 3 leaves 2 each.
    // More rectangles than texels leaves 0, which steers the integrals to whole texels. count is
    // positive here, so the division is defined.
    const RtInt32 threshold = aa->texelThreshold / count;
    RtDouble sum[3] = {0, 0, 0}, area = 0;
    RtStatus st = 0;
    for (RtInt32 i = 0; i < count; ++i) {
        const RtDouble *r = rects + 6 * (size_t)i;
        // All rectangles add into one sum and one area, so each counts in proportion to its area,
        // unlike the tent weights of the pyramid filter.
        st |= integrateBox(texture, channels, r[0], r[1], r[2], r[3], threshold, sum, &area);
    }
    if (st) return st;
    return finish(texture, channels, sum, area, colour);
}

RtStatus RiTextureTableRect(RtTexture *texture, const RtDouble *rect, RtInt32 threshold, RtDouble *sum,
                            RtDouble *area) {
    return integral<RtNat32>(texture, rect, threshold, sum, area, 1);
}

// Gives the same result as RiTextureTableRect for the same arguments.
RtStatus RiTextureTableRectWide(RtTexture *texture, const RtDouble *rect, RtInt32 threshold, RtDouble *sum,
                                RtDouble *area) {
    return integral<RtNat32>(texture, rect, threshold, sum, area, 1);
}

RtStatus RiTextureTableRectFloat(RtTexture *texture, const RtDouble *rect, RtInt32 threshold, RtDouble *sum,
                                 RtDouble *area) {
    return integral<RtSingle>(texture, rect, threshold, sum, area, 1);
}

// Writes three sums, so sum needs room for three values; a one-channel table repeats its channel
// in each.
RtStatus RiTextureTableRectRGBWide(RtTexture *texture, const RtDouble *rect, RtInt32 threshold, RtDouble *sum,
                                   RtDouble *area) {
    return integral<RtNat32>(texture, rect, threshold, sum, area, 3);
}

RtStatus RiTextureTableRectRGBFloat(RtTexture *texture, const RtDouble *rect, RtInt32 threshold, RtDouble *sum,
                                    RtDouble *area) {
    return integral<RtSingle>(texture, rect, threshold, sum, area, 3);
}

// Positions in eighths of a texel; sums and areas both scaled by 64.
RtStatus RiTextureTableRectRGB(RtTexture *texture, const RtDouble *rect, RtInt32 threshold, RtDouble *sum,
                               RtDouble *area) {
    if (!texture || !rect || !sum || !area || !texture->table) return SH_REFUSED;
    const Table<RtNat32> tb = tableOf<RtNat32>(texture);
    // For W = 8 the range 0.30 to 0.55 becomes 19 to 35 after truncation, 16 eighths or two
    // texels.
    const RtInt32 X0 = (RtInt32)(clamp01(rect[0]) * 8 * tb.W), X1 = (RtInt32)(clamp01(rect[1]) * 8 * tb.W);
    const RtInt32 Y0 = (RtInt32)(clamp01(rect[2]) * 8 * tb.H), Y1 = (RtInt32)(clamp01(rect[3]) * 8 * tb.H);
    const RtInt32 i0 = X0 / 8, j0 = Y0 / 8, i1 = X1 / 8, j1 = Y1 / 8;
    const RtInt32 l = i1 + 1 < tb.W ? i1 + 1 : tb.W, r = j1 + 1 < tb.H ? j1 + 1 : tb.H;
    // Whole texels are used only when both axes exceed the limit, whereas the template integral
    // uses them as soon as either does. With threshold 2 a span must exceed 14 eighths.
    if (X1 - X0 > 7 * threshold && Y1 - Y0 > 7 * threshold) {
        const RtNat32 *S = tb.S;
        auto e = [&](RtInt32 y, RtInt32 x, RtInt32 c) { return S[(size_t)y * tb.stride + (size_t)x * tb.channels + c]; };
        for (RtInt32 c = 0; c < 3; ++c) {
            const RtInt32 ch = tb.channels == 1 ? 0 : c;
            // The whole-texel sum fits 32 bits; scaled by 64 it may not
            // (a table total of 2^26 already reaches 2^32): widen first.
            const RtNat32 whole = e(r, l, ch) + e(j0, i0, ch) - e(j0, l, ch) - e(r, i0, ch);
            sum[c] = (RtDouble)((uint64_t)whole * 64u);
        }
        *area += 64.0 * (RtDouble)(r - j0) * (RtDouble)(l - i0);
        return 0;
    }
    // The weights on each axis add up to 8, so the result is 64 times the interpolated entry. That
    // matches the area below, a product of two lengths in eighths.
    auto corner = [&](RtInt32 X, RtInt32 Y, RtInt32 c) {
        const RtInt32 i = X / 8, fx = X % 8, j = Y / 8, fy = Y % 8;
        const RtInt32 ii = i + 1 < tb.W ? i + 1 : tb.W, jj = j + 1 < tb.H ? j + 1 : tb.H;
        return (8 - fy) * ((8 - fx) * tb.at(j, i, c) + fx * tb.at(j, ii, c)) +
               fy * ((8 - fx) * tb.at(jj, i, c) + fx * tb.at(jj, ii, c));
    };
    for (RtInt32 c = 0; c < 3; ++c) {
        const RtInt32 ch = tb.channels == 1 ? 0 : c;
        sum[c] = corner(X1, Y1, ch) - corner(X0, Y1, ch) - corner(X1, Y0, ch) + corner(X0, Y0, ch);
    }
    *area += (RtDouble)(X1 - X0) * (RtDouble)(Y1 - Y0);
    return 0;
}

} // extern "C"
