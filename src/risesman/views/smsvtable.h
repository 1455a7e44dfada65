// The session views' slot-number table area of the session manager's state.
#ifndef QUARN_SMSVTABLE_H
#define QUARN_SMSVTABLE_H

#include "quarn/risesman.h"
#include "quarn/risyshash.h"

struct RenderStyleHolder;

// The slot-number table: entity type id -> slot of the primitive-list set
// (11 buckets); the counter gives the next slot and, while non-zero, marks
// the table as created. The shared default holder of the views rides with
// it: the vector style from start-up on.
struct RtSmSessionViewTable {
    RtHashTable *slots;
    RtNat32 counter;
    RenderStyleHolder *defaultHolder; // owned; null while not created
};

#pragma GCC visibility push(default)
extern "C" {
RtStatus RiSessionViewTableInitialise(RtSmSessionViewTable *table);
RtStatus RiSessionViewTableTerminate(RtSmSessionViewTable *table);
}
#pragma GCC visibility pop

#endif
