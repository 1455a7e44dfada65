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

#endif
