// The button bar: its window made by the kind's create function, the layouts
// (grid filled by columns or rows, two rows or columns, cross, two buttons),
// padding, captions and bitmap sizing, click reports (toggle buttons once in
// a row, auto-repeat while held on the test clock) and the setters that
// reach every button of an identifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_host.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfbuttons.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"

namespace buttonstest {

// The bar's usual client size. The width splits evenly into two or three cells (150 or 100), while
// 200 / 3 is cut to 66, so three rows leave two pixels unused at the bottom.
constexpr int32_t kW = 300, kH = 200;

// One click report as the parent got it. Equality takes in the window as well as the identifier,
// because several buttons may share an identifier.
struct Click {
    intptr_t id;
    WnWindow window;
    bool operator==(const Click &o) const { return id == o.id && window == o.window; }
};

// A framework parent that records the bar's click reports.
class ClickParent : public fwtest::FrameworkHost {
public:
    std::vector<Click> clicks;
    // The first value carries the identifier given in the button's description (not the control
    // id), the second the button's window handle. Other user messages are answered with 0 too but
    // leave no trace.
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue) override {
        if (id == RC_BUTTONS_CLICKED) clicks.push_back(Click{(intptr_t)a, (WnWindow)b});
        return 0;
    }
};

// Empties the queue without waiting. Tests call it after advancing the test clock, so that
// whatever became due is handled before they look at the result.
void pump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
}

using Rect = fwtest::Box;

// Gives each test a fresh bar inside a recording parent. Tests address buttons by position in
// order of adding, counted from 0, while the widget's setters take the identifier.
class FwButtons : public FwApplication {
protected:
    ClickParent parent;
    RcWidgetButtons *widget = nullptr;
    WcBitmap bitmap;   // 16 x 8

    // A fatal assertion inside the base SetUp returns from that function alone, so the failure has
    // to be asked for here before windows are made.
    void SetUp() override {
        FwApplication::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "bar parent", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                    0));
        widget = new RcWidgetButtons;
        ASSERT_EQ(widget->Create(&parent, "bar", 1), 0u);
        ASSERT_NE(bar(), nullptr);
        bar()->MoveWindow(0, 0, kW, kH);
        // The screen's device context is needed just to make the bitmap and goes back at once. The
        // handle stays attached to the member until TearDown deletes it.
        WnDc screen = WnGetDC(nullptr);
        bitmap.Attach(WnCreateCompatibleBitmap(screen, 16, 8));
        WnReleaseDC(nullptr, screen);
    }
    // The order matters: the bar goes before the parent window it sits in, and the bitmap is
    // deleted once the buttons showing it are gone. The widget may be null here, when SetUp
    // stopped early or a test deleted it itself.
    void TearDown() override {
        delete widget;
        widget = nullptr;
        if (parent.m_hWnd) parent.DestroyWindow();
        bitmap.DeleteObject();
        FwApplication::TearDown();
    }

    // Asks the widget each time instead of keeping a pointer, since some tests replace the widget
    // half-way. Null without a widget or when its window is of another class.
    RcButtons *bar() const { return widget ? dynamic_cast<RcButtons *>(widget->GetWindow()) : nullptr; }

    // Adds one button from a description that lives for this call only. The bitmap is passed by
    // address and belongs to the fixture, so it outlasts the buttons. The status is returned for
    // the caller to assert.
    RtStatus add(int id, unsigned style = 0, const char *label = nullptr, RcRect padding = RcRect(),
                 bool withBitmap = false) {
        RcButtonConfig config;
        config.SetID(id);
        config.SetStyle(style);
        config.SetLabel(label);
        config.SetPadding(padding);
        if (withBitmap) config.SetBitmap(&bitmap);
        return widget->AddButton(&config);
    }
    // Identifiers run from 1, so the button at position i has identifier i + 1. A failed assertion
    // leaves this helper but not the calling test, which is why the layout test checks the count
    // afterwards.
    void addPlain(int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(add(i + 1), 0u);
    }

    // A window's rectangle in the bar's client coordinates.
    Rect rectOf(WcWnd *window) const { return fwtest::boxIn(window->m_hWnd, bar()->m_hWnd); }
    // For a button the layout has not placed this is the empty rectangle {0, 0, 0, 0}, which the
    // layout tables use as their expectation.
    Rect buttonRect(int i) const { return rectOf(bar()->GetButton(i)->m_window); }
    Rect captionRect(int i) const { return rectOf(bar()->GetButton(i)->m_caption); }
    WnWindow buttonWindow(int i) const { return bar()->GetButton(i)->m_window->m_hWnd; }
};

