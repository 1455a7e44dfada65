// The application's preview widget and the render window on real windows:
// the drop zone over the preview (embedded or set from outside) and who
// destroys whose window, the session-view style, the refresh requests the
// redraws send to the preview control's window, a click in the preview
// running the render view's mouse actions, the render window's preview
// made once and made again after the framework destroyed it, and the view's
// tool bars with the cut-down bar.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "app_fixture.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexpreview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus RW_TEST_REFUSED = 0x40000002;
constexpr uint32_t RW_TEST_VIEW_FLAGS = 0xB0800Bu;

// The refresh requests that reach a preview control's window, recorded by a
// window procedure put in front of the control's.
struct RwTestRefresh {
    uint32_t flags, value;
    bool operator==(const RwTestRefresh &o) const { return flags == o.flags && value == o.value; }
};
std::vector<RwTestRefresh> rwTestRefreshes;
WnWindowProc rwTestControlProc = nullptr;
// What the recorder answers in place of the control (which is not asked).
RtStatus rwTestRefreshAnswer = 0;

WnResult rwTestRecordingProc(WnWindow h, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == RFM_MESSAGE && ((uint32_t)lParam & ~RFM_ID_POSTED) == RFM_ID_REFRESH) {
        const auto *block = reinterpret_cast<const RtMessageGeneral *>(wParam);
        rwTestRefreshes.push_back({(uint32_t)block->a, (uint32_t)block->b});
        return (WnResult)rwTestRefreshAnswer;
    }
    return WnCallWindowProc(rwTestControlProc, h, message, wParam, lParam);
}

// Puts the recorder in front of the window's procedure while it lives.
class RwTestRecorder {
public:
    explicit RwTestRecorder(WnWindow window) : h(window) {
        rwTestRefreshes.clear();
        rwTestRefreshAnswer = 0;
        rwTestControlProc = reinterpret_cast<WnWindowProc>(WnGetWindowLongPtr(h, WN_GWL_WNDPROC));
        WnSetWindowLongPtr(h, WN_GWL_WNDPROC, reinterpret_cast<intptr_t>(rwTestRecordingProc));
    }
    ~RwTestRecorder() {
        if (WnIsWindow(h)) WnSetWindowLongPtr(h, WN_GWL_WNDPROC, reinterpret_cast<intptr_t>(rwTestControlProc));
    }
    RwTestRecorder(const RwTestRecorder &) = delete;
    RwTestRecorder &operator=(const RwTestRecorder &) = delete;

private:
    WnWindow h;
};

// A mouse action that notes where it was run and for which view.
struct RwTestClick {
    RcExRenderView *view;
    int32_t x, y;
};
std::vector<RwTestClick> rwTestClicks;

class RwTestMouseAction : public RcExMouseAction {
public:
    RtStatus ClickAction(RcExRenderView *view, int32_t x, int32_t y) override {
        rwTestClicks.push_back({view, x, y});
        return 0;
    }
};

// One redraw of a render view, with the request it must send.
struct RwTestRedraw {
    const char *name;
    std::function<RtStatus(RcExRenderView &)> call;
    RwTestRefresh sent;
};
const std::vector<RwTestRedraw> &rwTestRedraws() {
    static const std::vector<RwTestRedraw> redraws = {
        {"Repaint", [](RcExRenderView &v) { return v.Repaint(); }, {4, 0}},
        {"RedrawStandard", [](RcExRenderView &v) { return v.RedrawStandard(); }, {1, 0}},
        {"RedrawRefresh", [](RcExRenderView &v) { return v.RedrawRefresh(); }, {0x12, 0}},
        {"RedrawAuto", [](RcExRenderView &v) { return v.RedrawAuto(0x5A5A1234); }, {0x10, 0x5A5A1234}},
        {"RedrawAuto(-1)", [](RcExRenderView &v) { return v.RedrawAuto(-1); }, {0x10, 0xFFFFFFFFu}},
        {"RedrawActive", [](RcExRenderView &v) { return v.RedrawActive(); }, {8, 0}},
    };
    return redraws;
}

