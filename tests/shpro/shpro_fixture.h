// A running kernel with the emission-set pool and a final-gather registry:
// made here unless the photometric module's start made them already.
#ifndef QUARN_TESTS_SHPRO_FIXTURE_H
#define QUARN_TESTS_SHPRO_FIXTURE_H

#include "kernel/kernel_fixture.h"
#include "quarn/riemission.h"
#include "quarn/rifgather.h"

class EmissionKernelTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ownPool = RiEmissionSetPoolCreate() == 0u;
        // A registry exists when a fresh key can be registered.
        static const char probe[] = "registry probe";
        if (RiFinalGatherClassCreate((RtFinalGatherKey)probe) == 0u) {
            RiFinalGatherClassDestroy((RtFinalGatherKey)probe);
        } else {
            ASSERT_EQ(RiFinalGatherRegistryCreate(&registry), 0u);
            ownRegistry = true;
        }
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        if (ownRegistry) RiFinalGatherRegistryDestroy(&registry);
        if (ownPool) RiEmissionSetPoolDestroy();
        KernelTest::TearDown();
    }
    bool ownPool = false;
    bool ownRegistry = false;
    RtFinalGatherRegistry registry{};
};

#endif
