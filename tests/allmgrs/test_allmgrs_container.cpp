// The all-managers container: button mode (tool bars 906 and 907, check
// groups, the manager shown first and on a button press), page mode (a
// page per manager), regeneration, application-data ids, and its frame.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "amg_fixture.h"
#include "quarnfw/rcexallmgrs.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwinhelp.h"
#include "wcpropsheet.h"

namespace {

class AllMgrs : public AmgTest {
protected:
    void TearDown() override {
        container.reset();
        pump();
        AmgTest::TearDown();
    }
    RcExAllManagers *make(int mode, RtEntityMask mask, unsigned flags) {
        container = std::make_unique<RcExAllManagers>(mode, &mask, flags);
        return container.get();
    }
    // The widgets in the container's layout.
    static std::vector<RcWidget *> shown(RcExAllManagers *c) {
        RcWidget *found[20] = {};
        const unsigned n = c->FindManagedWidget(12, found, 20);
        return {found, found + n};
    }
    // Checked buttons of the container's bar (empty when it has no bar).
    static std::vector<uint32_t> checked(RcExAllManagers *c, int id, uint32_t first, uint32_t last) {
        std::unique_ptr<RcToolBar> bar(c->FindToolBar(id));
        std::vector<uint32_t> out;
        if (!bar || !bar->GetWindow()) return out;
        for (uint32_t b = first; b <= last; ++b)
            if (bar->IsButtonChecked(b)) out.push_back(b);
        return out;
    }
    static bool hasBar(RcExAllManagers *c, int id) {
        std::unique_ptr<RcToolBar> bar(c->FindToolBar(id));
        return bar && bar->GetWindow() && bar->GetWindow()->m_hWnd;
    }
    static std::vector<std::string> captions(RcExAllManagers *c) {
        std::vector<std::string> out;
        auto *sheet = dynamic_cast<WcPropertySheet *>(c->GetPageManager()->GetWindow());
        if (!sheet) return out;
        for (int i = 0; i < sheet->GetPageCount(); ++i) {
            char text[64] = {};
            if (WcPropertyPage *p = sheet->GetPage(i); p && p->m_hWnd) WnGetWindowText(p->m_hWnd, text, sizeof text);
            out.emplace_back(text);
        }
        return out;
    }

