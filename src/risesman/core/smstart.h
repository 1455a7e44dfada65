// Starting the kernel with the session manager and the modules it needs
// (driver layer, archives, views, the JPEG driver, data objects), for
// programs that drive the session manager on its own: tests and fuzz
// targets. The host's start-up installs every module in its fixed order.
#ifndef QUARN_SMSTART_H
#define QUARN_SMSTART_H

#include "quarn/ridriver.h"
#include "quarn/risesman.h"
#include "quarn/risystem.h"

extern "C" {
RtStatus RiEntryView(RtNat32, RtData *);
RtStatus RiEntryDriverJpg(RtNat32, RtData *);
RtStatus RiEntryObject(RtNat32, RtData *);
RtStatus RiEntrySMAIO(RtNat32, RtData *);
}

// Installs the modules on a kernel already initialised and starts them;
// the status of the system start.
inline RtStatus smInstallWithRequiredModules(void) {
    RiInstallModule(RiEntryDriver);
    RiInstallModule(RiEntrySMAIO);
    RiInstallModule(RiEntryView);
    RiInstallModule(RiEntryDriverJpg);
    RiInstallModule(RiEntryObject);
    RiInstallModule(RiEntrySessionManager);
    return RiSystemStart();
}

#endif
