/*
 * ridriver.h - the driver module (module 26, "ridriver"): driver records and
 * their operation slots, driver creation, the current driver and drivers
 * enabled together, operation calls through the driver stack, driver
 * controls, line clipping, and the dummy driver's entry.
 *
 * Every output device is a driver: a record of operation slots (RtDriver)
 * built from a driver module's query function. Calls take the driver first;
 * a null driver means the current driver (the module's working copy of it).
 * While an operation runs its driver is the active driver, on top of the
 * driver stack; code that gets no driver argument (fallbacks, line clipping,
 * colour reduction, the multiple driver's fan-out) acts for the active one.
 *
 * Images, the in-memory image driver and the colour maps have their own
 * declarations in riimage.h.
 */
#ifndef QUARN_RIDRIVER_H
#define QUARN_RIDRIVER_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

typedef struct RtImage RtImage;
typedef struct RtDriverImageUtils RtDriverImageUtils;

/* ---- Statuses particular to drivers ---------------------------------------- */

#define RI_DRIVER_NOT_PERFORMED 0x102u /* 258: an operation the driver does not perform */
#define RI_DRIVER_NOT_ACCEPTED 0x100u  /* 256: nothing to act on, or not accepted */
#define RI_DRIVER_STACK_FULL 0x22u     /* 34: the driver stack cannot grow */
#define RI_DRIVER_STOP 0x40u           /* 64: stop requested by the interrupt check */

/* ---- Operation codes (RtDriverCallBackId) ---------------------------------- */
/* Module id 26 in the high 16 bits, the operation number in the low 16. */
typedef RtNat32 RtDriverCallBackId;

#define RI_DRIVER_DISPLAY_BEGIN 0x1A0001u
#define RI_DRIVER_DISPLAY_END 0x1A0002u
#define RI_DRIVER_IMAGE_BEGIN 0x1A0003u
#define RI_DRIVER_IMAGE_END 0x1A0004u
#define RI_DRIVER_RESERVED_5 0x1A0005u /* one argument, no dispatcher */
#define RI_DRIVER_PATH_END 0x1A0006u   /* no argument, no dispatcher */
#define RI_DRIVER_CLEAR 0x1A0007u
#define RI_DRIVER_COLOUR_INDEX 0x1A0008u
#define RI_DRIVER_BG_COLOUR_INDEX 0x1A0009u
#define RI_DRIVER_COLOUR_RGB_NAT8 0x1A000Au
#define RI_DRIVER_BG_COLOUR_RGB_NAT8 0x1A000Bu
#define RI_DRIVER_COLOUR_RGB_FLOAT 0x1A000Cu
#define RI_DRIVER_BG_COLOUR_RGB_FLOAT 0x1A000Du
#define RI_DRIVER_SCAN_INDEX 0x1A000Eu
#define RI_DRIVER_SCAN_RGB_NAT8 0x1A000Fu
#define RI_DRIVER_SCAN_RGB_FLOAT 0x1A0010u
#define RI_DRIVER_POINT2 0x1A0011u
#define RI_DRIVER_POINT3 0x1A0012u
#define RI_DRIVER_POINT4 0x1A0013u
/* 0x1A0014 has no slot. */
#define RI_DRIVER_GET_COLOUR_CELL 0x1A0015u
#define RI_DRIVER_TEXT_INPUT 0x1A0016u
#define RI_DRIVER_TEXT_OUTPUT 0x1A0017u
#define RI_DRIVER_INPUT_DATA 0x1A0018u
#define RI_DRIVER_INPUT_TEST 0x1A0019u
#define RI_DRIVER_CHECK_INTERRUPT 0x1A001Au
#define RI_DRIVER_GEOMETRY 0x1A001Bu
#define RI_DRIVER_LINE2 0x1A001Cu
#define RI_DRIVER_LINE3 0x1A001Du
#define RI_DRIVER_LINE4 0x1A001Eu
#define RI_DRIVER_EDGE_FLAG 0x1A001Fu
#define RI_DRIVER_IMAGE_TYPE 0x1A0020u
#define RI_DRIVER_POLYGON3 0x1A0021u
#define RI_DRIVER_IMAGE_PRIMITIVE 0x1A0022u
#define RI_DRIVER_REFRESH 0x1A0023u
#define RI_DRIVER_GET_POINTING_DEVICE 0x1A0024u
#define RI_DRIVER_NEXT_POINTING_DEVICE 0x1A0025u
#define RI_DRIVER_RESET 0x1A0026u
/* Not operation slots: the record's procedures (RiDriverSetCallBack and
 * RiDriverGetCallBack only). */
