// rctreedrag.cpp - entities leaving and entering the entity tree by
// drag-and-drop and through the clipboard, and the scroll while dragging.
//
// As a drag source the tree offers its selected entities in a framework data
// source; as a drop target it answers the drop-target mixin with the entity
// under the cursor and attaches (moves) or offers to its parent (copies,
// links) what is dropped. Cut items carry the tree view's cut state until
// something else is put on the clipboard.

#include "quarnfw/rftreectrl.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfole.h"
#include "rcentityview.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;

}   // namespace

// ------------------------------------------------------------ the drag source

WnResult RcTreeCtrl::OnBeginDrag(WnNmTreeView *) {
    if (HasStyle(RC_TREE_DRAG_SCROLL)) StartDragScroll();
    DoADragDrop(m_dragLeaveType & 7);
    return 0;
}

RtStatus RcTreeCtrl::DoADragDrop(uint32_t allowedEffects) {
    if (!HasStyle(RC_TREE_DRAG_LEAVE)) return 0;
    RtEntityRef *list = GetSelectedEntityRef();
    if (!list) return 0;
    m_draggedEntity = list->entity;
    if (rcview::dragEntities(this, list, allowedEffects, [this] { StopDragScroll(); })) {
        m_leftDrag = 0;
        m_rightDrag = 0;
    }
    if (HasStyle(RC_TREE_SELECT_AFTER_DRAG)) UpdateSelection();
    RiEntityRefDestroy(list);
    return 0;
}

// ------------------------------------------------------------- the drop target

RtEntity *RcTreeCtrl::ODTDragEnter(WnPoint point) {
    if (HasStyle(RC_TREE_DRAG_SCROLL)) {
        StartDragScroll();
        m_scrollPoint = point;
    }
    return ODTInDragDrop(point);
}

RtEntity *RcTreeCtrl::ODTInDragDrop(WnPoint point) {
    if (!HasStyle(RC_TREE_ACCEPT_DROPS) || !IsDropEnabled() || !m_hWnd) return nullptr;
    if (HasStyle(RC_TREE_DRAG_SCROLL)) rcview::followDragPoint({m_scrollTimer, m_scrollPoint, m_scrollCounter}, point);
    WnTvHitTestInfo hit{};
    hit.pt = point;
    WnTreeItem item = (WnTreeItem)SendMessage(WN_TVM_HITTEST, 0, (WnLParam)&hit);
    if (item && item != GetCaretItem()) {
        // The selection follows the drag.
        m_pressed = item;
        ClearSelection(0);
        SelectMultiple(item, 0, point.x, point.y);
    }
    m_dropItem = item;
    RtEntity *entity = item ? ItemEntity(item) : nullptr;
    // A drop on empty space targets the root.
    return entity ? entity : m_pEntity;
}

RtStatus RcTreeCtrl::ODTDragLeave() {
    StopDragScroll();
    return 0;
}

RtStatus RcTreeCtrl::ODTDragDrop() {
    StopDragScroll();
    m_scrollCounter = 0;
    return 0;
}

RtStatus RcTreeCtrl::ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) {
    if (!HasStyle(RC_TREE_ACCEPT_DROPS) || !IsDropEnabled() || !target || !entity) return 0;
    return rcview::addDropped(this, target, entity, flags);
}

// --------------------------------------------------------------- drag scroll

void RcTreeCtrl::StartDragScroll() {
    rcview::startDragScroll(this, RC_TREE_TIMER_DRAG_SCROLL, {m_scrollTimer, m_scrollPoint, m_scrollCounter});
}

void RcTreeCtrl::StopDragScroll() { rcview::stopDragScroll(this, m_scrollTimer); }

