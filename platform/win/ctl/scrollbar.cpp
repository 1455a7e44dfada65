// The scroll bar control "SCROLLBAR": a range, a page and a position, and
// the user's presses, drags and keys turned into the parent's WM_HSCROLL or
// WM_VSCROLL. The record answers the messages; its widget
// (qt/qtscrollbar.cpp) shows it and answers which part of the bar a point
// lies on. As in the classic control, the bar never moves its own position
// for a scroll code: the parent decides and sets it.
#include <algorithm>
#include <map>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

// The timer that repeats an arrow's or the shaft's code while the button
// stays down; the first repeat comes later than the next ones.
constexpr uintptr_t kRepeatTimer = 0xFFFA;
constexpr uint32_t kFirstRepeatMs = 200, kRepeatMs = 50;

struct ScrollBar {
    uint32_t style = 0;
    int min = 0, max = 0, page = 0, pos = 0;
    int arrows = WN_ESB_ENABLE_BOTH;   // the disabled arrows
    int pressed = kScrollNone;         // the part a press went to, while the button is down
    bool over = false;                 // the cursor lies on that part
    int grab = 0;                      // a dragged thumb: the cursor's distance from the thumb's start
    int track = 0;                     // a dragged thumb: the position it stands for
    int lastX = 0, lastY = 0;          // the cursor while the button is down
    int keyCode = -1;                  // the code of the key held down
};

std::map<uintptr_t, ScrollBar> &scrollRecords() {
    static std::map<uintptr_t, ScrollBar> map;
    return map;
}

bool scrollOf(WnWindow h, ScrollBar &out) {
    Guard g(wnLock());
    auto it = scrollRecords().find((uintptr_t)h);
    if (it == scrollRecords().end()) return false;
    out = it->second;
    return true;
}

bool vertical(const ScrollBar &s) { return (s.style & WN_SBS_VERT) != 0; }
bool sizeBox(const ScrollBar &s) { return (s.style & (WN_SBS_SIZEBOX | WN_SBS_SIZEGRIP)) != 0; }

// The last position: the page takes the end of the range.
int lastPos(const ScrollBar &s) { return std::max(s.min, s.max - std::max(s.page - 1, 0)); }

ScrollView viewOf(const ScrollBar &s) {
    ScrollView v;
    v.vertical = vertical(s);
    v.sizeBox = sizeBox(s);
    v.min = s.min, v.max = lastPos(s), v.page = s.page;
    v.pos = s.pressed == kScrollThumb ? s.track : s.pos;
    return v;
}

// Stores the record and mirrors it into the widget.
void scrollStore(WnWindow h, const ScrollBar &s) {
    {
        Guard g(wnLock());
        auto it = scrollRecords().find((uintptr_t)h);
        if (it == scrollRecords().end()) return;
        it->second = s;
    }
    ScrollView v = viewOf(s);
    guiCall([&] { qtScrollSync(h, v); });
}

void notifyScroll(WnWindow h, const ScrollBar &s, int code, int pos = 0) {
    WnWindow parent = WnGetParent(h);
    if (!parent || !WnIsWindow(h)) return;
    WnSendMessage(parent, vertical(s) ? WN_WM_VSCROLL : WN_WM_HSCROLL, WN_MAKEWPARAM(code, pos), (WnLParam)h);
}

int hitPart(WnWindow h, int x, int y) {
    int part = kScrollNone;
    guiCall([&] { part = qtScrollHit(h, x, y); });
    return part;
}

int keyCode(WnWParam vk) {
    switch (vk) {
    case WN_VK_UP: case WN_VK_LEFT: return WN_SB_LINEUP;
    case WN_VK_DOWN: case WN_VK_RIGHT: return WN_SB_LINEDOWN;
    case WN_VK_PRIOR: return WN_SB_PAGEUP;
    case WN_VK_NEXT: return WN_SB_PAGEDOWN;
    case WN_VK_HOME: return WN_SB_TOP;
    case WN_VK_END: return WN_SB_BOTTOM;
    default: return -1;
    }
}

// The position a dragged thumb stands for with the cursor at (x, y).
int thumbValue(WnWindow h, const ScrollBar &s, int x, int y) {
    int along = (vertical(s) ? y : x) - s.grab, value = s.track;
    guiCall([&] { value = qtScrollValueAt(h, along); });
    return value;
}

// Sets the range (and page when page >= 0); false for an inverted range.
bool setRange(ScrollBar &s, int min, int max, int page) {
    if (min > max) return false;
    s.min = min, s.max = max;
    if (page >= 0) s.page = page;
    s.page = (int)std::min<int64_t>(s.page, (int64_t)s.max - s.min + 1);
    s.pos = std::clamp(s.pos, s.min, lastPos(s));
    return true;
}

// Ends a press: the timer and the capture go, the thumb shows the position.
void endPress(WnWindow h, ScrollBar &s) {
    s.pressed = kScrollNone;
    s.over = false;
    scrollStore(h, s);
    WnKillTimer(h, kRepeatTimer);
    if (WnGetCapture() == h) WnReleaseCapture();
}

