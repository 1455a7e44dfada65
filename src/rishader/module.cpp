// module.cpp - the shading module's entry (module 5, "rishader"): the query
// function, the shading state (registered as the module's context and
// copied for every rendering thread), the start, update and terminate
// handlers, the controls, the execute handler, the function table reached
// by callback id and the name bindings.
//
// The parts start in the module's order: globals, events, plug-in lights,
// materials (with the material properties and the shaders in use), lights
// with the light list and light groups, the background and foreground with
// the tone settings and the anti-aliasing record, shadows, the eye rays,
// environment maps and per-image set-up, reflectance classes and terms with
// material comparison, the model-state classes, and last the built-in
// pipeline prototypes and the default vertex shader; they terminate in the
// reverse order.
#include <cmath>
#include <cstring>

#include "quarn/risysrandom.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "rishader/shadint.h"
#include "risystem/modentry.h"

// The record start made: the main context's state.
RtShadingState *shMainRecord = nullptr;

namespace {

constexpr const char *MODULE_NAME = "rishader";
constexpr const char *BUILD_TAG = "quarn";
constexpr RtNat32 BUILD_TIME = 0x4017D7B9u;
// Number of doubles in the main state's random table, so the table takes 4096 bytes.
constexpr RtNat32 RANDOM_COUNT = 512;
// Size in bytes of the buffer each state starts with; the state keeps the size beside the pointer,
// and a null buffer goes with size 0.
constexpr RtNat32 VERTEX_BUFFER_SIZE = 512;
constexpr RtModuleId MODULE_TRANSFORMS = 15;
constexpr RtModuleId MODULE_FILTER = 98;
constexpr RtModuleId MODULE_156 = 156;

// The fallback of hooks whose module is absent: answers 0 and does nothing.
RtStatus hookNothing(void *, void *, void *, void *) { return 0; }

// The view parameters whose evaluated addresses the state caches.
const RtNat32 VIEW_PARAMS[14] = {4, 6, 9, 11, 12, 14, 15, 17, 19, 22, 24, 26, 27, 28};

// Looks up the address of each listed view parameter and keeps only the pointer. A parameter that
// cannot be answered gives null, and so do all fourteen when the lookup function is not bound, so
// a reader must test a slot before following it.
void refreshViewParams(RtShadingState *s) {
    using ParamGet = RtStatus (*)(RtNat32, RtData *);
    auto get = (ParamGet)RiCallBackGet(0x90401u); // RiViewParamGet, while the view module runs
    for (int i = 0; i < 14; ++i) {
        // A fresh record for each query keeps one parameter's answer from being taken for the next
        // one's.
        RtData d{};
        s->viewParams[i] = get && get(VIEW_PARAMS[i], &d) == 0 ? d.u.ptr : nullptr;
    }
}

// Gives a hook that is never null as long as the fallback is not, so the bound slot can be called
// without a test.
RtFunc boundOr(RtControlId id, RtFunc fallback) {
    RtFunc f = RiCallBackGet(id);
    return f ? f : fallback;
}

// Binds the hooks of other modules (update handler step 1 to 5).
void bindHooks(RtShadingState *s) {
    // The slots written here fall into two kinds: those with hookNothing as fallback can be called
    // at once, while the others become null when their source is absent and need a test before the
    // call.
    ShHooks &h = s->hooks;
    refreshViewParams(s);
    // This one id decides for the whole transform group: the vector and other transform hooks are
    // looked up only when the main transform is bound.
    RtFunc t = RiCallBackGet(0xF000Au);
    if (t) {
        h.transform = t;
        h.transformVector = RiCallBackGet(0xF0009u);
        const RtControlId others[4] = {0xF000Du, 0xF0008u, 0xF000Cu, 0xF000Bu};
        for (int i = 0; i < 4; ++i) h.transformOther[i] = RiCallBackGet(others[i]);
    } else {
        h.transform = (RtFunc)hookNothing;
        h.transformVector = nullptr;
        h.transformOther[0] = h.transformOther[1] = h.transformOther[2] = nullptr;
    }
    // The ids run on without a gap, so slot i belongs to id 0x630001 + i: slot 0 to 0x630001 and
    // slot 20 to 0x630015. A slot's position is therefore part of its meaning and must not be
    // shifted.
    for (RtNat32 i = 0; i < 21; ++i) h.photometric[i] = boundOr(0x630001u + i, (RtFunc)hookNothing);
    h.checkInterrupt = RiCallBackGet(0x1A001Au);
    RtData word{};
    // Cleared first, so a failed query or an answer of another type leaves null and not the
    // address from an earlier update.
    h.interruptWord = nullptr;
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        h.interruptWord = (RtNat32 *)word.u.ptr;
    // RiModuleIsInitialised answers 0 when the module is running, hence the comparison with 0. The
    // module is tested before the lookup, and its absence clears hooks bound by an earlier update.
    const bool filter = RiModuleIsInitialised(MODULE_FILTER, 0) == 0;
    h.filterSampling[0] = filter ? RiCallBackGet(0x620002u) : nullptr;
    h.filterSampling[1] = filter ? RiCallBackGet(0x620003u) : nullptr;
    h.threadFree = RiModuleIsInitialised(RI_MODULE_MULTIT, 0) == 0 ? RiCallBackGet(0x52000Bu) : nullptr;
    h.postProcess[0] = RiCallBackGet(0x440001u);
    h.postProcess[1] = RiCallBackGet(0x440002u);
    // Unlike the other hooks, this one is looked up only while its slot is empty, so an existing
    // binding survives later updates. Once the module is gone the slot is cleared, and the next
    // update that finds the module running looks it up again.
    if (RiModuleIsInitialised(RI_MODULE_ARCHIVE, 0) != 0) h.archive = nullptr;
    else if (!h.archive) h.archive = RiCallBackGet(0x960432u);
    const bool passes = RiModuleIsInitialised(MODULE_156, 0) == 0;
    // Four consecutive ids, 0x9C040A to 0x9C040D, fill slots 0 to 3.
    for (RtNat32 i = 0; i < 4; ++i) h.renderPass[i] = passes ? RiCallBackGet(0x9C040Au + i) : nullptr;
}

// The defaults of a new state (Data model of the shading state).
void stateDefaults(RtShadingState *s) {
    // Only values other than zero need setting here, because shStateCreate clears the whole record
    // before the call. Clearing after this call would lose them all, and a thread's copy takes the
    // current values by byte copy without passing through here.
    s->entryIndex = 2;
    ShControls &c = s->controls;
    c.shadows = 1;
    c.rayTracing = 1;
    c.noiseImpulses = 1;
    c.filterSampling = 1;
    c.shadingMode = 2;
    c.footprintScale = 1;
    c.autoSaturation = 1;
    c.saturationColour[0] = c.saturationColour[1] = c.saturationColour[2] = 1;
    // Sets the low twelve bits except bit 7.
    c.aaFlags = 0xF7F;
    c.transparencyThreshold = 0.3;
    // The t derivative points down, (0, -1, 0), while the v derivative points up, (0, 1, 0); s and
    // u both run along +x. The two pairs are therefore not interchangeable.
    const RtDouble dPds[3] = {1, 0, 0}, dPdt[3] = {0, -1, 0}, dPdu[3] = {1, 0, 0}, dPdv[3] = {0, 1, 0};
    std::memcpy(s->defaultdPds, dPds, sizeof dPds);
    std::memcpy(s->defaultdPdt, dPdt, sizeof dPdt);
    std::memcpy(s->defaultdPdu, dPdu, sizeof dPdu);
    std::memcpy(s->defaultdPdv, dPdv, sizeof dPdv);
}

// Can be called repeatedly: an existing transform is kept, and an absent transforms module counts
// as success with the pointer left null. Because moduleUpdate calls it again, a module that starts
// later still gets its transform made then.
RtStatus makeTransform(RtShadingState *s) {
    if (s->transform || RiModuleIsInitialised(MODULE_TRANSFORMS, 0) != 0) return 0;
    s->transform = RiTransformCreate();
    return s->transform ? 0 : SH_NO_MEMORY;
}

// Copy for a thread: a new record holding a byte copy of the state, with its
// own globals record, vertex buffer, transform and the parts' own members.
RtStatus stateCopy(void *record, void **out) {
    if (!record || !out) return SH_REFUSED;
    *out = nullptr;
    auto *from = static_cast<RtShadingState *>(record);
    auto *s = static_cast<RtShadingState *>(RiAllocate(sizeof(RtShadingState)));
    if (!s) return SH_NO_MEMORY;
    // The byte copy duplicates every pointer as well, so until the lines below have run both
    // records name the same memory. A new member that the state owns must be reset here or
    // replaced in its part's copy function; otherwise ending one record would free what the other
    // still uses. Hooks and plain controls are meant to carry over as they are.
    std::memcpy((void *)s, from, sizeof *s);
    s->isCopy = 1;
    s->globals = nullptr;
    s->spareGlobals = nullptr; // the original's spares stay its own
    s->vertexBuffer = nullptr;
    s->vertexBufferSize = 0;
    s->vertexBufferContents = nullptr;
    s->transform = nullptr;
    s->random = nullptr; // the table stays the main state's: read only
    // The path strings belong to the record that was copied, whose stateEnd frees them, so the
    // copy must not hold the same pointers.
    s->controls.texturePath[0] = s->controls.texturePath[1] = nullptr;
    RtStatus st = 0;
    // The change counter is left as it is: materials are shared by every
    // thread's copy, so a new count would make each worker derive them again
    // while the others shade with them. The render derived them before its
    // workers started.
    refreshViewParams(s);
    // From here on a failure is only noted in st and the work goes on, so each part still gets its
    // turn to replace the pointers that came over with the byte copy.
    s->globals = RiShadingContextGlobalsCreate(s);
    if (!s->globals) st |= SH_NO_MEMORY;
    s->vertexBuffer = RiAllocate(VERTEX_BUFFER_SIZE);
    if (s->vertexBuffer) s->vertexBufferSize = VERTEX_BUFFER_SIZE;
    else st |= SH_NO_MEMORY;
    // The original's transform shows whether one is wanted; the transforms module itself is not
    // asked again here.
    if (from->transform) {
        s->transform = RiTransformCreate();
        if (!s->transform) st |= SH_NO_MEMORY;
    }
    // stateFree releases the parts in exactly the reverse of this order, so a part added here
    // needs its counterpart at the mirrored place there.
    st |= shEventsCopy(s, from);
    st |= shMaterialsCopy(s, from);
    st |= shToneCopy(s, from);
    st |= shSetupCopy(s, from);
    st |= shExecCopy(s, from);
    st |= shLightsCopy(s, from);
    st |= shShadowsCopy(s, from);
    st |= shPluginsCopy(s, from);
    st |= shReflectCopy(s, from);
    st |= shModelStatesCopy(s, from);
    st |= shTexturesCopy(s, from);
    st |= shAntiAliasCopy(s, from);
    st |= shFootprintsCopy(s, from);
    st |= shTexMiscCopy(s, from);
    st |= shEnvironmentsCopy(s, from);
    st |= shNoiseSpacesCopy(s, from);
    st |= shPatternsCopy(s, from);
    st |= shBrickTilesCopy(s, from);
    *out = s;
    // The statuses were joined bit by bit, so the mix may not be a meaningful code. Only the
    // failure bit is looked at, and any failure is answered as SH_NO_MEMORY. The record has
    // already been handed out through out by then, even when a part failed.
    return st & RI_FAILED_BIT ? SH_NO_MEMORY : 0;
}

// Frees a copied state and what the copy made for itself.
RtStatus stateFree(void *record) {
    auto *s = static_cast<RtShadingState *>(record);
    if (!s) return 0;
    RtStatus st = 0;
    // The main record is registered with this same free function, so it can be passed in here too.
    // It is refused before anything is released, since stateEnd is the one that takes it down.
    if (s == shMainRecord) return SH_REFUSED; // the main state ends with the module
    st |= shBrickTilesFree(s);
    st |= shPatternsFree(s);
    st |= shNoiseSpacesFree(s);
    st |= shEnvironmentsFree(s);
    st |= shTexMiscFree(s);
    st |= shFootprintsFree(s);
    st |= shAntiAliasFree(s);
    st |= shTexturesFree(s);
    st |= shModelStatesFree(s);
    st |= shReflectFree(s);
    st |= shPluginsFree(s);
    st |= shShadowsFree(s);
    st |= shLightsFree(s);
    st |= shExecFree(s);
    st |= shSetupFree(s);
    st |= shToneFree(s);
    st |= shMaterialsFree(s);
    st |= shEventsFree(s);
    // The record's own members go after the parts, so each part's free function still sees a state
    // with its buffer, transform and globals in place.
    RiDeallocate(s->vertexBuffer);
    if (s->transform) RiTransformDestroy(s->transform);
    shGlobalsFreeRecord(s);
    RiDeallocate(s);
    return st;
}

// Ends the main state: what it owns, then the record and its registration.
RtStatus stateEnd(RtShadingState *s) {
    // Runs after every part has terminated. The random table and the path strings are freed here
    // and not in stateFree, because copies start with null in those members.
    RtStatus st = 0;
    if (s->transform) st |= RiTransformDestroy(s->transform);
    RiDeallocate(s->random);
    RiDeallocate(s->vertexBuffer);
    RiDeallocate(s->controls.texturePath[0]);
    RiDeallocate(s->controls.texturePath[1]);
    // The registration is withdrawn while the record still exists, and the global pointer is
    // cleared before the memory is released, so neither is left naming a freed record.
    st |= RiContextUnregister(RI_MODULE_SHADER);
    if (shMainRecord == s) shMainRecord = nullptr;
    RiDeallocate(s);
    return st;
}

RtStatus moduleTerminate();

RtStatus moduleStart() {
    // A record may exist without having been started, since shStateCreate can be called on its
    // own. That is why the started flag is tested and not just the pointer; a second start does
    // nothing and answers 0.
    if (shMainRecord && shMainRecord->started) return 0;
    RtStatus st = shStateCreate();
    // Gives up only when there is no record to work with. If the record exists but, say, its
    // random table could not be allocated, the start goes on and the failure stays in the returned
    // status.
    if (RI_STATUS_FAILED(st) && !shMainRecord) return st;
    RtShadingState *s = shMainRecord;
    // Set before the parts start, so a start in which some part failed still counts as started and
    // is not run again.
    s->started = 1;
    st |= RiShadingGlobalsCreate();
    // A failing part does not stop the ones after it. moduleTerminate walks this list backwards,
    // with shExec started last and ended first, so an insertion here needs the mirrored one there.
    st |= shEventsStart(s);
    st |= shPluginsStart(s);
    st |= shMaterialsStart(s);
    st |= shLightsStart(s);
    st |= shToneStart(s);
    st |= shShadowsStart(s);
    st |= shSetupStart(s);
    st |= shReflectStart(s);
    st |= shModelStatesStart(s);
    st |= shTexturesStart(s);
    st |= shAntiAliasStart(s);
    st |= shFootprintsStart(s);
    st |= shTexMiscStart(s);
    st |= shEnvironmentsStart(s);
    st |= shNoiseSpacesStart(s);
    st |= shPatternsStart(s);
    st |= shBrickTilesStart(s);
    st |= shExecStart(s);
    return st;
}

RtStatus moduleUpdate() {
    RtShadingState *s = shMainRecord;
    if (!s) return 0;
    // Hooks and transform come before the parts, so the part updates see the bindings of this
    // update and not those of the last one. Only the main state is refreshed; a thread's copy
    // keeps the hooks it was copied with, apart from the view parameters looked up in stateCopy.
    bindHooks(s);
    RtStatus st = makeTransform(s);
    st |= shLightsUpdate(s);
    st |= shShadowsUpdate(s);
    st |= shPluginsUpdate(s);
    st |= shReflectUpdate(s);
    st |= shModelStatesUpdate(s);
    st |= shTexturesUpdate(s);
    st |= shAntiAliasUpdate(s);
    st |= shFootprintsUpdate(s);
    st |= shTexMiscUpdate(s);
    st |= shEnvironmentsUpdate(s);
    st |= shNoiseSpacesUpdate(s);
    st |= shPatternsUpdate(s);
    st |= shBrickTilesUpdate(s);
    st |= shExecUpdate(s);
    // The names are bound last, once everything else of the update ran.
    st |= RiShadingVMRegister();
    return st;
}

// Without a record there is nothing to end, so a second call answers 0. Failures are collected and
// do not cut the sequence short, so stateEnd is reached whatever the parts answer.
RtStatus moduleTerminate() {
    RtShadingState *s = shMainRecord;
    if (!s) return 0;
    RtStatus st = 0;
    st |= shExecTerminate(s);
    st |= shBrickTilesTerminate(s);
    st |= shPatternsTerminate(s);
    st |= shNoiseSpacesTerminate(s);
    st |= shEnvironmentsTerminate(s);
    st |= shTexMiscTerminate(s);
    st |= shFootprintsTerminate(s);
    st |= shAntiAliasTerminate(s);
    st |= shTexturesTerminate(s);
    st |= shModelStatesTerminate(s);
    st |= shReflectTerminate(s);
    st |= shSetupTerminate(s);
    st |= shShadowsTerminate(s);
    st |= shToneTerminate(s);
    st |= shLightsTerminate(s);
    st |= shMaterialsTerminate(s);
    st |= shPluginsTerminate(s);
    st |= shEventsTerminate(s);
    // Made first in moduleStart after the state, and therefore ended after all the parts but
    // before the record itself goes.
    st |= RiShadingGlobalsTerminate();
    st |= stateEnd(s);
    return st;
}

// ---- Controls ----------------------------------------------------------------

RtData scalar(RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return d;
}

// The value is put in the double member even for RI_TYPE_FLOAT, which matches shDoubleOf, where
// both real types are read from u.d.
RtData real(RtType type, RtDouble value) {
    RtData d{};
    d.type = type;
    d.u.d = value;
    return d;
}

// Three doubles from a colour-like value; false when it has none.
bool colourOf(const RtData *v, RtDouble out[3]) {
    switch (v->type) {
    case RI_TYPE_COLOUR:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT:
    case RI_TYPE_DOUBLEPOINT:
    case RI_TYPE_DOUBLEVECTOR:
        std::memcpy(out, v->u.dv, sizeof(RtDouble) * 3);
        return true;
    default: {
        // A single number is spread over all three channels: 0.5 becomes (0.5, 0.5, 0.5). On a
        // false answer out is left untouched.
        RtDouble d;
        if (!shDoubleOf(v, &d)) return false;
        out[0] = out[1] = out[2] = d;
        return true;
    }
    }
}

// Replaces the text in a slot with a private copy, so the caller keeps ownership of its own
// string. A null string is accepted and empties the slot.
RtStatus setText(char **slot, const RtData *v) {
    if (v->type != RI_TYPE_STRING) return SH_REFUSED;
    char *copy = nullptr;
    if (v->u.str) {
        // The count includes the closing zero, so a path of 12 characters takes 13 bytes.
        const size_t n = std::strlen(v->u.str) + 1;
        copy = (char *)RiAllocate(n);
        if (!copy) return SH_NO_MEMORY;
        std::memcpy(copy, v->u.str, n);
    }
    // The old text is freed only after the new copy is complete. A failed allocation thus leaves
    // the old path in force, and setting a slot from its own current text also works.
    RiDeallocate(*slot);
    *slot = copy;
    return 0;
}

RtStatus controlSet(RtControlId id, const RtData *value) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!value) return SH_REFUSED;
    RtStatus st;
    // Each part is offered the control in turn, and the first answer other than SH_NOT_MINE is
    // final, be it success or an error. The order therefore decides when two parts know the same
    // id, and a part must return SH_NOT_MINE for ids it does not handle or the later ones are
    // never asked.
    if ((st = shMaterialsControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shToneControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shExecControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shSetupControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shEventsControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shLightsControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shShadowsControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shPluginsControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shReflectControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shModelStatesControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shTexturesControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shAntiAliasControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shFootprintsControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shTexMiscControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shEnvironmentsControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shNoiseSpacesControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shPatternsControlSet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shBrickTilesControlSet(s, id, value)) != SH_NOT_MINE) return st;
    // (The noise impulses, solid tracking, shading mode, footprint scale and
    // anti-aliasing method are answered by the parts that use them.)
    ShControls &c = s->controls;
    RtDouble d;
    switch (id) {
    // Switches are reduced to 0 or 1, so a value of 7 reads back as 1; the flag words and the
    // noise family keep the number as given.
    case RI_CONTROL_SHADING_SHADOWS: c.shadows = value->u.n32 != 0; return 0;
    case RI_CONTROL_SHADING_RAY_TRACING: c.rayTracing = value->u.n32 != 0; return 0;
    case RI_CONTROL_SHADING_SHADOW_FLAGS: c.shadowFlags = value->u.n32; return 0;
    case RI_CONTROL_SHADING_NOISE_FAMILY: c.noiseFamily = value->u.n32; return 0;
    case RI_CONTROL_SHADING_FILTER_SAMPLING: c.filterSampling = value->u.n32 != 0; return 0;
    case RI_CONTROL_SHADING_TEXTURE_PATH: return setText(&c.texturePath[0], value);
    case RI_CONTROL_SHADING_TEXTURE_PATH2: return setText(&c.texturePath[1], value);
    case RI_CONTROL_SHADING_AUTO_SATURATION: c.autoSaturation = value->u.n32 != 0; return 0;
    case RI_CONTROL_SHADING_SATURATION_COLOUR: {
        // Converted into a local first, so a refused value leaves the stored colour unchanged.
        RtDouble rgb[3];
        if (!colourOf(value, rgb)) return SH_REFUSED;
        std::memcpy(c.saturationColour, rgb, sizeof rgb);
        return 0;
    }
    case RI_CONTROL_SHADING_AA_FLAGS: c.aaFlags = value->u.n32; return 0;
    case RI_CONTROL_SHADING_TEXTURE_PURGE: c.texturePurge = value->u.n32 != 0; return 0;
    case RI_CONTROL_SHADING_SHADOW_PASS: c.shadowPass = value->u.n32; return 0;
    case RI_CONTROL_SHADING_TRANSPARENCY_THRESHOLD:
        if (!shDoubleOf(value, &d)) return SH_REFUSED;
        c.transparencyThreshold = d;
        return 0;
    default: return SH_REFUSED;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    if (!value) return SH_REFUSED;
    RtStatus st;
    // Asks the parts in the same order as controlSet, so a control is read from the part that took
    // it. A new part has to be entered in both chains.
    if ((st = shMaterialsControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shToneControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shExecControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shSetupControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shEventsControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shLightsControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shShadowsControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shPluginsControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shReflectControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shModelStatesControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shTexturesControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shAntiAliasControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shFootprintsControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shTexMiscControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shEnvironmentsControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shNoiseSpacesControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shPatternsControlGet(s, id, value)) != SH_NOT_MINE) return st;
    if ((st = shBrickTilesControlGet(s, id, value)) != SH_NOT_MINE) return st;
    const ShControls &c = s->controls;
    // The answer is built locally and copied out at the end, so an id unknown to this switch
    // leaves the caller's record as it was.
    RtData d{};
    switch (id) {
    case RI_CONTROL_SHADING_SHADOWS: d = scalar(RI_TYPE_BOOLEAN, c.shadows); break;
    case RI_CONTROL_SHADING_RAY_TRACING: d = scalar(RI_TYPE_BOOLEAN, c.rayTracing); break;
    case RI_CONTROL_SHADING_SHADOW_FLAGS: d = scalar(RI_TYPE_BITFIELD, c.shadowFlags); break;
    case RI_CONTROL_SHADING_NOISE_FAMILY: d = scalar(RI_TYPE_ENUM, c.noiseFamily); break;
    case RI_CONTROL_SHADING_FILTER_SAMPLING: d = scalar(RI_TYPE_BOOLEAN, c.filterSampling); break;
    case RI_CONTROL_SHADING_TEXTURE_PATH:
    case RI_CONTROL_SHADING_TEXTURE_PATH2:
        d.type = RI_TYPE_STRING;
        // Hands out the state's own string, not a copy, and null when no path is set. The pointer
        // holds only until the path is next set or the state ends, and the caller must not free
        // it.
        d.u.str = c.texturePath[id == RI_CONTROL_SHADING_TEXTURE_PATH ? 0 : 1];
        break;
    case RI_CONTROL_SHADING_AUTO_SATURATION: d = scalar(RI_TYPE_BOOLEAN, c.autoSaturation); break;
    case RI_CONTROL_SHADING_SATURATION_COLOUR:
        d.type = RI_TYPE_COLOUR;
        std::memcpy(d.u.dv, c.saturationColour, sizeof c.saturationColour);
        break;
    case RI_CONTROL_SHADING_AA_FLAGS: d = scalar(RI_TYPE_BITFIELD, c.aaFlags); break;
    case RI_CONTROL_SHADING_TEXTURE_PURGE: d = scalar(RI_TYPE_BOOLEAN, c.texturePurge); break;
    case RI_CONTROL_SHADING_SHADOW_PASS: d = scalar(RI_TYPE_BITFIELD, c.shadowPass); break;
    case RI_CONTROL_SHADING_TRANSPARENCY_THRESHOLD: d = real(RI_TYPE_FLOAT, c.transparencyThreshold); break;
    default: return SH_REFUSED;
    }
    *value = d;
    return 0;
}

