// The general manager: one frame per kind, opened once and reopened after
// closing, titled after the kind, with its manager; container ids for the
// application data; the default placement; regeneration of the open
// frames; the bound of 100 kinds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "amg_fixture.h"
#include "quarnfw/rcexallmgrs.h"
#include "quarnfw/rcexgenmgr.h"
#include "quarnfw/rcexregistry.h"
#include "quarnfw/rfappdata.h"

namespace {

// An application-data handler that stores nothing and notes the ids of
// the placements and split layouts written.
class GenMgrRecordingData : public RcApplicationData {
public:
    RtStatus WriteWindowData(const RcWindowPlacement *, const char *key, int32_t index, const char *) override {
        if (key) placements.push_back(index);
        return 0;
    }
    RtStatus WriteContainerHistory(RcContainerHistory *, const char *key, int32_t index, const char *) override {
        if (key) histories.push_back(index);
        return 0;
    }
    std::vector<int32_t> placements, histories;
};

class GenMgr : public AmgTest {
protected:
    void TearDown() override {
        // Open frames close (their managers go with the windows) before the
        // frame objects do.
        for (unsigned i = 0; i < general->GetSlotsInUse(); ++i)
            if (general->GetFrame(i)->GetWindow()) RfApp()->DestroyFrame(general->GetFrame(i));
        pump();
        general.reset();
        RfApp()->SetApplicationDataHandler(nullptr);
        AmgTest::TearDown();
    }
    // The frame's managers (its layout's container widgets).
    static std::vector<RcExManagerBase *> managersOf(RcFrameWindow *frame) {
        RcWidget *found[8] = {};
        const unsigned n = frame && frame->GetWindow() ? frame->FindManagedWidget(12, found, 8) : 0;
        std::vector<RcExManagerBase *> out;
        for (unsigned i = 0; i < n; ++i) out.push_back(dynamic_cast<RcExManagerBase *>(found[i]));
        return out;
    }
    static std::string titleOf(RcFrameWindow *frame) {
        char text[128] = {};
        if (frame && frame->GetWindow()) WnGetWindowText(frame->GetWindow()->m_hWnd, text, sizeof text);
        return text;
    }
    static WnWindow hwndOf(RcFrameWindow *frame) {
        return frame && frame->GetWindow() ? frame->GetWindow()->m_hWnd : nullptr;
    }

    // Installed by the tests that need it; it outlives the frames' windows.
    GenMgrRecordingData data;
    std::unique_ptr<RcExGeneralManager> general = std::make_unique<RcExGeneralManager>();
};

TEST(GenMgrDefaults, FreshManager) {
    RcExGeneralManager g;
    EXPECT_EQ(g.GetManagerIDOffset(), -1);
    EXPECT_EQ(g.GetManagerIDNum(), 50);
    EXPECT_EQ(g.GetConnector(), nullptr);
    EXPECT_EQ(g.GetSlotsInUse(), 0u);
    EXPECT_EQ(g.GetFrame(0), nullptr);
}

// Two requests for a kind while its frame is open: one frame, one manager
// of the kind, titled after it, at (0, 0), 500 x 400 without saved
// placement, and shown.
TEST_F(GenMgr, OneFramePerKindAtDefaultPlacement) {
    RcExConnector connector;
    general->SetConnector(&connector);
    RcFrameWindow *frame = general->CreateManager(&host, 3);
    ASSERT_NE(frame, nullptr);
    pump();
    EXPECT_EQ(general->CreateManager(&host, 3), frame);
    pump();
    EXPECT_EQ(general->GetSlotsInUse(), 1u);
    const auto managers = managersOf(frame);
    ASSERT_EQ(managers.size(), 1u);
    ASSERT_NE(dynamic_cast<RcExMaterialManager *>(managers[0]), nullptr);
    EXPECT_EQ(managers[0]->GetEntityType(), 3u);
    EXPECT_EQ(managers[0]->GetConnector(), &connector);
    EXPECT_EQ(managers[0]->GetContainerID(), -1);
    EXPECT_NE(managers[0]->GetStyle() & 0x10100, 0u);
    EXPECT_EQ(titleOf(frame), "General Material Manager");
    EXPECT_TRUE(WnIsWindowVisible(hwndOf(frame)));
    const WnRect r = rectOf(*frame);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right - r.left, 500);
    EXPECT_EQ(r.bottom - r.top, 400);
}

// Each kind of the table makes its manager class and title; a kind
// without one gets a hidden frame and keeps its slot.
TEST_F(GenMgr, KindsTitlesAndManagerless) {
    struct Case {
        unsigned type;
        const char *title;
    };
    const Case cases[] = {{5, "General Archive Manager"}, {6, "General Light Studio Manager"},
                          {10, "General Primitive Manager"}, {23, "General View Manager"}};
    for (const Case &k : cases) {
        RcFrameWindow *frame = general->CreateManager(&host, k.type);
        pump();
        EXPECT_EQ(titleOf(frame), k.title);
        const auto managers = managersOf(frame);
        ASSERT_EQ(managers.size(), 1u) << k.type;
        EXPECT_EQ(managers[0]->GetEntityType(), k.type);
    }
    EXPECT_NE(dynamic_cast<RcExArchiveManager *>(managersOf(general->GetFrame(0))[0]), nullptr);
    RcFrameWindow *shader = general->CreateManager(&host, 4);
    pump();
    ASSERT_NE(hwndOf(shader), nullptr);
    EXPECT_FALSE(WnIsWindowVisible(hwndOf(shader)));
    EXPECT_TRUE(managersOf(shader).empty());
    EXPECT_EQ(general->CreateManager(&host, 4), shader);
    EXPECT_EQ(general->GetSlotsInUse(), 5u);
    EXPECT_EQ(general->GetSlotKind(4), 4u);
}

