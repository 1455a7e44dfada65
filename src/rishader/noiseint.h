/*
 * noiseint.h - the noise families and turbulence, and 2-D texture spaces of the transform, row-offset and tiling kinds.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_NOISEINT_H
#define QUARN_SH_NOISEINT_H

struct ShNoiseSpaces {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shNoiseSpacesStart(RtShadingState *s);
RtStatus shNoiseSpacesUpdate(RtShadingState *s);
RtStatus shNoiseSpacesTerminate(RtShadingState *s);
RtStatus shNoiseSpacesCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shNoiseSpacesFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shNoiseSpacesControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shNoiseSpacesControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shNoiseSpacesFunctions[];
extern const vmstub::Binding shNoiseSpacesNames[];

#endif
