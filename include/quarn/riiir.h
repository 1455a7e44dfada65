/*
 * riiir.h - incremental re-rendering (module 114, "riiir").
 *
 * The module renders an image once while recording, for every pixel, what its
 * shading depended on (the cache render), and afterwards rebuilds the image
 * after a change of materials, lights, light groups, tone, background or
 * foreground by re-shading only the pixels the change touches (the
 * regeneration). One cache with its settings is an RtIIRObject; the execute
 * ids of the module always work on the module's current object.
 *
 * The object functions are also handed out as callbacks 0x720002 to
 * 0x72000B and bound by name.
 */
#ifndef QUARN_RIIIR_H
#define QUARN_RIIIR_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_IIR 114u

/* One incremental re-rendering cache with its settings (opaque). */
typedef struct RtIIRObject RtIIRObject;

/* The material of a layer, as the priority callback sees it (opaque here). */
typedef struct RtMaterial RtMaterial;

/* ---- Execute ids -----------------------------------------------------------
 * Every id but RI_EXECUTE_IIR_REGENERATE runs a renderer on the current
 * object; the three marked "recorded" build a cache while it runs. */
#define RI_EXECUTE_IIR_PREVIEW 0x720001u      /* advanced renderer "Preview", recorded */
#define RI_EXECUTE_IIR_FULL 0x720002u         /* advanced renderer "Full", not recorded */
#define RI_EXECUTE_IIR_RAY_TRACE 0x720003u    /* full ray tracing, not recorded */
#define RI_EXECUTE_IIR_REGENERATE 0x720004u   /* regenerate the current object */
#define RI_EXECUTE_IIR_INTERMEDIATE 0x720005u /* advanced renderer "Intermediate", recorded */
#define RI_EXECUTE_IIR_RAY_PREVIEW 0x720006u  /* ray-traced preview, recorded */

/* ---- Controls (RiControlSet / RiControlGet) --------------------------------- */
#define RI_CONTROL_IIR_INITIAL_INTERRUPT 0x720001u    /* Nat32, 1: rows before the first interrupt check */
#define RI_CONTROL_IIR_INTERRUPT_FREQUENCY 0x720002u  /* Nat32, 5: rows between interrupt checks */
#define RI_CONTROL_IIR_INITIAL_PROGRESS 0x720003u     /* Nat32, 1: rows before the first progress report */
#define RI_CONTROL_IIR_PROGRESS_FREQUENCY 0x720004u   /* Nat32, 20: rows between progress reports */
#define RI_CONTROL_IIR_OUTPUT 0x720005u               /* Enum, 1: 1 driver, else cache buffer (3: and display) */
#define RI_CONTROL_IIR_DETECT_ONLY 0x720006u          /* Enum, 0: non-zero stops after change detection */
#define RI_CONTROL_IIR_EDIT_MATERIAL 0x720007u        /* GenericPtr, null: the material being edited */
#define RI_CONTROL_IIR_SHADE_OFFSET 0x720008u         /* Float, 0.05: ray offset during IIR renders */
#define RI_CONTROL_IIR_REGENERATE_FLAGS 0x720064u     /* Bitfield, 0: 1 skip geometry test, 2 edit mode, 4 style */

/* ---- Callbacks (query 12) ----------------------------------------------------- */
#define RI_CALLBACK_IIR_PRIORITY 0x720001u     /* settable: RtIIRPriorityCallBack */
#define RI_CALLBACK_IIR_CREATE 0x720002u       /* RiIIRObjectCreate */
#define RI_CALLBACK_IIR_DESTROY 0x720003u      /* RiIIRObjectDestroy */
#define RI_CALLBACK_IIR_SET_CONTROL 0x720004u  /* RiIIRObjectSetControl */
#define RI_CALLBACK_IIR_GET_CONTROL 0x720005u  /* RiIIRObjectGetControl */
#define RI_CALLBACK_IIR_SAVE 0x720006u         /* RiIIRObjectSave */
#define RI_CALLBACK_IIR_SET 0x720007u          /* RiIIRObjectSet */
#define RI_CALLBACK_IIR_GET 0x720008u          /* RiIIRObjectGet */
#define RI_CALLBACK_IIR_DISK_CACHE 0x720009u   /* RiIIRObjectDiskCache */
#define RI_CALLBACK_IIR_QUERY 0x72000Au        /* RiIIRObjectQuery */
#define RI_CALLBACK_IIR_REGENERATE 0x72000Bu   /* RiIIRObjectRegenerate */
#define RI_CALLBACK_IIR_UNSUPPORTED 0x72000Cu  /* does nothing, answers 0x20000102 */
#define RI_CALLBACK_IIR_NOTHING 0x72000Du      /* does nothing, answers 0 */
#define RI_CALLBACK_IIR_MEMORY_LIMIT 0x72000Eu /* settable: RtIIRMemoryLimitCallBack */

