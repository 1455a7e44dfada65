// The common controls: the progress bar's range, position and step with
// their answers; the status bar's parts, texts, packed answers, its place
// at its parent's edge after the parent's WM_SIZE, and its drawing; the
// tool-tip control's tools, the tip that shows after the mouse rested on a
// tool (on the test clock) with its notifications in order, and hides on a
// press or a move off the tool; WM_CTLCOLORSTATIC asked by the controls
// that ask it, its brush painting the control.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "winenv.h"

namespace common_controls_test {

using wintest::pumpAll;

// A parent that passes its WM_SIZE on to its status bar, answers tool-tip
// notifications and colours its statics, recording what it was asked.
struct Owner {
    // Null until a test sets it; while it is null ownerProc passes no WM_SIZE on.
    WnWindow statusBar = nullptr;
    // Compared with the sender of each notification, so it has to be set before the tip sends its
    // first one.
    WnWindow tip = nullptr;
    WnWindow toolWindow = nullptr;   // named "window" in the trace
    // Notifications as NAME:tool with one space between them, in order of arrival, such as
    // "GETDISPINFO:window SHOW:window".
    std::string trace;
    const char *callbackText = "from the owner";
    // Null leaves WM_CTLCOLORSTATIC to the default procedure, though the question is still
    // recorded.
    WnBrush staticBrush = nullptr;
    WnColour staticText = 0;
    // One entry for each time a control asked, so the same control can stand here more than once.
    std::vector<WnWindow> colourAsked;
};
// The state ownerProc reads and writes. OwnerWindow sets it for its own lifetime, so only one
// OwnerWindow may exist at a time; while it is null, messages get the default handling alone.
Owner *owner = nullptr;

// A tool's id is either a plain number or a window handle. Handles differ from run to run, so the
// known tool window gets a fixed name that the expected traces can spell out.
std::string toolName(uintptr_t id) {
    if (owner && (WnWindow)id == owner->toolWindow) return "window";
    return std::to_string(id);
}

// Forwards, records and answers on behalf of the current owner. WM_SIZE still reaches the default
// procedure after it was passed on, a notification ends here with 0, and a colour question ends
// here only if there is a brush to answer with.
WnResult ownerProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (owner) {
        if (m == WN_WM_SIZE && owner->statusBar) WnSendMessage(owner->statusBar, WN_WM_SIZE, wp, lp);
        if (m == WN_WM_NOTIFY && lp) {
            auto *hdr = (WnNmHdr *)lp;
            EXPECT_EQ(hdr->hwndFrom, owner->tip);
            EXPECT_EQ((uintptr_t)wp, hdr->idFrom);
            // An unexpected code is written as a signed number rather than dropped, so it makes
            // the trace comparison fail and shows which code came.
            std::string name = hdr->code == (uint32_t)WN_TTN_GETDISPINFO ? "GETDISPINFO"
                               : hdr->code == (uint32_t)WN_TTN_SHOW       ? "SHOW"
                               : hdr->code == (uint32_t)WN_TTN_POP        ? "POP"
                                                                           : "code" + std::to_string((int)hdr->code);
            if (!owner->trace.empty()) owner->trace += ' ';
            owner->trace += name + ":" + toolName(hdr->idFrom);
            // Hands over the pointer itself, so the text must stay alive for as long as the tip
            // may read it.
            if (hdr->code == (uint32_t)WN_TTN_GETDISPINFO) ((WnNmTtDispInfo *)lp)->lpszText = (char *)owner->callbackText;
            return 0;
        }
        if (m == WN_WM_CTLCOLORSTATIC) {
            owner->colourAsked.push_back((WnWindow)lp);
            EXPECT_NE(wp, 0u) << "the control's DC";
            if (owner->staticBrush) {
                // The answer has two halves: the text colour is set in the control's DC, the
                // background is the returned brush.
                WnSetTextColor((WnDc)wp, owner->staticText);
                return (WnResult)owner->staticBrush;
            }
        }
    }
    return WnDefWindowProc(w, m, wp, lp);
}

