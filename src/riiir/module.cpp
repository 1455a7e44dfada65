// module.cpp - the incremental re-rendering module's frame (module 114,
// "riiir"): the query function, the controls, the callbacks that hand out
// the object functions, the execute dispatch (regeneration or cache render,
// always with worker threads off), start, update and terminate, the default
// priority and memory-limit callbacks, the progress and interrupt counting
// of a regeneration, and the by-name bindings.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishader.h"
#include "quarn/rishadevent.h"
#include "quarn/rilight.h"
#include "quarn/risysprogress.h"
#include "quarn/rishaddb.h"
#include "quarn/risysthread.h"
#include "quarn/risystem.h"
#include "riiir/iircache.h"
#include "riiir/iirint.h"

#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_IIR;
constexpr RtControlId WORKERS = 0x520001u;      // multithreading module: worker count
constexpr RtControlId DRIVER_INTERRUPT = 0x1A001Au;

// The main record, made by moduleStart and freed by moduleTerminate. Threads work on copies of it;
// state() falls back to it when the context has no record.
RtIIRState *g_state = nullptr;

// ---- Context pointers taken afresh -----------------------------------------------

void refreshPointers(RtIIRState *s) {
    // All three pointers are replaced on each call, with null where nothing is available, so a
    // fresh copy does not keep those of its source. Users have to test them for null.
    s->globals = RiModuleIsInitialised(RI_MODULE_SHADER, 0) == 0 ? RiShaderGetGlobals() : nullptr;
    s->statusWord = nullptr;
    // The control must answer with a pointer type to be accepted; any other answer leaves the
    // status word null.
    RtData word{};
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->statusWord = static_cast<RtStatus *>(word.u.ptr);
    s->interrupt = reinterpret_cast<RtStatus (*)(void)>(RiCallBackGet(DRIVER_INTERRUPT));
}

// A thread's copy of the record: the same settings and cache state, with the
// pointers into the thread's own shading globals, status word and driver.
RtStatus copyRecord(void *record, void **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    // A null record means the main one. If that does not exist either, the call succeeds with a
    // null *out.
    auto *from = static_cast<RtIIRState *>(record ? record : g_state);
    if (!from) return 0;
    auto *s = static_cast<RtIIRState *>(RiAllocate(sizeof(RtIIRState)));
    if (!s) return RI_ERR_NO_MEMORY;
    // A shallow copy: the event handler, plugin light and vertex shader remain shared with the
    // source. That is why freeRecord frees only the frames and the record, and leaves destroying
    // the shared ones to release.
    std::memcpy(static_cast<void *>(s), from, sizeof *s);
    // The frame stack belongs to the record that renders with it.
    s->frames = nullptr;
    s->frameCount = s->frameCapacity = 0;
    refreshPointers(s);
    *out = s;
    return 0;
}

RtStatus freeRecord(void *record) {
    if (!record || record == g_state) return 0;
    RiDeallocate(static_cast<RtIIRState *>(record)->frames);
    RiDeallocate(record);
    return 0;
}

// ---- Controls ----------------------------------------------------------------------

