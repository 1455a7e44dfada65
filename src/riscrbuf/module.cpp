// module.cpp - the screen-buffer module (module 69, "riscrbuf"): the query
// function, the private record (one per kernel thread context) with its
// thread copies, start, update and stop, the quiet control, the callback
// table, the scratch rows of the row writers, and the by-name bindings.
//
// Buffers live in buffer.cpp, rows and pixels in scan.cpp, the render target
// and the depth execute in target.cpp; regions, named planes and data
// descriptions add their state through the hooks declared in sbint.h.
#include <algorithm>
#include <cstring>
#include <vector>

#include "quarn/rimemman.h"
#include "quarn/riscrbuf.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "riscrbuf/sbint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"
#include "quarn/riscrplane.h"

namespace {

// Runs the life of the screen-buffer module and answers the kernel's queries about it through one
// module description. Start creates the main record, registers it with the copy and release
// functions for thread contexts, and then starts the buffer, region, plane and description parts;
// terminate undoes this in reverse. Code in between reaches its record through sbState, which
// prefers the current context's record and falls back to the main one. Update refreshes what comes
// from outside, namely the render target, two callbacks and the by-name bindings. Scratch rows are
// kept per record, so a row must be given back in the context that took it.
constexpr RtModuleId MODULE = RI_MODULE_SCREEN_BUFFER;
constexpr RtInt32 DIAG_NOT_STARTED = 854;

// The process's private record (the main context's); null while stopped.
RtScreenBufferModuleState *g_main = nullptr;

// ---- Thread copies of the private record ----
RtStatus copyState(void *record, void **out) {
    if (!out) return RI_ERR_BAD_ARG;
    *out = nullptr;
    auto *from = static_cast<RtScreenBufferModuleState *>(record);
    if (!from) return 0;
    auto *c = static_cast<RtScreenBufferModuleState *>(RiAllocate(sizeof(RtScreenBufferModuleState)));
    if (!c) return RI_ERR_NO_MEMORY;
    std::memcpy(c, from, sizeof *c);
    // The byte copy duplicated the scratch pointers. Without this clearing, two records would own
    // the same blocks and both would free them.
    std::memset(c->scratch, 0, sizeof c->scratch);
    c->isThreadCopy = RI_TRUE;
    // Cleared because the source may itself be a thread copy, whose targetCopy belongs to that
    // record and is freed with it.
    c->targetCopy = nullptr;
    RtStatus status = 0;
    if (from->target) {
        auto *t = static_cast<RtScreenBuffer *>(RiAllocate(sizeof(RtScreenBuffer)));
        if (t) {
            std::memcpy(t, from->target, sizeof *t); // shares the target's plane storage
            // The copy stands alone; keeping next would leave it pointing at whatever followed the
            // original.
            t->next = nullptr;
            c->targetCopy = t;
        } else {
            status = RI_ERR_NO_MEMORY;
        }
        // Set on failure as well, so that the copy never goes on using the source's target object.
        c->target = c->targetCopy;
    }
    *out = c;
    return status;
}

// Frees thread copies only. The main record has isThreadCopy zero from moduleStart and is left for
// moduleTerminate, which frees it itself. The target's plane storage is not touched, as the copy
// merely shares it.
RtStatus releaseState(void *record) {
    auto *c = static_cast<RtScreenBufferModuleState *>(record);
    if (!c || !c->isThreadCopy) return 0;
    for (RtScreenBufferScratch &s : c->scratch) RiDeallocate(s.block);
    RiDeallocate(c->targetCopy);
    RiDeallocate(c);
    return 0;
}

// ---- Module control: quiet ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    RtScreenBufferModuleState *s = sbState();
    if (!s) return sbReport(RI_ERR_BAD_ARG, DIAG_NOT_STARTED);
    if (id != RI_CONTROL_SCREEN_BUFFER_QUIET || !value) return RI_ERR_BAD_ARG;
    // Any nonzero value is stored as RI_TRUE, so controlGet returns a plain boolean whatever
    // number was passed in.
    s->quiet = value->u.n32 ? RI_TRUE : RI_FALSE;
    return 0;
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RtScreenBufferModuleState *s = sbState();
    if (!s) return sbReport(RI_ERR_BAD_ARG, DIAG_NOT_STARTED);
    if (id != RI_CONTROL_SCREEN_BUFFER_QUIET || !value) return RI_ERR_BAD_ARG;
    // Zeroed and filled in a local first, so the caller's whole RtData is replaced and no old
    // content remains in it.
    RtData d{};
    d.type = RI_TYPE_BOOLEAN;
    d.u.n32 = s->quiet;
    *value = d;
    return 0;
}

