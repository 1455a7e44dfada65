// Entities through the clipboard between two processes: under an X server
// (xvfb-run) one copy of this program copies three entities and destroys
// the first unheard of by the framework; a second copy pastes them, which
// makes the first render two entities with one warning and then empty the
// clipboard; the second finds the entities' names and a background's
// shader arguments, the first process's id and its handle values. The
// copies know their part from QUARN_FWOLE_X.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "xprocess.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfole.h"

namespace olexcliptest {

constexpr RtNat32 QUERY_ARG = 10u, SET_ARG = 0x8009u, ARG_VALUE = 0x170002u;
constexpr RtNat32 SKY_INDEX = 80, SKY_COLOUR = 81;   // a background of the shader table and its first argument
const double kColour[3] = {0.25, 0.5, 0.75};

std::string part() {
    const char *p = std::getenv("QUARN_FWOLE_X");
    return p ? p : "";
}

std::string nameOf(RtEntity *e) {
    RtData v{};
    if (!e || RI_STATUS_FAILED(RiEntityGetVariable(e, 0x8001u, &v)) || !v.u.str) return "";
    std::string name = v.u.str;
    RiGStringDestroy(v.u.str);
    return name;
}

// Keeps entity events from the framework while it is installed.
struct QuietHandler : RcCallBackHandler {
    int32_t SessionNotifyHandler(RtEntity *, uint32_t kind, int32_t, const char *, RtData *, va_list) override {
        return (kind & 0xFF) == 1 ? 0 : 7;
    }
};

class FwOleXClip : public FwApplication {
protected:
    void SetUp() override {
        if (part().empty()) return;   // the test that starts the copies needs no kernel
        // The clipboard reaches the X server's once the window layer runs.
        ASSERT_TRUE(WnAppInitialise && WnAppInitialise());
        FwApplication::SetUp();
        started = true;
    }
    void TearDown() override {
        if (started) FwApplication::TearDown();
    }
    bool started = false;
};

TEST_F(FwOleXClip, CopyInOneProcessPasteInAnother) {
    if (!part().empty()) GTEST_SKIP() << "the parts run in their own processes";
    if (!xprocess::onPath("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (scripts/setup installs it)";
    pid_t pid = xprocess::startCopy("FwOleXClip.Copier", "QUARN_FWOLE_X", "copy", true);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copying process failed (its output is above)";
}

TEST_F(FwOleXClip, Copier) {
    if (part() != "copy") GTEST_SKIP() << "run by CopyInOneProcessPasteInAnother";
    RtEntity *oak = RiEntityCreateMaterial("Oak", nullptr);
    RtEntity *sky = RiEntityCreateBackground("Sky", (void *)(uintptr_t)SKY_INDEX);
    RtEntity *pine = RiEntityCreateMaterial("Pine", nullptr);
    ASSERT_TRUE(oak && sky && pine);
    RtData colour{};
    colour.type = RI_TYPE_COLOUR;
    for (int i = 0; i < 3; ++i) colour.u.dv[i] = kColour[i];
    ASSERT_EQ(RiEntityAction(sky, SET_ARG, SKY_COLOUR, &colour), RI_OK);
    RtEntityRef *list = RiEntityRefPrepend(RiEntityRefPrepend(RiEntityRefPrepend(nullptr, pine), sky), oak);
    ASSERT_EQ(RfEntityCopyToClipboard(list), 0u);
    RiEntityRefDestroy(list);
    QuietHandler quiet;
    RfApp()->SetCallBackHandler(&quiet);
    ASSERT_EQ(RiEntityDestroy(oak), RI_OK);
    RfApp()->SetCallBackHandler(nullptr);
    WnTestSetMessageBoxAnswer(WN_IDOK);
    const int boxes = WnTestMessageBoxCount();

    pid_t pid = xprocess::startCopy("FwOleXClip.Paster", "QUARN_FWOLE_X", "paste", false);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(xprocess::waitServing(pid, 120), 0) << "the pasting process failed (its output is above)";
    EXPECT_EQ(WnTestMessageBoxCount(), boxes + 1);
    // The clipboard is emptied once the rendering that met the gone entity
    // is over (a message posted to the message loop).
    EXPECT_TRUE(fwWaitUntil([] {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
        return RfClipboardHasEntities() == 0;
    }));
    WnTestSetMessageBoxAnswer(0);
    RiEntityDestroy(sky);
    RiEntityDestroy(pine);
}

TEST_F(FwOleXClip, Paster) {
    if (part() != "paste") GTEST_SKIP() << "run by the copying process";
    ASSERT_TRUE(fwWaitUntil([] { return RfClipboardHasEntities() == 1; }));
    int process = 0;
    RtEntityRef *handles = nullptr;
    WnWindow window = nullptr;
    RtEntityRef *pasted = RfEntityPaste(&process, &handles, &window);
    std::vector<RtEntity *> entities;
    for (RtEntityRef *n = pasted; n; n = n->next) entities.push_back(n->entity);
    std::vector<uint64_t> values;
    for (RtEntityRef *n = handles; n; n = n->next) values.push_back((uint64_t)(uintptr_t)n->entity);
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(nameOf(entities[0]), "Sky");
    EXPECT_EQ(nameOf(entities[1]), "Pine");
    EXPECT_NE(process, (int)getpid());
    EXPECT_EQ(window, nullptr);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NE(values[0], 0u);
    EXPECT_NE(values[0], values[1]);
    RtData colour{};
    ASSERT_EQ(RiEntityAction(entities[0], QUERY_ARG, SKY_COLOUR, ARG_VALUE, &colour), RI_OK);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(colour.u.dv[i], kColour[i]) << i;
    for (RtEntity *e : entities) RiEntityDestroy(e);
    RiEntityRefDestroy(pasted);
    RiEntityRefDestroy(handles);
}

}   // namespace olexcliptest