WnResult mouseDown(WnWindow h, WnLParam lp, ScrollBar &s) {
    if (sizeBox(s) || s.arrows == WN_ESB_DISABLE_BOTH || s.pressed != kScrollNone) return 0;
    if (WnGetWindowStyle(h) & WN_WS_TABSTOP) {
        WnSetFocus(h);
        if (!scrollOf(h, s)) return 0;
    }
    int x = WN_GET_X_LPARAM(lp), y = WN_GET_Y_LPARAM(lp);
    int part = hitPart(h, x, y);
    if (part == kScrollNone) return 0;
    if ((part == kScrollLineUp && (s.arrows & WN_ESB_DISABLE_LTUP)) ||
        (part == kScrollLineDown && (s.arrows & WN_ESB_DISABLE_RTDN)))
        return 0;
    s.pressed = part;
    s.over = true;
    s.lastX = x, s.lastY = y;
    if (part == kScrollThumb) {
        int start = -1;
        guiCall([&] { start = qtScrollThumbStart(h); });
        s.grab = (vertical(s) ? y : x) - std::max(start, 0);
        s.track = s.pos;
    }
    scrollStore(h, s);
    WnSetCapture(h);
    if (part != kScrollThumb) {
        WnSetTimer(h, kRepeatTimer, kFirstRepeatMs, nullptr);
        notifyScroll(h, s, scrollPartCode(part));
    }
    return 0;
}

WnResult mouseMove(WnWindow h, WnLParam lp, ScrollBar &s) {
    if (s.pressed == kScrollNone) return 0;
    int x = WN_GET_X_LPARAM(lp), y = WN_GET_Y_LPARAM(lp);
    s.lastX = x, s.lastY = y;
    if (s.pressed != kScrollThumb) {
        s.over = hitPart(h, x, y) == s.pressed;
        scrollStore(h, s);
        return 0;
    }
    int value = thumbValue(h, s, x, y);
    if (value == s.track) return 0;
    s.track = value;
    scrollStore(h, s);
    notifyScroll(h, s, WN_SB_THUMBTRACK, value);
    return 0;
}

WnResult mouseUp(WnWindow h, ScrollBar &s) {
    if (s.pressed == kScrollNone) return 0;
    bool thumb = s.pressed == kScrollThumb;
    int track = s.track;
    endPress(h, s);
    if (thumb) notifyScroll(h, s, WN_SB_THUMBPOSITION, track);
    notifyScroll(h, s, WN_SB_ENDSCROLL);
    return 0;
}

// The repeat of a held arrow or shaft: only while the cursor lies on the
// part pressed (a shaft press stops once the thumb reached the cursor).
WnResult repeat(WnWindow h, ScrollBar &s) {
    if (s.pressed == kScrollNone || s.pressed == kScrollThumb) {
        WnKillTimer(h, kRepeatTimer);
        return 0;
    }
    WnSetTimer(h, kRepeatTimer, kRepeatMs, nullptr);
    s.over = hitPart(h, s.lastX, s.lastY) == s.pressed;
    scrollStore(h, s);
    if (s.over) notifyScroll(h, s, scrollPartCode(s.pressed));
    return 0;
}

// Aligned bars take the system thickness at the edge their style names.
void align(WnWindow h, const ScrollBar &s) {
    if (sizeBox(s) || !(s.style & (WN_SBS_TOPALIGN | WN_SBS_BOTTOMALIGN))) return;
    WnRect r{};
    WnWindow parent = WnGetParent(h);
    if (!WnGetWindowRect(h, &r)) return;
    WnPoint at{r.left, r.top};
    if (parent && (WnGetWindowStyle(h) & WN_WS_CHILD)) WnScreenToClient(parent, &at);
    int w = r.right - r.left, ht = r.bottom - r.top;
    bool leading = (s.style & WN_SBS_TOPALIGN) != 0;
    if (vertical(s)) {
        int thick = WnGetSystemMetrics(WN_SM_CXVSCROLL);
        WnMoveWindow(h, leading ? at.x : at.x + w - thick, at.y, thick, ht, 1);
    } else {
        int thick = WnGetSystemMetrics(WN_SM_CYHSCROLL);
        WnMoveWindow(h, at.x, leading ? at.y : at.y + ht - thick, w, thick, 1);
    }
}

WnResult scrollInfoSet(WnWindow h, ScrollBar &s, const WnScrollInfo *info) {
    if (!info || (info->cbSize != sizeof(WnScrollInfo) && info->cbSize != sizeof(WnScrollInfo) - sizeof(int32_t))) {
        WnSetLastError(87);
        return 0;
    }
    ScrollBar next = s;
    if (info->fMask & WN_SIF_RANGE) {
        if (!setRange(next, info->nMin, info->nMax, -1)) {
            WnSetLastError(87);
            return s.pos;
        }
    }
    if (info->fMask & WN_SIF_PAGE) setRange(next, next.min, next.max, (int)std::min<uint32_t>(info->nPage, INT32_MAX));
    if (info->fMask & WN_SIF_POS) next.pos = std::clamp((int)info->nPos, next.min, lastPos(next));
    s = next;
    scrollStore(h, s);
    return s.pos;
}

