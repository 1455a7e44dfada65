// module.cpp - the post-process module (module 68, "rishpost"): its context
// (one record per kernel thread), controls, callbacks, execute ids, process
// names, start, update and terminate, and the post-process list.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "rishpost/postint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace post {

namespace {

constexpr RtControlId DRIVER_CHECK_INTERRUPT = 0x1A001Au;
constexpr RtNat32 RAY_INITIALISE = 0x880001u, RAY_TERMINATE = 0x880002u, RAY_SHADE = 0x880004u;

// The main thread's record; thread copies are reached through RiContext.
RtPostprocessState *g_main = nullptr;

// Makes a thread's record from another by plain copy, then mends the fields that must differ. Both
// lock pointers stay shared with the main record.
RtStatus copyState(void *record, void **copy) {
    auto *from = static_cast<RtPostprocessState *>(record);
    auto *to = static_cast<RtPostprocessState *>(RiAllocate(sizeof(RtPostprocessState)));
    if (!to) return NO_MEMORY;
    *to = *from;
    // The main pointer carries over even when the source is itself a copy, so every copy reaches
    // the same busy word. The stencilBusyWord inside a copy is just a leftover of the assignment
    // and goes unused here.
    to->threadCopy = 1;
    to->main = from->main;
    to->stencilBusy = &from->main->stencilBusyWord;
    // A copy never owns the light map: it stays with the main context.
    to->lightMap = nullptr;
    // The assignment brought over the source's global addresses, so they are looked up again here.
    // Bi then gets the current screen buffer, while Bo takes the value the source's Bo holds now.
    // With no current shader the copied addresses stay as they are.
    if (to->currentShader) {
        to->globalBi = static_cast<void **>(RiShaderFindGlobalAddress("Bi"));
        to->globalBo = static_cast<void **>(RiShaderFindGlobalAddress("Bo"));
        if (to->globalBi) *to->globalBi = RiScreenBufferGet();
        if (to->globalBo && from->globalBo) *to->globalBo = *from->globalBo;
    }
    *copy = to;
    return 0;
}

// Frees only the record. The locks it points to belong to the main record and are destroyed in
// stateDestroy, so releasing them here would pull them from under other threads.
RtStatus freeState(void *record) {
    RiDeallocate(record);
    return 0;
}

// Runs at start and on each update, so the interrupt callback and status word are not held from
// one update to the next.
void refresh(RtPostprocessState *s) {
    s->interruptCheck = RiCallBackGet(DRIVER_CHECK_INTERRUPT);
    RtData w{};
    // Cleared before the read, so a failed read or another type leaves null, which interrupted()
    // tests for, instead of an old pointer.
    s->interruptWord = nullptr;
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &w) == 0 && w.type == RI_TYPE_GENERICPTR)
        s->interruptWord = static_cast<RtNat32 *>(w.u.ptr);
}

// Builds the main record in full before publishing it. g_main is set only once registration has
// succeeded, so until then state() returns null, and each failure path releases whatever was made.
RtStatus stateCreate() {
    auto *s = static_cast<RtPostprocessState *>(RiAllocate(sizeof(RtPostprocessState)));
    if (!s) return NO_MEMORY;
    // The fields not set below rely on this: list, lightMap, currentShader and process have to
    // start as null or zero.
    std::memset(s, 0, sizeof *s);
    s->lightScale = 1000.0;
    s->lightFilter = 1;
    s->renderExecute = RI_EXECUTE_POSTPROCESS_NONE;
    s->postExecute = RI_EXECUTE_POSTPROCESS_NONE;
    s->quiet = RI_TRUE;
    s->mode = 0x440002u;
    s->fieldMode = RI_POSTPROCESS_FIELD_FULL;
    // The main record points to itself, so code can follow main and stencilBusy the same way from
    // any record.
    s->main = s;
    s->stencilBusy = &s->stencilBusyWord;
    // The ray callbacks are fetched once here. Unlike the interrupt check, refresh() does not read
    // them again.
    s->rayInitialise = RiCallBackGet(RAY_INITIALISE);
    s->rayTerminate = RiCallBackGet(RAY_TERMINATE);
    s->rayShade = RiCallBackGet(RAY_SHADE);
    refresh(s);
    s->stencilLock = RiThreadLockCreate();
    // The second lock is tried only when the first exists, so testing globalLock alone covers both
    // failures.
    s->globalLock = s->stencilLock ? RiThreadLockCreate() : nullptr;
    if (!s->globalLock) {
        if (s->stencilLock) RiThreadLockDestroy(s->stencilLock);
        RiDeallocate(s);
        return RI_ERR_THREAD;
    }
    RiThreadLockNameSet(s->stencilLock, "stencil_lock");
    RiThreadLockNameSet(s->globalLock, "global_lock");
    const RtStatus st = RiContextRegister(MODULE, s, copyState, freeState, nullptr);
    if (st != 0) {
        RiThreadLockDestroy(s->stencilLock);
        RiThreadLockDestroy(s->globalLock);
        RiDeallocate(s);
        return st;
    }
    g_main = s;
    return 0;
}

