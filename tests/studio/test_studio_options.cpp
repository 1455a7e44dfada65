// The studio light options (kind 61): shadow mode and edge choices, the
// resolution buttons, fixed in world and the entity they follow.

#include "studio/std_fixture.h"

namespace {

using stdfix::Fixture;

// Opens the options widget on an entity and hands back the dialog inside it, which may be null, so
// the tests assert on it first.
class SloOptions : public Fixture {
protected:
    RcStudioLightOptions *make(RtEntity *entity) {
        return open<RcWidgetStudioLightsOptions, RcStudioLightOptions>(entity);
    }
};

// The factory answers a null widget with an error status instead of creating a window.
TEST_F(SloOptions, CreateRefusesAMissingWidget) {
    EXPECT_EQ(RfCreateStudioLightOptions(nullptr, &host, "x", 0x261, 0), 0x40000002u);
}

// One click: the studio's flag word before it, the button, the word expected after it and the
// messages expected in order. In the message string 9 stands for the reported change and 4 for the
// preview.
struct SloModeCase {
    RtBitfield before;
    int control;
    RtBitfield after;
    const char *sent;
};

class SloMode : public SloOptions, public ::testing::WithParamInterface<SloModeCase> {};

// The studio gets its word before the dialog opens, so the dialog starts out showing that mode.
// Choosing the shown mode must send nothing; choosing another must send both messages.
TEST_P(SloMode, ModeRewritesTheWordAndReportsOnlyAChange) {
    const SloModeCase c = GetParam();
    RtEntity *s = studio(c.before);
    auto *dialog = make(s);
    ASSERT_NE(dialog, nullptr);
    click(dialog, c.control);
    EXPECT_EQ(flags(s), c.after);
    EXPECT_EQ(sent(), c.sent);
}

// The mode bits replace each other and the edge bits stay. With 0x1 | 0x80 the choice of each
// light's mode clears 0x1 and leaves 0x80; with 0x0 no mode bit is set, so "on" counts as a change
// and gives 0x2.
INSTANTIATE_TEST_SUITE_P(
    Choices, SloMode,
    ::testing::Values(
        // the shown mode: the same word written again, nothing sent
        SloModeCase{0x2 | 0x40, RC_SLO_MODE_ON, 0x2 | 0x40, ""}, SloModeCase{0x1, RC_SLO_MODE_OFF, 0x1, ""},
        SloModeCase{0x10, RC_SLO_MODE_LIGHTS, 0x10, ""},
        // a new mode: on and off report the change first, each light's the preview first
        SloModeCase{0x2, RC_SLO_MODE_OFF, 0x1, "94"}, SloModeCase{0x0, RC_SLO_MODE_ON, 0x2, "94"},
        SloModeCase{0x1 | 0x80, RC_SLO_MODE_LIGHTS, 0x80, "49"}));

TEST_F(SloOptions, ShownModeRewritesTheWord) {
    // A word written by other means than the dialog is put back by the
    // choice of the mode it shows.
    RtEntity *s = studio(RC_STUDIO_SHADOWS_ON);
    auto *dialog = make(s);
    ASSERT_NE(dialog, nullptr);
    // The dialog is not told of this write, so for it the click below is no change of mode: it
    // sends nothing, yet the word goes back to "on".
    setFlags(s, RC_STUDIO_SHADOWS_OFF);   // the dialog still shows "on"
    click(dialog, RC_SLO_MODE_ON);
    EXPECT_EQ(flags(s), RC_STUDIO_SHADOWS_ON);
    EXPECT_EQ(sent(), "");
}

// Has no column for messages, because an edge choice is expected to send the same pair in each
// case.
struct SloEdgeCase {
    RtBitfield before;
    int control;
    RtBitfield after;
};

class SloEdge : public SloOptions, public ::testing::WithParamInterface<SloEdgeCase> {};

// Differs from the mode buttons in that choosing the shown edge is reported too. The first update
// must name the studio and carry 0x400.
TEST_P(SloEdge, EdgesAreWrittenAndReportedEvenWhenShown) {
    const SloEdgeCase c = GetParam();
    RtEntity *s = studio(c.before);
    auto *dialog = make(s);
    ASSERT_NE(dialog, nullptr);
    click(dialog, c.control);
    EXPECT_EQ(flags(s), c.after);
    EXPECT_EQ(sent(), "94");
    ASSERT_FALSE(host.ups.empty());
    EXPECT_EQ(host.ups[0].a, (uintptr_t)s);
    EXPECT_EQ(host.ups[0].b, 0x400u);
}

// A new edge replaces the old one instead of being added: 0x80 with soft gives 0x40, not 0xC0. The
// choice of each light's edges clears the edge bit and keeps the rest, so 0x40 | 0x10 becomes
// 0x10.
INSTANTIATE_TEST_SUITE_P(Choices, SloEdge,
                         ::testing::Values(SloEdgeCase{0x40, RC_SLO_EDGE_SOFT, 0x40},   // the shown one
                                           SloEdgeCase{0x80, RC_SLO_EDGE_HARD, 0x80},   // the shown one
                                           SloEdgeCase{0x2, RC_SLO_EDGE_HARD, 0x2 | 0x80},
                                           SloEdgeCase{0x80, RC_SLO_EDGE_SOFT, 0x40},
                                           SloEdgeCase{0x40 | 0x10, RC_SLO_EDGE_LIGHTS, 0x10}));

// Shadows that are on do not suffice for the resolution buttons; hard edges switch off the group
// and its three buttons.
TEST_F(SloOptions, HardEdgesDisableTheResolutionEvenWithShadowsOn) {
    auto *dialog = make(studio(RC_STUDIO_SHADOWS_ON | RC_STUDIO_EDGES_HARD));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(checked(dialog, RC_SLO_MODE_ON));
    EXPECT_TRUE(checked(dialog, RC_SLO_EDGE_HARD));
    EXPECT_FALSE(enabled(dialog, RC_SLO_RESOLUTION_GROUP));
    for (int id : {RC_SLO_RES_256, RC_SLO_RES_512, RC_SLO_RES_1024}) EXPECT_FALSE(barEnabled(dialog->Bar(), id)) << id;
    // Without module 138 the hard button stays disabled though it is checked.
    EXPECT_EQ(enabled(dialog, RC_SLO_EDGE_HARD), rayTracedShadows());
}

// No shadow bit is set, so the mode shown is each light's and Mode() is 0. The resolution of 300
// matches no button, and the dialog checks 512, not 256.
TEST_F(SloOptions, ShowsTheStudio) {
    auto *dialog = make(studio(RC_STUDIO_EDGES_SOFT | RC_STUDIO_FIXED, 300));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, RC_SLO_MODE_GROUP), "Studio shadows");
    EXPECT_EQ(text(dialog, RC_SLO_EDGE_HARD), "Hard");
    EXPECT_TRUE(checked(dialog, RC_SLO_MODE_LIGHTS));
    EXPECT_EQ(dialog->Mode(), 0);
    EXPECT_TRUE(checked(dialog, RC_SLO_EDGE_SOFT));
    EXPECT_FALSE(checked(dialog, RC_SLO_EDGE_LIGHTS));
    EXPECT_TRUE(checked(dialog, RC_SLO_FIXED));
    EXPECT_TRUE(barChecked(dialog->Bar(), RC_SLO_RES_512));
    EXPECT_FALSE(barChecked(dialog->Bar(), RC_SLO_RES_256));
    EXPECT_TRUE(barEnabled(dialog->Bar(), RC_SLO_RES_1024));
}

