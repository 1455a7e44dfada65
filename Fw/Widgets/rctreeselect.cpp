// rctreeselect.cpp - the entity tree's own multiple selection and the
// mouse, keyboard and timer input that drives it.
//
// Any number of visible items may carry the tree view's selected bit; the
// tree view's caret is one of them and the anchor is where a range
// selection starts. The control moves the caret through the tree view and
// keeps the other items' bits itself, so that the tree view's own caret
// moves (which clear the bit of the item they leave) are always followed by
// putting back the bits that should stay.

#include <cstdlib>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftreectrl.h"
#include "rcentityview.h"

namespace {

constexpr RtStatus UNKNOWN_VALUE = 2;
constexpr RtStatus REFUSED = 0x40000002;
constexpr uint32_t VALUE_SELECTION = 6;
constexpr uint32_t STATE_IMAGE_MASK = WN_TVIS_STATEIMAGEMASK;
// The state image index sits in bits 12 to 15 of an item's state: index 1 is the ticked box, index
// 2 the empty one, and 0 means that the row has no box at all.
constexpr uint32_t STATE_IMAGE_TICKED = 1u << 12, STATE_IMAGE_EMPTY = 2u << 12;
// The part of a row the tick box takes (the layer names only its sum,
// WN_TVHT_ONITEM, with the icon and the label).
constexpr uint32_t ON_STATE_ICON = WN_TVHT_ONITEM & ~(uint32_t)(WN_TVHT_ONITEMICON | WN_TVHT_ONITEMLABEL);

// The key state is a signed 16-bit value whose top bit means "down", so a held key reads as
// negative. The low toggle bit does not disturb this test.
bool keyHeld(int virtualKey) { return WnGetKeyState(virtualKey) < 0; }

bool isPageKey(unsigned key) { return key == WN_VK_PRIOR || key == WN_VK_NEXT; }
bool isLineKey(unsigned key) { return key == WN_VK_UP || key == WN_VK_DOWN; }

// Coordinates are taken as signed values, since a point left of or above the client area is
// negative while the mouse is captured.
WnPoint pointOf(WnLParam lParam) { return WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)}; }

}   // namespace

// ------------------------------------------------------------ item tests

int RcTreeCtrl::IsSelectable(WnTreeItem item) {
    // An item without an entity is never selectable, whatever the mask holds.
    RtEntity *entity = ItemEntity(item);
    return entity && TypeInMask(m_selectionMask, EntityType(entity)) ? 1 : 0;
}

WnTreeItem RcTreeCtrl::GetCaretItem() { return m_hWnd ? GetNextItem(nullptr, WN_TVGN_CARET) : nullptr; }

// ------------------------------------------------------------ the selected items

int RcTreeCtrl::GetSelectedCount() {
    int count = 0;
    // The walk follows rows whose parents are all open, whether or not they are scrolled into
    // view. A selected bit below a collapsed parent is therefore not counted, and the other walks
    // from the root here share that limit.
    for (WnTreeItem item = GetNextItem(nullptr, WN_TVGN_ROOT); item; item = GetNextItem(item, WN_TVGN_NEXTVISIBLE))
        if (ItemState(item, WN_TVIS_SELECTED)) ++count;
    return count;
}

WnTreeItem RcTreeCtrl::GetFirstSelectedItem() {
    for (WnTreeItem item = GetNextItem(nullptr, WN_TVGN_ROOT); item; item = GetNextItem(item, WN_TVGN_NEXTVISIBLE))
        if (ItemState(item, WN_TVIS_SELECTED)) return item;
    return nullptr;
}

// The search starts after the given item, which need not be selected itself. Passing each answer
// back in visits the selected rows from top to bottom and ends with null.
WnTreeItem RcTreeCtrl::GetNextSelectedItem(WnTreeItem item) {
    if (!item) return nullptr;
    for (item = GetNextItem(item, WN_TVGN_NEXTVISIBLE); item; item = GetNextItem(item, WN_TVGN_NEXTVISIBLE))
        if (ItemState(item, WN_TVIS_SELECTED)) return item;
    return nullptr;
}

