// Shader descriptions: what every shader-based entity kind holds first in
// its instance record (the kernel shader, its shader-table index, the child
// entities that supply shader-valued arguments, the copy saved while an
// editor works on the entity and the change stamp), and the operations the
// kinds hand their class callbacks to.
#ifndef QUARN_SMSHDES_H
#define QUARN_SMSHDES_H

#include <stdarg.h>

#include "quarn/rimemman.h"
#include "quarn/rishaddb.h"
#include "risesman/tree/smentity.h"

struct RtObjectStream;
struct RtArchiveElement;

// Description flags.
#define RI_SHADERDESC_CHANGED 0x01u
#define RI_SHADERDESC_SHADER_CHANGED 0x02u
#define RI_SHADERDESC_LINKS_CHANGED 0x04u
#define RI_SHADERDESC_APPLYING 0x08u
#define RI_SHADERDESC_OWNS_LINKS 0x10u
#define RI_SHADERDESC_PLACEHOLDER 0x20u

// Edit requests (variable 0x8046 set) and edit states (its get).
#define RI_SHADERDESC_EDIT_APPLY 0x100u
#define RI_SHADERDESC_EDIT_CANCEL 0x200u
#define RI_SHADERDESC_EDIT_CLOSE 0x400u

// One child entity supplying the shader-valued argument argIndex.
struct ShaderEntityArg {
    RtEntity *entity;
    ShaderEntityArg *next;
    RtNat16 argIndex; // never 0
};

struct ShaderDesc {
    RtShader *shader;        // owned unless RI_SHADERDESC_PLACEHOLDER
    ShaderEntityArg *links;  // newest first
    ShaderDesc *saved;       // the state to go back to while editing
    RtNat32 flags;
    RtNat32 linkCount;
    RtNat16 index;           // shader-table index, 0 none
    RtNat32 stamp;           // update pass of the last change that matters to rendering
    RtArchiveElement *element; // kept from reading; released with the description
};

// The shader descriptions' area of the session manager's state; the first
// word is the description pool and marks the area initialised.
struct RtSmShaderDescState {
    RtFreeList *descriptions; // free list 0x170042
    RtFreeList *links;        // free list 0x170043
    // The pending attach: set only while this code attaches a child.
    RtNat16 pendingIndex;
    RtEntity *pendingEntity;
};

#pragma GCC visibility push(default)
extern "C" {
// Area steps.
RtStatus RiShaderDescInitialise(RtSmShaderDescState *area);
RtStatus RiShaderDescReset(RtSmShaderDescState *area);
RtStatus RiShaderDescTerminate(RtSmShaderDescState *area);

// Life.
ShaderDesc *RiShaderDescCreate(RtShader *shader, RtNat32 index);
RtStatus RiShaderDescCopy(ShaderDesc *description, RtNat32 options, ShaderDesc **copy);
RtStatus RiShaderDescDestroy(ShaderDesc *description, RtNat32 destroyOptions);
RtStatus RiShaderDescSetShader(ShaderDesc *description, RtShader *shader);
RtStatus RiShaderDescSetInterfaceData(ShaderDesc *description, void *data);

// Queries.
RtNat16 RiShaderDescGetIndex(const ShaderDesc *description);
RtNat32 RiShaderDescGetClass(const ShaderDesc *description);
RtShader *RiShaderDescGetPendingShader(const ShaderDesc *description);
RtNat32 RiShaderDescGetEditState(const ShaderDesc *description);
RtInt32 RiShaderDescHasChildren(const ShaderDesc *description);

// Changes; the entity is the owner of the description.
RtStatus RiShaderDescSetIndex(RtEntity *entity, ShaderDesc *description, RtNat32 index);
RtStatus RiShaderDescSetVariable(RtEntity *entity, ShaderDesc *description, RtNat32 requests);
RtStatus RiShaderDescSetArg(RtEntity *entity, ShaderDesc *description, RtNat32 argIndex, RtNat32 selector,
                            RtNat32 options, RtData *value);
RtStatus RiShaderDescSetArgValue(RtEntity *entity, ShaderDesc *description, RtNat32 argIndex, RtNat32 options,
                                 RtData *value);
RtStatus RiShaderDescQueryArg(RtEntity *entity, ShaderDesc *description, RtNat32 argIndex, RtNat32 selector,
                              RtNat32 options, RtData *value);
RtStatus RiShaderDescAction(RtEntity *entity, ShaderDesc *description, RtNat32 action, va_list arguments);
RtStatus RiShaderDescReloadImage(RtEntity *entity, ShaderDesc *description, RtNat32 options);

// Children.
RtStatus RiShaderDescSetChild(ShaderDesc *description, RtNat32 argIndex, RtEntity *entity);
RtNat16 RiShaderDescFindArgForEntity(ShaderDesc *description, RtEntity *entity);
RtInt32 RiShaderDescGetChildren(ShaderDesc *description, RtEntityMask mask, RtNat32 flags, RtEntityRef **list);
RtStatus RiShaderDescClearChildren(ShaderDesc *description, RtNat32 destroyOptions);
// The attach-or-detach callback that every shader-based kind shares: the
// kind passes its own type id; answers 0 accept, 1 refuse.
RtInt32 RiShaderDescChildCallBack(RtEntity *parent, ShaderDesc *description, RtEntity *child, RtNat32 kindType,
                                  RtNat32 operation);

// Kernel object.
RtStatus RiShaderDescApply(ShaderDesc *description, RtShader **target, RtNat32 *outcome);

// Storage.
RtStatus RiShaderDescWrite(ShaderDesc *description, RtObjectStream *stream);
RtStatus RiShaderDescRead(RtObjectStream *stream, ShaderDesc **description);
RtStatus RiShaderDescDebug(ShaderDesc *description, RtNat32 options);
}
#pragma GCC visibility pop

// Shader-valued arguments of kernel shaders: the argument (none when it
// cannot be read), setting it, and releasing a shader a record holds.
inline RtShader *smShaderArg(RtShader *shader, const char *name) {
    RtData d{};
    if (!shader || RiShaderGetArg(shader, name, &d) != RI_OK || d.type != RI_TYPE_SHADER) return nullptr;
    return (RtShader *)d.u.ptr;
}

inline RtStatus smSetShaderArg(RtShader *shader, const char *name, RtShader *value) {
    RtData d{};
    d.type = RI_TYPE_SHADER;
    d.u.ptr = value;
    return RiShaderSetArg(shader, name, &d);
}

inline void smShaderRelease(RtShader *&shader) {
    if (shader) RiShaderDestroy(shader);
    shader = nullptr;
}

#endif
