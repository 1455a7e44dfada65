// The public functions of directories and references: each enters the API
// gate with its id, checks its arguments and runs its body; a refused entry
// returns null. They are also handed out as callbacks of the session manager.

#include "smdirs.h"
#include "smint.h"

extern "C" RtStatus smRegisterPublicFunction(RtControlId id, RtFunc function);

namespace {

struct Gate {
    RtApiCallRecord *record;
    Gate(RtNat32 apiId, RtNat32 subId = 0) : record(sm_sn_func_begin(apiId, subId)) {}
    ~Gate() { sm_sn_func_end(record); }
    explicit operator bool() const { return record != nullptr; }
};

} // namespace

extern "C" {

RtEntity *RiEntityCreateDirectory(RtConstGString name, RtEntityMask mask) {
    Gate gate(0x170308u);
    if (!gate) return nullptr;
    return RiDirectoryEntityCreate(name, mask);
}

RtEntity *RiEntityCreateReference(RtConstGString name, RtEntity *entity) {
    Gate gate(0x170309u);
    if (!gate || !entity) return nullptr;
    return RiReferenceEntityCreate(name, nullptr, entity);
}

RtStatus smDirsRegisterPublicFunctions(void) {
    return smRegisterPublicFunction(0x17040Fu, (RtFunc)RiEntityCreateReference) |
           smRegisterPublicFunction(0x170410u, (RtFunc)RiEntityCreateDirectory);
}

} // extern "C"