#define RI_DRIVER_GET_CONTROL_PROC 0x1A0027u
#define RI_DRIVER_SET_CONTROL_PROC 0x1A0028u
#define RI_DRIVER_GET_FUNCTION_PROC 0x1A0029u
#define RI_DRIVER_QUERY_PROC 0x1A002Au
#define RI_DRIVER_RT_INITIALISE 0x1A002Bu
#define RI_DRIVER_RT_TERMINATE 0x1A002Cu
#define RI_DRIVER_SET_COLOUR_CELLS 0x1A002Du
#define RI_DRIVER_BIT_BLT 0x1A002Eu
#define RI_DRIVER_PRIM_GEOMETRY 0x1A002Fu
#define RI_DRIVER_EDGE_GEOMETRY 0x1A0030u
#define RI_DRIVER_UPDATE 0x1A0031u
#define RI_DRIVER_SCAN_RGBA_FLOAT 0x1A0032u
#define RI_DRIVER_LINE_THICKNESS 0x1A0033u
#define RI_DRIVER_LINE_PATTERN 0x1A0034u
/* The driver module's image-read callback, not a driver slot. */
#define RI_DRIVER_IMAGE_READ_CALLBACK 0x1A0035u
#define RI_DRIVER_IMAGE_BEGIN_EXT 0x1A0036u
#define RI_DRIVER_IMAGE_END_EXT 0x1A0037u
#define RI_DRIVER_IMAGE_EXT 0x1A0038u
#define RI_DRIVER_CHANNEL_SUPPORTED 0x1A0039u
#define RI_DRIVER_SCAN_RGBA_NAT8 0x1A003Au

#define RI_DRIVER_OP_FIRST 0x1A0001u
#define RI_DRIVER_OP_LAST 0x1A003Au
/* Slot array size: one entry per code from 0x1A0001 to 0x1A003A; the entries
 * of 0x1A0014, 0x1A0027 to 0x1A002A and 0x1A0035 stay null. */
#define RI_DRIVER_SLOT_COUNT 58
#define RI_DRIVER_SLOT(code) ((code)-RI_DRIVER_OP_FIRST)

/* ---- Driver controls -------------------------------------------------------- */

