// A running kernel with the geometry, polygons and geometry-operators
// modules installed and started, for the tests of the geometry operators;
// terminated again at the end of each test.
#ifndef QUARN_TESTS_GEOPS_FIXTURE_H
#define QUARN_TESTS_GEOPS_FIXTURE_H

#include "geom/geom_fixture.h"
#include "quarn/rigeops.h"
#include "quarn/ripoly.h"

class GeopsTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometryOperators), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(RiContentsGetDefault(), nullptr);
        capturedDiagnostics().clear();
    }
};

#endif
