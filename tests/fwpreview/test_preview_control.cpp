// The preview control (the window of widget kind 7): creation, the options
// the widget sends on to the engine, layout with the progress strip, the
// refresh filter, the context menu driven by a scripted user and the
// messages about the session view on show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "picture_compare.h"
#include "fw/fw_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwindows.h"

namespace pvcontrol {
namespace {

std::string pvcText(WcWnd *w) {
    WcString text;
    if (w) w->GetWindowText(text);
    return text.GetString() ? text.GetString() : "";
}

WnLParam pvcPoint(int x, int y) { return WN_MAKELPARAM(x & 0xFFFF, y & 0xFFFF); }

// The scripted user of the preview menu: notes the commands shown (0 for
// a separator) and the checked ones, and picks one.
struct PvcMenuUser {
    uint32_t pick = 0;
    int shown = 0;
    std::vector<uint32_t> items, checked;
    static int answer(WnMenu menu, WnWindow, int call, void *context) {
        auto *user = static_cast<PvcMenuUser *>(context);
        if (call != 0) return 0;
        user->shown++;
        user->items.clear();
        user->checked.clear();
        const int count = WnGetMenuItemCount(menu);
        for (int i = 0; i < count; ++i) {
            const uint32_t id = WnGetMenuItemID(menu, i);
            user->items.push_back(id == 0xFFFFFFFFu ? 0 : id);
            if (id && id != 0xFFFFFFFFu && (WnGetMenuState(menu, id, WN_MF_BYCOMMAND) & WN_MF_CHECKED))
                user->checked.push_back(id);
        }
        return (int)user->pick;
    }
    bool has(uint32_t id) const { return std::find(items.begin(), items.end(), id) != items.end(); }
    bool ticked(uint32_t id) const { return std::find(checked.begin(), checked.end(), id) != checked.end(); }
};

class PvcMenuTest : public PreviewControlTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PreviewControlTest::SetUp());
        WnTestMenuTrackClear();
        WnTestSetMenuTimeLimit(5000);
    }
    void TearDown() override {
        WnTestSetMenuAnswer(nullptr, nullptr);
        WnTestSetMenuTimeLimit(0);
        PreviewControlTest::TearDown();
    }
    // The right button goes down at (x, y) and up at (x + dx, y + dy).
    static void rightClick(RcPreview *control, PvcMenuUser &user, int x, int y, int dx = 0, int dy = 0) {
        WnTestSetMenuAnswer(PvcMenuUser::answer, &user);
        control->SendMessage(WN_WM_RBUTTONDOWN, WN_MK_RBUTTON, pvcPoint(x, y));
        control->SendMessage(WN_WM_RBUTTONUP, 0, pvcPoint(x + dx, y + dy));
        WnTestSetMenuAnswer(nullptr, nullptr);
    }
};

TEST_F(PreviewControlTest, CreationMakesTheControlWithEngineStripAndButton) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(widget->GetBaseType(), 11);
    EXPECT_EQ(widget->GetToolBarResource(), 558);
    EXPECT_EQ(widget->GetMenuResource(), 8);
    EXPECT_EQ(pvcText(control), "preview");
    EXPECT_TRUE(WnIsChild(host.m_hWnd, control->m_hWnd));
    ASSERT_NE(control->Preview(), nullptr);
    ASSERT_NE(control->ProgressStrip(), nullptr);
    ASSERT_NE(control->RenderNowButton(), nullptr);
    EXPECT_EQ(control->ProgressStrip()->GetDlgCtrlID(), 8888);
    EXPECT_EQ(control->RenderNowButton()->GetDlgCtrlID(), 8889);
    EXPECT_EQ(pvcText(control->RenderNowButton()), "Render Now");
    EXPECT_EQ(control->MenuItemMask(), 0x1EBu);
    EXPECT_EQ(control->ScrollEventMode(), 1);
    EXPECT_EQ(control->ProgressStripShown(), 0);
    // The control wants every key.
    EXPECT_NE(control->SendMessage(WN_WM_GETDLGCODE, 0, 0) & WN_DLGC_WANTALLKEYS, 0);
}


// The engine's session view rendered when the renderer was handed it: the
// renderer's session view is cleared before each request and read after.
class PvcRenderTest : public PreviewControlTest {
protected:
    RcPreview *activePreview(int width = 64, int height = 48) {
        RcPreview *control = makePreview();
        if (!control) return nullptr;
        EXPECT_EQ(widget->RenderInMainThread(1), 0u);
        EXPECT_TRUE(control->MoveWindow(0, 0, width, height, true));
        EXPECT_EQ(widget->SetActive(1, 0), 0u);
        EXPECT_NE(control->Preview()->SessionView(), nullptr);
        return control;
    }
    static void forgetRender() { RfApp()->GetRenderer()->SetSessionView(nullptr); }
    static bool rendered(RcPreview *control) {
        RfApp()->WaitForRenderer();
        RtEntity *asked = RfApp()->GetRenderer()->SessionView();
        forgetRender();
        return asked && asked == control->Preview()->SessionView();
    }
    static uint32_t outputSize(RcPreview *control) {
        RtData w{}, h{};
        RtEntity *view = control->Preview()->SessionView();
        if (RiEntityGetVariable(view, 0xB08015u, &w) != 0 || RiEntityGetVariable(view, 0xB08016u, &h) != 0) return 0;
        return w.u.n32 << 16 | h.u.n32;
    }
};

