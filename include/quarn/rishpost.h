/*
 * rishpost.h - the post-process module (module 68, "rishpost"): the
 * post-process list of image passes (shaders of class 0x440001) run over the
 * current screen buffer, the composite operations "Render & Postprocess",
 * "Lights", "Field" and "Feature Following", the compiled post-process
 * shaders "none", "ffaa seed" and "ffaa propagator", the lens-flare preset
 * store and the light map.
 *
 * The post-process list is a shader reference list (ritone.h): the module
 * keeps the caller's list, it does not copy it, so the caller keeps the list
 * alive while it is set and sets another one (or null) before freeing it.
 */
#ifndef QUARN_RISHPOST_H
#define QUARN_RISHPOST_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_POSTPROCESS 68u
#define RI_SHADER_CLASS_POSTPROCESS 0x440001u

/* ---- Controls ------------------------------------------------------------------ */
#define RI_CONTROL_POSTPROCESS_LIGHT_SCALE 0x440001u    /* RtFloat, 1000.0 */
#define RI_CONTROL_POSTPROCESS_RENDER_EXECUTE 0x440002u /* RtEnum, 0x440000 */
#define RI_CONTROL_POSTPROCESS_POST_EXECUTE 0x440003u   /* RtEnum, 0x440000 */
#define RI_CONTROL_POSTPROCESS_FIELD_VIEW1 0x440004u    /* RtGenericPtr, null */
#define RI_CONTROL_POSTPROCESS_FIELD_VIEW2 0x440005u    /* RtGenericPtr, null */
#define RI_CONTROL_POSTPROCESS_FIELD_BUFFER1 0x440006u  /* RtGenericPtr, null */
#define RI_CONTROL_POSTPROCESS_FIELD_BUFFER2 0x440007u  /* RtGenericPtr, null */
#define RI_CONTROL_POSTPROCESS_MODE 0x440008u           /* RtEnum, 0x440002 (kept only) */
#define RI_CONTROL_POSTPROCESS_FIELD_FILTER 0x440009u   /* RtGenericPtr, null */
#define RI_CONTROL_POSTPROCESS_QUIET 0x44000Au          /* RtBoolean, true */
#define RI_CONTROL_POSTPROCESS_LIGHT_FILTER 0x44000Bu   /* RtBitfield, 1 */
#define RI_CONTROL_POSTPROCESS_FIELD_MODE 0x44000Cu     /* RtEnum, 0x440003 */

/* Field modes. */
#define RI_POSTPROCESS_FIELD_FULL 0x440003u
#define RI_POSTPROCESS_FIELD_HALF_HEIGHT 0x440005u
#define RI_POSTPROCESS_FIELD_ALTERNATE 0x440006u
/* The field-filter value that skips filtering. */
#define RI_POSTPROCESS_FIELD_NO_FILTER ((void *)~(uintptr_t)0)

/* ---- Execute ids ------------------------------------------------------------------ */
#define RI_EXECUTE_POSTPROCESS_NONE 0x440000u
#define RI_EXECUTE_POSTPROCESS_PREVIEW 0x440001u
#define RI_EXECUTE_POSTPROCESS_FULL 0x440002u
#define RI_EXECUTE_POSTPROCESS_LIGHTS 0x440003u
#define RI_EXECUTE_POSTPROCESS_RENDER 0x440004u
#define RI_EXECUTE_POSTPROCESS_FIELD 0x440005u
#define RI_EXECUTE_POSTPROCESS_FEATURE_FOLLOWING 0x440006u

/* ---- Callback ids ------------------------------------------------------------------ */
#define RI_CALLBACK_POSTPROCESS_LIST_SET 0x440001u
#define RI_CALLBACK_POSTPROCESS_LIST_GET 0x440002u

/* Shader mode words: execution kind (mask 0x44000F) and separate output
 * (mask 0x4400F0 equal to 0x440020). */
#define RI_POSTPROCESS_KIND_MASK 0x44000Fu
#define RI_POSTPROCESS_KIND_CONVOLUTION 0x440001u
#define RI_POSTPROCESS_KIND_GATHER 0x440002u
#define RI_POSTPROCESS_KIND_DIRECT 0x440003u
#define RI_POSTPROCESS_OUTPUT_MASK 0x4400F0u
#define RI_POSTPROCESS_OUTPUT_SEPARATE 0x440020u

/* Stencil bits of the feature-following passes. */
#define RI_FFAA_SEED 0x80u
#define RI_FFAA_DONE 0x40u
#define RI_FFAA_DIFFERS 0x20u
#define RI_FFAA_SEED_EXTRA 0x10u
#define RI_FFAA_QUEUED 0x08u

/* ---- Module ------------------------------------------------------------------------ */
RI_API RtStatus RiEntryPostprocess(RtNat32 query, RtData *answer);

