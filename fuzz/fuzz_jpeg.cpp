// fuzz_jpeg.cpp - libFuzzer target: reads one JPEG file from memory through
// the JPEG driver's input test and input data, and decodes the same bytes
// through the in-memory JPEG codec, then as the kernel reads an image file
// (RiImageReadFromFile).
#include "fuzz_smi_jpeg.h"
#include "quarn/ridrvsmi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzzimage::readInput(fuzzimage::start(RiEntryDriverJpg, "ridrvjpg"), data, size, RiJpegImageDecodeFromMemory))
        fuzzimage::readAsFile(data, size, "input.jpg");
    return 0;
}
