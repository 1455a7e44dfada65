// A running kernel with the geometry, multithreading, surface and
// analytic-surface modules, and readers of a surface primitive's properties.
#ifndef QUARN_TESTS_IMP_FIXTURE_H
#define QUARN_TESTS_IMP_FIXTURE_H

#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/riimp.h"
#include "quarn/rimultit.h"
#include "quarn/risurf.h"

// Starts the kernel with the modules that analytic surfaces need and offers short readers for a
// primitive's properties. The readers start from a zeroed RtData, and period() and record() turn a
// null pointer in it into -1.0 or nullptr, so a test can check for an absent value.
class ImpTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySurfaces), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryImplicitSurfaces), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_IMPLICIT_SURFACES, 0), 0u);
    }

    static std::vector<double> uvBound(RtPrim *p) {
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &d), 0u);
        // The property is a pointer to four doubles; they are copied, so the result doesn't hang
        // on that memory.
        const double *b = (const double *)d.u.ptr;
        return {b[0], b[1], b[2], b[3]};
    }
    static double period(RtPrim *p, bool v) {
        RtData d{};
        RiPrimitiveGetProperty(p, v ? RI_SURF_PROP_V_PERIOD : RI_SURF_PROP_U_PERIOD, &d);
        return d.u.ptr ? *(const double *)d.u.ptr : -1.0;
    }
    static RtBitfield flags(RtPrim *p) { return RiPrimitiveGetSurfaceFlags(p, 0xFFFu); }
    static RtImplicitSurface *record(RtPrim *p) {
        RtData d{};
        RiPrimitiveGetProperty(p, RI_SURF_PROP_DATA, &d);
        // The property points to the record's pointer, not to the record, hence the second
        // dereference.
        return d.u.ptr ? *(RtImplicitSurface **)d.u.ptr : nullptr;
    }
    // Pass the expected status to test an index that must be refused; the default demands success.
    static RtData param(RtPrim *p, RtInt32 i, RtStatus expect = 0) {
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetImplicitParameter(p, i, &d), expect) << i;
        return d;
    }
};

#endif
