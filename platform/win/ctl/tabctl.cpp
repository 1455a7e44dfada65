// The tab control "SysTabControl32": items (a text, a parameter, an image
// index) shown as tabs in rows at the top of the control, one of them
// selected, and the display area below the rows. The layer lays the tabs
// out (their rectangles answer TCM_GETITEMRECT and the clicks); the Qt side
// (qt/qttabbar.cpp) shows each row in a tab bar of those sizes.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

constexpr int kTabMargin = 2;      // the rows' distance from the top-left corner; the right edge's for wrapping
constexpr int kTabPadX = 12;       // left and right of a tab's text (the style's own room)
constexpr int kTabPadY = 4;        // above and below it
constexpr int kDisplayInset = 4;   // the display area inside the control's other three edges and below the rows

struct TabItem {
    std::string text;
    WnLParam param = 0;
    int image = -1;
    uint32_t state = 0;
};

struct TabCtl {
    std::vector<TabItem> items;
    int selected = -1;
    WnFont font = nullptr;
    WnLParam imageList = 0;
};

struct TabLayout {
    std::vector<WnRect> rects;
    int rows = 1;
    int rowHeight = 0;
};

std::map<uintptr_t, TabCtl> &tabRecords() {
    static std::map<uintptr_t, TabCtl> map;
    return map;
}

bool tabOf(WnWindow h, TabCtl &out) {
    Guard g(wnLock());
    auto it = tabRecords().find((uintptr_t)h);
    if (it == tabRecords().end()) return false;
    out = it->second;
    return true;
}

// The tabs' rectangles in client coordinates, measured in the font the
// row is drawn in: the layer's control font (a font given with WM_SETFONT
// is kept for WM_GETFONT; measuring in it would cut the drawn titles).
TabLayout tabLayout(WnWindow h, const TabCtl &t) {
    TabLayout l;
    int textHeight = 0;
    std::vector<int> widths(t.items.size(), 0);
    if (WnDc dc = WnGetDC(h)) {
        WnObject old = nullptr;
        WnTextMetrics tm{};
        if (WnGetTextMetrics(dc, &tm)) textHeight = tm.height;
        for (size_t i = 0; i < t.items.size(); ++i) {
            WnSize size{};
            if (WnGetTextExtentPoint32(dc, t.items[i].text.c_str(), (int)t.items[i].text.size(), &size))
                widths[i] = size.cx;
        }
        if (old) WnSelectObject(dc, old);
        WnReleaseDC(h, dc);
    }
    l.rowHeight = textHeight + 2 * kTabPadY;
    WnRect client{};
    WnGetClientRect(h, &client);
    bool multiLine = (WnGetWindowStyle(h) & WN_TCS_MULTILINE) != 0;
    int x = kTabMargin, row = 0;
    for (size_t i = 0; i < t.items.size(); ++i) {
        int w = widths[i] + 2 * kTabPadX;
        if (multiLine && x > kTabMargin && x + w > client.right - kTabMargin) ++row, x = kTabMargin;
        int top = kTabMargin + row * l.rowHeight;
        l.rects.push_back(WnRect{x, top, x + w, top + l.rowHeight});
        x += w;
    }
    l.rows = row + 1;
    return l;
}

int rowsBottom(const TabLayout &l) { return kTabMargin + l.rows * l.rowHeight; }

void tabSync(WnWindow h) {
    TabCtl t;
    if (!tabOf(h, t)) return;
    TabLayout l = tabLayout(h, t);
    WnRect client{};
    WnGetClientRect(h, &client);
    TabView view;
    view.rows.resize((size_t)l.rows);
    for (int row = 0; row < l.rows; ++row) {
        int top = kTabMargin + row * l.rowHeight;
        view.rows[(size_t)row].rect = WnRect{kTabMargin, top, std::max(kTabMargin, client.right - kTabMargin), top + l.rowHeight};
    }
    for (size_t i = 0; i < t.items.size(); ++i) {
        TabRowView &r = view.rows[(size_t)((l.rects[i].top - kTabMargin) / std::max(1, l.rowHeight))];
        if ((int)i == t.selected) r.selected = (int)r.texts.size();
        r.texts.push_back(t.items[i].text);
        r.widths.push_back(l.rects[i].right - l.rects[i].left);
    }
    view.display = WnRect{0, rowsBottom(l), client.right, client.bottom};
    guiCall([&] { qtTabSync(h, view); });
}

