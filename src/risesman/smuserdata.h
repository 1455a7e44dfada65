// Entity user data: one item's archive forms ("UserData", "UserDataImage"),
// its trace, and the user-data store's start and stop.
#ifndef QUARN_SMUSERDATA_H
#define QUARN_SMUSERDATA_H

#include "quarn/risesman.h"

struct RtSmUserDataState {
    RtInt32 started;
};

#pragma GCC visibility push(default)
extern "C" {
RtStatus RiUserDataInitialise(RtSmUserDataState *store);
RtStatus RiUserDataCheckStarted(RtSmUserDataState *store);
RtStatus RiUserDataTerminate(RtSmUserDataState *store);
}
#pragma GCC visibility pop

#endif
