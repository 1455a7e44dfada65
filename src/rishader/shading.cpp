// shading.cpp - wiring a primitive's material into the shading globals as
// pipeline stages, polygon set-up, the shading of vertices and ray hits, the
// texture-coordinate needs of a primitive, the unlit evaluation of a
// reflectance shader and the colour that saturates a pixel.
#include <cmath>
#include <cstring>

#include "quarn/rishadexec.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "rishader/shadint.h"
#include "rishader/eyerayint.h"
#include "rishader/eyevertex.h"
#include "rishader/polycurrent.h"
#include "rishader/polyprop.h"
#include "rigeom/vertexget.h"
#include "rigeom/vertexplan.h"

// Functions of other parts of the shading module.

namespace {

using Entry3 = RtStatus (*)(void *, RtShadingGlobals *, void *);
using Entry4 = RtStatus (*)(void *, RtShadingGlobals *, void *, void *);
using PolygonHook = RtStatus (*)(RtPrim *, void *);
using TransformHook = RtNat32 (*)(RtTransform *);

enum : RtNat32 {
    EVENT_EYE_BEFORE = 3, EVENT_EYE_AFTER = 4, EVENT_BACK_BEFORE = 5, EVENT_BACK_AFTER = 6,
    EVENT_VERTEX_BEFORE = 11, EVENT_VERTEX_AFTER = 12, EVENT_POLYGON = 13
};
constexpr RtInt32 SAMPLE_IMAGE = 5;
constexpr RtPrimFlag PRIM_INVERSE_TONE = 0x80000000u;
constexpr RtPrimFlag PRIM_FLAG_40000000 = 0x40000000u;

// The vertex properties whose offsets the globals cache, in slot order.
const RtPropertyId VERTEX_PROPERTIES[13] = {RI_VERT_WORLD,       RI_VERT_COLOUR,      RI_VERT_TRANSPARENCY,
                                            RI_VERT_NORMAL,      RI_VERT_TEXCOORDS,   RI_VERT_PARAMCOORDS,
                                            RI_VERT_PARAMCHANGE, RI_VERT_PARAMDERIVS, 1044, 1045, 1046, 1047, 1048};
enum { V_WORLD, V_COLOUR, V_TRANSPARENCY, V_NORMAL, V_TEXCOORDS };

double dot(const RtDouble a[3], const RtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void setStage(RtShadingGlobals *g, int stage, const ShStage &st) {
    g->stageExecutor[stage] = st.executor;
    g->stageArgument[stage] = st.argument;
    g->stageUserData[stage] = st.userData;
}

void clearStage(RtShadingGlobals *g, int stage) { setStage(g, stage, ShStage{}); }

// The constant method's colour stage: the material's average colour.
RtStatus averageColour(void *, RtShadingGlobals *g, void *material) {
    return RiMaterialGetAverageColour(static_cast<RtMaterial *>(material), g->Co);
}

// The material's own pipeline or vertex shader's entry, else the default.
ShStage ownOrDefault(RtShader *own, RtInt32 mode, const ShStage &fallback) {
    ShStage st = shExecStageOf(own, mode);
    return st.executor ? st : fallback;
}

bool hasVertexProperty(RtPrim *prim, RtPropertyId id) {
    return prim && prim->contents && RiContentsFindOffset(prim->contents, id) >= 0;
}

// The state's "z plane" texture space, made and reset on first use. It is
// the state's default texture space, which the materials part keeps and
// releases.
RtShader *zPlane(RtShadingState *s) {
    // A worker thread only reads what the image set-up made (or could not).
    if (RiThreadSelf() != RiThreadMain()) {
        RtShadingState *owner = shMainState();
        return (owner ? owner : s)->materials.defaultTextureSpace;
    }
    return shZPlaneMake(s);
}

// The eye-ray operation the per-image set-up installs (the perspective one
// runs in place, on the state the caller holds).
__attribute__((always_inline)) inline void eyeRay(RtShadingState *s, RtPrim *prim, void *vertex) {
    if (s->setup.eyeRay == shEyeRayPerspective) {
        if (RtShadingGlobals *g = s->globals) sheye::perspective(s, g, prim, vertex);
    } else if (s->setup.eyeRay) {
        s->setup.eyeRay(prim, vertex);
    }
}

// Whether a handler may listen to one of the events above on the calling
// thread's state s (the event table made, and the event's list not empty).
bool listened(RtShadingState *s, RtNat32 event) {
    const ShEventTable *t = s->events.table;
    return t && (event >= RI_EVENT_COUNT || t->heads[event]);
}

// RiEventSignal of one of the events above, on the calling thread's state s
// the caller looked up already.
RtStatus signalIn(RtShadingState *s, RtNat32 event, void *datum) {
    if (!s->events.table) return RI_NOT_STARTED;
    // An event no handler listens to answers 0, as firing it would: most
    // shades have none, and skip the call.
    if (!listened(s, event)) return 0;
    return RiEventHandlersFire(s, event, datum);
}

// The handlers of the polygon event fired with the record {prim, poly}
// (out of line: the set-up's fast path keeps no frame for the record).
__attribute__((noinline)) RtStatus firePolygon(RtShadingState *s, RtPrim *prim, void *poly) {
    void *record[2] = {prim, poly};
    return RiEventHandlersFire(s, EVENT_POLYGON, record);
}

// signalIn of the polygon event for the polygon poly of prim.
__attribute__((always_inline)) inline RtStatus signalPolygon(RtShadingState *s, RtPrim *prim, void *poly) {
    if (!s->events.table) return RI_NOT_STARTED;
    if (!listened(s, EVENT_POLYGON)) return 0;
    return firePolygon(s, prim, poly);
}

// The direction of the ray whose hit is being shaded on this thread, while
// its polygon is set up; null otherwise.
thread_local const RtDouble *t_hitRay = nullptr;

// The tag in a primitive's block at the tag offset of the set-up p (0 where
// there is none), the offset found for the primitive's contents.
inline RtNat32 tagAtOffset(const ShSetup &p, const RtPrim *prim) {
    RtNat32 t = 0;
    if (p.tagOffset >= 0 && prim->block) std::memcpy(&t, static_cast<const char *>(prim->block) + p.tagOffset, sizeof t);
    return t;
}

// RiPrimitiveGetTag(prim) for a primitive (set): the tag read from the
// primitive's block at the offset its contents give it, found once for the
// contents of the primitives that follow one another. The offsets of the
// primitive's material and transform are found with it, for the set-up of
// the primitive's polygon that follows.
RtNat32 primitiveTagIn(RtShadingState *s, const RtPrim *prim) {
    ShSetup &p = s->setup;
    if (!prim->contents || prim->contents != p.tagContents) {
        p.tagOffset = RiContentsFindOffset(prim->contents, RI_PROP_TAG);
        p.materialOffset = RiContentsFindOffset(prim->contents, RI_PROP_MATERIAL);
        p.transformOffset = RiContentsFindOffset(prim->contents, RI_PROP_TRANSFORM);
        p.tagContents = prim->contents;
    }
    return tagAtOffset(p, prim);
}

// The pointer a primitive's block holds at offset off (not negative; the
// block not null): a pointer-valued primitive property read where the
// property would answer its address.
void *primitiveBlockPointer(const RtPrim *prim, RtInt32 off) {
    void *v = nullptr;
    std::memcpy(&v, static_cast<const char *>(prim->block) + off, sizeof v);
    return v;
}

// Whether the vertex normals of the polygon, summed, point to the side
// opposite to the plane normal n.
bool normalsOppose(RtShadingState *s, RtPrim *prim, void *poly, RtInt32 normalOffset, const RtDouble n[3]) {
    const void *refs = shPolygonProperty(s, prim, poly, RI_POLY_VREFS, 1);
    if (!refs) return false;
    RtGeomReference *start = nullptr;
    std::memcpy(&start, refs, sizeof start);
    RtDouble sum[3] = {0, 0, 0};
    size_t count = 0;
    for (RtGeomReference *r = start; r && r->entity && count < (1u << 20); ++count) {
        const auto *v = reinterpret_cast<const RtDouble *>(static_cast<const char *>(r->entity) + normalOffset);
        for (int k = 0; k < 3; ++k) sum[k] += v[k];
        r = r->next;
        if (r == start) break;
    }
    return dot(sum, n) < 0;
}

// Whether the polygon of plane normal n (the globals' "Ng") and offset d
// (n.x + d = 0) is seen from behind. The incident direction decides; it
// must be one that reaches the polygon: the ray being shaded, or, for image
// samples of a perspective view, the eye's side of the plane (the eye ray
// the set-up may compute from the image position is not always one through
// the polygon, nor is the direction a previous point left behind).
bool seenFromBehind(RtShadingState *s, const RtShadingGlobals *g, RtDouble d) {
    if (t_hitRay) return dot(t_hitRay, g->Ng) > 0;
    if (g->sample_type == SAMPLE_IMAGE && s->setup.perspective) {
        if (const auto *eye = static_cast<const RtDouble *>(shViewParam(s, 4))) return dot(eye, g->Ng) + d < 0;
    }
    return dot(g->unitI, g->Ng) > 0;
}

RtStatus runVertexStage(RtShadingGlobals *g, void *vertex) {
    RtFunc f = g->stageExecutor[RI_STAGE_VERTEX];
    if (!f) return 0;
    return reinterpret_cast<Entry4>(f)(g->stageUserData[RI_STAGE_VERTEX], g, g->stageArgument[RI_STAGE_VERTEX], vertex);
}

double doubleControl(RtControlId id, double fallback) {
    RtData d{};
    if (RiControlGet(id, &d) != 0) return fallback;
    return d.type == RI_TYPE_FLOAT || d.type == RI_TYPE_DOUBLE ? d.u.d : fallback;
}

bool booleanControl(RtControlId id, bool fallback) {
    RtData d{};
    if (RiControlGet(id, &d) != 0) return fallback;
    return d.u.n32 != 0;
}

// Makes the state's vertex buffer big enough for a vertex of the contents.
bool vertexBufferFor(RtShadingState *s, RtContents *contents) {
    if (s->vertexBufferContents == contents && s->vertexBuffer) return true;
    const RtNat32 size = RiContentsGetEntitySize(contents, RI_KINDS_VERTEX);
    if (size > s->vertexBufferSize || !s->vertexBuffer) {
        void *bigger = RiAllocate(size > 512 ? size : 512);
        if (!bigger) return false;
        RiDeallocate(s->vertexBuffer);
        s->vertexBuffer = bigger;
        s->vertexBufferSize = size > 512 ? size : 512;
    }
    std::memset(s->vertexBuffer, 0, s->vertexBufferSize);
    s->vertexBufferContents = contents;
    return true;
}

// Whether a shader (or a shader among its shader-valued arguments, when
// they ask for it in flag word 4) uses "u" or "v".
bool usesUV(RtShader *shader, int depth) {
    if (!shader || depth > 16) return false;
    if (RiShaderGetGlobalUse(shader, "u") > 0 || RiShaderGetGlobalUse(shader, "v") > 0) return true;
    const RtNat32 n = RiShaderGetArgCount(shader);
    for (RtNat32 i = 0; i < n; ++i) {
        RtData d{};
        if (RiShaderGetArgByIndex(shader, i, &d) != 0 || d.type != RI_TYPE_SHADER || !d.u.ptr) continue;
        auto *inner = static_cast<RtShader *>(d.u.ptr);
        RtBitfield f4 = 0;
        RiShaderGetFlags(inner, 4, &f4);
        if ((f4 & 0x10u) && usesUV(inner, depth + 1)) return true;
    }
    return false;
}

// A pointer-valued property of a primitive (the property answers the
// address of its value).
void *primitivePointer(RtPrim *prim, RtPropertyId id) {
    RtData d{};
    return RiPrimitiveGetProperty(prim, id, &d) == 0 && d.u.ptr ? *static_cast<void **>(d.u.ptr) : nullptr;
}

void setVertexColour(RtPrim *prim, void *vertex, const RtDouble colour[3]) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = const_cast<RtDouble *>(colour);
    RiVertexSetProperty(prim, vertex, RI_VERT_COLOUR, &d);
}

} // namespace

