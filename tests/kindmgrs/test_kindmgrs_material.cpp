// The material manager: selection makes a material the session's current
// one and shows it in the name field; applying runs the session's default
// action and redraws the connected view; the manager level chooses the form
// of the material editor the general editor shows.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/app_fixture.h"
#include "quarnfw/rcexgeneditor.h"
#include "quarnfw/rcexkindmgrs.h"
#include "quarnfw/rfentitymgr.h"
#include "quarnfw/rwwidgetlib.h"

namespace {

std::vector<RtEntity *> kmmActions;

class KmmSession : public RcExSession {
public:
    KmmSession(RcString name, int32_t fromFile) : RcExSession(name, fromFile) {}
    RtStatus DefaultAction(RcExRenderView *view, RtEntity *entity, uint32_t flags, const WnPoint &point) override {
        kmmActions.push_back(entity);
        return 0;
    }
};

class KmmApp : public RcExApp {
protected:
    RcExSession *NewSession(RcString name, int32_t fromFile) override { return new KmmSession(name, fromFile); }
};

// A connector whose redraws are counted.
class KmmConnector : public RcExConnector {
public:
    RtStatus RedrawAuto(unsigned, RcExManagerBase *) override {
        ++redraws;
        return 0;
    }
    int redraws = 0;
};

class KindMgrMaterial : public AppTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(AppTest::SetUp());
        ASSERT_EQ(RfWidgetLibRegister(), 0u);
        delete app;
        app = new KmmApp();
        kmmActions.clear();
        session = makeSceneSession("Materials");
        ASSERT_NE(session, nullptr);
        material = RiEntityCreateMaterial("Brass", nullptr);
        ASSERT_NE(material, nullptr);
        ASSERT_EQ(RiEntitySetEntity(session->GetRtEntity(), material, nullptr, 0x30000u), 0u);
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_POPUP | WN_WS_VISIBLE, 0, 0, 800, 600, nullptr, 0));
    }
    void TearDown() override {
        manager.reset();
        if (host.m_hWnd) host.DestroyWindow();
        AppTest::TearDown();
    }
    // Two columns of repository, preview, name and general editor at the
    // level given.
    void open(RcExManagerBaseMode::RcExManagerLevel level) {
        manager = std::make_unique<RcExMaterialManager>();
        RcExManagerBaseMode mode(RcExManagerBaseMode::TWO_COLUMNS);
        mode.SetManagerWidgets(RcExManagerBaseMode::WIDGET_REPOSITORY | RcExManagerBaseMode::WIDGET_PREVIEW |
                               RcExManagerBaseMode::WIDGET_NAME | RcExManagerBaseMode::WIDGET_EDITOR);
        mode.SetManagerLevel(level);
        manager->SetManagerMode(&mode);
        manager->Create(&host, "", 0x261);
        ASSERT_NE(manager->GetWindow(), nullptr);
    }
    RtEntity *currentMaterial() const {
        RtData value{};
        EXPECT_EQ(RiEntityGetVariable(session->GetRtEntity(), 0xC08803u, &value), 0u);
        return static_cast<RtEntity *>(value.u.ptr);
    }

    RcExSession *session = nullptr;
    RtEntity *material = nullptr;
    WcWnd host;
    std::unique_ptr<RcExMaterialManager> manager;
};

TEST_F(KindMgrMaterial, SelectionMakesTheMaterialCurrentOnce) {
    ASSERT_NO_FATAL_FAILURE(open(RcExManagerBaseMode::LEVEL_FULL));
    manager->OnSelectEntity(material, nullptr);
    EXPECT_EQ(currentMaterial(), material);
    EXPECT_EQ(manager->GetManagerSelectedEntity(), material);
    auto *name = dynamic_cast<RcEntityManager *>(manager->GetName()->GetWindow());
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->IsEntity(material));
    // The general editor shows the page editor.
    RcExGeneralEditor *general = manager->GetGeneralEditor();
    ASSERT_NE(general, nullptr);
    RcWidgetMaterialEditor *editor = general->GetMaterialEditor();
    ASSERT_EQ(general->GetCurrentEditor(), static_cast<RcWidget *>(editor));
    EXPECT_EQ(editor->IsMaterialPageEditorEnabled(), 1);
    // Selected again: nothing happens, even after the current one and the
    // editor's form moved on.
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    ASSERT_EQ(RiEntitySetVariable(session->GetRtEntity(), 0xC08803u, &none) & 0x2u, 0u);
    const RtEntity *before = currentMaterial();
    ASSERT_NE(before, material);
    editor->EnableMaterialPageEditor(0);
    manager->OnSelectEntity(material, nullptr);
    EXPECT_EQ(currentMaterial(), before);
    EXPECT_EQ(editor->IsMaterialPageEditorEnabled(), 0);
}

