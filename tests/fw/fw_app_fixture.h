// The framework's application on a running kernel: the kernel's modules as
// the kit starts them, the session manager on the kit folder beside the
// program, then RfInitialise. Windows run off-screen; modal loops have a
// time limit.
#ifndef QUARN_TESTS_FW_APP_FIXTURE_H
#define QUARN_TESTS_FW_APP_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "quarn/riitface.h"
#include "quarn/ripoly.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/riview.h"
#include "quarn/rigeom.h"
#include "quarn/rixform.h"
#include "quarnfw/rfapp.h"
#include "quarnwincls.h"
#include "risesman/core/smstart.h"

class FwApplication : public ::testing::Test {
protected:
    void SetUp() override {
        WnTestDialogRecordClear();
        WnTestSetDialogTimeLimit(5000);
        ASSERT_EQ(RiSystemInitialise(), 0u);
        running = true;
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RiKernelInstallModules()));
        const std::string kit = kitFolder();
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = (char *)kit.c_str();
        ASSERT_EQ(RiControlSet(0x170007u, &value), 0u);
        ASSERT_EQ(RiSessionManagerInitialise(0), 0u);
        ASSERT_FALSE(RI_STATUS_FAILED(RfInitialise(6)));
        ASSERT_NE(RfApp(), nullptr);
        application = true;
    }
    void TearDown() override {
        WnTestSetDialogScript(nullptr, nullptr);
        WnTestSetDialogTimeLimit(0);
        if (application) RfTerminate();
        if (running) RiSystemTerminate();
    }
    static std::string kitFolder() {
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        std::string exe(buffer, n > 0 ? (size_t)n : 0);
        return exe.substr(0, exe.rfind('/') + 1) + "Sunmills";
    }

private:
    bool running = false;
    bool application = false;
};

// Waits (serving the window layer) until the condition holds or 5 s pass.
template <typename Condition>
bool fwWaitUntil(Condition condition) {
    struct Ctx {
        Condition *c;
    } ctx{&condition};
    auto ready = [](void *arg) { return (*static_cast<Ctx *>(arg)->c)() ? 1 : 0; };
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        WnWaitServing(ready, &ctx, 10);
    }
    return condition();
}

#endif
