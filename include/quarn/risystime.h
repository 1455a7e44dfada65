/*
 * risystime.h - small services of the system module: the kernel's scene time,
 * date texts and seconds, byte-order discovery and conversion, a heap sort of
 * pointer arrays, a printf-style formatter into a shared kernel buffer, an
 * assertion that reports through the diagnostics, and the kernel's memory
 * alignment.
 */
#ifndef QUARN_RISYSTIME_H
#define QUARN_RISYSTIME_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Status ORed into RiByteOrderEnquire's answer when a byte of the test values
 * could not be placed unambiguously. */
#define RI_BYTE_ORDER_AMBIGUOUS 0x20000122u
/* Most bytes RiByteOrderConvert moves. */
#define RI_BYTE_ORDER_MAX_BYTES 16u
/* Alignment in bytes of kernel memory blocks. */
#define RI_MEMORY_ALIGNMENT 8u

/* ---- Kernel time ------------------------------------------------------------- */

/* Stores the time at which time-dependent objects are evaluated; answers 0.
 * The time is 0 at every system start. Control 0x1000D answers its address. */
RI_API RtStatus RiTimeSet(RtDouble time);
RI_API RtDouble RiTimeGet(void);

/* ---- Dates ----------------------------------------------------------------- */

/* Seconds since the epoch of 23:59:59 local time on the date the text gives,
 * or -1 when the text cannot be read (diagnostic 1240). Two forms are read:
 * "day/month/year" (also split at ':' and '-'; starts with a digit) and
 * "Mon day year" (the first three letters of an English month name, exact
 * case). Years of 1900 and later are taken as they stand, years below 100 as
 * 2000 + year, years 100 to 1899 as years since 1900. The text is only read.
 * Because -1 is also the answer for 23:59:59 on 31 December 1969 in a zone
 * at UTC, callers that need to tell the two apart use
 * RiTimeConvertDateExtended. */
RI_API RtDouble RiTimeConvertDate(const char *text);
/* As RiTimeConvertDate, answering 0 and the seconds in *seconds, or
 * 0x20000012 (diagnostic 1240) with *seconds set to -1 when the text cannot be
 * read or names no real calendar date; 0x20000012 (diagnostic 1242) when
 * seconds is null. */
RI_API RtStatus RiTimeConvertDateExtended(const char *text, RtDouble *seconds);
/* The C runtime's standard date text ("Www Mmm dd hh:mm:ss yyyy\n") of the
 * time, truncated to whole seconds, in local time. The text lives in the
 * runtime's shared buffer and is overwritten by the next call. Null (and
 * diagnostic 1241) when the time cannot be shown as a date. */
RI_API const char *RiTimeGetString(RtDouble time);

/* ---- Byte order -------------------------------------------------------------- */

/* size must be 4. Sets *count to 8 and positions[0..7] to the memory position
 * of each byte of a 64-bit value, least significant first (0 to 7 on a
 * little-endian processor). 0x20000012 (diagnostic 1242) for another size
 * (then *count is 0) or a missing output; RI_BYTE_ORDER_AMBIGUOUS ORed in when
 * a byte could not be placed (the first candidate is kept). */
RI_API RtStatus RiByteOrderEnquire(RtNat32 size, RtNat32 *count, RtNat32 *positions);
/* Moves a value of count bytes from one layout to another: for each rank i
 * below count the byte source[from[i]] goes to destination[to[i]]. Source and
 * destination may be the same. Missing arguments 0x20000012, count above 16
 * 0x20000102 (ORed when both apply), a position not below count 0x20000012;
 * nothing is moved on any failure (diagnostic 1242). */
RI_API RtStatus RiByteOrderConvert(const RtNat32 *from, const RtNat32 *to, RtNat32 count, const void *source,
                                   void *destination);

/* ---- Sorting ----------------------------------------------------------------- */

/* Answers non-zero when a belongs after b. */
typedef RtInt32 (*RtHeapSortRanksAbove)(void *a, void *b);

/* Sorts array[1] to array[count] in place (array[0] is not used, so the array
 * holds count + 1 entries) so that no element is followed by one that ranks
 * below it. Not stable. Counts 0 and 1 change nothing. Answers 0;
 * 0x20000012 (diagnostic 1242) for a missing array or comparison when
 * count is 2 or more. */
RI_API RtStatus RiHeapSort(void **array, RtNat32 count, RtHeapSortRanksAbove ranksAbove);

/* ---- Text, assertions, alignment --------------------------------------------- */

/* Formats with the standard printf rules into the kernel's shared text buffer
 * and answers the buffer, which the next call overwrites (its address may
 * change when a longer text needs a larger buffer). Arguments may point into
 * the buffer itself. A null format answers the empty text. */
RI_API const char *RiTextFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Emits diagnostic 100 (debug status 0x10000000, module 1) with the text and
 * the line; answers 0x10000000. Never fails the caller. */
RI_API RtStatus RiAssert(const char *text, RtInt32 line);
/* 8. */
RI_API RtNat32 RiAlignmentGet(void);

RI_EXTERN_C_END

#endif
