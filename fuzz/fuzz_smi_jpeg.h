// fuzz_smi_jpeg.h - shared body of the image-file reader fuzz targets: a
// kernel with the driver module and one image-file driver, the input read
// from memory through that driver's input test and input data as the
// kernel's image reading does; an input the driver takes as a small enough
// image is read again as the kernel reads image files. Any input must end in a status without a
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
// far larger and only slows the fuzzing down: a JPEG decoder fills the rows
// a cut-short input lacks, and a record's fill covers the whole image, so an
// input's time grows with the area its header claims; a million pixels take
// the readers' every path).
constexpr uint64_t MAX_PIXELS = 1u << 20;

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
// input into an image of the size the input test found as well. True when
// the driver's input test took the input as an image small enough to read.
inline bool readInput(RtDriver *driver, const uint8_t *data, size_t size,
                      RtStatus (*decode)(const void *, RtNat32, RtImage *) = nullptr) {
    if (!driver || !size) return false;
    FILE *file = fmemopen((void *)data, size, "rb");
    if (!file) return false;
    RtImage *image = RiImageCreate();
    if (!image) {
        fclose(file);
        return false;
    }
    bool small = false;
    image->file = file;
    RtDrvOpImage test = (RtDrvOpImage)driver->slot[RI_DRIVER_SLOT(RI_DRIVER_INPUT_TEST)];
    RtDrvOpImage input = (RtDrvOpImage)driver->slot[RI_DRIVER_SLOT(RI_DRIVER_INPUT_DATA)];
    if (test(image) == 0 && (uint64_t)image->width * image->height <= MAX_PIXELS &&
        RiImageAllocateData(image) == 0) {
        small = true;
        input(image);
        if (decode) {
            memset(image->data, 0, (size_t)image->rowSize * image->height);
            decode(data, (RtNat32)size, image);
        }
    }
    image->file = nullptr;
    RiImageDestroy(image);
    fclose(file);
    return small;
}

// Reads the input as the kernel reads an image file of the given name
// (RiImageReadFromFile on the open file): the driver is chosen by the
// name's suffix and its input test.
inline void readAsFile(const uint8_t *data, size_t size, const char *name) {
    FILE *file = fmemopen((void *)data, size, "rb");
    if (!file) return;
    if (RtImage *image = RiImageReadFromFile(file, name)) {
        image->file = nullptr;
        RiImageDestroy(image);
    }
    fclose(file);
}

} // namespace fuzzimage

#endif
