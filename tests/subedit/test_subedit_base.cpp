// test_subedit_base.cpp - the shared parts of the argument rows: the value
// channel over a real shader entity (numbers, vectors, linked arguments,
// drags, refused writes), the row layout and the numeric edit (printing,
// typing, committing, the messages to its parent).

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"
#include "fw/fw_recorder.h"

// Drives the argument rows against a live shader entity and real windows. A test stores a number
// in the entity, binds a channel to it with SetArgument, changes the channel's control, applies
// it, then checks both the entity and the messages recorded by the parent window. The fixtures own
// the entity and the shared windows, while layout and edit tests measure rectangles or inject
// input and pump the queue before looking. The hook below is called by LeakSanitizer and makes it
// ignore leaks whose stack passes through libfontconfig.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// The "Simple Wood" colour shader of the kit's table: a scale (above 0), a
// point, an axis vector and a noise level (0 to 1).
constexpr RtNat32 SEB_SHADER = 2016;
constexpr uint16_t SEB_SCALE = 2017;
constexpr uint16_t SEB_AXIS = 2021;
constexpr uint16_t SEB_NOISE = 2022;

// The parent window: its record of framework messages.
class SebRecorder : public FwMessageRecorder {
public:
    std::string written() const { return firstValues(RC_SHDR_MSG_WRITTEN); }   // the live values of 0xC00CB
};

// A value channel whose control is a plain number.
class SebChannel : public RcShdrEditBase {
public:
    // The window is borrowed, not owned. Tests pass the fixture's child, so write notices land in
    // the record of its parent; null stands for a row that has lost its window.
    explicit SebChannel(WcWnd *window) : m_window(window) {}
    // Stands in for what the user typed or dragged to; ApplyValue picks it up through
    // GetControlValue.
    double control = 0.0;
    int refusals = 0;
    double GetControlValue() override { return control; }
    WcWnd *Window() override { return m_window; }
    // Pretends that a drag has already written once, so that a following ApplyValue(0) writes even
    // when the control equals the held value.
    void setApplied() { m_applied = 1; }

protected:
    // Value() is read after the base handler has run, so the control ends up with whatever number
    // the channel holds once the refusal is dealt with.
    void OnWriteRefused() override {
        ++refusals;
        RcShdrEditBase::OnWriteRefused();
        control = Value();
    }

private:
    WcWnd *m_window;
};

// The least a row needs for LayoutRow: a window, whose parent is the area the slots are cut from.
class SebRow : public RcShaderResize {
public:
    explicit SebRow(WcWnd *window) : m_window(window) {}
    WcWnd *Window() override { return m_window; }

private:
    WcWnd *m_window;
};

// A numeric edit with its type, value and range, counting its owner's
// notices.
class SebEdit : public RcEdit {
public:
    // The fields are set before any window exists, because creating the window prints the value by
    // its type.
    SebEdit(uint32_t type, double value, double minimum, double maximum, int commitNotice = 0)
        : RcEdit(commitNotice) {
        m_type = type;
        m_value = value;
        m_minimum = minimum;
        m_maximum = maximum;
        // The callback receives a plain RcEdit pointer. The downcast holds because this
        // constructor installs it on a SebEdit.
        m_notify = [](RcEdit *edit) { ++static_cast<SebEdit *>(edit)->notices; };
    }
    int notices = 0;
};

// Injected keys and clicks take effect only when dispatched, so tests call this before checking
// results. Peeking instead of waiting lets the loop end once the queue is empty, and messages
// posted by a handler meanwhile are still taken.
void sebPump() {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
}

std::string sebText(WcWnd *window) {
    char text[256] = {0};
    window->GetWindowText(text, (int)sizeof text);
    return text;
}

