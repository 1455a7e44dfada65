// rclistselect.cpp - the entity list's selection reports, mouse, keyboard,
// tick boxes and navigation into and out of containers.
//
// The list view keeps the selection itself; the control reports it to its
// parent and keeps a selection record (one entity or a list) as the parent
// sets it back with RFM_SelectEntity. Every report also writes the record,
// so that a parent that does not answer with a select request leaves the
// record in step with what the list view shows.
//
// With internal update on (and set-entity not allowed), a double click or
// Enter on a container makes the list show that container's children, and
// the ".." item leads back up, a double click never above the container
// set from outside (the top entity).

#include <cstdlib>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmodule.h"
#include "rcentityview.h"

namespace {

constexpr uint32_t VARIABLE_PARENT = 2;
constexpr uint32_t STATE_IMAGE_MASK = WN_LVIS_STATEIMAGEMASK;
constexpr uint32_t STATE_IMAGE_EMPTY = 1u << 12, STATE_IMAGE_TICKED = 2u << 12;
constexpr uint32_t SELECTED_FOCUSED = WN_LVIS_SELECTED | WN_LVIS_FOCUSED;
// How far the cursor must move from a right press before a drag starts.
constexpr int RIGHT_DRAG_X = 4, RIGHT_DRAG_Y = 5;
// A right drag offers copy and link, never move.
constexpr uint32_t RIGHT_DRAG_EFFECTS = 5;

bool keyHeld(int virtualKey) { return WnGetKeyState(virtualKey) < 0; }

bool isArrowKey(unsigned key) { return key >= WN_VK_LEFT && key <= WN_VK_DOWN; }

WnPoint pointOf(WnLParam lParam) { return WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)}; }

RtMessageValue senderOf(RcListCtrl *control) { return (RtMessageValue) static_cast<WcWnd *>(control); }

// The parent of an entity (variable 2); false when it cannot be read.
bool parentOf(RtEntity *entity, RtEntity **parent) {
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, VARIABLE_PARENT, &value))) return false;
    *parent = (RtEntity *)value.u.ptr;
    return true;
}

}   // namespace

// ------------------------------------------------------------ helpers

namespace {

// The indices of the list view's selected items, in order.
std::vector<int> selectedItems(RcListCtrl *list) {
    std::vector<int> out;
    if (!list->m_hWnd) return out;
    for (int i = (int)list->SendMessage(WN_LVM_GETNEXTITEM, (WnWParam)-1, WN_LVNI_SELECTED); i >= 0;
         i = (int)list->SendMessage(WN_LVM_GETNEXTITEM, (WnWParam)i, WN_LVNI_SELECTED)) {
        out.push_back(i);
        if (out.size() > 1000000) break;   // a list view that answers in a circle
    }
    return out;
}

// The item at a client point, -1 for none; the hit flags into *flags.
int itemAt(RcListCtrl *list, WnPoint point, uint32_t *flags) {
    WnLvHitTestInfo hit{};
    hit.pt = point;
    hit.iItem = -1;
    const int item = (int)list->SendMessage(WN_LVM_HITTEST, 0, (WnLParam)&hit);
    if (flags) *flags = hit.flags;
    return item;
}

int itemUnderCursor(RcListCtrl *list) {
    WnPoint cursor{0, 0};
    WnGetCursorPos(&cursor);
    WnScreenToClient(list->m_hWnd, &cursor);
    return itemAt(list, cursor, nullptr);
}

}   // namespace

// ------------------------------------------------------------ the selection record

namespace {

void clearRecord(RcListCtrl *list) {
    if (list->m_selectedList) RiEntityRefDestroy(list->m_selectedList);
    list->m_selectedList = nullptr;
    list->m_selected = nullptr;
}

}   // namespace

RtEntity *RcListCtrl::FirstSelectedEntity() {
    if (m_selectedList) return m_selectedList->entity;
    return m_selected;
}

RtEntityRef *RcListCtrl::SelectionList() {
    if (m_selectedList) return RfEntityRefListDuplicate(m_selectedList, 0);
    return m_selected ? RiEntityRefPrepend(nullptr, m_selected) : nullptr;
}

