// The list-view control "SysListView32": items in one list, each known by
// its index. The records answer every message, hit test and rectangle; the
// items are laid out from them in the view the style names (icons in a
// grid, small icons in a grid, columns of a list, report rows) and the
// items in view are shown by the Qt side (qt/qtlistview.cpp), which paints
// them from these records.
//
// What the control does itself with keys and the mouse: a left press
// selects (Control toggles, Shift extends from the focused item, a press
// on no item clears the selection unless Control is held); a right press
// on an item that is not selected selects it alone; NM_CLICK and NM_RCLICK
// go when the button comes up without a drag having begun, NM_DBLCLK with
// the double click; the arrow keys, Home, End, Page Up and Page Down move
// the focus and the selection (Control: the focus only, Shift: the
// selection from the anchor); Control+Space toggles the focused item;
// Control+A selects every item unless LVS_SINGLESEL; F2 edits the focused
// item's label with LVS_EDITLABELS, and so does a click on the label of
// the one selected item once the double-click time has passed without a
// second click. The icon views are always arranged in the grid
// (LVS_AUTOARRANGE and LVM_ARRANGE change nothing); LVS_OWNERDRAWFIXED is
// taken and the items are painted as without it.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

constexpr int kLabelPad = 2;       // left and right of a label's text
constexpr int kColumnGap = 8;      // between the columns of the list and small-icon views
constexpr int kIconMargin = 2;     // above an icon and between it and its label in the icon view
constexpr uintptr_t kEditTimer = 0x4C56;   // a click on the selected label edits it when no second click follows

enum class View { Icon, Report, Small, List };

View viewOf(uint32_t style) {
    switch (style & WN_LVS_TYPEMASK) {
    case WN_LVS_REPORT: return View::Report;
    case WN_LVS_SMALLICON: return View::Small;
    case WN_LVS_LIST: return View::List;
    default: return View::Icon;
    }
}

struct Item {
    std::string text;
    int image = 0;
    uint32_t state = 0;
    WnLParam param = 0;
    int width = -1;               // the text's measured width, -1 until measured
    WnFont widthFont = nullptr;   // the font it was measured in
};

struct List {
    std::vector<std::unique_ptr<Item>> items;
    int top = 0;                  // the first line in view: a row, a column (list view) or a grid row
    WnLParam images[3] = {0, 0, 0};
    WnFont font = nullptr;
    bool background = false;      // LVM_SETBKCOLOR gave a colour
    WnColour bkColour = 0;
    int spacingX = 0, spacingY = 0;   // the icon view's grid, 0: the default
    WnWindow edit = nullptr;
    WnWindowProc editProc = nullptr;
    Item *editing = nullptr;
    Item *pressed = nullptr;      // the item the press was on, for a drag and the release
    Item *anchor = nullptr;       // where a Shift selection starts
    bool rightPress = false;      // the press was of the right button
    bool dragged = false;         // a drag began since the press
    bool pressActive = false;     // a press is down and has not come up
    bool editOnRelease = false;   // the press was on the selected item's label: its release edits it
    Item *editLater = nullptr;    // the item whose label the edit timer edits (no double click came)
    bool selectOnRelease = false; // the press was on one of several selected items: its release selects it alone
    WnPoint pressAt{};
    bool placingBars = false;     // the scroll bars are being shown or hidden
};

std::map<uintptr_t, std::unique_ptr<List>> &listRecords() {
    static std::map<uintptr_t, std::unique_ptr<List>> map;
    return map;
}

// The record lives as long as the window and is only used on the window's
// thread; the lock guards the map.
List *listOf(WnWindow h) {
    Guard g(wnLock());
    auto it = listRecords().find((uintptr_t)h);
    return it == listRecords().end() ? nullptr : it->second.get();
}

int count(const List &l) { return (int)l.items.size(); }
bool valid(const List &l, int i) { return i >= 0 && i < count(l); }

// Where an item is now, -1 when it is gone; hint: where it is likely to be.
int indexOf(const List &l, const Item *item, int hint = -1) {
    if (!item) return -1;
    if (hint >= 0 && hint < (int)l.items.size() && l.items[(size_t)hint].get() == item) return hint;
    for (size_t i = 0; i < l.items.size(); ++i)
        if (l.items[i].get() == item) return (int)i;
    return -1;
}

WnResult sendNotify(WnWindow h, void *record, int code) {
    WnWindow parent = WnGetParent(h);
    if (!parent) return 0;
    auto *hdr = (WnNmHdr *)record;
    *hdr = WnNmHdr{h, (uintptr_t)WnGetDlgCtrlID(h), (uint32_t)code};
    return WnSendMessage(parent, WN_WM_NOTIFY, hdr->idFrom, (WnLParam)record);
}

WnResult notifyItem(WnWindow h, const List &l, int code, int index, WnPoint pt = WnPoint{}) {
    WnNmListView nm{};
    nm.iItem = index;
    nm.ptAction = pt;
    if (valid(l, index)) nm.lParam = l.items[(size_t)index]->param;
    return sendNotify(h, &nm, code);
}

// ---- layout

struct Metrics {
    View view = View::Icon;
    WnRect client{};
    int textHeight = 13;
    int smallW = 0, smallH = 0;   // the LVSIL_SMALL list's images, 0 without one
    int bigW = 0, bigH = 0;       // the LVSIL_NORMAL list's
    int stateW = 0, stateH = 0;   // the LVSIL_STATE list's
    int rowHeight = 16;           // a line of the report, list and small-icon views
    int cellW = 0, cellH = 0;     // a place of the list, small-icon and icon views
    int perLine = 1;              // items in a column (list view) or a grid row (icon views)
};

int textWidth(WnWindow h, const List &l, const std::string &text) {
    int w = 0;
    if (WnDc dc = WnGetDC(h)) {
        WnObject old = l.font ? WnSelectObject(dc, l.font) : nullptr;
        WnSize size{};
        if (WnGetTextExtentPoint32(dc, text.c_str(), (int)text.size(), &size)) w = size.cx;
        if (old) WnSelectObject(dc, old);
        WnReleaseDC(h, dc);
    }
    return w;
}

// The width of an item's text, measured once per text and font.
int labelWidth(WnWindow h, const List &l, Item &item) {
    if (item.width < 0 || item.widthFont != l.font) {
        item.width = textWidth(h, l, item.text);
        item.widthFont = l.font;
    }
    return item.width;
}

void iconSize(WnLParam list, int *w, int *h) {
    *w = *h = 0;
    if (list) WnImageList_GetIconSize((WnImageList)list, w, h);
}

int defaultSpacingX(const Metrics &m) { return std::max(m.bigW + 2 * kColumnGap, 64); }
int defaultSpacingY(const Metrics &m) { return m.bigH + m.textHeight + 4 * kIconMargin + kColumnGap; }

