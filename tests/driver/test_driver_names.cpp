// The driver module's names for the bytecode machine: registered once by its
// update handler when the machine's registry is there, each with a stub that
// calls the function with the arguments taken from typed values.
#include <map>
#include <string>

#include "kernel/vm_standin.h"
#include "test_driver_recorder.h"

namespace {

using namespace vmstandin;

TEST_F(DriverTest, NamesAreBoundOnceWithWorkingStubs) {
    registry().clear();
    ASSERT_EQ(RiInstallModule(vmEntry), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    ASSERT_EQ(RiCallBackGet(0x9A0014u), (RtFunc)vmRegister);
    EXPECT_EQ(registry().size(), 84u + 300u); // the start's update ran: the driver's and the system module's names
    const size_t once = registry().size();
    RiSystemUpdate();
    EXPECT_EQ(registry().size(), once);
    EXPECT_EQ(vmFind("RiDriverScanRGBANat8"), nullptr);

    RtDriver *d = RiDriverCreate(TestDriver<0>::query);
    RtData args[3] = {makePointer(d), makeInt32(300)};
    RtData result = makeInt32(7);
    ASSERT_NE(vmFind("RiDriverColourIndex"), nullptr);
    EXPECT_EQ(vmFind("RiDriverColourIndex")(args, sizeof args / sizeof args[0], &result), 0u);
    EXPECT_EQ(result.type, (RtType)RI_TYPE_NULL);
    EXPECT_EQ(TestDriver<0>::rec().log.back(), "ColourIndex 300");
    // A double argument and a pointer result.
    args[1] = makeDouble(2.5);
    EXPECT_EQ(vmFind("RiDriverLineThickness")(args, sizeof args / sizeof args[0], &result), 258u);
    RtData name[1] = {makeString("testdrv0")};
    EXPECT_EQ(vmFind("RiDriverFindFromName")(name, sizeof name / sizeof name[0], &result), 0u);
    EXPECT_EQ(result.u.ptr, d);
}

} // namespace
