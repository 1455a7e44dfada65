// dispatch.cpp - one dispatch of the multithreading module: begin and end,
// the worker functions, run-once records, the scan-line relay set-up and
// write, the image relays and the message exchange with workers.
//
// A dispatch has workers when the host asked for them (control 0x520001 at
// 1 or more) and its job source has enough work. The calling thread is then
// the main thread: it starts the workers, hands out jobs over the job
// channel, and does on their behalf what only it may do (driver output,
// text, interrupt checks, image files, progress), answering the messages
// they send on the request channel. Otherwise the dispatch takes the serial
// path: the worker entry runs once on the calling thread, jobs come straight
// from the job source, run-once functions always run, and scan lines go
// straight to the caller's writer. The dispatch state lives in the
// registered module record (MtState::origin); a worker's own flags live in
// its copy of the record.
#include <string.h>

#include <mutex>

#include "quarn/ridriver.h"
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
constexpr RtControlId SCREEN_BUFFER_CURRENT = 0x450001u; // RiScreenBufferGet () -> buffer
constexpr RtNat32 JOBS_PRIMED_PER_WORKER = 2;

// The driver module's functions, of their own types.
using ImageReadFunc = decltype(&RiImageRead);
using ImageDestroyFunc = decltype(&RiImageDestroy);
using ScreenBufferCurrent = void *(*)(void);
using InterruptCheck = RtStatus (*)(void);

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
    riMtLock();
    for (RtMultiThreadOnce *once = m->onceList; once; once = once->next) once->done = 0;
    riMtUnlock();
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
// listed; records are only looked into once found. Called under riMtLock.
bool listedUserRecord(MtState *m, const RtMultiThreadOnce *once) {
    for (RtMultiThreadOnce *o = m->onceList; o; o = o->next)
        if (o == once) return !o->perThread;
    return false;
}

// Runs function once per dispatch for the record when a dispatch with
// workers is active, every time otherwise.
RtStatus runGuarded(MtState *m, RtMultiThreadOnce *once, RtMultiThreadFunc function, void *datum) {
    if (!function) return RI_OK;
    if (m && __atomic_load_n(&m->active, __ATOMIC_ACQUIRE) && once) {
        if (__atomic_exchange_n(&once->done, 1, __ATOMIC_ACQ_REL)) return RI_OK;
    }
    return function(datum);
}

// The number of workers the host asked for; 0 for the serial kernel.
RtNat32 workersAsked(const MtState *m) {
    RtInt32 n = __atomic_load_n(&m->threads, __ATOMIC_RELAXED);
    return n >= 1 ? (RtNat32)n : 0u;
}

// True on a worker of the running dispatch: the calling thread's copy of the
// record, or null.
MtState *workerRecord(MtState *m) {
    if (RiThreadSelf() == RiThreadMain() || !m->active) return nullptr;
    MtState *s = riMtState();
    return s && s != m ? s : nullptr;
}

// Forwards progress to the kernel's callback saved at begin, on the main
// thread only.
RtStatus forwardProgress(RtNat32 id, const RtData *value) {
    if (RiThreadSelf() != RiThreadMain()) return RI_OK;
    MtState *s = riMtState();
    MtState *m = s ? (s->origin ? s->origin : s) : nullptr;
    if (!m || !m->savedProgress) return RI_OK;
    return m->savedProgress(id, value);
}

// Tells every worker not yet told to stop (counted as stops sent).
RtStatus sendStops(MtState *m) {
    RtStatus status = RI_OK;
    while (m->stopsSent < m->created) {
        status |= riMtSendSure(RI_MT_MSG_STOP, nullptr, 0, m->jobs);
        m->stopsSent++;
    }
    return status;
}

RtStatus sendJobs(MtState *m, RtNat32 count) {
    RtStatus status = RI_OK;
    for (RtNat32 n = 0; n < count && !RiMultiThreadJobSourceIsEmpty(m->source); n++) {
        void *job = nullptr;
        RtNat32 bytes = 0;
        RtStatus next = RiMultiThreadJobSourceNext(&job, &bytes, m->source);
        if (next != RI_OK) break;
        RtStatus sent = riMtSendSure(RI_MT_MSG_JOB, job, bytes, m->jobs);
        status |= sent;
        // A job whose bytes could not be copied still goes (its job
        // function then refuses it); one that could not be queued is lost.
        if (sent != RI_OK && sent != RI_ERR_NO_MEMORY) break;
        m->jobsSent++;
    }
    return status;
}

