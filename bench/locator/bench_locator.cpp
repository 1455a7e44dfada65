// The interactive entity locator (widget kind 93, RcEntityLocatorInteractive)
// on a 400 x 300 preview rendered by the real-time renderer under Mesa:
//
//   - ours: one animated move of the camera to the Plan elevation (25
//     synchronous refreshes of the preview, each after a step of the view);
//   - peer: 25 single refreshes of the same preview with the view left as it
//     is.
//
// "ratio" is ours / peer: what the stepping of the view, the refit requests
// and the final store add to the 25 renders. Before each pair the camera is
// put back on the Front elevation (set at once, untimed).
#include <benchmark/benchmark.h>

#include "fwstart.h"
#include "paired.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarn/riview.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfpreviewctl.h"
#include "quarnfw/rwlocator.h"
#include "quarnfw/rwwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

namespace {

void blcPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

struct BlcSetup {
    WcWnd host;
    RcWidgetEntityLocatorInteractive *widget = nullptr;
    RcEntityLocatorInteractive *locator = nullptr;
    RtEntity *session = nullptr, *light = nullptr;

    const char *build() {
        if (const char *why = quarnbench::startFramework()) return why;
        RcApplication *app = RfApp();
        app->RegisterObject(RC_KIND_WIDGET, 93, RfCreateEntityLocatorInteractive, "Interactive Entity Locator");
        app->RegisterObject(RC_KIND_WIDGET, 7, RfCreatePreview, "Preview");
        app->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
        session = RiEntityCreateSession((RtConstGString) "Locator bench", nullptr);
        if (!session || RI_STATUS_FAILED(RiSessionSet(session))) return "no session";
        // The session's view: the Plan elevation is computed from it.
        RtView view = RiViewCreate();
        const RtPoint from = {0, -10, 5}, to = {0, 0, 0};
        const RtVector up = {0, 0, 1};
        RiViewSetPinhole(view, from, to, up, RI_VIEW_PARALLEL, 60.0);
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = view;
        if (RI_STATUS_FAILED(RiEntitySetVariable(nullptr, 0xC0800Du, &value))) return "the session took no view";
        RtShader *spot = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "spot");
        light = spot ? RiEntityCreateLight((RtConstGString) "Lamp", spot) : nullptr;
        if (!light) return "no light";
        value = RtData{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = light;
        RiEntitySetVariable(nullptr, RC_LOCATOR_VAR_CURRENT_LIGHT, &value);
        if (!host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr, 0))
            return "no host window";
        widget = new RcWidgetEntityLocatorInteractive;
        if (widget->Create(&host, "locator", 0x261) != 0) return "the locator was not made";
        locator = dynamic_cast<RcEntityLocatorInteractive *>(widget->GetWindow());
        if (!locator || !locator->Preview()) return "the widget holds no locator with a preview";
        widget->SetActive(1, 0);
        locator->MoveWindow(0, 0, 400, 300, true);
        if (RcWidgetPreview *preview = locator->Preview()) preview->GetWindow()->MoveWindow(0, 0, 400, 300, true);
        blcPump();
        return nullptr;
    }

    void front() { locator->SetElevation(RC_ELEVATION_FRONT); }

    bool ours() {
        const unsigned before = locator->Refreshes();
        locator->SetElevation(RC_ELEVATION_PLAN);
        return locator->Refreshes() - before >= 25;
    }

    bool peer() {
        for (int i = 0; i < 25; ++i) locator->RefreshPreview();
        return true;
    }
};

BlcSetup *blcSetup(const char **why) {
    static BlcSetup *setup = nullptr;
    static const char *failed = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        setup = new BlcSetup;
        failed = setup->build();
    }
    *why = failed;
    return failed ? nullptr : setup;
}

void BM_LocatorPlanAnimationAgainst25Refreshes(benchmark::State &state) {
    const char *why = nullptr;
    BlcSetup *s = blcSetup(&why);
    if (!s) return state.SkipWithError(why);
    quarnbench::runPairedPrepared(
        state, [&] { s->front(); }, [&] { return s->ours(); }, [&] { return s->peer(); });
    blcPump();
    state.counters["width"] = 400;
    state.counters["height"] = 300;
}

}   // namespace

BENCHMARK(BM_LocatorPlanAnimationAgainst25Refreshes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
