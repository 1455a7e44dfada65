// Menu bars of top-level windows: the bar's layout above the client area
// (rows of items), its default processing (hit tests, presses, the menu
// keys), the system menu and its Move command, and the test hooks that
// read and click the bar. The loop that runs while a drop-down of the bar
// is open is track.cpp's; the bar's Qt side is qt/qtmenubar.cpp.
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>

#include "core/wncore.h"
#include "menu/menuint.h"

namespace wn {
namespace menu {
namespace {

// Room beside an item's text on the bar, on each side.
constexpr int kItemPad = 6;

// Keyed by window handle. Lookups in itemAt, barView and barHot hold wnLock, and barView hands out
// a copy, because a reference into this map may not outlive the lock.
std::map<uintptr_t, BarView> &bars() {
    static std::map<uintptr_t, BarView> b;
    return b;
}
// The windows' own system menus.
std::map<uintptr_t, uintptr_t> &systemMenus() {
    static std::map<uintptr_t, uintptr_t> m;
    return m;
}

BarBackend &barBackendStore() {
    static BarBackend b;
    return b;
}
// Raised after the store is filled, so a thread that reads true also finds the functions in place.
std::atomic<bool> barBackendSet{false};

// The text as the bar shows it: without & marks (&& is one &) and without
// the shortcut text after a tab.
std::string shownText(const std::string &text) {
    // "&Open\tCtrl+O" becomes "Open" and "A && B" becomes "A & B". An & that ends the text has
    // nothing to mark and is kept.
    std::string out;
    for (size_t k = 0; k < text.size() && text[k] != '\t'; ++k) {
        if (text[k] == '&' && k + 1 < text.size()) ++k;
        out += text[k];
    }
    return out;
}

// Measures what shownText leaves, byte by byte, so & marks and shortcuts take no room. Without a
// character width from the backend a byte counts 8: "&File" gives 4 * 8 = 32.
int textWidth(const std::string &text) {
    int w = 0;
    for (unsigned char c : shownText(text)) w += haveBackend() && backend().charWidth ? backend().charWidth(c) : 8;
    return w;
}

// The access character of an item (after a single &), lower case; 0 when none.
int accessChar(const std::string &text) {
    // The first single & decides. A && pair is stepped over as a whole, so "R&&D &x" answers 'x'.
    // The loop stops one short of the end because a final & has no character after it.
    for (size_t k = 0; k + 1 < text.size() && text[k] != '\t'; ++k) {
        if (text[k] != '&') continue;
        if (text[k + 1] != '&') return std::tolower((unsigned char)text[k + 1]);
        ++k;
    }
    return 0;
}

// The caller owns the menu; WnGetSystemMenu files it under the window. The ids come back as
// WM_SYSCOMMAND, where menuDefault acts on Move and Close. The entry without text becomes the
// separator.
WnMenu standardSystemMenu() {
    WnMenu m = WnCreatePopupMenu();
    struct Entry { uint32_t id; const char *text; } entries[] = {
        {WN_SC_RESTORE, "&Restore"}, {WN_SC_MOVE, "&Move"}, {WN_SC_SIZE, "&Size"},
        {WN_SC_MINIMIZE, "Mi&nimize"}, {WN_SC_MAXIMIZE, "Ma&ximize"}, {0, nullptr}, {WN_SC_CLOSE, "&Close\tAlt+F4"},
    };
    for (const Entry &e : entries) {
        if (e.text) WnAppendMenu(m, WN_MF_STRING, e.id, e.text);
        else WnAppendMenu(m, WN_MF_SEPARATOR, 0, nullptr);
    }
    return m;
}

// The item of the window's bar at a screen point, -1 when none.
int itemAt(WnWindow window, int x, int y) {
    Guard g(wnLock());
    auto it = bars().find((uintptr_t)window);
    Window *w = windowGet(window);
    if (it == bars().end() || !w) return -1;
    for (size_t k = 0; k < it->second.items.size(); ++k) {
        const WnRect &r = it->second.items[k].rect;
        // Item rectangles count from the window's outer corner, so the screen point is moved there
        // first. Right and bottom edges are outside: with the window at x 100 and an item from 4
        // to 48, screen x 148 belongs to the next item.
        int lx = x - w->rect.left, ly = y - w->rect.top;
        if (lx >= r.left && lx < r.right && ly >= r.top && ly < r.bottom) return (int)k;
    }
    return -1;
}

// The item of the bar with the access character (lower case), -1 when none.
int itemByAccess(WnWindow window, int ch) {
    // The first item with the character wins. Items without one compare as 0, so keyMenu must not
    // pass 0 here; it handles that case itself.
    Guard g(wnLock());
    auto it = bars().find((uintptr_t)window);
    if (it == bars().end()) return -1;
    for (size_t k = 0; k < it->second.items.size(); ++k)
        if (accessChar(it->second.items[k].item.text) == ch) return (int)k;
    return -1;
}

// Cursor and window rectangle in screen coordinates as the move began. It lives on systemMove's
// stack, so it is valid just as long as WnTrackMouse runs.
struct MoveState {
    WnWindow window;
    WnPoint start;
    WnRect rect;
};

void moveFollow(void *context, WnPoint point, uint32_t) {
    auto *s = static_cast<MoveState *>(context);
    // The point arrives in client coordinates, which shift as the window moves, so it is turned
    // into a screen point before it is compared with the start.
    WnClientToScreen(s->window, &point);
    // Each position is worked out from the start, not from the last step, so nothing adds up.
    // Window at 100, cursor from 300 to 320: the window goes to 100 + 320 - 300 = 120.
    WnSetWindowPos(s->window, nullptr, s->rect.left + point.x - s->start.x, s->rect.top + point.y - s->start.y, 0, 0,
                   WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
}

// The default processing of SC_MOVE: the window follows the cursor from
// where it is until the button is released; Esc puts it back.
WnResult systemMove(WnWindow window) {
    WnMenu sys = WnGetSystemMenu(window, 0);
    uint32_t state = sys ? WnGetMenuState(sys, WN_SC_MOVE, WN_MF_BYCOMMAND) : 0;
    // 0xFFFFFFFF means the menu has no Move item. It has the grayed bit set too, so it must be
    // told apart first; the move then goes ahead.
    if (state != 0xFFFFFFFFu && (state & (WN_MF_GRAYED | WN_MF_DISABLED))) return 0;
    MoveState s{window, {}, {}};
    if (!WnGetWindowRect(window, &s.rect)) return 0;
    WnGetCursorPos(&s.start);
    if (!WnTrackMouse(window, moveFollow, &s))
        WnSetWindowPos(window, nullptr, s.rect.left, s.rect.top, 0, 0, WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    return 0;
}

// The low byte of lParam selects the menu: a space opens the system menu, 0 (sent for F10) takes
// the first bar item, and another character is looked up as an access key, with a beep when no
// item has it.
WnResult keyMenu(WnWindow window, WnLParam lParam) {
    int ch = std::tolower((int)(lParam & 0xFF));
    if (ch == ' ') {
        if (WnMenu sys = WnGetSystemMenu(window, 0)) barTrack(window, sys, 0, true);
        return 0;
    }
    WnMenu bar = WnGetMenu(window);
    if (!bar) return 0;
    // Position 0 is not checked against the number of items here; barTrack refuses it when the bar
    // is empty.
    int position = ch ? itemByAccess(window, ch) : 0;
    if (position < 0) {
        WnMessageBeep(0);
        return 0;
    }
    barTrack(window, bar, position, false);
    return 0;
}

bool isTopLevel(WnWindow window) { return WnIsWindow(window) && !(WnGetWindowStyle(window) & WN_WS_CHILD); }

}   // namespace

// Copies the bar under the lock, so the caller can read it without holding anything. When the
// window has no bar, view is left as it was.
bool barView(uintptr_t window, BarView &view) {
    Guard g(wnLock());
    auto it = bars().find(window);
    if (it == bars().end()) return false;
    view = it->second;
    return true;
}

void barHot(uintptr_t window, int position) {
    {
        Guard g(wnLock());
        auto it = bars().find(window);
        // An unchanged mark ends here, which saves showing the bar again for nothing.
        if (it == bars().end() || it->second.hot == position) return;
        it->second.hot = position;
    }
    // Runs after the lock is given back, since menuBarShow takes it itself. The task carries the
    // handle, not a pointer, and the window is looked up again when it runs.
    guiRun([window] { menuBarShow(window); });
}

void setBarBackend(const BarBackend &backend) {
    // The functions must be stored before the flag goes up, because readers test the flag and then
    // call through the store.
    barBackendStore() = backend;
    barBackendSet = true;
}

}   // namespace menu

// Places the items from left to right, wrapping into rows, and answers the height the bar takes
// above the client area. A child window, or one whose menu handle is no longer live, gets 0 and
// its stored bar is removed.
int menuBarLayout(Window *w) {
    using namespace menu;
    uintptr_t h = w->handle;
    bool has = w->menu && !(w->style & WN_WS_CHILD) && handleGet(w->menu, Kind::Menu);
    if (!has) {
        bars().erase(h);
        return 0;
    }
    int l, t, r, b;
    frameFor(w->style, false, l, t, r, b);
    // A window still being made has no handle yet: laid out again once it has.
    BarView scratch;
    int rowHeight = WnGetSystemMetrics(WN_SM_CYMENU);
    // A window narrower than its own frame would give a negative width, so it stops at 0.
    int avail = std::max(0, (w->rect.right - w->rect.left) - l - r);
    // Without a handle the layout goes into scratch: the height is still right, and no entry is
    // filed under key 0.
    BarView &v = h ? bars()[h] : scratch;
    // The open item survives a new layout of the same menu but not a change of menu, where the
    // position would point at a different item. It has to be read before v is reset.
    int hot = v.menu == w->menu ? v.hot : -1;
    v = BarView{};
    v.menu = w->menu;
    v.hot = hot;
    std::vector<ItemView> items;
    snapshot(w->menu, items);
    int x = 0, row = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        BarItem bi;
        bi.item = std::move(items[k]);
        // "&File" at 8 a character is 32 + 2 * 6 = 44 wide; a separator takes one pad, 6.
        int width = (bi.item.type & WN_MFT_SEPARATOR) ? kItemPad : textWidth(bi.item.text) + 2 * kItemPad;
        bool breaks = (bi.item.type & (WN_MFT_MENUBREAK | WN_MFT_MENUBARBREAK)) != 0;
        // With 100 available and items 44 wide, the third would end at 132, so it starts row 1 at
        // x 0. The test for x > 0 keeps an item wider than the whole bar from leaving an empty row
        // before it.
        if (x > 0 && (breaks || x + width > avail)) ++row, x = 0;
        bi.row = row;
        bi.rect = WnRect{l + x, t + row * rowHeight, l + x + width, t + (row + 1) * rowHeight};
        x += width;
        v.items.push_back(std::move(bi));
    }
    // A menu without items still gets one row.
    int height = (row + 1) * rowHeight;
    // The area spans the full width and not just the items, so menuDefault can answer hits beside
    // them.
    v.area = WnRect{l, t, l + avail, t + height};
    v.visible = w->visible;
    return height;
}

// Drops what is kept for a window that goes. Its system menu is owned by the map and destroyed
// here; the menu shown on the bar is left alone.
void menuBarForget(uintptr_t window) {
    using namespace menu;
    bars().erase(window);
    auto it = systemMenus().find(window);
    if (it != systemMenus().end()) {
        WnDestroyMenu((WnMenu)it->second);
        systemMenus().erase(it);
    }
    if (barBackendSet.load())
        guiRun([window] {
            if (barBackendStore().drop) barBackendStore().drop(window);
        });
}

// Calls the backend directly, so it must run on the GUI thread; barHot gets there through guiRun.
void menuBarShow(uintptr_t window) {
    using namespace menu;
    {
        // Visibility follows the window's.
        Guard g(wnLock());
        auto it = bars().find(window);
        Window *w = windowGet((WnWindow)window);
        if (it != bars().end() && w) it->second.visible = w->visible;
    }
    // The lock is released by now, because the backend reads the bar through barView, which takes
    // it again.
    if (barBackendSet.load() && barBackendStore().show) barBackendStore().show(window);
}

// Answers whether the message was dealt with; false leaves it to the caller. Presses and keys are
// sent on as WM_SYSCOMMAND instead of opening the menu here, so the window's procedure sees the
// command first and can act on it or hold it back.
bool menuDefault(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    using namespace menu;
    *result = 0;
    switch (message) {
    case WN_WM_NCHITTEST:
        if (itemAt(window, WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)) < 0) {
            // Between and beside the items the bar still answers.
            Guard g(wnLock());
            auto it = bars().find((uintptr_t)window);
            Window *w = windowGet(window);
            if (it == bars().end() || !w) return false;
            const WnRect &a = it->second.area;
            int x = WN_GET_X_LPARAM(lParam) - w->rect.left, y = WN_GET_Y_LPARAM(lParam) - w->rect.top;
            if (x < a.left || x >= a.right || y < a.top || y >= a.bottom) return false;
        }
        *result = WN_HTMENU;
        return true;
    case WN_WM_NCLBUTTONDOWN:
        // The hit code is the one the hit test above answers, so presses elsewhere on the frame
        // pass by.
        if (wParam != WN_HTMENU) return false;
        WnSendMessage(window, WN_WM_SYSCOMMAND, WN_SC_MOUSEMENU, lParam);
        return true;
    case WN_WM_SYSKEYDOWN:
        if (wParam != WN_VK_F10 || !isTopLevel(window)) return false;
        WnSendMessage(window, WN_WM_SYSCOMMAND, WN_SC_KEYMENU, 0);
        return true;
    case WN_WM_SYSCHAR:
        if (!isTopLevel(window)) return false;
        WnSendMessage(window, WN_WM_SYSCOMMAND, WN_SC_KEYMENU, (WnLParam)(wParam & 0xFF));
        return true;
    case WN_WM_SYSCOMMAND:
        // The low four bits of a system command are not part of its id: 0xF012 is treated as
        // 0xF010.
        switch ((uint32_t)wParam & 0xFFF0u) {
        case WN_SC_MOVE: *result = systemMove(window); return true;
        case WN_SC_CLOSE: WnSendMessage(window, WN_WM_CLOSE, 0, 0); return true;
        case WN_SC_KEYMENU: *result = keyMenu(window, lParam); return true;
        case WN_SC_MOUSEMENU: {
            WnMenu bar = WnGetMenu(window);
            int position = itemAt(window, WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam));
            if (bar && position >= 0) barTrack(window, bar, position, false);
            return true;
        }
        // Other system commands count as dealt with, though nothing is done for them here.
        default: return true;
        }
    default: return false;
    }
}

}   // namespace wn

