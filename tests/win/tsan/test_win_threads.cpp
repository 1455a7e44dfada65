// The window layer's queues and device contexts under ThreadSanitizer: a
// render thread posts to, sends to and draws into a window the main thread
// owns, while the main thread pumps its queue and reads the surface. Built
// without the Qt side (scripts/tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quarnwin.h"

namespace {

std::atomic<int> rows{0};

WnResult proc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_USER + 1) return (WnResult)wp + 1;
    if (m == WN_WM_USER) {
        rows.fetch_add(1);
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

TEST(WinThreads, RenderThreadPostsSendsAndDrawsIntoAMainThreadWindow) {
    rows = 0;
    WnWindowClass c{};
    c.proc = proc;
    c.className = "tsan_win";
    ASSERT_TRUE(WnRegisterClass(&c));
    WnWindow w = WnCreateWindow(0, "tsan_win", "", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    std::atomic<bool> done{false};
    std::atomic<WnResult> sum{0};
    std::thread render([&] {
        for (int y = 0; y < 64; ++y) {
            WnDc dc = WnGetDC(w);
            uint8_t row[64 * 4];
            for (int x = 0; x < 64; ++x) row[4 * x] = (uint8_t)x, row[4 * x + 1] = (uint8_t)y, row[4 * x + 2] = 7, row[4 * x + 3] = 0;
            WnBitmapInfo info{};
            info.header = WnBitmapInfoHeader{40, 64, 1, 1, 32, WN_BI_RGB, 0, 0, 0, 0, 0};
            WnStretchDIBits(dc, 0, y, 64, 1, 0, 0, 64, 1, row, &info, WN_DIB_RGB_COLORS, WN_SRCCOPY);
            WnReleaseDC(w, dc);
            WnPostMessage(w, WN_WM_USER, (WnWParam)y, 0);
            if (y % 8 == 0) sum += WnSendMessage(w, WN_WM_USER + 1, (WnWParam)y, 0);
        }
        done = true;
        WnWakeWaiters();
    });
    std::vector<uint32_t> px(64 * 64);
    while (!done || rows.load() < 64) {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
        WnTestReadSurface(w, 0, 0, 64, 64, px.data());
        WnWaitServing([](void *d) { return ((std::atomic<bool> *)d)->load() ? 1 : 0; }, &done, 5);
    }
    render.join();
    EXPECT_EQ(rows.load(), 64);
    EXPECT_EQ(sum.load(), 0 + 8 + 16 + 24 + 32 + 40 + 48 + 56 + 8);
    ASSERT_TRUE(WnTestReadSurface(w, 0, 0, 64, 64, px.data()));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(px[y * 64 + x], (uint32_t)(7 << 16 | y << 8 | x));
    WnDestroyWindow(w);
    WnUnregisterClass("tsan_win", nullptr);
}

// A timer set from another thread on a window of the main thread, its
// test clock moved on from there, while the main thread waits in
// GetMessage and the message log records both threads' messages.
TEST(WinThreads, TimersSetAndDrivenFromAnotherThread) {
    WnWindowClass c{};
    c.proc = proc;
    c.className = "tsan_timers";
    ASSERT_TRUE(WnRegisterClass(&c));
    WnWindow w = WnCreateWindow(0, "tsan_timers", "", WN_WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    WnTestSetClock(0);
    WnTestMessageLogStart();
    std::thread driver([&] {
        for (uintptr_t id = 1; id <= 20; ++id) {
            WnSetTimer(w, id, 10, nullptr);
            WnSendMessage(w, WN_WM_USER + 1, id, 0);
            WnTestAdvanceClock(10);
        }
    });
    std::vector<bool> seen(21, false);
    int got = 0;
    while (got < 20) {
        WnMessage m;
        ASSERT_EQ(WnGetMessage(&m, nullptr, 0, 0), 1);
        WnDispatchMessage(&m);
        if (m.message == WN_WM_TIMER && m.wParam >= 1 && m.wParam <= 20 && !seen[m.wParam]) {
            seen[m.wParam] = true;
            ++got;
            WnKillTimer(w, m.wParam);
        }
    }
    driver.join();
    WnTestMessageLogStop();
    EXPECT_GE(WnTestMessageLogGet(w, nullptr, 0), 40);
    WnTestRealClock();
    WnDestroyWindow(w);
    WnUnregisterClass("tsan_timers", nullptr);
}

// A modal dialog run by a worker thread that owns it: the main thread
// posts to and sends to the dialog while the worker's loop runs, and the
// scripted user (on the worker) ends it once both arrived.
std::atomic<int> dialogPosts{0}, dialogSends{0};
std::atomic<WnWindow> modalDialog{nullptr};

intptr_t modalProc(WnWindow d, uint32_t m, WnWParam, WnLParam) {
    if (m == WN_WM_INITDIALOG) {
        modalDialog = d;
        return 1;
    }
    if (m == WN_WM_APP) return ++dialogPosts, 1;
    if (m == WN_WM_APP + 1) return ++dialogSends, 1;
    return 0;
}

int endWhenServed(const WnDialogScriptInfo *info, void *) {
    if (dialogPosts.load() && dialogSends.load()) WnEndDialog(info->dialog, 9);
    return WN_DIALOG_ANSWER_WAIT;
}

TEST(WinThreads, ModalDialogOnAWorkerServesPostsAndSendsFromTheMainThread) {
    WnTestSetDialogScript(endWhenServed, nullptr);
    WnTestSetDialogTimeLimit(5000);
    WnDialogTemplate t{};
    t.style = WN_WS_POPUP | WN_WS_CAPTION;
    t.cx = 100, t.cy = 50;
    t.caption = "modal";
    t.className = "";
    std::atomic<intptr_t> result{0};
    std::thread worker([&] { result = WnDialogBoxIndirectParam(nullptr, &t, nullptr, modalProc, 0); });
    while (!modalDialog.load()) std::this_thread::yield();
    WnPostMessage(modalDialog.load(), WN_WM_APP, 0, 0);
    WnSendMessage(modalDialog.load(), WN_WM_APP + 1, 0, 0);
    worker.join();
    EXPECT_EQ(result.load(), 9);
    EXPECT_EQ(dialogSends.load(), 1);
    WnTestSetDialogScript(nullptr, nullptr);
    WnTestSetDialogTimeLimit(0);
    modalDialog = nullptr;
    dialogPosts = 0;
    dialogSends = 0;
}

}   // namespace

// The class framework's user-interface thread: its loop takes thread
// messages posted from here and sends from a third thread to its main
// window, ends with its main window, and its object goes with the thread.
#include "quarnwincls.h"

namespace {

std::atomic<int> uiPings{0}, uiSends{0}, uiDeleted{0};
std::atomic<WnWindow> uiMain{nullptr};

class UiMainWnd : public WcWnd {
public:
    WnResult OnCount(WnWParam, WnLParam) {
        ++uiSends;
        return 5;
    }
    WnResult OnClose(WnWParam, WnLParam) {
        DestroyWindow();
        return 0;
    }
    void PostNcDestroy() override { delete this; }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(UiMainWnd, WcWnd)
    WC_ON_MESSAGE(WN_WM_APP + 1, OnCount)
    WC_ON_MESSAGE(WN_WM_APP + 2, OnClose)
WC_END_MESSAGE_MAP()

class TsanUiThread : public WcWinThread {
    WC_DECLARE_DYNCREATE(TsanUiThread)
public:
    ~TsanUiThread() override { ++uiDeleted; }
    bool InitInstance() override {
        auto *w = new UiMainWnd;
        if (!w->CreateEx(0, nullptr, "ui", WN_WS_OVERLAPPED, 0, 0, 50, 50, nullptr, 0)) return false;
        m_pMainWnd = w;
        uiMain = w->m_hWnd;
        return true;
    }
    void OnPing(WnWParam, WnLParam) { ++uiPings; }
    WC_DECLARE_MESSAGE_MAP()
};
WC_IMPLEMENT_DYNCREATE(TsanUiThread, WcWinThread)
WC_BEGIN_MESSAGE_MAP(TsanUiThread, WcWinThread)
    WC_ON_THREAD_MESSAGE(WN_WM_APP + 4, OnPing)
WC_END_MESSAGE_MAP()

TEST(WinThreads, ClassFrameworkThreadServesPostsAndSendsFromTwoThreads) {
    uiPings = uiSends = uiDeleted = 0;
    uiMain = nullptr;
    WcWinThread *t = WcBeginThread(WC_RUNTIME_CLASS(TsanUiThread), WC_CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    uint32_t id = t->m_nThreadID;
    t->ResumeThread();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(WnPostThreadMessage(id, WN_WM_APP + 4, 0, 0));
    while (!uiMain.load()) std::this_thread::yield();
    std::atomic<WnResult> sum{0};
    std::thread third([&] {
        for (int i = 0; i < 10; ++i) sum += WnSendMessage(uiMain.load(), WN_WM_APP + 1, 0, 0);
    });
    for (int i = 0; i < 10; ++i) sum += WnSendMessage(uiMain.load(), WN_WM_APP + 1, 0, 0);
    third.join();
    WnPostMessage(uiMain.load(), WN_WM_APP + 2, 0, 0);
    int code = -1;
    EXPECT_EQ(WcWaitForThread(id, 10000, &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(uiPings.load(), 20);
    EXPECT_EQ(uiSends.load(), 20);
    EXPECT_EQ(sum.load(), 100);
    EXPECT_EQ(uiDeleted.load(), 1);
}

}   // namespace