// ---- Execute handler ------------------------------------------------------------

RtStatus moduleExecute(RtNat32 request) {
    // The request is checked before the state, so an unknown request is refused even when the
    // module has not started.
    if (request != RI_EXECUTE_SHADING_SHADOW_PASS) return SH_REFUSED;
    RtShadingState *s = shState();
    if (!s) return RI_NOT_STARTED;
    return shExecShadowPass(s);
}

// ---- Function table -------------------------------------------------------------

// The installable hooks: their slot in the state, and whether reading
// answers it (the noise hooks can only be installed) and whether null is
// refused.
struct HookSlot {
    RtControlId id;
    // A pointer to member and not an address, so one constant table serves the main state and
    // every thread's copy alike.
    RtFunc ShHooks::*slot;
    bool readable;
    bool nullRefused;
};

const HookSlot HOOKS[] = {
    {0x50005u, &ShHooks::polygon, true, false},        {0x50008u, &ShHooks::rayTrace, true, false},
    {0x5000Fu, &ShHooks::imageBegin, true, false},     {0x50010u, &ShHooks::pointInitialise, true, true},
    {0x50011u, &ShHooks::materialName, true, false},   {0x50012u, &ShHooks::shadowFilterCount, true, false},
    {0x50019u, &ShHooks::textureScale, true, false},   {0x5001Au, &ShHooks::textureScaleFree, true, false},
};

