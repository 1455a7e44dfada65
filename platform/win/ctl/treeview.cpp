// The tree-view control "SysTreeView32": items in a tree, each a handle
// to the layer's own item record. The records answer every message, hit
// test and rectangle; the rows are laid out from them (one row per item of
// a walk through the expanded items); the rows in view are shown by the
// Qt side (qt/qttreeview.cpp), which paints them from these records.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

// Keeps a tree of nodes for a window and turns messages, keys and mouse presses into changes of
// that tree. The window procedure looks up the window's record, resolves item handles to nodes and
// hands over to a helper; a change usually ends in a refresh, which measures, clamps the scroll
// position and sends the rows in view to the widget. Selecting, expanding, deleting and label
// editing also send notices to the parent window, and the parent may veto some of them. Because
// the parent can call back into the control and delete items during a notice, selecting, expanding
// and editing check that their node is still in the set of live nodes before they go on. The
// record must exist before other messages are handled, so it is made at WM_NCCREATE and dropped at
// WM_NCDESTROY.
constexpr int kIndent = 19;        // one level of the tree
constexpr int kButton = 9;         // the expand button's square
constexpr int kLabelPad = 2;       // left and right of a label's text
constexpr int kDragDistance = 4;   // how far the pressed mouse moves before a drag begins

// Nodes are held by raw pointers: the tree's set of live nodes decides which exist, and
// deleteNodes or WM_NCDESTROY frees them. The parent and kids pointers are links only and free
// nothing.
struct Node {
    std::string text;
    bool textCallback = false;
    int image = 0, selImage = 0;
    uint32_t state = 0;
    WnLParam param = 0;
    int children = 0;   // the item's own children count (1 or a callback shows a button before it has any)
    uintptr_t id = 0;   // the item's handle
    Node *parent = nullptr;
    std::vector<Node *> kids;
    // A cache: labelWidth measures again when this is negative or when widthFont differs from the
    // tree's current font.
    int width = -1;               // the label's measured text width, -1 until measured
    WnFont widthFont = nullptr;   // the font it was measured in
};

// The state of one control. The caret, drop, editing and pressed pointers refer to nodes in the
// live set, and deleteNodes clears whichever of them points at a node it frees.
struct Tree {
    std::vector<Node *> roots;
    // Every live node, shown or not. After a notice to the parent, a pointer kept from before is
    // looked up here before it is followed, since the parent may have deleted the item meanwhile.
    std::set<Node *> all;
    // Filled by insertItem and emptied by deleteNodes together with the live set, so the two must
    // change together.
    std::map<uintptr_t, Node *> byHandle;
    Node *caret = nullptr, *drop = nullptr;
    int top = 0;            // the row shown at the top of the client area
    int left = 0;           // pixels the rows are scrolled to the left
    int itemHeight = 0;     // 0: the font's line
    // Image list handles as the caller gave them, indexed by list kind; 0 means none. The control
    // stores and returns them but does not destroy them.
    WnLParam images[3] = {0, 0, 0};
    WnFont font = nullptr;
    // Set only while a label edit is open. It is cleared before the edit window is destroyed, and
    // that is how editSubclass knows the edit is over.
    WnWindow edit = nullptr;
    // Stays set after the edit has ended, because editSubclass still needs it for the messages the
    // edit window gets while it is being destroyed.
    WnWindowProc editProc = nullptr;
    Node *editing = nullptr;
    Node *pressed = nullptr;   // the item the left button went down on, for a drag
    bool editOnRelease = false; // the press was on the selected item's label: its release edits it
    WnPoint pressAt{};
};

// A function-local static is built on first use, so the map does not depend on the order in which
// static objects of different sources are initialised.
std::map<uintptr_t, std::unique_ptr<Tree>> &treeRecords() {
    static std::map<uintptr_t, std::unique_ptr<Tree>> map;
    return map;
}

// The record lives as long as the window and is only used on the window's
// thread; the lock guards the map.
Tree *treeOf(WnWindow h) {
    Guard g(wnLock());
    auto it = treeRecords().find((uintptr_t)h);
    return it == treeRecords().end() ? nullptr : it->second.get();
}

// Item handles are counted up and never given again, so that a deleted
// item's handle answers failure even when a new item takes its memory.
uintptr_t nextHandle() {
    // The counter is shared by all tree views, so a handle from one control is not found in
    // another. The first handle given out is 0x7E004, as the step is added before the return.
    static uintptr_t next = 0x7E000;
    Guard g(wnLock());
    return next += 4;
}

// The handle is only a key to look up and is not followed as a pointer, so a stale or foreign
// value gives null instead of reaching freed memory.
Node *nodeOf(const Tree &t, WnTreeItem item) {
    auto it = t.byHandle.find((uintptr_t)item);
    return it == t.byHandle.end() ? nullptr : it->second;
}
WnTreeItem handle(const Node *n) { return n ? (WnTreeItem)n->id : nullptr; }

// Null and WN_TVI_ROOT both stand for the invisible root above the top-level items, which has no
// node of its own.
bool isRootHandle(WnTreeItem item) { return item == nullptr || item == WN_TVI_ROOT; }

// Gives the live vector, not a copy, so that erasing from it changes the tree. The reference lasts
// only as long as the parent node does.
std::vector<Node *> &siblingsOf(Tree &t, Node *n) { return n->parent ? n->parent->kids : t.roots; }


// Counts the ancestors: a top-level item is at level 0, its child at level 1.
int levelOf(const Node *n) {
    int level = 0;
    for (const Node *p = n->parent; p; p = p->parent) ++level;
    return level;
}

// Lists parents before their kids and skips the kids of a closed item. With A open over B and C,
// followed by D, the rows are A 0, B 1, C 2, D 3; with A closed they are A 0, D 1.
void walkRows(const std::vector<Node *> &items, std::vector<Node *> &rows) {
    for (Node *n : items) {
        rows.push_back(n);
        if (n->state & WN_TVIS_EXPANDED) walkRows(n->kids, rows);
    }
}
// Built anew at each call, so it cannot go stale, but it costs a walk through the open part of the
// tree. An index into this list is what the top field and the layout code call a row.
std::vector<Node *> rowsOf(const Tree &t) {
    std::vector<Node *> rows;
    walkRows(t.roots, rows);
    return rows;
}
// Gives -1 for an item that has no row because an ancestor is closed; callers must test for it
// before using the result as an index.
int rowOf(const std::vector<Node *> &rows, const Node *n) {
    auto it = std::find(rows.begin(), rows.end(), n);
    return it == rows.end() ? -1 : (int)(it - rows.begin());
}

// The record must begin with a WnNmHdr, which is overwritten here, so callers fill only the fields
// after it. Without a parent window the answer is 0, which callers take as no objection. The
// parent may change the tree before this returns.
WnResult sendNotify(WnWindow h, void *record, int code) {
    WnWindow parent = WnGetParent(h);
    if (!parent) return 0;
    auto *hdr = (WnNmHdr *)record;
    *hdr = WnNmHdr{h, (uintptr_t)WnGetDlgCtrlID(h), (uint32_t)code};
    return WnSendMessage(parent, WN_WM_NOTIFY, hdr->idFrom, (WnLParam)record);
}

