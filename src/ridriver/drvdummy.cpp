// drvdummy.cpp - the dummy driver "ridrvdum" (module 37): an image-file
// driver that accepts everything and stores nothing, and reads nothing.
#include <cstring>

#include "quarn/risystem.h"
#include "ridriver/drvint.h"
#include "risystem/modentry.h"

namespace {

// Answers driver queries for a driver whose operations succeed without doing anything. start
// registers the entry function with RiDriverCreate; the entry function hands out getFunction for
// the callback query and leaves the other queries to the module description, which also carries
// the control procedures. No state is kept between calls.
constexpr RtModuleId MODULE_DUMMY = 37;

RtStatus control(RtControlId id, RtData *value, bool set) {
    if (!value) return RI_ERR_BAD_ARG;
    switch (id) {
    case RI_CONTROL_DRIVER_FILE_SUFFIX:
        // The suffix is read-only. Returning before the memset also matters because controlSet
        // casts away const, so the set path must never write to value.
        if (set) return RI_NOTHING;
        memset(value, 0, sizeof *value);
        value->type = RI_TYPE_STRING;
        // Points to a string literal, so the receiver must neither change nor free it.
        value->u.str = (char *)"DUM";
        return 0;
    case RI_CONTROL_DRIVER_FILE: return 0; // nothing is written; the value is left as it is
    default: return RI_NOTHING;
    }
}

RtStatus controlSet(RtControlId id, const RtData *value) { return control(id, (RtData *)value, true); }
RtStatus controlGet(RtControlId id, RtData *value) { return control(id, value, false); }

RtStatus getFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    // Functions can only be asked for, not installed.
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN:
    case RI_DRIVER_DISPLAY_END:
    case RI_DRIVER_IMAGE_END:
    // Each constant function is built from its operation's own type, so a call through the untyped
    // pointer matches in arguments and result.
    case RI_DRIVER_CLEAR: f = (RtFunc)&RtDrvSignature<RtDrvOpVoid>::constant<0>; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)&RtDrvSignature<RtDrvOpImageBegin>::constant<0>; break;
    case RI_DRIVER_COLOUR_RGB_NAT8:
    case RI_DRIVER_BG_COLOUR_RGB_NAT8: f = (RtFunc)&RtDrvSignature<RtDrvOpRGBNat8>::constant<0>; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)&RtDrvSignature<RtDrvOpScanNat8>::constant<0>; break;
    case RI_DRIVER_LINE2: f = (RtFunc)&RtDrvSignature<RtDrvOpLine2>::constant<0>; break;
    case RI_DRIVER_EDGE_FLAG: f = (RtFunc)&RtDrvSignature<RtDrvOpFlags>::constant<0>; break;
    case RI_DRIVER_IMAGE_TYPE: f = (RtFunc)&RtDrvSignature<RtDrvOpIndex>::constant<0>; break;
    case RI_DRIVER_INPUT_DATA:
    // Reading is refused rather than reported as done, because no image would have been filled.
    case RI_DRIVER_INPUT_TEST: f = (RtFunc)&RtDrvSignature<RtDrvOpImage>::constant<RI_DRIVER_NOT_PERFORMED>; break;
    // An unlisted code yields a null function with status 0. drvFillFallbacks fills slots that are
    // null, so float rows, for example, can be converted to bytes and end in the scan function
    // above.
    default: break;
    }
    *function = f;
    return 0;
}

RtStatus start() {
    RiDriverCreate(RiEntryDriverDum);
    return 0;
}

RtStatus terminate() { return 0; }

const RtModuleDescription MODULE = {
    .id = MODULE_DUMMY,
    .name = "ridrvdum",
    .buildTag = "ridrvdum 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = start,
    .terminate = terminate,
};

} // namespace

extern "C" RtStatus RiEntryDriverDum(RtNat32 query, RtData *answer) {
    // Handled before the general answer because getFunction is not part of MODULE.
    if (query == RI_QUERY_CALLBACK) {
        if (!answer) return RI_ERR_BAD_ARG;
        memset(answer, 0, sizeof *answer);
        answer->type = RI_TYPE_FUNC;
        answer->u.func = (RtFunc)getFunction;
        return 0;
    }
    return RiModuleAnswerQuery(&MODULE, query, answer);
}
