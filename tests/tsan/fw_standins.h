// What the framework's stand-ins share with the threaded test.
#ifndef QUARN_TESTS_TSAN_FW_STANDINS_H
#define QUARN_TESTS_TSAN_FW_STANDINS_H

#include <atomic>

#include "quarnwin.h"

// A window of the starting thread that each render step sends to (null: none).
extern std::atomic<WnWindow> fwStandInNotifyWindow;
// Renders begun, and renders that stopped on an interrupt.
extern std::atomic<int> fwStandInRenders;
extern std::atomic<int> fwStandInInterrupted;

#endif
