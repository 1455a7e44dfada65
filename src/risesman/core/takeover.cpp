// The kernel callbacks the session manager takes over while it runs:
// diagnostics reach the application as message 16, files are named, opened
// and closed along the application's path lists; the default view is made
// with them. The users' terminate puts the kept callbacks back.

#include <string.h>

#include "risesman/core/smint.h"
#include "risesman/core/smsessions.h"

namespace {

constexpr RtInt32 MESSAGE_DIAGNOSTIC = 16;
const RtFunc NOT_TAKEN_OVER = (RtFunc)1;

bool takenOver(const RtSmUsersState *u) { return u->keptDiagnostic != NOT_TAKEN_OVER; }

} // namespace

void smUsersCallbacksRestore(RtSmUsersState *u) {
    if (!takenOver(u)) return;
    RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, u->keptDiagnostic);
    RiCallBackSet(RI_CALLBACK_FILE_SEARCH, u->keptFileName);
    RiCallBackSet(RI_CALLBACK_FILE_OPEN, u->keptFileOpen);
    RiCallBackSet(RI_CALLBACK_FILE_CLOSE, u->keptFileClose);
    u->keptDiagnostic = NOT_TAKEN_OVER;
    u->keptFileName = u->keptFileOpen = u->keptFileClose = nullptr;
    if (u->defaultView) RiViewDestroy(u->defaultView);
    u->defaultView = nullptr;
}

extern "C" {

RtStatus RiSesmanKernelCallbacksTakeOver(void) {
    RtSessionManagerState *s = smState;
    if (!s || !s->users.started) return RI_ERR_BAD_ARG;
    RtSmUsersState &u = s->users;
    if (takenOver(&u)) return RI_OK;
    u.defaultView = RiViewCreate();
    if (!u.defaultView) return RI_ERR_NO_MEMORY;
    // Message 16: status, module id, diagnostic code and the diagnostic's text.
    RiSesmanMessageSignatureSet(MESSAGE_DIAGNOSTIC, "uuus");
    u.keptDiagnostic = RiCallBackGet(RI_CALLBACK_DIAGNOSTIC);
    u.keptFileName = RiCallBackGet(RI_CALLBACK_FILE_SEARCH);
    u.keptFileOpen = RiCallBackGet(RI_CALLBACK_FILE_OPEN);
    u.keptFileClose = RiCallBackGet(RI_CALLBACK_FILE_CLOSE);
    RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)RiSesmanDiagnosticCallback);
    RiCallBackSet(RI_CALLBACK_FILE_SEARCH, (RtFunc)RiSesmanFileNameCallback);
    RiCallBackSet(RI_CALLBACK_FILE_OPEN, (RtFunc)RiSesmanFileOpenCallback);
    RiCallBackSet(RI_CALLBACK_FILE_CLOSE, (RtFunc)RiSesmanFileCloseCallback);
    return RI_OK;
}

void RiSesmanDiagnosticCallback(RtStatus status, RtInt32 code, RtModuleId module, RtInt32 argCount,
                                const RtData *args) {
    RtSessionManagerState *s = smState;
    if (!s || !s->users.started) return;
    const RtSmUsersState &u = s->users;
    if (!s->initialised) {
        // Until the session manager has started, the kernel's own callback
        // reports diagnostics as before.
        if (takenOver(&u) && u.keptDiagnostic)
            ((RtDiagnosticCallBack)u.keptDiagnostic)(status, code, module, argCount, args);
        return;
    }
    char line[1024];
    line[0] = 0;
    RiDiagnosticFormat(line, sizeof line, status, code, module, argCount, args);
    line[sizeof line - 1] = 0;
    const void *text = RiGStringFromSystem(line);
    if (!text) text = RiGStringStandard(6);
    RtEntity *session = RiSesmanCurrentSession();
    RiSesmanNotify(session, 0, MESSAGE_DIAGNOSTIC, nullptr, (unsigned)status, (unsigned)module, (unsigned)code,
                   text);
}

} // extern "C"
