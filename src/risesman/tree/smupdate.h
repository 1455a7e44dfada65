// Update passes over the entity tree, purging, the numbered entity actions
// and the debug trace of entities.
#ifndef QUARN_SMUPDATE_H
#define QUARN_SMUPDATE_H

#include <stdarg.h>

#include "quarn/risesman.h"

struct RtEntity;

// Update state bits: the in/out word of a class's update callback and the
// answer of a pass for one entity. The first bit found in this order decides
// the body's new update stamp.
#define RI_UPDATE_FAILED 0x1u    // stamp 0
#define RI_UPDATE_CHANGED 0x2u   // stamp 2: changed, not brought up to date
#define RI_UPDATE_DONE 0x4u      // stamp: the pass number
#define RI_UPDATE_NOTHING 0x8u   // a new body takes the pass number, others keep theirs
#define RI_UPDATE_STATIC 0x10u   // stamp 1

// Update stamps with a meaning of their own; 4 and above are pass numbers.
#define RI_STAMP_FAILED 0u
#define RI_STAMP_STATIC 1u
#define RI_STAMP_CHANGED 2u
#define RI_STAMP_NEW 3u

// Update flag: every entity of the tree is updated, whatever its stamp.
#define RI_UPDATE_FORCE 0x80000000u

// Class flag: the update callback brings the children up to date itself.
#define RI_CLASS_UPDATES_CHILDREN 0x2u

// Action ids: class type id in bits 20-31, call flags in bits 16-19, the
// modifying bit and the action number below.
#define RI_ACTION_CHECK_ONLY 0x10000u
#define RI_ACTION_OWNER 0x20000u
#define RI_ACTION_JOURNAL 0x40000u
#define RI_ACTION_NO_FOLLOW 0x80000u
#define RI_ACTION_CALL_FLAGS 0xF0000u
#define RI_ACTION_MODIFIES 0x8000u

// Generic actions (type id 0).
#define RI_ACTION_GET_INT32 0x6u
#define RI_ACTION_GET_DOUBLE 0x7u
#define RI_ACTION_GET_POINTER 0x8u
#define RI_ACTION_SET_ICON 0x8002u
#define RI_ACTION_SET_INT32 0x8003u
#define RI_ACTION_SET_DOUBLE 0x8004u
#define RI_ACTION_SET_POINTER 0x8005u
#define RI_ACTION_MAKE_PRIVATE 0x800Cu
#define RI_ACTION_CURRENT 0x800Eu
#define RI_ACTION_INCLUDE 0x8010u
// The class answer of action 0x8010 that counts as success.
#define RI_ACTION_INCLUDE_ACCEPTED 0x8000000u

// The class variable that holds an entity's own icon.
#define RI_VARIABLE_ICON 0x8040u
// Open flags of the icon file's search.
#define RI_ICON_OPEN_FLAGS 0x51A01u

// Debug flags.
#define RI_DEBUG_CLASS 0x200u
#define RI_DEBUG_RESOLVE 0x1000u
#define RI_DEBUG_USER_DATA 0x8000u
#define RI_DEBUG_DETAIL 0x1000000u
#define RI_DEBUG_VALUES 0x2000000u

#pragma GCC visibility push(default)
extern "C" {
// An update pass over the entity: answers the highest update stamp met (0
// for a destroyed entity, 3 while an entity tree is read or copied) and
// stores the entity's update state bits in *state when given.
RtNat32 RiEntityUpdateBody(RtEntity *entity, RtNat32 flags, RtNat32 *state);
// One entity of a pass: brings it (and, as its class asks, its children or
// the entity it resolves to) up to date with pass number `pass`; *state
// receives its update state bits and *highest the highest stamp met.
RtStatus RiEntityUpdateOne(RtEntity *entity, RtNat32 pass, RtNat32 flags, RtNat32 *state, RtNat32 *highest);
// Whether an entity needs an update in a pass with these flags.
RtInt32 RiEntityUpdateNeeded(const RtEntity *entity, RtNat32 flags);
// The update state bits gathered by the running pass.
RtNat32 RiEntityUpdateGathered(void);
RtStatus RiEntityPurgeBody(RtEntity *entity, RtNat32 flags);
// The action body with the action's arguments following the id, and the
// same with an argument list.
RtStatus RiEntityActionBody(RtEntity *entity, RtNat32 action, ...);
RtStatus RiEntityActionBodyV(RtEntity *entity, RtNat32 action, va_list arguments);
// The debug trace of an entity; `reserved` is 0.
RtStatus RiEntityDebugBody(RtEntity *entity, RtNat32 reserved, RtNat32 flags);
}
#pragma GCC visibility pop

#endif
