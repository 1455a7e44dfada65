// Starting a device driver as the kernel start does: the driver module
// first, its mode set, then the driver's own module; the driver found by
// its name. Needs the kernel fixture (a kernel with no module started).
#ifndef QUARN_TESTS_DRIVERMODE_H
#define QUARN_TESTS_DRIVERMODE_H

#include <gtest/gtest.h>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/risystem.h"

namespace quarntest {

// Sets *driver to the started driver named name (call through
// ASSERT_NO_FATAL_FAILURE).
inline void startDriverInMode(RtNat32 mode, RtModuleEntry entry, const char *name, RtDriver **driver) {
    ASSERT_EQ(RiInstallModule(RiEntryDriver), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    RtData m = makeNat32(mode, RI_TYPE_BITFIELD);
    RiControlSet(RI_CONTROL_DRIVER_MODE, &m);
    ASSERT_EQ(RiInstallModule(entry), 0u);
    ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
    *driver = RiDriverFindFromName(name);
    ASSERT_NE(*driver, nullptr);
}

} // namespace quarntest

#endif
