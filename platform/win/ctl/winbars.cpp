// The scroll bars of a window itself (WS_HSCROLL, WS_VSCROLL): their room
// beside the client area, their records, the user's presses on them turned
// into the window's own WM_HSCROLL and WM_VSCROLL (lParam 0), and the
// scrolling of a window's client area. The Qt side (qt/qtscrollbar.cpp)
// shows the bars and answers which part of a bar a point lies on; as with
// the control, the bars never move their own position: the window sets it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <vector>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

// The timer that repeats an arrow's or the shaft's code while the button
// stays down; the first repeat comes later than the next ones.
constexpr uintptr_t kRepeatTimer = 0xFFF9;
constexpr uint32_t kFirstRepeatMs = 200, kRepeatMs = 50;

// The layer's own controls show what they scroll in their Qt widgets.
bool selfScrolling(const Window *w) {
    static const char *const controls[] = {"edit", "listbox", "combobox", "static", "button"};
    for (const char *c : controls)
        if (w->className.size() == std::strlen(c) &&
            std::equal(w->className.begin(), w->className.end(), c,
                       [](char a, char b) { return std::tolower((unsigned char)a) == b; }))
            return true;
    return false;
}

bool goodBar(int bar) { return bar == WN_SB_HORZ || bar == WN_SB_VERT; }
bool goodSize(const WnScrollInfo *info) {
    return info && (info->cbSize == sizeof(WnScrollInfo) || info->cbSize == sizeof(WnScrollInfo) - sizeof(int32_t));
}

// The last position: the page takes the end of the range.
int lastPos(const ScrollInfo &s) { return std::max(s.minPos, s.maxPos - std::max(s.page - 1, 0)); }

// The page is never larger than the range; the position lies inside.
void settle(ScrollInfo &s) {
    s.page = (int)std::min<int64_t>(s.page, (int64_t)s.maxPos - s.minPos + 1);
    s.pos = std::clamp(s.pos, s.minPos, lastPos(s));
}

void barsChanged(WnWindow window) {
    if (!haveBackend()) return;
    guiRun([window] { qtWindowBarsSync(window); });
}

// Calls f with the window's record of a bar, under the lock; false for a
// bad window (last error 1400) or bar (87), or when f answers false.
template <typename F>
bool withBar(WnWindow window, int bar, F f) {
    if (!goodBar(bar)) {
        WnSetLastError(87);
        return false;
    }
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) {
        WnSetLastError(1400);
        return false;
    }
    return f(w->scroll[bar]);
}

// The window's record of a bar; false as withBar.
bool readBar(WnWindow window, int bar, ScrollInfo *out) {
    return withBar(window, bar, [out](ScrollInfo &s) {
        *out = s;
        return true;
    });
}

// Changes a bar's record and shows it; false as withBar.
template <typename Change>
bool changeBar(WnWindow window, int bar, Change change) {
    if (!withBar(window, bar, change)) return false;
    barsChanged(window);
    return true;
}

// ---- presses on a bar

// A point in the window's client coordinates in the bar's own.
WnPoint inBar(WnWindow window, int bar, WnPoint client) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) return client;
    if (bar == WN_SB_VERT) client.x -= w->clientW;
    else client.y -= w->clientH;
    return client;
}

int partAt(WnWindow window, int bar, WnPoint client) {
    WnPoint p = inBar(window, bar, client);
    int part = kScrollNone;
    guiCall([&] { part = qtWindowBarHit(window, bar, p.x, p.y); });
    return part;
}

struct Press {
    WnWindow window;
    int bar;
    uint32_t message;
    int part;
    WnPoint last;        // the cursor, client coordinates
    bool over = true;    // the cursor lies on the part pressed
};
// The press whose repeat runs on this thread (presses nest only through
// another window's loop).
thread_local Press *repeating = nullptr;

void followPress(void *context, WnPoint point, uint32_t) {
    auto *p = static_cast<Press *>(context);
    p->last = point;
    p->over = partAt(p->window, p->bar, point) == p->part;
}