// The commands of a tool bar's buttons in order, 0 for a separator.
std::vector<uint32_t> rwTestButtons(RcToolBar *bar) {
    std::vector<uint32_t> ids;
    for (int i = 0; bar && i < bar->GetButtonCount(); ++i) ids.push_back(bar->GetButtonID(i));
    return ids;
}

RcPreviewWindow *rwTestEngine(RcWidget *preview) {
    auto *control = preview ? static_cast<RcPreview *>(preview->GetWindow()) : nullptr;
    return control ? control->Preview() : nullptr;
}

uint32_t rwTestViewFlags(RtEntity *sessionView) {
    RtData value{};
    EXPECT_EQ(RiEntityGetVariable(sessionView, RW_TEST_VIEW_FLAGS, &value), 0u);
    return value.u.n32;
}

WnRect rwTestWindowRect(RcBaseWindow &w) {
    WnRect r{0, 0, 0, 0};
    if (w.GetWindow()) WnGetWindowRect(w.GetWindow()->m_hWnd, &r);
    return r;
}

class RenderWindowTest : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        ASSERT_NE(makeSceneSession("Render window"), nullptr);
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 320, 240, nullptr, 0));
        rwTestClicks.clear();
    }
    void TearDown() override {
        if (parent.m_hWnd) parent.DestroyWindow();
        AppTest::TearDown();
    }
    // A preview widget created in the parent window and laid over it.
    void makePreview(RcExWidgetPreview &preview) {
        ASSERT_EQ(preview.Create(&parent, "", 0x261), 0u);
        ASSERT_NE(preview.GetWindow(), nullptr);
        ASSERT_EQ(preview.MoveWindow(0, 0, 160, 120, 1), 0u);
    }
    void makeRenderWindow(RcExRenderWindow &rw) {
        ASSERT_EQ(rw.Create(&parent, "render", 0x40261), 0u);
        ASSERT_NE(rw.GetWindow(), nullptr);
        ASSERT_NE(rw.GetPreview(), nullptr);
        ASSERT_EQ(rw.MoveWindow(0, 0, 200, 150, 1), 0u);
        ASSERT_EQ(rw.SetActive(1, 0), 0u);
    }
    WnWindow parentOf(RcBaseWindow &w) { return w.GetWindow() ? WnGetParent(w.GetWindow()->m_hWnd) : nullptr; }

    WcWnd parent;
};

// ------------------------------------------------------------ the preview

TEST_F(RenderWindowTest, PreviewCreateMakesTheEmbeddedZoneServingThePreview) {
    RcExWidgetPreview preview;
    RcExDropZone *zone = preview.GetDropZone();
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->GetWindow(), nullptr);
    EXPECT_EQ(preview.GetRtSessionView(), nullptr);
    ASSERT_NO_FATAL_FAILURE(makePreview(preview));
    // The zone lies beside the preview in the same parent, as a drop zone
    // serving this preview's render-view face.
    EXPECT_EQ(preview.GetDropZone(), zone);
    ASSERT_NE(zone->GetWindow(), nullptr);
    EXPECT_EQ(zone->GetType(), 16);
    EXPECT_EQ(parentOf(*zone), parent.m_hWnd);
    EXPECT_EQ(parentOf(preview), parent.m_hWnd);
    EXPECT_EQ(zone->GetRenderView(), static_cast<RcExRenderView *>(&preview));
    EXPECT_TRUE(RfApp()->IsWidgetValid(zone));
    // The preview shows geometry 11 with the style bits 2 and 3.
    ASSERT_NE(rwTestEngine(&preview), nullptr);
    EXPECT_EQ(rwTestEngine(&preview)->PreviewObject(), 11u);
    RtEntity *view = preview.GetRtSessionView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view, preview.GetSessionView());
    EXPECT_EQ(rwTestViewFlags(view) & 0xCu, 0xCu);
    // No zone changes nothing.
    EXPECT_EQ(preview.SetDropZone(nullptr), 0u);
    EXPECT_EQ(preview.GetDropZone(), zone);
    EXPECT_TRUE(RfApp()->IsWidgetValid(zone));
    EXPECT_EQ(zone->GetRenderView(), static_cast<RcExRenderView *>(&preview));
}

