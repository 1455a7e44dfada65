// rcrender.cpp - the render control and its renderer: one render at a time
// on the renderer's thread (or the caller's with metric 6), the busy state
// as an event guarded by a lock, interruption, the progress display and the
// previews waiting for the render to end.

#include "quarnfw/rfrender.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "quarn/risysclock.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfprogress.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace {

// Runs one render at a time and keeps everyone else off the renderer meanwhile. RcRender holds the
// settings and hands them to RcRenderer, whose Execute claims the busy state and then either posts
// the job to the render thread or runs OnExecute itself. OnExecute shows progress, updates the
// view, repaints waiting previews and gives the busy state back last. BeginRepaint and EndRepaint
// claim the same state for repaints outside a render. An interrupt is only a flag, shared by all
// renderers, which Execute clears before each new job.
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
// Posted to the render thread itself, not to a window, with the update mode in wParam.
constexpr uint32_t RENDER_COMMAND = WN_WM_USER + 1;
constexpr RtNat32 VIEW_STYLE_CAPABILITIES = 0xB00038u;
constexpr RtNat32 VIEW_UPDATE_ACTION = 0xB08001u;
constexpr RtNat32 VIEW_CAMERA = 0xB0800Du;
constexpr RtNat32 SESSION_PRIMITIVES = 0xC0000Au;
constexpr RtNat32 SESSION_SELECTED = 0xC0000Fu;

// Shared by all renderers: an interrupt was asked for; the progress
// display was started by ProgressBarStart.
std::atomic<int> interruptFlag{0};
// Swapped atomically by ProgressBarStart and ProgressBarEnd: further starts do nothing until the
// end, and one end closes the display however many starts came before.
std::atomic<int> progressStartedByCall{0};

// Without an application every metric reads 0, which means rendering on the separate thread and no
// progress display.
int metric(int index) {
    RcApplication *app = RfApp();
    return app ? app->GetMetrics(index) : 0;
}

// An integer (or pointer) variable of an entity; false when it cannot be read.
bool readVariable(RtEntity *entity, RtNat32 id, RtData *value) {
    *value = RtData{};
    // A null entity is refused before the call, so OnExecute may pass a view that was never set.
    return entity && RiEntityGetVariable(entity, id, value) == 0;
}

// Any other type gives 0, so the progress display always receives a number.
double asDouble(const RtData &d) {
    switch (d.type) {
    case RI_TYPE_NAT32: return (double)d.u.n32;
    case RI_TYPE_INT32: return (double)d.u.i32;
    case RI_TYPE_DOUBLE: return d.u.d;
    default: return 0;
    }
}

// The callback handler's answer to "will you show progress yourself?".
int hostHandlesProgress() {
    RcApplication *app = RfApp();
    RcCallBackHandler *h = app ? app->GetCallBackHandler() : nullptr;
    // Only an answer of 0 means that the host shows progress itself; no application or no handler
    // counts as no.
    return h && h->ProgressHandler(0, 0.0) == 0 ? 1 : 0;
}

}   // namespace

// The previews that asked to be repainted once the render under way ends:
// filled on the user-interface thread, emptied by the thread that renders.
struct RcRenderer::Pending {
    std::mutex lock;
    // The pointers are not owned and may outlive their windows, so each one is checked against the
    // widget registry before it is used.
    std::vector<WcWnd *> windows;
};

// Made only when Create starts a render thread. There are two mutexes because lock is held across
// Busy and SetBusy together, and both of those take m; a single std::mutex would deadlock there.
struct RcRenderer::Sync {
    std::mutex lock;            // the test-and-set of busy
    std::mutex m;               // guards idle
    std::condition_variable changed;
    // Starts as busy, so that Create waits until the new thread reports itself ready.
    bool idle = false;          // the busy event: signalled while idle
    bool started = false;
};

// ------------------------------------------------------------- RcRenderer

RcRenderer::RcRenderer() = default;

