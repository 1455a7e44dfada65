// Scenes (type 8) and sceneries (type 9), environments (type 14) and remote
// objects (type 22): their records, their areas of the session manager's
// state and their functions.
#ifndef QUARN_SMSCENE_H
#define QUARN_SMSCENE_H

#include "quarn/rigeom.h"
#include "quarn/rishaddb.h"
#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "quarn/rixform.h"
#include "risesman/appearance/smorient.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtDirectoryContents;
struct RtImage;
struct RtEnvironment;
struct ShaderDesc;

#pragma GCC visibility push(default)

// ---- Scenes and sceneries ---------------------------------------------------------------

#define RI_SCENE_TYPE 8u
#define RI_SCENERY_TYPE 9u

// scene_flags: a set bit keeps that part out of renders.
#define RI_SCENE_NO_BACKGROUND 0x1u
#define RI_SCENE_NO_FOREGROUND 0x2u
#define RI_SCENE_NO_SCENERY 0x4u
#define RI_SCENE_NO_ENVIRONMENT_MAP 0x8u
#define RI_SCENE_NO_ENVIRONMENT_GEOMETRY 0x10u
#define RI_SCENE_NO_RADIOSITY 0x20u

// Scene variables.
#define RI_SCENE_VAR_LIGHTS 0x800002u
#define RI_SCENE_VAR_LIGHT_PRIMITIVES 0x800003u
#define RI_SCENE_VAR_SCENERY 0x800004u
#define RI_SCENE_VAR_BACKGROUND 0x800005u
#define RI_SCENE_VAR_FOREGROUND 0x800006u
#define RI_SCENE_VAR_ENVIRONMENT_MAP 0x800007u
#define RI_SCENE_VAR_ENVIRONMENT_GEOMETRY 0x800008u
#define RI_SCENE_VAR_RADIOSITY 0x800009u
#define RI_SCENE_VAR_LIGHT_GROUPS 0x80000Au
#define RI_SCENE_VAR_FLAGS 0x80C001u

// Scenery variables.
#define RI_SCENERY_VAR_PRIMITIVES 0x900003u
#define RI_SCENERY_VAR_STAMP 0x900004u
#define RI_SCENERY_VAR_MODE 0x908002u
#define RI_SCENERY_VAR_AXIS 0x90800Au
#define RI_SCENERY_VAR_SCALE_TYPE 0x90800Bu
#define RI_SCENERY_VAR_SCALE 0x90800Cu
#define RI_SCENERY_VAR_ROTATION 0x90800Du
#define RI_SCENERY_VAR_OFFSET 0x90800Eu
#define RI_SCENERY_VAR_BOUNDS 0x908014u
#define RI_SCENERY_VAR_TRANSFORM 0x908015u
#define RI_SCENERY_VAR_FLAGS 0x90C001u

// scenery_flags.
#define RI_SCENERY_MODE_MASK 0xFu
#define RI_SCENERY_KEEP_BASE 0x1000u
#define RI_SCENERY_NO_FIT 0x2000u
#define RI_SCENERY_HIDE_BASE 0x10000u
#define RI_SCENERY_HIDE_SIDES 0x20000u
#define RI_SCENERY_HIDE_TOP 0x40000u
#define RI_SCENERY_SETTABLE 0xFFFF000u
#define RI_SCENERY_PARTS_CHANGED 0x10000000u
#define RI_SCENERY_PLACEMENT_CHANGED 0x20000000u

// The parts of a scene, one of each kind.
struct SceneEntity {
    RtEntity *lightStudio;
    RtEntity *scenery;
    RtEntity *background;
    RtEntity *foreground;
    RtEntity *environment;
    RtEntity *radiosityRef;
    RtImage *thumbnail;
    RtBitfield flags;
    RtArchiveElement *element;
};

struct SceneryEntity {
    RtGeomReference *primitives; // cached list of the visible parts' kernel primitives
    RtTransform *placement;      // placement last applied to them
    Orientation orientation;
    RtTransform *userTransform;
    RtDirectoryContents *parts; // primitive entities
    RtImage *thumbnail;
    RtNat32 stamp;
    RtNat32 flags;
    RtArchiveElement *element;
};

// The scene area: pools (free lists 0x170025 and 0x170026; the scene pool is
// the initialised mark), classes, the default scene and scenery, the part
// names in the current encoding and the change counter that sceneries take
// their update stamps from.
struct RtSmSceneState {
    RtFreeList *pool;
    RtFreeList *sceneryPool;
    RtEntityClass *sceneClass;
    RtEntityClass *sceneryClass;
    RtEntity *defaultScene;
    RtEntity *defaultScenery;
    RtEntityMask partMask;
    char partNames[3][96];
    RtNat32 changeCounter;
};

// ---- Environments -------------------------------------------------------------------------