void stateDestroy() {
    RtPostprocessState *s = g_main;
    if (!s) return;
    // Cleared first, so state() returns null while the record is being taken apart. The local
    // pointer keeps it reachable for the releases below.
    g_main = nullptr;
    RiContextUnregister(MODULE);
    if (s->lightMap) RiPostprocessLightMapDestroy(s->lightMap);
    RiThreadLockDestroy(s->stencilLock);
    RiThreadLockDestroy(s->globalLock);
    RiDeallocate(s);
}

// ---- Controls ----
RtStatus control(RtInt32 set, RtControlId id, RtData *value) {
    RtPostprocessState *s = state();
    if (!value) return REFUSED;
    struct Slot {
        RtType type;
        void *address;
        // Tells pointer fields from 32-bit ones, as the two are copied at different widths.
        bool pointer;
    };
    Slot slot{};
    if (!s) {
        // Only the light scale is told apart before start.
        if (id == RI_CONTROL_POSTPROCESS_LIGHT_SCALE) return RI_SEVERITY_WARNING | RI_NO_HANDLER;
        return REFUSED;
    }
    switch (id) {
    case RI_CONTROL_POSTPROCESS_LIGHT_SCALE: slot = {RI_TYPE_FLOAT, &s->lightScale, false}; break;
    case RI_CONTROL_POSTPROCESS_RENDER_EXECUTE: slot = {RI_TYPE_ENUM, &s->renderExecute, false}; break;
    case RI_CONTROL_POSTPROCESS_POST_EXECUTE: slot = {RI_TYPE_ENUM, &s->postExecute, false}; break;
    case RI_CONTROL_POSTPROCESS_FIELD_VIEW1: slot = {RI_TYPE_GENERICPTR, &s->fieldView1, true}; break;
    case RI_CONTROL_POSTPROCESS_FIELD_VIEW2: slot = {RI_TYPE_GENERICPTR, &s->fieldView2, true}; break;
    case RI_CONTROL_POSTPROCESS_FIELD_BUFFER1: slot = {RI_TYPE_GENERICPTR, &s->fieldBuffer1, true}; break;
    case RI_CONTROL_POSTPROCESS_FIELD_BUFFER2: slot = {RI_TYPE_GENERICPTR, &s->fieldBuffer2, true}; break;
    case RI_CONTROL_POSTPROCESS_MODE: slot = {RI_TYPE_ENUM, &s->mode, false}; break;
    case RI_CONTROL_POSTPROCESS_FIELD_FILTER: slot = {RI_TYPE_GENERICPTR, &s->fieldFilter, true}; break;
    case RI_CONTROL_POSTPROCESS_QUIET: slot = {RI_TYPE_BOOLEAN, &s->quiet, false}; break;
    case RI_CONTROL_POSTPROCESS_LIGHT_FILTER: slot = {RI_TYPE_BITFIELD, &s->lightFilter, false}; break;
    case RI_CONTROL_POSTPROCESS_FIELD_MODE: slot = {RI_TYPE_ENUM, &s->fieldMode, false}; break;
    default: return REFUSED;
    }
    // The slot's type picks the union member: the light scale travels in u.d, pointers in u.ptr
    // and the rest in u.n32. A new control needs a field whose width matches, since the address is
    // cast without a check.
    if (set) {
        if (slot.type == RI_TYPE_FLOAT) *static_cast<RtDouble *>(slot.address) = value->u.d;
        else if (slot.pointer) *static_cast<void **>(slot.address) = value->u.ptr;
        else *static_cast<RtNat32 *>(slot.address) = value->u.n32;
        return 0;
    }
    RtData d{};
    d.type = slot.type;
    if (slot.type == RI_TYPE_FLOAT) d.u.d = *static_cast<RtDouble *>(slot.address);
    else if (slot.pointer) d.u.ptr = *static_cast<void **>(slot.address);
    else d.u.n32 = *static_cast<RtNat32 *>(slot.address);
    *value = d;
    return 0;
}

RtStatus controlSetHandler(RtControlId id, const RtData *value) {
    // control() takes a writable value because it also serves reads, so the caller's const value
    // is copied. A null stays null and is refused there.
    RtData copy = value ? *value : RtData{};
    return control(1, id, value ? &copy : nullptr);
}
RtStatus controlGetHandler(RtControlId id, RtData *value) { return control(0, id, value); }

