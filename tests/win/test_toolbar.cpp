// The tool bar: its buttons and their states through the messages, the
// buttons' rectangles, clicks of plain, check and check-group buttons as
// WM_COMMAND, the drop-down part as TBN_DROPDOWN, the hot item, custom
// draw's answers, the tool tips of the buttons with their text requests,
// the images added from a bitmap, and a parent that changes or destroys
// the bar while it handles a notification.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "winenv.h"

namespace toolbar_test {

using wintest::pumpAll;

// The parent: records the bar's commands and notifications as text and
// answers custom draw and text requests as the test says.
struct Parent {
    // Entries are separated by single spaces, in the order the messages arrived, so one string
    // comparison checks both content and order.
    std::string trace;
    WnWindow bar = nullptr;
    std::function<void(uint32_t, WnLParam)> during;   // runs inside WM_COMMAND / WM_NOTIFY
    bool drawTrace = false;   // custom draw goes into the trace
    // The answer to the custom draw's first stage. Zero asks for ordinary drawing with no further
    // notifications.
    WnResult prePaint = 0;
    // Called with the button's command id for the item stage, but only while drawTrace is set;
    // when empty the answer is 0.
    std::function<WnResult(uintptr_t)> itemPaint;
    // Handed to the tool tip as a pointer, so the text must outlive the tip. Null leaves the
    // request unanswered.
    const char *textA = nullptr;
    const uint16_t *textW = nullptr;
    // A copy of the last drop-down notification, kept for checks after the handler has returned.
    WnNmToolbar dropDown{};
};
// Points at the state of the BarWindow built last and is null after a BarWindow has been
// destroyed; parentProc then passes everything to the default procedure.
Parent *parent = nullptr;

// Uses parent without a test for null, so callers check it first, as parentProc does.
void add(const std::string &s) {
    if (!parent->trace.empty()) parent->trace += ' ';
    parent->trace += s;
}

WnResult parentProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (parent && m == WN_WM_COMMAND) {
        EXPECT_EQ((WnWindow)lp, parent->bar);
        // The command id is in the low word and the notification code in the high word: a click on
        // 101 gives "cmd:101/0".
        add("cmd:" + std::to_string(WN_LOWORD(wp)) + "/" + std::to_string(WN_HIWORD(wp)));
        // Called after the entry is written, so the trace is complete even if the callback
        // destroys the bar.
        if (parent->during) parent->during(m, lp);
        return 0;
    }
    if (parent && m == WN_WM_NOTIFY && lp) {
        auto *hdr = (WnNmHdr *)lp;
        // The codes are compared as signed numbers, since common control notification codes are
        // negative.
        int code = (int)hdr->code;
        if (code == WN_NM_CUSTOMDRAW) {
            auto *cd = (WnNmCustomDraw *)lp;
            EXPECT_EQ(hdr->hwndFrom, parent->bar);
            EXPECT_NE(cd->hdc, nullptr);
            // Without drawTrace the drawing stays out of the trace, so paints that happen during a
            // click do not disturb the expected strings.
            if (!parent->drawTrace) return cd->dwDrawStage == WN_CDDS_PREPAINT ? parent->prePaint : 0;
            switch (cd->dwDrawStage) {
            case WN_CDDS_PREPAINT: add("pre"); return parent->prePaint;
            case WN_CDDS_POSTPAINT: add("post"); return 0;
            case WN_CDDS_ITEMPREPAINT:
                add("item:" + std::to_string(cd->dwItemSpec) + "/" + std::to_string(cd->uItemState));
                return parent->itemPaint ? parent->itemPaint(cd->dwItemSpec) : 0;
            case WN_CDDS_ITEMPOSTPAINT: add("itempost:" + std::to_string(cd->dwItemSpec)); return 0;
            default: add("stage?"); return 0;
            }
        }
        if (code == WN_TBN_DROPDOWN) {
            EXPECT_EQ(hdr->hwndFrom, parent->bar);
            // Copied because lParam points at the sender's structure, which is only good during
            // the call.
            parent->dropDown = *(WnNmToolbar *)lp;
            add("drop:" + std::to_string(parent->dropDown.iItem));
            if (parent->during) parent->during(m, lp);
            return 0;
        }
        if (code == WN_TTN_NEEDTEXTA) {
            add("needA:" + std::to_string(hdr->idFrom));
            // Left alone when the test has no text; the wide request then follows, as the tool tip
            // test expects.
            if (parent->textA) ((WnNmTtDispInfo *)lp)->lpszText = (char *)parent->textA;
            return 0;
        }
        if (code == WN_TTN_NEEDTEXTW) {
            add("needW:" + std::to_string(hdr->idFrom));
            if (parent->textW) ((WnNmTtDispInfoW *)lp)->lpszText = parent->textW;
            return 0;
        }
        // Show and pop carry the command id of the button the tip belongs to, giving entries such
        // as "show:101".
        if (code == WN_TTN_SHOW) add("show:" + std::to_string(hdr->idFrom));
        else if (code == WN_TTN_POP) add("pop:" + std::to_string(hdr->idFrom));
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

constexpr int kBarId = 0xE800;

// For a separator, image is not a picture but a width in pixels, with 0 for the default. dwData is
// ten times the id, so 106 carries 1060 and a read-back can be told from a mixed-up entry.
WnTbButton button(int image, int id, uint8_t style, uint8_t state = WN_TBSTATE_ENABLED) {
    WnTbButton b{};
    b.iBitmap = image;
    b.idCommand = id;
    b.fsStyle = style;
    b.fsState = state;
    b.dwData = (uintptr_t)id * 10;
    return b;
}

// Plain 101, separator, check 102, a group 103 104 105, a 12-pixel
// separator, drop-down 106.
std::vector<WnTbButton> standardButtons() {
    // The tests also address buttons by index, counting separators: 101 is at 0, 102 at 2, the
    // group at 3 to 5 and 106 at 7. The separators have state 0, so they are not enabled.
    return {button(0, 101, WN_BTNS_BUTTON),     button(0, 0, WN_BTNS_SEP, 0),       button(1, 102, WN_BTNS_CHECK),
            button(2, 103, WN_BTNS_CHECKGROUP), button(3, 104, WN_BTNS_CHECKGROUP), button(4, 105, WN_BTNS_CHECKGROUP),
            button(12, 0, WN_BTNS_SEP, 0),      button(5, 106, WN_BTNS_DROPDOWN)};
}

// Owns a parent window with a tool bar in it and the record that parentProc writes to. Everything
// a test expects in the trace happens after the constructor, which clears it at the end.
struct BarWindow {
    Parent state;
    WnWindow window = nullptr, bar = nullptr;
    explicit BarWindow(uint32_t barStyle = WN_TBSTYLE_FLAT, bool addButtons = true) {
        wintest::registerClass("test_toolbar_parent", parentProc);
        // Set before the windows are created; parentProc uses the record from the first message
        // on.
        parent = &state;
        window = WnCreateWindow(0, "test_toolbar_parent", "parent", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 40, 40, 400,
                                200, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(window, nullptr);
        // Created with no size; TB_AUTOSIZE below gives the bar its width from the parent and its
        // height from the rows.
        bar = WnCreateWindow(0, WN_TOOLBARCLASSNAME, nullptr, WN_WS_CHILD | WN_WS_VISIBLE | barStyle, 0, 0, 0, 0, window,
                             (void *)(uintptr_t)kBarId, nullptr, nullptr);
        EXPECT_NE(bar, nullptr);
        state.bar = bar;
        // Has to come before the buttons: a bar told another structure size refuses to add any.
        WnSendMessage(bar, WN_TB_BUTTONSTRUCTSIZE, sizeof(WnTbButton), 0);
        if (addButtons) {
            std::vector<WnTbButton> b = standardButtons();
            EXPECT_EQ(WnSendMessage(bar, WN_TB_ADDBUTTONS, b.size(), (WnLParam)b.data()), 1);
        }
        WnSendMessage(bar, WN_TB_AUTOSIZE, 0, 0);
        pumpAll();
        // Drops whatever creation and the first paint may have recorded.
        state.trace.clear();
    }
    // Destroys only the parent window, which takes the bar along, so a test may have destroyed the
    // bar itself before. The global is cleared afterwards, while state is still alive.
    ~BarWindow() {
        WnDestroyWindow(window);
        parent = nullptr;
    }
    // Takes an index, not a command id. A hidden button has no rectangle, so asking for one here
    // fails the test.
    WnRect rect(int index) const {
        WnRect r{};
        EXPECT_EQ(WnSendMessage(bar, WN_TB_GETITEMRECT, (WnWParam)index, (WnLParam)&r), 1) << index;
        return r;
    }
    // Coordinates are relative to the bar. The queue is pumped at once, so the effects can be read
    // as soon as the call returns.
    void mouse(uint32_t message, int x, int y) {
        WnTestInjectMouse(bar, message, x, y, message == WN_WM_LBUTTONDOWN ? WN_MK_LBUTTON : 0);
        pumpAll();
    }
    void click(int x, int y) {
        mouse(WN_WM_LBUTTONDOWN, x, y);
        mouse(WN_WM_LBUTTONUP, x, y);
    }
    // Five pixels in lies inside even the default separator, which is 8 wide, and clear of the
    // arrow part of a drop-down button.
    void clickIndex(int index) {
        WnRect r = rect(index);
        click(r.left + 5, r.top + 5);
    }
    int buttonState(int id) const { return (int)WnSendMessage(bar, WN_TB_GETSTATE, (WnWParam)id, 0); }
};

// ---------------------------------------------------------------- buttons

TEST(Toolbar, ButtonsAndTheirStates) {
    BarWindow b;
    // Separators count as buttons.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_BUTTONCOUNT, 0, 0), 8);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_COMMANDTOINDEX, 104, 0), 4);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_COMMANDTOINDEX, 999, 0), -1);
    WnTbButton got{};
    ASSERT_EQ(WnSendMessage(b.bar, WN_TB_GETBUTTON, 7, (WnLParam)&got), 1);
    EXPECT_EQ(got.idCommand, 106);
    EXPECT_EQ(got.fsStyle, WN_BTNS_DROPDOWN);
    EXPECT_EQ(got.dwData, 1060u);
    // Index 8 is one past the last button.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETBUTTON, 8, (WnLParam)&got), 0);

    // The rows build on each other; state is what button 102 has after the message, even when the
    // message names another id.
    struct Step { uint32_t message; int id; WnLParam lp; WnResult answer; int state; };
    const int E = WN_TBSTATE_ENABLED, C = WN_TBSTATE_CHECKED, P = WN_TBSTATE_PRESSED, H = WN_TBSTATE_HIDDEN,
              I = WN_TBSTATE_INDETERMINATE;
    // Check, press, enable, hide and indeterminate each touch one bit: after the third row only
    // "checked" and "pressed" remain. TB_SETSTATE replaces them all at once. The last row names an
    // unknown button and must change nothing.
    const Step steps[] = {
        {WN_TB_CHECKBUTTON, 102, 1, 1, E | C},
        {WN_TB_PRESSBUTTON, 102, 1, 1, E | C | P},
        {WN_TB_ENABLEBUTTON, 102, 0, 1, C | P},
        {WN_TB_HIDEBUTTON, 102, 1, 1, C | P | H},
        {WN_TB_INDETERMINATE, 102, 1, 1, C | P | H | I},
        {WN_TB_SETSTATE, 102, E, 1, E},
        {WN_TB_CHECKBUTTON, 102, 0, 1, E},
        {WN_TB_CHECKBUTTON, 999, 1, 0, E},
    };
    struct Query { uint32_t message; int bit; };
    const Query queries[] = {{WN_TB_ISBUTTONENABLED, E}, {WN_TB_ISBUTTONCHECKED, C}, {WN_TB_ISBUTTONPRESSED, P},
                             {WN_TB_ISBUTTONHIDDEN, H}, {WN_TB_ISBUTTONINDETERMINATE, I}};
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << s.message << " lParam " << s.lp);
        EXPECT_EQ(WnSendMessage(b.bar, s.message, (WnWParam)s.id, s.lp), s.answer);
        EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETSTATE, 102, 0), s.state);
        // The single-bit queries must agree with the state word after each step, also for the bits
        // the step did not touch.
        for (const Query &q : queries)
            EXPECT_EQ(WnSendMessage(b.bar, q.message, 102, 0) != 0, (s.state & q.bit) != 0) << q.message;
    }
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETSTATE, 999, 0), -1);

    // Inserting and deleting by index; a struct size of another layout is refused.
    WnTbButton extra = button(0, 200, WN_BTNS_BUTTON);
    // Inserted at 1, the new button moves the later ones up by one, so 106 goes from 7 to 8 below.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_INSERTBUTTON, 1, (WnLParam)&extra), 1);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_COMMANDTOINDEX, 200, 0), 1);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_COMMANDTOINDEX, 106, 0), 8);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_DELETEBUTTON, 0, 0), 1);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_DELETEBUTTON, 99, 0), 0);
    // With button 0 deleted, the new one moves from 1 to 0.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_COMMANDTOINDEX, 200, 0), 0);
    // Any size other than the real one will do here; the two calls below must then be refused.
    WnSendMessage(b.bar, WN_TB_BUTTONSTRUCTSIZE, 20, 0);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_ADDBUTTONS, 1, (WnLParam)&extra), 0);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_INSERTBUTTON, 0, (WnLParam)&extra), 0);
    // Eight, plus the one inserted, less the one deleted; the refused calls added nothing.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_BUTTONCOUNT, 0, 0), 8);

    // Style words.
    EXPECT_NE(WnSendMessage(b.bar, WN_TB_GETSTYLE, 0, 0) & WN_TBSTYLE_FLAT, 0);
    WnSendMessage(b.bar, WN_TB_SETSTYLE, 0, WN_TBSTYLE_WRAPABLE);
    // Equal to the new value alone: the flat style is gone, and the answer holds no window style
    // bits.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETSTYLE, 0, 0), WN_TBSTYLE_WRAPABLE);
    EXPECT_NE(WnGetWindowStyle(b.bar) & WN_WS_CHILD, 0u) << "the window bits stay";
    // The answer is the previous extended style, none so far.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_SETEXTENDEDSTYLE, 0, WN_TBSTYLE_EX_DRAWDDARROWS), 0);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETEXTENDEDSTYLE, 0, 0), WN_TBSTYLE_EX_DRAWDDARROWS);
}

