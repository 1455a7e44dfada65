/*
 * execint.h - shader execution: wiring a material into the globals,
 * polygon set-up, shading vertices and ray hits, the pipeline stages and the
 * built-in pipeline and vertex shaders.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_EXECINT_H
#define QUARN_SH_EXECINT_H

struct ShOverrideSet;

/* One shader wired as a stage: the executor, its argument block and its
 * prototype (the executor's user data). */
struct ShStage {
    RtShader *shader;
    RtFunc executor;
    void *argument;
    void *userData;
};

struct ShExec {
    RtInt32 started;
    /* The default pipeline stage and the default vertex stage (the shaders
     * are the state's own unless set through controls 0x50023/0x50024, which
     * take no reference). */
    ShStage pipeline;
    ShStage vertex;
    /* The shaders the state created itself (released at termination). The
     * "z plane" texture space is the state's default texture space, kept by
     * the materials part (materials.defaultTextureSpace). */
    RtShader *ownPipeline;
    RtShader *shadowPipeline;
    RtShader *ownVertex;
    /* The material's own texture space, cached when the material is wired. */
    ShStage materialTextureSpace;
    /* Set while shaders run with the no-light hooks. */
    RtInt32 unlit;

    /* Override shaders of the wired material (image samples of the
     * filtered method): the set in use (the material's or the state's, null
     * without overrides) and its "all" shader. */
    const ShOverrideSet *overrides;
    RtShader *allOverride;
    /* The shade context the override continuations fill and write their
     * results into, and its nesting word (0 while an override runs). */
    RtShadeContext context;
    RtInt32 contextNesting;
    /* Set by an "all" override through its answer; cleared before it runs. */
    RtStatus overrideStatus;
    /* Samples the "all" overrides took (continuation runs). */
    RtNat32 sampleCount;
    /* Results kept while an "all" override samples a material with caching
     * (override flags 1, 8, 2, 4). */
    struct {
        RtInt32 valid;
        RtDouble N[3];
    } displacementCache;
    struct {
        RtInt32 valid;
        RtDouble To[3];
        RtDouble alpha;
    } transparencyCache;
    struct {
        RtInt32 valid;
        RtDouble Co[3];
    } colourCache;
    struct {
        RtInt32 valid;
        RtDouble factor[3];
    } reflectanceCache;
};

/* What an override shader's filtered entry gets to sample the material: a
 * continuation fills the shade context (null: the state's own) from the
 * globals, runs the wrapped stage (or the whole pipeline for an "all"
 * override) and writes the stage's results into the context. */
typedef RtStatus (*ShContinuation)(RtShadingGlobals *globals, RtShadeContext *context);
/* An override shader's filtered entry: (its private data, globals, the
 * material's shader of the class or null for "all", continuation). */
typedef RtStatus (*ShOverrideEntry)(void *privateData, RtShadingGlobals *globals, RtShader *shader,
                                    ShContinuation continuation);

/* The part's steps in the module's life (statuses are ORed by the caller):
 * start at module start, terminate at module end, copy when a thread's copy
 * of the state is made (copy already holds a byte copy of original), free
 * when such a copy is freed. */
RtStatus shExecStart(RtShadingState *s);
RtStatus shExecTerminate(RtShadingState *s);
RtStatus shExecCopy(RtShadingState *copy, const RtShadingState *original);
RtStatus shExecFree(RtShadingState *copy);
/* The part's controls: SH_NOT_MINE for an id the part does not hold. */
RtStatus shExecControlSet(RtShadingState *s, RtControlId id, const RtData *value);
RtStatus shExecControlGet(RtShadingState *s, RtControlId id, RtData *value);
/* At every update: make sure the default pipeline shaders exist. */
RtStatus shExecUpdate(RtShadingState *s);
/* Execute request 0x50064: the ray-traced shadow-map depth pass. */
RtStatus shExecShadowPass(RtShadingState *s);

/* The point-initialise hook (0x50010) is called after every shaded ray hit
 * as hook (primitive, polygon, globals, 0) and answers a status. */
typedef RtStatus (*ShPointInitialiseHook)(void *primitive, void *polygon, void *globals, void *unused);
/* The default hook, installed at module start: prepares the globals for the
 * next point (its lights are asked for with shadows again); answers 0, or
 * RI_NOT_STARTED without globals. */
RtStatus shExecPointInitialiseDefault(void *primitive, void *polygon, void *globals, void *unused);
/* Calls the installed hook for the hit just shaded (0 when none is set). */
RtStatus shExecPointInitialise(RtShadingState *s, RtPrim *primitive, void *polygon);

/* Helpers the part's sources share (exec*.cpp). */
/* The prototype of a shader (the first word of the instance record). */
RtShaderPrototype *shExecPrototype(RtShader *shader);
/* Fills a stage from a shader's point-sampled (mode 2) or filtered (mode 3)
 * entry; a null shader or absent entry gives an empty stage. Inline: the
 * wiring of a material takes a stage of each of its shaders at every
 * primitive switch, and the stage is a few loads. */
inline ShStage shExecStageOf(RtShader *shader, RtInt32 mode) {
    ShStage st{};
    RtFunc *entries = shader ? RiShaderGetActiveEntries(shader) : nullptr;
    if (!entries) return st;
    st.shader = shader;
    st.executor = mode == 3 ? entries[1] : entries[0];
    st.argument = RiShaderGetData(shader);
    st.userData = shExecPrototype(shader);
    return st;
}
/* Runs a stage of the globals record (0 when it has no executor). */
RtStatus shExecRunStage(RtShadingGlobals *g, int stage);
/* The default pipeline, "shadow map" pipeline and default vertex shaders of
 * the state (null where there is none), for the record of shaders in use. */
void shExecDefaultShaders(const RtShadingState *s, RtShader *out[3]);
/* Wires the stages of a filtered image sample with the override shaders of
 * the material or, without any, of the state (overrides.cpp). */
void shExecApplyOverrides(RtShadingState *s, RtShadingGlobals *g, RtMaterial *material);
/* The stages of a shaded point in the core's own order, with the stage
 * caches of an "all" override (overrides.cpp). */
RtStatus shExecCachedPipeline(RtShadingState *s, RtShadingGlobals *g);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shExecFunctions[];
extern const vmstub::Binding shExecNames[];

#endif
