// module.cpp - the full ray tracer's module frame (module 137, "rirayful"):
// the query function, the controls, the execute of 0x890001 through the
// ray-tracing core's dispatcher, start, update and terminate, and the
// per-thread copies of the module record.
#include <cstring>
#include <new>

#include "quarn/rimemman.h"
#include "quarn/riraycast.h"
#include "quarn/rirayful.h"
#include "quarn/rishader.h"
#include "quarn/risysthread.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "rirayful/fullint.h"
#include "risystem/modentry.h"

namespace {

// Keeps one heap-allocated state record, g_state, from start to terminate and serves the host
// through the function table near the end. Start zeroes the record, registers it as the module's
// context with a copy and a destroy function, then fills it from the shading globals, the view and
// the execute status. The controls read and write g_state itself, so a copy has the settings of
// the moment it was made. fullState prefers the context's record to g_state. Execute needs a
// started module and brackets the dispatch with an edges record.
constexpr RtModuleId MODULE = RI_MODULE_RAY_TRACE_FULL;
constexpr RtInt32 SHADING_MODE = 3;
constexpr RtNat32 SHADING_MODULE = 5u;

RayFullState *g_state = nullptr;

// Null when the view does not answer, so users of the pointer must test it. The parameter's type
// is not compared with T: the caller has to pick the T that fits the number.
template <class T> const T *viewParam(RtNat32 number) {
    RtData d{};
    if (RiViewParamGet(number, &d) != 0) return nullptr;
    return static_cast<const T *>(d.u.ptr);
}

// Both tests come before the address is asked for: an offset of 0 counts as "no such global", and
// the slot is then null.
template <class T> T *globalSlot(const char *name) {
    if (RiModuleIsInitialised(SHADING_MODULE, 0) != 0 || RiShaderFindGlobalOffset(name) == 0) return nullptr;
    return static_cast<T *>(RiShaderFindGlobalAddress(name));
}

} // namespace

// Stores addresses, not values, so they must be fetched again whenever the globals may have moved.
// copyRecord calls it too, so that a copy does not keep the addresses taken over from its source.
void fullRefreshGlobals(RayFullState *s) {
    s->xi = globalSlot<RtDouble>("xi");
    s->yi = globalSlot<RtDouble>("yi");
    s->xs = globalSlot<RtDouble>("xs");
    s->ys = globalSlot<RtDouble>("ys");
    s->alpha = globalSlot<RtDouble>("alpha");
    s->origin = globalSlot<RtDouble>("E");
    s->unitI = globalSlot<RtDouble>("unitI");
    s->xp = globalSlot<RtInt32>("xp");
    s->yp = globalSlot<RtInt32>("yp");
}

