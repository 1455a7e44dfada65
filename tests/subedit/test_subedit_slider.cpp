// test_subedit_slider.cpp - the track-bar control (its messages, and the
// user's drags, presses and keys as WM_HSCROLL notices) and the slider row
// over a real shader entity: setup, drags with and without live update,
// commits in the numeric edit, refresh, layout, the range menu and the
// refusal of an argument that is no number.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rcshdrslider.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"

namespace {

// The "turbulent" colour shader of the kit's table: a colour, a detail
// count (RtNat32) and an amplitude (RtFloat).
constexpr RtNat32 SLD_SHADER = 640;
constexpr uint16_t SLD_COLOUR = 642;
constexpr uint16_t SLD_DETAIL = 643;
constexpr uint16_t SLD_AMPLITUDE = 644;

// makeRow passes these two to Setup as height, then top. The first row test expects the slider at
// y 20 with a height of 24, so swapping them would show there.
constexpr int SLD_ROW_TOP = 20, SLD_ROW_HEIGHT = 24;

// One recorded framework message: id is the message number and a the first value of its block, or
// 0 when the message came without a block.
struct SldMessage {
    uint32_t id;
    uintptr_t a;
};

// The editor: records the framework messages and the track bars' notices
// (code, the thumb position of the thumb codes, the bar's position then).
class SldEditor : public WcWnd {
public:
    // Both logs grow until a test clears them, so a test that checks a single step clears them
    // just before that step.
    std::vector<SldMessage> messages;
    std::string scrolls;
    // Framework messages go to the messages log and scroll notices to the scrolls log. Both are
    // answered with 0 here, and everything else goes on to the base class.
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == RFM_MESSAGE) {
            // The block is reached through wParam and its first value is copied out at once, so no
            // pointer to the block outlives this call.
            const auto *block = reinterpret_cast<const RtMessageGeneral *>(wParam);
            // The low 20 bits of lParam hold the message number, and 0xC00CB just fits in them.
            // Without the mask, higher bits would spoil the comparison in written().
            messages.push_back({(uint32_t)lParam & 0xFFFFFu, block ? block->a : 0});
            return 0;
        }
        if (message == WN_WM_HSCROLL || message == WN_WM_VSCROLL) {
            // The notice code is the index into this table, so the order of the names matters. The
            // nine names cover codes 0 to 8, and a code outside that range is logged as a question
            // mark.
            static const char *const codes[] = {"LINEUP", "LINEDOWN", "PAGEUP", "PAGEDOWN", "THUMBPOSITION",
                                                "THUMBTRACK", "TOP", "BOTTOM", "ENDTRACK"};
            // The low word of wParam is the code. The high word is used for the two thumb codes
            // alone, where it carries the position.
            const int code = WN_LOWORD(wParam);
            std::string e = message == WN_WM_VSCROLL ? "v" : "";
            e += code >= 0 && code <= 8 ? codes[code] : "?";
            if (code == WN_TB_THUMBTRACK || code == WN_TB_THUMBPOSITION) e += ":" + std::to_string(WN_HIWORD(wParam));
            // lParam is the handle of the bar that sent the notice. Asking it for its position
            // here proves that the bar had already moved when it told the parent: THUMBTRACK:50@50
            // shows the carried and the actual position agreeing.
            e += "@" + std::to_string(WnSendMessage((WnWindow)lParam, WN_TBM_GETPOS, 0, 0));
            // Entries are parted by one space with none in front, so the expected strings can be
            // compared whole.
            scrolls += (scrolls.empty() ? "" : " ") + e;
            return 0;
        }
        return WcWnd::WindowProc(message, wParam, lParam);
    }
    // The first values of 0xC00CB in order.
    std::string written() const {
        // The values are joined without a separator. In the drag tests a live write adds 1 and the
        // closing write adds 0, so "110" reads as two live writes followed by the close.
        std::string s;
        for (const SldMessage &m : messages)
            if (m.id == RC_SHDR_MSG_WRITTEN) s += std::to_string(m.a);
        return s;
    }
};

// Dispatches what is queued and returns as soon as the queue is empty, without waiting. Injected
// input and posted messages take effect here, so a test pumps before it checks their results.
void sldPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

// The buffer starts zeroed, so a window that fills in nothing gives an empty string. Text beyond
// 255 characters would be cut off.
std::string sldText(WcWnd *window) {
    char text[256] = {0};
    window->GetWindowText(text, (int)sizeof text);
    return text;
}

// A window's rectangle in its parent's client coordinates.
WnRect sldPlace(WcWnd *window) {
    // Just the top left corner is converted, and the size is added to it. With a screen left of
    // 180, a screen right of 300 and a converted left of 140, the right edge becomes 140 + 300 -
    // 180 = 260.
    WnRect r{};
    window->GetWindowRect(&r);
    WnPoint at{r.left, r.top};
    WnScreenToClient(WnGetParent(window->m_hWnd), &at);
    return WnRect{at.x, at.y, at.x + r.right - r.left, at.y + r.bottom - r.top};
}

// The rectangle is in the bar's own coordinates, the same ones the injected mouse messages use, so
// tests can aim at the thumb with it directly. It is a snapshot and has to be taken again once the
// position changes.
WnRect sldThumb(WnWindow bar) {
    WnRect r{};
    WnSendMessage(bar, WN_TBM_GETTHUMBRECT, 0, (WnLParam)&r);
    return r;
}

int sldPos(WnWindow bar) { return (int)WnSendMessage(bar, WN_TBM_GETPOS, 0, 0); }

// Walks the first child and then its siblings, so it counts direct children and not windows nested
// deeper. Tests compare a count from before with one from after, so children that are already
// there do not matter.
int sldChildCount(WnWindow parent) {
    int n = 0;
    for (WnWindow w = WnGetWindow(parent, WN_GW_CHILD); w; w = WnGetWindow(w, WN_GW_HWNDNEXT)) ++n;
    return n;
}

