// Property sheets: tabs for the pages, page windows made when first shown,
// page changes by program and by the user's click (which the active page
// may refuse), removal, and the modal run with OK and Cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarnwincls.h"
#include "wcpropsheet.h"

namespace sheettest {

const char kResources[] =
    "dialog 7001 0 0 100 60\n"
    "  caption \"Colour\"\n"
    "  style WS_POPUP | WS_CAPTION | WS_THICKFRAME\n"
    "  font 8 \"MS Sans Serif\"\n"
    "  control \"\" 50 \"Edit\" WS_BORDER | WS_TABSTOP 5 5 60 12\n"
    "end\n"
    "dialog 7002 0 0 160 90\n"
    "  caption \"Shape\"\n"
    "  style WS_CHILD\n"
    "  font 8 \"MS Sans Serif\"\n"
    "end\n"
    "string 7003 \"Lights\"\n";

struct Page : WcPropertyPage {
    std::vector<std::string> *log;
    std::string name;
    bool refuseKill = false;
    Page(uint32_t id, const char *n, std::vector<std::string> *l, uint32_t caption = 0)
        : WcPropertyPage(id, caption), log(l), name(n) {}
    bool OnSetActive() override {
        log->push_back("set " + name);
        return WcPropertyPage::OnSetActive();
    }
    bool OnKillActive() override {
        log->push_back("kill " + name);
        return !refuseKill && WcPropertyPage::OnKillActive();
    }
    void OnOK() override { log->push_back("ok " + name); }
    void OnCancel() override { log->push_back("cancel " + name); }
};

void pump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

std::string tabText(WnWindow tab, int index) {
    char text[64] = {};
    WnTcItem item{};
    item.mask = WN_TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = (int32_t)sizeof text;
    WnSendMessage(tab, WN_TCM_GETITEM, (WnWParam)index, (WnLParam)&item);
    return text;
}

void clickTab(WnWindow tab, int index) {
    WnRect r{};
    WnSendMessage(tab, WN_TCM_GETITEMRECT, (WnWParam)index, (WnLParam)&r);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    WnTestInjectMouse(tab, WN_WM_LBUTTONDOWN, x, y, WN_MK_LBUTTON);
    WnTestInjectMouse(tab, WN_WM_LBUTTONUP, x, y, 0);
    pump();
}

struct Fixture : ::testing::Test {
    WnInstance module = nullptr;
    WcWnd parent;
    std::vector<std::string> log;
    void SetUp() override {
        module = WnLoadResourceModuleFromText(kResources, (size_t)-1, nullptr, nullptr);
        ASSERT_NE(module, nullptr);
        WnRegisterResourceModule(module);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 500, 400, nullptr, 0));
        WnTestSetDialogTimeLimit(5000);
    }
    void TearDown() override {
        parent.DestroyWindow();
        WnUnregisterResourceModule(module);
        WnFreeResourceModule(module);
        WnTestSetDialogTimeLimit(0);
    }
};
using WinclsPropertySheet = Fixture;