WnTreeItem RcTreeCtrl::GetPrevSelectedItem(WnTreeItem item) {
    if (!item) return nullptr;
    for (item = GetNextItem(item, WN_TVGN_PREVIOUSVISIBLE); item; item = GetNextItem(item, WN_TVGN_PREVIOUSVISIBLE))
        if (ItemState(item, WN_TVIS_SELECTED)) return item;
    return nullptr;
}

// Each entity goes in front of the list, so the list runs from the lowest selected row to the
// topmost. It is null when nothing is selected. The caller owns it and must release it with
// RiEntityRefDestroy, or keep it as RFM_GetValue does.
RtEntityRef *RcTreeCtrl::GetSelectedEntityRef() {
    RtEntityRef *list = nullptr;
    for (WnTreeItem item = GetFirstSelectedItem(); item; item = GetNextSelectedItem(item)) {
        RtEntity *entity = ItemEntity(item);
        if (!entity) continue;
        // A failed prepend answers null: the list made so far is kept.
        if (RtEntityRef *head = RiEntityRefPrepend(list, entity)) list = head;
    }
    return list;
}

// Clears bits and nothing else: the caret and the anchor stay where they are. Callers that want a
// selection afterwards have to set a bit again, even on the item that is still the caret.
void RcTreeCtrl::ClearSelection(int) {
    for (WnTreeItem item = GetNextItem(nullptr, WN_TVGN_ROOT); item; item = GetNextItem(item, WN_TVGN_NEXTVISIBLE))
        if (ItemState(item, WN_TVIS_SELECTED)) SetItemState(item, 0, WN_TVIS_SELECTED);
}

// ------------------------------------------------------------ changing it

int RcTreeCtrl::SelectItemEx(WnTreeItem item, int keep) {
    if (!m_hWnd) return 0;
    const WnTreeItem caret = GetCaretItem();
    // On the item that is already the caret, keep leaves everything alone and answers 0. Without
    // keep the tree loses its caret altogether, while the anchor stays.
    if (item == caret) {
        if (keep) return 0;
        SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, 0);
        return 1;
    }
    SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)item);
    m_anchor = item;
    // The tree view took the bit of the item it left.
    if (caret) SetItemState(caret, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
    return 1;
}

int RcTreeCtrl::SelectItems(WnTreeItem from, WnTreeItem to) {
    if (!m_hWnd || !from || !to) return 0;
    // Both ends must be rows of the tree (every parent open).
    bool fromSeen = false, toSeen = false;
    // One pass over the rows finds both ends, in whichever order they come. Nothing has been
    // changed when the answer is 0, so SelectMultiple can still fall back to a range of one item.
    for (WnTreeItem item = GetNextItem(nullptr, WN_TVGN_ROOT); item; item = GetNextItem(item, WN_TVGN_NEXTVISIBLE)) {
        fromSeen = fromSeen || item == from;
        toSeen = toSeen || item == to;
    }
    if (!fromSeen || !toSeen) return 0;
    // The caret first: its move clears the bit of the item it leaves.
    if (IsSelectable(to)) SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)to);
    // The first end met opens the range and the second closes it, so the order of from and to does
    // not matter. With rows A to E, from D and to B: B opens, C is inside, D closes, and B, C and
    // D end up selected while A and E lose their bits. With from equal to to, inside stays false
    // and that single row counts through end.
    bool inside = false;
    for (WnTreeItem item = GetNextItem(nullptr, WN_TVGN_ROOT); item; item = GetNextItem(item, WN_TVGN_NEXTVISIBLE)) {
        const bool end = item == from || item == to;
        const bool in = inside || end;
        if (end && (from == to || inside)) inside = false;
        else if (end) inside = true;
        // Only selectable items are ever part of the selection.
        const bool selected = in && IsSelectable(item);
        // The state is compared first so that a row already right is not written again. Rows
        // outside the range are cleared here too, which is why callers need no ClearSelection
        // before.
        if ((ItemState(item, WN_TVIS_SELECTED) != 0) != selected)
            SetItemState(item, selected ? WN_TVIS_SELECTED : 0, WN_TVIS_SELECTED);
    }
    return 1;
}

