// Property-sheet, property-page and dialog-control widgets: the sheet's
// window made with its first page, the tab control and active page placed
// by the sheet, pictures on the tabs, fonts, the tab-change post, nested
// sheets and the dialog control's template and timer.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "fw_app_fixture.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfwindows.h"

namespace propsheettest {

void pumpSheets() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

// A child's window rectangle in its parent's client coordinates.
WnRect inParent(WnWindow child) {
    WnRect r{};
    WnGetWindowRect(child, &r);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnScreenToClient(WnGetParent(child), &a);
    WnScreenToClient(WnGetParent(child), &b);
    return WnRect{a.x, a.y, b.x, b.y};
}

int tabImage(WnWindow tab, int index) {
    WnTcItem item{};
    item.mask = WN_TCIF_IMAGE;
    WnSendMessage(tab, WN_TCM_GETITEM, (WnWParam)index, (WnLParam)&item);
    return item.iImage;
}

struct RecordingSheet : RcWidgetPropertySheet {
    int lastPage = -1;
    void LastPageSetActiveAfterDestroy(int page) override { lastPage = page; }
};

struct TimedDialog : RcWidgetDialog {
    int ticks = 0;
    RtStatus OnTimer() override {
        ++ticks;
        return 0;
    }
};

class FwPropertySheet : public FwApplication {
protected:
    WcWnd parent;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
    }
    void TearDown() override {
        parent.DestroyWindow();
        FwApplication::TearDown();
    }
    // The sheet widget in the parent with pages named as given.
    void makeSheet(RcWidgetPropertySheet &sheet, std::initializer_list<RcWidgetPropertyPage *> pages,
                   WcWnd *in = nullptr) {
        WcWnd *p = in ? in : &parent;
        ASSERT_EQ(sheet.Create(p, "sheet", 1), 0u);
        int n = 0;
        for (RcWidgetPropertyPage *page : pages) {
            ASSERT_EQ(page->Create(p, ("Page " + std::to_string(++n)).c_str(), 1), 0u);
            ASSERT_EQ(sheet.AddWidget(page), 0u);
        }
    }
    static RcPropertySheet *sheetOf(RcWidget &w) { return dynamic_cast<RcPropertySheet *>(w.GetWindow()); }
};

// The first page makes the sheet's window (a child of the parent, one row
// of tabs) and registers the sheet widget with it; the second only becomes
// the active page; a page added again changes nothing.
TEST_F(FwPropertySheet, FirstPageMakesTheSheetWindowLaterOnesActivate) {
    RecordingSheet sheet;
    RcWidgetPropertyPage one, two;
    ASSERT_EQ(sheet.Create(&parent, "sheet", 1), 0u);
    EXPECT_EQ(sheet.GetBaseType(), 8);
    RcPropertySheet *window = sheetOf(sheet);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->m_hWnd, nullptr);
    EXPECT_STREQ((const char *)window->m_strCaption, "Property Sheet");
    EXPECT_TRUE(window->IsAutoResizable());
    EXPECT_EQ(sheet.SetActivePage(0), 2u);

    ASSERT_EQ(one.Create(&parent, "First", 1), 0u);
    EXPECT_EQ(one.GetBaseType(), 9);
    ASSERT_EQ(sheet.AddWidget(&one), 0u);
    ASSERT_NE(window->m_hWnd, nullptr);
    EXPECT_EQ(WnGetParent(window->m_hWnd), parent.m_hWnd);
    EXPECT_EQ(window->GetStyle() & (WN_WS_CHILD | WN_WS_BORDER), WN_WS_CHILD | WN_WS_BORDER);
    EXPECT_TRUE(window->IsWindowVisible());
    EXPECT_EQ(window->GetTabControl()->GetStyle() & WN_TCS_MULTILINE, 0u);
    EXPECT_EQ(RfApp()->IsWidgetValid(&sheet), 1);
    EXPECT_EQ(window->GetPostedPageCount(), 1);
    EXPECT_EQ(one.GetParentWidget(), &sheet);
    ASSERT_NE(one.GetWindow()->m_hWnd, nullptr);
    WcString text;
    one.GetWindow()->GetWindowText(text);
    EXPECT_STREQ((const char *)text, "First");
    EXPECT_NE(sheet.GetEntityRep(), nullptr);
    EXPECT_NE(one.GetEntityRep(), nullptr);

    const WnWindow made = window->m_hWnd;
    ASSERT_EQ(two.Create(&parent, "Second", 1), 0u);
    ASSERT_EQ(sheet.AddWidget(&two), 0u);
    EXPECT_EQ(window->m_hWnd, made);
    EXPECT_EQ(window->GetPostedPageCount(), 2);
    EXPECT_EQ(window->GetActivePage(), two.GetWindow());
    EXPECT_EQ(window->GetLastActivePage(), 1);
    EXPECT_EQ(sheet.GetPageIndex(&two), 1);
    EXPECT_EQ(sheet.AddWidget(&one), 0u);
    EXPECT_EQ(window->GetPostedPageCount(), 2);
    EXPECT_EQ(window->GetPageCount(), 2);

    // The sheet's window goes: the widget hears the page active last.
    WnDestroyWindow(made);
    EXPECT_EQ(sheet.lastPage, 1);
    EXPECT_EQ(sheet.GetWindow(), nullptr);
}

