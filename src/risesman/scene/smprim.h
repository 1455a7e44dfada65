// Primitive entities (type 10), the simple-shape builder and the links of
// appearance entities to kernel primitives: their records, their areas of
// the session manager's state and their functions.
#ifndef QUARN_SMPRIM_H
#define QUARN_SMPRIM_H

#include "quarn/rigeom.h"
#include "quarn/rigeomproc.h"
#include "quarn/rimemman.h"
#include "quarn/risesman.h"
#include "quarn/risyshash.h"

struct RtEntityClass;
struct RtArchiveElement;
struct RtDirectoryContents;
struct RtEntityRef;

#pragma GCC visibility push(default)

// ---- Simple shapes ------------------------------------------------------------------

enum SimpleShapeKind : RtNat32 {
    RI_SHAPE_RECTANGLE = 0,
    RI_SHAPE_BOX = 1,
    RI_SHAPE_CYLINDER = 2,
    RI_SHAPE_SPHERE = 3,
    RI_SHAPE_TORUS = 4,
    RI_SHAPE_DISK = 5,
    RI_SHAPE_CONE = 6
};

// SimpleShapeFlags.
#define RI_SHAPE_OUTLINES 0x1u
#define RI_SHAPE_ALL_ROWS 0x2u
#define RI_SHAPE_ALL_COLUMNS 0x4u
#define RI_SHAPE_INWARD 0x8u
#define RI_SHAPE_TWO_SIDED 0x10u

#define RI_SHAPE_NOT_READY 0x80000000u

// The builder's settings: the state word (0x80000000 while not initialised)
// and the tessellation level L: 2^(L+1) columns and 2^L rows.
struct SimpleShapeSettings {
    RtNat32 state = RI_SHAPE_NOT_READY;
    RtNat32 level = 4;
};

// ---- Primitive entities -------------------------------------------------------------

#define RI_PRIMITIVE_TYPE 10u

enum PrimitiveEntityKind : RtNat32 {
    RI_PRIM_KIND_GEOMETRY_ID = 1,
    RI_PRIM_KIND_TREE = 2,
    RI_PRIM_KIND_LIST = 3,
    RI_PRIM_KIND_ENTITIES = 4
};

// Variables.
#define RI_PRIM_VAR_PROCEDURAL 0xA00002u
#define RI_PRIM_VAR_MATERIAL 0xA00003u
#define RI_PRIM_VAR_TEXSPACE 0xA00004u
#define RI_PRIM_VAR_RADIOSITY 0xA00006u
#define RI_PRIM_VAR_DATA 0xA00008u
#define RI_PRIM_VAR_BOUNDS 0xA00009u
#define RI_PRIM_VAR_GEOMETRY_ID 0xA08005u
#define RI_PRIM_VAR_TRANSFORM 0xA08007u
#define RI_PRIM_VAR_FLAGS 0xA0C001u
// Actions.
#define RI_PRIM_ACTION_SHOW 0x8010u

// prim_flags.
#define RI_PRIM_ENTITY_HIDDEN 0x1u
#define RI_PRIM_ENTITY_LINK_AS_IS 0x2u
// Pending changes.
#define RI_PRIM_PENDING_TRANSFORM 0x10000u
#define RI_PRIM_PENDING_MEMBERS 0x20000u
// Kernel primitive flags that the session manager sets.
#define RI_PRIM_SESMAN_PROCEDURAL 0x10000000u
#define RI_PRIM_SCENERY_GEOMETRY 0x20000000u

#define RI_PRIM_GEOMETRY_IDS 50u
#define RI_PRIM_GEOMETRY_ID_MAX 252u

struct PrimitiveEntity {
    RtPrim *procedural;
    RtEntity *entity;
    RtEntity *material;
    RtEntity *textureSpace;
    RtEntity *radiosity;
    void *transform; // RtTransform
    RtNat32 kind;
    union {
        RtNat32 id;                  // kind 1 (the geometry id, as the field below)
        RtPrim *tree;                // kind 2
        RtGeomReference *list;       // kind 3 (a ring named by its last node)
        RtDirectoryContents *members; // kind 4
        void *data;
    };
    RtNat32 shareCount;
    RtNat32 geometryId;
    RtBitfield primFlags;
    RtNat32 pending;
    RtArchiveElement *element;
};

// The per-primitive link record held by property "entities" (330).
struct PrimitiveLinks {
    void *material; // entity, or path text (state 0)
    RtNat32 materialState;
    void *textureSpace;
    RtNat32 textureSpaceState;
    void *radiosity;
    RtNat32 radiosityState;
    RtNat32 shareCount;
};

// PrimitiveChangeBits.
#define RI_PRIM_CHANGE_MATERIAL 0x1u
#define RI_PRIM_CHANGE_TEXSPACE 0x2u
#define RI_PRIM_CHANGE_TRANSFORM 0x4u
#define RI_PRIM_CHANGE_MEMBERS 0x8u
#define RI_PRIM_CHANGE_RADIOSITY 0x10u

