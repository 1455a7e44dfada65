// blocksrc.cpp - the block sources behind the free lists: the three sets of
// block hooks a list can get its blocks from.
//
//  - before the free lists start: the source is the list record itself and
//    blocks come from RiAllocate;
//  - private-heap mode: one private heap per root list, so destroying the
//    source gives every block back at once;
//  - pooled mode: blocks carved from large blocks shared through a recycling
//    list, so that short-lived lists do not each make a heap.
#include "sys/sysplat.h"
#include "quarn/rimemman.h"
#include "rimemman/memint.h"

namespace {

// ---- Before the free lists start ---------------------------------------------

void *earlyCreate(RtFreeList *list, RtNat32) { return list; }

// Gives up every block of the list the source stands for.
RtStatus earlyDestroy(void *source) {
    RtFreeList *list = (RtFreeList *)source;
    if (!list) return RI_NO_HANDLER;
    RtBlockReleaseProc release = riHookRelease(list);
    RtStatus status = RI_OK;
    for (void *block = list->blocks; block;) {
        void *next = riBlockLink(list, block);
        RI_POOL_UNPOISON(block, list->linkOffset); // its free items go with it
        status |= release(source, block);
        block = next;
    }
    list->blocks = nullptr;
    list->freeItems = nullptr;
    list->blocksHeld = 0;
    return status;
}

void *earlyAllocate(RtNat32 size, void *) { return RiAllocate(size); }

RtStatus earlyRelease(void *, void *block) {
    RiDeallocate(block);
    return RI_OK;
}

RtStatus nothingAppend(void *, void *) { return RI_OK; }
RtStatus nothingPurge(void *) { return RI_OK; }

// ---- Private heaps -------------------------------------------------------------

void *heapCreate(RtFreeList *, RtNat32) { return SysHeapCreate(); }

RtStatus heapDestroy(void *source) {
    if (!source) return RI_NO_HANDLER;
    return SysHeapDestroy((SysHeap *)source) == 0 ? RI_OK : RI_NO_HANDLER;
}

void *heapAllocate(RtNat32 size, void *source) {
    return source ? SysHeapAlloc((SysHeap *)source, size) : nullptr;
}

RtStatus heapRelease(void *source, void *block) {
    if (!source || !block) return RI_NO_HANDLER;
    return SysHeapFree((SysHeap *)source, block) == 0 ? RI_OK : RI_NO_HANDLER;
}

} // namespace

// ---- Pooled sources ----------------------------------------------------------------
// A large block of nominal size L has its chain link (pointer-sized) at L - 4
// and is allocated 4 bytes longer; the blocks are carved from [0, L - 4).

struct RiPooledSource {
    void *large;              // large-block chain
    void *freeBlocks;         // free blocks, chained through their first word
    RtNat32 blockSize;        // carving stride: the list's block size rounded up to 16
    RtNat32 blocksPerLarge;   // (large size - 4) / block size
    RtNat32 blocksInUse;
    RtNat32 largeHeld;
    RtNat32 largeSize;        // the setting, or block size + 4 when larger
    RtNat32 linkOffset;       // large size - 4
    RiPooledSource *recycleNext;
};