// The session view rendered in the standard style into an in-memory
// image through the image driver, then given its own output back; as
// 0x00RRGGBB.
std::vector<uint32_t> pvcImageDriverPicture(RtEntity *view, int width, int height) {
    std::vector<uint32_t> px;
    RtImage *target = RiImageCreate();
    EXPECT_NE(target, nullptr);
    if (!target) return px;
    RtData driver{}, device{};
    EXPECT_EQ(RiEntityGetVariable(view, 0xB08017u, &driver), 0u);
    EXPECT_EQ(RiEntityGetVariable(view, 0xB08018u, &device), 0u);
    RtData v{};
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = RiDriverFindFromName("ridrvimg");
    EXPECT_NE(v.u.ptr, nullptr);
    EXPECT_EQ(RiEntitySetVariable(view, 0xB08017u, &v), 0u);
    v.u.ptr = target;
    EXPECT_EQ(RiEntitySetVariable(view, 0xB08018u, &v), 0u);
    EXPECT_EQ(RiEntityAction(view, 0xB08001u, (RtNat32)1), 0u);
    px = piccmp::imagePixels(target, width, height);
    v.u.ptr = driver.u.ptr;
    RiEntitySetVariable(view, 0xB08017u, &v);
    v.u.ptr = device.u.ptr;
    RiEntitySetVariable(view, 0xB08018u, &v);
    RiImageDestroy(target);
    return px;
}

// The create function's failures: no widget, no memory for the control.
TEST_F(PreviewControlTest, CreateFunctionFailures) {
    RcWidgetPreview orphan;
    EXPECT_EQ(RfCreatePreview(nullptr, &host, "x", 0, 4100), 0x40000002u);
    countAllocations(true);
    const RtStatus status = RfCreatePreview(&orphan, &host, "x", 0, 4100);
    normalAllocations();
    EXPECT_EQ(status, 0x40000006u);
    EXPECT_EQ(orphan.GetWindow(), nullptr);
    EXPECT_EQ(WnGetWindow(host.m_hWnd, WN_GW_CHILD), nullptr);
    // A control made directly: the widget records it with its name.
    EXPECT_EQ(RfCreatePreview(&orphan, &host, "direct", 0, 4101), 0u);
    ASSERT_NE(orphan.GetWindow(), nullptr);
    EXPECT_EQ(pvcText(orphan.GetWindow()), "direct");
    EXPECT_EQ(orphan.GetWindow()->GetDlgCtrlID(), 4101);
    orphan.GetWindow()->DestroyWindow();
    orphan.Reset();
}

// The widget's setters reach the engine (or the control) unchanged; the
// widget's questions read them back.
TEST_F(PreviewControlTest, MouseActionsAndModesReachTheEngine) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    RcPreviewWindow *engine = control->Preview();
    ASSERT_NE(engine, nullptr);
    struct Case {
        RtStatus (RcWidgetPreview::*set)(RtPreviewMouseAction);
        uint32_t (RcPreviewWindow::*get)() const;
        uint32_t value;
    } cases[] = {
        {&RcWidgetPreview::SetMouseAction, &RcPreviewWindow::GetMouseAction, 4},
        {&RcWidgetPreview::SetShiftMouseAction, &RcPreviewWindow::GetShiftMouseAction, 5},
        {&RcWidgetPreview::SetCtrlMouseAction, &RcPreviewWindow::GetCtrlMouseAction, 7},
        {&RcWidgetPreview::SetRButtMouseAction, &RcPreviewWindow::GetRButtMouseAction, 2},
        {&RcWidgetPreview::SetLeftClickMouseAction, &RcPreviewWindow::GetLeftClickMouseAction, 9},
        {&RcWidgetPreview::SetRightClickMouseAction, &RcPreviewWindow::GetRightClickMouseAction, 3},
        {&RcWidgetPreview::SetNextMouseAction, &RcPreviewWindow::GetNextMouseAction, 8},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        EXPECT_EQ((widget->*k.set)(k.value), 0u);
        EXPECT_EQ((engine->*k.get)(), k.value);
    }
    EXPECT_EQ(widget->GetMouseAction(), 4u);
    EXPECT_EQ(widget->SetMenuItems(0x7), 0u);
    EXPECT_EQ(control->MenuItemMask(), 0x7u);
    EXPECT_EQ(widget->SetScrollEventMode(2), 0u);
    EXPECT_EQ(control->ScrollEventMode(), 2);
    EXPECT_EQ(widget->LockUpdate(), 0u);
    EXPECT_EQ(widget->UnlockUpdate(), 0u);
    auto func = +[](rclickmenu **, void *) -> unsigned { return 0; };
    EXPECT_EQ(widget->SetRClickMenuFunc(func), 0u);
    void *read = nullptr;
    EXPECT_EQ(widget->GetControl(0x10000, &read), 0u);
    EXPECT_EQ(read, reinterpret_cast<void *>(func));
}

TEST_F(PreviewControlTest, StyleBitsReachTheEngine) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    RcPreviewWindow *engine = control->Preview();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(widget->UseModelView(0), 0u);
    EXPECT_EQ(engine->UsesModelView(), 0);
    EXPECT_EQ(widget->UseModelView(1), 0u);
    EXPECT_EQ(engine->UsesModelView(), 1);
    EXPECT_EQ(widget->DisableUpdateRender(1), 0u);
    EXPECT_EQ(engine->UpdateRenderDisabled(), 1);
    EXPECT_EQ(widget->DisableUpdateRender(0), 0u);
    EXPECT_EQ(engine->UpdateRenderDisabled(), 0);
    // Fit to window off: the engine keeps a fixed size; on again: the
    // window's size rules.
    EXPECT_EQ(engine->FixedSize(), 0);
    EXPECT_EQ(widget->FitToWindow(0), 0u);
    EXPECT_EQ(engine->FixedSize(), 1);
    EXPECT_EQ(widget->FitToWindow(1), 0u);
    EXPECT_EQ(engine->FixedSize(), 0);
    EXPECT_EQ(engine->PercentageSize(), 0);
}

