// The public functions of update passes, purge, actions and debug: each
// enters the API gate with its id, checks its arguments and runs its body;
// a refused entry returns the function's refusal value. They are also
// handed out as callbacks of the session manager.

#include "risesman/core/smint.h"
#include "risesman/tree/smupdate.h"


extern "C" {

RtNat32 RiEntityUpdate(RtEntity *entity, RtNat32 flags) {
    SmGate gate(0x17020Eu);
    if (!gate || !entity) return 0;
    return RiEntityUpdateBody(entity, flags, nullptr);
}

RtStatus RiEntityPurge(RtEntity *entity, RtNat32 flags) {
    SmGate gate(0x17021Au);
    if (!gate) return SM_REFUSED;
    if (!entity) return RI_ERR_BAD_ARG;
    return RiEntityPurgeBody(entity, flags);
}

RtStatus RiEntityAction(RtEntity *entity, RtNat32 action, ...) {
    // One call record per action id.
    SmGate gate(0x17020Fu, action);
    if (!gate) return SM_REFUSED;
    va_list arguments;
    va_start(arguments, action);
    const RtStatus status = RiEntityActionBodyV(entity, action, arguments);
    va_end(arguments);
    return status;
}

RtStatus RiEntityDebug(RtEntity *entity, RtNat32 flags) {
    SmGate gate(0x170214u);
    if (!gate) return SM_REFUSED;
    return RiEntityDebugBody(entity, 0, flags);
}

} // extern "C"

namespace {

// The functions are handed out as the session manager's callbacks from the
// start; the table they join is filled before any code runs.
RtStatus registerUpdateFunctions() {
    RtStatus status = smRegisterPublicFunction(0x170417u, (RtFunc)RiEntityDebug);
    status |= smRegisterPublicFunction(0x17041Cu, (RtFunc)RiEntityAction);
    status |= smRegisterPublicFunction(0x17041Du, (RtFunc)RiEntityUpdate);
    return status;
}

[[maybe_unused]] const RtStatus registered = registerUpdateFunctions();

} // namespace
