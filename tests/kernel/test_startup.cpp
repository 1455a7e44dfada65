// Host-side start and stop: the kit folder and its message file, the fixed
// module order, the session manager's start, and the shader catalogue order.
#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "kernel_fixture.h"
#include "quarn/rishadesetup.h"
#include "quarn/rishadexec.h"
#include "quarn/ristart.h"
#include "rishaddb/shaddbint.h"

namespace {

// The names of the modules the dump lists, in its order.
std::vector<std::string> dumpedModules() {
    char buffer[8192] = {};
    FILE *f = fmemopen(buffer, sizeof buffer - 1, "w");
    RiSystemDumpModuleInfo(f);
    fclose(f);
    std::vector<std::string> names;
    std::istringstream lines(buffer);
    std::string line;
    while (std::getline(lines, line)) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

const char *const MODULE_ORDER[] = {
    "rimultit", "rismaio",  "rishaddb", "riview",   "rigeom",   "rixform",  "ripoly",   "rishader", "riitface",
    "riraycor", "rirayshw", "rirayful", "rirenwir", "rishslte", "rishlite", "rishclas", "rishray",  "rishpro",
    "rirenstd", "rirenadv", "rigeops",  "ridrvsmi", "ridrvbmp", "ridrvtga", "ridrvtif", "ridrvps",  "ridrvdum",
    "ridrvjpg", "risurf",   "rifacet",  "riimp",    "ripatch",  "riselect", "rigeoout", "riphoto",  "riscrbuf",
    "rishpost", "ricolour", "ripipe",   "riqtvr",   "rifilter", "riiir",    "riesslte", "riogldrv", "riopengl",
    "riglutil", "riobject", "riiomgr",  "rivm",     "riplugin", "ridbplg",  "risesman", "ridrvwpp"};

} // namespace

TEST(KernelStart, ModulesComeUpInTheirFixedOrderWithTheKitMessageFile) {
    capturedDiagnostics().clear();
    ASSERT_EQ(RiKernelStartModules(captureDiagnostic, nullptr), 0u);
    std::vector<std::string> names = dumpedModules();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "risystem");
    EXPECT_EQ(names[1], "rimemman");
    // The driver module comes up with the system, before the ordered modules.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[2], "ridriver");
    // The display driver follows it, when it is part of the build.
    size_t first = 3;
    if (names.size() > 3 && names[3] == "ridrvwin") first = 4;
    // Every further module stands in the fixed order.
    size_t at = 0;
    for (size_t i = first; i < names.size(); i++) {
        while (at < std::size(MODULE_ORDER) && names[i] != MODULE_ORDER[at]) at++;
        EXPECT_LT(at, std::size(MODULE_ORDER)) << names[i] << " is out of order";
    }
    // The kit's message file is in use: diagnostics come in catalogue form.
    RtData file{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_MESSAGE_FILE, &file), 0u);
    EXPECT_NE(file.u.ptr, nullptr);
    capturedDiagnostics().clear();
    RiModuleIsInitialised(99, 1);
    ASSERT_EQ(capturedDiagnostics().size(), 1u);
    EXPECT_EQ(capturedDiagnostics()[0].line.rfind("0481: ", 0), 0u) << capturedDiagnostics()[0].line;

    // Nothing more to start while no session manager is part of the build.
    EXPECT_EQ(RiKernelStartSessionManager(2), 0u);
    EXPECT_EQ(dumpedModules(), names);
    EXPECT_EQ(RiKernelTerminate(), 0u);
    EXPECT_EQ(RiKernelTerminate(), 0x20000082u);
}

// Every shader the started kernel defines answers the status of its run:
// 0 for the shading classes, 256 for a vertex shader (which does not run).
// An entry without a status would answer whatever its return register held.
TEST(KernelStart, EveryDefinedShaderAnswersTheStatusOfItsRun) {
    capturedDiagnostics().clear();
    ASSERT_EQ(RiKernelStartModules(captureDiagnostic, nullptr), 0u);
    const RtShaderClass classes[] = {RI_SHADER_CLASS_COLOUR,     RI_SHADER_CLASS_REFLECTANCE,
                                     RI_SHADER_CLASS_TRANSPARENCY, RI_SHADER_CLASS_DISPLACEMENT,
                                     RI_SHADER_CLASS_TEXTURE_SPACE, RI_SHADER_CLASS_FOREGROUND,
                                     RI_SHADER_CLASS_BACKGROUND, RI_SHADER_CLASS_TONE,
                                     RI_SHADER_CLASS_PIPELINE,   RI_SHADER_CLASS_VERTEX};
    int ran = 0;
    for (RtShaderClass cls : classes) {
        RtNat32 count = 0;
        RtShaderPrototype **array = nullptr;
        if (RiShaderGetPrototypes(cls, &count, &array) != 0) continue;
        // The class's array changes as instances are made: take the names first.
        std::vector<std::string> names;
        for (RtNat32 i = 0; i < count; ++i)
            if (array[i] && array[i]->name) names.push_back(array[i]->name);
        for (const std::string &name : names) {
            SCOPED_TRACE(testing::Message() << std::hex << cls << " \"" << name << "\"");
            RtShader *shader = RiShaderCreate(cls, name.c_str());
            ASSERT_NE(shader, nullptr);
            RiShaderReset(shader);
            for (RtInt32 method : {2, 3}) {
                ASSERT_EQ(RiShadingSetMethod(method), 0u);
                ASSERT_EQ(RiShadingInitialiseImage(method), 0u);
                RiShaderGlobalsReset();
                const RtStatus st = RiShaderExecute(shader);
                RiShadingTerminateImage();
                EXPECT_EQ(st, cls == RI_SHADER_CLASS_VERTEX ? 256u : 0u) << "method " << method;
                ++ran;
            }
            RiShaderDestroy(shader);
        }
    }
    EXPECT_GT(ran, 100);
    EXPECT_EQ(RiKernelTerminate(), 0u);
}

TEST(KernelStart, InitialiseAndTerminateTwice) {
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(RiKernelInitialise(), 0u);
        EXPECT_EQ(RiModuleIsInitialised(17, 0), 0u);
        EXPECT_EQ(RiKernelTerminate(), 0u);
    }
}

// The catalogue calls the definitions that are part of the build, in their
// fixed order; a failing definition does not stop the later ones. The test
// program replaces two of the library's definitions (its exported symbols
// come first) to record the order and to make the earlier one fail.
static std::vector<std::string> definitionsRun;
extern "C" RtStatus RiShaderDefineBackgroundPlain(void) {
    definitionsRun.push_back("BackgroundPlain");
    return 0x20000012u;
}
extern "C" RtStatus RiShaderDefineLightPoint(void) {
    definitionsRun.push_back("LightPoint");
    return 0;
}

TEST(ShaderCatalogue, DefinitionsRunInOrderPastFailures) {
    definitionsRun.clear();
    RiInitialiseBuiltInShaders();
    EXPECT_EQ(definitionsRun, (std::vector<std::string>{"BackgroundPlain", "LightPoint"}));
}
