// target.cpp - a screen buffer as the render target: the five driver
// operations the module puts into the current driver's slots (image begin,
// image end, and the RGB byte, RGB float and RGBA float scan lines), which
// write each row into the target and pass it on to the driver's own
// operation unless the module is quiet; RiScreenBufferSet / Get, the
// re-installation on update, display of a buffer through the current driver,
// and the depth execute.
//
// The module's own operations are never kept as a driver's own slots: a
// pass-on to one of them would call itself.
#include <cstring>

#include "quarn/ridriver.h"
#include "quarn/rimemman.h"
#include "quarn/riscrbuf.h"
#include "quarn/risystem.h"
#include "quarn/risysthread.h"
#include "quarn/riview.h"
#include "riscrbuf/sbint.h"

namespace {

constexpr RtModuleId MODULE = RI_MODULE_SCREEN_BUFFER;
constexpr RtControlId STDREN_SCANLINE_CALLBACK = 0xC0001u;
constexpr RtControlId SHADING_DEPTH_CONTROL = 0x50064u;
constexpr RtNat32 EXECUTE_SHADING_DEPTH = 0x50064u;
constexpr RtNat32 EXECUTE_DEPTH_RENDER = 0x200003u;

enum : RtInt32 {
    DIAG_SET_NOT_BUFFER = 691,
    DIAG_DISPLAY_NOT_BUFFER = 692,
    DIAG_DISPLAY_NO_ROW = 700,
    DIAG_SET_NO_COLOUR = 710,
    DIAG_DISPLAY_EMPTY = 711,
    DIAG_DISPLAY_FAILED = 731,
    DIAG_DEPTH_NO_TARGET = 757,
    DIAG_DEPTH_SIZE = 758,
    DIAG_NOT_STARTED = 854,
};

// ---- The five operations ----
RtStatus opImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RtStatus opImageEnd();
RtStatus opScanNat8(RtInt32 y, const RtNat8 *row);
RtStatus opScanFloat(RtInt32 y, const RtFloat *row);
RtStatus opScanRGBAFloat(RtInt32 y, const RtFloat *row);

struct Slot {
    RtControlId code;
    RtFunc own;
    RtFunc RtScreenBufferModuleState::*saved;
};
const Slot SLOTS[5] = {
    {RI_DRIVER_IMAGE_BEGIN, (RtFunc)opImageBegin, &RtScreenBufferModuleState::savedImageBegin},
    {RI_DRIVER_IMAGE_END, (RtFunc)opImageEnd, &RtScreenBufferModuleState::savedImageEnd},
    {RI_DRIVER_SCAN_RGB_NAT8, (RtFunc)opScanNat8, &RtScreenBufferModuleState::savedScanNat8},
    {RI_DRIVER_SCAN_RGB_FLOAT, (RtFunc)opScanFloat, &RtScreenBufferModuleState::savedScanFloat},
    {RI_DRIVER_SCAN_RGBA_FLOAT, (RtFunc)opScanRGBAFloat, &RtScreenBufferModuleState::savedScanRGBAFloat},
};

// The driver's own function for a slot, never one of this module's
// operations (null then).
RtFunc ownFunction(RtDriver *driver, const Slot &slot) {
    RtFunc f = RiCallBackGet(slot.code);
    if (!sbIsOwnOperation(f)) return f;
    f = driver ? RiDriverGetCallBack(driver, slot.code) : nullptr;
    return sbIsOwnOperation(f) ? nullptr : f;
}

// Passes a row on to the driver's own operation through the scan-line relay.
RtStatus passOn(RtScreenBufferModuleState *s, RtInt32 y, const void *row, RtFunc saved) {
    if (!saved || sbIsOwnOperation(saved)) return 0;
    typedef RtStatus (*Writer)(RtInt32, void *);
    if (s->scanRelay) return s->scanRelay(y, row, saved);
    return ((Writer)saved)(y, const_cast<void *>(row));
}

// One scan line: into the target (unless capture is suppressed), then on to
// the driver's own operation unless quiet.
template <class T>
RtStatus scan(RtInt32 y, const T *row, RtStatus (*write)(RtScreenBuffer *, RtNat32, const T *),
              RtFunc RtScreenBufferModuleState::*saved) {
    RtScreenBufferModuleState *s = sbState();
    if (!s) return RI_ERR_BAD_ARG;
    RtStatus status = 0;
    if (!s->captureSuppressed) {
        RtScreenBuffer *t = sbValid(s->target);
        if (!t || y < 0 || (RtNat32)y < t->y0 || !row) status = RI_ERR_BAD_ARG;
        else status = write(t, (RtNat32)y - t->y0, row);
    }
    const RtNat32 remembered = s->captureSuppressed;
    s->captureSuppressed = 1;
    if (!s->quiet) status |= passOn(s, y, row, s->*saved);
    s->captureSuppressed = remembered;
    return status;
}

RtStatus writeNat8(RtScreenBuffer *b, RtNat32 r, const RtNat8 *row) {
    return sbSetNat8Span(b, r, 0, b->x1 - b->x0 + 1, row);
}

RtStatus opImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    RtScreenBufferModuleState *s = sbState();
    if (!s) return RI_ERR_BAD_ARG;
    RtStatus status = 0;
    RtScreenBuffer *t = sbValid(s->target);
    if (t) {
        if (!t->windowInside && !t->windowSet) return RI_ERR_BAD_ARG;
        const RtScreenBufferWindow w = {(RtNat32)x0, (RtNat32)x1, (RtNat32)y0, (RtNat32)y1};
        status = sbSetWindow(t, &w);
    }
    if (!s->quiet && s->savedImageBegin && !sbIsOwnOperation(s->savedImageBegin))
        status |= ((RtDrvOpImageBegin)s->savedImageBegin)(x0, x1, y0, y1);
    return status;
}

