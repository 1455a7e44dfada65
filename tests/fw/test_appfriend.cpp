// The application friend: the removal of dialogs and widgets whose windows
// go (reset, deleted once with auto-delete, forgotten; a widget's record
// kept while a broadcast walks the registry), objects their owners delete
// while their windows live, and the online-help pop-up.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fw_app_fixture.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfdialog.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"

namespace appfriendtest {

struct FriendNotices : RcCallBackHandler {
    std::vector<int32_t> ids;
    int32_t SessionNotifyHandler(RtEntity *, uint32_t, int32_t id, const char *, RtData *, va_list) override {
        ids.push_back(id);
        return 0;
    }
};

// A plain window that receives framework messages; a refresh runs the
// test's hook.
class HookWnd : public WcWnd, public RcMsgMap {
public:
    std::function<void()> onRefresh;
    WcWnd *Window() override { return this; }
    RtStatus RFM_Refresh(uint32_t, uint32_t) override {
        if (onRefresh) onRefresh();
        return 0;
    }
    WnResult OnFramework(WnWParam wp, WnLParam lp) { return RFM_MsgMapTranslate(wp, lp); }
    WC_DECLARE_MESSAGE_MAP()
};
WC_BEGIN_MESSAGE_MAP(HookWnd, WcWnd)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFramework)
WC_END_MESSAGE_MAP()

int widgetsGone = 0, dialogsGone = 0;
struct CountedWidget : RcWidget {
    CountedWidget() : RcWidget(40) {}
    ~CountedWidget() override { ++widgetsGone; }
};
struct CountedDialog : RcDialogWindow {
    ~CountedDialog() override { ++dialogsGone; }
};

class FwFriend : public FwApplication {
protected:
    FriendNotices notices;
    void SetUp() override {
        FwApplication::SetUp();
        RfApp()->SetCallBackHandler(&notices);
        widgetsGone = dialogsGone = 0;
    }
    void TearDown() override {
        RfApp()->SetCallBackHandler(nullptr);
        FwApplication::TearDown();
    }
    static void makeWindow(HookWnd &w, const char *name) {
        ASSERT_TRUE(w.CreateEx(0, nullptr, name, WN_WS_POPUP, 0, 0, 40, 40, nullptr, 0));
    }
};

TEST_F(FwFriend, BadArgumentsAndUnknownWindows) {
    RcApplication *app = RfApp();
    EXPECT_EQ(RcApplicationFriend::DestroyDialog(app, nullptr), 0x40000002u);
    EXPECT_EQ(RcApplicationFriend::DestroyFrame(app, nullptr), 0x40000002u);
    EXPECT_EQ(notices.ids, (std::vector<int32_t>{8021, 8021}));
    notices.ids.clear();
    EXPECT_EQ(RcApplicationFriend::DestroyWidget(app, nullptr), 0x40000002u);
    HookWnd stranger;
    ASSERT_NO_FATAL_FAILURE(makeWindow(stranger, "stranger"));
    EXPECT_EQ(RcApplicationFriend::DestroyDialog(app, &stranger), 0u);
    EXPECT_EQ(RcApplicationFriend::DestroyWidget(app, &stranger), 0u);
    EXPECT_TRUE(notices.ids.empty());
    EXPECT_EQ(RcApplicationFriend::GetDialogs(app), app->Dialogs());
    EXPECT_EQ(RcApplicationFriend::GetWidgets(app), app->Widgets());
    EXPECT_EQ(RcApplicationFriend::GetEntityRep(app), app->GetApplicationEntity());
}

// Removed during a broadcast, a widget is reset and (auto-delete) deleted
// at once, its record stays with state 1 and goes when the broadcast ends.
TEST_F(FwFriend, WidgetDestroyedDuringABroadcast) {
    RcApplication *app = RfApp();
    HookWnd hookWindow, victimWindow;
    ASSERT_NO_FATAL_FAILURE(makeWindow(hookWindow, "hook"));
    ASSERT_NO_FATAL_FAILURE(makeWindow(victimWindow, "victim"));
    CountedWidget hook;
    auto *victim = new CountedWidget;
    hook.SetWindow(&hookWindow);
    victim->SetWindow(&victimWindow);
    victim->SetStyle(0x100);
    ASSERT_EQ(app->AddWidget(victim), 0u);
    ASSERT_EQ(app->AddWidget(&hook), 0u);
    RcGenListSlot stateSeen = 99;
    int goneSeen = -1;
    hookWindow.onRefresh = [&] {
        if (goneSeen >= 0) return;
        EXPECT_EQ(RcApplicationFriend::DestroyWidget(app, &victimWindow), 0u);
        goneSeen = widgetsGone;
        RcGenListEntry *e = app->Widgets()->Find(reinterpret_cast<RcGenListSlot>(&victimWindow), 1);
        stateSeen = e ? e->data[3] : 99;
    };
    app->SendGenMsgToAllOfType(RFM_TO_WIDGETS, RFM_ID_REFRESH, 0, 0, 0);
    EXPECT_EQ(goneSeen, 1);
    EXPECT_EQ(stateSeen, 1u);
    EXPECT_EQ(app->Widgets()->Find(reinterpret_cast<RcGenListSlot>(&victimWindow), 1), nullptr);
    EXPECT_EQ(app->Widgets()->Count(), 1);
    hook.SetWindow(nullptr);
    app->WidgetWindowDestroyed(&hook);
}

