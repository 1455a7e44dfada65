// multit.cpp - the multithreading module (module 82, "rimultit"): its query
// function, the module record with its start and terminate handlers, the
// controls, the execute handler, the callback handler that publishes the
// module's interface by id, the relay functions answered for driver
// operation ids, and the context copy and destroy callbacks.
//
// The module record is made by the start handler, registered as module 82's
// context and freed by the terminate handler. The relay driver that workers
// draw through is made at the first dispatch with workers (dispatch.cpp) and
// destroyed here when the module terminates.
#include <string.h>

#include <mutex>

#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "rimultit/mtint.h"
#include "risystem/modentry.h"
#include "risystem/sysint.h"

namespace {

constexpr RtNat32 BUILD_TIME = 0x4017D7D7u;
constexpr const char *MODULE_NAME = "rimultit";
constexpr const char *BUILD_TAG = "mt";

// Driver operation ids answered with relay functions.
constexpr RtControlId DRIVER_FIRST = 0x1A0001u;
constexpr RtControlId DRIVER_LAST = 0x1A0034u;
constexpr RtControlId DRIVER_IMAGE_BEGIN = 0x1A0003u;
constexpr RtControlId DRIVER_SCAN_RGB_NAT8 = 0x1A000Fu;
constexpr RtControlId DRIVER_SCAN_RGB_FLOAT = 0x1A0010u;
constexpr RtControlId DRIVER_SCAN_RGBA_FLOAT = 0x1A0032u;
constexpr RtControlId DRIVER_TEXT_INPUT = 0x1A0016u;
constexpr RtControlId DRIVER_TEXT_OUTPUT = 0x1A0017u;
constexpr RtControlId DRIVER_CHECK_INTERRUPT = 0x1A001Au;
constexpr RtControlId DRIVER_LINE2 = 0x1A001Cu;

constexpr RtNat32 MAX_RELAYED_TEXT = 254; // longer texts are dropped on a worker

MtState *gState; // the registered record; null while the module is stopped
std::mutex sharedMutex; // see riMtLock

using DriverTextOutput = RtStatus (*)(const char *text);
using DriverCheckInterrupt = RtStatus (*)(void);

// ---- Controls --------------------------------------------------------------------

RtType controlType(RtControlId id) {
    switch (id) {
    case RI_CONTROL_MT_THREADS: return RI_TYPE_INT32;
    case RI_CONTROL_MT_QUEUE:
    case RI_CONTROL_MT_MIN_ROWS:
    case RI_CONTROL_MT_POLL: return RI_TYPE_NAT32;
    case RI_CONTROL_MT_REGION_KIND: return RI_TYPE_ENUM;
    case RI_CONTROL_MT_RELAY: return RI_TYPE_BOOLEAN;
    default: return RI_TYPE_NULL;
    }
}

RtStatus controlSet(RtControlId id, const RtData *value) {
    RtType type = controlType(id);
    if (type == RI_TYPE_NULL) return RI_NOTHING;
    if (!gState) return RI_NO_HANDLER;
    if (!value || value->type != type) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_MT_THREADS: __atomic_store_n(&gState->threads, value->u.i32, __ATOMIC_RELAXED); break;
    case RI_CONTROL_MT_QUEUE: gState->queueSize = value->u.n32; break;
    case RI_CONTROL_MT_MIN_ROWS: gState->minRows = value->u.n32; break;
    case RI_CONTROL_MT_REGION_KIND: gState->regionKind = value->u.n32; break;
    case RI_CONTROL_MT_POLL: gState->poll = value->u.n32; break;
    default: gState->relay = value->u.n32; break;
    }
    return RI_OK;
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RtType type = controlType(id);
    if (type == RI_TYPE_NULL) return RI_NOTHING;
    if (!gState) return RI_NO_HANDLER;
    if (!value) return RI_ERR_BAD_ARG;
    memset(value, 0, sizeof *value);
    value->type = type;
    switch (id) {
    case RI_CONTROL_MT_THREADS: value->u.i32 = gState->threads; break;
    case RI_CONTROL_MT_QUEUE: value->u.n32 = gState->queueSize; break;
    case RI_CONTROL_MT_MIN_ROWS: value->u.n32 = gState->minRows; break;
    case RI_CONTROL_MT_REGION_KIND: value->u.n32 = gState->regionKind; break;
    case RI_CONTROL_MT_POLL: value->u.n32 = gState->poll; break;
    default: value->u.n32 = gState->relay; break;
    }
    return RI_OK;
}

