/*
 * fpint.h - the texture-space and pixel-plane footprint methods of anti-aliasing contexts and the shadow footprint method.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_FPINT_H
#define QUARN_SH_FPINT_H

#include "quarn/riaa.h"

struct ShFootprints {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shFootprintsStart(RtShadingState *s);
RtStatus shFootprintsUpdate(RtShadingState *s);
RtStatus shFootprintsTerminate(RtShadingState *s);
RtStatus shFootprintsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shFootprintsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shFootprintsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shFootprintsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shFootprintsFunctions[];
extern const vmstub::Binding shFootprintsNames[];

#endif
