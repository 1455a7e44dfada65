// Dialog objects (modal and modeless, data exchange, pre-translation inside
// the modal loop, self-deletion) and user-interface threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quarnwincls.h"

namespace dlgtest {

enum { kName = 100, kCount = 101, kScale = 102, kCheck = 103, kRadio1 = 104, kRadio2 = 105, kRadio3 = 106, kPick = 107 };

const WnDialogItemTemplate kItems[] = {
    {"Edit", "", kName, WN_WS_TABSTOP | WN_WS_GROUP, 0, 7, 7, 100, 12},
    {"Edit", "", kCount, WN_WS_TABSTOP | WN_WS_GROUP, 0, 7, 22, 40, 12},
    {"Edit", "", kScale, WN_WS_TABSTOP | WN_WS_GROUP, 0, 57, 22, 50, 12},
    {"Button", "Check", kCheck, WN_BS_AUTOCHECKBOX | WN_WS_GROUP | WN_WS_TABSTOP, 0, 7, 37, 50, 10},
    {"Button", "One", kRadio1, WN_BS_AUTORADIOBUTTON | WN_WS_GROUP | WN_WS_TABSTOP, 0, 7, 50, 40, 10},
    {"Button", "Two", kRadio2, WN_BS_AUTORADIOBUTTON, 0, 50, 50, 40, 10},
    {"Button", "Three", kRadio3, WN_BS_AUTORADIOBUTTON, 0, 93, 50, 40, 10},
    {"ComboBox", "", kPick, WN_CBS_DROPDOWNLIST | WN_WS_GROUP | WN_WS_TABSTOP, 0, 7, 63, 100, 60},
    {"Button", "OK", WN_IDOK, WN_BS_DEFPUSHBUTTON | WN_WS_GROUP | WN_WS_TABSTOP, 0, 20, 80, 50, 14},
    {"Button", "Cancel", WN_IDCANCEL, WN_BS_PUSHBUTTON | WN_WS_TABSTOP, 0, 80, 80, 50, 14},
};

WnDialogTemplate makeTemplate() {
    WnDialogTemplate t{};
    t.style = WN_WS_POPUP | WN_WS_CAPTION | WN_WS_SYSMENU | WN_DS_MODALFRAME;
    t.cx = 150, t.cy = 100;
    t.caption = "Exchange";
    t.className = "";
    t.itemCount = (int32_t)(sizeof kItems / sizeof kItems[0]);
    t.items = kItems;
    return t;
}

// A dialog whose members travel to and from the controls.
class ExchangeDlg : public WcDialog {
public:
    WcString name = "first";
    int count = 3;
    double scale = 0.25;
    int check = 1;
    int radio = 2;
    int pick = 1;
    WcComboBox combo;
    std::vector<std::string> seen;   // what the script read at the first answer call
    std::vector<std::string> pretranslated;
    int okCalls = 0;

