// The clipboard in one process: registered names, data put and read,
// delayed rendering asked once, the owner's messages and the change
// signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winole_util.h"

namespace {

struct Seen {
    uint32_t message;
    WnWParam wParam;
};
// Shared by all windows of the class, with no note of which one received the message. It is
// cleared only at the start of the test, so the expected counts add up from step to step.
std::vector<Seen> seen;
WnGlobal (*renderWith)(uint32_t format) = nullptr;

// Records the clipboard messages and answers render requests through renderWith, if set.
// WM_RENDERFORMAT carries the wanted format in wParam; the request for all formats is answered by
// registering the known name again, which gives the same id.
WnResult ownerProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_RENDERFORMAT || m == WN_WM_RENDERALLFORMATS || m == WN_WM_DESTROYCLIPBOARD ||
        m == WN_WM_CLIPBOARDUPDATE) {
        seen.push_back({m, wp});
        if (m == WN_WM_RENDERFORMAT && renderWith) WnSetClipboardData((uint32_t)wp, renderWith((uint32_t)wp));
        if (m == WN_WM_RENDERALLFORMATS && renderWith) {
            uint32_t f = WnRegisterClipboardFormat("winole delayed");
            WnSetClipboardData(f, renderWith(f));
        }
        return 0;
    }
    return WnDefWindowProc(w, m, wp, lp);
}