__attribute__((noinline)) const void *shPolygonPropertyAsked(RtShadingState *s, RtPrim *prim, void *poly,
                                                              RtPropertyId id, int which, RtInt32 off) {
    RtInt32 &held = s->setup.polygonHeld[which];
    RtData d{};
    const bool answered = RiPolygonGetProperty(prim, poly, id, &d) == 0 && d.u.ptr;
    if (poly && off >= 0 && held == 0) held = answered && d.u.ptr == static_cast<char *>(poly) + off ? 1 : -1;
    return answered ? d.u.ptr : nullptr;
}

extern "C" {

RtStatus RiShadingCacheVertexOffsets(RtShadingGlobals *g, RtContents *contents) {
    if (!g) return SH_REFUSED;
    for (int i = 0; i < 13; ++i)
        g->vertexOffsets[i] = contents ? RiContentsFindOffset(contents, VERTEX_PROPERTIES[i]) : -1;
    g->contentsKey = contents;
    return 0;
}

RtStatus RiShadingWireMaterial(RtPrim *prim, RtMaterial *material, RtShader *textureSpace, RtShadingState *s,
                               RtInt32 allowZPlane) {
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return SH_REFUSED;
    if (!material) material = RiPrimitiveGetMaterial(prim);
    g->material = material;
    g->phong_power = g->specular_power = 0;
    RtShader *colour = RiMaterialGetShader(material, RI_SHADER_CLASS_COLOUR);
    RtShader *reflectance = RiMaterialGetShader(material, RI_SHADER_CLASS_REFLECTANCE);
    RtShader *transparency = RiMaterialGetShader(material, RI_SHADER_CLASS_TRANSPARENCY);
    RtShader *displacement = RiMaterialGetShader(material, RI_SHADER_CLASS_DISPLACEMENT);
    RtShader *own = RiMaterialGetTextureSpace(material);
    bool needs = false;
    for (RtShader *sh : {colour, displacement, transparency, reflectance})
        if (sh && RiShaderNeedsTextureSpace(sh)) needs = true;
    RtShader *ts = nullptr;
    if (needs) {
        ts = textureSpace ? textureSpace : RiPrimitiveGetTextureSpace(prim);
        if (!ts && allowZPlane && !hasVertexProperty(prim, RI_VERT_TEXCOORDS)) ts = zPlane(s);
    }
    g->textureSpaceShader = ts;
    s->exec.materialTextureSpace = ShStage{};
    for (int stage = 0; stage < 6; ++stage) clearStage(g, stage);
    g->overrideExecutor = nullptr;
    g->overridePrivateData = nullptr;
    g->overridePrototype = nullptr;
    for (int w = 0; w < 4; ++w) {
        g->wrappedExecutor[w] = nullptr;
        g->wrappedArgument[w] = nullptr;
        g->wrappedUserData[w] = nullptr;
    }
    s->exec.overrides = nullptr;
    s->exec.allOverride = nullptr;
    const RtShader *pipelineOwn = RiMaterialGetShader(material, RI_SHADER_CLASS_PIPELINE);
    const RtShader *vertexOwn = RiMaterialGetShader(material, RI_SHADER_CLASS_VERTEX);
    switch (s->method) {
    case RI_SHADING_METHOD_CONSTANT: {
        ShStage c{};
        c.executor = (RtFunc)averageColour;
        c.argument = material;
        setStage(g, RI_STAGE_COLOUR, c);
        setStage(g, RI_STAGE_REFLECTANCE, shExecStageOf(reflectance, 2));
        setStage(g, RI_STAGE_PIPELINE, s->exec.pipeline);
        setStage(g, RI_STAGE_VERTEX, s->exec.vertex);
        break;
    }
    case RI_SHADING_METHOD_POINT: {
        setStage(g, RI_STAGE_COLOUR, shExecStageOf(colour, 2));
        setStage(g, RI_STAGE_REFLECTANCE, shExecStageOf(reflectance, 2));
        RtBitfield f1 = 0;
        if (transparency) RiShaderGetFlags(transparency, 1, &f1);
        if (f1) setStage(g, RI_STAGE_TRANSPARENCY, shExecStageOf(transparency, 2));
        // Displacement is enabled on every material (the flag is set at
        // creation and nothing clears it).
        setStage(g, RI_STAGE_DISPLACEMENT, shExecStageOf(displacement, 2));
        if (ts) setStage(g, RI_STAGE_TEXTURE_SPACE, shExecStageOf(ts, 2));
        if (own) s->exec.materialTextureSpace = shExecStageOf(own, 2);
        setStage(g, RI_STAGE_PIPELINE, ownOrDefault(const_cast<RtShader *>(pipelineOwn), 2, s->exec.pipeline));
        setStage(g, RI_STAGE_VERTEX, ownOrDefault(const_cast<RtShader *>(vertexOwn), 2, s->exec.vertex));
        break;
    }
    case RI_SHADING_METHOD_FILTERED: {
        if (g->sample_type == SAMPLE_IMAGE) {
            shExecApplyOverrides(s, g, material);
        } else {
            setStage(g, RI_STAGE_COLOUR, shExecStageOf(colour, 3));
            setStage(g, RI_STAGE_REFLECTANCE, shExecStageOf(reflectance, 3));
            setStage(g, RI_STAGE_DISPLACEMENT, shExecStageOf(displacement, 3));
            setStage(g, RI_STAGE_TRANSPARENCY, shExecStageOf(transparency, 3));
        }
        if (ts) setStage(g, RI_STAGE_TEXTURE_SPACE, shExecStageOf(ts, 3));
        if (own) s->exec.materialTextureSpace = shExecStageOf(own, 3);
        setStage(g, RI_STAGE_PIPELINE, ownOrDefault(const_cast<RtShader *>(pipelineOwn), 3, s->exec.pipeline));
        setStage(g, RI_STAGE_VERTEX, ownOrDefault(const_cast<RtShader *>(vertexOwn), 3, s->exec.vertex));
        break;
    }
    default: break;
    }
    return 0;
}

} // extern "C"

