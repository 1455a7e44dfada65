// A kernel with its memory manager running, as the framework always has, and
// a stand-in for the system allocator behind RiAllocate that counts the
// blocks asked for and can be told to fail.
#ifndef QUARN_TESTS_FW_FIXTURE_H
#define QUARN_TESTS_FW_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "rimemman/memint.h"

struct FwAllocatorStandIn {
    int calls = 0;
    bool failing = false;
};

inline FwAllocatorStandIn &fwAllocator() {
    static FwAllocatorStandIn standIn;
    return standIn;
}

inline void *fwCountingAllocate(size_t size) {
    fwAllocator().calls++;
    return fwAllocator().failing ? nullptr : std::malloc(size);
}

inline void *fwCountingReallocate(void *memory, size_t size) {
    return fwAllocator().failing ? nullptr : std::realloc(memory, size);
}

// From here on RiAllocate goes through the counting stand-in, answering null
// when `failing`; normalAllocations puts the system allocator back.
inline void countAllocations(bool failing) {
    fwAllocator() = FwAllocatorStandIn{0, failing};
    RiSysMemorySetSystemAllocator(fwCountingAllocate, fwCountingReallocate);
}

inline void normalAllocations() { RiSysMemorySetSystemAllocator(nullptr, nullptr); }

class FwKernel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RiSystemInitialise(), 0u);
        running = true;
        RiInstallModule(RiEntryMemory);
        ASSERT_EQ(RiSystemStart(), 0u);
    }
    void TearDown() override {
        RiSysMemorySetSystemAllocator(nullptr, nullptr);
        if (running) RiSystemTerminate();
    }
private:
    bool running = false;
};

#endif
