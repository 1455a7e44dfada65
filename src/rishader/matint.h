/*
 * matint.h - materials, the record of the shaders in use with its
 * per-thread copies, and the "material" and "texspace" properties.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_MATINT_H
#define QUARN_SH_MATINT_H

#include "quarn/rimaterial.h"

/* Override slots, in the order the records hold them. */
enum { SH_OVERRIDE_ALL, SH_OVERRIDE_DISPLACEMENT, SH_OVERRIDE_COLOUR, SH_OVERRIDE_REFLECTANCE,
       SH_OVERRIDE_TRANSPARENCY, SH_OVERRIDES };

/* Bits of the override flags: a stage keeps its first result while an "all"
 * override samples the material; 0x10: an "all" override is set. */
#define SH_OVERRIDE_KEEP_DISPLACEMENT 0x1u
#define SH_OVERRIDE_KEEP_COLOUR 0x2u
#define SH_OVERRIDE_KEEP_REFLECTANCE 0x4u
#define SH_OVERRIDE_KEEP_TRANSPARENCY 0x8u
#define SH_OVERRIDE_HAS_ALL 0x10u

/* A set of override shaders: a material's own, or the shading state's. */
struct ShOverrideSet {
    RtInt32 hasOverrides;
    RtBitfield flags;
    RtInt32 wrapsShaders;
    RtShader *slot[SH_OVERRIDES];
};

/* Patch support of a material. */
#define SH_PATCH_UNKNOWN 2u

struct RtMaterial {
    RtNat32 stamp; /* the shader database's change count at the last derivation */
    RtInt32 transparent;
    RtInt32 displacementEnabled;
    RtInt32 transmits;
    RtInt32 reflectanceFlag;
    RtInt32 hasTextureSpace;
    RtInt32 needsTextureSpace;
    RtInt32 usesRayTracing;
    RtShader *colour;
    RtShader *transparency;
    RtShader *reflectance;
    RtShader *displacement;
    RtShader *textureSpace;
    RtShader *pipeline;
    RtShader *vertex;
    /* The material's own texture-space shader's argument block and entry,
     * cached when the material is wired for shading. */
    void *textureSpaceArguments;
    RtFunc textureSpaceExecutor;
    RtDouble averageColour[3];
    RtDouble transmission; /* "reflectance kt" */
    RtDouble diffuse;      /* "reflectance kd" */
    void *generic;         /* the caller's */
    RtNat32 references;
    RtNat32 inUseIndex;    /* index in the shaders-in-use table */
    RtNat32 id;
    ShOverrideSet overrides;
    RtGenericReference *lights;
    RtGenericReference *lightsByClass[RI_MATERIAL_LIGHT_CLASSES];
    RtNat32 patchSupport;
};

struct ShMaterials {
    RtInt32 started;
    RtFreeList *freeList;
    RtNat32 nextId;
    RtMaterial *defaultMaterial;
    /* Prototype names of the default material's colour, reflectance,
     * displacement and transparency shaders (controls 0x50001 to 0x50004). */
    char defaultName[4][64];
    /* Shade entries (filtered) of the default displacement and transparency
     * shaders, so that shading can recognise the "none" shaders. */
    RtFunc noneDisplacementEntry;
    RtFunc noneTransparencyEntry;
    /* The default texture-space shader that primitives without one of their
     * own answer (set by the part that makes it). */
    RtShader *defaultTextureSpace;
    ShOverrideSet overrides;
    RtShadersInUse inUse;
    RtNat32 materialProperty;
    RtNat32 textureSpaceProperty;
};

/* The default material of the module (created on first use; null without
 * a shading state). */
RtMaterial *shDefaultMaterial(RtShadingState *s);

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shMaterialsStart(RtShadingState *s);
RtStatus shMaterialsTerminate(RtShadingState *s);
RtStatus shMaterialsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shMaterialsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shMaterialsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shMaterialsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shMaterialsFunctions[];
extern const vmstub::Binding shMaterialsNames[];

#endif