Metrics metricsOf(WnWindow h, const List &l) {
    Metrics m;
    m.view = viewOf(WnGetWindowStyle(h));
    if (WnDc dc = WnGetDC(h)) {
        WnObject old = l.font ? WnSelectObject(dc, l.font) : nullptr;
        WnTextMetrics tm{};
        if (WnGetTextMetrics(dc, &tm)) m.textHeight = tm.height;
        if (old) WnSelectObject(dc, old);
        WnReleaseDC(h, dc);
    }
    iconSize(l.images[WN_LVSIL_SMALL], &m.smallW, &m.smallH);
    iconSize(l.images[WN_LVSIL_NORMAL], &m.bigW, &m.bigH);
    iconSize(l.images[WN_LVSIL_STATE], &m.stateW, &m.stateH);
    m.rowHeight = std::max({m.textHeight + 3, m.smallH + 1, m.stateH + 1});
    WnGetClientRect(h, &m.client);
    int width = std::max(1, m.client.right - m.client.left), height = std::max(1, m.client.bottom - m.client.top);
    switch (m.view) {
    case View::Icon:
        m.cellW = l.spacingX > 0 ? l.spacingX : defaultSpacingX(m);
        m.cellH = l.spacingY > 0 ? l.spacingY : defaultSpacingY(m);
        m.perLine = std::max(1, width / m.cellW);
        break;
    case View::Small: case View::List: {
        int widest = 0;
        for (const auto &item : l.items) widest = std::max(widest, labelWidth(h, l, *item));
        m.cellW = m.stateW + m.smallW + widest + 2 * kLabelPad + kColumnGap;
        m.cellH = m.rowHeight;
        m.perLine = m.view == View::List ? std::max(1, height / m.rowHeight) : std::max(1, width / m.cellW);
        break;
    }
    case View::Report:
        m.cellW = width;
        m.cellH = m.rowHeight;
        break;
    }
    return m;
}

// The line an item lies on and how many lines the items take.
int lineOf(const Metrics &m, int index) { return m.view == View::Report ? index : index / m.perLine; }
int lineCount(const Metrics &m, int items) {
    return m.view == View::Report ? items : (items + m.perLine - 1) / m.perLine;
}
// How many lines show whole (at least one).
int pageLines(const Metrics &m) {
    int width = m.client.right - m.client.left, height = m.client.bottom - m.client.top;
    int lines = m.view == View::List ? width / std::max(1, m.cellW) : height / std::max(1, m.cellH);
    return std::max(1, lines);
}

// Where an item's parts lie (client coordinates); state is empty without a
// state image list.
struct Parts {
    WnRect bounds{}, state{}, icon{}, label{};
};

WnRect unite(const WnRect &a, const WnRect &b) {
    if (a.right <= a.left || a.bottom <= a.top) return b;
    if (b.right <= b.left || b.bottom <= b.top) return a;
    return WnRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

Parts partsOf(WnWindow h, const List &l, const Metrics &m, int index) {
    Parts p;
    Item &item = *l.items[(size_t)index];
    int text = labelWidth(h, l, item);
    int line = lineOf(m, index) - l.top;
    int x = 0, y = 0;
    switch (m.view) {
    case View::Report: y = line * m.rowHeight; break;
    case View::List: x = line * m.cellW; y = (index % m.perLine) * m.rowHeight; break;
    case View::Small: case View::Icon: x = (index % m.perLine) * m.cellW; y = line * m.cellH; break;
    }
    if (m.view == View::Icon) {
        int iconLeft = x + (m.cellW - m.bigW) / 2, iconTop = y + kIconMargin;
        p.icon = WnRect{iconLeft, iconTop, iconLeft + m.bigW, iconTop + m.bigH};
        if (m.stateW > 0)
            p.state = WnRect{iconLeft - m.stateW, p.icon.bottom - m.stateH, iconLeft, p.icon.bottom};
        int width = std::min(text + 2 * kLabelPad, m.cellW - 2);
        int labelLeft = x + (m.cellW - width) / 2, labelTop = p.icon.bottom + kIconMargin;
        p.label = WnRect{labelLeft, labelTop, labelLeft + width, labelTop + m.textHeight + 2};
        p.bounds = unite(unite(p.icon, p.label), p.state);
        return p;
    }
    int bottom = y + m.rowHeight;
    p.state = WnRect{x, y, x + m.stateW, m.stateW > 0 ? bottom : y};
    p.icon = WnRect{x + m.stateW, y, x + m.stateW + m.smallW, bottom};
    int right = p.icon.right + text + 2 * kLabelPad;
    if (m.view == View::Report) right = std::max(right, m.client.right);
    p.label = WnRect{p.icon.right, y, right, bottom};
    p.bounds = WnRect{x, y, right, bottom};
    return p;
}

// The indices of the items on the lines in view (a line more for the one
// partly shown).
void visibleRange(const List &l, const Metrics &m, int *first, int *last) {
    int lines = pageLines(m) + 1;
    int per = m.view == View::Report ? 1 : m.perLine;
    *first = std::min(count(l), l.top * per);
    *last = std::min(count(l), (l.top + lines) * per);
}

void clampTop(List &l, const Metrics &m) {
    int most = std::max(0, lineCount(m, count(l)) - pageLines(m));
    l.top = std::max(0, std::min(l.top, most));
}

// Shows the view's scroll bar (vertical; horizontal in the list view)
// when the items need more lines than show, takes the other away, and
// sets the bar's range, page and position in lines; LVS_NOSCROLL leaves
// the bars alone. Showing or hiding a bar resizes the client area, whose
// WM_SIZE comes back here while the bars are being placed: it only sets
// the values then.
void syncScrollBars(WnWindow h, List &l, Metrics &m) {
    clampTop(l, m);
    uint32_t style = WnGetWindowStyle(h);
    if (style & WN_LVS_NOSCROLL) return;
    bool horizontal = m.view == View::List;
    int bar = horizontal ? WN_SB_HORZ : WN_SB_VERT, other = horizontal ? WN_SB_VERT : WN_SB_HORZ;
    uint32_t barStyle = horizontal ? WN_WS_HSCROLL : WN_WS_VSCROLL, otherStyle = horizontal ? WN_WS_VSCROLL : WN_WS_HSCROLL;
    if (!l.placingBars) {
        bool needed = lineCount(m, count(l)) > pageLines(m);
        if ((style & otherStyle) || needed != ((style & barStyle) != 0)) {
            l.placingBars = true;
            if (style & otherStyle) WnShowScrollBar(h, other, 0);
            if (needed != ((style & barStyle) != 0)) WnShowScrollBar(h, bar, needed);
            l.placingBars = false;
            m = metricsOf(h, l);
            clampTop(l, m);
            style = WnGetWindowStyle(h);
        }
    }
    if (!(style & barStyle)) return;
    WnScrollInfo si{};
    si.cbSize = sizeof si;
    si.fMask = WN_SIF_ALL;
    si.nMax = std::max(lineCount(m, count(l)) - 1, 0);
    si.nPage = (uint32_t)pageLines(m);
    si.nPos = l.top;
    WnSetScrollInfo(h, bar, &si, 1);
}

void listSync(WnWindow h, const List &l, const Metrics &m);

// Keeps the first line in range and shows the items.
void refresh(WnWindow h, List &l) {
    Metrics m = metricsOf(h, l);
    syncScrollBars(h, l, m);
    listSync(h, l, m);
}

void setTop(WnWindow h, List &l, int top) {
    l.top = top;
    refresh(h, l);
}

void ensureVisible(WnWindow h, List &l, int index) {
    if (!valid(l, index)) return;
    Metrics m = metricsOf(h, l);
    int line = lineOf(m, index), page = pageLines(m);
    if (line < l.top) l.top = line;
    else if (line >= l.top + page) l.top = line - page + 1;
    refresh(h, l);
}

// The item a step in a direction (LVNI_ABOVE, _BELOW, _TOLEFT, _TORIGHT)
// reaches from an item, -1 for none.
int neighbour(const Metrics &m, int items, int index, uint32_t direction) {
    int to = -1;
    bool column = m.view == View::List;   // the list view runs down its columns
    switch (direction) {
    case WN_LVNI_ABOVE:
        to = m.view == View::Report || column ? index - 1 : index - m.perLine;
        if (column && index % m.perLine == 0) to = -1;
        break;
    case WN_LVNI_BELOW:
        to = m.view == View::Report || column ? index + 1 : index + m.perLine;
        if (column && to % m.perLine == 0) to = -1;
        break;
    case WN_LVNI_TOLEFT:
        if (m.view == View::Report) return -1;
        to = column ? index - m.perLine : (index % m.perLine == 0 ? -1 : index - 1);
        break;
    case WN_LVNI_TORIGHT:
        if (m.view == View::Report) return -1;
        to = column ? index + m.perLine : ((index + 1) % m.perLine == 0 ? -1 : index + 1);
        break;
    default: return -1;
    }
    return to >= 0 && to < items ? to : -1;
}

int hitTest(WnWindow h, List &l, WnPoint pt, uint32_t *flags) {
    *flags = WN_LVHT_NOWHERE;
    Metrics m = metricsOf(h, l);
    if (pt.x < m.client.left || pt.y < m.client.top || pt.x >= m.client.right || pt.y >= m.client.bottom) return -1;
    int first = 0, last = 0;
    visibleRange(l, m, &first, &last);
    auto inside = [&](const WnRect &r) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; };
    for (int i = first; i < last; ++i) {
        Parts p = partsOf(h, l, m, i);
        if (!inside(p.bounds) && !inside(p.state)) continue;
        if (inside(p.state)) *flags = WN_LVHT_ONITEMSTATEICON;
        else if (inside(p.icon)) *flags = WN_LVHT_ONITEMICON;
        else if (inside(p.label)) *flags = WN_LVHT_ONITEMLABEL;
        else if (m.view == View::Icon) continue;   // between the icon and the label's sides
        else *flags = WN_LVHT_ONITEMLABEL;
        return i;
    }
    return -1;
}

