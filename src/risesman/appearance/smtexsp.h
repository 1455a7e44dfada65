// Texture-space entities (type 13): a texture-space shader through a shader
// description, optionally followed by a 2-D layout ("st layout") that turns
// the entity's kernel shader into a "concatenate" shader; the kind's area of
// the session manager's state and its functions.
#ifndef QUARN_SMTEXSP_H
#define QUARN_SMTEXSP_H

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtShader;
struct RtImage;
struct ShaderDesc;

#pragma GCC visibility push(default)

#define RI_TEXTURE_SPACE_TYPE 13u

// Variables.
#define RI_TEXSP_VAR_SHADER 0xD00000u
#define RI_TEXSP_VAR_CLASS 0xD00004u
#define RI_TEXSP_VAR_INDEX 0xD08001u
#define RI_TEXSP_VAR_EDIT 0xD08002u
#define RI_TEXSP_VAR_S_OFFSET 0xD0800Au
#define RI_TEXSP_VAR_T_OFFSET 0xD0800Bu
#define RI_TEXSP_VAR_S_SCALE 0xD0800Cu
#define RI_TEXSP_VAR_T_SCALE 0xD0800Du
#define RI_TEXSP_VAR_ROTATION 0xD0800Eu
#define RI_TEXSP_VAR_DECAL_MODE 0xD0800Fu
#define RI_TEXSP_VAR_FLAGS 0xD0C003u

// tex_space_flags: the three layout switches and the marks of layout values
// away from their defaults; a layout is in use while any of
// RI_TEXSP_LAYOUT_BITS is set.
#define RI_TEXSP_SWITCHES 0x7u
#define RI_TEXSP_S_OFFSET_SET 0x1000000u
#define RI_TEXSP_T_OFFSET_SET 0x2000000u
#define RI_TEXSP_S_SCALE_SET 0x4000000u
#define RI_TEXSP_T_SCALE_SET 0x8000000u
#define RI_TEXSP_ROTATION_SET 0x10000000u
#define RI_TEXSP_DECAL_MODE_SET 0x80000000u
#define RI_TEXSP_LAYOUT_BITS 0xFF000007u

// Shader-table indices of the layout shader and its arguments.
#define RI_TEXSP_INDEX_LAYOUT 1209u
#define RI_TEXSP_INDEX_ROTATION 1210u
#define RI_TEXSP_INDEX_S_SCALE 1211u
#define RI_TEXSP_INDEX_T_SCALE 1212u
#define RI_TEXSP_INDEX_S_OFFSET 1213u
#define RI_TEXSP_INDEX_T_OFFSET 1214u
#define RI_TEXSP_INDEX_S_REFLECT 1215u
#define RI_TEXSP_INDEX_T_REFLECT 1216u
#define RI_TEXSP_INDEX_OFFSET_CENTRE 1217u
#define RI_TEXSP_INDEX_DECAL_MODE 1224u

struct TextureSpaceEntity {
    ShaderDesc *description;  // the texture-space shader and its table index
    RtShader *kernelShader;   // a copy of the description's shader, or "concatenate" with a layout
    RtNat32 flags;            // tex_space_flags
    RtImage *icon;
    RtArchiveElement *element; // kept from reading
};

// The texture spaces' area: the record pool (free list 0x170029; null while
// not initialised), the default texture-space shader, the layout cache and
// the class.
struct RtSmTextureSpaceState {
    RtFreeList *pool;
    RtShader *defaultShader;         // "auto axis"; null when the prototype is missing
    TextureSpaceEntity *layoutOwner; // the record whose layout shader is cached
    RtShader *layoutShader;          // the cached layout shader
    // Set: the cached shader is the owner's own "2D to 2D" argument. Clear:
    // the area holds a reference of its own to the cached shader.
    RtNat32 layoutInUse;
    RtEntityClass *textureSpaceClass;
};

extern "C" {
RtEntity *RiTextureSpaceEntityCreate(const void *name, RtShader *shader);
RtShader *RiTextureSpaceGetDefault(void);
RtStatus RiTextureSpaceConcatenate(TextureSpaceEntity *record, RtShader *layout);
RtStatus RiTextureSpaceSetLayoutArg(TextureSpaceEntity *record, RtNat32 index, RtInt32 isDefault, RtNat32 flag,
                                    RtData *value);
RtStatus RiTextureSpaceGetLayoutArg(TextureSpaceEntity *record, RtNat32 index, RtData *value);
RtStatus RiTextureSpaceEntityInitialise(RtSmTextureSpaceState *area);
RtStatus RiTextureSpaceEntityPurge(RtSmTextureSpaceState *area);
RtStatus RiTextureSpaceEntityTerminate(RtSmTextureSpaceState *area);
}

#pragma GCC visibility pop

#endif
