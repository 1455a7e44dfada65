// contextlook.h - the records of the per-module context service that a
// look-up reads, and the look-up of a module's context for an id below the
// table's first slots compiled into the caller: the shades that look their
// module's context up for every point do it without the call of RiContext
// (which is the same look-up, for any id). contexts.cpp keeps the records.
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

// RiContext(id) for a module id below the first slots.
template <RtModuleId id> __attribute__((always_inline)) inline void *fixedSlot() {
    static_assert(id < INITIAL_SLOTS, "an id below the table's first slots");
    const ContextState *state = contexts;
    if (!state) return nullptr;
    // A thread may hold a copy: the call finds it.
    if (liveCopies.load(std::memory_order_relaxed) != 0) return RiContext(id);
    return state->table[id];
}

} // namespace syscontext

#endif
