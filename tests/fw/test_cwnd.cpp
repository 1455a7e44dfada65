// The control window wrapper: made by the create function of plain control
// windows, its widget's timer on the test clock, queries it does not
// forward, and its end however its window goes.
#include <gtest/gtest.h>

#include "fw_app_fixture.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfwindows.h"

namespace cwndtest {

struct TimedWidget : RcWidgetCWnd {
    int ticks = 0;
    int deletions = 0;
    RtStatus OnTimer() override {
        ++ticks;
        return 0;
    }
};

void pump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

class FwControlWindow : public FwApplication {
protected:
    WcWnd parent;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_OVERLAPPED, 0, 0, 200, 200, nullptr, 0));
    }
};

TEST_F(FwControlWindow, TimerQueriesAndEnds) {
    WnTestSetClock(1);
    TimedWidget w;
    ASSERT_EQ(w.Create(&parent, "control", 1), 0u);
    auto *window = dynamic_cast<RcCWnd *>(w.GetWindow());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(w.GetBaseType(), 11);
    ASSERT_EQ(w.EnableTimer(250), 0u);
    EXPECT_EQ(window->TimerId(), 1);
    WnTestAdvanceClock(249);
    pump();
    EXPECT_EQ(w.ticks, 0);
    WnTestAdvanceClock(1);
    pump();
    EXPECT_EQ(w.ticks, 1);
    ASSERT_EQ(w.EnableTimer(0), 0u);
    EXPECT_EQ(window->TimerId(), 0);
    WnTestAdvanceClock(1000);
    pump();
    EXPECT_EQ(w.ticks, 1);
    // Queries are not forwarded unless asked to.
    RtData value{};
    EXPECT_EQ(w.GetValue(5, &value), 2u);
    // The window destroyed from outside: the widget forgets it and leaves
    // the registry; the wrapper deletes itself (ASan checks once).
    WnWindow h = window->m_hWnd;
    WnDestroyWindow(h);
    EXPECT_EQ(w.GetWindow(), nullptr);
    EXPECT_EQ(RfApp()->WidgetFromWinObject(window), nullptr);
    WnTestSetClock(0);
}

TEST_F(FwControlWindow, AutoDeleteWidgetsGoWithTheirWindowsAndObjectsTakeTheirWindows) {
    // An auto-delete widget goes with its window (when the parent goes).
    {
        WcWnd box;
        ASSERT_TRUE(box.CreateEx(0, nullptr, "box", WN_WS_OVERLAPPED, 0, 0, 100, 100, nullptr, 0));
        auto *w = new RcWidgetCWnd;
        ASSERT_EQ(w->Create(&box, "auto", 0x101), 0u);
        box.DestroyWindow();   // ASan: the widget and its wrapper freed once
    }
    // A widget deleted while its window lives takes the window with it.
    RcWidgetCWnd *w = new RcWidgetCWnd;
    ASSERT_EQ(w->Create(&parent, "held", 1), 0u);
    WnWindow h = w->GetWindow()->m_hWnd;
    delete w;
    EXPECT_FALSE(WnIsWindow(h));
}

}   // namespace cwndtest
