// The per-kind managers: their default kinds and repository views, and the
// configuration their CustomiseWidgets gives the preview and the
// repository views, in managers made inside a host window over a session
// of the application layer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/app_fixture.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rflistctrl.h"
#include "quarnfw/rftreectrl.h"

namespace {

using KmgRepos = RcExManagerBase::RcExManagerBaseReposMode;

struct KmgKind {
    const char *name;
    std::function<RcExFloatManager *()> make;
    std::function<RcExFloatManager *(KmgRepos, unsigned)> makeWith;
    KmgRepos repos;
    unsigned type;
};

template <class M>
KmgKind kmgKind(const char *name, KmgRepos repos, unsigned type) {
    return {name, [] { return new M(); }, [](KmgRepos r, unsigned t) { return new M(r, t); }, repos, type};
}

const KmgKind kmgKinds[] = {
    kmgKind<RcExMaterialManager>("material", RcExManagerBase::REPOS_LIST, 3),
    kmgKind<RcExLightStudioManager>("light studio", RcExManagerBase::REPOS_EXPLORER, 6),
    kmgKind<RcExSceneryManager>("scenery", RcExManagerBase::REPOS_TREE_LIST_2, 9),
    kmgKind<RcExBackgroundManager>("background", RcExManagerBase::REPOS_LIST, 19),
    kmgKind<RcExForegroundManager>("foreground", RcExManagerBase::REPOS_LIST, 18),
    kmgKind<RcExTextureSpaceManager>("texture space", RcExManagerBase::REPOS_LIST, 13),
    kmgKind<RcExRPCObjectManager>("remote object", RcExManagerBase::REPOS_LIST, 22),
    kmgKind<RcExRenderStyleManager>("render style", RcExManagerBase::REPOS_LIST, 17),
    kmgKind<RcExRadiosityRefManager>("radiosity reference", RcExManagerBase::REPOS_LIST, 16),
    kmgKind<RcExRadiosityControlManager>("radiosity control", RcExManagerBase::REPOS_LIST, 20),
    kmgKind<RcExDecalManager>("decal", RcExManagerBase::REPOS_TREE_LIST_1, 15),
    kmgKind<RcExSessionViewManager>("session view", RcExManagerBase::REPOS_LIST, 11),
    kmgKind<RcExLightManager>("light", RcExManagerBase::REPOS_LIST, 7),
    kmgKind<RcExSceneManager>("scene", RcExManagerBase::REPOS_TREE_LIST_2, 8),
    kmgKind<RcExPrimitiveManager>("primitive", RcExManagerBase::REPOS_TREE_LIST_1, 10),
    kmgKind<RcExViewManager>("view", RcExManagerBase::REPOS_LIST, 23),
    kmgKind<RcExSchemeManager>("scheme", RcExManagerBase::REPOS_LIST, 21),
};

class KindMgrs : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        session = makeSceneSession("Managers");
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
    }
    void TearDown() override {
        managers.clear();
        pump();
        host.DestroyWindow();
        AppTest::TearDown();
    }
    static void pump() {
        WnMessage m;
        while (WnPeekMessage(&m, nullptr, 0, 0, WN_PM_REMOVE)) {
            WnTranslateMessage(&m);
            WnDispatchMessage(&m);
        }
    }
    // The manager created in the host with the repository and, when asked,
    // the preview shown in one column.
    template <class M>
    M *open(bool preview) {
        auto manager = std::make_unique<M>();
        RcExManagerBaseMode mode(RcExManagerBaseMode::ONE_COLUMN);
        mode.SetManagerWidgets(RcExManagerBaseMode::WIDGET_REPOSITORY |
                               (preview ? RcExManagerBaseMode::WIDGET_PREVIEW : 0u));
        manager->SetManagerMode(&mode);
        manager->Create(&host, "", 0x261);
        M *m = manager.get();
        managers.push_back(std::move(manager));
        pump();
        return m;
    }
    static RcListCtrl *listOf(RcWidget *w) { return w ? dynamic_cast<RcListCtrl *>(w->GetWindow()) : nullptr; }
    static RcTreeCtrl *treeOf(RcWidget *w) { return w ? dynamic_cast<RcTreeCtrl *>(w->GetWindow()) : nullptr; }

    RcExSession *session = nullptr;
    WcWnd host;
    std::vector<std::unique_ptr<RcExManagerBase>> managers;
};

