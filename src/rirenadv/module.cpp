// module.cpp - the advanced renderer's module frame (module 32, "rirenadv"):
// the query function, controls, the fragment callbacks, the execute of the
// five render modes, start, update and terminate, and the by-name bindings.
#include <cstring>
#include <new>

#include "quarn/rimemman.h"
#include "quarn/rirenadv.h"
#include "quarn/rirenstd.h"
#include "quarn/rishaddb.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "rirenadv/advint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

// Connects the renderer to the module system and drives one render at a time over two scan modes.
// moduleStart builds the state behind g_state and installs the span-buffer and full modes, so it
// has to succeed before the other entry points can do any work. moduleExecute turns an execute id
// into a mode, a shader slot and a progress number, leaves them in the state for the scan
// callbacks, runs RiScanRender and puts the background, foreground and shading pass back.
// moduleUpdate renews what is borrowed from other modules, and moduleTerminate also cleans up
// after a start that fails half-way.
constexpr RtModuleId MODULE = RI_MODULE_ADVANCED_RENDERER;

AdvancedRendererState *g_state = nullptr;

// Start and update both come through here to renew the borrowed pointers. statusWord is cleared
// first, so a failed query or an answer of another type leaves null, which moduleExecute tests
// before writing.
void refreshBindings(AdvancedRendererState *s) {
    s->statusWord = nullptr;
    RtData word{};
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->statusWord = static_cast<RtNat32 *>(word.u.ptr);
    s->fallback = RiCallBackGet(RI_CALLBACK_STDREN_RAY_FALLBACK);
    // The setter is looked up only when the query for module 136 answers 0; otherwise kindState
    // stays null and advSetKindState does nothing.
    s->kindState = RiModuleIsInitialised(136u, 0) == 0 ? RiCallBackGet(0x880009u) : nullptr;
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    AdvancedRendererState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return 18;
    // The id decides which union member is read: u.n32 for the check controls and u.d for the two
    // thresholds, so the caller must have filled that one.
    switch (id) {
    case RI_CONTROL_ADVREN_SPAN_FIRST_CHECK: s->spanMode->firstCheck = value->u.n32; return 0;
    case RI_CONTROL_ADVREN_SPAN_CHECK_INTERVAL: s->spanMode->checkInterval = value->u.n32; return 0;
    case RI_CONTROL_ADVREN_FULL_FIRST_CHECK: s->fullMode->firstCheck = value->u.n32; return 0;
    case RI_CONTROL_ADVREN_FULL_CHECK_INTERVAL: s->fullMode->checkInterval = value->u.n32; return 0;
    case RI_CONTROL_ADVREN_MERGE_THRESHOLD: s->mergeThreshold = value->u.d; return 0;
    case RI_CONTROL_ADVREN_FACING_THRESHOLD: s->facingThreshold = value->u.d; return 0;
    default: return 18;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    AdvancedRendererState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return 18;
    // The answer is built in a local and copied out only for a known id, so a refused query leaves
    // the caller's value as it was.
    RtData d{};
    switch (id) {
    case RI_CONTROL_ADVREN_SPAN_FIRST_CHECK: d.type = RI_TYPE_NAT32, d.u.n32 = s->spanMode->firstCheck; break;
    case RI_CONTROL_ADVREN_SPAN_CHECK_INTERVAL: d.type = RI_TYPE_NAT32, d.u.n32 = s->spanMode->checkInterval; break;
    case RI_CONTROL_ADVREN_FULL_FIRST_CHECK: d.type = RI_TYPE_NAT32, d.u.n32 = s->fullMode->firstCheck; break;
    case RI_CONTROL_ADVREN_FULL_CHECK_INTERVAL: d.type = RI_TYPE_NAT32, d.u.n32 = s->fullMode->checkInterval; break;
    case RI_CONTROL_ADVREN_MERGE_THRESHOLD: d.type = RI_TYPE_FLOAT, d.u.d = s->mergeThreshold; break;
    case RI_CONTROL_ADVREN_FACING_THRESHOLD: d.type = RI_TYPE_FLOAT, d.u.d = s->facingThreshold; break;
    default: return 18;
    }
    *value = d;
    return 0;
}

// ---- Callbacks ----
RtStatus callBack(RtInt32 set, RtControlId id, RtFunc *function) {
    // These callbacks can only be read. A non-zero set is refused before *function is touched,
    // while an unknown id further down also clears it.
    if (!g_state || !function || set) return 0x20000012u;
    switch (id) {
    case RI_CALLBACK_ADVREN_FRAGMENT_POLYGON: *function = (RtFunc)advFragmentPolygon; return 0;
    case RI_CALLBACK_ADVREN_FRAGMENT_PRIMITIVE: *function = (RtFunc)advFragmentPrimitive; return 0;
    case RI_CALLBACK_ADVREN_FRAGMENT_COVERAGE: *function = (RtFunc)advFragmentCoverage; return 0;
    case RI_CALLBACK_ADVREN_FRAGMENT_RUNS: *function = (RtFunc)advFragmentRuns; return 0;
    default: *function = nullptr; return 0x20000012u;
    }
}

// A null shader, a failed query and an empty entry all count as having no entry.
bool hasEntry(RtShader *shader, RtNat32 slot) {
    RtData e{};
    return shader && RiShaderGetEntry(shader, slot, &e) == 0 && e.u.ptr;
}

void setShadingPass(RtScanMode *mode, RtEnum pass) {
    RtData v{};
    v.type = RI_TYPE_ENUM;
    v.u.n32 = pass;
    RiScanModeSetValue(mode, RI_SCAN_VAL_SHADING_PASS, &v);
}

// ---- Execute ----
RtStatus moduleExecute(RtNat32 id) {
    AdvancedRendererState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (s->statusWord) *s->statusWord = 0;
    // The id must be in the state before the render starts, because the span-buffer mode's
    // imageBegin compares it with the shadow-map id to choose its output.
    s->executeId = id;
    RtShader *background = RiBackgroundGet(), *foreground = RiForegroundGet();
    RtScanMode *mode = s->spanMode;
    RtNat32 slot = 2;
    switch (id) {
    case RI_EXECUTE_ADVREN_FULL:
        s->modeIndex = 1, s->progressMode = 3, slot = 3, mode = s->fullMode;
        break;
    case RI_EXECUTE_ADVREN_SHADOW_MAP: s->modeIndex = 0, s->progressMode = 2; break;
    case RI_EXECUTE_ADVREN_SIMPLE:
        s->modeIndex = 0, s->progressMode = 4;
        // The span mode is shared with the preview and shadow-map renders, so pass 1 holds for
        // this render only and is set back to 2 after RiScanRender.
        setShadingPass(s->spanMode, 1);
        break;
    default: s->modeIndex = 0, s->progressMode = 1; break;
    }
    s->background = hasEntry(background, slot) ? background : nullptr;
    s->foreground = hasEntry(foreground, slot) ? foreground : nullptr;
    // A background or foreground without the entry this mode shades with
    // takes no part in the render; it is set back afterwards.
    const bool dropBackground = background && !s->background, dropForeground = foreground && !s->foreground;
    if (dropBackground) RiBackgroundSet(nullptr);
    if (dropForeground) RiForegroundSet(nullptr);
    advFullResetFragment();
    s->rayWeight = 1.0;
    advSetKindState(0, 1, 1.0);
    // The progress number sits from bit 8 upward: a full render, number 3, sends 0x200003 | 0x300
    // = 0x200303 here and 0x200309 at the end.
    RiProgress(0x200003u | (s->progressMode << 8), nullptr);
    const RtStatus st = RiScanRender(mode);
    // The render's status waits in st, so a failed render passes through the same restoring steps
    // as a good one.
    if (dropBackground) RiBackgroundSet(background);
    if (dropForeground) RiForegroundSet(foreground);
    setShadingPass(s->spanMode, 2);
    RiProgress(0x200009u | (s->progressMode << 8), nullptr);
    s->modeIndex = 2;
    advSetKindState(0, 0, 1.0);
    return st;
}

// progressMode is not reset after a render, so the text goes on naming the last one; executeId
// separates the two renders that share number 1.
const char *processText(char *) {
    AdvancedRendererState *s = g_state;
    switch (s ? s->progressMode : 0) {
    case 1: return s->executeId == RI_EXECUTE_ADVREN_INTERMEDIATE ? "Intermediate" : "Preview";
    case 2: return "Shadow Map";
    case 3: return "Full";
    case 4: return "Simple";
    default: return nullptr;
    }
}

// ---- Start, update and terminate ----
RtStatus moduleTerminate();

RtStatus moduleUpdate();

RtStatus moduleStart() {
    if (g_state) return 0;
    auto *s = static_cast<AdvancedRendererState *>(RiAllocate(sizeof(AdvancedRendererState)));
    if (!s) return 0x20000006u;
    std::memset(s, 0, sizeof *s);
    // The state is published before anything can fail, since moduleTerminate finds it through
    // g_state. The zero fill above makes members that are not built yet read as null there.
    g_state = s;
    s->modeIndex = 2;
    s->progressMode = 3;
    s->shadingMode = 2;
    s->mergeThreshold = 0.99;
    s->facingThreshold = 0.0;
    s->rayWeight = 1.0;
    for (int k = 0; k < 6; ++k) s->rayDepth[k] = 10, s->rayThreshold[k] = 0.05;
    refreshBindings(s);
    s->fullMode = RiScanModeCreate();
    s->spanMode = RiScanModeCreate();
    if (!s->fullMode || !s->spanMode || advFullInstall(s->fullMode) || advSpanInstall(s->spanMode)) {
        moduleTerminate();
        return 0x20000006u;
    }
    // Both modes share one buffer word, so a buffer replaced during a shadow-map render also shows
    // up in s->buffer.
    s->fullMode->bufferWord = &s->buffer;
    s->spanMode->bufferWord = &s->buffer;
    s->maskTable = advMaskTableBuild();
    if (!s->maskTable) {
        moduleTerminate();
        return 0x20000006u;
    }
    return 0;
}

#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {B(RiEntryAdvancedRenderer), B(RiAdvancedRendererExecute)};
#undef B

RtStatus moduleUpdate() {
    if (!g_state) return 0;
    refreshBindings(g_state);
    return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]);
}

