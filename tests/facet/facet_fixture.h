// A running kernel with the geometry, transform and view modules and the
// faceter.
#ifndef QUARN_TESTS_FACET_FIXTURE_H
#define QUARN_TESTS_FACET_FIXTURE_H

#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rifacet.h"
#include "quarn/rigeom.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "rifacet/facetint.h"

// Installs four modules on top of the base fixture's kernel, brings them up with a single system
// start, and hands a test the faceter's state once the faceter reports itself initialised.
class FacetTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryFaceter), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_FACETER, 0), 0u);
        state = RiFacetState();
        ASSERT_NE(state, nullptr);
        // Drops anything captured during start-up, so that a test body begins with an empty list.
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        KernelTest::TearDown();
    }
    // The kernel's run-state word.
    static RtNat32 *runState() {
        // The control yields a pointer, so the caller gets the word itself and not a copy.
        RtData w{};
        RiControlGet(RI_CONTROL_EXECUTE_STATUS, &w);
        return static_cast<RtNat32 *>(w.u.ptr);
    }
    RtFacetState *state = nullptr;
};

#endif
