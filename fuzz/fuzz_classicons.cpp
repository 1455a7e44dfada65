// fuzz_classicons.cpp - libFuzzer target: loads the kit's class-icon file
// ("smentycl.rob": the number of classes, then a name and an icon image per
// class) as the session manager loads it at start-up, from the process's
// kit folder.
#include "fuzz_kit.h"
#include "risesman/core/smpredefined.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20) || !fuzz_kit::start({RI_CLASS_ICON_FILE}) || !fuzz_kit::write(RI_CLASS_ICON_FILE, data, size))
        return 0;
    RiEntityClassIconsLoad();
    return 0;
}