void resetProgress(MtState *m) {
    m->progressSum = 0;
    m->progressStep = m->scanLines ? 100.0 / m->scanLines : 0.0;
}

// A result: to the result function, then progress.
RtStatus passResult(MtState *m, RtInt32 kind, void *payload) {
    RtStatus status = m->resultFunction ? m->resultFunction(kind, payload, m->resultDatum) : RI_OK;
    if (m->savedProgress) {
        m->progressSum += m->progressStep;
        RtData value;
        memset(&value, 0, sizeof value);
        value.type = RI_TYPE_DOUBLE;
        value.u.d = m->progressSum;
        RiProgress(RI_PROGRESS_MT_RESULT, &value);
    }
    return status;
}

// What every loop of the main thread does for a message that is not about
// jobs: text, image files, results; stop reports are counted. Answers the
// status of the handling.
RtStatus handleCommon(MtState *m, RtInt32 kind, void *payload, RtNat32 length) {
    switch (kind) {
    case RI_MT_MSG_STOP: m->stopped++; return RI_OK;
    case RI_MT_MSG_TEXT:
        if (payload && length > 0) {
            ((char *)payload)[length - 1] = '\0';
            RiDriverTextOutput(nullptr, (const char *)payload);
        }
        return RI_OK;
    case RI_MT_MSG_IMAGE_READ: {
        void *image = nullptr;
        if (payload && length > 0) {
            ((char *)payload)[length - 1] = '\0';
            ImageReadFunc read = (ImageReadFunc)RiCallBackGet(DRIVER_IMAGE_READ);
            image = read ? read((const char *)payload) : nullptr;
        }
        return riMtSendSure(RI_MT_MSG_REPLY, &image, sizeof image, m->replies);
    }
    case RI_MT_MSG_IMAGE_DESTROY: {
        RtStatus answer = RI_NO_HANDLER;
        void *image = nullptr;
        if (payload && length >= sizeof image) memcpy(&image, payload, sizeof image);
        ImageDestroyFunc destroy = (ImageDestroyFunc)RiCallBackGet(DRIVER_IMAGE_DESTROY);
        if (image && destroy) answer = destroy(static_cast<RtImage *>(image));
        return riMtSendSure(RI_MT_MSG_REPLY, &answer, sizeof answer, m->replies);
    }
    default:
        if (kind >= 0) return passResult(m, kind, payload);
        return RI_OK; // -8, and anything unknown, is ignored
    }
}

// Receives one message from the request channel into the module's buffer.
RtStatus receiveRequest(MtState *m, RtInt32 *kind, void **payload, RtNat32 *length) {
    *kind = 0;
    RtStatus status = riMtChannelReceive(m->requests, kind, &m->receiveBuffer, &m->receiveSize, length);
    *payload = *length ? m->receiveBuffer : nullptr;
    return status;
}

// The failure status a -3 message carries (an interrupt when it has none).
RtStatus failureOf(void *payload, RtNat32 length) {
    RtStatus failure = RI_INTERRUPTED;
    if (payload && length >= sizeof failure) memcpy(&failure, payload, sizeof failure);
    return failure ? failure : RI_INTERRUPTED;
}

// Handles what the request channel holds now, as the loops do; jobs are no
// longer handed out. Answers the failures found.
RtStatus drainRequests(MtState *m) {
    RtStatus status = RI_OK;
    for (RtNat32 n = m->requests ? riMtChannelCount(m->requests) : 0; n > 0; n--) {
        RtInt32 kind;
        void *payload;
        RtNat32 length;
        if (receiveRequest(m, &kind, &payload, &length) != RI_OK) continue;
        if (kind == RI_MT_MSG_FAILED)
            status |= failureOf(payload, length);
        else if (kind != RI_MT_MSG_REQUEST && kind != RI_MT_MSG_POLL && kind != RI_MT_MSG_READY)
            handleCommon(m, kind, payload, length);
    }
    return status;
}