namespace {

// RiShadingSetPolygonDefault on the calling thread's state s, its globals g
// and a primitive (not null) whose tag the caller read.
RtStatus setPolygonTagged(RtShadingState *s, RtShadingGlobals *g, RtPrim *prim, void *poly, RtNat32 tag) {
    RtStatus st = 0;
    bool rewire = true;
    if (prim == g->prim && tag != 0 && tag == g->primitiveTag) {
        rewire = false;
        if (poly == g->poly) return signalPolygon(s, prim, poly);
    }
    g->poly = poly;
    if (rewire) {
        g->prim = prim;
        if (g->contentsKey != prim->contents) RiShadingCacheVertexOffsets(g, prim->contents);
        // The transform and the material are read at their offsets in the
        // primitive's block, which the tag read just before found for its
        // contents; the properties are asked where the block holds none.
        const ShSetup &p = s->setup;
        const bool held = prim->block != nullptr;
        RtTransform *t = held && p.transformOffset >= 0
                             ? static_cast<RtTransform *>(primitiveBlockPointer(prim, p.transformOffset))
                             : RiPrimitiveGetTransform(prim);
        RtMaterial *m = held && p.materialOffset >= 0
                            ? static_cast<RtMaterial *>(primitiveBlockPointer(prim, p.materialOffset))
                            : RiPrimitiveGetMaterial(prim);
        if (t && s->hooks.transform) reinterpret_cast<TransformHook>(s->hooks.transform)(t);
        g->transform = t;
        const RtPrimFlag f = prim->flags;
        g->receivesShadows = (f & RI_PRIM_NO_RECEIVE) ? 0 : 1;
        g->twoSided = (f & RI_PRIM_TWO_SIDED) ? 1 : 0;
        g->primFlag40000000 = (f & PRIM_FLAG_40000000) ? 1 : 0;
        if (g->vertexOffsets[V_TRANSPARENCY] < 0) g->Ti = s->black;
        if (g->vertexOffsets[V_COLOUR] < 0) g->Ci = s->black;
        g->primitiveTag = tag;
        st |= RiShadingWireMaterial(prim, m, nullptr, s, 1);
    }
    g->dPds = g->dPdsStore;
    g->dPdt = g->dPdtStore;
    // Image samples take their eye ray here when the set-up asks for it.
    if (g->sample_type == SAMPLE_IMAGE && s->setup.eyeRayUse) eyeRay(s, nullptr, nullptr);
    RtDouble offset = 0;
    // The property answers the address of the polygon's plane.
    if (const void *plane = shPolygonProperty(s, prim, poly, RI_POLY_PLANE, 0)) {
        std::memcpy(g->Ng, plane, sizeof g->Ng);
        offset = static_cast<const RtDouble *>(plane)[3];
    }
    if (g->twoSided) {
        // The front of a two-sided polygon is the side its vertex normals
        // point to: meshes whose triangles are wound either way (as
        // triangulated CAD faces often are) keep one front per surface.
        if (g->vertexOffsets[V_NORMAL] >= 0 && normalsOppose(s, prim, poly, g->vertexOffsets[V_NORMAL], g->Ng)) {
            for (double &c : g->Ng) c = -c;
            offset = -offset;
        }
        g->reverse = seenFromBehind(s, g, offset) ? 1 : 0;
        if (g->reverse)
            for (double &c : g->Ng) c = -c;
    } else {
        g->reverse = 0;
    }
    if (s->controls.solidMode == 0) g->inside_solid = g->reverse;
    g->xs = g->ys = -1;
    if (g->vertexOffsets[V_NORMAL] < 0) {
        g->N = g->NStore;
        std::memcpy(g->NStore, g->Ng, sizeof g->NStore);
    }
    g->orientation = 1;
    RtDouble lengths[2], vectors[6];
    if (g->vertexOffsets[V_TEXCOORDS] >= 0 &&
        !RI_STATUS_FAILED(RiShadingGetPolygonSTDerivatives(prim, poly, g->Ng, lengths, vectors))) {
        std::memcpy(g->dPdsStore, vectors, sizeof g->dPdsStore);
        std::memcpy(g->dPdtStore, vectors + 3, sizeof g->dPdtStore);
        g->ds = lengths[0];
        g->dt = lengths[1];
    } else {
        std::memcpy(g->dPdsStore, s->defaultdPds, sizeof g->dPdsStore);
        std::memcpy(g->dPdtStore, s->defaultdPdt, sizeof g->dPdtStore);
        g->ds = g->dt = 1;
    }
    st |= signalPolygon(s, prim, poly);
    return st;
}

// RiShadingSetPolygonDefault on the calling thread's state s.
RtStatus setPolygonDefaultIn(RtShadingState *s, RtPrim *prim, void *poly) {
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return RI_NOT_STARTED;
    if (!prim) return signalPolygon(s, prim, poly);
    return setPolygonTagged(s, g, prim, poly, primitiveTagIn(s, prim));
}

} // namespace

