// selint.h - the picking module's private state and the ray tests of
// primitives that its ray operations run.
#ifndef QUARN_SELINT_H
#define QUARN_SELINT_H

#include "quarn/rimemman.h"
#include "quarn/riselect.h"

// The one picking state of the module (made at start, freed at terminate).
struct PickState {
    RtFreeList *pool;  // RtPickResult records
    // The ray of the current operation and the accepted parameter range.
    RtDouble lo, hi;
    RtDouble direction[3];
    RtDouble inverse[3];  // 1 / direction where the sign is not 0
    RtDouble origin[3];
    RtInt32 sign[3];      // 0 below 1e-6 in magnitude, else 1 or -1
    // Contents that expanded primitives are laid out by.
    RtContents *contents;
    // Property offsets of the contents last met by the polygon test.
    RtContents *cacheContents;
    RtInt32 offVrefs, offPlane, offNext, offWorld;
    RtNat32 *statusWord;   // the kernel's execute-status word
    RtNat32 ownStatus;     // stands in when the kernel gives none
    RtFunc interruptCheck; // the driver module's interrupt check
};

PickState *pickState();

// Stores the ray, clears the status word and derives inverse and signs.
void pickPrepareRay(PickState *s, const RtDouble origin[3], const RtDouble direction[3]);
// Calls the interrupt check: 64 (and 0x40 set in the status word) when it
// fires, else 0.
RtStatus pickPollInterrupt(PickState *s);
// True once bit 0x40 of the status word is set.
bool pickInterrupted(const PickState *s);

// The result of one primitive test.
struct PickHit {
    bool hit = false;
    RtDouble distance = 1e20;
    RtDouble normal[3] = {0, 0, 0};
};

// Tests the state's ray against one primitive (record: the pick record
// whose hit callback hears of polygon hits, or null).
PickHit pickTestPrimitive(PickState *s, RtPrim *prim, RtPickResult *record);
// The slab test of a box (x min, x max, y min, y max, z min, z max).
bool pickBoxTest(const PickState *s, const RtDouble box[6]);

#endif