// Makes the relay driver (once), leaving the current driver as it was.
void makeRelayDriver(MtState *m) {
    if (m->relayDriver || RiModuleIsInitialised(RI_MODULE_DRIVER, 0) != RI_OK) return;
    RtDriver *current = RiDriverGet();
    // The relay is drawn through by workers only. While the driver mode lets
    // the first driver made become current, it would take that place and end
    // the display of the driver the render draws on; mode 1 leaves it alone.
    RtData mode;
    memset(&mode, 0, sizeof mode);
    const bool haveMode = RiControlGet(RI_CONTROL_DRIVER_MODE, &mode) == RI_OK;
    if (haveMode && mode.u.n32 == 0) {
        RtData leave = mode;
        leave.u.n32 = 1;
        RiControlSet(RI_CONTROL_DRIVER_MODE, &leave);
    }
    m->relayDriver = RiDriverCreate(RiEntryMultiThread);
    if (haveMode && mode.u.n32 == 0) RiControlSet(RI_CONTROL_DRIVER_MODE, &mode);
    if (current && RiDriverGet() != current) RiDriverSet(current);
}

void freeChannels(MtState *m) {
    RtMultiThreadChannel **channels[] = {&m->requests, &m->jobs, &m->replies};
    for (RtMultiThreadChannel **c : channels) {
        if (*c) RiMultiThreadChannelDestroy(*c);
        *c = nullptr;
    }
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
    m->workerCount = workersAsked(m);
    m->active = 0;
    m->interruptBits = 0;
    m->screenBuffer = nullptr;
    // No workers, or too little work for them: every job runs on the caller.
    if (m->workerCount == 0 || !RiMultiThreadJobSourceHasWork(source)) {
        m->workerCount = 0;
        return RI_OK;
    }
    RtData nothing;
    memset(&nothing, 0, sizeof nothing);
    RiProgress(RI_PROGRESS_MT_BEGIN, &nothing);
    makeRelayDriver(m);
    if (ScreenBufferCurrent current = (ScreenBufferCurrent)RiCallBackGet(SCREEN_BUFFER_CURRENT))
        m->screenBuffer = current();
    m->requests = RiMultiThreadChannelCreate("requests");
    m->jobs = RiMultiThreadChannelCreate("jobs");
    m->replies = RiMultiThreadChannelCreate("replies");
    if (!m->requests || !m->jobs || !m->replies) {
        freeChannels(m);
        m->workerCount = 0;
        return RI_ERR_NO_MEMORY;
    }
    m->savedProgress = (RtProgressCallBack)RiCallBackGet(RI_CALLBACK_PROGRESS);
    m->progressReplaced = RiCallBackSet(RI_CALLBACK_PROGRESS, (RtFunc)forwardProgress) == RI_OK;
    resetProgress(m);
    riMtRegionShare(source, m->workerCount);
    __atomic_store_n(&m->active, 1, __ATOMIC_RELEASE);
    return RI_OK;
}

