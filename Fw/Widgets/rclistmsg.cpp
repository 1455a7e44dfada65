// rclistmsg.cpp - the entity list's framework message handlers: activation,
// the container set from outside, the options (style bits and numbered
// controls), and the entity broadcasts it follows while it is shown.
//
// Every handler answers 0 unless said otherwise (a broadcast ORs the
// answers of all windows).

#include <cstring>

#include "quarn/ribase.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"
#include "rcentityview.h"

namespace {

constexpr RtNat32 VARIABLE_NAME = 0x8001u;
// The one value id RFM_GetValue answers; a request for any other id gets UNKNOWN_VALUE and leaves
// the caller's data untouched.
constexpr uint32_t VALUE_SELECTION = 6;
constexpr RtStatus UNKNOWN_VALUE = 2;

// Change bits of RFM_EntityChanged that concern the list.
constexpr uint32_t CHANGE_NAME = 0x2u, CHANGE_PICTURE = 0x4u, CHANGE_CONTENTS = 0x20000u;

// The window styles the list's options switch.
constexpr uint32_t LV_SINGLE_SELECTION = WN_LVS_SINGLESEL, LV_NO_SCROLL = WN_LVS_NOSCROLL;

// The wrapper widget of the list's window (any kind), or null.
RcWidget *widgetOf(RcListCtrl *list) {
    // Without an application object there is no wrapper either; RFM_SetEntity takes null to mean
    // that no mask limits the container.
    RcApplication *app = RfApp();
    return app ? app->WidgetFromWinObject(list) : nullptr;
}

// The label of an item as the list view holds it.
bool itemLabelIs(RcListCtrl *list, int index, const char *text) {
    // Eight bytes hold seven characters and the terminator. A longer label arrives cut off, which
    // still cannot turn it into "..", but a text of eight or more characters would never match
    // here.
    char buffer[8] = {};
    WnLvItem item{};
    item.mask = WN_LVIF_TEXT;
    item.iItem = index;
    item.pszText = buffer;
    item.cchTextMax = (int32_t)sizeof buffer;
    if (!list->m_hWnd || !list->SendMessage(WN_LVM_GETITEM, 0, (WnLParam)&item)) return false;
    return std::strcmp(buffer, text) == 0;
}

// The ".." item: an item of the container labelled "..".
bool isParentItem(RcListCtrl *list, int index) {
    // Both tests are needed: the container can also have an item under its own name, and another
    // entity may be labelled "..". The index test comes first so that FindItem's -1 can be passed
    // straight in.
    return index >= 0 && list->ItemEntity(index) == list->GetContainer() && itemLabelIs(list, index, "..");
}

// The entity's own item: its first item other than the ".." item; -1 for
// none.
int ownItemOf(RcListCtrl *list, RtEntity *entity) {
    // With the container at item 0 as ".." and again at item 3, FindItem gives 0, the scan starts
    // at 1 and the answer is 3. An entity without an item gives -1, which isParentItem rejects, so
    // -1 is returned at once.
    int index = list->FindItem(entity);
    if (!isParentItem(list, index)) return index;
    const int count = list->GetItemCount();
    for (int i = index + 1; i < count; ++i)
        if (list->ItemEntity(i) == entity) return i;
    return -1;
}

}   // namespace

// ------------------------------------------------------------- requests

RtStatus RcListCtrl::RFM_SetActive(int active, int update) {
    // ActiveSet is called before m_active takes the new value. Deactivating leaves the items as
    // they are; only activation with update set refills the list.
    ActiveSet(active);
    m_active = active;
    if (active && update) UpdateControls();
    return 0;
}

RtStatus RcListCtrl::RFM_SetEntity(RtEntityRef *list, int update) {
    // Only the head of the list counts; a null list is passed on as a null entity, which asks for
    // the container to be cleared.
    return RFM_SetEntity(list ? list->entity : nullptr, update);
}