// Owns the shader entity, the editor window and the current slider row. A test that is done with a
// row early deletes the slider and sets the pointer to null, which leaves nothing to delete twice
// in TearDown.
class SubeditSlider : public FwApplication {
protected:
    // The base set-up must succeed before the entity is created, hence the check around it. The
    // editor is 400 pixels wide, and the expected row positions in the layout tests are worked out
    // from that width.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        entity = RiEntityCreateShader((RtConstGString) "Turbulent", (void *)(uintptr_t)SLD_SHADER);
        ASSERT_NE(entity, nullptr);
        editor = new SldEditor;
        ASSERT_TRUE(editor->CreateEx(0, nullptr, "rows", WN_WS_POPUP | WN_WS_VISIBLE, 40, 40, 400, 300, nullptr, 0));
    }
    // The slider goes first, because it is a child of the editor and works on the entity.
    // Googletest also runs this after a SetUp that failed, when any of the three pointers may
    // still be null, so the entity is tested before it is destroyed.
    void TearDown() override {
        delete slider;
        delete editor;
        if (entity) RiEntityDestroy(entity);
        FwApplication::TearDown();
    }
    // The editor's part: the slider window, its range, then Setup.
    WcWnd *makeRow(uint16_t argument, int live, double minimum, double maximum, int steps, int hideEdit = 0,
                   RtStatus *status = nullptr) {
        // Replaces the fixture's slider pointer without deleting the old object, so a test that
        // builds a second row deletes the first one before calling this again.
        slider = new RcShdrSliderEdit(live);
        // The slider takes the next id itself, and Setup then advances the same counter for the
        // label and the edit: 1000, 1001 and 1002 for the first row. The window starts with an
        // empty rectangle and gets its place from Setup. The check is an EXPECT because an ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(slider->Create(WN_TRACKBAR_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE | WN_TBS_NOTICKS,
                                   WnRect{0, 0, 0, 0}, editor, nextId++));
        slider->SendMessage(WN_WM_SETFONT, 0, 0);
        // The range has to be known before Setup, which turns the argument's value into a
        // position: 0.75 in the range 0.5 to 1.5 with 100 steps lands on 25.
        slider->SetRange(minimum, maximum);
        slider->SetHideEdit(hideEdit);
        return slider->Setup(&nextId, entity, argument, SLD_ROW_HEIGHT, SLD_ROW_TOP, nullptr, steps, nullptr, 0, 0,
                             status);
    }
    // Writes to the entity directly, past the slider. A row that already exists shows the new
    // value after a Refresh.
    void setFloat(uint16_t argument, double value) {
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        d.u.d = value;
        ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(entity, argument, &d)));
    }
    // Reads the entity itself rather than the row, so a test sees what was really written. If the
    // query fails, the test is marked as failed and the data returned started out as zeros.
    RtData argument(uint16_t index) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RcShdrQueryArgument(entity, index, &d)));
        return d;
    }
    // Injects one event and pumps, so its effects are complete on return. The left button flag is
    // set for everything but the release, even for a move that no press came before.
    void mouse(uint32_t message, int x, int y) {
        WnTestInjectMouse(slider->m_hWnd, message, x, y, message == WN_WM_LBUTTONUP ? 0 : WN_MK_LBUTTON);
        sldPump();
    }
    RtEntity *entity = nullptr;
    SldEditor *editor = nullptr;
    RcShdrSliderEdit *slider = nullptr;
    unsigned nextId = 1000;
};

// ---- track bar

class SubeditSliderTrackBar : public SubeditSlider {
protected:
    // Adds a bare track bar, a child of the editor with id 7, beside the inherited fixture. No
    // slider row is made here, so the notices in the editor's log come from the bar alone.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SubeditSlider::SetUp());
        bar = WnCreateWindow(0, WN_TRACKBAR_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE | WN_TBS_NOTICKS, 10, 10, 200, 30,
                             editor->m_hWnd, (void *)7, nullptr, nullptr);
        ASSERT_NE(bar, nullptr);
        sldPump();
    }
    WnResult send(uint32_t message, WnWParam wp, WnLParam lp) { return WnSendMessage(bar, message, wp, lp); }
    WnWindow bar = nullptr;
};

