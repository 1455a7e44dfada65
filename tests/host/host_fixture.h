// The host library started as a host starts it (RaInitialiseDLL on the kit
// beside the test program) and stopped after each test, with a scratch
// folder for model and session files.
#ifndef QUARN_TESTS_HOST_HOST_FIXTURE_H
#define QUARN_TESTS_HOST_HOST_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "quarn/ra.h"

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quarn-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // Kernel notices shown as message boxes close by themselves.
        WnTestSetDialogTimeLimit(5000);
        ASSERT_EQ(RaInitialiseDLL(), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(RaTerminateDLL(), 0u);
        WnTestSetDialogTimeLimit(0);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string path(const std::string &name) const { return folder + "/" + name; }
    static bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }

    std::string folder;
};

#endif
