/*
 * sysparam.h - internal interface between the parameter, constraint,
 * collection and history services of the system module.
 */
#ifndef QUARN_SYSPARAM_H
#define QUARN_SYSPARAM_H

#include "quarn/risysparam.h"

RI_EXTERN_C_BEGIN

/* One index of a collection. elements holds count pointers in index order;
 * capacity is the room allocated. */
typedef struct RtCollectionIndex {
    RtCollectionKeyCompare keyCompare;
    RtCollectionElementCompare elementCompare;
    RtNat32 number;
    RtNat32 reserved;
    RtNat32 count;
    RtNat32 capacity;
    void **elements;
} RtCollectionIndex;

/* Collections and histories share one record; earliest and latest are used
 * by parameter histories only (every history is made with them). */
struct RtCollection {
    RtNat32 tag;   /* 0x1110 collection, 0x1111 history */
    RtNat32 serial;
    const char *name;
    RtCollectionIndex *fixed[4]; /* indexes 0-3 (null when absent) */
    RtNat32 extraCount;
    RtCollectionIndex **extra; /* indexes 256 and above */
    RtNat32 busy;              /* set while being destroyed or dumped */
    RtVersion earliest;
    RtVersion latest;
};

/* A new collection (tag 0x1110) or history (tag 0x1111, with index 3 by
 * version); null when memory fails. */
RtCollection *RiSysCollectionMake(RtNat32 tag, const char *name);

/* Differences between two definitions as a bit set: 1 names, 8 types (then
 * nothing else is compared), 64 defaults, 16 constraint 4, 32 constraint 3.
 * Answers 0x20000012 ORed in when two constraints of one kind have no
 * compare function (they count as different). */
RtStatus RiSysParameterCompare(const RtParameter *a, const RtParameter *b, RtBitfield *differences);

/* The buffer kept for localised names, at least size bytes; null when it
 * cannot be had (or the system module is not started). */
char *RiSysParamNameBuffer(size_t size);

RI_EXTERN_C_END

#endif
