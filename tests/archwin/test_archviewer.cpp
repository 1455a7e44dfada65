// The archive viewer on real windows: its layout, the preview it makes
// (also when a subclass supplies none or one that fails), and what
// settings and selections from its own views and from elsewhere do,
// with and without a connector.
#include <gtest/gtest.h>

#include <vector>

#include "archwin/archwin_fixture.h"
#include "quarnfw/rcexarchviewer.h"
#include "quarnfw/rfmsg.h"

namespace {

constexpr uint64_t AV_TEST_STYLE = 0x261;

// A connector that counts the redraws asked of it.
class AvTestConnector : public RcExConnector {
public:
    using RcExConnector::RcExConnector;
    RtStatus RedrawAuto(unsigned value, RcExManagerBase *manager) override {
        ++redraws;
        return RcExConnector::RedrawAuto(value, manager);
    }
    int redraws = 0;
};

// A preview whose window cannot be made.
class AvTestFailingPreview : public RcExWidgetPreview {
public:
    RtStatus Create(WcWnd *, const char *, uint64_t) override { return 0x40000002; }
};

// A viewer whose preview a test chooses, and that records the settings it
// handles.
class AvTestViewer : public RcExArchiveViewer {
public:
    enum class Preview { Standard, None, Failing };
    Preview kind = Preview::Standard;
    RcExWidgetPreview *NewPreview() override {
        switch (kind) {
        case Preview::None: return nullptr;
        case Preview::Failing: return new AvTestFailingPreview();
        case Preview::Standard: break;
        }
        return RcExArchiveViewer::NewPreview();
    }
    RtStatus OnSetEntity(RtEntity *entity, void *data) override {
        settings.push_back(entity);
        return RcExArchiveViewer::OnSetEntity(entity, data);
    }
    using RcExArchiveViewer::OnSetEntity;
    std::vector<RtEntity *> settings;
};

class ArchiveViewerTest : public ArchwinTest {
protected:
    void create(RcExArchiveViewer &viewer) {
        ASSERT_EQ(viewer.Create(&parent, "viewer", AV_TEST_STYLE) & 0x2u, 0u);
        ASSERT_NE(viewer.GetWindow(), nullptr);
        ASSERT_EQ(viewer.MoveWindow(0, 0, 800, 600, 1), 0u);
    }
    static WnRect rectOf(RcBaseWindow *w) {
        WnRect r{0, 0, 0, 0};
        if (w && w->GetWindow()) WnGetWindowRect(w->GetWindow()->m_hWnd, &r);
        return r;
    }
};

TEST_F(ArchiveViewerTest, CreatePlacesTreeLeftOfThePreviewAndTheListBelowIt) {
    RcExArchiveViewer viewer;
    EXPECT_EQ(viewer.GetPreview(), nullptr);
    ASSERT_NO_FATAL_FAILURE(create(viewer));
    RcExWidgetPreview *preview = viewer.GetPreview();
    ASSERT_NE(preview, nullptr);
    for (RcBaseWindow *w :
         std::initializer_list<RcBaseWindow *>{preview, viewer.GetTreeCtrl(), viewer.GetListCtrl()}) {
        ASSERT_NE(w->GetWindow(), nullptr);
        EXPECT_EQ(WnGetParent(w->GetWindow()->m_hWnd), viewer.GetWindow()->m_hWnd);
    }
    // The archive manager is left to subclasses.
    EXPECT_EQ(viewer.GetArchiveManager()->GetWindow(), nullptr);
    const WnRect p = rectOf(preview), t = rectOf(viewer.GetTreeCtrl()), l = rectOf(viewer.GetListCtrl());
    EXPECT_LE(t.right, p.left);
    EXPECT_LE(p.bottom, l.top);
    EXPECT_GE(l.left, t.right - 1);
    // The tree takes 0.4 of the width, the preview 0.6 of what is left of
    // the height.
    EXPECT_NEAR((double)(t.right - t.left) / 800.0, 0.4, 0.03);
    EXPECT_GT(p.bottom - p.top, l.bottom - l.top);
}

// NewPreview answering null refuses; a preview whose window fails still
// answers 0; a second preview replaces the first.
TEST_F(ArchiveViewerTest, CreatePreviewAnswersByWhetherAPreviewWasMadeNotByItsWindow) {
    AvTestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(create(viewer));
    RcExWidgetPreview *first = viewer.GetPreview();
    ASSERT_NE(first, nullptr);
    struct {
        AvTestViewer::Preview kind;
        RtStatus answer;
        bool replaced;
        bool window;
    } cases[] = {{AvTestViewer::Preview::None, 0x40000002, false, true},
                 {AvTestViewer::Preview::Failing, 0, true, false},
                 {AvTestViewer::Preview::Standard, 0, true, true}};
    for (const auto &c : cases) {
        RcExWidgetPreview *before = viewer.GetPreview();
        viewer.kind = c.kind;
        EXPECT_EQ(viewer.CreatePreview(), c.answer);
        ASSERT_NE(viewer.GetPreview(), nullptr);
        EXPECT_EQ(viewer.GetPreview() != before, c.replaced);
        EXPECT_EQ(viewer.GetPreview()->GetWindow() != nullptr, c.window);
    }
}

// Settings from the viewer's own views act on the connector's view (and
// ask it to redraw) or, without one, on the viewer's preview; directories
// and archives, and settings from other windows, never reach the session.
TEST_F(ArchiveViewerTest, SetsFromOwnViewsApplyThroughTheConnectorsViewOrThePreview) {
    archwinMode() = ArchwinMode::Take;
    RcExSessionView *sessionView = session->GetSessionViewHead();
    ASSERT_NE(sessionView, nullptr);
    AvTestConnector connector(sessionView);
    RtEntity *directory = RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ENTITIES);
    RtEntity *root = RiEntityCreateDirectory((RtConstGString) "Root", RI_ENTITY_MASK_ENTITIES);
    RtEntity *archive = RiEntityCreateArchive((RtConstGString) "Arch", (RtConstGString) "/nonexistent/v.sma", root);
    ASSERT_NE(archive, nullptr);

