// The clipboard between two processes: under an X server (xvfb-run) one copy
// of this program puts text and a registered format offered for delayed
// rendering on the clipboard, a second copy reads both, and the first one
// renders once and hears that the second took the clipboard over. The
// program's copies know their part from QUARN_WINOLE_X.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "winole_util.h"
#include "xprocess.h"

namespace {

const char kFormat[] = "Winole Across Processes";

std::string part() {
    const char *p = std::getenv("QUARN_WINOLE_X");
    return p ? p : "";
}

int renders = 0, destroyed = 0, updates = 0;
WnResult copierProc(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_RENDERFORMAT) {
        ++renders;
        WnSetClipboardData((uint32_t)wp, winole::blockOf("rendered across"));
        return 0;
    }
    if (m == WN_WM_DESTROYCLIPBOARD) ++destroyed;
    if (m == WN_WM_CLIPBOARDUPDATE) ++updates;
    return WnDefWindowProc(w, m, wp, lp);
}

TEST(WinOleXClip, CopyInOneProcessPasteInAnother) {
    if (!part().empty()) GTEST_SKIP() << "the parts run in their own processes";
    if (!xprocess::onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
    pid_t pid = xprocess::startCopy("WinOleXClip.Copier", "QUARN_WINOLE_X", "copy", true);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copying process failed (its output is above)";
}

TEST(WinOleXClip, Copier) {
    if (part() != "copy") GTEST_SKIP() << "run by CopyInOneProcessPasteInAnother";
    WnWindowClass c{};
    c.proc = copierProc;
    c.className = "winole_copier";
    ASSERT_TRUE(WnRegisterClass(&c));
    WnWindow owner = WnCreateWindow(0, "winole_copier", "", WN_WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(WnAddClipboardFormatListener(owner));
    uint32_t f = WnRegisterClipboardFormat(kFormat);
    ASSERT_TRUE(WnOpenClipboard(owner));
    ASSERT_TRUE(WnEmptyClipboard());
    ASSERT_TRUE(WnSetClipboardData(WN_CF_TEXT, winole::blockOf("text across")));
    ASSERT_TRUE(WnSetClipboardData(f, nullptr));
    ASSERT_TRUE(WnCloseClipboard());
    winole::pump();
    updates = 0;
    pid_t pid = xprocess::startCopy("WinOleXClip.Paster", "QUARN_WINOLE_X", "paste", false);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(xprocess::waitServing(pid, 60), 0) << "the pasting process failed (its output is above)";
    EXPECT_EQ(renders, 1);
    // The paster took the clipboard before it ended.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!destroyed && std::chrono::steady_clock::now() < end) {
        winole::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(destroyed, 1);
    winole::pump();
    EXPECT_GE(updates, 1);
    WnDestroyWindow(owner);
}

TEST(WinOleXClip, Paster) {
    if (part() != "paste") GTEST_SKIP() << "run by the copying process";
    uint32_t f = WnRegisterClipboardFormat(kFormat);
    EXPECT_TRUE(WnIsClipboardFormatAvailable(WN_CF_TEXT));
    EXPECT_TRUE(WnIsClipboardFormatAvailable(f));
    ASSERT_TRUE(WnOpenClipboard(nullptr));
    EXPECT_EQ(winole::textOf(WnGetClipboardData(WN_CF_TEXT)), "text across");
    EXPECT_EQ(winole::textOf(WnGetClipboardData(f)), "rendered across");
    EXPECT_EQ(winole::textOf(WnGetClipboardData(f)), "rendered across");
    EXPECT_EQ(WnGetClipboardOwner(), nullptr);   // another process owns it
    ASSERT_TRUE(WnCloseClipboard());
    // Takes the clipboard over, and stays a moment for the copier to see it.
    WnWindow w = winole::makeWindow(0, 0, 5, 5);
    ASSERT_TRUE(WnOpenClipboard(w));
    ASSERT_TRUE(WnEmptyClipboard());
    ASSERT_TRUE(WnSetClipboardData(WN_CF_TEXT, winole::blockOf("from the paster")));
    ASSERT_TRUE(WnCloseClipboard());
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
        winole::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    WnDestroyWindow(w);
}

}   // namespace