namespace {

// RiShadingInitialisePolygon on the calling thread's state s (not null),
// compiled into the ray-hit shade, which holds the state already.
__attribute__((always_inline)) inline RtStatus initialisePolygonIn(RtShadingState *s, RtPrim *prim, void *poly) {
    // The default set-up is handed the state looked up here.
    const RtFunc hook = s->hooks.polygon;
    if (!hook || hook == (RtFunc)RiShadingSetPolygonDefault) {
        // Renderers set the polygon up again for every sample of it: the
        // polygon already current (same primitive, same tag) only signals,
        // which is checked here before the set-up's other work. The tag read
        // for that is the one the set-up takes.
        RtShadingGlobals *g = s->globals;
        if (!g || !prim) return setPolygonDefaultIn(s, prim, poly);
        const RtNat32 tag = primitiveTagIn(s, prim);
        if (prim == g->prim && poly == g->poly && tag != 0 && tag == g->primitiveTag)
            return signalPolygon(s, prim, poly);
        return setPolygonTagged(s, g, prim, poly, tag);
    }
    return reinterpret_cast<PolygonHook>(hook)(prim, poly);
}

} // namespace

extern "C" {

RtStatus RiShadingInitialisePolygon(RtPrim *prim, void *poly) {
    RtShadingState *s = shStateInPlace();
    if (!s) return RI_NOT_STARTED;
    return initialisePolygonIn(s, prim, poly);
}

RtStatus RiShadingSetPolygonDefault(RtPrim *prim, void *poly) { return setPolygonDefaultIn(shState(), prim, poly); }

} // extern "C"

