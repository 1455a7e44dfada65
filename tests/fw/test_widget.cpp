// Widgets made through their kind's create function: control ids, names,
// styles, registration, failures, and what Reset keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfwindows.h"

namespace widgettest {

// Records the id of every session notice, so a test can check both which notices came and that no
// others did.
struct Notices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// The create function receives no pointer to the test, so what it records and its failure switch
// are globals. A test has to clear the list before it relies on it.
std::vector<uint32_t> idsGiven;
// Stays set until a test turns it off again; the create function does not reset it.
bool failNext = false;

// The create function of kind 31: a child window of the parent.
RtStatus makeWindow(RcBaseWindow *object, WcWnd *parent, const char *name, uint64_t, uint32_t id) {
    // Recorded before the failure check, so an id handed to a failing call is seen as well.
    idsGiven.push_back(id);
    if (failNext) return 0x40000002;
    auto *w = new WcWnd;
    if (!w->Create(nullptr, name, 0, WnRect{0, 0, 30, 20}, parent, id)) {
        delete w;
        return 0x40000002;
    }
    // Reached only with a window that was really made; on the failure paths the widget is left
    // without one.
    object->SetWindow(w);
    return 0;
}

// The kind has to match the 31 that SetUp registers, as it selects the create function.
struct TestWidget : RcWidget {
    TestWidget() : RcWidget(31) {}
};

class FwWidget : public FwApplication {
protected:
    Notices notices;
    WcWnd parent;
    std::vector<WcWnd *> windows;
    void SetUp() override {
        FwApplication::SetUp();
        RfApp()->SetCallBackHandler(&notices);
        ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_WIDGET, 31, makeWindow, "Test widget"), 0u);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_OVERLAPPED, 0, 0, 200, 200, nullptr, 0));
    }
    void TearDown() override {
        // The handler is a member of the fixture, so the application must let go of it before the
        // fixture is destroyed.
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
};

TEST_F(FwWidget, CreateCountsIdsNamesAndRegisters) {
    idsGiven.clear();
    failNext = true;
    {
        TestWidget failing;
        notices.ids.clear();
        EXPECT_EQ(failing.Create(&parent, "x", 0), 0x40000002u);
        EXPECT_EQ(notices.ids, std::vector<int32_t>{8002});
        EXPECT_EQ(failing.GetWindow(), nullptr);
    }
    failNext = false;
    TestWidget w;
    EXPECT_EQ(w.Create(&parent, "", 1), 0u);
    ASSERT_EQ(idsGiven.size(), 2u);
    EXPECT_EQ(idsGiven[1], idsGiven[0] + 1);   // the failed call took an id too
    ASSERT_NE(w.GetWindow(), nullptr);
    WcString text;
    w.GetWindow()->GetWindowText(text);
    EXPECT_STREQ((const char *)text, "Untitled");   // message 8109
    EXPECT_TRUE(w.GetWindow()->GetStyle() & WN_WS_VISIBLE);   // style bit 0 shows it
    EXPECT_EQ(RfApp()->WidgetFromWinObject(w.GetWindow()), &w);
    EXPECT_NE(w.GetEntityRep(), nullptr);
    // A second Create keeps the window but takes the style and name.
    EXPECT_EQ(w.Create(&parent, "again", 0x40), 0u);
    // The styles add up: 1 from the first call and 0x40 from the second give 0x41.
    EXPECT_EQ(w.GetStyle() & 0x41, 0x41u);
    EXPECT_STREQ((const char *)w.GetName(), "again");
    // Reset keeps the padding and restores the resources.
    w.SetPadding(RcRect(1, 2, 3, 4));
    w.SetToolBarResource(511);
    // Kept aside because the widget is about to be told that its window is gone. The window in
    // fact still exists, and the test destroys and deletes it below.
    WcWnd *window = w.GetWindow();
    RfApp()->WidgetWindowDestroyed(&w);
    w.Reset();
    EXPECT_EQ(w.GetToolBarResource(), -1);
    EXPECT_EQ(w.GetPadding().right, 3);
    EXPECT_EQ(w.GetScrollWindowSize().left, 1);
    window->DestroyWindow();
    delete window;

    // An unregistered kind.
    RcWidget stranger(77);
    notices.ids.clear();
    EXPECT_EQ(stranger.Create(&parent, "s", 0), 0x40000100u);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8018});
    // ReDraw without window: notice 8026.
    notices.ids.clear();
    // This widget has no window because its Create was refused just above.
    EXPECT_EQ(stranger.ReDraw(0), 0x40000082u);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8026});
}

TEST_F(FwWidget, PagesStayWhereTheirSheetPutsThem) {
    RcWidget page(9);
    WcWnd w;
    ASSERT_TRUE(w.Create(nullptr, "page", 0, WnRect{5, 6, 40, 30}, &parent, 9));
    page.SetWindow(&w);
    // The call reports success although the window stays put, so a caller cannot tell from the
    // status that nothing moved.
    EXPECT_EQ(page.MoveWindow(50, 60, 10, 10, 1), 0u);
    WnRect r{};
    w.GetWindowRect(&r);
    WnPoint p{r.left, r.top};
    // GetWindowRect gives screen coordinates; turned into the parent's client coordinates they can
    // be compared with the 5 and 6 the window was created at.
    WnScreenToClient(parent.m_hWnd, &p);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 6);
    TestWidget child;
    // The child was never created and has no window, yet it is accepted and linked to the page.
    EXPECT_EQ(page.AddWidget(&child), 0u);
    EXPECT_EQ(child.GetParentWidget(), &page);
    // Called while the window and the child still exist: both are declared after the page and so
    // are destroyed before it.
    page.Reset();
}

}   // namespace widgettest
