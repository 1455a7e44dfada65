// The start of the kernel, its session manager, the framework and the window
// layer for the benches of framework controls, once per program. The window
// layer runs on a Qt application (offscreen unless QT_QPA_PLATFORM says
// otherwise), which the peers' bare Qt widgets use too.
#ifndef QUARN_BENCH_FWSTART_H
#define QUARN_BENCH_FWSTART_H

#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "quarn/ristart.h"
#include "quarnfw/rfapp.h"
#include "quarnwin.h"

namespace quarnbench {

// Null when the kernel, the framework and the window layer run; otherwise
// the step that failed (the same answer on every later call).
inline const char *startFramework() {
    static const char *failed = "not started";
    static bool started = false;
    if (started) return failed;
    started = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (RI_STATUS_FAILED(RiKernelStartModules(nullptr, nullptr))) return failed = "the kernel did not start";
    // The session manager before the framework, so that the framework's
    // notice bridge is not in place while the manager loads its messages.
    static char why[64];
    const RtStatus manager = RiKernelStartSessionManager(2);
    snprintf(why, sizeof why, "the session manager did not start (%#x)", (unsigned)manager);
    if (RI_STATUS_FAILED(manager)) return failed = why;
    if ((RfInitialise(6) & 0x2) || !RfApp()) return failed = "the framework did not start";
    if (!WnAppInitialise() || !QApplication::instance()) return failed = "no Qt application";
    return failed = nullptr;
}

}   // namespace quarnbench

#endif
