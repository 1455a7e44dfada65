/*
 * texint.h - texture maps: the shared texture list, map building, sampling with pyramid and summed-area filters, bump maps.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_TEXINT_H
#define QUARN_SH_TEXINT_H

#include "quarn/riaa.h"

struct ShTextures {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shTexturesStart(RtShadingState *s);
RtStatus shTexturesUpdate(RtShadingState *s);
RtStatus shTexturesTerminate(RtShadingState *s);
RtStatus shTexturesCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shTexturesFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shTexturesControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shTexturesControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shTexturesFunctions[];
extern const vmstub::Binding shTexturesNames[];

#endif