// The rows run in order on one bar, and each starts from the state the row before it left. Moving
// or removing a row changes what the later ones should expect.
TEST_F(SubeditSliderTrackBar, MessagesKeepThePositionInTheRange) {
    struct Row {
        const char *name;
        uint32_t message;
        WnWParam wp;
        WnLParam lp;
        WnResult answer;
        int min, max, pos, page;
    };
    // Until a page size is given, the page is a fifth of the range: 100 gives 20, and 10 to 1000
    // gives 990 / 5 = 198. An empty range gives 1, not 0. The position is pulled into the new
    // range: with 10 to 60 it goes from 0 to 10, and with a maximum of 50 it drops from 2000 to
    // 50. After page size 7 is set, a range of 500 leaves it at 7.
    const Row rows[] = {
        {"a new bar", WN_TBM_GETPOS, 0, 0, 0, 0, 100, 0, 20},
        {"position inside", WN_TBM_SETPOS, 1, 40, 0, 0, 100, 40, 20},
        {"position past the end", WN_TBM_SETPOS, 1, 500, 0, 0, 100, 100, 20},
        {"position before the start", WN_TBM_SETPOS, 1, -5, 0, 0, 100, 0, 20},
        {"range packed in words", WN_TBM_SETRANGE, 1, WN_MAKELPARAM(10, 60), 0, 10, 60, 10, 10},
        {"maximum", WN_TBM_SETRANGEMAX, 1, 1000, 0, 10, 1000, 10, 198},
        {"minimum past the maximum takes it along", WN_TBM_SETRANGEMIN, 1, 2000, 0, 2000, 2000, 2000, 1},
        {"minimum", WN_TBM_SETRANGEMIN, 1, 0, 0, 0, 2000, 2000, 400},
        {"a smaller range moves the position", WN_TBM_SETRANGEMAX, 1, 50, 0, 0, 50, 50, 10},
        {"page size: the previous one", WN_TBM_SETPAGESIZE, 0, 7, 10, 0, 50, 50, 7},
        {"a given page stays with a new range", WN_TBM_SETRANGEMAX, 1, 500, 0, 0, 500, 50, 7},
        {"line size: the previous one", WN_TBM_SETLINESIZE, 0, 3, 1, 0, 500, 50, 7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The answer matters for the two size messages, which return the previous value (10 for
        // the page, 1 for the line). The state is read back afterwards, so every row checks the
        // whole of it and not just the part it changed.
        EXPECT_EQ(send(r.message, r.wp, r.lp), r.answer);
        EXPECT_EQ(send(WN_TBM_GETRANGEMIN, 0, 0), r.min);
        EXPECT_EQ(send(WN_TBM_GETRANGEMAX, 0, 0), r.max);
        EXPECT_EQ(send(WN_TBM_GETPOS, 0, 0), r.pos);
        EXPECT_EQ(send(WN_TBM_GETPAGESIZE, 0, 0), r.page);
    }
    EXPECT_EQ(send(WN_TBM_GETLINESIZE, 0, 0), 3);
    // With this answer a dialog leaves the arrow keys to the bar instead of moving the focus with
    // them.
    EXPECT_EQ(send(WN_WM_GETDLGCODE, 0, 0), (WnResult)WN_DLGC_WANTARROWS);
    // The thumb lies in the channel, further right for a larger position.
    WnRect channel{}, left{}, right{};
    // The last rows left the range at 0 to 500, so the positions 0 and 500 below are its two ends
    // and the thumb must stay inside the channel at both.
    send(WN_TBM_GETCHANNELRECT, 0, (WnLParam)&channel);
    send(WN_TBM_SETPOS, 1, 0);
    left = sldThumb(bar);
    send(WN_TBM_SETPOS, 1, 500);
    right = sldThumb(bar);
    EXPECT_GT(channel.right - channel.left, 100);
    EXPECT_GT(left.right, left.left);
    EXPECT_GE(left.left, channel.left);
    EXPECT_LE(right.right, channel.right);
    EXPECT_GT(right.left, left.left + 100);
}

TEST_F(SubeditSliderTrackBar, UserInputMovesThePositionAndTellsTheParent) {
    struct Step {
        // A further kind, c, presses in the channel beside the thumb: 3 pixels before it for a
        // negative value, 3 pixels after it otherwise.
        char kind;   // p press, m move (x from the thumb's left edge at the press), r release, k key
        int value;   // x offset or virtual key
    };
    struct Case {
        const char *name;
        int pos;
        std::vector<Step> steps;
        // The word "drag" stands for a string built at run time, since the position a drag reaches
        // depends on the pixel sizes. The other cases give the exact notices. In the keys case,
        // Down at position 100 cannot move and sends ENDTRACK alone, and Return sends nothing.
        const char *expected;
    };
    // Range 0..100, page 20: the thumb of position 50 is in the middle.
    const Case cases[] = {
        {"thumb dragged right and back", 50, {{'p', 2}, {'m', 40}, {'m', 40}, {'m', 2}, {'r', 2}}, "drag"},
        {"channel after the thumb", 50, {{'c', 1}, {'r', 0}}, "PAGEDOWN@70 ENDTRACK@70"},
        {"channel before the thumb", 50, {{'c', -1}, {'r', 0}}, "PAGEUP@30 ENDTRACK@30"},
        {"channel before a thumb at the start", 0, {{'c', -1}, {'r', 0}}, "ENDTRACK@0"},
        {"keys",
         50,
         {{'k', WN_VK_RIGHT}, {'k', WN_VK_LEFT}, {'k', WN_VK_UP}, {'k', WN_VK_NEXT}, {'k', WN_VK_PRIOR},
          {'k', WN_VK_END}, {'k', WN_VK_DOWN}, {'k', WN_VK_HOME}, {'k', WN_VK_RETURN}},
         "LINEDOWN@51 ENDTRACK@51 LINEUP@50 ENDTRACK@50 LINEUP@49 ENDTRACK@49 PAGEDOWN@69 ENDTRACK@69 "
         "PAGEUP@49 ENDTRACK@49 BOTTOM@100 ENDTRACK@100 ENDTRACK@100 TOP@0 ENDTRACK@0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the starting position before the log is cleared further down, so the log holds the
        // notices of the steps and nothing from the preparation.
        send(WN_TBM_SETPOS, 1, c.pos);
        // Measured once per case. The offsets of the steps therefore count from where the thumb
        // stood at the start, even after it has moved.
        const WnRect thumb = sldThumb(bar);
        const int y = (thumb.top + thumb.bottom) / 2;
        int track1 = -1, track2 = -1;
        editor->scrolls.clear();
        for (const Step &s : c.steps) {
            switch (s.kind) {
            case 'p': WnTestInjectMouse(bar, WN_WM_LBUTTONDOWN, thumb.left + s.value, y, WN_MK_LBUTTON); break;
            case 'm': WnTestInjectMouse(bar, WN_WM_MOUSEMOVE, thumb.left + s.value, y, WN_MK_LBUTTON); break;
            case 'r': WnTestInjectMouse(bar, WN_WM_LBUTTONUP, thumb.left, y, 0); break;
            case 'c':
                WnTestInjectMouse(bar, WN_WM_LBUTTONDOWN, s.value < 0 ? thumb.left - 3 : thumb.right + 3, y,
                                  WN_MK_LBUTTON);
                break;
            case 'k':
                // Key down moves the bar, and one ENDTRACK follows per press. From 50, Right gives
                // 51, Left 50, Up 49, Page Down 49 + 20 = 69 and Page Up 49 again.
                WnTestInjectKey(bar, WN_WM_KEYDOWN, (uint32_t)s.value, 0);
                WnTestInjectKey(bar, WN_WM_KEYUP, (uint32_t)s.value, 0);
                break;
            default: break;
            }
            sldPump();
            // Keeps the position after the first move to offset 40. The second move to the same
            // offset must add no notice, which the whole-string comparison below would reveal.
            if (s.kind == 'm' && s.value == 40) track1 = track1 < 0 ? sldPos(bar) : track1;
            if (s.kind == 'm' && s.value == 2) track2 = sldPos(bar);
        }
        // Whatever the case did, the bar must not keep the mouse captured, or later input would
        // still go to it.
        EXPECT_EQ(WnGetCapture(), nullptr);
        if (std::string(c.expected) == "drag") {
            // The thumb follows the cursor: one notice per new position, the
            // same position again sends nothing; back at the press point the
            // position is the one the drag started from.
            ASSERT_GT(track1, 50);
            // The press was at offset 2, so moving back to offset 2 is a shift of zero and must
            // give exactly the starting position, without rounding drift.
            EXPECT_EQ(track2, 50);
            EXPECT_EQ(editor->scrolls, "THUMBTRACK:" + std::to_string(track1) + "@" + std::to_string(track1) +
                                           " THUMBTRACK:50@50 THUMBPOSITION:50@50 ENDTRACK@50");
        } else {
            EXPECT_EQ(editor->scrolls, c.expected);
        }
    }
    EXPECT_EQ(WnGetFocus(), bar) << "a press gives the bar the focus";
}

TEST_F(SubeditSliderTrackBar, LostCaptureEndsTheDragAndQtInputReachesTheBar) {
    send(WN_TBM_SETPOS, 1, 50);
    WnRect thumb = sldThumb(bar);
    const int y = (thumb.top + thumb.bottom) / 2;
    WnTestInjectMouse(bar, WN_WM_LBUTTONDOWN, thumb.left + 2, y, WN_MK_LBUTTON);
    WnTestInjectMouse(bar, WN_WM_MOUSEMOVE, thumb.left + 30, y, WN_MK_LBUTTON);
    sldPump();
    const int moved = sldPos(bar);
    ASSERT_GT(moved, 50);
    editor->scrolls.clear();
    // The notices are checked without pumping in between, so the drag has to end inside this call.
    // The log was cleared just before to drop the THUMBTRACK of the move.
    WnReleaseCapture();
    EXPECT_EQ(editor->scrolls, "THUMBPOSITION:" + std::to_string(moved) + "@" + std::to_string(moved) + " ENDTRACK@" +
                                   std::to_string(moved));

    // Qt's own mouse and keys reach the bar as its messages.
    send(WN_TBM_SETPOS, 1, 50);
    // The drag moved the thumb, so it is measured again after the position is set back to 50. Its
    // middle height y has not changed and is used again.
    thumb = sldThumb(bar);
    editor->scrolls.clear();
    // The second argument is 0 for the press and 1 for the release; in the key calls the last
    // argument plays that part. The press 4 pixels past the thumb pages from 50 to 70, and the
    // Left key then steps to 69.
    ASSERT_TRUE(WnTestQtMouse(bar, 0, thumb.right + 4, y, 1));
    ASSERT_TRUE(WnTestQtMouse(bar, 1, thumb.right + 4, y, 1));
    sldPump();
    ASSERT_TRUE(WnTestQtKey(bar, 0x01000012 /* Qt::Key_Left */, "", 0, 0));
    ASSERT_TRUE(WnTestQtKey(bar, 0x01000012, "", 0, 1));
    sldPump();
    EXPECT_EQ(editor->scrolls, "PAGEDOWN@70 ENDTRACK@70 LINEUP@69 ENDTRACK@69");
}

TEST_F(SubeditSliderTrackBar, AHeldChannelPressRepeatsOnTheTimersClock) {
    WnRect channel{};
    send(WN_TBM_GETCHANNELRECT, 0, (WnLParam)&channel);
    const WnRect thumb = sldThumb(bar);
    // Near the far end of the channel, so the thumb has the full way to go from position 0 and
    // meets the cursor at 100.
    const int x = channel.right - 2, y = (thumb.top + thumb.bottom) / 2;
    // The clock is put under the test's control before the press, so the repeat timer started by
    // the press runs on it and no real time has to pass.
    WnTestSetClock(1000);
    WnTestInjectMouse(bar, WN_WM_LBUTTONDOWN, x, y, WN_MK_LBUTTON);
    sldPump();
    struct Tick {
        uint32_t ms;
        const char *expected;
    };
    // Page 20: the thumb pages toward the cursor and stops under it.
    const Tick ticks[] = {{299, "PAGEDOWN@20"},
                          {1, "PAGEDOWN@20 PAGEDOWN@40"},
                          {100, "PAGEDOWN@20 PAGEDOWN@40 PAGEDOWN@60"},
                          {100, "PAGEDOWN@20 PAGEDOWN@40 PAGEDOWN@60 PAGEDOWN@80"},
                          {100, "PAGEDOWN@20 PAGEDOWN@40 PAGEDOWN@60 PAGEDOWN@80 PAGEDOWN@100"},
                          {500, "PAGEDOWN@20 PAGEDOWN@40 PAGEDOWN@60 PAGEDOWN@80 PAGEDOWN@100"}};
    for (const Tick &t : ticks) {
        WnTestAdvanceClock(t.ms);
        // Advancing the clock is not enough; the repeats are handled when the queue is pumped.
        sldPump();
        EXPECT_EQ(editor->scrolls, t.expected) << t.ms;
    }
    WnTestInjectMouse(bar, WN_WM_LBUTTONUP, x, y, 0);
    sldPump();
    // After the release another 500 ms must bring no further page, which shows that the repeat
    // ended with the button.
    WnTestAdvanceClock(500);
    sldPump();
    // Later tests need the real clock. The checks above are EXPECTs, which carry on after a
    // failure, so this line is reached even when one of them fails.
    WnTestRealClock();
    EXPECT_EQ(editor->scrolls, std::string(ticks[5].expected) + " ENDTRACK@100");
}

// Uses a second bar next to the fixture's. It has the default range, so a press above the thumb at
// 50 pages by 20 to 30. The v in the log shows that the notices came as WM_VSCROLL.
TEST_F(SubeditSliderTrackBar, AVerticalBarHasItsLowEndAtTheTop) {
    WnWindow vertical = WnCreateWindow(0, WN_TRACKBAR_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE | WN_TBS_VERT, 250, 10, 30,
                                       200, editor->m_hWnd, (void *)8, nullptr, nullptr);
    ASSERT_NE(vertical, nullptr);
    WnSendMessage(vertical, WN_TBM_SETPOS, 1, 0);
    const WnRect top = sldThumb(vertical);
    WnSendMessage(vertical, WN_TBM_SETPOS, 1, 50);
    const WnRect middle = sldThumb(vertical);
    EXPECT_LT(top.top, middle.top);
    editor->scrolls.clear();
    WnTestInjectMouse(vertical, WN_WM_LBUTTONDOWN, (middle.left + middle.right) / 2, middle.top - 3, WN_MK_LBUTTON);
    WnTestInjectMouse(vertical, WN_WM_LBUTTONUP, (middle.left + middle.right) / 2, middle.top - 3, 0);
    sldPump();
    EXPECT_EQ(editor->scrolls, "vPAGEUP@30 vENDTRACK@30");
    WnDestroyWindow(vertical);
}

// ---- slider row

TEST_F(SubeditSlider, SetupPlacesTheValueAndBuildsTheRow) {
    setFloat(SLD_AMPLITUDE, 0.25);
    // Counted before the row exists, so the three new children can be told apart: slider, label
    // and edit.
    const int childrenBefore = sldChildCount(editor->m_hWnd);
    // This id goes to the slider, the following two to the label and the edit, and the counter
    // ends at firstId + 3, ready for the next row.
    const unsigned firstId = nextId;
    WcWnd *edit = makeRow(SLD_AMPLITUDE, 0, 0.0, 1.0, 1000);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit, slider->NumericEdit());
    // The position is the value's share of the range times the steps: 0.25 / 1.0 * 1000 = 250. One
    // step is then 1.0 / 1000 = 0.001.
    EXPECT_EQ(sldPos(slider->m_hWnd), 250);
    EXPECT_EQ(slider->SendMessage(WN_TBM_GETRANGEMAX), 1000);
    EXPECT_DOUBLE_EQ(slider->StepSize(), 0.001);
    EXPECT_EQ(sldText(edit), "0.25");
    // Label and edit: children of the editor, the next two ids.
    ASSERT_NE(slider->Label(), nullptr);
    EXPECT_EQ(sldChildCount(editor->m_hWnd), childrenBefore + 3);
    EXPECT_EQ(slider->Label()->GetDlgCtrlID(), (int)firstId + 1);
    EXPECT_EQ(edit->GetDlgCtrlID(), (int)firstId + 2);
    EXPECT_EQ(nextId, firstId + 3);
    // makeRow passes no label text, and the label then shows the name of the argument.
    EXPECT_EQ(sldText(slider->Label()), std::string((const char *)RiShaderIndexGetString(SLD_AMPLITUDE)));
    const uint32_t editStyle = edit->GetStyle();
    EXPECT_EQ(editStyle & (WN_WS_TABSTOP | WN_ES_AUTOHSCROLL | WN_ES_RIGHT),
              (uint32_t)(WN_WS_TABSTOP | WN_ES_AUTOHSCROLL | WN_ES_RIGHT));
    EXPECT_TRUE(edit->GetExStyle() & WN_WS_EX_CLIENTEDGE);
    // Label, slider, edit side by side in the row of the 400-pixel editor.
    const WnRect label = sldPlace(slider->Label()), bar = sldPlace(slider), field = sldPlace(edit);
    // Three equal slots with gaps of 10 fill the 400 pixels: 10 + 120 + 10 + 120 + 10 + 120 + 10.
    EXPECT_EQ(label.left, 10);
    EXPECT_EQ(label.right, 130);
    EXPECT_EQ(bar.left, 140);
    EXPECT_EQ(bar.right, 260);
    EXPECT_EQ(field.left, 270);
    EXPECT_EQ(field.right, 390);
    EXPECT_EQ(bar.top, SLD_ROW_TOP);
    EXPECT_EQ(bar.bottom - bar.top, SLD_ROW_HEIGHT);
    // Building a row displays the argument and must not look like an edit, so the editor hears
    // nothing.
    EXPECT_TRUE(editor->messages.empty());
}

TEST_F(SubeditSlider, RowsOfOtherRangesTypesAndLayouts) {
    struct Case {
        const char *name;
        uint16_t argument;
        double value, minimum, maximum;
        int steps, hideEdit;
        int pos;
        const char *shown;
        int sliderLeft, sliderRight;
    };
    // The position is (value - minimum) / (maximum - minimum) * steps: 0.25 * 100 = 25 for the
    // hidden edit, 7 / 20 * 40 = 14 for the integer. A value of 0.875 above the maximum 0.5 puts
    // the slider at its end while the edit still shows 0.875. An empty range, which would divide
    // by zero, gives position 0. With two slots the widths are 10 + 185 + 10 + 185 + 10.
    const Case cases[] = {
        // 100 x 0.29 comes out a rounding error below 29: still position 29,
        // the position a drag to 29 wrote 0.29 from.
        {"a value a rounding error below its position", SLD_AMPLITUDE, 0.29, 0.0, 1.0, 100, 0, 29, "0.29", 140, 260},
        {"hidden edit: two slots", SLD_AMPLITUDE, 0.75, 0.5, 1.5, 100, 1, 25, "0.75", 205, 390},
        {"a value beyond the maximum", SLD_AMPLITUDE, 0.875, 0.0, 0.5, 10, 0, 10, "0.875", 140, 260},
        {"an empty range", SLD_AMPLITUDE, 0.5, 0.5, 0.5, 100, 0, 0, "0.5", 140, 260},
        {"an integer", SLD_DETAIL, 7.0, 0.0, 20.0, 40, 0, 14, "7", 140, 260},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RtData d{};
        // The data must carry the argument's own type, and the value goes into the union member
        // that belongs to that type.
        d.type = c.argument == SLD_DETAIL ? RI_TYPE_NAT32 : RI_TYPE_FLOAT;
        if (d.type == RI_TYPE_NAT32) d.u.n32 = (RtNat32)c.value;
        else d.u.d = c.value;
        ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(entity, c.argument, &d)));
        WcWnd *edit = makeRow(c.argument, 0, c.minimum, c.maximum, c.steps, c.hideEdit);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(sldPos(slider->m_hWnd), c.pos);
        EXPECT_EQ(sldText(edit), c.shown);
        const WnRect bar = sldPlace(slider);
        EXPECT_EQ(bar.left, c.sliderLeft);
        EXPECT_EQ(bar.right, c.sliderRight);
        // A hidden edit still exists and holds the value as text; it just takes no width.
        if (c.hideEdit) EXPECT_EQ(sldPlace(edit).right - sldPlace(edit).left, 0);
        // makeRow overwrites the pointer, so the row of this case has to go before the next case
        // builds its own.
        delete slider;
        slider = nullptr;
    }
}

