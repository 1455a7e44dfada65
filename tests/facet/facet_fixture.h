// A running kernel with the geometry, transform and view modules and the
// faceter's parts started by hand (state, memory layer, controls,
// refinements, view context, surface vertices, edge polylines, output), as
// the faceter's start handler runs them.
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

class FacetTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiFacetStateCreate(), 0u);
        state = RiFacetState();
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(RiFacetMemoryStart(&state->memory), 0u);
        ASSERT_EQ(RiFacetRefinementStart(), 0u);
        ASSERT_EQ(RiFacetControlsStart(), 0u);
        ASSERT_EQ(RiFacetViewStart(), 0u);
        ASSERT_EQ(RiFacetSurfaceVertexStart(), 0u);
        ASSERT_EQ(RiFacetEdgeStart(), 0u);
        ASSERT_EQ(RiFacetOutputStart(), 0u);
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        if (state) {
            RiFacetOutputStop();
            RiFacetEdgeStop();
            RiFacetSurfaceVertexStop();
            RiFacetViewStop();
            RiFacetControlsStop();
            RiFacetRefinementStop();
            RiFacetMemoryStop(&state->memory);
            RiFacetStateDestroy();
        }
        KernelTest::TearDown();
    }
    // The kernel's run-state word.
    static RtNat32 *runState() {
        RtData w{};
        RiControlGet(RI_CONTROL_EXECUTE_STATUS, &w);
        return static_cast<RtNat32 *>(w.u.ptr);
    }
    RtFacetState *state = nullptr;
};

#endif