RtStatus RiMultiThreadEnd(void) {
    MtState *m = dispatchState("RiMultiThreadEnd");
    if (!m) return RI_NOT_STARTED;
    // Workers still running are stopped first: the channels go now.
    if (m->workersStarted && m->created) RiMultiThreadWorkersStop();
    freeChannels(m);
    if (m->active) riMtRegionShare(m->source, 0);
    m->source = nullptr; // the caller destroys it next
    __atomic_store_n(&m->active, 0, __ATOMIC_RELEASE);
    clearRelay(m);
    if (m->progressReplaced) RiCallBackSet(RI_CALLBACK_PROGRESS, (RtFunc)m->savedProgress);
    m->progressReplaced = 0;
    m->savedProgress = nullptr;
    m->screenBuffer = nullptr;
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
    if (!m->active || m->workersStarted) return RI_OK;
    m->savedInterrupt = RiCallBackGet(RI_DRIVER_CHECK_INTERRUPT);
    m->created = m->stopsSent = m->stopped = 0;
    m->requestsReceived = m->jobsSent = 0;
    m->passWanted = 0;
    m->extBegun = 0;
    m->resultFunction = nullptr;
    m->resultDatum = nullptr;
    m->handles = (RtThread **)RiAllocate(m->workerCount * sizeof(RtThread *));
    m->workersStarted = 1;
    // The standard renderer's output setting read at the relay's set-up is
    // what every worker's relay draws in. The renderer's record is shared by
    // all threads: it is set here, once, before any worker begins, not by
    // each worker as it begins, which would write it while workers that began
    // before it may read it.
    if (m->relaySetUp && m->relayDriver && m->outputSetting &&
        RiModuleIsInitialised(STANDARD_RENDERER, 0) == RI_OK) {
        RtData output;
        memset(&output, 0, sizeof output);
        output.type = RI_TYPE_ENUM;
        output.u.n32 = m->outputSetting;
        RiControlSet(RENDERER_OUTPUT, &output);
    }
    bool allMade = m->handles != nullptr;
    for (RtNat32 i = 0; allMade && i < m->workerCount; i++) {
        // The entry goes in the thread's function slot; it runs with a null
        // argument, as on the serial path.
        RtThread *thread = RiThreadCreate(nullptr, nullptr, entry);
        if (!thread) {
            allMade = false;
            break;
        }
        m->handles[m->created++] = thread;
    }
    m->savedText = RiCallBackGet(RI_DRIVER_TEXT_OUTPUT);
    if (!allMade) {
        sendStops(m);
        return RI_NO_HANDLER;
    }
    // Every worker reports ready or failed once its set-up is done.
    RtNat32 ready = 0, failed = 0;
    RtStatus failure = RI_OK;
    while (ready + failed < m->created && m->stopped < m->created) {
        RtInt32 kind;
        void *payload;
        RtNat32 length;
        RtStatus received = receiveRequest(m, &kind, &payload, &length);
        if (received != RI_OK) {
            failure |= received;
            break;
        }
        if (kind == RI_MT_MSG_READY)
            ready++;
        else if (kind == RI_MT_MSG_FAILED) {
            failed++;
            failure |= failureOf(payload, length);
        } else if (kind != RI_MT_MSG_REQUEST && kind != RI_MT_MSG_POLL)
            handleCommon(m, kind, payload, length);
    }
    if (failure != RI_OK || ready < m->created) {
        sendStops(m);
        return failure != RI_OK ? failure : RI_NO_HANDLER;
    }
    return sendJobs(m, JOBS_PRIMED_PER_WORKER * m->created);
}