TEST_F(SubeditSlider, AVectorComponentKeepsTheOtherTwo) {
    // The axis of the "simple wood" shader, its y component in the row.
    RtEntity *wood = RiEntityCreateShader((RtConstGString) "Wood", (void *)(uintptr_t)2016);
    ASSERT_NE(wood, nullptr);
    const uint16_t axis = 2021;
    RtData v{};
    v.type = RI_TYPE_VECTOR;
    // Three different values, so a write that touched the wrong component, or all three, would
    // show up afterwards.
    v.u.dv[0] = 0.125, v.u.dv[1] = 0.5, v.u.dv[2] = 0.875;
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(wood, axis, &v)));
    slider = new RcShdrSliderEdit(1);
    ASSERT_TRUE(slider->Create(WN_TRACKBAR_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE | WN_TBS_NOTICKS, WnRect{0, 0, 0, 0},
                               editor, nextId++));
    // The link flag picks the y component out of the vector. No range was set on this slider, and
    // 0.5 at 100 steps gives 50, so the range in effect is 0 to 1.
    WcWnd *edit = slider->Setup(&nextId, wood, axis, SLD_ROW_HEIGHT, SLD_ROW_TOP, nullptr, 100, nullptr, 0,
                                RC_SHDR_LINK_Y);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(sldPos(slider->m_hWnd), 50);
    EXPECT_EQ(sldText(edit), "0.5");
    // Setting the text alone commits nothing; the Return key below makes the edit take the number.
    edit->SetWindowText("0.75");
    WnTestInjectKey(edit->m_hWnd, WN_WM_KEYDOWN, WN_VK_RETURN, 0);
    sldPump();
    RtData after{};
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrQueryArgument(wood, axis, &after)));
    EXPECT_DOUBLE_EQ(after.u.dv[0], 0.125);
    EXPECT_DOUBLE_EQ(after.u.dv[1], 0.75);
    EXPECT_DOUBLE_EQ(after.u.dv[2], 0.875);
    EXPECT_EQ(sldPos(slider->m_hWnd), 75);
    // A commit in the edit sends one message, with the value 0 that also closes a drag.
    EXPECT_EQ(editor->written(), "0");
    // The row works on the wood entity, so it goes before the entity does. TearDown destroys the
    // fixture's own entity and knows nothing of this one.
    delete slider;
    slider = nullptr;
    RiEntityDestroy(wood);
}

