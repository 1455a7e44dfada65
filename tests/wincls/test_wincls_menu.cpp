// Menu wrappers over the window layer's menus, window menus, and the state
// update of a pop-up's items through the command route when the pop-up
// opens (WM_INITMENUPOPUP), seen by a scripted user of the pop-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnwincls.h"

namespace menutest {

// The flags decide whether item is a position or a command id. For an item that does not exist the
// text stays empty.
std::string itemText(WcMenu &menu, uint32_t item, uint32_t flags) {
    WcString text;
    menu.GetMenuString(item, text, flags);
    return (const char *)text;
}

TEST(WinclsMenu, WrappersEditMenusAndHandOutTemporariesForForeignOnes) {
    WcMenu popup;
    ASSERT_TRUE(popup.CreatePopupMenu());
    EXPECT_TRUE(popup.AppendMenu(WN_MF_STRING, 101, "&Open"));
    EXPECT_TRUE(popup.AppendMenu(WN_MF_SEPARATOR));
    EXPECT_TRUE(popup.AppendMenu(WN_MF_STRING, 102, "Save"));
    // Inserting at position 0 moves the others down, so the order is New, &Open, separator, Save.
    EXPECT_TRUE(popup.InsertMenu(0, WN_MF_BYPOSITION | WN_MF_STRING, 100, "New"));
    // The item keeps its place at position 3 but changes its id from 102 to 103 along with its
    // text, so later calls must use 103.
    EXPECT_TRUE(popup.ModifyMenu(102, WN_MF_BYCOMMAND | WN_MF_STRING, 103, "Save as"));
    EXPECT_EQ(popup.GetMenuItemCount(), 4);
    // Position 2 is the separator and has no row. Each row is looked up by position and again by
    // id, which must lead to the same item.
    struct Case { int position; uint32_t id; const char *text; } items[] = {
        {0, 100, "New"}, {1, 101, "&Open"}, {3, 103, "Save as"},
    };
    for (const Case &c : items) {
        EXPECT_EQ(popup.GetMenuItemID(c.position), c.id);
        EXPECT_EQ(itemText(popup, (uint32_t)c.position, WN_MF_BYPOSITION), c.text);
        EXPECT_EQ(itemText(popup, c.id, WN_MF_BYCOMMAND), c.text);
    }
    EXPECT_EQ(itemText(popup, 999, WN_MF_BYCOMMAND), "");
    char small[4];
    // The size includes the terminating zero, which the result does not count: "&Open" in 4 bytes
    // becomes "&Op" and answers 3.
    EXPECT_EQ(popup.GetMenuString(101, small, sizeof small, WN_MF_BYCOMMAND), 3);
    EXPECT_STREQ(small, "&Op");

    // Both calls answer the state before the change, here 0 for enabled and unchecked. An unknown
    // id answers -1 instead, as 999 does below.
    EXPECT_EQ(popup.EnableMenuItem(103, WN_MF_BYCOMMAND | WN_MF_GRAYED), 0);
    EXPECT_EQ(popup.CheckMenuItem(100, WN_MF_BYCOMMAND | WN_MF_CHECKED), 0u);
    EXPECT_EQ(popup.GetMenuState(103, WN_MF_BYCOMMAND) & WN_MF_GRAYED, (uint32_t)WN_MF_GRAYED);
    EXPECT_EQ(popup.GetMenuState(100, WN_MF_BYCOMMAND) & WN_MF_CHECKED, (uint32_t)WN_MF_CHECKED);
    EXPECT_EQ(popup.EnableMenuItem(999, WN_MF_BYCOMMAND), -1);
    EXPECT_TRUE(popup.DeleteMenu(2, WN_MF_BYPOSITION));   // the separator
    EXPECT_TRUE(popup.RemoveMenu(100, WN_MF_BYCOMMAND));
    EXPECT_EQ(popup.GetMenuItemCount(), 2);

    // A bar holding the pop-up; its pop-up comes back as a temporary.
    WcMenu bar;
    ASSERT_TRUE(bar.CreateMenu());
    WnMenu popupHandle = popup.m_hMenu;
    // For a pop-up item the id argument carries the menu handle. Detach gives up the wrapper's
    // ownership in the same step; otherwise both the bar and popup would destroy the menu. The
    // handle is noted beforehand because popup no longer has it afterwards.
    ASSERT_TRUE(bar.AppendMenu(WN_MF_POPUP, (uintptr_t)popup.Detach(), "&File"));
    // Emptied so that the count of 1 below is the temporary made by GetSubMenu alone.
    WcDeleteTempMap();
    WcMenu *sub = bar.GetSubMenu(0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->m_hMenu, popupHandle);
    EXPECT_EQ(WcMenu::FromHandlePermanent(popupHandle), nullptr);
    EXPECT_EQ(WcGetTemporaryMenuCount(), 1);
    EXPECT_EQ(bar.GetSubMenu(1), nullptr);

    // A window's menu.
    WcWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, "frame", WN_WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr, 0));
    EXPECT_EQ(frame.GetMenu(), nullptr);
    WnMenu barHandle = bar.m_hMenu;
    EXPECT_TRUE(frame.SetMenu(&bar));
    EXPECT_EQ(frame.GetMenu(), &bar);   // the wrapper that holds it
    bar.Detach();                        // the window owns it now
    // With bar detached no permanent wrapper is left for the handle, so the same call now answers
    // a temporary.
    WcMenu *temp = frame.GetMenu();
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(temp->m_hMenu, barHandle);
    // This frees the wrapper behind temp, which must not be used after it; the check goes through
    // barHandle.
    WcDeleteTempMap();
    EXPECT_EQ(WcGetTemporaryMenuCount(), 0);
    EXPECT_TRUE(WnIsMenu(barHandle));   // temporaries do not destroy

    // Owned menus go with their wrappers.
    WnMenu gone;
    {
        WcMenu owned;
        ASSERT_TRUE(owned.CreatePopupMenu());
        gone = owned.m_hMenu;
    }
    EXPECT_FALSE(WnIsMenu(gone));
    WcMenu empty;
    EXPECT_FALSE(empty.AppendMenu(WN_MF_STRING, 1, "x"));
    // The answer is -1 and not 0, which tells a wrapper without a menu from a menu without items.
    EXPECT_EQ(empty.GetMenuItemCount(), -1);
}

