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

/* Where the illumination methods and the shadow term find the lights of a
 * state: the default light group, the active light-group list, the group
 * list as set (whose presence chooses the illumination method) and the
 * current light list. While a member is null (always, outside tests that
 * feed hand-made groups) the state's own light parts are read: its default
 * group, active list and group list, and RiLightListGet. */
struct ShReflectLightSource {
    RtLightGroup *(*defaultGroup)(RtShadingState *s);
    RtGenericReference *(*activeGroups)(RtShadingState *s);
    RtGenericReference *(*groupList)(RtShadingState *s);
    RtGenericReference *(*lightList)(RtShadingState *s);
};

/* Number of reflectance classes a probe records (the module's own ids). */
#define SH_REFLECT_RECORDED_CLASSES 13u
/* Ray kinds a probe records. */
#define SH_REFLECT_RAY_KINDS 6u

/* What one run of a reflectance shader did while material comparison
 * probed it. */
struct ShReflectRecord {
    RtDouble rayValue[3];          /* last reflected, refracted, general ray */
    RtInt32 rayMark[SH_REFLECT_RAY_KINDS];
    RtDouble rayDirection[3][3];   /* last refracted, reflected, general ray */
    void *classData[SH_REFLECT_RECORDED_CLASSES];
    RtNat32 termCount;
    RtInt32 classMark[SH_REFLECT_RECORDED_CLASSES];
};

/* One registered string table: a single allocation holding this record,
 * then count pointers to the strings, then the name and the strings as
 * texts with their terminating zeros. */
struct ShStringTable {
    ShStringTable *next;
    RtNat32 count;
    char *name;
};

struct ShReflect {
    RtInt32 started;
    ShIlluminationMethod illuminate;
    /* The list buffer of list answers (14 words: 13 entries and 0x50000),
     * allocated and freed with the model-state classes. */
    RtNat32 *listBuffer;
    /* The class table: count (the next free id), capacity and entries. */
    RtReflectanceClass **classes;
    RtNat32 classCount;
    RtNat32 classCapacity;
    /* Material comparison: the two records and the one being filled (0
     * idle, 1 or 2). */
    ShReflectRecord *records;
    RtInt32 recordIndex;
    /* Registered string tables, newest first. */
    ShStringTable *stringTables;
    ShReflectLightSource lightSource;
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

/* ---- Between the part's sources -------------------------------------------- */

/* The class table of a state (reflclasses.cpp): made at start with the
 * module's reserved ids, duplicated for a thread, freed. */
RtStatus shReflectClassTableCreate(RtShadingState *s);
void shReflectClassTableDestroy(RtShadingState *s);
RtStatus shReflectClassTableCopy(RtShadingState *copy, const RtShadingState *original);
/* The class under an id of the state's table, or null (no diagnostic). */
RtReflectanceClass *shReflectClassAt(RtShadingState *s, RtNat32 id);
/* Creates a class in the state's table (as RiReflectanceClassCreate). */
RtReflectanceClass *shReflectClassCreate(RtShadingState *s, RtNat32 id);
/* Frees a class of the state's table and clears its entry. */
void shReflectClassRemove(RtShadingState *s, RtReflectanceClass *cls);

/* The built-in classes and the illumination methods (reflterms.cpp). */
RtStatus shReflectBuiltInsCreate(RtShadingState *s);
/* The four illumination methods: 0 neither a light-group list nor plug-in
 * lights, 1 plug-in lights only, 2 a group list only, 3 both. */
extern const ShIlluminationMethod shReflectIlluminationMethods[4];
/* The illumination method to use on a state (the first when none is chosen). */
ShIlluminationMethod shReflectIlluminationOf(RtShadingState *s);

/* String tables (strtables.cpp): frees every table of the state. */
void shStringTablesFree(RtShadingState *s);

#endif
