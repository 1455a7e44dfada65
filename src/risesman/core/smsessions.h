// Sessions: the session entity (type 12) with its instance record, the
// sessions area of the session manager's state, the current session with
// its swaps of per-session controls and callbacks, and the sessions'
// reaction to the tree's notices.
#ifndef QUARN_SMSESSIONS_H
#define QUARN_SMSESSIONS_H

#include <stdarg.h>

#include "quarn/risesman.h"
#include "quarn/risyshash.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentity.h"
#include "risesman/tree/smfind.h"
#include "risesman/core/smnotify.h"
#include "risesman/scene/smradiosity.h"

#pragma GCC visibility push(default)

#define RI_SESSION_TYPE 12u

// Session flags.
#define RI_SESSION_BOUNDS_VALID 0x1u
#define RI_SESSION_NO_PREDEFINED 0x2u
#define RI_SESSION_UNTITLED 0x4u
#define RI_SESSION_PREDEFINED_MERGED 0x8u
#define RI_SESSION_RADIOSITY_SAVED 0x100u
// In memory only: the archive reader listed the session when this record's
// element ended (sessionarchive.cpp).
#define RI_SESSION_LISTED_BY_READ 0x08000000u
#define RI_SESSION_OWNS_GEOMETRY 0x10000000u
#define RI_SESSION_ATTACHING 0x20000000u
#define RI_SESSION_RADIOSITY_FOLLOWS 0x40000000u
#define RI_SESSION_VISIBLE_FLAGS 0x00FFFF00u

// Session variables.
#define RI_SESSION_VAR_PREDEFINED_DIR 0xC00002u
#define RI_SESSION_VAR_MAIN_LIST 0xC0000Au
#define RI_SESSION_VAR_MAIN_ID 0xC0000Eu
#define RI_SESSION_VAR_SECOND_LIST 0xC0000Fu
#define RI_SESSION_VAR_FILE 0xC08001u
#define RI_SESSION_VAR_BOUNDS 0xC0800Cu
#define RI_SESSION_VAR_VIEW 0xC0800Du
#define RI_SESSION_VAR_RADIOSITY_MODE 0xC08010u
#define RI_SESSION_VAR_UP 0xC08011u
#define RI_SESSION_VAR_FRONT 0xC08012u
#define RI_SESSION_VAR_NOTIFY 0xC08014u
#define RI_SESSION_VAR_DEVICE_CREATE 0xC08015u
#define RI_SESSION_VAR_DEVICE_DESTROY 0xC08016u
#define RI_SESSION_VAR_FLAGS 0xC0C00Bu
#define RI_SESSION_VAR_DIRECTORY 0xC08400u
#define RI_SESSION_VAR_CURRENT 0xC08800u
#define RI_SESSION_VAR_LIBRARY 0xC08C00u
#define RI_SESSION_MSG_LIBRARY 0xC00C00u

// Session actions.
#define RI_SESSION_ACTION_CONTROL_GET 0xC00004u
#define RI_SESSION_ACTION_CALLBACK_GET 0xC00006u
#define RI_SESSION_ACTION_SAVE 0xC08001u
#define RI_SESSION_ACTION_CONTROL_SET 0xC08003u
#define RI_SESSION_ACTION_CALLBACK_SET 0xC08005u
#define RI_SESSION_ACTION_GEOMETRY_EDIT 0xC08007u
#define RI_SESSION_ACTION_LINK_PRIMITIVES 0xC08008u
#define RI_SESSION_ACTION_PREDEFINED 0xC08009u
#define RI_SESSION_ACTION_LIBRARY 0xC0800Au