bool riPolygonSetUpCurrent(const RtShadingGlobals *g, RtPrim *prim, void *poly) {
    // The tests of initialisePolygonIn's path for a polygon already current,
    // where every one of its reads would leave the state as it is: the tag
    // is read only where primitiveTagIn would not find the offsets again,
    // and the polygon event has its table and no handler.
    RtShadingState *s = shStateInPlace();
    if (!s || !g || s->globals != g || !prim) return false;
    const RtFunc hook = s->hooks.polygon;
    if (hook && hook != (RtFunc)RiShadingSetPolygonDefault) return false;
    if (prim != g->prim || poly != g->poly) return false;
    const ShSetup &p = s->setup;
    if (!prim->contents || prim->contents != p.tagContents) return false;
    const RtNat32 tag = tagAtOffset(p, prim);
    if (tag == 0 || tag != g->primitiveTag) return false;
    return s->events.table && !listened(s, EVENT_POLYGON);
}

extern "C" {

RtStatus RiShadingSetPrimitive(RtPrim *prim, RtMaterial *material, RtShader *textureSpace, RtNat32 flags) {
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return RI_NOT_STARTED;
    if (!prim) {
        g->prim = nullptr;
        g->poly = nullptr;
        return 0;
    }
    RtStatus st = 0;
    if (prim != g->prim) {
        g->prim = prim;
        g->poly = nullptr;
        if (RtTransform *t = RiPrimitiveGetTransform(prim)) g->transform = t;
        const RtPrimFlag f = prim->flags;
        g->receivesShadows = (f & RI_PRIM_NO_RECEIVE) ? 0 : 1;
        g->twoSided = (f & RI_PRIM_TWO_SIDED) ? 1 : 0;
        g->primFlag40000000 = (f & PRIM_FLAG_40000000) ? 1 : 0;
        st |= RiShadingWireMaterial(prim, material, textureSpace, s, 0);
    }
    if (flags & 4u) {
        RtDouble k[3];
        const RtDouble *a = g->dPds, *b = g->dPdt;
        k[0] = a[1] * b[2] - a[2] * b[1];
        k[1] = a[2] * b[0] - a[0] * b[2];
        k[2] = a[0] * b[1] - a[1] * b[0];
        g->orientation = dot(k, g->Ng) < 0 ? 1 : 0;
    } else {
        g->orientation = 1;
    }
    if (!g->twoSided) g->reverse = 0;
    return st;
}

} // extern "C"

namespace {

// RiShadingShadeVertex on the calling thread's state s (compiled into each
// caller: the eye-vertex shade runs it for every shaded point).
__attribute__((always_inline)) inline RtStatus shadeVertexIn(RtShadingState *s, RtPrim *prim, void *vertex) {
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g) return RI_NOT_STARTED;
    void *record[1] = {vertex};
    RtStatus st = signalIn(s, EVENT_VERTEX_BEFORE, record);
    g->prim = prim;
    st |= runVertexStage(g, vertex);
    if (g->sample_type == SAMPLE_IMAGE) g->accumulatedRayLength = g->rayLength = g->modI;
    if (g->overrideExecutor)
        st |= reinterpret_cast<Entry3>(g->overrideExecutor)(g->overridePrototype, g, g->overridePrivateData);
    else
        st |= shExecRunStage(g, RI_STAGE_PIPELINE);
    st |= signalIn(s, EVENT_VERTEX_AFTER, nullptr);
    return st;
}

// An eye-vertex shade on state s after its "before" event and its eye ray:
// the vertex shade, the tone shaders and the "after" event.
__attribute__((always_inline)) inline RtStatus eyeVertexShadeRest(RtShadingState *s, RtPrim *prim, void *vertex,
                                                                  RtInt32 eye) {
    RtStatus st = shadeVertexIn(s, prim, vertex);
    if (!RI_STATUS_FAILED(st)) {
        if (!prim || !(prim->flags & PRIM_INVERSE_TONE)) st |= shToneRun(s);
        // The ray would continue through transparency (RiRayTraceAlpha)
        // while the state traces alpha; nothing sets that flag, which stays
        // clear, so the shade ends here.
    }
    signalIn(s, eye ? EVENT_EYE_AFTER : EVENT_BACK_AFTER, nullptr);
    return st;
}

} // namespace

namespace {

// The shade of a ray's hit on the calling thread's state s (null: none).
RtStatus rayShadeIn(RtShadingState *s, const RtDouble origin[3], const RtDouble direction[3], RtPrim *prim,
                    void *poly) {
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g || !origin || !direction || !prim) return SH_REFUSED;
    const bool image = g->sample_type == SAMPLE_IMAGE;
    const double xs = g->xs, ys = g->ys;
    // The polygon's side is the one this ray meets.
    t_hitRay = direction;
    RtStatus st = initialisePolygonIn(s, prim, poly);
    t_hitRay = nullptr;
    // A polygon that was current already keeps the side it was set up for;
    // this ray may meet its other side.
    if (g->twoSided && g->poly == poly && dot(direction, g->Ng) > 0) {
        for (double &c : g->Ng) c = -c;
        g->reverse = !g->reverse;
    }
    if (image && s->entryIndex == 3) {
        g->xs = xs;
        g->ys = ys;
    }
    if (image) {
        g->accumulatedRayLength = g->rayLength = g->modI;
    } else {
        g->rayLength = g->accumulatedRayLength;
        g->accumulatedRayLength += g->modI;
        if (g->alpha < s->controls.transparencyThreshold) g->rayLength = g->accumulatedRayLength;
    }
    std::memcpy(g->unitI, direction, sizeof g->unitI);
    std::memcpy(g->E, origin, sizeof g->E);
    // The hit lies modI along the ray.
    RtDouble hit[3];
    for (int i = 0; i < 3; ++i) hit[i] = origin[i] + g->modI * direction[i];
    void *corners[4] = {};
    RtDouble weights[4] = {};
    shInterpolationWeightsIn(s, hit, prim, poly, g->Ng, corners, weights); // answers the inside flag
    if (!corners[0]) return st | SH_REFUSED; // no way to place the hit in its polygon
    if (!vertexBufferFor(s, prim->contents)) return st | SH_NO_MEMORY;
    const RtFloat w[4] = {weights[0], weights[1], weights[2], weights[3]};
    // The four corners are set for a hit placed in its polygon; the plan of
    // the primitive's contents is applied to them directly (what the
    // interpolation's call would do after its checks).
    const RtVertexInterpolator *plan = corners[1] && corners[2] && corners[3] ? geomVertexPlan(prim) : nullptr;
    if (plan) st |= geomVertexInterpolatePlan(plan, 4, corners, w, s->vertexBuffer);
    else st |= RiVertexInterpolate(prim, prim->contents, 4, corners, w, s->vertexBuffer);
    // Without solid tracking "inside_solid" follows the side of the polygon.
    // With it the hit's material is the solid of the surface shaded, and the
    // point lies inside a solid when that is the one the ray travels in
    // (refracted rays move the ray's interior, see shrays.cpp).
    if (s->controls.solidMode == 0) {
        g->inside_solid = g->reverse;
    } else {
        g->surfaceInterior = g->material;
        g->inside_solid = g->material && g->currentInterior == g->material ? 1 : 0;
    }
    st |= shadeVertexIn(s, prim, s->vertexBuffer);
    g->P = g->PStore;
    g->N = g->NStore;
    // Every shaded hit goes through the point-initialise hook (the shadow
    // pass puts its own there to mark hits that are not opaque enough).
    st |= shExecPointInitialise(s, prim, poly);
    return st;
}

} // namespace

