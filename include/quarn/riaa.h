/*
 * riaa.h - anti-aliasing contexts and the anti-aliasing state of the
 * shading module: the footprint of the current shading sample, in pixel
 * plane (corner points, normals, a small polygon) and in texture space
 * (an s,t polygon or axis-aligned rectangles), for each kind of shading
 * situation. The renderers fire shading events; the state's event handler
 * moves the current context kind; shaders and texture filters ask the
 * current context for the footprint.
 */
#ifndef QUARN_RIAA_H
#define QUARN_RIAA_H

#include "quarn/rishader.h"
#include "quarn/rishadevent.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

/* Context kinds. */
#define RI_AA_KIND_NONE 0
#define RI_AA_KIND_SCREEN 1
#define RI_AA_KIND_REFLECTED 2
#define RI_AA_KIND_REFRACTED 3
#define RI_AA_KIND_SECONDARY 4
#define RI_AA_KIND_LIGHTS 5
#define RI_AA_KIND_BAKING 6
#define RI_AA_KIND_PATCH 7
#define RI_AA_KINDS 8

/* Method data kinds of a context. */
#define RI_AA_DATA_NONE 9999
#define RI_AA_DATA_FIXED 3
#define RI_AA_DATA_POINTS 4
#define RI_AA_DATA_ANALYTIC 5

/* Type id of a value that points at doubles (arguments 4 and 5 of the
 * explicit-point method). */
#define RI_AA_TYPE_DOUBLE_PTR 14

/* Anti-aliasing flag word bits (control 0x5001C) read by the flag control. */
#define RI_AA_FLAG_ST_SAMPLE_TYPE5 0x8u  /* ST range slot 0 from the current context */
#define RI_AA_FLAG_ST_SCREEN 0x10u       /* ST range slot 1 */
#define RI_AA_FLAG_PP_SCREEN 0x20u
#define RI_AA_FLAG_PP_RAYS 0x40u
#define RI_AA_FLAG_ENV_CUBE 0x80u
#define RI_AA_FLAG_ST_LIGHTS 0x200u      /* ST range slot 2 */
#define RI_AA_FLAG_PP_LIGHTS 0x400u
#define RI_AA_FLAG_ST_BAKE_PATCH 0x800u  /* ST range slot 3 */

/* The maximum ray depth assumed when the standard renderer's control
 * 0xC0013 cannot be read: the kind stack then has room for 10 + 10 kinds. */
#define RI_AA_DEFAULT_RAY_DEPTH 10

typedef struct RtAAContext RtAAContext;
typedef struct RtAAState RtAAState;
typedef struct RtShadeContext RtShadeContext;

/* Method slots (stored as RtFunc in the context). */
typedef RtStatus (*RtAAArgMethod)(RtAAContext *context, RtInt32 id, RtData *value);
typedef RtStatus (*RtAADestroyMethod)(RtAAContext *context);
typedef void *(*RtAACopyMethod)(void *data);
typedef RtStatus (*RtAAProjectMethod)(const RtDouble world[3], RtDouble *x, RtDouble *y, void *data);
typedef RtStatus (*RtAASTPolyMethod)(RtAAContext *context, RtInt32 mode, RtInt32 *count, RtDouble **points);
typedef RtStatus (*RtAASTRectsMethod)(RtAAContext *context, RtInt32 mode, RtDouble maxExtent, RtInt32 clamp,
                                      RtInt32 *count, RtDouble **rectangles);
typedef RtStatus (*RtAAEventMethod)(RtShadingState *state, RtAAContext *context, RtNat32 event, void *data,
                                    RtInt32 kind);
/* The footprint polygon: a ring of shade contexts (generic references). */
typedef RtGenericReference *(*RtAAPPPolyMethod)(RtAAContext *context, RtInt32 mode);
typedef RtStatus (*RtAACoordsMethod)(RtAAContext *context, RtInt32 *count, RtDouble **points);
typedef RtStatus (*RtAACoordsNMethod)(RtAAContext *context, RtInt32 *count, RtDouble **points, RtDouble **normals);

/* An anti-aliasing context: the footprint of one kind of shading situation,
 * answered by the method set installed in its slots. */