// The text an item shows: its own, or the parent's answer to
// TVN_GETDISPINFO for a callback text.
std::string textOf(WnWindow h, const Node *n) {
    if (!n->textCallback) return n->text;
    // The parent may either write into this buffer or point pszText at a string of its own. Only
    // the buffer gets a forced terminator below; a string of the parent's is read up to its own
    // end and copied into the result at once.
    char buffer[260] = {0};
    WnTvDispInfo info{};
    info.item.mask = WN_TVIF_TEXT;
    info.item.hItem = handle(n);
    info.item.state = n->state;
    info.item.lParam = n->param;
    info.item.pszText = buffer;
    info.item.cchTextMax = (int)sizeof buffer;
    sendNotify(h, &info, WN_TVN_GETDISPINFO);
    // A null pointer or the callback marker is not a readable string, so both count as empty text.
    if (!info.item.pszText || info.item.pszText == WN_LPSTR_TEXTCALLBACK) return std::string();
    if (info.item.pszText == buffer) buffer[sizeof buffer - 1] = 0;
    return info.item.pszText;
}

// Fills the parts that notices share. Text is left out of the mask, so callers that send a text
// must add WN_TVIF_TEXT and set the pointer themselves.
void fillItem(const Node *n, WnTvItem &item) {
    item.mask = WN_TVIF_HANDLE | WN_TVIF_STATE | WN_TVIF_PARAM | WN_TVIF_IMAGE | WN_TVIF_SELECTEDIMAGE;
    item.hItem = handle(n);
    item.state = n->state;
    item.stateMask = 0xFFFF;
    item.lParam = n->param;
    item.iImage = n->image;
    item.iSelectedImage = n->selImage;
}

// Whether an item shows an expand button: it has children, or it says it
// will have some (a count, or the parent's answer to TVN_GETDISPINFO for a
// callback count) and has not been expanded since.
bool hasButton(WnWindow h, const Node *n) {
    if (!n->kids.empty()) return true;
    // An item that promised children but was opened once and still has none loses its button here.
    // Collapsing with reset clears the opened-once bit, which brings the promise back.
    if (n->children == 0 || (n->state & WN_TVIS_EXPANDEDONCE)) return false;
    if (n->children != WN_I_CHILDRENCALLBACK) return true;
    // cChildren starts at 0, so a parent that does not answer leaves the item without a button.
    WnTvDispInfo info{};
    info.item.mask = WN_TVIF_CHILDREN;
    info.item.hItem = handle(n);
    info.item.state = n->state;
    info.item.lParam = n->param;
    sendNotify(h, &info, WN_TVN_GETDISPINFO);
    return info.item.cChildren != 0;
}

// ---- layout

struct Metrics {
    int rowHeight = 16;
    int textHeight = 13;
    int iconWidth = 0, iconHeight = 0;   // 0 without a normal image list
    WnRect client{};
};

// Measured afresh at each call, so changes of font, image list or window size need no
// invalidation. The defaults in the struct stand when no device context can be had.
Metrics metricsOf(WnWindow h, const Tree &t) {
    Metrics m;
    if (WnDc dc = WnGetDC(h)) {
        // Without a font of its own the tree measures with whatever font the device context has.
        // The earlier font is put back before the context is released.
        WnObject old = t.font ? WnSelectObject(dc, t.font) : nullptr;
        WnTextMetrics tm{};
        if (WnGetTextMetrics(dc, &tm)) m.textHeight = tm.height;
        if (old) WnSelectObject(dc, old);
        WnReleaseDC(h, dc);
    }
    if (t.images[WN_TVSIL_NORMAL]) WnImageList_GetIconSize((WnImageList)t.images[WN_TVSIL_NORMAL], &m.iconWidth, &m.iconHeight);
    // A height set by the caller wins over the measured one. Otherwise text of 13 and no icons
    // give max(16, 1) = 16, while icons 16 high give max(16, 17) = 17.
    m.rowHeight = t.itemHeight > 0 ? t.itemHeight : std::max(m.textHeight + 3, m.iconHeight + 1);
    WnGetClientRect(h, &m.client);
    return m;
}

// Gives 0 when there is no device context or the measuring fails. The same font rule as in
// metricsOf applies, so width and height come from one font.
int textWidth(WnWindow h, const Tree &t, const std::string &text) {
    int w = 0;
    if (WnDc dc = WnGetDC(h)) {
        WnObject old = t.font ? WnSelectObject(dc, t.font) : nullptr;
        WnSize size{};
        if (WnGetTextExtentPoint32(dc, text.c_str(), (int)text.size(), &size)) w = size.cx;
        if (old) WnSelectObject(dc, old);
        WnReleaseDC(h, dc);
    }
    return w;
}

// The width of an item's text. A text of the item's own is measured once
// per text and font (the widest-row scan would otherwise measure every row
// on every change); a text the parent supplies is measured every time.
int labelWidth(WnWindow h, const Tree &t, const Node *n) {
    if (n->textCallback) return textWidth(h, t, textOf(h, n));
    // The cast lets the read-only layout code fill the cache; nothing but the two width fields is
    // written through it.
    auto *cached = const_cast<Node *>(n);
    if (cached->width < 0 || cached->widthFont != t.font) {
        cached->width = textWidth(h, t, n->text);
        cached->widthFont = t.font;
    }
    return cached->width;
}

// Where a row's parts lie (client coordinates); button is empty when the
// item shows none.
struct RowParts {
    WnRect row{}, button{}, icon{}, label{};
};

// Takes a row index from rowsOf; rows above the top row get a negative y. With depth 1, no
// sideways scrolling, rows 16 high and icons 16 wide, x is 19, the button spans 5 to 14 across and
// starts 3 below the row's top, the icon spans 19 to 35 and the label starts at 35.
RowParts partsOf(WnWindow h, const Tree &t, const Metrics &m, const Node *n, int row) {
    RowParts p;
    uint32_t style = WnGetWindowStyle(h);
    // Lines at the root push the whole tree one level to the right, which makes room for the
    // buttons of top-level items. Without that style a top-level item has depth 0 and gets no
    // button.
    int depth = levelOf(n) + ((style & WN_TVS_LINESATROOT) ? 1 : 0);
    int y = (row - t.top) * m.rowHeight;
    int x = depth * kIndent - t.left;
    p.row = WnRect{0, y, std::max(m.client.right, 0), y + m.rowHeight};
    if ((style & WN_TVS_HASBUTTONS) && depth > 0 && hasButton(h, n)) {
        // Centres the button in the indent step just left of the icon: (19 - 9) / 2 leaves 5
        // pixels before it.
        int bx = x - kIndent + (kIndent - kButton) / 2, by = y + (m.rowHeight - kButton) / 2;
        p.button = WnRect{bx, by, bx + kButton, by + kButton};
    }
    p.icon = WnRect{x, y, x + m.iconWidth, y + m.rowHeight};
    int lx = x + m.iconWidth;
    p.label = WnRect{lx, y, lx + labelWidth(h, t, n) + 2 * kLabelPad, y + m.rowHeight};
    return p;
}

// Counts whole rows only: a client area 100 high with rows of 16 gives 6, and the 4 pixels left
// over are not counted. The divisor is held at 1 or more to avoid a division by zero.
int visibleCount(const Metrics &m) { return std::max(0, (m.client.bottom - m.client.top) / std::max(1, m.rowHeight)); }

// The width the rows need: the right edge of the widest label when not
// scrolled.
int contentWidth(WnWindow h, const Tree &t, const Metrics &m) {
    // Looks at all rows, not just those in view. Adding the left offset back undoes the shift
    // partsOf applied, so the result does not change as the view scrolls.
    std::vector<Node *> rows = rowsOf(t);
    int width = 0;
    for (size_t row = 0; row < rows.size(); ++row)
        width = std::max(width, partsOf(h, t, m, rows[row], (int)row).label.right + t.left);
    return width;
}

