// fuzz_smi_jpeg.h - shared body of the image-file reader fuzz targets: a
// kernel with the driver module and one image-file driver, the input read
// from memory through that driver's input test and input data as the
// kernel's image reading does. Any input must end in a status without a
// crash, a hang or an unbounded allocation.
#ifndef QUARN_FUZZ_SMI_JPEG_H
#define QUARN_FUZZ_SMI_JPEG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

namespace fuzzimage {

// Images larger than this are not allocated here (the kernel's own limit is
// far larger and only slows the fuzzing down).
constexpr uint64_t MAX_PIXELS = 1u << 22;

inline void quiet(RtStatus, RtInt32, RtModuleId, RtInt32, const RtData *) {}

inline RtDriver *start(RtModuleEntry entry, const char *name) {
    static RtDriver *driver = nullptr;
    if (!driver) {
        RiSystemInitialise();
        RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)quiet);
        RiSystemStart();
        RiInstallModule(RiEntryDriver);
        RiInstallModule(entry);
        RiSystemStart();
        driver = RiDriverFindFromName(name);
    }
    return driver;
}

// Reads the input through the driver; with a decoder of memory, decodes the
// input into an image of the size the input test found as well.
inline void readInput(RtDriver *driver, const uint8_t *data, size_t size,
                      RtStatus (*decode)(const void *, RtNat32, RtImage *) = nullptr) {
    if (!driver || !size) return;
    FILE *file = fmemopen((void *)data, size, "rb");
    if (!file) return;
    RtImage *image = RiImageCreate();
    if (!image) {
        fclose(file);
        return;
    }
    image->file = file;
    RtDrvOpImage test = (RtDrvOpImage)driver->slot[RI_DRIVER_SLOT(RI_DRIVER_INPUT_TEST)];
    RtDrvOpImage input = (RtDrvOpImage)driver->slot[RI_DRIVER_SLOT(RI_DRIVER_INPUT_DATA)];
    if (test(image) == 0 && (uint64_t)image->width * image->height <= MAX_PIXELS &&
        RiImageAllocateData(image) == 0) {
        input(image);
        if (decode) {
            memset(image->data, 0, (size_t)image->rowSize * image->height);
            decode(data, (RtNat32)size, image);
        }
    }
    image->file = nullptr;
    RiImageDestroy(image);
    fclose(file);
}

} // namespace fuzzimage

#endif
