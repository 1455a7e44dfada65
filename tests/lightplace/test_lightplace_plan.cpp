// The plan view: the write-back from a dragged marker keeps the light's
// distance and takes the marker's polar angle; a press without a move
// leaves the light where it is; the camera frame and its round trip; a
// view without a radius leaves the light alone; the picture of a known
// camera and box.

#include <cmath>

#include "lpt_fixture.h"

// Fontconfig keeps its caches to the end of the process.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

using lptfix::Point;

class LightPlacePlan : public lptfix::Fixture {};

// The pixel colours (0x00RRGGBB) of the view's window.
uint32_t lptPixel(RcInterPlacePlan *view, int x, int y) {
    uint32_t pixel = 0xDEADBEEF;
    EXPECT_NE(WnTestReadSurface(view->m_hWnd, x, y, 1, 1, &pixel), 0);
    return pixel & 0xFFFFFFu;
}

// Whether a pixel of the colour lies within one pixel of (x, y).
bool lptNear(RcInterPlacePlan *view, int x, int y, uint32_t colour) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (lptPixel(view, x + dx, y + dy) == colour) return true;
    return false;
}

}   // namespace

TEST_F(LightPlacePlan, CameraFrameLooksFromTheModelTowardsTheCameraAndRoundTrips) {
    setCamera({3, -7, 2}, {0.5, 0.25, -1}, {0, 0, 1});
    RtData view{};
    ASSERT_EQ(RiEntityGetVariable(session, 0xC0800Du, &view), 0u);
    const double centre[3] = {0.5, -1.5, 2.0};
    RcPlaceFrame frame;
    ASSERT_EQ(RfPlaceFrameFromCamera(static_cast<RtView>(view.u.ptr), centre, &frame), 0u);
    // X points towards the camera (horizontally), Y to its right, Z up.
    const double toCamera[3] = {3 - 0.5, -7 - 0.25, 0};
    EXPECT_GT(frame.row[0][0] * toCamera[0] + frame.row[0][1] * toCamera[1], 0.0);
    EXPECT_NEAR(frame.row[2][2], 1.0, 1e-12);
    const Point points[] = {{0, 0, 0}, {1e3, -2e3, 5}, {-3.25, 0.125, 7}, {0.5, -1.5, 2.0}};
    for (const Point &p : points) {
        double local[3], back[3];
        RfPlaceFrameToFrame(frame, p.data(), local);
        RfPlaceFrameToWorld(frame, local, back);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], p[i], 1e-12 * (1 + std::fabs(p[i])));
    }
    // Up along the viewing direction has no frame, and the frame is kept.
    const double up[3] = {0, 0, 1}, along[3] = {0, 0, -2};
    RcPlaceFrame kept = frame;
    EXPECT_EQ(RfPlaceFrameBuild(up, along, centre, &kept), 0x40000002u);
    EXPECT_EQ(kept.row[0][0], frame.row[0][0]);
    EXPECT_EQ(RfPlaceFrameFromCamera(nullptr, centre, &kept), 0x40000002u);
}

TEST_F(LightPlacePlan, DraggedMarkerKeepsTheDistanceAndTakesTheMarkersAngle) {
    const Point aim = {0.5, -1.0, 0.25};
    const Point start = {3.0, 4.0, 2.0};
    const double L = distance(start, aim);
    struct Case {
        int x, y;
    } const cases[] = {{150, 100}, {100, 150}, {60, 60}, {130, 170}, {100, 10}, {37, 118}, {100, 100}};
    RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Radius(), 90);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        placeLight(start, aim);
        view->Redraw(0);
        ASSERT_EQ(view->Interactive(), 1);
        const size_t before = host.ups.size();
        drag(view, {{120, 90}, {c.x, c.y}});
        const Point p = point(light, 96);
        EXPECT_NEAR(distance(p, aim), L, 1e-9);
        const double horizontal = std::hypot(p[0] - aim[0], p[1] - aim[1]);
        if (c.x == 100 && c.y == 100) {
            EXPECT_NEAR(p[2] - aim[2], L, 1e-9);
        } else {
            EXPECT_NEAR(std::atan2(p[1] - aim[1], p[0] - aim[0]), std::atan2(c.x - 100.0, c.y - 100.0), 1e-9);
            EXPECT_NEAR(horizontal, L * std::hypot(c.x - 100.0, c.y - 100.0) / 90.0, 1e-9);
        }
        EXPECT_GE(p[2], aim[2]);   // a light above its aim stays above
        const auto previews = host.of(RFM_ID_UPDATEPREVIEW, before);
        ASSERT_FALSE(previews.empty());
        EXPECT_EQ(previews.back().a, 0u);
        EXPECT_EQ(point(light, 97), aim);
    }
}