TEST(Toolbar, ButtonRectanglesFollowTheSizes) {
    BarWindow b;
    // Default button size 24 by 22; separators 8 pixels unless their
    // iBitmap gives a width.
    struct Expect { int index, left, right; };
    // The edges add up: 24 for the button, 8 for the default separator, four buttons up to 128,
    // then the separator of 12 up to 140.
    const Expect defaults[] = {{0, 0, 24}, {1, 24, 32}, {2, 32, 56}, {5, 104, 128}, {6, 128, 140}, {7, 140, 164}};
    for (const Expect &e : defaults) {
        SCOPED_TRACE(e.index);
        WnRect r = b.rect(e.index);
        EXPECT_EQ(r.left, e.left);
        EXPECT_EQ(r.right, e.right);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.bottom, 22);
    }
    WnRect byId{};
    // TB_GETRECT looks a button up by command id, TB_GETITEMRECT by index; 102 sits at index 2, so
    // the left edge must be the same 32.
    ASSERT_EQ(WnSendMessage(b.bar, WN_TB_GETRECT, 102, (WnLParam)&byId), 1);
    EXPECT_EQ(byId.left, 32);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETRECT, 999, (WnLParam)&byId), 0);
    // The bar lies across its parent's top, one row high.
    WnRect client{}, bar{};
    WnGetClientRect(b.window, &client);
    WnGetClientRect(b.bar, &bar);
    EXPECT_EQ(bar.right, client.right);
    EXPECT_EQ(bar.bottom, 22);

    // The drop-down arrow widens its button; a hidden button takes no room
    // and has no rectangle; a wrap starts a row.
    WnSendMessage(b.bar, WN_TB_SETEXTENDEDSTYLE, 0, WN_TBSTYLE_EX_DRAWDDARROWS);
    EXPECT_EQ(b.rect(7).right - b.rect(7).left, 24 + WN_TB_DROPDOWN_ARROW);
    WnSendMessage(b.bar, WN_TB_HIDEBUTTON, 102, 1);
    WnRect none{};
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETITEMRECT, 2, (WnLParam)&none), 0);
    // 103 moves from 56 to 32, into the place of the hidden 102.
    EXPECT_EQ(b.rect(3).left, 32);
    // The wrap bit belongs to the last button of a row, so it is 105 at index 5, after 104, that
    // starts the second one.
    WnSendMessage(b.bar, WN_TB_SETSTATE, 104, WN_TBSTATE_ENABLED | WN_TBSTATE_WRAP);
    EXPECT_EQ(b.rect(5).left, 0);
    EXPECT_EQ(b.rect(5).top, 22);
    WnSendMessage(b.bar, WN_TB_AUTOSIZE, 0, 0);
    WnGetClientRect(b.bar, &bar);
    // Two rows of 22 pixels.
    EXPECT_EQ(bar.bottom, 44);

    // Bitmap size grows the buttons to fit; the button size is taken as given.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_SETBITMAPSIZE, 0, WN_MAKELPARAM(24, 24)), 1);
    // The buttons are 8 wider and 7 higher than the bitmap: 24 + 8 = 32 and 24 + 7 = 31. The
    // default 24 by 22 fits an image of 16 by 15 in the same way.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETBUTTONSIZE, 0, 0), WN_MAKELPARAM(32, 31));
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_SETBUTTONSIZE, 0, WN_MAKELPARAM(40, 30)), 1);
    EXPECT_EQ(b.rect(0).right, 40);
    EXPECT_EQ(b.rect(0).bottom, 30);
}