struct RtAAContext {
    RtAAContext *next;          /* links copies on the pushed-context stack */
    RtInt32 enabled;            /* 0: every footprint query fails */
    void *methodData;           /* the method set's record, owned */
    RtDouble softness;
    RtDouble currentSoftness;
    RtDouble softnessEpsilon;
    RtDouble currentSoftnessEpsilon;
    RtFunc ppSetArg;            /* RtAAArgMethod */
    RtFunc stSetArg;            /* RtAAArgMethod */
    RtFunc ppGetArg;            /* RtAAArgMethod */
    RtFunc stGetArg;            /* RtAAArgMethod */
    RtFunc destroyData;         /* RtAADestroyMethod */
    RtFunc copyData;            /* RtAACopyMethod */
    RtFunc projectToScreen;     /* RtAAProjectMethod */
    RtFunc getSTAreaPoly;       /* RtAASTPolyMethod */
    RtFunc getDecomposedSTArea; /* RtAASTRectsMethod */
    RtFunc handleEvent;         /* RtAAEventMethod */
    RtFunc getPPAreaPoly;       /* RtAAPPPolyMethod */
    RtFunc getSPPCoordsPw;      /* RtAACoordsMethod */
    RtFunc getSPPCoordsPwN;     /* RtAACoordsNMethod */
    RtFunc getSPPCoordsP;       /* RtAACoordsMethod */
    RtFunc savedPP[4];          /* the last four slots, while swapped for an image */
    RtInt32 methodDataKind;     /* RI_AA_DATA_* */
};

/* The shading state's anti-aliasing state (a thread's copy of the shading
 * state has its own copy). It also carries the words the light parts use
 * while a point is lit. */
struct RtAAState {
    RtAAContext *contexts[RI_AA_KINDS]; /* by kind; slot 0 always null */
    RtInt32 currentKind;
    RtEventHandler *handler;
    RtAAContext *pushed;        /* stack of pushed copies */
    RtInt32 *kindStack;         /* maximum ray depth + 10 entries, from image start */
    RtInt32 kindStackDepth;
    RtInt32 kindStackCapacity;
    RtDouble halfPixelWidth, halfPixelHeight;
    RtDouble sampleHalfWidth, sampleHalfHeight;
    RtDouble shadingNormal[3];
    RtInt32 method;             /* control 0x5001B, 1 to 5, default 2 */
    RtInt32 rectangleLimit1, rectangleLimit2, texelThreshold;
    RtInt32 stFootprintValid;
    RtFunc stRange[4];          /* (shading state, range out) */
    RtFunc stRangeExtended[4];  /* (shading state, range out, diagonal range out) */
    RtFunc textureFilters[8];   /* installed by the texture filter selection */
    RtInt32 enabled;
    RtInt32 alphaRaySample;
    RtDouble eyeToScreenCentre[3];
    void *shadowRecord;         /* set while a transparency shadow is evaluated */
    RtDouble minimumSHalfWidth, minimumTHalfWidth;
    /* The light parts: cleared before each light of a group is evaluated at
     * a point, and the light sample of a running hard or transparent shadow
     * test. */
    void *light;
    void *lightSample;
    /* Opening brackets refused because the kind stack was full (or absent):
     * their closing brackets are passed over, one for each. */
    RtInt32 refusedBrackets;
};

/* ST range slots: (shading state, range out: s min, s max, t min, t max) and
 * (shading state, range out, diagonal range out: t-s min, t-s max, t+s min,
 * t+s max). */
typedef RtStatus (*RtAASTRangeMethod)(RtShadingState *state, RtDouble range[4]);
typedef RtStatus (*RtAASTRangeExtendedMethod)(RtShadingState *state, RtDouble range[4], RtDouble diagonal[4]);

/* ---- Contexts --------------------------------------------------------------- */