TEST_F(RenderWindowTest, PreviewZoneFromOutsideAfterCreateReplacesTheEmbeddedOne) {
    RcExDropZone outside;
    auto *preview = new RcExWidgetPreview;
    ASSERT_NO_FATAL_FAILURE(makePreview(*preview));
    RcExDropZone *embedded = preview->GetDropZone();
    const WnWindow embeddedWindow = embedded->GetWindow()->m_hWnd;
    EXPECT_EQ(preview->SetDropZone(&outside), 0u);
    // The embedded zone's window is gone, the object stays the preview's.
    EXPECT_FALSE(WnIsWindow(embeddedWindow));
    EXPECT_EQ(embedded->GetWindow(), nullptr);
    EXPECT_EQ(preview->GetDropZone(), &outside);
    ASSERT_NE(outside.GetWindow(), nullptr);
    EXPECT_EQ(parentOf(outside), parent.m_hWnd);
    EXPECT_EQ(outside.GetRenderView(), static_cast<RcExRenderView *>(preview));
    // Once the preview goes, its windows with it, the zone from outside
    // keeps its window but no longer serves the preview.
    const WnWindow previewWindow = preview->GetWindow()->m_hWnd;
    delete preview;
    EXPECT_FALSE(WnIsWindow(previewWindow));
    ASSERT_NE(outside.GetWindow(), nullptr);
    EXPECT_TRUE(WnIsWindow(outside.GetWindow()->m_hWnd));
    EXPECT_EQ(outside.GetRenderView(), nullptr);
}

TEST_F(RenderWindowTest, PreviewZoneFromOutsideBeforeCreateIsMadeByCreate) {
    RcExDropZone outside;
    RcExWidgetPreview preview;
    RcExDropZone *embedded = preview.GetDropZone();
    EXPECT_EQ(preview.SetDropZone(&outside), 0u);
    EXPECT_EQ(outside.GetWindow(), nullptr);
    ASSERT_NO_FATAL_FAILURE(makePreview(preview));
    EXPECT_EQ(preview.GetDropZone(), &outside);
    EXPECT_NE(outside.GetWindow(), nullptr);
    EXPECT_EQ(outside.GetRenderView(), static_cast<RcExRenderView *>(&preview));
    EXPECT_EQ(embedded->GetWindow(), nullptr);
}

TEST_F(RenderWindowTest, PreviewWindowsDestroyedWithTheirParentLeaveNothingBehind) {
    // The parent's window takes the preview's and the zone's windows; the
    // objects then go without touching them again.
    RcExDropZone outside;
    auto *preview = new RcExWidgetPreview;
    ASSERT_NO_FATAL_FAILURE(makePreview(*preview));
    auto *second = new RcExWidgetPreview;
    ASSERT_NO_FATAL_FAILURE(makePreview(*second));
    EXPECT_EQ(second->SetDropZone(&outside), 0u);
    parent.DestroyWindow();
    EXPECT_EQ(preview->GetWindow(), nullptr);
    EXPECT_EQ(preview->GetDropZone()->GetWindow(), nullptr);
    EXPECT_EQ(outside.GetWindow(), nullptr);
    EXPECT_EQ(preview->GetRtSessionView(), nullptr);
    delete preview;
    delete second;
}

