// Light studios (type 6), lights (type 7) and light primitives: their
// records, their areas of the session manager's state, the light build for
// renders and the shadow queue.
#ifndef QUARN_SMLIGHT_H
#define QUARN_SMLIGHT_H

#include "quarn/rigeom.h"
#include "quarn/rigeomproc.h"
#include "quarn/rilight.h"
#include "quarn/rimaterial.h"
#include "quarn/risesman.h"
#include "quarn/risysref.h"
#include "quarn/rixform.h"
#include "risesman/appearance/smorient.h"
#include "risesman/appearance/smshdes.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtDirectoryContents;
struct RtImage;

#pragma GCC visibility push(default)

#define RI_LIGHT_STUDIO_TYPE 6u
#define RI_LIGHT_TYPE 7u
#define RI_LIGHT_STUDIO_TAG 0x170017u
#define RI_LIGHT_TAG 0x170016u
#define RI_LIGHT_STUDIO_INTERFACE 0x8C0007u
#define RI_LIGHT_SHADER_CLASS 0x50008u

// light_studio_flags.
#define RI_STUDIO_SHADOWS_OFF 0x1u
#define RI_STUDIO_SHADOWS_ON 0x2u
#define RI_STUDIO_OVERRIDE_RESOLUTION 0x4u
#define RI_STUDIO_ACTIVE_ONLY 0x8u
#define RI_STUDIO_FIXED 0x10u
#define RI_STUDIO_GEOMETRY_SELECTED 0x20u
#define RI_STUDIO_SHADOW_TYPE_1 0x40u
#define RI_STUDIO_SHADOW_TYPE_2 0x80u
#define RI_STUDIO_NORMALISE 0x10000u
#define RI_STUDIO_REALTIME_SHADOWS 0x20000u
#define RI_STUDIO_GEOMETRY_HIDDEN 0x40000u
#define RI_STUDIO_OVERRIDE_USAGE 0x80000u

// light_flags.
#define RI_LIGHT_OFF 0x1u
#define RI_LIGHT_ACTIVE 0x2u
#define RI_LIGHT_NOT_PLACED 0x4u
#define RI_LIGHT_NOT_SCALED 0x8u
#define RI_LIGHT_NO_GEOMETRY 0x10u
#define RI_LIGHT_STORED_TRANSFORM 0x10000u
#define RI_LIGHT_STORED_GEOMETRY 0x20000u

// LightStudioUsage bits.
#define RI_USAGE_RADIOSITY 0x1u
#define RI_USAGE_ACTIVE 0x2u
#define RI_USAGE_STANDARD 0x4u
#define RI_USAGE_ALL 0x7u

// ShadowRequestFlags.
#define RI_SHADOW_ON 0x1u
#define RI_SHADOW_FROM_LIGHTS 0x2u
#define RI_SHADOW_TYPE_2 0x4u
#define RI_SHADOW_TYPE_FROM_LIGHTS 0x8u
#define RI_SHADOW_CREATE 0x100u
#define RI_SHADOW_REALTIME 0x200u
#define RI_SHADOW_GROUPS 0x10000u

// Build state of a studio.
#define RI_STUDIO_BUILT 0x1u
#define RI_STUDIO_BUILT_GROUPS 0x2u
#define RI_STUDIO_GROUPS_GATHERED 0x4u

// Light primitive record flags.
#define RI_LIGHT_PRIM_FIXED 0x1u
#define RI_LIGHT_PRIM_OWNED 0x2u

struct LightStudioEntity {
    ShaderDesc *description;       // the "light studio" interface shader
    RtDirectoryContents *lights;   // members: lights and studios
    Orientation orientation;
    RtTransform *fixedPlacement;   // baked into the lights while flag 0x10 is set
    RtTransform *placement;        // computed at the last light build
    RtGenericReference *groupList; // per-light groups of the last build
    RtLightGroup *studioGroup;
    RtImage *thumbnail;
    RtNat32 shadowRes;
    RtDouble intensityScale;
    RtBitfield flags;
    RtBitfield usage;
    RtNat32 buildState;
    RtArchiveElement *element;
};

struct LightEntity {
    ShaderDesc *description; // a light shader (class 0x50008)
    RtShader *light;         // kernel light built for renders
    RtShader *handedOut;     // kernel light built for variable 0x700002
    RtLightGroup *group;
    RtPrim *primitive;       // the light primitive, or null
    RtNat32 shadowGeneration;
    RtBitfield flags;
    RtBitfield usage;
    RtArchiveElement *element;
};

struct LightPrimitive {
    LightEntity *light;
    RtEntity *entity;
    RtPrim *geometry;
    RtNat16 useCount;
    RtNat32 flags;
};

// What the session view being rendered tells the light build: its entity
// (for the scene bounds), the update method of the update in progress (1
// standard, 8 active, 16 auto), its shadow generation, its radiosity flags,
// the capability bits of its render style, and the view-render state's
// hooks (each may be null). The session views set it around a render with
// RiLightStudioSetRenderView; null means no view is being rendered.
struct RtLightRenderView {
    RtEntity *sessionView;
    RtNat32 updateMethod;
    RtNat32 shadowGeneration;
    RtNat32 radiosityFlags;
    RtNat32 styleCapabilities;
    RtStatus (*glShadow)(RtShader *light);
    RtStatus (*shaderHook)(RtShader *light, RtNat32 change);
    RtStatus (*primitiveHook)(RtPrim *primitive, RtNat32 change);
};

// One light waiting for its shadow.
struct LightShadowRecord {
    RtEntity *studio;
    RtShader *light;
    RtInt32 passes;
    RtDouble share; // 1 / passes
};

