// Menu wrappers over the window layer's menus: the per-thread handle map
// with its temporaries, and the command-state update of pop-up items.
#include "wcmenu.h"

#include <unordered_map>
#include <vector>

#include "wcapp.h"

namespace {

// Wraps the window layer's menus in WcMenu objects and keeps, for each thread, the maps from menu
// handle to wrapper. A menu that a wrapper makes, loads or attaches goes through Attach into the
// permanent map and is destroyed with the wrapper; FromHandle looks there first and otherwise
// makes a wrapper in the temporary map, which never destroys its menu. Temporaries, with those
// detached since, live until WcDeleteTempMenuMap runs or the thread ends, so a pointer to one must
// not be kept. WcMenuCmdUI works on top of this, changing one item of a pop-up by its position.
struct MenuMaps {
    std::unordered_map<WnMenu, WcMenu *> permanent;
    std::unordered_map<WnMenu, WcMenu *> temporary;
    std::vector<WcMenu *> detached;   // temporaries detached from their menus
    ~MenuMaps();
};

MenuMaps &menuMaps() {
    static thread_local MenuMaps maps;
    return maps;
}

}   // namespace

struct WcMenuAccess {
    static void freeTemporaries(MenuMaps &m) {
        // The containers are emptied before a wrapper is deleted, so the loops run over local
        // copies that nothing else can change.
        auto menus = std::move(m.temporary);
        m.temporary.clear();
        for (auto &entry : menus) {
            // With m_hMenu null, the destructor's DestroyMenu returns at once. It therefore does
            // not reach menuMaps() either, which matters when this runs from ~MenuMaps at thread
            // end.
            entry.second->m_hMenu = nullptr;   // the menu is not the wrapper's
            delete entry.second;
        }
        auto detached = std::move(m.detached);
        m.detached.clear();
        for (WcMenu *w : detached) delete w;
    }
    static WcMenu *makeTemporary(WnMenu h) {
        WcMenu *w = new (std::nothrow) WcMenu;
        if (!w) return nullptr;
        w->m_hMenu = h;
        // This flag keeps DestroyMenu off the menu and tells Detach which map holds the wrapper.
        w->m_temporary = true;
        menuMaps().temporary[h] = w;
        return w;
    }
    // Takes over a menu just made. A null h (creation failed) returns before DestroyMenu, so the
    // wrapper keeps the menu it had. Otherwise the old menu goes first, because Attach refuses a
    // wrapper that still holds one. A temporary wrapper keeps its handle through DestroyMenu, so
    // Attach fails and the new menu is destroyed here, as nobody else would own it.
    static bool adopt(WcMenu *w, WnMenu h) {
        if (!h) return false;
        w->DestroyMenu();
        if (w->Attach(h)) return true;
        WnDestroyMenu(h);
        return false;
    }
};

MenuMaps::~MenuMaps() { WcMenuAccess::freeTemporaries(*this); }

void WcDeleteTempMenuMap() { WcMenuAccess::freeTemporaries(menuMaps()); }

int WcGetTemporaryMenuCount() {
    MenuMaps &m = menuMaps();
    // Detached temporaries count too, since they still wait to be freed.
    return (int)(m.temporary.size() + m.detached.size());
}

WC_IMPLEMENT_DYNCREATE(WcMenu, WcObject)

WcMenu::WcMenu() : m_hMenu(nullptr), m_temporary(false) {}

WcMenu::~WcMenu() { DestroyMenu(); }

bool WcMenu::CreateMenu() { return WcMenuAccess::adopt(this, WnCreateMenu()); }
bool WcMenu::CreatePopupMenu() { return WcMenuAccess::adopt(this, WnCreatePopupMenu()); }
bool WcMenu::LoadMenu(uintptr_t id) { return WcMenuAccess::adopt(this, WnLoadMenu(WcGetResourceHandle(), id)); }

bool WcMenu::DestroyMenu() {
    // A temporary's menu is not the wrapper's to destroy.
    if (!m_hMenu || m_temporary) return false;
    // Detach runs first, so the handle has left the permanent map before the menu is destroyed and
    // a later menu with the same handle value finds no stale entry.
    return WnDestroyMenu(Detach()) != 0;
}

