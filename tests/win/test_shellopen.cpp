// Opening a target with the desktop's handler: the test hook sees every
// request and answers it; without the hook the handler is started only when
// the environment allows it, directly and with the target as one argument.
// A stand-in handler on PATH shows what would have been started.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "winenv.h"

namespace {

struct OpenRecord {
    std::vector<std::string> targets;
    int answer = 0;
};

int recordOpen(const char *target, void *context) {
    auto *r = static_cast<OpenRecord *>(context);
    r->targets.push_back(target);
    return r->answer;
}

TEST(WinShellOpen, HookSeesTheTargetAndGivesTheAnswer) {
    OpenRecord record;
    WnTestSetShellOpenHook(recordOpen, &record);
    for (int answer : {1, 0, 42}) {
        record.answer = answer;
        EXPECT_EQ(WnShellOpen("/tmp/a report; x.pdf"), answer);
    }
    EXPECT_EQ(WnShellOpen("https://example.org/?a=1&b=2"), 42);
    // Option-like, empty and missing targets never reach the handler.
    EXPECT_EQ(WnShellOpen("-x"), 0);
    EXPECT_EQ(WnGetLastError(), 87u);
    EXPECT_EQ(WnShellOpen("--help"), 0);
    EXPECT_EQ(WnShellOpen(""), 0);
    EXPECT_EQ(WnShellOpen(nullptr), 0);
    WnTestSetShellOpenHook(nullptr, nullptr);
    std::vector<std::string> expected(3, "/tmp/a report; x.pdf");
    expected.push_back("https://example.org/?a=1&b=2");
    EXPECT_EQ(record.targets, expected);
}

// Puts a stand-in xdg-open first on PATH that writes its argument count and
// arguments to a file (and fails for the target "fail"); restores PATH and
// the permission variable afterwards.
struct StandInHandler {
    std::string dir, log, oldPath;
    bool hadAllow = false;
    std::string oldAllow;
    StandInHandler() {
        std::string tmpl = testing::TempDir() + "quarn_open_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        EXPECT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
        log = dir + "/log";
        std::string script = dir + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << log
                              << "'\n[ \"$1\" = fail ] && exit 3\nexit 0\n";
        EXPECT_EQ(chmod(script.c_str(), 0755), 0);
        const char *path = getenv("PATH");
        oldPath = path ? path : "";
        setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
        const char *allow = getenv("QUARN_ALLOW_DESKTOP_OPEN");
        hadAllow = allow != nullptr;
        if (allow) oldAllow = allow;
    }
    ~StandInHandler() {
        setenv("PATH", oldPath.c_str(), 1);
        if (hadAllow) setenv("QUARN_ALLOW_DESKTOP_OPEN", oldAllow.c_str(), 1);
        else unsetenv("QUARN_ALLOW_DESKTOP_OPEN");
        unlink(log.c_str());
        unlink((dir + "/xdg-open").c_str());
        rmdir(dir.c_str());
    }
    std::string started() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(WinShellOpen, WithoutHookTheEnvironmentDecides) {
    StandInHandler handler;
    WnTestSetShellOpenHook(nullptr, nullptr);
    unsetenv("QUARN_ALLOW_DESKTOP_OPEN");
    EXPECT_EQ(WnShellOpen("/tmp/nothing.txt"), 0);
    setenv("QUARN_ALLOW_DESKTOP_OPEN", "0", 1);
    EXPECT_EQ(WnShellOpen("/tmp/nothing.txt"), 0);
    EXPECT_EQ(handler.started(), "");

    setenv("QUARN_ALLOW_DESKTOP_OPEN", "1", 1);
    EXPECT_EQ(WnShellOpen("-n"), 0);
    EXPECT_EQ(handler.started(), "");
    EXPECT_EQ(WnShellOpen("/tmp/a b; echo $HOME `id`.txt"), 1);
    EXPECT_EQ(handler.started(), "1\n/tmp/a b; echo $HOME `id`.txt\n");
    EXPECT_EQ(WnShellOpen("fail"), 0);
    EXPECT_EQ(handler.started(), "1\n/tmp/a b; echo $HOME `id`.txt\n1\nfail\n");
}

}   // namespace
