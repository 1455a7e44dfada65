// Entity variables, names and user data: the set and get bodies with their
// generic variables, the modified marking, name texts and name ids, renaming
// with unique names among siblings, path texts, bounds, and the user data
// of entity bodies.
#ifndef QUARN_SMVARS_H
#define QUARN_SMVARS_H

#include "quarn/risesman.h"

struct RtEntity;

// Call flags of variable ids.
#define RI_VARIABLE_CHECK 0x10000u
#define RI_VARIABLE_OWNER 0x20000u
#define RI_VARIABLE_JOURNAL 0x40000u
#define RI_VARIABLE_NO_FOLLOW 0x80000u
#define RI_VARIABLE_CALL_FLAGS 0xF0000u
#define RI_VARIABLE_WRITABLE 0x8000u
#define RI_VARIABLE_BIT_OPERATION 0x4000u

// Generic variables.
#define RI_VAR_PARENT 2u
#define RI_VAR_RESOLVE_STEP 4u
#define RI_VAR_INSTANCE 5u
#define RI_VAR_RESOLVED 6u
#define RI_VAR_ARCHIVE_ROOT 7u
#define RI_VAR_PATH 8u
#define RI_VAR_ACCESS 10u
#define RI_VAR_HANDLES 11u
#define RI_VAR_LOCKS 15u
#define RI_VAR_CLASS 16u
#define RI_VAR_TYPE 17u
#define RI_VAR_CLASS_NAME 18u
#define RI_VAR_CLASS_ICON 19u
#define RI_VAR_ICON 24u
#define RI_VAR_CHILD_MASK 25u
#define RI_VAR_STAMP 26u
#define RI_VAR_TOP 27u
#define RI_VAR_ARCHIVE_FLAGS 28u
#define RI_VAR_NAME 0x8001u
#define RI_VAR_STATE 0x8003u
#define RI_VAR_FLAGS 0x8009u
#define RI_VAR_ID 0x800Cu
#define RI_VAR_OWNER_USER 0x800Du
#define RI_VAR_OWNER_GROUP 0x800Eu
#define RI_VAR_NAME_ID 0x801Du
#define RI_VAR_CENTRE 0x8020u
// Variables of every class that has them.
#define RI_VAR_CLASS_ENTITY_ICON 0x8040u
#define RI_VAR_BOUNDS_FIRST 0x8048u
#define RI_VAR_BOUNDS_SECOND 0x8049u

// The flag word bits a caller may set, and the bits kept on a replace.
#define RI_ENTITY_SETTABLE_FLAGS 0xF021BFFu

// Texts of names hold this many characters of the current encoding.
#define RI_NAME_TEXT_CHARS 1536

// User data: modes of a lookup given in place of an item name.
#define RI_USERDATA_MODE_COUNT ((const void *)1)
#define RI_USERDATA_MODE_NAMES ((const void *)2)
// Lookup flags: 0x1 inherit from ancestors (entities) or merge into the list
// already in the out value (arrays); 0x2 use a reference itself, not its target.
#define RI_USERDATA_INHERIT 0x1u
#define RI_USERDATA_NO_FOLLOW 0x2u

#pragma GCC visibility push(default)
extern "C" {
RtStatus RiEntitySetVariableBody(RtEntity *entity, RtNat32 id, RtData *value);
RtStatus RiEntityGetVariableBody(RtEntity *entity, RtNat32 id, RtData *value);
// The modified marking of an entity, its ancestors, the references to them
// and the archive at the top of its tree.
RtStatus RiEntityMarkModified(RtEntity *entity);
// The display text of a name: a plain name itself; a name id's message text
// in one of three rotating buffers (buffer (void *)0 to (void *)2) or in the
// caller's buffer of RI_NAME_TEXT_CHARS characters; standard string 6 for null.
const void *RiEntityNameGetText(const void *name, void *buffer);
// The display text of an entity's name in the name buffer; null for a null
// or destroyed entity.
const void *RiEntityNameText(RtEntity *entity);
RtStatus RiEntityRename(RtEntity *entity, RtEntity *parent, const void *name);
// A new text (current encoding, the caller's) of a name unique among the
// children of the parent; null when memory fails.
void *RiEntityNameMakeUnique(RtEntity *parent, RtEntity *entity, const void *name);
// The path text in the path buffer; null for a null or destroyed entity.
const void *RiEntityPathText(RtEntity *entity);
// Any of the outs may be null.
RtStatus RiEntityGetBounds(RtEntity *entity, RtDouble first[3], RtDouble second[3], RtDouble centre[3]);

RtStatus RiEntitySetUserDataBody(RtEntity *entity, const void *name, RtNat32 flags, RtData *value);
RtStatus RiEntityGetUserDataBody(RtEntity *entity, const void *nameOrMode, RtNat32 flags, RtData *value);
RtStatus RiEntityUserDataGetInherited(RtEntity *entity, const void *nameOrMode, RtNat32 flags, RtData *value);
// A body's user-data array (RtUserDataArray, null when empty). Set adds or
// replaces the named item with a copy of the value (an image value is
// duplicated), removes it for a null value, frees the whole array for no
// name and no value. Get answers 0 found, 2 not found: by name the value
// (texts and arrays lent, still the item's), mode 1 the count (RtNat32),
// mode 2 the names as an RtGenericPtr array of the user-data store's list
// of names (lent; the next names lookup changes it).
RtStatus RiUserDataSet(void **array, const void *name, RtNat32 flags, const RtData *value);
RtStatus RiUserDataGet(const void *array, const void *nameOrMode, RtNat32 flags, RtData *value);
// Copies names, flags and values of a user-data array (none gives none).
RtStatus RiUserDataCopy(void *source, void **destination);
RtStatus RiUserDataRelease(void *array);
}
#pragma GCC visibility pop

#endif
