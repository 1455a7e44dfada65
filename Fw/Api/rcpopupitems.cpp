// rcpopupitems.cpp - a program's items in the right-click menus of the
// entity widgets: the records a widget builds for its control, the
// identifiers handed out while building, and the control's pop-up made of
// the records.
#include "quarnfw/rfpopup.h"
#include "quarnfw/rfwindows.h"

namespace {

// Menus that are built fill their records from 0 and never reach the mark
// of an item that is not shown.
bool identifierLeft(const unsigned *nextId) { return *nextId < RC_MENU_ID_NONE; }

}   // namespace

// True when the command sits anywhere below the menu. An entry that opens a pop-up is judged by
// the entries inside it: its own identifier is not compared, so a match is an entry the user can
// really pick.
int RfMenuHoldsCommand(WnMenu menu, uint32_t command) {
    const int count = WnGetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (WnMenu sub = WnGetSubMenu(menu, i)) {
            if (RfMenuHoldsCommand(sub, command)) return 1;
            continue;
        }
        if (WnGetMenuItemID(menu, i) == command) return 1;
    }
    return 0;
}

// Adds the base to the identifiers already in the menu, in place and through nested pop-ups. Each
// call adds the base again, so a menu must pass through here once per base. Separators and entries
// that open a pop-up keep their identifiers.
void RfMenuRaiseCommands(WnMenu menu, uint32_t base) {
    const int count = WnGetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (WnMenu sub = WnGetSubMenu(menu, i)) {
            RfMenuRaiseCommands(sub, base);
            continue;
        }
        WnMenuItemInfo info{};
        info.size = sizeof info;
        info.mask = WN_MIIM_ID | WN_MIIM_FTYPE;
        if (!WnGetMenuItemInfo(menu, (uint32_t)i, 1, &info) || (info.type & WN_MFT_SEPARATOR)) continue;
        // The mask is narrowed to the identifier, so the entry's type is not written back.
        info.mask = WN_MIIM_ID;
        info.id += base;
        WnSetMenuItemInfo(menu, (uint32_t)i, 1, &info);
    }
}

// ------------------------------------------------------------------ items

RcMenuItem::RcMenuItem(RtEntityMask mask, int separator, int popup)
    : m_separator(separator), m_popup(popup), m_mask(mask) {}

// An item owns its sub-items, which must therefore come from new and hang under one parent.
RcMenuItem::~RcMenuItem() {
    for (unsigned i = 0; i < m_count; ++i) delete m_items[i];
}

// Null and the item itself are refused, the latter because the recursive walks and the destructor
// would never end. On a non-zero status the sub-item still belongs to the caller.
RtStatus RcMenuItem::AddMenuItem(RcMenuItem *sub) {
    if (!sub || sub == this) return 0x40000002;
    if (m_count >= RC_MENU_MAX_ITEMS) return 2;
    m_items[m_count++] = sub;
    return 0;
}

// With recursive set, the whole subtree gets the same identifier. That suits clearing to
// RC_MENU_ID_NONE; identifiers handed out while building are set one item at a time.
void RcMenuItem::SetID(unsigned id, int recursive) {
    m_id = id;
    if (!recursive) return;
    for (unsigned i = 0; i < m_count; ++i) m_items[i]->SetID(id, 1);
}

// Depth-first search that answers the first match. Sub-items of an item that is not a pop-up are
// not searched, since they are not put into a menu either.
RcMenuItem *RcMenuItem::GetItemFromID(unsigned id) {
    if (m_id == id) return this;
    if (!m_popup) return nullptr;
    for (unsigned i = 0; i < m_count; ++i)
        if (RcMenuItem *found = m_items[i]->GetItemFromID(id)) return found;
    return nullptr;
}

// The type an entity stands for, when there is one, goes before its own type, so items are matched
// against the represented type. No entity gives 0.
uint32_t RcMenuItem::MenuType(RtEntity *entity) {
    if (!entity) return 0;
    RtNat32 standsFor = 0;
    const RtNat32 own = RiEntityGetType(entity, &standsFor);
    return standsFor ? standsFor : own;
}

// An item is shown when adding its entity's type through operation 4 gives back the same mask.
// Without an entity there is nothing to filter by, and the item is shown.
int RcMenuItem::Shows(RtEntityMask mask, RtEntity *entity) {
    if (!entity) return 1;
    return RiEntityMaskFlagOperation(mask, 4, (RtInt32)MenuType(entity)) == mask ? 1 : 0;
}

