// The preview engine on a real session and a real window: the output size
// rules, mouse gestures (events, renders, clicks, modifier changes, Escape,
// the rubber band), the cameras of the scene and of the preview geometry,
// repaints that wait for a busy renderer, and the previews the renderer
// repaints after a render.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fwpreview/engine_fixture.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfmodule.h"

namespace {

constexpr RtNat32 PVE_STYLE = 0xB0800Bu, PVE_VIEW = 0xB0800Du, PVE_MOUSE_MODE = 0xB08019u;
constexpr RtNat32 PVE_BIT11 = 0x800u;

// The redisplays of session views whose display function is pveDisplay.
std::vector<RtEntity *> pveDisplayed;
RtStatus pveDisplay(RtEntity *, RtEntity *view, RtDriver *, void *, RtImage *) {
    pveDisplayed.push_back(view);
    return 0;
}
void pveSetDisplay(RtEntity *view) {
    RtData d{};
    d.type = RI_TYPE_FUNC;
    d.u.func = (RtFunc)pveDisplay;
    ASSERT_EQ(RiEntitySetVariable(view, 0xB08013u, &d), 0u);
}

constexpr uint16_t PVE_HOLDER_KIND = 311;

// A preview window that answers value 2 with its session view and counts
// the changes of the session views it hears of.
class PveHolder : public RcCWnd {
public:
    RtEntity *view = nullptr;
    int viewChanges = 0;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override {
        if (entity && code == 0x100000u && RiEntityGetType(entity, nullptr) == 11) ++viewChanges;
        return RcCWnd::RFM_EntityChanged(entity, code);
    }
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override {
        if (id != 2 || !view) return 2;
        value->type = RI_TYPE_GENERICPTR;
        value->u.ptr = view;
        return 0;
    }
};

RtStatus pveMakeHolder(RcBaseWindow *object, WcWnd *parent, const char *name, uint64_t, uint32_t id) {
    auto *w = new PveHolder;
    if (!w->Create(nullptr, name, WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 32, 24}, parent, id)) {
        delete w;
        return 0x40000002;
    }
    object->SetWindow(w);
    return 0;
}

struct PveWidget : RcWidgetPreview {
    RtStatus Make(WcWnd *parent) {
        SetType(PVE_HOLDER_KIND);
        const RtStatus status = Create(parent, "waiting preview", 1);
        SetType(7);
        return status;
    }
    PveHolder *Holder() { return static_cast<PveHolder *>(GetWindow()); }
};

class PreviewEngine : public PreviewEngineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PreviewEngineTest::SetUp());
        ASSERT_EQ(RfApp()->RegisterObject(RC_KIND_WIDGET, PVE_HOLDER_KIND, pveMakeHolder, "Waiting preview"), 0u);
    }
};

// ------------------------------------------------------------- output size

