/*
 * msint.h - model states and the model-state classes of the shading core, with the material shader trees.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_MSINT_H
#define QUARN_SH_MSINT_H

#include "quarn/rilight.h"
#include "quarn/rireflect.h"

struct ShModelStates {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shModelStatesStart(RtShadingState *s);
RtStatus shModelStatesUpdate(RtShadingState *s);
RtStatus shModelStatesTerminate(RtShadingState *s);
RtStatus shModelStatesCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shModelStatesFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shModelStatesControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shModelStatesControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shModelStatesFunctions[];
extern const vmstub::Binding shModelStatesNames[];

#endif