TEST_F(FwButtons, CreateFunctionMakesTheBarWindowAndButtonsTakeIdsFrom1000) {
    EXPECT_EQ(widget->GetBaseType(), 11);
    char text[16] = {};
    bar()->GetWindowText(text, (int)sizeof text);
    EXPECT_STREQ(text, "bar");
    // One row is the layout of a bar nobody has set one on.
    EXPECT_EQ(bar()->GetLayout(), 1u);
    ASSERT_EQ(add(7, 0, "Go"), 0u);
    ASSERT_EQ(add(8, RC_BUTTON_TOGGLE | RC_BUTTON_CHECKED, nullptr, RcRect(), true), 0u);
    // A null description is accepted with status 0 and adds nothing: the count below stays at 2.
    EXPECT_EQ(widget->AddButton(nullptr), 0u);
    ASSERT_EQ(bar()->GetButtonCount(), 2);
    // Control ids follow the order of adding, 1000 and then 1001, and have nothing to do with the
    // identifiers 7 and 8 of the descriptions.
    EXPECT_EQ(WnGetDlgCtrlID(buttonWindow(0)), 1000);
    EXPECT_EQ(WnGetDlgCtrlID(buttonWindow(1)), 1001);
    EXPECT_EQ(bar()->GetButton(0)->m_id, 7);
    // A plain push button with its label; a push-like automatic radio
    // button, checked, showing the bitmap.
    EXPECT_EQ(WnGetWindowStyle(buttonWindow(0)), 0x50000000u);
    // The bitmap style is not asked for in the description's style; it comes with the bitmap. The
    // first button, without one, lacks it.
    EXPECT_EQ(WnGetWindowStyle(buttonWindow(1)), 0x50001009u | WN_BS_BITMAP);
    bar()->GetButton(0)->m_window->GetWindowText(text, (int)sizeof text);
    EXPECT_STREQ(text, "Go");
    // The label goes to two windows, the button and its separate caption, even though this layout
    // does not show captions.
    bar()->GetButton(0)->m_caption->GetWindowText(text, (int)sizeof text);
    EXPECT_STREQ(text, "Go");
    EXPECT_EQ(WnSendMessage(buttonWindow(1), WN_BM_GETCHECK, 0, 0), WN_BST_CHECKED);
    EXPECT_EQ(WnSendMessage(buttonWindow(1), WN_BM_GETIMAGE, WN_IMAGE_BITMAP, 0), (WnLParam)bitmap.m_hObject);
    EXPECT_EQ(WnSendMessage(buttonWindow(0), WN_BM_GETIMAGE, WN_IMAGE_BITMAP, 0), 0);
}

