// Windows and their messages: posting, peeking with and without removal,
// quitting, paint and size messages, sends across threads (the sender waits
// until the owner serves it), capture and the pointer, and input arriving
// as Qt events into the widgets.
#include <atomic>
#include <clocale>
#include <cstring>
#include <thread>

#include "winenv.h"

namespace {

// What loggingProc has seen: the messages in order of arrival, the thread it last ran on, and the
// parameters of the latest size and input messages.
struct Log {
    std::vector<uint32_t> messages;
    uint32_t procThread = 0;
    int paints = 0;
    WnLParam lastSize = 0;
    WnWParam lastWParam = 0;
    WnLParam lastLParam = 0;
};
// One record serves all windows that use loggingProc. A test that reads it resets it before
// creating its window, or clears the message list just before the step it checks.
Log logs;

// Records each message before acting on it, so the ones it leaves to the default procedure are in
// the list too.
WnResult loggingProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    logs.messages.push_back(m);
    logs.procThread = WnGetCurrentThreadId();
    switch (m) {
    case WN_WM_PAINT: {
        ++logs.paints;
        WnPaint ps;
        WnDc dc = WnBeginPaint(w, &ps);
        // Paints only a 4 by 4 corner, so pixel (3, 3) is green while (4, 3) keeps the class
        // background. The paint test reads just those two.
        WnRect r{0, 0, 4, 4};
        WnBrush b = WnCreateSolidBrush(WN_RGB(0, 128, 0));
        WnFillRect(dc, &r, b);
        WnDeleteObject(b);
        WnEndPaint(w, &ps);
        return 0;
    }
    case WN_WM_SIZE: logs.lastSize = lp; return 0;
    // The result depends on both parameters, so a sender can tell that they arrived and that the
    // answer came back: 20 and 2 give 42.
    case WN_WM_USER + 1: return (WnResult)(wp * 2 + lp);
    case WN_WM_LBUTTONDOWN: case WN_WM_CHAR: case WN_WM_KEYDOWN: case WN_WM_MOUSEMOVE:
        logs.lastWParam = wp, logs.lastLParam = lp;
        return 0;
    case WN_WM_CLOSE: return 0;   // kept open: the test decides
    default: return WnDefWindowProc(w, m, wp, lp);
    }
}

