// memman.cpp - the memory manager (module 17, "rimemman"): the general
// allocator RiAllocate / RiReallocate / RiDeallocate with its reserve block
// and report flag, and the module's query function and handlers.
//
// The state is one record, made by the first RiAllocate or by the module's
// start and freed by its terminate handler. The reserve block is freed the
// first time the system allocator fails, so that one more try can succeed.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "quarn/rimemman.h"
#include "quarn/rivm.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "rimemman/memint.h"
#include "rimemman/memclear.h"
#include "rimemman/memwatch.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#include "risystem/modentry.h"
#include "risystem/sysint.h"

namespace {

struct MemoryState {
    void *reserve;           // reserve block (none)
    RtNat32 enabled;         // 1
    RtInt32 report;          // report flag (off)
    size_t reserveSize;      // 0
    RtNat32 *executeStatus;  // control 0x10007, refreshed at every start of the module
    RtRecursiveLock *lock;   // created with the state
    RtNat32 spare[4];
};

MemoryState *memory;
bool creatingState; // guards against the lock's creation coming back here

// Told of every block given back while set (see memwatch.h).
std::atomic<RiMemoryReleaseWatch> releaseWatch{nullptr};

RiSysMemoryAllocProc systemAllocate = malloc;
RiSysMemoryReallocProc systemReallocate = realloc;

constexpr RtNat32 BUILD_TIME = 1735689600u; // 2025-01-01 00:00:00 UTC
constexpr RtControlId CALLBACK_REALLOCATE = 0x110400u;
constexpr RtControlId CALLBACK_DEALLOCATE = 0x110401u;
constexpr RtControlId CALLBACK_ALLOCATE = 0x110402u;

MemoryState *state() {
    if (memory || creatingState) return memory;
    creatingState = true;
    MemoryState *s = (MemoryState *)systemAllocate(sizeof(MemoryState));
    if (s) {
        memset(s, 0, sizeof *s);
        s->enabled = 1;
        s->lock = RiThreadLockRecursiveCreate();
        if (!s->lock) {
            free(s);
            s = nullptr;
        }
    }
    memory = s;
    creatingState = false;
    return memory;
}

// Gives up the reserve block; true when one was held.
bool releaseReserve(MemoryState *s) {
    bool locked = RiSysThreadsExist() != 0;
    if (locked) RiThreadLockRecursive(s->lock);
    bool had = s->reserve != nullptr;
    free(s->reserve);
    s->reserve = nullptr;
    s->reserveSize = 0;
    if (locked) RiThreadUnlockRecursive(s->lock);
    return had;
}

void reportExhausted(MemoryState *s) {
    if (!s->report) return;
    // Asked afresh: the system variable block may be gone by now.
    RtNat32 *word = RiSysExecuteStatusWord();
    if (word) *word |= RI_ERR_MEM_EXHAUSTED;
}

RtStatus controlSet(RtControlId, const RtData *) { return RI_ERR_UNSUPPORTED; }
RtStatus controlGet(RtControlId, RtData *) { return RI_ERR_UNSUPPORTED; }

RtStatus moduleStart() {
    MemoryState *s = state();
    if (!s) return RI_ERR_NO_MEMORY;
    s->executeStatus = RiSysExecuteStatusWord();
    return RI_OK;
}

// Names are registered with the bytecode machine's registry, which this
// kernel does not have yet: nothing to register.
RtStatus moduleUpdate() { return RiMemoryVMRegister(); }

RtStatus moduleTerminate() {
    if (!memory) return RI_OK;
    free(memory->reserve);
    RiThreadLockRecursiveDestroy(memory->lock);
    free(memory);
    memory = nullptr;
    return RI_OK;
}

// Callbacks can only be fetched (mode 0).
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    if (mode != 0) return RI_ERR_BAD_ARG;
    switch (id) {
    case CALLBACK_REALLOCATE: *function = (RtFunc)RiReallocate; return RI_OK;
    case CALLBACK_DEALLOCATE: *function = (RtFunc)RiDeallocate; return RI_OK;
    case CALLBACK_ALLOCATE: *function = (RtFunc)RiAllocate; return RI_OK;
    default: *function = nullptr; return RI_ERR_BAD_ARG;
    }
}

const RtModuleDescription memoryModule = {
    .id = RI_MODULE_MEMORY,
    .name = "rimemman",
    .buildTag = "mem",
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
};

} // namespace

