// The entity locator (kind 90): three-digit points of the current light,
// typed or dragged, and the notices it follows.

#include <cstdio>

#include "locator/loc_fixture.h"

namespace {

using locfix::Point;

// Exercises the plain locator, which shows the current light's location and target in edits with a
// swatch for each of the six coordinates. The tests set a light's points, open the locator, then
// type, drag or send notices, and compare three places: the light's variables, the edits' text and
// the messages the host recorded. Index 0 to 2 of Swatch and Value is the source's x, y, z, and 3
// to 5 the target's. The light has to be made current before the locator is opened, since opening
// takes it over.
class LocEntityTest : public locfix::Fixture {};

TEST(LocRoundTest, KeepsThreeSignificantDigitsAsPrintfAndScanfDo) {
    struct Case {
        double in, out;
    } cases[] = {
        {1234.5, 1230.0}, {0.012345, 0.0123}, {-98765.0, -98800.0}, {0.0, 0.0}, {1.005, 1.0}, {2.5, 2.5}, {9996.0, 1.0e4},
    };
    for (const Case &c : cases) {
        char text[32];
        // One digit before the point and two after it make three significant digits: 1234.5 prints
        // as 1.23e+03 and reads back as 1230. With 9996 the rounding carries into a new power of
        // ten, 1.00e+04.
        std::snprintf(text, sizeof text, "%.2e", c.in);
        double expected = 0.0;
        std::sscanf(text, "%lf", &expected);
        // Exact equality with the printed and reread value, so even a difference in the last bit
        // fails; the next check compares with the literal within gtest's small tolerance.
        EXPECT_EQ(RfLocatorRound(c.in), expected) << c.in;
        EXPECT_DOUBLE_EQ(RfLocatorRound(c.in), c.out) << c.in;
    }
}

TEST_F(LocEntityTest, ShowsTheCurrentLightAtThreeDigits) {
    setPoint(lamp, RC_LOCATOR_VAR_LOCATION, {1234.5, -2.0, 0.012345});
    setPoint(lamp, RC_LOCATOR_VAR_TARGET, {0.0, 10.0, 20.0});
    makeCurrent(lamp);
    RcEntityLocator *loc = openLocator();
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->Light(), lamp);
    EXPECT_TRUE(loc->SourceValid() && loc->TargetValid());
    EXPECT_EQ(text(loc, RC_LOCATOR_SOURCE_X), "1230");
    EXPECT_EQ(text(loc, RC_LOCATOR_SOURCE_Z), "0.0123");
    EXPECT_EQ(text(loc, RC_LOCATOR_TARGET_Z), "20");
    for (int i = 0; i < 6; ++i) EXPECT_NE(loc->Swatch(i), nullptr) << i;
    EXPECT_TRUE(enabled(loc, RC_LOCATOR_SOURCE_GROUP));
    EXPECT_TRUE(enabled(loc, 50028));
}

TEST_F(LocEntityTest, TypingWritesOnlyTheChangedPointAtThreeDigits) {
    setPoint(lamp, RC_LOCATOR_VAR_LOCATION, {1.0, 2.0, 3.0});
    // 4.5678 has more than three digits on purpose: had the locator written the target back along
    // with the source, it would have become 4.57.
    setPoint(lamp, RC_LOCATOR_VAR_TARGET, {4.5678, 5.0, 6.0});
    makeCurrent(lamp);
    RcEntityLocator *loc = openLocator();
    ASSERT_NE(loc, nullptr);
    // Forgets what opening the locator sent, so the checks below see only messages caused by
    // typing.
    host.messages.clear();
    type(loc, RC_LOCATOR_SOURCE_X, "1234.5");
    const Point source = point(lamp, RC_LOCATOR_VAR_LOCATION);
    EXPECT_DOUBLE_EQ(source[0], 1230.0);
    EXPECT_DOUBLE_EQ(source[1], 2.0);
    EXPECT_EQ(text(loc, RC_LOCATOR_SOURCE_X), "1230");
    // The target, untouched, keeps its full value in the light.
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_TARGET)[0], 4.5678);
    EXPECT_EQ(host.firstValues(RFM_ID_UPDATEPREVIEW), "0");

    type(loc, RC_LOCATOR_TARGET_Y, "0.012345");
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_TARGET)[1], 0.0123);
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_LOCATION)[0], 1230.0);
}

TEST_F(LocEntityTest, TextThatIsNoNumberLeavesTheLightAlone) {
    setPoint(lamp, RC_LOCATOR_VAR_LOCATION, {1.0, 2.0, 3.0});
    makeCurrent(lamp);
    RcEntityLocator *loc = openLocator();
    ASSERT_NE(loc, nullptr);
    type(loc, RC_LOCATOR_SOURCE_Y, "abc");
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_LOCATION)[1], 2.0);
    // Index 1 is the source's y: the locator's own value went back to the light's as well, not to
    // the 0 a failed conversion might give.
    EXPECT_DOUBLE_EQ(loc->Value(1), 2.0);
}