// The first press also sets the bit that marks the resolution as chosen. Each press sends the
// preview and then the change, so two presses give "4949".
TEST_F(SloOptions, ResolutionButtonWritesAndReportsPreviewFirst) {
    RtEntity *s = studio(0x0, 256);
    auto *dialog = make(s);
    ASSERT_NE(dialog, nullptr);
    press(dialog, RC_SLO_RES_512);
    EXPECT_EQ(word(s, RC_STUDIO_VAR_SHADOW_RES), 512u);
    EXPECT_EQ(flags(s), RC_STUDIO_RESOLUTION_SET);
    press(dialog, RC_SLO_RES_1024);
    EXPECT_EQ(word(s, RC_STUDIO_VAR_SHADOW_RES), 1024u);
    EXPECT_EQ(sent(), "4949");
}

// The first click adds the bit beside the shadow mode and sends a change without a preview; its
// update carries 0x420, where an edge choice carries 0x400. The second click takes the bit away
// again.
TEST_F(SloOptions, FixedInWorldTogglesItsBit) {
    RtEntity *s = studio(RC_STUDIO_SHADOWS_OFF);
    auto *dialog = make(s);
    ASSERT_NE(dialog, nullptr);
    click(dialog, RC_SLO_FIXED);
    EXPECT_EQ(flags(s), RC_STUDIO_SHADOWS_OFF | RC_STUDIO_FIXED);
    ASSERT_EQ(sent(), "9");
    EXPECT_EQ(host.ups[0].b, 0x420u);
    click(dialog, RC_SLO_FIXED);
    EXPECT_EQ(flags(s), RC_STUDIO_SHADOWS_OFF);
}

TEST_F(SloOptions, RemovalDisablesAndANewStudioEnables) {
    RtEntity *s = studio(0x0);
    auto *dialog = make(s);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(WnIsWindowEnabled(dialog->m_hWnd));
    // This only tells the dialog that the studio is gone. The entity itself lives on, so its flags
    // can still be read below to show that the clicks wrote nothing.
    dialog->RFM_RemoveEntity(nullptr, s);
    EXPECT_FALSE(WnIsWindowEnabled(dialog->m_hWnd));
    click(dialog, RC_SLO_MODE_OFF);
    click(dialog, RC_SLO_EDGE_SOFT);
    press(dialog, RC_SLO_RES_256);
    EXPECT_EQ(flags(s), 0u);
    EXPECT_EQ(sent(), "");
    // A scene is not a light studio, so the dialog must end up with no studio instead of taking
    // the wrong entity.
    dialog->RFM_SetEntity(scene(), 1);
    EXPECT_EQ(dialog->Studio(), nullptr);
    dialog->RFM_SetEntity(s, 1);
    EXPECT_TRUE(WnIsWindowEnabled(dialog->m_hWnd));
}

TEST_F(SloOptions, LayoutFitsTheParent) {
    auto *dialog = make(studio(0x0));
    ASSERT_NE(dialog, nullptr);
    // The dialog takes its width from the parent in answer to this notice, so the measuring comes
    // after it. With a client width of 384 and a margin of 8 the dialog must be 368 wide.
    ASSERT_EQ(dialog->RFM_ParentNotify(0), 0u);
    WnRect own{}, outer{};
    dialog->GetClientRect(&own);
    host.GetClientRect(&outer);
    RcApplication *app = RfApp();
    EXPECT_EQ(own.right - own.left, (outer.right - outer.left) - 2 * app->GetMetrics(RC_METRIC_MARGIN_X));
    ASSERT_NE(dialog->Bar(), nullptr);
    WnRect bar{};
    dialog->Bar()->GetWindow()->GetClientRect(&bar);
    EXPECT_GT(bar.right - bar.left, 0);
}

}   // namespace
