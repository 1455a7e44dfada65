/*
 * noiseint.h - the noise families and turbulence, and 2-D texture spaces of the transform, row-offset and tiling kinds.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_NOISEINT_H
#define QUARN_SH_NOISEINT_H

/* Table sizes of the three noise families. */
#define SH_NOISE_CLASSIC_GRADIENTS 2048u /* 512 records of four, read flat */
#define SH_NOISE_CLASSIC_PERMUTATION 512u
#define SH_NOISE_PERLIN_SIZE 256u
#define SH_NOISE_IMPULSES 1001u
#define SH_NOISE_KERNEL 101u
#define SH_NOISE_MAX_OCTAVES 10u
#define SH_NOISE_MAX_IMPULSES_PER_CELL 1000u

/* The noise tables: built once by the main state's start and shared
 * read-only by the copies made for threads (owner is 0 in a copy). */
struct ShNoiseSpaces {
    RtInt32 started;
    RtInt32 owner;
    RtDouble *classicGradients;  /* SH_NOISE_CLASSIC_GRADIENTS */
    RtInt32 *classicPermutation; /* SH_NOISE_CLASSIC_PERMUTATION */
    RtDouble *perlinGradients;   /* 256 x 3 */
    RtNat8 *perlinPermutation;   /* 256 */
    RtDouble *impulses;          /* 1001 x (x, y, z, w) */
    RtNat8 *sparsePermutation;   /* 256 */
    RtDouble *kernel;            /* 101 */
    RtDouble *turbulence;        /* 11 normalisation factors by octave count */
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shNoiseSpacesStart(RtShadingState *s);
RtStatus shNoiseSpacesUpdate(RtShadingState *s);
RtStatus shNoiseSpacesTerminate(RtShadingState *s);
RtStatus shNoiseSpacesCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shNoiseSpacesFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shNoiseSpacesControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shNoiseSpacesControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shNoiseSpacesFunctions[];
extern const vmstub::Binding shNoiseSpacesNames[];

/* Builds every noise table into s (seeding the shared generator with fixed
 * seeds between a push and a pop of its state); 0 or SH_NO_MEMORY. */
RtStatus RiNoiseInitialise(RtShadingState *s);
/* Frees the tables an owning state holds. */
RtStatus RiNoiseTerminate(RtShadingState *s);

/* ---- Tiling texture spaces (kinds 1 to 4) ----------------------------------- */

#define SH_TILE_TABLE 1000u

/* The per-call record of the tiling lookups and footprint query. */
struct ShTilingWork {
    RtDouble centreS, centreT;
    RtDouble localS, localT;
    RtDouble widthS, widthT;
    RtDouble along, across;
    RtInt32 tile;
    RtDouble grooveCoverage;
    RtDouble filterScale;
    RtDouble edgeWeight;
    RtInt32 nearestEdge;  /* 0 none, 1 +s, 2 -s, 3 +t, 4 -t */
    RtInt32 orientation;  /* 1 unturned, 0 turned */
    RtDouble cornerS[4], cornerT[4];
    RtInt32 cornerCount;
    RtDouble originS, originT;
};

struct ShTiling;
typedef RtStatus (*ShTilingLookup)(ShTiling *record, ShTilingWork *work, RtDouble *s, RtDouble *t, RtInt32 *tile,
                                   RtDouble *ds, RtDouble *dt, RtDouble *dPds, RtDouble *dPdt);

/* The tiling family's record: arguments, derived values and the table of
 * tile numbers. */
struct ShTiling {
    RtInt32 kind;
    RtDouble width, height;
    RtNat32 strips;
    RtDouble offset;
    RtDouble scale, inverseScale;
    RtDouble groove;
    RtInt32 *tiles; /* SH_TILE_TABLE entries, owned */
    RtDouble courseHeight, cellLength;
    RtDouble small, large, band, stepS, stepT; /* herringbone */
    RtDouble courseShift;                      /* courses */
    RtDouble bandPeriod, stripShift;           /* bands */
    RtDouble halfGrooveS, halfGrooveT, grooveShareS, grooveShareT;
    RtInt32 tall;
    ShTilingWork work;
    ShTilingLookup lookup;
};

/* The family's methods (the texture space's dispatch calls these; the wood
 * planks call the lookup and the footprint query directly). */
ShTiling *shTilingCreate(void);
RtStatus shTilingDestroy(ShTiling *record);
ShTiling *shTilingCopy(const ShTiling *record);
RtStatus shTilingSetArg(ShTiling *record, RtInt32 id, const RtData *value);
RtStatus shTilingGetArg(ShTiling *record, RtInt32 id, RtData *value);
RtStatus shTilingReset(ShTiling *record);
/* The cell lookup of a kind (1 to 4), null for another. */
ShTilingLookup shTilingLookupOf(RtInt32 kind);
RtStatus shTilingFootprint(ShTiling *record, ShTilingWork *work);

/* ---- 2-D texture spaces -------------------------------------------------------- */

/* The transform family's record (kind 5). */
struct ShSpaceTransform {
    RtInt32 kind;
    RtTransform *transform; /* owned; its 2-D reduction after a reset */
    RtTransform *inverse;   /* owned; made by reset */
    RtInt32 mirror;
    RtInt32 path;           /* 0 none yet, 1 axis-aligned, 2 general */
    RtNat32 slot;           /* texture-space state slot of the shading state */
};

/* The row-offset family's record (kind 6). */
struct ShSpaceRows {
    RtInt32 kind;
    RtTexture *texture; /* not owned */
    RtDouble scaleFactor;
    RtDouble rowOffset;
    RtInt32 direction;
    RtDouble border;
};

typedef RtStatus (*ShSpaceReset)(void *record);
typedef RtStatus (*ShSpaceDestroy)(void *record);
typedef RtStatus (*ShSpaceTransformMethod)(void *record, void *work, RtDouble *s, RtDouble *t, RtInt32 *tile,
                                           RtDouble *ds, RtDouble *dt, RtDouble *dPds, RtDouble *dPdt);
typedef RtStatus (*ShSpaceFilter)(void *record, void *work);

struct RtTextureSpace2D {
    RtInt32 kind;   /* 1 to 6 */
    RtInt32 family; /* 0 tiling, 1 transform, 2 row offset */
    RtNat32 references;
    void *current;
    ShTiling *tiling;
    ShSpaceTransform *transform;
    ShSpaceRows *rows;
    RtFunc createData;
    ShSpaceDestroy destroyData;
    ShSpaceReset reset;
    ShSpaceTransformMethod transformMethod;
    ShSpaceFilter filter;
};

#endif
