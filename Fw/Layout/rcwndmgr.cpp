// rcwndmgr.cpp - the split-tree layout manager: cells and splits, the
// layout pass, splitter moves, histories, and windows destroyed later.

#include "quarnfw/rfwndmgr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

// A node is either a split, with first, second, bar and split in use, or an entry of a cell.
// Widgets that share a cell form a chain through next and previous. Only the head of the chain
// hangs in the tree, but every entry's parent is the split above the cell. Nodes come from newNode
// and must go back through freeNode.
struct RcWndMgrNode {
    uint32_t flags = 0;   // 1 leaf, 2 one above the other, 4 side by side, 8 hidden leaf; 7 a further entry
    RcWndMgrNode *next = nullptr;
    RcWndMgrNode *previous = nullptr;
    RcWndMgrNode *parent = nullptr;
    // The window of dropZone as it was when SetDropZone ran. The two fields are set and cleared
    // together.
    WcWnd *dropZoneWindow = nullptr;
    RcWidget *dropZone = nullptr;
    // The entry's caption label, made by layoutCell when first needed. It belongs to the node and
    // is destroyed with it.
    WnWindow caption = nullptr;
    // Where the cut lies: pixels from the left or top edge of the area, or a fraction of its
    // extent when the manager is proportional.
    double split = 0;
    RcWidget *widget = nullptr;
    RcWndMgrNode *first = nullptr;
    RcWndMgrNode *second = nullptr;
    WcWnd *lastShown = nullptr;
    // The bar between the two sides. The split owns it, and it stays null when the manager's style
    // asks for no bars.
    RcSplitWnd *bar = nullptr;
    uint32_t placement = 0;
    RcScrollWindow *scroll = nullptr;   // holds the widget while it does not fit its cell
    WnWindow scrollHandle = nullptr;    // the scroll window's handle, to know it is still there
    WnRect area{0, 0, 0, 0};            // on the head of a cell: its rectangle at the last layout pass
};

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint32_t LEAF = 0x1, ABOVE = 0x2, BESIDE = 0x4, HIDDEN = 0x8;
constexpr uint32_t STYLE_PROPORTIONAL = 0x10000, STYLE_NO_BARS = 0x20000, STYLE_FRAMED = 0x100000,
                   STYLE_CAPTIONS = 0x10000000, STYLE_FLAT_CAPTIONS = 0x20000000;
constexpr int SM_CXSIZE = 30;
constexpr uint16_t KIND_DROP_ZONE = 16;   // a caption button's width

// The memory comes from the framework's allocator and the constructor is run in place, so a plain
// delete on a node would be wrong. The result is null when no memory is left.
RcWndMgrNode *newNode() {
    void *memory = RiAllocate(sizeof(RcWndMgrNode));
    return memory ? new (memory) RcWndMgrNode : nullptr;
}

void freeNode(RcWndMgrNode *n) {
    if (!n) return;
    n->~RcWndMgrNode();
    RiDeallocate(n);
}

// The leaf bit must be tested too: a further entry has flags 7, which includes both direction
// bits, yet it is no split.
bool isSplit(const RcWndMgrNode *n) { return n && !(n->flags & LEAF) && (n->flags & (ABOVE | BESIDE)); }

WnWindow windowOf(const RcWidget *w) { return w && w->GetWindow() ? w->GetWindow()->m_hWnd : nullptr; }

// The style is written only when the bit really changes. Turning a bit on that is already set
// costs one read and causes no style messages.
void setStyleBit(WnWindow h, int index, uint32_t bit, bool on) {
    if (!h) return;
    const intptr_t old = WnGetWindowLongPtr(h, index);
    const intptr_t now = on ? (old | (intptr_t)bit) : (old & ~(intptr_t)bit);
    if (now != old) WnSetWindowLongPtr(h, index, now);
}

// The client edge and border of a placement on a window.
void applyEdges(WnWindow h, uint32_t placement) {
    setStyleBit(h, WN_GWL_EXSTYLE, WN_WS_EX_CLIENTEDGE, (placement & RC_PLACE_CLIENTEDGE) != 0);
    setStyleBit(h, WN_GWL_STYLE, WN_WS_BORDER, (placement & RC_PLACE_BORDER) != 0);
}

// Size and place change but not the z-order or the activation. With repaint 0 the system is also
// told not to redraw, so the caller has to see to the painting.
void moveWindow(WnWindow h, int x, int y, int w, int hgt, int repaint) {
    if (h) WnSetWindowPos(h, nullptr, x, y, w, hgt, WN_SWP_NOZORDER | WN_SWP_NOACTIVATE | (repaint ? 0 : WN_SWP_NOREDRAW));
}

// Every leaf entry of the subtree is placed collapsed.
bool allCollapsed(const RcWndMgrNode *n) {
    // A missing side counts as collapsed, so a split with only one filled side gives that side the
    // whole area.
    if (!n) return true;
    if (isSplit(n)) return allCollapsed(n->first) && allCollapsed(n->second);
    for (const RcWndMgrNode *e = n; e; e = e->next)
        if (!(e->placement & RC_PLACE_COLLAPSED)) return false;
    return true;
}

// A device context of the owner to draw cells on: the paint pass's own
// when it has one, else one fetched (and released) here; with the given
// font, else the owner's, selected while it lasts.
class OwnerDc {
public:
    // Leaves m_dc null when the owner has no window, so users must test dc() first. m_fetched
    // records whether the context came from here, since one handed in by the paint pass must not
    // be released.
    OwnerDc(WcWnd *owner, WnDc given, WcFont *font) : m_window(owner ? owner->m_hWnd : nullptr) {
        if (!m_window) return;
        m_dc = given ? given : WnGetDC(m_window);
        m_fetched = !given;
        if (!m_dc) return;
        WnObject f = font ? font->GetSafeHandle() : nullptr;
        // The owner may answer with null when it uses the system font; the context then keeps the
        // font it already has.
        if (!f) f = reinterpret_cast<WnObject>(WnSendMessage(m_window, WN_WM_GETFONT, 0, 0));
        if (f) m_oldFont = WnSelectObject(m_dc, f);
    }
    // The old font goes back before the release: a borrowed context has to return to its owner as
    // it came.
    ~OwnerDc() {
        if (!m_dc) return;
        if (m_oldFont) WnSelectObject(m_dc, m_oldFont);
        if (m_fetched) WnReleaseDC(m_window, m_dc);
    }
    // A copy would restore the font and release the context a second time.
    OwnerDc(const OwnerDc &) = delete;
    OwnerDc &operator=(const OwnerDc &) = delete;
    WnDc dc() const { return m_dc; }
    WnWindow window() const { return m_window; }

private:
    WnWindow m_window;
    WnDc m_dc = nullptr;
    bool m_fetched = false;
    WnObject m_oldFont = nullptr;
};

// The height of a line of text on dc.
int textHeight(WnDc dc) {
    // The size starts at zero, so a measurement that fails gives height 0.
    WnSize size{};
    WnGetTextExtentPoint32(dc, "Some Text", 9, &size);
    return size.cy;
}

void fillRect(WnDc dc, const WnRect &r, WnBrush brush) {
    // Empty and inverted rectangles are dropped here, so callers may pass strips of no width
    // without testing them.
    if (r.left < r.right && r.top < r.bottom) WnFillRect(dc, &r, brush);
}

// Fills with a colour (a brush made for the fill).
void fillColour(WnDc dc, const WnRect &r, WnColour colour) {
    WnBrush brush = WnCreateSolidBrush(colour);
    if (!brush) return;
    fillRect(dc, r, brush);
    WnDeleteObject(brush);
}