// Any part that cannot be made leads to null, and the destructor cleans up what exists so far, a
// running thread included.
RcRenderer *RcRenderer::Create() {
    auto *r = new RcRenderer;
    if (!r) return nullptr;
    r->m_pending = new (std::nothrow) RcRenderer::Pending;
    if (!r->m_pending) {
        delete r;
        return nullptr;
    }
    if (r->m_separateThread && metric(RC_METRIC_RENDER_IN_CALLER) == 0) {
        r->m_sync = new (std::nothrow) RcRenderer::Sync;
        if (!r->m_sync) {
            delete r;
            return nullptr;
        }
        r->SetBusy();
        // The thread is created suspended so that m_threadId is stored before any of its code
        // runs.
        WcWinThread *t = WcBeginThread(
            [](void *p) -> unsigned {
                threadMain(static_cast<RcRenderer *>(p));
                return 0;
            },
            r, WC_CREATE_SUSPENDED);
        if (!t) {
            delete r;
            return nullptr;
        }
        r->m_threadId = t->m_nThreadID;
        t->ResumeThread();
        r->Wait();   // until the thread runs
    }
    r->m_progressBar = RfProgressBarCreate(nullptr, 1);
    if (!r->m_progressBar) {
        delete r;
        return nullptr;
    }
    return r;
}

RcRenderer::~RcRenderer() {
    if (m_threadId) {
        // The quit message is read only after a render under way has returned to the message loop,
        // so deleting the renderer waits for that render to finish.
        WnPostThreadMessage(m_threadId, WN_WM_QUIT, 0, 0);
        // The thread may be sending to this thread's windows as it ends:
        // they are served while it is waited for.
        while (WcWaitForThread(m_threadId, 0, nullptr) == 0) WnWaitServing([](void *) { return 0; }, nullptr, 10);
        m_threadId = 0;
    }
    // Freed only after the thread has ended, as OnExecute and ClearBusy use both until then.
    delete m_sync;
    delete m_pending;
    if (m_progressBar) RfProgressBarFree(m_progressBar);
}

void RcRenderer::threadMain(RcRenderer *r) {
    WnMessage msg;
    // Looking into the queue makes sure that it exists before ClearBusy lets Create go on; a
    // message posted to a thread without a queue would be lost.
    WnPeekMessage(&msg, nullptr, 0, 0, WN_PM_NOREMOVE);
    r->ClearBusy();   // releases Create
    while (WnGetMessage(&msg, nullptr, 0, 0) > 0) {
        // Render commands carry no window. Everything else is dispatched as usual, for windows
        // that belong to this thread.
        if (msg.message == RENDER_COMMAND && !msg.window) {
            // On Linux this call takes a thread id, so only the render thread drops to 19, the
            // lowest priority, and the user interface stays responsive.
            setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 19);
            r->OnExecute((uint32_t)msg.wParam);
            continue;
        }
        WnTranslateMessage(&msg);
        WnDispatchMessage(&msg);
    }
}

// The metric is read afresh each time, so setting it later moves rendering to the caller. The
// other way round does not work: a renderer created with the metric set has no m_sync and stays
// with the caller.
int RcRenderer::RenderingInSeparateThread() const {
    return m_separateThread && metric(RC_METRIC_RENDER_IN_CALLER) == 0 && m_sync;
}

// In the caller's mode a plain flag is enough; otherwise the state is read under m, because the
// render thread changes it.
int RcRenderer::Busy() const {
    if (!RenderingInSeparateThread()) return m_busy;
    std::lock_guard<std::mutex> g(m_sync->m);
    return m_sync->idle ? 0 : 1;
}

// Returns at once when there is no render thread. Otherwise it waits in slices of at most 1000 and
// asks Busy again after each; ClearBusy wakes it early.
void RcRenderer::Wait() const {
    if (!m_sync) return;
    // The render thread may send to windows of this thread meanwhile: the
    // wait serves them.
    while (Busy())
        WnWaitServing([](void *p) { return static_cast<const RcRenderer *>(p)->Busy() ? 0 : 1; },
                      const_cast<RcRenderer *>(this), 1000);
}

// Guards the step from finding the renderer idle to marking it busy. Every path after it must call
// ReleaseLock, including the one that finds the renderer busy.
int RcRenderer::GetLock() {
    if (RenderingInSeparateThread()) m_sync->lock.lock();
    return 1;
}

void RcRenderer::ReleaseLock() {
    if (RenderingInSeparateThread()) m_sync->lock.unlock();
}

void RcRenderer::SetBusy() {
    if (m_sync) {
        std::lock_guard<std::mutex> g(m_sync->m);
        m_sync->idle = false;
    }
    // Without a separate thread, m_busy is what Busy reads, even if an m_sync exists.
    if (!RenderingInSeparateThread()) m_busy = 1;
}

// Clears both forms of the state whatever the mode, so a metric changed during a render leaves
// neither of them stuck at busy.
void RcRenderer::ClearBusy() {
    m_busy = 0;
    if (!m_sync) return;
    {
        std::lock_guard<std::mutex> g(m_sync->m);
        m_sync->idle = true;
    }
    m_sync->changed.notify_all();
    // Wait sleeps in WnWaitServing, so this call is what ends it without delay.
    WnWakeWaiters();
}