// gtest builds a new fixture object for each test, so stored numbers and recorded messages never
// carry over. The pointers start as null because TearDown also runs after a SetUp that stopped at
// a failed assertion.
class SubeditBase : public FwApplication {
protected:
    void SetUp() override {
        // A fatal assertion leaves only the function it is in; the wrapper makes this SetUp stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        // The shader's number travels in the pointer parameter, widened through uintptr_t first.
        entity = RiEntityCreateShader((RtConstGString) "Wood", (void *)(uintptr_t)SEB_SHADER);
        ASSERT_NE(entity, nullptr);
        parent = new SebRecorder;
        // The 400 pixel width is the base of the numbers expected by the layout and placement
        // tests, so changing it means recomputing them.
        ASSERT_TRUE(parent->CreateEx(0, nullptr, "rows", WN_WS_POPUP | WN_WS_VISIBLE, 40, 40, 400, 300, nullptr, 0));
        child = new WcWnd;
        ASSERT_TRUE(child->Create(nullptr, "", WN_WS_VISIBLE, WnRect{0, 0, 10, 10}, parent, 100));
    }
    void TearDown() override {
        // Released in reverse order of creation: the child while its parent still exists, and the
        // application last.
        delete child;
        delete parent;
        if (entity) RiEntityDestroy(entity);
        FwApplication::TearDown();
    }
    // A failed assertion here returns from the helper only; the calling test is marked as failed
    // but runs on.
    void setNumber(uint16_t argument, double value) {
        RtData d{};
        d.type = RI_TYPE_FLOAT;
        d.u.d = value;
        ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(entity, argument, &d)));
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // The cleared RtData keeps a failed query from returning an uninitialised number.
    double number(uint16_t argument) {
        RtData d{};
        EXPECT_FALSE(RI_STATUS_FAILED(RcShdrQueryArgument(entity, argument, &d)));
        return d.u.d;
    }
    RtEntity *entity = nullptr;
    SebRecorder *parent = nullptr;
    WcWnd *child = nullptr;
};

// ---- value channel

TEST_F(SubeditBase, ReadsAndWritesNumbersAndVectorComponents) {
    setNumber(SEB_SCALE, 2.5);
    SebChannel scale(child);
    ASSERT_EQ(scale.SetArgument(entity, SEB_SCALE, 0, 0), 0u);
    EXPECT_EQ(scale.ValueType(), (uint32_t)RI_TYPE_FLOAT);
    EXPECT_DOUBLE_EQ(scale.Value(), 2.5);
    scale.control = 4.0;
    EXPECT_EQ(scale.ApplyValue(0), 0u);
    EXPECT_DOUBLE_EQ(number(SEB_SCALE), 4.0);
    // One digit per notice: a single write, carrying the 0 given to ApplyValue. Writes made during
    // a drag carry 1.
    EXPECT_EQ(parent->written(), "0");

    // The y component of the axis: x and z stay.
    RtData axis{};
    axis.type = RI_TYPE_VECTOR;
    axis.u.dv[0] = 1.0, axis.u.dv[1] = 2.0, axis.u.dv[2] = 3.0;
    ASSERT_FALSE(RI_STATUS_FAILED(RcShdrWriteArgument(entity, SEB_AXIS, &axis)));
    SebChannel y(child);
    ASSERT_EQ(y.SetArgument(entity, SEB_AXIS, 0, RC_SHDR_LINK_Y), 0u);
    EXPECT_DOUBLE_EQ(y.Value(), 2.0);
    // The entity takes the vector as a whole, so the channel must merge its one component: (1, 2,
    // 3) becomes (1, 5, 3).
    y.control = 5.0;
    y.ApplyValue(0);
    RtData after{};
    ASSERT_EQ(RcShdrQueryArgument(entity, SEB_AXIS, &after), 0u);
    EXPECT_DOUBLE_EQ(after.u.dv[0], 1.0);
    EXPECT_DOUBLE_EQ(after.u.dv[1], 5.0);
    EXPECT_DOUBLE_EQ(after.u.dv[2], 3.0);

    // Without a component flag the vector shows 0 and is written as read.
    SebChannel none(child);
    ASSERT_EQ(none.SetArgument(entity, SEB_AXIS, 0, 0), 0u);
    EXPECT_DOUBLE_EQ(none.Value(), 0.0);

    // An argument that cannot be read is a failing status.
    SebChannel missing(child);
    EXPECT_TRUE(RI_STATUS_FAILED(missing.SetArgument(nullptr, SEB_SCALE, 0, 0)));
    EXPECT_TRUE(RI_STATUS_FAILED(missing.SetArgument(entity, 0xFFFF, 0, 0)));
}

