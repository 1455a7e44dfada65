/*
 * risysfilesize.h - the size of a file, named by its path or given as a
 * file opened with RiFileOpen.
 */
#ifndef QUARN_RISYSFILESIZE_H
#define QUARN_RISYSFILESIZE_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Sets *size to the size in bytes of the open file (the runtime's stream
 * RiFileOpen answers) or, when file is null, of the file at path; the open
 * file takes precedence and the path is then not looked at. 0 on success.
 * 0x20000012 with *size 0 when there is neither a file nor a non-empty
 * path, when the file's status cannot be had (no such file, no access, a
 * closed descriptor), when size is null, and - with diagnostic 1870 - when
 * the file holds more bytes than a 32-bit size can count. */
RI_API RtStatus RiFileGetSize(const char *path, void *file, RtNat32 *size);

RI_EXTERN_C_END

#endif
