// The framework's control bar: its docked and floating sizes, the widgets
// it stretches over itself when it is resized, docked and floated inside a
// frame, and the end of its window there.
#include <gtest/gtest.h>

#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfcontrolbar.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfframe.h"
#include "quarnfw/rfwindows.h"

namespace controlbartest {

// Each case starts from a fresh bar, floating size 300 by 200 and docking size 120 by 400, and
// makes one CalcDynamicLayout call. A length of -1 leaves both stored sizes alone. A real length
// is written into the floating size, and into the docking size too when the flag bit for that
// direction is set: bit 1 for a height, bit 0 for a width. The cases with the other bit set show
// that the two are not mixed up.
TEST(ControlBarLayout, DockedAndFloatingSizesFollowTheMode) {
    struct Case {
        const char *name;
        uint32_t mode;
        int length;
        uint32_t flags;
        // The size returned, then the floating and docking sizes the bar holds after the call.
        WnSize answer, floating, docked;
    } cases[] = {
        {"docked horizontally with stretch", WC_LM_STRETCH | WC_LM_HORZ | WC_LM_HORZDOCK, -1, 0, {32767, 400},
         {300, 200}, {120, 400}},
        {"docked vertically with stretch", WC_LM_STRETCH | WC_LM_VERTDOCK, -1, 0, {120, 32767}, {300, 200}, {120, 400}},
        {"docked without stretch", WC_LM_HORZ | WC_LM_HORZDOCK, -1, 0, {120, 400}, {300, 200}, {120, 400}},
        {"floating, most recently used", WC_LM_HORZ | WC_LM_MRUWIDTH, -1, 3, {300, 200}, {300, 200}, {120, 400}},
        {"floating height", WC_LM_LENGTHY, 350, 1, {300, 350}, {300, 350}, {120, 400}},
        {"floating height, docked too", WC_LM_LENGTHY, 350, 2, {300, 350}, {300, 350}, {120, 350}},
        {"floating width", WC_LM_HORZ, 180, 2, {180, 200}, {180, 200}, {120, 400}},
        {"floating width, docked too", WC_LM_HORZ, 180, 1, {180, 200}, {180, 200}, {180, 400}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcControlBar bar;
        bar.SetFloatingSize(WnSize{300, 200});
        bar.SetDockingSize(WnSize{120, 400});
        bar.SetControlBarFlags(c.flags);
        const WnSize got = bar.CalcDynamicLayout(c.length, c.mode);
        EXPECT_EQ(got.cx, c.answer.cx);
        EXPECT_EQ(got.cy, c.answer.cy);
        // The call also changes the bar's state, so the stored sizes are checked as well as the
        // answer. With length 350, WC_LM_LENGTHY and flag 2, the floating size becomes 300 by 350
        // and the docking size 120 by 350.
        EXPECT_EQ(bar.GetFloatingSize().cx, c.floating.cx);
        EXPECT_EQ(bar.GetFloatingSize().cy, c.floating.cy);
        EXPECT_EQ(bar.GetDockingSize().cx, c.docked.cx);
        EXPECT_EQ(bar.GetDockingSize().cy, c.docked.cy);
    }
}

// A control-bar widget that records the floating states it is told.
struct FloatRecorder : RcWidgetControlBar {
    // In call order. The tests clear this before a step and look at the last entry, so repeated
    // reports during one step are accepted but a missing one is not.
    std::vector<int> states;
    void BarFloated(int floating) override { states.push_back(floating); }
};

// Shared by both counting types and kept outside them, because it is read after the objects are
// gone. A test sets it to 0 just before the destruction it counts.
int widgetsDeleted = 0;
struct CountedBar : RcWidgetControlBar {
    ~CountedBar() override { ++widgetsDeleted; }
};
struct CountedWidget : RcWidgetCWnd {
    ~CountedWidget() override { ++widgetsDeleted; }
};

struct BarNotices : RcCallBackHandler {
    std::vector<int32_t> ids;
    // Keeps the id alone; the variable arguments are left unread because their types depend on the
    // notice.
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// The window's rectangle in its parent's client coordinates.
WnRect placeOf(WcWnd *w) {
    // The window rectangle is in screen coordinates, so both corners are converted through the
    // parent, which makes the expected places independent of where the frame stands.
    WnRect r{};
    w->GetWindowRect(&r);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnScreenToClient(WnGetParent(w->m_hWnd), &a);
    WnScreenToClient(WnGetParent(w->m_hWnd), &b);
    return WnRect{a.x, a.y, b.x, b.y};
}

void expectPlace(WcWnd *w, WnRect want, const char *when) {
    // One test calls this after several steps with the same widget; the trace tells which step
    // failed.
    SCOPED_TRACE(when);
    const WnRect r = placeOf(w);
    EXPECT_EQ(r.left, want.left);
    EXPECT_EQ(r.top, want.top);
    EXPECT_EQ(r.right, want.right);
    EXPECT_EQ(r.bottom, want.bottom);
}

class FwControlBar : public FwApplication {
protected:
    // The application holds a pointer to this member, so TearDown has to take the handler away
    // before the fixture dies.
    BarNotices notices;
    RcFrameWindow frame;
    RcFrameWnd *fw = nullptr;
    void SetUp() override {
        FwApplication::SetUp();
        RfApp()->SetCallBackHandler(&notices);
        ASSERT_EQ(frame.Create(nullptr, "docking", 0), 0u);
        fw = dynamic_cast<RcFrameWnd *>(frame.GetWindow());
        ASSERT_NE(fw, nullptr);
        fw->SetWindowPos(nullptr, 0, 0, 640, 480, WN_SWP_NOZORDER);
        // Docking is enabled here only if the frame has no left dock bar yet; the tests dock there
        // and compare against that bar.
        if (!fw->GetDockBar(WC_IDW_DOCKBAR_LEFT)) fw->EnableDocking(WC_CBRS_ALIGN_ANY);
        ASSERT_NE(fw->GetDockBar(WC_IDW_DOCKBAR_LEFT), nullptr);
    }
    void TearDown() override {
        // A frame without a window, or one the application no longer lists, is not destroyed
        // again. This comes before the handler is removed, so notices raised meanwhile still find
        // a live recorder.
        if (frame.GetWindow() && RfApp()->IsFrameValid(&frame)) RfApp()->DestroyFrame(&frame);
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
    int clientHeight() {
        WnRect c{};
        fw->GetClientRect(&c);
        return c.bottom - c.top;
    }
};

TEST_F(FwControlBar, TheCreateFunctionMakesTheBarOrRefuses) {
    FloatRecorder bar;
    ASSERT_EQ(bar.Create(fw, "Tools", 1), 0u);
    auto *cb = dynamic_cast<RcControlBar *>(bar.GetWindow());
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(bar.GetBaseType(), 21);
    WcString title;
    cb->GetWindowText(title);
    EXPECT_STREQ((const char *)title, "Tools");
    EXPECT_EQ(cb->GetDlgCtrlID(), RcWidgetControlBar::DEFAULT_BAR_ID);
    // The default style is compared through the mask 0x40FFFF, that is bits 0 to 15 and bit 22.
    EXPECT_EQ(cb->GetBarStyle(), (uint32_t)RcWidgetControlBar::DEFAULT_BAR_STYLE & 0x40FFFFu);
    EXPECT_EQ(cb->GetStyle() & (WN_WS_CHILD | WN_WS_CLIPCHILDREN), (uint32_t)(WN_WS_CHILD | WN_WS_CLIPCHILDREN));
    EXPECT_EQ(cb->GetParent(), fw);
    EXPECT_EQ(RfApp()->WidgetFromWinObject(cb), &bar);
    // A bar in no dock bar counts as floating.
    EXPECT_EQ(cb->IsProbablyFloating(), 1);
    // Size controls need a size.
    EXPECT_EQ(bar.ModifyControl(RcWidgetControlBar::CONTROL_FLOATING_SIZE, nullptr, 0), 0x40000002u);
    RcSize floating(310, 220);
    EXPECT_EQ(bar.SetFloatingSize(floating), 0u);
    // Shows that the size set through the widget reached the window: the most recently used width
    // is now 310.
    EXPECT_EQ(cb->CalcDynamicLayout(-1, WC_LM_HORZ | WC_LM_MRUWIDTH).cx, 310);

    EXPECT_EQ(RfCreateControlBar(nullptr, fw, "none", 0, 0), 0x40000002u);
    // A child bar without parent cannot be made: the widget stays without
    // window.
    RcWidgetControlBar orphan;
    // Cleared so that the exact comparison below sees this failure's notice and nothing earlier.
    notices.ids.clear();
    // Masked because the status may carry further bits; the two of 0x40000002 must both be there.
    EXPECT_EQ(orphan.Create(nullptr, "orphan", 1) & 0x40000002u, 0x40000002u);
    EXPECT_EQ(orphan.GetWindow(), nullptr);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8002});
    notices.ids.clear();
    EXPECT_EQ(orphan.SetControlBarFlags(1), 0x40000082u);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8029});
}

