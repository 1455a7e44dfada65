// Fuzz target: the TIFF reader. The input is read as an image file through
// the kernel's image reading with LZW enabled; every answer is fine except a
// crash, a hang or an allocation beyond bounds.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "quarn/ridriver.h"
#include "quarn/ridrvtif.h"
#include "quarn/riimage.h"
#include "quarn/risystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        RiSystemInitialise();
        RiInstallModule(RiEntryDriver);
        RiInstallModule(RiEntryDriverTif);
        RiSystemStart();
        RtDriver *tif = RiDriverFindFromName("ridrvtif");
        RtData on;
        memset(&on, 0, sizeof on);
        on.type = RI_TYPE_NAT32;
        on.u.n32 = 1;
        if (tif) RiDriverSetControl(tif, RI_CONTROL_TIFF_ENABLE_LZW, &on);
        started = true;
    }
    if (size == 0) return 0;
    FILE *file = fmemopen((void *)data, size, "rb");
    if (!file) return 0;
    RtImage *image = RiImageReadFromFile(file, "fuzz.tif");
    if (image) RiImageDestroy(image);
    fclose(file);
    return 0;
}
