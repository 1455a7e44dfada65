// Entity user data: one item's archive forms ("UserData", "UserDataImage"),
// its trace, the user-data store's start and stop with the items it hands
// out, the archive-element slots of the session manager's records, and the
// output device table's driver lookup.
#ifndef QUARN_SMUSERDATA_H
#define QUARN_SMUSERDATA_H

#include <stddef.h>

#include "quarn/riobject.h"
#include "quarn/risesman.h"
#include "quarn/rismaio.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtArchiveElement;
struct RcElementHandler;

// Archive object types of a user-data item.
#define RI_USERDATA_TAG 0x17006Eu       // "UserData": a typed value
#define RI_USERDATA_IMAGE_TAG 0x17006Fu // "UserDataImage": an image
// The archive object type of an image.
#define RI_USERDATA_IMAGE_CHILD_TAG 18u

// Items per block of the store.
#define RI_USERDATA_BLOCK_ITEMS 31

// One user-data item. The item owns its name and the data its value
// carries: a text (current encoding), the data of an array value, and for
// an RtGenericPtr value the image (RtImage) it points at.
struct RtUserDataItem {
    void *name;                 // current encoding
    RtData value;
    RtNat32 flags;
    RtArchiveElement *element;  // the archive element it was read from, kept (RiSesmanElementSlotAccess)
};

// A body's user-data array: its items in order.
struct RtUserDataArray {
    RtNat32 count;
    RtUserDataItem **items;
};

struct RtSmUserDataBlock {
    RtSmUserDataBlock *next;
    RtUserDataItem items[RI_USERDATA_BLOCK_ITEMS];
    bool used[RI_USERDATA_BLOCK_ITEMS];
};

// The list of names that a names lookup (selector 2) hands out: name
// copies of at most RI_USERDATA_NAME_CHARS characters, each in a cell of
// RI_USERDATA_NAME_CHARS + 1 characters; cells come in blocks of
// RI_USERDATA_BLOCK_ITEMS and never move.
#define RI_USERDATA_NAME_CHARS 31
struct RtSmUserDataNameBlock;
struct RtSmUserDataNames {
    void **cells;               // the names in order
    RtNat32 count;
    RtNat32 capacity;           // cells in the blocks
    RtNat32 cellBytes;          // bytes per cell of the blocks
    RtSmUserDataNameBlock *blocks;
};

struct RtSmUserDataState {
    RtInt32 started;
    RtNat32 count;              // items in use
    RtSmUserDataBlock *blocks;  // blocks of RI_USERDATA_BLOCK_ITEMS items, newest first
    RtSmUserDataNames names;
};

extern "C" {
RtStatus RiUserDataInitialise(RtSmUserDataState *store);
RtStatus RiUserDataCheckStarted(RtSmUserDataState *store);
RtStatus RiUserDataTerminate(RtSmUserDataState *store);

// A new empty item of the store (no name, a Null value, flags 0); null when
// the store is not started or memory fails.
RtUserDataItem *RiUserDataItemCreate(void);
// Releases what the item owns and gives it back to the store; 0x20000012
// for null or for what is not an item in use.
RtStatus RiUserDataItemDestroy(RtUserDataItem *item);
// Releases the data a value carries as an item owns it (text, array data,
// the image of an RtGenericPtr) and leaves the value Null.
void RiUserDataValueRelease(RtData *value);
// Writes an item as the element its value calls for: "UserDataImage" for
// an RtGenericPtr value, else "UserData".
RtStatus RiUserDataItemWrite(RcElementHandler *writer, RtUserDataItem *item);
// Frees the list of names that lookups hand out.
void RiUserDataNamesRelease(RtSmUserDataNames *names);
// The object-stream form of a user-data array: the count, then per item
// its name, its value and (from entity data version 21) its flags. Read
// hands out a new array (null for none) only when everything was read.
RtStatus RiUserDataWrite(const void *array, RtObjectStream *stream);
RtStatus RiUserDataRead(void **array, RtObjectStream *stream);
// Writes every item of an array as its archive element; the statuses ORed.
RtStatus RiUserDataWriteItems(RcElementHandler *writer, const void *array, RtInt32 argument);
// Trace of an array: flag 1 the size, 4 each item's name, 8 each value.
RtStatus RiUserDataDebug(const RtUserDataArray *array, RtNat32 flags);

// The archive element kept in a record's slot: without set, *element gets
// the one kept; with set, the one kept is released (unless it is the one
// given) and the given one kept.
RtStatus RiSesmanElementSlotAccess(RtArchiveElement **slot, RtArchiveElement **element, RtInt32 set);
}

#pragma GCC visibility pop


// Releases the archive element a record keeps and clears its field.
inline void smKeptElementRelease(RtArchiveElement **kept) {
    RtArchiveElement *none = nullptr;
    if (*kept) RiSesmanElementSlotAccess(kept, &none, 1);
}

// The unknown-elements callback of an archive type whose records keep the
// element they were read from in their field "element": the parts of the
// element that the reader did not understand stay with the record and are
// written back with it.
template <typename Record>
RtStatus smKeptElementSlot(RtArchiveValue *value, RtInt32 set, RcUnknownElement **slot) {
    auto *record = value ? (Record *)value->value : nullptr;
    if (!record || !slot) return 0x100;
    auto *element = (RtArchiveElement *)*slot;
    RiSesmanElementSlotAccess(&record->element, &element, set);
    if (!set) *slot = (RcUnknownElement *)element;
    return RI_OK;
}

#endif