TEST_F(PreviewEngine, OutputSizeFollowsTheRuleInForce) {
    struct Case {
        const char *rule;
        int fixed, percent, bit11;
        double ratio;
        RtNat32 width, height;
        bool bit11Set;
    };
    const Case cases[] = {
        {"window", 0, 0, 1, 0, 201, 101, false},
        {"window, ratio 2", 0, 0, 0, 2.0, 201, 100, true},
        {"half", 0, 50, 0, 0, 100, 50, false},
        {"half, bit 11", 0, 50, 1, 0, 100, 50, true},
        {"half, ratio 1", 0, 50, 0, 1.0, 50, 50, true},
        {"fixed", 1, 0, 1, 0, 320, 240, true},
        {"fixed, ratio ignored", 1, 0, 0, 1.0, 320, 240, false},
        {"one percent", 0, 1, 0, 0, 2, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        engine->SetSize(320, 240, c.fixed, c.bit11);
        if (c.percent) engine->SetPercentageSize(c.percent, 1, c.bit11);
        engine->SetAspectRatio(c.ratio, 0);
        parentWnd->updates.clear();
        ASSERT_EQ(engine->SetViewSize(), 0u);
        EXPECT_EQ(viewWord(0xB0801Du), 201u);
        EXPECT_EQ(viewWord(0xB0801Eu), 101u);
        EXPECT_EQ(viewWord(0xB08015u), c.width);
        EXPECT_EQ(viewWord(0xB08016u), c.height);
        EXPECT_EQ((viewWord(PVE_STYLE) & PVE_BIT11) != 0, c.bit11Set);
        // The parent hears of the change.
        ASSERT_EQ(parentWnd->updates.size(), 1u);
        EXPECT_EQ(parentWnd->updates[0].first, engine->SessionView());
        EXPECT_EQ(parentWnd->updates[0].second, 0x100000u);
    }
    // The ratio can come from the view's output size.
    engine->SetSize(300, 100, 1, 0);
    engine->SetViewSize();
    engine->SetAspectRatio(0, 1);
    EXPECT_DOUBLE_EQ(engine->AspectRatio(), 3.0);
}

TEST_F(PreviewEngine, TheSessionViewDrawsIntoTheWindowThroughTheDisplayDriver) {
    EXPECT_EQ(viewPointer(0xB08017u), (void *)driver);
    EXPECT_EQ(viewPointer(0xB08018u), (void *)windowWnd->m_hWnd);
    EXPECT_EQ(WnGetWindowUserData(windowWnd->m_hWnd), (intptr_t)engine);
    EXPECT_EQ(WnGetWindowStyle(windowWnd->m_hWnd) & (WN_WS_CLIPSIBLINGS | WN_WS_CLIPCHILDREN),
              WN_WS_CLIPSIBLINGS | WN_WS_CLIPCHILDREN);
    EXPECT_EQ(viewWord(0xB08014u), 0x200001u);
    EXPECT_EQ(viewWord(0xB08021u), 0x6F0001u);
    EXPECT_EQ(viewWord(0xB08022u), 0x720005u);
    EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 1u);
}

// ---------------------------------------------------------------- gestures

TEST_F(PreviewEngine, AnOrbitDragSendsItsEventsAndRendersOnceAtRelease) {
    PveWidget listener;
    ASSERT_EQ(listener.Make(parentWnd), 0u);
    int &moves = listener.Holder()->viewChanges;
    engine->SetRenderInCallingThread(1);
    ASSERT_EQ(engine->GetMouseAction(), 1u);
    rendersSoFar();
    engine->OnLButtonDown(100, 50);
    EXPECT_EQ(engine->ActionInProgress(), 1);
    EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 1u);   // orbit, pressed
    // Within the threshold nothing is sent.
    engine->OnMouseMove(103, 52);
    EXPECT_EQ(moves, 0);
    engine->OnMouseMove(125, 50);
    engine->OnMouseMove(150, 50);
    EXPECT_EQ(moves, 2);
    EXPECT_TRUE(rendersSoFar().empty());   // active update is off
    EXPECT_EQ(engine->OnLButtonUp(150, 50, 1), 0);
    EXPECT_EQ(engine->ActionInProgress(), 0);
    EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 0u);
    EXPECT_EQ(rendersSoFar(), std::vector<uint32_t>{1u | 4u});
    // The session keeps the direction the camera looks in.
    RtData direction{};
    ASSERT_EQ(RiEntityGetVariable(RiSessionGet(), 0xC08012u, &direction), 0u);
    const auto after = camera();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(direction.u.dv[i], after[3 + i] - after[i], 1e-5) << i;
}

TEST_F(PreviewEngine, ActiveUpdateRendersWhileDraggingByTheActiveMethod) {
    engine->SetRenderInCallingThread(1);
    engine->SetActiveUpdate(1);
    rendersSoFar();
    engine->OnLButtonDown(100, 50);
    engine->OnMouseMove(110, 50);
    engine->OnMouseMove(120, 50);
    engine->OnMouseMove(120, 50);   // the same point: no render
    EXPECT_EQ(rendersSoFar(), (std::vector<uint32_t>{8u, 8u}));
    engine->OnLButtonUp(120, 50, 1);
    EXPECT_EQ(rendersSoFar(), std::vector<uint32_t>{1u | 4u});
}

