// The display driver's scan-line path: RGB rows of a 1920 x 1080 frame
// through the colour map into the window's surface (the picture store and
// the window), on emulated 24 and 32-bit screens, against a plain memcpy of
// the same frame. Reported as rows per second with the ours/peer ratio.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "paired.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvwin.h"
#include "quarn/risystem.h"
#include "quarnwin.h"

namespace {

constexpr int W = 1920, H = 1080;

RtData word(RtType type, RtNat32 v) {
    RtData d;
    memset(&d, 0, sizeof d);
    d.type = type;
    d.u.n32 = v;
    return d;
}

WnResult hostProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) { return WnDefWindowProc(w, m, wp, lp); }

// A kernel with the display driver on an emulated screen of the given depth,
// drawing into a full-HD host window.
struct Display {
    RtDriver *drv = nullptr;
    WnWindow host = nullptr;
    explicit Display(int bits) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        WnAppInitialise();
        WnScreenSetup screen{bits, 0, 256, 20, 2560, 1440, 600, 340};
        WnTestSetScreen(&screen);
        RiSystemInitialise();
        RiInstallModule(RiEntryDriver);
        RiSystemStart();
        RtData mode = word(RI_TYPE_BITFIELD, 1);
        RiControlSet(RI_CONTROL_DRIVER_MODE, &mode);
        RtData clear = word(RI_TYPE_BOOLEAN, 0); // the rows alone, no clearing
        RiControlSet(RI_CONTROL_DRIVER_CLEAR, &clear);
        RiInstallModule(RiEntryDriverWin);
        RiSystemStart();
        drv = RiDriverFindFromName("ridrvwin");
        static bool registered = false;
        if (!registered) {
            WnWindowClass c;
            memset(&c, 0, sizeof c);
            c.proc = hostProc;
            c.className = "bench_windrv_host";
            registered = WnRegisterClass(&c) != 0;
        }
        host = WnCreateWindow(0, "bench_windrv_host", "", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, W, H, nullptr, nullptr,
                              nullptr, nullptr);
        RtData window;
        memset(&window, 0, sizeof window);
        window.type = RI_TYPE_GENERICPTR;
        window.u.ptr = host;
        RtData width = word(RI_TYPE_NAT32, W), height = word(RI_TYPE_NAT32, H);
        RiDriverSetControl(drv, RI_CONTROL_DRIVER_WINDOW, &window);
        RiDriverSetControl(drv, RI_CONTROL_DRIVER_WIDTH, &width);
        RiDriverSetControl(drv, RI_CONTROL_DRIVER_HEIGHT, &height);
        RiDriverSet(drv);
    }
    ~Display() {
        RiDriverDisplayEnd(drv);
        WnDestroyWindow(host);
        RiSystemTerminate();
    }
};

void scanLinesToWindow(benchmark::State &state, int bits) {
    Display display(bits);
    if (!display.drv || !display.host) {
        state.SkipWithError("no display driver or window");
        return;
    }
    std::vector<RtNat8> frame((size_t)W * H * 3);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = (RtNat8)(i * 131 + (i >> 11));
    std::vector<RtNat8> copy(frame.size());
    quarnbench::runPaired(
        state,
        [&] {
            RtStatus s = RiDriverImageBegin(display.drv, 0, W - 1, 0, H - 1);
            for (int y = 0; y < H; ++y) s |= RiDriverScanRGBNat8(display.drv, y, frame.data() + (size_t)y * W * 3);
            s |= RiDriverImageEnd(display.drv);
            return !RI_STATUS_FAILED(s);
        },
        [&] {
            memcpy(copy.data(), frame.data(), frame.size());
            benchmark::DoNotOptimize(copy.data());
            return true;
        });
    state.counters["rows_per_s"] = benchmark::Counter((double)H * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ScanLinesToWindow24(benchmark::State &state) { scanLinesToWindow(state, 24); }
void BM_ScanLinesToWindow32(benchmark::State &state) { scanLinesToWindow(state, 32); }

BENCHMARK(BM_ScanLinesToWindow24)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ScanLinesToWindow32)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
