// Session views on the host's windows: renders into the window with
// progress messages to it, the host's camera, picking, and the calls that
// find no view.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DerivedClasses/rcexmvapp.h"
#include "DerivedClasses/rcexmvsession.h"
#include "DerivedClasses/rcexmvsessionview.h"
#include "fw/drag_helpers.h"
#include "host_fixture.h"
#include "picture_compare.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/ripoly.h"
#include "quarn/riview.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfoledt.h"

namespace {

constexpr int HV_W = 96, HV_H = 72;
constexpr RtNat32 HV_VIEW_UPDATE = 0xB08001u;
constexpr RtNat32 HV_VIEW_RENDER_STYLE = 0xB08411u;
constexpr RtNat32 HV_VIEW_CAMERA = 0xB0800Du;
constexpr RtNat32 HV_VIEW_WIDTH = 0xB08015u, HV_VIEW_HEIGHT = 0xB08016u;
constexpr uint32_t HV_UPDATE_STANDARD = 1;
constexpr int HV_VK_LBUTTON = 0x01;

struct HvMessage {
    uint32_t message;
    WnWParam wParam;
};
std::vector<HvMessage> hvMessages;

WnResult hvWindowProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message >= RA_MSG_RENDER_STARTED && message <= RA_MSG_STATUS_TEXT) {
        if (message != RA_MSG_STATUS_TEXT) hvMessages.push_back({message, wParam});
        return 0;
    }
    // The picture the renderer leaves on the surface is not erased.
    if (message == WN_WM_ERASEBKGND) return 1;
    return WnDefWindowProc(window, message, wParam, lParam);
}

