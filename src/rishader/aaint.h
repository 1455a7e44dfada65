/*
 * aaint.h - the anti-aliasing state and contexts, the brackets that follow
 * the shading events, the flag control, fixed and explicit footprints.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState. The anti-aliasing state
 * itself (RtAAState) is reached through s->tone.aa.
 */
#ifndef QUARN_SH_AAINT_H
#define QUARN_SH_AAINT_H

#include "quarn/riaa.h"
#include "quarn/ritexture.h"
#include "quarn/risysref.h"

struct ShAntiAlias {
    RtInt32 started;
};

/* Diagnostics of the part. */
#define SH_DIAG_AA_KIND 1440        /* a context kind outside 1 to 7 */
#define SH_DIAG_AA_SOFTNESS 1441    /* a negative softness */
#define SH_DIAG_AA_STACK_FULL 1442  /* an opening bracket beyond the kind stack's room */
#define SH_DIAG_AA_STACK_EMPTY 1443 /* a closing bracket with the kind stack empty */
#define SH_DIAG_AA_ARGUMENT 1444    /* a footprint argument refused */
#define SH_DIAG_AA_NO_CONTEXT 1445  /* a null context */

/* Statuses of the contexts. */
#define SH_AA_NO_SLOT 0x20000102u   /* a disabled context, or a missing method slot */
#define SH_AA_BAD_VALUE 0x2000000Au /* an argument value out of its range */

/* The fixed and explicit footprint record (ST methods 3 and 4, PP methods 3
 * and 4), owned by its context. */
#define SH_AA_FIXED_POINTS 20
struct RtAAFixedData {
    RtDouble sWidth, tWidth;
    RtDouble sHalfWidth, tHalfWidth;
    RtDouble normal[3];
    RtDouble a[3], b[3];
    /* The footprint polygon: the primitive, vertex block size and tag the
     * four vertex buffers were sized for, the buffers and the ring of four
     * shade contexts over them. */
    RtPrim *primitive;
    RtNat32 vertexSize;
    RtNat32 tag;
    void *vertices[4];
    RtGenericReference *ring;
    RtInt32 count;
    RtDouble *area; /* one rectangle: s min, s max, t min, t max and two unwritten doubles */
    RtDouble st[SH_AA_FIXED_POINTS][3];
    RtDouble world[SH_AA_FIXED_POINTS][3];
    RtDouble normals[SH_AA_FIXED_POINTS][3];
    RtAAState *state;
    /* The shading-space points the P query of PP method 4 answers. */
    RtDouble shading[SH_AA_FIXED_POINTS][3];
    /* The pixel-coverage polygon answered under pixel-plane method 1. */
    RtGenericReference *pixelRing;
};

/* Pixel-plane method 1 over a fixed or explicit record: the pixel-coverage
 * polygon as the footprint polygon. */
RtStatus shAAFixedPixelConfigure(RtAAContext *c);

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shAntiAliasStart(RtShadingState *s);
RtStatus shAntiAliasUpdate(RtShadingState *s);
RtStatus shAntiAliasTerminate(RtShadingState *s);
RtStatus shAntiAliasCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shAntiAliasFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shAntiAliasControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shAntiAliasControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* Points the method data of a context at the state that holds it (the
 * fixed and explicit records; other records keep what their copy made). */
void shAAMethodDataRebind(RtAAContext *context, RtAAState *state);
/* The state's flag word applied to its ST range slots (no texture filter
 * selection). */
void shAAInstallRanges(RtAAState *aa, RtBitfield flags);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shAntiAliasFunctions[];
extern const vmstub::Binding shAntiAliasNames[];

/* Operations of the texturing parts the anti-aliasing state calls (the
 * texture filter selection is declared in ritexture.h). */
extern "C" {
/* The pixel's coverage polygon and its primitive, or null. */
void *RiPixelPolygonGet(void);
RtPrim *RiPixelPrimitiveGet(void);
}

#endif
