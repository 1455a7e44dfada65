// module.cpp - the ray-tracing core's frame (module 136, "riraycor"): the
// query function, the per-thread module record with its copy and destroy
// callbacks, the controls, the callbacks, start, update and terminate, the
// name bindings, and RiRayTraceInitialise / RiRayTraceTerminate, which
// bracket every render that traces rays.
#include <cstring>
#include <mutex>
#include <new>

#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/risysref.h"
#include "quarn/risysthread.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "riraycor/rayint.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"
#include "quarn/riraycast.h"

// Null until createRecord has its storage, and null again after moduleTerminate. moduleStart
// refuses to run while it is set, and moduleExecute refuses to run while it is not. Worker threads
// have records of their own, copied by copyRecord.
RayTraceContext *rayMainRecord = nullptr;

namespace {

constexpr RtModuleId MODULE = RAY_MODULE;
constexpr RtModuleId MODULE_MULTIT = 82u, MODULE_FACETER = 13u, MODULE_STDREN = 12u;
constexpr RtControlId FACETER_FLAG = 0xD0002u;
constexpr RtStatus NO_MEMORY = 0x20000006u;
constexpr RtStatus UNKNOWN = RI_ERR_BAD_ARG;

// The properties every expansion of the ray tracer is asked for.
constexpr RtPropertyId LAYOUT[14] = {0x204, 0x206, 0x202, 0x203, 0x10B, 0x10F, 0x109,
                                     0x106, 0x110, 0x123, 0x10A, 0x406, 0x403, 0x401};

void report(RtStatus status, RtInt32 number) {
    RiDiagnosticBegin(status, number, MODULE);
    RiDiagnosticEnd();
}

// RiModuleIsInitialised answers with a status, so 0 means yes. The same comparison with 0 guards
// the other optional modules in this file.
bool multiThreadPresent() { return RiModuleIsInitialised(MODULE_MULTIT, 0) == 0; }

// The record is zeroed first so that the part of the union which v does not fill holds no stray
// bytes.
RtData word(RtType type, RtNat32 v) {
    RtData d{};
    d.type = type;
    d.u.n32 = v;
    return d;
}
RtData real(RtType type, RtDouble v) {
    RtData d{};
    d.type = type;
    d.u.d = v;
    return d;
}

// ---- Record set-up ----

void takeViewParameters(RayTraceContext *c) {
    // Position matters: view[i] receives the parameter numbered numbers[i], so view[0] comes from
    // parameter 12 and view[9] from parameter 11. A parameter that cannot be read leaves a null
    // pointer in its slot, not an old one.
    static const RtNat32 numbers[RAY_VIEW_COUNT] = {12, 9, 28, 27, 40, 41, 36, 39, 42, 11};
    for (int i = 0; i < RAY_VIEW_COUNT; ++i) {
        RtData d{};
        c->view[i] = RiViewParamGet(numbers[i], &d) == 0 ? d.u.ptr : nullptr;
    }
}

void refreshStatusWord(RayTraceContext *c) {
    RtData d{};
    // Cleared before the query, so a failed read or an answer that is not a generic pointer leaves
    // null and not the pointer of an earlier refresh.
    c->statusWord = nullptr;
    if (RiControlGet(RI_CONTROL_EXECUTE_STATUS, &d) == 0 && d.type == RI_TYPE_GENERICPTR)
        c->statusWord = static_cast<RtNat32 *>(d.u.ptr);
}

// The cached driver operations, the fallback, the shading globals and the
// status word.
void refreshBindings(RayTraceContext *c) {
    c->driverInterrupt = RiCallBackGet(0x1A001Au);
    c->driverImageBegin = RiCallBackGet(0x1A0003u);
    c->driverImageEnd = RiCallBackGet(0x1A0004u);
    c->driverAccept = RiCallBackGet(0x1A0020u);
    c->driverRowRGB8 = RiCallBackGet(0x1A000Fu);
    c->driverRowRGB = RiCallBackGet(0x1A0010u);
    c->driverRowRGBA = RiCallBackGet(0x1A0032u);
    // When the module is absent the fallback keeps its previous value, which is null after
    // createRecord has zeroed the record.
    if (RiModuleIsInitialised(MODULE_STDREN, 0) == 0) c->fallback = RiCallBackGet(0xC0011u);
    c->globals = RiShaderGetGlobals();
    refreshStatusWord(c);
}

// An empty octree with no items, records or lists (the record's own
// storage is not freed: callers do that first when it holds any).
void clearOctree(RayTraceContext *c) {
    c->root = nullptr;
    std::memset(&c->empty, 0, sizeof c->empty);
    // Set after the memset, which would otherwise wipe the kind.
    c->empty.kind = RAY_NODE_LEAF;
    c->split[0] = c->split[1] = c->split[2] = nullptr;
    c->bytesUsed = 0;
    c->scratch = nullptr;
    c->scratchCapacity = 0;
    c->backdrop = nullptr;
    c->backdropCount = 0;
    std::memset(c->itemBlocks, 0, sizeof c->itemBlocks);
    c->itemsUsed = c->itemCapacity = c->blocksAllocated = 0;
    c->traced = nullptr;
    c->tracedCount = 0;
    c->bestFacing = 2.0;
    c->hitHandle = 0;
    c->retiredLeaves = nullptr;
}

void clearLayout(RayTraceContext *c) {
    c->boundContents = nullptr;
    // The offsets get -1 and not the 0 left by createRecord's memset, because 0 could be a real
    // offset.
    c->offPlane = c->offVertices = c->off203 = c->offPosition = c->off403 = c->offNormal = -1;
}

// ---- Context callbacks ----

RtStatus copyRecord(void *record, void **copy) {
    // The output is cleared before the source is checked or storage asked for, so those failures
    // leave the caller with null. A failure of the free lists is different: the copy is still
    // handed over, along with the non-zero status.
    if (!copy) return UNKNOWN;
    *copy = nullptr;
    auto *from = static_cast<RayTraceContext *>(record);
    if (!from) return UNKNOWN;
    auto *c = static_cast<RayTraceContext *>(RiAllocate(sizeof(RayTraceContext)));
    if (!c) return NO_MEMORY;
    // The byte copy brings settings across but also every pointer the source owns. Owned storage
    // must therefore be replaced or nulled below, or two records would hold the same blocks; a new
    // owning field needs a line here too. listRecord and buildOnce are meant to stay shared, and
    // moduleTerminate destroys them through the main record.
    std::memcpy(c, from, sizeof *c);
    takeViewParameters(c);
    c->interiors = c->leaves = c->links = nullptr;
    // The copy builds its own octree at its thread's first initialise.
    c->initialised = 0;
    // An empty value means nothing was saved. Were the saved setting copied, a worker's
    // RiRayTraceTerminate would switch the faceter back on while other threads may still be
    // tracing.
    c->facetSaved = RtData{};
    RtStatus st = RiRayTraceFreeListsCreate(c, 1);
    clearOctree(c);
    // Nor the compact layout: the copy reads the main thread's expanded
    // octree when there is one to share (RiRayTraceShareAttach), else builds
    // its own.
    RiRayTraceCompactForget(c);
    // The rooms stay with the source record; the sizes are zeroed along with the pointers so that
    // the two agree.
    for (int r = 0; r < RAY_ROOMS; ++r) c->keptRoom[r] = nullptr, c->keptRoomBytes[r] = 0;
    c->edgeTolerance = 0;
    c->renderList = c->retained = c->spareList = nullptr;
    c->rowBuffer = c->accumulation = nullptr;
    c->savedView = c->scaledView = nullptr;
    c->globals = RiShaderGetGlobals();
    refreshStatusWord(c);
    *copy = c;
    return st;
}

// Mirrors copyRecord: the octree is released while the free lists still exist, then the lists go,
// and the record itself last. A null record counts as already destroyed.
RtStatus destroyRecord(void *record) {
    auto *c = static_cast<RayTraceContext *>(record);
    if (!c) return 0;
    // A thread that did not end its render still holds its octree.
    RiRayTraceOctreeRelease(c);
    RiRayTraceKeptFree(c);
    RtStatus st = RiRayTraceFreeListsDestroy(c);
    RiDeallocate(c->scratch);
    RiDeallocate(c);
    return st;
}

// There is nothing to merge, because RiRayTraceTerminate has already moved a worker's retained
// references into the shared list record.
RtStatus mergeRecord(void *, void *) { return 0; }

// ---- Controls ----

RtStatus controlSet(RtControlId id, const RtData *value) {
    // The setting lands in the record of the calling thread. A copy made earlier keeps the values
    // it was given, so settings meant for workers must be in place before their records are
    // copied.
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    if (!value) return UNKNOWN;
    // The type tag of the value is not looked at: the caller must fill the union member that the
    // case reads, for example u.d for 0x880009 and u.n32 for 0x880001.
    switch (id) {
    case 0x880001u: c->octreeDepth = value->u.n32; return 0;
    case 0x880002u: c->leafItems = value->u.n32; return 0;
    // Takes effect at the next RiRayTraceInitialise that does its work, which copies it to
    // currentBudget; a render already under way keeps its budget.
    case 0x880003u: c->memoryBudget = value->u.n32; return 0;
    case 0x880004u: c->enabled = value->u.n32; return 0;
    case 0x880005u: c->edgeTolerance = value->u.d; return 0;
    case 0x880006u: c->firstCheck = value->u.n32; return 0;
    case 0x880007u: c->checkInterval = value->u.n32; return 0;
    // A non-zero status keeps RiRayTraceInitialise from building. Writing 0 here clears a failure
    // left by an earlier build.
    case 0x880008u: c->status = value->u.n32; return 0;
    case 0x880009u: c->epsilon = value->u.d; return 0;
    case 0x88000Au: c->shadeSelfHitFactor = value->u.d; return 0;
    case 0x88000Bu: c->selfHitCosine = value->u.d; return 0;
    case 0x88000Cu: c->flagC = value->u.n32; return 0;
    default: return RI_NOTHING;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    if (!value) return UNKNOWN;
    switch (id) {
    case 0x880001u: *value = word(RI_TYPE_NAT32, c->octreeDepth); return 0;
    case 0x880002u: *value = word(RI_TYPE_NAT32, c->leafItems); return 0;
    case 0x880003u: *value = word(RI_TYPE_NAT32, c->memoryBudget); return 0;
    case 0x880004u: *value = word(RI_TYPE_BOOLEAN, c->enabled); return 0;
    case 0x880005u: *value = real(RI_TYPE_DOUBLE, c->edgeTolerance); return 0;
    case 0x880006u: *value = word(RI_TYPE_NAT32, c->firstCheck); return 0;
    case 0x880007u: *value = word(RI_TYPE_NAT32, c->checkInterval); return 0;
    case 0x880008u: *value = word(RI_TYPE_STATUS, c->status); return 0;
    case 0x880009u: *value = real(RI_TYPE_DOUBLE, c->epsilon); return 0;
    case 0x88000Au: *value = real(RI_TYPE_FLOAT, c->shadeSelfHitFactor); return 0;
    case 0x88000Bu: *value = real(RI_TYPE_DOUBLE, c->selfHitCosine); return 0;
    case 0x88000Cu: *value = word(RI_TYPE_BOOLEAN, c->flagC); return 0;
    // An unknown id leaves the caller's value untouched and gets RI_NOTHING, which differs from
    // the bad-argument status for a null value.
    default: return RI_NOTHING;
    }
}

// ---- Callbacks ----

RtStatus moduleCallBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return UNKNOWN;
    // This returns before the output is written, whereas an unknown id in mode 0 sets the output
    // to null.
    if (mode != 0) return UNKNOWN; // nothing of this module can be replaced
    RtFunc f = nullptr;
    switch (id) {
    case 0x880001u: f = (RtFunc)RiRayTraceInitialise; break;
    case 0x880002u: f = (RtFunc)RiRayTraceTerminate; break;
    case 0x880003u: f = (RtFunc)RiRayTraceVisibility; break;
    case 0x880004u: f = (RtFunc)RiRayTraceShade; break;
    case 0x880006u: f = (RtFunc)RiRayTraceIntersect; break;
    case 0x880007u: f = (RtFunc)RiRayTraceIntersectPolygon; break;
    case 0x880009u: f = (RtFunc)RiRayTraceSetKindState; break;
    case 0x880401u: f = (RtFunc)RiRayTraceIntersectDistance; break;
    case 0x880402u: f = (RtFunc)RwRayTracePhongDirection; break;
    default: break;
    }
    *function = f;
    // Ids absent from the switch, such as 0x880005 and 0x880008, leave f null and end here as a
    // bad argument.
    return f ? 0 : UNKNOWN;
}

// ---- Execute ----

RtStatus moduleExecute(RtNat32 id) {
    // Tests the main record and not the thread's, so it asks whether the module as a whole has
    // been started.
    if (!rayMainRecord) return RI_NOT_STARTED;
    RtStatus (*job)(void) = nullptr;
    if (id == RI_EXECUTE_RAYTRACE_PREVIEW) job = RiRayTracePreviewImage;
    else if (id == RI_EXECUTE_RAYTRACE_DEPTH) job = RiRayTraceDepthImage;
    else return UNKNOWN;
    return RiRayTraceDispatch(2, job);
}

// Query 20: process 2 is the ray-traced preview.
const char *processText(char *) {
    const RayTraceContext *c = RiRayTraceContext();
    // Null tells the caller that this module has no text for the process; that includes a thread
    // without a record.
    return c && c->processNumber == 2 ? "Raytrace Preview" : nullptr;
}

// ---- Name bindings ----

template <auto F> constexpr vmstub::Binding bindingOf(const char *name) { return {name, vmstub::Marshal<F>::stub}; }

RtStatus registerNames() {
    // Functions of other files of the module that are not linked in are left out.
    const struct {
        vmstub::Binding binding;
        bool present;
    } all[] = {
        {bindingOf<RiEntryRayTraceCore>("RiEntryRayTraceCore"), true},
        {bindingOf<RiRayTraceInitialise>("RiRayTraceInitialise"), true},
        {bindingOf<RiRayTraceIntersect>("RiRayTraceIntersect"), true},
        {bindingOf<RiRayTraceIntersectDistance>("RiRayTraceIntersectDistance"), true},
        {bindingOf<RiRayTraceIntersectPolygon>("RiRayTraceIntersectPolygon"), true},
        {bindingOf<RiRayTraceIntersectPrimitive>("RiRayTraceIntersectPrimitive"),
         true},
        {bindingOf<RiRayTraceShade>("RiRayTraceShade"), true},
        {bindingOf<RiRayTraceTerminate>("RiRayTraceTerminate"), true},
        {bindingOf<RiRayTraceVisibility>("RiRayTraceVisibility"), true},
        {bindingOf<RwRayTracePhongDirection>("RwRayTracePhongDirection"), true},
    };
    // Sized for the whole table, so n cannot run past the end however many entries are marked
    // present.
    vmstub::Binding list[sizeof all / sizeof all[0]];
    size_t n = 0;
    for (const auto &e : all)
        if (e.present) list[n++] = e.binding;
    return vmstub::registerNames(list, n);
}

// ---- Start, update, terminate ----

RtStatus createRecord() {
    // Without the multi-thread module no record is made, as the once-per-thread object below
    // depends on it. rayMainRecord stays null, and moduleStart then returns this status at once.
    if (!multiThreadPresent()) {
        report(2, 826);
        return 2;
    }
    auto *c = static_cast<RayTraceContext *>(RiAllocate(sizeof(RayTraceContext)));
    if (!c) return NO_MEMORY;
    std::memset(c, 0, sizeof *c);
    // Published before the remaining steps, and kept if one of them fails. The failures gather in
    // st while the half-built record waits for moduleTerminate, which tests buildOnce, listRecord
    // and its lock before destroying what they hold.
    rayMainRecord = c;
    RtStatus st = 0;
    if (RiContextRegister(MODULE, c, copyRecord, destroyRecord, mergeRecord) != 0) st |= NO_MEMORY;
    c->layout = RiContentsMatch(14, LAYOUT);
    takeViewParameters(c);
    c->pixelStart[0] = c->pixelStart[1] = c->pixelSize[0] = c->pixelSize[1] = 0;
    c->firstCheck = 0;
    c->checkInterval = 1;
    c->buildOnce = RiMultiThreadOnceCreate();
    if (!c->buildOnce) st |= NO_MEMORY;
    // One list record serves all threads, since copyRecord copies this pointer unchanged. It
    // carries the render list, the retained references and the octree offered for sharing.
    c->listRecord = static_cast<PrimitiveListRecord *>(RiAllocate(sizeof(PrimitiveListRecord)));
    if (c->listRecord) {
        std::memset(c->listRecord, 0, sizeof *c->listRecord);
        c->listRecord->lock = RiThreadLockCreate();
        if (!c->listRecord->lock) st |= NO_MEMORY;
    } else {
        st |= NO_MEMORY;
    }
    c->status = 0;
    c->processNumber = 2;
    c->kind = 5;
    refreshBindings(c);
    return st;
}

RtStatus moduleStart() {
    // A second start without a terminate between would lose the first record, so it is refused.
    if (rayMainRecord) return UNKNOWN;
    RtStatus st = createRecord();
    RayTraceContext *c = rayMainRecord;
    if (!c) return st;
    // These are defaults for every kind. RiRayTraceInitialise overwrites the first four from the
    // controls of module 12 when that module is initialised.
    for (int k = 0; k < RAY_KINDS; ++k) {
        c->depth[k] = 0;
        c->maxDepth[k] = 16;
        c->threshold[k] = 0.05;
    }
    c->weight = 1.0;
    c->octreeDepth = 8;
    c->leafItems = 8;
    // 0x4000000 is 67,108,864, which is 64 MiB when counted in bytes, as bytesUsed is.
    c->memoryBudget = 0x4000000u;
    c->enabled = RI_TRUE;
    c->shadeSelfHitFactor = 0.0001;
    c->selfHitCosine = 0.99;
    c->flagC = RI_FALSE;
    c->selfHitFactor = 0.01;
    if (RiRayTraceFreeListsCreate(c, 0) != 0) st |= NO_MEMORY;
    clearOctree(c);
    c->rayIdCounter = 0;
    c->edgeTolerance = 1e-20;
    c->epsilon = 1e-5;
    c->renderList = c->retained = c->spareList = nullptr;
    clearLayout(c);
    return st;
}

RtStatus moduleUpdate() {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return 0;
    // Modules that were started after this one may have brought callbacks that were not there at
    // start, so the lookups are repeated.
    refreshBindings(c);
    return registerNames();
}

RtStatus moduleTerminate() {
    RayTraceContext *c = rayMainRecord;
    if (!c) return 0;
    RtStatus st = 0;
    // The octree is released before the free lists are destroyed, the same order as in
    // destroyRecord.
    RiRayTraceOctreeRelease(c);
    RiRayTraceKeptFree(c);
    c->initialised = 0;
    st |= RiRayTraceFreeListsDestroy(c);
    if (c->buildOnce) st |= RiMultiThreadOnceDestroy(c->buildOnce);
    // The lock goes before the block that holds its pointer.
    if (c->listRecord && c->listRecord->lock) RiThreadLockDestroy(c->listRecord->lock);
    RiDeallocate(c->listRecord);
    RiDeallocate(c->scratch);
    RiDeallocate(c);
    // Lets a later moduleStart pass its guard, and makes a second terminate return 0 without doing
    // anything.
    rayMainRecord = nullptr;
    RiContextUnregister(MODULE);
    return st;
}

// Null entries are hooks this module does not provide. C++ requires designated initialisers to
// follow the order in which the members are declared, so new entries cannot simply go at the end.
const RtModuleDescription rayTraceCoreModule = {
    .id = MODULE,
    .name = "riraycor",
    .buildTag = "riraycor 7.41.25",
    .buildTime = 0x4017D827u,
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

// ---- The per-render bracket ----

RtStatus buildForThread(void *) {
    // RiMultiThreadRunOncePerThread passes no argument, so the thread's record is looked up here.
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    // The build needs a render list that has been taken. RiRayTraceRenderListTake does so on the
    // main thread only, so a worker reaching this first gets the diagnostic and status 2.
    if (!c->listRecord || !c->listRecord->inUse) {
        report(2, 914);
        return 2;
    }
    return RiRayTraceOctreeBuild();
}

bool onMainThread() { return RiThreadSelf() == RiThreadMain(); }

// Appends every entry of ring `add` to ring `list` (both rings of primitive
// references; `add` is freed) and answers the result.
RtGeomReference *joinRings(RtGeomReference *list, RtGeomReference *add) {
    // Each pass detaches one node, reads its entity before the node is destroyed, and appends the
    // entity to the other ring in a fresh reference. The primitives themselves only change rings.
    // An empty add returns list unchanged, and a removal that yields no node ends the loop so it
    // cannot spin.
    while (add) {
        RtGeomReference *node = nullptr;
        add = RiPrimitiveReferenceRemove(add, &node);
        if (!node) break;
        void *p = node->entity;
        RiPrimitiveReferenceDestroy(node, 0);
        list = RiPrimitiveReferenceAppend(list, p);
    }
    return list;
}

} // namespace

extern "C" {

// Null means the thread has no record; the entry points here turn that into RI_NOT_STARTED.
RayTraceContext *RiRayTraceContext(void) {
    return rayContextInPlace();
}

RtStatus RiEntryRayTraceCore(RtNat32 query, RtData *answer) {
    // The two queries below need no record, so they are answered even before the module has
    // started.
    if (!answer) return UNKNOWN;
    if (query == RI_QUERY_INTERFACE_VERSION) {
        *answer = word(RI_TYPE_NAT32, 8);
        return 0;
    }
    if (query == RI_QUERY_MODULE_ID) {
        *answer = word(RI_TYPE_NAT32, MODULE);
        return 0;
    }
    return RiModuleAnswerQuery(&rayTraceCoreModule, query, answer);
}

// May be called again during a render: inUse makes later calls do nothing until
// RiRayTraceTerminate on the main thread clears it. A worker's call also returns 0 without taking
// anything, so 0 does not prove that this call took the list.
RtStatus RiRayTraceRenderListTake(void) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    if (onMainThread() && c->listRecord && !c->listRecord->inUse) {
        RtFreeList *refs = RiGenericReferenceGetFreeList();
        // The previous setting is kept so that it can be put back after the list is taken. If it
        // was 0, the free list runs with 1 only for the steps between.
        const RtInt32 safety = refs ? RiFreeListThreadSafetyGet(refs) : 0;
        if (refs) RiFreeListThreadSafetySet(refs, 1);
        c->renderList = RiRenderPrimitiveListGet();
        c->listRecord->renderList = c->renderList;
        c->listRecord->retained = nullptr;
        // From here on the main thread's RiRayTraceTerminate owes a release of the list.
        c->listRecord->inUse = 1;
        if (refs) RiFreeListThreadSafetySet(refs, safety);
        // With workers the shading of the list's materials is reset here,
        // once, while no worker shades; the threads' builds leave it alone
        // (the main thread's own build resets it otherwise).
        if (RtGeomReference *list = RiMultiThreadIsActive() ? c->renderList : nullptr) {
            // The walk steps before it looks, so the head is visited last and the test stops
            // there. In a ring of one, r->next is the head itself, which is reset once. A null
            // link also ends the loop.
            RtGeomReference *r = list;
            do {
                r = r->next;
                if (auto *p = static_cast<RtPrim *>(r ? r->entity : nullptr)) {
                    if (RtMaterial *m = RiPrimitiveGetMaterial(p)) RiMaterialReset(m);
                    if (RtShader *s = RiPrimitiveGetTextureSpace(p)) RiShaderReset(s);
                }
            } while (r && r != list);
        }
    }
    return 0;
}

RtStatus RiRayTraceInitialise(void) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    RtStatus build = 0;
    // Repeated calls in one render fall through and just return the status. So does a call with
    // tracing disabled, which can return 0 with no octree built; RiRayTraceSharePrepare therefore
    // checks root as well.
    if (!c->initialised && c->enabled && c->status == 0) {
        if (!multiThreadPresent()) {
            report(2, 826);
            return 2;
        }
        // Set before the work and not after it, so that RiRayTraceTerminate restores the faceter
        // and releases the octree even when the build fails part way.
        c->initialised = 1;
        // The faceter's control is the kernel's, not the thread's: only the
        // main thread turns it off and on again.
        if (onMainThread() && RiModuleIsInitialised(MODULE_FACETER, 0) == 0) {
            RtData d{};
            if (RiControlGet(FACETER_FLAG, &d) == 0) {
                // Saved even when the flag is already off. With a saved 1 the flag is set to 0
                // here and back to 1 at the end; with a saved 0 neither end needs to write.
                c->facetSaved = d;
                if (d.u.n32) {
                    RtData off = d;
                    off.u.n32 = RI_FALSE;
                    RiControlSet(FACETER_FLAG, &off);
                }
            }
        }
        RiDeallocate(c->backdrop);
        c->backdrop = nullptr;
        c->backdropCount = 0;
        c->bytesUsed = 0;
        // A working copy, so the configured budget stays as it was set.
        c->currentBudget = c->memoryBudget;
        c->rowsFinished = 0;
        // The list is taken once per render: after a failed build the
        // record still holds it (and its release is still owed).
        RiRayTraceRenderListTake();
        // A worker reads the octree the main thread expanded for the render
        // when there is one; else it builds its own.
        RayTraceContext *shared = c->listRecord && c->listRecord->inUse ? c->listRecord->shared : nullptr;
        // The tests short-circuit: only a worker with a shared octree on offer tries to attach.
        // The main thread, a worker with nothing on offer, and a worker whose attach fails all go
        // on to build.
        if (!shared || onMainThread() || RiRayTraceShareAttach(c, shared) != 0)
            build = RiMultiThreadRunOncePerThread(buildForThread, nullptr);
        // Both tables are indexed by kind: k = 1 reads its depth from 0xC0015 and its threshold
        // from 0xC0018. A control that cannot be read leaves the earlier value, and kinds from 4
        // up are not touched.
        static const RtControlId depthIds[4] = {0xC0013u, 0xC0015u, 0xC0016u, 0xC0017u};
        static const RtControlId thresholdIds[4] = {0xC0014u, 0xC0018u, 0xC0019u, 0xC001Au};
        if (RiModuleIsInitialised(MODULE_STDREN, 0) == 0)
            for (int k = 0; k < 4; ++k) {
                RtData d{};
                if (RiControlGet(depthIds[k], &d) == 0) c->maxDepth[k] = d.u.n32;
                if (RiControlGet(thresholdIds[k], &d) == 0) c->threshold[k] = d.u.d;
            }
    }
    // A failure stays latched: a build that returns 2 leaves status 2, and later calls skip the
    // build until the status is set back to 0, as control 0x880008 can do.
    c->status |= build;
    return c->status;
}

