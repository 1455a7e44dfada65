// Framework dialogs: the button row's places, user buttons, creation and
// its failures, operations without window, the modal run, the end of a
// modeless dialog, and the styles resizable, movement disabled and
// top-most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "fw_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfdialog.h"
#include "quarnfw/rfmenu.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"

namespace dialogtest {

// The notices raised, with the text argument of those that carry a
// pointer and a name.
struct Notices : RcCallBackHandler {
    std::vector<int32_t> ids;
    std::vector<std::string> names;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list args) override {
        ids.push_back(id);
        // Arguments may be read only with their true types, so the list is touched for this one
        // notice.
        if (id == 8028) {
            va_list copy;
            // Reading from a copy leaves the caller's list as it was. The pointer has to be taken
            // first to reach the name behind it.
            va_copy(copy, args);
            (void)va_arg(copy, const void *);
            const char *name = va_arg(copy, const char *);
            // A std::string must not be built from a null pointer, so a missing name is noted as
            // empty text.
            names.emplace_back(name ? name : "");
            va_end(copy);
        }
        return 0;
    }
};

// A dialog that notes what its handler is asked.
struct Noting : RcDialogWindow {
    std::vector<uint32_t> menuCommands;
    std::vector<std::string> menuEvents;
    // Set by the test before it sends menu messages; the handlers compare against it to prove that
    // they were given the same menu and not another one.
    WnMenu shown = nullptr;
    RtStatus OnInitMenu(RcMenu &menu) override {
        menuEvents.push_back(std::string("init ") + (menu.Handle() == shown ? "shown" : "other"));
        return 0;
    }
    RtStatus OnMenuSelect(uint32_t item, uint32_t flags, RcMenu &menu) override {
        menuEvents.push_back("select " + std::to_string(item) + " " + std::to_string(flags) +
                             (menu.Handle() == shown ? " shown" : " other"));
        return 0;
    }
    int oks = 0, modalWidgets = 0;
    // Static, because it is read after the dialog has been destroyed; SetUp puts it back to 0 for
    // each test.
    static int destroyed;
    ~Noting() override { ++destroyed; }
    RtStatus OnMenuPress(uint32_t command) override {
        menuCommands.push_back(command);
        return 0;
    }
    RtStatus OnOK() override {
        ++oks;
        // The base handling still has to run, since it is what ends the dialog; the count is just
        // added in front.
        return RcDialogWindow::OnOK();
    }
    RtStatus AddModalWidgets() override {
        ++modalWidgets;
        return 0;
    }
    std::vector<uint32_t> presses;
    RtStatus OnButtonPress(RcToolBar &, uint32_t command) override {
        presses.push_back(command);
        // A value other than the usual 0, so a test can see that the handler's answer travels back
        // through the window to the sender.
        return 5;
    }
};
int Noting::destroyed = 0;

// Null when the dialog has no window or its window is of another class.
RcDialogWnd *windowOf(RcDialogWindow &d) { return dynamic_cast<RcDialogWnd *>(d.GetWindow()); }

// A child's rectangle in its parent's client coordinates.
WnRect childRect(WnWindow child) {
    WnRect r{};
    WnGetWindowRect(child, &r);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnScreenToClient(WnGetParent(child), &a);
    WnScreenToClient(WnGetParent(child), &b);
    return WnRect{a.x, a.y, b.x, b.y};
}

