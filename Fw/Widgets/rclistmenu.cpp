// rclistmenu.cpp - the entity list's right-click menu, its edit commands
// and renaming.
//
// The menu is the application's entity menu (type 0), trimmed by the menu
// configuration as the tree trims it and extended with the client's
// records. It acts on the selection the parent last set (or that the list
// last reported), or on the container when nothing is selected. With
// several entities selected, rename opens the multiple rename dialog
// instead of editing one label.

#include <cstring>
#include <new>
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

namespace {

constexpr RtStatus BAD_ARGUMENT = 0x40000002;
constexpr RtStatus NO_MENU = 0x40000006;

// Commands of the entity menu.
enum : unsigned {
    CMD_CUT = 1006, CMD_COPY = 1007, CMD_PASTE = 1008, CMD_DELETE = 1012, CMD_REGENERATE = 1029,
    CMD_NEW_ANY = 1035, CMD_SAVE = 1036, CMD_COMMAND_1045 = 1045, CMD_RENAME = 1046, CMD_APPLY = 1071,
    CMD_SET_ENTITY = 1072
};

// Configuration bits of the removable items (the New sub-menu's bit is
// handled apart: it is pruned rather than only removed).
constexpr unsigned CONF_NEW_SUBMENU = 0x200, CONF_RENAME = 0x40;
struct ConfItem {
    unsigned bit;
    unsigned command;
};
constexpr ConfItem CONF_ITEMS[] = {{0x1, CMD_NEW_ANY},   {0x2, CMD_SAVE},         {0x4, CMD_CUT},
                                   {0x8, CMD_COPY},      {0x10, CMD_PASTE},       {0x20, CMD_DELETE},
                                   {0x40, CMD_RENAME},   {0x80, CMD_COMMAND_1045}, {0x100, CMD_REGENERATE},
                                   {0x400, CMD_APPLY},   {0x800, CMD_SET_ENTITY}};

// The New sub-menu's commands and the entity kind each creates.
struct NewCommand {
    unsigned command;
    int32_t kind;
};
constexpr NewCommand NEW_COMMANDS[] = {
    {1049, 1},   {1153, 21},  {1050, 3},   {1164, 15},  {1051, 4},   {1062, 192}, {1063, 193},
    {1064, 195}, {1065, 194}, {1066, 19},  {1067, 18},  {1052, 5},   {1053, 6},   {1054, 7},
    {1055, 8},   {1056, 9},   {1057, 10},  {1058, 11},  {1059, 12},  {1060, 13},  {1061, 14},
    {1098, 17},  {1100, 16},  {1113, 20},  {1154, 22},  {1165, 23}};

constexpr uint32_t VARIABLE_NAME = 0x8001u;
constexpr uint32_t CHANGE_NAME = 2, CHANGE_IMAGES = 4;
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

int newCommandKind(unsigned command) {
    for (const NewCommand &c : NEW_COMMANDS)
        if (c.command == command) return c.kind;
    return -1;
}

unsigned listCount(const RtEntityRef *list) {
    unsigned count = 0;
    for (; list; list = list->next) ++count;
    return count;
}

bool isSeparator(const rclickmenu &record) {
    return (record.info.mask & (WN_MIIM_TYPE | WN_MIIM_FTYPE)) && (record.info.type & WN_MFT_SEPARATOR);
}

void grey(WnMenu menu, unsigned command, bool enabled) {
    WnEnableMenuItem(menu, command, WN_MF_BYCOMMAND | (enabled ? WN_MF_ENABLED : WN_MF_GRAYED));
}

// Copies text into buffer, cut to size - 1 bytes but never inside a UTF-8
// character, and ends it with a NUL.
void copyCut(const char *text, char *buffer, int size) {
    size_t n = std::strlen(text);
    if (n > (size_t)size - 1) {
        n = (size_t)size - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

std::string catalogueText(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return text.GetString() ? text.GetString() : "";
}

}   // namespace

// -------------------------------------------------------------- the menu

RtStatus RcListCtrl::CreateMenu() {
    if (m_menu) {
        WnDestroyMenu(m_menu);
        m_menu = nullptr;
    }
    RcApplication *app = RfApp();
    WcMenu *made = app ? app->CreateMenu(0) : nullptr;
    if (!made) return NO_MENU;
    m_menu = made->Detach();
    delete made;
    WnMenu popup = m_menu ? WnGetSubMenu(m_menu, 0) : nullptr;
    if (!popup) {
        if (m_menu) WnDestroyMenu(m_menu);
        m_menu = nullptr;
        return NO_MENU;
    }

    for (const ConfItem &item : CONF_ITEMS)
        if (!(m_menuConf & item.bit)) WnDeleteMenu(popup, item.command, WN_MF_BYCOMMAND);

    const int count = WnGetMenuItemCount(popup);
    for (int position = 0; position < count; ++position) {
        if (!WnGetSubMenu(popup, position)) continue;
        if (m_menuConf & CONF_NEW_SUBMENU) {
            RtEntity *parent = FirstSelectedEntity();
            if (!parent) parent = m_pEntity;
            RfMenuPrepareNewSubMenu(popup, (unsigned)position, parent, &m_newMask);
        } else {
            WnDeleteMenu(popup, (uint32_t)position, WN_MF_BYPOSITION);
        }
        break;
    }
    return RfMenuRemoveSeparators(popup);
}

int RcListCtrl::MenuItemContainsID(WnMenu menu, unsigned id) {
    // Separators carry command 0; no item is found for it.
    return menu && id && RfMenuHoldsCommand(menu, id) ? 1 : 0;
}

RtStatus RcListCtrl::ModifySubMenuIDs(WnMenu menu, rclickmenu *, RtEntityRef *) {
    if (menu) RfMenuRaiseCommands(menu, RC_RCLICK_COMMAND_BASE);
    return 0;
}

int RcListCtrl::RClickStatusMessage(int id, char *buffer, int size) {
    RcListCtrl *control = s_menuControl;
    if (!buffer || size <= 0 || !control || !control->m_records || !control->m_savedIds) return BAD_ARGUMENT;
    for (unsigned i = 0; i < control->m_recordCount; ++i) {
        const rclickmenu &record = control->m_records[i];
        if (isSeparator(record)) continue;
        if ((int64_t)control->m_savedIds[i] + RC_RCLICK_COMMAND_BASE != (int64_t)id) continue;
        const char *text = record.info.typeData;
        if ((record.info.type & (WN_MFT_BITMAP | WN_MFT_OWNERDRAW)) || !text || !*text) return BAD_ARGUMENT;
        copyCut(text, buffer, size);
        return 0;
    }
    return BAD_ARGUMENT;
}

// ---------------------------------------------------------- edit commands

RtStatus RcListCtrl::EditNew(int item, RtEntityMask mask) {
    if (!m_hWnd || !WnGetParent(m_hWnd)) return 0;
    RtEntity *entity = item >= 0 ? ItemEntity(item) : m_pEntity;
    RfSendGenMsgToParent(this, RFM_ID_UPDATENEWENTITY, (RtMessageValue)entity, (RtMessageValue)mask,
                         (RtMessageValue)this, 0);
    return 0;
}

RtStatus RcListCtrl::EditSave(RtEntityRef *list) {
    RtStatus result = 0;
    for (; list; list = list->next)
        if (list->entity)
            result |= (RtStatus)RfSendGenMsgToParent(this, RFM_ID_UPDATESAVEENTITY, (RtMessageValue)list->entity,
                                                     (RtMessageValue)this, 0, 0);
    return result;
}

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

RtStatus RcListCtrl::RegenImage(RtEntityRef *list) {
    RcApplication *app = RfApp();
    RtStatus last = 0;
    for (; list; list = list->next) {
        if (!list->entity) continue;
        last = (RtStatus)RfEntityRegenerateImage(list->entity);
        if (RI_STATUS_FAILED(last)) continue;
        // Every view of the entity picks the new picture up from the broadcast.
        if (app) app->EntityChanged(list->entity, CHANGE_IMAGES);
    }
    return last;
}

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

    // 4. The client's records, each under its own identifier raised by the
    // command base.
    rclickmenu *records = nullptr;
    unsigned recordCount = 0;
    if (m_rclickFunc) {
        recordCount = m_rclickFunc(&records, this);
    } else if (RcApplication *app = RfApp()) {
        if (auto *widget = dynamic_cast<RcWidgetListCtrl *>(app->WidgetFromWinObject(this)))
            recordCount = widget->OnRClickMenu(&records, this);
    }
    if (!records) recordCount = 0;
    int *positions = nullptr;
    if (recordCount) {
        m_savedIds = new (std::nothrow) unsigned[recordCount];
        positions = new (std::nothrow) int[recordCount];
        if (!m_savedIds || !positions) {
            delete[] m_savedIds;
            delete[] positions;
            m_savedIds = nullptr;
            positions = nullptr;
            recordCount = 0;
        }
    }
    m_records = recordCount ? records : nullptr;
    m_recordCount = recordCount;
    for (unsigned i = 0; i < recordCount; ++i) {
        rclickmenu &record = records[i];
        m_savedIds[i] = record.info.id;
        positions[i] = -1;
        WnMenuItemInfo info = record.info;
        info.size = sizeof info;
        info.mask |= WN_MIIM_ID;
        info.id = record.info.id + RC_RCLICK_COMMAND_BASE;
        const int end = WnGetMenuItemCount(popup);
        if (end < 0 || !WnInsertMenuItem(popup, (uint32_t)end, 1, &info)) {
            if (RcApplication *app = RfApp()) app->Notify(NOTICE_CLIENT_ITEM);
            if (info.subMenu) WnDestroyMenu(info.subMenu);
            continue;
        }
        positions[i] = end;
        if (record.enable && !isSeparator(record)) {
            const int state = record.enable((int)m_savedIds[i], list, this);
            WnEnableMenuItem(popup, (uint32_t)end,
                             WN_MF_BYPOSITION | ((uint32_t)state & (uint32_t)(WN_MF_GRAYED | WN_MF_DISABLED)));
        }
        if (WnMenu sub = WnGetSubMenu(popup, end)) ModifySubMenuIDs(sub, &record, list);
    }

    // Track, with the client texts as status texts meanwhile.
    SetFocus();
    WnPoint cursor{0, 0};
    WnGetCursorPos(&cursor);
    RcListCtrl *previousControl = s_menuControl;
    s_menuControl = this;
    RfLoadStringHook previousHook = RfSetLoadStringHook(RClickStatusMessage);
    WcWnd *parent = GetParent();
    const WnWindow owner = parent && parent->m_hWnd ? parent->m_hWnd : m_hWnd;
    const unsigned command = (unsigned)WnTrackPopupMenu(
        popup, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, owner, nullptr);
    RfSetLoadStringHook(previousHook);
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
        default:
            for (unsigned i = 0; i < recordCount; ++i) {
                const rclickmenu &record = records[i];
                if (positions[i] < 0 || isSeparator(record)) continue;
                WnMenu sub = WnGetSubMenu(popup, positions[i]);
                if (m_savedIds[i] + RC_RCLICK_COMMAND_BASE != command && !(sub && MenuItemContainsID(sub, command)))
                    continue;
                if (record.select) record.select((int)(command - RC_RCLICK_COMMAND_BASE), list, this);
                break;
            }
            break;
        }
    }

    // The menu back to its plain state: the client items leave it.
    for (unsigned again : {CMD_RENAME, CMD_CUT, CMD_COPY, CMD_APPLY, CMD_SET_ENTITY, CMD_COMMAND_1045, CMD_DELETE})
        grey(popup, again, true);
    for (unsigned i = recordCount; i-- > 0;)
        if (positions[i] >= 0) WnDeleteMenu(popup, (uint32_t)positions[i], WN_MF_BYPOSITION);
    delete[] positions;
    delete[] m_savedIds;
    m_savedIds = nullptr;
    m_records = nullptr;
    m_recordCount = 0;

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

    std::string text = info->item.pszText;
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    if (handler && handler->RemoveTrailingWhiteSpacesFromEntityNames()) {
        const size_t end = text.find_last_not_of(" \t\r\n\v\f");
        text.erase(end == std::string::npos ? 0 : end + 1);
    }

    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = text.data();
    if (RI_STATUS_FAILED(RiEntitySetVariable(entity, VARIABLE_NAME, &value))) return 0;
    RtData name{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, VARIABLE_NAME, &name)) || !name.u.str) return 0;

    // The kernel may have changed the name: the label shows it as read back.
    WnLvItem label{};
    label.iItem = item;
    label.iSubItem = 0;
    label.pszText = name.u.str;
    SendMessage(WN_LVM_SETITEMTEXT, (WnWParam)item, (WnLParam)&label);
    RiGStringDestroy(name.u.str);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)entity, CHANGE_NAME, 0, 0);
    return 0;
}