// Every manager takes its kind's type and repository view by default, and
// manages another type when built with it.
TEST(KindMgrDefaults, TypesAndRepositoryViews) {
    for (const KmgKind &k : kmgKinds) {
        std::unique_ptr<RcExFloatManager> m(k.make());
        EXPECT_EQ(m->GetEntityType(), k.type) << k.name;
        EXPECT_EQ(m->GetReposMode(), k.repos) << k.name;
        EXPECT_EQ(m->GetFloatMode(), 1) << k.name;
        std::unique_ptr<RcExFloatManager> other(k.makeWith(RcExManagerBase::REPOS_TREE, 1));
        EXPECT_EQ(other->GetEntityType(), 1u) << k.name;
        EXPECT_EQ(other->GetReposMode(), RcExManagerBase::REPOS_TREE) << k.name;
    }
}

// Without windows there is nothing to configure: 0, except the remote-object
// manager, which asks its preview regardless and answers the preview.
TEST_F(KindMgrs, WindowlessCustomisationAnswers) {
    // A windowless widget asked for something shows the framework's notice:
    // closed at once here.
    WnTestSetDialogTimeLimit(10);
    for (const KmgKind &k : kmgKinds) {
        std::unique_ptr<RcExFloatManager> m(k.make());
        const RtStatus expected = k.type == 22 ? m->GetPreview()->SetPreviewObject(253) : 0u;
        EXPECT_EQ(m->CustomiseWidgets(nullptr), expected) << k.name;
    }
    RcExRPCObjectManager rpc;
    EXPECT_TRUE(RI_STATUS_FAILED(rpc.CustomiseWidgets(nullptr)));
    EXPECT_EQ(rpc.CustomiseWidgets(rpc.GetName()), 0u);
}

// The explorer's tree ticks studios enabled, its list ticks lights on; the
// settings come back at every call, also with an editor widget.
TEST_F(KindMgrs, LightStudioExplorerTickBoxes) {
    auto *m = open<RcExLightStudioManager>(true);
    RcWidgetEntityExplorer *explorer = m->GetEntityExplorer();
    ASSERT_NE(explorer->GetWindow(), nullptr);
    RcListCtrl *list = listOf(explorer->GetListCtrl());
    RcTreeCtrl *tree = treeOf(explorer->GetTreeCtrl());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(tree, nullptr);
    auto check = [&] {
        EXPECT_EQ(list->m_tickValueFunc, &LightTickBoxValue);
        EXPECT_EQ(list->m_tickToggleFunc, &LightTickBoxToggle);
        EXPECT_EQ(tree->m_tickValueFunc, &EnabledTickBoxValue);
        EXPECT_EQ(tree->m_tickToggleFunc, &EnabledTickBoxToggle);
    };
    check();
    explorer->GetListCtrl()->SetTickBoxValueFunc(nullptr);
    explorer->GetTreeCtrl()->SetTickBoxToggleFunc(nullptr);
    EXPECT_EQ(list->m_tickValueFunc, nullptr);
    EXPECT_FALSE(RI_STATUS_FAILED(m->CustomiseWidgets(m->GetName())));
    check();
}

// The scenery manager's tree list switches the chosen scenery's parts.
TEST_F(KindMgrs, SceneryPartsTickBoxes) {
    auto *m = open<RcExSceneryManager>(false);
    RcWidgetTreeList *treeList = m->GetTreeList();
    ASSERT_NE(treeList->GetWindow(), nullptr);
    RcListCtrl *parts = listOf(treeList->GetListCtrl(2));
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(parts->m_tickValueFunc, &PrimitiveTickBoxValue);
    EXPECT_EQ(parts->m_tickToggleFunc, &PrimitiveTickBoxToggle);
    EXPECT_EQ(m->CustomiseWidgets(nullptr), 0u);
}

// The preview-configuring managers with a preview window answer cleanly.
TEST_F(KindMgrs, PreviewCustomisationSucceeds) {
    EXPECT_FALSE(RI_STATUS_FAILED(open<RcExBackgroundManager>(true)->CustomiseWidgets(nullptr)));
    EXPECT_FALSE(RI_STATUS_FAILED(open<RcExForegroundManager>(true)->CustomiseWidgets(nullptr)));
    EXPECT_EQ(open<RcExRPCObjectManager>(true)->CustomiseWidgets(nullptr), 0u);
}

} // namespace