// Serves this thread's messages (and the sends of the render thread) until
// the render's end message arrives or the time runs out.
bool hvPumpUntilEnded(int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto ended = [] {
        for (const HvMessage &m : hvMessages)
            if (m.message == RA_MSG_RENDER_ENDED) return true;
        return false;
    };
    while (!ended() && std::chrono::steady_clock::now() < until) {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ended();
}

// A host session "Hull" (current) whose geometry is a tilted unit box with
// its own material, and a visible top-level host window of HV_W x HV_H with
// a view of the session on it, looking at the box through the host's
// camera.
class HostViewTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HostTest::SetUp());
        hvMessages.clear();
        app = RcExMVApp::GetMVApp();
        ASSERT_NE(app, nullptr);
        WcString name;
        session = static_cast<RcExSession *>(RaCreateSession("Hull", name, WcString("")));
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(app->GetCurrentSession(), session);
        window = hostWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_NO_FATAL_FAILURE(giveBox());
        view = static_cast<RcExMVSessionView *>(RaCreateSessionView("Hull", window));
        ASSERT_NE(view, nullptr);
        ASSERT_NO_FATAL_FAILURE(aim(window));
    }
    void TearDown() override {
        WnTestSetKeyState(HV_VK_LBUTTON, 0);
        RaStopRendering();
        for (WnWindow w : windows) WnDestroyWindow(w);
        // The material outlives the session's geometry that refers to it.
        RaDestroySession("Hull");
        if (material) RiEntityDestroy(material);
        if (paints) RiEntityDestroy(paints);
        HostTest::TearDown();
    }

    WnWindow hostWindow() {
        static bool registered = false;
        if (!registered) {
            WnWindowClass c{};
            c.proc = hvWindowProc;
            c.className = "QuarnHostViewWindow";
            registered = WnRegisterClass(&c) != 0;
        }
        WnWindow w = WnCreateWindow(0, "QuarnHostViewWindow", "host view", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, HV_W,
                                    HV_H, nullptr, nullptr, nullptr, nullptr);
        if (w) windows.push_back(w);
        hvPumpUntilEnded(0);
        return w;
    }

    void giveBox() {
        RtPrim *box = hostMeshBox(-0.5, -0.5, -0.5, 0.5, 0.5, 0.5);
        ASSERT_NE(box, nullptr);
        material = RiEntityCreateMaterial((RtConstGString) "Hull paint", nullptr);
        ASSERT_NE(material, nullptr);
        ASSERT_EQ(RiPrimitiveSetEntity(box, 3, material), 0u);
        // The session takes the box into its main geometry (its list edit).
        RcExPrimTravTool(session, nullptr).AddPrimitives(RiPrimitiveReferenceAppend(nullptr, box));
        ASSERT_NE(RcExPrimTravTool(session, nullptr).BeginMainPrimitives(), nullptr);
    }

    // The host's camera: 4 units back from the box, turned so that three of
    // its faces show, in a 40-degree perspective (OpenGL's matrices).
    static void aim(WnWindow w) {
        const double c = std::cos(0.5), s = std::sin(0.5);
        // Rotation about y then x, then the translation (column-major).
        const double model[16] = {c, s * s, -s * c, 0, 0, c, s, 0, s, -s * c, c * c, 0, 0, 0, -4, 1};
        const double f = 1.0 / std::tan(20.0 * 3.14159265358979 / 180.0), n = 1, far = 20;
        const double projection[16] = {f * HV_H / HV_W, 0, 0, 0, 0, f, 0, 0, 0, 0, (far + n) / (n - far), -1,
                                       0, 0, 2 * far * n / (n - far), 0};
        ASSERT_EQ(RaSetView(w, model, projection), 0u);
    }

    std::vector<uint32_t> surface(WnWindow w) {
        std::vector<uint32_t> px((size_t)HV_W * HV_H, 0xDEADBEEF);
        EXPECT_NE(WnTestReadSurface(w, 0, 0, HV_W, HV_H, px.data()), 0);
        for (uint32_t &p : px) p &= 0xFFFFFFu;
        return px;
    }

    // The same view rendered in the standard style through the in-memory
    // image driver, as 0x00RRGGBB.
    std::vector<uint32_t> imageDriverPicture() {
        std::vector<uint32_t> px;
        RtImage *target = RiImageCreate();
        EXPECT_NE(target, nullptr);
        if (!target) return px;
        RtEntity *other =
            RiEntityCreateSessionView((RtConstGString) "Image", session->GetRtEntity(), (void *)(intptr_t)9, target,
                                      nullptr);
        EXPECT_NE(other, nullptr);
        if (other) {
            RtData v{};
            v.type = RI_TYPE_GENERICPTR;
            v.u.ptr = RiViewCopy((RtView)view->GetView());
            EXPECT_EQ(RiEntitySetVariable(other, HV_VIEW_CAMERA, &v), 0u);
            v.u.ptr = view->GetStandardRenderStyle();
            EXPECT_EQ(RiEntitySetVariable(other, HV_VIEW_RENDER_STYLE, &v), 0u);
            for (RtNat32 id : {HV_VIEW_WIDTH, HV_VIEW_HEIGHT}) {
                RtData d{};
                d.type = RI_TYPE_NAT32;
                d.u.n32 = id == HV_VIEW_WIDTH ? HV_W : HV_H;
                EXPECT_EQ(RiEntitySetVariable(other, id, &d), 0u);
            }
            EXPECT_EQ(RiEntityAction(other, HV_VIEW_UPDATE, (RtNat32)HV_UPDATE_STANDARD), 0u);
            EXPECT_EQ(target->width, (RtNat32)HV_W);
            EXPECT_EQ(target->height, (RtNat32)HV_H);
            px = piccmp::imagePixels(target, HV_W, HV_H);
            RiEntityDestroy(other);
        }
        RiImageDestroy(target);
        return px;
    }

    std::vector<uint32_t> messageCodes() const {
        std::vector<uint32_t> codes;
        for (const HvMessage &m : hvMessages) codes.push_back(m.message);
        return codes;
    }

    RcExMVApp *app = nullptr;
    RcExSession *session = nullptr;
    RcExMVSessionView *view = nullptr;
    RtEntity *material = nullptr;
    // A directory of materials to drag, destroyed after the session.
    RtEntity *paints = nullptr;
    WnWindow window = nullptr;
    std::vector<WnWindow> windows;
};

} // namespace

