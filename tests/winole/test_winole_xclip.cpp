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

extern char **environ;

namespace {

const char kFormat[] = "Winole Across Processes";

std::string part() {
    const char *p = std::getenv("QUARN_WINOLE_X");
    return p ? p : "";
}

bool onPath(const char *program) {
    const char *path = std::getenv("PATH");
    std::string all = path ? path : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string candidate = all.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts a copy of this program running one test with QUARN_WINOLE_X set to
// which; with viaXvfb under a new X server.
pid_t startCopy(const std::string &test, const std::string &which, bool viaXvfb) {
    std::string self(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return -1;
    self.resize((size_t)n);
    std::vector<std::string> args;
    if (viaXvfb) args = {"xvfb-run", "-a", "-s", "-screen 0 640x480x24"};
    args.push_back(self);
    args.push_back("--gtest_filter=" + test);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("QUARN_WINOLE_X=", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back("QUARN_WINOLE_X=" + which);
    env.push_back("QT_QPA_PLATFORM=xcb");
    // The X client libraries keep what they allocate until exit.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Waits for the process while serving this thread's messages (and so Qt's
// events, which answer the other process's requests); its exit status, -1
// when it did not end within the time.
int waitServing(pid_t pid, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        winole::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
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
    if (!onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
    pid_t pid = startCopy("WinOleXClip.Copier", "copy", true);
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
    pid_t pid = startCopy("WinOleXClip.Paster", "paste", false);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitServing(pid, 60), 0) << "the pasting process failed (its output is above)";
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
