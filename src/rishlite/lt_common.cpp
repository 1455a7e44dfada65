// lt_common.cpp - the library's shared definition step: the GPU extras of
// entry 17.
#include "rishlite/lt_common.h"

namespace lt {

void attachGpuExtras(RtShaderClass cls, const char *name, RtShaderGpuExtras *extras, const char *auxiliary,
                     RtShaderGpuLibrary *libraries) {
    // The prototype can only be found once define has committed it, so callers call this after
    // define has returned 0.
    RtShaderPrototype *p = RiShaderPrototypeFind(cls, name);
    if (!p) {
        RiShaderGpuLibraryFree(libraries);
        return;
    }
    extras->auxiliary = const_cast<char *>(auxiliary);
    extras->libraries = libraries;
    RtData record{};
    record.type = RI_TYPE_GENERICPTR;
    record.u.ptr = extras;
    if (RiShaderPrototypeSetEntryCode(p, 17, RI_SHADER_LANGUAGE_GPU_A, &record) != 0) {
        // The callers pass static extras that outlive this call, so the pointer is cleared first
        // and does not keep naming freed libraries.
        extras->libraries = nullptr;
        RiShaderGpuLibraryFree(libraries);
    }
}

} // namespace lt
