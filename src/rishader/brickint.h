/*
 * brickint.h - the brick and tile patterns with their area sampling.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_BRICKINT_H
#define QUARN_SH_BRICKINT_H

struct ShBrickTiles {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shBrickTilesStart(RtShadingState *s);
RtStatus shBrickTilesUpdate(RtShadingState *s);
RtStatus shBrickTilesTerminate(RtShadingState *s);
RtStatus shBrickTilesCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shBrickTilesFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shBrickTilesControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shBrickTilesControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shBrickTilesFunctions[];
extern const vmstub::Binding shBrickTilesNames[];

#endif
