/*
 * aaint.h - the anti-aliasing state and contexts, the brackets that follow the shading events, the flag control, fixed and explicit footprints.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_AAINT_H
#define QUARN_SH_AAINT_H

#include "quarn/riaa.h"

struct ShAntiAlias {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shAntiAliasStart(RtShadingState *s);
RtStatus shAntiAliasUpdate(RtShadingState *s);
RtStatus shAntiAliasTerminate(RtShadingState *s);
RtStatus shAntiAliasCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shAntiAliasFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shAntiAliasControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shAntiAliasControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shAntiAliasFunctions[];
extern const vmstub::Binding shAntiAliasNames[];

#endif
