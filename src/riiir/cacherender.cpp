// cacherender.cpp - the cache render of the incremental re-rendering module:
// a renderer runs into the object's cache screen buffer while hooks in the
// shading core record, for every pixel, the layer of the surface seen, its
// shading inputs (a sample) and the light contributions of every
// reflectance shader evaluated there, and the same again for every
// secondary ray (child layers).
//
// The file holds, in order: the ray frame stack; the hooks (eye-sample
// events, the vertex hooks the "IIR" vertex shader calls, the ray hooks and
// their dispatch, the image hook, the plug-in light's light-term hooks);
// their installation and removal; the set-up and tear-down of a recording
// run (shared with the regeneration); and the dispatcher itself.
#include <array>
#include <cstring>
#include <vector>

#include "quarn/rilight.h"
#include "quarn/rimemman.h"
#include "quarn/rimodelstate.h"
#include "quarn/rireflect.h"
#include "quarn/riscrbuf.h"
#include "quarn/rishadexec.h"
#include "quarn/rishader.h"
#include "quarn/rishadevent.h"
#include "quarn/ritexmisc.h"
#include "quarn/ritone.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riiir/iircache.h"
#include "riiir/iirint.h"


namespace {

using iir::RayFrame;

// Shading-core hooks and controls.
constexpr RtControlId HOOK_POLYGON = 0x50005u;
constexpr RtControlId HOOK_RAY = 0x50008u;
constexpr RtControlId HOOK_IMAGE = 0x5000Fu;
constexpr RtControlId SHADE_SELF_HIT = 0x88000Au;  // ray tracer: offset of shading rays
constexpr RtControlId RAY_TRACING_ON = 0x880004u;  // ray tracer: enabled
constexpr RtControlId RAY_DEPTH = 0xC0013u;        // standard renderer: total ray depth
constexpr RtControlId RAY_THRESHOLD = 0xC0014u;    // standard renderer: contribution threshold
constexpr RtControlId OUTPUT_FORMAT = 0xC000Fu;    // standard renderer: pixel format
constexpr RtControlId FACETER_CONTROL = 0xD0002u;  // faceter: on-the-fly faceting
constexpr RtControlId CONTRACT_GEOMETRY = 0x2000Bu;
constexpr RtControlId TAG_SHARE = 0x2000Au;
constexpr RtModuleId MODULE_FACETER = 13;

constexpr RtNat32 KIND_PRIMARY = 5;

// ---- Small helpers ---------------------------------------------------------------

bool readControl(RtControlId id, RtData *out) {
    *out = RtData{};
    return RiControlGet(id, out) == 0;
}

RtStatus writeWord(RtControlId id, RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return RiControlSet(id, &d);
}

RtStatus writeReal(RtControlId id, RtDouble value) {
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = value;
    return RiControlSet(id, &d);
}

// Installs a shading-core hook through the module's own callback handler,
// so that the change does not run a whole-kernel update in the middle of a
// render (RiCallBackSet would).
RtStatus setShadingHook(RtControlId id, RtFunc function) {
    RtData d{};
    if (RiEntryShader(RI_QUERY_CALLBACK, &d) != 0 || !d.u.func) return RI_NOT_STARTED;
    return reinterpret_cast<RtProcCallBack>(d.u.func)(1, id, &function);
}

RtShadingGlobals *globalsOf(RtIIRState *s) { return s->globals ? s->globals : RiShaderGetGlobals(); }

// ---- The ray frame stack -----------------------------------------------------------

// Pushes what is current and starts a ray of the kind: the current layer
// becomes the parent of what the ray records. The shading point's light
// bits start empty for the new ray. False when the stack cannot grow.
bool pushFrame(RtIIRState *s, RtNat32 kind) {
    if (s->frameCount == s->frameCapacity) {
        const RtNat32 capacity = s->frameCapacity ? s->frameCapacity * 2 : 16;
        auto *grown = static_cast<RayFrame *>(RiAllocate(capacity * sizeof(RayFrame)));
        if (!grown) return false;
        if (s->frameCount) std::memcpy(grown, s->frames, s->frameCount * sizeof(RayFrame));
        RiDeallocate(s->frames);
        s->frames = grown;
        s->frameCapacity = capacity;
    }
    s->frames[s->frameCount++] = RayFrame{s->currentSample, s->mode, s->currentLayer, s->parentLayer, s->rayKind,
                                          s->weight};
    s->parentLayer = kind == KIND_PRIMARY ? nullptr : s->currentLayer;
    s->rayKind = kind;
    if (s->current) riIIRLightBitsClear(s->current);
    return true;
}

void popFrame(RtIIRState *s) {
    if (!s->frameCount) return;
    const RayFrame &f = s->frames[--s->frameCount];
    s->currentSample = f.sample;
    s->mode = f.mode;
    s->currentLayer = f.layer;
    s->parentLayer = f.parent;
    s->rayKind = f.rayKind;
    s->weight = f.weight;
}

// ---- Eye samples (shading events 3 and 4) ---------------------------------------------

// An eye sample begins: a primary frame. Its layer and sample are those of
// the primitive the vertex hook then loads (the renderers place the
// primitive either before the event or only while shading), taken in
// topLayerSample.
RtStatus eyeSampleBegin(RtShadingState *, RtNat32, void *) {
    RtIIRState *s = iir::state();
    if (!s || s->mode != iir::MODE_RECORD || !s->current) return 0;
    if (!pushFrame(s, KIND_PRIMARY)) return RI_ERR_NO_MEMORY;
    s->currentLayer = nullptr;
    s->currentSample = nullptr;
    return 0;
}

// The top-level layer of the shaded primitive and its sample of the pixel
// become current.
RtStatus topLayerSample(RtIIRState *s, RtShadingGlobals *g) {
    if (!g->prim || !riIIRCacheRecording()) return 0;
    RtIIRLayer *layer = nullptr;
    RtStatus st = riIIRLayerFindOrCreateTop(s->current, g->prim, &layer);
    if (st != 0 || !layer) return st;
    RtIIRSample *sample = nullptr;
    st = riIIRSampleTake(layer, g->xp, g->yp, &sample);
    if (st != 0 || !sample) return st;
    s->currentLayer = layer;
    s->currentSample = sample;
    return 0;
}

RtStatus eyeSampleEnd(RtShadingState *, RtNat32, void *) {
    RtIIRState *s = iir::state();
    if (s && s->frameCount) popFrame(s);
    return 0;
}

// ---- Vertex hooks ---------------------------------------------------------------------

// Runs the vertex shader that was the default before the hooks went in: it
// loads the shading globals from the vertex.
RtStatus runSavedVertex(RtIIRState *s, RtShadingGlobals *g, void *vertex) {
    if (!s->savedVertexExecutor) return 0;
    using Entry4 = RtStatus (*)(void *, RtShadingGlobals *, void *, void *);
    return reinterpret_cast<Entry4>(s->savedVertexExecutor)(s->savedVertexUserData, g, s->savedVertexArgument, vertex);
}

bool recording() { return riIIRCacheRecording(); }

// Mode 2: load the point, then copy it into the current sample.
RtStatus capture(RtIIRState *s, void *, RtShadingGlobals *g, void *, void *vertex) {
    RtStatus st = runSavedVertex(s, g, vertex);
    if (s->rayKind == KIND_PRIMARY && s->frameCount && !s->currentLayer && s->current)
        st |= topLayerSample(s, g);
    if (s->currentLayer && s->currentSample && recording())
        riIIRSampleCapture(s->currentLayer, s->currentSample, g);
    return st;
}

// While a secondary ray is traced for recording: the point it hits goes
// into the child layer of the parent for the ray's kind and the hit
// primitive, which becomes current.
RtStatus captureIntoChild(RtIIRState *s, void *, RtShadingGlobals *g, void *, void *vertex) {
    RtStatus st = runSavedVertex(s, g, vertex);
    if (!s->parentLayer || !recording() || !s->current)
        return st;
    RtIIRLayer *child = nullptr;
    RtStatus found = riIIRLayerFindOrCreateChild(s->current, s->parentLayer, s->rayKind, g->prim, &child);
    if (found != 0 || !child) return st | found;
    RtIIRSample *sample = nullptr;
    found = riIIRSampleTake(child, g->xp, g->yp, &sample);
    if (found != 0 || !sample) return st | found;
    riIIRSampleCapture(child, sample, g);
    s->currentLayer = child;
    s->currentSample = sample;
    return st;
}

// Mode 4: the current sample back into the shading globals, and its
// primitive and material current for shading.
RtStatus restore(RtIIRState *s, void *, RtShadingGlobals *g, void *, void *) {
    RtIIRLayer *layer = s->currentLayer;
    if (!layer || !s->currentSample) return 0;
    riIIRSampleRestore(layer, s->currentSample, g);
    if (!layer->prim) return 0;
    RtMaterial *material = layer->node ? layer->node->material : nullptr;
    return RiShadingSetPrimitive(layer->prim, material, nullptr, (layer->flags & 0x40u) ? 2u : 0u);
}

// ---- Secondary rays --------------------------------------------------------------------

using RayHook = RtStatus (*)(RtDouble *colour, RtInt32 kind, const RtDouble *origin, const RtDouble *direction,
                             RtDouble weight);

RtStatus traceSaved(RtIIRState *s, RtDouble *colour, RtInt32 kind, const RtDouble *origin,
                    const RtDouble *direction, RtDouble weight) {
    if (!s->savedRayCallBack) {
        colour[0] = colour[1] = colour[2] = 0;
        return 0;
    }
    return reinterpret_cast<RayHook>(s->savedRayCallBack)(colour, kind, origin, direction, weight);
}

void copyColour(RtDouble *to, const RtDouble *from) { std::memcpy(to, from, 3 * sizeof(RtDouble)); }

// Entry 0: trace the ray and record what it sees under the parent layer.
RtStatus traceAndRecord(RtIIRState *s, RtDouble *colour, RtInt32 kind, const RtDouble *origin,
                        const RtDouble *direction, RtDouble weight) {
    s->mode = iir::MODE_RECORD; // the frame's pop restores the mode
    auto *savedHook = s->vertexHook;
    RtIIRSample *before = s->currentSample;
    s->currentSample = nullptr;
    s->vertexHook = captureIntoChild;
    const RtStatus st = traceSaved(s, colour, kind, origin, direction, weight);
    s->vertexHook = savedHook;
    if (!s->currentSample && s->parentLayer && recording()) {
        // Nothing was shaded for the ray: it records into the parent's child
        // layer of no primitive.
        RtShadingGlobals *g = globalsOf(s);
        RtIIRLayer *child = nullptr;
        if (riIIRLayerFindOrCreateChild(s->current, s->parentLayer, (RtNat32)kind, nullptr, &child) == 0 &&
            child) {
            RtIIRSample *sample = nullptr;
            if (riIIRSampleTake(child, g->xp, g->yp, &sample) == 0 && sample) {
                s->currentLayer = child;
                s->currentSample = sample;
            }
        }
    }
    if (s->currentSample) copyColour(s->currentSample->result, colour);
    else s->currentSample = before;
    return st;
}

// Entries 2 and 3 during a regeneration: shade the child's point (or the
// empty background seen along the ray) again from its restored sample.
RtStatus reshade(RtIIRState *s, RtDouble *colour) {
    RtShadingGlobals *g = globalsOf(s);
    const RtStatus st = RiShadingShadeVertex(s->currentLayer ? s->currentLayer->prim : nullptr, nullptr);
    copyColour(colour, g->Co);
    if (s->currentSample) copyColour(s->currentSample->result, g->Co);
    return st;
}

RtStatus reshadeBackground(RtIIRState *s, RtDouble *colour, const RtDouble *origin, const RtDouble *direction) {
    RtShadingGlobals *g = globalsOf(s);
    g->modI = 1e38;
    g->prim = nullptr;
    g->poly = nullptr;
    copyColour(g->E, origin);
    copyColour(g->unitI, direction);
    const RtStatus st = RiEmptyPixelShade(7);
    copyColour(colour, g->Co);
    if (s->currentSample) copyColour(s->currentSample->result, g->Co);
    return st;
}

// Runs the dispatch entry of a child layer's shading kind (0 traces).
RtStatus dispatch(RtIIRState *s, RtNat32 entry, RtDouble *colour, RtInt32 kind, const RtDouble *origin,
                  const RtDouble *direction, RtDouble weight) {
    switch (entry) {
    case 0: return traceAndRecord(s, colour, kind, origin, direction, weight);
    case RI_IIR_SHADE_KEEP:
        if (s->currentSample) copyColour(colour, s->currentSample->result);
        return 1;
    case RI_IIR_SHADE_RESHADE: return reshade(s, colour);
    case RI_IIR_SHADE_BACKGROUND: return reshadeBackground(s, colour, origin, direction);
    default: {
        RtShadingGlobals *g = globalsOf(s);
        g->alpha = 0;
        if (s->currentSample) copyColour(colour, s->currentSample->result);
        return 0;
    }
    }
}

// The parent's child layer of the ray's kind holding the pixel, made
// current with its sample; false when there is none.
bool takeCachedChild(RtIIRState *s, RtNat32 kind) {
    RtIIRLayer *parent = s->parentLayer;
    if (!parent || kind > 3 || !parent->children[kind]) return false;
    RtShadingGlobals *g = globalsOf(s);
    RtIIRLayer *child = riIIRLayerSetFindPixel(parent->children[kind], g->xp, g->yp);
    if (!child) return false;
    RtIIRSample *sample = nullptr;
    if (riIIRSampleFetch(child, g->xp, g->yp, &sample) != 0 || !sample) return false;
    s->currentLayer = child;
    s->currentSample = sample;
    return true;
}

bool kindChanged(const RtIIRLayer *parent, RtNat32 kind) {
    return parent && parent->node && kind < 4 && parent->node->codes[kind] == RI_IIR_CODE_CHANGED;
}

void ambient(RtIIRState *s, RtDouble *colour) {
    RtShadingGlobals *g = globalsOf(s);
    copyColour(colour, g->ambient);
}

// The ray hook while recording, and in regenerations that may trace: rays
// within the depth limit and above the minimum weight are traced and
// recorded, or taken from the cache where their kind did not change.
RtStatus weightedRay(RtDouble *colour, RtInt32 kind, const RtDouble *origin, const RtDouble *direction,
                     RtDouble weight) {
    RtIIRState *s = iir::state();
    if (!s || !colour) return 0;
    if (kind < 0 || kind > 3) return traceSaved(s, colour, kind, origin, direction, weight);
    if (!pushFrame(s, (RtNat32)kind)) return RI_ERR_NO_MEMORY;
    ++s->depth;
    s->weight *= weight;
    RtStatus st = 0;
    if (s->depth <= s->depthLimit && s->weight >= s->minimumWeight) {
        RtNat32 entry = 0;
        if (s->mode != iir::MODE_RECORD && !kindChanged(s->parentLayer, (RtNat32)kind) &&
            takeCachedChild(s, (RtNat32)kind))
            entry = s->currentLayer->shadeKind;
        st = dispatch(s, entry, colour, kind, origin, direction, weight);
    } else {
        ambient(s, colour);
    }
    --s->depth;
    popFrame(s);
    return st;
}

// The ray hook of regenerations that trace no secondary ray: unchanged ray
// kinds come from the cache, everything else is black.
RtStatus plainRay(RtDouble *colour, RtInt32 kind, const RtDouble *origin, const RtDouble *direction,
                  RtDouble weight) {
    RtIIRState *s = iir::state();
    if (!s || !colour) return 0;
    if (kind < 0 || kind > 3) return traceSaved(s, colour, kind, origin, direction, weight);
    if (!pushFrame(s, (RtNat32)kind)) return RI_ERR_NO_MEMORY;
    ++s->depth;
    RtStatus st = 0;
    if (s->depth > s->depthLimit) {
        ambient(s, colour);
    } else {
        const RtIIRLayer *parent = s->parentLayer;
        const bool unchanged = parent && parent->node && parent->node->codes[kind] == RI_IIR_CODE_UNCHANGED;
        if (unchanged && takeCachedChild(s, (RtNat32)kind))
            st = dispatch(s, s->currentLayer->shadeKind, colour, kind, origin, direction, weight);
        else
            colour[0] = colour[1] = colour[2] = 0;
    }
    --s->depth;
    popFrame(s);
    return st;
}

// Image begin (hook 0x5000F): the saved hook binds the ray tracer; the ray
// hook is then put in front of it.
RtStatus imageHook(void) {
    RtIIRState *s = iir::state();
    if (!s) return 0;
    RtStatus st = s->savedImageCallBack ? reinterpret_cast<RtStatus (*)(void)>(s->savedImageCallBack)() : 0;
    s->savedRayCallBack = RiCallBackGet(HOOK_RAY);
    const bool weighted = s->mode == iir::MODE_RECORD || !s->current || !s->current->noRayTracing;
    st |= setShadingHook(HOOK_RAY, weighted ? (RtFunc)weightedRay : (RtFunc)plainRay);
    s->rayHookInstalled = RI_TRUE;
    return st;
}

// ---- The plug-in light: light terms ------------------------------------------------------

RtStatus lightActive(RtPluginLight *, RtInt32 *active) {
    if (active) *active = 1;
    return 0;
}

// Records the colour evaluated for (slot, reflectance number) at the
// shading point once.
RtStatus recordTerm(RtShadingGlobals *g, RtNat32 slot, RtReflectanceClass *cls, const RtDouble *colour) {
    RtIIRState *s = iir::state();
    if (!s || !s->current || !s->currentLayer || !colour || !recording()) return 0;
    const RtNat32 number = RiReflectanceClassGetId(cls);
    if (riIIRLightBitTestAndSet(s->current, 1, slot, number)) return 0;
    if (!g) g = globalsOf(s);
    return riIIRTermRecord(s->currentLayer, slot, number, g->xp, g->yp, colour);
}

// Supplies the cached colour of (slot, reflectance number) in a regeneration:
// the evaluation is skipped and the cached colour is used in its place.
RtStatus supplyTerm(RtShadingGlobals *g, RtNat32 slot, RtReflectanceClass *cls, RtBitfield *claim,
                    RtDouble *colour) {
    RtIIRState *s = iir::state();
    if (!s || s->mode != iir::MODE_REGENERATE || !s->current || !s->currentLayer || !colour || !claim) return 0;
    const RtNat32 number = RiReflectanceClassGetId(cls);
    if (riIIRLightBitTestAndSet(s->current, 0, slot, number)) return 0;
    if (!g) g = globalsOf(s);
    RtDouble cached[3];
    if (!riIIRTermFetch(s->currentLayer, slot, number, g->xp, g->yp, cached)) return 0;
    copyColour(colour, cached);
    *claim = RI_PLUGIN_LIGHT_CLAIM_LISTS | RI_PLUGIN_LIGHT_CLAIM_STOP;
    return 0;
}

RtStatus classBefore(RtPluginLight *, void *, void *, RtShadingGlobals *g, RtReflectanceClass *cls,
                     RtBitfield *claim, RtDouble colour[3]) {
    return supplyTerm(g, 0, cls, claim, colour);
}

RtStatus classAfter(RtPluginLight *, void *, void *, RtShadingGlobals *g, RtReflectanceClass *cls, RtBitfield,
                    RtDouble colour[3]) {
    return recordTerm(g, 0, cls, colour);
}

RtNat32 slotOf(RtLightGroup *group) { return riIIRLightGroupSlot(group); }

// The shading core hands the group hooks its running sum over the groups:
// the group's own colour is what the sum gained, scaled by the group's
// multiplier. Terms are kept unscaled and scaled when supplied, so that a
// changed light-group factor takes effect without evaluating the lights.
// The sum before each group is kept per ray depth (hooks nest with rays).
std::vector<std::array<RtDouble, 3>> g_groupSums;

std::array<RtDouble, 3> &groupSum(RtIIRState *s) {
    const size_t depth = s ? s->frameCount : 0;
    if (g_groupSums.size() <= depth) g_groupSums.resize(depth + 1);
    return g_groupSums[depth];
}

RtDouble groupMultiplier(const RtLightGroup *group, int i) { return group && group->scale ? group->multiplier[i] : 1.0; }

RtStatus groupBefore(RtPluginLight *, void *, void *, RtShadingGlobals *g, RtLightGroup *group,
                     RtReflectanceClass *cls, RtBitfield *claim, RtDouble colour[3]) {
    if (!colour) return 0;
    std::array<RtDouble, 3> &sum = groupSum(iir::state());
    std::memcpy(sum.data(), colour, sizeof(RtDouble) * 3);
    RtDouble cached[3] = {0, 0, 0};
    const RtBitfield before = claim ? *claim : 0;
    const RtStatus st = supplyTerm(g, slotOf(group), cls, claim, cached);
    if (claim && *claim != before)
        for (int i = 0; i < 3; ++i) colour[i] = sum[i] + cached[i] * groupMultiplier(group, i);
    return st;
}

RtStatus groupAfter(RtPluginLight *, void *, void *, RtShadingGlobals *g, RtLightGroup *group,
                    RtReflectanceClass *cls, RtBitfield, RtDouble colour[3]) {
    if (!colour) return 0;
    const std::array<RtDouble, 3> &sum = groupSum(iir::state());
    RtDouble own[3];
    for (int i = 0; i < 3; ++i) {
        const RtDouble m = groupMultiplier(group, i);
        own[i] = m != 0 ? (colour[i] - sum[i]) / m : 0.0;
    }
    return recordTerm(g, slotOf(group), cls, own);
}

bool lightGroupsExist() {
    RtGenericReference *list = RiLightGroupListGet();
    return list != nullptr;
}

// Registers the plug-in light first in the shading core's list, with the
// per-group hooks when light terms are kept per light group.
RtStatus registerLight(RtIIRState *s, RtIIRObject *o) {
    RtPluginLight *light = s->pluginLight;
    if (!light) return RI_NOT_STARTED;
    const bool perGroup = o->useLightGroups && lightGroupsExist();
    RtStatus st = RiShadingPluginLightCallBackSet(light, RI_PLUGIN_LIGHT_CLASS_BEFORE,
                                                  perGroup ? nullptr : (RtFunc)classBefore);
    st |= RiShadingPluginLightCallBackSet(light, RI_PLUGIN_LIGHT_CLASS_AFTER, perGroup ? nullptr : (RtFunc)classAfter);
    st |= RiShadingPluginLightCallBackSet(light, RI_PLUGIN_LIGHT_GROUP_BEFORE, perGroup ? (RtFunc)groupBefore : nullptr);
    st |= RiShadingPluginLightCallBackSet(light, RI_PLUGIN_LIGHT_GROUP_AFTER, perGroup ? (RtFunc)groupAfter : nullptr);
    st |= RiShadingPluginLightRegisterAsFirst(light);
    if (!RI_STATUS_FAILED(st)) s->lightRegistered = RI_TRUE;
    return st;
}

void unregisterLight(RtIIRState *s) {
    if (s->lightRegistered && s->pluginLight) RiShadingPluginLightUnregister(s->pluginLight);
    s->lightRegistered = RI_FALSE;
}

// ---- Light groups raised for the render -------------------------------------------------

template <class Visit> void forLightGroups(Visit visit) {
    RtGenericReference *list = RiLightGroupListGet();
    if (!list) return;
    RtGenericReference *r = list->next;
    do {
        RtGenericReference *next = r->next;
        if (r->datum) visit(static_cast<RtLightGroup *>(r->datum));
        r = next;
    } while (r != list->next);
}

// Every light group whose factor is below the smallest factor takes that
// for the render, so that its light terms are recorded; the group and its
// own factor are remembered.
RtStatus raiseLightGroups(RtIIRObject *o) {
    RtStatus st = 0;
    forLightGroups([&](RtLightGroup *group) {
        RtData factor{};
        if (RiLightGroupGetArg(group, 0, &factor) != 0 || factor.u.d >= iir::LIGHT_GROUP_MIN_FACTOR) return;
        auto *raised = static_cast<iir::RaisedLightGroup *>(RiAllocate(sizeof(iir::RaisedLightGroup)));
        if (!raised) {
            st |= RI_ERR_NO_MEMORY;
            return;
        }
        *raised = iir::RaisedLightGroup{group, factor.u.d, o->raisedGroups};
        o->raisedGroups = raised;
        RtData value = factor;
        value.u.d = iir::LIGHT_GROUP_MIN_FACTOR;
        st |= RiLightGroupSetArg(group, 0, &value);
    });
    return st;
}

// ---- Ray-depth bookkeeping -----------------------------------------------------------------

RtStatus saveRayDepth(RtIIRState *s, RtIIRObject *o) {
    RtStatus st = 0;
    RtData d{};
    s->offsetSaved = readControl(SHADE_SELF_HIT, &d);
    if (s->offsetSaved) {
        s->savedShadeOffset = d.u.d;
        st |= writeReal(SHADE_SELF_HIT, s->shadeOffset);
    }
    s->depthSaved = readControl(RAY_DEPTH, &d);
    s->savedRayDepth = s->depthSaved ? d.u.n32 : 0;
    RtData on{};
    if (s->depthSaved && readControl(RAY_TRACING_ON, &on) && on.u.n32) {
        const RtNat32 depth = o->maxRayBounces < s->savedRayDepth ? o->maxRayBounces : s->savedRayDepth;
        if (depth != s->savedRayDepth) st |= writeWord(RAY_DEPTH, RI_TYPE_NAT32, depth);
        s->depthLimit = depth + 1;
        RtData threshold{};
        s->minimumWeight = readControl(RAY_THRESHOLD, &threshold) ? threshold.u.d : 0.0;
    } else {
        s->depthLimit = 0;
        s->minimumWeight = 1.0;
    }
    s->weight = 1.0;
    s->depth = 0;
    const RtNat32 wanted = 2 * (s->savedRayDepth + 1);
    if (wanted > s->frameCapacity) {
        auto *frames = static_cast<RayFrame *>(RiAllocate(wanted * sizeof(RayFrame)));
        if (!frames) return st | RI_ERR_NO_MEMORY;
        RiDeallocate(s->frames);
        s->frames = frames;
        s->frameCapacity = wanted;
    }
    s->frameCount = 0;
    return st;
}

void restoreRayDepth(RtIIRState *s) {
    if (s->offsetSaved) writeReal(SHADE_SELF_HIT, s->savedShadeOffset);
    if (s->depthSaved) {
        RtData d{};
        if (!readControl(RAY_DEPTH, &d) || d.u.n32 != s->savedRayDepth)
            writeWord(RAY_DEPTH, RI_TYPE_NAT32, s->savedRayDepth);
    }
    s->offsetSaved = s->depthSaved = RI_FALSE;
    RiDeallocate(s->frames);
    s->frames = nullptr;
    s->frameCount = s->frameCapacity = 0;
}

// ---- The dispatcher's table ---------------------------------------------------------------

struct Renderer {
    RtNat32 execute;  // this module's id
    RtNat32 renderer; // the renderer run
    bool recorded;
};

constexpr Renderer RENDERERS[] = {
    {RI_EXECUTE_IIR_PREVIEW, 0x200001u, true},      {RI_EXECUTE_IIR_FULL, 0x200002u, false},
    {RI_EXECUTE_IIR_RAY_TRACE, 0x890001u, false},   {RI_EXECUTE_IIR_INTERMEDIATE, 0x200004u, true},
    {RI_EXECUTE_IIR_RAY_PREVIEW, 0x880001u, true},
};

const Renderer *rendererOf(RtNat32 id) {
    for (const Renderer &r : RENDERERS)
        if (r.execute == id) return &r;
    return nullptr;
}

// The cache screen buffer of the current view's size, made the render
// target; null with the status when it cannot be had.
RtScreenBuffer *makeCacheBuffer(RtNat32 width, RtNat32 height, RtStatus *status) {
    RtScreenBuffer *b = RiScreenBufferCreate();
    if (!b) {
        *status = RI_ERR_NO_MEMORY;
        return nullptr;
    }
    RtData d{};
    d.type = RI_TYPE_NAT32;
    d.u.n32 = width;
    RtStatus st = RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &d);
    d.u.n32 = height;
    st |= RiScreenBufferSetControl(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &d);
    RtData format{};
    const bool alpha = readControl(OUTPUT_FORMAT, &format) && (format.u.n32 == 0xC0004u || format.u.n32 == 0xC0005u);
    if (!RI_STATUS_FAILED(st)) st |= RiScreenBufferAllocateData(b, alpha ? 3u : 1u);
    // The pixel window is the view's sub-image (the whole image without one):
    // the renderer begins its image there.
    RtScreenBufferWindow window{0, width ? width - 1 : 0, 0, height ? height - 1 : 0};
    RtData sub{};
    if (RiViewParamGet(9, &sub) == 0 && sub.u.ptr) {
        const auto *w = static_cast<const RtNat32 *>(sub.u.ptr);
        window = RtScreenBufferWindow{w[0], w[1], w[2], w[3]};
    }
    if (!RI_STATUS_FAILED(st)) st |= RiScreenBufferSetSubImage(b, &window);
    if (!RI_STATUS_FAILED(st)) st |= RiScreenBufferSet(b);
    if (RI_STATUS_FAILED(st)) {
        RiScreenBufferDestroy(b);
        *status = st;
        return nullptr;
    }
    return b;
}

