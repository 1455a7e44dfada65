// Menu bars of top-level windows: the bar's rows above the client area and
// what it shows after DrawMenuBar, insertion by position, the bar's loop
// opened by a click on its Qt side or by the menu keys (its messages and
// the command posted), and the system menu with its Move command.
#include <cstring>
#include <functional>
#include <string>

#include "winenv.h"

namespace {

struct BarOwnerState {
    // Called with the menu named by WM_INITMENU, so a test can change that menu just before it
    // opens.
    std::function<void(WnMenu)> onInitMenu;
    std::vector<uint32_t> commands, sysCommands;
};
// Global because the window procedure is a plain function and has no other way to reach the test's
// state. SetUp replaces it, and tests empty it between cases.
BarOwnerState barOwner;

WnResult barOwnerProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    switch (m) {
    case WN_WM_INITMENU:
        if (barOwner.onInitMenu) barOwner.onInitMenu((WnMenu)wp);
        return 0;
    case WN_WM_COMMAND: barOwner.commands.push_back((uint32_t)wp); return 0;
    case WN_WM_SYSCOMMAND:
        // Recorded before the default procedure runs, since that call opens the menu or moves the
        // window. A WN_SC_KEYMENU therefore comes ahead of the command picked from the menu it
        // opens.
        barOwner.sysCommands.push_back((uint32_t)wp);
        return WnDefWindowProc(w, m, wp, lp);
    default: return WnDefWindowProc(w, m, wp, lp);
    }
}

std::function<int(WnMenu, int)> barAnswer;
// The menu hook takes a function pointer and a context, which a capturing lambda cannot be, so
// this forwards to barAnswer. An empty barAnswer gives 0, which picks nothing.
int barAnswerTrampoline(WnMenu menu, WnWindow, int call, void *) { return barAnswer ? barAnswer(menu, call) : 0; }

// &File (New 11, Open 12) | &Edit (Cut 21, Copy 22) | Help 30 (a command on the bar)
WnMenu barSample(WnMenu *file, WnMenu *edit) {
    WnMenu bar = WnCreateMenu();
    *file = WnCreatePopupMenu();
    *edit = WnCreatePopupMenu();
    WnAppendMenu(*file, WN_MF_STRING, 11, "&New");
    WnAppendMenu(*file, WN_MF_STRING, 12, "&Open");
    WnAppendMenu(*edit, WN_MF_STRING, 21, "Cu&t");
    WnAppendMenu(*edit, WN_MF_STRING, 22, "&Copy");
    // With WN_MF_POPUP the id argument carries the handle of the pop-up. Help is appended without
    // it and so has a command of its own.
    WnAppendMenu(bar, WN_MF_POPUP, (uintptr_t)*file, "&File");
    WnAppendMenu(bar, WN_MF_POPUP, (uintptr_t)*edit, "&Edit");
    WnAppendMenu(bar, WN_MF_STRING, 30, "Help");
    return bar;
}

