// The simple scenery editor (kind 99): typed numbers, the slider, the thumb
// wheels, the states of its controls and the messages to its parent.
#include "quarnfw/rfwinhelp.h"
#include "scenerycfg/scc_fixture.h"

namespace {

using sccfix::Vec;

constexpr int SSI_SCALE = 50001, SSI_OFFSET = 50003, SSI_SLIDER = 50005, SSI_ROTATE = 50006;

class SceneryEditorSimpleTest : public sccfix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        scene = sceneWithScenery(2, &y);
        ASSERT_NE(scene, nullptr);
        editor = open<RcWidgetSceneryEditorSimple, RcSceneryEditorSimple>(&wrapper);
        ASSERT_NE(editor, nullptr);
        editor->RFM_SetActive(1, 0);
    }
    void give(RtEntity *e) { EXPECT_EQ(editor->RFM_SetEntity(e, 1), 0u); }

    RtEntity *scene = nullptr, *y = nullptr;
    RcSceneryEditorSimple *editor = nullptr;
    RcWidget *wrapper = nullptr;
};

void ssiExpectVec(Vec got, Vec want) {
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.z, want.z, 1e-9);
}

// Typed numbers: what each edit writes into the scenery.
TEST_F(SceneryEditorSimpleTest, TypedNumbersWriteTheScenery) {
    struct Case {
        const char *name;
        int edit;
        const char *typed;
        Vec scale, offset, rotation;   // before
        Vec wantScale, wantOffset, wantRotation;
    };
    const Case cases[] = {
        {"scaling follows by the difference", SSI_SCALE, "2", {1, 1.5, 3}, {0, 0, 0}, {0, 0, 0},
         {2, 2.5, 4}, {0, 0, 0}, {0, 0, 0}},
        {"negative factors take the step", SSI_SCALE, "0.5", {3, 1, 1}, {0, 0, 0}, {0, 0, 0},
         {0.5, 0.01, 0.01}, {0, 0, 0}, {0, 0, 0}},
        {"scaling 0", SSI_SCALE, "0", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0.02, 0.02, 0.02}, {0, 0, 0}, {0, 0, 0}},
        {"negative scaling", SSI_SCALE, "-3", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0.02, 0.02, 0.02}, {0, 0, 0},
         {0, 0, 0}},
        {"huge scaling", SSI_SCALE, "1e30", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1e20, 1e20, 1e20}, {0, 0, 0},
         {0, 0, 0}},
        {"base offset", SSI_OFFSET, "2.5", {1, 1, 1}, {7, 8, 0}, {0, 0, 0}, {1, 1, 1}, {7, 8, 2.5}, {0, 0, 0}},
        {"negative base offset", SSI_OFFSET, "-5", {1, 1, 1}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0.02},
         {0, 0, 0}},
        {"unreadable base offset", SSI_OFFSET, "abc", {1, 1, 1}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0.02},
         {0, 0, 0}},
        {"rotation above 180", SSI_ROTATE, "200", {1, 1, 1}, {0, 0, 0}, {10, 20, 0}, {1, 1, 1}, {0, 0, 0},
         {10, 20, 180}},
        {"rotation below -180", SSI_ROTATE, "-1000", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0},
         {0, 0, -180}},
        {"fractional rotation", SSI_ROTATE, "45.5", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0},
         {0, 0, 45.5}},
        {"unreadable rotation", SSI_ROTATE, "x", {1, 1, 1}, {0, 0, 0}, {0, 0, 30}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
    };
    give(scene);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setVec(y, RC_SCENERY_VAR_SCALE, c.scale);
        setVec(y, RC_SCENERY_VAR_OFFSET, c.offset);
        setVec(y, RC_SCENERY_VAR_ROTATION, c.rotation);
        editor->Refresh();
        const size_t before = host.ups.size();
        type(editor, c.edit, c.typed);
        ssiExpectVec(vec(y, RC_SCENERY_VAR_SCALE), c.wantScale);
        ssiExpectVec(vec(y, RC_SCENERY_VAR_OFFSET), c.wantOffset);
        ssiExpectVec(vec(y, RC_SCENERY_VAR_ROTATION), c.wantRotation);
        // The scenery changed, then a final preview.
        ASSERT_EQ(host.ups.size(), before + 2);
        EXPECT_EQ(host.ups[before].id, RFM_ID_UPDATEENTITYCHANGED);
        EXPECT_EQ(host.ups[before].a, (uintptr_t)y);
        EXPECT_EQ(host.ups[before].b, 0x2000u);
        EXPECT_EQ(host.ups[before + 1].id, RFM_ID_UPDATEPREVIEW);
        EXPECT_EQ(host.ups[before + 1].a, 0u);
    }
}