// The owner window together with its state. The global pointer is set before the window is
// created, because creation already sends messages to ownerProc.
struct OwnerWindow {
    Owner state;
    WnWindow window = nullptr;
    explicit OwnerWindow(int cx = 320, int cy = 240) {
        wintest::registerClass("test_common_controls_owner", ownerProc);
        owner = &state;
        window = WnCreateWindow(0, "test_common_controls_owner", "owner", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 30, 30,
                                cx, cy, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(window, nullptr);
    }
    ~OwnerWindow() {
        // The window goes while the state is still reachable, since destroying it can send
        // messages too. The pointer is cleared afterwards because the state dies with this object.
        WnDestroyWindow(window);
        owner = nullptr;
    }
};

// ---------------------------------------------------------------- progress

TEST(CommonControls, ProgressRangePositionAndStep) {
    // Sends a table of messages to one bar. The bar is not reset between rows, so each row starts
    // from the position, range and step the rows before it left behind; inserting or moving a row
    // changes the answers after it.
    OwnerWindow o;
    WnWindow bar = WnCreateWindow(0, WN_PROGRESS_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE, 10, 10, 200, 16, o.window,
                                  (void *)3, nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    // The answer is what the message itself returns, often the old value; pos is what
    // WN_PBM_GETPOS reports afterwards.
    struct Step { uint32_t message; WnWParam wp; WnLParam lp; WnResult answer; int pos; };
    // The first rows show the defaults, 0 to 100. After the position is clamped to 100, the range
    // 10 to 60 pulls it down to 60 and answers the old range, 100 (0x64) in the high word and 0 in
    // the low. With step 20 the bar goes 10, 30, 50; the next step would be 70, beyond 60, so it
    // starts again at 10. The range -5 to 5 then pulls 10 down to 5.
    const Step steps[] = {
        {WN_PBM_GETRANGE, 1, 0, 0, 0},
        {WN_PBM_GETRANGE, 0, 0, 100, 0},
        {WN_PBM_SETPOS, 50, 0, 0, 50},
        {WN_PBM_SETPOS, 150, 0, 50, 100},                                    // clamped to the range
        {WN_PBM_SETRANGE, 0, WN_MAKELPARAM(10, 60), 0x00640000, 60},         // the old range packed
        {WN_PBM_DELTAPOS, (WnWParam)-100, 0, 60, 10},
        {WN_PBM_SETSTEP, 20, 0, 10, 10},                                     // the old step
        {WN_PBM_STEPIT, 0, 0, 10, 30},
        {WN_PBM_STEPIT, 0, 0, 30, 50},
        {WN_PBM_STEPIT, 0, 0, 50, 10},                                       // past the end: from the start
        {WN_PBM_SETRANGE32, (WnWParam)-5, 5, WN_MAKELPARAM(10, 60), 5},
        {WN_PBM_SETPOS, (WnWParam)-100, 0, 5, -5},
        {WN_PBM_GETRANGE, 1, 0, -5, -5},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << "message 0x" << s.message << std::dec << " wParam " << (intptr_t)s.wp);
        EXPECT_EQ(WnSendMessage(bar, s.message, s.wp, s.lp), s.answer);
        EXPECT_EQ(WnSendMessage(bar, WN_PBM_GETPOS, 0, 0), s.pos);
    }
    WnPbRange range{};
    // With a structure in lParam both ends are filled in, while the answer is still the one end
    // wParam chose, here the high one.
    EXPECT_EQ(WnSendMessage(bar, WN_PBM_GETRANGE, 0, (WnLParam)&range), 5);
    EXPECT_EQ(range.low, -5);
    EXPECT_EQ(range.high, 5);
}

// ---------------------------------------------------------------- status bar

WnRect childRect(WnWindow parent, WnWindow child) {
    WnRect r{};
    WnGetWindowRect(child, &r);
    // Both corners are converted from screen to the parent's client coordinates, so the result
    // compares directly with WnGetClientRect.
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnScreenToClient(parent, &a);
    WnScreenToClient(parent, &b);
    return WnRect{a.x, a.y, b.x, b.y};
}

TEST(CommonControls, StatusBarPartsTextsAndAnswers) {
    OwnerWindow o;
    // Created with no size at all: the bar finds its own height and width, as the rectangles below
    // show.
    WnWindow sb = WnCreateWindow(0, WN_STATUSCLASSNAME, "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 0, 0, o.window,
                                 (void *)0xE801, nullptr, nullptr);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(WnSendMessage(sb, WN_SB_GETPARTS, 0, 0), 1);
    // Right edges of the parts in the bar's coordinates; -1 lets the last part run to the end of
    // the bar.
    const int edges[] = {100, 200, -1};
    EXPECT_EQ(WnSendMessage(sb, WN_SB_SETPARTS, 3, (WnLParam)edges), 1);
    // Zero parts are refused and leave the three parts in place, which the next query confirms.
    EXPECT_EQ(WnSendMessage(sb, WN_SB_SETPARTS, 0, (WnLParam)edges), 0);
    int got[8] = {};
    ASSERT_EQ(WnSendMessage(sb, WN_SB_GETPARTS, 8, (WnLParam)got), 3);
    EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(edges, edges + 3));

