/*
 * tmiscint.h - texture-coordinate ranges, patch colour and footprint controls, texture descriptions and shading controls, polygon texture-coordinate derivatives, shading maths, ray-tracing calls and pixel queries of shaders.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_TMISCINT_H
#define QUARN_SH_TMISCINT_H

#include "quarn/riaa.h"
#include "quarn/ritexmisc.h"

struct ShTexMisc {
    RtInt32 started;
    /* The ray tracer's callbacks, bound at every image set-up (the trace
     * itself goes into the state's ray-trace hook): present (0x880001),
     * begin (0x880002), the two ray-traced shadows (0x8A0001, 0x8A0002) and
     * entries 0x880006 and 0x880007. */
    RtFunc rayPresent;
    RtFunc rayBegin;
    RtFunc rayShadow[2];
    RtFunc rayEntry6;
    RtFunc rayEntry7;
    /* 1 for an image in which ray tracing is enabled and a tracer present. */
    RtInt32 rayActive;
    /* Set while a pixel-polygon request runs in the renderer. */
    RtInt32 polygonRequest;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shTexMiscStart(RtShadingState *s);
RtStatus shTexMiscUpdate(RtShadingState *s);
RtStatus shTexMiscTerminate(RtShadingState *s);
RtStatus shTexMiscCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shTexMiscFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shTexMiscControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shTexMiscControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* Whether the renderer can give the pixel's coverage polygon: an image
 * sample, filter sampling on (control 0x50013) and the filter module's
 * callback 0x620003 bound. */
bool shTexMiscPixelPolygonAvailable(const RtShadingState *s);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shTexMiscFunctions[];
extern const vmstub::Binding shTexMiscNames[];

#endif