TEST_F(SubeditSlider, AnArgumentThatIsNoNumberGetsNoRow) {
    const int childrenBefore = sldChildCount(editor->m_hWnd);
    // Starts at 0, so a nonzero value afterwards was put there by the call.
    RtStatus status = 0;
    EXPECT_EQ(makeRow(SLD_COLOUR, 1, 0.0, 1.0, 100, 0, &status), nullptr);
    EXPECT_EQ(status, 0x40000102u);
    EXPECT_EQ(slider->Label(), nullptr);
    EXPECT_EQ(slider->NumericEdit(), nullptr);
    EXPECT_EQ(sldChildCount(editor->m_hWnd), childrenBefore + 1) << "only the slider itself";
    // The slider used id 1000. A refused Setup takes no ids for a label or an edit, so the counter
    // stops at 1001.
    EXPECT_EQ(nextId, 1001u);
    WnRect r{};
    slider->GetWindowRect(&r);
    EXPECT_EQ(r.right - r.left, 0);
    // The row stays empty and harmless.
    slider->Refresh();
    slider->Layout();
    // The slider was made with live update on, so a press that began a drag would lead to a
    // message to the editor at the release. The log must stay empty.
    WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONDOWN, 0, 0, WN_MK_LBUTTON);
    WnTestInjectMouse(slider->m_hWnd, WN_WM_LBUTTONUP, 0, 0, 0);
    sldPump();
    EXPECT_TRUE(editor->messages.empty());
    delete slider;
    slider = nullptr;

    // An argument the entity does not have: its failing status.
    status = 0;
    EXPECT_EQ(makeRow(0xFFFF, 1, 0.0, 1.0, 100, 0, &status), nullptr);
    EXPECT_TRUE(RI_STATUS_FAILED(status));
    EXPECT_EQ(slider->NumericEdit(), nullptr);
}

