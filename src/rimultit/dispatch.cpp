// dispatch.cpp - one dispatch of the multithreading module: begin and end,
// the worker functions, run-once records, the scan-line relay set-up and
// write, the image relays and the message exchange with workers.
//
// This kernel's thread layer is serial and offers no workers, so every
// dispatch takes the serial path: the worker entry runs once on the calling
// thread, jobs come straight from the job source, run-once functions always
// run, and scan lines go straight to the caller's writer. The dispatch state
// lives in the registered module record (MtState::origin).
#include <string.h>

#include "quarn/riimage.h"
#include "quarn/rimemman.h"
#include "quarn/rimultit.h"
#include "quarn/risystem.h"
#include "quarn/risysprogress.h"
#include "rimultit/mtint.h"

namespace {

constexpr RtModuleId STANDARD_RENDERER = 12;
constexpr RtControlId RENDERER_OUTPUT = 0xC000Fu; // RtEnum 0xC0001 to 0xC0005
constexpr RtControlId DRIVER_IMAGE_READ = 0x1A0450u;    // RiImageRead (name) -> image
constexpr RtControlId DRIVER_IMAGE_DESTROY = 0x1A0443u; // RiImageDestroy (image) -> status

// The driver module's functions, of their own types.
using ImageReadFunc = decltype(&RiImageRead);
using ImageDestroyFunc = decltype(&RiImageDestroy);

// The registered record that holds the dispatch, or null (after reporting
// that the module is not running).
MtState *dispatchState(const char *function) {
    MtState *s = riMtState();
    if (!s) {
        riMtNotRunning(function);
        return nullptr;
    }
    return s->origin ? s->origin : s;
}

RtStatus noDispatch(const char *function) {
    RiDiagnosticBegin(RI_ERR_BAD_ARG, MT_DIAG_NO_DISPATCH, RI_MODULE_MULTIT);
    RiDiagnosticString(function);
    RiDiagnosticEnd();
    return RI_ERR_BAD_ARG;
}

void clearOnceFlags(MtState *m) {
    for (RtMultiThreadOnce *once = m->onceList; once; once = once->next) once->done = 0;
}

void clearRelay(MtState *m) {
    m->bytesPerScanLine = 0;
    m->pixelsPerScanLine = 0;
    m->scanLines = 0;
    m->outputSetting = 0;
    m->relaySetUp = 0;
    m->relayWriting = 0;
}

// True when once is a record made by RiMultiThreadOnceCreate that is still
// listed; records are only looked into once found.
bool listedUserRecord(MtState *m, const RtMultiThreadOnce *once) {
    for (RtMultiThreadOnce *o = m->onceList; o; o = o->next)
        if (o == once) return !o->perThread;
    return false;
}

// Runs function once per dispatch for the record when a dispatch with
// workers is active, every time otherwise.
RtStatus runGuarded(MtState *m, RtMultiThreadOnce *once, RtMultiThreadFunc function, void *datum) {
    if (!function) return RI_OK;
    if (m && m->active && once) {
        if (once->done) return RI_OK;
        once->done = 1;
    }
    return function(datum);
}

} // namespace

