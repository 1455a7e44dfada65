// module.cpp - the pattern shader library's module entry (module 74,
// "rishlite"). The module keeps no state and has no controls, callbacks or
// execute operations: its shaders come from the definition functions that
// the shader catalogue runs at start; its update handler binds its two
// public names in the bytecode machine. The banner is the kernel's common
// one, as for every module.
#include "quarn/rishlite.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

RtStatus moduleStart() { return 0; }

const RtModuleDescription liteModule = {
    .id = RI_MODULE_LITE_SHADERS,
    .name = "rishlite",
    .buildTag = "rishlite 7.41.25",
    .buildTime = 0x4017D7C2u,
    .start = moduleStart,
    .update = RiLiteShadersBindNames,
};

const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntryLiteShaders),
    VMSTUB_BIND(RiInitialiseLiteShaders),
};

} // namespace

extern "C" {

RtStatus RiEntryLiteShaders(RtNat32 query, RtData *answer) {
    RiModuleAnswerQuery(&liteModule, query, answer);
    return 0;
}

RtStatus RiLiteShadersBindNames(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

RtStatus RiInitialiseLiteShaders(void) { return 0; }

} // extern "C"
