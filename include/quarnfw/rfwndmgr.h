/*
 * rfwndmgr.h - the split-tree layout of a framework container window: its
 * widgets sit in cells of a tree whose inner nodes split their rectangle
 * side by side or one above the other at a split value (a fraction of the
 * area in proportional mode, else pixels), with a splitter bar between the
 * two sides; a cell may hold several widgets of which one is shown.
 */
#ifndef QUARN_RFWNDMGR_H
#define QUARN_RFWNDMGR_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfgenlist.h"
#include "quarnfw/rfhistory.h"
#include "quarnwin.h"

class WcWnd;
class WcFont;
class RcWidget;
class RcScrollWindow;

// Placement flags of a widget in its cell.
enum : uint32_t {
    RC_PLACE_LEFT = 0x1,
    RC_PLACE_RIGHT = 0x2,
    RC_PLACE_TOP = 0x4,
    RC_PLACE_BOTTOM = 0x8,
    RC_PLACE_SHARE = 0x10,
    RC_PLACE_COLLAPSED = 0x20,
    RC_PLACE_BORDER = 0x40,
    RC_PLACE_SCROLL = 0x80,
    RC_PLACE_DROPDOWN = 0x100,
    RC_PLACE_CENTRE = 0x200,
    RC_PLACE_CLIENTEDGE = 0x400,
    RC_PLACE_NOCAPTION = 0x800
};

// The bar between the two sides of a split: a child of the laid-out window.
// Dragging it posts framework message 0xC005E {bar id, delta} to the owner.
class RC_API RcSplitWnd {
public:
    RC_KERNEL_ALLOCATION
    RcSplitWnd(WcWnd *owner, int id, int horizontal);
    ~RcSplitWnd();
    RcSplitWnd(const RcSplitWnd &) = delete;
    RcSplitWnd &operator=(const RcSplitWnd &) = delete;

    bool Create();
    WnWindow Window() const { return m_window; }
    int Id() const { return m_id; }
    int IsHorizontal() const { return m_horizontal; }
    void SetArea(const WnRect &area) { m_area = area; }
    const WnRect &Area() const { return m_area; }
    void Move(const WnRect &r, int repaint);
    void Enable(int on) { m_enabled = on; }

private:
    static WnResult procedure(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam);
    void drag(WnPoint press);   // from the press, in our loop

    WcWnd *m_owner;
    int m_enabled = 1;
    WnWindow m_window = nullptr;
    int m_id;
    int m_horizontal;
    WnRect m_area{0, 0, 0, 0};
};

struct RcWndMgrNode;

class RC_API RcWndMgr {
public:
    RC_KERNEL_ALLOCATION
    RcWndMgr();
    ~RcWndMgr();
    RcWndMgr(const RcWndMgr &) = delete;
    RcWndMgr &operator=(const RcWndMgr &) = delete;

