// Entity version selection for writing trees for older kernel versions, and
// the version and type checks that entity kinds ask while they write.
#include <vector>

#include "quarn/riiomgr.h"
#include "quarn/risystem.h"
#include "risesman/tree/smentityio.h"
#include "sesman/sesman_fixture.h"

namespace {

// The selected version is shared state, set by one call and read by others without a handle. Each
// test therefore selects its own, and the teardown puts the own version back before the session
// manager goes down.
class EntityIOVersionTest : public SessionManagerTest {
protected:
    void SetUp() override {
        // The write-version control belongs to the object I/O manager.
        KernelTest::SetUp();
        ASSERT_EQ(startWithObjectFiles(), 0u);
    }
    void TearDown() override {
        // Back to writing for the kernel's own version with no row in effect.
        RiEntityIOVersionReset();
        RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION);
        SessionManagerTest::TearDown();
    }
};

// One request and the data version of the row it should select; 0 means that no row applies.
struct SelectCase {
    RtNat32 kernel;
    RtNat32 dataVersion;
};

// A row's kernel number is its inclusive upper end: 0x50003FF still gives 2, while 0x5000400 moves
// on to 5. Past the last row, from 0x703F400, the answer is 0.
TEST_F(EntityIOVersionTest, SelectTakesFirstRowNotBelowRequest) {
    const std::vector<SelectCase> cases = {
        {0x5000000u, 2},  {0x50003FFu, 2},  {0x5000400u, 5},  {0x50613FFu, 9},  {0x6000400u, 12},
        {0x60503FFu, 12}, {0x6060400u, 14}, {0x6062000u, 14}, {0x7000000u, 19}, {0x7010000u, 21},
        {0x7020000u, 22}, {0x7030300u, 23}, {0x703F3FFu, 23}, {0x703F400u, 0},  {0x7040300u, 0},
        {0xFFFFFFFFu, 0},
    };
    for (const SelectCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "kernel 0x" << c.kernel);
        EXPECT_EQ(RiEntityIOVersionSelect(c.kernel), c.dataVersion);
        EXPECT_EQ(RiEntityIODataVersion(), c.dataVersion);
        // The kernel version kept is the request itself, not the upper end of the row found, and
        // it is kept even when no row applies.
        EXPECT_EQ(RiEntityIOKernelVersion(), c.kernel);
    }
}

TEST_F(EntityIOVersionTest, SelectZeroTakesWriteVersionControl) {
    RtData saved{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_IOM_VERSION, &saved), 0u);
    RtData value{};
    value.type = RI_TYPE_ENUM;
    // Lies between 0x6000400 and 0x60503FF, which both select data version 12 in the table above.
    value.u.n32 = 0x6050000u;
    ASSERT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &value), 0u);
    EXPECT_EQ(RiEntityIOVersionSelect(0), 12u);
    EXPECT_EQ(RiEntityIOKernelVersion(), 0x6050000u);
    EXPECT_EQ(RiControlSet(RI_CONTROL_IOM_VERSION, &saved), 0u);
    // With the saved control value back in place, the same request finds no row, so the 12 above
    // came from the control.
    EXPECT_EQ(RiEntityIOVersionSelect(0), 0u);
}

TEST_F(EntityIOVersionTest, ResetLeavesNoVersionInEffect) {
    ASSERT_EQ(RiEntityIOVersionSelect(0x6050000u), 12u);
    RiEntityIOVersionReset();
    EXPECT_EQ(RiEntityIODataVersion(), 0u);
    // Selecting 0x7030300 would give data version 23. After a reset the kernel number is the same
    // but the data version is 0.
    EXPECT_EQ(RiEntityIOKernelVersion(), 0x7030300u);
    // Written for an older kernel with no row in effect: nothing is held.
    EXPECT_EQ(RiEntityIOVersionCheck(1, 0), 0);
    EXPECT_EQ(RiEntityIOVersionCheck(0, 0), 0);
}

// A bound of 0 means that this side is open, as in {12, 0} and {0, 12}.
struct CheckCase {
    RtNat32 lowest;
    RtNat32 highest;
    RtInt32 answer;
};

// Both bounds are inclusive: under version 12, {12, 0} and {0, 12} hold, while {13, 0} and {0, 11}
// do not. With both bounds open the answer is 0, unlike for the own version, where it is 1.
TEST_F(EntityIOVersionTest, CheckUnderOlderRow) {
    ASSERT_EQ(RiEntityIOVersionSelect(0x60503FFu), 12u);
    const std::vector<CheckCase> cases = {
        {0, 0, 0}, {1, 0, 1}, {3, 0, 1}, {12, 0, 1}, {13, 0, 0}, {12, 12, 1},
        {0, 12, 1}, {0, 11, 0}, {5, 11, 0}, {13, 20, 0}, {1, 12, 1},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "lowest " << c.lowest << " highest " << c.highest);
        EXPECT_EQ(RiEntityIOVersionCheck(c.lowest, c.highest), c.answer);
    }
}

TEST_F(EntityIOVersionTest, CheckForOwnVersion) {
    ASSERT_EQ(RiEntityIOVersionSelect(RI_ENTITY_IO_OWN_VERSION), 0u);
    // The current form holds everything any row holds; an upper bound excludes it.
    const std::vector<CheckCase> cases = {
        {0, 0, 1}, {1, 0, 1}, {3, 0, 1}, {22, 0, 1}, {1, 5, 0}, {0, 23, 0},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "lowest " << c.lowest << " highest " << c.highest);
        EXPECT_EQ(RiEntityIOVersionCheck(c.lowest, c.highest), c.answer);
    }
}

// A kernel version to write for, an entity type number and whether that type may be written.
struct WritableCase {
    RtNat32 kernel;
    RtNat32 type;
    RtInt32 answer;
};

// Each type has an oldest version: 23 is refused for 0x7000000 and accepted for 0x7030300. Type 0
// is refused for 0x60503FF but accepted for 0x7040300, where no row is in effect.
TEST_F(EntityIOVersionTest, TypeWritableFollowsOldestVersions) {
    const std::vector<WritableCase> cases = {
        {0x60503FFu, 17, 1}, {0x60503FFu, 18, 0}, {0x60503FFu, 10, 1}, {0x60503FFu, 16, 1},
        {0x60503FFu, 24, 0}, {0x60503FFu, 0, 0},  {0x60503FFu, 512, 1}, {0x50003FFu, 11, 1},
        {0x50003FFu, 14, 0}, {0x7000000u, 21, 1}, {0x7000000u, 23, 0},  {0x7030300u, 23, 1},
        {0x7040300u, 24, 1}, {0x7040300u, 0, 1},
    };
    for (const WritableCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "kernel 0x" << c.kernel << " type " << std::dec << c.type);
        // The result is not checked, because 0 is the normal answer for 0x7040300.
        RiEntityIOVersionSelect(c.kernel);
        EXPECT_EQ(RiEntityTypeWritable(nullptr, c.type), c.answer);
    }
}

} // namespace