#define RI_CONTROL_DRIVER_NAME 0x1A0001u
#define RI_CONTROL_DRIVER_DESCRIPTION 0x1A0002u
#define RI_CONTROL_DRIVER_FILE_SUFFIX 0x1A0003u
#define RI_CONTROL_DRIVER_TITLE 0x1A0004u
#define RI_CONTROL_DRIVER_NBUFFERS 0x1A0005u
#define RI_CONTROL_DRIVER_BUFFER 0x1A0006u
#define RI_CONTROL_DRIVER_GAMMA 0x1A0007u
#define RI_CONTROL_DRIVER_CONVERSION 0x1A0008u
#define RI_CONTROL_DRIVER_WIDTH 0x1A0009u
#define RI_CONTROL_DRIVER_HEIGHT 0x1A000Au
#define RI_CONTROL_DRIVER_BUFFERING 0x1A000Bu
#define RI_CONTROL_DRIVER_CLEAR 0x1A000Cu
#define RI_CONTROL_DRIVER_FILE 0x1A000Du
#define RI_CONTROL_DRIVER_IMAGE 0x1A000Eu
#define RI_CONTROL_DRIVER_XOFFSET 0x1A000Fu
#define RI_CONTROL_DRIVER_YOFFSET 0x1A0010u
#define RI_CONTROL_DRIVER_MODE 0x1A0011u
#define RI_CONTROL_DRIVER_WINDOW 0x1A0012u
#define RI_CONTROL_DRIVER_COLOUR_MAP 0x1A0013u
#define RI_CONTROL_DRIVER_RGB_BASE 0x1A0014u
#define RI_CONTROL_DRIVER_RGB_SIZE 0x1A0015u
#define RI_CONTROL_DRIVER_RGB_R_MULT 0x1A0016u
#define RI_CONTROL_DRIVER_RGB_G_MULT 0x1A0017u
#define RI_CONTROL_DRIVER_RGB_B_MULT 0x1A0018u
#define RI_CONTROL_DRIVER_DITHER_AMP 0x1A0019u
#define RI_CONTROL_DRIVER_MAKE_CHILD 0x1A001Au
#define RI_CONTROL_DRIVER_GREYSCALE_MIN 0x1A001Bu
#define RI_CONTROL_DRIVER_COMPRESSION 0x1A001Cu
#define RI_CONTROL_DRIVER_SET_AT_ORIGIN 0x1A001Du
#define RI_CONTROL_DRIVER_PALETTE_CELLS 0x1A001Eu
#define RI_CONTROL_DRIVER_CAPABILITY 0x1A001Fu
#define RI_CONTROL_DRIVER_LOGICAL_UNITS 0x1A0020u
#define RI_CONTROL_DRIVER_SCALE 0x1A0021u
#define RI_CONTROL_DRIVER_BITMAP 0x1A0022u
#define RI_CONTROL_DRIVER_RGB_R_MASK 0x1A0023u
#define RI_CONTROL_DRIVER_RGB_G_MASK 0x1A0024u
#define RI_CONTROL_DRIVER_RGB_B_MASK 0x1A0025u
#define RI_CONTROL_DRIVER_RT_KEEP 0x1A0026u

/* Capability word bits read by the driver core. */
#define RI_DRIVER_CAP_DISPLAY 0x4u     /* the display driver: display images use its format */
#define RI_DRIVER_CAP_SIZE_BY_EXT 0x8u /* an extended image gives it WIDTH and HEIGHT */

/* Names of the built-in drivers. */
#define RI_DRIVER_NAME_NULL "ridrvnul"
#define RI_DRIVER_NAME_IMAGE "ridrvimg"
#define RI_DRIVER_NAME_MULTIPLE "ridrvmul"

/* ---- Extended images ---------------------------------------------------------- */

/* Pixel types: 0 RGB bytes, 3 RGB doubles, 4 RGBA doubles, 5 RGBA bytes. */
#define RI_PIXEL_RGB_NAT8 0
#define RI_PIXEL_RGB_FLOAT 3
#define RI_PIXEL_RGBA_FLOAT 4
#define RI_PIXEL_RGBA_NAT8 5

typedef struct RtImageLayout {
    RtInt32 xmin, xmax, ymin, ymax; /* inclusive window */
    RtNat32 flush;                  /* release complete rows as soon as they can be */
    RtInt32 pixelType;              /* RI_PIXEL_* */
    RtNat32 reserved;
} RtImageLayout;

/* ---- Slot signatures ---------------------------------------------------------- */
/* A pixel point is two RtInt32 (x, y); a world point three doubles; a screen
 * point four doubles. */

typedef RtStatus (*RtDriverControlProc)(RtControlId id, RtData *value);
/* A control set handler: the module's own control set (the value is read). */
typedef RtStatus (*RtDriverControlSetProc)(RtControlId id, const RtData *value);
/* (set flag, code, in/out function): with set flag 0 stores the driver's
 * function for the code in *function (null when it has none). */
typedef RtStatus (*RtDriverGetFunctionProc)(RtInt32 set, RtDriverCallBackId code, RtFunc *function);