// Registers the class and owns one window for the length of a scope. The constructor can only use
// EXPECT, since a fatal gtest assertion needs a function that returns void.
struct TestWindow {
    WnWindow w;
    explicit TestWindow(uint32_t style = WN_WS_OVERLAPPEDWINDOW, WnWindow parent = nullptr, int x = 50, int y = 60, int cx = 160, int cy = 120) {
        wintest::registerClass("test_messages", loggingProc, WN_CS_DBLCLKS);
        w = WnCreateWindow(0, "test_messages", "messages", style, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
    }
    ~TestWindow() {
        // A test or a destroyed parent may have taken the window away already.
        if (WnIsWindow(w)) WnDestroyWindow(w);
    }
};

// Takes every waiting message of the thread, dispatching it.
void drain() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        // Translation comes before dispatch because it is what makes character messages out of key
        // messages; those are then taken by a later turn of this loop.
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

TEST(WinMessages, CreationSendsItsMessagesInOrder) {
    logs = Log{};
    TestWindow t;
    ASSERT_GE(logs.messages.size(), 4u);
    EXPECT_EQ(logs.messages[0], (uint32_t)WN_WM_NCCREATE);
    EXPECT_EQ(logs.messages[1], (uint32_t)WN_WM_CREATE);
    EXPECT_EQ(logs.messages[2], (uint32_t)WN_WM_SIZE);
    EXPECT_EQ(logs.messages[3], (uint32_t)WN_WM_MOVE);
    // The frame takes 4 pixels on each side and the caption 19 more at the top, so 160 by 120
    // outside leaves 152 by 93 inside.
    EXPECT_EQ(WN_LOWORD(logs.lastSize), 160 - 8);
    EXPECT_EQ(WN_HIWORD(logs.lastSize), 120 - 27);
    WnRect wr;
    WnGetWindowRect(t.w, &wr);
    EXPECT_EQ(wr.left, 50);
    EXPECT_EQ(wr.bottom, 180);
    WnPoint p{0, 0};
    WnClientToScreen(t.w, &p);
    // The client origin is the window's corner plus frame and caption: 50 + 4 and 60 + 4 + 19.
    EXPECT_EQ(p.x, 54);
    EXPECT_EQ(p.y, 83);
}

TEST(WinMessages, PostPeekGetAndQuit) {
    TestWindow t;
    // Leftovers from creation are taken first, so the unfiltered peeks below meet only what the
    // test posts.
    drain();
    ASSERT_TRUE(WnPostMessage(t.w, WN_WM_USER + 7, 1, 2));
    ASSERT_TRUE(WnPostMessage(t.w, WN_WM_USER + 8, 3, 4));
    WnMessage m;
    // Looking without removal leaves the message in place, which is why WnGetMessage can still
    // return it further down, after the filtered take has passed over it.
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, 0, 0, WN_PM_NOREMOVE));
    EXPECT_EQ(m.message, (uint32_t)WN_WM_USER + 7);
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_USER + 8, WN_WM_USER + 8, WN_PM_REMOVE));   // a filtered take
    EXPECT_EQ(m.wParam, 3u);
    ASSERT_EQ(WnGetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, (uint32_t)WN_WM_USER + 7);
    EXPECT_EQ(m.window, t.w);
    EXPECT_EQ(m.lParam, 2);
    EXPECT_FALSE(WnPeekMessage(&m, nullptr, WN_WM_USER, WN_WM_USER + 100, WN_PM_REMOVE));
    WnPostQuitMessage(5);
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, 0, 0, WN_PM_NOREMOVE));
    EXPECT_EQ(m.message, (uint32_t)WN_WM_QUIT);   // stays until taken
    // WnGetMessage answers 0 for a quit, which is what ends an ordinary message loop, and it takes
    // the quit away as it does so.
    EXPECT_EQ(WnGetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_FALSE(WnPeekMessage(&m, nullptr, WN_WM_QUIT, WN_WM_QUIT, WN_PM_REMOVE));
}

TEST(WinMessages, PaintComesWhenNothingElseWaitsAndDrawsTheSurface) {
    logs = Log{};
    TestWindow t;
    WnShowWindow(t.w, WN_SW_SHOW);
    // Posted after the window already needs painting, so its coming out first shows the priority
    // and not just the order of arrival.
    WnPostMessage(t.w, WN_WM_USER + 3, 0, 0);
    WnMessage m;
    ASSERT_EQ(WnGetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, (uint32_t)WN_WM_USER + 3);   // posted messages come before paint
    ASSERT_EQ(WnGetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, (uint32_t)WN_WM_PAINT);
    WnDispatchMessage(&m);
    EXPECT_EQ(logs.paints, 1);
    // WnBeginPaint and WnEndPaint in the procedure cleared the update area. Without them the paint
    // message would keep coming back.
    EXPECT_FALSE(WnPeekMessage(&m, nullptr, WN_WM_PAINT, WN_WM_PAINT, WN_PM_NOREMOVE));   // validated
    uint32_t px[2];
    ASSERT_TRUE(WnTestReadSurface(t.w, 3, 3, 2, 1, px));
    EXPECT_EQ(px[0], 0x008000u);
    EXPECT_EQ(px[1], 0xFFFFFFu);   // the class background
    WnRect r{10, 10, 20, 20}, u;
    WnInvalidateRect(t.w, &r, 0);
    EXPECT_TRUE(WnGetUpdateRect(t.w, &u, 0));
    EXPECT_EQ(u.left, 10);
    EXPECT_EQ(u.bottom, 20);
    WnUpdateWindow(t.w);   // paints at once, without the queue
    EXPECT_EQ(logs.paints, 2);
    // The direct paint cleared the update rectangle as well, so no later paint message is due for
    // it.
    EXPECT_FALSE(WnGetUpdateRect(t.w, &u, 0));
}

