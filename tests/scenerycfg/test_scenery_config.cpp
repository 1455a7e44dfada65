// The scenery configuration page (kind 84): typed values with their
// rounding, limits and scale links, the slider, the thumb wheels, the
// enabled states and the messages to the parent.
#include "scenerycfg/scc_fixture.h"

namespace {

using sccfix::Vec;

// Checks the page that edits a scenery's scale, offset and rotation. SetUp makes a scenery current
// and opens the page, which starts on it. Most tests call reset to write known values and have the
// page read them again, then act through an edit, the slider or a thumb wheel. The outcome is read
// from the scenery's variables and from the messages recorded by the host. Controls are addressed
// by number, and the thumb wheels by index.
constexpr int SCF_SCALE_X = 50002, SCF_SCALE_Y = 50005, SCF_SCALE_Z = 50008, SCF_OFFSET_X = 50012,
              SCF_OFFSET_Z = 50018, SCF_ROTATION = 50021, SCF_SLIDER = 50023;

class SceneryConfigurationTest : public sccfix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        y = scenery(2);
        ASSERT_NE(y, nullptr);
        setNumber(y, RC_SCENERY_VAR_LINK, RI_TYPE_ENUM, 0);
        // The scenery has to be current before the page opens, because the page looks for it at
        // that moment.
        y = makeCurrent(y);
        ASSERT_NE(y, nullptr);
        editor = open<RcWidgetSceneryEditorConfiguration, RcSceneryEditorConfiguration>();
        ASSERT_NE(editor, nullptr);
    }
    // New values of the scenery, read again by the page.
    void reset(RtEnum link, Vec scale, Vec offset, Vec rotation) {
        setNumber(y, RC_SCENERY_VAR_LINK, RI_TYPE_ENUM, link);
        setVec(y, RC_SCENERY_VAR_SCALE, scale);
        setVec(y, RC_SCENERY_VAR_OFFSET, offset);
        setVec(y, RC_SCENERY_VAR_ROTATION, rotation);
        // The writes above go straight to the scenery, so the page must be told to read it again.
        // Otherwise it would go on working from the values it had before.
        editor->RFM_EntityChanged(y, 0x2000);
    }

    RtEntity *y = nullptr;
    RcSceneryEditorConfiguration *editor = nullptr;
};

void scfExpectVec(Vec got, Vec want) {
    // The tolerance lets through tiny floating point differences, such as those in a sum of steps,
    // but not a rounding step of the page.
    EXPECT_NEAR(got.x, want.x, 1e-12);
    EXPECT_NEAR(got.y, want.y, 1e-12);
    EXPECT_NEAR(got.z, want.z, 1e-12);
}

TEST_F(SceneryConfigurationTest, StartsOnTheCurrentScenery) {
    EXPECT_EQ(editor->Scenery(), y);
}