void RcTreeCtrl::SelectMultiple(WnTreeItem item, unsigned keyFlags, int x, int y) {
    // An item that may not be selected leaves the present selection untouched, also on a plain
    // click.
    if (!m_hWnd || !IsSelectable(item)) return;
    const WnTreeItem caretAtEntry = GetCaretItem();
    const bool multiple = HasStyle(RC_TREE_MULTIPLE_SELECTION);
    // Held at 0 while the caret and the bits move, and back at 1 before the one closing notice
    // below. A new early return between the two would leave it at 0.
    m_notifySelection = 0;
    if ((keyFlags & RC_TREE_KEY_SHIFT) && multiple) {
        // The anchor is not moved by a range, so further Shift clicks start from the same row.
        // With the anchor on row 3, Shift on row 6 selects 3 to 6, and Shift on row 2 then selects
        // 2 to 3.
        const WnTreeItem from = m_anchor ? m_anchor : caretAtEntry;
        // Without anchor or caret, or with an anchor no longer shown, the
        // range is the item alone.
        if (!SelectItems(from ? from : item, item)) {
            SelectItems(item, item);
            m_anchor = item;
        }
    } else if ((keyFlags & RC_TREE_KEY_CONTROL) && multiple) {
        notifyParent(WN_TVN_SELCHANGING, WN_TVC_BYMOUSE, nullptr, item, WnPoint{x, y});
        if (!ItemState(item, WN_TVIS_SELECTED)) {
            // Has to be read before the caret moves, because the move clears the bit of the item
            // it leaves and the old state could no longer be told.
            const bool caretSelected = caretAtEntry && ItemState(caretAtEntry, WN_TVIS_SELECTED);
            SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)item);
            SetItemState(item, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
            // The previous caret keeps the state it had.
            if (caretAtEntry && caretAtEntry != item && caretSelected)
                SetItemState(caretAtEntry, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
        } else {
            // The bit goes but the caret is not moved, so the caret can be an unselected item.
            // That is why the branch above checks the old caret's state before putting its bit
            // back.
            SetItemState(item, 0, WN_TVIS_SELECTED);
        }
        // A Control click sets a range start when there is none yet; an existing anchor stays for
        // the next Shift click.
        if (!m_anchor) m_anchor = item;
    } else {
        // The caret move clears just the bit of the item it leaves, so the other rows of a
        // multiple selection have to be cleared here.
        ClearSelection(0);
        SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)item);
        SetItemState(item, WN_TVIS_SELECTED, WN_TVIS_SELECTED);   // also when it was the caret already
        m_anchor = item;
    }
    m_notifySelection = 1;
    notifyParent(WN_TVN_SELCHANGED, WN_TVC_UNKNOWN, caretAtEntry, item, WnPoint{0, 0});
}

// ------------------------------------------------------------ reporting it

void RcTreeCtrl::UpdateSelection() {
    if (!m_hWnd) return;
    // What the parent gets depends on the count: with nothing selected the tree's own entity, with
    // one item that item's entity, with more a list and no single entity. The sender is this
    // control's WcWnd address, the value RFM_SelectEntity compares so that it ignores its own
    // message.
    const int count = GetSelectedCount();
    if (count == 0) {
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESELECTENTITY, nullptr, m_pEntity,
                                (RtMessageValue) static_cast<WcWnd *>(this), 0, 0);
    } else if (count == 1) {
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESELECTENTITY, nullptr, ItemEntity(GetFirstSelectedItem()),
                                (RtMessageValue) static_cast<WcWnd *>(this), 0, 0);
    } else {
        RtEntityRef *list = GetSelectedEntityRef();
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESELECTENTITY, list, nullptr,
                                (RtMessageValue) static_cast<WcWnd *>(this), 0, 0);
        // The list lives for the length of the send, so a receiver that needs it longer has to
        // make its own copy.
        if (list) RiEntityRefDestroy(list);
    }
}

