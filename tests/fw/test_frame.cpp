// Framework frames: creation through the basic frame's create function,
// their states (resizable, fixed place, top-most), tool bars docked in one
// row, commands and menu events reaching the handler, and the order of
// closing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfframe.h"
#include "quarnfw/rfmenu.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"

namespace frametest {

struct FrameNotices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// What reached the recording frame's handler (kept outside the frame,
// which deletes itself).
std::vector<std::string> events;

// The menu the handler is expected to be shown.
WnMenu shownMenu = nullptr;

// A frame that records what reaches its handler.
struct RecordingFrame : RcFrameWindow {
    RtStatus OnMenuPress(uint32_t command) override {
        events.push_back("menu " + std::to_string(command));
        return 0;
    }
    RtStatus OnInitMenu(RcMenu &menu) override {
        events.push_back(std::string("init ") + (menu.Handle() == shownMenu ? "shown" : "other"));
        return 0;
    }
    RtStatus OnMenuSelect(uint32_t item, uint32_t flags, RcMenu &menu) override {
        events.push_back("select " + std::to_string(item) + " " + std::to_string(flags) +
                         (menu.Handle() == shownMenu ? " shown" : " other"));
        return 0;
    }
    RtStatus OnApply() override {
        events.push_back("apply");
        return 0;
    }
    RtStatus OnClose() override {
        events.push_back("close");
        return 0;
    }
    RtStatus OnDestroyFrame() override {
        events.push_back("destroy");
        return RcFrameWindow::OnDestroyFrame();
    }
};

// Destroys the frame's window when the test ends (the frame object does
// not destroy it).
struct WindowGoes {
    RcFrameWindow &frame;
    ~WindowGoes() {
        if (frame.GetWindow() && RfApp()->IsFrameValid(&frame)) RfApp()->DestroyFrame(&frame);
    }
};

class FwFrame : public FwApplication {
protected:
    FrameNotices notices;
    void SetUp() override {
        FwApplication::SetUp();
        RfApp()->SetCallBackHandler(&notices);
        // The start-up registers the basic frame later; the tests do it.
    }
    void TearDown() override {
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
    static std::string text(WcWnd *w) {
        WcString s;
        w->GetWindowText(s);
        return (const char *)s;
    }
};

TEST_F(FwFrame, CreateNamesRegistersAndRefusesWhatItCannotDo) {
    RcFrameWindow frame;
    WindowGoes goes{frame};
    EXPECT_EQ(frame.GetType(), 800);
    EXPECT_EQ(frame.GetBaseType(), 800);
    EXPECT_EQ(frame.Create(nullptr, "", 0x20), 0u);
    ASSERT_NE(frame.GetWindow(), nullptr);
    EXPECT_EQ(text(frame.GetWindow()), "Untitled frame");
    EXPECT_TRUE(RfApp()->IsFrameValid(&frame));
    EXPECT_NE(dynamic_cast<RcFrameWnd *>(frame.GetWindow()), nullptr);
    // A second Create changes nothing but answers 0.
    const uint64_t style = frame.GetStyle();
    EXPECT_EQ(frame.Create(nullptr, "again", 0x80), 0u);
    EXPECT_EQ(frame.GetStyle(), style);

    // Without widgets accepted no tool bar shows.
    frame.SetCanAddWidgets(0);
    RcWidget widget(31);
    widget.SetToolBarResource(511);
    EXPECT_EQ(frame.AddWidget(&widget, nullptr, 0, 0, 0.5), 0x40000002u);
    RcToolBar *found = frame.FindToolBar(511);
    ASSERT_NE(found, nullptr);   // a handle around no bar, the caller's
    EXPECT_EQ(found->GetWindow(), nullptr);
    delete found;

    // An unregistered kind, and operations without window.
    RcFrameWindow stranger(812);
    notices.ids.clear();
    EXPECT_EQ(stranger.Create(nullptr, "s", 0), 0x40000100u);
    EXPECT_EQ(notices.ids, std::vector<int32_t>{8020});
    notices.ids.clear();
    stranger.SetOwnerWnd(frame.GetWindow());
    EXPECT_EQ(stranger.ReDraw(1), 0x40000082u);
    EXPECT_EQ(notices.ids, (std::vector<int32_t>{8027, 8027}));
}

TEST_F(FwFrame, StylesChangeBorderPlaceAndSystemMenu) {
    RcFrameWindow frame;
    WindowGoes goes{frame};
    ASSERT_EQ(frame.Create(nullptr, "styles", 0x80000), 0u);
    WcWnd *w = frame.GetWindow();
    auto *fw = dynamic_cast<RcFrameWnd *>(w);
    ASSERT_NE(fw, nullptr);
    const uint32_t border = WN_WS_THICKFRAME | WN_WS_MAXIMIZEBOX;
    EXPECT_EQ(frame.EnableResizing(1), 0u);
    EXPECT_EQ(w->GetStyle() & border, border);
    EXPECT_EQ(frame.EnableResizing(0), 0u);
    EXPECT_EQ(w->GetStyle() & border, 0u);
    EXPECT_NE(fw->GetStatusBar(), nullptr);   // recreated, still shown

    // Fixed place: a move leaves it where it is; Move is gray.
    w->SetWindowPos(nullptr, 40, 50, 300, 200, WN_SWP_NOZORDER);
    EXPECT_EQ(frame.DisableMovement(1), 0u);
    w->SetWindowPos(nullptr, 90, 90, 0, 0, WN_SWP_NOSIZE | WN_SWP_NOZORDER);
    WnRect r{};
    w->GetWindowRect(&r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 50);
    WcMenu popup;
    ASSERT_TRUE(popup.CreatePopupMenu());
    popup.AppendMenu(WN_MF_STRING, WN_SC_MOVE, "Move");
    w->SendMessage(WN_WM_INITMENU, (WnWParam)popup.m_hMenu, 0);
    EXPECT_EQ(popup.GetMenuState(WN_SC_MOVE, WN_MF_BYCOMMAND) & WN_MF_GRAYED, (uint32_t)WN_MF_GRAYED);
    EXPECT_EQ(frame.DisableMovement(0), 0u);

    // Top-most and back: the frame keeps its place and size.
    for (int on : {1, 0}) {
        EXPECT_EQ(frame.MakeTopMost(on), 0u);
        w->GetWindowRect(&r);
        EXPECT_EQ(r.left, 40) << on;
        EXPECT_EQ(r.top, 50) << on;
        EXPECT_EQ(r.right - r.left, 300) << on;
        EXPECT_EQ(w->GetExStyle() & WN_WS_EX_TOPMOST, on ? (uint32_t)WN_WS_EX_TOPMOST : 0u) << on;
    }
    EXPECT_EQ(w->SendMessage(WN_WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(FwFrame, ToolBarsDockInOneRowAndTheRightClickOffersThem) {
    RcFrameWindow frame;
    WindowGoes goes{frame};
    ASSERT_EQ(frame.Create(nullptr, "bars", 0x4040000), 0u);
    WcWnd *w = frame.GetWindow();
    w->SetWindowPos(nullptr, 0, 0, 600, 300, WN_SWP_NOZORDER);
    frame.SetActive(1, 1);
    auto *fw = dynamic_cast<RcFrameWnd *>(w);
    ASSERT_NE(fw, nullptr);
    for (int id : {511, 512, 513}) ASSERT_NE(fw->ShowToolBar(id, 0), nullptr) << id;
    EXPECT_EQ(frame.ReDraw(1), 0u);
    std::vector<WnRect> rects;
    for (int id : {513, 512, 511}) {   // list order: newest first
        RcBar *bar = fw->FindToolBar(id);
        ASSERT_NE(bar, nullptr);
        WnRect r{};
        bar->GetWindowRect(&r);
        rects.push_back(r);
        EXPECT_EQ(bar->m_pDockBar, fw->GetDockBar(WC_IDW_DOCKBAR_TOP));
    }
    for (size_t i = 1; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].top, rects[0].top) << i;
        EXPECT_EQ(rects[i].left, rects[i - 1].right) << i;
    }

    // The right click tracks the tool-bar menu; choosing 1000 hides the
    // first bar of the list.
    WnTestMenuTrackClear();
    WnTestSetMenuAnswer([](WnMenu, WnWindow, int, void *) -> int { return 1000; }, nullptr);
    w->SendMessage(WN_WM_RBUTTONDOWN, 0, WN_MAKELPARAM(50, 150));
    WnTestSetMenuAnswer(nullptr, nullptr);
    EXPECT_EQ(WnTestMenuTrackCount(), 1);
    EXPECT_FALSE(fw->FindToolBar(513)->IsWindowVisible());
}

TEST_F(FwFrame, WithoutToolBarsARightClickShowsNoMenu) {
    RcFrameWindow frame;
    WindowGoes goes{frame};
    ASSERT_EQ(frame.Create(nullptr, "plain", 0), 0u);
    WnTestMenuTrackClear();
    frame.GetWindow()->SendMessage(WN_WM_RBUTTONDOWN, 0, WN_MAKELPARAM(5, 5));
    EXPECT_EQ(WnTestMenuTrackCount(), 0);
}

TEST_F(FwFrame, CommandsReachTheHandlerAndClosingRunsInOrder) {
    auto *frame = new RecordingFrame;
    ASSERT_EQ(frame->Create(nullptr, "events", RcFrameWindow::STYLE_AUTO_DELETE), 0u);
    WcWnd *w = frame->GetWindow();
    WnWindow h = w->m_hWnd;
    events.clear();
    w->SendMessage(WN_WM_COMMAND, 4711, 0);
    w->SendMessage(WN_WM_COMMAND, 4712, (WnLParam)h);   // from a control
    ASSERT_EQ(events, std::vector<std::string>{"menu 4711"});
    events.clear();
    // Closing: OnClose, then the handler's OnDestroyFrame, which deletes the
    // auto-delete frame (ASan checks it goes once).
    WnSendMessage(h, WN_WM_CLOSE, 0, 0);
    EXPECT_FALSE(WnIsWindow(h));
    EXPECT_EQ(events, (std::vector<std::string>{"close", "destroy"}));
    EXPECT_EQ(RfApp()->FrameFromWinObject(w), nullptr);
}

TEST_F(FwFrame, ABasicFrameWithBits3And19IsAChildWithAStatusBar) {
    WcWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, 0));
    RcFrameWindow frame;
    WindowGoes goes{frame};
    ASSERT_EQ(frame.Create(&parent, "child", 0x80008), 0u);
    WcWnd *w = frame.GetWindow();
    EXPECT_TRUE(w->GetStyle() & WN_WS_CHILD);
    EXPECT_EQ(WnGetParent(w->m_hWnd), parent.m_hWnd);
    auto *fw = dynamic_cast<RcFrameWnd *>(w);
    ASSERT_NE(fw, nullptr);
    ASSERT_NE(fw->GetStatusBar(), nullptr);
    EXPECT_EQ(fw->GetMessageBar()->m_hWnd, fw->GetStatusBar()->m_hWnd);
}

TEST_F(FwFrame, MenuEventsReachTheHandlerWithTheMenu) {
    RecordingFrame frame;
    WindowGoes goes{frame};
    ASSERT_EQ(frame.Create(nullptr, "menus", RcFrameWindow::STYLE_NO_MOVE), 0u);
    auto *fw = dynamic_cast<RcFrameWnd *>(frame.GetWindow());
    ASSERT_NE(fw, nullptr);
    WcMenu popup;
    ASSERT_TRUE(popup.CreatePopupMenu());
    popup.AppendMenu(WN_MF_STRING, WN_SC_MOVE, "Move");
    popup.AppendMenu(WN_MF_STRING, 4711, "Item");
    shownMenu = popup.m_hMenu;
    events.clear();
    fw->SendMessage(WN_WM_INITMENU, (WnWParam)popup.m_hMenu, 0);
    fw->SendMessage(WN_WM_MENUSELECT, WN_MAKEWPARAM(4711, WN_MF_HILITE), (WnLParam)popup.m_hMenu);
    EXPECT_EQ(events, (std::vector<std::string>{"init shown", "select 4711 128 shown"}));
    // The frame's own parts still run: Move is gray, the prompt follows.
    EXPECT_EQ(popup.GetMenuState(WN_SC_MOVE, WN_MF_BYCOMMAND) & WN_MF_GRAYED, (uint32_t)WN_MF_GRAYED);
    EXPECT_EQ(fw->m_nIDTracking, 4711u);
    shownMenu = nullptr;
}

// A material whose shader has an edit under way: an entity with changes
// not applied yet.
RtEntity *editedMaterial() {
    RtEntity *m = RiEntityCreateMaterial((RtConstGString) "Edited", nullptr);
    RtEntityRef *children = nullptr;
    if (!m || RiEntityGetChildren(m, RI_ENTITY_MASK_ENTITIES, 0, &children) <= 0) return m;
    RtEntity *shader = children->entity;
    RiEntityRefDestroy(children);
    RtData edit{};
    edit.type = RI_TYPE_BITFIELD;
    edit.u.n32 = 0x100;   // start an edit
    EXPECT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(shader, 0x8046u, &edit)));
    RtData index{}, shaderClass{};
    EXPECT_EQ(RiEntityGetVariable(shader, 0x8045u, &index), 0u);
    EXPECT_EQ(RiEntityGetVariable(shader, 71u, &shaderClass), 0u);
    RtNat32 flags = 0, count = 0;
    RtNat16 *indices = nullptr;
    EXPECT_EQ(RiShaderClassGetIndices(shaderClass.u.n32, 0, &flags, &count, &indices), 0u);
    for (RtNat32 i = 0; i < count; ++i) {
        if (indices[i] == (index.u.n32 & 0xFFFFu)) continue;
        RtData other{};
        other.type = RI_TYPE_NAT32;
        other.u.n32 = indices[i];
        EXPECT_EQ(RiEntitySetVariable(shader, 0x8045u, &other), 0u);
        break;
    }
    return m;
}