// ---- Callbacks: get only ----
struct Entry {
    // The ids in the table have gaps, such as 0x450420 and 0x450431 to 0x450433. Looking one of
    // those up ends in the not-found path of callBack.
    RtControlId id;
    RtFunc function;
};
#define SB_F(f) ((RtFunc)(f))
const Entry CALLBACKS[] = {
    {0x450001u, SB_F(RiScreenBufferGet)},
    {0x450002u, SB_F(RiScreenBufferSetControl)},
    {0x450003u, SB_F(RiScreenBufferGetControl)},
    {0x450004u, SB_F(RiScreenBufferSetPixel)},
    {0x450005u, SB_F(RiScreenBufferGetPixel)},
    {0x450006u, SB_F(RiScreenBufferCheckContents)},
    {0x450400u, SB_F(RiScreenBufferDataDescEnquire)},
    {0x450401u, SB_F(RiScreenBufferDataDescIsSubSet)},
    {0x450402u, SB_F(RiScreenBufferDataDescUnion)},
    {0x450403u, SB_F(RiScreenBufferDataDescDestroy)},
    {0x450404u, SB_F(RiScreenBufferDataDescCreateFromName)},
    {0x450405u, SB_F(RiScreenBufferDataDescCreate)},
    {0x450406u, SB_F(RiScreenBufferGetNextDataName)},
    {0x450407u, SB_F(RiScreenBufferRegionEnquire)},
    {0x450408u, SB_F(RiScreenBufferRegionContainsSpan)},
    {0x450409u, SB_F(RiScreenBufferRegionIntersection)},
    {0x45040Au, SB_F(RiScreenBufferRegionDifference)},
    {0x45040Bu, SB_F(RiScreenBufferRegionUnion)},
    {0x45040Cu, SB_F(RiScreenBufferRegionCopy)},
    {0x45040Du, SB_F(RiScreenBufferRegionSpanAccessNext)},
    {0x45040Eu, SB_F(RiScreenBufferRegionAccessEnd)},
    {0x45040Fu, SB_F(RiScreenBufferRegionAccessBegin)},
    {0x450410u, SB_F(RiScreenBufferRegionAddSpan)},
    {0x450411u, SB_F(RiScreenBufferRegionGetSpanData)},
    {0x450412u, SB_F(RiScreenBufferRegionContainsPixel)},
    {0x450413u, SB_F(RiScreenBufferRegionGetSpanByPixel)},
    {0x450414u, SB_F(RiScreenBufferRegionDestroy)},
    {0x450415u, SB_F(RiScreenBufferRegionCreate)},
    {0x450416u, SB_F(RiScreenBufferPlaneGetSpan)},
    {0x450417u, SB_F(RiScreenBufferPlaneSetSpan)},
    {0x450418u, SB_F(RiScreenBufferPlaneDeallocateData)},
    {0x450419u, SB_F(RiScreenBufferPlaneAllocateData)},
    {0x45041Au, SB_F(RiScreenBufferPlaneDestroy)},
    {0x45041Bu, SB_F(RiScreenBufferPlaneCreate)},
    {0x45041Cu, SB_F(RiScreenBufferPlaneGetNextId)},
    {0x45041Du, SB_F(RiScreenBufferGetPrecision)},
    {0x45041Eu, SB_F(RiScreenBufferSetPrecision)},
    {0x45041Fu, SB_F(RiScreenBufferDisplay)},
    {0x450421u, SB_F(RiScreenBufferSet)},
    {0x450424u, SB_F(RiScreenBufferClear)},
    {0x450425u, SB_F(RiScreenBufferGetScanRGBNat8)},
    {0x450426u, SB_F(RiScreenBufferSetScanRGBNat8)},
    {0x450427u, SB_F(RiScreenBufferGetScanRGBAZFloat)},
    {0x450428u, SB_F(RiScreenBufferSetScanRGBAZFloat)},
    {0x450429u, SB_F(RiScreenBufferGetScanRGBAFloat)},
    {0x45042Au, SB_F(RiScreenBufferSetScanRGBAFloat)},
    {0x45042Bu, SB_F(RiScreenBufferGetScanRGBFloat)},
    {0x45042Cu, SB_F(RiScreenBufferSetScanRGBFloat)},
    {0x45042Du, SB_F(RiScreenBufferGetScanRGBZFloat)},
    {0x45042Eu, SB_F(RiScreenBufferSetScanRGBZFloat)},
    {0x45042Fu, SB_F(RiScreenBufferGetSubImage)},
    {0x450430u, SB_F(RiScreenBufferSetSubImage)},
    {0x450434u, SB_F(RiScreenBufferDeallocateData)},
    {0x450435u, SB_F(RiScreenBufferAllocateData)},
    {0x450436u, SB_F(RiScreenBufferCreateImage)},
    {0x450437u, SB_F(RiScreenBufferReadImage)},
    {0x450438u, SB_F(RiScreenBufferCopyImage)},
    {0x450439u, SB_F(RiScreenBufferCopyContents)},
    {0x45043Au, SB_F(RiScreenBufferCopy)},
    {0x45043Bu, SB_F(RiScreenBufferDestroy)},
    {0x45043Cu, SB_F(RiScreenBufferCreate)},
};
#undef SB_F

