/*
 * procint.h - internal interface of the procedural primitives and deferred
 * proxies of the geometry module: start and end of both services, the
 * expansion and bounds refresh that the expansion code calls, and the proxy
 * operations used by the primitive archive writer.
 */
#ifndef QUARN_PROCINT_H
#define QUARN_PROCINT_H

#include "quarn/rigeomproc.h"
#include "rigeom/geomint.h"

struct RtProceduralClass {
    RtFunc slots[11]; /* slot n is slots[n - 1] */
    char *name;       /* owned; null until set */
    RtProceduralClass *next;
};

/* Class free list and list, the property callbacks of "procclass" and
 * "procdata", then the proxy class (procedural.cpp). End undoes it all. */
RtStatus geomProcStart(GeomState *s);
void geomProcEnd(GeomState *s);

/* The class and data of a procedural primitive (null when not stored).
 * These and the proxy operations below stay visible to the module's tests. */
RI_API RtProceduralClass *geomProcClass(RtPrim *prim);
RI_API void *geomProcData(RtPrim *prim);
/* The first registered class of that name; null when there is none. */
RtProceduralClass *geomProcClassFind(const char *name);

/* Expands a procedural primitive through its class: the class's ring, or
 * with 0x40000 (in flags or the module's expansion flags) that ring expanded
 * again and its contractible composites contracted. Null when the class has
 * no expand callback or makes nothing. The ring belongs to the caller. */
RtGeomReference *geomProceduralExpand(RtPrim *prim, RtContents *contents, RtNat32 flags);
/* An expansion product about to be destroyed: the expansion forgets the
 * lineage it kept aside for it (expand.cpp). */
void geomLineageForget(RtPrim *prim);
/* Runs the class's bounds callback of a primitive without flag 0x20000; 0
 * when there is none. */
RtStatus geomProceduralBounds(RtPrim *prim);

/* Deferred proxies (proxy.cpp). Start makes the proxy class and the data
 * free list; end destroys both. */
RtStatus geomProxyStart();
void geomProxyEnd();
/* True for the module's own proxy class, which callers cannot destroy. */
bool geomProxyIsClass(const RtProceduralClass *cls);
/* A proxy standing for prim (which it then owns): flag 0x10000000, its data
 * a one-node list naming prim. Null on failure (prim stays the caller's). */
RI_API RtPrim *geomProxyCreate(RtPrim *prim);
/* True when the primitive's class is named "SMD:PROCEDURAL_PROXY". */
RI_API bool geomProxyIs(RtPrim *prim);
/* The proxy's primitive list after resolving it (owned by the proxy's
 * data); null for other primitives. */
RI_API RtGeomReference *geomProxyResolve(RtPrim *prim);
/* As resolve, and the data forgets the list: the caller owns it and its
 * primitives. */
RI_API RtGeomReference *geomProxyDetach(RtPrim *prim);

#endif