class FwDialog : public FwApplication {
protected:
    Notices notices;
    void SetUp() override {
        FwApplication::SetUp();
        // The basic kind, unless the start-up registered it already.
        RfApp()->SetCallBackHandler(&notices);
        // The counter outlives a test, and dialogs of earlier tests have added to it.
        Noting::destroyed = 0;
    }
    void TearDown() override {
        // A dialog object leaves its window behind: the windows go here.
        for (WnWindow h : windows)
            if (WnIsWindow(h)) WnDestroyWindow(h);
        // After the windows are destroyed, so notices raised by their end still reach a live
        // recorder, and before the fixture with its recorder goes.
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
    // Handles rather than dialogs, because the dialogs are mostly locals of the test body and are
    // gone when TearDown runs.
    std::vector<WnWindow> windows;
    void track(RcDialogWindow &d) {
        if (d.GetWindow() && d.GetWindow()->m_hWnd) windows.push_back(d.GetWindow()->m_hWnd);
    }
    // A modeless dialog, active, its window 408 wide.
    void modeless(RcDialogWindow &d, uint64_t style = 0x11) {
        // A failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well. Style bit 0x10 is what sets these dialogs apart from the modal one made
        // with 0x1.
        ASSERT_EQ(d.Create(nullptr, "Tools", style), 0u);
        ASSERT_NE(windowOf(d), nullptr);
        track(d);
        ASSERT_EQ(d.SetActive(1, 1), 0u);
        // The tests rely on this width: 408 less 8 gives four button slots of exactly 100.
        ASSERT_TRUE(windowOf(d)->MoveWindow(10, 20, 408, 300, true));
    }
};

// ------------------------------------------------------------ button row

TEST(FwDialogRow, PlacesFollowConfigurationAndSpacing) {
    // Configuration bits 0 to 3 each show one standard button. The first number of a spacing block
    // is its length, itself included. Without a usable block the slots are even: 408 gives (408 -
    // 8) / 4 = 100 each, with buttons of 94 from 5 on. At 308 two slots of 150 would give 144,
    // which is cut to 100 and centred: 5 + 22 = 27, and 177 for the second.
    struct Case {
        const char *what;
        int width;
        uint32_t config;
        std::vector<int32_t> spacing;   // empty: none
        std::vector<int> xs, widths;    // of the buttons shown, in row order
        int mode;
    } cases[] = {
        {"four even slots", 408, 15, {}, {5, 105, 205, 305}, {94, 94, 94, 94}, 3},
        {"compact, right-aligned", 808, 0x803, {}, {593, 699}, {100, 100}, 3},
        {"one left, rest right", 608, 0xB, {3, -1, 5}, {5, 105, 500}, {94, 94, 94}, 1},
        {"pairs of units", 308, 0x3, {5, 0, 1, 1, 1}, {5, 105}, {94, 94}, 2},
        {"a wide pair is cut and centred", 608, 0x1, {3, 0, 1}, {252}, {100}, 2},
        // Blocks that cannot place the buttons count as no block.
        {"length below 1", 408, 15, {0, -1, 5}, {5, 105, 205, 305}, {94, 94, 94, 94}, 3},
        {"no spacings", 408, 15, {1}, {5, 105, 205, 305}, {94, 94, 94, 94}, 3},
        {"zero sum", 308, 0x3, {5, 0, 0, 0, 0}, {27, 177}, {100, 100}, 3},
        {"fewer pairs than buttons", 308, 0x3, {3, 0, 1}, {27, 177}, {100, 100}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RcDialogButtonPlace row[4];
        int mode = 0;
        // The mode comes back through the last argument and tells which way of placing was used;
        // an unusable block must report 3, the same as none.
        const unsigned shown = RcDialogWnd::ButtonRow(c.width, 3, c.config, 0, c.spacing.empty() ? nullptr : c.spacing.data(),
                                                      row, &mode);
        EXPECT_EQ(mode, c.mode);
        std::vector<int> xs, widths;
        // The row has an entry for each of the four standard buttons, and those not in the
        // configuration are skipped, so xs and widths hold the visible ones in row order.
        for (const RcDialogButtonPlace &p : row)
            if (p.shown) xs.push_back(p.x), widths.push_back(p.width);
        EXPECT_EQ(shown, c.xs.size());
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(widths, c.widths);
    }
    // Nothing to place.
    RcDialogButtonPlace row[4];
    // With no button configured the answer is 0, and a null mode pointer is accepted.
    EXPECT_EQ(RcDialogWnd::ButtonRow(408, 3, 0, 0, nullptr, row, nullptr), 0u);
}

TEST_F(FwDialog, ButtonRowOnTheWindow) {
    RcDialogWindow d;
    ASSERT_NO_FATAL_FAILURE(modeless(d));
    RcDialogWnd *w = windowOf(d);
    EXPECT_EQ(w->GetTitle(), "");
    WnRect window{};
    w->GetWindowRect(&window);
    // The places expected below hold for this width alone, so the test stops here if the window
    // came out differently.
    ASSERT_EQ(window.right - window.left, 408);
    WnRect client{};
    w->GetClientRect(&client);
    // The standard buttons show the catalogue's texts, in a row along the
    // bottom edge.
    const char *texts[4] = {"OK", "Cancel", "Apply", "Help"};
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        // The standard buttons have consecutive ids from 50000 in the order of the texts above.
        WnWindow button = WnGetDlgItem(w->m_hWnd, 50000 + b);
        char text[32] = {};
        WnGetWindowText(button, text, 32);
        EXPECT_STREQ(text, texts[b]);
        const WnRect r = childRect(button);
        EXPECT_EQ(r.left, 5 + 100 * b);
        EXPECT_EQ(r.right - r.left, 94);
        // The row takes up the last GetRowHeight() units of the client area, and the buttons start
        // 3 below its top.
        EXPECT_EQ(r.top, client.bottom - w->GetRowHeight() + 3);
    }
    // Configuration 0 and no user buttons: every standard button has no
    // size and no row is reserved.
    EXPECT_EQ(d.SetButtonConf(0), 0u);
    for (int b = 0; b < 4; ++b) {
        const WnRect r = childRect(WnGetDlgItem(w->m_hWnd, 50000 + b));
        EXPECT_EQ(r.right - r.left, 0);
        EXPECT_EQ(r.bottom - r.top, 0);
    }
}

// The status bar lies along the bottom edge, the button row above it; a
// tool bar's drop-down reaches the handler.
TEST_F(FwDialog, StatusBarBelowTheRowAndToolBarPresses) {
    Noting d;
    // Bit 0x80000 on top of the usual 0x11 gives the dialog its status bar, found below as control
    // 0xE801.
    ASSERT_NO_FATAL_FAILURE(modeless(d, 0x80011));
    RcDialogWnd *w = windowOf(d);
    WcWnd *status = w->GetDlgItem(0xE801);
    ASSERT_NE(status, nullptr);
    const WnRect bar = childRect(status->m_hWnd);
    const WnRect ok = childRect(WnGetDlgItem(w->m_hWnd, 50000));
    WnRect client{};
    w->GetClientRect(&client);
    EXPECT_EQ(bar.bottom, client.bottom);
    // The row keeps a gap of 3 under the buttons, and the status bar begins right after it.
    EXPECT_EQ(ok.bottom + 3, bar.top);
    EXPECT_EQ(w->OnButtonPress(nullptr, 77), 5u);
    WnNmToolbar drop{};
    drop.hdr.code = (uint32_t)WN_TBN_DROPDOWN;
    drop.iItem = 78;
    // The drop-down notification takes the longer way through the message handling and must arrive
    // at the same handler, with its 5 as the message's result.
    EXPECT_EQ(w->SendMessage(WN_WM_NOTIFY, 0, (WnLParam)&drop), 5);
    EXPECT_EQ(d.presses, (std::vector<uint32_t>{77, 78}));
}

// ----------------------------------------------------------- user buttons

std::vector<RcDialogWnd *> clicked;
// The callback gets the dialog and no context of its own, so it records into a variable outside
// the test, which has to be cleared before a click is counted.
RtStatus noteClick(RcDialogWnd *dialog) {
    clicked.push_back(dialog);
    return 0;
}

TEST_F(FwDialog, UserButtonsAddRemoveClickAndMenuCommands) {
    Noting d;
    ASSERT_NO_FATAL_FAILURE(modeless(d));
    RcDialogWnd *w = windowOf(d);
    // Action 0x1 adds a button; 0x2, used further down, removes one.
    RtUserButtonConf add{0x1, noteClick, "Extra"};
    EXPECT_EQ(d.SetUserButtonConf(&add), 0u);
    // The same configuration again is no duplicate to be ignored: it makes a second button, with
    // the next id, 2001.
    EXPECT_EQ(d.SetUserButtonConf(&add), 0u);
    WnWindow buttons[4] = {};
    ASSERT_EQ(w->GetUserButtons(buttons, 4), 2u);
    EXPECT_EQ(WnGetDlgCtrlID(buttons[0]), 2001);
    EXPECT_EQ(WnGetDlgCtrlID(buttons[1]), 2000);
    // Six buttons share the row, the user buttons (newest first) before OK.
    EXPECT_EQ(childRect(buttons[0]).left, 5);
    // 400 shared by six buttons gives slots of 66 in whole numbers, so the second starts at 71.
    EXPECT_EQ(childRect(buttons[1]).left, 5 + 66);
    // One removal removes the newer.
    RtUserButtonConf remove{0x2, noteClick, nullptr};
    EXPECT_EQ(d.SetUserButtonConf(&remove), 0u);
    ASSERT_EQ(w->GetUserButtons(buttons, 4), 1u);
    EXPECT_EQ(WnGetDlgCtrlID(buttons[0]), 2000);
    // A null configuration is refused.
    EXPECT_EQ(d.SetUserButtonConf(nullptr), 0u);   // the operation itself answers 0
    EXPECT_EQ(w->RFM_ModifyControl(RcDialogWindow::CONTROL_USER_BUTTON, nullptr, 0), 0x40000002u);
    // A click calls the callback with the dialog; a menu command no button
    // has reaches the handler.
    clicked.clear();
    ASSERT_TRUE(WnTestDialogClick(w->m_hWnd, 2000));
    // The click need not have been handled when the call above returns, so the test waits for the
    // callback.
    fwWaitUntil([] { return !clicked.empty(); });
    EXPECT_EQ(clicked, std::vector<RcDialogWnd *>{w});
    w->SendMessage(WN_WM_COMMAND, 4321, 0);
    EXPECT_EQ(d.menuCommands, std::vector<uint32_t>{4321});
    // The unknown command 4321 went to the handler without setting off the user button's callback
    // too.
    EXPECT_EQ(clicked.size(), 1u);
}

// --------------------------------------------------------------- creation

TEST_F(FwDialog, CreateEdges) {
    // No create function for the kind.
    RcDialogWindow unknown(601);
    // Kind 601 has no create function: the status tells so, 8019 is the one notice raised, and the
    // dialog stays without a window.
    EXPECT_EQ(unknown.Create(nullptr, "x", 0x10), 0x40000100u);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8019});
    EXPECT_EQ(unknown.GetWindow(), nullptr);
    // An empty title names the dialog with message 8107's text; a second
    // Create changes nothing.
    RcDialogWindow d;
    ASSERT_EQ(d.Create(nullptr, "", 0x11), 0u);
    track(d);
    EXPECT_EQ(std::string(d.GetName()), "Dialog");
    EXPECT_EQ(RfApp()->DialogFromWinObject(d.GetWindow()), &d);
    WcWnd *first = d.GetWindow();
    // Answers success although nothing is made; that the other title and style were not used to
    // build a new window shows in the unchanged pointer.
    EXPECT_EQ(d.Create(nullptr, "again", 0x20), 0u);
    EXPECT_EQ(d.GetWindow(), first);
    // Spacings 4 and 6 reach the window as the block 3, 4, 6.
    const int spacings[2] = {4, 6};
    // The caller passes the bare values and their count; the block in front of the window's layout
    // gains its length, 2 + 1 = 3, as first element.
    EXPECT_EQ(d.SetButtonSpacing(spacings, 2), 0u);
    const int32_t *block = windowOf(d)->GetButtonSpacing();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<int32_t>(block, block + 3), (std::vector<int32_t>{3, 4, 6}));
    // Auto-delete off takes bit 0x100 away and adds nothing.
    ASSERT_EQ(d.EnableAutoDelete(1), 0u);
    // Read while auto-delete is on, so the comparison shows that bit 0x100 goes and the other bits
    // survive.
    const uint64_t before = d.GetStyle();
    EXPECT_EQ(d.EnableAutoDelete(0), 0u);
    EXPECT_EQ(d.GetStyle(), before & ~(uint64_t)0x100);
}

