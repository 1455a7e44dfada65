// drvcall.cpp - the driver stack and the operation calls: every RiDriver*
// call pushes its driver, runs the driver's slot and pops, so the depth after
// a call equals the depth before it; single-slot access, typed controls,
// extended images with their channel test, and the packed line pattern.
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/drvint.h"

namespace {

// Routes calls to driver functions through a stack kept in the module state. drvTarget turns a
// null driver into the copy of the current driver, drvPush makes the target active, and drvPop
// makes the entry below active again. This matters because slot functions get no driver argument
// and find their driver through drvActive. dispatch does this for the plain operations, while text
// input, extended images and controls write the sequence out themselves because they need another
// failure answer or a step before the slot call. The callback setters and getters work on a
// driver's own record instead, and a change to the current driver is carried over to its copy.
constexpr RtInt32 DIAG_CONTROL_UNREAD = 204;
constexpr RtInt32 DIAG_CONTROL_TYPE = 444;
constexpr RtInt32 DIAG_NOT_OPEN = 574;
constexpr RtInt32 STACK_GROWTH = 5;

// Runs the slot of `code` of the addressed driver with the driver on the
// stack. 34 when the stack cannot grow; 0x20000012 when there is no driver.
template <class Fn, class... A> auto dispatch(RtDriver *driver, RtNat32 code, A... args) {
    using R = decltype(((Fn) nullptr)(args...));
    // A null driver resolves to the copy of the current driver, so the result is null only when no
    // such copy is set.
    RtDriver *d = drvTarget(driver);
    // R is whatever the operation's function type returns, so the error codes are cast to it.
    if (!d) return (R)RI_ERR_BAD_ARG;
    if (drvPush(d) != 0) return (R)RI_DRIVER_STACK_FULL;
    // Image begin runs imageBeginWrapper instead of its slot; the other codes index the slot
    // array. The stored pointer is untyped, so Fn must match the signature the function was
    // written with, as nothing checks the cast.
    Fn f = code == RI_DRIVER_IMAGE_BEGIN ? (Fn)d->imageBeginWrapper : (Fn)d->slot[RI_DRIVER_SLOT(code)];
    R r = f ? f(args...) : (R)RI_DRIVER_NOT_PERFORMED;
    // A successful push must reach this pop on every path, or later calls would find the wrong
    // driver active.
    drvPop();
    return r;
}

bool isSlotCode(RtNat32 id) {
    // Being inside the operation range is not enough: the procedure ids have fields of their own
    // in the record, and the other two excluded ids have no slot to be reached through. Callers
    // index the slot array only after this test.
    return id >= RI_DRIVER_OP_FIRST && id <= RI_DRIVER_OP_LAST && id != 0x1A0014u &&
           !(id >= RI_DRIVER_GET_CONTROL_PROC && id <= RI_DRIVER_QUERY_PROC) && id != RI_DRIVER_IMAGE_READ_CALLBACK;
}

// The record field an id names (a slot, the wrapper, or a procedure).
RtFunc *fieldOf(RtDriver *d, RtNat32 id) {
    // Image begin names the wrapper, the same field that dispatch runs, so setting or reading that
    // callback does not touch the slot array. The casts give the four procedure fields the common
    // RtFunc type; an unknown id gives null, which callers must test.
    switch (id) {
    case RI_DRIVER_IMAGE_BEGIN: return &d->imageBeginWrapper;
    case RI_DRIVER_GET_CONTROL_PROC: return (RtFunc *)&d->getControl;
    case RI_DRIVER_SET_CONTROL_PROC: return (RtFunc *)&d->setControl;
    case RI_DRIVER_GET_FUNCTION_PROC: return (RtFunc *)&d->getFunction;
    case RI_DRIVER_QUERY_PROC: return (RtFunc *)&d->query;
    default: return isSlotCode(id) ? &d->slot[RI_DRIVER_SLOT(id)] : nullptr;
    }
}

// The channel test of a driver (its own record when called for the current
// driver); true when the driver takes the pixel type.
bool channelAccepts(RtDriver *driver, RtInt32 pixelType) {
    // A null result means that the driver has no test, which counts as accepting the type. The
    // lookup goes through RiDriverGetCallBack, so it also raises that function's warning for a
    // driver that is not open.
    RtDrvOpChannelSupported test = (RtDrvOpChannelSupported)RiDriverGetCallBack(driver, RI_DRIVER_CHANNEL_SUPPORTED);
    return !test || test(pixelType) != 0;
}

} // namespace