// In this mode the control shows the argument combined with the linked one, and a write solves
// that relation for the argument while the linked one keeps its value.
TEST_F(SubeditBase, LinkModeTwoShowsRelativeValuesAndWritesThemBack) {
    struct Case {
        uint32_t op;
        double shown;     // scale 2, noise 0.5
        double typed;     // then written
        double stored;
    };
    // With scale 2 and noise 0.5, 0x04 shows the sum, 0x08 scale minus noise, 0x10 noise minus
    // scale, 0x20 the product, 0x40 scale over noise and 0x80 noise over scale. Storing inverts
    // this: for 0x10, typing -2.5 gives 0.5 + 2.5 = 3, and for 0x80, typing 0.125 gives 0.5 /
    // 0.125 = 4. With both 0x04 and 0x08 set, the plain argument is shown and stored.
    const Case cases[] = {{0x04, 2.5, 3.5, 3.0},  {0x08, 1.5, 1.5, 2.0},  {0x10, -1.5, -2.5, 3.0},
                          {0x20, 1.0, 1.5, 3.0},  {0x40, 4.0, 6.0, 3.0},  {0x80, 0.25, 0.125, 4.0},
                          {0x0C, 2.0, 3.0, 3.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        setNumber(SEB_SCALE, 2.0);
        setNumber(SEB_NOISE, 0.5);
        SebChannel ch(child);
        ASSERT_EQ(ch.SetArgument(entity, SEB_SCALE, SEB_NOISE, RC_SHDR_LINK_RELATIVE | c.op), 0u);
        EXPECT_DOUBLE_EQ(ch.Value(), c.shown);
        // The shown value applied unchanged (a drag's last write) gives the
        // argument back as it was.
        ch.control = ch.Value();
        ch.setApplied();
        ch.ApplyValue(0);
        EXPECT_DOUBLE_EQ(number(SEB_SCALE), 2.0);
        ch.control = c.typed;
        ch.ApplyValue(0);
        EXPECT_DOUBLE_EQ(number(SEB_SCALE), c.stored);
        EXPECT_DOUBLE_EQ(number(SEB_NOISE), 0.5);
        // No case may reach its number through the refusal path, which would put the old value
        // back.
        EXPECT_EQ(ch.refusals, 0);
    }
}

// Here the noise is the argument and the scale the linked one. The control shows the argument
// itself, and a write of 0.5 with 0x100 also adds it to the linked value: 2 + 0.5 = 2.5.
TEST_F(SubeditBase, LinkModeOneWritesBoth) {
    setNumber(SEB_SCALE, 2.0);
    setNumber(SEB_NOISE, 0.25);
    SebChannel sum(child);
    ASSERT_EQ(sum.SetArgument(entity, SEB_NOISE, SEB_SCALE, RC_SHDR_LINK_WRITE_BOTH | 0x100), 0u);
    EXPECT_DOUBLE_EQ(sum.Value(), 0.25);
    sum.control = 0.5;
    sum.ApplyValue(0);
    EXPECT_DOUBLE_EQ(number(SEB_NOISE), 0.5);
    EXPECT_DOUBLE_EQ(number(SEB_SCALE), 2.5);

    // Another operation: the linked argument is rewritten as it is.
    SebChannel quotient(child);
    ASSERT_EQ(quotient.SetArgument(entity, SEB_NOISE, SEB_SCALE, RC_SHDR_LINK_WRITE_BOTH | 0x2000), 0u);
    quotient.control = 0.75;
    quotient.ApplyValue(0);
    EXPECT_DOUBLE_EQ(number(SEB_NOISE), 0.75);
    EXPECT_DOUBLE_EQ(number(SEB_SCALE), 2.5);
    // The relation is still worked out and kept as the last written value, linked over argument,
    // although neither stored number equals it.
    EXPECT_DOUBLE_EQ(quotient.ValueAtLastWrite(), 2.5 / 0.75);
}

// ApplyValue(1) is a step of a drag and ApplyValue(0) its release. A step is skipped when the
// control has not changed, but the release still writes if an earlier step did, so a listener gets
// a notice carrying 0 at the end.
TEST_F(SubeditBase, DragsAlwaysEndWithAClosingWrite) {
    setNumber(SEB_SCALE, 2.0);
    SebChannel ch(child);
    ASSERT_EQ(ch.SetArgument(entity, SEB_SCALE, 0, 0), 0u);
    // A drag away and back to where it started, then the release.
    ch.ClearApplied();
    ch.control = 3.0;
    ch.ApplyValue(1);
    EXPECT_DOUBLE_EQ(number(SEB_SCALE), 3.0);
    ch.control = 2.0;
    ch.ApplyValue(1);
    ch.ApplyValue(1);   // unchanged during the drag: nothing
    ch.ApplyValue(0);
    EXPECT_DOUBLE_EQ(number(SEB_SCALE), 2.0);
    // 3.0 and 2.0 give a 1 each, the repeated 2.0 gives none, and the release gives the 0.
    EXPECT_EQ(parent->written(), "110");

    // A drag that never moved off the stored value writes nothing at all.
    parent->messages.clear();
    ch.ClearApplied();
    // The control still equals the stored 2.0 and ClearApplied has forgotten the earlier steps, so
    // the release finds nothing to close.
    ch.ApplyValue(0);
    EXPECT_TRUE(parent->messages.empty());
    EXPECT_FALSE(ch.Applied());

    // Without a window nothing is written or sent.
    SebChannel lost(nullptr);
    // Binding and reading work without a window; it is the write that needs one.
    ASSERT_EQ(lost.SetArgument(entity, SEB_SCALE, 0, 0), 0u);
    lost.control = 7.0;
    lost.ApplyValue(0);
    EXPECT_DOUBLE_EQ(number(SEB_SCALE), 2.0);
    EXPECT_TRUE(parent->messages.empty());
}

TEST_F(SubeditBase, WritesThatCannotBeStoredShowTheArgumentAgain) {
    // A quotient by a zero linked value: the argument stays.
    setNumber(SEB_SCALE, 2.0);
    setNumber(SEB_NOISE, 0.0);
    SebChannel ch(child);
    // 0x20 shows the product, 2 * 0 = 0. Storing 0.7 would need 0.7 / 0, so the channel refuses
    // and the control falls back from 0.7 to 0.
    ASSERT_EQ(ch.SetArgument(entity, SEB_SCALE, SEB_NOISE, RC_SHDR_LINK_RELATIVE | 0x20), 0u);
    EXPECT_DOUBLE_EQ(ch.Value(), 0.0);
    ch.control = 0.7;
    ch.ApplyValue(0);
    EXPECT_DOUBLE_EQ(number(SEB_SCALE), 2.0);
    EXPECT_EQ(ch.refusals, 1);
    EXPECT_DOUBLE_EQ(ch.Value(), 0.0);
    EXPECT_DOUBLE_EQ(ch.control, 0.0);

    // A quotient shown by a zero linked value shows the argument itself.
    SebChannel shown(child);
    ASSERT_EQ(shown.SetArgument(entity, SEB_SCALE, SEB_NOISE, RC_SHDR_LINK_RELATIVE | 0x40), 0u);
    EXPECT_DOUBLE_EQ(shown.Value(), 2.0);

    // A refused write (the scale must be above 0): the row shows the stored
    // number again, and the editor still hears of the attempt.
    parent->messages.clear();
    SebChannel refused(child);
    ASSERT_EQ(refused.SetArgument(entity, SEB_SCALE, 0, 0), 0u);
    refused.control = 0.0;
    EXPECT_TRUE(RI_STATUS_FAILED(refused.ApplyValue(0)));
    EXPECT_DOUBLE_EQ(number(SEB_SCALE), 2.0);
    EXPECT_EQ(refused.refusals, 1);
    EXPECT_DOUBLE_EQ(refused.Value(), 2.0);
    EXPECT_DOUBLE_EQ(refused.ValueAtLastWrite(), 2.0);
    EXPECT_DOUBLE_EQ(refused.control, 2.0);
    EXPECT_EQ(parent->written(), "0");
}

// ---- row layout

TEST_F(SubeditBase, LayoutRowPlacesWindowsInSlots) {
    WcWnd windows[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(windows[i].Create(nullptr, "", WN_WS_VISIBLE, WnRect{0, 0, 40, 10}, parent, 200 + i));
    SebRow row(child);
    // The flags act per window: 0x1 centres it in its slot at its own size, 0x2 hides it and gives
    // its slot away, 0x4 collapses it but keeps the slot empty, and 0x8 stretches it over the next
    // slot as well.
    struct Case {
        const char *what;
        bool present[3];
        uint32_t flags[3];
        WnRect expected[3];   // parent client coordinates; null windows ignored
    };
    // Marks a window that is expected to have no size, and fills the place of a null one.
    const WnRect zero{0, 0, 0, 0};
    // A 400 wide parent has margins and gaps of 10. Three slots are (400 - 40) / 3 = 120 wide, two
    // are (400 - 30) / 2 = 185, and one is 380. Centring a 40 by 10 window in the slot from (10,
    // 20) to (130, 50) puts it at (50, 30). A window that spans two slots does not push the second
    // one away, so they overlap.
    const Case cases[] = {
        {"three", {true, true, true}, {0, 0, 0}, {{10, 20, 130, 50}, {140, 20, 260, 50}, {270, 20, 390, 50}}},
        {"middle hidden", {true, true, true}, {0, 0x2, 0}, {{10, 20, 195, 50}, zero, {205, 20, 390, 50}}},
        {"middle collapsed in its slot", {true, true, true}, {0, 0x4, 0}, {{10, 20, 130, 50}, zero, {270, 20, 390, 50}}},
        {"first spans two", {true, true, true}, {0x8, 0, 0}, {{10, 20, 260, 50}, {140, 20, 260, 50}, {270, 20, 390, 50}}},
        {"one left", {true, false, true}, {0, 0, 0x2}, {{10, 20, 390, 50}, zero, zero}},
        {"null middle", {true, false, true}, {0, 0, 0}, {{10, 20, 195, 50}, zero, {205, 20, 390, 50}}},
        {"centred", {true, true, true}, {0x1, 0, 0}, {{50, 30, 90, 40}, {140, 20, 260, 50}, {270, 20, 390, 50}}},
    };
    // Window rectangles are in screen coordinates; subtracting the parent's corner makes them
    // comparable with the table. The parent never moves, so one reading is enough.
    WnRect origin{};
    parent->GetWindowRect(&origin);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case: centring uses the window's current size, and a collapsed
        // window would otherwise stay at zero.
        for (WcWnd &w : windows) w.MoveWindow(0, 0, 40, 10);
        WcWnd *given[3];
        for (int i = 0; i < 3; ++i) given[i] = c.present[i] ? &windows[i] : nullptr;
        ASSERT_EQ(row.LayoutRow(20, 30, given[0], c.flags[0], given[1], c.flags[1], given[2], c.flags[2]), 0u);
        for (int i = 0; i < 3; ++i) {
            if (!c.present[i]) continue;
            WnRect r{};
            windows[i].GetWindowRect(&r);
            const WnRect &e = c.expected[i];
            // A collapsed window is checked for its size alone, as its position is not part of the
            // expectation.
            if (e.right == 0) {
                EXPECT_EQ(r.right - r.left, 0) << i;
                EXPECT_EQ(r.bottom - r.top, 0) << i;
                continue;
            }
            EXPECT_EQ(r.left - origin.left, e.left) << i;
            EXPECT_EQ(r.top - origin.top, e.top) << i;
            EXPECT_EQ(r.right - origin.left, e.right) << i;
            EXPECT_EQ(r.bottom - origin.top, e.bottom) << i;
        }
    }
    SebRow lost(nullptr);
    // Without a window there is no parent to measure, and LayoutRow reports this with status 2.
    EXPECT_EQ(lost.LayoutRow(0, 10, &windows[0], 0, nullptr, 0, nullptr, 0), 2u);
    for (WcWnd &w : windows) w.DestroyWindow();
}

TEST_F(SubeditBase, LabelsAndDirectPlacement) {
    unsigned nextId = 300;
    // Null text falls back to the shader index's own name for the argument. Each label takes the
    // current id and moves the counter on, so two labels starting at 300 leave it at 302.
    RcStatic *named = RcShdrCreateLabel(parent, &nextId, nullptr, SEB_SCALE, nullptr);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(sebText(named), (const char *)RiShaderIndexGetString(SEB_SCALE));
    EXPECT_EQ(named->GetDlgCtrlID(), 300);
    EXPECT_EQ(named->GetStyle() & 0x50000000u, 0x50000000u);
    RcStatic *given = RcShdrCreateLabel(parent, &nextId, "Grain", SEB_SCALE, nullptr);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(sebText(given), "Grain");
    EXPECT_EQ(nextId, 302u);
    EXPECT_EQ(RcShdrCreateLabel(nullptr, &nextId, "x", SEB_SCALE, nullptr), nullptr);

    // Both edges are fractions of the parent's width less a vertical scroll bar, cut to whole
    // pixels. With a 17 pixel bar the width is 383, so the label runs from 134 to 373.
    const int32_t w = 400 - WnGetSystemMetrics(WN_SM_CXVSCROLL);
    RcShdrPlaceInRow(given, parent, 0.35, 0.975, 60, 24);
    WnRect origin{}, r{};
    parent->GetWindowRect(&origin);
    given->GetWindowRect(&r);
    EXPECT_EQ(r.left - origin.left, (int)(w * 0.35));
    EXPECT_EQ(r.right - origin.left, (int)(w * 0.975));
    EXPECT_EQ(r.top - origin.top, 60);
    EXPECT_EQ(r.bottom - r.top, 24);
    // Creating and placing labels sends no written notice, so this one is alone in the record.
    RcShdrNotifyWritten(given, 1);
    EXPECT_EQ(parent->written(), "1");
    // The caller owns the labels and deletes them before TearDown deletes their parent.
    delete named;
    delete given;
}

TEST_F(SubeditBase, HelpTipsAndClicksGoToAControlParent) {
    auto *editor = new RcCWnd;
    ASSERT_TRUE(editor->Create(nullptr, "editor", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 300, 200}, parent, 500));
    WcWnd *tip = editor->ToolTip().ToolTipGetWindow();
    ASSERT_NE(tip, nullptr);
    WcWnd row;
    ASSERT_TRUE(row.Create("EDIT", "", WN_WS_VISIBLE, WnRect{0, 0, 50, 20}, editor, 501));
    RcShdrAddHelpTip(&row, "How rough the grain is");
    RcShdrAddHelpTip(&row, nullptr);
    // The null text adds no tool, so the count stays at the one from the first call.
    EXPECT_EQ(WnSendMessage(tip->m_hWnd, WN_TTM_GETTOOLCOUNT, 0, 0), 1);
    // Another kind of parent has no tool tip to add to.
    RcShdrAddHelpTip(child, "ignored");

    // A click in the row hands the focus back to the editor.
    row.SetFocus();
    // The press leaves the focus where it is; it is the release that moves it to the parent.
    RcShdrRelayMouse(&row, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, 0);
    EXPECT_EQ(WnGetFocus(), row.m_hWnd);
    RcShdrRelayMouse(&row, WN_WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(WnGetFocus(), editor->m_hWnd);
    // The row goes first, since destroying the editor would take its child windows along.
    row.DestroyWindow();
    editor->DestroyWindow();
}

// ---- numeric edit

TEST(SubeditBaseFormat, PrintsByTypeInAnyLocale) {
    struct Case {
        uint32_t type;
        double value;
        const char *text;   // null: nothing printed
    };
    // Real types print six significant digits. Integer types cut toward zero, so 2.7 gives 2 and
    // -0.5 gives 0 without a minus sign, and RI_TYPE_NAT32 keeps the sign of a negative value.
    // Other types return false.
    const Case cases[] = {{RI_TYPE_DOUBLE, 0.1234567, "0.123457"}, {RI_TYPE_FLOAT, 1e20, "1e+20"},
                          {RI_TYPE_VECTOR, -1.23e-05, "-1.23e-05"}, {RI_TYPE_DOUBLEPOINT, 2.5, "2.5"},
                          {RI_TYPE_INT32, 2.7, "2"},                {RI_TYPE_NAT32, -2.7, "-2"},
                          {RI_TYPE_INT32, -0.5, "0"},               {RI_TYPE_BOOLEAN, 1.0, nullptr},
                          {0, 3.0, nullptr}};
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::vector<const char *> locales{"C"};
    // setlocale returns null when the locale is not installed; the cases then run in the C locale
    // alone.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) locales.push_back("de_DE.UTF-8");
    for (const char *locale : locales) {
        SCOPED_TRACE(locale);
        std::setlocale(LC_NUMERIC, locale);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.value);
            // The filled buffer proves that a type which is not printed leaves the caller's text
            // untouched.
            char text[256] = "unchanged";
            EXPECT_EQ(RcEdit::Format(c.type, c.value, text, sizeof text), c.text != nullptr);
            EXPECT_STREQ(text, c.text ? c.text : "unchanged");
        }
    }
    // The locale belongs to the whole process, so leaving it changed would affect the tests that
    // run afterwards.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

