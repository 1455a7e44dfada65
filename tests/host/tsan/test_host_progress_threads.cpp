// The host's progress handler under ThreadSanitizer: progress reported on
// another thread (a render-like worker, or the framework's progress bar
// thread driven by its render thread) reaches the host view window as
// messages sent to the user-interface thread, which serves them while it
// waits, and the host's stop requests from that thread meanwhile return.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "DerivedClasses/rcexmvapp.h"
#include "quarnfw/rfapp.h"

namespace {

// What the host view window received: message, wParam and status text, and
// whether every message came on the window's own thread.
struct HostProgressMessage {
    uint32_t message;
    WnWParam wParam;
    std::string text;
};
std::vector<HostProgressMessage> hostProgressReceived;
std::thread::id hostProgressViewThread;
bool hostProgressOffThread = false;
int hostProgressStarts = 0;
int hostProgressEnds = 0;

WnResult hostProgressViewProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m >= RA_MSG_RENDER_STARTED && m <= RA_MSG_STATUS_TEXT) {
        if (std::this_thread::get_id() != hostProgressViewThread) hostProgressOffThread = true;
        hostProgressReceived.push_back({m, wp, m == RA_MSG_STATUS_TEXT ? std::string((const char *)lp) : std::string()});
        if (m == RA_MSG_RENDER_STARTED) ++hostProgressStarts;
        if (m == RA_MSG_RENDER_ENDED) ++hostProgressEnds;
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

int hostProgressFlagSet(void *arg) { return static_cast<std::atomic<bool> *>(arg)->load() ? 1 : 0; }

// The host view window of the calling thread, its application object, and
// the handler installed in the framework application.
class HostProgressThreads : public ::testing::Test {
protected:
    void SetUp() override {
        hostProgressReceived.clear();
        hostProgressViewThread = std::this_thread::get_id();
        hostProgressOffThread = false;
        hostProgressStarts = hostProgressEnds = 0;
        ASSERT_EQ(RfInitialise(6), 0u);
        static const bool registered = [] {
            WnWindowClass c{};
            c.proc = hostProgressViewProc;
            c.className = "tsan_host_view";
            return WnRegisterClass(&c) != 0;
        }();
        ASSERT_TRUE(registered);
        view = WnCreateWindow(0, "tsan_host_view", "", WN_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        app = new RcExMVApp;
        app->SethWndToSessionView(view);
        ASSERT_EQ(RwMVCallBackHandler::RwMVCallBackHandlerCreateAndSet(), 0u);
        handler = RfApp()->GetCallBackHandler();
        ASSERT_NE(handler, nullptr);
    }
    void TearDown() override {
        // The framework's threads end (and their last sends are served)
        // before the handler and the window go.
        if (RfApp()) {
            EXPECT_EQ(RfTerminate(), 0u);
        }
        delete handler;
        delete app;
        if (view) WnDestroyWindow(view);
    }

    WnWindow view = nullptr;
    RcExMVApp *app = nullptr;
    RcCallBackHandler *handler = nullptr;
};

TEST_F(HostProgressThreads, WorkerProgressReachesTheHostViewOnItsThreadInOrder) {
    // Falling values within a render and values after its end are not sent.
    const double reported[] = {0, 12.7, 5, 12, 40, 39.9, 75, 100};
    std::vector<HostProgressMessage> expected;
    for (int round = 0; round < 50; ++round) {
        std::atomic<bool> done{false};
        std::atomic<bool> answersRight{true};
        std::thread worker([&] {
            bool right = handler->ProgressHandler(0, 0.0) == 0;
            right &= handler->ProgressHandler(1, 0.0) == 2;
            right &= handler->ProgressContext("Rendering", 1) == 0;
            for (double value : reported) right &= handler->ProgressHandler(2, value) == 2;
            right &= handler->ProgressContext("shading", 0) == 0;
            right &= handler->ProgressHandler(3, 100.0) == 2;
            right &= handler->ProgressHandler(2, 50.0) == 2;
            answersRight = right;
            done = true;
        });
        // Meanwhile the host asks, from this thread, for the render to stop.
        EXPECT_EQ(app->RenderCancel(), 0u) << round;
        ASSERT_EQ(WnWaitServing(hostProgressFlagSet, &done, 10000), 1) << round;
        worker.join();
        EXPECT_TRUE(answersRight) << round;
        expected.push_back({RA_MSG_RENDER_STARTED, 0, ""});
        expected.push_back({RA_MSG_STATUS_TEXT, 0, "Rendering: "});
        for (WnWParam percent : {0, 12, 12, 40, 75, 100}) expected.push_back({RA_MSG_RENDER_PROGRESS, percent, ""});
        expected.push_back({RA_MSG_STATUS_TEXT, 0, "Rendering: shading"});
        expected.push_back({RA_MSG_RENDER_ENDED, 0, ""});
    }
    EXPECT_FALSE(hostProgressOffThread);
    ASSERT_EQ(hostProgressReceived.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hostProgressReceived[i].message, expected[i].message) << i;
        EXPECT_EQ(hostProgressReceived[i].wParam, expected[i].wParam) << i;
        EXPECT_EQ(hostProgressReceived[i].text, expected[i].text) << i;
    }
}

TEST_F(HostProgressThreads, BarThreadProgressWhileTheHostStopsRenders) {
    RcApplication *fw = RfApp();
    ASSERT_EQ(fw->SetRenderSessionView((RtEntity *)&hostProgressStarts), 0u);   // any view: the stand-in renders it
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1800 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "host progress with render stops did not end within the watchdog's limit\n");
            std::abort();
        }
    });
    constexpr int renders = 300;
    for (int i = 0; i < renders; ++i) {
        ASSERT_EQ(fw->RenderExecute(1), 0u) << i;
        if (i % 5 == 4) fw->WaitForRenderer();   // some renders run to their end
        ASSERT_EQ(app->RenderCancel(), 0u) << i;
        ASSERT_FALSE(fw->IsRendererBusy()) << i;
    }
    // The bar's thread reports each render's end after the render: served
    // here until every render has ended at the host.
    auto allEnded = [](void *) { return hostProgressEnds >= renders ? 1 : 0; };
    EXPECT_EQ(WnWaitServing(allEnded, nullptr, 10000), 1);
    done = true;
    watchdog.join();

    EXPECT_FALSE(hostProgressOffThread);
    EXPECT_EQ(hostProgressStarts, renders);
    EXPECT_EQ(hostProgressEnds, renders);
    // Each render: its start, percentages that never fall, its end; no
    // percentage outside a render.
    bool running = false;
    WnWParam last = 0;
    int percentages = 0;
    for (size_t i = 0; i < hostProgressReceived.size(); ++i) {
        const HostProgressMessage &m = hostProgressReceived[i];
        if (m.message == RA_MSG_RENDER_STARTED) {
            ASSERT_FALSE(running) << i;
            running = true;
            last = 0;
        } else if (m.message == RA_MSG_RENDER_PROGRESS) {
            ASSERT_TRUE(running) << i;
            ASSERT_GE(m.wParam, last) << i;
            last = m.wParam;
            ++percentages;
        } else if (m.message == RA_MSG_RENDER_ENDED) {
            ASSERT_TRUE(running) << i;
            running = false;
        }
    }
    EXPECT_FALSE(running);
    EXPECT_GT(percentages, 0);
}

}   // namespace
