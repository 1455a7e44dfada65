// The public functions of entity copy, link, assign and destroy: each
// enters the API gate with its id, checks its arguments and runs its body;
// a refused entry returns the function's refusal value.

#include "risesman/tree/smcopy.h"
#include "risesman/core/smint.h"


namespace {

// An empty name counts as none.
const void *nameOrNone(RtConstGString name) { return name && !RiGStringCurrent()->isEmpty(name) ? name : nullptr; }

} // namespace

extern "C" {

RtEntity *RiEntityCreateCopy(RtConstGString name, RtEntity *entity, RtNat32 flags) {
    SmGate gate(0x170216u);
    if (!gate || !entity) return nullptr;
    return RiEntityCopyBody(nameOrNone(name), entity, flags);
}

RtEntity *RiEntityCopy(RtEntity *entity, RtConstGString name) {
    SmGate gate(0x170202u);
    if (!gate || !entity) return nullptr;
    return RiEntityCopyBody(nameOrNone(name), entity, 0);
}

RtEntity *RiEntityLink(RtEntity *entity, RtConstGString name) {
    SmGate gate(0x170203u);
    if (!gate || !entity) return nullptr;
    return RiEntityCopyBody(nameOrNone(name), entity, RI_COPY_LINK);
}

RtStatus RiEntityAssign(RtEntity *target, RtEntity *source, RtNat32 flags) {
    SmGate gate(0x170217u);
    if (!gate) return SM_REFUSED;
    if (!target && !source) return RI_ERR_BAD_ARG;
    return RiEntityAssignBody(target, source, flags);
}

RtStatus RiEntityDestroy(RtEntity *entity) {
    SmGate gate(0x170204u);
    if (!gate) return SM_REFUSED;
    if (!entity) return RI_ERR_BAD_ARG;
    return RiEntityDestroyBody(entity, 0);
}

// Hands the functions out as callbacks of the session manager.
RtStatus smCopyRegisterPublicFunctions(void) {
    RtStatus status = RI_OK;
    status |= smRegisterPublicFunction(0x170429u, (RtFunc)RiEntityDestroy);
    status |= smRegisterPublicFunction(0x17042Au, (RtFunc)RiEntityAssign);
    status |= smRegisterPublicFunction(0x17042Bu, (RtFunc)RiEntityLink);
    status |= smRegisterPublicFunction(0x17042Cu, (RtFunc)RiEntityCopy);
    status |= smRegisterPublicFunction(0x17042Du, (RtFunc)RiEntityCreateCopy);
    return status;
}

} // extern "C"
