// The text window of the stand-alone mode: output into the line ring,
// input of a typed line with the history, and the answers without a text
// window in the embedded mode.
#include "windrv/windrv_fixture.h"

namespace {

class TextTest : public WinDriverTest {
protected:
    // The text window of a driver started in mode 0.
    WnWindow startStandAlone() {
        start(32, false, 0);
        return WnFindWindow("ridrvwin_text", nullptr);
    }
    void type(WnWindow w, const char *text) {
        for (const char *p = text; *p; ++p) WnPostMessage(w, WN_WM_CHAR, (uint8_t)*p, 0);
    }
};

TEST_F(TextTest, EmbeddedModeHasNoTextWindow) {
    start(32);
    EXPECT_EQ(RiDriverTextOutput(drv, "hello\n"), 16u);
    char buffer[8] = "x";
    EXPECT_EQ(RiDriverTextInput(drv, buffer, sizeof buffer), -1);
}

TEST_F(TextTest, StandAloneModeReadsATypedLine) {
    WnWindow text = startStandAlone();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(RiDriverTextOutput(drv, "a\tb\n"), 0u);
    char buffer[32];
    EXPECT_EQ(RiDriverTextInput(drv, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
    type(text, "xyz\r");
    EXPECT_EQ(RiDriverTextInput(drv, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "xyz");
    // Backspace never erases output written before the input began.
    EXPECT_EQ(RiDriverTextOutput(drv, "prompt> "), 0u);
    type(text, "q\b\b\bw\r");
    EXPECT_EQ(RiDriverTextInput(drv, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "w");
    // Up recalls the newest line, Up again the one before.
    WnPostMessage(text, WN_WM_KEYDOWN, WN_VK_UP, 0);
    WnPostMessage(text, WN_WM_KEYDOWN, WN_VK_UP, 0);
    type(text, "\r");
    EXPECT_EQ(RiDriverTextInput(drv, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "xyz");
    // Ctrl+C cancels.
    type(text, "ab\x03");
    EXPECT_EQ(RiDriverTextInput(drv, buffer, sizeof buffer), -1);
    // A full buffer answers its size; the character that did not fit comes
    // to the next input.
    type(text, "abc");
    EXPECT_EQ(RiDriverTextInput(drv, buffer, 3), 3);
    EXPECT_STREQ(buffer, "ab");
    type(text, "\r");
    EXPECT_EQ(RiDriverTextInput(drv, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "c");
}

TEST_F(TextTest, ClosingTheTextWindowEndsTheInput) {
    WnWindow text = startStandAlone();
    ASSERT_NE(text, nullptr);
    WnPostMessage(text, WN_WM_CLOSE, 0, 0);
    char buffer[8];
    EXPECT_EQ(RiDriverTextInput(drv, buffer, sizeof buffer), -1);
    WnMessage m;
    ASSERT_NE(WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE), 0); // the quit stays for the application
    EXPECT_EQ(m.message, (uint32_t)WN_WM_QUIT);
}

// The ring keeps 200 lines: later lines drop the oldest, the scroll range
// ends at 200 and the view stays at the bottom.
TEST_F(TextTest, RingKeepsTwoHundredLines) {
    WnWindow text = startStandAlone();
    ASSERT_NE(text, nullptr);
    for (int i = 0; i < 250; ++i) {
        char line[32];
        snprintf(line, sizeof line, "line %d\n", i);
        ASSERT_EQ(RiDriverTextOutput(drv, line), 0u);
    }
    int lo = 0, hi = 0;
    ASSERT_NE(WnGetScrollRange(text, WN_SB_VERT, &lo, &hi), 0);
    EXPECT_EQ(hi, 200);
    EXPECT_EQ(WnGetScrollPos(text, WN_SB_VERT), 200);
    // Home goes to the top of what is kept; End back to the bottom.
    WnSendMessage(text, WN_WM_KEYDOWN, WN_VK_HOME, 0);
    EXPECT_EQ(WnGetScrollPos(text, WN_SB_VERT), lo);
    WnSendMessage(text, WN_WM_KEYDOWN, WN_VK_END, 0);
    EXPECT_EQ(WnGetScrollPos(text, WN_SB_VERT), 200);
}

} // namespace
