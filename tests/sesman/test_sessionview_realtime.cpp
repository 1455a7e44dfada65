// The real-time method of session views: a session's scene drawn by the
// OpenGL renderer into the window the view was made on (read back from the
// window's surface), announced by messages 506 and 507, and refused on
// targets that are not windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "quarn/ridriver.h"
#include "quarn/ridrvwin.h"
#include "quarn/rigeom.h"
#include "quarn/riimage.h"
#include "quarn/riopengl.h"
#include "quarn/risesman.h"
#include "quarnwin.h"
#include "risesman/views/smsvupdate.h"
#include "risesman/views/smsview.h"
#include "sesman/sesman_fixture.h"

// The window layer's fonts (Qt's fontconfig caches) and Mesa's drivers keep
// their allocations to the end of the process; the picks' OSMesa pictures
// of this program do so too.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:swrast_dri.so\nleak:libOSMesa.so\n";
}

namespace sview_realtime_test {

constexpr int W = 96, H = 72;
constexpr RtNat32 VIEW_METHOD = 0xB08014u;
constexpr RtNat32 VIEW_UPDATE = 0xB08001u;
constexpr RtNat32 METHOD_REAL_TIME = 0x6F0001u;

std::vector<std::pair<RtInt32, void *>> &rtMessages() {
    static std::vector<std::pair<RtInt32, void *>> seen;
    return seen;
}

RtInt32 rtNotify(RtEntity *, RtNat32, RtInt32 id, RtConstGString, RtData *, va_list args) {
    if (id == 506 || id == 507) {
        va_list copy;
        va_copy(copy, args);
        rtMessages().push_back({id, va_arg(copy, void *)});
        va_end(copy);
    }
    return 0;
}

WnResult rtWindowProc(WnWindow w, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == WN_WM_ERASEBKGND) return 1;
    return WnDefWindowProc(w, message, wParam, lParam);
}

void rtPump() {
    WnMessage m;
    for (int i = 0; i < 10000 && WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE); ++i) {
        if (m.message == WN_WM_QUIT) break;
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

class SessionViewRealTimeTest : public SessionManagerTest {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        KernelTest::SetUp();
        rtMessages().clear();
        ASSERT_NE(WnAppInitialise(), 0);
        ASSERT_NO_FATAL_FAILURE(startKit(0));
        // The display driver, as the kernel's start installs it for hosts
        // with windows: in the driver module's direct mode.
        RtData mode{};
        mode.type = RI_TYPE_BITFIELD;
        mode.u.n32 = 1;
        RiControlSet(RI_CONTROL_DRIVER_MODE, &mode);
        ASSERT_EQ(RiInstallModule(RiEntryDriverWin), RI_OK);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        session = RiEntityCreateSession((RtConstGString) "RealTime", nullptr);
        ASSERT_NE(session, nullptr);
        RtPrim *box = meshBox(-1, -1, -1, 1, 1, 1);
        ASSERT_EQ(giveSessionModel(session, {box}), RI_OK);
        RiPrimitiveDestroy(box);
    }
    void TearDown() override {
        RtData none{};
        none.type = RI_TYPE_FUNC;
        RiControlSet(0x170003u, &none);
        for (RtEntity *v : views) RiEntityDestroy(v);
        if (session) RiEntityDestroy(session);
        if (window) WnDestroyWindow(window);
        // The renderer lets go of its caches (and the materials they hold)
        // while the kernel still runs.
        RiOpenGLTerminate();
        SessionManagerTest::TearDown();
        rtPump();
    }

    WnWindow makeWindow() {
        static bool registered = false;
        if (!registered) {
            WnWindowClass c{};
            c.proc = rtWindowProc;
            c.className = "sv_realtime";
            registered = WnRegisterClass(&c) != 0;
        }
        WnWindow w = WnCreateWindow(0, "sv_realtime", "view",
                                    WN_WS_POPUP | WN_WS_VISIBLE | WN_WS_CLIPCHILDREN | WN_WS_CLIPSIBLINGS, 0, 0, W, H,
                                    nullptr, nullptr, nullptr, nullptr);
        rtPump();
        return w;
    }

    // A view of the session on driver and device, aimed at the box, with
    // the real-time method as its standard style.
    RtEntity *realTimeView(RtDriver *driver, void *device) {
        RtEntity *view = RiEntityCreateSessionView((RtConstGString) "V", session, driver, device, nullptr);
        if (!view) return nullptr;
        views.push_back(view);
        const RtPoint from = {3, 4, 6}, to = {0, 0, 0};
        EXPECT_EQ(aimSessionView(view, from, to, W, H), RI_OK);
        RtData v{};
        v.type = RI_TYPE_ENUM;
        v.u.n32 = METHOD_REAL_TIME;
        EXPECT_EQ(RiEntitySetVariable(view, VIEW_METHOD, &v), RI_OK);
        return view;
    }
    void listen() {
        RtData handler{};
        handler.type = RI_TYPE_FUNC;
        handler.u.func = (RtFunc)rtNotify;
        ASSERT_EQ(RiControlSet(0x170003u, &handler), RI_OK);
    }

    RtEntity *session = nullptr;
    std::vector<RtEntity *> views;
    WnWindow window = nullptr;
};