void RcTreeCtrl::UpdateSetEntity() {
    if (!m_hWnd) return;
    // The same three cases as in UpdateSelection, sent as the message that follows a double click.
    // The list is again released as soon as the send returns.
    const int count = GetSelectedCount();
    if (count == 0) {
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESETENTITY, nullptr, m_pEntity,
                                (RtMessageValue) static_cast<WcWnd *>(this), 0, 0);
    } else if (count == 1) {
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESETENTITY, nullptr, ItemEntity(GetFirstSelectedItem()),
                                (RtMessageValue) static_cast<WcWnd *>(this), 0, 0);
    } else {
        RtEntityRef *list = GetSelectedEntityRef();
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESETENTITY, list, nullptr,
                                (RtMessageValue) static_cast<WcWnd *>(this), 0, 0);
        if (list) RiEntityRefDestroy(list);
    }
}

RtStatus RcTreeCtrl::RFM_GetValue(uint32_t id, RtData *value) {
    if (id != VALUE_SELECTION) return UNKNOWN_VALUE;
    if (!value) return REFUSED;
    // The control owns the list it hands out and releases it at the next request. The pointer a
    // caller received is valid until then, and the caller must not destroy it.
    if (m_valueList) RiEntityRefDestroy(m_valueList);
    m_valueList = GetSelectedEntityRef();
    value->type = RI_TYPE_GENERICPTR;
    // Null when nothing is selected, although the status is still 0.
    value->u.ptr = m_valueList;
    return 0;
}

// ------------------------------------------------------------ neighbours

WnTreeItem RcTreeCtrl::GetNextSelectableItem(WnTreeItem item) {
    // The given item itself counts. A caller that wants to move on has to step one row first, as
    // the line keys do; the page keys pass the row they landed on.
    for (; item; item = GetNextItem(item, WN_TVGN_NEXTVISIBLE))
        if (IsSelectable(item)) return item;
    return nullptr;
}

WnTreeItem RcTreeCtrl::GetPrevSelectableItem(WnTreeItem item) {
    for (; item; item = GetNextItem(item, WN_TVGN_PREVIOUSVISIBLE))
        if (IsSelectable(item)) return item;
    return nullptr;
}

WnTreeItem RcTreeCtrl::GetNextVisibleSiblingItem(WnTreeItem item) {
    if (!item) return nullptr;
    // After the last sibling the answer is the parent, not the row below. For the last top-level
    // item it is null.
    const WnTreeItem next = GetNextItem(item, WN_TVGN_NEXT);
    return next ? next : GetNextItem(item, WN_TVGN_PARENT);
}

WnTreeItem RcTreeCtrl::GetPrevVisibleSiblingItem(WnTreeItem item) {
    if (!item) return nullptr;
    // Mirrors the method above: a first child answers its parent, and the first top-level item
    // answers null.
    const WnTreeItem previous = GetNextItem(item, WN_TVGN_PREVIOUS);
    return previous ? previous : GetNextItem(item, WN_TVGN_PARENT);
}

// ------------------------------------------------------------ tick boxes

