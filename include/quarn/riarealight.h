/*
 * riarealight.h - area lights and goniometric line lights of the
 * photometric library (module 76).
 *
 * An area light emits from the polygons of one primitive: uniformly
 * (Lambertian), with the distribution of a goniometric light, or as a
 * window on a sky light. Each polygon becomes a root patch that every
 * shaded point subdivides as a restricted quad-tree (split by distance,
 * then, when adaptive, by estimated error). A goniometric line light emits
 * from polylines with a goniometric light's distribution; each segment is a
 * binary tree of pieces.
 *
 * A light shader outside the library drives them: it creates type data
 * and render data, sets arguments, stores the render data in its generic
 * light's render-data slot, prerenders, samples per point (refining when
 * the sampling leaves no list) and destroys. The operations are reached
 * through RiCallBackGet with the RI_CALLBACK_SHPRO_* ids of rishpro.h.
 */
#ifndef QUARN_RIAREALIGHT_H
#define QUARN_RIAREALIGHT_H

#include "quarn/ribase.h"
#include "quarn/rigeom.h"
#include "quarn/rigonio.h"
#include "quarn/rilight.h"
#include "quarn/risky.h"

RI_EXTERN_C_BEGIN

/* ---- Area lights --------------------------------------------------------------- */

/* Emission modes of the type data. */
#define RI_AREA_EMISSION_UNIFORM 0
#define RI_AREA_EMISSION_GONIO 1
#define RI_AREA_EMISSION_SKY 2

typedef struct RtLightAreaTypeData {
    RtInt32 mode;         /* RI_AREA_EMISSION_* */
    RtGenericPtr data;    /* null, the RtGonioLight or the RtLightSkyRenderData */
} RtLightAreaTypeData;

/* Patch flags. */
#define RI_AREA_PATCH_INDEX 0x3u
#define RI_AREA_PATCH_SHAPE 0xCu      /* 0 quad, 4 and 8 the two triangle orientations */
#define RI_AREA_PATCH_NEVER_SPLIT 0x10u
#define RI_AREA_PATCH_ROOT 0x20u
#define RI_AREA_PATCH_ACTIVE_LEAF 0x40u
#define RI_AREA_PATCH_CULLED 0x80u
#define RI_AREA_PATCH_LEVEL_SHIFT 8
#define RI_AREA_PATCH_BEST_SHIFT 12

typedef struct RtLightAreaPatch RtLightAreaPatch;
struct RtLightAreaPatch {
    RtNat32 flags;
    RtLightAreaPatch *children[4];
    RtLightAreaPatch *parent;
    RtLightSample *centre;       /* its data: RtLightAreaPatchData */
    RtLightSample *midpoints[4]; /* of edge i (corner i to the next) once split */
    RtLightSample *middle;       /* a quad's centre vertex once split */
};

typedef struct RtLightAreaPrimNode RtLightAreaPrimNode;

/* The light-specific data of a patch's centre sample. */
typedef struct RtLightAreaPatchData {
    RtDouble centre[3];
    RtDouble area;               /* in square units */
    RtDouble diameter;
    RtDouble ratio;              /* distance from the point / diameter */
    RtDouble plane[4];           /* unit normal and constant */
    RtDouble emitterCosine;
    RtDouble error;
    RtLightAreaPrimNode *node;
    void *polygon;               /* textured lights only */
    RtDouble patchColour[3];
    RtLightSample *corners[4];
    RtInt32 cornerCount;
    RtDouble aim[3];             /* the point the centre sample was aimed at */
    RtDouble raw[3];             /* the centre's own colour at the current point */
} RtLightAreaPatchData;

