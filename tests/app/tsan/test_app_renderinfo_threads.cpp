// The application layer's render-info handler under ThreadSanitizer:
// durations recorded on another thread reach pane 3 of a status bar of the
// user-interface thread as sent messages, which that thread serves while it
// waits, while it also gives the handler its status bar again and again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "quarnfw/rcexrenderinfo.h"
#include "quarnfw/rfapp.h"

namespace {

// The last text of pane 3 and the thread that wrote it.
std::string paneThree;
std::thread::id paneWriter;
std::atomic<int> paneTexts{0};

WnResult renderInfoBarProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_SB_SETTEXT) {
        if ((wp & 0xFF) == 3) {
            paneThree = (const char *)lp;
            paneWriter = std::this_thread::get_id();
            paneTexts.fetch_add(1);
        }
        return 1;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

int renderInfoDone(void *arg) { return static_cast<std::atomic<bool> *>(arg)->load() ? 1 : 0; }

TEST(AppRenderInfoThreads, DurationsFromAnotherThreadReachTheStatusBarsThread) {
    ASSERT_EQ(RfInitialise(6), 0u);
    WnWindowClass c{};
    c.proc = renderInfoBarProc;
    c.className = "tsan_app_status";
    ASSERT_TRUE(WnRegisterClass(&c));
    WnWindow bar = WnCreateWindow(0, "tsan_app_status", "", WN_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(bar, nullptr);
    {
        RcExRenderInfoHandler handler;
        ASSERT_EQ(RfApp()->GetRenderInfoHandler(), &handler);
        handler.SetStatusBarHwnd(bar);
        EXPECT_EQ(paneThree, "Last Render Time = ");
        for (int round = 0; round < 50; ++round) {
            std::atomic<bool> done{false};
            std::thread recorder([&] {
                handler.SetRenderingInfo(8, 1.0 + round);
                done = true;
            });
            // Meanwhile the bar is given again on this thread.
            handler.SetStatusBarHwnd(bar);
            ASSERT_EQ(WnWaitServing(renderInfoDone, &done, 10000), 1) << round;
            recorder.join();
            char expected[64];
            std::snprintf(expected, sizeof expected, "Last Render Time = %f", 1.0 + round);
            EXPECT_EQ(paneThree, expected) << round;
            EXPECT_EQ(paneWriter, std::this_thread::get_id());
        }
    }
    EXPECT_EQ(paneTexts.load(), 1 + 2 * 50);
    WnDestroyWindow(bar);
    EXPECT_EQ(RfTerminate(), 0u);
}

}   // namespace