bool itemRect(WnWindow h, List &l, int index, WnRect *r) {
    if (!r || !valid(l, index)) return false;
    Parts p = partsOf(h, l, metricsOf(h, l), index);
    switch (r->left) {
    case WN_LVIR_BOUNDS: *r = p.bounds; return true;
    case WN_LVIR_ICON: *r = p.icon; return true;
    case WN_LVIR_LABEL: *r = p.label; return true;
    case WN_LVIR_SELECTBOUNDS: *r = unite(p.icon, p.label); return true;
    default: return false;
    }
}

// ---- items and states

// Changes one item's state, asking the parent first (LVN_ITEMCHANGING may
// keep it) and telling it after; false when it did not change.
bool changeState(WnWindow h, List &l, Item *item, uint32_t state, int hint = -1) {
    int index = indexOf(l, item, hint);
    if (index < 0) return false;
    uint32_t old = item->state;
    if (state == old) return true;
    WnNmListView nm{};
    nm.iItem = index;
    nm.uNewState = state;
    nm.uOldState = old;
    nm.uChanged = WN_LVIF_STATE;
    nm.lParam = item->param;
    if (sendNotify(h, &nm, WN_LVN_ITEMCHANGING)) return false;
    if ((index = indexOf(l, item, index)) < 0) return false;
    item->state = state;
    nm = WnNmListView{};
    nm.iItem = index;
    nm.uNewState = state;
    nm.uOldState = old;
    nm.uChanged = WN_LVIF_STATE;
    nm.lParam = item->param;
    sendNotify(h, &nm, WN_LVN_ITEMCHANGED);
    return true;
}

std::vector<Item *> snapshot(const List &l) {
    std::vector<Item *> out;
    for (const auto &item : l.items) out.push_back(item.get());
    return out;
}

// Sets state bits of one item (index) or of every item (-1). One item may
// be focused and, with LVS_SINGLESEL, one selected: setting either bit
// clears it from the others first; for every item at once those bits can
// only be cleared.
bool setItemState(WnWindow h, List &l, int index, uint32_t state, uint32_t mask) {
    if (index != -1 && !valid(l, index)) return false;
    bool single = (WnGetWindowStyle(h) & WN_LVS_SINGLESEL) != 0;
    uint32_t exclusive = WN_LVIS_FOCUSED | (single ? (uint32_t)WN_LVIS_SELECTED : 0u);
    std::vector<Item *> items = snapshot(l);
    bool ok = true;
    if (index == -1) {
        mask &= ~(exclusive & state);
        for (size_t i = 0; i < items.size(); ++i) {
            Item *item = items[i];
            if (indexOf(l, item, (int)i) >= 0) ok = changeState(h, l, item, (item->state & ~mask) | (state & mask), (int)i) && ok;
        }
    } else {
        Item *target = items[(size_t)index];
        uint32_t taken = exclusive & mask & state;
        for (size_t i = 0; taken && i < items.size(); ++i) {
            Item *other = items[i];
            if (other != target && indexOf(l, other, (int)i) >= 0 && (other->state & taken))
                changeState(h, l, other, other->state & ~taken, (int)i);
        }
        ok = changeState(h, l, target, (target->state & ~mask) | (state & mask));
    }
    refresh(h, l);
    return ok;
}

int focusedIndex(const List &l) {
    for (size_t i = 0; i < l.items.size(); ++i)
        if (l.items[i]->state & WN_LVIS_FOCUSED) return (int)i;
    return -1;
}

void copyText(const std::string &text, char *to, int size) {
    if (!to || size <= 0) return;
    size_t k = std::min(text.size(), (size_t)size - 1);
    std::memcpy(to, text.data(), k);
    to[k] = 0;
}

void applyItem(WnWindow h, List &l, Item &item, const WnLvItem &in) {
    (void)h;
    (void)l;
    if (in.mask & WN_LVIF_TEXT) {
        item.text = in.pszText && in.pszText != WN_LPSTR_TEXTCALLBACK ? in.pszText : "";
        item.width = -1;
    }
    if (in.mask & WN_LVIF_IMAGE) item.image = in.iImage;
    if (in.mask & WN_LVIF_PARAM) item.param = in.lParam;
}

void endEdit(WnWindow h, List &l, bool cancel);