TEST_F(SubeditSlider, DragsWriteByTheirLiveUpdate) {
    struct Case {
        const char *name;
        int live;
        std::vector<int> moves;   // x offsets from the press point
        bool wrote;               // the argument ends at the last position
        bool onePerMove;          // every move to a new position wrote (live)
    };
    const Case cases[] = {
        {"live: a write per new position, one more at the release", 1, {5, 9, 9, 14, 20}, true, true},
        {"live: back where it started still closes with a write", 1, {8, 0}, true, true},
        {"without live update: one write at the release", 0, {5, 9, 14, 20}, true, false},
        {"without live update, back where it started: nothing", 0, {8, 0}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // From position 0: a move back to the press point is position 0
        // again whatever the pixels per position.
        setFloat(SLD_AMPLITUDE, 0.0);
        // Made anew for each case, because the live flag is given to the slider's constructor.
        ASSERT_NE(makeRow(SLD_AMPLITUDE, c.live, 0.0, 1.0, 1000), nullptr);
        const WnRect thumb = sldThumb(slider->m_hWnd);
        // The press is at the centre of the thumb, and the moves are offsets from there. At 1000
        // steps in a slider 120 pixels wide, one pixel is worth several positions, so different
        // offsets reach different positions.
        const int x0 = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
        editor->messages.clear();
        mouse(WN_WM_LBUTTONDOWN, x0, y);
        EXPECT_EQ(slider->Dragging(), 1);
        // The expected messages are built up along with the drag. For the live moves 5, 9, 9, 14,
        // 20 that gives "1111", as the repeated 9 changes nothing, and the release makes it
        // "11110".
        std::string expected;
        int previous = sldPos(slider->m_hWnd);
        for (int dx : c.moves) {
            mouse(WN_WM_MOUSEMOVE, x0 + dx, y);
            const int pos = sldPos(slider->m_hWnd);
            const double shown = pos * 0.001;
            // The edit follows the thumb during the drag.
            EXPECT_DOUBLE_EQ(slider->NumericEdit()->GetValue(), shown) << dx;
            if (pos != previous && c.live) expected += "1";
            // With live update the argument follows at every move. Without it the argument must
            // still be 0 in the middle of the drag, although the edit already shows the new
            // number.
            if (c.onePerMove) EXPECT_NEAR(argument(SLD_AMPLITUDE).u.d, shown, 1e-6) << dx;
            else EXPECT_DOUBLE_EQ(argument(SLD_AMPLITUDE).u.d, 0.0) << dx;
            previous = pos;
        }
        EXPECT_EQ(editor->written(), expected);
        mouse(WN_WM_LBUTTONUP, x0 + c.moves.back(), y);
        EXPECT_EQ(slider->Dragging(), 0);
        EXPECT_EQ(WnGetCapture(), nullptr);
        const int last = sldPos(slider->m_hWnd);
        if (c.wrote) {
            // The closing write of the release. A live drag sends it even when it ends where it
            // began, since positions in between were written; a drag without live update that
            // returns to its start wrote nothing and has nothing to close.
            expected += "0";
            EXPECT_NEAR(argument(SLD_AMPLITUDE).u.d, last * 0.001, 1e-6);
        } else {
            EXPECT_EQ(last, 0);
            EXPECT_DOUBLE_EQ(argument(SLD_AMPLITUDE).u.d, 0.0);
        }
        EXPECT_EQ(editor->written(), expected);
        char shown[64] = {0};
        // The expected text comes from RcEdit's own formatting of the value, so the test does not
        // depend on where the thumb lands at a given pixel width.
        ASSERT_TRUE(RcEdit::Format(RI_TYPE_FLOAT, last * 0.001, shown, sizeof shown));
        EXPECT_EQ(sldText(slider->NumericEdit()), shown);
        delete slider;
        slider = nullptr;
    }
}

TEST_F(SubeditSlider, AnIntegerDragsInStepsAndShowsWholeNumbers) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = 2;
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(entity, SLD_DETAIL, &d)));
    // 0..10 in 4 steps: positions stand for 0, 2.5, 5, 7.5 and 10.
    ASSERT_NE(makeRow(SLD_DETAIL, 1, 0.0, 10.0, 4), nullptr);
    // One step is 10 / 4 = 2.5 and the value 2 is 0.8 of a step. It shows as position 0, so a
    // value between two positions takes the lower one.
    EXPECT_EQ(sldPos(slider->m_hWnd), 0);
    // Moves the thumb to position 1 without going through the row, so that the drag below starts
    // from there.
    slider->SendMessage(WN_TBM_SETPOS, 1, 1);
    const WnRect thumb = sldThumb(slider->m_hWnd);
    const int x0 = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    WnRect channel{};
    slider->SendMessage(WN_TBM_GETCHANNELRECT, 0, (WnLParam)&channel);
    // The thumb can travel the channel's width less its own, and a quarter of that is the distance
    // between two of the five positions.
    const int stepPixels = (channel.right - channel.left - (thumb.right - thumb.left)) / 4;
    mouse(WN_WM_LBUTTONDOWN, x0, y);
    mouse(WN_WM_MOUSEMOVE, x0 + stepPixels, y);
    EXPECT_EQ(sldPos(slider->m_hWnd), 2);
    EXPECT_EQ(sldText(slider->NumericEdit()), "5");
    EXPECT_EQ(argument(SLD_DETAIL).u.n32, 5u);
    mouse(WN_WM_MOUSEMOVE, x0 + 2 * stepPixels, y);
    EXPECT_EQ(sldPos(slider->m_hWnd), 3);
    // Position 3 stands for 7.5. An integer argument drops the fraction, and the edit and the
    // argument must agree on 7.
    EXPECT_EQ(sldText(slider->NumericEdit()), "7");
    mouse(WN_WM_LBUTTONUP, x0 + 2 * stepPixels, y);
    EXPECT_EQ(argument(SLD_DETAIL).u.n32, 7u);
    // Two moves to new positions give 1 and 1, and the release gives the closing 0.
    EXPECT_EQ(editor->written(), "110");
}