// The repeat: only while the cursor lies on the part pressed (a shaft press
// stops once the thumb reached the cursor).
void repeatTick(WnWindow window, uint32_t, uintptr_t id, uint32_t) {
    Press *p = repeating;
    if (!p || p->window != window) {
        WnKillTimer(window, id);
        return;
    }
    WnSetTimer(window, kRepeatTimer, kRepeatMs, repeatTick);
    p->over = partAt(window, p->bar, p->last) == p->part;
    if (p->over) WnSendMessage(window, p->message, (WnWParam)scrollPartCode(p->part), 0);
}

WnResult pressPart(Press &p) {
    WnSendMessage(p.window, p.message, (WnWParam)scrollPartCode(p.part), 0);
    if (!WnIsWindow(p.window)) return 0;
    Press *outer = repeating;
    repeating = &p;
    WnSetTimer(p.window, kRepeatTimer, kFirstRepeatMs, repeatTick);
    WnTrackMouse(p.window, followPress, &p);
    repeating = outer;
    if (!WnIsWindow(p.window)) return 0;
    WnKillTimer(p.window, kRepeatTimer);
    WnSendMessage(p.window, p.message, WN_SB_ENDSCROLL, 0);
    return 0;
}

struct Thumb {
    WnWindow window;
    int bar;
    uint32_t message;
    WnPoint press;       // client coordinates
    int grab;            // the cursor's distance from the thumb's start
    int track;           // the position the thumb stands for
    bool moved = false;
};

void followThumb(void *context, WnPoint point, uint32_t) {
    auto *t = static_cast<Thumb *>(context);
    // The loop's first look at the cursor finds it where it was pressed.
    if (!t->moved && point.x == t->press.x && point.y == t->press.y) return;
    t->moved = true;
    WnPoint p = inBar(t->window, t->bar, point);
    int along = (t->bar == WN_SB_VERT ? p.y : p.x) - t->grab, value = t->track;
    guiCall([&] { value = qtWindowBarValueAt(t->window, t->bar, along); });
    if (value == t->track) return;
    t->track = value;
    changeBar(t->window, t->bar, [value](ScrollInfo &s) {
        s.track = value;
        return true;
    });
    WnSendMessage(t->window, t->message, WN_MAKEWPARAM(WN_SB_THUMBTRACK, value), 0);
}

WnResult pressThumb(Thumb &t, int pos) {
    int start = -1;
    guiCall([&] { start = qtWindowBarThumbStart(t.window, t.bar); });
    WnPoint p = inBar(t.window, t.bar, t.press);
    t.grab = (t.bar == WN_SB_VERT ? p.y : p.x) - std::max(start, 0);
    t.track = pos;
    changeBar(t.window, t.bar, [pos](ScrollInfo &s) {
        s.tracking = true;
        s.track = pos;
        return true;
    });
    WnTrackMouse(t.window, followThumb, &t);
    if (!WnIsWindow(t.window)) return 0;
    changeBar(t.window, t.bar, [](ScrollInfo &s) {
        s.tracking = false;
        return true;
    });
    WnSendMessage(t.window, t.message, WN_MAKEWPARAM(WN_SB_THUMBPOSITION, t.track), 0);
    if (WnIsWindow(t.window)) WnSendMessage(t.window, t.message, WN_SB_ENDSCROLL, 0);
    return 0;
}

// ---- scrolling the client area

WnRect meet(const WnRect &a, const WnRect &b) {
    return WnRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
}
bool empty(const WnRect &r) { return r.left >= r.right || r.top >= r.bottom; }