// Fills the record and takes the next identifier, then builds the sub-menu, whose entries go on
// from there. From 0, a pop-up with two plain sub-items takes 0, its sub-items 1 and 2, and the
// next item 3. Separators use up an identifier too. A non-zero status means the record must not be
// inserted.
RtStatus RcMenuItem::InitialiseRCMStruct(rclickmenu *record, unsigned *nextId, RtEntity *entity) {
    if (!record || !nextId) return 0x40000002;
    if (!identifierLeft(nextId)) return 2;
    WnMenuItemInfo &info = record->info;
    info = WnMenuItemInfo{};
    info.size = sizeof(WnMenuItemInfo);
    info.mask = WN_MIIM_ID | WN_MIIM_TYPE;
    if (m_separator) {
        info.type = WN_MFT_SEPARATOR;
    } else {
        // The record only points at the text, so the text is kept in the item. The item must stay
        // alive, and must not be initialised again, while the record's text is in use.
        m_text = GetMenuStringA();
        info.type = WN_MFT_STRING;
        info.typeData = const_cast<char *>(static_cast<const char *>(m_text));
    }
    info.id = (*nextId)++;
    SetID(info.id, 0);
    if (m_popup && !m_separator) {
        info.mask |= WN_MIIM_SUBMENU;
        // A pop-up without a sub-menu is not shown. Its identifier goes back to the mark so that a
        // lookup cannot find it, but the number itself is not handed out again.
        WcMenu *sub = CreateSubMenu(nextId, entity);
        if (!sub) {
            SetID(RC_MENU_ID_NONE, 0);
            return 2;
        }
        // The handle leaves its wrapper before the wrapper is deleted, and the record carries it
        // from here on.
        info.subMenu = sub->Detach();
        delete sub;
    }
    return 0;
}

// Builds the pop-up from the sub-items that suit the entity. The caller gets a new wrapper to
// delete; null means that no sub-item was suitable or that the menu could not be created.
WcMenu *RcMenuItem::CreateSubMenu(unsigned *nextId, RtEntity *entity) {
    if (!m_count) return nullptr;
    WnMenu popup = nullptr;
    for (unsigned i = 0; i < m_count; ++i) {
        RcMenuItem *sub = m_items[i];
        if (!Shows(sub->GetEntityMask(), entity)) continue;
        // The menu is made at the first suitable sub-item, so when there is none, nothing has to
        // be destroyed.
        if (!popup && !(popup = WnCreatePopupMenu())) return nullptr;
        rclickmenu record{};
        if (sub->InitialiseRCMStruct(&record, nextId, entity) != 0) continue;
        const int end = WnGetMenuItemCount(popup);
        // A nested pop-up becomes part of this menu only when its entry is inserted; otherwise it
        // is destroyed here.
        if (!WnInsertMenuItem(popup, (uint32_t)end, 1, &record.info) && record.info.subMenu)
            WnDestroyMenu(record.info.subMenu);
    }
    if (!popup) return nullptr;
    auto *menu = new WcMenu;
    menu->Attach(popup);
    return menu;
}

// ---------------------------------------------------------- widget storage

RtStatus RcMenuItemList::AddMenuItem(RcMenuItem *item) {
    if (!item || m_count >= RC_MENU_MAX_ITEMS) return 0x40000002;
    m_items[m_count++] = item;
    return 0;
}

// Deletes the items, each with its sub-items. Records built from them point at the items' texts
// and must not be used afterwards.
void RcMenuItemList::DeleteItems() {
    for (unsigned i = 0; i < m_count; ++i) {
        delete m_items[i];
        m_items[i] = nullptr;
    }
    m_count = 0;
}

// Fills m_records from the start and answers how many are valid. Top-level items are filtered by
// the given type, their sub-items by the entity. Each build replaces the records and identifiers
// of the one before.
unsigned RcMenuItemList::BuildRecords(uint32_t type, RtEntity *entity, RcRClickSelectFunc select,
                                      RcRClickEnableFunc enable) {
    // Identifiers of an earlier menu go first, so that an item left out now
    // cannot answer for an item of this menu.
    for (unsigned i = 0; i < m_count; ++i) m_items[i]->SetID(RC_MENU_ID_NONE, 1);
    unsigned records = 0, nextId = 0;
    for (unsigned i = 0; i < m_count; ++i) {
        RcMenuItem *item = m_items[i];
        const RtEntityMask mask = item->GetEntityMask();
        if (RiEntityMaskFlagOperation(mask, 4, (RtInt32)type) != mask) continue;
        rclickmenu &record = m_records[records];
        record = rclickmenu{};
        record.select = select;
        record.enable = enable;
        // The count moves on only after success, so the next item reuses the slot of one that
        // failed and the records stay without gaps.
        if (item->InitialiseRCMStruct(&record, &nextId, entity) == 0) ++records;
    }
    return records;
}

unsigned RcMenuItemList::BuildForSelection(RtEntityRef *selection, RcRClickSelectFunc select,
                                           RcRClickEnableFunc enable) {
    if (!selection || !selection->entity) return 0;
    return BuildRecords(RcMenuItem::MenuType(selection->entity), selection->entity, select, enable);
}

