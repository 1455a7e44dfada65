// ps_entry.cpp - the PostScript file driver module "ridrvps" (module 41):
// query function, controls, operation table, start and terminate.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/drvint.h"
#include "ridrvps/psint.h"
#include "risystem/modentry.h"

namespace {

constexpr RtModuleId MODULE_PS = 41;
constexpr RtBitfield PS_CAPABILITY = 0x3A10;
// Starting room of the vertex buffer, counted in points of two integers. One slot is kept for a
// closing point, so primitives of up to 49 points need no growth.
constexpr RtInt32 POLYGON_POINTS = 50;

// State record shared by the controls here and the writer's operations, which reach it through
// psState. It is null before start and again after terminate, so its users test it first.
PsState *g_state = nullptr;

// The whole record is cleared before the type goes in, so no bytes of an earlier value stay behind
// in the union. The value itself must be filled in after this call.
void answer(RtData *v, RtType type) {
    memset(v, 0, sizeof *v);
    v->type = type;
}

// Turns a unit code into the factor that scaled applies to coordinates. Code 4 lands in the
// default branch and keeps the factor in force, which leaves it to the scale control.
RtDouble unitScale(RtEnum units, RtDouble kept) {
    switch (units) {
    case 0: return 1.0;
    case 1: return 2.834645669291339;
    case 2: return 0.072;
    case 3: return 1.00375;
    default: return kept;
    }
}

// The id alone decides which union member is read, so the caller must have filled the matching
// one. RI_NOTHING comes back for an unknown id and also while there is no state.
RtStatus controlSet(RtControlId id, const RtData *value) {
    PsState *s = g_state;
    if (!s || !value) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_DRIVER_GAMMA: s->gamma = value->u.d; return 0;
    case RI_CONTROL_DRIVER_WIDTH: s->width = value->u.i32; return 0;
    case RI_CONTROL_DRIVER_HEIGHT: s->height = value->u.i32; return 0;
    // The stream is borrowed: terminate does not close it. While it is null the writer puts out no
    // text.
    case RI_CONTROL_DRIVER_FILE: s->out = (FILE *)value->u.ptr; return 0;
    case RI_CONTROL_DRIVER_XOFFSET: s->xoffset = value->u.n32; return 0;
    case RI_CONTROL_DRIVER_YOFFSET: s->yoffset = value->u.n32; return 0;
    case RI_CONTROL_DRIVER_LOGICAL_UNITS: {
        RtEnum units = value->u.n32;
        // A code above 4 gives a warning but still status 0. Units fall back to 0, so the scale
        // becomes 1.0.
        if (units > 4) {
            psDiagnostic(RI_SEVERITY_WARNING, 599, nullptr);
            units = 0;
        }
        s->units = units;
        s->scale = unitScale(units, s->scale);
        return 0;
    }
    case RI_CONTROL_DRIVER_SCALE:
        // An explicit factor counts only under units 4. With units 2, a request for 3.0 gives
        // warning 598 and the scale stays at 0.072.
        if (s->units != 4) {
            psDiagnostic(RI_SEVERITY_WARNING, 598, nullptr);
            return 0;
        }
        s->scale = value->u.d;
        return 0;
    case RI_CONTROL_PS_EPS: s->eps = value->u.n32 ? 1 : 0; return 0;
    // Only the value 1 selects grey rows; 2, for instance, is stored as 0 and gives colour.
    case RI_CONTROL_PS_GREY: s->grey = value->u.n32 == 1 ? 1 : 0; return 0;
    // Only the pointer is kept, so the string must stay valid until the EPS prolog has printed it.
    case RI_CONTROL_PS_CREATOR: s->creator = value->u.str; return 0;
    default: return RI_NOTHING;
    }
}

RtStatus controlGet(RtControlId id, RtData *value) {
    PsState *s = g_state;
    if (!s || !value) return RI_NOTHING;
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        answer(value, RI_TYPE_STRING);
        // The cast drops const from a literal, so the receiver must treat this text as read-only.
        value->u.str = (char *)"ridrvps";
        return 0;
    case RI_CONTROL_DRIVER_FILE_SUFFIX:
        answer(value, RI_TYPE_STRING);
        value->u.str = (char *)".ps";
        return 0;
    case RI_CONTROL_DRIVER_GAMMA:
        answer(value, RI_TYPE_DOUBLE);
        value->u.d = s->gamma;
        return 0;
    case RI_CONTROL_DRIVER_WIDTH:
        answer(value, RI_TYPE_INT32);
        value->u.i32 = s->width;
        return 0;
    case RI_CONTROL_DRIVER_HEIGHT:
        answer(value, RI_TYPE_INT32);
        value->u.i32 = s->height;
        return 0;
    case RI_CONTROL_DRIVER_FILE:
        answer(value, RI_TYPE_GENERICPTR);
        value->u.ptr = s->out;
        return 0;
    case RI_CONTROL_DRIVER_XOFFSET:
        answer(value, RI_TYPE_NAT32);
        value->u.n32 = s->xoffset;
        return 0;
    case RI_CONTROL_DRIVER_YOFFSET:
        answer(value, RI_TYPE_NAT32);
        value->u.n32 = s->yoffset;
        return 0;
    case RI_CONTROL_DRIVER_CAPABILITY:
        answer(value, RI_TYPE_BITFIELD);
        value->u.n32 = PS_CAPABILITY;
        return 0;
    case RI_CONTROL_DRIVER_LOGICAL_UNITS:
        answer(value, RI_TYPE_ENUM);
        value->u.n32 = s->units;
        return 0;
    case RI_CONTROL_DRIVER_SCALE:
        answer(value, RI_TYPE_FLOAT);
        value->u.d = s->scale;
        return 0;
    case RI_CONTROL_PS_EPS:
        answer(value, RI_TYPE_BOOLEAN);
        value->u.n32 = s->eps;
        return 0;
    case RI_CONTROL_PS_GREY:
        answer(value, RI_TYPE_ENUM);
        value->u.n32 = s->grey;
        return 0;
    case RI_CONTROL_PS_CREATOR:
        answer(value, RI_TYPE_STRING);
        value->u.str = (char *)s->creator;
        return 0;
    default: return RI_NOTHING;
    }
}