// Objects whose windows go, and objects their owners delete while their
// windows live: each auto-delete object is deleted exactly once.
TEST_F(FwFriend, AutoDeleteObjectsAreDeletedOnce) {
    RcApplication *app = RfApp();
    {
        // The window goes: the friend deletes the widget.
        HookWnd window;
        ASSERT_NO_FATAL_FAILURE(makeWindow(window, "w"));
        auto *w = new CountedWidget;
        w->SetWindow(&window);
        w->SetStyle(0x100);
        ASSERT_EQ(app->AddWidget(w), 0u);
        EXPECT_EQ(RcApplicationFriend::DestroyWidget(app, &window), 0u);
        EXPECT_EQ(widgetsGone, 1);
        EXPECT_EQ(app->Widgets()->Count(), 0);
        EXPECT_EQ(RcApplicationFriend::DestroyWidget(app, &window), 0u);
        EXPECT_EQ(widgetsGone, 1);
    }
    {
        // The owner deletes an auto-delete widget whose window lives: it is
        // forgotten, not deleted again.
        HookWnd window;
        ASSERT_NO_FATAL_FAILURE(makeWindow(window, "w"));
        auto *w = new CountedWidget;
        w->SetWindow(&window);
        w->SetStyle(0x100);
        ASSERT_EQ(app->AddWidget(w), 0u);
        delete w;
        EXPECT_EQ(widgetsGone, 2);
        EXPECT_EQ(app->Widgets()->Count(), 0);
    }
    // The owner deletes an auto-delete modeless dialog whose window lives:
    // the window stays, unknown to the application, and its end deletes
    // nothing more.
    auto *d = new CountedDialog;
    ASSERT_EQ(d->Create(nullptr, "Owned", 0x111), 0u);
    WcWnd *window = d->GetWindow();
    const WnWindow handle = window->m_hWnd;
    delete d;
    EXPECT_EQ(dialogsGone, 1);
    EXPECT_TRUE(WnIsWindow(handle));
    EXPECT_EQ(app->DialogFromWinObject(window), nullptr);
    window->DestroyWindow();
    EXPECT_FALSE(WnIsWindow(handle));
    EXPECT_EQ(dialogsGone, 1);
    // Its window destroyed, an auto-delete dialog is deleted once.
    d = new CountedDialog;
    ASSERT_EQ(d->Create(nullptr, "Gone", 0x111), 0u);
    window = d->GetWindow();
    window->DestroyWindow();
    EXPECT_EQ(dialogsGone, 2);
    EXPECT_EQ(app->Dialogs()->Count(), 0);
}

// The help pop-up: the text given, or the kind's, at the point, 200 by 200
// pixels, with only an OK button.
struct HelpSeen {
    std::string text;
    WnRect rect{};
    int okWidth = 0, cancelWidth = -1;
    static int run(const WnDialogScriptInfo *info, void *context) {
        auto *self = static_cast<HelpSeen *>(context);
        if (!info->dialog || info->call != 0) return WN_DIALOG_ANSWER_WAIT;
        char text[256] = {};
        WnGetWindowText(WnGetDlgItem(info->dialog, RcHelp_DialogWindow::ID_TEXT), text, 256);
        self->text = text;
        WnGetWindowRect(info->dialog, &self->rect);
        WnRect r{};
        WnGetWindowRect(WnGetDlgItem(info->dialog, 50000), &r);
        self->okWidth = r.right - r.left;
        WnGetWindowRect(WnGetDlgItem(info->dialog, 50001), &r);
        self->cancelWidth = r.right - r.left;
        return 50000;
    }
};

TEST_F(FwFriend, ApplicationHelpShowsTheTextAtThePoint) {
    struct Case {
        const char *text;
        std::string shown;
    } cases[] = {{"Pick a light.", "Pick a light."}, {nullptr, RfGetWidgetHelpString(5, -1)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        HelpSeen seen;
        WnTestSetDialogScript(HelpSeen::run, &seen);
        WnPoint at{30, 40};
        EXPECT_EQ(RcApplicationFriend::ApplicationHelp(RfApp(), &at, 5, (void *)c.text, nullptr, nullptr), 0u);
        WnTestSetDialogScript(nullptr, nullptr);
        EXPECT_EQ(seen.text, c.shown);
        EXPECT_EQ(seen.rect.left, 30);
        EXPECT_EQ(seen.rect.top, 40);
        EXPECT_EQ(seen.rect.right - seen.rect.left, 200);
        EXPECT_EQ(seen.rect.bottom - seen.rect.top, 200);
        EXPECT_GT(seen.okWidth, 0);
        EXPECT_EQ(seen.cancelWidth, 0);
    }
    EXPECT_EQ(RfApp()->Dialogs()->Count(), 0);
}

}   // namespace appfriendtest
