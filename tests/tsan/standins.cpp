// Stand-ins for the kernel services the render queue calls, following their
// contracts: free lists (fixed-size items; destroying a list frees every
// item), generic reference lists (circular, named by the last node), the
// session manager's state pointer and the interrupt flag of its
// notification area. They take no lock of their own: the queue must only
// use its pool and list under its queue mutex, and ThreadSanitizer sees it
// when it does not.

#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <vector>

#include "risesman/core/smint.h"

RtSessionManagerState *smState;

// Items still in use when their list was destroyed, over the whole run.
int standinItemsLeftAtDestroy;

struct RtFreeList {
    RtControlId id;
    RtNat32 itemSize;
    std::vector<void *> freeItems;
    std::set<void *> inUse;
};

extern "C" {

RtFreeList *RiFreeListCreate(RtControlId id, RtNat32 itemSize) {
    return itemSize ? new RtFreeList{id, itemSize, {}, {}} : nullptr;
}

RtStatus RiFreeListDestroy(RtFreeList *list) {
    if (!list) return RI_ERR_BAD_ARG;
    standinItemsLeftAtDestroy += (int)list->inUse.size();
    for (void *item : list->freeItems) free(item);
    for (void *item : list->inUse) free(item);
    delete list;
    return RI_OK;
}

void *RiFreeListAllocate(RtFreeList *list) {
    if (!list) return nullptr;
    void *item;
    if (!list->freeItems.empty()) {
        item = list->freeItems.back();
        list->freeItems.pop_back();
    } else {
        item = malloc(list->itemSize);
        if (!item) return nullptr;
    }
    list->inUse.insert(item);
    return item;
}

RtStatus RiFreeListDeallocate(RtFreeList *list, void *item) {
    if (!list || !item) return RI_ERR_BAD_ARG;
    // The kernel's lists do not check; a stand-in that did not would hide
    // an item given back twice.
    if (!list->inUse.erase(item)) {
        fprintf(stderr, "free list %#x: item %p given back but not in use\n", list->id, item);
        abort();
    }
    list->freeItems.push_back(item);
    return RI_OK;
}

RtGenericReference *RiGenericReferenceAppend(RtGenericReference *list, RtGenericReference *add) {
    if (!add) return list;
    if (!list) return add;
    RtGenericReference *first = list->next;
    list->next = add->next;
    add->next = first;
    return add;
}

RtGenericReference *RiGenericReferenceRemove(RtGenericReference *list, RtGenericReference **node) {
    RtGenericReference *dummy = nullptr;
    if (!node) node = &dummy;
    if (!list) {
        *node = nullptr;
        return nullptr;
    }
    RtGenericReference *first = list->next;
    *node = first;
    if (first == list) return nullptr;
    list->next = first->next;
    first->next = first;
    return list;
}

RtInt32 RiSesmanInterruptGet(void) { return smState ? smState->notify.interrupt.load() : 0; }

void RiSesmanInterruptSet(RtInt32 value) {
    if (smState) smState->notify.interrupt.store(value);
}

} // extern "C"
