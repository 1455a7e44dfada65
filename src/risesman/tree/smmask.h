// Entity masks: immutable, interned sets of ids 0 to 1023.
//
// A mask handle is one of the small values 0 to 5 ("All", "None",
// "Pre-Def-entities", "All-flags", "User-entities", "All-entities") or the
// address of an interned node. Every distinct set is interned once, so masks
// are compared by handle; nodes live until the registry is terminated.
#ifndef QUARN_SMMASK_H
#define QUARN_SMMASK_H

#include <stddef.h>

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtObjectStream;

// An interned mask: its compact form (header word, then the stored words).
// Header bits 0-7, 8-15 and 16-23: stored words of the built-in (ids 0-255),
// flag (256-511) and user (512-1023) sections; bit 31: complement (the mask
// is every id except the stored ones).
struct RtEntityMaskNode {
    RtNat32 *compact;
    RtEntityMaskNode *next;
    RtNat32 count; // ids held in the stored words
};

#define RI_ENTITY_MASK_COMPLEMENT 0x80000000u
#define RI_ENTITY_MASK_OBJECT_TYPE 0x170005u
#define RI_ENTITY_MASK_OBJECT_VERSION 2u

struct RtSmMaskState {
    RtFreeList *pool; // free list 0x170016; null while not initialised
    RtEntityMaskNode *registry; // newest first
    RtInt32 smallCount;         // 6
    RtEntityMaskNode *small[6];
    // Where a new node and its compact form come from (the pool's free list
    // and RiAllocate; the form is freed with RiDeallocate). Set by the
    // initialise step; replaceable so that a failed allocation can be
    // exercised. A failed allocation makes no node.
    void *(*nodeAllocate)(RtFreeList *pool);
    void *(*formAllocate)(size_t bytes);
};

extern "C" {
RtStatus RiEntityMaskInitialise(RtSmMaskState *state);
RtStatus RiEntityMaskTerminate(RtSmMaskState *state);
RtStatus RiEntityMaskPurge(RtSmMaskState *state);
// op 0 union, 1 intersection, 2 removal, any other value a containment test
// (the mask itself when it holds every listed id, else 0). count > 0: the
// listed ids; count < 0: every id except the listed ones; 0: every id.
// A list with an id outside 0 to 1023 (or a null list with a non-zero
// count), or a new set that cannot be stored, gives 1 ("None") for ops 0 to
// 2 and "not contained" (0, or 1 for mask 0) for a test.
RtEntityMask RiEntityMaskOperationBody(RtEntityMask mask, RtInt32 op, RtInt32 count, const RtInt32 *ids);
RtEntityMask RiEntityMaskFlagOperationBody(RtEntityMask mask, RtInt32 op, RtInt32 id);
// 0 for masks 0 and 1; with a null array the number of ids stored; else the
// stored ids in ascending order and their number, negated for a complement.
RtInt32 RiEntityMaskGetFlagsBody(RtEntityMask mask, RtInt32 *ids);
RtEntityMask RiEntityMaskFromType(RtInt32 id);
RtInt32 RiEntityMaskTest(RtEntityMask mask, RtInt32 id);
// The handle of a compact form, interned when new; 1 ("None") for a form
// that is not valid or cannot be stored.
RtEntityMask RiEntityMaskIntern(const RtNat32 *compact);
RtStatus RiEntityMaskWrite(RtEntityMask mask, RtObjectStream *stream);
RtStatus RiEntityMaskRead(RtObjectStream *stream, RtEntityMask *mask);
RtStatus RiEntityMaskToData(RtEntityMask mask, RtData *out);
RtStatus RiEntityMaskFromData(const RtData *value, RtEntityMask *mask);
void RiEntityMaskDebug(RtEntityMask mask);
}

#pragma GCC visibility pop

#endif