// The window whose closing asks; the question is noted with whether the
// window was still there, and answered yes.
WnWindow askingWindow = nullptr;
int answerYes(const WnDialogScriptInfo *info, void *) {
    if (info->dialog) return WN_IDNO;
    events.push_back(WnIsWindow(askingWindow) ? "question" : "question after the window");
    return WN_IDYES;
}

TEST_F(FwFrame, ClosingWithUnappliedChangesAsksBeforeTheWindowGoes) {
    RtEntity *m = editedMaterial();
    ASSERT_NE(m, nullptr);
    auto *frame = new RecordingFrame;
    ASSERT_EQ(frame->Create(nullptr, "changes", RcFrameWindow::STYLE_AUTO_DELETE), 0u);
    WcWnd *w = frame->GetWindow();
    auto *mixin = dynamic_cast<RcBaseWnd *>(w);
    ASSERT_NE(mixin, nullptr);
    mixin->SetEntity(m);
    // A widget of the frame reports a change.
    RfSendGenMsgToWindow(w, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m, 2, 0, 0);
    ASSERT_EQ(mixin->HasEntityChanged(), 1);
    askingWindow = w->m_hWnd;
    events.clear();
    WnTestSetDialogScript(answerYes, nullptr);
    const int boxes = WnTestMessageBoxCount();
    WnSendMessage(askingWindow, WN_WM_CLOSE, 0, 0);
    WnTestSetDialogScript(nullptr, nullptr);
    EXPECT_FALSE(WnIsWindow(askingWindow));
    EXPECT_EQ(WnTestMessageBoxCount(), boxes + 1);
    EXPECT_EQ(events, (std::vector<std::string>{"question", "apply", "close", "destroy"}));
    RiEntityDestroy(m);
}