TEST_F(SubeditSlider, ReleasesAndCaptureLossesOutsideAPlainDrag) {
    setFloat(SLD_AMPLITUDE, 0.0);
    ASSERT_NE(makeRow(SLD_AMPLITUDE, 1, 0.0, 1.0, 1000), nullptr);
    const WnRect thumb = sldThumb(slider->m_hWnd);
    const int x0 = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
    // A drag that loses the capture (the layer tells the window it had the
    // capture when it is let go): it ends with the closing write of the
    // position reached.
    mouse(WN_WM_LBUTTONDOWN, x0, y);
    mouse(WN_WM_MOUSEMOVE, x0 + 10, y);
    const int reached = sldPos(slider->m_hWnd);
    ASSERT_GT(reached, 0);
    // As in the track bar test, nothing is pumped before the checks, so the drag has to be over
    // when this call returns.
    WnReleaseCapture();
    EXPECT_EQ(slider->Dragging(), 0);
    EXPECT_EQ(editor->written(), "10");
    EXPECT_NEAR(argument(SLD_AMPLITUDE).u.d, reached * 0.001, 1e-6);
    // The track bar ended its tracking as well.
    const std::string end = "THUMBPOSITION:" + std::to_string(reached) + "@" + std::to_string(reached) +
                            " ENDTRACK@" + std::to_string(reached);
    // Compares the tail of the log, because the notices of the move come before it. Taking the
    // smaller of the two lengths keeps the start index from going below zero when the log is
    // shorter than the expected ending.
    EXPECT_EQ(editor->scrolls.substr(editor->scrolls.size() - std::min(editor->scrolls.size(), end.size())), end);
    // A release that no press of the slider began writes nothing, though
    // the applied flag of the last write is still set.
    editor->messages.clear();
    ASSERT_EQ(slider->Applied(), 1);
    mouse(WN_WM_LBUTTONUP, x0, y);
    EXPECT_TRUE(editor->messages.empty());
    // Moves without a press only move the cursor.
    mouse(WN_WM_MOUSEMOVE, x0 + 30, y);
    EXPECT_EQ(sldPos(slider->m_hWnd), reached);
    EXPECT_TRUE(editor->messages.empty());

    // The second press of a double click drags like a press.
    const WnRect now = sldThumb(slider->m_hWnd);
    const int x1 = (now.left + now.right) / 2;
    // A double click reports its second press with a message of its own. If the slider answered
    // plain presses alone, this drag would not start.
    mouse(WN_WM_LBUTTONDBLCLK, x1, y);
    EXPECT_EQ(slider->Dragging(), 1);
    mouse(WN_WM_MOUSEMOVE, x1 + 10, y);
    mouse(WN_WM_LBUTTONUP, x1 + 10, y);
    const int after = sldPos(slider->m_hWnd);
    EXPECT_GT(after, reached);
    EXPECT_NEAR(argument(SLD_AMPLITUDE).u.d, after * 0.001, 1e-6);
    EXPECT_EQ(editor->written(), "10");
}

TEST_F(SubeditSlider, ARefusedCommitShowsTheArgumentAgain) {
    // The amplitude takes no number above 1: the slider offers up to 4.
    setFloat(SLD_AMPLITUDE, 0.5);
    // One step is 4.0 / 400 = 0.01, so 0.5 sits at position 50. The typed 3 lies inside the
    // slider's range, so it is the argument that refuses it, not the limits of the row.
    WcWnd *edit = makeRow(SLD_AMPLITUDE, 1, 0.0, 4.0, 400);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(sldPos(slider->m_hWnd), 50);
    edit->SetWindowText("3");
    WnTestInjectKey(edit->m_hWnd, WN_WM_KEYDOWN, WN_VK_RETURN, 0);
    sldPump();
    // After the refusal the argument, the edit, the slider and the stored value must all be back
    // at 0.5; a row still showing 3 would disagree with the shader.
    EXPECT_DOUBLE_EQ(argument(SLD_AMPLITUDE).u.d, 0.5);
    EXPECT_EQ(sldText(edit), "0.5");
    EXPECT_EQ(sldPos(slider->m_hWnd), 50);
    EXPECT_DOUBLE_EQ(slider->Value(), 0.5);
}

