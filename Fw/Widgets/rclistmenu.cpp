// rclistmenu.cpp - the entity list's right-click menu, its edit commands
// and renaming.
//
// The menu is the application's entity menu (type 0), trimmed by the menu
// configuration as the tree trims it and extended with the client's
// records. It acts on the selection the parent last set (or that the list
// last reported), or on the container when nothing is selected. With
// several entities selected, rename opens the multiple rename dialog
// instead of editing one label.

#include <string>

#include "quarn/ribase.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfwinhelp.h"
#include "rcentityview.h"

namespace {

using namespace rcview;

constexpr unsigned CONF_RENAME = 0x40;
// The notice raised when a client item cannot go into the menu.
constexpr int32_t NOTICE_CLIENT_ITEM = 8016;
// The texts of the rename item when several entities are selected.
constexpr int TEXT_RENAME = 8229, TEXT_RENAME_MORE = 8125;
constexpr unsigned TYPE_ARCHIVE = 5;
// The wrapper's answer that leaves applying to the callback handler.
constexpr RtStatus APPLY_BY_HANDLER = 0x2;

// The control whose menu is being tracked: the status-text hook is a plain
// function and finds the client records through it.
RcListCtrl *s_menuControl = nullptr;

std::string catalogueText(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return text.GetString() ? text.GetString() : "";
}

}   // namespace

// -------------------------------------------------------------- the menu

RtStatus RcListCtrl::CreateMenu() {
    return createEntityMenu(
        m_menu, m_menuConf,
        [this] {
            RtEntity *parent = FirstSelectedEntity();
            return parent ? parent : m_pEntity;
        },
        &m_newMask);
}

int RcListCtrl::MenuItemContainsID(WnMenu menu, unsigned id) { return menuHoldsCommand(menu, id); }

RtStatus RcListCtrl::ModifySubMenuIDs(WnMenu menu, rclickmenu *, RtEntityRef *) {
    raiseSubMenuCommands(menu);
    return 0;
}

int RcListCtrl::RClickStatusMessage(int id, char *buffer, int size) {
    const RcListCtrl *control = s_menuControl;
    if (!control) return BAD_ARGUMENT;
    return clientStatusText(control->m_records, control->m_recordCount, control->m_savedIds, id, buffer, size);
}

// ---------------------------------------------------------- edit commands

RtStatus RcListCtrl::EditNew(int item, RtEntityMask mask) {
    if (!m_hWnd || !WnGetParent(m_hWnd)) return 0;
    RtEntity *entity = item >= 0 ? ItemEntity(item) : m_pEntity;
    RfSendGenMsgToParent(this, RFM_ID_UPDATENEWENTITY, (RtMessageValue)entity, (RtMessageValue)mask,
                         (RtMessageValue)this, 0);
    return 0;
}

RtStatus RcListCtrl::EditSave(RtEntityRef *list) { return saveEntities(this, list); }

RtStatus RcListCtrl::EditDelete(RtEntityRef *list) {
    if (!list) return BAD_ARGUMENT;
    // The parent deletes, always given the list.
    return (RtStatus)RfSendEntityMsgToParent(this, RFM_ID_UPDATEDELETEENTITY, list, nullptr, 0, 0, 0);
}

RtStatus RcListCtrl::EditRename(RtEntity *entity) {
    const int item = entity ? FindItem(entity) : -1;
    if (item < 0) return 0;
    return EditRename(item);
}

RtStatus RcListCtrl::EditRename(int item) {
    if (item < 0) item = m_currentItem;
    if (!m_hWnd || item < 0 || item >= GetItemCount()) return BAD_ARGUMENT;
    SetFocus();
    SendMessage(WN_LVM_EDITLABEL, (WnWParam)item, 0);
    return 0;
}

RtStatus RcListCtrl::RegenImage(RtEntityRef *list) { return regenerateImages(list); }

RtStatus RcListCtrl::Attach(RtEntityRef *list) {
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    auto *wrapper = app ? dynamic_cast<RcWidgetListCtrl *>(app->WidgetFromWinObject(this)) : nullptr;
    RtStatus result = 0;
    for (; list; list = list->next) {
        if (!list->entity) continue;
        // A wrapper may take the entity itself.
        if (wrapper && !(wrapper->OnApplyEntity(list->entity) & APPLY_BY_HANDLER)) continue;
        if (handler) result |= handler->ApplyEntity(list->entity);
    }
    return result;
}

// ------------------------------------------------------- the right click

