// Entity masks: immutable, interned sets of ids 0 to 1023.
#ifndef QUARN_SMMASK_H
#define QUARN_SMMASK_H

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

// The session manager's own functions are visible to the tests.
#pragma GCC visibility push(default)

struct RtObjectStream;

// An interned mask: its compact form (header word, then the stored words).
struct RtEntityMaskNode {
    RtNat32 *compact;
    RtEntityMaskNode *next;
    RtNat32 count; // ids held in the stored words
};

struct RtSmMaskState {
    RtFreeList *pool; // free list 0x170016; null while not initialised
    RtEntityMaskNode *registry; // newest first
    RtInt32 smallCount;         // 6
    RtEntityMaskNode *small[6];
};

extern "C" {
RtStatus RiEntityMaskInitialise(RtSmMaskState *state);
RtStatus RiEntityMaskTerminate(RtSmMaskState *state);
RtStatus RiEntityMaskPurge(RtSmMaskState *state);
RtEntityMask RiEntityMaskOperationBody(RtEntityMask mask, RtInt32 op, RtInt32 count, const RtInt32 *ids);
RtEntityMask RiEntityMaskFlagOperationBody(RtEntityMask mask, RtInt32 op, RtInt32 id);
RtInt32 RiEntityMaskGetFlagsBody(RtEntityMask mask, RtInt32 *ids);
RtEntityMask RiEntityMaskFromType(RtInt32 id);
RtInt32 RiEntityMaskTest(RtEntityMask mask, RtInt32 id);
RtEntityMask RiEntityMaskIntern(const RtNat32 *compact);
RtStatus RiEntityMaskWrite(RtEntityMask mask, RtObjectStream *stream);
RtStatus RiEntityMaskRead(RtObjectStream *stream, RtEntityMask *mask);
RtStatus RiEntityMaskToData(RtEntityMask mask, RtData *out);
RtStatus RiEntityMaskFromData(const RtData *value, RtEntityMask *mask);
void RiEntityMaskDebug(RtEntityMask mask);
}

#pragma GCC visibility pop

#endif