extern "C" {

void riMtOnceFreeAll(MtState *state) {
    RtMultiThreadOnce *once = state->onceList;
    while (once) {
        RtMultiThreadOnce *next = once->next;
        RiDeallocate(once);
        once = next;
    }
    state->onceList = nullptr;
    state->threadOnce = nullptr;
}

// ---- Begin and end --------------------------------------------------------------------

RtStatus RiMultiThreadBegin(RtMultiThreadJobSource *source) {
    MtState *m = dispatchState("RiMultiThreadBegin");
    if (!m) return RI_NOT_STARTED;
    if (!source) return riMtNullArgument("RiMultiThreadBegin", "job source");
    m->source = source;
    clearRelay(m);
    clearOnceFlags(m);
    m->workerStatus = RI_OK;
    // No workers: the dispatch stays inactive and every job runs on the caller.
    m->workerCount = 0;
    m->active = 0;
    return RI_OK;
}

RtStatus RiMultiThreadEnd(void) {
    MtState *m = dispatchState("RiMultiThreadEnd");
    if (!m) return RI_NOT_STARTED;
    RtMultiThreadChannel **channels[] = {&m->requests, &m->jobs, &m->replies};
    for (RtMultiThreadChannel **c : channels) {
        if (*c) RiMultiThreadChannelDestroy(*c);
        *c = nullptr;
    }
    m->source = nullptr; // the caller destroys it next
    m->active = 0;
    clearRelay(m);
    clearOnceFlags(m);
    // The end is reported; what the progress callback answers to it (a host
    // that saw no begin of the dispatch may refuse its end) is no status of
    // the dispatch, which ended whatever the host says.
    RtData value;
    memset(&value, 0, sizeof value);
    RiProgress(RI_PROGRESS_MT_END, &value);
    return RI_OK;
}

RtInt32 RiMultiThreadIsActive(void) {
    MtState *s = riMtState();
    if (!s) return 0;
    return (s->origin ? s->origin : s)->active;
}

RtInt32 RiMultiThreadWorkersStarted(void) {
    MtState *s = riMtState();
    if (!s) return 1;
    return (s->origin ? s->origin : s)->workersStarted;
}

// ---- Workers ---------------------------------------------------------------------------

RtStatus RiMultiThreadWorkersStart(RtMultiThreadWorkerEntry entry) {
    MtState *m = dispatchState("RiMultiThreadWorkersStart");
    if (!m) return RI_NOT_STARTED;
    if (!entry) return riMtNullArgument("RiMultiThreadWorkersStart", "worker entry");
    m->entry = entry;
    return RI_OK;
}

RtStatus RiMultiThreadDispatch(RtMultiThreadJobFunc resultFunction, void *datum) {
    MtState *m = dispatchState("RiMultiThreadDispatch");
    if (!m) return RI_NOT_STARTED;
    if (!m->entry) return riMtNullArgument("RiMultiThreadDispatch", "worker entry");
    // The entry is the only "worker": it runs here, once. What it kept with
    // RiMultiThreadWorkerEnd is the dispatch's answer, so a failed job is
    // not reported as success.
    m->workerStatus = RI_OK;
    m->entry(nullptr);
    return m->workerStatus;
}

RtStatus RiMultiThreadWorkersStop(void) {
    MtState *m = dispatchState("RiMultiThreadWorkersStop");
    if (!m) return RI_NOT_STARTED;
    m->entry = nullptr;
    m->workersStarted = 0;
    return RI_OK;
}

RtStatus RiMultiThreadWorkerBegin(RtMultiThreadFunc initialiseFunction, void *datum) {
    MtState *m = dispatchState("RiMultiThreadWorkerBegin");
    if (!m) return RI_NOT_STARTED;
    return RI_OK; // the main thread needs no set-up
}

RtStatus RiMultiThreadWorkerRun(RtMultiThreadJobFunc jobFunction, void *datum) {
    MtState *m = dispatchState("RiMultiThreadWorkerRun");
    if (!m) return RI_NOT_STARTED;
    if (!jobFunction) return riMtNullArgument("RiMultiThreadWorkerRun", "job function");
    RtStatus status = RI_OK;
    while (!RiMultiThreadJobSourceIsEmpty(m->source)) {
        void *job = nullptr;
        RtNat32 byteCount = 0;
        RtStatus next = RiMultiThreadJobSourceNext(&job, &byteCount, m->source);
        if (next != RI_OK) {
            // A source that claims work but gives none would loop for ever.
            if (next != RI_NO_HANDLER) status |= next;
            break;
        }
        status |= jobFunction(RI_MT_MSG_JOB, job, datum);
    }
    return status;
}

RtStatus RiMultiThreadWorkerEnd(RtMultiThreadFunc closeFunction, void *argument, RtStatus status) {
    MtState *m = dispatchState("RiMultiThreadWorkerEnd");
    if (!m) return RI_NOT_STARTED;
    m->workerStatus |= status;
    return RI_OK;
}

RtInt32 RiMultiThreadWorkerStopped(void) {
    MtState *s = riMtState();
    return s ? s->workerStopped : 0;
}

RtInt32 RiMultiThreadWorkerStarted(void) {
    MtState *s = riMtState();
    return s ? s->workerBegun : 0;
}

RtStatus RiMultiThreadRequestJob(void) {
    return dispatchState("RiMultiThreadRequestJob") ? RI_OK : RI_NOT_STARTED;
}

RtStatus RiMultiThreadRequestJobAndPass(void) {
    return dispatchState("RiMultiThreadRequestJobAndPass") ? RI_OK : RI_NOT_STARTED;
}

RtStatus RiMultiThreadWorkerOutputSetup(RtEnum outputSetting) {
    MtState *s = riMtState();
    if (!s) return riMtNotRunning("RiMultiThreadWorkerOutputSetup");
    s->workerOutput = outputSetting;
    return RI_OK;
}

// ---- Messages with workers ---------------------------------------------------------------

RtStatus RiMultiThreadSendToWorkers(RtInt32 kind, const void *data, RtNat32 byteCount) {
    MtState *m = dispatchState("RiMultiThreadSendToWorkers");
    if (!m) return RI_NOT_STARTED;
    if (!m->active || !m->jobs) return noDispatch("RiMultiThreadSendToWorkers");
    return RiMultiThreadChannelSend(kind, data, byteCount, m->jobs);
}

RtStatus RiMultiThreadReceiveFromWorkers(RtInt32 *kind, void **buffer, RtNat32 *bufferSize) {
    MtState *m = dispatchState("RiMultiThreadReceiveFromWorkers");
    if (!m) return RI_NOT_STARTED;
    if (!m->active || !m->requests) return noDispatch("RiMultiThreadReceiveFromWorkers");
    return RiMultiThreadChannelReceive(kind, buffer, bufferSize, m->requests);
}

RtStatus RiMultiThreadSendToMain(RtInt32 kind, const void *data, RtNat32 byteCount) {
    MtState *m = dispatchState("RiMultiThreadSendToMain");
    if (!m) return RI_NOT_STARTED;
    if (!m->active || !m->requests) return noDispatch("RiMultiThreadSendToMain");
    return RiMultiThreadChannelSend(kind, data, byteCount, m->requests);
}

RtStatus RiMultiThreadReceiveFromMain(RtInt32 *kind, void **buffer, RtNat32 *bufferSize) {
    MtState *m = dispatchState("RiMultiThreadReceiveFromMain");
    if (!m) return RI_NOT_STARTED;
    if (!m->active || !m->jobs) return noDispatch("RiMultiThreadReceiveFromMain");
    return RiMultiThreadChannelReceive(kind, buffer, bufferSize, m->jobs);
}

// ---- Run-once records ----------------------------------------------------------------------

RtMultiThreadOnce *RiMultiThreadOnceCreate(void) {
    MtState *m = dispatchState("RiMultiThreadOnceCreate");
    if (!m) return nullptr;
    RtMultiThreadOnce *once = (RtMultiThreadOnce *)RiAllocate(sizeof(RtMultiThreadOnce));
    if (!once) return nullptr;
    once->done = 0;
    once->perThread = 0;
    once->next = m->onceList;
    m->onceList = once;
    return once;
}

RtStatus RiMultiThreadOnceDestroy(RtMultiThreadOnce *once) {
    MtState *s = riMtState();
    if (!s || !once) return RI_NO_HANDLER;
    MtState *m = s->origin ? s->origin : s;
    for (RtMultiThreadOnce **link = &m->onceList; *link; link = &(*link)->next) {
        if (*link == once && !once->perThread) {
            *link = once->next;
            RiDeallocate(once);
            return RI_OK;
        }
    }
    return RI_NO_HANDLER;
}

RtStatus RiMultiThreadOnceReset(RtMultiThreadOnce *once) {
    MtState *s = riMtState();
    if (!s || !once) return RI_NO_HANDLER;
    MtState *m = s->origin ? s->origin : s;
    if (!listedUserRecord(m, once)) return RI_NO_HANDLER;
    once->done = 0;
    return RI_OK;
}

RtStatus RiMultiThreadRunOnce(RtMultiThreadOnce *once, RtMultiThreadFunc function, void *datum) {
    MtState *s = riMtState();
    MtState *m = s ? (s->origin ? s->origin : s) : nullptr;
    if (m && once && !listedUserRecord(m, once)) once = nullptr; // never look into a stranger
    return runGuarded(m, once, function, datum);
}

RtStatus RiMultiThreadRunOncePerThread(RtMultiThreadFunc function, void *datum) {
    MtState *s = riMtState();
    MtState *m = s ? (s->origin ? s->origin : s) : nullptr;
    return runGuarded(m, s ? s->threadOnce : nullptr, function, datum);
}

// ---- Scan-line relay ------------------------------------------------------------------------

RtStatus RiMultiThreadScanLineSetup(RtNat32 bytesPerPixel, RtNat32 pixelsPerScanLine, RtNat32 scanLines) {
    MtState *m = dispatchState("RiMultiThreadScanLineSetup");
    if (!m) return RI_NOT_STARTED;
    m->pixelsPerScanLine = pixelsPerScanLine;
    m->bytesPerScanLine = (size_t)bytesPerPixel * pixelsPerScanLine;
    m->scanLines = scanLines;
    m->outputSetting = 0;
    if (RiModuleIsInitialised(STANDARD_RENDERER, 0) == RI_OK) {
        RtData value;
        memset(&value, 0, sizeof value);
        if (RiControlGet(RENDERER_OUTPUT, &value) == RI_OK && value.type == RI_TYPE_ENUM)
            m->outputSetting = value.u.n32;
    }
    m->relaySetUp = 1;
    return RI_OK;
}

RtStatus RiMultiThreadScanLineWrite(RtInt32 line, void *data, RtMultiThreadScanWriter writer) {
    // Without an active dispatch the line goes straight to the writer.
    if (!writer) return riMtNullArgument("RiMultiThreadScanLineWrite", "writer");
    return writer(line, data);
}

// ---- Images -------------------------------------------------------------------------------------

void *RiMultiThreadImageRead(const char *name) {
    if (!name) {
        riMtNullArgument("RiMultiThreadImageRead", "name");
        return nullptr;
    }
    ImageReadFunc read = (ImageReadFunc)RiCallBackGet(DRIVER_IMAGE_READ);
    return read ? read(name) : nullptr;
}

RtStatus RiMultiThreadImageDestroy(void *image) {
    if (!image) return riMtNullArgument("RiMultiThreadImageDestroy", "image");
    ImageDestroyFunc destroy = (ImageDestroyFunc)RiCallBackGet(DRIVER_IMAGE_DESTROY);
    return destroy ? destroy(static_cast<RtImage *>(image)) : RI_NO_HANDLER;
}

} // extern "C"
