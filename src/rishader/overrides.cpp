// overrides.cpp - override shaders of image samples shaded with the filtered
// entries: wiring the material's (or the state's) override slots into the
// globals, the class wrappers and their continuations, the "all" executor
// and the cached pipeline it samples the material with.
#include <cstring>

#include "quarn/rishadexec.h"
#include "rishader/shadint.h"

namespace {

using Entry3 = RtStatus (*)(void *, RtShadingGlobals *, void *);

// Slots of the globals' wrapped executors: colour, displacement,
// reflectance, transparency.
enum { W_COLOUR, W_DISPLACEMENT, W_REFLECTANCE, W_TRANSPARENCY };

void copy3(RtDouble *to, const RtDouble *from) { std::memcpy(to, from, 3 * sizeof(RtDouble)); }

void setStage(RtShadingGlobals *g, int stage, RtFunc executor, void *argument, void *userData) {
    g->stageExecutor[stage] = executor;
    g->stageArgument[stage] = argument;
    g->stageUserData[stage] = userData;
}

// The override shader's "shader private data" argument (null when absent).
void *privateData(RtShader *shader) {
    RtData d{};
    if (!shader || RiShaderGetArg(shader, "shader private data", &d) != 0) return nullptr;
    return d.u.ptr;
}

// Entry 1 of the active entry table is the filtered one, through which overrides are called. A
// null shader, a missing table and an empty entry all give null, which wrap and allExecutor test
// before calling.
ShOverrideEntry filteredEntry(RtShader *shader) {
    RtFunc *entries = shader ? RiShaderGetActiveEntries(shader) : nullptr;
    return entries ? reinterpret_cast<ShOverrideEntry>(entries[1]) : nullptr;
}

RtShadingState *stateOf(RtShadingGlobals *g) { return g && g->state ? g->state : shState(); }

// Continuations that are given no context share the one inside the state, so a nested one fills it
// over what an outer one left there.
RtShadeContext *contextOf(RtShadingState *s, RtShadeContext *given) { return given ? given : &s->exec.context; }

// Fills a shade context from the globals; every group is marked valid so
// that nothing is derived over the values taken.
void fillContext(RtShadeContext *c, const RtShadingGlobals *g) {
    c->prim = g->prim;
    // The vectors tested here may be missing from the globals; the context then keeps the value it
    // already held.
    if (g->P) copy3(c->P, g->P);
    if (g->Pw) copy3(c->Pw, g->Pw);
    if (g->N) copy3(c->N, g->N);
    if (g->dPds) copy3(c->dPds, g->dPds);
    if (g->dPdt) copy3(c->dPdt, g->dPdt);
    if (g->dPdu) copy3(c->dPdu, g->dPdu);
    if (g->dPdv) copy3(c->dPdv, g->dPdv);
    copy3(c->Ng, g->Ng);
    copy3(c->I, g->I);
    copy3(c->unitI, g->unitI);
    copy3(c->Co, g->Co);
    copy3(c->To, g->To);
    c->modI = g->modI;
    c->s = g->s, c->t = g->t, c->ds = g->ds, c->dt = g->dt;
    c->u = g->u, c->v = g->v, c->du = g->du, c->dv = g->dv;
    c->alpha = g->alpha;
    // The alphaValid mark is left as it was, although alpha is copied above; continueTransparency
    // and writeBack set it once the transparency result is in the globals.
    c->texValid = c->incidentValid = c->paramValid = c->pointValid = 1;
}

// The shade context a continuation works with (the given one, else the
// state's own), filled from the globals; null without globals or state.
RtShadeContext *filledContext(RtShadingGlobals *g, RtShadeContext *given) {
    RtShadingState *s = g ? stateOf(g) : nullptr;
    if (!s) return nullptr;
    RtShadeContext *c = contextOf(s, given);
    fillContext(c, g);
    return c;
}

// Calls the material's own executor, which shExecApplyOverrides saved when it put a wrapper in the
// stage. Running the stage here instead would enter the same wrapper again without end. A class
// with no saved executor leaves the globals unchanged and counts as success.
RtStatus runWrapped(RtShadingGlobals *g, int w) {
    RtFunc f = g->wrappedExecutor[w];
    if (!f) return 0;
    return reinterpret_cast<Entry3>(f)(g->wrappedUserData[w], g, g->wrappedArgument[w]);
}

// ---- Continuations of the class wrappers -------------------------------------------------

RtStatus continueColour(RtShadingGlobals *g, RtShadeContext *given) {
    // The wrapped shader works on the globals, while the override that called this continuation
    // reads the context. The context is therefore filled first and the resulting colour copied
    // into it afterwards, whatever the status.
    RtShadeContext *c = filledContext(g, given);
    if (!c) return SH_REFUSED;
    const RtStatus st = runWrapped(g, W_COLOUR);
    copy3(c->Co, g->Co);
    return st;
}

RtStatus continueDisplacement(RtShadingGlobals *g, RtShadeContext *given) {
    RtShadeContext *c = filledContext(g, given);
    if (!c) return SH_REFUSED;
    const RtStatus st = runWrapped(g, W_DISPLACEMENT);
    // The normal is the one result handed back, and a globals record without a normal leaves the
    // context's copy as filled.
    if (g->N) copy3(c->N, g->N);
    return st;
}

RtStatus continueReflectance(RtShadingGlobals *g, RtShadeContext *given) {
    RtShadeContext *c = filledContext(g, given);
    if (!c) return SH_REFUSED;
    // Light state is ended on both sides of the run, so that reflectance starts without lights
    // left from earlier shading and leaves none to what follows. Displacement goes through its
    // stage, not through runWrapped, so a displacement override also takes effect here before
    // reflectance uses the normal.
    RiShadingTerminateLights();
    RtStatus st = shExecRunStage(g, RI_STAGE_DISPLACEMENT);
    st |= runWrapped(g, W_REFLECTANCE);
    RiShadingTerminateLights();
    copy3(c->Co, g->Co);
    return st;
}

RtStatus continueTransparency(RtShadingGlobals *g, RtShadeContext *given) {
    RtShadeContext *c = filledContext(g, given);
    if (!c) return SH_REFUSED;
    const RtStatus st = runWrapped(g, W_TRANSPARENCY);
    copy3(c->To, g->To);
    c->alpha = g->alpha;
    c->alphaValid = 1;
    return st;
}

// ---- Class wrappers -----------------------------------------------------------------------

// Runs the class's override shader (the stage's user data) with the stage's
// argument (its private data), the material's shader of the class and the
// continuation; the shade context's nesting word is 0 meanwhile.
RtStatus wrap(void *userData, RtShadingGlobals *g, void *argument, RtShaderClass cls, ShContinuation next,
              bool keepN) {
    RtShadingState *s = stateOf(g);
    ShOverrideEntry entry = filteredEntry(static_cast<RtShader *>(userData));
    if (!s || !entry) return 0;
    RtDouble N[3] = {};
    // Colour and transparency must not change the normal seen by later stages, so it is saved here
    // and put back after the override. Displacement exists to change it, and the reflectance
    // continuation runs displacement itself, so those two classes pass false.
    if (keepN && g->N) copy3(N, g->N);
    // The nesting word is kept in a local because wrappers can nest: allExecutor may call
    // continueAll, whose pipeline reaches wrapColour. Each level then restores the value it found.
    const RtInt32 nesting = s->exec.contextNesting;
    s->exec.contextNesting = 0;
    const RtStatus st = entry(argument, g, RiMaterialGetShader(g->material, cls), next);
    s->exec.contextNesting = nesting;
    if (keepN && g->N) copy3(g->N, N);
    return st;
}

RtStatus wrapColour(void *u, RtShadingGlobals *g, void *a) {
    return wrap(u, g, a, RI_SHADER_CLASS_COLOUR, continueColour, true);
}
RtStatus wrapDisplacement(void *u, RtShadingGlobals *g, void *a) {
    return wrap(u, g, a, RI_SHADER_CLASS_DISPLACEMENT, continueDisplacement, false);
}
RtStatus wrapReflectance(void *u, RtShadingGlobals *g, void *a) {
    return wrap(u, g, a, RI_SHADER_CLASS_REFLECTANCE, continueReflectance, false);
}
RtStatus wrapTransparency(void *u, RtShadingGlobals *g, void *a) {
    return wrap(u, g, a, RI_SHADER_CLASS_TRANSPARENCY, continueTransparency, true);
}

// ---- The "all" executor -------------------------------------------------------------------

void writeBack(RtShadeContext *c, const RtShadingGlobals *g) {
    copy3(c->Co, g->Co);
    if (g->N) copy3(c->N, g->N);
    copy3(c->To, g->To);
    c->alpha = g->alpha;
    c->alphaValid = 1;
}

// Runs the whole pipeline once for each call by the override, which may call it several times for
// one sample. The lights are ended afterwards so that the next call starts fresh, and each call
// counts as a sample.
RtStatus continueAll(RtShadingGlobals *g, RtShadeContext *given) {
    RtShadeContext *c = filledContext(g, given);
    if (!c) return SH_REFUSED;
    RtShadingState *s = stateOf(g);
    const RtStatus st = shExecRunStage(g, RI_STAGE_PIPELINE);
    writeBack(c, g);
    RiShadingTerminateLights();
    ++s->exec.sampleCount;
    return st;
}

// The counterpart of continueAll for sets with keep flags. It does not end the lights itself,
// since shExecCachedPipeline does so at its start.
RtStatus continueAllCached(RtShadingGlobals *g, RtShadeContext *given) {
    RtShadeContext *c = filledContext(g, given);
    if (!c) return SH_REFUSED;
    RtShadingState *s = stateOf(g);
    const RtStatus st = shExecCachedPipeline(s, g);
    writeBack(c, g);
    ++s->exec.sampleCount;
    return st;
}

// Runs in place of the pipeline stage while an "all" override is set.
RtStatus allExecutor(void *, RtShadingGlobals *g, void *privateData) {
    RtShadingState *s = stateOf(g);
    if (!s || !g) return SH_REFUSED;
    ShExec &x = s->exec;
    const RtInt32 nesting = x.contextNesting;
    x.contextNesting = 0;
    x.overrideStatus = 0;
    ShContinuation next = continueAll;
    // Any flag value above SH_OVERRIDE_HAS_ALL selects the cached continuation. The caches are
    // emptied first, so a kept value is reused only between the continuation calls of this run and
    // never carried over from an earlier sample.
    if (x.overrides && x.overrides->flags > SH_OVERRIDE_HAS_ALL) {
        x.displacementCache.valid = x.transparencyCache.valid = 0;
        x.colourCache.valid = x.reflectanceCache.valid = 0;
        next = continueAllCached;
    }
    RtStatus st = 0;
    if (ShOverrideEntry entry = filteredEntry(x.allOverride)) x.overrideStatus = entry(privateData, g, nullptr, next);
    // A nonzero status from the override is final. Zero, which is also the result when there is no
    // filtered entry, leads to the ordinary pipeline being run here.
    if (x.overrideStatus) st = x.overrideStatus;
    else st = shExecRunStage(g, RI_STAGE_PIPELINE);
    x.contextNesting = nesting;
    return st;
}

RtBitfield cacheFlags(const RtShadingState *s) { return s->exec.overrides ? s->exec.overrides->flags : 0; }

RtStatus colourCached(RtShadingState *s, RtShadingGlobals *g) {
    auto &cache = s->exec.colourCache;
    // Without the keep flag the cache is neither read nor written. With it, the first call runs
    // the stage and stores Co, and later calls copy that colour without running the shader.
    const bool keep = cacheFlags(s) & SH_OVERRIDE_KEEP_COLOUR;
    if (keep && cache.valid) {
        copy3(g->Co, cache.Co);
        return 0;
    }
    const RtStatus st = shExecRunStage(g, RI_STAGE_COLOUR);
    if (keep) {
        copy3(cache.Co, g->Co);
        cache.valid = 1;
    }
    return st;
}

// The reflectance cache keeps the factors by which reflectance scales a
// white colour and applies them to the colour of later samples.
RtStatus reflectanceCached(RtShadingState *s, RtShadingGlobals *g) {
    auto &cache = s->exec.reflectanceCache;
    if (!(cacheFlags(s) & SH_OVERRIDE_KEEP_REFLECTANCE)) return RiPipelineExecuteReflectance(g);
    RtStatus st = 0;
    if (!cache.valid) {
        // The real colour is set aside while reflectance runs on white, and the loop below then
        // scales it. If white comes out as (0.8, 0.8, 0.4), a colour of (0.5, 0.5, 0.5) becomes
        // (0.4, 0.4, 0.2), and a later sample needs only the multiplication. This relies on
        // reflectance being proportional to the colour it receives.
        RtDouble colour[3];
        copy3(colour, g->Co);
        g->Co[0] = g->Co[1] = g->Co[2] = 1;
        st = RiPipelineExecuteReflectance(g);
        copy3(cache.factor, g->Co);
        copy3(g->Co, colour);
        cache.valid = 1;
    }
    for (int i = 0; i < 3; ++i) g->Co[i] *= cache.factor[i];
    return st;
}

} // namespace