WcMenu *WcMenu::FromHandlePermanent(WnMenu menu) {
    if (!menu) return nullptr;
    auto &map = menuMaps().permanent;
    auto it = map.find(menu);
    return it == map.end() ? nullptr : it->second;
}

WcMenu *WcMenu::FromHandle(WnMenu menu) {
    if (!menu) return nullptr;
    // The owning wrapper wins over a temporary made for the same menu before it was attached.
    if (WcMenu *w = FromHandlePermanent(menu)) return w;
    auto &temp = menuMaps().temporary;
    auto it = temp.find(menu);
    // Repeated calls answer the same temporary until the thread frees it.
    if (it != temp.end()) return it->second;
    return WcMenuAccess::makeTemporary(menu);
}

bool WcMenu::Attach(WnMenu menu) {
    // Only the permanent map is checked for another holder: a temporary for the same menu does not
    // stop the wrapper from taking it over.
    if (!menu || m_hMenu || FromHandlePermanent(menu) || !WnIsMenu(menu)) return false;
    m_hMenu = menu;
    m_temporary = false;
    menuMaps().permanent[menu] = this;
    return true;
}

WnMenu WcMenu::Detach() {
    WnMenu h = m_hMenu;
    if (!h) return nullptr;
    MenuMaps &m = menuMaps();
    // The map is chosen while m_temporary still tells the kind; the flag is reset further down.
    auto &map = m_temporary ? m.temporary : m.permanent;
    auto it = map.find(h);
    // The entry is removed only if it is this wrapper's own.
    if (it != map.end() && it->second == this) {
        map.erase(it);
        // A temporary stays the thread's to free at idle time.
        if (m_temporary) m.detached.push_back(this);
    }
    m_hMenu = nullptr;
    m_temporary = false;
    return h;
}

// On an empty wrapper this and the calls below skip the window layer and answer their failure
// value: false, -1, 0xFFFFFFFF, 0 or null, depending on the method.
bool WcMenu::AppendMenu(uint32_t flags, uintptr_t idOrPopup, const char *text) {
    return m_hMenu && WnAppendMenu(m_hMenu, flags, idOrPopup, text) != 0;
}
bool WcMenu::InsertMenu(uint32_t position, uint32_t flags, uintptr_t idOrPopup, const char *text) {
    return m_hMenu && WnInsertMenu(m_hMenu, position, flags, idOrPopup, text) != 0;
}
bool WcMenu::ModifyMenu(uint32_t position, uint32_t flags, uintptr_t idOrPopup, const char *text) {
    return m_hMenu && WnModifyMenu(m_hMenu, position, flags, idOrPopup, text) != 0;
}
bool WcMenu::RemoveMenu(uint32_t position, uint32_t flags) {
    return m_hMenu && WnRemoveMenu(m_hMenu, position, flags) != 0;
}
bool WcMenu::DeleteMenu(uint32_t position, uint32_t flags) {
    return m_hMenu && WnDeleteMenu(m_hMenu, position, flags) != 0;
}
int WcMenu::EnableMenuItem(uint32_t item, uint32_t enable) {
    return m_hMenu ? WnEnableMenuItem(m_hMenu, item, enable) : -1;
}
uint32_t WcMenu::CheckMenuItem(uint32_t item, uint32_t check) {
    return m_hMenu ? WnCheckMenuItem(m_hMenu, item, check) : 0xFFFFFFFFu;
}
bool WcMenu::CheckMenuRadioItem(uint32_t first, uint32_t last, uint32_t item, uint32_t flags) {
    return m_hMenu && WnCheckMenuRadioItem(m_hMenu, first, last, item, flags) != 0;
}
uint32_t WcMenu::GetMenuState(uint32_t item, uint32_t flags) const {
    return m_hMenu ? WnGetMenuState(m_hMenu, item, flags) : 0xFFFFFFFFu;
}
int WcMenu::GetMenuItemCount() const { return m_hMenu ? WnGetMenuItemCount(m_hMenu) : -1; }
uint32_t WcMenu::GetMenuItemID(int position) const {
    return m_hMenu ? WnGetMenuItemID(m_hMenu, position) : 0xFFFFFFFFu;
}
int WcMenu::GetMenuString(uint32_t item, char *buffer, int size, uint32_t flags) const {
    // Terminated up front, so the caller reads an empty string when the call fails.
    if (buffer && size > 0) buffer[0] = '\0';
    return m_hMenu && buffer && size > 0 ? WnGetMenuString(m_hMenu, item, buffer, size, flags) : 0;
}
int WcMenu::GetMenuString(uint32_t item, WcString &text, uint32_t flags) const {
    text.Empty();
    if (!m_hMenu) return 0;
    // The first call only measures. For a text of 4 characters it answers 4, and the second call
    // passes a size of 5 to make room for the NUL.
    int length = WnGetMenuString(m_hMenu, item, nullptr, 0, flags);
    if (length <= 0) return 0;
    char *buffer = text.GetBuffer(length);
    if (!buffer) return 0;
    int got = WnGetMenuString(m_hMenu, item, buffer, length + 1, flags);
    text.ReleaseBuffer();
    return got;
}
WcMenu *WcMenu::GetSubMenu(int position) const {
    // An item without a pop-up gives a null handle, for which FromHandle answers null.
    return m_hMenu ? FromHandle(WnGetSubMenu(m_hMenu, position)) : nullptr;
}
int WcMenu::TrackPopupMenu(uint32_t flags, int32_t x, int32_t y, WnWindow owner, const WnRect *rect) {
    return m_hMenu ? WnTrackPopupMenu(m_hMenu, flags, x, y, 0, owner, rect) : 0;
}

