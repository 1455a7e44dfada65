// rcprogressbar.cpp - the progress interface's defaults and the progress
// bar: a progress control in a status bar or over a window, or a pop-up
// dialog built in memory, driven from any thread through the commands its
// own user-interface thread runs; or everything passed to the callback
// handler.

#include "quarnfw/rfprogress.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfrender.h"
#include "quarnwincls.h"

// ------------------------------------------------------ progress interface

RcProgressInterface::~RcProgressInterface() = default;
int RcProgressInterface::GetType() { return 0; }
RtStatus RcProgressInterface::SetContext(const char *) { return 2; }
RtStatus RcProgressInterface::SetMessage(const char *) { return 2; }
RtStatus RcProgressInterface::DisableCancel(int flag) { return flag ? 0 : 2; }
RtStatus RcProgressInterface::CenterWindow() { return 2; }

// ------------------------------------------------------------ progress bar

namespace {

constexpr RtStatus REFUSED = 0x20000012;
constexpr RtStatus CANCELLED = 64;

// The thread's commands.
enum : uint32_t {
    CMD_PROBE = WN_WM_USER,
    CMD_START = WN_WM_USER + 1,
    CMD_END = WN_WM_USER + 2,
    CMD_VALUE = WN_WM_USER + 3,
    CMD_POPUP = WN_WM_USER + 4,
    CMD_RENDER_INFO = WN_WM_USER + 5,
    CMD_RENDER_VIEW = WN_WM_USER + 6,
    CMD_RENDER_LIST = WN_WM_USER + 7,
    CMD_RENDER_SELECTED = WN_WM_USER + 8,
    CMD_TEXT = WN_WM_USER + 9
};
// The pop-up's own message: end the dialog.
constexpr uint32_t POPUP_END = WN_WM_USER + 2;

constexpr const char *PROGRESS_CLASS = "msctls_progress32";

constexpr int WINDOW_CONTROL_ID = 8888;
constexpr int STATUS_CONTROL_ID = 17234;
constexpr int POPUP_BAR_ID = 50010;
constexpr int POPUP_GROUP_ID = 50011;

// Texts keep at most this many bytes (cut at a character boundary).
constexpr size_t TEXT_MAX = 511;

// A post to the thread is tried for this long (10 ms between tries): the
// thread has its queue long before; a post still failing means the thread
// is gone.
constexpr int POST_TRIES = 500;

// The position of the last pop-up; both CENTRED: the next one is centred.
constexpr int CENTRED = -2;
std::atomic<int> popupX{CENTRED};
std::atomic<int> popupY{CENTRED};

std::string cut(const char *text) {
    std::string s = text ? text : "";
    if (s.size() <= TEXT_MAX) return s;
    size_t n = TEXT_MAX;
    while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

RcCallBackHandler *callBackHandler() {
    RcApplication *app = RfApp();
    return app ? app->GetCallBackHandler() : nullptr;
}

RcRenderInfoHandler *renderInfoHandler() {
    RcApplication *app = RfApp();
    return app ? app->GetRenderInfoHandler() : nullptr;
}

int percentOf(double percent) {
    if (!(percent >= 0)) return 0;
    if (percent > 100) return 100;
    return (int)percent;
}

}   // namespace

struct RcProgressBar::State {
    RcProgressBar *bar = nullptr;
    std::atomic<int> mode{0};
    bool ownThread = false;
    void *parent = nullptr;   // kept, not used
    std::atomic<WnWindow> popupParent{nullptr};
    std::atomic<bool> useHandler{false};
    std::atomic<WnWindow> popup{nullptr};
    uint32_t threadId = 0;
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    // 0 none, 1 pop-up running, 2 pop-up gone, 3 free the bar when it is gone.
    std::atomic<int> popupState{0};
    std::atomic<double> value{0};
    std::mutex textLock;   // the texts below
    std::string context;
    std::string message;
    std::string pending;
    std::string popupTitle;
    std::atomic<WcWnd *> statusBar{nullptr};
    // The status bar's window, taken when the run starts: the bar's thread
    // reads only this handle, never the caller's object, which may be gone
    // by the time a command runs.
    std::atomic<WnWindow> statusBarWindow{nullptr};
    std::atomic<WnWindow> window{nullptr};
    std::atomic<WnWindow> control{nullptr};
    int controlWidth = 120;
    std::atomic<bool> cancelEnabled{true};
    // A pop-up was asked for and its command has not run yet.
    std::atomic<bool> popupRequested{false};
    // Set on the bar's thread when the pop-up, gone, is to free the bar.
    bool freeOnThread = false;
};

namespace {

using State = RcProgressBar::State;

// The bar whose thread is the calling thread (for the message filter of
// the pop-up's modal loop).
thread_local State *threadBar = nullptr;

void doSetText(State *s, const char *text, int context) {
    std::string groupText, title;
    {
        std::lock_guard<std::mutex> g(s->textLock);
        groupText = s->message;
        title = s->context;
        s->popupTitle = s->context;
    }
    if (s->useHandler) {
        if (RcCallBackHandler *h = callBackHandler())
            if (h->ProgressContext(text ? text : "", context) == CANCELLED) s->cancelled = true;
        return;
    }
    const int mode = s->mode;
    if (mode == 2) {
        if (WnWindow popup = s->popup) {
            WnSetDlgItemText(popup, POPUP_GROUP_ID, groupText.c_str());
            WnSetWindowText(popup, title.c_str());
        }
    }
    // Mode 1 shows "context: message" in the status bar's progress pane,
    // which only the framework's own status bar has; a plain window as
    // status bar gets no text.
}

WnWindow makeControl(WnWindow parent, int id, int x, int y, int cx, int cy) {
    WnWindow c = WnCreateWindow(0, PROGRESS_CLASS, "", WN_WS_CHILD | WN_WS_GROUP, x, y, cx, cy, parent,
                                (void *)(intptr_t)id, RfGetHINSTANCE(), nullptr);
    if (c) WnSendMessage(c, WN_PBM_SETRANGE, 0, 0x640000);
    return c;
}

void doStart(State *s) {
    if (s->useHandler) {
        if (RcCallBackHandler *h = callBackHandler()) h->ProgressHandler(1, 0.0);
        return;
    }
    const int mode = s->mode;
    WnWindow made = nullptr;
    if (mode == 3 && WnIsWindow(s->window)) {
        WnWindow w = s->window;
        made = makeControl(w, WINDOW_CONTROL_ID, 0, 0, s->controlWidth, 13);
        if (made) {
            WnRect r{};
            WnGetClientRect(w, &r);
            WnSetWindowPos(made, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, WN_SWP_NOACTIVATE | WN_SWP_NOZORDER);
            WnShowWindow(made, WN_SW_SHOWNOACTIVATE);
        }
    } else if (mode == 1 && s->statusBar.load() && WnIsWindow(s->statusBarWindow.load())) {
        WnWindow bar = s->statusBarWindow.load();
        // The height of a line of the status bar's font.
        WnSize extent{0, 0};
        if (WnDc dc = WnGetDC(bar)) {
            WnFont font = (WnFont)WnSendMessage(bar, WN_WM_GETFONT, 0, 0);
            WnObject old = font ? WnSelectObject(dc, font) : nullptr;
            WnGetTextExtentPoint32(dc, "SOME TEXT", 9, &extent);
            if (old) WnSelectObject(dc, old);
            WnReleaseDC(bar, dc);
        }
        made = makeControl(bar, STATUS_CONTROL_ID, 2, 2, s->controlWidth * 3 / 2 - 2, extent.cy - 2);
        if (made) {
            WnShowWindow(made, WN_SW_SHOWNOACTIVATE);
            WnInvalidateRect(bar, nullptr, 1);
            WnUpdateWindow(bar);
        }
    }
    if (mode == 1 || mode == 3) {
        if (!made) std::fprintf(stderr, "quarnfw: the progress control cannot be made; the run shows no progress\n");
        s->control = made;
    }
}

void doSetValue(State *s, int percent) {
    if (s->useHandler) {
        if (RcCallBackHandler *h = callBackHandler())
            if (h->ProgressHandler(2, (double)percent) == CANCELLED) s->cancelled = true;
        return;
    }
    WnWindow c = s->control;
    if (c && WnIsWindow(c)) WnSendMessage(c, WN_PBM_SETPOS, (WnWParam)percent, 0);
}

void doEnd(State *s) {
    if (s->useHandler) {
        if (RcCallBackHandler *h = callBackHandler()) h->ProgressHandler(3, 100.0);
        return;
    }
    const int mode = s->mode;
    const bool host = (mode == 1 && s->statusBar.load()) || (mode == 3 && s->window.load());
    WnWindow c = s->control;
    if (!host || !c) return;
    {
        std::lock_guard<std::mutex> g(s->textLock);
        s->context.clear();
        s->message.clear();
    }
    doSetText(s, "", 1);
    if (WnIsWindow(c) && WnGetParent(c) && WnIsWindow(WnGetParent(c))) WnDestroyWindow(c);
    s->control = nullptr;
    WnWindow w = s->window;
    if (mode == 3 && WnIsWindow(w)) {
        WnInvalidateRect(w, nullptr, 1);
        WnUpdateWindow(w);
    }
}

intptr_t popupProc(WnWindow dialog, uint32_t message, WnWParam wParam, WnLParam lParam);

// The pop-up's template (dialog units), its texts replaced when it opens.
const WnDialogItemTemplate popupItems[] = {
    {"Button", "#####Cancel", WN_IDCANCEL, 0x50000001u, 0, 162, 12, 50, 14},
    {"Button", "#####ProgGrp", POPUP_GROUP_ID, 0x50000007u, 0, 7, 3, 209, 28},
    {PROGRESS_CLASS, "Hello", POPUP_BAR_ID, 0x50000000u, 0, 13, 15, 140, 10},
};

void makePopup(State *s) {
    if (s->mode != 2 || s->useHandler || s->statusBar.load() || s->window.load()) return;
    WnDialogTemplate t{};
    t.style = s->ownThread ? 0x80C800C0u : 0x90C800C0u;
    t.exStyle = WN_WS_EX_TOPMOST;
    t.x = 0;
    t.y = 0;
    t.cx = 223;
    t.cy = 38;
    t.caption = "#####Progress";
    t.className = "";
    t.menu = 0;
    t.pointSize = 8;
    t.faceName = "MS Sans Serif";
    t.itemCount = (int32_t)(sizeof popupItems / sizeof popupItems[0]);
    t.items = popupItems;
    if (s->ownThread) {
        WnDialogBoxIndirectParam(RfGetHINSTANCE(), &t, s->popupParent, popupProc, (WnLParam)s);
    } else {
        RcResourceGuard guard;
        if (!WnCreateDialogIndirectParam(RfGetHINSTANCE(), &t, s->popupParent, popupProc, (WnLParam)s))
            s->popupState = 2;
    }
}

void runCommand(State *s, uint32_t command, WnWParam wParam, WnLParam lParam) {
    switch (command) {
    case CMD_START: doStart(s); break;
    case CMD_END: doEnd(s); break;
    case CMD_VALUE: doSetValue(s, (int)wParam); break;
    case CMD_POPUP:
        s->popupState = 1;
        makePopup(s);
        // On the bar's thread the pop-up's modal loop has ended and its
        // window is gone (also when it could not be made).
        if (s->ownThread && s->popupState.exchange(2) == 3) s->freeOnThread = true;
        s->popupRequested = false;
        break;
    case CMD_RENDER_INFO:
        if (RcRenderInfoHandler *h = renderInfoHandler()) h->SetRenderingInfo((uint32_t)wParam, (int32_t)lParam * 0.0001);
        break;
    case CMD_RENDER_VIEW:
        if (RcRenderInfoHandler *h = renderInfoHandler()) h->OnRenderView((void *)wParam);
        break;
    case CMD_RENDER_LIST:
        if (RcRenderInfoHandler *h = renderInfoHandler()) h->OnRenderPrimitiveList((RtEntityRef *)wParam);
        break;
    case CMD_RENDER_SELECTED:
        if (RcRenderInfoHandler *h = renderInfoHandler()) h->OnRenderSelectedPrimitiveList((RtEntityRef *)wParam);
        break;
    case CMD_TEXT: {
        char *text = (char *)wParam;
        doSetText(s, text, (int)lParam);
        delete[] text;
        break;
    }
    default: break;
    }
}

// Gives the command to the bar's thread, or runs it at once without one.
// A post is tried again every 10 ms while the queue refuses it; after
// POST_TRIES the command is dropped with a diagnostic (a text it carries
// is freed). False when dropped.
bool command(State *s, uint32_t cmd, WnWParam wParam = 0, WnLParam lParam = 0) {
    if (!s->ownThread) {
        runCommand(s, cmd, wParam, lParam);
        return true;
    }
    for (int i = 0; i < POST_TRIES; ++i) {
        if (WnPostThreadMessage(s->threadId, cmd, wParam, lParam)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "quarnfw: the progress thread takes no command 0x%x; dropped\n", (unsigned)cmd);
    if (cmd == CMD_TEXT) delete[] (char *)wParam;
    return false;
}

// Commands that come while the pop-up's modal loop runs on the bar's
// thread are carried out there (a pop-up asked for again is not made twice).
int threadFilter(int code, WnMessage *msg) {
    State *s = threadBar;
    if (code != WN_MSGF_DIALOGBOX || !s || !msg || msg->window) return 0;
    if (msg->message < CMD_PROBE || msg->message > CMD_TEXT) return 0;
    if (msg->message != CMD_POPUP) runCommand(s, msg->message, msg->wParam, msg->lParam);
    return 1;
}

// Frees the texts of commands left in the thread's queue.
void drainQueue() {
    WnMessage msg;
    while (WnPeekMessage(&msg, nullptr, 0, 0, WN_PM_REMOVE))
        if (!msg.window && msg.message == CMD_TEXT) delete[] (char *)msg.wParam;
}

unsigned threadMain(void *param) {
    State *s = static_cast<State *>(param);
    threadBar = s;
    WnSetMessageFilter(threadFilter);
    WnMessage msg;
    while (WnGetMessage(&msg, nullptr, 0, 0) > 0) {
        if (!msg.window && msg.message >= CMD_PROBE && msg.message <= CMD_TEXT) {
            runCommand(s, msg.message, msg.wParam, msg.lParam);
            if (msg.message == CMD_POPUP && s->freeOnThread) {
                // The bar was freed while its pop-up ran: the pop-up is gone,
                // so is the bar now, and the thread ends without anyone
                // waiting for it.
                threadBar = nullptr;
                delete s->bar;
                drainQueue();
                return 0;
            }
            continue;
        }
        WnTranslateMessage(&msg);
        WnDispatchMessage(&msg);
    }
    threadBar = nullptr;
    drainQueue();
    return 0;
}

void endPopup(State *s, WnWindow dialog) {
    if (s->ownThread) {
        // Asked while the pop-up is still being made (a send served while
        // its thread waits): ended once its loop runs.
        if (WnIsModalLoopRunning(dialog)) WnEndDialog(dialog, 0);
        else WnPostMessage(dialog, POPUP_END, 0, 0);
    } else {
        // A modeless pop-up is destroyed: ending it would only hide it.
        WnDestroyWindow(dialog);
    }
}

intptr_t popupProc(WnWindow dialog, uint32_t message, WnWParam wParam, WnLParam lParam) {
    State *s = message == WN_WM_INITDIALOG ? (State *)lParam : (State *)WnGetWindowLongPtr(dialog, WN_DWLP_USER);
    if (!s) return 0;
    switch (message) {
    case WN_WM_INITDIALOG: {
        WnSetWindowLongPtr(dialog, WN_DWLP_USER, (intptr_t)s);
        s->popup = dialog;
        WnSetWindowPos(dialog, WN_HWND_TOPMOST, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOACTIVATE);
        if (s->started) {
            RcApplication *app = RfApp();
            WcFont *appFont = app ? app->GetFont() : nullptr;
            WnFont font = appFont && appFont->m_hObject ? (WnFont)appFont->m_hObject
                                                        : (WnFont)WnSendMessage(dialog, WN_WM_GETFONT, 0, 0);
            WnSendMessage(dialog, WN_WM_SETFONT, (WnWParam)font, 0);
            WnSendDlgItemMessage(dialog, WN_IDCANCEL, WN_WM_SETFONT, (WnWParam)font, 0);
            WnSendDlgItemMessage(dialog, POPUP_GROUP_ID, WN_WM_SETFONT, (WnWParam)font, 0);
            std::string title, group;
            {
                std::lock_guard<std::mutex> g(s->textLock);
                title = s->popupTitle;
                group = s->message;
            }
            WcString text;
            if (title.empty()) {
                RfGetNotifyResourceString(9205, text);
                title = text.GetString();
            }
            WnSetWindowText(dialog, title.c_str());
            RfGetNotifyResourceString(9206, text);
            WnSetDlgItemText(dialog, WN_IDCANCEL, text.GetString());
            if (!s->cancelEnabled) WnEnableWindow(WnGetDlgItem(dialog, WN_IDCANCEL), 0);
            WnSetDlgItemText(dialog, POPUP_GROUP_ID, group.c_str());
            WnSendDlgItemMessage(dialog, POPUP_BAR_ID, WN_PBM_SETRANGE, 0, 0x640000);
            WnSendDlgItemMessage(dialog, POPUP_BAR_ID, WN_PBM_SETPOS, (WnWParam)percentOf(s->value), 0);
        } else {
            // Ended before its pop-up came: the pop-up goes as soon as its
            // loop runs.
            WnPostMessage(dialog, POPUP_END, 0, 0);
        }
        WnRect r{};
        WnGetWindowRect(dialog, &r);
        const int w = r.right - r.left, h = r.bottom - r.top;
        const int x = popupX, y = popupY;
        if (x == CENTRED && y == CENTRED) {
            WnRect area{0, 0, WnGetSystemMetrics(WN_SM_CXSCREEN), WnGetSystemMetrics(WN_SM_CYSCREEN)};
            WnWindow owner = WnGetParent(dialog);
            if (owner && WnIsWindowVisible(owner)) WnGetWindowRect(owner, &area);
            WnMoveWindow(dialog, area.left + (area.right - area.left - w) / 2, area.top + (area.bottom - area.top - h) / 2,
                         w, h, 0);
        } else {
            WnMoveWindow(dialog, x < 0 ? 0 : x, y < 0 ? 0 : y, w, h, 0);
        }
        return 1;
    }
    case WN_WM_COMMAND:
        if (WN_LOWORD(wParam) == WN_IDCANCEL) {
            s->cancelled = true;
            WnEnableWindow(WnGetDlgItem(dialog, WN_IDCANCEL), 0);
            return 1;
        }
        return 0;
    case WN_WM_MOVE: {
        WnRect r{};
        WnGetWindowRect(dialog, &r);
        popupX = r.left;
        popupY = r.top;
        return 0;
    }
    case POPUP_END:
        endPopup(s, dialog);
        return 1;
    case WN_WM_DESTROY:
        s->popup = nullptr;
        s->started = false;
        return 0;
    case WN_WM_NCDESTROY:
        WnSetWindowLongPtr(dialog, WN_DWLP_USER, 0);
        // A modal pop-up's state changes when its loop returns (runCommand).
        if (!s->ownThread && s->popupState.exchange(2) == 3) delete s->bar;
        return 0;
    default: return 0;
    }
}

}   // namespace

// The bar's operations are called from the render thread while the
// user-interface thread works: they load no resources and leave the
// process-wide current resource handle alone (a guard opened on two threads
// at once can put back the other thread's handle). Only creating the bar,
// freeing it and making a modeless pop-up open the guard.
RcProgressBar::RcProgressBar() : m_state(nullptr) {}

RcProgressBar::~RcProgressBar() {
    State *s = m_state;
    if (!s) return;
    if (s->ownThread && s->threadId && WnGetCurrentThreadId() != s->threadId) {
        command(s, WN_WM_QUIT);
        // The thread may be waiting for the window layer's own work on this
        // thread: the wait serves it.
        const uint32_t id = s->threadId;
        auto ended = [](void *arg) { return WcWaitForThread(*(uint32_t *)arg, 0, nullptr) != 0 ? 1 : 0; };
        uint32_t idArg = id;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended(&idArg)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "quarnfw: the progress thread did not end within 10 s; left running\n");
                break;
            }
            WnWaitServing(ended, &idArg, 10);
        }
    }
    // On the bar's own thread (a bar freed by its pop-up) the thread ends
    // by itself once this returns.
    delete s;
    m_state = nullptr;
}

