// rcgenlist.cpp - the framework's list of fixed-width records: entries in a
// circle from the kernel allocator, records from the general heap.
#include <cstdlib>

#include "quarnfw/rfgenlist.h"

RcGenListEntry::~RcGenListEntry() { std::free(data); }

RtStatus RcGenListEntry::AllocateData(unsigned count) {
    std::free(data);
    // A record of no slots still gets a block, so that a record is never
    // null once allocated.
    data = (RcGenListSlot *)std::calloc(count ? count : 1, sizeof(RcGenListSlot));
    return data ? RI_OK : RI_ERR_ALLOC;
}

RcGenListEntry *RcGenListEntry::InsertBefore(RcGenListEntry *entry) {
    if (!entry) {
        next = previous = this;
        return this;
    }
    next = entry;
    previous = entry->previous;
    entry->previous->next = this;
    entry->previous = this;
    return this;
}

RcGenListEntry *RcGenListEntry::FindBySlot(RcGenListEntry *head, RcGenListSlot key, unsigned slot) {
    if (!head) return nullptr;
    RcGenListEntry *entry = head;
    do {
        if (entry->data && entry->data[slot] == key) return entry;
        entry = entry->next;
    } while (entry != head);
    return nullptr;
}

RcGenListEntry *RcGenListEntry::UnlinkAndFree(RcGenListEntry *head, RcGenListEntry *entry) {
    if (!head || !entry) return head;
    // Only addresses are compared until the entry is known to be in the
    // circle: a stranger is never read.
    RcGenListEntry *walk = head;
    while (walk != entry) {
        walk = walk->next;
        if (walk == head) return head;
    }
    if (entry->next == entry) {
        delete entry;
        return nullptr;
    }
    RcGenListEntry *following = entry->next;
    entry->previous->next = following;
    following->previous = entry->previous;
    delete entry;
    return following;
}

RcGenListHdlr::RcGenListHdlr(unsigned width) : width(width) {}

RcGenListHdlr::~RcGenListHdlr() { RemoveAll(); }

RcGenListEntry *RcGenListHdlr::Add() {
    RcGenListEntry *entry = new RcGenListEntry;
    if (!entry) return nullptr;
    if (entry->AllocateData(width) != RI_OK) {
        delete entry;
        return nullptr;
    }
    head = entry->InsertBefore(head);
    return entry;
}

RcGenListEntry *RcGenListHdlr::Find(RcGenListSlot key, unsigned slot) const {
    if (slot >= width) return nullptr;
    return RcGenListEntry::FindBySlot(head, key, slot);
}

int RcGenListHdlr::Remove(RcGenListEntry *entry) {
    if (!entry || !head) return (int)RI_ERR_FAILURE;
    head = RcGenListEntry::UnlinkAndFree(head, entry);
    return 0;
}

void RcGenListHdlr::RemoveAll() {
    while (head) head = RcGenListEntry::UnlinkAndFree(head, head);
}

int RcGenListHdlr::Count() const {
    if (!head) return 0;
    int count = 0;
    const RcGenListEntry *entry = head;
    do {
        count++;
        entry = entry->next;
    } while (entry != head);
    return count;
}