    void DoDataExchange(WcDataExchange *dx) override {
        WcDDX_Control(dx, kPick, combo);
        WcDDX_Text(dx, kName, name);
        WcDDX_Text(dx, kCount, count);
        WcDDX_Text(dx, kScale, scale);
        WcDDX_Check(dx, kCheck, check);
        WcDDX_Radio(dx, kRadio1, radio);
        WcDDX_CBIndex(dx, kPick, pick);
    }
    bool OnInitDialog() override {
        // The combo box gets its items before the exchange selects one.
        WnWindow c = WnGetDlgItem(m_hWnd, kPick);
        for (const char *s : {"red", "green", "blue"}) WnSendMessage(c, WN_CB_ADDSTRING, 0, (WnLParam)s);
        return WcDialog::OnInitDialog();
    }
    void OnOK() override {
        ++okCalls;
        WcDialog::OnOK();
    }
    bool PreTranslateMessage(WnMessage *msg) override {
        if (msg->message == WN_WM_KEYDOWN) {
            pretranslated.push_back(std::to_string(WnGetDlgCtrlID(msg->window)) + ":" + std::to_string(msg->wParam));
            if (msg->wParam == 'Q') return true;   // eaten: the edit never sees it
        }
        return WcDialog::PreTranslateMessage(msg);
    }
};

std::string itemText(WnWindow d, int id) {
    char buffer[64] = {};
    WnGetDlgItemText(d, id, buffer, sizeof buffer);
    return buffer;
}

struct Fixture : ::testing::Test {
    void SetUp() override {
        WnTestDialogRecordClear();
        WnTestSetDialogTimeLimit(5000);
    }
    void TearDown() override {
        WnTestSetDialogScript(nullptr, nullptr);
        WnTestSetDialogTimeLimit(0);
    }
};
using WinclsDialog = Fixture;

// The members fill the controls at the start; what the user types comes
// back at OK; a value that is no number keeps the dialog open with a box
// and the focus on the control, and the user's correction then goes through.
TEST_F(WinclsDialog, ModalRunExchangesDataAndValidatesBeforeOk) {
    struct Case {
        const char *count, *scale;
        const char *box;   // the first OK's message box, null: the first OK ends the dialog
        int failedControl;
    } cases[] = {
        {" 42 ", "1.5e2", nullptr, 0},
        {"12x", "2", "Please enter an integer.", kCount},
        {"7", "", "Please enter a number.", kScale},
        {"99999999999", "1", "Please enter an integer.", kCount},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        struct Run {
            const Case *c;
            ExchangeDlg *dlg;
            int focusAfterFail = 0;
        };
        ExchangeDlg dlg;
        Run run{&c, &dlg};
        WnTestSetDialogScript(
            [](const WnDialogScriptInfo *info, void *ctx) -> int {
                Run *r = static_cast<Run *>(ctx);
                WnWindow d = info->dialog;
                if (!d) return WN_IDOK;   // the box that tells of a bad value
                if (info->call == 0) {
                    for (int id : {kName, kCount, kScale}) r->dlg->seen.push_back(itemText(d, id));
                    r->dlg->seen.push_back(std::to_string(WnIsDlgButtonChecked(d, kCheck)));
                    for (int id : {kRadio1, kRadio2, kRadio3}) r->dlg->seen.push_back(std::to_string(WnIsDlgButtonChecked(d, id)));
                    r->dlg->seen.push_back(std::to_string(WnSendDlgItemMessage(d, kPick, WN_CB_GETCURSEL, 0, 0)));
                    WnSetDlgItemText(d, kName, "second");
                    WnSetDlgItemText(d, kCount, r->c->count);
                    WnSetDlgItemText(d, kScale, r->c->scale);
                    WnTestDialogClick(d, kCheck);
                    WnTestDialogClick(d, kRadio1);
                    WnSendDlgItemMessage(d, kPick, WN_CB_SETCURSEL, 2, 0);
                    return WN_IDOK;
                }
                if (info->call == 1 && r->c->box) {
                    r->focusAfterFail = WnGetDlgCtrlID(WnGetFocus());
                    WnSetDlgItemText(d, r->c->failedControl, "8");
                    return WN_IDOK;
                }
                return WN_DIALOG_ANSWER_WAIT;
            },
            &run);
        int boxesBefore = WnTestMessageBoxCount();
        WnDialogTemplate t = makeTemplate();
        ASSERT_TRUE(dlg.InitModalIndirect(&t));
        EXPECT_EQ(dlg.DoModal(), WN_IDOK);
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        EXPECT_EQ(dlg.combo.m_hWnd, nullptr);   // the bound control went with the dialog
        EXPECT_EQ(dlg.seen, (std::vector<std::string>{"first", "3", "0.25", "1", "0", "0", "1", "1"}));
        EXPECT_STREQ((const char *)dlg.name, "second");
        EXPECT_EQ(dlg.check, 0);
        EXPECT_EQ(dlg.radio, 0);
        EXPECT_EQ(dlg.pick, 2);
        if (!c.box) {
            EXPECT_EQ(dlg.okCalls, 1);
            EXPECT_EQ(dlg.count, 42);
            EXPECT_DOUBLE_EQ(dlg.scale, 150.0);
            EXPECT_EQ(WnTestMessageBoxCount(), boxesBefore);
        } else {
            EXPECT_EQ(dlg.okCalls, 2);
            EXPECT_EQ(run.focusAfterFail, c.failedControl);
            ASSERT_EQ(WnTestMessageBoxCount(), boxesBefore + 1);
            WnMessageBoxRecord box{};
            ASSERT_TRUE(WnTestMessageBox(boxesBefore, &box));
            EXPECT_STREQ(box.text, c.box);
            EXPECT_EQ(c.failedControl == kCount ? dlg.count : (int)dlg.scale, 8);
        }
    }
}

// Messages taken by the modal loop go through the framework's
// pre-translation from their window up to the dialog: an eaten key never
// reaches the edit, the others do.
TEST_F(WinclsDialog, ModalLoopPreTranslatesTheDialogsMessages) {
    ExchangeDlg dlg;
    WnDialogTemplate t = makeTemplate();
    ASSERT_TRUE(dlg.InitModalIndirect(&t));
    WnTestSetDialogScript(
        [](const WnDialogScriptInfo *info, void *) -> int {
            WnWindow edit = WnGetDlgItem(info->dialog, kName);
            if (info->call == 0) {
                WnSetFocus(edit);
                WnPostMessage(edit, WN_WM_KEYDOWN, 'Q', 0);
                WnPostMessage(edit, WN_WM_CHAR, 'q', 0);
                WnPostMessage(edit, WN_WM_KEYDOWN, WN_VK_ESCAPE, 0);   // the dialog manager: Cancel
                return WN_DIALOG_ANSWER_WAIT;
            }
            return WN_DIALOG_ANSWER_WAIT;
        },
        nullptr);
    EXPECT_EQ(dlg.DoModal(), WN_IDCANCEL);
    EXPECT_EQ(dlg.pretranslated,
              (std::vector<std::string>{std::to_string(kName) + ":81", std::to_string(kName) + ":" + std::to_string(WN_VK_ESCAPE)}));
    EXPECT_EQ(dlg.okCalls, 0);
    EXPECT_STREQ((const char *)dlg.name, "first");   // Cancel reads nothing back
}

// A dialog on the heap that deletes itself with its window is freed once,
// whether the scripted user's Cancel ends a modal run or the dialog's own
// Cancel destroys a modeless one or its owner goes.
int dialogsDeleted = 0;
class SelfDeletingDlg : public WcDialog {
public:
    bool modeless = false;
    ~SelfDeletingDlg() override { ++dialogsDeleted; }
    void PostNcDestroy() override { delete this; }
    void OnCancel() override {
        if (modeless) DestroyWindow();
        else WcDialog::OnCancel();
    }
};

TEST_F(WinclsDialog, SelfDeletingDialogsAreFreedOnceHoweverTheyEnd) {
    WnDialogTemplate t = makeTemplate();
    WnTestSetDialogScript([](const WnDialogScriptInfo *, void *) -> int { return WN_IDCANCEL; }, nullptr);
    dialogsDeleted = 0;
    auto *modal = new SelfDeletingDlg;
    ASSERT_TRUE(modal->InitModalIndirect(&t));
    EXPECT_EQ(modal->DoModal(), WN_IDCANCEL);
    EXPECT_EQ(dialogsDeleted, 1);

    WcWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_OVERLAPPED, 0, 0, 200, 100, nullptr, 0));
    for (bool byOwner : {false, true}) {
        SCOPED_TRACE(byOwner ? "owner destroyed" : "own Cancel");
        dialogsDeleted = 0;
        auto *modeless = new SelfDeletingDlg;
        modeless->modeless = true;
        ASSERT_TRUE(modeless->CreateIndirect(&t, &owner));
        WnWindow h = modeless->m_hWnd;
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WcWnd::FromHandlePermanent(h), modeless);
        EXPECT_EQ(WnGetWindow(h, WN_GW_OWNER), owner.m_hWnd);
        if (byOwner) owner.DestroyWindow();
        else WnSendMessage(h, WN_WM_COMMAND, WN_IDCANCEL, 0);
        EXPECT_EQ(dialogsDeleted, 1);
        EXPECT_FALSE(WnIsWindow(h));
    }
    // Without a template there is no window, and the object is untouched.
    WcDialog none(9999);
    EXPECT_EQ(none.DoModal(), -1);
    EXPECT_FALSE(none.Create(9999));
}