TEST_F(RenderWindowTest, PreviewModifySessionViewStyleAddsAndClearsBits) {
    RcExWidgetPreview preview;
    // Without a window there is no session view to change.
    EXPECT_EQ(preview.ModifySessionViewStyle(0x20, 1), RW_TEST_REFUSED);
    ASSERT_NO_FATAL_FAILURE(makePreview(preview));
    RtEntity *view = preview.GetRtSessionView();
    ASSERT_NE(view, nullptr);
    const uint32_t before = rwTestViewFlags(view);
    for (uint32_t bits : {0x20u, 0x2000u | 0x80u}) {
        EXPECT_EQ(preview.ModifySessionViewStyle(bits, 1), 0u);
        EXPECT_EQ(rwTestViewFlags(view) & bits, bits) << bits;
        EXPECT_EQ(preview.ModifySessionViewStyle(bits, 0), 0u);
        EXPECT_EQ(rwTestViewFlags(view) & bits, 0u) << bits;
    }
    // The other bits are left as they were.
    EXPECT_EQ(rwTestViewFlags(view) & ~(0x20u | 0x2000u | 0x80u), before & ~(0x20u | 0x2000u | 0x80u));
}

TEST_F(RenderWindowTest, RedrawsSendTheRefreshRequestsToThePreviewWindow) {
    RcExWidgetPreview preview;
    // Without a window nothing is sent.
    for (const RwTestRedraw &r : rwTestRedraws()) EXPECT_EQ(r.call(preview), 0u) << r.name;
    ASSERT_NO_FATAL_FAILURE(makePreview(preview));
    RcExRenderWindow rw;
    ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
    struct Target {
        const char *name;
        RcExRenderView *view;
        WnWindow window;
        bool repaintAnswersZero;
    } targets[] = {
        {"preview", &preview, preview.GetWindow()->m_hWnd, true},
        {"render window", rw, rw.GetPreview()->GetWindow()->m_hWnd, false},
    };
    for (const Target &t : targets) {
        RwTestRecorder recorder(t.window);
        for (const RwTestRedraw &r : rwTestRedraws()) {
            SCOPED_TRACE(std::string(t.name) + " " + r.name);
            rwTestRefreshes.clear();
            // The view answers what the window answers (the preview's
            // repaint answers 0 whatever it hears).
            rwTestRefreshAnswer = 0x40000012;
            EXPECT_EQ(r.call(*t.view), t.repaintAnswersZero && r.sent.flags == 4 ? 0u : 0x40000012u);
            EXPECT_EQ(rwTestRefreshes, std::vector<RwTestRefresh>{r.sent});
        }
    }
}

TEST_F(RenderWindowTest, AClickInThePreviewRunsTheMouseActionsOnceAtThePoint) {
    RcExWidgetPreview preview;
    ASSERT_NO_FATAL_FAILURE(makePreview(preview));
    RcExMouseAction *actions[] = {new RwTestMouseAction, new RwTestMouseAction};
    ASSERT_EQ(preview.SetMouseActions(actions, 2), 0u);
    const WnWindow h = preview.GetWindow()->m_hWnd;
    // A drag is the control's: no mouse action runs.
    WnSendMessage(h, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(10, 10));
    WnSendMessage(h, WN_WM_MOUSEMOVE, WN_MK_LBUTTON, WN_MAKELPARAM(30, 25));
    WnSendMessage(h, WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(30, 25));
    EXPECT_TRUE(rwTestClicks.empty());
    // A press and release at one point: a click.
    WnSendMessage(h, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(37, 21));
    WnSendMessage(h, WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(37, 21));
    ASSERT_EQ(rwTestClicks.size(), 2u);
    for (const RwTestClick &c : rwTestClicks) {
        EXPECT_EQ(c.view, static_cast<RcExRenderView *>(&preview));
        EXPECT_EQ(c.x, 37);
        EXPECT_EQ(c.y, 21);
    }
}

// ------------------------------------------------------------ the render window

