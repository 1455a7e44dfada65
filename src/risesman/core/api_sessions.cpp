// The public functions of sessions and the current session: each enters the
// API gate with its id, checks its arguments and runs its body; a refused
// entry returns the function's refusal value.

#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"


namespace {

bool empty(RtConstGString s) { return !s || RiGStringCurrent()->isEmpty(s); }

} // namespace

extern "C" {

RtEntity *RiEntityCreateSession(RtConstGString name, RtConstGString file) {
    SmGate gate(0x17030Bu);
    if (!gate) return nullptr;
    if (!empty(file)) return RiEntityCreateSessionBody(empty(name) ? file : name, file);
    return RiEntityCreateSessionBody(empty(name) ? nullptr : name, nullptr);
}

RtEntity *RiSessionLookup(RtConstGString name) {
    SmGate gate(0x170102u);
    if (!gate || empty(name)) return nullptr;
    return RiSessionLookupBody(name);
}

RtStatus RiSessionSet(RtEntity *session) {
    SmGate gate(0x170104u);
    if (!gate) return SM_REFUSED;
    if (session && ((uintptr_t)session == 1 || !RiSesmanIsSession(session))) return RI_ERR_BAD_ARG;
    if (session == RiSesmanCurrentSession()) return RI_OK;
    return RiSessionSetBody(session);
}

RtEntity *RiSessionGet(void) {
    SmGate gate(0x170105u);
    if (!gate) return nullptr;
    return RiSesmanCurrentSession();
}

RtStatus smSessionsRegisterPublicFunctions(void) {
    return smRegisterPublicFunction(0x170456u, (RtFunc)RiSessionGet) |
           smRegisterPublicFunction(0x170457u, (RtFunc)RiSessionSet) |
           smRegisterPublicFunction(0x170458u, (RtFunc)RiSessionLookup) |
           smRegisterPublicFunction(0x170459u, (RtFunc)RiEntityCreateSession);
}

} // extern "C"