// The strips of outer not in inner (inner lies inside outer): left, right,
// top between the two sides, bottom.
void fillStrips(WnDc dc, const WnRect &outer, const WnRect &inner, WnBrush brush) {
    // For outer 0,0,100,50 and inner 10,5,90,45 the sides are 0 to 10 and 90 to 100 at full
    // height, and the top and bottom strips run only from 10 to 90. No pixel is painted twice.
    fillRect(dc, WnRect{outer.left, outer.top, inner.left, outer.bottom}, brush);
    fillRect(dc, WnRect{inner.right, outer.top, outer.right, outer.bottom}, brush);
    fillRect(dc, WnRect{inner.left, outer.top, inner.right, inner.top}, brush);
    fillRect(dc, WnRect{inner.left, inner.bottom, inner.right, outer.bottom}, brush);
}

// Visits the entries in tree order, first side before second. A hidden cell is skipped with its
// whole chain, so find and the searches do not see its widgets. The function must not free entries
// or relink them, because the walk reads e->next after the call.
template <typename F>
void eachEntry(RcWndMgrNode *n, F f) {
    if (!n) return;
    if (isSplit(n)) {
        eachEntry(n->first, f);
        eachEntry(n->second, f);
        return;
    }
    if (n->flags & HIDDEN) return;
    for (RcWndMgrNode *e = n; e; e = e->next) f(e);
}

}   // namespace

// ---------------------------------------------------------------- the bar

RcSplitWnd::RcSplitWnd(WcWnd *owner, int id, int horizontal) : m_owner(owner), m_id(id), m_horizontal(horizontal) {}

// The user data is cleared before the window is destroyed, so that procedure finds no bar for the
// messages sent meanwhile. The window may already have gone with its owner, hence the test.
RcSplitWnd::~RcSplitWnd() {
    if (m_window && WnIsWindow(m_window)) {
        WnSetWindowLongPtr(m_window, WN_GWL_USERDATA, 0);
        WnDestroyWindow(m_window);
    }
}

// The bar is found through the window's user data, which Create sets only after the window exists.
// Messages that arrive during creation therefore find null and get the default handling. A press
// on a disabled bar falls through to the default as well.
WnResult RcSplitWnd::procedure(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    auto *bar = reinterpret_cast<RcSplitWnd *>(WnGetWindowLongPtr(window, WN_GWL_USERDATA));
    if (bar && message == WN_WM_LBUTTONDOWN && bar->m_enabled) {
        bar->drag(WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)});
        return 0;
    }
    if (message == WN_WM_PAINT) {
        WnPaint ps{};
        WnDc dc = WnBeginPaint(window, &ps);
        WnRect r{};
        WnGetClientRect(window, &r);
        // A system colour index plus one stands for that colour's brush, so there is nothing to
        // create or delete.
        if (dc) WnFillRect(dc, &r, (WnBrush)(uintptr_t)(WN_COLOR_WINDOW + 1));
        WnEndPaint(window, &ps);
        return 0;
    }
    return WnDefWindowProc(window, message, wParam, lParam);
}

bool RcSplitWnd::Create() {
    if (!m_owner || !m_owner->m_hWnd) return false;
    // A class per orientation, with the resize cursor of the framework's
    // resources (504 between panes one above the other, 507 side by side).
    const char *name = m_horizontal ? "RcSplitWndH" : "RcSplitWndV";
    WnWindowClass c{};
    // The class is registered by the first bar of its orientation, and later bars find it already
    // there.
    if (!WnGetClassInfo(nullptr, name, &c)) {
        c.proc = procedure;
        c.className = name;
        c.cursor = WnLoadCursor(nullptr, (uintptr_t)(m_horizontal ? 504 : 507));
        WnRegisterClass(&c);
    }
    // The bar starts with no size. It gets its place when a layout pass calls Move.
    m_window = WnCreateWindow(0, name, "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 0, 0, m_owner->m_hWnd, nullptr,
                              nullptr, nullptr);
    if (m_window) WnSetWindowLongPtr(m_window, WN_GWL_USERDATA, (intptr_t)this);
    return m_window != nullptr;
}

// The drag of a bar: a rectangle four pixels wide that follows the mouse
// across the bar, kept between the area's edges less 4 pixels; drawn one
// pixel narrower on each side. A drag that ends with a change posts the
// bar's id and the distance moved to the owner.
void RcSplitWnd::drag(WnPoint press) {
    WnRect bar{};
    WnGetWindowRect(m_window, &bar);
    WnPoint a{bar.left, bar.top}, b{bar.right, bar.bottom};
    WnScreenToClient(m_owner->m_hWnd, &a);
    WnScreenToClient(m_owner->m_hWnd, &b);
    struct Track {
        RcSplitWnd *self;
        int barStart, crossStart, crossEnd, lower, upper;
        int anchor;              // the tracked coordinate where the drag started
        int start;               // the rectangle's start before any move
        int drawnStart = 0, drawnEnd = 0;
        bool changed = false;
    } t{this, 0, 0, 0, 0, 0, 0, 0};
    if (!m_horizontal) {
        t.barStart = a.x;
        t.crossStart = a.y + 3, t.crossEnd = b.y - 3;
        t.lower = m_area.left + 4, t.upper = m_area.right - 4;
        t.anchor = a.x + 4;
    } else {
        t.barStart = a.y;
        t.crossStart = a.x + 3, t.crossEnd = b.x - 3;
        t.lower = m_area.top + 4, t.upper = m_area.bottom - 4;
        t.anchor = a.y + 4;
    }
    t.start = t.barStart + 2;
    t.drawnStart = t.start + 1, t.drawnEnd = t.start + 3;
    auto move = [](void *context, WnPoint point, uint32_t) {
        Track *tr = static_cast<Track *>(context);
        // The point is in the bar's client coordinates; the track runs in
        // the owner's.
        WnPoint p = point;
        // The bar itself stays where it is during the drag, but its client origin is not the
        // owner's, so the point goes through screen coordinates.
        WnClientToScreen(tr->self->m_window, &p);
        WnScreenToClient(tr->self->m_owner->m_hWnd, &p);
        const int position = tr->self->m_horizontal ? p.y : p.x;
        int s = tr->start + (position - tr->anchor), e = s + 4;
        // At a limit both ends shift by the same amount and the width stays 4. With lower 4, a
        // rectangle from 1 to 5 becomes 4 to 8.
        if (s < tr->lower) e += tr->lower - s, s = tr->lower;
        else if (e > tr->upper) s -= e - tr->upper, e = tr->upper;
        // Once set, the flag stays set, so a drag that wanders off and returns to its start still
        // counts as changed.
        if (s + 1 != tr->drawnStart || e - 1 != tr->drawnEnd) tr->changed = true;
        tr->drawnStart = s + 1, tr->drawnEnd = e - 1;
    };
    // The track starts 4 pixels into the bar, across from the press.
    WnPoint from = m_horizontal ? WnPoint{press.x, 4} : WnPoint{4, press.y};
    WnClientToScreen(m_window, &from);
    // The cursor is put exactly on the anchor, so the first move measures a distance of 0 and the
    // rectangle does not jump by the place of the press within the bar.
    WnSetCursorPos(from.x, from.y);
    const int released = WnTrackMouse(m_window, move, &t);
    if (!released || !t.changed) return;
    // For a horizontal bar at y 100 the rectangle starts at 102 and is drawn from 103. Dragged 20
    // down it is drawn from 123, and 123 - 100 - 3 gives 20.
    const int delta = m_horizontal ? t.drawnStart - t.barStart - 3 : t.drawnStart - t.barStart - 4;
    RfSendGenMsgToParent(WcWnd::FromHandle(m_window), 0xC005Eu, (RtMessageValue)m_id, (RtMessageValue)(intptr_t)delta,
                         0, 1);
}

