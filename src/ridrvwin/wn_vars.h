/*
 * wn_vars.h - state of the display driver (module 30, "ridrvwin") shared by
 * its source files: the module record (text window, line batch, polygon
 * buffers, pointer state, modes) and the device record (target window,
 * picture store and back buffer, palette, colours, sizes and offsets).
 *
 * Both records are allocated zero-filled at the module start and freed at
 * its terminate; nothing else of the module is global except the real-time
 * state. Nothing is locked: every operation runs on the thread that renders.
 *
 * Coordinates: image coordinates are those of the window given to
 * ImageBegin; store coordinates are image coordinates minus the image
 * origin; window coordinates are store coordinates plus the window offset.
 */
#ifndef QUARN_WN_VARS_H
#define QUARN_WN_VARS_H

#include "quarn/ridriver.h"
#include "quarn/ridrvwin.h"
#include "quarnwin.h"

#define WIN_MODULE 30
#define WIN_DRIVER_NAME "ridrvwin"

/* Diagnostics of the module. */
#define WIN_DIAG_NOT_OPEN 491      /* debug: ImageBegin before DisplayBegin */
#define WIN_DIAG_NO_WINDOW 492     /* debug: ImageBegin without a window */
#define WIN_DIAG_SIZE_DEFAULT 493  /* warning: width or height taken from the image window */
#define WIN_DIAG_SCALE_IGNORED 592 /* warning: SCALE set while the units are not 4 */
#define WIN_DIAG_BAD_UNITS 593     /* warning: unknown logical units */
#define WIN_DIAG_NO_SCREEN_SIZE 594 /* warning: the screen reports no size in millimetres */

#define WIN_BATCH_POINTS 1000
#define WIN_POLYGON_START 25
#define WIN_POINTER_INITIAL 0x22222u
#define WIN_POINTER_MOVED 0x100000u
#define WIN_POINTER_INSIDE 0x200000u

/* Text window: lines kept and history entries (stand-alone mode only). */
#define WIN_TEXT_LINES 200
#define WIN_TEXT_LINE_SIZE 160
#define WIN_TEXT_HISTORY 26

RI_EXTERN_C_BEGIN

typedef struct RtWinTextLine {
    struct RtWinTextLine *next, *previous;
    char text[WIN_TEXT_LINE_SIZE];
    RtInt32 drawnLength; /* characters drawn */
    RtInt32 textLength;  /* characters in the line */
    RtInt32 inputStart;  /* characters of output that input cannot erase */
} RtWinTextLine;

typedef struct RtWinDriverDevice {
    WnWindow targetWindow; /* drawn into */
    WnWindow ownWindow;    /* made by the driver (it destroys it); null otherwise */
    WnWindow parentWindow; /* the host window a child was made in */
    WnBrush backgroundBrush, foregroundBrush;
    WnBrush storePrevBrush, backPrevBrush;
    WnBitmapInfo *dibHeader; /* one-row DIB header and its colour table */
    WnPen foregroundPen, insideFramePen;
    WnPen storePrevPen, backPrevPen;
    WnDc backDC, storeDC;
    WnRegion storeClip, windowClip;
    WnBitmap storeBitmap, backBitmap;
    WnBitmap storePrevBitmap, backPrevBitmap;
    WnPalette palette; /* RI_CONTROL_DRIVER_COLOUR_MAP, or the one the driver made */
    WnPalette madePalette; /* the palette the driver made (it deletes it), whatever the control holds */
    WnPalette storePrevPalette, backPrevPalette;
    WnLogPalette *logicalPalette;
    RtNat32 foregroundColour, backgroundColour; /* colour references */
    RtInt32 draggedBorder;
    RtInt32 coloursInUse;
    RtInt32 bitsPerPixel;
    RtInt32 dibColourEntries;
    RtInt32 paletteCells;
    RtInt32 redMult, greenMult, blueMult;
    RtInt32 levels, levelStep;
    RtInt32 bitmapWidth, bitmapHeight;
    RtInt32 windowWidth, windowHeight;
    RtInt32 lastHeight, lastWidth;
    RtInt32 imageX, imageWidth, imageY, imageHeight;
    RtInt32 windowOffsetX, windowOffsetY;
    RtInt32 imageOriginX, imageOriginY;
    RtInt32 repaintOffsetX, repaintOffsetY;
    RtInt32 horzRes, vertRes, horzSize, vertSize;
    RtNat32 height, width;
    RtNat32 xOffset, yOffset;
    RtNat32 backgroundPixel, foregroundPixel;
    RtInt32 lineThickness;
    RtNat32 redMask, greenMask, blueMask;
    RtNat8 foreground[3];
    RtNat8 background[3];
    const char *title;
    WnRect fullRect;
    WnRect clientRect;
    RtNat8 *scanLine; /* 4 bytes a pixel of the image width */
    RtInt32 conversion;
    RtInt32 mapKind;
    RtNat32 paletteOwned;
    RtNat32 paletteDevice;
    RtNat32 childMode, ownWindowMode;
    RtBoolean makeChild;
    RtNat32 imageVisible;
    RtBoolean realTimeKeep;
    RtDouble ditherAmp;
    RtDouble scale;
    RtInt32 logicalUnits;
    /* Line pattern: pen style (solid, null or user dashes) and the dash
     * lengths in pixels of a user style. */
    RtInt32 penStyle;
    RtNat32 *dashes;
    RtNat32 dashCount;
} RtWinDriverDevice;

