// Tool bars and status bars of container windows: the bars of a container
// widget merged into one, the standard button styles, a click delivered to
// the handler only when released over the pressed, enabled button, the
// second delivery of a pre-translated message dropped, stand-alone bars,
// bars made again after their window went, fly-by prompts in the status
// bar, and the status bar's panes and its showing and hiding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"

namespace toolbarstest {

constexpr uint64_t WITH_TOOLBARS = 0x261 | 0x40000;
constexpr uint64_t WITH_STATUSBAR = 0x261 | 0x80000;

// A container widget whose handler notes the button presses it gets.
struct Pressed : RcWidgetContainer {
    std::vector<std::pair<RcBar *, uint32_t>> presses;
    std::vector<RcBar *> updated;
    RtStatus OnButtonPress(RcToolBar &bar, uint32_t command) override {
        presses.emplace_back(bar.GetWindow(), command);
        return 0;
    }
    RtStatus UpdateStandardToolBar(RcToolBar &bar) override {
        updated.push_back(bar.GetWindow());
        return 0;
    }
};

// A stand-alone tool bar that serves the given window.
struct Serving : RcToolBar {
    WcWnd *served = nullptr;
    explicit Serving(uint32_t id) : RcToolBar(id) {}
    WcWnd *GetHandledWindow() override { return served; }
};

RcBaseWnd *mixinOf(RcBaseWindow &w) { return RfBaseWndFromWinObject(w.GetWindow()); }

std::vector<uint32_t> idsOf(RcBar *bar) {
    std::vector<uint32_t> ids;
    for (int i = 0; bar && i < bar->GetCount(); ++i) ids.push_back(bar->GetItemID(i));
    return ids;
}

// The centre of the button of a command, in the bar's client coordinates.
WnLParam centreOf(RcBar *bar, uint32_t command) {
    WnRect r{0, 0, 0, 0};
    bar->SendMessage(WN_TB_GETRECT, command, (WnLParam)&r);
    return WN_MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void click(RcBar *bar, WnLParam down, WnLParam up) {
    bar->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, down);
    bar->SendMessage(WN_WM_LBUTTONUP, 0, up);
}

class FwToolBars : public FwApplication {
protected:
    WcWnd parent;
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(parent.CreateEx(0, nullptr, "parent", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 400, 300, nullptr, 0));
    }
    void make(RcWidgetContainer &c, uint64_t style, int width = 300) {
        ASSERT_EQ(c.Create(&parent, "container", style), 0u);
        ASSERT_NE(mixinOf(c), nullptr);
        ASSERT_EQ(c.MoveWindow(0, 0, width, 200, 1), 0u);
        ASSERT_EQ(c.SetActive(1, 0), 0u);
    }
};


TEST_F(FwToolBars, AContainerWidgetShowsItsToolBarsMergedIntoOne) {
    Pressed c;
    ASSERT_NO_FATAL_FAILURE(make(c, WITH_TOOLBARS));
    RcBaseWnd *mixin = mixinOf(c);
    ASSERT_NE(mixin->GetToolBarMgr(), nullptr);
    RcBar *edit = mixin->ShowToolBar(511, 1);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(mixin->ShowToolBar(512, 1), edit);
    EXPECT_EQ(mixin->ShowToolBar(513, 1), edit);
    EXPECT_EQ(idsOf(edit), (std::vector<uint32_t>{1013, 1014, 1015, 0, 1016, 0, 1017, 1018, 1030, 1031, 0, 1026, 0,
                                                   1027, 1028, 0, 1032}));
    for (int id : {511, 512, 513}) EXPECT_EQ(mixin->FindToolBar(id), edit) << id;
    EXPECT_EQ(mixin->FindToolBar(544), nullptr);
    // No such resource, and ids that are no resource number at all (a
    // widget without tool bar has -1).
    for (int none : {4711, -1, 0, 0x10000}) EXPECT_EQ(mixin->ShowToolBar(none, 1), nullptr) << none;
    // The merged buttons keep their own images and their standard styles.
    uint32_t id = 0, style = 0;
    int image = -1;
    edit->GetButtonInfo(edit->CommandToIndex(1017), id, style, image);
    EXPECT_EQ(image, 4);
    EXPECT_EQ(edit->GetButtonStyle(edit->CommandToIndex(1026)) & 0xFF, (uint32_t)WN_BTNS_CHECK);
    EXPECT_EQ(edit->GetButtonStyle(edit->CommandToIndex(1027)) & 0xFF, (uint32_t)WN_BTNS_BUTTON);
    EXPECT_EQ(WnImageList_GetImageCount((WnImageList)edit->SendMessage(WN_TB_GETIMAGELIST, 0, 0)), 4 + 4 + 4);
    // The bar sits along the top and the layout gets the rest.
    EXPECT_EQ(edit->GetType(), (uint32_t)RC_BAR_WIDGET);
    WnRect client{0, 0, 300, 200};
    mixin->ArrangeToolBars(&client, 0);
    WnRect bar{0, 0, 0, 0};
    edit->GetClientRect(&bar);
    EXPECT_EQ(client.top, bar.bottom);
    EXPECT_GT(client.top, 20);
    EXPECT_STREQ(edit->Name(), "Render");
}