// ---- Callbacks: get only ----
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return REFUSED;
    if (mode != 0) return REFUSED;
    switch (id) {
    case RI_CALLBACK_POSTPROCESS_LIST_SET: *function = (RtFunc)RiPostprocessListSet; return 0;
    case RI_CALLBACK_POSTPROCESS_LIST_GET: *function = (RtFunc)RiPostprocessListGet; return 0;
    default: *function = nullptr; return REFUSED;
    }
}

// ---- Execute ----
RtStatus execute(RtNat32 id) {
    switch (id) {
    case RI_EXECUTE_POSTPROCESS_NONE: return 0;
    case RI_EXECUTE_POSTPROCESS_PREVIEW:
    // Both ids run the same list. The id is passed on so the run can tell preview from full.
    case RI_EXECUTE_POSTPROCESS_FULL: return RiPostprocessListRun(id);
    case RI_EXECUTE_POSTPROCESS_LIGHTS: return RiPostprocessLights();
    case RI_EXECUTE_POSTPROCESS_RENDER: return RiPostprocessRenderAndPostprocess();
    case RI_EXECUTE_POSTPROCESS_FIELD: return RiPostprocessField();
    case RI_EXECUTE_POSTPROCESS_FEATURE_FOLLOWING: return RiPostprocessFeatureFollowing();
    default: return REFUSED;
    }
}

// Query 20: the process name of the process being reported.
const char *processText(char *) {
    static const char *const NAMES[] = {"None",  "Preview", "Full",   "Lights", "Render & Postprocess",
                                        "Field", "Feature Following", "Shader Execute"};
    RtPostprocessState *s = state();
    // Process numbers count from 1, so process 5 gives NAMES[4], "Render & Postprocess". Zero, the
    // value before any report, has no name and gives null.
    if (!s || s->process < 1 || s->process > 8) return nullptr;
    return NAMES[s->process - 1];
}

const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryPostprocess),
    VMSTUB_BIND(RiPostprocessListGet),
    VMSTUB_BIND(RiPostprocessListSet),
};

RtStatus start() {
    // A repeated start does nothing and returns 0.
    if (g_main) return 0;
    RtStatus st = stateCreate();
    if (RI_STATUS_FAILED(st)) return st;
    g_main->list = nullptr;
    // From here on statuses are only ORed together, so a failing step does not stop the next one
    // and g_main stays set for terminate to clean up.
    st |= RiLensFlarePresetStoreCreate();
    if (RiShaderPrototypeExists(RI_SHADER_CLASS_POSTPROCESS, "lens flares")) st |= RiLensFlarePresetsBuild();
    st |= cameraCreate(g_main);
    return st;
}

// Undoes start in reverse. stateDestroy must come last because cameraRelease still needs the main
// record.
RtStatus terminate() {
    if (!g_main) return 0;
    cameraRelease(g_main);
    RiLensFlarePresetsDestroy();
    RiLensFlarePresetStoreDestroy();
    // Only the pointer is dropped; the list nodes are not freed here.
    g_main->list = nullptr;
    stateDestroy();
    return 0;
}

RtStatus update() {
    // Refreshes only the calling thread's record, and nothing before start; the names are
    // registered either way.
    if (RtPostprocessState *s = state()) refresh(s);
    return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]);
}

const RtModuleDescription postModule = {
    .id = MODULE,
    .name = "rishpost",
    .buildTag = "rishpost 7.41.25",
    .buildTime = 0x4017D830u,
    .controlSet = controlSetHandler,
    .controlGet = controlGetHandler,
    .start = start,
    .purge = nullptr,
    .execute = execute,
    .terminate = terminate,
    .update = update,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = processText,
    .preTerminate = nullptr,
};

} // namespace

RtPostprocessState *state() {
    if (!g_main) return nullptr;
    auto *s = static_cast<RtPostprocessState *>(RiContext(MODULE));
    // A thread for which RiContext gives no record falls back to the main one.
    return s ? s : g_main;
}

void error(RtInt32 number, const char *text) {
    RiDiagnosticBegin(REFUSED, number, MODULE);
    if (text) RiDiagnosticString(text);
    RiDiagnosticEnd();
}

void information(RtInt32 number, const char *text) {
    RiDiagnosticBegin(INFORMATION, number, MODULE_SCREEN_BUFFER);
    if (text) RiDiagnosticString(text);
    RiDiagnosticEnd();
}

void progress(RtNat32 process, RtNat32 event, const RtData *value) {
    // Stored before the report goes out, so processText can already name this process while the
    // report is handled.
    if (RtPostprocessState *s = state()) s->process = process;
    RtData none{};
    // Process 3 with event 4 gives 0x440304. The zeroed record stands in when there is no value,
    // so RiProgress is not handed a null pointer.
    RiProgress(0x440000u | process << 8 | event, value ? value : &none);
}

