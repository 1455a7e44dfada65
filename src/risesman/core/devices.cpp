// The output device table's driver lookup and the session manager's
// reallocation. Devices 1 to 12 name the entries of the table that the
// application record holds (appfiles.cpp); each entry's driver module is
// found by name the first time it is asked for and kept, with the
// capability bits it answers then. Device 0 is the current driver; any
// other value is a driver.
#include <stdint.h>

#include "quarn/ridriver.h"
#include "risesman/core/smint.h"

namespace {

constexpr intptr_t FIRST_DEVICE = 1;
constexpr intptr_t LAST_DEVICE = 12;

// Whether a value is one of the drivers that exist now. The value is only
// compared, never followed, so that a stray number cannot be taken for a
// driver.
bool isDriver(const void *value) {
    RtNat32 count = 0;
    const char **names = nullptr;
    if (RiDriverGetList(&count, &names) != RI_OK || !names) return false;
    for (RtNat32 i = 0; i < count; ++i)
        if (names[i] && RiDriverFindFromName(names[i]) == value) return true;
    return false;
}

RtDriver *tableDriver(intptr_t device) {
    if (!smState || !smState->files.started) return nullptr;
    RtSmDeviceEntry &e = smState->files.devices[device - 1];
    if (e.driver || !e.driverName) return (RtDriver *)e.driver;
    RtDriver *driver = RiDriverFindFromName(e.driverName);
    if (!driver) {
        smTrace("device %d: no driver \"%s\"\n", (int)device, e.driverName);
        return nullptr; // looked up again at the next request
    }
    RtData capability{};
    e.capability = RiDriverGetControl(driver, RI_CONTROL_DRIVER_CAPABILITY, &capability) == RI_OK ? capability.u.n32 : 0;
    e.driver = driver;
    return driver;
}

} // namespace

extern "C" {

RtDriver *RiSessionViewDeviceGetDriver(void *device) {
    const intptr_t value = (intptr_t)device;
    if (value == 0) return RiDriverGet();
    if (value >= FIRST_DEVICE && value <= LAST_DEVICE) return tableDriver(value);
    if (!isDriver(device)) {
        smTrace("device %p: neither a device index nor a driver\n", device);
        return nullptr;
    }
    return (RtDriver *)device;
}

void *RiSesmanReallocate(void *memory, size_t size) {
    if (!memory) return RiAllocate(size);
    if (size == 0) {
        RiDeallocate(memory);
        return nullptr;
    }
    return RiReallocate(memory, size);
}

} // extern "C"
