// The plug-in module in the whole kernel: its names for bytecode programs,
// the plug-in folder the session manager gives it, the module's queries.
#include "kernel/kernel_fixture.h"
#include "plugin/plugin_fixture.h"
#include "quarn/rismaio.h"
#include "quarn/ristart.h"
#include "quarn/risysversion.h"
#include "risesman/core/smnotify.h"

namespace {

const char *const PLUGIN_NAMES[] = {
    "RiEntryPlugIn",          "RiSMAEnabledLevel",       "RiPlugInClassEnable",      "RiPlugInCreate",
    "RiPlugInDestroy",        "RiPlugInGetArg",          "RiPlugInHandlerCreate",    "RiPlugInHandlerDestroy",
    "RiPlugInHandlerGet",     "RiPlugInHandlerGetArg",   "RiPlugInHandlerSet",       "RiPlugInHandlerSetArg",
    "RiPlugInInitialise",     "RiPlugInReferenceAppend", "RiPlugInReferenceCreate",  "RiPlugInReferenceDestroy",
    "RiPlugInReferenceRemove", "RiPlugInSetArg",         "RiPlugInTerminate",        "RiPlugInsFind",
    "RiPlugInsLoad",          "RiPlugInsValidate",       "RiRunTimeInterpCallFunction"};

// Every name once; another update pass adds nothing.
TEST_F(PlugInTest, NamesAreRegisteredExactlyOnce) {
    RtNat32 count = 0, capacity = 0, after = 0;
    ASSERT_EQ(RiVMNativeCount(&count, &capacity), 0u);
    ASSERT_EQ(RiSystemUpdate(), 0u);
    ASSERT_EQ(RiVMNativeCount(&after, &capacity), 0u);
    EXPECT_EQ(after, count);
    EXPECT_EQ(sizeof PLUGIN_NAMES / sizeof PLUGIN_NAMES[0], 23u);
    for (const char *name : PLUGIN_NAMES) {
        EXPECT_NE(RiVMNativeFind(name), nullptr) << name;
        EXPECT_EQ(RiVMNativeUnregister(name), 0u) << name;
        EXPECT_EQ(RiVMNativeFind(name), nullptr) << name << " is registered twice";
    }
}

// A by-name call reaches the function: the capability mask through its stub.
TEST_F(PlugInTest, ByNameCallGivesTheDirectResult) {
    RtVMStub stub = RiVMNativeFind("RiSMAEnabledLevel");
    ASSERT_NE(stub, nullptr);
    RtData r{};
    r.type = 7;
    stub(nullptr, 0, &r);
    EXPECT_EQ(r.type, 0u);
    EXPECT_EQ(r.u.n32, RiSMAEnabledLevel());
    EXPECT_EQ(r.u.n32 & 0x1000001u, 0x1000001u);
}

TEST_F(PlugInTest, ModuleQueriesControlsAndCallbacks) {
    RtData a{};
    ASSERT_EQ(RiEntryPlugIn(RI_QUERY_NAME, &a), 0u);
    EXPECT_STREQ(a.u.str, "riplugin");
    ASSERT_EQ(RiEntryPlugIn(RI_QUERY_MODULE_ID, &a), 0u);
    EXPECT_EQ(a.u.n32, 148u);
    ASSERT_EQ(RiEntryPlugInDatabase(RI_QUERY_NAME, &a), 0u);
    EXPECT_STREQ(a.u.str, "ridbplg");
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_PLUGINS_LOAD), (RtFunc)RiPlugInsLoad);
    EXPECT_EQ(RiCallBackGet(RI_CALLBACK_SMA_ENABLED_LEVEL), (RtFunc)RiSMAEnabledLevel);
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_PLUGIN_ENABLED, &v), 0u);
    EXPECT_EQ(v.u.n32, 1u);
    ASSERT_EQ(RiControlGet(RI_CONTROL_PLUGIN_FOLDER, &v), 0u);
    EXPECT_STREQ(v.u.str, folder.c_str());
    // Disabled: nothing is looked for.
    install("plug_dll", folder);
    v.type = RI_TYPE_BOOLEAN;
    v.u.n32 = 0;
    ASSERT_EQ(RiControlSet(RI_CONTROL_PLUGIN_ENABLED, &v), 0u);
    EXPECT_EQ(RiPlugInsFind(), nullptr);
    EXPECT_EQ(RiPlugInsLoad(), 0u);
    EXPECT_FALSE(sawDiagnostic(RI_PLUGIN_DIAG_SCAN));
}

// The whole kernel: the session manager points the module at the kit's
// plug-in folder and loads from there once.
TEST(PlugInKernel, SessionManagerSetsTheKitFolder) {
    capturedDiagnostics().clear();
    ASSERT_EQ(RiKernelStartModules(captureDiagnostic, nullptr), 0u);
    EXPECT_EQ(RiKernelStartSessionManager(2), 0u);
    const fs::path kit = fs::read_symlink("/proc/self/exe").parent_path() / "Sunmills" / "plugins";
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_PLUGIN_FOLDER, &v), 0u);
    ASSERT_NE(v.u.str, nullptr);
    EXPECT_EQ(fs::path(v.u.str), kit);
    int scans = 0;
    for (auto &d : capturedDiagnostics())
        if (d.number == RI_PLUGIN_DIAG_SCAN) {
            ++scans;
            EXPECT_EQ(fs::path(d.text(0)), kit);
        }
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(RiSystemGetStartupFlag(), 0);
    EXPECT_NE(RiSMAObjectTypeFind(RI_SMA_TAG_PLUGIN), nullptr);
    for (const char *name : PLUGIN_NAMES) EXPECT_NE(RiVMNativeFind(name), nullptr) << name;
    EXPECT_EQ(RiKernelTerminate(), 0u);
}