// A user-interface thread: its object made by class, its own queue and
// loop (thread messages through its map, a main window whose end ends the
// loop), a modal dialog on it that serves a send from the starting thread,
// its exit code, and its object deleted with the thread.
std::atomic<int> uiThreadsDeleted{0};
std::atomic<WnWindow> uiDialog{nullptr};
class UiThread : public WcWinThread {
    WC_DECLARE_DYNCREATE(UiThread)
public:
    std::vector<std::string> log;
    ~UiThread() override { ++uiThreadsDeleted; }
    bool InitInstance() override {
        m_pMainWnd = new WcWnd;
        return m_pMainWnd->CreateEx(0, nullptr, "ui main", WN_WS_OVERLAPPED, 0, 0, 100, 100, nullptr, 0);
    }
    int ExitInstance() override {
        delete m_pMainWnd;
        m_pMainWnd = nullptr;
        return WcWinThread::ExitInstance() + 100;
    }
    void OnRunDialog(WnWParam, WnLParam) {
        WnDialogTemplate t = makeTemplate();
        WcDialog dlg;
        dlg.InitModalIndirect(&t);
        log.push_back("dialog " + std::to_string(dlg.DoModal()));
        WnPostQuitMessage(7);
    }
    WC_DECLARE_MESSAGE_MAP()
};
WC_IMPLEMENT_DYNCREATE(UiThread, WcWinThread)
WC_BEGIN_MESSAGE_MAP(UiThread, WcWinThread)
    WC_ON_THREAD_MESSAGE(WN_WM_APP + 3, OnRunDialog)