    struct Text { int part, type; const char *text; WnResult setAnswer; };
    const Text texts[] = {
        {0, 0, "Ready", 1},
        {1, WN_SBT_POPOUT, "Line 12", 1},
        {2, WN_SBT_NOBORDERS, "", 1},
        {3, 0, "no such part", 0},
    };
    for (const Text &t : texts) {
        SCOPED_TRACE(t.part);
        // The part's index and its drawing type travel in the same wParam, combined by OR.
        EXPECT_EQ(WnSendMessage(sb, WN_SB_SETTEXT, (WnWParam)(t.part | t.type), (WnLParam)t.text), t.setAnswer);
        WnResult expected = t.setAnswer ? (WnResult)WN_MAKELPARAM(std::strlen(t.text), t.type) : 0;
        char buffer[64] = "untouched";
        EXPECT_EQ(WnSendMessage(sb, WN_SB_GETTEXT, (WnWParam)t.part, (WnLParam)buffer), expected);
        EXPECT_EQ(WnSendMessage(sb, WN_SB_GETTEXTLENGTH, (WnWParam)t.part, 0), expected);
        if (t.setAnswer) EXPECT_STREQ(buffer, t.text);
    }

    WnRect client{}, bar = childRect(o.window, sb), part{};
    WnGetClientRect(o.window, &client);
    int height = bar.bottom - bar.top;
    EXPECT_GT(height, 8);
    ASSERT_EQ(WnSendMessage(sb, WN_SB_GETRECT, 1, (WnLParam)&part), 1);
    // A part starts 2 pixels after the edge before it, so 100 gives 102, and ends on its own edge,
    // 200. Above and below, 2 pixels of the bar stay free.
    EXPECT_EQ(part.left, 102);
    EXPECT_EQ(part.right, 200);
    EXPECT_EQ(part.top, 2);
    EXPECT_EQ(part.bottom, height - 2);
    ASSERT_EQ(WnSendMessage(sb, WN_SB_GETRECT, 2, (WnLParam)&part), 1);
    EXPECT_EQ(part.right, client.right);
    EXPECT_EQ(WnSendMessage(sb, WN_SB_GETRECT, 3, (WnLParam)&part), 0);
    // The simple mode: one part across the bar with its own text.
    EXPECT_EQ(WnSendMessage(sb, WN_SB_SETTEXT, WN_SB_SIMPLEID, (WnLParam)"simple"), 1);
    WnSendMessage(sb, WN_SB_SIMPLE, 1, 0);
    // Part 0 now spans the whole bar, no longer ending at its edge of 100.
    ASSERT_EQ(WnSendMessage(sb, WN_SB_GETRECT, 0, (WnLParam)&part), 1);
    EXPECT_EQ(part.left, 0);
    EXPECT_EQ(part.right, client.right);
    // No buffer is passed, only the packed answer is wanted: 6 characters in "simple", type 0.
    EXPECT_EQ(WnSendMessage(sb, WN_SB_GETTEXT, WN_SB_SIMPLEID, 0), WN_MAKELPARAM(6, 0));
}

