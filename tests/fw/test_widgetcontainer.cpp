// Container widgets: layout operations on the container half of their
// window, the tool bar shown for an added widget, replacement only by
// registered widgets, and placement (a page container stays where its
// sheet put it).
#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"

namespace widgetcontainertest {

constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr uint64_t BIT_TOOLBARS = 0x40000, BIT_FLAT = 0x4000000;

struct ContainerNotices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// Tool bars the container's window was asked to show.
std::vector<std::pair<int, int>> &shownBars() {
    static std::vector<std::pair<int, int>> bars;
    return bars;
}

struct BarContainer : RcCWndContainer {
    using RcCWndContainer::RcCWndContainer;
    RtStatus RFM_ToolBar(int id, int show, RcBar **bar) override {
        shownBars().emplace_back(id, show);
        return RcCWndContainer::RFM_ToolBar(id, show, bar);
    }
};

struct BarPageContainer : RcPropertyPageContainer {
    BarPageContainer() : RcPropertyPageContainer(534, 0, 0x261) {}
    RtStatus RFM_ToolBar(int id, int show, RcBar **bar) override {
        shownBars().emplace_back(id, show);
        return RcPropertyPageContainer::RFM_ToolBar(id, show, bar);
    }
};

RtStatus createBarContainer(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t id) {
    if (!widget) return 0x40000002;
    widget->SetBaseType(12);
    auto *w = new BarContainer(widget->GetStyle());
    w->SetInCreate(1);
    const bool made = w->Create(nullptr, name, WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, id);
    w->SetInCreate(0);
    if (!made) {
        delete w;
        return 0x40000002;
    }
    widget->SetWindow(w);
    return 0;
}

RtStatus createBarPageContainer(RcBaseWindow *widget, WcWnd *, const char *, uint64_t, uint32_t) {
    if (!widget) return 0x40000002;
    widget->SetBaseType(13);
    widget->SetWindow(new BarPageContainer);
    return 0;
}

constexpr uint16_t KIND_BAR_CONTAINER = 212, KIND_BAR_PAGE = 213;

// A window container and a page container of the recording kinds.
struct Container : RcWidgetContainer {
    Container() : RcWidgetContainer(KIND_BAR_CONTAINER) {}
};
struct PageContainer : RcWidgetContainer {
    PageContainer() : RcWidgetContainer(KIND_BAR_PAGE) {}
};

class FwWidgetContainer : public FwApplication {
protected:
    WcWnd parent;
    ContainerNotices notices;
    void SetUp() override {
        FwApplication::SetUp();
        RcApplication *app = RfApp();
        app->SetCallBackHandler(&notices);
        // Containers whose windows record the tool bars asked of them, as
        // kinds of their own beside the built-in ones.
        ASSERT_EQ(app->RegisterObject(RC_KIND_WIDGET, KIND_BAR_CONTAINER, createBarContainer, "Container window"), 0u);
        ASSERT_EQ(app->RegisterObject(RC_KIND_WIDGET, KIND_BAR_PAGE, createBarPageContainer, "Page container"), 0u);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
        shownBars().clear();
    }
    void TearDown() override {
        parent.DestroyWindow();
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
    static RcWidget *managed(RcWidgetContainer &c) {
        RcWidget *out[4] = {};
        return c.FindManagedWidget(11, out, 4) == 1 ? out[0] : nullptr;
    }
};

// Without window every operation answers 0x40000082, all but MoveWindow
// after notice 8026.
TEST_F(FwWidgetContainer, WithoutWindowEveryOperationIsRefused) {
    Container c;
    RcWidgetCWnd k;
    notices.ids.clear();
    EXPECT_EQ(c.AddWidget(&k, nullptr, 0, 1, 0), NOT_INITIALISED);
    EXPECT_EQ(c.RemoveWidget(&k, 1, 0), NOT_INITIALISED);
    EXPECT_EQ(c.RemoveAllWidgets(0, 1), NOT_INITIALISED);
    EXPECT_EQ(c.ReplaceWidget(&k, &k, 1), NOT_INITIALISED);
    EXPECT_EQ(c.SetDropZone(&k, nullptr), NOT_INITIALISED);
    EXPECT_EQ(c.ModifyWidgetPlacementStyle(&k, 0, 1), NOT_INITIALISED);
    EXPECT_EQ(c.ReDraw(1), NOT_INITIALISED);
    EXPECT_EQ(c.ReDrawWidget(&k, 1), NOT_INITIALISED);
    EXPECT_EQ(c.MoveWindow(0, 0, 10, 10, 1), NOT_INITIALISED);
    EXPECT_EQ(notices.ids, std::vector<int32_t>(8, 8026));
}

// A container that cannot add widgets refuses without showing a tool bar;
// with style bit 18 an added widget's tool bar is shown first.
TEST_F(FwWidgetContainer, AddWidgetShowsTheToolBarOnlyWhenItAdds) {
    Container c;
    RcWidgetCWnd k;
    ASSERT_EQ(c.Create(&parent, "container", 0x261 | BIT_TOOLBARS | BIT_FLAT), 0u);
    ASSERT_EQ(c.SetActive(1, 0), 0u);
    ASSERT_EQ(k.Create(c.GetWindow(), "child", 0x261), 0u);
    k.SetToolBarResource(77);
    c.SetCanAddWidgets(0);
    EXPECT_EQ(c.AddWidget(&k, nullptr, 0, 1, 0), NOT_INITIALISED);
    EXPECT_TRUE(shownBars().empty());
    EXPECT_EQ(managed(c), nullptr);
    c.SetCanAddWidgets(1);
    EXPECT_EQ(c.AddWidget(&k, nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(shownBars(), (std::vector<std::pair<int, int>>{{77, 1}}));
    EXPECT_EQ(managed(c), &k);
    // Without bit 18 no tool bar is asked for.
    ASSERT_EQ(c.RemoveWidget(&k, 1, 0), 0u);
    ASSERT_EQ(c.ModifyStyle(BIT_TOOLBARS, 0), 0u);
    shownBars().clear();
    EXPECT_EQ(c.AddWidget(&k, nullptr, 0, 1, 0), 0u);
    EXPECT_TRUE(shownBars().empty());
}

// A page container in a sheet shows an added widget's tool bar with bit
// 18 too, and it is not moved by MoveWindow (its sheet places it) while a
// window container is.
TEST_F(FwWidgetContainer, PageContainerShowsToolBarsAndStaysWhereItsSheetPutIt) {
    RcWidgetPropertySheet sheet;
    PageContainer page;
    RcWidgetCWnd k;
    ASSERT_EQ(sheet.Create(&parent, "sheet", 1), 0u);
    ASSERT_EQ(page.Create(&parent, "page", 0x261 | BIT_TOOLBARS | BIT_FLAT), 0u);
    EXPECT_EQ(page.GetBaseType(), 13);
    ASSERT_EQ(sheet.AddWidget(&page), 0u);
    WcWnd *w = page.GetWindow();
    ASSERT_NE(w->m_hWnd, nullptr);
    ASSERT_EQ(page.SetActive(1, 0), 0u);
    ASSERT_EQ(k.Create(w, "child", 0x261), 0u);
    k.SetToolBarResource(78);
    EXPECT_EQ(page.AddWidget(&k, nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(shownBars(), (std::vector<std::pair<int, int>>{{78, 1}}));
    EXPECT_EQ(managed(page), &k);

    WnRect before{}, after{};
    w->GetWindowRect(&before);
    EXPECT_EQ(page.MoveWindow(1, 2, 30, 40, 1), 0u);
    w->GetWindowRect(&after);
    EXPECT_EQ(std::make_tuple(after.left, after.top, after.right, after.bottom),
              std::make_tuple(before.left, before.top, before.right, before.bottom));

    Container c;
    ASSERT_EQ(c.Create(&parent, "container", 0x261), 0u);
    EXPECT_EQ(c.MoveWindow(1, 2, 30, 40, 1), 0u);
    c.GetWindow()->GetClientRect(&after);
    EXPECT_EQ(std::make_pair(after.right, after.bottom), std::make_pair(30, 40));
}

// ReplaceWidget takes only widgets the application knows: one made but
// never created leaves the layout as it was.
TEST_F(FwWidgetContainer, ReplaceWidgetNeedsRegisteredWidgets) {
    Container c;
    RcWidgetCWnd first, unknown, second;
    ASSERT_EQ(c.Create(&parent, "container", 0x261), 0u);
    ASSERT_EQ(c.SetActive(1, 0), 0u);
    ASSERT_EQ(first.Create(c.GetWindow(), "first", 0x261), 0u);
    ASSERT_EQ(c.AddWidget(&first, nullptr, 0, 1, 0), 0u);
    EXPECT_EQ(c.ReplaceWidget(&first, &unknown, 1), NOT_INITIALISED);
    EXPECT_EQ(c.ReplaceWidget(&first, nullptr, 1), NOT_INITIALISED);
    EXPECT_EQ(managed(c), &first);
    ASSERT_EQ(second.Create(c.GetWindow(), "second", 0x261), 0u);
    EXPECT_EQ(c.ReplaceWidget(&first, &second, 1), 0u);
    EXPECT_EQ(managed(c), &second);
}

// A page container shows a command's prompt in its status bar, as every
// container does.
TEST_F(FwWidgetContainer, PageContainerShowsPromptsInItsStatusBar) {
    RcWidgetPropertySheet sheet;
    RcWidgetPropertyPageContainer page;
    ASSERT_EQ(sheet.Create(&parent, "sheet", 1), 0u);
    ASSERT_EQ(page.Create(&parent, "page", 0x261 | 0x80000), 0u);
    ASSERT_EQ(sheet.AddWidget(&page), 0u);
    RcBaseWnd *mixin = RfBaseWndFromWinObject(page.GetWindow());
    ASSERT_NE(mixin, nullptr);
    RcStatusBar *bar = mixin->GetStatusBar();
    ASSERT_NE(bar, nullptr);
    page.GetWindow()->SendMessage(0x0362, 1013, 0);   // the cut command's prompt
    EXPECT_STREQ((const char *)bar->GetPaneText(0), "Cut the selection to the clipboard");
}

}   // namespace widgetcontainertest
