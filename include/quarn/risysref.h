/*
 * risysref.h - generic references: the kernel's list node. A list is a
 * circular singly linked list named by its LAST node (whose next is the
 * first node); a one-node list points to itself; the empty list is null.
 *
 * Nodes come from the system reference pool or from a generator: a private
 * pool a module makes, uses without locking and gives back whole. A list
 * must go back to the pool its nodes came from.
 */
#ifndef QUARN_RISYSREF_H
#define QUARN_RISYSREF_H

#include "quarn/ribase.h"
#include "quarn/rimemman.h"

RI_EXTERN_C_BEGIN

typedef struct RtGenericReference {
    struct RtGenericReference *next;
    void *datum;
} RtGenericReference;

/* Called with each non-null datum of a list being destroyed. */
typedef void (*RtGenericDestroyFunc)(void *datum);
/* Called with each datum of a list being copied; answers the copy's datum. */
typedef void *(*RtGenericCopyFunc)(void *datum);

/* A one-node list holding datum; null when no node can be had. */
RI_API RtGenericReference *RiGenericReferenceCreate(void *datum);
/* Joins two lists: the nodes of add follow those of list; answers the joined
 * list (named by add's last node). A null list gives the other. */
RI_API RtGenericReference *RiGenericReferenceAppend(RtGenericReference *list, RtGenericReference *add);
/* Detaches the first node (it then points to itself) into *node and answers
 * the rest of the list (null when it was the only node). A null list gives
 * null and *node null. */
RI_API RtGenericReference *RiGenericReferenceRemove(RtGenericReference *list, RtGenericReference **node);
/* Gives every node back to the system pool, the last node first and going
 * round, calling destroy (when given) with each non-null datum. 0. */
RI_API RtStatus RiGenericReferenceDestroy(RtGenericReference *list, RtGenericDestroyFunc destroy);
/* A new list of the same length and order; each datum goes through copy when
 * given. Null for a null list or when a node cannot be had. */
RI_API RtGenericReference *RiGenericReferenceCopy(RtGenericReference *list, RtGenericCopyFunc copy);
/* A list of the non-null entries of array[0..count-1] in array order; null
 * when there are none or a node cannot be had. */
RI_API RtGenericReference *RiGenericListCreate(RtInt32 count, void *const *array);
/* The system reference pool (null before the containers are started). */
RI_API RtFreeList *RiGenericReferenceGetFreeList(void);

/* Generators: child pools of the system reference pool, not locked. */
RI_API RtFreeList *RiGenericReferenceGeneratorCreate(void);
RI_API RtFreeList *RiGenericReferenceGeneratorDebugCreate(void);
/* Hands the generator's nodes to the system pool and destroys it; the OR of
 * both steps' statuses (0x20000012 for a null generator). */
RI_API RtStatus RiGenericReferenceGeneratorDestroy(RtFreeList *generator);
RI_API RtGenericReference *RiGenericReferenceGeneratorAllocate(void *datum, RtFreeList *generator);
/* As RiGenericReferenceDestroy into the generator; answers null. */
RI_API RtGenericReference *RiGenericReferenceGeneratorDeallocate(RtGenericReference *list,
                                                                 RtGenericDestroyFunc destroy,
                                                                 RtFreeList *generator);
RI_API RtGenericReference *RiGenericGeneratorListCreate(RtInt32 count, void *const *array,
                                                        RtFreeList *generator);
RI_API RtGenericReference *RiGenericReferenceGeneratorCopy(RtGenericReference *list, RtGenericCopyFunc copy,
                                                           RtFreeList *generator);
/* Does nothing; 0. */
RI_API RtStatus RiGenericReferenceDebug(void);

RI_EXTERN_C_END

#endif
