/*
 * brickint.h - the brick and tile patterns with their area sampling.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_BRICKINT_H
#define QUARN_SH_BRICKINT_H

struct ShBrickTiles {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shBrickTilesStart(RtShadingState *s);
RtStatus shBrickTilesUpdate(RtShadingState *s);
RtStatus shBrickTilesTerminate(RtShadingState *s);
RtStatus shBrickTilesCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shBrickTilesFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shBrickTilesControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shBrickTilesControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shBrickTilesFunctions[];
extern const vmstub::Binding shBrickTilesNames[];

/* ---- Brick pattern (pattern kind 5) ------------------------------------------------ */

constexpr int SH_PATTERN_RANDOM_COUNT = 127;
constexpr RtNat32 SH_BRICK_SEED = 23;
constexpr RtNat32 SH_TILE_SEED = 23;

struct ShBrickData {
    /* Arguments 43 to 56. */
    RtDouble scale, length, height, headerLength, joint;
    RtDouble stretcher1[3], stretcher2[3], header1[3], header2[3], mortar[3];
    RtDouble wobbleScale, wobbleAmount;
    RtInt32 bond;
    RtDouble softness;
    /* Random brick values, drawn once at creation. */
    RtDouble random[SH_PATTERN_RANDOM_COUNT];
    /* Derived at reset. */
    RtDouble P1, P2, P3, invP1, invP2, invP3, invP13, halfInvP2;
    RtDouble M, L1, L2, L3;
    RtDouble stretcherEdges[4], headerEdges[4], courseEdges[4];
    RtDouble q, frequency, amplitude, shift;
    RtDouble jU, jV, jH, jF;
    RtDouble low, high, rb, ra, minU, minV;
    RtDouble average[3];
};

/* The share of mortar in the box [U0, U1] x [V0, V1] of brick coordinates
 * (U in stretcher periods, or stretcher-and-header units for the Flemish
 * bonds; V in courses), 0 to 1. */
RtDouble shBrickMortarCoverage(const ShBrickData *d, RtDouble U0, RtDouble U1, RtDouble V0, RtDouble V1);
/* The point sample at (s, t) into colour; returns the brick mask (0 in the
 * mortar, 1 inside a brick); bond 0 leaves colour untouched and returns 1. */
RtDouble shBrickPointAt(const ShBrickData *d, RtDouble s, RtDouble t, RtDouble colour[3]);
RtStatus shBrickSampleArea(void *data, RtDouble colour[3]);

/* ---- Tile pattern (pattern kind 4) ------------------------------------------------- */

struct ShTileData;
/* The colour (and mask, when wanted or for layouts 3 to 7) of the tile at
 * cell coordinates (X, Y); c is the detail factor (1 for point samples). */
using ShTileShape = RtDouble (*)(RtDouble X, RtDouble Y, const ShTileData *d, RtDouble colour[3], bool maskWanted,
                                 RtDouble c);
/* Share of the footprint in the centre's tile; below 1 also a point in the
 * neighbouring tile or shade. */
using ShTileFraction = RtDouble (*)(RtDouble cx, RtDouble cy, RtDouble wx, RtDouble wy, RtDouble k,
                                    const ShTileData *d, RtDouble *xn, RtDouble *yn);
/* Share of the box [x0, x1] x [y0, y1] (cell units) lying in joints. */
using ShTileCoverage = RtDouble (*)(RtDouble x0, RtDouble x1, RtDouble y0, RtDouble y1, const ShTileData *d);

struct ShTileData {
    /* Derived at reset. */
    RtDouble P0, P1, invP0, invP1;
    RtDouble jt, js, band, roundCentre, aspect, slope;
    RtDouble e[4];  /* e1 to e4 */
    RtDouble f34[2]; /* f3, f4 (g1, g2 in layouts 2 and 3) */
    RtDouble f12[2]; /* f1, f2 */
    RtDouble frequency;
    /* Arguments 32 to 42. */
    RtDouble size;
    RtInt32 layout;
    RtDouble tileLength, tileWidth, jointWidth;
    RtDouble colourA[3], colourB[3], jointColour[3];
    RtDouble softness, variation, variationScale;
    /* Area-sampling thresholds, derived. */
    RtDouble detailStart, detailEnd, averageStart, fadeStart, averageSlope, detailSlope, fadeSlope;
    RtDouble minWidthS, minWidthT;
    RtDouble average[3];
    RtDouble random[SH_PATTERN_RANDOM_COUNT];
    ShTileShape shape;
    ShTileFraction fraction;
    ShTileCoverage coverage;
};

/* The layout's three functions; false for a layout outside 0 to 7. */
bool shTileInstallLayout(ShTileData *d, RtInt32 layout);
/* The shared edge test: the share of a footprint (wx, wy) at (x, y) of its
 * tile that stays in the tile, the crossing (1 along t, 0 along s) and the
 * signed step towards the crossed edge. */
RtDouble shTileNearestEdge(RtDouble x, RtDouble y, RtDouble wx, RtDouble wy, RtInt32 *turn, RtDouble *d);
/* The point sample at (s, t). */
RtStatus shTilePointAt(const ShTileData *d, RtDouble s, RtDouble t, RtDouble colour[3]);
RtStatus shTileSampleArea(void *data, RtDouble colour[3]);
/* Per-layout functions of the area sampler (pattilearea.cpp). */
extern const ShTileFraction shTileFractions[8];
extern const ShTileCoverage shTileCoverages[8];
extern const ShTileShape shTileShapes[8];

#endif
