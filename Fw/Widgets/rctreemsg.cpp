// rctreemsg.cpp - the entity tree following the framework's entity
// broadcasts and requests: selection, activation, additions, removals,
// deletions, exchanges and changes.
//
// Every handler answers 0 (a broadcast ORs the answers of all windows)
// except the image refresh of RFM_EntityChanged, which answers the
// replacement's status.

#include <vector>

#include "quarnfw/rftreectrl.h"

namespace {

constexpr RtNat32 VARIABLE_NAME = 0x8001u;

// Change bits of RFM_EntityChanged that concern the tree.
constexpr uint32_t CHANGE_NAME = 0x2u;
constexpr uint32_t CHANGE_PICTURE = 0x4u;

// Whether the handle still names an item (a deleted item's handle never
// comes back, so an old handle answers no).
bool itemExists(RcTreeCtrl &tree, WnTreeItem item) {
    if (!item || !tree.m_hWnd) return false;
    WnTvItem read{};
    read.mask = WN_TVIF_HANDLE;
    read.hItem = item;
    return tree.SendMessage(WN_TVM_GETITEM, 0, (WnLParam)&read) != 0;
}

bool isSelected(RcTreeCtrl &tree, WnTreeItem item) {
    return (tree.ItemState(item, WN_TVIS_SELECTED) & WN_TVIS_SELECTED) != 0;
}

}   // namespace

// ------------------------------------------------------------- requests

RtStatus RcTreeCtrl::RFM_SetActive(int active, int update) {
    const int was = IsActive();
    ActiveSet(active);
    if (active && !was && update) UpdateControls(0);
    return 0;
}

RtStatus RcTreeCtrl::RFM_SelectEntity(RtEntityRef *list, RtMessageValue sender) {
    // The control's own selection comes back through its parent: no echo.
    if (sender && (sender == (RtMessageValue)static_cast<WcWnd *>(this) || sender == (RtMessageValue)m_hWnd))
        return 0;
    ClearSelection(0);
    for (RtEntityRef *node = list; node; node = node->next) {
        WnTreeItem item = FindItem(node->entity, nullptr, nullptr, 0);
        if (!item) continue;
        m_pressed = item;
        SelectMultiple(item, RC_TREE_KEY_CONTROL, 0, 0);
    }
    return 0;
}

RtStatus RcTreeCtrl::RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) {
    if (sender && (sender == (RtMessageValue)static_cast<WcWnd *>(this) || sender == (RtMessageValue)m_hWnd))
        return 0;
    ClearSelection(0);
    WnTreeItem item = entity ? FindItem(entity, nullptr, nullptr, 0) : nullptr;
    if (item) {
        m_pressed = item;
        SelectMultiple(item, 0, 0, 0);
    }
    return 0;
}

RtStatus RcTreeCtrl::RFM_SetEntity(RtEntity *entity, int update) {
    if (!CanSetEntity()) return 0;
    SetEntity(entity);
    if (IsActive() && update) UpdateControls(0);
    return 0;
}

// ------------------------------------------------------------- broadcasts

RtStatus RcTreeCtrl::RFM_DeleteEntity(RtEntity *entity, const char *) {
    if (!entity) return 0;
    // The root (or a shader derived from it) goes: nothing shown stays valid.
    if (ForgetEntity(entity)) {
        UpdateControls(0);
        return 0;
    }
    while (WnTreeItem item = FindItem(entity, nullptr, nullptr, 0)) {
        if (!itemExists(*this, item)) break;
        RemoveItem(item, 1);
        if (itemExists(*this, item)) break;   // the tree view kept it
    }
    return 0;
}

RtStatus RcTreeCtrl::RFM_AddEntity(RtEntity *parent, RtEntity *entity) {
    if (!entity) return 0;
    if (parent) {
        // The parent's items as they are now: an item added below (the entity
        // may show the parent again) is not visited by this round.
        const std::vector<WnTreeItem> items = ItemsOf(parent, 1);
        for (WnTreeItem item : items) {
            if (!itemExists(*this, item)) continue;
            if (ItemState(item, WN_TVIS_EXPANDEDONCE) & WN_TVIS_EXPANDEDONCE)
                TreeAdd(entity, item, WN_TVI_SORT);
            else
                ExpandEntity(parent, item);
        }
        if (!items.empty()) return 0;
        if (IsEntity(parent) && HasStyle(RC_TREE_HIDE_ROOT)) TreeAdd(entity, WN_TVI_ROOT, WN_TVI_SORT);
        return 0;
    }
    // Without a parent: the first top-level item decides.
    WnTreeItem top = GetNextItem(nullptr, WN_TVGN_ROOT);
    if (!(ItemState(top, WN_TVIS_EXPANDEDONCE) & WN_TVIS_EXPANDEDONCE))
        ExpandEntity(nullptr, top);
    else
        TreeAdd(entity, WN_TVI_ROOT, WN_TVI_SORT);
    return 0;
}