// Resizing the owner sends it WM_SIZE, ownerProc passes that on, and the bar then places itself
// according to its style.
TEST(CommonControls, StatusBarFollowsItsParentsSize) {
    struct Case { uint32_t style; char where; };   // b bottom, t top, s stays
    const Case cases[] = {{0, 'b'}, {WN_CCS_BOTTOM, 'b'}, {WN_CCS_TOP, 't'}, {WN_CCS_NOPARENTALIGN, 's'}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        OwnerWindow o;
        WnWindow sb = WnCreateWindow(0, WN_STATUSCLASSNAME, "", WN_WS_CHILD | WN_WS_VISIBLE | c.style, 5, 7, 50, 20,
                                     o.window, (void *)1, nullptr, nullptr);
        ASSERT_NE(sb, nullptr);
        // Set before the resize below, as ownerProc forwards WM_SIZE only to a bar it knows.
        o.state.statusBar = sb;
        WnSetWindowPos(o.window, nullptr, 0, 0, 400, 300, WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
        WnRect client{}, r = childRect(o.window, sb);
        WnGetClientRect(o.window, &client);
        if (c.where == 's') {
            // The position and width given at creation survive: left 5 plus width 50 ends at 55.
            EXPECT_EQ(r.left, 5);
            EXPECT_EQ(r.top, 7);
            EXPECT_EQ(r.right, 55);
            continue;
        }
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.right, client.right);
        EXPECT_GT(r.bottom - r.top, 8);
        if (c.where == 'b') EXPECT_EQ(r.bottom, client.bottom);
        else EXPECT_EQ(r.top, 0);
    }
}

// Reads the painted parts back and counts pixels of exact system colours. Part 0 has text and part
// 1 has none, so the second pass shows that the text colour comes from the text and not from the
// part's edge or background.
TEST(CommonControls, StatusBarDrawsItsTextsOnTheFace) {
    OwnerWindow o;
    WnWindow sb = WnCreateWindow(0, WN_STATUSCLASSNAME, "", WN_WS_CHILD | WN_WS_VISIBLE, 0, 0, 0, 0, o.window,
                                 (void *)1, nullptr, nullptr);
    ASSERT_NE(sb, nullptr);
    const int edges[] = {120, -1};
    WnSendMessage(sb, WN_SB_SETPARTS, 2, (WnLParam)edges);
    WnSendMessage(sb, WN_SB_SETTEXT, 0, (WnLParam)"MMMM");
    // Paints at once, so that the surface holds the parts before it is read.
    WnUpdateWindow(sb);
    // System colours keep red in the low byte while surface pixels are 0x00RRGGBB, so red and blue
    // change places: 0x00332211 becomes 0x00112233.
    auto colour = [](int index) {
        WnColour c = WnGetSysColor(index);
        return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    };
    for (int part = 0; part < 2; ++part) {
        SCOPED_TRACE(part);
        WnRect r{};
        ASSERT_EQ(WnSendMessage(sb, WN_SB_GETRECT, (WnWParam)part, (WnLParam)&r), 1);
        int w = r.right - r.left, h = r.bottom - r.top;
        std::vector<uint32_t> px((size_t)w * h);
        ASSERT_TRUE(WnTestReadSurface(sb, r.left, r.top, w, h, px.data()));
        EXPECT_EQ(px[0], colour(WN_COLOR_BTNSHADOW)) << "the sunken edge";
        int text = 0, face = 0;
        // Leaves out the outermost pixels on each side, where the sunken edge is drawn.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                uint32_t p = px[(size_t)y * w + x];
                // Only exact matches count. Smoothed glyph edges match neither colour, which is
                // why the checks below ask for a minimum and not for a total.
                text += p == colour(WN_COLOR_BTNTEXT);
                face += p == colour(WN_COLOR_BTNFACE);
            }
        EXPECT_GT(face, 0);
        if (part == 0) EXPECT_GT(text, 4) << "the text of the part";
        else EXPECT_EQ(text, 0) << "an empty part";
    }
}

// ---------------------------------------------------------------- tool tips

WnToolInfo toolInfo(uint32_t flags, WnWindow hwnd, uintptr_t id, WnRect rect, const char *text) {
    WnToolInfo ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = flags;
    ti.hwnd = hwnd;
    ti.uId = id;
    ti.rect = rect;
    // The text may also be WN_LPSTR_TEXTCALLBACK, a marker that makes the tip ask its owner for
    // the text.
    ti.lpszText = (char *)text;
    return ti;
}

