// The camera the views follow: the preview widget's while it is a valid
// widget with a window, the session's otherwise.

#include <cmath>

#include "lpt_fixture.h"

namespace {

class LightPlaceCamera : public lptfix::Fixture {};

// A window that answers value 1 with a camera, as a preview does.
class LpcCameraWindow : public RcCWnd {
public:
    RtView camera = nullptr;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override {
        if (id != 1 || !value || !camera) return 2;
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = camera;
        return 0;
    }
};

RtView lpcCamera = nullptr;

RtStatus lpcCreateCameraWindow(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t id) {
    if (!widget) return 0x40000002;
    widget->SetBaseType(11);
    auto *window = new LpcCameraWindow;
    if (!window->Create(nullptr, name ? name : "", WN_WS_CHILD, WnRect{0, 0, 0, 0}, parent, id)) {
        delete window;
        return 0x40000002;
    }
    window->camera = lpcCamera;
    widget->SetWindow(window);
    return 0;
}

}   // namespace

TEST_F(LightPlaceCamera, ThePreviewsCameraWhileItIsAValidWidgetElseTheSessions) {
    lpcCamera = RiViewCreate();
    ASSERT_NE(lpcCamera, nullptr);
    const RtPoint from = {0, 10, 0}, to = {0, 0, 0};
    const RtVector up = {0, 0, 1};
    ASSERT_EQ(RiViewSetPinhole(lpcCamera, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);
    ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_WIDGET, 4059, lpcCreateCameraWindow, "Camera"), 0u);
    auto *preview = new RcWidget(4059);
    ASSERT_EQ(preview->Create(&host, "camera", 0x261), 0u);
    placeLight({0, 5, 0}, {0, 0, 0});
    struct Case {
        const char *what;
        uint32_t control;
    } const cases[] = {{"plan", RC_LIGHTPLACE_PLAN_PREVIEW}, {"side", RC_LIGHTPLACE_SIDE_PREVIEW}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        widgets.clear();
        RcInterPlacePlan *view = c.control == RC_LIGHTPLACE_PLAN_PREVIEW ? open<RcWidgetLightInteractivePlan>()
                                                                           : open<RcWidgetLightInteractiveSide>();
        ASSERT_NE(view, nullptr);
        // The session's camera on +x: X is the world's x.
        EXPECT_NEAR(view->Frame().row[0][0], 1.0, 1e-9);
        // The other control id is not this view's preview.
        const uint32_t other = c.control == RC_LIGHTPLACE_PLAN_PREVIEW ? RC_LIGHTPLACE_SIDE_PREVIEW
                                                                       : RC_LIGHTPLACE_PLAN_PREVIEW;
        widgets.back()->ModifyControl(other, preview, 0);
        EXPECT_EQ(view->Preview(), nullptr);
        ASSERT_EQ(widgets.back()->ModifyControl(c.control, preview, 0), 0u);
        EXPECT_EQ(view->Preview(), preview);
        view->Redraw(0);
        // The preview's camera on +y: X is the world's y.
        EXPECT_NEAR(view->Frame().row[0][1], 1.0, 1e-9);
        EXPECT_NEAR(view->Frame().row[1][0], -1.0, 1e-9);
    }
    // A preview that is gone: the session's camera again.
    delete preview;
    auto *view = dynamic_cast<RcInterPlacePlan *>(widgets.back()->GetWindow());
    ASSERT_NE(view, nullptr);
    view->Redraw(0);
    EXPECT_NEAR(view->Frame().row[0][0], 1.0, 1e-9);
    RiViewDestroy(lpcCamera);
    lpcCamera = nullptr;
}