TEST_F(SceneryConfigurationTest, TypedValuesAreRoundedLimitedAndLinked) {
    struct Case {
        const char *name;
        RtEnum link;
        int edit;
        const char *typed;
        Vec wantScale, wantOffset;
        // Only the z part is listed because x and y of the rotation must keep the values written
        // before each case.
        double wantRotationZ;
    };
    // The z scale differs from x and y so that the links can be told apart: typing 2 for y gives
    // (2, 2, 2) under link 1, (2, 2, 3) under link 2 and (1, 2, 3) under link 3.
    const Vec s0{1, 1, 3}, o0{0, 0, 0};
    // Values keep six significant digits, so 1.23456789 becomes 1.23457 and 0.1234567 becomes
    // 0.123457. Scale factors stop at 0, turning -3 into 0, and rotation stops at 180 either way.
    // Offsets have no such limit.
    const Case cases[] = {
        {"link 1 from y", 1, SCF_SCALE_Y, "2", {2, 2, 2}, o0, 10},
        {"link 1 from z", 1, SCF_SCALE_Z, "4", {4, 4, 4}, o0, 10},
        {"link 2 from y", 2, SCF_SCALE_Y, "2", {2, 2, 3}, o0, 10},
        {"link 2 from x", 2, SCF_SCALE_X, "5", {5, 5, 3}, o0, 10},
        {"link 2 from z", 2, SCF_SCALE_Z, "6", {1, 1, 6}, o0, 10},
        {"link 3 links nothing", 3, SCF_SCALE_Y, "2", {1, 2, 3}, o0, 10},
        {"negative factor", 3, SCF_SCALE_X, "-3", {0, 1, 3}, o0, 10},
        {"six significant digits", 3, SCF_SCALE_X, "1.23456789", {1.23457, 1, 3}, o0, 10},
        {"rotation above 180", 3, SCF_ROTATION, "200", s0, o0, 180},
        {"rotation below -180", 3, SCF_ROTATION, "-200.5", s0, o0, -180},
        {"fractional rotation", 3, SCF_ROTATION, "45.5", s0, o0, 45.5},
        {"offsets are not limited", 3, SCF_OFFSET_Z, "-5", s0, {0, 0, -5}, 10},
        {"offset rounded", 3, SCF_OFFSET_X, "0.1234567", s0, {0.123457, 0, 0}, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset(c.link, s0, o0, {1, 2, 10});
        // This is taken after reset, so that the two messages expected below come from the typed
        // value alone.
        const size_t before = host.ups.size();
        type(editor, c.edit, c.typed);
        scfExpectVec(vec(y, RC_SCENERY_VAR_SCALE), c.wantScale);
        scfExpectVec(vec(y, RC_SCENERY_VAR_OFFSET), c.wantOffset);
        scfExpectVec(vec(y, RC_SCENERY_VAR_ROTATION), {1, 2, c.wantRotationZ});
        EXPECT_EQ(number(y, RC_SCENERY_VAR_LINK), c.link);
        // One edit sends exactly two messages in a fixed order: first the change, naming the
        // scenery, and then the request for a new preview.
        ASSERT_EQ(host.ups.size(), before + 2);
        EXPECT_EQ(host.ups[before].id, RFM_ID_UPDATEENTITYCHANGED);
        EXPECT_EQ(host.ups[before].a, (uintptr_t)y);
        EXPECT_EQ(host.ups[before].b, 0x2000u);
        EXPECT_EQ(host.ups[before + 1].id, RFM_ID_UPDATEPREVIEW);
        EXPECT_EQ(host.ups[before + 1].a, 0u);
    }
}

TEST_F(SceneryConfigurationTest, RotationShowsOnTheSliderInWholeDegrees) {
    reset(1, {1, 1, 1}, {0, 0, 0}, {0, 0, 0});
    type(editor, SCF_ROTATION, "45.5");
    // The slider holds whole numbers and drops the half degree, while the edit and the scenery
    // keep 45.5.
    EXPECT_EQ(sliderPos(editor, SCF_SLIDER), 45);
    EXPECT_EQ(text(editor, SCF_ROTATION), "45.5");
    // In the other direction, a moved slider writes its position to the scenery and refreshes the
    // edit.
    slide(editor, SCF_SLIDER, -90);
    scfExpectVec(vec(y, RC_SCENERY_VAR_ROTATION), {0, 0, -90});
    EXPECT_EQ(text(editor, SCF_ROTATION), "-90");
}

// The same value, and text that is no number, write nothing; the refused
// text is reported to the user.
TEST_F(SceneryConfigurationTest, UnchangedOrUnreadableTextWritesNothing) {
    reset(1, {2, 2, 2}, {0, 0, 0}, {0, 0, 0});
    const size_t before = host.ups.size();
    type(editor, SCF_SCALE_X, "2");
    EXPECT_EQ(host.ups.size(), before);
    const int boxes = WnTestMessageBoxCount();
    type(editor, SCF_SCALE_X, "abc");
    EXPECT_EQ(WnTestMessageBoxCount(), boxes + 1);
    EXPECT_EQ(host.ups.size(), before);
    scfExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {2, 2, 2});
    // The page's own copy of the number must survive the refused text as well as the scenery's.
    EXPECT_DOUBLE_EQ(editor->Value(0), 2.0);
}

