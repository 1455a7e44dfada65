// contextlook.h - the records of the per-module context service that a
// look-up reads, and the look-up of a module's context compiled into the
// caller: the shades and ray queries that look their module's context up
// for every point or ray do it without the call of RiContext (which is the
// same look-up). contexts.cpp keeps the records.
#ifndef QUARN_SYS_CONTEXTLOOK_H
#define QUARN_SYS_CONTEXTLOOK_H

#include <atomic>

#include "quarn/risysthread.h"

namespace syscontext {

struct Registration;
struct CopiedContext;

// The table's first slots: it never has fewer.
constexpr RtNat32 INITIAL_SLOTS = 50;

struct ContextState {
    void **table;
    RtNat32 size;
    Registration *first;
    Registration *last;
    RtThreadLock *lock;
    RtThreadSpecificData *data; // the cell the system function table hands out
    CopiedContext *newest;      // the list of every live copy
};

// Null while the system module is stopped.
extern ContextState *contexts;
// How many copies are alive on all threads together. A thread that made a
// copy counted it itself, so it always sees the count above 0; while no
// thread holds one, a lookup needs no thread-local variable at all.
extern std::atomic<RtNat32> liveCopies;

// RiContext(id) while some thread holds a copy (liveCopies above 0): the
// calling thread's copy of the record, or the registered one for a module
// its copy gave none (the main thread reads no copy). It takes the id
// alone, so that the call compiled into each caller is as small as
// RiContext's.
void *copiedContext(RtModuleId id);

// RiContext(id) compiled into the caller (an id at or above the first
// slots is checked against the table's size).
template <RtModuleId id> __attribute__((always_inline)) inline void *fixedSlot() {
    const ContextState *state = contexts;
    if (!state) return nullptr;
    // A thread may hold a copy: the call finds it (the same call RiContext
    // makes, without RiContext's second reading of the two words above).
    if (liveCopies.load(std::memory_order_relaxed) != 0) return copiedContext(id);
    if constexpr (id >= INITIAL_SLOTS) {
        if (id >= state->size) return nullptr;
    }
    return state->table[id];
}

} // namespace syscontext

#endif
