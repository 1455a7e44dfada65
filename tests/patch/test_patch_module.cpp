// The patch module's frame: queries, the angle tolerance control and the
// callback ids.
#include <cmath>

#include "patch_fixture.h"

// Queries are chosen by number, and the answer's union member depends on the query: a number for 4
// and 13, a string for 6.
TEST_F(PatchTest, QueriesAnswerTheModulesIdentity) {
    RtData d{};
    ASSERT_EQ(RiEntryPatchGeometry(4, &d), 0u);
    EXPECT_EQ(d.u.n32, 24u);
    ASSERT_EQ(RiEntryPatchGeometry(13, &d), 0u);
    EXPECT_EQ(d.u.n32, 0x07041319u);
    ASSERT_EQ(RiEntryPatchGeometry(6, &d), 0u);
    EXPECT_STREQ(d.u.str, "ripatch");
}

TEST_F(PatchTest, AngleToleranceReadsBackAndRefusesOtherTypes) {
    RtData d{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_PATCH_ANGLE_TOLERANCE, &d), 0u);
    EXPECT_NEAR(d.u.d, 2.5, 1e-9);
    const struct {
        // A negative angle reads back as its magnitude, so -10 gives 10. The last case puts 2.5
        // back, which the final check after the refused calls relies on.
        double set, expect;
    } cases[] = {{0, 0}, {90, 90}, {-10, 10}, {2.5, 2.5}};
    for (const auto &c : cases) {
        setTolerance(c.set);
        ASSERT_EQ(RiControlGet(RI_CONTROL_PATCH_ANGLE_TOLERANCE, &d), 0u);
        EXPECT_EQ(d.type, (RtType)RI_TYPE_DOUBLE);
        EXPECT_NEAR(d.u.d, c.expect, 1e-9) << c.set;
    }
    RtData i{};
    i.type = RI_TYPE_INT32;
    i.u.i32 = 30;
    EXPECT_NE(RiControlSet(RI_CONTROL_PATCH_ANGLE_TOLERANCE, &i), 0u);
    RtData h{};
    ASSERT_EQ(RiEntryPatchGeometry(1, &h), 0u);
    // Calling the module's own set handler directly shows its exact refusal code; the call through
    // RiControlSet is just required to fail.
    EXPECT_EQ(((RtProcControlSet)h.u.func)(RI_CONTROL_PATCH_ANGLE_TOLERANCE, &i), 0x40000012u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_PATCH_ANGLE_TOLERANCE, &d), 0u);
    EXPECT_NEAR(d.u.d, 2.5, 1e-9);
}

TEST_F(PatchTest, CallbackIdsAnswerThePublicFunctions) {
    EXPECT_EQ(RiCallBackGet(0x180400u), (RtFunc)RiGetStandardCubicBasis);
    EXPECT_EQ(RiCallBackGet(0x180405u), (RtFunc)RiPrimitiveCreateBSplinePatch);
    EXPECT_EQ(RiCallBackGet(0x18040Cu), (RtFunc)RiFaceEdgeCreateLinear);
    // One past the last id tested above, 0x18040C, there is no function to find.
    EXPECT_EQ(RiCallBackGet(0x18040Du), nullptr);
}
