// bm_entry.cpp - the BMP file driver's module (38, "ridrvbmp"): query
// function, controls, operation table, start, update and terminate.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/drvint.h"
#include "ridrvbmp/bm_vars.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

// Connects the BMP reader and writer to the driver kernel. start allocates the one state record,
// which the reading and writing code reaches through bmpState, and registers RiEntryDriverBmp as a
// driver. Queries to that function are answered from MODULE, whose getFunction turns an operation
// code into a function pointer. The output file arrives through controlSet and must be set before
// an image is begun, since bmpImageBegin fails while out is null.
BmpState *gState;

RtStatus controlSet(RtControlId id, const RtData *value) {
    BmpState *s = gState;
    if (id != RI_CONTROL_DRIVER_FILE) return RI_NOTHING;
    if (!s || !value) return RI_ERR_BAD_ARG;
    s->out = (FILE *)value->u.ptr;
    return 0;
}

// The answer is built in a zeroed local and copied out at the end, so an unknown id leaves the
// caller's record untouched. The strings are literals: the caller must not free or change them.
RtStatus controlGet(RtControlId id, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    RtData v;
    memset(&v, 0, sizeof v);
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        v.type = RI_TYPE_STRING;
        v.u.str = (char *)"ridrvbmp";
        break;
    case RI_CONTROL_DRIVER_FILE_SUFFIX:
        v.type = RI_TYPE_STRING;
        v.u.str = (char *)".bmp";
        break;
    case RI_CONTROL_DRIVER_FILE:
        v.type = RI_TYPE_GENERICPTR;
        v.u.ptr = gState ? gState->out : nullptr;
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

// These operations succeed without doing anything. The cast to RtFunc hides their parameter lists,
// so each must keep the signature its operation code is called with.
RtStatus zeroVoid() { return 0; }
RtStatus zeroColour(const RtNat8 *) { return 0; }
RtStatus zeroLine(const RtInt32 *, const RtInt32 *) { return 0; }
RtStatus zeroIndex(RtInt32) { return 0; }

// An operation without an entry still answers 0, with a null function; callers must test the
// pointer as well as the status.
RtStatus getFunction(RtInt32 set, RtControlId code, RtFunc *function) {
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN:
    case RI_DRIVER_DISPLAY_END:
    case RI_DRIVER_CLEAR: f = (RtFunc)zeroVoid; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)bmpImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)bmpImageEnd; break;
    case RI_DRIVER_COLOUR_RGB_NAT8:
    case RI_DRIVER_BG_COLOUR_RGB_NAT8: f = (RtFunc)zeroColour; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)bmpScanRGBNat8; break;
    case RI_DRIVER_INPUT_DATA: f = (RtFunc)bmpInputData; break;
    case RI_DRIVER_INPUT_TEST: f = (RtFunc)bmpInputTest; break;
    case RI_DRIVER_LINE2: f = (RtFunc)zeroLine; break;
    case RI_DRIVER_IMAGE_TYPE: f = (RtFunc)zeroIndex; break;
    default: break;
    }
    *function = f;
    return 0;
}

RtStatus start() {
    if (gState) return 0;
    BmpState *s = (BmpState *)RiAllocate(sizeof(BmpState));
    if (!s) return 2;
    memset(s, 0, sizeof *s);
    // Published before the driver is created, so bmpState already works if creation calls back
    // into the module.
    gState = s;
    s->driver = RiDriverCreate(RiEntryDriverBmp);
    return 0;
}

RtStatus terminate() {
    BmpState *s = gState;
    if (!s) return 0;
    if (s->driver) RiDriverDestroy(s->driver);
    bmpReleaseOutput(s);
    RiDeallocate(s->positions);
    RiDeallocate(s);
    gState = nullptr;
    return 0;
}

// The query function bound by name for the bytecode machine.
const vmstub::Binding NAMES[] = {VMSTUB_BIND(RiEntryDriverBmp)};

// The 1 is the length of NAMES and must grow with it.
RtStatus update() { return vmstub::registerNames(NAMES, 1); }

const RtModuleDescription MODULE = {
    .id = BMP_MODULE,
    .name = "ridrvbmp",
    .buildTag = "ridrvbmp 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = start,
    .terminate = terminate,
    .update = update,
    .callBack = getFunction,
};

} // namespace

extern "C" BmpState *bmpState(void) { return gState; }

extern "C" RtStatus RiEntryDriverBmp(RtNat32 query, RtData *answer) {
    RiModuleAnswerQuery(&MODULE, query, answer);
    return 0;
}