TEST_F(PreviewControlTest, PercentageZeroIsIgnoredAndAboveHundredRefused) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(widget->SetPercentageSize(0), 0u);
    EXPECT_EQ(widget->SetPercentageSize(101), 18u);
    EXPECT_EQ(control->Preview()->PercentageSize(), 0);
    // Sizes and ratios come as addresses: none is refused.
    EXPECT_EQ(widget->ModifyControl(0x70000, nullptr, 0), 0x40000002u);
    EXPECT_EQ(widget->ModifyControl(0x70017, nullptr, 0), 0x40000002u);
}

// Progress style 3 shows the strip and the button below the picture, the
// strip two thirds of the width; another style hides them again.
TEST_F(PreviewControlTest, ProgressStyleThreeShowsAndLaysOutStripAndButton) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->MoveWindow(0, 0, 180, 120, true));
    WcWnd *strip = control->ProgressStrip();
    WcWnd *button = control->RenderNowButton();
    EXPECT_EQ(widget->SetProgressStyle(RI_PROGRESS_WINDOW), 0u);
    EXPECT_EQ(control->ProgressStripShown(), 1);
    EXPECT_TRUE(WnIsWindowVisible(strip->m_hWnd));
    EXPECT_TRUE(WnIsWindowVisible(button->m_hWnd));
    WnSize extent{};
    ASSERT_EQ(RfGetTextExtent(control, nullptr, "Render Now", &extent), 0u);
    const int h = 2 * extent.cy, a = RfApp()->GetMetrics(0), b = RfApp()->GetMetrics(1);
    const int w = 180 - 3 * a, y = 120 - h + b;
    EXPECT_EQ(fwtest::boxIn(strip->m_hWnd, control->m_hWnd), (fwtest::Box{a, y, 2 * w / 3, h - 2 * b}));
    EXPECT_EQ(fwtest::boxIn(button->m_hWnd, control->m_hWnd), (fwtest::Box{2 * w / 3 + 2 * a, y, w / 3, h - 2 * b}));
    // The engine's size is fixed to the picture above the strip.
    EXPECT_EQ(control->Preview()->FixedSize(), 1);

    EXPECT_EQ(widget->SetProgressStyle(RI_PROGRESS_STATUSBAR), 0u);
    EXPECT_EQ(control->ProgressStripShown(), 0);
    EXPECT_FALSE(WnIsWindowVisible(strip->m_hWnd));
    EXPECT_FALSE(WnIsWindowVisible(button->m_hWnd));
    EXPECT_EQ(fwtest::boxIn(button->m_hWnd, control->m_hWnd), (fwtest::Box{0, 0, 0, 0}));
}

TEST_F(PreviewControlTest, SetSessionViewPointsTheViewAtThisWindow) {
    RcExSession *session = makeSceneSession("PvcScene");
    ASSERT_NE(session, nullptr);
    RtEntity *view = session->GetSessionViewHead()->GetRtEntity();
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 0, 0, 0), 0u);
    RtData d{};
    ASSERT_EQ(RiEntityGetVariable(view, 0xB08017u, &d), 0u);
    EXPECT_EQ(d.u.ptr, (void *)RiDriverFindFromName("ridrvwin"));
    ASSERT_EQ(RiEntityGetVariable(view, 0xB08018u, &d), 0u);
    EXPECT_EQ(d.u.ptr, (void *)control->m_hWnd);
}

// A right click that moves three pixels diagonally (squared distance 18)
// shows no menu; one in place does. With the menu disabled none shows.
TEST_F(PvcMenuTest, OnlyAClickInPlaceShowsTheMenu) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    struct Case {
        int dx, dy;
        int shown;
    } cases[] = {{3, 3, 0}, {2, 2, 1}, {0, 0, 1}, {-3, 0, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dx * 100 + k.dy);
        PvcMenuUser user;
        rightClick(control, user, 20, 20, k.dx, k.dy);
        EXPECT_EQ(user.shown, k.shown);
    }
    EXPECT_EQ(widget->EnableMenu(0), 0u);
    PvcMenuUser user;
    rightClick(control, user, 20, 20);
    EXPECT_EQ(user.shown, 0);
    EXPECT_EQ(widget->EnableMenu(1), 0u);
    rightClick(control, user, 20, 20);
    EXPECT_EQ(user.shown, 1);
}

// The items the mask leaves out at the first showing stay out for the
// control's life.
TEST_F(PvcMenuTest, ItemsLeftOutAtTheFirstShowingStayOut) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    // The default mask: no 1070, 1096, 1103, 1044, 1080, 1099.
    PvcMenuUser first;
    rightClick(control, first, 10, 10);
    ASSERT_EQ(first.shown, 1);
    EXPECT_EQ(first.items, (std::vector<uint32_t>{1037, 1038, 1039, 1040, 1041, 0, 1043, 1042}));
    // The preview object 13 is ticked.
    EXPECT_TRUE(first.ticked(1038));
    EXPECT_FALSE(first.ticked(1037));

    EXPECT_EQ(widget->SetMenuItems(0x1FFF & ~0x8u), 0u);
    PvcMenuUser second;
    rightClick(control, second, 10, 10);
    EXPECT_TRUE(second.has(1037));   // trimmed already: the new mask comes too late
    EXPECT_FALSE(second.has(1096));
}

TEST_F(PvcMenuTest, ItemOneThousandThirtySevenGoneForGoodWhenMaskedAtFirstShowing) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(widget->SetMenuItems(0x1FFF & ~0x8u), 0u);
    PvcMenuUser first;
    rightClick(control, first, 10, 10);
    ASSERT_EQ(first.shown, 1);
    EXPECT_FALSE(first.has(1037));
    EXPECT_TRUE(first.has(1070));
    EXPECT_EQ(widget->SetMenuItems(0x1FFF), 0u);
    PvcMenuUser again;
    rightClick(control, again, 10, 10);
    ASSERT_EQ(again.shown, 1);
    EXPECT_FALSE(again.has(1037));
}

