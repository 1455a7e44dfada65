// The drop-zone window (kind 16): input passed on to the covered window
// packed as it came (after the zone's own default processing, none for the
// right-button release), nothing passed on without a covered window, the
// entity filter, the window the create function makes, and the drag events
// handed to the widget's handlers or answered as a plain control window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/fw_host.h"
#include "quarnfw/rfdropzone.h"
#include "quarnfw/rfpreview.h"
#include "quarnfw/rfwindows.h"

namespace dropzonetest {

// Drives a drop zone by sending it window messages and calling its drag-target methods, then
// compares what was recorded. Subclasses of the zone and of the window it covers append to one log
// vector, so the order of entries shows whether default processing ran before the forwarding. The
// fixture owns that log and the host window; a test makes its zone, hands it the covered window
// through control code 0x100000 and clears the log before a message it checks. A subclass of the
// widget returns preset answers and keeps its arguments for the drag tests.
constexpr RtStatus REFUSED = 0x40000002;

// Messages the zone passes on: the mouse in and out of the client area,
// keys and dropped files.
bool isInput(uint32_t m) {
    // Both ranges are inclusive and rely on the message numbers being contiguous. Painting, focus
    // and other traffic is left out, so the tests can compare the whole log exactly.
    return (m >= WN_WM_NCMOUSEMOVE && m <= WN_WM_NCMBUTTONDBLCLK) || m == WN_WM_KEYDOWN || m == WN_WM_KEYUP ||
           (m >= WN_WM_MOUSEMOVE && m <= WN_WM_MOUSEWHEEL) || m == WN_WM_DROPFILES;
}

// 'd': default processing in the zone; 'f': received by the covered window.
struct Event {
    char where;
    uint32_t message;
    WnWParam wParam;
    WnLParam lParam;
    bool operator==(const Event &o) const {
        // The origin counts too: the same message logged by the zone and by the covered window is
        // not equal.
        return where == o.where && message == o.message && wParam == o.wParam && lParam == o.lParam;
    }
};
std::ostream &operator<<(std::ostream &out, const Event &e) {
    // Used by gtest when a log comparison fails. Hex stays in force for both parameters, since the
    // stream goes back to decimal only at the end.
    return out << e.where << " 0x" << std::hex << e.message << " " << e.wParam << " " << e.lParam << std::dec;
}

class Covered : public WcWnd {
public:
    std::vector<Event> *log = nullptr;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        // Logged before the base class runs, so the entry comes ahead of anything its processing
        // may cause.
        if (log && isInput(message)) log->push_back(Event{'f', message, wParam, lParam});
        return WcWnd::WindowProc(message, wParam, lParam);
    }
};

// Hooks the default processing and not WindowProc, so a 'd' entry proves that the message got as
// far as DefWindowProc, not just that it arrived.
class RecordingZone : public RcDropZone {
public:
    std::vector<Event> *log = nullptr;
    WnResult DefWindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (log && isInput(message)) log->push_back(Event{'d', message, wParam, lParam});
        return RcDropZone::DefWindowProc(message, wParam, lParam);
    }
};

// A drop-zone widget that notes every handler call and answers values of
// its own, so that the answers can be seen to come back unchanged.
class RecordingWidget : public RcWidgetDropZone {
public:
    std::vector<std::string> calls;
    // Compared by address only; nothing may dereference it.
    RtEntity *entity = reinterpret_cast<RtEntity *>(uintptr_t{0x5150});
    RtEntity *args[3] = {};
    unsigned flags = 0;
    // Starts at -1, which is neither of the values the tests pass (0 and 1), so a handler that was
    // not reached shows up.
    int sameProcess = -1;
    WnPoint point{};

