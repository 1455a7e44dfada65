// The light placement plan view (widget kind 59, RcInterPlacePlan) on a
// 400 x 400 window, a session camera looking at a box and a distant light
// in a studio fixed in the world:
//
//   - ours: one mouse move of a drag inside the circle, as the window gets
//     it: the light written from the marker, the whole picture (background,
//     circle, box faces, ticks, arrows, marker) drawn into the memory bitmap
//     and copied to the window in one block transfer, and the preview
//     request sent to the parent;
//   - peer: a memcpy of the picture's pixels (400 x 400, 32 bits), the least
//     any redraw of that picture could cost.
//
// "ratio" is ours / peer; "ours_ms" and "peer_ms" the mean times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fwstart.h"
#include "paired.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarn/riview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rwlightplace.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

constexpr int BLP_SIZE = 400;

void blpPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

struct BlpSetup {
    WcWnd host;
    RcWidgetLightInteractivePlan *widget = nullptr;
    RcInterPlacePlan *view = nullptr;
    RtEntity *session = nullptr, *studio = nullptr, *light = nullptr;
    std::vector<uint32_t> picture, copy;
    int step = 0;

    const char *build() {
        if (const char *why = quarnbench::startFramework()) return why;
        session = RiEntityCreateSession((RtConstGString) "Light placement", nullptr);
        if (!session || RI_STATUS_FAILED(RiSessionSet(session))) return "no session";
        RtView camera = RiViewCreate();
        const RtPoint from = {6, -8, 4}, to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        if (!camera || RiViewSetPinhole(camera, from, to, up, RI_VIEW_PERSPECTIVE, 40) != 0) return "no camera";
        RtData v{};
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = camera;
        if (RiEntitySetVariable(session, 0xC0800Du, &v) != 0) return "the session did not take the camera";
        RtData b{};
        b.type = RI_TYPE_BOUNDS;
        const double bounds[6] = {-2, 2, -1, 1, 0, 1.5};
        for (int i = 0; i < 6; ++i) b.u.dv[i] = bounds[i];
        if (RiEntitySetVariable(session, 0xC0800Cu, &b) != 0) return "the session did not take the bounds";
        studio = RiEntityCreateLightStudio((RtConstGString) "Studio");
        RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
        light = shader ? RiEntityCreateLight((RtConstGString) "Sun", shader) : nullptr;
        if (!studio || !light || RI_STATUS_FAILED(RiEntitySetEntity(studio, light, nullptr, 0x30000)))
            return "no light in a studio";
        RtData flags{};
        flags.type = RI_TYPE_BITFIELD;
        flags.u.n32 = 0x10;
        if (RI_STATUS_FAILED(RiEntitySetVariable(studio, 0x60C001u, &flags))) return "the studio is not fixed";
        RtData p{};
        p.type = RI_TYPE_POINT;
        const double position[3] = {3, 2, 5};
        for (int i = 0; i < 3; ++i) p.u.dv[i] = position[i];
        if (RI_STATUS_FAILED(RiEntityAction(light, 0x8009u, 96u, &p))) return "the light took no position";

        RfApp()->RegisterObject(RC_KIND_WIDGET, 59, RfCreateLightInteractivePlan, "Light Placement Plan");
        if (!host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 900, 600, nullptr, 0))
            return "no host window";
        widget = new RcWidgetLightInteractivePlan;
        if (widget->Create(&host, "plan", 0x261) != 0) return "the plan view was not made";
        view = dynamic_cast<RcInterPlacePlan *>(widget->GetWindow());
        if (!view) return "the widget holds no plan view";
        widget->SetActive(1, 0);
        view->MoveWindow(0, 0, BLP_SIZE, BLP_SIZE, true);
        if (widget->SetEntity(light, 0) != 0) return "the view did not take the light";
        blpPump();
        if (!view->Interactive()) return "the view shows no light";
        picture.assign((size_t)BLP_SIZE * BLP_SIZE, 0);
        copy.assign(picture.size(), 0);
        if (!WnTestReadDC(view->MemoryDC(), 0, 0, BLP_SIZE, BLP_SIZE, picture.data())) return "no picture";
        WnSendMessage(view->m_hWnd, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(200, 200));
        if (!view->Dragging()) return "the drag did not start";
        return nullptr;
    }

    // A new point on a ring inside the circle at every move.
    bool ours() {
        const double angle = 0.37 * ++step;
        const int x = 200 + (int)(120 * std::cos(angle)), y = 200 + (int)(120 * std::sin(angle));
        WnSendMessage(view->m_hWnd, WN_WM_MOUSEMOVE, WN_MK_LBUTTON, WN_MAKELPARAM(x, y));
        return view->Marker().x == x && view->Marker().y == y;
    }

    bool peer() {
        std::memcpy(copy.data(), picture.data(), picture.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(copy.data());
        return true;
    }
};

BlpSetup *blpSetup(const char **why) {
    static BlpSetup *setup = nullptr;
    static const char *failed = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        setup = new BlpSetup;
        failed = setup->build();
    }
    *why = failed;
    return failed ? nullptr : setup;
}

void BM_PlanViewRedrawPerMouseMoveAgainstMemcpy(benchmark::State &state) {
    const char *why = nullptr;
    BlpSetup *s = blpSetup(&why);
    if (!s) return state.SkipWithError(why);
    quarnbench::runPaired(
        state, [&] { return s->ours(); }, [&] { return s->peer(); });
    blpPump();
    state.counters["pixels"] = BLP_SIZE * BLP_SIZE;
}

}   // namespace

BENCHMARK(BM_PlanViewRedrawPerMouseMoveAgainstMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);
