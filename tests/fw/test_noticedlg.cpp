// The notice dialog: flag words, accumulated text, the progress part's
// layout, End with and without text, Clear, and the registry of live
// dialogs.
#include <gtest/gtest.h>

#include <string>

#include "fw_app_fixture.h"
#include "quarnfw/rcnoticedlg.h"

namespace noticetest {

std::string boxText(RcNoticeDlg *d) {
    char buffer[256] = {};
    WnGetDlgItemText(d->m_hWnd, RC_NOTICE_ID_TEXT, buffer, sizeof buffer);
    return buffer;
}

// Dialog units of the dialog to pixels.
WnRect units(RcNoticeDlg *d, int x, int y, int cx, int cy) {
    WnRect r{x, y, x + cx, y + cy};
    WnMapDialogRect(d->m_hWnd, &r);
    return r;
}

class FwNotice : public FwApplication {
protected:
    void SetUp() override {
        FwApplication::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, nullptr, "owner", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 10, 10, 400, 300,
                                   nullptr, 0));
    }
    void TearDown() override {
        owner.DestroyWindow();
        FwApplication::TearDown();
    }
    // A modeless notice dialog (it deletes itself with its window).
    RcNoticeDlg *modeless() {
        RcNoticeDlg *d = new RcNoticeDlg(&owner);
        EXPECT_EQ(d->Start(&owner, 2), 0u);
        return d;
    }
    WcWnd owner;
};

TEST_F(FwNotice, ModifyFlagsChangesOnlyTheStyleBits) {
    RcNoticeDlg *d = modeless();
    const RcProgressInterface *display = d;
    ASSERT_TRUE(RcNoticeDlg::IsLive(d));
    EXPECT_TRUE(RcNoticeDlg::IsLiveDisplay(display));
    EXPECT_EQ(d->ModifyFlags(0x1), 0x10001u);
    struct Case {
        uint32_t value, flags;
    } cases[] = {
        {0x40000300, 0x10301},   // added
        {0x80000001, 0x10300},   // cleared
        {0x5, 0x10005},          // replaced
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(d->ModifyFlags(c.value), c.flags);
        EXPECT_EQ(d->GetFlags(), c.flags);
    }
    // 0x4: OK disabled after the layout.
    EXPECT_FALSE(WnIsWindowEnabled(WnGetDlgItem(d->m_hWnd, WN_IDOK)));
    d->DestroyWindow();
    EXPECT_FALSE(RcNoticeDlg::IsLive(d));
    EXPECT_FALSE(RcNoticeDlg::IsLiveDisplay(display));
}

