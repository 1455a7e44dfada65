// test_shdrrow_matscale.cpp - the material scale (kind 79): made through
// its widget, the controls enabled by the material's flags, wheel drags
// with their bounds and messages, and Enter in the edit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/shdr_kinds.h"
#include "quarnfw/rcmatscale.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rwwidgets.h"
#include "risesman/tree/smentity.h"
#include "fw/fw_recorder.h"

// Fontconfig's caches of the platform's fonts live as long as the process.
extern "C" const char *__lsan_default_suppressions();
// LeakSanitizer looks this hook up by name when the process starts and reads the returned text as
// suppressions, so a leak is ignored when a frame of its allocation stack matches libfontconfig;
// other leaks are still reported.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr uintptr_t MSC_PRESET_WITH_SCALE = 6;   // a material preset whose flags carry 0x20000
// Each write of the scale is expected as this pair, in this order: the entity change with the
// material and 0x10, then the preview with 1 for a move during a drag or 0 for a finished value.
constexpr uint32_t MSC_ENTITY_CHANGED = 0xC0009u, MSC_PREVIEW = 0xC0004u;

// The parent window: its record of framework messages.
class MscRecorder : public FwMessageRecorder {
public:
    using Message = FwRecordedMessage;
    // The scale's own notices (the edit's key reports left out).
    std::vector<Message> notices() const {
        // Arrival order is kept, because the tests compare the whole sequence and not just which
        // messages came.
        std::vector<Message> out;
        for (const Message &m : messages)
            if (m.id == MSC_ENTITY_CHANGED || m.id == MSC_PREVIEW) out.push_back(m);
        return out;
    }
};

// Fixture with one live material scale inside a recording parent. Tests put a material into it
// with SetEntity, drive it through wheel() or pressEnter(), then compare the entity's value with
// the messages the parent recorded.
class MscScale : public FwApplication {
protected:
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function; the wrapper is what
        // stops this one as well.
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        RegisterShaderEditorKinds();
        parent = new MscRecorder;
        ASSERT_TRUE(parent->CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 20, 20, 420, 80, nullptr, 0));
        widget = new RcWidgetMaterialScale;
        ASSERT_EQ(widget->Create(parent, "Scale", 0x261), 0u);
        scale = dynamic_cast<RcMaterialScale *>(widget->GetWindow());
        ASSERT_NE(scale, nullptr);
        ASSERT_EQ(widget->SetActive(1, 0), 0u);
        // The helpers and tests use Wheel() and Edit() without a null check, so SetUp stops here
        // unless the controls exist once the widget is active.
        ASSERT_EQ(scale->ControlsMade(), 1);
        scale->MoveWindow(0, 0, 400, 60, true);
    }
    // This also runs after a SetUp that stopped half way, hence the null checks. The widget goes
    // before the parent that hosts its window, and the materials go after both, so that no window
    // still shows an entity being destroyed.
    void TearDown() override {
        if (widget && RfApp() && RfApp()->IsWidgetValid(widget)) RfApp()->DestroyWidget(widget);
        delete widget;
        if (parent) parent->DestroyWindow();
        delete parent;
        for (RtEntity *e : made) RiEntityDestroy(e);
        FwApplication::TearDown();
    }
    // Makes a material with the preset's flags and the given scale; the fixture owns it through
    // made, so tests must not destroy it. The check is an EXPECT with a return because a fatal
    // ASSERT cannot be used in a function that returns a value.
    RtEntity *material(uintptr_t preset, double value) {
        RtEntity *m = RiEntityCreateMaterial((RtConstGString) "msc material", (void *)preset);
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        made.push_back(m);
        setScale(m, value);
        return m;
    }
    // Writes the entity's variable directly and leaves the edit's text to the scale. A test that
    // needs the new number displayed has to call SetEntity again.
    static void setScale(RtEntity *m, double value) {
        RtData v{};
        v.type = RI_TYPE_DOUBLE;
        v.u.d = value;
        EXPECT_EQ(RiEntitySetVariable(m, 0x308002u, &v), 0u);
    }
    static double scaleOf(RtEntity *m) {
        RtData v{};
        EXPECT_EQ(RiEntityGetVariable(m, 0x308002u, &v), 0u);
        return v.u.d;
    }
    // A mouse report of the wheel, as the wheel sends it.
    void wheel(uint32_t message, int x, double step = 0.0) {
        RcThumbReport block{};
        block.x = x;
        // The step travels with the press alone; moves and releases carry an empty one, so the
        // scale has to remember it for the whole drag. The x values are positions, not distances.
        if (message == WN_WM_LBUTTONDOWN) {
            block.step.type = RI_TYPE_DOUBLE;
            block.step.u.d = step;
        }
        RfSendGenMsgToWindow(scale, RC_THUMB_MSG_MOUSE, message, (RtMessageValue)scale->Wheel(),
                             (RtMessageValue)&block, 0);
    }
    void pressEnter() {
        WnSendMessage(scale->Edit()->m_hWnd, WN_WM_KEYDOWN, WN_VK_RETURN, 0);
    }

    MscRecorder *parent = nullptr;
    RcWidgetMaterialScale *widget = nullptr;
    // Belongs to the widget; TearDown does not delete it separately.
    RcMaterialScale *scale = nullptr;
    std::vector<RtEntity *> made;
};

