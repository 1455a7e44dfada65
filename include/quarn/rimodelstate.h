/*
 * rimodelstate.h - model states: snapshots of what the shading module saw
 * of the scene (view, background, foreground, materials, texture spaces,
 * geometry, lights, tone shaders, light groups and watched controls), kept
 * as copies so that two snapshots can be compared to tell what changed.
 *
 * A model state holds one class instance per registered model-state class;
 * a class instance holds objects keyed by a 32-bit object id. Requests go
 * to the model level (class id 0), the class level (object id 0) or the
 * object level through the callback tables of the registered classes.
 * Answers are RtData values: type 5 with 0x50000 unchanged, 0x50001
 * changed or 0x50005 undetermined; type 11 for lists and enquiries; type 39
 * for difference bits; type 16 for lists ended by 0x50000.
 */
#ifndef QUARN_RIMODELSTATE_H
#define QUARN_RIMODELSTATE_H

#include "quarn/ribase.h"
#include "quarn/risysref.h"

RI_EXTERN_C_BEGIN

typedef struct RtModelState RtModelState;
typedef struct RtModelStateClassInstance RtModelStateClassInstance;
typedef struct RtModelStateObject RtModelStateObject;
typedef struct RtModelStateClass RtModelStateClass;
typedef struct RtModelStateCallBacks RtModelStateCallBacks;

/* Type of the list answers (RtEnum *, ended by 0x50000). */
#define RI_MODELSTATE_TYPE_LIST 16u

/* Slot ids of a callback table. */
#define RI_MODELSTATE_STORE 0x50000u
#define RI_MODELSTATE_UPDATE 0x50001u
#define RI_MODELSTATE_ENQUIRE 0x50002u
#define RI_MODELSTATE_COMPARE 0x50003u
#define RI_MODELSTATE_DESTROY 0x50004u

/* Compare modes of the model and class levels. */
#define RI_MODELSTATE_MODE_FULL 0x50000u        /* structure, then every member */
#define RI_MODELSTATE_MODE_ADDED 0x50001u       /* members only the second holds */
#define RI_MODELSTATE_MODE_REMOVED 0x50002u     /* members only the first holds */
#define RI_MODELSTATE_MODE_CHANGED 0x50003u     /* common members that differ */
#define RI_MODELSTATE_MODE_STRUCTURE 0x50004u   /* the sets of ids only */
#define RI_MODELSTATE_MODE_COMMON 0x50005u      /* common members, missing ones skipped */
/* Geometry objects: difference bits (type 39) instead of an answer. */
#define RI_MODELSTATE_MODE_GEOMETRY_BITS 0x50090u

/* Difference bits of the geometry bitfield mode. */
#define RI_MODELSTATE_GEOMETRY_MATERIAL 0x1u
#define RI_MODELSTATE_GEOMETRY_TEXTURE_SPACE 0x2u
#define RI_MODELSTATE_GEOMETRY_TRANSFORM 0x4u
#define RI_MODELSTATE_GEOMETRY_SHAPE 0x8u  /* vertex positions or bounds */

/* Classes the shading module registers (class ids). */
#define RI_MODELSTATE_MATERIALS 0x50001u
#define RI_MODELSTATE_GEOMETRY 0x50002u
#define RI_MODELSTATE_TONE_SHADERS 0x50003u
#define RI_MODELSTATE_LIGHTS 0x50004u
#define RI_MODELSTATE_LIGHT_GROUPS 0x50005u
#define RI_MODELSTATE_VIEW 0x50006u
#define RI_MODELSTATE_FOREGROUND 0x50007u
#define RI_MODELSTATE_BACKGROUND 0x50008u
#define RI_MODELSTATE_CONTROLS 0x50009u
#define RI_MODELSTATE_TEXTURE_SPACES 0x5000Au

/* Callback signatures by slot (x: the model state, class instance or
 * object the table belongs to). */
typedef RtStatus (*RtModelStateCompareFunc)(void *first, void *second, RtNat32 classId, RtNat32 objectId,
                                            const RtData *mode, RtData *answer);
typedef RtStatus (*RtModelStateUpdateFunc)(void *x, RtNat32 classId, RtNat32 objectId, const RtData *value);
typedef RtStatus (*RtModelStateStoreFunc)(void *x, RtEnum mode, const RtData *flags);
typedef RtStatus (*RtModelStateEnquireFunc)(void *x, RtNat32 classId, RtNat32 objectId, void *argument,
                                            RtData *answer);
typedef RtStatus (*RtModelStateDestroyFunc)(void *x);

/* ---- Model states ------------------------------------------------------------ */
RI_API RtModelState *RiModelStateCreate(void);
RI_API RtStatus RiModelStateDestroy(RtModelState *state);
RI_API RtStatus RiModelStateStore(RtModelState *state, RtEnum mode, const RtData *flags);
RI_API RtStatus RiModelStateCompare(RtModelState *first, RtModelState *second, RtNat32 classId, RtNat32 objectId,
                                    const RtData *mode, RtData *answer);
