/*
 * ridrvwpp.h - the printer driver (module 78, "ridrvwpp"): puts a rendered
 * picture and line drawings on printed pages through a printer device
 * context.
 *
 * Stand-alone (the driver module's MODE 0 at the start) it prints to the
 * default printer and runs the document and its pages itself: a document
 * from DisplayBegin to DisplayEnd, a page from ImageBegin to ImageEnd.
 * Embedded (any other mode) the caller hands it a printer device context
 * (RI_CONTROL_DRIVER_PRINTER_DC) and runs the document and pages itself.
 */
#ifndef QUARN_RIDRVWPP_H
#define QUARN_RIDRVWPP_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Controls of this driver only. */
#define RI_CONTROL_DRIVER_PRINTER_DC 0x1A0027u       /* RtGenericPtr: the caller's printer DC */
#define RI_CONTROL_DRIVER_PAGE_XOFFSET 0x1A0028u     /* RtInt32 */
#define RI_CONTROL_DRIVER_PAGE_YOFFSET 0x1A0029u     /* RtInt32 */
#define RI_CONTROL_DRIVER_PRINTABLE_HEIGHT 0x1A002Au /* RtNat32, read only */
#define RI_CONTROL_DRIVER_PRINTABLE_WIDTH 0x1A002Bu  /* RtNat32, read only */
#define RI_CONTROL_DRIVER_PRINT_SCALE 0x1A002Cu      /* RtFloat: printer pixels per unit, whatever the units */

RI_API RtStatus RiEntryDriverWpp(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
