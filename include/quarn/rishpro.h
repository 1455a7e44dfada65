/*
 * rishpro.h - the photometric shader library (module 76, "rishpro"): the
 * module's query function, its private record, its item pools, and the ids
 * under which it hands out the operations of the photometric lights,
 * emission sets, final gather and anisotropic reflection terms.
 *
 * Nearly every operation of the library is reached only through
 * RiCallBackGet with one of the RI_CALLBACK_SHPRO_* ids below (callers check
 * for null: an id whose function is not part of this build yields none) or
 * by name through the bytecode machine's native registry.
 *
 * Every function of the library reaches the module's private record through
 * RiProShadersContextGet(). Before the module is started and after it is
 * terminated that answers null, and the library's operations then answer
 * RI_SHPRO_NOT_STARTED (or null / 0 where they return no status) instead of
 * touching the record.
 */
#ifndef QUARN_RISHPRO_H
#define QUARN_RISHPRO_H

#include "quarn/ribase.h"
#include "quarn/rimemman.h"
#include "quarn/rifgather.h"
#include "quarn/risysthread.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_PRO_SHADERS 76u

/* Status of a library operation called while the module is not started. */
#define RI_SHPRO_NOT_STARTED RI_NOT_STARTED

/* ---- Callback ids (get only; a set is refused with 0x20000012) ------------- */
#define RI_CALLBACK_SHPRO_FINAL_GATHER_BEGIN 0x4C0001u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_END 0x4C0002u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_IRRADIANCE 0x4C0003u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_SAMPLES 0x4C0004u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_DATA_SET_ARG 0x4C0005u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_DATA_GET_ARG 0x4C0006u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_CREATE 0x4C0007u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_DESTROY 0x4C0008u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_SET_CALLBACK 0x4C0009u
#define RI_CALLBACK_SHPRO_FINAL_GATHER_CLASS_GET_CALLBACK 0x4C000Au
#define RI_CALLBACK_SHPRO_EMISSION_SET_CREATE 0x4C000Bu
#define RI_CALLBACK_SHPRO_EMISSION_SET_DESTROY 0x4C000Cu
#define RI_CALLBACK_SHPRO_EMISSION_SET_PRE_PROCESS 0x4C000Du
#define RI_CALLBACK_SHPRO_EMISSION_SET_DEBUG 0x4C000Eu
#define RI_CALLBACK_SHPRO_EMISSION_SET_READ 0x4C000Fu
#define RI_CALLBACK_SHPRO_EMISSION_SET_WRITE 0x4C0010u
#define RI_CALLBACK_SHPRO_EMISSION_SET_COPY 0x4C0011u
#define RI_CALLBACK_SHPRO_EMISSION_SET_ENQUIRE 0x4C0012u
#define RI_CALLBACK_SHPRO_EMISSION_SET_TO_IMAGE 0x4C0013u
#define RI_CALLBACK_SHPRO_EMISSION_SET_FROM_IMAGE 0x4C0014u
#define RI_CALLBACK_SHPRO_DEFAULT_GONIO_FREE_FUNC 0x4C040Au
#define RI_CALLBACK_SHPRO_DEFAULT_GONIO_EMISSION_FUNC 0x4C040Bu
#define RI_CALLBACK_SHPRO_DEFAULT_GONIO_NORMALISE_FUNC 0x4C040Cu
/* 0x4C040D to 0x4C0414 are not assigned. */
#define RI_CALLBACK_SHPRO_GONIO_LIGHT_FREE 0x4C0415u
#define RI_CALLBACK_SHPRO_GONIO_LIGHT_POWER 0x4C0416u
#define RI_CALLBACK_SHPRO_GONIO_LIGHT_CREATE 0x4C0417u
#define RI_CALLBACK_SHPRO_GONIO_RADIANT_INTENSITY 0x4C0418u
#define RI_CALLBACK_SHPRO_GONIO_LIGHT_ORIENT 0x4C0419u
#define RI_CALLBACK_SHPRO_GONIO_LIGHT_LOAD 0x4C041Au
#define RI_CALLBACK_SHPRO_LINE_GONIO_REFINE_SOLUTION 0x4C041Bu
#define RI_CALLBACK_SHPRO_LINE_GONIO_SAMPLES_INITIALISE 0x4C041Cu
#define RI_CALLBACK_SHPRO_LINE_GONIO_RENDER_DATA_PRERENDER 0x4C041Du
#define RI_CALLBACK_SHPRO_LINE_GONIO_SHADOW_MAP_CREATE 0x4C041Eu
#define RI_CALLBACK_SHPRO_LINE_GONIO_RENDER_DATA_DESTROY 0x4C041Fu
#define RI_CALLBACK_SHPRO_LINE_GONIO_VALIDATE_PRIMITIVE 0x4C0420u
#define RI_CALLBACK_SHPRO_LINE_GONIO_RENDER_DATA_SET_ARG 0x4C0421u
#define RI_CALLBACK_SHPRO_LINE_GONIO_RENDER_DATA_CREATE 0x4C0422u
#define RI_CALLBACK_SHPRO_SKY_REFINE_SOLUTION 0x4C0423u
#define RI_CALLBACK_SHPRO_SKY_SAMPLES_INITIALISE 0x4C0424u
#define RI_CALLBACK_SHPRO_SKY_RADIANCE 0x4C0425u
#define RI_CALLBACK_SHPRO_SKY_EVALUATE_POWER 0x4C0426u
#define RI_CALLBACK_SHPRO_SKY_RENDER_DATA_DESTROY 0x4C0427u
#define RI_CALLBACK_SHPRO_SKY_RENDER_DATA_CREATE 0x4C0428u
#define RI_CALLBACK_SHPRO_SKY_RENDER_DATA_PRERENDER 0x4C0429u
#define RI_CALLBACK_SHPRO_SKY_RENDER_DATA_SET_ARG 0x4C042Au
#define RI_CALLBACK_SHPRO_AREA_SKY_SAMPLES_INITIALISE 0x4C042Bu
#define RI_CALLBACK_SHPRO_AREA_SKY_EVALUATE_POWER 0x4C042Cu
#define RI_CALLBACK_SHPRO_AREA_SKY_DESTROY_SHADOW 0x4C042Du
#define RI_CALLBACK_SHPRO_AREA_SKY_CREATE_SHADOW 0x4C042Eu
#define RI_CALLBACK_SHPRO_AREA_SKY_TYPE_DATA_DESTROY 0x4C042Fu
#define RI_CALLBACK_SHPRO_AREA_SKY_TYPE_DATA_CREATE 0x4C0430u
#define RI_CALLBACK_SHPRO_AREA_SKY_GET_PRIMITIVE 0x4C0431u
#define RI_CALLBACK_SHPRO_AREA_GONIO_SAMPLES_INITIALISE 0x4C0432u
#define RI_CALLBACK_SHPRO_AREA_GONIO_DESTROY_SHADOW 0x4C0433u
#define RI_CALLBACK_SHPRO_AREA_GONIO_CREATE_SHADOW 0x4C0434u
#define RI_CALLBACK_SHPRO_AREA_GONIO_TYPE_DATA_DESTROY 0x4C0435u
#define RI_CALLBACK_SHPRO_AREA_GONIO_TYPE_DATA_CREATE 0x4C0436u
#define RI_CALLBACK_SHPRO_AREA_GONIO_GET_PRIMITIVE 0x4C0437u
#define RI_CALLBACK_SHPRO_AREA_GONIO_BIND_PARAMETERS 0x4C0438u
#define RI_CALLBACK_SHPRO_AREA_GONIO_RENDER_DATA_PRERENDER 0x4C0439u
#define RI_CALLBACK_SHPRO_AREA_SAMPLES_INITIALISE 0x4C043Au
#define RI_CALLBACK_SHPRO_AREA_EVALUATE_POWER 0x4C043Bu
#define RI_CALLBACK_SHPRO_AREA_REFINE_SOLUTION 0x4C043Cu
#define RI_CALLBACK_SHPRO_AREA_RENDER_DATA_GET_ARG 0x4C043Du
#define RI_CALLBACK_SHPRO_AREA_RENDER_DATA_SET_ARG 0x4C043Eu
#define RI_CALLBACK_SHPRO_AREA_RENDER_DATA_PRERENDER 0x4C043Fu
#define RI_CALLBACK_SHPRO_AREA_RENDER_DATA_DESTROY 0x4C0440u
#define RI_CALLBACK_SHPRO_AREA_RENDER_DATA_CREATE 0x4C0441u
#define RI_CALLBACK_SHPRO_AREA_TYPE_DATA_DESTROY 0x4C0442u
#define RI_CALLBACK_SHPRO_AREA_TYPE_DATA_CREATE 0x4C0443u
#define RI_CALLBACK_SHPRO_ANISOTROPIC_TERM_UNIFORMS 0x4C0444u
#define RI_CALLBACK_SHPRO_ANISOTROPIC_SPECULAR_TERM 0x4C0445u
#define RI_CALLBACK_SHPRO_ANISOTROPIC_DIFFUSE_TERM 0x4C0446u
#define RI_CALLBACK_SHPRO_GONIO_LIGHT_LOAD_FROM_IMAGE 0x4C0447u