// Drives the tip with relayed mouse messages and a clock that the test moves by hand. After each
// step it compares visibility, the notifications, how they were delivered, and the tip's place and
// size. The steps build on one another, so their order matters.
TEST(CommonControls, ToolTipShowsAfterTheDelayAndHides) {
    wintest::registerClass("test_common_controls_tool", WnDefWindowProc);
    OwnerWindow o;
    WnWindow child = WnCreateWindow(0, "test_common_controls_tool", "", WN_WS_CHILD | WN_WS_VISIBLE, 10, 10, 60, 30,
                                    o.window, (void *)5, nullptr, nullptr);
    WnWindow tip = WnCreateWindow(0, WN_TOOLTIPS_CLASS, nullptr, WN_WS_POPUP | WN_TTS_ALWAYSTIP, 0, 0, 0, 0, o.window,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(tip, nullptr);
    o.state.tip = tip;
    o.state.toolWindow = child;
    // Identified by its window handle and with its text asked from the owner, so showing it gives
    // GETDISPINFO before SHOW. The other tool is a rectangle in the owner's client area with its
    // own text and gives SHOW alone.
    WnToolInfo byWindow = toolInfo(WN_TTF_IDISHWND, o.window, (uintptr_t)child, WnRect{}, WN_LPSTR_TEXTCALLBACK);
    WnToolInfo byRect = toolInfo(0, o.window, 9, WnRect{150, 100, 200, 150}, "a fixed text");
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_ADDTOOL, 0, (WnLParam)&byWindow), 1);
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_ADDTOOL, 0, (WnLParam)&byRect), 1);
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_ADDTOOL, 0, (WnLParam)&byRect), 0) << "a tool twice";
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_GETTOOLCOUNT, 0, 0), 2);
    // The answer is the previous width: -1 at first, for no limit, then the 300 just set.
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_SETMAXTIPWIDTH, 0, 300), -1);
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_SETMAXTIPWIDTH, 0, 200), 300);

    // From here time passes only in the 'a' steps, so the delays do not depend on the speed of the
    // machine.
    WnTestSetClock(1000);
    struct Step {
        char kind;        // m move (window: c child, o owner) to (x, y); d left press; a advance the clock by x;
                          // 0/1 TTM_ACTIVATE; u a longer text for the tool of the rectangle
        char window;
        int x, y;
        bool shown;
        const char *trace;
    };
    // The tip shows 550 ms after the first move (400 + 150), although the second move came only
    // 150 ms before; a delay restarted by that move would not be over yet. Switching the tip off
    // also drops a delay that is already running, and after 5100 ms the tip hides by itself.
    const Step steps[] = {
        {'m', 'c', 5, 5, false, ""},
        {'a', 0, 400, 0, false, ""},
        {'m', 'c', 8, 9, false, ""},                                   // moves on the same tool keep its delay
        {'a', 0, 150, 0, true, "GETDISPINFO:window SHOW:window"},
        {'m', 'c', 20, 20, true, ""},
        {'d', 'c', 20, 20, false, "POP:window"},
        {'a', 0, 600, 0, false, ""},                                   // after a press: not again on the same tool
        {'m', 'o', 160, 110, false, ""},
        {'a', 0, 600, 0, true, "SHOW:9"},
        {'u', 0, 0, 0, true, ""},                                      // the tip grows with its text
        {'m', 'o', 100, 110, false, "POP:9"},                          // off the tool
        {'m', 'o', 160, 110, false, ""},
        {'0', 0, 0, 0, false, ""},
        {'a', 0, 600, 0, false, ""},                                   // inactive: nothing
        {'1', 0, 0, 0, false, ""},
        {'m', 'c', 5, 5, false, ""},
        {'a', 0, 600, 0, true, "GETDISPINFO:window SHOW:window"},
        {'a', 0, 5100, 0, false, "POP:window"},                        // the automatic pop
    };
    int index = 0, lastWidth = 0;
    bool wasShown = false;
    WnPoint mouse{}, shownAt{};   // screen: the last mouse point, where it was when the tip showed
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++ << " " << s.kind);
        // Cleared for each step, so that a step's trace holds only what that step caused.
        o.state.trace.clear();
        WnTestMessageLogStart();
        switch (s.kind) {
        case 'm': case 'd': {
            WnWindow w = s.window == 'c' ? child : o.window;
            mouse = WnPoint{s.x, s.y};
            // Kept in screen coordinates, as the tip's window rectangle is compared with it; the
            // relayed message carries the client coordinates.
            WnClientToScreen(w, &mouse);
            WnMessage msg{w, s.kind == 'm' ? (uint32_t)WN_WM_MOUSEMOVE : (uint32_t)WN_WM_LBUTTONDOWN, 0,
                          WN_MAKELPARAM(s.x, s.y), 0, WnPoint{}};
            WnSendMessage(tip, WN_TTM_RELAYEVENT, 0, (WnLParam)&msg);
            break;
        }
        case 'a': WnTestAdvanceClock((uint32_t)s.x); break;
        case 'u': {
            // The copy keeps the window and id of the tool, which tell the tip whose text to
            // replace.
            WnToolInfo longer = byRect;
            longer.lpszText = (char *)"a fixed text, now a good deal longer";
            WnSendMessage(tip, WN_TTM_UPDATETIPTEXT, 0, (WnLParam)&longer);
            break;
        }
        default: WnSendMessage(tip, WN_TTM_ACTIVATE, s.kind == '1', 0); break;
        }
        // Delivers what the step left waiting before the log stops, so notifications caused by it
        // are logged as well.
        pumpAll();
        WnTestMessageLogStop();
        EXPECT_EQ(WnIsWindowVisible(tip) != 0, s.shown);
        EXPECT_EQ(o.state.trace, s.trace);
        // Every notification was sent to the owner while the step ran.
        std::vector<WnLoggedMessage> log((size_t)WnTestMessageLogGet(o.window, nullptr, 0));
        // The call with no buffer gave the count that sized the vector; this one fills it.
        WnTestMessageLogGet(o.window, log.data(), (int)log.size());
        int notifies = 0;
        for (const WnLoggedMessage &e : log)
            if (e.message == WN_WM_NOTIFY) notifies += e.sent ? 1 : 100;
        // A trace has one space fewer than it has entries, so "GETDISPINFO:window SHOW:window"
        // expects 2 and an empty trace 0. A notification that was posted and not sent counts 100
        // and breaks the sum.
        EXPECT_EQ(notifies, s.trace[0] ? (int)std::count(s.trace, s.trace + std::strlen(s.trace), ' ') + 1 : 0);
        // Taken only when the tip appears. The move to (20, 20) with the tip already shown must
        // not shift it, so its place is still checked against (8, 9).
        if (s.shown && !wasShown) shownAt = mouse;
        wasShown = s.shown;
        if (s.shown) {
            // Below the mouse where it rested, as large as its text.
            WnRect r{};
            WnGetWindowRect(tip, &r);
            EXPECT_EQ(r.left, shownAt.x);
            EXPECT_EQ(r.top, shownAt.y + 20);
            EXPECT_GT(r.bottom - r.top, 8);
            if (s.kind == 'u') {
                // The step before also had the tip shown, so lastWidth is the width with the
                // shorter text.
                EXPECT_GT(r.right - r.left, lastWidth);
                // The text stands out from the tip's background.
                WnUpdateWindow(tip);
                int w = r.right - r.left, h = r.bottom - r.top;
                std::vector<uint32_t> px((size_t)w * h);
                ASSERT_TRUE(WnTestReadSurface(tip, 0, 0, w, h, px.data()));
                // Samples the background at half height, 3 pixels in from the right edge. The
                // count below stays 4 pixels away from each side, so the tip's border is not taken
                // for text.
                uint32_t background = px[(size_t)(h / 2) * w + w - 3];
                int text = 0;
                for (int y = 4; y < h - 4; ++y)
                    for (int x = 4; x < w - 4; ++x) text += px[(size_t)y * w + x] != background;
                EXPECT_GT(text, 20);
            }
            lastWidth = r.right - r.left;
        }
    }
    WnTestRealClock();
    WnDestroyWindow(tip);
}