// Argument records of the actions.
struct RtSessionControlArg {
    RtControlId id;
    RtData value; // in for the set, out for the get
};
struct RtSessionCallBackArg {
    RtControlId id;
    RtFunc function; // in for the set, out for the get
};
struct RtSessionGeometryEditArg {
    RtNat32 flags;
    RtNat32 geometryId; // 0 a new id, 255 the data is a primitive entity
    void *data;
};
struct RtSessionLinkArg {
    RtNat32 type;
    RtEntity *entity; // null: the session's current entity of the type
    RtNat32 flags;    // 0x4 the main list, else the secondary list
};
struct RtSessionPredefinedArg {
    RtInt32 add;
    RtEntity *archive;
};
struct RtSessionLibraryArg {
    RtNat32 type;
    RtEntity *entity; // out
};
// RiSessionPredefinedArchiveChange's argument.
struct RtSessionData;
struct RtSessionPredefinedChange {
    RtSessionData *record;
    RtInt32 attach;
    RtEntity *archive;
};
// RiEntityUpdateStampCheck's record.
struct RtEntityStampRecord {
    RtEntity *entity;
    RtNat32 stamp;
};

// The instance record of a session entity (items of free list 0x170001).
struct RtSessionData {
    RtEntity *entity;
    RtEntity *owned; // a second entity destroyed with the session; never set here
    void *fileName;  // current encoding, owned; null when none
    void *mainList;
    RtNat32 mainId;
    void *secondList;
    RtNat32 secondId;
    void *view;        // the session's kernel view, owned
    void *defaultView; // the session's copy of the default view, owned
    RtDouble bounds[6];
    RtFunc deviceCreate;
    RtFunc deviceDestroy;
    RtEntity *current;            // the "Current" directory
    RtEntity *predefinedCopy;     // copy of the pre-defined archive entity
    RtEntity *predefinedArchives; // directory of pre-defined archives
    RtEntity *scene;
    // Entity tables: type id -> entity (or its path, until first used).
    RtEntityTable autoDirectories;
    RtEntityTable chosenDirectories;
    RtEntityTable currentEntities;
    RtEntityTable library;
    RtHashTable *controls;  // control id -> RtData (RiDataCreate)
    RtHashTable *callbacks; // callback id -> address, RI_SESSION_NULL_CALLBACK for null
    RtDouble up[3];
    RtDouble front[3];
    void *radiosity;
    RtSessionRadiosity radiosityRecord; // the session's radiosity solution record
    RtSessionNotifyRecord notify;
    RtNat32 flags;
    RtArchiveElement *element;
};

// The sessions area of the session manager's state.
struct RtSmSessionState {
    RtFreeList *pool; // free list 0x170001; null while the area is not initialised
    RtSessionData *current;
    RtSessionData *copying;
    RtSessionData *reading;
    RtNat32 untitled;
    RtDirectoryContents *sessions; // every session entity, in creation order
    RtHashTable *savedControls;    // control id -> RtData
    RtHashTable *savedCallbacks;   // callback id -> address or the placeholder
    RtDouble scale;
    RtDouble unitsFactor;
    RtEntity *detachingArchive;
    RtDouble defaultUp[3];
    RtDouble defaultFront[3];
    RtDouble side[3];
    const RtDouble *up;
    const RtDouble *front;
    RtEntityClass *sessionClass;
    RtNat32 geometryCounter; // new geometry ids; starts at 0x80000000
};

extern RtSmSessionState smSessionArea;