RtStatus refuseInput(RtImage *) { return RI_DRIVER_NOT_ACCEPTED; }
RtStatus anyType(RtInt32) { return 0; }

// A code without an operation is no error: the caller gets status 0 and a null pointer, and must
// test the pointer before calling. The signature is lost in the cast to RtFunc, so the caller has
// to cast back to the one that belongs to the code.
RtStatus getFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function) {
    if (set) return RI_ERR_BAD_ARG;
    if (!function) return RI_ERR_BAD_ARG;
    RtFunc f = nullptr;
    switch (code) {
    case RI_DRIVER_DISPLAY_BEGIN: f = (RtFunc)psDisplayBegin; break;
    case RI_DRIVER_DISPLAY_END: f = (RtFunc)psDisplayEnd; break;
    case RI_DRIVER_IMAGE_BEGIN: f = (RtFunc)psImageBegin; break;
    case RI_DRIVER_IMAGE_END: f = (RtFunc)psImageEnd; break;
    case RI_DRIVER_CLEAR: f = (RtFunc)psClear; break;
    case RI_DRIVER_COLOUR_RGB_NAT8: f = (RtFunc)psColourRGBNat8; break;
    case RI_DRIVER_BG_COLOUR_RGB_NAT8: f = (RtFunc)psBGColourRGBNat8; break;
    case RI_DRIVER_COLOUR_RGB_FLOAT: f = (RtFunc)psColourRGBFloat; break;
    case RI_DRIVER_BG_COLOUR_RGB_FLOAT: f = (RtFunc)psBGColourRGBFloat; break;
    case RI_DRIVER_SCAN_RGB_NAT8: f = (RtFunc)psScanRGBNat8; break;
    case RI_DRIVER_INPUT_TEST: f = (RtFunc)refuseInput; break;
    case RI_DRIVER_LINE2: f = (RtFunc)psLine2; break;
    case RI_DRIVER_IMAGE_TYPE: f = (RtFunc)anyType; break;
    case RI_DRIVER_IMAGE_PRIMITIVE: f = (RtFunc)psImagePrimitive; break;
    case RI_DRIVER_LINE_THICKNESS: f = (RtFunc)psLineThickness; break;
    case RI_DRIVER_LINE_PATTERN: f = (RtFunc)psLinePattern; break;
    default: break;
    }
    *function = f;
    return 0;
}

RtStatus start() {
    // A second start without terminate changes nothing, so settings made through the controls
    // survive it.
    if (g_state) return 0;
    g_state = (PsState *)RiAllocate(sizeof(PsState));
    if (!g_state) {
        psDiagnostic(RI_SEVERITY_ERROR, 100, "Memory allocation for internal variables failed");
        return RI_ERR_ALLOC;
    }
    // Zeroing leaves the buffer pointers null, which is how psDisplayBegin and psLine2 know that
    // the polyline has yet to be allocated.
    memset((void *)g_state, 0, sizeof(PsState));
    PsState *s = g_state;
    s->driver = RiDriverCreate(RiEntryDriverPs);
    if (!s->driver) {
        psDiagnostic(RI_SEVERITY_ERROR, 100, "Driver creation failed");
        return RI_ERR_ALLOC;
    }
    s->points = (RtInt32 *)RiAllocate(sizeof(RtInt32) * 2 * POLYGON_POINTS);
    if (!s->points) return RI_ERR_ALLOC;
    s->pointCapacity = POLYGON_POINTS;
    s->scale = 1.0;
    s->gamma = 1.0;
    s->lineWidth = 0.25;
    // Must not stay at the zero from memset: negative means a solid line, while zero belongs to
    // hidden lines.
    s->dashCount = -1;
    s->linesVisible = 1;
    return 0;
}

// The state stays reachable through psState while the driver is destroyed. The buffers go before
// the record that holds their pointers, and the null at the end lets start build a fresh state.
RtStatus terminate() {
    PsState *s = g_state;
    if (!s) return 0;
    if (s->driver) RiDriverDestroy(s->driver);
    psWriterRelease(s);
    RiDeallocate(s);
    g_state = nullptr;
    return 0;
}

const RtModuleDescription MODULE = {
    .id = MODULE_PS,
    .name = "ridrvps",
    .buildTag = "ridrvps 7.41.25",
    .buildTime = 0x4017D783u,
    .controlSet = controlSet,
    .controlGet = controlGet,
    .start = start,
    .terminate = terminate,
};

} // namespace

PsState *psState() { return g_state; }

void psDiagnostic(RtStatus severity, RtInt32 number, const char *text) {
    RiDiagnosticBegin(severity, number, MODULE_PS);
    if (text) RiDiagnosticString(text);
    RiDiagnosticEnd();
}

extern "C" RtStatus RiEntryDriverPs(RtNat32 query, RtData *answer) {
    if (query == RI_QUERY_CALLBACK) {
        if (!answer) return RI_ERR_BAD_ARG;
        // The parameter hides the helper function of the same name, so the record is cleared and
        // typed by hand here.
        memset(answer, 0, sizeof *answer);
        answer->type = RI_TYPE_FUNC;
        answer->u.func = (RtFunc)getFunction;
        return 0;
    }
    return RiModuleAnswerQuery(&MODULE, query, answer);
}
