/*
 * rfgenlist.h - the framework's list of fixed-width records.
 *
 * A record is an array of slots whose meaning the list's user decides; one
 * slot usually holds the key by which the record is found. The registries of
 * kinds and of live windows, the tool-bar managers and the split layout's
 * queue of windows to destroy keep their records here.
 *
 * Slots are pointer-sized: users keep window and object addresses in them as
 * well as 32-bit ids and flags.
 *
 * The entries form a circular doubly linked list; the head is the entry
 * added last, so walking from the head along `next` visits the records
 * newest first, and a walk stops on coming back to the head. Entries come
 * from the kernel allocator (RiAllocate), records from the general heap,
 * zeroed.
 */
#ifndef QUARN_RFGENLIST_H
#define QUARN_RFGENLIST_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"

/* One slot of a record. */
typedef std::uintptr_t RcGenListSlot;

/* One entry of the circle, holding one record. */
struct RC_API RcGenListEntry {
    RC_KERNEL_ALLOCATION

    RcGenListEntry *next = nullptr;     /* next entry; the last entry's next is the first */
    RcGenListEntry *previous = nullptr; /* previous entry */
    RcGenListSlot *data = nullptr;      /* the record, from the general heap */

    RcGenListEntry() = default;
    RcGenListEntry(const RcGenListEntry &) = delete;
    RcGenListEntry &operator=(const RcGenListEntry &) = delete;
    /* Frees the record (the entry must be unlinked first). */
    ~RcGenListEntry();

    /* Frees any old record and gives the entry a new one of `count` slots,
     * all 0. 0x40000006 when the record cannot be allocated (the entry then
     * has none). */
    RtStatus AllocateData(unsigned count);
    /* Links this entry, not yet in any circle, in front of `entry` (at the
     * end of the circle when `entry` is its head); with a null `entry` this
     * entry forms a circle of its own. Answers this entry. */
    RcGenListEntry *InsertBefore(RcGenListEntry *entry);
    /* From `head` along next, the first entry whose slot `slot` equals
     * `key`; null after a full turn or for a null head. The caller keeps
     * `slot` below the records' width. */
    static RcGenListEntry *FindBySlot(RcGenListEntry *head, RcGenListSlot key, unsigned slot);
    /* Looks for `entry` from `head` along next (comparing addresses only).
     * Not found: the circle is unchanged and `head` is answered. The only
     * entry of its circle: freed, null answered. Otherwise the entry is
     * unlinked and freed with its record, and the entry that followed it is
     * answered. */
    static RcGenListEntry *UnlinkAndFree(RcGenListEntry *head, RcGenListEntry *entry);
};

/* A list of records of one width. The list owns its entries: they are freed
 * by Remove, RemoveAll and the destructor. */
class RC_API RcGenListHdlr {
public:
    RC_KERNEL_ALLOCATION

    /* An empty list of records of `width` slots. */
    explicit RcGenListHdlr(unsigned width);
    RcGenListHdlr(const RcGenListHdlr &) = delete;
    RcGenListHdlr &operator=(const RcGenListHdlr &) = delete;
    ~RcGenListHdlr();

    /* A new entry whose record has every slot 0, linked in front of the old
     * head and made the head; null when the entry or its record cannot be
     * allocated (nothing is linked then). */
    RcGenListEntry *Add();
    /* From the head, the first entry whose slot `slot` equals `key`; null
     * when there is none, the list is empty or `slot` is not below the
     * width. */
    RcGenListEntry *Find(RcGenListSlot key, unsigned slot) const;
    /* Unlinks the entry and frees it with its record; the entry that
     * followed it becomes the head. 0x40000002 for a null entry or an empty
     * list, 0 otherwise (an entry not in the list leaves it unchanged). */
    int Remove(RcGenListEntry *entry);
    /* Frees every entry; the list is empty afterwards. */
    void RemoveAll();
    /* The number of entries. */
    int Count() const;

    /* The newest entry (null when the list is empty). */
    RcGenListEntry *Head() const { return head; }
    /* The number of slots of every record. */
    unsigned Width() const { return width; }

private:
    unsigned width;
    RcGenListEntry *head = nullptr;
};

#endif
