/*
 * rixform.h - the transforms module (module 15, "rixform"): reference-counted
 * spatial transforms, transform classes and procedural transforms, their
 * arithmetic on points, vectors, normals, planes and bounds, and the
 * "transform" property of primitives.
 *
 * Matrices follow the row-vector convention of rimatrix.h (p' = p M, the
 * translation in the last row). Concatenating B onto A gives the transform
 * that applies A first and then B (matrix A x B).
 *
 * Ownership: every creating call (Create, Define, Copy, CreateProcedural)
 * hands the caller one reference; RiTransformDestroy gives it back. A holder
 * (a primitive's "transform" property, a transform list, a variable kept with
 * RiTransformAssign) owns one reference of its own. Other modules reach these
 * functions by the callback ids listed in the module's callback table
 * (0xF0001 to 0xF0010, 0xF0402 to 0xF042B).
 *
 * Statuses: 0 on success; 0x40000012 for a refused call unless said otherwise.
 */
#ifndef QUARN_RIXFORM_H
#define QUARN_RIXFORM_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtTransform RtTransform;
typedef struct RtTransformClass RtTransformClass;
typedef struct RtPrim RtPrim;

typedef RtDouble RtDoublePoint[3];
typedef RtDouble RtDoubleVector[3];
typedef RtDouble RtDoubleHPoint[4];
/* a x + b y + c z + d = 0 as (a, b, c, d). */
typedef RtDouble RtPlaneEquation[4];

/* Module id and control. */
#define RI_MODULE_TRANSFORMS 15u
/* RtBoolean, false at start: when true RiPrimitiveSetTransform on a group
 * gives the group itself the transform instead of each member. */
#define RI_CONTROL_TRANSFORM_GROUP 0xF0001u

/* Flag bits of a transform (the type word adds the class kind in bits 0, 1). */
#define RI_XFORM_CONFORMAL 0x0020u
#define RI_XFORM_AFFINE 0x0040u
#define RI_XFORM_PROJECTIVE 0x0080u
#define RI_XFORM_SINGULAR 0x0100u
#define RI_XFORM_MIRRORED 0x1000u
#define RI_XFORM_CARRIED 0x2000u
#define RI_XFORM_DESTROYED 0x4000u
#define RI_XFORM_UPDATE_FAILED 0x8000u

/* Class kinds. */
#define RI_XFORM_KIND_IDENTITY 0
#define RI_XFORM_KIND_LINEAR 1
#define RI_XFORM_KIND_PROCEDURAL 2
#define RI_XFORM_KIND_LIST 3

/* User callback types of RiTransformClassSetCallBack and their signatures.
 * The matrices a get-matrix callback hands out stay valid until its next call. */
#define RI_XFORM_CB_DESTROY 0
#define RI_XFORM_CB_COPY 1
#define RI_XFORM_CB_GET_MATRIX 4
#define RI_XFORM_CB_UPDATE 5
#define RI_XFORM_CB_DEBUG 6
#define RI_XFORM_CB_POINT 10
#define RI_XFORM_CB_NORMAL 11
#define RI_XFORM_CB_INVERSE_POINT 12
#define RI_XFORM_CB_INVERSE_NORMAL 13
typedef RtStatus (*RtTransformDestroyFunc)(void *datum);
typedef void *(*RtTransformCopyFunc)(void *datum); /* null: failure */
typedef RtStatus (*RtTransformGetMatrixFunc)(void *datum, const RtMatrix **matrix, const RtMatrix **inverse);
typedef RtNat32 (*RtTransformUpdateFunc)(void *datum); /* 0 unchanged, 1 changed, 2 failed */
typedef RtStatus (*RtTransformDebugFunc)(void *datum);
typedef RtStatus (*RtTransformPointFunc)(RtDouble *destination, const RtDouble *source, void *datum);
typedef RtStatus (*RtTransformNormalFunc)(RtDouble *destination, const RtDouble *point, const RtDouble *normal,
                                          void *datum);

/* Module query function. */
RI_API RtStatus RiEntryTransforms(RtNat32 query, RtData *answer);

/* ---- Transform objects ---------------------------------------------------------- */
/* A new identity transform; null when memory runs out. */
RI_API RtTransform *RiTransformCreate(void);
/* A new transform of the classified matrix; null for a null or singular matrix. */
RI_API RtTransform *RiTransformDefine(const RtMatrix matrix);
/* A new transform with the same class and content (not the destroyed mark). */
RI_API RtTransform *RiTransformCopy(RtTransform *transform);
/* The owner's release: marks the transform destroyed and releases one reference;
 * refused for null or for a transform already destroyed by its owner. */
RI_API RtStatus RiTransformDestroy(RtTransform *transform);
/* *holder := transform, releasing the reference held before and taking one of
 * the new transform. */
RI_API RtStatus RiTransformAssign(RtTransform **holder, RtTransform *transform);
/* Always refused: the type follows from the class and the contents. */
RI_API RtStatus RiTransformSetType(RtTransform *transform, RtNat32 type);
/* 0 for null or identity; otherwise the flags (less 0x4000) OR the class kind. */
RI_API RtNat32 RiTransformGetType(RtTransform *transform);
RI_API RtStatus RiTransformGetMatrix(RtTransform *transform, RtMatrix matrix);
/* out: scale x y z, shear xy xz yz, rotation x y z (radians), translation x y z,
 * perspective x y z w. 0x2000000A for a zero weight or a singular linear part. */