typedef RtStatus (*RtDrvOpVoid)(void); /* DisplayBegin/End, ImageEnd, Clear, CheckInterrupt, Refresh, Reset,
                                          RtInitialise, RtTerminate, path end */
typedef RtStatus (*RtDrvOpImageBegin)(RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
typedef RtStatus (*RtDrvOpIndex)(RtInt32 index);                 /* ColourIndex, BGColourIndex, ImageType */
typedef RtStatus (*RtDrvOpRGBNat8)(const RtNat8 *rgb);           /* ColourRGBNat8, BGColourRGBNat8 */
typedef RtStatus (*RtDrvOpRGBFloat)(const RtFloat *rgb);         /* ColourRGBFloat, BGColourRGBFloat */
typedef RtStatus (*RtDrvOpScanIndex)(RtInt32 y, const RtInt32 *row);
typedef RtStatus (*RtDrvOpScanNat8)(RtInt32 y, const RtNat8 *row);    /* ScanRGBNat8, ScanRGBANat8 */
typedef RtStatus (*RtDrvOpScanFloat)(RtInt32 y, const RtFloat *row);  /* ScanRGBFloat, ScanRGBAFloat */
typedef RtStatus (*RtDrvOpPoint2)(const RtInt32 *point);
typedef RtStatus (*RtDrvOpPointF)(const RtFloat *point);         /* Point3, Point4 */
typedef RtStatus (*RtDrvOpLine2)(const RtInt32 *p0, const RtInt32 *p1);
typedef RtStatus (*RtDrvOpLineF)(const RtFloat *p0, const RtFloat *p1); /* Line3, Line4 */
typedef RtStatus (*RtDrvOpPointer)(void *arg); /* reserved 5, GetColourCell, Geometry, PrimGeometry, Update */
typedef RtInt32 (*RtDrvOpTextInput)(char *buffer, RtInt32 size); /* answers the length read */
typedef RtStatus (*RtDrvOpTextOutput)(const char *text);
typedef RtStatus (*RtDrvOpImage)(RtImage *image);                /* InputData, InputTest */
typedef RtStatus (*RtDrvOpFlags)(RtNat32 flags);                 /* EdgeFlag */
typedef RtStatus (*RtDrvOpThree)(void *a, void *b, void *c);     /* Polygon3, GetPointingDevice */
typedef RtStatus (*RtDrvOpFour)(void *a, void *b, void *c, void *d); /* NextPointingDevice */
typedef RtStatus (*RtDrvOpTwo)(void *a, void *b);                /* EdgeGeometry */
/* ImagePrimitive: data is an array of pointers; with flags & 2 its first entry
 * points at count pointers to pixel points, with flags & 4 its second entry at
 * count pointers to screen points. Kind (flags >> 9) & 7: 2 is a polyline. */
typedef RtStatus (*RtDrvOpPrimitive)(RtNat32 flags, RtInt32 count, void *data);
typedef RtStatus (*RtDrvOpSetColourCells)(void *arg, RtNat32 **cells, RtInt32 count);
/* BitBlt answers a pointer-sized value: a status, or (in-memory image driver)
 * an RtImage pointer. */
typedef intptr_t (*RtDrvOpBitBlt)(void *arg);
typedef RtStatus (*RtDrvOpThickness)(RtFloat width);
typedef RtStatus (*RtDrvOpLinePattern)(const RtFloat *dashes, RtInt32 pairs);
typedef RtStatus (*RtDrvOpImageBeginExt)(const RtImageLayout *layout, RtInt32 check);
typedef RtStatus (*RtDrvOpImageEndExt)(const RtImageLayout *layout);
typedef RtStatus (*RtDrvOpImageExt)(const RtImageLayout *layout, RtInt32 x, RtInt32 y, RtInt32 w, RtInt32 h,
                                    const void *data);
typedef RtInt32 (*RtDrvOpChannelSupported)(RtInt32 pixelType); /* 1 supported, 0 not */

/* ---- The driver record ---------------------------------------------------------- */

typedef struct RtDriver {
    struct RtDriver *next;               /* driver list link (newest first) */
    const char *name;                    /* the driver module's own string, never freed */
    RtModuleEntry query;                 /* the driver module's query function */
    RtDriverControlSetProc setControl;   /* query 1; default answers 2 */
    RtDriverControlProc getControl;      /* query 2; default answers 2 */
    RtDriverGetFunctionProc getFunction; /* query 12; default answers 258 */
    RtNat32 open;                        /* 1 while the driver's display is open */
    RtFunc savedScanRGBNat8;             /* the driver's own ScanRGBNat8 while a colour map converts */
    RtDriverImageUtils *colourMap;       /* the driver's colour map, null when none */
    RtNat32 colourMapActive;             /* set while the colour-map converter is installed */
    RtInt32 clipXmax, clipXmin, clipYmax, clipYmin; /* line-clip window (RiDriverInitLineClip) */
    RtInt32 imageX0, imageX1, imageY0, imageY1;     /* window of the last ImageBegin */
    RtNat32 imageBegun;                  /* set by the ImageBegin wrapper */
    RtNat32 extMode;                     /* extended image: 0 none, 1 direct, 2 refused, 3 buffered */
    RtNat32 extBuffering;                /* extended image being buffered */
    RtBitfield capability;               /* RI_CONTROL_DRIVER_CAPABILITY at creation, 0 if unanswered */
    /* Operation slots indexed by RI_DRIVER_SLOT(code); the slot of 0x1A0003
     * is the raw image-begin that the driver module gave. */
    RtFunc slot[RI_DRIVER_SLOT_COUNT];
    RtFunc imageBeginWrapper; /* what dispatch calls for 0x1A0003 */
    RtFunc savedReserved5;    /* the first 0x1A0005 handler when the Point2 fallback wraps it */
    RtNat32 pointMode;        /* set by that wrapper */
} RtDriver;

/* ---- Module entry, creation and the current driver ------------------------------ */

RI_API RtStatus RiEntryDriver(RtNat32 query, RtData *answer);
/* The dummy driver module (module 37, "ridrvdum"). */
RI_API RtStatus RiEntryDriverDum(RtNat32 query, RtData *answer);
/* The BMP file driver module (module 38, "ridrvbmp"): writes 24-bit
 * uncompressed bitmaps, reads 4, 8, 16, 24 and 32-bit ones (uncompressed,
 * RLE8, RLE4, colour masks). */
RI_API RtStatus RiEntryDriverBmp(RtNat32 query, RtData *answer);
/* The TGA file driver module (module 39, "ridrvtga"): writes 24-bit
 * true-colour files (run-length encoded unless RI_CONTROL_DRIVER_COMPRESSION
 * is 0), reads colour-mapped 8-bit and true-colour 16, 24 and 32-bit ones. */
RI_API RtStatus RiEntryDriverTga(RtNat32 query, RtData *answer);

/* A new driver built from the driver module's query function; null for a
 * null query, when memory fails, or when it could not become current. The
 * record belongs to the driver module (RiDriverDestroy). */
RI_API RtDriver *RiDriverCreate(RtModuleEntry query);
/* 16 for a built-in driver (outside termination), 0x20000012 for a driver
 * that is not listed. */
RI_API RtStatus RiDriverDestroy(RtDriver *driver);
/* Makes the driver current; ends the drivers enabled together. 0x20000012
 * for null or the multiple driver. */
RI_API RtStatus RiDriverSet(RtDriver *driver);
/* Adds the driver to the set driven together (the multiple driver becomes
 * current). 16 for null or the multiple driver. */
RI_API RtStatus RiDriverEnable(RtDriver *driver);
/* The current driver's own record; null before any driver is current. */
RI_API RtDriver *RiDriverGet(void);
/* The newest driver whose name equals the text exactly; null when none. */
RI_API RtDriver *RiDriverFindFromName(const char *name);
/* The number of drivers and their names in list order. The array belongs to
 * the driver module and is overwritten by the next call. */
RI_API RtStatus RiDriverGetList(RtNat32 *count, const char ***names);

/* ---- Line clipping (for drivers that rasterise themselves) ----------------------- */

/* Stores the clip window in the active driver's record; 0. */
RI_API RtStatus RiDriverInitLineClip(RtInt32 xmin, RtInt32 xmax, RtInt32 ymin, RtInt32 ymax);
/* Clips the segment p0-p1 (pixel points, moved in place) to the active
 * driver's window: 1 when something is visible, 0 when nothing is. */
RI_API RtInt32 RiDriverLineClip(RtInt32 *p0, RtInt32 *p1);

/* ---- Operation calls: driver first, null meaning the current driver ------------- */
/* Each returns the slot's status, or 34 when the driver stack cannot grow. */

RI_API RtStatus RiDriverDisplayBegin(RtDriver *driver);
RI_API RtStatus RiDriverDisplayEnd(RtDriver *driver);
RI_API RtStatus RiDriverImageBegin(RtDriver *driver, RtInt32 x0, RtInt32 x1, RtInt32 y0, RtInt32 y1);
RI_API RtStatus RiDriverImageEnd(RtDriver *driver);
RI_API RtStatus RiDriverClear(RtDriver *driver);
RI_API RtStatus RiDriverColourIndex(RtDriver *driver, RtInt32 index);
RI_API RtStatus RiDriverBGColourIndex(RtDriver *driver, RtInt32 index);
RI_API RtStatus RiDriverColourRGBNat8(RtDriver *driver, const RtNat8 *rgb);
RI_API RtStatus RiDriverBGColourRGBNat8(RtDriver *driver, const RtNat8 *rgb);
RI_API RtStatus RiDriverColourRGBFloat(RtDriver *driver, const RtFloat *rgb);
RI_API RtStatus RiDriverBGColourRGBFloat(RtDriver *driver, const RtFloat *rgb);
RI_API RtStatus RiDriverScanIndex(RtDriver *driver, RtInt32 y, const RtInt32 *row);
RI_API RtStatus RiDriverScanRGBNat8(RtDriver *driver, RtInt32 y, const RtNat8 *row);
RI_API RtStatus RiDriverScanRGBFloat(RtDriver *driver, RtInt32 y, const RtFloat *row);
RI_API RtStatus RiDriverScanRGBAFloat(RtDriver *driver, RtInt32 y, const RtFloat *row);
RI_API RtStatus RiDriverScanRGBANat8(RtDriver *driver, RtInt32 y, const RtNat8 *row);
RI_API RtStatus RiDriverPoint2(RtDriver *driver, const RtInt32 *point);
RI_API RtStatus RiDriverPoint3(RtDriver *driver, const RtFloat *point);
RI_API RtStatus RiDriverPoint4(RtDriver *driver, const RtFloat *point);
RI_API RtStatus RiDriverGetColourCell(RtDriver *driver, void *cell);
/* The length read, -1 when the driver reads no text. */
RI_API RtInt32 RiDriverTextInput(RtDriver *driver, char *buffer, RtInt32 size);
RI_API RtStatus RiDriverTextOutput(RtDriver *driver, const char *text);
RI_API RtStatus RiDriverInputData(RtDriver *driver, RtImage *image);
RI_API RtStatus RiDriverInputTest(RtDriver *driver, RtImage *image);
RI_API RtStatus RiDriverCheckInterrupt(RtDriver *driver);
RI_API RtStatus RiDriverGeometry(RtDriver *driver, void *geometry);
RI_API RtStatus RiDriverLine2(RtDriver *driver, const RtInt32 *p0, const RtInt32 *p1);
RI_API RtStatus RiDriverLine3(RtDriver *driver, const RtFloat *p0, const RtFloat *p1);
RI_API RtStatus RiDriverLine4(RtDriver *driver, const RtFloat *p0, const RtFloat *p1);
RI_API RtStatus RiDriverEdgeFlag(RtDriver *driver, RtNat32 flags);
RI_API RtStatus RiDriverImageType(RtDriver *driver, RtInt32 kind);
RI_API RtStatus RiDriverPolygon3(RtDriver *driver, void *a, void *b, void *c);
RI_API RtStatus RiDriverImagePrimitive(RtDriver *driver, RtNat32 flags, RtInt32 count, void *data);
RI_API RtStatus RiDriverRefresh(RtDriver *driver);
RI_API RtStatus RiDriverGetPointingDevice(RtDriver *driver, void *a, void *b, void *c);
RI_API RtStatus RiDriverNextPointingDevice(RtDriver *driver, void *a, void *b, void *c, void *d);
RI_API RtStatus RiDriverReset(RtDriver *driver);
RI_API RtStatus RiDriverRtInitialise(RtDriver *driver);
RI_API RtStatus RiDriverRtTerminate(RtDriver *driver);
RI_API RtStatus RiDriverSetColourCells(RtDriver *driver, void *arg, RtNat32 **cells, RtInt32 count);
/* A status, or the in-memory image driver's image pointer (pointer-sized). */
RI_API intptr_t RiDriverBitBlt(RtDriver *driver, void *arg);
RI_API RtStatus RiDriverPrimGeometry(RtDriver *driver, void *geometry);
RI_API RtStatus RiDriverEdgeGeometry(RtDriver *driver, void *a, void *b);
RI_API RtStatus RiDriverUpdate(RtDriver *driver, void *arg);
RI_API RtStatus RiDriverLineThickness(RtDriver *driver, RtFloat width);
/* pairs <= 0 means solid. */
RI_API RtStatus RiDriverLinePattern(RtDriver *driver, const RtFloat *dashes, RtInt32 pairs);
/* Dash array of a 32-bit on/off pattern spread over length; 0 and
 * 0xFFFFFFFF give no array with 0 and -1 pairs. */
RI_API RtStatus RiDriverPackedLinePattern(RtDriver *driver, RtNat32 pattern, RtFloat length);

RI_API RtStatus RiDriverImageBeginExt(RtDriver *driver, const RtImageLayout *layout, RtInt32 check);
RI_API RtStatus RiDriverImageEndExt(RtDriver *driver, const RtImageLayout *layout);
RI_API RtStatus RiDriverImageExt(RtDriver *driver, const RtImageLayout *layout, RtInt32 x, RtInt32 y, RtInt32 w,
                                 RtInt32 h, const void *data);
/* *supported is 0, then the driver's answer for the pixel type; 0, or 34. */
RI_API RtStatus RiDriverChannelSupported(RtDriver *driver, RtInt32 pixelType, RtInt32 *supported);

/* ---- Controls and single slots ----------------------------------------------------- */

/* Sets a control on the driver after checking the value's type against the
 * driver's own (diagnostic 444, 0x20000012 on a mismatch; 204 and the
 * driver's status when it has no such control). */
RI_API RtStatus RiDriverSetControl(RtDriver *driver, RtControlId id, RtData *value);
RI_API RtStatus RiDriverGetControl(RtDriver *driver, RtControlId id, RtData *value);
/* Replaces one slot (or 0x1A0027..0x1A002A: a record procedure) of the driver
 * (null: the current driver's own record, and its working copy). 0x20000012
 * for an id without a slot or a null function. */
RI_API RtStatus RiDriverSetCallBack(RtDriver *driver, RtDriverCallBackId id, RtFunc function);
/* The slot's function (for 0x1A0003 the ImageBegin wrapper); null for an
 * unknown id. */
RI_API RtFunc RiDriverGetCallBack(RtDriver *driver, RtDriverCallBackId id);
/* Sets RI_CONTROL_DRIVER_WIDTH and HEIGHT through the kernel's controls; 0. */
RI_API RtStatus RiDriverResizeNotify(RtNat32 width, RtNat32 height);

RI_EXTERN_C_END

#endif