// Auto-resizing fits the tab control into the sheet with the margins and
// puts the active page below the tab row; a sheet without width is left
// alone.
TEST_F(FwPropertySheet, AutoResizeFitsTabsAndPageWithTheMargins) {
    RcWidgetPropertySheet sheet;
    RcWidgetPropertyPage one, two;
    ASSERT_NO_FATAL_FAILURE(makeSheet(sheet, {&one, &two}));
    RcPropertySheet *window = sheetOf(sheet);
    WnWindow tab = window->GetTabControl()->m_hWnd;
    WnWindow page = two.GetWindow()->m_hWnd;
    for (int margin : {3, 6}) {
        SCOPED_TRACE(margin);
        ASSERT_EQ(RfApp()->SetMetrics(RC_METRIC_MARGIN_X, margin), 0u);
        ASSERT_EQ(RfApp()->SetMetrics(RC_METRIC_MARGIN_Y, margin), 0u);
        window->MoveWindow(0, 0, 300, 200 + margin, true);   // WM_SIZE resizes
        WnRect first{};
        WnSendMessage(tab, WN_TCM_GETITEMRECT, 0, (WnLParam)&first);
        const int t = WnGetSystemMetrics(WN_SM_CXDLGFRAME) + first.bottom - first.top +
                      WnGetSystemMetrics(WN_SM_CYDLGFRAME);
        const int h = 200 + margin;
        const WnRect wantTab{margin, margin, margin + 300 - 2 * margin - 5, margin + h - 2 * margin - 5};
        const WnRect wantPage{margin, margin + t, margin + 300 - 2 * margin - 5, margin + t + h - 2 * margin - t - 5};
        WnRect got = inParent(tab);
        EXPECT_EQ(std::make_tuple(got.left, got.top, got.right, got.bottom),
                  std::make_tuple(wantTab.left, wantTab.top, wantTab.right, wantTab.bottom));
        got = inParent(page);
        EXPECT_EQ(std::make_tuple(got.left, got.top, got.right, got.bottom),
                  std::make_tuple(wantPage.left, wantPage.top, wantPage.right, wantPage.bottom));
    }
    const WnRect before = inParent(tab);
    window->MoveWindow(0, 0, 0, 200, true);
    EXPECT_EQ(window->AutoResizeSheet(), 0u);
    const WnRect after = inParent(tab);
    EXPECT_EQ(std::make_tuple(after.left, after.top, after.right, after.bottom),
              std::make_tuple(before.left, before.top, before.right, before.bottom));
}

// MovePropertyPage before the sheet has pages keeps the rectangle; the next
// OnResizePage of a sheet that does not resize itself applies it.
TEST_F(FwPropertySheet, PendingPageRectangleIsAppliedOnResize) {
    auto *sheet = new RcPropertySheet("pending", &parent, 0);
    ASSERT_EQ(sheet->RFM_ModifyStyle(0x80, 0), 0u);
    EXPECT_EQ(sheet->MovePropertyPage(10, 20, 200, 150, 1), 0u);
    auto *page = new RcPropertyPage(534, 0);
    ASSERT_TRUE(sheet->AddPage(page));
    ASSERT_EQ(sheet->PostCreate(), 0u);
    WnWindow tab = sheet->GetTabControl()->m_hWnd;
    const WnRect pageBefore = inParent(page->m_hWnd);
    const WnRect tabBefore = inParent(tab);
    EXPECT_NE(std::make_tuple(tabBefore.left, tabBefore.top), std::make_tuple(10, 20));
    EXPECT_EQ(sheet->OnResizePage(0, 0), 0u);
    WnRect r = inParent(tab);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(10, 20, 210, 170));
    r = inParent(page->m_hWnd);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(10, pageBefore.top, 210, 170));
    // Applied, the rectangle is where the page goes back to.
    page->MoveWindow(0, 0, 5, 5, true);
    EXPECT_EQ(sheet->OnResizePage(0, 0), 0u);
    r = inParent(page->m_hWnd);
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(10, pageBefore.top, 210, 170));
    pumpSheets();   // the page takes the activation posted to it
    sheet->DestroyWindow();   // the sheet and its page delete themselves
}

