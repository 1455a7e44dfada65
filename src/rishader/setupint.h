/*
 * setupint.h - per-thread and per-image shading set-up, shader evaluation
 * and baking, the shade context, eye rays and environment maps.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_SETUPINT_H
#define QUARN_SH_SETUPINT_H

struct ShSetup {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shSetupStart(RtShadingState *s);
RtStatus shSetupTerminate(RtShadingState *s);
RtStatus shSetupCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shSetupFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shSetupControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shSetupControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shSetupFunctions[];
extern const vmstub::Binding shSetupNames[];

#endif
