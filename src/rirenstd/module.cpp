// module.cpp - the standard renderer's module frame (module 12,
// "rirenstd"): the query function, controls with their corrections,
// callbacks, the execute of the three shading modes, start, update and
// terminate, and the by-name bindings.
#include <cstring>
#include <new>

#include "quarn/rigeom.h"
#include "quarn/rimemman.h"
#include "quarn/rirenstd.h"
#include "quarn/rireflect.h"
#include "quarn/rishadexec.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysthread.h"
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "quarn/ritone.h"
#include "rirenstd/scanint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_STANDARD_RENDERER;
constexpr RtNat32 RAY_TRACING_MODULE = 136u;
constexpr RtNat32 SHADING_MODULE = 5u;
constexpr RtControlId RAY_TRACING_ENABLED = 0x880004u;
constexpr RtControlId SHADING_CONTROL_5 = 0x50005u;
constexpr RtControlId SHADING_BACKGROUND_SCALE = 0x5000Fu;
constexpr RtControlId SHADING_TONE_BACKGROUND = 0x50011u;

// One instance lives from moduleStart to moduleTerminate. Controls and callbacks write it,
// moduleExecute adds the per-render values, and the std accessors at the end of the file hand it
// to the rest of the renderer.
struct StandardRendererState {
    RtNat32 executeId = RI_EXECUTE_STDREN_FLAT;
    RtNat32 progressMode = 1;
    // Indexed by mode number less one: flat is 0, Gouraud 1, Phong 2. The firstCheck and interval
    // arrays use the same index.
    RtScanMode *modes[3] = {nullptr, nullptr, nullptr};
    RtFreeList *modeList = nullptr, *polygonList = nullptr, *edgeList = nullptr;
    RtNat32 firstCheck[3] = {1, 1, 1}, interval[3] = {10, 10, 10};
    RtNat32 superSample = 1;
    RtNat32 format = RI_STDREN_FORMAT_RGB8;
    RtNat32 modeWord = 0xC0003u;
    RtNat32 rayDepth[4] = {10, 10, 10, 10};
    RtDouble rayThreshold[4] = {0.05, 0.05, 0.0005, 0.0005};
    RtScanLineOutput override = nullptr;
    RtScanPixelWriter writer = nullptr;       // set through callback 0xC0002
    RtScanBackgroundFiller filler = nullptr;  // set through callback 0xC0003
    // fallback is the function in use, while ownFallback remembers only what a caller installed,
    // so that refreshBindings can work out fallback again without losing the caller's choice.
    RtFunc fallback = nullptr, ownFallback = nullptr;
    // Runs parallel to DRIVER_OPS: entry k holds the callback fetched for DRIVER_OPS[k].
    RtFunc driverOps[7] = {};
    RtNat32 *statusWord = nullptr;
    bool rayTracer = false;
    RtDouble backgroundScale = 1.0;
    bool backgroundTone = false;
    RtContents *full = nullptr, *reduced = nullptr;
    // The modes hold the address of this word, not its value, so the state must stay at one
    // address while they exist.
    void *buffer = nullptr;
};

// Null means not started: the controls and execute then answer RI_NOT_STARTED, and the std
// accessors give fixed defaults.
StandardRendererState *g_state = nullptr;

// The per-thread context: the address of the thread's "alpha" global, which
// the pixel writers read; the flag marks records made for further threads.
struct ThreadRecord {
    RtDouble *alpha;
    RtInt32 copied;
};
// Static storage, unlike the records threadCopy allocates, which is why threadDestroy must not
// deallocate it.
ThreadRecord g_mainThread{};

// The source record is ignored: the new one looks up "alpha" itself, so that it gets the address
// valid for its own thread rather than a copy of another thread's.
RtStatus threadCopy(void *, void **out) {
    auto *r = static_cast<ThreadRecord *>(RiAllocate(sizeof(ThreadRecord)));
    if (!r) return 0x20000006u;
    // A status of 0 counts as initialised. Without the shading module the address stays null, so a
    // reader has to allow for that.
    r->alpha = RiModuleIsInitialised(SHADING_MODULE, 0) == 0
                   ? static_cast<RtDouble *>(RiShaderFindGlobalAddress("alpha")) : nullptr;
    r->copied = 1;
    *out = r;
    return 0;
}
RtStatus threadDestroy(void *record) {
    if (record && record != &g_mainThread) RiDeallocate(record);
    return 0;
}

constexpr RtNat32 DRIVER_OPS[7] = {0x1A0003u, 0x1A0004u, 0x1A000Fu, 0x1A0010u, 0x1A0032u, 0x1A001Au, 0x1A0020u};