// Lookup only: a nonzero set is refused before *function is written, so the caller's pointer keeps
// its value, whereas an unknown id sets it to null. Both return RI_ERR_BAD_ARG.
RtStatus callBack(RtInt32 set, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    if (set) return RI_ERR_BAD_ARG;
    for (const Entry &e : CALLBACKS) {
        if (e.id != id) continue;
        *function = e.function;
        return e.function ? 0 : RI_ERR_BAD_ARG;
    }
    *function = nullptr;
    return RI_ERR_BAD_ARG;
}

// ---- By-name bindings ----
RtNat32 absentStub(const RtData *a, RtNat32 count, RtData *r) {
    if (vmstub::describe(a, count, r, true, 0)) return 0;
    if (r) *r = RtData{};
    return RI_ERR_BAD_ARG;
}
// Repeats the pair true, 0 that absentStub passes to describe; change the two together.
VMSTUB_SHAPE(absentStub, true, 0);
#define SB_BIND(f) {#f, vmstub::Marshal<f>::stub}
// RiEntryScreenBuffer has to stay the first element, because allBindings sorts from the second
// element on and relies on this one being in place.
const vmstub::Binding OWN_NAMES[] = {
    SB_BIND(RiEntryScreenBuffer),          SB_BIND(RiScreenBufferAllocateData),
    SB_BIND(RiScreenBufferCheckContents),  SB_BIND(RiScreenBufferClear),
    SB_BIND(RiScreenBufferCopy),           SB_BIND(RiScreenBufferCopyContents),
    SB_BIND(RiScreenBufferCopyImage),      SB_BIND(RiScreenBufferCreate),
    SB_BIND(RiScreenBufferCreateImage),    SB_BIND(RiScreenBufferDeallocateData),
    SB_BIND(RiScreenBufferDestroy),        SB_BIND(RiScreenBufferDisplay),
    SB_BIND(RiScreenBufferGet),            SB_BIND(RiScreenBufferGetControl),
    SB_BIND(RiScreenBufferGetPixel),       SB_BIND(RiScreenBufferGetPrecision),
    SB_BIND(RiScreenBufferGetScanRGBAFloat), SB_BIND(RiScreenBufferGetScanRGBAZFloat),
    SB_BIND(RiScreenBufferGetScanRGBFloat), SB_BIND(RiScreenBufferGetScanRGBNat8),
    SB_BIND(RiScreenBufferGetScanRGBZFloat), SB_BIND(RiScreenBufferGetSubImage),
    SB_BIND(RiScreenBufferReadImage),      SB_BIND(RiScreenBufferSet),
    SB_BIND(RiScreenBufferSetControl),     SB_BIND(RiScreenBufferSetPixel),
    SB_BIND(RiScreenBufferSetPrecision),   SB_BIND(RiScreenBufferSetScanRGBAFloat),
    SB_BIND(RiScreenBufferSetScanRGBAZFloat), SB_BIND(RiScreenBufferSetScanRGBFloat),
    SB_BIND(RiScreenBufferSetScanRGBNat8), SB_BIND(RiScreenBufferSetScanRGBZFloat),
    SB_BIND(RiScreenBufferSetSubImage),
};
#undef SB_BIND

