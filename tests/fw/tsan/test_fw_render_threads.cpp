// The framework's render control under ThreadSanitizer: a thousand renders
// started and cancelled from the user-interface thread while the render
// thread drives the progress pop-up (on the bar's own thread) and sends to
// a window of the user-interface thread, which serves those sends while it
// waits. Everything ends within a watchdog's limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fw_standins.h"
#include "quarnfw/rfapp.h"

namespace {

std::atomic<int> served{0};

WnResult notifyProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_APP + 7) {
        served.fetch_add(1);
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

TEST(FwRenderThreads, ThousandStartsAndCancelsWithProgressAndSends) {
    WnTestSetDialogTimeLimit(0xFFFFFFFFu);   // the pop-ups end with their renders
    // Without the layer's Qt side there are no predefined controls: plain
    // classes of their names let the pop-up's template be made.
    for (const char *name : {"Button", "msctls_progress32"}) {
        WnWindowClass control{};
        control.proc = WnDefWindowProc;
        control.className = name;
        ASSERT_TRUE(WnRegisterClass(&control));
    }
    ASSERT_EQ(RfInitialise(6), 0u);
    RcApplication *app = RfApp();
    ASSERT_NE(app, nullptr);
    WnWindowClass c{};
    c.proc = notifyProc;
    c.className = "tsan_fw_notify";
    ASSERT_TRUE(WnRegisterClass(&c));
    WnWindow w = WnCreateWindow(0, "tsan_fw_notify", "", WN_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    fwStandInNotifyWindow = w;
    ASSERT_EQ(app->SetRenderSessionView((RtEntity *)&served), 0u);   // any view: the stand-in renders it

    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1800 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "render start/cancel cycles did not end within the watchdog's limit\n");
            std::abort();
        }
    });
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(app->RenderExecute(1), 0u) << i;
        if (i % 10 == 9) app->WaitForRenderer();   // some renders run to their end
        ASSERT_EQ(app->RenderCancel(), 0u) << i;
        ASSERT_FALSE(app->IsRendererBusy()) << i;
    }
    done = true;
    watchdog.join();
    fwStandInNotifyWindow = nullptr;
    EXPECT_GE(fwStandInRenders.load(), 1000);
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(RfTerminate(), 0u);
    WnDestroyWindow(w);
    WnTestSetDialogTimeLimit(0);
}

}   // namespace
