// The class framework's message-map dispatch against a direct virtual call:
// a window object handles a user message through its map (the lookup of
// OnWndMsg through the class's map and its bases'), against the same handler
// reached through one virtual call. Each iteration handles a batch of
// messages; the ratio is map dispatch over the virtual call.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "paired.h"
#include "quarnwincls.h"

namespace {

constexpr int BATCH = 10000;

// A window whose map has a few entries before the one that handles the
// message, as maps of real windows have, and a base class with a map too.
class BaseWnd : public WcWnd {
public:
    WnResult OnBase(WnWParam, WnLParam) { return 1; }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(BaseWnd, WcWnd)
    WC_ON_MESSAGE(WN_WM_USER + 40, OnBase)
WC_END_MESSAGE_MAP()

class MapWnd : public BaseWnd {
public:
    WnResult OnOther(WnWParam, WnLParam) { return 2; }
    WnResult OnWanted(WnWParam wParam, WnLParam) { return (WnResult)wParam + 1; }
    // The same handler as a virtual function, for the direct call.
    virtual WnResult Wanted(WnWParam wParam, WnLParam lParam) { return OnWanted(wParam, lParam); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(MapWnd, BaseWnd)
    WC_ON_MESSAGE(WN_WM_USER + 1, OnOther)
    WC_ON_MESSAGE(WN_WM_USER + 2, OnOther)
    WC_ON_MESSAGE(WN_WM_USER + 3, OnOther)
    WC_ON_MESSAGE(WN_WM_USER + 4, OnWanted)
WC_END_MESSAGE_MAP()

void BM_MessageMapOverVirtualCall(benchmark::State &state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!WnAppInitialise()) return state.SkipWithError("no window layer");
    MapWnd wnd;
    if (!wnd.CreateEx(0, nullptr, "bench", WN_WS_OVERLAPPED, 0, 0, 40, 30, nullptr, 0))
        return state.SkipWithError("no window");
    MapWnd *volatile target = &wnd;
    WnResult sink = 0;
    quarnbench::runPaired(
        state,
        [&] {
            for (int i = 0; i < BATCH; ++i) {
                WnResult r = 0;
                if (!target->OnWndMsg(WN_WM_USER + 4, (WnWParam)i, 0, &r)) return false;
                sink += r;
            }
            return true;
        },
        [&] {
            for (int i = 0; i < BATCH; ++i) sink += target->Wanted((WnWParam)i, 0);
            return true;
        });
    benchmark::DoNotOptimize(sink);
    wnd.DestroyWindow();
}
BENCHMARK(BM_MessageMapOverVirtualCall)->UseManualTime()->Iterations(200);

} // namespace
