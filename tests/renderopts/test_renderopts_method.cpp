// The render method choice (kind 56): its radio buttons write the standard
// method's code of the view and show the code the view has.

#include "renderopts/rop_fixture.h"

namespace {

using RopMethodTest = ropfix::Fixture;

// Read in both directions, from button to code and from code to button, so neither an id nor a
// code may occur twice. The ids do not follow the order of the codes.
constexpr struct {
    int control;
    RtEnum code;
} ROM_TEST_TABLE[] = {
    {50007, 0xA0001u},  {50008, 0x190001u}, {50001, 0xC0001u},  {50002, 0xC0002u},  {50006, 0xC0003u},
    {50003, 0x200001u}, {50004, 0x200002u}, {50005, 0x890001u}, {50009, 0x6F0001u}, {50015, 0x720005u},
};

TEST_F(RopMethodTest, EachButtonWritesItsCodeIntoTheStandardMethodAndIsTheOnlyOneChecked) {
    RtEntity *v = view(0xA0001u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptions, RcOptionsRender>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->SessionView(), v);
    for (const auto &row : ROM_TEST_TABLE) {
        SCOPED_TRACE(row.control);
        // Start from another code so that the click has something to change.
        setNumber(v, RC_RENDEROPTS_VAR_STANDARD, RI_TYPE_ENUM, row.code == 0xC0002u ? 0xC0001u : 0xC0002u);
        // The row for 0xC0002 starts from 0xC0001 and the others start from 0xC0002, so the code
        // checked next can come only from this click.
        click(w, row.control);
        EXPECT_EQ(number(v, RC_RENDEROPTS_VAR_STANDARD), row.code);
        EXPECT_EQ(w->MethodCode(), row.code);
        // Goes through the whole table for each row, so a button left checked by an earlier row is
        // caught.
        for (const auto &other : ROM_TEST_TABLE) EXPECT_EQ(checked(w, other.control), other.control == row.control);
    }
}

TEST_F(RopMethodTest, ACodeWithoutButtonChecksNoneAndNoViewDisablesAll) {
    // 0x170002 is one of the quality codes of the basic editor and has no button in this one.
    RtEntity *v = view(0x170002u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptions, RcOptionsRender>();
    ASSERT_NE(w, nullptr);
    for (const auto &row : ROM_TEST_TABLE) EXPECT_FALSE(checked(w, row.control)) << row.control;
    EXPECT_TRUE(enabled(w, 50000));

    // The view goes: every child is disabled, and clicks write nothing.
    w->RFM_DeleteEntity(v, "gone");
    // RFM_DeleteEntity is just the notice. The view itself lives until TearDown, which is why its
    // code can still be read below.
    EXPECT_EQ(w->SessionView(), nullptr);
    for (int control : {50000, 50003, 50007, 50010, 50014, 50015}) EXPECT_FALSE(enabled(w, control)) << control;
    click(w, 50003);
    EXPECT_EQ(number(v, RC_RENDEROPTS_VAR_STANDARD), 0x170002u);

    // Another view given later is shown.
    RtEntity *other = view(0x200002u, false);
    // The view is not current, so it is shown because it was handed over here; its code 0x200002
    // belongs to button 50004.
    w->RFM_SetSessionView(other, 1);
    EXPECT_TRUE(enabled(w, 50007));
    EXPECT_TRUE(checked(w, 50004));
}

TEST_F(RopMethodTest, CodesAndButtonsMapBothWays) {
    for (const auto &row : ROM_TEST_TABLE) {
        EXPECT_EQ(RfRenderMethodOfControl((uint32_t)row.control), row.code);
        EXPECT_EQ(RfRenderMethodControl(row.code), (uint32_t)row.control);
    }
    // Zero is the answer for no match in both directions, so it can serve neither as a code nor as
    // a control id in the table.
    EXPECT_EQ(RfRenderMethodOfControl(50000), 0u);
    EXPECT_EQ(RfRenderMethodControl(0x170002u), 0u);
}

TEST_F(RopMethodTest, CreateFunctionRefusesANullWidget) {
    // The null widget is refused with this status even though the parent window is valid.
    EXPECT_EQ(RfCreateRenderOptions(nullptr, &host, "x", 0, 1), 0x40000002u);
    EXPECT_EQ(RfCreateRenderOptionsBasic(nullptr, &host, "x", 0, 1), 0x40000002u);
}

}   // namespace

// Qt's font set-up leaves fontconfig's caches behind at exit.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

TEST_F(RopMethodTest, LayoutSpansTheGroupsAndCentresRenderNow) {
    RtEntity *v = view(0x170001u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptions, RcOptionsRender>();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->RFM_ParentNotify(0), 0u);
    pump();
    WnRect own{};
    w->GetClientRect(&own);
    const int W = own.right - own.left;
    WnRect h{};
    host.GetClientRect(&h);
    EXPECT_EQ(W, (h.right - h.left) - 2 * RfApp()->GetMetrics(RC_METRIC_MARGIN_X));
    WnRect group{};
    w->GetDlgItem(50014)->GetClientRect(&group);
    EXPECT_EQ(group.right - group.left, W);
    WnRect button{};
    w->GetDlgItem(50000)->GetWindowRect(&button);
    WnRect frame{};
    w->GetWindowRect(&frame);
    // Both rectangles are in screen coordinates, so their difference is the button's offset in the
    // widget. The tolerance of 1 absorbs the halving of odd widths: in a widget 460 wide, a button
    // 75 wide at 192 has its centre at 192 + 37 = 229, against 230.
    EXPECT_NEAR((button.left - frame.left) + (button.right - button.left) / 2, W / 2, 1);
}

}   // namespace