RtStatus moduleExecute(RtNat32 id) { return id == RI_EXECUTE_MT ? RI_NO_HANDLER : RI_ERR_BAD_ARG; }

const char *processText(char *) { return "General"; }

// ---- Start and terminate ------------------------------------------------------------

void freeState(MtState *s) {
    if (!s) return;
    if (s->messages) RiFreeListDestroy(s->messages);
    if (s->nodes) RiFreeListDestroy(s->nodes);
    RiThreadLockDestroy(s->waitLock);
    RiThreadSignalDestroy(s->waitPut);
    RiThreadSignalDestroy(s->waitGet);
    riMtOnceFreeAll(s);
    RiDeallocate(s);
}

// The context copy for another thread: the whole record with its own
// run-once record and cleared worker flags.
RtStatus contextCopy(void *record, void **copy) {
    if (!record || !copy) return RI_ERR_BAD_ARG;
    MtState *from = (MtState *)record;
    MtState *origin = from->origin ? from->origin : from;
    MtState *s = (MtState *)RiAllocate(sizeof(MtState));
    RtMultiThreadOnce *once = (RtMultiThreadOnce *)RiAllocate(sizeof(RtMultiThreadOnce));
    if (!s || !once) {
        RiDeallocate(s);
        RiDeallocate(once);
        *copy = nullptr;
        return RI_ERR_NO_MEMORY;
    }
    // Only what stays fixed while workers run is copied: the main thread
    // goes on changing its dispatch fields meanwhile.
    memset(s, 0, sizeof *s);
    s->origin = origin;
    s->threads = __atomic_load_n(&from->threads, __ATOMIC_RELAXED);
    s->queueSize = from->queueSize;
    s->minRows = from->minRows;
    s->regionKind = from->regionKind;
    s->poll = from->poll;
    s->relay = from->relay;
    s->statusWord = from->statusWord;
    s->messages = from->messages;
    s->nodes = from->nodes;
    s->waitLock = from->waitLock;
    s->waitPut = from->waitPut;
    s->waitGet = from->waitGet;
    s->source = from->source;
    s->requests = from->requests;
    s->jobs = from->jobs;
    s->replies = from->replies;
    s->workerCount = from->workerCount;
    s->workerOutput = from->workerOutput;
    s->bytesPerScanLine = from->bytesPerScanLine;
    s->pixelsPerScanLine = from->pixelsPerScanLine;
    s->scanLines = from->scanLines;
    s->outputSetting = from->outputSetting;
    s->relaySetUp = from->relaySetUp;
    once->done = 0;
    once->perThread = 1;
    s->threadOnce = once;
    s->requested = 0;
    riMtLock();
    once->next = origin->onceList;
    origin->onceList = once;
    riMtUnlock();
    *copy = s;
    return RI_OK;
}

// Frees a copy made by contextCopy with its run-once record; the registered
// record itself is left alone.
RtStatus contextDestroy(void *record) {
    MtState *s = (MtState *)record;
    if (!s || s->origin == s || s == gState) return RI_OK;
    if (gState && s->origin == gState) {
        riMtLock();
        for (RtMultiThreadOnce **link = &gState->onceList; *link; link = &(*link)->next) {
            if (*link == s->threadOnce) {
                *link = s->threadOnce->next;
                RiDeallocate(s->threadOnce);
                break;
            }
        }
        riMtUnlock();
    }
    RiDeallocate(s);
    return RI_OK;
}

RtStatus moduleStart() {
    if (gState) return RI_OK;
    MtState *s = (MtState *)RiAllocate(sizeof(MtState));
    if (!s) return RI_ERR_NO_MEMORY;
    memset(s, 0, sizeof *s);
    s->origin = s;

    RtData word;
    memset(&word, 0, sizeof word);
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == RI_OK && word.type == RI_TYPE_GENERICPTR)
        s->statusWord = (RtNat32 *)word.u.ptr;

    s->waitLock = RiThreadLockCreate();
    s->waitPut = RiThreadSignalCreate();
    s->waitGet = RiThreadSignalCreate();
    s->threadOnce = (RtMultiThreadOnce *)RiAllocate(sizeof(RtMultiThreadOnce));
    if (s->threadOnce) {
        memset(s->threadOnce, 0, sizeof *s->threadOnce);
        s->threadOnce->perThread = 1;
        s->onceList = s->threadOnce;
    }

    s->threads = -1;
    s->queueSize = 16;
    s->minRows = 4;
    s->regionKind = 0;
    s->poll = 16;
    s->relay = RI_TRUE;

    s->messages = RiFreeListCreate(RI_FREELIST_MT_MESSAGES, sizeof(MtMessage));
    s->nodes = RiFreeListCreate(RI_FREELIST_MT_NODES, sizeof(MtQueueNode));
    if (!s->waitLock || !s->waitPut || !s->waitGet || !s->threadOnce || !s->messages || !s->nodes) {
        freeState(s);
        return RI_ERR_NO_MEMORY;
    }
    RtStatus status = RiContextRegister(RI_MODULE_MULTIT, s, contextCopy, contextDestroy, nullptr);
    if (status != RI_OK) {
        freeState(s);
        return status;
    }
    gState = s;
    return RI_OK;
}