void RcTreeCtrl::ToggleCheckState(WnTreeItem item, RtEntity *entity) {
    if (!m_hWnd || !item) return;
    int notify = 0, ticked = 0;
    // When toggledTick answers false, neither the image nor the parent is touched. Otherwise it
    // has filled in the new state and whether the parent is to be told.
    if (!rcview::toggledTick<RcWidgetTreeCtrl>(m_tickToggleFunc, this, entity, &notify, &ticked)) return;
    SetItemState(item, ticked ? STATE_IMAGE_TICKED : STATE_IMAGE_EMPTY, STATE_IMAGE_MASK);
    if (notify) RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

// ------------------------------------------------------------ the mouse

WnResult RcTreeCtrl::OnLButtonDown(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    const WnPoint point = pointOf(lParam);
    // Together with m_pressed and m_pressPoint this lets OnMouseMoveMessage recognise a drag; the
    // release resets it.
    m_leftDrag = 1;
    WnTvHitTestInfo hit{};
    hit.pt = point;
    SendMessage(WN_TVM_HITTEST, 0, (WnLParam)&hit);
    const WnTreeItem item = hit.hItem;
    const bool plain = !(wParam & (RC_TREE_KEY_SHIFT | RC_TREE_KEY_CONTROL));
    if (plain && item && (WcWnd::GetStyle() & WN_TVS_EDITLABELS) && (hit.flags & WN_TVHT_ONITEMLABEL) &&
        item == GetCaretItem()) {
        // A click on the caret's label: a rename unless a double click or
        // a drag follows.
        m_pressed = item;
        m_pressPoint = point;
        m_deferredSelect = 0;
        // The flag is carried through three messages: set here, turned into a timer by
        // OnLButtonUp, and used up by OnTimerMessage. Another press or a double click before the
        // timer fires clears it.
        m_pendingRename = 1;
        SetItemState(item, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
        UpdateSelection();
        return 0;
    }
    m_pendingRename = 0;
    if (item && (hit.flags & WN_TVHT_ONITEM)) {
        SetFocus();
        m_pressed = item;
        m_pressPoint = point;
        // An unselected item is selected on the press, so that a drag starting now already takes
        // it along. For a selected one the choice waits for OnLButtonUp.
        if (ItemState(item, WN_TVIS_SELECTED)) {
            // Decided on release, so that dragging a multiple selection keeps it.
            m_deferredSelect = 1;
        } else {
            m_deferredSelect = 0;
            SelectMultiple(item, (unsigned)wParam, point.x, point.y);
        }
        // The press is not passed to the tree view, which would otherwise move the caret and the
        // bits by its own single-selection rules.
        return 0;
    }
    return Default();   // expand buttons and empty space
}

WnResult RcTreeCtrl::OnLButtonUp(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    const WnPoint point = pointOf(lParam);
    m_leftDrag = 0;
    // Exactly one of three endings applies: the postponed selection, the waiting rename, or a
    // report of what the press or a drag left behind.
    if (m_deferredSelect) {
        m_deferredSelect = 0;
        // The modifiers are those held at the release. A plain click reduces a multiple selection
        // to this item, a Control click takes the item out of it.
        if (m_pressed) SelectMultiple(m_pressed, (unsigned)wParam, point.x, point.y);
        UpdateSelection();
    } else if (m_pendingRename) {
        // The caret alone stays selected while the rename waits; the parent
        // hears of it when a multiple selection went.
        const bool others = GetSelectedCount() > 1;
        const WnTreeItem caret = GetCaretItem();
        ClearSelection(0);
        if (caret) SetItemState(caret, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
        if (others) UpdateSelection();
        // The wait lasts one double-click time, so that a second click can still cancel the
        // rename.
        m_renameTimer = WnSetTimer(m_hWnd, RC_TREE_TIMER_RENAME, WnGetDoubleClickTime(), nullptr);
    } else {
        UpdateSelection();
    }
    m_pressed = nullptr;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEMESSAGE, WN_WM_LBUTTONUP, 0, 0, 0);

    if (HasStyle(RC_TREE_TICK_BOXES)) {
        WnTvHitTestInfo hit{};
        hit.pt = point;
        SendMessage(WN_TVM_HITTEST, 0, (WnLParam)&hit);
        if (hit.hItem && (hit.flags & ON_STATE_ICON)) {
            // The toggle covers the whole selection: with three rows selected, a click on the box
            // of one of them toggles the entities of all three.
            RtEntityRef *list = GetSelectedEntityRef();
            for (RtEntityRef *r = list; r; r = r->next) {
                // Every item of the entity shows the answer of one toggle
                // (toggling per item would turn an entity shown twice back).
                WnTreeItem first = nullptr, after = nullptr;
                // The item just found goes back in as the place to continue from. Without that the
                // search would find the same item again and never end.
                for (WnTreeItem at = FindItem(r->entity, &after, nullptr, 1); at;
                     at = FindItem(r->entity, &after, nullptr, 1)) {
                    after = at;
                    // Zero here means a row without a tick box, which must not be given one.
                    if (!ItemState(at, STATE_IMAGE_MASK)) continue;
                    if (!first) {
                        first = at;
                        ToggleCheckState(at, r->entity);
                    } else {
                        // Copies the image the first item has now. If its toggle was refused, that
                        // is the old image and the rows still agree.
                        SetItemState(at, ItemState(first, STATE_IMAGE_MASK), STATE_IMAGE_MASK);
                    }
                }
            }
            if (list) RiEntityRefDestroy(list);
        }
    }
    if (HasStyle(RC_TREE_DRAG_SCROLL)) StopDragScroll();
    return Default();
}

WnResult RcTreeCtrl::OnLButtonDblClk(WnWParam, WnLParam) {
    RcResourceGuard guard;
    // The first click may already have started the rename timer. It is left to run, finds the flag
    // cleared and opens no editor.
    m_pendingRename = 0;
    const WnResult result = Default();   // expands or collapses
    UpdateSetEntity();
    return result;
}

WnResult RcTreeCtrl::OnRButtonDown(WnWParam, WnLParam lParam) {
    RcResourceGuard guard;
    const WnPoint point = pointOf(lParam);
    m_rightDrag = 1;
    WnTvHitTestInfo hit{};
    hit.pt = point;
    SendMessage(WN_TVM_HITTEST, 0, (WnLParam)&hit);
    // With two or more rows selected a right press leaves the caret and the selection alone, so
    // that whatever follows applies to all of them.
    if (hit.hItem && (hit.flags & WN_TVHT_ONITEM) && GetSelectedCount() < 2 && IsSelectable(hit.hItem)) {
        m_pressed = hit.hItem;
        SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)hit.hItem);
    }
    m_pressPoint = point;
    return Default();
}

