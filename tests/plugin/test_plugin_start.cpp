// The plug-in module in the whole kernel: its names for bytecode programs,
// the plug-in folder the session manager gives it, the module's queries.
#include "kernel/kernel_fixture.h"
#include "plugin/plugin_fixture.h"
#include "quarn/ristart.h"
#include "quarn/risysversion.h"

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
    for (const char *name : PLUGIN_NAMES) EXPECT_NE(RiVMNativeFind(name), nullptr) << name;
    EXPECT_EQ(RiKernelTerminate(), 0u);
}

} // namespace
