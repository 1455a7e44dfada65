// Timers of the queue on the test clock (WM_TIMER only when nothing else
// waits, ids, replacing, killing, procedures), a waiting GetMessage woken
// by a timer, and the message log's order.
#include <atomic>
#include <thread>

#include "winenv.h"

namespace {

std::vector<uint32_t> timerProcCalls;   // ids, in call order
WnWindow timerProcWindow = nullptr;
uint32_t timerProcTime = 0;

void countingTimerProc(WnWindow w, uint32_t message, uintptr_t id, uint32_t time) {
    EXPECT_EQ(message, (uint32_t)WN_WM_TIMER);
    timerProcCalls.push_back((uint32_t)id);
    timerProcWindow = w;
    timerProcTime = time;
}

std::vector<uint32_t> timerWindowMessages;

WnResult timerWindowProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    timerWindowMessages.push_back(m);
    if (m == WN_WM_PAINT) {
        WnPaint ps;
        WnBeginPaint(w, &ps);
        WnEndPaint(w, &ps);
        return 0;
    }
    if (m == WN_WM_USER + 20) {
        // A notification to the child, sent from inside this procedure.
        WnSendMessage((WnWindow)wp, WN_WM_USER + 21, 0, 0);
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

struct TimerWindow {
    WnWindow w;
    explicit TimerWindow(uint32_t style = WN_WS_POPUP, WnWindow parent = nullptr) {
        wintest::registerClass("test_timers", timerWindowProc);
        w = WnCreateWindow(0, "test_timers", "", style, 0, 0, 40, 30, parent, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
    }
    ~TimerWindow() {
        if (WnIsWindow(w)) WnDestroyWindow(w);
    }
};

// The messages waiting now, taken and dispatched, in order.
std::vector<WnMessage> takeWaiting() {
    std::vector<WnMessage> taken;
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        taken.push_back(m);
        WnDispatchMessage(&m);
    }
    return taken;
}

std::vector<uintptr_t> timerIdsOf(const std::vector<WnMessage> &messages) {
    std::vector<uintptr_t> ids;
    for (const WnMessage &m : messages)
        if (m.message == WN_WM_TIMER) ids.push_back(m.wParam);
    return ids;
}

class WinTimers : public ::testing::Test {
protected:
    void SetUp() override {
        WnTestSetClock(1000);
        takeWaiting();
        timerProcCalls.clear();
        timerWindowMessages.clear();
    }
    void TearDown() override {
        WnTestMessageLogStop();
        WnTestRealClock();
    }
};

TEST_F(WinTimers, TimerComesAfterPostedInputAndPaintAndOncePerTake) {
    TimerWindow t;
    WnShowWindow(t.w, WN_SW_SHOW);   // a paint waits
    ASSERT_EQ(WnSetTimer(t.w, 7, 100, nullptr), 7u);
    WnMessage m;
    EXPECT_FALSE(WnPeekMessage(&m, nullptr, WN_WM_TIMER, WN_WM_TIMER, WN_PM_NOREMOVE));   // not due yet
    WnTestAdvanceClock(100);
    WnPostMessage(t.w, WN_WM_USER + 1, 0, 0);
    WnTestInjectMouse(t.w, WN_WM_MOUSEMOVE, 3, 4, 0);
    std::vector<uint32_t> order;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(WnGetMessage(&m, nullptr, 0, 0), 1);
        order.push_back(m.message);
        WnDispatchMessage(&m);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{WN_WM_USER + 1, WN_WM_MOUSEMOVE, WN_WM_PAINT, WN_WM_TIMER}));
    EXPECT_EQ(m.window, t.w);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(m.lParam, 0);
    EXPECT_EQ(m.time, 1100u);
    EXPECT_EQ(WnGetTickCount(), 1100u);
    EXPECT_TRUE(takeWaiting().empty());   // the next period started when it was taken
    // Periods that pass unserved give one message; looking without taking
    // leaves it waiting.
    WnTestAdvanceClock(350);
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, 0, 0, WN_PM_NOREMOVE));
    EXPECT_EQ(timerIdsOf(takeWaiting()), (std::vector<uintptr_t>{7}));
    // A filter that leaves WM_TIMER out does not take it.
    WnTestAdvanceClock(100);
    EXPECT_FALSE(WnPeekMessage(&m, nullptr, WN_WM_USER, WN_WM_USER + 100, WN_PM_REMOVE));
    EXPECT_TRUE(WnKillTimer(t.w, 7));
    EXPECT_TRUE(takeWaiting().empty());   // killing takes the due timer away too
    EXPECT_FALSE(WnKillTimer(t.w, 7));
}

