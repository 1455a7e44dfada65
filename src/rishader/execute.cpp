// execute.cpp - running shaders on the current shading globals, the
// projection of the texture derivatives, the default pipeline and vertex
// shaders the state holds, the part's controls and its place in the
// module's life.
#include <cstdio>
#include <cmath>
#include <cstring>

#include "quarn/rishadexec.h"
#include "quarn/risystem.h"
#include "rishader/shadint.h"


namespace {

using Entry3 = RtStatus (*)(void *, RtShadingGlobals *, void *);
using Entry4 = RtStatus (*)(void *, void *, void *, void *);

constexpr RtNat32 EVENT_TEXTURE_SPACE = 20;

double dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The result is built in a local array first, so out may be the same array as a or b.
void cross(const RtDouble a[3], const RtDouble b[3], RtDouble out[3]) {
    const RtDouble r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::memcpy(out, r, sizeof r);
}

double length(const RtDouble a[3]) { return std::sqrt(dot(a, a)); }

// Unit length in place; a zero vector stays zero.
void normalise(RtDouble a[3]) {
    const double l = length(a);
    if (l > 0)
        for (int i = 0; i < 3; ++i) a[i] /= l;
}

// Runs a shader's entry for the entry index (3 filtered, else point-sampled).
RtStatus runEntry(RtShader *shader, RtShadingGlobals *g, RtInt32 index) {
    RtFunc *entries = RiShaderGetActiveEntries(shader);
    if (!entries) return 0;
    // Only index 3 selects the second entry; any other value falls to the first. A missing entry
    // counts as success, with nothing run.
    RtFunc f = index == 3 ? entries[1] : entries[0];
    if (!f) return 0;
    void *proto = shExecPrototype(shader);
    void *block = RiShaderGetData(shader);
    if (RiShaderGetClass(shader) == RI_SHADER_CLASS_VERTEX) return reinterpret_cast<Entry4>(f)(proto, g, block, nullptr);
    return reinterpret_cast<Entry3>(f)(proto, g, block);
}

// Points a stage of the globals at a default stage of the state.
void wireStage(RtShadingGlobals *g, int stage, const ShStage &from) {
    // Without globals the default is still kept in the state's slot; only the wiring is left out.
    if (!g) return;
    g->stageExecutor[stage] = from.executor;
    g->stageArgument[stage] = from.argument;
    g->stageUserData[stage] = from.userData;
}

// All checks come before the first write, so a refused shader leaves both slot and globals as they
// were. The class must match because pipeline executors are called with three arguments and vertex
// executors with four.
RtStatus setDefault(RtShadingState *s, RtShader *shader, RtShaderClass cls, ShStage &slot, int stage) {
    if (!s || !shader || RiShaderGetClass(shader) != cls) return SH_REFUSED;
    slot = shExecStageOf(shader, 3);
    wireStage(s->globals, stage, slot);
    return 0;
}

// Makes sure the state holds a pipeline shader of the name; 2 when it
// cannot be had.
RtStatus ensurePipeline(RtShader **held, const char *name) {
    // A shader already held is kept, which lets every update call this again without creating a
    // second one.
    if (*held) return 0;
    *held = RiShaderCreate(RI_SHADER_CLASS_PIPELINE, name);
    return *held ? 0 : 2;
}

void release(RtShader **shader) {
    if (*shader) RiShaderDestroy(*shader);
    *shader = nullptr;
}

RtData shaderValue(RtShader *shader) {
    RtData d{};
    d.type = RI_TYPE_SHADER;
    d.u.ptr = shader;
    return d;
}

} // namespace

RtShaderPrototype *shExecPrototype(RtShader *shader) {
    // An instance record begins with its prototype.
    return shader ? *reinterpret_cast<RtShaderPrototype *const *>(shader) : nullptr;
}

// The user data takes the place the prototype has in runEntry, and the argument that of the data
// block. An empty stage succeeds. The call passes three arguments, so a vertex executor must go
// through RiShadingRunDefaultVertexShader instead.
RtStatus shExecRunStage(RtShadingGlobals *g, int stage) {
    RtFunc f = g->stageExecutor[stage];
    if (!f) return 0;
    return reinterpret_cast<Entry3>(f)(g->stageUserData[stage], g, g->stageArgument[stage]);
}

