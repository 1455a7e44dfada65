// A running kernel with the driver module and the display driver "ridrvwin"
// started on an emulated screen of the window layer, a host window the
// display draws into, and helpers to read its surface back.
#ifndef QUARN_TESTS_WINDRV_FIXTURE_H
#define QUARN_TESTS_WINDRV_FIXTURE_H

#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "drivermode.h"
#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvwin.h"
#include "quarn/riimage.h"
#include "quarnwin.h"

using PixelSet = std::set<std::pair<int, int>>;

// What the host window's procedure saw and does: WM_PAINT repaints from the
// display driver's store, as a host in direct mode does.
struct HostLog {
    int paints = 0;
    std::vector<uint32_t> chars;
    RtDriver *driver = nullptr;
};
inline HostLog &hostLog() {
    static HostLog log;
    return log;
}

inline WnResult hostProc(WnWindow w, uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_PAINT: {
        WnPaint ps;
        WnBeginPaint(w, &ps);
        ++hostLog().paints;
        if (hostLog().driver) RiDriverRefresh(hostLog().driver);
        WnEndPaint(w, &ps);
        return 0;
    }
    case WN_WM_ERASEBKGND: return 1;
    case WN_WM_CHAR: hostLog().chars.push_back((uint32_t)wParam); return 0;
    default: return WnDefWindowProc(w, message, wParam, lParam);
    }
}

class WinDriverTest : public KernelTest {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("RI_GAMMA");
        KernelTest::SetUp();
        hostLog() = HostLog{};
        ASSERT_NE(WnAppInitialise(), 0);
    }
    void TearDown() override {
        hostLog().driver = nullptr;
        if (host) WnDestroyWindow(host);
        host = nullptr;
        KernelTest::TearDown();
        pump();
    }

    // Sets the emulated screen, then starts the driver module with MODE as
    // the kernel start sets it, and the display driver after it.
    void start(int bits, bool palette = false, RtNat32 mode = 1, int widthMm = 338, int heightMm = 270) {
        WnScreenSetup screen{bits, palette ? 1 : 0, 256, 20, 1280, 1024, widthMm, heightMm};
        WnTestSetScreen(&screen);
        ASSERT_NO_FATAL_FAILURE(quarntest::startDriverInMode(mode, RiEntryDriverWin, "ridrvwin", &drv));
        img = RiDriverFindFromName(RI_DRIVER_NAME_IMAGE);
        capturedDiagnostics().clear();
    }

    // A visible top-level host window whose client area is width x height.
    WnWindow makeHost(int width = 320, int height = 240) {
        static bool registered = false;
        if (!registered) {
            WnWindowClass c{};
            c.proc = hostProc;
            c.className = "windrv_host";
            registered = WnRegisterClass(&c) != 0;
        }
        WnWindow w = WnCreateWindow(0, "windrv_host", "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, width, height,
                                    nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        pump();
        return w;
    }

    // Gives the display driver the host window and its size and makes it
    // current (which opens its display).
    void attach(int width = 320, int height = 240) {
        host = makeHost(width, height);
        setControl(RI_CONTROL_DRIVER_WINDOW, makePointer(host));
        setControl(RI_CONTROL_DRIVER_WIDTH, makeNat32((RtNat32)width));
        setControl(RI_CONTROL_DRIVER_HEIGHT, makeNat32((RtNat32)height));
        ASSERT_FALSE(RI_STATUS_FAILED(RiDriverSet(drv)));
        hostLog().driver = drv;
    }

    void setControl(RtControlId id, RtData v) { ASSERT_EQ(RiDriverSetControl(drv, id, &v), 0u); }
    RtData getControl(RtControlId id) {
        RtData v{};
        EXPECT_EQ(RiDriverGetControl(drv, id, &v), 0u);
        return v;
    }
    static void moduleFlag(RtControlId id, bool on) {
        RtData v = makeNat32(on ? 1 : 0, RI_TYPE_BOOLEAN);
        RiControlSet(id, &v);
    }

    // Handles every message waiting for this thread.
    static void pump() {
        WnMessage m;
        for (int i = 0; i < 10000 && WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE); ++i) {
            if (m.message == WN_WM_QUIT) break;
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }

    std::vector<uint32_t> surface(WnWindow w, int width, int height) {
        std::vector<uint32_t> px((size_t)width * height, 0xDEADBEEF);
        EXPECT_NE(WnTestReadSurface(w, 0, 0, width, height, px.data()), 0);
        return px;
    }
    // The pixels of a surface that differ from the background colour.
    static PixelSet setPixels(const std::vector<uint32_t> &px, int width, uint32_t background = 0) {
        PixelSet out;
        for (size_t i = 0; i < px.size(); ++i)
            if (px[i] != background) out.insert({(int)(i % width), (int)(i / width)});
        return out;
    }

    void colour(RtNat8 r, RtNat8 g, RtNat8 b) {
        const RtNat8 rgb[3] = {r, g, b};
        ASSERT_EQ(RiDriverColourRGBNat8(drv, rgb), 0u);
    }
    void background(RtNat8 r, RtNat8 g, RtNat8 b) {
        const RtNat8 rgb[3] = {r, g, b};
        ASSERT_EQ(RiDriverBGColourRGBNat8(drv, rgb), 0u);
    }

    // Stops the kernel and the host window and starts a fresh kernel, for
    // tests that run several start-ups.
    void restart() {
        hostLog().driver = nullptr;
        if (host) WnDestroyWindow(host);
        host = nullptr;
        RiSystemTerminate();
        pump();
        KernelTest::SetUp();
    }

    RtDriver *drv = nullptr;
    RtDriver *img = nullptr;
    WnWindow host = nullptr;
};

#endif
