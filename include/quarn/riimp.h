/*
 * riimp.h - the analytic-surface module (module 19, "riimp"): cylinder,
 * sphere, cone, torus, disk, paraboloid and helix surface classes given by
 * closed formulas, and an ellipse curve in parameter space for face edges.
 *
 * The module exports nothing by name to hosts: its public functions are
 * reached through its callback ids 0x130400 to 0x13040D. They are declared
 * here for the kernel's own users (the pipe primitive) and for tests.
 * Angles are in degrees.
 */
#ifndef QUARN_RIIMP_H
#define QUARN_RIIMP_H

#include "quarn/risurf.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_IMPLICIT_SURFACES 19u

/* Record types. */
enum {
    RI_IMP_CYLINDER = 1, RI_IMP_SPHERE = 2, RI_IMP_CONE = 3, RI_IMP_TORUS = 4, RI_IMP_DISK = 5, RI_IMP_PARABOLOID = 6
};

/* Record flags. */
#define RI_IMP_REVERSED 0x1u
#define RI_IMP_LEFT_HANDED 0x2u

/* One analytic surface, shared by reference between copies of a primitive.
 * Only as many parameters as the kind has are allocated. */
typedef struct RtImplicitSurface {
    double origin[3];
    double u_axis[3];
    double v_axis[3];
    double w_axis[3];
    RtNat16 refCount;
    RtNat8 flags;
    RtNat8 type;
    double params[3];
} RtImplicitSurface;

/* An ellipse in parameter space: centre + cos(2 pi t) axis1 + sin(2 pi t) axis2. */
typedef struct RtEllipseCurve {
    double centre[2];
    double axis1[2];
    double axis2[2];
    RtNat16 refCount;
    RtNat16 type;
} RtEllipseCurve;

RI_API RtStatus RiEntryImplicitSurfaces(RtNat32 query, RtData *answer);

/* Creators: a complete surface primitive, or NULL leaving nothing behind. */
RI_API RtPrim *RiPrimitiveCreateCylinderSurface(const RtDouble *p0, const RtDouble *p1, RtDouble radius);
RI_API RtPrim *RiPrimitiveCreateSphereSurface(const RtDouble *centre, RtDouble radius);
RI_API RtPrim *RiPrimitiveCreateConeSurface(const RtDouble *p0, const RtDouble *p1, RtDouble r0, RtDouble r1);
RI_API RtPrim *RiPrimitiveCreateTorusSurface(const RtDouble *centre, const RtDouble *axis, RtDouble minor,
                                             RtDouble major);
RI_API RtPrim *RiPrimitiveCreateDiskSurface(const RtDouble *centre, const RtDouble *normal, RtDouble inner,
                                            RtDouble outer);
RI_API RtPrim *RiPrimitiveCreateParaboloidSurface(const RtDouble *p0, const RtDouble *p1, RtDouble r0, RtDouble r1);

/* Sweeps: turn angle 0 toward a reference point and limit the u range to a
 * sweep angle; 0, or 0x40000012 leaving the primitive unchanged. */
RI_API RtStatus RiPrimitiveSetCylinderSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep);
RI_API RtStatus RiPrimitiveSetConeSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep);
RI_API RtStatus RiPrimitiveSetDiskSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep);
RI_API RtStatus RiPrimitiveSetParaboloidSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep);
RI_API RtStatus RiPrimitiveSetSphereSweep(RtPrim *prim, const RtDouble *axis, RtDouble lower, RtDouble upper,
                                          const RtDouble *ref, RtDouble sweep);
RI_API RtStatus RiPrimitiveSetTorusSweep(RtPrim *prim, const RtDouble *ref, RtDouble sweep, RtDouble a0,
                                         RtDouble a1);

/* One value of an analytic primitive (index 0 to 12); 0x40000012 and type
 * Null when the index does not apply. */
RI_API RtStatus RiPrimitiveGetImplicitParameter(RtPrim *prim, RtInt32 index, RtData *out);

/* A face edge on a new ellipse curve (parameter-space centre and axes). */
RI_API RtFaceEdge *RiFaceEdgeCreateEllipse(const RtDouble *centre, const RtDouble *axis1, const RtDouble *axis2,
                                           RtDouble t0, RtDouble t1);

RI_API RtInt32 RiImplicitAngleSamples(const RtDouble *a, const RtDouble *b, RtDouble t0, RtDouble t1,
                                      RtDouble *samples);

RI_EXTERN_C_END

#endif