typedef RtStatus (*RtPrimitiveChangeHook)(RtPrim *prim, RtNat32 changes);

#define RI_PROP_ENTITIES 330u

// The primitive area of the session manager's state (with the link parts)
// and the simple-shape settings.
struct RtSmPrimitiveState {
    RtFreeList *pool;     // 0x170027; null while not initialised
    RtFreeList *linkPool; // 0x170044
    RtPrimitiveChangeHook changeHook;
    RtFunc materialName;
    RtGeomReference *geometry[RI_PRIM_GEOMETRY_IDS];
    RtDouble fullRange[4];
    RtProceduralClass *entityClass;
    RtProceduralClass *geometryIdClass;
    RtHashTable *tables[3]; // material, texture space, radiosity reference
    RtContents *contents;
    RtEntityMask lookupMask;
    RtFunc transformDestroy, transformCopy, transformE, transformAssign, transformSet, transform10;
    RtEntityClass *primitiveClass;
    RtEntityMask typeMask;
    RtHashTable *shares; // extra holders of shared trees and lists, by primitive
    SimpleShapeSettings shapes;
};

extern "C" {
// Simple shapes.
RtPrim *RiSimpleShapeCreate(RtNat32 kind, RtNat32 flags, RtDouble a, RtDouble b, RtDouble c, RtDouble d,
                            const RtDouble *range);
RtPrim *RiSimpleShapeSurface(RtNat32 kind, RtDouble a, RtDouble b, RtNat32 columns, RtNat32 rows, RtNat32 flags,
                             RtDouble d, const RtDouble *range);
RtPrim *RiSimpleShapeBox(RtNat32 flags, RtDouble a, RtDouble b, RtDouble c, RtDouble d);
RtStatus RiSimpleShapeInitialise(SimpleShapeSettings *settings);
RtStatus RiSimpleShapeReset(SimpleShapeSettings *settings);
RtStatus RiSimpleShapeTerminate(SimpleShapeSettings *settings);

// Primitive entities.
RtStatus RiPrimitiveEntityInitialise(RtSmPrimitiveState *area);
RtStatus RiPrimitiveEntityCreateDefaults(RtSmPrimitiveState *area);
RtStatus RiPrimitiveEntityPurge(RtSmPrimitiveState *area);
RtStatus RiPrimitiveEntityTerminate(RtSmPrimitiveState *area);
RtEntity *RiPrimitiveEntityCreate(const void *name, RtNat32 kind, void *data);
RtEntity *RiEntityCreatePrimitive(RtConstGString name, RtNat32 kind, void *data);
RtPrim *RiPrimitiveCreateForGeometryId(RtNat32 id);
RtStatus RiPrimitiveRemoveContents(RtPrim *prim, ...);
RtGeomReference *RiPrimitiveGeometryIdGet(RtNat32 id);
// Drops the kept references of a thumbnail scene's id (20 to 22), whose
// primitives are about to go; the next use takes the scene's list again.
void RiPrimitiveGeometryIdForget(RtNat32 id);
RtStatus RiPrimitiveEntityGetBounds(PrimitiveEntity *record, RtDouble *bounds);
// The record of a primitive entity's procedural primitive, or null.
PrimitiveEntity *RiPrimitiveEntityFromPrimitive(RtPrim *prim);

// Links.
RtStatus RiPrimitiveLinksInitialise(RtSmPrimitiveState *area);
RtStatus RiPrimitiveLinksTerminate(RtSmPrimitiveState *area);
RtStatus RiPrimitiveEntityLinkApply(RtPrim *prim, RtNat32 type, RtEntity *entity, RtInt32 reg);
RtStatus RiPrimitiveApplyLinks(RtPrim *prim, RtEntityMask mask, RtNat32 filter);
RtStatus RiPrimitiveTreeApplyEntities(RtPrim *prim, RtEntityMask mask, RtNat32 flags);
RtStatus RiPrimitiveListApplyCallback(void *list, RtInt32 changes);
RtStatus RiPrimitiveEntityTablesSet(RtEntityMask mask);
RtStatus RiPrimitiveEntityTablesRemove(RtEntity *entity, RtNat32 type);
RtStatus RiPrimitiveSetEntityBody(void *primitive, RtNat32 type, RtEntity *entity);
RtEntity *RiPrimitiveGetEntityBody(RtPrim *prim, RtNat32 type);
RtStatus RiPrimitiveSetEntity(RtPrim *prim, RtNat32 type, RtEntity *entity);
RtEntity *RiPrimitiveGetEntity(RtPrim *prim, RtNat32 type);
RtStatus RiPrimitiveGetMaterialName(RtPrim *prim, void *unused, char **text);
PrimitiveLinks *RiPrimitiveLinksGet(RtPrim *prim);
RtEntity *RiPrimitiveLinkResolve(RtEntity *session, RtHashTable *table, RtPrim *prim, RtNat32 slot, RtNat32 *out);
}

#pragma GCC visibility pop

// The default material-name function of primitives (sn_plink.cpp).
extern "C" RtFunc RiSesmanMaterialNameDefault(void);

#endif
