/*
 * toneint.h - tone lists and shader reference lists, the tone, clamping and
 * background settings, the anti-aliasing record, background and foreground
 * shaders.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_TONEINT_H
#define QUARN_SH_TONEINT_H

struct ShTone {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shToneStart(RtShadingState *s);
RtStatus shToneTerminate(RtShadingState *s);
RtStatus shToneCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shToneFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shToneControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shToneControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shToneFunctions[];
extern const vmstub::Binding shToneNames[];

#endif
