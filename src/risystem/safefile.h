/*
 * safefile.h - crash-safe saves: a file opened for writing from the start
 * ("wb", "wb+") is written into a temporary file in the target's folder and
 * takes the target's name only when it is closed whole.
 *
 * The stream handed out is an ordinary FILE * (a stdio cookie stream over the
 * temporary's descriptor): writes, reads, seeks, flushes and closes work as
 * on any stream, and fclose and RiFileClose both finish the save. Closing
 * syncs the data, renames the temporary over the target and syncs the
 * folder. The save is dropped instead (temporary removed, the old target left
 * as it was) when a write, flush or sync failed or when the writer gave the
 * save up with RiSysSafeFileAbandon; the close then answers failure. A process
 * killed mid-save leaves the target as it was (and a stray temporary).
 *
 * Only regular files (or names not there yet) are saved this way: devices,
 * pipes and the like are opened directly, and so is a target whose folder
 * refuses a new file (the save is then made in place, as a plain open would).
 * A symbolic link is followed: the file it names is replaced.
 *
 * Internal to the kernel; not part of the public interface.
 */
#ifndef QUARN_SAFEFILE_H
#define QUARN_SAFEFILE_H

#include <stdio.h>

#include "quarn/ribase.h"

RI_EXTERN_C_BEGIN

/* Opens path with mode as fopen would; a truncating write mode ("w", "wb",
 * "w+", "wb+", "w+b") on a regular or missing file gives a crash-safe save.
 * Null (errno set) when the file cannot be opened. */
RI_API FILE *RiSysSafeFileOpen(const char *path, const char *mode);

/* Gives a pending save up: its close removes the temporary, leaves the target
 * untouched and answers failure. Harmless for any other file or null. */
RI_API void RiSysSafeFileAbandon(void *file);

/* 1 when file is a save still pending (opened by RiSysSafeFileOpen as a
 * crash-safe save and not closed), else 0. */
RI_API RtInt32 RiSysSafeFileIsPending(void *file);

RI_EXTERN_C_END

#endif
