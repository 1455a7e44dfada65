/*
 * lightint.h - generic lights, light contexts and samples, the light list and the lighting of a point, light groups.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_LIGHTINT_H
#define QUARN_SH_LIGHTINT_H

#include "quarn/rilight.h"
#include "quarn/rireflect.h"

struct ShLights {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shLightsStart(RtShadingState *s);
RtStatus shLightsUpdate(RtShadingState *s);
RtStatus shLightsTerminate(RtShadingState *s);
RtStatus shLightsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shLightsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shLightsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shLightsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shLightsFunctions[];
extern const vmstub::Binding shLightsNames[];

#endif