// ---------------------------------------------------------------- clicks

TEST(Toolbar, ClicksCheckButtonsAndTellTheParent) {
    BarWindow b;
    const int E = WN_TBSTATE_ENABLED, C = WN_TBSTATE_CHECKED;
    // The rows build on each other, as the clicks change the check states for good.
    struct Step { int index; const char *trace; int states[5]; };   // states of 102..106 afterwards
    const Step steps[] = {
        {0, "cmd:101/0", {E, E, E, E, E}},
        {2, "cmd:102/0", {E | C, E, E, E, E}},
        {4, "cmd:104/0", {E | C, E, E | C, E, E}},
        {3, "cmd:103/0", {E | C, E | C, E, E, E}},
        {3, "cmd:103/0", {E | C, E | C, E, E, E}},   // a checked group button stays checked
        {2, "cmd:102/0", {E, E | C, E, E, E}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.index);
        b.state.trace.clear();
        b.clickIndex(s.index);
        EXPECT_EQ(b.state.trace, s.trace);
        // The array starts at 102, so id - 102 is the place of a button: 104 is at 2.
        for (int id = 102; id <= 106; ++id) EXPECT_EQ(b.buttonState(id), s.states[id - 102]) << id;
    }

    // Pressed while the button is down and the mouse over it; released
    // elsewhere, nothing happens.
    b.state.trace.clear();
    WnRect r = b.rect(0);
    b.mouse(WN_WM_LBUTTONDOWN, r.left + 3, r.top + 3);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_ISBUTTONPRESSED, 101, 0), 1);
    // A point outside the bar, which is 22 pixels high; the press has not been released yet.
    b.mouse(WN_WM_MOUSEMOVE, 300, 100);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_ISBUTTONPRESSED, 101, 0), 0);
    b.mouse(WN_WM_LBUTTONUP, 300, 100);
    EXPECT_EQ(b.state.trace, "");
    // A release outside the button must still give up the mouse capture, or later input would keep
    // going to the bar.
    EXPECT_EQ(WnGetCapture(), nullptr);
    // Disabled buttons and separators take no clicks.
    WnSendMessage(b.bar, WN_TB_ENABLEBUTTON, 101, 0);
    // The trace is not cleared in between, so the check below covers the abandoned press and both
    // of these clicks.
    b.clickIndex(0);
    b.clickIndex(1);
    EXPECT_EQ(b.state.trace, "");
}