// --------------------------------------------------------------- WcMenuCmdUI

WcMenuCmdUI::WcMenuCmdUI() : m_pMenu(nullptr) {}

void WcMenuCmdUI::Enable(bool on) {
    if (m_pMenu)
        m_pMenu->EnableMenuItem(m_nIndex, WN_MF_BYPOSITION | (on ? WN_MF_ENABLED : (uint32_t)WN_MF_GRAYED));
    // Set for enabling as well as disabling, and even without a menu: it records that the state
    // was decided, not what it became.
    m_bEnableChanged = true;
}

void WcMenuCmdUI::SetCheck(int check) {
    if (m_pMenu) m_pMenu->CheckMenuItem(m_nIndex, WN_MF_BYPOSITION | (check ? (uint32_t)WN_MF_CHECKED : 0u));
}

void WcMenuCmdUI::SetRadio(bool on) {
    if (!m_pMenu) return;
    if (on) {
        // A group of one item: the radio mark is set here without touching the neighbours' marks.
        m_pMenu->CheckMenuRadioItem(m_nIndex, m_nIndex, m_nIndex, WN_MF_BYPOSITION);
        return;
    }
    // The radio call can only set a mark, so clearing goes through the item's type and state. Both
    // are read first and written back with one bit removed from each, which keeps the other bits.
    WnMenuItemInfo info{};
    info.size = sizeof info;
    info.mask = WN_MIIM_FTYPE | WN_MIIM_STATE;
    if (!WnGetMenuItemInfo(m_pMenu->m_hMenu, m_nIndex, 1, &info)) return;
    info.type &= ~WN_MFT_RADIOCHECK;
    info.state &= ~WN_MFS_CHECKED;
    WnSetMenuItemInfo(m_pMenu->m_hMenu, m_nIndex, 1, &info);
}

void WcMenuCmdUI::SetText(const char *text) {
    if (!m_pMenu) return;
    // The item keeps its command and its enabled and checked state.
    uint32_t state = m_pMenu->GetMenuState(m_nIndex, WN_MF_BYPOSITION);
    if (state == 0xFFFFFFFFu) return;
    // ModifyMenu replaces the item's flags as a whole, so the bits to keep are passed back in; the
    // rest of the state word is dropped.
    state &= (uint32_t)(WN_MF_GRAYED | WN_MF_DISABLED | WN_MF_CHECKED);
    m_pMenu->ModifyMenu(m_nIndex, WN_MF_BYPOSITION | WN_MF_STRING | state, m_nID, text ? text : "");
}
