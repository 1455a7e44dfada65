// fuzz_shader_source.cpp - libFuzzer target: compiles one shader table
// source with the files it includes. The input holds up to three files,
// separated by NUL bytes: the source "input.dat" and the files "inc1.dat"
// and "inc2.dat" beside it in the process's kit folder, which the source
// and each other may include by those names. The compiled table is written
// beside the source ("input.rob") when the compile succeeds.
//
// Include names come from the input: an input that names anything but a
// plain file name (a folder separator or a parent step) is passed over, so
// that nothing outside the kit folder is read.
#include <cstring>

#include "fuzz_kit.h"
#include "risesman/appearance/smshade.h"

namespace {

bool namesOnlyPlainFiles(const uint8_t *data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '/' || data[i] == '\\' || (data[i] == '.' && i + 1 < size && data[i + 1] == '.')) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16) || !namesOnlyPlainFiles(data, size) || !fuzz_kit::start()) return 0;
    // The files in turn; an include file the input does not hold is absent.
    const char *names[] = {"input.dat", "inc1.dat", "inc2.dat"};
    size_t at = 0;
    for (const char *name : names) {
        if (at > size) {
            fuzz_kit::remove(name);
            continue;
        }
        const void *nul = at < size ? std::memchr(data + at, 0, size - at) : nullptr;
        const size_t length = nul ? (size_t)((const uint8_t *)nul - (data + at)) : size - at;
        if (!fuzz_kit::write(name, length ? data + at : nullptr, length)) return 0;
        at += length + 1;
    }
    fuzz_kit::remove("input.rob");
    RiShaderTableCompile(fuzz_kit::Text(fuzz_kit::path("input.dat")));
    return 0;
}
