// A material dragged from an entity tree onto the render window of the
// current session, end to end: the render window sits in a framework frame
// and shows the session's scene through its preview, the camera taken from
// the session's current session view; the drag runs in the layer's scripted
// drag loop onto the preview's drop zone. The drop reaches the session's
// default action with the last drag point and the drop flags, the primitive
// under that point carries the material afterwards, and the picture the
// view shows after the drop's redraw is, pixel for pixel, what the in-memory
// image driver renders of the same scene with the material set on that
// primitive directly in the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "picture_compare.h"
#include "fw/drag_helpers.h"
#include "fw/fw_host.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rimaterial.h"
#include "quarn/riview.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rcexselect.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rftreectrl.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"

namespace {

// Where the material is dropped, in the client coordinates of the preview
// (and of its drop zone, which lies exactly over it).
constexpr WnPoint VDR_DROP_POINT{40, 30};
// Session-view actions and variables.
constexpr RtNat32 VDR_VIEW_UPDATE = 0xB08001u, VDR_VIEW_SHOW_OBJECT = 0xB08003u;
constexpr RtNat32 VDR_VIEW_STYLE = 0xB0800Bu, VDR_VIEW_STANDARD_METHOD = 0xB08014u,
                  VDR_VIEW_OUTPUT_WIDTH = 0xB08015u, VDR_VIEW_OUTPUT_HEIGHT = 0xB08016u,
                  VDR_VIEW_WINDOW_WIDTH = 0xB0801Du, VDR_VIEW_WINDOW_HEIGHT = 0xB0801Eu,
                  VDR_VIEW_ACTIVE_METHOD = 0xB08021u, VDR_VIEW_AUTO_METHOD = 0xB08022u,
                  VDR_VIEW_UPDATE_BITS = 0xB08024u;
// The update request of an automatic render, as the drop's redraw of a
// material asks the preview for it.
constexpr RtNat32 VDR_UPDATE_AUTOMATIC = 0x10u;
constexpr uint64_t VDR_TREE_STYLE = 1 | RC_TREE_DRAG_LEAVE | RC_TREE_ACCEPT_DROPS;
// An action bit of the drag-drop mode that a material dropped from a
// directory of this process leaves without effect (it asks for every
// primitive only for entities from outside the session's trees).
constexpr uint32_t VDR_MODE_ACTION = 0x100u;

// Copies one variable of a session view to another.
void vdrCopyVariable(RtEntity *from, RtEntity *to, RtNat32 id) {
    RtData v{};
    ASSERT_EQ(RiEntityGetVariable(from, id, &v), 0u) << std::hex << id;
    // The update bits read back as an enumeration; they are written as a
    // bit field.
    if (id == VDR_VIEW_UPDATE_BITS) v.type = RI_TYPE_BITFIELD;
    EXPECT_EQ(RiEntitySetVariable(to, id, &v), 0u) << std::hex << id;
}

// What the session view shows rendered afresh through the in-memory image
// driver with the update request, as 0x00RRGGBB (empty when the picture is
// not of the size): a new session view of the current session, set up as
// the given one (picture size, render methods, update method and style, the
// session's scene) with a copy of the camera, renders into an image and goes
// again. The
// given view itself is left alone: an automatic render refines the picture
// that the view's previous automatic render left, so a render through the
// given view would neither be a fresh one nor leave the view as it was.
std::vector<uint32_t> vdrImageDriverPicture(RtEntity *shown, RtView camera, RtNat32 request, int width,
                                            int height) {
    std::vector<uint32_t> px;
    RtImage *target = RiImageCreate();
    EXPECT_NE(target, nullptr);
    if (!target) return px;
    RtView copy = camera ? RiViewCopy(camera) : nullptr;
    EXPECT_NE(copy, nullptr);
    RtEntity *view = RiEntityCreateSessionView(nullptr, reinterpret_cast<RtEntity *>(1),
                                               RiDriverFindFromName("ridrvimg"), target, copy);
    EXPECT_NE(view, nullptr);
    if (!view) {
        if (copy) RiViewDestroy(copy);
        RiImageDestroy(target);
        return px;
    }
    EXPECT_EQ(RiEntityAction(view, VDR_VIEW_SHOW_OBJECT, (RtNat32)4, (RtNat32)253, (RtNat32)0), 0u);
    for (RtNat32 id : {VDR_VIEW_OUTPUT_WIDTH, VDR_VIEW_OUTPUT_HEIGHT, VDR_VIEW_WINDOW_WIDTH, VDR_VIEW_WINDOW_HEIGHT,
                       VDR_VIEW_ACTIVE_METHOD, VDR_VIEW_AUTO_METHOD, VDR_VIEW_STANDARD_METHOD, VDR_VIEW_UPDATE_BITS,
                       VDR_VIEW_STYLE})
        vdrCopyVariable(shown, view, id);
    EXPECT_EQ(RiEntityAction(view, VDR_VIEW_UPDATE, request), 0u);
    EXPECT_EQ(target->width, (RtNat32)width);
    EXPECT_EQ(target->height, (RtNat32)height);
    px = piccmp::imagePixels(target, width, height);
    RiEntityDestroy(view);
    RiImageDestroy(target);
    return px;
}

// The refresh requests that reach the preview control's window, noted by a
// window procedure put in front of the control's, which then handles them.
std::vector<std::pair<uint32_t, uint32_t>> vdrRefreshes;
WnWindowProc vdrControlProc = nullptr;

WnResult vdrNotingProc(WnWindow h, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == RFM_MESSAGE && ((uint32_t)lParam & ~RFM_ID_POSTED) == RFM_ID_REFRESH) {
        const auto *block = reinterpret_cast<const RtMessageGeneral *>(wParam);
        vdrRefreshes.emplace_back((uint32_t)block->a, (uint32_t)block->b);
    }
    return WnCallWindowProc(vdrControlProc, h, message, wParam, lParam);
}