WnResult RcTreeCtrl::OnRButtonUp(WnWParam, WnLParam) {
    RcResourceGuard guard;
    m_rightDrag = 0;
    m_pressed = nullptr;
    return Default();
}

WnResult RcTreeCtrl::OnMouseMoveMessage(WnWParam, WnLParam lParam) {
    RcResourceGuard guard;
    const WnPoint point = pointOf(lParam);
    // The distance must exceed the system's drag size on one axis. With a size of 4 and a press at
    // x 100, x 104 is still a click and x 105 begins a drag.
    if (m_pressed && !m_menuActive && (m_leftDrag || m_rightDrag) &&
        (std::abs(point.x - m_pressPoint.x) > WnGetSystemMetrics(WN_SM_CXDRAG) ||
         std::abs(point.y - m_pressPoint.y) > WnGetSystemMetrics(WN_SM_CYDRAG))) {
        // The release after a drag must not reduce the selection to the pressed item.
        m_deferredSelect = 0;
        const WnTreeItem item = m_pressed;
        if (WnGetParent(m_hWnd) && !(WcWnd::GetStyle() & WN_TVS_DISABLEDRAGDROP)) {
            notifyParent(WN_TVN_BEGINDRAG, 0, nullptr, item, point);
            // The control's own notices are not reflected back to it, so
            // it starts the drag itself.
            WnNmTreeView notice = makeNotice(WN_TVN_BEGINDRAG, 0, nullptr, item, point);
            OnBeginDrag(&notice);
        }
        // Forgetting the item keeps further moves of the same press from starting a second drag.
        m_pressed = nullptr;
    }
    return Default();
}

// ------------------------------------------------------------ the keyboard

WnResult RcTreeCtrl::OnGetDlgCode(WnWParam, WnLParam) { return Default() | WN_DLGC_WANTALLKEYS; }

