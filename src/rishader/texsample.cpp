// texsample.cpp - sampling textures at the current shading point: the two
// entry points, the choice of filter by anti-aliasing kind and flags, the
// footprint measurement on screen, and the filters of pyramid maps (nearest
// texel, trilinear level blending, and blending over the rectangles of the
// anti-aliasing context's decomposed area).
#include <cmath>
#include <cstring>

#include "quarn/riview.h"
#include "rishader/shadint.h"

namespace {

// Brings stored byte values into the range 0 to 1: 255 becomes 1 and 51 becomes 0.2. Float maps
// skip it and come back as stored.
constexpr RtDouble BYTE_SCALE = 1.0 / 255.0;
constexpr RtDouble MAX_EXTENT = 0.45;
// Floor for a rectangle's width before its logarithm is taken. log2 of 1e-5 is about -16.6, so
// even a zero-width rectangle yields a finite level.
constexpr RtDouble MIN_RECT_WIDTH = 1e-5;

bool isFloatPyramid(const RtTexture *t) { return t->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID; }

// Bilinear value of one channel of a level whose texels lie stride texels
// apart a row, from the texel at origin (bordered square levels start at
// (1, 1)).
template <class T>
RtDouble bilinear(const T *texels, RtInt32 width, RtInt32 height, RtInt32 stride, RtInt32 origin, RtInt32 channels,
                  RtInt32 channel, RtDouble s, RtDouble t) {
    // With width 4 and s = 0.9, x is 3.6: column 3 gets weight 0.4 and column 0, its neighbour
    // around the edge, gets 0.6.
    const RtDouble x = s * width, y = t * height;
    RtInt32 i = (RtInt32)x, j = (RtInt32)y;
    const RtDouble fx = x - i, fy = y - j;
    // s = 1 gives an index equal to width with fraction 0, so it lands on column 0, the same texel
    // as s = 0.
    if (i >= width || i < 0) i = 0;
    if (j >= height || j < 0) j = 0;
    // Neighbours wrap before the origin is added, so on a bordered level the reads stay on columns
    // 1 to width and do not touch the border.
    const RtInt32 i1 = (i + 1) % width, j1 = (j + 1) % height;
    auto at = [&](RtInt32 col, RtInt32 row) -> RtDouble {
        return texels[((size_t)(row + origin) * stride + (col + origin)) * channels + channel];
    };
    return ((1 - fx) * at(i, j) + fx * at(i1, j)) * (1 - fy) + fy * ((1 - fx) * at(i, j1) + fx * at(i1, j1));
}

// Samples level i of a pyramid into colour (channels wanted), unscaled.
void sampleLevel(const RtTexture *tex, RtInt32 level, RtDouble s, RtDouble t, RtInt32 wanted, RtDouble *out) {
    const RtInt32 w = tex->levelWidths[level], h = tex->levelHeights[level];
    // Level levelCount is a valid index, the last one, and has no border even in a square map.
    // Lower levels of a square map carry one extra texel on each side, so a row of an 8-texel
    // level spans 10 texels.
    const bool bordered = tex->square && level < tex->levelCount;
    const RtInt32 stride = bordered ? w + 2 : w, origin = bordered ? 1 : 0;
    const RtInt32 stored = tex->channels;
    for (RtInt32 c = 0; c < wanted; ++c) {
        const RtInt32 channel = stored == 1 ? 0 : c;
        // A one-channel map is filtered once and the value copied, which gives grey for three
        // wanted channels without reading past the texel.
        if (c > 0 && stored == 1) {
            out[c] = out[0];
            continue;
        }
        out[c] = isFloatPyramid(tex)
                     ? bilinear(static_cast<const RtSingle *>(tex->levels[level]), w, h, stride, origin, stored,
                                channel, s, t)
                     : bilinear(static_cast<const RtNat8 *>(tex->levels[level]), w, h, stride, origin, stored,
                                channel, s, t);
    }
}

// Runs once, after levels are blended, instead of per texel. Blending is linear, so scaling last
// gives the same colour.
void scaleBytes(const RtTexture *tex, RtInt32 wanted, RtDouble *colour) {
    if (isFloatPyramid(tex)) return;
    for (RtInt32 c = 0; c < wanted; ++c) colour[c] *= BYTE_SCALE;
}

// The single texel of the smallest level (its interior one for square maps).
void smallestTexel(const RtTexture *tex, RtInt32 wanted, RtDouble *colour) {
    // A bordered level of one texel is a 3 by 3 block, so its interior texel is number 4: row 1,
    // column 1.
    const size_t at = tex->square ? 4u * (size_t)tex->channels : 0u;
    for (RtInt32 c = 0; c < wanted; ++c) {
        const size_t k = at + (tex->channels == 1 ? 0 : (size_t)c);
        colour[c] = isFloatPyramid(tex) ? static_cast<const RtSingle *>(tex->levels[0])[k]
                                        : static_cast<const RtNat8 *>(tex->levels[0])[k] * BYTE_SCALE;
    }
}

// The level index and blend of a level value.
void levelChoice(const RtTexture *tex, RtDouble level, RtInt32 *index, RtDouble *blend) {
    // Level 3.25 gives index 3 and blend 0.25, a quarter of the way from level 3 to level 4. At
    // levelCount or beyond, the index is held there with blend 0, since no finer level exists to
    // blend with.
    RtInt32 i = level > 0 ? (RtInt32)level : 0;
    if (i > tex->levelCount) i = tex->levelCount;
    *index = i;
    *blend = i < tex->levelCount ? shTextureWrap(level - std::trunc(level)) : 0.0;
}

void zero(RtDouble *colour, RtInt32 wanted) {
    for (RtInt32 c = 0; c < wanted; ++c) colour[c] = 0;
}

} // namespace

