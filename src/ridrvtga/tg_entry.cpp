// tg_entry.cpp - the TGA file driver's module (39, "ridrvtga"): query
// function, controls, operation table, start and terminate.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvtga/tg_vars.h"
#include "risystem/modentry.h"

namespace {

// Null until start succeeds and again after terminate, so a null test here also tells whether the
// module is running.
TgaState *gState;

RtStatus controlSet(RtControlId id, const RtData *value) {
    TgaState *s = gState;
    switch (id) {
    case RI_CONTROL_DRIVER_FILE:
        if (!s || !value) return RI_ERR_BAD_ARG;
        // The pointer is kept as given and takes effect at once; the driver writes through it and
        // does not close it.
        s->out = (FILE *)value->u.ptr;
        return 0;
    case RI_CONTROL_DRIVER_COMPRESSION:
        if (!s || !value) return RI_ERR_BAD_ARG;
        // 0 selects plain rows and 1 run-length rows; a 2 is answered with RI_NOTHING and the
        // earlier setting stays. Image begin copies the setting, so a change made during an image
        // waits for the next one.
        if (value->u.n32 > 1) return RI_NOTHING;
        s->compression = value->u.n32;
        return 0;
    default: return RI_NOTHING;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    // The answer is built in a local and copied out last, so an unknown control leaves the
    // caller's value untouched.
    RtData v;
    memset(&v, 0, sizeof v);
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        v.type = RI_TYPE_STRING;
        v.u.str = (char *)"ridrvtga";
        break;
    case RI_CONTROL_DRIVER_FILE_SUFFIX:
        v.type = RI_TYPE_STRING;
        v.u.str = (char *)".tga";
        break;
    case RI_CONTROL_DRIVER_FILE:
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = gState ? gState->out : nullptr;
        break;
    case RI_CONTROL_DRIVER_COMPRESSION:
        v.type = RI_TYPE_ENUM;
        // Without a state the answer is 1, the same default that start sets.
        v.u.n32 = gState ? gState->compression : 1;
        break;
    case RI_CONTROL_DRIVER_CAPABILITY:
        v.type = RI_TYPE_BITFIELD;
        v.u.n32 = 0x310;
        break;
    default: return RI_NOTHING;
    }
    *value = v;
    return 0;
}

RtStatus zeroVoid() { return 0; }

// An operation code the driver lacks is not an error: the answer is 0 with a null function, which
// the caller has to test for.
RtStatus getFunction(RtInt32 set, RtControlId code, RtFunc *function) {
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN: f = (RtFunc)tgaDisplayBegin; break;
    case RI_DRIVER_DISPLAY_END: f = (RtFunc)zeroVoid; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)tgaImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)tgaImageEnd; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)tgaScanRGBNat8; break;
    case RI_DRIVER_INPUT_DATA: f = (RtFunc)tgaInputData; break;
    case RI_DRIVER_INPUT_TEST: f = (RtFunc)tgaInputTest; break;
    default: break;
    }
    *function = f;
    return 0;
}

RtStatus start() {
    // A repeated start keeps the running state and its settings.
    if (gState) return 0;
    TgaState *s = (TgaState *)RiAllocate(sizeof(TgaState));
    if (!s) return 2;
    memset(s, 0, sizeof *s);
    s->compression = 1;
    // The state is published before the driver is created, so a call back into the module during
    // creation would already find it.
    gState = s;
    s->driver = RiDriverCreate(RiEntryDriverTga);
    return 0;
}

RtStatus terminate() {
    TgaState *s = gState;
    if (!s) return 0;
    RtDriver *d = RiDriverFindFromName("ridrvtga");
    // The driver goes before the state its operations use; one that is no longer found by name is
    // skipped.
    if (d) RiDriverDestroy(d);
    tgaReleaseOutput(s);
    RiDeallocate(s->palette);
    RiDeallocate(s);
    gState = nullptr;
    return 0;
}

const RtModuleDescription MODULE = {
    .id = TGA_MODULE,
    .name = "ridrvtga",
    .buildTag = "ridrvtga 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = start,
    .terminate = terminate,
    .callBack = getFunction,
};

} // namespace

extern "C" TgaState *tgaState(void) { return gState; }

extern "C" RtStatus RiEntryDriverTga(RtNat32 query, RtData *answer) {
    RiModuleAnswerQuery(&MODULE, query, answer);
    return 0;
}