// Applies a change to the record (false when the control has none) and
// shows it.
template <class Change> bool tabChange(WnWindow h, Change change) {
    {
        Guard g(wnLock());
        auto it = tabRecords().find((uintptr_t)h);
        if (it == tabRecords().end()) return false;
        change(it->second);
    }
    tabSync(h);
    return true;
}

WnResult tabNotify(WnWindow h, int code) {
    WnWindow parent = WnGetParent(h);
    if (!parent) return 0;
    WnNmHdr hdr{h, (uintptr_t)WnGetDlgCtrlID(h), (uint32_t)code};
    return WnSendMessage(parent, WN_WM_NOTIFY, hdr.idFrom, (WnLParam)&hdr);
}

// The user's choice of a tab: the parent may refuse it.
void tabUserSelect(WnWindow h, int index) {
    TabCtl t;
    if (!tabOf(h, t) || index < 0 || index >= (int)t.items.size() || index == t.selected) return;
    if (tabNotify(h, WN_TCN_SELCHANGING)) return;
    bool moved = tabChange(h, [&](TabCtl &c) {
        if (index < (int)c.items.size()) c.selected = index;
    });
    if (moved) tabNotify(h, WN_TCN_SELCHANGE);
}

int tabHit(WnWindow h, const TabCtl &t, WnPoint p) {
    TabLayout l = tabLayout(h, t);
    for (size_t i = 0; i < l.rects.size(); ++i) {
        const WnRect &r = l.rects[i];
        if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return (int)i;
    }
    return -1;
}

// The text of an item record (a text callback is not kept: empty).
std::string itemText(const WnTcItem *item) {
    if (!item->pszText || item->pszText == WN_LPSTR_TEXTCALLBACK) return std::string();
    return item->pszText;
}

void itemApply(TabItem &to, const WnTcItem *item) {
    if (item->mask & WN_TCIF_TEXT) to.text = itemText(item);
    if (item->mask & WN_TCIF_IMAGE) to.image = item->iImage;
    if (item->mask & WN_TCIF_PARAM) to.param = item->lParam;
    if (item->mask & WN_TCIF_STATE) to.state = (to.state & ~item->dwStateMask) | (item->dwState & item->dwStateMask);
}

void itemRead(const TabItem &from, WnTcItem *item) {
    if ((item->mask & WN_TCIF_TEXT) && item->pszText && item->pszText != WN_LPSTR_TEXTCALLBACK && item->cchTextMax > 0) {
        size_t n = std::min(from.text.size(), (size_t)item->cchTextMax - 1);
        std::memcpy(item->pszText, from.text.data(), n);
        item->pszText[n] = 0;
    }
    if (item->mask & WN_TCIF_IMAGE) item->iImage = from.image;
    if (item->mask & WN_TCIF_PARAM) item->lParam = from.param;
    if (item->mask & WN_TCIF_STATE) item->dwState = from.state & item->dwStateMask;
}