// Answers 2 when a render or repaint is already under way and REFUSED when the job cannot be
// posted. With the render thread, 0 means only that the job is queued; in the caller's mode the
// render is finished by then.
RtStatus RcRenderer::Execute(RcProgressInterface *progress, int allowThread, uint32_t updateMode) {
    const bool separate = RenderingInSeparateThread();
    GetLock();
    if (Busy()) {
        ReleaseLock();
        return 2;
    }
    SetBusy();
    ReleaseLock();
    m_progress = progress;
    // Cleared once the busy state is claimed, so a request left over from an earlier render does
    // not stop this one.
    interruptFlag = 0;
    if (allowThread && separate) {
        if (!WnPostThreadMessage(m_threadId, RENDER_COMMAND, (WnWParam)updateMode, 0)) {
            // No OnExecute will run to release the state, so it is given back here; otherwise the
            // renderer would stay busy for good.
            ClearBusy();
            return REFUSED;
        }
    } else {
        OnExecute(updateMode);
    }
    return 0;
}

// Runs on the render thread or the caller's, with the busy state already claimed by Execute. Every
// path must reach ClearBusy at the end, or Wait never returns.
void RcRenderer::OnExecute(uint32_t mode) {
    RcApplication *app = RfApp();
    RtEntity *view = m_sessionView;
    RtData caps{};
    // Bit 0 of the view's style capabilities decides most of what follows: such a view gets no
    // progress display and an adjusted update mode.
    const bool capable = readVariable(view, VIEW_STYLE_CAPABILITIES, &caps) && (caps.u.n32 & 1u);
    const bool showProgress = (metric(RC_METRIC_PROGRESS) & 1) != 0;
    if (!capable && showProgress && m_progressBar) {
        m_progressBar->Start(nullptr, m_statusBar, m_progressHWnd, (int)m_progressStyle, hostHandlesProgress());
        WcString text;
        RfGetNotifyResourceString(8123, text);
        m_progressBar->SetText(text, 1);
    }
    if (capable) {
        // Bit 0x2 is taken out for a capable view, and an empty mode becomes 4. So 2 turns into 4,
        // 6 into 4, and 1 stays 1.
        mode &= ~0x2u;
        if (mode == 0) mode = 4;
    }
    // Mode 0 on a view without the capability renders nothing; the display opened above is closed
    // again and only the waiting previews are served.
    if (capable || mode != 0) {
        const double start = RiClock();
        m_renderedView = view;
        RcRenderInfoHandler *info = app ? app->GetRenderInfoHandler() : nullptr;
        const uint32_t types = info ? info->GetRenderingInfoTypes() : 0;
        // The handler's type mask chooses what is reported: bit 0x2 asks for the values at the
        // start, bit 0x8 for the duration. Updates of mode 4 report neither.
        if (mode != 4 && (types & 0x2) && m_progressBar) {
            m_progressBar->SetRenderingInfo(2, start);
            m_progressBar->SetRenderingInfo(16, (double)mode);
            const struct {
                uint32_t type;
                RtNat32 variable;
            } values[] = {{32, 0xB08014u}, {64, 0xB08022u}, {128, 0xB08021u}};
            for (const auto &v : values) {
                RtData d{};
                if (readVariable(view, v.variable, &d)) m_progressBar->SetRenderingInfo(v.type, asDouble(d));
            }
            RtData camera{};
            if (readVariable(view, VIEW_CAMERA, &camera)) m_progressBar->OnRenderView(camera.u.ptr);
            RtEntity *session = RiSessionGet();
            RtData list{};
            if (readVariable(session, SESSION_PRIMITIVES, &list)) m_progressBar->OnRenderPrimitiveList(list.u.ptr);
            if (readVariable(session, SESSION_SELECTED, &list)) m_progressBar->OnRenderSelectedPrimitiveList(list.u.ptr);
        }
        // The whole render happens inside this call, so the clock difference taken after it is the
        // render's duration.
        if (view) RiEntityAction(view, VIEW_UPDATE_ACTION, mode);
        if (mode != 4 && (types & 0x8) && m_progressBar) m_progressBar->SetRenderingInfo(8, RiClock() - start);
        // Tested exactly as the Start above was, so each display that was started is ended once.
        if (!capable && showProgress && m_progressBar) m_progressBar->End();
    } else if (showProgress && m_progressBar) {
        m_progressBar->End();
    }
    // The order counts: the interrupt is cleared first so that it does not carry over to the
    // previews, and the busy state goes last so that no new render starts while they are
    // repainted.
    interruptFlag = 0;
    RepaintPendingPreviews();
    m_renderedView = nullptr;
    ClearBusy();
}

