// names.cpp - the archive I/O module's public functions by name in the bytecode
// machine's native registry ("RiEntrySMAIO" first: it is the probe that keeps
// the list from being registered twice).
#include "quarn/rismaio.h"
#include "risystem/vmstub.h"

namespace {


#define B(f) VMSTUB_BIND(f)
const vmstub::Binding NAMES[] = {
    B(RiEntrySMAIO),
};
#undef B
static_assert(sizeof NAMES / sizeof NAMES[0] == 1, "1 names are bound");

} // namespace

extern "C" RtStatus RiSMAIOVMRegister(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }
