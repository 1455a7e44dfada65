/*
 * risysfile.h - file services of the system module: opening, closing and
 * searching files through three replaceable callbacks (system callbacks
 * 0x10012 open, 0x10013 close, 0x10014 search), plus small helpers.
 *
 * A file is the C runtime's stream (FILE *) handed around as void *. A context
 * word travels with every open so that a replacement open can tell opens
 * apart; the default open clears it after each use.
 */
#ifndef QUARN_RISYSFILE_H
#define QUARN_RISYSFILE_H

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Open flags: the low four bits choose the mode. */
#define RI_FILE_READ 0x1u    /* "rb" */
#define RI_FILE_WRITE 0x2u   /* "wb" */
#define RI_FILE_APPEND 0x3u  /* "ab" */
#define RI_FILE_MODE_MASK 0xFu
#define RI_FILE_QUIET 0x10u  /* no diagnostic when the open fails */
#define RI_FILE_UPDATE 0x20u /* adds "+" to the mode */

/* Signatures of the three callbacks. */
typedef void *(*RtFileOpenFunc)(const char *path, RtNat32 flags, RtNat32 context);
typedef RtStatus (*RtFileCloseFunc)(void *file);
/* Looks name up: the bare name (when tryName is set or the list is empty),
 * then each ';'-separated element of list followed by '/' and the name.
 * *found is the path that opened, or null; 0 in both cases. */
typedef RtStatus (*RtFileSearchFunc)(const char *name, const char *list, const char **found, RtInt32 tryName);

/* Opens through the open callback with the stored context word (0 while the
 * file services are not set up). Null or empty path: null, no callback. */
RI_API void *RiFileOpen(const char *path, RtNat32 flags);
/* As RiFileOpen with the given context word. */
RI_API void *RiFileOpenExtended(const char *path, RtNat32 flags, RtNat32 context);
/* Status of the close callback; 2 when there is none. */
RI_API RtStatus RiFileClose(void *file);
/* Status of the search callback; 2 when there is none. With the default
 * search, *found is owned by the file services and lives until the next
 * search (or until the system module stops). */
RI_API RtStatus RiFileSearch(const char *name, const char *list, const char **found, RtInt32 tryName);
/* 0 after flushing; 0x20000012 for a null file or when the flush fails. */
RI_API RtStatus RiFileFlush(void *file);
/* 0, or 0x20000012 when the directory cannot be made (it exists already,
 * its parent is missing, or the path is empty). */
RI_API RtStatus RiDirectoryCreate(const char *path);
/* Stores the context word for the next open (only once the file services are
 * set up); RiFileGetContext answers it (0 before set-up). */
RI_API void RiFileSetContext(RtNat32 context);
RI_API RtNat32 RiFileGetContext(void);
/* A new copy of path (from RiAllocate, freed by the caller with RiDeallocate)
 * with every backslash turned into a slash; null when the path holds no
 * backslash, is null, or memory fails. */
RI_API char *RiFilePathNormalise(const char *path);

RI_EXTERN_C_END

#endif
