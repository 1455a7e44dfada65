// A running kernel with the geometry and transforms modules installed and
// started, for the transform tests; terminated again after each test.
#ifndef QUARN_TESTS_TRANSFORM_FIXTURE_H
#define QUARN_TESTS_TRANSFORM_FIXTURE_H

#include <cmath>
#include <cstring>

#include "geom/geom_fixture.h"
#include "quarn/rimatrix.h"
#include "quarn/rixform.h"
#include "rixform/xformint.h"

// Brings up the transforms module on top of the geometry fixture, then offers helpers that compare
// results within a tolerance and read a transform's matrix, inverse or reference count.
class TransformTest : public GeomTest {
protected:
    void SetUp() override {
        GeomTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryTransforms), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_NE(xfState(), nullptr);
        // Drops what start-up reported, so that a test finds only messages from later calls; a
        // derived fixture that installs more modules clears again.
        capturedDiagnostics().clear();
    }

    static void expectNear3(const double *a, const double *b, double tol, const char *what = "") {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
    }
    static void expectMatrixNear(const RtMatrix a, const RtMatrix b, double tol) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << "[" << i << "][" << j << "]";
    }
    // A failed ASSERT leaves only this helper, so the test goes on with m possibly unfilled.
    static void matrixOf(RtTransform *t, RtMatrix m) { ASSERT_EQ(RiTransformGetMatrix(t, m), 0u); }
    static void inverseOf(RtTransform *t, RtMatrix m) {
        // Inverting works in place, so a copy is inverted and t keeps its value.
        RtTransform *c = RiTransformCopy(t);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(RiTransformInvert(c), 0u);
        ASSERT_EQ(RiTransformGetMatrix(c, m), 0u);
        RiTransformDestroy(c);
    }
    static RtInt32 refs(RtTransform *t) { return t->references; }
};

#endif
