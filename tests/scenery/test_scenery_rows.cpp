// The scenery rotation slider and scale jog wheel: the knob pictures of a
// drag, the range, the final report, the step menu, and the slider's value,
// drag reports and hiding.

#include "scn_fixture.h"

// Qt's font configuration keeps caches for the process.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr uint32_t ROWS_SCALE_MSG = 0xC00C9u, ROWS_ROTATE_MSG = 0xC00CAu;
constexpr int ROWS_Y = 5;

class SceneryRows : public scnfix::Fixture {
protected:
    // A wheel made the way its owner makes it: the button, then the row.
    void makeScale(RcSceneryScale &scale, double value) {
        const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW;
        ASSERT_TRUE(scale.Create("Scale", style, WnRect{0, 0, 10, 10}, &host, nextId++));
        ASSERT_EQ(scale.Create(&nextId, ROWS_SCALE_MSG, 0, 0, value, nullptr), 0u);
        pump();
    }
    void makeRotate(RcSceneryRotate &rotate) {
        ASSERT_TRUE(rotate.Create(WN_TRACKBAR_CLASS, "Rotation", WN_WS_CHILD | WN_WS_VISIBLE | WN_TBS_NOTICKS,
                                  WnRect{0, 0, 10, 10}, &host, nextId++));
        ASSERT_EQ(rotate.Create(&nextId, ROWS_ROTATE_MSG, 0, 0, nullptr, 1000.0), 0u);
        pump();
    }
    static void mouse(WcWnd &w, uint32_t message, int x) {
        WnTestInjectMouse(w.m_hWnd, message, x, ROWS_Y, message == WN_WM_LBUTTONUP ? 0 : WN_MK_LBUTTON);
        pump();
    }
    unsigned nextId = 3000;
};

// The knob turns every four pixels: one order to the right, the reverse to
// the left; each move reports the value with flag 1.
TEST_F(SceneryRows, TheKnobTurnsThroughItsImagesInDragOrder) {
    struct Case {
        int direction;
        std::vector<uint32_t> images;
    };
    for (const Case &c : {Case{1, {602, 601, 600}}, Case{-1, {602, 600, 601}}}) {
        SCOPED_TRACE(c.direction);
        RcSceneryScale scale;
        makeScale(scale, 5.0);
        EXPECT_EQ(scale.ShownImage(), 600u);
        const int x0 = 20;
        mouse(scale, WN_WM_LBUTTONDOWN, x0);
        std::vector<uint32_t> seen;
        for (int dx = 1; dx <= 8; ++dx) {
            mouse(scale, WN_WM_MOUSEMOVE, x0 + c.direction * dx);
            if (seen.empty() || seen.back() != scale.ShownImage()) seen.push_back(scale.ShownImage());
        }
        mouse(scale, WN_WM_LBUTTONUP, x0 + c.direction * 8);
        EXPECT_EQ(seen, c.images);
        const auto reports = host.of(ROWS_SCALE_MSG);
        ASSERT_EQ(reports.size(), 9u);   // eight moves and the final value
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(reports[i].c, 1u);
            EXPECT_EQ(reports[i].b, (uintptr_t)&scale);
            EXPECT_DOUBLE_EQ(reports[i].value, 5.0 + c.direction * 0.01 * (double)(i + 1));
        }
        EXPECT_EQ(reports.back().c, 0u);
        EXPECT_DOUBLE_EQ(reports.back().value, 5.0 + c.direction * 0.08);
        host.all.clear();
    }
}

// Far drags stop at the range's ends, reported with flag 1 while dragging;
// a drag that ends where it began sends no final value.
TEST_F(SceneryRows, FarDragsStopAtTheEndsAndAReturnSendsNoFinalValue) {
    struct Case {
        int dx;
        double end;
    };
    for (const Case &c : {Case{-2000, 0.001}, Case{2000, 1000.0}}) {
        SCOPED_TRACE(c.dx);
        RcSceneryScale scale;
        makeScale(scale, 1.0);
        scale.SetStep(1.0);
        mouse(scale, WN_WM_LBUTTONDOWN, 10);
        mouse(scale, WN_WM_MOUSEMOVE, 10 + c.dx);
        const auto live = host.of(ROWS_SCALE_MSG);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].c, 1u);
        EXPECT_DOUBLE_EQ(live[0].value, c.end);
        mouse(scale, WN_WM_MOUSEMOVE, 10);
        mouse(scale, WN_WM_LBUTTONUP, 10);
        for (const scnfix::Msg &m : host.of(ROWS_SCALE_MSG)) EXPECT_EQ(m.c, 1u);
        EXPECT_DOUBLE_EQ(scale.Value(), 1.0);
        host.all.clear();
    }
}

