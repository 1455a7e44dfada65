// Threads with a message loop, the application object and the module state.
#include "wcapp.h"

#include <atomic>

#include "wcstate.h"
#include "wcwnd.h"

namespace {

// The module state: the application object, the module's instance and the
// current resource handle (read and switched from any thread).
struct ModuleState {
    std::atomic<WcWinApp *> app{nullptr};
    std::atomic<WnInstance> instance{nullptr};
    std::atomic<WnInstance> resources{nullptr};
};
ModuleState &moduleState() {
    static ModuleState state;
    return state;
}

}   // namespace

WcWinApp *WcGetApp() { return moduleState().app.load(); }

WcWinThread *WcGetThread() { return wc::threadState().thread; }

WnInstance WcGetInstanceHandle() { return moduleState().instance.load(); }

WnInstance WcGetResourceHandle() { return moduleState().resources.load(); }

void WcSetResourceHandle(WnInstance resources) {
    moduleState().resources.store(resources);
    // The window layer's loaders given no module search the same one first.
    WnSetResourceHandle(resources);
}

bool WcWinInit(WnInstance instance) {
    WcWinApp *app = WcGetApp();
    if (!app) return false;
    if (!instance) instance = WnGetModuleHandle(nullptr);
    moduleState().instance.store(instance);
    WnInstance none = nullptr;
    moduleState().resources.compare_exchange_strong(none, instance);
    app->m_hInstance = instance;
    return true;
}

int WcWinMain(WnInstance instance) {
    WcWinApp *app = WcGetApp();
    if (!app || !WcWinInit(instance)) return -1;
    if (!app->InitInstance()) {
        if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

// -------------------------------------------------------------- WcWinThread

WC_IMPLEMENT_DYNAMIC(WcWinThread, WcCmdTarget)

WC_BEGIN_MESSAGE_MAP(WcWinThread, WcCmdTarget)
WC_END_MESSAGE_MAP()

WcWinThread::WcWinThread()
    : m_pMainWnd(nullptr), m_nThreadID(0), m_msgCur{}, m_ptCursorLast{-1, -1}, m_nMsgLast(0) {}

WcWinThread::~WcWinThread() {
    wc::ThreadState &st = wc::threadState();
    if (st.thread == this) st.thread = nullptr;
}

bool WcWinThread::InitInstance() { return false; }

WcWnd *WcWinThread::GetMainWnd() { return m_pMainWnd; }

bool WcWinThread::PumpMessage() {
    int got = WnGetMessage(&m_msgCur, nullptr, 0, 0);
    if (got <= 0) return false;   // WM_QUIT (0) or a failed read (-1)
    if (!PreTranslateMessage(&m_msgCur)) {
        WnTranslateMessage(&m_msgCur);
        WnDispatchMessage(&m_msgCur);
    }
    return true;
}

bool WcWinThread::DispatchThreadMessage(WnMessage *msg) {
    const WcMsgMapEntry *e = FindMessageEntry(GetMessageMap(), msg->message, 0, 0);
    if (!e || e->nSig != WcSig_thread) return false;
    (this->*e->fn.pfn_thread)(msg->wParam, msg->lParam);
    return true;
}

bool WcWinThread::PreTranslateMessage(WnMessage *msg) {
    if (!msg) return false;
    if (!msg->window) return DispatchThreadMessage(msg);
    WcWnd *main = GetMainWnd();
    WnWindow mainWindow = WcGetSafeHwnd(main);
    if (WcWnd::WalkPreTranslateTree(mainWindow, msg)) return true;
    // The main window sees the messages of windows outside its tree too
    // (pop-ups, other top-level windows).
    if (mainWindow && mainWindow != msg->window && !WnIsChild(mainWindow, msg->window)) {
        main = GetMainWnd();
        if (main && main->m_hWnd == mainWindow && main->PreTranslateMessage(msg)) return true;
    }
    return false;
}

bool WcWinThread::IsIdleMessage(const WnMessage *msg) {
    // A paint message, or the mouse moving without moving, does not make
    // another round of idle work.
    if (msg->message == WN_WM_PAINT) return false;
    if (msg->message == WN_WM_MOUSEMOVE || msg->message == WN_WM_NCMOUSEMOVE) {
        if (m_nMsgLast == msg->message && m_ptCursorLast.x == msg->pt.x && m_ptCursorLast.y == msg->pt.y)
            return false;
        m_ptCursorLast = msg->pt;
    }
    m_nMsgLast = msg->message;
    return true;
}

bool WcWinThread::OnIdle(long count) {
    // Temporary window objects handed out before this idle time are no
    // longer needed.
    if (count >= 0) WcDeleteTempMap();
    return false;
}

int WcWinThread::Run() {
    bool idle = true;
    long idleCount = 0;
    WnMessage peek;
    for (;;) {
        while (idle && !WnPeekMessage(&peek, nullptr, 0, 0, WN_PM_NOREMOVE)) {
            if (!OnIdle(idleCount++)) idle = false;
        }
        do {
            if (!PumpMessage()) return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                idle = true;
                idleCount = 0;
            }
        } while (WnPeekMessage(&peek, nullptr, 0, 0, WN_PM_NOREMOVE));
    }
}

int WcWinThread::ExitInstance() { return (int)m_msgCur.wParam; }

// ----------------------------------------------------------------- WcWinApp

WC_IMPLEMENT_DYNAMIC(WcWinApp, WcWinThread)

WcWinApp::WcWinApp(const char *appName) : m_hInstance(nullptr), m_strAppName(appName) {
    moduleState().app.store(this);
    wc::threadState().thread = this;
    m_nThreadID = WnGetCurrentThreadId();
}

WcWinApp::~WcWinApp() {
    WcWinApp *self = this;
    moduleState().app.compare_exchange_strong(self, nullptr);
}

int WcWinApp::ExitInstance() { return (int)m_msgCur.wParam; }
