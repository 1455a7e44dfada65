/*
 * reflint.h - reflectance classes and terms, the illumination methods, material comparison and string tables.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_REFLINT_H
#define QUARN_SH_REFLINT_H

#include "quarn/rilight.h"
#include "quarn/rireflect.h"

/* The illumination method of the coming image, chosen by shReflectImageBegin:
 * (shading state, class, out colour). Material comparison swaps it for its
 * term recorder while it probes. */
typedef RtStatus (*ShIlluminationMethod)(RtShadingState *s, RtReflectanceClass *cls, RtDouble colour[3]);

struct ShReflect {
    RtInt32 started;
    ShIlluminationMethod illuminate;
    /* The list buffer of list answers (14 words: 13 entries and 0x50000),
     * allocated and freed with the model-state classes. */
    RtNat32 *listBuffer;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shReflectStart(RtShadingState *s);
RtStatus shReflectUpdate(RtShadingState *s);
RtStatus shReflectTerminate(RtShadingState *s);
RtStatus shReflectCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shReflectFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shReflectControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shReflectControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shReflectFunctions[];
extern const vmstub::Binding shReflectNames[];


/* Chooses the illumination method for the image (at image start). */
RtStatus shReflectImageBegin(RtShadingState *s);
/* Method 1 (begin) or 2 (end) of every class, in id order. */
RtStatus shReflectThreadBegin(RtShadingState *s);
RtStatus shReflectThreadEnd(RtShadingState *s);

#endif
