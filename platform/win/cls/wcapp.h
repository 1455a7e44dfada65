// Threads with a message loop, the application object and the module state.
//
// WcWinThread::Run is the message loop on the window layer: while the queue
// is empty it calls OnIdle with a count that starts at 0 and grows until
// OnIdle answers false (the count starts again after the next message that
// is not a paint message or a mouse move to the same place); each message
// goes through PreTranslateMessage (a thread message to the thread's own
// map, WC_ON_THREAD_MESSAGE; a window's message to the windows from its
// window up through its parents, then the main window) and, unless eaten,
// WnTranslateMessage and WnDispatchMessage. WM_QUIT ends the loop with
// ExitInstance's answer. The base OnIdle frees the thread's temporary window
// objects.
//
// A user-interface thread is a WcWinThread-derived object started with
// WcBeginThread (or CreateThread): the new thread becomes the object's
// thread (WcGetThread), gets its message queue before the starter goes on,
// then runs InitInstance and Run (or ExitInstance at once when InitInstance
// fails); a worker thread runs its function instead. When the thread ends,
// its temporary objects go and an object with m_bAutoDelete is deleted;
// WcWaitForThread waits for the end and gives the exit code.
//
// The application object (one per process; its constructor makes it the
// application and the constructing thread's thread object) is the last
// target of the command route. The module state keeps the application, the
// module's instance and the current resource handle: the module whose
// resources are searched first (the resource guard of the exported
// operations switches it and puts it back).
#ifndef QUARN_PLATFORM_WIN_CLS_WCAPP_H
#define QUARN_PLATFORM_WIN_CLS_WCAPP_H

#include "wccmdtarget.h"
#include "wcstring.h"

// CreateThread's flag: the thread waits for ResumeThread before it runs.
#define WC_CREATE_SUSPENDED 0x4u

// A worker thread's function: its answer is the thread's exit code.
typedef unsigned (*WcThreadProc)(void *param);

class WC_API WcWinThread : public WcCmdTarget {
    WC_DECLARE_DYNAMIC(WcWinThread)
public:
    WcWinThread();
    ~WcWinThread() override;

    WcWnd *m_pMainWnd;
    uint32_t m_nThreadID;
    WnMessage m_msgCur;   // the message being handled by the loop
    bool m_bAutoDelete;   // deleted when its thread ends (true)
    WcThreadProc m_pfnThreadProc;   // a worker's function, null for a loop
    void *m_pThreadParams;

    // Starts the object's thread and waits until it has its queue; false
    // when the object has a thread already or none can be started. The
    // object may be gone once its thread has ended (m_bAutoDelete): a
    // caller that still reads it starts the thread with
    // WC_CREATE_SUSPENDED and lets it run with ResumeThread.
    bool CreateThread(uint32_t flags = 0);
    // Lets a thread started suspended run; false when it is not waiting.
    bool ResumeThread();

    virtual bool InitInstance();   // false: the thread ends at once
    virtual int Run();
    virtual bool PumpMessage();    // false on WM_QUIT or a failed read
    virtual bool PreTranslateMessage(WnMessage *msg);
    virtual bool OnIdle(long count);   // true: more idle work to do
    virtual bool IsIdleMessage(const WnMessage *msg);
    virtual int ExitInstance();    // the exit code: WM_QUIT's wParam
    virtual WcWnd *GetMainWnd();
    // A thread message (no window) to the thread's map; true when handled.
    virtual bool DispatchThreadMessage(WnMessage *msg);

    WC_DECLARE_MESSAGE_MAP()

private:
    WnPoint m_ptCursorLast;
    uint32_t m_nMsgLast;
};

class WC_API WcWinApp : public WcWinThread {
    WC_DECLARE_DYNAMIC(WcWinApp)
public:
    explicit WcWinApp(const char *appName = nullptr);
    ~WcWinApp() override;

    WnInstance m_hInstance;
    WcString m_strAppName;

    int ExitInstance() override;
};

// A new object of the class (derived from WcWinThread and creatable by
// class) on a new thread; null when it cannot be made or started.
WC_API WcWinThread *WcBeginThread(const WcRuntimeClass *threadClass, uint32_t createFlags = 0);
// A worker thread running the function with the parameter.
WC_API WcWinThread *WcBeginThread(WcThreadProc function, void *param, uint32_t createFlags = 0);
// Waits up to ms milliseconds (0xFFFFFFFF: without limit) for the thread
// with the id, started by CreateThread, to end: 1 when it has (exitCode,
// which may be null, receives its exit code; the thread is forgotten), 0
// when it still runs, -1 when no such thread is known.
WC_API int WcWaitForThread(uint32_t threadId, uint32_t ms, int *exitCode);

// The application object, null when there is none.
WC_API WcWinApp *WcGetApp();
// The calling thread's thread object (the application's thread: the
// application), null when there is none.
WC_API WcWinThread *WcGetThread();
// The module's instance (set by WcWinInit) and the current resource handle
// (null until set; WcWinInit sets it to the instance when unset). Setting
// it also makes it the window layer's current resource module, which
// loaders given no module search first.
WC_API WnInstance WcGetInstanceHandle();
WC_API WnInstance WcGetResourceHandle();
WC_API void WcSetResourceHandle(WnInstance resources);
// Sets the module's instance (null: the program's) and the application's;
// false without application object.
WC_API bool WcWinInit(WnInstance instance);
// WcWinInit, the application's InitInstance and then Run (or, when
// InitInstance fails, the main window destroyed and ExitInstance); answers
// the exit code, -1 without application object.
WC_API int WcWinMain(WnInstance instance);

#endif