TEST_F(FwButtons, LayoutsPlaceTheButtonsInTheirCells) {
    // One layout with the rectangles expected for its buttons, in order of adding. There must be
    // as many rectangles as buttons, since the loop below indexes them by button.
    struct Case {
        const char *name;
        unsigned layout;
        int count;
        std::vector<Rect> rects;   // empty rectangles: not placed
    };
    // Cells come from whole-number division. Five buttons in two rows need 5 / 2 + 1 = 3 columns,
    // giving cells of 300 / 3 by 200 / 2. The cross uses a grid of three by three, filled top,
    // right, bottom, left, and overrides row and column bits set with it. The two-button layouts
    // keep a size of 40 x 40 and push the second button to the far edge: 300 - 40 = 260 across,
    // 200 - 40 = 160 down.
    const Case cases[] = {
        {"one row", 0x01, 3, {{0, 0, 100, 200}, {100, 0, 100, 200}, {200, 0, 100, 200}}},
        {"one column", 0x02, 3, {{0, 0, 300, 66}, {0, 66, 300, 66}, {0, 132, 300, 66}}},
        {"two rows, by columns", 0x10, 5,
         {{0, 0, 100, 100}, {0, 100, 100, 100}, {100, 0, 100, 100}, {100, 100, 100, 100}, {200, 0, 100, 100}}},
        {"two rows, by rows", 0x12, 5,
         {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}, {0, 100, 100, 100}, {100, 100, 100, 100}}},
        // count / 2 + 1 rows: an even count leaves the last row empty.
        {"two columns, by columns", 0x20, 4, {{0, 0, 150, 66}, {0, 66, 150, 66}, {0, 132, 150, 66}, {150, 0, 150, 66}}},
        {"two columns, by rows", 0x22, 4, {{0, 0, 150, 66}, {150, 0, 150, 66}, {0, 66, 150, 66}, {150, 66, 150, 66}}},
        {"cross", 0x40, 4, {{100, 0, 100, 66}, {200, 66, 100, 66}, {100, 132, 100, 66}, {0, 66, 100, 66}}},
        {"cross over the others", 0x52, 4,
         {{100, 0, 100, 66}, {200, 66, 100, 66}, {100, 132, 100, 66}, {0, 66, 100, 66}}},
        {"cross of three", 0x40, 3, {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"two buttons across", 0x04, 2, {{0, 0, 40, 40}, {260, 0, 40, 40}}},
        {"two buttons down", 0x06, 2, {{0, 0, 40, 40}, {0, 160, 40, 40}}},
        // The first two were placed when the second came; the third
        // lays out nothing.
        {"two-button layout with three", 0x04, 3, {{0, 0, 40, 40}, {260, 0, 40, 40}, {0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a new bar, so no button or layout carries over from the case
        // before. The pointer is replaced straight away, so a failing assertion below cannot make
        // TearDown delete the old widget again.
        delete widget;
        widget = new RcWidgetButtons;
        ASSERT_EQ(widget->Create(&parent, "bar", 1), 0u);
        bar()->MoveWindow(0, 0, kW, kH);
        // The layout first: with it the buttons are laid out as they come.
        ASSERT_EQ(widget->SetLayout(c.layout), 0u);
        addPlain(c.count);
        // Must hold before the loop, which reaches for the buttons by position.
        ASSERT_EQ(bar()->GetButtonCount(), c.count);
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(buttonRect(i), c.rects[(size_t)i]) << "button " << i + 1;
    }
}

TEST_F(FwButtons, ResizingAndSettingsLayOutAgain) {
    addPlain(2);
    EXPECT_EQ(buttonRect(1), (Rect{150, 0, 150, 200}));
    // No layout call follows: the change of size alone moves the buttons, here to cells of 200 / 2
    // = 100.
    bar()->MoveWindow(0, 0, 200, 100);
    EXPECT_EQ(buttonRect(1), (Rect{100, 0, 100, 100}));
    ASSERT_EQ(widget->SetLayout(0x04), 0u);
    RcSize size(30, 20);
    // The new size takes effect at once and replaces 40 x 40; the second button ends at the right
    // edge, at 200 - 30 = 170.
    ASSERT_EQ(widget->SetButtonSize(&size), 0u);
    EXPECT_EQ(buttonRect(0), (Rect{0, 0, 30, 20}));
    EXPECT_EQ(buttonRect(1), (Rect{170, 0, 30, 20}));
}

TEST_F(FwButtons, PaddingCaptionsAndBitmapSizes) {
    // Expected places of the first button and its caption; the other two buttons merely narrow its
    // cell to a third of the bar.
    struct Case {
        const char *name;
        unsigned layout;
        RcRect padding;
        bool withBitmap;
        Rect button, caption;
    };
    // One button in a 100 x 100 cell (three in a row of 300 x 100).
    const Case cases[] = {
        {"padding", 0x01, RcRect(5, 6, 7, 8), false, {5, 6, 88, 86}, {0, 0, 0, 0}},
        {"padding wider than the cell", 0x01, RcRect(60, 6, 50, 8), false, {0, 6, 100, 86}, {0, 0, 0, 0}},
        {"padding taller than the cell", 0x01, RcRect(5, 50, 7, 50), false, {5, 0, 88, 100}, {0, 0, 0, 0}},
        {"caption below", 0x101, RcRect(0, 0, 0, 20), false, {0, 0, 100, 80}, {0, 80, 100, 20}},
        {"caption of padded button", 0x101, RcRect(5, 10, 5, 30), false, {5, 10, 90, 60}, {0, 70, 100, 40}},
        {"bitmap size, centred", 0x81, RcRect(), true, {42, 46, 16, 8}, {0, 0, 0, 0}},
        {"bitmap size without a bitmap", 0x81, RcRect(), false, {0, 0, 100, 100}, {0, 0, 0, 0}},
        {"bitmap size with caption", 0x181, RcRect(), true, {42, 0, 16, 8}, {0, 8, 100, 92}},
    };
    // The first button has a label in every case, yet its caption is placed only where the layout
    // has the 0x100 bit. Padding is left, top, right, bottom: 5, 6, 7, 8 leaves 100 - 5 - 7 = 88
    // by 100 - 6 - 8 = 86. When the two paddings of one direction reach the cell's size (50 + 50
    // is enough), that direction ignores them and the other keeps its own. A 16 x 8 bitmap is
    // centred at (100 - 16) / 2 = 42 and (100 - 8) / 2 = 46; with a caption it moves to the top
    // and the caption takes the 92 below.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete widget;
        widget = new RcWidgetButtons;
        ASSERT_EQ(widget->Create(&parent, "bar", 1), 0u);
        bar()->MoveWindow(0, 0, kW, 100);
        ASSERT_EQ(widget->SetLayout(c.layout), 0u);
        ASSERT_EQ(add(1, 0, "caption", c.padding, c.withBitmap), 0u);
        ASSERT_EQ(add(2), 0u);
        ASSERT_EQ(add(3), 0u);
        EXPECT_EQ(buttonRect(0), c.button);
        EXPECT_EQ(captionRect(0), c.caption);
    }
}

TEST_F(FwButtons, ClicksAreReportedAndToggleButtonsOnceInARow) {
    ASSERT_EQ(add(7), 0u);
    ASSERT_EQ(add(8, RC_BUTTON_TOGGLE), 0u);
    ASSERT_EQ(add(9, RC_BUTTON_TOGGLE), 0u);
    const WnWindow plain = buttonWindow(0), toggle = buttonWindow(1), other = buttonWindow(2);
    // One click in the sequence and whether the parent should hear of it.
    struct Step {
        WnWindow clicked;
        bool reported;
    };
    // A toggle button is silent only when it was also the last button clicked. A click on any
    // other button in between, even a plain one, makes it report again, as the last two steps
    // show. Seven of the nine clicks are reported.
    const Step steps[] = {
        {plain, true}, {plain, true}, {toggle, true}, {toggle, false}, {toggle, false},
        {other, true}, {toggle, true}, {plain, true}, {toggle, true},
    };
    std::vector<Click> expected;
    for (const Step &s : steps) {
        WnSendMessage(s.clicked, WN_BM_CLICK, 0, 0);
        if (s.reported) expected.push_back(Click{s.clicked == plain ? 7 : s.clicked == toggle ? 8 : 9, s.clicked});
    }
    // Compared first, so that a missing or extra report shows up as a number before the lists are
    // compared as a whole.
    ASSERT_EQ(parent.clicks.size(), expected.size());
    EXPECT_TRUE(parent.clicks == expected);
    EXPECT_EQ(bar()->LastClicked(), toggle);
    // The toggle buttons keep the radio checking of their group.
    EXPECT_EQ(WnSendMessage(toggle, WN_BM_GETCHECK, 0, 0), WN_BST_CHECKED);
    // This one was checked by its own click in the sixth step and lost the check when the other
    // toggle button was clicked next.
    EXPECT_EQ(WnSendMessage(other, WN_BM_GETCHECK, 0, 0), WN_BST_UNCHECKED);
}

TEST_F(FwButtons, HeldAutoRepeatButtonReportsAtOnceThenEvery450Ms) {
    // Set before the press, so that the repeat timer runs on the clock the test advances.
    WnTestSetClock(1);
    ASSERT_EQ(add(5, RC_BUTTON_AUTOREPEAT), 0u);
    const WnWindow h = buttonWindow(0);
    auto *button = bar()->GetButton(0)->m_window;
    const WnLParam at = WN_MAKELPARAM(5, 5);
    WnSendMessage(h, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, at);
    EXPECT_EQ(parent.clicks.size(), 1u) << "at once";
    EXPECT_TRUE(button->IsPressed());
    // Reads as the timer's identifier while the button is held and as 0 once it has stopped
    // repeating.
    EXPECT_EQ(button->RepeatTimer(), RcGenButton::REPEAT_TIMER);
    // Tick by tick: the sixth tick of 75 ms clicks again.
    std::vector<size_t> counts;
    // Twelve ticks are 900 ms, so after the report of the press itself two more are due, at 6 x 75
    // = 450 ms and at 900 ms.
    for (int tick = 1; tick <= 12; ++tick) {
        WnTestAdvanceClock(75);
        pump();
        counts.push_back(parent.clicks.size());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3}));
    for (const Click &c : parent.clicks) EXPECT_TRUE((c == Click{5, h}));
    // The release ends it without a further click.
    WnSendMessage(h, WN_WM_LBUTTONUP, 0, at);
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(button->RepeatTimer(), 0u);
    EXPECT_EQ(WnGetCapture(), nullptr);
    // Another 900 ms, long enough for two more clicks if the timer had outlived the release.
    for (int tick = 0; tick < 12; ++tick) {
        WnTestAdvanceClock(75);
        pump();
    }
    EXPECT_EQ(parent.clicks.size(), 3u);
    // Disabled while held, the button stops repeating.
    WnSendMessage(h, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, at);
    EXPECT_EQ(parent.clicks.size(), 4u);
    // Disabling by identifier has to end the press as well as the timer, because no button release
    // follows here.
    ASSERT_EQ(widget->EnableButton(5, 0), 0u);
    EXPECT_FALSE(button->IsPressed());
    EXPECT_EQ(button->RepeatTimer(), 0u);
    for (int tick = 0; tick < 12; ++tick) {
        WnTestAdvanceClock(75);
        pump();
    }
    EXPECT_EQ(parent.clicks.size(), 4u);
    // Drops the report of the second press, so the counts below start from 3 again.
    parent.clicks.resize(3);
    // A plain button does not repeat: one click per press and release.
    ASSERT_EQ(add(6), 0u);
    const WnWindow plain = buttonWindow(1);
    WnSendMessage(plain, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, at);
    for (int tick = 0; tick < 12; ++tick) {
        WnTestAdvanceClock(75);
        pump();
    }
    EXPECT_EQ(parent.clicks.size(), 3u);
    // The plain button was held for 900 ms in silence; its single report comes with the release.
    WnSendMessage(plain, WN_WM_LBUTTONUP, 0, at);
    ASSERT_EQ(parent.clicks.size(), 4u);
    EXPECT_TRUE((parent.clicks.back() == Click{6, plain}));
    WnTestSetClock(0);
}

