// Menus: building and querying them (items by position and by command,
// states, item descriptions, radio checks, deleting pop-ups), menus from
// resources, window menus, and pop-ups tracked in the menu loop with the
// scripted user answering inside it.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "winenv.h"

namespace {

// Qt key codes the pop-up input takes.
constexpr int kMenuKeyEscape = 0x01000000, kMenuKeyReturn = 0x01000004, kMenuKeyDown = 0x01000015;

// ------------------------------------------------------------ building

// File   (pop-up: New 11, Open 12, separator, Recent (pop-up: A 21, B 22), Exit 13)
// Edit 30
WnMenu menuSample(WnMenu *recentOut = nullptr) {
    // The pop-ups are built from the inside out, and each is handed to its parent through the
    // command parameter as a uintptr_t. From then on the parent owns it: destroying the bar also
    // destroys File and Recent, so a test destroys only the bar this returns.
    WnMenu bar = WnCreateMenu(), file = WnCreatePopupMenu(), recent = WnCreatePopupMenu();
    EXPECT_TRUE(WnAppendMenu(recent, WN_MF_STRING, 21, "A"));
    EXPECT_TRUE(WnAppendMenu(recent, WN_MF_STRING | WN_MF_CHECKED, 22, "B"));
    EXPECT_TRUE(WnAppendMenu(file, WN_MF_STRING, 11, "&New"));
    // The ampersand and the tab are stored as plain characters of the text. The queries count
    // them: 1 + 4 + 3 + 1 + 6 = 15 for "&Open...\tCtrl+O".
    EXPECT_TRUE(WnAppendMenu(file, WN_MF_STRING, 12, "&Open...\tCtrl+O"));
    EXPECT_TRUE(WnAppendMenu(file, WN_MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(WnAppendMenu(file, WN_MF_POPUP, (uintptr_t)recent, "Recent"));
    // Exit starts grayed, which gives the tests an item whose state must change before it can be
    // picked.
    EXPECT_TRUE(WnAppendMenu(file, WN_MF_STRING | WN_MF_GRAYED, 13, "E&xit"));
    EXPECT_TRUE(WnAppendMenu(bar, WN_MF_POPUP, (uintptr_t)file, "&File"));
    EXPECT_TRUE(WnAppendMenu(bar, WN_MF_STRING | WN_MF_HELP, 30, "Edit"));
    if (recentOut) *recentOut = recent;
    return bar;
}

// A lookup by command goes down into nested pop-ups, while a lookup by position stays in the menu
// it is given. That is why the bar finds 22 two levels down but position 5 of File is no item at
// all.
TEST(WinMenus, QueriesByPositionAndCommand) {
    WnMenu recent;
    WnMenu bar = menuSample(&recent);
    WnMenu file = WnGetSubMenu(bar, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WnGetSubMenu(file, 3), recent);
    EXPECT_EQ(WnGetMenuItemCount(bar), 2);
    EXPECT_EQ(WnGetMenuItemCount(file), 5);
    // A pop-up's state carries its item count above the low eight bits, so File with five items
    // reads WN_MF_POPUP | 0x500 and Recent with two reads WN_MF_POPUP | 0x200. 0xFFFFFFFF stands
    // for no such item; File's positions run from 0 to 4, so 5 is the first one past the end.
    struct Case { WnMenu menu; uint32_t item, flags, state; } cases[] = {
        {bar, 0, WN_MF_BYPOSITION, WN_MF_POPUP | (5u << 8)},
        {bar, 1, WN_MF_BYPOSITION, WN_MF_HELP},
        {file, 2, WN_MF_BYPOSITION, WN_MF_SEPARATOR},
        {file, 3, WN_MF_BYPOSITION, WN_MF_POPUP | (2u << 8)},
        {bar, 13, WN_MF_BYCOMMAND, WN_MF_GRAYED},    // found inside the pop-up
        {bar, 22, WN_MF_BYCOMMAND, WN_MF_CHECKED},   // two levels down
        {bar, 11, WN_MF_BYCOMMAND, 0},
        {bar, 99, WN_MF_BYCOMMAND, 0xFFFFFFFFu},
        {file, 5, WN_MF_BYPOSITION, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) EXPECT_EQ(WnGetMenuState(c.menu, c.item, c.flags), c.state) << c.item;
    EXPECT_EQ(WnGetMenuItemID(file, 0), 11u);
    EXPECT_EQ(WnGetMenuItemID(file, 2), 0u);             // a separator
    EXPECT_EQ(WnGetMenuItemID(file, 3), 0xFFFFFFFFu);    // a pop-up
    EXPECT_EQ(WnGetMenuItemID(file, 9), 0xFFFFFFFFu);
    char buf[32];
    EXPECT_EQ(WnGetMenuString(bar, 12, buf, sizeof buf, WN_MF_BYCOMMAND), 15);
    EXPECT_STREQ(buf, "&Open...\tCtrl+O");
    // The size includes the terminator, so five bytes take four characters, and the result is the
    // count copied and not the full length.
    EXPECT_EQ(WnGetMenuString(bar, 12, buf, 5, WN_MF_BYCOMMAND), 4);
    EXPECT_STREQ(buf, "&Ope");
    // With no buffer the call answers the full length, which a caller can use to size one.
    EXPECT_EQ(WnGetMenuString(bar, 12, nullptr, 0, WN_MF_BYCOMMAND), 15);
    EXPECT_EQ(WnGetMenuString(bar, 99, buf, sizeof buf, WN_MF_BYCOMMAND), 0);

    // Enable and check answer the previous state; -1 / 0xFFFFFFFF for no item.
    EXPECT_EQ(WnEnableMenuItem(bar, 13, WN_MF_BYCOMMAND | WN_MF_ENABLED), WN_MF_GRAYED);
    // The previous state is 0 here because the call above already enabled the item.
    EXPECT_EQ(WnEnableMenuItem(bar, 13, WN_MF_BYCOMMAND | WN_MF_DISABLED), 0);
    // Command 13 sits at position 4 of File, so this reads through the pop-up what was changed
    // through the bar.
    EXPECT_EQ(WnGetMenuState(file, 4, WN_MF_BYPOSITION), (uint32_t)WN_MF_DISABLED);
    EXPECT_EQ(WnEnableMenuItem(bar, 99, WN_MF_BYCOMMAND), -1);
    EXPECT_EQ(WnCheckMenuItem(file, 0, WN_MF_BYPOSITION | WN_MF_CHECKED), 0u);
    // Position 0 of File is command 11, so this call meets the check mark the previous line set
    // and reports it as the old state.
    EXPECT_EQ(WnCheckMenuItem(bar, 11, WN_MF_BYCOMMAND | WN_MF_UNCHECKED), (uint32_t)WN_MF_CHECKED);
    EXPECT_EQ(WnCheckMenuItem(bar, 99, WN_MF_CHECKED), 0xFFFFFFFFu);

    // A menu cannot end up inside itself.
    EXPECT_FALSE(WnAppendMenu(recent, WN_MF_POPUP, (uintptr_t)bar, "loop"));
    // Both refusals matter because destroying a menu walks into its pop-ups, and a cycle would
    // give that walk no end.
    EXPECT_FALSE(WnAppendMenu(recent, WN_MF_POPUP, (uintptr_t)recent, "self"));
    EXPECT_FALSE(WnAppendMenu(nullptr, WN_MF_STRING, 1, "x"));

    // Destroying the bar takes both nested levels with it. A dead handle then fails each use: a
    // second destroy is refused and the item count is -1, not 0, which an empty menu would give.
    EXPECT_TRUE(WnDestroyMenu(bar));
    EXPECT_FALSE(WnIsMenu(file));
    EXPECT_FALSE(WnIsMenu(recent));
    EXPECT_FALSE(WnDestroyMenu(bar));
    EXPECT_EQ(WnGetMenuItemCount(bar), -1);
}

// The commands of a menu's items by position (pop-ups: 1000 + their count).
std::vector<uint32_t> menuCommands(WnMenu m) {
    // Turns a menu into one vector that a test can compare in a single step. A separator shows as
    // 0, and Recent with its two items shows as 1002.
    std::vector<uint32_t> out;
    for (int i = 0; i < WnGetMenuItemCount(m); ++i) {
        WnMenu s = WnGetSubMenu(m, i);
        // The sub-menu has to be asked for first, because the command of a pop-up item reads as
        // 0xFFFFFFFF and would tell nothing about its contents.
        out.push_back(s ? 1000 + (uint32_t)WnGetMenuItemCount(s) : WnGetMenuItemID(m, i));
    }
    return out;
}

// Works through one menu step by step, so each position used below depends on the insertions and
// removals before it.
TEST(WinMenus, InsertModifyRemoveDelete) {
    WnMenu recent;
    WnMenu bar = menuSample(&recent);
    WnMenu file = WnGetSubMenu(bar, 0);
    using V = std::vector<uint32_t>;
    // File starts as 11, 12, separator, Recent, 13. The new item goes in front of the one named:
    // 40 lands first and 41 just before 13. The positions 0xFFFFFFFF and 99 both mean the end, so
    // 42 and then 43 follow 13.
    EXPECT_TRUE(WnInsertMenu(file, 0, WN_MF_BYPOSITION, 40, "first"));
    EXPECT_TRUE(WnInsertMenu(bar, 13, WN_MF_BYCOMMAND, 41, "before exit"));   // into the pop-up holding 13
    EXPECT_TRUE(WnInsertMenu(file, 0xFFFFFFFFu, WN_MF_BYPOSITION, 42, "last"));
    EXPECT_TRUE(WnInsertMenu(file, 99, WN_MF_BYPOSITION, 43, "beyond"));
    // An unknown position appends, but an unknown command is an error and leaves the menu as it
    // was.
    EXPECT_FALSE(WnInsertMenu(file, 99, WN_MF_BYCOMMAND, 44, "no such command"));
    EXPECT_EQ(menuCommands(file), (V{40, 11, 12, 0, 1002, 41, 13, 42, 43}));

    WnMenuItemInfo info{};
    info.size = sizeof info;
    // The mask names the fields that count; the others of the zeroed structure are not part of the
    // request.
    info.mask = WN_MIIM_ID | WN_MIIM_STRING | WN_MIIM_STATE;
    info.id = 45;
    info.state = WN_MFS_CHECKED;
    info.typeData = (char *)"by info";
    // The 0 makes 11 a command and not a position. Item 40 holds position 0 and 11 holds position
    // 1, so the new item takes position 1 and pushes 11 to 2.
    EXPECT_TRUE(WnInsertMenuItem(file, 11, 0, &info));
    EXPECT_EQ(WnGetMenuItemID(file, 1), 45u);
    EXPECT_EQ(WnGetMenuState(file, 45, WN_MF_BYCOMMAND), (uint32_t)WN_MF_CHECKED);

    // Modify: a new text and command; replacing a pop-up destroys it.
    EXPECT_TRUE(WnModifyMenu(bar, 12, WN_MF_BYCOMMAND | WN_MF_GRAYED, 50, "Open"));
    char buf[16];
    WnGetMenuString(bar, 50, buf, sizeof buf, WN_MF_BYCOMMAND);
    EXPECT_STREQ(buf, "Open");
    EXPECT_EQ(WnGetMenuState(bar, 50, WN_MF_BYCOMMAND), (uint32_t)WN_MF_GRAYED);
    // Recent is at position 5 by now: 40, 45, 11, 50 and the separator come before it.
    EXPECT_TRUE(WnModifyMenu(file, 5, WN_MF_BYPOSITION, 51, "was recent"));
    EXPECT_FALSE(WnIsMenu(recent));

    // Remove keeps a pop-up, Delete destroys it.
    WnMenu a = WnCreatePopupMenu(), b = WnCreatePopupMenu();
    // The bar holds File at 0 and Edit at 1, so the two new pop-ups get positions 2 and 3.
    // Removing position 2 moves b down into it, which is why the same index is used again for the
    // delete.
    EXPECT_TRUE(WnAppendMenu(bar, WN_MF_POPUP, (uintptr_t)a, "a"));
    EXPECT_TRUE(WnAppendMenu(bar, WN_MF_POPUP, (uintptr_t)b, "b"));
    EXPECT_TRUE(WnRemoveMenu(bar, 2, WN_MF_BYPOSITION));
    EXPECT_TRUE(WnIsMenu(a));
    EXPECT_TRUE(WnDeleteMenu(bar, 2, WN_MF_BYPOSITION));
    EXPECT_FALSE(WnIsMenu(b));
    // Item 40 lies in File but is found from the bar. The second call finds nothing, which shows
    // that the first one took the item out.
    EXPECT_TRUE(WnDeleteMenu(bar, 40, WN_MF_BYCOMMAND));
    EXPECT_FALSE(WnDeleteMenu(bar, 40, WN_MF_BYCOMMAND));
    EXPECT_FALSE(WnRemoveMenu(bar, 7, WN_MF_BYPOSITION));
    // File had ten items before 40 was deleted, so it shows as 1009. Both added pop-ups are gone
    // from the bar, leaving Edit with command 30.
    EXPECT_EQ(menuCommands(bar), (V{1009, 30}));
    // Once removed, a belongs to no menu, so destroying the bar would not reach it and it needs
    // its own call.
    EXPECT_TRUE(WnDestroyMenu(a));
    EXPECT_TRUE(WnDestroyMenu(bar));
}

// Writes each described field of one item, reads them back by position and by command, then uses
// the other four items for radio checks.
TEST(WinMenus, ItemInfoRoundTripsAndRadioChecks) {
    WnMenu m = WnCreatePopupMenu(), sub = WnCreatePopupMenu();
    // Commands 1 to 5 take positions 0 to 4, so the item rewritten below at position 4 is the one
    // with command 5. Afterwards the menu holds 1, 2, 3, 4 and 77.
    for (uint32_t id = 1; id <= 5; ++id) WnAppendMenu(m, WN_MF_STRING, id, "x");
    WnMenuItemInfo set{};
    set.size = sizeof set;
    set.mask = WN_MIIM_FTYPE | WN_MIIM_STATE | WN_MIIM_ID | WN_MIIM_SUBMENU | WN_MIIM_DATA | WN_MIIM_STRING;
    set.type = WN_MFT_RADIOCHECK | WN_MFT_MENUBREAK;
    set.state = WN_MFS_GRAYED | WN_MFS_DEFAULT;
    set.id = 77;
    set.subMenu = sub;
    set.itemData = 0x1234;
    set.typeData = (char *)"Hello";
    // The third argument, 1, makes the 4 a position. With 0 it would be read as a command and
    // change the item at position 3.
    ASSERT_TRUE(WnSetMenuItemInfo(m, 4, 1, &set));

    WnMenuItemInfo get{};
    get.size = sizeof get;
    // Asking with the mask used for setting makes the comparison below cover each field that was
    // written.
    get.mask = set.mask;
    ASSERT_TRUE(WnGetMenuItemInfo(m, 4, 1, &get));   // typeData NULL: the length only
    EXPECT_EQ(get.type, set.type);
    EXPECT_EQ(get.state, set.state);
    EXPECT_EQ(get.id, 77u);
    EXPECT_EQ(get.subMenu, sub);
    EXPECT_EQ(get.itemData, (uintptr_t)0x1234);
    EXPECT_EQ(get.cch, 5u);
    char text[4];
    get.typeData = text;
    // This field works both ways: it goes in as the buffer size and comes back as the number of
    // characters. It must be set again before each text query, since the call above left 5 in it.
    // Four bytes give "Hel" with its terminator and a count of 3.
    get.cch = sizeof text;
    ASSERT_TRUE(WnGetMenuItemInfo(m, 77, 0, &get));   // by the pop-up item's id
    EXPECT_STREQ(text, "Hel");
    EXPECT_EQ(get.cch, 3u);
    // A size that does not match the structure is refused even though the item exists. It is put
    // right again before the next query so that the missing position 9 is the reason for that
    // failure.
    get.size = 12;
    EXPECT_FALSE(WnGetMenuItemInfo(m, 4, 1, &get));
    get.size = sizeof get;
    EXPECT_FALSE(WnGetMenuItemInfo(m, 9, 1, &get));

    // Radio checks: one checked radio item in the range, the rest cleared.
    EXPECT_TRUE(WnCheckMenuItem(m, 1, WN_MF_BYCOMMAND | WN_MF_CHECKED) == 0);
    // The rows build on one another. The first covers commands 1 to 3 and moves the check from the
    // item marked above to command 2, at position 1. The second checks position 3 and clears
    // position 1, radio type included. The last two must fail, because 3 is outside 0 to 2 and no
    // command 9 exists, and must leave the second row's states untouched.
    struct Case { uint32_t first, last, check, flags; int ok; std::vector<uint32_t> states; } cases[] = {
        {1, 3, 2, WN_MF_BYCOMMAND, 1, {0, WN_MFT_RADIOCHECK | WN_MF_CHECKED, 0, 0}},
        {0, 3, 3, WN_MF_BYPOSITION, 1, {0, 0, 0, WN_MFT_RADIOCHECK | WN_MF_CHECKED}},
        {0, 2, 3, WN_MF_BYPOSITION, 0, {0, 0, 0, WN_MFT_RADIOCHECK | WN_MF_CHECKED}},   // check outside the range
        {1, 9, 2, WN_MF_BYCOMMAND, 0, {0, 0, 0, WN_MFT_RADIOCHECK | WN_MF_CHECKED}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WnCheckMenuRadioItem(m, c.first, c.last, c.check, c.flags), c.ok);
        // Position 4 is left out because it now holds pop-up item 77, which the rows do not
        // describe.
        for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(WnGetMenuState(m, p, WN_MF_BYPOSITION), c.states[p]) << c.check << " " << p;
    }
    EXPECT_TRUE(WnDestroyMenu(m));
    // The pop-up was attached through the item description and not by appending, and it is still
    // owned and destroyed by its menu.
    EXPECT_FALSE(WnIsMenu(sub));
}

// ------------------------------------------------------------ owner window

struct MenuOwnerState {
    // Called while a menu is opening, so a test can change the items before a pick is judged. An
    // empty function is skipped.
    std::function<void(WnMenu popup, uint32_t position)> onInitPopup;
    std::vector<uint32_t> seen;   // posted and timer messages dispatched in the menu loop
};
// The window procedure is a plain function without a context of its own, so it reaches the running
// test through this global. SetUp resets it for each test.
MenuOwnerState menuOwner;

WnResult menuOwnerProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    switch (m) {
    case WN_WM_INITMENUPOPUP:
        // The message carries the menu that is opening in wParam and its position in the low word
        // of lParam.
        if (menuOwner.onInitPopup) menuOwner.onInitPopup((WnMenu)wp, WN_LOWORD(lp));
        return 0;
    case WN_WM_TIMER:
    // These are the two messages the loop test sends itself. Recording them here shows that the
    // menu loop dispatched them, and in which order.
    case WN_WM_USER + 5:
        menuOwner.seen.push_back(m);
        return 0;
    default:
        return WnDefWindowProc(w, m, wp, lp);
    }
}

struct MenuAnswerScript {
    // Takes the menu and the number of the call, which starts at 0 for each tracked menu. It
    // answers a command to pick, 0 to cancel, or WN_MENU_ANSWER_WAIT to let the menu loop go on.
    std::function<int(WnMenu, int)> answer;
};
// The hook is a function pointer with a context, so this turns the context back into the script
// and forwards to it. The context must be the MenuAnswerScript given at registration and must live
// as long as the hook is set.
int menuAnswerTrampoline(WnMenu menu, WnWindow, int call, void *context) {
    return static_cast<MenuAnswerScript *>(context)->answer(menu, call);
}

// Gives each test a visible owner window and a script that answers the tracked menus. A test only
// replaces script.answer; the hook keeps pointing at the same script object throughout.
class WinMenuTrack : public ::testing::Test {
protected:
    WnWindow owner = nullptr;
    MenuAnswerScript script;
    void SetUp() override {
        wintest::registerClass("test_menus", menuOwnerProc);
        owner = WnCreateWindow(0, "test_menus", "owner", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 50, 50, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(owner, nullptr);
        // The creation messages are dispatched before the state is reset, so nothing they leave
        // behind counts for the test.
        drain();
        menuOwner = MenuOwnerState{};
        // Starts the records at index 0 again for the test that follows.
        WnTestMenuTrackClear();
        // In milliseconds. A script that goes on waiting ends in a timeout instead of holding up
        // the whole run.
        WnTestSetMenuTimeLimit(3000);
        WnTestSetMenuAnswer(menuAnswerTrampoline, &script);
    }
    void TearDown() override {
        // The hook goes first, because its context is a member of this fixture and ends with it.
        WnTestSetMenuAnswer(nullptr, nullptr);
        WnTestSetMenuTimeLimit(0);
        WnTestMessageLogStop();
        // The loop test puts the clock under its own control. Undoing it here also covers a test
        // that stopped early at a failed assertion.
        WnTestRealClock();
        // The last test destroys the owner itself, so the handle may already be dead.
        if (WnIsWindow(owner)) WnDestroyWindow(owner);
        drain();
    }
    static void drain() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
    }
    std::vector<WnLoggedMessage> log() {
        std::vector<WnLoggedMessage> l(256);
        // The result may not exceed the buffer, so the count is capped at its 256 entries before
        // the vector is cut to length.
        l.resize((size_t)std::min(256, WnTestMessageLogGet(owner, l.data(), 256)));
        return l;
    }
    // The menu messages of the log: message numbers, with WM_MENUSELECT's
    // WM_INITMENUPOPUP's menu and the others' wParam.
    std::vector<std::pair<uint32_t, uintptr_t>> menuMessages() {
        std::vector<std::pair<uint32_t, uintptr_t>> out;
        for (const WnLoggedMessage &e : log()) {
            // Other logged messages are left out, so the expected lists need not name unrelated
            // traffic to the owner.
            if (e.message == WN_WM_INITMENUPOPUP || e.message == WN_WM_ENTERMENULOOP || e.message == WN_WM_EXITMENULOOP ||
                e.message == WN_WM_MENUSELECT || e.message == WN_WM_COMMAND)
                out.push_back({e.message, (uintptr_t)e.wParam});
        }
        return out;
    }
};

// Checks both what the call returns and the exact run of messages the owner gets, for picks,
// cancels and silent tracking.
TEST_F(WinMenuTrack, ScriptedPicksAndCancels) {
    WnMenu recent;
    WnMenu bar = menuSample(&recent);
    WnMenu file = WnGetSubMenu(bar, 0);
    using Log = std::vector<std::pair<uint32_t, uintptr_t>>;
    // The high word 0xFFFF with a zero low word is how WM_MENUSELECT reports that the menu has
    // closed, so it comes last among the selections.
    const uintptr_t closeSelect = 0xFFFF0000u;
    // With RETURNCMD the result is the command itself; without it a pick gives 1 and a cancel 0.
    // For 22, which lies in Recent, the selection names position 3 and not a command, because a
    // pop-up item has none, and a second WM_INITMENUPOPUP follows for Recent. With NONOTIFY even
    // the WM_COMMAND of a pick stays away.
    struct Case { uint32_t flags; int answer; int result; Log messages; } cases[] = {
        {WN_TPM_RETURNCMD, 12, 12,
         {{WN_WM_ENTERMENULOOP, 1}, {WN_WM_INITMENUPOPUP, (uintptr_t)file}, {WN_WM_MENUSELECT, closeSelect}, {WN_WM_EXITMENULOOP, 1}}},
        // Without RETURNCMD the command comes as a posted WM_COMMAND.
        {0, 11, 1,
         {{WN_WM_ENTERMENULOOP, 1}, {WN_WM_INITMENUPOPUP, (uintptr_t)file}, {WN_WM_MENUSELECT, closeSelect},
          {WN_WM_EXITMENULOOP, 1}, {WN_WM_COMMAND, 11}}},
        // A command in a pop-up: the pop-up opens on the way (the owner hears of it).
        {WN_TPM_RETURNCMD | WN_TPM_RIGHTALIGN, 22, 22,
         {{WN_WM_ENTERMENULOOP, 1}, {WN_WM_INITMENUPOPUP, (uintptr_t)file}, {WN_WM_MENUSELECT, WN_MAKELPARAM(3, WN_MF_POPUP | WN_MF_HILITE)},
          {WN_WM_INITMENUPOPUP, (uintptr_t)recent}, {WN_WM_MENUSELECT, closeSelect}, {WN_WM_EXITMENULOOP, 1}}},
        {WN_TPM_RETURNCMD, 0, 0,
         {{WN_WM_ENTERMENULOOP, 1}, {WN_WM_INITMENUPOPUP, (uintptr_t)file}, {WN_WM_MENUSELECT, closeSelect}, {WN_WM_EXITMENULOOP, 1}}},
        {0, 0, 0,
         {{WN_WM_ENTERMENULOOP, 1}, {WN_WM_INITMENUPOPUP, (uintptr_t)file}, {WN_WM_MENUSELECT, closeSelect}, {WN_WM_EXITMENULOOP, 1}}},
        // No notifications at all.
        {WN_TPM_NONOTIFY, 11, 1, {}},
    };
    for (const Case &c : cases) {
        // The script is asked about the menu being tracked, also when the answer is a command of a
        // nested pop-up.
        script.answer = [&](WnMenu m, int) {
            EXPECT_EQ(m, file);
            return c.answer;
        };
        WnTestMessageLogStart();
        EXPECT_EQ(WnTrackPopupMenu(file, c.flags, 120, 90, 0, owner, nullptr), c.result) << c.answer;
        // Without RETURNCMD the command is still in the queue when the call returns, so it must be
        // dispatched before the messages are compared.
        drain();
        EXPECT_EQ(menuMessages(), c.messages) << c.flags << " " << c.answer;
        WnTestMessageLogStop();
    }
    // Each tracked menu leaves one record, the cancelled and silent ones too. Index 2 below is
    // therefore the third row, the one that picked 22.
    ASSERT_EQ(WnTestMenuTrackCount(), (int)(sizeof cases / sizeof cases[0]));
    WnMenuTrackRecord r;
    ASSERT_TRUE(WnTestMenuTrackRecordGet(2, &r));
    EXPECT_EQ(r.menu, file);
    EXPECT_EQ(r.owner, owner);
    EXPECT_EQ(r.command, 22u);
    EXPECT_EQ(r.x, 120);
    EXPECT_EQ(r.timedOut, 0);
    EXPECT_EQ(r.answerCalls, 1);
    EXPECT_TRUE(WnDestroyMenu(bar));
}

// A pick is judged by the item states as they are after the owner has handled WM_INITMENUPOPUP,
// not as they were when the call began.
TEST_F(WinMenuTrack, InitPopupChangesAreHonoured) {
    WnMenu bar = menuSample();
    WnMenu file = WnGetSubMenu(bar, 0);
    // The owner grays New and enables Exit when the pop-up opens.
    menuOwner.onInitPopup = [&](WnMenu popup, uint32_t) {
        // Both calls set a state and do not toggle it, so running them again for each row ends in
        // the same menu.
        WnEnableMenuItem(popup, 11, WN_MF_BYCOMMAND | WN_MF_GRAYED);
        WnEnableMenuItem(popup, 13, WN_MF_BYCOMMAND | WN_MF_ENABLED);
    };
    struct Case { std::vector<int> answers; int result; int calls; } cases[] = {
        {{11, 0}, 0, 2},     // New cannot be picked: asked again, then cancelled
        {{13}, 13, 1},       // Exit was grayed and now can
        {{99, 12}, 12, 2},   // no such command: asked again
    };
    for (const Case &c : cases) {
        // Clearing here makes index 0 the record of the current row.
        WnTestMenuTrackClear();
        // Once the answers run out the script cancels, so an item refused by mistake ends the row
        // with a wrong count and not in a timeout.
        script.answer = [&](WnMenu, int call) { return call < (int)c.answers.size() ? c.answers[(size_t)call] : 0; };
        EXPECT_EQ(WnTrackPopupMenu(file, WN_TPM_RETURNCMD, 10, 10, 0, owner, nullptr), c.result);
        WnMenuTrackRecord r;
        ASSERT_TRUE(WnTestMenuTrackRecordGet(0, &r));
        EXPECT_EQ(r.answerCalls, c.calls);
    }
    EXPECT_TRUE(WnDestroyMenu(bar));
}

// Here the script does not name a command. It only feeds Qt input into the open menu, and the
// result has to come from that input.
TEST_F(WinMenuTrack, QtInputPicksAndCancels) {
    WnMenu bar = menuSample();
    WnMenu file = WnGetSubMenu(bar, 0);
    // Keys: Down twice highlights New then Open; Return picks Open.
    std::vector<std::function<void()>> steps;
    // Each call runs the step of its number and then waits, which gives the menu loop a turn to
    // handle the input. The steps are captured by reference, so assigning new ones changes what
    // the same script does. After 200 calls it cancels, so ignored input shows as a wrong result.
    script.answer = [&](WnMenu, int call) {
        if (call < (int)steps.size()) {
            steps[(size_t)call]();
            return (int)WN_MENU_ANSWER_WAIT;
        }
        return call > 200 ? 0 : (int)WN_MENU_ANSWER_WAIT;
    };
    steps = {[] { EXPECT_TRUE(WnTestMenuQtKey(kMenuKeyDown)); }, [] { WnTestMenuQtKey(kMenuKeyDown); },
             [] { WnTestMenuQtKey(kMenuKeyReturn); }};
    WnTestMessageLogStart();
    EXPECT_EQ(WnTrackPopupMenu(file, WN_TPM_RETURNCMD, 10, 10, 0, owner, nullptr), 12);
    std::vector<uintptr_t> selects;
    for (const WnLoggedMessage &e : log())
        if (e.message == WN_WM_MENUSELECT) selects.push_back((uintptr_t)e.wParam);
    // The low word holds the command under the highlight and the high word its state. Two Down
    // keys give 11 and then 12, and closing adds the last entry.
    EXPECT_EQ(selects, (std::vector<uintptr_t>{WN_MAKELPARAM(11, WN_MF_HILITE), WN_MAKELPARAM(12, WN_MF_HILITE), 0xFFFF0000u}));
    WnTestMessageLogStop();

    // Escape, a click outside, a click on an item.
    struct Case { std::function<void()> input; int result; } cases[] = {
        {[] { WnTestMenuQtKey(kMenuKeyEscape); }, 0},
        {[] { WnTestMenuQtClick(2000, 2000); }, 0},
        {[&] {
             WnRect r{};
             // Position 1 of File is Open, so a click in the middle of its rectangle must give 12.
             // The rectangle is asked for inside the step, while the menu is on screen.
             ASSERT_TRUE(WnGetMenuItemRect(owner, file, 1, &r));
             EXPECT_GT(r.bottom, r.top);
             WnTestMenuQtClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
         }, 12},
    };
    for (const Case &c : cases) {
        steps = {c.input};
        EXPECT_EQ(WnTrackPopupMenu(file, WN_TPM_RETURNCMD, 10, 10, 0, owner, nullptr), c.result);
    }
    EXPECT_FALSE(WnTestMenuQtKey(kMenuKeyEscape));   // nothing open now
    EXPECT_TRUE(WnDestroyMenu(bar));
}

// The menu loop must keep the owner's other messages moving while it waits for a pick.
TEST_F(WinMenuTrack, LoopServesPostsTimersAndQuit) {
    WnMenu m = WnCreatePopupMenu();
    WnAppendMenu(m, WN_MF_STRING, 5, "five");
    // With the clock fixed at 1000 the timer falls due at 1100. The script's advance of 150 passes
    // that once and stops short of 1200, so exactly one timer message is expected whatever the
    // machine's speed.
    WnTestSetClock(1000);
    ASSERT_TRUE(WnSetTimer(owner, 7, 100, nullptr));
    script.answer = [&](WnMenu, int call) {
        if (call == 0) {
            WnPostMessage(owner, WN_WM_USER + 5, 0, 0);
            WnTestAdvanceClock(150);
        }
        // The menu is closed only after both messages have reached the owner's procedure, so the
        // result 5 in itself proves that they were dispatched inside the loop.
        bool both = menuOwner.seen.size() >= 2;
        return both ? 5 : call > 500 ? 0 : (int)WN_MENU_ANSWER_WAIT;
    };
    EXPECT_EQ(WnTrackPopupMenu(m, WN_TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 5);
    // The posted message comes before the timer, although both were ready from the first call on.
    EXPECT_EQ(menuOwner.seen, (std::vector<uint32_t>{WN_WM_USER + 5, WN_WM_TIMER}));
    WnKillTimer(owner, 7);

    // A quit ends the menu and reaches the caller's loop.
    script.answer = [&](WnMenu, int call) {
        // Posted once only; a second quit would stay behind in the queue.
        if (call == 0) WnPostQuitMessage(3);
        return call > 500 ? 0 : (int)WN_MENU_ANSWER_WAIT;
    };
    EXPECT_EQ(WnTrackPopupMenu(m, WN_TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
    WnMessage q;
    // The menu loop may end because of the quit but must not swallow it, so it is still here with
    // its exit code.
    ASSERT_TRUE(WnPeekMessage(&q, nullptr, WN_WM_QUIT, WN_WM_QUIT, WN_PM_REMOVE));
    EXPECT_EQ(q.wParam, 3u);
    EXPECT_TRUE(WnDestroyMenu(m));
}

TEST_F(WinMenuTrack, NoAnswerTimesOut) {
    WnMenu m = WnCreatePopupMenu();
    WnAppendMenu(m, WN_MF_STRING, 5, "five");
    // Replaces the fixture's 3000, so the two waits below stay short.
    WnTestSetMenuTimeLimit(150);
    // Covers a menu with no hook at all and one whose hook never decides; the limit has to end
    // both.
    struct Case { bool hook; } cases[] = {{false}, {true}};
    for (const Case &c : cases) {
        WnTestMenuTrackClear();
        script.answer = [](WnMenu, int) { return (int)WN_MENU_ANSWER_WAIT; };
        WnTestSetMenuAnswer(c.hook ? menuAnswerTrampoline : nullptr, &script);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WnTrackPopupMenu(m, WN_TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The lower bound allows 10 ms for coarse clocks. The upper one lies under the fixture's
        // 3000, so a run that ignored the new limit would fail.
        EXPECT_GE(ms, 140);
        EXPECT_LT(ms, 2500);
        WnMenuTrackRecord r;
        ASSERT_TRUE(WnTestMenuTrackRecordGet(0, &r));
        EXPECT_EQ(r.timedOut, 1);
        EXPECT_EQ(r.command, 0u);
    }
    // Bad arguments answer 0 at once.
    EXPECT_EQ(WnTrackPopupMenu(nullptr, WN_TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 0);
    EXPECT_EQ(WnTrackPopupMenu(m, WN_TPM_RETURNCMD, 0, 0, 0, nullptr, nullptr), 0);
    WnTpmParams bad{4, {}};
    EXPECT_EQ(WnTrackPopupMenuEx(m, WN_TPM_RETURNCMD, 0, 0, owner, &bad), 0);
    EXPECT_TRUE(WnDestroyMenu(m));
}

// ------------------------------------------------------------ resources, windows

TEST_F(WinMenuTrack, LoadedMenusAndWindowMenus) {
    const char *text = "menu 7\n  popup \"&File\"\n    item \"&Open\" 101\n    item \"E&xit\" 102 grayed\n  end\nend\n";
    WnInstance module = WnLoadResourceModuleFromText(text, (size_t)-1, nullptr, nullptr);
    ASSERT_NE(module, nullptr);
    WnMenu bar = WnLoadMenu(module, 7);
    ASSERT_NE(bar, nullptr);
    WnMenu file = WnGetSubMenu(bar, 0);
    EXPECT_EQ(WnGetMenuState(bar, 102, WN_MF_BYCOMMAND), (uint32_t)WN_MF_GRAYED);
    // A loaded menu can be changed like a built one. The new item takes position 2, after 101 and
    // 102.
    EXPECT_TRUE(WnAppendMenu(file, WN_MF_STRING, 103, "More"));
    // The range is given to the bar, but its commands are found in the File pop-up.
    EXPECT_TRUE(WnCheckMenuRadioItem(bar, 101, 103, 103, WN_MF_BYCOMMAND));
    EXPECT_EQ(WnGetMenuState(file, 2, WN_MF_BYPOSITION), (uint32_t)(WN_MFT_RADIOCHECK | WN_MF_CHECKED));
    // The first answer names the grayed 102 and is refused, so the script is asked again and picks
    // 103.
    script.answer = [](WnMenu, int call) { return call == 0 ? 102 : 103; };   // grayed, then the added one
    EXPECT_EQ(WnTrackPopupMenu(file, WN_TPM_RETURNCMD, 0, 0, 0, owner, nullptr), 103);

    // The window's menu bar takes room from the client area.
    WnRect before, after;
    // Measured before the bar is set, since the test checks the difference: the menu bar takes 19
    // pixels of height.
    WnGetClientRect(owner, &before);
    WnTestMessageLogStart();
    EXPECT_TRUE(WnSetMenu(owner, bar));
    EXPECT_EQ(WnGetMenu(owner), bar);
    WnGetClientRect(owner, &after);
    EXPECT_EQ(after.bottom, before.bottom - 19);
    std::vector<uint32_t> sizes;
    for (const WnLoggedMessage &e : log())
        if (e.message == WN_WM_SIZE) sizes.push_back((uint32_t)e.lParam);
    // Exactly one size message is expected, and it must already carry the reduced client size.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{(uint32_t)WN_MAKELPARAM(after.right, after.bottom)}));
    EXPECT_TRUE(WnDrawMenuBar(owner));
    // A child has no menu; destroying the window destroys its menu.
    WnWindow child = WnCreateWindow(0, "test_menus", "", WN_WS_CHILD, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
    WnMenu other = WnCreateMenu();
    EXPECT_FALSE(WnSetMenu(child, other));
    EXPECT_EQ(WnGetMenu(child), nullptr);
    // The refused WnSetMenu did not take the menu over, so it still has to be destroyed here.
    EXPECT_TRUE(WnDestroyMenu(other));
    // The bar belongs to the window since WnSetMenu, so it and its pop-up go along and must not be
    // destroyed again.
    EXPECT_TRUE(WnDestroyWindow(owner));
    EXPECT_FALSE(WnIsMenu(bar));
    EXPECT_FALSE(WnIsMenu(file));
    EXPECT_TRUE(WnFreeResourceModule(module));
}

}   // namespace