void RcSplitWnd::Move(const WnRect &r, int repaint) {
    moveWindow(m_window, r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
}

// ------------------------------------------------------------ the manager

RcWndMgr::RcWndMgr() = default;

RcWndMgr::~RcWndMgr() {
    // Widgets still in scroll windows go back to the scroll windows' parent;
    // the scroll windows go with the manager.
    PreSetActive();
    // Must follow PreSetActive, which only queues the scroll windows, and come before the tree is
    // freed.
    FlushDestroyed();
    freeTree(m_root);
    m_root = nullptr;
}

// Frees the subtree with its bars and caption labels, but leaves the widgets and their windows
// alone. Further entries have no children of their own, so only the head recurses.
void RcWndMgr::freeTree(RcWndMgrNode *n) {
    if (!n) return;
    freeTree(n->first);
    freeTree(n->second);
    for (RcWndMgrNode *e = n->next; e;) {
        // The link is read before the entry is freed.
        RcWndMgrNode *next = e->next;
        if (e->caption && WnIsWindow(e->caption)) WnDestroyWindow(e->caption);
        freeNode(e);
        e = next;
    }
    delete n->bar;
    if (n->caption && WnIsWindow(n->caption)) WnDestroyWindow(n->caption);
    freeNode(n);
}

RtStatus RcWndMgr::Initialise(WcWnd *owner, uint32_t styleLow, uint32_t styleHigh) {
    if (!owner) return REFUSED;
    m_owner = owner;
    m_style = styleLow;
    m_styleHigh = styleHigh;
    // Decides the unit of every split value: a fraction of the area when set, pixels from its
    // start when not. Values already stored are not converted.
    m_proportional = (styleLow & STYLE_PROPORTIONAL) != 0;
    return 0;
}

RcWndMgrNode *RcWndMgr::find(const RcWidget *widget) const {
    RcWndMgrNode *found = nullptr;
    eachEntry(m_root, [&](RcWndMgrNode *e) {
        if (!found && e->widget == widget) found = e;
    });
    return found;
}

// There are three ways in: sharing an existing cell, splitting the cell of relative, or filling an
// empty tree. A widget that is already in a visible cell is refused, which keeps find unambiguous.
// Without relative, a filled tree accepts a widget only as a sharer.
RtStatus RcWndMgr::AddWidget(RcWidget *widget, RcWidget *relative, uint32_t placement, double value) {
    if (!widget || find(widget)) return REFUSED;
    RcWndMgrNode *cell = nullptr;
    if (relative) {
        cell = find(relative);
        if (!cell) return REFUSED;
    } else if (m_root && !(m_root->flags & HIDDEN)) {
        if (!(placement & RC_PLACE_SHARE)) return REFUSED;
        cell = find(m_root->widget);
        if (!cell) return REFUSED;
    }
    if (cell && (placement & RC_PLACE_SHARE)) {
        RcWndMgrNode *n = newNode();
        if (!n) return NO_MEMORY;
        // Gives flags 7 in the chain of a leaf. The new entry goes directly behind the cell it was
        // asked for: C added to A in the chain A, B gives A, C, B.
        n->flags = (cell->flags & LEAF) | ABOVE | BESIDE;
        n->widget = widget;
        // A sharer takes over the placement of its cell; the placement passed in counts only for
        // its share bit.
        n->placement = cell->placement;
        n->parent = cell->parent;
        n->next = cell->next;
        if (cell->next) cell->next->previous = n;
        cell->next = n;
        n->previous = cell;
        applyEdges(windowOf(widget), n->placement);
        return 0;
    }
    // A widget that gets a cell of its own must already have a window, while a sharer may still be
    // without one.
    if (!widget->GetWindow()) return 2;
    placement |= RC_PLACE_CLIENTEDGE;
    if (cell) {
        // A cell can be split only when the style of its widget has bit 0x20.
        if (!(relative->GetStyle() & 0x20)) return REFUSED;
        RtStatus st = split(cell, widget, placement, value);
        // The edges change only after the split has succeeded, so a refused widget keeps its look.
        if (st == 0) applyEdges(windowOf(widget), placement);
        return st;
    }
    // The root cell (a hidden root leaf is used again).
    RcWndMgrNode *root = m_root ? m_root : newNode();
    if (!root) return NO_MEMORY;
    root->flags = LEAF;
    root->widget = widget;
    root->placement = placement;
    m_root = root;
    applyEdges(windowOf(widget), placement);
    return 0;
}

// Node e turns into the split in place, so the pointer that its parent or m_root holds stays
// valid. Its former contents move to the new node o, and the new widget goes into n. Pointers to e
// kept as the old cell's entry are out of date afterwards.
RtStatus RcWndMgr::split(RcWndMgrNode *e, RcWidget *widget, uint32_t placement, double value) {
    RcWndMgrNode *o = newNode(), *n = newNode();
    const bool beside = (placement & (RC_PLACE_LEFT | RC_PLACE_RIGHT)) != 0;
    RcSplitWnd *bar = nullptr;
    if (o && n && !(m_style & STYLE_NO_BARS)) {
        bar = new RcSplitWnd(m_owner, m_nextSplitter, beside ? 0 : 1);
        if (bar && !bar->Create()) {
            delete bar;
            bar = nullptr;
        }
    }
    // All that can fail has been tried before e is touched, so a failure leaves the tree as it
    // was. Both free calls accept null.
    if (!o || !n || (!bar && !(m_style & STYLE_NO_BARS))) {
        freeNode(o);
        freeNode(n);
        delete bar;
        return NO_MEMORY;
    }
    // A bar's id is used up only on success. OnSplitter finds a split by this id, so no two bars
    // of a manager may share one.
    if (bar) ++m_nextSplitter;
    // O keeps the cell's widget (and its further entries, caption and drop zone).
    o->flags = LEAF;
    o->widget = e->widget;
    o->placement = e->placement;
    o->dropZone = e->dropZone;
    o->dropZoneWindow = e->dropZoneWindow;
    o->caption = e->caption;
    o->lastShown = e->lastShown;
    o->area = e->area;
    o->scroll = e->scroll;
    o->scrollHandle = e->scrollHandle;
    o->next = e->next;
    // The further entries keep their nodes but now belong under e, like the head o; RemoveWidget
    // depends on their parent being right.
    for (RcWndMgrNode *x = o->next; x; x = x->next) x->parent = e;
    if (o->next) o->next->previous = o;
    n->flags = LEAF;
    n->widget = widget;
    n->placement = placement;
    e->flags = beside ? BESIDE : ABOVE;
    e->bar = bar;
    // A value of 0 asks for the default: half of the area when proportional, otherwise 50 pixels.
    e->split = value != 0.0 ? value : (m_proportional ? 0.5 : 50.0);
    e->next = nullptr;
    e->dropZone = nullptr;
    e->dropZoneWindow = nullptr;
    e->caption = nullptr;
    e->lastShown = nullptr;
    // The scroll window, caption and drop zone now belong to o. Left on e as well, they would have
    // two owners.
    e->scroll = nullptr;
    e->scrollHandle = nullptr;
    // Right and bottom put the new widget second. Left and top put it first, and so does a
    // placement that names no side.
    const bool newSecond = (placement & (RC_PLACE_RIGHT | RC_PLACE_BOTTOM)) != 0;
    e->first = newSecond ? o : n;
    e->second = newSecond ? n : o;
    o->parent = n->parent = e;
    return 0;
}

// Takes the widget out of the layout without destroying it or its window. A widget that is not
// found is no error: the result is 0 in each case.
RtStatus RcWndMgr::RemoveWidget(RcWidget *widget, int hideOnly) {
    RcWndMgrNode *e = widget ? find(widget) : nullptr;
    if (!e) {
        // A drop zone of some cell is only detached.
        eachEntry(m_root, [&](RcWndMgrNode *x) {
            if (widget && x->dropZone == widget) x->dropZone = nullptr, x->dropZoneWindow = nullptr;
        });
        return 0;
    }
    // Done before the entry is freed, so that the widget's window goes back to the scroll window's
    // parent and does not vanish with the scroll window.
    takeScrollAway(e);
    if (hideOnly) {
        e->flags |= HIDDEN;
        return 0;
    }
    const bool head = !e->previous;
    if (e->next || !head) {
        // One of several entries of a cell.
        if (head) {
            // The second entry becomes the head: it needs the plain leaf flag in place of 7, the
            // cell's stored rectangle, and the place in the tree that the old head had.
            RcWndMgrNode *next = e->next;
            next->previous = nullptr;
            next->flags = LEAF;
            next->parent = e->parent;
            next->area = e->area;
            next->lastShown = e->lastShown;
            if (!e->parent) m_root = next;
            else if (e->parent->first == e) e->parent->first = next;
            else e->parent->second = next;
        } else {
            e->previous->next = e->next;
            if (e->next) e->next->previous = e->previous;
        }
    } else {
        RcWndMgrNode *parent = e->parent;
        if (!parent) {
            m_root = nullptr;
        } else {
            // The split above has only one side left, so the sibling takes its place. In a split
            // of A and a nested split of B and C, removing B frees the nested split and leaves A
            // beside C.
            RcWndMgrNode *sibling = parent->first == e ? parent->second : parent->first;
            RcWndMgrNode *grand = parent->parent;
            sibling->parent = grand;
            // Every entry of the sibling's chain has to name the new parent. When the sibling is a
            // split it has no chain and the loop does nothing.
            for (RcWndMgrNode *x = sibling->next; x; x = x->next) x->parent = grand;
            if (!grand) m_root = sibling;
            else if (grand->first == parent) grand->first = sibling;
            else grand->second = sibling;
            if (parent->bar) {
                parent->bar->Move(WnRect{0, 0, 0, 0}, 1);
                delete parent->bar;
            }
            freeNode(parent);
        }
    }
    if (e->caption && WnIsWindow(e->caption)) WnDestroyWindow(e->caption);
    freeNode(e);
    return 0;
}

RtStatus RcWndMgr::ReplaceWidget(RcWidget *newWidget, RcWidget *oldWidget) {
    RcWndMgrNode *e = newWidget && oldWidget ? find(oldWidget) : nullptr;
    if (!e) return REFUSED;
    // The new widget's window goes where the scroll window was, beside the
    // old one's.
    if (RcScrollWindow *sw = scrollWindow(e))
        if (WnWindow parent = WnGetParent(sw->m_hWnd))
            if (WnWindow h = windowOf(newWidget)) WnSetParent(h, parent);
    // Comes after the new window has been moved, because the lookup above needs the scroll window
    // to be still attached to the entry.
    takeScrollAway(e);
    e->widget = newWidget;
    // The old widget is only shrunk to nothing. It keeps its window, and destroying it stays with
    // the caller.
    oldWidget->MoveWindow(0, 0, 0, 0, 1);
    return 0;
}

// Returns each scrolled widget to its scroll window's parent and queues the scroll windows for
// destruction. A later layout pass makes new ones where a widget still does not fit.
RtStatus RcWndMgr::PreSetActive() {
    eachEntry(m_root, [&](RcWndMgrNode *e) { takeScrollAway(e); });
    return 0;
}

RtStatus RcWndMgr::RemoveAllWidgets(int destroy) {
    RcApplication *app = RfApp();
    auto take = [&](bool foreignOnly) {
        // Each round searches the tree afresh, because RemoveWidget frees nodes that a running
        // walk would still hold.
        for (;;) {
            RcWndMgrNode *victim = nullptr;
            eachEntry(m_root, [&](RcWndMgrNode *x) {
                if (!victim && x->widget && (!foreignOnly || x->widget->GetBaseType() == 17)) victim = x;
            });
            if (!victim) return;
            RcWidget *w = victim->widget;
            // Asked before the removal. A widget that the application knows is destroyed through
            // it when destroy is set; another one is only shrunk to nothing.
            const bool registered = destroy && app && app->IsWidgetValid(w);
            RemoveWidget(w, 0);
            if (registered) app->DestroyWidget(w);
            else if (WnWindow h = windowOf(w)) moveWindow(h, 0, 0, 0, 0, 1);
        }
    };
    // Widgets of base type 17 leave first, whatever their place in the tree, and the rest follow.
    take(true);
    take(false);
    return 0;
}

RtStatus RcWndMgr::ModifyPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add) {
    RcWndMgrNode *e = find(widget);
    if (!e) return REFUSED;
    // An added bit wins over a removed one: placement 0x6 with remove 0x3 and add 0x1 becomes 0x5.
    e->placement = add | (e->placement & ~remove);
    // The drop zone lies over the widget and has to carry the same edges. A null handle is ignored
    // by setStyleBit.
    for (WnWindow h : {windowOf(widget), e->dropZoneWindow ? e->dropZoneWindow->m_hWnd : nullptr}) {
        if ((remove | add) & RC_PLACE_CLIENTEDGE)
            setStyleBit(h, WN_GWL_EXSTYLE, WN_WS_EX_CLIENTEDGE, (add & RC_PLACE_CLIENTEDGE) != 0);
        if ((remove | add) & RC_PLACE_BORDER) setStyleBit(h, WN_GWL_STYLE, WN_WS_BORDER, (add & RC_PLACE_BORDER) != 0);
    }
    return 0;
}

