/*
 * rilight.h - lights of the shading module: the generic light every light
 * shader owns, light contexts and light samples, the current light list and
 * the lighting of a point, light groups, plug-in lights, shadow maps and
 * shadow tests, and the light scattered along rays in participating media.
 *
 * A light shader (class 0x50008) owns one RtLight; the light shader's
 * instance-initialise entry fills the light's method slots, its update
 * entry copies its arguments into the light. The shading core lights a
 * point through the light groups: every light of the current light list
 * belongs to exactly one group, and each group keeps the visible samples
 * found at the current point for the reflectance terms.
 */
#ifndef QUARN_RILIGHT_H
#define QUARN_RILIGHT_H

#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

typedef struct RtLight RtLight;
typedef struct RtLightContext RtLightContext;
typedef struct RtLightSample RtLightSample;
typedef struct RtLightGroup RtLightGroup;
typedef struct RtShadowMap RtShadowMap;
typedef struct RtLightMedium RtLightMedium;
typedef struct RtLightRayData RtLightRayData;
typedef struct RtPluginLight RtPluginLight;
typedef struct RtPluginLightReference RtPluginLightReference;
typedef struct RtReflectanceClass RtReflectanceClass;

/* Illumination models of a generic light. */
#define RI_LIGHT_MODEL_NONE 1        /* adds to the ambient sum only */
#define RI_LIGHT_MODEL_ONE_SAMPLE 2
#define RI_LIGHT_MODEL_SAMPLE_LIST 4
/* Stored as the model of a destroyed light. */
#define RI_LIGHT_DESTROYED 0x0DEADBEE

/* Light types (bits, from the prototype's light data). */
#define RI_LIGHT_TYPE_AMBIENT 8u
#define RI_LIGHT_TYPE_MODEL1 16u
#define RI_LIGHT_TYPE_POINT 32u
#define RI_LIGHT_TYPE_DISTANT 64u
#define RI_LIGHT_TYPE_SPOT 128u
#define RI_LIGHT_TYPE_EYE 256u

/* Shadow kinds, flags and options of a light. */
#define RI_SHADOW_SOFT 1              /* shadow maps */
#define RI_SHADOW_HARD 2              /* shadow rays */
#define RI_SHADOW_FLAG_TRANSPARENT 0x1u
#define RI_SHADOW_FLAG_FROM_CONTROL 0x8u /* take the flags from control 0x50007 */
#define RI_SHADOW_OPTION_APPROXIMATE 0x2u
#define RI_SHADOW_OPTION_EXTRA 0x10u

/* Capability bits of a light. */
#define RI_LIGHT_CAN_ILLUMINATE_RAYS 0x1u
#define RI_LIGHT_KIND_METHODS 0x4u

/* Method slots of a generic light (RiLightSetMethod). */
#define RI_LIGHT_METHOD_EVALUATE 0
#define RI_LIGHT_METHOD_FINISH 1
#define RI_LIGHT_METHOD_REFINE 2
#define RI_LIGHT_METHOD_POWER 3
#define RI_LIGHT_METHOD_CREATE_SHADOW 4
#define RI_LIGHT_METHOD_DESTROY_SHADOW 6
#define RI_LIGHT_METHOD_SOFT_SHADOW 7
#define RI_LIGHT_METHOD_HARD_SHADOW 8
#define RI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW 9
#define RI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW 10
#define RI_LIGHT_METHOD_SOFT_APPROXIMATION 11
#define RI_LIGHT_METHOD_HARD_APPROXIMATION 12
#define RI_LIGHT_METHOD_SOFT_EXTRA 13
#define RI_LIGHT_METHOD_HARD_EXTRA 14
#define RI_LIGHT_METHOD_FALL_OFF 15
#define RI_LIGHT_METHOD_INVERSE_FALL_OFF 16
#define RI_LIGHT_METHOD_GET_PRIMITIVE 18
#define RI_LIGHT_METHOD_ILLUMINATE_POINT 19
#define RI_LIGHT_METHOD_ILLUMINATE_RAY 20
#define RI_LIGHT_METHOD_CREATE_RAY_DATA 21
#define RI_LIGHT_METHOD_DESTROY_RAY_DATA 22
#define RI_LIGHT_METHOD_KIND_FIRST 23
#define RI_LIGHT_METHODS 29

/* Signatures of the method slots (stored as RtFunc). */
typedef RtStatus (*RtLightEvaluateMethod)(RtLight *light, RtLightContext **context);
typedef RtStatus (*RtLightFinishMethod)(RtLightContext *context);
typedef RtStatus (*RtLightRefineMethod)(RtLightContext *context, RtDouble p0, RtDouble p1, RtDouble p2,
                                        RtInt32 flags, RtInt32 *more, RtDouble *value);