class SubeditBaseEdit : public SubeditBase {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SubeditBase::SetUp());
        // Held value 1 in the range 0 to 1; the commit and focus tests count on this start.
        edit = new SebEdit(RI_TYPE_DOUBLE, 1.0, 0.0, 1.0, 1);
        ASSERT_TRUE(edit->Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL | WN_ES_RIGHT,
                                 WnRect{10, 10, 110, 30}, parent, 400));
        edit->SendMessage(WN_WM_SETFONT, 0, 0);
    }
    void TearDown() override {
        // The edit is a child window of the parent, so it has to go before the base class deletes
        // that.
        delete edit;
        SubeditBase::TearDown();
    }
    // Clears the text first, so the characters replace the old number instead of joining it.
    // Sending WM_CHAR alone adds no key message to the parent's record. The unsigned char cast
    // keeps characters above 127 from becoming negative.
    void type(const char *text) {
        edit->SetWindowText("");
        for (const char *p = text; *p; ++p) WnTestInjectKey(edit->m_hWnd, WN_WM_CHAR, 0, (unsigned char)*p);
        sebPump();
    }
    // A press and a release, which the parent hears as two separate key messages.
    void key(uint32_t vk) {
        WnTestInjectKey(edit->m_hWnd, WN_WM_KEYDOWN, vk, 0);
        WnTestInjectKey(edit->m_hWnd, WN_WM_KEYUP, vk, 0);
        sebPump();
    }
    SebEdit *edit = nullptr;
};

