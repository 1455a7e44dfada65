// Placeholder of users, groups and access until they are built: everyone
// may do everything, and the owner word is user 0 of group 0.
#include "smint.h"

extern "C" {
RtStatus RiApplicationUsersInitialise(RtSmUsersState *u) {
    if (u->started) return RI_ERR_BAD_ARG;
    u->started = 1;
    return RI_OK;
}
RtStatus RiApplicationUsersCheckStarted(RtSmUsersState *u) { return u->started ? RI_OK : RI_ERR_BAD_ARG; }
RtStatus RiApplicationUsersTerminate(RtSmUsersState *u) {
    if (!u->started) return RI_ERR_BAD_ARG;
    u->started = 0;
    return RI_OK;
}
RtStatus RiSesmanLogin(const void *) { return RI_ERR_BAD_ARG; }
RtNat32 RiEntityAccessCheck(RtEntity *entity, RtNat32 requested, RtNat32) { return entity ? requested & 0x1Fu : 0; }
RtNat32 RiSesmanCurrentOwner(void) { return 0; }
}
