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

/* The memory manager's query function. */
RI_API RtStatus RiEntryMemory(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