RtStatus controlSet(RtControlId id, const RtData *value) {
    // Changes the caller's own record; copies made earlier keep their old values. The type in
    // *value is not checked, so the caller must have filled the union member that belongs to the
    // id.
    RtIIRState *s = iir::state();
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_IIR_INITIAL_INTERRUPT: s->initialInterrupt = value->u.n32; return 0;
    case RI_CONTROL_IIR_INTERRUPT_FREQUENCY: s->interruptFrequency = value->u.n32; return 0;
    case RI_CONTROL_IIR_INITIAL_PROGRESS: s->initialProgress = value->u.n32; return 0;
    case RI_CONTROL_IIR_PROGRESS_FREQUENCY: s->progressFrequency = value->u.n32; return 0;
    case RI_CONTROL_IIR_OUTPUT: s->output = value->u.n32; return 0;
    case RI_CONTROL_IIR_DETECT_ONLY: s->detectOnly = value->u.n32; return 0;
    case RI_CONTROL_IIR_EDIT_MATERIAL: s->editMaterial = value->u.ptr; return 0;
    case RI_CONTROL_IIR_SHADE_OFFSET: s->shadeOffset = value->u.d; return 0;
    case RI_CONTROL_IIR_REGENERATE_FLAGS: s->regenerateFlags = value->u.n32; return 0;
    default: return RI_ERR_BAD_ARG;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RtIIRState *s = iir::state();
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    // The answer is assembled in a local and copied at the end, so an unknown id leaves *value
    // unchanged.
    RtData d{};
    switch (id) {
    case RI_CONTROL_IIR_INITIAL_INTERRUPT: d.type = RI_TYPE_NAT32, d.u.n32 = s->initialInterrupt; break;
    case RI_CONTROL_IIR_INTERRUPT_FREQUENCY: d.type = RI_TYPE_NAT32, d.u.n32 = s->interruptFrequency; break;
    case RI_CONTROL_IIR_INITIAL_PROGRESS: d.type = RI_TYPE_NAT32, d.u.n32 = s->initialProgress; break;
    case RI_CONTROL_IIR_PROGRESS_FREQUENCY: d.type = RI_TYPE_NAT32, d.u.n32 = s->progressFrequency; break;
    case RI_CONTROL_IIR_OUTPUT: d.type = RI_TYPE_ENUM, d.u.n32 = s->output; break;
    case RI_CONTROL_IIR_DETECT_ONLY: d.type = RI_TYPE_ENUM, d.u.n32 = s->detectOnly; break;
    case RI_CONTROL_IIR_EDIT_MATERIAL: d.type = RI_TYPE_GENERICPTR, d.u.ptr = s->editMaterial; break;
    // The shade offset travels in the double member u.d although its type is given as float;
    // controlSet reads the same member.
    case RI_CONTROL_IIR_SHADE_OFFSET: d.type = RI_TYPE_FLOAT, d.u.d = s->shadeOffset; break;
    case RI_CONTROL_IIR_REGENERATE_FLAGS: d.type = RI_TYPE_BITFIELD, d.u.n32 = s->regenerateFlags; break;
    default: return RI_ERR_BAD_ARG;
    }
    *value = d;
    return 0;
}

// ---- Callbacks -----------------------------------------------------------------------

RtStatus unsupported() { return RI_ERR_UNSUPPORTED; }
RtStatus nothing() { return 0; }

// The function a read-only callback id hands out, or null for an id
// outside the table.
RtFunc readOnly(RtControlId id) {
    // All functions are returned as the generic RtFunc, so the caller must cast back to the true
    // signature before calling.
    switch (id) {
    case RI_CALLBACK_IIR_CREATE: return (RtFunc)RiIIRObjectCreate;
    case RI_CALLBACK_IIR_DESTROY: return (RtFunc)RiIIRObjectDestroy;
    case RI_CALLBACK_IIR_SET_CONTROL: return (RtFunc)RiIIRObjectSetControl;
    case RI_CALLBACK_IIR_GET_CONTROL: return (RtFunc)RiIIRObjectGetControl;
    case RI_CALLBACK_IIR_SAVE: return (RtFunc)RiIIRObjectSave;
    case RI_CALLBACK_IIR_SET: return (RtFunc)RiIIRObjectSet;
    case RI_CALLBACK_IIR_GET: return (RtFunc)RiIIRObjectGet;
    case RI_CALLBACK_IIR_DISK_CACHE: return (RtFunc)RiIIRObjectDiskCache;
    case RI_CALLBACK_IIR_QUERY: return (RtFunc)RiIIRObjectQuery;
    case RI_CALLBACK_IIR_REGENERATE: return (RtFunc)RiIIRObjectRegenerate;
    case RI_CALLBACK_IIR_UNSUPPORTED: return (RtFunc)unsupported;
    case RI_CALLBACK_IIR_NOTHING: return (RtFunc)nothing;
    default: return nullptr;
    }
}

