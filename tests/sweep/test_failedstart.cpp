// Kernel starts failing part way: the module whose start failed ends what it
// had made, and a module the failed start never reached ends the records
// other modules had it make before its start. The kernel then starts and
// stops cleanly again (the leak check at exit sees what was left).
#include <algorithm>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "corpus.h"
#include "faults.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"

namespace {

using Modules = std::initializer_list<RtModuleEntry>;

// Allocations of a clean start and stop of the kernel with the modules.
long allocationsOf(Modules modules) {
    sweep::arm(sweep::Fault::Allocation, 0);
    const RtStatus s = sweep::startKernel(modules);
    const long n = sweep::disarm();
    EXPECT_FALSE(RI_STATUS_FAILED(s));
    RiSystemTerminate();
    return n;
}

struct Case {
    const char *name;
    Modules before; // the modules that start before the failing ones
    Modules failing; // ...and those whose starts fail in turn
    Modules all;     // installed in the run
};

TEST(FailedStart, KernelStartsAgainAfterAModuleStartFailed) {
    sweep::installAllocatorHook();
    const Case cases[] = {
        // The transforms module's own records (its state, its free lists).
        {"transforms", {}, {RiEntryTransforms}, {RiEntryTransforms}},
        // The view module has the shading module make its state and globals
        // (defining its interface prototypes) before the shading module
        // starts; geometry or transforms failing then leaves it unstarted.
        {"shading state made before its start",
         {RiEntryShaderDatabase, RiEntryView},
         {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms},
         {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms, RiEntryPolygons, RiEntryShader}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const long from = allocationsOf(c.before), to = allocationsOf(c.failing);
        ASSERT_GT(to, from);
        // About 12 starts failing in the modules' own allocations.
        const long stride = std::max(1L, (to - from) / 12);
        for (long k = from + 1; k <= to; k += stride) {
            SCOPED_TRACE(k);
            sweep::arm(sweep::Fault::Allocation, k);
            const RtStatus failed = sweep::startKernel(c.all);
            const bool delivered = sweep::delivered();
            sweep::disarm();
            EXPECT_TRUE(!delivered || RI_STATUS_FAILED(failed)) << std::hex << failed;
            RiSystemTerminate();
            const RtStatus again = sweep::startKernel(c.all);
            EXPECT_FALSE(RI_STATUS_FAILED(again)) << std::hex << again;
            EXPECT_EQ(RiSystemTerminate(), 0u);
        }
    }
}

} // namespace

namespace {

RtShaderVersionHeader gHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, (char *)"sweep colour", 0x07040300u};

// Defines the colour prototype "sweep colour" with a parameter collection;
// the commit's status.
RtStatus defineColour() {
    RtHistory *h = RiHistoryCreate();
    if (!h) return RI_ERR_NO_MEMORY;
    RtStatus s = RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&gHeader));
    RtCollection *params = RiCollectionCreate("sweep parameters");
    if (RI_STATUS_FAILED(s) || !params) {
        if (params) RiCollectionDestroy(params, nullptr);
        RiHistoryDestroy(h, nullptr);
        return RI_ERR_NO_MEMORY;
    }
    return RiShaderPrototypeCommit(RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, h, params, nullptr, nullptr));
}

// A definition whose prototype record cannot be had fails (it is not the
// prototype defined before it), and what it was given ends with it.
TEST(FailedDefinition, DefinitionFailingForItsRecordFailsWhole) {
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel({RiEntryShaderDatabase})));
    sweep::arm(sweep::Fault::Allocation, 0);
    ASSERT_EQ(defineColour(), 0u);
    const long n = sweep::disarm();
    RiSystemTerminate();
    ASSERT_GT(n, 0);
    for (long k = 1; k <= n; ++k) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel({RiEntryShaderDatabase})));
        sweep::arm(sweep::Fault::Allocation, k);
        const RtStatus s = defineColour();
        sweep::disarm();
        const bool defined = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "sweep colour") != nullptr;
        // Either the definition is there whole, or the commit failed.
        EXPECT_TRUE(RI_STATUS_FAILED(s) || defined) << std::hex << s;
        EXPECT_EQ(RiSystemTerminate(), 0u);
    }
}

} // namespace
