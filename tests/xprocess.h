// xprocess.h - running a second copy of a test program: one of its tests
// under a new X server (xvfb-run) or on the display this one uses, with the
// xcb platform so that both processes share one clipboard, and waiting for
// it while this thread serves its messages.
#ifndef QUARN_TESTS_XPROCESS_H
#define QUARN_TESTS_XPROCESS_H

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarnwin.h"

extern char **environ;

namespace xprocess {

inline bool onPath(const char *program) {
    const char *path = std::getenv("PATH");
    std::string all = path ? path : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (access((all.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts a copy of this program running one test with the variable set to
// which; with viaXvfb under a new X server. -1 when it cannot start.
inline pid_t startCopy(const std::string &test, const char *variable, const std::string &which, bool viaXvfb) {
    std::string self(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return -1;
    self.resize((size_t)n);
    std::vector<std::string> args;
    if (viaXvfb) args = {"xvfb-run", "-a", "-s", "-screen 0 640x480x24"};
    args.push_back(self);
    args.push_back("--gtest_filter=" + test);
    const std::string assign = std::string(variable) + "=";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind(assign, 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0)
            continue;
        env.push_back(v);
    }
    env.push_back(assign + which);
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

// Waits for the process while serving this thread's messages (which answer
// the other process's requests for the clipboard); its exit status, -1 when
// it did not end in time (it is killed then).
inline int waitServing(pid_t pid, int seconds) {
    struct Child {
        pid_t pid;
        int status = -1;
        bool ended = false;
    } child{pid};
    auto ended = [](void *arg) {
        auto *c = static_cast<Child *>(arg);
        int status = 0;
        if (!c->ended && waitpid(c->pid, &status, WNOHANG) == c->pid) {
            c->ended = true;
            c->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        return c->ended ? 1 : 0;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ended(&child) && std::chrono::steady_clock::now() < end) WnWaitServing(ended, &child, 10);
    if (!child.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return child.status;
}

}   // namespace xprocess

#endif