// Reduces a finite coordinate to [0, 1) for a repeating texture. fmod keeps the sign of its
// argument, so -0.25 stays -0.25 until 1 is added and it becomes 0.75.
RtDouble shTextureWrap(RtDouble v) {
    RtDouble w = std::fmod(v, 1.0);
    if (v < 0) w += 1.0;
    // Near 1 the tolerance is about 3e-6, so 0.999998 counts as a full period and becomes 0
    // instead of picking the last texel.
    if (std::fabs(w - 1.0) < 1e-6 * (std::fabs(w) + 2.0)) w = 0.0;
    if (w < 0 || w >= 1.0) w = 0.0; // not a number, or -0 made 1
    return w;
}

// A factor of 0 makes the area filters fall back to point sampling.
RtDouble shFilterFactor(const RtShadingState *s) { return s->setup.footprintReciprocal; }

// Picks a filter from one flag bit per pair; pair must be 0 to 3, as it indexes BITS. With its bit
// clear, pair 1 gets point sampling while the other pairs get the footprint filter.
RtTextureFilter shTextureFilterFor(RtBitfield flags, RtInt32 pair, bool table) {
    static const RtBitfield BITS[4] = {0x2u, 0x4u, 0x100u, 0x800u};
    const bool decomposed = (flags & BITS[pair]) != 0;
    if (decomposed) return table ? RiTextureTableFilterDecomposed : RiTexturePyramidFilterDecomposed;
    if (pair == 1) return table ? RiTextureTablePoint : RiTexturePyramidPoint;
    return table ? RiTextureTableFilter : RiTexturePyramidFilter;
}

// Returns true when the sample is already settled and the caller must return *status; on false,
// *status is left unset. A null texture gives black with status 0, while a detached one gives its
// average colour together with SH_REFUSED, so colour is filled in both cases.
bool shTextureSamplePrologue(RtDouble *colour, RtInt32 channels, RtTexture *texture, RtStatus *status) {
    if (!texture) {
        zero(colour, channels);
        *status = 0;
        return true;
    }
    if (texture->detached) {
        colour[0] = texture->averageColour[0];
        if (channels == 3) {
            colour[1] = texture->averageColour[1];
            colour[2] = texture->averageColour[2];
        }
        *status = SH_REFUSED;
        return true;
    }
    return false;
}