// The light primitives' area; the pool is the initialised mark.
struct RtSmLightPrimState {
    RtFreeList *pool; // free list 0x170041
    RtProceduralClass *procClass;
    RtDouble defaultSize;
    RtMaterial *material;
    RtNat32 radiosityTag;
};

// The lights' area; the studio pool is the initialised mark.
struct RtSmLightState {
    RtFreeList *studioPool; // free list 0x170023
    RtFreeList *lightPool;  // free list 0x170024
    RtEntityClass *studioClass;
    RtEntityClass *lightClass;
    RtEntity *defaultStudio;
    RtEntityMask maskLight;
    RtEntityMask maskStudio;
    RtEntityMask maskBoth;
    RtInt32 rayCore; // module 136 started
    RtData groupIntensity; // RtFloat 1.0
    RtData groupColour;    // RtColour (1, 1, 1)
    // The shadow queue.
    LightShadowRecord *queue;
    RtInt32 queueLength;
    RtInt32 queueCapacity;
    RtInt32 cursor;
    RtInt32 passesDone; // passes of the record at the cursor reported so far
    RtDouble step;      // 1 / queue length
    RtGenericReference *queuedLights;
    const RtLightRenderView *render;
};

// Both areas (the state record's field "lights").
struct RtSmLightsState {
    RtSmLightPrimState primitives;
    RtSmLightState lights;
};

extern "C" {
// Light primitives.
RtStatus RiLightPrimitiveInitialise(RtSmLightPrimState *area);
RtStatus RiLightPrimitiveTerminate(RtSmLightPrimState *area);
RtPrim *RiLightPrimitiveCreate(RtEntity *entity, LightEntity *light);
RtStatus RiLightPrimitiveDestroy(RtPrim *primitive);
RtStatus RiLightPrimitiveRefresh(RtPrim *primitive);
RtStatus RiLightPrimitiveSetGeometry(RtPrim *primitive, RtPrim *geometry);
RtPrim *RiLightPrimitiveGetGeometry(RtPrim *primitive, RtInt32 fixedOnly);
RtEntity *RiLightPrimitiveGetEntity(RtPrim *primitive);
RtInt32 RiLightPrimitiveHasGeometry(RtPrim *primitive);
LightPrimitive *RiLightPrimitiveGetRecord(RtPrim *primitive);
// The placement of generated geometry: the rotation (axis, degrees; 0 when
// none is needed) that turns +z onto the unit direction.
void RiLightPrimitiveRotation(const RtDouble direction[3], RtDouble axis[3], RtDouble *degrees);
// The cone of a spot light of size s: its half angle (radians) and length.
void RiLightPrimitiveCone(RtDouble coneAngleDegrees, RtDouble size, RtDouble *halfAngle, RtDouble *length);

// Light studios and lights.
RtStatus RiLightEntityInitialise(RtSmLightState *area);
RtStatus RiLightEntityCreateDefaults(RtSmLightState *area);
RtStatus RiLightEntityPurge(RtSmLightState *area);
RtStatus RiLightEntityTerminate(RtSmLightState *area);
RtEntity *RiLightStudioEntityCreate(const void *name);
RtEntity *RiLightEntityCreate(const void *name, RtShader *shader);
LightStudioEntity *RiLightStudioRecordCreate(ShaderDesc *description);
// The record of a studio or light entity (references followed), or null.
LightStudioEntity *RiLightStudioFromEntity(RtEntity *entity);
LightEntity *RiLightFromEntity(RtEntity *entity);
RtStatus RiLightStudioUpdateInterface(LightStudioEntity *studio);
// Called by the "light studio" interface shader with the record its
// "interface data" names.
RtStatus RiLightStudioSetOrientation(LightStudioEntity *studio, Orientation *orientation, RtDouble intensityScale,
                                     RtNat32 shadowRes, RtBitfield usage, RtBitfield flags);
RtStatus RiLightStudioPlaceLight(LightEntity *light, RtTransform *transform);
RtStatus RiLightPositionArgIndices(RtNat32 kind, RtNat32 *position, RtNat32 *aim);
RtNat32 RiLightEntityKind(const LightEntity *light);
RtStatus RiLightSetPosition(RtEntity *entity, LightEntity *light, RtNat32 id, const RtData *value);
RtStatus RiLightGetPosition(RtEntity *entity, LightEntity *light, RtNat32 id, RtData *value);
// The studio's shader argument names by table index (the kit's table gives these ids).
const char *RiLightArgName(RtNat32 index);

// Light selection and the light build.
RtStatus RiLightStudioSetRenderView(const RtLightRenderView *view);
RtInt32 RiLightStudioSelectLights(RtEntity *studio, RtInt32 studioUsage, RtNat32 requested, RtEntityRef **list);
RtStatus RiLightStudioCollectLights(RtEntity *studio, RtNat32 request, RtInt32 resolution, RtDouble *intensity,
                                    RtNat32 generation, RtInt32 studioUsage, RtNat32 usage,
                                    RtGenericReference **lights);
RtStatus RiLightStudioBuildLights(RtEntity *studio, RtGenericReference **lights);
RtStatus RiLightStudioGetGroups(RtEntity *studio, RtGenericReference **groups);
RtStatus RiLightStudioGetGeometry(RtEntity *studio, RtGenericReference **primitives);
RtInt32 RiLightStudioFindLightsForView(RtEntity *entity, RtEntityRef **list);
RtStatus RiLightShadowQueueAdd(RtEntity *studio, RtShader *light, RtNat32 kind);
RtStatus RiLightShadowQueueRun(void);
RtStatus RiLightShadowQueueClear(void);
// One shadow pass reported by the renderer (progress kind 0x200200).
RtStatus RiLightShadowQueueStep(void);
RtInt32 RiLightShadowPasses(RtNat32 kind, RtShader *light);
}

#pragma GCC visibility pop

#endif