TEST_F(PreviewEngine, ClicksAnswerOneAndActOnlyWithTheLeftClickAction) {
    engine->SetRenderInCallingThread(1);
    engine->Update(1);   // a picture to repaint
    ASSERT_NE(viewWord(0xB00025u), 0u);
    pveSetDisplay(engine->SessionView());
    for (uint32_t clickAction : {0u, 9u}) {
        SCOPED_TRACE(clickAction);
        engine->SetLeftClickMouseAction(clickAction);
        rendersSoFar();
        pveDisplayed.clear();
        engine->OnLButtonDown(40, 30);
        engine->OnMouseMove(42, 32);   // within the threshold
        EXPECT_EQ(engine->OnLButtonUp(40, 30, 1), 1);
        EXPECT_TRUE(rendersSoFar().empty());
        if (clickAction == 9) {
            // Press and release at the start point in the select mode, then
            // a repaint of the kept picture (flag 4).
            EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 9u);
            EXPECT_EQ(pveDisplayed, std::vector<RtEntity *>{engine->SessionView()});
        } else {
            EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 0u);
            EXPECT_TRUE(pveDisplayed.empty());
        }
    }
    // Without click detection (the widget takes clicks itself) the release
    // is still reported as a click, and nothing renders.
    engine->SetLeftClickMouseAction(0);
    rendersSoFar();
    engine->OnLButtonDown(40, 30);
    EXPECT_EQ(engine->OnLButtonUp(40, 30, 0), 1);
    EXPECT_TRUE(rendersSoFar().empty());
    // A drag is no click either way.
    engine->OnLButtonDown(40, 30);
    engine->OnMouseMove(60, 30);
    EXPECT_EQ(engine->OnLButtonUp(60, 30, 0), 0);
}

TEST_F(PreviewEngine, AShiftChangeMidDragEndsTheGestureAndStartsAnother) {
    PveWidget listener;
    ASSERT_EQ(listener.Make(parentWnd), 0u);
    int &moves = listener.Holder()->viewChanges;
    engine->SetRenderInCallingThread(1);
    rendersSoFar();
    engine->OnLButtonDown(100, 50);
    engine->OnMouseMove(130, 50);
    EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 1u);
    EXPECT_EQ(moves, 1);
    WnTestSetKeyState(WN_VK_SHIFT, 1);
    engine->OnMouseMove(140, 50);
    // The orbit ended there with its render; the shift action (6, mode 7)
    // starts at the same point, not yet moved.
    EXPECT_EQ(rendersSoFar(), std::vector<uint32_t>{1u | 4u});
    EXPECT_EQ(engine->ActionInProgress(), 1);
    EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 7u);
    EXPECT_EQ(moves, 1);
    engine->OnMouseMove(142, 51);   // within the new gesture's threshold
    EXPECT_EQ(moves, 1);
    engine->OnMouseMove(140, 80);
    EXPECT_EQ(moves, 2);
    engine->OnLButtonUp(140, 80, 1);
    EXPECT_EQ(rendersSoFar(), std::vector<uint32_t>{1u | 4u});
}

TEST_F(PreviewEngine, TheRubberBandIsDrawnByInversionAndEscapeTakesItAway) {
    engine->SetRenderInCallingThread(1);
    const int w = 201, h = 101;
    std::vector<uint32_t> clean(w * h), now(w * h);
    ASSERT_TRUE(WnTestReadSurface(windowWnd->m_hWnd, 0, 0, w, h, clean.data()));
    engine->SetMouseAction(8);
    engine->OnLButtonDown(20, 20);
    engine->OnMouseMove(60, 50);
    ASSERT_TRUE(WnTestReadSurface(windowWnd->m_hWnd, 0, 0, w, h, now.data()));
    // The outline from (20, 20) to (60, 50), two pixels wide, inverted.
    auto at = [&](const std::vector<uint32_t> &p, int x, int y) { return p[y * w + x]; };
    for (auto [x, y] : {std::pair{20, 20}, {21, 35}, {59, 49}, {40, 48}})
        EXPECT_EQ(at(now, x, y), at(clean, x, y) ^ 0xFFFFFFu) << x << "," << y;
    for (auto [x, y] : {std::pair{22, 22}, {40, 35}, {60, 50}, {19, 19}})
        EXPECT_EQ(at(now, x, y), at(clean, x, y)) << x << "," << y;
    rendersSoFar();
    engine->OnKeyDown(WN_VK_ESCAPE);
    EXPECT_EQ(engine->ActionInProgress(), 0);
    ASSERT_TRUE(WnTestReadSurface(windowWnd->m_hWnd, 0, 0, w, h, now.data()));
    EXPECT_EQ(now, clean);
    // The release after Escape is no gesture any more: no event, no render,
    // and the plain action stays the rubber band's.
    EXPECT_EQ(engine->OnLButtonUp(60, 50, 1), 0);
    EXPECT_TRUE(rendersSoFar().empty());
    EXPECT_EQ(engine->GetMouseAction(), 8u);
}