// Positions 0 and 2 share identifier 7 with an 8 between them, so a setter that stopped at its
// first match, or touched a button that does not match, would fail here.
TEST_F(FwButtons, SettersReachEveryButtonOfTheIdentifier) {
    ASSERT_EQ(add(7, RC_BUTTON_TOGGLE, "seven"), 0u);
    ASSERT_EQ(add(8, RC_BUTTON_TOGGLE, "eight"), 0u);
    ASSERT_EQ(add(7, RC_BUTTON_TOGGLE, "seven"), 0u);
    // These helpers ask the windows themselves, by position, so the checks see what the setters
    // really did to the controls.
    auto enabled = [&](int i) { return WnIsWindowEnabled(buttonWindow(i)) != 0; };
    auto checked = [&](int i) { return WnSendMessage(buttonWindow(i), WN_BM_GETCHECK, 0, 0) == WN_BST_CHECKED; };
    auto image = [&](int i) { return (WnObject)WnSendMessage(buttonWindow(i), WN_BM_GETIMAGE, WN_IMAGE_BITMAP, 0); };
    auto text = [&](WcWnd *w) {
        char buffer[32] = {};
        w->GetWindowText(buffer, (int)sizeof buffer);
        return std::string(buffer);
    };

    ASSERT_EQ(widget->EnableButton(7, 0), 0u);
    EXPECT_EQ((std::vector<bool>{enabled(0), enabled(1), enabled(2)}), (std::vector<bool>{false, true, false}));
    ASSERT_EQ(widget->EnableButton(7, 1), 0u);
    EXPECT_EQ((std::vector<bool>{enabled(0), enabled(1), enabled(2)}), (std::vector<bool>{true, true, true}));

    // Both buttons of the identifier end up checked although they are toggle buttons: checking
    // through the setter does not clear the others the way a click does.
    ASSERT_EQ(widget->SetButtonCheck(7, 1), 0u);
    EXPECT_EQ((std::vector<bool>{checked(0), checked(1), checked(2)}), (std::vector<bool>{true, false, true}));
    ASSERT_EQ(widget->SetButtonCheck(7, 0), 0u);
    EXPECT_EQ((std::vector<bool>{checked(0), checked(1), checked(2)}), (std::vector<bool>{false, false, false}));

    // Carries just the identifier at first. The same description is filled in further down to show
    // that the setters act once there is something to set.
    RcButtonConfig config;
    config.SetID(7);
    // Without a bitmap or a label the setters leave the buttons alone.
    ASSERT_EQ(widget->SetButtonBitmap(&config), 0u);
    ASSERT_EQ(widget->SetButtonLabel(&config), 0u);
    EXPECT_EQ(text(bar()->GetButton(0)->m_window), "seven");
    config.SetBitmap(&bitmap);
    config.SetLabel("renamed");
    ASSERT_EQ(widget->SetButtonBitmap(&config), 0u);
    EXPECT_EQ(image(0), bitmap.m_hObject);
    EXPECT_EQ(image(1), nullptr);
    EXPECT_EQ(image(2), bitmap.m_hObject);
    ASSERT_EQ(widget->SetButtonLabel(&config), 0u);
    // A new label has to reach the button and its caption together, or the two would show
    // different texts.
    for (int i : {0, 2}) {
        EXPECT_EQ(text(bar()->GetButton(i)->m_window), "renamed");
        EXPECT_EQ(text(bar()->GetButton(i)->m_caption), "renamed");
    }
    EXPECT_EQ(text(bar()->GetButton(1)->m_window), "eight");
    EXPECT_EQ(text(bar()->GetButton(1)->m_caption), "eight");
}

