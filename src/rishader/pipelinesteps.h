/*
 * pipelinesteps.h - the stage operations of a pipeline shader as inline
 * steps: the exported operations (pipeline.cpp) are made of them, and the
 * built-in pipelines (builtin.cpp) run them in place, without a call per
 * stage and without handing the saved derivatives over by value.
 * Include after shadint.h.
 */
#ifndef QUARN_SH_PIPELINESTEPS_H
#define QUARN_SH_PIPELINESTEPS_H

#include <cstring>

/* The foreground intensity without a shading state: the control's value,
 * or 1 when it cannot be read. */
double shPipelineForegroundFallback(void);

namespace shpipe {

using StageEntry = RtStatus (*)(void *, RtShadingGlobals *, void *);

/* The stage's executor on the globals, when one is wired. */
__attribute__((always_inline)) inline RtStatus runStage(RtShadingGlobals *g, int stage) {
    RtFunc f = g->stageExecutor[stage];
    if (!f) return 0;
    return reinterpret_cast<StageEntry>(f)(g->stageUserData[stage], g, g->stageArgument[stage]);
}

/* The record's state (the calling thread's), looked up without one. */
__attribute__((always_inline)) inline RtShadingState *stateOf(const RtShadingGlobals *g) {
    return g->state ? g->state : shState();
}

/* Whether the plug-in lights have a stage call to take: lights active on the
 * state or listed with the globals' material. */
__attribute__((always_inline)) inline bool pluginLightsListen(const RtShadingState *s, const RtShadingGlobals *g) {
    return s->plugins.active || (g->material && g->material->lights);
}

/* shLightsForget(s), the lights of the one default group (a state without a
 * group list) forgotten in place; a group list is left to the call. */
__attribute__((always_inline)) inline void forgetLights(RtShadingState *s) {
    if (!s || !s->lights.started) return;
    if (s->lights.groups) {
        shLightsForget(s);
    } else if (RtLightGroup *d = s->lights.defaultGroup) {
        shLightGroupForget(d);
    }
}

__attribute__((always_inline)) inline void begin(RtShadingGlobals *g, RtPipelineSaved *saved) {
    if (saved) {
        // Derivatives not pointed anywhere yet are the record's stores.
        std::memcpy(saved->dPds, g->dPds ? g->dPds : g->dPdsStore, sizeof saved->dPds);
        std::memcpy(saved->dPdt, g->dPdt ? g->dPdt : g->dPdtStore, sizeof saved->dPdt);
        saved->ds = g->ds;
        saved->dt = g->dt;
        saved->orientation = g->orientation;
    }
    RtShadingState *s = stateOf(g);
    if (s && g->N) std::memcpy(s->exec.context.N, g->N, sizeof s->exec.context.N);
    forgetLights(s);
}

__attribute__((always_inline)) inline void end(RtShadingGlobals *g, const RtPipelineSaved &saved) {
    // The record's state is the calling thread's: the lights are forgotten
    // there without looking the state up again.
    forgetLights(stateOf(g));
    g->dPds = g->dPdsStore;
    g->dPdt = g->dPdtStore;
    std::memcpy(g->dPdsStore, saved.dPds, sizeof saved.dPds);
    std::memcpy(g->dPdtStore, saved.dPdt, sizeof saved.dPdt);
    g->ds = saved.ds;
    g->dt = saved.dt;
    g->orientation = saved.orientation;
}

__attribute__((always_inline)) inline RtStatus textureSpace(RtShadingGlobals *g) {
    if (!g->stageExecutor[RI_STAGE_TEXTURE_SPACE]) return 0;
    runStage(g, RI_STAGE_TEXTURE_SPACE);
    return RiShadingProjectSTDerivatives(g->textureSpaceShader, static_cast<RtTransform *>(g->transform), g->N,
                                         g->dPds, g->dPdt, &g->ds, &g->dt);
}

__attribute__((always_inline)) inline RtStatus materialTextureSpace(RtShadingGlobals *g) {
    RtShadingState *s = g->state;
    if (!s) return 0;
    const ShStage &t = s->exec.materialTextureSpace;
    if (!t.shader || !t.executor) return 0;
    reinterpret_cast<StageEntry>(t.executor)(t.userData, g, t.argument);
    return RiShadingProjectSTDerivatives(t.shader, static_cast<RtTransform *>(g->transform), g->N, g->dPds, g->dPdt,
                                         &g->ds, &g->dt);
}

__attribute__((always_inline)) inline RtStatus reflectance(RtShadingGlobals *g) {
    // The plug-in lights begin and end around the reflectance stage; the
    // answer is the status of their end. Without lights active on the state
    // or listed with the material their calls have nothing to tell (and
    // answer 0): most stages skip them. The stage may change either list,
    // so each side asks afresh.
    RtShadingState *s = stateOf(g);
    if (s && pluginLightsListen(s, g)) shPluginReflectanceStage(s, g, 0);
    runStage(g, RI_STAGE_REFLECTANCE);
    return s && pluginLightsListen(s, g) ? shPluginReflectanceStage(s, g, 1) : 0;
}

__attribute__((always_inline)) inline void foreground(RtShadingGlobals *g) {
    runStage(g, RI_STAGE_FOREGROUND);
    if (!g->stageExecutor[RI_STAGE_TRANSPARENCY] || g->alpha > 0) {
        // The intensity control is answered from the tone record of the
        // globals' state (the calling thread's): read it there (through the
        // control only without a state, where the control reports its
        // failure and the fallback applies).
        const RtShadingState *s = stateOf(g);
        // Times 1 a colour stays as it is: most images keep that intensity.
        const double k = s ? s->tone.foregroundIntensity : shPipelineForegroundFallback();
        if (k != 1)
            for (double &c : g->Co) c *= k;
    }
}

__attribute__((always_inline)) inline void initialiseTransparency(RtShadingGlobals *g) {
    g->alpha = 1;
    g->To[0] = g->To[1] = g->To[2] = 0;
}

} // namespace shpipe

#endif
