/*
 * envint.h - environment maps, their sampling, layout detection and cube rendering, the environment interface shaders.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_ENVINT_H
#define QUARN_SH_ENVINT_H

struct ShEnvironments {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shEnvironmentsStart(RtShadingState *s);
RtStatus shEnvironmentsUpdate(RtShadingState *s);
RtStatus shEnvironmentsTerminate(RtShadingState *s);
RtStatus shEnvironmentsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shEnvironmentsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shEnvironmentsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shEnvironmentsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shEnvironmentsFunctions[];
extern const vmstub::Binding shEnvironmentsNames[];

#endif