// With WN_TTF_SUBCLASS the tip replaces the tool window's procedure and sees the mouse by itself.
// The mouse is therefore injected into the child here, and nothing is relayed.
TEST(CommonControls, ToolTipSubclassesItsToolsWindow) {
    wintest::registerClass("test_common_controls_tool", WnDefWindowProc);
    OwnerWindow o;
    WnWindow child = WnCreateWindow(0, "test_common_controls_tool", "", WN_WS_CHILD | WN_WS_VISIBLE, 10, 10, 60, 30,
                                    o.window, (void *)5, nullptr, nullptr);
    WnWindow tip = WnCreateWindow(0, WN_TOOLTIPS_CLASS, nullptr, WN_WS_POPUP | WN_TTS_ALWAYSTIP, 0, 0, 0, 0, o.window,
                                  nullptr, nullptr, nullptr);
    o.state.tip = tip;
    o.state.toolWindow = child;
    WnToolInfo ti = toolInfo(WN_TTF_IDISHWND | WN_TTF_SUBCLASS, o.window, (uintptr_t)child, WnRect{}, "subclassed");
    // Remembered so the test can tell both that adding the tool changed the procedure and that
    // deleting the tool put the same one back.
    auto before = WnGetWindowLongPtr(child, WN_GWL_WNDPROC);
    ASSERT_EQ(WnSendMessage(tip, WN_TTM_ADDTOOL, 0, (WnLParam)&ti), 1);
    EXPECT_NE(WnGetWindowLongPtr(child, WN_GWL_WNDPROC), before);
    WnTestSetClock(1000);
    WnTestInjectMouse(child, WN_WM_MOUSEMOVE, 5, 5, 0);
    pumpAll();
    WnTestAdvanceClock(600);
    pumpAll();
    EXPECT_TRUE(WnIsWindowVisible(tip));
    // No GETDISPINFO comes first, as the tool has its own text.
    EXPECT_EQ(o.state.trace, "SHOW:window");
    // Deleting the tool while its tip is shown also hides the tip.
    WnSendMessage(tip, WN_TTM_DELTOOL, 0, (WnLParam)&ti);
    EXPECT_FALSE(WnIsWindowVisible(tip));
    EXPECT_EQ(WnGetWindowLongPtr(child, WN_GWL_WNDPROC), before) << "the procedure back";
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_GETTOOLCOUNT, 0, 0), 0);
    WnTestRealClock();
    WnDestroyWindow(tip);
}

