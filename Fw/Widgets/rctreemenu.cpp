// rctreemenu.cpp - the entity tree's right-click menu and the edit commands
// it carries out itself or asks its parent window for.
//
// The menu is the application's entity menu (type 0), trimmed by the
// control's menu configuration (control 0x10001) and extended with the
// records a client supplies. Most commands go to the parent window as
// framework update messages; cut, copy, paste, rename, image regeneration
// and apply are the control's own.

#include "quarn/ribase.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rfwinhelp.h"
#include "rcentityview.h"

namespace {

using namespace rcview;

// The notice raised when a client item cannot go into the menu.
constexpr int32_t NOTICE_CLIENT_ITEM = 8017;
// The archive type: the only one that can be saved.
constexpr unsigned TYPE_ARCHIVE = 5;

// The control whose menu is being tracked: the status-text hook is a plain
// function and finds the client records through it.
RcTreeCtrl *s_menuControl = nullptr;

}   // namespace

// -------------------------------------------------------------- the menu

RtStatus RcTreeCtrl::CreateMenu() {
    return createEntityMenu(
        m_menu, m_menuConf,
        [this] {
            RtEntity *parent = nullptr;
            if (WnTreeItem first = GetFirstSelectedItem()) parent = ItemEntity(first);
            return parent ? parent : m_pEntity;
        },
        &m_newMask);
}

int RcTreeCtrl::MenuItemContainsID(WnMenu menu, unsigned id) { return menuHoldsCommand(menu, id); }

RtStatus RcTreeCtrl::ModifySubMenuIDs(WnMenu menu, rclickmenu *, RtEntityRef *) {
    raiseSubMenuCommands(menu);
    return 0;
}

int RcTreeCtrl::RClickStatusMessage(int id, char *buffer, int size) {
    const RcTreeCtrl *control = s_menuControl;
    if (!control) return BAD_ARGUMENT;
    return clientStatusText(control->m_records, control->m_recordCount, control->m_savedIds, id, buffer, size);
}

// ---------------------------------------------------------- edit commands

RtStatus RcTreeCtrl::EditNew(RtEntityRef *list, RtEntityMask mask) {
    for (; list; list = list->next)
        if (list->entity)
            RfSendGenMsgToParent(this, RFM_ID_UPDATENEWENTITY, (RtMessageValue)list->entity, (RtMessageValue)mask,
                                 (RtMessageValue)this, 0);
    return 0;
}

RtStatus RcTreeCtrl::EditSave(RtEntityRef *list) {
    saveEntities(this, list);
    return 0;
}

RtStatus RcTreeCtrl::EditDelete(RtEntityRef *list) {
    if (!list) return BAD_ARGUMENT;
    // The parent deletes; one entity goes alone, several as the list.
    if (!list->next)
        RfSendEntityMsgToParent(this, RFM_ID_UPDATEDELETEENTITY, nullptr, list->entity, 0, 0, 0);
    else
        RfSendEntityMsgToParent(this, RFM_ID_UPDATEDELETEENTITY, list, nullptr, 0, 0, 0);
    return 0;
}

RtStatus RcTreeCtrl::EditRename(RtEntity *entity) {
    if (!entity) return BAD_ARGUMENT;
    WnTreeItem item = FindItem(entity, nullptr, nullptr, 0);
    if (!item) return 0;
    return EditRename(item);
}

RtStatus RcTreeCtrl::EditRename(WnTreeItem item) {
    if (!item) item = GetCaretItem();
    if (!item || !m_hWnd) return BAD_ARGUMENT;
    SetFocus();
    SendMessage(WN_TVM_EDITLABEL, 0, (WnLParam)item);
    return 0;
}

RtStatus RcTreeCtrl::RegenImage(RtEntityRef *list) {
    regenerateImages(list);
    return 0;
}

RtStatus RcTreeCtrl::Attach(RtEntity *entity) {
    if (!entity) return 0;
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    if (!handler) return BAD_ARGUMENT;
    return handler->ApplyEntity(entity);
}

// ------------------------------------------------------- the right click