// ------------------------------------------------------------ the layout

void RcWndMgr::lock(int on) {
    if (m_owner && m_owner->m_hWnd)
        RfSendGenMsgToWindow(m_owner, RFM_ID_MODIFYCONTROL, 0x70008, (RtMessageValue)on, 1, 0);
}

RtStatus RcWndMgr::ReDraw(const WnRect *rect, int repaint) {
    // Without an owner window lock sends nothing, so the early return below needs no matching
    // unlock.
    lock(1);
    if (!m_owner || !m_owner->m_hWnd) return 0;
    // Windows queued by earlier passes go now, before this pass starts. Those it queues itself
    // live on until the next one.
    FlushDestroyed();
    WnRect r{};
    if (rect) r = *rect;
    else m_owner->GetClientRect(&r);
    if (m_root) layout(m_root, r, repaint, false);
    if (repaint) {
        // Only marks the area. The update after it has the owner paint while the lock is still on.
        WnInvalidateRect(m_owner->m_hWnd, &r, 1);
        m_owner->UpdateWindow();
    }
    lock(0);
    return 0;
}

// Runs the same walk as ReDraw with paint set: cells get their margins and frames drawn, but no
// window is moved. The cell geometry is worked out anew, so it matches the last layout only for
// the same rectangle.
RtStatus RcWndMgr::RePaint(const WnRect *rect, WnDc dc) {
    if (!m_owner || !m_owner->m_hWnd) return 0;
    WnRect r{};
    if (rect) r = *rect;
    else m_owner->GetClientRect(&r);
    // The former context is put back at the end, so a nested paint does not leave the outer one
    // with the wrong context. A null dc makes each OwnerDc fetch its own.
    const WnDc previous = m_paintDc;
    m_paintDc = dc;
    if (m_root) layout(m_root, r, 0, true);
    m_paintDc = previous;
    return 0;
}