// The order is default pipeline, shadow pipeline, default vertex. The first and last are the
// current choices, which need not be the shaders the state created itself.
void shExecDefaultShaders(const RtShadingState *s, RtShader *out[3]) {
    out[0] = s ? s->exec.pipeline.shader : nullptr;
    out[1] = s ? s->exec.shadowPipeline : nullptr;
    out[2] = s ? s->exec.vertex.shader : nullptr;
}

// ---- The part's life -------------------------------------------------------------

RtStatus shExecPointInitialiseDefault(void *, void *, void *globals, void *) {
    auto *g = static_cast<RtShadingGlobals *>(globals);
    if (!g) return RI_NOT_STARTED;
    g->shadowRequest = 1;
    return 0;
}

RtStatus shExecPointInitialise(RtShadingState *s, RtPrim *primitive, void *polygon) {
    if (!s || !s->hooks.pointInitialise) return 0;
    return reinterpret_cast<ShPointInitialiseHook>(s->hooks.pointInitialise)(primitive, polygon, s->globals,
                                                                              nullptr);
}

RtStatus shExecStart(RtShadingState *s) {
    // Only empty hooks are filled, so one installed before the start is kept.
    if (!s->hooks.polygon) s->hooks.polygon = (RtFunc)RiShadingSetPolygonDefault;
    if (!s->hooks.pointInitialise) {
        const ShPointInitialiseHook hook = shExecPointInitialiseDefault;
        s->hooks.pointInitialise = reinterpret_cast<RtFunc>(hook);
    }
    // The definitions run before any shader is created by name: the vertex shader just below, the
    // two pipelines later in shExecUpdate.
    RiShadingDefineShadowPipeline();
    RiShadingDefineDefaultPipelines();
    RiShadingDefineDefaultVertex();
    RtStatus st = 0;
    if (!s->exec.ownVertex) {
        s->exec.ownVertex = RiShaderCreate(RI_SHADER_CLASS_VERTEX, "default");
        // A failed creation is reported as bit 2, yet the part still counts as started.
        if (!s->exec.ownVertex) st |= 2;
        else setDefault(s, s->exec.ownVertex, RI_SHADER_CLASS_VERTEX, s->exec.vertex, RI_STAGE_VERTEX);
    }
    s->exec.started = 1;
    return st;
}

RtStatus shExecUpdate(RtShadingState *s) {
    RtStatus st = ensurePipeline(&s->exec.ownPipeline, "default");
    st |= ensurePipeline(&s->exec.shadowPipeline, "shadow map");
    // The own pipeline becomes the default only while none is set, so a pipeline chosen by a
    // caller survives later updates.
    if (s->exec.ownPipeline && !s->exec.pipeline.shader)
        setDefault(s, s->exec.ownPipeline, RI_SHADER_CLASS_PIPELINE, s->exec.pipeline, RI_STAGE_PIPELINE);
    return st;
}

RtStatus shExecTerminate(RtShadingState *s) {
    // A copy shares the shaders of its original, so only the original may destroy them.
    if (s->isCopy) return 0;
    release(&s->exec.ownVertex);
    release(&s->exec.ownPipeline);
    release(&s->exec.shadowPipeline);
    // Clears the stages too, since they may still point into the destroyed shaders. A default
    // supplied by a caller is merely forgotten here, not destroyed.
    s->exec = ShExec{};
    return 0;
}

// A thread's copy shares the state's shaders (read only while shading).
RtStatus shExecCopy(RtShadingState *copy, const RtShadingState *) {
    copy->exec.materialTextureSpace = ShStage{};
    return 0;
}

RtStatus shExecFree(RtShadingState *) { return 0; }

RtStatus shExecControlSet(RtShadingState *s, RtControlId id, const RtData *value) {
    switch (id) {
    case RI_CONTROL_SHADING_DEFAULT_PIPELINE:
    case RI_CONTROL_SHADING_DEFAULT_VERTEX: {
        // A generic pointer is accepted as well, but it must really point at a shader, because
        // setDefault asks for its class. A null pointer is refused, so a default cannot be cleared
        // this way.
        if (value->type != RI_TYPE_SHADER && value->type != RI_TYPE_GENERICPTR) return SH_REFUSED;
        auto *shader = static_cast<RtShader *>(value->u.ptr);
        return id == RI_CONTROL_SHADING_DEFAULT_PIPELINE
                   ? setDefault(s, shader, RI_SHADER_CLASS_PIPELINE, s->exec.pipeline, RI_STAGE_PIPELINE)
                   : setDefault(s, shader, RI_SHADER_CLASS_VERTEX, s->exec.vertex, RI_STAGE_VERTEX);
    }
    default: return SH_NOT_MINE;
    }
}