TEST_F(HostViewTest, ViewHasItsWindowAndThreeStylesWithAutomaticAsDefault) {
    EXPECT_EQ(session->FindSessionView(window), view);
    EXPECT_EQ(view->GetHWND(), window);
    ASSERT_NE(view->GetStandardRenderStyle(), nullptr);
    ASSERT_NE(view->GetAutomaticRenderStyle(), nullptr);
    ASSERT_NE(view->GetActiveRenderStyle(), nullptr);
    struct Style {
        RtEntity *entity;
        uint32_t methods;
    } styles[] = {{view->GetStandardRenderStyle(), 1}, {view->GetAutomaticRenderStyle(), 16},
                  {view->GetActiveRenderStyle(), 8}};
    for (const Style &s : styles) {
        RtData v{};
        ASSERT_EQ(RiEntityGetVariable(s.entity, 0x1108005u, &v), 0u);
        EXPECT_EQ(v.u.n32, s.methods);
    }
    uint32_t method = 0;
    ASSERT_EQ(view->GetVarBitfield(0xB08024u, &method), 0u);
    EXPECT_EQ(method, 16u);
    // The view's drop zone lies over the window, serving the view, with the
    // host's select action; a second zone is not made.
    WcWnd *zone = view->GetDropZone()->GetWindow();
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(WnGetParent(zone->m_hWnd), window);
    EXPECT_EQ(view->GetDropZone()->GetRenderView(), static_cast<RcExRenderView *>(view));
    EXPECT_EQ(view->GetDropZone()->GetMouseActionCount(), 1u);
    EXPECT_EQ(view->CreateDropZone(), 2u);
    EXPECT_EQ(view->GetDropZone()->GetWindow(), zone);
    EXPECT_EQ(view->GetDropZone()->GetMouseActionCount(), 1u);
    EXPECT_EQ(view->ResizeDropZone(), 0u);
    // No view without a session of the name or without a window.
    EXPECT_EQ(RaCreateSessionView("Nowhere", window), nullptr);
    EXPECT_EQ(RaCreateSessionView("Hull", nullptr), nullptr);
}

TEST_F(HostViewTest, StandardRenderReachesTheWindowAsTheImageDriverDrawsIt) {
    ASSERT_NO_FATAL_FAILURE(piccmp::setDriverGamma("ridrvwin", 1.0));
    piccmp::setDriverGamma("ridrvimg", 1.0);   // refused where the driver keeps no gamma
    HostWatchdog watchdog(60, "the render did not stop");
    ASSERT_EQ(RaRender(window, RA_RENDER_STANDARD), 0u);
    EXPECT_EQ(app->GethWndToSessionView(), window);
    ASSERT_TRUE(hvPumpUntilEnded(50000));
    RfApp()->WaitForRenderer();
    const std::vector<uint32_t> shown = surface(window);
    const std::vector<uint32_t> expected = imageDriverPicture();
    ASSERT_EQ(shown.size(), expected.size());
    // Not an empty picture: the box stands before the background.
    EXPECT_NE(shown[0], shown[(HV_H / 2) * HV_W + HV_W / 2]);
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != expected[i];
    EXPECT_EQ(differing, 0u);

    // A repaint puts the kept picture back on a surface painted over.
    WnDc dc = WnGetDC(window);
    WnBrush black = WnCreateSolidBrush(0);
    const WnRect all{0, 0, HV_W, HV_H};
    WnFillRect(dc, &all, black);
    WnDeleteObject(black);
    WnReleaseDC(window, dc);
    ASSERT_NE(surface(window), shown);
    hvMessages.clear();
    ASSERT_EQ(RaRender(window, RA_RENDER_REPAINT), 0u);
    hvPumpUntilEnded(0);
    EXPECT_EQ(surface(window), shown);
    EXPECT_TRUE(hvMessages.empty());
}

TEST_F(HostViewTest, RenderSendsStartRisingProgressAndEndToTheWindow) {
    HostWatchdog watchdog(60, "the render did not stop");
    ASSERT_EQ(RaRender(window, RA_RENDER_STANDARD), 0u);
    ASSERT_TRUE(hvPumpUntilEnded(50000));
    ASSERT_GE(hvMessages.size(), 2u);
    EXPECT_EQ(hvMessages.front().message, (uint32_t)RA_MSG_RENDER_STARTED);
    EXPECT_EQ(hvMessages.back().message, (uint32_t)RA_MSG_RENDER_ENDED);
    // The status display sets its bar back to 0 as the render ends: the
    // host's bar does not go back.
    const size_t progressEnd = hvMessages.size() - 1;
    ASSERT_GE(progressEnd, 2u);
    EXPECT_GT((intptr_t)hvMessages[progressEnd - 1].wParam, 0);
    intptr_t last = 0;
    for (size_t i = 1; i < progressEnd; ++i) {
        EXPECT_EQ(hvMessages[i].message, (uint32_t)RA_MSG_RENDER_PROGRESS) << i;
        EXPECT_GE((intptr_t)hvMessages[i].wParam, last) << i;
        EXPECT_LE((intptr_t)hvMessages[i].wParam, 100) << i;
        last = (intptr_t)hvMessages[i].wParam;
    }
    RfApp()->WaitForRenderer();

    // With the left button held only the end arrives.
    hvMessages.clear();
    WnTestSetKeyState(HV_VK_LBUTTON, 1);
    ASSERT_EQ(RaRender(window, RA_RENDER_STANDARD), 0u);
    ASSERT_TRUE(hvPumpUntilEnded(50000));
    EXPECT_EQ(messageCodes(), std::vector<uint32_t>{RA_MSG_RENDER_ENDED});
}