// The steps build on each other: sizes, flags and dock state carry over from one to the next, so
// their order matters.
TEST_F(FwControlBar, HostedWidgetsStretchWhenTheBarIsResizedDockedAndFloated) {
    FloatRecorder bar;
    ASSERT_EQ(bar.Create(fw, "Tools", 1), 0u);
    auto *cb = dynamic_cast<RcControlBar *>(bar.GetWindow());
    ASSERT_NE(cb, nullptr);
    RcWidgetCWnd stretched, plain;
    // The two widgets differ in style bit 0x80, which makes the bar stretch the first and leave
    // the second where it was put.
    ASSERT_EQ(stretched.Create(cb, "stretched", 0x81), 0u);
    ASSERT_EQ(plain.Create(cb, "plain", 0x1), 0u);
    plain.GetWindow()->MoveWindow(1, 2, 5, 6, false);
    WcWnd *s = stretched.GetWindow();
    cb->EnableDocking(WC_CBRS_ALIGN_ANY);

    // Docked on the left: at 3,10 down to the height the frame leaves.
    bar.states.clear();
    fw->DockControlBar(cb, WC_IDW_DOCKBAR_LEFT);
    ASSERT_EQ(cb->m_pDockBar, fw->GetDockBar(WC_IDW_DOCKBAR_LEFT));
    EXPECT_EQ(cb->IsProbablyFloating(), 0);
    const int height = clientHeight();
    EXPECT_EQ(cb->GetDockingSize().cy, height);
    // The docked bar keeps margins: at 250 wide the widget runs from 3 to 244, 9 less than the
    // bar, and its height is 16 less.
    expectPlace(s, WnRect{3, 10, 3 + 250 - 9, 10 + height - 16}, "docked");
    expectPlace(plain.GetWindow(), WnRect{1, 2, 6, 8}, "not stretched");
    ASSERT_FALSE(bar.states.empty());
    EXPECT_EQ(bar.states.back(), 0);

    // Narrower while docked.
    RcSize narrow(180, height);
    EXPECT_EQ(bar.SetDockingSize(narrow), 0u);
    // The frame lays its bars out with the new docking size before the window is measured; 180
    // puts the widget's right edge at 174.
    fw->RecalcLayout();
    WnRect barRect{};
    cb->GetWindowRect(&barRect);
    EXPECT_EQ(barRect.right - barRect.left, 180);
    expectPlace(s, WnRect{3, 10, 3 + 180 - 9, 10 + height - 16}, "resized");

    // Floating: the whole bar.
    bar.states.clear();
    fw->FloatControlBar(cb, WnPoint{300, 200});
    ASSERT_TRUE(cb->IsFloating());
    EXPECT_EQ(cb->IsProbablyFloating(), 1);
    cb->GetWindowRect(&barRect);
    // It takes its floating size (250 by 600 from the start), not the
    // docked one.
    EXPECT_EQ(barRect.right - barRect.left, 250);
    EXPECT_EQ(barRect.bottom - barRect.top, 600);
    expectPlace(s, WnRect{0, 0, barRect.right - barRect.left, barRect.bottom - barRect.top}, "floating");
    ASSERT_FALSE(bar.states.empty());
    EXPECT_EQ(bar.states.back(), 1);

    // With flag bit 0 a width given while floating is the docked width too.
    EXPECT_EQ(bar.SetControlBarFlags(1), 0u);
    // Plays the part of a resize while floating: 260 becomes the floating width and, through flag
    // bit 0, replaces the docked 180.
    cb->CalcDynamicLayout(260, WC_LM_HORZ);
    bar.states.clear();
    fw->DockControlBar(cb, WC_IDW_DOCKBAR_LEFT);
    cb->GetWindowRect(&barRect);
    EXPECT_EQ(barRect.right - barRect.left, 260);
    expectPlace(s, WnRect{3, 10, 3 + 260 - 9, 10 + height - 16}, "docked again");
    ASSERT_FALSE(bar.states.empty());
    EXPECT_EQ(bar.states.back(), 0);

    // ResizeToWindow lays the widgets out again with the last size.
    s->MoveWindow(0, 0, 7, 7, false);
    EXPECT_EQ(bar.ResizeToWindow(), 0u);
    expectPlace(s, WnRect{3, 10, 3 + 260 - 9, 10 + height - 16}, "laid out again");
}