// Pictures on two pages' tabs share the image list the first one made;
// an icon joins it; the list goes with the sheet.
TEST_F(FwPropertySheet, TabPicturesShareOneImageList) {
    const std::string kit = std::string(QUARN_SOURCE_DIR) + "/kit/Sunmills";
    WnInstance icons = WnLoadResourceModuleFromText("icon 9101 \"bitmaps/badge_colour_small.bmp\"\n", (size_t)-1,
                                                    kit.c_str(), nullptr);
    ASSERT_NE(icons, nullptr);
    WnRegisterResourceModule(icons);
    RcWidgetPropertySheet sheet;
    RcWidgetPropertyPage one, two;
    ASSERT_NO_FATAL_FAILURE(makeSheet(sheet, {&one, &two}));
    WnWindow tab = sheetOf(sheet)->GetTabControl()->m_hWnd;
    EXPECT_EQ(WnSendMessage(tab, WN_TCM_GETIMAGELIST, 0, 0), 0);
    ASSERT_EQ(one.SetImageResource(574), 0u);
    auto list = reinterpret_cast<WnImageList>(WnSendMessage(tab, WN_TCM_GETIMAGELIST, 0, 0));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(two.SetImageResource(575), 0u);
    ASSERT_EQ(one.SetIconResource(9101), 0u);
    EXPECT_EQ(WnSendMessage(tab, WN_TCM_GETIMAGELIST, 0, 0), (WnResult)list);
    EXPECT_EQ(WnImageList_GetImageCount(list), 3);
    EXPECT_EQ(tabImage(tab, 0), 2);
    EXPECT_EQ(tabImage(tab, 1), 1);
    // A missing resource changes nothing.
    EXPECT_EQ(two.SetImageResource(9999), 0u);
    EXPECT_EQ(WnImageList_GetImageCount(list), 3);
    sheetOf(sheet)->DestroyWindow();
    EXPECT_EQ(WnImageList_GetImageCount(list), -1);
    WnUnregisterResourceModule(icons);
    WnFreeResourceModule(icons);
}

