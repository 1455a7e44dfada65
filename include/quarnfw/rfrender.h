/*
 * rfrender.h - the render control: every render the framework and the
 * application layer ask for runs a session view's update action on the
 * renderer's thread (or, with metric 6 set, in the calling thread), one at
 * a time, interruptible, with a progress display; and the render-info
 * handler that collects when a render started and how long it took.
 */
#ifndef QUARN_RFRENDER_H
#define QUARN_RFRENDER_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnwin.h"

class WcWnd;
class RcProgressInterface;
class RcProgressBar;

// Where render progress shows.
typedef enum RtProgressStyle {
    RI_PROGRESS_NONE = 0,
    RI_PROGRESS_STATUSBAR = 1,
    RI_PROGRESS_POPUP = 2,
    RI_PROGRESS_WINDOW = 3
} RtProgressStyle;

class RC_API RcRenderInfoHandler {
public:
    RC_KERNEL_ALLOCATION
    RcRenderInfoHandler() = default;
    virtual ~RcRenderInfoHandler();
    // Type 2 stores the start time, 8 the duration (0); other types 2.
    virtual RtStatus SetRenderingInfo(uint32_t type, double value);
    virtual void OnRenderView(void *view) const;
    virtual void OnRenderPrimitiveList(RtEntityRef *list) const;
    virtual void OnRenderSelectedPrimitiveList(RtEntityRef *list) const;

    RtStatus EnableRenderingInfo(int);   // enables whatever the argument
    int IsRenderingInfoEnabled() const { return m_enabled; }
    RtStatus SetRenderingInfoTypes(uint32_t types);
    uint32_t GetRenderingInfoTypes() const { return m_types; }
    // Type 1 the clock now, 2 the start time and 4 the time since (while a
    // render runs), 8 the last duration; 2 for anything else (value 0).
    RtStatus GetRenderingInfo(uint32_t type, double *value) const;

private:
    int m_enabled = 0;
    uint32_t m_types = 15;
    double m_startTime = 0;
    double m_duration = 0;
};

class RC_API RcRenderer {
public:
    RC_KERNEL_ALLOCATION
    // A renderer with its thread and progress display; null on failure.
    static RcRenderer *Create();
    ~RcRenderer();
    RcRenderer(const RcRenderer &) = delete;
    RcRenderer &operator=(const RcRenderer &) = delete;

    // 2 when busy; 0 once the render was handed to the thread or done.
    RtStatus Execute(RcProgressInterface *progress, int allowThread, uint32_t updateMode);
    RtStatus Cancel();
    int Interrupted() const;
    int ResetInterrupt();
    int Busy() const;
    // Waits until idle; on the GUI thread the wait serves sends and the
    // layer's work for other threads.
    void Wait() const;
    RtStatus SetClearScreen(int flag);
    int RenderingInSeparateThread() const;
    RtEntity *SessionView() const { return m_sessionView; }
    RcProgressBar *GetProgressBar() const { return m_progressBar; }
    void SetSessionView(RtEntity *view) { m_sessionView = view; }
    void SetStatusBar(WcWnd *bar);
    void SetProgressHWnd(WnWindow window);
    WcWnd *StatusBar() const { return m_statusBar; }
    WnWindow ProgressHWnd() const { return m_progressHWnd; }
    void SetProgressStyle(RtProgressStyle style) { m_progressStyle = style; }
    RtStatus SetProgressPopupOffsets(unsigned x, unsigned y);
    RtStatus ProgressPopupOffsets(unsigned *x, unsigned *y);
    RtStatus ProgressBarStart(const char *text);
    RtStatus ProgressBarSet(double fraction);
    RtStatus ProgressBarSetText(const char *text, int flag);
    RtStatus ProgressBarEnd();
    // Asks for the preview window to be refreshed after the render under
    // way (once, however often it asks; there is room for any number).
    // Safe from any thread: the list has a lock of its own.
    void AddPendingPreview(WcWnd *preview);
    // A repaint from the user-interface thread: under the renderer's lock,
    // marks it busy with the view as the one being repainted; 0 (nothing
    // marked) when it was busy already. EndRepaint marks it idle again.
    int BeginRepaint(RtEntity *view);
    void EndRepaint();
    uint32_t ThreadId() const { return m_threadId; }

    struct Sync;      // the busy event, the lock and the thread
    struct Pending;   // the previews waiting for the render to end

private:
    RcRenderer();
    void OnExecute(uint32_t updateMode);
    // After a render: every waiting preview that is still a registered
    // widget and has a session view is repainted and leaves the list.
    void RepaintPendingPreviews();
    int GetLock();
    void ReleaseLock();
    void SetBusy();
    void ClearBusy();
    static void threadMain(RcRenderer *renderer);

    int m_separateThread = 1;
    int m_busy = 0;
    uint32_t m_threadId = 0;
    Sync *m_sync = nullptr;
    RtEntity *m_renderedView = nullptr;
    Pending *m_pending = nullptr;
    RcProgressInterface *m_progress = nullptr;
    RcProgressBar *m_progressBar = nullptr;
    WcWnd *m_statusBar = nullptr;
    WnWindow m_progressHWnd = nullptr;
    RtProgressStyle m_progressStyle = RI_PROGRESS_NONE;
    RtEntity *m_sessionView = nullptr;
};

class RC_API RcRender {
public:
    RC_KERNEL_ALLOCATION
    RcRender() = default;
    RcRender(const RcRender &) = delete;
    RcRender &operator=(const RcRender &) = delete;
    virtual ~RcRender();

    RtStatus RenderExecute(uint32_t updateMode);
    RtStatus RenderCancel();
    void WaitForRenderer();
    int IsRendererBusy() const;
    int IsRendererInterrupted() const;
    int ResetInterrupt();
    RcRenderer *GetRenderer() const { return m_renderer; }
    RtStatus SetRenderSessionView(RtEntity *view);
    RtStatus SetRenderProgressStyle(RtProgressStyle style);
    RtStatus SetRenderProgressWindow(WcWnd *window);
    RcRenderInfoHandler *GetRenderInfoHandler() const;
    RcRenderInfoHandler *SetRenderInfoHandler(RcRenderInfoHandler *handler);
    RtStatus ProgressBarStart(const char *text);
    RtStatus ProgressBarSet(double fraction);
    RtStatus ProgressBarSetText(const char *text, int flag);
    RtStatus ProgressBarEnd();

protected:
    RtStatus InitialiseRenderer();
    RtStatus TerminateRenderer();

    WcWnd *m_progressWindow = nullptr;
    RtProgressStyle m_progressStyle = RI_PROGRESS_POPUP;
    RcRenderInfoHandler *m_defaultRenderInfo = nullptr;
    RcRenderInfoHandler *m_installedRenderInfo = nullptr;
    RcRenderer *m_renderer = nullptr;
};

#endif
