// Entity reading and writing: the version table that writes entity trees
// for older kernel versions, and the checks that entity kinds use to choose
// what they write.
#ifndef QUARN_SMENTITYIO_H
#define QUARN_SMENTITYIO_H

#include "quarn/riobject.h"
#include "risesman/tree/smentity.h"
#include "risesman/tree/smiostate.h"

// The pragma makes these functions visible to the tests.
#pragma GCC visibility push(default)

// Object-stream types of entities.
#define RI_ENTITY_OBJECT_ENTITY 0x170001u
#define RI_ENTITY_OBJECT_BODY 0x170002u
#define RI_ENTITY_OBJECT_HEADER 0x170004u
#define RI_ENTITY_OBJECT_INSTANCE 0x170006u

// The kernel's own version; trees written for it (or anything newer than
// the newest row of the version table) use the archive format.
#define RI_ENTITY_IO_OWN_VERSION 0x7040300u

// Archive object types of entities: the stream types Entity and
// EntityHeader map to the first two.
#define RI_ENTITY_TAG_ENTITY 0x17000Au
#define RI_ENTITY_TAG_HEADER 0x17000Bu
#define RI_ENTITY_TAG_ITEM 0x17000Cu

extern "C" {
// Selects the object-type versions for writing for `kernelVersion` (0: the
// object I/O manager's write-version control). Answers the entity data
// version now in effect (0 when no row applies).
RtNat32 RiEntityIOVersionSelect(RtNat32 kernelVersion);
// Whether the entity data version in effect lies in [lowest, highest]
// (highest 0: no upper bound); (0, 0) asks whether the kernel version written
// for is at least the kernel's own.
RtInt32 RiEntityIOVersionCheck(RtNat32 lowest, RtNat32 highest);
// 1 when the type (the entity's own for type 0) can be held by the entity
// data version in effect, or when none is in effect.
RtInt32 RiEntityTypeWritable(RtEntity *entity, RtNat32 type);
// The entity data version in effect (0 when none) and the kernel version
// last selected for.
RtNat32 RiEntityIODataVersion(void);
RtNat32 RiEntityIOKernelVersion(void);
// Ends a write's version selection: the versions for 0x7030300 are set and
// no entity data version stays in effect.
void RiEntityIOVersionReset(void);
}


// Entities in object streams.
extern "C" {
// Writes the entity as a shared Entity object (a copy-on-write or null
// entity as null); RiEntityDataRead gives the entity read, or null.
RtStatus RiEntityDataWrite(RtEntity *entity, RtObjectStream *stream);
RtStatus RiEntityDataRead(RtEntity **entity, RtObjectStream *stream);
// Declares the entity object types with the data-object module (done by
// every entry point that needs them; answers 0 when they are in place).
RtStatus RiEntityIODeclare(void);
// Registers the archive object types "Entity", "EntityHeader" and
// "EntityItem" and maps the stream types onto them (0 when in place, 2 when
// the archive module cannot take them).
RtStatus RiEntityArchiveDeclare(void);
// A handle or body that goes: an archive read that bound it to a shared
// number forgets the number, so that later references in that read find none.
void smEntityArchiveForget(const void *object);
// Write flags of the stream writers: 0x1 neutral owners, 0x8 header only.
void RiEntityIOSetWriteFlags(RtNat32 flags);
// Read flags: 0x1 keep stored owners, 0x20 headers only.
void RiEntityIOSetReadFlags(RtNat32 flags);
RtNat32 RiEntityIOGetReadFlags(void);
// The handle whose body is being read (null outside reads): no update pass
// runs meanwhile.
RtEntity *RiEntityReadHandleCurrent(void);
}

// Whole trees in object files (the file is the caller's FILE *).
extern "C" {
// Releases what a record read from an object file and refused holds: the
// object of a by-reference record or the text of a text record, through its
// type's destroy function (a text without one is plain memory), and clears
// the record. The object of a type without a destroy function is left
// alone: how it was made is not known here. Records of the other types
// carry their values in place.
void smObjectRecordRelease(RtObjectRecord *record);
// The standard file byte functions (the handle is a FILE *): a null write or
// read function given to the bodies below stands for them. The read skips
// count bytes forward when buffer is null.
RtStatus RiEntityFileWrite(const void *bytes, RtNat32 count, void *file);
RtStatus RiEntityFileRead(void *buffer, RtNat32 count, void *file);
RtStatus RiEntityWriteBody(RtEntity *entity, void *file, RtFunc write, RtNat32 flags);
RtEntity *RiEntityReadBody(void *file, RtFunc read, RtNat32 flags);
RtStatus RiEntitySaveBody(RtEntity *entity, const void *fileName, void *file);
RtEntity *RiEntityRestoreBody(const void *fileName, void *file, RtNat32 openFlags, RtNat32 readFlags);
RtStatus RiEntityFileGetVariable(const void *fileName, void *file, RtNat32 variable, RtData *value);
}

#pragma GCC visibility pop

#endif