// A frame sends its updates to the owner it was given rather than to its
// parent.
struct UpdateSink : WcWnd {
    std::vector<uint32_t> ids;
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override {
        if (message == RFM_MESSAGE) ids.push_back((uint32_t)lParam);
        return WcWnd::WindowProc(message, wParam, lParam);
    }
};

TEST_F(FwFrame, UpdatesGoToTheOwnerWindow) {
    UpdateSink parent, owner;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP, 0, 0, 300, 200, nullptr, 0));
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_POPUP, 0, 0, 300, 200, nullptr, 0));
    RcFrameWindow frame;
    ASSERT_EQ(frame.Create(&parent, "owned", 0x8), 0u);   // a child of parent
    ASSERT_NE(frame.GetWindow(), nullptr);
    frame.SetActive(1, 1);
    frame.OnOK();
    EXPECT_EQ(parent.ids, std::vector<uint32_t>{RFM_ID_UPDATEOK});
    parent.ids.clear();
    frame.SetOwnerWnd(&owner);
    frame.OnOK();
    EXPECT_TRUE(parent.ids.empty());
    EXPECT_EQ(owner.ids, std::vector<uint32_t>{RFM_ID_UPDATEOK});
    frame.GetWindow()->DestroyWindow();
}

}   // namespace frametest
