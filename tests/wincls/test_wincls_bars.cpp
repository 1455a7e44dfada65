// Control bars: RepositionBars places bars along the edges and the
// left-over window between them, a delayed hide takes effect at the next
// layout, status-bar panes reach the layer's parts, and a tool bar loads
// its buttons and images from a tool-bar resource.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnwincls.h"
#include "wcbars.h"

namespace barstest {

// Loads a resource module and makes it the current one for the test.
struct CurrentModule {
    WnInstance module = nullptr, before = nullptr;
    explicit CurrentModule(WnInstance m) : module(m), before(WnSetResourceHandle(m)) {}
    ~CurrentModule() {
        WnSetResourceHandle(before);
        if (module) WnFreeResourceModule(module);
    }
};

WnRect childRect(const WcWnd &w) {
    WnRect r{0, 0, 0, 0};
    WnGetWindowRect(w.m_hWnd, &r);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnScreenToClient(WnGetParent(w.m_hWnd), &a);
    WnScreenToClient(WnGetParent(w.m_hWnd), &b);
    return WnRect{a.x, a.y, b.x, b.y};
}

struct Frame : WcWnd {
    bool make(int width, int height) {
        if (!CreateEx(0, nullptr, "bars", WN_WS_OVERLAPPED, 0, 0, 100, 100, nullptr, 0)) return false;
        // Client size exactly as asked.
        WnRect client{0, 0, 0, 0}, outer{0, 0, 0, 0};
        GetClientRect(&client);
        GetWindowRect(&outer);
        int dx = (outer.right - outer.left) - client.right, dy = (outer.bottom - outer.top) - client.bottom;
        return MoveWindow(0, 0, width + dx, height + dy);
    }
};

}   // namespace barstest

using namespace barstest;

TEST(WinclsBars, RepositionBarsPlacesTopAndBottomBarsAndLeavesTheMiddle) {
    Frame frame;
    ASSERT_TRUE(frame.make(300, 200));
    WcToolBar tools;
    ASSERT_TRUE(tools.Create(&frame, WN_WS_CHILD | WN_WS_VISIBLE | WC_CBRS_ALIGN_TOP));
    const uint32_t ids[] = {101, 0, 102, 103};
    ASSERT_TRUE(tools.SetButtons(ids, 4));
    WcStatusBar status;
    ASSERT_TRUE(status.Create(&frame));
    WcWnd middle;
    ASSERT_TRUE(middle.Create(nullptr, "middle", WN_WS_VISIBLE, WnRect{0, 0, 10, 10}, &frame, WC_IDW_PANE_FIRST));

    // A query moves nothing and answers what would be left.
    WnRect left{0, 0, 0, 0};
    frame.RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, WC_IDW_PANE_FIRST, WC_REPOS_QUERY, &left);
    EXPECT_EQ(childRect(middle).right, 10);
    const int toolHeight = tools.CalcFixedLayout(true, true).cy;
    const int statusHeight = status.CalcFixedLayout(true, true).cy;
    EXPECT_GT(toolHeight, tools.m_sizeButton.cy - 1);
    EXPECT_GT(statusHeight, 4);
    EXPECT_EQ(left.top, toolHeight);
    EXPECT_EQ(left.bottom, 200 - statusHeight);
    EXPECT_EQ(left.left, 0);
    EXPECT_EQ(left.right, 300);

    frame.RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, WC_IDW_PANE_FIRST);
    const WnRect t = childRect(tools), s = childRect(status), m = childRect(middle);
    EXPECT_EQ(t.top, 0);
    EXPECT_EQ(t.right - t.left, 300);
    EXPECT_EQ(t.bottom, toolHeight);
    EXPECT_EQ(s.bottom, 200);
    EXPECT_EQ(s.top, 200 - statusHeight);
    EXPECT_EQ(m.top, toolHeight);
    EXPECT_EQ(m.bottom, 200 - statusHeight);
    EXPECT_EQ(m.right - m.left, 300);

    // A delayed hide counts in a query and happens at the real layout.
    tools.DelayShow(false);
    EXPECT_FALSE(tools.IsVisible());
    EXPECT_TRUE(tools.GetStyle() & WN_WS_VISIBLE);
    frame.RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, WC_IDW_PANE_FIRST, WC_REPOS_QUERY, &left);
    EXPECT_EQ(left.top, 0);
    EXPECT_TRUE(tools.GetStyle() & WN_WS_VISIBLE);
    frame.RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, WC_IDW_PANE_FIRST);
    EXPECT_FALSE(tools.GetStyle() & WN_WS_VISIBLE);
    EXPECT_EQ(childRect(middle).top, 0);
    // Without stretch a query answers the bars' total size.
    frame.RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0, WC_REPOS_QUERY, &left, nullptr, false);
    EXPECT_EQ(left.bottom, statusHeight);
}