// Called from OnExecute while the renderer is still busy. That is why the views are updated
// directly: Execute would answer 2 here.
void RcRenderer::RepaintPendingPreviews() {
    if (!m_pending) return;
    // The list is taken whole, so that the lock is not held while the
    // previews are asked for their views and repainted (the user-interface
    // thread may be adding to it meanwhile).
    std::vector<WcWnd *> waiting;
    {
        std::lock_guard<std::mutex> g(m_pending->lock);
        waiting.swap(m_pending->windows);
    }
    if (waiting.empty()) return;
    RcApplication *app = RfApp();
    std::vector<WcWnd *> kept;
    for (WcWnd *window : waiting) {
        // A window that is no registered widget any more is gone: dropped.
        if (!app || !app->WidgetFromWinObject(window)) continue;
        RtEntity *view = nullptr;
        // The preview is asked for its session view through its message map; a window that cannot
        // answer counts as having none.
        RtData value{};
        if (auto *receiver = dynamic_cast<RcMsgMap *>(window))
            if (receiver->RFM_GetValue(2, &value) == 0) view = static_cast<RtEntity *>(value.u.ptr);
        if (!view) {
            // A preview without a session view keeps its place.
            kept.push_back(window);
            continue;
        }
        RtData caps{};
        const bool capable = readVariable(view, VIEW_STYLE_CAPABILITIES, &caps) && (caps.u.n32 & 1u);
        // Here a view with the capability gets mode 2 and any other gets mode 4.
        RiEntityAction(view, VIEW_UPDATE_ACTION, capable ? 2u : 4u);
    }
    if (kept.empty()) return;
    std::lock_guard<std::mutex> g(m_pending->lock);
    // Previews added while the lock was free are merged behind the kept ones, without duplicates.
    // With A kept and B and A added meanwhile, the list becomes A, B.
    for (WcWnd *window : m_pending->windows)
        if (std::find(kept.begin(), kept.end(), window) == kept.end()) kept.push_back(window);
    m_pending->windows.swap(kept);
}

// Only asks for an end; the caller must use Wait to see it. With a render thread that is idle
// nothing is set, since there is nothing to stop.
RtStatus RcRenderer::Cancel() {
    if (!RenderingInSeparateThread() || Busy()) interruptFlag = 1;
    return 0;
}

int RcRenderer::Interrupted() const { return interruptFlag.load(); }

// Reads and clears in one atomic step, so a request that arrives at the same moment is not lost
// between the two.
int RcRenderer::ResetInterrupt() { return interruptFlag.exchange(0); }

RtStatus RcRenderer::SetClearScreen(int flag) {
    RtData value{};
    value.type = RI_TYPE_BOOLEAN;
    value.u.n32 = flag ? 1 : 0;
    return RiControlSet(0x1A000Cu, &value);
}

// The status bar and the progress window exclude each other, so the setter called last decides
// where progress appears. RenderExecute clears both by calling both setters with null.
void RcRenderer::SetStatusBar(WcWnd *bar) {
    m_statusBar = bar;
    m_progressHWnd = nullptr;
}

void RcRenderer::SetProgressHWnd(WnWindow window) {
    m_progressHWnd = window;
    m_statusBar = nullptr;
}

RtStatus RcRenderer::SetProgressPopupOffsets(unsigned x, unsigned y) { return RfProgressSetPopupOffsets(x, y); }

RtStatus RcRenderer::ProgressPopupOffsets(unsigned *x, unsigned *y) { return RfProgressGetPopupOffsets(x, y); }

// A second start before the end answers 0 and leaves the text shown so far. This display is always
// a pop-up, whatever style is set for renders.
RtStatus RcRenderer::ProgressBarStart(const char *text) {
    if (!m_progressBar || progressStartedByCall.exchange(1)) return 0;
    m_progressBar->Start(nullptr, nullptr, m_progressHWnd, RI_PROGRESS_POPUP, hostHandlesProgress());
    m_progressBar->SetText(text, 1);
    return 0;
}

