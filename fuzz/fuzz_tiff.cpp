// Fuzz target: the TIFF reader. The input is read as an image file through
// the kernel's image reading with LZW enabled; every answer is fine except a
// crash, a hang or an allocation beyond bounds.
#include <string.h>

#include "fuzz_image_reader.h"
#include "quarn/ridrvtif.h"

namespace {

// The driver answers no value for this control, so the layer's typed set
// refuses it: it is set through the driver's own handler.
void enableLzw() {
    RtDriver *tif = RiDriverFindFromName("ridrvtif");
    RtData on;
    memset(&on, 0, sizeof on);
    on.type = RI_TYPE_NAT32;
    on.u.n32 = 1;
    if (tif && tif->setControl) tif->setControl(RI_CONTROL_TIFF_ENABLE_LZW, &on);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzImageRead(RiEntryDriverTif, "fuzz.tif", data, size, enableLzw);
}