// Each list ends with an entry whose function is null, which is what stops the search in
// moduleCallBack. Lists are searched in this order, so an id present in two of them resolves to
// the earlier one.
const ShFunction *const PART_FUNCTIONS[] = {shModuleFunctions,   shEventsFunctions, shExecFunctions,
                                            shMaterialsFunctions, shSetupFunctions,  shToneFunctions,
                                            shLightsFunctions,    shShadowsFunctions, shPluginsFunctions,
                                            shReflectFunctions,   shModelStatesFunctions, shTexturesFunctions,
                                            shAntiAliasFunctions, shFootprintsFunctions, shTexMiscFunctions,
                                            shEnvironmentsFunctions, shNoiseSpacesFunctions, shPatternsFunctions,
                                            shBrickTilesFunctions};

// With mode non-zero, function is an input and its target is installed; with mode zero it is an
// output that receives the function found. Hooks go to the state shState answers, and a copy made
// from that state afterwards takes them along.
RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return SH_REFUSED;
    RtShadingState *s = shState();
    // Six consecutive ids map straight to slots: 0x50009 gives slot 0, 0x5000B slot 2 and 0x5000E
    // slot 5.
    if (id >= 0x50009u && id <= 0x5000Eu) {
        if (!mode || !s) return SH_REFUSED; // noise hooks can only be installed
        s->hooks.noise[id - 0x50009u] = *function;
        return 0;
    }
    for (const HookSlot &h : HOOKS)
        if (h.id == id) {
            // Only hooks need a state. The part functions further down come from constant lists
            // and can be looked up before the module has started.
            if (!s) return RI_NOT_STARTED;
            if (mode) {
                // For entries marked this way the current hook stays in place when null is
                // offered; for the others null is stored and so removes the hook.
                if (!*function && h.nullRefused) return SH_REFUSED;
                s->hooks.*h.slot = *function;
                return 0;
            }
            *function = s->hooks.*h.slot;
            return 0;
        }
    // What remains are the parts' fixed functions, which can be read but not replaced.
    if (mode) return SH_REFUSED;
    for (const ShFunction *list : PART_FUNCTIONS)
        for (const ShFunction *e = list; e->function; ++e)
            if (e->id == id) {
                *function = e->function;
                return 0;
            }
    return SH_REFUSED;
}

