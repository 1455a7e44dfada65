// What the stand-ins of mt_standins.cpp show a test: the current driver's
// texts and interrupt checks, and the kernel's status word.
#ifndef QUARN_TSAN_MT_STANDINS_H
#define QUARN_TSAN_MT_STANDINS_H

#include <atomic>
#include <string>
#include <vector>

#include "quarn/risysthread.h"

struct MtsDriver {
    std::vector<std::string> texts;     // written on the main thread
    std::atomic<int> offMain{0};        // operations that reached it on another thread
    std::atomic<int> checks{0};         // interrupt checks
    std::atomic<int> interruptAfter{-1}; // checks answered 0 before it says stop; -1 never
};
extern MtsDriver mtsDriver;

// The kernel's execute status word.
RtNat32 *mtsStatus();

#endif