RtStatus moduleTerminate() {
    AdvancedRendererState *s = g_state;
    if (!s) return 0;
    RtStatus st = 0;
    if (s->maskTable) RiDeallocate(s->maskTable);
    s->maskTable = nullptr;
    // The span mode points at the free lists that advSpanRelease destroys, so the mode goes first.
    if (s->spanMode) st |= RiScanModeDestroy(s->spanMode);
    advSpanRelease();
    if (s->fullMode) st |= RiScanModeDestroy(s->fullMode);
    advFullRelease();
    // With the pointer cleared, a second terminate returns 0 and a later start builds a new state.
    g_state = nullptr;
    RiDeallocate(s);
    return st;
}

const RtModuleDescription advancedRendererModule = {
    .id = MODULE,
    .name = "rirenadv",
    .buildTag = "rirenadv 7.4.19",
    .buildTime = 0x4017D7A7u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = callBack,
    .processText = processText,
};

} // namespace

AdvancedRendererState *advState() { return g_state; }

bool advKindStateSet() { return g_state && g_state->kindState; }

// The setter is stored as a plain RtFunc, so this cast has to match its real parameter list.
void advSetKindState(RtInt32 kind, RtNat32 depth, RtDouble weight) {
    if (g_state && g_state->kindState)
        reinterpret_cast<RtStatus (*)(RtInt32, RtNat32, RtDouble)>(g_state->kindState)(kind, depth, weight);
}

extern "C" RtStatus RiAdvancedRendererExecute(RtNat32 id) { return moduleExecute(id); }

extern "C" RtStatus RiEntryAdvancedRenderer(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&advancedRendererModule, query, answer);
}
