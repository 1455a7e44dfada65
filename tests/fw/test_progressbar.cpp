// The progress bar: pop-up position, the pop-up asked for by the first
// value, the callback handler's stop, render information through the bar's
// thread, and a bar driven from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfprogress.h"
#include "quarnfw/rfrender.h"

namespace progresstest {

// Records what reaches the render-info handler (on the bar's thread).
class RecordingInfo : public RcRenderInfoHandler {
public:
    RtStatus SetRenderingInfo(uint32_t type, double value) override {
        std::lock_guard<std::mutex> g(m);
        infos.push_back({type, value});
        return 0;
    }
    void OnRenderView(void *view) const override {
        std::lock_guard<std::mutex> g(m);
        views.push_back(view);
    }
    struct Info {
        uint32_t type;
        double value;
    };
    mutable std::mutex m;
    std::vector<Info> infos;
    mutable std::vector<void *> views;
    size_t viewCount() const {
        std::lock_guard<std::mutex> g(m);
        return views.size();
    }
    size_t infoCount() const {
        std::lock_guard<std::mutex> g(m);
        return infos.size();
    }
};

// A host's handler: counts what it gets and answers `answer` to values.
class CountingHandler : public RcCallBackHandler {
public:
    RtStatus ProgressHandler(uint32_t type, double) override {
        calls[type < 4 ? type : 0]++;
        return type == 2 ? answer : 0;
    }
    RtStatus ProgressContext(const char *, int) override {
        texts++;
        return 0;
    }
    std::atomic<int> calls[4] = {};
    std::atomic<int> texts{0};
    RtStatus answer = 0;
};

using FwProgress = FwApplication;

TEST_F(FwProgress, PopupOffsetsRefuseFarCoordinatesAndCentringReadsZero) {
    struct Case {
        unsigned x, y;
        RtStatus status;
        unsigned readX, readY;
    } cases[] = {
        {10, 20, 0, 10, 20},
        {100, 3000, 0x20000012, 100, 20},
        {2048, 5, 0x20000012, 100, 5},
        {2047, 0, 0, 2047, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(RfProgressSetPopupOffsets(c.x, c.y), c.status);
        unsigned x = 99, y = 99;
        EXPECT_EQ(RfProgressGetPopupOffsets(&x, &y), 0u);
        EXPECT_EQ(x, c.readX);
        EXPECT_EQ(y, c.readY);
    }
    RcProgressBar *bar = RfProgressBarCreate(nullptr, 0);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->CenterWindow(), 0u);
    unsigned x = 99, y = 99;
    RfProgressGetPopupOffsets(&x, &y);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(RfProgressBarFree(bar), 0u);
    EXPECT_EQ(RfProgressBarFree(nullptr), 2u);
}

// With its own thread the first value only asks for the pop-up; it opens
// centred (after CenterWindow) on the bar's thread, the next value moves
// its bar, and End closes it.
TEST_F(FwProgress, FirstValueAsksForThePopupAndTheNextOneShows) {
    WnTestSetDialogTimeLimit(30000);   // only End closes the pop-up
    RcProgressBar *bar = RfProgressBarCreate(nullptr, 1);
    ASSERT_NE(bar, nullptr);
    bar->CenterWindow();
    ASSERT_EQ(bar->Start((WcWnd *)nullptr, 2), 0u);
    bar->SetContext("first value");
    EXPECT_EQ(bar->SetValue(10), 0u);
    EXPECT_EQ(WnFindWindow(nullptr, "first value"), nullptr);
    ASSERT_TRUE(fwWaitUntil([&] { return WnFindWindow(nullptr, "first value") != nullptr; }));
    WnWindow popup = WnFindWindow(nullptr, "first value");
    ASSERT_TRUE(fwWaitUntil([&] { return WnIsWindowVisible(popup) != 0; }));
    WnRect r{};
    WnGetWindowRect(popup, &r);
    EXPECT_NEAR((r.left + r.right) / 2, WnGetSystemMetrics(WN_SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, WnGetSystemMetrics(WN_SM_CYSCREEN) / 2, 1);
    EXPECT_EQ(bar->SetValue(40), 0u);
    EXPECT_EQ(WnSendDlgItemMessage(popup, 50010, WN_PBM_GETPOS, 0, 0), 40);
    EXPECT_EQ(bar->End(), 0u);
    EXPECT_TRUE(fwWaitUntil([&] { return !WnIsWindow(popup); }));
    EXPECT_EQ(RfProgressBarFree(bar), 0u);
}

// A bar freed while its pop-up runs goes with the pop-up, on its thread.
TEST_F(FwProgress, BarFreedWhileItsPopupRunsGoesWithThePopup) {
    WnTestSetDialogTimeLimit(30000);   // only End closes the pop-up
    RcProgressBar *bar = RfProgressBarCreate(nullptr, 1);
    ASSERT_NE(bar, nullptr);
    bar->Start((WcWnd *)nullptr, 2);
    bar->SetContext("freed bar");
    bar->SetValue(5);
    ASSERT_TRUE(fwWaitUntil([&] { return WnFindWindow(nullptr, "freed bar") != nullptr; }));
    WnWindow popup = WnFindWindow(nullptr, "freed bar");
    EXPECT_EQ(RfProgressBarFree(bar), 0u);
    EXPECT_TRUE(fwWaitUntil([&] { return !WnIsWindow(popup); }));
}

// The handler's 64 to a value makes the next SetValue answer 64.
TEST_F(FwProgress, HandlerStopReachesTheNextValue) {
    for (int ownThread : {0, 1}) {
        SCOPED_TRACE(ownThread);
        CountingHandler *handler = new CountingHandler;
        handler->answer = 64;
        RcCallBackHandler *before = RfApp()->SetCallBackHandler(handler);
        RcProgressBar *bar = RfProgressBarCreate(nullptr, ownThread);
        ASSERT_NE(bar, nullptr);
        bar->Start(nullptr, nullptr, nullptr, 0, 1);
        // On the bar's own thread the handler answers later: the first
        // value's answer depends on how soon the thread runs.
        const RtStatus first = bar->SetValue(5);
        if (!ownThread) EXPECT_EQ(first, 64u);
        else EXPECT_TRUE(first == 0u || first == 64u) << first;
        ASSERT_TRUE(fwWaitUntil([&] { return handler->calls[2] == 1; }));
        EXPECT_EQ(bar->SetValue(6), 64u);
        EXPECT_EQ(bar->SetText("loading", 1), 64u);
        bar->End();
        EXPECT_TRUE(fwWaitUntil([&] { return handler->calls[3] == 1; }));
        EXPECT_EQ(handler->calls[1].load(), 1);
        EXPECT_EQ(handler->texts.load(), 1);
        EXPECT_EQ(RfProgressBarFree(bar), 0u);
        RfApp()->SetCallBackHandler(before);
        delete handler;
    }
}

// Render information reaches the application's render-info handler through
// the bar's thread in 0.1 ms steps; a view pointer arrives unchanged, with
// or without the thread.
TEST_F(FwProgress, RenderInformationPassesThroughTheThread) {
    RecordingInfo *info = new RecordingInfo;
    RcRenderInfoHandler *before = RfApp()->SetRenderInfoHandler(info);
    int view = 0;
    for (int ownThread : {1, 0}) {
        SCOPED_TRACE(ownThread);
        RcProgressBar *bar = RfProgressBarCreate(nullptr, ownThread);
        ASSERT_NE(bar, nullptr);
        const size_t views = info->viewCount(), infos = info->infoCount();
        EXPECT_EQ(bar->SetRenderingInfo(8, 1.23456), 0u);
        EXPECT_EQ(bar->OnRenderView(&view), 0u);
        ASSERT_TRUE(fwWaitUntil([&] { return info->viewCount() == views + 1; }));
        ASSERT_EQ(info->infoCount(), infos + 1);
        EXPECT_EQ(info->views.back(), (void *)&view);
        EXPECT_EQ(info->infos.back().type, 8u);
        EXPECT_NEAR(info->infos.back().value, ownThread ? 1.2345 : 1.23456, 1e-12);
        EXPECT_EQ(RfProgressBarFree(bar), 0u);
    }
    RfApp()->SetRenderInfoHandler(before);
    delete info;
}

// A render thread drives the bar (texts, values, render information) while
// the user-interface thread waits; everything arrives, in order of kind.
TEST_F(FwProgress, BarDrivenFromAnotherThread) {
    CountingHandler *handler = new CountingHandler;
    RcCallBackHandler *before = RfApp()->SetCallBackHandler(handler);
    RecordingInfo *info = new RecordingInfo;
    RcRenderInfoHandler *beforeInfo = RfApp()->SetRenderInfoHandler(info);
    RcProgressBar *bar = RfProgressBarCreate(nullptr, 1);
    ASSERT_NE(bar, nullptr);
    std::atomic<bool> done{false};
    std::thread driver([&] {
        bar->Start(nullptr, nullptr, nullptr, 0, 1);
        for (int i = 0; i < 50; ++i) {
            bar->SetText(i % 2 ? "a message" : "a context", i % 2 == 0);
            bar->SetValue(i * 2);
            bar->SetRenderingInfo(2, i);
        }
        bar->End();
        done = true;
    });
    EXPECT_TRUE(fwWaitUntil([&] { return done.load() && handler->calls[3] == 1; }));
    driver.join();
    EXPECT_EQ(handler->calls[2].load(), 50);
    EXPECT_EQ(handler->texts.load(), 50);
    EXPECT_TRUE(fwWaitUntil([&] { return info->infoCount() == 50; }));
    EXPECT_EQ(RfProgressBarFree(bar), 0u);
    RfApp()->SetCallBackHandler(before);
    RfApp()->SetRenderInfoHandler(beforeInfo);
    delete handler;
    delete info;
}

TEST_F(FwProgress, InterfaceAnswers) {
    RcProgressBar *bar = RfProgressBarCreate(nullptr, 0);
    ASSERT_NE(bar, nullptr);
    RcProgressInterface *p = bar;
    EXPECT_EQ(p->GetType(), 1);
    EXPECT_EQ(p->Start(nullptr, 4), 0x20000012u);
    EXPECT_EQ(p->Start(nullptr, 0), 0u);
    EXPECT_EQ(p->SetContext("title"), 0x20000012u);
    EXPECT_EQ(p->SetMessage("text"), 2u);
    EXPECT_EQ(p->DisableCancel(1), 0x20000012u);
    EXPECT_EQ(p->SetValue(50), 0u);
    EXPECT_EQ(p->End(), 0u);
    EXPECT_EQ(RfProgressBarFree(bar), 0u);
}

}   // namespace progresstest

namespace progresstest {

// Modes 1 and 3 put a progress control on the host window on the bar's
// thread: over the whole window (id 8888), or at 2, 2 in the status bar
// (id 17234, 178 wide); values move it, End removes it.
TEST_F(FwProgress, HostedControlFollowsValuesAndGoesAtEnd) {
    struct Case {
        int mode, id;
    } cases[] = {{3, 8888}, {1, 17234}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        WcWnd host;
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 300, 40, nullptr, 0));
        RcProgressBar *bar = RfProgressBarCreate(nullptr, 1);
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->Start(&host, c.mode), 0u);
        ASSERT_TRUE(fwWaitUntil([&] { return WnGetDlgItem(host.m_hWnd, c.id) != nullptr; }));
        WnWindow control = WnGetDlgItem(host.m_hWnd, c.id);
        WnRect client{};
        WnGetClientRect(host.m_hWnd, &client);
        const int width = c.mode == 3 ? client.right : 178;
        EXPECT_TRUE(fwWaitUntil([&] {
            WnRect r{};
            WnGetClientRect(control, &r);
            return r.right == width;
        }));
        // The bar knows its control once the thread's start is done.
        EXPECT_TRUE(fwWaitUntil([&] {
            bar->SetValue(60);
            return WnSendMessage(control, WN_PBM_GETPOS, 0, 0) == 60;
        }));
        EXPECT_EQ(bar->End(), 0u);
        EXPECT_TRUE(fwWaitUntil([&] { return !WnIsWindow(control); }));
        EXPECT_EQ(RfProgressBarFree(bar), 0u);
        host.DestroyWindow();
    }
}

}   // namespace progresstest