/* The render data of an area light (zeroed at creation). */
typedef struct RtLightAreaRenderData {
    RtDouble minimumQuality;      /* argument 0 */
    RtDouble maximumQuality;      /* argument 1 */
    RtDouble threshold;           /* argument 9, at least 0.001 */
    RtDouble temperature;         /* argument 6 */
    RtDouble value;               /* argument 5 */
    RtDouble jitterProbability;   /* argument 2 */
    RtDouble *jitter;             /* &jitterProbability when at least 0.0001 */
    RtDouble initialRatio;
    RtDouble refinementRatio;
    RtDouble photometricPower;
    RtDouble totalArea;
    RtInt32 units;                /* argument 4: 0, 3, 4, 5, 6 or 8 */
    RtInt32 gonioState;           /* 1 usable, 2 uniform fallback, 3 nothing emitted */
    RtPrim *primitive;            /* argument 3 */
    RtPrim *copy;                 /* the working copy made at prerender */
    RtPrim *lastShaded;
    RtInt32 lastAnswer;
    RtBoolean textured;           /* argument 10 */
    RtBoolean adaptive;
    RtBitfield lightFlags;        /* the light's patch-colour flags at prerender */
    RtGeomReference *expanded;    /* argument 8 (read only) */
    RtDouble filterColour[3];     /* argument 7 */
    RtDouble emittedColour[3];    /* radiometric exitance */
    RtLightAreaTypeData *typeData; /* argument 32 */
    RtLightAreaPatch *bestRoot;
    RtLightAreaPatch **roots;
    RtInt32 rootCount;
    RtLightAreaPrimNode *primNodes;
    RtLightSample *lastVertex;    /* the vertex ring (all vertex samples of the light) */
    RtLightSample *firstPrerenderVertex;
    RtLightSample *lastPrerenderVertex;
    void *vertexTree;             /* during prerender only */
    /* Bookkeeping of this implementation. */
    RtBoolean prerendered;        /* counted in the module-wide prerender count */
    RtNat32 pointStamp;
    RtDouble gonioNormal1[3];     /* the wrapped goniometric light's plane normals, flipped */
    RtDouble gonioNormal2[3];
    RtDouble gonioFactor;         /* this light's area normalising factor */
    RtLight *light;
    RtLightContext *context;
    RtNat32 patchCount;
    RtNat32 vertexCount;
} RtLightAreaRenderData;

RI_API RtLightAreaTypeData *RiLightAreaTypeDataCreate(void);
RI_API RtStatus RiLightAreaTypeDataDestroy(RtLightAreaTypeData *typeData);
RI_API RtLightAreaRenderData *RiLightAreaRenderDataCreate(void);
RI_API RtStatus RiLightAreaRenderDataDestroy(RtLightAreaRenderData *data);
RI_API RtStatus RiLightAreaRenderDataSetArg(RtLightAreaRenderData *data, RtInt32 index, const RtData *value);
RI_API RtStatus RiLightAreaRenderDataGetArg(RtLightAreaRenderData *data, RtInt32 index, RtData *value);
RI_API RtStatus RiLightAreaRenderDataPrerender(RtLightAreaRenderData *data, RtLight *light);
RI_API RtStatus RiLightAreaSamplesInitialise(RtLightContext *context, RtInt32 *lit, RtLightAreaRenderData *data);
RI_API RtStatus RiLightAreaRefineSolution(RtLightContext *context, RtDouble p0, RtDouble p1, RtDouble p2,
                                          RtInt32 flags, RtInt32 *more, RtDouble *value);
RI_API void RiLightAreaEvaluatePower(RtLight *light, RtDouble out[3]);
/* The module-wide count of prerendered area lights. */
RI_API RtNat32 RiLightAreaPrerenderCount(void);
/* Splits an active leaf (not refining, nothing evaluated): 1 in *split. */
RI_API RtStatus RiLightAreaPatchSplit(RtLightAreaRenderData *data, RtLightAreaPatch *patch, RtInt32 *split);

/* ---- Goniometric and sky area lights ------------------------------------------ */

