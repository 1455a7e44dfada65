/*
 * tmiscint.h - texture-coordinate ranges, patch colour and footprint controls, texture descriptions and shading controls, polygon texture-coordinate derivatives, shading maths, ray-tracing calls and pixel queries of shaders.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_TMISCINT_H
#define QUARN_SH_TMISCINT_H

#include "quarn/riaa.h"

struct ShTexMisc {
    RtInt32 started;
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

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shTexMiscFunctions[];
extern const vmstub::Binding shTexMiscNames[];

#endif
