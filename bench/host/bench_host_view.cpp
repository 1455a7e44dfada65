// The host's repaint of a full-HD picture: RaRender in the repaint mode
// puts the view's kept 1920 x 1080 picture back on the host's window,
// timed against a plain memcpy of a picture of that size (32-bit pixels).
// The "ratio" counter is the repaint / the memcpy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "paired.h"
#include "quarn/ra.h"
#include "quarnfw/rfapp.h"

namespace {

constexpr int BHV_W = 1920, BHV_H = 1080;
bool bhvEnded = false;

WnResult bhvWindowProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == RA_MSG_RENDER_ENDED) bhvEnded = true;
    if (message >= RA_MSG_RENDER_STARTED && message <= RA_MSG_STATUS_TEXT) return 0;
    if (message == WN_WM_ERASEBKGND) return 1;
    return WnDefWindowProc(window, message, wParam, lParam);
}

void bhvPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// The host started once, with a session, a window of 1920 x 1080 and a view
// on it holding a rendered picture; null when any step fails.
WnWindow bhvHostWindow() {
    static WnWindow window = nullptr;
    static bool tried = false;
    if (tried) return window;
    tried = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (RaInitialiseDLL() != 0) return nullptr;
    WcString name;
    if (!RaCreateSession("Bench", name, WcString(""))) return nullptr;
    WnWindowClass c{};
    c.proc = bhvWindowProc;
    c.className = "QuarnBenchHostView";
    if (!WnRegisterClass(&c)) return nullptr;
    WnWindow w = WnCreateWindow(0, "QuarnBenchHostView", "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, BHV_W, BHV_H,
                                nullptr, nullptr, nullptr, nullptr);
    if (!w || !RaCreateSessionView("Bench", w)) return nullptr;
    RaRender(w, RA_RENDER_STANDARD);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!bhvEnded && std::chrono::steady_clock::now() < until) {
        bhvPump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!bhvEnded) return nullptr;
    if (RcApplication *app = RfApp()) app->WaitForRenderer();
    window = w;
    return window;
}

void BM_HostRepaintFullHD(benchmark::State &state) {
    WnWindow window = bhvHostWindow();
    if (!window) {
        state.SkipWithError("the host library or its window could not be set up");
        return;
    }
    const size_t bytes = (size_t)BHV_W * BHV_H * 4;
    std::vector<unsigned char> source(bytes, 0x5A), target(bytes, 0);
    quarnbench::runPaired(
        state, [&] { return RaRender(window, RA_RENDER_REPAINT) == 0; },
        [&] {
            std::memcpy(target.data(), source.data(), bytes);
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
            return true;
        },
        (double)bytes);
}
BENCHMARK(BM_HostRepaintFullHD)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