TEST_F(KindMgrMaterial, ApplyingRunsTheDefaultActionAndRedrawsTheConnector) {
    ASSERT_NO_FATAL_FAILURE(open(RcExManagerBaseMode::LEVEL_FULL));
    KmmConnector connector;
    manager->SetConnector(&connector);
    RtEntity *folder = RiEntityCreateDirectory((RtConstGString) "Folder", RI_ENTITY_MASK_ALL);
    ASSERT_NE(folder, nullptr);
    RtEntity *archive = RiEntityCreateArchive((RtConstGString) "Archive", (RtConstGString) "none.arc", nullptr);
    for (RtEntity *ignored : {folder, archive}) {
        if (!ignored) continue;
        EXPECT_EQ(manager->OnSetEntity(ignored, nullptr), 0u);
    }
    EXPECT_TRUE(kmmActions.empty());
    EXPECT_EQ(connector.redraws, 0);
    EXPECT_EQ(manager->OnSetEntity(material, nullptr), 0u);
    ASSERT_EQ(kmmActions.size(), 1u);
    EXPECT_EQ(kmmActions[0], material);
    EXPECT_EQ(connector.redraws, 1);
    manager->SetConnector(nullptr);
    RiEntityDestroy(folder);
    if (archive) RiEntityDestroy(archive);
}

// The general editor's material editor as the manager level asks: level 0
// one shader editor with every material shader, levels 1 and 2 the pages.
// Create hands the current material to the general editor, which puts the
// material editor in place and has the manager configure it; a later call
// with the editor configures it again.
TEST_F(KindMgrMaterial, LevelChoosesTheMaterialEditorForm) {
    struct Case {
        RcExManagerBaseMode::RcExManagerLevel level;
        int paged;
    } const cases[] = {{RcExManagerBaseMode::LEVEL_BASIC, 0},
                       {RcExManagerBaseMode::LEVEL_ADVANCED, 1},
                       {RcExManagerBaseMode::LEVEL_FULL, 1}};
    ASSERT_EQ(session->SetCurrentEntity(material) & 0x2u, 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        auto m = std::make_unique<RcExMaterialManager>();
        RcExManagerBaseMode mode(RcExManagerBaseMode::ONE_COLUMN);
        mode.SetManagerWidgets(RcExManagerBaseMode::WIDGET_REPOSITORY | RcExManagerBaseMode::WIDGET_EDITOR);
        mode.SetManagerLevel(c.level);
        m->SetManagerMode(&mode);
        m->Create(&host, "", 0x261);
        ASSERT_NE(m->GetWindow(), nullptr);
        RcExGeneralEditor *general = m->GetGeneralEditor();
        ASSERT_NE(general, nullptr);
        ASSERT_NE(general->GetWindow(), nullptr);
        RcWidgetMaterialEditor *editor = general->GetMaterialEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(general->GetCurrentEditor(), static_cast<RcWidget *>(editor));
        ASSERT_NE(editor->GetWindow(), nullptr);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            if (round == 1) {
                // The opposite form first: the call must choose the level's form.
                editor->EnableMaterialPageEditor(!c.paged);
                EXPECT_EQ(m->CustomiseWidgets(editor), 0u);
            }
            EXPECT_EQ(editor->IsMaterialPageEditorEnabled(), c.paged);
            if (c.paged) {
                RcWidgetMaterialEditorPages *pages = editor->GetMaterialEditorPages();
                ASSERT_NE(pages->GetWindow(), nullptr);
                for (RcWidgetShaderEditor *page : {pages->GetColourEditor(), pages->GetReflectanceEditor(),
                                                   pages->GetTransparencyEditor(), pages->GetDisplacementEditor(),
                                                   pages->GetTextureSpaceEditor()})
                    if (page) EXPECT_NE(page->GetStyle() & (1ull << 35), 0u);   // always apply
            } else {
                RcWidgetShaderEditor *shader = editor->GetMaterialEditorShader();
                ASSERT_NE(shader->GetWindow(), nullptr);
                EXPECT_NE(shader->GetStyle() & (1ull << 35), 0u);   // always apply
                EXPECT_NE(shader->GetStyle() & (1ull << 36), 0u);   // all material shaders
                EXPECT_NE(shader->GetStyle() & (1ull << 40), 0u);   // basic texture-space arguments
            }
        }
        // Another widget is left alone.
        editor->EnableMaterialPageEditor(!c.paged);
        EXPECT_EQ(m->CustomiseWidgets(m->GetName()), 0u);
        EXPECT_EQ(editor->IsMaterialPageEditorEnabled(), !c.paged);
        m->GetWindow()->DestroyWindow();
        m.reset();
    }
}

} // namespace
