// fuzz_archive_text.cpp - libFuzzer target: reads one text (XML) archive from
// memory and from a file stream through the archive module's text reader,
// driven by the project's expat-based parser, with every module's archive
// types. The kernel runs across inputs: the tags of unknown element names
// are taken out of the tag manager after each input, and the kernel is
// restarted only every 16384 inputs (QUARN_FUZZ_RESTART) for the empty
// entries they leave in its table.
#include "fuzz_archive.h"
#include "smaxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned runs = 0;
    static const unsigned every = fuzz_archive::restartEvery();
    if (runs++ % every == 0) {
        if (runs > 1) RiSystemTerminate();
        fuzz_archive::start(1, [] { SmaXmlInstall(); });
    }
    fuzz_archive::readOne(data, size, 1);
    return 0;
}