// The widget's own items (AddMenuItem) show in the preview's menu, built
// for the session view on show, and act when picked.
struct PvcItem : RcMenuItem {
    int actions = 0;
    const char *GetMenuStringA() const override { return "Act"; }
    unsigned MenuState(RtEntityRef *, void *) override { return 0; }
    unsigned MenuAction(RtEntityRef *, void *) override {
        ++actions;
        return 0;
    }
};

TEST_F(PvcMenuTest, TheWidgetsOwnItemsShowAndAct) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    PvcItem item;
    ASSERT_EQ(widget->AddMenuItem(&item), 0u);
    PvcMenuUser user;
    user.pick = 10000;   // the item's identifier (0) raised by 10000
    rightClick(control, user, 10, 10);
    ASSERT_EQ(user.shown, 1);
    EXPECT_TRUE(user.has(10000));
    EXPECT_EQ(item.actions, 1);
    // The item leaves the menu after it.
    PvcMenuUser again;
    rightClick(control, again, 10, 10);
    EXPECT_EQ(std::count(again.items.begin(), again.items.end(), 10000u), 1);
}

// A preview-object command reaches the engine and travels up as the
// child update 0xC0062.
TEST_F(PvcMenuTest, ObjectCommandsReachTheEngine) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    struct Case {
        uint32_t command, object;
    } cases[] = {{1070, 254}, {1041, 10}, {1037, 253}, {1044, 1}};
    ASSERT_EQ(widget->SetMenuItems(0x1FFF), 0u);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command);
        host.updates.clear();
        PvcMenuUser user;
        user.pick = k.command;
        rightClick(control, user, 10, 10);
        EXPECT_EQ(control->Preview()->PreviewObject(), k.object);
        const auto update = std::find_if(host.updates.begin(), host.updates.end(),
                                         [](const PvcUpdate &u) { return u.id == 0xC0062u; });
        ASSERT_NE(update, host.updates.end());
        EXPECT_EQ(update->a, (RtMessageValue) static_cast<WcWnd *>(control));
        EXPECT_EQ(update->b, 0x70002u);
        EXPECT_EQ(update->c, k.object);
        // The next menu ticks the object shown.
        PvcMenuUser next;
        rightClick(control, next, 10, 10);
        EXPECT_TRUE(next.ticked(k.command));
    }
}

// The application's items: appended under their identifiers raised by
// 10000, enabled as their records say, picked through their records, and
// gone again after the menu.
struct PvcRecords {
    static std::vector<int> selected;
    static rclickmenu records[3];
    static char texts[3][16];
    static unsigned fill(rclickmenu **out, void *) {
        std::memset(records, 0, sizeof records);
        const uint32_t ids[3] = {0, 4, 5};
        for (int i = 0; i < 3; ++i) {
            std::snprintf(texts[i], sizeof texts[i], "Item %d", i);
            WnMenuItemInfo &info = records[i].info;
            info.size = sizeof info;
            info.mask = WN_MIIM_ID | WN_MIIM_STRING | WN_MIIM_FTYPE;
            info.type = WN_MFT_STRING;
            info.id = ids[i];
            info.typeData = texts[i];
            records[i].select = [](int id, RtEntityRef *, void *) { selected.push_back(id); };
            records[i].enable = [](int id, RtEntityRef *, void *) { return id == 4 ? (int)WN_MF_GRAYED : 0; };
        }
        *out = records;
        return 3;
    }
};
std::vector<int> PvcRecords::selected;
rclickmenu PvcRecords::records[3];
char PvcRecords::texts[3][16];

TEST_F(PvcMenuTest, ApplicationItemsComeFromTheRightClickFunction) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(widget->SetRClickMenuFunc(PvcRecords::fill), 0u);
    PvcRecords::selected.clear();
    PvcMenuUser user;
    user.pick = 10005;
    rightClick(control, user, 10, 10);
    ASSERT_EQ(user.shown, 1);
    EXPECT_TRUE(user.has(10000));
    EXPECT_TRUE(user.has(10004));
    EXPECT_TRUE(user.has(10005));
    EXPECT_EQ(PvcRecords::selected, std::vector<int>{5});
    // A greyed item cannot be picked.
    PvcRecords::selected.clear();
    PvcMenuUser greyed;
    greyed.pick = 10004;
    rightClick(control, greyed, 10, 10);
    EXPECT_TRUE(PvcRecords::selected.empty());
    // Without the function the menu is the preview's own again.
    ASSERT_EQ(widget->SetRClickMenuFunc(nullptr), 0u);
    PvcMenuUser plain;
    rightClick(control, plain, 10, 10);
    EXPECT_FALSE(plain.has(10000));
    EXPECT_EQ(plain.items.size(), 8u);
}

// The widget's hooks take mouse and key events over when they answer
// handled; the callback functions take precedence over the hooks.
class PvcHookWidget : public RcWidgetPreview {
public:
    std::vector<std::string> calls;
    unsigned answer = 0;
    unsigned OnLButtonDown(int, int) override { return note("down"); }
    unsigned OnLButtonUp(int, int) override { return note("up"); }
    unsigned OnMouseMove(int, int) override { return note("move"); }
    unsigned OnPostMouseAction(unsigned event) override { return note("post" + std::to_string(event)); }
    unsigned OnKeyDown(unsigned key, unsigned, unsigned) override { return note("key" + std::to_string(key)); }
    int OnMouseWheel(unsigned, short delta, WnPoint) override { return (int)note("wheel" + std::to_string(delta)); }
    int OnClickEventWillHandleAll(int, int) override { return (int)note("all?"); }
    unsigned OnClickEvent(int x, int y) override {
        return note("click " + std::to_string(x) + "," + std::to_string(y));
    }

private:
    unsigned note(const std::string &what) {
        calls.push_back(what);
        return answer;
    }
};