// Runs the stages in a fixed order: texture spaces, displacement, transparency, colour,
// reflectance, foreground. Displacement, transparency, colour and reflectance may each be replaced
// by a kept value. Transparency comes before colour so that a fully transparent sample can skip
// the costly stages. Statuses are ORed together.
RtStatus shExecCachedPipeline(RtShadingState *s, RtShadingGlobals *g) {
    ShExec &x = s->exec;
    const RtBitfield flags = cacheFlags(s);
    RtStatus st = 0;
    RiShadingTerminateLights();
    st |= RiPipelineExecuteTextureSpace(g);
    st |= RiPipelineExecuteMaterialTextureSpace(g);
    if (g->stageExecutor[RI_STAGE_DISPLACEMENT]) {
        const bool keep = flags & SH_OVERRIDE_KEEP_DISPLACEMENT;
        // A kept normal can be used only where the globals have a normal to receive it; otherwise
        // the stage runs again.
        if (keep && x.displacementCache.valid && g->N) {
            copy3(g->N, x.displacementCache.N);
        } else {
            st |= shExecRunStage(g, RI_STAGE_DISPLACEMENT);
            if (keep && g->N) {
                copy3(x.displacementCache.N, g->N);
                x.displacementCache.valid = 1;
            }
        }
    }
    RiPipelineInitialiseTransparency(g);
    if (!g->stageExecutor[RI_STAGE_TRANSPARENCY]) {
        // With no transparency stage the sample is opaque, so both transparencies become zero. Ti
        // may point at the state's black, which is not written through.
        if (g->Ti && g->Ti != s->black) g->Ti[0] = g->Ti[1] = g->Ti[2] = 0;
        g->To[0] = g->To[1] = g->To[2] = 0;
        st |= colourCached(s, g);
        st |= RiPipelineExecuteReflectance(g); // never cached; plug-in lights around it
        RiPipelineExecuteForeground(g);
        return st;
    }
    const bool keep = flags & SH_OVERRIDE_KEEP_TRANSPARENCY;
    if (keep && x.transparencyCache.valid) {
        copy3(g->To, x.transparencyCache.To);
        g->alpha = x.transparencyCache.alpha;
    } else {
        st |= shExecRunStage(g, RI_STAGE_TRANSPARENCY);
        if (keep) {
            copy3(x.transparencyCache.To, g->To);
            x.transparencyCache.alpha = g->alpha;
            x.transparencyCache.valid = 1;
        }
    }
    // A sample with no coverage skips colour and reflectance. Foreground still runs, and Co is
    // cleared again after it, so that only its effect on To remains.
    if (g->alpha <= 0) {
        g->Co[0] = g->Co[1] = g->Co[2] = 0;
        g->To[0] = g->To[1] = g->To[2] = 0;
        RiPipelineExecuteForeground(g);
        g->Co[0] = g->Co[1] = g->Co[2] = 0;
        return st;
    }
    st |= colourCached(s, g);
    st |= reflectanceCached(s, g);
    RiPipelineExecuteForeground(g);
    // Scaling comes after foreground so that its contribution is weighted too. With alpha 0.25 a
    // Co of 0.8 becomes 0.2; alpha of 1 or more changes nothing.
    if (g->alpha < 1)
        for (int i = 0; i < 3; ++i) {
            g->Co[i] *= g->alpha;
            g->To[i] *= g->alpha;
        }
    return st;
}