extern "C" {

void *RiAllocate(size_t size) {
    MemoryState *s = state();
    if (!s && !creatingState) return nullptr;
    if (size == 0) size = 1; // a non-null answer always means success
    void *m = systemAllocate(size);
    if (!m && s) {
        if (releaseReserve(s)) m = systemAllocate(size);
        reportExhausted(s);
    }
    return m;
}

void *RiReallocate(void *memoryBlock, size_t size) {
    MemoryState *s = state();
    if (!s && !creatingState) return nullptr;
    // Size 0 keeps a one-byte block: null must only ever mean failure, with
    // the old block still valid.
    if (size == 0) size = 1;
    RiMemoryReleaseWatch watch = releaseWatch.load(std::memory_order_acquire);
    const size_t before = watch && memoryBlock ? malloc_usable_size(memoryBlock) : 0;
    void *m = systemReallocate(memoryBlock, size);
    if (!m && s) {
        if (releaseReserve(s)) m = systemReallocate(memoryBlock, size);
        reportExhausted(s);
    }
    // The old block's words die when it moved, and those past a shrunk
    // block's new end. (Told after the move: the old bytes are gone already,
    // and the watch reads none.)
    if (watch && m && memoryBlock) {
        if (m != memoryBlock) watch(memoryBlock, before);
        else if (size < before) watch(static_cast<char *>(m) + size, before - size);
    }
    return m;
}

void RiDeallocate(void *memoryBlock) {
    if (memoryBlock) {
        RiMemoryReleaseWatch watch = releaseWatch.load(std::memory_order_acquire);
        if (watch) watch(memoryBlock, malloc_usable_size(memoryBlock));
    }
    free(memoryBlock);
}

} // extern "C"

void riMemoryWatchReleases(RiMemoryReleaseWatch watch) { releaseWatch.store(watch, std::memory_order_release); }

void riMemoryReleasing(const void *block, size_t bytes) {
    RiMemoryReleaseWatch watch = releaseWatch.load(std::memory_order_acquire);
    if (watch && block) watch(block, bytes);
}

bool riMemoryWatching(void) { return releaseWatch.load(std::memory_order_relaxed) != nullptr; }

void riAdviseLargePages(void *block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t LARGE_PAGE = (uintptr_t)2 << 20;
    if (!block || size < 4 * LARGE_PAGE) return;
    // Only whole large pages inside the block are advised.
    const uintptr_t first = ((uintptr_t)block + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const uintptr_t last = ((uintptr_t)block + size) & ~(LARGE_PAGE - 1);
    if (last > first) (void)madvise((void *)first, last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

void riDiscardPart(void *block, unsigned part, unsigned parts) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    constexpr size_t LEAST = (size_t)8 << 20;
    if (!block || part >= parts || systemAllocate != malloc) return;
    const size_t size = malloc_usable_size(block);
    if (size < LEAST) return;
    static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t first = ((uintptr_t)block + page) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)block + size) & ~(page - 1);
    if (end <= first) return;
    const uintptr_t pages = (end - first) / page;
    const uintptr_t from = first + pages * part / parts * page, to = first + pages * (part + 1) / parts * page;
    if (to > from) (void)madvise((void *)from, to - from, MADV_DONTNEED);
#else
    (void)block;
    (void)part;
    (void)parts;
#endif
}

void *riAllocateCleared(size_t size) {
    MemoryState *s = state();
    if (!s && !creatingState) return nullptr;
    if (size == 0) size = 1;
    auto attempt = [size]() -> void * {
        if (systemAllocate == malloc) {
            void *m = calloc(1, size);
            riAdviseLargePages(m, size);
            return m;
        }
        void *m = systemAllocate(size);
        if (m) memset(m, 0, size);
        return m;
    };
    void *m = attempt();
    if (!m && s) {
        if (releaseReserve(s)) m = attempt();
        reportExhausted(s);
    }
    return m;
}

extern "C" {

RtStatus RiEntryMemory(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&memoryModule, query, answer); }

// ---- Test access ----------------------------------------------------------------

void RiSysMemorySetSystemAllocator(RiSysMemoryAllocProc allocate, RiSysMemoryReallocProc reallocate) {
    systemAllocate = allocate ? allocate : malloc;
    systemReallocate = reallocate ? reallocate : realloc;
}

RtStatus RiSysMemoryReserveSet(size_t size) {
    MemoryState *s = state();
    if (!s) return RI_ERR_NO_MEMORY;
    releaseReserve(s);
    if (size == 0) return RI_OK;
    void *block = systemAllocate(size);
    if (!block) return RI_ERR_NO_MEMORY;
    s->reserve = block;
    s->reserveSize = size;
    return RI_OK;
}

size_t RiSysMemoryReserveHeld(void) { return memory ? memory->reserveSize : 0; }

void RiSysMemoryReportSet(RtInt32 flag) {
    MemoryState *s = state();
    if (s) s->report = flag ? 1 : 0;
}

} // extern "C"
