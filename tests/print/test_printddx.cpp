// Data exchange of formatted doubles and digit-only fields, range checks
// with the refusal box, and edits that refuse letters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quarnwincls.h"

namespace {

// Ids of the dialog's two edits, one for the formatted double and one for the digit-only count.
// The tests use them to reach the controls through the exchange calls and through WnGetDlgItem.
enum { kPddxValue = 100, kPddxCount = 101 };

// The number of entries is repeated by hand as itemCount in SetUp, so both must change together.
const WnDialogItemTemplate kPddxItems[] = {
    {"Edit", "", kPddxValue, WN_WS_TABSTOP | WN_WS_GROUP, 0, 7, 7, 100, 12},
    {"Edit", "", kPddxCount, WN_WS_TABSTOP | WN_WS_GROUP, 0, 7, 22, 40, 12},
};

// Each test starts with a newly created dialog holding both edits, and the exchange objects are
// built on that live window. The helpers read back a field's text and the text of a newly asked
// message box.
class PrintDdxTest : public ::testing::Test {
protected:
    void SetUp() override {
        WnDialogTemplate t{};
        t.style = WN_WS_POPUP | WN_WS_CAPTION;
        t.cx = 150, t.cy = 60;
        t.caption = "Exchange";
        t.className = "";
        t.itemCount = 2;
        t.items = kPddxItems;
        ASSERT_TRUE(dialog.CreateIndirect(&t, nullptr));
    }
    void TearDown() override { dialog.DestroyWindow(); }
    std::string text(int id) {
        // Zero-filled, so a field that yields nothing reads as an empty string.
        char buffer[128] = {0};
        WnGetDlgItemText(dialog.m_hWnd, id, buffer, sizeof buffer);
        return buffer;
    }
    // The text of the newest message box when one was asked since count.
    std::string boxSince(int count) {
        WnMessageBoxRecord r{};
        // Returning an empty string when the count has not grown keeps an older box from passing
        // as the answer to the present step.
        if (WnTestMessageBoxCount() <= count || !WnTestMessageBox(WnTestMessageBoxCount() - 1, &r)) return "";
        return r.text;
    }
    WcDialog dialog;
};

TEST_F(PrintDdxTest, FormattedDoubles) {
    struct Case {
        const char *format;
        double value;
        const char *shown;
    } cases[] = {
        {"%.2f", 2.0 / 3.0, "0.67"}, {"%.4g", 25.4, "25.4"}, {nullptr, 0.1, "0.1"},
        {"%d", 3.5, "3.5"},           // not a double's format: full precision
        {"%f %f", 1.0, "1"},         // two conversions: full precision
        {"%s", 2.0, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format ? c.format : "null");
        // False sends the value to the field, and true, used for read below, takes it from the
        // field.
        WcDataExchange fill(&dialog, false);
        // The exchange takes the double by reference because it can also store into it, so the
        // const table value needs a copy.
        double v = c.value;
        WcDDX_TextFormat(&fill, kPddxValue, v, c.format);
        EXPECT_EQ(text(kPddxValue), c.shown);
    }
    // The blanks around the number must be skipped when reading. -12.5 is exact in binary, so the
    // plain comparison below is sound.
    WnSetDlgItemText(dialog.m_hWnd, kPddxValue, " -12.5 ");
    WcDataExchange read(&dialog, true);
    double v = 0;
    WcDDX_TextFormat(&read, kPddxValue, v, "%.2f");
    EXPECT_FALSE(read.m_bFailed);
    EXPECT_EQ(v, -12.5);
}

// Each row types one bad text, runs the exchange that suits the field and expects one box, an
// unchanged value and the focus on the refused field. 4294967296 is 2 to the 32nd, one more than a
// 32-bit unsigned can hold.
TEST_F(PrintDdxTest, RefusalsKeepTheValueAndStopTheExchange) {
    struct Case {
        const char *typed;
        bool digits;   // digit-only field, else double then range 0..360
        const char *box;
    } cases[] = {
        {"12a", false, "Please enter a number."},
        {"", false, "Please enter a number."},
        {"400", false, "Please enter a number between 0 and 360."},
        {"-0.5", false, "Please enter a number between 0 and 360."},
        {"-5", true, "Please enter digits only."},
        {"1e3", true, "Please enter digits only."},
        {"4294967296", true, "Please enter digits only."},
        {"", true, "Please enter digits only."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const int id = c.digits ? kPddxCount : kPddxValue;
        WnSetDlgItemText(dialog.m_hWnd, id, c.typed);
        // Taken before the exchange, so that boxSince sees only a box which this row asked for.
        const int boxes = WnTestMessageBoxCount();
        WcDataExchange dx(&dialog, true);
        double value = 7;
        unsigned count = 7;
        if (c.digits) {
            WcDDX_TextDigits(&dx, id, count);
        } else {
            // A text such as 400 parses and is refused only by the range check, so it is read into
            // a local first. The outer value takes it only if the exchange has not failed.
            double read = value;
            WcDDX_TextFormat(&dx, id, read, "%.2f");
            WcDDV_MinMaxDouble(&dx, read, 0, 360);
            if (!dx.m_bFailed) value = read;
        }
        EXPECT_TRUE(dx.m_bFailed);
        EXPECT_EQ(boxSince(boxes), c.box);
        EXPECT_EQ(value, 7);
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(WnGetFocus(), WnGetDlgItem(dialog.m_hWnd, id));
        // A failed exchange does nothing more, not even a second box.
        WcDDV_MinMaxInt(&dx, -1, 0, 1);
        // -1 lies outside 0..1 and would ask a box on a live exchange, so an unchanged count shows
        // that the failed flag stops the check.
        EXPECT_EQ(WnTestMessageBoxCount(), boxes + 1);
    }
    // Blanks are skipped and the leading zeros do not make the number octal, which would give 34
    // instead of 42.
    WnSetDlgItemText(dialog.m_hWnd, kPddxCount, " 0042 ");
    WcDataExchange dx(&dialog, true);
    unsigned count = 0;
    WcDDX_TextDigits(&dx, kPddxCount, count);
    WcDDV_MinMaxInt(&dx, (int)count, 1, 1000);
    EXPECT_FALSE(dx.m_bFailed);
    EXPECT_EQ(count, 42u);
    const int boxes = WnTestMessageBoxCount();
    // The same exchange has not failed yet, so this range check still acts: 0 is below 1 and asks
    // the box.
    WcDDV_MinMaxInt(&dx, 0, 1, 1000);
    EXPECT_EQ(boxSince(boxes), "Please enter a number between 1 and 1000.");
}

TEST_F(PrintDdxTest, EditRefusesLetters) {
    WnWindow edit = WnGetDlgItem(dialog.m_hWnd, kPddxValue);
    WnSetWindowText(edit, "");
    // The first call on an edit answers true; a repeated call on the same edit and a null window
    // answer false.
    ASSERT_TRUE(WcEditRefuseLetters(edit));
    EXPECT_FALSE(WcEditRefuseLetters(edit));
    EXPECT_FALSE(WcEditRefuseLetters(nullptr));
    // The characters go in one at a time as typed input. The a and the Z are dropped while the
    // sign, digits and point stay, which leaves -12.5.
    for (char c : std::string("-1a2Z.5"))
        WnSendMessage(edit, WN_WM_CHAR, (WnWParam)(unsigned char)c, 0);
    EXPECT_EQ(text(kPddxValue), "-12.5");
}

}   // namespace
