// Decal entities (type 15): one material laid over another through a
// selector shader and a texture space; the record, the kind's area of the
// session manager's state and its functions.
#ifndef QUARN_SMDECAL_H
#define QUARN_SMDECAL_H

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtShader;
struct RtImage;
struct RtMaterial;

#pragma GCC visibility push(default)

#define RI_DECAL_TYPE 15u

// Slots.
#define RI_DECAL_SLOT_BASE 0
#define RI_DECAL_SLOT_DECAL 1
#define RI_DECAL_SLOT_SELECTOR 2
#define RI_DECAL_SLOT_TEXTURE_SPACE 3

// Variables.
#define RI_DECAL_VAR_MATERIAL 0xF00001u
#define RI_DECAL_VAR_REFLECTANCE 0xF00002u
#define RI_DECAL_VAR_BASE 0xF08003u // slots 0 to 3: 0xF08003 to 0xF08006
#define RI_DECAL_VAR_FLAGS 0xF0C007u

// decal_flags.
#define RI_DECAL_SINGLE_SHADER 0x1u
#define RI_DECAL_ATTACH_AS_DECAL 0x10000u
#define RI_DECAL_DIRECT_REFLECTANCE 0x20000u
#define RI_DECAL_TRANSIENT 0x30000u

struct DecalEntity {
    RtEntity *slots[4];   // base material, decal material, selector, texture space
    RtMaterial *material; // built by the update
    RtImage *icon;
    RtNat32 flags;        // decal_flags
    RtArchiveElement *element; // kept from reading
};

// The decals' area: the record pool (free list 0x17002C; null while not
// initialised), the two selector shaders, the decal material base, the
// change mask of the running update, the unavailable mark and the class.
struct RtSmDecalState {
    RtFreeList *pool;
    RtShader *selectorA;     // "wrapped square", "s fuzz" and "t fuzz" 0
    RtShader *selectorB;     // as A, with "t max" 0 and "t min" -1
    RtMaterial *materialBase; // reflectance "constant"
    RtNat32 changeMask;
    RtNat32 unavailable;
    RtEntityClass *decalClass;
};

extern "C" {
RtEntity *RiDecalEntityCreate(const void *name, RtEntity *base, RtEntity *decal, RtEntity *selector,
                              RtEntity *textureSpace);
// Follows a chain of decals held as decal materials: *selector and
// *textureSpace are filled from the nested decals where they are none, and
// *material receives the first decal material that is no decal without base.
RtStatus RiDecalFollowNested(RtEntity *decal, RtEntity **material, RtEntity **selector, RtEntity **textureSpace);
RtStatus RiDecalEntityInitialise(RtSmDecalState *area);
RtStatus RiDecalEntityPurge(RtSmDecalState *area);
RtStatus RiDecalEntityTerminate(RtSmDecalState *area);
}

#pragma GCC visibility pop

#endif
