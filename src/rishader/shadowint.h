/*
 * shadowint.h - shadow data, shadow-map rendering, shadow tests and shadow-map filtering.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_SHADOWINT_H
#define QUARN_SH_SHADOWINT_H

#include "quarn/rilight.h"
#include "quarn/rireflect.h"

struct ShShadows {
    RtInt32 started;
    /* Shadow bounds (x min, x max, y min, y max, z min, z max) and whether
     * they are set. */
    RtDouble bounds[6];
    RtBoolean boundsValid;
    /* The depth capture of the map being rendered: the next free place of
     * the buffer, its end, and the bytes of one captured line. */
    RtNat8 *capture;
    RtNat8 *captureEnd;
    size_t lineBytes;
    /* The jitter table of the shadow filter (the state's 512 random
     * doubles) and its running index. */
    const RtDouble *jitter;
    RtNat32 jitterIndex;
    /* The ray tracer's hooks, bound at update: point-to-point shadow
     * (0x8A0001), its continuation in a transparent walk (0x8A0002) and the
     * last shadow-ray hit (0x880006); absent shadow functions answer 0. */
    RtShadowRayFunc shadowRay;
    RtShadowRayFunc transparentShadowRay;
    RtShadowHitFunc shadowHit;
    /* The point-initialise hook saved while the ray-traced depth pass runs. */
    RtFunc savedPointInitialise;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shShadowsStart(RtShadingState *s);
RtStatus shShadowsUpdate(RtShadingState *s);
RtStatus shShadowsTerminate(RtShadingState *s);
RtStatus shShadowsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shShadowsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shShadowsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shShadowsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shShadowsFunctions[];
extern const vmstub::Binding shShadowsNames[];

/* Sets the running index of the shadow filter's jitter table back to 0
 * (light shading begins an image). */
void shShadowJitterReset(RtShadingState *s);

/* The point-initialise hook of the ray-traced depth pass: runs the saved
 * hook, then a hit whose "alpha" is below the opacity threshold (control
 * 0x50065) gets the depth 1e38. Installed by the depth pass (execute
 * 0x50064) around the ray tracer's preview. */
RtStatus shShadowPassPointInitialise(void *a, void *b, void *c, void *d);

/* The default filter-counting hook (installed as callback 0x50012 when
 * none is). */
RtFunc shShadowDefaultFilterCount(void);

/* Hue in degrees, lightness and saturation to RGB in 0..1. */
void shHlsToRgb(RtDouble hue, RtDouble lightness, RtDouble saturation, RtDouble rgb[3]);

/* Map coordinates (s, t) of the vector v on omnidirectional face; 0, or
 * 0x40000002 for a face number other than 0 to 5. */
RtStatus shShadowFaceCoordinates(RtInt32 face, const RtDouble v[3], RtDouble *s, RtDouble *t);

#endif
