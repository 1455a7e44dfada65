// The preview engine (RcPreviewWindow) on a 400 x 300 window, showing the
// CAD-like scene (the file QUARN_BENCH_SCENE names, else the synthetic field
// of boxes) through its own session view on the window display driver:
//
//   - an orbit drag of 50 mouse steps of 4 pixels with active update on:
//     every move cancels the render still running on the render control's
//     thread and starts the next one; the drag is timed until the last
//     render has finished. The peer is a second session view of the same
//     scene and size that gets the same mouse events (so the same 50
//     cameras) and renders each of them to the end in the calling thread.
//     "same_pixels" is the share of pixels the two windows have in common
//     after the last step (1: the preview's last render finished and shows
//     the same camera); "cancel_restart_ms" is what each cancelled step
//     adds to the one render that finishes. A variant renders every step in
//     the calling thread, which leaves the engine's own cost per step;
//   - the repaint of the kept picture (the engine's Paint, and Update(4)
//     which a size change or an exposed window runs) against a memcpy of as
//     many 32-bit pixels; "frame_us" is the repaint's own time per frame.
//
// The active method the engine gives its session view is the real-time
// library's, which draws nothing into a window without an OpenGL context
// (as off-screen here); both views render drag steps by the standard
// (scan-line) method instead. "ratio" is ours / peer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cadsession.h"
#include "fwstart.h"
#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/riview.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rcexview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rfrender.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

constexpr int BPV_W = 400, BPV_H = 300, BPV_STEPS = 50, BPV_STEP_PX = 4;
// Session-view action and variables.
constexpr RtNat32 BPV_MOUSE_EVENT = 0xB08002u;
constexpr RtNat32 BPV_REPAINTABLE = 0xB00025u, BPV_MOUSE_MODE = 0xB08019u, BPV_VIEW = 0xB0800Du,
                  BPV_OUTPUT_WIDTH = 0xB08015u, BPV_OUTPUT_HEIGHT = 0xB08016u, BPV_ACTIVE_METHOD = 0xB08021u,
                  BPV_STANDARD_METHOD = 0xB08014u;
// What the preview shows: the scene.
constexpr uint32_t BPV_SCENE = 253;

void bpvSettle() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

bool bpvSetWord(RtEntity *view, RtNat32 id, RtType type, uintptr_t value) {
    RtData d{};
    d.type = type;
    if (type == RI_TYPE_FUNC) d.u.func = reinterpret_cast<RtFunc>(value);
    else d.u.n32 = (RtNat32)value;
    return RiEntitySetVariable(view, id, &d) == 0;
}

// The session view's camera becomes a copy of camera (the view owns it);
// the view renders with a copy of that, which mouse gestures move.
bool bpvSetCamera(RtEntity *view, RtView camera) {
    RtView copy = RiViewCopy(camera);
    if (!copy) return false;
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = copy;
    if (RiEntitySetVariable(view, BPV_VIEW, &d) != 0) {
        RiViewDestroy(copy);
        return false;
    }
    return true;
}

// The preview's parent: takes the child updates the engine sends up (the
// view changed) and keeps them from travelling further.
class BpvParent : public RcCWnd {
public:
    RtStatus RFM_UpdateEntityChanged(RtEntity *, uint32_t) override { return 0; }
};

struct BpvScene {
    RcExApp *app = nullptr;
    RcExSession *session = nullptr;
    RtEntity *peerView = nullptr;   // the straight-through session view
    WnWindow peerWindow = nullptr;
    BpvParent *parent = nullptr;    // deletes itself with its window
    RcCWnd *window = nullptr;       // the preview's window (the same)
    RcPreviewWindow *engine = nullptr;
    RcRenderer *renderer = nullptr;
    RtView start = nullptr;         // the camera every drag starts from
    size_t triangles = 0;

