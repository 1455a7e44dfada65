// A running kernel for tests: initialised and started twice (so the lazy
// initialisers have run), diagnostics captured through the diagnostic
// callback, and terminated again at the end of each test.
#ifndef QUARN_TESTS_KERNEL_FIXTURE_H
#define QUARN_TESTS_KERNEL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "quarn/risystem.h"

struct CapturedDiagnostic {
    RtStatus status;
    RtInt32 number;
    RtModuleId module;
    std::vector<RtData> args;
    std::string line; // the line the default formatter makes of it
    std::vector<std::string> texts; // copies of the text arguments ("" for others)
    const char *text(size_t i) const { return i < texts.size() ? texts[i].c_str() : ""; }
};

inline std::vector<CapturedDiagnostic> &capturedDiagnostics() {
    static std::vector<CapturedDiagnostic> all;
    return all;
}

inline void captureDiagnostic(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount,
                              const RtData *args) {
    CapturedDiagnostic d{status, number, module, std::vector<RtData>(args, args + argCount), {}, {}};
    char line[512];
    RiDiagnosticFormat(line, sizeof line, status, number, module, argCount, args);
    d.line = line;
    for (const RtData &a : d.args)
        d.texts.push_back(a.type == RI_TYPE_STRING && a.u.str ? a.u.str : "");
    capturedDiagnostics().push_back(d);
}

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        capturedDiagnostics().clear();
        ASSERT_EQ(RiSystemInitialise(), 0u);
        ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        if (!keepRunning) RiSystemTerminate();
    }
    // Numbers of the diagnostics captured so far.
    static std::vector<RtInt32> numbers() {
        std::vector<RtInt32> out;
        for (auto &d : capturedDiagnostics()) out.push_back(d.number);
        return out;
    }
    static bool sawDiagnostic(RtInt32 number) {
        for (auto &d : capturedDiagnostics())
            if (d.number == number) return true;
        return false;
    }
    static const CapturedDiagnostic *lastDiagnostic(RtInt32 number) {
        const CapturedDiagnostic *found = nullptr;
        for (auto &d : capturedDiagnostics())
            if (d.number == number) found = &d;
        return found;
    }
    bool keepRunning = false;
};

// The seed of a random test: QUARN_TEST_SEED repeats a run; otherwise a fresh
// seed, printed so that a failing run can be repeated.
inline unsigned testSeed() {
    const char *fixed = std::getenv("QUARN_TEST_SEED");
    unsigned seed = fixed ? (unsigned)std::strtoul(fixed, nullptr, 0) : std::random_device{}();
    std::cout << "[ seed ] " << seed << " (set QUARN_TEST_SEED to repeat)\n";
    return seed;
}

inline RtData makeInt32(RtInt32 v) {
    RtData d{};
    d.type = RI_TYPE_INT32;
    d.u.i32 = v;
    return d;
}
inline RtData makeNat32(RtNat32 v, RtType type = RI_TYPE_NAT32) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}
inline RtData makeDouble(RtDouble v, RtType type = RI_TYPE_DOUBLE) {
    RtData d{};
    d.type = type;
    d.u.d = v;
    return d;
}
inline RtData makeString(const char *s) {
    RtData d{};
    d.type = RI_TYPE_STRING;
    d.u.str = (char *)s;
    return d;
}
inline RtData makePointer(void *p, RtType type = RI_TYPE_GENERICPTR) {
    RtData d{};
    d.type = type;
    d.u.ptr = p;
    return d;
}

#endif