TEST_F(FwDialog, OperationsBeforeCreateRaise8028) {
    RcDialogWindow d;
    RcWidget w(11);
    // Each name is the text the notice must carry, which is not always the method's spelling:
    // ReDraw reports itself as Redraw.
    const std::vector<std::pair<const char *, std::function<RtStatus()>>> ops = {
        {"RcDialogWindow::SetActive", [&] { return d.SetActive(1, 1); }},
        {"RcDialogWindow::ModifyStyle", [&] { return d.ModifyStyle(0, 0x20); }},
        {"RcDialogWindow::ModifyControl", [&] { return d.ModifyControl(0x40001, nullptr, 0); }},
        {"RcDialogWindow::AddWidget", [&] { return d.AddWidget(&w, nullptr, 0, 1, 0.0); }},
        {"RcDialogWindow::RemoveWidget", [&] { return d.RemoveWidget(&w, 1, 0); }},
        {"RcDialogWindow::ReplaceWidget", [&] { return d.ReplaceWidget(&w, &w, 1); }},
        {"RcDialogWindow::RemoveAllWidgets", [&] { return d.RemoveAllWidgets(0, 1); }},
        {"RcDialogWindow::SetDropZone", [&] { return d.SetDropZone(&w, &w); }},
        {"RcDialogWindow::ModifyWidgetPlacementStyle", [&] { return d.ModifyWidgetPlacementStyle(&w, 0, 1); }},
        {"RcDialogWindow::Redraw", [&] { return d.ReDraw(1); }},
        {"RcDialogWindow::RedrawWidget", [&] { return d.ReDrawWidget(&w, 1); }},
    };
    std::vector<std::string> names;
    for (const auto &[name, op] : ops) {
        SCOPED_TRACE(name);
        // A dialog that was not created must refuse with this status before it touches its missing
        // window.
        EXPECT_EQ(op(), 0x40000082u);
        names.emplace_back(name);
    }
    EXPECT_EQ(notices.ids, std::vector<int32_t>(ops.size(), 8028));
    // Comparing whole lists proves one notice for each operation, in the order of the calls.
    EXPECT_EQ(notices.names, names);
}