TEST_F(FwButtons, ToolTipsOfTheDescriptionsShowOverRelayedMoves) {
    // The setting belongs to the application rather than to the bar, so the test switches it off
    // again at its end.
    ASSERT_EQ(RfApp()->SetMetrics(RC_METRIC_TOOLTIP_RELAY, 1), 0u);
    RcButtonConfig tipped;
    tipped.SetID(1);
    tipped.SetToolTip("Tip");
    ASSERT_EQ(widget->AddButton(&tipped), 0u);
    ASSERT_EQ(add(2), 0u);
    WcWnd *tip = bar()->ToolTip().ToolTipGetWindow();
    ASSERT_NE(tip, nullptr);
    // The second button has no tip text and is not registered as a tool.
    EXPECT_EQ(tip->SendMessage(WN_TTM_GETTOOLCOUNT, 0, 0), 1);
    WnTestSetClock(1);
    // The pointer resting on the first button: its tip shows; moving onto
    // the second (no tip) hides it.
    WnSendMessage(buttonWindow(0), WN_WM_MOUSEMOVE, 0, WN_MAKELPARAM(5, 5));
    // Long enough for the tip's delay to pass; the pump then lets it appear. Hiding it further
    // down needs no time to pass.
    WnTestAdvanceClock(2000);
    pump();
    EXPECT_TRUE(tip->IsWindowVisible());
    WnSendMessage(buttonWindow(1), WN_WM_MOUSEMOVE, 0, WN_MAKELPARAM(5, 5));
    pump();
    EXPECT_FALSE(tip->IsWindowVisible());
    RfApp()->SetMetrics(RC_METRIC_TOOLTIP_RELAY, 0);
    WnTestSetClock(0);
}