    const char *build() {
        if (const char *why = quarnbench::startFramework()) return why;
        app = new RcExApp();
        session = app->CreateSession(RcString("Preview bench"), 0);
        if (!session || !session->GetRtEntity()) return "no session";
        if (RI_STATUS_FAILED(session->SetSessionCurrent())) return "the session did not become current";
        if (!quarnbench::setCadSessionGeometry(session, &triangles)) return "the scene's geometry was refused";
        // The straight-through session view, current, with the scene's
        // camera: the preview takes its model view from it.
        peerWindow = WnCreateWindow(0, "STATIC", "straight", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, BPV_W, BPV_H,
                                    nullptr, nullptr, nullptr, nullptr);
        if (!peerWindow) return "no window for the session view";
        RcExSessionView *peer = session->CreateSessionView(peerWindow);
        if (!peer || !peer->GetRtEntity()) return "no session view";
        peerView = peer->GetRtEntity();
        start = RiViewCreate();
        if (!start || RiViewSetPinhole(start, quarnbench::CAD_EYE, quarnbench::CAD_TARGET, quarnbench::CAD_UP,
                                       RI_VIEW_PERSPECTIVE, quarnbench::CAD_ANGLE) != 0)
            return "no camera";
        RiViewSetClipping(start, 1, 500);
        if (!bpvSetCamera(peerView, start)) return "the session view took no camera";
        bpvSetWord(peerView, BPV_OUTPUT_WIDTH, RI_TYPE_NAT32, BPV_W);
        bpvSetWord(peerView, BPV_OUTPUT_HEIGHT, RI_TYPE_NAT32, BPV_H);
        if (peer->SetSessionViewCurrent() != 0) return "the session view did not become current";

        parent = new BpvParent;
        if (!parent->CreateEx(0, nullptr, "preview parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, BPV_W, BPV_H,
                              nullptr, 0))
            return "no parent window";
        window = new RcCWnd;
        if (!window->Create(nullptr, "preview", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, BPV_W, BPV_H}, parent,
                            0x70001))
            return "no preview window";
        RtDriver *driver = RiDriverFindFromName("ridrvwin");
        renderer = RfApp()->GetRenderer();
        if (!driver || !renderer) return "no window display driver or renderer";
        engine = RcPreviewWindow::Create(renderer, window, driver);
        if (!engine || !engine->SessionView()) return "no preview engine";
        engine->UseModelView(0);   // the scene through a copy of the scene's camera
        if (engine->SetPreviewObject(BPV_SCENE, 0) != 0) return "the preview did not take the scene";
        if (!bpvSetCamera(engine->SessionView(), start)) return "the preview took no camera";
        // The active method the engine chooses is the real-time library's,
        // which draws nothing into a window without an OpenGL context (as
        // here, off-screen): both views render drag steps by the engine's
        // standard method (the scan-line renderer) instead, so that every
        // step makes a picture.
        RtData method{};
        if (RiEntityGetVariable(engine->SessionView(), BPV_STANDARD_METHOD, &method) != 0)
            return "the preview has no standard method";
        for (RtEntity *v : {engine->SessionView(), peerView})
            for (RtNat32 id : {BPV_ACTIVE_METHOD, BPV_STANDARD_METHOD})
                if (RiEntitySetVariable(v, id, &method) != 0) return "a session view refused the method";
        // The straight-through view orbits as the preview's plain drag does.
        const uint32_t orbit = RcPreviewWindow::MouseModeOfAction(engine->GetMouseAction());
        bpvSetWord(peerView, BPV_MOUSE_MODE, RI_TYPE_FUNC, orbit);
        engine->SetViewSize();
        if (!cameraMoves()) return "the drag did not change the picture";
        bpvSettle();
        return nullptr;
    }

    // The straight-through view renders the drag's first and last camera
    // into different pictures.
    bool cameraMoves() {
        std::vector<uint32_t> first((size_t)BPV_W * BPV_H), last(first.size());
        if (!bpvSetCamera(peerView, start) || !render(peerView)) return false;
        if (!WnTestReadSurface(peerWindow, 0, 0, BPV_W, BPV_H, first.data())) return false;
        mouse(DRAG_X, DRAG_Y, 3);
        for (int i = 1; i <= BPV_STEPS; ++i) mouse(DRAG_X + i * BPV_STEP_PX, DRAG_Y, 1);
        mouse(DRAG_X + BPV_STEPS * BPV_STEP_PX, DRAG_Y, 0);
        if (!render(peerView)) return false;
        if (!WnTestReadSurface(peerWindow, 0, 0, BPV_W, BPV_H, last.data())) return false;
        return first != last;
    }

    // One mouse event of the straight-through view (3 press, 1 move,
    // 0 release), as the preview sends its own.
    void mouse(int x, int y, RtNat32 kind) {
        RiEntityAction(peerView, BPV_MOUSE_EVENT, (RtInt32)x, (RtInt32)y, kind);
    }

    // A render of a session view by its active method (an active-update
    // render, as the preview's drag steps are), in the calling thread.
    bool render(RtEntity *view) {
        renderer->SetSessionView(view);
        return renderer->Execute(nullptr, 0, 8) == 0;
    }

    // Serves the window layer until the renderer is idle.
    void waitIdle() {
        auto idle = [](void *r) { return static_cast<RcRenderer *>(r)->Busy() ? 0 : 1; };
        while (renderer->Busy()) WnWaitServing(idle, renderer, 10);
    }

    // The drag as a user makes it: down, 50 moves each re-rendering, until
    // the last render is done. The button goes up in endDrag, untimed.
    bool drag() {
        engine->OnLButtonDown(DRAG_X, DRAG_Y);
        for (int i = 1; i <= BPV_STEPS; ++i) engine->OnMouseMove(DRAG_X + i * BPV_STEP_PX, DRAG_Y);
        waitIdle();
        return true;
    }
    // Lets go of the button without the render that follows a drag, and
    // puts the camera back where every drag starts.
    void endDrag() {
        waitIdle();
        engine->SetUpdateRenderDisabled(1);
        engine->OnLButtonUp(DRAG_X + BPV_STEPS * BPV_STEP_PX, DRAG_Y, 0);
        engine->SetUpdateRenderDisabled(0);
        bpvSetCamera(engine->SessionView(), start);
        bpvSettle();
    }

    // The same 50 cameras rendered one after the other through the second
    // session view, in the calling thread: the same mouse events move its
    // camera (a few microseconds each), each followed by a render.
    bool straight() {
        mouse(DRAG_X, DRAG_Y, 3);
        bool ok = true;
        for (int i = 1; i <= BPV_STEPS; ++i) {
            mouse(DRAG_X + i * BPV_STEP_PX, DRAG_Y, 1);
            ok = render(peerView) && ok;
        }
        return ok;
    }
    // Ends the straight-through drag and puts its camera back, untimed.
    void endStraight() {
        mouse(DRAG_X + BPV_STEPS * BPV_STEP_PX, DRAG_Y, 0);
        bpvSetCamera(peerView, start);
    }

    // The share of pixels the preview's window and the straight-through
    // view's window have in common; 0 when either cannot be read.
    double samePixels() const {
        std::vector<uint32_t> a((size_t)BPV_W * BPV_H), b(a.size());
        if (!WnTestReadSurface(window->m_hWnd, 0, 0, BPV_W, BPV_H, a.data()) ||
            !WnTestReadSurface(peerWindow, 0, 0, BPV_W, BPV_H, b.data()))
            return 0;
        size_t same = 0;
        for (size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
        return (double)same / (double)a.size();
    }

    static constexpr int DRAG_X = 100, DRAG_Y = 150;
};