// Caches what the renderer takes from other modules, so that a render need not look it up again.
// It runs at start and at each update; a driver callback or module that changes in between is not
// noticed until the next update.
void refreshBindings(StandardRendererState *s) {
    for (int k = 0; k < 7; ++k) s->driverOps[k] = RiCallBackGet(DRIVER_OPS[k]);
    s->fallback = s->ownFallback ? s->ownFallback : (RtFunc)RiAmbientTerm;
    g_mainThread.alpha = RiModuleIsInitialised(SHADING_MODULE, 0) == 0
                             ? static_cast<RtDouble *>(RiShaderFindGlobalAddress("alpha")) : nullptr;
    // Cleared before the query, so that a failed query or an answer of another type leaves null
    // instead of the pointer from an earlier refresh.
    s->statusWord = nullptr;
    RtData word{};
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &word) == 0 && word.type == RI_TYPE_GENERICPTR)
        s->statusWord = static_cast<RtNat32 *>(word.u.ptr);
    s->rayTracer = RiModuleIsInitialised(RAY_TRACING_MODULE, 0) == 0;
}

// Builds the property list a primitive's contents are matched against, with or without vertex
// normals.
RtContents *buildContents(bool normals) {
    const RtPropertyId ids[] = {RI_PROP_POLYS,    RI_PROP_VERTS,     RI_PROP_BOUNDS, RI_PROP_TRANSFORM,
                                RI_PROP_MATERIAL, RI_PROP_TEXSPACE,  RI_POLY_VREFS,  RI_POLY_VREFSCLIP,
                                RI_POLY_NEXT,     RI_POLY_NVERTS,    RI_POLY_PLANE,  RI_VERT_WORLD,
                                RI_VERT_SCREEN,   RI_VERT_NORMAL};
    // The normal must stay last in the list, because leaving it out is done by shortening the
    // count: 14 ids with normals, 13 without. A new property belongs before it.
    const RtNat32 count = sizeof ids / sizeof ids[0] - (normals ? 0 : 1);
    return RiContentsMatch(count, ids);
}

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    StandardRendererState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return 18;
    const RtNat32 n = value->u.n32;
    switch (id) {
    case 0xC0001u: case 0xC0003u: case 0xC0005u: {
        // Odd ids map to modes in steps of two: 0xC0005 gives (5 - 1) / 2 = 2, the Phong mode. The
        // value is kept in the state for controlGet and also passed to the mode record, which is
        // what the render is given.
        const int m = (int)((id - 0xC0001u) / 2);
        s->firstCheck[m] = n;
        if (s->modes[m]) s->modes[m]->firstCheck = n;
        return 0;
    }
    case 0xC0002u: case 0xC0004u: case 0xC0006u: {
        // The even ids work the same way from 0xC0002: 0xC0004 gives (4 - 2) / 2 = 1, the Gouraud
        // mode.
        const int m = (int)((id - 0xC0002u) / 2);
        s->interval[m] = n;
        if (s->modes[m]) s->modes[m]->checkInterval = n;
        return 0;
    }
    case RI_CONTROL_STDREN_SUPERSAMPLE: {
        // Held to 1..16: 0 becomes 1 and 20 becomes 16. A corrected value is reported with both
        // numbers but still succeeds, so a caller learns of it from the diagnostic or by reading
        // the control back.
        RtNat32 used = n == 0 ? 1 : n > 16 ? 16 : n;
        if (used != n) {
            RiDiagnosticBegin(0x40000000u, RI_DIAG_STDREN_CORRECTED, MODULE);
            RiDiagnosticNat32(n);
            RiDiagnosticNat32(used);
            RiDiagnosticEnd();
        }
        s->superSample = used;
        return 0;
    }
    case RI_CONTROL_STDREN_OUTPUT_FORMAT:
        if (n < RI_STDREN_FORMAT_RGB8 || n > RI_STDREN_FORMAT_RGBA_DOUBLE) return 0x20000012u;
        s->format = n;
        // Choosing a format drops any installed writer and filler, as they were set for the
        // previous one. A caller with its own functions must therefore set the format first and
        // install them afterwards.
        s->writer = nullptr;
        s->filler = nullptr;
        return 0;
    case RI_CONTROL_STDREN_MODE_WORD: s->modeWord = n; return 0;
    // The ids do not run in step with the indices: 0xC0013 and 0xC0014 are depth and threshold 0,
    // then 0xC0015 to 0xC0017 are depths 1 to 3 and 0xC0018 to 0xC001A thresholds 1 to 3.
    // controlGet must keep the same mapping.
    case 0xC0013u: s->rayDepth[0] = n; return 0;
    case 0xC0015u: s->rayDepth[1] = n; return 0;
    case 0xC0016u: s->rayDepth[2] = n; return 0;
    case 0xC0017u: s->rayDepth[3] = n; return 0;
    case 0xC0014u: s->rayThreshold[0] = value->u.d; return 0;
    case 0xC0018u: s->rayThreshold[1] = value->u.d; return 0;
    case 0xC0019u: s->rayThreshold[2] = value->u.d; return 0;
    case 0xC001Au: s->rayThreshold[3] = value->u.d; return 0;
    default: return 18;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    StandardRendererState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    if (!value) return 18;
    // The answer is put together here and copied out only at the end, so an unknown id leaves the
    // caller's value untouched.
    RtData d{};
    auto nat = [&](RtNat32 t, RtNat32 v) { d.type = t, d.u.n32 = v; };
    auto real = [&](RtDouble v) { d.type = RI_TYPE_FLOAT, d.u.d = v; };
    switch (id) {
    case 0xC0001u: case 0xC0003u: case 0xC0005u: nat(RI_TYPE_NAT32, s->firstCheck[(id - 0xC0001u) / 2]); break;
    case 0xC0002u: case 0xC0004u: case 0xC0006u: nat(RI_TYPE_NAT32, s->interval[(id - 0xC0002u) / 2]); break;
    case RI_CONTROL_STDREN_SUPERSAMPLE: nat(RI_TYPE_NAT32, s->superSample); break;
    case RI_CONTROL_STDREN_OUTPUT_FORMAT: nat(RI_TYPE_ENUM, s->format); break;
    case RI_CONTROL_STDREN_MODE_WORD: nat(RI_TYPE_ENUM, s->modeWord); break;
    case 0xC0013u: nat(RI_TYPE_NAT32, s->rayDepth[0]); break;
    case 0xC0015u: nat(RI_TYPE_NAT32, s->rayDepth[1]); break;
    case 0xC0016u: nat(RI_TYPE_NAT32, s->rayDepth[2]); break;
    case 0xC0017u: nat(RI_TYPE_NAT32, s->rayDepth[3]); break;
    case 0xC0014u: real(s->rayThreshold[0]); break;
    case 0xC0018u: real(s->rayThreshold[1]); break;
    case 0xC0019u: real(s->rayThreshold[2]); break;
    case 0xC001Au: real(s->rayThreshold[3]); break;
    default: return 18;
    }
    *value = d;
    return 0;
}