RcProgressBar *RfProgressBarCreate(void *parent, int ownThread) {
    RcResourceGuard guard;
    RcProgressBar *bar = new RcProgressBar;
    if (!bar) return nullptr;
    State *s = new (std::nothrow) State;
    if (!s) {
        delete bar;
        return nullptr;
    }
    bar->m_state = s;
    s->bar = bar;
    s->parent = parent;
    s->ownThread = ownThread != 0;
    if (s->ownThread) {
        WcWinThread *thread = WcBeginThread(threadMain, s, WC_CREATE_SUSPENDED);
        if (!thread) {
            std::fprintf(stderr, "quarnfw: the progress thread cannot be started\n");
            delete bar;
            return nullptr;
        }
        s->threadId = thread->m_nThreadID;
        thread->ResumeThread();   // the thread object deletes itself when the thread ends
    }
    s->mode = 0;
    s->control = nullptr;
    s->controlWidth = 120;
    s->statusBar = nullptr;
    s->statusBarWindow = nullptr;
    s->useHandler = false;
    if (s->ownThread && !command(s, CMD_PROBE)) {
        delete bar;
        return nullptr;
    }
    return bar;
}

RtStatus RfProgressBarFree(RcProgressBar *bar) {
    RcResourceGuard guard;
    if (!bar) return 2;
    bar->End();
    int running = 1;
    // A running pop-up frees the bar when it is gone.
    if (!bar->state()->popupState.compare_exchange_strong(running, 3)) delete bar;
    return 0;
}

