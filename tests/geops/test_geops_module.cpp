// The geometry-operators module's controls: defaults, corrections with
// their warnings, the stored forms read back, and unknown ids.
#include "geops/geops_fixture.h"

#include <cmath>

namespace {

RtData real(RtDouble v) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = v;
    return d;
}

RtData nat(RtNat32 v) {
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = v;
    return d;
}

// A failing read is recorded but does not stop the test: the zeroed value is returned, and the
// caller's own comparison then runs against 0.
RtData get(RtControlId id) {
    RtData d{};
    EXPECT_EQ(RiControlGet(id, &d), 0u);
    return d;
}

} // namespace

using GeopsModuleTest = GeopsTest;

TEST_F(GeopsModuleTest, FloatControlsAreCorrectedWithOneWarningPerCorrection) {
    // Each row is one set and one read back. -0.05 comes back as 0.05 with one warning, while
    // -0.02 costs two and ends at 0.01. std::cos takes radians, so the row that sets 4 expects 2
    // pi - 4, about 2.283, and not 4.
    struct Case {
        RtControlId id;
        RtDouble set, readBack;
        size_t warnings;
    } cases[] = {
        {RI_CONTROL_GEOPS_RELATIVE_TOLERANCE, -0.02, 0.01, 2},
        {RI_CONTROL_GEOPS_RELATIVE_TOLERANCE, 0.002, 0.002, 0},
        {RI_CONTROL_GEOPS_SNAP_FRACTION, -0.05, 0.05, 1},
        {RI_CONTROL_GEOPS_SNAP_FRACTION, 0.5, 0.1, 1},
        {RI_CONTROL_GEOPS_MIN_ANGLE, 3, 3, 0},
        {RI_CONTROL_GEOPS_MIN_ANGLE, 45, 10, 1},
        {RI_CONTROL_GEOPS_COPLANAR_ANGLE, 4, std::acos(std::cos(4.0)), 0},
        {RI_CONTROL_GEOPS_COPLANAR_ANGLE, 0, 0.0001, 0},
        {RI_CONTROL_GEOPS_COPLANAR_ANGLE, 20, std::acos(std::cos(10.0)), 0},
    };
    for (const Case &c : cases) {
        // Clearing here ties the warning count to this row's set alone.
        capturedDiagnostics().clear();
        RtData v = real(c.set);
        ASSERT_EQ(RiControlSet(c.id, &v), 0u) << std::hex << c.id;
        EXPECT_NEAR(get(c.id).u.d, c.readBack, 1e-9) << std::hex << c.id << " " << c.set;
        EXPECT_EQ(capturedDiagnostics().size(), c.warnings) << std::hex << c.id << " " << c.set;
        for (const auto &d : capturedDiagnostics()) {
            EXPECT_EQ(d.number, 546);
            EXPECT_EQ(d.status, 0x20000000u);
            ASSERT_EQ(d.args.size(), 1u);
            EXPECT_EQ(d.args[0].u.n32, c.id);
        }
    }
}

TEST_F(GeopsModuleTest, DefaultsIntervalsAndUnknownIds) {
    // These reads need the controls at their defaults on entry and so come before any set in this
    // test; the float test above leaves the minimum angle at 10.
    EXPECT_EQ(get(RI_CONTROL_GEOPS_INTERRUPT_INTERVAL).u.n32, 20u);
    EXPECT_EQ(get(RI_CONTROL_GEOPS_STRIP_OPTIONS).u.n32, 13u);
    EXPECT_EQ(get(RI_CONTROL_GEOPS_FAST_EAR_LIMIT).u.n32, 150u);
    EXPECT_EQ(get(RI_CONTROL_GEOPS_STITCH).u.n32, 1u);
    EXPECT_NEAR(get(RI_CONTROL_GEOPS_MIN_ANGLE).u.d, 0.5, 1e-12);
    EXPECT_NEAR(get(RI_CONTROL_GEOPS_COPLANAR_ANGLE).u.d, 0.1, 1e-12);

    RtData zero = nat(0);
    ASSERT_EQ(RiControlSet(RI_CONTROL_GEOPS_INTERRUPT_INTERVAL, &zero), 0u);
    EXPECT_EQ(get(RI_CONTROL_GEOPS_INTERRUPT_INTERVAL).u.n32, 1u);

    // The update handler puts the progress interval back to 100.
    RtData five = nat(5);
    ASSERT_EQ(RiControlSet(RI_CONTROL_GEOPS_PROGRESS_INTERVAL, &five), 0u);
    EXPECT_EQ(get(RI_CONTROL_GEOPS_PROGRESS_INTERVAL).u.n32, 5u);
    // The 5 was read back first, so the 100 found afterwards must come from the start call.
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(get(RI_CONTROL_GEOPS_PROGRESS_INTERVAL).u.n32, 100u);

    RtData d{};
    // The value passed is a well-formed RI_TYPE_NAT32, so the refusal is down to the id.
    EXPECT_EQ(RiControlSet(0x160004u, &five), 2u);
    EXPECT_EQ(RiControlGet(0x160004u, &d), 2u);
    EXPECT_EQ(RiControlGet(0x160012u, &d), 2u);
    EXPECT_EQ(RiExecute(0x160009u), RI_GEOPS_ERR_ARG);
}