// Makes the main thread's octree available to workers. It returns 0 when the octree is shared and
// non-zero otherwise, in which case workers build their own. It must run on the main thread after
// the render list is taken and before the workers initialise, since that is when they look for it.
RtStatus RiRayTraceSharePrepare(void) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    if (!onMainThread() || !c->listRecord || !c->listRecord->inUse) return 1;
    if (c->listRecord->shared == c) return 0;
    if (!c->enabled || c->status != 0) return 1;
    // A failure here is the workers' to meet again with octrees of their
    // own: it is not latched into the main thread's status.
    const RtStatus status = c->status;
    // The status word is saved along with the status, and both are put back if sharing fails.
    const RtNat32 word = rayStatusWord(c);
    RtStatus st = RiRayTraceInitialise();
    // The compact form is made from an expanded octree, so without a root this step is skipped and
    // the call ends as not shared.
    if (st == 0 && c->root) st = RiRayTraceCompactPrepare(c);
    // The workers' walks of the shared octree (which split its leaves) take
    // turns under the record's lock.
    if (st == 0 && rayCompact(c) && c->compactOwner == c && !c->walkLock)
        c->walkLock = new (std::nothrow) std::mutex;
    if (st == 0 && rayCompact(c) && c->compactOwner == c && c->walkLock) {
        // Published last, once the octree, its ownership and the lock are all in place, because a
        // worker starts using the octree as soon as it finds this pointer.
        c->listRecord->shared = c;
        return 0;
    }
    c->status = status;
    rayStatusWordSet(c, word);
    // When nothing failed but there was nothing to share, st is 0 and 1 is returned, so the caller
    // never mistakes this for success.
    return st ? st : 1;
}

