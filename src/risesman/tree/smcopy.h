// Entity copy, link, assign and destroy: deep copies through the class's
// copy callback, links that share a body, references made by copying,
// assigning one entity's contents to another, and destroying a handle with
// the body it leaves behind.
#ifndef QUARN_SMCOPY_H
#define QUARN_SMCOPY_H

#include "risesman/tree/smentity.h"

// Copy flags.
#define RI_COPY_LINK 0x1u
#define RI_COPY_REFERENCE 0x2u
#define RI_COPY_KEEP_REFERENCES 0x4u
#define RI_COPY_NO_CHILDREN 0x8u
#define RI_COPY_KEEP_OWNER 0x10u
#define RI_COPY_KEEP_COPY_ON_WRITE 0x20u

// Assign flags.
#define RI_ASSIGN_LINK 0x1u
#define RI_ASSIGN_ANY_TYPE 0x100u
#define RI_ASSIGN_MOVE 0x10000u
#define RI_ASSIGN_UNRESOLVED 0x20000u

// Destroy flags.
#define RI_DESTROY_OWNER 0x1u
#define RI_DESTROY_QUIET 0x40000000u
#define RI_DESTROY_INTERNAL 0x80000000u

#pragma GCC visibility push(default)
extern "C" {
// A copy of an entity (null on every failure; nothing is left behind).
RtEntity *RiEntityCopyBody(const void *name, RtEntity *entity, RtNat32 flags);
// The user-data and class part of a deep copy into a new handle.
RtStatus RiEntityCopyInstance(RtEntity *original, RtEntity *copy, RtNat32 flags, void **instance);
// The handle being copied into while a copy runs, else null.
RtEntity *RiEntityCopyContext(void);
RtStatus RiEntityAssignBody(RtEntity *target, RtEntity *source, RtNat32 flags);
RtStatus RiEntityDestroyBody(RtEntity *entity, RtNat32 flags);
RtStatus sm_sn_entity_destroy(RtEntity *entity, RtNat32 flags);
// Takes a handle off a body, repoints the children and frees the body when
// no handle is left (a destroy callback that refuses keeps body and handle).
RtStatus RiEntityBodyRelease(RtEntity *handle, RtEntityBody *body, RtNat32 flags);
}
#pragma GCC visibility pop

// Hands the copy, link, assign and destroy functions out as callbacks of the
// session manager (api_copy.cpp).
extern "C" RtStatus smCopyRegisterPublicFunctions(void);

#endif
