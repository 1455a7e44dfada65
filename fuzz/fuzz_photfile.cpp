// fuzz_photfile.cpp - libFuzzer target: the photometric file readers. The
// first input byte chooses the layout; the rest becomes a scratch file read
// through RiEmissionSetRead:
//   0 IES LM-63-1995 (the identification line is put in front),
//   1 CIE 102 (likewise), 2 CIBSE TM14 (likewise), 3 EULUMDAT (".ldt"),
//   4 "kto" (".kto"), 5 IES LM-63-1986 (the rest as it stands).
// A set that is read is written back in the same layout family and read
// again, so the writers see every table the readers accept.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "quarn/riemission.h"
#include "quarn/riphotfile.h"
#include "quarn/rishpro.h"
#include "quarn/ridriver.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"

namespace {

bool start() {
    // The kernel as a host starts it: the driver module, then every module
    // in the host's order (the library's start needs the shading core).
    RiSystemInitialise();
    RiSystemStart();
    RiInstallModule(RiEntryDriver);
    RiSystemStart();
    RiKernelInstallModules();
    return RiModuleIsInitialised(76, 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = start();
    if (!started || size == 0) return 0;
    static const char *const prefixes[] = {"IESNA:LM-63-1995\n", "CIEF=fuzz\n", "CIBSE/1\n", "", "", ""};
    static const char *const extensions[] = {".ies", ".cie", ".tm14", ".ldt", ".kto", ".ies"};
    static const RtPhotometricFormat writers[] = {0, 1, 2, 3, 0, 0};
    const unsigned layout = data[0] % 6;
    static const std::string folder = [] {
        char name[] = "/tmp/fuzz_photfile_XXXXXX";
        const char *made = mkdtemp(name);
        return std::string(made ? made : "/tmp") + "/";
    }();
    const std::string path = folder + "input" + extensions[layout];
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fputs(prefixes[layout], f);
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);

    RtEmissionSet *set = nullptr;
    if (RiEmissionSetRead(path.c_str(), &set) == 0 && set) {
        const std::string again = folder + "again" + extensions[writers[layout] == 3 ? 3 : 0];
        if (RiEmissionSetWrite(set, again.c_str(), writers[layout]) == 0) {
            RtEmissionSet *back = nullptr;
            if (RiEmissionSetRead(again.c_str(), &back) == 0) RiEmissionSetDestroy(back);
        }
        RiEmissionSetDestroy(set);
    }
    remove(path.c_str());
    return 0;
}
