// The application window and the preview manager: the what's-this help
// mode driven by scripted mouse input (the widget under the cursor filled
// red, the click sending online help to it alone), the completion of a
// move that destroys the cut entities one position after another, and the
// shared floating preview reused, rebuilt and forgotten.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfappwnd.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfframe.h"
#include "quarnfw/rfole.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace appwndtest {

constexpr uint16_t RECORDING_KIND = 317;
constexpr uint64_t PAINT_BACKGROUND = 0x20000;
constexpr RtNat32 VAR_NAME = 0x8001u;

// A control window that records the styles it is given and the online help
// it is asked for.
struct RecordingWindow : RcCWnd {
    std::vector<std::pair<uint64_t, uint64_t>> styles;
    std::vector<WnPoint> helpAt;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override {
        styles.emplace_back(remove, add);
        return RcCWnd::RFM_ModifyStyle(remove, add);
    }
    RtStatus RFM_OnlineHelp(WnPoint point) override {
        helpAt.push_back(point);
        return 0;
    }
};

RtStatus createRecording(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    auto *w = new RecordingWindow;
    if (!w->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId))
        return 0x40000002;
    widget->SetWindow(w);
    return 0;
}

RecordingWindow *recorder(RcWidget *widget) {
    return widget ? dynamic_cast<RecordingWindow *>(widget->GetWindow()) : nullptr;
}

void pump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

uint32_t pixelAt(WnWindow window, int x, int y) {
    uint32_t pixel = 0;
    EXPECT_TRUE(WnTestReadSurface(window, x, y, 1, 1, &pixel));
    return pixel & 0xFFFFFF;
}

WnCursor currentCursor() {
    WnCursor c = WnSetCursor(nullptr);
    WnSetCursor(c);
    return c;
}

bool exists(RtEntity *e) {
    RtData v{};
    return e && !RI_STATUS_FAILED(RiEntityGetVariable(e, VAR_NAME, &v)) && (RiGStringDestroy(v.u.str), true);
}

// Every kernel notification handled without a word: a question (an entity
// destroyed while the clipboard refers to it) answered 0, notices of
// windows that cannot be made not shown.
struct SilentHandler : RcCallBackHandler {
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t, const char *, RtData *, va_list) override { return 0; }
};

class FwAppWindow : public FwApplication {
protected:
    SilentHandler silent;
    void SetUp() override {
        FwApplication::SetUp();
        RfApp()->SetCallBackHandler(&silent);
        ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_WIDGET, RECORDING_KIND, createRecording, "recording"), 0u);
        ASSERT_NE(RfGetApplicationWindow(), nullptr);
        ASSERT_NE(RfGetPreviewManager(), nullptr);
    }
    void TearDown() override {
        if (RfApp()) RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
};

TEST_F(FwAppWindow, StartUpMakesTheHiddenWindowAndTheManager) {
    RcApplicationWindow *w = RfGetApplicationWindow();
    EXPECT_TRUE(WnIsWindow(w->m_hWnd));
    EXPECT_FALSE(WnIsWindowVisible(w->m_hWnd));
    EXPECT_EQ(RcApplicationFriend::GetApplicationWindow(RfApp()), w);
    EXPECT_EQ(RfApp()->GetPreviewManager(), RfGetPreviewManager());
    EXPECT_NE(WnLoadCursor(nullptr, WN_IDC_HELP), nullptr);
    // Online help only when the metric allows it.
    EXPECT_EQ(RfApp()->InitiateOnlineHelp(), 0x40000082u);
    EXPECT_EQ(w->InHelpMode(), 0);
}