TEST_F(RenderWindowTest, RenderWindowLaysOutItsPreviewWithTheZoneOverIt) {
    RcExRenderWindow rw;
    ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
    RcExWidgetPreview *preview = rw.GetPreview();
    EXPECT_TRUE(RfApp()->IsWidgetValid(preview));
    EXPECT_EQ(parentOf(*preview), rw.GetWindow()->m_hWnd);
    EXPECT_EQ(preview->GetToolBarResource(), -1);
    EXPECT_EQ(preview->GetStyle() & 0x361, 0x361u);
    RcWidget *managed[4] = {};
    EXPECT_EQ(rw.FindManagedWidget(7, managed, 4), 1u);
    EXPECT_EQ(managed[0], preview);
    // The zone serves the preview and is laid over it.
    RcExDropZone *zone = preview->GetDropZone();
    EXPECT_EQ(zone->GetRenderView(), static_cast<RcExRenderView *>(preview));
    EXPECT_EQ(parentOf(*zone), rw.GetWindow()->m_hWnd);
    ASSERT_EQ(rw.ReDraw(1), 0u);
    const WnRect p = rwTestWindowRect(*preview), z = rwTestWindowRect(*zone);
    EXPECT_GT(p.right - p.left, 0);
    EXPECT_EQ(p.left, z.left);
    EXPECT_EQ(p.top, z.top);
    EXPECT_EQ(p.right, z.right);
    EXPECT_EQ(p.bottom, z.bottom);
    // It shows the session's scene; the render view is the preview's.
    ASSERT_NE(rwTestEngine(preview), nullptr);
    EXPECT_EQ(rwTestEngine(preview)->PreviewObject(), 253u);
    EXPECT_NE(rw.GetRtSessionView(), nullptr);
    EXPECT_EQ(rw.GetRtSessionView(), preview->GetRtSessionView());
    // The preview brought no tool bar of its own.
    RcToolBar *none = rw.FindToolBar(558);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetWindow(), nullptr);
    delete none;
}

TEST_F(RenderWindowTest, RenderWindowZoneFromOutsideIsBoundOverThePreview) {
    RcExDropZone outside;
    RcExRenderWindow rw;
    ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
    RcExWidgetPreview *preview = rw.GetPreview();
    const WnWindow embedded = preview->GetDropZone()->GetWindow()->m_hWnd;
    EXPECT_EQ(rw.SetDropZone(&outside), 0u);
    EXPECT_FALSE(WnIsWindow(embedded));
    EXPECT_EQ(preview->GetDropZone(), &outside);
    ASSERT_NE(outside.GetWindow(), nullptr);
    EXPECT_EQ(outside.GetRenderView(), static_cast<RcExRenderView *>(preview));
    ASSERT_EQ(rw.MoveWindow(0, 0, 180, 130, 1), 0u);
    ASSERT_EQ(rw.ReDraw(1), 0u);
    const WnRect p = rwTestWindowRect(*preview), z = rwTestWindowRect(outside);
    EXPECT_GT(p.right - p.left, 0);
    EXPECT_EQ(p.left, z.left);
    EXPECT_EQ(p.right, z.right);
    EXPECT_EQ(p.bottom, z.bottom);
}

TEST_F(RenderWindowTest, RenderWindowZoneSetBeforeItsWindowIsMadeWithThePreview) {
    // A preview made before the render window had a window is kept, and
    // the zone handed to it then comes with its window.
    RcExDropZone outside;
    RcExRenderWindow rw;
    EXPECT_EQ(rw.SetDropZone(&outside), 0u);
    EXPECT_EQ(rw.CreatePreview(), RW_TEST_REFUSED);
    RcExWidgetPreview *early = rw.GetPreview();
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->GetWindow(), nullptr);
    EXPECT_EQ(rw.SetDropZone(&outside), 0u);
    ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
    EXPECT_EQ(rw.GetPreview(), early);
    EXPECT_EQ(early->GetDropZone(), &outside);
    ASSERT_NE(outside.GetWindow(), nullptr);
    EXPECT_EQ(parentOf(outside), rw.GetWindow()->m_hWnd);
    EXPECT_EQ(outside.GetRenderView(), static_cast<RcExRenderView *>(early));
}

