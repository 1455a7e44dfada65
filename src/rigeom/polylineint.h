/*
 * polylineint.h - internal interface of the wide polylines: the widening
 * with its status, for the expansion code.
 */
#ifndef QUARN_POLYLINEINT_H
#define QUARN_POLYLINEINT_H

#include "rigeom/geomint.h"

/* Widens P into a mesh (see RiPolylineExpand). *out receives the ring
 * (null when nothing was done). 0 when a mesh was made; 18 (RI_NOTHING)
 * when flags lack 2 or P has no vertices; RI_NOT_STARTED when the view
 * module is absent; 2 when the current view cannot be evaluated or has no
 * resolution; 0x20000006 when a block cannot be had (the ring then holds
 * null). */
RtStatus geomPolylineWiden(RtPrim *P, RtContents *K, RtNat32 f, RtGeomReference **out);

#endif