// The sheet's font before any page is only kept; with pages it reaches
// the tab control too.
TEST_F(FwPropertySheet, FontBeforePagesIsOnlyStored) {
    WcFont font;
    ASSERT_TRUE(font.CreateFont(-15, 0, 0, 0, WN_FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Arial"));
    RcWidgetPropertySheet sheet;
    RcWidgetPropertyPage one;
    ASSERT_EQ(sheet.Create(&parent, "sheet", 1), 0u);
    RcPropertySheet *window = sheetOf(sheet);
    EXPECT_EQ(window->RFM_SetFont(&font), 0u);
    EXPECT_EQ(window->Font(), &font);
    EXPECT_EQ(window->m_hWnd, nullptr);
    ASSERT_EQ(one.Create(&parent, "one", 1), 0u);
    ASSERT_EQ(sheet.AddWidget(&one), 0u);
    WnWindow tab = window->GetTabControl()->m_hWnd;
    EXPECT_NE(WnSendMessage(tab, WN_WM_GETFONT, 0, 0), (WnResult)font.GetSafeHandle());
    EXPECT_EQ(window->RFM_SetFont(&font), 0u);
    EXPECT_EQ(WnSendMessage(tab, WN_WM_GETFONT, 0, 0), (WnResult)font.GetSafeHandle());
    sheetOf(sheet)->DestroyWindow();
}

// A tab change shows the chosen page and posts the sheet 0x46F, which
// waits in its queue.
TEST_F(FwPropertySheet, TabChangePostsThePageChangedMessage) {
    RcWidgetPropertySheet sheet;
    RcWidgetPropertyPage one, two;
    ASSERT_NO_FATAL_FAILURE(makeSheet(sheet, {&one, &two}));
    RcPropertySheet *window = sheetOf(sheet);
    ASSERT_EQ(window->SetActivePage(0), true);
    pumpSheets();
    WnWindow tab = window->GetTabControl()->m_hWnd;
    WnSendMessage(tab, WN_TCM_SETCURSEL, 1, 0);
    WnNmHdr header{tab, (uintptr_t)WC_IDC_SHEET_TAB, (uint32_t)WN_TCN_SELCHANGE};
    window->SendMessage(WC_WM_NOTIFY, WC_IDC_SHEET_TAB, (WnLParam)&header);
    EXPECT_EQ(window->GetActivePage(), two.GetWindow());
    WnMessage m{};
    ASSERT_TRUE(WnPeekMessage(&m, window->m_hWnd, RC_SHEET_PAGE_CHANGED, RC_SHEET_PAGE_CHANGED, WN_PM_REMOVE));
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(m.lParam, 0);
    EXPECT_FALSE(WnPeekMessage(&m, window->m_hWnd, RC_SHEET_PAGE_CHANGED, RC_SHEET_PAGE_CHANGED, WN_PM_REMOVE));
    window->DestroyWindow();
}

// A sheet on a page of a sheet in a modeless dialog-like window: with
// metric 11 the inner sheet takes the control-parent style from the outer
// one; without it both keep it. The dialog-like window keeps its own.
TEST_F(FwPropertySheet, NestedSheetTakesTheControlParentStyleWithMetric11) {
    for (int metric : {0, 1}) {
        SCOPED_TRACE(metric);
        ASSERT_EQ(RfApp()->SetMetrics(RC_METRIC_NESTED_SHEETS, metric), 0u);
        WcWnd dialog;
        ASSERT_TRUE(dialog.CreateEx(WN_WS_EX_CONTROLPARENT, nullptr, "modeless",
                                    WN_WS_POPUP | WN_WS_CAPTION | WN_WS_VISIBLE, 0, 0, 500, 400, nullptr, 0));
        RcWidgetPropertySheet outer, inner;
        RcWidgetPropertyPage one, two, innerPage;
        ASSERT_NO_FATAL_FAILURE(makeSheet(outer, {&one, &two}, &dialog));
        ASSERT_NO_FATAL_FAILURE(makeSheet(inner, {&innerPage}, two.GetWindow()));
        auto controlParent = [](WnWindow h) {
            return (WnGetWindowLongPtr(h, WN_GWL_EXSTYLE) & WN_WS_EX_CONTROLPARENT) != 0;
        };
        EXPECT_EQ(WnGetParent(sheetOf(inner)->m_hWnd), two.GetWindow()->m_hWnd);
        EXPECT_TRUE(controlParent(dialog.m_hWnd));
        EXPECT_TRUE(controlParent(sheetOf(inner)->m_hWnd));
        EXPECT_EQ(controlParent(sheetOf(outer)->m_hWnd), metric == 0);
        dialog.DestroyWindow();
    }
}

// The dialog control is made on template 563 when none is named, as a
// child of its parent; its timer asks the widget.
TEST_F(FwPropertySheet, DialogControlUsesItsDefaultTemplateAndTimer) {
    WnTestSetClock(1);
    TimedDialog d;
    ASSERT_EQ(d.Create(&parent, "dialog", 1), 0u);
    EXPECT_EQ(d.GetBaseType(), 14);
    auto *window = dynamic_cast<RcDialog *>(d.GetWindow());
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->m_hWnd, nullptr);
    EXPECT_EQ(window->m_nIDHelp, 563u);
    EXPECT_EQ(WnGetParent(window->m_hWnd), parent.m_hWnd);
    EXPECT_TRUE(window->GetStyle() & WN_WS_CHILD);
    EXPECT_TRUE(window->IsWindowVisible());
    EXPECT_TRUE(window->IsCreated());
    ASSERT_EQ(d.EnableTimer(100), 0u);
    EXPECT_EQ(window->TimerId(), 1u);
    WnTestAdvanceClock(100);
    pumpSheets();
    EXPECT_EQ(d.ticks, 1);
    ASSERT_EQ(d.EnableTimer(0), 0u);
    EXPECT_EQ(window->TimerId(), 0u);
    WnTestAdvanceClock(500);
    pumpSheets();
    EXPECT_EQ(d.ticks, 1);
    // Its window destroyed from outside: the widget forgets it.
    WnDestroyWindow(window->m_hWnd);
    EXPECT_EQ(d.GetWindow(), nullptr);
    WnTestSetClock(0);
    // Without a widget the create functions refuse.
    for (RcCreateObjectFunc f : {RfCreatePropertySheet, RfCreatePropertyPage, RfCreatePropertyPageContainer,
                                 RfCreateDialogControl})
        EXPECT_EQ(f(nullptr, &parent, "x", 0, 1), 0x40000002u);
}

}   // namespace propsheettest
