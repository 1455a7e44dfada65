/*
 * filesize.cpp - the file size query of the system module's file services:
 * the size of a file named by its path or given as an open stream.
 *
 * The interface counts bytes in 32 bits. A file larger than that is refused
 * with a diagnostic rather than answered with a size wrapped modulo 4 GiB.
 */
#include <inttypes.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "quarn/risysfilesize.h"
#include "quarn/risystem.h"

namespace {

constexpr RtInt32 kDiagTooLarge = 1870; // file '%s' has %s bytes, beyond a 32-bit size

} // namespace

extern "C" {

RtStatus RiFileGetSize(const char *path, void *file, RtNat32 *size) {
    if (!size) return RI_ERR_BAD_ARG;
    *size = 0;
    struct stat status;
    if (file) {
        int descriptor = fileno(static_cast<FILE *>(file));
        if (descriptor < 0 || fstat(descriptor, &status) != 0) return RI_ERR_BAD_ARG;
    } else {
        if (!path || !*path || stat(path, &status) != 0) return RI_ERR_BAD_ARG;
    }
    if (status.st_size < 0) return RI_ERR_BAD_ARG;
    uint64_t bytes = static_cast<uint64_t>(status.st_size);
    if (bytes > UINT32_MAX) {
        char count[32];
        snprintf(count, sizeof count, "%" PRIu64, bytes);
        RiDiagnosticBegin(RI_ERR_BAD_ARG, kDiagTooLarge, RI_MODULE_SYSTEM);
        RiDiagnosticString(file ? "(open file)" : path);
        RiDiagnosticString(count);
        RiDiagnosticEnd();
        return RI_ERR_BAD_ARG;
    }
    *size = static_cast<RtNat32>(bytes);
    return RI_OK;
}

} // extern "C"