RtStatus RcListCtrl::RFM_SetEntity(RtEntity *entity, int update) {
    RcResourceGuard guard;
    RcWidget *widget = widgetOf(this);
    const bool accepted = !widget || widget->EntityInMask(entity);
    // An entity the wrapper's mask rejects, or a set that CanSetEntity refuses, drops through to
    // the copy offer at the end. Sets made while m_internalSet is on skip CanSetEntity but not the
    // mask.
    if (!IsEntity(entity) && accepted && (m_internalSet || CanSetEntity())) {
        if (!entity) {
            SetEntity(nullptr);
            m_topEntity = nullptr;
            // Clearing empties the list even while it is inactive, unlike setting a new container
            // below.
            if (update) InitList(nullptr, 0);
            return 0;
        }
        // A leaf is ignored unless leaves are shown. It still counts as handled, so no copy is
        // offered for it.
        if (!RiEntityIsLeaf(entity) || HasStyle(RC_LIST_SHOW_LEAVES)) {
            SetEntity(entity);
            // Only a set from outside moves the top entity; an internal one changes the container
            // beneath the same top.
            if (!m_internalSet) m_topEntity = entity;
            if (IsActive() && update) UpdateControls();
        }
        return 0;
    }
    // With this style, a container that was not taken over is offered as a copy into the current
    // one instead. That needs a current container and an entity that is not a leaf.
    if (HasStyle(RC_LIST_SET_IS_ADD) && entity && !RiEntityIsLeaf(entity) && m_pEntity)
        rcview::offerCopy(this, m_pEntity, entity);
    return 0;
}

// ------------------------------------------------------------- broadcasts

RtStatus RcListCtrl::RFM_DeleteEntity(RtEntity *entity, const char *) {
    if (!entity) return 0;
    // A true answer from ForgetEntity calls for a full refill; otherwise dropping the entity's
    // item is enough.
    if (ForgetEntity(entity)) {
        UpdateControls();
        return 0;
    }
    RemoveItemOf(entity, 1);
    return 0;
}

RtStatus RcListCtrl::RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) {
    if (NoteRemoval(parent, entity)) return 0;
    if (!entity) return 0;
    RemoveItemOf(entity, 1);
    return 0;
}

RtStatus RcListCtrl::RFM_AddEntity(RtEntity *parent, RtEntity *entity) {
    RcResourceGuard guard;
    if (!parent || !entity || !m_pEntity || !IsEntity(parent)) return 0;
    const int count = GetItemCount();
    // An empty list, or one whose only item is the container itself shown as a leaf, is refilled
    // completely. In other cases just the new item is added.
    if (count == 0 || (HasStyle(RC_LIST_SHOW_LEAVES) && count == 1 && ItemEntity(0) == m_pEntity))
        UpdateControls();
    else if (FindItem(entity) < 0)   // an entity shown already keeps its one item
        InitList(entity, 1);
    // The added entity is selected on every path, including when it already had an item.
    RFM_SelectEntity(entity, 0);
    return 0;
}

RtStatus RcListCtrl::RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) {
    RcResourceGuard guard;
    // The ".." item stands for the container, not for an item of it: the
    // container's exchange is the watch's business.
    if (oldEntity && !IsUserChangeCode(code) && ownItemOf(this, oldEntity) >= 0) {
        // The old item goes first: if it was the only one, RFM_AddEntity then finds a count of 0
        // and refills the list. The new entity also ends up selected; a null one is ignored there,
        // leaving just the removal.
        RemoveItemOf(oldEntity, 0);
        RFM_AddEntity(m_pEntity, newEntity);
        return 0;
    }
    // OnExchange runs even for an inactive list, so the container can follow the exchange; only
    // the refill waits for activity.
    if (CanSetEntityIndirectly() && OnExchange(oldEntity, newEntity, code) && IsActive()) UpdateControls();
    return 0;
}