RI_API RtStatus RiModelStateUpdate(RtModelState *state, RtNat32 classId, RtNat32 objectId, const RtData *value);
RI_API RtStatus RiModelStateEnquire(RtModelState *state, RtNat32 classId, RtNat32 objectId, void *argument,
                                    RtData *answer);
RI_API RtStatus RiModelStateSetCallBack(RtModelState *state, RtNat32 slot, RtFunc function);
RI_API RtStatus RiModelStateGetCallBack(RtModelState *state, RtNat32 slot, RtFunc *function);
RI_API RtNat32 RiModelStateGetId(RtModelState *state);
RI_API RtStatus RiModelStateSetId(RtModelState *state, RtNat32 id);
RI_API RtNat32 RiModelStateMemory(RtModelState *state);
RI_API RtModelStateClassInstance *RiModelStateGetFirstClass(RtModelState *state);
RI_API RtModelStateClassInstance *RiModelStateGetNextClass(RtModelState *state,
                                                           RtModelStateClassInstance *instance);
RI_API RtStatus RiModelStateAddClass(RtModelState *state, RtModelStateClassInstance *instance);
RI_API RtStatus RiModelStateRemoveClass(RtModelState *state, RtModelStateClassInstance *instance);
RI_API RtModelStateClassInstance *RiModelStateGetClass(RtModelState *state, RtNat32 classId);

/* ---- Registered classes -------------------------------------------------------- */
RI_API RtStatus RiModelStateClassCreate(RtNat32 classId);
RI_API RtStatus RiModelStateClassDestroy(RtNat32 classId);
RI_API RtStatus RiModelStateClassSetCallBack(RtNat32 classId, RtNat32 slot, RtFunc function);
RI_API RtStatus RiModelStateClassGetCallBack(RtNat32 classId, RtNat32 slot, RtFunc *function);
RI_API RtStatus RiModelStateObjectSetCallBack(RtNat32 classId, RtNat32 slot, RtFunc function);
RI_API RtStatus RiModelStateObjectGetCallBack(RtNat32 classId, RtNat32 slot, RtFunc *function);
RI_API void RiModelStateClassSetObjectSize(RtNat32 classId, RtNat32 size);
RI_API RtNat32 RiModelStateClassGetObjectSize(RtNat32 classId);

/* ---- Class instances -------------------------------------------------------------- */
RI_API RtModelStateClassInstance *RiModelStateClassCreateInstance(RtModelState *state, RtNat32 classId);
RI_API RtStatus RiModelStateClassDestroyInstance(RtModelStateClassInstance *instance);
RI_API RtNat32 RiModelStateClassGetId(RtModelStateClassInstance *instance);
RI_API RtStatus RiModelStateClassSetId(RtModelStateClassInstance *instance, RtNat32 id);
RI_API RtNat32 RiModelStateClassGetInstanceId(RtModelStateClassInstance *instance);
RI_API RtStatus RiModelStateClassSetInstanceId(RtModelStateClassInstance *instance, RtNat32 id);
RI_API RtModelStateObject *RiModelStateClassGetFirstObject(RtModelStateClassInstance *instance);
RI_API RtModelStateObject *RiModelStateClassGetNextObject(RtModelStateClassInstance *instance,
                                                          RtModelStateObject *object);
RI_API RtStatus RiModelStateClassAddObject(RtModelStateClassInstance *instance, RtModelStateObject *object);
RI_API RtStatus RiModelStateClassRemoveObject(RtModelStateClassInstance *instance, RtModelStateObject *object);
RI_API RtModelStateObject *RiModelStateClassGetObject(RtModelStateClassInstance *instance, RtNat32 objectId);

/* ---- Objects ------------------------------------------------------------------------ */
RI_API RtModelStateObject *RiModelStateObjectCreateInstance(RtModelStateClassInstance *instance, RtNat32 objectId);
RI_API RtStatus RiModelStateObjectDestroyInstance(RtModelStateObject *object);
RI_API RtNat32 RiModelStateObjectGetId(RtModelStateObject *object);
RI_API RtStatus RiModelStateObjectSetId(RtModelStateObject *object, RtNat32 id);
RI_API RtNat32 RiModelStateObjectGetClassId(RtModelStateObject *object);
RI_API RtStatus RiModelStateObjectSetClassId(RtModelStateObject *object, RtNat32 id);
RI_API RtStatus RiModelStateObjectSetItem(RtModelStateObject *object, void *item);
RI_API RtStatus RiModelStateObjectGetItem(RtModelStateObject *object, void **item);

RI_EXTERN_C_END

#endif