std::vector<std::string> pvcFunctionCalls;

TEST_F(PreviewControlTest, MouseAndKeysGoToTheHooksFirst) {
    RcPreview *control = makePreview<PvcHookWidget>();
    ASSERT_NE(control, nullptr);
    auto *hooks = static_cast<PvcHookWidget *>(widget);
    control->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, pvcPoint(5, 5));
    control->SendMessage(WN_WM_MOUSEMOVE, WN_MK_LBUTTON, pvcPoint(6, 5));
    control->SendMessage(WN_WM_LBUTTONUP, 0, pvcPoint(6, 5));
    // The engine saw a click (the mouse never passed its threshold).
    EXPECT_EQ(hooks->calls,
              (std::vector<std::string>{"down", "post1", "move", "post8", "up", "all?", "click 6,5", "post0"}));

    hooks->calls.clear();
    hooks->answer = 2;   // handled: nothing after the hook
    control->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, pvcPoint(5, 5));
    control->SendMessage(WN_WM_LBUTTONUP, 0, pvcPoint(5, 5));
    control->SendMessage(WN_WM_KEYDOWN, 'A', 1);
    control->SendMessage(WN_WM_MOUSEWHEEL, WN_MAKEWPARAM(0, 120), pvcPoint(5, 5));
    EXPECT_EQ(hooks->calls, (std::vector<std::string>{"down", "up", "key65", "wheel120"}));

    // A function set for an event replaces the hook.
    hooks->calls.clear();
    pvcFunctionCalls.clear();
    ASSERT_EQ(widget->SetLButtonDownFunc(+[](int x, int y) -> unsigned {
                  pvcFunctionCalls.push_back("down " + std::to_string(x) + "," + std::to_string(y));
                  return 2;
              }),
              0u);
    control->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, pvcPoint(7, 9));
    EXPECT_EQ(pvcFunctionCalls, std::vector<std::string>{"down 7,9"});
    EXPECT_TRUE(hooks->calls.empty());
}

// The size rules reach the session view's output: the window's size, a
// fixed size, a percentage (0 ignored, above 100 refused) and an aspect
// ratio, each applied at the next request.
TEST_F(PvcRenderTest, OutputSizesFollowTheSizeControls) {
    RcPreview *control = activePreview(201, 101);
    ASSERT_NE(control, nullptr);
    struct Case {
        const char *what;
        std::function<RtStatus()> set;
        RtStatus answer;
        uint32_t width, height;
    } cases[] = {
        {"window", [] { return RtStatus(0); }, 0, 201, 101},
        {"fixed", [this] { return widget->SetSize(40, 30); }, 0, 40, 30},
        {"50%", [this] { return widget->SetPercentageSize(50); }, 0, 100, 50},
        {"0% ignored", [this] { return widget->SetPercentageSize(0); }, 0, 100, 50},
        {"101% refused", [this] { return widget->SetPercentageSize(101); }, 18, 100, 50},
        {"ratio 1", [this] { return widget->SetAspectRatio(1.0, 0); }, 0, 50, 50},
        {"no ratio", [this] { return widget->SetAspectRatio(0.0, 0); }, 0, 100, 50},
        {"fit", [this] { return widget->FitToWindow(1) | widget->FitToWindow(0) | widget->FitToWindow(1); }, 0, 201,
         101},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.set(), k.answer);
        EXPECT_EQ(widget->Refresh(4), 0u);   // a repaint sizes the output
        EXPECT_EQ(outputSize(control), k.width << 16 | k.height);
    }
    // A ratio taken from the view: the output's, here 201 / 101.
    EXPECT_EQ(widget->SetAspectRatio(0.0, 1), 0u);
    EXPECT_DOUBLE_EQ(control->Preview()->AspectRatio(), 201.0 / 101.0);
    EXPECT_EQ(widget->SetAspectRatio(-1.0, 0), 0u);   // the widget sends the absolute value
    EXPECT_DOUBLE_EQ(control->Preview()->AspectRatio(), 1.0);
}