TEST_F(FwToolBars, StandardButtonStylesByToolBar) {
    struct Case {
        int id;
        std::vector<uint32_t> checked, check, dropDown;
    } cases[] = {
        {544, {1019, 1020, 1021, 1022, 1023}, {1019, 1020, 1021, 1022, 1023}, {}},
        {562, {1104, 1105, 1106, 1107, 1108, 1109, 1133}, {1104, 1105, 1106, 1107, 1108, 1109, 1133}, {1118, 1126}},
        {513, {}, {1026, 1032}, {}},
        {511, {}, {}, {}},
    };
    for (const Case &k : cases) {
        Pressed c;
        ASSERT_NO_FATAL_FAILURE(make(c, WITH_TOOLBARS));
        RcBar *bar = mixinOf(c)->ShowToolBar(k.id, 1);
        ASSERT_NE(bar, nullptr) << k.id;
        RcToolBar handle(static_cast<void *>(bar));
        for (int i = 0; i < bar->GetCount(); ++i) {
            const uint32_t id = bar->GetItemID(i);
            if (!id) continue;
            const uint32_t style = bar->GetButtonStyle(i) & 0xFF;
            auto in = [id](const std::vector<uint32_t> &v) { return std::find(v.begin(), v.end(), id) != v.end(); };
            EXPECT_EQ(handle.IsButtonChecked(id) != 0, in(k.checked)) << k.id << " " << id;
            EXPECT_EQ(style == WN_BTNS_CHECK, in(k.check)) << k.id << " " << id;
            EXPECT_EQ(style == WN_BTNS_DROPDOWN, in(k.dropDown)) << k.id << " " << id;
        }

    }
}

TEST_F(FwToolBars, AClickReachesTheHandlerOnlyWhenReleasedOverTheEnabledButton) {
    Pressed c;
    ASSERT_NO_FATAL_FAILURE(make(c, WITH_TOOLBARS));
    RcBar *bar = mixinOf(c)->ShowToolBar(511, 1);
    ASSERT_NE(bar, nullptr);
    RcToolBar handle(static_cast<void *>(bar));
    const WnLParam copy = centreOf(bar, 1014), paste = centreOf(bar, 1015);
    const WnLParam outside = WN_MAKELPARAM(2, 150);

    click(bar, copy, copy);
    ASSERT_EQ(c.presses.size(), 1u);
    EXPECT_EQ(c.presses[0], std::make_pair(bar, 1014u));
    // Moved off the button before the release: nothing.
    click(bar, copy, paste);
    click(bar, copy, outside);
    EXPECT_EQ(c.presses.size(), 1u);
    // A disabled button: nothing.
    ASSERT_EQ(handle.EnableButton(1014, 0), 0u);
    EXPECT_FALSE(handle.IsButtonEnabled(1014));
    click(bar, copy, copy);
    EXPECT_EQ(c.presses.size(), 1u);
    // A press function takes the place of the handler.
    static std::vector<uint32_t> viaFunction;
    viaFunction.clear();
    ASSERT_EQ(handle.SetButtonPressFunc([](WcWnd *, RcBar *, uint32_t id) -> RtStatus {
        viaFunction.push_back(id);
        return 0;
    }),
              0u);
    click(bar, paste, paste);
    EXPECT_EQ(viaFunction, std::vector<uint32_t>{1015});
    EXPECT_EQ(c.presses.size(), 1u);
    EXPECT_EQ(RcToolBar(nullptr).SetButtonPressFunc(nullptr), 0x40000002u);
    ASSERT_EQ(handle.SetButtonPressFunc(nullptr), 0u);

    // A drop-down button's notification reaches the handler as a press.
    WnNmToolbar drop{};
    drop.hdr.hwndFrom = bar->m_hWnd;
    drop.hdr.idFrom = 0xE800;
    drop.hdr.code = (uint32_t)WN_TBN_DROPDOWN;
    drop.iItem = 1118;
    c.GetWindow()->SendMessage(WN_WM_NOTIFY, 0xE800, (WnLParam)&drop);
    ASSERT_EQ(c.presses.size(), 2u);
    EXPECT_EQ(c.presses[1], std::make_pair(bar, 1118u));

    // Bringing the bars up to date hands every standard bar to the
    // handler, the missing ones as empty wrappers.
    c.updated.clear();
    mixinOf(c)->UpdateToolBars(nullptr);
    ASSERT_EQ(c.updated.size(), 11u);
    EXPECT_EQ(c.updated[1], bar);   // 511, after 512
    EXPECT_EQ(std::count(c.updated.begin(), c.updated.end(), nullptr), 10);
}

