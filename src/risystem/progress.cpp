/*
 * progress.cpp - progress reporting: RiProgress filters a report by the
 * reporting module's progress controls (enabled word and report mask, kept
 * in the module records) and hands it to the progress callback (slot
 * 0x1000C); the progress controls of modules; the process text; and the
 * kernel's progress mode (system control 0x10013).
 *
 * The only state of its own is the progress mode word, set to 0 (filtered)
 * at every start of the system module.
 */
#include "quarn/risysprogress.h"
#include "quarn/risystem.h"
#include "sysint.h"

namespace {

constexpr RtModuleId kModule = RI_MODULE_SYSTEM;
constexpr RtInt32 kDiagControlFailed = 204;
constexpr RtInt32 kDiagTypeMismatch = 444;

struct ProgressState {
    RtBoolean unfiltered = RI_FALSE; // progress mode: 0 filtered, 1 unfiltered
};

ProgressState gProgress;

bool usable(const RtSysModule *module) { return module && module->installed && module->started; }

RtStatus callBack(RtNat32 id, const RtData *value) {
    auto progress = reinterpret_cast<RtProgressCallBack>(RiSysCallBackSlot(RI_CALLBACK_PROGRESS));
    return progress ? progress(id, value) : RI_OK;
}

// The progress-control get without its diagnostic.
RtStatus controlGet(RtModuleId id, RtNat32 kind, RtData *value) {
    const RtSysModule *module = RiSysModuleGet(id == 0 ? RI_MODULE_SYSTEM : id);
    if (!usable(module)) return RI_NO_HANDLER;
    if (module->progressGet) return module->progressGet(kind, value);
    if (kind == RI_PROGRESS_ENABLED) {
        value->type = RI_TYPE_BOOLEAN;
        value->u.n32 = module->progressEnabled;
        return RI_OK;
    }
    if (kind == RI_PROGRESS_MASK) {
        value->type = RI_TYPE_BITFIELD;
        value->u.n32 = module->progressMask;
        return RI_OK;
    }
    return RI_NOTHING;
}

void reportControlFailure(RtStatus status, RtModuleId id, RtNat32 kind) {
    RiDiagnosticBegin(status, kDiagControlFailed, kModule);
    RiDiagnosticInt32((RtInt32)kind);
    RiDiagnosticInt32((RtInt32)id);
    RiDiagnosticInt32((RtInt32)(kind & 0xFFFF0000u));
    RiDiagnosticEnd();
}

// Stores kind 256 or 512 in the module record; false for other kinds.
bool storeControl(RtSysModule *module, RtNat32 kind, const RtData *value) {
    if (kind == RI_PROGRESS_ENABLED) {
        module->progressEnabled = value->u.n32;
        return true;
    }
    if (kind == RI_PROGRESS_MASK) {
        module->progressMask = value->u.n32;
        return true;
    }
    return false;
}

} // namespace

extern "C" {

RtStatus RiSysProgressStart(void) {
    gProgress.unfiltered = RI_FALSE;
    return RI_OK;
}

RtStatus RiSysProgressControlSet(RtControlId id, const RtData *value) {
    if (id != RI_CONTROL_PROGRESS_MODE) return RI_NOTHING;
    if (!value || value->type != RI_TYPE_BOOLEAN) return RI_ERR_BAD_ARG;
    gProgress.unfiltered = value->u.n32 ? RI_TRUE : RI_FALSE;
    return RI_OK;
}

RtStatus RiSysProgressControlGet(RtControlId id, RtData *value) {
    if (id != RI_CONTROL_PROGRESS_MODE) return RI_NOTHING;
    if (!value) return RI_ERR_BAD_ARG;
    value->type = RI_TYPE_BOOLEAN;
    value->u.n32 = gProgress.unfiltered;
    return RI_OK;
}

RtStatus RiSysProgressDefaultCallBack(RtNat32 id, const RtData *value) {
    (void)id;
    (void)value;
    return RI_OK;
}

RtStatus RiProgress(RtNat32 id, const RtData *value) {
    if (!RiSysKernelInitialised()) return RI_NOT_READY;
    RtData nullValue{};
    if (!value) value = &nullValue;

    if (gProgress.unfiltered) {
        // Unfiltered: the module id and the value as a number (-1.0 when the
        // value is not a floating-point one).
        RtData number{};
        if (value->type == RI_TYPE_FLOAT || value->type == RI_TYPE_DOUBLE) {
            number.type = value->type;
            number.u.d = value->u.d;
        } else {
            number.type = RI_TYPE_DOUBLE;
            number.u.d = -1.0;
        }
        return callBack(RI_ID_MODULE(id), &number);
    }

    // Filtered by the reporting module's controls; a module that is not
    // installed reports nothing.
    const RtSysModule *module = RiSysModuleGet(RI_ID_MODULE(id));
    if (!module || !module->installed) return RI_OK;
    if (module->progressEnabled == 0) return RI_OK;
    const RtNat32 mask = module->progressMask;
    if ((mask & 1u) && !(id & 1u)) return RI_OK;
    if ((id & 0xFEu & mask) == 0) return RI_OK;
    return callBack(id, value);
}

RtStatus RiProgressControlGet(RtModuleId module, RtNat32 kind, RtData *value) {
    if (!RiSysKernelInitialised()) return RI_NOT_READY;
    if (!value) return RI_ERR_BAD_ARG;
    const RtStatus status = controlGet(module, kind, value);
    if (status) reportControlFailure(status, module, kind);
    return status;
}

RtStatus RiProgressControlSet(RtModuleId module, RtNat32 kind, const RtData *value) {
    if (!RiSysKernelInitialised()) return RI_NOT_READY;
    if (!value) return RI_ERR_BAD_ARG;

    RtData current{};
    RtStatus status = controlGet(module, kind, &current);
    if (status) {
        reportControlFailure(status, module, kind);
        return status;
    }
    if (value->type != current.type) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, kDiagTypeMismatch, kModule);
        RiDiagnosticInt32((RtInt32)value->type);
        RiDiagnosticInt32((RtInt32)kind);
        RiDiagnosticInt32((RtInt32)current.type);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }

    if (module != 0) {
        RtSysModule *record = RiSysModuleGet(module);
        if (record->progressSet) return record->progressSet(kind, value);
        storeControl(record, kind, value);
        return RI_OK;
    }

    // Every installed, started module, ids 1 upwards. A kind with a non-zero
    // high half is handed to each module with the module's own id there.
    status = RI_OK;
    const RtNat32 size = RiSysModuleTableSize();
    for (RtModuleId id = 1; id < size; ++id) {
        RtSysModule *record = RiSysModuleGet(id);
        if (!usable(record)) continue;
        if (record->progressSet) {
            const RtNat32 moduleKind = (kind >> 16) ? RI_ID(id, RI_ID_INDEX(kind)) : kind;
            status |= record->progressSet(moduleKind, value);
        }
        storeControl(record, kind, value);
    }
    return status;
}

const char *RiProgressGetProcessString(RtModuleId module, char *buffer) {
    if (RiSysKernelInitialised()) {
        const RtSysModule *record = RiSysModuleGet(module);
        if (usable(record) && record->processText) {
            const char *text = record->processText(buffer);
            if (text) return text;
        }
    }
    return "Unknown";
}

} // extern "C"