RtStatus RiMultiThreadDispatch(RtMultiThreadJobFunc resultFunction, void *datum) {
    MtState *m = dispatchState("RiMultiThreadDispatch");
    if (!m) return RI_NOT_STARTED;
    if (!m->entry) return riMtNullArgument("RiMultiThreadDispatch", "worker entry");
    if (!m->active || !m->workersStarted) {
        // The entry is the only "worker": it runs here, once. What it kept
        // with RiMultiThreadWorkerEnd is the dispatch's answer, so a failed
        // job is not reported as success.
        m->workerStatus = RI_OK;
        m->entry(nullptr);
        return m->workerStatus;
    }
    m->resultFunction = resultFunction;
    m->resultDatum = datum;
    if (m->relay && m->relaySetUp && m->source) {
        RtNat32 region[4] = {0, 0, 0, 0};
        if (m->source->byteCount == sizeof region) memcpy(region, m->source->data, sizeof region);
        RtImageLayout layout;
        memset(&layout, 0, sizeof layout);
        layout.xmin = (RtInt32)region[0];
        layout.xmax = (RtInt32)region[1];
        layout.ymin = (RtInt32)region[2];
        layout.ymax = (RtInt32)region[3];
        switch (m->outputSetting) {
        case 0xC0001u: layout.pixelType = RI_PIXEL_RGB_NAT8; break;
        case 0xC0002u:
        case 0xC0003u: layout.pixelType = RI_PIXEL_RGB_FLOAT; break;
        case 0xC0004u:
        case 0xC0005u: layout.pixelType = RI_PIXEL_RGBA_FLOAT; break;
        default: return RI_ERR_BAD_ARG;
        }
        m->layout = layout;
        RtStatus begun = RiDriverImageBeginExt(nullptr, &m->layout, 0);
        m->extBegun = !RI_STATUS_FAILED(begun);
    }
    resetProgress(m);
    RtStatus result = RI_OK;
    while (m->stopped < m->created) {
        RtInt32 kind;
        void *payload;
        RtNat32 length;
        RtStatus received = receiveRequest(m, &kind, &payload, &length);
        if (RI_STATUS_FAILED(received) && received != RI_ERR_NO_MEMORY) {
            result |= received;
            break;
        }
        if (kind == RI_MT_MSG_REQUEST) {
            m->requestsReceived++;
            RtInt32 pass = 0;
            if (payload && length >= sizeof pass) memcpy(&pass, payload, sizeof pass);
            m->passWanted |= pass;
            if (!RiMultiThreadJobSourceIsEmpty(m->source)) {
                result |= sendJobs(m, 1);
            } else if (m->requestsReceived >= m->jobsSent) {
                if (!m->passWanted) {
                    sendStops(m);
                    result |= drainRequests(m);
                    return result;
                }
                // Another pass over every job.
                m->passWanted = 0;
                RiMultiThreadJobSourceReset(m->source);
                resetProgress(m);
                result |= sendJobs(m, JOBS_PRIMED_PER_WORKER * m->created);
            }
        } else if (kind == RI_MT_MSG_FAILED) {
            riMtOr(m->statusWord, RI_INTERRUPTED);
            result |= failureOf(payload, length);
            sendStops(m);
            result |= drainRequests(m);
            return result;
        } else if (kind == RI_MT_MSG_POLL) {
            InterruptCheck check = (InterruptCheck)m->savedInterrupt;
            if (check) result |= check() & RI_INTERRUPTED;
            if ((result & RI_INTERRUPTED) || (riMtLoad(m->statusWord) & RI_INTERRUPTED)) {
                riMtOr(m->statusWord, RI_INTERRUPTED);
                riMtOr(&m->interruptBits, riMtLoad(m->statusWord) | RI_INTERRUPTED);
                result |= RI_INTERRUPTED;
                sendStops(m);
                result |= drainRequests(m);
                return result;
            }
        } else if (kind != RI_MT_MSG_READY) {
            result |= handleCommon(m, kind, payload, length);
        }
    }
    // Every worker stopped of its own accord: nothing more can come.
    return result;
}

RtStatus RiMultiThreadWorkersStop(void) {
    MtState *m = dispatchState("RiMultiThreadWorkersStop");
    if (!m) return RI_NOT_STARTED;
    if (!m->active || !m->workersStarted) {
        m->entry = nullptr;
        m->workersStarted = 0;
        return RI_OK;
    }
    RtStatus status = sendStops(m);
    while (m->stopped < m->stopsSent) {
        RtInt32 kind;
        void *payload;
        RtNat32 length;
        RtStatus received = receiveRequest(m, &kind, &payload, &length);
        if (RI_STATUS_FAILED(received) && received != RI_ERR_NO_MEMORY) break;
        if (kind != RI_MT_MSG_REQUEST && kind != RI_MT_MSG_POLL && kind != RI_MT_MSG_READY &&
            kind != RI_MT_MSG_FAILED)
            handleCommon(m, kind, payload, length);
    }
    for (RtNat32 i = 0; i < m->created; i++) RiThreadJoin(m->handles[i], nullptr);
    drainRequests(m);
    if (m->relay && m->extBegun) status |= RiDriverImageEndExt(nullptr, &m->layout);
    m->extBegun = 0;
    RiDeallocate(m->handles);
    m->handles = nullptr;
    m->created = 0;
    RiDeallocate(m->receiveBuffer);
    m->receiveBuffer = nullptr;
    m->receiveSize = 0;
    if (m->savedText && RiCallBackGet(RI_DRIVER_TEXT_OUTPUT) != m->savedText)
        RiDriverSetCallBack(nullptr, RI_DRIVER_TEXT_OUTPUT, m->savedText);
    m->savedText = nullptr;
    m->savedInterrupt = nullptr;
    m->entry = nullptr;
    m->workersStarted = 0;
    return status;
}