TEST_F(RenderWindowTest, RenderWindowCreatesItsPreviewOnceAndAgainAfterTheFrameworkDestroyedIt) {
    RcExRenderWindow rw;
    // Without a window of its own no preview window can be made.
    EXPECT_EQ(rw.CreatePreview(), RW_TEST_REFUSED);
    for (const RwTestRedraw &r : rwTestRedraws()) EXPECT_EQ(r.call(rw), 0u) << r.name;
    ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
    RcExWidgetPreview *first = rw.GetPreview();
    EXPECT_EQ(rw.CreatePreview(), RW_TEST_REFUSED);
    EXPECT_EQ(rw.GetPreview(), first);
    // The framework destroys the preview (and, auto-deleting, the object
    // with its zone and the zone's window).
    RcExDropZone *firstZone = first->GetDropZone();
    const WnWindow firstZoneWindow = firstZone->GetWindow()->m_hWnd;
    ASSERT_EQ(RfApp()->DestroyWidget(first), 0u);
    EXPECT_FALSE(RfApp()->IsWidgetValid(first));
    EXPECT_FALSE(RfApp()->IsWidgetValid(firstZone));
    EXPECT_FALSE(WnIsWindow(firstZoneWindow));
    EXPECT_EQ(rw.GetPreview(), nullptr);
    EXPECT_EQ(rw.GetRtSessionView(), nullptr);
    for (const RwTestRedraw &r : rwTestRedraws()) EXPECT_EQ(r.call(rw), 0u) << r.name;
    EXPECT_EQ(rw.CustomiseWidgets(), 0u);
    EXPECT_EQ(rw.CreatePreview(), 0u);
    RcExWidgetPreview *second = rw.GetPreview();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(RfApp()->IsWidgetValid(second));
    EXPECT_NE(second->GetWindow(), nullptr);
    EXPECT_NE(second->GetDropZone()->GetWindow(), nullptr);
    EXPECT_NE(rw.GetRtSessionView(), nullptr);
    EXPECT_EQ(rw.CreatePreview(), RW_TEST_REFUSED);
}

TEST_F(RenderWindowTest, RenderWindowReSizeToParentFillsTheParent) {
    RcExRenderWindow rw;
    EXPECT_EQ(rw.ReSizeToParent(), 2u);
    ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
    ASSERT_EQ(rw.MoveWindow(10, 10, 50, 40, 1), 0u);
    EXPECT_EQ(rw.ReSizeToParent(), 0u);
    const WnRect r = rwTestWindowRect(rw);
    WnRect outer{0, 0, 0, 0};
    WnGetWindowRect(parent.m_hWnd, &outer);
    EXPECT_EQ(r.left, outer.left);
    EXPECT_EQ(r.top, outer.top);
    EXPECT_EQ(r.right - r.left, outer.right - outer.left);
    EXPECT_EQ(r.bottom - r.top, outer.bottom - outer.top);
}

// ------------------------------------------------------------ tool bars

TEST_F(RenderWindowTest, RenderWindowToolBarsWithoutWindowAreRefused) {
    RcExRenderWindow rw;
    for (auto bar : {&RcExRenderWindow::CreateStandardPreviewToolBar, &RcExRenderWindow::CreateFullViewToolBar,
                     &RcExRenderWindow::CreateCutdownViewToolBar, &RcExRenderWindow::CreatePercentSizeToolBar,
                     &RcExRenderWindow::CreateViewGeomToolBar, &RcExRenderWindow::CreateRadiosityToolBar})
        EXPECT_EQ((rw.*bar)(), RW_TEST_REFUSED);
}