/* ---- Free-list ids (a name space of their own) ------------------------------ */
#define RI_FREELIST_SHPRO_EMISSION_SETS 0x4C0001u
#define RI_FREELIST_SHPRO_AREA_VERTICES 0x4C0002u       /* 24-byte items */
#define RI_FREELIST_SHPRO_AREA_PATCH_DATA 0x4C0003u     /* 136-byte items */
#define RI_FREELIST_SHPRO_AREA_PRIMITIVE_NODES 0x4C0004u /* 16-byte items */
#define RI_FREELIST_SHPRO_AREA_PATCH_NODES 0x4C0005u    /* 28-byte items */
#define RI_FREELIST_SHPRO_LINE_GONIO_VERTICES 0x4C0007u
#define RI_FREELIST_SHPRO_LINE_GONIO_SEGMENTS 0x4C0008u
#define RI_FREELIST_SHPRO_LINE_GONIO_LINKS 0x4C0009u
#define RI_FREELIST_SHPRO_LINE_GONIO_TREE_NODES 0x4C000Au
#define RI_FREELIST_SHPRO_SKY_VERTICES 0x4C000Bu
#define RI_FREELIST_SHPRO_SKY_PATCHES 0x4C000Cu
#define RI_FREELIST_SHPRO_FINAL_GATHER_CLASSES 0x4C000Du
#define RI_FREELIST_SHPRO_FINAL_GATHER_DATA 0x4C000Eu