RI_API RtAAContext *RiAAContextCreate(void);
RI_API RtStatus RiAAContextDestroy(RtAAContext *context);
RI_API RtAAContext *RiAAContextCopy(RtAAContext *context);
RI_API RtStatus RiAAContextPPConfigure(RtAAContext *context, RtInt32 method, RtInt32 kind);
RI_API RtStatus RiAAContextSTConfigure(RtAAContext *context, RtInt32 method, RtInt32 kind);
RI_API RtStatus RiAAContextPPSetArg(RtAAContext *context, RtInt32 id, RtData *value);
RI_API RtStatus RiAAContextSTSetArg(RtAAContext *context, RtInt32 id, RtData *value);
RI_API RtStatus RiAAContextPPGetArg(RtAAContext *context, RtInt32 id, RtData *value);
RI_API RtStatus RiAAContextSTGetArg(RtAAContext *context, RtInt32 id, RtData *value);
RI_API RtStatus RiAAContextSetSoftness(RtAAContext *context, RtDouble softness);
RI_API RtInt32 RiAAContextSetEnabled(RtAAContext *context, RtInt32 enabled);
RI_API RtInt32 RiAAContextGetEnabled(RtAAContext *context);

/* ---- The kind table and the current context --------------------------------- */

RI_API RtStatus RiAAContextSetShadingContext(RtAAContext *context, RtInt32 kind);
RI_API RtAAContext *RiAAContextGetShadingContext(RtInt32 kind);
RI_API RtAAContext *RiAAContextGet(void);
RI_API RtAAContext *RiAAContextGetFromShading(RtShadingState *state);
RI_API RtStatus RiAAContextSet(RtAAContext *context);
RI_API RtStatus RiAAContextPush(RtAAContext *context);
RI_API RtAAContext *RiAAContextPop(void);
RI_API RtStatus RiAAContextSetDefaults(void);
/* The calling thread's anti-aliasing state, or null. */
RI_API RtAAState *RiAAStateGet(void);

/* ---- Footprint queries ------------------------------------------------------- */

RI_API RtGenericReference *RiAAContextGetPPAreaPoly(RtAAContext *context, RtInt32 mode);
RI_API RtStatus RiAAContextGetSPPCoordsPw(RtAAContext *context, RtInt32 *count, RtDouble **points);
RI_API RtStatus RiAAContextGetSPPCoordsP(RtAAContext *context, RtInt32 *count, RtDouble **points);
RI_API RtStatus RiAAContextGetSPPCoordsPwN(RtAAContext *context, RtInt32 *count, RtDouble **points,
                                           RtDouble **normals);
RI_API RtStatus RiAAContextGetSTAreaPoly(RtAAContext *context, RtInt32 mode, RtInt32 *count, RtDouble **points);
RI_API RtStatus RiAAContextGetDecomposedSTArea(RtAAContext *context, RtInt32 mode, RtDouble maxExtent,
                                               RtInt32 clamp, RtInt32 *count, RtDouble **rectangles);

/* ---- Method sets (installed by the configure calls) -------------------------- */

/* Texture space: 1 pixel polygon, 5 analytic; pixel plane: 1 pixel polygon,
 * 2 analytic; the light-evaluation (shadow) behaviour of kind 5. */
RI_API RtStatus RiAASTPixelConfigure(RtAAContext *context, RtInt32 kind);
RI_API RtStatus RiAASTAnalyticConfigure(RtAAContext *context, RtInt32 kind);
RI_API RtStatus RiAAPPPixelConfigure(RtAAContext *context, RtInt32 kind);
RI_API RtStatus RiAAPPAnalyticConfigure(RtAAContext *context, RtInt32 kind);
RI_API RtStatus RiAAShadowConfigure(RtAAContext *context, RtInt32 kind);
/* Fixed and explicit footprints: ST 3 and 4, PP 3 and 4. */
RI_API RtStatus RiAASTFixedConfigure(RtAAContext *context, RtInt32 kind);
RI_API RtStatus RiAASTPointsConfigure(RtAAContext *context, RtInt32 kind);
RI_API RtStatus RiAAPPFixedConfigure(RtAAContext *context, RtInt32 kind);
RI_API RtStatus RiAAPPPointsConfigure(RtAAContext *context, RtInt32 kind);

/* ---- Event hand-offs to a given context (each answers 0) ---------------------- */

/* rectangle: x min, x max, y min, y max. */
RI_API RtStatus RiAAContextSetForScreenSample(RtAAContext *context, void *ignored, const RtDouble rectangle[4]);
RI_API RtStatus RiAAContextUpdateForReflectedRay(RtAAContext *context, RtShadingGlobals *globals,
                                                 RtDouble direction[3]);