int insertItem(WnWindow h, List &l, const WnLvItem *in) {
    if (!in || in->iSubItem != 0) return -1;
    auto item = std::make_unique<Item>();
    applyItem(h, l, *item, *in);
    uint32_t state = (in->mask & WN_LVIF_STATE) ? in->state & in->stateMask : 0;
    // The bits that are one item's only go through the state change below.
    uint32_t exclusive = WN_LVIS_FOCUSED | WN_LVIS_SELECTED;
    item->state = state & ~exclusive;
    int at = std::max(0, std::min(in->iItem, count(l)));
    Item *added = item.get();
    l.items.insert(l.items.begin() + at, std::move(item));
    refresh(h, l);
    notifyItem(h, l, WN_LVN_INSERTITEM, at);
    if (state & exclusive) {
        int now = indexOf(l, added);
        if (now >= 0) setItemState(h, l, now, state & exclusive, state & exclusive);
    }
    return indexOf(l, added);   // where it is now: the parent may have changed the list meanwhile
}

void forget(List &l, const Item *item) {
    if (l.pressed == item) l.pressed = nullptr;
    if (l.editLater == item) l.editLater = nullptr;
    if (l.anchor == item) l.anchor = nullptr;
}

bool deleteItem(WnWindow h, List &l, int index) {
    if (!valid(l, index)) return false;
    Item *item = l.items[(size_t)index].get();
    if (l.editing == item) endEdit(h, l, true);
    if ((index = indexOf(l, item)) < 0) return false;
    notifyItem(h, l, WN_LVN_DELETEITEM, index);
    if ((index = indexOf(l, item)) < 0) return true;
    if (l.editing == item) endEdit(h, l, true);
    forget(l, item);
    l.items.erase(l.items.begin() + indexOf(l, item));
    refresh(h, l);
    return true;
}

// Deletes every item: the parent hears LVN_DELETEALLITEMS and, unless it
// answers non-zero, LVN_DELETEITEM for each item.
void deleteAll(WnWindow h, List &l) {
    if (l.edit) endEdit(h, l, true);
    if (l.items.empty()) return;
    if (!notifyItem(h, l, WN_LVN_DELETEALLITEMS, -1))
        for (Item *item : snapshot(l)) {
            int index = indexOf(l, item);
            if (index >= 0) notifyItem(h, l, WN_LVN_DELETEITEM, index);
        }
    l.items.clear();
    l.pressed = l.anchor = l.editing = l.editLater = nullptr;
    l.top = 0;
    refresh(h, l);
}

int nextItem(WnWindow h, List &l, int start, uint32_t flags) {
    uint32_t want = flags & (WN_LVNI_FOCUSED | WN_LVNI_SELECTED | WN_LVNI_CUT | WN_LVNI_DROPHILITED);
    uint32_t direction = flags & (WN_LVNI_ABOVE | WN_LVNI_BELOW | WN_LVNI_TOLEFT | WN_LVNI_TORIGHT);
    auto matches = [&](int i) { return (l.items[(size_t)i]->state & want) == want; };
    if (direction) {
        if (!valid(l, start)) return -1;
        Metrics m = metricsOf(h, l);
        for (int i = neighbour(m, count(l), start, direction); i >= 0; i = neighbour(m, count(l), i, direction))
            if (matches(i)) return i;
        return -1;
    }
    for (int i = std::max(start + 1, 0); i < count(l); ++i)
        if (matches(i)) return i;
    return -1;
}