TEST(WinMessages, MovingAndSizingResizeTheSurface) {
    logs = Log{};
    TestWindow t;
    // Drops the creation messages, so the front of the list is the first message of the move.
    logs.messages.clear();
    ASSERT_TRUE(WnMoveWindow(t.w, 10, 20, 208, 127, 1));
    EXPECT_EQ(logs.messages.front(), (uint32_t)WN_WM_WINDOWPOSCHANGING);
    EXPECT_EQ(WN_LOWORD(logs.lastSize), 200);
    EXPECT_EQ(WN_HIWORD(logs.lastSize), 100);
    std::vector<uint32_t> px(200 * 100);
    EXPECT_TRUE(WnTestReadSurface(t.w, 0, 0, 200, 100, px.data()));
    // One column more than the 200 by 100 client area is refused, which shows that the surface has
    // exactly the new size.
    EXPECT_FALSE(WnTestReadSurface(t.w, 0, 0, 201, 100, px.data()));
    // Goes the other way, from client area to window, and must arrive at the 208 by 127 given to
    // WnMoveWindow.
    WnRect adj{0, 0, 200, 100};
    WnAdjustWindowRect(&adj, WN_WS_OVERLAPPEDWINDOW, 0);
    EXPECT_EQ(adj.right - adj.left, 208);
    EXPECT_EQ(adj.bottom - adj.top, 127);
}

TEST(WinMessages, SendsFromAnotherThreadRunOnTheOwnerAndWait) {
    logs = Log{};
    TestWindow t;
    // Taken on the thread that creates the window, to be compared with the thread the procedure
    // ran on.
    uint32_t main = WnGetCurrentThreadId();
    std::atomic<bool> returned{false};
    std::atomic<WnResult> result{0};
    std::thread render([&] {
        // A thousand posts, then one send that must wait for the owner.
        for (int i = 0; i < 1000; ++i) WnPostMessage(t.w, WN_WM_USER + 2, (WnWParam)i, 0);
        result = WnSendMessage(t.w, WN_WM_USER + 1, 20, 2);
        returned = true;
    });
    int posted = 0, expected = 0;
    bool inOrder = true;
    // Sends are served ahead of posted messages, so the send may return
    // before all posts are taken.
    while (!returned || posted < 1000) {
        WnMessage m;
        if (!WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            // With the queue empty, this serves sends until the flag is set or the limit of 20
            // runs out. The limit matters: the loop must look at the queue again, since posts may
            // still be missing after the send has returned.
            WnWaitServing([](void *r) { return ((std::atomic<bool> *)r)->load() ? 1 : 0; }, &returned, 20);
            continue;
        }
        if (m.message == WN_WM_USER + 2) {
            // Each post carries its index in wParam, so a lost, doubled or overtaken message
            // breaks the match with the running count.
            inOrder = inOrder && m.wParam == (WnWParam)expected;
            ++expected, ++posted;
        }
        WnDispatchMessage(&m);
    }
    render.join();
    drain();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(result.load(), 42);
    EXPECT_EQ(logs.procThread, main);   // the procedure ran on the owner's thread
    EXPECT_EQ(posted, 1000);
}

TEST(WinMessages, ASendWaitsUntilTheOwnerServesIt) {
    TestWindow t;
    std::atomic<int> stage{0};
    std::atomic<bool> servedBeforeReturn{false};
    // A lambda can serve as a window procedure only if it captures nothing, so it reaches this
    // test's atomics through static pointers.
    static std::atomic<bool> *servedFlag;
    static std::atomic<int> *stageFlag;
    servedFlag = &servedBeforeReturn, stageFlag = &stage;
    WnSetWindowProc(t.w, [](WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) -> WnResult {
        if (m == WN_WM_USER + 9) {
            // The sender is still inside its send while the owner serves it.
            servedFlag->store(stageFlag->load() == 1);
            return 99;
        }
        return WnDefWindowProc(w, m, wp, lp);
    });
    WnResult got = 0;
    std::thread sender([&] {
        // Stage 1 is set before the send and 2 only after it returns. If the procedure reads 1,
        // the sender must still be waiting.
        stage = 1;
        got = WnSendMessage(t.w, WN_WM_USER + 9, 0, 0);
        stage = 2;
    });
    // The owner serves sends only inside the layer's waits.
    WnWaitServing([](void *s) { return ((std::atomic<int> *)s)->load() == 2 ? 1 : 0; }, &stage, 0xFFFFFFFFu);
    sender.join();
    EXPECT_TRUE(servedBeforeReturn);
    // The plain variable can be read here because the join has ended the thread that wrote it.
    EXPECT_EQ(got, 99);
}