// Texts are joined without separators, line feeds become CR LF; Clear
// empties both the box and what later texts append to.
TEST_F(FwNotice, TextsJoinAndClearEmptiesBoth) {
    RcNoticeDlg *d = modeless();
    struct Case {
        const char *add, *text;
    } cases[] = {
        {"first", "first"},
        {"second", "firstsecond"},
        {"\nthird\n", "firstsecond\r\nthird\r\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(d->AddText(c.add), 0u);
        EXPECT_STREQ(d->GetText().GetString(), c.text);
        EXPECT_EQ(boxText(d), c.text);
    }
    WnSendMessage(d->m_hWnd, WN_WM_COMMAND, WN_MAKEWPARAM(RC_NOTICE_ID_CLEAR, WN_BN_CLICKED), 0);
    EXPECT_STREQ(d->GetText().GetString(), "");
    EXPECT_EQ(boxText(d), "");
    d->AddText("after");
    EXPECT_EQ(boxText(d), "after");
    d->DestroyWindow();
}

// A value shows the hidden progress part: the dialog grows to 286 by 127
// dialog units and OK moves to row 88.
TEST_F(FwNotice, ValueShowsTheProgressPart) {
    RcNoticeDlg *d = modeless();
    WnWindow bar = WnGetDlgItem(d->m_hWnd, RC_NOTICE_ID_BAR);
    EXPECT_FALSE(WnIsWindowVisible(bar));
    WnRect before{};
    WnGetWindowRect(d->m_hWnd, &before);
    EXPECT_EQ(d->SetValue(30), 0u);
    EXPECT_EQ(d->GetFlags() & 0x1, 0x1u);
    EXPECT_TRUE(WnIsWindowVisible(bar));
    EXPECT_TRUE(WnIsWindowVisible(WnGetDlgItem(d->m_hWnd, RC_NOTICE_ID_STOP)));
    WnRect r{};
    WnGetWindowRect(d->m_hWnd, &r);
    const WnRect size = units(d, 0, 0, 286, 127);
    EXPECT_EQ(r.right - r.left, size.right);
    EXPECT_EQ(r.bottom - r.top, size.bottom);
    EXPECT_EQ(r.left, before.left);
    EXPECT_EQ(r.top, before.top);
    WnRect ok{};
    WnGetWindowRect(WnGetDlgItem(d->m_hWnd, WN_IDOK), &ok);
    WnPoint p{ok.left, ok.top};
    WnScreenToClient(d->m_hWnd, &p);
    const WnRect row = units(d, 229, 88, 50, 14);
    EXPECT_EQ(p.x, row.left);
    EXPECT_EQ(p.y, row.top);
    d->DestroyWindow();
}

// End without text closes at once; with text the dialog stays, modal on
// its own window with OK enabled and the owner disabled, until the user
// presses OK; then it is gone.
TEST_F(FwNotice, EndRunsModalOnlyWithText) {
    RcNoticeDlg *quiet = modeless();
    EXPECT_EQ(quiet->End(), 0u);
    EXPECT_FALSE(RcNoticeDlg::IsLive(quiet));
    EXPECT_EQ(WnTestDialogRecordCount(), 0);

    RcNoticeDlg *d = modeless();
    d->ModifyFlags(0x4);   // OK disabled: the modal run enables it
    d->AddText("a warning\n");
    struct Seen {
        WnWindow owner;
        int ownerEnabled = -1, okEnabled = -1;
    } seen{owner.m_hWnd};
    WnTestSetDialogScript(
        [](const WnDialogScriptInfo *info, void *ctx) -> int {
            Seen *s = static_cast<Seen *>(ctx);
            s->ownerEnabled = WnIsWindowEnabled(s->owner);
            s->okEnabled = WnIsWindowEnabled(WnGetDlgItem(info->dialog, WN_IDOK));
            return WN_IDOK;
        },
        &seen);
    EXPECT_EQ(d->End(), 0u);
    EXPECT_FALSE(RcNoticeDlg::IsLive(d));
    EXPECT_EQ(seen.ownerEnabled, 0);
    EXPECT_EQ(seen.okEnabled, 1);
    EXPECT_TRUE(owner.IsWindowEnabled());
    ASSERT_EQ(WnTestDialogRecordCount(), 1);
    WnDialogRecord record{};
    WnTestDialogRecordGet(0, &record);
    EXPECT_EQ(record.result, 1);
    EXPECT_EQ(record.timedOut, 0);
}

// A plain modal run keeps the object; its catalogue texts are set.
TEST_F(FwNotice, PlainModalRunKeepsTheObject) {
    RcNoticeDlg d(&owner);
    d.AddText("one");
    struct Seen {
        std::string title, ok, text;
    } seen;
    WnTestSetDialogScript(
        [](const WnDialogScriptInfo *info, void *ctx) -> int {
            Seen *s = static_cast<Seen *>(ctx);
            char b[64] = {};
            WnGetWindowText(info->dialog, b, sizeof b);
            s->title = b;
            WnGetDlgItemText(info->dialog, WN_IDOK, b, sizeof b);
            s->ok = b;
            WnGetDlgItemText(info->dialog, RC_NOTICE_ID_TEXT, b, sizeof b);
            s->text = b;
            return WN_IDOK;
        },
        &seen);
    EXPECT_EQ(d.DoModal(), WN_IDOK);
    EXPECT_TRUE(RcNoticeDlg::IsLive(&d));
    EXPECT_EQ(seen.title, "Notices");
    EXPECT_EQ(seen.ok, "OK");
    EXPECT_EQ(seen.text, "one");
    EXPECT_EQ(d.GetType(), 567);
    EXPECT_EQ(d.SetMessage("x"), 0x20000012u);
    EXPECT_EQ(d.CenterWindow(), 0x20000012u);
    EXPECT_EQ(d.Start(&owner, 1), 0x20000012u);
}

}   // namespace noticetest