RtStatus moduleTerminate() {
    if (!gState) return RI_OK;
    MtState *s = gState;
    // Channels left by a dispatch that never ended go with the record.
    RtMultiThreadChannel *channels[] = {s->requests, s->jobs, s->replies};
    for (RtMultiThreadChannel *c : channels)
        if (c) RiMultiThreadChannelDestroy(c);
    if (s->relayDriver) RiDriverDestroy(s->relayDriver);
    s->relayDriver = nullptr;
    RiDeallocate(s->receiveBuffer);
    RiDeallocate(s->handles);
    RtStatus status = RiContextUnregister(RI_MODULE_MULTIT);
    gState = nullptr;
    freeState(s);
    return status;
}

// ---- Relay functions: the answers for driver operation ids ----------------------------

RtStatus relayNothing() { return RI_OK; }

RtStatus relayImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    MtState *s = riMtState();
    if (s) s->pixelsPerScanLine = (RtNat32)x1 - (RtNat32)x0 + 1u;
    return RI_OK;
}

// A scan line drawn on a worker goes to the main thread as a result message.
// It wakes no main thread that waits: the worker's request for its next job
// (or its stop) follows and wakes it, and it then writes the job's lines in
// their order. A main thread woken for one line a row would take a worker's
// processor from it every row.
RtStatus relayScanLine(RtInt32 line, void *pixels) {
    MtState *s = riMtState();
    if (!s || !s->requests) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, MT_DIAG_NO_DISPATCH, RI_MODULE_MULTIT);
        RiDiagnosticString("the scan-line relay");
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    RtNat32 length = s->bytesPerScanLine > 0xFFFFFFFFu ? 0xFFFFFFFFu : (RtNat32)s->bytesPerScanLine;
    return riMtSendQuiet(line, pixels, pixels ? length : 0, s->requests);
}

RtInt32 relayTextInput(char *, RtInt32) { return -1; }

RtStatus relayTextOutput(const char *text) {
    MtState *s = riMtState();
    if (!s) return RI_OK;
    if (s->workerBegun) {
        MtState *m = s->origin ? s->origin : s;
        if (!text || !m->requests) return RI_OK;
        size_t length = strlen(text);
        if (length > MAX_RELAYED_TEXT) return RI_OK;
        return RiMultiThreadChannelSend(RI_MT_MSG_TEXT, text, (RtNat32)length + 1, m->requests);
    }
    // The main thread writes through the current driver itself (never back
    // into this relay, which would call itself for ever).
    DriverTextOutput output = (DriverTextOutput)RiCallBackGet(DRIVER_TEXT_OUTPUT);
    if (text && output && output != relayTextOutput) output(text);
    return RI_OK;
}

RtStatus relayCheckInterrupt() { return riMtRelayCheckInterrupt(); }

RtStatus relayLine2() { return 0x100u; }

RtStatus relayUnsupported() { return 0x102u; }

RtFunc relayFunction(RtControlId id) {
    switch (id) {
    case 0x1A0001u:
    case 0x1A0002u:
    case 0x1A0004u:
    case 0x1A0020u:
    case 0x1A002Eu: return (RtFunc)relayNothing;
    case DRIVER_IMAGE_BEGIN: return (RtFunc)relayImageBegin;
    case DRIVER_SCAN_RGB_NAT8:
    case DRIVER_SCAN_RGB_FLOAT:
    case DRIVER_SCAN_RGBA_FLOAT: return (RtFunc)relayScanLine;
    case DRIVER_TEXT_INPUT: return (RtFunc)relayTextInput;
    case DRIVER_TEXT_OUTPUT: return (RtFunc)relayTextOutput;
    case DRIVER_CHECK_INTERRUPT: return (RtFunc)relayCheckInterrupt;
    case DRIVER_LINE2: return (RtFunc)relayLine2;
    case RI_CALLBACK_MT_RELAY_ONCE_CREATE: return (RtFunc)RiMultiThreadOnceCreate;
    case RI_CALLBACK_MT_RELAY_RUN_ONCE: return (RtFunc)RiMultiThreadRunOnce;
    case RI_CALLBACK_MT_RELAY_ONCE_DESTROY: return (RtFunc)RiMultiThreadOnceDestroy;
    case RI_CALLBACK_MT_RELAY_IMAGE_READ: return (RtFunc)RiMultiThreadImageRead;
    case RI_CALLBACK_MT_RELAY_IMAGE_DESTROY: return (RtFunc)RiMultiThreadImageDestroy;
    case RI_CALLBACK_MT_RELAY_IS_ACTIVE:
    case RI_CALLBACK_MT_RELAY_IS_ACTIVE_2: return (RtFunc)RiMultiThreadIsActive;
    case RI_CALLBACK_MT_RELAY_SCAN_LINE_WRITE: return (RtFunc)RiMultiThreadScanLineWrite;
    default:
        if (id >= DRIVER_FIRST && id <= DRIVER_LAST) return (RtFunc)relayUnsupported;
        return nullptr;
    }
}

