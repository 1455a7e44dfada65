// names.cpp - the memory module's public functions by name in the bytecode
// machine's native registry ("RiAllocate" first: it is the probe that keeps
// the list from being registered twice).
#include "quarn/rimemman.h"
#include "risystem/vmstub.h"

namespace {

// "RiMemoryExhausted" calls nothing: its stub only says that no value comes.
void memoryExhausted() {}

#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {
    B(RiAllocate), B(RiDeallocate), B(RiEntryMemory),
    {"RiMemoryExhausted", vmstub::Marshal<memoryExhausted>::stub}, B(RiReallocate),
};
#undef B
static_assert(sizeof NAMES / sizeof NAMES[0] == 5, "5 names are bound");

} // namespace

extern "C" RtStatus RiMemoryVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