extern "C" {

RtStatus RiShadingShadeVertex(RtPrim *prim, void *vertex) { return shadeVertexIn(shStateInPlace(), prim, vertex); }

RtStatus RiVertexShade(RtPrim *prim, void *vertex) {
    RtStatus st = RiShadingShadeVertex(prim, vertex);
    if (prim && (prim->flags & PRIM_INVERSE_TONE)) st |= RiInverseToneShade();
    return st;
}

RtStatus RiEyeVertexShade(RtPrim *prim, void *vertex, RtInt32 eye, void *e0, void *e1, void *e2, void *e3) {
    RtShadingState *s = shStateInPlace();
    if (!s) return RI_NOT_STARTED;
    // The state is looked up once for the whole shade. The values handed to
    // the handlers of the "before" event are put together only when one
    // listens (the signal's status is not the shade's).
    const RtNat32 before = eye ? EVENT_EYE_BEFORE : EVENT_BACK_BEFORE;
    if (listened(s, before)) {
        void *values[4] = {e0, e1, e2, e3};
        RiEventHandlersFire(s, before, values);
    }
    eyeRay(s, prim, vertex);
    return eyeVertexShadeRest(s, prim, vertex, eye);
}

} // extern "C"

RtStatus riEyeVertexShadeFromEye(RtShadingGlobals *g, RtPrim *prim, void *vertex, const RtDouble eye[3],
                                 const RtDouble direction[3], bool perspective) {
    // The renderer's eye vector. The globals' offsets answer for the
    // contents they were read from.
    bool inPlace = false;
    if (g) {
        inPlace = g->contentsKey == prim->contents && g->vertexOffsets[0] >= 0 && vertex;
        const RtDouble *w = inPlace ? reinterpret_cast<const RtDouble *>(static_cast<char *>(vertex) + g->vertexOffsets[0])
                                    : geomVertexDoubles(prim, vertex, RI_VERT_WORLD);
        if (w) {
            if (perspective) {
                // Worked out in locals, then stored: the vertex and the eye
                // are read once, with no check of their overlap with "I".
                const RtDouble d[3] = {w[0] - eye[0], w[1] - eye[1], w[2] - eye[2]};
                RtDouble len2 = 0;
                for (int k = 0; k < 3; ++k) len2 += d[k] * d[k];
                const RtDouble m = sheye::rootOfSquares(len2);
                for (int k = 0; k < 3; ++k) g->I[k] = d[k];
                g->modI = m;
                for (int k = 0; k < 3; ++k) g->unitI[k] = m > 0 ? d[k] / m : 0;
            } else {
                RtDouble len = sheye::rootOfSquares(direction[0] * direction[0] + direction[1] * direction[1] +
                                                    direction[2] * direction[2]);
                RtDouble m = 0;
                for (int k = 0; k < 3; ++k) {
                    g->unitI[k] = len > 0 ? direction[k] / len : 0;
                    m += (w[k] - eye[k]) * g->unitI[k];
                }
                g->modI = m;
            }
        }
    }
    RtShadingState *s = shStateInPlace();
    if (!s) return RI_NOT_STARTED;
    if (listened(s, EVENT_EYE_BEFORE)) {
        // The handlers may read and write the globals: the eye ray follows
        // them as it does in RiEyeVertexShade.
        RtDouble one = 1.0;
        void *values[4] = {&one, &one, nullptr, nullptr};
        RiEventHandlersFire(s, EVENT_EYE_BEFORE, values);
        eyeRay(s, prim, vertex);
    } else if (!(inPlace && perspective && g == s->globals && s->setup.eyeRay == shEyeRayPerspective &&
                 std::memcmp(sheye::viewDoubles<4>(s), eye, 3 * sizeof(RtDouble)) == 0)) {
        eyeRay(s, prim, vertex);
    }
    // Otherwise the perspective eye ray would be taken on these globals from
    // the same eye (bit for bit) to the same world point: its direction and
    // length are the renderer's "I" and "modI" worked out the same way, and
    // it would write the "unitI" and "modI" they already hold (on the eye it
    // leaves "unitI" as it is, 0).
    return eyeVertexShadeRest(s, prim, vertex, 1);
}

