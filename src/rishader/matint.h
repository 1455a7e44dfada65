/*
 * matint.h - materials, the record of the shaders in use with its
 * per-thread copies, and the "material" and "texspace" properties.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_MATINT_H
#define QUARN_SH_MATINT_H

struct ShMaterials {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shMaterialsStart(RtShadingState *s);
RtStatus shMaterialsTerminate(RtShadingState *s);
RtStatus shMaterialsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shMaterialsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shMaterialsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shMaterialsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shMaterialsFunctions[];
extern const vmstub::Binding shMaterialsNames[];

#endif
