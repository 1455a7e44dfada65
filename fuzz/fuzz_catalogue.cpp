// Fuzz target: the session manager's message catalogue reader. The input is
// written to a catalogue file in a folder of its own on path list 0, loaded
// into a catalogue of the main catalogue's shape, and a few ids are looked
// up; the input is also parsed as a name id. Every directive (includes of
// the file itself and of missing files among them), escape and line form is
// exercised. Notifications are answered "not handled", so a missing file
// never waits for standard input.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "quarn/ridriver.h"
#include "quarn/risesman.h"
#include "quarn/risystem.h"
#include "risesman/smint.h"

extern "C" {
RtStatus RiEntryView(RtNat32, RtData *);
RtStatus RiEntryDriverJpg(RtNat32, RtData *);
RtStatus RiEntryObject(RtNat32, RtData *);
RtStatus RiEntrySMAIO(RtNat32, RtData *);
}

namespace {

RtInt32 notHandled(RtEntity *, RtNat32, RtInt32, RtConstGString, RtData *, va_list) { return RI_REPLY_NOT_HANDLED; }

std::string folder;
RtMessageCatalogue *catalogue;

bool start() {
    RiSystemInitialise();
    RiSystemStart();
    RiInstallModule(RiEntryDriver);
    RiInstallModule(RiEntrySMAIO);
    RiInstallModule(RiEntryView);
    RiInstallModule(RiEntryDriverJpg);
    RiInstallModule(RiEntryObject);
    RiInstallModule(RiEntrySessionManager);
    if (RiSystemStart() != RI_OK || !smState) return false;
    RtData callback{};
    callback.type = RI_TYPE_FUNC;
    callback.u.func = (RtFunc)notHandled;
    RiControlSet(0x170003u, &callback);
    char pattern[] = "/tmp/quarn_fuzz_catalogue_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    folder = pattern;
    atexit([] {
        remove((folder + "/fuzzed").c_str());
        rmdir(folder.c_str());
    });
    RiApplicationModifyPathBody(0, folder.c_str(), 1, nullptr);
    catalogue = RiMessageCatalogueCreate(9, 11, 12, "fuzzed", 0);
    return catalogue != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    if (!started) return 0;
    const std::string path = folder + "/fuzzed";
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    RiMessageCatalogueLoad(catalogue, nullptr);
    char buffer[RI_MESSAGE_TEXT_SIZE];
    const RtInt32 ids[] = {0, 1, 2, 5, 12, 55, 511, 512, 4012, 8007, 12288, 20480, 0x7FFFFFFF};
    for (RtInt32 id : ids) RiMessageCatalogueLookup(catalogue, id, buffer);
    RiMessageIdGetGStringBody(RI_CATALOGUE_MAIN, 55, buffer);

    // The input as an entity name that may hold a name id.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.push_back('\0');
    text.push_back('\0');
    const void *named = nullptr, *rest = nullptr;
    if (RiGStringGetEncoding() == RI_GSTRING_SINGLE) {
        const RtInt32 id = RiMessageNameIdParse(text.c_str(), &named, &rest);
        if (id && named) {
            char made[RI_MESSAGE_NAME_ID_SIZE];
            RiMessageNameIdMake(named, id, made);
        }
    }
    // A "string-type" line switches the encoding for the whole process.
    RiGStringSetEncoding(RI_GSTRING_SINGLE);
    return 0;
}