// ---------------------------------------------------------------- colours

TEST(CommonControls, StaticColoursComeFromTheParent) {
    // asks tells whether the control sends WM_CTLCOLORSTATIC to its parent. Among the edit
    // controls only the read-only one does, and among the buttons the check box and radio button
    // but not the push button.
    struct Case { const char *cls; uint32_t style; bool asks; };
    const Case cases[] = {
        {"STATIC", 0, true},
        {"BUTTON", WN_BS_AUTOCHECKBOX, true},
        {"BUTTON", WN_BS_AUTORADIOBUTTON, true},
        {"BUTTON", WN_BS_PUSHBUTTON, false},
        {"EDIT", WN_ES_READONLY, true},
        {"EDIT", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " " << c.style);
        OwnerWindow o;
        // Opaque red differs from the usual face colour, so a control that ignored the parent's
        // brush would be noticed.
        WnBrush red = WnCreateSolidBrush(WN_RGB(255, 0, 0));
        o.state.staticBrush = red;
        o.state.staticText = WN_RGB(0, 0, 255);
        WnWindow control = WnCreateWindow(0, c.cls, "", WN_WS_CHILD | WN_WS_VISIBLE | c.style, 10, 10, 60, 20,
                                          o.window, (void *)4, nullptr, nullptr);
        ASSERT_NE(control, nullptr);
        // The controls ask for their colours while they paint, so the waiting paint messages must
        // be delivered before the record is searched.
        pumpAll();
        bool asked = std::find(o.state.colourAsked.begin(), o.state.colourAsked.end(), control) != o.state.colourAsked.end();
        EXPECT_EQ(asked, c.asks);
        if (!std::strcmp(c.cls, "STATIC")) {
            std::vector<uint32_t> px(60 * 20);
            ASSERT_TRUE(WnTestGrabWindow(control, 60, 20, px.data()));
            // The pixel at (30, 10), the middle of the 60 by 20 control: index 10 * 60 + 30 = 630.
            // The text is empty, so nothing but background lies there.
            EXPECT_EQ(px[10 * 60 + 30], 0xFF0000u) << "the parent's brush";
            // Without a brush from the parent: the 3-D face.
            o.state.staticBrush = nullptr;
            // Setting the text, even to the same empty one, makes the control paint again, now
            // without a brush from the parent.
            WnSetWindowText(control, "");
            pumpAll();
            ASSERT_TRUE(WnTestGrabWindow(control, 60, 20, px.data()));
            WnColour face = WnGetSysColor(WN_COLOR_BTNFACE);
            EXPECT_EQ(px[10 * 60 + 30], ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF));
        }
        // The control goes before the brush it was painted with.
        WnDestroyWindow(control);
        WnDeleteObject(red);
    }
}

}   // namespace common_controls_test