extern "C" {

// ---- Driver stack ----

RtStatus drvPush(RtDriver *driver) {
    RtDriverModuleState *s = drvState();
    if (!s) return RI_DRIVER_STACK_FULL;
    // Growth starts while one entry is still free: with capacity 5 and depth 4, 4 + 1 >= 5 holds
    // and the new capacity is 10. An empty state with capacity 0 grows to 5 on the first push.
    if (s->stackDepth + 1 >= s->stackCapacity) {
        const RtInt32 capacity = s->stackCapacity + STACK_GROWTH;
        RtDriver **a = (RtDriver **)RiAllocate((size_t)capacity * sizeof(RtDriver *));
        // The old array is released only after the new one exists and is filled, so a failed
        // allocation leaves the stack, its depth and the active driver as they were.
        if (!a) return RI_DRIVER_STACK_FULL;
        if (s->stack && s->stackDepth > 0) memcpy(a, s->stack, (size_t)s->stackDepth * sizeof(RtDriver *));
        RiDeallocate(s->stack);
        s->stack = a;
        s->stackCapacity = capacity;
    }
    s->stack[s->stackDepth++] = driver;
    s->active = driver;
    return 0;
}

void drvPop(void) {
    RtDriverModuleState *s = drvState();
    // A pop on an empty stack changes nothing, not even the active driver.
    if (!s || s->stackDepth <= 0) return;
    s->stackDepth--;
    // Once the last entry is gone, the active driver falls back to the current driver's copy, not
    // to null.
    s->active = s->stackDepth > 0 ? s->stack[s->stackDepth - 1] : s->copy;
}

RtDriver *drvActive(void) {
    RtDriverModuleState *s = drvState();
    return s ? s->active : nullptr;
}

RtDriver *drvTarget(RtDriver *driver) {
    // A given driver is returned without looking at the module state, so only the null case
    // depends on it.
    if (driver) return driver;
    RtDriverModuleState *s = drvState();
    return s ? s->copy : nullptr;
}

int drvIsCopy(const RtDriver *driver) {
    RtDriverModuleState *s = drvState();
    // Compares addresses, not contents: only the record embedded in the module state counts as the
    // copy.
    return s && driver && driver == &s->currentCopy;
}

RtDriver *drvOwnRecord(RtDriver *driver) {
    RtDriverModuleState *s = drvState();
    // Code that changes a record while the copy is active uses this to reach the current driver's
    // lasting record too. Any other driver, null included, comes back unchanged.
    if (s && driver && driver == &s->currentCopy && s->current) return s->current;
    return driver;
}

// ---- Operation calls ----

#define DRV_SIMPLE(Name, Code, Fn)                                                                                   \
    RtStatus RiDriver##Name(RtDriver *driver) { return dispatch<Fn>(driver, Code); }

// The operations made by this macro take no arguments besides the driver, so one function type
// serves them all.
DRV_SIMPLE(DisplayBegin, RI_DRIVER_DISPLAY_BEGIN, RtDrvOpVoid)
DRV_SIMPLE(DisplayEnd, RI_DRIVER_DISPLAY_END, RtDrvOpVoid)
DRV_SIMPLE(ImageEnd, RI_DRIVER_IMAGE_END, RtDrvOpVoid)
DRV_SIMPLE(Clear, RI_DRIVER_CLEAR, RtDrvOpVoid)
DRV_SIMPLE(CheckInterrupt, RI_DRIVER_CHECK_INTERRUPT, RtDrvOpVoid)
DRV_SIMPLE(Refresh, RI_DRIVER_REFRESH, RtDrvOpVoid)
DRV_SIMPLE(Reset, RI_DRIVER_RESET, RtDrvOpVoid)
DRV_SIMPLE(RtInitialise, RI_DRIVER_RT_INITIALISE, RtDrvOpVoid)
DRV_SIMPLE(RtTerminate, RI_DRIVER_RT_TERMINATE, RtDrvOpVoid)

RtStatus RiDriverImageBegin(RtDriver *driver, RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    return dispatch<RtDrvOpImageBegin>(driver, RI_DRIVER_IMAGE_BEGIN, x0, x1, y0, y1);
}
RtStatus RiDriverColourIndex(RtDriver *driver, RtInt32 index) {
    return dispatch<RtDrvOpIndex>(driver, RI_DRIVER_COLOUR_INDEX, index);
}
RtStatus RiDriverBGColourIndex(RtDriver *driver, RtInt32 index) {
    return dispatch<RtDrvOpIndex>(driver, RI_DRIVER_BG_COLOUR_INDEX, index);
}
RtStatus RiDriverColourRGBNat8(RtDriver *driver, const RtNat8 *rgb) {
    return dispatch<RtDrvOpRGBNat8>(driver, RI_DRIVER_COLOUR_RGB_NAT8, rgb);
}
RtStatus RiDriverBGColourRGBNat8(RtDriver *driver, const RtNat8 *rgb) {
    return dispatch<RtDrvOpRGBNat8>(driver, RI_DRIVER_BG_COLOUR_RGB_NAT8, rgb);
}
RtStatus RiDriverColourRGBFloat(RtDriver *driver, const RtFloat *rgb) {
    return dispatch<RtDrvOpRGBFloat>(driver, RI_DRIVER_COLOUR_RGB_FLOAT, rgb);
}
RtStatus RiDriverBGColourRGBFloat(RtDriver *driver, const RtFloat *rgb) {
    return dispatch<RtDrvOpRGBFloat>(driver, RI_DRIVER_BG_COLOUR_RGB_FLOAT, rgb);
}
RtStatus RiDriverScanIndex(RtDriver *driver, RtInt32 y, const RtInt32 *row) {
    return dispatch<RtDrvOpScanIndex>(driver, RI_DRIVER_SCAN_INDEX, y, row);
}
RtStatus RiDriverScanRGBNat8(RtDriver *driver, RtInt32 y, const RtNat8 *row) {
    return dispatch<RtDrvOpScanNat8>(driver, RI_DRIVER_SCAN_RGB_NAT8, y, row);
}
RtStatus RiDriverScanRGBFloat(RtDriver *driver, RtInt32 y, const RtFloat *row) {
    return dispatch<RtDrvOpScanFloat>(driver, RI_DRIVER_SCAN_RGB_FLOAT, y, row);
}
RtStatus RiDriverScanRGBAFloat(RtDriver *driver, RtInt32 y, const RtFloat *row) {
    return dispatch<RtDrvOpScanFloat>(driver, RI_DRIVER_SCAN_RGBA_FLOAT, y, row);
}
RtStatus RiDriverScanRGBANat8(RtDriver *driver, RtInt32 y, const RtNat8 *row) {
    return dispatch<RtDrvOpScanNat8>(driver, RI_DRIVER_SCAN_RGBA_NAT8, y, row);
}
RtStatus RiDriverPoint2(RtDriver *driver, const RtInt32 *point) {
    return dispatch<RtDrvOpPoint2>(driver, RI_DRIVER_POINT2, point);
}
RtStatus RiDriverPoint3(RtDriver *driver, const RtFloat *point) {
    return dispatch<RtDrvOpPointF>(driver, RI_DRIVER_POINT3, point);
}
RtStatus RiDriverPoint4(RtDriver *driver, const RtFloat *point) {
    return dispatch<RtDrvOpPointF>(driver, RI_DRIVER_POINT4, point);
}
RtStatus RiDriverGetColourCell(RtDriver *driver, void *cell) {
    return dispatch<RtDrvOpPointer>(driver, RI_DRIVER_GET_COLOUR_CELL, cell);
}
RtInt32 RiDriverTextInput(RtDriver *driver, char *buffer, RtInt32 size) {
    // The answer is a length: a call that could not run reads nothing (-1),
    // never a status that a caller would take for a length.
    RtDriver *d = drvTarget(driver);
    // Written out instead of using dispatch, whose error codes are positive or status values that
    // would read as lengths here. A missing slot also answers -1.
    if (!d || drvPush(d) != 0) return -1;
    RtDrvOpTextInput f = (RtDrvOpTextInput)d->slot[RI_DRIVER_SLOT(RI_DRIVER_TEXT_INPUT)];
    RtInt32 r = f ? f(buffer, size) : -1;
    drvPop();
    return r;
}
RtStatus RiDriverTextOutput(RtDriver *driver, const char *text) {
    return dispatch<RtDrvOpTextOutput>(driver, RI_DRIVER_TEXT_OUTPUT, text);
}
RtStatus RiDriverInputData(RtDriver *driver, RtImage *image) {
    return dispatch<RtDrvOpImage>(driver, RI_DRIVER_INPUT_DATA, image);
}
RtStatus RiDriverInputTest(RtDriver *driver, RtImage *image) {
    return dispatch<RtDrvOpImage>(driver, RI_DRIVER_INPUT_TEST, image);
}
RtStatus RiDriverGeometry(RtDriver *driver, void *geometry) {
    return dispatch<RtDrvOpPointer>(driver, RI_DRIVER_GEOMETRY, geometry);
}
RtStatus RiDriverLine2(RtDriver *driver, const RtInt32 *p0, const RtInt32 *p1) {
    return dispatch<RtDrvOpLine2>(driver, RI_DRIVER_LINE2, p0, p1);
}
RtStatus RiDriverLine3(RtDriver *driver, const RtFloat *p0, const RtFloat *p1) {
    return dispatch<RtDrvOpLineF>(driver, RI_DRIVER_LINE3, p0, p1);
}
RtStatus RiDriverLine4(RtDriver *driver, const RtFloat *p0, const RtFloat *p1) {
    return dispatch<RtDrvOpLineF>(driver, RI_DRIVER_LINE4, p0, p1);
}
RtStatus RiDriverEdgeFlag(RtDriver *driver, RtNat32 flags) {
    return dispatch<RtDrvOpFlags>(driver, RI_DRIVER_EDGE_FLAG, flags);
}
RtStatus RiDriverImageType(RtDriver *driver, RtInt32 kind) {
    return dispatch<RtDrvOpIndex>(driver, RI_DRIVER_IMAGE_TYPE, kind);
}
RtStatus RiDriverPolygon3(RtDriver *driver, void *a, void *b, void *c) {
    return dispatch<RtDrvOpThree>(driver, RI_DRIVER_POLYGON3, a, b, c);
}
RtStatus RiDriverImagePrimitive(RtDriver *driver, RtNat32 flags, RtInt32 count, void *data) {
    return dispatch<RtDrvOpPrimitive>(driver, RI_DRIVER_IMAGE_PRIMITIVE, flags, count, data);
}
RtStatus RiDriverGetPointingDevice(RtDriver *driver, void *a, void *b, void *c) {
    return dispatch<RtDrvOpThree>(driver, RI_DRIVER_GET_POINTING_DEVICE, a, b, c);
}
RtStatus RiDriverNextPointingDevice(RtDriver *driver, void *a, void *b, void *c, void *d) {
    return dispatch<RtDrvOpFour>(driver, RI_DRIVER_NEXT_POINTING_DEVICE, a, b, c, d);
}
RtStatus RiDriverSetColourCells(RtDriver *driver, void *arg, RtNat32 **cells, RtInt32 count) {
    return dispatch<RtDrvOpSetColourCells>(driver, RI_DRIVER_SET_COLOUR_CELLS, arg, cells, count);
}
// The result is as wide as a pointer, so the error codes from dispatch arrive converted to that
// type.
intptr_t RiDriverBitBlt(RtDriver *driver, void *arg) { return dispatch<RtDrvOpBitBlt>(driver, RI_DRIVER_BIT_BLT, arg); }
RtStatus RiDriverPrimGeometry(RtDriver *driver, void *geometry) {
    return dispatch<RtDrvOpPointer>(driver, RI_DRIVER_PRIM_GEOMETRY, geometry);
}
RtStatus RiDriverEdgeGeometry(RtDriver *driver, void *a, void *b) {
    return dispatch<RtDrvOpTwo>(driver, RI_DRIVER_EDGE_GEOMETRY, a, b);
}
RtStatus RiDriverUpdate(RtDriver *driver, void *arg) { return dispatch<RtDrvOpPointer>(driver, RI_DRIVER_UPDATE, arg); }
RtStatus RiDriverLineThickness(RtDriver *driver, RtFloat width) {
    return dispatch<RtDrvOpThickness>(driver, RI_DRIVER_LINE_THICKNESS, width);
}
RtStatus RiDriverLinePattern(RtDriver *driver, const RtFloat *dashes, RtInt32 pairs) {
    return dispatch<RtDrvOpLinePattern>(driver, RI_DRIVER_LINE_PATTERN, dashes, pairs);
}

RtStatus RiDriverPackedLinePattern(RtDriver *driver, RtNat32 pattern, RtFloat length) {
    // The two uniform patterns have no dash to measure and are passed as a null array, told apart
    // by the count: 0 for no bits set, -1 for all set. Handling zero here also guarantees that the
    // shift loop below ends.
    if (pattern == 0) return RiDriverLinePattern(driver, nullptr, 0);
    if (pattern == 0xFFFFFFFFu) return RiDriverLinePattern(driver, nullptr, -1);
    // Each of the 32 bits covers 1/32 of the length. Shifting until bit 0 is set makes the list
    // start with a drawn run; the zeros dropped at the bottom reappear at the top, so the gap
    // keeps its full size.
    const double unit = length * 0.03125;
    while (!(pattern & 1u)) pattern >>= 1;
    // Runs alternate, so 32 bits give at most 32 entries, the closing gap included.
    double dashes[34];
    int n = 0;
    RtInt32 pairs = 0;
    RtNat32 state = 1;
    int run = 0;
    // Collects run lengths, drawn and blank in turn, and counts a pair each time a blank run ends.
    // For 0x0000F0F0 and length 32, the shift gives 0x0F0F and the entries are 4, 4, 4, 20: one
    // pair is counted in the loop, and the last one is added in the call.
    for (int bit = 0; bit < 32; ++bit) {
        const RtNat32 b = (pattern >> bit) & 1u;
        if (b == state) {
            ++run;
            continue;
        }
        dashes[n++] = run * unit;
        if (state == 0) ++pairs;
        state = b;
        run = 1;
    }
    dashes[n++] = run * unit;
    // A pattern that ends in a drawn run lacks its closing gap, so the first gap is repeated to
    // keep the list in pairs. 0x80000001 with length 32 gives 1, 30, 1 and then 30. dashes[1] is
    // set by then, since an all-ones pattern has already returned.
    if (state == 1) dashes[n++] = dashes[1];
    return RiDriverLinePattern(driver, dashes, pairs + 1);
}

// ---- Extended images ----

RtStatus RiDriverImageBeginExt(RtDriver *driver, const RtImageLayout *layout, RtInt32 check) {
    if (!layout) return RI_ERR_BAD_ARG;
    RtDriver *d = drvTarget(driver);
    if (!d) return RI_ERR_BAD_ARG;
    if (drvPush(d) != 0) return RI_DRIVER_STACK_FULL;
    RtStatus r = 0;
    // With check set, a refused pixel type skips the slot and still returns 0. The test is read
    // from the driver's own record, the slot from d, which for a null driver is the copy.
    if (!check || channelAccepts(driver ? driver : RiDriverGet(), layout->pixelType)) {
        RtDrvOpImageBeginExt f = (RtDrvOpImageBeginExt)d->slot[RI_DRIVER_SLOT(RI_DRIVER_IMAGE_BEGIN_EXT)];
        r = f ? f(layout, check) : RI_DRIVER_NOT_PERFORMED;
    }
    drvPop();
    return r;
}

RtStatus RiDriverImageEndExt(RtDriver *driver, const RtImageLayout *layout) {
    RtDriver *d = drvTarget(driver);
    if (!d) return RI_ERR_BAD_ARG;
    if (drvPush(d) != 0) return RI_DRIVER_STACK_FULL;
    RtStatus r = 0;
    // There is no check flag here: the test runs whenever a layout is given, and a null layout
    // goes straight to the slot.
    if (!layout || channelAccepts(driver ? driver : RiDriverGet(), layout->pixelType)) {
        RtDrvOpImageEndExt f = (RtDrvOpImageEndExt)d->slot[RI_DRIVER_SLOT(RI_DRIVER_IMAGE_END_EXT)];
        r = f ? f(layout) : RI_DRIVER_NOT_PERFORMED;
    }
    drvPop();
    return r;
}

RtStatus RiDriverImageExt(RtDriver *driver, const RtImageLayout *layout, RtInt32 x, RtInt32 y, RtInt32 w,
                          RtInt32 h, const void *data) {
    RtDriver *d = drvTarget(driver);
    if (!d) return RI_ERR_BAD_ARG;
    if (drvPush(d) != 0) return RI_DRIVER_STACK_FULL;
    RtStatus r = 0;
    // As at the end call, a refused pixel type drops the block with status 0, and without a layout
    // the test is skipped.
    if (!layout || channelAccepts(driver ? driver : RiDriverGet(), layout->pixelType)) {
        RtDrvOpImageExt f = (RtDrvOpImageExt)d->slot[RI_DRIVER_SLOT(RI_DRIVER_IMAGE_EXT)];
        r = f ? f(layout, x, y, w, h, data) : RI_DRIVER_NOT_PERFORMED;
    }
    drvPop();
    return r;
}

RtStatus RiDriverChannelSupported(RtDriver *driver, RtInt32 pixelType, RtInt32 *supported) {
    if (!supported) return RI_ERR_BAD_ARG;
    *supported = 0;
    RtDriver *d = drvTarget(driver);
    if (!d) return RI_ERR_BAD_ARG;
    if (drvPush(d) != 0) return RI_DRIVER_STACK_FULL;
    RtDrvOpChannelSupported f = (RtDrvOpChannelSupported)d->slot[RI_DRIVER_SLOT(RI_DRIVER_CHANNEL_SUPPORTED)];
    // The answer was zeroed before any failure could return, so it is defined in each error case.
    // A driver without the slot answers 0 with status 0.
    if (f) *supported = f(pixelType);
    drvPop();
    return 0;
}

// ---- Controls ----

RtStatus RiDriverSetControl(RtDriver *driver, RtControlId id, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    RtDriver *d = drvTarget(driver);
    if (!d) return RI_ERR_BAD_ARG;
    if (drvPush(d) != 0) return RI_DRIVER_STACK_FULL;
    RtData current;
    memset(&current, 0, sizeof current);
    // The control is read first to learn its type, so one that cannot be read cannot be set
    // through this call either. Without a getControl procedure the status is 2.
    RtStatus r = d->getControl ? d->getControl(id, &current) : 2;
    if (r != 0) {
        RtData q;
        // Zeroed so that the diagnostic reports module 0 when the driver has no query procedure.
        memset(&q, 0, sizeof q);
        if (d->query) d->query(RI_QUERY_MODULE_ID, &q);
        RiDiagnosticBegin(r, DIAG_CONTROL_UNREAD, RI_MODULE_DRIVER);
        RiDiagnosticInt32((RtInt32)id);
        RiDiagnosticInt32(q.u.i32);
        RiDiagnosticInt32((RtInt32)RI_ID_INDEX(id));
        RiDiagnosticEnd();
    } else if (current.type == value->type) {
        r = d->setControl ? d->setControl(id, value) : 2;
    } else {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, DIAG_CONTROL_TYPE, RI_MODULE_DRIVER);
        RiDiagnosticInt32((RtInt32)value->type);
        RiDiagnosticInt32((RtInt32)id);
        RiDiagnosticInt32((RtInt32)current.type);
        RiDiagnosticEnd();
        r = RI_ERR_BAD_ARG;
    }
    drvPop();
    return r;
}

