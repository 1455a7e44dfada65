// The interactive entity locator (kind 93): elevations, the view through
// the light, picking a point and the light's points typed.

#include "locator/loc_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/riselect.h"
#include "quarn/rixform.h"

namespace {

using locfix::Point;

// Exercises the interactive locator, whose preview shows the scene from a chosen elevation or
// through the light, and which can take a point from a pick. SetUp gives the lamp a location and a
// target and makes it current, because the locator takes the current light when it is created; a
// test wanting another start changes that before openInteractive. The tests choose elevations,
// press the light view command or send pick notices, then read the pinhole of the preview's
// session view and the light's points. Refresh counts tell an animated change of view from an
// immediate one.
class LocInteractiveTest : public locfix::Fixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(locfix::Fixture::SetUp());
        setPoint(lamp, RC_LOCATOR_VAR_LOCATION, {10.0, -20.0, 30.0});
        setPoint(lamp, RC_LOCATOR_VAR_TARGET, {0.0, 0.0, 0.0});
        makeCurrent(lamp);
    }
};

TEST_F(LocInteractiveTest, CreationTakesTheCurrentLightAndTheIsometricElevation) {
    RcEntityLocatorInteractive *loc = openInteractive();
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->Light(), lamp);
    ASSERT_NE(loc->Preview(), nullptr);
    EXPECT_NE(loc->PreviewSessionView(), nullptr);
    EXPECT_NE(loc->RenderStyle(), nullptr);
    EXPECT_EQ(loc->Elevation(), RC_ELEVATION_ISOMETRIC);
    EXPECT_EQ(chosen(loc), RC_ELEVATION_ISOMETRIC);
    EXPECT_TRUE(loc->Animate());
    // The edits here show two decimals, unlike the plain locator, which shows 10 for the same
    // value.
    EXPECT_EQ(text(loc, RC_LOCATORI_SOURCE_X), "10.00");
    EXPECT_EQ(text(loc, RC_LOCATORI_SOURCE_X + 1), "-20.00");
    const auto p = pinhole(loc->PreviewSessionView());
    ASSERT_TRUE(p.ok);
    // The isometric view looks towards negative x and positive y with z up, in the same units as
    // its dimension of 60.
    EXPECT_FLOAT_EQ(p.to[0], -1.0f);
    EXPECT_FLOAT_EQ(p.to[1], 1.0f);
    EXPECT_FLOAT_EQ(p.up[2], 1.0f);
    EXPECT_EQ(p.projection, 1u);
    EXPECT_DOUBLE_EQ(p.dimension, 60.0);
}

TEST_F(LocInteractiveTest, SeparatorsAndCustomKeepThePreviousElevation) {
    RcEntityLocatorInteractive *loc = openInteractive();
    ASSERT_NE(loc, nullptr);
    // Leaves the isometric view of creation first; otherwise a fall back to the default could not
    // be told from keeping the previous choice.
    choose(loc, RC_ELEVATION_TOP);
    EXPECT_EQ(loc->Elevation(), RC_ELEVATION_TOP);
    void *view = viewOf(loc->PreviewSessionView());
    for (int item : {RC_ELEVATION_CUSTOM, RC_ELEVATION_SEPARATOR}) {
        choose(loc, item);
        EXPECT_EQ(loc->Elevation(), RC_ELEVATION_TOP) << item;
        EXPECT_EQ(chosen(loc), RC_ELEVATION_TOP) << item;
        // The same pointer means the view was not even replaced by an equal one.
        EXPECT_EQ(viewOf(loc->PreviewSessionView()), view) << item;
    }
}