// A failure of the allocation of one size, in the system allocator.
size_t failingSize = 0;
// Picks its victim by exact size alone, so another request of the same size would fail as well;
// everything else is served normally.
void *failSized(size_t size) { return size == failingSize ? nullptr : std::malloc(size); }
void *reallocAny(void *m, size_t size) { return std::realloc(m, size); }

TEST_F(FwDialog, ModelessWindowThatCannotBeMadeFailsTheCreation) {
    // The dialog's layout cannot be had: its window refuses its creation.
    RcDialogWindow d;
    // Set before the allocator is installed, so that the layout object is the allocation that
    // fails from the first request on.
    failingSize = sizeof(RcWndMgr);
    RiSysMemorySetSystemAllocator(failSized, reallocAny);
    const RtStatus st = d.Create(nullptr, "Tools", 0x11);
    // Null pointers bring the normal allocator back. This happens before the status is checked, so
    // no check runs while allocations can fail.
    RiSysMemorySetSystemAllocator(nullptr, nullptr);
    EXPECT_EQ(st, 0x40000002u);
    EXPECT_EQ(d.GetWindow(), nullptr);
    // The failed dialog must not stay registered, or the application would go on listing a dialog
    // without a window.
    EXPECT_EQ(RfApp()->Dialogs()->Count(), 0);
    EXPECT_NE(std::find(notices.ids.begin(), notices.ids.end(), 8009), notices.ids.end());
    // It may be created again once memory is there.
    EXPECT_EQ(d.Create(nullptr, "Tools", 0x11), 0u);
    EXPECT_NE(d.GetWindow(), nullptr);
    track(d);
}