RtStatus shExecControlGet(RtShadingState *s, RtControlId id, RtData *value) {
    switch (id) {
    case RI_CONTROL_SHADING_DEFAULT_PIPELINE: *value = shaderValue(s->exec.pipeline.shader); return 0;
    case RI_CONTROL_SHADING_DEFAULT_VERTEX: *value = shaderValue(s->exec.vertex.shader); return 0;
    default: return SH_NOT_MINE;
    }
}

RtStatus shExecShadowPass(RtShadingState *s) {
    // The shadow-map variant of the point-initialise hook marks hits that
    // are not opaque enough as seeing nothing; it runs the saved hook first.
    RtStatus st = 0;
    // The hook is saved before it is replaced, because the replacement calls the saved one for
    // each point.
    s->shadows.savedPointInitialise = s->hooks.pointInitialise;
    s->hooks.pointInitialise = (RtFunc)shShadowPassPointInitialise;
    if (!s->exec.shadowPipeline) st |= ensurePipeline(&s->exec.shadowPipeline, "shadow map");
    // Taken before setDefault overwrites the slot with the shadow pipeline.
    const ShStage saved = s->exec.pipeline;
    const RtStatus selected =
        s->exec.shadowPipeline
            ? setDefault(s, s->exec.shadowPipeline, RI_SHADER_CLASS_PIPELINE, s->exec.pipeline, RI_STAGE_PIPELINE)
            : SH_REFUSED;
    // The pass runs only with the shadow pipeline in place; if it could not be created, st already
    // holds 2.
    if (!RI_STATUS_FAILED(selected)) st |= RiExecute(0x880064u);
    // setDefault changed both the slot and the globals, so both are put back, whatever status the
    // pass gave.
    s->exec.pipeline = saved;
    wireStage(s->globals, RI_STAGE_PIPELINE, saved);
    s->hooks.pointInitialise = s->shadows.savedPointInitialise;
    s->shadows.savedPointInitialise = nullptr;
    return st;
}

RtStatus shShaderExecuteIn(RtShadingState *s, RtShader *shader) {
    if (!shader) return 0;
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return RI_NOT_STARTED;
    const RtShaderClass cls = RiShaderGetClass(shader);
    if (cls == RI_SHADER_CLASS_VERTEX) return RI_SHADER_EXECUTE_VERTEX; // not run, nothing changed
    // Points the derivatives back at the globals' own storage, so a redirection left by an earlier
    // shader does not reach this one. Vertex shaders have returned before this.
    g->dPds = g->dPdsStore;
    g->dPdt = g->dPdtStore;
    switch (cls) {
    case RI_SHADER_CLASS_REFLECTANCE: {
        // The lights of the point are evaluated afresh for the shader.
        RiShadingTerminateLights();
        const RtStatus st = runEntry(shader, g, s->entryIndex);
        // Done again after the run, with the shader's status held in st, so that its lights are
        // not carried over to the next shader.
        RiShadingTerminateLights();
        return st;
    }
    case RI_SHADER_CLASS_TEXTURE_SPACE: {
        RtStatus st = runEntry(shader, g, s->entryIndex);
        // The projection comes after the shader so that it works on the derivatives the shader
        // leaves, and before the event so that handlers see the projected ones.
        st |= RiShadingProjectSTDerivatives(shader, static_cast<RtTransform *>(g->transform), g->N, g->dPds, g->dPdt,
                                            &g->ds, &g->dt);
        RiEventSignal(EVENT_TEXTURE_SPACE, nullptr);
        return st;
    }
    default: return runEntry(shader, g, s->entryIndex);
    }
}

extern "C" {

RtStatus RiShadingSetDefaultPipeline(RtShader *shader) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    return setDefault(s, shader, RI_SHADER_CLASS_PIPELINE, s->exec.pipeline, RI_STAGE_PIPELINE);
}

RtStatus RiShadingSetDefaultVertex(RtShader *shader) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    return setDefault(s, shader, RI_SHADER_CLASS_VERTEX, s->exec.vertex, RI_STAGE_VERTEX);
}

// ---- Running shaders ----------------------------------------------------------------

RtStatus RiShaderExecute(RtShader *shader) { return shShaderExecuteIn(shStateInPlace(), shader); }

