// tf_entry.cpp - the TIFF file driver module "ridrvtif" (module 40): query
// function, controls, operation table, start and terminate.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/drvint.h"
#include "ridrvtif/tfint.h"
#include "risystem/modentry.h"

namespace {

// Connects the TIFF reader and writer to the module system and holds their one shared state
// record. start() allocates that record and creates the driver with RiEntryDriverTif as its entry;
// a callback query to the entry answers getFunction(), which hands out the operations one code at
// a time. The controls store settings in the record, and the reader reaches it through tifState(),
// so start() must have run before a control or a read can succeed. terminate() undoes start().
constexpr RtModuleId MODULE_TIFF = 40;
constexpr RtBitfield TIFF_CAPABILITY = 0x310;

TiffState *g_state = nullptr;

// Clears the whole value before setting its type, so the caller must fill in u after this call,
// not before.
void answer(RtData *v, RtType type) {
    memset(v, 0, sizeof *v);
    v->type = type;
}

RtStatus controlSet(RtControlId id, const RtData *value) {
    TiffState *s = g_state;
    if (!s || !value) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_DRIVER_FILE: s->out = (FILE *)value->u.ptr; return 0;
    case RI_CONTROL_DRIVER_COMPRESSION:
        if (value->u.n32 > 1) return RI_NOTHING;
        s->compression = value->u.n32;
        return 0;
    case RI_CONTROL_TIFF_OPTION:
        // 1 is the one value accepted, so this control cannot turn the option back to 0.
        if (value->u.n32 != 1) return RI_NOTHING;
        s->option = 1;
        return 0;
    case RI_CONTROL_TIFF_ENABLE_LZW: s->enableLzw = value->u.n32; return 0;
    default: return RI_NOTHING;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    TiffState *s = g_state;
    if (!s || !value) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        answer(value, RI_TYPE_STRING);
        value->u.str = (char *)"ridrvtif";
        return 0;
    case RI_CONTROL_DRIVER_FILE_SUFFIX:
        answer(value, RI_TYPE_STRING);
        value->u.str = (char *)".tif";
        return 0;
    case RI_CONTROL_DRIVER_FILE:
        answer(value, RI_TYPE_GENERICPTR);
        value->u.ptr = s->out;
        return 0;
    case RI_CONTROL_DRIVER_COMPRESSION:
        answer(value, RI_TYPE_ENUM);
        value->u.n32 = s->compression;
        return 0;
    case RI_CONTROL_DRIVER_CAPABILITY:
        answer(value, RI_TYPE_BITFIELD);
        value->u.n32 = TIFF_CAPABILITY;
        return 0;
    case RI_CONTROL_TIFF_OPTION:
        answer(value, RI_TYPE_ENUM);
        value->u.n32 = s->option;
        return 0;
    default: return RI_NOTHING;
    }
}

RtStatus nothing() { return 0; }
RtStatus imageType(RtInt32 kind) { return kind == 2 ? 0 : RI_DRIVER_NOT_PERFORMED; }

// The table cannot be changed, so a nonzero set is refused. A code without an operation here still
// answers 0, but with a null function, so the caller must test the pointer as well as the status.
RtStatus getFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN:
    case RI_DRIVER_DISPLAY_END: f = (RtFunc)nothing; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)tifImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)tifImageEnd; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)tifScanRGBNat8; break;
    case RI_DRIVER_INPUT_DATA: f = (RtFunc)tifInputData; break;
    case RI_DRIVER_INPUT_TEST: f = (RtFunc)tifInputTest; break;
    case RI_DRIVER_IMAGE_TYPE: f = (RtFunc)imageType; break;
    default: break;
    }
    *function = f;
    return 0;
}

// A second call while the record exists changes nothing. Zeroing the record leaves LZW reading off
// until RI_CONTROL_TIFF_ENABLE_LZW turns it on.
RtStatus start() {
    if (g_state) return 0;
    g_state = (TiffState *)RiAllocate(sizeof(TiffState));
    if (!g_state) return 2;
    memset((void *)g_state, 0, sizeof(TiffState));
    g_state->driver = RiDriverCreate(RiEntryDriverTif);
    return 0;
}

RtStatus terminate() {
    TiffState *s = g_state;
    if (!s) return 0;
    if (s->driver) RiDriverDestroy(s->driver);
    // Both releases take the record, so they must come before it is freed; tifReaderRelease()
    // frees the name held in it. Clearing g_state afterwards lets a later start() build a new
    // record.
    tifWriterRelease(s);
    tifReaderRelease(s);
    RiDeallocate(s);
    g_state = nullptr;
    return 0;
}

const RtModuleDescription MODULE = {
    .id = MODULE_TIFF,
    .name = "ridrvtif",
    .buildTag = "ridrvtif 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = start,
    .terminate = terminate,
};

} // namespace

TiffState *tifState() { return g_state; }

extern "C" RtStatus RiEntryDriverTif(RtNat32 query, RtData *answer) {
    if (query == RI_QUERY_CALLBACK) {
        if (!answer) return RI_ERR_BAD_ARG;
        memset(answer, 0, sizeof *answer);
        answer->type = RI_TYPE_FUNC;
        answer->u.func = (RtFunc)getFunction;
        return 0;
    }
    return RiModuleAnswerQuery(&MODULE, query, answer);
}