TEST_F(LocInteractiveTest, FixedElevationsAreSetAtOnceAndPlanMovesIn25Steps) {
    RcEntityLocatorInteractive *loc = openInteractive();
    ASSERT_NE(loc, nullptr);
    // Every fixed view looks from the origin along one axis. Z is up except for top and bottom,
    // which look along z and so need y or -y as their up vector.
    struct Case {
        int item;
        Point to, up;
    } cases[] = {
        {RC_ELEVATION_FRONT, {0, 1, 0}, {0, 0, 1}},  {RC_ELEVATION_BACK, {0, -1, 0}, {0, 0, 1}},
        {RC_ELEVATION_TOP, {0, 0, -1}, {0, 1, 0}},   {RC_ELEVATION_BOTTOM, {0, 0, 1}, {0, -1, 0}},
        {RC_ELEVATION_LEFT, {1, 0, 0}, {0, 0, 1}},   {RC_ELEVATION_RIGHT, {-1, 0, 0}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        // Only the difference counts, since creation and the earlier rows have refreshed the
        // preview already.
        const unsigned before = loc->Refreshes();
        choose(loc, c.item);
        EXPECT_EQ(loc->Refreshes() - before, 1u) << c.item;
        const auto p = pinhole(loc->PreviewSessionView());
        ASSERT_TRUE(p.ok) << c.item;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(p.from[i], 0.0f) << c.item;
            EXPECT_FLOAT_EQ(p.to[i], (float)c.to[i]) << c.item;
            EXPECT_FLOAT_EQ(p.up[i], (float)c.up[i]) << c.item;
        }
    }
    // Plan looks down on the session view's aim point from one up-vector
    // above it, after 25 steps of the preview's current view.
    RtView sessionView = RiViewCreate();
    ASSERT_NE(sessionView, nullptr);
    // The from point is off the expected answer on purpose: plan takes just the aim (1, 2, 3) from
    // this view and puts the camera one up vector above it, at (1, 2, 4).
    const RtPoint from = {0, -10, 0}, to = {1, 2, 3};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(sessionView, from, to, up, RI_VIEW_PARALLEL, 60.0), 0u);
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = sessionView;
    // Stored without naming an entity and under a different variable from the one pinhole reads,
    // so the preview's own view is still the last fixed elevation when plan starts moving.
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(nullptr, 0xC0800Du, &d)));
    const unsigned before = loc->Refreshes();
    choose(loc, RC_ELEVATION_PLAN);
    EXPECT_EQ(loc->Refreshes() - before, 26u);   // 25 steps, then the update
    EXPECT_EQ(loc->Elevation(), RC_ELEVATION_PLAN);
    const auto p = pinhole(loc->PreviewSessionView());
    ASSERT_TRUE(p.ok);
    const float aim[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(p.to[i], aim[i]) << i;
        EXPECT_FLOAT_EQ(p.from[i], aim[i] + up[i]) << i;
    }
}

TEST_F(LocInteractiveTest, SideWithoutALightLeavesTheCameraAsItWas) {
    // Has to come before the locator is opened, which would otherwise take the lamp.
    makeCurrent(nullptr);
    RcEntityLocatorInteractive *loc = openInteractive();
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->Light(), nullptr);
    // Puts the camera in a known place; side must then keep both the view pointer and its pinhole.
    choose(loc, RC_ELEVATION_FRONT);
    void *view = viewOf(loc->PreviewSessionView());
    const auto before = pinhole(loc->PreviewSessionView());
    const unsigned refreshes = loc->Refreshes();
    choose(loc, RC_ELEVATION_SIDE);
    EXPECT_EQ(viewOf(loc->PreviewSessionView()), view);
    const auto after = pinhole(loc->PreviewSessionView());
    ASSERT_TRUE(before.ok && after.ok);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(after.to[i], before.to[i]);
    // A single refresh, where an animated change such as plan needs 26.
    EXPECT_EQ(loc->Refreshes() - refreshes, 1u);   // no animation
}

TEST_F(LocInteractiveTest, LightViewOnAndOffRestoresTheSessionViewAndDestroysTheCopy) {
    RcEntityLocatorInteractive *loc = openInteractive();
    ASSERT_NE(loc, nullptr);
    RtEntity *saved = loc->PreviewSessionView();
    ASSERT_NE(saved, nullptr);
    RtEntityRef *list = nullptr;
    // Counts the session's entities before the light view is switched on, to show later that the
    // copy left nothing behind. The returned list is the caller's to destroy.
    const RtInt32 entitiesBefore = RiEntityGetChildren(session, RI_ENTITY_MASK_ALL, 1, &list);
    RiEntityRefDestroy(list);
    loc->RFM_ButtonPress(nullptr, RC_LOCATORI_CMD_LIGHT_VIEW);
    ASSERT_TRUE(loc->LightView());
    RtEntity *copy = loc->LightViewCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, saved);
    // The preview works on a copy while the light view is on, so the saved session view is there
    // unchanged to go back to.
    EXPECT_EQ(loc->PreviewSessionView(), copy);
    EXPECT_EQ(loc->MouseMode(), 1);
    loc->RFM_ButtonPress(nullptr, RC_LOCATORI_CMD_LIGHT_VIEW);
    EXPECT_FALSE(loc->LightView());
    EXPECT_EQ(loc->PreviewSessionView(), saved);
    EXPECT_EQ(loc->LightViewCopy(), nullptr);
    EXPECT_TRUE(RiEntityIsDestroyed(copy));
    list = nullptr;
    // The copy's destruction is checked twice: through its own pointer above and through the
    // session being back at its former number of entities.
    EXPECT_EQ(RiEntityGetChildren(session, RI_ENTITY_MASK_ALL, 1, &list), entitiesBefore);
    RiEntityRefDestroy(list);
}