TEST_F(SceneryConfigurationTest, EnabledStatesFollowTypeAndLink) {
    struct Case {
        const char *name;
        RtEnum type, link;
        bool scale, rest;
    } cases[] = {
        {"box, linked", 2, 1, true, true},
        {"box, link 0", 2, 0, false, true},
        {"cyclorama, link 2", 3, 2, true, true},
        {"none", 1, 1, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The type is written before reset because reset ends with the notice that makes the page
        // read the scenery again.
        setNumber(y, RC_SCENERY_VAR_TYPE, RI_TYPE_ENUM, c.type);
        reset(c.link, {1, 1, 1}, {0, 0, 0}, {0, 0, 0});
        for (int id : {50000, SCF_SCALE_X, 50003, SCF_SCALE_Z, 50009}) EXPECT_EQ(enabled(editor, id), c.scale) << id;
        for (int id : {50010, SCF_OFFSET_X, 50013, SCF_OFFSET_Z, 50020, SCF_ROTATION, SCF_SLIDER})
            EXPECT_EQ(enabled(editor, id), c.rest) << id;
    }
    // Without a scenery nothing is enabled.
    editor->RFM_DeleteEntity(y, nullptr);
    EXPECT_EQ(editor->Scenery(), nullptr);
    EXPECT_FALSE(enabled(editor, SCF_OFFSET_X));
}

TEST_F(SceneryConfigurationTest, ThumbDragsMoveTheirRows) {
    reset(1, {1, 1, 1}, {0, 0, 0}, {0, 0, 0});
    RcThumbEdit *scaleY = editor->Thumb(1), *offsetZ = editor->Thumb(5);
    ASSERT_NE(scaleY, nullptr);
    ASSERT_NE(offsetZ, nullptr);
    EXPECT_EQ(thumb(editor, scaleY, WN_WM_LBUTTONDOWN, 10, 0.25), 0u);
    // The wheel moved from 10 to 14, and 4 steps of 0.25 add 1 to the scale of 1. The step came
    // with the press and still holds for the move.
    EXPECT_EQ(thumb(editor, scaleY, WN_WM_MOUSEMOVE, 14), 0u);
    scfExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {2, 2, 2});   // linked: all three
    // From the press at 10 this is 110 steps down, which would give 1 - 27.5 = -26.5, so the limit
    // of 0 applies to drags too.
    thumb(editor, scaleY, WN_WM_LBUTTONUP, -100);
    scfExpectVec(vec(y, RC_SCENERY_VAR_SCALE), {0, 0, 0});   // below 0: 0
    thumb(editor, offsetZ, WN_WM_LBUTTONDOWN, 0, 0.1);
    // A release applies its own position even without a move before it: -33 steps of 0.1 give
    // -3.3.
    thumb(editor, offsetZ, WN_WM_LBUTTONUP, -33);
    scfExpectVec(vec(y, RC_SCENERY_VAR_OFFSET), {0, 0, -3.3});
    // One move and two releases make three previews. The presses add none, and neither did opening
    // the page or resetting it.
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 3u);
    // A wheel that is not the page's, and other messages, are refused.
    EXPECT_EQ(thumb(editor, nullptr, WN_WM_LBUTTONDOWN, 0, 1.0), 0x40000002u);
    EXPECT_EQ(editor->RFM_GenUserMsg(0xC00CA, 0, 0, 0), 0x40000002u);
}

TEST_F(SceneryConfigurationTest, FollowsTheSceneryItIsGiven) {
    // This scenery is not the session's current one, so the page has to follow what it is handed.
    RtEntity *other = scenery(3);
    setVec(other, RC_SCENERY_VAR_OFFSET, {0, 0, 7});
    editor->RFM_SetEntity(other, 1);
    EXPECT_EQ(editor->Scenery(), other);
    EXPECT_EQ(text(editor, SCF_OFFSET_Z), "7");
    // An exchange with a code takes the new scenery; code 0 without one
    // clears it.
    editor->RFM_ExchangeEntity(other, y, 0x800);
    EXPECT_EQ(editor->Scenery(), y);
    editor->RFM_ExchangeEntity(y, nullptr, 0);
    EXPECT_EQ(editor->Scenery(), nullptr);
    editor->RFM_SetEntity(y, 1);
    // The parent is null here, and the page still lets go of its scenery because the removed
    // entity matches.
    editor->RFM_RemoveEntity(nullptr, y);
    EXPECT_EQ(editor->Scenery(), nullptr);
}

}   // namespace