RtStatus RcListCtrl::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    RcResourceGuard guard;
    if (!IsActive() || !m_hWnd) return 0;
    RtStatus status = 0;
    if (entity) {
        int index = FindItem(entity);
        if (index < 0) return 0;
        // A refill renews labels and pictures too, so the other change bits need no handling after
        // it.
        if ((code & CHANGE_CONTENTS) && IsEntity(entity)) {
            UpdateControls();
            return 0;
        }
        // The ".." item keeps its label and picture; the container may still
        // have an item of its own (show leaves).
        index = ownItemOf(this, entity);
        if (index < 0) return 0;
        if (code & CHANGE_NAME) {
            RtData name{};
            if (!RI_STATUS_FAILED(RiEntityGetVariable(entity, VARIABLE_NAME, &name)) && name.u.str) {
                WnLvItem label{};
                label.iItem = index;
                label.pszText = name.u.str;
                SendMessage(WN_LVM_SETITEMTEXT, (WnWParam)index, (WnLParam)&label);
                // The list view has copied the text by now, and the string read from the entity is
                // released here. It must not be freed before the message is sent.
                RiGStringDestroy(name.u.str);
            }
        }
        if (code & CHANGE_PICTURE) status = UpdateEntityImage(entity, index, m_largeImages, 1);
        return status;
    }
    // A null entity means the change is not tied to one item, and then only pictures are
    // refreshed.
    if (!(code & CHANGE_PICTURE)) return 0;
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) {
        if (isParentItem(this, i)) continue;
        status = UpdateEntityImage(ItemEntity(i), i, m_largeImages, 0);
    }
    // The message takes the first and last index, so five items give 0 to 4; an empty list would
    // give -1, hence the test.
    if (count > 0) SendMessage(WN_LVM_REDRAWITEMS, 0, (WnLParam)(count - 1));
    Invalidate(true);
    UpdateWindow();
    return status;
}

RtStatus RcListCtrl::RFM_ParentNotify(uint32_t type) {
    if (type == 0) return CalcSize(IsAutoResizable());
    return 0;
}

RtStatus RcListCtrl::RFM_GetValue(uint32_t id, RtData *value) {
    if (id != VALUE_SELECTION) return UNKNOWN_VALUE;
    if (!value) return 0x40000002;
    // The control owns the list it hands out and destroys it on the next request, so a caller must
    // neither free it nor keep it beyond that. Resetting the member makes an empty selection
    // answer with a null pointer and status 0.
    if (m_valueList) RiEntityRefDestroy(m_valueList);
    m_valueList = nullptr;
    if (m_selectedList) m_valueList = RfEntityRefListDuplicate(m_selectedList, 0);
    else if (m_selected) m_valueList = RiEntityRefPrepend(nullptr, m_selected);
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = m_valueList;
    return 0;
}

// ------------------------------------------------------------- options

RtStatus RcListCtrl::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    RcResourceGuard guard;
    // The common bits (set entity, auto resize, set indirectly) first.
    const RtStatus status = RcMsgMap::RFM_ModifyStyle(removeMask, addMask);
    const uint64_t named = removeMask | addMask;
    const uint64_t before = m_style;
    // A bit in both masks ends up set. With style 0110, remove 0010 and add 0001, named is 0011,
    // the style becomes 0101 and changed is 0011.
    m_style = (m_style & ~named) | (addMask & named);
    const uint64_t changed = before ^ m_style;
    auto on = [&](uint64_t bit) { return (addMask & bit) != 0; };

    if ((named & RC_LIST_TICK_BOXES) && m_hWnd)
        SendMessage(WN_LVM_SETIMAGELIST, WN_LVSIL_STATE, on(RC_LIST_TICK_BOXES) ? (WnLParam)m_stateImages : 0);
    if (named & RC_LIST_ACCEPT_DROPS) EnableDrop(on(RC_LIST_ACCEPT_DROPS) ? 1 : 0);
    if ((named & RC_LIST_NO_SCROLL) && m_hWnd)
        WcWnd::ModifyStyle(on(RC_LIST_NO_SCROLL) ? 0 : LV_NO_SCROLL, on(RC_LIST_NO_SCROLL) ? LV_NO_SCROLL : 0);
    if (named & RC_LIST_MULTIPLE_SELECTION) {
        const bool multiple = on(RC_LIST_MULTIPLE_SELECTION);
        // The window style is the inverse of the option: allowing multiple selection removes the
        // single selection bit.
        if (m_hWnd) WcWnd::ModifyStyle(multiple ? LV_SINGLE_SELECTION : 0, multiple ? 0 : LV_SINGLE_SELECTION);
        SetEntityMode(multiple ? 2 : 0);
    }
    if (named & RC_LIST_DROP_FLAG_10) rcview::setDropFlag(this, 0x10, on(RC_LIST_DROP_FLAG_10));
    if (named & RC_LIST_DROP_FLAG_20) rcview::setDropFlag(this, 0x20, on(RC_LIST_DROP_FLAG_20));

    bool rebuild = (changed & RC_LIST_OVERLAYS) != 0;
    // Showing the ".." item needs a refill, whereas hiding it only deletes item 0, unless a refill
    // is due anyway.
    if (changed & RC_LIST_SHOW_PARENT) {
        if (on(RC_LIST_SHOW_PARENT)) rebuild = rebuild || IsActive();
        else if (!rebuild && isParentItem(this, 0))
            SendMessage(WN_LVM_DELETEITEM, 0);
    }
    // Refills are gathered into one call, made after m_style and the window styles are up to date.
    if (rebuild) UpdateControls();
    return status;
}