RtStatus RcRenderer::ProgressBarSet(double fraction) {
    // Values are let through only while a display was started by call or the progress metric has
    // bit 0 set; otherwise they are dropped and 0 is answered.
    if (!m_progressBar || !(progressStartedByCall.load() || (metric(RC_METRIC_PROGRESS) & 1))) return 0;
    return m_progressBar->SetValue(fraction);
}

RtStatus RcRenderer::ProgressBarSetText(const char *text, int flag) {
    if (!m_progressBar || !(progressStartedByCall.load() || (metric(RC_METRIC_PROGRESS) & 1))) return 0;
    return m_progressBar->SetText(text, flag);
}

RtStatus RcRenderer::ProgressBarEnd() {
    if (m_progressBar && progressStartedByCall.exchange(0)) m_progressBar->End();
    return 0;
}

// May be called while a render runs, hence the lock. A preview is listed once however often it
// asks, so it is repainted once.
void RcRenderer::AddPendingPreview(WcWnd *preview) {
    if (!preview || !m_pending) return;
    std::lock_guard<std::mutex> g(m_pending->lock);
    if (std::find(m_pending->windows.begin(), m_pending->windows.end(), preview) == m_pending->windows.end())
        m_pending->windows.push_back(preview);
}

// --------------------------------------------------------------- RcRender

RcRender::~RcRender() { delete m_renderer; }

// Can be called again: what exists is kept, and after a failure the next call tries only the
// missing part.
RtStatus RcRender::InitialiseRenderer() {
    if (!m_defaultRenderInfo) m_defaultRenderInfo = new RcRenderInfoHandler;
    if (!m_defaultRenderInfo) return NO_MEMORY;
    if (!m_renderer) m_renderer = RcRenderer::Create();
    return m_renderer ? 0 : REFUSED;
}

// Deleting the renderer waits for its thread. The information handlers stay, so InitialiseRenderer
// can make a new renderer later.
RtStatus RcRender::TerminateRenderer() {
    delete m_renderer;
    m_renderer = nullptr;
    return 0;
}

// A new request replaces the running one: that one is interrupted and waited for, and only then
// are the progress settings handed over.
RtStatus RcRender::RenderExecute(uint32_t updateMode) {
    RcResourceGuard guard;
    if (!m_renderer) return REFUSED;
    if (m_renderer->Busy()) {
        m_renderer->Cancel();
        m_renderer->Wait();
    }
    // Asked again because Wait returns at once without a render thread, as when a render in the
    // caller's thread leads back here.
    if (m_renderer->Busy()) return REFUSED;
    switch (m_progressStyle) {
    case RI_PROGRESS_STATUSBAR: m_renderer->SetStatusBar(m_progressWindow); break;
    case RI_PROGRESS_WINDOW: m_renderer->SetProgressHWnd(m_progressWindow ? m_progressWindow->m_hWnd : nullptr); break;
    case RI_PROGRESS_NONE:
    case RI_PROGRESS_POPUP:
        m_renderer->SetStatusBar(nullptr);
        m_renderer->SetProgressHWnd(nullptr);
        break;
    default: break;
    }
    m_renderer->SetProgressStyle(m_progressStyle);
    RcApplication *app = RfApp();
    const int inCaller = app ? app->GetMetrics(RC_METRIC_RENDER_IN_CALLER) : 0;
    return m_renderer->Execute(nullptr, inCaller == 0, updateMode);
}

// With a render thread it returns after the render has stopped. In the caller's mode it can only
// set the flag, since the render is further up the same call stack and must return first.
RtStatus RcRender::RenderCancel() {
    RcResourceGuard guard;
    if (!m_renderer) return 0;
    if (m_renderer->RenderingInSeparateThread()) {
        if (m_renderer->Busy()) {
            m_renderer->Cancel();
            m_renderer->Wait();
        }
        return m_renderer->Busy() ? REFUSED : 0;
    }
    interruptFlag = 1;
    return 0;
}

void RcRender::WaitForRenderer() {
    if (m_renderer && m_renderer->Busy()) m_renderer->Wait();
}

int RcRender::IsRendererBusy() const { return m_renderer ? m_renderer->Busy() : 0; }

int RcRender::IsRendererInterrupted() const { return interruptFlag.load(); }

int RcRender::ResetInterrupt() { return interruptFlag.exchange(0); }

// Needs a renderer, as the view is stored there. It is refused during a render, whose thread reads
// the same field.
RtStatus RcRender::SetRenderSessionView(RtEntity *view) {
    if (!m_renderer || m_renderer->Busy()) return REFUSED;
    m_renderer->SetSessionView(view);
    return 0;
}