TEST_F(WinTimers, IdsReplacingKillingAndDueOrder) {
    TimerWindow a, b;
    ASSERT_EQ(WnSetTimer(a.w, 5, 100, nullptr), 5u);
    ASSERT_EQ(WnSetTimer(b.w, 5, 30, nullptr), 5u);   // the id is per window
    ASSERT_EQ(WnSetTimer(a.w, 6, 50, nullptr), 6u);
    ASSERT_EQ(WnSetTimer(a.w, 0, 5, nullptr), 1u);     // id 0 answers non-zero; its period is 10 ms
    uintptr_t fresh1 = WnSetTimer(nullptr, 5, 70, nullptr), fresh2 = WnSetTimer(nullptr, 0, 70, nullptr);
    ASSERT_NE(fresh1, 0u);
    ASSERT_NE(fresh2, 0u);
    EXPECT_NE(fresh1, fresh2);   // windowless timers get fresh ids
    EXPECT_EQ(WnSetTimer(nullptr, fresh1, 80, nullptr), fresh1);   // replaced
    // Due timers come earliest first; taking one starts its next period
    // from the clock's reading.
    struct Step {
        uint32_t advance;
        std::vector<WnWindow> windows;
        std::vector<uintptr_t> ids;
    } steps[] = {
        {10, {a.w}, {0}},
        {20, {a.w, b.w}, {0, 5}},
        {50, {a.w, a.w, b.w, nullptr, nullptr}, {0, 6, 5, fresh2, fresh1}},
    };
    for (const Step &s : steps) {
        WnTestAdvanceClock(s.advance);
        std::vector<WnMessage> got = takeWaiting();
        std::vector<WnWindow> windows;
        for (const WnMessage &m : got) windows.push_back(m.window);
        EXPECT_EQ(timerIdsOf(got), s.ids) << "at +" << s.advance;
        EXPECT_EQ(windows, s.windows) << "at +" << s.advance;
    }
    // Replacing restarts the period; killing one window's id leaves the other's.
    WnKillTimer(a.w, 0), WnKillTimer(a.w, 6), WnKillTimer(nullptr, fresh2);
    EXPECT_TRUE(WnKillTimer(nullptr, fresh1));
    EXPECT_FALSE(WnKillTimer(nullptr, fresh1));
    WnTestAdvanceClock(10);   // a's 5 due at +100, now +90
    ASSERT_EQ(WnSetTimer(a.w, 5, 100, nullptr), 5u);
    WnTestAdvanceClock(60);
    EXPECT_EQ(timerIdsOf(takeWaiting()), (std::vector<uintptr_t>{5}));   // b's only
    EXPECT_TRUE(WnKillTimer(b.w, 5));
    WnTestAdvanceClock(40);
    EXPECT_EQ(timerIdsOf(takeWaiting()), (std::vector<uintptr_t>{5}));   // a's, restarted
    // A window that goes takes its timers with it; a dead window sets none.
    WnWindow gone = a.w;
    WnDestroyWindow(a.w);
    WnTestAdvanceClock(1000);
    EXPECT_TRUE(takeWaiting().empty());
    EXPECT_EQ(WnSetTimer(gone, 1, 10, nullptr), 0u);
}

TEST_F(WinTimers, ProceduresAreCalledAtDispatchInsteadOfTheWindow) {
    TimerWindow t;
    ASSERT_EQ(WnSetTimer(t.w, 3, 20, countingTimerProc), 3u);
    uintptr_t own = WnSetTimer(nullptr, 0, 20, countingTimerProc);
    ASSERT_NE(own, 0u);
    WnTestAdvanceClock(20);
    WnMessage m;
    ASSERT_TRUE(WnPeekMessage(&m, t.w, WN_WM_TIMER, WN_WM_TIMER, WN_PM_REMOVE));   // the window filter leaves the windowless one
    EXPECT_EQ(m.lParam, (WnLParam)(intptr_t)countingTimerProc);
    timerWindowMessages.clear();
    WnDispatchMessage(&m);
    EXPECT_EQ(timerProcCalls, (std::vector<uint32_t>{3}));
    EXPECT_EQ(timerProcWindow, t.w);
    EXPECT_EQ(timerProcTime, 1020u);
    EXPECT_TRUE(timerWindowMessages.empty());
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_TIMER, WN_WM_TIMER, WN_PM_REMOVE));
    EXPECT_EQ(m.window, nullptr);
    WnDispatchMessage(&m);
    EXPECT_EQ(timerProcCalls, (std::vector<uint32_t>{3, (uint32_t)own}));
    EXPECT_EQ(timerProcWindow, nullptr);
    // A posted WM_TIMER naming an address no timer was set with reaches
    // the window, not the address.
    WnPostMessage(t.w, WN_WM_TIMER, 9, (WnLParam)0x1234);
    takeWaiting();
    EXPECT_EQ(timerWindowMessages, (std::vector<uint32_t>{WN_WM_TIMER}));
    EXPECT_EQ(timerProcCalls.size(), 2u);
    WnKillTimer(nullptr, own);
}

