/*
 * rishader.h - the shading module (module 5, "rishader"): its entry and
 * controls, the shading state and the shading globals, the record of the
 * point being shaded whose named values shader code finds by name.
 *
 * The module's other services have headers of their own: materials
 * (rimaterial.h), shader execution and the pipeline stages (rishadexec.h),
 * tone lists, background and foreground (ritone.h), per-image set-up, the
 * shade context and eye rays (rishadesetup.h), shading events and shared
 * texture data (rishadevent.h).
 */
#ifndef QUARN_RISHADER_H
#define QUARN_RISHADER_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_SHADER 5u

/* Controls of the shading module. */
#define RI_CONTROL_SHADING_DEFAULT_COLOUR 0x50001u       /* RtString, "plain" */
#define RI_CONTROL_SHADING_DEFAULT_REFLECTANCE 0x50002u  /* RtString, "matte" */
#define RI_CONTROL_SHADING_DEFAULT_DISPLACEMENT 0x50003u /* RtString, "none" */
#define RI_CONTROL_SHADING_DEFAULT_TRANSPARENCY 0x50004u /* RtString, "none" */
#define RI_CONTROL_SHADING_SHADOWS 0x50005u              /* RtBoolean, 1 */
#define RI_CONTROL_SHADING_RAY_TRACING 0x50006u          /* RtBoolean, 1 */
#define RI_CONTROL_SHADING_SHADOW_FLAGS 0x50007u         /* RtBitfield, 0 */
#define RI_CONTROL_SHADING_CLAMPING 0x50008u             /* RtBoolean, 1 */
#define RI_CONTROL_SHADING_NOISE_FAMILY 0x50009u         /* RtEnum */
#define RI_CONTROL_SHADING_NOISE_IMPULSES 0x5000Au       /* RtNat32, 1 (at most 1000) */
#define RI_CONTROL_SHADING_CLAMP_VALUE 0x5000Eu          /* RtDouble, 1 */
#define RI_CONTROL_SHADING_BACKGROUND_INTENSITY 0x5000Fu /* RtDouble, 1 */
#define RI_CONTROL_SHADING_FOREGROUND_INTENSITY 0x50010u /* RtDouble, 1 */
#define RI_CONTROL_SHADING_BACKGROUND_TONE 0x50011u      /* RtEnum, 2 */
#define RI_CONTROL_SHADING_FOREGROUND_TONE 0x50012u      /* RtEnum, 2 */
#define RI_CONTROL_SHADING_FILTER_SAMPLING 0x50013u      /* RtBoolean, 1 */
#define RI_CONTROL_SHADING_MODE 0x50014u                 /* RtEnum, 2 */
#define RI_CONTROL_SHADING_FOOTPRINT_SCALE 0x50015u      /* RtFloat */
#define RI_CONTROL_SHADING_SOLID_MODE 0x50016u           /* RtEnum, 0 */
#define RI_CONTROL_SHADING_TEXTURE_PATH 0x50017u         /* RtString */
#define RI_CONTROL_SHADING_TEXTURE_PATH2 0x50018u        /* RtString */
#define RI_CONTROL_SHADING_AUTO_SATURATION 0x50019u      /* RtBoolean, 1 */
#define RI_CONTROL_SHADING_SATURATION_COLOUR 0x5001Au    /* RtColour, white */
#define RI_CONTROL_SHADING_AA_METHOD 0x5001Bu            /* RtEnum */
#define RI_CONTROL_SHADING_AA_FLAGS 0x5001Cu             /* RtBitfield, 0xF7F */
#define RI_CONTROL_SHADING_TEXTURE_PURGE 0x50020u        /* RtBoolean */
#define RI_CONTROL_SHADING_DEFAULT_PIPELINE 0x50023u     /* RtShader, "default" */
#define RI_CONTROL_SHADING_DEFAULT_VERTEX 0x50024u       /* RtShader, "default" */
#define RI_CONTROL_SHADING_SHADOW_PASS 0x50064u          /* RtBitfield, 0 */
#define RI_CONTROL_SHADING_TRANSPARENCY_THRESHOLD 0x50065u /* RtFloat, 0.3 */

/* Execute request of the shading module: the ray-traced shadow-map pass. */
#define RI_EXECUTE_SHADING_SHADOW_PASS 0x50064u