extern "C" {

RtStatus RiRayShade(const RtDouble origin[3], const RtDouble direction[3], RtPrim *prim, void *poly) {
    RtStatus st = rayShadeIn(shState(), origin, direction, prim, poly);
    if (prim && (prim->flags & PRIM_INVERSE_TONE)) st |= RiInverseToneShade();
    return st;
}

RtStatus RiEyeRayShade(const RtDouble origin[3], const RtDouble direction[3], RtPrim *prim, void *poly, RtInt32 eye,
                       void *e0, void *e1, void *e2, void *e3) {
    // The state is looked up once for the whole shade: the events, the
    // hit's shade and the tone run all take it (the events' statuses are not
    // the shade's).
    RtShadingState *s = shStateInPlace();
    void *values[4] = {e0, e1, e2, e3};
    if (s) signalIn(s, eye ? EVENT_EYE_BEFORE : EVENT_BACK_BEFORE, values);
    RtStatus st = rayShadeIn(s, origin, direction, prim, poly);
    if (!RI_STATUS_FAILED(st) && (!prim || !(prim->flags & PRIM_INVERSE_TONE))) st |= s ? shToneRun(s) : RI_NOT_STARTED;
    if (s) signalIn(s, eye ? EVENT_EYE_AFTER : EVENT_BACK_AFTER, nullptr);
    return st;
}

RtMaterial *RiApplyVertexShading(RtDouble scale) {
    RtShadingState *s = shState();
    RtGenericReference *list = RiPrimitiveListGet();
    if (!s || !s->globals || !list) return nullptr;
    RtMaterial *material = RiMaterialCreate();
    if (!material) return nullptr;
    RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_COLOUR, "base");
    RiMaterialSetShaderByPrototype(material, RI_SHADER_CLASS_REFLECTANCE, "constant");
    RtGenericReference *p = list->next;
    do {
        auto *prim = static_cast<RtPrim *>(p->datum);
        p = p->next;
        if (!prim) continue;
        // The vertices are shaded with the primitive's own material wired.
        if (void *poly = primitivePointer(prim, RI_PROP_POLYS)) RiShadingInitialisePolygon(prim, poly);
        else RiShadingSetPrimitive(prim, nullptr, nullptr, 0);
        // Giving the first vertex a colour may move the vertices into a
        // contents that has one: the loop is read after that.
        if (void *first = primitivePointer(prim, RI_PROP_VERTS)) setVertexColour(prim, first, s->black);
        void *first = primitivePointer(prim, RI_PROP_VERTS);
        size_t count = 0;
        for (void *v = first; v && count < (1u << 24); ++count) {
            RiVertexShade(prim, v);
            RtDouble colour[3];
            for (int i = 0; i < 3; ++i) colour[i] = scale * s->globals->Co[i];
            setVertexColour(prim, v, colour);
            RtData d{};
            v = RiVertexGetProperty(prim, v, RI_VERT_NEXT, &d) == 0 && d.u.ptr ? *static_cast<void **>(d.u.ptr)
                                                                                : nullptr;
            if (v == first) break;
        }
        RiPrimitiveSetMaterial(prim, material);
    } while (p != list->next);
    return material;
}

RtNat32 RiShadingRequiresUVGlobals(RtPrim *prim) {
    RtShadingState *s = shState();
    RtMaterial *m = RiPrimitiveGetMaterial(prim);
    RtNat32 mask = 0;
    RtShader *reflectance = RiMaterialGetShader(m, RI_SHADER_CLASS_REFLECTANCE);
    RtShader *displacement = RiMaterialGetShader(m, RI_SHADER_CLASS_DISPLACEMENT);
    for (RtShader *sh : {RiMaterialGetShader(m, RI_SHADER_CLASS_COLOUR), reflectance}) {
        RtBitfield f4 = 0;
        if (sh) RiShaderGetFlags(sh, 4, &f4);
        if ((f4 & 0x10u) && usesUV(sh, 0)) {
            mask |= 0x180u;
            break;
        }
    }
    RtShader *ts = RiPrimitiveGetTextureSpace(prim);
    if (ts && (RiShaderGetGlobalUse(ts, "u") > 0 || RiShaderGetGlobalUse(ts, "v") > 0)) {
        if (!s || s->method != RI_SHADING_METHOD_POINT) {
            mask |= 0x180u;
        } else {
            RtBitfield d0 = 0, r0 = 0;
            if (displacement) RiShaderGetFlags(displacement, 0, &d0);
            if (reflectance) RiShaderGetFlags(reflectance, 0, &r0);
            mask |= (d0 == 1 || d0 == 3 || r0 == 1 || r0 == 3) ? 0x180u : 0x80u;
        }
    }
    return mask;
}

RtDouble RiShadingGetRayLength(void) {
    RtShadingGlobals *g = RiShaderGetGlobals();
    return g ? g->rayLength : 0;
}

RtStatus RiShadingEvaluateReflectanceUnlit(RtShader *shader, void *, RtDouble colour[3], RtDouble transparency[3],
                                           RtDouble *alpha) {
    RtShadingState *s = shState();
    RtShadingGlobals *g = s ? s->globals : nullptr;
    if (!g || !shader || RiShaderGetClass(shader) != RI_SHADER_CLASS_REFLECTANCE) return SH_REFUSED;
    RtFunc *entries = RiShaderGetActiveEntries(shader);
    RtFunc f = entries ? entries[s->entryIndex == 3 ? 1 : 0] : nullptr;
    if (!f) return SH_REFUSED;
    // The light-colour and light-iteration hooks are swapped for their
    // no-light forms once the light parts exist; without lights a
    // reflectance shader is unlit already.
    RtStatus st = reinterpret_cast<Entry3>(f)(shExecPrototype(shader), g, RiShaderGetData(shader));
    if (colour) std::memcpy(colour, g->Co, sizeof g->Co);
    if (transparency) std::memcpy(transparency, g->To, sizeof g->To);
    if (alpha) *alpha = g->alpha;
    return st;
}

} // extern "C"