// On a worker: copies the context, draws through the relay driver, runs the
// initialise function and reports ready (or failed) to the main thread.
RtStatus RiMultiThreadWorkerBegin(RtMultiThreadFunc initialiseFunction, void *datum) {
    MtState *m = dispatchState("RiMultiThreadWorkerBegin");
    if (!m) return RI_NOT_STARTED;
    if (RiThreadSelf() == RiThreadMain() || !m->active) return RI_OK; // the main thread needs no set-up
    RtStatus status = RiContextCopy();
    MtState *s = riMtState();
    if (RI_STATUS_FAILED(status) || !s || s == m) {
        // Without a whole copy the worker would share the main thread's
        // records: it reports failure and runs nothing.
        RiContextDestroy();
        if (!RI_STATUS_FAILED(status)) status = RI_ERR_NO_MEMORY;
        riMtSendSure(RI_MT_MSG_FAILED, &status, sizeof status, m->requests);
        return status;
    }
    s->workerBegun = 1;
    s->workerStopped = 0;
    status |= RiMultiThreadWorkerOutputSetup(m->outputSetting);
    if (m->relayDriver) status |= RiDriverSet(m->relayDriver);
    if (m->relaySetUp && m->relayDriver) {
        RtData on;
        memset(&on, 0, sizeof on);
        on.type = RI_TYPE_BOOLEAN;
        on.u.n32 = RI_TRUE;
        RiControlSet(RI_CONTROL_DRIVER_SET_AT_ORIGIN, &on);
    }
    if (m->relayDriver) RiDriverSetCallBack(nullptr, RI_DRIVER_CHECK_INTERRUPT, (RtFunc)riMtRelayCheckInterrupt);
    s->pollCountdown = s->poll;
    if (!RI_STATUS_FAILED(status) && initialiseFunction) status |= initialiseFunction(datum);
    if (RI_STATUS_FAILED(status))
        riMtSendSure(RI_MT_MSG_FAILED, &status, sizeof status, m->requests);
    else
        riMtSendSure(RI_MT_MSG_READY, nullptr, 0, m->requests);
    return status;
}