class WinMenuBar : public ::testing::Test {
protected:
    WnWindow w = nullptr;
    WnMenu bar = nullptr, file = nullptr, edit = nullptr;
    void SetUp() override {
        wintest::registerClass("test_menubar", barOwnerProc);
        bar = barSample(&file, &edit);
        // The outer size of 400 by 250 is what the client height sums in the tests start from.
        w = WnCreateWindow(0, "test_menubar", "bar", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 40, 30, 400, 250, nullptr,
                           bar, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        pump();
        // Cleared only after the pump, so that messages from creating the window do not count as
        // part of a test.
        barOwner = BarOwnerState{};
        barAnswer = nullptr;
        WnTestMenuTrackClear();
        WnTestSetMenuTimeLimit(3000);
        WnTestSetMenuAnswer(barAnswerTrampoline, nullptr);
    }
    void TearDown() override {
        // barAnswer may still refer to locals of the test body, which are gone by now, so the hook
        // is taken out before the window is destroyed and the queue is emptied.
        WnTestSetMenuAnswer(nullptr, nullptr);
        WnTestSetMenuTimeLimit(0);
        WnTestSetDragScript(nullptr, nullptr);
        WnTestMessageLogStop();
        if (WnIsWindow(w)) WnDestroyWindow(w);
        pump();
    }
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        WnMenuBarItem item;
        // Reads the items the bar shows, not those of the menu, up to the first index that is
        // refused. The two differ between a change to the menu and WnDrawMenuBar.
        for (int k = 0; WnTestMenuBarItem(w, k, &item); ++k) out.push_back(item.text);
        return out;
    }
    WnMenuBarItem item(int index) {
        WnMenuBarItem i{};
        // A failed lookup is reported but not fatal; the caller then gets the zeroed item.
        EXPECT_TRUE(WnTestMenuBarItem(w, index, &i)) << index;
        return i;
    }
    int clientHeight() {
        WnRect r;
        WnGetClientRect(w, &r);
        return r.bottom;
    }
    // The menu messages the window got, with their parameters.
    struct Logged {
        uint32_t message;
        uintptr_t wParam;
        uintptr_t lParam;
        // Lets a test compare a whole log with one EXPECT_EQ, so a missing, extra or misplaced
        // message fails it.
        bool operator==(const Logged &o) const { return message == o.message && wParam == o.wParam && lParam == o.lParam; }
    };
    std::vector<Logged> menuLog() {
        std::vector<WnLoggedMessage> l(512);
        // Shrinks the buffer to the number of messages reported, at most its 512 places. Without
        // this the unused entries would be searched too.
        l.resize((size_t)std::min(512, WnTestMessageLogGet(w, l.data(), 512)));
        std::vector<Logged> out;
        for (const WnLoggedMessage &e : l)
            if (e.message == WN_WM_ENTERMENULOOP || e.message == WN_WM_EXITMENULOOP || e.message == WN_WM_INITMENU ||
                e.message == WN_WM_INITMENUPOPUP || e.message == WN_WM_MENUSELECT || e.message == WN_WM_COMMAND)
                out.push_back({e.message, (uintptr_t)e.wParam, (uintptr_t)e.lParam});
        return out;
    }
};