WnResult RcTreeCtrl::OnKeyDownMessage(WnWParam wParam, WnLParam) {
    RcResourceGuard guard;
    const unsigned key = (unsigned)wParam;
    // The key message carries no modifier state, so both keys are read separately.
    const bool shift = keyHeld(WN_VK_SHIFT), control = keyHeld(WN_VK_CONTROL);
    const bool multiple = HasStyle(RC_TREE_MULTIPLE_SELECTION);

    // 1. The parent hears of every key; copy and paste only for entities
    // that may be cut or copied.
    bool tell = true;
    if (control && (key == 'C' || key == 'V') && GetSelectedCount() > 0) {
        // The caret's entity alone decides, even when several items are selected. With nothing
        // selected the key is passed on unchecked.
        RtEntity *entity = ItemEntity(GetCaretItem());
        tell = entity && TypeInMask(m_cutCopyMask, EntityType(entity));
    }
    if (tell) RfSendGenMsgToParent(this, RFM_ID_UPDATEMESSAGE, WN_WM_KEYDOWN, (RtMessageValue)key, 0, 0);

    // 2.
    if (key == WN_VK_ESCAPE && HasStyle(RC_TREE_DRAG_SCROLL)) StopDragScroll();

    // 3. A page at a time.
    if (isPageKey(key)) {
        const WnTreeItem caretAtEntry = GetCaretItem();
        m_notifySelection = 0;
        WnResult result;
        if (shift && multiple) {
            const bool caretSelected = caretAtEntry && ItemState(caretAtEntry, WN_TVIS_SELECTED);
            // The tree view finds the new row, since it knows the page size. Its caret move takes
            // the old caret's bit, and SelectItems then sets the whole range from the anchor to
            // the new caret.
            result = Default();
            if (caretAtEntry && caretSelected) SetItemState(caretAtEntry, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
            const WnTreeItem caret = GetCaretItem();
            const WnTreeItem from = m_anchor ? m_anchor : caretAtEntry;
            if (caret) SelectItems(from ? from : caret, caret);
        } else {
            // Must come before the default handling, which clears no more than the bit of the
            // caret it leaves.
            if (GetSelectedCount() > 1) ClearSelection(0);
            result = Default();
            WnTreeItem caret = GetCaretItem();
            // The row landed on is taken if selectable, else the nearest one further on, else the
            // nearest one back. If Page Down lands on row 20 and neither it nor a later row
            // qualifies, the search goes up from row 20.
            WnTreeItem target = key == WN_VK_NEXT ? GetNextSelectableItem(caret) : GetPrevSelectableItem(caret);
            if (!target) target = key == WN_VK_NEXT ? GetPrevSelectableItem(caret) : GetNextSelectableItem(caret);
            if (target) {
                if (target != caret) SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)target);
                SetItemState(target, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
                m_anchor = target;
            } else if (caret) {
                // Nothing here may be selected: the caret carries no selection.
                SetItemState(caret, 0, WN_TVIS_SELECTED);
                m_anchor = caret;
            }
        }
        m_notifySelection = 1;
        if (WnGetParent(m_hWnd))
            if (const WnTreeItem caret = GetCaretItem())
                notifyParent(WN_TVN_SELCHANGED, WN_TVC_BYKEYBOARD, caretAtEntry, caret, WnPoint{0, 0});
        return result;
    }

    // 4. A line at a time, skipping what may not be selected.
    if (isLineKey(key)) {
        const bool up = key == WN_VK_UP;
        const WnTreeItem caret = GetCaretItem();
        WnTreeItem target = nullptr;
        if (caret) {
            // One row is stepped first, because the search helpers would otherwise answer the
            // caret itself. At either end of the tree this gives null, and so no target.
            const WnTreeItem next = GetNextItem(caret, up ? WN_TVGN_PREVIOUSVISIBLE : WN_TVGN_NEXTVISIBLE);
            target = up ? GetPrevSelectableItem(next) : GetNextSelectableItem(next);
        }
        m_notifySelection = 0;
        if (!shift || !multiple) {
            if (GetSelectedCount() > 1) ClearSelection(0);
            if (target) SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)target);
            const WnTreeItem now = GetCaretItem();
            // The caret alone stays selected (also when it could not move).
            if (now && IsSelectable(now)) SetItemState(now, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
            // After an unshifted move the anchor follows the caret, so the next Shift key starts
            // its range here.
            m_anchor = now;
        } else if (target) {
            // Between two rows that are both selected just the caret walks, and both keep their
            // bits. In the other cases the range is set anew from the anchor.
            const bool both = ItemState(target, WN_TVIS_SELECTED) && caret && ItemState(caret, WN_TVIS_SELECTED);
            if (both) {
                SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)target);
                SetItemState(caret, WN_TVIS_SELECTED, WN_TVIS_SELECTED);
            } else {
                SelectItems(m_anchor ? m_anchor : caret, target);
            }
        }
        m_notifySelection = 1;
        if (WnGetParent(m_hWnd) && target) notifyParent(WN_TVN_SELCHANGED, WN_TVC_BYKEYBOARD, caret, target, WnPoint{0, 0});
        if (const WnWindow parent = WnGetParent(m_hWnd)) {
            // The tree view sends this notice from its default key handling, which this branch
            // skips, so it is built and sent here.
            WnNmTvKeyDown notice{};
            notice.hdr.hwndFrom = m_hWnd;
            notice.hdr.idFrom = (uintptr_t)GetDlgCtrlID();
            notice.hdr.code = (uint32_t)WN_TVN_KEYDOWN;
            notice.wVKey = (uint16_t)key;
            // Above 0 for exactly the time of the send. Counting rather than setting a flag keeps
            // it right if one send leads to another.
            ++m_raising;
            WnSendMessage(parent, WN_WM_NOTIFY, notice.hdr.idFrom, (WnLParam)&notice);
            --m_raising;
        }
        // Default() is left out on purpose here: the tree view would move the caret a second time.
        return 0;
    }

    // 5.
    return Default();
}