namespace {

bool standardLarge(const RiPooledSource *s) { return s->largeSize == riFls.largeBlockSize; }

void *pooledCreate(RtFreeList *, RtNat32 blockSize) {
    if (blockSize == 0 || blockSize > 0x7FFF0000u) return nullptr;
    int locked = riFlsLock();
    RiPooledSource *s = riFls.recycledSources;
    if (s) riFls.recycledSources = s->recycleNext;
    riFlsUnlock(locked);
    if (!s) s = (RiPooledSource *)RiAllocate(sizeof(RiPooledSource));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    // Blocks are carved at a 16-byte stride so that items keep the alignment
    // a block from the general allocator would give them.
    s->blockSize = (blockSize + 15u) & ~15u;
    blockSize = s->blockSize;
    RtNat32 large = riFls.largeBlockSize;
    if (blockSize + 4 > large) large = blockSize + 4;
    s->largeSize = large;
    s->linkOffset = large - 4;
    s->blocksPerLarge = s->linkOffset / blockSize;
    return s;
}

// Frees one large block, or hands it to the recycled ones when standard.
void dropLarge(RiPooledSource *s, void *large, bool recycle) {
    RI_POOL_UNPOISON(large, (size_t)s->largeSize + 4);
    if (recycle && standardLarge(s)) {
        riStorePtr((char *)large + s->linkOffset, riFls.recycledLarge);
        riFls.recycledLarge = large;
        riFls.recycledLargeCount++;
    } else {
        RiDeallocate(large);
    }
}

RtStatus pooledDestroy(void *source) {
    RiPooledSource *s = (RiPooledSource *)source;
    if (!s) return RI_NO_HANDLER;
    int locked = riFlsLock();
    for (void *large = s->large; large;) {
        void *next = riLoadPtr((char *)large + s->linkOffset);
        dropLarge(s, large, true);
        large = next;
    }
    memset(s, 0, sizeof *s);
    s->recycleNext = riFls.recycledSources;
    riFls.recycledSources = s;
    riFlsUnlock(locked);
    return RI_OK;
}

void *pooledAllocate(RtNat32 size, void *source) {
    RiPooledSource *s = (RiPooledSource *)source;
    if (!s || size > s->blockSize) return nullptr;
    int locked = riFlsLock();
    if (!s->freeBlocks) {
        void *large = nullptr;
        if (standardLarge(s) && riFls.recycledLarge) {
            large = riFls.recycledLarge;
            riFls.recycledLarge = riLoadPtr((char *)large + s->linkOffset);
            riFls.recycledLargeCount--;
        } else {
            large = RiAllocate((size_t)s->largeSize + 4);
        }
        if (!large) {
            riFlsUnlock(locked);
            return nullptr;
        }
        riStorePtr((char *)large + s->linkOffset, s->large);
        s->large = large;
        s->largeHeld++;
        // Chain the blocks in address order.
        char *first = (char *)large;
        for (RtNat32 i = 0; i < s->blocksPerLarge; i++) {
            char *block = first + (size_t)i * s->blockSize;
            riStorePtr(block, i + 1 < s->blocksPerLarge ? block + s->blockSize : nullptr);
        }
        // Waiting blocks are poisoned until they are handed out.
        RI_POOL_POISON(first, (size_t)s->blocksPerLarge * s->blockSize);
        s->freeBlocks = first;
    }
    void *block = s->freeBlocks;
    s->freeBlocks = riPoolLoadPtr(block);
    RI_POOL_UNPOISON(block, s->blockSize);
    s->blocksInUse++;
    riFlsUnlock(locked);
    return block;
}

RtStatus pooledRelease(void *source, void *block) {
    RiPooledSource *s = (RiPooledSource *)source;
    if (!s || !block) return RI_NO_HANDLER;
    int locked = riFlsLock();
    riStorePtr(block, s->freeBlocks);
    RI_POOL_POISON(block, s->blockSize);
    s->freeBlocks = block;
    if (s->blocksInUse) s->blocksInUse--;
    riFlsUnlock(locked);
    return RI_OK;
}

// Blocks moved from one list to another stay owned by the source they came
// from and go back to it when released, so there is nothing to move here.
RtStatus pooledAppend(void *, void *) { return RI_OK; }

// With none of its blocks in use, frees the source's large blocks.
RtStatus pooledPurge(void *source) {
    RiPooledSource *s = (RiPooledSource *)source;
    if (!s) return RI_NO_HANDLER;
    int locked = riFlsLock();
    if (s->blocksInUse == 0) {
        for (void *large = s->large; large;) {
            void *next = riLoadPtr((char *)large + s->linkOffset);
            RI_POOL_UNPOISON(large, (size_t)s->largeSize + 4);
            RiDeallocate(large);
            large = next;
        }
        s->large = nullptr;
        s->freeBlocks = nullptr;
        s->largeHeld = 0;
    }
    riFlsUnlock(locked);
    return RI_OK;
}

} // namespace

const RiBlockHooks riHooksEarly = {earlyCreate, earlyDestroy, earlyAllocate, earlyRelease, nothingAppend, nothingPurge};
const RiBlockHooks riHooksHeap = {heapCreate, heapDestroy, heapAllocate, heapRelease, nothingAppend, nothingPurge};
const RiBlockHooks riHooksPooled = {pooledCreate,  pooledDestroy, pooledAllocate,
                                    pooledRelease, pooledAppend,  pooledPurge};

void riPooledFreeRecycledLarge(void) {
    int locked = riFlsLock();
    // Recycled large blocks all have the standard size, hence the same link.
    RtNat32 linkOffset = riFls.largeBlockSize - 4;
    for (void *large = riFls.recycledLarge; large;) {
        void *next = riLoadPtr((char *)large + linkOffset);
        RiDeallocate(large);
        large = next;
    }
    riFls.recycledLarge = nullptr;
    riFls.recycledLargeCount = 0;
    riFlsUnlock(locked);
}

void riPooledFreeRecycledSources(void) {
    int locked = riFlsLock();
    for (RiPooledSource *s = riFls.recycledSources; s;) {
        RiPooledSource *next = s->recycleNext;
        RiDeallocate(s);
        s = next;
    }
    riFls.recycledSources = nullptr;
    riFlsUnlock(locked);
}
