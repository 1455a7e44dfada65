// fuzz_entity.cpp - libFuzzer target: reads one entity file (an entity tree
// in an object stream or an archive: sessions with their views, scenes,
// materials, lights and every other entity kind, directories and their
// contents) the three ways a user's file is opened:
// - restored as an entity tree (what "open" does);
// - as the file of an archive entity, resolved (loaded) and released;
// - as the first part of the kit's library of ready-made entities, together
//   with a second part of the same content that is merged into it.
// The input is the content of files of the process's kit folder; whatever a
// read builds is destroyed again.
#include "fuzz_kit.h"
#include "risesman/core/smpredefined.h"
#include "risesman/tree/smentity.h"

namespace {

void restore() {
    if (RtEntity *e = RiEntityRestore(fuzz_kit::Text(fuzz_kit::path("input.ent")))) RiEntityDestroy(e);
}

void openAsArchive() {
    RtEntity *archive = RiEntityCreateArchive(fuzz_kit::Text("fuzz"), fuzz_kit::Text(fuzz_kit::path("input.ent")),
                                              nullptr);
    if (!archive) return;
    RiEntityResolveFull(archive);
    RiEntityDestroy(archive);
}

void openAsLibrary(const uint8_t *data, size_t size) {
    if (!fuzz_kit::write("archives/smlib001.sma", data, size) || !fuzz_kit::write("archives/smmat001.sma", data, size))
        return;
    RiPreDefinedArchiveOpen(RI_STARTUP_LIBRARY | RI_STARTUP_NO_LIBRARY_FILE);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20) || !fuzz_kit::start() || !fuzz_kit::write("input.ent", data, size)) return 0;
    fuzz_kit::ArchiveFormFor form(data, size);
    restore();
    // A restore may write a converted tree back over its file.
    if (!fuzz_kit::write("input.ent", data, size)) return 0;
    openAsArchive();
    openAsLibrary(data, size);
    return 0;
}