bool equalNoCase(const std::string &a, const char *b, bool prefix) {
    size_t n = std::strlen(b);
    if (prefix ? a.size() < n : a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

int findItem(const List &l, int start, const WnLvFindInfo *info) {
    if (!info) return -1;
    for (int i = std::max(start + 1, 0); i < count(l); ++i) {
        const Item &item = *l.items[(size_t)i];
        if ((info->flags & WN_LVFI_PARAM) && item.param != info->lParam) continue;
        if ((info->flags & (WN_LVFI_STRING | WN_LVFI_PARTIAL)) &&
            !(info->psz && equalNoCase(item.text, info->psz, (info->flags & WN_LVFI_PARTIAL) != 0)))
            continue;
        if (!(info->flags & (WN_LVFI_PARAM | WN_LVFI_STRING | WN_LVFI_PARTIAL))) continue;
        return i;
    }
    return -1;
}

// ---- label editing

WnResult editSubclass(WnWindow e, uint32_t m, WnWParam wp, WnLParam lp);

WnLvDispInfo dispInfo(const List &l, const Item &item, char *text) {
    WnLvDispInfo info{};
    info.item.mask = WN_LVIF_TEXT | WN_LVIF_IMAGE | WN_LVIF_PARAM | WN_LVIF_STATE;
    info.item.iItem = indexOf(l, &item);
    info.item.state = item.state;
    info.item.stateMask = 0xFFFF;
    info.item.iImage = item.image;
    info.item.lParam = item.param;
    info.item.pszText = text;
    info.item.cchTextMax = text ? (int)std::strlen(text) + 1 : 0;
    return info;
}

// Ends the edit: the parent gets LVN_ENDLABELEDIT with the typed text
// (NULL when cancelled) before this returns, and a non-zero answer gives
// the label the text.
void endEdit(WnWindow h, List &l, bool cancel) {
    WnWindow e = l.edit;
    if (!e) return;
    bool hadFocus = WnGetFocus() == e;   // ended by a key: the focus comes back to the list
    Item *item = l.editing;
    l.edit = nullptr;   // a focus loss while the edit goes away ends nothing more
    l.editing = nullptr;
    int length = (int)WnSendMessage(e, WN_WM_GETTEXTLENGTH, 0, 0);
    std::string typed((size_t)std::max(length, 0) + 1, '\0');
    WnGetWindowText(e, typed.data(), length + 1);
    typed.resize(std::strlen(typed.c_str()));
    if (indexOf(l, item) >= 0) {
        WnLvDispInfo info = dispInfo(l, *item, cancel ? nullptr : typed.data());
        WnResult take = sendNotify(h, &info, WN_LVN_ENDLABELEDIT);
        if (take && !cancel && indexOf(l, item) >= 0) {
            item->text = typed;
            item->width = -1;
        }
    }
    WnDestroyWindow(e);
    if (hadFocus && WnIsWindow(h)) WnSetFocus(h);
    refresh(h, l);
}

WnResult editSubclass(WnWindow e, uint32_t m, WnWParam wp, WnLParam lp) {
    WnWindow h = WnGetParent(e);
    List *l = listOf(h);
    WnWindowProc proc = l ? l->editProc : nullptr;
    if (!l || !proc) return WnDefWindowProc(e, m, wp, lp);
    if (l->edit == e) {
        if (m == WN_WM_KEYDOWN && (wp == WN_VK_RETURN || wp == WN_VK_ESCAPE)) {
            endEdit(h, *l, wp == WN_VK_ESCAPE);
            return 0;
        }
        if (m == WN_WM_CHAR && (wp == '\r' || wp == 0x1B)) return 0;
        if (m == WN_WM_GETDLGCODE) return WnCallWindowProc(proc, e, m, wp, lp) | WN_DLGC_WANTALLKEYS;
        if (m == WN_WM_KILLFOCUS) {
            WnResult r = WnCallWindowProc(proc, e, m, wp, lp);
            endEdit(h, *l, false);
            return r;
        }
    }
    return WnCallWindowProc(proc, e, m, wp, lp);
}

WnWindow beginEdit(WnWindow h, List &l, int index) {
    if (l.edit) endEdit(h, l, false);
    if (!valid(l, index)) return nullptr;
    Item *item = l.items[(size_t)index].get();
    ensureVisible(h, l, index);
    std::string text = item->text;
    WnLvDispInfo info = dispInfo(l, *item, text.data());
    if (sendNotify(h, &info, WN_LVN_BEGINLABELEDIT) || (index = indexOf(l, item)) < 0) return nullptr;
    Metrics m = metricsOf(h, l);
    Parts p = partsOf(h, l, m, index);
    int width = std::max<int>(p.label.right - p.label.left + 4 * kColumnGap, 80);
    if (m.view == View::Report) width = std::max(8, std::min(width, m.client.right - p.label.left));
    int left = m.view == View::Icon ? (p.label.left + p.label.right - width) / 2 : p.label.left;
    uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_BORDER | WN_ES_AUTOHSCROLL | (m.view == View::Icon ? WN_ES_CENTER : 0);
    WnWindow e = WnCreateWindow(0, "EDIT", text.c_str(), style, left, p.label.top, width, p.label.bottom - p.label.top, h,
                                nullptr, nullptr, nullptr);
    if (!e) return nullptr;
    if (l.font) WnSendMessage(e, WN_WM_SETFONT, (WnWParam)l.font, 0);
    l.editProc = (WnWindowProc)WnSetWindowLongPtr(e, WN_GWL_WNDPROC, (intptr_t)editSubclass);
    l.edit = e;
    l.editing = item;
    WnSendMessage(e, WN_EM_SETSEL, 0, -1);
    WnSetFocus(e);
    return e;
}

// ---- the widget

// An image of the list drawn on the background, as 0x00RRGGBB pixels.
std::vector<uint32_t> imagePixels(WnLParam handle, int index, int w, int h, WnColour background) {
    std::vector<uint32_t> out;
    auto list = (WnImageList)handle;
    if (!list || w <= 0 || h <= 0 || index < 0 || index >= WnImageList_GetImageCount(list)) return out;
    uint32_t *bits = nullptr;
    WnBitmap bitmap = ctlNewSection(w, h, &bits);
    WnDc dc = WnCreateCompatibleDC(nullptr);
    WnBrush brush = WnCreateSolidBrush(background);
    if (bitmap && bits && dc && brush) {
        WnObject old = WnSelectObject(dc, bitmap);
        WnRect all{0, 0, w, h};
        WnFillRect(dc, &all, brush);
        WnImageList_Draw(list, index, dc, 0, 0, 0);
        out.assign(bits, bits + (size_t)w * h);
        WnSelectObject(dc, old);
    }
    if (brush) WnDeleteObject(brush);
    if (dc) WnDeleteDC(dc);
    if (bitmap) WnDeleteObject(bitmap);
    return out;
}

WnColour backgroundOf(const List &l) { return l.background ? l.bkColour : WnGetSysColor(WN_COLOR_WINDOW); }

uint32_t rgbOf(WnColour c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// Shows the items in view in the window's widget.
void listSync(WnWindow h, const List &l, const Metrics &m) {
    ListView view;
    view.client = m.client;
    view.centred = m.view == View::Icon;
    WnColour background = backgroundOf(l);
    view.background = rgbOf(background);
    uint32_t style = WnGetWindowStyle(h);
    bool focused = WnGetFocus() == h || (l.edit && WnGetFocus() == l.edit);
    int first = 0, last = 0;
    visibleRange(l, m, &first, &last);
    WnLParam images = m.view == View::Icon ? l.images[WN_LVSIL_NORMAL] : l.images[WN_LVSIL_SMALL];
    int imageW = m.view == View::Icon ? m.bigW : m.smallW, imageH = m.view == View::Icon ? m.bigH : m.smallH;
    for (int i = first; i < last; ++i) {
        const Item &item = *l.items[(size_t)i];
        Parts p = partsOf(h, l, m, i);
        ListItemView v;
        v.text = item.text;
        v.icon = p.icon;
        v.label = p.label;
        v.state = p.state;
        v.highlighted = (item.state & WN_LVIS_SELECTED) && (focused || (style & WN_LVS_SHOWSELALWAYS));
        v.focused = (item.state & WN_LVIS_FOCUSED) && focused;
        v.drop = (item.state & WN_LVIS_DROPHILITED) != 0;
        v.cut = (item.state & WN_LVIS_CUT) != 0;
        if (images) {
            v.imageWidth = imageW;
            v.imageHeight = imageH;
            v.image = imagePixels(images, item.image, imageW, imageH, background);
        }
        int stateImage = (int)((item.state & WN_LVIS_STATEIMAGEMASK) >> 12);
        if (l.images[WN_LVSIL_STATE] && stateImage > 0) {
            v.stateWidth = m.stateW;
            v.stateHeight = m.stateH;
            v.stateImage = imagePixels(l.images[WN_LVSIL_STATE], stateImage - 1, m.stateW, m.stateH, background);
        }
        view.items.push_back(std::move(v));
    }
    guiCall([&] { qtListSync(h, view); });
}

// ---- input

bool controlDown() { return WnGetKeyState(WN_VK_CONTROL) < 0; }
bool shiftDown() { return WnGetKeyState(WN_VK_SHIFT) < 0; }

// Selects the items from the anchor (without one: the focused item) to
// index (the range only) and focuses index.
void selectRange(WnWindow h, List &l, int index) {
    int from = indexOf(l, l.anchor);
    if (from < 0) from = focusedIndex(l);
    if (from < 0) from = index;
    int lo = std::min(from, index), hi = std::max(from, index);
    Item *anchor = l.items[(size_t)from].get();
    Item *target = l.items[(size_t)index].get();
    std::vector<Item *> items = snapshot(l);
    for (size_t i = 0; i < items.size(); ++i) {
        bool in = (int)i >= lo && (int)i <= hi;
        Item *item = items[i];
        if (indexOf(l, item, (int)i) >= 0)
            changeState(h, l, item, in ? item->state | WN_LVIS_SELECTED : item->state & ~(uint32_t)WN_LVIS_SELECTED, (int)i);
    }
    int now = indexOf(l, target);
    if (now >= 0) setItemState(h, l, now, WN_LVIS_FOCUSED, WN_LVIS_FOCUSED);
    l.anchor = indexOf(l, anchor) >= 0 ? anchor : nullptr;
}

// Selects index alone and focuses it (one notice per item that changes);
// the anchor moves there.
void selectOnly(WnWindow h, List &l, int index) {
    const uint32_t both = WN_LVIS_SELECTED | WN_LVIS_FOCUSED;
    Item *target = l.items[(size_t)index].get();
    std::vector<Item *> items = snapshot(l);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] != target && indexOf(l, items[i], (int)i) >= 0 && (items[i]->state & both))
            changeState(h, l, items[i], items[i]->state & ~both, (int)i);
    if (indexOf(l, target) >= 0) changeState(h, l, target, target->state | both);
    l.anchor = indexOf(l, target) >= 0 ? target : nullptr;
    refresh(h, l);
}

// Moves to an item by keys or a press: Control moves the focus (a press
// also toggles the item), Shift selects from the anchor, neither selects
// the item alone.
void moveTo(WnWindow h, List &l, int index, bool control, bool shift, bool toggle) {
    if (!valid(l, index)) return;
    bool single = (WnGetWindowStyle(h) & WN_LVS_SINGLESEL) != 0;
    Item *target = l.items[(size_t)index].get();
    if (shift && !single) selectRange(h, l, index);
    else if (control && !single) {
        uint32_t state = WN_LVIS_FOCUSED | (toggle ? (target->state & WN_LVIS_SELECTED) ^ WN_LVIS_SELECTED : 0);
        setItemState(h, l, index, state, WN_LVIS_FOCUSED | (toggle ? (uint32_t)WN_LVIS_SELECTED : 0u));
        l.anchor = indexOf(l, target) >= 0 ? target : nullptr;
    } else selectOnly(h, l, index);
    int now = indexOf(l, target);
    if (now >= 0) ensureVisible(h, l, now);
}

void keyDown(WnWindow h, List &l, WnWParam key) {
    WnNmLvKeyDown kd{};
    kd.wVKey = (uint16_t)key;
    sendNotify(h, &kd, WN_LVN_KEYDOWN);
    if (l.items.empty()) return;
    Metrics m = metricsOf(h, l);
    int at = focusedIndex(l), last = count(l) - 1;
    bool control = controlDown(), shift = shiftDown();
    int page = m.view == View::Report ? std::max(1, pageLines(m) - 1) : m.view == View::List ? m.perLine : m.perLine * pageLines(m);
    int to = -1;
    switch (key) {
    case WN_VK_UP: to = at < 0 ? 0 : neighbour(m, count(l), at, WN_LVNI_ABOVE); break;
    case WN_VK_DOWN: to = at < 0 ? 0 : neighbour(m, count(l), at, WN_LVNI_BELOW); break;
    case WN_VK_LEFT: to = at < 0 ? 0 : neighbour(m, count(l), at, WN_LVNI_TOLEFT); break;
    case WN_VK_RIGHT: to = at < 0 ? 0 : neighbour(m, count(l), at, WN_LVNI_TORIGHT); break;
    case WN_VK_HOME: to = 0; break;
    case WN_VK_END: to = last; break;
    case WN_VK_PRIOR: to = std::max(std::max(at, 0) - page, 0); break;
    case WN_VK_NEXT: to = std::min(std::max(at, 0) + page, last); break;
    case WN_VK_SPACE:
        if (control && at >= 0) moveTo(h, l, at, true, false, true);
        return;
    case 'A':
        if (control && !(WnGetWindowStyle(h) & WN_LVS_SINGLESEL)) setItemState(h, l, -1, WN_LVIS_SELECTED, WN_LVIS_SELECTED);
        return;
    case 0x71:   // F2
        if ((WnGetWindowStyle(h) & WN_LVS_EDITLABELS) && at >= 0) beginEdit(h, l, at);
        return;
    default: return;
    }
    if (to >= 0) moveTo(h, l, to, control, shift, false);
}

void mouseDown(WnWindow h, List &l, uint32_t msg, WnWParam keys, WnPoint pt) {
    WnSetFocus(h);
    if (l.edit) endEdit(h, l, false);
    if (l.editLater) {
        l.editLater = nullptr;
        WnKillTimer(h, kEditTimer);
    }
    uint32_t flags = 0;
    int index = hitTest(h, l, pt, &flags);
    bool control = (keys & WN_MK_CONTROL) != 0, shift = (keys & WN_MK_SHIFT) != 0;
    l.pressed = nullptr;
    l.pressActive = true;
    l.dragged = false;
    l.editOnRelease = l.selectOnRelease = false;
    l.rightPress = msg == WN_WM_RBUTTONDOWN;
    l.pressAt = pt;
    if (msg == WN_WM_LBUTTONDBLCLK) {
        l.pressActive = false;
        notifyItem(h, l, WN_NM_DBLCLK, index, pt);
        return;
    }
    // The moves and the release reach the control while the button is
    // down, also outside it: a quick drag begins all the same.
    WnSetCapture(h);
    if (index < 0) {
        if (!control && !l.rightPress) setItemState(h, l, -1, 0, WN_LVIS_SELECTED);
        return;
    }
    Item *item = l.items[(size_t)index].get();
    bool selected = (item->state & WN_LVIS_SELECTED) != 0;
    if (l.rightPress) {
        if (!selected) moveTo(h, l, index, false, false, false);
    } else if (control || shift) {
        moveTo(h, l, index, control, shift, true);
    } else if (selected) {
        // A press on a selected item keeps the selection (it may be
        // dragged); the release selects the item alone.
        bool alone = (int)WnSendMessage(h, WN_LVM_GETSELECTEDCOUNT, 0, 0) == 1;
        l.selectOnRelease = !alone;
        l.editOnRelease = alone && (item->state & WN_LVIS_FOCUSED) && flags == WN_LVHT_ONITEMLABEL &&
                          (WnGetWindowStyle(h) & WN_LVS_EDITLABELS);
        setItemState(h, l, index, WN_LVIS_FOCUSED, WN_LVIS_FOCUSED);
    } else {
        moveTo(h, l, index, false, false, false);
    }
    if (indexOf(l, item) >= 0) l.pressed = item;
}

void mouseMove(WnWindow h, List &l, WnWParam keys, WnPoint pt) {
    if (!l.pressed || l.dragged || !(keys & (l.rightPress ? WN_MK_RBUTTON : WN_MK_LBUTTON))) return;
    int dx = std::max(1, (int)WnGetSystemMetrics(WN_SM_CXDRAG)), dy = std::max(1, (int)WnGetSystemMetrics(WN_SM_CYDRAG));
    if (std::abs(pt.x - l.pressAt.x) < dx && std::abs(pt.y - l.pressAt.y) < dy) return;
    int index = indexOf(l, l.pressed);
    l.pressed = nullptr;
    l.dragged = true;
    l.editOnRelease = l.selectOnRelease = false;
    if (WnGetCapture() == h) WnReleaseCapture();   // the parent's drag follows the mouse from here
    if (index >= 0) notifyItem(h, l, l.rightPress ? WN_LVN_BEGINRDRAG : WN_LVN_BEGINDRAG, index, l.pressAt);
}

void mouseUp(WnWindow h, List &l, uint32_t msg, WnPoint pt) {
    if (!l.pressActive || l.rightPress != (msg == WN_WM_RBUTTONUP)) return;
    l.pressActive = false;
    if (WnGetCapture() == h) WnReleaseCapture();
    Item *pressed = l.pressed;
    l.pressed = nullptr;
    if (l.dragged) return;
    uint32_t flags = 0;
    int index = hitTest(h, l, pt, &flags);
    if (l.selectOnRelease && indexOf(l, pressed) >= 0) selectOnly(h, l, indexOf(l, pressed));
    notifyItem(h, l, l.rightPress ? WN_NM_RCLICK : WN_NM_CLICK, index, pt);
    // The edit waits out the double-click time: a double click opens the
    // item rather than editing it.
    if (l.editOnRelease && indexOf(l, pressed) >= 0) {
        l.editLater = pressed;
        WnSetTimer(h, kEditTimer, WnGetDoubleClickTime(), nullptr);
    }
    l.editOnRelease = l.selectOnRelease = false;
}

void scrollLines(WnWindow h, List &l, WnWParam wp) {
    Metrics m = metricsOf(h, l);
    int page = pageLines(m);
    switch (wp & 0xFFFF) {
    case WN_SB_LINEUP: setTop(h, l, l.top - 1); break;
    case WN_SB_LINEDOWN: setTop(h, l, l.top + 1); break;
    case WN_SB_PAGEUP: setTop(h, l, l.top - page); break;
    case WN_SB_PAGEDOWN: setTop(h, l, l.top + page); break;
    case WN_SB_THUMBPOSITION: case WN_SB_THUMBTRACK: setTop(h, l, (int)((wp >> 16) & 0xFFFF)); break;
    case WN_SB_TOP: setTop(h, l, 0); break;
    case WN_SB_BOTTOM: setTop(h, l, lineCount(m, count(l))); break;
    default: break;
    }
}

// Pixels to whole lines, a part of a line counting as one.
int linesFor(int pixels, int line) {
    if (pixels == 0) return 0;
    int n = (std::abs(pixels) + line - 1) / std::max(1, line);
    return pixels < 0 ? -n : n;
}

WnResult listProc(WnWindow h, uint32_t msg, WnWParam wp, WnLParam lp) {
    if (msg == WN_WM_NCCREATE) {
        Guard g(wnLock());
        listRecords()[(uintptr_t)h] = std::make_unique<List>();
        return WnDefWindowProc(h, msg, wp, lp);
    }
    List *lptr = listOf(h);
    if (!lptr) return WnDefWindowProc(h, msg, wp, lp);
    List &l = *lptr;
    if (msg == WN_WM_NCDESTROY) {
        std::unique_ptr<List> gone;
        {
            Guard g(wnLock());
            auto it = listRecords().find((uintptr_t)h);
            gone = std::move(it->second);
            listRecords().erase(it);
        }
        guiCall([&] { qtListForget(h); });
        return WnDefWindowProc(h, msg, wp, lp);
    }
    WnPoint pt{WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp)};
    switch (msg) {
    case WN_WM_DESTROY:
        // The parent hears of every item that goes with the control.
        deleteAll(h, l);
        return WnDefWindowProc(h, msg, wp, lp);
    case WN_WM_STYLECHANGED: {
        // Another view counts its lines otherwise: it starts at the top.
        const auto *change = (const WnStyleStruct *)lp;
        if ((int)(intptr_t)wp == WN_GWL_STYLE && change && ((change->styleOld ^ change->styleNew) & WN_LVS_TYPEMASK)) l.top = 0;
        refresh(h, l);
        return WnDefWindowProc(h, msg, wp, lp);
    }
    case WN_WM_CREATE: case WN_WM_SIZE: case WN_WM_ENABLE:
    case WN_WM_SHOWWINDOW: case WN_WM_SETFOCUS: case WN_WM_KILLFOCUS:
        refresh(h, l);
        return WnDefWindowProc(h, msg, wp, lp);
    case WN_WM_SETFONT:
        l.font = (WnFont)wp;
        if (lp) refresh(h, l);
        return 0;
    case WN_WM_GETFONT: return (WnResult)l.font;
    case WN_WM_GETDLGCODE: return WN_DLGC_WANTARROWS | WN_DLGC_WANTCHARS;
    case WN_WM_KEYDOWN: keyDown(h, l, wp); return 0;
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK: case WN_WM_RBUTTONDOWN: mouseDown(h, l, msg, wp, pt); return 0;
    case WN_WM_MOUSEMOVE: mouseMove(h, l, wp, pt); return 0;
    case WN_WM_TIMER: {
        if (wp != kEditTimer) return WnDefWindowProc(h, msg, wp, lp);
        WnKillTimer(h, kEditTimer);
        Item *item = l.editLater;
        l.editLater = nullptr;
        if (indexOf(l, item) >= 0) beginEdit(h, l, indexOf(l, item));
        return 0;
    }
    case WN_WM_LBUTTONUP: case WN_WM_RBUTTONUP: mouseUp(h, l, msg, pt); return 0;
    case WN_WM_VSCROLL:
        if (viewOf(WnGetWindowStyle(h)) != View::List) scrollLines(h, l, wp);
        return 0;
    case WN_WM_HSCROLL:
        if (viewOf(WnGetWindowStyle(h)) == View::List) scrollLines(h, l, wp);
        return 0;
    case WN_WM_MOUSEWHEEL: {
        // A notch (120) scrolls three report rows, or one line of the other views.
        int notches = (int)(int16_t)WN_HIWORD(wp) / 120;
        int lines = viewOf(WnGetWindowStyle(h)) == View::Report ? 3 : 1;
        if (notches) setTop(h, l, l.top - notches * lines);
        return 0;
    }
    case WN_LVM_GETBKCOLOR: return backgroundOf(l);
    case WN_LVM_SETBKCOLOR:
        l.background = true;
        l.bkColour = (WnColour)lp;
        refresh(h, l);
        return 1;
    case WN_LVM_GETIMAGELIST: return wp < 3 ? l.images[wp] : 0;
    case WN_LVM_SETIMAGELIST: {
        if (wp >= 3) return 0;
        WnLParam old = l.images[wp];
        l.images[wp] = lp;
        refresh(h, l);
        return old;
    }
    case WN_LVM_GETITEMCOUNT: return count(l);
    case WN_LVM_GETITEM: {
        auto *item = (WnLvItem *)lp;
        if (!item || item->iSubItem != 0 || !valid(l, item->iItem)) return 0;
        const Item &it = *l.items[(size_t)item->iItem];
        if (item->mask & WN_LVIF_TEXT) copyText(it.text, item->pszText, item->cchTextMax);
        if (item->mask & WN_LVIF_IMAGE) item->iImage = it.image;
        if (item->mask & WN_LVIF_PARAM) item->lParam = it.param;
        if (item->mask & WN_LVIF_STATE) item->state = it.state & item->stateMask;
        return 1;
    }
    case WN_LVM_SETITEM: {
        const auto *item = (const WnLvItem *)lp;
        if (!item || item->iSubItem != 0 || !valid(l, item->iItem)) return 0;
        applyItem(h, l, *l.items[(size_t)item->iItem], *item);
        if (item->mask & WN_LVIF_STATE) return setItemState(h, l, item->iItem, item->state, item->stateMask);
        refresh(h, l);
        return 1;
    }
    case WN_LVM_INSERTITEM: return insertItem(h, l, (const WnLvItem *)lp);
    case WN_LVM_DELETEITEM: return deleteItem(h, l, (int)(intptr_t)wp);
    case WN_LVM_DELETEALLITEMS: deleteAll(h, l); return 1;
    case WN_LVM_GETNEXTITEM: return nextItem(h, l, (int)(intptr_t)wp, (uint32_t)lp);
    case WN_LVM_FINDITEM: return findItem(l, (int)(intptr_t)wp, (const WnLvFindInfo *)lp);
    case WN_LVM_GETITEMRECT: return itemRect(h, l, (int)(intptr_t)wp, (WnRect *)lp);
    case WN_LVM_GETITEMPOSITION: {
        auto *p = (WnPoint *)lp;
        if (!p || !valid(l, (int)(intptr_t)wp)) return 0;
        WnRect r = partsOf(h, l, metricsOf(h, l), (int)(intptr_t)wp).bounds;
        *p = WnPoint{r.left, r.top};
        return 1;
    }
    case WN_LVM_GETORIGIN: {
        auto *p = (WnPoint *)lp;
        if (!p) return 0;
        Metrics m = metricsOf(h, l);
        if (m.view == View::Report || m.view == View::List) {
            *p = WnPoint{0, 0};
            return 0;
        }
        *p = WnPoint{0, l.top * m.cellH};
        return 1;
    }
    case WN_LVM_GETSTRINGWIDTH: return lp ? textWidth(h, l, (const char *)lp) : 0;
    case WN_LVM_HITTEST: {
        auto *info = (WnLvHitTestInfo *)lp;
        if (!info) return -1;
        info->iSubItem = 0;
        info->iItem = hitTest(h, l, info->pt, &info->flags);
        return info->iItem;
    }
    case WN_LVM_ENSUREVISIBLE:
        if (!valid(l, (int)(intptr_t)wp)) return 0;
        ensureVisible(h, l, (int)(intptr_t)wp);
        return 1;
    case WN_LVM_SCROLL: {
        Metrics m = metricsOf(h, l);
        int dx = (int)(intptr_t)wp, dy = (int)(intptr_t)lp;
        if (m.view == View::List) setTop(h, l, l.top + linesFor(dx, m.cellW));
        else setTop(h, l, l.top + linesFor(dy, m.cellH));
        return 1;
    }
    case WN_LVM_REDRAWITEMS: case WN_LVM_UPDATE: case WN_LVM_ARRANGE: refresh(h, l); return 1;
    case WN_LVM_EDITLABEL:
        if ((int)(intptr_t)wp == -1) {
            endEdit(h, l, true);
            return 0;
        }
        return (WnResult)beginEdit(h, l, (int)(intptr_t)wp);
    case WN_LVM_GETEDITCONTROL: return (WnResult)l.edit;
    case WN_LVM_CANCELEDITLABEL: {
        bool editing = l.edit != nullptr;
        endEdit(h, l, true);
        return editing;
    }
    case WN_LVM_GETTOPINDEX: {
        Metrics m = metricsOf(h, l);
        int first = 0, last = 0;
        visibleRange(l, m, &first, &last);
        return first < count(l) ? first : 0;
    }
    case WN_LVM_GETCOUNTPERPAGE: {
        Metrics m = metricsOf(h, l);
        int lines = m.view == View::List ? (m.client.right - m.client.left) / std::max(1, m.cellW)
                                         : (m.client.bottom - m.client.top) / std::max(1, m.cellH);
        return std::max(0, lines) * (m.view == View::Report ? 1 : m.perLine);
    }
    case WN_LVM_SETITEMSTATE: {
        const auto *item = (const WnLvItem *)lp;
        if (!item) return 0;
        int index = (int)(intptr_t)wp;
        // The owner's focus is where a Shift selection starts.
        if (valid(l, index) && (item->state & item->stateMask & WN_LVIS_FOCUSED)) l.anchor = l.items[(size_t)index].get();
        return setItemState(h, l, index, item->state, item->stateMask);
    }
    case WN_LVM_GETITEMSTATE: {
        int index = (int)(intptr_t)wp;
        return valid(l, index) ? l.items[(size_t)index]->state & (uint32_t)lp : 0;
    }
    case WN_LVM_GETITEMTEXT: {
        auto *item = (WnLvItem *)lp;
        int index = (int)(intptr_t)wp;
        if (!item || !valid(l, index) || !item->pszText || item->cchTextMax <= 0) return 0;
        copyText(l.items[(size_t)index]->text, item->pszText, item->cchTextMax);
        return (WnResult)std::strlen(item->pszText);
    }
    case WN_LVM_SETITEMTEXT: {
        const auto *item = (const WnLvItem *)lp;
        int index = (int)(intptr_t)wp;
        if (!item || !valid(l, index)) return 0;
        Item &it = *l.items[(size_t)index];
        it.text = item->pszText && item->pszText != WN_LPSTR_TEXTCALLBACK ? item->pszText : "";
        it.width = -1;
        refresh(h, l);
        return 1;
    }
    case WN_LVM_SORTITEMS: {
        auto compare = (WnLvCompareFunc)lp;
        if (!compare) return 0;
        if (l.edit) endEdit(h, l, true);
        std::stable_sort(l.items.begin(), l.items.end(), [&](const std::unique_ptr<Item> &a, const std::unique_ptr<Item> &b) {
            return compare(a->param, b->param, (WnLParam)wp) < 0;
        });
        refresh(h, l);
        return 1;
    }
    case WN_LVM_GETSELECTEDCOUNT:
        return std::count_if(l.items.begin(), l.items.end(), [](const auto &i) { return (i->state & WN_LVIS_SELECTED) != 0; });
    case WN_LVM_GETITEMSPACING: {
        Metrics m = metricsOf(h, l);
        if (wp) {
            int widest = 0;
            for (const auto &item : l.items) widest = std::max(widest, labelWidth(h, l, *item));
            return WN_MAKELPARAM(m.stateW + m.smallW + widest + 2 * kLabelPad + kColumnGap, m.rowHeight);
        }
        int cx = l.spacingX > 0 ? l.spacingX : defaultSpacingX(m), cy = l.spacingY > 0 ? l.spacingY : defaultSpacingY(m);
        return WN_MAKELPARAM(cx, cy);
    }
    case WN_LVM_SETICONSPACING: {
        Metrics m = metricsOf(h, l);
        int oldX = l.spacingX > 0 ? l.spacingX : defaultSpacingX(m), oldY = l.spacingY > 0 ? l.spacingY : defaultSpacingY(m);
        int cx = (int16_t)WN_LOWORD(lp), cy = (int16_t)WN_HIWORD(lp);
        l.spacingX = cx > 0 ? cx : 0;   // -1 (or none): the default
        l.spacingY = cy > 0 ? cy : 0;
        refresh(h, l);
        return WN_MAKELPARAM(oldX, oldY);
    }
    default: return WnDefWindowProc(h, msg, wp, lp);
    }
}

bool registerListClass() {
    WnWindowClass c{};
    c.style = WN_CS_DBLCLKS;
    c.proc = listProc;
    c.className = WN_WC_LISTVIEW;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1);
    WnRegisterClass(&c);
    return true;
}
[[maybe_unused]] const bool listRegistered = registerListClass();

}   // namespace
}   // namespace wn