TEST_F(MscScale, TheCreateFunctionMakesANamedControlWindowWithItsThreeChildren) {
    char text[32] = {};
    scale->GetWindowText(text, (int)sizeof text);
    EXPECT_STREQ(text, "Scale");
    EXPECT_EQ(widget->GetBaseType(), 11);
    ASSERT_NE(scale->Label(), nullptr);
    EXPECT_EQ(scale->Label()->GetDlgCtrlID(), (int)RC_MATSCALE_LABEL_ID);
    EXPECT_EQ(scale->Wheel()->GetDlgCtrlID(), (int)RC_MATSCALE_WHEEL_ID);
    EXPECT_EQ(scale->Edit()->GetDlgCtrlID(), (int)RC_MATSCALE_EDIT_ID);
    EXPECT_EQ(scale->Edit()->Maximum(), 1e20);
    // A null first argument is refused with a status and makes no window.
    EXPECT_EQ(RfCreateMaterialScale(nullptr, parent, "x", 0, 1), 0x40000002u);
}

TEST_F(MscScale, TheFlagsDecideWhetherTheControlsAreEnabled) {
    struct Case {
        uintptr_t preset;     // ~0: no material
        bool enabled;
        double shown;
    } cases[] = {{MSC_PRESET_WITH_SCALE, true, 2.5}, {0, false, 2.5}, {~(uintptr_t)0, false, 1.0}};
    // The order of the cases matters: the last one takes away the material that the case before it
    // put in. Preset 0 disables the controls but still shows 2.5, while no material shows 1.0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        RtEntity *m = c.preset == ~(uintptr_t)0 ? nullptr : material(c.preset, 2.5);
        if (m) {
            ASSERT_EQ(widget->SetEntity(m, 0), 0u);
            EXPECT_EQ(scale->Material(), m);
        } else {
            // Only the notification is delivered; the entity itself lives on until TearDown.
            scale->RFM_DeleteEntity(scale->Material(), nullptr);
            EXPECT_EQ(scale->Material(), nullptr);
        }
        EXPECT_EQ(scale->Edit()->GetValue(), c.shown);
        EXPECT_EQ(scale->IsDisabled(), c.enabled ? 0 : 1);
        for (WcWnd *w : {(WcWnd *)scale->Label(), (WcWnd *)scale->Wheel(), (WcWnd *)scale->Edit()})
            EXPECT_EQ(w->IsWindowEnabled(), c.enabled);
    }
    // Not a material: refused.
    RtEntity *kept = scale->Material();
    RtEntity *shader = RiEntityCreateShader((RtConstGString) "msc shader", (void *)(uintptr_t)2016);
    ASSERT_NE(shader, nullptr);
    made.push_back(shader);
    widget->SetEntity(shader, 0);
    // The last case left the scale without a material, so kept is null and the shader must not
    // fill the empty place.
    EXPECT_EQ(scale->Material(), kept);
    // A widget that may not be given an entity keeps the one it has.
    RtEntity *other = material(MSC_PRESET_WITH_SCALE, 7.0);
    ASSERT_EQ(widget->AllowSetEntity(0), 0u);
    widget->SetEntity(other, 0);
    EXPECT_EQ(scale->Material(), kept);
}