// ---- Callbacks ----
RtStatus callBack(RtInt32 set, RtControlId id, RtFunc *function) {
    StandardRendererState *s = g_state;
    if (!s || !function) return 0x20000012u;
    if (!set) {
        switch (id) {
        case RI_CALLBACK_STDREN_SCANLINE_OVERRIDE: *function = (RtFunc)s->override; return 0;
        case RI_CALLBACK_STDREN_PIXEL_WRITER: {
            RtScanPixelWriter w = s->writer;
            RtScanBackgroundFiller f;
            // With no writer installed, the answer is the one the current format selects, so a
            // caller can wrap the default. stdSelectWriters fills in both functions; the filler is
            // discarded here, as the writer is in the next case.
            if (!w) stdSelectWriters(s->format, &w, &f);
            *function = (RtFunc)w;
            return 0;
        }
        case RI_CALLBACK_STDREN_BACKGROUND_FILLER: {
            RtScanBackgroundFiller f = s->filler;
            RtScanPixelWriter w;
            if (!f) stdSelectWriters(s->format, &w, &f);
            *function = (RtFunc)f;
            return 0;
        }
        case RI_CALLBACK_STDREN_RAY_FALLBACK: *function = s->fallback; return 0;
        default: *function = nullptr; return 0x20000012u;
        }
    }
    switch (id) {
    case RI_CALLBACK_STDREN_SCANLINE_OVERRIDE: s->override = (RtScanLineOutput)*function; return 0;
    // Installing null goes back to the writer chosen by the format; the filler below behaves
    // alike.
    case RI_CALLBACK_STDREN_PIXEL_WRITER: s->writer = (RtScanPixelWriter)*function; return 0;
    case RI_CALLBACK_STDREN_BACKGROUND_FILLER: s->filler = (RtScanBackgroundFiller)*function; return 0;
    case RI_CALLBACK_STDREN_RAY_FALLBACK:
        s->ownFallback = *function;
        // Null brings back RiAmbientTerm, so the fallback in use is not null. This must match the
        // same choice in refreshBindings.
        s->fallback = s->ownFallback ? s->ownFallback : (RtFunc)RiAmbientTerm;
        return 0;
    default: return 0x20000012u;
    }
}

