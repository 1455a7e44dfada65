// fuzz_archive_binary.cpp - libFuzzer target: reads one binary archive from
// memory through the archive module's reader, image content included (the
// raw and zlib codecs). Unknown tags a file's tag table declares stay in the
// tag manager (bounded per file), so the kernel is restarted every 256 inputs.
#include "fuzz_archive.h"
#include "quarn/riimage.h"
#include "rismaio/smaint.h"

namespace {

void codecs() {
    RiSMAImageCodecSet(1, (RtFunc)RiImageCodecRawEncode, (RtFunc)RiImageCodecRawDecode);
    RiSMAImageCodecSet(2, (RtFunc)RiImageCodecZlibEncode, (RtFunc)RiImageCodecZlibDecode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static unsigned runs = 0;
    if (runs++ % 256 == 0) {
        if (runs > 1) RiSystemTerminate();
        fuzz_archive::start(codecs);
    }
    fuzz_archive::readOne(data, size, 0);
    return 0;
}
