// Failure paths the sweeps found, each run directly: what a failed step
// leaves behind is whole, and the kernel stops cleanly afterwards (the leak
// check at exit sees what was left).
#include <gtest/gtest.h>

#include "corpus.h"
#include "faults.h"
#include "quarn/rishaddb.h"
#include "quarn/rishslte.h"

namespace {

// The built-in definitions start with the data dictionary's, which leaves
// the dictionary's prototype current; the next definition failing before it
// has a prototype of its own commits with a failure status. The dictionary
// keeps its definitions for the definitions after it, and releases them
// with itself.
TEST(FailedPaths, DefinitionFailingAfterTheDictionaryLeavesTheDictionaryWhole) {
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel({RiEntryShaderDatabase})));
    ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
    sweep::arm(sweep::Fault::Allocation, 0);
    ASSERT_EQ(RiShaderDefineBackgroundGraduated(), 0u);
    const long n = sweep::disarm();
    ASSERT_EQ(RiSystemTerminate(), 0u);
    ASSERT_GT(n, 0);
    for (long k = 1; k <= n; ++k) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel({RiEntryShaderDatabase})));
        ASSERT_EQ(RiDataDictionaryDefineShaderArguments(), 0u);
        sweep::arm(sweep::Fault::Allocation, k);
        const RtStatus failed = RiShaderDefineBackgroundGraduated();
        sweep::disarm();
        EXPECT_TRUE(RI_STATUS_FAILED(failed) ||
                    RiShaderPrototypeFind(RI_SHADER_CLASS_BACKGROUND, "graduated") != nullptr)
            << std::hex << failed;
        RtParameter *scale = nullptr, *last = nullptr;
        EXPECT_EQ(RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10001, &scale), 0u);
        EXPECT_EQ(RiDataDictionaryFindDefinition(RiDataDictionaryGet(1), 10070, &last), 0u);
        EXPECT_NE(scale, nullptr);
        EXPECT_NE(last, nullptr);
        // A definition taking from the dictionary still works.
        EXPECT_EQ(RiShaderDefineColourWrappedImage(), 0u);
        EXPECT_EQ(RiSystemTerminate(), 0u);
    }
}

} // namespace
