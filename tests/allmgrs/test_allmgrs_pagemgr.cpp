// The page manager: pages made for widgets handed in, in call order, each
// widget filling its page and following its size; refusals.

#include <gtest/gtest.h>

#include <memory>

#include "amg_fixture.h"
#include "quarnfw/rcexpagemgr.h"
#include "quarnfw/rfwidgets.h"
#include "wcpropsheet.h"

namespace {

class PageMgr : public AmgTest {
protected:
    void TearDown() override {
        // The sheet's window goes first; the widgets are the test's.
        if (sheet.GetWindow()) RfApp()->DestroyWidget(&sheet);
        pump();
        AmgTest::TearDown();
    }
    WcPropertySheet *sheetWindow() const { return dynamic_cast<WcPropertySheet *>(sheet.GetWindow()); }

    RcExPageManager sheet;
};

TEST_F(PageMgr, RefusedWithoutWindowOrWidget) {
    RcWidgetCWndContainer widget;
    EXPECT_EQ(sheet.AddPage(&widget, RcString("Early")), 0x40000002u);
    EXPECT_EQ(widget.GetWindow(), nullptr);
    ASSERT_EQ(sheet.Create(&host, "", 0x261), 0u);
    EXPECT_EQ(sheet.AddPage(nullptr, RcString("None")), 0x40000002u);
    ASSERT_NE(sheetWindow(), nullptr);
    EXPECT_EQ(sheetWindow()->GetPageCount(), 0);
    // A widget of a kind without create function: its page stays, empty
    // (the framework's notice is closed at once).
    WnTestSetDialogTimeLimit(10);
    RcWidget unmade(999);
    EXPECT_EQ(sheet.AddPage(&unmade, RcString("Empty")), 0x40000002u);
    EXPECT_EQ(unmade.GetWindow(), nullptr);
    EXPECT_EQ(sheetWindow()->GetPageCount(), 1);
}

// Two pages in call order, their captions the tabs; each widget is the
// page's child, fills it and follows it when the sheet changes size.
TEST_F(PageMgr, PagesInOrderWidgetsFollowPageSize) {
    RcWidgetCWndContainer first, second;
    ASSERT_EQ(sheet.Create(&host, "", 0x261), 0u);
    ASSERT_EQ(sheet.AddPage(&first, RcString("First")), 0u);
    ASSERT_EQ(sheet.AddPage(&second, RcString("Second")), 0u);
    pump();
    WcPropertySheet *s = sheetWindow();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetPageCount(), 2);
    const char *captions[] = {"First", "Second"};
    RcWidgetCWndContainer *widgets[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        WcPropertyPage *page = s->GetPage(i);
        ASSERT_NE(page, nullptr);
        ASSERT_NE(widgets[i]->GetWindow(), nullptr);
        EXPECT_EQ(WnGetParent(widgets[i]->GetWindow()->m_hWnd), page->m_hWnd) << i;
        EXPECT_NE(widgets[i]->GetStyle() & RcWidget::STYLE_AUTO_RESIZE, 0u) << i;
        char text[64] = {};
        WnGetWindowText(page->m_hWnd, text, sizeof text);
        EXPECT_STREQ(text, captions[i]);
    }
    // The page's widget keeps the page's size less the margins.
    WnWindow pageWindow = s->GetPage(0)->m_hWnd;
    auto margins = [&] {
        WnRect page{}, widget{};
        WnGetWindowRect(pageWindow, &page);
        WnGetWindowRect(first.GetWindow()->m_hWnd, &widget);
        return std::pair<int, int>{(page.right - page.left) - (widget.right - widget.left),
                                   (page.bottom - page.top) - (widget.bottom - widget.top)};
    };
    auto resize = [&](int width, int height) {
        WnMoveWindow(pageWindow, 0, 30, width, height, 1);
        pump();
    };
    resize(500, 400);
    const auto margins500 = margins();
    const WnRect at500 = rectOf(first);
    resize(600, 450);
    const WnRect at600 = rectOf(first);
    EXPECT_EQ(margins(), margins500);
    EXPECT_EQ((at600.right - at600.left) - (at500.right - at500.left), 100);
    EXPECT_EQ((at600.bottom - at600.top) - (at500.bottom - at500.top), 50);
    // The margins are the application's fitting margins on both sides.
    EXPECT_EQ(margins500.first, 2 * RfApp()->GetMetrics(0));
    EXPECT_EQ(margins500.second, 2 * RfApp()->GetMetrics(1));
}

}   // namespace