TEST_F(SessionViewRealTimeTest, TheSceneIsDrawnIntoTheViewsWindowBetweenTheStartAndEndMessages) {
    window = makeWindow();
    ASSERT_NE(window, nullptr);
    RtDriver *display = RiDriverFindFromName("ridrvwin");
    ASSERT_NE(display, nullptr);
    RtEntity *view = realTimeView(display, window);
    ASSERT_NE(view, nullptr);
    auto *r = (SessionViewEntity *)view->body->instance;
    ASSERT_NE(smSessionViewHolderTest(RiSessionViewRefreshHolder(r), 0x3u), 0u);
    // The surface starts in one colour.
    std::vector<uint32_t> before((size_t)W * H, 0);
    ASSERT_NE(WnTestReadSurface(window, 0, 0, W, H, before.data()), 0);
    listen();

    EXPECT_EQ(RiEntityAction(view, VIEW_UPDATE, (RtNat32)0), RI_OK);
    rtPump();
    std::vector<uint32_t> after((size_t)W * H, 0);
    ASSERT_NE(WnTestReadSurface(window, 0, 0, W, H, after.data()), 0);
    // The box stands in the middle of the background: the centre differs
    // from the corners, and the picture has more than one colour.
    const uint32_t corner = after[0] & 0xFFFFFFu, centre = after[(size_t)(H / 2) * W + W / 2] & 0xFFFFFFu;
    EXPECT_NE(corner, centre);
    std::set<uint32_t> colours;
    for (uint32_t p : after) colours.insert(p & 0xFFFFFFu);
    EXPECT_GE(colours.size(), 3u);
    EXPECT_NE(before, after);
    // One start and one end, both naming the view.
    ASSERT_EQ(rtMessages().size(), 2u);
    EXPECT_EQ(rtMessages()[0], std::make_pair(506, (void *)view));
    EXPECT_EQ(rtMessages()[1], std::make_pair(507, (void *)view));
}

TEST_F(SessionViewRealTimeTest, ARealTimeRenderOnAFileOrImageTargetIsRefusedWithoutOutput) {
    RtImage *image = RiImageCreate();
    ASSERT_NE(image, nullptr);
    RtEntity *view = realTimeView(RiDriverFindFromName(RI_DRIVER_NAME_IMAGE), image);
    ASSERT_NE(view, nullptr);
    auto *r = (SessionViewEntity *)view->body->instance;
    listen();
    EXPECT_EQ(RiEntityAction(view, VIEW_UPDATE, (RtNat32)0), 0x20000012u);
    EXPECT_TRUE(rtMessages().empty());
    EXPECT_EQ(r->base.viewFlags & RI_SVIEW_RENDER_MESSAGE, 0u);
    RiEntityDestroy(view);
    views.clear();
    RiImageDestroy(image);
}

} // namespace sview_realtime_test
