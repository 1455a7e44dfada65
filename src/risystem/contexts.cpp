// Per-module contexts: each kernel module registers its one private record
// under its module id, with callbacks that copy and destroy it, and finds it
// again by id.
//
// The service keeps a table of records indexed by module id (50 slots at
// start, grown when a larger id registers), the registrations in order of
// registration, and for each thread a stack of copied contexts (made by
// RiContextCopy on that thread, freed by RiContextDestroy on it). A thread
// other than the main thread that has made a copy finds its records in its
// latest copy; the main thread always finds the registered records. Made by
// RiSysContextsStart, freed by RiSysContextsEnd.

#include <string.h>

#include <atomic>
#include <mutex>

#include "quarn/rimemman.h"
#include "quarn/risysthread.h"
#include "sysint.h"
#include "systhread.h"
#include "contextlook.h"

namespace syscontext {

ContextState *contexts; // null while the system module is stopped
std::atomic<RtNat32> liveCopies{0};

struct Registration {
    Registration *previous;
    Registration *next;
    RtModuleId id;
    void *record;
    RtContextCopyFunc copy;
    RtContextDestroyFunc destroy;
    RtContextMergeFunc merge; // kept, never called here
};

// A context made for a thread; slots follow the header in one block.
struct CopiedContext {
    CopiedContext *previous; // the copy made before this one on the same thread
    CopiedContext *olderCopy; // every live copy of every thread, for the service's end
    CopiedContext *newerCopy;
    RtNat32 size;
    void **slots;
};

} // namespace syscontext

namespace {

using syscontext::contexts;
using syscontext::ContextState;
using syscontext::CopiedContext;
using syscontext::INITIAL_SLOTS;
using syscontext::liveCopies;
using syscontext::Registration;

constexpr RtModuleId LARGEST_ID = 0xFFFF; // module ids are the high half of a control id

// Guards the list of copies: threads copy and destroy their contexts at once.
std::mutex copiesMutex;
// Each start of the service is a new generation; a thread's stack of copies
// belongs to the generation it was made in.
std::atomic<RtNat32> generation{0};
// A thread's latest copy and the generation it was made in, kept together
// with the slots a lookup on the thread reads (the copy's, or none on the
// main thread, which always finds the registered records): every lookup
// reads them all, and a library loaded at run time reaches each thread-local
// variable through a call. (A thread's identity is given when it starts,
// before it can make a copy, and does not change after.)
struct ThreadCopies {
    CopiedContext *latest;
    RtNat32 generation;
    RtNat32 size;  // the slots' count, 0 without slots to read
    void **slots;
};
thread_local constinit ThreadCopies threadCopies = {nullptr, 0, 0, nullptr};

CopiedContext *latestCopy() {
    const ThreadCopies &t = threadCopies;
    return t.generation == generation.load(std::memory_order_acquire) ? t.latest : nullptr;
}

void setLatestCopy(CopiedContext *copy) {
    ThreadCopies &t = threadCopies;
    t.latest = copy;
    t.generation = generation.load(std::memory_order_acquire);
    const bool read = copy && RiThreadSelf() != RiThreadMain();
    t.size = read ? copy->size : 0;
    t.slots = read ? copy->slots : nullptr;
}

void unlinkCopy(ContextState *state, CopiedContext *copy) {
    if (copy->newerCopy)
        copy->newerCopy->olderCopy = copy->olderCopy;
    else
        state->newest = copy->olderCopy;
    if (copy->olderCopy) copy->olderCopy->newerCopy = copy->newerCopy;
}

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
    {
        std::lock_guard<std::mutex> hold(copiesMutex);
        while (CopiedContext *copy = state->newest) {
            state->newest = copy->olderCopy;
            RiDeallocate(copy);
        }
        liveCopies.store(0, std::memory_order_relaxed);
    }
    setLatestCopy(nullptr);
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

// The thread's copy first (the main thread has none to read); its slots are
// read from the thread's record, one thread-local read for the look-up. Kept
// out of line: the look-ups compiled into their callers stay small.
__attribute__((noinline)) void *syscontext::copiedContext(RtModuleId id) {
    const ThreadCopies &t = threadCopies;
    if (t.generation == generation.load(std::memory_order_acquire) && id < t.size && t.slots[id]) return t.slots[id];
    const ContextState *state = contexts;
    return state && id < state->size ? state->table[id] : nullptr;
}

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
    generation.fetch_add(1, std::memory_order_acq_rel);
    setLatestCopy(nullptr);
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

// On a thread that made a copy: the copy's record, or the registered one
// for a module that gave the copy none.
void *RiContext(RtModuleId id) {
    const ContextState *state = contexts;
    if (!state) return nullptr;
    if (liveCopies.load(std::memory_order_relaxed) != 0) return syscontext::copiedContext(id);
    // The table never has fewer than its first slots: a module's id below
    // that count (a constant where the call is inlined) is read without the
    // size check.
    if (id < INITIAL_SLOTS) return state->table[id];
    return id < state->size ? state->table[id] : nullptr;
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
    copy->previous = latestCopy();
    liveCopies.fetch_add(1, std::memory_order_relaxed);
    setLatestCopy(copy);
    std::lock_guard<std::mutex> hold(copiesMutex);
    copy->olderCopy = contexts->newest;
    copy->newerCopy = nullptr;
    if (contexts->newest) contexts->newest->newerCopy = copy;
    contexts->newest = copy;
    return status;
}

// The copy leaves the stack before its callbacks run. Empty slots (a copy
// callback that made nothing, or an id registered after the copy) are
// skipped.
RtStatus RiContextDestroy(void) {
    if (!contexts) return RI_OK;
    CopiedContext *copy = latestCopy();
    if (!copy) return RI_OK;
    setLatestCopy(copy->previous);
    RtStatus status = RI_OK;
    for (Registration *r = contexts->last, *previous; r; r = previous) {
        previous = r->previous;
        if (!r->destroy || r->id >= copy->size || !copy->slots[r->id]) continue;
        void *record = copy->slots[r->id];
        copy->slots[r->id] = nullptr;
        status |= r->destroy(record);
    }
    {
        std::lock_guard<std::mutex> hold(copiesMutex);
        unlinkCopy(contexts, copy);
        liveCopies.fetch_sub(1, std::memory_order_relaxed);
    }
    RiDeallocate(copy);
    return status;
}

} // extern "C"