    RtEntity *DZHDragEnter(WnPoint p) override {
        note("enter", p);
        return entity;
    }
    RtStatus DZHDragLeave() override {
        note("leave");
        return 0x31;
    }
    RtStatus DZHDragDrop() override {
        note("drop");
        return 0x32;
    }
    RtEntity *DZHInDragDrop(WnPoint p) override {
        note("over", p);
        return entity;
    }
    // Leaves args[2] alone; only the standard drop fills it.
    RtStatus DZHDropEntity(RtEntity *a, RtEntity *b, unsigned f) override {
        note("entity");
        args[0] = a;
        args[1] = b;
        flags = f;
        return 0x33;
    }
    RtStatus DZHInDragDropOverride(WnPoint p, unsigned *effect, int same) override {
        note("over override", p);
        *effect = 4;
        // The effect written here is 4 and on entering it is 1, so the caller's variable tells
        // which of the two handlers ran.
        sameProcess = same;
        return 0;
    }
    RtStatus DZHDragEnterOverride(WnPoint p, unsigned *effect, int same) override {
        note("enter override", p);
        *effect = 1;
        sameProcess = same;
        return 0;
    }
    RtStatus DZHOverrideStandardDrop(RtEntity *a, RtEntity *b, RtEntity *c, unsigned f, int same) override {
        note("standard drop");
        args[0] = a;
        args[1] = b;
        args[2] = c;
        flags = f;
        sameProcess = same;
        return 0x34;
    }

private:
    void note(const char *call, WnPoint p = {}) {
        calls.push_back(call);
        // A call without a point resets it to 0, 0, so a test must check the point before it makes
        // the next call.
        point = p;
    }
};

class FwDropZone : public FwApplication {
protected:
    fwtest::FrameworkHost host;
    Covered covered;
    std::vector<Event> log;

    void SetUp() override {
        FwApplication::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked for here before any window is made.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(host.CreateEx(0, nullptr, "zone host", WN_WS_OVERLAPPED | WN_WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                  0));
        ASSERT_TRUE(covered.Create(nullptr, "covered", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{10, 10, 110, 90}, &host, 77));
        // Attached after creation, so messages sent while the window is being made are not logged.
        covered.log = &log;
    }
    void TearDown() override {
        // Runs while the log and the covered window still exist, and before the application is
        // taken down. The handle is null if SetUp stopped early.
        if (host.m_hWnd) host.DestroyWindow();
        FwApplication::TearDown();
    }

    // A zone of no widget over the covered window (it goes with the host).
    RecordingZone *makeZone() {
        auto *zone = new RecordingZone;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The rectangle is the covered window's own, so the zone lies exactly
        // over it.
        EXPECT_TRUE(zone->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{10, 10, 110, 90}, &host, 1000));
        zone->log = &log;
        return zone;
    }
};

struct Input {
    uint32_t message;
    WnWParam wParam;
    WnLParam lParam;
    WnLParam forwardedLParam;   // what the covered window receives
    // False only for the right-button release, where no 'd' entry may appear.
    bool defaultFirst;
};

