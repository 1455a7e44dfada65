// module.cpp - the classic shader library (module 75, "rishclas"): its
// query function, the private record it keeps with the system context, the
// callback table through which it hands out the daylight operations, and
// their by-name bindings in the bytecode machine.
//
// The library's shaders are not defined here: the kernel's catalogue of
// compiled shader definitions calls their definition functions.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/rishclas.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_CLASSIC_SHADERS;
constexpr size_t RECORD_SIZE = 12 * 8;

void *g_record = nullptr;

RtStatus copyRecord(void *record, void **copy) {
    if (!copy) return RI_ERR_BAD_ARG;
    *copy = nullptr;
    void *made = RiAllocate(RECORD_SIZE);
    if (!made) return RI_ERR_NO_MEMORY;
    if (record) std::memcpy(made, record, RECORD_SIZE);
    else std::memset(made, 0, RECORD_SIZE);
    *copy = made;
    return 0;
}

RtStatus destroyRecord(void *record) {
    RiDeallocate(record);
    return 0;
}

struct CallBackEntry {
    RtControlId id;
    RtFunc function;
};

const CallBackEntry CALLBACKS[] = {
    {RI_CALLBACK_SHCLAS_SUN_INTENSITY, (RtFunc)RiSunIntensity},
    {RI_CALLBACK_SHCLAS_SUN_POSITION, (RtFunc)RiSunPosition},
    {RI_CALLBACK_SHCLAS_SKY_TYPE_SET_DEFAULT, (RtFunc)RiSkyTypeSetDefault},
    {RI_CALLBACK_SHCLAS_SKY_TYPE_GET_ARG, (RtFunc)RiSkyTypeGetArg},
    {RI_CALLBACK_SHCLAS_SKY_TYPE_SET_ARG, (RtFunc)RiSkyTypeSetArg},
    {RI_CALLBACK_SHCLAS_SKY_TYPE_DESTROY, (RtFunc)RiSkyTypeDestroy},
    {RI_CALLBACK_SHCLAS_SKY_TYPE_CREATE, (RtFunc)RiSkyTypeCreate},
};

// The two destroy functions share one body: the sky type's name is bound to
// the stub of the date-and-time's destroy.
const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryClassicShaders),
    VMSTUB_BIND(RiInitialiseClassicShaders),
    VMSTUB_BIND(RiSkyTypeCreate),
    {"RiSkyTypeDestroy", vmstub::Marshal<RiTimeDateDestroy>::stub},
    VMSTUB_BIND(RiSkyTypeGetArg),
    VMSTUB_BIND(RiSkyTypeSetArg),
    VMSTUB_BIND(RiSkyTypeSetDefault),
    VMSTUB_BIND(RiSunIntensity),
    VMSTUB_BIND(RiSunPosition),
};

const RtModuleDescription classicModule = {
    .id = MODULE,
    .name = "rishclas",
    .buildTag = "quarn",
    .buildTime = 0x4017D7E7u,
    .controlSet = nullptr,
    .controlGet = nullptr,
    .start = RiInitialiseClassicShaders,
    .purge = nullptr,
    .execute = nullptr,
    .terminate = RiClassicShadersTerminate,
    .update = RiClassicShadersVMRegister,
    .callBack = RiClassicShadersCallBack,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

extern "C" {

void *RiClassicShadersContextGet(void) { return g_record; }

RtStatus RiInitialiseClassicShaders(void) {
    void *record = RiAllocate(RECORD_SIZE);
    if (!record) return RI_ERR_NO_MEMORY;
    std::memset(record, 0, RECORD_SIZE);
    const RtStatus st = RiContextRegister(MODULE, record, copyRecord, destroyRecord, nullptr);
    if (st != 0) {
        RiDeallocate(record);
        return st;
    }
    // A second start replaces the record the first one registered.
    if (g_record && g_record != record) RiDeallocate(g_record);
    g_record = record;
    return 0;
}

RtStatus RiClassicShadersTerminate(void) {
    const RtStatus st = RiContextUnregister(MODULE);
    if (g_record) RiDeallocate(g_record);
    g_record = nullptr;
    return st;
}

RtStatus RiClassicShadersCallBack(RtInt32 set, RtControlId id, RtFunc *function) {
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    for (const CallBackEntry &e : CALLBACKS)
        if (e.id == id) {
            *function = e.function;
            return 0;
        }
    *function = nullptr;
    return RI_ERR_BAD_ARG;
}

RtStatus RiClassicShadersVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

RtStatus RiEntryClassicShaders(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&classicModule, query, answer);
}

} // extern "C"