RtStatus RiMultiThreadWorkerRun(RtMultiThreadJobFunc jobFunction, void *datum) {
    MtState *m = dispatchState("RiMultiThreadWorkerRun");
    if (!m) return RI_NOT_STARTED;
    if (!jobFunction) return riMtNullArgument("RiMultiThreadWorkerRun", "job function");
    MtState *s = workerRecord(m);
    if (!s || !s->workerBegun) {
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
    RtStatus status = RI_OK;
    void *buffer = nullptr;
    RtNat32 size = 0;
    bool toldToStop = false;
    for (;;) {
        RtInt32 kind = 0;
        RtNat32 length = 0;
        RtStatus received = riMtChannelReceive(m->jobs, &kind, &buffer, &size, &length);
        if (RI_STATUS_FAILED(received) && kind != RI_MT_MSG_STOP) {
            // The main thread waits for this job: it hears of the failure.
            status |= received;
            riMtSendSure(RI_MT_MSG_FAILED, &received, sizeof received, m->requests);
            break;
        }
        if (kind == RI_MT_MSG_STOP) {
            toldToStop = true;
            break;
        }
        if (kind == RI_MT_MSG_FAILED) {
            status |= RI_INTERRUPTED;
            break;
        }
        if (kind != RI_MT_MSG_JOB) continue;
        s->requested = 0;
        RtStatus done = jobFunction(RI_MT_MSG_JOB, length ? buffer : nullptr, datum);
        if (RI_STATUS_FAILED(done) || (done & RI_INTERRUPTED)) {
            status |= done;
            riMtSendSure(RI_MT_MSG_FAILED, &done, sizeof done, m->requests);
            break;
        }
        status |= done;
        if (!s->requested) {
            RtInt32 pass = 0;
            riMtSendSure(RI_MT_MSG_REQUEST, &pass, sizeof pass, m->requests);
        }
        if (riMtRelayCheckInterrupt() & RI_INTERRUPTED) {
            status |= RI_INTERRUPTED;
            break;
        }
    }
    // Jobs still coming are not run; the worker waits to be told to stop.
    while (!toldToStop) {
        RtInt32 kind = 0;
        RtNat32 length = 0;
        if (RI_STATUS_FAILED(riMtChannelReceive(m->jobs, &kind, &buffer, &size, &length))) break;
        toldToStop = kind == RI_MT_MSG_STOP;
    }
    RiDeallocate(buffer);
    return status | riMtLoad(m->statusWord);
}

RtStatus RiMultiThreadWorkerEnd(RtMultiThreadFunc closeFunction, void *argument, RtStatus status) {
    MtState *m = dispatchState("RiMultiThreadWorkerEnd");
    if (!m) return RI_NOT_STARTED;
    if (RiThreadSelf() == RiThreadMain() || !m->active) {
        m->workerStatus |= status;
        return RI_OK;
    }
    // A worker: it reports its stop whether its set-up worked or not, since
    // the main thread counts every worker's stop.
    RtStatus closed = closeFunction ? closeFunction(argument) : RI_OK;
    riMtOr((RtNat32 *)&m->workerStatus, status);
    MtState *s = riMtState();
    bool copied = s && s != m;
    if (copied) s->workerStopped = 1;
    riMtSendSure(RI_MT_MSG_STOP, nullptr, 0, m->requests);
    if (copied) RiContextDestroy();
    return closed;
}

RtInt32 RiMultiThreadWorkerStopped(void) {
    MtState *s = riMtState();
    return s ? s->workerStopped : 0;
}

RtInt32 RiMultiThreadWorkerStarted(void) {
    MtState *s = riMtState();
    return s ? s->workerBegun : 0;
}

// From inside a job function on a worker: asks for the next job now (with
// another pass over every job when the source runs dry).
static RtStatus requestJob(const char *function, RtInt32 pass) {
    MtState *m = dispatchState(function);
    if (!m) return RI_NOT_STARTED;
    MtState *s = workerRecord(m);
    if (!s || !s->workerBegun || s->requested) return RI_OK;
    s->requested = 1;
    return riMtSendSure(RI_MT_MSG_REQUEST, &pass, sizeof pass, m->requests);
}

RtStatus RiMultiThreadRequestJob(void) { return requestJob("RiMultiThreadRequestJob", 0); }

RtStatus RiMultiThreadRequestJobAndPass(void) { return requestJob("RiMultiThreadRequestJobAndPass", 1); }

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
    riMtLock();
    once->next = m->onceList;
    m->onceList = once;
    riMtUnlock();
    return once;
}

RtStatus RiMultiThreadOnceDestroy(RtMultiThreadOnce *once) {
    MtState *s = riMtState();
    if (!s || !once) return RI_NO_HANDLER;
    MtState *m = s->origin ? s->origin : s;
    riMtLock();
    for (RtMultiThreadOnce **link = &m->onceList; *link; link = &(*link)->next) {
        if (*link == once && !once->perThread) {
            *link = once->next;
            riMtUnlock();
            RiDeallocate(once);
            return RI_OK;
        }
    }
    riMtUnlock();
    return RI_NO_HANDLER;
}

RtStatus RiMultiThreadOnceReset(RtMultiThreadOnce *once) {
    MtState *s = riMtState();
    if (!s || !once) return RI_NO_HANDLER;
    MtState *m = s->origin ? s->origin : s;
    riMtLock();
    bool listed = listedUserRecord(m, once);
    if (listed) __atomic_store_n(&once->done, 0, __ATOMIC_RELEASE);
    riMtUnlock();
    return listed ? RI_OK : RI_NO_HANDLER;
}

RtStatus RiMultiThreadRunOnce(RtMultiThreadOnce *once, RtMultiThreadFunc function, void *datum) {
    MtState *s = riMtState();
    MtState *m = s ? (s->origin ? s->origin : s) : nullptr;
    if (m && once) {
        riMtLock();
        if (!listedUserRecord(m, once)) once = nullptr; // never look into a stranger
        riMtUnlock();
    }
    return runGuarded(m, once, function, datum);
}

