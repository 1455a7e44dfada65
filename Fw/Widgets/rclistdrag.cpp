// rclistdrag.cpp - the entity list's drag-and-drop, drag scroll and
// clipboard.
//
// As a drag source the list offers the selected entities (or the one that
// is dragged when it is not part of the selection); as a drop target it
// drop-highlights the item under the cursor without touching the
// selection, and a drop on a leaf item (a material in a list of materials)
// goes into the list's container. Cut items carry the list view's cut
// state while the cut is pending; the cut record holds the cut entities.

#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfole.h"
#include "rcentityview.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
// The first two ticks of the drag scroll only wait.
constexpr int SCROLL_WAIT = 200;
constexpr int FALLBACK_LINE = 16;
constexpr uint32_t VARIABLE_CHILD_MASK = 0x108001u;

bool listHolds(const RtEntityRef *list, const RtEntity *entity) {
    for (; list; list = list->next)
        if (list->entity == entity) return true;
    return false;
}

// The height of the text "S" in the control's font (a line of text).
int lineHeight(RcListCtrl *list) {
    WnDc dc = WnGetDC(list->m_hWnd);
    if (!dc) return FALLBACK_LINE;
    WnObject font = (WnObject)list->SendMessage(WN_WM_GETFONT);
    WnObject previous = font ? WnSelectObject(dc, font) : nullptr;
    WnSize size{0, 0};
    const int measured = WnGetTextExtentPoint32(dc, "S", 1, &size);
    if (previous) WnSelectObject(dc, previous);
    WnReleaseDC(list->m_hWnd, dc);
    return measured && size.cy > 0 ? (int)size.cy : FALLBACK_LINE;
}

// The drop highlight moves to the item (none for -1), which becomes the
// current item.
void dropHighlight(RcListCtrl *list, int item) {
    if (list->m_currentItem != item && list->m_currentItem >= 0)
        list->SetItemState(list->m_currentItem, 0, WN_LVIS_DROPHILITED);
    if (item >= 0) list->SetItemState(item, WN_LVIS_DROPHILITED, WN_LVIS_DROPHILITED);
    list->m_currentItem = item;
}

// Whether a drop onto an item of the entity goes into that entity: only
// entities that hold a directory's contents (their child mask can be read)
// take drops. Any other item (a leaf, or a material whose only children are
// its own shaders) stands for the list's container, so that a drop onto a
// material in a list of materials adds to the list.
bool takesDrops(RtEntity *entity) {
    if (!entity || RiEntityIsLeaf(entity)) return false;
    RtData mask{};
    return RiEntityGetVariable(entity, VARIABLE_CHILD_MASK, &mask) == 0;
}

int itemAt(RcListCtrl *list, WnPoint point) {
    WnLvHitTestInfo hit{};
    hit.pt = point;
    hit.iItem = -1;
    return (int)list->SendMessage(WN_LVM_HITTEST, 0, (WnLParam)&hit);
}

// The cursor over an item (-1: none): the item becomes the current item and
// the drop's target is answered already while the cursor moves (the drop
// target tests what may go under it). Empty space and items that take no
// drops stand for the container; only an item that takes the drop itself
// is highlighted.
RtEntity *dropOnto(RcListCtrl *list, int item) {
    RtEntity *container = list->GetContainer();
    RtEntity *entity = item >= 0 ? list->ItemEntity(item) : nullptr;
    if (entity && entity != container && !takesDrops(entity)) entity = nullptr;
    dropHighlight(list, entity ? item : -1);
    list->m_currentItem = item;
    return entity ? entity : container;
}

}   // namespace

// ------------------------------------------------------------ the drag source

WnResult RcListCtrl::OnBeginDrag(WnNmListView *notice) {
    if (HasStyle(RC_LIST_DRAG_SCROLL)) StartDragScroll();
    RtEntity *entity = notice && notice->iItem >= 0 ? ItemEntity(notice->iItem) : nullptr;
    DoADragDrop(entity, m_dragLeaveType & 7);
    return 0;
}

RtStatus RcListCtrl::DoADragDrop(RtEntity *entity, uint32_t allowedEffects) {
    if (!HasStyle(RC_LIST_DRAG_LEAVE)) return 0;
    // The selection, unless the dragged entity is not part of it (a right
    // press does not select): then that entity alone.
    RtEntityRef *list = SelectionList();
    if (entity && !listHolds(list, entity)) {
        if (list) RiEntityRefDestroy(list);
        list = RiEntityRefPrepend(nullptr, entity);
    }
    if (!list) return 0;
    m_draggedEntity = list->entity;
    if (rcview::dragEntities(this, list, allowedEffects, [this] { StopDragScroll(); }))
        // The drag replaced the clipboard's references: what the clipboard
        // still offers stands for nothing.
        RfOleEmptyClipboardOf(this);
    m_draggedEntity = nullptr;
    RiEntityRefDestroy(list);
    return 0;
}

// ------------------------------------------------------------- the drop target

RtEntity *RcListCtrl::ODTDragEnter(WnPoint point) {
    if (HasStyle(RC_LIST_DRAG_SCROLL)) {
        StartDragScroll();
        m_scrollPoint = point;
    }
    return ODTInDragDrop(point);
}

RtEntity *RcListCtrl::ODTInDragDrop(WnPoint point) {
    if (!HasStyle(RC_LIST_ACCEPT_DROPS) || !IsDropEnabled() || !m_hWnd) return nullptr;
    if (HasStyle(RC_LIST_DRAG_SCROLL)) rcview::followDragPoint({m_scrollTimer, m_scrollPoint, m_scrollCounter}, point);
    return dropOnto(this, itemAt(this, point));
}

