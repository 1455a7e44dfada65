/*
 * rirenstd.h - the standard renderer (kernel module 12, "rirenstd"): a
 * scan-line z-buffer renderer of the current view in three shading modes,
 * and the scan-line engine it shares with the advanced renderer.
 *
 * Execute ids: 0xC0001 flat, 0xC0002 Gouraud, 0xC0003 Phong. The output goes
 * to the current driver (ImageBegin, one scan line per row, ImageEnd) or,
 * when callback 0xC0001 is set, row by row to that callback.
 */
#ifndef QUARN_RIRENSTD_H
#define QUARN_RIRENSTD_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_STANDARD_RENDERER 12u

/* Execute ids. */
#define RI_EXECUTE_STDREN_FLAT 0xC0001u
#define RI_EXECUTE_STDREN_GOURAUD 0xC0002u
#define RI_EXECUTE_STDREN_PHONG 0xC0003u

/* Controls. */
#define RI_CONTROL_STDREN_FLAT_FIRST_CHECK 0xC0001u
#define RI_CONTROL_STDREN_FLAT_CHECK_INTERVAL 0xC0002u
#define RI_CONTROL_STDREN_GOURAUD_FIRST_CHECK 0xC0003u
#define RI_CONTROL_STDREN_GOURAUD_CHECK_INTERVAL 0xC0004u
#define RI_CONTROL_STDREN_PHONG_FIRST_CHECK 0xC0005u
#define RI_CONTROL_STDREN_PHONG_CHECK_INTERVAL 0xC0006u
#define RI_CONTROL_STDREN_SUPERSAMPLE 0xC000Eu
#define RI_CONTROL_STDREN_OUTPUT_FORMAT 0xC000Fu
#define RI_CONTROL_STDREN_MODE_WORD 0xC0012u
#define RI_CONTROL_STDREN_RAY_DEPTH_GENERAL 0xC0013u
#define RI_CONTROL_STDREN_RAY_THRESHOLD_GENERAL 0xC0014u
#define RI_CONTROL_STDREN_RAY_DEPTH_REFLECTED 0xC0015u
#define RI_CONTROL_STDREN_RAY_DEPTH_REFRACTED 0xC0016u
#define RI_CONTROL_STDREN_RAY_DEPTH_TRANSPARENCY 0xC0017u
#define RI_CONTROL_STDREN_RAY_THRESHOLD_REFLECTED 0xC0018u
#define RI_CONTROL_STDREN_RAY_THRESHOLD_REFRACTED 0xC0019u
#define RI_CONTROL_STDREN_RAY_THRESHOLD_TRANSPARENCY 0xC001Au

/* Output formats (values of control 0xC000F). */
#define RI_STDREN_FORMAT_RGB8 0xC0001u
#define RI_STDREN_FORMAT_RGB_DOUBLE 0xC0002u
#define RI_STDREN_FORMAT_RGB_DOUBLE_CLAMPED 0xC0003u
#define RI_STDREN_FORMAT_RGBA_DOUBLE_CLAMPED 0xC0004u
#define RI_STDREN_FORMAT_RGBA_DOUBLE 0xC0005u

/* Callbacks. */
#define RI_CALLBACK_STDREN_SCANLINE_OVERRIDE 0xC0001u
#define RI_CALLBACK_STDREN_PIXEL_WRITER 0xC0002u
#define RI_CALLBACK_STDREN_BACKGROUND_FILLER 0xC0003u
#define RI_CALLBACK_STDREN_RAY_FALLBACK 0xC0011u

/* Free lists of the scan-line engine. */
#define RI_FREELIST_SCAN_POLYGONS 0xC0001u
#define RI_FREELIST_SCAN_EDGES 0xC0002u
#define RI_FREELIST_SCAN_MODES 0xC0003u

/* Diagnostics (module 12). */
#define RI_DIAG_STDREN_CORRECTED 584
#define RI_DIAG_STDREN_POLYGON_ABOVE 1188
#define RI_DIAG_STDREN_COORDINATE_RANGE 1287
#define RI_STDREN_ERR_COORDINATE_RANGE 0x2000000Au

/* Scan-line override: (absolute pixel row, scan-line buffer). */
typedef RtStatus (*RtScanLineOutput)(RtInt32 row, void *buffer);
/* Pixel writer: (buffer position, colour) -> next position. */
typedef void *(*RtScanPixelWriter)(void *position, const RtDouble colour[3]);
/* Background-run filler: (buffer position, pixel count) -> next position. */
typedef void *(*RtScanBackgroundFiller)(void *position, RtInt32 count);

/* ---- The scan-line engine ---------------------------------------------------- */
typedef struct RtScanMode RtScanMode;
typedef struct RtScanPolygon RtScanPolygon;
typedef struct RtScanEdge RtScanEdge;

/* Scan-mode slot ids (callback slots and value slots are separate sets). */
#define RI_SCAN_CB_POLYGON_NEW 0xC0004u
#define RI_SCAN_CB_EDGE_SETUP 0xC0005u
#define RI_SCAN_CB_POLYGON_BEGIN 0xC0006u
#define RI_SCAN_CB_POLYGON_END 0xC0007u
#define RI_SCAN_CB_EDGE_VERTICES_UP 0xC0008u
#define RI_SCAN_CB_EDGE_VERTICES_DOWN 0xC0009u
#define RI_SCAN_CB_EDGE_INSERT 0xC000Au
#define RI_SCAN_CB_LINE_START 0xC000Bu
#define RI_SCAN_CB_IMAGE_BEGIN 0xC000Cu
#define RI_SCAN_CB_IMAGE_END 0xC000Du
#define RI_SCAN_CB_LINE_OUTPUT 0xC000Eu
#define RI_SCAN_CB_POLYGON_DISCARD 0xC000Fu
#define RI_SCAN_CB_PROGRESS 0xC0010u
#define RI_SCAN_VAL_DROP_EDGES 0xC0007u
#define RI_SCAN_VAL_NORMALS 0xC0008u
#define RI_SCAN_VAL_POLYGON_LIST 0xC0009u
#define RI_SCAN_VAL_EDGE_LIST 0xC000Au
#define RI_SCAN_VAL_BUFFER_WORD 0xC000Bu
#define RI_SCAN_VAL_SHADING_PASS 0xC000Cu
#define RI_SCAN_VAL_MODE_FLAG 0xC000Du
#define RI_SCAN_VAL_FIRST_CHECK 0xC0010u
#define RI_SCAN_VAL_CHECK_INTERVAL 0xC0011u

RI_API RtScanMode *RiScanModeCreate(void);
RI_API RtStatus RiScanModeDestroy(RtScanMode *mode);
RI_API RtStatus RiScanModeSetCallBack(RtScanMode *mode, RtNat32 slot, RtFunc function);
RI_API RtStatus RiScanModeSetValue(RtScanMode *mode, RtNat32 slot, const RtData *value);
RI_API RtStatus RiScanModeGetValue(RtScanMode *mode, RtNat32 slot, RtData *value);
/* Renders the current view through the scan mode. */
RI_API RtStatus RiScanRender(RtScanMode *mode);

/* ---- The module -------------------------------------------------------------- */
RI_API RtStatus RiEntryStandardRenderer(RtNat32 query, RtData *answer);
RI_API RtStatus RiStandardRendererExecute(RtNat32 id);
/* One channel quantised to a byte: <= 0 gives 0, >= 1 gives 255, else
 * trunc(255 v + 0.5). */
RI_API RtNat8 RiStandardRendererQuantise(RtDouble v);

RI_EXTERN_C_END

#endif