typedef RtStatus (*RtLightPowerMethod)(RtLight *light, RtDouble rgb[3], RtInt32 *count);
typedef RtStatus (*RtLightShadowDataMethod)(RtLight *light);
typedef RtStatus (*RtLightShadowTest)(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                      RtInt32 *visible);
typedef RtStatus (*RtLightShadowApproximation)(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                               RtInt32 *visible, RtInt32 *mode);
typedef RtDouble (*RtLightFallOffMethod)(RtInt32 type, void *data, RtDouble distance, RtDouble squaredDistance);
typedef RtDouble (*RtLightInverseFallOffMethod)(RtInt32 type, void *data, RtDouble factor);
typedef RtStatus (*RtLightGetPrimitiveMethod)(RtLight *light, RtPrim **primitive);
/* Illuminate a point: (light, shadows wanted, primitive, polygon, point,
 * normal or null, three refinement parameters, out circular sample list). */
typedef RtStatus (*RtLightIlluminateMethod)(RtLight *light, RtInt32 shadows, RtPrim *primitive, void *polygon,
                                            const RtDouble point[3], const RtDouble normal[3], RtDouble p0,
                                            RtDouble p1, RtDouble p2, RtLightSample **samples);
/* Illuminate a ray segment through a medium, adding into colour. */
typedef RtStatus (*RtLightIlluminateRayMethod)(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                               RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                               RtDouble quality, RtDouble budget, RtDouble errorLimit,
                                               RtDouble colour[3]);
typedef RtStatus (*RtLightRayDataMethod)(RtLight *light, RtLightMedium *medium);

/* One light's contribution at a point; samples chain in circular lists
 * through next. */
struct RtLightSample {
    RtNat32 bookkeeping[3];
    RtLightSample *next;
    RtLightContext *owner;
    RtDouble colour[3];
    RtDouble direction[3];     /* unit vector from the point towards the light */
    RtDouble distance;
    RtDouble squaredDistance;
    RtDouble inverseDistance;
    RtDouble cosine;           /* normal . direction */
    RtDouble lightData[6];     /* for the light's own use */
    RtDouble lightData2[3];
    RtDouble spare;            /* -1.0 at creation */
    RtDouble visibility;       /* -1.0 until tested; 0 shadowed to 1 lit */
    RtNat32 word;
};

/* One evaluation of one light at one point. */
struct RtLightContext {
    RtLight *light;
    RtNat32 complete;          /* 1 embedded, 0xAB created; 0: refine */
    RtBoolean shadowsOn;
    RtInt32 shadowKind;
    RtBitfield shadowOptions;
    RtBitfield shadowFlags;
    RtPrim *primitive;
    void *polygon;
    RtDouble point[3];
    RtDouble normal[3];
    RtBoolean noNormal;
    RtBoolean rayPass;
    RtNat32 lightWord;         /* cleared before every evaluation */
    RtNat32 shadowCache;       /* 0 nothing cached, 1 soft test, else the mode */
    RtDouble cachedVisibility;
    RtLightSample *sample;
    RtLightSample embeddedSample;
    RtNat32 trailing;
};

/* The generic light of a light shader. */
struct RtLight {
    RtShadingGlobals *globals;
    RtInt32 model;
    RtBitfield type;
    RtBoolean perSampleVisibility;
    RtBitfield capabilities;
    RtShader *shader;
    RtLight *groupLink;
    RtLightGroup *group;
    RtBoolean castsShadows;
    RtInt32 shadowKind;
    RtBitfield shadowFlags;
    RtBitfield shadowOptions;
    RtInt32 fallOffType;
    void *fallOffData;
    RtShadowMap *shadowData;   /* first word: the valid flag */
    RtLight *aliasSource;
    RtLightRayData *rayData;
    RtShaderArgBlock *argBlock;
    RtDouble colour[3];        /* radiometric colour (intensity times colour) */
    RtDouble *position;        /* a position the light shader keeps (the eye light's saved
                                * eye point during a render); null at creation, freed with the
                                * light (an alias shares its light's) */
    /* Chosen by RiLightGenericLightInitialise for the coming render. */
    RtFunc activeRay;
    RtFunc activeShadowTest;
    RtFunc activeApproximation;
    RtFunc activeExtra;
    RtFunc activeFallOff;
    RtFunc activeInverseFallOff;
    /* The effective shadow settings of the coming render. */
    RtInt32 activeShadowKind;
    RtBitfield activeShadowOptions;
    RtBitfield activeShadowFlags;
    RtBoolean activeShadowsOn;
    RtLightContext context;
    RtFunc methods[RI_LIGHT_METHODS];
    /* The render data of a photometric light shader (area, sky, line or
     * goniometric light of the photometric library); null otherwise. */
    void *renderData;
    /* Patch-colour flags of area lights: bit 0 evaluates the material colour
     * over patches that have vertex colours, bit 1 multiplies it into them. */
    RtBitfield patchColourFlags;
};