RtStatus RcListCtrl::OnRClick() {
    RcResourceGuard guard;
    if (!m_hWnd) return 0;

    // 1. The selection and the menu.
    UpdateSelection(0);
    if (CreateMenu() != 0) return 0;
    WnMenu popup = WnGetSubMenu(m_menu, 0);
    if (!popup) return 0;
    const unsigned selectedCount = m_selectedList ? listCount(m_selectedList) : m_selected ? 1u : 0u;
    if ((m_menuConf & CONF_RENAME) && selectedCount > 1) {
        const std::string text = catalogueText(TEXT_RENAME) + catalogueText(TEXT_RENAME_MORE);
        WnModifyMenu(popup, CMD_RENAME, WN_MF_BYCOMMAND | WN_MF_STRING, CMD_RENAME, text.c_str());
    }

    // 2. The operands.
    RtEntityRef *list = SelectionList();
    const bool selection = list != nullptr;
    if (!list && m_pEntity) list = RiEntityRefPrepend(nullptr, m_pEntity);
    RtEntity *first = list ? list->entity : nullptr;
    const int operandItem = first ? FindItem(first) : -1;

    // 3. Enable states.
    if (selection) {
        const int cutCopyType = TypeInMask(m_cutCopyMask, EntityType(first));
        const bool writable = RfEntityHaveWriteAccess(list) != 0;
        grey(popup, CMD_CUT, RfEntityCanCut(list) && cutCopyType);
        grey(popup, CMD_COPY, RfEntityCanCopy(list) && cutCopyType);
        grey(popup, CMD_RENAME, writable);
        grey(popup, CMD_SET_ENTITY, writable);
        grey(popup, CMD_PASTE, RfCanPaste(first) != 0);
        grey(popup, CMD_DELETE, RfEntityCanDelete(list) != 0);
        grey(popup, CMD_REGENERATE, RfEntityCanRegenerateImage(list) != 0);
        grey(popup, CMD_SAVE, EntityType(first) == TYPE_ARCHIVE);
    } else {
        for (unsigned command : {CMD_RENAME, CMD_CUT, CMD_COPY, CMD_DELETE, CMD_REGENERATE, CMD_APPLY, CMD_SET_ENTITY})
            grey(popup, command, false);
        grey(popup, CMD_PASTE, m_pEntity && RfCanPaste(m_pEntity));
    }
    grey(popup, CMD_NEW_ANY, true);
    WnDeleteMenu(popup, CMD_COMMAND_1045, WN_MF_BYCOMMAND);

    // 4. The client's records.
    const MenuRecords fields{m_records, m_recordCount, m_savedIds};
    rclickmenu *records = nullptr;
    const unsigned recordCount = clientRecords<RcWidgetListCtrl>(m_rclickFunc, this, this, &records);
    int *positions = insertClientRecords(popup, records, recordCount, fields, list, this, NOTICE_CLIENT_ITEM);

    // Track, with the client texts as status texts meanwhile.
    SetFocus();
    WnPoint cursor{0, 0};
    WnGetCursorPos(&cursor);
    RcListCtrl *previousControl = s_menuControl;
    s_menuControl = this;
    const unsigned command = trackMenu(popup, cursor, this, RClickStatusMessage);
    s_menuControl = previousControl;

    // 5. The command.
    const int kind = newCommandKind(command);
    if (kind >= 0) {
        const int32_t kinds[1] = {kind};
        EditNew(operandItem, RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, kinds));
    } else {
        switch (command) {
        case CMD_NEW_ANY: EditNew(operandItem, RI_ENTITY_MASK_ENTITIES); break;
        case CMD_SAVE: EditSave(list); break;
        case CMD_SET_ENTITY:
            RfSendEntityMsgToParent(this, RFM_ID_UPDATESETENTITY, m_selectedList,
                                    m_selectedList ? nullptr : m_selected, (RtMessageValue) static_cast<WcWnd *>(this),
                                    0, 0);
            break;
        case CMD_CUT: EditCut(list); break;
        case CMD_COPY: EditCopy(list); break;
        case CMD_PASTE: EditPaste(operandItem); break;
        case 0:
        case CMD_DELETE:
        case CMD_REGENERATE:
        case CMD_COMMAND_1045:
        case CMD_RENAME:
        case CMD_APPLY: break;
        default: selectClientRecord(popup, command, fields, positions, list, this); break;
        }
    }

    // The menu back to its plain state.
    restoreMenu(popup, fields, positions);

    // The commands the control carries out after the menu.
    switch (command) {
    case CMD_RENAME:
        if (selectedCount > 1) {
            RtEntityRef *selected = SelectionList();
            RfEntityRenameMultiple(selected, this);
            if (selected) RiEntityRefDestroy(selected);
        } else {
            EditRename(operandItem);
        }
        break;
    case CMD_APPLY: Attach(list); break;
    case CMD_DELETE: EditDelete(list); break;
    case CMD_REGENERATE: RegenImage(list); break;
    default: break;
    }

    if (list) RiEntityRefDestroy(list);
    return 0;
}

// ---------------------------------------------------------- label editing

WnResult RcListCtrl::OnEndLabelEdit(WnLvDispInfo *info) {
    // A cancelled edit keeps the label; the control sets any new label
    // itself, so the list view is always answered 0.
    if (!info || !info->item.pszText || !m_hWnd) return 0;
    const int item = info->item.iItem;
    RtEntity *entity = item >= 0 ? ItemEntity(item) : nullptr;
    if (!entity) return 0;

    char *name = renameFromLabel(entity, info->item.pszText);
    if (!name) return 0;

    // The kernel may have changed the name: the label shows it as read back.
    WnLvItem label{};
    label.iItem = item;
    label.iSubItem = 0;
    label.pszText = name;
    SendMessage(WN_LVM_SETITEMTEXT, (WnWParam)item, (WnLParam)&label);
    renamed(this, entity, name);
    return 0;
}