// Moves the pixels of area by (dx, dy), keeping what lands inside it; the
// order of the copy keeps sources from being overwritten before they are
// read.
void movePixels(Surface &s, WnRect area, int dx, int dy) {
    area = meet(area, WnRect{0, 0, s.width, s.height});
    if (empty(area) || !s.bits) return;
    const int rows = area.bottom - area.top, cols = area.right - area.left;
    for (int i = 0; i < rows; ++i) {
        const int y = dy > 0 ? area.bottom - 1 - i : area.top + i, sy = y - dy;
        if (sy < area.top || sy >= area.bottom) continue;
        for (int j = 0; j < cols; ++j) {
            const int x = dx > 0 ? area.right - 1 - j : area.left + j, sx = x - dx;
            if (sx < area.left || sx >= area.right) continue;
            s.set(x, y, s.get(sx, sy));
        }
    }
}

}   // namespace

int vScrollRoom(const Window *w) { return selfScrolling(w) ? 0 : w->vBarRoom; }
int hScrollRoom(const Window *w) { return selfScrolling(w) ? 0 : w->hBarRoom; }

int scrollBarAt(const Window *w, int x, int y) {
    const int vr = vScrollRoom(w), hr = hScrollRoom(w);
    const bool right = vr && x >= w->clientW && x < w->clientW + vr;
    const bool below = hr && y >= w->clientH && y < w->clientH + hr;
    if (right && y >= 0 && y < w->clientH) return WN_HTVSCROLL;
    if (below && x >= 0 && x < w->clientW) return WN_HTHSCROLL;
    if (right && below) return WN_HTNOWHERE;
    return -1;
}

WnResult scrollBarPress(WnWindow window, int hit, WnPoint screenPoint) {
    const int bar = hit == WN_HTVSCROLL ? WN_SB_VERT : WN_SB_HORZ;
    ScrollInfo s;
    WnPoint client;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || !(bar == WN_SB_VERT ? vScrollRoom(w) : hScrollRoom(w)) || disabledInTree(w)) return 0;
        s = w->scroll[bar];
        const WnPoint o = clientOrigin(w);
        client = WnPoint{screenPoint.x - o.x, screenPoint.y - o.y};
    }
    // A bar with nothing to scroll takes no input.
    if (lastPos(s) <= s.minPos) return 0;
    const int part = partAt(window, bar, client);
    const uint32_t message = bar == WN_SB_VERT ? WN_WM_VSCROLL : WN_WM_HSCROLL;
    if (part == kScrollThumb) {
        Thumb t{window, bar, message, client, 0, s.pos};
        return pressThumb(t, s.pos);
    }
    if (scrollPartCode(part) < 0) return 0;
    Press p{window, bar, message, part, client};
    return pressPart(p);
}

}   // namespace wn

using namespace wn;