TEST_F(SubeditBaseEdit, CreationPrintsTheValue) {
    EXPECT_EQ(sebText(edit), "1");
    EXPECT_TRUE(edit->GetExStyle() & WN_WS_EX_CONTROLPARENT);
    // This answer makes a dialog hand keys such as Enter to the edit instead of acting on them
    // itself.
    EXPECT_TRUE(edit->SendMessage(WN_WM_GETDLGCODE, 0, 0) & WN_DLGC_WANTALLKEYS);
    edit->SetValue(0.1234567);
    EXPECT_EQ(sebText(edit), "0.123457");

    // An owner that gives the sunken edge before anything else keeps it.
    SebEdit second(RI_TYPE_INT32, 2.7, 0.0, 10.0);
    ASSERT_TRUE(second.Create(WN_WS_CHILD | WN_WS_VISIBLE | WN_ES_RIGHT, WnRect{10, 40, 110, 60}, parent, 401));
    const intptr_t ex = WnGetWindowLongPtr(second.m_hWnd, WN_GWL_EXSTYLE);
    WnSetWindowLongPtr(second.m_hWnd, WN_GWL_EXSTYLE, ex | WN_WS_EX_CLIENTEDGE);
    EXPECT_EQ(second.GetExStyle() & (WN_WS_EX_CLIENTEDGE | WN_WS_EX_CONTROLPARENT),
              WN_WS_EX_CLIENTEDGE | WN_WS_EX_CONTROLPARENT);
    EXPECT_EQ(sebText(&second), "2");
}