// mode 0 reads the slot into *function; any other mode sets one of the two
// settable slots from *function.
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    RtIIRState *s = iir::state();
    if (!function) return RI_NOTHING;
    // Reading works even before the module has started: the two settable slots then answer with
    // the default functions.
    if (mode == 0) {
        switch (id) {
        case RI_CALLBACK_IIR_PRIORITY: *function = s ? (RtFunc)s->priority : (RtFunc)iir::defaultPriority; return 0;
        case RI_CALLBACK_IIR_MEMORY_LIMIT:
            *function = s ? (RtFunc)s->memoryLimit : (RtFunc)iir::defaultMemoryLimit;
            return 0;
        default: {
            // *function is overwritten only for a known id, so a failed query leaves the caller's
            // value alone.
            RtFunc f = readOnly(id);
            if (!f) return RI_NOTHING;
            *function = f;
            return 0;
        }
        }
    }
    // A null function is refused, so a slot cannot be emptied and continues to hold its earlier
    // callback.
    if (!s || !*function) return RI_NOTHING;
    switch (id) {
    case RI_CALLBACK_IIR_PRIORITY: s->priority = (RtIIRPriorityCallBack)*function; return 0;
    case RI_CALLBACK_IIR_MEMORY_LIMIT: s->memoryLimit = (RtIIRMemoryLimitCallBack)*function; return 0;
    default: return RI_NOTHING;
    }
}

// ---- Execute ----------------------------------------------------------------------------

bool knownExecute(RtNat32 id) { return id >= RI_EXECUTE_IIR_PREVIEW && id <= RI_EXECUTE_IIR_RAY_PREVIEW; }

RtStatus moduleExecute(RtNat32 id) {
    RtIIRState *s = iir::state();
    if (!s) return RI_NOT_STARTED;
    // Without a current object there is nothing to render into or regenerate, which is reported in
    // the same way as an unknown id.
    if (!knownExecute(id) || !s->current) return RI_NOTHING;
    // IIR renders keep per-pixel state in this record: every job of the
    // renderer must run on the calling thread.
    RtData workers{};
    // If the worker count cannot be read, it is neither changed nor restored. Otherwise a count of
    // 4, say, becomes 0 for the render and 4 again afterwards.
    const bool haveWorkers = RiControlGet(WORKERS, &workers) == 0;
    if (haveWorkers && workers.u.i32 != 0) {
        RtData off{};
        off.type = RI_TYPE_INT32;
        off.u.i32 = 0;
        RiControlSet(WORKERS, &off);
    }
    RtStatus st;
    // Regeneration builds on an existing cache, so an object not marked valid gets RI_NOTHING
    // instead of a render.
    if (id == RI_EXECUTE_IIR_REGENERATE)
        st = !s->current->valid ? RI_NOTHING : riIIRRegenerate(s->current);
    else
        st = iir::cacheRender(s, id);
    // Reached after failed renders too, because the status is only returned below; an early return
    // above this point would leave the workers switched off.
    if (haveWorkers && workers.u.i32 != 0) {
        workers.type = RI_TYPE_INT32;
        RiControlSet(WORKERS, &workers);
    }
    return st;
}

// Query 20: the process name of the progress kind in hand.
const char *processText(char *) {
    RtIIRState *s = iir::state();
    if (!s) return nullptr;
    switch (s->progressKind) {
    case RI_PROGRESS_IIR_REGENERATION: return "IIR - regeneration";
    case RI_PROGRESS_IIR_CACHE_RENDER: return "IIR - cache rendering";
    default: return nullptr;
    }
}

// ---- By-name bindings ------------------------------------------------------------------

const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryIIR),
    VMSTUB_BIND(RiIIRObjectCreate),
    VMSTUB_BIND(RiIIRObjectDestroy),
    VMSTUB_BIND(RiIIRObjectDiskCache),
    VMSTUB_BIND(RiIIRObjectGet),
    VMSTUB_BIND(RiIIRObjectGetControl),
    VMSTUB_BIND(RiIIRObjectLoad),
    VMSTUB_BIND(RiIIRObjectQuery),
    VMSTUB_BIND(RiIIRObjectRegenerate),
    VMSTUB_BIND(RiIIRObjectSave),
    VMSTUB_BIND(RiIIRObjectSet),
    VMSTUB_BIND(RiIIRObjectSetControl),
    // Both answer that the operation is not supported: one stub serves both.
    {"RiPrimitiveSetIIRObject", vmstub::Marshal<RiIIRObjectSave>::stub},
};

