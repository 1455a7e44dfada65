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
    long runs = 12;  // starts failing, spread over the modules' allocations
    bool mustFail = true;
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
        // The view module's interface prototypes: a definition no prototype
        // took ends with the view's start (every allocation of it fails once).
        {"view interfaces", {RiEntryShaderDatabase}, {RiEntryShaderDatabase, RiEntryView},
         {RiEntryShaderDatabase, RiEntryView}, 100000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const long from = allocationsOf(c.before), to = allocationsOf(c.failing);
        ASSERT_GT(to, from);
        const long stride = std::max(1L, (to - from) / c.runs);
        for (long k = from + 1; k <= to; k += stride) {
            SCOPED_TRACE(k);
            sweep::arm(sweep::Fault::Allocation, k);
            const RtStatus failed = sweep::startKernel(c.all);
            const bool delivered = sweep::delivered();
            sweep::disarm();
            // The view's start goes on without an interface it could not
            // define; the others fail theirs.
            if (c.mustFail) {
                EXPECT_TRUE(!delivered || RI_STATUS_FAILED(failed)) << std::hex << failed;
            }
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
    RtShaderPrototype *before = RiShaderPrototypeGetCurrent();
    s = RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, h, params, nullptr, nullptr);
    RtShaderPrototype *made = RiShaderPrototypeGetCurrent();
    if (!made || made == before) {
        // No prototype took them: they stay the definer's.
        RiCollectionDestroy(params, nullptr);
        RiHistoryDestroy(h, nullptr);
    }
    return RiShaderPrototypeCommit(s);
}

// A definition whose prototype record cannot be had fails (the commit does
// not take the prototype defined before it for this one), and what it was
// given stays the definer's to release.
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
        if (RI_STATUS_FAILED(s)) {
            EXPECT_EQ(RiShaderPrototypeGetCurrent(), nullptr);
        }
        EXPECT_EQ(RiSystemTerminate(), 0u);
    }
}

} // namespace

namespace {

// A mesh built while the polygon builder's contents cannot be made fails
// (or is whole); the builder does not keep contents that lack the mesh's own
// properties, so the meshes built afterwards have their outlines.
TEST(FailedMesh, MeshesBuiltAfterAFailedBuildAreWhole) {
    static const double pts[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    RtPropertyId ids[1] = {RI_VERT_WORLD};
    RtData data[1]{};
    data[0].type = RI_TYPE_GENERICPTR;
    data[0].u.ptr = (void *)pts;
    const RtNat32 nverts[2] = {3, 3}, idx[6] = {0, 1, 2, 0, 2, 3};
    const Modules modules = {RiEntryGeometry, RiEntryTransforms, RiEntryPolygons};
    sweep::installAllocatorHook();
    ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel(modules)));
    sweep::arm(sweep::Fault::Allocation, 0);
    RtPrim *p = RiPrimitiveCreateMesh(2, nullptr, nverts, idx, 1, ids, data);
    const long n = sweep::disarm();
    ASSERT_NE(p, nullptr);
    RiPrimitiveDestroy(p);
    RiSystemTerminate();
    for (long k = 1; k <= n; ++k) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(RI_STATUS_FAILED(sweep::startKernel(modules)));
        sweep::arm(sweep::Fault::Allocation, k);
        p = RiPrimitiveCreateMesh(2, nullptr, nverts, idx, 1, ids, data);
        sweep::disarm();
        if (p) RiPrimitiveDestroy(p);
        p = RiPrimitiveCreateMesh(2, nullptr, nverts, idx, 1, ids, data);
        ASSERT_NE(p, nullptr);
        EXPECT_GE(RiContentsFindOffset(RiPrimitiveGetContents(p), RI_POLY_VREFS), 0);
        RiPrimitiveDestroy(p);
        EXPECT_EQ(RiSystemTerminate(), 0u);
    }
}

} // namespace