TEST_F(FwControlBar, TheEndOfADockedBarForgetsItAndItsWidgetsOnce) {
    auto *bar = new CountedBar;
    // Bit 0x100 makes the widget delete itself with its window, so it comes from new and the test
    // must not delete it.
    ASSERT_EQ(bar->Create(fw, "auto", 0x101), 0u);
    auto *cb = dynamic_cast<RcControlBar *>(bar->GetWindow());
    ASSERT_NE(cb, nullptr);
    auto *hosted = new CountedWidget;
    ASSERT_EQ(hosted->Create(cb, "hosted", 0x181), 0u);
    cb->EnableDocking(WC_CBRS_ALIGN_ANY);
    fw->DockControlBar(cb, WC_IDW_DOCKBAR_LEFT);
    ASSERT_EQ(cb->m_pDockBar, fw->GetDockBar(WC_IDW_DOCKBAR_LEFT));
    // Copied now, because the objects that hold the handles are gone after the destruction.
    const WnWindow barHandle = cb->m_hWnd, hostedHandle = hosted->GetWindow()->m_hWnd;
    widgetsDeleted = 0;
    // Both auto-delete widgets go once (ASan watches the second time).
    cb->DestroyWindow();
    EXPECT_FALSE(WnIsWindow(barHandle));
    EXPECT_FALSE(WnIsWindow(hostedHandle));
    EXPECT_EQ(widgetsDeleted, 2);
}

TEST_F(FwControlBar, TheEndOfABarInTheFramesLayoutTakesItOut) {
    // Without the auto-delete bit the widget object outlives its window and can be questioned
    // afterwards.
    RcWidgetControlBar bar;
    ASSERT_EQ(bar.Create(fw, "laid out", 1), 0u);
    ASSERT_EQ(frame.AddWidget(&bar, nullptr, 0, 0, 0.5), 0u);
    RcWidget *found[2] = {};
    // 21 is the base type of control-bar widgets; finding one here proves that the 0 below comes
    // from the destruction.
    ASSERT_EQ(frame.FindManagedWidget(21, found, 2), 1u);
    bar.GetWindow()->DestroyWindow();
    EXPECT_EQ(bar.GetWindow(), nullptr);
    EXPECT_EQ(frame.FindManagedWidget(21, found, 2), 0u);
    EXPECT_FALSE(RfApp()->IsWidgetValid(&bar));
}

}   // namespace controlbartest
