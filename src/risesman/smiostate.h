// The I/O state of entity reading and writing, an area of the session
// manager's state record (kept apart from smentityio.h so that the state
// record's header does not declare the reading and writing functions).
#ifndef QUARN_SMIOSTATE_H
#define QUARN_SMIOSTATE_H

#include "quarn/risesman.h"

struct RtSmEntityIOState {
    RtNat32 dataVersion;    // the entity data version in effect (0 when none)
    RtNat32 kernelVersion;  // the kernel version last selected for
    RtNat32 writeFlags;     // the write flags during a write (0x1 neutral owners, 0x8 header only)
    RtNat32 readFlags;      // 0x1 keep stored owners, 0x2 top body pending, 0x20 headers only
    RtInt32 writeDepth;     // nesting of Entity objects being written
    RtEntity *writing;      // the entity being written
    RtEntity *readHandle;   // the handle whose body is being read
    void *pendingName;      // the name read for the handle whose body comes next
    RtEntity *made;         // the handle the last body read made
};

#pragma GCC visibility push(default)
// Puts the I/O state to its resting values: no version in effect, the
// kernel's own version, stored owners kept, nothing being read or written.
extern "C" void RiEntityIOStateReset(RtSmEntityIOState *state);
#pragma GCC visibility pop

#endif
