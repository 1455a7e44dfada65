// The basic render options (kind 74): the quality combo with its blank
// entry, the update-method buttons, progressive rendering and the options
// that hide groups.

#include "renderopts/rop_fixture.h"

namespace {

using RopBasicTest = ropfix::Fixture;

// checked, visible and enabled in the fixture answer false for an id the dialog does not have,
// while click and choose fail an assertion, so these ids have to match the dialog's own.
constexpr int ROBT_QUALITY = 50003, ROBT_STANDARD = 50009, ROBT_AUTO = 50001, ROBT_ACTIVE = 50006;
constexpr int ROBT_PROGRESSIVE = 50004;

// Counts the blank entry too: three qualities give 3, or 4 while the blank one is present.
int robtCount(WcWnd *w) { return (int)w->GetDlgItem(ROBT_QUALITY)->SendMessage(WN_CB_GETCOUNT, 0, 0); }
// The position is zero-based and shifts by one with the blank entry: the second quality is 2 with
// it and 1 without.
int robtSelected(WcWnd *w) { return (int)w->GetDlgItem(ROBT_QUALITY)->SendMessage(WN_CB_GETCURSEL, 0, 0); }

TEST_F(RopBasicTest, AMethodOutsideTheQualitiesShowsABlankEntryThatAChoiceRemovesForGood) {
    // The view is made current before the editor is opened, because open passes no view and the
    // editor has to find it through the session.
    RtEntity *v = view(0x200001u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptionsBasic, RcRenderOptionsBasic>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->SessionView(), v);
    EXPECT_EQ(w->QualityCode(), 0x200001u);
    EXPECT_EQ(robtCount(w), 4);
    EXPECT_EQ(robtSelected(w), 0);
    EXPECT_TRUE(w->BlankEntryPresent());

    // Position 2 with the blank entry is the second quality.
    const size_t before = host.ups.size();
    // Position 2 less the blank entry is index 1, hence code 0x170002. Removing the blank then
    // moves the same quality from position 2 to 1.
    choose(w, ROBT_QUALITY, 2);
    EXPECT_EQ(number(v, RC_RENDEROPTS_VAR_STANDARD), 0x170002u);
    EXPECT_EQ(robtCount(w), 3);
    EXPECT_EQ(robtSelected(w), 1);
    EXPECT_FALSE(w->BlankEntryPresent());
    EXPECT_TRUE(w->BlankEntryRemoved());
    ASSERT_EQ(host.ups.size(), before + 1);
    EXPECT_EQ(host.ups.back().id, RFM_ID_UPDATEENTITYCHANGED);
    EXPECT_EQ(host.ups.back().a, (uintptr_t)v);
    EXPECT_EQ(host.ups.back().b, 0x100000u);
    // Still set, because no RFM_EntityChanged has come back for this change yet.
    EXPECT_TRUE(w->SelfChange());

    // Without the blank entry, position 0 is the first quality; the blank
    // entry does not come back for a view outside the qualities.
    choose(w, ROBT_QUALITY, 0);
    EXPECT_EQ(number(v, RC_RENDEROPTS_VAR_STANDARD), 0x170001u);
    // Not made current, so the editor learns of this view through RFM_SetSessionView alone.
    // Showing it must not write to it: its code is still 0x200002 afterwards, although no entry
    // stands for that code.
    RtEntity *other = view(0x200002u, false);
    w->RFM_SetSessionView(other, 1);
    EXPECT_EQ(robtCount(w), 3);
    EXPECT_EQ(number(other, RC_RENDEROPTS_VAR_STANDARD), 0x200002u);
}

// The counterpart of the blank entry case: 0x170003 is the third quality, so it is found at
// position 2 of three entries.
TEST_F(RopBasicTest, AQualityCodeSelectsItsEntryWithoutBlank) {
    RtEntity *v = view(0x170003u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptionsBasic, RcRenderOptionsBasic>();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(robtCount(w), 3);
    EXPECT_EQ(robtSelected(w), 2);
    EXPECT_FALSE(w->BlankEntryPresent());
}

TEST_F(RopBasicTest, AnUpdateMethodKeepsTheWordsOtherBitsAndAClickOnTheCheckedOneDoesNothing) {
    RtEntity *v = view(0x200001u, true);
    ASSERT_NE(v, nullptr);
    constexpr RtBitfield ROBT_OTHER = 0x200;
    // The word starts as 0x210: the bit of the automatic button plus one that belongs to none of
    // the three buttons and has to survive each click.
    setNumber(v, RC_RENDEROPTS_VAR_UPDATE, RI_TYPE_BITFIELD, 0x10 | ROBT_OTHER);
    auto *w = open<RcWidgetRenderOptionsBasic, RcRenderOptionsBasic>();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(checked(w, ROBT_AUTO));
    EXPECT_FALSE(checked(w, ROBT_STANDARD));

    // The order makes every click a real change: the word starts with 0x10 and goes through 0x201,
    // 0x208 and 0x210 back to 0x201. Ending on the standard button sets up the click on an already
    // checked one below.
    const struct {
        int control;
        RtBitfield bit;
    } rows[] = {{ROBT_STANDARD, 1}, {ROBT_ACTIVE, 8}, {ROBT_AUTO, 0x10}, {ROBT_STANDARD, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.control);
        click(w, row.control);
        // Compares the whole word, so a previous method's bit left behind fails here just as a
        // lost 0x200 would.
        EXPECT_EQ(number(v, RC_RENDEROPTS_VAR_UPDATE), row.bit | ROBT_OTHER);
        for (int control : {ROBT_STANDARD, ROBT_ACTIVE, ROBT_AUTO})
            EXPECT_EQ(checked(w, control), control == row.control);
    }
    const size_t before = host.ups.size();
    click(w, ROBT_STANDARD);
    EXPECT_EQ(host.ups.size(), before);
    EXPECT_EQ(number(v, RC_RENDEROPTS_VAR_UPDATE), 1 | ROBT_OTHER);
}

TEST_F(RopBasicTest, ProgressiveTogglesTheViewFlag) {
    RtEntity *v = view(0x170001u, true);
    ASSERT_NE(v, nullptr);
    // The box is expected unchecked after this write although 0x40000 is among the bits written,
    // so the write turns the flag off, not on.
    setNumber(v, RC_RENDEROPTS_VAR_VIEW_FLAGS, RI_TYPE_BITFIELD, 0x80040000u);
    auto *w = open<RcWidgetRenderOptionsBasic, RcRenderOptionsBasic>();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(checked(w, ROBT_PROGRESSIVE));
    // click sends the notification to the dialog without pressing the box, so the check mark seen
    // afterwards comes from the dialog's own handling.
    click(w, ROBT_PROGRESSIVE);
    EXPECT_TRUE(number(v, RC_RENDEROPTS_VAR_VIEW_FLAGS) & 0x40000u);
    EXPECT_TRUE(checked(w, ROBT_PROGRESSIVE));
    click(w, ROBT_PROGRESSIVE);
    EXPECT_FALSE(number(v, RC_RENDEROPTS_VAR_VIEW_FLAGS) & 0x40000u);
    EXPECT_FALSE(checked(w, ROBT_PROGRESSIVE));
}

TEST_F(RopBasicTest, OptionsHideTheUpdateButtonsAndTheRadiosityGroupStaysHiddenWithoutItsModule) {
    RtEntity *v = view(0x170001u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptionsBasic, RcRenderOptionsBasic>();
    ASSERT_NE(w, nullptr);
    // open returns the window, but the hide options belong to the wrapper, which open leaves in
    // last. The cast holds as long as no other kind of editor is opened in between.
    auto *wrapper = static_cast<RcWidgetRenderOptionsBasic *>(last);
    EXPECT_TRUE(visible(w, ROBT_STANDARD));
    EXPECT_TRUE(visible(w, 50000));
    EXPECT_EQ(wrapper->HideUpdateOptions(1), 0u);
    for (int control : {ROBT_STANDARD, ROBT_AUTO, ROBT_ACTIVE, 50000}) EXPECT_FALSE(visible(w, control)) << control;
    EXPECT_TRUE(visible(w, ROBT_QUALITY));
    EXPECT_EQ(wrapper->HideUpdateOptions(0), 0u);
    EXPECT_TRUE(visible(w, ROBT_AUTO));

    // A precondition for the two checks below: without the module, even a request to show the
    // group (0) leaves it hidden.
    ASSERT_NE(w->RadiosityUnavailable(), 0) << "the kernel has no radiosity module";
    EXPECT_EQ(wrapper->HideRadiosityOptions(0), 0u);
    EXPECT_FALSE(visible(w, 50010));
    EXPECT_FALSE(visible(w, 50011));
}

TEST_F(RopBasicTest, TheViewsMessagesFollowAndDropIt) {
    RtEntity *v = view(0x170001u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptionsBasic, RcRenderOptionsBasic>();
    ASSERT_NE(w, nullptr);
    RtEntity *other = view(0x170002u, false);
    // Only the current-view exchange code with a session view moves it.
    w->RFM_ExchangeEntity(v, other, 0x123);
    EXPECT_EQ(w->SessionView(), v);
    // The right code but the wrong kind of entity: a session is not a session view, so the editor
    // stays on v.
    w->RFM_ExchangeEntity(v, session, RC_RENDEROPTS_VAR_CURRENT_VIEW);
    EXPECT_EQ(w->SessionView(), v);
    w->RFM_ExchangeEntity(v, other, RC_RENDEROPTS_VAR_CURRENT_VIEW);
    EXPECT_EQ(w->SessionView(), other);

    // Its own change's echo is ignored once; another change is shown.
    click(w, ROBT_PROGRESSIVE);
    EXPECT_TRUE(w->SelfChange());
    // This echo uses up the flag raised by the click. Were it left out, the next notice would be
    // taken for the echo and the box would stay checked.
    w->RFM_EntityChanged(other, 0x100000u);
    EXPECT_FALSE(w->SelfChange());
    setNumber(other, RC_RENDEROPTS_VAR_VIEW_FLAGS, RI_TYPE_BITFIELD, 0x80040000u);
    w->RFM_EntityChanged(other, 0x100000u);
    EXPECT_FALSE(checked(w, ROBT_PROGRESSIVE));

    // The view goes: the controls are disabled.
    w->RFM_DeleteEntity(other, "gone");
    EXPECT_EQ(w->SessionView(), nullptr);
    for (int control : {ROBT_QUALITY, ROBT_STANDARD, ROBT_PROGRESSIVE}) EXPECT_FALSE(enabled(w, control)) << control;
    // Messages sent straight to the dialog arrive even though the controls are disabled, so this
    // exercises the handlers themselves with no view to write to.
    const size_t before = host.ups.size();
    choose(w, ROBT_QUALITY, 1);
    click(w, ROBT_STANDARD);
    click(w, ROBT_PROGRESSIVE);
    EXPECT_EQ(host.ups.size(), before);
}

}   // namespace

namespace {

TEST_F(RopBasicTest, SaveSolutionFollowsItsCheckBoxInTheSessionFlags) {
    RtEntity *v = view(0x170001u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptionsBasic, RcRenderOptionsBasic>();
    ASSERT_NE(w, nullptr);
    WcWnd *box = w->GetDlgItem(50011);
    ASSERT_NE(box, nullptr);
    for (bool on : {true, false, true}) {
        // The state is set before the click because the handler takes the new value from the box,
        // and setting a check does not notify the dialog by itself.
        box->SendMessage(WN_BM_SETCHECK, on ? WN_BST_CHECKED : WN_BST_UNCHECKED, 0);
        click(w, 50011);
        // Read with a null entity, not from the view: the flag belongs to the session that SetUp
        // made current.
        EXPECT_EQ((number(nullptr, RC_RENDEROPTS_VAR_SESSION_FLAGS) & 0x100u) != 0, on);
        EXPECT_EQ(checked(w, 50011), on);
    }
}

TEST_F(RopBasicTest, LayoutFillsTheParentLessTheMarginsAndSpansTheGroups) {
    RtEntity *v = view(0x170001u, true);
    ASSERT_NE(v, nullptr);
    auto *w = open<RcWidgetRenderOptionsBasic, RcRenderOptionsBasic>();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->RFM_ParentNotify(0), 0u);
    pump();
    const int m0 = RfApp()->GetMetrics(RC_METRIC_MARGIN_X), m1 = RfApp()->GetMetrics(RC_METRIC_MARGIN_Y);
    WnRect host{}, own{};
    // The local rectangle hides the fixture's window of the same name, hence this->.
    this->host.GetClientRect(&host);
    w->GetClientRect(&own);
    EXPECT_EQ(own.right - own.left, (host.right - host.left) - 2 * m0);
    EXPECT_EQ(own.bottom - own.top, (host.bottom - host.top) - 2 * m1);
    // Laid out against the parent, the groups span the widget's width; a
    // WM_SIZE lays them out against the widget itself, inside its margins.
    for (int group : {50000, 50007}) {
        WnRect r{};
        w->GetDlgItem(group)->GetClientRect(&r);
        EXPECT_EQ(r.right - r.left, own.right - own.left) << group;
    }
    // The size is packed as height in the high word and width in the low word. It equals the
    // present size; the message is sent by hand just to run the layout again.
    w->SendMessage(WN_WM_SIZE, 0, (WnLParam)((own.bottom - own.top) << 16 | (own.right - own.left)));
    for (int group : {50000, 50007}) {
        WnRect r{};
        w->GetDlgItem(group)->GetClientRect(&r);
        // With a margin of 5 and a widget 460 wide, the groups come out 440 wide here, against 460
        // after the layout by the parent.
        EXPECT_EQ(r.right - r.left, (own.right - own.left) - 4 * m0) << group;
    }
    WnRect opengl{};
    w->GetDlgItem(50008)->GetClientRect(&opengl);
    EXPECT_EQ(opengl.right - opengl.left, 0);
}

}   // namespace
