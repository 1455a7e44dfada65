// plugin_fixture.h - a running kernel with the bytecode machine, the shader
// database, the plug-in module and the plug-in database, a private plug-in
// folder per test, and the marker file the test plug-ins write to.
#ifndef QUARN_TESTS_PLUGIN_FIXTURE_H
#define QUARN_TESTS_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarn/ridbplg.h"
#include "quarn/riplugin.h"
#include "quarn/rivm.h"
#include "shaddb/shaddb_fixture.h"

namespace fs = std::filesystem;

class PlugInTest : public ShaddbTest {
protected:
    void SetUp() override {
        ShaddbTest::SetUp();
        ASSERT_EQ(RiInstallModule(RiEntryVM), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPlugIn), 0u);
        ASSERT_EQ(RiInstallModule(RiEntryPlugInDatabase), 0u);
        ASSERT_NO_FATAL_FAILURE(installMore());
        ASSERT_EQ(RiSystemStart(), 0u);
        ASSERT_EQ(RiModuleIsInitialised(RI_MODULE_PLUGIN, 0), 0u);
        char pattern[] = "/tmp/quarn-plugin-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "plugins";
        fs::create_directories(folder);
        marker = root / "marker.txt";
        setenv("QUARN_PLUGIN_MARKER", marker.c_str(), 1);
        setFolder(folder.string());
        capturedDiagnostics().clear();
    }
    void TearDown() override {
        ShaddbTest::TearDown();
        unsetenv("QUARN_PLUGIN_MARKER");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Modules a test needs besides these, installed before the start.
    virtual void installMore() {}
    static void setFolder(const std::string &path) {
        RtData v{};
        v.type = RI_TYPE_STRING;
        v.u.str = const_cast<char *>(path.c_str());
        ASSERT_EQ(RiControlSet(RI_CONTROL_PLUGIN_FOLDER, &v), 0u);
    }
    static fs::path built(const std::string &name) { return fs::path(QUARN_TEST_PLUGIN_DIR) / (name + ".so"); }
    // Copies a built test plug-in into `to` under `as` (its own name when empty).
    static void install(const std::string &name, const fs::path &to, const std::string &as = "") {
        fs::copy_file(built(name), to / (as.empty() ? name + ".so" : as), fs::copy_options::overwrite_existing);
    }
    // The marker file's lines ("load plug_x", "init plug_x", ...).
    std::vector<std::string> marks() const {
        std::vector<std::string> out;
        std::ifstream in(marker);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    static std::vector<std::string> loadedNames() {
        std::vector<std::string> out;
        RtPlugInReference *list = RiPlugInsLoaded();
        if (!list) return out;
        RtPlugInReference *r = list->next;
        for (;;) {
            out.push_back(r->plugin && r->plugin->name ? r->plugin->name : "");
            if (r == list) break;
            r = r->next;
        }
        return out;
    }
    fs::path root, folder, marker;
};

#endif