// Workers must end before the main thread. A worker only hands over its retained references; the
// main thread then settles them, releases the list and clears inUse, after which a late worker
// would find no open render to hand them to.
RtStatus RiRayTraceTerminate(void) {
    RayTraceContext *c = RiRayTraceContext();
    if (!c) return RI_NOT_STARTED;
    RtStatus st = 0;
    if (c->initialised) {
        // Only a record that saved the setting passes the type test, which leaves out workers. The
        // control is written if it differs from the saved value or cannot be read.
        if (RiModuleIsInitialised(MODULE_FACETER, 0) == 0 && c->facetSaved.type != RI_TYPE_NULL) {
            RtData current{};
            if (RiControlGet(FACETER_FLAG, &current) != 0 || current.u.n32 != c->facetSaved.u.n32)
                RiControlSet(FACETER_FLAG, &c->facetSaved);
        }
        c->facetSaved = RtData{};
        RiRayTraceOctreeRelease(c);
        c->initialised = 0;
    }
    PrimitiveListRecord *r = c->listRecord;
    if (r && r->inUse) {
        if (!onMainThread()) {
            // Workers end one by one but may end together.
            if (r->lock) RiThreadDebugLock(r->lock);
            r->retained = joinRings(r->retained, c->retained);
            if (r->lock) RiThreadDebugUnlock(r->lock);
            // joinRings has freed the nodes of this ring, so the pointer must not be kept.
            c->retained = nullptr;
            return st;
        }
        // Taken without the lock, which relies on the workers having finished.
        c->retained = joinRings(c->retained, r->retained);
        r->retained = nullptr;
        if (c->retained) {
            // The retained primitives are contracted while the ring still refers to them; only
            // then is the ring destroyed.
            st |= RiPrimitiveReferenceContractRetained(c->retained);
            st |= RiPrimitiveReferenceDestroy(c->retained, 0);
            c->retained = nullptr;
        }
        if (c->spareList) st |= RiPrimitiveReferenceDestroy(c->spareList, 0);
        c->spareList = nullptr;
        c->renderList = nullptr;
        r->renderList = nullptr;
        // Reopens the record, so that the next RiRayTraceRenderListTake fetches a new list.
        r->inUse = 0;
        st |= RiRenderPrimitiveListRelease();
        // The purge comes after the list and its references are released, so what they held is
        // already given up by then.
        st |= RiSystemPurge();
    }
    return st;
}

} // extern "C"
