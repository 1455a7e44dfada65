/*
 * polymod.h - internal interface of the polygons module: its state record
 * (controls, loop free list, contents cache, incremental builder state) and
 * the helpers its builders share.
 */
#ifndef QUARN_POLYMOD_H
#define QUARN_POLYMOD_H

#include <cstring>

#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/ripoly.h"
#include "quarn/risyshash.h"

/* State of the incremental builder. */
struct PolyBuilder {
    RtNat32 state; /* 0 no build, 1 open, 2 a polygon's loop, 3 a hole loop */
    RtNat32 kind;
    RtPrim *prim;
    RtNat32 errors; /* non-zero: the build is poisoned */
    bool adding;    /* vertices are only defined */
    RtGeomReference *pending; /* ring of the loop being assembled, by its last node */
    RtNat32 pendingCount;
    RtPolygonLoop *loops; /* head of the loop ring of the polygon being assembled */
    void *firstPoly;
    bool holesMerged;
    void *firstVert, *lastVert;
    void *slots[3];
    RtNat32 slotCount;
    RtNat32 parity;
    double normal[3];
    RtNat32 normals; /* 0 undecided, 1 vertices carry normals, 2 they do not */
    RtNat32 nprops;
    RtPropertyId *props; /* owned (RiAllocate) */
    RtHashTable *keys;
    /* Offsets in the primitive's layout (-1 when not stored). */
    RtInt32 oPolys, oVerts, oPolyNext, oVrefs, oPlane, oVertNext, oWorld, oNormal;
};

struct PolyState {
    double tolerance;
    RtNat32 checkFlags;
    RtNat32 errorFlags;
    RtFreeList *loopRecords;
    RtContents *cachedDefault;
    RtContents *builderContents[4]; /* polygon, mesh, polyline, polyline set */
    PolyBuilder builder;
};

/* The module record; null when the module is not started. */
PolyState *polyState();

/* Loop records (loops.cpp). */
RtPolygonLoop *polyLoopTake(RtPrim *prim, RtGeomReference *start);
void polyLoopGive(RtPolygonLoop *loop);
/* Frees a ring of loop records; with refs, their reference rings too. */
void polyLoopRingFree(RtPolygonLoop *loops, bool refs);

/* Ends any build and forgets it (builder.cpp); used by begin and terminate. */
RtStatus polyBuilderDiscard(PolyBuilder *b);

/* The coincidence test of control 0x30001. */
inline bool polyCoincide(const double *a, const double *b, double t) {
    for (int i = 0; i < 3; ++i) {
        const double d = a[i] - b[i] < 0 ? b[i] - a[i] : a[i] - b[i];
        const double s = (a[i] < 0 ? -a[i] : a[i]) + (b[i] < 0 ? -b[i] : b[i]) + 1;
        if (!(d < s * t)) return false;
    }
    return true;
}

/* Pointer fields and positions in property blocks, read through memcpy. */
inline void *polyLoadPtr(const void *block, RtInt32 offset) {
    void *p;
    std::memcpy(&p, (const char *)block + offset, sizeof p);
    return p;
}
inline void polyStorePtr(void *block, RtInt32 offset, const void *p) {
    std::memcpy((char *)block + offset, &p, sizeof p);
}
inline void polyWorld(const void *vertex, RtInt32 offset, double out[3]) {
    std::memcpy(out, (const char *)vertex + offset, 3 * sizeof(double));
}

/* Sets a primitive pointer property to value (RiPrimitiveSetProperty with
 * the address of the pointer). */
RtStatus polySetPrimPtr(RtPrim *prim, RtPropertyId id, void *value);
/* Adds the primitive flag bits (read, or, write back). */
void polyAddFlags(RtPrim *prim, RtPrimFlag bits);
/* Emits diagnostic 104 (out of memory) of module 3 naming the function. */
void polyNoMemory(const char *function);

#endif
