// The track-bar control "msctls_trackbar32": a range, a position inside it,
// a line and a page size, and the user's thumb drags, channel presses and
// keys, which move the position and tell the parent with WM_HSCROLL or
// WM_VSCROLL. The record answers the messages; its widget
// (qt/qttrackbar.cpp) shows it and answers which part of the bar a point
// lies on. Unlike a scroll bar, the bar moves its own position.
#include <algorithm>
#include <map>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

// The timer that repeats a channel press while the button stays down; the
// first repeat comes later than the next ones.
constexpr uintptr_t kTrackRepeatTimer = 0xFFF9;
constexpr uint32_t kTrackFirstRepeatMs = 300, kTrackRepeatMs = 100;

struct TrackBar {
    uint32_t style = 0;
    int min = 0, max = 100, pos = 0;
    int line = 1, page = 20;
    bool pageGiven = false;       // TBM_SETPAGESIZE chose the page: the range no longer does
    int pressed = kTrackNone;     // the part a left press went to, while the button is down
    int grab = 0;                 // a held thumb: the cursor's distance from the thumb's start
    int lastX = 0, lastY = 0;     // the cursor while the button is down
    bool keyDown = false;         // a key that moves the position is held
};

std::map<uintptr_t, TrackBar> &trackRecords() {
    static std::map<uintptr_t, TrackBar> map;
    return map;
}

bool trackOf(WnWindow h, TrackBar &out) {
    Guard g(wnLock());
    auto it = trackRecords().find((uintptr_t)h);
    if (it == trackRecords().end()) return false;
    out = it->second;
    return true;
}

bool trackVertical(const TrackBar &t) { return (t.style & WN_TBS_VERT) != 0; }

void trackStore(WnWindow h, const TrackBar &t) {
    {
        Guard g(wnLock());
        auto it = trackRecords().find((uintptr_t)h);
        if (it == trackRecords().end()) return;
        it->second = t;
    }
    TrackView v;
    v.style = t.style;
    v.vertical = trackVertical(t);
    v.min = t.min, v.max = t.max, v.pos = t.pos;
    guiCall([&] { qtTrackSync(h, v); });
}

void trackNotify(WnWindow h, const TrackBar &t, int code, int pos = 0) {
    WnWindow parent = WnGetParent(h);
    if (!parent || !WnIsWindow(h)) return;
    WnSendMessage(parent, trackVertical(t) ? WN_WM_VSCROLL : WN_WM_HSCROLL, WN_MAKEWPARAM(code, pos), (WnLParam)h);
}

int trackClamp(const TrackBar &t, int64_t pos) { return (int)std::clamp<int64_t>(pos, t.min, t.max); }

// A fifth of the range, at least 1, unless the caller chose the page.
void trackDefaultPage(TrackBar &t) {
    if (!t.pageGiven) t.page = std::max<int>(1, (int)(((int64_t)t.max - t.min) / 5));
}

void trackSetRange(TrackBar &t, int min, int max) {
    t.min = min, t.max = std::max(min, max);
    t.pos = trackClamp(t, t.pos);
    trackDefaultPage(t);
}

int trackHit(WnWindow h, int x, int y) {
    int part = kTrackNone;
    guiCall([&] { part = qtTrackHit(h, x, y); });
    return part;
}

// Moves the position one page toward the side pressed; true when it moved.
bool trackPage(TrackBar &t) {
    int old = t.pos;
    t.pos = trackClamp(t, (int64_t)t.pos + (t.pressed == kTrackBefore ? -(int64_t)t.page : (int64_t)t.page));
    return t.pos != old;
}

int trackPageCode(const TrackBar &t) { return t.pressed == kTrackBefore ? WN_TB_PAGEUP : WN_TB_PAGEDOWN; }

// Ends a press: the timer and the capture go.
void trackEndPress(WnWindow h, TrackBar &t) {
    t.pressed = kTrackNone;
    trackStore(h, t);
    WnKillTimer(h, kTrackRepeatTimer);
    if (WnGetCapture() == h) WnReleaseCapture();
}

// Ends a press with the notices of its end: a held thumb's position, then
// the end of the tracking.
void trackFinishPress(WnWindow h, TrackBar &t) {
    bool thumb = t.pressed == kTrackThumb;
    trackEndPress(h, t);
    if (thumb) trackNotify(h, t, WN_TB_THUMBPOSITION, t.pos);
    trackNotify(h, t, WN_TB_ENDTRACK);
}

