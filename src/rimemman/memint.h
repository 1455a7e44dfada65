/*
 * memint.h - internals of the memory manager and the free lists, shared by
 * memman.cpp (the general allocator and the module), freelist.cpp (lists,
 * settings, lifecycle) and blocksrc.cpp (the block sources behind the lists).
 *
 * Nothing here is part of the public interface. The few functions marked
 * RI_API are exported only so that the kernel's own tests can reach the
 * exhausted-memory paths; no other caller uses them.
 */
#ifndef QUARN_MEMINT_H
#define QUARN_MEMINT_H

#include <string.h>

#include "quarn/rimemman.h"
#include "quarn/risysthread.h"

RI_EXTERN_C_BEGIN

/* ---- Block layout ------------------------------------------------------------
 * A list block is `linkOffset` bytes of items followed by two pointer-sized
 * words: the link chaining the blocks of a list (at the link offset) and the
 * block's home, the root list whose block source it came from. The nominal
 * block size (the link offset + 4) is what the settings and the reports show;
 * RI_BLOCK_EXTRA more bytes are allocated so both words fit. Every access
 * goes through memcpy: link offsets are only multiples of 4. */
#define RI_BLOCK_EXTRA 12u

struct RiBlockHooks;

struct RtFreeList {
    RtFreeList *next;     /* registry links, newest first */
    RtFreeList *previous;
    void *freeItems;      /* first free item; free items chain through their first word */
    void *blocks;         /* first block of the list's block chain */
    void *source;         /* block source (of the home list) */
    RtControlId id;
    RtNat32 blockSize;    /* nominal block size: linkOffset + 4 */
    RtNat32 linkOffset;   /* items end here; the block link lives here */
    RtNat32 itemSize;     /* multiple of 4, at least 8 */
    RtNat32 itemsPerBlock;
    RtNat32 inUse;
    RtNat32 blocksHeld;
    RtInt32 lockFlag;     /* 1: locked while threads exist */
    RtRecursiveLock *lock; /* the home list's lock, shared with child lists */
    RtNat32 reserved;     /* a word initially 0 */
    RtFreeList *parent;   /* child lists only; never dereferenced */

    /* Ownership bookkeeping. */
    RtFreeList *home;     /* root list owning source and lock (itself for a root) */
    const RiBlockHooks *family; /* hook set that made the source; null: a caller's own */
    RtNat32 refs;         /* roots: child lists + blocks of this source held by other roots */
    RtNat8 ownBlockSize;  /* 1: block size chosen by the list, never deferred */
    RtNat8 destroyed;     /* roots: destroy was asked for, waiting for refs to reach 0 */
    RtNat8 poisoned;      /* sanitizer builds: free items are poisoned (see below) */
};

static inline void *riLoadPtr(const void *at) {
    void *p;
    memcpy(&p, at, sizeof p);
    return p;
}
static inline void riStorePtr(void *at, const void *p) { memcpy(at, &p, sizeof p); }
static inline void *riBlockLink(const RtFreeList *l, const void *block) {
    return riLoadPtr((const char *)block + l->linkOffset);
}
static inline void riBlockSetLink(const RtFreeList *l, void *block, const void *next) {
    riStorePtr((char *)block + l->linkOffset, next);
}
static inline RtFreeList *riBlockHome(const RtFreeList *l, const void *block) {
    return (RtFreeList *)riLoadPtr((const char *)block + l->linkOffset + sizeof(void *));
}
static inline void riBlockSetHome(const RtFreeList *l, void *block, const RtFreeList *home) {
    riStorePtr((char *)block + l->linkOffset + sizeof(void *), home);
}

/* ---- Free memory seen by AddressSanitizer -------------------------------------
 * In sanitizer builds a free item, and a block waiting in a pooled source, is
 * poisoned: a use after it was given back, or a second give-back, is reported
 * where it happens instead of corrupting the pool later. The pool's own link
 * words inside such memory are reached through riPoolLoadPtr/riPoolStorePtr,
 * which open the word for that one access. Elsewhere these cost nothing. */
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RI_POOL_POISONING 1
#endif
#endif
#if !defined(RI_POOL_POISONING) && defined(__SANITIZE_ADDRESS__)
#define RI_POOL_POISONING 1
#endif

#ifdef RI_POOL_POISONING
#include <sanitizer/asan_interface.h>
#define RI_POOL_POISON(at, bytes) ASAN_POISON_MEMORY_REGION((at), (bytes))
#define RI_POOL_UNPOISON(at, bytes) ASAN_UNPOISON_MEMORY_REGION((at), (bytes))
#else
#define RI_POOL_POISON(at, bytes) ((void)(at), (void)(bytes))
#define RI_POOL_UNPOISON(at, bytes) ((void)(at), (void)(bytes))
#endif