extern "C" {

int WnSetScrollInfo(WnWindow window, int bar, const WnScrollInfo *info, int) {
    if (!goodSize(info)) {
        WnSetLastError(87);
        return 0;
    }
    int pos = 0;
    bool ok = changeBar(window, bar, [&](ScrollInfo &s) {
        ScrollInfo next = s;
        if (info->fMask & WN_SIF_RANGE) {
            if (info->nMin > info->nMax) {
                WnSetLastError(87);
                return false;
            }
            next.minPos = info->nMin, next.maxPos = info->nMax;
        }
        if (info->fMask & WN_SIF_PAGE) next.page = (int)std::min<uint32_t>(info->nPage, INT32_MAX);
        if (info->fMask & WN_SIF_POS) next.pos = info->nPos;
        settle(next);
        s = next;
        pos = s.pos;
        return true;
    });
    return ok ? pos : 0;
}

int WnGetScrollInfo(WnWindow window, int bar, WnScrollInfo *info) {
    ScrollInfo s;
    if (!goodSize(info)) {
        WnSetLastError(87);
        return 0;
    }
    if (!readBar(window, bar, &s)) return 0;
    if (info->fMask & WN_SIF_RANGE) info->nMin = s.minPos, info->nMax = s.maxPos;
    if (info->fMask & WN_SIF_PAGE) info->nPage = (uint32_t)s.page;
    if (info->fMask & WN_SIF_POS) info->nPos = s.pos;
    if ((info->fMask & WN_SIF_TRACKPOS) && info->cbSize == sizeof(WnScrollInfo))
        info->nTrackPos = s.tracking ? s.track : s.pos;
    return (info->fMask & WN_SIF_ALL) ? 1 : 0;
}

int WnSetScrollRange(WnWindow window, int bar, int minPos, int maxPos, int) {
    return changeBar(window, bar, [&](ScrollInfo &s) {
        if (minPos > maxPos) {
            WnSetLastError(87);
            return false;
        }
        s.minPos = minPos, s.maxPos = maxPos;
        settle(s);
        return true;
    });
}

int WnSetScrollPos(WnWindow window, int bar, int pos, int) {
    int old = 0;
    changeBar(window, bar, [&](ScrollInfo &s) {
        old = s.pos;
        s.pos = pos;
        settle(s);
        return true;
    });
    return old;
}

int WnGetScrollPos(WnWindow window, int bar) {
    ScrollInfo s;
    return readBar(window, bar, &s) ? s.pos : 0;
}

int WnGetScrollRange(WnWindow window, int bar, int *minPos, int *maxPos) {
    ScrollInfo s;
    if (!readBar(window, bar, &s)) return 0;
    if (minPos) *minPos = s.minPos;
    if (maxPos) *maxPos = s.maxPos;
    return 1;
}

int WnShowScrollBar(WnWindow window, int bar, int show) {
    const uint32_t bits = bar == WN_SB_HORZ   ? WN_WS_HSCROLL
                          : bar == WN_SB_VERT ? WN_WS_VSCROLL
                          : bar == WN_SB_BOTH ? WN_WS_HSCROLL | WN_WS_VSCROLL
                                              : 0;
    if (!bits) {
        WnSetLastError(87);
        return 0;
    }
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock) {
            WnSetLastError(1400);
            return 0;
        }
        const uint32_t style = show ? (w->style | bits) : (w->style & ~bits);
        if (style == w->style) return 1;
        w->style = style;
    }
    // The client area gives the bars their room (WM_SIZE when it changed).
    frameChanged(window);
    barsChanged(window);
    return 1;
}

int WnScrollWindow(WnWindow window, int dx, int dy, const WnRect *rect, const WnRect *clip) {
    WnRect area;
    std::vector<std::pair<WnWindow, WnPoint>> children;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock) {
            WnSetLastError(1400);
            return 0;
        }
        const WnRect client{0, 0, w->clientW, w->clientH};
        area = rect ? meet(*rect, client) : client;
        if (clip) area = meet(area, *clip);
        if (w->surface && (dx || dy)) movePixels(*w->surface, area, dx, dy);
        if (!rect)
            for (uintptr_t c : w->children)
                if (Window *cw = windowGet((WnWindow)c))
                    children.emplace_back((WnWindow)c, WnPoint{cw->rect.left, cw->rect.top});
    }
    if (!dx && !dy) return 1;
    for (const auto &c : children)
        WnSetWindowPos(c.first, nullptr, c.second.x + dx, c.second.y + dy, 0, 0,
                       WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    if (!empty(area)) {
        // What the move uncovered: a strip on the side it moved away from.
        WnRect strips[2] = {area, area};
        if (dx > 0) strips[0].right = std::min(area.left + dx, area.right);
        else if (dx < 0) strips[0].left = std::max(area.right + dx, area.left);
        else strips[0] = WnRect{};
        if (dy > 0) strips[1].bottom = std::min(area.top + dy, area.bottom);
        else if (dy < 0) strips[1].top = std::max(area.bottom + dy, area.top);
        else strips[1] = WnRect{};
        for (const WnRect &r : strips)
            if (!empty(r)) WnInvalidateRect(window, &r, 1);
    }
    widgetUpdate((uintptr_t)window);
    return 1;
}

}   // extern "C"