TEST_F(LightPlacePlan, ALightBelowItsAimStaysBelowAndTheMouseOutsideKeepsTheLastMarker) {
    const Point aim = {0, 0, 0};
    placeLight({2, 0, -1}, aim);
    RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>();
    ASSERT_NE(view, nullptr);
    const double L = std::sqrt(5.0);
    drag(view, {{100, 100}, {100, 160}, {100, 400}});
    const Point p = point(light, 96);
    EXPECT_NEAR(distance(p, aim), L, 1e-9);
    EXPECT_LT(p[2], 0.0);
    // The last marker inside was (100, 160): along the frame's x.
    EXPECT_NEAR(p[1], 0.0, 1e-12);
    EXPECT_NEAR(p[0], L * 60.0 / 90.0, 1e-9);
}

TEST_F(LightPlacePlan, PressWithoutMoveLeavesTheLightAndSendsOnlyTheChange) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed in the world" : "camera frame");
        setFixed(fixed);
        const Point position = {1.2345678, -2.3456789, 0.3456789}, aim = {0.1, 0.2, -0.3};
        placeLight(position, aim);
        widgets.clear();
        host.ups.clear();
        RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Fixed(), fixed ? 1 : 0);
        host.ups.clear();
        mouse(view, WN_WM_LBUTTONDOWN, 30, 40);
        mouse(view, WN_WM_LBUTTONUP, 30, 40);
        const Point p = point(light, 96), a = point(light, 97);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(p[i], position[i], 1e-12) << i;
            EXPECT_NEAR(a[i], aim[i], 1e-12) << i;
        }
        ASSERT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), 1u);
        EXPECT_EQ(host.of(RFM_ID_UPDATEENTITYCHANGED)[0].a, (uintptr_t)light);
        EXPECT_EQ(host.of(RFM_ID_UPDATEENTITYCHANGED)[0].b, 0x21u);
        EXPECT_EQ(host.count(RFM_ID_UPDATEPREVIEW), 0u);
    }
}

TEST_F(LightPlacePlan, FixedStudioWritesWorldPointsThroughTheFrame) {
    setFixed(true);
    setCamera({4, 6, 1}, {0, 0, 0}, {0, 0, 1});
    const Point aim = {0.5, 0.5, 0.0}, position = {-1, 3, 2};
    placeLight(position, aim);
    RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>();
    ASSERT_NE(view, nullptr);
    // What the view holds is the world point in its frame.
    double local[3];
    RfPlaceFrameToFrame(view->Frame(), position.data(), local);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(view->Position()[i], local[i], 1e-12);
    drag(view, {{100, 100}, {150, 130}});
    const Point p = point(light, 96), a = point(light, 97);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], aim[i], 1e-12);
    EXPECT_NEAR(distance(p, aim), distance(position, aim), 1e-9);
    double pl[3], al[3];
    RfPlaceFrameToFrame(view->Frame(), p.data(), pl);
    RfPlaceFrameToFrame(view->Frame(), aim.data(), al);
    EXPECT_NEAR(std::atan2(pl[1] - al[1], pl[0] - al[0]), std::atan2(50.0, 30.0), 1e-9);
}

TEST_F(LightPlacePlan, NoRadiusLeavesTheLightAlone) {
    const Point position = {1, 2, 3}, aim = {0, 0, 0};
    placeLight(position, aim);
    RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>(2, 2);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Radius(), 0);
    host.ups.clear();
    drag(view, {{1, 1}, {0, 1}, {1, 0}});
    EXPECT_EQ(point(light, 96), position);
    EXPECT_EQ(host.count(RFM_ID_UPDATEENTITYCHANGED), 0u);
}

TEST_F(LightPlacePlan, SetEntityRefusesWhatIsNotALightAndKeepsTheLight) {
    RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(widgets.back()->SetEntity(studio, 0), 0x40000002u);
    EXPECT_EQ(view->Light(), light);
    EXPECT_EQ(widgets.back()->SetEntity((RtEntity *)nullptr, 0), 0u);
    EXPECT_EQ(view->Light(), nullptr);
    EXPECT_EQ(view->Interactive(), 0);
}