RtStatus RcTreeCtrl::RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) {
    if (HasStyle(RC_TREE_NO_EXCHANGE_CHECK)) return 0;
    if (oldEntity && !IsUserChangeCode(code) && FindItem(oldEntity, nullptr, nullptr, 1)) {
        // The items found now are replaced, each once: the new entity may
        // itself resolve to the old one, and its new items must not be
        // taken for items still to replace.
        for (WnTreeItem item : ItemsOf(oldEntity, 1)) {
            if (!itemExists(*this, item)) continue;   // went with an item replaced before
            WnTreeItem parent = GetNextItem(item, WN_TVGN_PARENT);
            RemoveItem(item, 0);
            TreeAdd(newEntity, parent ? parent : WN_TVI_ROOT, WN_TVI_SORT);
        }
        return 0;
    }
    if (CanSetEntityIndirectly() && OnExchange(oldEntity, newEntity, code) && IsActive()) UpdateControls(0);
    return 0;
}

RtStatus RcTreeCtrl::RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) {
    if (NoteRemoval(parent, entity)) return 0;
    if (!entity) return 0;
    WnTreeItem first = FindItem(entity, nullptr, nullptr, 0);
    if (!first) return 0;
    // The item that takes over the selection: the next sibling, else the
    // parent, else the previous sibling.
    WnTreeItem neighbour = GetNextItem(first, WN_TVGN_NEXT);
    if (!neighbour) neighbour = GetNextItem(first, WN_TVGN_PARENT);
    if (!neighbour) neighbour = GetNextItem(first, WN_TVGN_PREVIOUS);
    bool selected = false;
    for (WnTreeItem item = first; item; item = FindItem(entity, nullptr, nullptr, 0)) {
        if (!itemExists(*this, item)) break;
        selected = selected || isSelected(*this, item);
        RemoveItem(item, 1);
        if (itemExists(*this, item)) break;   // the tree view kept it
    }
    // The neighbour may have been another item of the entity.
    if (selected && itemExists(*this, neighbour)) {
        m_pressed = neighbour;
        ClearSelection(0);
        SelectMultiple(neighbour, 0, 0, 0);
        UpdateSelection();
    }
    return 0;
}

RtStatus RcTreeCtrl::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    if (!IsActive()) return 0;
    if (entity) {
        // The entity's new name goes to every item that shows it, also to
        // those of references and links to it.
        RtData name{};
        if ((code & CHANGE_NAME) && RI_STATUS_FAILED(RiEntityGetVariable(entity, VARIABLE_NAME, &name)))
            name.u.str = nullptr;
        for (WnTreeItem item : ItemsOf(entity, 1)) {
            if (name.u.str) {
                WnTvItem label{};
                label.mask = WN_TVIF_HANDLE | WN_TVIF_TEXT;
                label.hItem = item;
                label.pszText = name.u.str;
                SendMessage(WN_TVM_SETITEM, 0, (WnLParam)&label);
            }
            // The picture is the item's own: a reference's carries its marker.
            if (code & CHANGE_PICTURE) {
                RtEntity *shown = ItemEntity(item);
                ReplaceEntityImage(shown ? shown : entity, item, NormalImageList());
            }
        }
        if (name.u.str) RiGStringDestroy(name.u.str);
        return 0;
    }
    if (!(code & CHANGE_PICTURE)) return 0;
    RtStatus status = ReplaceAllImages(NormalImageList(), GetNextItem(nullptr, WN_TVGN_ROOT));
    Invalidate(true);
    UpdateWindow();
    return status;
}

// ------------------------------------------------------------- removal

void RcTreeCtrl::RemoveItem(WnTreeItem item, int repair) {
    if (!itemExists(*this, item)) return;
    for (int i = 0; i < m_cutCount; ++i) {
        if (m_cutItems[i] == item) {
            CutCancel(1);
            break;
        }
    }
    RtEntity *entity = ItemEntity(item);
    if (IsDragSource() && entity && entity == GetDraggedEntity()) ForgetDraggedEntity();
    WnTreeItem parent = GetNextItem(item, WN_TVGN_PARENT);
    SendMessage(WN_TVM_DELETEITEM, 0, (WnLParam)item);
    if (!repair || !parent || !itemExists(*this, parent)) return;
    RtNat32 own = 0;
    RtEntity *parentEntity = ItemEntity(parent);
    const RtNat32 type = parentEntity ? RiEntityGetType(parentEntity, &own) : 0;
    if (parentEntity && type == 0 && own != 0) {
        // A reference that resolves to nothing: shown closed with a button,
        // and listed afresh when it opens again (the reset drops what is
        // left below it, so that the new listing does not repeat it).
        SendMessage(WN_TVM_EXPAND, WN_TVE_COLLAPSE | WN_TVE_COLLAPSERESET, (WnLParam)parent);
        SetItemChildren(parent, 1);
        SetItemState(parent, 0, WN_TVIS_EXPANDEDONCE);
    } else if (!GetNextItem(parent, WN_TVGN_CHILD)) {
        SetItemChildren(parent, 0);
    }
}
