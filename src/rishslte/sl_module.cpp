// sl_module.cpp - the core shader library's module entry (module 73,
// "rishslte"). The module keeps no state and has no controls, callbacks or
// execute operations: its shaders come from the definition functions that
// the shader catalogue runs at start; its update handler binds its two
// public names in the bytecode machine.
#include "quarn/rishslte.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"
#include "risystem/vmstub.h"

namespace {

RtStatus moduleStart() { return 0; }

const RtModuleDescription superLiteModule = {
    .id = RI_MODULE_SUPERLITE_SHADERS,
    .name = "rishslte",
    .buildTag = "rishslte 7.41.25",
    .buildTime = 0x4017D77Bu,
    .start = moduleStart,
    .update = RiSuperLiteShadersBindNames,
};

const vmstub::Binding NAMES[] = {
    VMSTUB_BIND(RiEntrySuperLiteShaders),
    VMSTUB_BIND(RiInitialiseSuperLiteShaders),
};

} // namespace

extern "C" {

RtStatus RiEntrySuperLiteShaders(RtNat32 query, RtData *answer) {
    RiModuleAnswerQuery(&superLiteModule, query, answer);
    return 0;
}

RtStatus RiSuperLiteShadersBindNames(void) { return vmstub::registerNames(NAMES, sizeof NAMES / sizeof NAMES[0]); }

RtStatus RiInitialiseSuperLiteShaders(void) { return 0; }

} // extern "C"