WnResult trackMouseDown(WnWindow h, WnLParam lp, TrackBar &t) {
    if (t.pressed != kTrackNone) return 0;
    if (WnGetFocus() != h) {
        WnSetFocus(h);
        if (!trackOf(h, t)) return 0;
    }
    int x = WN_GET_X_LPARAM(lp), y = WN_GET_Y_LPARAM(lp);
    int part = trackHit(h, x, y);
    if (part == kTrackNone) return 0;
    t.pressed = part;
    t.lastX = x, t.lastY = y;
    if (part == kTrackThumb) {
        WnRect thumb{};
        guiCall([&] { qtTrackRects(h, &thumb, nullptr); });
        t.grab = trackVertical(t) ? y - thumb.top : x - thumb.left;
        trackStore(h, t);
        WnSetCapture(h);
        return 0;
    }
    bool moved = trackPage(t);
    trackStore(h, t);
    WnSetCapture(h);
    WnSetTimer(h, kTrackRepeatTimer, kTrackFirstRepeatMs, nullptr);
    if (moved) trackNotify(h, t, trackPageCode(t));
    return 0;
}

WnResult trackMouseMove(WnWindow h, WnLParam lp, TrackBar &t) {
    if (t.pressed == kTrackNone) return 0;
    int x = WN_GET_X_LPARAM(lp), y = WN_GET_Y_LPARAM(lp);
    t.lastX = x, t.lastY = y;
    if (t.pressed != kTrackThumb) {
        trackStore(h, t);
        return 0;
    }
    int along = (trackVertical(t) ? y : x) - t.grab, value = t.pos;
    guiCall([&] { value = qtTrackValueAt(h, along); });
    value = trackClamp(t, value);
    if (value == t.pos) return 0;
    t.pos = value;
    trackStore(h, t);
    trackNotify(h, t, WN_TB_THUMBTRACK, value);
    return 0;
}

// The repeat of a held channel press: only while the cursor lies beyond
// the thumb on the side pressed.
WnResult trackRepeat(WnWindow h, TrackBar &t) {
    if (t.pressed != kTrackBefore && t.pressed != kTrackAfter) {
        WnKillTimer(h, kTrackRepeatTimer);
        return 0;
    }
    WnSetTimer(h, kTrackRepeatTimer, kTrackRepeatMs, nullptr);
    if (trackHit(h, t.lastX, t.lastY) != t.pressed) return 0;
    if (!trackPage(t)) return 0;
    trackStore(h, t);
    trackNotify(h, t, trackPageCode(t));
    return 0;
}

// The code and the new position of a key; -1 for a key the bar ignores.
int trackKey(const TrackBar &t, WnWParam vk, int *to) {
    switch (vk) {
    case WN_VK_LEFT: case WN_VK_UP: *to = trackClamp(t, (int64_t)t.pos - t.line); return WN_TB_LINEUP;
    case WN_VK_RIGHT: case WN_VK_DOWN: *to = trackClamp(t, (int64_t)t.pos + t.line); return WN_TB_LINEDOWN;
    case WN_VK_PRIOR: *to = trackClamp(t, (int64_t)t.pos - t.page); return WN_TB_PAGEUP;
    case WN_VK_NEXT: *to = trackClamp(t, (int64_t)t.pos + t.page); return WN_TB_PAGEDOWN;
    case WN_VK_HOME: *to = t.min; return WN_TB_TOP;
    case WN_VK_END: *to = t.max; return WN_TB_BOTTOM;
    default: return -1;
    }
}

