// Stand-ins for what the framework's render control and progress bar use of
// the rest of the framework and of the kernel: an application object with
// its metrics, render control and the callback handler installed in it
// (none unless one is), the kernel's allocator, clock, entity variables and
// session, and a "render" that runs
// for a few milliseconds, reports progress from the render thread, sends
// to a window of the starting thread (as the bridge's broadcasts do) and
// stops when it is interrupted.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <thread>

#include "fw_standins.h"
#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "quarn/risysclock.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfnotify.h"

namespace {
RcApplication *theApp = nullptr;
int32_t metrics[RC_METRIC_COUNT] = {3, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
}   // namespace

std::atomic<WnWindow> fwStandInNotifyWindow{nullptr};
std::atomic<int> fwStandInRenders{0};
std::atomic<int> fwStandInInterrupted{0};

extern "C" {
void *RiAllocate(size_t size) { return calloc(1, size ? size : 1); }
void RiDeallocate(void *memory) { free(memory); }
RtDouble RiClock(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
RtStatus RiEntityGetVariable(RtEntity *entity, RtNat32 id, RtData *value) {
    if (FwPreviewIsView(entity)) return FwPreviewViewGet(entity, id, value);
    if (value) *value = RtData{};
    return 0x20000012;
}
RtEntity *RiSessionGet(void) { return nullptr; }
RtStatus RiControlSet(RtControlId, const RtData *) { return 0; }
RtStatus RiEntityAction(RtEntity *entity, RtNat32 action, ...) {
    if (FwPreviewIsView(entity)) {
        va_list args;
        va_start(args, action);
        const RtStatus status = FwPreviewViewAction(entity, action, args);
        va_end(args);
        return status;
    }
    // A render of about 2 ms in ten steps.
    fwStandInRenders.fetch_add(1);
    for (int step = 0; step < 10; ++step) {
        if (RfApp()->IsRendererInterrupted()) {
            fwStandInInterrupted.fetch_add(1);
            return 0x40;
        }
        RfApp()->ProgressBarSet(step * 10.0);
        if (WnWindow w = fwStandInNotifyWindow.load()) WnSendMessage(w, WN_WM_APP + 7, (WnWParam)step, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
}
}

RtStatus RfGetNotifyResourceString(int, WcString &text) {
    text = "Rendering";
    return 0;
}

RcApplication *RfApp() { return theApp; }

RtStatus RfInitialise(uint32_t) {
    if (theApp) return 0x40000002;
    theApp = new RcApplication;
    RtStatus st = theApp->Initialise();
    if (st & 0x2) {
        delete theApp;
        theApp = nullptr;
    }
    return st;
}

RtStatus RfTerminate() {
    if (!theApp) return 0x40000002;
    RtStatus st = theApp->Terminate();
    delete theApp;
    theApp = nullptr;
    return st;
}

RcApplication::RcApplication() = default;
RcApplication::~RcApplication() {
    delete m_defaultRenderInfo;
    m_defaultRenderInfo = nullptr;
}
RtStatus RcApplication::Initialise() {
    m_metrics = metrics;
    m_initialised = 1;
    return InitialiseRenderer();
}
RtStatus RcApplication::Terminate() {
    TerminateRenderer();
    m_metrics = nullptr;
    m_initialised = 0;
    return 0;
}
int RcApplication::GetMetrics(int index) const {
    return m_metrics && index >= 0 && index < RC_METRIC_COUNT ? m_metrics[index] : -1;
}
RtStatus RcApplication::SetMetrics(int index, int value) {
    if (!m_metrics || index < 0 || index >= RC_METRIC_COUNT) return 0x40000002;
    m_metrics[index] = value;
    return 0;
}
RcCallBackHandler *RcApplication::GetCallBackHandler() const { return m_installedCallBack; }
RcCallBackHandler *RcApplication::SetCallBackHandler(RcCallBackHandler *handler) {
    RcCallBackHandler *old = m_installedCallBack;
    m_installedCallBack = handler;
    return old;
}
