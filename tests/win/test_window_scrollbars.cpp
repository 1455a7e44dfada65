// The scroll bars of a window itself: their room taken from the client
// area, shown by the Qt side, their records; the user's presses on them
// (scripted through the drag loop) sending the window its own WM_VSCROLL
// and WM_HSCROLL with lParam 0 in the classic order, without the bar moving
// its own position; and WnScrollWindow moving pixels and children.
#include <string>
#include <vector>

#include "winenv.h"

namespace window_bars_test {

std::string trace;

std::string codeName(int code) {
    static const char *const codes[] = {"LINEUP", "LINEDOWN", "PAGEUP", "PAGEDOWN", "THUMBPOSITION",
                                        "THUMBTRACK", "TOP", "BOTTOM", "ENDSCROLL"};
    return code >= 0 && code <= 8 ? codes[code] : "code" + std::to_string(code);
}

void add(const std::string &entry) {
    if (!trace.empty()) trace += ' ';
    trace += entry;
}

// Records the window's scroll messages (an "h" before a horizontal one; the
// thumb place of the thumb codes; the bar's own position at that moment;
// "!" when lParam is not 0), client presses and sizes.
WnResult recorderProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_VSCROLL || m == WN_WM_HSCROLL) {
        int code = WN_LOWORD(wp);
        std::string e = (m == WN_WM_HSCROLL ? "h" : "") + codeName(code);
        if (code == WN_SB_THUMBTRACK || code == WN_SB_THUMBPOSITION) e += ":" + std::to_string(WN_HIWORD(wp));
        e += "@" + std::to_string(WnGetScrollPos(w, m == WN_WM_HSCROLL ? WN_SB_HORZ : WN_SB_VERT));
        add(e + (lp ? "!" : ""));
        return 0;
    }
    if (m == WN_WM_LBUTTONDOWN) add("click");
    if (m == WN_WM_SIZE) add("size:" + std::to_string(WN_LOWORD(lp)) + "x" + std::to_string(WN_HIWORD(lp)));
    return WnDefWindowProc(w, m, wp, lp);
}

const char *kRecorder = "test_window_bars_recorder";

using wintest::pumpAll;

// A child 200 by 150 with both bars: its client area 183 by 133, the
// vertical bar at x 183..200, the horizontal one at y 133..150.
struct Scrolled {
    WnWindow parent = nullptr, child = nullptr;
    explicit Scrolled(uint32_t bars = WN_WS_VSCROLL | WN_WS_HSCROLL) {
        wintest::registerClass(kRecorder, recorderProc);
        parent = WnCreateWindow(0, kRecorder, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 20, 20, 300, 250, nullptr, nullptr,
                                nullptr, nullptr);
        child = WnCreateWindow(0, kRecorder, "child", WN_WS_CHILD | WN_WS_VISIBLE | bars, 10, 10, 200, 150, parent,
                               (void *)4, nullptr, nullptr);
        EXPECT_NE(child, nullptr);
        pumpAll();
        trace.clear();
    }
    ~Scrolled() { WnDestroyWindow(parent); }
    void info(int bar, int min, int max, int page, int pos) {
        WnScrollInfo si{sizeof(WnScrollInfo), WN_SIF_ALL, min, max, (uint32_t)page, pos, 0};
        WnSetScrollInfo(child, bar, &si, 1);
    }
    WnRect client() const {
        WnRect r{};
        WnGetClientRect(child, &r);
        return r;
    }
};