    for (bool withConnector : {true, false}) {
        RcExArchiveViewer viewer;
        ASSERT_NO_FATAL_FAILURE(create(viewer));
        if (withConnector) viewer.SetConnector(&connector);
        void *own[] = {viewer.GetWindow(), viewer.GetTreeCtrl()->GetWindow(), viewer.GetListCtrl()->GetWindow()};
        for (void *data : own) {
            archwinActions().clear();
            connector.redraws = 0;
            RtEntity *material = RiEntityCreateMaterial((RtConstGString) "Slate", nullptr);
            EXPECT_EQ(viewer.OnSetEntity(material, data), 0u);
            ASSERT_EQ(archwinActions().size(), 1u);
            EXPECT_EQ(archwinActions()[0].entity, material);
            EXPECT_EQ(archwinActions()[0].flags, 0u);
            EXPECT_EQ(archwinActions()[0].view, withConnector ? static_cast<RcExRenderView *>(sessionView)
                                                             : static_cast<RcExRenderView *>(viewer.GetPreview()));
            EXPECT_EQ(connector.redraws, withConnector ? 1 : 0);
        }
        archwinActions().clear();
        connector.redraws = 0;
        RtEntity *loose = RiEntityCreateMaterial((RtConstGString) "Loose", nullptr);
        for (RtEntity *e : {directory, archive}) viewer.OnSetEntity(e, viewer.GetTreeCtrl()->GetWindow());
        viewer.OnSetEntity(loose, &parent);
        viewer.OnSetEntity(loose, nullptr);
        EXPECT_TRUE(archwinActions().empty());
        EXPECT_EQ(connector.redraws, 0);
        RiEntityDestroy(loose);
    }
    RiEntityDestroy(directory);
    RiEntityDestroy(archive);
}

// A set made in the viewer's tree reaches the viewer carrying the tree's
// window, and is applied to the session.
TEST_F(ArchiveViewerTest, ASetMadeInTheTreeIsAppliedThroughTheConnector) {
    archwinMode() = ArchwinMode::Take;
    RcExSessionView *sessionView = session->GetSessionViewHead();
    ASSERT_NE(sessionView, nullptr);
    AvTestConnector connector(sessionView);
    RcExArchiveViewer viewer;
    ASSERT_NO_FATAL_FAILURE(create(viewer));
    viewer.SetConnector(&connector);
    RtEntity *material = RiEntityCreateMaterial((RtConstGString) "Basalt", nullptr);
    WcWnd *tree = viewer.GetTreeCtrl()->GetWindow();
    ASSERT_NE(tree, nullptr);
    RfSendEntityMsgToParent(tree, RFM_ID_UPDATESETENTITY, nullptr, material, (RtMessageValue)tree, 0, 0);
    ASSERT_EQ(archwinActions().size(), 1u);
    EXPECT_EQ(archwinActions()[0].entity, material);
    EXPECT_EQ(archwinActions()[0].view, static_cast<RcExRenderView *>(sessionView));
    EXPECT_EQ(connector.redraws, 1);
}

// A selection of the viewer's own views selects the entity in the viewer
// and is not a setting; one from another window is handled as a setting
// from there, which does not reach the session.
TEST_F(ArchiveViewerTest, OwnSelectionsSelectAndOtherSelectionsAreHandledAsSettings) {
    archwinMode() = ArchwinMode::Take;
    RtEntity *material = sessionMaterial("Granite");
    AvTestViewer viewer;
    ASSERT_NO_FATAL_FAILURE(create(viewer));
    EXPECT_EQ(viewer.OnSelectEntity(material, viewer.GetTreeCtrl()->GetWindow()), 0u);
    EXPECT_TRUE(viewer.settings.empty());
    RtEntityRef *selected = viewer.GetSelectedEntity();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->entity, material);
    EXPECT_TRUE(archwinActions().empty());

    viewer.OnSelectEntity(material, &parent);
    ASSERT_EQ(viewer.settings.size(), 1u);
    EXPECT_EQ(viewer.settings[0], material);
    EXPECT_TRUE(archwinActions().empty());
}

} // namespace
