/*
 * drvint.h - internals of the driver module shared by its source files: the
 * module state record, the driver stack, the active driver, and the seams
 * between the driver core and the image side (images, the in-memory image
 * driver, colour maps).
 *
 * The state record is per kernel context (RiContext of module 26); every
 * function here reads the context's record. Nothing is locked.
 */
#ifndef QUARN_DRVINT_H
#define QUARN_DRVINT_H

#include "quarn/ridriver.h"

RI_EXTERN_C_BEGIN

/* An entry of the list of drivers enabled together. */
typedef struct RtDriverEnabled {
    RtDriver *driver;
    struct RtDriverEnabled *next;
} RtDriverEnabled;

/* The display's colour map as recorded when the display driver set it up;
 * the in-memory image driver answers it back for display-format images. */
typedef struct RtDriverRecordedMap {
    RtInt32 kind;        /* map kind; 1 true colour, 3 cube, 4 grey, 6 masks */
    RtNat32 recorded;    /* the display has told its format */
    RtDouble gamma;
    RtDouble ditherAmp;
    RtInt32 rMult, gMult, bMult;
    RtInt32 size;
    RtInt32 base;
    RtNat32 rMask, gMask, bMask;
    RtInt32 conversion;
} RtDriverRecordedMap;

struct RtDriverImageContext; /* a display context of the in-memory image driver */
struct RtDriverImageNode;    /* a node of the module's image list */

/* Extended-image buffer shared by the drivers of one context. */
typedef struct RtDriverExtState {
    RtImageLayout layout;  /* of the last ImageBeginExt */
    RtInt32 nesting;       /* drivers with a buffered extended image open */
    RtNat8 **rows;         /* one pointer per window row, null until written */
    RtInt32 rowWidth;      /* pixels */
    RtInt32 rowCount;
    RtInt32 lastReleased;  /* -1 at begin */
    RtInt32 rowsTouched;   /* one past the highest row written */
    RtInt32 passCounter;
    RtInt32 bytesPerPixel;
} RtDriverExtState;

typedef struct RtDriverModuleState {
    RtInt32 driverCount;
    RtDriver *drivers; /* newest first */
    RtNat32 nameCapacity;
    const char **names; /* RiDriverGetList's array */
    RtDriver currentCopy;
    RtDriver *copy;    /* &currentCopy; null once the current driver was destroyed while terminating */
    RtDriver *current; /* the current driver's own record */
    RtDriverEnabled *enabledHead, *enabledTail;
    RtDriver *nullDriver, *imageDriver, *multipleDriver;
    RtDriver *displayDriver;     /* answered capability bit 0x4 at its creation */
    RtNat32 createdCurrent;      /* a driver became current at its own creation */
    /* Driver stack. */
    RtDriver **stack;
    RtDriver *active; /* the top entry */
    RtInt32 stackCapacity;
    RtInt32 stackDepth;
    /* Images (the image side owns the nodes). */
    struct RtDriverImageNode *imageHead, *imageTail;
    RtNat32 alphaImages; /* 32-bit images may be created */
    /* Module-kept controls. */
    RtBoolean buffering;
    RtBoolean clear;
    volatile RtNat32 interrupt; /* set when a console interrupt arrived */
    RtBoolean setAtOrigin;
    char *title; /* the caller's text, not copied */
    RtBitfield mode;
    /* In-memory image driver. */
    struct RtDriverImageContext *imageContexts; /* top of the display-context stack */
    RtNat32 imageMapActive;
    RtNat32 realTime;
    RtBoolean realTimeKeep;
    RtNat32 *colourCells;
    /* Colour reduction: the display's recorded map. */
    RtDriverRecordedMap displayMap;
    /* Fallback work buffers. */
    RtInt32 *points; /* pixel points, two RtInt32 each */
    RtInt32 pointCapacity;
    RtNat8 *conversion;
    size_t conversionSize;
    RtDriverExtState ext;
    RtNat32 terminating;
    RtFunc imageRead; /* callback 0x1A0035 */
} RtDriverModuleState;

/* The context's state; null while the module is not started. */
RtDriverModuleState *drvState(void);

/* Driver stack. drvPush answers 0, or 34 when the stack cannot grow (nothing
 * changes then). drvPop makes the entry below (or the current-driver copy)
 * active. */
RtStatus drvPush(RtDriver *driver);
void drvPop(void);
/* The driver on top of the stack; null while the module is not started. */
RtDriver *drvActive(void);
/* The driver a call addresses: the driver, or the current-driver copy for
 * null (null when there is none). */
RtDriver *drvTarget(RtDriver *driver);
/* The record behind the driver: the current driver's own record when the
 * driver is the current-driver copy; the driver itself otherwise. */
RtDriver *drvOwnRecord(RtDriver *driver);
/* Whether the driver is the current-driver copy of the context. */
int drvIsCopy(const RtDriver *driver);

