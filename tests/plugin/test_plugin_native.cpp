// Native plug-ins: where they are looked for, what is loaded, validation,
// load order, the class handlers and the plug-in database.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

#include "plugin/plugin_fixture.h"

namespace {

bool contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The build makes the test plug-ins with both exports visible to the loader.
TEST(PlugInBuild, TestPlugInsExportTheProtocol) {
    for (const char *name : {"plug_dll", "plug_shader_a"}) {
        const std::string cmd = std::string("nm -D --defined-only ") + QUARN_TEST_PLUGIN_DIR + "/" + name + ".so";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        EXPECT_EQ(pclose(p), 0) << cmd;
        EXPECT_NE(out.find(" T RiPlugInDLLQuery\n"), std::string::npos) << name;
        EXPECT_NE(out.find(" T RiPlugInDLLInitialise\n"), std::string::npos) << name;
    }
}

// Only the plug-in folder itself is listed: a plug-in in the current
// directory or in a subfolder is never loaded, nor a file of another ending
// or a link.
TEST_F(PlugInTest, LoadsOnlyRegularSoFilesOfTheFolder) {
    install("plug_dll", folder);
    fs::create_directories(folder / "sub");
    install("plug_db", folder / "sub");
    install("plug_shader_a", root);                    // would be "." after a chdir
    install("plug_shader_b", folder, "plug_shader_b.dll"); // wrong ending
    fs::create_symlink(built("plug_gl"), folder / "plug_gl.so");
    const fs::path before = fs::current_path();
    fs::current_path(root);
    const RtStatus st = RiPlugInsLoad();
    fs::current_path(before);
    EXPECT_EQ(st, 0u);
    const auto m = marks();
    EXPECT_TRUE(contains(m, "load plug_dll"));
    EXPECT_TRUE(contains(m, "init plug_dll"));
    for (const char *other : {"load plug_db", "load plug_shader_a", "load plug_shader_b", "load plug_gl"})
        EXPECT_FALSE(contains(m, other)) << other;
    EXPECT_EQ(loadedNames(), std::vector<std::string>{"plug_dll.so"});
    const CapturedDiagnostic *scan = lastDiagnostic(RI_PLUGIN_DIAG_SCAN);
    ASSERT_NE(scan, nullptr);
    EXPECT_STREQ(scan->text(0), folder.c_str());
}

// Without the control, the folder is the kit's plug-in folder beside the
// executable, never the current directory; a relative folder is not scanned.
TEST_F(PlugInTest, FolderDefaultsToTheKitNeverTheCurrentDirectory) {
    RtData none{};
    none.type = RI_TYPE_STRING;
    ASSERT_EQ(RiControlSet(RI_CONTROL_PLUGIN_FOLDER, &none), 0u);
    char buf[4096];
    ASSERT_EQ(RiPlugInFolderGet(buf, sizeof buf), 0u);
    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path();
    EXPECT_EQ(fs::path(buf), exe / "Sunmills" / "plugins");
    install("plug_dll", root);
    const fs::path before = fs::current_path();
    fs::current_path(root);
    setFolder(".");
    EXPECT_EQ(RiPlugInsFind(), nullptr);
    fs::current_path(before);
    EXPECT_FALSE(contains(marks(), "load plug_dll"));
}

// Class 6 before class 3; within a class by ascending version (the folder's
// name order is the other way round here).
TEST_F(PlugInTest, LoadOrderIsClassDescendingThenVersionAscending) {
    install("plug_shader_a", folder, "a_shader_v5.so");
    install("plug_shader_b", folder, "b_shader_v1.so");
    install("plug_dll", folder, "c_dll.so");
    EXPECT_EQ(RiPlugInsLoad(), 0u);
    std::vector<std::string> inits;
    for (const std::string &line : marks())
        if (line.rfind("init ", 0) == 0) inits.push_back(line.substr(5));
    EXPECT_EQ(inits, (std::vector<std::string>{"plug_dll", "plug_shader_b", "plug_shader_a"}));
    EXPECT_EQ(loadedNames(), (std::vector<std::string>{"c_dll.so", "b_shader_v1.so", "a_shader_v5.so"}));
    EXPECT_TRUE(sawDiagnostic(RI_PLUGIN_DIAG_DLL_OK));
    EXPECT_TRUE(sawDiagnostic(RI_PLUGIN_DIAG_SHADER_OK));
}

struct Refusal {
    const char *plugin;
    RtInt32 second; // the diagnostic after 1343
    RtNat32 a, b;   // its arguments
};

class PlugInRefusal : public PlugInTest, public ::testing::WithParamInterface<Refusal> {};

// Validation refuses a plug-in that needs a newer kernel or a capability the
// kernel lacks (here the OpenGL renderer), with 1343 and the reason.
TEST_P(PlugInRefusal, IsReportedAndNotLoaded) {
    const Refusal r = GetParam();
    install(r.plugin, folder);
    EXPECT_EQ(RiPlugInsLoad(), 0u);
    EXPECT_TRUE(loadedNames().empty());
    EXPECT_FALSE(contains(marks(), std::string("init ") + r.plugin));
    const CapturedDiagnostic *refused = lastDiagnostic(RI_PLUGIN_DIAG_REFUSED);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(std::string(refused->text(0)), std::string(r.plugin) + ".so");
    const CapturedDiagnostic *why = lastDiagnostic(r.second);
    ASSERT_NE(why, nullptr);
    ASSERT_EQ(why->args.size(), 2u);
    EXPECT_EQ(why->args[0].u.n32, r.a);
    if (r.b) EXPECT_EQ(why->args[1].u.n32, r.b);
    else EXPECT_EQ(why->args[1].u.n32 & 0x400u, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlugInRefusal,
                         ::testing::Values(Refusal{"plug_newer", RI_PLUGIN_DIAG_VERSION, 0x07040301u, 0x07040300u},
                                           Refusal{"plug_gl", RI_PLUGIN_DIAG_MASK, 0x1000400u, 0}));

// A multithreaded plug-in is reported and ends the scan: files listed after
// it are not looked at.
TEST_F(PlugInTest, MultithreadedPlugInEndsTheScan) {
    install("plug_mt", folder, "a_mt.so");
    install("plug_dll", folder, "b_dll.so");
    RtPlugInReference *found = RiPlugInsFind();
    EXPECT_EQ(found, nullptr);
    const CapturedDiagnostic *kind = lastDiagnostic(RI_PLUGIN_DIAG_KIND);
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind->text(0), "a_mt.so");
    EXPECT_STREQ(kind->text(1), "double precision, multithreaded");
    EXPECT_STREQ(kind->text(2), "double precision, single threaded");
    EXPECT_FALSE(contains(marks(), "load plug_dll"));
}

// Class 5 goes to the plug-in database, which reads its settings for the
// plug-in; one whose own initialisation fails is reported and not kept.
TEST_F(PlugInTest, DatabaseKeepsOnlyPlugInsThatInitialised) {
    install("plug_db", folder, "a_db.so");
    install("plug_dbfail", folder, "b_dbfail.so");
    EXPECT_EQ(RiPlugInsLoad(), 0u);
    const auto m = marks();
    EXPECT_TRUE(contains(m, "setting 20 plug_db"));
    EXPECT_TRUE(contains(m, "init plug_dbfail"));
    EXPECT_EQ(loadedNames(), std::vector<std::string>{"a_db.so"});
    EXPECT_EQ(RiPlugInDatabaseCount(), 1u);
    const CapturedDiagnostic *ok = lastDiagnostic(RI_DBPLG_DIAG_INITIALISED);
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(ok->text(0), "a_db.so");
    const CapturedDiagnostic *failed = lastDiagnostic(RI_DBPLG_DIAG_FAILED);
    ASSERT_NE(failed, nullptr);
    EXPECT_STREQ(failed->text(0), "b_dbfail.so");
}

TEST_F(PlugInTest, DatabaseSettingsAndCallbacks) {
    RtData v{};
    ASSERT_EQ(RiControlGet(RI_CONTROL_DBPLG_SETTING_4, &v), 0u);
    EXPECT_EQ(v.type, (RtType)RI_TYPE_NAT32);
    EXPECT_EQ(v.u.n32, 20u);
    for (RtControlId id : {0x9E0001u, 0x9E0002u, 0x9E0003u}) {
        ASSERT_EQ(RiControlGet(id, &v), 0u);
        EXPECT_EQ(v.u.n32, id == 0x9E0002u ? 5u : 1u);
    }
    v.type = RI_TYPE_NAT32;
    v.u.n32 = 7;
    EXPECT_EQ(RiControlSet(0x9E0003u, &v), 0u);
    ASSERT_EQ(RiControlGet(0x9E0003u, &v), 0u);
    EXPECT_EQ(v.u.n32, 7u);
    EXPECT_EQ(RiCallBackGet(0x9E0001u), nullptr);
}

// A library whose initialise export ran stays mapped after its record is
// destroyed: addresses it handed out stay valid.
TEST_F(PlugInTest, InitialisedLibraryOutlivesItsRecord) {
    install("plug_dll", folder);
    ASSERT_EQ(RiPlugInsLoad(), 0u);
    RtPlugInReference *list = RiPlugInsLoaded();
    ASSERT_NE(list, nullptr);
    auto answer = reinterpret_cast<int (*)(void)>(dlsym(list->plugin->library, "PlugInTestAnswer"));
    ASSERT_NE(answer, nullptr);
    RiSystemTerminate(); // destroys the loaded plug-ins
    ASSERT_EQ(RiSystemInitialise(), 0u);
    ASSERT_EQ(RiCallBackSet(RI_CALLBACK_DIAGNOSTIC, (RtFunc)captureDiagnostic), 0u);
    ASSERT_EQ(RiSystemStart(), 0u);
    EXPECT_EQ(answer(), 42);
    const std::string path = (folder / "plug_dll.so").string();
    void *again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
    if (again) dlclose(again);
}

// Records: attributes by key, use counts, handlers.
TEST_F(PlugInTest, RecordAttributesAndUseCount) {
    RtPlugIn *p = RiPlugInCreate();
    ASSERT_NE(p, nullptr);
    RtData v{};
    v.type = RI_TYPE_NAT32;
    v.u.n32 = 0x07040300u;
    EXPECT_EQ(RiPlugInSetArg(p, "SMD:required version", 0, &v), 0u);
    EXPECT_EQ(RiPlugInSetArg(p, "SMD:handle", 0, &v), RI_ERR_UNSUPPORTED);
    EXPECT_EQ(RiPlugInSetArg(p, "required version", 0, &v), RI_ERR_UNSUPPORTED);
    EXPECT_EQ(RiPlugInSetArg(p, nullptr, 0, &v), RI_ERR_BAD_ARG);
    RtData out{};
    EXPECT_EQ(RiPlugInGetArg(p, "SMD:required version", 0, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_ENUM);
    EXPECT_EQ(out.u.n32, 0x07040300u);
    EXPECT_EQ(RiPlugInGetArg(p, "SMD:handle", 0, &out), 0u);
    EXPECT_EQ(out.type, (RtType)RI_TYPE_GENERICPTR);
    EXPECT_EQ(RiPlugInAddReference(p), 0u);
    EXPECT_EQ(RiPlugInAddReference(p), 0u);
    EXPECT_EQ(RiPlugInDestroy(p), 0u);
    EXPECT_EQ(p->useCount, 1u);
    EXPECT_EQ(RiPlugInDestroy(p), 0u); // the last use: destroyed
    EXPECT_EQ(RiPlugInDestroy(nullptr), RI_ERR_BAD_ARG);
}

TEST_F(PlugInTest, HandlerRegistrationRules) {
    RtPlugInHandler *h = RiPlugInHandlerCreate();
    ASSERT_NE(h, nullptr);
    h->handlerClass = RI_PLUGIN_CLASS_ANY;
    h->requiredMask = RI_PLUGIN_BASE_MASK;
    EXPECT_EQ(RiPlugInHandlerSet(h, 7), 0u);
    EXPECT_EQ(RiPlugInHandlerGet(7), h);
    h->handlerClass = 3;
    EXPECT_EQ(RiPlugInHandlerSet(h, 7), RI_ERR_BAD_ARG);
    EXPECT_TRUE(sawDiagnostic(RI_PLUGIN_DIAG_HANDLER_SET));
    h->handlerClass = RI_PLUGIN_CLASS_ANY;
    h->requiredMask = 0;
    EXPECT_EQ(RiPlugInHandlerSet(h, 8), RI_ERR_BAD_ARG);
    EXPECT_EQ(RiPlugInHandlerSet(nullptr, 7), 0u);
    EXPECT_EQ(RiPlugInHandlerGet(7), nullptr);
    EXPECT_EQ(RiPlugInClassEnable(9, 0), 0u);
    EXPECT_TRUE(sawDiagnostic(RI_PLUGIN_DIAG_NO_HANDLER));
    EXPECT_EQ(RiPlugInHandlerDestroy(h), 0u);
    // The module's own handlers and the database's are in place.
    EXPECT_NE(RiPlugInHandlerGet(3), nullptr);
    EXPECT_NE(RiPlugInHandlerGet(5), nullptr);
    EXPECT_NE(RiPlugInHandlerGet(6), nullptr);
}

} // namespace
