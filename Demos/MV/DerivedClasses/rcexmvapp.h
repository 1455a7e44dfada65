/*
 * rcexmvapp.h - the host's application object and its progress handler.
 *
 * RcExMVApp is the one application object of the application layer in its
 * host form: its session factories make host session wrappers, and it keeps
 * the host view window, the window that receives the progress messages of
 * renders. RwMVCallBackHandler is the framework callback handler that turns
 * render progress and status texts into those messages.
 *
 * User-interface thread only (progress may arrive on the progress display's
 * thread; SendMessage then waits for the host).
 */
#ifndef QUARN_DEMOS_MV_RCEXMVAPP_H
#define QUARN_DEMOS_MV_RCEXMVAPP_H

#include <atomic>

#include "quarn/ra.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rfcallback.h"

class RA_API RcExMVApp : public RcExApp {
public:
    RcExMVApp() = default;
    ~RcExMVApp() override;

    // The host application object, or null when none runs (or the
    // registered application is of another class).
    static RcExMVApp *GetMVApp();

    void SethWndToSessionView(WnWindow window) { m_hostView = window; }
    WnWindow GethWndToSessionView() const { return m_hostView; }

protected:
    RcExSession *NewSession(RcString name, int32_t fromFile) override;
    RcExSession *NewSession(RtEntity *session) override;

private:
    WnWindow m_hostView = nullptr;
};

class RA_API RwMVCallBackHandler : public RcCallBackHandler {
public:
    RwMVCallBackHandler() = default;
    ~RwMVCallBackHandler() override;

    // Makes a handler and installs it in the framework application; 0, or
    // 6 when it cannot be allocated, 2 when no framework application runs.
    // The handler it replaces is neither used nor deleted.
    static uint32_t RwMVCallBackHandlerCreateAndSet();

    // Kind 0 (does the host take over progress?) answers 0: yes. Start (1)
    // and percentage (2) are sent unless the left mouse button is down, the
    // end (3) always; percentages only between a start and its end and
    // never lower than the last one of that render; every kind but 0
    // answers 2 (a render is never interrupted from here).
    RtStatus ProgressHandler(uint32_t type, double value) override;
    // A context text (context non-zero) replaces the context and empties
    // the message, else the text is the message; the status text
    // "context: message" (empty when both are) goes to the host; 0.
    RtStatus ProgressContext(const char *text, int context) override;

private:
    WcString m_message;
    WcString m_context;
    // The render under way: whether one has started and not yet ended, and
    // the highest percentage given for it.
    // (Progress may come from the progress display's thread.)
    std::atomic<bool> m_running{false};
    std::atomic<long> m_lastPercent{0};
};

#endif