// Negative on purpose: the words are 0xFFFB and 0xFFF9, so code that unpacked them unsigned would
// see 65531 and 65529.
const WnLParam kPoint = WN_MAKELPARAM(-5 & 0xFFFF, -7 & 0xFFFF);   // x -5, y -7
const WnLParam kScreen = WN_MAKELPARAM(40, -3 & 0xFFFF);
// One row for each message isInput accepts. A new forwarded message needs a row here and a place
// in isInput, or the log will not show it. Packed examples: the wheel's wParam is 0xFF880008 (-120
// is 0xFF88), the key press's lParam 0x401E0003. Only the dropped-files row expects another lParam
// than was sent: 0x55 goes in, 0 comes out.
const Input kInputs[] = {
    {WN_WM_MOUSEMOVE, 0x1, kPoint, kPoint, true},
    {WN_WM_LBUTTONDOWN, 0x1, kPoint, kPoint, true},
    {WN_WM_LBUTTONUP, 0x0, WN_MAKELPARAM(12, 300), WN_MAKELPARAM(12, 300), true},
    {WN_WM_LBUTTONDBLCLK, 0x1, kPoint, kPoint, true},
    {WN_WM_MBUTTONDOWN, 0x10, kPoint, kPoint, true},
    {WN_WM_MBUTTONUP, 0x0, kPoint, kPoint, true},
    {WN_WM_MBUTTONDBLCLK, 0x10, kPoint, kPoint, true},
    {WN_WM_RBUTTONDOWN, 0x2, kPoint, kPoint, true},
    {WN_WM_RBUTTONUP, 0x8, kPoint, kPoint, false},
    {WN_WM_RBUTTONDBLCLK, 0x2, kPoint, kPoint, true},
    // Delta -120 in the high word, Ctrl in the low; the screen point.
    {WN_WM_MOUSEWHEEL, WN_MAKEWPARAM(0x8, -120 & 0xFFFF), kScreen, kScreen, true},
    // Repeat count 3, flags (scan code 0x1E) in the high word.
    {WN_WM_KEYDOWN, 0x41, WN_MAKELPARAM(3, 0x401E), WN_MAKELPARAM(3, 0x401E), true},
    {WN_WM_KEYUP, 0x41, WN_MAKELPARAM(1, 0xC01E), WN_MAKELPARAM(1, 0xC01E), true},
    // Non-client: the hit-test code and the screen point.
    {WN_WM_NCMOUSEMOVE, 2, kScreen, kScreen, true},
    {WN_WM_NCLBUTTONDOWN, 2, kScreen, kScreen, true},
    {WN_WM_NCLBUTTONUP, 2, kScreen, kScreen, true},
    {WN_WM_NCLBUTTONDBLCLK, 2, kScreen, kScreen, true},
    {WN_WM_NCMBUTTONDOWN, 2, kScreen, kScreen, true},
    {WN_WM_NCMBUTTONUP, 2, kScreen, kScreen, true},
    {WN_WM_NCMBUTTONDBLCLK, 2, kScreen, kScreen, true},
    {WN_WM_NCRBUTTONDOWN, 2, kScreen, kScreen, true},
    {WN_WM_NCRBUTTONUP, 2, kScreen, kScreen, true},
    {WN_WM_NCRBUTTONDBLCLK, 2, kScreen, kScreen, true},
    // The drop handle goes on alone.
    {WN_WM_DROPFILES, 0xD0F, 0x55, 0, true},
};

TEST_F(FwDropZone, InputReachesTheCoveredWindowPackedAsItCame) {
    RecordingZone *zone = makeZone();
    ASSERT_EQ(zone->RFM_ModifyControl(0x100000, &covered, 0), 0u);
    EXPECT_EQ(zone->CoveredWindow(), &covered);
    for (const Input &in : kInputs) {
        SCOPED_TRACE(in.message);
        log.clear();
        // Sending is synchronous, so the log is complete when the call returns.
        WnSendMessage(zone->m_hWnd, in.message, in.wParam, in.lParam);
        std::vector<Event> expected;
        if (in.defaultFirst) expected.push_back(Event{'d', in.message, in.wParam, in.lParam});
        expected.push_back(Event{'f', in.message, in.wParam, in.forwardedLParam});
        EXPECT_EQ(log, expected);
    }
    // The coordinates come back signed.
    EXPECT_EQ(WN_GET_X_LPARAM(kPoint), -5);
    EXPECT_EQ(WN_GET_Y_LPARAM(kPoint), -7);
}

TEST_F(FwDropZone, WithoutCoveredWindowInputStaysWithTheZone) {
    RecordingZone *zone = makeZone();
    for (const Input &in : kInputs) {
        SCOPED_TRACE(in.message);
        log.clear();
        WnSendMessage(zone->m_hWnd, in.message, in.wParam, in.lParam);
        std::vector<Event> expected;
        if (in.defaultFirst) expected.push_back(Event{'d', in.message, in.wParam, in.lParam});
        EXPECT_EQ(log, expected);
    }
    // A covered window given and taken back again.
    zone->RFM_ModifyControl(0x100000, &covered, 0);
    // A null window through the same control code ends the forwarding.
    zone->RFM_ModifyControl(0x100000, nullptr, 0);
    log.clear();
    WnSendMessage(zone->m_hWnd, WN_WM_RBUTTONUP, 0, kPoint);
    // The right-button release has no default processing to log, so an empty log proves that
    // nothing was forwarded.
    EXPECT_TRUE(log.empty());
}

