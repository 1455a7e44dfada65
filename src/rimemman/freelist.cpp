// freelist.cpp - free lists: pools of fixed-size items named by an
// RtControlId, carved from blocks that a replaceable block layer supplies.
//
// Holds the list operations (the defaults of the system callback slots
// 0x10002 to 0x10006 and 0x10015, and the public RiFreeList* functions that
// call through those slots), the settings (system controls 0x10008, 0x10009,
// 0x1000E, 0x10011, 0x10012, 0x10014), the lazy start and the end of the free
// lists, deferred block release and the memory report.
//
// Ownership: every block records its home, the root list whose block source
// it came from. Blocks can move to another list (append, reuse of a deferred
// block); a root whose blocks are still held elsewhere, or that still has
// child lists, stays alive after its destroy until the last of them is given
// back, so a destroyed source never takes memory another list still uses.
#include <stdint.h>

#include <algorithm>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "rimemman/memint.h"
#include "rimemman/memwatch.h"
#include "risystem/sysint.h"

namespace {

constexpr RtNat32 DEFAULT_BLOCK_SIZE = 1016;
constexpr RtNat32 DEFAULT_LARGE_BLOCK_SIZE = 0x1FFF8;
constexpr RtNat32 DEFAULT_GC_FACTOR = 64;
constexpr RtNat32 MIN_ITEM_SIZE = 8;       // a free item holds a pointer
constexpr RtNat32 MIN_BLOCK_SIZE = 16;     // smallest accepted block-size setting
constexpr RtNat32 MAX_BLOCK_SIZE = 0x7FFF0000u;

constexpr RtStatus DEBUG_STATUS = RI_SEVERITY_DEBUG;
constexpr RtInt32 DIAG_LIST_REPORT = 293;
constexpr RtInt32 DIAG_LIST_TOTALS = 294;

void resetSettings() {
    riFls.immediate = 1;
    riFls.defaultBlockSize = DEFAULT_BLOCK_SIZE;
    riFls.gcAllowed = 1;
    riFls.largeBlockSize = DEFAULT_LARGE_BLOCK_SIZE;
    riFls.gcFactor = DEFAULT_GC_FACTOR;
    riFls.pooled = 0;
}

// Lists whose free items are not poisoned in sanitizer builds. Their owners
// still read records after giving them back, on paths too deep to change
// here; poisoning them would end every such run at that read:
//  - 0x20001 primitives: the ray tracer contracts the retained expansions of
//    a render at the next bind, when the scene may have destroyed some of the
//    retained primitives since;
//  - 0xE0011 to 0xE0016 and 0xE0021 to 0xE0023, the surfaces' topology
//    entities: clearing a face's grid looks at the owner of each
//    primitive-side edge, which can be an entity destroyed already;
//  - 0x170011 entity handles: a released handle reads as destroyed until its
//    record is handed out again, and the end of the entity tree walks
//    directory chains that still hold handles released (and past their
//    quarantine) before their directory.
constexpr RtControlId UNPOISONED_LISTS[] = {0x20001u, 0xE0011u, 0xE0012u, 0xE0013u, 0xE0014u, 0xE0015u,
                                            0xE0016u, 0xE0021u, 0xE0022u, 0xE0023u, 0x170011u};

bool poisonedList(RtControlId id) {
    for (RtControlId u : UNPOISONED_LISTS)
        if (u == id) return false;
    return true;
}

// The link word of a free item of l, and its setting.
void *itemLink(const RtFreeList *l, const void *item) { return l->poisoned ? riPoolLoadPtr(item) : riLoadPtr(item); }
void itemSetLink(const RtFreeList *l, void *item, const void *next) {
    if (l->poisoned)
        riPoolStorePtr(item, next);
    else
        riStorePtr(item, next);
}

// Bytes allocated for one block of l.
size_t blockBytes(const RtFreeList *l) { return (size_t)l->blockSize + RI_BLOCK_EXTRA; }

// The list's lock, held while threads exist and the list's lock flag is set.
class ListLock {
public:
    explicit ListLock(const RtFreeList *l)
        : lock_(l->lockFlag && l->lock && RiSysThreadsExist() ? l->lock : nullptr) {
        if (lock_) RiThreadLockRecursive(lock_);
    }
    ~ListLock() { release(); }
    void release() {
        if (lock_) RiThreadUnlockRecursive(lock_);
        lock_ = nullptr;
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    RtRecursiveLock *lock_;
};

// ---- Registry links ----------------------------------------------------------

// The registry and the destroyed lists are changed by whichever thread
// creates or destroys a list (worker threads make per-thread lists of their
// own), so their links change under the service's lock while threads exist.
void linkHead(RtFreeList **head, RtFreeList *l) {
    const int locked = riFlsLock();
    l->previous = nullptr;
    l->next = *head;
    if (*head) (*head)->previous = l;
    *head = l;
    riFlsUnlock(locked);
}

void unlinkFrom(RtFreeList **head, RtFreeList *l) {
    const int locked = riFlsLock();
    if (l->previous)
        l->previous->next = l->next;
    else if (*head == l)
        *head = l->next;
    if (l->next) l->next->previous = l->previous;
    l->next = l->previous = nullptr;
    riFlsUnlock(locked);
}

// ---- Block hooks -------------------------------------------------------------

const RiBlockHooks *currentDefaults() {
    if (!riFls.initialised) return &riHooksEarly;
    return riFls.pooled ? &riHooksPooled : &riHooksHeap;
}

const RiBlockHooks *familyOf(RtBlockSourceCreateProc create) {
    for (const RiBlockHooks *h : {&riHooksEarly, &riHooksHeap, &riHooksPooled})
        if (h->create == create) return h;
    return nullptr;
}

// One hook for the source of `home`: the slot's function while the hook set
// that made the source is still the one installed (so a caller's replacement
// of a single hook is honoured), else the maker's own function (a list made
// before the free lists started keeps RiAllocate's blocks after the switch).
template <class F> F resolveHook(const RtFreeList *home, RtControlId slot, F RiBlockHooks::*member) {
    if (!home->family || RiSysCallBackSlot(RI_CALLBACK_SOURCE_CREATE) == (RtFunc)home->family->create) {
        RtFunc f = RiSysCallBackSlot(slot);
        if (f) return (F)f;
    }
    const RiBlockHooks *h = home->family ? home->family : currentDefaults();
    return h->*member;
}

void installHooks(const RiBlockHooks *h) {
    RiSysCallBackSlotSet(RI_CALLBACK_SOURCE_CREATE, (RtFunc)h->create);
    RiSysCallBackSlotSet(RI_CALLBACK_SOURCE_DESTROY, (RtFunc)h->destroy);
    RiSysCallBackSlotSet(RI_CALLBACK_BLOCK_ALLOCATE, (RtFunc)h->allocate);
    RiSysCallBackSlotSet(RI_CALLBACK_BLOCK_RELEASE, (RtFunc)h->release);
    RiSysCallBackSlotSet(RI_CALLBACK_SOURCE_APPEND, (RtFunc)h->append);
    RiSysCallBackSlotSet(RI_CALLBACK_SOURCE_PURGE, (RtFunc)h->purge);
}

// ---- Ownership -------------------------------------------------------------------

RtStatus finalDestroy(RtFreeList *root);

// A holder of one of home's blocks, or one of its child lists, is gone.
void dropRef(RtFreeList *home) {
    const int locked = riFlsLock();
    if (home->refs) home->refs--;
    if (home->destroyed && home->refs == 0) finalDestroy(home);
    riFlsUnlock(locked);
}

// Gives deferred blocks back to their sources: those of `only`, or all.
RtStatus drainDeferred(RtFreeList *only) {
    RtStatus status = RI_OK;
    const size_t linkOffset = riFls.defaultBlockSize - 4;
    int locked = riFlsLock();
    void *previous = nullptr;
    for (void *block = riFls.deferred; block;) {
        char *at = (char *)block + linkOffset;
        void *next = riLoadPtr(at);
        RtFreeList *home = (RtFreeList *)riLoadPtr(at + sizeof(void *));
        if (!only || home == only) {
            if (previous)
                riStorePtr((char *)previous + linkOffset, next);
            else
                riFls.deferred = next;
            riFls.deferredCount--;
            status |= riHookRelease(home)(home->source, block);
            if (riFls.handedOut) riFls.handedOut--;
        } else {
            previous = block;
        }
        block = next;
    }
    riFlsUnlock(locked);
    return status;
}

bool deferrable(const RtFreeList *l) {
    return !riFls.immediate && !l->ownBlockSize && l->blockSize == riFls.defaultBlockSize;
}

// The item-release function: a block leaves `holder`. Immediate mode gives it
// back to its source; deferred mode keeps a default-size block for reuse.
RtStatus releaseBlock(RtFreeList *holder, void *block) {
    RtFreeList *home = riBlockHome(holder, block);
    RtStatus status = RI_OK;
    // The block leaves the list whole: its free items are open again.
    RI_POOL_UNPOISON(block, holder->linkOffset);
    if (deferrable(holder)) {
        int locked = riFlsLock();
        riBlockSetLink(holder, block, riFls.deferred);
        riFls.deferred = block;
        riFls.deferredCount++;
        riFlsUnlock(locked);
    } else {
        status = riHookRelease(home)(home->source, block);
        const int locked = riFlsLock();
        if (riFls.handedOut) riFls.handedOut--;
        riFlsUnlock(locked);
    }
    if (home != holder->home) dropRef(home);
    return status;
}

// A new block for l: a waiting default-size block when there is one, else
// one from the source of l's home. Null when none can be had.
void *takeBlock(RtFreeList *l) {
    RtFreeList *home = l->home;
    if (!l->ownBlockSize && l->blockSize == riFls.defaultBlockSize) {
        int locked = riFlsLock();
        void *block = riFls.deferred;
        if (block) {
            riFls.deferred = riBlockLink(l, block);
            riFls.deferredCount--;
            RtFreeList *owner = riBlockHome(l, block);
            if (owner != home) owner->refs++; // held on loan from another root
        }
        riFlsUnlock(locked);
        if (block) return block;
    }
    void *block = resolveHook(home, RI_CALLBACK_BLOCK_ALLOCATE, &RiBlockHooks::allocate)(
        (RtNat32)blockBytes(l), home->source);
    if (!block) return nullptr;
    const int locked = riFlsLock();
    riFls.handedOut++;
    riFlsUnlock(locked);
    riBlockSetHome(l, block, home);
    return block;
}

// Blocks of l that belong to another root go back to it.
RtStatus returnForeignBlocks(RtFreeList *l) {
    RtStatus status = RI_OK;
    void *previous = nullptr;
    for (void *block = l->blocks; block;) {
        void *next = riBlockLink(l, block);
        if (riBlockHome(l, block) != l->home) {
            if (previous)
                riBlockSetLink(l, previous, next);
            else
                l->blocks = next;
            l->blocksHeld--;
            status |= releaseBlock(l, block);
        } else {
            previous = block;
        }
        block = next;
    }
    return status;
}

// Ends a destroyed root once nothing refers to it any more: waiting blocks go
// back, the source is destroyed (giving up the root's own blocks), then the
// lock and the record.
RtStatus finalDestroy(RtFreeList *root) {
    unlinkFrom(&riFls.zombies, root);
    RtStatus status = drainDeferred(root);
    const int locked = riFlsLock();
    riFls.handedOut -= std::min(riFls.handedOut, root->blocksHeld);
    riFlsUnlock(locked);
    status |= resolveHook(root, RI_CALLBACK_SOURCE_DESTROY, &RiBlockHooks::destroy)(root->source);
    RiThreadLockRecursiveDestroy(root->lock);
    RiDeallocate(root);
    return status;
}

RtStatus childDestroy(RtFreeList *child) {
    RtStatus status = RI_OK;
    {
        ListLock guard(child);
        for (void *block = child->blocks; block;) {
            void *next = riBlockLink(child, block);
            status |= releaseBlock(child, block);
            block = next;
        }
        child->blocks = nullptr;
        child->freeItems = nullptr;
        child->blocksHeld = 0;
    }
    unlinkFrom(&riFls.registry, child);
    RtFreeList *home = child->home;
    RiDeallocate(child);
    dropRef(home);
    return status;
}

RtStatus rootDestroy(RtFreeList *l) {
    if (l->destroyed) return RI_ERR_BAD_ARG;
    RtStatus status = returnForeignBlocks(l);
    unlinkFrom(&riFls.registry, l);
    l->destroyed = 1;
    l->freeItems = nullptr;
    l->inUse = 0;
    linkHead(&riFls.zombies, l);
    if (l->refs == 0) status |= finalDestroy(l);
    return status;
}

// ---- Default operations (slots 0x10002 to 0x10006, 0x10015) ------------------------

RtFreeList *createList(RtControlId id, RtNat32 requested, RtNat32 perBlock) {
    if (requested == 0 || requested > MAX_BLOCK_SIZE) return nullptr;
    uint64_t size = ((uint64_t)requested + 3) & ~(uint64_t)3;
    const RtNat32 defaultLink = riFls.defaultBlockSize - 4;
    if (perBlock == 0 && size > defaultLink) return nullptr;
    if (size < MIN_ITEM_SIZE) size = MIN_ITEM_SIZE;

    RtNat32 linkOffset, itemsPerBlock;
    RtNat8 ownBlockSize;
    if (perBlock != 0 && (uint64_t)perBlock * size != defaultLink) {
        uint64_t total = (uint64_t)perBlock * size;
        if (total > MAX_BLOCK_SIZE) return nullptr;
        linkOffset = (RtNat32)total;
        itemsPerBlock = perBlock;
        ownBlockSize = 1;
    } else {
        linkOffset = defaultLink;
        itemsPerBlock = defaultLink / (RtNat32)size;
        ownBlockSize = 0;
    }
    if (itemsPerBlock == 0) return nullptr;

    RtFreeList *l = (RtFreeList *)RiAllocate(sizeof(RtFreeList));
    if (!l) return nullptr;
    memset(l, 0, sizeof *l);
    l->id = id;
    l->linkOffset = linkOffset;
    l->blockSize = linkOffset + 4;
    l->itemSize = (RtNat32)size;
    l->itemsPerBlock = itemsPerBlock;
    l->ownBlockSize = ownBlockSize;
    l->lockFlag = 1;
    l->home = l;
    l->poisoned = poisonedList(id) ? 1 : 0;
    l->lock = RiThreadLockRecursiveCreate();
    if (!l->lock) {
        RiDeallocate(l);
        return nullptr;
    }
    RtFunc slot = RiSysCallBackSlot(RI_CALLBACK_SOURCE_CREATE);
    RtBlockSourceCreateProc create = slot ? (RtBlockSourceCreateProc)slot : currentDefaults()->create;
    l->family = familyOf(create);
    l->source = create(l, (RtNat32)blockBytes(l));
    if (!l->source) {
        RiThreadLockRecursiveDestroy(l->lock);
        RiDeallocate(l);
        return nullptr;
    }
    linkHead(&riFls.registry, l);
    return l;
}

RtFreeList *defaultCreate(RtControlId id, RtNat32 itemSize) { return createList(id, itemSize, 0); }

RtFreeList *defaultCreateCount(RtControlId id, RtNat32 itemSize, RtNat32 perBlock) {
    return createList(id, itemSize, perBlock);
}

RtStatus defaultDestroy(RtFreeList *l) {
    if (!l) return RI_ERR_BAD_ARG;
    return l->parent ? childDestroy(l) : rootDestroy(l);
}

void *defaultAllocate(RtFreeList *l) {
    if (!l) return nullptr;
    ListLock guard(l);
    if (!l->freeItems) {
        void *block = takeBlock(l);
        if (!block) return nullptr;
        riBlockSetLink(l, block, l->blocks);
        l->blocks = block;
        l->blocksHeld++;
        // Carve the block into items chained in address order.
        char *first = (char *)block;
        const size_t size = l->itemSize;
        for (RtNat32 i = 0; i + 1 < l->itemsPerBlock; i++) riStorePtr(first + i * size, first + (i + 1) * size);
        riStorePtr(first + (size_t)(l->itemsPerBlock - 1) * size, nullptr);
        if (l->poisoned) RI_POOL_POISON(first, (size_t)l->itemsPerBlock * size);
        l->freeItems = block;
    }
    void *item = l->freeItems;
    l->freeItems = itemLink(l, item);
    if (l->poisoned) RI_POOL_UNPOISON(item, l->itemSize);
    l->inUse++;
    return item;
}

// O(1) by contract: the item is not checked for belonging to this list or
// for being free already. The caller owns that contract: give back only an
// item this list (or a list appended to it) handed out and not yet taken back.
// In sanitizer builds a free item is poisoned, so the plain store of the link
// word below is where a second give-back of the same item is reported.
RtStatus defaultDeallocate(RtFreeList *l, void *item) {
    if (!l || !item) return RI_ERR_BAD_ARG;
    ListLock guard(l);
    if (l->inUse > 0) {
        riStorePtr(item, l->freeItems);
        if (l->poisoned) RI_POOL_POISON(item, l->itemSize);
        l->freeItems = item;
        l->inUse--;
    }
    return RI_OK;
}

RtStatus defaultPurge(RtFreeList *l) {
    if (!l) return RI_ERR_BAD_ARG;
    ListLock guard(l);
    if (l->inUse) return RI_OK;
    RtStatus status = RI_OK;
    void *block = l->blocks;
    l->blocks = nullptr;
    l->freeItems = nullptr;
    l->blocksHeld = 0;
    while (block) {
        void *next = riBlockLink(l, block);
        status |= releaseBlock(l, block);
        block = next;
    }
    RtFreeList *home = l->home;
    status |= resolveHook(home, RI_CALLBACK_SOURCE_PURGE, &RiBlockHooks::purge)(home->source);
    return status;
}

// ---- Garbage collection ----------------------------------------------------------

struct BlockSpan {
    uintptr_t start, end;
    RtNat32 freeCount;
};

BlockSpan *findSpan(BlockSpan *table, RtNat32 count, const void *item) {
    uintptr_t at = (uintptr_t)item;
    BlockSpan *after =
        std::upper_bound(table, table + count, at, [](uintptr_t a, const BlockSpan &b) { return a < b.start; });
    if (after == table) return nullptr;
    BlockSpan *span = after - 1;
    return at < span->end ? span : nullptr;
}

RtStatus garbageCollect(RtFreeList *l) {
    if (!riFls.gcAllowed) return RI_OK;
    ListLock guard(l);
    if (l->blocksHeld == 0) return RI_OK;
    if (l->inUse == 0) return defaultPurge(l);
    const uint64_t perBlock = l->itemsPerBlock;
    const uint64_t capacity = (uint64_t)l->blocksHeld * perBlock;
    if (l->inUse >= capacity) return RI_OK;
    // Act only with more than `factor` blocks' worth of free items.
    if (!((uint64_t)riFls.gcFactor * perBlock < capacity - l->inUse)) return RI_OK;

    const RtNat32 count = l->blocksHeld;
    BlockSpan *table = (BlockSpan *)RiAllocate(sizeof(BlockSpan) * count);
    if (!table) return RI_ERR_NO_MEMORY;
    RtNat32 n = 0;
    for (void *block = l->blocks; block && n < count; block = riBlockLink(l, block)) {
        uintptr_t start = (uintptr_t)block;
        table[n++] = {start, start + (uintptr_t)(perBlock * l->itemSize), 0};
    }
    std::sort(table, table + n, [](const BlockSpan &a, const BlockSpan &b) { return a.start < b.start; });
    for (void *item = l->freeItems; item; item = itemLink(l, item))
        if (BlockSpan *span = findSpan(table, n, item)) span->freeCount++;

    auto wholeFree = [&](const void *p) {
        BlockSpan *span = findSpan(table, n, p);
        return span && span->freeCount == perBlock;
    };
    bool any = false;
    for (RtNat32 i = 0; i < n && !any; i++) any = table[i].freeCount == perBlock;
    RtStatus status = RI_OK;
    if (any) {
        // Unlink the items of wholly free blocks from the free chain.
        void *previous = nullptr;
        for (void *item = l->freeItems; item;) {
            void *next = itemLink(l, item);
            if (wholeFree(item)) {
                if (previous)
                    itemSetLink(l, previous, next);
                else
                    l->freeItems = next;
            } else {
                previous = item;
            }
            item = next;
        }
        // Unlink those blocks from the block chain and release them.
        previous = nullptr;
        for (void *block = l->blocks; block;) {
            void *next = riBlockLink(l, block);
            if (wholeFree(block)) {
                if (previous)
                    riBlockSetLink(l, previous, next);
                else
                    l->blocks = next;
                l->blocksHeld--;
                status |= releaseBlock(l, block);
            } else {
                previous = block;
            }
            block = next;
        }
    }
    RiDeallocate(table);
    return status;
}

// ---- Settings ---------------------------------------------------------------------

bool wordValue(const RtData *value, RtNat32 *out) {
    if (!value) return false;
    switch (value->type) {
    case RI_TYPE_INT32:
        if (value->u.i32 < 0) return false;
        *out = value->u.n32;
        return true;
    case RI_TYPE_NAT32:
    case RI_TYPE_BOOLEAN:
    case RI_TYPE_ENUM: *out = value->u.n32; return true;
    default: return false;
    }
}

void answer(RtData *value, RtType type, RtNat32 word) {
    memset(value, 0, sizeof *value);
    value->type = type;
    value->u.n32 = word;
}

// ---- Memory report -------------------------------------------------------------------

bool matchesFilter(RtControlId id, RtControlId filter) {
    if (filter == 0) return true;
    if (RI_ID_MODULE(id) != RI_ID_MODULE(filter)) return false;
    return RI_ID_INDEX(filter) == 0 || RI_ID_INDEX(id) == RI_ID_INDEX(filter);
}

} // namespace

// ---- Shared with blocksrc.cpp ---------------------------------------------------------

RiFreeListSystem riFls = {
    .registry = nullptr,
    .zombies = nullptr,
    .initialised = 0,
    .immediate = 1,
    .deferred = nullptr,
    .deferredCount = 0,
    .handedOut = 0,
    .recycledSources = nullptr,
    .recycledLarge = nullptr,
    .recycledLargeCount = 0,
    .lock = nullptr,
    .defaultBlockSize = DEFAULT_BLOCK_SIZE,
    .gcAllowed = 1,
    .largeBlockSize = DEFAULT_LARGE_BLOCK_SIZE,
    .gcFactor = DEFAULT_GC_FACTOR,
    .pooled = 0,
};

int riFlsLock(void) {
    if (!riFls.lock || !RiSysThreadsExist()) return 0;
    RiThreadLockRecursive(riFls.lock);
    return 1;
}

void riFlsUnlock(int taken) {
    if (taken && riFls.lock) RiThreadUnlockRecursive(riFls.lock);
}

RtBlockReleaseProc riHookRelease(RtFreeList *home) {
    return resolveHook(home, RI_CALLBACK_BLOCK_RELEASE, &RiBlockHooks::release);
}

extern "C" {

// ---- Public operations -------------------------------------------------------------------

RtFreeList *RiFreeListCreate(RtControlId id, RtNat32 itemSize) {
    RtFreeListCreateProc f = (RtFreeListCreateProc)RiSysCallBackSlot(RI_CALLBACK_FREELIST_CREATE);
    return f ? f(id, itemSize) : defaultCreate(id, itemSize);
}

RtFreeList *RiFreeListCreateDebug(RtControlId id, RtNat32 itemSize) { return RiFreeListCreate(id, itemSize); }

RtFreeList *RiFreeListCreateVariable(RtControlId id, RtNat32 itemSize, RtNat32 itemsPerBlock) {
    RtFreeListCreateCountProc f = (RtFreeListCreateCountProc)RiSysCallBackSlot(RI_CALLBACK_FREELIST_CREATE_COUNT);
    return f ? f(id, itemSize, itemsPerBlock) : defaultCreateCount(id, itemSize, itemsPerBlock);
}

RtFreeList *RiFreeListCreateVariableDebug(RtControlId id, RtNat32 itemSize, RtNat32 itemsPerBlock) {
    return RiFreeListCreateVariable(id, itemSize, itemsPerBlock);
}

RtStatus RiFreeListDestroy(RtFreeList *list) {
    if (!list) return RI_ERR_BAD_ARG;
    // Every item of the list dies with it, in use or not.
    if (riMemoryWatching())
        for (void *block = list->blocks; block; block = riBlockLink(list, block))
            riMemoryReleasing(block, list->linkOffset);
    if (list->parent) return childDestroy(list);
    RtFreeListDestroyProc f = (RtFreeListDestroyProc)RiSysCallBackSlot(RI_CALLBACK_FREELIST_DESTROY);
    return f ? f(list) : defaultDestroy(list);
}

void *RiFreeListAllocate(RtFreeList *list) {
    if (!list) return nullptr;
    RtFreeListAllocateProc f = (RtFreeListAllocateProc)RiSysCallBackSlot(RI_CALLBACK_FREELIST_ALLOCATE);
    return f ? f(list) : defaultAllocate(list);
}

RtStatus RiFreeListDeallocate(RtFreeList *list, void *item) {
    if (!list || !item) return RI_ERR_BAD_ARG;
    riMemoryReleasing(item, list->itemSize);
    RtFreeListDeallocateProc f = (RtFreeListDeallocateProc)RiSysCallBackSlot(RI_CALLBACK_FREELIST_DEALLOCATE);
    return f ? f(list, item) : defaultDeallocate(list, item);
}

RtStatus RiFreeListPurge(RtFreeList *list) {
    if (!list) return RI_ERR_BAD_ARG;
    RtFreeListPurgeProc f = (RtFreeListPurgeProc)RiSysCallBackSlot(RI_CALLBACK_FREELIST_PURGE);
    return f ? f(list) : defaultPurge(list);
}

RtStatus RiFreeListGarbageCollect(RtFreeList *list) {
    if (!list) return RI_ERR_BAD_ARG;
    return garbageCollect(list);
}

RtStatus RiFreeListAppend(RtFreeList *destination, RtFreeList *source) {
    if (!destination || !source || destination == source) return RI_ERR_BAD_ARG;
    // Blocks carved for another item size would break the destination's
    // bookkeeping: only lists of the same shape can be joined.
    if (destination->itemSize != source->itemSize || destination->linkOffset != source->linkOffset)
        return RI_ERR_BAD_ARG;
    ListLock guardDestination(destination);
    ListLock guardSource(source);
    RtStatus status = RI_OK;
    if (source->blocksHeld) {
        status |= garbageCollect(source);
        if (source->blocksHeld) {
            RtFreeList *from = source->home, *to = destination->home;
            for (void *block = source->blocks; block; block = riBlockLink(source, block)) {
                if (from != to) {
                    RtFreeList *home = riBlockHome(source, block);
                    if (home == from)
                        home->refs++; // now on loan to the destination's root
                    else if (home == to && home->refs)
                        home->refs--; // back with its own root
                }
            }
            if (!destination->blocks) {
                destination->blocks = source->blocks;
            } else {
                void *last = destination->blocks;
                for (void *next; (next = riBlockLink(destination, last));) last = next;
                riBlockSetLink(destination, last, source->blocks);
            }
            if (source->poisoned && !destination->poisoned) {
                // The destination reads its free items plainly: open them.
                for (void *item = source->freeItems; item;) {
                    void *next = riPoolLoadPtr(item);
                    RI_POOL_UNPOISON(item, source->itemSize);
                    item = next;
                }
            }
            if (source->freeItems) {
                if (!destination->freeItems) {
                    destination->freeItems = source->freeItems;
                } else {
                    void *last = destination->freeItems;
                    for (void *next; (next = itemLink(destination, last));) last = next;
                    itemSetLink(destination, last, source->freeItems);
                }
            }
            destination->blocksHeld += source->blocksHeld;
            destination->inUse += source->inUse;
            source->blocks = nullptr;
            source->freeItems = nullptr;
            source->blocksHeld = 0;
            source->inUse = 0;
        }
    }
    if (source->source != destination->source) {
        RtFreeList *home = destination->home;
        status |= resolveHook(home, RI_CALLBACK_SOURCE_APPEND, &RiBlockHooks::append)(destination->source,
                                                                                     source->source);
    }
    return status;
}

RtFreeList *RiFreeListChildCreate(RtFreeList *parent) {
    if (!parent || parent->destroyed) return nullptr;
    RtFreeList *c = (RtFreeList *)RiAllocate(sizeof(RtFreeList));
    if (!c) return nullptr;
    memset(c, 0, sizeof *c);
    c->id = parent->id;
    c->itemSize = parent->itemSize;
    c->blockSize = parent->blockSize;
    c->linkOffset = parent->linkOffset;
    c->itemsPerBlock = parent->itemsPerBlock;
    c->lockFlag = parent->lockFlag;
    c->lock = parent->lock;
    c->source = parent->source;
    c->parent = parent;
    c->home = parent->home;
    c->family = parent->family;
    c->ownBlockSize = parent->ownBlockSize;
    c->poisoned = parent->poisoned;
    const int locked = riFlsLock();
    c->home->refs++;
    linkHead(&riFls.registry, c);
    riFlsUnlock(locked);
    return c;
}

RtFreeList *RiFreeListChildCreateDebug(RtFreeList *parent, const char *, RtInt32, const char *) {
    return RiFreeListChildCreate(parent);
}

RtStatus RiFreeListChildDestroy(RtFreeList *child) {
    if (!child || !child->parent) return RI_ERR_BAD_ARG;
    return childDestroy(child);
}

RtStatus RiFreeListThreadSafetySet(RtFreeList *list, RtInt32 flag) {
    if (!list) return RI_ERR_BAD_ARG;
    list->lockFlag = flag == 0 ? 1 : 0;
    return RI_OK;
}

RtInt32 RiFreeListThreadSafetyGet(RtFreeList *list) { return list && list->lockFlag == 0 ? 1 : 0; }

RtStatus RiMemoryDiagnostic(RtControlId filter) {
    RtInt32 blocks = 0;
    for (RtFreeList *l = riFls.registry; l; l = l->next) {
        if (!l->blocksHeld || !matchesFilter(l->id, filter)) continue;
        const char *name = RiModuleString(RI_ID_MODULE(l->id));
        RiDiagnosticBegin(DEBUG_STATUS, DIAG_LIST_REPORT, RI_MODULE_MEMORY);
        RiDiagnosticString(name ? name : "?");
        RiDiagnosticInt32((RtInt32)RI_ID_INDEX(l->id));
        RiDiagnosticInt32((RtInt32)l->itemSize);
        RiDiagnosticInt32((RtInt32)l->inUse);
        RiDiagnosticInt32((RtInt32)l->blocksHeld);
        RiDiagnosticInt32((RtInt32)l->itemsPerBlock);
        RiDiagnosticEnd();
        blocks += (RtInt32)l->blocksHeld;
    }
    RiDiagnosticBegin(DEBUG_STATUS, DIAG_LIST_TOTALS, RI_MODULE_MEMORY);
    RiDiagnosticInt32((RtInt32)riFls.handedOut);
    RiDiagnosticInt32((RtInt32)riFls.deferredCount);
    RiDiagnosticInt32(blocks);
    RiDiagnosticEnd();
    return RI_OK;
}

// ---- Lifecycle and settings (sysint.h) ---------------------------------------------

void RiSysFreeListInstallDefaults(void) {
    // A new kernel starts from the default settings. Blocks still waiting
    // from lists that outlived the last kernel go back to their sources.
    if (riFls.deferred) drainDeferred(nullptr);
    if (riFls.recycledLarge) riPooledFreeRecycledLarge();
    resetSettings();
    RiSysCallBackSlotSet(RI_CALLBACK_FREELIST_CREATE, (RtFunc)defaultCreate);
    RiSysCallBackSlotSet(RI_CALLBACK_FREELIST_CREATE_COUNT, (RtFunc)defaultCreateCount);
    RiSysCallBackSlotSet(RI_CALLBACK_FREELIST_DESTROY, (RtFunc)defaultDestroy);
    RiSysCallBackSlotSet(RI_CALLBACK_FREELIST_ALLOCATE, (RtFunc)defaultAllocate);
    RiSysCallBackSlotSet(RI_CALLBACK_FREELIST_DEALLOCATE, (RtFunc)defaultDeallocate);
    RiSysCallBackSlotSet(RI_CALLBACK_FREELIST_PURGE, (RtFunc)defaultPurge);
    installHooks(riFls.initialised ? currentDefaults() : &riHooksEarly);
}

RtStatus RiSysFreeListsInit(void) {
    if (riFls.initialised) return RI_OK;
    if (!riFls.lock) {
        riFls.lock = RiThreadLockRecursiveCreate();
        if (!riFls.lock) return RI_ERR_THREAD;
    }
    // Lists made before now keep the blocks of the hooks that made them; the
    // settings chosen so far are kept.
    riFls.initialised = 1;
    installHooks(currentDefaults());
    return RI_OK;
}

RtStatus RiSysFreeListsEnd(void) {
    RtStatus status = RI_OK;
    for (RtFreeList *l = riFls.registry; l;) {
        RtFreeList *next = l->next;
        if (l->parent) status |= childDestroy(l);
        l = next;
    }
    while (riFls.registry) status |= rootDestroy(riFls.registry);
    // Every holder is gone, so no root can still be waiting; end any that is.
    while (riFls.zombies) {
        riFls.zombies->refs = 0;
        status |= finalDestroy(riFls.zombies);
    }
    status |= drainDeferred(nullptr);
    riPooledFreeRecycledLarge();
    riPooledFreeRecycledSources();
    if (riFls.lock) RiThreadLockRecursiveDestroy(riFls.lock);
    riFls.lock = nullptr;
    riFls.initialised = 0;
    return status;
}

RtStatus RiSysFreeListControlSet(RtControlId id, const RtData *value) {
    RtNat32 word = 0;
    switch (id) {
    case RI_CONTROL_FREELIST_RELEASE:
    case RI_CONTROL_FREELIST_BLOCK_SIZE:
    case RI_CONTROL_FREELIST_GC:
    case RI_CONTROL_POOL_BLOCK_SIZE:
    case RI_CONTROL_GC_FACTOR:
    case RI_CONTROL_POOLED_MODE:
        if (!wordValue(value, &word)) return RI_ERR_BAD_ARG;
        break;
    default: return RI_NOTHING;
    }
    switch (id) {
    case RI_CONTROL_FREELIST_RELEASE: {
        RtInt32 immediate = word ? 1 : 0;
        if (immediate && !riFls.immediate) {
            riFls.immediate = 1;
            return drainDeferred(nullptr);
        }
        riFls.immediate = immediate;
        return RI_OK;
    }
    case RI_CONTROL_FREELIST_BLOCK_SIZE: {
        if (word < MIN_BLOCK_SIZE || word > MAX_BLOCK_SIZE) return RI_ERR_BAD_ARG;
        // Waiting blocks have the old default size: give them back first.
        RtStatus status = drainDeferred(nullptr);
        riFls.defaultBlockSize = word;
        if (riFls.initialised) installHooks(currentDefaults());
        return status;
    }
    case RI_CONTROL_FREELIST_GC: riFls.gcAllowed = word ? 1 : 0; return RI_OK;
    case RI_CONTROL_POOL_BLOCK_SIZE:
        if (word < MIN_BLOCK_SIZE || word > MAX_BLOCK_SIZE) return RI_ERR_BAD_ARG;
        riPooledFreeRecycledLarge(); // they have the old standard size
        riFls.largeBlockSize = word;
        return RI_OK;
    case RI_CONTROL_GC_FACTOR: riFls.gcFactor = word; return RI_OK;
    case RI_CONTROL_POOLED_MODE:
        if (riFls.initialised) return RI_ERR_BAD_ARG;
        riFls.pooled = word ? 1 : 0;
        return RI_OK;
    }
    return RI_NOTHING;
}

RtStatus RiSysFreeListControlGet(RtControlId id, RtData *value) {
    switch (id) {
    case RI_CONTROL_FREELIST_RELEASE:
    case RI_CONTROL_FREELIST_BLOCK_SIZE:
    case RI_CONTROL_FREELIST_GC:
    case RI_CONTROL_POOL_BLOCK_SIZE:
    case RI_CONTROL_GC_FACTOR:
    case RI_CONTROL_POOLED_MODE:
        if (!value) return RI_ERR_BAD_ARG;
        break;
    default: return RI_NOTHING;
    }
    switch (id) {
    case RI_CONTROL_FREELIST_RELEASE: answer(value, RI_TYPE_BOOLEAN, (RtNat32)riFls.immediate); break;
    case RI_CONTROL_FREELIST_BLOCK_SIZE: answer(value, RI_TYPE_NAT32, riFls.defaultBlockSize); break;
    case RI_CONTROL_FREELIST_GC: answer(value, RI_TYPE_BOOLEAN, (RtNat32)riFls.gcAllowed); break;
    case RI_CONTROL_POOL_BLOCK_SIZE: answer(value, RI_TYPE_NAT32, riFls.largeBlockSize); break;
    case RI_CONTROL_GC_FACTOR: answer(value, RI_TYPE_NAT32, riFls.gcFactor); break;
    case RI_CONTROL_POOLED_MODE: answer(value, RI_TYPE_BOOLEAN, (RtNat32)riFls.pooled); break;
    }
    return RI_OK;
}

RtStatus RiSysFreeListPurgeAll(void) {
    RtStatus status = RI_OK;
    const bool threads = RiSysThreadsExist() != 0;
    for (RtFreeList *l = riFls.registry; l; l = l->next)
        if (!threads || l->lockFlag) status |= RiFreeListPurge(l);
    riPooledFreeRecycledLarge();
    return status;
}

RtStatus RiSysFreeListGarbageCollectAll(void) {
    RtStatus status = RI_OK;
    for (RtFreeList *l = riFls.registry; l; l = l->next) status |= RiFreeListGarbageCollect(l);
    return status;
}

void RiSysFreeListCounters(RtNat32 *handedOut, RtNat32 *deferred, RtNat32 *recycledLarge) {
    if (handedOut) *handedOut = riFls.handedOut;
    if (deferred) *deferred = riFls.deferredCount;
    if (recycledLarge) *recycledLarge = riFls.recycledLargeCount;
}

} // extern "C"