// ------------------------------------------------------- modal and modeless

struct ModalScript {
    std::vector<std::string> texts;
    bool active = false;
    static int run(const WnDialogScriptInfo *info, void *context) {
        // The script is a plain function, so its object comes in through the context pointer.
        auto *self = static_cast<ModalScript *>(context);
        // Acts on the first call with a dialog present and tells the run to wait otherwise.
        if (!info->dialog || info->call != 0) return WN_DIALOG_ANSWER_WAIT;
        char text[64] = {};
        WnGetWindowText(info->dialog, text, 64);
        self->texts.emplace_back(text);
        for (int id : {50000, 50001}) {
            WnGetWindowText(WnGetDlgItem(info->dialog, id), text, 64);
            self->texts.emplace_back(text);
        }
        RcBaseWnd *mixin = RfBaseWndFromWinObject(WcWnd::FromHandlePermanent(info->dialog));
        // Taken during the run, because the window is gone by the time the test can look.
        self->active = mixin && mixin->IsActive();
        // Answers with the id of the OK button, which ends the run.
        return 50000;
    }
};

TEST_F(FwDialog, ModalRunEndsWithOKAndForgetsTheDialog) {
    Noting d;
    // Without bit 0x10 the dialog is modal, and Create prepares the window object without making
    // the window itself.
    ASSERT_EQ(d.Create(nullptr, "Settings", 0x1), 0u);
    // Prepared, not yet registered.
    ASSERT_NE(windowOf(d), nullptr);
    EXPECT_EQ(windowOf(d)->m_hWnd, nullptr);
    EXPECT_EQ(RfApp()->Dialogs()->Count(), 0);
    ModalScript script;
    // The script has to be in place before SetActive, which runs the dialog and returns after its
    // end; nobody else would press a button.
    WnTestSetDialogScript(ModalScript::run, &script);
    EXPECT_EQ(d.SetActive(1, 1), 0u);
    WnTestSetDialogScript(nullptr, nullptr);
    EXPECT_EQ(script.texts, (std::vector<std::string>{"Settings", "OK", "Cancel"}));
    EXPECT_TRUE(script.active);
    EXPECT_EQ(d.modalWidgets, 1);
    EXPECT_EQ(d.oks, 1);
    // The run's end forgets the window and the registration.
    EXPECT_EQ(d.GetWindow(), nullptr);
    EXPECT_EQ(d.GetEntityRep(), nullptr);
    EXPECT_EQ(RfApp()->Dialogs()->Count(), 0);
    ASSERT_EQ(WnTestDialogRecordCount(), 1);
    WnDialogRecord record{};
    WnTestDialogRecordGet(0, &record);
    // The run's recorded result is WN_IDOK and not the button id 50000 that the script answered.
    EXPECT_EQ(record.result, WN_IDOK);
    // Without auto-delete the end of the run leaves the dialog object alone; it is a local of this
    // test.
    EXPECT_EQ(Noting::destroyed, 0);
}