RI_API RtStatus RiAAContextUpdateForRefractedRay(RtAAContext *context, RtShadingGlobals *globals,
                                                 RtDouble direction[3]);
RI_API RtStatus RiAAContextUpdateForUndefSecondaryRay(RtAAContext *context, RtShadingGlobals *globals,
                                                      RtDouble direction[3]);
RI_API RtStatus RiAAContextPReset(RtAAContext *context);
RI_API RtStatus RiAAContextSTReset(RtAAContext *context);

/* ---- Operations without effect (they accept anything and answer 0) ----------- */

RI_API RtStatus RiAAContextFilteringBegin(RtAAContext *context);
RI_API RtStatus RiAAContextFilteringEnd(RtAAContext *context);
RI_API RtStatus RiAAContextShadowBegin(RtAAContext *context);
RI_API RtStatus RiAAContextShadowEnd(RtAAContext *context);
RI_API RtStatus RiAAContextVertexShadeBegin(RtAAContext *context);
RI_API RtStatus RiAAContextVertexShadeEnd(RtAAContext *context);
RI_API RtStatus RiAAContextUpdateForFiltering(RtAAContext *context);
RI_API RtStatus RiAAContextUpdateForShadowTest(RtAAContext *context);
RI_API RtStatus RiAAContextPolygonInitialise(RtAAContext *context);
RI_API RtStatus RiAAContextPwReset(RtAAContext *context);
RI_API RtStatus RiAAContextScnReset(RtAAContext *context);
RI_API RtStatus RiAAContextViewReset(RtAAContext *context);

/* ---- The state's event callbacks (shading state, event, datum) → 0 ------------- */