TEST_F(FwToolBars, AMessageComingBackDuringPreTranslationIsDroppedOnce) {
    Pressed c;
    ASSERT_NO_FATAL_FAILURE(make(c, WITH_TOOLBARS));
    RcBar *bar = mixinOf(c)->ShowToolBar(511, 1);
    ASSERT_NE(bar, nullptr);
    const WnLParam copy = centreOf(bar, 1014);
    // As if the bar's pre-translation were under way: the delivery is the
    // second one, dropped, and the mark is cleared.
    RcBar::m_in_pretranslate = 1;
    bar->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, copy);
    EXPECT_EQ(RcBar::m_in_pretranslate, 0);
    EXPECT_FALSE(bar->IsPressed());
    // The next press is handled, and its own pre-translation leaves no mark.
    bar->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, copy);
    EXPECT_TRUE(bar->IsPressed());
    EXPECT_EQ(bar->GetPressedId(), 1014u);
    EXPECT_EQ(RcBar::m_in_pretranslate, 0);
    bar->SendMessage(WN_WM_LBUTTONUP, 0, copy);
    EXPECT_EQ(c.presses.size(), 1u);
    EXPECT_EQ(RcBar::m_in_pretranslate, 0);
}

TEST_F(FwToolBars, AStandAloneBarWithoutHandledWindowShowsEveryButtonDisabled) {
    Pressed c;
    ASSERT_NO_FATAL_FAILURE(make(c, 0x261));
    Serving alone(511);
    ASSERT_EQ(alone.Create(&parent), 0u);
    EXPECT_EQ(alone.Create(&parent), 2u);
    RcBar *bar = alone.GetWindow();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetRcToolBar(), &alone);
    EXPECT_EQ(bar->GetWnd(), nullptr);
    EXPECT_EQ(bar->GetType(), (uint32_t)RC_BAR_NONE);
    EXPECT_TRUE(bar->IsDynamic());
    ASSERT_EQ(alone.GetButtonCount(), 5);
    bar->SendMessage(WC_WM_IDLEUPDATECMDUI, 1, 0);
    for (uint32_t id : {1013u, 1014u, 1015u, 1016u}) EXPECT_FALSE(alone.IsButtonEnabled(id)) << id;
    // Serving a window: enabled again, and the press goes to its handler.
    alone.served = c.GetWindow();
    bar->SendMessage(WC_WM_IDLEUPDATECMDUI, 1, 0);
    for (uint32_t id : {1013u, 1014u, 1015u, 1016u}) EXPECT_TRUE(alone.IsButtonEnabled(id)) << id;
    const WnLParam cut = centreOf(bar, 1013);
    click(bar, cut, cut);
    ASSERT_EQ(c.presses.size(), 1u);
    EXPECT_EQ(c.presses[0], std::make_pair(bar, 1013u));
}