TEST_F(SubeditSlider, ACommitInTheEditWritesAndMovesTheSlider) {
    setFloat(SLD_AMPLITUDE, 0.25);
    WcWnd *edit = makeRow(SLD_AMPLITUDE, 1, 0.0, 1.0, 1000);
    ASSERT_NE(edit, nullptr);
    struct Case {
        const char *typed;
        double value;
        int pos;
        const char *written;
    };
    // The same number typed twice writes and tells once. 7 is above the maximum, so it is brought
    // down to 1.0 and position 1000 before it is written.
    const Case cases[] = {{"0.5", 0.5, 500, "0"}, {"0.5", 0.5, 500, ""}, {"7", 1.0, 1000, "0"}, {"0.123", 0.123, 123, "0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        editor->messages.clear();
        edit->SetWindowText(c.typed);
        WnTestInjectKey(edit->m_hWnd, WN_WM_KEYDOWN, WN_VK_RETURN, 0);
        WnTestInjectKey(edit->m_hWnd, WN_WM_KEYUP, WN_VK_RETURN, 0);
        sldPump();
        EXPECT_NEAR(argument(SLD_AMPLITUDE).u.d, c.value, 1e-6);
        EXPECT_EQ(sldPos(slider->m_hWnd), c.pos);
        EXPECT_EQ(editor->written(), c.written);
    }
}

TEST_F(SubeditSlider, RefreshShowsTheArgumentWithoutWritingOrTelling) {
    setFloat(SLD_AMPLITUDE, 0.25);
    ASSERT_NE(makeRow(SLD_AMPLITUDE, 1, 0.0, 1.0, 1000), nullptr);
    // Changes the argument behind the row's back. The messages are cleared next, so anything in
    // the log later on would come from Refresh.
    setFloat(SLD_AMPLITUDE, 0.6);
    editor->messages.clear();
    slider->Refresh();
    sldPump();
    EXPECT_EQ(sldPos(slider->m_hWnd), 600);
    EXPECT_EQ(sldText(slider->NumericEdit()), "0.6");
    EXPECT_NEAR(slider->Value(), 0.6, 1e-6);
    EXPECT_TRUE(editor->messages.empty());
    // Nothing was written: applying the unchanged number writes nothing
    // either (the applied flag stayed clear).
    EXPECT_EQ(slider->Applied(), 0);
    // A refresh that left the applied flag set, or took its own change for the user's, would write
    // or tell the editor here.
    slider->ApplyValue(0);
    EXPECT_TRUE(editor->messages.empty());
    EXPECT_NEAR(argument(SLD_AMPLITUDE).u.d, 0.6, 1e-6);
}

TEST_F(SubeditSlider, TheEditorsResizeLaysTheRowOutAgain) {
    ASSERT_NE(makeRow(SLD_AMPLITUDE, 0, 0.0, 1.0, 100), nullptr);
    // Half the width. The row is a set of child windows placed by Layout, so resizing the editor
    // alone leaves them where they are.
    editor->MoveWindow(40, 40, 200, 300);
    EXPECT_EQ(sldPlace(slider).left, 140) << "nothing moves before the notice";
    RfSendGenMsgToWindow(slider, RFM_ID_PARENTNOTIFY, 1, 0, 0, 0);
    EXPECT_EQ(sldPlace(slider).left, 140) << "only value 0 lays out";
    RfSendGenMsgToWindow(slider, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
    // At 200 pixels the gaps are 5 and the slots 60: the label runs from 5 to 65, the slider from
    // 70 to 130, and the edit begins at 135.
    EXPECT_EQ(sldPlace(slider).left, 70);
    EXPECT_EQ(sldPlace(slider).right, 130);
    EXPECT_EQ(sldPlace(slider->NumericEdit()).left, 135);
    // A posted notice works the same (and its block is freed).
    editor->MoveWindow(40, 40, 400, 300);
    // The last argument, 1, posts the notice instead of sending it, so the new layout appears
    // after the pump.
    RfSendGenMsgToWindow(slider, RFM_ID_PARENTNOTIFY, 0, 0, 0, 1);
    sldPump();
    EXPECT_EQ(sldPlace(slider).left, 140);
}

TEST_F(SubeditSlider, InAControlEditorTheEditHasItsHelpAndAReleaseGivesBackTheFocus) {
    // A control editor has a tool tip of its own, unlike the plain editor of the fixture, so the
    // row can add its help there.
    auto *control = new RcCWnd;
    ASSERT_TRUE(control->Create(nullptr, "editor", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 400, 200}, editor, 500));
    WcWnd *tip = control->ToolTip().ToolTipGetWindow();
    ASSERT_NE(tip, nullptr);
    slider = new RcShdrSliderEdit(0);
    ASSERT_TRUE(slider->Create(WN_TRACKBAR_CLASS, "", WN_WS_CHILD | WN_WS_VISIBLE | WN_TBS_NOTICKS, WnRect{0, 0, 0, 0},
                               control, nextId++));
    ASSERT_NE(slider->Setup(&nextId, entity, SLD_AMPLITUDE, SLD_ROW_HEIGHT, SLD_ROW_TOP, nullptr, 100, "Amount", 0, 0),
              nullptr);
    EXPECT_EQ(sldText(slider->Label()), "Amount");
    // The row's own numeric edit carries the argument's help (the slider's
    // tip is the editor's to add).
    EXPECT_EQ(WnSendMessage(tip->m_hWnd, WN_TTM_GETTOOLCOUNT, 0, 0), 1);
    const WnRect thumb = sldThumb(slider->m_hWnd);
    mouse(WN_WM_LBUTTONDOWN, (thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2);
    // The press takes the focus to the slider, and the release hands it to the control editor, the
    // row's parent here, not to the fixture's editor.
    EXPECT_EQ(WnGetFocus(), slider->m_hWnd);
    mouse(WN_WM_LBUTTONUP, (thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2);
    EXPECT_EQ(WnGetFocus(), control->m_hWnd);
    // The slider is a child of the control window, so it is deleted while that window still
    // exists.
    delete slider;
    slider = nullptr;
    control->DestroyWindow();
}

// What the menu callback saw: the text and id of each entry in menu order, and the window the menu
// was opened for.
struct SldMenuSeen {
    std::vector<std::string> texts;
    std::vector<uint32_t> ids;
    WnWindow owner = nullptr;
};

// Answers the menu in place of a user. The entries are copied during the first call, while the
// menu is at hand, and the return value is the command that counts as picked.
int sldMenuAnswer(WnMenu menu, WnWindow owner, int call, void *context) {
    auto *seen = static_cast<SldMenuSeen *>(context);
    if (call == 0) {
        seen->owner = owner;
        for (int i = 0; i < WnGetMenuItemCount(menu); ++i) {
            char text[128] = {0};
            // Asked by position and not by id, so the texts and ids line up index by index for
            // whatever entries the menu has.
            WnGetMenuString(menu, (uint32_t)i, text, (int)sizeof text, WN_MF_BYPOSITION);
            seen->texts.push_back(text);
            seen->ids.push_back(WnGetMenuItemID(menu, i));
        }
    }
    return 10001;   // picking the maximum changes nothing
}

TEST_F(SubeditSlider, TheRightButtonShowsTheRange) {
    setFloat(SLD_AMPLITUDE, 0.25);
    ASSERT_NE(makeRow(SLD_AMPLITUDE, 1, -0.5, 2.25, 100), nullptr);
    SldMenuSeen seen;
    // Drops records left by earlier menus, so that the count of 1 below means exactly one menu
    // from this click.
    WnTestMenuTrackClear();
    WnTestSetMenuAnswer(sldMenuAnswer, &seen);
    WnTestInjectMouse(slider->m_hWnd, WN_WM_RBUTTONDOWN, 5, 5, WN_MK_RBUTTON);
    WnTestInjectMouse(slider->m_hWnd, WN_WM_RBUTTONUP, 5, 5, 0);
    sldPump();
    // The callback writes into a local of this test, so it is removed before that local goes away.
    WnTestSetMenuAnswer(nullptr, nullptr);
    ASSERT_EQ(WnTestMenuTrackCount(), 1);
    WnMenuTrackRecord record{};
    WnTestMenuTrackRecordGet(0, &record);
    // With these flags the picked command comes back as the result of the call and no command
    // message goes to the owner, so the editor does not have to know the ids.
    EXPECT_EQ(record.flags, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON);
    EXPECT_EQ(record.command, 10001u);
    EXPECT_EQ(seen.owner, editor->m_hWnd);
    // The minimum is the first entry and the maximum the third, with ids 10000 and 10001. The
    // entry between them is counted but not looked at.
    ASSERT_EQ(seen.ids.size(), 3u);
    EXPECT_EQ(seen.ids[0], 10000u);
    EXPECT_EQ(seen.ids[2], 10001u);
    // The limits appear with three decimals: -0.5 as -0.500 and 2.25 as 2.250.
    EXPECT_NE(seen.texts[0].find("-0.500"), std::string::npos) << seen.texts[0];
    EXPECT_NE(seen.texts[2].find("2.250"), std::string::npos) << seen.texts[2];
    EXPECT_TRUE(editor->messages.empty());
    EXPECT_NEAR(argument(SLD_AMPLITUDE).u.d, 0.25, 1e-6);
}

TEST_F(SubeditSlider, DeletingTheRowTakesItsWindowsAlong) {
    const int childrenBefore = sldChildCount(editor->m_hWnd);
    ASSERT_NE(makeRow(SLD_AMPLITUDE, 0, 0.0, 1.0, 100), nullptr);
    EXPECT_EQ(sldChildCount(editor->m_hWnd), childrenBefore + 3);
    delete slider;
    slider = nullptr;
    // Deleting the slider object must take the label and the edit with it, not just its own
    // window.
    EXPECT_EQ(sldChildCount(editor->m_hWnd), childrenBefore);
    // The editor's windows gone first: the row's objects still go cleanly.
    ASSERT_NE(makeRow(SLD_AMPLITUDE, 0, 0.0, 1.0, 100), nullptr);
    // Destroying the editor's window takes its child windows along, and the slider's handle is
    // then null. The C++ objects still exist, so deleting the row has to cope with windows that
    // are already gone, and so does TearDown with the editor.
    editor->DestroyWindow();
    EXPECT_EQ(slider->m_hWnd, nullptr);
    delete slider;
    slider = nullptr;
}

}   // namespace
