/*
 * ripattern.h - patterns: small procedural colour textures of five kinds
 * (wood, wood planks, stone grains, tiles, bricks), set through numbered,
 * typed arguments and sampled at the current shading point or over the
 * area of the current sample.
 */
#ifndef QUARN_RIPATTERN_H
#define QUARN_RIPATTERN_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Kinds (argument 1, an RtEnum). */
#define RI_PATTERN_WOOD 1
#define RI_PATTERN_PLANKS 2
#define RI_PATTERN_STONE 3
#define RI_PATTERN_TILES 4
#define RI_PATTERN_BRICKS 5

/* The answer to a refused argument or a pattern without data. */
#define RI_PATTERN_REFUSED 2u

/* A kind's method set, installed as a whole when the kind is set. */
typedef struct RtPatternMethods {
    void *(*createData)(void);
    RtStatus (*destroyData)(void *data);
    void *(*copyData)(const void *data);
    RtStatus (*reset)(void *data);
    RtStatus (*getArg)(void *data, RtInt32 id, RtData *value);
    RtStatus (*setArg)(void *data, RtInt32 id, const RtData *value);
    RtStatus (*samplePoint)(void *data, RtDouble colour[3]);
    RtStatus (*sampleArea)(void *data, RtDouble colour[3]);
} RtPatternMethods;

typedef struct RtPattern {
    RtInt32 kind;
    void *data;
    RtPatternMethods methods;
} RtPattern;

RI_API RtPattern *RiPatternCreate(void);
RI_API RtStatus RiPatternDestroy(RtPattern *pattern);
RI_API RtPattern *RiPatternCopy(RtPattern *pattern);
RI_API RtStatus RiPatternReset(RtPattern *pattern);
RI_API RtStatus RiPatternSetArg(RtPattern *pattern, RtInt32 id, const RtData *value);
RI_API RtStatus RiPatternGetArg(RtPattern *pattern, RtInt32 id, RtData *value);
RI_API RtStatus RiPatternSamplePoint(RtPattern *pattern, RtDouble colour[3]);
RI_API RtStatus RiPatternSampleArea(RtPattern *pattern, RtDouble colour[3]);

/* The method sets of the kinds. */
RI_API extern const RtPatternMethods RiPatternWoodMethods;
RI_API extern const RtPatternMethods RiPatternPlanksMethods;
RI_API extern const RtPatternMethods RiPatternStoneMethods;
RI_API extern const RtPatternMethods RiPatternTilesMethods;
RI_API extern const RtPatternMethods RiPatternBricksMethods;

RI_EXTERN_C_END

#endif
