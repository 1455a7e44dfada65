// module.cpp - the ray-traced shader library (module 139, "rishray"): its
// query function and its start, which defines the library's two shaders.
#include "quarn/rishray.h"
#include "risystem/modentry.h"

namespace {

// The module holds nothing to release.
RtStatus terminateNothing(void) { return 0; }

const RtModuleDescription rayShadersModule = {
    .id = RI_MODULE_RAY_SHADERS,
    .name = "rishray",
    .buildTag = "quarn",
    .buildTime = 0x4017D824u,
    .controlSet = nullptr,
    .controlGet = nullptr,
    .start = RiInitialiseRayShaders,
    .purge = nullptr,
    .execute = nullptr,
    .terminate = terminateNothing,
    .update = nullptr,
    .callBack = nullptr,
    .progressSet = nullptr,
    .progressGet = nullptr,
    .processText = nullptr,
    .preTerminate = nullptr,
};

} // namespace

extern "C" {

// A failed definition reports itself through the prototype commit; the
// module starts with whichever shader was defined.
RtStatus RiInitialiseRayShaders(void) {
    (void)RiShaderDefineReflectanceGlass();
    (void)RiShaderDefineReflectanceMirror();
    return 0;
}

RtStatus RiEntryRayShaders(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&rayShadersModule, query, answer);
}

} // extern "C"