TEST(WinMessages, CaptureRoutesTheMouseAndMovesThePointer) {
    TestWindow a(WN_WS_OVERLAPPEDWINDOW, nullptr, 0, 0, 100, 100), b(WN_WS_OVERLAPPEDWINDOW, nullptr, 300, 200, 100, 100);
    drain();
    EXPECT_EQ(WnSetCapture(a.w), nullptr);
    EXPECT_EQ(WnGetCapture(), a.w);
    // Aimed at b while a holds the capture, so the message must arrive at a with its position
    // converted to a's client area, even though the point lies far outside it.
    WnTestInjectMouse(b.w, WN_WM_LBUTTONDOWN, 5, 6, WN_MK_LBUTTON);
    WnMessage m;
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_LBUTTONDOWN, WN_WM_LBUTTONDOWN, WN_PM_REMOVE));
    EXPECT_EQ(m.window, a.w);
    // b's client (5, 6) is screen (309, 229); a's client origin is (4, 23).
    EXPECT_EQ(WN_GET_X_LPARAM(m.lParam), 305);
    EXPECT_EQ(WN_GET_Y_LPARAM(m.lParam), 206);
    WnPoint cur;
    WnGetCursorPos(&cur);
    EXPECT_EQ(cur.x, 309);
    EXPECT_EQ(cur.y, 229);
    WnScreenToClient(b.w, &cur);
    EXPECT_EQ(cur.x, 5);
    // The high bit says that the button is down. It follows the injected messages and is clear
    // again after the button-up below.
    EXPECT_TRUE(WnGetKeyState(0x01) & 0x8000);
    WnReleaseCapture();
    EXPECT_EQ(WnGetCapture(), nullptr);
    // With the capture released, the same point belongs to b again.
    WnTestInjectMouse(b.w, WN_WM_LBUTTONUP, 5, 6, 0);
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_LBUTTONUP, WN_WM_LBUTTONUP, WN_PM_REMOVE));
    EXPECT_EQ(m.window, b.w);
    EXPECT_FALSE(WnGetKeyState(0x01) & 0x8000);
    drain();
}

