/*
 * rirayshw.h - ray-traced shadows (module 138, "rirayshw").
 *
 * Two shadow-ray tests for the shading core, answered by the ray-tracing
 * core's occluder queries: RiRayTraceShadow asks whether anything lies on a
 * shadow segment (its start moved away from the surface by the module's
 * offset), RiRayTraceShadowNext continues the same test past the occluder
 * found last. The shading core takes them as callbacks 0x8A0001 and
 * 0x8A0002.
 */
#ifndef QUARN_RIRAYSHW_H
#define QUARN_RIRAYSHW_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_RAY_TRACE_SHADOWS 138u

/* Control: the shadow-ray offset (RtFloat, default 0.0001) added to the start
 * distance of every first shadow test. */
#define RI_CONTROL_RAYSHW_OFFSET 0x8A0001u

/* Callbacks (get only). */
#define RI_CALLBACK_RAYSHW_SHADOW 0x8A0001u
#define RI_CALLBACK_RAYSHW_SHADOW_NEXT 0x8A0002u

/* A shadow-ray test: (origin, direction, start distance, end distance,
 * excluded polygon) -> 1.0 when an occluder lies on the segment, else 0.0. */
typedef RtDouble (*RtRayShadowTest)(const RtDouble origin[3], const RtDouble direction[3], RtDouble start,
                                    RtDouble end, void *polygon);

RI_API RtStatus RiEntryRayTraceShadows(RtNat32 query, RtData *answer);

/* The first test of a shadow ray: the segment from start + offset to end.
 * 0.0 without the ray-tracing core or with a null origin or direction. */
RI_API RtDouble RiRayTraceShadow(const RtDouble origin[3], const RtDouble direction[3], RtDouble start,
                                 RtDouble end, void *polygon);
/* The next test of the same shadow ray, all arguments unchanged. */
RI_API RtDouble RiRayTraceShadowNext(const RtDouble origin[3], const RtDouble direction[3], RtDouble start,
                                     RtDouble end, void *polygon);

RI_EXTERN_C_END

#endif
