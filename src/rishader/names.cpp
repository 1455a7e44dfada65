// names.cpp - the shading module's public functions by name in the bytecode
// machine's native registry. Each part lists its own names; the module's
// own are the entry, the debug dump and the shading globals. The first name
// registered is the probe that keeps the lists from being registered twice.
#include "rishader/shadint.h"

const vmstub::Binding shModuleNames[] = {
    VMSTUB_BIND(RiEntryShader),
    VMSTUB_BIND(RiShadingDebugDump),
    VMSTUB_BIND(RiShaderAddGlobal),
    VMSTUB_BIND(RiShaderFindGlobalAddress),
    VMSTUB_BIND(RiShaderFindGlobalOffset),
    VMSTUB_BIND(RiShaderGetGlobals),
    VMSTUB_BIND(RiShaderGlobalsReset),
    VMSTUB_BIND(RiShaderPopEnvironment),
    VMSTUB_BIND(RiShaderPushEnvironment),
    {nullptr, nullptr},
};

namespace {

const vmstub::Binding *const PART_NAMES[] = {shModuleNames,    shEventsNames,  shExecNames,
                                             shMaterialsNames, shSetupNames,   shToneNames,
                                             shLightsNames,    shShadowsNames, shPluginsNames,
                                             shReflectNames,   shModelStatesNames, shTexturesNames,
                                             shAntiAliasNames, shFootprintsNames, shTexMiscNames,
                                             shEnvironmentsNames, shNoiseSpacesNames, shPatternsNames,
                                             shBrickTilesNames};

} // namespace

RtStatus RiShadingVMRegister(void) {
    auto reg = (RtStatus(*)(const char *, vmstub::Stub))RiCallBackGet(RI_CALLBACK_VM_NATIVE_REGISTER);
    if (!reg) return 0;
    auto find = (vmstub::Stub(*)(const char *))RiCallBackGet(RI_CALLBACK_VM_NATIVE_FIND);
    if (find && find(shModuleNames[0].name)) return 0;
    RtStatus st = 0;
    for (const vmstub::Binding *list : PART_NAMES)
        for (const vmstub::Binding *b = list; b->name; ++b) st |= reg(b->name, b->stub);
    return st;
}