TEST_F(RenderWindowTest, RenderWindowToolBarsShowTheirButtons) {
    const std::vector<uint32_t> full = {1104, 1105, 1106, 1107, 1108, 1109, 1133, 1110, 0,
                                        1111, 0,    1118, 0,    1126, 0,    1125, 1112};
    // The four buttons gone, the separators that came together then are
    // made one.
    const std::vector<uint32_t> cutdown = {1104, 1105, 1106, 1107, 1108, 1109, 1110, 0, 1118, 0, 1112};
    struct Case {
        const char *name;
        RtStatus (RcExRenderWindow::*make)();
        int id;
        std::vector<uint32_t> buttons;
    } cases[] = {
        {"standard preview", &RcExRenderWindow::CreateStandardPreviewToolBar, 558, {1089, 1090, 1091, 1095}},
        {"full view", &RcExRenderWindow::CreateFullViewToolBar, 562, full},
        {"cut-down view", &RcExRenderWindow::CreateCutdownViewToolBar, 562, cutdown},
        {"percent size", &RcExRenderWindow::CreatePercentSizeToolBar, 570, {1115, 1116, 1117}},
        {"view geometry", &RcExRenderWindow::CreateViewGeomToolBar, 573,
         {1155, 1156, 1157, 1158, 0, 1159, 1160, 1161, 0, 1162, 1163}},
        {"radiosity", &RcExRenderWindow::CreateRadiosityToolBar, 584, {1101, 1114, 1102}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RcExRenderWindow rw;
        ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
        EXPECT_EQ((rw.*c.make)(), 0u);
        RcToolBar *bar = rw.FindToolBar(c.id);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(rwTestButtons(bar), c.buttons);
        delete bar;
    }
}

TEST_F(RenderWindowTest, RenderWindowCutDownBarAfterTheStandardBarInOneMergedBar) {
    // A container widget merges its bars into the first: the cut-down
    // buttons follow the standard ones after a separator.
    RcExRenderWindow rw;
    ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
    EXPECT_EQ(rw.CreateStandardPreviewToolBar(), 0u);
    EXPECT_EQ(rw.CreateCutdownViewToolBar(), 0u);
    EXPECT_EQ(rw.CreatePercentSizeToolBar(), 0u);
    RcToolBar *bar = rw.FindToolBar(558);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(rwTestButtons(bar), (std::vector<uint32_t>{1089, 1090, 1091, 1095, 0, 1104, 1105, 1106, 1107, 1108,
                                                         1109, 1110, 0, 1118, 0, 1112, 0, 1115, 1116, 1117}));
    delete bar;
}

TEST_F(RenderWindowTest, ToolBarRemoveButtonLeavesOtherBarsAndMissingButtonsAlone) {
    EXPECT_EQ(RfToolBarRemoveButton(nullptr, 1104), 0u);
    RcToolBar empty(static_cast<void *>(nullptr));
    EXPECT_EQ(RfToolBarRemoveButton(&empty, 1104), 0u);
    RcExRenderWindow rw;
    ASSERT_NO_FATAL_FAILURE(makeRenderWindow(rw));
    ASSERT_EQ(rw.CreateFullViewToolBar(), 0u);
    RcToolBar *bar = rw.FindToolBar(562);
    ASSERT_NE(bar, nullptr);
    const std::vector<uint32_t> before = rwTestButtons(bar);
    for (int none : {4711, 0, -1}) {
        EXPECT_EQ(RfToolBarRemoveButton(bar, none), 0u);
        EXPECT_EQ(rwTestButtons(bar), before) << none;
    }
    // The first and last buttons: no separator comes together.
    EXPECT_EQ(RfToolBarRemoveButton(bar, 1104), 0u);
    EXPECT_EQ(RfToolBarRemoveButton(bar, 1112), 0u);
    EXPECT_EQ(rwTestButtons(bar),
              (std::vector<uint32_t>{1105, 1106, 1107, 1108, 1109, 1133, 1110, 0, 1111, 0, 1118, 0, 1126, 0, 1125}));
    delete bar;
}

}   // namespace