typedef struct RtWinDriverState {
    /* Text window (stand-alone mode). */
    WnWindow textWindow;
    WnBrush textBackground;
    WnDc textDC;
    WnRect textClient;
    RtInt32 lineHeight, charWidth;
    RtInt32 osPlatformId; /* 2: the platform of window-section blits */
    RtDriver *driver;
    RtInt32 textY, textX;
    RtInt32 screenWidth, screenHeight, caretWidth;
    RtInt32 frameExtraWidth, frameExtraHeight;
    RtInt32 scrollPosition, lineCount, linesOnScreen;
    RtInt32 historyWrite, historyOldest, historyBrowse;
    RtNat32 polygonCapacity;
    RtInt32 realTimeMethod;
    RtNat32 *colourCells;
    RtInt32 batchCount;
    RtInt32 inputLimit, inputCount;
    RtInt32 colourCellCount;
    char *inputWrite;
    WnPoint *storeBatch, *storeCursor; /* line batch in store coordinates */
    WnPoint *windowBatch, *windowCursor; /* the same points in window coordinates */
    RtDouble gamma;
    RtNat32 displayOpen;
    RtNat32 buffering;
    RtNat32 caretShown, historyBrowsing, inputActive;
    RtNat32 setupPending;
    RtNat32 realTimeMode;
    RtBoolean userFlag;
    RtNat32 pointerState;
    RtInt32 pointerX, pointerY;
    RtBitfield mode;
    RtWinTextLine lines[WIN_TEXT_LINES];
    RtWinTextLine *topLine, *currentLine, *previousLine, *firstShown, *lastShown;
    char history[WIN_TEXT_HISTORY][WIN_TEXT_LINE_SIZE];
    WnPoint *storePolygon, *windowPolygon;
    RtDrvOpBitBlt bitBlt;   /* what the get-function procedure hands out for BitBlt */
    RtDrvOpPointer update;  /* and for Update */
    RtWinDriverDevice *device;
} RtWinDriverState;

/* The module's records; null while it is not started. */
RtWinDriverState *winState(void);

/* ---- wn_drive.cpp ---- */
RtStatus winControlSet(RtControlId id, const RtData *value);
RtStatus winControlGet(RtControlId id, RtData *value);
RtStatus winStart(void);
RtStatus winTerminate(void);
RtStatus winGetFunction(RtInt32 set, RtDriverCallBackId code, RtFunc *function);
RtStatus winCheckInterrupt(void);
RtStatus winGetPointingDevice(void *state, void *x, void *y);
RtStatus winNextPointingDevice(void *state, void *x, void *y, void *changed);
/* Registers the two image window classes (2 when one cannot be). */
RtStatus winRegisterImageClasses(void);
void winUnregisterClasses(void);
/* The image window procedure. */
intptr_t winImageWindowProc(WnWindow window, RtNat32 message, uintptr_t wParam, intptr_t lParam);

/* ---- wn_image.cpp ---- */
RtStatus winDisplayBegin(void);
RtStatus winDisplayEnd(void);
RtStatus winImageBegin(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RtStatus winImageEnd(void);
RtStatus winClear(void);
RtStatus winRefresh(void);
RtStatus winScanIndex(RtInt32 y, const RtInt32 *row);
RtStatus winRelease(void);
RtStatus winColourRGBNat8(const RtNat8 *rgb);
RtStatus winBGColourRGBNat8(const RtNat8 *rgb);
RtStatus winLineThickness(RtFloat width);
RtStatus winLinePattern(const RtFloat *dashes, RtInt32 pairs);
RtStatus winLine2(const RtInt32 *p0, const RtInt32 *p1);
RtStatus winGetColourCell(void *cell);
/* Draws the line batch (with its last pixel when asked). */
RtStatus winDrawBatch(RtNat32 lastPixel);
/* The target window's DC with the driver's palette selected (and realised);
 * null when there is none. winPutDC puts it back. */
WnDc winTakeDC(RtWinDriverDevice *d);
void winPutDC(RtWinDriverDevice *d, WnDc dc);
/* Colour set-up by screen depth (pure logic parts exposed for tests). */
RtInt32 winCubeSize(RtInt32 n);
RtStatus winColourSetUp(RtWinDriverState *s);

/* ---- wn_prim.cpp ---- */
RtStatus winPoint2(const RtInt32 *point);
RtStatus winImagePrimitive(RtNat32 flags, RtInt32 count, void *data);

/* ---- wn_text.cpp ---- */
RtStatus winTextOutput(const char *text);
RtInt32 winTextInput(char *buffer, RtInt32 size);
RtStatus winTextSetUp(RtWinDriverState *s);
RtStatus winTextCreate(RtWinDriverState *s);
void winTextDestroy(RtWinDriverState *s);

/* ---- real-time mode (wn_rirt.cpp) ---- */
RtStatus winRtInitialise(void);
RtStatus winRtTerminate(void);
RtStatus winSetColourCells(void *rgb, RtNat32 **cells, RtInt32 count);
/* Set of RI_CONTROL_DRIVER_RT_KEEP in real-time mode. */
RtStatus winRtKeep(RtBoolean keep);

/* Diagnostic helper: number with severity status, the driver name and
 * optional further text and integer (null / absent when not used). */
void winDiag(RtStatus severity, RtInt32 number, const char *text, const RtInt32 *value, RtNat32 withName);

RI_EXTERN_C_END

#endif