// Mode 0 renders every request, mode 2 none; mode 1 renders a request
// whose value has bit 0 only when the session view reports a pending
// update (bit 0x1 or 0x40) for the flags' method, and every other request.
TEST_F(PvcRenderTest, RefreshFilterModes) {
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    RtEntity *view = control->Preview()->SessionView();
    auto pending = [view](RtNat32 id) {
        RtData state{};
        EXPECT_EQ(RiEntityGetVariable(view, id, &state), 0u);
        return (state.u.n32 & 0x41u) != 0;
    };
    // The engine's styles: the automatic and active ones report a pending
    // update, the standard one does not.
    ASSERT_TRUE(pending(0xB0003Au));
    ASSERT_TRUE(pending(0xB00039u));
    ASSERT_FALSE(pending(0xB00038u));
    struct Case {
        uint32_t mode, flags, value;
        bool renders;
    } cases[] = {
        {0, 0x10, 1, true},  {0, 1, 1, true},    {0, 1, 0, true},   {2, 1, 0, false}, {2, 0x10, 1, false},
        {1, 1, 0, true},     {1, 0x10, 0, true}, {1, 0x10, 1, true}, {1, 8, 1, true}, {1, 1, 1, false},
        {1, 0x12, 1, true},  {1, 0, 1, false},   // no method bit: the update method's (standard)
        {3, 1, 0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.mode) + "/" + std::to_string(k.flags) + "/" + std::to_string(k.value));
        ASSERT_EQ(widget->SetScrollEventMode(k.mode), 0u);
        forgetRender();
        EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_REFRESH, k.flags, k.value, 0, 0), 0u);
        EXPECT_EQ(rendered(control), k.renders);
    }
    // The automatic style replaced by the standard one: nothing pending,
    // an automatic redraw is filtered out.
    RtData method{};
    ASSERT_EQ(RiEntityGetVariable(view, 0xB08014u, &method), 0u);
    method.type = RI_TYPE_ENUM;
    ASSERT_EQ(RiEntitySetVariable(view, 0xB08022u, &method), 0u);
    ASSERT_FALSE(pending(0xB0003Au));
    ASSERT_EQ(widget->SetScrollEventMode(1), 0u);
    forgetRender();
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_REFRESH, 0x10, 1, 0, 0), 0u);
    EXPECT_FALSE(rendered(control));

    // An inactive control renders nothing.
    ASSERT_EQ(widget->SetScrollEventMode(0), 0u);
    EXPECT_EQ(widget->SetActive(0, 0), 0u);
    forgetRender();
    EXPECT_EQ(widget->Refresh(1), 0u);
    EXPECT_FALSE(rendered(control));
}

// A size change renders; the same size again (window and last size
// alike) does not.
TEST_F(PvcRenderTest, ASecondSizeMessageOfTheSameSizeDoesNotRender) {
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    forgetRender();
    ASSERT_TRUE(control->MoveWindow(0, 0, 80, 60, true));
    EXPECT_TRUE(rendered(control));
    control->SendMessage(WN_WM_SIZE, 0, pvcPoint(80, 60));
    EXPECT_FALSE(rendered(control));
    ASSERT_TRUE(control->MoveWindow(0, 0, 70, 60, true));
    EXPECT_TRUE(rendered(control));
}

TEST_F(PvcRenderTest, ActivationWithUpdateRenders) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(widget->RenderInMainThread(1), 0u);
    forgetRender();
    EXPECT_EQ(widget->SetActive(1, 0), 0u);
    EXPECT_EQ(control->IsActive(), 1);
    EXPECT_FALSE(rendered(control));
    EXPECT_EQ(widget->SetActive(0, 0), 0u);
    EXPECT_EQ(widget->SetActive(1, 1), 0u);
    EXPECT_EQ(control->IsActive(), 1);
    EXPECT_TRUE(rendered(control));
}

// Another session view shown and then deleted: the engine goes back to its
// own and the control closes; the own one deleted while another shows is
// only forgotten.
TEST_F(PvcRenderTest, DeletedSessionViewsAreLetGo) {
    RcExSession *session = makeSceneSession("PvcDelete");
    ASSERT_NE(session, nullptr);
    RtEntity *view = session->GetSessionViewHead()->GetRtEntity();
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    RcPreviewWindow *engine = control->Preview();
    RtEntity *own = engine->OwnSessionView();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 0, 0, 0), 0u);
    EXPECT_EQ(engine->SessionView(), view);
    EXPECT_EQ(widget->GetSessionView(), view);

    // The own one goes while the other shows.
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_DELETEENTITY, (RtMessageValue)own, 0, 0, 0), 0u);
    EXPECT_EQ(engine->OwnSessionView(), nullptr);
    EXPECT_EQ(engine->SessionView(), view);
    RiEntityDestroy(own);

    // The one on show goes: the control closes.
    const WnWindow window = control->m_hWnd;
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_DELETEENTITY, (RtMessageValue)view, 0, 0, 0), 0u);
    EXPECT_NE(engine->SessionView(), view);
    WnMessage m;
    for (int i = 0; i < 100 && WnIsWindow(window); ++i)
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    EXPECT_FALSE(WnIsWindow(window));
    EXPECT_EQ(widget->GetWindow(), nullptr);
}

// After a standard redraw the preview's window shows what the in-memory
// image driver draws of the same session view.
TEST_F(PvcRenderTest, StandardRedrawShowsTheImageDriversPicture) {
    RcExSession *session = makeSceneSession("PvcPicture");
    ASSERT_NE(session, nullptr);
    RtEntity *view = session->GetSessionViewHead()->GetRtEntity();
    ASSERT_NO_FATAL_FAILURE(piccmp::setDriverGamma("ridrvwin", 1.0));
    piccmp::setDriverGamma("ridrvimg", 1.0);
    RcPreview *control = activePreview(64, 48);
    ASSERT_NE(control, nullptr);
    // The scene seen through the session view's own camera.
    ASSERT_EQ(widget->UseModelView(0), 0u);
    ASSERT_EQ(widget->SetPreviewObject(253), 0u);
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 0, 0, 0), 0u);
    EXPECT_EQ(widget->Refresh(1), 0u);
    RfApp()->WaitForRenderer();
    EXPECT_EQ(outputSize(control), 64u << 16 | 48u);

    std::vector<uint32_t> shown((size_t)64 * 48, 0xDEADBEEF);
    ASSERT_NE(WnTestReadSurface(control->m_hWnd, 0, 0, 64, 48, shown.data()), 0);
    for (uint32_t &p : shown) p &= 0xFFFFFFu;
    const std::vector<uint32_t> expected = pvcImageDriverPicture(view, 64, 48);
    ASSERT_EQ(shown.size(), expected.size());
    // Not an empty picture: the boxes stand before the background.
    EXPECT_NE(std::count(expected.begin(), expected.end(), expected[0]), (long)expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != expected[i];
    EXPECT_EQ(differing, 0u);
}

