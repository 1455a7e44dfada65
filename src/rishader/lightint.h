/*
 * lightint.h - generic lights, light contexts and samples, the light list and the lighting of a point, light groups.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_LIGHTINT_H
#define QUARN_SH_LIGHTINT_H

#include "quarn/rilight.h"
#include "quarn/rireflect.h"

/* Free-list id of the light groups. */
#define SH_FREELIST_LIGHT_GROUPS 0x5000Cu

/* Light kinds that take the kind-specific methods 23 to 25. */
#define SH_LIGHT_KINDS 5

struct ShLights {
    RtInt32 started;
    /* Light contexts (0x50007), light samples (0x50008) and the generator
     * of sample references: each state copy has its own. */
    RtFreeList *contexts;
    RtFreeList *samples;
    RtFreeList *sampleReferences;
    /* The light list: count of lights resolved by the last set, the current
     * list (the caller's, or the default list), the default list holding
     * the default "eye" light. */
    RtNat32 count;
    RtGenericReference *current;
    RtGenericReference *defaultList;
    RtShader *defaultLight;
    /* Light groups: the caller's group list, the active list (this state's
     * own references), the group free list, the default group and the
     * counter of group ids. */
    RtGenericReference *groups;
    RtGenericReference *active;
    RtFreeList *groupRecords;
    RtLightGroup *defaultGroup;
    RtNat32 nextGroupId;
    /* 1 in a thread's copy: the groups, their aliases and the group list
     * are the copy's own. */
    RtInt32 ownsGroups;
    /* The ray-trace core's entry (0x880001), taken at module update. */
    RtFunc rayTraceCore;
    /* Kind-specific methods 23 to 25 of "point", "goniometric", "area",
     * "spot" and "projector" lights (none are installed yet). */
    RtFunc kindMethods[SH_LIGHT_KINDS][3];
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shLightsStart(RtShadingState *s);
RtStatus shLightsUpdate(RtShadingState *s);
RtStatus shLightsTerminate(RtShadingState *s);
RtStatus shLightsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shLightsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shLightsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shLightsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shLightsFunctions[];
extern const vmstub::Binding shLightsNames[];

/* ---- Shared between the part's sources ---------------------------------- */

/* True when shadow rays can be traced: control 0x50006 on and the ray-trace
 * core present. */
bool shLightRayTracingAvailable(const RtShadingState *s);
/* Forgets one group's visible samples and evaluations. */
inline void shLightGroupForget(RtLightGroup *g) {
    g->visibleSamples = nullptr;
    g->evaluated = 0;
}
/* Forgets the visible samples and the evaluations of state s's active light
 * groups (RiShadingTerminateLights on the state a caller holds already);
 * 0, also without a state or lights. */
RtStatus shLightsForget(RtShadingState *s);
/* Group steps of the part's start, terminate, copy and free. */
RtStatus shLightGroupsStart(RtShadingState *s);
RtStatus shLightGroupsTerminate(RtShadingState *s);
RtStatus shLightGroupsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shLightGroupsFree(RtShadingState *copy);
/* Calls f with every group of the state's group list, then the default
 * group. */
template <class F> void shLightForEachGroup(const ShLights &l, F f) {
    if (RtGenericReference *list = l.groups) {
        RtGenericReference *n = list;
        do {
            n = n->next;
            if (n->datum) f(static_cast<RtLightGroup *>(n->datum));
        } while (n != list);
    }
    if (l.defaultGroup) f(l.defaultGroup);
}
/* Calls f with every light of a chain linked through the group link. */
template <class F> void shLightForEachInChain(RtLight *chain, F f) {
    for (RtLight *l = chain; l;) {
        RtLight *next = l->groupLink;
        f(l);
        l = next;
    }
}
/* The light list's setting of the groups and the list functions shared with
 * the light list (lightgroups.cpp). */
RtStatus shLightGroupsRebuildActive(RtShadingState *s);

#endif
