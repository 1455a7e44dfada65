// The light placement views made inside a host window that records the
// update messages they send up, on the kit's kernel with a current session
// whose camera looks along -x with z up at a known box, and a distant
// light (shader-table index 93) in a light studio.
#ifndef QUARN_TESTS_LIGHTPLACE_LPT_FIXTURE_H
#define QUARN_TESTS_LIGHTPLACE_LPT_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_recorder.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/riview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwlightplace.h"
#include "quarnfw/rwwidgets.h"

namespace lptfix {

using Point = std::array<double, 3>;

// Builds the scene that the placement tests share and drives the views in it as a user would.
// SetUp fills the kernel state and opens the host; a test then places the light, calls open, sends
// mouse messages, and reads the outcome from the light's points and from the messages in host.ups.
// A test that places the light again under an open view follows this with Redraw or a change
// notice, so that the view takes up the new points.
class Fixture : public FwApplication {
protected:
    // The session is made current first because the camera and the bounds are stored on it, and
    // both widget plans are registered before open can need them. A failed ASSERT returns at once
    // and leaves the later pointers null, which TearDown allows for.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        session = RiEntityCreateSession((RtConstGString) "Light placement", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        RfApp()->RegisterObject(RC_KIND_WIDGET, 59, RfCreateLightInteractivePlan, "Light Placement Plan");
        RfApp()->RegisterObject(RC_KIND_WIDGET, 60, RfCreateLightInteractiveSide, "Light Placement Side");
        setCamera({10, 0, 0}, {0, 0, 0}, {0, 0, 1});
        setBounds({-1, 1, -2, 2, -0.5, 0.5});
        studio = RiEntityCreateLightStudio((RtConstGString) "Studio");
        ASSERT_NE(studio, nullptr);
        RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
        ASSERT_NE(shader, nullptr);
        light = RiEntityCreateLight((RtConstGString) "Sun", shader);
        ASSERT_NE(light, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetEntity(studio, light, nullptr, 0x30000)));
        RtData index{};
        // The views hide for a light of another shader, so a wrong index is caught here and not as
        // a puzzling failure in a drag test.
        ASSERT_EQ(RiEntityGetVariable(light, 0x708004u, &index), 0u);
        ASSERT_EQ(index.u.n32, 93u);
        // The host must be visible itself, since a child window counts as visible only while its
        // parents are.
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
    }
    // Widgets go first, while their host window and the light they show still exist; the pump then
    // delivers what their end left in the queue.
    void TearDown() override {
        widgets.clear();
        pump();
        host.DestroyWindow();
        if (light) RiEntityDestroy(light);
        if (studio) RiEntityDestroy(studio);
        if (session) RiEntityDestroy(session);
        FwApplication::TearDown();
    }

public:
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    // The session's camera: a perspective pinhole (owned by the session).
    void setCamera(Point from, Point to, Point up) {
        RtView camera = RiViewCreate();
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(RiViewSetPinhole(camera, from.data(), to.data(), up.data(), RI_VIEW_PERSPECTIVE, 40), 0u);
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = camera;
        ASSERT_EQ(RiEntitySetVariable(session, 0xC0800Du, &v), 0u);
    }
    // The six values are a minimum and a maximum for each axis in turn: SetUp's box runs from -1
    // to 1 in x, -2 to 2 in y and -0.5 to 0.5 in z.
    void setBounds(std::array<double, 6> b) {
        RtData v{};
        v.type = RI_TYPE_BOUNDS;
        for (int i = 0; i < 6; ++i) v.u.dv[i] = b[i];
        ASSERT_EQ(RiEntitySetVariable(session, 0xC0800Cu, &v), 0u);
    }
    // The flag is written to the studio, not to the light, and the tests set it before they open a
    // view.
    void setFixed(bool fixed) {
        RtData v{};
        v.type = RI_TYPE_BITFIELD;
        v.u.n32 = fixed ? 0x10u : 0u;
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(studio, 0x60C001u, &v)));
    }
    // Index 96 is the light's position and 97 its aim point.
    static void setPoint(RtEntity *e, RtNat32 index, Point p) {
        RtData v{};
        v.type = RI_TYPE_POINT;
        for (int i = 0; i < 3; ++i) v.u.dv[i] = p[i];
        ASSERT_FALSE(RI_STATUS_FAILED(RiEntityAction(e, 0x8009u, index, &v)));
    }
    // ASSERT cannot be used in a function that returns a value, so after a failed read the test
    // goes on with what v holds, which is zeros if nothing was written.
    static Point point(RtEntity *e, RtNat32 index) {
        RtData v{};
        EXPECT_EQ(RiEntityAction(e, 10u, index, 0x170002u, &v), 0u);
        return {v.u.dv[0], v.u.dv[1], v.u.dv[2]};
    }
    void placeLight(Point position, Point aim) {
        setPoint(light, 96, position);
        setPoint(light, 97, aim);
    }
    // A view of the kind, sized, active and showing the light.
    template <class W>
    RcInterPlacePlan *open(int width = 200, int height = 200) {
        auto *w = new W;
        widgets.emplace_back(w);
        EXPECT_EQ(w->Create(&host, "placement", 0x261), 0u);
        w->SetActive(1, 0);
        // Both widget kinds hold a window that derives from the plan view, so one pointer type
        // serves the tests of either.
        auto *view = dynamic_cast<RcInterPlacePlan *>(w->GetWindow());
        EXPECT_NE(view, nullptr);
        if (!view) return nullptr;
        // At the default 200 by 200 the plan's circle has its centre at (100, 100) and radius 90;
        // at 2 by 2 its radius is 0.
        view->MoveWindow(0, 0, width, height, true);
        EXPECT_EQ(w->SetEntity(light, 0), 0u);
        pump();
        return view;
    }
    // The message is sent, not posted, so the view has handled it when the call returns. On
    // release the button flag is absent because the button is already up.
    static void mouse(RcInterPlacePlan *view, uint32_t message, int x, int y) {
        WnSendMessage(view->m_hWnd, message, message == WN_WM_LBUTTONUP ? 0 : WN_MK_LBUTTON, WN_MAKELPARAM(x, y));
    }
    // Press at the first point, move through the others, release at the last.
    static void drag(RcInterPlacePlan *view, std::vector<WnPoint> path) {
        // The path needs at least one point, as front() is undefined on an empty vector. With a
        // single point no move is sent, and press and release fall on the same pixel.
        mouse(view, WN_WM_LBUTTONDOWN, path.front().x, path.front().y);
        for (size_t i = 1; i < path.size(); ++i) mouse(view, WN_WM_MOUSEMOVE, path[i].x, path[i].y);
        mouse(view, WN_WM_LBUTTONUP, path.back().x, path.back().y);
    }
    static double distance(Point a, Point b) {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    }

    // Declared before widgets, so it is destroyed after them.
    FwUpdateRecorder host;
    std::vector<std::unique_ptr<RcBaseWindow>> widgets;
    RtEntity *session = nullptr;
    RtEntity *studio = nullptr;
    RtEntity *light = nullptr;
};

}   // namespace lptfix

#endif
