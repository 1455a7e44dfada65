// Directories and references: the child store shared by every entity kind
// with children (RtDirectoryContents), the directory entity (type 1) and the
// reference entity (type 2) with their class callbacks and their areas.
#ifndef QUARN_SMDIRS_H
#define QUARN_SMDIRS_H

#include <stdarg.h>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtObjectStream;

#pragma GCC visibility push(default)

// Contents flag: the directory holds at most one member per key type.
#define RI_DIRECTORY_TYPED 0x1u

// Add call flags.
#define RI_DIRECTORY_ADD_OWNER 0x4u
#define RI_DIRECTORY_ADD_AFTER 0x8u
#define RI_DIRECTORY_ADD_REPOSITION 0x100000u

// Variables and actions of the directory class.
#define RI_DIRECTORY_VAR_MASK 0x108001u
#define RI_DIRECTORY_ACTION_SET_MEMBER 0x800Du
#define RI_DIRECTORY_ACTION_GET_MEMBER 0x800Eu

struct RtDirectoryContents {
    RtEntity *first;   // head of the chain through the children's sibling links
    RtEntityMask mask; // types that may be attached (null: any)
    union {
        RtEntityMask present; // typed: the key types present (1 "None" when empty)
        RtEntity *hidden;     // untyped: the hidden typed sub-directory, or null
    };
    RtNat16 count;
    RtNat16 flags;
    RtArchiveElement *element;
};

// Reference flags ("ref_flags").
#define RI_REF_FOLLOW_PATH 0x1u
#define RI_REF_RESOLVE_AFRESH 0x2u
#define RI_REF_RELATIVE 0x10000u
#define RI_REF_RECOMPUTE 0x1000000u
#define RI_REF_NOTIFYING 0x2000000u
#define RI_REF_MARKING 0x4000000u

// Variables of the reference class.
#define RI_REFERENCE_VAR_PATH 0x208001u
#define RI_REFERENCE_VAR_TARGET 0x208003u
#define RI_REFERENCE_VAR_FLAGS 0x20C002u

struct RtReferenceRecord {
    void *path;       // current encoding, owned; null when none
    RtEntity *target; // locked while held; null when unresolved
    RtEntity *entity; // the reference entity
    void *pathCopy;   // handed out by the path variable, refreshed in place
    RtNat32 flags;
    RtArchiveElement *element;
};

// The directories' area: the contents pool (free list 0x170014; null while
// not initialised), the class, and the read-state word (bit 0 set while a
// session is read; bit 1 lets a directory read come out empty).
struct RtSmDirectoryState {
    RtFreeList *pool;
    RtEntityClass *directoryClass;
    RtNat32 readState;
};

// The references' area: the record pool (free list 0x170018; null while not
// initialised), the class and every live record, newest first (the nodes'
// entity field carries the record).
struct RtSmReferenceState {
    RtFreeList *pool;
    RtEntityClass *referenceClass;
    RtEntityRef *records;
};

// Both areas live in the session manager's state record (smState->directories,
// smState->references); these names reach them for code that includes smint.h.
#define smDirectoryArea (smState->directories)
#define smReferenceArea (smState->references)

extern "C" {
// Contents records.
RtDirectoryContents *RiDirectoryContentsCreate(RtNat32 flags, RtEntityMask mask);
RtStatus RiDirectoryContentsCopy(RtDirectoryContents *record, RtNat32 copyFlags, RtDirectoryContents **out);
RtStatus RiDirectoryContentsClear(RtDirectoryContents *record, RtNat32 destroyFlags);
RtStatus RiDirectoryContentsDestroy(RtDirectoryContents *record, RtNat32 destroyFlags);
RtInt32 RiDirectoryContentsMatch(RtDirectoryContents *record, RtEntity *child, RtEntity *sibling, RtNat32 flags);
RtInt32 RiDirectoryContentsContains(RtDirectoryContents *record, RtEntity *entity);
RtStatus RiDirectoryContentsAdd(RtDirectoryContents *record, RtEntity *child, RtEntity *sibling, RtNat32 flags);
// The attach, detach, move and reorder callback of an entity whose children
// are the given directory contents (0 done or allowed, 1 refused).
RtInt32 RiDirectoryContentsChild(RtEntity *parent, RtDirectoryContents *contents, RtEntity *child,
                                 RtEntity *sibling, RtNat32 op);
RtStatus RiDirectoryContentsRemove(RtDirectoryContents *record, RtEntity *child);
RtInt32 RiDirectoryContentsGetChildren(RtDirectoryContents *record, RtEntityRef **list, RtEntityMask mask,
                                       RtNat32 flags, RtInt32 *count);
RtStatus RiDirectoryContentsPurge(RtDirectoryContents *record, RtNat32 flags);
RtStatus RiDirectoryContentsWrite(RtDirectoryContents *record, RtObjectStream *stream);
RtStatus RiDirectoryContentsRead(RtObjectStream *stream, RtDirectoryContents **out);
RtStatus RiDirectoryContentsDebug(RtDirectoryContents *record, RtNat32 flags);
// The directory entity.
RtEntity *RiDirectoryEntityCreate(const void *name, RtEntityMask mask);
RtStatus RiDirectoryAttachForced(RtEntity *directory, RtEntity *entity);
RtStatus RiDirectoryEntityInitialise(RtSmDirectoryState *area);
RtStatus RiDirectoryEntityPurge(RtSmDirectoryState *area);
RtStatus RiDirectoryEntityCheck(RtSmDirectoryState *area);
// The reference entity.
RtEntity *RiReferenceEntityCreate(const void *name, const void *path, RtEntity *target);
RtStatus RiReferenceEntityInitialise(RtSmReferenceState *area);
RtStatus RiReferenceEntityPurge(RtSmReferenceState *area);
RtStatus RiReferenceEntityTerminate(RtSmReferenceState *area);
RtStatus RiReferencesNotifyTarget(RtEntity *entity, const void *name, RtInt32 reason);
RtStatus RiReferencesNotifyChange(RtEntity *entity, RtEntity *other, const void *name, RtInt32 argument);
RtStatus RiReferencesMarkModified(RtEntity *entity);
// The public wrappers' registration as callbacks of the session manager.
RtStatus smDirsRegisterPublicFunctions(void);
}

#pragma GCC visibility pop

#endif
