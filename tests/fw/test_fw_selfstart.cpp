// RfInitialise on a kernel whose session manager is not started: the
// framework installs and starts it itself (on the folder RI_KESTA_DIR
// names), and the messages of that start reach the framework's callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "quarnfw/rfapp.h"
#include "quarnwin.h"
#include "sesman/sesman_fixture.h"

namespace fwselfstarttest {

// The kernel with the modules the session manager needs, but not the
// session manager itself.
class FwSelfStart : public SessionManagerTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        for (RtModuleEntry entry : {RiEntryDriver, RiEntrySMAIO, RiEntryView, RiEntryDriverJpg, RiEntryObject,
                                    RiEntryIOManager, RiEntryShaderDatabase, RiEntryGeometry, RiEntryTransforms,
                                    RiEntryPolygons, RiEntryShader, RiEntryInterfaces})
            RiInstallModule(entry);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSystemStart()));
        ASSERT_NE(RiModuleIsInitialised(RI_MODULE_SESMAN, 0), RI_OK);
        unsetenv("RI_KESTA_DIR");
    }
    void TearDown() override {
        WnTestSetCommonDialogScript(nullptr, nullptr);
        if (RfApp()) RfTerminate();
        unsetenv("RI_KESTA_DIR");
        KernelTest::TearDown();
    }
};

TEST_F(FwSelfStart, InitialiseStartsTheSessionManagerOnTheKit) {
    setenv("RI_KESTA_DIR", kitFolder().c_str(), 1);
    ASSERT_FALSE(RI_STATUS_FAILED(RfInitialise(6)));
    ASSERT_NE(RfApp(), nullptr);
    EXPECT_EQ(RiModuleIsInitialised(RI_MODULE_SESMAN, 0), RI_OK);
}

// What the open-file dialogs were asked; each is cancelled.
struct Asked {
    std::string initialFile, defExt;
    int filters = 0;
};
void cancelFileDialog(const WnCommonDialogAsk *ask, WnCommonDialogAnswer *answer, void *context) {
    if (ask->call == 0 && ask->kind == WN_CDLG_OPEN)
        static_cast<std::vector<Asked> *>(context)->push_back({ask->initialFile, ask->defExt, ask->filterCount});
    answer->action = WN_CDLG_CANCEL;
}

// Without a kit folder the message catalogue is not found, and the kernel
// asks where it is with a file prompt (the file's name, a filter and no
// default extension): the framework's open-file dialog shows them.
TEST_F(FwSelfStart, TheCataloguePromptOpensTheFileDialog) {
    std::vector<Asked> asked;
    WnTestSetCommonDialogScript(cancelFileDialog, &asked);
    RfInitialise(6);
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked[0].initialFile.find("messages"), std::string::npos) << asked[0].initialFile;
    EXPECT_EQ(asked[0].defExt, "");
    EXPECT_GE(asked[0].filters, 1);
}

} // namespace fwselfstarttest