TEST_F(LocInteractiveTest, APickedTargetIsTheCentreOfTheTransformedBox) {
    RcEntityLocatorInteractive *loc = openInteractive();
    ASSERT_NE(loc, nullptr);
    RtPrim *prim = RiPrimitiveCreate(nullptr, RI_PRIM_POLYGON);
    ASSERT_NE(prim, nullptr);
    // Lower and upper bound for x, y and z in turn, so the centre is (1, 2, 0.5). The translation
    // by (100.25, 0, -3) takes it to (101.25, 2, -2.5).
    const double bounds[6] = {0, 2, 0, 4, 0, 1};
    ASSERT_FALSE(RI_STATUS_FAILED(RiPrimitiveSetBounds(prim, bounds)));
    RtTransform *t = RiTransformCreate();
    const RtVector offset = {100.25, 0, -3};
    ASSERT_EQ(RiTransformTranslate(t, offset), 0u);
    ASSERT_EQ(RiPrimitiveSetTransform(prim, t), 0u);
    RiTransformDestroy(t);
    RtPickResult *result = RiPickResultCreate();
    ASSERT_NE(result, nullptr);
    RtData value{};
    value.type = RI_TYPE_GENERICPTR;
    value.u.ptr = prim;
    ASSERT_EQ(RiPickResultSet(result, RI_PICK_ITEM_PRIMITIVE, &value), 0u);

    loc->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_BN_CLICKED << 16 | RC_LOCATORI_SELECT_TARGET),
                     (WnLParam)loc->GetDlgItem(RC_LOCATORI_SELECT_TARGET)->m_hWnd);
    // 2 means the next pick sets the target. The notice below uses the mode up and returns it to
    // 0, so one click serves one pick.
    EXPECT_EQ(loc->PickMode(), 2);
    // The session view comes first, then the position, and the pick result in the fifth place. The
    // array has to outlive the message, which is sent again further down.
    uintptr_t args[16] = {(uintptr_t)loc->PreviewSessionView(), 10, 10, 0, (uintptr_t)result};
    RcNotifyMessage m{RiSessionGet(), 508, nullptr, args};
    RfSendGenMsgToWindow(loc, RFM_ID_NOTIFY, (RtMessageValue)&m, 0, 0, 0);
    EXPECT_EQ(loc->PickMode(), 0);
    const Point target = point(lamp, RC_LOCATOR_VAR_TARGET);
    EXPECT_DOUBLE_EQ(target[0], 101.0);   // 101.25 at three digits
    EXPECT_DOUBLE_EQ(target[1], 2.0);
    EXPECT_DOUBLE_EQ(target[2], -2.5);
    const Point source = point(lamp, RC_LOCATOR_VAR_LOCATION);
    EXPECT_DOUBLE_EQ(source[0], 10.0);

    // A pick without a primitive changes no point.
    loc->SendMessage(WN_WM_COMMAND, (WnWParam)((uint32_t)WN_BN_CLICKED << 16 | RC_LOCATORI_SELECT_SOURCE),
                     (WnLParam)loc->GetDlgItem(RC_LOCATORI_SELECT_SOURCE)->m_hWnd);
    // The notice still points at the same result object, so exchanging its primitive for null
    // turns it into a pick that hit nothing. The mode ends all the same.
    value.u.ptr = nullptr;
    RiPickResultSet(result, RI_PICK_ITEM_PRIMITIVE, &value);
    RfSendGenMsgToWindow(loc, RFM_ID_NOTIFY, (RtMessageValue)&m, 0, 0, 0);
    EXPECT_EQ(loc->PickMode(), 0);
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_LOCATION)[0], 10.0);
    // The result goes before the primitive it was made to refer to.
    RiPickResultDestroy(result);
    RiPrimitiveDestroy(prim);
}

TEST_F(LocInteractiveTest, TypingWritesTheChangedPointAndOtherMessagesAreRefused) {
    // Set before opening, with more digits than the locator keeps, so that an unwanted write of
    // the target would show.
    setPoint(lamp, RC_LOCATOR_VAR_TARGET, {4.5678, 0.0, 0.0});
    RcEntityLocatorInteractive *loc = openInteractive();
    ASSERT_NE(loc, nullptr);
    type(loc, RC_LOCATORI_SOURCE_X + 2, "1234.5");
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_LOCATION)[2], 1230.0);
    EXPECT_EQ(text(loc, RC_LOCATORI_SOURCE_X + 2), "1230.00");
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_TARGET)[0], 4.5678);
    EXPECT_EQ(RfSendGenMsgToWindow(loc, 0xC00C9u, 0, 0, 0, 0), 0x40000002u);
}

}   // namespace
