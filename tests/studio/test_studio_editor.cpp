// The light studio editor (kind 69): the shadows box, the edge choices,
// the brightness typed and dragged, the resolution buttons, the options
// and the entity it follows.

#include "studio/std_fixture.h"

namespace {

using stdfix::Fixture;

// Feeds the light studio editor the input a user or the surrounding program would give it, then
// checks the studio's variables, the state of the controls and the messages sent up. make() opens
// an editor with its optional controls exposed and an empty message log, so each expected string
// covers only what the test did next. Shadow and edge choices send a preview alone, the fixed box
// an entity change alone, and brightness and resolution send both, the change first. Where one
// rule has many inputs, a parameterised suite runs a single body over a table of cases.
class LseEditor : public Fixture {
protected:
    RcLightStudioEditor *make(RtEntity *entity, RcWidgetLightStudioEditorBasic **wrapper = nullptr) {
        RcWidgetLightStudioEditorBasic *w = nullptr;
        auto *editor = open<RcWidgetLightStudioEditorBasic, RcLightStudioEditor>(entity, &w);
        if (w) {
            // The optional controls start hidden, so they are exposed here for the tests that use
            // them. The log is cleared again below because this happens after open() has already
            // emptied it.
            w->ExposeShadowResolutionControl(1);
            w->ExposeFixedStudioControl(1);
        }
        if (wrapper) *wrapper = w;
        host.ups.clear();
        return editor;
    }
    // A swatch report as the swatch sends it.
    static void lseDrag(RcLightStudioEditor *editor, uint32_t message, int x, double step) {
        // The step is the brightness change per pixel. The report lives on the stack and is passed
        // by address, so it is valid only during the call.
        RcThumbReport report{};
        report.x = x;
        report.step.type = RI_TYPE_DOUBLE;
        report.step.u.d = step;
        editor->RFM_GenUserMsg(RC_THUMB_MSG_MOUSE, message, (RtMessageValue)editor->Swatch(),
                               (RtMessageValue)&report);
    }
};

TEST_F(LseEditor, CreateRefusesAMissingWidget) {
    // The factory is called directly so that the null widget reaches it; the host is a real
    // window, which leaves the widget as the reason for the refusal.
    EXPECT_EQ(RfCreateLightStudioEditor(nullptr, &host, "x", 0x261, 0), 0x40000002u);
}

TEST_F(LseEditor, TextsComeFromTheCatalogue) {
    auto *editor = make(studio(0x0));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(text(editor, RC_LSE_BRIGHTNESS_LABEL), "Brightness");
    EXPECT_EQ(text(editor, RC_LSE_SHADOWS), "Shadows on");
    EXPECT_EQ(text(editor, RC_LSE_RESOLUTION_GROUP), "Shadow resolution");
    WcWnd *button = barButton(editor->Bar(), RC_LSE_RES_1024);
    ASSERT_NE(button, nullptr);
    char label[32] = {};
    WnGetWindowText(button->m_hWnd, label, (int)sizeof label);
    EXPECT_STREQ(label, "1024");
}

// The box is clear only while the off bit is set. The second click removes that bit without
// restoring the on bit, so the flags end at 0, where each light decides for itself, and the box is
// checked again.
TEST_F(LseEditor, ShadowsBoxGoesFromForcedOnToOffThenToTheLightsOwn) {
    RtEntity *s = studio(RC_STUDIO_SHADOWS_ON);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(checked(editor, RC_LSE_SHADOWS));
    click(editor, RC_LSE_SHADOWS);
    EXPECT_EQ(flags(s), RC_STUDIO_SHADOWS_OFF);
    EXPECT_FALSE(checked(editor, RC_LSE_SHADOWS));
    EXPECT_EQ(sent(), "4");
    click(editor, RC_LSE_SHADOWS);
    EXPECT_EQ(flags(s), 0u);
    EXPECT_TRUE(checked(editor, RC_LSE_SHADOWS));
}

// The expected state for one flag word. The hard-edge button has no column because it also depends
// on the ray-tracing module; the test works it out from edges.
struct LseEnableCase {
    RtBitfield flags;
    bool edges;        // the soft and own-edge buttons
    bool resolution;   // the bar's buttons and the group
};

class LseEnabling : public LseEditor, public ::testing::WithParamInterface<LseEnableCase> {};

TEST_P(LseEnabling, ShadowStateDecidesWhatCanBeChosen) {
    const LseEnableCase c = GetParam();
    auto *editor = make(studio(c.flags));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(enabled(editor, RC_LSE_SOFT), c.edges);
    EXPECT_EQ(enabled(editor, RC_LSE_OWN_EDGES), c.edges);
    EXPECT_EQ(enabled(editor, RC_LSE_HARD), c.edges && rayTracedShadows());
    EXPECT_EQ(enabled(editor, RC_LSE_RESOLUTION_GROUP), c.resolution);
    for (int id : {RC_LSE_RES_256, RC_LSE_RES_512, RC_LSE_RES_1024})
        EXPECT_EQ(barEnabled(editor->Bar(), id), c.resolution) << id;
    EXPECT_TRUE(enabled(editor, RC_LSE_BRIGHTNESS));
}

// 0x80 locks the resolution but leaves the edge choices open, while 0x1 locks both. Adding 0x2 to
// 0x40 changes nothing compared with 0x40 alone.
INSTANTIATE_TEST_SUITE_P(Flags, LseEnabling,
                         ::testing::Values(LseEnableCase{0x0, true, true}, LseEnableCase{0x40, true, true},
                                           LseEnableCase{0x80, true, false}, LseEnableCase{0x1, false, false},
                                           LseEnableCase{0x2 | 0x40, true, true}));

TEST_F(LseEditor, HardButtonFollowsTheRayTracedShadowModule) {
    auto *editor = make(studio(RC_STUDIO_EDGES_HARD));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(checked(editor, RC_LSE_HARD));
    // This program's kernel decides whether module 138 runs; without it the
    // button stays disabled even though the studio's edges are hard.
    EXPECT_EQ(enabled(editor, RC_LSE_HARD), rayTracedShadows());
}

// Each choice replaces the edge bits of the one before: after the hard click the soft bit is gone,
// and the own-edges click clears both. Of the four clicks only three change anything, hence three
// previews.
TEST_F(LseEditor, EdgeChoicesWriteTheirBitsAndIgnoreTheShownOne) {
    RtEntity *s = studio(0x0);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    click(editor, RC_LSE_OWN_EDGES);   // already shown
    EXPECT_EQ(sent(), "");
    click(editor, RC_LSE_SOFT);
    EXPECT_EQ(flags(s), RC_STUDIO_EDGES_SOFT);
    click(editor, RC_LSE_HARD);
    EXPECT_EQ(flags(s), RC_STUDIO_EDGES_HARD);
    click(editor, RC_LSE_OWN_EDGES);
    EXPECT_EQ(flags(s), 0u);
    EXPECT_EQ(sent(), "444");
}

struct LseResolutionCase {
    RtNat32 value;
    int button;
};

class LseResolution : public LseEditor, public ::testing::WithParamInterface<LseResolutionCase> {};

TEST_P(LseResolution, StoredResolutionChecksOneButton) {
    const LseResolutionCase c = GetParam();
    auto *editor = make(studio(0x0, c.value));
    ASSERT_NE(editor, nullptr);
    for (int id : {RC_LSE_RES_256, RC_LSE_RES_512, RC_LSE_RES_1024})
        EXPECT_EQ(barChecked(editor->Bar(), id), id == c.button) << c.value << " " << id;
}

// The button checked is the smallest one that is not below the stored value, and 1024 takes
// everything larger. 256 and 512 still belong to their own buttons, 300 goes up to 512, and 513 is
// the first value to reach 1024.
INSTANTIATE_TEST_SUITE_P(Values, LseResolution,
                         ::testing::Values(LseResolutionCase{100, RC_LSE_RES_256}, LseResolutionCase{256, RC_LSE_RES_256},
                                           LseResolutionCase{300, RC_LSE_RES_512}, LseResolutionCase{512, RC_LSE_RES_512},
                                           LseResolutionCase{513, RC_LSE_RES_1024},
                                           LseResolutionCase{4096, RC_LSE_RES_1024}));

// The studio starts at 1024 so that 256 is a real change, and with the fixed bit set to show that
// the press adds its own bit without losing others. The entity change comes first and carries the
// studio and the change code 0x400.
TEST_F(LseEditor, ResolutionButtonWritesValueAndAddsTheResolutionBit) {
    RtEntity *s = studio(RC_STUDIO_FIXED, 1024);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    press(editor, RC_LSE_RES_256);
    EXPECT_EQ(word(s, RC_STUDIO_VAR_SHADOW_RES), 256u);
    EXPECT_EQ(flags(s), RC_STUDIO_FIXED | RC_STUDIO_RESOLUTION_SET);
    EXPECT_EQ(sent(), "94");
    ASSERT_FALSE(host.ups.empty());
    EXPECT_EQ(host.ups[0].a, (uintptr_t)s);
    EXPECT_EQ(host.ups[0].b, 0x400u);
}

struct LseTypedCase {
    const char *text;
    double stored;
};

class LseTyped : public LseEditor, public ::testing::WithParamInterface<LseTypedCase> {};

TEST_P(LseTyped, TypedBrightnessIsKeptWithinItsRange) {
    const LseTypedCase c = GetParam();
    // The starting value 3.0 matches none of the expected results, so a case in which nothing was
    // written cannot pass.
    RtEntity *s = studio(0x0, 512, 3.0);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    type(editor, RC_LSE_BRIGHTNESS, c.text);
    EXPECT_DOUBLE_EQ(brightness(s), c.stored) << c.text;
    // Only the stored value is clamped. Rewriting the field as well would disturb someone halfway
    // through typing a number, such as the first "0" of "0.5".
    EXPECT_EQ(text(editor, RC_LSE_BRIGHTNESS), c.text);   // what is typed stays
    EXPECT_EQ(sent(), "94");
}

// The range is 0.02 to 1e20, and text that is no number counts as too small. "nan" needs its own
// case because every ordered comparison with it is false, so a plain pair of limit checks would
// let it through.
INSTANTIATE_TEST_SUITE_P(Texts, LseTyped,
                         ::testing::Values(LseTypedCase{"0", 0.02}, LseTypedCase{"abc", 0.02},
                                           LseTypedCase{"0.015", 0.02}, LseTypedCase{"-4", 0.02},
                                           LseTypedCase{"2.5", 2.5}, LseTypedCase{"1e30", 1e20},
                                           LseTypedCase{"nan", 0.02}, LseTypedCase{"inf", 1e20}));

// Unlike typing, dragging does not clamp: a move that would end below the minimum is dropped
// whole, with no write, no new text and no message.
TEST_F(LseEditor, DragBelowTheMinimumChangesNothing) {
    RtEntity *s = studio(0x0, 512, 0.5);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    lseDrag(editor, WN_WM_LBUTTONDOWN, 100, 0.01);
    lseDrag(editor, WN_WM_MOUSEMOVE, 60, 0.01);   // 0.1
    EXPECT_NEAR(brightness(s), 0.1, 1e-9);
    host.ups.clear();
    lseDrag(editor, WN_WM_MOUSEMOVE, 50, 0.01);   // 0.0: dropped
    lseDrag(editor, WN_WM_MOUSEMOVE, 41, 0.01);   // below 0: dropped
    EXPECT_NEAR(brightness(s), 0.1, 1e-9);
    EXPECT_EQ(text(editor, RC_LSE_BRIGHTNESS), "0.1");
    EXPECT_EQ(sent(), "");
    // Dropped moves still update the position that the next one is measured from. The 10 pixels
    // from 41 to 51 add 0.1 to the 0.1 kept, giving 0.2; measured from 60, the last accepted
    // position, the result would be 0.01 and this move would be dropped too.
    lseDrag(editor, WN_WM_MOUSEMOVE, 51, 0.01);   // from the last position
    EXPECT_NEAR(brightness(s), 0.2, 1e-9);
}

// Each move adds the distance from the previous position: 10 pixels give 0.5 + 0.1 = 0.6, then 20
// more give 0.8. Pressing the button sends nothing, while releasing it sends one more pair even
// though the position has not changed.
TEST_F(LseEditor, DragWritesWhileMovingAndFinishesOnRelease) {
    RtEntity *s = studio(0x0, 512, 0.5);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    lseDrag(editor, WN_WM_LBUTTONDOWN, 100, 0.01);
    EXPECT_EQ(sent(), "");
    lseDrag(editor, WN_WM_MOUSEMOVE, 110, 0.01);
    EXPECT_NEAR(brightness(s), 0.6, 1e-9);
    lseDrag(editor, WN_WM_MOUSEMOVE, 130, 0.01);
    EXPECT_NEAR(brightness(s), 0.8, 1e-9);
    lseDrag(editor, WN_WM_LBUTTONUP, 130, 0.01);
    EXPECT_EQ(sent(), "949494");
    EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW).size(), 3u);
    const auto previews = host.of(RFM_ID_UPDATEPREVIEW);
    // The preview's first value is 1 while the drag goes on and 0 once it has finished, which lets
    // a receiver tell passing values from the final one.
    EXPECT_EQ(previews[0].a, 1u);
    EXPECT_EQ(previews[1].a, 1u);
    EXPECT_EQ(previews[2].a, 0u);
    lseDrag(editor, WN_WM_MOUSEMOVE, 200, 0.01);   // no longer dragging
    EXPECT_NEAR(brightness(s), 0.8, 1e-9);
}