TEST(Toolbar, DropDownPartNotifiesInsteadOfClicking) {
    struct Case { bool arrows; int dx; const char *trace; };   // dx from the button's left edge; < 0 from its right
    const Case cases[] = {
        {true, -3, "drop:106"},
        {true, 3, "cmd:106/0"},
        {false, 3, "drop:106"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        BarWindow b;
        // Set before the rectangle is read, because the arrow makes the button wider.
        if (c.arrows) WnSendMessage(b.bar, WN_TB_SETEXTENDEDSTYLE, 0, WN_TBSTYLE_EX_DRAWDDARROWS);
        WnRect r = b.rect(7);
        bool pressedDuring = false;
        // Asks the bar from inside the notification, the only time the pressed look can be seen:
        // it is gone again once the click is over.
        b.state.during = [&](uint32_t m, WnLParam) {
            if (m == WN_WM_NOTIFY) pressedDuring = WnSendMessage(b.bar, WN_TB_ISBUTTONPRESSED, 106, 0) != 0;
        };
        // Three pixels from the right edge falls on the arrow, three from the left on the button
        // proper. Without the arrow style the whole button drops down.
        b.click(c.dx < 0 ? r.right + c.dx : r.left + c.dx, r.top + 5);
        EXPECT_EQ(b.state.trace, c.trace);
        // The plain click has no drop-down notification to look at.
        if (c.trace[0] != 'd') continue;
        EXPECT_TRUE(pressedDuring) << "the button shows pressed while the parent handles it";
        EXPECT_EQ(WnSendMessage(b.bar, WN_TB_ISBUTTONPRESSED, 106, 0), 0);
        const WnNmToolbar &nm = b.state.dropDown;
        EXPECT_EQ(nm.hdr.idFrom, (uintptr_t)kBarId);
        EXPECT_EQ(nm.tbButton.idCommand, 106);
        // The rectangle in the notification is the whole button with its arrow, not the arrow part
        // alone.
        EXPECT_EQ(nm.rcButton.left, r.left);
        EXPECT_EQ(nm.rcButton.right, r.right);
    }
}

TEST(Toolbar, ParentMayChangeOrDestroyTheBarInANotification) {
    {
        // The parent reads the new check state and deletes the button it heard of.
        BarWindow b;
        // Also the answer for an unknown button, so a callback that never ran or came after a
        // deletion cannot pass for a real state.
        int seen = -1;
        b.state.during = [&](uint32_t, WnLParam) {
            seen = (int)WnSendMessage(b.bar, WN_TB_GETSTATE, 102, 0);
            WnSendMessage(b.bar, WN_TB_DELETEBUTTON, 2, 0);
        };
        b.clickIndex(2);
        // The check is already in place when the command arrives, so a parent can read the new
        // state from its handler.
        EXPECT_EQ(seen, WN_TBSTATE_ENABLED | WN_TBSTATE_CHECKED);
        EXPECT_EQ(WnSendMessage(b.bar, WN_TB_BUTTONCOUNT, 0, 0), 7);
        EXPECT_EQ(WnSendMessage(b.bar, WN_TB_COMMANDTOINDEX, 102, 0), -1);
        // Otherwise the next click would delete whatever is at index 2 by then.
        b.state.during = nullptr;
        b.clickIndex(3);   // 104 now sits at index 3
        // Both clicks are in the trace, as it was not cleared between them; the second id shows
        // that the bar goes by the new positions.
        EXPECT_EQ(b.state.trace, "cmd:102/0 cmd:104/0");
    }
    for (bool dropDown : {false, true}) {
        SCOPED_TRACE(dropDown);
        BarWindow b;
        // The bar disappears while it is still handling the click, so its code must not touch its
        // own data once the parent returns.
        b.state.during = [&](uint32_t, WnLParam) { WnDestroyWindow(b.bar); };
        b.clickIndex(dropDown ? 7 : 0);
        EXPECT_FALSE(WnIsWindow(b.bar));
        // The window that took the capture is gone, and the capture must have gone with it.
        EXPECT_EQ(WnGetCapture(), nullptr);
        EXPECT_EQ(b.state.trace, dropDown ? "drop:106" : "cmd:101/0");
    }
}

TEST(Toolbar, HotItemFollowsTheMouseOnFlatBars) {
    BarWindow b;
    // A stopped clock lets the test decide when the timed check for the mouse runs.
    WnTestSetClock(1000);
    WnSendMessage(b.bar, WN_TB_ENABLEBUTTON, 105, 0);
    struct Step { int index; int hot; };   // the mouse over a button (-1: off the buttons, in the bar)
    // Index 1 is a separator and index 5 the disabled 105; the mouse over either leaves nothing
    // hot.
    const Step steps[] = {{0, 0}, {2, 2}, {1, -1}, {5, -1}, {4, 4}, {-1, -1}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.index);
        if (s.index >= 0) {
            WnRect r = b.rect(s.index);
            b.mouse(WN_WM_MOUSEMOVE, r.left + 2, r.top + 2);
        } else {
            // Right of the last button, which ends at 164, but still on the bar.
            b.mouse(WN_WM_MOUSEMOVE, 390, 5);
        }
        EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETHOTITEM, 0, 0), s.hot);
    }
    // The answer is the previous hot item: -1 after the last mouse step, then 3 for the next call.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_SETHOTITEM, 3, 0), -1);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_SETHOTITEM, 1, 0), 3);   // a separator is never hot
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETHOTITEM, 0, 0), -1);
    // The mouse leaves the bar: the hot item goes with the next check.
    WnSendMessage(b.bar, WN_TB_SETHOTITEM, 0, 0);
    // Only the cursor position changes and no mouse message reaches the bar, so it has to notice
    // by itself when its timer comes.
    WnTestSetCursorPos(5, 600);
    WnTestAdvanceClock(260);
    pumpAll();
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETHOTITEM, 0, 0), -1);
    // The clock is shared by the whole test program, so it is set running again here.
    WnTestRealClock();

    // Built while b is still alive, so parent now points at this one's state. It is destroyed
    // first and leaves the global null, which parentProc allows for when b follows.
    BarWindow raised(0);
    WnRect r = raised.rect(0);
    raised.mouse(WN_WM_MOUSEMOVE, r.left + 2, r.top + 2);
    EXPECT_EQ(WnSendMessage(raised.bar, WN_TB_GETHOTITEM, 0, 0), -1) << "only flat bars track";
}

