// wn_entry.cpp - the display driver's module query function (module 30,
// "ridrvwin") and its operation table: the get-function procedure that the
// driver core reads once, when the driver record is made at the start.
#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridrvwin/wn_vars.h"
#include "risystem/modentry.h"

namespace {

// Outside real-time mode BitBlt does nothing and Update refuses.
intptr_t bitBltOutside(void *) { return 0; }
RtStatus updateOutside(void *) { return 18; }

const RtModuleDescription MODULE = {
    .id = WIN_MODULE,
    .name = WIN_DRIVER_NAME,
    .buildTag = "ridrvwin 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = winControlSet,
    .controlGet = winControlGet,
    .start = winStart,
    .terminate = winTerminate,
    .callBack = winGetFunction,
};

} // namespace

extern "C" {

intptr_t winBitBltOutside(void *arg) { return bitBltOutside(arg); }
RtStatus winUpdateOutside(void *arg) { return updateOutside(arg); }

// The operation table: a set request is refused; a code without an
// operation of this driver gets null, so the driver core fills its fallback.
RtStatus winGetFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    RtWinDriverState *s = winState();
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN: f = (RtFunc)winDisplayBegin; break;
    case RI_DRIVER_DISPLAY_END: f = (RtFunc)winDisplayEnd; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)winImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)winImageEnd; break;
    case RI_DRIVER_CLEAR: f = (RtFunc)winClear; break;
    case RI_DRIVER_COLOUR_RGB_NAT8: f = (RtFunc)winColourRGBNat8; break;
    case RI_DRIVER_BG_COLOUR_RGB_NAT8: f = (RtFunc)winBGColourRGBNat8; break;
    case RI_DRIVER_SCAN_INDEX: f = (RtFunc)winScanIndex; break;
    case RI_DRIVER_POINT2: f = (RtFunc)winPoint2; break;
    case RI_DRIVER_GET_COLOUR_CELL: f = (RtFunc)winGetColourCell; break;
    case RI_DRIVER_TEXT_INPUT: f = (RtFunc)winTextInput; break;
    case RI_DRIVER_TEXT_OUTPUT: f = (RtFunc)winTextOutput; break;
    case RI_DRIVER_CHECK_INTERRUPT: f = (RtFunc)winCheckInterrupt; break;
    case RI_DRIVER_LINE2: f = (RtFunc)winLine2; break;
    case RI_DRIVER_IMAGE_PRIMITIVE: f = (RtFunc)winImagePrimitive; break;
    case RI_DRIVER_REFRESH: f = (RtFunc)winRefresh; break;
    case RI_DRIVER_GET_POINTING_DEVICE: f = (RtFunc)winGetPointingDevice; break;
    case RI_DRIVER_NEXT_POINTING_DEVICE: f = (RtFunc)winNextPointingDevice; break;
    case RI_DRIVER_RT_INITIALISE: f = (RtFunc)winRtInitialise; break;
    case RI_DRIVER_RT_TERMINATE: f = (RtFunc)winRtTerminate; break;
    case RI_DRIVER_SET_COLOUR_CELLS:
        if (s && s->realTimeMode) f = (RtFunc)winSetColourCells;
        break;
    case RI_DRIVER_BIT_BLT: f = s && s->bitBlt ? (RtFunc)s->bitBlt : (RtFunc)bitBltOutside; break;
    case RI_DRIVER_UPDATE: f = s && s->update ? (RtFunc)s->update : (RtFunc)updateOutside; break;
    case RI_DRIVER_LINE_THICKNESS: f = (RtFunc)winLineThickness; break;
    case RI_DRIVER_LINE_PATTERN: f = (RtFunc)winLinePattern; break;
    default: break;
    }
    *function = f;
    return 0;
}

RtStatus RiEntryDriverWin(RtNat32 query, RtData *answer) {
    RiModuleAnswerQuery(&MODULE, query, answer);
    return 0;
}

} // extern "C"