TEST_F(PreviewEngine, DragRectanglesInvertEveryPixelOfTheirOutlineOnce) {
    struct Case {
        WnRect rect;
        WnSize border;
        int inverted;   // pixels of the outline
    };
    const Case cases[] = {
        {{10, 10, 20, 16}, {2, 2}, 10 * 6 - 6 * 2},
        {{10, 10, 13, 13}, {2, 2}, 9},   // the borders overlap: each pixel once
        {{10, 10, 30, 12}, {1, 5}, 40},
        {{10, 10, 10, 20}, {2, 2}, 0},   // empty
    };
    const int w = 40, h = 30;
    std::vector<uint32_t> clean(w * h), now(w * h);
    WnDc dc = WnGetDC(windowWnd->m_hWnd);
    ASSERT_NE(dc, nullptr);
    ASSERT_TRUE(WnTestReadSurface(windowWnd->m_hWnd, 0, 0, w, h, clean.data()));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom);
        ASSERT_TRUE(WnDrawDragRect(dc, &c.rect, c.border, nullptr, c.border));
        ASSERT_TRUE(WnTestReadSurface(windowWnd->m_hWnd, 0, 0, w, h, now.data()));
        int inverted = 0, other = 0;
        for (int i = 0; i < w * h; ++i) {
            if (now[i] == (clean[i] ^ 0xFFFFFFu)) ++inverted;
            else if (now[i] != clean[i]) ++other;
        }
        EXPECT_EQ(inverted, c.inverted);
        EXPECT_EQ(other, 0);
        // Erasing it (an empty rectangle after it) restores the picture.
        const WnRect empty{};
        ASSERT_TRUE(WnDrawDragRect(dc, &empty, c.border, &c.rect, c.border));
        ASSERT_TRUE(WnTestReadSurface(windowWnd->m_hWnd, 0, 0, w, h, now.data()));
        EXPECT_EQ(now, clean);
    }
    WnReleaseDC(windowWnd->m_hWnd, dc);
}

TEST_F(PreviewEngine, ARubberBandReleaseRestoresThePreviousActionAndRenders) {
    engine->SetRenderInCallingThread(1);
    engine->SetMouseAction(3);
    engine->SetMouseAction(8);
    EXPECT_EQ(engine->PreviousMouseAction(), 3u);
    rendersSoFar();
    engine->OnLButtonDown(20, 20);
    engine->OnMouseMove(70, 60);
    EXPECT_EQ(engine->OnLButtonUp(70, 60, 1), 0);
    EXPECT_EQ(engine->GetMouseAction(), 3u);
    EXPECT_EQ(rendersSoFar(), std::vector<uint32_t>{1u | 4u});
}

TEST_F(PreviewEngine, TheNextActionOverridesOneGestureOnly) {
    engine->SetRenderInCallingThread(1);
    engine->SetNextMouseAction(3);
    engine->OnLButtonDown(100, 50);
    EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 3u);
    engine->OnMouseMove(100, 80);
    engine->OnLButtonUp(100, 80, 1);
    EXPECT_EQ(engine->GetNextMouseAction(), 0u);
    engine->OnLButtonDown(100, 50);
    EXPECT_EQ(viewWord(PVE_MOUSE_MODE), 1u);
    engine->OnLButtonUp(100, 50, 1);
}