TEST_F(FwDropZone, ButtonPressedOverTheZoneReachesTheCoveredWindow) {
    RecordingZone *zone = makeZone();
    zone->RFM_ModifyControl(0x100000, &covered, 0);
    // Only the covered window's entries matter here, so the zone stops logging.
    zone->log = nullptr;
    log.clear();
    // The zone lies over the covered window: the press is the zone's.
    ASSERT_TRUE(WnTestQtMouse(zone->m_hWnd, 0, 5, 6, 1));
    ASSERT_TRUE(WnTestQtMouse(zone->m_hWnd, 1, 5, 6, 1));
    // Picks out the left button, so mouse moves that may come with the press do not disturb the
    // comparison.
    const auto buttons = [&] {
        std::vector<Event> out;
        for (const Event &e : log)
            if (e.message == WN_WM_LBUTTONDOWN || e.message == WN_WM_LBUTTONUP) out.push_back(e);
        return out;
    };
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) WnDispatchMessage(&m);
    // Position 5, 6 arrives unchanged because both windows have the same rectangle. wParam is 1
    // while the left button is down and 0 once it is released.
    EXPECT_EQ(buttons(), (std::vector<Event>{{'f', WN_WM_LBUTTONDOWN, 0x1, WN_MAKELPARAM(5, 6)},
                                             {'f', WN_WM_LBUTTONUP, 0x0, WN_MAKELPARAM(5, 6)}}));
}

TEST_F(FwDropZone, DialogCodeAsksForEveryKey) {
    RecordingZone *zone = makeZone();
    // Without this answer a dialog would keep keys such as Tab, Enter and the arrows for its own
    // navigation, and the zone could not pass them on. Other bits may be set as well.
    EXPECT_EQ(WnSendMessage(zone->m_hWnd, WN_WM_GETDLGCODE, 0, 0) & WN_DLGC_WANTALLKEYS, WN_DLGC_WANTALLKEYS);
}

TEST_F(FwDropZone, EntityFilterRemakesTheDragParentOnlyForAnotherMask) {
    RecordingZone *zone = makeZone();
    RtEntity *first = zone->DragDropParent();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(zone->EntityFilter(), RI_ENTITY_MASK_ENTITIES);
    // The mask it was made for: the same parent.
    EXPECT_EQ(zone->RFM_ModifyControl(0x10002, (void *)RI_ENTITY_MASK_ENTITIES, 0), 0u);
    EXPECT_EQ(zone->DragDropParent(), first);
    // The direct call and control 0x10002 must agree: the mask set here is the one the control
    // finds unchanged below.
    EXPECT_EQ(zone->SetEntityFilter(RI_ENTITY_MASK_USER), 0u);
    RtEntity *second = zone->DragDropParent();
    EXPECT_NE(second, first);
    EXPECT_EQ(zone->EntityFilter(), RI_ENTITY_MASK_USER);
    EXPECT_EQ(zone->RFM_ModifyControl(0x10002, (void *)RI_ENTITY_MASK_USER, 0), 0u);
    EXPECT_EQ(zone->DragDropParent(), second);
}

TEST_F(FwDropZone, ControlsOfTheZone) {
    RecordingZone *zone = makeZone();
    EXPECT_EQ(zone->GetAcceptedEffects(), 7u);
    EXPECT_EQ(zone->RFM_ModifyControl(0x10009, (void *)uintptr_t{2}, 0), 0u);
    // The new value replaces the old mask whole: 7 becomes 2.
    EXPECT_EQ(zone->GetAcceptedEffects(), 2u);
    // Others are the control window's: the timer.
    EXPECT_EQ(zone->RFM_ModifyControl(0xB0000, (void *)uintptr_t{50}, 0), 0u);
    EXPECT_NE(zone->TimerId(), 0);
    // Drops are taken with the zone's drop flags from the start.
    EXPECT_EQ(zone->AcceptDragDrop(), 1);
    EXPECT_EQ(zone->GetDropFlags(), 16);
    // Windows sends dropped files only to a window with this style.
    EXPECT_EQ(zone->GetExStyle() & WN_WS_EX_ACCEPTFILES, WN_WS_EX_ACCEPTFILES);
}

