// fuzz_archive_text.cpp - libFuzzer target: reads one text (XML) archive from
// memory and from a file stream through the archive module's text reader,
// driven by the project's expat-based parser, with every module's archive
// types. Unknown element names stay in the tag manager (bounded per
// document), so the kernel is restarted every 256 inputs.
#include "fuzz_archive.h"
#include "smaxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned runs = 0;
    if (runs++ % 256 == 0) {
        if (runs > 1) RiSystemTerminate();
        fuzz_archive::start(1, [] { SmaXmlInstall(); });
    }
    fuzz_archive::readOne(data, size, 1);
    return 0;
}