// The furthest sideways scroll that still fills the client area, or 0 when the content fits.
int maxLeft(WnWindow h, const Tree &t, const Metrics &m) {
    return std::max(0, contentWidth(h, t, m) - (m.client.right - m.client.left));
}

// Clamps the scroll position and then reports it, so the bars and the rows agree. It must run
// after any change in the number of rows.
void syncScrollBar(WnWindow h, Tree &t, const Metrics &m, int rowCount) {
    int page = visibleCount(m);
    // With 10 rows and a page of 6 the top row is at most 4. A page of 0 counts as 1, and with no
    // rows the inner result is negative, so the outer max brings it to 0.
    t.top = std::max(0, std::min(t.top, rowCount - std::max(page, 1)));
    uint32_t style = WnGetWindowStyle(h);
    // The widest label is only looked for when the window has a horizontal bar, since that scan
    // goes over every row.
    t.left = std::max(0, (style & WN_WS_HSCROLL) ? std::min(t.left, maxLeft(h, t, m)) : t.left);
    WnScrollInfo si{};
    si.cbSize = sizeof si;
    si.fMask = WN_SIF_ALL;
    if (style & WN_WS_VSCROLL) {
        // The maximum is the index of the last row, not the count. With 10 rows and a page of 6
        // the usual scroll bar rule allows positions up to 9 - 6 + 1 = 4, the same limit as the
        // clamp above.
        si.nMax = std::max(rowCount - 1, 0);
        si.nPage = (uint32_t)page;
        si.nPos = t.top;
        WnSetScrollInfo(h, WN_SB_VERT, &si, 1);
    }
    if (style & WN_WS_HSCROLL) {
        si.nMax = std::max(contentWidth(h, t, m) - 1, 0);
        si.nPage = (uint32_t)std::max(m.client.right - m.client.left, 0);
        si.nPos = t.left;
        WnSetScrollInfo(h, WN_SB_HORZ, &si, 1);
    }
}

void treeSync(WnWindow h, const Tree &t, const Metrics &m);

// Keeps the first visible row in range and shows the rows.
void refresh(WnWindow h, Tree &t) {
    // The order matters: the metrics feed the clamping, and treeSync then lays out the rows from
    // the clamped top and left.
    Metrics m = metricsOf(h, t);
    syncScrollBar(h, t, m, (int)rowsOf(t).size());
    treeSync(h, t, m);
}

// ---- changes

void setTop(WnWindow h, Tree &t, int top) {
    // Only the lower bound is applied here; refresh cuts a value that is too large, so callers may
    // pass a row past the end.
    t.top = std::max(0, top);
    refresh(h, t);
}

// Scrolls so an item's row is in view (its parents must be expanded).
void scrollTo(WnWindow h, Tree &t, Node *n) {
    // Moves as little as needed. With a page of 6 and top 0, row 8 makes the top 8 - 6 + 1 = 3, so
    // that it becomes the last whole row; a row already in view leaves the top alone.
    std::vector<Node *> rows = rowsOf(t);
    int row = rowOf(rows, n);
    if (row < 0) return;
    int page = std::max(1, visibleCount(metricsOf(h, t)));
    if (row < t.top) t.top = row;
    else if (row >= t.top + page) t.top = row - page + 1;
    refresh(h, t);
}

bool expandNode(WnWindow h, Tree &t, Node *n, uint32_t code);

// Shows an item: expands its parents and scrolls to its row.
void ensureVisible(WnWindow h, Tree &t, Node *n) {
    // The ancestors are gathered from the inside out and then opened from the outside in. The
    // parent may refuse an opening or delete nodes during it, hence the checks; if an ancestor
    // stays closed, the item has no row and scrollTo does nothing.
    std::vector<Node *> chain;
    for (Node *p = n->parent; p; p = p->parent) chain.push_back(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (t.all.count(*it) && !((*it)->state & WN_TVIS_EXPANDED)) expandNode(h, t, *it, WN_TVE_EXPAND);
    if (t.all.count(n)) scrollTo(h, t, n);
}

// Moves the selection, asking the parent first (TVN_SELCHANGING may keep
// it); false when it did not move.
bool selectNode(WnWindow h, Tree &t, Node *n, uint32_t action) {
    // Selecting the current item again sends no notices and counts as success; it only brings the
    // item back into view. A null item clears the selection.
    if (n == t.caret) {
        if (n) ensureVisible(h, t, n);
        return true;
    }
    WnNmTreeView nm{};
    nm.action = action;
    if (t.caret) fillItem(t.caret, nm.itemOld);
    if (n) fillItem(n, nm.itemNew);
    // Both items are described before this call, while they surely exist. A non-zero answer keeps
    // the old selection, and the new item is checked again because the parent may have deleted it.
    if (sendNotify(h, &nm, WN_TVN_SELCHANGING)) return false;
    if (n && !t.all.count(n)) return false;
    Node *old = t.caret && t.all.count(t.caret) ? t.caret : nullptr;
    // Only the old caret loses its selected bit. Other items whose bit was set through TVM_SETITEM
    // keep it.
    if (old) old->state &= ~(uint32_t)WN_TVIS_SELECTED;
    t.caret = n;
    if (n) {
        n->state |= WN_TVIS_SELECTED;
        ensureVisible(h, t, n);
    }
    refresh(h, t);
    // The record is filled again because the state bits have changed since the first notice, and
    // opening the ancestors may have let the parent delete either item.
    nm = WnNmTreeView{};
    nm.action = action;
    if (old && t.all.count(old)) fillItem(old, nm.itemOld);
    if (n && t.all.count(n)) fillItem(n, nm.itemNew);
    sendNotify(h, &nm, WN_TVN_SELCHANGED);
    return true;
}

// Kids come before their parent, so the delete notices and the freeing run from the leaves upward.
void collectSubtree(Node *n, std::vector<Node *> &out) {
    for (Node *k : n->kids) collectSubtree(k, out);
    out.push_back(n);
}

// Deletes items (each with its subtree), telling the parent of every item
// that goes away before it does.
void deleteNodes(WnWindow h, Tree &t, const std::vector<Node *> &items) {
    // Works in three passes: tell the parent while the whole subtree is still linked, unlink the
    // given items, then free the nodes. Callers pass a copy of a kids or roots vector, because the
    // second pass erases from the original.
    std::vector<Node *> gone;
    for (Node *n : items) collectSubtree(n, gone);
    for (Node *n : gone) {
        if (!t.all.count(n)) continue;
        WnNmTreeView nm{};
        fillItem(n, nm.itemOld);
        sendNotify(h, &nm, WN_TVN_DELETEITEM);
    }
    for (Node *n : items) {
        if (!t.all.count(n)) continue;
        // Only the given items are unlinked from their siblings; the nodes below them go together
        // with the kids vectors that hold them.
        auto &sibs = siblingsOf(t, n);
        sibs.erase(std::remove(sibs.begin(), sibs.end(), n), sibs.end());
    }
    for (Node *n : gone) {
        // Erasing from the live set doubles as the test: a node listed twice, or already deleted
        // by the parent during a notice, yields 0 and is not freed again.
        if (!t.all.erase(n)) continue;
        t.byHandle.erase(n->id);
        if (t.caret == n) t.caret = nullptr;
        if (t.drop == n) t.drop = nullptr;
        if (t.pressed == n) t.pressed = nullptr;
        if (t.editing == n) t.editing = nullptr;
        delete n;
    }
    refresh(h, t);
}

// The low two bits of the code choose the action, and the reset flag asks a collapse to delete the
// kids too. False means nothing was done: an unknown action, no change to make, or a veto by the
// parent.
bool expandNode(WnWindow h, Tree &t, Node *n, uint32_t code) {
    uint32_t what = code & 3;
    bool reset = (code & WN_TVE_COLLAPSERESET) != 0;
    bool expanded = (n->state & WN_TVIS_EXPANDED) != 0;
    if (what == WN_TVE_TOGGLE) what = expanded ? WN_TVE_COLLAPSE : WN_TVE_EXPAND;
    if (what != WN_TVE_EXPAND && what != WN_TVE_COLLAPSE) return false;
    // An item without kids but with a children count other than 0 may still open, so that the
    // parent can insert the kids while it handles TVN_ITEMEXPANDING.
    if (what == WN_TVE_EXPAND && (expanded || (n->kids.empty() && n->children == 0))) return false;
    // With the reset flag a closed item still goes on, as its kids have to be deleted even though
    // nothing visible closes.
    if (what == WN_TVE_COLLAPSE && !expanded && !reset) return false;
    WnNmTreeView nm{};
    nm.action = what;
    fillItem(n, nm.itemNew);
    if (sendNotify(h, &nm, WN_TVN_ITEMEXPANDING) || !t.all.count(n)) return false;
    if (what == WN_TVE_EXPAND) {
        n->state |= WN_TVIS_EXPANDED | WN_TVIS_EXPANDEDONCE;
    } else {
        n->state &= ~(uint32_t)WN_TVIS_EXPANDED;
        // A selection inside the collapsed branch moves up to the item.
        bool inside = false;
        // Starts at the caret's parent, so a selection on the item itself does not count as inside
        // and stays where it is.
        for (Node *p = t.caret ? t.caret->parent : nullptr; p; p = p->parent) inside = inside || p == n;
        if (inside) selectNode(h, t, n, WN_TVC_UNKNOWN);
        if (reset && t.all.count(n)) {
            // The kids are copied first because deleteNodes erases from the item's own vector.
            deleteNodes(h, t, std::vector<Node *>(n->kids));
            n->state &= ~(uint32_t)WN_TVIS_EXPANDEDONCE;
        }
    }
    refresh(h, t);
    // The action has been carried out even if the item is gone by now, so the answer is true;
    // there is just nothing left to describe in the closing notice.
    if (!t.all.count(n)) return true;
    nm = WnNmTreeView{};
    nm.action = what;
    fillItem(n, nm.itemNew);
    sendNotify(h, &nm, WN_TVN_ITEMEXPANDED);
    return true;
}

// Compares bytes without regard to case, and a text that is a prefix of another comes first, so
// "ab" sorts before "ABC". The stored text is used, so items with callback text compare as empty
// and the parent is not asked.
bool lessText(const Node *a, const Node *b) {
    const std::string &x = a->text, &y = b->text;
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        int cx = std::tolower((unsigned char)x[i]), cy = std::tolower((unsigned char)y[i]);
        if (cx != cy) return cx < cy;
    }
    return x.size() < y.size();
}