TEST_F(LseEditor, StoredBrightnessZeroIsShownAndWrittenAsOne) {
    RtEntity *s = studio(0x0, 512, 0.0);
    // Checking the stored zero before the editor opens shows that the 1.0 found later was written
    // by the editor. Merely showing such a studio changes it; a typed "0", by contrast, becomes
    // 0.02.
    ASSERT_DOUBLE_EQ(brightness(s), 0.0);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(text(editor, RC_LSE_BRIGHTNESS), "1");
    EXPECT_DOUBLE_EQ(brightness(s), 1.0);
}

TEST_F(LseEditor, FixedInWorldTogglesItsBitAlone) {
    RtEntity *s = studio(RC_STUDIO_EDGES_SOFT);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    click(editor, RC_LSE_FIXED);
    EXPECT_EQ(flags(s), RC_STUDIO_EDGES_SOFT | RC_STUDIO_FIXED);
    ASSERT_EQ(sent(), "9");
    // This code still contains the 0x400 bit, the one that makes an editor refresh when it is told
    // of a change.
    EXPECT_EQ(host.ups[0].b, 0x420u);
    click(editor, RC_LSE_FIXED);
    EXPECT_EQ(flags(s), RC_STUDIO_EDGES_SOFT);
}

TEST_F(LseEditor, OptionsShowTheirControls) {
    RcWidgetLightStudioEditorBasic *wrapper = nullptr;
    // Opened without make(), which would expose both controls before their hidden state could be
    // checked.
    auto *editor = open<RcWidgetLightStudioEditorBasic, RcLightStudioEditor>(studio(0x0), &wrapper);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(visible(editor, RC_LSE_FIXED));
    EXPECT_FALSE(visible(editor, RC_LSE_RESOLUTION_GROUP));
    EXPECT_EQ(editor->ResolutionShown(), 0);
    wrapper->ExposeFixedStudioControl(1);
    wrapper->ExposeShadowResolutionControl(1);
    EXPECT_TRUE(visible(editor, RC_LSE_FIXED));
    EXPECT_TRUE(visible(editor, RC_LSE_FIXED_GROUP));
    EXPECT_EQ(editor->ResolutionShown(), 1);
    // After the parent notice the editor is as wide as the host's client area less one margin on
    // each side.
    EXPECT_EQ(editor->RFM_ParentNotify(0), 0u);
    EXPECT_TRUE(visible(editor, RC_LSE_RESOLUTION_GROUP));
    WnRect own{}, outer{}, fixed{}, resolution{};
    editor->GetClientRect(&own);
    host.GetClientRect(&outer);
    EXPECT_EQ(own.right - own.left, (outer.right - outer.left) - 2 * RfApp()->GetMetrics(RC_METRIC_MARGIN_X));
    editor->GetDlgItem(RC_LSE_FIXED_GROUP)->GetWindowRect(&fixed);
    editor->GetDlgItem(RC_LSE_RESOLUTION_GROUP)->GetWindowRect(&resolution);
    // Both rectangles are in screen coordinates and a rectangle's bottom edge lies just outside
    // it, so equal values mean that the groups touch without a gap or overlap.
    EXPECT_EQ(resolution.top, fixed.bottom);   // directly below the fixed group
    ASSERT_NE(editor->Bar(), nullptr);
    EXPECT_TRUE(WnIsWindowVisible(editor->Bar()->GetWindow()->m_hWnd));
    wrapper->ExposeFixedStudioControl(0);
    EXPECT_FALSE(visible(editor, RC_LSE_FIXED));
}

