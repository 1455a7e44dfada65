// Drops onto control windows without a payload: the effect the keys give
// for what the attach tests allowed, the control window's drop-target hooks
// and registration, and the drag source's cursor over drop zones.
#include <gtest/gtest.h>

#include "fw_app_fixture.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfoledt.h"

namespace dropkeystest {

constexpr uint32_t C = WN_MK_CONTROL, S = WN_MK_SHIFT, A = WN_MK_ALT;
constexpr int FULL = RC_DROP_ATTACH_FULL, LINKS = RC_DROP_ATTACH_LINK_ONLY, NO = RC_DROP_ATTACH_NONE;

TEST(DropEffects, FollowTheKeysTheProcessTheAttachTestsAndTheAcceptedEffects) {
    struct Row {
        uint32_t keys;
        int same;
        uint32_t accepted;
        int attach;
        int copyable;
        uint32_t effect;
    } rows[] = {
        // The entities may be attached themselves.
        {0, 1, 7, FULL, 0, 2},
        {0, 0, 7, FULL, 0, 1},
        {S, 1, 7, FULL, 0, 2},
        {S, 0, 7, FULL, 0, 2},
        {C, 1, 7, FULL, 0, 1},
        {C, 0, 7, FULL, 0, 1},
        {C | S, 1, 7, FULL, 0, 4},
        {C | S, 0, 7, FULL, 0, 1},
        {A, 1, 7, FULL, 0, 4},
        {A, 0, 7, FULL, 0, 1},
        {A | S, 1, 7, FULL, 0, 4},
        {A | S, 0, 7, FULL, 0, 2},
        {C | A, 1, 7, FULL, 0, 5},
        {C | A, 0, 7, FULL, 0, 1},
        {C | A | S, 1, 7, FULL, 0, 5},
        {C | A | S, 0, 7, FULL, 0, 1},
        // ... narrowed: a move becomes a link, a link a copy, a copy goes.
        {0, 1, 1, FULL, 0, 1},
        {0, 1, 5, FULL, 0, 4},
        {0, 1, 2, FULL, 0, 2},
        {C, 1, 6, FULL, 0, 0},
        {A, 1, 2, FULL, 0, 0},
        {C | A, 1, 1, FULL, 0, 1},
        {C | A, 1, 4, FULL, 0, 4},
        // The entities may only be linked.
        {0, 1, 7, LINKS, 1, 1},
        {0, 1, 7, LINKS, 0, 4},
        {0, 0, 7, LINKS, 1, 0},
        {S, 1, 7, LINKS, 1, 1},
        {S, 0, 7, LINKS, 1, 0},
        {C, 1, 7, LINKS, 0, 1},
        {C, 0, 7, LINKS, 0, 1},
        {C | S, 1, 7, LINKS, 0, 4},
        {C | S, 0, 7, LINKS, 0, 1},
        {A, 1, 7, LINKS, 1, 4},
        {A, 0, 7, LINKS, 1, 0},
        {C | A, 1, 7, LINKS, 0, 5},
        {C | A, 0, 7, LINKS, 0, 5},
        // ... narrowed: a link becomes a copy, a copy goes.
        {0, 1, 6, LINKS, 1, 4},
        {0, 1, 1, LINKS, 0, 1},
        {C | A, 0, 1, LINKS, 0, 1},
        {A, 1, 2, LINKS, 0, 0},
        // No attach test passed.
        {0, 1, 7, NO, 1, 0},
        {C, 0, 7, NO, 1, 0},
        {C | A, 1, 7, NO, 1, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "keys " << r.keys << " same " << r.same << " accepted " << r.accepted
                                        << " attach " << r.attach << " copyable " << r.copyable);
        EXPECT_EQ(RfOleDropEffectFromKeys(r.keys, r.same, r.accepted, r.attach, r.copyable), r.effect);
    }
}

class FwDropHooks : public FwApplication {
protected:
    WcWnd host;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 200, 100, nullptr, 0));
    }
    RcCWnd *control(WnRect r) {
        auto *w = new RcCWnd;
        if (!w->Create(nullptr, "control", WN_WS_CHILD | WN_WS_VISIBLE, r, &host, 1)) {
            delete w;
            return nullptr;
        }
        return w;
    }
};

WnHResult refuse(void *, WnWindow) { return WN_S_OK; }