void sortNodes(std::vector<Node *> &items, bool recurse) {
    // A stable sort keeps items with equal texts in the order they had.
    std::stable_sort(items.begin(), items.end(), lessText);
    if (recurse)
        for (Node *n : items) sortNodes(n->kids, true);
}

// Takes over only the fields named in the mask, for both new and existing items. It does no
// layout; the caller decides whether a refresh is needed.
void applyItem(Node &n, const WnTvItem &item) {
    if (item.mask & WN_TVIF_TEXT) {
        // The marker is compared as a pointer before any reading, since it is not a string. A null
        // text becomes empty, and the negative width makes labelWidth measure again.
        n.textCallback = item.pszText == WN_LPSTR_TEXTCALLBACK;
        n.text = item.pszText && !n.textCallback ? item.pszText : "";
        n.width = -1;
    }
    if (item.mask & WN_TVIF_IMAGE) n.image = item.iImage;
    if (item.mask & WN_TVIF_SELECTEDIMAGE) n.selImage = item.iSelectedImage;
    if (item.mask & WN_TVIF_PARAM) n.param = item.lParam;
    if (item.mask & WN_TVIF_CHILDREN) n.children = item.cChildren;
    if (item.mask & WN_TVIF_STATE) {
        // The drop highlight belongs to TVM_SELECTITEM. The selected bit may
        // be set or cleared on any item (a multiple selection kept by the
        // parent); the caret stays where it is.
        uint32_t mask = item.stateMask & ~(uint32_t)WN_TVIS_DROPHILITED;
        // Only the bits in the mask change. With state 0110, mask 0011 and new bits 0001, the kept
        // part is 0100 and the result 0101.
        n.state = (n.state & ~mask) | (item.state & mask);
    }
}

// Gives the new item's handle, or 0 when the structure is null or when the parent or the item to
// insert after is not known.
WnResult insertItem(WnWindow h, Tree &t, const WnTvInsertStruct *in) {
    if (!in) return 0;
    Node *parent = nullptr;
    if (!isRootHandle(in->hParent) && !(parent = nodeOf(t, in->hParent))) return 0;
    std::vector<Node *> &sibs = parent ? parent->kids : t.roots;
    // The unique_ptr holds the node until its place is found, so the early return for a bad
    // position frees it.
    auto node = std::make_unique<Node>();
    // The text must be set before the place is chosen, because sorted insertion compares it.
    applyItem(*node, in->item);
    node->parent = parent;
    size_t at;
    if (in->hInsertAfter == WN_TVI_FIRST) at = 0;
    else if (in->hInsertAfter == WN_TVI_LAST || in->hInsertAfter == nullptr) at = sibs.size();
    else if (in->hInsertAfter == WN_TVI_SORT) at = (size_t)(std::upper_bound(sibs.begin(), sibs.end(), node.get(), lessText) - sibs.begin());
    else {
        // An unknown handle gives a null node, which is in no sibling list, so it ends in the same
        // failure as an item from another branch.
        auto it = std::find(sibs.begin(), sibs.end(), nodeOf(t, in->hInsertAfter));
        if (it == sibs.end()) return 0;   // not an item of that parent
        at = (size_t)(it - sibs.begin()) + 1;
    }
    Node *n = node.release();
    sibs.insert(sibs.begin() + (ptrdiff_t)at, n);
    t.all.insert(n);
    n->id = nextHandle();
    t.byHandle[n->id] = n;
    // Under a closed parent that already had children nothing shown
    // changes (the parent's button stays), as when a parent is filled
    // while it opens: no need to lay the rows out again.
    if (!(parent && !(parent->state & WN_TVIS_EXPANDED) && parent->kids.size() > 1)) refresh(h, t);
    return (WnResult)handle(n);
}

// The first switch holds the codes that need no starting item; the others give null without one.
Node *nextItem(WnWindow h, Tree &t, uint32_t code, Node *n) {
    switch (code) {
    case WN_TVGN_ROOT: return t.roots.empty() ? nullptr : t.roots.front();
    case WN_TVGN_CARET: return t.caret;
    case WN_TVGN_DROPHILITE: return t.drop;
    // The top row may be past the end when the tree is empty, so it is checked against the row
    // count.
    case WN_TVGN_FIRSTVISIBLE: {
        std::vector<Node *> rows = rowsOf(t);
        return t.top < (int)rows.size() ? rows[(size_t)t.top] : nullptr;
    }
    // This is the last row of all open branches, which may lie below the client area.
    case WN_TVGN_LASTVISIBLE: {
        std::vector<Node *> rows = rowsOf(t);
        return rows.empty() ? nullptr : rows.back();
    }
    default: break;
    }
    if (!n) return nullptr;
    switch (code) {
    case WN_TVGN_NEXT: case WN_TVGN_PREVIOUS: {
        auto &sibs = siblingsOf(t, n);
        auto it = std::find(sibs.begin(), sibs.end(), n);
        if (code == WN_TVGN_NEXT) return it + 1 < sibs.end() ? *(it + 1) : nullptr;
        return it > sibs.begin() ? *(it - 1) : nullptr;
    }
    case WN_TVGN_PARENT: return n->parent;
    case WN_TVGN_CHILD: return n->kids.empty() ? nullptr : n->kids.front();
    // Visible here means having a row, whether or not it is scrolled into view. The neighbour is
    // the next or previous row of the walk, so it may sit at another level of the tree.
    case WN_TVGN_NEXTVISIBLE: case WN_TVGN_PREVIOUSVISIBLE: {
        std::vector<Node *> rows = rowsOf(t);
        int row = rowOf(rows, n);
        if (row < 0) return nullptr;
        row += code == WN_TVGN_NEXTVISIBLE ? 1 : -1;
        return row >= 0 && row < (int)rows.size() ? rows[(size_t)row] : nullptr;
    }
    default: (void)h; return nullptr;
    }
}