// ---- Start, update and terminate ------------------------------------------------------

void setDefaults(RtIIRState *s) {
    // Expects a zeroed record, as only fields with a particular start value are set. The counter
    // settings and regenerate flags equal the defaults of the style's parameters of the same
    // names.
    s->initialInterrupt = 1;
    s->interruptFrequency = 5;
    s->initialProgress = 1;
    s->progressFrequency = 20;
    s->output = 1;
    s->detectOnly = 0;
    s->editMaterial = nullptr;
    s->shadeOffset = 0.05;
    s->regenerateFlags = 0;
    s->priority = iir::defaultPriority;
    s->memoryLimit = iir::defaultMemoryLimit;
    s->mode = iir::MODE_IDLE;
}

// Frees everything the record owns (also after a partial start) and the record.
RtStatus release(RtIIRState *s) {
    // Each part is tested because a start can fail before all of them exist. The statuses are
    // combined with OR, so one failing destroy does not keep the others from running.
    RtStatus st = 0;
    if (s->pluginLight) st |= RiShadingPluginLightDestroy(s->pluginLight);
    if (s->events) st |= RiEventHandlerDestroy(s->events);
    if (s->vertexShader) st |= RiShaderDestroy(s->vertexShader);
    RiDeallocate(s->frames);
    RiDeallocate(s);
    return st;
}

RtStatus moduleStart() {
    if (g_state) return 0;
    // A failure here does not stop the start; the status is kept and combined into the final
    // answer.
    RtStatus st = iir::defineVertexShader();
    auto *s = static_cast<RtIIRState *>(RiAllocate(sizeof(RtIIRState)));
    if (!s) return RI_ERR_NO_MEMORY;
    // Zeroing must come before anything that can fail, since release uses null to recognise parts
    // that were never created.
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    setDefaults(s);
    refreshPointers(s);
    s->events = iir::createEventHandler();
    s->pluginLight = iir::createPluginLight();
    if (!s->events || !s->pluginLight) {
        release(s);
        return RI_ERR_NO_MEMORY;
    }
    if (RI_STATUS_FAILED(RiContextRegister(MODULE, s, copyRecord, freeRecord, nullptr))) {
        release(s);
        return RI_ERR_NO_MEMORY;
    }
    // Set only once registration has succeeded, so after a failed start it is still null and a
    // later start begins afresh instead of returning early.
    g_state = s;
    // If this fails, the error is returned but the record stays in place, and a later call can
    // still create the instance.
    st |= iir::ensureVertexShaderInstance(s);
    return st;
}

RtStatus moduleUpdate() {
    RtIIRState *s = g_state;
    if (!s) return 0;
    // A shader module that was not yet initialised at the start left the globals null; this picks
    // them up once it is.
    refreshPointers(s);
    return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]);
}

RtStatus moduleTerminate() {
    RtIIRState *s = g_state;
    if (!s) return 0;
    g_state = nullptr;
    RiContextUnregister(MODULE);
    return release(s);
}

// Designated initialisers must follow the declaration order of the members, so a new entry has to
// go in its proper place.
const RtModuleDescription iirModule = {
    .id = MODULE,
    .name = "riiir",
    .buildTag = "riiir 7.41.25",
    .buildTime = 0x4017D827u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = processText,
    .preTerminate = nullptr,
};

// The progress id holds the kind above the lowest eight bits and the phase within them: kind 2
// with phase 5 gives 517. The phases used here are 3 for the begin, 5 for a percentage and 9 for
// the end.
void report(RtNat32 phase, const RtData *value) {
    RtIIRState *s = iir::state();
    const RtNat32 kind = s ? s->progressKind : RI_PROGRESS_IIR_REGENERATION;
    RiProgress(RI_ID(MODULE, (kind << 8) | phase), value);
}

