// wp_drive.cpp - the printer driver's module records, controls, start and
// terminate, and the document and page handling: DisplayBegin and
// DisplayEnd (the document in stand-alone mode), ImageBegin and ImageEnd
// (page geometry, placement, clipping and the page in stand-alone mode).
#include <cstring>

#include "quarn/rimemman.h"
#include "quarn/risystem.h"
#include "ridriver/drvgdi.h"
#include "ridrvwpp/wp_vars.h"

namespace {

// One state record and its device record hold everything between calls: the controls write
// settings into them, and the document and page calls read them. In stand-alone mode (mode 0)
// wppDisplayBegin gets a printer DC and starts a document, each visible image becomes a page, and
// wppDisplayEnd ends the document and deletes the DC. In embedded mode (mode bit 0) the host hands
// its DC over through a control and keeps charge of document and pages. wppImageBegin works out
// the page size, the image's place and the clip region, and refuses to work before
// wppDisplayBegin.
RtPrinterDriverState *gState;

constexpr RtBitfield CAPABILITY = 0x3A40;
constexpr RtStatus OUT_OF_MEMORY = 0x20000006u;

// The scale is worked out from the vertical resolution and size held in the device record, so the
// answer depends on what was last stored there. Units that cannot be used bring a warning, and the
// call still answers 0.
RtStatus setLogicalUnits(RtPrinterDriverDevice *d, RtInt32 units) {
    switch (drvLogicalUnits(units, d->vertRes, d->vertSize, &d->logicalUnits, &d->scale)) {
    case DRV_UNITS_UNKNOWN: wppDiag(RI_SEVERITY_WARNING, WPP_DIAG_BAD_UNITS, nullptr, nullptr, 0); break;
    case DRV_UNITS_NO_SIZE: wppDiag(RI_SEVERITY_WARNING, WPP_DIAG_NO_SIZE, nullptr, nullptr, 0); break;
    case DRV_UNITS_SET: break;
    }
    return 0;
}

// Printing goes on; the thread's messages are served meanwhile.
int abortProcedure(WnDc, int) {
    WnMessage m;
    while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
        WnTranslateMessage(&m);
        WnDispatchMessage(&m);
    }
    // A zero answer would cancel the print job.
    return 1;
}

// Reads the printer DC's capabilities, and the printable size they give.
void readCapabilities(RtPrinterDriverState *s, RtPrinterDriverDevice *d, WnDc dc) {
    d->horzSize = WnGetDeviceCaps(dc, WN_HORZSIZE);
    d->vertSize = WnGetDeviceCaps(dc, WN_VERTSIZE);
    d->horzRes = WnGetDeviceCaps(dc, WN_HORZRES);
    d->vertRes = WnGetDeviceCaps(dc, WN_VERTRES);
    d->logPixelsX = WnGetDeviceCaps(dc, WN_LOGPIXELSX);
    d->logPixelsY = WnGetDeviceCaps(dc, WN_LOGPIXELSY);
    d->numBrushes = WnGetDeviceCaps(dc, WN_NUMBRUSHES);
    d->numPens = WnGetDeviceCaps(dc, WN_NUMPENS);
    d->numFonts = WnGetDeviceCaps(dc, WN_NUMFONTS);
    d->aspectX = WnGetDeviceCaps(dc, WN_ASPECTX);
    d->aspectY = WnGetDeviceCaps(dc, WN_ASPECTY);
    d->aspectXY = WnGetDeviceCaps(dc, WN_ASPECTXY);
    d->clipCaps = WnGetDeviceCaps(dc, WN_CLIPCAPS);
    d->physicalWidth = WnGetDeviceCaps(dc, WN_PHYSICALWIDTH);
    d->physicalHeight = WnGetDeviceCaps(dc, WN_PHYSICALHEIGHT);
    d->physicalOffsetX = WnGetDeviceCaps(dc, WN_PHYSICALOFFSETX);
    d->physicalOffsetY = WnGetDeviceCaps(dc, WN_PHYSICALOFFSETY);
    d->rasterCaps = WnGetDeviceCaps(dc, WN_RASTERCAPS);
    d->curveCaps = WnGetDeviceCaps(dc, WN_CURVECAPS);
    d->lineCaps = WnGetDeviceCaps(dc, WN_LINECAPS);
    // Not asked of the printer: scan lines are described to it as 24-bit rows, as the DIB header
    // made in wppImageBegin says.
    d->bitsPerPixel = 24;
    // The unprintable margin is taken to be the same on both sides. A sheet 4960 wide with an
    // offset of 100 gives 4760.
    s->printableWidth = d->physicalWidth - 2 * d->physicalOffsetX;
    s->printableHeight = d->physicalHeight - 2 * d->physicalOffsetY;
}