extern "C" {

RtStatus RiTextureSamplePoint(RtDouble *colour, RtInt32 channels, RtTexture *texture) {
    if (!colour || (channels != 1 && channels != 3)) return SH_REFUSED;
    RtStatus st;
    // Comes before the state lookup, so null and detached textures are answered even when there is
    // no shading state.
    if (shTextureSamplePrologue(colour, channels, texture, &st)) return st;
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    switch (texture->mapKind) {
    case RI_TEXTURE_MAP_PYRAMID:
    case RI_TEXTURE_MAP_FLOAT_PYRAMID: return RiTexturePyramidPoint(s, colour, channels, texture);
    case RI_TEXTURE_MAP_TABLE:
    case RI_TEXTURE_MAP_FLOAT_TABLE: return RiTextureTablePoint(s, colour, channels, texture);
    // A map of another kind counts as success and leaves colour as the caller had it.
    default: return 0;
    }
}

RtStatus RiTextureSampleArea(RtDouble *colour, RtInt32 channels, RtTexture *texture) {
    if (!colour || (channels != 1 && channels != 3)) return SH_REFUSED;
    RtStatus st;
    if (shTextureSamplePrologue(colour, channels, texture, &st)) return st;
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    const bool pyramid = texture->mapKind == RI_TEXTURE_MAP_PYRAMID || texture->mapKind == RI_TEXTURE_MAP_FLOAT_PYRAMID;
    const bool table = texture->mapKind == RI_TEXTURE_MAP_TABLE || texture->mapKind == RI_TEXTURE_MAP_FLOAT_TABLE;
    if (!pyramid && !table) return 0;
    RtAAState *aa = RiAAStateGet();
    const RtInt32 kind = aa ? aa->currentKind : RI_AA_KIND_NONE;
    // Screen sampling uses pair 0, lights pair 2 and everything else pair 1, including the case of
    // no anti-aliasing state. Each pair has two slots, pyramid then table, so a table map sampled
    // for lights uses slot 5.
    const RtInt32 pair = kind == RI_AA_KIND_SCREEN ? 0 : kind == RI_AA_KIND_LIGHTS ? 2 : 1;
    // Without installed slots the filters the flags would install serve.
    RtTextureFilter filter = aa ? (RtTextureFilter)aa->textureFilters[2 * pair + (table ? 1 : 0)] : nullptr;
    if (!filter) filter = shTextureFilterFor(s->controls.aaFlags, pair, table);
    return filter(s, colour, channels, texture);
}

// Fills all eight slots from the current flags. RiTextureSampleArea prefers a filled slot to the
// flags, so a later change of aaFlags has no effect on sampling until the slots are written again.
RtStatus RiTextureFiltersInstall(void) {
    RtShadingState *s = shState();
    RtAAState *aa = RiAAStateGet();
    if (!s || !aa) return 0;
    for (RtInt32 pair = 0; pair < 4; ++pair) {
        aa->textureFilters[2 * pair] = (RtFunc)shTextureFilterFor(s->controls.aaFlags, pair, false);
        aa->textureFilters[2 * pair + 1] = (RtFunc)shTextureFilterFor(s->controls.aaFlags, pair, true);
    }
    return 0;
}

RtStatus RiTexturePyramidPoint(RtShadingState *state, RtDouble *colour, RtInt32 channels, RtTexture *texture) {
    if (!state || !colour || !texture || !state->globals) return SH_REFUSED;
    const RtShadingGlobals *g = state->globals;
    const RtDouble s = shTextureWrap(g->s), t = shTextureWrap(g->t);
    // s = 1.75 wraps to 0.75 and picks column 6 of a base 8 texels wide. The tests below guard
    // against a product that reaches the full width or height.
    RtInt32 x = (RtInt32)(s * texture->baseWidthD), y = (RtInt32)(t * texture->baseHeightD);
    if (x >= texture->baseWidth) x = 0;
    if (y >= texture->baseHeight) y = 0;
    const RtInt32 stored = texture->channels;
    // The base image is read as tightly packed rows without a border, unlike the lower levels of a
    // square map. The size_t cast keeps the product from overflowing on large maps.
    const size_t at = ((size_t)y * texture->baseWidth + x) * stored;
    for (RtInt32 c = 0; c < channels; ++c) {
        const size_t k = at + (stored == 1 ? 0 : (size_t)c);
        colour[c] = isFloatPyramid(texture) ? static_cast<const RtSingle *>(texture->basePixels)[k]
                                            : static_cast<const RtNat8 *>(texture->basePixels)[k] * BYTE_SCALE;
    }
    return 0;
}

// Measures on screen how far a step of a in s and b in t reaches. Both sizes stay 1 when there is
// no state, position, derivative or resolution, when a projection fails or has a zero fourth
// coordinate, or when a projected step has almost no length.
void RiTextureFootprint(RtDouble a, RtDouble b, RtDouble *sSize, RtDouble *tSize, RtDouble mapSize) {
    RtDouble ss = 1, ts = 1;
    RtShadingState *s = shState();
    const RtShadingGlobals *g = s ? s->globals : nullptr;
    RtNat32 width = 0, height = 0;
    RtDouble aspect = 1;
    if (g && g->Pw && g->dPds && g->dPdt && mapSize > 0 &&
        RiViewGetResolution(RiViewGet(), &width, &height, &aspect) == 0) {
        const RtDouble *P = g->Pw;
        RtHPoint p0, pa, pb;
        RtPoint q;
        bool ok = RiViewProjectWorldToScreen(P, p0) == 0 && p0[3] != 0;
        // The step is divided by mapSize to stay close to P, and the screen difference is
        // multiplied by mapSize again below. That gives the local rate of change, largely free of
        // perspective bending over a long step.
        for (int i = 0; i < 3; ++i) q[i] = P[i] + (a / mapSize) * g->dPds[i];
        ok = ok && RiViewProjectWorldToScreen(q, pa) == 0 && pa[3] != 0;
        for (int i = 0; i < 3; ++i) q[i] = P[i] + (b / mapSize) * g->dPdt[i];
        ok = ok && RiViewProjectWorldToScreen(q, pb) == 0 && pb[3] != 0;
        if (ok) {
            const RtDouble x0 = p0[0] / p0[3], y0 = p0[1] / p0[3];
            const RtDouble A[2] = {mapSize * (pa[0] / pa[3] - x0) * width, mapSize * (pa[1] / pa[3] - y0) * height};
            const RtDouble B[2] = {mapSize * (pb[0] / pb[3] - x0) * width, mapSize * (pb[1] / pb[3] - y0) * height};
            const RtDouble la = std::hypot(A[0], A[1]), lb = std::hypot(B[0], B[1]);
            const RtDouble area = std::fabs(A[0] * B[1] - A[1] * B[0]);
            if (la > 1e-20 && lb > 1e-20) {
                // area / lb is the height of the parallelogram over side B, so a skewed mapping
                // counts as narrower than its side lengths. For A = (30, 0) and B = (40, 40) the
                // area is 1200, which gives ss about 21.2 and ts 40.
                ss = std::fmin(la, area / lb);
                ts = std::fmin(lb, area / la);
            }
        }
    }
    if (sSize) *sSize = ss;
    if (tSize) *tSize = ts;
}

RtStatus RiTexturePyramidLevelsSample(RtInt32 channels, RtTexture *texture, RtDouble s, RtDouble t, RtInt32 level,
                                      RtDouble blend, RtDouble *colour) {
    if (!texture || !colour || texture->detached) return SH_REFUSED;
    s = shTextureWrap(s);
    t = shTextureWrap(t);
    if (level < 0) level = 0;
    // The last level has no successor, so it is sampled alone and blend is ignored.
    if (level >= texture->levelCount) {
        sampleLevel(texture, texture->levelCount, s, t, channels, colour);
    } else {
        // These buffers hold three values, so channels must not exceed 3.
        RtDouble a[3], b[3];
        sampleLevel(texture, level, s, t, channels, a);
        sampleLevel(texture, level + 1, s, t, channels, b);
        for (RtInt32 c = 0; c < channels; ++c) colour[c] = a[c] + (b[c] - a[c]) * blend;
    }
    scaleBytes(texture, channels, colour);
    return 0;
}

RtStatus RiTexturePyramidFilter(RtShadingState *state, RtDouble *colour, RtInt32 channels, RtTexture *texture) {
    if (!state || !colour || !texture || !state->globals) return SH_REFUSED;
    const RtShadingGlobals *g = state->globals;
    const RtDouble k = shFilterFactor(state);
    if (g->xs < 0 || g->ds <= 0 || k == 0) return RiTextureSamplePoint(colour, channels, texture);
    RtDouble ss, ts;
    RiTextureFootprint(g->ds * k, g->dt * k, &ss, &ts, texture->mapSizeD);
    // One level serves both axes, so the smaller size decides. This picks the coarser level, which
    // blurs the longer axis but keeps the shorter one from aliasing.
    const RtDouble f = std::fmin(ss, ts);
    // Written as a negation so that a value that is not a number also ends here instead of
    // reaching the logarithm.
    if (!(f > 1)) {
        smallestTexel(texture, channels, colour);
        return 0;
    }
    RtInt32 index;
    RtDouble blend;
    // With aspectExponent 0, f = 64 selects level 6 exactly, and f = 96 gives 6.585: level 6
    // blended 0.585 towards level 7.
    levelChoice(texture, std::log2(f) + texture->aspectExponent, &index, &blend);
    return RiTexturePyramidLevelsSample(channels, texture, g->s, g->t, index, blend, colour);
}

RtStatus RiTexturePyramidFilterDecomposed(RtShadingState *state, RtDouble *colour, RtInt32 channels,
                                          RtTexture *texture) {
    if (!state || !colour || !texture || !state->globals) return SH_REFUSED;
    const RtShadingGlobals *g = state->globals;
    if (g->ds <= 0 || shFilterFactor(state) == 0) return RiTextureSamplePoint(colour, channels, texture);
    RtAAContext *context = RiAAContextGetFromShading(state);
    RtAAState *aa = RiAAStateGet();
    if (!context || !aa) return RiTextureSamplePoint(colour, channels, texture);
    // count goes in as the limit on rectangles and comes back as the number delivered.
    RtInt32 count = aa->rectangleLimit2;
    RtDouble *rects = nullptr;
    const RtStatus got = RiAAContextGetDecomposedSTArea(context, 2, MAX_EXTENT, 0, &count, &rects);
    if (got != 0 || count <= 0 || !rects) {
        const RtStatus st = RiTextureSamplePoint(colour, channels, texture);
        if (st != 0) zero(colour, channels);
        return st;
    }
    // The s width of the first rectangle sets the level for all of them. A width of 1/64 gives
    // level 6 before aspectExponent is added, and a width of a whole period or more needs just the
    // smallest texel.
    RtDouble width = rects[1] - rects[0];
    if (width >= 1) {
        smallestTexel(texture, channels, colour);
        return 0;
    }
    if (width < MIN_RECT_WIDTH) width = MIN_RECT_WIDTH;
    RtInt32 index;
    RtDouble blend;
    levelChoice(texture, -std::log2(width) + texture->aspectExponent, &index, &blend);
    const RtDouble *r = rects;
    RiTexturePyramidLevelsSample(channels, texture, (r[0] + r[1]) / 2, (r[2] + r[3]) / 2, index, blend, colour);
    if (count > 1) {
        // The weights form a tent over the rectangle order, highest in the middle. For count 4 the
        // base is 1 and the weights are 1, 2, 2, 1, so the sum is divided by 6.
        const RtDouble base = count / 4.0;
        RtDouble weights = base;
        for (RtInt32 c = 0; c < channels; ++c) colour[c] *= base;
        for (RtInt32 i = 1; i < count; ++i) {
            // Rectangles lie six values apart; the first four are the s range and the t range, and
            // their midpoints are the sample positions.
            r = rects + 6 * (size_t)i;
            RtDouble more[3];
            RiTexturePyramidLevelsSample(channels, texture, (r[0] + r[1]) / 2, (r[2] + r[3]) / 2, index, blend,
                                         more);
            const RtDouble w = std::fmin(i, count - 1 - i) + base;
            for (RtInt32 c = 0; c < channels; ++c) colour[c] += w * more[c];
            weights += w;
        }
        for (RtInt32 c = 0; c < channels; ++c) colour[c] /= weights;
    }
    return 0;
}

// Reads channel 0 of a level with tightly packed rows, so a bordered level cannot be passed as it
// is. s and t are not wrapped here and should lie in [0, 1]; unusable arguments give 0.
RtDouble RiTextureLevelBilinear(RtInt32 width, RtInt32 height, RtDouble s, RtDouble t, RtInt32 channels,
                                const RtNat8 *texels) {
    if (!texels || width <= 0 || height <= 0 || channels <= 0) return 0;
    return bilinear(texels, width, height, width, 0, channels, 0, s, t) * BYTE_SCALE;
}

RtDouble RiTextureLevelBilinearFloat(RtInt32 width, RtInt32 height, RtDouble s, RtDouble t, RtInt32 channels,
                                     const RtSingle *texels) {
    if (!texels || width <= 0 || height <= 0 || channels <= 0) return 0;
    return bilinear(texels, width, height, width, 0, channels, 0, s, t);
}

// The texels must hold three interleaved channels, because the count is fixed here. Unusable
// arguments leave colour unchanged.
void RiTextureLevelBilinearRGB(RtDouble *colour, RtInt32 width, RtInt32 height, RtDouble s, RtDouble t,
                               const RtNat8 *texels) {
    if (!colour || !texels || width <= 0 || height <= 0) return;
    for (RtInt32 c = 0; c < 3; ++c) colour[c] = bilinear(texels, width, height, width, 0, 3, c, s, t) * BYTE_SCALE;
}

void RiTextureLevelBilinearRGBFloat(RtDouble *colour, RtInt32 width, RtInt32 height, RtDouble s, RtDouble t,
                                    const RtSingle *texels) {
    if (!colour || !texels || width <= 0 || height <= 0) return;
    for (RtInt32 c = 0; c < 3; ++c) colour[c] = bilinear(texels, width, height, width, 0, 3, c, s, t);
}

} // extern "C"
