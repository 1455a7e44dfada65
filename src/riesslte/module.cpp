// module.cpp - the option module (124, "riesslte"). It publishes one
// Boolean option for a path that must first be found available; the
// availability probe answers "not available" here, so the option reads
// false and refuses to be set. Its start draws a table of 1024 values from
// the kernel's simple random sequence, which advances that sequence for
// every later user.
#include <cstring>

#include "quarn/riesslte.h"
#include "quarn/rimemman.h"
#include "quarn/risysrandom.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"

namespace {

constexpr RtModuleId MODULE = 124;
constexpr int TABLE_SIZE = 1024;

struct OptionState {
    RtInt32 available;
    RtBoolean enabled;
    RtInt32 reserved;
    RtDouble table[TABLE_SIZE];
};

OptionState *g_state = nullptr;

// The probe for the optional path: never available on this platform.
RtInt32 probeAvailable() { return 0; }

RtStatus moduleStart() {
    auto *s = static_cast<OptionState *>(RiAllocate(sizeof(OptionState)));
    if (!s) return 0x20000006;
    std::memset(s, 0, sizeof *s);
    for (int i = 0; i < TABLE_SIZE; ++i) s->table[i] = RiSimpleRandomFloat();
    s->available = probeAvailable();
    s->enabled = RI_FALSE;
    if (g_state) RiDeallocate(g_state);
    g_state = s;
    return 0;
}

RtStatus moduleTerminate() {
    RiDeallocate(g_state);
    g_state = nullptr;
    return 0;
}

RtStatus moduleUpdate() { return 0; }

RtStatus controlSet(RtControlId id, const RtData *) {
    if (id == RI_CONTROL_OPTION_ENABLED) return 0x20000102;
    return RI_ERR_BAD_ARG;
}

// Without a state (after execute 0x7C0004) the option still reads false.
RtStatus controlGet(RtControlId id, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    if (id != RI_CONTROL_OPTION_ENABLED && id != RI_CONTROL_OPTION_AVAILABLE) return RI_ERR_BAD_ARG;
    RtData d{};
    d.type = RI_TYPE_BOOLEAN;
    d.u.n32 = id == RI_CONTROL_OPTION_ENABLED && g_state ? g_state->enabled : RI_FALSE;
    *value = d;
    return 0;
}

RtStatus moduleExecute(RtNat32 id) {
    switch (id) {
    case RI_EXECUTE_OPTION_RESTART: return moduleStart();
    case RI_EXECUTE_OPTION_RELEASE: return moduleTerminate();
    default: return 256;
    }
}

const RtModuleDescription optionModule = {
    .id = MODULE,
    .name = "riesslte",
    .buildTag = "riesslte 7.4.1",
    .buildTime = 0x4017D77Eu,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = moduleStart,
    .purge = nullptr,
    .execute = moduleExecute,
    .terminate = moduleTerminate,
    .update = moduleUpdate,
    .callBack = nullptr,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

extern "C" RtStatus RiEntryOptionModule(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&optionModule, query, answer);
}
