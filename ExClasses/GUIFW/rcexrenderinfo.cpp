// The application layer's render-info handler: the framework's handler,
// installed while it exists, that also shows the duration of each finished
// render in pane 3 of the host's status bar.
#include "quarnfw/rcexrenderinfo.h"

#include <cstdio>

#include "quarnfw/rfapp.h"

namespace {

constexpr uint32_t INFO_DURATION = 8;
constexpr WnWParam DURATION_PANE = 3;
// Renders that took no longer than this leave the text as it is.
constexpr double SHORTEST_SHOWN = 0.1;
const char *const DURATION_LABEL = "Last Render Time = ";

// The text goes to the status bar as a sent message: from another thread
// the send waits until the bar's thread has served it.
void showText(WnWindow statusBar, const char *text) {
    WnSendMessage(statusBar, WN_SB_SETTEXT, DURATION_PANE, (WnLParam)text);
}

} // namespace

RcExRenderInfoHandler::RcExRenderInfoHandler() {
    EnableRenderingInfo(1);
    if (RcApplication *app = RfApp()) app->SetRenderInfoHandler(this);
}

RcExRenderInfoHandler::~RcExRenderInfoHandler() {
    // The framework's default handler answers again (unless another
    // handler has been installed since).
    RcApplication *app = RfApp();
    if (app && app->GetRenderInfoHandler() == this) app->SetRenderInfoHandler(nullptr);
}

void RcExRenderInfoHandler::SetStatusBarHwnd(WnWindow statusBar) {
    m_statusBar.store(statusBar);
    if (statusBar) showText(statusBar, DURATION_LABEL);
}

RtStatus RcExRenderInfoHandler::SetRenderingInfo(uint32_t type, double value) {
    RcRenderInfoHandler::SetRenderingInfo(type, value);
    WnWindow statusBar = m_statusBar.load();
    if (type == INFO_DURATION && statusBar && value > SHORTEST_SHOWN) {
        char text[512];
        std::snprintf(text, sizeof text, "%s%f", DURATION_LABEL, value);
        showText(statusBar, text);
    }
    return 0;
}
