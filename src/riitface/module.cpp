// Interface-class module (140, "riitface"): creation of interface shaders by
// class and prototype name. The shaders come from the shader database
// (module 155).
#include <cstring>

#include "quarn/rishaddb.h"
#include "quarn/risystem.h"
#include "risystem/modentry.h"

extern "C" {

// A new interface shader of the named interface prototype (every interface
// prototype lives under shader class 0x8C0001), or null: for a class outside
// 0x8C0000..0x8C000A (diagnostic 1311), an unknown prototype, or while the
// shader database is absent. The caller owns the shader.
RI_API void *RiInterfaceCreate(RtNat32 interfaceClass, const char *prototypeName) {
    if (interfaceClass < 0x8C0000u || interfaceClass > 0x8C000Au) {
        RiDiagnosticBegin(RI_ERR_BAD_ARG, 1311, 140);
        RiDiagnosticEnd();
        return nullptr;
    }
    if (!prototypeName || RiModuleIsInitialised(RI_MODULE_SHADDB, 0) != 0) return nullptr;
    return RiShaderCreate(RI_SHADER_CLASS_INTERFACE, prototypeName);
}

// The value of an interface shader's predefined "interface class" argument:
// 0 for a null shader, a failed read or a shader without the argument.
RI_API RtNat32 RiInterfaceGetClass(RtShader *shader) {
    if (!shader) return 0;
    RtData value{};
    RtInt32 found = 0;
    if (RiShaderGetPredefinedArg(shader, "interface class", &value, &found) != 0 || !found) return 0;
    return value.u.n32;
}
}

namespace {

RtStatus callBack(RtInt32 mode, RtControlId id, RtFunc *function) {
    if (!function) return RI_ERR_BAD_ARG;
    *function = nullptr;
    if (mode != 0 || id != 0x8C0402u) return RI_ERR_BAD_ARG;
    *function = (RtFunc)RiInterfaceCreate;
    return 0;
}

RtStatus start() { return 0; }
RtStatus terminate() { return 0; }

const RtModuleDescription interfaceModule = {
    .id = 140,
    .name = "riitface",
    .buildTag = "riitface",
    .buildTime = 0x4017D78Eu,
    .start = start,
    .terminate = terminate,
    .callBack = callBack,
};

} // namespace

extern "C" RtStatus RiEntryInterfaces(RtNat32 query, RtData *answer) {
    return RiModuleAnswerQuery(&interfaceModule, query, answer);
}
