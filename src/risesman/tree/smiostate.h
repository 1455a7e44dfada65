// The I/O state of entity reading and writing, an area of the session
// manager's state record (kept apart from smentityio.h so that the state
// record's header does not declare the reading and writing functions).
#ifndef QUARN_SMIOSTATE_H
#define QUARN_SMIOSTATE_H

#include "quarn/risesman.h"
#include "risesman/tree/smentity.h"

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
    RtFunc readFunction;    // the byte read function of the read in progress (its bytes are counted)
    long readBytes;         // bytes read so far by the read in progress (shown as progress)
    const void *restoreName; // the file name being restored (current encoding; null outside restores)
    const char *restorePath; // the path of the file being restored (system form; null when unknown)
};

// Words shared by the object-stream and archive forms of entities.
namespace smio {
// Flag bits a body never stores.
constexpr RtNat32 NOT_STORED_FLAGS = RI_ENTITY_FLAG_MODIFIED | RI_ENTITY_FLAG_MARK | RI_ENTITY_FLAG_DESCENDANT_MODIFIED;
// The owner word written for neutral owners.
constexpr RtNat32 NEUTRAL_OWNER = 0x800002u;

// Read statuses kept in a handle's state word while it is read.
constexpr RtNat32 READ_FAILED = 1;
constexpr RtNat32 READ_HEADERS = 2;
constexpr RtNat32 READ_INSTANCE = 3;
constexpr RtNat32 READ_INSTANCE_FAILED = 4;

constexpr RtNat32 READ_KEEP_OWNERS = 0x1u;
constexpr RtNat32 READ_TOP_PENDING = 0x2u;
constexpr RtNat32 READ_HEADERS_ONLY = 0x20u;
constexpr RtNat32 WRITE_NEUTRAL = 0x1u;
} // namespace smio

#pragma GCC visibility push(default)
// Puts the I/O state to its resting values: no version in effect, the
// kernel's own version, stored owners kept, nothing being read or written.
extern "C" void RiEntityIOStateReset(RtSmEntityIOState *state);
#pragma GCC visibility pop

#endif
