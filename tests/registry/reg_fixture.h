// The registry tests' fixture: every test keeps its registry in a file of
// its own temporary folder, chosen through the store's environment
// variable, and leaves no key open.
#ifndef QUARN_TESTS_REGISTRY_REG_FIXTURE_H
#define QUARN_TESTS_REGISTRY_REG_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quarnwin.h"

class RegTempStore : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/registry-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_file = m_dir + "/registry";
        setenv("QUARN_REGISTRY_FILE", m_file.c_str(), 1);
    }
    void TearDown() override {
        EXPECT_EQ(WnTestRegistryOpenKeys(), 0);
        WnTestSetRegistryWriteFailure(nullptr);
        for (const std::string &name : folder()) std::remove((m_dir + "/" + name).c_str());
        rmdir(m_dir.c_str());
        unsetenv("QUARN_REGISTRY_FILE");
    }
    // The names in the test's folder.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(m_dir.c_str())) {
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    std::string m_dir, m_file;
};

#endif
