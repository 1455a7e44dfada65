/*
 * execint.h - shader execution: wiring a material into the globals,
 * polygon set-up, shading vertices and ray hits, the pipeline stages and the
 * built-in pipeline and vertex shaders.
 * Included by shadint.h: the part's members of the shading state are the
 * record below, held by value in RtShadingState.
 */
#ifndef QUARN_SH_EXECINT_H
#define QUARN_SH_EXECINT_H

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
    /* The shaders the state created itself (released at termination). */
    RtShader *ownPipeline;
    RtShader *shadowPipeline;
    RtShader *ownVertex;
    RtShader *zPlane;
    /* The material's own texture space, cached when the material is wired. */
    ShStage materialTextureSpace;
    /* Set while shaders run with the no-light hooks. */
    RtInt32 unlit;
};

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

/* Helpers the part's sources share (exec*.cpp). */
/* The prototype of a shader (the first word of the instance record). */
RtShaderPrototype *shExecPrototype(RtShader *shader);
/* Fills a stage from a shader's point-sampled (mode 2) or filtered (mode 3)
 * entry; a null shader or absent entry gives an empty stage. */
ShStage shExecStageOf(RtShader *shader, RtInt32 mode);
/* Runs a stage of the globals record (0 when it has no executor). */
RtStatus shExecRunStage(RtShadingGlobals *g, int stage);

/* The part's entries of the function table and of the name bindings, each
 * list ended by an entry with a null function (name). */
extern const ShFunction shExecFunctions[];
extern const vmstub::Binding shExecNames[];

#endif