/* A set of lights with its own intensity and colour. */
struct RtLightGroup {
    RtGenericReference *lights;   /* circular reference list of light shaders */
    RtLight *ambient;             /* model 1, type 8 */
    RtLight *model1Type16;        /* model 1, type 16 */
    RtLight *oneSample;           /* model 2 */
    RtLight *sampleList;          /* model 4 */
    RtLight *argumentLights;      /* lights of argument light shaders */
    RtDouble intensity;
    RtDouble colour[3];
    RtDouble multiplier[3];       /* intensity times colour */
    RtInt32 on;
    RtBitfield scale;             /* bit 0 colour not white, bit 1 intensity not 1 */
    RtLightSample *visibleSamples;
    RtBitfield evaluated;         /* lists evaluated at the current point */
    RtNat32 id;
    RtNat32 spare;
};

/* ---- Generic lights, contexts and samples ---------------------------------- */

RI_API RtLight *RiLightGenericLightCreate(RtInt32 illuminationModel, RtNat32 lightType);
RI_API RtStatus RiLightGenericLightDestroy(RtLight *light);
RI_API RtStatus RiLightGenericLightInitialise(RtLight *light);
RI_API RtStatus RiLightSetMethod(RtLight *light, RtInt32 slot, RtFunc function);
RI_API RtFunc RiLightGetMethod(RtLight *light, RtInt32 slot);
RI_API RtStatus RiLightSetFallOffData(RtLight *light, void *data);
RI_API void *RiLightGetFallOffData(RtLight *light);
RI_API RtStatus RiLightContextCreate(RtLight *light, RtLightContext **context);
RI_API RtStatus RiLightContextFill(RtLight *light, RtPrim *primitive, void *polygon, const RtDouble point[3],
                                   const RtDouble normal[3], RtInt32 shadows, RtLightContext *context);
RI_API RtStatus RiLightContextDestroy(RtLightContext *context);
RI_API RtLightSample *RiLightSampleCreate(void);
RI_API RtLightSample *RiLightSampleCopy(RtLightSample *sample);
RI_API RtStatus RiLightSampleDestroy(RtLightSample *sample);
RI_API RtGenericReference *RiLightSampleReferenceCreate(RtLightSample *sample);
RI_API RtStatus RiLightSampleReferenceDestroy(RtGenericReference *reference, RtInt32 destroySamples);
RI_API RtGenericReference *RiLightSampleListCreate(RtInt32 count, RtLightSample *const *samples);
RI_API RtGenericReference *RiLightSampleReferenceAppend(RtGenericReference *list, RtGenericReference *other);
RI_API RtGenericReference *RiLightSampleReferenceRemove(RtGenericReference *list, RtGenericReference **removed);
RI_API RtLightSample *RiLightSampleVisibleAppend(RtLightSample *list, RtLightSample *other);
RI_API RtLightSample *RiLightSampleVisibleRemove(RtLightSample *list, RtLightSample **removed);
RI_API RtLightSample *RiLightSampleVisibleListCreate(RtInt32 count, RtLightSample *const *lists);
RI_API RtLight *RiLightAliasCreate(RtLight *light);
RI_API RtStatus RiLightAliasDestroy(RtLight *alias);
RI_API RtLight *RiLightAliasGetLight(RtShader *lightShader);
RI_API RtStatus RiLightGetPrimitive(RtShader *lightShader, RtPrim **primitive);
RI_API RtStatus RiLightEvaluatePower(RtShader *lightShader, RtDouble rgb[3], RtInt32 *count);

/* ---- Light lists and the lighting of a point -------------------------------- */

RI_API RtStatus RiLightListSet(RtGenericReference *lights);
RI_API RtGenericReference *RiLightListGet(void);
RI_API RtStatus RiLightShadingBegin(void *unused, RtBitfield *flags);
RI_API RtStatus RiLightShadingThreadBegin(RtBitfield *flags);
RI_API RtStatus RiLightShadingInitialise(void *argument, RtBitfield *flags);
RI_API RtStatus RiLightShadingThreadEnd(void);
RI_API RtStatus RiLightShadingTerminate(void);
RI_API RtStatus RiLightShadingEnd(void);
RI_API RtStatus RiShadingInitialisePoint(const RtDouble point[3], const RtDouble normal[3]);
RI_API RtStatus RiShadingInitialiseLights(void);
RI_API RtStatus RiShadingInitialiseLightsFromLightGroup(RtLightGroup *group, RtBitfield mask);
RI_API RtStatus RiShadingTerminateLights(void);
RI_API RtStatus RiShadingGetVisibleSamples(RtLightSample **list);
RI_API RtStatus RiLightIlluminatePoint(RtShader *lightShader, RtInt32 shadows, RtPrim *primitive, void *polygon,
                                       const RtDouble point[3], const RtDouble normal[3], RtDouble p0, RtDouble p1,
                                       RtDouble p2, RtLightSample **samples);
RI_API RtStatus RiShadingInitLightsShadingPoint(RtShader *lightShader, const RtDouble point[3],
                                                const RtDouble normal[3], void *unused);
RI_API RtStatus RiLightGetIntensity(RtShader *lightShader, RtInt32 *lit, RtDouble *visibility, RtDouble colour[3]);
RI_API RtStatus RiLightIrradianceAtPoint(RtShader *lightShader, RtInt32 shadows, RtPrim *primitive, void *polygon,
                                         const RtDouble point[3], const RtDouble normal[3], RtDouble p0,
                                         RtDouble p1, RtDouble p2, RtDouble rgb[3], RtInt32 *lit);
