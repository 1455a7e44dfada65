/*
 * patint.h - pattern objects and the wood, plank and stone grain patterns.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_PATINT_H
#define QUARN_SH_PATINT_H

struct ShPatterns {
    RtInt32 started;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shPatternsStart(RtShadingState *s);
RtStatus shPatternsUpdate(RtShadingState *s);
RtStatus shPatternsTerminate(RtShadingState *s);
RtStatus shPatternsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shPatternsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shPatternsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shPatternsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shPatternsFunctions[];
extern const vmstub::Binding shPatternsNames[];

/* Helpers shared by the kinds' sources (pattern.cpp). */
/* The three doubles of a colour, point or vector argument of exactly the
 * given type; false for any other type. */
/* Every kind's destroy-data (frees the record, answers 0) and the plain copy
 * of a kind's data record of size bytes (pointers in it are shared), null
 * when memory fails. */
RtStatus shPatternFreeData(void *data);
void *shPatternCopyRecord(const void *data, size_t size);
bool shPatternTriple(const RtData *value, RtType type, RtDouble out[3]);
/* A float argument (type RtFloat, held as a double); false for any other
 * type. */
bool shPatternFloat(const RtData *value, RtDouble *out);
/* Writes a float or a triple answer. */
void shPatternPutFloat(RtData *value, RtDouble d);
void shPatternPutTriple(RtData *value, RtType type, const RtDouble v[3]);

#endif