RtStatus RcListCtrl::ODTDragLeave() {
    StopDragScroll();
    if (m_hWnd) dropHighlight(this, -1);
    m_currentItem = -1;
    return 0;
}

RtStatus RcListCtrl::ODTDragDrop() {
    StopDragScroll();
    m_scrollCounter = 0;
    // The drop ends the drag over this window: no item stays highlighted.
    if (m_hWnd && m_currentItem >= 0) SetItemState(m_currentItem, 0, WN_LVIS_DROPHILITED);
    return 0;
}

RtStatus RcListCtrl::ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) {
    if (!HasStyle(RC_LIST_ACCEPT_DROPS) || !IsDropEnabled() || !target || !entity) return 0;
    // An item that takes no drops (a leaf) stands for the list's container.
    if (target != m_pEntity && !takesDrops(target)) target = m_pEntity;
    if (!target) return 0;
    return rcview::addDropped(this, target, entity, flags);
}

// --------------------------------------------------------------- drag scroll

void RcListCtrl::StartDragScroll() {
    rcview::startDragScroll(this, RC_LIST_TIMER_DRAG_SCROLL, {m_scrollTimer, m_scrollPoint, m_scrollCounter});
}

void RcListCtrl::StopDragScroll() { rcview::stopDragScroll(this, m_scrollTimer); }

void RcListCtrl::DragScrollTick() {
    if (!m_hWnd) return;
    m_scrollCounter += 100;
    if (m_scrollCounter <= SCROLL_WAIT) return;
    WnPoint cursor{};
    WnRect client{};
    if (!rcview::cursorInClient(this, cursor, client)) return;
    const int line = lineHeight(this);
    const int margin = 2 * line;
    int dx = 0, dy = 0;
    if (cursor.y < client.top + margin) dy = -line;
    else if (cursor.y >= client.bottom - margin) dy = line;
    if (cursor.x < client.left + margin) dx = -line;
    else if (cursor.x >= client.right - margin) dx = line;
    if (!dx && !dy) return;
    if (dy) SendMessage(WN_LVM_SCROLL, 0, (WnLParam)dy);
    if (dx) SendMessage(WN_LVM_SCROLL, (WnWParam)dx, 0);
    dropOnto(this, itemAt(this, cursor));
}

WnResult RcListCtrl::OnTimerMessage(WnWParam wParam, WnLParam) {
    RcResourceGuard guard;
    if ((uintptr_t)wParam == RC_LIST_TIMER_DRAG_SCROLL) {
        DragScrollTick();
        return 0;
    }
    return Default();
}

// ------------------------------------------------------------------ clipboard

RtStatus RcListCtrl::InitOLE() {
    if (!m_hWnd) return 0;
    Register(this);
    rcview::listenToClipboard(m_hWnd, m_listening, m_registering);
    return 0;
}

RtStatus RcListCtrl::EditCopy(RtEntityRef *list) { return RfOleCreateDataSource(list, 1, 0) ? 0 : REFUSED; }

RtStatus RcListCtrl::CopyEntity(RtEntity *entity) {
    if (!entity) return REFUSED;
    RtEntityRef one{entity, nullptr};
    return EditCopy(&one);
}

RtStatus RcListCtrl::EditCut(RtEntityRef *list) {
    if (!list || !RfOleCutEntities(list)) return 0;
    // The marks and record of an earlier cut go with it; the clipboard's
    // change notice of this cut arrives later and must not take the new
    // marks away, so the clipboard's state after the cut is remembered.
    CutCancel(nullptr, 0);
    m_cutSequence = WnGetClipboardSequenceNumber();
    m_cutList = RfEntityRefListDuplicate(list, 0);
    for (RtEntityRef *n = m_cutList; n; n = n->next) {
        const int item = FindItem(n->entity);
        if (item >= 0) SetItemState(item, WN_LVIS_CUT, WN_LVIS_CUT);
    }
    return 0;
}

RtStatus RcListCtrl::CutEntity(RtEntity *entity) {
    if (!entity) return 0;
    RtEntityRef one{entity, nullptr};
    return EditCut(&one);
}

RtStatus RcListCtrl::RFM_CutEntity(RtEntity *entity) { return CutEntity(entity); }

RtStatus RcListCtrl::CutCancel(RtEntity *entity, int empty) {
    if (entity && !listHolds(m_cutList, entity)) return 0;
    for (RtEntityRef *n = m_cutList; n; n = n->next) {
        const int item = m_hWnd ? FindItem(n->entity) : -1;
        if (item >= 0) SetItemState(item, 0, WN_LVIS_CUT);
    }
    if (m_cutList) RiEntityRefDestroy(m_cutList);
    m_cutList = nullptr;
    rcview::withdrawCut(this, m_cutSequence, empty);
    return 0;
}

WnResult RcListCtrl::OnClipboardUpdate(WnWParam, WnLParam) {
    if (m_registering) return 0;
    // The change this control's own cut made leaves its marks alone.
    if (m_cutList && WnGetClipboardSequenceNumber() == m_cutSequence) return 0;
    CutCancel(nullptr, 0);
    return 0;
}

RtStatus RcListCtrl::EditPaste(int item) {
    RtEntity *target = item >= 0 ? ItemEntity(item) : m_pEntity;
    return PasteEntity(target);
}

RtStatus RcListCtrl::PasteEntity(RtEntity *target) {
    // A cut pasted here is done: the clipboard is emptied.
    return rcview::pasteInto(this, target, true);
}