// Step 1000 from the menu: the entry shows checked and one pixel moves the
// value by the step (held at the range's end).
TEST_F(SceneryRows, TheStepMenuSetsTheStepAndChecksItsEntry) {
    RcSceneryScale scale;
    makeScale(scale, 1000.0);
    WnMenu steps = WnGetSubMenu(scale.StepMenu(), 0);
    ASSERT_NE(steps, nullptr);
    EXPECT_TRUE(WnGetMenuState(steps, 1302, WN_MF_BYCOMMAND) & WN_MF_CHECKED);   // 0.01
    std::vector<uint32_t> checkedWhenOpen;
    WnTestSetMenuAnswer(
        [](WnMenu menu, WnWindow, int call, void *context) -> int {
            auto *seen = static_cast<std::vector<uint32_t> *>(context);
            if (call == 0)
                for (int i = 0; i < WnGetMenuItemCount(menu); ++i)
                    if (WnGetMenuState(menu, (uint32_t)i, WN_MF_BYPOSITION) & WN_MF_CHECKED)
                        seen->push_back(WnGetMenuItemID(menu, i));
            return 1308;
        },
        &checkedWhenOpen);
    scale.SendMessage(WN_WM_RBUTTONDOWN, 0, WN_MAKELPARAM(5, ROWS_Y));
    pump();
    EXPECT_EQ(checkedWhenOpen, std::vector<uint32_t>{1302});
    EXPECT_EQ(scale.Step(), 1000.0);
    for (uint32_t command : {1305u, 1300u, 1301u, 1302u, 1304u, 1303u, 1307u, 1306u, 1308u})
        EXPECT_EQ((WnGetMenuState(steps, command, WN_MF_BYCOMMAND) & WN_MF_CHECKED) != 0, command == 1308u)
            << command;
    mouse(scale, WN_WM_LBUTTONDOWN, 10);
    mouse(scale, WN_WM_MOUSEMOVE, 9);   // 1000 - 1000, held at the minimum
    mouse(scale, WN_WM_MOUSEMOVE, 10);
    mouse(scale, WN_WM_LBUTTONUP, 10);
    const auto reports = host.of(ROWS_SCALE_MSG);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_DOUBLE_EQ(reports[0].value, 0.001);
    EXPECT_DOUBLE_EQ(reports[1].value, 1000.0);

    // The smallest step, and a dismissed menu that changes nothing.
    WnTestSetMenuAnswer([](WnMenu, WnWindow, int, void *) -> int { return 1305; }, nullptr);
    scale.SendMessage(WN_WM_RBUTTONDOWN, 0, WN_MAKELPARAM(5, ROWS_Y));
    EXPECT_EQ(scale.Step(), 0.00001);
    WnTestSetMenuAnswer([](WnMenu, WnWindow, int, void *) -> int { return 0; }, nullptr);
    scale.SendMessage(WN_WM_RBUTTONDOWN, 0, WN_MAKELPARAM(5, ROWS_Y));
    EXPECT_EQ(scale.Step(), 0.00001);
    EXPECT_TRUE(WnGetMenuState(steps, 1305, WN_MF_BYCOMMAND) & WN_MF_CHECKED);
}

// Typed values: each changed one is reported, also one typed back to the
// value shown before.
TEST_F(SceneryRows, TypedValuesAreReportedEachTime) {
    RcSceneryScale scale;
    makeScale(scale, 1.0);
    RcSceneryRotate rotate;
    makeRotate(rotate);
    rotate.SetValue(90.0);
    struct Case {
        RcEdit *edit;
        uint32_t id;
        std::vector<const char *> typed;
        std::vector<double> reported;
    };
    for (const Case &c : {Case{scale.Edit(), ROWS_SCALE_MSG, {"2.5", "1", "1"}, {2.5, 1.0}},
                          Case{rotate.Edit(), ROWS_ROTATE_MSG, {"0", "90", "90"}, {0.0, 90.0}}}) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(c.edit, nullptr);
        for (const char *typed : c.typed) {
            c.edit->SetWindowText(typed);
            c.edit->SendMessage(WN_WM_KEYDOWN, 13, 0);
        }
        std::vector<double> values;
        for (const scnfix::Msg &m : host.of(c.id)) {
            values.push_back(m.value);
            EXPECT_EQ(m.c, 0u);
        }
        EXPECT_EQ(values, c.reported);
    }
    EXPECT_EQ(rotate.SendMessage(WN_TBM_GETPOS), 250);
}

TEST_F(SceneryRows, RotateSetValuePlacesTheSliderWithoutReport) {
    RcSceneryRotate rotate;
    makeRotate(rotate);
    rotate.SetValue(45.0);
    EXPECT_EQ(rotate.SendMessage(WN_TBM_GETPOS), 125);
    EXPECT_DOUBLE_EQ(rotate.Value(), 45.0);
    ASSERT_NE(rotate.Edit(), nullptr);
    EXPECT_DOUBLE_EQ(rotate.Edit()->GetValue(), 45.0);
    EXPECT_TRUE(host.of(ROWS_ROTATE_MSG).empty());
    // Every position's angle gives that position back.
    for (int position = 0; position <= 1000; ++position)
        ASSERT_EQ(rotate.PositionOf(position * 0.36), position) << position;
}