// The ids differ in who answers for them: the window has a command handler for ID_HANDLED and
// update handlers for ID_CHECKED, ID_RENAMED and ID_RADIO, the application has a command handler
// for ID_APP, and nobody handles ID_UNCOVERED.
enum : uint32_t { ID_HANDLED = 201, ID_CHECKED = 202, ID_RENAMED = 203, ID_UNCOVERED = 204, ID_RADIO = 205,
                  ID_APP = 206 };

class MenuApp : public WcWinApp {
public:
    // Empty on purpose: that a command handler exists on the route is enough to keep the item
    // enabled.
    void OnApp() {}
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(MenuApp, WcWinApp)
    WC_ON_COMMAND(ID_APP, OnApp)
WC_END_MESSAGE_MAP()

class MenuWnd : public WcWnd {
public:
    int popups = 0;
    void OnHandled() {}
    void OnUpdateChecked(WcCmdUI *ui) { ui->SetCheck(1); }
    void OnUpdateRenamed(WcCmdUI *ui) {
        ui->SetText("Renamed");
        ui->Enable(false);
    }
    void OnUpdateRadio(WcCmdUI *ui) { ui->SetRadio(true); }
    // Counts the openings and still calls the base class, so the normal handling of the message is
    // not replaced.
    void OnInitMenuPopup(WcMenu *popup, uint32_t index, bool sysMenu) override {
        ++popups;
        WcWnd::OnInitMenuPopup(popup, index, sysMenu);
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(MenuWnd, WcWnd)
    WC_ON_COMMAND(ID_HANDLED, OnHandled)
    WC_ON_UPDATE_COMMAND_UI(ID_CHECKED, OnUpdateChecked)
    WC_ON_UPDATE_COMMAND_UI(ID_RENAMED, OnUpdateRenamed)
    WC_ON_UPDATE_COMMAND_UI(ID_RADIO, OnUpdateRadio)
WC_END_MESSAGE_MAP()

// The scripted user: notes each item's state when the pop-up opens, then
// tries the items of its list in turn (a disabled item cannot be picked),
// and cancels when the list ends.
struct Script {
    std::vector<uint32_t> picks;
    // Index of the next pick; it lives on between the calls of answer for one opened pop-up.
    size_t next = 0;
    std::string seen;
};

// Items are noted only on call 0, so a refused pick, which brings another call, does not write
// them twice. Returning 0 cancels.
int answer(WnMenu menu, WnWindow, int call, void *context) {
    Script *s = static_cast<Script *>(context);
    if (call == 0) {
        for (int i = 0; i < WnGetMenuItemCount(menu); ++i) {
            uint32_t state = WnGetMenuState(menu, (uint32_t)i, WN_MF_BYPOSITION);
            if (state & WN_MF_SEPARATOR) continue;
            char text[32];
            WnGetMenuString(menu, (uint32_t)i, text, sizeof text, WN_MF_BYPOSITION);
            s->seen += std::string(text) + ((state & WN_MF_GRAYED) ? ":off" : ":on") +
                       ((state & WN_MF_CHECKED) ? ":checked " : " ");
        }
    }
    return s->next < s->picks.size() ? (int)s->picks[s->next++] : 0;
}

TEST(WinclsMenu, OpeningAPopupUpdatesItsItemsThroughTheCommandRoute) {
    // Not used by name below, but it has to exist: it is the end of the command route, where the
    // handler for ID_APP is found.
    MenuApp app;
    MenuWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "owner", WN_WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr, 0));
    // With autoEnable the item without a handler is off, so picks 204 and 203 are refused and the
    // third, 201, is taken. Without it that item stays on and the first pick succeeds.
    struct Case {
        bool autoEnable;
        std::vector<uint32_t> picks;
        int picked;
        const char *seen;
    } cases[] = {
        {true, {ID_UNCOVERED, ID_RENAMED, ID_HANDLED}, (int)ID_HANDLED,
         "Handled:on Checked:on:checked Renamed:off Uncovered:off Radio:on:checked App:on "},
        {false, {ID_UNCOVERED}, (int)ID_UNCOVERED,
         "Handled:on Checked:on:checked Renamed:off Uncovered:on Radio:on:checked App:on "},
    };
    for (const Case &c : cases) {
        // A new pop-up for each case, since an update changes the items for good and the first
        // case would leave Uncovered greyed.
        WcMenu popup;
        ASSERT_TRUE(popup.CreatePopupMenu());
        popup.AppendMenu(WN_MF_STRING, ID_HANDLED, "Handled");
        popup.AppendMenu(WN_MF_STRING, ID_CHECKED, "Checked");
        // Added under another text, so "Renamed" can only come from the update handler.
        popup.AppendMenu(WN_MF_STRING, ID_RENAMED, "Text");
        popup.AppendMenu(WN_MF_SEPARATOR);
        popup.AppendMenu(WN_MF_STRING, ID_UNCOVERED, "Uncovered");
        popup.AppendMenu(WN_MF_STRING, ID_RADIO, "Radio");
        popup.AppendMenu(WN_MF_STRING, ID_APP, "App");
        wnd.m_bAutoMenuEnable = c.autoEnable;
        Script script;
        script.picks = c.picks;
        WnTestSetMenuAnswer(answer, &script);
        int popupsBefore = wnd.popups;
        // WN_TPM_RETURNCMD makes the call return the picked id, which can then be compared
        // directly.
        int picked = popup.TrackPopupMenu(WN_TPM_RETURNCMD, 10, 10, wnd.m_hWnd);
        // Taken away before script goes out of scope, because the registered context is a pointer
        // to it.
        WnTestSetMenuAnswer(nullptr, nullptr);
        EXPECT_EQ(picked, c.picked) << c.autoEnable;
        // One opening, however many picks were refused while the pop-up was up.
        EXPECT_EQ(wnd.popups, popupsBefore + 1);
        EXPECT_EQ(script.seen, c.seen);
        // The menu keeps the updated state.
        EXPECT_EQ(itemText(popup, ID_RENAMED, WN_MF_BYCOMMAND), "Renamed");
        EXPECT_EQ(popup.GetMenuState(ID_CHECKED, WN_MF_BYCOMMAND) & WN_MF_CHECKED, (uint32_t)WN_MF_CHECKED);
    }
}

}   // namespace menutest
