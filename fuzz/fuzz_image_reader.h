// Shared body of the image-file reader fuzz targets: a kernel with the driver
// module and one image-file driver, and the input read as an image file of
// the given name through the driver module. `prepare`, when given, runs
// once after the start (a driver's own settings).
#ifndef QUARN_FUZZ_IMAGE_READER_H
#define QUARN_FUZZ_IMAGE_READER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

inline int fuzzImageRead(RtModuleEntry entry, const char *name, const uint8_t *data, size_t size,
                         void (*prepare)() = nullptr) {
    static bool started = false;
    if (!started) {
        RiSystemInitialise();
        RiInstallModule(RiEntryDriver);
        RiInstallModule(entry);
        RiSystemStart();
        if (prepare) prepare();
        started = true;
    }
    FILE *file = fmemopen(nullptr, size + 1, "w+");
    if (!file) return 0;
    if (size) fwrite(data, 1, size, file);
    fflush(file);
    // The stream's end is the last byte written: the input's end.
    rewind(file);
    RtImage *image = RiImageReadFromFile(file, name);
    if (image) RiImageDestroy(image);
    fclose(file);
    return 0;
}

#endif