RtStatus RfProgressSetPopupOffsets(unsigned x, unsigned y) {
    RtStatus status = 0;
    if (x < 2048) popupX = (int)x;
    else status = REFUSED;
    if (y < 2048) popupY = (int)y;
    else status = REFUSED;
    return status;
}

RtStatus RfProgressGetPopupOffsets(unsigned *x, unsigned *y) {
    const int px = popupX, py = popupY;
    if (x) *x = px < 0 ? 0u : (unsigned)px;
    if (y) *y = py < 0 ? 0u : (unsigned)py;
    return 0;
}

RtStatus RcProgressBar::Start(WnWindow popupParent, WcWnd *statusBar, WnWindow window, int mode, int useHandler) {
    State *s = m_state;
    s->mode = mode;
    s->popupParent = statusBar ? statusBar->m_hWnd : popupParent;
    s->statusBar = statusBar;
    s->statusBarWindow = statusBar ? statusBar->m_hWnd : nullptr;
    s->window = window;
    s->useHandler = useHandler != 0;
    s->started = true;
    s->cancelEnabled = true;
    s->value = 0;
    s->cancelled = false;
    {
        std::lock_guard<std::mutex> g(s->textLock);
        s->popupTitle.clear();
    }
    command(s, CMD_START);
    return 0;
}