WnResult RcTreeCtrl::OnKeyUpMessage(WnWParam wParam, WnLParam) {
    RcResourceGuard guard;
    const unsigned key = (unsigned)wParam;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEMESSAGE, WN_WM_KEYUP, (RtMessageValue)key, 0, 0);
    // Reported on release: holding an arrow key repeats the key-down and moves through many rows,
    // but the parent gets one selection message at the end.
    if (isPageKey(key) || isLineKey(key)) UpdateSelection();
    return Default();
}

bool RcTreeCtrl::PreTranslateMessage(WnMessage *msg) {
    // An edit control exists just while a label is being edited; at other times the keys take the
    // normal route.
    if (msg && msg->message == WN_WM_KEYDOWN && m_hWnd && SendMessage(WN_TVM_GETEDITCONTROL)) {
        const unsigned key = (unsigned)msg->wParam;
        // Keys a dialog would take for itself go to the label's edit box.
        if (key == WN_VK_RETURN || key == WN_VK_ESCAPE || key == WN_VK_DELETE || keyHeld(WN_VK_CONTROL)) {
            WnTranslateMessage(msg);
            WnDispatchMessage(msg);
            return true;
        }
    }
    return WcWnd::PreTranslateMessage(msg);
}

// ------------------------------------------------------------ timers

WnResult RcTreeCtrl::OnTimerMessage(WnWParam wParam, WnLParam) {
    RcResourceGuard guard;
    const uintptr_t id = (uintptr_t)wParam;
    if (id == RC_TREE_TIMER_RENAME) {
        // A window timer repeats until it is killed, and the rename must be tried once.
        WnKillTimer(m_hWnd, RC_TREE_TIMER_RENAME);
        m_renameTimer = 0;
        if (m_pendingRename) {
            m_pendingRename = 0;
            EditRename((WnTreeItem) nullptr);   // the caret's label
        }
        return 0;
    }
    // This timer is not killed here, so it goes on ticking until the scrolling is stopped
    // elsewhere.
    if (id == RC_TREE_TIMER_DRAG_SCROLL) {
        DragScrollTick();
        return 0;
    }
    return Default();
}
