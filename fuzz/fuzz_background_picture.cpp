// Fuzz target: the window-background picture reader. The input is the BMP
// file a background loads (an in-memory file named by its descriptor's
// path), with no window: the reader runs whole, painting does not.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "quarn/risystem.h"
#include "quarnfw/rftooltip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        RiSystemInitialise();
        RiInstallModule(RiEntryMemory);
        RiSystemStart();
        started = true;
    }
    const int fd = memfd_create("background.bmp", 0);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    RcBackground *background = nullptr;
    RfBackgroundCreate(&background, nullptr, path);
    RfBackgroundDestroy(&background);
    close(fd);
    return 0;
}