RtStatus RcListCtrl::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    // The id decides whether value is read as a number, a function or a pointer to data.
    const auto number = (uintptr_t)value;
    switch (controlId) {
    case 0x10000: m_rclickFunc = reinterpret_cast<RcRClickMenuFunc>(value); break;
    case 0x10001: m_menuConf = (unsigned)number; break;
    case 0x10002:
        // Setting the same mask again must not cost a refill.
        if ((RtEntityMask)number != m_filterMask) {
            m_filterMask = (RtEntityMask)number;
            UpdateControls();
        }
        break;
    case 0x10003: m_tickValueFunc = reinterpret_cast<RcEntityTestFunc>(value); break;
    case 0x10004: m_tickToggleFunc = reinterpret_cast<RcTickBoxToggleFunc>(value); break;
    case 0x10006: {
        // Bit 4 switches entity images and bit 1 picks the view: 5 gives images with large icons,
        // 4 gives images with small ones.
        const bool images = (number & 4) != 0;
        if (images != (HasStyle(RC_LIST_ENTITY_IMAGES) != 0)) {
            m_style ^= RC_LIST_ENTITY_IMAGES;
            UpdateControls();
        }
        SetViewType((number & 1) ? WN_LVS_ICON : WN_LVS_SMALLICON);
        break;
    }
    case 0x10007: m_monitoredVariable = (RtNat32)number; break;
    case 0x10008: m_dragLeaveType = (uint32_t)number; break;
    case 0x10009:
        m_dragAcceptType = (uint32_t)number;
        SetAcceptedEffects((uint32_t)number);
        break;
    case 0x1000B: m_cutCopyMask = (RtEntityMask)number; break;
    case 0x1000C: m_hasTickFunc = reinterpret_cast<RcEntityTestFunc>(value); break;
    case 0x50000:
        if ((unsigned)number != GetViewType()) SetViewType((unsigned)number);
        break;
    case 0x50001: {
        const auto function = reinterpret_cast<RcEntityTestFunc>(value);
        if (function != m_filterFunc) {
            m_filterFunc = function;
            UpdateControls();
        }
        break;
    }
    case 0x50002: m_newMask = (RtEntityMask)number; break;
    case 0x50003:
        if (value && m_hWnd) {
            // Value points to two ints, horizontal then vertical spacing, read during this call
            // only.
            const int *spacing = static_cast<const int *>(value);
            SendMessage(WN_LVM_SETICONSPACING, 0, WN_MAKELPARAM(spacing[0], spacing[1]));
        }
        break;
    case 0x50004: m_refImageMask = (RtEntityMask)number; break;
    case 0x50005: m_tickBoxesMask = (RtEntityMask)number; break;
    default: break;
    }
    // The base class sees every id, including those handled above, and its status is the answer.
    return RcMsgMap::RFM_ModifyControl(controlId, value, flag);
}