void progressPercent(RtNat32 process, RtDouble percent) {
    RtData v{};
    v.type = RI_TYPE_DOUBLE;
    // Only the top is limited: 130 is reported as 100.
    v.u.d = percent > 100 ? 100 : percent;
    progress(process, 4, &v);
}

bool controlGet(RtControlId id, RtData *out) {
    RtData d{};
    // A value of null type counts as unreadable too, and *out is written only on success.
    if (RI_STATUS_FAILED(RiControlGet(id, &d)) || d.type == RI_TYPE_NULL) return false;
    *out = d;
    return true;
}

RtStatus controlSet(RtControlId id, const RtData &value) { return RiControlSet(id, &value); }

RtData word(RtType type, RtNat32 value) {
    RtData d{};
    d.type = type;
    d.u.n32 = value;
    return d;
}

RtData pointer(void *p) {
    RtData d{};
    d.type = RI_TYPE_GENERICPTR;
    d.u.ptr = p;
    return d;
}

bool interrupted(RtPostprocessState *s) {
    // A null record or a missing callback counts as not interrupted. Any nonzero result from the
    // callback means stop.
    const bool asked = s && s->interruptCheck && reinterpret_cast<RtStatus (*)(void)>(s->interruptCheck)() != 0;
    // ORed in so the other bits of the shared status word survive.
    if (asked && s->interruptWord) *s->interruptWord |= RI_INTERRUPTED;
    return asked;
}

// Both controls are read before either output is written, so a failure leaves the caller's width
// and height unchanged.
bool bufferSize(RtScreenBuffer *b, RtNat32 *width, RtNat32 *height) {
    RtData w{}, h{};
    if (RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_WIDTH, &w) != 0) return false;
    if (RiScreenBufferGetControl(b, RI_CONTROL_SCREEN_BUFFER_HEIGHT, &h) != 0) return false;
    *width = w.u.n32;
    *height = h.u.n32;
    return true;
}

RtBitfield bufferPlanes(RtScreenBuffer *b) {
    RtBitfield mask = 0;
    // A null buffer or a failed check gives 0, which callers cannot tell from a buffer with no
    // planes.
    if (!b || RiScreenBufferCheckContents(b, &mask) != 0) return 0;
    return mask;
}

void QuietScope::begin(RtBoolean quiet) {
    // The old value has to be read before the set below, or restore() would write back the new
    // one. When the read fails, restore() has nothing to write and returns 0.
    have = RiControlGet(RI_CONTROL_SCREEN_BUFFER_QUIET, &kept) == 0;
    RtData q = word(RI_TYPE_BOOLEAN, quiet ? 1 : 0);
    RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &q);
}

RtStatus QuietScope::restore() {
    if (!have) return 0;
    return RiControlSet(RI_CONTROL_SCREEN_BUFFER_QUIET, &kept);
}

} // namespace post

using namespace post;

extern "C" {

RtStatus RiEntryPostprocess(RtNat32 query, RtData *answer) { return RiModuleAnswerQuery(&postModule, query, answer); }

// Checks every node before storing anything, so a refused list leaves the earlier one in place.
// Only the pointer is kept, so the caller's nodes must outlive its use.
RtStatus RiPostprocessListSet(RtGenericReference *list) {
    RtPostprocessState *s = state();
    if (!s) return RI_NOT_STARTED;
    if (!list) {
        s->list = nullptr;
        return 0;
    }
    // The list is a ring and the pointer passed in is its last node. With nodes A, B, C and list
    // at C, the walk checks A, B, C and stops; a single node pointing to itself is checked once.
    RtGenericReference *node = list->next;
    for (;;) {
        auto *shader = static_cast<RtShader *>(node ? node->datum : nullptr);
        // An open chain ends here as well: its null next is reported in the same way as a node
        // without a shader.
        if (!shader) {
            RiDiagnosticBegin(REFUSED, 992, MODULE);
            RiDiagnosticString("RI_NULL_SHADER");
            RiDiagnosticEnd();
            return REFUSED;
        }
        RtShaderClass code = 0;
        const char *name = nullptr;
        if (RI_STATUS_FAILED(RiShaderEnquire(shader, &code, &name, nullptr, nullptr))) {
            error(775);
            return REFUSED;
        }
        if (code != RI_SHADER_CLASS_POSTPROCESS) {
            RiDiagnosticBegin(REFUSED, 992, MODULE);
            RiDiagnosticString(name ? name : "");
            RiDiagnosticEnd();
            return REFUSED;
        }
        if (node == list) break;
        node = node->next;
    }
    s->list = list;
    return 0;
}

RtGenericReference *RiPostprocessListGet(void) {
    RtPostprocessState *s = state();
    // Null means either that no list is set or that the module has not started.
    return s ? s->list : nullptr;
}

} // extern "C"
