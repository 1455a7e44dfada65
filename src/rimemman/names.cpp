// names.cpp - the memory module's public functions by name in the bytecode
// machine's native registry ("RiAllocate" first: it is the probe that keeps
// the list from being registered twice).
#include "quarn/rimemman.h"
#include "risystem/vmstub.h"

namespace {

// "RiMemoryExhausted" calls nothing: its stub only says that no value comes.
void memoryExhausted() {}

// A block of the allocator as programs hold it: opaque, so a program can hand
// back only a block the machine gave it (a handle), never an address of the
// machine's own memory for the allocator to free or grow.
struct AllocatedBlock;
void deallocate(AllocatedBlock *block) { RiDeallocate(block); }
AllocatedBlock *reallocate(AllocatedBlock *block, size_t size) {
    return static_cast<AllocatedBlock *>(RiReallocate(block, size));
}

#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {
    B(RiAllocate), {"RiDeallocate", vmstub::Marshal<deallocate>::stub}, B(RiEntryMemory),
    {"RiMemoryExhausted", vmstub::Marshal<memoryExhausted>::stub}, {"RiReallocate", vmstub::Marshal<reallocate>::stub},
};
#undef B
static_assert(sizeof NAMES / sizeof NAMES[0] == 5, "5 names are bound");

} // namespace

extern "C" RtStatus RiMemoryVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
