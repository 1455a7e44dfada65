// module.cpp - the ray-traced shadow module (module 138, "rirayshw"): the
// query function, the shadow-ray offset control, the two shadow-ray tests
// the shading core takes as callbacks, and their by-name bindings.
//
// The module's work is in its two callbacks; it has no execute ids of its
// own, and its execute handler does nothing.
#include "quarn/rimemman.h"
#include "quarn/riraycast.h"
#include "quarn/rirayshw.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_RAY_TRACE_SHADOWS;
constexpr RtDouble DEFAULT_OFFSET = 0.0001;

// The shadow-ray offset, allocated at start and freed at terminate; null
// while the module is not started.
RtDouble *g_offset = nullptr;

// ---- Controls ----
RtStatus controlSet(RtControlId id, const RtData *value) {
    if (!g_offset) return RI_NOT_STARTED;
    if (id != RI_CONTROL_RAYSHW_OFFSET) return RI_NOTHING;
    if (!value) return RI_ERR_BAD_ARG;
    *g_offset = value->u.d;
    return 0;
}

RtStatus controlGet(RtControlId id, RtData *value) {
    if (!g_offset) return RI_NOT_STARTED;
    if (id != RI_CONTROL_RAYSHW_OFFSET) return RI_NOTHING;
    if (!value) return RI_ERR_BAD_ARG;
    RtData d{};
    d.type = RI_TYPE_FLOAT;
    d.u.d = *g_offset;
    *value = d;
    return 0;
}

// ---- Callbacks: get only ----
RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function || mode != 0) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CALLBACK_RAYSHW_SHADOW: *function = (RtFunc)RiRayTraceShadow; return 0;
    case RI_CALLBACK_RAYSHW_SHADOW_NEXT: *function = (RtFunc)RiRayTraceShadowNext; return 0;
    default: *function = nullptr; return RI_ERR_BAD_ARG;
    }
}

// ---- Execute: the module has no operations of its own ----
RtStatus moduleExecute(RtNat32) { return 0; }

// ---- By-name bindings ----
const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryRayTraceShadows),
    VMSTUB_BIND(RiRayTraceShadow),
    VMSTUB_BIND(RiRayTraceShadowNext),
};

// ---- Start, update and terminate ----
RtStatus moduleStart() {
    if (g_offset) return 0;
    auto *offset = static_cast<RtDouble *>(RiAllocate(sizeof(RtDouble)));
    if (!offset) return RI_ERR_NO_MEMORY;
    *offset = DEFAULT_OFFSET;
    g_offset = offset;
    return 0;
}

RtStatus moduleUpdate() {
    if (!g_offset) return 0;
    return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]);
}

RtStatus moduleTerminate() {
    RtDouble *offset = g_offset;
    g_offset = nullptr;
    if (offset) RiDeallocate(offset);
    return 0;
}

const RtModuleDescription shadowModule = {
    .id = MODULE,
    .name = "rirayshw",
    .buildTag = "rirayshw 7.41.25",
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

RtDouble RiRayTraceShadow(const RtDouble origin[3], const RtDouble direction[3], RtDouble start, RtDouble end,
                          void *polygon) {
    if (!origin || !direction) return 0.0;
    const RtDouble offset = g_offset ? *g_offset : 0.0;
    return RiRayTraceOccluderFirst(origin, direction, start + offset, end, polygon);
}

RtDouble RiRayTraceShadowNext(const RtDouble origin[3], const RtDouble direction[3], RtDouble start, RtDouble end,
                              void *polygon) {
    if (!origin || !direction) return 0.0;
    return RiRayTraceOccluderNext(origin, direction, start, end, polygon);
}

RtStatus RiEntryRayTraceShadows(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&shadowModule, query, answer);
}

} // extern "C"
