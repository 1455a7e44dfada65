// fuzz_smi.cpp - libFuzzer target: reads one ".smi" file from memory through
// the ".smi" driver's input test and input data (records replayed into a
// kernel image through the in-memory image driver), then as the kernel reads
// an image file (RiImageReadFromFile).
#include "fuzz_smi_jpeg.h"
#include "quarn/ridrvsmi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzzimage::readInput(fuzzimage::start(RiEntryDriverSmi, "ridrvsmi"), data, size))
        fuzzimage::readAsFile(data, size, "input.smi");
    return 0;
}