TEST(WinMessages, QtInputBecomesMessages) {
    logs = Log{};
    TestWindow t;
    WnShowWindow(t.w, WN_SW_SHOW);
    drain();
    ASSERT_TRUE(WnTestQtMouse(t.w, 0, 7, 9, 1));
    WnMessage m;
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_LBUTTONDOWN, WN_WM_LBUTTONDOWN, WN_PM_REMOVE));
    EXPECT_EQ(m.wParam, (WnWParam)WN_MK_LBUTTON);
    EXPECT_EQ(WN_GET_X_LPARAM(m.lParam), 7);
    EXPECT_EQ(WN_GET_Y_LPARAM(m.lParam), 9);
    // In this helper's second argument 0 presses, 3 double-clicks and 1 releases. The class was
    // registered with WN_CS_DBLCLKS, without which Windows sends a second plain button-down.
    ASSERT_TRUE(WnTestQtMouse(t.w, 3, 7, 9, 1));   // the class takes double-clicks
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_LBUTTONDBLCLK, WN_WM_LBUTTONDBLCLK, WN_PM_REMOVE));
    ASSERT_TRUE(WnTestQtMouse(t.w, 1, 7, 9, 1));
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_LBUTTONUP, WN_WM_LBUTTONUP, WN_PM_REMOVE));
    // Ctrl+C: a key message that translation turns into character 3.
    ASSERT_TRUE(WnTestQtKey(t.w, 0x43, "\x03", 0x04000000, 0));
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_KEYDOWN, WN_WM_KEYDOWN, WN_PM_REMOVE));
    EXPECT_EQ(m.wParam, (WnWParam)'C');
    // Translation queues the character as a message of its own, so it has to be taken separately.
    EXPECT_TRUE(WnTranslateMessage(&m));
    ASSERT_TRUE(WnPeekMessage(&m, nullptr, WN_WM_CHAR, WN_WM_CHAR, WN_PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    ASSERT_TRUE(WnTestQtKey(t.w, 0x43, "", 0x04000000, 1));
    // Ctrl itself goes up too, or later input would still see it held.
    ASSERT_TRUE(WnTestQtKey(t.w, 0x01000021, "", 0, 1));
    drain();
    // Closing the widget asks the window's procedure.
    logs.messages.clear();
    ASSERT_TRUE(WnTestQtClose(t.w));
    drain();
    EXPECT_NE(std::find(logs.messages.begin(), logs.messages.end(), (uint32_t)WN_WM_CLOSE), logs.messages.end());
    // The procedure answers WM_CLOSE with 0 and destroys nothing, so closing the widget was only a
    // request.
    EXPECT_TRUE(WnIsWindow(t.w));
}

// A window whose procedure leaves WM_CLOSE to the default goes away when
// its widget is closed, and the widget with it.
TEST(WinMessages, ClosingTheWidgetDestroysADefaultWindow) {
    wintest::registerClass("test_default", [](WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) { return WnDefWindowProc(w, m, wp, lp); });
    WnWindow w = WnCreateWindow(0, "test_default", "", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    drain();
    ASSERT_TRUE(WnTestQtClose(w));
    drain();
    EXPECT_FALSE(WnIsWindow(w));
}

TEST(WinMessages, ChildWindowsComposeOverTheirParent) {
    TestWindow parent(WN_WS_POPUP, nullptr, 0, 0, 40, 30);
    // The child covers columns 10 to 17 and rows 5 to 10 of its parent. The pixels checked below,
    // indexed as row * 40 + column, lie on its corners and just past its edges.
    TestWindow child(WN_WS_CHILD | WN_WS_VISIBLE, parent.w, 10, 5, 8, 6);
    WnShowWindow(parent.w, WN_SW_SHOW);
    // Pending paints must be over before the red fill, or loggingProc's green corner would later
    // cover the child's first pixel.
    drain();
    WnDc dc = WnGetDC(child.w);
    WnRect all{0, 0, 8, 6};
    WnBrush red = WnCreateSolidBrush(WN_RGB(255, 0, 0));
    WnFillRect(dc, &all, red);
    WnDeleteObject(red);
    WnReleaseDC(child.w, dc);
    drain();
    std::vector<uint32_t> px(40 * 30);
    ASSERT_TRUE(WnTestGrabWindow(parent.w, 40, 30, px.data()));
    EXPECT_EQ(px[5 * 40 + 10], 0xFF0000u);
    EXPECT_EQ(px[10 * 40 + 17], 0xFF0000u);
    EXPECT_EQ(px[11 * 40 + 17], 0xFFFFFFu);   // the parent's background
    EXPECT_NE(px[4 * 40 + 10], 0xFF0000u);
    EXPECT_NE(px[5 * 40 + 18], 0xFF0000u);
    // Destroying the parent destroys the child.
    WnDestroyWindow(parent.w);
    EXPECT_FALSE(WnIsWindow(child.w));
}

TEST(WinMessages, ApplicationKeepsTheCNumericLocale) {
    // A null locale only asks for the current one. Qt's application object can take the locale
    // from the environment on Unix, and a decimal comma there would change how the C library reads
    // and prints numbers.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_TRUE(WnIsGuiThread());
}

TEST(WinMessages, FindWindowAndDestroyRules) {
    TestWindow t;
    WnSetWindowText(t.w, "finder");
    char title[16];
    EXPECT_EQ(WnGetWindowText(t.w, title, sizeof title), 6);
    EXPECT_EQ(WnFindWindow("TEST_MESSAGES", "finder"), t.w);   // class names ignore case
    EXPECT_EQ(WnFindWindow(nullptr, "nobody"), nullptr);
    // Only the owner's thread destroys a window.
    int destroyed = 1;
    // Joined at once, so the result is ready for the next line. It starts as 1, so the 0 must come
    // from the refused call.
    std::thread([&] { destroyed = WnDestroyWindow(t.w); }).join();
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(WnIsWindow(t.w));
    EXPECT_FALSE(WnUnregisterClass("test_messages", nullptr));   // still in use
}

}   // namespace

namespace {

TEST(WinMessages, WaitMessageReturnsForAPostFromAnotherThread) {
    TestWindow t;
    drain();
    std::thread poster([&] { WnPostMessage(t.w, WN_WM_USER + 5, 0, 0); });
    // The post may come before or during this wait, and the call has to return in both cases.
    ASSERT_TRUE(WnWaitMessage());
    poster.join();
    WnMessage m;
    // Woken by the post or finding it already there, the message is waiting.
    while (!WnPeekMessage(&m, nullptr, WN_WM_USER + 5, WN_WM_USER + 5, WN_PM_REMOVE)) WnWaitMessage();
    EXPECT_EQ(m.window, t.w);
    drain();
}

TEST(WinMessages, ADestroyedWindowsHandleStaysDead) {
    WnWindow old;
    {
        TestWindow t;
        old = t.w;
    }
    EXPECT_FALSE(WnIsWindow(old));
    EXPECT_FALSE(WnPostMessage(old, WN_WM_USER, 0, 0));
    // A live window would answer 1 * 2 + 1 = 3, so 0 shows that the procedure was not reached.
    EXPECT_EQ(WnSendMessage(old, WN_WM_USER + 1, 1, 1), 0);
    EXPECT_EQ(WnGetDC(old), nullptr);
    TestWindow fresh;
    // A reused handle would let old code address the new window by mistake.
    EXPECT_NE(fresh.w, old);
    EXPECT_FALSE(WnIsWindow(old));
}

}   // namespace

namespace {

TEST(WinMessages, AWindowOfAnotherThreadGetsItsWidgetThroughTheGuiThread) {
    wintest::registerClass("test_messages", loggingProc, WN_CS_DBLCLKS);
    // The two threads take turns through this value: 1 means the window is made and filled, 2 lets
    // its owner destroy it, and 3 says that it is gone.
    std::atomic<int> stage{0};
    std::atomic<WnWindow> made{nullptr};
    std::thread owner([&] {
        WnWindow w = WnCreateWindow(0, "test_messages", "", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
        WnDc dc = WnGetDC(w);
        WnRect r{0, 0, 20, 10};
        WnBrush b = WnCreateSolidBrush(WN_RGB(1, 2, 3));
        WnFillRect(dc, &r, b);
        WnDeleteObject(b);
        WnReleaseDC(w, dc);
        // The handle is stored before the stage changes, so whoever sees stage 1 also finds the
        // handle.
        made = w;
        stage = 1;
        while (stage.load() != 2) WnWaitServing([](void *s) { return ((std::atomic<int> *)s)->load() == 2 ? 1 : 0; }, &stage, 20);
        WnDestroyWindow(w);   // only its owner may
        stage = 3;
    });
    auto reached = [](void *s) { return ((std::atomic<int> *)s)->load() == 1 ? 1 : 0; };
    // The main thread waits by serving and not by a plain block, because the other thread needs it
    // to make the widget.
    ASSERT_TRUE(WnWaitServing(reached, &stage, 0xFFFFFFFFu));
    EXPECT_EQ(WnGetWindowThreadId(made.load()) == WnGetCurrentThreadId(), false);
    std::vector<uint32_t> px(20 * 10);
    ASSERT_TRUE(WnTestGrabWindow(made.load(), 20, 10, px.data()));
    EXPECT_EQ(px[0], 0x010203u);
    EXPECT_EQ(px[199], 0x010203u);
    stage = 2;
    // Changing the stage does not by itself wake a waiting thread, so the owner is woken to look
    // at its condition again.
    WnWakeWaiters();
    // Keeps serving until the window is destroyed; joining earlier would stop this thread from
    // serving while the owner may still need it.
    ASSERT_TRUE(WnWaitServing([](void *s) { return ((std::atomic<int> *)s)->load() == 3 ? 1 : 0; }, &stage, 0xFFFFFFFFu));
    owner.join();
    EXPECT_FALSE(WnIsWindow(made.load()));
    WnWaitServing(nullptr, nullptr, 0);   // the widget goes on the GUI thread
}

}   // namespace
