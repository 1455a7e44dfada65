// The side view: the top of the circle puts the light straight above its
// aim point, a mouse far outside moves it along the circle by angle, a
// click at the centre or a view without a radius leaves the light alone,
// and a refused entity leaves the view without a light.

#include <cmath>

#include "lpt_fixture.h"

namespace {

using lptfix::Point;

// Checks how the side view turns the mouse's angle around the circle's centre into the light's
// elevation above its aim point. A drag keeps the distance to the aim and the horizontal line the
// light stands on, so the expected points follow from the start position and the mouse offset
// alone. Tests place the light, open a view through the fixture, send mouse messages and compare
// the light's points and the host's recorded messages. The last test covers layout and visibility
// instead, with a plan and a side view in one host.
class LightPlaceSide : public lptfix::Fixture {};

}   // namespace

// The offset from aim to light is (2.5, 1.25, 1.875), so L is about 3.366 and the light must end
// at about (0.5, -0.25, 3.491). Both studio settings expect the same point, because the frame of
// the fixture's camera has the world's axes.
TEST_F(LightPlaceSide, TopOfTheCirclePutsTheLightStraightAboveAtTheSameDistance) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed in the world" : "camera frame");
        setFixed(fixed);
        const Point aim = {0.5, -0.25, 0.125}, position = {3, 1, 2};
        placeLight(position, aim);
        widgets.clear();
        RcInterPlacePlan *view = open<RcWidgetLightInteractiveSide>();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->Interactive(), 1);
        const int cx = view->Centre().x, cy = view->Centre().y, R = view->Radius();
        // Opening the view may have sent messages too; clearing them makes the counts below cover
        // the drag alone.
        host.ups.clear();
        drag(view, {{cx, cy - R}});
        const Point p = point(light, 96);
        const double L = distance(position, aim);
        EXPECT_NEAR(p[0], aim[0], 1e-9);
        EXPECT_NEAR(p[1], aim[1], 1e-9);
        EXPECT_NEAR(p[2], aim[2] + L, 1e-9);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(point(light, 97)[i], aim[i], 1e-12);
        // A release without a move still writes and ends with a final preview.
        EXPECT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), 2u);
        // The press and the release each report a change, which makes two, but only the release
        // sends a preview. The ASSERT guards the index [0] on the next line.
        ASSERT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 1u);
        EXPECT_EQ(host.of(RFM_ID_UPDATEPREVIEW)[0].a, 0u);
    }
}

// For the offset (1000, -1000) sine and cosine are both about 0.707, so the light goes from (3, 4,
// 0) to about (2.121, 2.828, 3.536). For (-700, -3000) the cosine is about -0.227, which puts it
// on the other side of the aim at about (-0.682, -0.909, 4.869).
TEST_F(LightPlaceSide, MouseFarOutsideMovesTheLightAlongTheCircleByAngle) {
    const Point aim = {0, 0, 0}, position = {3, 4, 0};
    struct Case {
        int dx, dy;
    } const cases[] = {{1000, -1000}, {5000, 2000}, {-700, -3000}};
    RcInterPlacePlan *view = open<RcWidgetLightInteractiveSide>();
    ASSERT_NE(view, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
        placeLight(position, aim);
        // Makes the view take the light as just placed instead of where the previous case's drag
        // left it.
        view->Redraw(0);
        const int cx = view->Centre().x, cy = view->Centre().y;
        // The mouse far outside: the marker stays on the circle.
        mouse(view, WN_WM_LBUTTONDOWN, cx + 10, cy);
        mouse(view, WN_WM_MOUSEMOVE, cx + c.dx, cy + c.dy);
        const double mx = view->Marker().x - cx, my = view->Marker().y - cy;
        // The marker has whole pixel coordinates; an error below one pixel in each direction adds
        // up to less than 1.5.
        EXPECT_NEAR(std::hypot(mx, my), view->Radius(), 1.5);
        mouse(view, WN_WM_LBUTTONUP, cx + c.dx, cy + c.dy);
        const Point p = point(light, 96);
        // Screen y grows downwards, so the sign is turned to make a mouse above the centre give a
        // positive elevation.
        const double sinE = -c.dy / std::hypot(c.dx, c.dy);
        const double cosE = (c.dx < 0 ? -1 : 1) * std::sqrt(1 - sinE * sinE);
        EXPECT_NEAR(distance(p, aim), 5.0, 1e-9);
        // The tolerance is far finer than a pixel, so the elevation has to come from the mouse
        // position and not from the rounded marker.
        EXPECT_NEAR(p[2], 5.0 * sinE, 1e-9);
        // The horizontal direction is kept, reversed when the mouse is left.
        EXPECT_NEAR(p[0], 3.0 * cosE, 1e-9);
        EXPECT_NEAR(p[1], 4.0 * cosE, 1e-9);
    }
}

