// The public functions of entity variables and user data: each enters the
// API gate with its id, checks its arguments and runs its body; a refused
// entry returns 0x40000082. They are also handed out as callbacks of the
// session manager.

#include "risesman/core/smint.h"
#include "risesman/tree/smvars.h"


extern "C" {

RtStatus RiEntitySetVariable(RtEntity *entity, RtNat32 id, RtData *value) {
    SmGate gate(0x170205u);
    if (!gate) return SM_REFUSED;
    if (!id || (!value && !(id & RI_VARIABLE_CHECK))) return RI_ERR_BAD_ARG;
    return RiEntitySetVariableBody(entity, id, value);
}

RtStatus RiEntityGetVariable(RtEntity *entity, RtNat32 id, RtData *value) {
    SmGate gate(0x170206u);
    if (!gate) return SM_REFUSED;
    if (!id || (!value && !(id & RI_VARIABLE_CHECK))) return RI_ERR_BAD_ARG;
    return RiEntityGetVariableBody(entity, id, value);
}

RtStatus RiEntitySetUserData(RtEntity *entity, RtConstGString name, RtNat32 flags, RtData *value) {
    SmGate gate(0x170218u);
    if (!gate) return SM_REFUSED;
    if (!name && !value) return RI_ERR_BAD_ARG;
    return RiEntitySetUserDataBody(entity, name, flags, value);
}

RtStatus RiEntityGetUserData(RtEntity *entity, RtConstGString nameOrMode, RtNat32 flags, RtData *value) {
    SmGate gate(0x170219u);
    if (!gate) return SM_REFUSED;
    return RiEntityGetUserDataBody(entity, nameOrMode, flags, value);
}

} // extern "C"

namespace {

// The callbacks that hand out these functions exist from the library's load.
struct Registration {
    Registration() {
        smRegisterPublicFunction(0x170425u, (RtFunc)RiEntityGetUserData);
        smRegisterPublicFunction(0x170426u, (RtFunc)RiEntitySetUserData);
        smRegisterPublicFunction(0x170427u, (RtFunc)RiEntityGetVariable);
        smRegisterPublicFunction(0x170428u, (RtFunc)RiEntitySetVariable);
    }
} registration;

} // namespace
