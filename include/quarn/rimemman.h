/*
 * rimemman.h - the memory manager (module 17, "rimemman") and free lists.
 *
 * All kernel memory comes from RiAllocate / RiReallocate / RiDeallocate or
 * from free lists: pools of fixed-size items named by an RtControlId.
 * Every free-list operation goes through a system callback slot, so the pool
 * implementation can be replaced as a whole.
 */
#ifndef QUARN_RIMEMMAN_H
#define QUARN_RIMEMMAN_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtFreeList RtFreeList;

/* General allocator. RiAllocate and RiReallocate answer null when memory is
 * exhausted; RiDeallocate accepts null. */
RI_API void *RiAllocate(size_t size);
RI_API void *RiReallocate(void *memory, size_t size);
RI_API void RiDeallocate(void *memory);

/* Free lists. Create answers null for item size 0, for fixed items larger
 * than the default link offset and when no block source can be had. */
RI_API RtFreeList *RiFreeListCreate(RtControlId id, RtNat32 itemSize);
RI_API RtFreeList *RiFreeListCreateDebug(RtControlId id, RtNat32 itemSize);
RI_API RtFreeList *RiFreeListCreateVariable(RtControlId id, RtNat32 itemSize, RtNat32 itemsPerBlock);
RI_API RtFreeList *RiFreeListCreateVariableDebug(RtControlId id, RtNat32 itemSize, RtNat32 itemsPerBlock);
RI_API RtStatus RiFreeListDestroy(RtFreeList *list);
RI_API void *RiFreeListAllocate(RtFreeList *list);
RI_API RtStatus RiFreeListDeallocate(RtFreeList *list, void *item);
RI_API RtStatus RiFreeListPurge(RtFreeList *list);
RI_API RtStatus RiFreeListGarbageCollect(RtFreeList *list);
RI_API RtStatus RiFreeListAppend(RtFreeList *destination, RtFreeList *source);
RI_API RtFreeList *RiFreeListChildCreate(RtFreeList *parent);
RI_API RtFreeList *RiFreeListChildCreateDebug(RtFreeList *parent, const char *file, RtInt32 line, const char *name);
RI_API RtStatus RiFreeListChildDestroy(RtFreeList *child);
RI_API RtStatus RiFreeListThreadSafetySet(RtFreeList *list, RtInt32 flag);
RI_API RtInt32 RiFreeListThreadSafetyGet(RtFreeList *list);
RI_API RtStatus RiMemoryDiagnostic(RtControlId filter);

/* Signatures of the free-list system callback slots (module 1). A caller that
 * replaces a slot with RiCallBackSet gives a function of the slot's type.
 * A block source is an opaque handle made by the block-source create hook;
 * block sizes given to the block hooks are the sizes actually needed. */
typedef RtFreeList *(*RtFreeListCreateProc)(RtControlId id, RtNat32 itemSize);                       /* 0x10002 */
typedef RtFreeList *(*RtFreeListCreateCountProc)(RtControlId id, RtNat32 itemSize, RtNat32 perBlock); /* 0x10015 */
typedef RtStatus (*RtFreeListDestroyProc)(RtFreeList *list);                                         /* 0x10003 */
typedef void *(*RtFreeListAllocateProc)(RtFreeList *list);                                           /* 0x10004 */
typedef RtStatus (*RtFreeListDeallocateProc)(RtFreeList *list, void *item);                          /* 0x10005 */
typedef RtStatus (*RtFreeListPurgeProc)(RtFreeList *list);                                           /* 0x10006 */
typedef void *(*RtBlockSourceCreateProc)(RtFreeList *list, RtNat32 blockSize);                       /* 0x10007 */
typedef RtStatus (*RtBlockSourceDestroyProc)(void *source);                                          /* 0x10008 */
typedef void *(*RtBlockAllocateProc)(RtNat32 size, void *source);                                    /* 0x10009 */
typedef RtStatus (*RtBlockReleaseProc)(void *source, void *block);                                   /* 0x1000A */
typedef RtStatus (*RtBlockSourceAppendProc)(void *destination, void *source);                        /* 0x10010 */
typedef RtStatus (*RtBlockSourcePurgeProc)(void *source);                                            /* 0x10011 */

/* The memory manager's query function. */
RI_API RtStatus RiEntryMemory(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