TEST_F(PreviewEngine, WithUpdateRenderingDisabledAReleaseRendersNothingButEndsTheGesture) {
    engine->SetRenderInCallingThread(1);
    engine->SetUpdateRenderDisabled(1);
    rendersSoFar();
    engine->SetNextMouseAction(3);
    engine->OnLButtonDown(100, 50);
    engine->OnMouseMove(100, 80);
    EXPECT_EQ(engine->OnLButtonUp(100, 80, 1), 0);
    // A click is not reported either.
    engine->OnLButtonDown(100, 50);
    EXPECT_EQ(engine->OnLButtonUp(100, 50, 1), 0);
    EXPECT_TRUE(rendersSoFar().empty());
    // The one-shot action served its gesture; the capture is given back.
    EXPECT_EQ(engine->GetNextMouseAction(), 0u);
    EXPECT_EQ(WnGetCapture(), nullptr);
    EXPECT_EQ(engine->Update(0), 0u);
    EXPECT_TRUE(rendersSoFar().empty());
}

TEST_F(PreviewEngine, DragCursorsAreLoadedFromTheFrameworkAndTheStock) {
    for (uintptr_t id : {508u, 509u, 510u, 552u}) EXPECT_NE(WnLoadCursor(RfGetHINSTANCE(), id), nullptr) << id;
    for (uintptr_t id : {(uintptr_t)WN_IDC_SIZEALL, (uintptr_t)WN_IDC_CROSS})
        EXPECT_NE(WnLoadCursor(nullptr, id), nullptr) << id;
    // An orbit drag shows 509 once past the threshold and puts the cursor
    // back at release.
    const WnCursor arrow = WnLoadCursor(nullptr, WN_IDC_ARROW);
    WnSetCursor(arrow);
    engine->SetRenderInCallingThread(1);
    engine->OnLButtonDown(100, 50);
    engine->OnMouseMove(120, 50);
    EXPECT_EQ(WnSetCursor(WnLoadCursor(RfGetHINSTANCE(), 509)), WnLoadCursor(RfGetHINSTANCE(), 509));
    engine->OnLButtonUp(120, 50, 1);
    EXPECT_EQ(WnSetCursor(arrow), arrow);
}

// ------------------------------------------------------------------ cameras

TEST_F(PreviewEngine, TheObjectCameraIsKeptWhileTheSceneIsShown) {
    ASSERT_EQ(engine->PreviewObject(), 13u);
    ASSERT_EQ(engine->UsesModelView(), 1);
    // The model view starts as the scene view's camera.
    const RtPoint eye = {4, 5, 9};
    const auto model = pinhole(engine->ModelView());
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(model[i], eye[i]);
    // The object's camera, moved by hand.
    auto *shown = static_cast<RtView>(viewPointer(PVE_VIEW));
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown, engine->ObjectView());
    const RtPoint from = {1, 2, 3}, to = {0, 0, 0};
    const RtVector up = {0, 1, 0};
    ASSERT_EQ(RiViewSetPinhole(shown, from, to, up, RI_VIEW_PERSPECTIVE, 40), 0u);

    ASSERT_EQ(engine->SetPreviewObject(253, 0), 0u);
    EXPECT_EQ(viewPointer(PVE_VIEW), nullptr);
    EXPECT_EQ(viewWord(PVE_STYLE) & 0x4u, 0u);
    const auto kept = pinhole(engine->ObjectView());
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(kept[i], from[i]);

    ASSERT_EQ(engine->SetPreviewObject(13, 0), 0u);
    auto *again = static_cast<RtView>(viewPointer(PVE_VIEW));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, engine->ObjectView());
    EXPECT_EQ(pinhole(again), kept);
    EXPECT_EQ(viewWord(PVE_STYLE) & 0x4u, 0x4u);

    // Without the model view the scene is shown through a copy of it.
    engine->UseModelView(0);
    engine->SetPreviewObject(253, 0);
    auto *scene = static_cast<RtView>(viewPointer(PVE_VIEW));
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(pinhole(scene), pinhole(engine->ModelView()));
}

