// Application users and groups: the tables, the current user and group,
// login, password changes and the access check of entities; and the kernel
// callbacks the session manager takes over while it runs.
#ifndef QUARN_SMUSERS_H
#define QUARN_SMUSERS_H

#include "quarn/risesman.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"

struct RtEntity;

// A password is at most this many characters (a longer one is refused).
#define RI_USER_PASSWORD_CHARACTERS 19
// Room for a password's salted hash in its crypt form, terminator included.
#define RI_USER_PASSWORD_HASH_BYTES 128

// Passwords are kept as salted hashes, never as their text: an empty field
// is no password (only the empty password matches it); a field that is not
// a hash (the Administrator's without its configuration) matches nothing.
struct RtUser {
    char password[RI_USER_PASSWORD_HASH_BYTES];
    RtNat32 userId;
    RtNat32 groupId;
    char *name; // UTF-8, owned
};

struct RtGroup {
    char password[RI_USER_PASSWORD_HASH_BYTES];
    RtNat32 groupId;
    char *name; // UTF-8, owned
};

// The largest ids an owner word can hold: user ids in bits 0-21, group ids
// in bits 22-31.
#define RI_USER_ID_MAX 0x3FFFFFu
#define RI_GROUP_ID_MAX 0x3FFu
#define RI_OWNER_WORD(user, group) (((user) & RI_USER_ID_MAX) | ((RtNat32)(group) << 22))

// Access bits (requested and granted) and the call flag of the owner short cut.
#define RI_ACCESS_READ 0x1u
#define RI_ACCESS_WRITE 0x2u
#define RI_ACCESS_EXECUTE 0x4u
#define RI_ACCESS_PARENT_WRITE 0x8u
#define RI_ACCESS_OWNER 0x10u
#define RI_ACCESS_OWNER_SHORT_CUT 0x20000u
// The flag word's bit that lifts the protection of read-only archives.
#define RI_ACCESS_ARCHIVE_OVERRIDE 0x200u

// The configuration file of the users, read at their start from the base
// directory when it is set, else from the kit folder.
#define RI_USERS_CONFIG_FILE "users.cfg"

struct RtSmUsersState {
    RtInt32 started; // 0 while the tables do not exist
    RtUser **users;  // records stay where they are when the table grows
    RtInt32 userCount;
    RtInt32 userCapacity; // 32, grows by 32
    RtGroup **groups;
    RtInt32 groupCount;
    RtInt32 groupCapacity;
    RtNat32 owner;      // current owner word
    RtNat32 userId;     // current user
    RtNat32 groupId;    // current group
    RtNat32 loginGroup; // 1 at start
    // Kernel callbacks kept by the take-over; keptDiagnostic is (RtFunc)1
    // until the take-over has happened.
    RtFunc keptDiagnostic;
    RtFunc keptFileName;
    RtFunc keptFileOpen;
    RtFunc keptFileClose;
    RtView defaultView; // made at the take-over, null before
};

#pragma GCC visibility push(default)
extern "C" {
RtStatus RiApplicationUsersInitialise(RtSmUsersState *users);
RtStatus RiApplicationUsersCheckStarted(RtSmUsersState *users);
RtStatus RiApplicationUsersTerminate(RtSmUsersState *users);
// Names and passwords are texts in the current encoding.
RtStatus RiUserAdd(RtNat32 userId, RtNat32 groupId, const void *name);
RtStatus RiGroupAdd(RtNat32 groupId, const void *name);
RtStatus RiUserSetPassword(RtNat32 userId, const void *oldPassword, const void *newPassword);
RtUser *RiUserFind(RtNat32 userId);
RtGroup *RiGroupFind(RtNat32 groupId);
// Control 0x170005: "name:uid:gid:password:language:encoding".
RtStatus RiSesmanLogin(const void *text);
// Makes a user current with its group (the owner word follows).
void RiSesmanUserMakeCurrent(const RtUser *user);
// Kernel callbacks: diagnostics, file name, open and close.
RtStatus RiSesmanKernelCallbacksTakeOver(void);
void RiSesmanDiagnosticCallback(RtStatus status, RtInt32 code, RtModuleId module, RtInt32 argCount,
                                const RtData *args);
}
// Flags of the open archive an entity roots (0x1 read-only), as the access
// check asks them; the archives' own answer when they are built, else none.
// Tests may put a stand-in here.
extern RtNat32 (*smAccessArchiveRootFlags)(RtEntity *entity);
// Puts the kept kernel callbacks back and destroys the default view.
void smUsersCallbacksRestore(RtSmUsersState *users);
#pragma GCC visibility pop

#endif