RtStatus opImageEnd() {
    RtScreenBufferModuleState *s = sbState();
    if (!s || s->quiet) return 0;
    if (!s->savedImageEnd || sbIsOwnOperation(s->savedImageEnd)) return 0;
    return ((RtDrvOpVoid)s->savedImageEnd)();
}

RtStatus opScanNat8(RtInt32 y, const RtNat8 *row) {
    return scan<RtNat8>(y, row, writeNat8, &RtScreenBufferModuleState::savedScanNat8);
}
RtStatus opScanFloat(RtInt32 y, const RtFloat *row) {
    return scan<RtDouble>(y, row, sbSetRGB, &RtScreenBufferModuleState::savedScanFloat);
}
RtStatus opScanRGBAFloat(RtInt32 y, const RtFloat *row) {
    return scan<RtDouble>(y, row, sbSetRGBA, &RtScreenBufferModuleState::savedScanRGBAFloat);
}

// The depth row of the depth execute: window row y - y0 of the depth plane
// from one double per pixel, without tests.
RtStatus depthRow(RtInt32 y, void *data) {
    RtScreenBuffer *t = sbValid(sbTarget());
    if (!t || !data || !t->depth.data || y < 0 || (RtNat32)y < t->y0) return RI_ERR_BAD_ARG;
    const RtNat32 r = (RtNat32)y - t->y0;
    if ((uint64_t)t->y0 + r > t->y1) return RI_ERR_BAD_ARG;
    size_t row, column;
    if (!sbRowPlace(t, &t->depth, r, &row, &column)) return RI_ERR_BAD_ARG;
    return sbWritePixels(&t->depth, row, column, (size_t)t->x1 - t->x0 + 1, static_cast<const RtDouble *>(data), 1);
}

} // namespace

