// placement.cpp - a window's placement read and set: its normal position
// and show command.

#include "core/wncore.h"

extern "C" {

int WnGetWindowPlacement(WnWindow window, WnWindowPlacement *placement) {
    if (!placement || placement->length != sizeof(WnWindowPlacement) || !WnIsWindow(window)) return 0;
    WnRect r{};
    WnGetWindowRect(window, &r);
    if (WnWindow parent = (WnGetWindowStyle(window) & WN_WS_CHILD) ? WnGetParent(window) : nullptr) {
        WnPoint a{r.left, r.top}, b{r.right, r.bottom};
        WnScreenToClient(parent, &a);
        WnScreenToClient(parent, &b);
        r = WnRect{a.x, a.y, b.x, b.y};
    }
    placement->flags = 0;
    placement->showCmd = WnIsWindowVisible(window) ? WN_SW_SHOWNORMAL : WN_SW_HIDE;
    placement->ptMinPosition = WnPoint{-1, -1};
    placement->ptMaxPosition = WnPoint{-1, -1};
    placement->rcNormalPosition = r;
    return 1;
}

int WnSetWindowPlacement(WnWindow window, const WnWindowPlacement *placement) {
    if (!placement || placement->length != sizeof(WnWindowPlacement) || !WnIsWindow(window)) return 0;
    const WnRect &r = placement->rcNormalPosition;
    if (!WnSetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                        WN_SWP_NOZORDER | WN_SWP_NOACTIVATE))
        return 0;
    WnShowWindow(window, (int)placement->showCmd);
    return 1;
}

}   // extern "C"

static_assert(sizeof(WnWindowPlacement) == 44, "the placement record keeps its 44 bytes");
