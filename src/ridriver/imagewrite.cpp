// imagewrite.cpp - writing a kernel image as one named file through an
// image-file driver, so that a failed write never leaves a partial file
// under the target's name.
//
// File drivers write into a stream they are handed and never open, close or
// name files themselves; this is the opener's side: a temporary file next to
// the target, renamed over it only after the driver reported success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/rimemman.h"

namespace {

RtStatus setFile(RtDriver *driver, FILE *file) {
    RtData v;
    memset(&v, 0, sizeof v);
    v.type = RI_TYPE_GENERICPTR;
    v.u.ptr = file;
    return RiDriverSetControl(driver, RI_CONTROL_DRIVER_FILE, &v);
}

RtStatus drawImage(RtDriver *driver, RtImage *m) {
    RtStatus s = RiDriverDisplayBegin(driver);
    if (RI_STATUS_FAILED(s)) return s;
    RtStatus t = RiDriverImageType(driver, 2);
    if (t) {
        RiDriverDisplayEnd(driver);
        return t | RI_FAILED_BIT;
    }
    s = RiDriverImageBegin(driver, 0, (RtInt32)m->width - 1, 0, (RtInt32)m->height - 1);
    if (!RI_STATUS_FAILED(s)) {
        for (RtNat32 y = 0; y < m->height; ++y) {
            const RtNat8 *row = m->data + (size_t)y * m->rowSize;
            RtStatus r = m->bitsPerPixel == 24 ? RiDriverScanRGBNat8(driver, (RtInt32)y, row)
                                               : RiDriverScanRGBANat8(driver, (RtInt32)y, row);
            s |= r;
            if (RI_STATUS_FAILED(r)) break;
        }
        s |= RiDriverImageEnd(driver);
    }
    s |= RiDriverDisplayEnd(driver);
    return s;
}

} // namespace

extern "C" RtStatus RiImageWriteToFile(RtDriver *driver, RtImage *image, const char *path) {
    if (!driver || !image || !path || !*path) return RI_ERR_BAD_ARG;
    if (image->format != RI_IMAGE_FORMAT_RGB8 || (image->bitsPerPixel != 24 && image->bitsPerPixel != 32) ||
        !image->data || !image->width || !image->height || image->width > INT32_MAX ||
        image->height > INT32_MAX || (uint64_t)image->rowSize < (uint64_t)image->width * (image->bitsPerPixel / 8))
        return RI_ERR_BAD_ARG;
    const size_t n = strlen(path);
    char *temporary = (char *)RiAllocate(n + 8);
    if (!temporary) return RI_ERR_NO_MEMORY;
    memcpy(temporary, path, n);
    memcpy(temporary + n, ".XXXXXX", 8);
    int fd = mkstemp(temporary);
    if (fd >= 0) {
        // The finished file gets the permissions a plain create would give,
        // not the temporary file's private ones.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) {
            close(fd);
            unlink(temporary);
        }
        RiDeallocate(temporary);
        return RI_ERR_FAILURE;
    }
    RtStatus s = setFile(driver, file);
    if (!RI_STATUS_FAILED(s)) s = drawImage(driver, image);
    setFile(driver, nullptr);
    // The data must be on the disk before the name changes.
    if (fflush(file) != 0 || ferror(file) || fsync(fileno(file)) != 0) s |= RI_ERR_FAILURE;
    if (fclose(file) != 0) s |= RI_ERR_FAILURE;
    if (!RI_STATUS_FAILED(s) && rename(temporary, path) != 0) s |= RI_ERR_FAILURE;
    if (RI_STATUS_FAILED(s)) unlink(temporary);
    RiDeallocate(temporary);
    return s;
}