RI_API RtStatus RiTransformGetComponents(RtTransform *transform, RtDouble out[16]);
RI_API RtStatus RiTransformReset(RtTransform *transform);
/* The update count: 1 for null or identity, 0 when the class update failed. */
RI_API RtNat32 RiTransformUpdate(RtTransform *transform);
RI_API RtStatus RiTransformInvert(RtTransform *transform);
/* transform := transform then other. */
RI_API RtStatus RiTransformConcatenate(RtTransform *transform, RtTransform *other);
RI_API RtStatus RiTransformTranslate(RtTransform *transform, const RtVector offset);
RI_API RtStatus RiTransformRotateAxis(RtTransform *transform, const RtPoint point, const RtVector axis,
                                      RtDouble degrees);
RI_API RtStatus RiTransformScale(RtTransform *transform, RtDouble sx, RtDouble sy, RtDouble sz);
RI_API RtStatus RiTransformSkew(RtTransform *transform, const RtVector a, const RtVector b, RtDouble degrees);
RI_API RtStatus RiTransformMirror(RtTransform *transform, const RtPoint point, const RtVector normal);
RI_API RtStatus RiTransformRotateMatrix(RtTransform *transform, const RtVector row0, const RtVector row1,
                                        const RtVector row2);
RI_API RtStatus RiTransformDebug(RtTransform *transform);

/* ---- Classes and procedural transforms -------------------------------------------- */
RI_API RtTransformClass *RiTransformClassCreate(void);
RI_API RtStatus RiTransformClassSetName(RtTransformClass *cls, const char *name);
RI_API RtStatus RiTransformClassSetCallBack(RtTransformClass *cls, RtNat32 type, RtFunc function);
RI_API RtStatus RiTransformClassDestroy(RtTransformClass *cls);
/* The user datum is pointer-sized; the class's callbacks receive it. */
RI_API RtTransform *RiTransformCreateProcedural(RtTransformClass *cls, void *datum);

/* ---- Arithmetic: (destination, source, transform) ---------------------------------- */
RI_API RtStatus RiTransformPoint(RtPoint destination, const RtPoint source, RtTransform *transform);
RI_API RtStatus RiTransformDoublePoint(RtDoublePoint destination, const RtDoublePoint source,
                                       RtTransform *transform);
RI_API RtStatus RiTransformVector(RtVector destination, const RtVector source, RtTransform *transform);
RI_API RtStatus RiTransformDoubleVector(RtDoubleVector destination, const RtDoubleVector source,
                                        RtTransform *transform);
RI_API RtStatus RiTransformNormal(RtVector destination, const RtPoint point, const RtVector normal,
                                  RtTransform *transform);
RI_API RtStatus RiTransformDoubleNormal(RtDoubleVector destination, const RtDoublePoint point,
                                        const RtDoubleVector normal, RtTransform *transform);
RI_API RtStatus RiTransformHPoint(RtHPoint destination, const RtHPoint source, RtTransform *transform);
RI_API RtStatus RiTransformDoubleHPoint(RtDoubleHPoint destination, const RtDoubleHPoint source,
                                        RtTransform *transform);
RI_API RtStatus RiTransformPlaneEquation(RtPlaneEquation destination, const RtPlaneEquation source,
                                         RtTransform *transform);
RI_API RtStatus RiTransformDoublePlaneEquation(RtPlaneEquation destination, const RtPlaneEquation source,
                                               RtTransform *transform);
RI_API RtStatus RiTransformPlane(RtPlaneEquation destination, const RtPoint point, const RtVector normal,
                                 RtTransform *transform);
RI_API RtStatus RiTransformDoublePlane(RtPlaneEquation destination, const RtDoublePoint point,
                                       const RtDoubleVector normal, RtTransform *transform);
RI_API RtStatus RiTransformBounds(RtBounds destination, const RtBounds source, RtTransform *transform);
RI_API RtStatus RiTransformInversePoint(RtPoint destination, const RtPoint source, RtTransform *transform);
RI_API RtStatus RiTransformInverseDoublePoint(RtDoublePoint destination, const RtDoublePoint source,
                                              RtTransform *transform);
RI_API RtStatus RiTransformInverseNormal(RtVector destination, const RtPoint point, const RtVector normal,
                                         RtTransform *transform);
RI_API RtStatus RiTransformInverseDoubleNormal(RtDoubleVector destination, const RtDoublePoint point,
                                               const RtDoubleVector normal, RtTransform *transform);
RI_API RtStatus RiTransformInverseVector(RtVector destination, const RtVector source, RtTransform *transform);

/* ---- The "transform" property of primitives ---------------------------------------- */
/* Attaches the transform (null detaches); a group gives it to its members
 * unless RI_CONTROL_TRANSFORM_GROUP is set. Projective transforms are refused. */
RI_API RtStatus RiPrimitiveSetTransform(RtPrim *prim, RtTransform *transform);
/* The attached transform, no reference taken; null when none. */
RI_API RtTransform *RiPrimitiveGetTransform(RtPrim *prim);

RI_EXTERN_C_END

#endif
