/*
 * rimaterial.h - materials of the shading module (module 5): the bundle of
 * shader instances, one slot per shader class, that a primitive carries in
 * its "material" property; the override shaders that wrap a material's
 * shaders while shading; the plug-in lights attached to a material; the
 * "material" and "texspace" primitive properties; and the record of the
 * materials and shaders in use while an image is shaded, with the copies
 * each rendering thread gets of them.
 *
 * Ownership in short: a material is reference-counted; RiMaterialCreate and
 * RiMaterialCopy hand back one reference that the caller releases with
 * RiMaterialDestroy. The module's default material is never counted. A
 * material holds one reference to each shader in its slots.
 */
#ifndef QUARN_RIMATERIAL_H
#define QUARN_RIMATERIAL_H

#include "quarn/ribase.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

/* Index given to RiMaterialPluginLightDetach to remove a light from all of
 * the 13 lists indexed by reflectance class. */
#define RI_MATERIAL_LIGHT_ALL_CLASSES 0x0FFFFFFFu
#define RI_MATERIAL_LIGHT_CLASSES 13u

/* One plug-in light attached to a material: the datum of each node of the
 * material's plug-in light lists. The light is opaque here. */
typedef struct RtMaterialLight {
    void *light;
    void *data;
} RtMaterialLight;

/* The materials and shaders in use while an image is shaded, one record in
 * every shading state. In the module's own state the arrays hold the
 * scene's materials and shaders; in a rendering thread's copy they hold
 * that thread's material snapshots and shader copies. */
typedef struct RtShadersInUse {
    RtMaterial **materials;
    RtShader **shaders;
    RtData **textureSpaceStates; /* a null entry is a free slot */
    RtNat32 materialCount;
    RtNat32 shaderCount;
    RtNat32 textureSpaceStateCount;
    RtInt32 rayTracing; /* one of the materials in use traces rays */
} RtShadersInUse;

/* ---- Materials ----------------------------------------------------------------- */

RI_API RtMaterial *RiMaterialCreate(void);
/* Null: a copy of the default material. Null when no record can be had. */
RI_API RtMaterial *RiMaterialCopy(RtMaterial *material);
RI_API RtStatus RiMaterialDestroy(RtMaterial *material);
/* The new count; 0 for null and for the default material (never counted). */
RI_API RtNat32 RiMaterialIncrementReferenceCount(RtMaterial *material);
RI_API RtNat32 RiMaterialDecrementReferenceCount(RtMaterial *material);
RI_API RtStatus RiMaterialSetShader(RtMaterial *material, RtShader *shader);
RI_API RtStatus RiMaterialSetShaderByPrototype(RtMaterial *material, RtShaderClass code, const char *name);
/* Classes 0x50001 to 0x50005, 0x5000E and 0x5000F; null for any other. */
RI_API RtShader *RiMaterialGetShader(RtMaterial *material, RtShaderClass code);
RI_API RtStatus RiMaterialSetTextureSpace(RtMaterial *material, RtShader *shader);
RI_API RtShader *RiMaterialGetTextureSpace(RtMaterial *material);
/* Sets the argument "colour" of the material's colour shader. */
RI_API RtStatus RiMaterialSetColour(RtMaterial *material, const RtDouble colour[3]);
/* Recomputes the derived values when the shader database changed since. */
RI_API RtStatus RiMaterialReset(RtMaterial *material);
RI_API RtStatus RiMaterialGetAverageColour(RtMaterial *material, RtDouble colour[3]);
RI_API RtInt32 RiMaterialIsOpaque(RtMaterial *material);
RI_API RtDouble RiMaterialDiffuseReflectance(RtMaterial *material);
RI_API RtDouble RiMaterialSpecularTransmission(RtMaterial *material);
RI_API RtInt32 RiMaterialSupportsPatchProps(RtMaterial *material);
RI_API RtStatus RiMaterialSetId(RtMaterial *material, RtNat32 id);
RI_API RtNat32 RiMaterialGetId(RtMaterial *material);
RI_API RtStatus RiMaterialSetGenericPtr(RtMaterial *material, void *pointer);
RI_API void *RiMaterialGetGenericPtr(RtMaterial *material);
/* Asks the installed name hook (0x50011) or the session manager for the
 * name of the material; type 0 in *result when there is none. */
