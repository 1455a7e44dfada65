// The text-and-image widget's new text on a manager-sized top-level window:
// 800 by 600 with 30 child controls (statics, buttons and edits in a grid)
// and the widget among them. Two ways to show a new text are timed, each
// against the smallest repaint that still shows the text (the text static's
// own rectangle in the top-level window and the text static itself):
//
//   - the widget's own SetText, which repaints the text's rectangle of the
//     top-level window and then every child window of the top-level window
//     (invalidated with erasing and updated, in window order), so that
//     nothing of the old text is left behind;
//   - that same repaint written out here, so that its cost stays measured
//     apart from the rest of SetText.
//
// Every iteration alternates between two texts of different widths and
// lets Qt deliver what the layer sent it, so that the painting the
// windows' widgets do is counted on both sides. "ratio" is ours / peer; the
// whole repaint is worth keeping while it stays well inside a frame
// (16.7 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include <QApplication>

#include "fwstart.h"
#include "paired.h"
#include "quarn/ristart.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rftextimage.h"
#include "quarnfw/rfwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

using quarnbench::startFramework;

// The top-level window: a framework window, so that the widget's messages
// reach it as in a manager.
class Top : public WcWnd, public RcMsgMap {
public:
    WcWnd *Window() override { return this; }
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == RFM_MESSAGE) return RFM_MsgMapTranslate(wParam, lParam);
        return WcWnd::WindowProc(message, wParam, lParam);
    }
};

constexpr int CONTROLS = 30;

struct Scene {
    Top top;
    RcWidgetTextAndImage *widget = nullptr;
    std::vector<WnWindow> controls;
    RcTextAndImage *window = nullptr;

    bool build() {
        if (!top.CreateEx(0, nullptr, "manager", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 800, 600, nullptr, 0))
            return false;
        static const char *const classes[] = {"STATIC", "BUTTON", "EDIT"};
        for (int i = 0; i < CONTROLS; ++i) {
            const int column = i % 5, row = i / 5;
            WnWindow c = WnCreateWindow(0, classes[i % 3], "Control", WN_WS_CHILD | WN_WS_VISIBLE, 10 + column * 155,
                                        10 + row * 60, 145, 50, top.m_hWnd, nullptr, nullptr, nullptr);
            if (!c) return false;
            controls.push_back(c);
        }
        widget = new RcWidgetTextAndImage;
        if (widget->Create(&top, "text and image", 0x261) != 0) return false;
        window = dynamic_cast<RcTextAndImage *>(widget->GetWindow());
        if (!window) return false;
        window->MoveWindow(10, 380, 300, 120);
        double colour[3] = {0.9, 0.9, 0.8};
        widget->SetBackgroundColour(colour);
        widget->SetText("Oak");
        settle();
        return true;
    }
    ~Scene() {
        delete widget;   // takes its window along
        if (top.m_hWnd) top.DestroyWindow();
    }
    // Delivers what is queued: the layer's messages and Qt's events.
    static void settle() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        QApplication::processEvents();
    }
    // Gives the text static the text and repaints the static's rectangle of
    // the top-level window (what was behind the old text); null without
    // static.
    RcTAIStatic *showText(const char *text) {
        RcTAIStatic *stat = window->TextStatic();
        if (!stat) return nullptr;
        const WnRect behind = window->TextRepaintRect();
        stat->SetWindowText(text);
        WnInvalidateRect(top.m_hWnd, &behind, 1);
        WnUpdateWindow(top.m_hWnd);
        return stat;
    }
    // Repaints a whole window, erasing it first.
    static void repaint(WnWindow w) {
        WnInvalidateRect(w, nullptr, 1);
        WnUpdateWindow(w);
    }
    // The text static's own rectangle repainted in the top-level window and
    // the static itself: the least that shows a new text.
    bool textRectRepaint(const char *text) {
        RcTAIStatic *stat = showText(text);
        if (!stat) return false;
        repaint(stat->m_hWnd);
        settle();
        return true;
    }
    // The whole top-level window's children repainted after the text.
    bool wholeRepaint(const char *text) {
        if (!showText(text)) return false;
        for (WnWindow c = WnGetWindow(top.m_hWnd, WN_GW_CHILD); c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) repaint(c);
        settle();
        return true;
    }
    bool setText(const char *text) {
        if (widget->SetText(text) != 0) return false;
        settle();
        return true;
    }
};

const char *textOf(int i) { return i % 2 ? "Oak" : "Polished walnut veneer"; }

// Times one way of showing a new text (a member of Scene) against the
// repaint of the text's own rectangle, both alternating the two texts.
void runAgainstTextRectRepaint(benchmark::State &state, bool (Scene::*ours)(const char *)) {
    if (const char *why = startFramework()) {
        state.SkipWithError(why);
        return;
    }
    Scene scene;
    if (!scene.build()) {
        state.SkipWithError("the window could not be made");
        return;
    }
    int i = 0;
    quarnbench::runPaired(
        state, [&] { return (scene.*ours)(textOf(i++)); }, [&] { return scene.textRectRepaint(textOf(i++)); });
}

void BM_SetTextAgainstTextRectRepaint(benchmark::State &state) {
    runAgainstTextRectRepaint(state, &Scene::setText);
}

void BM_WholeRepaintAgainstTextRectRepaint(benchmark::State &state) {
    runAgainstTextRectRepaint(state, &Scene::wholeRepaint);
}

}   // namespace

BENCHMARK(BM_SetTextAgainstTextRectRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRepaintAgainstTextRectRepaint)->UseManualTime()->Unit(benchmark::kMillisecond);