/* The link word of poisoned memory (a free item, a waiting block). */
static inline void *riPoolLoadPtr(const void *at) {
#ifdef RI_POOL_POISONING
    RI_POOL_UNPOISON(at, sizeof(void *));
    void *p = riLoadPtr(at);
    RI_POOL_POISON(at, sizeof(void *));
    return p;
#else
    return riLoadPtr(at);
#endif
}
static inline void riPoolStorePtr(void *at, const void *p) {
    RI_POOL_UNPOISON(at, sizeof(void *));
    riStorePtr(at, p);
    RI_POOL_POISON(at, sizeof(void *));
}

/* ---- Block hook sets --------------------------------------------------------- */

struct RiBlockHooks {
    RtBlockSourceCreateProc create;
    RtBlockSourceDestroyProc destroy;
    RtBlockAllocateProc allocate;
    RtBlockReleaseProc release;
    RtBlockSourceAppendProc append;
    RtBlockSourcePurgeProc purge;
};

/* Before the free lists start: the source is the list itself, blocks come
 * from RiAllocate. After: one private heap per list, or the shared pool. */
extern const RiBlockHooks riHooksEarly;
extern const RiBlockHooks riHooksHeap;
extern const RiBlockHooks riHooksPooled;

/* ---- System free-list state (freelist.cpp) ----------------------------------- */

struct RiPooledSource;

struct RiFreeListSystem {
    RtFreeList *registry;   /* live lists, newest first */
    RtFreeList *zombies;    /* destroyed roots whose blocks are still held elsewhere */
    RtInt32 initialised;    /* the lazy initialiser has run */
    RtInt32 immediate;      /* control 0x10008 */
    void *deferred;         /* released default-size blocks waiting for reuse */
    RtNat32 deferredCount;
    RtNat32 handedOut;      /* blocks currently out of their sources */
    RiPooledSource *recycledSources;
    void *recycledLarge;    /* large blocks of the standard size, chained at their link offset */
    RtNat32 recycledLargeCount;
    RtRecursiveLock *lock;
    RtNat32 defaultBlockSize; /* control 0x10009; default link offset is 4 less */
    RtInt32 gcAllowed;        /* control 0x1000E */
    RtNat32 largeBlockSize;   /* control 0x10011; its link offset is 4 less */
    RtNat32 gcFactor;         /* control 0x10012 */
    RtInt32 pooled;           /* control 0x10014 */
};

extern RiFreeListSystem riFls;

/* Takes (gives back) the system free-list lock while threads exist. */
int riFlsLock(void);
void riFlsUnlock(int taken);

/* The block-release hook that blocks of `home` go back through. */
RtBlockReleaseProc riHookRelease(RtFreeList *home);

/* Pooled mode: frees the recycled large blocks (system purge, size change,
 * end of the free lists); frees the recycled pooled-source records. */
void riPooledFreeRecycledLarge(void);
void riPooledFreeRecycledSources(void);

/* ---- Exported for the kernel's tests only ------------------------------------- */

typedef void *(*RiSysMemoryAllocProc)(size_t size);
typedef void *(*RiSysMemoryReallocProc)(void *memory, size_t size);
/* Replaces the system allocator behind RiAllocate / RiReallocate; null for
 * either restores malloc / realloc. Memory it answers must be freeable with
 * free(), since RiDeallocate stays free(). */
RI_API void RiSysMemorySetSystemAllocator(RiSysMemoryAllocProc allocate, RiSysMemoryReallocProc reallocate);
/* Gives the memory manager a reserve block of size bytes, released when the
 * system allocator first fails (0 gives up the reserve). 0x20000006 when it
 * cannot be had. */
RI_API RtStatus RiSysMemoryReserveSet(size_t size);
/* Bytes of the reserve block held now (0: none). */
RI_API size_t RiSysMemoryReserveHeld(void);
/* Report flag: a failed system allocation ORs 0x20000044 into the execute
 * status word. */
RI_API void RiSysMemoryReportSet(RtInt32 flag);
/* Counters of the free-list system: blocks handed out, deferred blocks, pooled
 * large blocks recycled. Any pointer may be null. */
RI_API void RiSysFreeListCounters(RtNat32 *handedOut, RtNat32 *deferred, RtNat32 *recycledLarge);

RI_EXTERN_C_END

#endif