TEST_F(WinMenuBar, RowsShrinkTheClientAreaAndShowAfterDrawMenuBar) {
    const int row = WnGetSystemMetrics(WN_SM_CYMENU);
    WnRect outer;
    WnGetWindowRect(w, &outer);
    // Caption 19 + frame 4 on each side; the bar one row.
    EXPECT_EQ(clientHeight(), 250 - 8 - 19 - row);
    EXPECT_EQ(titles(), (std::vector<std::string>{"&File", "&Edit", "Help"}));
    WnMenuBarItem f = item(0), e = item(1);
    EXPECT_EQ(f.subMenu, file);
    // An item that opens a pop-up has no command and shows all bits set instead.
    EXPECT_EQ(f.command, 0xFFFFFFFFu);
    EXPECT_EQ(item(2).command, 30u);
    EXPECT_EQ(f.rect.top, 4 + 19);
    EXPECT_EQ(f.rect.bottom, 4 + 19 + row);
    EXPECT_EQ(e.rect.left, f.rect.right);
    WnRect screen;
    ASSERT_TRUE(WnGetMenuItemRect(w, bar, 1, &screen));
    // Item rectangles count from the window's corner, while WnGetMenuItemRect answers in screen
    // coordinates; the window's position is the difference.
    EXPECT_EQ(screen.left, outer.left + e.rect.left);
    EXPECT_EQ(screen.top, outer.top + e.rect.top);
    EXPECT_EQ(WnDefWindowProc(w, WN_WM_NCHITTEST, 0, WN_MAKELPARAM(screen.left + 2, screen.top + 2)), WN_HTMENU);
    // The hit test takes a screen point. This one lies further right in the same row and must
    // still answer as the menu; the next lies 2 pixels below the bar and belongs to the client
    // area.
    EXPECT_EQ(WnDefWindowProc(w, WN_WM_NCHITTEST, 0, WN_MAKELPARAM(outer.left + 300, screen.top + 2)), WN_HTMENU);
    EXPECT_EQ(WnDefWindowProc(w, WN_WM_NCHITTEST, 0, WN_MAKELPARAM(screen.left + 2, screen.bottom + 2)), WN_HTCLIENT);

    // Changes show once the bar is drawn again; a break item starts a row.
    struct Case {
        const char *name;
        // The changes build on each other: each case starts from the menu the one before it left.
        // Removing Tools takes away its row, but More keeps its own break, so two rows remain.
        std::function<void()> change;
        std::vector<std::string> shown;
        int rows;
    } cases[] = {
        {"rename", [&] { WnModifyMenu(bar, 2, WN_MF_BYPOSITION | WN_MF_STRING, 30, "&Help"); }, {"&File", "&Edit", "&Help"}, 1},
        {"break", [&] { WnAppendMenu(bar, WN_MF_STRING | WN_MF_MENUBREAK, 40, "Tools"); }, {"&File", "&Edit", "&Help", "Tools"}, 2},
        {"bar break", [&] { WnAppendMenu(bar, WN_MF_STRING | WN_MF_MENUBARBREAK, 41, "More"); },
         {"&File", "&Edit", "&Help", "Tools", "More"}, 3},
        {"remove", [&] { WnDeleteMenu(bar, 40, WN_MF_BYCOMMAND); }, {"&File", "&Edit", "&Help", "More"}, 2},
    };
    for (const Case &c : cases) {
        std::vector<std::string> before = titles();
        int height = clientHeight();
        c.change();
        EXPECT_EQ(titles(), before) << c.name << ": not before DrawMenuBar";
        WnTestMessageLogStart();
        EXPECT_TRUE(WnDrawMenuBar(w));
        EXPECT_EQ(titles(), c.shown) << c.name;
        // The last item stands in the last row, so its row number, counted from 0, gives the
        // number of rows.
        EXPECT_EQ(item((int)c.shown.size() - 1).row, c.rows - 1) << c.name;
        EXPECT_EQ(clientHeight(), 250 - 8 - 19 - c.rows * row) << c.name;
        int sizes = 0;
        std::vector<WnLoggedMessage> l(64);
        l.resize((size_t)std::min(64, WnTestMessageLogGet(w, l.data(), 64)));
        for (const WnLoggedMessage &m : l) sizes += m.message == WN_WM_SIZE;
        // WM_SIZE comes once when the client height changed and not otherwise. The rename stays at
        // one row and sends none; the first break goes from one row to two and sends one.
        EXPECT_EQ(sizes, clientHeight() != height ? 1 : 0) << c.name;
        WnTestMessageLogStop();
    }
    // Graying shows too; a narrow window wraps the items into rows.
    WnEnableMenuItem(bar, 1, WN_MF_BYPOSITION | WN_MF_GRAYED);
    EXPECT_EQ(item(1).state & WN_MF_GRAYED, 0u);
    WnDrawMenuBar(w);
    EXPECT_EQ(item(1).state & WN_MF_GRAYED, (uint32_t)WN_MF_GRAYED);
    // Wide enough for the frame (8), the first item and 4 pixels more, so Edit and Help no longer
    // fit beside File and each moves down a row.
    WnSetWindowPos(w, nullptr, 0, 0, 8 + item(0).rect.right - item(0).rect.left + 4, 250, WN_SWP_NOMOVE | WN_SWP_NOZORDER);
    EXPECT_EQ(item(1).row, 1);
    EXPECT_EQ(item(2).row, 2);
    EXPECT_EQ(item(1).rect.left, item(0).rect.left);
    // Without a menu the room goes.
    EXPECT_TRUE(WnSetMenu(w, nullptr));
    EXPECT_EQ(clientHeight(), 250 - 8 - 19);
    WnMenuBarItem none;
    EXPECT_FALSE(WnTestMenuBarItem(w, 0, &none));
    // Taking the bar off the window does not destroy it. The window will not do so later either,
    // so the test has to.
    EXPECT_TRUE(WnDestroyMenu(bar));
}

