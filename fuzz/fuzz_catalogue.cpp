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
#include "risesman/core/smint.h"
#include "risesman/core/smstart.h"


namespace {

RtInt32 notHandled(RtEntity *, RtNat32, RtInt32, RtConstGString, RtData *, va_list) { return RI_REPLY_NOT_HANDLED; }

// The folder of the catalogue file, made once and removed at exit.
char folderPath[64];
char filePath[96];

void removeFolder() {
    remove(filePath);
    rmdir(folderPath);
}

// In memory where the system has a memory file system (the input is
// written over the same file again and again), else under /tmp.
const char *folder() {
    if (!folderPath[0]) {
        char shared[] = "/dev/shm/quarn_fuzz_catalogue_XXXXXX", temporary[] = "/tmp/quarn_fuzz_catalogue_XXXXXX";
        const char *made = mkdtemp(shared);
        if (!made) made = mkdtemp(temporary);
        if (!made) return nullptr;
        const char *pattern = made;
        snprintf(folderPath, sizeof folderPath, "%s", pattern);
        snprintf(filePath, sizeof filePath, "%s/fuzzed", pattern);
        atexit(removeFolder);
    }
    return folderPath;
}

RtMessageCatalogue *catalogue; // null while the kernel is not running

// Starts the kernel with the session manager as the tests' fixture does.
bool start() {
    if (catalogue) return true;
    if (!folder()) return false;
    RiSystemInitialise();
    RiSystemStart();
    if (smInstallWithRequiredModules() != RI_OK || !smState) return false;
    RtData callback{};
    callback.type = RI_TYPE_FUNC;
    callback.u.func = (RtFunc)notHandled;
    RiControlSet(0x170003u, &callback);
    RiApplicationModifyPathBody(0, folder(), 1, nullptr);
    catalogue = RiMessageCatalogueCreate(9, 11, 12, "fuzzed", 0);
    return catalogue != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!start()) return 0;
    FILE *file = fopen(filePath, "wb");
    if (!file) return 0;
    fwrite(data, 1, size, file);
    fclose(file);

    RiMessageCatalogueLoad(catalogue, nullptr);
    // Room for the longest text in any encoding.
    alignas(8) char buffer[RI_MESSAGE_TEXT_SIZE * 8];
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
    // A "string-type" line switched the encoding for the whole process, and
    // texts kept in the one before no longer read right: start afresh.
    if (RiGStringGetEncoding() != RI_GSTRING_SINGLE) {
        RiSystemTerminate();
        catalogue = nullptr;
    }
    return 0;
}
