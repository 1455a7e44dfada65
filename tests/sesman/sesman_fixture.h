// A running kernel with the session manager started: the modules it needs
// (views, the JPEG driver, data objects, archives) are installed before it,
// diagnostics are captured, and everything is terminated after each test.
// SessionManagerTest::initialise() then runs RiSessionManagerInitialise
// with the test kit folder as the base directory.
#ifndef QUARN_TESTS_SESMAN_FIXTURE_H
#define QUARN_TESTS_SESMAN_FIXTURE_H

#include <unistd.h>

#include <string>

#include "kernel/kernel_fixture.h"
#include "quarn/ridriver.h"
#include "quarn/ridrvsmi.h"
#include "quarn/rigeom.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/ripoly.h"
#include "quarn/risesman.h"
#include "quarn/rishaddb.h"
#include "quarn/rishader.h"
#include "quarn/riitface.h"
#include "quarn/rismaio.h"
#include "quarn/ristart.h"
#include "quarn/riview.h"
#include "quarn/rixform.h"
#include "risesman/core/smint.h"
#include "risesman/core/smstart.h"


class SessionManagerTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_EQ(smState->started, 1u);
    }
    // Sets the base directory (the test kit folder by default) and starts
    // the session manager proper.
    RtStatus initialise(const std::string &base = kitFolder(), RtNat32 flags = 0) {
        RtData value{};
        value.type = RI_TYPE_STRING;
        value.u.str = (char *)base.c_str();
        RtStatus s = RiControlSet(0x170007u, &value);
        if (s != RI_OK) return s;
        return RiSessionManagerInitialise(flags);
    }
    // Installs the modules that files of entity trees go through (object
    // streams, archives and the object I/O manager, with the drivers and
    // views they need) and the session manager, and starts the kernel. For
    // fixtures that call KernelTest::SetUp() themselves.
    static RtStatus startWithObjectFiles() {
        for (RtModuleEntry entry : {RiEntryDriver, RiEntrySMAIO, RiEntryView, RiEntryDriverJpg, RiEntryObject,
                                    RiEntryIOManager, RiEntrySessionManager})
            RiInstallModule(entry);
        return RiSystemStart();
    }
    // The whole kernel as the kit starts it: the shading modules and the
    // interfaces module, whose start defines the built-in shaders, first (so
    // they stop after the session manager and the materials it makes have
    // the default shaders), the session manager, every other
    // module, then the session manager proper with the kit folder and the
    // start-up flags given. For fixtures that call KernelTest::SetUp()
    // themselves.
    void startKit(RtNat32 flags) {
        for (RtModuleEntry entry : {RiEntryShaderDatabase, RiEntryView, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_EQ(smInstallWithRequiredModules(), 0u);
        ASSERT_NE(smState, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiKernelInstallModules()));
        ASSERT_EQ(initialise(kitFolder(), flags), RI_OK);
    }
    // The kit folder copied beside the test programs.
    static std::string kitFolder() {
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        std::string exe(buffer, n > 0 ? (size_t)n : 0);
        return exe.substr(0, exe.rfind('/') + 1) + "Sunmills";
    }
};

#endif
