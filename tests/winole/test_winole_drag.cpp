// The drag loop through the scripted user: the target's effect by key
// state within the allowed effects, Esc, the time limit, and the order of
// leave and enter over two targets.
#include <gtest/gtest.h>

#include <vector>

#include "winole_util.h"

namespace {

using winole::DragStep;

// The test's targets choose as the framework's do from the keys: Ctrl
// copies, Shift moves, both link, none moves; then only what they accept.
struct Target {
    // A mask of effects: copy is 1, move 2 and link 4, so 7 accepts all three.
    uint32_t accept = 7;
    int drops = 0;
};

// The keys pick exactly one effect and the mask then keeps or clears it; there is no fallback to
// another. With no keys and accept set to copy, 2 & 1 gives 0, a refusal.
uint32_t choose(const Target *t, uint32_t keys) {
    uint32_t e = (keys & WN_MK_CONTROL) && (keys & WN_MK_SHIFT) ? WN_DROPEFFECT_LINK
                 : (keys & WN_MK_CONTROL)                     ? WN_DROPEFFECT_COPY
                                                               : WN_DROPEFFECT_MOVE;
    return e & t->accept;
}

// Only entering sees the data object, so the check for text happens here; over decides from the
// keys alone.
WnHResult enter(void *c, WnWindow, WnDataObject data, uint32_t keys, WnPoint, uint32_t *effect) {
    *effect = WnDataObjectHas(data, WN_CF_TEXT) ? choose(static_cast<Target *>(c), keys) : 0;
    return WN_S_OK;
}
WnHResult over(void *c, WnWindow, uint32_t keys, WnPoint, uint32_t *effect) {
    *effect = choose(static_cast<Target *>(c), keys);
    return WN_S_OK;
}
WnHResult leave(void *, WnWindow) { return WN_S_OK; }
// Counts a drop only if the text arrived intact. The block belongs to this handler, which frees
// it. The effect is left as it came in, so the result is the one chosen earlier.
WnHResult drop(void *c, WnWindow, WnDataObject data, uint32_t, WnPoint, uint32_t *) {
    WnGlobal g = WnDataObjectGet(data, WN_CF_TEXT);
    if (winole::textOf(g) == "dragged") ++static_cast<Target *>(c)->drops;
    WnGlobalFree(g);
    return WN_S_OK;
}

struct DragFixture : ::testing::Test {
    WnWindow a = nullptr, b = nullptr, bChild = nullptr;
    Target ta, tb;
    WnDataObject data = nullptr;
    // Its address is handed to the drag hook, so it must live as long as the hook is installed.
    winole::DragScript script;