void RcListCtrl::UpdateSelection(int) {
    if (!m_hWnd) return;
    const std::vector<int> selected = selectedItems(this);
    const RtMessageValue sender = senderOf(this);
    if (selected.size() <= 1) {
        RtEntity *entity = nullptr;
        if (selected.empty()) entity = itemUnderCursor(this) < 0 ? m_pEntity : nullptr;
        else entity = ItemEntity(selected[0]);
        clearRecord(this);
        m_selected = entity;
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESELECTENTITY, nullptr, entity, sender, 0, 0);
        return;
    }
    // Several: the item under the cursor first when it is one of them.
    const int under = itemUnderCursor(this);
    RtEntityRef *list = nullptr;
    for (size_t i = selected.size(); i-- > 0;) {
        if (selected[i] == under) continue;
        if (RtEntity *entity = ItemEntity(selected[i]))
            if (RtEntityRef *head = RiEntityRefPrepend(list, entity)) list = head;
    }
    for (int item : selected)
        if (item == under)
            if (RtEntity *entity = ItemEntity(item))
                if (RtEntityRef *head = RiEntityRefPrepend(list, entity)) list = head;
    clearRecord(this);
    m_selectedList = RfEntityRefListDuplicate(list, 0);
    RfSendEntityMsgToParent(this, RFM_ID_UPDATESELECTENTITY, list, nullptr, sender, 0, 0);
    if (list) RiEntityRefDestroy(list);
}

RtStatus RcListCtrl::RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) {
    RcResourceGuard guard;
    clearRecord(this);
    m_selected = entity;
    const int item = m_hWnd ? FindItem(entity) : -1;
    if (item < 0) {
        if (!entity || entity != m_pEntity) m_selected = nullptr;
        return 0;
    }
    // A request of another window only moves the focus.
    const bool fromElsewhere = sender != 0 && sender != senderOf(this);
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i)
        if (i != item && ItemState(i, SELECTED_FOCUSED)) SetItemState(i, 0, SELECTED_FOCUSED);
    SetItemState(item, fromElsewhere ? WN_LVIS_FOCUSED : SELECTED_FOCUSED, SELECTED_FOCUSED);
    SendMessage(WN_LVM_ENSUREVISIBLE, (WnWParam)item, 0);
    return 0;
}

RtStatus RcListCtrl::RFM_SelectEntity(RtEntityRef *list, RtMessageValue sender) {
    RcResourceGuard guard;
    clearRecord(this);
    m_selectedList = list ? RfEntityRefListDuplicate(list, 0) : nullptr;
    if (sender == senderOf(this) || !m_hWnd) return 0;
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i)
        if (ItemState(i, SELECTED_FOCUSED)) SetItemState(i, 0, SELECTED_FOCUSED);
    for (RtEntityRef *r = list; r; r = r->next) {
        const int item = r->entity ? FindItem(r->entity) : -1;
        if (item >= 0) SetItemState(item, SELECTED_FOCUSED, SELECTED_FOCUSED);
    }
    return 0;
}

// ------------------------------------------------------------ tick boxes

void RcListCtrl::ToggleCheckState(int item, RtEntity *entity) {
    if (!m_hWnd || item < 0) return;
    int notify = 0, ticked = 0;
    if (!rcview::toggledTick<RcWidgetListCtrl>(m_tickToggleFunc, this, entity, &notify, &ticked)) return;
    SetItemState(item, ticked ? STATE_IMAGE_TICKED : STATE_IMAGE_EMPTY, STATE_IMAGE_MASK);
    if (notify) RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

// ------------------------------------------------------------ navigation

void RcListCtrl::Navigate(int doubleClick) {
    RtEntity *entity = FirstSelectedEntity();
    if (!entity || !m_hWnd) return;
    const bool inside = !CanSetEntity() && HasStyle(RC_LIST_INTERNAL_UPDATE);
    if (HasStyle(RC_LIST_SHOW_PARENT) && entity == m_pEntity && FindItem(entity) >= 0) {
        // The ".." item: up to the container's parent.
        RtEntity *container = m_pEntity, *up = nullptr;
        if (!parentOf(container, &up) || !up) return;
        RfSendEntityMsgToParent(this, RFM_ID_UPDATESETENTITY, nullptr, up, senderOf(this), 0, 0);
        if (inside && !(doubleClick && container == m_topEntity)) {
            m_internalSet = 1;
            RFM_SetEntity(up, 1);
            m_internalSet = 0;
        }
        return;
    }
    RfSendEntityMsgToParent(this, RFM_ID_UPDATESETENTITY, m_selectedList, m_selectedList ? nullptr : m_selected,
                            senderOf(this), 0, 0);
    if (inside) {
        m_internalSet = 1;
        RFM_SetEntity(entity, 1);
        m_internalSet = 0;
    }
}

// ------------------------------------------------------------ the mouse

namespace {

// After the selection moved: the first selected entity's item becomes the
// current item, and the ".." item tells the parent that the container
// itself was chosen.
void followSelection(RcListCtrl *list) {
    RtEntity *first = list->FirstSelectedEntity();
    list->m_currentItem = first ? list->FindItem(first) : -1;
    if (!first) return;
    if (list->HasStyle(RC_LIST_SHOW_PARENT) && first == list->GetContainer())
        RfSendGenMsgToParent(list, RFM_ID_UPDATESELECTPARENT, (RtMessageValue)first, 0, 0, 0);
}

}   // namespace

WnResult RcListCtrl::OnLButtonDown(WnWParam, WnLParam lParam) {
    RcResourceGuard guard;
    const WnResult result = Default();
    if (!m_hWnd) return result;
    if (HasStyle(RC_LIST_TICK_BOXES)) {
        uint32_t flags = 0;
        const int item = itemAt(this, pointOf(lParam), &flags);
        if (item >= 0 && (flags & WN_LVHT_ONITEMSTATEICON)) {
            ToggleCheckState(item, ItemEntity(item));
            return result;
        }
    }
    UpdateSelection(0);
    followSelection(this);
    return result;
}

WnResult RcListCtrl::OnLButtonUp(WnWParam, WnLParam) {
    RcResourceGuard guard;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEMESSAGE, WN_WM_LBUTTONUP, 0, 0, 0);
    if (HasStyle(RC_LIST_DRAG_SCROLL)) StopDragScroll();
    return Default();
}

