// drvnull.cpp - the null driver "ridrvnul": current whenever no device is,
// it swallows output and answers "not performed" (258) for nearly every
// operation; its slots are the fallbacks of every other driver. A console
// interrupt becomes one stop request of its interrupt check. Also the start
// of the three built-in drivers.
#include <csignal>
#include <cstring>

#include "quarn/risystem.h"
#include "ridriver/drvint.h"


namespace {

constexpr RtInt32 DIAG_INTERRUPT = 414;

// Set by the signal handler only; read and cleared on the kernel's thread.
volatile sig_atomic_t g_interruptPending = 0;
bool g_handlerInstalled = false;

extern "C" void onInterrupt(int) { g_interruptPending = 1; }

RtStatus nullSetControl(RtControlId, const RtData *) { return RI_DRIVER_NOT_ACCEPTED; }

RtStatus nullGetControl(RtControlId id, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    memset(value, 0, sizeof *value);
    if (id == RI_CONTROL_DRIVER_NAME) {
        value->type = RI_TYPE_STRING;
        value->u.str = (char *)RI_DRIVER_NAME_NULL;
        return 0;
    }
    value->type = RI_TYPE_INT32;
    return RI_DRIVER_NOT_ACCEPTED;
}

RtStatus nullCheckInterrupt() {
    drvReportInterrupt();
    RtDriverModuleState *s = drvState();
    if (s && s->interrupt) {
        s->interrupt = 0;
        return RI_DRIVER_STOP;
    }
    return 0;
}

RtStatus nullGetFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    if (set) return 0;
    if (function) *function = drvNullFunction(code);
    return 0;
}

RtStatus answerZero() { return 0; }

RtStatus nullQuery(RtNat32 query, RtData *answer) {
    if (!answer) return RI_ERR_BAD_ARG;
    switch (query) {
    case RI_QUERY_CONTROL_SET:
    case RI_QUERY_CONTROL_GET:
    case RI_QUERY_START:
    case RI_QUERY_TERMINATE:
    case RI_QUERY_CALLBACK:
        memset(answer, 0, sizeof *answer);
        answer->type = RI_TYPE_FUNC;
        answer->u.func = query == RI_QUERY_CONTROL_SET   ? (RtFunc)nullSetControl
                         : query == RI_QUERY_CONTROL_GET ? (RtFunc)nullGetControl
                         : query == RI_QUERY_CALLBACK    ? (RtFunc)nullGetFunction
                                                         : (RtFunc)answerZero;
        return 0;
    case RI_QUERY_NAME:
        memset(answer, 0, sizeof *answer);
        answer->type = RI_TYPE_STRING;
        answer->u.str = (char *)RI_DRIVER_NAME_NULL;
        return 0;
    default: return RiEntryDriver(query, answer);
    }
}

} // namespace

extern "C" {

RtFunc drvNullFunction(RtNat32 code) {
    switch (code) {
    case RI_DRIVER_CHECK_INTERRUPT: return (RtFunc)nullCheckInterrupt;
    case RI_DRIVER_LINE2: return (RtFunc)&RtDrvSignature<RtDrvOpLine2>::constant<RI_DRIVER_NOT_ACCEPTED>;
    case RI_DRIVER_TEXT_INPUT: return (RtFunc)&RtDrvSignature<RtDrvOpTextInput>::constant<-1>;
    case RI_DRIVER_IMAGE_TYPE: return (RtFunc)&RtDrvSignature<RtDrvOpIndex>::constant<0>;
    case RI_DRIVER_BIT_BLT: return (RtFunc)&RtDrvSignature<RtDrvOpBitBlt>::constant<0>;
    case RI_DRIVER_CHANNEL_SUPPORTED: return (RtFunc)&RtDrvSignature<RtDrvOpChannelSupported>::constant<0>;
    default: break;
    }
    switch (code) {
#define X(n, name, Fn)                                                                                               \
    case RI_ID(RI_MODULE_DRIVER, n): return (RtFunc)&RtDrvSignature<Fn>::template constant<RI_DRIVER_NOT_PERFORMED>;
        RI_DRIVER_OPERATIONS(X)
#undef X
    default: return nullptr;
    }
}

RtStatus drvNullQuery(RtNat32 query, RtData *answer) { return nullQuery(query, answer); }

void drvInstallInterruptHandler(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART; // stays installed for the next interrupt
    if (sigaction(SIGINT, &sa, nullptr) == 0) g_handlerInstalled = true;
}

void drvRestoreInterruptHandler(void) {
    if (!g_handlerInstalled) return;
    signal(SIGINT, SIG_DFL);
    g_handlerInstalled = false;
    g_interruptPending = 0;
}

// Moves an interrupt received by the signal handler into the module's flag
// and reports it; formatting and output never run inside the handler.
void drvReportInterrupt(void) {
    if (!g_interruptPending) return;
    g_interruptPending = 0;
    RtDriverModuleState *s = drvState();
    if (s) s->interrupt = 1;
    RiDiagnosticBegin(0, DIAG_INTERRUPT, RI_MODULE_DRIVER);
    RiDiagnosticEnd();
}

RtStatus drvStartBuiltIns(RtDriverModuleState *s) {
    RtStatus status = 0;
    s->nullDriver = RiDriverCreate(drvNullQuery);
    if (s->nullDriver) {
        RiDriverSet(s->nullDriver); // its DisplayBegin answers 258, which is not looked at
        drvInstallInterruptHandler();
    } else {
        status |= 2;
    }
    {
        RtData a;
        memset(&a, 0, sizeof a);
        RiDriverImageQuery(RI_QUERY_START, &a);
        if (a.type == RI_TYPE_FUNC && a.u.func) status |= ((RtProcVoid)a.u.func)();
    }
    s->multipleDriver = RiDriverCreate(drvMultipleQuery);
    if (!s->multipleDriver) status |= 2;
    return status;
}

} // extern "C"