    std::unique_ptr<RcExAllManagers> container;
};

const std::vector<std::string> amgKindCaptions = {
    "Material",    "Light Studio",  "Scenery",           "Background", "Render Style", "Foreground",
    "Texture Space", "Radiosity Ref", "Radiosity Control", "Decal",      "Session View", "Archive"};

// The defaults: bar 907 with the pre-defined manager's button checked and
// that manager shown; bar 906 shown with no kind checked.
TEST_F(AllMgrs, DefaultsShowPredefinedManager) {
    container = std::make_unique<RcExAllManagers>();
    EXPECT_EQ(container->GetMode(), 0);
    EXPECT_EQ(container->GetManagerEntityMask(), RI_ENTITY_MASK_ENTITIES);
    EXPECT_EQ(container->GetPageFlags(), 3u);
    EXPECT_FALSE(RI_STATUS_FAILED(container->Create(&host, "", 0x261)));
    pump();
    EXPECT_NE(container->GetStyle() & 0x50000, 0u);
    ASSERT_TRUE(hasBar(container.get(), 907));
    EXPECT_EQ(checked(container.get(), 907, 40012, 40013), std::vector<uint32_t>{40012});
    EXPECT_TRUE(hasBar(container.get(), 906));
    EXPECT_TRUE(checked(container.get(), 906, 40000, 40011).empty());
    EXPECT_EQ(shown(container.get()), std::vector<RcWidget *>{container->GetPredefinedManager()});
    EXPECT_NE(container->GetPredefinedManager()->GetWindow(), nullptr);
    EXPECT_EQ(container->GetBasicManager()->GetWindow(), nullptr);
    EXPECT_EQ(container->GetShownBasicKind(), 1u);
}

// Button presses pick the manager; unknown ids and 40002 the scenery; the
// shown manager again changes nothing.
TEST_F(AllMgrs, ButtonPressShowsItsManager) {
    RcExAllManagers *c = make(0, RI_ENTITY_MASK_ENTITIES, 3);
    ASSERT_FALSE(RI_STATUS_FAILED(c->Create(&host, "", 0x261)));
    pump();
    std::unique_ptr<RcToolBar> bar(c->FindToolBar(906));
    ASSERT_NE(bar, nullptr);
    struct Case {
        uint32_t command;
        RcWidget *manager;
    };
    const Case cases[] = {
        {40001, c->GetKindManager(3)},  {40000, c->GetKindManager(6)},  {40002, c->GetKindManager(9)},
        {40011, c->GetKindManager(5)},  {40013, c->GetBasicManager()}, {12345, c->GetKindManager(9)},
        {40012, c->GetPredefinedManager()}, {40010, c->GetKindManager(11)},
    };
    for (const Case &k : cases) {
        ASSERT_NE(k.manager, nullptr) << k.command;
        EXPECT_FALSE(RI_STATUS_FAILED(c->OnButtonPress(*bar, k.command))) << k.command;
        pump();
        EXPECT_EQ(shown(c), std::vector<RcWidget *>{k.manager}) << k.command;
        EXPECT_NE(k.manager->GetWindow(), nullptr) << k.command;
    }
    // The shown one again: the same window stays, nothing is rebuilt.
    WcWnd *window = c->GetKindManager(11)->GetWindow();
    EXPECT_EQ(c->AddButtonManager(11, 0), 0u);
    EXPECT_EQ(c->GetKindManager(11)->GetWindow(), window);
    EXPECT_EQ(shown(c), std::vector<RcWidget *>{c->GetKindManager(11)});
    // A type together with a basic kind is refused.
    EXPECT_EQ(c->AddButtonManager(3, 1), 18u);
    EXPECT_EQ(shown(c), std::vector<RcWidget *>{c->GetKindManager(11)});
}

// A click on a kind button: its manager is shown and it alone is checked
// in the kinds group; the other bar keeps its checked button.
TEST_F(AllMgrs, ClickOnKindButton) {
    RcExAllManagers *c = make(0, RI_ENTITY_MASK_ENTITIES, 3);
    ASSERT_FALSE(RI_STATUS_FAILED(c->Create(&host, "", 0x261)));
    pump();
    std::unique_ptr<RcToolBar> bar(c->FindToolBar(906));
    ASSERT_TRUE(bar && bar->GetWindow() && bar->GetWindow()->m_hWnd);
    auto click = [&](uint32_t command) {
        RcBar *b = bar->GetWindow();
        WnRect r{};
        ASSERT_TRUE(b->SendMessage(WN_TB_GETITEMRECT, (WnWParam)b->CommandToIndex(command), (WnLParam)&r));
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        WnTestInjectMouse(b->m_hWnd, WN_WM_LBUTTONDOWN, x, y, WN_MK_LBUTTON);
        WnTestInjectMouse(b->m_hWnd, WN_WM_LBUTTONUP, x, y, 0);
        pump();
    };
    click(40001);
    EXPECT_EQ(shown(c), std::vector<RcWidget *>{c->GetKindManager(3)});
    EXPECT_EQ(checked(c, 906, 40000, 40011), std::vector<uint32_t>{40001});
    click(40009);
    EXPECT_EQ(shown(c), std::vector<RcWidget *>{c->GetKindManager(15)});
    EXPECT_EQ(checked(c, 906, 40000, 40011), std::vector<uint32_t>{40009});
    EXPECT_EQ(checked(c, 907, 40012, 40013), std::vector<uint32_t>{40012});
}

// Button mode with page flags 0: the kinds the mask holds are shown in
// turn, the last of the kind order stays; no bar 907. None: nothing at all.
TEST_F(AllMgrs, MaskChoosesFirstManager) {
    const RtInt32 kinds[] = {3, 6};
    const RtEntityMask studiosAndMaterials = RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 2, kinds);
    RcExAllManagers *c = make(0, studiosAndMaterials, 0);
    ASSERT_FALSE(RI_STATUS_FAILED(c->Create(&host, "", 0x261)));
    pump();
    EXPECT_EQ(shown(c), std::vector<RcWidget *>{c->GetKindManager(6)});
    EXPECT_EQ(c->GetShownType(), 6u);
    EXPECT_EQ(checked(c, 906, 40000, 40011), std::vector<uint32_t>{40000});
    EXPECT_FALSE(hasBar(c, 907));

    c = make(0, RI_ENTITY_MASK_NONE, 0);
    EXPECT_EQ(c->Create(&host, "", 0x261), 0u);
    pump();
    EXPECT_FALSE(hasBar(c, 906));
    EXPECT_FALSE(hasBar(c, 907));
    EXPECT_TRUE(shown(c).empty());
}

// Page mode: twelve kind pages; with flag bit 0 the pre-defined and basic
// pages first.
TEST_F(AllMgrs, PageModePages) {
    RcExAllManagers *c = make(1, RI_ENTITY_MASK_ENTITIES, 0);
    ASSERT_EQ(c->Create(&host, "", 0x261), 0u);
    pump();
    EXPECT_EQ(captions(c), amgKindCaptions);
    EXPECT_EQ(shown(c).size(), 0u);   // the sheet is kind 8, the only widget
    EXPECT_NE(c->GetKindManager(5)->GetWindow(), nullptr);
    EXPECT_EQ(c->GetPredefinedManager()->GetWindow(), nullptr);

    c = make(1, RI_ENTITY_MASK_NONE, 1);
    ASSERT_EQ(c->Create(&host, "", 0x261), 0u);
    pump();
    std::vector<std::string> all = {"Pre-def", "Basic"};
    all.insert(all.end(), amgKindCaptions.begin(), amgKindCaptions.end());
    EXPECT_EQ(captions(c), all);
}