TEST_F(FwToolBars, AskingAgainAfterTheBarWindowWentMakesANewOne) {
    Pressed c;
    ASSERT_NO_FATAL_FAILURE(make(c, WITH_TOOLBARS));
    RcBaseWnd *mixin = mixinOf(c);
    RcBar *first = mixin->ShowToolBar(544, 1);
    ASSERT_NE(first, nullptr);
    WnWindow firstWindow = first->m_hWnd;
    first->DestroyWindow();
    EXPECT_FALSE(WnIsWindow(firstWindow));
    EXPECT_EQ(mixin->FindToolBar(544), nullptr);
    RcBar *again = mixin->ShowToolBar(544, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(WnIsWindow(again->m_hWnd));
    EXPECT_EQ(idsOf(again).size(), 5u);
    EXPECT_EQ(mixin->FindToolBar(544), again);
}

TEST_F(FwToolBars, StatusBarPanesAndTheirShowingAndHiding) {
    Pressed c;
    ASSERT_NO_FATAL_FAILURE(make(c, WITH_STATUSBAR | 0x40000, 160));
    RcBaseWnd *mixin = mixinOf(c);
    RcStatusBar *status = mixin->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetDlgCtrlID(), 0xE801);
    EXPECT_EQ(status->GetCount(), 3);
    mixin->ReDraw(1);
    int parts[8] = {};
    ASSERT_EQ(status->SendMessage(WN_SB_GETPARTS, 8, (WnLParam)parts), 3);
    EXPECT_EQ(parts[0], 70);
    EXPECT_EQ(parts[1], 120);
    EXPECT_EQ(parts[2], 160);
    EXPECT_STREQ(status->GetPaneText(2).GetString(), "Access");

    // A fly-by prompt: pressing a button shows its prompt in pane 0.
    RcBar *bar = mixin->ShowToolBar(511, 1);
    ASSERT_NE(bar, nullptr);
    // A mouse move over a button makes it the tool of the shared tip.
    bar->SendMessage(WN_WM_MOUSEMOVE, 0, centreOf(bar, 1015));
    EXPECT_NE(RcBar::m_tooltip_ctrl, nullptr);
    EXPECT_EQ(RcBar::m_pLastHit, bar->m_hWnd);
    EXPECT_EQ(RcBar::m_nLastHit, 1015);
    EXPECT_EQ(WnSendMessage(RcBar::m_tooltip_ctrl, WN_TTM_GETTOOLCOUNT, 0, 0), 1);
    bar->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, centreOf(bar, 1014));
    EXPECT_STREQ(status->GetPaneText(0).GetString(), "Copy the selection to the clipboard");
    bar->SendMessage(WN_WM_LBUTTONUP, 0, centreOf(bar, 1014));

    // Shown again: the same bar; hidden twice: none, once.
    EXPECT_EQ(mixin->ShowStatusBar(1), status);
    EXPECT_EQ(mixin->ShowStatusBar(0), nullptr);
    EXPECT_EQ(mixin->Style() & 0x80000, 0u);
    EXPECT_EQ(mixin->GetStatusBar(), nullptr);
    EXPECT_EQ(mixin->ShowStatusBar(0), nullptr);
    EXPECT_EQ(mixin->Style() & 0x80000, 0u);
    RcStatusBar *shown = mixin->ShowStatusBar(1);
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(mixin->Style() & 0x80000, 0u);
    EXPECT_TRUE(WnIsWindow(shown->m_hWnd));
    // Configuration bit 0x8 alone: the message pane and two more.
    ASSERT_EQ(mixin->RFM_ModifyControl(0x20001, reinterpret_cast<void *>(0x8), 0), 0u);
    ASSERT_NE(mixin->GetStatusBar(), nullptr);
    EXPECT_EQ(mixin->GetStatusBar()->GetCount(), 3);
    EXPECT_EQ(RcStatusBar::PaneOfBit(0x8, 0x8), 1);
    EXPECT_EQ(RcStatusBar::PaneOfBit(0x2 | 0x8 | 0x10, 0x10), 4);
    EXPECT_EQ(RcStatusBar::PaneOfBit(0x2, 0x4), 0);
}

}   // namespace toolbarstest