// ---- Execute ----
RtStatus moduleExecute(RtNat32 id) {
    StandardRendererState *s = g_state;
    if (!s) return RI_NOT_STARTED;
    RtNat32 mode;
    switch (id) {
    case RI_EXECUTE_STDREN_FLAT: mode = 1; break;
    case RI_EXECUTE_STDREN_GOURAUD: mode = 2; break;
    case RI_EXECUTE_STDREN_PHONG: mode = 3; break;
    default: return 0x20000102u;
    }
    if (s->statusWord) *s->statusWord = 0;
    RtShader *background = RiBackgroundGet();
    RtData d{};
    // Read anew for each render; a scale that cannot be read counts as 1.0.
    s->backgroundScale = RiControlGet(SHADING_BACKGROUND_SCALE, &d) == 0 ? d.u.d : 1.0;
    bool tone = false;
    if (RiControlGet(SHADING_TONE_BACKGROUND, &d) == 0 && d.u.n32 == 2 && background) {
        RtBitfield flags = 0;
        // Tone applies only when bit 4 is set and bit 2 clear: flags of 5 turn it on, flags of 6
        // do not. A missing background shader or a failed query leaves it off.
        if (RiShaderGetFlags(background, 4, &flags) == 0) tone = (flags & 4u) && !(flags & 2u);
    }
    s->backgroundTone = tone;
    RtData rayEnabled{};
    bool raySaved = false;
    if (s->rayTracer && RiControlGet(RAY_TRACING_ENABLED, &rayEnabled) == 0) {
        raySaved = true;
        if (rayEnabled.u.n32) {
            // The copy keeps the type and changes only the number, while rayEnabled holds the
            // original for the restore. A control already at 0 is written neither here nor
            // afterwards.
            RtData off = rayEnabled;
            off.u.n32 = 0;
            RiControlSet(RAY_TRACING_ENABLED, &off);
        }
    }
    RtData shading5{};
    const bool shadingSaved = RiControlGet(SHADING_CONTROL_5, &shading5) == 0;
    if (shadingSaved && shading5.u.n32) {
        RtData off = shading5;
        off.u.n32 = 0;
        RiControlSet(SHADING_CONTROL_5, &off);
    }
    s->executeId = id;
    // Set before the first progress call, since processText takes the mode's name from it. It
    // keeps its value after the render, so the last mode is still answered then.
    s->progressMode = mode;
    // The mode number goes into bits 8 and up: Gouraud, mode 2, reports 0xC0203 here and 0xC0209
    // at the end.
    RiProgress(0xC0003u | (mode << 8), nullptr);
    RtStatus st = RiScanRender(s->modes[mode - 1]);
    RiProgress(0xC0009u | (mode << 8), nullptr);
    if (raySaved && rayEnabled.u.n32) RiControlSet(RAY_TRACING_ENABLED, &rayEnabled);
    if (shadingSaved && shading5.u.n32) RiControlSet(SHADING_CONTROL_5, &shading5);
    return st;
}

const char *processText(char *) {
    StandardRendererState *s = g_state;
    switch (s ? s->progressMode : 0) {
    case 1: return "Flat";
    case 2: return "Gouraud";
    case 3: return "Phong";
    default: return nullptr;
    }
}

// ---- Start, update and terminate ----
RtStatus moduleTerminate();

// Each failure after the state is published goes through moduleTerminate, which copes with a
// half-made state because fields not yet set are null.
RtStatus moduleStart() {
    if (g_state) return 0;
    auto *s = static_cast<StandardRendererState *>(RiAllocate(sizeof(StandardRendererState)));
    if (!s) return 0x20000006u;
    // RiAllocate gives raw memory, so the member defaults need this constructor call;
    // moduleTerminate makes the matching destructor call by hand.
    new (s) StandardRendererState();
    // Published before anything else is made, because moduleTerminate and accessors such as
    // stdModeList work through g_state.
    g_state = s;
    g_mainThread = ThreadRecord{nullptr, 0};
    if (RI_STATUS_FAILED(RiContextRegister(MODULE, &g_mainThread, threadCopy, threadDestroy, nullptr))) {
        moduleTerminate();
        return 0x20000006u;
    }
    s->full = buildContents(true);
    s->reduced = buildContents(false);
    refreshBindings(s);
    s->modeList = RiFreeListCreate(RI_FREELIST_SCAN_MODES, sizeof(RtScanMode));
    s->polygonList = RiFreeListCreate(RI_FREELIST_SCAN_POLYGONS, sizeof(RtScanPolygon));
    s->edgeList = RiFreeListCreate(RI_FREELIST_SCAN_EDGES, sizeof(RtScanEdge));
    if (!s->modeList || !s->polygonList || !s->edgeList) {
        moduleTerminate();
        return 0x20000006u;
    }
    // Taken by reference, so each mode is in the state as soon as it exists: if the second
    // creation fails, moduleTerminate destroys the first and skips the null entries.
    for (auto &m : s->modes) {
        m = RiScanModeCreate();
        if (!m) {
            moduleTerminate();
            return 0x20000006u;
        }
        // All three modes share one polygon list, one edge list and one buffer word, and own none
        // of them.
        m->polygonList = s->polygonList;
        m->edgeList = s->edgeList;
        m->bufferWord = &s->buffer;
    }
    stdInstallModeCallbacks(s->modes[0], s->modes[1], s->modes[2]);
    return 0;
}