// Outside the client area the flags can combine, for instance above and to the left, and no item
// is given. The right and bottom edges already count as outside.
WnTreeItem hitTest(WnWindow h, Tree &t, WnPoint pt, uint32_t *flags) {
    Metrics m = metricsOf(h, t);
    uint32_t f = 0;
    if (pt.x < 0) f |= WN_TVHT_TOLEFT;
    if (pt.x >= m.client.right) f |= WN_TVHT_TORIGHT;
    if (pt.y < 0) f |= WN_TVHT_ABOVE;
    if (pt.y >= m.client.bottom) f |= WN_TVHT_BELOW;
    if (f) {
        *flags = f;
        return nullptr;
    }
    std::vector<Node *> rows = rowsOf(t);
    // With top 4, rows of 16 and y at 37 the row is 4 + 37 / 16 = 6.
    int row = t.top + pt.y / std::max(1, m.rowHeight);
    if (row >= (int)rows.size()) {
        *flags = WN_TVHT_NOWHERE;
        return nullptr;
    }
    Node *n = rows[(size_t)row];
    RowParts p = partsOf(h, t, m, n, row);
    // The button takes 2 extra pixels on each side and the full height of the row. It is tested
    // first because it lies inside the indent, which the next test would claim.
    if (p.button.right > p.button.left && pt.x >= p.button.left - 2 && pt.x < p.button.right + 2) f = WN_TVHT_ONITEMBUTTON;
    else if (pt.x < p.icon.left) f = WN_TVHT_ONITEMINDENT;
    else if (pt.x < p.icon.right) f = WN_TVHT_ONITEMICON;
    else if (pt.x < p.label.right) f = WN_TVHT_ONITEMLABEL;
    else f = WN_TVHT_ONITEMRIGHT;
    *flags = f;
    return handle(n);
}

// ---- label editing

WnResult editSubclass(WnWindow e, uint32_t m, WnWParam wp, WnLParam lp);

// Ends the edit: the parent gets TVN_ENDLABELEDIT with the typed text
// (NULL when cancelled) and a non-zero answer gives the label the text.
bool endEdit(WnWindow h, Tree &t, bool cancel) {
    // Does nothing and gives false when no edit is open. Otherwise it collects the text, asks the
    // parent, destroys the window and refreshes, in that order, as the text can only be read while
    // the window exists.
    WnWindow e = t.edit;
    if (!e) return false;
    Node *n = t.editing;
    t.edit = nullptr;   // a focus loss while the edit goes away ends nothing more
    t.editing = nullptr;
    int length = (int)WnSendMessage(e, WN_WM_GETTEXTLENGTH, 0, 0);
    // One byte more than the length leaves room for the terminator; the resize then cuts the
    // string to the characters really received.
    std::string typed((size_t)std::max(length, 0) + 1, '\0');
    WnGetWindowText(e, typed.data(), length + 1);
    typed.resize(std::strlen(typed.c_str()));
    if (n && t.all.count(n)) {
        WnTvDispInfo info{};
        fillItem(n, info.item);
        info.item.mask |= WN_TVIF_TEXT;
        info.item.pszText = cancel ? nullptr : typed.data();
        info.item.cchTextMax = (int)typed.size() + 1;
        WnResult take = sendNotify(h, &info, WN_TVN_ENDLABELEDIT);
        // The item is checked a second time, as the parent may have deleted it while answering.
        if (take && !cancel && t.all.count(n)) {
            n->text = typed;
            n->textCallback = false;
        }
    }
    WnDestroyWindow(e);
    refresh(h, t);
    return true;
}

// Stands in front of the edit control's own procedure to end the edit on Enter, Escape or loss of
// focus. Once the edit field in the record is cleared, it only passes messages on, so destroying
// the window cannot end the edit twice.
WnResult editSubclass(WnWindow e, uint32_t m, WnWParam wp, WnLParam lp) {
    WnWindow h = WnGetParent(e);
    Tree *t = treeOf(h);
    WnWindowProc proc = t ? t->editProc : nullptr;
    if (!t || !proc) return WnDefWindowProc(e, m, wp, lp);
    if (t->edit == e) {
        // Enter keeps the typed text and Escape cancels. It returns without calling the old
        // procedure, as the window has been destroyed by then.
        if (m == WN_WM_KEYDOWN && (wp == WN_VK_RETURN || wp == WN_VK_ESCAPE)) {
            endEdit(h, *t, wp == WN_VK_ESCAPE);
            return 0;
        }
        if (m == WN_WM_CHAR && (wp == '\r' || wp == 0x1B)) return 0;
        // Asks for all keys, because a dialog would otherwise take Enter and Escape for its
        // default and cancel buttons.
        if (m == WN_WM_GETDLGCODE) return WnCallWindowProc(proc, e, m, wp, lp) | WN_DLGC_WANTALLKEYS;
        if (m == WN_WM_KILLFOCUS) {
            // The edit's own handling runs first, while its window still exists; endEdit destroys
            // it.
            WnResult r = WnCallWindowProc(proc, e, m, wp, lp);
            endEdit(h, *t, false);
            return r;
        }
    }
    return WnCallWindowProc(proc, e, m, wp, lp);
}

WnWindow beginEdit(WnWindow h, Tree &t, Node *n) {
    // Only one edit can be open, as the record has room for one. Closing it sends a notice during
    // which the item asked for may be deleted, so the item is checked after this and not before.
    if (t.edit) endEdit(h, t, false);
    if (!n || !t.all.count(n)) return nullptr;
    ensureVisible(h, t, n);
    WnTvDispInfo info{};
    fillItem(n, info.item);
    std::string text = textOf(h, n);
    info.item.mask |= WN_TVIF_TEXT;
    info.item.pszText = text.data();
    info.item.cchTextMax = (int)text.size() + 1;
    // A non-zero answer refuses the edit. The layout is measured only after this point, because
    // the parent may have changed the tree.
    if (sendNotify(h, &info, WN_TVN_BEGINLABELEDIT) || !t.all.count(n)) return nullptr;
    Metrics m = metricsOf(h, t);
    RowParts p = partsOf(h, t, m, n, rowOf(rowsOf(t), n));
    // Leaves room for typing: a label 40 wide gives 40 + 38 = 78, and a label 20 wide gives 58,
    // which is raised to the minimum of 76.
    int width = std::max<int>(p.label.right - p.label.left + 2 * kIndent, 4 * kIndent);
    WnWindow e = WnCreateWindow(0, "EDIT", text.c_str(), WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_BORDER | WN_ES_AUTOHSCROLL,
                                p.label.left, p.label.top, width, p.label.bottom - p.label.top, h, nullptr, nullptr, nullptr);
    if (!e) return nullptr;
    if (t.font) WnSendMessage(e, WN_WM_SETFONT, (WnWParam)t.font, 0);
    // The old procedure is stored and the edit recorded before the focus moves, so that
    // editSubclass can recognise the edit when its messages arrive.
    t.editProc = (WnWindowProc)WnSetWindowLongPtr(e, WN_GWL_WNDPROC, (intptr_t)editSubclass);
    t.edit = e;
    t.editing = n;
    WnSendMessage(e, WN_EM_SETSEL, 0, -1);
    WnSetFocus(e);
    return e;
}

