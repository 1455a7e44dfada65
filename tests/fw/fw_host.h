// A top-level framework window for framework tests: a window of the class
// framework that hands the framework's messages (RFM_MESSAGE) to its message
// map, so that the widgets and dialogs inside reach it as in a manager. Tests
// derive from it to record what reaches it. And Box, a rectangle as x, y,
// width and height that tests compare and print.
#ifndef QUARN_TESTS_FW_FW_HOST_H
#define QUARN_TESTS_FW_FW_HOST_H

#include <cstdint>
#include <ostream>

#include "quarnfw/rfmsg.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace fwtest {

class FrameworkHost : public WcWnd, public RcMsgMap {
public:
    WcWnd *Window() override { return this; }
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == RFM_MESSAGE) return RFM_MsgMapTranslate(wParam, lParam);
        return WcWnd::WindowProc(message, wParam, lParam);
    }
};

struct Box {
    int32_t x, y, w, h;
    bool operator==(const Box &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
inline std::ostream &operator<<(std::ostream &out, const Box &b) {
    return out << "(" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << ")";
}

// A window's rectangle in the client coordinates of another window
// ((-1, -1, -1, -1) without window).
inline Box boxIn(WnWindow window, WnWindow of) {
    if (!window) return Box{-1, -1, -1, -1};
    WnRect r{};
    WnGetWindowRect(window, &r);
    WnPoint corner{r.left, r.top};
    WnScreenToClient(of, &corner);
    return Box{corner.x, corner.y, r.right - r.left, r.bottom - r.top};
}

}   // namespace fwtest

#endif
