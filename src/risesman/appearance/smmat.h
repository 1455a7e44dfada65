// Material entities (type 3) and shader entities (type 4): their records,
// the materials' area of the session manager's state, and the functions
// that other kinds (decals, backgrounds, primitives) and the icon renderer
// call.
#ifndef QUARN_SMMAT_H
#define QUARN_SMMAT_H

#include "quarn/rimaterial.h"
#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "risesman/core/smsessions.h"
#include "risesman/appearance/smshdes.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtImage;

#pragma GCC visibility push(default)

#define RI_MATERIAL_TYPE 3u
#define RI_SHADER_ENTITY_TYPE 4u
#define RI_TEXTURE_SPACE_TYPE 13u
#define RI_MATERIAL_COMPONENTS 5

// Variables of material entities.
#define RI_MATERIAL_VAR_MATERIAL 0x300001u
#define RI_MATERIAL_VAR_COMPONENT 0x300004u // + component index 0-4
#define RI_MATERIAL_VAR_SCALE 0x308002u
#define RI_MATERIAL_VAR_SCALE_FLAGS 0x308003u
// Variables of shader entities.
#define RI_SHADER_ENTITY_VAR_SHADER 0x400001u
#define RI_SHADER_ENTITY_VAR_CLASS 0x400003u
#define RI_SHADER_ENTITY_VAR_INDEX 0x408002u
#define RI_SHADER_ENTITY_VAR_EDIT 0x408004u

// mat_flags.
#define RI_MAT_EXPLICIT(i) (0x01u << (i))
#define RI_MAT_FOLLOWS(i) (0x100u << (i))
#define RI_MAT_RESOLVING 0x10000u
#define RI_MAT_RELEASING 0x20000u // destroyed or assigned: detaches put no template back
#define RI_MAT_HAS_SCALE_ARG 0x40000u
#define RI_MAT_MAPPED 0x80000u
#define RI_MAT_SCALE_CHANGED 0x100000u

// What the last update saw of one component.
struct MaterialComponentCache {
    RtEntityStampRecord seen; // the component entity and its update stamp
    RtNat16 index;            // shader-table index
    RtDouble scale;           // value of its one "scale" argument
    RtNat32 stamp;            // change stamp of its description
};

struct MaterialEntity {
    RtMaterial *material; // one reference owned
    RtEntity *components[RI_MATERIAL_COMPONENTS];
    MaterialComponentCache caches[RI_MATERIAL_COMPONENTS];
    RtImage *icon;
    RtDouble scale;
    RtNat32 flags;
    RtArchiveElement *element;
};

struct ShaderEntity {
    ShaderDesc *description;
    RtShader *shader; // applied from the description; none before the first update
    RtImage *icon;
    RtArchiveElement *element;
};

struct MaterialIconScenes;

// The session manager's hooks told of changed shaders and materials; both
// are called only while `present` is set.
struct RtSmChangeHooks {
    RtNat32 present;
    void (*shaderChanged)(RtShader *shader, RtNat32 what);
    RtStatus (*materialChanged)(RtMaterial *material, RtNat32 bits);
};

// The materials' area; the first word marks it initialised.
struct RtSmMaterialState {
    RtFreeList *shaderPool;   // free list 0x17002A
    RtFreeList *materialPool; // free list 0x170021
    RtEntity *componentMaterial; // "$Comp material", made on first use
    MaterialIconScenes *iconScenes;
    RtMaterial *templateMaterial;
    RtMaterial *secondTemplate;
    void *names[RI_MATERIAL_COMPONENTS]; // current encoding
    RtNat32 roles[RI_MATERIAL_COMPONENTS];
    RtNat32 flags;      // 0x1 keep regenerable components when saving, 0x2 names not compared
    RtNat32 changeMask; // gathered by the running update
    RtEntityClass *materialClass;
    RtEntityClass *shaderClass;
    RtEntity *resolving; // the material entity whose components are being resolved
    RtSmChangeHooks hooks;
};

extern "C" {
RtEntity *RiMaterialEntityCreate(const void *name, RtMaterial *material);
RtEntity *RiShaderEntityCreate(const void *name, RtShader *shader);
MaterialEntity *RiMaterialRecordCreate(RtMaterial *material);
RtStatus RiMaterialUpdateChanges(RtEntity *entity, RtNat32 flags, RtNat32 *changes);
RtStatus RiMaterialChangeNotify(RtMaterial *material, RtNat32 changes);
RtNat32 RiEntityGetShaderClass(RtEntity *entity);
RtInt32 RiMaterialComponentIsRegenerable(RtEntity *component, const void *name);
RtStatus RiMaterialComponentsResolve(RtEntity *entity, MaterialEntity *record, RtEntityMask mask);
RtStatus RiMaterialComponentApply(MaterialEntity *record, RtInt32 index, RtDouble scale, RtShader **shader,
                                  RtInt32 *privateCopy, RtNat32 *changes);
RtMaterial *RiMaterialTemplateCreate(void);

RtStatus RiMaterialEntityInitialise(RtSmMaterialState *area);
RtStatus RiMaterialEntityCreateDefaults(RtSmMaterialState *area);
RtStatus RiMaterialEntityReset(RtSmMaterialState *area);
RtStatus RiMaterialEntityTerminate(RtSmMaterialState *area);

// Icons.
MaterialIconScenes *RiMaterialIconScenesCreate(void);
RtStatus RiMaterialIconScenesDestroy(MaterialIconScenes *scenes);
RtStatus RiMaterialIconRender(RtEntity *material, RtImage **slot);
RtStatus RiShaderEntityIconRender(RtEntity *entity, ShaderEntity *record);

// The public creators RiEntityCreateMaterial and RiEntityCreateShader are
// declared in quarn/risesman.h.
}

#pragma GCC visibility pop

#endif
