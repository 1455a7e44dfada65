// The public functions of directories and references: each enters the API
// gate with its id, checks its arguments and runs its body; a refused entry
// returns null. They are also handed out as callbacks of the session manager.

#include "risesman/tree/smdirs.h"
#include "risesman/core/smint.h"


extern "C" {

RtEntity *RiEntityCreateDirectory(RtConstGString name, RtEntityMask mask) {
    SmGate gate(0x170308u);
    if (!gate) return nullptr;
    return RiDirectoryEntityCreate(name, mask);
}

RtEntity *RiEntityCreateReference(RtConstGString name, RtEntity *entity) {
    SmGate gate(0x170309u);
    if (!gate || !entity) return nullptr;
    return RiReferenceEntityCreate(name, nullptr, entity);
}

RtStatus smDirsRegisterPublicFunctions(void) {
    return smRegisterPublicFunction(0x17040Fu, (RtFunc)RiEntityCreateReference) |
           smRegisterPublicFunction(0x170410u, (RtFunc)RiEntityCreateDirectory);
}

} // extern "C"