TEST(WinWindowBars, BarsTakeTheirRoomShowAndKeepTheirRecords) {
    Scrolled s;
    EXPECT_EQ(s.client().right, 183);
    EXPECT_EQ(s.client().bottom, 133);
    // The bars show beside the client area: grey where the client is white.
    std::vector<uint32_t> px(200u * 150u);
    ASSERT_TRUE(WnTestGrabWindow(s.child, 200, 150, px.data()));
    EXPECT_EQ(px[60u * 200u + 90u], 0xFFFFFFu);
    EXPECT_NE(px[60u * 200u + 191u], 0xFFFFFFu) << "the vertical bar";
    EXPECT_NE(px[141u * 200u + 90u], 0xFFFFFFu) << "the horizontal bar";
    // Hiding a bar gives its room back to the client area.
    EXPECT_EQ(WnShowScrollBar(s.child, WN_SB_HORZ, 0), 1);
    EXPECT_EQ(s.client().bottom, 150);
    EXPECT_EQ(WnShowScrollBar(s.child, WN_SB_BOTH, 0), 1);
    EXPECT_EQ(s.client().right, 200);
    EXPECT_EQ(WnShowScrollBar(s.child, WN_SB_VERT, 1), 1);
    EXPECT_EQ(WnShowScrollBar(s.child, 5, 1), 0);
    EXPECT_EQ(trace, "size:183x150 size:200x150 size:183x150");
    ASSERT_TRUE(WnTestGrabWindow(s.child, 200, 150, px.data()));
    EXPECT_NE(px[60u * 200u + 191u], 0xFFFFFFu);
    EXPECT_EQ(px[141u * 200u + 90u], 0xFFFFFFu) << "no horizontal bar";

    struct Row {
        const char *name;
        uint32_t mask;
        int min, max, page, pos;
        int answer;
        int expectMin, expectMax, expectPage, expectPos;
    };
    const Row rows[] = {
        {"a new bar's range", 0, 0, 0, 0, 0, 0, 0, 100, 0, 0},
        {"everything", WN_SIF_ALL, 0, 99, 50, 70, 50, 0, 99, 50, 50},
        {"an inverted range is refused", WN_SIF_RANGE, 10, 5, 0, 0, 0, 0, 99, 50, 50},
        {"a page larger than the range is cut", WN_SIF_PAGE, 0, 0, 500, 0, 0, 0, 99, 100, 0},
        {"a new range keeps the position inside", WN_SIF_RANGE | WN_SIF_PAGE | WN_SIF_POS | WN_SIF_DISABLENOSCROLL, 0,
         751, 40, 900, 712, 0, 751, 40, 712},
    };
    for (const Row &r : rows) {
        WnScrollInfo in{sizeof(WnScrollInfo), r.mask, r.min, r.max, (uint32_t)r.page, r.pos, 0};
        if (r.mask) EXPECT_EQ(WnSetScrollInfo(s.child, WN_SB_VERT, &in, 1), r.answer) << r.name;
        WnScrollInfo got{sizeof(WnScrollInfo), WN_SIF_ALL, -1, -1, 99, -1, -1};
        ASSERT_NE(WnGetScrollInfo(s.child, WN_SB_VERT, &got), 0) << r.name;
        EXPECT_EQ(got.nMin, r.expectMin) << r.name;
        EXPECT_EQ(got.nMax, r.expectMax) << r.name;
        EXPECT_EQ((int)got.nPage, r.expectPage) << r.name;
        EXPECT_EQ(got.nPos, r.expectPos) << r.name;
        EXPECT_EQ(got.nTrackPos, r.expectPos) << r.name << ": no drag runs";
        EXPECT_EQ(WnGetScrollPos(s.child, WN_SB_VERT), r.expectPos) << r.name;
    }
    // The range and position calls work on the same record.
    EXPECT_EQ(WnSetScrollPos(s.child, WN_SB_VERT, 3, 1), 712);
    EXPECT_EQ(WnSetScrollRange(s.child, WN_SB_VERT, 7, 2, 1), 0);
    int lo = -1, hi = -1;
    EXPECT_EQ(WnGetScrollRange(s.child, WN_SB_VERT, &lo, &hi), 1);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 751);
    EXPECT_EQ(WnGetScrollPos(s.child, WN_SB_VERT), 3);
    WnScrollInfo bad{12, WN_SIF_ALL, 0, 5, 0, 3, 0};
    EXPECT_EQ(WnSetScrollInfo(s.child, WN_SB_VERT, &bad, 1), 0);
    EXPECT_EQ(WnGetScrollInfo(s.child, 7, &bad), 0);

    // The layer's own controls scroll in their widgets: the room of their
    // scroll bar style stays empty (the parent shows there) and is client.
    WnWindow list = WnCreateWindow(0, "LISTBOX", "", WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_VSCROLL, 220, 10, 60, 100,
                                   s.parent, (void *)5, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    pumpAll();
    std::vector<uint32_t> all(300u * 250u);
    ASSERT_TRUE(WnTestGrabWindow(s.parent, 300, 250, all.data()));
    EXPECT_EQ(all[50u * 300u + 272u], 0xFFFFFFu);
    EXPECT_EQ(WnDefWindowProc(list, WN_WM_NCHITTEST, 0, WN_MAKELPARAM(20 + 272, 20 + 50)), WN_HTCLIENT);
}