WnWindow ownerWindow() {
    WnWindowClass c{};
    if (!WnGetClassInfo(nullptr, "winole_owner", &c)) {
        c = WnWindowClass{};
        c.proc = ownerProc;
        c.className = "winole_owner";
        WnRegisterClass(&c);
    }
    return WnCreateWindow(0, "winole_owner", "", WN_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

int count(uint32_t message) {
    int n = 0;
    for (const Seen &s : seen) n += s.message == message;
    return n;
}

// An accepted name becomes a MIME type in lower case, with a space written as %20 and a slash as
// %2F, while dot, hyphen and underscore stay as they are.
TEST(WinOleClipboard, RegisteredNamesRoundTrip) {
    struct Case {
        const char *name;
        const char *mime;   // null: refused
    };
    const std::string longName(256, 'a');
    const Case cases[] = {
        {"Sunmill FW SMA Object", "application/x-quarn-sunmill%20fw%20sma%20object"},
        {"sunmill fw sma object", "application/x-quarn-sunmill%20fw%20sma%20object"},   // case-blind
        {"a.b-c_d/e", "application/x-quarn-a.b-c_d%2Fe"},
        {"", nullptr},
        {longName.c_str(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t f = WnRegisterClipboardFormat(c.name);
        if (!c.mime) {
            EXPECT_EQ(f, 0u);
            continue;
        }
        EXPECT_GE(f, 0xC000u);
        EXPECT_EQ(WnRegisterClipboardFormat(c.name), f);
        char buf[300];
        ASSERT_GT(WnGetClipboardFormatMime(f, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.mime);
        ASSERT_GT(WnGetClipboardFormatName(f, buf, sizeof buf), 0);
        // The name read back need only lead to the same id; its letter case is left open.
        EXPECT_EQ(WnRegisterClipboardFormat(buf), f);
    }
    EXPECT_EQ(WnRegisterClipboardFormat(nullptr), 0u);
    char buf[32];
    ASSERT_GT(WnGetClipboardFormatMime(WN_CF_TEXT, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "text/plain");
    EXPECT_EQ(WnGetClipboardFormatMime(0xBFFF, buf, sizeof buf), 0);
}

TEST(WinOleClipboard, DataDelayedRenderingOwnerMessagesAndChangeSignal) {
    seen.clear();
    int renders = 0;
    // renderWith is a plain function pointer, so its lambda cannot capture and reaches the local
    // counter through this static pointer. The counter dies with the test, so renderWith must be
    // cleared before the test returns.
    static int *renderCount;
    renderCount = &renders;
    renderWith = [](uint32_t) {
        ++*renderCount;
        return winole::blockOf("rendered");
    };
    WnWindow owner = ownerWindow(), listener = ownerWindow(), other = ownerWindow();
    ASSERT_TRUE(WnAddClipboardFormatListener(listener));
    uint32_t delayed = WnRegisterClipboardFormat("winole delayed");
    uint32_t sequence = WnGetClipboardSequenceNumber();

    // Reading needs the clipboard open; setting too.
    EXPECT_FALSE(WnSetClipboardData(WN_CF_TEXT, nullptr));
    ASSERT_TRUE(WnOpenClipboard(owner));
    // Emptying makes the window that opened the clipboard its owner, so it comes before the data
    // is put: requests for the delayed format go to that owner.
    ASSERT_TRUE(WnEmptyClipboard());
    ASSERT_TRUE(WnSetClipboardData(WN_CF_TEXT, winole::blockOf("plain text")));
    // Null data only promises the format. It is counted and enumerated like a real one, and the
    // owner is asked when somebody reads it.
    ASSERT_TRUE(WnSetClipboardData(delayed, nullptr));
    EXPECT_EQ(WnGetClipboardOwner(), owner);
    ASSERT_TRUE(WnCloseClipboard());
    EXPECT_GT(WnGetClipboardSequenceNumber(), sequence);
    winole::pump();
    EXPECT_EQ(count(WN_WM_CLIPBOARDUPDATE), 1);   // posted once, at the close

    EXPECT_EQ(WnCountClipboardFormats(), 2);
    EXPECT_TRUE(WnIsClipboardFormatAvailable(delayed));
    EXPECT_EQ(WnGetClipboardData(WN_CF_TEXT), nullptr);   // not open
    ASSERT_TRUE(WnOpenClipboard(nullptr));
    // Enumeration starts from 0, takes the previous format as the next argument and ends with 0.
    // The formats come in the order they were put.
    EXPECT_EQ(WnEnumClipboardFormats(0), (uint32_t)WN_CF_TEXT);
    EXPECT_EQ(WnEnumClipboardFormats(WN_CF_TEXT), delayed);
    EXPECT_EQ(WnEnumClipboardFormats(delayed), 0u);
    EXPECT_EQ(winole::textOf(WnGetClipboardData(WN_CF_TEXT)), "plain text");
    EXPECT_EQ(renders, 0);
    // This read makes the owner's procedure put the block before the call returns; the next read
    // finds it stored.
    EXPECT_EQ(winole::textOf(WnGetClipboardData(delayed)), "rendered");
    EXPECT_EQ(winole::textOf(WnGetClipboardData(delayed)), "rendered");
    EXPECT_EQ(renders, 1);   // asked once
    EXPECT_EQ(count(WN_WM_RENDERFORMAT), 1);
    EXPECT_EQ(WnGetClipboardData(WnRegisterClipboardFormat("winole absent")), nullptr);
    ASSERT_TRUE(WnCloseClipboard());

    // Another window empties the clipboard: the owner hears of it.
    ASSERT_TRUE(WnOpenClipboard(other));
    // The old owner is told during this call, as the count is checked before any pump. The update
    // notice is posted and waits for the pump below.
    ASSERT_TRUE(WnEmptyClipboard());
    ASSERT_TRUE(WnCloseClipboard());
    EXPECT_EQ(count(WN_WM_DESTROYCLIPBOARD), 1);
    EXPECT_EQ(WnGetClipboardOwner(), other);
    EXPECT_EQ(WnCountClipboardFormats(), 0);
    winole::pump();
    EXPECT_EQ(count(WN_WM_CLIPBOARDUPDATE), 2);

    // An owner destroyed while a format waits renders it first.
    ASSERT_TRUE(WnOpenClipboard(owner));
    ASSERT_TRUE(WnEmptyClipboard());
    ASSERT_TRUE(WnSetClipboardData(delayed, nullptr));
    ASSERT_TRUE(WnCloseClipboard());
    // The owner is asked for all formats within this call, so the data can still be read after the
    // window is gone and the clipboard has no owner.
    WnDestroyWindow(owner);
    EXPECT_EQ(count(WN_WM_RENDERALLFORMATS), 1);
    EXPECT_EQ(WnGetClipboardOwner(), nullptr);
    ASSERT_TRUE(WnOpenClipboard(nullptr));
    EXPECT_EQ(winole::textOf(WnGetClipboardData(delayed)), "rendered");
    EXPECT_TRUE(WnEmptyClipboard());
    ASSERT_TRUE(WnCloseClipboard());

    // Opened without a window; listeners leave once.
    ASSERT_TRUE(WnOpenClipboard(nullptr));
    // Null here does not mean closed: the clipboard is open without a window, so the first close
    // below succeeds and only the second fails.
    EXPECT_EQ(WnGetOpenClipboardWindow(), nullptr);
    EXPECT_TRUE(WnRemoveClipboardFormatListener(listener));
    EXPECT_FALSE(WnRemoveClipboardFormatListener(listener));
    ASSERT_TRUE(WnCloseClipboard());
    EXPECT_FALSE(WnCloseClipboard());
    renderWith = nullptr;
    WnDestroyWindow(listener);
    WnDestroyWindow(other);
}

}   // namespace
