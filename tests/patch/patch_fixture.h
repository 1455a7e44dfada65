// A running kernel with the geometry, multithreading, surface and patch
// modules, and readers of a surface primitive's properties.
#ifndef QUARN_TESTS_PATCH_FIXTURE_H
#define QUARN_TESTS_PATCH_FIXTURE_H

#include <vector>

#include "kernel/kernel_fixture.h"
#include "quarn/rigeom.h"
#include "quarn/rimultit.h"
#include "quarn/ripatch.h"
#include "quarn/risurf.h"

// Starts the kernel for each patch test and turns raw property pointers into plain values. SetUp
// installs the geometry, multithreading, surface and patch modules between the base set-up and
// RiSystemStart, then checks that the patch module came up; a failed ASSERT there keeps the test
// body from running. The readers copy what they find into vectors, so a result can be compared
// after the primitive is destroyed.
class PatchTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryGeometry), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryMultiThread), 0u);
        ASSERT_EQ(RiInstallModule(RiEntrySurfaces), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPatchGeometry), 0u);
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_PATCH, 0), 0u);
    }

    static std::vector<double> uvBound(RtPrim *p) {
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(p, RI_SURF_PROP_UV_BOUND, &d), 0u);
        const double *b = (const double *)d.u.ptr;
        return {b[0], b[1], b[2], b[3]};
    }
    static std::vector<double> bounds(RtPrim *p) {
        RtData d{};
        EXPECT_EQ(RiPrimitiveGetProperty(p, RI_PROP_BOUNDS, &d), 0u);
        const double *b = (const double *)d.u.ptr;
        return {b[0], b[1], b[2], b[3], b[4], b[5]};
    }
    // The count is read through one pointer, but the values through a pointer to a pointer. A
    // missing property or a zero count gives an empty vector, so callers need no null check.
    static std::vector<double> discs(RtPrim *p, bool v) {
        RtData n{}, a{};
        RiPrimitiveGetProperty(p, v ? RI_SURF_PROP_NUM_V_DISC : RI_SURF_PROP_NUM_U_DISC, &n);
        RiPrimitiveGetProperty(p, v ? RI_SURF_PROP_V_DISC : RI_SURF_PROP_U_DISC, &a);
        const RtNat32 count = n.u.ptr ? *(const RtNat32 *)n.u.ptr : 0;
        const double *values = a.u.ptr ? *(const double *const *)a.u.ptr : nullptr;
        if (!count || !values) return {};
        return std::vector<double>(values, values + count);
    }
    static RtBitfield flags(RtPrim *p) { return RiPrimitiveGetSurfaceFlags(p, 0xFFFu); }
    // The property points at the primitive's record pointer, hence the double dereference. T is
    // not checked: the caller must name the record type that fits the patch.
    template <class T = RtPatch> static T *record(RtPrim *p) {
        RtData d{};
        RiPrimitiveGetProperty(p, RI_SURF_PROP_DATA, &d);
        return d.u.ptr ? *(T **)d.u.ptr : nullptr;
    }
    static void setTolerance(double degrees) {
        RtData d{};
        d.type = RI_TYPE_DOUBLE;
        d.u.d = degrees;
        ASSERT_EQ(RiControlSet(RI_CONTROL_PATCH_ANGLE_TOLERANCE, &d), 0u);
    }
};

#endif
