// The session views' area of the session manager's state.
#ifndef QUARN_SMSVSTATE_H
#define QUARN_SMSVSTATE_H

#include "quarn/rimemman.h"
#include "quarn/risesman.h"

struct RtEntityClass;
struct RtDriver;
struct RenderStyleHolder;

// The kind's area of the session manager's state.
struct RtSmSessionViewState {
    RtFreeList *pool; // free list 0x170002; null while not started
    RtEntityClass *viewClass;
    RenderStyleHolder *receiver; // holder of the next render-style child; null: the standard one
    RtEntityMask childMask;      // {8, 17, 20, 23}
    RtDriver *imageDriver;       // device 9
    RtDriver *nullDriver;        // "ridrvnul"
};

#pragma GCC visibility push(default)
extern "C" {
RtStatus RiSessionViewEntityInitialise(RtSmSessionViewState *state);
RtStatus RiSessionViewEntityPurge(RtSmSessionViewState *state);
RtStatus RiSessionViewEntityTerminate(RtSmSessionViewState *state);
}
#pragma GCC visibility pop

#endif