// Query 20: the module's one process, building textures.
const char *processText(char *) { return "Create Texture"; }

// The module's whole interface as one constant record, which RiEntryShader passes on with each
// query. Designated initialisers must follow the order in which the members are declared, and a
// null entry marks a handler this module does not provide.
const RtModuleDescription shaderModule = {
    .id = RI_MODULE_SHADER,
    .name = MODULE_NAME,
    .buildTag = BUILD_TAG,
    .buildTime = BUILD_TIME,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = moduleCallBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = processText,
    .preTerminate = nullptr,
};

} // namespace

// Answers the main record whichever thread asks, and null before creation and after stateEnd. Code
// that wants the state in force for the caller uses shState instead.
RtShadingState *shMainState(void) { return shMainRecord; }

// Signed and unsigned numbers are read through different members: the bits of -1 read as unsigned
// would give 4294967295. For a type that is not numeric, out is not written.
bool shDoubleOf(const RtData *v, RtDouble *out) {
    switch (v->type) {
    case RI_TYPE_INT32: *out = v->u.i32; return true;
    case RI_TYPE_NAT32:
    case RI_TYPE_ENUM:
    case RI_TYPE_BOOLEAN:
    case RI_TYPE_BITFIELD: *out = v->u.n32; return true;
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE: *out = v->u.d; return true;
    default: return false;
    }
}