RI_API RtStatus RiLightPointEvaluateColour(const RtDouble colour[3], RtDouble intensity, RtDouble temperature,
                                           RtDouble solidAngle, RtInt32 units, RtDouble rgb[3]);
RI_API RtStatus RiLightDistantEvaluateColour(const RtDouble colour[3], RtDouble intensity, RtDouble temperature,
                                             RtInt32 units, RtDouble rgb[3]);

/* ---- Light groups ----------------------------------------------------------- */

RI_API RtLightGroup *RiLightGroupCreate(void);
RI_API RtLightGroup *RiLightGroupCopy(RtLightGroup *group);
RI_API RtStatus RiLightGroupDestroy(RtLightGroup *group);
RI_API RtStatus RiLightGroupAddLights(RtLightGroup *group, RtGenericReference *lights);
RI_API RtGenericReference *RiLightGroupGetLights(RtLightGroup *group);
RI_API RtStatus RiLightGroupSetId(RtLightGroup *group, RtNat32 id);
RI_API RtNat32 RiLightGroupGetId(RtLightGroup *group);
RI_API RtStatus RiLightGroupSetArg(RtLightGroup *group, RtInt32 index, const RtData *value);
RI_API RtStatus RiLightGroupGetArg(RtLightGroup *group, RtInt32 index, RtData *value);
RI_API RtStatus RiLightGroupListSet(RtGenericReference *groups);
RI_API RtGenericReference *RiLightGroupListGet(void);
RI_API RtStatus RiLightGroupReferenceDestroy(RtGenericReference *list, RtInt32 destroyGroups);
RI_API RtGenericReference *RiLightGroupReferenceCopy(RtGenericReference *list, RtInt32 copyGroups);
/* The kernel's generic list operations under the group list's names. */
RI_API RtGenericReference *RiLightGroupReferenceCreate(RtLightGroup *group);
RI_API RtGenericReference *RiLightGroupReferenceAppend(RtGenericReference *list, RtGenericReference *other);
RI_API RtGenericReference *RiLightGroupReferenceRemove(RtGenericReference *list, RtGenericReference **removed);

/* ---- Plug-in lights ---------------------------------------------------------- */

/* Callback types of a plug-in light (RiShadingPluginLightCallBackSet). */
#define RI_PLUGIN_LIGHT_IMAGE_BEGIN 0
#define RI_PLUGIN_LIGHT_IMAGE_END 1
#define RI_PLUGIN_LIGHT_CLASS_BEFORE 4
#define RI_PLUGIN_LIGHT_CLASS_AFTER 5
#define RI_PLUGIN_LIGHT_STAGE_BEFORE 6
#define RI_PLUGIN_LIGHT_STAGE_AFTER 7
#define RI_PLUGIN_LIGHT_DETACHED 8
#define RI_PLUGIN_LIGHT_UNREGISTERED 9
#define RI_PLUGIN_LIGHT_GROUP_BEFORE 10
#define RI_PLUGIN_LIGHT_GROUP_AFTER 11
#define RI_PLUGIN_LIGHT_CALLBACKS 12
/* Claim flags: bits 0 to 10 take over a light list of a group; bit 11 set
 * by a pre-evaluation callback stops the remaining ones. */
#define RI_PLUGIN_LIGHT_CLAIM_LISTS 0x7FFu
#define RI_PLUGIN_LIGHT_CLAIM_STOP 0x800u

/* Signatures of the callbacks (stored as RtFunc). */
typedef RtStatus (*RtPluginLightImageBegin)(RtPluginLight *light, RtInt32 *active);
typedef RtStatus (*RtPluginLightLightOnly)(RtPluginLight *light); /* types 1 and 9 */
typedef RtStatus (*RtPluginLightClassBefore)(RtPluginLight *light, void *data, void *listData,
                                             RtShadingGlobals *globals, RtReflectanceClass *cls,
                                             RtBitfield *claim, RtDouble colour[3]);
typedef RtStatus (*RtPluginLightClassAfter)(RtPluginLight *light, void *data, void *listData,
                                            RtShadingGlobals *globals, RtReflectanceClass *cls,
                                            RtBitfield claim, RtDouble colour[3]);
typedef RtStatus (*RtPluginLightStage)(RtPluginLight *light, void *data, void *listData, RtShadingGlobals *globals);
typedef RtStatus (*RtPluginLightDetached)(RtMaterial *material, RtPluginLight *light);
typedef RtStatus (*RtPluginLightGroupBefore)(RtPluginLight *light, void *data, void *listData,
                                             RtShadingGlobals *globals, RtLightGroup *group,
                                             RtReflectanceClass *cls, RtBitfield *claim, RtDouble colour[3]);
