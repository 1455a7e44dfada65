/*
 * pluginint.h - plug-in lights, and the light scattered along rays in participating media.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_PLUGININT_H
#define QUARN_SH_PLUGININT_H

#include "quarn/rilight.h"
#include "quarn/rireflect.h"

struct ShPlugins {
    RtInt32 started;
    /* Registered plug-in lights in registration order (each node counted). */
    RtPluginLightReference *registered;
    /* The lights taking part in the current image (each node counted). */
    RtPluginLightReference *active;
    /* 1 when a light of the active list answered active. */
    RtInt32 anyActive;
};

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, update at every module update, terminate at
 * module end, copy when a thread's copy of the state is made (copy already
 * holds a byte copy of original), free when such a copy is freed. */
RtStatus shPluginsStart(RtShadingState *s);
RtStatus shPluginsUpdate(RtShadingState *s);
RI_API RtStatus shPluginsTerminate(RtShadingState *s);
RtStatus shPluginsCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shPluginsFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shPluginsControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shPluginsControlGet(RtShadingState *s, RtControlId id, RtData *value);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shPluginsFunctions[];
extern const vmstub::Binding shPluginsNames[];

/* Call points of the plug-in lights (statuses of the callbacks ORed).
 * Functions marked RI_API here are internal; they are exported for the
 * module's tests. */
/* Image begin: the active list of the image; image end: empties it. */
RI_API RtStatus shPluginImageBegin(RtShadingState *s);
RI_API RtStatus shPluginImageEnd(RtShadingState *s);
/* 1 when plug-in lights are registered. */
RI_API RtInt32 shPluginAnyRegistered(RtShadingState *s);
/* Before (after 0) or after (after 1) the reflectance stage of a point. */
RI_API RtStatus shPluginReflectanceStage(RtShadingState *s, RtShadingGlobals *g, RtInt32 after);
/* Around the evaluation of a reflectance class, for all light groups (group
 * null: callback types 4 and 5) or one group (types 10 and 11). */
RI_API RtStatus shPluginClassBefore(RtShadingState *s, RtShadingGlobals *g, RtLightGroup *group, RtReflectanceClass *cls,
                             RtBitfield *claim, RtDouble colour[3]);
RI_API RtStatus shPluginClassAfter(RtShadingState *s, RtShadingGlobals *g, RtLightGroup *group, RtReflectanceClass *cls,
                            RtBitfield claim, RtDouble colour[3]);

/* Counting of the plug-in lights held by materials: every node of a
 * material's plug-in light lists holds one count of its light. Release lets
 * a light that was destroyed while still held go with its last count. */
void shPluginLightRetain(RtPluginLight *light);
void shPluginLightRelease(RtPluginLight *light);
/* Calls the light's detached callback (type 8) with (material, light). */
RtStatus shPluginLightDetached(RtMaterial *material, RtPluginLight *light);

#endif
