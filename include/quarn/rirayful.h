/*
 * rirayful.h - full ray tracing (module 137, "rirayful").
 *
 * Execute 0x890001 renders the current view with the ray-tracing core's rays
 * and adaptive anti-aliasing: one ray at every pixel corner, colour and alpha
 * integrated along the four edges of each pixel with an edge subdivided
 * where the colours at its ends differ by more than the contrast threshold,
 * and the pixel made from the four edge integrals.
 */
#ifndef QUARN_RIRAYFUL_H
#define QUARN_RIRAYFUL_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_RAY_TRACE_FULL 137u

/* Execute id: a fully ray-traced image (process 1, "Raytrace Full"). */
#define RI_EXECUTE_RAY_TRACE_FULL 0x890001u

/* Controls. */
#define RI_CONTROL_RAYFUL_ALPHA_CONTRAST 0x890001u /* RtBoolean, FALSE: alpha differences count as contrast */
#define RI_CONTROL_RAYFUL_THRESHOLD 0x890002u      /* RtFloat, 0.125: contrast threshold */
#define RI_CONTROL_RAYFUL_FIRST_CHECK 0x890003u    /* RtNat32, 0: rows before the first interrupt check */
#define RI_CONTROL_RAYFUL_CHECK_INTERVAL 0x890004u /* RtNat32, 0: rows between interrupt checks */
#define RI_CONTROL_RAYFUL_PLANES 0x890005u         /* RtBitfield, 0: screen-buffer planes to write */

/* Planes of control 0x890005. */
#define RI_RAYFUL_PLANE_COLOUR 0x1u
#define RI_RAYFUL_PLANE_REFINEMENT 0x8u

/* Diagnostics (module 137). */
#define RI_DIAG_RAYFUL_SCREEN_WRITE 729
#define RI_DIAG_RAYFUL_NO_MULTITHREADING 826

RI_API RtStatus RiEntryRayTraceFull(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
