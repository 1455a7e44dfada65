// Menu wrappers and the state update of pop-up items.
//
// A WcMenu owns the menu it holds (m_hMenu) when it made, loaded or
// attached it: the destructor and DestroyMenu destroy it; Detach hands it
// back (a menu given to a window with SetMenu or to another menu as a
// pop-up belongs to it then: Detach it first). FromHandle answers the
// wrapper holding a menu on the calling thread, else a temporary one that
// does not own the menu (DestroyMenu on it does nothing and answers false)
// and that the thread frees at its next idle time (WcDeleteTempMap), also
// when detached.
//
// When a window object receives WM_INITMENUPOPUP (a pop-up of its menu or
// one it tracks is about to show), WcWnd::OnInitMenuPopup asks the command
// route for the state of each item with a WcMenuCmdUI, as the classic
// framework does: an update handler (WC_ON_UPDATE_COMMAND_UI) enables,
// checks or renames the item; with the window's m_bAutoMenuEnable set, an
// item that neither an update handler nor a command handler covers is
// disabled. Separators and pop-up items are left as they are.
#ifndef QUARN_PLATFORM_WIN_CLS_WCMENU_H
#define QUARN_PLATFORM_WIN_CLS_WCMENU_H

#include "wccmdtarget.h"
#include "wcstring.h"

class WC_API WcMenu : public WcObject {
    WC_DECLARE_DYNCREATE(WcMenu)
public:
    WcMenu();
    ~WcMenu() override;
    WcMenu(const WcMenu &) = delete;
    WcMenu &operator=(const WcMenu &) = delete;

    WnMenu m_hMenu;
    operator WnMenu() const { return m_hMenu; }
    WnMenu GetSafeHmenu() const { return m_hMenu; }

    bool CreateMenu();
    bool CreatePopupMenu();
    bool LoadMenu(uintptr_t id);   // from the current resource module
    bool DestroyMenu();
    static WcMenu *FromHandle(WnMenu menu);            // null for null
    static WcMenu *FromHandlePermanent(WnMenu menu);   // null when none
    bool Attach(WnMenu menu);
    WnMenu Detach();

    bool AppendMenu(uint32_t flags, uintptr_t idOrPopup = 0, const char *text = nullptr);
    bool InsertMenu(uint32_t position, uint32_t flags, uintptr_t idOrPopup = 0, const char *text = nullptr);
    bool ModifyMenu(uint32_t position, uint32_t flags, uintptr_t idOrPopup = 0, const char *text = nullptr);
    bool RemoveMenu(uint32_t position, uint32_t flags);
    bool DeleteMenu(uint32_t position, uint32_t flags);
    // The previous state bits, -1 when there is no such item.
    int EnableMenuItem(uint32_t item, uint32_t enable);
    // The previous WN_MF_CHECKED bit, 0xFFFFFFFF when there is no such item.
    uint32_t CheckMenuItem(uint32_t item, uint32_t check);
    bool CheckMenuRadioItem(uint32_t first, uint32_t last, uint32_t item, uint32_t flags);
    uint32_t GetMenuState(uint32_t item, uint32_t flags) const;
    int GetMenuItemCount() const;   // -1 on failure
    uint32_t GetMenuItemID(int position) const;
    int GetMenuString(uint32_t item, char *buffer, int size, uint32_t flags) const;
    int GetMenuString(uint32_t item, WcString &text, uint32_t flags) const;
    WcMenu *GetSubMenu(int position) const;   // a temporary unless it has a wrapper
    // Shows the pop-up for owner (see WnTrackPopupMenu).
    int TrackPopupMenu(uint32_t flags, int32_t x, int32_t y, WnWindow owner, const WnRect *rect = nullptr);

private:
    friend struct WcMenuAccess;
    bool m_temporary;
};

// The state of one item of a pop-up menu.
class WC_API WcMenuCmdUI : public WcCmdUI {
public:
    WcMenuCmdUI();
    void Enable(bool on = true) override;
    void SetCheck(int check = 1) override;
    void SetRadio(bool on = true) override;
    void SetText(const char *text) override;

    WcMenu *m_pMenu;   // the pop-up; m_nIndex is the item's position
};

// Frees the calling thread's temporary menu wrappers (WcDeleteTempMap does
// it with the other temporaries).
WC_API void WcDeleteTempMenuMap();
// How many temporary menu wrappers the thread holds.
WC_API int WcGetTemporaryMenuCount();

#endif