// Tabs name the pages (title, string resource or the template's caption);
// only the start page has a window until another is shown; the sheet fits
// its largest page.
TEST_F(WinclsPropertySheet, PagesGetTabsAndWindowsWhenFirstShown) {
    Page colour(7001, "colour", &log), shape(7002, "shape", &log), lights(7002, "lights", &log, 7003);
    shape.SetTitle("Outline");
    WcPropertySheet sheet("Sheet", &parent, 1);
    for (Page *p : {&colour, &shape, &lights}) ASSERT_TRUE(sheet.AddPage(p));
    EXPECT_FALSE(sheet.AddPage(&colour));
    EXPECT_EQ(sheet.GetTabControl(), nullptr);
    ASSERT_TRUE(sheet.Create(&parent, WN_WS_CHILD | WN_WS_VISIBLE));
    EXPECT_TRUE(WnGetWindowLongPtr(sheet.m_hWnd, WN_GWL_EXSTYLE) & WN_WS_EX_CONTROLPARENT);

    WcWnd *tab = sheet.GetTabControl();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(WnGetParent(tab->m_hWnd), sheet.m_hWnd);
    EXPECT_EQ(tab->SendMessage(WN_TCM_GETITEMCOUNT), 3);
    EXPECT_EQ(tabText(tab->m_hWnd, 0), "Colour");
    EXPECT_EQ(tabText(tab->m_hWnd, 1), "Outline");
    EXPECT_EQ(tabText(tab->m_hWnd, 2), "Lights");
    EXPECT_EQ(sheet.GetActivePage(), &shape);
    EXPECT_EQ(tab->SendMessage(WN_TCM_GETCURSEL), 1);
    EXPECT_EQ(colour.m_hWnd, nullptr);
    EXPECT_EQ(lights.m_hWnd, nullptr);
    ASSERT_NE(shape.m_hWnd, nullptr);
    EXPECT_EQ(WnGetParent(shape.m_hWnd), sheet.m_hWnd);
    EXPECT_TRUE(shape.IsWindowVisible());
    EXPECT_EQ(log, std::vector<std::string>{"set shape"});

    // The largest page fits the display area, where the page lies.
    WnRect area{}, page{};
    tab->GetWindowRect(&area);
    tab->SendMessage(WN_TCM_ADJUSTRECT, 0, (WnLParam)&area);
    shape.GetWindowRect(&page);
    EXPECT_EQ(page.left, area.left);
    EXPECT_EQ(page.top, area.top);
    WnRect need{0, 0, 160, 90};
    WnMapDialogRect(shape.m_hWnd, &need);
    EXPECT_GE(area.right - area.left, need.right);
    EXPECT_GE(area.bottom - area.top, need.bottom);

    // A page made later is a child dialog without its template's frame.
    log.clear();
    ASSERT_TRUE(sheet.SetActivePage(0));
    ASSERT_NE(colour.m_hWnd, nullptr);
    EXPECT_EQ(WnGetParent(colour.m_hWnd), sheet.m_hWnd);
    EXPECT_EQ(colour.GetStyle() & (WN_WS_POPUP | WN_WS_CAPTION | WN_WS_THICKFRAME), 0u);
    EXPECT_TRUE(colour.GetStyle() & WN_WS_CHILD);
    EXPECT_NE(colour.GetDlgItem(50), nullptr);
    EXPECT_TRUE(colour.IsWindowVisible());
    EXPECT_FALSE(shape.IsWindowVisible());
    EXPECT_EQ(log, (std::vector<std::string>{"kill shape", "set colour"}));
    EXPECT_EQ((WnWindow)sheet.SendMessage(WC_PSM_GETCURRENTPAGEHWND), colour.m_hWnd);
}