TEST_F(FwDropZone, CreateFunctionMakesATransparentChildOfId1000) {
    RcWidgetDropZone widget;
    // Set before creation, so the window must pick the text up while it is being made; the tool
    // count below shows it did.
    ASSERT_EQ(widget.SetToolTipText("Drop a light"), 0u);
    // Another widget takes the framework's first id, so the zone is offered
    // another one.
    RcWidgetDropZone first;
    ASSERT_EQ(first.Create(&host, "first", 0x261), 0u);
    ASSERT_EQ(widget.Create(&host, "zone", 0x261), 0u);
    auto *zone = dynamic_cast<RcDropZone *>(widget.GetWindow());
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(widget.GetBaseType(), 11);
    EXPECT_EQ(zone->GetDlgCtrlID(), 1000);
    // With this style the siblings beneath are painted first, so the covered window shows through.
    EXPECT_EQ(zone->GetExStyle() & WN_WS_EX_TRANSPARENT, WN_WS_EX_TRANSPARENT);
    EXPECT_EQ(zone->GetStyle() & (WN_WS_CHILD | WN_WS_VISIBLE), WN_WS_CHILD | WN_WS_VISIBLE);
    EXPECT_EQ(WnGetParent(zone->m_hWnd), host.m_hWnd);
    WcString text;
    zone->GetWindowText(text);
    EXPECT_STREQ((const char *)text, "zone");
    WcWnd *tip = zone->ToolTip().ToolTipGetWindow();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(WnSendMessage(tip->m_hWnd, WN_TTM_GETTOOLCOUNT, 0, 0), 1);
    EXPECT_EQ(zone->UpdateToolTipText("Drop a scene"), 0u);
    // Still one tool: the update changes the existing one and does not add a second.
    EXPECT_EQ(WnSendMessage(tip->m_hWnd, WN_TTM_GETTOOLCOUNT, 0, 0), 1);

    // Called directly with an id of its own: still 1000.
    RcWidgetDropZone direct;
    ASSERT_EQ(RfCreateDropZone(&direct, &host, "direct", 0, 4321), 0u);
    ASSERT_NE(direct.GetWindow(), nullptr);
    EXPECT_EQ(direct.GetWindow()->GetDlgCtrlID(), 1000);
    direct.GetWindow()->DestroyWindow();
    // The window is already destroyed, so the widget must not go on pointing at it.
    direct.SetWindow(nullptr);
    EXPECT_EQ(RfCreateDropZone(nullptr, &host, "none", 0, 4321), REFUSED);
}

TEST_F(FwDropZone, WithoutDropZoneWidgetTheControlWindowAnswers) {
    // Kind 16 gets a drop-zone window, but this widget is not an RcWidgetDropZone and so has no
    // handlers to offer.
    RcWidget plain(16);
    ASSERT_EQ(plain.Create(&host, "plain", 0x261), 0u);
    auto *withPlain = dynamic_cast<RcDropZone *>(plain.GetWindow());
    ASSERT_NE(withPlain, nullptr);
    RcDropZone *alone = static_cast<RcDropZone *>(makeZone());
    for (RcDropZone *zone : {withPlain, alone}) {
        EXPECT_EQ(zone->DZHandler(), nullptr);
        RcOLEDT &target = *zone;
        const WnPoint p{3, 4};
        // An arbitrary start value; it must still be 9 at the end, as the override calls may not
        // write an effect when there is no handler.
        unsigned effect = 9;
        RtEntity *parent = zone->DragDropParent();
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(target.ODTDragEnter(p), parent);
        EXPECT_EQ(target.ODTInDragDrop(p), parent);
        EXPECT_EQ(target.ODTDragLeave(), 0u);
        EXPECT_EQ(target.ODTDragDrop(), 0u);
        EXPECT_EQ(target.ODTAddRcObjects(parent, parent, 1), 0u);
        // The three override calls answer 2 here, unlike the 0 of the plain leave, drop and add
        // calls.
        EXPECT_EQ(target.ODTDragEnterOverride(p, &effect, 1), 2u);
        EXPECT_EQ(target.ODTInDragDropOverride(p, &effect, 1), 2u);
        EXPECT_EQ(target.ODTOverrideStandardDrop(parent, nullptr, nullptr, 1, 1), 2u);
        EXPECT_EQ(effect, 9u);
    }
}