RtStatus RcWndMgr::ReDrawWidget(RcWidget *widget, int repaint) {
    RcWndMgrNode *e = widget ? find(widget) : nullptr;
    if (!e || !windowOf(widget) || !m_owner || !m_owner->m_hWnd) return REFUSED;
    // Only the head of a chain holds the cell's rectangle, so the walk goes back to it. Before the
    // first layout pass that rectangle is empty.
    const RcWndMgrNode *head = e;
    while (head->previous) head = head->previous;
    layoutCell(e, head->area, repaint, false);
    return 0;
}

RtStatus RcWndMgr::SetDropZone(RcWidget *widget, RcWidget *dropZone) {
    if (!widget || !dropZone || dropZone->GetType() != KIND_DROP_ZONE) return REFUSED;
    bool taken = false;
    // A drop zone can serve one cell at a time: if some entry already has it, the call is refused.
    eachEntry(m_root, [&](RcWndMgrNode *x) { taken = taken || x->dropZone == dropZone; });
    RcWndMgrNode *e = taken ? nullptr : find(widget);
    if (!e) return REFUSED;
    e->dropZone = dropZone;
    e->dropZoneWindow = dropZone->GetWindow();
    // The drop zone takes drops on behalf of the widget's window.
    dropZone->ModifyControl(0x100000, widget->GetWindow(), 0);
    applyEdges(windowOf(dropZone), e->placement);
    return 0;
}

// Cuts r in two at a split and hands the parts down until it reaches the cells. The gap between
// the parts is twice m_half wide and holds the bar.
void RcWndMgr::layout(RcWndMgrNode *node, WnRect r, int repaint, bool paint) {
    if (!isSplit(node)) {
        layoutLeaf(node, r, repaint, paint);
        return;
    }
    const int h = m_half;
    if (node->bar) node->bar->SetArea(r);
    // Both sides get the whole area: a collapsed cell replaces it with an empty rectangle in
    // layoutLeaf, so the other side fills the space, and the bar shrinks to nothing.
    if (allCollapsed(node->first) || allCollapsed(node->second)) {
        if (node->bar && !paint) node->bar->Move(WnRect{0, 0, 0, 0}, repaint);
        layout(node->first, r, repaint, paint);
        layout(node->second, r, repaint, paint);
        return;
    }
    const bool beside = (node->flags & BESIDE) != 0;
    const int lo = beside ? r.left : r.top, hi = beside ? r.right : r.bottom;
    const uint32_t crossPlacement = beside ? (RC_PLACE_TOP | RC_PLACE_BOTTOM) : (RC_PLACE_LEFT | RC_PLACE_RIGHT);
    // A side's fixed extent (minimum, else maximum) when it sets the cut.
    auto extent = [&](const RcWndMgrNode *side, const RcWndMgrNode *grandchild) -> int {
        if (!side || !side->widget) return 0;
        // A side that is itself split sets the cut only when its outer grandchild was placed
        // across this split's direction. Otherwise it answers 0, and the other side or the split
        // value decides.
        if (isSplit(side) && !(grandchild && (grandchild->placement & crossPlacement))) return 0;
        const RcRect mm = side->widget->GetMinMaxSizes();
        // The sizes come in one rectangle, with the minimum in left and top and the maximum in
        // right and bottom; 0 stands for none.
        const int minimum = beside ? mm.left : mm.top, maximum = beside ? mm.right : mm.bottom;
        return minimum ? minimum : maximum;
    };
    int cut, second;
    if (const int e1 = extent(node->first, node->first ? node->first->first : nullptr)) {
        // A fixed first side has priority. With lo 0, hi 500 and m_half 3, an extent of 200 gives
        // a cut at 200 and the second side from 206. An extent of 600 is too large and gives 494
        // and 500.
        cut = lo + e1;
        if (cut > hi) cut = hi - 2 * h;
        second = cut + 2 * h < hi ? cut + 2 * h : hi;
    } else if (const int e2 = extent(node->second, node->second ? node->second->second : nullptr)) {
        // Measured from the far edge: an extent of 200 in 0 to 500 with m_half 3 starts the second
        // side at 300 and ends the first at 294.
        second = hi - e2;
        if (second < lo) second = lo + 2 * h;
        cut = second - 2 * h > lo ? second - 2 * h : lo;
    } else {
        // With m_half 3, a proportional split of 0.5 over 0 to 400 cuts at 197 and the second side
        // starts at 203. In pixels, a split of 50 with lo 10 cuts at 57.
        cut = m_proportional ? (int)std::trunc(node->split * (hi - lo)) - h + lo : (int)std::trunc(node->split + lo) - h;
        if (cut < lo) cut = lo;
        second = cut + 2 * h < hi ? cut + 2 * h : hi;
    }
    WnRect a = r, b = r, barRect = r;
    if (beside) {
        a.right = cut, b.left = second, barRect.left = cut, barRect.right = second;
    } else {
        a.bottom = cut, b.top = second, barRect.top = cut, barRect.bottom = second;
    }
    if (node->bar && !paint) {
        node->bar->Move(barRect, repaint);
        WnInvalidateRect(m_owner->m_hWnd, &barRect, 1);
    }
    layout(node->first, a, repaint, paint);
    layout(node->second, b, repaint, paint);
}

void RcWndMgr::layoutLeaf(RcWndMgrNode *node, WnRect r, int repaint, bool paint) {
    // Drawn in both passes, since a hidden cell has no window that could paint its area.
    if (node->flags & HIDDEN) {
        PaintHiddenCell(r);
        return;
    }
    if (node->placement & RC_PLACE_COLLAPSED) {
        // A collapsed cell has nothing to draw. The layout pass goes on with an empty rectangle,
        // so that the cell's windows really shrink.
        if (paint) return;
        r = WnRect{0, 0, 0, 0};
    }
    if (!paint) node->area = r;
    RcWndMgrNode *shown = node;
    bool byEntity = false;
    if (node->next && m_entity) {
        // In a shared cell the first entry whose widget accepts the current entity is shown. If
        // none does, or there is no entity, the head stays.
        for (RcWndMgrNode *e = node; e; e = e->next)
            if (e->widget && e->widget->EntityInMask(m_entity)) {
                shown = e;
                byEntity = e != node;
                break;
            }
    }
    const bool visible = shown->widget && (shown->widget->GetStyle() & 1);
    if (paint) {
        if (visible) layoutCell(shown, r, 0, true);
        return;
    }
    const bool several = node->next != nullptr;
    // The other entries are hidden before the chosen one is shown, each with its caption and
    // scroll window, so two widgets never stand in the cell together after this pass.
    for (RcWndMgrNode *e = node; e; e = e->next) {
        if (e == shown && visible) continue;
        if (WnWindow h = windowOf(e->widget)) WnShowWindow(h, WN_SW_HIDE);
        if (e->caption) WnShowWindow(e->caption, WN_SW_HIDE);
        // A scroll window would cover the cell with nothing to show.
        if (RcScrollWindow *sw = scrollWindow(e)) WnShowWindow(sw->m_hWnd, WN_SW_HIDE);
    }
    if (!visible) return;
    // A shared cell is shown and repainted even when the caller asked for no repaint, because the
    // entry on show may have changed since the last pass.
    if (repaint || several) {
        node->lastShown = shown->widget->GetWindow();
        if (WnWindow h = windowOf(shown->widget)) WnShowWindow(h, WN_SW_SHOW);
    }
    layoutCell(shown, r, repaint || several, false);
    if (byEntity)
        if (WnWindow h = windowOf(shown->widget)) WnInvalidateRect(h, nullptr, 1);
}

