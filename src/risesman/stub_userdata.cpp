// Placeholder of the entity user-data store until it is built.
#include "smint.h"

extern "C" {
RtStatus RiUserDataInitialise(RtSmUserDataState *u) {
    if (u->started) return RI_ERR_BAD_ARG;
    u->started = 1;
    return RI_OK;
}
RtStatus RiUserDataCheckStarted(RtSmUserDataState *u) { return u->started ? RI_OK : RI_ERR_BAD_ARG; }
RtStatus RiUserDataTerminate(RtSmUserDataState *u) {
    if (!u->started) return RI_ERR_BAD_ARG;
    u->started = 0;
    return RI_OK;
}
}