// Each thread has its own record (the main thread the registered one's, a
// worker the one made with its context copy).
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

// On the main thread of a dispatch with workers whose relay began an
// extended image, the line goes through it (and to the writer as well when
// a screen buffer was current at begin). The driver operation may come back
// here: that nested call does nothing. Anywhere else the line goes straight
// to the writer (on a worker that is its relay driver's operation).
RtStatus RiMultiThreadScanLineWrite(RtInt32 line, void *data, RtMultiThreadScanWriter writer) {
    MtState *s = riMtState();
    MtState *m = s ? (s->origin ? s->origin : s) : nullptr;
    if (m && m->active && m->relay && m->extBegun && RiThreadSelf() == RiThreadMain()) {
        if (m->relayWriting) {
            m->relayWriting = 0;
            return RI_OK;
        }
        m->relayWriting = 1;
        RtStatus status =
            RiDriverImageExt(nullptr, &m->layout, m->layout.xmin, line, (RtInt32)m->pixelsPerScanLine, 1, data);
        if (m->screenBuffer && writer) status = writer(line, data);
        else status = RI_STATUS_FAILED(status) ? status : RI_OK;
        m->relayWriting = 0;
        return status;
    }
    if (!writer) return riMtNullArgument("RiMultiThreadScanLineWrite", "writer");
    return writer(line, data);
}

// ---- Images -------------------------------------------------------------------------------------

// On a worker the main thread reads or destroys the image: the request goes
// as a message and the worker waits for the reply. One worker at a time
// asks, so that each reply reaches the worker that asked for it.
static RtStatus askMain(MtState *m, RtInt32 kind, const void *data, RtNat32 length, void *answer,
                        RtNat32 answerLength) {
    static std::mutex asking;
    std::lock_guard<std::mutex> hold(asking);
    RtStatus status = riMtSendSure(kind, data, length, m->requests);
    if (RI_STATUS_FAILED(status)) return status;
    void *buffer = nullptr;
    RtNat32 size = 0, got = 0;
    RtInt32 reply = 0;
    status = riMtChannelReceive(m->replies, &reply, &buffer, &size, &got);
    if (status == RI_OK && reply == RI_MT_MSG_REPLY && got >= answerLength) memcpy(answer, buffer, answerLength);
    else if (status == RI_OK) status = RI_NO_HANDLER;
    RiDeallocate(buffer);
    return status;
}

void *RiMultiThreadImageRead(const char *name) {
    if (!name) {
        riMtNullArgument("RiMultiThreadImageRead", "name");
        return nullptr;
    }
    MtState *s = riMtState();
    MtState *m = s ? (s->origin ? s->origin : s) : nullptr;
    if (m && workerRecord(m) && m->requests && m->replies) {
        void *image = nullptr;
        askMain(m, RI_MT_MSG_IMAGE_READ, name, (RtNat32)strlen(name) + 1, &image, sizeof image);
        return image;
    }
    ImageReadFunc read = (ImageReadFunc)RiCallBackGet(DRIVER_IMAGE_READ);
    return read ? read(name) : nullptr;
}

RtStatus RiMultiThreadImageDestroy(void *image) {
    if (!image) return riMtNullArgument("RiMultiThreadImageDestroy", "image");
    MtState *s = riMtState();
    MtState *m = s ? (s->origin ? s->origin : s) : nullptr;
    if (m && workerRecord(m) && m->requests && m->replies) {
        RtStatus answer = RI_NO_HANDLER;
        RtStatus status = askMain(m, RI_MT_MSG_IMAGE_DESTROY, &image, sizeof image, &answer, sizeof answer);
        return status == RI_OK ? answer : status;
    }
    ImageDestroyFunc destroy = (ImageDestroyFunc)RiCallBackGet(DRIVER_IMAGE_DESTROY);
    return destroy ? destroy(static_cast<RtImage *>(image)) : RI_NO_HANDLER;
}

} // extern "C"