namespace {

void refreshStatusWord(RayFullState *s) {
    // Cleared first, so that a failed query or an answer of another type leaves null and not the
    // previous pointer.
    s->statusWord = nullptr;
    RtData word{};
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->statusWord = static_cast<RtNat32 *>(word.u.ptr);
}

// Update: the shading globals, the view and the status word again.
void refreshAll(RayFullState *s) {
    fullRefreshGlobals(s);
    // Evaluated before fullRefreshView reads the parameters, which also feed the pixel sizes
    // worked out there.
    RiViewEvaluate(nullptr);
    fullRefreshView(s);
    refreshStatusWord(s);
}

// ---- Per-thread copies ----
RtStatus copyRecord(void *record, void **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    auto *from = static_cast<RayFullState *>(record ? record : g_state);
    // With no record to copy the status is still 0, so a caller must look at *out as well as at
    // the status.
    if (!from) return 0;
    auto *s = static_cast<RayFullState *>(RiAllocate(sizeof(RayFullState)));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memcpy(static_cast<void *>(s), from, sizeof *s);
    // The row buffers belong to the record that renders with them.
    s->bufferWidth = 0;
    // If the copy kept the source's pointer, destroyRecord would free a block that the source
    // still uses.
    s->rowBlock = nullptr;
    s->cornerColour = s->cornerAlpha = s->topPosition = s->topColour = s->topAlpha = nullptr;
    s->topCount = nullptr;
    // The edges record stays the module's (shared, not copied).
    fullRefreshGlobals(s);
    fullRefreshView(s);
    *out = s;
    return 0;
}

RtStatus destroyRecord(void *record) {
    auto *s = static_cast<RayFullState *>(record);
    // The module's own record is left alone here; moduleTerminate frees it.
    if (!s || s == g_state) return 0;
    fullFreeRows(s);
    RiDeallocate(s);
    return 0;
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    RayFullState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    // Any nonzero number is stored as RI_TRUE.
    case RI_CONTROL_RAYFUL_ALPHA_CONTRAST: s->alphaContrast = value->u.n32 ? RI_TRUE : RI_FALSE; return 0;
    case RI_CONTROL_RAYFUL_THRESHOLD: s->threshold = value->u.d; return 0;
    case RI_CONTROL_RAYFUL_FIRST_CHECK: s->firstCheck = value->u.n32; return 0;
    case RI_CONTROL_RAYFUL_CHECK_INTERVAL: s->checkInterval = value->u.n32; return 0;
    case RI_CONTROL_RAYFUL_PLANES: s->planes = value->u.n32; return 0;
    default: return RI_NOTHING;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RayFullState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    // Filled locally and assigned at the end, so an unknown id leaves the caller's value
    // untouched.
    RtData d{};
    switch (id) {
    case RI_CONTROL_RAYFUL_ALPHA_CONTRAST: d.type = RI_TYPE_BOOLEAN, d.u.n32 = s->alphaContrast; break;
    case RI_CONTROL_RAYFUL_THRESHOLD: d.type = RI_TYPE_FLOAT, d.u.d = s->threshold; break;
    case RI_CONTROL_RAYFUL_FIRST_CHECK: d.type = RI_TYPE_NAT32, d.u.n32 = s->firstCheck; break;
    case RI_CONTROL_RAYFUL_CHECK_INTERVAL: d.type = RI_TYPE_NAT32, d.u.n32 = s->checkInterval; break;
    case RI_CONTROL_RAYFUL_PLANES: d.type = RI_TYPE_BITFIELD, d.u.n32 = s->planes; break;
    default: return RI_NOTHING;
    }
    *value = d;
    return 0;
}

// ---- Callbacks: the module publishes none ----
RtStatus callBack(RtInt32, RtControlId, RtFunc *function) {
    if (function) *function = nullptr;
    return RI_ERR_BAD_ARG;
}

// ---- Execute ----
RtStatus moduleExecute(RtNat32 id) {
    if (!g_state) return RI_NOT_STARTED;
    if (id != RI_EXECUTE_RAY_TRACE_FULL) return RI_ERR_BAD_ARG;
    // The threads' copies of the record are made during the dispatch: they
    // share the edges record set here, which outlives the workers.
    FullEdges *outer = g_state->edges;
    // When edges is already set, as by an execute still in progress, this call runs with null and
    // the outer record is put back afterwards.
    g_state->edges = outer ? nullptr : fullEdgesCreate();
    const RtStatus st = RiRayTraceDispatch(SHADING_MODE, fullImage);
    // Must precede the restore below, or the outer record would be the one destroyed.
    fullEdgesDestroy(g_state->edges);
    g_state->edges = outer;
    return st;
}

// Query 20: process 1 is the full ray-traced image.
const char *processText(char *) {
    return g_state && g_state->processNumber == 1 ? "Raytrace Full" : nullptr;
}

// ---- Start, update and terminate ----
RtStatus moduleStart() {
    // A repeated start keeps the record and its control settings.
    if (g_state) return 0;
    if (RiModuleIsInitialised(RI_MODULE_MULTIT, 0) != 0) {
        RiDiagnosticBegin(2, RI_DIAG_RAYFUL_NO_MULTITHREADING, MODULE);
        RiDiagnosticEnd();
        return 2;
    }
    auto *s = static_cast<RayFullState *>(RiAllocate(sizeof(RayFullState)));
    if (!s) return RI_ERR_NO_MEMORY;
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    // g_state is set only after this succeeds, so a failed registration leaves the module not
    // started.
    if (RI_STATUS_FAILED(RiContextRegister(MODULE, s, copyRecord, destroyRecord, nullptr))) {
        RiDeallocate(s);
        return RI_ERR_NO_MEMORY;
    }
    g_state = s;
    s->processNumber = 1;
    refreshAll(s);
    s->alphaContrast = RI_FALSE;
    s->threshold = 0.125;
    s->firstCheck = 0;
    s->checkInterval = 0;
    s->planes = 0;
    return 0;
}

RtStatus moduleUpdate() {
    if (g_state) refreshAll(g_state);
    return 0;
}

RtStatus moduleTerminate() {
    RayFullState *s = g_state;
    if (!s) return 0;
    // Done while g_state still points at the record: should destroyRecord be handed it, its
    // comparison with g_state skips it, and the free below stays the only one.
    RiContextUnregister(MODULE);
    g_state = nullptr;
    fullFreeRows(s);
    RiDeallocate(s);
    return 0;
}

const RtModuleDescription fullModule = {
    .id = MODULE,
    .name = "rirayful",
    .buildTag = "rirayful 7.41.25",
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

} // namespace

RayFullState *fullState() {
    auto *s = static_cast<RayFullState *>(RiContext(MODULE));
    return s ? s : g_state;
}

// The pointers lead to the view's own values, but the pixel sizes and start position are computed
// copies, which stay as they are until the next refresh.
void fullRefreshView(RayFullState *s) {
    s->resolution = viewParam<RtNat32>(12);
    s->window = viewParam<RtNat32>(9);
    s->planePoint = viewParam<RtDouble>(27);
    s->planeAxes = viewParam<RtDouble>(28);
    s->eye = viewParam<RtDouble>(36);
    s->direction = viewParam<RtDouble>(39);
    s->nearDistance = viewParam<RtDouble>(40);
    s->farDistance = viewParam<RtDouble>(41);
    s->axis = viewParam<RtDouble>(42);
    s->projection = viewParam<RtNat32>(11);
    const RtNat32 w = s->resolution ? s->resolution[0] : 0, h = s->resolution ? s->resolution[1] : 0;
    // A missing or zero resolution gives 0 instead of a division by zero.
    s->pixelWidth = w ? 1.0 / w : 0.0;
    s->pixelHeight = h ? 1.0 / h : 0.0;
    const RtNat32 x0 = s->window ? s->window[0] : 0, y0 = s->window ? s->window[2] : 0;
    // Centre of the window's first pixel as a fraction of the picture: with width 200 and x0 100,
    // 100.5 * 0.005 = 0.5025.
    s->startX = (x0 + 0.5) * s->pixelWidth;
    s->startY = (y0 + 0.5) * s->pixelHeight;
}

// Only rowBlock is deallocated; the other row pointers are just nulled. Since everything is reset,
// a second call does nothing more.
void fullFreeRows(RayFullState *s) {
    if (!s) return;
    if (s->rowBlock) RiDeallocate(s->rowBlock);
    s->rowBlock = nullptr;
    s->bufferWidth = 0;
    s->cornerColour = s->cornerAlpha = s->topPosition = s->topColour = s->topAlpha = nullptr;
    s->topCount = nullptr;
}

extern "C" RtStatus RiEntryRayTraceFull(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&fullModule, query, answer);
}