WC_END_MESSAGE_MAP()

TEST_F(WinclsDialog, UserInterfaceThreadsRunTheirOwnLoopAndEnd) {
    EXPECT_EQ(WcBeginThread(WC_RUNTIME_CLASS(WcWnd)), nullptr);   // not a thread class
    uiThreadsDeleted = 0;
    uiDialog = nullptr;
    WnTestSetDialogScript(
        [](const WnDialogScriptInfo *info, void *) -> int {
            uiDialog = info->dialog;
            return WN_DIALOG_ANSWER_WAIT;
        },
        nullptr);
    auto *thread = static_cast<UiThread *>(WcBeginThread(WC_RUNTIME_CLASS(UiThread), WC_CREATE_SUSPENDED));
    ASSERT_NE(thread, nullptr);
    uint32_t id = thread->m_nThreadID;
    EXPECT_TRUE(thread->ResumeThread());
    EXPECT_FALSE(thread->ResumeThread());
    ASSERT_NE(id, 0u);
    EXPECT_NE(id, WnGetCurrentThreadId());
    ASSERT_TRUE(WnPostThreadMessage(id, WN_WM_APP + 3, 0, 0));
    // A third thread's send ends the dialog; this (the GUI) thread serves
    // the thread's widget work while it waits.
    std::thread sender([] {
        while (!uiDialog.load()) std::this_thread::yield();
        WnSendMessage(uiDialog.load(), WN_WM_COMMAND, WN_IDOK, 0);
    });
    struct Wait {
        uint32_t id;
        int code = -1;
    } wait{id};
    WnWaitServing(
        [](void *a) -> int {
            Wait *w = static_cast<Wait *>(a);
            return WcWaitForThread(w->id, 0, &w->code) == 1 ? 1 : 0;
        },
        &wait, 20000);
    sender.join();
    EXPECT_EQ(wait.code, 107);   // WM_QUIT's 7, through ExitInstance
    EXPECT_EQ(uiThreadsDeleted.load(), 1);
    EXPECT_EQ(WcWaitForThread(id, 0, nullptr), -1);   // forgotten once waited for

    // A worker thread runs its function; its answer is the exit code.
    static unsigned half = 21;
    WcWinThread *worker =
        WcBeginThread([](void *p) -> unsigned { return *static_cast<unsigned *>(p) * 2; }, &half, WC_CREATE_SUSPENDED);
    ASSERT_NE(worker, nullptr);
    uint32_t workerId = worker->m_nThreadID;
    worker->ResumeThread();
    int code = 0;
    EXPECT_EQ(WcWaitForThread(workerId, 0xFFFFFFFFu, &code), 1);
    EXPECT_EQ(code, 42);
}

}   // namespace dlgtest