WnResult RcListCtrl::OnLButtonDblClk(WnWParam, WnLParam lParam) {
    RcResourceGuard guard;
    const WnResult result = Default();
    if (!m_hWnd || itemAt(this, pointOf(lParam), nullptr) < 0) return result;
    Navigate(1);
    return result;
}

WnResult RcListCtrl::OnRButtonDown(WnWParam, WnLParam lParam) {
    RcResourceGuard guard;
    const WnResult result = Default();
    m_rightPoint = pointOf(lParam);
    const int item = m_hWnd ? itemAt(this, m_rightPoint, nullptr) : -1;
    m_rightEntity = item >= 0 ? ItemEntity(item) : nullptr;
    return result;
}

WnResult RcListCtrl::OnMouseMoveMessage(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    const WnPoint point = pointOf(lParam);
    if ((wParam & WN_MK_RBUTTON) && m_rightEntity &&
        (std::abs(point.x - m_rightPoint.x) > RIGHT_DRAG_X || std::abs(point.y - m_rightPoint.y) >= RIGHT_DRAG_Y)) {
        RtEntity *entity = m_rightEntity;
        m_rightEntity = nullptr;   // one drag per press
        DoADragDrop(entity, m_dragLeaveType & RIGHT_DRAG_EFFECTS);
        return 0;
    }
    return Default();
}

// ------------------------------------------------------------ the keyboard

WnResult RcListCtrl::OnGetDlgCode(WnWParam, WnLParam) { return Default() | WN_DLGC_WANTALLKEYS; }

WnResult RcListCtrl::OnKeyDownMessage(WnWParam wParam, WnLParam) {
    RcResourceGuard guard;
    const unsigned key = (unsigned)wParam;
    const bool control = keyHeld(WN_VK_CONTROL);
    const bool anySelected = m_hWnd && SendMessage(WN_LVM_GETSELECTEDCOUNT) > 0;

    // 1. The parent hears of every key; copy and paste only for entities
    // that may be cut or copied.
    bool tell = true;
    if (control && (key == 'C' || key == 'V') && anySelected) {
        RtEntity *first = FirstSelectedEntity();
        tell = first && TypeInMask(m_cutCopyMask, EntityType(first));
    }
    if (tell) RfSendGenMsgToParent(this, RFM_ID_UPDATEMESSAGE, WN_WM_KEYDOWN, (RtMessageValue)key, 0, 0);

    // 2.
    if (key == WN_VK_ESCAPE && HasStyle(RC_LIST_DRAG_SCROLL)) StopDragScroll();
    if (key == WN_VK_RETURN && anySelected) Navigate(0);
    if (!m_hWnd) return 0;   // the parent may have closed the view

    // 3.
    const WnResult result = Default();

    // 4. and 5.
    bool moved = isArrowKey(key);
    if (control && key == 'A' && HasStyle(RC_LIST_MULTIPLE_SELECTION)) {
        const int count = GetItemCount();
        for (int i = 0; i < count; ++i) SetItemState(i, SELECTED_FOCUSED, SELECTED_FOCUSED);
        moved = true;
    }
    if (moved && m_hWnd) {
        UpdateSelection(0);
        followSelection(this);
    }
    return result;
}

WnResult RcListCtrl::OnKeyUpMessage(WnWParam wParam, WnLParam) {
    RcResourceGuard guard;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEMESSAGE, WN_WM_KEYUP, (RtMessageValue)(unsigned)wParam, 0, 0);
    return Default();
}