TEST_F(FwDropHooks, ControlWindowsAreTargetsOfTheirDragDropParentWhileTheyAcceptDrops) {
    RcCWnd *w = control(WnRect{0, 0, 100, 100});
    ASSERT_NE(w, nullptr);
    const WnWindow h = w->m_hWnd;
    // Registered by Create: a second target is refused.
    WnDropTarget other{};
    other.dragLeave = refuse;
    EXPECT_EQ(WnRegisterDragDrop(h, &other), WN_DRAGDROP_E_ALREADYREGISTERED);
    ASSERT_NE(w->DragDropParent(), nullptr);
    EXPECT_EQ(w->GetDropTarget()->GetOwner(), static_cast<RcOLEDT *>(w));
    EXPECT_EQ(w->GetAcceptedEffects(), 7u);
    EXPECT_EQ(w->IsDropEnabled(), 1);
    EXPECT_EQ(w->GetDraggedEntityType(), 0u);

    // Drops are not accepted at first: no entity under any point.
    EXPECT_EQ(w->ODTDragEnter(WnPoint{5, 5}), nullptr);
    EXPECT_EQ(w->ODTInDragDrop(WnPoint{5, 5}), nullptr);
    ASSERT_EQ(w->RFM_ModifyStyle(0, 0x10000), 0u);
    EXPECT_EQ(w->ODTDragEnter(WnPoint{5, 5}), w->DragDropParent());
    EXPECT_EQ(w->ODTInDragDrop(WnPoint{50, 7}), w->DragDropParent());
    EXPECT_EQ(w->ODTDragDrop(), 0u);
    EXPECT_EQ(w->ODTDragLeave(), 0u);
    EXPECT_EQ(w->ODTAddRcObjects(w->DragDropParent(), w->DragDropParent(), 1), 0u);
    unsigned effect = 9;
    EXPECT_EQ(w->ODTDragEnterOverride(WnPoint{}, &effect, 1), 2u);
    EXPECT_EQ(w->ODTInDragDropOverride(WnPoint{}, &effect, 1), 2u);
    EXPECT_EQ(effect, 9u);
    EXPECT_EQ(w->ODTOverrideStandardDrop(nullptr, nullptr, nullptr, 1, 1), 2u);
    ASSERT_EQ(w->RFM_ModifyStyle(0x10000, 0), 0u);
    EXPECT_EQ(w->ODTInDragDrop(WnPoint{5, 5}), nullptr);

    // The drag-source mark and the drop flags live in the drop target.
    w->SetDragSource(1);
    w->SetDropFlags(0x18);
    EXPECT_EQ(w->GetDropTarget()->IsDragSource(), 1);
    EXPECT_EQ(w->GetDropTarget()->GetDropFlags(), 0x18);

    // The window's end revokes the target (the layer keeps registrations of
    // windows that are gone until the next registration).
    WnDestroyWindow(h);
    EXPECT_EQ(WnRevokeDragDrop(h), WN_DRAGDROP_E_NOTREGISTERED);
}

// The drag source's cursor: the library's own over a drop zone that lets the
// cursor change, the layer's defaults elsewhere.
TEST_F(FwDropHooks, FeedbackShowsTheLibraryCursorsOnlyOverDropZonesThatAllowIt) {
    RcCWnd *zone = control(WnRect{0, 0, 100, 100});
    RcCWnd *plain = control(WnRect{100, 0, 200, 100});
    ASSERT_NE(zone, nullptr);
    ASSERT_NE(plain, nullptr);
    WnSetWindowLongPtr(zone->m_hWnd, WN_GWL_EXSTYLE, WN_WS_EX_TRANSPARENT | 0x2000);
    WnSetWindowLongPtr(plain->m_hWnd, WN_GWL_EXSTYLE, WN_WS_EX_TRANSPARENT);
    WnCursor move = WnLoadCursor(RfGetHINSTANCE(), 585), copy = WnLoadCursor(RfGetHINSTANCE(), 586),
             link = WnLoadCursor(RfGetHINSTANCE(), 587);
    ASSERT_NE(move, nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(link, nullptr);
    WnCursor arrow = WnLoadCursor(nullptr, (uintptr_t)WN_IDC_ARROW);
    struct Case {
        const char *name;
        RcCWnd *over;
        uint32_t effect;
        bool ctrl, shift;
        WnHResult answer;
        WnCursor cursor;   // the cursor shown afterwards (arrow: left alone)
    } cases[] = {
        {"zone, Ctrl", zone, 1, true, false, WN_S_OK, copy},
        {"zone, Ctrl and Shift", zone, 4, true, true, WN_S_OK, link},
        {"zone, no keys", zone, 2, false, false, WN_S_OK, move},
        {"zone, Shift", zone, 2, false, true, WN_S_OK, move},
        {"zone, no effect", zone, 0, true, false, WN_DRAGDROP_S_USEDEFAULTCURSORS, arrow},
        {"transparent only, Ctrl", plain, 1, true, false, WN_DRAGDROP_S_USEDEFAULTCURSORS, arrow},
        {"outside, Ctrl", nullptr, 1, true, false, WN_DRAGDROP_S_USEDEFAULTCURSORS, arrow},
    };
    RcOleDropSource source;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WnPoint at{50, 50};
        if (c.over) WnClientToScreen(c.over->m_hWnd, &at);
        else at = WnPoint{5000, 5000};
        WnTestSetCursorPos(at.x, at.y);
        WnTestSetKeyState(WN_VK_CONTROL, c.ctrl);
        WnTestSetKeyState(WN_VK_SHIFT, c.shift);
        WnSetCursor(arrow);
        EXPECT_EQ(source.GiveFeedback(c.effect), c.answer);
        EXPECT_EQ(WnSetCursor(arrow), c.cursor);
    }
    WnTestSetKeyState(WN_VK_CONTROL, 0);
    WnTestSetKeyState(WN_VK_SHIFT, 0);
}

}   // namespace dropkeystest