// Prepares the globals for shading with material m. One override set is chosen as a whole: the
// material's if it has one, else the state's. An empty slot in the material's set is not filled
// from the state's. The state keeps a pointer to the set, which allExecutor and the cache tests
// read later, so the set must stay alive while shading goes on.
void shExecApplyOverrides(RtShadingState *s, RtShadingGlobals *g, RtMaterial *m) {
    ShExec &x = s->exec;
    const ShOverrideSet *set = nullptr;
    if (m && m->overrides.hasOverrides) set = &m->overrides;
    else if (s->materials.overrides.hasOverrides) set = &s->materials.overrides;
    const bool global = set && set == &s->materials.overrides;
    x.overrides = set;
    x.allOverride = set ? set->slot[SH_OVERRIDE_ALL] : nullptr;
    if (x.allOverride) {
        g->overrideExecutor = (RtFunc)allExecutor;
        g->overridePrivateData = privateData(x.allOverride);
        g->overridePrototype = shExecPrototype(x.allOverride);
    } else {
        g->overrideExecutor = nullptr;
        g->overridePrivateData = nullptr;
        g->overridePrototype = nullptr;
    }
    struct Class {
        RtShaderClass code;
        int slot;
        int stage;
        int wrapped;
        RtFunc wrapper;
    };
    static const Class CLASSES[4] = {
        {RI_SHADER_CLASS_COLOUR, SH_OVERRIDE_COLOUR, RI_STAGE_COLOUR, W_COLOUR, (RtFunc)wrapColour},
        {RI_SHADER_CLASS_DISPLACEMENT, SH_OVERRIDE_DISPLACEMENT, RI_STAGE_DISPLACEMENT, W_DISPLACEMENT,
         (RtFunc)wrapDisplacement},
        {RI_SHADER_CLASS_REFLECTANCE, SH_OVERRIDE_REFLECTANCE, RI_STAGE_REFLECTANCE, W_REFLECTANCE,
         (RtFunc)wrapReflectance},
        {RI_SHADER_CLASS_TRANSPARENCY, SH_OVERRIDE_TRANSPARENCY, RI_STAGE_TRANSPARENCY, W_TRANSPARENCY,
         (RtFunc)wrapTransparency},
    };
    for (const Class &c : CLASSES) {
        RtShader *shader = RiMaterialGetShader(m, c.code);
        RtShader *override = set ? set->slot[c.slot] : nullptr;
        const ShStage point = shExecStageOf(shader, 2);
        const ShStage filtered = shExecStageOf(shader, 3);
        // Cleared for each class first, so that no executor of a previously applied material can
        // be reached by a continuation.
        g->wrappedExecutor[c.wrapped] = nullptr;
        g->wrappedArgument[c.wrapped] = nullptr;
        g->wrappedUserData[c.wrapped] = nullptr;
        // A material's own override always wraps its class. One from the state's set does so only
        // if the shader's filtered and point executors are the same, so a shader with separate
        // filtering keeps it.
        if (override && (!global || filtered.executor == point.executor)) {
            // The override shader itself becomes the user data and its private data the argument,
            // which is how wrap receives them. The point executor is saved for runWrapped.
            setStage(g, c.stage, c.wrapper, privateData(override), override);
            g->wrappedExecutor[c.wrapped] = point.executor;
            g->wrappedArgument[c.wrapped] = point.argument;
            g->wrappedUserData[c.wrapped] = point.userData;
        } else {
            // Where no class override is set, an "all" override switches the class to its point
            // executor, since the override does the filtering around it. A state override turned
            // down above still gets the filtered executor.
            const ShStage &use = !override && g->overrideExecutor ? point : filtered;
            setStage(g, c.stage, use.executor, use.argument, use.userData);
        }
    }
}