/* Image start and end: the contexts' handle-event slots, ORed. */
RI_API RtStatus RiAAContextInitThread(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextTermThread(RtShadingState *state, RtNat32 event, void *data);
/* Brackets: they move the current kind through the kind stack and never
 * fail. A bracket that would overflow the kind stack, or close an empty
 * one, is passed over together with its matching close. */
RI_API RtStatus RiAAContextFrontSampleBegin(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextFrontSampleEnd(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextBackSampleBegin(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextBackSampleEnd(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextLightsBegin(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextLightsEnd(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextReflectedRayBegin(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextReflectedRayEnd(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextRefractedRayBegin(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextRefractedRayEnd(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextSecondaryRayBegin(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextSecondaryRayEnd(RtShadingState *state, RtNat32 event, void *data);
RI_API RtStatus RiAAContextStReset(RtShadingState *state, RtNat32 event, void *data);

/* Registers (unregisters) the state's event handler with the shading core. */
RI_API RtStatus RiAAEventHandlerRegister(void);
RI_API RtStatus RiAAEventHandlerUnregister(void);

/* ---- Flag control (control 0x5001C) and the s,t range pairs --------------------- */

RI_API RtStatus RiShadingSetAntiAliasFlags(RtBitfield flags);
RI_API RtBitfield RiShadingGetAntiAliasFlags(void);
RI_API RtStatus RiShadingApplyAntiAliasFlags(void);
RI_API RtStatus RiAASTRangeFromContext(RtShadingState *state, RtDouble range[4]);
RI_API RtStatus RiAASTRangeExtendedFromContext(RtShadingState *state, RtDouble range[4], RtDouble diagonal[4]);
RI_API RtStatus RiAASTRangeFromPixel(RtShadingState *state, RtDouble range[4]);
RI_API RtStatus RiAASTRangeExtendedFromPixel(RtShadingState *state, RtDouble range[4], RtDouble diagonal[4]);

/* ---- Analytic footprints: texture space, pixel plane and shadows ------------- */

typedef struct RtTransform RtTransform;
typedef struct RtPrim RtPrim;
struct RtGenericReference;

/* Points a footprint keeps (s,t polygon points, explicit corners). */
#define RI_AA_MAX_POINTS 20
/* Doubles of one rectangle record: s min, s max, t min, t max and two more. */
#define RI_AA_RECT_DOUBLES 6

/* One ray bounce on the way from the eye to the current point. */
typedef struct RtAAHitRecord {
    RtInt32 reflection;         /* 1 reflection, 0 refraction */
    RtTransform *transform;     /* made with the stack, destroyed with it */
    RtInt32 displacementCached;
    RtDouble hitPoint[3];       /* "Pw" when the ray was spawned */
    RtDouble normal[3];         /* "N" */
    RtDouble incident[3];       /* "unitI" (refractions) */
    RtDouble direction[3];      /* the spawned ray's direction (refractions) */
    RtDouble planeConstant;     /* normal . hit point */
    RtDouble displacement[3];
    void *poly;
    RtPrim *prim;
} RtAAHitRecord;

/* What the shading core points the state's shadow record at while it
 * evaluates a transparency shadow: the shadow ray's unit direction (from
 * the receiving point towards the light) and the distance along it. */
typedef struct RtAAShadowRecord {
    RtDouble direction[3];
    RtDouble distance;
} RtAAShadowRecord;

/* The datum of the ray events 14, 16 and 18: the new ray's direction and
 * its origin. */
typedef struct RtAARayEventData {
    const RtDouble *direction;
    const RtDouble *origin;
} RtAARayEventData;

/* The analytic footprint record (method data kind 5), shared by texture-space
 * method 5 (and 1), pixel-plane method 2 and the light-evaluation method. */
typedef struct RtAAAnalyticData {
    RtDouble axisA[2];          /* s,t offset of screen offset (+w, +h) */
    RtDouble axisB[2];          /* s,t offset of screen offset (+w, -h) */
    RtDouble centre[2];         /* decomposition centre (s, t) */
    RtDouble points[RI_AA_MAX_POINTS][3]; /* s,t polygon; also the corner points */
    RtInt32 pointCount;
    RtInt32 rectangleCapacity;
    RtInt32 rectangleCount;
    RtDouble *rectangles;       /* rectangleCapacity records of RI_AA_RECT_DOUBLES */
    RtAAHitRecord *hits;
    RtInt32 hitDepth;
    RtInt32 hitCapacity;
    RtInt32 hitOverflow;        /* pushes refused because the stack was full */
    RtInt32 footprintScaled;
    RtDouble footprintScale;
    RtInt32 clamp;
    /* Footprint polygon: the primitive, vertex block size and tag the four
     * buffers were sized for, the buffers and the ring of four contexts. */
    RtPrim *bufferPrim;
    RtNat32 bufferSize;
    RtNat32 bufferTag;
    void *buffers[4];
    struct RtGenericReference *ring;
    RtInt32 ringExists;
    /* The pixel-coverage polygon last handed out (pixel-plane method 1). */
    struct RtGenericReference *pixelRing;
    /* Corner outputs. */
    RtDouble cornerNormals[4][3];
    RtDouble cornerPoints[4][3];
    /* Normals of the ring members a PwN query returns. */
    RtDouble ringNormals[RI_AA_MAX_POINTS][3];
    /* Bracketing cache: the polygon, its projection axes, and the offsets of
     * the vertex normal and position properties (-1 when absent). */
    void *cachePoly;
    RtInt32 cacheU, cacheV;
    RtInt32 normalOffset, positionOffset;
    RtInt32 twoPoint;
    RtFunc noneDisplacement;    /* the "none" displacement entry */
    /* Image-plane projection: U x V, (U x V).(M - E), E - M, U/|U|^2,
     * V/|V|^2 and E. */
    RtDouble planeNormal[3];
    RtDouble planeConstant;
    RtDouble eyeMinusCentre[3];
    RtDouble uScaled[3];
    RtDouble vScaled[3];
    RtDouble eye[3];
    RtDouble coneSpread;
    RtAAState *state;
    /* Light evaluation: the receiving point recorded at event 7. */
    RtDouble recvPw[3], recvN[3], recvNg[3], recvUnitI[3];
    RtDouble recvModI, recvRayLength;
    RtFunc recvDisplacement;
    void *recvPoly;
    RtPrim *recvPrim;
    RtDouble recvPlaneConstant;
    RtAAContext *enclosing;
    RtDouble lightPoint[3];
    RtInt32 lightPointSet;
} RtAAAnalyticData;

/* Bends the three rays (centre, corner A, corner B: an origin and a
 * direction each) through one hit record. */
RI_API RtStatus RiAAFootprintRaysBend(const RtAAHitRecord *record, RtDouble origins[3][3],
                                      RtDouble directions[3][3]);

RI_EXTERN_C_END


#endif