// The user's click on a tab changes the page unless the active page
// refuses to go; a refusal keeps the tab too.
TEST_F(WinclsPropertySheet, ClickedTabChangesPageUnlessTheActiveOneRefuses) {
    Page a(7002, "a", &log), b(7002, "b", &log);
    WcPropertySheet sheet("Sheet", &parent);
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create(&parent, WN_WS_CHILD | WN_WS_VISIBLE));
    WnWindow tab = sheet.GetTabControl()->m_hWnd;
    a.refuseKill = true;
    log.clear();
    clickTab(tab, 1);
    EXPECT_EQ(sheet.GetActivePage(), &a);
    EXPECT_EQ(WnSendMessage(tab, WN_TCM_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(b.m_hWnd, nullptr);
    EXPECT_EQ(log, std::vector<std::string>{"kill a"});
    a.refuseKill = false;
    log.clear();
    clickTab(tab, 1);
    EXPECT_EQ(sheet.GetActivePage(), &b);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    ASSERT_NE(b.m_hWnd, nullptr);
    EXPECT_TRUE(b.IsWindowVisible());
    EXPECT_FALSE(a.IsWindowVisible());
    EXPECT_EQ(log, (std::vector<std::string>{"kill a", "set b"}));
}

// Removing the active page destroys its window and shows a neighbour; a
// page object deleted while in the sheet leaves it.
TEST_F(WinclsPropertySheet, RemovedPagesLeaveTabsAndWindows) {
    Page a(7002, "a", &log), b(7001, "b", &log);
    auto *c = new Page(7002, "c", &log);
    WcPropertySheet sheet("Sheet", &parent);
    for (Page *p : {&a, &b, c}) sheet.AddPage(p);
    ASSERT_TRUE(sheet.Create(&parent, WN_WS_CHILD | WN_WS_VISIBLE));
    WnWindow tab = sheet.GetTabControl()->m_hWnd;
    sheet.RemovePage(0);
    EXPECT_EQ(a.m_hWnd, nullptr);
    EXPECT_EQ(a.GetSheet(), nullptr);
    EXPECT_EQ(sheet.GetPageCount(), 2);
    EXPECT_EQ(sheet.GetActivePage(), &b);
    EXPECT_NE(b.m_hWnd, nullptr);
    EXPECT_EQ(WnSendMessage(tab, WN_TCM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(WnSendMessage(tab, WN_TCM_GETCURSEL, 0, 0), 0);
    delete c;
    EXPECT_EQ(sheet.GetPageCount(), 1);
    EXPECT_EQ(sheet.GetPageIndex(&b), 0);
    EXPECT_EQ(WnSendMessage(tab, WN_TCM_GETITEMCOUNT, 0, 0), 1);
    // A page added to a live sheet gets its tab at once.
    EXPECT_TRUE(sheet.AddPage(&a));
    EXPECT_EQ(tabText(tab, 1), "Shape");
}

// A modal sheet ends with OK (the active page lets go, every made page is
// told OnOK) or with Cancel and closing; its window is gone afterwards and
// its owner takes input again.
TEST_F(WinclsPropertySheet, ModalSheetEndsWithOkOrCancel) {
    struct Modal : WcPropertySheet {
        uint32_t end;
        bool ownerEnabled = true;
        Modal(WcWnd *parent, uint32_t e) : WcPropertySheet("Modal", parent), end(e) {}
        bool OnInitDialog() override {
            if (end == WN_WM_CLOSE) PostMessage(WN_WM_CLOSE);
            else PostMessage(WN_WM_COMMAND, end, 0);
            return true;
        }
        bool OnCommand(WnWParam w, WnLParam l) override {
            ownerEnabled = WnIsWindowEnabled(m_pParentWnd->m_hWnd) != 0;
            return WcPropertySheet::OnCommand(w, l);
        }
    };
    struct Case {
        uint32_t end;
        intptr_t result;
        std::vector<std::string> log;
    } cases[] = {
        {WN_IDOK, WN_IDOK, {"set a", "kill a", "ok a"}},
        {WN_IDCANCEL, WN_IDCANCEL, {"set a", "cancel a"}},
        {WN_WM_CLOSE, WN_IDCANCEL, {"set a", "cancel a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.end);
        log.clear();
        Page a(7002, "a", &log), b(7002, "b", &log);
        Modal sheet(&parent, c.end);
        sheet.AddPage(&a);
        sheet.AddPage(&b);
        EXPECT_EQ(sheet.DoModal(), c.result);
        EXPECT_EQ(sheet.m_hWnd, nullptr);
        EXPECT_EQ(a.m_hWnd, nullptr);
        EXPECT_FALSE(sheet.ownerEnabled);
        EXPECT_TRUE(parent.IsWindowEnabled());
        EXPECT_EQ(log, c.log);
    }
}

// A sheet on a page of another sheet nests: its pages are children of the
// inner sheet, itself a child of the outer sheet's page.
TEST_F(WinclsPropertySheet, SheetOnAPageNests) {
    Page outerPage(7002, "outer", &log), innerPage(7001, "inner", &log);
    WcPropertySheet outer("Outer", &parent), inner("Inner", &outerPage);
    outer.AddPage(&outerPage);
    inner.AddPage(&innerPage);
    ASSERT_TRUE(outer.Create(&parent, WN_WS_CHILD | WN_WS_VISIBLE));
    ASSERT_TRUE(inner.Create(&outerPage, WN_WS_CHILD | WN_WS_VISIBLE));
    EXPECT_EQ(WnGetParent(inner.m_hWnd), outerPage.m_hWnd);
    EXPECT_EQ(WnGetParent(innerPage.m_hWnd), inner.m_hWnd);
    EXPECT_EQ(log, (std::vector<std::string>{"set outer", "set inner"}));
    // Without a parent a child sheet cannot be.
    WcPropertySheet orphan("Orphan");
    EXPECT_FALSE(orphan.Create(nullptr, WN_WS_CHILD));
}

}   // namespace sheettest
