/*
 * wp_vars.h - state of the printer driver (module 78, "ridrvwpp") shared by
 * its source files: the module record (print dialog, document, line batch,
 * page geometry) and the device record (printer DC, pens and brush, DIB row
 * header and buffer, printer capabilities, image placement).
 *
 * Page coordinates are those of the printer DC; the picture is placed at
 * the printer's physical offset plus the page offsets, scaled by the scale.
 * Nothing is locked: every operation runs on the thread that renders.
 */
#ifndef QUARN_WP_VARS_H
#define QUARN_WP_VARS_H

#include <fenv.h>

#include "quarn/ridriver.h"
#include "quarn/ridrvwpp.h"
#include "quarnwin.h"

#define WPP_MODULE 78
#define WPP_DRIVER_NAME "ridrvwpp"

/* Diagnostics of the module. */
#define WPP_DIAG_NOT_OPEN 491       /* debug: ImageBegin before DisplayBegin */
#define WPP_DIAG_NO_DC 492          /* debug: ImageBegin without a printer DC */
#define WPP_DIAG_SIZE_DEFAULT 493   /* warning: width or height taken from the image window */
#define WPP_DIAG_SCALE_IGNORED 592  /* warning: SCALE set while the units are not 4 */
#define WPP_DIAG_BAD_UNITS 593      /* warning: unknown logical units */
#define WPP_DIAG_NO_SIZE 594        /* warning: the printer reports no size in millimetres */
#define WPP_DIAG_NO_PEN 595         /* warning: a pen could not be made */
#define WPP_DIAG_NO_FILL 596        /* debug: a filled figure the printer cannot draw */
#define WPP_DIAG_DASH_ZERO 597      /* warning: a dash that scales to nothing */

#define WPP_BATCH_POINTS 1000

RI_EXTERN_C_BEGIN

typedef struct RtPrinterDriverDevice {
    WnBrush foregroundBrush;
    WnPen foregroundPen, insideFramePen;
    WnBitmapInfo *dibHeader;  /* one-row 24-bit header */
    WnDc printerDC;
    WnRegion clip, clipCopy;
    WnColour foregroundColour;
    WnDocInfo document;
    RtNat32 *pattern;         /* dash lengths in printer pixels */
    RtInt32 penStyle;         /* WN_PS_SOLID, or WN_PS_USERSTYLE from the first dashes on */
    RtNat32 setupDone;
    RtInt32 horzSize, vertSize, horzRes, vertRes, logPixelsX, logPixelsY;
    RtInt32 bitsPerPixel;
    RtInt32 numBrushes, numPens, numFonts, aspectX, aspectY, aspectXY;
    RtInt32 physicalWidth, physicalHeight, physicalOffsetX, physicalOffsetY;
    RtInt32 pageWidth, pageHeight, lastWidth, lastHeight;
    RtInt32 imageX, imageY, imageWidth, imageHeight;
    RtInt32 imageOriginX, imageOriginY;
    RtInt32 windowOffsetX, windowOffsetY;
    RtNat32 width, height, xOffset, yOffset;
    RtInt32 lineWidth;
    RtNat8 foreground[3];
    const char *title;
    RtNat32 patternCapacity;  /* dash pairs the pattern array holds */
    RtNat32 patternCount;     /* dash values of the current pattern */
    RtInt32 scaledPageWidth, scaledPageHeight;
    RtNat32 standAlone, embedded;
    RtNat32 imageVisible;
    RtDouble scale;
    RtInt32 logicalUnits;
    RtNat8 *scanLine;         /* 4 bytes a pixel of the width */
    RtInt32 rasterCaps, curveCaps, lineCaps, clipCaps;
} RtPrinterDriverDevice;

typedef struct RtPrinterDriverState {
    const char *className;
    WnPrintDialog printDialog;
    WnInstance instance;
    WnOsVersion version;
    RtDriver *driver;
    RtNat32 displayOpen;
    RtBitfield mode;
    RtPrinterDriverDevice *device;
    WnPoint *polylinePage, *polylineWindow;
    RtNat32 polylineCapacity;
    WnPoint *pageCursor, *pageBatch;
    WnPoint *windowCursor, *windowBatch;
    RtInt32 batchCount;
    RtInt32 pageExtraWidth, pageExtraHeight;
    RtInt32 printableWidth, printableHeight;
    RtInt32 pageXOffset, pageYOffset;
} RtPrinterDriverState;

/* The module's record; null while it is not started. */
RtPrinterDriverState *wppState(void);

/* ---- wp_drive.cpp ---- */
RtStatus wppControlSet(RtControlId id, const RtData *value);
RtStatus wppControlGet(RtControlId id, RtData *value);
RtStatus wppStart(void);
RtStatus wppTerminate(void);
RtStatus wppDisplayBegin(void);
RtStatus wppDisplayEnd(void);
RtStatus wppImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RtStatus wppImageEnd(void);
void wppDiag(RtStatus severity, RtInt32 number, const char *text, const RtInt32 *value, RtNat32 withName);

/* ---- wp_entry.cpp ---- */
RtStatus wppGetFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function);

/* ---- wp_image.cpp ---- */
RtStatus wppScanRGBNat8(RtInt32 y, const RtNat8 *row);

/* ---- wp_prim.cpp ---- */
RtStatus wppColourRGBNat8(const RtNat8 *rgb);
RtStatus wppLineThickness(RtFloat width);
RtStatus wppLinePattern(const RtFloat *dashes, RtInt32 pairs);
RtStatus wppLine2(const RtInt32 *p0, const RtInt32 *p1);
RtStatus wppImagePrimitive(RtNat32 flags, RtInt32 count, void *data);
RtStatus wppDrawBatch(RtNat32 lastPixel);

/* The floating-point environment, saved on entry to every operation and
 * restored on its normal exits (printer drivers may change it). */
typedef struct RtWppFpu { fenv_t saved; } RtWppFpu;
void wppFpuSave(RtWppFpu *fpu);
void wppFpuRestore(const RtWppFpu *fpu);

RI_EXTERN_C_END

#endif
