// Application users and groups: the tables, the current user and group,
// login, password changes and the access check of entities.
#ifndef QUARN_SMUSERS_H
#define QUARN_SMUSERS_H

#include "quarn/risesman.h"

struct RtSmUsersState {
    RtInt32 started; // 0 while the tables do not exist
};

#pragma GCC visibility push(default)
extern "C" {
RtStatus RiApplicationUsersInitialise(RtSmUsersState *users);
RtStatus RiApplicationUsersCheckStarted(RtSmUsersState *users);
RtStatus RiApplicationUsersTerminate(RtSmUsersState *users);
RtStatus RiSesmanLogin(const void *text);
}
#pragma GCC visibility pop

#endif