extern "C" {

int sbIsOwnOperation(RtFunc f) {
    if (!f) return 0;
    for (const Slot &slot : SLOTS)
        if (slot.own == f) return 1;
    return 0;
}

RtStatus RiScreenBufferSet(RtScreenBuffer *buffer) {
    RtScreenBufferModuleState *s = sbState();
    if (!s) return sbReport(RI_ERR_BAD_ARG, DIAG_NOT_STARTED);
    RtScreenBuffer *b = nullptr;
    if (buffer) {
        b = sbValid(buffer);
        if (!b) return sbReport(RI_ERR_BAD_ARG, DIAG_SET_NOT_BUFFER);
        if (!b->colour.data) return sbReport(RI_ERR_BAD_ARG, DIAG_SET_NO_COLOUR);
    }
    s->setInProgress = 1;
    RtDriver *current = RiDriverGet();
    // Give the driver its own operations back wherever ours are still in its
    // slots: the redirected driver gets what was saved; any other driver
    // (which should not carry ours) gets its own record's.
    for (const Slot &slot : SLOTS) {
        if (RiCallBackGet(slot.code) != slot.own) continue;
        RtFunc back = current == s->redirected ? s->*slot.saved : nullptr;
        if (!back || sbIsOwnOperation(back)) back = ownFunction(current, slot);
        RiCallBackSet(slot.code, back);
    }
    for (const Slot &slot : SLOTS) s->*slot.saved = nullptr;
    if (b) {
        s->redirected = current;
        for (const Slot &slot : SLOTS) s->*slot.saved = ownFunction(current, slot);
        for (const Slot &slot : SLOTS) RiCallBackSet(slot.code, slot.own);
    }
    s->setInProgress = 0;
    s->target = b;
    return 0;
}

RtScreenBuffer *RiScreenBufferGet(void) {
    RtScreenBufferModuleState *s = sbState();
    if (!s) {
        sbReport(RI_ERR_BAD_ARG, DIAG_NOT_STARTED);
        return nullptr;
    }
    return s->target;
}

RtStatus sbTargetReinstall(void) {
    RtScreenBufferModuleState *s = sbState();
    if (!s || s->setInProgress || !s->target) return 0;
    if (RiThreadSelf() != RiThreadMain()) return 0;
    return RiScreenBufferSet(s->target);
}

RtStatus RiScreenBufferDisplay(RtScreenBuffer *buffer) {
    RtScreenBufferModuleState *s = sbState();
    if (!s) return sbReport(RI_ERR_BAD_ARG, DIAG_NOT_STARTED);
    if (s->quiet) return 0;
    RtScreenBuffer *b = sbValid(buffer ? buffer : s->target);
    if (!b) return sbReport(RI_ERR_BAD_ARG, DIAG_DISPLAY_NOT_BUFFER);
    if (b->width == 0 || b->height == 0 || !b->colour.data || b->x1 < b->x0 || b->y1 < b->y0)
        return sbReport(RI_ERR_BAD_ARG, DIAG_DISPLAY_EMPTY);
    RtDriver *driver = RiDriverGet();
    const size_t n = (size_t)b->x1 - b->x0 + 1;
    auto *row = static_cast<RtDouble *>(RiAllocate(n * 32));
    RtStatus status = 0;
    if (!row) {
        status = sbReport(RI_ERR_NO_MEMORY, DIAG_DISPLAY_NO_ROW);
    } else {
        const RtNat32 remembered = s->captureSuppressed;
        s->captureSuppressed = 1;
        status = RiDriverImageBegin(driver, (RtInt32)b->x0, (RtInt32)b->x1, (RtInt32)b->y0, (RtInt32)b->y1);
        if (!RI_STATUS_FAILED(status)) {
            const bool alpha = b->alpha.data != nullptr;
            for (RtNat32 r = 0; r <= b->y1 - b->y0; ++r) {
                const RtInt32 y = (RtInt32)(b->y0 + r);
                if (alpha) {
                    status |= sbGetRGBA(b, r, row);
                    status |= RiDriverScanRGBAFloat(driver, y, row);
                } else {
                    status |= sbGetRGB(b, r, row);
                    status |= RiDriverScanRGBFloat(driver, y, row);
                }
            }
            status |= RiDriverImageEnd(driver);
        }
        RiDeallocate(row);
        s->captureSuppressed = remembered;
    }
    if (status) {
        RiDiagnosticBegin(status, DIAG_DISPLAY_FAILED, MODULE);
        RiDiagnosticEnd();
    }
    return status;
}

RtStatus sbExecute(RtNat32 id) {
    if (id != RI_EXECUTE_SCREEN_BUFFER_DEPTH) return RI_ERR_BAD_ARG;
    RtScreenBuffer *t = sbValid(sbTarget());
    if (!t) return sbReport(RI_ERR_BAD_ARG, DIAG_DEPTH_NO_TARGET);
    RtNat32 width = 0, height = 0;
    RtDouble aspect = 1.0;
    RtView view = RiViewGet();
    if (view) RiViewGetResolution(view, &width, &height, &aspect);
    if (t->windowInside && (t->width != width || t->height != height))
        return sbReport(RI_ERR_BAD_ARG, DIAG_DEPTH_SIZE);
    RtStatus status = RiCallBackSet(STDREN_SCANLINE_CALLBACK, (RtFunc)depthRow);
    RtData v{};
    const RtStatus got = RiControlGet(SHADING_DEPTH_CONTROL, &v);
    if (status == 0 && got == 0 && v.u.n32 == 1) status |= RiExecute(EXECUTE_SHADING_DEPTH);
    else status |= got | RiExecute(EXECUTE_DEPTH_RENDER);
    status |= RiCallBackSet(STDREN_SCANLINE_CALLBACK, nullptr);
    return status;
}

} // extern "C"