TEST_F(FwButtons, ButtonInAContainerRelaysToTheContainersToolTip) {
    ASSERT_EQ(RfApp()->SetMetrics(RC_METRIC_TOOLTIP_RELAY, 1), 0u);
    RcWidgetContainer container;
    ASSERT_EQ(container.Create(&parent, "container", 0x261), 0u);
    auto *window = dynamic_cast<RcCWndContainer *>(container.GetWindow());
    ASSERT_NE(window, nullptr);
    window->MoveWindow(0, 0, 200, 100);
    {
        // Declared in an inner block so that the button is destroyed before the container window
        // it is a child of.
        RcGenButton button;
        ASSERT_TRUE(button.Create("x", 0x50000000, WnRect{10, 10, 60, 40}, window, 77));
        // The tip is registered with the container's tooltip. The button stands outside any bar
        // and has to pass its mouse messages on for the tip to show.
        ASSERT_EQ(window->ToolTip().ToolTipAddTool(&button, "Tip"), 0u);
        WcWnd *tip = window->ToolTip().ToolTipGetWindow();
        ASSERT_NE(tip, nullptr);
        WnTestSetClock(1);
        // The position is in the button's own client coordinates, not the container's.
        button.SendMessage(WN_WM_MOUSEMOVE, 0, WN_MAKELPARAM(5, 5));
        WnTestAdvanceClock(2000);
        pump();
        EXPECT_TRUE(tip->IsWindowVisible());
        // A press hides it again.
        button.SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, WN_MAKELPARAM(5, 5));
        // Completes the click, so the button is not left pressed when the block ends.
        button.SendMessage(WN_WM_LBUTTONUP, 0, WN_MAKELPARAM(5, 5));
        pump();
        EXPECT_FALSE(tip->IsWindowVisible());
    }
    RfApp()->SetMetrics(RC_METRIC_TOOLTIP_RELAY, 0);
    WnTestSetClock(0);
}

TEST_F(FwButtons, FontReachesButtonsAndCaptions) {
    addPlain(2);
    WcFont font;
    ASSERT_TRUE(font.CreateFont(-16, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Sans"));
    // One call on the bar is enough. The buttons and captions report the very same font handle, so
    // the font has to outlive them.
    ASSERT_EQ(bar()->RFM_SetFont(&font), 0u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ((WnObject)WnSendMessage(buttonWindow(i), WN_WM_GETFONT, 0, 0), font.m_hObject);
        EXPECT_EQ((WnObject)bar()->GetButton(i)->m_caption->SendMessage(WN_WM_GETFONT, 0, 0), font.m_hObject);
    }
    // The windows go before the font.
    delete widget;
    // TearDown deletes the widget too; null makes that second delete do nothing.
    widget = nullptr;
}

}   // namespace buttonstest

// Fontconfig keeps its caches until the process ends.
extern "C" const char *__lsan_default_suppressions();
// LeakSanitizer looks this function up by name, hence the C linkage. The returned rule drops leak
// reports whose call stack matches libfontconfig; leaks elsewhere still count.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