typedef RtStatus (*RtPluginLightGroupAfter)(RtPluginLight *light, void *data, void *listData,
                                            RtShadingGlobals *globals, RtLightGroup *group,
                                            RtReflectanceClass *cls, RtBitfield claim, RtDouble colour[3]);

/* A plug-in light: callbacks and a data word through which an extension
 * takes part in the lighting of surfaces. Every reference node, every
 * registration and every material node holds one count. */
struct RtPluginLight {
    RtInt32 references;
    void *data;                  /* RiShadingPluginLightSetData */
    RtInt32 active;              /* 1: takes part in the current image */
    /* Callbacks of types 0 to 5, 10, 11, 6 to 9, in this order. */
    RtFunc callbacks[RI_PLUGIN_LIGHT_CALLBACKS];
    /* Set when the light was destroyed while still held: its callbacks
     * are cleared and the record goes with the last count. */
    RtInt32 destroyed;
};

/* One node of a plug-in light list (singly linked, ended by null). */
struct RtPluginLightReference {
    RtPluginLightReference *next;
    RtPluginLight *light;
    void *data;                  /* list or material data handed to the callbacks */
};

RI_API RtPluginLight *RiShadingPluginLightCreate(void);
RI_API RtStatus RiShadingPluginLightDestroy(RtPluginLight *light);
RI_API RtStatus RiShadingPluginLightSetData(RtPluginLight *light, void *data);
RI_API RtStatus RiShadingPluginLightGetData(RtPluginLight *light, void **data);
RI_API RtStatus RiShadingPluginLightCallBackSet(RtPluginLight *light, RtInt32 type, RtFunc function);
RI_API RtStatus RiShadingPluginLightCallBackGet(RtPluginLight *light, RtInt32 type, RtFunc *function);
RI_API RtStatus RiShadingPluginLightRegister(RtPluginLight *light);
RI_API RtStatus RiShadingPluginLightRegisterAsFirst(RtPluginLight *light);
RI_API RtStatus RiShadingPluginLightUnregister(RtPluginLight *light);
RI_API RtStatus RiShadingPluginLightIsRegistered(RtPluginLight *light, RtInt32 *registered);
RI_API RtPluginLightReference *RiShadingPluginLightListGet(void);
/* Replaces the registration list (the nodes' counts are taken as they are). */
RI_API RtPluginLightReference *RiShadingPluginLightListSet(RtPluginLightReference *list);
RI_API RtPluginLightReference *RiPluginLightReferenceCreate(RtPluginLight *light);
RI_API RtPluginLightReference *RiPluginLightReferenceDestroy(RtPluginLightReference *reference, RtInt32 destroy);
RI_API RtPluginLightReference *RiPluginLightListDestroy(RtPluginLightReference *list, RtInt32 destroy);
RI_API RtPluginLightReference *RiPluginLightReferenceAppend(RtPluginLightReference *list,
                                                            RtPluginLightReference *reference);
RI_API RtPluginLightReference *RiPluginLightReferenceRemove(RtPluginLightReference *reference);
RI_API RtPluginLightReference *RiPluginLightListRemove(RtPluginLightReference *list, RtPluginLight *light,
                                                       RtInt32 destroy);
RI_API RtPluginLightReference *RiPluginLightReferenceCopy(RtPluginLightReference *reference);
RI_API RtPluginLightReference *RiPluginLightListCopy(RtPluginLightReference *list);

/* ---- Shadow maps and shadow tests --------------------------------------------- */

/* Map kinds. */
#define RI_SHADOW_MAP_OMNI 0     /* six faces: +x, -x, +y, -y, +z, -z */
#define RI_SHADOW_MAP_SPOT 1     /* one perspective face */
#define RI_SHADOW_MAP_ORTHO 2    /* one orthographic face */
#define RI_SHADOW_MAP_ORTHO_MADE 3
#define RI_SHADOW_MAP_AREA 4     /* six faces around an area light */
/* Map flags: samples falling outside a face are not counted. */
#define RI_SHADOW_MAP_SKIP_OUTSIDE 0x1u
/* The largest face side rendered. */
#define RI_SHADOW_MAP_MAX_RESOLUTION 8192
/* A depth at or above this saw nothing. */
#define RI_SHADOW_NOTHING 1e20

/* One face of a map: the trimmed depth window, (xmax - xmin + 1) doubles per
 * row for the rows ymin to ymax. Depths outside the window saw nothing. */
typedef struct RtShadowMapFace {
    RtDouble *depths;
    RtInt32 xmin, xmax, ymin, ymax;
} RtShadowMapFace;

