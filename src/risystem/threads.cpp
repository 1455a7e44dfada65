// The kernel's serial thread layer: thread records kept in a hash table keyed
// by the thread handle, whose functions run on the caller when joined;
// recursive locks; and the lock, signal, semaphore and thread-specific-data
// cells, which never block.
//
// The service's state (the thread table, the number of live threads and the
// threads-exist flag) is made by RiSysThreadsStart and freed by
// RiSysThreadsEnd.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risysclock.h"
#include "quarn/risyshash.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "sysint.h"

// A thread handle: a cell from the runtime heap. Only its address matters.
struct RtThread {
    RtNat32 cell;
};

// The plain cells are never looked into; they only give each object an
// identity.
struct RtThreadLock {
    RtNat32 cell;
};
struct RtThreadSignal {
    RtNat32 cell;
};
struct RtThreadSemaphore {
    RtNat32 cell;
};
// A thread-specific-data cell holds one pointer-sized value.
struct RtThreadSpecificData {
    void *value;
};

struct RtRecursiveLock {
    RtNat32 *cell;       // runtime-heap cell
    RtThreadId owner;    // meaningful while count > 0
    RtNat32 count;       // hold count
    RtNat32 *secondCell; // runtime-heap cell
    void *buffer;        // optional, freed with the lock
    void *reserved[2];
};

namespace {

constexpr RtNat32 THREAD_BUCKETS = 67;
constexpr RtThreadId MAIN_THREAD = 0;

struct ThreadRecord {
    ThreadRecord *link;
    void *datum;
    RtThreadFunction function;
    void *argument; // kept, not used
    RtNat32 reserved;
    RtThread *handle;
    RtNat32 number;       // live threads when it was made
    RtClockSet *clockSet; // profiling, or null
};

struct ThreadState {
    RtHashTable *table;
    RtNat32 live; // also the number of the next thread
    RtThreadId mainId;
    bool exist;
};

ThreadState *threads; // null while the system module is stopped

uintptr_t keyOf(const RtThread *handle) { return (uintptr_t)handle; }

bool profilingOn() {
    RtData value;
    memset(&value, 0, sizeof value);
    return RiControlGet(RI_CONTROL_EXECUTE_PROFILE, &value) == RI_OK && value.u.n32 != 0;
}

// Finds or makes the clock set "thread <number>" with the thread user and
// kernel timers, and starts it; null when clocks are not available.
RtClockSet *startProfile(RtNat32 number) {
    char name[32];
    snprintf(name, sizeof name, "thread %u", number);
    RtClockSet *set = RiClockSetFind(name, nullptr);
    if (!set) return nullptr;
    RiClockSetAddTimer(set, RiClockTimerTemplate(RI_TIMER_THREAD_USER));
    RiClockSetAddTimer(set, RiClockTimerTemplate(RI_TIMER_THREAD_KERNEL));
    RiClockSetStart(set);
    return set;
}

void freeThread(ThreadRecord *record) {
    free(record->handle);
    RiDeallocate(record);
}

} // namespace

