/*
 * risky.h - sky lights of the photometric library (module 76): the six sky
 * luminance models, the sky light's render data, its arguments,
 * preparation, power and radiance, and the adaptive hemisphere mesh that
 * samples it for a shaded point.
 *
 * A light shader outside the library owns a sky light: it creates the
 * render data, sets its arguments, stores it in its generic light's
 * render-data slot, prerenders it before a render, samples it per point
 * (RiLightSkySamplesInitialise, then RiLightSkyRefineSolution when that
 * leaves no sample list) and destroys it. The operations are reached through
 * RiCallBackGet with the RI_CALLBACK_SHPRO_SKY_* ids of rishpro.h.
 */
#ifndef QUARN_RISKY_H
#define QUARN_RISKY_H

#include "quarn/ribase.h"
#include "quarn/riemission.h"
#include "quarn/rilight.h"
#include "quarn/rixform.h"

RI_EXTERN_C_BEGIN

/* Zenith luminance (cd/m2) for the solar altitude (radians). */
typedef RtDouble (*RtSkyZenithFunc)(RtDouble solarAltitude);
/* Luminance relative to the zenith of a sky element at altitude h, for the
 * solar altitude hs and the angle g between element and sun (radians). */
typedef RtDouble (*RtSkyDistributionFunc)(RtDouble h, RtDouble hs, RtDouble g);

/* The pair of functions of a sky type 1 to 6; 0x40000012 for another type. */
RI_API RtStatus RiSkyModelGet(RtInt32 skyType, RtSkyZenithFunc *zenith, RtSkyDistributionFunc *distribution);

typedef struct RtSkyPatch RtSkyPatch;

/* The sky light's render data (zeroed at creation). */
typedef struct RtLightSkyRenderData {
    RtDouble zenithOverride;    /* argument 2; not 0: replaces the model's zenith luminance */
    RtDouble minimumQuality;    /* argument 4 */
    RtDouble maximumQuality;    /* argument 12 */
    RtDouble threshold;         /* argument 13, at least 0.001 */
    RtDouble jitter;            /* argument 14, 0 to 1 */
    RtDouble *jitterPointer;    /* &jitter when at least 0.0001, else null */
    RtDouble temperature;       /* argument 1, kelvin; 0 none */
    RtDouble *skyColour;        /* the colour handle's colour, or the filter colour */
    RtDouble skyDistance;       /* 1.01 x the diagonal of the scene's bounds */
    RtDouble skyDistanceSquared;
    RtDouble inverseSkyDistance;
    RtNat32 minimumLevel;
    RtNat32 maximumLevel;       /* at most 9 */
    RtDouble solarAltitude;     /* radians, argument 6 */
    RtDouble solarAzimuth;      /* radians from north towards east, argument 7 */
    RtDouble zenithLuminance;   /* Lz, cd/m2 */
    RtInt32 overrideUnit;       /* argument 3: 0 times the sky colour's photometric value, 7 as it is */
    RtInt32 skyType;            /* argument 8, 1 to 6 */
    RtInt32 storedInteger;      /* argument 5, kept for the owner */
    RtInt32 ownsColourHandle;
    RtInt32 adaptive;           /* maximum level above minimum level */
    RtInt32 flags;              /* argument 11 */
    RtDouble filterColour[3];   /* argument 0 */
    RtDouble power[3];          /* radiance x solid angle over the dome, at prerender */
    RtDouble north[3];          /* argument 9 */
    RtDouble zenith[3];         /* argument 10 */
    RtDouble east[3];           /* north x zenith */
    RtDouble sunDirection[3];
    RtTransform *skyTransform;  /* local sky frame to world */
    RtSkyPatch *roots[4];       /* the hemisphere mesh */
    RtSkyPatch *currentRoot;    /* root with the largest error while refining */
    RtLightSample *vertexRing;  /* last corner vertex made */
    RtSkyPatch *rootAdjacency[4][2];
    RtSkyDistributionFunc distribution;
    RtSkyZenithFunc zenithFunction;
    RtEmissionSet *areaEmission; /* the sky area lights' table (made, used and freed by them) */
    /* Bookkeeping of this implementation. */
    void *colourHandle;         /* the owned colour handle */
    RtNat32 pointStamp;         /* counts the shaded points (vertex evaluation marks) */
    RtNat32 levelCap;           /* deepest level a split may reach in the current pass */
    RtLight *light;             /* the light of the point being sampled */
    RtLightContext *context;
    RtNat32 patchCount;         /* patches made so far */
    RtNat32 areaEmissionUsers;  /* sky area type data sharing the area emission table */
} RtLightSkyRenderData;

RI_API RtLightSkyRenderData *RiLightSkyRenderDataCreate(void);
RI_API RtStatus RiLightSkyRenderDataSetArg(RtLightSkyRenderData *data, RtInt32 code, const RtData *value);
RI_API RtStatus RiLightSkyRenderDataPrerender(RtLightSkyRenderData *data, RtLight *light);
RI_API void RiLightSkyEvaluatePower(RtLight *light, RtDouble out[3]);
RI_API RtStatus RiSkyRadiance(RtShader *lightShader, RtDouble altitude, RtDouble azimuth, RtDouble out[3]);
RI_API RtStatus RiLightSkyRenderDataDestroy(RtLightSkyRenderData *data);
RI_API RtStatus RiLightSkySamplesInitialise(RtLightContext *context, RtInt32 *lit, RtLightSkyRenderData *data);
RI_API RtStatus RiLightSkyRefineSolution(RtLightContext *context, RtDouble p0, RtDouble p1, RtDouble p2,
                                         RtInt32 flags, RtInt32 *lit, RtDouble *value);

/* The direction of the sky element at azimuth a and zenith angle z
 * (degrees) in the sky's frame. */
RI_API RtStatus RiLightSkyDirection(const RtLightSkyRenderData *data, RtDouble azimuth, RtDouble zenithAngle,
                                    RtDouble out[3]);

/* ---- The hemisphere mesh (for inspection) ---------------------------------- */

/* Patch flags. */
#define RI_SKY_PATCH_INDEX 0x3u
#define RI_SKY_PATCH_INVERTED 0x4u
#define RI_SKY_PATCH_ROOT 0x8u
#define RI_SKY_PATCH_NEVER_SPLIT 0x10u
#define RI_SKY_PATCH_LEVEL_SHIFT 5
#define RI_SKY_PATCH_LEVEL 0x1E0u
#define RI_SKY_PATCH_ACTIVE_LEAF 0x200u
#define RI_SKY_PATCH_BEST_SHIFT 10

struct RtSkyPatch {
    RtNat32 flags;
    RtSkyPatch *children[4];
    RtSkyPatch *parent;
    RtLightSample *centre;
    RtDouble solidAngle;
    RtLightSample *corners[3];
    RtLightSample *midpoints[3]; /* edge i (opposite corner i) once split */
    RtDouble error;              /* the patch's estimated error at the current point */
};

/* Splits an active leaf of the mesh (not refining): 1 in *split when done. */
RI_API RtStatus RiSkyPatchSplit(RtLightSkyRenderData *data, RtSkyPatch *patch, RtInt32 *split);
/* The neighbour across edge i (opposite corner i) within the active mesh:
 * the patch at the same level, or the coarser active leaf covering the
 * edge; null at the horizon. */
RI_API RtSkyPatch *RiSkyPatchNeighbour(RtLightSkyRenderData *data, RtSkyPatch *patch, RtInt32 edge);
/* Makes the four roots active leaves again. */
RI_API RtStatus RiSkyMeshReset(RtLightSkyRenderData *data);

RI_EXTERN_C_END

#endif