TEST_F(LocEntityTest, DraggingASwatchMovesItsValueByStepTimesPixels) {
    setPoint(lamp, RC_LOCATOR_VAR_LOCATION, {1.0, 2.0, 3.0});
    setPoint(lamp, RC_LOCATOR_VAR_TARGET, {4.0, 5.0, 6.0});
    makeCurrent(lamp);
    RcEntityLocator *loc = openLocator();
    ASSERT_NE(loc, nullptr);
    RcThumbEdit *targetZ = loc->Swatch(5);
    ASSERT_NE(targetZ, nullptr);
    host.messages.clear();
    // The press at x 10 fixes the start and a step of 0.25 per pixel. Moving to 14 adds 4 * 0.25 =
    // 1, so 6 becomes 7; releasing at 6 takes off 8 * 0.25 = 2, which leaves 5.
    EXPECT_EQ(swatch(loc, targetZ, WN_WM_LBUTTONDOWN, 10, 0.25), 0u);
    EXPECT_EQ(swatch(loc, targetZ, WN_WM_MOUSEMOVE, 14), 0u);   // +1
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_TARGET)[2], 7.0);
    EXPECT_EQ(swatch(loc, targetZ, WN_WM_MOUSEMOVE, 14), 0u);   // same x: nothing
    EXPECT_EQ(swatch(loc, targetZ, WN_WM_LBUTTONUP, 6), 0u);    // -2
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_TARGET)[2], 5.0);
    // One for the move and one for the release, which moves the value too; the press and the
    // repeated x sent none.
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 2);
    // The drag ended: further moves change nothing.
    EXPECT_EQ(swatch(loc, targetZ, WN_WM_MOUSEMOVE, 40), 0u);
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_TARGET)[2], 5.0);
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_LOCATION)[2], 3.0);
    EXPECT_EQ(text(loc, RC_LOCATOR_TARGET_Z), "5");
    // Other general messages are refused.
    EXPECT_EQ(RfSendGenMsgToWindow(loc, 0xC00C9u, 0, 0, 0, 0), 0x40000002u);
}

TEST_F(LocEntityTest, FollowsOtherLightsButNotItsOwnWrites) {
    setPoint(lamp, RC_LOCATOR_VAR_LOCATION, {1.0, 2.0, 3.0});
    makeCurrent(lamp);
    RcEntityLocator *loc = openLocator();
    ASSERT_NE(loc, nullptr);
    // The count of reads shows whether the locator fetched the light again. Its own write must not
    // cause a fetch, and following must be on again afterwards.
    const unsigned reads = loc->Reads();
    type(loc, RC_LOCATOR_SOURCE_X, "8");
    EXPECT_EQ(loc->Reads(), reads);
    EXPECT_TRUE(loc->Following());
    // A change of the light made elsewhere, announced for another light.
    setPoint(lamp, RC_LOCATOR_VAR_LOCATION, {9.0, 9.0, 9.0});
    // The notice names the other light, yet the locator reads its own one again and so finds the 9
    // written behind its back.
    notify(loc, 302, other);
    EXPECT_GT(loc->Reads(), reads);
    EXPECT_DOUBLE_EQ(loc->Value(0), 9.0);
    EXPECT_EQ(text(loc, RC_LOCATOR_SOURCE_X), "9");
    // Notices about other kinds of entity are not followed.
    const unsigned now = loc->Reads();
    notify(loc, 302, session);
    EXPECT_EQ(loc->Reads(), now);
}

TEST_F(LocEntityTest, SetEntityTakesLightsOnlyAndMakesThemCurrent) {
    setPoint(other, RC_LOCATOR_VAR_LOCATION, {7.0, 8.0, 9.0});
    makeCurrent(lamp);
    RcEntityLocator *loc = openLocator();
    ASSERT_NE(loc, nullptr);
    // The material goes to keep so that TearDown destroys it. Being no light, it is turned away
    // below and the lamp stays.
    RtEntity *material = keep(RiEntityCreateMaterial((RtConstGString) "M", RiMaterialCreate()));
    ASSERT_NE(material, nullptr);
    loc->RFM_SetEntity(material, 1);
    EXPECT_EQ(loc->Light(), lamp);
    loc->RFM_SetEntity(other, 1);
    EXPECT_EQ(loc->Light(), other);
    EXPECT_EQ(currentLight(), other);
    EXPECT_EQ(text(loc, RC_LOCATOR_SOURCE_Z), "9");
}

TEST_F(LocEntityTest, WithoutALightNothingIsWritten) {
    setPoint(lamp, RC_LOCATOR_VAR_LOCATION, {1.0, 2.0, 3.0});
    makeCurrent(nullptr);
    RcWidgetEntityLocator *wrapper = nullptr;
    RcEntityLocator *loc = openLocator(&wrapper);
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->Light(), nullptr);
    host.messages.clear();
    // Typing and a drag of 5 pixels at step 1 would both alter x if a light were set. The lamp
    // must keep its 1, and the host must hear of no preview update.
    type(loc, RC_LOCATOR_SOURCE_X, "5");
    EXPECT_EQ(swatch(loc, loc->Swatch(0), WN_WM_LBUTTONDOWN, 0, 1.0), 0u);
    EXPECT_EQ(swatch(loc, loc->Swatch(0), WN_WM_LBUTTONUP, 5), 0u);
    EXPECT_DOUBLE_EQ(point(lamp, RC_LOCATOR_VAR_LOCATION)[0], 1.0);
    EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 0);
    // Writing with no light answers the same refusal status as a general message the locator does
    // not handle.
    EXPECT_EQ(loc->WriteLight(), 0x40000002u);
    // The level option is taken and changes nothing.
    wrapper->SetLevel(3);
    EXPECT_EQ(loc->Light(), nullptr);
}

}   // namespace