RI_API RtLightAreaTypeData *RiLightAreaGonioTypeDataCreate(RtLight *areaLight, RtShader *gonioLight);
RI_API RtStatus RiLightAreaGonioTypeDataDestroy(RtLightAreaTypeData *typeData);
RI_API RtStatus RiLightAreaGonioRenderDataPrerender(RtLight *areaLight);
RI_API RtStatus RiLightAreaGonioSamplesInitialise(RtLightContext *context, RtInt32 *lit, RtLightAreaRenderData *data);
RI_API RtPrim *RiLightAreaGonioGetPrimitive(RtLight *areaLight);
RI_API void RiLightAreaGonioBindParameters(RtLight *areaLight, RtShader *wrapped);
RI_API RtStatus RiLightAreaGonioCreateShadow(RtLight *areaLight, RtShader *wrapped);
RI_API RtStatus RiLightAreaGonioDestroyShadow(RtLight *areaLight, RtShader *wrapped);
RI_API RtLightAreaTypeData *RiLightAreaSkyTypeDataCreate(RtLight *areaLight, RtShader *skyLight);
RI_API RtStatus RiLightAreaSkyTypeDataDestroy(RtLightAreaTypeData *typeData);
RI_API RtStatus RiLightAreaSkySamplesInitialise(RtLightContext *context, RtInt32 *lit, RtLightAreaRenderData *data);
RI_API RtStatus RiLightAreaSkyEvaluatePower(RtLight *skyLight, RtDouble out[3]);
RI_API RtPrim *RiLightAreaSkyGetPrimitive(RtLight *areaLight);
RI_API RtStatus RiLightAreaSkyCreateShadow(RtLight *areaLight, RtShader *wrapped);
RI_API RtStatus RiLightAreaSkyDestroyShadow(RtLight *areaLight, RtShader *wrapped);
/* The angles of direction v (from a point towards the emitter) about a
 * goniometric light's axis and the given (flipped) plane normals. */
RI_API void RiLightAreaGonioAngles(const RtGonioLight *light, const RtDouble normal1[3], const RtDouble normal2[3],
                                   const RtDouble v[3], RtDouble *phi, RtDouble *theta);

/* ---- Goniometric line lights ----------------------------------------------------- */

typedef struct RtLineSegmentNode RtLineSegmentNode;

typedef struct RtLightLineGonioRenderData {
    RtGonioLight *gonio;          /* argument 0 */
    RtBoolean usesEmission;
    RtPrim *primitive;            /* argument 1 */
    RtGeomReference *expanded;
    RtDouble minimumQuality;      /* argument 2 */
    RtDouble maximumQuality;      /* argument 3 */
    RtDouble minimumDensity;
    RtDouble maximumDensity;
    RtDouble jitter;              /* argument 4 */
    RtDouble *jitterPointer;
    RtDouble threshold;           /* argument 5 */
    RtDouble totalLength;
    RtDouble inverseTotalLength;
    RtDouble removedError;
    RtDouble photometricPower;
    RtLightSample *firstVertex;
    RtLightSample *lastVertex;
    RtLineSegmentNode **segments;
    RtInt32 segmentCount;
    RtNat32 *tags;
    RtInt32 tagCount;
    RtBoolean adaptive;
    RtDouble colour[3];
    /* Bookkeeping of this implementation. */
    RtDouble gonioNormal1[3];     /* the bound light's plane normals, flipped */
    RtDouble gonioNormal2[3];
    RtNat32 pointStamp;
    RtLightContext *context;
} RtLightLineGonioRenderData;

RI_API RtLightLineGonioRenderData *RiLightLineGonioRenderDataCreate(void);
RI_API RtStatus RiLightLineGonioRenderDataSetArg(RtLightLineGonioRenderData *data, RtInt32 code,
                                                 const RtData *value);
RI_API RtStatus RiLineGonioValidatePrimitive(RtPrim *primitive);
RI_API RtStatus RiLightLineGonioRenderDataPrerender(RtLightLineGonioRenderData *data, RtLight *light);
RI_API RtStatus RiLightLineGonioSamplesInitialise(RtLightContext *context, RtInt32 *lit,
                                                  RtLightLineGonioRenderData *data);
RI_API RtStatus RiLightLineGonioRefineSolution(RtLightContext *context, RtDouble p0, RtDouble p1, RtDouble p2,
                                               RtInt32 flags, RtInt32 *lit, RtDouble *value);
RI_API void RiLightLineGonioRenderDataDestroy(RtLightLineGonioRenderData *data);
RI_API RtStatus RiLightLineGonioShadowMapCreate(void *unused, RtShader *lightShader, RtPrim *primitive,
                                                RtShadowMap **map);

RI_EXTERN_C_END

#endif
