// Render-style entities (type 17): the entity form of a render-style
// interface shader (interface class 0x8C0001), with its shader
// description, the kernel shader the update builds from it, a thumbnail and
// the style flags; and the session manager's check step for state areas
// that have nothing to do at defaults, reset or termination.
#ifndef QUARN_SMRSTYLE_H
#define QUARN_SMRSTYLE_H

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtShader;
struct RtImage;
struct ShaderDesc;

#pragma GCC visibility push(default)

#define RI_RENDER_STYLE_TYPE 17u
#define RI_RENDER_STYLE_TAG 0x170018u
#define RI_RENDER_STYLE_INTERFACE_CLASS 0x8C0001u
// The style flags that are kept.
#define RI_RENDER_STYLE_FLAGS_KEPT 0x19u

// Variables of the kind (type 0x11 in bits 20 and up).
#define RI_RENDER_STYLE_VAR_SHADER 0x1100001u
#define RI_RENDER_STYLE_VAR_CLASS 0x1100004u
#define RI_RENDER_STYLE_VAR_CAPABILITIES 0x1100006u
#define RI_RENDER_STYLE_VAR_INTERFACE 0x1100007u
#define RI_RENDER_STYLE_VAR_INDEX 0x1108002u
#define RI_RENDER_STYLE_VAR_EDIT 0x1108003u
#define RI_RENDER_STYLE_VAR_FLAGS 0x1108005u

struct RenderStyleEntity {
    ShaderDesc *description;    // the render-style shader's description
    RtShader *shader;           // built by the update; none before the first
    RtImage *thumbnail;         // owned, or none
    RtBitfield styleFlags;      // only bits 0x19
    RtArchiveElement *element;  // kept from archive reading
};

// The render styles' area: the record pool (free list 0x17002E; null while
// not initialised) and the class.
struct RtSmRenderStyleState {
    RtFreeList *pool;
    RtEntityClass *styleClass;
};

extern "C" {
// The body of RiEntityCreateRenderStyle: the entity takes the shader (a
// description of it); none when it cannot be made, the shader staying the
// caller's.
RtEntity *RiRenderStyleEntityCreate(const void *name, RtShader *shader);
RtStatus RiRenderStyleEntityInitialise(RtSmRenderStyleState *area);
RtStatus RiRenderStyleEntityPurge(RtSmRenderStyleState *area);
// 0 when the area's first word is set (the area is initialised), else
// 0x20000012.
RtStatus RiSessionManagerCheckArea(void *area);
}

#pragma GCC visibility pop

#endif