/* A light's shadow map. The first word is the valid flag. */
struct RtShadowMap {
    RtBoolean valid;
    RtInt32 type;                /* RI_SHADOW_MAP_* */
    RtDouble position[3];
    RtDouble direction[3];
    RtDouble up[3];
    RtDouble angle;              /* spot: cone angle in degrees; ortho: size asked for */
    RtPrim *areaPrimitive;
    RtDouble nearDistance, farDistance; /* spot: asked for; far <= near: automatic */
    RtBitfield flags;
    RtInt32 resolution;          /* face side in pixels, at most 8192 */
    RtInt32 requestedResolution;
    /* Sampling parameters (RiLightShadowMapSetSampling). */
    RtInt32 sampleCount;
    RtDouble softness;
    RtDouble bias;
    RtDouble depthFactor;
    RtDouble depthFactor2;
    RtDouble halfWidth[2];       /* filter half-widths in pixels, x and y */
    RtInt32 columns, rows;       /* sample grid */
    RtDouble step[2];
    RtDouble halfStep[2];
    RtDouble nearClip;           /* ortho: near distance of the render */
    RtDouble size, inverseSize;  /* ortho: side of the rendered window */
    RtDouble centre[3];          /* ortho: eye of the render; area: light centre */
    RtDouble area;               /* area: total area of the light's polygons */
    RtBoolean single;            /* area: the light expands to one primitive */
    RtDouble viewDirection[3];
    RtDouble screenX[3];         /* spot: scaled by 0.5 / tan(half angle) */
    RtDouble screenY[3];
    RtShadowMapFace faces[6];    /* faces[0].depths holds the one allocation */
};

/* The shadow filter-counting hook (shading callback 0x50012): counts the
 * samples of one face around the scaled coordinates (ns, nt) within the
 * window (x first, x last, y first, y last); answers 1, or 3 when a sample
 * fell outside the face. */
typedef RtInt32 (*RtShadowFilterCountFunc)(RtShadowMap *map, const RtShadowMapFace *face, RtDouble ns, RtDouble nt,
                                           RtDouble testDepth, const RtInt32 window[4], RtInt32 *occluded,
                                           RtInt32 *total);
/* The ray tracer's point-to-point shadow function: occlusion 0 to 1 of the
 * segment from start to end along the direction. The shadow tests' callers
 * hand the start over as two 32-bit words (low word first) of a double;
 * they are put together into the start before this function is called. */
typedef RtDouble (*RtShadowRayFunc)(const RtDouble point[3], const RtDouble direction[3], RtDouble start,
                                    RtDouble end, void *polygon);
/* The ray tracer's report of the last shadow-ray hit. */
typedef RtStatus (*RtShadowHitFunc)(RtPrim **primitive, void **polygon, RtDouble point[3]);

/* Shadow data of lights and light lists. */
RI_API RtStatus RiLightCreateShadow(RtShader *lightShader);
RI_API RtStatus RiLightDestroyShadow(RtShader *lightShader);
RI_API RtStatus RiLightListCreateShadows(RtGenericReference *lights);
RI_API RtStatus RiLightListDestroyShadows(RtGenericReference *lights);
/* Making maps; *map is null after a failure. */
RI_API RtStatus RiLightSpotShadowMapCreate(RtInt32 resolution, const RtDouble position[3],
                                           const RtDouble direction[3], const RtDouble up[3], RtDouble angle,
                                           RtShadowMap **map);
RI_API RtStatus RiLightSpotShadowMapCreateClipped(RtInt32 resolution, const RtDouble position[3],
                                                  const RtDouble direction[3], const RtDouble up[3], RtDouble angle,
                                                  RtDouble nearDistance, RtDouble farDistance, RtShadowMap **map);
RI_API RtStatus RiLightOmniShadowMapCreate(RtInt32 resolution, const RtDouble position[3], RtShadowMap **map);
RI_API RtStatus RiLightOrthoShadowMapCreate(RtInt32 resolution, const RtDouble position[3],
                                            const RtDouble direction[3], const RtDouble up[3], RtDouble size,
                                            RtShadowMap **map);
RI_API RtStatus RiLightAreaShadowMapCreate(RtInt32 resolution, RtPrim *primitive, RtShadowMap **map);
RI_API RtStatus RiLightDistantShadowMapCreate(void);
RI_API RtStatus RiLightDistantShadowMapValidate(void);
RI_API RtStatus RiLightShadowMapDestroy(RtShadowMap *map);
RI_API RtStatus RiLightShadowMapSetValid(RtShadowMap *map, RtInt32 valid);
RI_API RtStatus RiLightShadowMapGetValid(RtShadowMap *map, RtInt32 *valid);
/* Validation: the map stays valid only for identical parameters (a null
 * resolution matches any). */
RI_API RtStatus RiLightSpotShadowMapValidate(RtShadowMap *map, RtInt32 resolution, const RtDouble position[3],
                                             const RtDouble direction[3], const RtDouble up[3], RtDouble angle);
RI_API RtStatus RiLightSpotShadowMapValidateClipped(RtShadowMap *map, RtInt32 resolution,
                                                    const RtDouble position[3], const RtDouble direction[3],
                                                    const RtDouble up[3], RtDouble angle, RtDouble nearDistance,
                                                    RtDouble farDistance);
RI_API RtStatus RiLightOmniShadowMapValidate(RtShadowMap *map, RtInt32 resolution, const RtDouble position[3]);
RI_API RtStatus RiLightOrthoShadowMapValidate(RtShadowMap *map, RtInt32 resolution, const RtDouble position[3],
                                              const RtDouble direction[3], const RtDouble up[3], RtDouble size);