// A style command flips its one bit of the session-view style and the
// next menu ticks the item by the bit.
TEST_F(PvcMenuTest, StyleCommandsFlipOneBitOfTheSessionViewStyle) {
    RcPreview *control = makePreview();
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(widget->SetMenuItems(0x1FFF), 0u);
    RcPreviewWindow *engine = control->Preview();
    struct Case {
        uint32_t command, bit;
        bool tickedWhenSet;
    } cases[] = {{1043, 0x20, false}, {1042, 0x80, false}, {1080, 0x8000, true}, {1099, 0x40, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command);
        const uint32_t before = engine->GetSessionViewStyle();
        PvcMenuUser user;
        user.pick = k.command;
        rightClick(control, user, 10, 10);
        EXPECT_EQ(user.ticked(k.command), ((before & k.bit) != 0) == k.tickedWhenSet);
        EXPECT_EQ(engine->GetSessionViewStyle(), before ^ k.bit);
        PvcMenuUser next;
        rightClick(control, next, 10, 10);
        EXPECT_EQ(next.ticked(k.command), ((before & k.bit) == 0) == k.tickedWhenSet);
    }
    EXPECT_EQ(widget->GetSessionViewStyle(), engine->GetSessionViewStyle());
}

// The widget's questions answered from the session view on show.
TEST_F(PvcRenderTest, ValuesComeFromTheSessionViewOnShow) {
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    RtEntity *view = control->Preview()->SessionView();
    EXPECT_EQ(widget->GetSessionView(), view);
    RtData camera{}, style{};
    ASSERT_EQ(RiEntityGetVariable(view, 0xB0800Du, &camera), 0u);
    ASSERT_EQ(RiEntityGetVariable(view, 0xB0800Bu, &style), 0u);
    EXPECT_EQ((void *)widget->GetSessionViewVarView(), camera.u.ptr);
    EXPECT_EQ(widget->GetSessionViewStyle(), style.u.n32);
    // The selection is the session view, as a list of one.
    RtData selection{};
    ASSERT_EQ(widget->GetValue(6, &selection), 0u);
    const auto *list = static_cast<const RtEntityRef *>(selection.u.ptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entity, view);
    EXPECT_EQ(list->next, nullptr);
    RtData other{};
    EXPECT_EQ(widget->GetValue(7, &other), 2u);
}

// A new update method goes to the engine and up to the parent; the entity
// change that it causes does not read the method back, the next one does.
TEST_F(PvcRenderTest, UpdateMethodChangesAreReportedAndNotReadBack) {
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    RcPreviewWindow *engine = control->Preview();
    RtEntity *view = engine->SessionView();
    host.updates.clear();
    EXPECT_EQ(widget->SetUpdateMethod(1), 0u);
    EXPECT_EQ(engine->UpdateMethod(), 1);
    EXPECT_EQ(widget->GetUpdateMethod(), 1u);
    const auto reported = std::find_if(host.updates.begin(), host.updates.end(), [view](const PvcUpdate &u) {
        return u.id == RFM_ID_UPDATEENTITYCHANGED && u.a == (RtMessageValue)view && u.b == 0x100000u;
    });
    EXPECT_NE(reported, host.updates.end());
    // The same method again: nothing to do.
    host.updates.clear();
    EXPECT_EQ(widget->SetUpdateMethod(1), 0u);
    EXPECT_TRUE(host.updates.empty());

    RtData bits{};
    bits.type = RI_TYPE_BITFIELD;
    bits.u.n32 = 8;
    ASSERT_EQ(RiEntitySetVariable(view, 0xB08024u, &bits), 0u);
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_ENTITYCHANGED, (RtMessageValue)view, 0, 0, 0), 0u);
    EXPECT_EQ(engine->UpdateMethod(), 1);   // the change the control made itself
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_ENTITYCHANGED, (RtMessageValue)view, 0, 0, 0), 0u);
    EXPECT_EQ(engine->UpdateMethod(), 2);
}

// A session exchanged while the scene is previewed through the session
// view's own camera with its style bit 2 or 3 set: both bits are set.
TEST_F(PvcRenderTest, ExchangedSessionSetsBothCameraBits) {
    RcExSession *session = makeSceneSession("PvcExchange");
    ASSERT_NE(session, nullptr);
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    RcPreviewWindow *engine = control->Preview();
    ASSERT_EQ(widget->UseModelView(0), 0u);
    ASSERT_EQ(widget->SetPreviewObject(253), 0u);
    ASSERT_EQ(widget->SetSessionViewStyle(0x80000004u), 0u);
    ASSERT_EQ(widget->SetSessionViewStyle(0x40000008u), 0u);
    ASSERT_EQ(engine->GetSessionViewStyle() & 0xCu, 0x8u);
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_EXCHANGEENTITY, (RtMessageValue)session->GetRtEntity(), 0, 0, 0),
              0u);
    EXPECT_EQ(engine->GetSessionViewStyle() & 0xCu, 0xCu);
    // With the model view in use nothing changes.
    ASSERT_EQ(widget->UseModelView(1), 0u);
    ASSERT_EQ(widget->SetPreviewObject(253), 0u);
    ASSERT_EQ(widget->SetSessionViewStyle(0x8000000Cu), 0u);
    ASSERT_EQ(widget->SetSessionViewStyle(0x40000008u), 0u);
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_EXCHANGEENTITY, (RtMessageValue)session->GetRtEntity(), 0, 0, 0),
              0u);
    EXPECT_EQ(engine->GetSessionViewStyle() & 0xCu, 0x8u);
}

