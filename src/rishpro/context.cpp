// context.cpp - the photometric shader library's private record: creation
// with its locks and sub-states (area-light, line-light and sky-light pools,
// the final-gather registry), destruction, the kernel's copy and release
// callbacks for thread contexts, and the area-light pools.
//
// Every function of the library reaches the record through one module-wide
// pointer, set when the record is made and cleared when it is destroyed;
// RiProShadersContextGet answers null while the module is not started.
#include <cstring>

#include "quarn/riemission.h"
#include "quarn/rifgather.h"
#include "quarn/rimemman.h"
#include "quarn/rishpro.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "lightsint.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_PRO_SHADERS;
constexpr RtStatus REFUSED = 0x40000012u; // the request does not fit the state

RtProShadersContext *g_context = nullptr;

struct AreaPoolSpec {
    RtControlId id;
    RtNat32 (*itemSize)();
    RtFreeList *RtLightAreaPools::*slot;
};

// The records are laid out for this platform's pointers.
const AreaPoolSpec AREA_POOLS[] = {
    {RI_FREELIST_SHPRO_AREA_VERTICES, shpro::areaVertexSize, &RtLightAreaPools::vertices},
    {RI_FREELIST_SHPRO_AREA_PATCH_DATA, shpro::areaPatchDataSize, &RtLightAreaPools::patchData},
    {RI_FREELIST_SHPRO_AREA_PRIMITIVE_NODES, shpro::areaPrimNodeSize, &RtLightAreaPools::primitiveNodes},
    {RI_FREELIST_SHPRO_AREA_PATCH_NODES, shpro::areaPatchSize, &RtLightAreaPools::patchNodes},
};

} // namespace

extern "C" {

RtProShadersContext *RiProShadersContextGet(void) { return g_context; }

RtStatus RiLightAreaPoolsCreate(RtLightAreaPools *pools) {
    if (!pools || pools->ready) return REFUSED;
    size_t made = 0;
    RtStatus status = 0;
    for (const AreaPoolSpec &p : AREA_POOLS) {
        if (pools->*p.slot) {
            status = 0x40000022u;
            break;
        }
        RtFreeList *list = RiFreeListCreate(p.id, p.itemSize());
        if (!list) {
            status = RI_ERR_ALLOC;
            break;
        }
        pools->*p.slot = list;
        ++made;
    }
    if (status) {
        // Undo only what this call made; a slot that was filled already is
        // left to its owner.
        for (size_t i = 0; i < made; ++i) {
            RiFreeListDestroy(pools->*AREA_POOLS[i].slot);
            pools->*AREA_POOLS[i].slot = nullptr;
        }
        return status;
    }
    pools->ready = 1;
    return 0;
}

RtStatus RiLightAreaPoolsDestroy(RtLightAreaPools *pools) {
    if (!pools || !pools->ready) return REFUSED;
    RtStatus status = 0;
    for (const AreaPoolSpec &p : AREA_POOLS) {
        RtFreeList *list = pools->*p.slot;
        if (!list) {
            status |= 0x40000022u;
            continue;
        }
        status |= RiFreeListDestroy(list);
        pools->*p.slot = nullptr;
    }
    if (status == 0) pools->ready = 0;
    return status;
}

RtStatus RiProShadersContextCopy(void *record, void **copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    *copy = nullptr;
    if (!record) return RI_ERR_BAD_ARG;
    auto *source = static_cast<const RtProShadersContext *>(record);
    auto *made = static_cast<RtProShadersContext *>(RiAllocate(sizeof(RtProShadersContext)));
    if (!made) return RI_ERR_NO_MEMORY;
    std::memcpy(made, source, sizeof *made);
    RtStatus status = 0;
    if (made->copyHook) status = made->copyHook(made->user, made);
    made->copy = 1;
    *copy = made;
    return status;
}

RtStatus RiProShadersContextFree(void *record) {
    auto *context = static_cast<RtProShadersContext *>(record);
    if (!context) return 0;
    if (context->destroyHook) context->destroyHook(context->user);
    RiDeallocate(context);
    return 0;
}

RtStatus RiProShadersContextCreate(void) {
    // A second creation would orphan the record (and the pools) in use. A
    // pointer whose record is no longer registered is left from a kernel
    // that has stopped without terminating the module (a failed start is
    // never terminated); its memory went with that kernel, so it is only
    // forgotten.
    if (g_context) {
        if (RiContext(MODULE) == g_context) return REFUSED;
        g_context = nullptr;
    }
    auto *context = static_cast<RtProShadersContext *>(RiAllocate(sizeof(RtProShadersContext)));
    if (!context) return RI_ERR_NO_MEMORY;
    std::memset(context, 0, sizeof *context);
    RtStatus status = RiContextRegister(MODULE, context, RiProShadersContextCopy, RiProShadersContextFree, nullptr);
    g_context = context;
    for (RtThreadLock *&lock : context->locks) {
        lock = RiThreadLockCreate();
        if (!lock) return RI_ERR_NO_MEMORY;
    }
    status |= RiLightAreaPoolsCreate(&context->areaPools);
    status |= RiLightLineGonioPoolsCreate(&context->lineGonioPools);
    status |= RiLightSkyPoolsCreate(&context->skyPools);
    status |= RiFinalGatherRegistryCreate(&context->finalGather);
    return status;
}

RtStatus RiProShadersContextDestroy(void) {
    RtProShadersContext *context = g_context;
    if (!context) return 0;
    RtStatus status = 0;
    status |= RiFinalGatherRegistryDestroy(&context->finalGather);
    status |= RiLightSkyPoolsDestroy(&context->skyPools);
    status |= RiLightLineGonioPoolsDestroy(&context->lineGonioPools);
    status |= RiLightAreaPoolsDestroy(&context->areaPools);
    for (RtThreadLock *&lock : context->locks) {
        if (lock) status |= RiThreadLockDestroy(lock);
        lock = nullptr;
    }
    g_context = nullptr;
    RiDeallocate(context);
    status |= RiContextUnregister(MODULE);
    return status;
}

} // extern "C"
