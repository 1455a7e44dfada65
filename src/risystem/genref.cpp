// genref.cpp - generic references: circular singly linked lists of pointers
// named by their last node, with nodes from the system reference pool or
// from generators (child pools of it that are used without locking).
//
// The lazy initialiser (RiSysGenRefInit) makes the system pool; the end hook
// destroys any generator still alive, then the pool.
#include <mutex>

#include "quarn/rimemman.h"
#include "quarn/risysref.h"
#include "quarn/risystem.h"
#include "sysint.h"

namespace {

constexpr RtControlId kReferenceListId = 0x10002u;

struct GenRefService {
    bool initialised;
    RtFreeList *pool;
    // Generators alive, so that none outlives the pool it is a child of.
    RtFreeList **generators;
    size_t generatorCount;
    size_t generatorCapacity;
};

GenRefService gRef{};

RtGenericReference *newNode(RtFreeList *pool, void *datum) {
    if (!pool) return nullptr;
    auto *node = static_cast<RtGenericReference *>(RiFreeListAllocate(pool));
    if (node) {
        node->next = node;
        node->datum = datum;
    }
    return node;
}

// Gives every node back to pool, the last node first and going round.
void destroyList(RtGenericReference *list, RtGenericDestroyFunc destroy, RtFreeList *pool) {
    if (!list) return;
    RtGenericReference *node = list->next;
    if (destroy && list->datum) destroy(list->datum);
    RiFreeListDeallocate(pool, list);
    while (node != list) {  // compares addresses only
        RtGenericReference *next = node->next;
        if (destroy && node->datum) destroy(node->datum);
        RiFreeListDeallocate(pool, node);
        node = next;
    }
}

RtGenericReference *copyList(RtGenericReference *list, RtGenericCopyFunc copy, RtFreeList *pool) {
    if (!list) return nullptr;
    // The copy of the last node is made first and stays the last node; the
    // copies of the first to the second-last node are inserted before it.
    RtGenericReference *last = newNode(pool, copy ? copy(list->datum) : list->datum);
    if (!last) return nullptr;
    RtGenericReference *tail = last;  // the copy's node before `last`
    for (RtGenericReference *node = list->next; node != list; node = node->next) {
        RtGenericReference *fresh = newNode(pool, nullptr);
        if (!fresh) {
            destroyList(last, nullptr, pool);
            return nullptr;
        }
        fresh->datum = copy ? copy(node->datum) : node->datum;
        fresh->next = last;
        tail->next = fresh;
        tail = fresh;
    }
    return last;
}

RtGenericReference *listFromArray(RtInt32 count, void *const *array, RtFreeList *pool) {
    if (!array) return nullptr;
    RtGenericReference *list = nullptr;
    for (RtInt32 i = 0; i < count; ++i) {
        if (!array[i]) continue;
        RtGenericReference *node = newNode(pool, array[i]);
        if (!node) {
            destroyList(list, nullptr, pool);
            return nullptr;
        }
        list = RiGenericReferenceAppend(list, node);
    }
    return list;
}

// Worker threads make and end generators of their own (their shading
// states' reference pools) at the same time: the tracking array, and the
// move of a generator's nodes into the pool with collection held off, are
// changed under this lock.
std::recursive_mutex gGeneratorLock;

bool trackGenerator(RtFreeList *generator) {
    std::lock_guard<std::recursive_mutex> hold(gGeneratorLock);
    if (gRef.generatorCount == gRef.generatorCapacity) {
        size_t capacity = gRef.generatorCapacity ? gRef.generatorCapacity * 2 : 8;
        auto *grown = static_cast<RtFreeList **>(RiReallocate(gRef.generators, capacity * sizeof(RtFreeList *)));
        if (!grown) return false;
        gRef.generators = grown;
        gRef.generatorCapacity = capacity;
    }
    gRef.generators[gRef.generatorCount++] = generator;
    return true;
}

bool untrackGenerator(RtFreeList *generator) {
    std::lock_guard<std::recursive_mutex> hold(gGeneratorLock);
    for (size_t i = 0; i < gRef.generatorCount; ++i) {
        if (gRef.generators[i] == generator) {
            gRef.generators[i] = gRef.generators[--gRef.generatorCount];
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

RtStatus RiSysGenRefInit(void) {
    if (gRef.initialised) return RI_OK;
    gRef.pool = RiFreeListCreate(kReferenceListId, sizeof(RtGenericReference));
    if (!gRef.pool) return RI_ERR_NO_MEMORY;
    gRef.initialised = true;
    return RI_OK;
}

RtStatus RiSysGenRefEnd(void) {
    RtStatus status = RI_OK;
    for (size_t i = 0; i < gRef.generatorCount; ++i) status |= RiFreeListChildDestroy(gRef.generators[i]);
    RiDeallocate(gRef.generators);
    if (gRef.pool) status |= RiFreeListDestroy(gRef.pool);
    gRef = GenRefService{};
    return status;
}

RI_API RtGenericReference *RiGenericReferenceCreate(void *datum) { return newNode(gRef.pool, datum); }

RI_API RtGenericReference *RiGenericReferenceAppend(RtGenericReference *list, RtGenericReference *add) {
    if (!add) return list;
    if (!list) return add;
    RtGenericReference *first = list->next;
    list->next = add->next;
    add->next = first;
    return add;
}

RI_API RtGenericReference *RiGenericReferenceRemove(RtGenericReference *list, RtGenericReference **node) {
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

RI_API RtStatus RiGenericReferenceDestroy(RtGenericReference *list, RtGenericDestroyFunc destroy) {
    if (list && gRef.pool) destroyList(list, destroy, gRef.pool);
    return RI_OK;
}

RI_API RtGenericReference *RiGenericReferenceCopy(RtGenericReference *list, RtGenericCopyFunc copy) {
    return copyList(list, copy, gRef.pool);
}

RI_API RtGenericReference *RiGenericListCreate(RtInt32 count, void *const *array) {
    return listFromArray(count, array, gRef.pool);
}

RI_API RtFreeList *RiGenericReferenceGetFreeList(void) { return gRef.pool; }

RI_API RtFreeList *RiGenericReferenceGeneratorCreate(void) {
    if (!gRef.pool) return nullptr;
    RtFreeList *generator = RiFreeListChildCreate(gRef.pool);
    if (!generator) return nullptr;
    RiFreeListThreadSafetySet(generator, 1);
    if (!trackGenerator(generator)) {
        RiFreeListChildDestroy(generator);
        return nullptr;
    }
    return generator;
}

RI_API RtFreeList *RiGenericReferenceGeneratorDebugCreate(void) { return RiGenericReferenceGeneratorCreate(); }

RI_API RtStatus RiGenericReferenceGeneratorDestroy(RtFreeList *generator) {
    std::lock_guard<std::recursive_mutex> hold(gGeneratorLock);
    if (!generator || !untrackGenerator(generator)) return RI_ERR_BAD_ARG;
    // Garbage collection is held off while the nodes move, so that the blocks
    // go to the system pool as they are.
    RtData collect{};
    bool restore = RiControlGet(RI_CONTROL_FREELIST_GC, &collect) == RI_OK && collect.u.n32 != 0;
    if (restore) {
        RtData off{};
        off.type = RI_TYPE_BOOLEAN;
        off.u.n32 = RI_FALSE;
        RiControlSet(RI_CONTROL_FREELIST_GC, &off);
    }
    RtStatus status = RiFreeListAppend(gRef.pool, generator);
    if (restore) RiControlSet(RI_CONTROL_FREELIST_GC, &collect);
    return status | RiFreeListChildDestroy(generator);
}

RI_API RtGenericReference *RiGenericReferenceGeneratorAllocate(void *datum, RtFreeList *generator) {
    return generator ? newNode(generator, datum) : nullptr;
}

RI_API RtGenericReference *RiGenericReferenceGeneratorDeallocate(RtGenericReference *list,
                                                                 RtGenericDestroyFunc destroy,
                                                                 RtFreeList *generator) {
    if (list && generator) destroyList(list, destroy, generator);
    return nullptr;
}

RI_API RtGenericReference *RiGenericGeneratorListCreate(RtInt32 count, void *const *array,
                                                        RtFreeList *generator) {
    return generator ? listFromArray(count, array, generator) : nullptr;
}

RI_API RtGenericReference *RiGenericReferenceGeneratorCopy(RtGenericReference *list, RtGenericCopyFunc copy,
                                                           RtFreeList *generator) {
    return generator ? copyList(list, copy, generator) : nullptr;
}

RI_API RtStatus RiGenericReferenceDebug(void) { return RI_OK; }

}  // extern "C"