// Value 6 of the widget is read as its selection. The record array is handed out before the
// checks, so the pointer is set even when the answer is 0 records.
unsigned RcMenuItemList::BuildForWindow(RcBaseWindow *widget, rclickmenu **out, RcRClickSelectFunc select,
                                        RcRClickEnableFunc enable) {
    if (out) *out = m_records;
    if (!widget || !widget->GetWindow()) return 0;
    RtData value{};
    if (widget->GetValue(6, &value) != 0) return 0;
    return BuildForSelection(static_cast<RtEntityRef *>(value.u.ptr), select, enable);
}

RcMenuItem *RcMenuItemList::ItemFromID(unsigned id) const {
    for (unsigned i = 0; i < m_count; ++i)
        if (RcMenuItem *found = m_items[i]->GetItemFromID(id)) return found;
    return nullptr;
}

// The state of the item that holds the identifier, given without the command base. An unknown
// identifier gives 0, which grays nothing.
unsigned RcMenuItemList::Enable(int id, RtEntityRef *selection, void *control) const {
    RcMenuItem *item = ItemFromID((unsigned)id);
    return item ? item->MenuState(selection, control) : 0;
}

void RcMenuItemList::Select(int id, RtEntityRef *selection, void *control) const {
    if (RcMenuItem *item = ItemFromID((unsigned)id)) item->MenuAction(selection, control);
}

// ------------------------------------------------------ the control's menu

unsigned RfInsertRClickRecords(WnMenu menu, const rclickmenu *records, unsigned count, uint32_t base,
                               RtEntityRef *selection, void *control) {
    // Appends the records to the menu and answers how many found a place. The base is added to a
    // copy, so the records keep their own identifiers, but a sub-menu is shared by handle and its
    // commands are raised in place. Inserting the same records twice with a base would raise those
    // commands twice.
    if (!menu || !records) return 0;
    unsigned inserted = 0;
    for (unsigned i = 0; i < count; ++i) {
        const rclickmenu &record = records[i];
        WnMenuItemInfo info = record.info;
        info.id += base;
        if (info.subMenu && base) RfMenuRaiseCommands(info.subMenu, base);
        const int end = WnGetMenuItemCount(menu);
        if (end < 0 || !WnInsertMenuItem(menu, (uint32_t)end, 1, &info)) {
            // A pop-up that found no place would be nobody's.
            if (info.subMenu) WnDestroyMenu(info.subMenu);
            continue;
        }
        ++inserted;
        if (!record.enable || (info.type & WN_MFT_SEPARATOR)) continue;
        // The callback gets the identifier without the base, the one the items know. Of its answer
        // only the grayed and disabled bits reach the menu.
        const int state = record.enable((int)record.info.id, selection, control);
        WnEnableMenuItem(menu, (uint32_t)end,
                         WN_MF_BYPOSITION | ((uint32_t)state & (uint32_t)(WN_MF_GRAYED | WN_MF_DISABLED)));
    }
    return inserted;
}

// Finds the top-level record behind a command, whether the command is the record's own or lies in
// its sub-menu. The sub-menu is searched for the raised command, so the records must have been
// inserted with the same base before.
const rclickmenu *RfFindRClickRecord(const rclickmenu *records, unsigned count, uint32_t command, uint32_t base) {
    if (!records) return nullptr;
    for (unsigned i = 0; i < count; ++i) {
        const rclickmenu &record = records[i];
        if (record.info.type & WN_MFT_SEPARATOR) continue;
        if (record.info.id + base == command) return &record;
        if (record.info.subMenu && RfMenuHoldsCommand(record.info.subMenu, command)) return &record;
    }
    return nullptr;
}

int RfTrackRClickRecords(WnWindow owner, int32_t x, int32_t y, const rclickmenu *records, unsigned count,
                         RtEntityRef *selection, void *control) {
    // Shows the records as a pop-up and answers the picked identifier without the base, or -1 when
    // nothing was picked. Identifiers start at 0, which is also what the tracking call answers for
    // a dismissed menu; the base keeps the two apart.
    WnMenu menu = WnCreatePopupMenu();
    if (!menu) return -1;
    const uint32_t base = RC_RCLICK_COMMAND_BASE;
    RfInsertRClickRecords(menu, records, count, base, selection, control);
    // The records' callbacks decide what is enabled: the owner is not asked
    // (its command updates would gray commands it does not know).
    const int command = WnTrackPopupMenu(menu, WN_TPM_RIGHTBUTTON | WN_TPM_RETURNCMD | WN_TPM_NONOTIFY, x, y, 0,
                                         owner, nullptr);
    int picked = -1;
    if (command >= (int)base) {
        picked = command - (int)base;
        // For a pick inside a sub-menu the top-level record's callback is called, with the nested
        // entry's identifier.
        if (const rclickmenu *record = RfFindRClickRecord(records, count, (uint32_t)command, base))
            if (record->select) record->select(picked, selection, control);
    }
    // Destroying the menu takes the inserted sub-menus with it, so the records' sub-menu handles
    // are dead after this and the records must be built again for the next menu.
    WnDestroyMenu(menu);
    return picked;
}