RI_API RtStatus RiMaterialGetName(RtMaterial *material, char *buffer, RtData *result);

/* ---- Override shaders (reached by callback ids 0x50001 to 0x50004) -------------- */

/* Classes 0x50001 to 0x50004 and 0x5000B ("all"). */
RI_API RtShader *RiMaterialGetOverrideShader(RtMaterial *material, RtShaderClass code);
RI_API RtStatus RiMaterialSetOverrideShader(RtMaterial *material, RtShaderClass code, RtShader *shader);
/* The same slots held once by the shading state, for materials without
 * overrides of their own. */
RI_API RtShader *RiShadingGetOverrideShader(RtShaderClass code);
RI_API RtStatus RiShadingSetOverrideShader(RtShaderClass code, RtShader *shader);

/* ---- Plug-in lights ------------------------------------------------------------ */

/* index: a reflectance class id, 0 to 12. */
RI_API RtStatus RiMaterialPluginLightAttach(RtMaterial *material, void *light, RtNat32 index);
/* index RI_MATERIAL_LIGHT_ALL_CLASSES: removed from all 13 indexed lists. */
RI_API RtStatus RiMaterialPluginLightDetach(RtMaterial *material, void *light, RtNat32 index);
RI_API RtStatus RiMaterialPluginLightIsAttached(RtMaterial *material, void *light, RtInt32 *answer);
/* The material's list of RtMaterialLight nodes (owned by the material). */
RI_API RtGenericReference *RiMaterialPluginLightListGet(RtMaterial *material);
RI_API RtStatus RiMaterialPluginLightSetData(RtMaterial *material, void *light, void *data);
RI_API RtStatus RiMaterialPluginLightGetData(RtMaterial *material, void *light, void **data);

/* ---- Snapshots (raw copies for the rendering threads, no references) ------------- */

RI_API RtMaterial *RiMaterialSnapshotCreate(RtMaterial *material);
RI_API RtStatus RiMaterialSnapshotDestroy(RtMaterial *snapshot);

/* ---- Primitive properties "material" (271) and "texspace" (272) ----------------- */

RI_API RtStatus RiPrimitiveSetMaterial(RtPrim *prim, RtMaterial *material);
RI_API RtMaterial *RiPrimitiveGetMaterial(RtPrim *prim);
RI_API RtStatus RiPrimitiveSetTextureSpace(RtPrim *prim, RtShader *shader);
RI_API RtShader *RiPrimitiveGetTextureSpace(RtPrim *prim);
/* Declares the two properties with their callbacks (module start). */
RI_API RtStatus RiShadingDeclareProperties(void);

/* ---- Shaders in use -------------------------------------------------------------- */

RI_API RtStatus RiShadingShadersInUseInitialise(RtShadersInUse *record);
RI_API RtStatus RiShadingShadersInUseTerminate(RtShadersInUse *record);
/* Collects the materials and shaders the scene reaches and numbers them. */
RI_API RtStatus RiShadingShadersInUseBuild(RtShadersInUse *record);
RI_API RtStatus RiShadingShadersInUseRelease(RtShadersInUse *record);
/* Prerender / postrender entries of every shader of the calling thread's
 * record, in array order; the OR of the statuses. */
RI_API RtStatus RiShadingShadersInUsePrerender(void);
RI_API RtStatus RiShadingShadersInUsePostrender(void);
RI_API RtStatus RiShadingShadersInUseCopyForThread(RtShadersInUse *record);
RI_API RtStatus RiShadingShadersInUseFreeThreadCopy(RtShadersInUse *record);
/* Texture-space state slots: allocate answers the slot index, or
 * 0xFFFFFFFF when no slot can be had. */
RI_API RtNat32 RiTextureSpaceStateAllocate(RtShadersInUse *record);
RI_API RtStatus RiTextureSpaceStateFree(RtShadersInUse *record, RtNat32 index);
RI_API RtData *RiTextureSpaceStateGet(RtShadersInUse *record, RtNat32 index);

RI_EXTERN_C_END

#endif