TEST_F(LseEditor, OtherEntitiesAreIgnoredAndRemovalDisables) {
    RtEntity *s = studio(0x0);
    auto *editor = make(nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(enabled(editor, RC_LSE_SHADOWS));
    editor->RFM_SetEntity(scene(), 1);
    EXPECT_EQ(editor->Studio(), nullptr);
    // The controls are disabled here, but the helpers send their messages regardless. This reaches
    // the handlers with no studio set, and they must do nothing.
    click(editor, RC_LSE_SHADOWS);
    type(editor, RC_LSE_BRIGHTNESS, "5");
    press(editor, RC_LSE_RES_256);
    EXPECT_EQ(sent(), "");
    editor->RFM_SetEntity(s, 1);
    EXPECT_TRUE(enabled(editor, RC_LSE_SHADOWS));
    editor->RFM_RemoveEntity(nullptr, s);
    EXPECT_EQ(editor->Studio(), nullptr);
    EXPECT_FALSE(enabled(editor, RC_LSE_SHADOWS));
    EXPECT_FALSE(enabled(editor, RC_LSE_BRIGHTNESS));
    EXPECT_EQ(flags(s), 0u);
}

// A dialog's default answer to these two commands is to close, which would make an editor embedded
// in a host vanish. The queue is emptied before the checks so that a delayed close would show as
// well.
TEST_F(LseEditor, EnterAndEscapeLeaveTheEditorAlone) {
    RtEntity *s = studio(RC_STUDIO_EDGES_SOFT);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    editor->SendMessage(WN_WM_COMMAND, WN_IDOK, 0);
    editor->SendMessage(WN_WM_COMMAND, WN_IDCANCEL, 0);
    pump();
    EXPECT_TRUE(WnIsWindow(editor->m_hWnd));
    EXPECT_TRUE(WnIsWindowVisible(editor->m_hWnd));
    EXPECT_EQ(flags(s), RC_STUDIO_EDGES_SOFT);
    EXPECT_EQ(sent(), "");
}

TEST_F(LseEditor, ExchangeFollowsTheStudioInTheRangeOfCodes) {
    RtEntity *a = studio(0x0), *b = studio(RC_STUDIO_SHADOWS_OFF);
    auto *editor = make(a);
    ASSERT_NE(editor, nullptr);
    editor->RFM_ExchangeEntity(a, b, 0x100);   // outside 0x400..0xBFF
    EXPECT_EQ(editor->Studio(), a);
    editor->RFM_ExchangeEntity(a, b, 0x401);
    EXPECT_EQ(editor->Studio(), b);
    // The second studio has its shadows off, so the cleared box shows that the controls were
    // reloaded and not just the studio pointer replaced.
    EXPECT_FALSE(checked(editor, RC_LSE_SHADOWS));
}

TEST_F(LseEditor, ChangeNoticesRefreshUnlessTheEditorsOwn) {
    RtEntity *s = studio(0x0);
    auto *editor = make(s);
    ASSERT_NE(editor, nullptr);
    // The flags are changed behind the editor's back, so the box keeps its old state until a
    // notice with the 0x400 bit arrives. The notice with 0x1 alone leaves it checked.
    setFlags(s, RC_STUDIO_SHADOWS_OFF);
    editor->RFM_EntityChanged(s, 0x1);   // no 0x400 bit
    EXPECT_TRUE(checked(editor, RC_LSE_SHADOWS));
    editor->RFM_EntityChanged(s, 0x400);
    EXPECT_FALSE(checked(editor, RC_LSE_SHADOWS));
}

}   // namespace