    RtStatus Initialise(WcWnd *owner, uint32_t styleLow, uint32_t styleHigh);
    RtStatus AddWidget(RcWidget *widget, RcWidget *relative, uint32_t placement, double split);
    RtStatus RemoveWidget(RcWidget *widget, int hideOnly);
    RtStatus ReplaceWidget(RcWidget *newWidget, RcWidget *oldWidget);
    RtStatus RemoveAllWidgets(int destroy);
    RtStatus ModifyPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add);
    // Attaches a drop zone (kind 16) to the widget's cell: the layout keeps
    // it over the widget. 0x40000002 for a null argument, another kind, a
    // drop zone some cell has already or a widget not in the tree.
    RtStatus SetDropZone(RcWidget *widget, RcWidget *dropZone);
    // A layout pass inside the rectangle (null: the owner's client area).
    RtStatus ReDraw(const WnRect *rect, int repaint);
    // The paint pass: the rectangles of the layout pass, with the cells'
    // decorations (padding margins, frames and titles, hidden cells) drawn
    // on dc, or on a device context of the owner when dc is null; nothing
    // is moved or invalidated, so a paint handler may run it.
    RtStatus RePaint(const WnRect *rect, WnDc dc = nullptr);
    // Places one widget again in the rectangle its cell had at the last
    // layout pass; 0x40000002 for a widget not in the tree or without window.
    RtStatus ReDrawWidget(RcWidget *widget, int repaint);
    RtStatus OnSplitter(int id, int delta);
    // Takes every widget out of its scroll window (the window goes at the
    // next layout pass).
    RtStatus PreSetActive();
    RcWidget *FindByKind(int kind) const;
    RcWidget *FindByClassKind(int kind) const;
    void CollectByKind(int kind, RcWidget **out, unsigned capacity, unsigned *count) const;
    void SetEntity(RtEntity *entity) { m_entity = entity; }
    void DeleteEntity(RtEntity *entity) {
        if (m_entity == entity) m_entity = nullptr;
    }
    RcContainerHistory *CreateHistory() const;
    RtStatus ApplyHistory(const RcContainerHistory *history);
    // Queues a window to be destroyed at the next layout pass (moved out of
    // sight meanwhile); FlushDestroyed destroys the queued ones.
    RtStatus DestroyLater(WcWnd *window);
    void FlushDestroyed();
    // "#z" at the end of a caption becomes ": " and the entity's name.
    static void ExpandCaption(char *text, size_t size, RtEntity *entity);

    void SetSplitterHalfWidth(int h) { m_half = h; }
    int SplitterHalfWidth() const { return m_half; }
    void SetProportional(int on) { m_proportional = on; }
    void SetFont(WcFont *font) { m_font = font; }
    uint32_t Style() const { return m_style; }
    void SetStyleBits(uint32_t mask, uint32_t value) { m_style = (m_style & ~mask) | (value & mask); }
    RcWndMgrNode *Root() const { return m_root; }

private:
    RcWndMgrNode *find(const RcWidget *widget) const;
    RtStatus split(RcWndMgrNode *entry, RcWidget *widget, uint32_t placement, double value);
    // The passes share their geometry; paint only draws.
    void layout(RcWndMgrNode *node, WnRect r, int repaint, bool paint);
    void layoutLeaf(RcWndMgrNode *node, WnRect r, int repaint, bool paint);
    void layoutCell(RcWndMgrNode *entry, WnRect r, int repaint, bool paint);
    // The framed cell's frame and title around the inner rectangle.
    void drawFrame(WnDc dc, RcWndMgrNode *entry, const WnRect &inner, int t);
    // The padding margins of the cell r around inner.
    void fillPadding(WnDc dc, RcWidget *widget, const WnRect &r, const WnRect &inner);
    void placeWidget(RcWndMgrNode *entry, int x, int y, int w, int h, int repaint);
    // The entry's scroll window, or null when it has none (or it is gone).
    RcScrollWindow *scrollWindow(RcWndMgrNode *entry) const;
    // Places the widget in a scroll window (made on first use) for the bars
    // needed; false when there is none to place it in.
    bool placeScrolled(RcWndMgrNode *entry, int bars, int x, int y, int w, int h, int width, int height, int repaint);
    // Moves the entry's windows out of its scroll window into that window's
    // parent and queues the scroll window to be destroyed.
    void takeScrollAway(RcWndMgrNode *entry);
    void PaintHiddenCell(const WnRect &r);
    void freeTree(RcWndMgrNode *node);
    void lock(int on);

    WcWnd *m_owner = nullptr;
    WcFont *m_font = nullptr;
    RcWndMgrNode *m_root = nullptr;
    int m_nextSplitter = 0;
    int m_half = 1;
    int m_proportional = 0;
    RtEntity *m_entity = nullptr;
    uint32_t m_style = 0;
    uint32_t m_styleHigh = 0;
    RcGenListHdlr *m_pending = nullptr;
    WnDc m_paintDc = nullptr;   // during a paint pass given a context
};

#endif
