/*
 * ridrvps.h - the PostScript file driver "ridrvps" (kernel module 41): writes
 * one page of PostScript (or Encapsulated PostScript) into an open file.
 */
#ifndef QUARN_RIDRVPS_H
#define QUARN_RIDRVPS_H

#include "quarn/ridriver.h"

RI_EXTERN_C_BEGIN

#define RI_CONTROL_PS_EPS 0x290001u     /* RtBoolean: Encapsulated PostScript */
#define RI_CONTROL_PS_GREY 0x290002u    /* RtEnum: 1 grey rows, else colour rows */
#define RI_CONTROL_PS_CREATOR 0x290003u /* RtString: the creator text (not copied) */

/* The module's query function; also the driver's query procedure. */
RI_API RtStatus RiEntryDriverPs(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