RI_API RtStatus RiLightAreaShadowMapValidate(RtShadowMap *map, RtInt32 resolution, RtPrim *primitive);
/* Calculations for light shaders. */
RI_API RtStatus RiLightCalculateShadowType(RtInt32 resolution, RtInt32 *previous, RtInt32 *kind);
RI_API RtStatus RiLightCalculateUpVector(const RtDouble direction[3], RtDouble up[3]);
RI_API RtStatus RiLightCalculateScreen(const RtDouble direction[3], const RtDouble up[3], RtDouble xAxis[3],
                                       RtDouble yAxis[3]);
/* Shadow bounds (x min, x max, y min, y max, z min, z max); get answers 2
 * while none are set. */
RI_API RtStatus RiShadowBoundsSet(const RtDouble bounds[6]);
RI_API RtStatus RiShadowBoundsGet(RtDouble bounds[6]);
RI_API RtStatus RiShadowBoundsReset(void);
/* A picture of one face of a light's map (three bytes per pixel), or null. */
RI_API struct RtImage *RiShadowMapToImage(RtShader *lightShader, RtInt32 face);

/* Sampling and lookups. */
RI_API RtStatus RiLightShadowMapSetSampling(RtShadowMap *map, RtDouble bias, RtInt32 count, RtDouble softness,
                                            RtDouble depthOffset);
RI_API RtDouble RiLightSampleShadow(RtDouble s, RtDouble t, RtDouble testDepth, RtShadowMap *map, RtInt32 face);
RI_API RtInt32 RiLightGetShadowDistance(RtDouble s, RtDouble t, RtDouble searchFraction, RtShadowMap *map,
                                        RtInt32 face, RtDouble testDepth, RtDouble *depth);
/* Point-to-point tests. */
RI_API RtStatus RiLightPointToPointSoftShadow(RtShadowMap *map, const RtDouble point[3],
                                              const RtDouble direction[3], const RtDouble normal[3],
                                              RtDouble distance, RtDouble *visibility);
RI_API RtStatus RiLightPointToPointHardShadow(void *polygon, const RtDouble point[3], const RtDouble direction[3],
                                              RtNat32 word0, RtNat32 word1, RtDouble distance,
                                              RtDouble *visibility);
RI_API RtStatus RiLightPointToPointTransparentHardShadow(RtBitfield flags, void *polygon, const RtDouble point[3],
                                                         const RtDouble direction[3], RtNat32 word0, RtNat32 word1,
                                                         RtDouble distance, RtDouble *visibility,
                                                         RtDouble colour[3]);

/* Shadow tests (light methods 7 to 10 and 12). */
RI_API RtStatus RiLightEvaluateSoftShadow(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                          RtInt32 *visible);
RI_API RtStatus RiLightEvaluateHardShadow(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                          RtInt32 *visible);
RI_API RtStatus RiLightEvaluateTransparentSoftShadow(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                                     RtInt32 *visible);
RI_API RtStatus RiLightEvaluateTransparentHardShadow(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                                     RtInt32 *visible);
RI_API RtStatus RiLightApproximateHardShadow(RtLight *light, RtLightContext *context, RtLightSample *sample,
                                             RtInt32 *visible, RtInt32 *mode);

/* ---- Light in participating media ------------------------------------------ */

/* Scattering function of a medium: (scattering data, point, direction
 * towards the ray (-L), direction back along the ray, colour in, colour
 * out); called with the same colour for in and out. */
typedef RtStatus (*RtLightMediumScatter)(void *data, const RtDouble point[3], const RtDouble towardsRay[3],
                                         const RtDouble backAlongRay[3], const RtDouble in[3], RtDouble out[3]);
/* Density function of a medium: (density data, point, out colour). */
typedef RtStatus (*RtLightMediumDensity)(void *data, const RtDouble point[3], RtDouble colour[3]);

/* A participating medium (fog, smoke) that lights scatter along rays. */
struct RtLightMedium {
    RtNat32 word;
    RtLightMediumScatter scattering;
    RtLightMediumDensity densityFunction;
    void *scatteringData;
    void *densityData;
    RtDouble density;            /* 0.1 */
    RtDouble extinction;         /* per unit length, 0 */
    RtBoolean shadows;           /* 1: the samples are lit with shadows */
    RtDouble colour[3];          /* white */
};

typedef struct RtLightRaySample RtLightRaySample;
typedef struct RtLightRayCurve RtLightRayCurve;

/* One sample of a curve along the ray; the interval values belong to the
 * interval from this sample to the next. */
struct RtLightRaySample {
    RtDouble t;
    RtDouble length;             /* to the next sample */
    RtDouble errorShare;
    RtDouble weighted;           /* the interval's weighted value */
    RtDouble value;              /* sum of the colour components */
    RtDouble error;              /* the interval's refinement priority */
    RtDouble position[3];
    RtInt32 dark;                /* value below 1e-8 */
    RtDouble colour[3];
    RtDouble weightedColour[3];
    RtLightRaySample *previous;
    RtLightRaySample *next;
};