// The Render Now button asks for a render; the object control travels up
// as the child update 0xC0062.
TEST_F(PvcRenderTest, RenderNowButtonRendersAndObjectChangesAreReported) {
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    WcWnd *button = control->RenderNowButton();
    forgetRender();
    control->SendMessage(WN_WM_COMMAND, WN_MAKEWPARAM(8889, 0), (WnLParam)button->m_hWnd);
    EXPECT_TRUE(rendered(control));
    host.updates.clear();
    EXPECT_EQ(widget->SetPreviewObject(12), 0u);
    EXPECT_EQ(control->Preview()->PreviewObject(), 12u);
    ASSERT_FALSE(host.updates.empty());
    const auto update = std::find_if(host.updates.begin(), host.updates.end(),
                                     [](const PvcUpdate &u) { return u.id == 0xC0062u; });
    ASSERT_NE(update, host.updates.end());
    EXPECT_EQ(update->b, 0x70002u);
    EXPECT_EQ(update->c, 12u);
}

// A control destroyed while its render runs on the render thread stops the
// render and waits for it before its session view goes.
TEST_F(PvcRenderTest, DestroyedWhileRenderingWaitsForTheRender) {
    RcExSession *session = makeSceneSession("PvcBusy");
    ASSERT_NE(session, nullptr);
    RtEntity *view = session->GetSessionViewHead()->GetRtEntity();
    RcPreview *control = activePreview(160, 120);
    ASSERT_NE(control, nullptr);
    ASSERT_EQ(widget->RenderInMainThread(0), 0u);
    ASSERT_EQ(widget->UseModelView(0), 0u);
    ASSERT_EQ(widget->SetPreviewObject(253), 0u);
    EXPECT_EQ(RfSendGenMsgToWindow(control, RFM_ID_SETSESSIONVIEW, (RtMessageValue)view, 0, 0, 0), 0u);
    RcRenderer *renderer = RfApp()->GetRenderer();
    EXPECT_EQ(widget->Refresh(1), 0u);
    const WnWindow window = control->m_hWnd;
    ASSERT_EQ(RfApp()->DestroyWidget(widget), 0u);
    EXPECT_FALSE(WnIsWindow(window));
    EXPECT_EQ(renderer->Busy(), 0);
    renderer->ResetInterrupt();
}

// The redisplays of session views whose display function is pvcDisplay.
std::vector<RtEntity *> pvcDisplayed;
RtStatus pvcDisplay(RtEntity *, RtEntity *view, RtDriver *, void *, RtImage *) {
    pvcDisplayed.push_back(view);
    return 0;
}

// A paint while the renderer is busy with a render that is not an
// interactive one waits for it: the control asks to be repainted after
// the render and is.
TEST_F(PvcRenderTest, APaintDuringARenderWaitsForItsEnd) {
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    RtEntity *view = control->Preview()->SessionView();
    EXPECT_EQ(widget->Refresh(1), 0u);
    RfApp()->WaitForRenderer();
    RtData d{};
    d.type = RI_TYPE_FUNC;
    d.u.func = (RtFunc)pvcDisplay;
    ASSERT_EQ(RiEntitySetVariable(view, 0xB08013u, &d), 0u);
    RcRenderer *renderer = RfApp()->GetRenderer();

    pvcDisplayed.clear();
    control->SendMessage(WN_WM_PAINT, 0, 0);
    EXPECT_EQ(pvcDisplayed, std::vector<RtEntity *>{view});

    pvcDisplayed.clear();
    ASSERT_EQ(renderer->BeginRepaint(nullptr), 1);   // busy
    control->SendMessage(WN_WM_PAINT, 0, 0);
    renderer->EndRepaint();
    EXPECT_TRUE(pvcDisplayed.empty());
    // The next render ends with the repaint the control asked for.
    RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 1);
    renderer->SetSessionView(nullptr);
    EXPECT_EQ(renderer->Execute(nullptr, 0, 1), 0u);
    RfApp()->SetMetrics(RC_METRIC_RENDER_IN_CALLER, 0);
    EXPECT_EQ(pvcDisplayed, std::vector<RtEntity *>{view});
}

// Escape ends the engine's gesture; the right button with the menu action
// makes no gesture, another right-button action does.
TEST_F(PvcRenderTest, EscapeEndsTheGestureAndTheMenuActionMakesNone) {
    RcPreview *control = activePreview();
    ASSERT_NE(control, nullptr);
    RcPreviewWindow *engine = control->Preview();
    control->SendMessage(WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, pvcPoint(10, 10));
    control->SendMessage(WN_WM_MOUSEMOVE, WN_MK_LBUTTON, pvcPoint(20, 20));
    EXPECT_EQ(engine->ActionInProgress(), 1);
    control->SendMessage(WN_WM_KEYDOWN, WN_VK_ESCAPE, 1);
    EXPECT_EQ(engine->ActionInProgress(), 0);
    control->SendMessage(WN_WM_LBUTTONUP, 0, pvcPoint(20, 20));

    ASSERT_EQ(widget->SetRButtMouseAction(11), 0u);
    control->SendMessage(WN_WM_RBUTTONDOWN, WN_MK_RBUTTON, pvcPoint(10, 10));
    EXPECT_EQ(engine->ActionInProgress(), 0);
    ASSERT_EQ(widget->EnableMenu(0), 0u);   // no menu on the release
    control->SendMessage(WN_WM_RBUTTONUP, 0, pvcPoint(10, 10));
    ASSERT_EQ(widget->SetRButtMouseAction(2), 0u);
    control->SendMessage(WN_WM_RBUTTONDOWN, WN_MK_RBUTTON, pvcPoint(10, 10));
    EXPECT_EQ(engine->ActionInProgress(), 1);
    control->SendMessage(WN_WM_RBUTTONUP, 0, pvcPoint(10, 10));
    EXPECT_EQ(engine->ActionInProgress(), 0);
}

}   // namespace
}   // namespace pvcontrol
