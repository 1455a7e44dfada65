// The custom size dialog: what the user types becomes a usable size.
#include <gtest/gtest.h>

#include <string>

#include "fw/fw_app_fixture.h"
#include "quarnfw/rwprint.h"

namespace {

struct CsizeTyped {
    const char *width, *height;
    int button;
    std::string shownWidth;
};

// Notes the width first shown before typing over it, then answers with the button at once, so one
// call with an open dialog is enough.
int csizeScript(const WnDialogScriptInfo *info, void *context) {
    auto *typed = static_cast<CsizeTyped *>(context);
    if (!info->dialog) return WN_DIALOG_ANSWER_WAIT;
    char shown[32] = {0};
    WnGetDlgItemText(info->dialog, 50023, shown, sizeof shown);
    typed->shownWidth = shown;
    WnSetDlgItemText(info->dialog, 50023, typed->width);
    WnSetDlgItemText(info->dialog, 50022, typed->height);
    return typed->button;
}

using CustomiseSizeTest = FwApplication;

// The sign is dropped and the result held between 1 and 8912, so "-640" gives 640, "0" gives 1 and
// "9000" gives 8912. Cancelling leaves both of the caller's numbers alone.
TEST_F(CustomiseSizeTest, TypedSizesBecomeUsable) {
    struct Case {
        const char *width, *height;
        int button;
        intptr_t result;
        int width2, height2;
    } cases[] = {
        {"-640", "480", 50020, WN_IDOK, 640, 480},
        {"0", "9000", 50020, WN_IDOK, 1, 8912},
        {"8912", "8913", 50020, WN_IDOK, 8912, 8912},
        {"", "12", 50020, WN_IDOK, 768, 12},   // no number: the previous value
        {"100", "100", 50021, WN_IDCANCEL, 768, 576},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        CsizeTyped typed{c.width, c.height, c.button, ""};
        WnTestSetDialogScript(csizeScript, &typed);
        // Set anew for each case, as the dialog writes its result here and the empty and cancelled
        // cases expect these values back.
        int width = 768, height = 576;
        RcCustomiseSize dialog(nullptr, nullptr);
        EXPECT_EQ(dialog.DoModal(&width, &height), c.result);
        EXPECT_EQ(typed.shownWidth, "768");
        EXPECT_EQ(width, c.width2);
        EXPECT_EQ(height, c.height2);
    }
    RcCustomiseSize dialog(nullptr, nullptr);
    int width = 5;
    // With either pointer null, DoModal answers as if cancelled; the unchanged count shows that no
    // dialog was opened.
    const int before = WnTestDialogRecordCount();
    EXPECT_EQ(dialog.DoModal(&width, nullptr), WN_IDCANCEL);
    EXPECT_EQ(dialog.DoModal(nullptr, &width), WN_IDCANCEL);
    EXPECT_EQ(WnTestDialogRecordCount(), before);
}

TEST_F(CustomiseSizeTest, LettersAreSwallowed) {
    struct Seen {
        std::string text;
    } seen;
    WnTestSetDialogScript(
        [](const WnDialogScriptInfo *info, void *context) -> int {
            if (!info->dialog) return WN_DIALOG_ANSWER_WAIT;
            WnWindow edit = WnGetDlgItem(info->dialog, 50022);
            // The edit opens with the caller's 10, which would otherwise mix with the typed
            // characters.
            WnSetWindowText(edit, "");
            // Sent one by one as key input, because text set as a whole does not pass through
            // WN_WM_CHAR. The capital E is dropped too, so no exponent can be typed.
            for (char c : std::string("1x2E3"))
                WnSendMessage(edit, WN_WM_CHAR, (WnWParam)(unsigned char)c, 0);
            char text[32] = {0};
            WnGetWindowText(edit, text, sizeof text);
            static_cast<Seen *>(context)->text = text;
            return 50020;
        },
        &seen);
    int width = 10, height = 10;
    RcCustomiseSize dialog(nullptr, nullptr);
    EXPECT_EQ(dialog.DoModal(&width, &height), WN_IDOK);
    EXPECT_EQ(seen.text, "123");
    // The filtered text is also what is converted: 123 reaches the caller's height.
    EXPECT_EQ(height, 123);
}

}   // namespace