/* ---- The module's private record -------------------------------------------- */

/* Item pools of the area lights. */
typedef struct RtLightAreaPools {
    RtInt32 ready;
    RtFreeList *vertices;       /* 0x4C0002 */
    RtFreeList *patchData;      /* 0x4C0003 */
    RtFreeList *primitiveNodes; /* 0x4C0004 */
    RtFreeList *patchNodes;     /* 0x4C0005 */
} RtLightAreaPools;

/* Item pools of the line-goniometric lights (0x4C0007 to 0x4C000A, in order). */
typedef struct RtLightLineGonioPools {
    RtInt32 ready;
    RtFreeList *lists[4];
} RtLightLineGonioPools;

/* Item pools of the sky lights (0x4C000B vertex data, 0x4C000C patches). */
typedef struct RtLightSkyPools {
    RtInt32 ready;
    RtFreeList *lists[2];
} RtLightSkyPools;

typedef RtStatus (*RtProShadersCopyHook)(RtNat32 user, void *newContext);
typedef void (*RtProShadersDestroyHook)(RtNat32 user);

typedef struct RtProShadersContext {
    RtNat32 user;                        /* handed to the hooks; 0 here */
    RtProShadersCopyHook copyHook;       /* null here */
    RtProShadersDestroyHook destroyHook; /* null here */
    RtLightAreaPools areaPools;
    RtLightLineGonioPools lineGonioPools;
    RtLightSkyPools skyPools;
    RtFinalGatherRegistry finalGather; /* classes by key and their two free lists */
    RtInt32 pushedBack;     /* the photometric file reader's look-ahead character */
    RtInt32 pushBackValid;  /* set when a character is pushed back; cleared at every file open */
    RtThreadLock *locks[3]; /* created and destroyed with the record; never taken */
    RtInt32 copy;           /* 0 in the registered record, 1 in a copy */
} RtProShadersContext;

/* The module's private record; null while the module is not started. */
RI_API RtProShadersContext *RiProShadersContextGet(void);

/* ---- Module query, handlers and lifecycle ----------------------------------- */

RI_API RtStatus RiEntryProShaders(RtNat32 query, RtData *answer);
RI_API RtStatus RiProShadersStart(void);
RI_API RtStatus RiProShadersTerminate(void);
RI_API RtStatus RiProShadersVMRegister(void);
RI_API RtStatus RiProShadersCallBack(RtInt32 set, RtControlId id, RtFunc *function);
/* Does nothing and answers 0 (bound by name for compatibility). */
RI_API RtStatus RiInitialiseProShaders(void);

/* Creates / destroys the private record and its sub-states (registered as
 * module 76's context). */
RI_API RtStatus RiProShadersContextCreate(void);
RI_API RtStatus RiProShadersContextDestroy(void);
/* The kernel's copy and release callbacks of the record: a copy shares the
 * pools and sub-states of its source. */
RI_API RtStatus RiProShadersContextCopy(void *record, void **copy);
RI_API RtStatus RiProShadersContextFree(void *record);

/* Area-light pools: 0x40000012 when pools is null or already ready (create)
 * or not ready (destroy). */
RI_API RtStatus RiLightAreaPoolsCreate(RtLightAreaPools *pools);
RI_API RtStatus RiLightAreaPoolsDestroy(RtLightAreaPools *pools);

/* Sub-states owned by the light and final-gather parts of the library,
 * called by RiProShadersContextCreate / Destroy when present. */
RI_API RtStatus RiLightLineGonioPoolsCreate(RtLightLineGonioPools *pools);
RI_API RtStatus RiLightLineGonioPoolsDestroy(RtLightLineGonioPools *pools);
RI_API RtStatus RiLightSkyPoolsCreate(RtLightSkyPools *pools);
RI_API RtStatus RiLightSkyPoolsDestroy(RtLightSkyPools *pools);
/* (The final-gather registry's are in rifgather.h, the emission-set pool's
 * in riemission.h and the anisotropic classes' in rianiso.h.) */

RI_EXTERN_C_END

#endif
