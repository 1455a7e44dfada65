// fuzz_plugin_archive.cpp - libFuzzer target: reads one plug-in archive file
// as the plug-ins are loaded at start-up: the plug-in folder is a folder of
// the process's kit folder that holds the input as its one archive file
// ("input.sma"), and each "PlugIn" object read goes to its class's handler
// (an interpreted shader's prototype is defined, a database plug-in is
// listed); an interpreted shader the seeds name is run once.
#include "fuzz_kit.h"
#include "quarn/riplugin.h"
#include "quarn/rishader.h"

namespace {

// Shades once with the interpreted prototype "glow" the seeds carry, when the
// input defined it, and takes the prototype away again, so that the next
// input defines it anew.
void shadeAndForget() {
    RtShaderPrototype *p = RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, "glow");
    if (!p) return;
    if (RtShader *shader = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "glow")) {
        RtShadingGlobals g{};
        RiShaderCallActiveEntry(shader, &g, 2);
        RiShaderDestroy(shader);
    }
    RiShaderPrototypeUnregister(p);
    RiShaderPrototypeDestroyInstance(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        if (!fuzz_kit::start()) return false;
        std::error_code e;
        std::filesystem::create_directory(fuzz_kit::path("plugins"), e);
        const std::string folder = fuzz_kit::path("plugins");
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = (char *)folder.c_str();
        return !e && RiControlSet(RI_CONTROL_PLUGIN_FOLDER, &value) == RI_OK;
    }();
    if (size > (1u << 20) || !ready || !fuzz_kit::write("plugins/input.sma", data, size)) return 0;
    fuzz_kit::ArchiveFormFor form(data, size);
    RiPlugInsLoad();
    shadeAndForget();
    return 0;
}
