// Fuzz target: the TGA reader. The input is read as the file "input.tga"
// through the driver module, so the TGA driver's header test and every pixel
// reader run on it.
#include "fuzz_image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzImageRead(RiEntryDriverTga, "input.tga", data, size);
}