// Regeneration rebuilds the page manager with every page; in button mode
// the shown manager stays as it is.
TEST_F(AllMgrs, RegenerateRebuilds) {
    RcExAllManagers windowless(1, nullptr, 0);
    EXPECT_EQ(windowless.RegenerateManagers(), 0u);

    RcExAllManagers *c = make(1, RI_ENTITY_MASK_ENTITIES, 0);
    ASSERT_EQ(c->Create(&host, "", 0x261), 0u);
    pump();
    WnWindow before = c->GetPageManager()->GetWindow()->m_hWnd;
    EXPECT_EQ(c->RegenerateManagers(), 0u);
    pump();
    ASSERT_NE(c->GetPageManager()->GetWindow(), nullptr);
    EXPECT_FALSE(WnIsWindow(before));
    EXPECT_EQ(captions(c), amgKindCaptions);
    EXPECT_NE(c->GetKindManager(3)->GetWindow(), nullptr);

    c = make(0, RI_ENTITY_MASK_ENTITIES, 3);
    ASSERT_FALSE(RI_STATUS_FAILED(c->Create(&host, "", 0x261)));
    pump();
    WcWnd *shownWindow = c->GetPredefinedManager()->GetWindow();
    EXPECT_FALSE(RI_STATUS_FAILED(c->RegenerateManagers()));
    pump();
    EXPECT_EQ(c->GetPredefinedManager()->GetWindow(), shownWindow);
    EXPECT_EQ(shown(c), std::vector<RcWidget *>{c->GetPredefinedManager()});
    EXPECT_EQ(checked(c, 907, 40012, 40013), std::vector<uint32_t>{40012});
}

// Every button of the two bars has its status prompt and tool tip.
TEST_F(AllMgrs, ButtonTexts) {
    for (int id = 40000; id <= 40013; ++id) {
        char text[128] = {};
        EXPECT_GT(RfAfxLoadString(id, text, sizeof text), 0) << id;
        const std::string both(text);
        EXPECT_NE(both.find("anager\n"), std::string::npos) << id << " " << both;
    }
    char text[128] = {};
    RfAfxLoadString(40001, text, sizeof text);
    EXPECT_STREQ(text, "Material manager\nMaterial Manager");
}

TEST(AllMgrIds, OffsetGivesEachManagerItsId) {
    RcExAllManagers c;
    EXPECT_EQ(c.GetKindManager(3)->GetContainerID(), -1);
    c.SetManagerIDOffset(100);
    EXPECT_EQ(c.GetManagerIDOffset(), 100);
    EXPECT_EQ(c.GetManagerIDNum(), 27);
    EXPECT_EQ(c.GetPredefinedManager()->GetContainerID(), 101);
    EXPECT_EQ(c.GetBasicManager()->GetContainerID(), 102);
    for (unsigned type : {3u, 5u, 6u, 9u, 11u, 13u, 15u, 16u, 17u, 18u, 19u, 20u})
        EXPECT_EQ(c.GetKindManager(type)->GetContainerID(), 100 + (int)type) << type;
    EXPECT_EQ(c.GetKindManager(7), nullptr);
    RcExArchiveManager archives;
    EXPECT_EQ(archives.GetEntityType(), 5u);
    EXPECT_EQ(archives.GetReposMode(), RcExManagerBase::REPOS_LIST);
    EXPECT_EQ(archives.CustomiseWidgets(nullptr), 0u);
}

// The frame holds the container as its only widget.
TEST_F(AllMgrs, FrameHoldsContainer) {
    RcExAllManagersFrame frame;
    EXPECT_FALSE(RI_STATUS_FAILED(frame.Create(&host, "All managers", 0)));
    pump();
    RcExAllManagers *c = frame.GetAllManagersContainer();
    ASSERT_NE(c->GetWindow(), nullptr);
    RcWidget *found[4] = {};
    EXPECT_EQ(frame.FindManagedWidget(12, found, 4), 1u);
    EXPECT_EQ(found[0], c);
    EXPECT_EQ(WnGetParent(c->GetWindow()->m_hWnd), frame.GetWindow()->m_hWnd);
    EXPECT_EQ(shown(c), std::vector<RcWidget *>{c->GetPredefinedManager()});
    RcExConnector connector;
    frame.SetConnector(&connector);
    EXPECT_EQ(c->GetConnector(), &connector);
    RfApp()->DestroyFrame(&frame);
    pump();
}

}   // namespace