extern "C" {
// Stands for a null callback in the callback tables.
RtFunc RiSessionNullCallback(void);

// Area steps.
RtStatus RiSessionEntityInitialise(RtSmSessionState *area);
RtStatus RiSessionEntityPurge(RtSmSessionState *area);
RtStatus RiSessionEntityTerminate(RtSmSessionState *area);
void smSessionAreaReset(void);
RtStatus smSessionsRegisterPublicFunctions(void);

RtEntity *RiEntityCreateSessionBody(const void *name, const void *file);
RtEntity *RiSessionLookupBody(const void *name);
RtSessionData *RiSessionGetData(RtEntity *session);
void *RiSessionGetView(RtSessionData *record);
void *RiSessionCallDeviceCreate(RtSessionData *record, void *a, void *b, void *c, void *d);
RtStatus RiSessionCallDeviceDestroy(RtSessionData *record, void *a, void *b, void *c);
RtSessionData *RiSessionDataCreate(const void *fileName);
RtStatus RiSessionDataDestroy(RtEntity *session, RtSessionData *record, RtNat32 flags);

// The current session's entity or null, and the session test.
RtEntity *RiSesmanCurrentSession(void);
RtInt32 RiSesmanIsSession(const RtEntity *entity);
RtSessionNotifyRecord *RiSessionNotifyRecordGet(RtEntity *session);
// The global notification callback changed from previous to callback: every
// session still on the previous one (it never had one of its own) follows.
void RiSessionNotifyFollowGlobal(RtNotifyCallback previous, RtNotifyCallback callback);

// The directory that takes new entities of type t (made on demand when
// `make`), or null.
RtEntity *RiSessionDirectoryForType(RtSessionData *record, RtNat32 type, RtInt32 make);

// Current session and change propagation.
RtStatus RiSessionSetBody(RtEntity *session);
RtStatus RiSessionActivateFirst(RtSmSessionState *area, RtSessionData *record);
RtStatus RiSessionControlSet(RtSessionData *record, RtControlId id, const RtData *value);
RtStatus RiSessionControlGet(RtSessionData *record, RtControlId id, RtData *value);
RtStatus RiSessionCallBackSet(RtSessionData *record, RtControlId id, RtFunc function);
RtStatus RiSessionCallBackGet(RtSessionData *record, RtControlId id, RtFunc *function);
RtStatus RiSessionApplyControl(RtSmSessionState *area, RtSessionData *record, RtControlId id, const RtData *value);
RtStatus RiSessionSetScale(RtSmSessionState *area, RtDouble scale);
RtStatus RiSessionSetUnits(RtSmSessionState *area, RtDouble factor);
RtStatus RiSessionAxesUpdate(RtSmSessionState *area, RtSessionData *record);
RtStatus RiSessionSetScene(RtSessionData *record, RtEntity *scene);
RtStatus RiSessionSetCurrentEntity(RtSessionData *record, RtNat32 type, RtEntity *entity);
RtStatus RiSessionSetDirectory(RtSessionData *record, RtNat32 type, RtEntity *directory);
RtStatus RiSessionNotifyHook(RtInt32 messageId, va_list arguments);

// Session actions of sessionactions.cpp (saving, libraries, pre-defined
// archives, geometry lists); 2 for an action they do not know.
RtStatus smSessionAction(RtSessionData *record, RtNat32 action, void *argument);
// The library entity of type t in the session's pre-defined copy (the library
// table, filled on demand), or null.
RtEntity *smSessionLibraryEntity(RtSessionData *record, RtNat32 type);
RtStatus RiSessionPredefinedArchiveChange(RtSessionPredefinedChange *change);
RtStatus RiSessionRemovePrimitive(RtEntity *session, void *primitive);
// A new generic list of the kernel primitives of the type's entities (null
// when there are none).
void *RiSessionGetPrimitives(RtSessionData *record, RtNat32 type);
// 1 when the entity's update pass differs from the stored stamp (result 1
// first time, 2 changed), else 0.
RtInt32 RiEntityUpdateStampCheck(RtEntityStampRecord *record, RtInt32 *result);

// Object-stream form of a session (class callbacks 12 and 13).
RtStatus smSessionWrite(RtEntity *entity, void *instance, RtObjectStream *stream);
RtStatus smSessionRead(RtEntity *entity, RtObjectStream *stream, void **instance);
// Declares the archive object types "SessionEntity" and "ControlVariable"
// with their writers and readers (sessionarchive.cpp).
void smSessionArchiveTypesRegister(void);
// Takes a handle out of the sessions directory when it is there. The
// archive reader lists a session when its "SessionEntity" element ends,
// before the handle holds the record: a handle the read drops, or one left
// without the record, leaves the list before it can go while listed.
void smSessionArchiveUnlist(RtEntity *entity);

// Entity tables of the session record (type id -> entity).
RtEntity *smSessionTableGet(RtEntityTable *table, RtNat32 type);
RtEntity *smSessionTableSet(RtEntityTable *table, RtNat32 type, RtEntity *entity);
}

#pragma GCC visibility pop

#endif