// The names of the other parts, whose argument shapes live with them: bound
// through the region/plane part's own stubs when it gives them
// (sbPartsBinding), else to a stub that answers 0x20000012.
const char *const PART_NAMES[] = {
    "RiScreenBufferDataDescCreate",       "RiScreenBufferDataDescCreateFromName",
    "RiScreenBufferDataDescDestroy",      "RiScreenBufferDataDescEnquire",
    "RiScreenBufferDataDescIsSubSet",     "RiScreenBufferDataDescUnion",
    "RiScreenBufferGetNextDataName",      "RiScreenBufferPlaneAllocateData",
    "RiScreenBufferPlaneCreate",          "RiScreenBufferPlaneDeallocateData",
    "RiScreenBufferPlaneDestroy",         "RiScreenBufferPlaneGetNextId",
    "RiScreenBufferPlaneGetSpan",         "RiScreenBufferPlaneSetSpan",
    "RiScreenBufferRegionAccessBegin",    "RiScreenBufferRegionAccessEnd",
    "RiScreenBufferRegionAddSpan",        "RiScreenBufferRegionContainsPixel",
    "RiScreenBufferRegionContainsSpan",   "RiScreenBufferRegionCopy",
    "RiScreenBufferRegionCreate",         "RiScreenBufferRegionDestroy",
    "RiScreenBufferRegionDifference",     "RiScreenBufferRegionEnquire",
    "RiScreenBufferRegionGetSpanByPixel", "RiScreenBufferRegionGetSpanData",
    "RiScreenBufferRegionIntersection",   "RiScreenBufferRegionSpanAccessNext",
    "RiScreenBufferRegionUnion",
};

} // namespace

