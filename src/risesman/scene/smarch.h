// Archive entities and the open-archive list: one node per open archive
// file, shared as instance data by every archive entity that points at it.
#ifndef QUARN_SMARCH_H
#define QUARN_SMARCH_H

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

struct RtEntity;
struct RtEntityClass;
struct RtArchiveElement;

// Node flags; only the low 24 bits are visible through variables.
#define RI_ARCHIVE_READ_ONLY 0x1u
#define RI_ARCHIVE_MODIFIED 0x2u
#define RI_ARCHIVE_MANAGER_OWNED 0x4u
#define RI_ARCHIVE_RESTORE_OPTION 0x10u
#define RI_ARCHIVE_NEW 0x1000000u
#define RI_ARCHIVE_LOAD_FAILED 0x2000000u
#define RI_ARCHIVE_VISIBLE_FLAGS 0xFFFFFFu

// Archive entity variables and actions.
#define RI_ARCHIVE_VAR_ROOT_31 0x500005u
#define RI_ARCHIVE_VAR_NAME 0x508001u
#define RI_ARCHIVE_VAR_FILE_NAME 0x508002u
#define RI_ARCHIVE_VAR_ROOT_801E 0x508004u
#define RI_ARCHIVE_VAR_FLAGS 0x50C003u
#define RI_ARCHIVE_ACTION_DELETE 0x508001u

// The archive entity type, its object I/O tag and the node pool's id.
#define RI_ARCHIVE_ENTITY_TYPE 5u
#define RI_ARCHIVE_IO_TAG 0x170010u
#define RI_ARCHIVE_POOL_ID 0x170022u

// The open-archive list node.
struct RtArchiveRecord {
    RtArchiveRecord *previous;
    RtArchiveRecord *next;
    void *name;         // current encoding, owned
    void *originalName; // the name before the first rename; null when none
    void *fileName;     // null when none; may be the very text of name
    RtEntity *root;     // null until loaded
    RtInt32 referenceCount; // -1 while terminate closes the node
    RtNat32 flags;
    RtArchiveElement *element;
    // The file this node itself last opened or wrote (a text of its own;
    // null when none, or when the file name has changed since): the only
    // file that deleting the archive removes from the disk.
    void *ownFile;
};

// The archive area of the session manager's state.
struct RtSmArchiveState {
    RtFreeList *pool;   // null while not initialised
    RtEntityClass *archiveClass;
    RtArchiveRecord *head;
    RtInt32 listTaken;  // set while terminate closes the list
};

#pragma GCC visibility push(default)
extern "C" {
RtStatus RiArchiveEntityInitialise(RtSmArchiveState *area);
RtStatus RiArchiveEntityPurge(RtSmArchiveState *area);
RtStatus RiArchiveEntityTerminate(RtSmArchiveState *area);

RtEntity *RiArchiveEntityCreate(const void *name, const void *file, RtEntity *root);
RtArchiveRecord *RiArchiveRecordCreate(const void *name, const void *fileName, RtEntity *root);
RtEntity *RiArchiveFind(const void *name);
RtInt32 RiArchiveIsRoot(RtEntity *entity);
const void *RiArchiveRootGetName(RtEntity *entity);
RtNat32 RiArchiveRootGetFlags(RtEntity *entity);
RtStatus RiArchiveRootSetModified(RtEntity *entity);
RtStatus RiArchiveEntitySave(RtEntity *entity, const void *fileName);
RtStatus RiArchiveRelocate(RtArchiveRecord *node, const void *fileName);
RtStatus RiArchiveLoad(RtArchiveRecord *node, RtInt32 ask);
RtStatus RiArchiveWriteBack(RtArchiveRecord *node);
// Loads the archive and cuts it from its file, so that it is never written
// back over it (the pre-defined library).
RtStatus RiArchiveEntityForgetFile(RtEntity *archive);
// The first node that matches the text (file name, name, original name),
// or null.
RtArchiveRecord *RiArchiveRecordMatch(const void *text);
}
#pragma GCC visibility pop

#endif