// What the application answers to message 130, and the questions it saw.
RtInt32 g_keepAnswer = 3;
std::vector<std::string> g_asked;
RtInt32 answerKeep(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *, va_list) {
    if (id == RI_PLUGIN_MESSAGE_KEEP && kind == 4) {
        g_asked.push_back("130");
        return g_keepAnswer;
    }
    return 0;
}

// A registered colour prototype of that name, without parameters.
RtShaderPrototype *definePrototype(std::deque<RtShaderVersionHeader> &headers, std::deque<std::string> &names,
                                   const char *name) {
    names.emplace_back(name);
    headers.push_back(RtShaderVersionHeader{RI_SHADER_TAG, RI_SHADER_CLASS_COLOUR, names.back().c_str(), 0x07040300u});
    RtHistory *h = RiHistoryCreate();
    RiHistoryAddElement(h, reinterpret_cast<RtParameter *>(&headers.back()));
    if (RiShaderPrototypeCommit(RiShaderPrototypeCreate(RI_SHADER_CLASS_COLOUR, h, nullptr, nullptr, nullptr)) != 0)
        return nullptr;
    return RiShaderPrototypeFind(RI_SHADER_CLASS_COLOUR, name);
}

// After start-up a plug-in is kept only inside the plug-in folder: declining
// writes nothing, a name that leads elsewhere is refused, and a file that is
// there already stays as it is.
TEST(PlugInKernel, KeepingWritesOnlyInsideThePlugInFolder) {
    capturedDiagnostics().clear();
    ASSERT_EQ(RiKernelStartModules(captureDiagnostic, nullptr), 0u);
    ASSERT_EQ(RiKernelStartSessionManager(2), 0u);
    ASSERT_EQ(RiSesmanNotifySetCallback(nullptr, answerKeep), 0u);
    char pattern[] = "/tmp/quarn-keep-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern, folder = root / "plugins";
    fs::create_directories(folder);
    RtData v{};
    v.type = RI_TYPE_STRING;
    const std::string text = folder.string();
    v.u.str = const_cast<char *>(text.c_str());
    ASSERT_EQ(RiControlSet(RI_CONTROL_PLUGIN_FOLDER, &v), 0u);
    std::deque<RtShaderVersionHeader> headers;
    std::deque<std::string> names;
    RtPlugIn *plugin = RiPlugInCreate();
    ASSERT_NE(plugin, nullptr);
    plugin->pluginClass = RI_PLUGIN_CLASS_SHADER;
    plugin->type = RI_PLUGIN_TYPE_INTERPRETED;
    auto files = [&] {
        std::vector<std::string> out;
        for (auto &e : fs::recursive_directory_iterator(root)) out.push_back(e.path().string());
        return out;
    };

    // Declined: nothing is written and nothing reported.
    RtShaderPrototype *keepme = definePrototype(headers, names, "keepme");
    ASSERT_NE(keepme, nullptr);
    g_keepAnswer = 3;
    g_asked.clear();
    capturedDiagnostics().clear();
    RtInt32 reply = 0;
    EXPECT_EQ(RiPlugInArchiveSave(keepme, plugin, &reply), 0u);
    EXPECT_EQ(reply, 3);
    EXPECT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(files(), std::vector<std::string>{folder.string()});
    for (auto &d : capturedDiagnostics()) EXPECT_NE(d.module, RI_MODULE_PLUGIN) << d.number;

    // Accepted, but the names lead out of the folder: refused, nothing written.
    g_keepAnswer = 2;
    const std::string absolute = (root / "abs").string();
    for (const char *name : {"../x", "a\\b", absolute.c_str(), ".."}) {
        RtShaderPrototype *p = definePrototype(headers, names, name);
        ASSERT_NE(p, nullptr) << name;
        EXPECT_NE(RiPlugInArchiveSave(p, plugin, &reply), 0u) << name;
        EXPECT_EQ(files(), std::vector<std::string>{folder.string()}) << name;
    }
    EXPECT_FALSE(fs::exists(root / "x.sma"));
    EXPECT_FALSE(fs::exists(root / "abs.sma"));

    // Accepted, and a file of that name is there: it is left as it was.
    { std::ofstream(folder / "keepme.sma") << "original"; }
    capturedDiagnostics().clear();
    EXPECT_EQ(RiPlugInArchiveSave(keepme, plugin, &reply), 0u);
    std::ifstream in(folder / "keepme.sma");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "original");
    // Whatever a fresh save writes stays inside the folder.
    RtShaderPrototype *fresh = definePrototype(headers, names, "fresh");
    ASSERT_NE(fresh, nullptr);
    RiPlugInArchiveSave(fresh, plugin, &reply);
    for (const std::string &f : files()) EXPECT_EQ(f.rfind(folder.string(), 0), 0u) << f;

    EXPECT_EQ(RiPlugInDestroy(plugin), 0u);
    EXPECT_EQ(RiKernelTerminate(), 0u);
    std::error_code ec;
    fs::remove_all(root, ec);
}

} // namespace