// The scripted user of the press: moves (client coordinates of the child),
// clock steps ('a', x ms), then the release.
struct Move {
    char kind;   // 'm' move to (x, y), 'a' advance the test clock by x ms
    int x, y;
};
struct Script {
    WnWindow window;
    std::vector<Move> moves;
};
int pressScript(const WnDragScriptInfo *info, WnDragScriptStep *step, void *context) {
    const Script *s = static_cast<const Script *>(context);
    if (info->call >= (int)s->moves.size()) return WN_DRAG_DROP;
    const Move &m = s->moves[(size_t)info->call];
    if (m.kind == 'a') {
        WnTestAdvanceClock((uint32_t)m.x);
        return WN_DRAG_WAIT;
    }
    step->window = s->window;
    step->point = WnPoint{m.x, m.y};
    return WN_DRAG_MOVE;
}

TEST(WinWindowBars, PressesSendTheWindowItsOwnScrollMessages) {
    // Range 0..99 with a page of 50: the thumb covers half the shaft, the
    // upper half at position 0.
    struct Case {
        const char *name;
        int bar;
        int pos;
        int page;
        bool viaQt;              // the press comes as Qt input to the widget
        WnPoint press;           // client coordinates of the child
        std::vector<Move> moves;
        const char *expected;
    };
    const Case cases[] = {
        {"down arrow", WN_SB_VERT, 0, 50, false, {191, 128}, {}, "LINEDOWN@0 ENDSCROLL@0"},
        {"up arrow", WN_SB_VERT, 20, 50, false, {191, 4}, {}, "LINEUP@20 ENDSCROLL@20"},
        {"shaft below the thumb", WN_SB_VERT, 0, 50, false, {191, 110}, {}, "PAGEDOWN@0 ENDSCROLL@0"},
        {"held arrow repeats after 200 ms, then every 50 ms", WN_SB_VERT, 0, 50, false, {191, 128},
         {{'a', 199, 0}, {'a', 1, 0}, {'a', 50, 0}, {'m', 191, 60}, {'a', 50, 0}},
         "LINEDOWN@0 LINEDOWN@0 LINEDOWN@0 ENDSCROLL@0"},
        {"thumb dragged to the end", WN_SB_VERT, 0, 50, false, {191, 40}, {{'m', 191, 1000}},
         "THUMBTRACK:50@0 THUMBPOSITION:50@0 ENDSCROLL@0"},
        {"thumb pressed and released in place", WN_SB_VERT, 0, 50, false, {191, 40}, {},
         "THUMBPOSITION:0@0 ENDSCROLL@0"},
        {"horizontal right arrow through Qt", WN_SB_HORZ, 0, 50, true, {178, 141}, {}, "hLINEDOWN@0 hENDSCROLL@0"},
        {"nothing to scroll", WN_SB_VERT, 0, 100, false, {191, 128}, {}, ""},
        {"the square between the bars", WN_SB_VERT, 0, 50, false, {191, 141}, {}, ""},
    };
    for (const Case &c : cases) {
        Scrolled s;
        s.info(c.bar, 0, 99, c.page, c.pos);
        Script script{s.child, c.moves};
        WnTestSetClock(1000);
        WnTestSetDragScript(pressScript, &script);
        if (c.viaQt) {
            ASSERT_TRUE(WnTestQtMouse(s.child, 0, c.press.x, c.press.y, 1)) << c.name;
        } else {
            WnTestInjectMouse(s.child, WN_WM_LBUTTONDOWN, c.press.x, c.press.y, WN_MK_LBUTTON);
        }
        pumpAll();
        WnTestSetDragScript(nullptr, nullptr);
        WnTestRealClock();
        EXPECT_EQ(trace, c.expected) << c.name;
        EXPECT_EQ(WnGetCapture(), nullptr) << c.name;
        WnScrollInfo si{sizeof(WnScrollInfo), WN_SIF_POS | WN_SIF_TRACKPOS, 0, 0, 0, -1, -1};
        WnGetScrollInfo(s.child, c.bar, &si);
        EXPECT_EQ(si.nTrackPos, si.nPos) << c.name << ": no drag runs after the release";
    }
    // A press in the client area stays a client press.
    Scrolled s;
    WnTestInjectMouse(s.child, WN_WM_LBUTTONDOWN, 90, 60, WN_MK_LBUTTON);
    WnTestInjectMouse(s.child, WN_WM_LBUTTONUP, 90, 60, 0);
    pumpAll();
    EXPECT_EQ(trace, "click");
    EXPECT_EQ(WnDefWindowProc(s.child, WN_WM_NCHITTEST, 0, WN_MAKELPARAM(20 + 10 + 191, 20 + 10 + 60)), WN_HTVSCROLL);
    EXPECT_EQ(WnDefWindowProc(s.child, WN_WM_NCHITTEST, 0, WN_MAKELPARAM(20 + 10 + 90, 20 + 10 + 141)), WN_HTHSCROLL);
    EXPECT_EQ(WnDefWindowProc(s.child, WN_WM_NCHITTEST, 0, WN_MAKELPARAM(20 + 10 + 90, 20 + 10 + 60)), WN_HTCLIENT);
}