/* Internal operations of the core used across its files. */
RtStatus drvCallBackHandler(RtInt32 get, RtControlId id, RtFunc *function);
RtStatus drvStartBuiltIns(RtDriverModuleState *s);
RtStatus drvFillSlots(RtDriver *driver);
RtStatus drvImageBeginWrapper(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RtStatus drvNullQuery(RtNat32 query, RtData *answer);
RtStatus drvMultipleQuery(RtNat32 query, RtData *answer);
void drvInstallInterruptHandler(void);
void drvRestoreInterruptHandler(void);
/* Reports a console interrupt received since the last call (diagnostic 414
 * outside the signal handler). */
void drvReportInterrupt(void);
/* Gives every slot the driver module left empty its fallback. 0. */
RtStatus drvFillFallbacks(RtDriver *driver);
/* The null driver's function for a code (null for codes without a slot). */
RtFunc drvNullFunction(RtNat32 code);
/* Frees the fallback work buffers. */
void drvFallbackRelease(RtDriverModuleState *s);
/* Registers the module's public names with the bytecode machine's registry
 * (once); 0 when the registry is absent. */
RtStatus drvBindNames(void);
/* The module's control-set and control-get handlers. */
RtStatus drvControlSet(RtControlId id, const RtData *value);
RtStatus drvControlGet(RtControlId id, RtData *value);

/* ---- Seams to the image side (defined there; weak here, null-checked) ------------ */

/* The in-memory image driver's query function ("ridrvimg"): query 5 creates
 * the driver and stores it as s->imageDriver, query 9 terminates it. */
RtStatus RiDriverImageQuery(RtNat32 query, RtData *answer);
/* Destroys every image of the module's image list. */
RtStatus RiDriverImagesDestroyAll(void);
/* The conversion method in force in a colour map. */
RtInt32 RiDriverImageUtilsConversion(const RtDriverImageUtils *map);

RI_EXTERN_C_END

#ifdef __cplusplus
/* Every operation code with a slot: (number, name, slot function type). */
#define RI_DRIVER_OPERATIONS(X)                                                                                  \
    X(0x01, DisplayBegin, RtDrvOpVoid)                                                                          \
    X(0x02, DisplayEnd, RtDrvOpVoid)                                                                            \
    X(0x03, ImageBegin, RtDrvOpImageBegin)                                                                      \
    X(0x04, ImageEnd, RtDrvOpVoid)                                                                              \
    X(0x05, Reserved5, RtDrvOpPointer)                                                                          \
    X(0x06, PathEnd, RtDrvOpVoid)                                                                               \
    X(0x07, Clear, RtDrvOpVoid)                                                                                 \
    X(0x08, ColourIndex, RtDrvOpIndex)                                                                          \
    X(0x09, BGColourIndex, RtDrvOpIndex)                                                                        \
    X(0x0A, ColourRGBNat8, RtDrvOpRGBNat8)                                                                      \
    X(0x0B, BGColourRGBNat8, RtDrvOpRGBNat8)                                                                    \
    X(0x0C, ColourRGBFloat, RtDrvOpRGBFloat)                                                                    \
    X(0x0D, BGColourRGBFloat, RtDrvOpRGBFloat)                                                                  \
    X(0x0E, ScanIndex, RtDrvOpScanIndex)                                                                        \
    X(0x0F, ScanRGBNat8, RtDrvOpScanNat8)                                                                       \
    X(0x10, ScanRGBFloat, RtDrvOpScanFloat)                                                                     \
    X(0x11, Point2, RtDrvOpPoint2)                                                                              \
    X(0x12, Point3, RtDrvOpPointF)                                                                              \
    X(0x13, Point4, RtDrvOpPointF)                                                                              \
    X(0x15, GetColourCell, RtDrvOpPointer)                                                                      \
    X(0x16, TextInput, RtDrvOpTextInput)                                                                        \
    X(0x17, TextOutput, RtDrvOpTextOutput)                                                                      \
    X(0x18, InputData, RtDrvOpImage)                                                                            \
    X(0x19, InputTest, RtDrvOpImage)                                                                            \
    X(0x1A, CheckInterrupt, RtDrvOpVoid)                                                                        \
    X(0x1B, Geometry, RtDrvOpPointer)                                                                           \
    X(0x1C, Line2, RtDrvOpLine2)                                                                                \
    X(0x1D, Line3, RtDrvOpLineF)                                                                                \
    X(0x1E, Line4, RtDrvOpLineF)                                                                                \
    X(0x1F, EdgeFlag, RtDrvOpFlags)                                                                             \
    X(0x20, ImageType, RtDrvOpIndex)                                                                            \
    X(0x21, Polygon3, RtDrvOpThree)                                                                             \
    X(0x22, ImagePrimitive, RtDrvOpPrimitive)                                                                   \
    X(0x23, Refresh, RtDrvOpVoid)                                                                               \
    X(0x24, GetPointingDevice, RtDrvOpThree)                                                                    \
    X(0x25, NextPointingDevice, RtDrvOpFour)                                                                    \
    X(0x26, Reset, RtDrvOpVoid)                                                                                 \
    X(0x2B, RtInitialise, RtDrvOpVoid)                                                                          \
    X(0x2C, RtTerminate, RtDrvOpVoid)                                                                           \
    X(0x2D, SetColourCells, RtDrvOpSetColourCells)                                                              \
    X(0x2E, BitBlt, RtDrvOpBitBlt)                                                                              \
    X(0x2F, PrimGeometry, RtDrvOpPointer)                                                                       \
    X(0x30, EdgeGeometry, RtDrvOpTwo)                                                                           \
    X(0x31, Update, RtDrvOpPointer)                                                                             \
    X(0x32, ScanRGBAFloat, RtDrvOpScanFloat)                                                                    \
    X(0x33, LineThickness, RtDrvOpThickness)                                                                    \
    X(0x34, LinePattern, RtDrvOpLinePattern)                                                                    \
    X(0x36, ImageBeginExt, RtDrvOpImageBeginExt)                                                                \
    X(0x37, ImageEndExt, RtDrvOpImageEndExt)                                                                    \
    X(0x38, ImageExt, RtDrvOpImageExt)                                                                          \
    X(0x39, ChannelSupported, RtDrvOpChannelSupported)                                                          \
    X(0x3A, ScanRGBANat8, RtDrvOpScanNat8)

/* A function of a slot's type that answers a constant. */
template <class Fn> struct RtDrvSignature;
template <class R, class... A> struct RtDrvSignature<R (*)(A...)> {
    template <R V> static R constant(A...) { return V; }
};
#endif

#endif