/* A piecewise-linear curve along the ray. */
struct RtLightRayCurve {
    RtLightRaySample *first;
    RtLightRaySample *last;
    RtInt32 count;
    RtInt32 budget;              /* most samples the curve may have */
    RtDouble integral;           /* -1 before the first integration */
    RtDouble relativeError;
    RtDouble integralColour[3];
    RtInt32 integralValid;
    RtInt32 errorValid;
    RtDouble priority;           /* sum of the intervals' priorities */
    RtLightRayCurve *nextFree;
};

#define RI_LIGHT_RAY_JITTER 512

/* A light's participating-media record (the light's ray data). The light
 * shader puts its position into centre and, for a spot light, its cone
 * axis and the cosine of its half angle into axis and coneCosine; the ray
 * methods set up the reach from them. */
struct RtLightRayData {
    RtBoolean bounded;
    RtBoolean axisSet;
    RtDouble axis[3];
    RtDouble centre[3];
    RtDouble radius;
    RtDouble scattering[3];
    RtDouble meanFreePath;
    RtBoolean densityPresent;
    RtNat32 one;
    RtDouble extinction;         /* in the current units */
    RtDouble lastResult[3];
    RtDouble integralColour[3];
    RtDouble integral;           /* -1 initially */
    RtDouble relativeError;      /* 1 initially */
    RtDouble level;
    RtDouble saturationLimit;
    RtDouble nearParam, farParam, length;
    RtDouble origin[3], direction[3], reversed[3];
    RtDouble jitter[RI_LIGHT_RAY_JITTER];
    RtInt32 jitterIndex;
    RtInt32 jitterRow;           /* -1 initially */
    RtLightRayCurve *lightCurve;
    RtLightRayCurve *densityCurve;
    RtLightRayCurve *resultCurve;
    RtLightRayCurve *freeCurves;
    RtLightRaySample *freeSamples;
    RtLightMedium *medium;
    RtDouble coneCosine;
    RtInt32 shadowRequest;       /* the samples are lit with shadows */
};

RI_API RtLightMedium *RiLightMediumCreate(void);
RI_API RtStatus RiLightMediumDestroy(RtLightMedium *medium);
RI_API RtStatus RiLightMediumShaderDensity(RtShader *shader, const RtDouble point[3], RtDouble colour[3]);
/* Calls the light's slot 21 (22) when set, else answers 0. The further
 * words of RiLightRayDataCreate are accepted for callers that pass them. */
RI_API RtStatus RiLightRayDataCreate(RtLight *light, RtLightMedium *medium, void *a2, void *a3, void *a4, void *a5,
                                     void *a6, void *a7);
RI_API RtStatus RiLightRayDataDestroy(RtLight *light);
RI_API RtStatus RiLightIlluminateRay(RtShader *lightShader, const RtDouble origin[3], const RtDouble direction[3],
                                     RtDouble nearParam, RtDouble farParam, RtLightMedium *medium, RtDouble quality,
                                     RtDouble budget, RtDouble errorLimit, RtDouble colour[3]);
RI_API RtStatus RiLightOmniIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                         RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                         RtDouble quality, RtDouble budget, RtDouble errorLimit, RtDouble colour[3]);
RI_API RtStatus RiLightSpotIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                         RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                         RtDouble quality, RtDouble budget, RtDouble errorLimit, RtDouble colour[3]);
RI_API RtStatus RiLightDistantIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                            RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                            RtDouble quality, RtDouble budget, RtDouble errorLimit,
                                            RtDouble colour[3]);
RI_API RtStatus RiRayClipToBounds(const RtDouble bounds[6], const RtDouble origin[3], const RtDouble direction[3],
                                  RtDouble *nearParam, RtDouble *farParam, RtInt32 *hit);
RI_API RtStatus RiRayClipToSphere(const RtDouble centre[3], RtDouble radius, const RtDouble origin[3],
                                  const RtDouble direction[3], RtDouble *nearParam, RtDouble *farParam,
                                  RtInt32 *hit);
RI_API RtStatus RiRayClipToCone(const RtDouble apex[3], const RtDouble axis[3], RtDouble cosine,
                                const RtDouble origin[3], const RtDouble direction[3], RtDouble *nearParam,
                                RtDouble *farParam, RtInt32 *hit);

RI_API RtStatus RiLightGenericIlluminateRay(RtLight *light, const RtDouble origin[3], const RtDouble direction[3],
                                            RtDouble nearParam, RtDouble farParam, RtLightMedium *medium,
                                            RtDouble quality, RtDouble budget, RtDouble errorLimit,
                                            RtDouble colour[3]);
RI_API RtStatus RiLightGenericRayDataCreate(RtLight *light, RtLightMedium *medium);
RI_API RtStatus RiLightGenericRayDataDestroy(RtLight *light);

RI_EXTERN_C_END

#endif