TEST_F(SceneryEditorSimpleTest, FractionalRotationShowsWholeDegreesOnTheSlider) {
    give(y);
    type(editor, SSI_ROTATE, "45.5");
    EXPECT_DOUBLE_EQ(vec(y, RC_SCENERY_VAR_ROTATION).z, 45.5);
    EXPECT_EQ(sliderPos(editor, SSI_SLIDER), 45);
    EXPECT_EQ(text(editor, SSI_ROTATE), "45.5");
}

// Typing what is shown (to within 0.00001) writes and sends nothing.
TEST_F(SceneryEditorSimpleTest, UnchangedValuesWriteNothing) {
    give(scene);
    setVec(y, RC_SCENERY_VAR_SCALE, {1.5, 2, 3});
    editor->Refresh();
    const size_t before = host.ups.size();
    for (const char *typed : {"1.5", "1.500001", " 1.5"}) {
        type(editor, SSI_SCALE, typed);
        EXPECT_EQ(host.ups.size(), before) << typed;
    }
    editor->OnOK();
    EXPECT_EQ(host.ups.size(), before);
    ssiExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {1.5, 2, 3});
}

// Values the edits were not asked to change stay as they are, even when a
// typed value of theirs would be limited: a negative base offset and a
// rotation beyond 180 degrees survive a new scaling.
TEST_F(SceneryEditorSimpleTest, UntouchedValuesSurviveACommit) {
    give(scene);
    setVec(y, RC_SCENERY_VAR_OFFSET, {0, 0, -0.5});
    setVec(y, RC_SCENERY_VAR_ROTATION, {0, 0, 270});
    editor->Refresh();
    type(editor, SSI_SCALE, "2");
    ssiExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {2, 2, 2});
    EXPECT_DOUBLE_EQ(vec(y, RC_SCENERY_VAR_OFFSET).z, -0.5);
    EXPECT_DOUBLE_EQ(vec(y, RC_SCENERY_VAR_ROTATION).z, 270);
}

TEST_F(SceneryEditorSimpleTest, SliderWritesWholeDegrees) {
    give(scene);
    setVec(y, RC_SCENERY_VAR_ROTATION, {5, 6, 10});
    editor->Refresh();
    const size_t before = host.ups.size();
    slide(editor, SSI_SLIDER, -30);
    ssiExpectVec(vec(y, RC_SCENERY_VAR_ROTATION), {5, 6, -30});
    EXPECT_EQ(text(editor, SSI_ROTATE), "-30");
    EXPECT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), 1u);
    EXPECT_EQ(host.ups.size(), before + 2);
    // The position it already has: nothing.
    slide(editor, SSI_SLIDER, -30);
    EXPECT_EQ(host.ups.size(), before + 2);
}

TEST_F(SceneryEditorSimpleTest, ThumbDragsMoveScalingAndOffset) {
    give(scene);
    setVec(y, RC_SCENERY_VAR_SCALE, {1, 2, 3});
    setVec(y, RC_SCENERY_VAR_OFFSET, {0, 0, 0});
    RcThumbEdit *scale = editor->ScaleThumb(), *offset = editor->OffsetThumb();
    ASSERT_NE(scale, nullptr);
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(thumb(editor, scale, WN_WM_LBUTTONDOWN, 100, 0.1), 0u);
    EXPECT_EQ(thumb(editor, scale, WN_WM_MOUSEMOVE, 105), 0u);
    ssiExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {1.5, 2.5, 3.5});
    EXPECT_EQ(thumb(editor, scale, WN_WM_LBUTTONUP, 105), 0u);   // no move: nothing more
    // Far to the left: x would become negative, all three take the step.
    thumb(editor, scale, WN_WM_LBUTTONDOWN, 100, 0.1);
    thumb(editor, scale, WN_WM_LBUTTONUP, 50);
    ssiExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {0.1, 0.1, 0.1});
    EXPECT_DOUBLE_EQ(editor->LastDragStep(), 0.1);
    // The base offset goes below 0 without a limit.
    thumb(editor, offset, WN_WM_LBUTTONDOWN, 10, 1.0);
    thumb(editor, offset, WN_WM_MOUSEMOVE, 3);
    thumb(editor, offset, WN_WM_LBUTTONUP, 3);
    EXPECT_DOUBLE_EQ(vec(y, RC_SCENERY_VAR_OFFSET).z, -7.0);
    // Each change: entity changed, then a preview.
    EXPECT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), 3u);
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 3u);
    // Moves after the release change nothing; other messages are refused.
    thumb(editor, offset, WN_WM_MOUSEMOVE, 50);
    EXPECT_DOUBLE_EQ(vec(y, RC_SCENERY_VAR_OFFSET).z, -7.0);
    EXPECT_EQ(editor->RFM_GenUserMsg(0xC00C9, 0, 0, 0), 0x40000002u);
}