TEST_F(HostViewTest, StopWaitsForTheRenderAndARepaintLeavesARunningRenderAlone) {
    HostWatchdog watchdog(60, "the render did not stop");
    ASSERT_EQ(RaRender(window, RA_RENDER_STANDARD), 0u);
    // The render waits for the host to take its first message.
    ASSERT_TRUE(RfApp()->IsRendererBusy());
    // A repaint does not restart the render (a redraw would).
    ASSERT_EQ(RaRender(window, RA_RENDER_REPAINT), 0u);
    EXPECT_TRUE(RfApp()->IsRendererBusy());
    RaStopRendering();
    EXPECT_FALSE(RfApp()->IsRendererBusy());
    hvPumpUntilEnded(2000);
    const std::vector<uint32_t> codes = messageCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), (uint32_t)RA_MSG_RENDER_STARTED), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), (uint32_t)RA_MSG_RENDER_ENDED), 1);
}

TEST_F(HostViewTest, RenderModesWithoutARedrawOnlyFitTheViewToItsWindow) {
    for (int mode : {5, -1}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(view->SetWidth(7), 0u);
        ASSERT_EQ(view->SetHeight(5), 0u);
        EXPECT_EQ(RaRender(window, mode), 0u);
        EXPECT_EQ(view->GetWidth(), (uint32_t)HV_W);
        EXPECT_EQ(view->GetHeight(), (uint32_t)HV_H);
        EXPECT_FALSE(RfApp()->IsRendererBusy());
        EXPECT_FALSE(hvPumpUntilEnded(100));
        EXPECT_TRUE(hvMessages.empty());
    }
}

TEST_F(HostViewTest, CallsForAWindowWithoutViewInTheCurrentSessionChangeNothing) {
    WnWindow bare = hostWindow();
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(RaRender(bare, RA_RENDER_AUTOMATIC), 0u);
    EXPECT_EQ(app->GethWndToSessionView(), nullptr);
    EXPECT_EQ(RaDestroySessionView("Hull", bare), 0u);
    EXPECT_EQ(session->FindSessionView(window), view);
    EXPECT_EQ(RaPick(bare, HV_W / 2, HV_H / 2, 0), 0u);
    // The view's session no longer current: its window is not found either.
    WcString name;
    ASSERT_NE(RaCreateSession("Deck", name, WcString("")), nullptr);
    EXPECT_EQ(RaRender(window, RA_RENDER_STANDARD), 0u);
    EXPECT_EQ(app->GethWndToSessionView(), nullptr);
    EXPECT_FALSE(hvPumpUntilEnded(100));
    EXPECT_TRUE(hvMessages.empty());
    // Destroying by session name works whichever session is current.
    EXPECT_EQ(RaDestroySessionView("Hull", window), 0u);
    EXPECT_EQ(session->FindSessionView(window), nullptr);
    EXPECT_EQ(RaDestroySessionView("Hull", window), 0u);
}

TEST_F(HostViewTest, SetViewNeedsTheStartAndGivesTheViewTheHostsCamera) {
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    void *before = view->GetView();
    ASSERT_NO_FATAL_FAILURE(aim(window));
    EXPECT_NE(view->GetView(), before);
    EXPECT_EQ(RaSetView(window, nullptr, identity), 2u);
    ASSERT_EQ(RaTerminateDLL(), 0u);
    material = nullptr;   // went with the kernel
    EXPECT_EQ(RaSetView(window, identity, identity), 2u);
    ASSERT_EQ(RaInitialiseDLL(), 0u);   // for the fixture's stop
}

TEST_F(HostViewTest, PickSelectsTheBoxAndMakesItsMaterialCurrentClearEmptiesTheSelection) {
    auto selected = [&] {
        std::vector<RtPrim *> seen;
        RcExPrimTravTool tool(nullptr, view);
        tool.BeginSelectedPrimitives();
        for (RtPrim *p = tool.GetNextSelectedPrimitive(); p && seen.size() < 10; p = tool.GetNextSelectedPrimitive())
            seen.push_back(p);
        return seen;
    };
    ASSERT_NE(session->GetCurrentEntity(3), material);
    // The view takes its window's size.
    ASSERT_EQ(RaRender(window, 5), 0u);
    // A pick beside the box selects nothing.
    EXPECT_EQ(RaPick(window, 1, 1, 0), 0u);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(RaPick(window, HV_W / 2, HV_H / 2, 0), 0u);
    const std::vector<RtPrim *> picked = selected();
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(RiPrimitiveGetEntity(picked[0], 3), material);
    EXPECT_EQ(session->GetCurrentEntity(3), material);
    EXPECT_EQ(RaPick(window, 0, 0, 1), 0u);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(session->GetCurrentEntity(3), material);
}