TEST_F(FwDropZone, DragEventsReachTheWidgetsHandlers) {
    RecordingWidget widget;
    ASSERT_EQ(widget.Create(&host, "zone", 0x261), 0u);
    auto *zone = dynamic_cast<RcDropZone *>(widget.GetWindow());
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(zone->DZHandler(), &widget);
    RcOLEDT &target = *zone;
    // Distinct addresses, only compared, so swapped arguments would be noticed.
    RtEntity *a = reinterpret_cast<RtEntity *>(uintptr_t{0xA0}), *b = reinterpret_cast<RtEntity *>(uintptr_t{0xB0}),
             *c = reinterpret_cast<RtEntity *>(uintptr_t{0xC0});
    unsigned effect = 0;

    EXPECT_EQ(target.ODTDragEnter({7, 8}), widget.entity);
    EXPECT_EQ(widget.point.x, 7);
    EXPECT_EQ(widget.point.y, 8);
    EXPECT_EQ(target.ODTInDragDrop({9, 10}), widget.entity);
    EXPECT_EQ(widget.point.x, 9);
    EXPECT_EQ(target.ODTDragEnterOverride({1, 2}, &effect, 1), 0u);
    EXPECT_EQ(effect, 1u);
    EXPECT_EQ(widget.sameProcess, 1);
    EXPECT_EQ(target.ODTInDragDropOverride({1, 2}, &effect, 0), 0u);
    EXPECT_EQ(effect, 4u);
    // Passed as 1 before and 0 now, so a fixed value in the zone would fail one of the two checks.
    EXPECT_EQ(widget.sameProcess, 0);
    EXPECT_EQ(target.ODTDragDrop(), 0x32u);
    // This call ends in DZHDropEntity, recorded as "entity".
    EXPECT_EQ(target.ODTAddRcObjects(a, b, 0x11), 0x33u);
    EXPECT_EQ(widget.args[0], a);
    EXPECT_EQ(widget.args[1], b);
    EXPECT_EQ(widget.flags, 0x11u);
    EXPECT_EQ(target.ODTOverrideStandardDrop(a, b, c, 0x12, 1), 0x34u);
    EXPECT_EQ(widget.args[2], c);
    EXPECT_EQ(widget.flags, 0x12u);
    EXPECT_EQ(target.ODTDragLeave(), 0x31u);
    // Each event gives exactly one handler call, in the order the events were made.
    EXPECT_EQ(widget.calls, (std::vector<std::string>{"enter", "over", "enter override", "over override", "drop",
                                                      "entity", "standard drop", "leave"}));
}

}   // namespace dropzonetest

namespace dropzonetest {

// Without a running kernel no drag parent can be made: the filter stays the
// one the parent was made for, and asking again tries again.
TEST(DropZoneFilter, AFilterWhoseParentCannotBeMadeIsNotKept) {
    RcDropZone zone;
    EXPECT_EQ(zone.SetEntityFilter(RI_ENTITY_MASK_USER), REFUSED);
    EXPECT_EQ(zone.EntityFilter(), RI_ENTITY_MASK_ENTITIES);
    // Had the failed mask been stored, this second call would find it unchanged and answer 0
    // without trying to make a parent.
    EXPECT_EQ(zone.SetEntityFilter(RI_ENTITY_MASK_USER), REFUSED);
    EXPECT_EQ(zone.DragDropParent(), nullptr);
}

}   // namespace dropzonetest