// ---- the widget

// An image of the list drawn on the window colour, as 0x00RRGGBB pixels.
std::vector<uint32_t> imagePixels(WnImageList list, int index, int w, int h) {
    // An empty result means no picture: a size of zero, an index outside the list or a failed
    // bitmap. A negative index is such a case too.
    std::vector<uint32_t> out;
    if (w <= 0 || h <= 0 || index < 0 || index >= WnImageList_GetImageCount(list)) return out;
    uint32_t *bits = nullptr;
    WnBitmap bitmap = ctlNewSection(w, h, &bits);
    WnDc dc = WnCreateCompatibleDC(nullptr);
    if (bitmap && bits && dc) {
        WnObject old = WnSelectObject(dc, bitmap);
        WnRect all{0, 0, w, h};
        WnFillRect(dc, &all, (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1));
        WnImageList_Draw(list, index, dc, 0, 0, 0);
        // The pixels are copied out because the memory belongs to the bitmap, which is deleted
        // below. The old bitmap is selected back first, since a bitmap should not be deleted while
        // a device context holds it.
        out.assign(bits, bits + (size_t)w * h);
        WnSelectObject(dc, old);
    }
    if (dc) WnDeleteDC(dc);
    if (bitmap) WnDeleteObject(bitmap);
    return out;
}

// Shows the rows in view in the window's widget.
void treeSync(WnWindow h, const Tree &t, const Metrics &m) {
    TreeView view;
    view.rowHeight = m.rowHeight;
    view.client = m.client;
    uint32_t style = WnGetWindowStyle(h);
    // An open label edit counts as the tree having the focus, so the selection does not lose its
    // highlight while its label is edited.
    bool focused = WnGetFocus() == h || (t.edit && WnGetFocus() == t.edit);
    std::vector<Node *> rows = rowsOf(t);
    // One more than the whole rows, for the row that may be cut off at the bottom edge.
    int page = visibleCount(m) + 1;
    auto list = (WnImageList)t.images[WN_TVSIL_NORMAL];
    for (int row = t.top; row < (int)rows.size() && row < t.top + page; ++row) {
        Node *n = rows[(size_t)row];
        RowParts p = partsOf(h, t, m, n, row);
        TreeRowView r;
        r.text = textOf(h, n);
        r.button = p.button;
        r.icon = p.icon;
        r.label = p.label;
        r.expanded = (n->state & WN_TVIS_EXPANDED) != 0;
        // A selected row is highlighted only with the focus, unless the style asks to show the
        // selection at other times too.
        r.highlighted = (n->state & WN_TVIS_SELECTED) && (focused || (style & WN_TVS_SHOWSELALWAYS));
        r.drop = (n->state & WN_TVIS_DROPHILITED) != 0;
        r.bold = (n->state & WN_TVIS_BOLD) != 0;
        r.cut = (n->state & WN_TVIS_CUT) != 0;
        if (list) {
            r.imageWidth = m.iconWidth;
            r.imageHeight = m.iconHeight;
            r.image = imagePixels(list, (n->state & WN_TVIS_SELECTED) ? n->selImage : n->image, m.iconWidth, m.iconHeight);
        }
        view.rows.push_back(std::move(r));
    }
    guiCall([&] { qtTreeSync(h, view); });
}

// ---- input

void keyDown(WnWindow h, Tree &t, WnWParam key) {
    WnNmTvKeyDown kd{};
    kd.wVKey = (uint16_t)key;
    // The parent hears of the key before it acts, and the rows are built afterwards, so changes
    // the parent makes are taken into account.
    sendNotify(h, &kd, WN_TVN_KEYDOWN);
    std::vector<Node *> rows = rowsOf(t);
    if (rows.empty()) return;
    // With no caret the row is -1, so Down goes to row 0, and Up is also held at row 0.
    int row = t.caret ? rowOf(rows, t.caret) : -1;
    // A page step is one row less than fits, so one row stays in view for orientation: 10 whole
    // rows give a step of 9.
    int page = std::max(1, visibleCount(metricsOf(h, t)) - 1);
    int last = (int)rows.size() - 1;
    int to = -2;
    switch (key) {
    case WN_VK_UP: to = std::max(row - 1, 0); break;
    case WN_VK_DOWN: to = std::min(row + 1, last); break;
    case WN_VK_HOME: to = 0; break;
    case WN_VK_END: to = last; break;
    case WN_VK_PRIOR: to = std::max(row - page, 0); break;
    case WN_VK_NEXT: to = std::min(std::max(row, 0) + page, last); break;
    // Left closes an open item first and only moves to the parent when there is nothing to close;
    // Right likewise opens first and then enters the first kid.
    case WN_VK_LEFT:
        if (!t.caret) break;
        if ((t.caret->state & WN_TVIS_EXPANDED) && !t.caret->kids.empty()) expandNode(h, t, t.caret, WN_TVE_COLLAPSE);
        else if (t.caret->parent) selectNode(h, t, t.caret->parent, WN_TVC_BYKEYBOARD);
        return;
    case WN_VK_RIGHT:
        if (!t.caret) break;
        if (!(t.caret->state & WN_TVIS_EXPANDED)) expandNode(h, t, t.caret, WN_TVE_EXPAND);
        else if (!t.caret->kids.empty()) selectNode(h, t, t.caret->kids.front(), WN_TVC_BYKEYBOARD);
        return;
    case WN_VK_BACK:
        if (t.caret && t.caret->parent) selectNode(h, t, t.caret->parent, WN_TVC_BYKEYBOARD);
        return;
    case 0x6B: case 0x6D:   // the keypad's plus and minus
        if (t.caret) expandNode(h, t, t.caret, key == 0x6B ? WN_TVE_EXPAND : WN_TVE_COLLAPSE);
        return;
    case 0x71:   // F2
        if ((WnGetWindowStyle(h) & WN_TVS_EDITLABELS) && t.caret) beginEdit(h, t, t.caret);
        return;
    default: return;
    }
    if (to >= 0) selectNode(h, t, rows[(size_t)to], WN_TVC_BYKEYBOARD);
}

WnResult notifyCode(WnWindow h, int code) {
    WnNmHdr hdr{};
    return sendNotify(h, &hdr, code);
}

