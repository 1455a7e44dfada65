// Scroll bar controls and parent notification: the scroll bar's messages
// and answers; the user's presses on the arrows and the shaft, thumb drags
// and keys, which send the parent WM_VSCROLL or WM_HSCROLL in the classic
// order while the bar's input message is dispatched, without the bar moving
// its own position; the repeat of a held arrow on the test clock;
// WM_PARENTNOTIFY for a child's creation, destruction and button presses up
// the chain of parents, stopped by WS_EX_NOPARENTNOTIFY; the framework's
// cursors of the split bars and of dragging from its resource file.
#include <unistd.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "winenv.h"

namespace scrollbars_test {

// What the recorder saw, as entries with single spaces between them. The tests clear it before the
// part they check and then compare the whole text, so an extra or missing notification fails as
// well.
std::string trace;
// Labels for the windows whose parent notifications are recorded. Looking up an unknown handle
// with the index operator gives an empty label, which is what creation entries show.
std::map<WnWindow, std::string> names;

// The table is indexed by the scroll code itself, 0 to 8, so its order must not change. A code
// outside it is written as a number and shows up in the comparison.
std::string codeName(int code) {
    static const char *const codes[] = {"LINEUP", "LINEDOWN", "PAGEUP", "PAGEDOWN", "THUMBPOSITION",
                                        "THUMBTRACK", "TOP", "BOTTOM", "ENDSCROLL"};
    return code >= 0 && code <= 8 ? codes[code] : "code" + std::to_string(code);
}

// The event is the low word of the notification: creation, destruction or the message of the
// button pressed.
std::string eventName(int event) {
    switch (event) {
    case WN_WM_CREATE: return "create";
    case WN_WM_DESTROY: return "destroy";
    case WN_WM_LBUTTONDOWN: return "left";
    case WN_WM_RBUTTONDOWN: return "right";
    case WN_WM_MBUTTONDOWN: return "middle";
    default: return "event" + std::to_string(event);
    }
}

// The space goes in front of every entry but the first, so an expected text needs none at its end.
void add(const std::string &entry) {
    if (!trace.empty()) trace += ' ';
    trace += entry;
}

// Records scroll notifications (the code, the thumb position of the thumb
// codes, and the bar's own position at that moment; an "h" before a
// horizontal one) and parent notifications (the receiver, the event, and
// the child's id or the point) of the windows a test named.
WnResult recorderProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_VSCROLL || m == WN_WM_HSCROLL) {
        int code = WN_LOWORD(wp);
        std::string e = (m == WN_WM_HSCROLL ? "h" : "") + codeName(code);
        // Only the two thumb codes carry a position in the high word; for the others the trace
        // leaves it out.
        if (code == WN_SB_THUMBTRACK || code == WN_SB_THUMBPOSITION) e += ":" + std::to_string(WN_HIWORD(wp));
        // The bar is asked while its notification is still being handled. THUMBTRACK:50@0 thus
        // reads as a thumb dragged to 50 while the bar itself still stands at 0.
        add(e + "@" + std::to_string(WnSendMessage((WnWindow)lp, WN_SBM_GETPOS, 0, 0)));
        return 0;
    }
    // Windows without a label go on to the default procedure, so the parents of the scroll bar
    // tests add no such entries to their traces.
    if (m == WN_WM_PARENTNOTIFY && names.count(w)) {
        int event = WN_LOWORD(wp);
        std::string e = names[w] + ":" + eventName(event);
        // For creation and destruction the high word is the child's id and lParam its handle. For
        // a button press lParam holds the point instead, so the two kinds are unpacked
        // differently.
        if (event == WN_WM_CREATE || event == WN_WM_DESTROY)
            e += ":" + std::to_string(WN_HIWORD(wp)) + ":" + names[(WnWindow)lp];
        else
            e += ":" + std::to_string(WN_GET_X_LPARAM(lp)) + "," + std::to_string(WN_GET_Y_LPARAM(lp));
        add(e);
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

const char *kRecorder = "test_scrollbars_recorder";

using wintest::pumpAll;

// A null window asks for the messages of all windows in one list. The order between a bar and its
// parent, or a child and its parents, can only be read from such a list.
std::vector<WnLoggedMessage> logged() {
    std::vector<WnLoggedMessage> log((size_t)WnTestMessageLogGet(nullptr, nullptr, 0));
    WnTestMessageLogGet(nullptr, log.data(), (int)log.size());
    return log;
}

// A parent with one scroll bar (id 9) at (10, 10).
struct BarFixture {
    WnWindow parent = nullptr, bar = nullptr;
    // Builds the pair, then pumps and clears the trace, so a test starts with no messages or
    // entries left from creation.
    BarFixture(uint32_t style, int cx, int cy) {
        wintest::registerClass(kRecorder, recorderProc);
        parent = WnCreateWindow(0, kRecorder, "parent", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 40, 40, 320, 280, nullptr,
                                nullptr, nullptr, nullptr);
        bar = WnCreateWindow(0, WN_WC_SCROLLBAR, "", WN_WS_CHILD | WN_WS_VISIBLE | style, 10, 10, cx, cy, parent,
                             (void *)9, nullptr, nullptr);
        EXPECT_NE(bar, nullptr);
        pumpAll();
        trace.clear();
    }
    // The bar is a child of this window and goes with it.
    ~BarFixture() { WnDestroyWindow(parent); }
    // Sets range, page and position in one message, so the position is judged against the new
    // range and page and not against the old ones.
    void info(int min, int max, int page, int pos) {
        WnScrollInfo si{sizeof(WnScrollInfo), WN_SIF_ALL, min, max, (uint32_t)page, pos, 0};
        WnSendMessage(bar, WN_SBM_SETSCROLLINFO, 1, (WnLParam)&si);
    }
};

TEST(WinScrollBars, MessagesAnswerAsClassic) {
    BarFixture f(WN_SBS_VERT, 17, 200);
    // One message and the bar's full state after it. The rows run on one bar and each starts from
    // the state the last one left, so a row cannot be moved or dropped without changing those
    // after it.
    struct Row {
        const char *name;
        uint32_t message;
        intptr_t wp, lp;
        // Chooses between the record, passed by address, and the plain lp value.
        bool info;                  // lParam: a WnScrollInfo of the fields below
        uint32_t mask;
        int min, max, page, pos;
        // What the message itself answers. Setting a range gives the old position if that had to
        // move and 0 otherwise; setting a position gives the previous one.
        WnResult answer;
        int expectMin, expectMax, expectPage, expectPos;
    };
    // The highest position is the maximum less the page plus one once there is a page: with 0 to
    // 99 and a page of 10 it is 99 - 10 + 1 = 90, so 95 is cut to 90. A page of 500 is cut to the
    // 100 units of the range, which leaves 0 as the only position.
    const Row rows[] = {
        {"a new bar's range is empty", WN_SBM_GETPOS, 0, 0, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"set range: the position stays", WN_SBM_SETRANGE, 0, 100, false, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0},
        {"set position: the previous one", WN_SBM_SETPOS, 40, 1, false, 0, 0, 0, 0, 0, 0, 0, 100, 0, 40},
        {"a position past the end is cut", WN_SBM_SETPOS, 500, 1, false, 0, 0, 0, 0, 0, 40, 0, 100, 0, 100},
        {"a smaller range moves the position", WN_SBM_SETRANGE, 0, 50, false, 0, 0, 0, 0, 0, 100, 0, 50, 0, 50},
        {"set range and redraw", WN_SBM_SETRANGEREDRAW, 10, 20, false, 0, 0, 0, 0, 0, 50, 10, 20, 0, 20},
        {"an inverted range is refused", WN_SBM_SETRANGE, 30, 20, false, 0, 0, 0, 0, 0, 0, 10, 20, 0, 20},
        {"scroll info: the page takes the end", WN_SBM_SETSCROLLINFO, 1, 0, true, WN_SIF_ALL, 0, 99, 10, 95, 90, 0, 99, 10, 90},
        {"scroll info: the position only", WN_SBM_SETSCROLLINFO, 1, 0, true, WN_SIF_POS, 7, 7, 7, 30, 30, 0, 99, 10, 30},
        {"scroll info: a page past the range is cut", WN_SBM_SETSCROLLINFO, 1, 0, true, WN_SIF_PAGE, 0, 0, 500, 0, 0, 0, 99, 100, 0},
        {"scroll info: an inverted range is refused", WN_SBM_SETSCROLLINFO, 1, 0, true, WN_SIF_RANGE, 5, 4, 0, 0, 0, 0, 99, 100, 0},
        {"disable both arrows", WN_SBM_ENABLE_ARROWS, WN_ESB_DISABLE_BOTH, 0, false, 0, 0, 0, 0, 0, 1, 0, 99, 100, 0},
        {"the same again changes nothing", WN_SBM_ENABLE_ARROWS, WN_ESB_DISABLE_BOTH, 0, false, 0, 0, 0, 0, 0, 0, 0, 99, 100, 0},
        {"enable both", WN_SBM_ENABLE_ARROWS, WN_ESB_ENABLE_BOTH, 0, false, 0, 0, 0, 0, 0, 1, 0, 99, 100, 0},
    };
    for (const Row &r : rows) {
        // Fields whose bit is not in the mask must be ignored; the row for the position only
        // passes 7 in the others to show it.
        WnScrollInfo si{sizeof(WnScrollInfo), r.mask, r.min, r.max, (uint32_t)r.page, r.pos, 0};
        WnResult answer = WnSendMessage(f.bar, r.message, (WnWParam)r.wp, r.info ? (WnLParam)&si : (WnLParam)r.lp);
        EXPECT_EQ(answer, r.answer) << r.name;
        // Filled with values no row expects, so a field the bar leaves untouched cannot pass.
        WnScrollInfo got{sizeof(WnScrollInfo), WN_SIF_ALL, -1, -1, 99999, -1, -1};
        EXPECT_EQ(WnSendMessage(f.bar, WN_SBM_GETSCROLLINFO, 0, (WnLParam)&got), 1) << r.name;
        EXPECT_EQ(got.nMin, r.expectMin) << r.name;
        EXPECT_EQ(got.nMax, r.expectMax) << r.name;
        EXPECT_EQ((int)got.nPage, r.expectPage) << r.name;
        EXPECT_EQ(got.nPos, r.expectPos) << r.name;
        EXPECT_EQ(got.nTrackPos, r.expectPos) << r.name << ": no drag runs";
        EXPECT_EQ(WnSendMessage(f.bar, WN_SBM_GETPOS, 0, 0), r.expectPos) << r.name;
        int lo = -1, hi = -1;
        // This message gives its two results through pointers, the minimum in wParam and the
        // maximum in lParam.
        WnSendMessage(f.bar, WN_SBM_GETRANGE, (WnWParam)&lo, (WnLParam)&hi);
        EXPECT_EQ(lo, r.expectMin) << r.name;
        EXPECT_EQ(hi, r.expectMax) << r.name;
    }
    // Bad records answer 0 and change nothing.
    WnScrollInfo bad{12, WN_SIF_ALL, 0, 5, 0, 3, 0};
    EXPECT_EQ(WnSendMessage(f.bar, WN_SBM_SETSCROLLINFO, 1, (WnLParam)&bad), 0);
    EXPECT_EQ(WnSendMessage(f.bar, WN_SBM_GETSCROLLINFO, 0, (WnLParam)&bad), 0);
    EXPECT_EQ(WnSendMessage(f.bar, WN_SBM_SETSCROLLINFO, 1, 0), 0);
    // The refused record asked for position 3, so a 0 here shows that the bar kept its state from
    // the last row.
    EXPECT_EQ(WnSendMessage(f.bar, WN_SBM_GETPOS, 0, 0), 0);
}

// One piece of input in the bar's own coordinates. For a key, x holds the virtual key code and y
// is not used.
struct Step {
    char kind;   // 'p' press, 'm' move, 'r' release at (x, y); 'k' key x down and up
    int x, y;
};

// A bar's starting state, the input given to it, and the whole trace the parent should record.
struct InputCase {
    const char *name;
    bool horizontal;
    int pos;       // the position before (range 0..99, page 50: the thumb is half the shaft)
    int arrows;    // SBM_ENABLE_ARROWS
    std::vector<Step> steps;
    const char *expected;
};

TEST(WinScrollBars, UserInputNotifiesTheParentInTheClassicOrder) {
    // A vertical bar 17 by 200: the up arrow at the top, the down arrow at
    // the bottom, the thumb from the up arrow to the middle at position 0
    // and from the middle to the down arrow at 50.
    const Step upArrow{'p', 8, 4}, downArrow{'p', 8, 196}, up{'r', 8, 4}, down{'r', 8, 196};
    // The last position is 99 - 50 + 1 = 50, so a drag to 1000 reports 50. Repeating the same move
    // reports nothing, and a release without a move skips THUMBTRACK. Of the nine keys, Return
    // stays silent. Disabling both arrows also silences the shaft and the keys, while a bar
    // already at its start still sends LINEUP.
    const InputCase cases[] = {
        {"down arrow", false, 0, 0, {downArrow, down}, "LINEDOWN@0 ENDSCROLL@0"},
        {"up arrow", false, 20, 0, {upArrow, up}, "LINEUP@20 ENDSCROLL@20"},
        {"shaft below the thumb", false, 0, 0, {{'p', 8, 150}, {'r', 8, 150}}, "PAGEDOWN@0 ENDSCROLL@0"},
        {"shaft above the thumb", false, 50, 0, {{'p', 8, 40}, {'r', 8, 40}}, "PAGEUP@50 ENDSCROLL@50"},
        {"thumb dragged to the end and back", false, 0, 0,
         {{'p', 8, 40}, {'m', 8, 1000}, {'m', 8, 1000}, {'m', 8, 40}, {'r', 8, 40}},
         "THUMBTRACK:50@0 THUMBTRACK:0@0 THUMBPOSITION:0@0 ENDSCROLL@0"},
        {"thumb released at the end", false, 0, 0, {{'p', 8, 40}, {'m', 8, 1000}, {'r', 8, 1000}},
         "THUMBTRACK:50@0 THUMBPOSITION:50@0 ENDSCROLL@0"},
        {"thumb pressed and released in place", false, 0, 0, {{'p', 8, 40}, {'r', 8, 40}},
         "THUMBPOSITION:0@0 ENDSCROLL@0"},
        {"keys", false, 10, 0,
         {{'k', WN_VK_DOWN, 0}, {'k', WN_VK_UP, 0}, {'k', WN_VK_NEXT, 0}, {'k', WN_VK_PRIOR, 0}, {'k', WN_VK_HOME, 0},
          {'k', WN_VK_END, 0}, {'k', WN_VK_RIGHT, 0}, {'k', WN_VK_LEFT, 0}, {'k', WN_VK_RETURN, 0}},
         "LINEDOWN@10 ENDSCROLL@10 LINEUP@10 ENDSCROLL@10 PAGEDOWN@10 ENDSCROLL@10 PAGEUP@10 ENDSCROLL@10 TOP@10 "
         "ENDSCROLL@10 BOTTOM@10 ENDSCROLL@10 LINEDOWN@10 ENDSCROLL@10 LINEUP@10 ENDSCROLL@10"},
        {"a disabled down arrow", false, 0, WN_ESB_DISABLE_DOWN, {downArrow, down, upArrow, up}, "LINEUP@0 ENDSCROLL@0"},
        {"both arrows disabled", false, 0, WN_ESB_DISABLE_BOTH,
         {upArrow, up, {'p', 8, 150}, {'r', 8, 150}, {'k', WN_VK_DOWN, 0}}, ""},
        {"horizontal: right arrow, shaft", true, 0, 0, {{'p', 196, 8}, {'r', 196, 8}, {'p', 150, 8}, {'r', 150, 8}},
         "hLINEDOWN@0 hENDSCROLL@0 hPAGEDOWN@0 hENDSCROLL@0"},
    };
    for (const InputCase &c : cases) {
        // Each case gets its own bar, so a position or a disabled arrow cannot carry over to the
        // next.
        BarFixture f(c.horizontal ? WN_SBS_HORZ : WN_SBS_VERT, c.horizontal ? 200 : 17, c.horizontal ? 17 : 200);
        f.info(0, 99, 50, c.pos);
        if (c.arrows) WnSendMessage(f.bar, WN_SBM_ENABLE_ARROWS, (WnWParam)c.arrows, 0);
        // Cleared again here, so that only the input steps below can leave entries.
        trace.clear();
        WnTestMessageLogStart();
        for (const Step &s : c.steps) {
            switch (s.kind) {
            case 'p': WnTestInjectMouse(f.bar, WN_WM_LBUTTONDOWN, s.x, s.y, WN_MK_LBUTTON); break;
            case 'm': WnTestInjectMouse(f.bar, WN_WM_MOUSEMOVE, s.x, s.y, WN_MK_LBUTTON); break;
            case 'r': WnTestInjectMouse(f.bar, WN_WM_LBUTTONUP, s.x, s.y, 0); break;
            case 'k':
                // The press and the release go in as a pair, and each key that scrolls gives one
                // scroll code and one ENDSCROLL.
                WnTestInjectKey(f.bar, WN_WM_KEYDOWN, (uint32_t)s.x, 0);
                WnTestInjectKey(f.bar, WN_WM_KEYUP, (uint32_t)s.x, 0);
                break;
            default: break;
            }
            // Pumped after every step, so the bar has dealt with one input before the next
            // arrives.
            pumpAll();
        }
        WnTestMessageLogStop();
        EXPECT_EQ(trace, c.expected) << c.name;
        // However the input ended, the bar must not keep the mouse.
        EXPECT_EQ(WnGetCapture(), nullptr) << c.name;
        // Every notification was sent while the bar's input message was
        // dispatched.
        WnWindow lastDispatched = nullptr;
        // The log is read in order, keeping the window of the last message that came from the
        // queue and was not sent. When a notification turns up, that window has to be the bar,
        // which shows that it was sent from inside the bar's own input handling.
        for (const WnLoggedMessage &e : logged()) {
            if (!e.sent) lastDispatched = e.window;
            if (e.window == f.parent && (e.message == WN_WM_VSCROLL || e.message == WN_WM_HSCROLL)) {
                EXPECT_EQ(e.message, c.horizontal ? (uint32_t)WN_WM_HSCROLL : (uint32_t)WN_WM_VSCROLL) << c.name;
                EXPECT_EQ(e.sent, 1u) << c.name;
                EXPECT_EQ(lastDispatched, f.bar) << c.name;
                // The bar names itself in lParam; a parent with several bars tells them apart by
                // it.
                EXPECT_EQ((WnWindow)e.lParam, f.bar) << c.name;
            }
        }
    }
}

TEST(WinScrollBars, ThumbFollowsTheDragAndShowsThePositionAfter) {
    BarFixture f(WN_SBS_VERT, 17, 200);
    f.info(0, 99, 50, 0);
    // The press takes the thumb at position 0, and the move goes far past the bar's end, so the
    // tracked position stops at 50.
    WnTestInjectMouse(f.bar, WN_WM_LBUTTONDOWN, 8, 40, WN_MK_LBUTTON);
    WnTestInjectMouse(f.bar, WN_WM_MOUSEMOVE, 8, 1000, WN_MK_LBUTTON);
    pumpAll();
    // Both positions start at -1, so an answer the bar did not write would be seen.
    WnScrollInfo si{sizeof(WnScrollInfo), WN_SIF_POS | WN_SIF_TRACKPOS, 0, 0, 0, -1, -1};
    WnSendMessage(f.bar, WN_SBM_GETSCROLLINFO, 0, (WnLParam)&si);
    // During a drag the two positions differ: the bar's own stays until the parent sets it, while
    // the tracked one follows the mouse.
    EXPECT_EQ(si.nPos, 0);
    EXPECT_EQ(si.nTrackPos, 50);
    EXPECT_EQ(WnGetCapture(), f.bar);
    // The parent takes the place during the drag; after the release the
    // bar answers the parent's position.
    WnSendMessage(f.bar, WN_SBM_SETPOS, 20, 1);
    WnTestInjectMouse(f.bar, WN_WM_LBUTTONUP, 8, 1000, 0);
    pumpAll();
    // Reset so that the 50 read during the drag cannot pass for a fresh answer.
    si.nTrackPos = -1;
    WnSendMessage(f.bar, WN_SBM_GETSCROLLINFO, 0, (WnLParam)&si);
    EXPECT_EQ(si.nPos, 20);
    EXPECT_EQ(si.nTrackPos, 20);
    // The release still reports the drag's 50, but the bar stands at the 20 the parent chose and
    // is not moved to where the thumb was let go.
    EXPECT_EQ(trace, "THUMBTRACK:50@0 THUMBPOSITION:50@20 ENDSCROLL@20");
}

TEST(WinScrollBars, AHeldArrowRepeatsOnTheTimersClock) {
    BarFixture f(WN_SBS_VERT, 17, 200);
    f.info(0, 99, 50, 0);
    // The clock is set before the press, since the press starts the wait for the first repeat.
    WnTestSetClock(1000);
    WnTestInjectMouse(f.bar, WN_WM_LBUTTONDOWN, 8, 196, WN_MK_LBUTTON);
    pumpAll();
    EXPECT_EQ(trace, "LINEDOWN@0");
    // The time to advance, a mouse move to make first, if any, and the whole trace so far, not
    // only what is new.
    struct Tick { uint32_t ms; const char *move; const char *expected; };
    // The first repeat comes 200 ms after the press: 199 leaves the trace as it was and one more
    // adds an entry. From then on it is every 50 ms. With the cursor off the arrow a period passes
    // without an entry, and coming back resumes the repeat.
    const Tick ticks[] = {
        {199, nullptr, "LINEDOWN@0"},
        {1, nullptr, "LINEDOWN@0 LINEDOWN@0"},
        {50, nullptr, "LINEDOWN@0 LINEDOWN@0 LINEDOWN@0"},
        {50, "off", "LINEDOWN@0 LINEDOWN@0 LINEDOWN@0"},   // the cursor left the arrow
        {50, "on", "LINEDOWN@0 LINEDOWN@0 LINEDOWN@0 LINEDOWN@0"},
    };
    for (const Tick &t : ticks) {
        // At 100 the cursor is off the down arrow, and at 196 it is on it again; the button stays
        // down throughout.
        if (t.move) WnTestInjectMouse(f.bar, WN_WM_MOUSEMOVE, 8, std::string(t.move) == "off" ? 100 : 196, WN_MK_LBUTTON);
        pumpAll();
        WnTestAdvanceClock(t.ms);
        pumpAll();
        EXPECT_EQ(trace, t.expected) << t.ms << (t.move ? t.move : "");
    }
    WnTestInjectMouse(f.bar, WN_WM_LBUTTONUP, 8, 196, 0);
    pumpAll();
    // Ten repeat periods after the release; only ENDSCROLL may have been added, so the repeat has
    // stopped.
    WnTestAdvanceClock(500);
    pumpAll();
    // The test clock is put back before the last check, as it would otherwise stay in force for
    // the tests that follow.
    WnTestRealClock();
    EXPECT_EQ(trace, "LINEDOWN@0 LINEDOWN@0 LINEDOWN@0 LINEDOWN@0 ENDSCROLL@0");
}

TEST(WinScrollBars, QtInputReachesTheBar) {
    BarFixture f(WN_SBS_VERT | WN_WS_TABSTOP, 17, 200);
    f.info(0, 99, 50, 0);
    // These go in as Qt events and not as window messages, so the path from the Qt side to the bar
    // is covered too. A 0 is the press and a 1 the release, for the key below as well.
    ASSERT_TRUE(WnTestQtMouse(f.bar, 0, 8, 196, 1));
    ASSERT_TRUE(WnTestQtMouse(f.bar, 1, 8, 196, 1));
    pumpAll();
    // The click has to bring the focus to the bar before the Page Down key is tried.
    EXPECT_EQ(WnGetFocus(), f.bar) << "a click gives a bar with WS_TABSTOP the focus";
    ASSERT_TRUE(WnTestQtKey(f.bar, 0x01000017 /* Qt::Key_PageDown */, "", 0, 0));
    ASSERT_TRUE(WnTestQtKey(f.bar, 0x01000017, "", 0, 1));
    pumpAll();
    EXPECT_EQ(trace, "LINEDOWN@0 ENDSCROLL@0 PAGEDOWN@0 ENDSCROLL@0");
}

TEST(WinScrollBars, AlignedBarsAndSizeBoxes) {
    wintest::registerClass(kRecorder, recorderProc);
    WnWindow parent = WnCreateWindow(0, kRecorder, "parent", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 40, 40, 320, 280, nullptr,
                                     nullptr, nullptr, nullptr);
    // A style and the rectangle it should give, in the parent's client coordinates.
    struct Row { uint32_t style; WnRect expected; };
    // Every bar is asked for at (10, 10) with a size of 90 by 100, so the full area ends at 100
    // and 110. An aligned bar keeps its length and is made 17 thick at the edge named: on the
    // right it starts at 100 - 17 = 83, at the bottom at 110 - 17 = 93. Without an alignment style
    // it keeps the whole area.
    const Row rows[] = {
        {WN_SBS_VERT | WN_SBS_LEFTALIGN, {10, 10, 27, 110}},  {WN_SBS_VERT | WN_SBS_RIGHTALIGN, {83, 10, 100, 110}},
        {WN_SBS_HORZ | WN_SBS_TOPALIGN, {10, 10, 100, 27}},   {WN_SBS_HORZ | WN_SBS_BOTTOMALIGN, {10, 93, 100, 110}},
        {WN_SBS_VERT, {10, 10, 100, 110}},                    {WN_SBS_SIZEBOX, {10, 10, 100, 110}},
    };
    for (const Row &r : rows) {
        WnWindow bar = WnCreateWindow(0, WN_WC_SCROLLBAR, "", WN_WS_CHILD | WN_WS_VISIBLE | r.style, 10, 10, 90, 100, parent,
                                      (void *)3, nullptr, nullptr);
        ASSERT_NE(bar, nullptr);
        WnRect got{};
        WnGetWindowRect(bar, &got);
        // The parent's client origin on the screen, taken off each edge because the window
        // rectangle is in screen coordinates.
        WnPoint o{0, 0};
        WnClientToScreen(parent, &o);
        EXPECT_EQ(got.left - o.x, r.expected.left) << r.style;
        EXPECT_EQ(got.top - o.y, r.expected.top) << r.style;
        EXPECT_EQ(got.right - o.x, r.expected.right) << r.style;
        EXPECT_EQ(got.bottom - o.y, r.expected.bottom) << r.style;
        // A size box has neither arrows nor a thumb, so a press, a release and a key must all
        // leave the trace empty.
        if (r.style & WN_SBS_SIZEBOX) {
            trace.clear();
            WnTestInjectMouse(bar, WN_WM_LBUTTONDOWN, 5, 5, WN_MK_LBUTTON);
            WnTestInjectMouse(bar, WN_WM_LBUTTONUP, 5, 5, 0);
            WnTestInjectKey(bar, WN_WM_KEYDOWN, WN_VK_DOWN, 0);
            pumpAll();
            EXPECT_EQ(trace, "") << "a size box takes no input";
        }
        WnDestroyWindow(bar);
    }
    WnDestroyWindow(parent);
    pumpAll();
}

// ---------------------------------------------------------------- parent notification

struct Family {
    // Three generations of windows with the recorder as their procedure. The two extended styles
    // let a test cut the chain at the middle or at the child.
    WnWindow top = nullptr, middle = nullptr, child = nullptr;
    // top: a top-level window; middle: its child at (30, 40), id 5; child:
    // the middle's child at (10, 20), id 7. Creation is recorded.
    Family(uint32_t middleEx, uint32_t childEx) {
        wintest::registerClass(kRecorder, recorderProc);
        top = WnCreateWindow(0, kRecorder, "top", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 50, 50, 300, 250, nullptr, nullptr,
                             nullptr, nullptr);
        // The top window is labelled at once, because the recorder drops parent notifications that
        // reach a window without a label and the next creation already sends one.
        names[top] = "top";
        // Drops what came from making the top window; the trace then holds the creation of the
        // middle and the child.
        trace.clear();
        // The name must be known before the notification comes: the
        // handles are named by their place in the family.
        middle = WnCreateWindow(middleEx, kRecorder, "middle", WN_WS_CHILD | WN_WS_VISIBLE, 30, 40, 200, 150, top, (void *)5,
                                nullptr, nullptr);
        names[middle] = "middle";
        child = WnCreateWindow(childEx, kRecorder, "child", WN_WS_CHILD | WN_WS_VISIBLE, 10, 20, 50, 40, middle, (void *)7,
                               nullptr, nullptr);
        names[child] = "child";
        pumpAll();
    }
    ~Family() {
        if (WnIsWindow(top)) WnDestroyWindow(top);
        // Handles may be used again for later windows, so the labels must not outlive the family.
        names.clear();
    }
};

// The handle in a creation entry is not named yet when it is recorded: the
// entries name it "" and the test reads the id.
TEST(WinParentNotify, CreationDestructionAndPressesGoUpTheChain) {
    // The styles of one family and the trace expected after each of four stages: creation, button
    // presses on the child, destroying the child, and destroying the middle.
    struct Case {
        const char *name;
        uint32_t middleEx, childEx;
        const char *created, *pressed, *childDestroyed, *middleDestroyed;
    };
    // The nearest parent is told first, and each gets the point in its own coordinates: (5, 6) in
    // the child is (15, 26) in the middle, 10 and 20 further, and (45, 66) in the top, another 30
    // and 40. A window with the style says nothing upwards. With it on the middle, the middle
    // still hears of its child but the top does not.
    const Case cases[] = {
        {"plain", 0, 0, "top:create:5: middle:create:7: top:create:7:",
         "middle:left:15,26 top:left:45,66 middle:right:15,26 top:right:45,66 middle:middle:15,26 top:middle:45,66",
         "middle:destroy:7:child top:destroy:7:child", "top:destroy:5:middle"},
        {"the middle has WS_EX_NOPARENTNOTIFY", WN_WS_EX_NOPARENTNOTIFY, 0, "middle:create:7:",
         "middle:left:15,26 middle:right:15,26 middle:middle:15,26", "middle:destroy:7:child", ""},
        {"the child has WS_EX_NOPARENTNOTIFY", 0, WN_WS_EX_NOPARENTNOTIFY, "top:create:5:", "", "",
         "top:destroy:5:middle"},
    };
    for (const Case &c : cases) {
        trace.clear();
        Family f(c.middleEx, c.childEx);
        EXPECT_EQ(trace, c.created) << c.name;
        trace.clear();
        WnTestMessageLogStart();
        // Each press is paired with its release, so no button stays down for the next pair. The
        // expected traces hold the presses only, as releases are not passed on to the parents.
        const uint32_t presses[][2] = {{WN_WM_LBUTTONDOWN, WN_WM_LBUTTONUP},
                                       {WN_WM_RBUTTONDOWN, WN_WM_RBUTTONUP},
                                       {WN_WM_MBUTTONDOWN, WN_WM_MBUTTONUP}};
        for (const auto &p : presses) {
            WnTestInjectMouse(f.child, p[0], 5, 6, 0);
            WnTestInjectMouse(f.child, p[1], 5, 6, 0);
            pumpAll();
        }
        WnTestMessageLogStop();
        EXPECT_EQ(trace, c.pressed) << c.name;
        // Each press is told before the child gets it.
        auto log = logged();
        // For each notification the rest of the log is searched for the same button message going
        // to the child. Finding it later in the list proves the order.
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].message == WN_WM_PARENTNOTIFY) {
                EXPECT_EQ(log[i].sent, 1u) << c.name;
                bool before = false;
                for (size_t j = i + 1; j < log.size(); ++j)
                    if (log[j].window == f.child && log[j].message == (uint32_t)WN_LOWORD(log[i].wParam)) before = true;
                EXPECT_TRUE(before) << c.name;
            }
        trace.clear();
        WnTestMessageLogStart();
        // The log runs around this call alone, so the presses above cannot be mistaken for its
        // notifications.
        WnDestroyWindow(f.child);
        WnTestMessageLogStop();
        EXPECT_EQ(trace, c.childDestroyed) << c.name;
        // The notification comes before the child gets WM_DESTROY.
        bool notified = false;
        // When WM_DESTROY reaches the child, a notification must have gone out already if the case
        // expects one, and none if it does not.
        for (const WnLoggedMessage &e : logged()) {
            if (e.message == WN_WM_PARENTNOTIFY) notified = true;
            if (e.window == f.child && e.message == WN_WM_DESTROY)
                EXPECT_EQ(notified, std::string(c.childDestroyed) != "") << c.name;
        }
        trace.clear();
        // The child is gone by now, so this stage shows the notification of the middle on its own.
        WnDestroyWindow(f.middle);
        EXPECT_EQ(trace, c.middleDestroyed) << c.name;
    }
}

