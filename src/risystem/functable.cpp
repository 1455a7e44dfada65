// The system's table of its own functions by number, answered by
// RiCallBackGet for ids 0x10400 to 0x104D8, so that code holding only
// RiCallBackGet can reach the whole system interface.
#include "quarn/risystem.h"
#include "sysint.h"

extern "C" RtFunc RiSysFunctionTableGet(RtControlId id) {
    (void)id;
    return nullptr;
}