void mouseDown(WnWindow h, Tree &t, uint32_t m, WnPoint pt) {
    // Taking the focus comes before the hit test: it ends an open label edit, which may let the
    // parent change the tree.
    WnSetFocus(h);
    uint32_t flags = 0;
    Node *n = nodeOf(t, hitTest(h, t, pt, &flags));
    if (m == WN_WM_RBUTTONDOWN) {
        notifyCode(h, WN_NM_RCLICK);
        return;
    }
    bool dbl = m == WN_WM_LBUTTONDBLCLK;
    t.editOnRelease = false;
    // A press on the button only toggles the branch; it sends no click notice, leaves the caret to
    // expandNode and starts no drag.
    if (n && flags == WN_TVHT_ONITEMBUTTON) {
        expandNode(h, t, n, WN_TVE_TOGGLE);
        return;
    }
    // A non-zero answer from the parent stops the default handling, and the item may have been
    // deleted during the notice.
    if (notifyCode(h, dbl ? WN_NM_DBLCLK : WN_NM_CLICK) || !n || !t.all.count(n)) return;
    if (!(flags & (WN_TVHT_ONITEMICON | WN_TVHT_ONITEMLABEL))) return;
    // Must be read before selectNode moves the caret, as only a press on an item that was already
    // selected may lead to a label edit.
    bool wasSelected = t.caret == n;
    if (selectNode(h, t, n, WN_TVC_BYMOUSE) && dbl && t.all.count(n)) expandNode(h, t, n, WN_TVE_TOGGLE);
    if (!dbl && t.all.count(n)) {
        t.pressed = n;
        t.pressAt = pt;
        t.editOnRelease = wasSelected && flags == WN_TVHT_ONITEMLABEL && (WnGetWindowStyle(h) & WN_TVS_EDITLABELS);
    }
}

void mouseMove(WnWindow h, Tree &t, WnWParam keys, WnPoint pt) {
    // If the button is no longer down, its release went unseen, so the press is forgotten.
    if (!t.pressed || !(keys & WN_MK_LBUTTON)) {
        t.pressed = nullptr;
        return;
    }
    // Either direction is enough: a move of 3 and 3 pixels still waits, while 4 and 0 starts a
    // drag.
    if (std::abs(pt.x - t.pressAt.x) < kDragDistance && std::abs(pt.y - t.pressAt.y) < kDragDistance) return;
    Node *n = t.pressed;
    // Cleared before the notice, so a press starts at most one drag, and the later release finds
    // no pressed item to edit.
    t.pressed = nullptr;
    if (WnGetWindowStyle(h) & WN_TVS_DISABLEDRAGDROP) return;
    WnNmTreeView nm{};
    fillItem(n, nm.itemNew);
    // Reports where the button went down, not where the cursor is now.
    nm.ptDrag = t.pressAt;
    sendNotify(h, &nm, WN_TVN_BEGINDRAG);
}