RtStatus RcRender::SetRenderProgressStyle(RtProgressStyle style) {
    if (m_renderer && m_renderer->Busy()) return REFUSED;
    m_progressStyle = style;
    return 0;
}

// Only the pointer is kept, and its handle is read at the next RenderExecute, so the window must
// live until then or be replaced.
RtStatus RcRender::SetRenderProgressWindow(WcWnd *window) {
    if (m_renderer && m_renderer->Busy()) return REFUSED;
    m_progressWindow = window;
    return 0;
}

// Null until a handler is installed or InitialiseRenderer has made the default one, so callers
// test the result.
RcRenderInfoHandler *RcRender::GetRenderInfoHandler() const {
    return m_installedRenderInfo ? m_installedRenderInfo : m_defaultRenderInfo;
}

// Answers the handler installed before, which is null if the default was in use; passing null
// brings the default back. Neither is deleted here.
RcRenderInfoHandler *RcRender::SetRenderInfoHandler(RcRenderInfoHandler *handler) {
    RcRenderInfoHandler *old = m_installedRenderInfo;
    m_installedRenderInfo = handler;
    return old;
}

RtStatus RcRender::ProgressBarStart(const char *text) { return m_renderer ? m_renderer->ProgressBarStart(text) : 0; }
RtStatus RcRender::ProgressBarSet(double fraction) { return m_renderer ? m_renderer->ProgressBarSet(fraction) : 0; }
RtStatus RcRender::ProgressBarSetText(const char *text, int flag) {
    return m_renderer ? m_renderer->ProgressBarSetText(text, flag) : 0;
}
RtStatus RcRender::ProgressBarEnd() { return m_renderer ? m_renderer->ProgressBarEnd() : 0; }

// ---------------------------------------------------- RcRenderInfoHandler

RcRenderInfoHandler::~RcRenderInfoHandler() = default;

// Only the start time (2) and the duration (8) are stored; any other type, 16 or 32 for example,
// answers 2.
RtStatus RcRenderInfoHandler::SetRenderingInfo(uint32_t type, double value) {
    if (type == 2) m_startTime = value;
    else if (type == 8) m_duration = value;
    else return 2;
    return 0;
}

void RcRenderInfoHandler::OnRenderView(void *) const {}
void RcRenderInfoHandler::OnRenderPrimitiveList(RtEntityRef *) const {}
void RcRenderInfoHandler::OnRenderSelectedPrimitiveList(RtEntityRef *) const {}

RtStatus RcRenderInfoHandler::EnableRenderingInfo(int) {
    m_enabled = 1;
    return 0;
}

// A mask, unlike the single type that GetRenderingInfo takes: 10 asks OnExecute for both the start
// values (2) and the duration (8).
RtStatus RcRenderInfoHandler::SetRenderingInfoTypes(uint32_t types) {
    m_types = types;
    return 0;
}

// The start time (2) and the time spent so far (4) exist only during a render, while the last
// duration (8) stays readable afterwards. With a start at 10.0 and the clock at 12.5, type 4 gives
// 2.5. Types cannot be combined, so 10 answers 2.
RtStatus RcRenderInfoHandler::GetRenderingInfo(uint32_t type, double *value) const {
    if (!value) return 2;
    *value = 0;
    RcApplication *app = RfApp();
    const bool busy = app && app->IsRendererBusy();
    switch (type) {
    case 1: *value = RiClock(); return 0;
    case 2:
        if (!busy) return 2;
        *value = m_startTime;
        return 0;
    case 4:
        if (!busy) return 2;
        *value = RiClock() - m_startTime;
        return 0;
    case 8: *value = m_duration; return 0;
    default: return 2;
    }
}

// Answers 1 when the renderer was idle and now belongs to the caller, who must then call
// EndRepaint. On 0 nothing was changed and EndRepaint must not be called.
int RcRenderer::BeginRepaint(RtEntity *view) {
    // The same test-and-set as Execute's, under the same lock: a render
    // that starts on the render thread and a repaint that starts here
    // cannot both find the renderer idle.
    GetLock();
    if (Busy()) {
        ReleaseLock();
        return 0;
    }
    SetBusy();
    m_renderedView = view;
    ReleaseLock();
    return 1;
}

// Only for a caller whose BeginRepaint answered 1; otherwise it would mark someone else's running
// render as finished. Waiting previews are not repainted here, only at the end of OnExecute.
void RcRenderer::EndRepaint() {
    m_renderedView = nullptr;
    ClearBusy();
}