// A drag that would turn y or z negative while x stays positive gives
// them the step, as a committed scaling does.
TEST_F(SceneryEditorSimpleTest, ThumbDragKeepsEveryFactorPositive) {
    give(y);
    setVec(y, RC_SCENERY_VAR_SCALE, {3, 1, 1});
    RcThumbEdit *scale = editor->ScaleThumb();
    thumb(editor, scale, WN_WM_LBUTTONDOWN, 0, 1.0);
    thumb(editor, scale, WN_WM_LBUTTONUP, -2);
    ssiExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {1, 1, 1});
}

// The last drag's step is the floor of committed factors; before any drag
// it is the scaling thumb's step, which the resolution control sets.
TEST_F(SceneryEditorSimpleTest, ResolutionSetsTheThumbSteps) {
    struct Case {
        unsigned code;
        double step;
    } cases[] = {{1, 0.0001}, {2, 0.001}, {3, 0.01}, {4, 0.1}, {5, 1}, {6, 10}, {7, 100}, {8, 1000}, {0, 0.01}};
    auto *simple = dynamic_cast<RcWidgetSceneryEditorSimple *>(wrapper);
    ASSERT_NE(simple, nullptr);
    for (const Case &c : cases) {
        EXPECT_EQ(simple->SetScaleResolution(c.code), 0u);
        EXPECT_DOUBLE_EQ(editor->ScaleThumb()->Step(), c.step) << c.code;
        EXPECT_DOUBLE_EQ(editor->OffsetThumb()->Step(), c.step) << c.code;
    }
    simple->SetScaleResolution(4);
    give(scene);
    setVec(y, RC_SCENERY_VAR_SCALE, {3, 1, 1});
    editor->Refresh();
    type(editor, SSI_SCALE, "0.5");
    ssiExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {0.5, 0.1, 0.1});
}

TEST_F(SceneryEditorSimpleTest, ControlsFollowTheIncludedParts) {
    struct Case {
        const char *name;
        std::vector<RtNat32> partFlags;   // per part, in order
        bool editable;
    } cases[] = {
        {"all included", {0, 0, 0}, true},
        {"first left out, second included", {1, 0, 1}, true},
        {"all left out", {1, 1, 1}, false},
    };
    give(scene);
    RtEntityRef *parts = nullptr;
    RiEntityGetChildren(y, RI_ENTITY_MASK_ENTITIES, 0, &parts);
    std::vector<RtEntity *> list;
    for (RtEntityRef *n = parts; n; n = n->next) list.push_back(n->entity);
    RiEntityRefDestroy(parts);
    ASSERT_EQ(list.size(), 3u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < list.size(); ++i)
            setNumber(list[i], RC_SCENERY_PART_FLAGS, RI_TYPE_BITFIELD, c.partFlags[i]);
        editor->Refresh();
        for (int id : {SSI_SCALE, SSI_OFFSET, SSI_SLIDER, SSI_ROTATE}) EXPECT_EQ(enabled(editor, id), c.editable) << id;
        // A disabled editor ignores commits until a refresh completes.
        setVec(y, RC_SCENERY_VAR_SCALE, {1, 1, 1});
        type(editor, SSI_SCALE, "4");
        EXPECT_DOUBLE_EQ(vec(y, RC_SCENERY_VAR_SCALE).x, c.editable ? 4.0 : 1.0);
    }
}

TEST_F(SceneryEditorSimpleTest, TakesScenesAndSceneriesOnly) {
    RtEntity *lone = RiEntityCreateScene((RtConstGString) "Empty");
    ASSERT_NE(lone, nullptr);
    owned.push_back(lone);
    EXPECT_EQ(editor->RFM_SetEntity(session, 1), 0x20000000u);
    give(scene);
    EXPECT_EQ(editor->Scenery(), y);
    EXPECT_EQ(editor->RFM_SetEntity(scene, 1), 0x20000000u);   // already edited
    // A scene without scenery is taken but leaves nothing to edit.
    give(lone);
    EXPECT_EQ(editor->Scenery(), nullptr);
    EXPECT_FALSE(enabled(editor, SSI_SCALE));
    give(y);
    EXPECT_TRUE(enabled(editor, SSI_SCALE));
    // Deleting the scenery forgets it and disables the controls.
    editor->RFM_DeleteEntity(y, nullptr);
    EXPECT_EQ(editor->Entity(), nullptr);
    EXPECT_FALSE(enabled(editor, SSI_SCALE));
}