// With the offset 100 the frame saves its placement under 103 and the
// manager its split layout under 128 when the frame closes; reopened, the
// frame takes the saved placement and a new manager.
TEST_F(GenMgr, ContainerIdsReachApplicationData) {
    RfApp()->SetApplicationDataHandler(&data);
    general->SetManagerIDOffset(100);
    RcFrameWindow *frame = general->CreateManager(&host, 3);
    pump();
    EXPECT_EQ(frame->GetContainerID(), 103);
    ASSERT_EQ(managersOf(frame).size(), 1u);
    EXPECT_EQ(managersOf(frame)[0]->GetContainerID(), 128);
    ASSERT_EQ(frame->MoveWindow(20, 30, 300, 200, 1), 0u);
    pump();
    EXPECT_EQ(RfApp()->DestroyFrame(frame), 0u);
    pump();
    EXPECT_EQ(frame->GetWindow(), nullptr);
    EXPECT_EQ(data.WriteValidData(), 0u);
    EXPECT_NE(std::find(data.placements.begin(), data.placements.end(), 103), data.placements.end());
    EXPECT_NE(std::find(data.histories.begin(), data.histories.end(), 128), data.histories.end());

    EXPECT_EQ(general->CreateManager(&host, 3), frame);
    pump();
    EXPECT_EQ(general->GetSlotsInUse(), 1u);
    ASSERT_EQ(managersOf(frame).size(), 1u);
    const WnRect r = rectOf(*frame);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);
}

// The same ids through the registry store: after closing, "103" and "128"
// stand under the application key's Containers.
TEST_F(GenMgr, ContainerIdsLandInTheRegistry) {
    const std::string file = ::testing::TempDir() + "genmgr_registry";
    std::remove(file.c_str());
    setenv("QUARN_REGISTRY_FILE", file.c_str(), 1);
    {
        RcExRegistryAppData store(WN_HKEY_CURRENT_USER, "Software\\Sunmills\\Managers test", "Software\\Sunmills\\Global test");
        RfApp()->SetApplicationDataHandler(&store);
        general->SetManagerIDOffset(100);
        RcFrameWindow *frame = general->CreateManager(&host, 3);
        ASSERT_NE(frame, nullptr);
        pump();
        EXPECT_EQ(RfApp()->DestroyFrame(frame), 0u);
        pump();
        EXPECT_EQ(store.WriteValidData(), 0u);
        RfApp()->SetApplicationDataHandler(nullptr);
    }
    WnHKey containers = nullptr;
    ASSERT_EQ(WnRegOpenKeyEx(WN_HKEY_CURRENT_USER, "Software\\Sunmills\\Managers test\\Containers", 0, WN_KEY_READ,
                             &containers),
              0);
    std::vector<std::string> ids;
    char name[64];
    uint32_t length = sizeof name;
    for (uint32_t i = 0; WnRegEnumKeyEx(containers, i, name, &length, nullptr, nullptr, nullptr, nullptr) == 0;
         ++i, length = sizeof name)
        ids.push_back(name);
    WnRegCloseKey(containers);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "103"), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), "128"), ids.end());
    unsetenv("QUARN_REGISTRY_FILE");
    std::remove(file.c_str());
}

// Regeneration rebuilds exactly the open frames, in slot order (their new
// managers' control ids rise with the order they were made in); a closed
// one stays closed.
TEST_F(GenMgr, RegenerateRebuildsOpenFramesInSlotOrder) {
    RcFrameWindow *frames[3];
    const unsigned types[] = {9, 6, 3};
    for (int i = 0; i < 3; ++i) frames[i] = general->CreateManager(&host, types[i]);
    pump();
    EXPECT_EQ(RfApp()->DestroyFrame(frames[1]), 0u);
    pump();
    const WnWindow old0 = hwndOf(frames[0]), old2 = hwndOf(frames[2]);
    EXPECT_EQ(general->RegenerateManagers(&host), 0u);
    pump();
    EXPECT_FALSE(WnIsWindow(old0));
    EXPECT_FALSE(WnIsWindow(old2));
    ASSERT_NE(hwndOf(frames[0]), nullptr);
    ASSERT_NE(hwndOf(frames[2]), nullptr);
    EXPECT_EQ(frames[1]->GetWindow(), nullptr);
    const auto first = managersOf(frames[0]), last = managersOf(frames[2]);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(first[0]->GetEntityType(), 9u);
    EXPECT_EQ(last[0]->GetEntityType(), 3u);
    EXPECT_LT(WnGetDlgCtrlID(first[0]->GetWindow()->m_hWnd), WnGetDlgCtrlID(last[0]->GetWindow()->m_hWnd));
}

// 100 kinds fill the slots; a 101st is refused with null, the kinds held
// still answer their frames.
TEST_F(GenMgr, HundredAndFirstKindRefused) {
    WnTestSetDialogTimeLimit(10);
    std::vector<RcFrameWindow *> frames;
    for (unsigned type = 1000; type < 1100; ++type) frames.push_back(general->CreateManager(&host, type));
    EXPECT_EQ(general->GetSlotsInUse(), 100u);
    for (RcFrameWindow *f : frames) ASSERT_NE(f, nullptr);
    EXPECT_EQ(general->CreateManager(&host, 3), nullptr);
    EXPECT_EQ(general->CreateManager(&host, 1100), nullptr);
    EXPECT_EQ(general->GetSlotsInUse(), 100u);
    EXPECT_EQ(general->CreateManager(&host, 1000), frames[0]);
    EXPECT_EQ(general->CreateManager(&host, 1099), frames[99]);
}

}   // namespace
