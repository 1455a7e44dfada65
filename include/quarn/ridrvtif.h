/*
 * ridrvtif.h - the TIFF file driver "ridrvtif" (kernel module 40): writes the
 * image sent to it into an open file as a baseline little-endian RGB TIFF
 * file, and reads TIFF files into kernel images through RiImageRead.
 */
#ifndef QUARN_RIDRVTIF_H
#define QUARN_RIDRVTIF_H

#include "quarn/ridriver.h"

RI_EXTERN_C_BEGIN

/* Control 0x280001: only the value 1 is taken; it has no other effect. */
#define RI_CONTROL_TIFF_OPTION 0x280001u
/* Any value; non-zero lets the reader decode LZW-compressed files. Set only. */
#define RI_CONTROL_TIFF_ENABLE_LZW 0x280002u

/* The module's query function; also the driver's query procedure. */
RI_API RtStatus RiEntryDriverTif(RtNat32 query, RtData *answer);

RI_EXTERN_C_END

#endif
