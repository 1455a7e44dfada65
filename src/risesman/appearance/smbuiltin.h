// The session manager's own compiled shaders: the texture-space shaders
// "uv layout", "st layout" and "concatenate" and the light studio's
// interface shader "light studio", defined through the shader database's
// definition protocol before the shader table is loaded. This header holds
// their definition functions, the predefined and uniform parameter
// definitions they share, and the helpers that build parameter lists with
// constraints and run the protocol.
#ifndef QUARN_SMBUILTIN_H
#define QUARN_SMBUILTIN_H

#include <stddef.h>

#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysparam.h"

#pragma GCC visibility push(default)

// Parameter kinds of the definitions.
#define SM_PARAM_ORDINARY 1u
#define SM_PARAM_PREDEFINED 5u
#define SM_PARAM_UNIFORM 0x100u

// The version of "interface data" and of the "light studio" definition.
#define SM_INTERFACE_VERSION 0x07030300u

// The value constraint of a parameter. kind 0: none; RI_CONSTRAINT_RANGE:
// count pairs (one per component) in limits (floating types) or words
// (32-bit integer types), with a has-minimum and has-maximum flag per pair
// in bounds; RI_CONSTRAINT_ENUMERATION: count values in words;
// RI_CONSTRAINT_BITFIELD: count 1 and the allowed mask in words.
struct SmConstraint {
    RtNat32 kind;
    RtNat32 count;
    const RtNat32 *words;
    const RtDouble *limits;
    const RtBoolean *bounds;
};

// An entry slot of a definition and its function (none: no function).
struct SmEntry {
    RtNat32 slot;
    RtFunc function;
};

extern "C" {
// Definition and commit of one prototype each; 0x10000082 without a
// running shader database, 0 when the prototype is registered already,
// otherwise the commit's status.
RtStatus RiUvLayoutShaderDefine(void);
RtStatus RiStLayoutShaderDefine(void);
RtStatus RiConcatenateShaderDefine(void);
RtStatus RiLightStudioShaderDefine(void);
// The four, in their order: "uv layout", "st layout", "concatenate", "light studio".
RtStatus RiSesmanBuiltinShadersDefine(void);

// Parameter definitions handed to the caller (who gives them to a
// collection): "interface data" (predefined RtGenericPtr, id 21) and the
// uniforms "Unnamed" (RtFloat, kind 256, no default, ids 1, 2, 9 and 10).
RtStatus RiInterfaceDataParameterCreate(RtParameter **out);
RtStatus RiParameterCreateUnnamed1(RtParameter **out);
RtStatus RiParameterCreateUnnamed2(RtParameter **out);
RtStatus RiParameterCreateUnnamed9(RtParameter **out);
RtStatus RiParameterCreateUnnamed10(RtParameter **out);
}

// Adds a parameter definition with its constraints (attribute 4) and second
// range (attribute 3) to a collection. A null collection answers 0x20000006
// (the collection could not be made); every failure is answered.
RtStatus smBuiltinParameter(RtCollection *collection, RtBitfield kind, RtType type, RtEnum flags, const char *name,
                            const RtData *value, RtVersion version, RtNat32 id,
                            const SmConstraint *constraint = nullptr, const SmConstraint *second = nullptr);
// Adds the definition a creator makes.
RtStatus smBuiltinAdd(RtCollection *collection, RtStatus (*create)(RtParameter **));
// Adds the uniform "Unnamed" RtFloat of kind 256 with the id and flags.
RtStatus smBuiltinUnnamed(RtCollection *collection, RtNat32 id, RtEnum flags);
// Adds the private float slots first to last (3 to 8) of the core shader
// libraries.
RtStatus smBuiltinPrivateFloats(RtCollection *collection, RtNat32 first, RtNat32 last);
// Adds the predefined "interface class" parameter of interface shaders.
RtStatus smBuiltinInterfaceClass(RtCollection *collection);

// Runs the definition protocol for a prototype whose parameter lists were
// built with the status `made`: version history, prototype, shading globals,
// entries (every other shading, update, instance and render slot set to no
// function), the eight default flag words, commit. The prototype takes the
// collections; when it cannot be started they are destroyed here. Answers the
// commit's status.
RtStatus smBuiltinDefine(RtShaderVersionHeader *header, RtCollection *parameters, RtCollection *uniforms,
                         RtStatus made, const char *const *globals, size_t globalCount, const SmEntry *entries,
                         size_t entryCount, const RtBitfield *defaultFlags);

// Whether the prototype of the header can and must still be defined; sets
// *status to the answer of the define function when not.
bool smBuiltinNeeded(const RtShaderVersionHeader *header, RtStatus *status);

// Values of an entry function's argument block: parameters (kind 1) and
// uniforms (kind 2) by position; a missing value reads as zero.
RtData smBlockValue(void *block, RtNat32 kind, RtNat32 index);
inline RtDouble smBlockDouble(void *block, RtNat32 kind, RtNat32 index) { return smBlockValue(block, kind, index).u.d; }
inline RtNat32 smBlockWord(void *block, RtNat32 kind, RtNat32 index) { return smBlockValue(block, kind, index).u.n32; }
inline bool smBlockFlag(void *block, RtNat32 index) { return smBlockValue(block, 1, index).u.n32 != 0; }
RtStatus smBlockSetDouble(void *block, RtNat32 kind, RtNat32 index, RtType type, RtDouble value);

// 1 / scale, where a scale of magnitude below 0.0001 counts as 10000 with its
// sign (0 counting as negative).
RtDouble smLayoutReciprocal(RtDouble scale);

// Scales a derivative to unit length times sign when its length is at least
// 0.00001; answers the length before.
RtDouble smLayoutNormalise(RtDouble *vector, RtDouble sign);

#pragma GCC visibility pop

#endif