namespace {

// The module's bindings in the registry's order: alphabetical, the probe
// first. The same for the whole process, so made once (each update binds).
const std::vector<vmstub::Binding> &allBindings() {
    // The static is initialised once, even with several threads calling, and lives until the
    // process ends, so pointers into it stay valid after registerNames returns. The choice between
    // a real stub and absentStub is also fixed at that first call.
    static const std::vector<vmstub::Binding> all = [] {
        std::vector<vmstub::Binding> list(OWN_NAMES, OWN_NAMES + sizeof OWN_NAMES / sizeof OWN_NAMES[0]);
        for (const char *name : PART_NAMES) {
            RtScreenBufferStub stub = sbPartsBinding(name);
            list.push_back({name, stub ? (vmstub::Stub)stub : absentStub});
        }
        // Sorting starts after the merge because the two lists interleave:
        // RiScreenBufferDataDescCreate from the parts belongs between RiScreenBufferCreateImage
        // and RiScreenBufferDeallocateData.
        std::sort(list.begin() + 1, list.end(), [](const vmstub::Binding &a, const vmstub::Binding &b) {
            return std::strcmp(a.name, b.name) < 0;
        });
        return list;
    }();
    return all;
}

RtStatus bindNames() {
    const std::vector<vmstub::Binding> &all = allBindings();
    return vmstub::registerNames(all.data(), all.size());
}

// ---- Start, update, stop and execute ----
RtStatus moduleStart() {
    if (g_main) return 0;
    auto *s = static_cast<RtScreenBufferModuleState *>(RiAllocate(sizeof(RtScreenBufferModuleState)));
    if (!s) return RI_ERR_NO_MEMORY;
    // Zeroing gives the state other code counts on: scratch rows empty and free, no target, and
    // isThreadCopy false.
    std::memset(s, 0, sizeof *s);
    RtStatus status = RiContextRegister(MODULE, s, copyState, releaseState, nullptr);
    if (RI_STATUS_FAILED(status)) {
        RiDeallocate(s);
        return status;
    }
    // Fetched before any part starts. Thread copies get both pointers through the byte copy and do
    // not look them up themselves.
    s->scanRelay = (RtScreenBufferScanRelay)RiCallBackGet(0x52000Cu);
    s->threadActive = (RtScreenBufferThreadActive)RiCallBackGet(0x52000Du);
    // Has to come before the part starts below, since sbState returns null while g_main is null.
    g_main = s;
    // The statuses are merged, so a failure in one part does not keep the later ones from
    // starting. The record also stays registered then, and moduleTerminate is what takes it down.
    status |= sbBuffersStart();
    status |= sbRegionStart(s);
    status |= sbPlaneStart(s);
    status |= sbDataDescStart(s);
    // Keeps a value that one of the starts above may have set; a zero left from the clearing
    // becomes 20, which lies above the predefined data names 0 to 17.
    s->nextDataName = s->nextDataName ? s->nextDataName : 20;
    return status;
}

// Does nothing while the module is stopped. This is where the by-name bindings are registered, as
// moduleStart does not do it, and the two callbacks are fetched again in case they have changed
// since.
RtStatus moduleUpdate() {
    RtScreenBufferModuleState *s = sbState();
    if (!s) return 0;
    RtStatus status = sbTargetReinstall();
    s->scanRelay = (RtScreenBufferScanRelay)RiCallBackGet(0x52000Cu);
    s->threadActive = (RtScreenBufferThreadActive)RiCallBackGet(0x52000Du);
    status |= bindNames();
    return status;
}

RtStatus moduleTerminate() {
    RtScreenBufferModuleState *s = g_main;
    if (!s) return 0;
    RtStatus status = 0;
    // Reverse of the start order, with g_main still set so that sbState works for the parts while
    // they stop. A failing stop does not skip the rest.
    status |= sbDataDescStop(s);
    status |= sbPlaneStop(s);
    status |= sbRegionStop(s);
    status |= sbBuffersStop();
    // releaseState ignores the main record, so its scratch blocks have to be freed here, before
    // the record that lists them.
    for (RtScreenBufferScratch &r : s->scratch) RiDeallocate(r.block);
    status |= RiContextUnregister(MODULE);
    // Cleared before the record is freed, so sbState answers null from here on and a later
    // moduleStart begins afresh.
    g_main = nullptr;
    RiDeallocate(s);
    return status;
}

RtStatus moduleExecute(RtNat32 id) { return sbExecute(id); }

const RtModuleDescription screenBufferModule = {
    .id = MODULE,
    .name = "riscrbuf",
    .buildTag = "riscrbuf 7.41.25",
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
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

extern "C" {

// Checks g_main first, so null means stopped whatever the context holds. The fallback serves a
// context for which RiContext has no record; such callers share the main record, including its
// scratch rows.
RtScreenBufferModuleState *sbState(void) {
    if (!g_main) return nullptr;
    auto *s = static_cast<RtScreenBufferModuleState *>(RiContext(MODULE));
    return s ? s : g_main;
}

// Returns the status it was given, so a caller can report and return in one statement, as
// controlSet does.
RtStatus sbReport(RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, MODULE);
    RiDiagnosticEnd();
    return status;
}

// In a thread copy this is the copied buffer object, or null if that copy could not be made.
RtScreenBuffer *sbTarget(void) {
    RtScreenBufferModuleState *s = sbState();
    return s ? s->target : nullptr;
}

// Scratch rows: the first free entry large enough, else the first free entry
// grown to twice the request.
void *sbScratchTake(size_t bytes) {
    RtScreenBufferModuleState *s = sbState();
    if (!s) return nullptr;
    for (RtScreenBufferScratch &r : s->scratch) {
        if (!r.inUse && r.block && r.capacity >= bytes) {
            r.inUse = RI_TRUE;
            return r.block;
        }
    }
    for (RtScreenBufferScratch &r : s->scratch) {
        if (r.inUse) continue;
        // Growing drops the old contents. For example, a request for 100 bytes gets a capacity of
        // 200, which later serves 150; a request for 250 replaces the block with one of 500.
        RiDeallocate(r.block);
        // The entry is emptied before allocating, so a failed allocation does not leave a freed
        // pointer to be reused or freed again later.
        r.block = nullptr;
        r.capacity = 0;
        // A request for 0 bytes still gets a real block, so null keeps meaning failure. Its
        // capacity is recorded as 0, and any larger request replaces it.
        void *block = RiAllocate(bytes ? 2 * bytes : 1);
        if (!block) return nullptr;
        r.block = block;
        r.capacity = 2 * bytes;
        r.inUse = RI_TRUE;
        return block;
    }
    return nullptr;
}

// Only marks the row free; the block is kept for the next taker. A pointer not found in this
// context's rows is ignored.
void sbScratchGive(void *block) {
    RtScreenBufferModuleState *s = sbState();
    if (!s || !block) return;
    for (RtScreenBufferScratch &r : s->scratch)
        if (r.block == block) r.inUse = RI_FALSE;
}

RtStatus RiEntryScreenBuffer(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&screenBufferModule, query, answer);
}

} // extern "C"