// Clears the handles as well, so it can be called again from the next page, the end of the display
// and the terminate without deleting twice.
void deleteRegions(RtPrinterDriverDevice *d) {
    if (d->clip) WnDeleteObject(d->clip);
    if (d->clipCopy) WnDeleteObject(d->clipCopy);
    d->clip = d->clipCopy = nullptr;
}

// Gives up the printer DC of stand-alone mode and what was made for it.
void release(RtPrinterDriverDevice *d) {
    deleteRegions(d);
    if (d->printerDC) {
        // The clip is taken out of the DC before the DC goes.
        WnSelectClipRgn(d->printerDC, nullptr);
        WnDeleteDC(d->printerDC);
    }
    d->printerDC = nullptr;
    // No page size equals -1, so the next wppImageBegin sets the page up again and makes anew the
    // header and scan line freed here.
    d->lastWidth = d->lastHeight = -1;
    RiDeallocate(d->dibHeader);
    d->dibHeader = nullptr;
    RiDeallocate(d->scanLine);
    d->scanLine = nullptr;
}

void readTitle(RtPrinterDriverDevice *d) {
    RtData title = drvTyped(RI_TYPE_NULL);
    if (RiControlGet(RI_CONTROL_DRIVER_TITLE, &title) == 0 && title.u.str) {
        // The device record and the document record share this one pointer; the text itself is not
        // copied here. When the control gives no title, the earlier one stays.
        d->title = title.u.str;
        d->document.docName = d->title;
    }
}

// One axis of the image placement: the image's start and extent on the page,
// or not visible when it starts beyond the page's right or bottom.
void place(RtInt32 left, RtInt32 delta, RtInt32 v0, RtInt32 v1, RtInt32 origin, RtInt32 scaledPage, RtInt32 pageOffset,
           RtInt32 physicalOffset, RtInt32 pageSize, RtInt32 &start, RtInt32 &extent, RtInt32 &windowOffset,
           RtNat32 &visible) {
    // Worked out in 64 bits, so that adding the page offset cannot overflow.
    const int64_t limit = (int64_t)scaledPage + pageOffset;
    if (left < limit) {
        if ((int64_t)delta + v1 < limit) {
            // The whole image fits. delta is left less v0 in both placements of wppImageBegin, so
            // this comes to v1 - v0 + 1: with left 100, v0 0 and v1 499 the extent is 100 + 499 -
            // 100 + 1 = 500.
            extent = delta + v1 - left + 1;
            start = v0 - origin;
        } else {
            extent = physicalOffset - left + scaledPage + pageOffset;
            start = origin + physicalOffset + pageOffset + v0;
        }
    } else {
        // An image off the page is left as one pixel at the page's end. visible is only ever
        // cleared here, so either axis can hide the image; the caller sets it to 1 before the
        // first axis.
        start = pageSize - 1;
        windowOffset = scaledPage - pageSize;
        extent = 1;
        visible = 0;
    }
}

} // namespace