TEST_F(WinMenuBar, InsertionByPositionShowsInOrder) {
    // A bar holding one placeholder pop-up; A replaces it, then B and C go
    // in at position 1 each (by InsertMenu and by InsertMenuItem).
    WnMenu menu = WnCreateMenu(), dummy = WnCreatePopupMenu();
    WnAppendMenu(dummy, WN_MF_STRING, 500, "Dummy");
    WnAppendMenu(menu, WN_MF_POPUP, (uintptr_t)dummy, "Dummy");
    EXPECT_TRUE(WnSetMenu(w, menu));
    auto popup = [](const char *title, uint32_t id) {
        WnMenu p = WnCreatePopupMenu();
        WnAppendMenu(p, WN_MF_STRING, id, title);
        return p;
    };
    EXPECT_TRUE(WnInsertMenu(menu, 1, WN_MF_BYPOSITION | WN_MF_POPUP, (uintptr_t)popup("a", 601), "A"));
    // The menu goes from Dummy, A to just A. B at position 1 then gives A, B, and C at position 1
    // pushes B along: A, C, B.
    EXPECT_TRUE(WnDeleteMenu(menu, 0, WN_MF_BYPOSITION));
    EXPECT_TRUE(WnInsertMenu(menu, 1, WN_MF_BYPOSITION | WN_MF_POPUP, (uintptr_t)popup("b", 602), "B"));
    WnMenuItemInfo info{};
    info.size = sizeof info;
    info.mask = WN_MIIM_SUBMENU | WN_MIIM_STRING;
    info.subMenu = popup("c", 603);
    char text[] = "C";
    info.typeData = text;
    // The third argument makes the 1 before it a position and not a command id.
    EXPECT_TRUE(WnInsertMenuItem(menu, 1, 1, &info));
    WnDrawMenuBar(w);
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(WnGetMenu(w), menu);
    // The first bar was replaced by WnSetMenu above and no longer belongs to a window, so it is
    // destroyed here.
    EXPECT_TRUE(WnDestroyMenu(bar));
}

TEST_F(WinMenuBar, ClickOpensTheDropDownAndPostsTheCommand) {
    // WM_MENUSELECT with all flag bits set and no menu handle tells the window that the menu has
    // closed.
    const uintptr_t closeSelect = 0xFFFF0000u;
    struct Case {
        const char *name;
        int index;
        int answer;
        // In WM_MENUSELECT the low word is the position for an item with a pop-up (1 for Edit) but
        // the command for a plain one (30 for Help); the high word holds the flags. WM_COMMAND
        // comes last, after the loop has ended, and is absent on a cancel.
        std::vector<Logged> log;
        std::vector<uint32_t> commands;
    } cases[] = {
        {"pick in Edit", 1, 22,
         {{WN_WM_ENTERMENULOOP, 0, 0}, {WN_WM_INITMENU, (uintptr_t)bar, 0},
          {WN_WM_MENUSELECT, WN_MAKELPARAM(1, WN_MF_POPUP | WN_MF_HILITE), (uintptr_t)bar},
          {WN_WM_INITMENUPOPUP, (uintptr_t)edit, 1}, {WN_WM_MENUSELECT, closeSelect, 0}, {WN_WM_EXITMENULOOP, 0, 0},
          {WN_WM_COMMAND, 22, 0}},
         {22}},
        {"cancel in File", 0, 0,
         {{WN_WM_ENTERMENULOOP, 0, 0}, {WN_WM_INITMENU, (uintptr_t)bar, 0},
          {WN_WM_MENUSELECT, WN_MAKELPARAM(0, WN_MF_POPUP | WN_MF_HILITE), (uintptr_t)bar},
          {WN_WM_INITMENUPOPUP, (uintptr_t)file, 0}, {WN_WM_MENUSELECT, closeSelect, 0}, {WN_WM_EXITMENULOOP, 0, 0}},
         {}},
        {"command on the bar", 2, 0,
         {{WN_WM_ENTERMENULOOP, 0, 0}, {WN_WM_INITMENU, (uintptr_t)bar, 0},
          {WN_WM_MENUSELECT, WN_MAKELPARAM(30, WN_MF_HILITE), (uintptr_t)bar}, {WN_WM_MENUSELECT, closeSelect, 0},
          {WN_WM_EXITMENULOOP, 0, 0}, {WN_WM_COMMAND, 30, 0}},
         {30}},
    };
    for (const Case &c : cases) {
        barOwner = BarOwnerState{};
        WnTestMenuTrackClear();
        WnMenu seen = nullptr;
        // Stands in for the user: it notes which pop-up opened and answers with the command to
        // pick, or 0 to cancel.
        barAnswer = [&](WnMenu m, int) {
            seen = m;
            return c.answer;
        };
        WnTestMessageLogStart();
        ASSERT_TRUE(WnTestMenuBarClick(w, c.index)) << c.name;
        // The command is posted, so it reaches the window and the log only when the queue is
        // pumped; the log must be read after this.
        pump();
        std::vector<Logged> log = menuLog();
        WnTestMessageLogStop();
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(barOwner.commands, c.commands) << c.name;
        if (c.index < 2) {
            EXPECT_EQ(seen, WnGetSubMenu(bar, c.index)) << c.name;
            WnMenuTrackRecord r;
            ASSERT_TRUE(WnTestMenuTrackRecordGet(0, &r)) << c.name;
            WnRect itemRect;
            ASSERT_TRUE(WnGetMenuItemRect(w, bar, (uint32_t)c.index, &itemRect));
            EXPECT_EQ(r.x, itemRect.left) << c.name << ": the drop-down opens under its item";
            EXPECT_EQ(r.y, itemRect.bottom) << c.name;
        } else {
            // Help has no pop-up, so nothing is tracked and the answer hook has no part in the
            // command.
            EXPECT_EQ(WnTestMenuTrackCount(), 0) << c.name;
        }
    }
    EXPECT_FALSE(WnTestMenuBarClick(w, 3));
}

