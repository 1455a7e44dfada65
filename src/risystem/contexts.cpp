// Per-module contexts: each kernel module registers its one private record
// under its module id, with callbacks that copy and destroy it, and finds it
// again by id.
//
// The service keeps a table of records indexed by module id (50 slots at
// start, grown when a larger id registers), the registrations in order of
// registration, and a stack of copied contexts (made by RiContextCopy for
// another thread, freed by RiContextDestroy) held in the service's
// thread-specific-data cell. Made by RiSysContextsStart, freed by
// RiSysContextsEnd.

#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risysthread.h"
#include "sysint.h"
#include "systhread.h"

namespace {

constexpr RtNat32 INITIAL_SLOTS = 50;
constexpr RtModuleId LARGEST_ID = 0xFFFF; // module ids are the high half of a control id

struct Registration {
    Registration *previous;
    Registration *next;
    RtModuleId id;
    void *record;
    RtContextCopyFunc copy;
    RtContextDestroyFunc destroy;
    RtContextMergeFunc merge; // kept, never called here
};

// A context made for another thread; slots follow the header in one block.
struct CopiedContext {
    CopiedContext *previous; // the copy made before this one
    RtNat32 size;
    void **slots;
};

struct ContextState {
    void **table;
    RtNat32 size;
    Registration *first;
    Registration *last;
    RtThreadLock *lock;
    RtThreadSpecificData *data; // holds the latest CopiedContext
};

ContextState *contexts; // null while the system module is stopped

Registration *findRegistration(RtModuleId id) {
    for (Registration *r = contexts->first; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

// Grows the table to id + 1 slots, new slots empty.
bool growTable(RtModuleId id) {
    RtNat32 size = id + 1;
    void **table = (void **)RiReallocate(contexts->table, size * sizeof(void *));
    if (!table) return false;
    for (RtNat32 i = contexts->size; i < size; i++) table[i] = nullptr;
    contexts->table = table;
    contexts->size = size;
    return true;
}

void freeState(ContextState *state) {
    CopiedContext *copy = state->data ? (CopiedContext *)RiThreadDebugTSDGet(state->data) : nullptr;
    while (copy) {
        CopiedContext *previous = copy->previous;
        RiDeallocate(copy);
        copy = previous;
    }
    for (Registration *r = state->first; r;) {
        Registration *next = r->next;
        RiDeallocate(r);
        r = next;
    }
    RiThreadSpecificDataDestroy(state->data);
    RiThreadLockDestroy(state->lock);
    RiDeallocate(state->table);
    RiDeallocate(state);
}

} // namespace

extern "C" {

// ---- Lifecycle -------------------------------------------------------------------

RtStatus RiSysContextsStart(void) {
    if (contexts) return RI_OK;
    ContextState *state = (ContextState *)RiAllocate(sizeof(ContextState));
    if (!state) return RI_ERR_NO_MEMORY;
    memset(state, 0, sizeof *state);
    state->table = (void **)RiAllocate(INITIAL_SLOTS * sizeof(void *));
    state->lock = RiThreadLockCreate();
    state->data = RiThreadSpecificDataCreate();
    if (!state->table || !state->lock || !state->data) {
        freeState(state);
        return RI_ERR_NO_MEMORY;
    }
    for (RtNat32 i = 0; i < INITIAL_SLOTS; i++) state->table[i] = nullptr;
    state->size = INITIAL_SLOTS;
    contexts = state;
    return RI_OK;
}

// Copied contexts still alive are freed without their destroy callbacks: the
// modules that own them have stopped by now.
RtStatus RiSysContextsEnd(void) {
    if (!contexts) return RI_OK;
    freeState(contexts);
    contexts = nullptr;
    return RI_OK;
}

RtThreadSpecificData *RiSysContextDataHandle(void) { return contexts ? contexts->data : nullptr; }

// ---- Registration ------------------------------------------------------------------

RtStatus RiContextRegister(RtModuleId id, void *record, RtContextCopyFunc copy, RtContextDestroyFunc destroy,
                           RtContextMergeFunc merge) {
    if (!contexts) return RI_ERR_NOT_INITIALISED;
    if (id > LARGEST_ID) return RI_ERR_BAD_ARG;
    // A second registration of an id would have its copy made twice into one
    // slot and its record destroyed twice; it replaces the first instead.
    Registration *r = findRegistration(id);
    if (!r) {
        if (id >= contexts->size && !growTable(id)) return RI_ERR_NO_MEMORY;
        r = (Registration *)RiAllocate(sizeof(Registration));
        if (!r) return RI_ERR_NO_MEMORY;
        r->id = id;
        r->next = nullptr;
        r->previous = contexts->last;
        if (contexts->last)
            contexts->last->next = r;
        else
            contexts->first = r;
        contexts->last = r;
    }
    r->record = record;
    r->copy = copy;
    r->destroy = destroy;
    r->merge = merge;
    contexts->table[id] = record;
    return RI_OK;
}

void *RiContext(RtModuleId id) {
    if (!contexts || id >= contexts->size) return nullptr;
    return contexts->table[id];
}

RtStatus RiContextUnregister(RtModuleId id) {
    if (!contexts) return RI_OK;
    Registration *r = findRegistration(id);
    if (!r) return RI_OK;
    contexts->table[id] = nullptr;
    if (r->previous)
        r->previous->next = r->next;
    else
        contexts->first = r->next;
    if (r->next)
        r->next->previous = r->previous;
    else
        contexts->last = r->previous;
    RiDeallocate(r);
    return RI_OK;
}

// ---- Copies for other threads --------------------------------------------------------

RtStatus RiContextCopy(void) {
    if (!contexts) return RI_ERR_NOT_INITIALISED;
    const RtNat32 size = contexts->size + 1;
    CopiedContext *copy = (CopiedContext *)RiAllocate(sizeof(CopiedContext) + size * sizeof(void *));
    if (!copy) return RI_ERR_NO_MEMORY;
    copy->size = size;
    copy->slots = (void **)(copy + 1);
    for (RtNat32 i = 0; i < size; i++) copy->slots[i] = nullptr;
    RtStatus status = RI_OK;
    for (Registration *r = contexts->first; r; r = r->next)
        if (r->copy) status |= r->copy(contexts->table[r->id], &copy->slots[r->id]);
    copy->previous = (CopiedContext *)RiThreadDebugTSDGet(contexts->data);
    RiThreadDebugTSDSet(contexts->data, copy);
    return status;
}

// The copy leaves the stack before its callbacks run. Empty slots (a copy
// callback that made nothing, or an id registered after the copy) are
// skipped.
RtStatus RiContextDestroy(void) {
    if (!contexts) return RI_OK;
    CopiedContext *copy = (CopiedContext *)RiThreadDebugTSDGet(contexts->data);
    if (!copy) return RI_OK;
    RiThreadDebugTSDSet(contexts->data, copy->previous);
    RtStatus status = RI_OK;
    for (Registration *r = contexts->last, *previous; r; r = previous) {
        previous = r->previous;
        if (!r->destroy || r->id >= copy->size || !copy->slots[r->id]) continue;
        void *record = copy->slots[r->id];
        copy->slots[r->id] = nullptr;
        status |= r->destroy(record);
    }
    RiDeallocate(copy);
    return status;
}

} // extern "C"