WnResult treeProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NCCREATE) {
        Guard g(wnLock());
        treeRecords()[(uintptr_t)h] = std::make_unique<Tree>();
        return WnDefWindowProc(h, m, wp, lp);
    }
    Tree *tp = treeOf(h);
    // Messages that come before WM_NCCREATE or after WM_NCDESTROY find no record and get the
    // default handling.
    if (!tp) return WnDefWindowProc(h, m, wp, lp);
    Tree &t = *tp;
    if (m == WN_WM_NCDESTROY) {
        // The record is taken out of the map under the lock, but the nodes are freed and the
        // widget is told after the lock is released.
        std::unique_ptr<Tree> gone;
        {
            Guard g(wnLock());
            auto it = treeRecords().find((uintptr_t)h);
            gone = std::move(it->second);
            treeRecords().erase(it);
        }
        for (Node *n : gone->all) delete n;
        guiCall([&] { qtTreeForget(h); });
        return WnDefWindowProc(h, m, wp, lp);
    }
    WnPoint pt{WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp)};
    switch (m) {
    case WN_WM_DESTROY:
        // The parent hears of every item that goes with the control.
        if (t.edit) endEdit(h, t, true);
        // Runs at WM_DESTROY while the window and its parent link can still carry notices; the
        // edit is cancelled first so that no half-typed text is offered.
        deleteNodes(h, t, std::vector<Node *>(t.roots));
        return WnDefWindowProc(h, m, wp, lp);
    case WN_WM_CREATE: case WN_WM_SIZE: case WN_WM_ENABLE: case WN_WM_STYLECHANGED:
        refresh(h, t);
        return WnDefWindowProc(h, m, wp, lp);
    case WN_WM_SHOWWINDOW: case WN_WM_SETFOCUS: case WN_WM_KILLFOCUS:
        refresh(h, t);
        return WnDefWindowProc(h, m, wp, lp);
    case WN_WM_SETFONT:
        // Cached label widths need no reset, as each remembers its font and is measured again when
        // that differs. The rows are laid out at once only if lp asks for a redraw.
        t.font = (WnFont)wp;
        if (lp) refresh(h, t);
        return 0;
    case WN_WM_GETFONT: return (WnResult)t.font;
    case WN_WM_GETDLGCODE: return WN_DLGC_WANTARROWS | WN_DLGC_WANTCHARS;
    case WN_WM_KEYDOWN: keyDown(h, t, wp); return 0;
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK: case WN_WM_RBUTTONDOWN: mouseDown(h, t, m, pt); return 0;
    case WN_WM_MOUSEMOVE: mouseMove(h, t, wp, pt); return 0;
    case WN_WM_LBUTTONUP: {
        // The fields are cleared before beginEdit, which sends notices. After a drag or a deletion
        // the pressed item is already null, so no edit starts.
        Node *n = t.editOnRelease ? t.pressed : nullptr;
        t.pressed = nullptr;
        t.editOnRelease = false;
        if (n) beginEdit(h, t, n);
        return 0;
    }
    case WN_WM_VSCROLL: {
        int page = std::max(1, visibleCount(metricsOf(h, t)));
        int rows = (int)rowsOf(t).size();
        switch (wp & 0xFFFF) {
        case WN_SB_LINEUP: setTop(h, t, t.top - 1); break;
        case WN_SB_LINEDOWN: setTop(h, t, t.top + 1); break;
        case WN_SB_PAGEUP: setTop(h, t, t.top - page); break;
        case WN_SB_PAGEDOWN: setTop(h, t, t.top + page); break;
        case WN_SB_THUMBPOSITION: case WN_SB_THUMBTRACK: setTop(h, t, (int)((wp >> 16) & 0xFFFF)); break;
        case WN_SB_TOP: setTop(h, t, 0); break;
        // Passes a row past the end on purpose and lets refresh clamp it: with 10 rows and a page
        // of 6, 10 becomes 4.
        case WN_SB_BOTTOM: setTop(h, t, rows); break;
        default: break;
        }
        return 0;
    }
    case WN_WM_HSCROLL: {
        Metrics mt = metricsOf(h, t);
        int page = std::max(1, mt.client.right - mt.client.left), most = maxLeft(h, t, mt), left = t.left;
        switch (wp & 0xFFFF) {
        case WN_SB_LINEUP: left -= kIndent / 2; break;
        case WN_SB_LINEDOWN: left += kIndent / 2; break;
        case WN_SB_PAGEUP: left -= page; break;
        case WN_SB_PAGEDOWN: left += page; break;
        case WN_SB_THUMBPOSITION: case WN_SB_THUMBTRACK: left = (int)((wp >> 16) & 0xFFFF); break;
        case WN_SB_TOP: left = 0; break;
        case WN_SB_BOTTOM: left = most; break;
        default: break;
        }
        // A line step is 19 / 2 = 9 pixels. Whatever the step, the result is held between 0 and
        // the furthest useful offset.
        t.left = std::max(0, std::min(left, most));
        refresh(h, t);
        return 0;
    }
    case WN_TVM_INSERTITEM: return insertItem(h, t, (const WnTvInsertStruct *)lp);
    case WN_TVM_DELETEITEM: {
        WnTreeItem item = (WnTreeItem)lp;
        if (isRootHandle(item)) {
            deleteNodes(h, t, std::vector<Node *>(t.roots));
            return 1;
        }
        Node *n = nodeOf(t, item);
        if (!n) return 0;
        deleteNodes(h, t, {n});
        return 1;
    }
    case WN_TVM_EXPAND: {
        Node *n = nodeOf(t, (WnTreeItem)lp);
        return n && expandNode(h, t, n, (uint32_t)wp);
    }
    case WN_TVM_GETITEMRECT: {
        auto *r = (WnRect *)lp;
        if (!r) return 0;
        // The caller puts the item handle at the start of the rectangle, so it must be read before
        // the result is written over it. An item under a closed parent has no row and the answer
        // is 0.
        Node *n = nodeOf(t, *(WnTreeItem *)lp);
        if (!n) return 0;
        int row = rowOf(rowsOf(t), n);
        if (row < 0) return 0;
        RowParts p = partsOf(h, t, metricsOf(h, t), n, row);
        *r = wp ? p.label : p.row;
        return 1;
    }
    case WN_TVM_GETCOUNT: return (WnResult)t.all.size();
    case WN_TVM_GETINDENT: return kIndent;
    case WN_TVM_GETVISIBLECOUNT: return visibleCount(metricsOf(h, t));
    case WN_TVM_GETIMAGELIST: return wp < 3 ? t.images[wp] : 0;
    case WN_TVM_SETIMAGELIST: {
        if (wp >= 3) return 0;
        WnLParam old = t.images[wp];
        t.images[wp] = lp;
        refresh(h, t);
        return old;
    }
    case WN_TVM_GETNEXTITEM: {
        Node *n = nodeOf(t, (WnTreeItem)lp);
        // The root has no node, so its first child is asked for as the first top-level item.
        if (wp == WN_TVGN_CHILD && isRootHandle((WnTreeItem)lp)) return (WnResult)handle(nextItem(h, t, WN_TVGN_ROOT, nullptr));
        return (WnResult)handle(nextItem(h, t, (uint32_t)wp, n));
    }
    case WN_TVM_SELECTITEM: {
        Node *n = nodeOf(t, (WnTreeItem)lp);
        // Null clears the selection or the drop highlight, while an unknown handle fails and
        // changes nothing.
        if (lp && !n) return 0;
        switch (wp) {
        case WN_TVGN_CARET: return selectNode(h, t, n, WN_TVC_UNKNOWN);
        case WN_TVGN_DROPHILITE:
            // Only one item carries the drop highlight, so the old one loses its bit before the
            // new one gets it.
            if (t.drop) t.drop->state &= ~(uint32_t)WN_TVIS_DROPHILITED;
            t.drop = n;
            if (n) n->state |= WN_TVIS_DROPHILITED;
            refresh(h, t);
            return 1;
        case WN_TVGN_FIRSTVISIBLE: {
            if (!n) return 0;
            ensureVisible(h, t, n);
            // The row is looked up after ensureVisible, since opening parents shifts rows. Near
            // the end of the list the clamp in refresh can keep the item from reaching the top.
            int row = rowOf(rowsOf(t), n);
            if (row < 0) return 0;
            setTop(h, t, row);
            return 1;
        }
        default: return 0;
        }
    }
    case WN_TVM_GETITEM: {
        auto *item = (WnTvItem *)lp;
        Node *n = item ? nodeOf(t, item->hItem) : nullptr;
        if (!n) return 0;
        if ((item->mask & WN_TVIF_TEXT) && item->pszText && item->pszText != WN_LPSTR_TEXTCALLBACK && item->cchTextMax > 0) {
            std::string text = textOf(h, n);
            // Leaves room for the terminator: with a buffer of 5, "folder" is cut to 4 characters,
            // "fold", and the fifth byte is the 0.
            size_t k = std::min(text.size(), (size_t)item->cchTextMax - 1);
            std::memcpy(item->pszText, text.data(), k);
            item->pszText[k] = 0;
        }
        if (item->mask & WN_TVIF_IMAGE) item->iImage = n->image;
        if (item->mask & WN_TVIF_SELECTEDIMAGE) item->iSelectedImage = n->selImage;
        if (item->mask & WN_TVIF_PARAM) item->lParam = n->param;
        if (item->mask & WN_TVIF_STATE) item->state = n->state & item->stateMask;
        // An item with real kids reports 1, not their number; without kids the stored value comes
        // back, which may be the callback marker.
        if (item->mask & WN_TVIF_CHILDREN) item->cChildren = n->kids.empty() ? n->children : 1;
        return 1;
    }
    case WN_TVM_SETITEM: {
        const auto *item = (const WnTvItem *)lp;
        Node *n = item ? nodeOf(t, item->hItem) : nullptr;
        if (!n) return 0;
        // The old values are kept because applyItem overwrites them, and the comparison below
        // needs both.
        const std::string text = n->text;
        const bool callback = n->textCallback;
        const int image = n->image, selImage = n->selImage, children = n->children;
        const uint32_t state = n->state;
        applyItem(*n, *item);
        // The rows are laid out again only when the item shows and changed.
        bool shown = true;
        for (const Node *p = n->parent; p && shown; p = p->parent) shown = (p->state & WN_TVIS_EXPANDED) != 0;
        // A callback text counts as changed, as the control cannot tell whether the parent's
        // answer is still the same. A new lParam alone needs no layout.
        const bool changed = n->textCallback || callback || n->text != text || n->image != image ||
                             n->selImage != selImage || n->state != state || n->children != children;
        if (shown && changed) refresh(h, t);
        return 1;
    }
    case WN_TVM_EDITLABEL: return (WnResult)beginEdit(h, t, nodeOf(t, (WnTreeItem)lp));
    case WN_TVM_GETEDITCONTROL: return (WnResult)t.edit;
    case WN_TVM_ENDEDITLABELNOW: return endEdit(h, t, wp != 0);
    case WN_TVM_HITTEST: {
        auto *info = (WnTvHitTestInfo *)lp;
        if (!info) return 0;
        info->hItem = hitTest(h, t, info->pt, &info->flags);
        return (WnResult)info->hItem;
    }
    case WN_TVM_SORTCHILDREN: {
        Node *n = nodeOf(t, (WnTreeItem)lp);
        // Null and the root handle sort the top-level items; another handle must be known. A
        // non-zero wp sorts the levels below as well.
        if (lp && !isRootHandle((WnTreeItem)lp) && !n) return 0;
        sortNodes(n ? n->kids : t.roots, wp != 0);
        refresh(h, t);
        return 1;
    }
    case WN_TVM_ENSUREVISIBLE: {
        Node *n = nodeOf(t, (WnTreeItem)lp);
        if (!n) return 0;
        ensureVisible(h, t, n);
        return 1;
    }
    case WN_TVM_GETITEMHEIGHT: return metricsOf(h, t).rowHeight;
    case WN_TVM_SETITEMHEIGHT: {
        // The height in force before the change is returned, measured or set. A new height below 1
        // goes back to the measured one.
        int old = metricsOf(h, t).rowHeight;
        int height = (int)(intptr_t)wp;
        t.itemHeight = height < 1 ? 0 : height;
        refresh(h, t);
        return old;
    }
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

bool registerTreeClass() {
    WnWindowClass c{};
    // Without this style the window would get no double-click messages, and mouseDown would not
    // toggle a branch on a double click.
    c.style = WN_CS_DBLCLKS;
    c.proc = treeProc;
    c.className = WN_WC_TREEVIEW;
    // By the window class convention a system colour is passed as its index plus 1 in place of a
    // brush handle.
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1);
    WnRegisterClass(&c);
    return true;
}
// The variable exists for its initialiser, which registers the class during static initialisation,
// before a window of the class can be created from main.
[[maybe_unused]] const bool treeRegistered = registerTreeClass();

}   // namespace
}   // namespace wn