extern "C" {

RtPrinterDriverState *wppState(void) { return gState; }

void wppDiag(RtStatus severity, RtInt32 number, const char *text, const RtInt32 *value, RtNat32 withName) {
    RiDiagnosticBegin(severity, number, WPP_MODULE);
    if (withName) RiDiagnosticString(WPP_DRIVER_NAME);
    if (text) RiDiagnosticString(text);
    if (value) RiDiagnosticInt32(*value);
    RiDiagnosticEnd();
}

// The whole floating-point environment is kept, rounding mode and exception flags included. The
// document and page calls put it back on their way out, so what the printing calls do to it does
// not reach the caller.
void wppFpuSave(RtWppFpu *fpu) { fegetenv(&fpu->saved); }
void wppFpuRestore(const RtWppFpu *fpu) { fesetenv(&fpu->saved); }

// ---- Controls ----

RtStatus wppControlSet(RtControlId id, const RtData *value) {
    RtPrinterDriverState *s = gState;
    if (!s || !s->device) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtPrinterDriverDevice *d = s->device;
    // Read for each control, though it has a meaning only for the whole-number ones; the scales
    // and the DC read their own member of the union.
    const RtNat32 word = value->u.n32;
    switch (id) {
    case RI_CONTROL_DRIVER_WIDTH: d->width = word; return 0;
    case RI_CONTROL_DRIVER_HEIGHT: d->height = word; return 0;
    case RI_CONTROL_DRIVER_XOFFSET: d->xOffset = word; return 0;
    case RI_CONTROL_DRIVER_YOFFSET: d->yOffset = word; return 0;
    case RI_CONTROL_DRIVER_LOGICAL_UNITS: return setLogicalUnits(d, (RtInt32)word);
    case RI_CONTROL_DRIVER_SCALE:
        // The scale can be set by hand only in units 4, as the other units work out their own.
        // RI_CONTROL_DRIVER_PRINT_SCALE below writes the same field without this condition.
        if (d->logicalUnits == 4)
            d->scale = value->u.d;
        else
            wppDiag(RI_SEVERITY_WARNING, WPP_DIAG_SCALE_IGNORED, nullptr, nullptr, 0);
        return 0;
    // The host keeps ownership of a DC given here in embedded mode: release, which deletes the DC,
    // runs only for stand-alone documents.
    case RI_CONTROL_DRIVER_PRINTER_DC: d->printerDC = (WnDc)value->u.ptr; return 0;
    case RI_CONTROL_DRIVER_PAGE_XOFFSET: s->pageXOffset = (RtInt32)word; return 0;
    case RI_CONTROL_DRIVER_PAGE_YOFFSET: s->pageYOffset = (RtInt32)word; return 0;
    case RI_CONTROL_DRIVER_PRINT_SCALE: d->scale = value->u.d; return 0;
    default: return RI_DRIVER_NOT_PERFORMED; // unknown, or read-only
    }
}

RtStatus wppControlGet(RtControlId id, RtData *value) {
    RtPrinterDriverState *s = gState;
    if (!s || !s->device) return RI_NOT_STARTED;
    if (!value) return RI_ERR_BAD_ARG;
    RtPrinterDriverDevice *d = s->device;
    // The answer is built in a local value and copied out at the end, so the caller's value is
    // untouched when the control is unknown.
    RtData v;
    auto word = [&](RtType type, RtNat32 n) {
        v = drvTyped(type);
        v.u.n32 = n;
    };
    auto real = [&](RtDouble x) {
        v = drvTyped(RI_TYPE_FLOAT);
        v.u.d = x;
    };
    switch (id) {
    case RI_CONTROL_DRIVER_NAME:
        v = drvTyped(RI_TYPE_STRING);
        v.u.str = (char *)WPP_DRIVER_NAME;
        break;
    case RI_CONTROL_DRIVER_WIDTH: word(RI_TYPE_NAT32, d->width); break;
    case RI_CONTROL_DRIVER_HEIGHT: word(RI_TYPE_NAT32, d->height); break;
    case RI_CONTROL_DRIVER_XOFFSET: word(RI_TYPE_NAT32, d->xOffset); break;
    case RI_CONTROL_DRIVER_YOFFSET: word(RI_TYPE_NAT32, d->yOffset); break;
    case RI_CONTROL_DRIVER_CAPABILITY: word(RI_TYPE_BITFIELD, CAPABILITY); break;
    case RI_CONTROL_DRIVER_LOGICAL_UNITS: word(RI_TYPE_ENUM, (RtNat32)d->logicalUnits); break;
    case RI_CONTROL_DRIVER_SCALE: real(d->scale); break;
    case RI_CONTROL_DRIVER_PRINTER_DC:
        v = drvTyped(RI_TYPE_GENERICPTR);
        v.u.ptr = (void *)d->printerDC;
        break;
    case RI_CONTROL_DRIVER_PAGE_XOFFSET: word(RI_TYPE_INT32, (RtNat32)s->pageXOffset); break;
    case RI_CONTROL_DRIVER_PAGE_YOFFSET: word(RI_TYPE_INT32, (RtNat32)s->pageYOffset); break;
    case RI_CONTROL_DRIVER_PRINTABLE_HEIGHT: word(RI_TYPE_NAT32, (RtNat32)s->printableHeight); break;
    case RI_CONTROL_DRIVER_PRINTABLE_WIDTH: word(RI_TYPE_NAT32, (RtNat32)s->printableWidth); break;
    case RI_CONTROL_DRIVER_PRINT_SCALE: real(d->scale); break;
    default: return RI_DRIVER_NOT_PERFORMED;
    }
    *value = v;
    return 0;
}

// ---- Start and terminate ----

RtStatus wppStart(void) {
    // A second start without a terminate in between is refused, and the running records stay as
    // they are.
    if (gState) return 2;
    RtPrinterDriverState *s = (RtPrinterDriverState *)RiAllocate(sizeof(RtPrinterDriverState));
    if (!s) return 2;
    memset(s, 0, sizeof *s);
    s->className = "ridrvwpp_page";
    s->instance = WnGetModuleHandle(nullptr);
    s->version.size = 148;
    WnGetVersion(&s->version);
    RtData mode = drvTyped(RI_TYPE_NULL);
    if (RiControlGet(RI_CONTROL_DRIVER_MODE, &mode) == 0) s->mode = mode.u.n32;
    s->printDialog.size = 66;
    s->printDialog.owner = nullptr;
    // These flags make the print dialog call answer with the default printer's DC without showing
    // a dialog.
    s->printDialog.flags = WN_PD_RETURNDEFAULT | WN_PD_RETURNDC;
    // Published before the driver is created, so that an entry point called during the creation
    // would find the record.
    gState = s;
    RtPrinterDriverDevice *d = (RtPrinterDriverDevice *)RiAllocate(sizeof(RtPrinterDriverDevice));
    // Without a device record s->device stays null, and the control, document and page calls test
    // for that.
    if (d) {
        memset(d, 0, sizeof *d);
        d->bitsPerPixel = -1;
        // -1 matches no real page size, so the first wppImageBegin does the page set-up.
        d->lastWidth = d->lastHeight = -1;
        d->scale = 1.0;
        d->lineWidth = 1;
        d->penStyle = WN_PS_SOLID;
        d->document.size = 20;
        s->device = d;
    }
    s->driver = RiDriverCreate(RiEntryDriverWpp);
    return s->driver ? 0 : 2;
}

RtStatus wppTerminate(void) {
    RtPrinterDriverState *s = gState;
    if (!s) return 0;
    // A document still open in stand-alone mode is ended (and so printed)
    // first, through the driver call, as a DisplayEnd would.
    if (s->driver && s->displayOpen && s->device && s->device->standAlone) RiDriverDisplayEnd(s->driver);
    if (s->driver) RiDriverDestroy(s->driver);
    s->driver = nullptr;
    RiDeallocate(s->polylinePage);
    RiDeallocate(s->polylineWindow);
    RiDeallocate(s->pageBatch);
    RiDeallocate(s->windowBatch);
    RtPrinterDriverDevice *d = s->device;
    if (d) {
        // A document the driver call could not end is given up.
        if (s->displayOpen && d->standAlone && d->printerDC) {
            WnAbortDoc(d->printerDC);
            release(d);
        }
        deleteRegions(d);
        // GDI does not delete an object that is still selected into a DC, so the pens and the
        // brush go after the stand-alone DC.
        if (d->foregroundBrush) WnDeleteObject(d->foregroundBrush);
        if (d->foregroundPen) WnDeleteObject(d->foregroundPen);
        if (d->insideFramePen) WnDeleteObject(d->insideFramePen);
        RiDeallocate(d->pattern);
        RiDeallocate(d->dibHeader);
        RiDeallocate(d->scanLine);
        RiDeallocate(d);
    }
    RiDeallocate(s);
    // Clearing the pointer is what allows a later wppStart.
    gState = nullptr;
    return 0;
}

// ---- Document ----

RtStatus wppDisplayBegin(void) {
    RtPrinterDriverState *s = gState;
    if (!s || !s->device) return 2;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    RtPrinterDriverDevice *d = s->device;
    RtStatus status = 0;
    // The two flags are not opposites: a mode such as 2 sets neither, so no document is started
    // and no DC is demanded.
    d->standAlone = s->mode == 0;
    d->embedded = (s->mode & 1) != 0;
    const RtNat8 rgb[3] = {d->foreground[0], d->foreground[1], d->foreground[2]};
    status |= wppColourRGBNat8(rgb);
    // While the display is open, a further call only refreshes the mode flags and the colour; it
    // starts no second document.
    if (!s->displayOpen) {
        if (d->standAlone) {
            readTitle(d);
            if (!WnPrintDlg(&s->printDialog) || !s->printDialog.dc) {
                wppFpuRestore(&fpu);
                return 2;
            }
            // From here the device record owns the DC, and each failure below gives it up through
            // release.
            d->printerDC = s->printDialog.dc;
            // The abort procedure has to be in place before the document starts.
            if (WnSetAbortProc(d->printerDC, abortProcedure) == WN_SP_ERROR) {
                release(d);
                wppFpuRestore(&fpu);
                return 2;
            }
            readCapabilities(s, d, d->printerDC);
            // The pens were made before there was a DC: the current one goes
            // into it now.
            if (d->foregroundPen) WnSelectObject(d->printerDC, d->foregroundPen);
            if (WnStartDoc(d->printerDC, &d->document) <= 0) {
                char *text = nullptr;
                // The system allocates the message text, so it is freed with WnLocalFree after the
                // box. When there is no text the box is shown empty.
                WnFormatMessage(WN_FORMAT_MESSAGE_ALLOCATE_BUFFER | WN_FORMAT_MESSAGE_FROM_SYSTEM, WnGetLastError(), &text);
                WnMessageBox(nullptr, text ? text : "", WPP_DRIVER_NAME, WN_MB_ICONINFORMATION);
                if (text) WnLocalFree(text);
                release(d);
                wppFpuRestore(&fpu);
                return 2;
            }
        }
        // The batches are made once and kept from one document to the next; wppTerminate frees
        // them.
        if (!s->pageBatch) s->pageBatch = (WnPoint *)RiAllocate(WPP_BATCH_POINTS * sizeof(WnPoint));
        if (!s->windowBatch) s->windowBatch = (WnPoint *)RiAllocate(WPP_BATCH_POINTS * sizeof(WnPoint));
        if (!s->pageBatch || !s->windowBatch) status |= 6;
        s->pageCursor = s->pageBatch;
        s->windowCursor = s->windowBatch;
        s->batchCount = 0;
        s->displayOpen = 1;
    }
    wppFpuRestore(&fpu);
    return status;
}

RtStatus wppDisplayEnd(void) {
    RtPrinterDriverState *s = gState;
    if (!s || !s->device) return 2;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    RtPrinterDriverDevice *d = s->device;
    RtStatus status = 0;
    if (s->displayOpen && d->standAlone) {
        if (d->printerDC && WnEndDoc(d->printerDC) <= 0) status = 2;
        // The DC is given up whether or not ending the document worked; a failure shows in the
        // status only.
        release(d);
        s->displayOpen = 0;
    } else {
        // Outside stand-alone mode displayOpen stays set and the DC is left alone, so the host can
        // go on to another image.
        deleteRegions(d);
    }
    wppFpuRestore(&fpu);
    return status;
}

// ---- Page ----

RtStatus wppImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1) {
    RtPrinterDriverState *s = gState;
    if (!s || !s->device) return 2;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    RtPrinterDriverDevice *d = s->device;
    // Each return from here on goes through this, so that the floating-point environment is put
    // back on the early ways out too.
    auto done = [&](RtStatus st) {
        wppFpuRestore(&fpu);
        return st;
    };
    // The host may have set another DC since the last image, so the capabilities are read anew.
    // This also puts back horzRes and vertRes, which the page set-up below overwrites.
    if (d->embedded && d->printerDC) readCapabilities(s, d, d->printerDC);
    if (!s->displayOpen) {
        wppDiag(RI_SEVERITY_DEBUG, WPP_DIAG_NOT_OPEN, nullptr, nullptr, 1);
        return done(18);
    }
    if (d->embedded && !d->printerDC) {
        wppDiag(RI_SEVERITY_DEBUG, WPP_DIAG_NO_DC, nullptr, nullptr, 1);
        return done(18);
    }
    // A window of no pixels, or of more than a page can hold, shows nothing.
    if (x1 < x0 || y1 < y0 || (int64_t)x1 - x0 >= 0x1000000 || (int64_t)y1 - y0 >= 0x1000000) return done(18);
    if (d->height == 0) {
        const RtInt32 h = y1 + 1;
        if (d->embedded) wppDiag(RI_SEVERITY_WARNING, WPP_DIAG_SIZE_DEFAULT, "RI_CONTROL_DRIVER_HEIGHT", &h, 1);
        // The derived height covers the margin, the page offset and the image: 50 + 0 + 1 + 999 =
        // 1050 for y1 999. It is stored as if it had been set, so later images keep it until the
        // control is set to 0 again.
        d->height = (RtNat32)(d->physicalOffsetY + s->pageYOffset + 1 + y1);
    }
    if (d->width == 0) {
        const RtInt32 w = x1 + 1;
        if (d->embedded) wppDiag(RI_SEVERITY_WARNING, WPP_DIAG_SIZE_DEFAULT, "RI_CONTROL_DRIVER_WIDTH", &w, 1);
        d->width = (RtNat32)(d->physicalOffsetX + s->pageXOffset + 1 + x1);
    }
    const RtInt32 height = (RtInt32)d->height, width = (RtInt32)d->width;
    if (height != d->lastHeight || width != d->lastWidth) {
        d->pageHeight = height;
        d->pageWidth = width;
        RtInt32 sw = (RtInt32)(width * d->scale), sh = (RtInt32)(height * d->scale);
        // How much the scale adds to the page: a width of 1000 at scale 4 gives 4000 and an extra
        // of 3000.
        s->pageExtraWidth = sw - width;
        s->pageExtraHeight = sh - height;
        // From here these hold the scaled page size and no longer the printer's own resolution.
        d->horzRes = sw;
        d->vertRes = sh;
        // The scaled size is held to the sheet, so the limits that place works with do not pass
        // the paper.
        if (d->physicalWidth < sw) {
            d->pageWidth -= sw - d->physicalWidth;
            sw = d->physicalWidth;
        }
        if (d->physicalHeight < sh) {
            d->pageHeight -= sh - d->physicalHeight;
            sh = d->physicalHeight;
        }
        d->setupDone = 1;
        if (d->printerDC) {
            d->scaledPageWidth = sw;
            d->scaledPageHeight = sh;
            if (!d->dibHeader) {
                d->dibHeader = (WnBitmapInfo *)RiAllocate(sizeof(WnBitmapInfo));
                if (!d->dibHeader) {
                    d->imageVisible = 0;
                    return done(OUT_OF_MEMORY);
                }
                memset(d->dibHeader, 0, sizeof(WnBitmapInfo));
                // One row of 24-bit pixels. The width is left at 0 here and filled in below, since
                // the header is kept when the page size changes.
                d->dibHeader->header = WnBitmapInfoHeader{40, 0, 1, 1, 24, WN_BI_RGB, 0, 0, 0, 0, 0};
            }
            d->dibHeader->header.width = width;
            RiDeallocate(d->scanLine);
            // Four bytes a pixel are enough for a 24-bit row with its padding to a multiple of
            // four: a width of 5 needs 16 bytes and gets 20.
            d->scanLine = (RtNat8 *)RiAllocate((size_t)(width > 0 ? width : 1) * 4);
            if (!d->scanLine) {
                d->imageVisible = 0;
                // The old scan line is gone, so the remembered size must go too; otherwise a
                // return to that size would skip the set-up and leave no buffer.
                d->lastWidth = d->lastHeight = -1;
                return done(OUT_OF_MEMORY);
            }
            memset(d->scanLine, 0, (size_t)(width > 0 ? width : 1) * 4);
            d->lastWidth = d->pageWidth;
            d->lastHeight = d->pageHeight;
        }
    }
    if (!d->setupDone) {
        d->windowOffsetX = (RtInt32)d->xOffset;
        d->windowOffsetY = (RtInt32)d->yOffset;
    } else {
        // place overwrites imageX and imageY with the image's start, so the page position is set
        // afresh for each image.
        d->imageX = d->physicalOffsetX + s->pageXOffset;
        d->imageY = d->physicalOffsetY + s->pageYOffset;
    }
    RtData atOrigin = drvTyped(RI_TYPE_NULL);
    const bool setAtOrigin = RiControlGet(RI_CONTROL_DRIVER_SET_AT_ORIGIN, &atOrigin) == 0 && atOrigin.u.n32;
    RtInt32 left, dx, top, dy;
    if (!setAtOrigin) {
        left = d->imageX + x0;
        dx = d->imageX;
        top = d->imageY + y0;
        dy = d->imageY;
        d->imageOriginX = d->imageOriginY = 0;
    } else {
        left = d->windowOffsetX;
        // dx is the place of image column 0, so dx + x1 is that of the last column. With x0 100
        // the image's left edge falls on the window offset, and taking off the origin of 100 makes
        // place start at 0.
        dx = d->windowOffsetX - x0;
        top = d->windowOffsetY;
        dy = d->windowOffsetY - y0;
        d->imageOriginX = x0;
        d->imageOriginY = y0;
    }
    d->imageVisible = 1;
    place(left, dx, x0, x1, d->imageOriginX, d->scaledPageWidth, s->pageXOffset, d->physicalOffsetX, d->pageWidth,
          d->imageX, d->imageWidth, d->windowOffsetX, d->imageVisible);
    place(top, dy, y0, y1, d->imageOriginY, d->scaledPageHeight, s->pageYOffset, d->physicalOffsetY, d->pageHeight,
          d->imageY, d->imageHeight, d->windowOffsetY, d->imageVisible);
    // Nothing has been clipped or started yet, so an image off the page leaves the earlier clip
    // regions alone and starts no page.
    if (!d->imageVisible) return done(18);

    // The DC lets go of the earlier clip before its region is deleted.
    if (d->printerDC) WnSelectClipRgn(d->printerDC, nullptr);
    deleteRegions(d);
    // Only the extent is scaled: with imageX 0, a width of 500, scale 2, a margin of 100 and no
    // page offset, the right edge is 1100.
    const WnRect r{d->imageX, d->imageY,
                   d->imageX + (RtInt32)(d->imageWidth * d->scale) + d->physicalOffsetX + s->pageXOffset,
                   d->imageY + (RtInt32)(d->imageHeight * d->scale) + d->physicalOffsetY + s->pageYOffset};
    d->clip = WnCreateRectRgnIndirect(&r);
    // Selecting a clip region gives the DC a copy, so d->clip remains the driver's to delete.
    if (d->printerDC && d->clip) WnSelectClipRgn(d->printerDC, d->clip);
    d->clipCopy = WnCreateRectRgnIndirect(&r);
    if (d->standAlone && d->setupDone && d->printerDC) {
        readTitle(d);
        // Each visible stand-alone image opens a page of its own, which wppImageEnd closes.
        WnStartPage(d->printerDC);
    }
    return done(0);
}

RtStatus wppImageEnd(void) {
    RtPrinterDriverState *s = gState;
    if (!s || !s->device) return 2;
    RtWppFpu fpu;
    wppFpuSave(&fpu);
    RtPrinterDriverDevice *d = s->device;
    // Lines still waiting in the batch have to be drawn before the page is ended, or they would
    // miss it.
    wppDrawBatch(1);
    if (d->standAlone && d->printerDC) WnEndPage(d->printerDC);
    wppFpuRestore(&fpu);
    return 0;
}

} // extern "C"