TEST_F(MscScale, WheelDragsStayWithinTheBoundsAndReportEveryStep) {
    // The result is start + dx * step, then bounded: 2.0 + 10 * 0.01 = 2.1; 1.0 - 20 * 0.1 = -1.0
    // becomes the step 0.1; 0.5 - 0.5 = 0 becomes 0.5; 5e19 + 10 * 1e19 = 1.5e20 becomes 1e20.
    struct Case {
        double start, step;
        int dx;
        double expected;
    } cases[] = {
        {2.0, 0.01, 10, 2.1},      // an ordinary drag
        {1.0, 0.1, -20, 0.1},      // at or below zero: the step
        {0.5, 0.5, -1, 0.5},       // exactly zero: the step as well
        {5e19, 1e19, 10, 1e20},    // never beyond 1e20
    };
    RtEntity *m = material(MSC_PRESET_WITH_SCALE, 1.0);
    ASSERT_EQ(widget->SetEntity(m, 0), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        // Set behind the edit's back: the drag must start from the entity's value, not from the
        // number still displayed from before.
        setScale(m, c.start);
        parent->messages.clear();
        wheel(WN_WM_LBUTTONDOWN, 50, c.step);
        EXPECT_TRUE(parent->notices().empty());
        wheel(WN_WM_MOUSEMOVE, 50 + c.dx);
        wheel(WN_WM_LBUTTONUP, 50 + c.dx);
        EXPECT_DOUBLE_EQ(scaleOf(m), c.expected);
        EXPECT_DOUBLE_EQ(scale->Edit()->GetValue(), c.expected);
        // The release repeats the write although it comes at the same x as the move, and its
        // preview value 0 marks the end of the drag.
        const std::vector<MscRecorder::Message> expected = {
            {MSC_ENTITY_CHANGED, (uintptr_t)m, 0x10}, {MSC_PREVIEW, 1, 0},
            {MSC_ENTITY_CHANGED, (uintptr_t)m, 0x10}, {MSC_PREVIEW, 0, 0}};
        EXPECT_EQ(parent->notices(), expected);
        EXPECT_EQ(scale->IsDragging(), 0);
    }
    // A movement that the release brings: written and closed at once.
    setScale(m, 1.0);
    parent->messages.clear();
    wheel(WN_WM_LBUTTONDOWN, 50, 0.5);
    // Two units from the press at step 0.5 give 1.0 + 2 * 0.5 = 2.0, with a single pair of
    // messages since no move came first.
    wheel(WN_WM_LBUTTONUP, 52);
    EXPECT_DOUBLE_EQ(scaleOf(m), 2.0);
    const std::vector<MscRecorder::Message> released = {{MSC_ENTITY_CHANGED, (uintptr_t)m, 0x10},
                                                        {MSC_PREVIEW, 0, 0}};
    EXPECT_EQ(parent->notices(), released);
}

TEST_F(MscScale, ADragWithoutMovementSendsNothing) {
    RtEntity *m = material(MSC_PRESET_WITH_SCALE, 3.0);
    ASSERT_EQ(widget->SetEntity(m, 0), 0u);
    parent->messages.clear();
    wheel(WN_WM_LBUTTONDOWN, 40, 1.0);
    wheel(WN_WM_MOUSEMOVE, 40);
    wheel(WN_WM_LBUTTONUP, 40);
    EXPECT_EQ(scaleOf(m), 3.0);
    // The full record is checked here, not just notices(), so a message of another kind would fail
    // too.
    EXPECT_TRUE(parent->messages.empty());
    // Moves without a press are no drag.
    wheel(WN_WM_MOUSEMOVE, 90);
    wheel(WN_WM_LBUTTONUP, 95);
    EXPECT_EQ(scaleOf(m), 3.0);
    EXPECT_TRUE(parent->messages.empty());
}

TEST_F(MscScale, EnterWritesOnlyAChangedNumber) {
    RtEntity *m = material(MSC_PRESET_WITH_SCALE, 2.5);
    ASSERT_EQ(widget->SetEntity(m, 0), 0u);
    parent->messages.clear();
    // Reading 2.5 back cannot reveal a write of the same value; an unchanged clock can.
    const RtNat32 clock = smState->tree.clock;   // the tree's modification clock
    pressEnter();
    EXPECT_EQ(scaleOf(m), 2.5);
    EXPECT_EQ(smState->tree.clock, clock);
    EXPECT_TRUE(parent->notices().empty());

    scale->Edit()->SetWindowText("4.75");
    pressEnter();
    EXPECT_EQ(scaleOf(m), 4.75);
    EXPECT_NE(smState->tree.clock, clock);
    const std::vector<MscRecorder::Message> expected = {{MSC_ENTITY_CHANGED, (uintptr_t)m, 0x10},
                                                        {MSC_PREVIEW, 0, 0}};
    EXPECT_EQ(parent->notices(), expected);

    // A scale with more digits than the edit shows is not rounded by an
    // Enter on the text as shown.
    setScale(m, 1.23456789);
    // Setting the same material again refreshes the edit's text. The exact comparison below would
    // fail if Enter wrote back the shortened number.
    widget->SetEntity(m, 0);
    parent->messages.clear();
    pressEnter();
    EXPECT_EQ(scaleOf(m), 1.23456789);
    EXPECT_TRUE(parent->notices().empty());
    // An unknown framework message is refused.
    EXPECT_EQ(RfSendGenMsgToWindow(scale, 0xC00D0u, 0, 0, 0, 0), 0x40000002u);
}

}   // namespace