    void SetUp() override {
        a = winole::makeWindow(100, 100, 200, 150);
        b = winole::makeWindow(400, 100, 200, 150);
        bChild = winole::makeWindow(10, 10, 50, 50, b);   // no target of its own
        // One local struct serves both registrations with only its context changed in between, so
        // the tests rely on each registration keeping its own copy.
        WnDropTarget t{&ta, enter, over, leave, drop};
        ASSERT_EQ(WnRegisterDragDrop(a, &t), WN_S_OK);
        EXPECT_EQ(WnRegisterDragDrop(a, &t), WN_DRAGDROP_E_ALREADYREGISTERED);
        t.context = &tb;
        ASSERT_EQ(WnRegisterDragDrop(b, &t), WN_S_OK);
        data = WnDataObjectCreate();
        WnDataObjectSet(data, WN_CF_TEXT, winole::blockOf("dragged"));
        WnTestSetCursorPos(0, 0);
        WnTestSetDragTimeLimit(2000);
        WnTestDragRecordClear();
        script.install();
    }
    void TearDown() override {
        // The hook points into this fixture object and must go before the fixture does.
        WnTestSetDragScript(nullptr, nullptr);
        WnTestSetDragTimeLimit(0);
        EXPECT_EQ(WnRevokeDragDrop(a), WN_S_OK);
        EXPECT_EQ(WnRevokeDragDrop(a), WN_DRAGDROP_E_NOTREGISTERED);
        WnRevokeDragDrop(b);
        // A count of 0 shows that no drag kept a reference to the data object.
        EXPECT_EQ(WnDataObjectRelease(data), 0u);
        WnDestroyWindow(a);
        WnDestroyWindow(b);
    }
    // Records pile up, one index per drag, so the newest is at count - 1. Without a record the
    // expectation fails and a zeroed one is returned.
    WnDragRecord lastRecord() {
        WnDragRecord r{};
        EXPECT_TRUE(WnTestDragRecordGet(WnTestDragRecordCount() - 1, &r));
        return r;
    }
};

TEST_F(DragFixture, KeyStatesAllowedEffectsAndTargetAnswers) {
    const uint32_t C = WN_MK_CONTROL, S = WN_MK_SHIFT;
    struct Case {
        uint32_t keys, allowed, accept, effect;
    };
    // The effect is the target's choice limited by what the source allows. Ctrl and Shift with
    // allowed 5 choose link: 4 & 5 leaves 4. Ctrl with only move allowed chooses copy: 1 & 2
    // leaves 0.
    const Case cases[] = {
        {0, 7, 7, WN_DROPEFFECT_MOVE},       {C, 7, 7, WN_DROPEFFECT_COPY},
        {S, 7, 7, WN_DROPEFFECT_MOVE},       {C | S, 7, 7, WN_DROPEFFECT_LINK},
        {C, WN_DROPEFFECT_MOVE, 7, 0},       // the source does not allow a copy
        {0, 7, WN_DROPEFFECT_COPY, 0},       // the target does not take a move
        {C | S, 5, 7, WN_DROPEFFECT_LINK},   {C, 1, 1, WN_DROPEFFECT_COPY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "keys " << c.keys << " allowed " << c.allowed << " accept " << c.accept);
        ta.accept = c.accept;
        ta.drops = 0;
        // The target is entered with no keys down and the keys change afterwards, so the expected
        // effect requires the target to be asked again.
        script.steps = {{WN_DRAG_MOVE, a, {10, 10}, 0},
                        {WN_DRAG_KEYS, nullptr, {}, c.keys},
                        {WN_DRAG_MOVE, a, {20, 20}, 0},
                        {WN_DRAG_DROP, nullptr, {}, 0}};
        script.next = 0;
        uint32_t effect = 99;
        // The status only says that the button was released: it is a drop even when the effect is
        // 0. In that case the target gets a leave instead of a drop, and the cursor last shown is
        // the "no" one.
        EXPECT_EQ(WnDoDragDrop(data, nullptr, c.allowed, &effect), WN_DRAGDROP_S_DROP);
        EXPECT_EQ(effect, c.effect);
        EXPECT_EQ(ta.drops, c.effect ? 1 : 0);
        WnDragRecord r = lastRecord();
        // Asserted rather than expected, because the first and last events are indexed next.
        ASSERT_GE(r.eventCount, 3);
        EXPECT_EQ(r.events[0].kind, WN_DRAG_EVENT_ENTER);
        EXPECT_EQ(r.events[r.eventCount - 1].kind, c.effect ? WN_DRAG_EVENT_DROP : WN_DRAG_EVENT_LEAVE);
        EXPECT_EQ(r.lastCursor, c.effect ? (uintptr_t)WN_IDC_ARROW : (uintptr_t)WN_IDC_NO);
        EXPECT_EQ(WnGetKeyState(WN_VK_CONTROL), 0);   // the script's keys are put back
    }
}

TEST_F(DragFixture, LeaveComesBeforeEnterAcrossTargets) {
    script.steps = {{WN_DRAG_MOVE, a, {10, 10}, 0},      {WN_DRAG_MOVE, b, {100, 100}, 0},
                    {WN_DRAG_MOVE, bChild, {5, 5}, 0},   // still b's target
                    {WN_DRAG_MOVE, nullptr, {5, 5}, 0},  // nowhere
                    {WN_DRAG_MOVE, a, {30, 30}, 0},      {WN_DRAG_DROP, nullptr, {}, 0}};
    uint32_t effect = 0;
    EXPECT_EQ(WnDoDragDrop(data, nullptr, 7, &effect), WN_DRAGDROP_S_DROP);
    EXPECT_EQ(effect, (uint32_t)WN_DROPEFFECT_MOVE);
    WnDragRecord r = lastRecord();
    struct E {
        int kind;
        WnWindow w;
    };
    // The move onto the child appears as an over on b, since the child has no target and its
    // parent's is used. The move to no window leaves b and enters nothing, so the next enter
    // belongs to a.
    const std::vector<E> expected = {{WN_DRAG_EVENT_ENTER, a}, {WN_DRAG_EVENT_LEAVE, a}, {WN_DRAG_EVENT_ENTER, b},
                                     {WN_DRAG_EVENT_OVER, b},  {WN_DRAG_EVENT_LEAVE, b}, {WN_DRAG_EVENT_ENTER, a},
                                     {WN_DRAG_EVENT_DROP, a}};
    ASSERT_EQ(r.eventCount, (int)expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(r.events[i].kind, expected[i].kind) << i;
        EXPECT_EQ(r.events[i].window, expected[i].w) << i;
    }
    EXPECT_EQ(tb.drops, 0);
    EXPECT_EQ(ta.drops, 1);
}

TEST_F(DragFixture, EscCancelsAndSilenceTimesOut) {
    script.steps = {{WN_DRAG_MOVE, a, {10, 10}, 0}, {WN_DRAG_CANCEL, nullptr, {}, 0}};
    uint32_t effect = 99;
    EXPECT_EQ(WnDoDragDrop(data, nullptr, 7, &effect), WN_DRAGDROP_S_CANCEL);
    // The starting value 99 shows that a cancelled drag really writes 0 into the effect.
    EXPECT_EQ(effect, 0u);
    WnDragRecord r = lastRecord();
    EXPECT_EQ(r.events[r.eventCount - 1].kind, WN_DRAG_EVENT_LEAVE);
    EXPECT_EQ(r.timedOut, 0);
    EXPECT_EQ(ta.drops, 0);

    WnTestSetDragTimeLimit(200);
    // This list has no drop or cancel. After the one move the script only waits, so nothing but
    // the time limit can end the drag. The status equals that of Esc; only timedOut tells them
    // apart.
    script.steps = {{WN_DRAG_MOVE, a, {10, 10}, 0}};
    script.next = 0;
    EXPECT_EQ(WnDoDragDrop(data, nullptr, 7, &effect), WN_DRAGDROP_S_CANCEL);
    EXPECT_EQ(lastRecord().timedOut, 1);

    // Bad arguments answer at once.
    EXPECT_EQ(WnDoDragDrop(nullptr, nullptr, 7, &effect), WN_E_INVALIDARG);
    EXPECT_EQ(WnDoDragDrop(data, nullptr, 7, nullptr), WN_E_INVALIDARG);
}

}   // namespace