RtStatus RiDriverGetControl(RtDriver *driver, RtControlId id, RtData *value) {
    if (!value) return RI_ERR_BAD_ARG;
    RtDriver *d = drvTarget(driver);
    if (!d) return RI_ERR_BAD_ARG;
    if (drvPush(d) != 0) return RI_DRIVER_STACK_FULL;
    // The driver fills the caller's value directly, and no type is checked on the way out.
    RtStatus r = d->getControl ? d->getControl(id, value) : 2;
    drvPop();
    return r;
}

RtStatus RiDriverResizeNotify(RtNat32 width, RtNat32 height) {
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_NAT32;
    v.u.n32 = width;
    // Both sizes go through the system's control call rather than a driver slot, so nothing is
    // pushed here, and the status of either call is not passed on.
    RiControlSet(RI_CONTROL_DRIVER_WIDTH, &v);
    v.u.n32 = height;
    RiControlSet(RI_CONTROL_DRIVER_HEIGHT, &v);
    return 0;
}

// ---- Single slots ----

RtStatus RiDriverSetCallBack(RtDriver *driver, RtDriverCallBackId id, RtFunc function) {
    RtDriverModuleState *s = drvState();
    if (!s) return RI_ERR_BAD_ARG;
    // Null means the current driver's own record here, not the copy that drvTarget would choose. A
    // null function is refused, so a field can be replaced but not cleared.
    if (!driver) driver = s->current;
    if (!driver || !function) return RI_ERR_BAD_ARG;
    RtFunc *field = fieldOf(driver, id);
    if (!field) return RI_ERR_BAD_ARG;
    *field = function;
    // Only drvImageBeginWrapper keeps imageBegun in step; clearing it makes the converting
    // scan-line fallbacks refuse rows rather than use an old window.
    if (id == RI_DRIVER_IMAGE_BEGIN && function != (RtFunc)drvImageBeginWrapper) driver->imageBegun = 0;
    // Operation calls with a null driver run from the copy, so a change to the current driver must
    // reach it too. Slot ids go through drvCallBackHandler, which already updates the system,
    // hence the early return; the procedure fields are written directly.
    if (driver == s->current && s->copy) {
        if (isSlotCode(id)) {
            RtFunc f = function;
            drvCallBackHandler(0, id, &f); // runs RiSystemUpdate
            return 0;
        }
        *fieldOf(s->copy, id) = function;
    }
    RiSystemUpdate();
    return 0;
}

RtFunc RiDriverGetCallBack(RtDriver *driver, RtDriverCallBackId id) {
    RtDriverModuleState *s = drvState();
    if (!s) return nullptr;
    if (!driver) driver = s->current;
    if (!driver) return nullptr;
    RtFunc *field = fieldOf(driver, id);
    if (!field) return nullptr;
    RtFunc f = *field;
    // A driver that is not open only draws a warning; the function is still returned.
    if (f && !driver->open) {
        RiDiagnosticBegin(RI_SEVERITY_WARNING, DIAG_NOT_OPEN, RI_MODULE_DRIVER);
        RiDiagnosticString(driver->name);
        RiDiagnosticEnd();
    }
    return f;
}

} // extern "C"