void RcTreeCtrl::DragScrollTick() {
    if (!m_hWnd) return;
    m_scrollCounter += 100;
    WnPoint cursor{};
    WnRect client{};
    if (!rcview::cursorInClient(this, cursor, client)) return;
    const int margin = (int)SendMessage(WN_TVM_GETITEMHEIGHT);
    if (cursor.y < client.top + margin) {
        WnTreeItem before = GetNextItem(nullptr, WN_TVGN_FIRSTVISIBLE);
        SendMessage(WN_WM_VSCROLL, WN_SB_LINEUP, 0);
        if (before && GetNextItem(nullptr, WN_TVGN_FIRSTVISIBLE) != before) {
            SendMessage(WN_TVM_SELECTITEM, WN_TVGN_DROPHILITE, (WnLParam)before);
            m_dropItem = before;
        }
    } else if (cursor.y >= client.bottom - margin) {
        WnTreeItem before = GetNextItem(nullptr, WN_TVGN_FIRSTVISIBLE);
        SendMessage(WN_WM_VSCROLL, WN_SB_LINEDOWN, 0);
        if (before && GetNextItem(nullptr, WN_TVGN_FIRSTVISIBLE) != before) {
            const int visible = (int)SendMessage(WN_TVM_GETVISIBLECOUNT);
            WnTreeItem item = before;
            for (int i = 0; i < visible - 1; ++i) {
                WnTreeItem next = GetNextItem(item, WN_TVGN_NEXTVISIBLE);
                if (!next) break;
                item = next;
            }
            SendMessage(WN_TVM_SELECTITEM, WN_TVGN_DROPHILITE, (WnLParam)item);
            m_dropItem = item;
        }
    }
    if (cursor.x < client.left + margin) SendMessage(WN_WM_HSCROLL, WN_SB_LINEUP, 0);
    else if (cursor.x >= client.right - margin) SendMessage(WN_WM_HSCROLL, WN_SB_LINEDOWN, 0);
}

// ------------------------------------------------------------------ clipboard

RtStatus RcTreeCtrl::InitOLE() {
    if (!m_hWnd) return 0;
    Register(this);
    rcview::listenToClipboard(m_hWnd, m_listening, m_registering);
    return 0;
}

RtStatus RcTreeCtrl::CopyEntity(RtEntityRef *list) { return RfOleCreateDataSource(list, 1, 0) ? 0 : REFUSED; }

RtStatus RcTreeCtrl::CutEntity(RtEntityRef *list) {
    if (!list) return 0;
    if (!RfOleCutEntities(list)) return REFUSED;
    // The marks of an earlier cut go with it; the clipboard's change notice
    // for this cut arrives later and must not take the new marks away, so
    // the clipboard's state after the cut is remembered.
    CutCancel(0);
    m_cutSequence = WnGetClipboardSequenceNumber();
    for (RtEntityRef *n = list; n && m_cutCount < MAX_CUT; n = n->next) {
        if (!n->entity) continue;
        WnTreeItem item = FindItem(n->entity, nullptr, nullptr, 1);
        if (!item) continue;
        SetItemState(item, WN_TVIS_CUT, WN_TVIS_CUT);
        m_cutItems[m_cutCount++] = item;
    }
    return 0;
}

RtStatus RcTreeCtrl::CutCancel(int empty) {
    for (int i = 0; i < m_cutCount; ++i) SetItemState(m_cutItems[i], 0, WN_TVIS_CUT);
    m_cutCount = 0;
    rcview::withdrawCut(this, m_cutSequence, empty);
    return 0;
}

RtStatus RcTreeCtrl::RFM_CutEntity(RtEntity *entity) {
    if (!entity) return 0;
    RtEntityRef one{entity, nullptr};
    return CutEntity(&one);
}

WnResult RcTreeCtrl::OnClipboardUpdate(WnWParam, WnLParam) {
    if (m_registering) return 0;
    // The change this control's own cut made leaves its marks alone.
    if (m_cutCount && WnGetClipboardSequenceNumber() == m_cutSequence) return 0;
    CutCancel(0);
    return 0;
}

RtStatus RcTreeCtrl::PasteEntity(RtEntityRef *list) {
    // A cut pasted here stays on the clipboard.
    return rcview::pasteInto(this, list ? list->entity : nullptr, false);
}