// ---------------------------------------------------------------- custom draw

TEST(Toolbar, CustomDrawAnswersAreHonoured) {
    // drawn: whether the checked button 102 shows on the bar's background.
    struct Case { WnResult pre; uintptr_t skip; uintptr_t post; const char *trace; bool drawn; };
    // Separators get no item stage. After the slash comes the item state: 8 for the checked 102
    // and 4 for the disabled 103.
    const char *all = "pre item:101/0 item:102/8 item:103/4 item:104/0 item:105/0 item:106/0";
    // In the second row skipping the whole bar wins over the wish for item notifications. In the
    // last row 102 is skipped, while 104 asks for its own end stage, which comes before the next
    // item; the final "post" comes from the first answer.
    const Case cases[] = {
        {0, 0, 0, "pre", true},
        {WN_CDRF_SKIPDEFAULT | WN_CDRF_NOTIFYITEMDRAW, 0, 0, "pre", false},
        {WN_CDRF_NOTIFYITEMDRAW, 0, 0, all, true},
        {WN_CDRF_NOTIFYITEMDRAW | WN_CDRF_NOTIFYPOSTPAINT, 102, 104,
         "pre item:101/0 item:102/8 item:103/4 item:104/0 itempost:104 item:105/0 item:106/0 post", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        BarWindow b;
        WnSendMessage(b.bar, WN_TB_CHECKBUTTON, 102, 1);
        WnSendMessage(b.bar, WN_TB_ENABLEBUTTON, 103, 0);
        b.state.prePaint = c.pre;
        b.state.drawTrace = true;
        b.state.itemPaint = [&](uintptr_t id) -> WnResult {
            // The zeros in the table match no button, since buttons with an id of 0 are separators
            // and are not asked about.
            return id == c.skip ? WN_CDRF_SKIPDEFAULT : id == c.post ? WN_CDRF_NOTIFYPOSTPAINT : 0;
        };
        b.state.trace.clear();
        WnInvalidateRect(b.bar, nullptr, 1);
        // Paints within the call, so the trace can be compared right after it.
        WnUpdateWindow(b.bar);
        EXPECT_EQ(b.state.trace, c.trace);
        WnRect r = b.rect(2);
        int w = r.right - r.left, h = r.bottom - r.top;
        std::vector<uint32_t> px((size_t)w * h);
        uint32_t background = 0;
        ASSERT_TRUE(WnTestReadSurface(b.bar, r.left, r.top, w, h, px.data()));
        // One pixel of the bare bar, beyond the last button, serves as the background colour.
        ASSERT_TRUE(WnTestReadSurface(b.bar, 390, 5, 1, 1, &background));
        // The button counts as drawn as soon as one of its pixels differs from the background.
        EXPECT_EQ(std::count(px.begin(), px.end(), background) != (ptrdiff_t)px.size(), c.drawn);
    }
}

// ---------------------------------------------------------------- tool tips

TEST(Toolbar, ToolTipsAskTheParentForTheButtonsTexts) {
    BarWindow b(WN_TBSTYLE_FLAT | WN_TBSTYLE_TOOLTIPS);
    WnWindow tip = (WnWindow)WnSendMessage(b.bar, WN_TB_GETTOOLTIPS, 0, 0);
    ASSERT_NE(tip, nullptr);
    // The two separators among the eight buttons get no tool.
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_GETTOOLCOUNT, 0, 0), 6) << "a tool per button that is no separator";
    WnSendMessage(b.bar, WN_TB_HIDEBUTTON, 105, 1);
    // Hiding 105 takes its tool away as well.
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_GETTOOLCOUNT, 0, 0), 5);

    // Ends with a zero and holds a character beyond ASCII, which the narrow request could not be
    // relied on to carry.
    static const uint16_t wide[] = {'W', 0xE9, 0};
    struct Case { int index; const char *textA; const uint16_t *textW; const char *trace; };
    const Case cases[] = {
        {0, "Open", nullptr, "needA:101 show:101"},
        {2, nullptr, wide, "needA:102 needW:102 show:102"},
        {3, nullptr, nullptr, "needA:103 needW:103"},   // no text: no tip
    };
    WnTestSetClock(1000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        // Leaves the button and lets plenty of time pass, so that a tip from the previous round is
        // gone before the next one starts.
        b.mouse(WN_WM_MOUSEMOVE, 390, 5);
        WnTestAdvanceClock(6000);
        pumpAll();
        b.state.textA = c.textA;
        b.state.textW = c.textW;
        // Cleared only after the wait, so that the pop of the previous tip stays out of this
        // round's trace.
        b.state.trace.clear();
        WnRect r = b.rect(c.index);
        b.mouse(WN_WM_MOUSEMOVE, r.left + 4, r.top + 4);
        // Long enough for the delay before a tip shows.
        WnTestAdvanceClock(600);
        pumpAll();
        EXPECT_EQ(b.state.trace, c.trace);
        // A tip shows only if one of the two requests was answered.
        EXPECT_EQ(WnIsWindowVisible(tip) != 0, c.textA || c.textW);
    }
    // A press relayed to the control hides the tip.
    b.state.textA = "Check";
    WnRect r = b.rect(2);
    b.mouse(WN_WM_MOUSEMOVE, r.left + 4, r.top + 4);
    WnTestAdvanceClock(600);
    pumpAll();
    ASSERT_TRUE(WnIsWindowVisible(tip));
    b.state.trace.clear();
    b.mouse(WN_WM_LBUTTONDOWN, r.left + 4, r.top + 4);
    EXPECT_FALSE(WnIsWindowVisible(tip));
    b.mouse(WN_WM_LBUTTONUP, r.left + 4, r.top + 4);
    // The tip goes at the press and the command follows at the release, in that order.
    EXPECT_EQ(b.state.trace, "pop:102 cmd:102/0");
    WnTestRealClock();

    // Another control takes the tools; the bar's own keeps none.
    WnWindow other = WnCreateWindow(0, WN_TOOLTIPS_CLASS, nullptr, WN_WS_POPUP | WN_TTS_ALWAYSTIP, 0, 0, 0, 0, b.window,
                                    nullptr, nullptr, nullptr);
    // The tools move to the new control: five, because 105 is still hidden.
    WnSendMessage(b.bar, WN_TB_SETTOOLTIPS, (WnWParam)other, 0);
    EXPECT_EQ((WnWindow)WnSendMessage(b.bar, WN_TB_GETTOOLTIPS, 0, 0), other);
    EXPECT_EQ(WnSendMessage(other, WN_TTM_GETTOOLCOUNT, 0, 0), 5);
    EXPECT_EQ(WnSendMessage(tip, WN_TTM_GETTOOLCOUNT, 0, 0), 0);
    WnDestroyWindow(b.bar);
    EXPECT_FALSE(WnIsWindow(tip)) << "the bar's own control goes with it";
    EXPECT_EQ(WnSendMessage(other, WN_TTM_GETTOOLCOUNT, 0, 0), 0) << "a given control forgets the bar's tools";
    // Not the bar's to destroy, so the test does it.
    WnDestroyWindow(other);
}