// ---- Callback handler ---------------------------------------------------------------

RtStatus noOperation() { return RI_OK; }

constexpr RtControlId CALLBACK_FIRST = 0x520400u;

// The functions of ids 0x520400 to 0x520436, in id order.
const RtFunc CALLBACKS[] = {
    (RtFunc)RiMultiThreadRunOncePerThread,   // 0x520400
    (RtFunc)RiMultiThreadOnceDestroy,        // 0x520401
    (RtFunc)RiMultiThreadRunOnce,            // 0x520402
    (RtFunc)RiMultiThreadOnceReset,          // 0x520403
    (RtFunc)RiMultiThreadOnceCreate,         // 0x520404
    (RtFunc)RiMultiThreadJobSourceHasWork,   // 0x520405
    (RtFunc)noOperation,                     // 0x520406
    (RtFunc)RiMultiThreadJobSourceGetData,   // 0x520407
    (RtFunc)RiMultiThreadJobSourceIsEmpty,   // 0x520408
    (RtFunc)RiMultiThreadJobSourceNext,      // 0x520409
    (RtFunc)RiMultiThreadJobSourceReset,     // 0x52040A
    (RtFunc)RiMultiThreadJobSourceDestroy,   // 0x52040B
    (RtFunc)RiMultiThreadListJobsCreate,     // 0x52040C
    (RtFunc)RiMultiThreadRegionJobsCreate,   // 0x52040D
    (RtFunc)RiMultiThreadRegionJobsCreateAlt, // 0x52040E
    (RtFunc)RiMultiThreadJobSourceCreate,    // 0x52040F
    (RtFunc)RiMultiThreadIsActive,           // 0x520410
    (RtFunc)RiMultiThreadSendToWorkers,      // 0x520411
    (RtFunc)RiMultiThreadReceiveFromWorkers, // 0x520412
    (RtFunc)RiMultiThreadSendToMain,         // 0x520413
    (RtFunc)RiMultiThreadReceiveFromMain,    // 0x520414
    (RtFunc)RiMultiThreadIsActive,           // 0x520415
    (RtFunc)RiMultiThreadWorkersStarted,     // 0x520416
    (RtFunc)RiMultiThreadDrain,              // 0x520417
    (RtFunc)RiMultiThreadEnd,                // 0x520418
    (RtFunc)RiMultiThreadBegin,              // 0x520419
    (RtFunc)RiMultiThreadRequestJobAndPass,  // 0x52041A
    (RtFunc)RiMultiThreadRequestJob,         // 0x52041B
    (RtFunc)RiMultiThreadWorkerRun,          // 0x52041C
    (RtFunc)RiMultiThreadWorkerEnd,          // 0x52041D
    (RtFunc)RiMultiThreadWorkerBegin,        // 0x52041E
    (RtFunc)RiMultiThreadWorkerStopped,      // 0x52041F
    (RtFunc)RiMultiThreadWorkerStarted,      // 0x520420
    (RtFunc)RiMultiThreadDispatch,           // 0x520421
    (RtFunc)RiMultiThreadWorkersStop,        // 0x520422
    (RtFunc)RiMultiThreadWorkersStart,       // 0x520423
    (RtFunc)RiMultiThreadWorkerOutputSetup,  // 0x520424
    (RtFunc)RiMultiThreadScanLineWrite,      // 0x520425
    (RtFunc)RiMultiThreadScanLineSetup,      // 0x520426
    (RtFunc)RiMultiThreadImageDestroy,       // 0x520427
    (RtFunc)RiMultiThreadImageRead,          // 0x520428
    (RtFunc)RiMultiThreadChannelReceive,     // 0x520429
    (RtFunc)RiMultiThreadChannelSend,        // 0x52042A
    (RtFunc)RiMultiThreadChannelDestroy,     // 0x52042B
    (RtFunc)RiMultiThreadChannelCreate,      // 0x52042C
    (RtFunc)RiMultiThreadFifoGetCount,       // 0x52042D
    (RtFunc)RiMultiThreadStackPop,           // 0x52042E
    (RtFunc)RiMultiThreadStackPush,          // 0x52042F
    (RtFunc)RiMultiThreadStackDestroy,       // 0x520430
    (RtFunc)RiMultiThreadStackCreate,        // 0x520431
    (RtFunc)RiMultiThreadQueueGetCount,      // 0x520432
    (RtFunc)RiMultiThreadQueueGet,           // 0x520433
    (RtFunc)RiMultiThreadQueuePut,           // 0x520434
    (RtFunc)RiMultiThreadQueueDestroy,       // 0x520435
    (RtFunc)RiMultiThreadQueueCreate,        // 0x520436
};
constexpr RtNat32 CALLBACK_COUNT = sizeof CALLBACKS / sizeof CALLBACKS[0];
static_assert(CALLBACK_COUNT == 0x37, "one function per id 0x520400 to 0x520436");