TEST(WinParentNotify, ANestedDestructionTellsOnlyForTheWindowNamed) {
    // Both styles are plain here, so silence about the child cannot come from
    // WS_EX_NOPARENTNOTIFY.
    Family f(0, 0);
    trace.clear();
    WnDestroyWindow(f.middle);
    EXPECT_EQ(trace, "top:destroy:5:middle") << "the child goes with the middle without a word";
    EXPECT_FALSE(WnIsWindow(f.child));
}

// ---------------------------------------------------------------- cursors

TEST(WinScrollBars, FrameworkCursorsLoadAtTheirSizes) {
    char exe[PATH_MAX] = {};
    // readlink adds no NUL and answers the number of bytes, so the path is built from that count.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::string dir(exe, (size_t)n);
    // The resource file is looked for beside the test program and not in the working directory.
    // Adding one to the position of the last slash keeps the slash in the folder's name.
    std::string file = dir.substr(0, dir.rfind('/') + 1) + "Sunmills/quarnfw.res";
    WnResourceDiagnostic diag{};
    WnInstance module = WnLoadResourceModule(file.c_str(), &diag);
    ASSERT_NE(module, nullptr) << file;
    // A cursor's id, its hot spot, and whether the pixel at the hot spot is black or white.
    struct Row { uintptr_t id; uint32_t hotX, hotY; int hotBlack; };
    const Row rows[] = {{504, 15, 15, 0}, {507, 15, 15, 0}, {585, 0, 0, 1}, {586, 0, 0, 1}, {587, 0, 0, 1}};
    for (const Row &r : rows) {
        WnCursor c = WnLoadCursor(module, r.id);
        ASSERT_NE(c, nullptr) << r.id;
        WnIconInfo info{};
        ASSERT_TRUE(WnGetIconInfo(c, &info)) << r.id;
        EXPECT_FALSE(info.icon);
        EXPECT_EQ(info.xHotspot, r.hotX) << r.id;
        EXPECT_EQ(info.yHotspot, r.hotY) << r.id;
        WnSize size{};
        ASSERT_TRUE(WnGetBitmapSize(info.colour, &size)) << r.id;
        EXPECT_EQ(size.cx, 32) << r.id;
        EXPECT_EQ(size.cy, 32) << r.id;
        // The pointers' tip is the hot spot; the split cursors' hot spot
        // lies between the bar's two lines.
        uint32_t hot = 0x123456;
        ASSERT_TRUE(WnTestReadBitmap(info.colour, (int)r.hotX, (int)r.hotY, 1, 1, &hot));
        EXPECT_EQ(hot, r.hotBlack ? 0x000000u : 0xFFFFFFu) << r.id;
        WnDeleteObject(info.colour);
    }
    // The split cursors are each other's turned a quarter.
    WnIconInfo rows504{}, cols507{};
    ASSERT_TRUE(WnGetIconInfo(WnLoadCursor(module, 504), &rows504));
    ASSERT_TRUE(WnGetIconInfo(WnLoadCursor(module, 507), &cols507));
    // One value for each of the 32 by 32 pixels, row after row, so the pixel at column x and row y
    // has the index y * 32 + x.
    std::vector<uint32_t> a(32 * 32), b(32 * 32);
    WnTestReadBitmap(rows504.colour, 0, 0, 32, 32, a.data());
    WnTestReadBitmap(cols507.colour, 0, 0, 32, 32, b.data());
    // Column and row change places between the two pictures: the pixel at (5, 3) of the first,
    // index 101, must equal the one at (3, 5) of the second, index 163.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(a[(size_t)y * 32 + x], b[(size_t)x * 32 + y]) << x << "," << y;
    // The two bitmaps came from WnGetIconInfo and are deleted here; the module is freed after its
    // last use.
    WnDeleteObject(rows504.colour);
    WnDeleteObject(cols507.colour);
    WnFreeResourceModule(module);
}

}   // namespace scrollbars_test
