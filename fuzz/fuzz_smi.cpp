// fuzz_smi.cpp - libFuzzer target: reads one ".smi" file from memory through
// the ".smi" driver's input test and input data (records replayed into a
// kernel image through the in-memory image driver).
#include "fuzz_smi_jpeg.h"
#include "quarn/ridrvsmi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzimage::readInput(fuzzimage::start(RiEntryDriverSmi, "ridrvsmi"), data, size);
    return 0;
}
