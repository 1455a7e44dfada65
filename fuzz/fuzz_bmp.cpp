// Fuzz target: the BMP reader. The input is read as the file "input.bmp"
// through the driver module, so the BMP driver's header test and every
// decoder run on it.
#include "fuzz_image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzImageRead(RiEntryDriverBmp, "input.bmp", data, size);
}