RtStatus RiShaderExecuteExtended(RtShader *shader, void *vertex, void *datum) {
    // Shaders of other classes, and null, take the ordinary path, where vertex and datum are
    // ignored.
    if (!shader || RiShaderGetClass(shader) != RI_SHADER_CLASS_VERTEX) return RiShaderExecute(shader);
    RtFunc *entries = RiShaderGetActiveEntries(shader);
    // Vertex shaders use the second entry whatever the state's entry index is, and vertex is
    // passed where other shaders get the globals.
    if (!entries || !entries[1]) return 0;
    return reinterpret_cast<Entry4>(entries[1])(shExecPrototype(shader), vertex, RiShaderGetData(shader), datum);
}

RtStatus RiShadingRunDefaultVertexShader(RtShadingGlobals *globals, void *vertex) {
    RtShadingState *s = shState();
    if (!s || !globals) return SH_REFUSED;
    const ShStage &v = s->exec.vertex;
    // With no default vertex shader this succeeds and leaves the vertex untouched.
    if (!v.executor) return 0;
    return reinterpret_cast<Entry4>(v.executor)(v.userData, globals, v.argument, vertex);
}

// Turns the s and t derivatives into tangents perpendicular to N. On entry and on return each
// derivative is split into a direction and a length, dPds with ds and dPdt with dt; all four are
// overwritten.
RtStatus RiShadingProjectSTDerivatives(RtShader *textureSpace, RtTransform *transform, const RtDouble N[3],
                                       RtDouble dPds[3], RtDouble dPdt[3], RtDouble *ds, RtDouble *dt) {
    if (!N || !dPds || !dPdt || !ds || !dt) return SH_REFUSED;
    RtDouble a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = dPds[i] * *ds;
        b[i] = dPdt[i] * *dt;
    }
    // Starts at 0, so the transform applies unless the shader sets bit 0 of these flags. Without a
    // texture-space shader the derivatives are taken as they are.
    RtBitfield flags5 = 0;
    if (textureSpace) RiShaderGetFlags(textureSpace, 5, &flags5);
    if (transform && textureSpace && !(flags5 & 1)) {
        RtDouble ta[3], tb[3];
        RiTransformVector(ta, a, transform);
        RiTransformVector(tb, b, transform);
        std::memcpy(a, ta, sizeof ta);
        std::memcpy(b, tb, sizeof tb);
    }
    RtDouble K[3];
    cross(a, b, K);
    double B = dot(K, N);
    // K is as long as the area the two derivatives span, so B is also tiny for very small
    // footprints: lengths of 0.0005 at right angles give at most 2.5e-7 with a unit N, and take
    // this branch even when they are perpendicular to N.
    if (std::fabs(B) < 1e-6) {
        // N lies in the derivatives' plane: nudge the derivative that leans
        // more towards N out of the plane.
        normalise(K);
        const double la = length(a), lb = length(b);
        // Dividing by the length compares how far each leans towards N, not how long it is. On a
        // tie b is moved.
        const double pa = la != 0 ? dot(N, a) / la : dot(N, a);
        const double pb = lb != 0 ? dot(N, b) / lb : dot(N, b);
        RtDouble *moved = std::fabs(pa) > std::fabs(pb) ? a : b;
        // The nudge is a twentieth of the moved derivative's own length. If the derivatives are
        // parallel, K is zero, nothing moves, B stays 0 and the projection below is skipped.
        const double step = 0.05 * (moved == a ? la : lb);
        for (int i = 0; i < 3; ++i) moved[i] += step * K[i];
        cross(a, b, K);
        B = dot(K, N);
    }
    if (B != 0) {
        // Each derivative slides along K, not along N, until its dot product with N is 0. For N =
        // (0,0,1), a = (1,0,1) and b = (0,1,0), K is (-1,0,1) and B is 1; fa is 1, so a becomes
        // (2,0,0), while b stays. The results are ds = 2 and dPds = (1,0,0).
        const double fa = dot(N, a) / B, fb = dot(N, b) / B;
        for (int i = 0; i < 3; ++i) {
            a[i] -= fa * K[i];
            b[i] -= fb * K[i];
        }
    }
    *ds = length(a);
    *dt = length(b);
    // Must follow the two length assignments, which would otherwise read 1. A derivative of zero
    // length stays zero.
    normalise(a);
    normalise(b);
    std::memcpy(dPds, a, sizeof a);
    std::memcpy(dPdt, b, sizeof b);
    return 0;
}

} // extern "C"