// Padding, a frame or a caption label around the widget: the layout pass
// places the widget in what is left of the cell, the paint pass draws the
// padding margins and the frame.
void RcWndMgr::layoutCell(RcWndMgrNode *entry, WnRect r, int repaint, bool paint) {
    RcWidget *widget = entry->widget;
    if (!widget) return;
    WnRect inner = r;
    const RcRect pad = widget->GetPadding();
    const bool padded = pad.left || pad.top || pad.right || pad.bottom;
    const bool framed = (m_style & STYLE_FRAMED) != 0;
    std::optional<OwnerDc> owner;
    // A context is fetched only when padding or a frame needs one; otherwise dc stays null and
    // nothing below draws. It is held until the method returns.
    if (padded || framed) owner.emplace(m_owner, m_paintDc, m_font);
    const WnDc dc = owner ? owner->dc() : nullptr;
    if (padded) {
        const int W = r.right - r.left, H = r.bottom - r.top;
        // A cell of 100 by 50 with padding 10,5,10,5 leaves 10,5,90,45. Padding that uses up the
        // whole width or height leaves nothing, and the widget gets an empty rectangle.
        if (pad.left + pad.right < W && pad.top + pad.bottom < H) {
            inner = WnRect{r.left + pad.left, r.top + pad.top, r.right - pad.right, r.bottom - pad.bottom};
            fillPadding(dc, widget, r, inner);
        } else {
            inner = WnRect{0, 0, 0, 0};
        }
    }
    if (framed) {
        // The frame's margin is one and a half text heights: 16 pixels of text give 24 on every
        // side. The title is drawn within that margin.
        const int t = dc ? (int)std::trunc(1.5 * textHeight(dc)) : 0;
        if (dc && t < inner.right - inner.left && t < inner.bottom - inner.top) {
            const WnRect cell{inner.left + t, inner.top + t, inner.right - t, inner.bottom - t};
            if (paint) {
                fillStrips(dc, inner, cell, (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
                drawFrame(dc, entry, inner, t);
            }
            inner = cell;
        } else {
            if (paint && dc) fillColour(dc, inner, WnGetBkColor(dc));
            inner = WnRect{0, 0, 0, 0};
        }
        // The frame draws the title itself, so a label left from a time without frames must not
        // show as well.
        if (entry->caption && (WnGetWindowStyle(entry->caption) & WN_WS_VISIBLE))
            WnShowWindow(entry->caption, WN_SW_HIDE);
    } else if (paint) {
        return;
    } else if ((m_style & STYLE_CAPTIONS) && !(entry->placement & RC_PLACE_NOCAPTION)) {
        if (!entry->caption) {
            entry->caption = WnCreateWindow((m_style & STYLE_FLAT_CAPTIONS) ? 0 : WN_WS_EX_CLIENTEDGE, "STATIC", "",
                                            WN_WS_CHILD | WN_WS_VISIBLE | WN_SS_CENTER |
                                                ((entry->placement & RC_PLACE_BORDER) ? WN_WS_BORDER : 0),
                                            0, 0, 0, 0, m_owner->m_hWnd, (void *)(uintptr_t)1000, nullptr, nullptr);
        }
        // Reached when the label could not be made. The entry is then not placed in this pass, and
        // the next one tries again.
        if (!entry->caption) return;   // the widget stays where it was
        char text[1024] = {};
        if (WnWindow h = windowOf(widget)) WnGetWindowText(h, text, sizeof text);
        // Works on a copy of the window text, so the marker stays in the widget's own title and is
        // filled in anew on every pass.
        ExpandCaption(text, sizeof text, m_entity);
        WnSetWindowText(entry->caption, text);
        WnDc labelDc = WnGetDC(entry->caption);
        // Measured in the label's own context: a text height of 13 gives a label 19 pixels high.
        const int labelHeight = (int)std::trunc(1.5 * textHeight(labelDc));
        WnReleaseDC(entry->caption, labelDc);
        WnShowWindow(entry->caption, WN_SW_SHOW);
        moveWindow(entry->caption, inner.left, inner.top, inner.right - inner.left, labelHeight, repaint);
        inner.top += labelHeight;
        // In a cell lower than the label the widget gets height 0 and not a negative one.
        if (inner.top > inner.bottom) inner.top = inner.bottom;
    }
    if (!paint) placeWidget(entry, inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top, repaint);
}

// The margins of padding, in the widget's background colour or the
// context's; left alone when the owner paints statics without background
// (answers WM_CTLCOLORSTATIC with the stock null brush) and the widget has
// no colour of its own.
void RcWndMgr::fillPadding(WnDc dc, RcWidget *widget, const WnRect &r, const WnRect &inner) {
    if (!dc) return;
    const uint32_t background = (uint32_t)widget->GetBGColour();
    // A value below 0x1000000 fits the three colour bytes and is the widget's own colour; a larger
    // one means it has none.
    const bool ownColour = background < 0x1000000u;
    if (!ownColour) {
        const WnResult answer = WnSendMessage(m_owner->m_hWnd, WN_WM_CTLCOLORSTATIC, (WnWParam)dc, 0);
        if (answer && reinterpret_cast<WnObject>(answer) == WnGetStockObject(WN_NULL_BRUSH)) return;
    }
    // The context is read only after the owner has answered the message, so a background colour
    // that the owner set on it in reply is the one used.
    WnBrush brush = WnCreateSolidBrush(ownColour ? (WnColour)background : WnGetBkColor(dc));
    if (!brush) return;
    fillStrips(dc, r, inner, brush);
    WnDeleteObject(brush);
}

// An etched frame: a dark line around the inner rectangle, d into it, open
// where the title goes, and a light line one pixel further in and out.
void RcWndMgr::drawFrame(WnDc dc, RcWndMgrNode *entry, const WnRect &inner, int t) {
    // The title is the text of the widget's window with the entity's name filled in. A widget
    // without a window gets a frame with an empty title.
    char text[1024] = {};
    if (WnWindow h = windowOf(entry->widget)) WnGetWindowText(h, text, sizeof text);
    ExpandCaption(text, sizeof text, m_entity);
    const int length = (int)std::strlen(text);
    WnSize size{};
    WnGetTextExtentPoint32(dc, text, length, &size);
    const int d = t / 2;
    const int left = inner.left, top = inner.top, right = inner.right, bottom = inner.bottom;
    // The line resumes where the title ends. With left 0, right 300, t 24 and a title 60 wide, the
    // text starts at 22 and x0 is 82. A title too wide for that moves x0 to the right corner, so
    // no line is drawn beside it.
    const int x0 = size.cx < (right - left) - t - 10 ? left + d + size.cx + 10 : right - d;
    WnPen dark = WnCreatePen(WN_PS_SOLID, 1, 0x666666);
    WnPen light = WnCreatePen(WN_PS_SOLID, 1, 0xCCCCCC);
    // Either pen may fail on its own, so whichever was made is deleted before giving up.
    if (!dark || !light) {
        if (dark) WnDeleteObject(dark);
        if (light) WnDeleteObject(light);
        return;
    }
    const WnObject previous = WnSelectObject(dc, dark);
    // One stroke goes from the end of the title clockwise round the frame and stops 10 pixels past
    // the left corner, where the title begins.
    const WnPoint darkLine[] = {{x0, top + d},        {right - d, top + d}, {right - d, bottom - d},
                                {left + d, bottom - d}, {left + d, top + d}, {left + d + 10, top + d}};
    WnPolyline(dc, darkLine, 6);
    WnSelectObject(dc, light);
    const int mode = WnSetBkMode(dc, WN_TRANSPARENT);
    WnTextOut(dc, left + d + 10, top + d / 4, text, length);
    WnSetBkMode(dc, mode);
    const WnPoint top1[] = {{x0, top + d + 1}, {right - d - 1, top + d + 1}};
    const WnPoint rightBottom[] = {
        {right - d + 1, top + d + 1}, {right - d + 1, bottom - d + 1}, {left + d + 1, bottom - d + 1}};
    const WnPoint leftTop[] = {
        {left + d + 1, bottom - d - 1}, {left + d + 1, top + d + 1}, {left + d + 11, top + d + 1}};
    WnPolyline(dc, top1, 2);
    WnPolyline(dc, rightBottom, 3);
    WnPolyline(dc, leftTop, 3);
    // The former pen goes back first, because a pen must not be deleted while it is selected into
    // a context.
    WnSelectObject(dc, previous);
    WnDeleteObject(dark);
    WnDeleteObject(light);
}

void RcWndMgr::placeWidget(RcWndMgrNode *entry, int x, int y, int w, int h, int repaint) {
    RcWidget *widget = entry->widget;
    WnWindow window = windowOf(widget);
    if (!window) return;
    int ew = w, eh = h;
    // Style bit 0x10 means the widget keeps its present size; without it the widget fills the
    // space given.
    if (widget->GetStyle() & 0x10) {
        WnRect cur{};
        WnGetWindowRect(window, &cur);
        ew = cur.right - cur.left, eh = cur.bottom - cur.top;
        if (entry->placement & RC_PLACE_CENTRE) {
            if (entry->placement & RC_PLACE_DROPDOWN) {
                // A drop-down's window height can include its list, so the middle is worked out
                // from an estimated height of the closed box.
                const int boxHeight = WnGetSystemMetrics(SM_CXSIZE) + 2 * WnGetSystemMetrics(WN_SM_CXBORDER);
                if (boxHeight < h) y += (h - boxHeight) / 2;
            } else {
                // A widget 100 wide in a cell 300 wide moves right by 100. A widget larger than
                // the cell keeps the cell's corner.
                if (ew < w) x += (w - ew) / 2;
                if (eh < h) y += (h - eh) / 2;
            }
        }
    }
    if (entry->placement & RC_PLACE_DROPDOWN) {
        // Leaves 3 pixels free at each side, so a width of 200 becomes 194. The extra 100 in
        // height is room for the list and does not show while the box is closed.
        x += 3;
        ew = w - 6;
        eh = h + 100;
    }
    if (entry->placement & RC_PLACE_SCROLL) {
        // The bars a widget larger than its cell needs.
        const RcRect size = widget->GetScrollWindowSize();
        const int sw = size.Width(), sh = size.Height();
        // Bit 1 asks for the horizontal bar and bit 2 for the vertical. Content of 500 by 100 in a
        // cell of 300 by 200 needs only the first. A content size of 0 asks for no bar.
        const int bars = (sw > 0 && sw > w ? 1 : 0) | (sh > 0 && sh > h ? 2 : 0);
        if (bars && placeScrolled(entry, bars, x, y, w, h, std::max(ew, sw), std::max(eh, sh), repaint)) return;
    }
    // Has to come before the move: the coordinates are those of the scroll window's parent, so the
    // widget must be its child again.
    takeScrollAway(entry);
    widget->MoveWindow(x, y, ew, eh, repaint);
    if (entry->dropZoneWindow && entry->dropZoneWindow->m_hWnd) {
        moveWindow(entry->dropZoneWindow->m_hWnd, x, y, ew, eh, repaint);
        // The move above left the z-order alone. This call has no such flag and a null place,
        // which means the top, so the drop zone comes to lie over the widget.
        WnSetWindowPos(entry->dropZoneWindow->m_hWnd, nullptr, 0, 0, 0, 0,
                       WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOACTIVATE);
    }
}

// All use of an entry's scroll window should go through here rather than through the field. The
// handle is tested first, so that the object is read only while its window exists.
RcScrollWindow *RcWndMgr::scrollWindow(RcWndMgrNode *entry) const {
    if (!entry->scroll) return nullptr;
    // A scroll window destroyed with its parent took its object with it.
    if (!WnIsWindow(entry->scrollHandle) || entry->scroll->m_hWnd != entry->scrollHandle) {
        entry->scroll = nullptr;
        entry->scrollHandle = nullptr;
    }
    return entry->scroll;
}

// True means the entry has been dealt with, even when memory ran out. False sends placeWidget on
// to place the widget without scrolling.
bool RcWndMgr::placeScrolled(RcWndMgrNode *entry, int bars, int x, int y, int w, int h, int width, int height,
                             int repaint) {
    RcWidget *widget = entry->widget;
    WnWindow window = windowOf(widget);
    RcScrollWindow *sw = scrollWindow(entry);
    if (!sw) {
        sw = new RcScrollWindow;
        if (!sw) return true;   // no memory: the widget stays where it was
        // The scroll window is made beside the widget, under the same parent, so x and y mean the
        // same for both.
        WcWnd *parent = WcWnd::FromHandle(WnGetParent(window));
        if (!parent || !sw->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL | WN_WS_HSCROLL,
                                   WnRect{0, 0, 0, 0}, parent, 0)) {
            delete sw;
            return false;
        }
        sw->RFM_ModifyStyle(0, 0x20000);
        sw->RFM_SetActive(1, 1);
        entry->scroll = sw;
        entry->scrollHandle = sw->m_hWnd;
    }
    WnWindow dropZone = entry->dropZoneWindow ? entry->dropZoneWindow->m_hWnd : nullptr;
    // On later passes the windows are already inside, and a needless change of parent is avoided.
    for (WnWindow h : {window, dropZone})
        if (h && WnGetParent(h) != sw->m_hWnd) WnSetParent(h, sw->m_hWnd);
    // The widget as large as its content, less the room of the bars; the
    // drop zone over all of it.
    widget->MoveWindow(0, 0, width - ((bars & 2) ? WnGetSystemMetrics(WN_SM_CXHSCROLL) : 0),
                       height - ((bars & 1) ? WnGetSystemMetrics(WN_SM_CYHSCROLL) : 0), repaint);
    if (dropZone) {
        moveWindow(dropZone, 0, 0, width, height, repaint);
        WnSetWindowPos(dropZone, nullptr, 0, 0, 0, 0, WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOACTIVATE);
    }
    sw->SetUp(bars, m_owner, WnRect{x, y, x + w, y + h}, widget);
    moveWindow(sw->m_hWnd, x, y, w, h, repaint);
    // layoutLeaf hides the scroll window while another entry has the cell, so it has to be shown
    // again when its own turn comes.
    if (!(WnGetWindowStyle(sw->m_hWnd) & WN_WS_VISIBLE)) WnShowWindow(sw->m_hWnd, WN_SW_SHOW);
    return true;
}

// Undoes placeScrolled: the windows inside go back to the scroll window's parent, and the scroll
// window is queued for destruction. An entry without one is left alone, so callers need not test.
void RcWndMgr::takeScrollAway(RcWndMgrNode *entry) {
    RcScrollWindow *sw = scrollWindow(entry);
    if (!sw) return;
    entry->scroll = nullptr;
    entry->scrollHandle = nullptr;
    // Its children are the widget's and the drop zone's windows (read from
    // the window, not from the widget, which may be gone already).
    if (WnWindow parent = WnGetParent(sw->m_hWnd)) {
        std::vector<WnWindow> children;
        // The children are collected before any is moved, since a change of parent alters the
        // sibling chain that the loop follows. The test stops a chain that comes round to its
        // first window.
        for (WnWindow c = WnGetWindow(sw->m_hWnd, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
            if (!children.empty() && c == children.front()) break;
            children.push_back(c);
        }
        for (WnWindow c : children) WnSetParent(c, parent);
    }
    // The scroll window lives on until FlushDestroyed, and the widget may be gone by then.
    sw->ForgetWidget();
    DestroyLater(sw);
}

// A hidden cell: the face colour with message 8142 in the middle.
void RcWndMgr::PaintHiddenCell(const WnRect &r) {
    OwnerDc owner(m_owner, m_paintDc, m_font);
    const WnDc dc = owner.dc();
    if (!dc) return;
    fillRect(dc, r, (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
    WcString text;
    RfGetNotifyResourceString(8142, text);
    WnRect box = r;
    // Transparent, so that the text does not paint its own background over the face colour.
    const int mode = WnSetBkMode(dc, WN_TRANSPARENT);
    WnDrawText(dc, text, -1, &box, WN_DT_CENTER | WN_DT_VCENTER | WN_DT_SINGLELINE);
    WnSetBkMode(dc, mode);
}

// Takes the id and distance that a bar posts after a drag. It changes only the stored split value;
// the panes move at the next layout pass. An unknown id is ignored.
RtStatus RcWndMgr::OnSplitter(int id, int delta) {
    RcWndMgrNode *node = nullptr;
    auto walk = [&](auto &self, RcWndMgrNode *n) -> void {
        if (!n || node || !isSplit(n)) return;
        if (n->bar && n->bar->Id() == id) {
            node = n;
            return;
        }
        self(self, n->first);
        self(self, n->second);
    };
    walk(walk, m_root);
    if (!node || !node->bar) return 0;
    if (!m_proportional) {
        node->split += delta;
        return 0;
    }
    const WnRect &a = node->bar->Area();
    const int L = node->bar->IsHorizontal() ? a.bottom - a.top : a.right - a.left;
    // The bar knows its area only from a layout pass, and an empty area would make the divisions
    // below fail.
    if (L <= 0) return 0;
    // With a split of 0.5 over 400 pixels, a drag of 30 gives 230 and a new split of 0.575. Past
    // either end the split stops one bar width short: with m_half 3 that is 394 or 6 of 400.
    const int p = (int)std::trunc(node->split * L) + delta;
    if (p > L) node->split = (double)(L - 2 * m_half) / L;
    else if (p < 0) node->split = (double)(2 * m_half) / L;
    else node->split = (double)p / L;
    return 0;
}

// ------------------------------------------------------------- searching

RcWidget *RcWndMgr::FindByKind(int kind) const {
    RcWidget *found = nullptr;
    eachEntry(m_root, [&](RcWndMgrNode *e) {
        // The kind -1 matches whatever widget comes first, which is the one in the first cell that
        // is not hidden.
        if (!found && e->widget && (kind == -1 || e->widget->GetType() == kind)) found = e->widget;
    });
    return found;
}

RcWidget *RcWndMgr::FindByClassKind(int kind) const {
    RcWidget *found = nullptr;
    eachEntry(m_root, [&](RcWndMgrNode *e) {
        // Differs from FindByKind only in comparing the base type, so one number can match several
        // types.
        if (!found && e->widget && (kind == -1 || e->widget->GetBaseType() == kind)) found = e->widget;
    });
    return found;
}

void RcWndMgr::CollectByKind(int kind, RcWidget **out, unsigned capacity, unsigned *count) const {
    if (!out || !count) return;
    eachEntry(m_root, [&](RcWndMgrNode *e) {
        // The count is taken over from the caller and raised, so several calls can fill one array.
        // With capacity 4 and a count of 3 only one more is stored, and the rest are dropped
        // without notice.
        if (*count < capacity && e->widget && e->widget->GetType() == kind) out[(*count)++] = e->widget;
    });
}

// ------------------------------------------------------------- histories

RcContainerHistory *RcWndMgr::CreateHistory() const {
    // The history mirrors the splits alone: a cell becomes null, so a tree without a split gives a
    // null history. The objects are new, and the caller receives the top one.
    auto make = [](auto &self, const RcWndMgrNode *n) -> RcContainerHistory * {
        if (!isSplit(n)) return nullptr;
        auto *h = new RcContainerHistory(n->split);
        if (!h) return nullptr;
        h->SetLeft(self(self, n->first));
        h->SetRight(self(self, n->second));
        return h;
    };
    return make(make, m_root);
}

RtStatus RcWndMgr::ApplyHistory(const RcContainerHistory *history) {
    auto apply = [](auto &self, RcWndMgrNode *n, const RcContainerHistory *h) -> void {
        // The walk ends where the history or the tree has no split, so trees of different shape
        // take only the values they have in common. The numbers are copied as they are, so both
        // must use the same unit, pixels or fractions.
        if (!h || !isSplit(n)) return;
        n->split = h->GetSplitVal();
        self(self, n->first, h->GetLeft());
        self(self, n->second, h->GetRight());
    };
    apply(apply, m_root, history);
    return 0;
}

// ------------------------------------------------- deferred destruction

RtStatus RcWndMgr::DestroyLater(WcWnd *window) {
    if (!window) return REFUSED;
    if (!m_pending) m_pending = new RcGenListHdlr(2);
    if (!m_pending) return 0;
    RcGenListEntry *e = m_pending->Add();
    if (!e) return NO_MEMORY;
    e->data[0] = reinterpret_cast<RcGenListSlot>(window);
    // The handle is kept beside the object so that FlushDestroyed can tell whether the window has
    // gone in the meantime.
    e->data[1] = reinterpret_cast<RcGenListSlot>(window->m_hWnd);
    if (window->m_hWnd) {
        // Shrunk and hidden at once, so that the window is out of sight although it still exists.
        moveWindow(window->m_hWnd, 0, 0, 0, 0, 1);
        WnShowWindow(window->m_hWnd, WN_SW_HIDE);
    }
    return 0;
}

void RcWndMgr::FlushDestroyed() {
    if (!m_pending) return;
    while (RcGenListEntry *e = m_pending->Head()) {
        auto *w = reinterpret_cast<WcWnd *>(e->data[0]);
        auto h = reinterpret_cast<WnWindow>(e->data[1]);
        // The entry leaves the list before the window is destroyed, so messages sent by the
        // destruction cannot meet it again. The head is read anew each round, which also takes in
        // windows queued meanwhile.
        m_pending->Remove(e);
        // The object is read only when its handle is still a window, because an object may have
        // gone together with its window. A handle that now belongs to something else is left
        // alone.
        if (h && WnIsWindow(h) && w && w->m_hWnd == h) w->DestroyWindow();
    }
    delete m_pending;
    m_pending = nullptr;
}

// Replaces the marker in place, within size bytes. A text without the marker is not changed.
void RcWndMgr::ExpandCaption(char *text, size_t size, RtEntity *entity) {
    if (!text || !size) return;
    char *marker = std::strstr(text, "#z");
    if (!marker) return;
    RtData name{};
    const bool named = entity && RiEntityGetVariable(entity, 0x8001u, &name) == 0 && name.u.str;
    const bool atEnd = marker[2] == '\0';
    // Without a name, or with text after the marker, the two marker characters just become spaces.
    // The name was handed out by the query and has to be freed here too.
    if (!named || !atEnd) {
        marker[0] = marker[1] = ' ';
        if (named) RiGStringDestroy(name.u.str);
        return;
    }
    std::string result(text, (size_t)(marker - text));
    // With the entity name "bolt", "Part#z" becomes "Part: bolt", and "#z" alone becomes the name
    // with a space on either side.
    if (result.empty()) result = std::string(" ") + name.u.str + " ";
    else result += std::string(": ") + name.u.str;
    RiGStringDestroy(name.u.str);
    // The result was built in a string of its own because it can be longer than the buffer; what
    // does not fit is cut off here.
    std::snprintf(text, size, "%s", result.c_str());
}