#define RI_ENVIRONMENT_TYPE 14u
#define RI_ENVIRONMENT_VAR_SHADER 0xE00010u
#define RI_ENVIRONMENT_VAR_CLASS 0xE00012u
#define RI_ENVIRONMENT_VAR_INTERFACE 0xE00014u
#define RI_ENVIRONMENT_VAR_INDEX 0xE08011u
#define RI_ENVIRONMENT_VAR_EDIT 0xE08013u
#define RI_ENVIRONMENT_VAR_MAP 0xE0000Eu
#define RI_ENVIRONMENT_VAR_PREVIEW 0xE0000Fu
#define RI_ENVIRONMENT_VAR_FACE 0xE08001u // to 0xE08006: +x, -x, +y, -y, +z, -z
#define RI_ENVIRONMENT_VAR_SELECT_FIRST 0xE08008u
#define RI_ENVIRONMENT_VAR_SELECT_SECOND 0xE08009u
#define RI_ENVIRONMENT_VAR_CENTRE 0xE0800Au
#define RI_ENVIRONMENT_VAR_SIZE 0xE0800Bu
#define RI_ENVIRONMENT_PREVIEW_STALE 0x200u
// Shader-table indices of the two cube maps.
#define RI_ENVIRONMENT_FIXED_CUBE 1514u
#define RI_ENVIRONMENT_INFINITE_CUBE 1529u

struct EnvironmentEntity {
    ShaderDesc *description;
    RtShader *shader;
    RtEnvironment *map;
    RtGeomReference *preview;
    RtNat8 select[2];
    RtNat16 flags;
    RtArchiveElement *element;
    // Face images read from an object stream: the shader only points at
    // them, so the record owns them until it goes.
    RtImage *readImages[6];
};

struct RtSmEnvironmentState {
    RtFreeList *pool; // free list 0x170027
    RtEntityClass *environmentClass;
};

// ---- Remote objects -------------------------------------------------------------------------

#define RI_RPC_OBJECT_TYPE 22u

// The remote-object module's create function: a new kernel primitive, or none.
typedef RtPrim *(*RtRPCObjectCreateFunc)(void);

struct RPCObjectEntity {
    ShaderDesc *description;
    RtShader *shader;
    RtPrim *primitive;
    RtImage *thumbnail;
    RtArchiveElement *element;
};

struct RtSmRPCObjectState {
    RtFreeList *pool; // free list 0x170033
    RtEntityClass *rpcClass;
    RtEntity *thumbnailView;
    RtRPCObjectCreateFunc create; // callback 0x930001 of module 147
    RtFunc second;                // 0x930002, kept
    RtFunc third;                 // 0x930003, kept
    RtNat32 fetched;
};

// The three areas together (the state record's field "scenes").
struct RtSmSceneKindsState {
    RtSmSceneState scenes;
    RtSmEnvironmentState environments;
    RtSmRPCObjectState rpcObjects;
};

extern "C" {
RtEntity *RiSceneEntityCreate(const void *name);
RtEntity *RiSceneryEntityCreate(const void *name, RtNat32 mode);
RtEntity *RiSceneEntityCreateWithParts(const void *scene, const void *lightStudio, const void *scenery);
RtInt32 RiSceneIsPartType(RtNat32 type);
RtStatus RiScenerySetMode(RtEntity *scenery, SceneryEntity *record, RtNat32 mode);
RtStatus RiSceneRenderThumbnail(RtEntity *scene, RtImage **slot);
RtStatus RiSceneEntityInitialise(RtSmSceneState *area);
RtStatus RiSceneEntityPurge(RtSmSceneState *area);
RtStatus RiSceneEntityCreateDefaults(RtSmSceneState *area);
RtStatus RiSceneEntityTerminate(RtSmSceneState *area);

RtEntity *RiEnvironmentEntityCreate(const void *name, RtShader *shader);
RtStatus RiEnvironmentEntityInitialise(RtSmEnvironmentState *area);
RtStatus RiEnvironmentEntityPurge(RtSmEnvironmentState *area);
RtStatus RiEnvironmentEntityTerminate(RtSmEnvironmentState *area);

RtEntity *RiRPCObjectEntityCreate(const void *name, RtShader *shader);
// The file search of a remote object's shader reset (system callback 0x10014).
RtStatus RiRPCFileFind(const char *name, const char *ignored, const char **path, RtInt32 tryName);
RtStatus RiRPCObjectRenderFlat(RtEntity *iconView, RtShader *shader);
RtStatus RiRPCObjectEntityInitialise(RtSmRPCObjectState *area);
RtStatus RiRPCObjectEntityPurge(RtSmRPCObjectState *area);
RtStatus RiRPCObjectEntityCreateDefaults(RtSmRPCObjectState *area);
RtStatus RiRPCObjectEntityTerminate(RtSmRPCObjectState *area);

}

#pragma GCC visibility pop

#endif