/* Shading methods (set per image). */
#define RI_SHADING_METHOD_CONSTANT 1
#define RI_SHADING_METHOD_POINT 2
#define RI_SHADING_METHOD_FILTERED 3

typedef struct RtPrim RtPrim;
typedef struct RtShadingState RtShadingState;
typedef struct RtShadingGlobals RtShadingGlobals;
typedef struct RtMaterial RtMaterial;

/* A stage executor: (user data, globals, argument). Vertex-stage executors
 * take the vertex as a fourth argument. */
typedef RtStatus (*RtShadingExecutor)(void *userData, RtShadingGlobals *globals, void *argument);
typedef RtStatus (*RtShadingVertexExecutor)(void *userData, RtShadingGlobals *globals, void *argument, void *vertex);

/* The record of the point being shaded. Reference slots point at values held
 * elsewhere (by default at the record's own stores); shader code finds the
 * named values by name (RiShaderFindGlobalOffset, RiShaderFindGlobalAddress)
 * and never by a fixed layout. */
struct RtShadingGlobals {
    RtNat32 reserved0[8];
    RtPrim *prim;
    void *poly;
    RtDouble *Ci;
    RtDouble *dPds;
    RtDouble *dPdt;
    RtDouble *dPdu;
    RtDouble *dPdv;
    RtDouble *N;
    RtDouble *P;
    RtDouble *Pw;
    RtDouble *Ti;
    void *Bi;
    void *Bo;
    void *reserved1;
    RtDouble alpha;
    RtDouble Cb[3];
    RtDouble Co[3];
    RtDouble ds, dt, du, dv;
    RtDouble E[3];
    RtDouble I[3];
    RtDouble modI;
    RtDouble Ng[3];
    RtDouble s, t;
    RtDouble To[3];
    RtDouble u;
    RtDouble unitI[3];
    RtDouble v;
    RtDouble xi, yi, xs, ys;
    /* Light parts: the ambient sum of the point and the shadow-request word
     * (1 after RiShadingInitialisePoint). */
    RtDouble ambient[3];
    RtInt32 shadowRequest;
    RtNat8 reserved2[20];
    RtDouble kgauss, kmean, kabs, kmin, kmax;
    RtDouble Pm[3];
    RtInt32 phong_power;
    RtInt32 specular_power;
    RtInt32 xp, yp, xf, yf;
    RtInt32 Fwidth, Fheight;
    RtInt32 sample_type;
    RtInt32 reverse;
    RtInt32 inside_solid;
    RtInt32 inside_shadow;
    RtDouble glob_kt;
    RtNat32 reserved3;
    void *vertexData;
    void *imageShader;
    RtShader *textureSpaceShader;
    /* Pipeline wiring: colour, transparency, reflectance, displacement,
     * foreground, texture space, pipeline, vertex. */
    RtFunc stageExecutor[8];
    void *stageArgument[8];
    void *stageUserData[8];
    RtFunc overrideExecutor;
    /* Colour, displacement, reflectance, transparency. */
    RtFunc wrappedExecutor[4];
    void *overridePrivateData;
    void *wrappedArgument[4];
    RtShaderPrototype *overridePrototype;
    void *wrappedUserData[4];
    RtInt32 primFlag40000000;
    RtInt32 twoSided;
    RtInt32 receivesShadows;
    RtNat32 reserved4;
    RtInt32 orientation;
    RtDouble PStore[3], PwStore[3], NStore[3], CiStore[3], dPdsStore[3], dPdtStore[3];
    RtNat8 reserved5[8];
    RtDouble accumulatedRayLength;
    RtDouble unitScale;
    RtDouble secondScale;
    RtDouble rayLength;
    RtShadingGlobals *savedEnvironment;
    /* The solid a ray runs in and the solid of the surface being shaded
     * (kept by the ray tracer; refracted rays move between them), and the
     * ray-nesting word (non-zero while a ray's own shading runs). */
    void *currentInterior;
    void *surfaceInterior;
    RtInt32 rayNesting;
    RtNat8 reserved6[8];
    RtMaterial *material;
    RtNat8 reserved7[8];
    void *contentsKey;
    RtInt32 vertexOffsets[13];
    void *transform;
    RtNat32 primitiveTag;
    RtShadingState *state;
};

