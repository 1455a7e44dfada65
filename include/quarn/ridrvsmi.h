/*
 * ridrvsmi.h - the image-file driver "ridrvsmi" (module 28) of the kit's own
 * tagged image format ".smi", and the JPEG image-file driver "ridrvjpg"
 * (module 79) with its controls.
 *
 * Both write into a file stream (FILE *) that the caller opened and handed
 * over through RI_CONTROL_DRIVER_FILE; they never open or close files. They
 * read files through the kernel's image reading (RiImageReadFromFile), which
 * picks them by the file suffix and their input test. The in-memory JPEG
 * codec (RiJpegImageEncodeToMemory, RiJpegImageDecodeFromMemory) is declared
 * in riimage.h.
 */
#ifndef QUARN_RIDRVSMI_H
#define QUARN_RIDRVSMI_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

#define RI_MODULE_DRIVER_SMI 28u
#define RI_MODULE_DRIVER_JPG 79u

RI_API RtStatus RiEntryDriverSmi(RtNat32 query, RtData *answer);
RI_API RtStatus RiEntryDriverJpg(RtNat32 query, RtData *answer);

/* Controls of the JPEG module (kernel controls of module 79, also answered
 * by the driver's own control procedure). */
#define RI_CONTROL_JPEG_QUALITY 0x4F0001u   /* RtNat32 0..100 (larger values become 100), default 85 */
#define RI_CONTROL_JPEG_SMOOTHING 0x4F0002u /* RtNat32 0..100 (larger values become 100), default 0 */
#define RI_CONTROL_JPEG_REWIND 0x4F0003u    /* RtBoolean: rewind the file at each image begin, default true */

/* Callback ids of the JPEG module that answer the in-memory codec. */
#define RI_CALLBACK_JPEG_DECODE_FROM_MEMORY 0x4F0400u
#define RI_CALLBACK_JPEG_ENCODE_TO_MEMORY 0x4F0401u

RI_EXTERN_C_END

#endif
