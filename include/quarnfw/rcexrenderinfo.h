/*
 * rcexrenderinfo.h - the application layer's render-info handler: while it
 * exists it is the framework's render-info handler, and it shows the
 * duration of each finished render in pane 3 of a status bar the host names.
 */
#ifndef QUARN_RCEXRENDERINFO_H
#define QUARN_RCEXRENDERINFO_H

#include <atomic>
#include <cstdint>

#include "quarnfw/rfrender.h"
#include "quarnwin.h"

class RC_API RcExRenderInfoHandler : public RcRenderInfoHandler {
public:
    RcExRenderInfoHandler();
    ~RcExRenderInfoHandler() override;
    RcExRenderInfoHandler(const RcExRenderInfoHandler &) = delete;
    RcExRenderInfoHandler &operator=(const RcExRenderInfoHandler &) = delete;

    void SetStatusBarHwnd(WnWindow statusBar);
    RtStatus SetRenderingInfo(uint32_t type, double value) override;

private:
    // Set on the user-interface thread, read wherever rendering
    // information is recorded.
    std::atomic<WnWindow> m_statusBar{nullptr};
};

#endif