TEST_F(FwDialog, ModelessOKDestroysTheWindowAndFreesAnAutoDeleteDialogOnce) {
    auto *d = new Noting;
    ASSERT_NO_FATAL_FAILURE(modeless(*d));
    ASSERT_EQ(d->EnableAutoDelete(1), 0u);
    // The dialog frees itself during the click, so the handle is copied first and d is not used
    // after that.
    const WnWindow window = d->GetWindow()->m_hWnd;
    ASSERT_TRUE(WnTestDialogClick(window, 50000));
    fwWaitUntil([&] { return !WnIsWindow(window); });
    EXPECT_FALSE(WnIsWindow(window));
    EXPECT_EQ(Noting::destroyed, 1);
    EXPECT_EQ(RfApp()->Dialogs()->Count(), 0);
}

// ----------------------------------------------------------------- styles

TEST_F(FwDialog, ResizingStyleAndMinMaxInfo) {
    RcDialogWindow d;
    // Bit 0x40 added to the usual 0x11 makes the dialog resizable.
    ASSERT_NO_FATAL_FAILURE(modeless(d, 0x51));
    WcWnd *w = d.GetWindow();
    EXPECT_EQ(w->GetStyle() & (WN_WS_THICKFRAME | WN_WS_MAXIMIZEBOX), WN_WS_THICKFRAME | WN_WS_MAXIMIZEBOX);
    WnMinMaxInfo info{};
    // Values no metric would give, so the check below shows that the handler really filled them
    // in.
    info.maxTrackSize = WnPoint{-7, -7};
    w->SendMessage(WN_WM_GETMINMAXINFO, 0, (WnLParam)&info);
    EXPECT_EQ(info.maxSize.x, WnGetSystemMetrics(WN_SM_CXMAXIMIZED));
    EXPECT_EQ(info.minTrackSize.x, WnGetSystemMetrics(WN_SM_CXMINTRACK));
    EXPECT_EQ(info.maxTrackSize.y, WnGetSystemMetrics(WN_SM_CYMAXTRACK));
    EXPECT_EQ(d.EnableResizing(0), 0u);
    EXPECT_EQ(w->GetStyle() & (WN_WS_THICKFRAME | WN_WS_MAXIMIZEBOX), 0u);
    WnMinMaxInfo left{};
    left.maxSize = WnPoint{-1, -2};
    left.maxTrackSize = WnPoint{-7, -7};
    const WnMinMaxInfo before = left;
    w->SendMessage(WN_WM_GETMINMAXINFO, 0, (WnLParam)&left);
    // With resizing off the message must leave the structure untouched, down to the last byte.
    EXPECT_EQ(std::memcmp(&left, &before, sizeof left), 0);
}