RtStatus RcProgressBar::SetText(const char *text, int context) {
    State *s = m_state;
    std::string t = cut(text);
    {
        std::lock_guard<std::mutex> g(s->textLock);
        if (context) {
            s->context = t;
            s->message.clear();
        } else {
            s->message = t;
        }
        s->pending = t;
    }
    const int mode = s->mode;
    WnWindow c = s->control;
    if (s->useHandler || (mode == 1 && c && WnIsWindow(c))) {
        char *copy = new (std::nothrow) char[t.size() + 1];
        if (copy) {
            std::memcpy(copy, t.c_str(), t.size() + 1);
            command(s, CMD_TEXT, (WnWParam)copy, context);
        }
    } else if (mode == 2) {
        doSetText(s, t.c_str(), context);
    }
    return s->cancelled ? CANCELLED : 0;
}

RtStatus RcProgressBar::SetRenderingInfo(uint32_t type, double value) {
    State *s = m_state;
    if (s->ownThread) {
        command(s, CMD_RENDER_INFO, type, (WnLParam)(int32_t)(value * 10000.0));
        return 0;
    }
    RcRenderInfoHandler *h = renderInfoHandler();
    return h ? h->SetRenderingInfo(type, value) : 0;
}

RtStatus RcProgressBar::OnRenderView(void *view) {
    command(m_state, CMD_RENDER_VIEW, (WnWParam)view);
    return 0;
}