size_t vdrDiffering(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// A drop as the session's default action received it.
struct VdrDrop {
    RcExRenderView *view;
    RtEntity *entity;
    uint32_t flags;
    WnPoint point;
};

// Notes the drops that reach the session and passes them on.
class VdrSession : public RcExSession {
public:
    VdrSession(RcString name, int32_t fromFile) : RcExSession(name, fromFile) {}
    RtStatus DefaultAction(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point) override {
        drops.push_back(VdrDrop{view, entity, flags, point});
        return RcExSession::DefaultAction(view, entity, flags, point);
    }
    std::vector<VdrDrop> drops;
};

class VdrApp : public RcExApp {
protected:
    RcExSession *NewSession(RcString name, int32_t fromFile) override { return new VdrSession(name, fromFile); }
};

class ViewDropTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        delete app;
        app = new VdrApp;
        ASSERT_NO_FATAL_FAILURE(makeSession());
        ASSERT_NO_FATAL_FAILURE(makeRenderWindow());
        ASSERT_NO_FATAL_FAILURE(makeTree());
    }
    void TearDown() override {
        WnTestSetDragScript(nullptr, nullptr);
        stopNoting();
        if (RcApplication *a = RfApp()) {
            a->RenderCancel();
            a->WaitForRenderer();
        }
        // The frame's window takes the render window's, and the preview
        // (which the framework deletes) with its zone; then the objects go.
        if (frame && frame->GetWindow() && frame->GetWindow()->m_hWnd) frame->GetWindow()->DestroyWindow();
        delete renderWindow;
        delete frame;
        delete tree;
        if (treeHost.m_hWnd) treeHost.DestroyWindow();
        if (source) RiEntityDestroy(source);
        AppTest::TearDown();
    }

    // The current session with two boxes facing the camera: "Left" (of
    // material Grey) filling the upper left of the view, "Right" (of
    // material Slate) the lower right; its current session view looks at
    // them from (0, 0, 10).
    void makeSession() {
        session = static_cast<VdrSession *>(app->CreateSession(RcString("View drops"), 0));
        ASSERT_NE(session, nullptr);
        app->SetCurrentSession(session);
        ASSERT_EQ(app->GetCurrentSession(), session);
        ASSERT_FALSE(RI_STATUS_FAILED(session->SetSessionCurrent()));
        grey = sessionMaterial("Grey");
        slate = sessionMaterial("Slate");
        left = meshBox(-6, 0.3, -1, -0.3, 6, 0);
        right = meshBox(0.3, -6, -1, 6, -0.3, 0);
        ASSERT_TRUE(left && right);
        ASSERT_EQ(RiPrimitiveSetEntity(left, 3, grey), 0u);
        ASSERT_EQ(RiPrimitiveSetEntity(right, 3, slate), 0u);
        RtGeomReference *list = RiPrimitiveReferenceAppend(RiPrimitiveReferenceAppend(nullptr, left), right);
        // Replace, the session owning the primitives.
        ASSERT_EQ(session->SetGeometry(list, 0x24, 0), 0u);
        WnWindow window = WnCreateWindow(0, "STATIC", "View drops", WN_WS_POPUP, 0, 0, 64, 48, nullptr, nullptr,
                                         nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        sceneWindows.push_back(window);
        sceneView = session->CreateSessionView(window);
        ASSERT_NE(sceneView, nullptr);
        const RtPoint from = {0, 0, 10}, to = {0, 0, 0};
        ASSERT_EQ(aimSessionView(sceneView->GetRtEntity(), from, to, 64, 48), 0u);
        ASSERT_EQ(sceneView->SetSessionViewCurrent(), 0u);
    }
    RtEntity *sessionMaterial(const char *name) {
        RtEntity *m = RiEntityCreateMaterial(name, nullptr);
        EXPECT_NE(m, nullptr);
        EXPECT_EQ(RiEntitySetEntity(session->GetRtEntity(), m, nullptr, 0x30000u), 0u);
        return m;
    }

    // A render window (style 0x40261) filling a framework frame, active.
    void makeRenderWindow() {
        frame = new RcFrameWindow;
        ASSERT_EQ(frame->Create(nullptr, "View drops", 0x1u | RcFrameWindow::STYLE_RESIZABLE), 0u);
        WcWnd *fw = frame->GetWindow();
        ASSERT_TRUE(fw && fw->m_hWnd);
        fw->MoveWindow(0, 0, 400, 320, true);
        renderWindow = new RcExRenderWindow;
        ASSERT_EQ(renderWindow->Create(fw, "render", 0x40261), 0u);
        ASSERT_EQ(frame->AddWidget(renderWindow, nullptr, 0, 1, 0.0), 0u);
        ASSERT_EQ(frame->SetActive(1, 1), 0u);
        preview = renderWindow->GetPreview();
        ASSERT_NE(preview, nullptr);
        ASSERT_NE(preview->GetWindow(), nullptr);
        zone = preview->GetDropZone();
        ASSERT_NE(zone, nullptr);
        ASSERT_NE(zone->GetWindow(), nullptr);
        settle();
    }

    // The entity tree showing the directory "Source", which holds the
    // material Paint (a saturated red), opened.
    void makeTree() {
        source = RiEntityCreateDirectory("Source", RI_ENTITY_MASK_ENTITIES);
        ASSERT_NE(source, nullptr);
        RtMaterial *red = RiMaterialCreate();
        ASSERT_NE(red, nullptr);
        const RtDouble colour[3] = {0.9, 0.1, 0.05};
        ASSERT_EQ(RiMaterialSetColour(red, colour), 0u);
        paint = RiEntityCreateMaterial("Paint", red);
        ASSERT_NE(paint, nullptr);
        ASSERT_EQ(RiEntitySetEntity(source, paint, nullptr, 0x30000u), 0u);
        ASSERT_TRUE(treeHost.CreateEx(0, nullptr, "library", WN_WS_POPUP | WN_WS_VISIBLE, 420, 0, 200, 300, nullptr,
                                      0));
        tree = new RcWidgetTreeCtrl;
        ASSERT_EQ(tree->Create(&treeHost, "tree", VDR_TREE_STYLE), 0u);
        auto *t = dynamic_cast<RcTreeCtrl *>(tree->GetWindow());
        ASSERT_NE(t, nullptr);
        t->MoveWindow(0, 0, 200, 300);
        t->RcEntityManager::SetEntity(source);
        t->UpdateControls(0);
        t->SendMessage(WN_TVM_EXPAND, WN_TVE_EXPAND, (WnLParam)t->GetNextItem(nullptr, WN_TVGN_ROOT));
    }
    RcTreeCtrl *treeCtrl() const { return tree ? dynamic_cast<RcTreeCtrl *>(tree->GetWindow()) : nullptr; }

    // Drags what is selected in the tree to the drop point of the zone, the
    // cursor starting over the tree; answers how many drags ran.
    int dragToZone(uint32_t keys) {
        RcTreeCtrl *t = treeCtrl();
        WnPoint start{10, 10};
        WnClientToScreen(t->m_hWnd, &start);
        WnTestSetCursorPos(start.x, start.y);
        draghelp::Plan plan{zone->GetWindow()->m_hWnd, VDR_DROP_POINT, keys};
        WnTestSetDragTimeLimit(5000);
        WnTestSetDragScript(draghelp::planStep, &plan);
        WnTestDragRecordClear();
        t->DoADragDrop(t->m_dragLeaveType & 7);
        WnTestSetDragScript(nullptr, nullptr);
        return WnTestDragRecordCount();
    }

    // Notes the refresh requests that reach the preview control's window.
    void startNoting() {
        vdrRefreshes.clear();
        noted = preview->GetWindow()->m_hWnd;
        vdrControlProc = reinterpret_cast<WnWindowProc>(WnGetWindowLongPtr(noted, WN_GWL_WNDPROC));
        WnSetWindowLongPtr(noted, WN_GWL_WNDPROC, reinterpret_cast<intptr_t>(vdrNotingProc));
    }
    void stopNoting() {
        if (noted && WnIsWindow(noted))
            WnSetWindowLongPtr(noted, WN_GWL_WNDPROC, reinterpret_cast<intptr_t>(vdrControlProc));
        noted = nullptr;
    }

    // Until the renderer is idle and nothing waits to be served: a render
    // that was asked for has reached the window.
    static void settle() {
        for (int round = 0; round < 3; ++round) {
            RfApp()->WaitForRenderer();
            draghelp::serve();
        }
        RfApp()->WaitForRenderer();
    }

    WnSize previewSize() const {
        WnRect r{};
        WnGetClientRect(preview->GetWindow()->m_hWnd, &r);
        return WnSize{r.right - r.left, r.bottom - r.top};
    }
    std::vector<uint32_t> shown(WnSize size) const {
        std::vector<uint32_t> px((size_t)size.cx * size.cy, 0xDEADBEEF);
        EXPECT_NE(WnTestReadSurface(preview->GetWindow()->m_hWnd, 0, 0, size.cx, size.cy, px.data()), 0);
        for (uint32_t &p : px) p &= 0xFFFFFFu;
        return px;
    }
    // The primitive a pick at the drop point hits (null for none).
    RtPrim *pickAtDropPoint() {
        RcExSelectionMode pick(0x630000u, RC_EX_SELECT_PICK);
        RtPrim *picked = nullptr;
        EXPECT_EQ(RcExSelect(&pick, preview).SelectionGetIntersection(VDR_DROP_POINT.x, VDR_DROP_POINT.y, &picked,
                                                                      nullptr, nullptr, nullptr),
                  0u);
        return picked;
    }
    bool selectionEmpty() { return RcExPrimTravTool(nullptr, preview).BeginSelectedPrimitives() == nullptr; }

    VdrSession *session = nullptr;
    RcExSessionView *sceneView = nullptr;
    RtEntity *grey = nullptr, *slate = nullptr, *paint = nullptr, *source = nullptr;
    RtPrim *left = nullptr, *right = nullptr;
    RcFrameWindow *frame = nullptr;
    RcExRenderWindow *renderWindow = nullptr;
    RcExWidgetPreview *preview = nullptr;
    RcExDropZone *zone = nullptr;
    fwtest::FrameworkHost treeHost;
    RcWidgetTreeCtrl *tree = nullptr;
    WnWindow noted = nullptr;
};