TEST_F(FwAppWindow, HelpModeMarksTheWidgetUnderTheCursorAndHelpsTheOneClicked) {
    WcWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 240, 160, nullptr, 0));
    RcWidget first(RECORDING_KIND), second(RECORDING_KIND);
    ASSERT_EQ(first.Create(&parent, "first", 1), 0u);
    ASSERT_EQ(second.Create(&parent, "second", 1), 0u);
    first.ModifyStyle(0, PAINT_BACKGROUND);   // a repaint shows the button face
    second.ModifyStyle(0, PAINT_BACKGROUND);
    first.GetWindow()->MoveWindow(10, 10, 60, 60, true);
    second.GetWindow()->MoveWindow(100, 10, 60, 60, true);
    WnWindow a = first.GetWindow()->m_hWnd, b = second.GetWindow()->m_hWnd;
    WnUpdateWindow(parent.m_hWnd);
    WnUpdateWindow(a);
    WnUpdateWindow(b);
    pump();
    const uint32_t face = WnGetSysColor(WN_COLOR_BTNFACE) & 0xFFFFFF;
    const uint32_t faceRgb = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
    ASSERT_NE(faceRgb, 0xFF0000u);
    ASSERT_EQ(pixelAt(a, 30, 30), faceRgb);

    RcApplicationWindow *app = RfGetApplicationWindow();
    const WnCursor before = currentCursor();
    ASSERT_EQ(RfApp()->SetMetrics(RC_METRIC_ONLINE_HELP, 1), 0u);
    ASSERT_EQ(RfApp()->InitiateOnlineHelp(), 0u);
    EXPECT_EQ(app->InHelpMode(), 1);
    EXPECT_EQ(WnGetCapture(), app->m_hWnd);
    EXPECT_EQ(currentCursor(), WnLoadCursor(nullptr, WN_IDC_HELP));

    // Over the first widget: it alone is red.
    ASSERT_TRUE(WnTestInjectMouse(a, WN_WM_MOUSEMOVE, 30, 30, 0));
    pump();
    EXPECT_EQ(pixelAt(a, 30, 30), 0xFF0000u);
    EXPECT_EQ(pixelAt(b, 30, 30), faceRgb);
    EXPECT_EQ(app->GetMarkedWindow(), first.GetWindow());
    // Over the second: the first is repainted, the second red.
    ASSERT_TRUE(WnTestInjectMouse(b, WN_WM_MOUSEMOVE, 20, 25, 0));
    pump();
    EXPECT_EQ(pixelAt(a, 30, 30), faceRgb);
    EXPECT_EQ(pixelAt(b, 5, 5), 0xFF0000u);
    EXPECT_EQ(app->GetMarkedWindow(), second.GetWindow());

    // The click: help for the second only, at the cursor; the mode ends.
    ASSERT_TRUE(WnTestInjectMouse(b, WN_WM_LBUTTONDOWN, 20, 25, WN_MK_LBUTTON));
    pump();
    ASSERT_TRUE(WnTestInjectMouse(b, WN_WM_LBUTTONUP, 20, 25, 0));   // the button up again for later input
    pump();
    WnPoint cursor{};
    WnGetCursorPos(&cursor);
    ASSERT_EQ(recorder(&second)->helpAt.size(), 1u);
    EXPECT_EQ(recorder(&second)->helpAt[0].x, cursor.x);
    EXPECT_EQ(recorder(&second)->helpAt[0].y, cursor.y);
    EXPECT_TRUE(recorder(&first)->helpAt.empty());
    EXPECT_EQ(app->InHelpMode(), 0);
    EXPECT_EQ(WnGetCapture(), nullptr);
    EXPECT_EQ(currentCursor(), before);
    EXPECT_EQ(pixelAt(b, 5, 5), faceRgb);
    // Moves after the mode mark nothing.
    ASSERT_TRUE(WnTestInjectMouse(a, WN_WM_MOUSEMOVE, 30, 30, 0));
    pump();
    EXPECT_EQ(pixelAt(a, 30, 30), faceRgb);
}