WnResult trackProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NCCREATE) {
        auto *cp = (const WnCreateParams *)lp;
        Guard g(wnLock());
        TrackBar t;
        t.style = cp ? cp->style : WnGetWindowStyle(h);
        trackRecords()[(uintptr_t)h] = t;
        return WnDefWindowProc(h, m, wp, lp);
    }
    if (m == WN_WM_NCDESTROY) {
        {
            Guard g(wnLock());
            trackRecords().erase((uintptr_t)h);
        }
        guiCall([&] { qtTrackForget(h); });
        return WnDefWindowProc(h, m, wp, lp);
    }
    TrackBar t;
    if (!trackOf(h, t)) return WnDefWindowProc(h, m, wp, lp);
    switch (m) {
    case WN_WM_CREATE:
        trackStore(h, t);
        return 0;
    case WN_WM_ENABLE: case WN_WM_SHOWWINDOW:
        if (m == WN_WM_ENABLE && !wp && t.pressed != kTrackNone) trackFinishPress(h, t);
        trackStore(h, t);
        return m == WN_WM_SHOWWINDOW ? WnDefWindowProc(h, m, wp, lp) : 0;
    case WN_WM_STYLECHANGED:
        if ((int)wp == WN_GWL_STYLE && lp) t.style = ((const WnStyleStruct *)lp)->styleNew;
        trackStore(h, t);
        return 0;
    case WN_WM_GETDLGCODE: return WN_DLGC_WANTARROWS;
    case WN_TBM_GETPOS: return t.pos;
    case WN_TBM_GETRANGEMIN: return t.min;
    case WN_TBM_GETRANGEMAX: return t.max;
    case WN_TBM_GETPAGESIZE: return t.page;
    case WN_TBM_GETLINESIZE: return t.line;
    case WN_TBM_SETPOS:
        t.pos = trackClamp(t, (int)lp);
        trackStore(h, t);
        return 0;
    case WN_TBM_SETRANGE:
        trackSetRange(t, (int16_t)WN_LOWORD(lp), (int16_t)WN_HIWORD(lp));
        trackStore(h, t);
        return 0;
    case WN_TBM_SETRANGEMIN:
        // A minimum past the maximum takes the maximum along.
        trackSetRange(t, (int)lp, std::max((int)lp, t.max));
        trackStore(h, t);
        return 0;
    case WN_TBM_SETRANGEMAX:
        trackSetRange(t, std::min((int)lp, t.min), (int)lp);
        trackStore(h, t);
        return 0;
    case WN_TBM_SETPAGESIZE: case WN_TBM_SETLINESIZE: {
        int &size = m == WN_TBM_SETPAGESIZE ? t.page : t.line;
        int old = size;
        size = (int)lp;
        if (m == WN_TBM_SETPAGESIZE) t.pageGiven = true;
        trackStore(h, t);
        return old;
    }
    case WN_TBM_GETTHUMBRECT: case WN_TBM_GETCHANNELRECT: {
        auto *r = (WnRect *)lp;
        if (!r) return 0;
        WnRect thumb{}, channel{};
        bool known = false;
        guiCall([&] { known = qtTrackRects(h, &thumb, &channel); });
        *r = known ? (m == WN_TBM_GETTHUMBRECT ? thumb : channel) : WnRect{};
        return 0;
    }
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK: return trackMouseDown(h, lp, t);
    case WN_WM_MOUSEMOVE: return trackMouseMove(h, lp, t);
    case WN_WM_LBUTTONUP:
        if (t.pressed != kTrackNone) trackFinishPress(h, t);
        return 0;
    case WN_WM_CAPTURECHANGED:
        // The capture went elsewhere (or was let go): the press ends as a
        // release would end it, so that the parent always hears the end.
        if (t.pressed != kTrackNone && WnGetCapture() != h) trackFinishPress(h, t);
        return 0;
    case WN_WM_TIMER:
        if (wp != kTrackRepeatTimer) return WnDefWindowProc(h, m, wp, lp);
        return trackRepeat(h, t);
    case WN_WM_KEYDOWN: {
        int to = t.pos, code = trackKey(t, wp, &to);
        if (code < 0) return 0;
        t.keyDown = true;
        bool moved = to != t.pos;
        t.pos = to;
        trackStore(h, t);
        if (moved) trackNotify(h, t, code);
        return 0;
    }
    case WN_WM_KEYUP: {
        int to = 0;
        if (trackKey(t, wp, &to) < 0 || !t.keyDown) return 0;
        t.keyDown = false;
        trackStore(h, t);
        trackNotify(h, t, WN_TB_ENDTRACK);
        return 0;
    }
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

bool registerTrackBarClass() {
    WnWindowClass c{};
    c.style = WN_CS_DBLCLKS | WN_CS_PARENTDC;
    c.proc = trackProc;
    c.className = WN_TRACKBAR_CLASS;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1);
    WnRegisterClass(&c);
    return true;
}
[[maybe_unused]] const bool trackBarRegistered = registerTrackBarClass();

}   // namespace
}   // namespace wn