TEST_F(ViewDropTest, AMaterialDroppedOnTheRenderWindowLandsUnderTheDropPointAndShowsAsRenderedDirectly) {
    ASSERT_NO_FATAL_FAILURE(piccmp::setDriverGamma("ridrvwin", 1.0));
    piccmp::setDriverGamma("ridrvimg", 1.0);   // refused where the driver keeps no gamma
    // The preview shows the session's scene through (a copy of) the camera
    // of the current session view, on its whole client area.
    RtView camera = static_cast<RtView>(sceneView->GetView());
    ASSERT_NE(camera, nullptr);
    const WnSize size = previewSize();
    ASSERT_GE(size.cx, 160);
    ASSERT_GE(size.cy, 120);
    RtEntity *view = renderWindow->GetRtSessionView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, preview->GetRtSessionView());
    RtData w{}, h{};
    ASSERT_EQ(RiEntityGetVariable(view, VDR_VIEW_OUTPUT_WIDTH, &w), 0u);
    ASSERT_EQ(RiEntityGetVariable(view, VDR_VIEW_OUTPUT_HEIGHT, &h), 0u);
    ASSERT_EQ(w.u.n32, (RtNat32)size.cx);
    ASSERT_EQ(h.u.n32, (RtNat32)size.cy);
    // The zone lies over the preview and serves it. Given the select action
    // (as a host gives its view's zone) it selects, and so highlights, the
    // primitive under a dragged material, which the drop then attaches to;
    // its own mode adds an action bit to the drop.
    EXPECT_EQ(fwtest::boxIn(zone->GetWindow()->m_hWnd, renderWindow->GetWindow()->m_hWnd),
              fwtest::boxIn(preview->GetWindow()->m_hWnd, renderWindow->GetWindow()->m_hWnd));
    EXPECT_EQ(zone->GetRenderView(), static_cast<RcExRenderView *>(preview));
    RcExMouseAction *select[] = {new RcExMouseActionSelect(0)};
    ASSERT_EQ(zone->SetMouseActions(select, 1), 0u);
    RcExEntityDragDropMode mode(VDR_MODE_ACTION);
    zone->SetDragDropMode(&mode);

    // Under the drop point lies Left, of Grey.
    ASSERT_EQ(pickAtDropPoint(), left);
    ASSERT_TRUE(selectionEmpty());
    const std::vector<uint32_t> before = vdrImageDriverPicture(view, camera, VDR_UPDATE_AUTOMATIC, size.cx, size.cy);
    // The reference: Paint set on Left in the kernel, rendered as the drop's
    // redraw renders a material (automatically); then Left gets Grey back.
    ASSERT_EQ(RcExRenderView::GetRedrawTypeFromEntity(paint), RcExRenderView::REDRAW_NONE);
    ASSERT_EQ(RiPrimitiveSetEntity(left, 3, paint), 0u);
    const std::vector<uint32_t> expected = vdrImageDriverPicture(view, camera, VDR_UPDATE_AUTOMATIC, size.cx, size.cy);
    ASSERT_EQ(RiPrimitiveSetEntity(left, 3, grey), 0u);
    ASSERT_EQ(expected.size(), (size_t)size.cx * size.cy);
    // Paint shows: the pictures differ, at the drop point too.
    const size_t at = (size_t)VDR_DROP_POINT.y * size.cx + VDR_DROP_POINT.x;
    ASSERT_EQ(before.size(), expected.size());
    EXPECT_NE(before[at], expected[at]);

    // The material dragged from the tree onto the zone, a move.
    RcTreeCtrl *t = treeCtrl();
    ASSERT_NE(t, nullptr);
    WnTreeItem item = t->FindItem(paint, nullptr, nullptr, 0);
    ASSERT_NE(item, nullptr);
    t->ClearSelection(0);
    t->SelectMultiple(item, 0, 0, 0);
    startNoting();
    ASSERT_EQ(dragToZone(0), 1);
    // The drop's redraw is left to end before anything else asks for the
    // renderer (a pick would cancel a running render).
    settle();
    const std::vector<uint32_t> after = shown(size);
    stopNoting();
    // The preview was asked for an automatic render, last.
    ASSERT_FALSE(vdrRefreshes.empty());
    EXPECT_EQ(vdrRefreshes.back(), (std::pair<uint32_t, uint32_t>{0x10, 0}));
    EXPECT_EQ(zone->GetDropEntityType(), (unsigned)RC_EX_KIND_MATERIAL);
    EXPECT_EQ(zone->GetLastPoint().x, VDR_DROP_POINT.x);
    EXPECT_EQ(zone->GetLastPoint().y, VDR_DROP_POINT.y);
    ASSERT_EQ(session->drops.size(), 1u);
    const VdrDrop &drop = session->drops[0];
    EXPECT_EQ(drop.view, static_cast<RcExRenderView *>(preview));
    EXPECT_EQ(drop.entity, paint);
    EXPECT_EQ(drop.flags, VDR_MODE_ACTION | RcExDropZone::EntityActionFromDropType(RC_DROP_MOVE));
    EXPECT_EQ(drop.flags, VDR_MODE_ACTION | RC_EX_DROP_MOVE);
    EXPECT_EQ(drop.point.x, VDR_DROP_POINT.x);
    EXPECT_EQ(drop.point.y, VDR_DROP_POINT.y);
    // Paint stays where it was (the drop only attached it) and is on Left
    // alone; the highlight went.
    EXPECT_EQ(draghelp::parentOf(paint), source);
    EXPECT_EQ(RiPrimitiveGetEntity(left, 3), paint);
    EXPECT_EQ(RiPrimitiveGetEntity(right, 3), slate);
    EXPECT_TRUE(selectionEmpty());
    RtPrim *picked = pickAtDropPoint();
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(RiPrimitiveGetEntity(picked, 3), paint);

    // The drop's redraw: the view shows what the image driver rendered.
    EXPECT_EQ(vdrDiffering(after, expected), 0u);
    EXPECT_NE(vdrDiffering(after, before), 0u);
}

}   // namespace