// A timer wakes a thread waiting in GetMessage: the test clock moved on by
// another thread, or a short timer on the real clock.
TEST_F(WinTimers, AWaitingGetMessageWakesForItsTimer) {
    for (bool realClock : {false, true}) {
        TimerWindow t;
        takeWaiting();
        if (realClock) WnTestRealClock();
        ASSERT_EQ(WnSetTimer(t.w, 11, realClock ? 15 : 500, nullptr), 11u);
        std::thread mover;
        if (!realClock) mover = std::thread([] { WnTestAdvanceClock(500); });
        WnMessage m;
        ASSERT_EQ(WnGetMessage(&m, t.w, WN_WM_TIMER, WN_WM_TIMER), 1) << realClock;
        EXPECT_EQ(m.wParam, 11u);
        if (mover.joinable()) mover.join();
        if (realClock) {
            // WaitMessage and the serving wait come back for its next period.
            ASSERT_TRUE(WnWaitMessage());
            EXPECT_TRUE(WnWaitServing([](void *) { return WnPeekMessage(nullptr, nullptr, WN_WM_TIMER, WN_WM_TIMER, WN_PM_NOREMOVE); },
                                      nullptr, 0xFFFFFFFFu));
        }
        WnKillTimer(t.w, 11);
        takeWaiting();
    }
}

std::vector<WnLoggedMessage> loggedFor(WnWindow w) {
    std::vector<WnLoggedMessage> entries((size_t)WnTestMessageLogGet(w, nullptr, 0));
    EXPECT_EQ(WnTestMessageLogGet(w, entries.data(), (int)entries.size()), (int)entries.size());
    return entries;
}

TEST_F(WinTimers, TheMessageLogKeepsSendsAndDispatchesInOrder) {
    WnTestMessageLogStart();
    TimerWindow parent;
    TimerWindow child(WN_WS_CHILD, parent.w);
    WnPostMessage(parent.w, WN_WM_USER + 1, 1, 2);
    WnSendMessage(parent.w, WN_WM_USER + 20, (WnWParam)child.w, 0);   // sends to the child inside
    std::thread([&] { WnPostMessage(child.w, WN_WM_USER + 2, 3, 4); }).join();
    WnSetTimer(parent.w, 4, 10, countingTimerProc);
    WnTestAdvanceClock(10);
    takeWaiting();
    WnTestMessageLogStop();
    WnSendMessage(parent.w, WN_WM_USER + 3, 0, 0);   // after the stop: not recorded
    struct Entry {
        WnWindow window;
        uint32_t message;
        uint32_t sent;
        WnWParam wParam;
    } want[] = {
        {parent.w, WN_WM_NCCREATE, 1, 0}, {parent.w, WN_WM_CREATE, 1, 0}, {parent.w, WN_WM_SIZE, 1, 0},
        {parent.w, WN_WM_MOVE, 1, 0},     {child.w, WN_WM_NCCREATE, 1, 0}, {child.w, WN_WM_CREATE, 1, 0},
        {child.w, WN_WM_SIZE, 1, 0},      {child.w, WN_WM_MOVE, 1, 0},
        {parent.w, WN_WM_PARENTNOTIFY, 1, WN_MAKEWPARAM(WN_WM_CREATE, 0)},   // the new child tells its parent
        {parent.w, WN_WM_USER + 20, 1, (WnWParam)child.w},
        {child.w, WN_WM_USER + 21, 1, 0}, {parent.w, WN_WM_USER + 1, 0, 1}, {child.w, WN_WM_USER + 2, 0, 3},
        {parent.w, WN_WM_TIMER, 0, 4},
    };
    std::vector<WnLoggedMessage> all = loggedFor(nullptr);
    ASSERT_EQ(all.size(), std::size(want));
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].window, want[i].window) << i;
        EXPECT_EQ(all[i].message, want[i].message) << i;
        EXPECT_EQ(all[i].sent, want[i].sent) << i;
        if (want[i].wParam) EXPECT_EQ(all[i].wParam, want[i].wParam) << i;
    }
    EXPECT_EQ(all[11].lParam, 2);
    EXPECT_EQ(loggedFor(child.w).size(), 6u);   // one window's entries
    EXPECT_EQ(WnTestMessageLogGet(nullptr, all.data(), 2), (int)std::size(want));   // the count past the capacity
    WnTestMessageLogStart();   // starts empty
    EXPECT_EQ(WnTestMessageLogGet(nullptr, nullptr, 0), 0);
}

}   // namespace