// The cases form a chain, each starting from the value the one before left, so their order
// matters. The second 0.25 equals the held value and gives no notice; -3 clamps to 0; "x.5y" loses
// its letters and reads as 0.5; a lone minus reads as 0, which differs from the held 0.5.
TEST_F(SubeditBaseEdit, EnterCommitsClampedNumbers) {
    struct Case {
        const char *typed;
        const char *shown;
        double value;
        int notices;
    };
    // Held 1 in [0, 1]: 5 clamps to 1 and still counts as a change.
    const Case cases[] = {{"5", "1", 1.0, 1}, {"0.25", "0.25", 0.25, 1}, {"0.25", "0.25", 0.25, 0},
                          {"-3", "0", 0.0, 1}, {"x.5y", "0.5", 0.5, 1},  {"-", "0", 0.0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        edit->notices = 0;
        parent->messages.clear();
        type(c.typed);
        key(13);
        EXPECT_EQ(sebText(edit), c.shown);
        EXPECT_DOUBLE_EQ(edit->GetValue(), c.value);
        EXPECT_EQ(edit->notices, c.notices);
        // Every key reaches the parent, Enter after its commit included.
        ASSERT_EQ(parent->count(RC_SHDR_MSG_KEY), 2);
        EXPECT_EQ(parent->messages.back().a, (uintptr_t)WN_WM_KEYUP);
        EXPECT_EQ(parent->messages.back().b, 13u);
        // Enter tells the owner through the notice alone; the commit message belongs to losing the
        // focus.
        EXPECT_EQ(parent->count(RC_SHDR_MSG_COMMIT), 0);
    }
    parent->messages.clear();
    key('A');
    ASSERT_EQ(parent->messages.size(), 2u);
    EXPECT_EQ(parent->messages[0].id, (uint32_t)RC_SHDR_MSG_KEY);
    EXPECT_EQ(parent->messages[0].a, (uintptr_t)WN_WM_KEYDOWN);
    EXPECT_EQ(parent->messages[0].b, (uintptr_t)'A');
}

TEST_F(SubeditBaseEdit, LeavingCommitsAndTellsTheParent) {
    WcWnd other;
    ASSERT_TRUE(other.Create("EDIT", "", WN_WS_VISIBLE, WnRect{10, 40, 110, 60}, parent, 401));
    // Typing by injection does not move the focus, and the commit under test happens when the edit
    // loses it.
    edit->SetFocus();
    type("0.5");
    // Cleared after typing, so that the record covers just the change of focus.
    parent->messages.clear();
    other.SetFocus();
    sebPump();
    EXPECT_DOUBLE_EQ(edit->GetValue(), 0.5);
    EXPECT_EQ(edit->notices, 1);
    ASSERT_EQ(parent->count(RC_SHDR_MSG_COMMIT), 1);
    for (const FwRecordedMessage &m : parent->messages)
        if (m.id == RC_SHDR_MSG_COMMIT) EXPECT_TRUE(m.a == 0x100 && m.b == 0xD);

    // The held value typed again: nothing.
    edit->SetFocus();
    type("0.5");
    parent->messages.clear();
    other.SetFocus();
    sebPump();
    // The counter is not reset in between, so 1 is still the notice from the first commit.
    EXPECT_EQ(edit->notices, 1);
    EXPECT_EQ(parent->count(RC_SHDR_MSG_COMMIT), 0);
    other.DestroyWindow();
}

// The letters a, B and e are dropped while digits and the point stay. Losing the e means an
// exponent cannot be typed, even though Format prints one for very large or small numbers.
TEST_F(SubeditBaseEdit, LettersAreDroppedAndClicksReported) {
    type("1a2B.e5");
    EXPECT_EQ(sebText(edit), "12.5");
    parent->messages.clear();
    WnTestInjectMouse(edit->m_hWnd, WN_WM_LBUTTONDOWN, 5, 5, WN_MK_LBUTTON);
    WnTestInjectMouse(edit->m_hWnd, WN_WM_LBUTTONUP, 5, 5, 0);
    sebPump();
    // The press is not reported. The release arrives under the same message as keys, with the
    // mouse message in place of the key message and 0 as its second value.
    ASSERT_EQ(parent->count(RC_SHDR_MSG_KEY), 1);
    EXPECT_EQ(parent->messages[0].a, (uintptr_t)WN_WM_LBUTTONUP);
    EXPECT_EQ(parent->messages[0].b, 0u);
}

TEST_F(SubeditBaseEdit, ReadsNumbersWithADecimalPointInAnyLocale) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no comma-decimal locale";
    // The fixture's range ends at 1, which would clamp 2.75.
    edit->SetRange(0.0, 10.0);
    type("2.75");
    key(13);
    // A parser that followed the locale would expect a comma, stop at the point and give 2.
    EXPECT_DOUBLE_EQ(edit->GetValue(), 2.75);
    EXPECT_EQ(sebText(edit), "2.75");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}   // namespace
