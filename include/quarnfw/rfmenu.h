/*
 * rfmenu.h - the menus of framework windows.
 *
 * RcMenu is the handle through which handlers see a menu (a WcMenu it does
 * not own): what RcHandler::OnInitMenu and OnMenuSelect receive.
 *
 * RcMenuMgr builds the menu bar of a framework window whose style has the
 * menus bit (0x400000) out of menu types (RcApplication::CreateMenu): the
 * first type replaces the placeholder pop-up the window starts with (the
 * one holding the command 500), each later one goes in at position 1, and
 * a type already shown is not added again. While the style's menu-bar bit
 * (0x800000) is set the bar belongs to the window and shows there; while
 * it is clear the manager holds it.
 */
#ifndef QUARN_RFMENU_H
#define QUARN_RFMENU_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfgenlist.h"
#include "quarnwincls.h"

class RC_API RcMenu {
public:
    RC_KERNEL_ALLOCATION
    // menu: a WcMenu* (or null); it stays its owner's.
    explicit RcMenu(void *menu);
    RcMenu(const RcMenu &other);
    RcMenu &operator=(const RcMenu &) = delete;
    virtual ~RcMenu();

    // The menu (a WcMenu*), or null.
    void *GetWindow() const { return m_menu; }
    // The menu's handle; null without menu.
    WnMenu Handle() const;

private:
    void *m_menu;
};

class RC_API RcMenuMgr : public RcGenListHdlr {
public:
    RC_KERNEL_ALLOCATION
    RcMenuMgr();
    RcMenuMgr(const RcMenuMgr &) = delete;
    RcMenuMgr &operator=(const RcMenuMgr &) = delete;
    // The held menu is destroyed; a bar the window shows stays the window's.
    ~RcMenuMgr();

    // 0x40000002 without window; otherwise keeps both, 0.
    RtStatus Init(WcWnd *window, uint64_t style);
    // A change of the menu-bar bit moves the bar: set, the held menu goes to
    // the window; clear, the window's menu comes back to the manager. The
    // style is kept. 0.
    RtStatus ModifyStyle(uint64_t style);
    // Adds the pop-up of the menu type to the bar unless the type is shown
    // already (0, as without window). 0x40000002 when there is no menu of
    // the type or it cannot be put in.
    RtStatus ShowMenu(int menuType);

    uint64_t GetStyle() const { return m_style; }
    // The menu the manager holds while the window does not show it (null
    // when it holds none).
    WnMenu GetHeldMenu() const { return m_held.m_hMenu; }

private:
    // The bar built so far: the window's menu, else the held one.
    WnMenu currentMenu() const;
    RtStatus addType(int menuType);

    WcWnd *m_window = nullptr;   // not owned
    uint64_t m_style = 0;
    WcMenu m_held;
};

#endif
