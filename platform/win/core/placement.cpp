// placement.cpp - a window's placement read and set: its normal position,
// its minimised and maximised positions and its state; the changes of
// state ShowWindow makes, the tracking sizes a window is asked before it is
// sized, and bringing a window to the top.

#include "core/wncore.h"

namespace wn {
namespace {

enum class State { Normal, Minimised, Maximised };

// Where a minimised top-level window lies unless told otherwise: off the
// screen, as classically.
constexpr int32_t kMinimisedAway = -32000;
// The largest window (as WnCreateWindow and WnSetWindowPos keep it).
constexpr int32_t kLargestTrack = 16384;

// The minimise bit is tested first, so a window carrying both bits counts as minimised.
State stateOf(const Window *w) {
    if (w->style & WN_WS_MINIMIZE) return State::Minimised;
    if (w->style & WN_WS_MAXIMIZE) return State::Maximised;
    return State::Normal;
}

bool isMinimiseCommand(int command) {
    return command == WN_SW_SHOWMINIMIZED || command == WN_SW_MINIMIZE || command == WN_SW_SHOWMINNOACTIVE ||
           command == WN_SW_FORCEMINIMIZE;
}

// What a maximised window fills, in the coordinates of its rectangle: the
// work area, or a child's parent's client area.
WnRect maximisedArea(WnWindow window) {
    // A child without a parent falls back to the work area, like a top-level window.
    WnRect r{};
    WnWindow parent = (WnGetWindowStyle(window) & WN_WS_CHILD) ? WnGetParent(window) : nullptr;
    if (parent) WnGetClientRect(parent, &r);
    else WnSystemParametersInfo(WN_SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

// The minimum is applied last and wins if the limits cross: value 50 with minimum 200 and maximum
// 100 gives 200.
int32_t withinTracking(int32_t value, int32_t minTrack, int32_t maxTrack) {
    return std::max(std::min(value, maxTrack), minTrack);
}

}   // namespace

WnWParam sizeKind(const Window *w) {
    switch (stateOf(w)) {
    case State::Minimised: return WN_SIZE_MINIMIZED;
    case State::Maximised: return WN_SIZE_MAXIMIZED;
    default: return WN_SIZE_RESTORED;
    }
}

// Fills in defaults, lets the window's procedure change them through the message, then clamps the
// caller's sizes to the answer: a width of 20000 becomes 16384 if the window changes nothing. Each
// of cx, cy and out may be null. Don't call this with wnLock held, since the send may wait for
// another thread that needs the lock.
void minMaxAsk(WnWindow window, int32_t *cx, int32_t *cy, WnMinMaxInfo *out) {
    WnRect area = maximisedArea(window);
    WnMinMaxInfo info{};
    info.maxSize = WnPoint{area.right - area.left, area.bottom - area.top};
    info.maxPosition = WnPoint{area.left, area.top};
    info.minTrackSize = WnPoint{0, 0};
    info.maxTrackSize = WnPoint{kLargestTrack, kLargestTrack};
    WnSendMessage(window, WN_WM_GETMINMAXINFO, 0, (WnLParam)&info);
    if (cx) *cx = withinTracking(*cx, info.minTrackSize.x, info.maxTrackSize.x);
    if (cy) *cy = withinTracking(*cy, info.minTrackSize.y, info.maxTrackSize.y);
    if (out) *out = info;
}

// Answers true only if the state really changed; an unrelated command, a missing or stock window,
// or a window already in the target state gives false. The work is split into two locked parts so
// that the window can be asked for its sizes, and later moved, without the lock.
bool showState(WnWindow window, int command) {
    State target;
    if (isMinimiseCommand(command)) target = State::Minimised;
    else if (command == WN_SW_SHOWMAXIMIZED) target = State::Maximised;
    else if (command == WN_SW_SHOWNORMAL || command == WN_SW_RESTORE || command == WN_SW_SHOWNOACTIVATE ||
             command == WN_SW_SHOWDEFAULT)
        target = State::Normal;
    else
        return false;
    State current;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock) return false;
        current = stateOf(w);
        // Restoring a window minimised from maximised maximises it again.
        if (target == State::Normal && current == State::Minimised && w->restoreToMax) target = State::Maximised;
    }
    // Compared only after the restore rule above, which may have turned Normal into Maximised.
    if (target == current) return false;
    WnRect to{};
    if (target == State::Maximised) {
        WnMinMaxInfo info{};
        minMaxAsk(window, nullptr, nullptr, &info);
        // The maximised size obeys the tracking limits too: an area of 1920 by 1040 with a maximum
        // of 800 by 600 gives 800 by 600, still at maxPosition.
        int32_t cx = withinTracking(info.maxSize.x, info.minTrackSize.x, info.maxTrackSize.x);
        int32_t cy = withinTracking(info.maxSize.y, info.minTrackSize.y, info.maxTrackSize.y);
        to = WnRect{info.maxPosition.x, info.maxPosition.y, info.maxPosition.x + cx, info.maxPosition.y + cy};
    }
    {
        Guard g(wnLock());
        // Looked up again because the window's procedure may have destroyed the window while the
        // lock was free.
        Window *w = windowGet(window);
        if (!w) return false;
        // Saved only when leaving the normal state. Going from maximised to minimised must not
        // overwrite the normal rectangle with the maximised one.
        if (stateOf(w) == State::Normal) w->normalRect = w->rect;
        w->style &= ~(WN_WS_MINIMIZE | WN_WS_MAXIMIZE);
        switch (target) {
        case State::Minimised: {
            w->restoreToMax = current == State::Maximised;
            // A position set through WnSetWindowPlacement comes first, then a child's own normal
            // corner, then the place off the screen. The choice is stored in minPos for
            // WnGetWindowPlacement, but minPosSet stays as it is, so an unset position is worked
            // out afresh next time.
            WnPoint at = w->minPosSet ? w->minPos
                         : w->parent ? WnPoint{w->normalRect.left, w->normalRect.top}
                                     : WnPoint{kMinimisedAway, kMinimisedAway};
            w->minPos = at;
            w->style |= WN_WS_MINIMIZE;
            to = WnRect{at.x, at.y, at.x + WnGetSystemMetrics(WN_SM_CXMINIMIZED),
                        at.y + WnGetSystemMetrics(WN_SM_CYMINIMIZED)};
            break;
        }
        case State::Maximised:
            w->restoreToMax = false;
            w->maxPos = WnPoint{to.left, to.top};
            w->style |= WN_WS_MAXIMIZE;
            break;
        case State::Normal:
            w->restoreToMax = false;
            to = w->normalRect;
            break;
        }
    }
    windowPosSet(window, nullptr, to.left, to.top, to.right - to.left, to.bottom - to.top,
                 WN_SWP_NOZORDER | WN_SWP_NOACTIVATE | WN_SWP_FRAMECHANGED, true);
    return true;
}

}   // namespace wn

