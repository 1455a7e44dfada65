// rfoleint.h - what the clipboard module's files share: the clipboard state
// of the process, the object-I/O stream of one RcObject and the writers and
// readers of the framework's object-I/O and archive types.
#ifndef QUARN_FW_OLE_RFOLEINT_H
#define QUARN_FW_OLE_RFOLEINT_H

#include <cstdint>
#include <vector>

#include "quarnfw/rfole.h"

namespace rfole {

constexpr RtStatus REFUSED = 0x40000002u;
constexpr RtStatus NO_MEMORY = 0x40000006u;
constexpr RtStatus NO_TARGET = 0x40000012u;
constexpr RtStatus FAILED = 2u;

// Generic entity variable 4: the entity one resolution step gives (the
// entity itself for anything but references and archives).
constexpr RtNat32 VAR_RESOLVED = 4u;

// The clipboard state of the process (the user-interface thread's).
struct State {
    RtEntityRef *references = nullptr;   // made for the entities last placed on the clipboard (owned)
    // The references that stood for an entity when the entities were
    // placed on the clipboard or last written for a reader, in order: the
    // positions a completed move names count in this list, so that the
    // entities destroyed one after another do not move the later ones.
    std::vector<RtEntityRef *> written;
    bool busy = false;                   // the references are being destroyed
    bool cutPending = false;             // the clipboard holds a cut of this process
    bool stale = false;                  // a rendering met an entity that is gone
    bool readingHeaders = false;         // objects being loaded come from a header format
    RcObject *readTarget = nullptr;      // the object the FWObject readers fill
    WnWindow window = nullptr;           // the module's hidden window
    RfLoadStringHook hook = nullptr;
};
State &state();

// The entity that a source entity stands for (variable 4), null when it is
// gone.
RtEntity *resolved(RtEntity *entity);
// The entities of the object's source list that still exist, resolved, in
// order; with report, each one gone is shown in a warning box and sets the
// stale flag.
std::vector<RtEntity *> existing(const RcObject &object, bool report);
// 1 when the entity may be read (its own access bits).
bool readable(RtEntity *entity);
// Handle values of this process (a number, never followed).
inline uint64_t handleValue(const void *p) { return (uint64_t)(uintptr_t)p; }
inline RtEntity *handleNode(uint64_t value) { return (RtEntity *)(uintptr_t)value; }
// A kernel reference list of the entities in order (null entries kept);
// false when memory runs out (nothing is made then).
bool listOf(const std::vector<RtEntity *> &entities, RtEntityRef **list);

// Adds the application's stop step that releases the clipboard state.
RtStatus addStopStep();

// Writes the object as one FWObject (object-I/O type 0x170081) into bytes;
// the archive form when the archive module runs (binary), else an object
// stream. The status of the write.
RtStatus writeObjectStream(RcObject &object, std::vector<uint8_t> &bytes);
// Reads what writeObjectStream wrote into the object's read fields (either
// form; older streams whose fields are separate records too). The status.
RtStatus readObjectStream(RcObject &object, const uint8_t *bytes, size_t count);

}   // namespace rfole

#endif