// Runs the renderer module's execute handler itself with on-the-fly
// faceting off; the status goes into the kernel's status word too.
RtStatus runRenderer(RtIIRState *s, RtNat32 renderer) {
    RtData faceter{};
    const bool faceterSaved = RiModuleIsInitialised(MODULE_FACETER, 0) == 0 && readControl(FACETER_CONTROL, &faceter);
    if (faceterSaved && faceter.u.n32) writeWord(FACETER_CONTROL, RI_TYPE_BOOLEAN, RI_FALSE);
    const RtStatus st = RiModuleExecute(RI_ID_MODULE(renderer), renderer);
    if (s->statusWord) *s->statusWord |= st;
    if (faceterSaved && faceter.u.n32) writeWord(FACETER_CONTROL, RI_TYPE_BOOLEAN, faceter.u.n32);
    return st;
}

// The window of pixels the cache screen buffer holds.
RtScreenBufferWindow windowOf(RtScreenBuffer *b, RtNat32 width, RtNat32 height) {
    RtScreenBufferWindow w{0, width ? width - 1 : 0, 0, height ? height - 1 : 0};
    RiScreenBufferGetSubImage(b, &w);
    return w;
}

} // namespace

namespace iir {

RtPluginLight *createPluginLight() {
    RtPluginLight *light = RiShadingPluginLightCreate();
    if (light) RiShadingPluginLightCallBackSet(light, RI_PLUGIN_LIGHT_IMAGE_BEGIN, (RtFunc)lightActive);
    return light;
}

RtEventHandler *createEventHandler() {
    RtEventHandler *h = RiEventHandlerCreate();
    if (!h) return nullptr;
    RiEventHandlerCallBackSet(h, RI_EVENT_FRONT_SAMPLE_BEGIN, eyeSampleBegin);
    RiEventHandlerCallBackSet(h, RI_EVENT_FRONT_SAMPLE_END, eyeSampleEnd);
    return h;
}

RtStatus installHooks(RtIIRState *s, RtNat32 mode) {
    RtIIRObject *o = s->current;
    RtStatus st = 0;
    s->pixelWidth = o && o->width ? 1.0 / o->width : 0.0;
    s->pixelHeight = o && o->height ? 1.0 / o->height : 0.0;
    s->globals = RiShaderGetGlobals();
    RtShadingGlobals *g = s->globals;
    s->savedPolygonCallBack = RiCallBackGet(HOOK_POLYGON);
    s->savedImageCallBack = RiCallBackGet(HOOK_IMAGE);
    RtData vertex{};
    s->savedVertexShader = readControl(RI_CONTROL_SHADING_DEFAULT_VERTEX, &vertex)
                               ? static_cast<RtShader *>(vertex.u.ptr) : nullptr;
    if (g) {
        s->savedVertexExecutor = g->stageExecutor[RI_STAGE_VERTEX];
        s->savedVertexUserData = g->stageUserData[RI_STAGE_VERTEX];
        s->savedVertexArgument = g->stageArgument[RI_STAGE_VERTEX];
    }
    st |= setShadingHook(HOOK_IMAGE, (RtFunc)imageHook);
    st |= ensureVertexShaderInstance(s);
    if (s->vertexShader) {
        RtData d{};
        d.type = RI_TYPE_SHADER;
        d.u.ptr = s->vertexShader;
        st |= RiControlSet(RI_CONTROL_SHADING_DEFAULT_VERTEX, &d);
    }
    s->mode = mode;
    if (mode == MODE_RECORD) {
        if (s->events && RiEventHandlerRegister(s->events) == 0) s->eventsRegistered = RI_TRUE;
        s->vertexHook = capture;
    } else {
        s->vertexHook = restore;
    }
    s->hooksInstalled = RI_TRUE;
    st |= RiShaderGlobalsReset();
    return st;
}

void removeHooks(RtIIRState *s) {
    if (!s->hooksInstalled) return;
    s->hooksInstalled = RI_FALSE;
    if (s->eventsRegistered) RiEventHandlerUnregister(s->events);
    s->eventsRegistered = RI_FALSE;
    if (s->rayHookInstalled) setShadingHook(HOOK_RAY, s->savedRayCallBack);
    s->rayHookInstalled = RI_FALSE;
    setShadingHook(HOOK_IMAGE, s->savedImageCallBack);
    setShadingHook(HOOK_POLYGON, s->savedPolygonCallBack);
    if (s->savedVertexShader) {
        RtData d{};
        d.type = RI_TYPE_SHADER;
        d.u.ptr = s->savedVertexShader;
        RiControlSet(RI_CONTROL_SHADING_DEFAULT_VERTEX, &d);
    }
    s->vertexHook = nullptr;
}

RtStatus runSetup(RtIIRState *s, RtIIRObject *o, RtNat32 mode) {
    RtStatus st = registerLight(s, o);
    st |= saveRayDepth(s, o);
    s->mode = mode;
    s->current = o;
    s->currentLayer = nullptr;
    s->currentSample = nullptr;
    s->parentLayer = nullptr;
    s->rayKind = 0;
    const RtIIRCacheRunSetup setup{o, mode, s->memoryLimit, s->statusWord};
    st |= riIIRCacheRunBegin(&setup);
    return st;
}

void runTeardown(RtIIRState *s) {
    removeHooks(s);
    riIIRCacheRunEnd();
    restoreRayDepth(s);
    unregisterLight(s);
    s->mode = MODE_IDLE;
    s->currentLayer = nullptr;
    s->currentSample = nullptr;
    s->parentLayer = nullptr;
}

void restoreLightGroups(RtIIRObject *o) {
    while (iir::RaisedLightGroup *r = o->raisedGroups) {
        o->raisedGroups = r->next;
        RtData value{};
        if (RiLightGroupGetArg(r->group, 0, &value) == 0) {
            value.u.d = r->factor;
            RiLightGroupSetArg(r->group, 0, &value);
        }
        RiDeallocate(r);
    }
}

RtStatus cacheRender(RtIIRState *s, RtNat32 executeId) {
    RtIIRObject *o = s->current;
    const Renderer *r = rendererOf(executeId);
    if (!o || !r) return RI_NOTHING;
    // 1. The previous cache goes.
    releaseCache(o);
    restoreLightGroups(o);
    o->valid = RI_FALSE;
    // 2. The image size and the geometry controls of this render.
    RtData d{};
    const RtNat32 *resolution = RiViewParamGet(12, &d) == 0 ? static_cast<const RtNat32 *>(d.u.ptr) : nullptr;
    const RtNat32 width = resolution ? resolution[0] : 0, height = resolution ? resolution[1] : 0;
    o->width = width;
    o->height = height;
    o->contractGeometry = readControl(CONTRACT_GEOMETRY, &d) ? d.u.n32 : 0;
    o->groupPrimitiveTagShare = readControl(TAG_SHARE, &d) ? d.u.n32 : 0;
    o->rendererExecute = r->renderer;
    // 3. The cache screen buffer becomes the target.
    RtScreenBuffer *remembered = RiScreenBufferGet();
    RtStatus st = 0;
    RtScreenBuffer *buffer = makeCacheBuffer(width, height, &st);
    if (!buffer) return st;
    o->cacheBuffer = buffer;
    // 4. and 5. Recording.
    bool recorded = r->recorded;
    if (recorded) {
        st |= runSetup(s, o, MODE_RECORD);
        st |= raiseLightGroups(o);
        st |= riIIRLightSlotsSetup(o, RI_TRUE);
        st |= riIIRCacheCreateRoot(o);
        RtStatus snap = 0;
        o->previousState = riIIRSnapshot(&snap);
        st |= snap;
        if (!RI_STATUS_FAILED(st)) st |= installHooks(s, MODE_RECORD);
        if (RI_STATUS_FAILED(st)) {
            runTeardown(s);
            RiScreenBufferSet(remembered);
            releaseCache(o);
            restoreLightGroups(o);
            return st;
        }
    }
    // 6. The renderer.
    st |= runRenderer(s, r->renderer);
    // 7. Recording ends (unless caching stopped at the memory limit, which
    // took the hooks away already); the background layer is what no
    // top-level layer holds.
    if (recorded) {
        const bool stillRecording = riIIRCacheRecording();
        runTeardown(s);
        if (stillRecording) {
            const RtScreenBufferWindow w = windowOf(buffer, width, height);
            st |= riIIRCacheBuildBackground(o, (RtInt32)w.x0, (RtInt32)w.y0, (RtInt32)w.x1, (RtInt32)w.y1);
        }
    }
    // 8. The remembered target gets the picture.
    RiScreenBufferSet(remembered);
    if (remembered) RiScreenBufferCopyContents(remembered, buffer);
    o->valid = st == 0 ? RI_TRUE : RI_FALSE;
    restoreLightGroups(o);
    return st;
}

} // namespace iir

// Caching stopped at the memory limit: the hooks, the snapshot, the ray
// controls and the plug-in light go; the cache releases its layers itself.
RtStatus riIIRRecordingStop(RtIIRObject *object) {
    RtIIRState *s = iir::state();
    if (!s || !object) return RI_NOTHING;
    iir::removeHooks(s);
    if (object->previousState) RiModelStateDestroy(object->previousState);
    if (object->currentState) RiModelStateDestroy(object->currentState);
    object->previousState = object->currentState = nullptr;
    restoreRayDepth(s);
    unregisterLight(s);
    return 0;
}