TEST_F(HostViewTest, TheHostsSelectActionMakesThePickedPrimitivesMaterialCurrent) {
    ASSERT_EQ(RaRender(window, 5), 0u);
    RcExMVMouseActionSelect action(0);
    EXPECT_EQ(action.ClickAction(view, HV_W / 2, HV_H / 2), 0u);
    EXPECT_EQ(session->GetCurrentEntity(3), material);
}

// A material dragged from a directory onto the host window lands on the
// primitive under the drop point, through the view's drop zone, and
// becomes the session's current material.
TEST_F(HostViewTest, AMaterialDroppedOnTheWindowLandsOnThePrimitiveUnderTheDropPoint) {
    // The view takes its window's size.
    ASSERT_EQ(RaRender(window, 5), 0u);
    paints = RiEntityCreateDirectory((RtConstGString) "Paints", RI_ENTITY_MASK_ALL);
    ASSERT_NE(paints, nullptr);
    RtEntity *paint = RiEntityCreateMaterial((RtConstGString) "Drop paint", nullptr);
    ASSERT_NE(paint, nullptr);
    ASSERT_EQ(RiEntitySetEntity(paints, paint, nullptr, 0x30000u), 0u);
    WcWnd *zone = view->GetDropZone()->GetWindow();
    ASSERT_NE(zone, nullptr);

    RtEntityRef one{paint, nullptr};
    WcOleDataSource *data = RfOleCreateDataSource(&one, 0, 0);
    ASSERT_NE(data, nullptr);
    const WnPoint at{HV_W / 2, HV_H / 2};
    WnTestSetCursorPos(500, 500);
    draghelp::Plan plan{zone->m_hWnd, at, 0};
    WnTestSetDragTimeLimit(5000);
    WnTestSetDragScript(draghelp::planStep, &plan);
    uint32_t effect = 0;
    {
        HostWatchdog watchdog(60, "the render did not stop");
        RcOleDropSource feedback;
        effect = data->DoDragDrop(7, &feedback);
        WnTestSetDragScript(nullptr, nullptr);
        // The drop asked for an automatic redraw.
        RaStopRendering();
    }
    delete data;
    EXPECT_EQ(effect, (uint32_t)RC_DROP_MOVE);

    RcExSelectionMode pick(0x630000u, RC_EX_SELECT_PICK);
    RtPrim *picked = nullptr;
    ASSERT_EQ(RcExSelect(&pick, view).SelectionGetIntersection(at.x, at.y, &picked, nullptr, nullptr, nullptr), 0u);
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(RiPrimitiveGetEntity(picked, 3), paint);
    EXPECT_EQ(session->GetCurrentEntity(3), paint);
}

TEST_F(HostViewTest, TheDropZoneCoversTheWindowAfterARenderAndGoesWithTheView) {
    WcWnd *zone = view->GetDropZone()->GetWindow();
    ASSERT_NE(zone, nullptr);
    const WnWindow zoneWindow = zone->m_hWnd;
    auto rectOf = [](WnWindow w) {
        WnRect r{};
        EXPECT_NE(WnGetWindowRect(w, &r), 0);
        return std::vector<int32_t>{r.left, r.top, r.right, r.bottom};
    };
    EXPECT_EQ(rectOf(zoneWindow), rectOf(window));
    ASSERT_NE(WnMoveWindow(window, 10, 20, HV_W + 24, HV_H + 18, 1), 0);
    EXPECT_NE(rectOf(zoneWindow), rectOf(window));
    // A mode that draws nothing still fits the zone to the window.
    ASSERT_EQ(RaRender(window, 5), 0u);
    EXPECT_EQ(rectOf(zoneWindow), rectOf(window));

    // The zone's window goes with the view; the host window stays, and a
    // new view on it has a zone again.
    ASSERT_EQ(RaDestroySessionView("Hull", window), 0u);
    EXPECT_FALSE(WnIsWindow(zoneWindow));
    EXPECT_TRUE(WnIsWindow(window));
    view = static_cast<RcExMVSessionView *>(RaCreateSessionView("Hull", window));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetDropZone()->GetWindow(), nullptr);
    EXPECT_EQ(WnGetParent(view->GetDropZone()->GetWindow()->m_hWnd), window);
}