// ---------------------------------------------------------------- images

TEST(Toolbar, BitmapsAddImagesToTheBarsList) {
    BarWindow b;
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_GETIMAGELIST, 0, 0), 0);
    WnDc screen = WnGetDC(nullptr);
    // Wide enough for three images of 16 by 15, the count passed with each call below.
    WnBitmap strip = WnCreateCompatibleBitmap(screen, 48, 15);
    WnReleaseDC(nullptr, screen);
    // With no instance, the second field is the bitmap's handle rather than a resource id.
    WnTbAddBitmap add{nullptr, (uintptr_t)strip};
    // The answer is the index of the first image added: 0 for the first three, 3 for the same
    // strip added again, six images in all.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_ADDBITMAP, 3, (WnLParam)&add), 0);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_ADDBITMAP, 3, (WnLParam)&add), 3);
    auto own = (WnImageList)WnSendMessage(b.bar, WN_TB_GETIMAGELIST, 0, 0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(WnImageList_GetImageCount(own), 6);
    int cx = 0, cy = 0;
    ASSERT_TRUE(WnImageList_GetIconSize(own, &cx, &cy));
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 15);
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_SETBITMAPSIZE, 0, WN_MAKELPARAM(20, 20)), 0) << "images are cut already";
    // With an instance, the number names a resource; none is found, and the bar answers -1.
    WnTbAddBitmap missing{(WnInstance)&add, 4711};
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_ADDBITMAP, 1, (WnLParam)&missing), -1);

    // A list of the caller's replaces it for drawing; the caller keeps it.
    WnImageList mine = WnImageList_Create(16, 16, WN_ILC_COLOR24 | WN_ILC_MASK, 1, 1);
    // Expected to be 0 even though the bar already has a list made from the bitmaps.
    EXPECT_EQ(WnSendMessage(b.bar, WN_TB_SETIMAGELIST, 0, (WnLParam)mine), 0);
    EXPECT_EQ((WnImageList)WnSendMessage(b.bar, WN_TB_GETIMAGELIST, 0, 0), mine);
    // The buttons name images 0 to 5 while this list is empty, so a paint here has to cope with
    // indexes that are not there.
    WnUpdateWindow(b.bar);
    WnDestroyWindow(b.bar);
    // A count of -1 marks a list that no longer exists, while the caller's list below still
    // answers with its 0 images.
    EXPECT_EQ(WnImageList_GetImageCount(own), -1) << "the bar's own list goes with it";
    EXPECT_EQ(WnImageList_GetImageCount(mine), 0);
    EXPECT_TRUE(WnImageList_Destroy(mine));
    WnDeleteObject(strip);
}

}   // namespace toolbar_test
