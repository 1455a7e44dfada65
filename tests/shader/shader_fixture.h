// A running kernel with the shader database, geometry, transforms, polygons,
// views, the driver layer and the shading module installed and started, in
// the host's order, and the shader database's definition helpers for test
// prototypes.
#ifndef QUARN_TESTS_SHADER_FIXTURE_H
#define QUARN_TESTS_SHADER_FIXTURE_H

#include "quarn/ridriver.h"
#include "quarn/rigeom.h"
#include "quarn/ripoly.h"
#include "quarn/rishader.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "shaddb/shaddb_fixture.h"

class ShaderTest : public ShaddbTest {
protected:
    void SetUp() override {
        ShaddbTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPolygons), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryShader), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_SHADER, 0), 0u);
        state = RiShadingStateGet();
        ASSERT_NE(state, nullptr);
        capturedDiagnostics().clear();
    }
    RtShadingGlobals *globals() const { return RiShaderGetGlobals(); }
    RtShadingState *state = nullptr;
};

#endif
