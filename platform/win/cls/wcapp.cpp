// Threads with a message loop, the application object and the module state.
#include "wcapp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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

// A thread started by CreateThread, kept by id until someone waited for
// its end.
struct ThreadRun {
    std::mutex m;
    std::condition_variable changed;
    // resumed starts true; CreateThread clears it for a suspended start before the thread exists,
    // so that write needs no lock.
    bool started = false, resumed = true, done = false;
    uint32_t id = 0;
    int exitCode = 0;
};
// The map's lock and a run's lock are not held together anywhere, so they need no order between
// them. The shared pointer keeps a run alive for a waiter after its entry is gone.
struct ThreadRuns {
    std::mutex m;
    std::map<uint32_t, std::shared_ptr<ThreadRun>> byId;
};
ThreadRuns &threadRuns() {
    static ThreadRuns *runs = new ThreadRuns;   // threads may end after exit
    return *runs;
}

// Runs on the new thread. The run enters the map before started is announced, so once CreateThread
// returns, ResumeThread and WcWaitForThread can find the id.
void threadMain(WcWinThread *thread, const std::shared_ptr<ThreadRun> &run) {
    wc::threadState().thread = thread;
    uint32_t id = WnGetCurrentThreadId();
    thread->m_nThreadID = id;
    WnMessage peek;
    WnPeekMessage(&peek, nullptr, 0, 0, WN_PM_NOREMOVE);   // the queue exists before the starter goes on
    {
        std::lock_guard<std::mutex> g(threadRuns().m);
        // Replaces a finished run still listed under the same id, which is why WcWaitForThread
        // compares the run before it erases an entry.
        threadRuns().byId[id] = run;
    }
    {
        std::lock_guard<std::mutex> g(run->m);
        run->id = id;
        run->started = true;
    }
    run->changed.notify_all();
    {
        std::unique_lock<std::mutex> g(run->m);
        // The condition is tested before sleeping, so a thread not started suspended passes at
        // once and an early ResumeThread is not lost.
        run->changed.wait(g, [&] { return run->resumed; });
    }
    int code;
    // A worker function replaces the whole InitInstance, Run and ExitInstance sequence.
    if (thread->m_pfnThreadProc) code = (int)thread->m_pfnThreadProc(thread->m_pThreadParams);
    else if (!thread->InitInstance()) code = thread->ExitInstance();
    else code = thread->Run();
    WcDeleteTempMap();
    if (wc::threadState().thread == thread) wc::threadState().thread = nullptr;
    // From here on the object may be gone, so the exit code goes through run. Because done is set
    // after the deletion, a waiter told that the thread ended also knows the deletion is over.
    if (thread->m_bAutoDelete) delete thread;
    {
        std::lock_guard<std::mutex> g(run->m);
        run->exitCode = code;
        run->done = true;
    }
    run->changed.notify_all();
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
    // Swaps in the instance when the handle is still null, so a resource module chosen before
    // WcWinInit stays.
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
    : m_pMainWnd(nullptr), m_nThreadID(0), m_msgCur{}, m_bAutoDelete(true), m_pfnThreadProc(nullptr),
      m_pThreadParams(nullptr), m_ptCursorLast{-1, -1}, m_nMsgLast(0) {}

bool WcWinThread::CreateThread(uint32_t flags) {
    // The id is not cleared when the thread ends, so an object starts at most one thread. A
    // WcWinApp has its id from its constructor and is refused here.
    if (m_nThreadID) return false;
    auto run = std::make_shared<ThreadRun>();
    run->resumed = !(flags & WC_CREATE_SUSPENDED);
    try {
        std::thread(threadMain, this, run).detach();
    } catch (...) {
        return false;
    }
    std::unique_lock<std::mutex> g(run->m);
    // Past this wait the thread may already have ended and deleted this object, so no member is
    // touched any more. Testing started also covers a notification sent before the wait began.
    run->changed.wait(g, [&] { return run->started; });
    return true;
}

bool WcWinThread::ResumeThread() {
    std::shared_ptr<ThreadRun> run;
    {
        std::lock_guard<std::mutex> g(threadRuns().m);
        auto it = threadRuns().byId.find(m_nThreadID);
        if (it == threadRuns().byId.end()) return false;
        // Copies the shared pointer out so that the map's lock is released before the run's lock
        // is taken. After resumed is set the object itself may vanish, and the rest uses the local
        // run.
        run = it->second;
    }
    {
        std::lock_guard<std::mutex> g(run->m);
        if (run->resumed) return false;
        run->resumed = true;
    }
    run->changed.notify_all();
    return true;
}

WcWinThread *WcBeginThread(const WcRuntimeClass *threadClass, uint32_t createFlags) {
    // The class check makes the static_cast below valid, as CreateObject gives an object of the
    // class it is called on.
    if (!threadClass || !threadClass->IsDerivedFrom(WC_RUNTIME_CLASS(WcWinThread))) return nullptr;
    auto *thread = static_cast<WcWinThread *>(threadClass->CreateObject());
    if (!thread) return nullptr;
    if (thread->CreateThread(createFlags)) return thread;
    delete thread;
    return nullptr;
}

WcWinThread *WcBeginThread(WcThreadProc function, void *param, uint32_t createFlags) {
    if (!function) return nullptr;
    auto *thread = new (std::nothrow) WcWinThread;
    if (!thread) return nullptr;
    thread->m_pfnThreadProc = function;
    thread->m_pThreadParams = param;
    if (thread->CreateThread(createFlags)) return thread;
    delete thread;
    return nullptr;
}

int WcWaitForThread(uint32_t threadId, uint32_t ms, int *exitCode) {
    std::shared_ptr<ThreadRun> run;
    {
        std::lock_guard<std::mutex> g(threadRuns().m);
        auto it = threadRuns().byId.find(threadId);
        if (it == threadRuns().byId.end()) return -1;
        run = it->second;
    }
    {
        std::unique_lock<std::mutex> g(run->m);
        auto ended = [&] { return run->done; };
        if (ms == 0xFFFFFFFFu) run->changed.wait(g, ended);
        else if (!run->changed.wait_for(g, std::chrono::milliseconds(ms), ended)) return 0;
        if (exitCode) *exitCode = run->exitCode;
    }
    std::lock_guard<std::mutex> g(threadRuns().m);
    auto it = threadRuns().byId.find(threadId);
    // Another waiter may have erased the entry, or a new thread with the same id replaced it, so
    // it goes when it still names this run. Two waiters that both found the run can both answer 1;
    // a later call gets -1.
    if (it != threadRuns().byId.end() && it->second == run) threadRuns().byId.erase(it);
    return 1;
}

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
    // The signature is checked first because pfn_thread is the right member of fn for thread
    // entries alone.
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
        // The walk above may have run handlers that destroyed or replaced the main window, so it
        // is fetched again and its handle compared before use.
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
        // Two moves in a row to (10,10) count once. With a key message between them m_nMsgLast
        // differs, so the second counts again.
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
        // OnIdle gets 0, 1, 2 and so on until it answers false or a message arrives. The base
        // OnIdle answers false at once, so it runs one time per round.
        while (idle && !WnPeekMessage(&peek, nullptr, 0, 0, WN_PM_NOREMOVE)) {
            if (!OnIdle(idleCount++)) idle = false;
        }
        // Drains the queue before idle work is considered again. If it held nothing but paint
        // messages, idle stays false and the loop goes straight back to PumpMessage.
        do {
            if (!PumpMessage()) return ExitInstance();
            if (IsIdleMessage(&m_msgCur)) {
                idle = true;
                idleCount = 0;
            }
        } while (WnPeekMessage(&peek, nullptr, 0, 0, WN_PM_NOREMOVE));
    }
}

// m_msgCur starts zeroed, so a thread whose InitInstance fails before any message was read exits
// with 0.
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
    // Clears the slot when it still names this object; an application constructed later stays
    // registered.
    moduleState().app.compare_exchange_strong(self, nullptr);
}

int WcWinApp::ExitInstance() { return (int)m_msgCur.wParam; }