RtStatus RcTreeCtrl::OnRClick() {
    m_menuActive = 1;
    auto finish = [this](RtEntityRef *list) {
        if (list) RiEntityRefDestroy(list);
        m_menuActive = 0;
        m_rightDrag = 0;
        return (RtStatus)0;
    };
    if (!m_hWnd) return finish(nullptr);

    // 1. What the click is on.
    WnPoint cursor{0, 0};
    WnGetCursorPos(&cursor);
    WnPoint client = cursor;
    WnScreenToClient(m_hWnd, &client);
    WnTvHitTestInfo hit{};
    hit.pt = client;
    WnTreeItem item = (WnTreeItem)SendMessage(WN_TVM_HITTEST, 0, (WnLParam)&hit);
    bool onRoot = false;
    if (item) {
        if (GetSelectedCount() < 2) {
            if (IsSelectable(item))
                SendMessage(WN_TVM_SELECTITEM, WN_TVGN_CARET, (WnLParam)item);
            else
                SetItemState(item, 0, WN_TVIS_DROPHILITED);
        }
    } else {
        // Empty space acts on the root entity, and only where the root has
        // no item of its own.
        if (!HasStyle(RC_TREE_HIDE_ROOT) || !m_pEntity) return finish(nullptr);
        ClearSelection(0);
        onRoot = true;
    }

    // 2. The menu.
    UpdateSelection();
    if (CreateMenu() != 0) return finish(nullptr);
    WnMenu popup = WnGetSubMenu(m_menu, 0);
    if (!popup) return finish(nullptr);
    SetFocus();

    // 3. The operands.
    RtEntityRef *list = onRoot ? RiEntityRefPrepend(nullptr, m_pEntity) : GetSelectedEntityRef();
    const unsigned count = listCount(list);
    RtEntity *first = list ? list->entity : nullptr;

    // 4. Enable states.
    if (list) {
        const int cutCopyKind = TypeInMask(m_cutCopyMask, EntityKind(first, nullptr));
        grey(popup, CMD_CUT, RfEntityCanCut(list) && cutCopyKind);
        grey(popup, CMD_COPY, RfEntityCanCopy(list) && cutCopyKind);
        grey(popup, CMD_RENAME, RfEntityHaveWriteAccess(list) && count < 2);
        grey(popup, CMD_PASTE, count == 1 && RfCanPaste(first));
        grey(popup, CMD_DELETE, RfEntityCanDelete(list) != 0);
        grey(popup, CMD_REGENERATE, RfEntityCanRegenerateImage(list) != 0);
        grey(popup, CMD_SAVE, count == 1 && EntityType(first) == TYPE_ARCHIVE);
        grey(popup, CMD_APPLY, count == 1);
    } else {
        for (unsigned command : {CMD_RENAME, CMD_CUT, CMD_COPY, CMD_DELETE, CMD_REGENERATE, CMD_APPLY, CMD_SET_ENTITY})
            grey(popup, command, false);
        grey(popup, CMD_PASTE, RfCanPaste(m_pEntity) != 0);
    }
    grey(popup, CMD_NEW_ANY, true);
    WnDeleteMenu(popup, CMD_COMMAND_1045, WN_MF_BYCOMMAND);

    // 5. The client's records.
    const MenuRecords fields{m_records, m_recordCount, m_savedIds};
    rclickmenu *records = nullptr;
    const unsigned recordCount = clientRecords<RcWidgetTreeCtrl>(m_rclickFunc, this, this, &records);
    int *positions = insertClientRecords(popup, records, recordCount, fields, list, this, NOTICE_CLIENT_ITEM);

    // 6. Track, with the client texts as status texts meanwhile.
    RcTreeCtrl *previousControl = s_menuControl;
    s_menuControl = this;
    const unsigned command = trackMenu(popup, cursor, this, RClickStatusMessage);
    s_menuControl = previousControl;

    // 7. The command.
    const int kind = newCommandKind(command);
    if (kind >= 0) {
        const int32_t kinds[1] = {kind};
        EditNew(list, RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, kinds));
    } else {
        switch (command) {
        case CMD_NEW_ANY: EditNew(list, RI_ENTITY_MASK_ENTITIES); break;
        case CMD_SAVE: EditSave(list); break;
        case CMD_SET_ENTITY: UpdateSetEntity(); break;
        case CMD_CUT: CutEntity(list); break;
        case CMD_COPY: CopyEntity(list); break;
        case CMD_PASTE: PasteEntity(list); break;
        case 0:
        case CMD_DELETE:
        case CMD_REGENERATE:
        case CMD_COMMAND_1045:
        case CMD_RENAME:
        case CMD_APPLY: break;
        default: selectClientRecord(popup, command, fields, positions, list, this); break;
        }
    }

    // 8. The menu back to its plain state.
    restoreMenu(popup, fields, positions);

    // 9. The commands the control carries out after the menu.
    switch (command) {
    case CMD_RENAME: EditRename(first); break;
    case CMD_APPLY: Attach(first); break;
    case CMD_DELETE: EditDelete(list); break;
    case CMD_REGENERATE: RegenImage(list); break;
    default: break;
    }

    // 10.
    return finish(list);
}

// ---------------------------------------------------------- label editing

WnResult RcTreeCtrl::OnEndLabelEdit(WnTvDispInfo *info) {
    // A cancelled edit keeps the label; the control sets any new label
    // itself, so the tree view is always answered 0.
    if (!info || !info->item.pszText) return 0;
    WnTreeItem item = info->item.hItem;
    RtEntity *entity = item ? ItemEntity(item) : nullptr;
    if (!entity) return 0;

    char *name = renameFromLabel(entity, info->item.pszText);
    if (!name) return 0;

    // The kernel may have changed the name: the label shows it as read back.
    WnTvItem label{};
    label.mask = WN_TVIF_HANDLE | WN_TVIF_TEXT;
    label.hItem = item;
    label.pszText = name;
    SendMessage(WN_TVM_SETITEM, 0, (WnLParam)&label);
    renamed(this, entity, name);
    return 0;
}