// A cut of three entities whose move is completed position by position;
// one of them may be gone before the completion, or before the paste
// wrote the entities.
TEST_F(FwAppWindow, CompletedMovesDestroyEachCutEntityOnce) {
    RcApplicationWindow *app = RfGetApplicationWindow();
    WnTestSetMessageBoxAnswer(WN_IDOK);
    // No clipboard references, or another id.
    EXPECT_EQ(RfSendGenMsgToWindow(app, RF_MSG_CUT_PASTED, 0, 0, 0, 0), 0u);
    EXPECT_EQ(RfSendGenMsgToWindow(app, RF_MSG_CUT_PASTED + 1, 0, 0, 0, 0), 0x40000002u);

    enum Gone { NONE, AFTER_PASTE, BEFORE_PASTE };
    const struct Case {
        const char *name;
        Gone gone;
        std::vector<RtMessageValue> positions;
    } cases[] = {
        {"all three in order", NONE, {0, 1, 2}},
        {"all three backwards", NONE, {2, 1, 0}},
        {"middle gone after the paste", AFTER_PASTE, {0, 1, 2}},
        {"middle gone before the paste", BEFORE_PASTE, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RtEntity *> made;
        RtEntityRef *list = nullptr;
        for (const char *name : {"Oak", "Pine", "Ash"}) made.push_back(RiEntityCreateMaterial(name, nullptr));
        for (auto e = made.rbegin(); e != made.rend(); ++e) list = RiEntityRefPrepend(list, *e);
        ASSERT_NE(RfOleCutEntities(list), nullptr);
        RiEntityRefDestroy(list);
        if (c.gone == BEFORE_PASTE) RiEntityDestroy(made[1]);
        // The paste writes the entities there are.
        RtEntityRef *handles = nullptr;
        RtEntityRef *pasted = RfOlePasteEntities(nullptr, &handles, nullptr);
        ASSERT_NE(pasted, nullptr);
        size_t count = 0;
        for (RtEntityRef *n = pasted; n; n = n->next, ++count)
            if (n->entity) RiEntityDestroy(n->entity);
        RiEntityRefDestroy(pasted);
        RiEntityRefDestroy(handles);
        EXPECT_EQ(count, c.positions.size());
        if (c.gone == AFTER_PASTE) RiEntityDestroy(made[1]);
        for (RtMessageValue p : c.positions) EXPECT_EQ(RfSendGenMsgToWindow(app, RF_MSG_CUT_PASTED, 0, p, 0, 0), 0u);
        for (RtEntity *e : made) EXPECT_FALSE(exists(e));
        // A second completion finds nothing more.
        EXPECT_EQ(RfSendGenMsgToWindow(app, RF_MSG_CUT_PASTED, 0, 0, 0, 0), 0u);
        pump();
    }
    WnTestSetMessageBoxAnswer(0);
}

TEST_F(FwAppWindow, ThePreviewIsReusedRebuiltAndForgotten) {
    RcPreviewManager *manager = RfGetPreviewManager();
    EXPECT_EQ(manager->GetPreviewKind(), 7);
    manager->SetPreviewKind(RECORDING_KIND);
    WcWnd one, other;
    ASSERT_TRUE(one.CreateEx(0, nullptr, "one", WN_WS_OVERLAPPED, 0, 0, 200, 200, nullptr, 0));
    ASSERT_TRUE(other.CreateEx(0, nullptr, "other", WN_WS_OVERLAPPED, 0, 0, 200, 200, nullptr, 0));

    // The frame's and the preview's windows of a request.
    struct Made {
        WnWindow frame = nullptr, preview = nullptr;
    };
    auto request = [&](WcWnd *parent) {
        RcWidgetPreview *preview = nullptr;
        RcFrameWindow *frame = manager->GetPreviewFrame(&preview, parent);
        Made m;
        EXPECT_NE(frame, nullptr);
        EXPECT_NE(preview, nullptr);
        if (!frame || !preview) return m;
        EXPECT_EQ(frame, manager->GetFrame());
        EXPECT_EQ(preview, manager->GetPreview());
        EXPECT_EQ(RfApp()->IsFrameValid(frame), 1);
        EXPECT_EQ(RfApp()->IsWidgetValid(preview), 1);
        m.frame = frame->GetWindow()->m_hWnd;
        m.preview = preview->GetWindow()->m_hWnd;
        EXPECT_TRUE(WnIsChild(m.frame, m.preview));
        return m;
    };

    const Made first = request(&one);
    ASSERT_NE(first.frame, nullptr);
    // The preview is fitted to its window.
    const auto &styles = recorder(manager->GetPreview())->styles;
    EXPECT_NE(std::find(styles.begin(), styles.end(), std::make_pair(uint64_t(0), uint64_t(0x80000))), styles.end());

    const Made again = request(&one);
    EXPECT_EQ(again.frame, first.frame);
    EXPECT_EQ(again.preview, first.preview);

    const Made moved = request(&other);
    EXPECT_FALSE(WnIsWindow(first.frame));
    EXPECT_FALSE(WnIsWindow(first.preview));
    ASSERT_TRUE(WnIsWindow(moved.frame));

    // The user closes the frame: the next request builds a new one.
    WnSendMessage(moved.frame, WN_WM_CLOSE, 0, 0);
    pump();
    EXPECT_FALSE(WnIsWindow(moved.frame));
    EXPECT_EQ(manager->GetFrame(), nullptr);
    const Made reopened = request(&other);
    ASSERT_TRUE(WnIsWindow(reopened.frame));

    // The preview destroyed alone is forgotten: the next request rebuilds.
    ASSERT_EQ(RfApp()->DestroyWidget(manager->GetPreview()), 0u);
    EXPECT_EQ(manager->GetPreview(), nullptr);
    const Made rebuilt = request(&other);
    EXPECT_FALSE(WnIsWindow(reopened.frame));
    EXPECT_TRUE(WnIsWindow(rebuilt.preview));

    // Without the window display driver the built-in preview kind makes no
    // window: no frame.
    manager->SetPreviewKind(RcPreviewManager::PREVIEW_KIND);
    RcWidgetPreview *preview = nullptr;
    EXPECT_EQ(manager->GetPreviewFrame(&preview, &one), nullptr);
    EXPECT_EQ(preview, nullptr);
    EXPECT_EQ(manager->GetFrame(), nullptr);
    EXPECT_FALSE(WnIsWindow(rebuilt.frame));
    pump();
}

}   // namespace appwndtest