/* Stage numbers of stageExecutor, stageArgument and stageUserData. */
#define RI_STAGE_COLOUR 0
#define RI_STAGE_TRANSPARENCY 1
#define RI_STAGE_REFLECTANCE 2
#define RI_STAGE_DISPLACEMENT 3
#define RI_STAGE_FOREGROUND 4
#define RI_STAGE_TEXTURE_SPACE 5
#define RI_STAGE_PIPELINE 6
#define RI_STAGE_VERTEX 7

/* One entry of the table of global names. */
typedef struct RtShadingGlobalName {
    RtNat32 offset;     /* byte offset of the slot in the record */
    RtNat32 index;      /* registration order, from 0 */
    const char *name;   /* in the table's own text */
    RtNat32 texCoord;   /* 1: using the name needs a texture space */
} RtShadingGlobalName;

/* The module's query function. */
RI_API RtStatus RiEntryShader(RtNat32 query, RtData *answer);

/* The calling thread's shading state (none before the module started). */
RI_API RtShadingState *RiShadingStateGet(void);

/* ---- Shading globals ------------------------------------------------------ */

/* The current globals record of the calling thread's shading state. */
RI_API RtShadingGlobals *RiShaderGetGlobals(void);
/* Byte offset of the named slot; 0 for an unknown name (case-sensitive). */
RI_API RtNat32 RiShaderFindGlobalOffset(const char *name);
/* Address of the named slot in the current record. An unknown name (and an
 * empty table) answers the record's own start, whose first 32 bytes are
 * reserved and used by nothing. */
RI_API void *RiShaderFindGlobalAddress(const char *name);
/* Names cannot be added after start: diagnostic 101, answers 1. */
RI_API RtStatus RiShaderAddGlobal(RtShader *shader, const char *name);
/* Save and restore the whole current record (pushes nest as a stack).
 * Push: 0x20000006 when no record can be had. Pop: 0x20000012 without a
 * push. */
RI_API RtStatus RiShaderPushEnvironment(void);
RI_API RtStatus RiShaderPopEnvironment(void);
RI_API RtStatus RiShadingPushEnvironmentContext(RtShadingState *state);
RI_API RtStatus RiShadingPopEnvironmentContext(RtShadingState *state);
/* Resets the current record for an isolated evaluation. */
RI_API RtStatus RiShaderGlobalsReset(void);
/* The table entry of the name, or null. */
RI_API const RtShadingGlobalName *RiShadingGlobalFind(const char *name);
/* The number of registered names; creates the shading state and the
 * globals when the module has none yet. */
RI_API RtNat32 RiShadingGlobalCount(void);
RI_API RtStatus RiShadingGlobalsCreate(void);
RI_API RtStatus RiShadingGlobalsTerminate(void);
/* Fills the state's name table for a record (the state the record names). */
RI_API RtStatus RiShadingGlobalsRegisterNames(RtShadingGlobals *record);
/* A new globals record for a copied state: a copy of the current one with
 * the names registered into it; null when memory fails. */
RI_API RtShadingGlobals *RiShadingContextGlobalsCreate(RtShadingState *state);

/* Does nothing and answers 0 (kept for callers that reach it by name or id). */
RI_API RtStatus RiShadingDebugDump(void);

RI_EXTERN_C_END

#ifdef __cplusplus
/* A shade entry (entries 2 and 3) is called through RtShadingExecutor with
 * (prototype, globals, argument block) and its status is used; a vertex
 * shader's through RtShadingVertexExecutor with the vertex as a fourth
 * argument. Definers hand their entries over through RiShadeEntryOf, so that
 * an entry of another shape (no status, a missing argument) does not compile
 * instead of answering whatever its return register held. The pointer
 * arguments may be typed (prototype, argument block) as the entry reads them. */
template <class Prototype, class Globals, class Block>
inline RtFunc RiShadeEntryOf(RtStatus (*entry)(Prototype *, Globals *, Block *)) {
    static_assert(__is_same(Globals, RtShadingGlobals) || __is_same(Globals, void),
                  "a shade entry takes the shading globals second");
    return reinterpret_cast<RtFunc>(entry);
}
template <class Prototype, class Globals, class Block, class Vertex>
inline RtFunc RiShadeEntryOf(RtStatus (*entry)(Prototype *, Globals *, Block *, Vertex *)) {
    return reinterpret_cast<RtFunc>(entry);
}
#endif

#endif