extern "C" {

// ---- Lifecycle -------------------------------------------------------------------

int RiSysThreadsExist(void) { return threads && threads->exist; }

RtStatus RiSysThreadsStart(void) {
    if (threads) return RI_OK;
    ThreadState *state = (ThreadState *)RiAllocate(sizeof(ThreadState));
    if (!state) return RI_ERR_NO_MEMORY;
    memset(state, 0, sizeof *state);
    state->table = RiHashTableCreate(THREAD_BUCKETS);
    if (!state->table) {
        RiDeallocate(state);
        return RI_ERR_NO_MEMORY;
    }
    state->live = 0;
    state->mainId = MAIN_THREAD;
    threads = state;
    return RI_OK;
}

// Threads never joined are freed without running their functions.
RtStatus RiSysThreadsEnd(void) {
    if (!threads) return RI_OK;
    uintptr_t key;
    void *record;
    for (RtInt32 more = RiHashTableGetFirst(threads->table, &key, &record); more;
         more = RiHashTableGetNext(threads->table, &key, &record))
        if (record) freeThread((ThreadRecord *)record);
    RiHashTableDestroy(threads->table);
    RiDeallocate(threads);
    threads = nullptr;
    return RI_OK;
}

// ---- Threads ---------------------------------------------------------------------

RtThread *RiThreadCreate(void *argument, void *datum, RtThreadFunction function) {
    if (!threads || !threads->table) return nullptr;
    RtThread *handle = (RtThread *)malloc(sizeof(RtThread));
    ThreadRecord *record = (ThreadRecord *)RiAllocate(sizeof(ThreadRecord));
    if (!handle || !record) {
        free(handle);
        RiDeallocate(record);
        return nullptr;
    }
    handle->cell = 0;
    memset(record, 0, sizeof *record);
    record->datum = datum;
    record->function = function;
    record->argument = argument;
    record->handle = handle;
    record->number = threads->live;
    if (RiHashTableStoreRecord(threads->table, keyOf(handle), record) != RI_OK) {
        freeThread(record);
        return nullptr;
    }
    threads->live++;
    threads->exist = true;
    if (profilingOn()) record->clockSet = startProfile(record->number);
    return handle;
}

RtStatus RiThreadJoin(RtThread *thread, void **result) {
    if (!threads || !thread) return RI_ERR_BAD_ARG;
    ThreadRecord *record = (ThreadRecord *)RiHashTableExtractRecord(threads->table, keyOf(thread));
    if (!record) return RI_ERR_BAD_ARG;
    // The table has no removal; an empty entry marks the handle as joined,
    // so a second join (or a join from inside the function) is refused.
    RiHashTableStoreRecord(threads->table, keyOf(thread), nullptr);
    if (RtClockSet *set = record->clockSet) {
        RiClockSetStop(set);
        RiClockSetReport(set);
        RiClockSetReset(set);
    }
    if (result) *result = nullptr;
    if (record->function) record->function(record->datum);
    freeThread(record);
    // The function may have created and joined threads, or the system may
    // have stopped meanwhile.
    if (threads) {
        if (threads->live) threads->live--;
        if (threads->live == 0) {
            RiHashTableReset(&threads->table, THREAD_BUCKETS);
            threads->exist = false;
        }
    }
    return RI_OK;
}

RtThreadId RiThreadMain(void) { return threads ? threads->mainId : MAIN_THREAD; }
RtThreadId RiThreadSelf(void) { return MAIN_THREAD; }
RtInt32 RiThreadProcessors(void) { return 1; }

RtStatus RiThreadBegin(void) { return RI_OK; }
RtStatus RiThreadEnd(void) { return RI_OK; }
RtStatus RiThreadLockNameSet(RtThreadLock *, const char *) { return RI_OK; }
RtStatus RiThreadSemaphoreClaim(RtThreadSemaphore *) { return RI_OK; }
RtStatus RiThreadSemaphoreRelease(RtThreadSemaphore *) { return RI_OK; }
void RiThreadExit(void *) {}
void RiThreadSignal(RtThreadSignal *) {}
void RiThreadDebugLock(RtThreadLock *) {}
void RiThreadDebugUnlock(RtThreadLock *) {}
void RiThreadDebugWait(RtThreadSignal *, RtThreadLock *) {}

// ---- Cells -----------------------------------------------------------------------

RtThreadLock *RiThreadLockCreate(void) { return (RtThreadLock *)calloc(1, sizeof(RtThreadLock)); }
RtStatus RiThreadLockDestroy(RtThreadLock *lock) {
    free(lock);
    return RI_OK;
}

RtThreadSignal *RiThreadSignalCreate(void) { return (RtThreadSignal *)calloc(1, sizeof(RtThreadSignal)); }
RtStatus RiThreadSignalDestroy(RtThreadSignal *signal) {
    free(signal);
    return RI_OK;
}

RtThreadSemaphore *RiThreadSemaphoreCreate(void) {
    RtThreadSemaphore *s = (RtThreadSemaphore *)RiAllocate(sizeof(RtThreadSemaphore));
    if (s) s->cell = 0;
    return s;
}
RtStatus RiThreadSemaphoreDestroy(RtThreadSemaphore *semaphore) {
    RiDeallocate(semaphore);
    return RI_OK;
}

RtThreadSpecificData *RiThreadSpecificDataCreate(void) {
    RtThreadSpecificData *cell = (RtThreadSpecificData *)RiAllocate(sizeof(RtThreadSpecificData));
    if (cell) cell->value = nullptr;
    return cell;
}
RtStatus RiThreadSpecificDataDestroy(RtThreadSpecificData *cell) {
    RiDeallocate(cell);
    return RI_OK;
}

void *RiThreadDebugTSDSet(RtThreadSpecificData *cell, void *value) {
    if (!cell) return nullptr;
    cell->value = value;
    return value;
}

void *RiThreadDebugTSDGet(RtThreadSpecificData *cell) { return cell ? cell->value : nullptr; }

// ---- Recursive locks ---------------------------------------------------------------

RtRecursiveLock *RiThreadLockRecursiveCreate(void) {
    RtRecursiveLock *lock = (RtRecursiveLock *)calloc(1, sizeof(RtRecursiveLock));
    if (!lock) return nullptr;
    lock->cell = (RtNat32 *)calloc(1, sizeof(RtNat32));
    lock->secondCell = (RtNat32 *)calloc(1, sizeof(RtNat32));
    if (!lock->cell || !lock->secondCell) {
        free(lock->cell);
        free(lock->secondCell);
        free(lock);
        return nullptr;
    }
    return lock;
}

RtStatus RiThreadLockRecursiveDestroy(RtRecursiveLock *lock) {
    if (!lock) return RI_OK;
    free(lock->cell);
    free(lock->secondCell);
    free(lock->buffer);
    free(lock);
    return RI_OK;
}

// Every caller is the main thread, so a lock held by another thread never
// occurs and no take waits.
RtStatus RiThreadLockRecursive(RtRecursiveLock *lock) {
    if (!lock) return RI_ERR_BAD_ARG;
    lock->owner = RiThreadSelf();
    lock->count++;
    return RI_OK;
}

RtStatus RiThreadUnlockRecursive(RtRecursiveLock *lock) {
    if (!lock || lock->count == 0) return RI_ERR_BAD_ARG;
    lock->count--;
    return RI_OK;
}

} // extern "C"