#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {
    B(RiEntryStandardRenderer), B(RiScanModeCreate),     B(RiScanModeDestroy), B(RiScanModeGetValue),
    B(RiScanModeSetCallBack),   B(RiScanModeSetValue),   B(RiScanRender),      B(RiStandardRendererExecute),
};
#undef B

// The bindings are refreshed before the names are registered; before start it does nothing and
// succeeds.
RtStatus moduleUpdate() {
    if (!g_state) return 0;
    refreshBindings(g_state);
    return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]);
}

// Also the clean-up path of a failed start. Statuses are OR-ed together, so one failing release
// does not stop the others, and a nonzero result may mix several codes.
RtStatus moduleTerminate() {
    StandardRendererState *s = g_state;
    if (!s) return 0;
    RtStatus st = 0;
    // The modes go first because they point at the polygon and edge lists destroyed next.
    for (auto &m : s->modes)
        if (m) st |= RiScanModeDestroy(m), m = nullptr;
    if (s->polygonList) st |= RiFreeListDestroy(s->polygonList);
    if (s->edgeList) st |= RiFreeListDestroy(s->edgeList);
    // Gives back the memory the scan conversion keeps between renders: the vertex scratch here,
    // then the record pools, depth row and per-line lists. No render may be running.
    scanReleaseVertexScratch();
    scanReleasePools();
    if (s->modeList) st |= RiFreeListDestroy(s->modeList);
    RiContextUnregister(MODULE);
    // Cleared before the memory is given back, so the accessors return to their defaults and a
    // later moduleStart builds a new state.
    g_state = nullptr;
    s->~StandardRendererState();
    RiDeallocate(s);
    return st;
}

const RtModuleDescription standardRendererModule = {
    .id = MODULE,
    .name = "rirenstd",
    .buildTag = "rirenstd 7.4.19",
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

// These accessors may be called at any time: without a state, pointers come back null and numbers
// take their neutral value, such as a supersampling and background scale of 1.
RtFreeList *stdModeList() { return g_state ? g_state->modeList : nullptr; }
RtContents *stdContents(RtInt32 full) { return g_state ? (full ? g_state->full : g_state->reduced) : nullptr; }
RtNat32 stdSuperSample() { return g_state ? g_state->superSample : 1; }
RtNat32 stdOutputFormat() { return g_state ? g_state->format : RI_STDREN_FORMAT_RGB8; }
RtScanLineOutput stdOverride() { return g_state ? g_state->override : nullptr; }
RtScanPixelWriter stdWriterOverride() { return g_state ? g_state->writer : nullptr; }
RtScanBackgroundFiller stdFillerOverride() { return g_state ? g_state->filler : nullptr; }
RtNat32 *stdStatusWord() { return g_state ? g_state->statusWord : nullptr; }
RtNat32 stdModeNumber() { return g_state ? g_state->progressMode : 1; }
RtDouble stdBackgroundScale() { return g_state ? g_state->backgroundScale : 1.0; }
RtInt32 stdBackgroundTone() { return g_state && g_state->backgroundTone ? 1 : 0; }
// Searches by id rather than by index; an id outside DRIVER_OPS gives null, as does one whose
// callback was null at the last refresh.
RtFunc stdDriverOp(RtNat32 op) {
    if (!g_state) return nullptr;
    for (int k = 0; k < 7; ++k)
        if (DRIVER_OPS[k] == op) return g_state->driverOps[k];
    return nullptr;
}

// The by-name route to the same execute as the module table's, so ids, control handling and
// statuses are identical.
extern "C" RtStatus RiStandardRendererExecute(RtNat32 id) { return moduleExecute(id); }

extern "C" RtStatus RiEntryStandardRenderer(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&standardRendererModule, query, answer);
}