// At the centre the mouse has no direction, and with a radius of 0 there is no circle to drag on,
// so neither case yields an angle to write.
TEST_F(LightPlaceSide, CentreClickAndNoRadiusLeaveTheLightAlone) {
    const Point position = {1, 2, 3}, aim = {0, 0, 0};
    struct Case {
        const char *what;
        int size;
    } const cases[] = {{"a click at the centre", 200}, {"no radius", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        placeLight(position, aim);
        widgets.clear();
        RcInterPlacePlan *view = open<RcWidgetLightInteractiveSide>(c.size, c.size);
        ASSERT_NE(view, nullptr);
        host.ups.clear();
        const int cx = view->Centre().x, cy = view->Centre().y;
        drag(view, {{cx, cy}});
        // Compared exactly, not within a tolerance: even writing back the same point with rounding
        // would fail here.
        EXPECT_EQ(point(light, 96), position);
        EXPECT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), 0u);
    }
}

// Unlike the plan view, which keeps its light when it refuses an entity, the side view lets go of
// the one it had.
TEST_F(LightPlaceSide, SetEntityWithAnotherKindLeavesNoLight) {
    RcInterPlacePlan *view = open<RcWidgetLightInteractiveSide>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Light(), light);
    EXPECT_EQ(widgets.back()->SetEntity(studio, 0), 0x40000002u);
    EXPECT_EQ(view->Light(), nullptr);
}

TEST_F(LightPlaceSide, ViewsFitSideBySideAndHideForLightsOfAnotherShader) {
    RcInterPlacePlan *plan = open<RcWidgetLightInteractivePlan>();
    RcInterPlacePlan *side = open<RcWidgetLightInteractiveSide>();
    ASSERT_NE(plan, nullptr);
    ASSERT_NE(side, nullptr);
    const int a = RfApp()->GetMetrics(RC_METRIC_MARGIN_X), b = RfApp()->GetMetrics(RC_METRIC_MARGIN_Y);
    WnRect client{};
    host.GetClientRect(&client);
    // With a client width of 620 and a margin a of 10, half is 300: the plan starts at 10, the
    // side view at 320, and both are 280 wide.
    const int half = (client.right - 2 * a) / 2;
    struct Case {
        RcInterPlacePlan *view;
        int x, size;
    } const cases[] = {{plan, a, half - 2 * a}, {side, 2 * a + half, half - 2 * a}};
    for (const Case &c : cases) {
        // open put both views at (0, 0) with a size of 200; this call lays them out from the
        // host's client area.
        ASSERT_EQ(c.view->RFM_ParentNotify(0), 0u);
        WnRect r{};
        c.view->GetWindowRect(&r);
        WnPoint topLeft{r.left, r.top};
        // GetWindowRect gives screen coordinates, so the corner is converted before it is compared
        // with a position in the host.
        WnScreenToClient(host.m_hWnd, &topLeft);
        EXPECT_EQ(topLeft.x, c.x);
        EXPECT_EQ(topLeft.y, b);
        EXPECT_EQ(r.right - r.left, c.size);
        EXPECT_EQ(r.bottom - r.top, c.size);
        ASSERT_NE(c.view->Caption(), nullptr);
        WnRect caption{};
        c.view->Caption()->GetWindowRect(&caption);
        EXPECT_EQ(caption.top, r.bottom + 3);
        EXPECT_EQ(caption.bottom - caption.top, 25);
        EXPECT_TRUE(c.view->IsWindowVisible());
    }
    // A point light has no aim: neither view shows it or lets it be dragged.
    RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(shader, nullptr);
    RtEntity *point = RiEntityCreateLight((RtConstGString) "Bulb", shader);
    ASSERT_NE(point, nullptr);
    for (const Case &c : cases) {
        // The entity is set through the widget, so the loop looks up the one that holds this view.
        // A point light is accepted with status 0, unlike the studio, and is merely not shown.
        for (auto &w : widgets)
            if (w->GetWindow() == c.view) EXPECT_EQ(w->SetEntity(point, 0), 0u);
        EXPECT_EQ(c.view->Interactive(), 0);
        EXPECT_FALSE(c.view->IsWindowVisible());
        EXPECT_FALSE(c.view->Caption()->IsWindowVisible());
    }
    // The widgets still hold the point light, so they go before it is destroyed.
    widgets.clear();
    RiEntityDestroy(point);
}
