// The menu bar of a container window with menus: menu types added in turn
// (the first replaces the placeholder pop-up, later ones go in at position
// 1, a type shown already is not added again), and the bar moving between
// the window and the menu manager as the menu-bar style bit goes off and
// on. The bar is read back as the window layer lays it out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfmenu.h"

namespace menumgrtest {

constexpr RtStatus REFUSED = 0x40000002;
// Built-in menu types and the titles of their pop-ups.
constexpr int EDIT = 3, RENDER_OPTIONS = 4, FILTER = 5, NO_SUCH_TYPE = 7;

// A top-level window with the container half (so that it can show a bar).
class MenuWindow : public WcWnd, public RcBaseWnd {
public:
    explicit MenuWindow(uint64_t style) : RcBaseWnd(style, 1) {}
    WcWnd *Window() override { return this; }
    RcMenuMgr *menus() const { return m_menuMgr; }
};

// The titles of the bar as laid out on the window.
std::vector<std::string> barTitles(WnWindow window) {
    std::vector<std::string> titles;
    WnMenuBarItem item{};
    for (int i = 0; WnTestMenuBarItem(window, i, &item); ++i) titles.push_back(item.text);
    return titles;
}

std::vector<std::string> menuTitles(WnMenu menu) {
    std::vector<std::string> titles;
    for (int i = 0; i < WnGetMenuItemCount(menu); ++i) {
        char text[128] = {};
        WnGetMenuString(menu, (uint32_t)i, text, (int)sizeof text, WN_MF_BYPOSITION);
        titles.push_back(text);
    }
    return titles;
}

class FwMenuMgr : public FwApplication {
protected:
    // The window made with the style; with a placeholder, its bar starts
    // as the pop-up "Dummy" holding the item 500.
    void make(MenuWindow &window, bool placeholder) {
        ASSERT_TRUE(window.CreateEx(0, nullptr, "menus", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 400, 300,
                                    nullptr, 0));
        if (placeholder) {
            WnMenu bar = WnCreateMenu(), dummy = WnCreatePopupMenu();
            ASSERT_TRUE(WnAppendMenu(dummy, WN_MF_STRING, 500, "Dummy"));
            ASSERT_TRUE(WnAppendMenu(bar, WN_MF_POPUP, (uintptr_t)dummy, "Dummy"));
            ASSERT_TRUE(WnSetMenu(window.m_hWnd, bar));
        }
        ASSERT_EQ(window.InitBase(), 0u);
    }
};

// Types A, B, C give the bar A, C, B; the placeholder and its item 500 go;
// a type shown already and a type without menu change nothing.
TEST_F(FwMenuMgr, TypesReplaceThePlaceholderThenGoInAtPositionOne) {
    MenuWindow window(RC_BWSTYLE_MENUS | RC_BWSTYLE_MENUBAR);
    ASSERT_NO_FATAL_FAILURE(make(window, true));
    ASSERT_NE(window.menus(), nullptr);
    EXPECT_EQ(barTitles(window.m_hWnd), std::vector<std::string>({"Dummy"}));

    EXPECT_EQ(window.ShowMenu(EDIT, 1), 0u);
    EXPECT_EQ(barTitles(window.m_hWnd), std::vector<std::string>({"Edit"}));
    EXPECT_EQ(window.ShowMenu(FILTER, 1), 0u);
    EXPECT_EQ(window.ShowMenu(FILTER, 1), 0u);
    EXPECT_EQ(window.ShowMenu(RENDER_OPTIONS, 1), 0u);
    EXPECT_EQ(window.ShowMenu(NO_SUCH_TYPE, 1), REFUSED);
    EXPECT_EQ(window.ShowMenu(NO_SUCH_TYPE, 1), REFUSED);
    EXPECT_EQ(barTitles(window.m_hWnd), std::vector<std::string>({"Edit", "Render Options", "Filter"}));
    WnMenu bar = WnGetMenu(window.m_hWnd);
    EXPECT_EQ(WnGetMenuState(bar, 500, WN_MF_BYCOMMAND), 0xFFFFFFFFu);
    // The pop-ups came with their items.
    EXPECT_NE(WnGetMenuState(bar, 1006, WN_MF_BYCOMMAND), 0xFFFFFFFFu);
    EXPECT_EQ(window.menus()->GetHeldMenu(), nullptr);
}

// Menu-bar bit off: the window shows no bar and the manager holds it (types
// keep going in there); on again: the window shows it. Without the menus
// bit a window has no manager and showing a type does nothing.
TEST_F(FwMenuMgr, TheMenuBarBitMovesTheBarBetweenWindowAndManager) {
    MenuWindow window(RC_BWSTYLE_MENUS | RC_BWSTYLE_MENUBAR);
    ASSERT_NO_FATAL_FAILURE(make(window, true));
    ASSERT_EQ(window.ShowMenu(EDIT, 1), 0u);
    const WnMenu bar = WnGetMenu(window.m_hWnd);

    EXPECT_EQ(window.RcBaseMgr::RFM_ModifyStyle(RC_BWSTYLE_MENUBAR, 0), 0u);
    EXPECT_EQ(WnGetMenu(window.m_hWnd), nullptr);
    EXPECT_TRUE(barTitles(window.m_hWnd).empty());
    EXPECT_EQ(window.menus()->GetHeldMenu(), bar);
    EXPECT_EQ(window.Style() & RC_BWSTYLE_MENUBAR, 0u);
    EXPECT_EQ(window.ShowMenu(FILTER, 1), 0u);
    EXPECT_EQ(menuTitles(bar), std::vector<std::string>({"Edit", "Filter"}));

    EXPECT_EQ(window.RcBaseMgr::RFM_ModifyStyle(0, RC_BWSTYLE_MENUBAR), 0u);
    EXPECT_EQ(WnGetMenu(window.m_hWnd), bar);
    EXPECT_EQ(window.menus()->GetHeldMenu(), nullptr);
    EXPECT_EQ(barTitles(window.m_hWnd), std::vector<std::string>({"Edit", "Filter"}));

    // Held from the start: the first type's bar is the manager's.
    MenuWindow held(RC_BWSTYLE_MENUS);
    ASSERT_NO_FATAL_FAILURE(make(held, false));
    EXPECT_EQ(held.ShowMenu(RENDER_OPTIONS, 1), 0u);
    EXPECT_EQ(WnGetMenu(held.m_hWnd), nullptr);
    EXPECT_EQ(menuTitles(held.menus()->GetHeldMenu()), std::vector<std::string>({"Render Options"}));

    MenuWindow plain(0);
    ASSERT_NO_FATAL_FAILURE(make(plain, false));
    EXPECT_EQ(plain.menus(), nullptr);
    EXPECT_EQ(plain.ShowMenu(EDIT, 1), 0u);
    EXPECT_EQ(WnGetMenu(plain.m_hWnd), nullptr);
}

TEST(FwMenuMgrAlone, InitNeedsAWindow) {
    RcMenuMgr manager;
    EXPECT_EQ(manager.Init(nullptr, RC_BWSTYLE_MENUBAR), REFUSED);
    EXPECT_EQ(manager.ShowMenu(EDIT), 0u);
    RcMenu none(nullptr);
    EXPECT_EQ(RcMenu(none).Handle(), nullptr);
}

}   // namespace menumgrtest