/* ---- The post-process list ------------------------------------------------------------ */
/* Null empties the list (0). Otherwise every shader must be a post-process
 * shader (diagnostics 992 / 775, 0x20000012, list unchanged). */
RI_API RtStatus RiPostprocessListSet(RtGenericReference *list);
RI_API RtGenericReference *RiPostprocessListGet(void);
/* Runs the list over the current screen buffer: entry 3 for 0x440002, else 2. */
RI_API RtStatus RiPostprocessListRun(RtNat32 executeId);

/* ---- Composite operations ------------------------------------------------------------ */
RI_API RtStatus RiPostprocessRenderAndPostprocess(void);
RI_API RtStatus RiPostprocessLights(void);
RI_API RtStatus RiPostprocessField(void);
RI_API RtStatus RiPostprocessFeatureFollowing(void);

/* ---- Compiled post-process shaders ----------------------------------------------------- */
RI_API RtStatus RiShaderDefinePostprocessNone(void);
RI_API RtStatus RiShaderDefinePostprocessFfaaSeed(void);
RI_API RtStatus RiShaderDefinePostprocessFfaaPropagator(void);

/* ---- Feature-following passes ----------------------------------------------------------- */
/* The element after x of the Halton sequence of the base. */
RI_API RtDouble RiHaltonNext(RtNat32 base, RtDouble x);
/* Marks high-variance pixels of the current buffer in its stencil plane;
 * 2 without a buffer or stencil plane. */
RI_API RtStatus RiFfaaSeedPass(RtDouble threshold, RtBoolean updateRgb, RtBoolean updateStencil);
/* Re-shades marked pixels with ray-traced samples and follows the feature. */
RI_API RtStatus RiFfaaPropagate(RtInt32 samples, RtInt32 earlyOut, RtDouble relativeSensitivity, RtInt32 yRadix,
                                RtInt32 xRadix, RtBoolean keepSeed, RtBoolean quiet, RtBoolean dumpEachStage,
                                RtInt32 feedback);

/* ---- Lens-flare presets ------------------------------------------------------------------ */
typedef struct RtLensFlarePreset {
    char *name;
    RtGenericReference *shaders; /* configured copies of "lens flares" shaders */
    struct RtLensFlarePreset *next;
} RtLensFlarePreset;

RI_API RtStatus RiLensFlarePresetStoreCreate(void);
RI_API RtStatus RiLensFlarePresetStoreDestroy(void);
/* The first preset of the store (name order), or null. */
RI_API RtLensFlarePreset *RiLensFlarePresetFirst(void);
RI_API RtLensFlarePreset *RiLensFlarePresetCreate(const char *name);
RI_API RtStatus RiLensFlarePresetStore(RtLensFlarePreset *preset, RtShader *shader);
RI_API RtStatus RiLensFlarePresetInsert(RtLensFlarePreset *preset);
RI_API RtStatus RiLensFlarePresetsDestroy(void);
/* Builds the preset library from the "lens flares" prototype. */
RI_API RtStatus RiLensFlarePresetsBuild(void);

/* ---- Light map ------------------------------------------------------------------------ */
typedef struct RtPostprocessLightSpot {
    RtDouble colour[3];
    RtDouble mean;
    RtDouble distance2;
    RtDouble x, y;
    struct RtPostprocessLightSpot *next;
} RtPostprocessLightSpot;

typedef struct RtPostprocessLightSpan {
    RtInt32 row, first, last;
    RtNat32 capacity;
    RtPostprocessLightSpot **columns;
    struct RtPostprocessLightSpan *next;
} RtPostprocessLightSpan;

typedef struct RtPostprocessLightCluster {
    RtInt32 id;
    RtInt32 firstRow, lastRow;
    RtPostprocessLightSpan *spans;
    struct RtPostprocessLightCluster *next;
} RtPostprocessLightCluster;

typedef struct RtPostprocessLightMap {
    RtPostprocessLightCluster *clusters;
    RtPostprocessLightCluster *current;
    RtPostprocessLightSpan *lastSpan;
} RtPostprocessLightMap;

RI_API RtPostprocessLightMap *RiPostprocessLightMapCreate(void);
RI_API RtStatus RiPostprocessLightMapDestroy(RtPostprocessLightMap *map);
/* Adds the spot (taken over by the map) at pixel (x, y). */
RI_API RtStatus RiPostprocessLightMapAdd(RtPostprocessLightMap *map, RtInt32 x, RtInt32 y,
                                         RtPostprocessLightSpot *spot);
/* The map of the last "Lights" operation, or null. */
RI_API RtPostprocessLightMap *RiPostprocessLightMapGet(void);

RI_EXTERN_C_END

#endif