TEST_F(FwDialog, MovementDisabledAndTopMostKeepThePlace) {
    RcDialogWindow d;
    ASSERT_NO_FATAL_FAILURE(modeless(d));
    WcWnd *w = d.GetWindow();
    WnRect before{};
    w->GetWindowRect(&before);
    EXPECT_EQ(d.MakeTopMost(1), 0u);
    EXPECT_TRUE(w->GetExStyle() & WN_WS_EX_TOPMOST);
    WnRect after{};
    w->GetWindowRect(&after);
    // Going top-most changes the stacking order and must neither move nor resize the window.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof after), 0);

    EXPECT_EQ(d.DisableMovement(1), 0u);
    WnMenu system = WnGetSystemMenu(w->m_hWnd, 0);
    ASSERT_NE(system, nullptr);
    // Move is grayed when a menu is about to open, so the message is sent before the item's state
    // is read.
    w->SendMessage(WN_WM_INITMENU, (WnWParam)system, 0);
    EXPECT_TRUE(WnGetMenuState(system, WN_SC_MOVE, WN_MF_BYCOMMAND) & WN_MF_GRAYED);
    w->MoveWindow(200, 150, 408, 320, true);
    w->GetWindowRect(&after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    // Just the move is refused: the same call's new size is taken, and the height goes from 300 to
    // 320.
    EXPECT_EQ(after.bottom - after.top, 320);
    // Movement again.
    EXPECT_EQ(d.DisableMovement(0), 0u);
    w->MoveWindow(200, 150, 408, 320, true);
    w->GetWindowRect(&after);
    EXPECT_EQ(after.left, 200);
}

// The menu events reach the handler with the menu; the dialog's own parts
// (Move grayed, the prompt tracked) still run.
TEST_F(FwDialog, MenuEventsReachTheHandlerWithTheMenu) {
    Noting d;
    ASSERT_NO_FATAL_FAILURE(modeless(d, 0x11 | RcDialogWindow::STYLE_NO_MOVE));
    WcMenu popup;
    ASSERT_TRUE(popup.CreatePopupMenu());
    // The popup gets its own Move item, because graying works on the menu that the message
    // carries.
    popup.AppendMenu(WN_MF_STRING, WN_SC_MOVE, "Move");
    popup.AppendMenu(WN_MF_STRING, 4711, "Item");
    // Has to be set before the messages are sent, or the handler would note this menu as other.
    d.shown = popup.m_hMenu;
    WcWnd *w = d.GetWindow();
    w->SendMessage(WN_WM_INITMENU, (WnWParam)popup.m_hMenu, 0);
    w->SendMessage(WN_WM_MENUSELECT, WN_MAKEWPARAM(4711, WN_MF_HILITE), (WnLParam)popup.m_hMenu);
    // The 128 is WN_MF_HILITE, passed in the upper half of the parameter beside item 4711.
    EXPECT_EQ(d.menuEvents, (std::vector<std::string>{"init shown", "select 4711 128 shown"}));
    // The handler's own OnInitMenu does not call the base, and Move is grayed all the same.
    EXPECT_EQ(popup.GetMenuState(WN_SC_MOVE, WN_MF_BYCOMMAND) & WN_MF_GRAYED, (uint32_t)WN_MF_GRAYED);
}

}   // namespace dialogtest