TEST(WinclsBars, StatusPanesReachTheLayersParts) {
    CurrentModule res(WnLoadResourceModuleFromText("string 1004 \" \"\nstring 1005 \"Access\"", (size_t)-1, nullptr, nullptr));
    ASSERT_NE(res.module, nullptr);
    Frame frame;
    ASSERT_TRUE(frame.make(160, 100));
    WcStatusBar status;
    ASSERT_TRUE(status.Create(&frame));
    frame.RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0);
    const uint32_t ids[] = {0, 1004, 1005};
    ASSERT_TRUE(status.SetIndicators(ids, 3));
    EXPECT_EQ(status.GetCount(), 3);
    EXPECT_STREQ(status.GetPaneText(2).GetString(), "Access");
    EXPECT_EQ(status.CommandToIndex(1005), 2);
    // An indicator without a string is refused.
    const uint32_t unknown[] = {0, 4711};
    WcStatusBar other;
    ASSERT_TRUE(other.Create(&frame, WN_WS_CHILD | WC_CBRS_ALIGN_BOTTOM, WC_IDW_STATUS_BAR + 1));
    EXPECT_FALSE(other.SetIndicators(unknown, 2));

    status.SetPaneInfo(0, 0, WC_SBPS_NORMAL, 70);
    status.SetPaneInfo(1, 1004, WC_SBPS_NORMAL, 50);
    status.SetPaneInfo(2, 1005, WC_SBPS_NORMAL, 40);
    int parts[8] = {};
    ASSERT_EQ(status.SendMessage(WN_SB_GETPARTS, 8, (WnLParam)parts), 3);
    EXPECT_EQ(parts[0], 70);
    EXPECT_EQ(parts[1], 120);
    EXPECT_EQ(parts[2], 160);
    uint32_t id = 0, style = 0;
    int width = 0;
    status.GetPaneInfo(1, id, style, width);
    EXPECT_EQ(id, 1004u);
    EXPECT_EQ(width, 50);
    ASSERT_TRUE(status.SetPaneText(0, "Ready"));
    char text[32] = {};
    status.SendMessage(WN_SB_GETTEXT, 0, (WnLParam)text);
    EXPECT_STREQ(text, "Ready");
}

TEST(WinclsBars, ToolBarLoadsButtonsAndImagesOfAResource) {
    WnResourceDiagnostic diag{};
    CurrentModule res(WnLoadResourceModule(QUARN_SOURCE_DIR "/kit/Sunmills/quarnfw.res", &diag));
    ASSERT_NE(res.module, nullptr) << diag.message;
    Frame frame;
    ASSERT_TRUE(frame.make(400, 200));
    WcToolBar tools;
    ASSERT_TRUE(tools.Create(&frame));
    ASSERT_TRUE(tools.LoadToolBar(511));
    ASSERT_EQ(tools.GetCount(), 5);
    const uint32_t expected[] = {1013, 1014, 1015, 0, 1016};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tools.GetItemID(i), expected[i]) << i;
    EXPECT_EQ(tools.CommandToIndex(1016), 4);
    uint32_t id = 0, style = 0;
    int image = -1;
    tools.GetButtonInfo(4, id, style, image);
    EXPECT_EQ(image, 3);   // separators take no image
    EXPECT_EQ(style & 0xFF, (uint32_t)WN_BTNS_BUTTON);
    EXPECT_EQ(tools.m_sizeImage.cx, 16);
    WnImageList images = (WnImageList)tools.SendMessage(WN_TB_GETIMAGELIST, 0, 0);
    EXPECT_EQ(WnImageList_GetImageCount(images), 4);
    // A style change keeps the button's place and id.
    tools.SetButtonStyle(0, WN_BTNS_CHECK | (WN_TBSTATE_ENABLED << 16));
    EXPECT_EQ(tools.GetButtonStyle(0) & 0xFF, (uint32_t)WN_BTNS_CHECK);
    EXPECT_EQ(tools.GetItemID(0), 1013u);
    EXPECT_FALSE(tools.LoadToolBar(4711));

    // Docked vertically every button has a row; horizontally one row.
    const WnSize horz = tools.CalcFixedLayout(false, true), vert = tools.CalcFixedLayout(false, false);
    EXPECT_EQ(horz.cy, tools.m_sizeButton.cy + tools.m_cyTopBorder + tools.m_cyBottomBorder);
    EXPECT_EQ(vert.cx, tools.m_sizeButton.cx + tools.m_cxLeftBorder + tools.m_cxRightBorder);
    EXPECT_GT(vert.cy, 4 * tools.m_sizeButton.cy);
    // Floating in a width of two buttons: the rows wrap.
    const WnSize two = tools.CalcDynamicLayout(2 * tools.m_sizeButton.cx + tools.m_cxLeftBorder + tools.m_cxRightBorder + WN_TB_SEPARATOR_WIDTH,
                                               WC_LM_COMMIT);
    EXPECT_GE(two.cy, 2 * tools.m_sizeButton.cy);
}
