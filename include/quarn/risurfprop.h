/*
 * risurfprop.h - property blocks of face edges and face loops, the trimming
 * topology of surface primitives (type 12): declarations of their
 * properties, interned per-kind layouts, surface contents (one layout per
 * kind present) and the operations on one face edge's or face loop's block.
 *
 * A surface property id is kind << 8 | index: kind 1 face edge, 2 face loop,
 * index 0 to 127. A surface primitive's surface contents is its primitive
 * property 303, declared by the surfaces module; the blocks belong to the
 * surfaces module, which hands them in by the address of the pointer that
 * holds them (the "block pointer"). When a surface's contents change, the
 * change callbacks (slot 27) tell the surfaces module, which moves its
 * blocks to the new layouts (RiSurfObjCreate with the old contents).
 */
#ifndef QUARN_RISURFPROP_H
#define QUARN_RISURFPROP_H

#include "quarn/rigeom.h"

RI_EXTERN_C_BEGIN

#define RI_SURF_KIND_FACE_EDGE 1u
#define RI_SURF_KIND_FACE_LOOP 2u
#define RI_PROP_SURF_CONTENTS 303u

typedef struct RtSurfContents RtSurfContents;

/* Callbacks of a surface property (RiSurfPropertySetCallBack slots).
 * 23 initialise: (primitive or owner, block, property index) when a block
 *    receives the property (a reset, a new block);
 * 26 release: (primitive, block or null) when the property is discarded;
 * 25 default value: (primitive, block, out, property index) for a property
 *    the layout lacks;
 * 27 change: (primitive, entity, block, id, previous contents or null,
 *    dropped) after a surface's contents changed (dropped 1: the kind left
 *    the contents);
 * 22 copy and 24 a further callback: stored, not called by this module. */
typedef RtStatus (*RtSurfPropInitialiseFunc)(void *object, void *block, RtNat32 index);
typedef RtStatus (*RtSurfPropReleaseFunc)(RtPrim *prim, void *block);
typedef RtStatus (*RtSurfPropDefaultFunc)(RtPrim *prim, void *block, RtData *out, RtNat32 index);
typedef RtStatus (*RtSurfPropChangeFunc)(RtPrim *prim, void *entity, void *block, RtPropertyId id,
                                         RtSurfContents *previous, RtNat32 dropped);

/* Declare a face-edge or face-loop property from "module:name:id" (id
 * optional: automatic indexes from 20); the id, or 0 (diagnostics 358,
 * 359, 519, 520). Types 1 to 8, 10 to 17, 33 to 36, 39, 40; count above 0. */
RI_API RtPropertyId RiFaceEdgeDeclareSurfProperty(const char *name, RtType type, RtNat32 count);
RI_API RtPropertyId RiFaceLoopDeclareSurfProperty(const char *name, RtType type, RtNat32 count);
/* Stores a callback (slots 22 to 27 above; null restores the default of 23,
 * 25 and 26); other slots change nothing. 0; 2 for an undeclared id. */
RI_API RtStatus RiSurfPropertySetCallBack(RtPropertyId id, RtNat32 slot, RtFunc function);
/* As RiPropertyEnquire: 2 with "" and zeros for an undeclared id. */
RI_API RtStatus RiSurfPropertyEnquire(RtPropertyId id, const char **name, RtType *type, RtNat32 *count,
                                      RtNat16 *size);

/* Interned surface contents (they live until the module ends). Match: the
 * contents holding exactly the declared ids given; union and subtract: the
 * contents with the ids added or removed (a null contents stands for the
 * contents with no properties). Null on allocation failure. */
RI_API RtSurfContents *RiSurfContentsMatch(RtNat32 count, const RtPropertyId *ids);
RI_API RtSurfContents *RiSurfContentsUnion(RtSurfContents *contents, RtNat32 count, const RtPropertyId *ids);
RI_API RtSurfContents *RiSurfContentsSubtract(RtSurfContents *contents, RtNat32 count, const RtPropertyId *ids);
/* Every id present, face edges first, ascending index, in a module buffer
 * valid until the next call; count 0 and null for a null contents;
 * 0x20000006 (count 0, null) when the buffer cannot grow. */
RI_API RtStatus RiSurfPropertiesMatch(RtSurfContents *contents, RtNat32 *count, const RtPropertyId **ids);
/* Byte offset of the property in its kind's block; -1 when absent. */
RI_API RtInt32 RiSurfContentsFindOffset(RtSurfContents *contents, RtPropertyId id);

/* A surface primitive's surface contents (property 303; null when none).
 * Set re-lays the surface out (change callbacks); null removes it. */
RI_API RtStatus RiPrimitiveSetSurfContents(RtPrim *prim, RtSurfContents *contents);
RI_API RtSurfContents *RiPrimitiveGetSurfContents(RtPrim *prim);

/* A block of kind 1 or 2 for owner in *block: without source, a zeroed block
 * of the primitive's layout with every property initialised; with source
 * (the contents *block is laid out by now), *block moves to the primitive's
 * layout: common properties copied, the others initialised or released,
 * the old block freed (*block null when the primitive's contents lacks the
 * kind). 2 for a null argument, an unknown kind or no surface contents. */
RI_API RtStatus RiSurfObjCreate(RtPrim *prim, void *owner, void **block, RtNat32 kind, RtSurfContents *source);
/* Frees *block (laid out by the primitive's layout of the kind); *block null. */
RI_API RtStatus RiSurfObjDestroy(RtPrim *prim, void **block, RtNat32 kind);
/* Stored: out = (RtGenericPtr, address in the block); absent: the default
 * callback. 0 when the primitive has no surface contents or lacks the kind. */
RI_API RtStatus RiSurfObjGetEntityProperty(RtPrim *prim, void *block, RtPropertyId id, RtData *out);
/* Runs the initialise callback of a stored property; 0 when absent. */
RI_API RtStatus RiSurfObjResetSurfProperty(RtPrim *prim, void *block, RtPropertyId id);
/* Copies the value addressed by value->u.ptr into the entity's block,
 * extending the surface contents when needed (re-layout, *block moved). */
RI_API RtStatus RiSurfObjSetEntityProperty(RtPrim *prim, void *entity, void **block, RtPropertyId id,
                                           const RtData *value);
/* notifyOnly non-zero: the property's change callback only; otherwise the
 * surface contents lose the property (re-layout) when it is stored. */
RI_API RtStatus RiSurfObjDestroyEntityProperty(RtPrim *prim, RtPropertyId id, RtInt32 notifyOnly);

RI_EXTERN_C_END

#endif