using namespace wn;
using namespace wn::menu;

extern "C" {

// The menu is made at the first request and kept until the window goes or revert is set. Reverting
// destroys the window's copy and answers null; the next call without revert builds a standard menu
// again.
WnMenu WnGetSystemMenu(WnWindow window, int revert) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || w->stock || (w->style & WN_WS_CHILD)) return nullptr;
    auto it = systemMenus().find(w->handle);
    if (revert) {
        if (it != systemMenus().end()) {
            WnDestroyMenu((WnMenu)it->second);
            systemMenus().erase(it);
        }
        return nullptr;
    }
    // The program may have destroyed the menu itself. A dead handle is then replaced in the map by
    // a new menu.
    if (it != systemMenus().end() && WnIsMenu((WnMenu)it->second)) return (WnMenu)it->second;
    WnMenu m = standardSystemMenu();
    if (m) systemMenus()[w->handle] = (uintptr_t)m;
    return m;
}

int WnTestMenuBarItem(WnWindow window, int index, WnMenuBarItem *item) {
    BarView v;
    if (!item || index < 0 || !barView((uintptr_t)window, v) || (size_t)index >= v.items.size()) return 0;
    const BarItem &b = v.items[(size_t)index];
    *item = WnMenuBarItem{};
    // Longer text is cut. The item was zeroed just before and the last byte is left out of the
    // copy, so the text stays terminated.
    size_t n = std::min(b.item.text.size(), sizeof item->text - 1);
    std::memcpy(item->text, b.item.text.data(), n);
    // An item that opens a pop-up has no command of its own and reports 0xFFFFFFFF.
    item->command = b.item.sub ? 0xFFFFFFFFu : b.item.command;
    item->state = b.item.state;
    item->type = b.item.type;
    item->subMenu = (WnMenu)b.item.sub;
    item->rect = b.rect;
    item->row = b.row;
    return 1;
}

int WnTestMenuBarClick(WnWindow window, int index) {
    if (!onGuiThread() || !barBackendSet.load() || !barBackendStore().click) return 0;
    // Bar updates still queued for the GUI thread are run first, so the click meets the bar as it
    // now stands.
    runGuiTasks();
    BarView v;
    WnRect outer;
    if (index < 0 || !barView((uintptr_t)window, v) || !v.visible || (size_t)index >= v.items.size() ||
        !WnGetWindowRect(window, &outer))
        return 0;
    const WnRect &r = v.items[(size_t)index].rect;
    // Clicks the middle of the item: with the window at x 100 and an item from 4 to 48, that is
    // 100 + 52 / 2 = 126.
    return barBackendStore().click((uintptr_t)window, outer.left + (r.left + r.right) / 2, outer.top + (r.top + r.bottom) / 2)
               ? 1
               : 0;
}

}   // extern "C"