TEST_F(PreviewEngine, PredefinedViewsAreNeverCopiedNorDestroyed) {
    // A scene view whose camera is a predefined view number.
    RtEntity *current = nullptr;
    {
        RtData d{};
        ASSERT_EQ(RiEntityGetVariable(RiSessionGet(), 0xC0880Bu, &d), 0u);
        current = static_cast<RtEntity *>(d.u.ptr);
    }
    RtData number{};
    number.type = RI_TYPE_GENERICPTR;
    number.u.ptr = (void *)(uintptr_t)5;
    if (RiEntitySetVariable(current, PVE_VIEW, &number) != 0) GTEST_SKIP() << "no predefined view numbers";
    RtData back{};
    if (RiEntityGetVariable(current, PVE_VIEW, &back) != 0 || back.u.ptr != number.u.ptr)
        GTEST_SKIP() << "the view number does not read back";
    WcWnd *other = windowWnd;
    RcPreviewWindow *second = RcPreviewWindow::Create(renderer, other, driver);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ((uintptr_t)second->ModelView(), 5u);
    EXPECT_EQ((uintptr_t)second->ObjectView(), 5u);
    second->Destroy();   // destroys no view for them (a destroy would fault)
    delete second;
    WnSetWindowUserData(windowWnd->m_hWnd, (intptr_t)engine);
}

// ------------------------------------------------------------------ repaints

TEST_F(PreviewEngine, APaintWaitsForABusyRendererWhileTheButtonIsHeld) {
    engine->SetRenderInCallingThread(1);
    engine->Update(1);
    ASSERT_NE(viewWord(0xB00025u), 0u);
    pveSetDisplay(engine->SessionView());
    pveDisplayed.clear();
    // Another repaint holds the renderer.
    ASSERT_EQ(renderer->BeginRepaint(nullptr), 1);
    EXPECT_EQ(renderer->BeginRepaint(nullptr), 0);   // the renderer is taken once
    EXPECT_EQ(engine->Paint(0), 0);                  // button up: dropped
    WnTestSetKeyState(WN_VK_LBUTTON, 1);
    EXPECT_EQ(engine->Paint(0), 1);
    engine->OnTimer(1);
    engine->OnTimer(1);
    renderer->EndRepaint();
    EXPECT_TRUE(pveDisplayed.empty());
    engine->OnTimer(1);   // the third tick tries again
    EXPECT_EQ(pveDisplayed, std::vector<RtEntity *>{engine->SessionView()});
    // The retry timer has stopped.
    EXPECT_EQ(WnKillTimer(windowWnd->m_hWnd, 1), 0);
    WnTestSetKeyState(WN_VK_LBUTTON, 0);
}

TEST_F(PreviewEngine, ARepaintAndARenderNeverHoldTheRendererTogether) {
    ASSERT_EQ(renderer->BeginRepaint(engine->SessionView()), 1);
    EXPECT_EQ(renderer->Execute(nullptr, 1, 1), 2u);   // busy
    renderer->EndRepaint();
    EXPECT_EQ(renderer->Busy(), 0);
}

// ------------------------------------------------- previews waiting for a render

TEST_F(PreviewEngine, EveryPreviewThatAskedIsRepaintedAfterTheRender) {
    RtEntity *view = engine->SessionView();
    engine->SetRenderInCallingThread(1);
    engine->Update(1);
    pveSetDisplay(view);
    // Six previews (more than the four the list once held), each asking
    // twice; the sixth has no session view yet.
    PveWidget widgets[6];
    for (PveWidget &w : widgets) {
        ASSERT_EQ(w.Make(parentWnd), 0u);
        ASSERT_NE(w.Holder(), nullptr);
    }
    for (int i = 0; i < 5; ++i) widgets[i].Holder()->view = view;
    for (int round = 0; round < 2; ++round)
        for (PveWidget &w : widgets) renderer->AddPendingPreview(w.Holder());
    pveDisplayed.clear();
    RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
    renderer->SetSessionView(nullptr);
    ASSERT_EQ(renderer->Execute(nullptr, 0, 1), 0u);
    EXPECT_EQ(pveDisplayed.size(), 5u);
    // The sixth waits for its view and is repainted after the next render.
    pveDisplayed.clear();
    widgets[5].Holder()->view = view;
    ASSERT_EQ(renderer->Execute(nullptr, 0, 1), 0u);
    EXPECT_EQ(pveDisplayed.size(), 1u);
    // Nothing waits any more.
    pveDisplayed.clear();
    ASSERT_EQ(renderer->Execute(nullptr, 0, 1), 0u);
    EXPECT_TRUE(pveDisplayed.empty());
    RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 0);
}

} // namespace

// Qt's font set-up keeps its fontconfig objects to the end of the process
// (one definition for the whole program).
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