TEST_F(WinMenuBar, MenuKeysOpenTheBar) {
    struct Case {
        const char *name;
        uint32_t message;
        // The letters test that case does not matter: a small e finds &Edit and a capital F finds
        // &File. No title marks a q.
        WnWParam wp;
        WnLParam lp;
        WnMenu opened;   // null: nothing opens (a beep)
    } cases[] = {
        {"F10", WN_WM_SYSKEYDOWN, WN_VK_F10, 0, file},
        {"Alt+E", WN_WM_SYSCHAR, 'e', 0, edit},
        {"key menu F", WN_WM_SYSCOMMAND, WN_SC_KEYMENU, 'F', file},
        {"no such key", WN_WM_SYSCOMMAND, WN_SC_KEYMENU, 'q', nullptr},
    };
    for (const Case &c : cases) {
        WnTestMenuTrackClear();
        // The beep counter keeps running across cases, so only the difference from this value
        // means anything.
        int beeps = WnTestBeepCount();
        barAnswer = [](WnMenu, int) { return 0; };
        // Sending runs the whole menu loop before it returns, so the records can be checked at
        // once without a pump.
        WnSendMessage(w, c.message, c.wp, c.lp);
        if (c.opened) {
            WnMenuTrackRecord r;
            ASSERT_TRUE(WnTestMenuTrackRecordGet(0, &r)) << c.name;
            EXPECT_EQ(r.menu, c.opened) << c.name;
            EXPECT_EQ(WnTestBeepCount(), beeps) << c.name;
        } else {
            EXPECT_EQ(WnTestMenuTrackCount(), 0) << c.name;
            EXPECT_EQ(WnTestBeepCount(), beeps + 1) << c.name;
        }
    }
}

int barMoveScript(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context) {
    int action = *static_cast<int *>(context);
    // The first call moves the cursor by 30, 20 from where it stands; later calls end the drag
    // with the action the context points to, a drop or a cancel.
    if (info->call == 0) {
        step->window = nullptr;
        step->point = WnPoint{info->point.x + 30, info->point.y + 20};
        return WN_DRAG_MOVE;
    }
    return action;
}