WnResult scrollInfoGet(const ScrollBar &s, WnScrollInfo *info) {
    if (!info || (info->cbSize != sizeof(WnScrollInfo) && info->cbSize != sizeof(WnScrollInfo) - sizeof(int32_t))) {
        WnSetLastError(87);
        return 0;
    }
    if (info->fMask & WN_SIF_RANGE) info->nMin = s.min, info->nMax = s.max;
    if (info->fMask & WN_SIF_PAGE) info->nPage = (uint32_t)s.page;
    if (info->fMask & WN_SIF_POS) info->nPos = s.pos;
    if ((info->fMask & WN_SIF_TRACKPOS) && info->cbSize == sizeof(WnScrollInfo))
        info->nTrackPos = s.pressed == kScrollThumb ? s.track : s.pos;
    return (info->fMask & WN_SIF_ALL) ? 1 : 0;
}

WnResult scrollProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NCCREATE) {
        auto *cp = (const WnCreateParams *)lp;
        Guard g(wnLock());
        ScrollBar s;
        s.style = cp ? cp->style : WnGetWindowStyle(h);
        scrollRecords()[(uintptr_t)h] = s;
        return WnDefWindowProc(h, m, wp, lp);
    }
    if (m == WN_WM_NCDESTROY) {
        {
            Guard g(wnLock());
            scrollRecords().erase((uintptr_t)h);
        }
        guiCall([&] { qtScrollForget(h); });
        return WnDefWindowProc(h, m, wp, lp);
    }
    ScrollBar s;
    if (!scrollOf(h, s)) return WnDefWindowProc(h, m, wp, lp);
    switch (m) {
    case WN_WM_CREATE:
        scrollStore(h, s);
        align(h, s);
        return 0;
    case WN_WM_ENABLE: case WN_WM_SHOWWINDOW:
        if (m == WN_WM_ENABLE && !wp && s.pressed != kScrollNone) endPress(h, s);
        scrollStore(h, s);
        return m == WN_WM_SHOWWINDOW ? WnDefWindowProc(h, m, wp, lp) : 0;
    case WN_WM_STYLECHANGED:
        if ((int)wp == WN_GWL_STYLE && lp) s.style = ((const WnStyleStruct *)lp)->styleNew;
        scrollStore(h, s);
        return 0;
    case WN_SBM_SETPOS: {
        int old = s.pos;
        s.pos = std::clamp((int)wp, s.min, lastPos(s));
        scrollStore(h, s);
        return old;
    }
    case WN_SBM_GETPOS: return s.pos;
    case WN_SBM_SETRANGE: case WN_SBM_SETRANGEREDRAW: {
        int old = s.pos;
        if (!setRange(s, (int)(intptr_t)wp, (int)lp, -1)) {
            WnSetLastError(87);
            return 0;
        }
        scrollStore(h, s);
        return s.pos != old ? old : 0;
    }
    case WN_SBM_GETRANGE:
        if (wp) *(int *)wp = s.min;
        if (lp) *(int *)lp = s.max;
        return 0;
    case WN_SBM_ENABLE_ARROWS: {
        int arrows = (int)(wp & WN_ESB_DISABLE_BOTH);
        if (arrows == s.arrows) return 0;
        s.arrows = arrows;
        scrollStore(h, s);
        return 1;
    }
    case WN_SBM_SETSCROLLINFO: return scrollInfoSet(h, s, (const WnScrollInfo *)lp);
    case WN_SBM_GETSCROLLINFO: return scrollInfoGet(s, (WnScrollInfo *)lp);
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK: return mouseDown(h, lp, s);
    case WN_WM_MOUSEMOVE: return mouseMove(h, lp, s);
    case WN_WM_LBUTTONUP: return mouseUp(h, s);
    case WN_WM_CAPTURECHANGED:
        // Another window took the capture: the press ends without a word.
        if (s.pressed != kScrollNone && WnGetCapture() != h) endPress(h, s);
        return 0;
    case WN_WM_TIMER:
        if (wp != kRepeatTimer) return WnDefWindowProc(h, m, wp, lp);
        return repeat(h, s);
    case WN_WM_KEYDOWN: {
        int code = keyCode(wp);
        if (code < 0 || sizeBox(s) || s.arrows == WN_ESB_DISABLE_BOTH) return 0;
        s.keyCode = code;
        scrollStore(h, s);
        notifyScroll(h, s, code);
        return 0;
    }
    case WN_WM_KEYUP: {
        int code = keyCode(wp);
        if (code < 0 || s.keyCode < 0) return 0;
        s.keyCode = -1;
        scrollStore(h, s);
        notifyScroll(h, s, WN_SB_ENDSCROLL);
        return 0;
    }
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

bool registerScrollBarClass() {
    WnWindowClass c{};
    c.style = WN_CS_DBLCLKS | WN_CS_PARENTDC;
    c.proc = scrollProc;
    c.className = WN_WC_SCROLLBAR;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1);
    WnRegisterClass(&c);
    return true;
}
[[maybe_unused]] const bool scrollBarRegistered = registerScrollBarClass();

}   // namespace
}   // namespace wn
