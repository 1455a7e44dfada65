// The host's progress handler: render progress and status texts as
// messages to the host view window.
#include "rcexmvapp.h"

#include <new>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"

namespace {

constexpr int VK_LEFT_BUTTON = 0x01;

enum : uint32_t { PROGRESS_QUERY = 0, PROGRESS_START = 1, PROGRESS_PERCENT = 2, PROGRESS_END = 3 };

WnWindow hostViewWindow() {
    RcExMVApp *app = RcExMVApp::GetMVApp();
    return app ? app->GethWndToSessionView() : nullptr;
}

bool leftButtonDown() { return WnGetKeyState(VK_LEFT_BUTTON) < 0; }

} // namespace

// ------------------------------------------------------------ RwMVCallBackHandler

RwMVCallBackHandler::~RwMVCallBackHandler() = default;

uint32_t RwMVCallBackHandler::RwMVCallBackHandlerCreateAndSet() {
    RcResourceGuard guard;
    RcApplication *application = RfApp();
    if (!application) return 2;
    RwMVCallBackHandler *handler = new RwMVCallBackHandler;
    if (!handler) return 6;
    application->SetCallBackHandler(handler);
    return 0;
}

RtStatus RwMVCallBackHandler::ProgressHandler(uint32_t type, double value) {
    if (type == PROGRESS_QUERY) return 0;
    WnWindow window = hostViewWindow();
    if (window) {
        switch (type) {
        case PROGRESS_START:
            m_lastPercent = 0;
            m_running = true;
            if (!leftButtonDown()) WnSendMessage(window, RA_MSG_RENDER_STARTED, 0, 0);
            break;
        case PROGRESS_PERCENT: {
            // Truncation toward zero; values beyond the integer range (and
            // NaN) send 0 rather than an undefined conversion. The host's
            // bar only moves forward within a render: the status display
            // sets its bar back to 0 as the render ends, which is no step
            // of the render, and nothing is sent outside a render.
            const long percent = (value > -2147483648.0 && value < 2147483648.0) ? (long)value : 0;
            if (!m_running || percent < m_lastPercent) break;
            m_lastPercent = percent;
            if (!leftButtonDown()) WnSendMessage(window, RA_MSG_RENDER_PROGRESS, (WnWParam)percent, 0);
            break;
        }
        case PROGRESS_END:
            m_running = false;
            WnSendMessage(window, RA_MSG_RENDER_ENDED, 0, 0);
            break;
        default: break;
        }
    }
    return 2;
}

RtStatus RwMVCallBackHandler::ProgressContext(const char *text, int context) {
    if (context) {
        m_context = text;
        m_message.Empty();
    } else {
        m_message = text;
    }
    WcString status;
    if (!m_context.IsEmpty() || !m_message.IsEmpty()) {
        status = m_context;
        status += ": ";
        status += m_message;
    }
    if (WnWindow window = hostViewWindow())
        WnSendMessage(window, RA_MSG_STATUS_TEXT, 0, (WnLParam)status.GetString());
    return 0;
}