RtShadingState *shState(void) { return shStateInPlace(); }

RtStatus shStateCreate(void) {
    // An existing record is registered again and kept, contents and all; only a missing transform
    // is added. This is the path taken when the state was created before moduleStart ran.
    if (RtShadingState *s = shMainRecord) {
        RtStatus st = RiContextRegister(RI_MODULE_SHADER, s, stateCopy, stateFree, nullptr);
        if (st) return st;
        return makeTransform(s) ? SH_NO_MEMORY : 0;
    }
    auto *s = static_cast<RtShadingState *>(RiAllocate(sizeof(RtShadingState)));
    if (!s) return SH_NO_MEMORY;
    std::memset((void *)s, 0, sizeof *s);
    stateDefaults(s);
    RtStatus st = RiContextRegister(RI_MODULE_SHADER, s, stateCopy, stateFree, nullptr);
    if (st) {
        // The record is not yet in shMainRecord here, so the failure leaves no trace and
        // moduleStart sees that there is no state.
        RiDeallocate(s);
        return st;
    }
    // From this line on the record is kept whatever fails: later shortages are only reported in
    // the status, and the missing member stays null.
    shMainRecord = s;
    s->random = (RtDouble *)RiAllocate(sizeof(RtDouble) * RANDOM_COUNT);
    if (s->random) {
        // Reset once before the loop and not for each number; the table is then filled in drawing
        // order and not written again in this module.
        RiSimpleRandomFloatReset();
        for (RtNat32 i = 0; i < RANDOM_COUNT; ++i) s->random[i] = RiSimpleRandomFloat();
    } else {
        st |= SH_NO_MEMORY;
    }
    s->vertexBuffer = RiAllocate(VERTEX_BUFFER_SIZE);
    if (!s->vertexBuffer) return st | SH_NO_MEMORY;
    s->vertexBufferSize = VERTEX_BUFFER_SIZE;
    st |= makeTransform(s);
    return st;
}

