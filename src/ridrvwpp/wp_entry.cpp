// wp_entry.cpp - the printer driver's module query function (module 78,
// "ridrvwpp") and its operation table, read once by the driver core when the
// driver record is made at the start.
#include "quarn/risystem.h"
#include "ridrvwpp/wp_vars.h"
#include "risystem/modentry.h"

namespace {

const RtModuleDescription MODULE = {
    .id = WPP_MODULE,
    .name = WPP_DRIVER_NAME,
    .buildTag = "ridrvwpp 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = wppControlSet,
    .controlGet = wppControlGet,
    .start = wppStart,
    .terminate = wppTerminate,
    .callBack = wppGetFunction,
};

} // namespace

extern "C" {

// A set request is refused; a code without an operation of this driver gets
// null, so that the driver core puts its fallback there.
RtStatus wppGetFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN: f = (RtFunc)wppDisplayBegin; break;
    case RI_DRIVER_DISPLAY_END: f = (RtFunc)wppDisplayEnd; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)wppImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)wppImageEnd; break;
    case RI_DRIVER_COLOUR_RGB_NAT8: f = (RtFunc)wppColourRGBNat8; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)wppScanRGBNat8; break;
    case RI_DRIVER_LINE2: f = (RtFunc)wppLine2; break;
    case RI_DRIVER_IMAGE_PRIMITIVE: f = (RtFunc)wppImagePrimitive; break;
    case RI_DRIVER_LINE_THICKNESS: f = (RtFunc)wppLineThickness; break;
    case RI_DRIVER_LINE_PATTERN: f = (RtFunc)wppLinePattern; break;
    default: break;
    }
    *function = f;
    return 0;
}

RtStatus RiEntryDriverWpp(RtNat32 query, RtData *answer) {
    RiModuleAnswerQuery(&MODULE, query, answer);
    return 0;
}

} // extern "C"
