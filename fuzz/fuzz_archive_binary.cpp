// fuzz_archive_binary.cpp - libFuzzer target: reads one binary archive from
// memory and from a file stream through the archive module's reader, with
// every module's archive types and the image codecs (raw, zlib, JPEG).
// The kernel runs across inputs: the tags a file's tag table declares are
// taken out of the tag manager after each input, and the kernel is
// restarted only every 16384 inputs (QUARN_FUZZ_RESTART) for the empty
// entries they leave in its table.
#include "fuzz_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned runs = 0;
    static const unsigned every = fuzz_archive::restartEvery();
    if (runs++ % every == 0) {
        if (runs > 1) RiSystemTerminate();
        fuzz_archive::start(2, nullptr);
    }
    fuzz_archive::readOne(data, size, 0);
    return 0;
}