// Get (mode 0) answers the function of the id, or null and 2; set is refused.
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (mode != 0) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc found = nullptr;
    if (id >= CALLBACK_FIRST && id - CALLBACK_FIRST < CALLBACK_COUNT)
        found = CALLBACKS[id - CALLBACK_FIRST];
    else
        found = relayFunction(id);
    *function = found;
    return found ? RI_OK : RI_NO_HANDLER;
}

const RtModuleDescription multiThreadModule = {
    .id = RI_MODULE_MULTIT,
    .name = MODULE_NAME,
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .callBack = moduleCallBack,
    .processText = processText,
};

} // namespace

extern "C" {

void riMtLock(void) { sharedMutex.lock(); }
void riMtUnlock(void) { sharedMutex.unlock(); }

int riMtWaitAllowed(void) {
    return gState && __atomic_load_n(&gState->threads, __ATOMIC_RELAXED) >= 1 && RiSysThreadsExist();
}

RtNat32 riMtLoad(const RtNat32 *word) { return word ? __atomic_load_n(word, __ATOMIC_ACQUIRE) : 0; }
void riMtOr(RtNat32 *word, RtNat32 bits) {
    if (word) __atomic_fetch_or(word, bits, __ATOMIC_ACQ_REL);
}

// Counts the poll down; at zero asks the main thread's interrupt check (a
// poll message) and starts the count again. Answers the interrupt bits the
// main thread last saw, with the send's status when a poll was sent.
RtStatus riMtRelayCheckInterrupt(void) {
    MtState *s = riMtState();
    if (!s) return RI_OK;
    MtState *m = s->origin ? s->origin : s;
    RtStatus sent = RI_OK;
    if (s->pollCountdown > 0) s->pollCountdown--;
    if (s->pollCountdown == 0) {
        if (m->requests) sent = RiMultiThreadChannelSend(RI_MT_MSG_POLL, nullptr, 0, m->requests);
        s->pollCountdown = s->poll;
    }
    return riMtLoad(&m->interruptBits) | sent;
}

MtState *riMtState(void) {
    if (!gState) return nullptr;
    MtState *context = (MtState *)RiContext(RI_MODULE_MULTIT);
    return context ? context : gState;
}

RtStatus riMtNullArgument(const char *function, const char *argument) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, MT_DIAG_NULL_ARG, RI_MODULE_MULTIT);
    RiDiagnosticString(function);
    RiDiagnosticString(argument);
    RiDiagnosticEnd();
    return RI_ERR_BAD_ARG;
}

RtStatus riMtNotRunning(const char *function) {
    RiDiagnosticBegin(RI_NOT_STARTED, MT_DIAG_NOT_RUNNING, RI_MODULE_MULTIT);
    RiDiagnosticString(function);
    RiDiagnosticEnd();
    return RI_NOT_STARTED;
}

RtStatus riMtWouldWait(const char *what, const char *state) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, MT_DIAG_WOULD_WAIT, RI_MODULE_MULTIT);
    RiDiagnosticString(what);
    RiDiagnosticString(state);
    RiDiagnosticEnd();
    return RI_ERR_BAD_ARG;
}

RtStatus RiEntryMultiThread(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&multiThreadModule, query, answer);
}

} // extern "C"