void reportPercent(RtDouble percent) {
    RtData d{};
    d.type = RI_TYPE_DOUBLE;
    d.u.d = percent;
    report(5, &d);
}

} // namespace

namespace iir {

// Prefers the calling context's record, so that a thread sees its own copy. The result is null
// before the start, and callers have to allow for that.
RtIIRState *state() {
    auto *s = static_cast<RtIIRState *>(RiContext(MODULE));
    return s ? s : g_state;
}

// The edited material gets 100001, above everything else, and a null material 100000. Others get
// 1000 plus 24750 for each class plus 247.5 times the share. For shares from 0 to 100 a class
// spans exactly one step: class 0 with share 0 gives 1000, class 3 with share 100 gives 100000.
RtStatus defaultPriority(RtMaterial *material, RtDouble share, RtDouble, RtBitfield changeFlags,
                         RtNat32 *priority) {
    if (!priority) return RI_NOTHING;
    RtIIRState *s = state();
    if (s && s->editMaterial && s->editMaterial == material) {
        *priority = 100001;
        return 0;
    }
    if (!material) {
        *priority = 100000;
        return 0;
    }
    RtNat32 c;
    // 0x20000 is tested first and outranks 0x10000: flags 0x28000 give class 0, 0x30000 class 1,
    // 0x10000 class 2, and neither bit class 3.
    if (changeFlags & 0x20000u) c = (changeFlags & 0x8000u) ? 0 : 1;
    else if (changeFlags & 0x10000u) c = 2;
    else c = 3;
    *priority = 24750u * c + (RtNat32)(247.5 * share) + 1000u;
    return 0;
}

// Answers 1 whatever the object and the other arguments are; a null answer pointer is tolerated.
RtStatus defaultMemoryLimit(RtIIRObject *, RtNat32 *, RtNat32 *answer, RtData *) {
    if (answer) *answer = 1;
    return 0;
}

void progressBegin(RtIIRState *s, RtNat32 total) {
    s->progressKind = RI_PROGRESS_IIR_REGENERATION;
    s->rowsDone = 0;
    s->rowsTotal = total;
    // Preloads the counters so that the first check comes after the initial number of rows and
    // later ones at the full frequency. With 1 and 5 the counter starts at 4, and the interrupt is
    // polled on rows 1, 6, 11; with 1 and 20 progress is reported on rows 1, 21, 41.
    s->interruptCounter = s->interruptFrequency - s->initialInterrupt;
    s->progressCounter = s->progressFrequency - s->initialProgress;
    report(3, nullptr);
    reportPercent(0.0);
}

RtStatus progressRow(RtIIRState *s) {
    RtStatus answer = 0;
    ++s->rowsDone;
    ++s->interruptCounter;
    ++s->progressCounter;
    if (s->interruptCounter >= s->interruptFrequency) {
        s->interruptCounter = 0;
        // An interruption is both raised in the shared status word and returned; 64 and 0x40 are
        // the same bit. The progress check below still runs for this row.
        if (s->interrupt && s->interrupt() != 0) {
            if (s->statusWord) *s->statusWord |= 0x40u;
            answer = 64;
        }
    }
    if (s->progressCounter >= s->progressFrequency) {
        s->progressCounter = 0;
        // A total of zero counts as finished, which avoids a division by zero. The 100.0 makes the
        // arithmetic floating point: 21 of 200 rows give 10.5.
        reportPercent(s->rowsTotal ? s->rowsDone * 100.0 / s->rowsTotal : 100.0);
    }
    return answer;
}

// Reports 100 percent whatever the row counters say, then the end phase that closes the begin sent
// by progressBegin.
void progressEnd(RtIIRState *) {
    reportPercent(100.0);
    report(9, nullptr);
}

} // namespace iir

// C linkage keeps the name unmangled. The queries are answered from the static description, so
// this works without a started module.
extern "C" RtStatus RiEntryIIR(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&iirModule, query, answer);
}