using namespace wn;

extern "C" {

// The caller must set length beforehand; any other size answers 0 and leaves the record untouched.
int WnGetWindowPlacement(WnWindow window, WnWindowPlacement *placement) {
    if (!placement || placement->length != sizeof(WnWindowPlacement) || !WnIsWindow(window)) return 0;
    WnRect r{};
    WnGetWindowRect(window, &r);
    // A child's rectangle is reported in its parent's client coordinates: with the parent's client
    // origin at (100, 50) on the screen, a corner at (130, 70) becomes (30, 20).
    if (WnWindow parent = (WnGetWindowStyle(window) & WN_WS_CHILD) ? WnGetParent(window) : nullptr) {
        WnPoint a{r.left, r.top}, b{r.right, r.bottom};
        WnScreenToClient(parent, &a);
        WnScreenToClient(parent, &b);
        r = WnRect{a.x, a.y, b.x, b.y};
    }
    bool visible = WnIsWindowVisible(window) != 0;
    Guard g(wnLock());
    Window *w = windowGet(window);
    // The window may have gone since WnIsWindow, as the lock was not held in between.
    if (!w) return 0;
    State state = stateOf(w);
    placement->flags = w->restoreToMax ? WN_WPF_RESTORETOMAXIMIZED : 0;
    // Visibility matters only in the normal state, so a hidden maximised window still reports
    // WN_SW_SHOWMAXIMIZED.
    placement->showCmd = state == State::Minimised   ? WN_SW_SHOWMINIMIZED
                         : state == State::Maximised ? WN_SW_SHOWMAXIMIZED
                         : visible                   ? WN_SW_SHOWNORMAL
                                                     : WN_SW_HIDE;
    placement->ptMinPosition = w->minPos;
    placement->ptMaxPosition = w->maxPos;
    // While minimised or maximised the current rectangle is not the normal one, so the saved one
    // is given.
    placement->rcNormalPosition = state == State::Normal ? r : w->normalRect;
    return 1;
}

int WnSetWindowPlacement(WnWindow window, const WnWindowPlacement *placement) {
    if (!placement || placement->length != sizeof(WnWindowPlacement) || !WnIsWindow(window)) return 0;
    const WnRect &r = placement->rcNormalPosition;
    bool normal;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return 0;
        w->maxPos = placement->ptMaxPosition;
        // The minimised position is taken only with this flag, while the maximised one above is
        // always stored.
        if (placement->flags & WN_WPF_SETMINPOSITION) {
            w->minPos = placement->ptMinPosition;
            w->minPosSet = true;
        }
        normal = stateOf(w) == State::Normal;
        // A window that is minimised or maximised takes its normal position
        // when it is restored.
        if (!normal) w->normalRect = r;
    }
    // The lock is released before the window is moved or shown. A failed move answers 0 before the
    // show command is applied.
    if (normal && !WnSetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                  WN_SWP_NOZORDER | WN_SWP_NOACTIVATE))
        return 0;
    WnShowWindow(window, (int)placement->showCmd);
    // Must follow WnShowWindow, because showState sets restoreToMax from the state being left,
    // which would be false for a window that was normal. The style test keeps the mark off a
    // window that did not end up minimised.
    if (isMinimiseCommand((int)placement->showCmd) && (placement->flags & WN_WPF_RESTORETOMAXIMIZED)) {
        Guard g(wnLock());
        if (Window *w = windowGet(window)) w->restoreToMax = (w->style & WN_WS_MINIMIZE) != 0;
    }
    return 1;
}

int WnIsIconic(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w && stateOf(w) == State::Minimised;
}

// A window minimised from maximised answers 0 here, as showState clears the maximise bit and keeps
// only restoreToMax.
int WnIsZoomed(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w && stateOf(w) == State::Maximised;
}

// The zero position and size are ignored because of the two flags; only the stacking order is
// asked to change.
int WnBringWindowToTop(WnWindow window) {
    return WnSetWindowPos(window, WN_HWND_TOP, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE);
}

}   // extern "C"

// Both placement calls compare length with this size, so a changed layout would turn away callers
// that still pass 44.
static_assert(sizeof(WnWindowPlacement) == 44, "the placement record keeps its 44 bytes");
