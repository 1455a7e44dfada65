// fuzz_shader_table.cpp - libFuzzer target: loads one compiled shader table
// ("shaders.rob", an object stream holding the table and its entries) as
// the session manager loads it at start-up: the table file of the process's
// kit folder, named as the table's file, replaces the table in memory.
#include "fuzz_kit.h"
#include "risesman/appearance/smshade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20) || !fuzz_kit::start() || !fuzz_kit::write("input.rob", data, size)) return 0;
    RiShaderTableSetFileName(fuzz_kit::Text(fuzz_kit::path("input.rob")));
    RiShaderTableLoad(0);
    return 0;
}
