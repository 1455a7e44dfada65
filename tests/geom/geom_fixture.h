// A running kernel with the geometry module installed and started, for the
// geometry tests; terminated again at the end of each test.
#ifndef QUARN_TESTS_GEOM_FIXTURE_H
#define QUARN_TESTS_GEOM_FIXTURE_H

#include "kernel/kernel_fixture.h"
#include "quarn/rigeom.h"

class GeomTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        if (!RiContentsGetDefault()) {
            ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
            ASSERT_EQ(RiSystemStart(), 0u);
        }
        ASSERT_NE(RiContentsGetDefault(), nullptr);
        capturedDiagnostics().clear();
    }
};

#endif
