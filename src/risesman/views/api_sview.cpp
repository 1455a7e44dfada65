// The public functions of session views: each enters the API gate with its
// id, checks its arguments and runs its body; a refused entry returns the
// function's refusal value.

#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"
#include "risesman/views/smsview.h"

namespace {

constexpr RtNat32 SESSION_TYPE = 12;

bool isSession(RtEntity *e) { return e && RiEntityGetTypeBody(e, nullptr) == SESSION_TYPE; }

} // namespace

extern "C" {

RtEntity *RiEntityCreateSessionView(RtConstGString name, RtEntity *session, void *device, void *handle,
                                    void *view) {
    SmGate gate(0x17030Au);
    if (!gate) return nullptr;
    RtDriver *driver = RiSessionViewDeviceGetDriver(device);
    if (!driver) return nullptr;
    intptr_t owner;
    if (!session) {
        owner = (intptr_t)RiSesmanCurrentSession(); // 0 when no session is current
    } else if ((uintptr_t)session == 1) {
        owner = 1;
    } else {
        if (!isSession(session)) return nullptr;
        owner = (intptr_t)session;
    }
    return RiSessionViewEntityCreate(name, owner, driver, handle, (RtView)view);
}

RtStatus RiSessionViewSetSession(RtEntity *sessionView, RtEntity *session) {
    SmGate gate(0x170401u);
    if (!gate) return SM_REFUSED;
    if (!sessionView || (uintptr_t)sessionView == 1 ||
        RiEntityGetTypeBody(sessionView, nullptr) != RI_SESSION_VIEW_TYPE)
        return RI_ERR_BAD_ARG;
    if (!session) session = RiSesmanCurrentSession();
    if (!session || (uintptr_t)session == 1) {
        RtEntity *args[2] = {sessionView, nullptr};
        return RiSessionViewSetSessionBody(args);
    }
    if (!isSession(session)) return RI_ERR_BAD_ARG;
    return RiEntitySetEntityBody(sessionView, session, nullptr, 0x30000u);
}

RtStatus smSessionViewsRegisterPublicFunctions(void) {
    return smRegisterPublicFunction(0x170453u, (RtFunc)RiSessionViewSetSession) |
           smRegisterPublicFunction(0x170454u, (RtFunc)RiEntityCreateSessionView);
}

} // extern "C"