TEST_F(LightPlacePlan, PictureShowsBoxCircleTicksAndMarkerWhereComputed) {
    placeLight({0, 5, 0}, {0, 0, 0});
    RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Interactive(), 1);
    // Camera on +x looking at the origin, z up: the frame is the world's.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(view->Frame().row[r][c], r == c ? 1.0 : 0.0, 1e-9);
    EXPECT_EQ(view->Centre().x, 100);
    EXPECT_EQ(view->Centre().y, 100);
    EXPECT_EQ(view->Radius(), 90);
    EXPECT_EQ(view->Marker().x, 190);
    EXPECT_EQ(view->Marker().y, 100);
    // The top face of the box (y across, x down) at scale 1.5 * sqrt(5).
    EXPECT_NEAR(view->BoxScale(), 1.5 * std::sqrt(5.0), 1e-12);
    EXPECT_EQ(view->BoundsState(), RC_LIGHTPLACE_BOUNDS_UNCHANGED);
    const int half = (int)(90 * 2 / (1.5 * std::sqrt(5.0)));   // 53 pixels across from the centre
    const int halfDown = (int)(90 * 1 / (1.5 * std::sqrt(5.0)));
    struct Expect {
        const char *what;
        int x, y;
        uint32_t colour;
        bool nearOnly;
    } const expects[] = {
        {"background", 3, 3, 0xEEEEEE, false},
        {"circle inside", 100, 160, 0xDDDDDD, false},
        {"face", 130, 110, 0xCCCCCC, false},
        {"face, other corner", 100 - half + 3, 100 - halfDown + 3, 0xCCCCCC, false},
        {"outside the face", 100 - half - 4, 110, 0xDDDDDD, false},
        {"face outline", 100 - half, 110, 0x000000, true},
        {"circle outline", 100, 10, 0x000000, true},
        {"line to the centre", 150, 100, 0x000000, false},
        {"marker", 190, 100, 0xFFFFFF, false},
        {"marker outline", 187, 100, 0x000000, true},
        {"right tick", 196, 100, 0xFF0000, false},
        {"left tick", 5, 100, 0xFF0000, false},
        {"right arrow shaft", 199, 120, 0xFF0000, false},
        {"left arrow shaft", 1, 120, 0xFF0000, true},
    };
    for (const Expect &e : expects) {
        SCOPED_TRACE(e.what);
        if (e.nearOnly) EXPECT_TRUE(lptNear(view, e.x, e.y, e.colour));
        else EXPECT_EQ(lptPixel(view, e.x, e.y), e.colour);
    }
}

TEST_F(LightPlacePlan, ALightAtItsAimIsDrawnStraightAbove) {
    placeLight({1, 1, 1}, {1, 1, 1});
    RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Marker().x, 100);
    EXPECT_EQ(view->Marker().y, 100);
}

TEST_F(LightPlacePlan, ChangeNoticesRedrawExceptTheOneAfterItsOwnWrite) {
    placeLight({0, 5, 0}, {0, 0, 0});
    RcInterPlacePlan *view = open<RcWidgetLightInteractivePlan>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Marker().x, 190);
    // Another editor moved the light: the notice redraws.
    placeLight({5, 0, 0}, {0, 0, 0});
    EXPECT_EQ(view->RFM_EntityChanged(light, 0x21), 0u);
    EXPECT_EQ(view->Marker().x, 100);
    EXPECT_EQ(view->Marker().y, 190);
    // The view's own write: its notice is not read back, the next one is.
    mouse(view, WN_WM_LBUTTONDOWN, 50, 50);
    mouse(view, WN_WM_LBUTTONUP, 50, 50);
    placeLight({-5, 0, 0}, {0, 0, 0});
    view->RFM_EntityChanged(light, 0x21);
    EXPECT_EQ(view->Marker().y, 190);
    view->RFM_EntityChanged(light, 0x21);
    EXPECT_EQ(view->Marker().y, 10);
    // Codes with bit 0x100 or 0x400 redraw whatever the entity.
    placeLight({0, -5, 0}, {0, 0, 0});
    view->RFM_EntityChanged(nullptr, 0x400);
    EXPECT_EQ(view->Marker().x, 10);
    // Deleting the light leaves an empty circle that cannot be dragged.
    EXPECT_EQ(view->RFM_DeleteEntity(light, nullptr), 0u);
    EXPECT_EQ(view->Light(), nullptr);
    EXPECT_EQ(view->Interactive(), 0);
}
