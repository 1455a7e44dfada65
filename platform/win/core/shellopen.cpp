// Opening a file or an address with the desktop's handler. Tests install a
// hook that records the requests; without one the desktop is asked only
// when QUARN_ALLOW_DESKTOP_OPEN is "1", through xdg-open started directly
// (no shell) with the target as its one argument.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/wncore.h"

extern char **environ;

namespace wn {
namespace {
int (*openHook)(const char *target, void *context) = nullptr;
void *openContext = nullptr;

int desktopOpen(const char *target) {
    const char *allow = std::getenv("QUARN_ALLOW_DESKTOP_OPEN");
    if (!allow || std::strcmp(allow, "1") != 0) return 0;
    char program[] = "xdg-open";
    std::string arg(target);
    char *argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        WnSetLastError(2);
        return 0;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}
}   // namespace
}   // namespace wn

using namespace wn;

extern "C" {

void WnTestSetShellOpenHook(int (*hook)(const char *target, void *context), void *context) {
    Guard g(wnLock());
    openHook = hook;
    openContext = hook ? context : nullptr;
}

int WnShellOpen(const char *target) {
    // A target starting with '-' would read as an option of the handler.
    if (!target || !*target || target[0] == '-') {
        WnSetLastError(87);
        return 0;
    }
    int (*hook)(const char *, void *);
    void *context;
    {
        Guard g(wnLock());
        hook = openHook;
        context = openContext;
    }
    if (hook) return hook(target, context);
    return desktopOpen(target);
}

}   // extern "C"