namespace {

// The light arriving at a point from every light of the list, summed over
// the lights (every light's samples add up: the point sees them all).
void lightAt(RtGenericReference *lights, const RtDouble p[3], RtDouble out[3]) {
    out[0] = out[1] = out[2] = 0;
    RtGenericReference *r = lights;
    do {
        auto *shader = static_cast<RtShader *>(r->datum);
        RtLightSample *samples = nullptr;
        if (shader && RiLightIlluminatePoint(shader, 0, nullptr, nullptr, p, nullptr, 0.0, 1.0, 0.1, &samples) == 0 &&
            samples) {
            RtLightSample *x = samples;
            do {
                for (int i = 0; i < 3; ++i) out[i] += x->colour[i];
                x = x->next;
            } while (x && x != samples);
        }
        r = r->next;
    } while (r && r != lights);
}

// The brightest light over two walks of 11 points through the scene bounds
// (the first from the origin, the second from the far x,z corner); false
// without a scene or lights.
bool brightestLight(RtShadingState *s, RtDouble best[3]) {
    RtGenericReference *lights = RiLightListGet();
    if (!lights || !RiPrimitiveListGet() || !s->globals) return false;
    double b[6];
    if (RiBoundsGet(b) != 0) return false;
    const double step[3] = {0.1 * (b[1] - b[0]), 0.1 * (b[3] - b[2]), 0.1 * (b[5] - b[4])};
    if (RiShadingPushEnvironmentContext(s) != 0) return false;
    auto forEach = [&](auto &&f) {
        RtGenericReference *r = lights;
        do {
            auto *shader = static_cast<RtShader *>(r->datum);
            if (RtLight *l = shader ? RiLightAliasGetLight(shader) : nullptr) f(shader, l);
            r = r->next;
        } while (r && r != lights);
    };
    forEach([](RtShader *shader, RtLight *l) {
        RiLightGenericLightInitialise(l);
        RiShaderAliasPrerender(shader, l);
    });
    bool found = false;
    auto sum = [](const RtDouble c[3]) { return c[0] + c[1] + c[2]; };
    RtDouble p[3] = {0, 0, 0}, c[3];
    for (int k = 0; k < 11; ++k) {
        lightAt(lights, p, c);
        if (sum(c) > 0 && (!found || sum(c) > sum(best))) {
            std::memcpy(best, c, sizeof c);
            found = true;
        }
        for (int i = 0; i < 3; ++i) p[i] += step[i];
    }
    p[0] = b[1], p[1] = 0, p[2] = b[5];
    for (int k = 0; k < 11; ++k) {
        lightAt(lights, p, c);
        if (sum(c) > 0 && (!found || sum(c) > sum(best))) {
            for (int i = 0; i < 3; ++i) best[i] = 3 * c[i];
            found = true;
        }
        p[0] -= step[0], p[1] += step[1], p[2] -= step[2];
    }
    forEach([](RtShader *shader, RtLight *l) { RiShaderAliasPostrender(shader, l); });
    RiShadingPopEnvironmentContext(s);
    return found;
}

// The colour that saturates a pixel, divided by divisor (256 for the
// lights). With an inverse tone list the clamp value is divided before the
// inverse tone runs; otherwise the result is. A failure leaves colour as
// it is.
RtStatus saturation(RtShadingState *s, RtDouble colour[3], double divisor) {
    if (!s) return RI_NOT_STARTED;
    if (!s->controls.autoSaturation) {
        for (int i = 0; i < 3; ++i) colour[i] = s->controls.saturationColour[i] / divisor;
        return 0;
    }
    const bool clamping = booleanControl(RI_CONTROL_SHADING_CLAMPING, true);
    const double clampValue = clamping ? doubleControl(RI_CONTROL_SHADING_CLAMP_VALUE, 1) : 1;
    if (RtGenericReference *inverse = RiToneInverseListGet()) {
        if (!s->globals) return RI_NOT_STARTED;
        // Each inverse tone shader starts from its reset state.
        RtGenericReference *p = inverse->next;
        do {
            if (p->datum) RiShaderReset(static_cast<RtShader *>(p->datum));
            p = p->next;
        } while (p != inverse->next);
        RtStatus st = RiShadingPushEnvironmentContext(s);
        if (st != 0) return st;
        RtShadingGlobals *g = s->globals;
        g->Co[0] = g->Co[1] = g->Co[2] = clampValue / divisor;
        st = RiInverseToneShade();
        RtDouble out[3];
        std::memcpy(out, g->Co, sizeof out);
        st |= RiShadingPopEnvironmentContext(s);
        if (!RI_STATUS_FAILED(st)) std::memcpy(colour, out, sizeof out);
        return st;
    }
    if (clamping) {
        colour[0] = colour[1] = colour[2] = clampValue / divisor;
        return 0;
    }
    // The brightest light of the scene, then the background and foreground.
    RtDouble best[3] = {0, 0, 0};
    bool found = brightestLight(s, best);
    double candidate = 0;
    bool have = false;
    if (RiForegroundGet()) {
        candidate = doubleControl(RI_CONTROL_SHADING_FOREGROUND_INTENSITY, 1);
        have = true;
    }
    if (RiBackgroundGet()) {
        candidate += doubleControl(RI_CONTROL_SHADING_BACKGROUND_INTENSITY, 1);
        have = true;
    }
    if (have && (!found || 3 * candidate > best[0] + best[1] + best[2])) {
        best[0] = best[1] = best[2] = candidate;
        found = true;
    }
    if (!found) return 0x20000002u;
    for (int i = 0; i < 3; ++i) colour[i] = best[i] / divisor;
    return 0;
}

} // namespace

extern "C" {

RtStatus RiPixelSaturationValue(RtDouble colour[3]) {
    if (!colour) return SH_REFUSED;
    const RtStatus st = saturation(shState(), colour, 1);
    if (RI_STATUS_FAILED(st) || st == 0x20000002u) {
        colour[0] = colour[1] = colour[2] = 1;
        shDiagnostic(0x20000000u, 1155);
    }
    return st;
}

RtStatus RiShadingLightSaturation(RtDouble colour[3]) {
    if (!colour) return SH_REFUSED;
    const RtStatus st = saturation(shState(), colour, 256);
    if (RI_STATUS_FAILED(st) || st == 0x20000002u) {
        colour[0] = colour[1] = colour[2] = 1.0 / 256;
        RtData args[2]{};
        args[0].type = RI_TYPE_STRING;
        args[0].u.str = const_cast<char *>(__FILE__);
        args[1].type = RI_TYPE_INT32;
        args[1].u.i32 = 4506;
        shDiagnostic(0x20000000u, 100, 2, args);
    }
    return st;
}

} // extern "C"

// The state's "z plane" texture space, made and reset on first use. It is
// the state's default texture space, which the materials part keeps and
// releases. The image set-up makes it before any worker thread shades, since
// every thread reads it.
RtShader *shZPlaneMake(RtShadingState *s) {
    RtShadingState *owner = shMainState();
    if (!owner) owner = s;
    RtShader *&held = owner->materials.defaultTextureSpace;
    if (!held) {
        held = RiShaderCreate(RI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
        if (held) RiShaderReset(held);
    }
    return held;
}