TEST(WinWindowBars, ScrollWindowMovesPixelsAndChildren) {
    struct Case {
        const char *name;
        int dx, dy;
        bool withRect;     // the whole client area given as rect: the children stay
        WnPoint red;       // red after the move (the box drawn at (10, 20)..(50, 30) moved)
        WnPoint notRed;    // red before the move, not after
        WnPoint childAt;   // the child made at (5, 40)
        WnRect uncovered;
    };
    const Case cases[] = {
        {"up by 10", 0, -10, false, {20, 10}, {20, 25}, {5, 30}, {0, 123, 183, 133}},
        {"right by 7 inside a rect", 7, 0, true, {53, 25}, {12, 25}, {5, 40}, {0, 0, 7, 133}},
    };
    for (const Case &c : cases) {
        Scrolled s;
        WnWindow inner = WnCreateWindow(0, kRecorder, "inner", WN_WS_CHILD | WN_WS_VISIBLE, 5, 40, 20, 20, s.child,
                                        nullptr, nullptr, nullptr);
        pumpAll();
        WnDc dc = WnGetDC(s.child);
        WnRect box{10, 20, 50, 30};
        WnBrush red = WnCreateSolidBrush(WN_RGB(255, 0, 0));
        WnFillRect(dc, &box, red);
        WnDeleteObject(red);
        WnReleaseDC(s.child, dc);
        WnValidateRect(s.child, nullptr);
        WnRect all{0, 0, 183, 133};
        ASSERT_NE(WnScrollWindow(s.child, c.dx, c.dy, c.withRect ? &all : nullptr, nullptr), 0) << c.name;
        uint32_t px[2] = {};
        WnTestReadSurface(s.child, c.red.x, c.red.y, 1, 1, &px[0]);
        WnTestReadSurface(s.child, c.notRed.x, c.notRed.y, 1, 1, &px[1]);
        EXPECT_EQ(px[0], 0xFF0000u) << c.name;
        EXPECT_NE(px[1], 0xFF0000u) << c.name;
        WnRect r{};
        WnGetWindowRect(inner, &r);
        WnPoint at{r.left, r.top};
        WnScreenToClient(s.child, &at);
        EXPECT_EQ(at.x, c.childAt.x) << c.name;
        EXPECT_EQ(at.y, c.childAt.y) << c.name;
        WnRect update{};
        EXPECT_NE(WnGetUpdateRect(s.child, &update, 0), 0) << c.name;
        EXPECT_EQ(update.left, c.uncovered.left) << c.name;
        EXPECT_EQ(update.top, c.uncovered.top) << c.name;
        EXPECT_EQ(update.right, c.uncovered.right) << c.name;
        EXPECT_EQ(update.bottom, c.uncovered.bottom) << c.name;
    }
    EXPECT_EQ(WnScrollWindow(nullptr, 0, 1, nullptr, nullptr), 0);
}

}   // namespace window_bars_test
