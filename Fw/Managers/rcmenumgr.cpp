// rcmenumgr.cpp - the menu bar of a framework window, built from menu
// types: the first replaces the placeholder pop-up, later ones go in at
// position 1. The bar is the window's while it shows there (style bit 23)
// and the manager's otherwise.
#include <cstdint>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmenu.h"
#include "quarnfw/rfmodule.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr uint64_t MENU_BAR_SHOWN = 0x800000;
// The command of the placeholder item inside the placeholder pop-up.
constexpr uint32_t PLACEHOLDER_COMMAND = 500;

WnWindow handleOf(WcWnd *window) { return window && window->m_hWnd && WnIsWindow(window->m_hWnd) ? window->m_hWnd : nullptr; }

}   // namespace

RcMenuMgr::RcMenuMgr() : RcGenListHdlr(1) {}

RcMenuMgr::~RcMenuMgr() {
    // A bar the window shows is the window's (it goes with the window);
    // the held one is ours.
    m_held.DestroyMenu();
}

RtStatus RcMenuMgr::Init(WcWnd *window, uint64_t style) {
    RcResourceGuard guard;
    if (!window) return REFUSED;
    m_window = window;
    m_style = style;
    return 0;
}

WnMenu RcMenuMgr::currentMenu() const {
    const WnWindow w = handleOf(m_window);
    WnMenu menu = w ? WnGetMenu(w) : nullptr;
    return menu ? menu : m_held.m_hMenu;
}

RtStatus RcMenuMgr::ModifyStyle(uint64_t style) {
    RcResourceGuard guard;
    const bool wasShown = (m_style & MENU_BAR_SHOWN) != 0, shown = (style & MENU_BAR_SHOWN) != 0;
    const WnWindow w = handleOf(m_window);
    if (w && shown && !wasShown) {
        if (WnMenu held = m_held.m_hMenu) {
            m_held.Detach();
            if (!WnSetMenu(w, held)) m_held.Attach(held);
            else WnDrawMenuBar(w);
        }
    } else if (w && !shown && wasShown) {
        if (WnMenu bar = WnGetMenu(w)) {
            // A bar some other wrapper holds stays on the window.
            m_held.DestroyMenu();
            if (m_held.Attach(bar)) WnSetMenu(w, nullptr);
        }
    }
    m_style = style;
    return 0;
}

RtStatus RcMenuMgr::addType(int menuType) {
    RcApplication *app = RfApp();
    WcMenu *built = app ? app->CreateMenu(menuType) : nullptr;
    if (!built) return REFUSED;
    WnMenu made = built->Detach();
    delete built;
    if (!made) return REFUSED;
    const WnWindow w = handleOf(m_window);
    WnMenu menu = currentMenu();
    if (!menu || WnGetMenuItemCount(menu) <= 0) {
        // Nothing built yet: the type's bar is the bar; an empty bar it
        // replaces goes.
        const bool emptyHeld = menu && menu == m_held.m_hMenu;
        const bool emptyShown = menu && !emptyHeld;
        if (m_style & MENU_BAR_SHOWN) {
            if (!w || !WnSetMenu(w, made)) {
                WnDestroyMenu(made);
                return REFUSED;
            }
        } else {
            if (emptyShown && w) WnSetMenu(w, nullptr);
            m_held.DestroyMenu();
            if (!m_held.Attach(made)) {
                WnDestroyMenu(made);
                return REFUSED;
            }
        }
        if (emptyHeld && m_held.m_hMenu == menu) m_held.DestroyMenu();
        if (emptyShown) WnDestroyMenu(menu);
        menu = made;
    } else {
        // The type's pop-up goes in at position 1 under its own title.
        WnMenu popup = WnGetSubMenu(made, 0);
        char title[256] = {};
        if (popup) WnGetMenuString(made, 0, title, (int)sizeof title, WN_MF_BYPOSITION);
        // Taken out of the built bar first: it then belongs to no menu.
        if (!popup || !WnRemoveMenu(made, 0, WN_MF_BYPOSITION)) {
            WnDestroyMenu(made);
            return REFUSED;
        }
        WnDestroyMenu(made);
        if (!WnInsertMenu(menu, 1, WN_MF_BYPOSITION | WN_MF_POPUP, (uintptr_t)popup, title)) {
            WnDestroyMenu(popup);
            return REFUSED;
        }
    }
    // The placeholder pop-up (first, holding the command 500) has served.
    if (WnGetMenuState(menu, PLACEHOLDER_COMMAND, WN_MF_BYCOMMAND) != 0xFFFFFFFFu) {
        WnDeleteMenu(menu, PLACEHOLDER_COMMAND, WN_MF_BYCOMMAND);
        WnDeleteMenu(menu, 0, WN_MF_BYPOSITION);
    }
    if (w && WnGetMenu(w) == menu) WnDrawMenuBar(w);
    return 0;
}

RtStatus RcMenuMgr::ShowMenu(int menuType) {
    RcResourceGuard guard;
    if (!m_window || Find((RcGenListSlot)(intptr_t)menuType, 0)) return 0;
    const RtStatus st = addType(menuType);
    if (st == 0) {
        RcGenListEntry *entry = Add();
        if (entry) entry->data[0] = (RcGenListSlot)(intptr_t)menuType;
    }
    return st;
}