TEST_F(WinMenuBar, SystemMenuAndMove) {
    WnMenu sys = WnGetSystemMenu(w, 0);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(WnGetSystemMenu(w, 0), sys);
    // State 0 means that the item is there and enabled; a missing item answers 0xFFFFFFFF.
    EXPECT_EQ(WnGetMenuState(sys, WN_SC_MOVE, WN_MF_BYCOMMAND), 0u);
    EXPECT_NE(WnGetMenuState(sys, WN_SC_CLOSE, WN_MF_BYCOMMAND), 0xFFFFFFFFu);

    // Opened by the key menu's space: WM_INITMENU names the system menu, the
    // highlight says SYSMENU, the command comes as WM_SYSCOMMAND. The window
    // grays Move when the menu opens, so Move cannot be picked.
    bool grayMove = false;
    barOwner.onInitMenu = [&](WnMenu m) {
        if (m == sys && grayMove) WnEnableMenuItem(m, WN_SC_MOVE, WN_MF_BYCOMMAND | WN_MF_GRAYED);
    };
    struct Case {
        bool gray;
        // One answer for each time the menu asks, then 0. In the second case Move is picked while
        // grayed, which must not send its command; the 0 after it closes the menu.
        std::vector<int> answers;
        std::vector<uint32_t> sysCommands;
    } cases[] = {
        {false, {(int)WN_SC_MINIMIZE}, {WN_SC_KEYMENU, WN_SC_MINIMIZE}},
        {true, {(int)WN_SC_MOVE, 0}, {WN_SC_KEYMENU}},
    };
    for (const Case &c : cases) {
        barOwner.sysCommands.clear();
        grayMove = c.gray;
        barAnswer = [&](WnMenu m, int call) {
            EXPECT_EQ(m, sys);
            return call < (int)c.answers.size() ? c.answers[(size_t)call] : 0;
        };
        WnTestMessageLogStart();
        WnSendMessage(w, WN_WM_SYSCOMMAND, WN_SC_KEYMENU, ' ');
        pump();
        std::vector<Logged> log = menuLog();
        WnTestMessageLogStop();
        // Fatal, because the next lines index into the log.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[1], (Logged{WN_WM_INITMENU, (uintptr_t)sys, 0}));
        // The low word is position 0, and the 1 in the high word marks the system menu, where a
        // drop-down of the bar has 0.
        EXPECT_EQ(log[2], (Logged{WN_WM_INITMENUPOPUP, (uintptr_t)sys, WN_MAKELPARAM(0, 1)}));
        EXPECT_EQ(barOwner.sysCommands, c.sysCommands) << c.gray;
    }

    // SC_MOVE follows the cursor; Esc puts the window back; a grayed Move does nothing.
    struct MoveCase {
        const char *name;
        bool gray;
        int action;
        int dx, dy;
    } moves[] = {
        {"released", false, WN_DRAG_DROP, 30, 20},
        {"escaped", false, WN_DRAG_CANCEL, 0, 0},
        {"grayed", true, WN_DRAG_DROP, 0, 0},
    };
    for (const MoveCase &m : moves) {
        // Set for each case, since the loop above left Move grayed.
        WnEnableMenuItem(sys, WN_SC_MOVE, WN_MF_BYCOMMAND | (m.gray ? WN_MF_GRAYED : WN_MF_ENABLED));
        WnRect before, after;
        WnGetWindowRect(w, &before);
        int action = m.action;
        WnTestSetDragScript(barMoveScript, &action);
        // The drag starts 50 right of and 10 below the window's corner, inside the caption. The
        // script's 30, 20 must then show up unchanged as the window's own shift.
        WnSendMessage(w, WN_WM_SYSCOMMAND, WN_SC_MOVE, WN_MAKELPARAM(before.left + 50, before.top + 10));
        WnTestSetDragScript(nullptr, nullptr);
        WnGetWindowRect(w, &after);
        EXPECT_EQ(after.left - before.left, m.dx) << m.name;
        EXPECT_EQ(after.top - before.top, m.dy) << m.name;
    }
    // Reverting puts the standard menu back; a child has none.
    EXPECT_EQ(WnGetSystemMenu(w, 1), nullptr);
    EXPECT_FALSE(WnIsMenu(sys));
    EXPECT_EQ(WnGetMenuState(WnGetSystemMenu(w, 0), WN_SC_MOVE, WN_MF_BYCOMMAND), 0u);
    WnWindow child = WnCreateWindow(0, "test_menubar", "", WN_WS_CHILD, 0, 0, 10, 10, w, nullptr, nullptr, nullptr);
    EXPECT_EQ(WnGetSystemMenu(child, 0), nullptr);
}

}   // namespace
