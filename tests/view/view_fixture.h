// A running kernel with the shader database and the view module installed
// and started: views hold interface shaders.
#ifndef QUARN_TESTS_VIEW_FIXTURE_H
#define QUARN_TESTS_VIEW_FIXTURE_H

#include <array>
#include <cmath>

#include "kernel/kernel_fixture.h"
#include "quarn/rimatrix.h"
#include "quarn/rishaddb.h"
#include "quarn/riview.h"

class ViewTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryShaderDatabase), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryView), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(RiViewGet(), nullptr);
        capturedDiagnostics().clear();
    }
    // The current view's screen point of a world point, divided by w.
    static std::array<double, 3> project(const double *world) {
        double h[4];
        EXPECT_EQ(RiViewProjectWorldToScreen(world, h), 0u);
        return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    }
};

#endif