BpvScene *bpvScene(const char **why) {
    static BpvScene *scene = nullptr;
    static const char *failed = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        scene = new BpvScene;
        failed = scene->build();
    }
    *why = failed;
    return failed ? nullptr : scene;
}

void bpvDrag(benchmark::State &state, int callingThread) {
    const char *why = nullptr;
    BpvScene *s = bpvScene(&why);
    if (!s) return state.SkipWithError(why);
    s->engine->SetActiveUpdate(1);
    s->engine->SetRenderInCallingThread(callingThread);
    bool started = false;
    quarnbench::runPairedPrepared(
        state,
        [&] {
            if (started) {
                s->endDrag();
                s->endStraight();
            }
            started = true;
        },
        [&] { return s->drag(); }, [&] { return s->straight(); });
    if (started) {
        // Both windows show the drag's last camera now: the share of pixels
        // the two pictures have in common.
        state.counters["same_pixels"] = s->samePixels();
        s->endDrag();
        s->endStraight();
    }
    s->engine->SetActiveUpdate(0);
    s->engine->SetRenderInCallingThread(0);
    if (!callingThread && state.iterations() > 0) {
        // What each cancelled step adds to the one render that finishes,
        // taking that render to cost as much as one straight-through step.
        const double oursMs = state.counters["ours_ms"], peerMs = state.counters["peer_ms"];
        state.counters["cancel_restart_ms"] = (oursMs - peerMs / BPV_STEPS) / (BPV_STEPS - 1);
    }
    state.counters["steps"] = BPV_STEPS;
    state.counters["triangles"] = (double)s->triangles;
}

// Renders on the render control's thread: each move cancels the last one.
void BM_PreviewActiveDragAgainstStraightRenders(benchmark::State &state) { bpvDrag(state, 0); }
// Every step rendered to the end in the calling thread.
void BM_PreviewActiveDragInCallerAgainstStraightRenders(benchmark::State &state) { bpvDrag(state, 1); }

// The kept picture put back on the window (Paint, or Update(4)) against a
// memcpy of as many 32-bit pixels.
void bpvRepaint(benchmark::State &state, bool update) {
    const char *why = nullptr;
    BpvScene *s = bpvScene(&why);
    if (!s) return state.SkipWithError(why);
    s->engine->SetRenderInCallingThread(1);
    s->engine->Update(1);   // a picture to keep
    s->engine->SetRenderInCallingThread(0);
    s->waitIdle();
    bpvSettle();
    RtData repaintable{};
    if (RiEntityGetVariable(s->engine->SessionView(), BPV_REPAINTABLE, &repaintable) != 0 || !repaintable.u.n32)
        return state.SkipWithError("the preview kept no picture");
    const size_t bytes = (size_t)BPV_W * BPV_H * 4;
    std::vector<unsigned char> source(bytes, 0x5A), target(bytes, 0);
    quarnbench::runPaired(
        state,
        [&] {
            if (update) return s->engine->Update(4) == 0;
            return s->engine->Paint(0) == 0;
        },
        [&] {
            std::memcpy(target.data(), source.data(), bytes);
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
            return true;
        });
    if (state.iterations() > 0) state.counters["frame_us"] = state.counters["ours_ms"] * 1e3;
    bpvSettle();
}

void BM_PreviewPaintAgainstMemcpy(benchmark::State &state) { bpvRepaint(state, false); }
void BM_PreviewUpdateRepaintAgainstMemcpy(benchmark::State &state) { bpvRepaint(state, true); }

}   // namespace

// The straight-through side renders 50 full pictures per iteration (a few
// seconds): few iterations keep each run short.
BENCHMARK(BM_PreviewActiveDragAgainstStraightRenders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PreviewActiveDragInCallerAgainstStraightRenders)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PreviewPaintAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PreviewUpdateRepaintAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