void shDiagnostic(RtStatus status, RtInt32 number, RtInt32 count, const RtData *args) {
    RiDiagnosticBegin(status, number, RI_MODULE_SHADER);
    // A null args stops the loop at once whatever count says, so the diagnostic then goes out with
    // its number and no arguments.
    for (RtInt32 i = 0; i < count && args; ++i) {
        switch (args[i].type) {
        case RI_TYPE_STRING: RiDiagnosticString(args[i].u.str); break;
        case RI_TYPE_INT32: RiDiagnosticInt32(args[i].u.i32); break;
        case RI_TYPE_DOUBLE:
        case RI_TYPE_FLOAT: RiDiagnosticDouble(args[i].u.d); break;
        case RI_TYPE_GENERICPTR: RiDiagnosticGenericPtr(args[i].u.ptr); break;
        // Types without a case of their own, such as booleans, enums and bit fields, are reported
        // as unsigned numbers.
        default: RiDiagnosticNat32(args[i].u.n32); break;
        }
    }
    RiDiagnosticEnd();
}

extern "C" RtShadingState *RiShadingStateGet(void) { return shState(); }

// Bound by name for interpreted code; the module keeps no dump of its own.
extern "C" RtStatus RiShadingDebugDump(void) { return 0; }

extern "C" RtStatus RiEntryShader(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&shaderModule, query, answer);
}