// A drag that returns to its start reports nothing; one that ends elsewhere
// reports the slider's angle once, as a final value.
TEST_F(SceneryRows, RotateDragsReportOnlyAChangedAngle) {
    RcSceneryRotate rotate;
    makeRotate(rotate);
    rotate.MoveWindow(40, 0, 1100, 30, true);   // about a pixel a step
    rotate.SetValue(90.0);
    pump();
    WnRect thumb{};
    rotate.SendMessage(WN_TBM_GETTHUMBRECT, 0, (WnLParam)&thumb);
    const int x = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    auto at = [&](uint32_t message, int px) {
        WnTestInjectMouse(rotate.m_hWnd, message, px, y, message == WN_WM_LBUTTONUP ? 0 : WN_MK_LBUTTON);
        pump();
    };
    at(WN_WM_LBUTTONDOWN, x);
    ASSERT_DOUBLE_EQ(rotate.SliderValue(), 90.0);
    at(WN_WM_MOUSEMOVE, x + 40);
    EXPECT_NE(rotate.Edit()->GetValue(), 90.0);
    // Back to the pixel of 90 degrees.
    int back = x - 12;
    for (; back <= x + 12; ++back) {
        at(WN_WM_MOUSEMOVE, back);
        if (rotate.SliderValue() == 90.0) break;
    }
    ASSERT_DOUBLE_EQ(rotate.SliderValue(), 90.0);
    EXPECT_DOUBLE_EQ(rotate.Edit()->GetValue(), 90.0);
    at(WN_WM_LBUTTONUP, back);
    EXPECT_TRUE(host.of(ROWS_ROTATE_MSG).empty());
    EXPECT_DOUBLE_EQ(rotate.Value(), 90.0);

    at(WN_WM_LBUTTONDOWN, back);
    at(WN_WM_MOUSEMOVE, back + 40);
    at(WN_WM_LBUTTONUP, back + 40);
    const auto reports = host.of(ROWS_ROTATE_MSG);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].b, (uintptr_t)&rotate);
    EXPECT_EQ(reports[0].c, 0u);
    EXPECT_GT(reports[0].value, 90.0);
    EXPECT_DOUBLE_EQ(reports[0].value, rotate.SliderValue());
}

TEST_F(SceneryRows, ShowZeroClearsVisibilityWithoutMoving) {
    RcSceneryRotate rotate;
    makeRotate(rotate);
    RcSceneryScale scale;
    makeScale(scale, 1.0);
    auto check = [](WcWnd *a, WcWnd *b, WcWnd *c, auto show) {
        WcWnd *windows[3] = {a, b, c};
        WnRect before[3]{};
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(windows[i], nullptr);
            windows[i]->GetWindowRect(&before[i]);
        }
        show(0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(windows[i]->GetStyle() & WN_WS_VISIBLE, 0u) << i;
            WnRect after{};
            windows[i]->GetWindowRect(&after);
            EXPECT_EQ(after.left, before[i].left);
            EXPECT_EQ(after.top, before[i].top);
            EXPECT_EQ(after.right, before[i].right);
            EXPECT_EQ(after.bottom, before[i].bottom);
        }
        show(1);
        for (int i = 0; i < 3; ++i) EXPECT_NE(windows[i]->GetStyle() & WN_WS_VISIBLE, 0u) << i;
    };
    check(&rotate, (WcWnd *)rotate.Edit(), (WcWnd *)rotate.Label(), [&](int f) { rotate.Show(f); });
    check(&scale, (WcWnd *)scale.Edit(), (WcWnd *)scale.Label(), [&](int f) { scale.Show(f); });
}

// The row layout on RFM_ParentNotify(0): label, control and edit in their
// slots of the parent's width; without a label or edit 0x40000000.
TEST_F(SceneryRows, ParentNotifyLaysTheRowOut) {
    RcSceneryRotate rotate;
    makeRotate(rotate);
    EXPECT_EQ(RfSendGenMsgToWindow(&rotate, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0), 0u);
    WnRect parent{}, label{}, slider{}, edit{};
    host.GetWindowRect(&parent);
    const int W = parent.right - parent.left;
    ASSERT_TRUE(RfChildRectInParent(host.m_hWnd, rotate.Label()->m_hWnd, &label));
    ASSERT_TRUE(RfChildRectInParent(host.m_hWnd, rotate.m_hWnd, &slider));
    ASSERT_TRUE(RfChildRectInParent(host.m_hWnd, rotate.Edit()->m_hWnd, &edit));
    EXPECT_EQ(label.left, (int)(0.025 * W));
    EXPECT_EQ(slider.left, (int)(0.35 * W));
    EXPECT_EQ(slider.right, (int)(0.65 * W));
    EXPECT_EQ(edit.right, (int)(0.975 * W));

    RcSceneryScale bare;
    ASSERT_TRUE(bare.WcButton::Create("x", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_OWNERDRAW, WnRect{0, 0, 10, 10}, &host,
                                      nextId++));
    EXPECT_EQ(RfSendGenMsgToWindow(&bare, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0), 0x40000000u);
}

}   // namespace