RtStatus RcProgressBar::OnRenderPrimitiveList(void *list) {
    command(m_state, CMD_RENDER_LIST, (WnWParam)list);
    return 0;
}

RtStatus RcProgressBar::OnRenderSelectedPrimitiveList(void *list) {
    command(m_state, CMD_RENDER_SELECTED, (WnWParam)list);
    return 0;
}

int RcProgressBar::GetType() { return 1; }

RtStatus RcProgressBar::Start(WcWnd *window, int mode) {
    switch (mode) {
    case 0: return Start(nullptr, nullptr, nullptr, 0, 0);
    case 1: return Start(nullptr, window, nullptr, 1, 0);
    case 2: return Start(WcGetSafeHwnd(window), nullptr, nullptr, 2, 0);
    case 3: return Start(nullptr, nullptr, WcGetSafeHwnd(window), 3, 0);
    default: return REFUSED;
    }
}

RtStatus RcProgressBar::End() {
    State *s = m_state;
    const int mode = s->mode;
    if (s->useHandler || mode == 1 || mode == 3) {
        command(s, CMD_END);
    } else if (mode == 2) {
        if (WnWindow popup = s->popup) WnSendMessage(popup, POPUP_END, 0, 0);
    }
    s->started = false;
    return 0;
}

RtStatus RcProgressBar::SetContext(const char *text) {
    std::lock_guard<std::mutex> g(m_state->textLock);
    m_state->popupTitle = cut(text);
    return REFUSED;
}