/* ---- Object settings (RiIIRObjectSetControl / RiIIRObjectGetControl) -------- */
enum {
    RI_IIR_MODE = 0,            /* Enum, 2: kept and reported */
    RI_IIR_NO_RAY_TRACING = 1,  /* Boolean, FALSE: regenerations trace no secondary ray */
    RI_IIR_MAX_RAY_BOUNCES = 2, /* Nat32, 5: caps the ray depth of a cache render */
    RI_IIR_USE_LIGHT_GROUPS = 3, /* Boolean, TRUE: light terms per light group */
    RI_IIR_MASK = 4,            /* Bitfield, 0xFFFF: kept and reported */
    RI_IIR_MEMORY_LIMIT = 5,    /* Nat32, 0: memory limit of a cache render in bytes, 0 none */
    RI_IIR_SETTING_COUNT = 6
};

/* Progress kinds of the module. */
#define RI_PROGRESS_IIR_REGENERATION 1u
#define RI_PROGRESS_IIR_CACHE_RENDER 2u

/* The regeneration priority of a layer: (the layer's material, null for the
 * background; the percentage of the image the layer covers, passed twice;
 * the layer's change flags masked with 0x38000; out priority). A priority of
 * 0 leaves the layer out of the regeneration. Answers a status. */
typedef RtStatus (*RtIIRPriorityCallBack)(RtMaterial *material, RtDouble share, RtDouble share2,
                                          RtBitfield changeFlags, RtNat32 *priority);

/* Asked when a cache render reaches its memory limit: (object, the limit in
 * bytes which may be changed, in/out answer 0 to 3 with the last answer, an
 * RtData holding the cache screen buffer's memory). Answers a status. */
typedef RtStatus (*RtIIRMemoryLimitCallBack)(RtIIRObject *object, RtNat32 *limit, RtNat32 *answer,
                                             RtData *bufferMemory);

RI_API RtStatus RiEntryIIR(RtNat32 query, RtData *answer);

/* A new object with default settings, or null when memory runs out. The
 * caller owns it and frees it with RiIIRObjectDestroy. */
RI_API RtIIRObject *RiIIRObjectCreate(void);
/* Releases the object and its whole cache; null is ignored. When the object
 * is the module's current object, no object is current afterwards. */
RI_API RtStatus RiIIRObjectDestroy(RtIIRObject *object);
/* Sets setting `index` (0 to 5) from a value of the setting's own type;
 * 18 for a null object or value, an index above 5 or a type mismatch. */
RI_API RtStatus RiIIRObjectSetControl(RtIIRObject *object, RtNat32 index, const RtData *value);
/* Fills `value` with setting `index`; 18 for a null object or value or an
 * index above 5. */
RI_API RtStatus RiIIRObjectGetControl(RtIIRObject *object, RtNat32 index, RtData *value);
/* Makes the object current (null allowed); answers 0. */
RI_API RtStatus RiIIRObjectSet(RtIIRObject *object);
/* The current object or null. */
RI_API RtIIRObject *RiIIRObjectGet(void);
/* Stores a copy of `name` as the object's disk-cache file name (no file is
 * read or written); 18 for a null object. */
RI_API RtStatus RiIIRObjectDiskCache(RtIIRObject *object, const char *name);
/* Query 0: `out` becomes a Nat32 of the object's memory use (cache screen
 * buffer, the object's own figure, both model states). Otherwise the
 * model-state enquiry of class `query` on the object's previous model
 * state, or 18 when it has none. 18 for a null object or out. */
RI_API RtStatus RiIIRObjectQuery(RtIIRObject *object, RtNat32 query, RtData *out);
/* Regenerates the object's image (it is current for the call only) and
 * answers the status of the regeneration. */
RI_API RtStatus RiIIRObjectRegenerate(RtIIRObject *object);
/* Saving caches is not supported: answers 0x20000102. */
RI_API RtStatus RiIIRObjectSave(RtIIRObject *object, const char *name);
/* Loading caches is not supported: nothing is read, `object` (when not
 * null) is set to null, and the answer is 0. */
RI_API RtStatus RiIIRObjectLoad(const char *name, RtIIRObject **object);
/* Not supported: answers 0x20000102. */
RI_API RtStatus RiPrimitiveSetIIRObject(void *primitive, RtIIRObject *object);

/* The render style "IIR": defines and commits it in the shader database. */
RI_API RtStatus RiShaderDefineRenderStyleIIR(void);

/* Builders of the unnamed private uniforms several interface shaders share:
 * kind 0x100, flags 0, Boolean with id 17 / Nat32 with id 21. Answer the
 * create status and store the new definition in *out. */
typedef struct RtParameter RtParameter;
RI_API RtStatus RiShaderUniformCreateUnnamedBoolean(RtParameter **out);
RI_API RtStatus RiShaderUniformCreateUnnamedNat32(RtParameter **out);

RI_EXTERN_C_END

#endif
