/*
 * riphotfile.h - photometric data files of the photometric shader library
 * (module 76): reading a luminaire's intensity table from IES LM-63 (1986,
 * 1991, 1995), CIE 102, CIBSE TM14, EULUMDAT and "kto" files into an
 * emission set, and writing an emission set as IES LM-63-1995, CIE 102,
 * CIBSE TM14 or EULUMDAT.
 *
 * Limits on what a file may hold (larger counts are refused as bad input):
 * at most RI_PHOTFILE_MAX_ANGLES angles an axis and RI_PHOTFILE_MAX_VALUES
 * intensities; angles and intensities must be finite.
 */
#ifndef QUARN_RIPHOTFILE_H
#define QUARN_RIPHOTFILE_H

#include "quarn/ribase.h"
#include "quarn/riemission.h"
#include "quarn/rigonio.h"

RI_EXTERN_C_BEGIN

/* Photometric file format code; the same codes choose the writers (where
 * every code other than 1, 2 and 3 writes IES LM-63-1995). */
typedef RtInt32 RtPhotometricFormat;
#define RI_PHOTOMETRIC_IES 0      /* IES LM-63-1991 or LM-63-1995 */
#define RI_PHOTOMETRIC_CIE 1      /* CIE 102-1993 */
#define RI_PHOTOMETRIC_CIBSE 2    /* CIBSE TM14 */
#define RI_PHOTOMETRIC_EULUMDAT 3 /* EULUMDAT (file extension "ldt") */
#define RI_PHOTOMETRIC_KTO 4      /* the "kto" layout (file extension "kto") */
#define RI_PHOTOMETRIC_IES86 5    /* IES LM-63-1986: every other file */

#define RI_PHOTFILE_MAX_ANGLES 10000u
#define RI_PHOTFILE_MAX_VALUES 10000000u

/* Reads a photometric file into a new emission set, exactly as read (not
 * pre-processed). On success *set receives the set, owned by the caller
 * (RiEmissionSetDestroy); on failure it receives null. Statuses:
 * 0x40000012 null argument, 0x40000002 file not opened or bad/short
 * content, 0x102 unsupported photometric type, 0x40000006 no memory,
 * 0x40000022 the angles do not make a set. */
RI_API RtStatus RiEmissionSetRead(const char *fileName, RtEmissionSet **set);

/* The loader behind RiEmissionSetRead and the goniometric lights. With a
 * light, the light's own file name is read, its old user data (when there is
 * any) is released through its free function and the new set becomes its
 * pre-processed user data, with the lamp flux and frame updated; without a
 * light the set goes to *set (null on failure). *format, when not null,
 * receives the detected format code (5 before detection). */
RI_API RtStatus RiPhotometricFileLoad(RtGonioLight *light, const char *fileName, RtEmissionSet **set,
                                      RtBoolean createOnly, RtPhotometricFormat *format);

/* Writes set as a photometric file of the given format. The file is written
 * under a temporary name beside fileName and renamed over it only when
 * complete: a failure leaves no file and leaves an existing file untouched.
 * Statuses: 0x40000012 null set or name, or a set the format cannot hold
 * (Type B in CIBSE TM14, Type A or B in EULUMDAT, a pre-processed Type A or
 * B set in any format); 0x40000002 the file cannot be written, an EULUMDAT
 * name without a three-character extension, or a set without the angle
 * array its counts call for. */
RI_API RtStatus RiEmissionSetWrite(RtEmissionSet *set, const char *fileName, RtPhotometricFormat format);

RI_EXTERN_C_END

#endif