// The edits follow a change of the scenery of an edited scene, so that a
// later commit does not write back what they showed before.
TEST_F(SceneryEditorSimpleTest, ChangeOfTheScenesSceneryRefreshes) {
    give(scene);
    setVec(y, RC_SCENERY_VAR_SCALE, {1, 1, 1});
    editor->Refresh();
    setVec(y, RC_SCENERY_VAR_SCALE, {3, 3, 3});
    editor->RFM_EntityChanged(y, 0x2000);
    EXPECT_EQ(text(editor, SSI_SCALE), "3");
    type(editor, SSI_OFFSET, "1");
    ssiExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {3, 3, 3});
}

}   // namespace

namespace {

// Laid out in its parent: the dialog fills it less the margins, the
// controls sit at fractions of the width.
TEST_F(SceneryEditorSimpleTest, LayoutPlacesControlsAtFractionsOfTheWidth) {
    EXPECT_EQ(editor->RFM_ParentNotify(0), 0u);
    WnRect hostRect{}, own{};
    host.GetClientRect(&hostRect);
    const int m0 = RfApp()->GetMetrics(RC_METRIC_MARGIN_X);
    editor->GetClientRect(&own);
    const int W = (hostRect.right - hostRect.left) - 2 * m0;
    EXPECT_EQ(own.right - own.left, W);
    const int w = W - WnGetSystemMetrics(WN_SM_CXVSCROLL) + 1;
    struct Case {
        int control;
        double from, to;
    } cases[] = {{50000, 0.025, 0.325}, {50004, 0.025, 0.325}, {SSI_SCALE, 0.675, 0.975}, {SSI_ROTATE, 0.675, 0.975},
                 {SSI_SLIDER, 0.35, 0.65}};
    for (const Case &c : cases) {
        WnRect r{};
        ASSERT_TRUE(RfChildRectInParent(editor->m_hWnd, editor->GetDlgItem(c.control)->m_hWnd, &r));
        EXPECT_EQ(r.left, (int)(w * c.from)) << c.control;
        EXPECT_EQ(r.right, (int)(w * c.to)) << c.control;
    }
    // The scaling thumb is centred in the middle column, level with its
    // label.
    WnRect thumbRect{}, label{};
    ASSERT_TRUE(RfChildRectInParent(editor->m_hWnd, editor->ScaleThumb()->m_hWnd, &thumbRect));
    ASSERT_TRUE(RfChildRectInParent(editor->m_hWnd, editor->GetDlgItem(50000)->m_hWnd, &label));
    EXPECT_EQ(thumbRect.top, label.top);
    EXPECT_NEAR((thumbRect.left + thumbRect.right) / 2.0, ((int)(w * 0.35) + (int)(w * 0.65)) / 2.0, 1.0);
}

}   // namespace

namespace {

// Exchange notices act only on codes whose low 12 bits lie in 0x800-0xBFF.
TEST_F(SceneryEditorSimpleTest, ExchangeNoticesFollowTheirCodes) {
    RtEntity *other = nullptr;
    RtEntity *otherScene = sceneWithScenery(3, &other);
    ASSERT_NE(otherScene, nullptr);
    struct Case {
        const char *name;
        uint32_t code;
        bool replaced;
    } cases[] = {{"below the range", 0x7FF, false}, {"first", 0x800, true}, {"last", 0x1BFF, true},
                 {"above the range", 0xC00, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editor->RFM_DeleteEntity(editor->Entity(), nullptr);
        give(scene);
        editor->RFM_ExchangeEntity(scene, otherScene, c.code);
        EXPECT_EQ(editor->Entity(), c.replaced ? otherScene : scene);
        EXPECT_EQ(editor->Scenery(), c.replaced ? other : y);
    }
    // Without an edited entity, a notice with no old entity brings one.
    editor->RFM_DeleteEntity(editor->Entity(), nullptr);
    ASSERT_EQ(editor->Entity(), nullptr);
    editor->RFM_ExchangeEntity(nullptr, scene, 0x900);
    EXPECT_EQ(editor->Entity(), scene);
    EXPECT_TRUE(enabled(editor, SSI_SCALE));
    // Removing the edited scene clears it.
    editor->RFM_RemoveEntity(nullptr, scene);
    EXPECT_EQ(editor->Entity(), nullptr);
    EXPECT_FALSE(enabled(editor, SSI_SCALE));
}

// An editor that is not active shows nothing and commits nothing.
TEST_F(SceneryEditorSimpleTest, InactiveEditorIsDisabled) {
    give(y);
    ASSERT_TRUE(enabled(editor, SSI_SCALE));
    editor->RFM_SetActive(0, 0);
    editor->Refresh();
    setVec(y, RC_SCENERY_VAR_SCALE, {1, 1, 1});
    type(editor, SSI_SCALE, "3");
    EXPECT_DOUBLE_EQ(vec(y, RC_SCENERY_VAR_SCALE).x, 1.0);
}

}   // namespace
