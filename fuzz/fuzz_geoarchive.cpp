// fuzz_geoarchive.cpp - libFuzzer target: reads one geometry archive file
// (".smg") through the geometry archive reader: the input is the content of
// a file of the process's kit folder, read in whichever form it has (an
// object stream or an archive, the current layout or the older one). A
// session read back is made current by the read and destroyed here.
#include "fuzz_kit.h"
#include "quarn/rismg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20) || !fuzz_kit::start() || !fuzz_kit::write("input.smg", data, size)) return 0;
    fuzz_kit::ArchiveFormFor form(data, size);
    if (RtEntity *session = RiGeometryArchiveRead(fuzz_kit::Text(fuzz_kit::path("input.smg")))) {
        RiSessionSet(nullptr);
        RiEntityDestroy(session);
    }
    return 0;
}
