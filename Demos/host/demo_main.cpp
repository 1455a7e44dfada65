// The demo host: drives the library the way a CAD host does, as far as the
// library goes today.
#include <stdio.h>

#include "quarn/risystem.h"

int main() {
    RtStatus status = RiSystemInitialise();
    printf("RiSystemInitialise: 0x%08X\n", status);
    RiSystemDumpModuleInfo(stdout);
    status = RiSystemTerminate();
    printf("RiSystemTerminate: 0x%08X\n", status);
    return 0;
}
