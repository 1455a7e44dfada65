/*
 * eventint.h - the shading module's event handlers (the events fired while
 * shading) and shared texture data.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_EVENTINT_H
#define QUARN_SH_EVENTINT_H

struct ShEvents {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shEventsStart(RtShadingState *s);
RtStatus shEventsTerminate(RtShadingState *s);
RtStatus shEventsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shEventsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shEventsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shEventsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shEventsFunctions[];
extern const vmstub::Binding shEventsNames[];

#endif