RtStatus RcProgressBar::SetMessage(const char *) { return 2; }

RtStatus RcProgressBar::SetValue(double percent) {
    State *s = m_state;
    s->value = percent;
    const int mode = s->mode;
    const int whole = percentOf(percent);
    WnWindow c = s->control;
    if (s->useHandler || (mode == 1 && c && WnIsWindow(c))) {
        command(s, CMD_VALUE, (WnWParam)whole);
    } else if (mode == 3) {
        if (c && WnIsWindow(c) && WnIsWindow(s->window)) WnSendMessage(c, WN_PBM_SETPOS, (WnWParam)whole, 0);
    } else if (mode == 2) {
        if (WnWindow popup = s->popup) WnSendDlgItemMessage(popup, POPUP_BAR_ID, WN_PBM_SETPOS, (WnWParam)whole, 0);
        else if (!s->popupRequested.exchange(true) && !command(s, CMD_POPUP)) s->popupRequested = false;
    }
    return s->cancelled ? CANCELLED : 0;
}

RtStatus RcProgressBar::DisableCancel(int flag) {
    m_state->cancelEnabled = flag == 0;
    return REFUSED;
}

RtStatus RcProgressBar::CenterWindow() {
    popupX = CENTRED;
    popupY = CENTRED;
    return 0;
}