WnResult tabProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NCCREATE) {
        Guard g(wnLock());
        tabRecords()[(uintptr_t)h] = TabCtl{};
        return WnDefWindowProc(h, m, wp, lp);
    }
    if (m == WN_WM_NCDESTROY) {
        {
            Guard g(wnLock());
            tabRecords().erase((uintptr_t)h);
        }
        guiCall([&] { qtTabForget(h); });
        return WnDefWindowProc(h, m, wp, lp);
    }
    TabCtl t;
    if (!tabOf(h, t)) return WnDefWindowProc(h, m, wp, lp);
    int count = (int)t.items.size();
    int index = (int)(intptr_t)wp;
    switch (m) {
    case WN_WM_CREATE: case WN_WM_SIZE: case WN_WM_ENABLE: case WN_WM_STYLECHANGED:
        tabSync(h);
        return 0;
    case WN_WM_SHOWWINDOW:
        tabSync(h);
        return WnDefWindowProc(h, m, wp, lp);
    case WN_WM_SETFONT:
        tabChange(h, [&](TabCtl &c) { c.font = (WnFont)wp; });
        if (lp) WnInvalidateRect(h, nullptr, 1);
        return 0;
    case WN_WM_GETFONT: return (WnResult)t.font;
    case WN_WM_GETDLGCODE: return WN_DLGC_WANTARROWS;
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK:
        tabUserSelect(h, tabHit(h, t, WnPoint{WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp)}));
        return 0;
    case WN_WM_KEYDOWN:
        if (wp == WN_VK_LEFT || wp == WN_VK_RIGHT) {
            tabUserSelect(h, t.selected + (wp == WN_VK_LEFT ? -1 : 1));
            return 0;
        }
        return WnDefWindowProc(h, m, wp, lp);
    case WN_TCM_GETITEMCOUNT: return count;
    case WN_TCM_INSERTITEM: {
        const auto *item = (const WnTcItem *)lp;
        if (!item || index < 0) return -1;
        int at = std::min(index, count);
        TabItem added;
        itemApply(added, item);
        tabChange(h, [&](TabCtl &c) {
            at = std::min(at, (int)c.items.size());
            c.items.insert(c.items.begin() + at, added);
            // The first item becomes the selection; a selection after the
            // new item moves with it.
            if (c.selected < 0 && c.items.size() == 1) c.selected = 0;
            else if (c.selected >= at) ++c.selected;
        });
        return at;
    }
    case WN_TCM_DELETEITEM:
        if (index < 0 || index >= count) return 0;
        return tabChange(h, [&](TabCtl &c) {
            if (index >= (int)c.items.size()) return;
            c.items.erase(c.items.begin() + index);
            if (c.selected == index) c.selected = -1;
            else if (c.selected > index) --c.selected;
        });
    case WN_TCM_DELETEALLITEMS:
        return tabChange(h, [](TabCtl &c) {
            c.items.clear();
            c.selected = -1;
        });
    case WN_TCM_GETITEM: {
        auto *item = (WnTcItem *)lp;
        if (!item || index < 0 || index >= count) return 0;
        itemRead(t.items[(size_t)index], item);
        return 1;
    }
    case WN_TCM_SETITEM: {
        const auto *item = (const WnTcItem *)lp;
        if (!item || index < 0 || index >= count) return 0;
        TabItem changed = t.items[(size_t)index];
        itemApply(changed, item);
        return tabChange(h, [&](TabCtl &c) {
            if (index < (int)c.items.size()) c.items[(size_t)index] = changed;
        });
    }
    case WN_TCM_GETCURSEL: return t.selected;
    case WN_TCM_SETCURSEL:
        if (index < 0 || index >= count) return -1;
        tabChange(h, [&](TabCtl &c) {
            if (index < (int)c.items.size()) c.selected = index;
        });
        return t.selected;
    case WN_TCM_GETITEMRECT: {
        if (!lp || index < 0 || index >= count) return 0;
        *(WnRect *)lp = tabLayout(h, t).rects[(size_t)index];
        return 1;
    }
    case WN_TCM_HITTEST: {
        auto *info = (WnTcHitTestInfo *)lp;
        if (!info) return -1;
        int hit = tabHit(h, t, info->pt);
        info->flags = hit < 0 ? WN_TCHT_NOWHERE : WN_TCHT_ONITEM;
        return hit;
    }
    case WN_TCM_GETROWCOUNT: return tabLayout(h, t).rows;
    case WN_TCM_ADJUSTRECT: {
        auto *r = (WnRect *)lp;
        if (!r) return 0;
        int above = rowsBottom(tabLayout(h, t)) + kDisplayInset;
        int sign = wp ? -1 : 1;   // TRUE: from the display area out to the window
        r->left += sign * kDisplayInset, r->right -= sign * kDisplayInset;
        r->top += sign * above, r->bottom -= sign * kDisplayInset;
        return 0;
    }
    case WN_TCM_GETIMAGELIST: return t.imageList;
    case WN_TCM_SETIMAGELIST: {
        WnLParam old = t.imageList;
        tabChange(h, [&](TabCtl &c) { c.imageList = lp; });
        return old;
    }
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

bool registerTabClass() {
    WnWindowClass c{};
    c.style = WN_CS_DBLCLKS | WN_CS_PARENTDC;
    c.proc = tabProc;
    c.className = WN_WC_TABCONTROL;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1);
    WnRegisterClass(&c);
    return true;
}
[[maybe_unused]] const bool tabRegistered = registerTabClass();

}   // namespace
}   // namespace wn
