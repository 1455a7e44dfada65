// The public functions of entity reading and writing: each enters the API
// gate with its id, checks its arguments and runs its body. A null stream
// stands for standard output or input, a null byte function for the
// standard writer or reader.

#include <stdio.h>

#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/scene/smarch.h"

namespace {

constexpr RtStatus REFUSED = 0x20000012u;
constexpr RtStatus GATE_REFUSED = 0x40000082u;
constexpr RtNat32 ARCHIVE_TYPE = 5;

bool empty(const void *name) { return !name || RiGStringCurrent()->isEmpty(name); }

} // namespace

extern "C" {

RtStatus RiEntitySave(RtEntity *entity, RtConstGString fileName) {
    SmGate gate(0x170210u);
    if (!gate) return GATE_REFUSED;
    if (!entity) entity = smState ? smState->tree.root : nullptr;
    if (!entity) return REFUSED;
    RtEntity *archiveRoot = RiEntityGetArchiveRoot(entity, 0);
    if (RiEntityIsTypeBody(entity, ARCHIVE_TYPE) || (archiveRoot && archiveRoot == entity)) {
        return RiArchiveEntitySave(entity, empty(fileName) ? nullptr : fileName);
    }
    if (empty(fileName)) return REFUSED;
    return RiEntitySaveBody(entity, fileName, nullptr);
}

RtStatus RiEntityWrite(RtEntity *entity, void *stream, RtFunc writer, RtNat32 flags) {
    SmGate gate(0x170211u);
    if (!gate) return GATE_REFUSED;
    return RiEntityWriteBody(entity, stream ? stream : stdout, writer ? writer : (RtFunc)RiEntityFileWrite, flags);
}

RtEntity *RiEntityRestore(RtConstGString fileName) {
    SmGate gate(0x170212u);
    if (!gate || empty(fileName)) return nullptr;
    return RiEntityRestoreBody(fileName, nullptr, 0, 0);
}

RtEntity *RiEntityRead(void *stream, RtFunc reader, RtNat32 flags) {
    SmGate gate(0x170213u);
    if (!gate) return nullptr;
    return RiEntityReadBody(stream ? stream : stdin, reader ? reader : (RtFunc)RiEntityFileRead, flags);
}

} // extern "C"

namespace {

// The functions are handed out as the session manager's callbacks from the
// start; the table they join is filled before any code runs.
RtStatus registerEntityIOFunctions() {
    RtStatus status = smRegisterPublicFunction(0x170418u, (RtFunc)RiEntityRead);
    status |= smRegisterPublicFunction(0x170419u, (RtFunc)RiEntityRestore);
    status |= smRegisterPublicFunction(0x17041Au, (RtFunc)RiEntityWrite);
    status |= smRegisterPublicFunction(0x17041Bu, (RtFunc)RiEntitySave);
    return status;
}

[[maybe_unused]] const RtStatus registered = registerEntityIOFunctions();

} // namespace
