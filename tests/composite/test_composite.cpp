// The composite and paged editors: what each create function builds, in
// which order and with which options, and the paged wrappers' page
// operations. Child kinds built elsewhere are stood in for by a recording
// control window, so that the options each child receives can be read.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fw/fw_app_fixture.h"
#include "fw/shdr_kinds.h"
#include "quarn/risesman.h"
#include "quarnfw/rcshdreditor.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rwarchive.h"
#include "quarnfw/rwcomposite.h"
#include "quarnfw/rwlightplace.h"
#include "quarnfw/rwscenery.h"
#include "quarnfw/rwscenerycfg.h"
#include "quarnfw/rwstudio.h"
#include "quarnfw/rwwidgets.h"

// Qt's font set-up keeps its fontconfig objects to the end of the process;
// they are not the editors' to free.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

constexpr RtStatus CMT_REFUSED = 0x40000002;
constexpr uint64_t CMT_STYLE = 0x261;

// A stand-in child window that records every control it is given.
class CmtRecorder : public RcCWnd {
public:
    std::vector<std::pair<uint32_t, uintptr_t>> controls;
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int flag) override {
        controls.emplace_back(id, (uintptr_t)value);
        return RcCWnd::RFM_ModifyControl(id, value, flag);
    }
    // The last value given to the control, or -1.
    intptr_t last(uint32_t id) const {
        for (auto it = controls.rbegin(); it != controls.rend(); ++it)
            if (it->first == id) return (intptr_t)it->second;
        return -1;
    }
};

RtStatus cmtStandIn(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    if (!widget) return CMT_REFUSED;
    widget->SetBaseType(11);
    auto *window = new CmtRecorder;
    if (!window->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete window;
        return CMT_REFUSED;
    }
    window->SetWindowText(name ? name : "");
    widget->SetWindow(window);
    return 0;
}

CmtRecorder *cmtRecorderOf(const RcBaseWindow *w) { return w ? dynamic_cast<CmtRecorder *>(w->GetWindow()) : nullptr; }

std::string cmtText(int id) {
    WcString text;
    RfGetNotifyResourceString(id, text);
    return (const char *)text;
}

// How the kinds a test needs are made.
enum CmtKinds : unsigned {
    CMT_REAL_SHADER_EDITOR = 1,   // kind 51 is the real shader editor, else a stand-in
    CMT_NO_SHADER_EDITOR = 2,     // kind 51 is missing
    CMT_NO_PLACEMENT = 4,         // kinds 59, 60 and 61 are missing
    CMT_REAL_PLACEMENT = 8,       // kinds 59, 60 and 61 are the real light-studio editors
};

class CmtFixture : public FwApplication {
protected:
    WcWnd host;
    std::vector<RtEntity *> owned;
    RtEntity *session = nullptr;
    int notices = 0;   // dialogs and boxes the framework opened (answered at once)

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FwApplication::SetUp());
        WnTestSetDialogScript(
            [](const WnDialogScriptInfo *, void *count) {
                ++*static_cast<int *>(count);
                return 1;
            },
            &notices);
        session = RiEntityCreateSession((RtConstGString) "Composite", nullptr);
        ASSERT_NE(session, nullptr);
        ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(session)));
        ASSERT_TRUE(host.CreateEx(0, nullptr, "host", WN_WS_OVERLAPPEDWINDOW | WN_WS_VISIBLE, 0, 0, 640, 480, nullptr,
                                  0));
    }
    void TearDown() override {
        if (host.m_hWnd) host.DestroyWindow();
        for (RtEntity *e : owned) RiEntityDestroy(e);
        if (session) RiEntityDestroy(session);
        FwApplication::TearDown();
    }
    // Once per test: the composites and the children they need.
    void registerKinds(unsigned how = 0) {
        RcApplication *app = RfApp();
        const std::pair<uint16_t, RcCreateObjectFunc> kinds[] = {
            {71, RfCreateMaterialEditor},        {72, RfCreateSceneEditor},
            {73, RfCreateLightEditor},           {87, RfCreateTextureSpaceEdit},
            {94, RfCreateSceneryEntityEditor},   {95, RfCreateMaterialEditorPages},
            {97, RfCreateLightingEditor},        {98, RfCreateLightingEditorPages},
            {52, RfCreateSceneryEditor},         {55, RfCreateSceneryOptions},
            {78, RfCreateArchiveManager},        {83, RfCreateSceneryEditorAttributes},
            {84, RfCreateSceneryEditorConfiguration}, {85, RfCreateSceneryEditorOptions},
            {53, RfCreateSceneryScaling},        {54, RfCreateSceneryParts},
            {57, RfCreateSceneryRotation}};
        for (const auto &[kind, create] : kinds) app->RegisterObject(RC_KIND_WIDGET, kind, create, "composite test");
        if (how & CMT_REAL_SHADER_EDITOR) RegisterShaderEditorKinds();
        else if (!(how & CMT_NO_SHADER_EDITOR)) app->RegisterObject(RC_KIND_WIDGET, 51, cmtStandIn, "shader");
        if (how & CMT_REAL_PLACEMENT) {
            app->RegisterObject(RC_KIND_WIDGET, 59, RfCreateLightInteractivePlan, "plan");
            app->RegisterObject(RC_KIND_WIDGET, 60, RfCreateLightInteractiveSide, "side");
            app->RegisterObject(RC_KIND_WIDGET, 61, RfCreateStudioLightOptions, "options");
        } else if (!(how & CMT_NO_PLACEMENT))
            for (uint16_t kind : {59, 60, 61}) app->RegisterObject(RC_KIND_WIDGET, kind, cmtStandIn, "placement");
    }
    static RcPropertySheet *sheetOf(const RcBaseWindow &w) { return dynamic_cast<RcPropertySheet *>(w.GetWindow()); }
    // The tab titles of the sheet's pages in order.
    static std::vector<std::string> titles(const RcBaseWindow &w) {
        std::vector<std::string> out;
        if (RcPropertySheet *sheet = sheetOf(w))
            for (int i = 0; i < sheet->WcPropertySheet::GetPageCount(); ++i)
                out.emplace_back((const char *)sheet->GetPage(i)->GetTabText());
        return out;
    }
    static std::vector<std::string> texts(std::initializer_list<int> ids) {
        std::vector<std::string> out;
        for (int id : ids) out.push_back(cmtText(id));
        return out;
    }
    // The widgets of the kind inside the window.
    static std::vector<RcWidget *> found(const RcBaseWindow &w, uint16_t kind) {
        RcWidget *out[16] = {};
        const unsigned n = w.FindWidget(kind, out, 16, 4);
        return std::vector<RcWidget *>(out, out + n);
    }
    // The widget shown on the page of the index.
    static RcWidget *pageWidget(const RcBaseWindow &w, int index) {
        RcPropertySheet *sheet = sheetOf(w);
        return sheet ? RfApp()->WidgetFromWinObject(sheet->GetPage(index)) : nullptr;
    }
    static void pump() {
        for (int i = 0; i < 5; ++i) WnWaitServing([](void *) { return 0; }, nullptr, 10);
    }
    RtEntity *currentSceneSet() {
        RtEntity *scene = RiEntityCreateScene((RtConstGString) "Scene");
        if (!scene) return nullptr;
        owned.push_back(scene);
        RtData d{};
        d.type = RI_TYPE_GENERICPTR;
        d.u.ptr = scene;
        if (RI_STATUS_FAILED(RiEntitySetVariable(nullptr, 0xC08808u, &d))) return nullptr;
        RtData back{};
        RiEntityGetVariable(nullptr, 0xC08808u, &back);
        return (RtEntity *)back.u.ptr;
    }
};

constexpr uint64_t cmtBit(unsigned n) { return uint64_t{1} << n; }

// Every create function refuses a null widget; those that record children
// on their wrapper also refuse a widget of another class.
TEST_F(CmtFixture, NullOrForeignWidgetIsRefused) {
    registerKinds();
    const RcCreateObjectFunc all[] = {RfCreateMaterialEditor,      RfCreateSceneEditor,
                                      RfCreateLightEditor,         RfCreateTextureSpaceEdit,
                                      RfCreateSceneryEntityEditor, RfCreateMaterialEditorPages,
                                      RfCreateLightingEditor,      RfCreateLightingEditorPages};
    for (RcCreateObjectFunc create : all) EXPECT_EQ(create(nullptr, &host, "x", CMT_STYLE, 1), CMT_REFUSED);
    for (RcCreateObjectFunc create : {RfCreateMaterialEditor, RfCreateLightEditor, RfCreateTextureSpaceEdit,
                                      RfCreateMaterialEditorPages, RfCreateLightingEditor,
                                      RfCreateLightingEditorPages}) {
        RcWidgetPropertySheet foreign;
        EXPECT_EQ(create(&foreign, &host, "x", CMT_STYLE, 1), CMT_REFUSED);
        EXPECT_EQ(foreign.GetWindow(), nullptr);
    }
}

// The light editor: four pages in order; the archive of light studios, the
// light shader editor (class 0x50008, argument mode 2, apply and cancel),
// the plan and side views, the options kept on the current studio.
TEST_F(CmtFixture, LightEditorHasFourPagesInOrder) {
    registerKinds();
    RcWidgetLightEditor editor;
    ASSERT_EQ(editor.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(titles(editor), texts({8516, 8517, 8518, 8519}));
    EXPECT_EQ(editor.GetToolBarResource(), -1);
    ASSERT_EQ(found(editor, 78).size(), 1u);
    EXPECT_EQ(found(editor, 78)[0]->GetParentWidget(), pageWidget(editor, 0));
    RcWidgetShaderEditor *light = editor.GetLightEditor();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetParentWidget(), pageWidget(editor, 1));
    CmtRecorder *rec = cmtRecorderOf(light);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_CLASS), 0x50008);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_MODE), 2);
    EXPECT_TRUE(light->GetStyle() & cmtBit(31));
    ASSERT_EQ(found(editor, 59).size(), 1u);
    ASSERT_EQ(found(editor, 60).size(), 1u);
    EXPECT_EQ(found(editor, 59)[0]->GetParentWidget(), pageWidget(editor, 2));
    EXPECT_EQ(found(editor, 60)[0]->GetParentWidget(), pageWidget(editor, 2));
    WnRect plan{}, side{};
    found(editor, 59)[0]->GetWindow()->GetWindowRect(&plan);
    found(editor, 60)[0]->GetWindow()->GetWindowRect(&side);
    EXPECT_EQ(plan.right - plan.left, 129);
    EXPECT_EQ(side.left - plan.left, 132);
    ASSERT_EQ(found(editor, 61).size(), 1u);
    RcWidget *options = found(editor, 61)[0];
    EXPECT_EQ(options->GetParentWidget(), pageWidget(editor, 3));
    EXPECT_FALSE(options->GetStyle() & RcWidget::STYLE_SET_ENTITY);
    // Children made by the sheet are auto-delete.
    EXPECT_TRUE(light->GetStyle() & RcWidget::STYLE_AUTO_DELETE);
    EXPECT_TRUE(pageWidget(editor, 3)->GetStyle() & RcWidget::STYLE_AUTO_DELETE);
    // The sheet's end resets the wrapper, which forgets its light editor.
    editor.GetWindow()->DestroyWindow();
    EXPECT_EQ(editor.GetLightEditor(), nullptr);
}

// Without the placement kinds creation ends on the third page with the
// framework's status, the pages made so far staying (the second one empty
// without the shader editor kind).
TEST_F(CmtFixture, LightEditorWithMissingChildren) {
    registerKinds(CMT_NO_SHADER_EDITOR | CMT_NO_PLACEMENT);
    RcWidgetLightEditor editor;
    const RtStatus status = RfCreateLightEditor(&editor, &host, "", CMT_STYLE, 7);
    EXPECT_EQ(status, 0x40000100u);
    EXPECT_EQ(titles(editor), texts({8516, 8517, 8518}));
    EXPECT_EQ(editor.GetLightEditor(), nullptr);
    EXPECT_TRUE(found(editor, 59).empty());
    EXPECT_GT(notices, 0);   // the framework's notice of the missing kinds
}

// Without the shader editor kind the second page stays empty and the rest
// is made.
TEST_F(CmtFixture, LightEditorWithoutShaderEditorGoesOn) {
    registerKinds(CMT_NO_SHADER_EDITOR);
    RcWidgetLightEditor editor;
    ASSERT_EQ(editor.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(titles(editor).size(), 4u);
    EXPECT_EQ(editor.GetLightEditor(), nullptr);
    EXPECT_EQ(found(editor, 61).size(), 1u);
}

// A sheet destroyed on its third page makes its class answer 2; each class
// keeps its own memory.
TEST_F(CmtFixture, SheetDestroyedOnThirdPageIsRemembered) {
    registerKinds();
    RcWidgetLightEditor().LastPageSetActiveAfterDestroy(0);
    RcWidgetMaterialEditorPages().LastPageSetActiveAfterDestroy(0);
    {
        RcWidgetLightEditor light;
        ASSERT_EQ(light.Create(&host, "", CMT_STYLE), 0u);
        ASSERT_EQ(light.SetActivePage(2), 0u);
        pump();
        light.GetWindow()->DestroyWindow();
        EXPECT_EQ(light.GetWindow(), nullptr);
    }
    EXPECT_EQ(RcWidgetLightEditor::GetLastActivePage(), 2);
    EXPECT_EQ(RcWidgetMaterialEditorPages::GetLastActivePage(), 0);
    {
        RcWidgetMaterialEditorPages pages;
        ASSERT_EQ(pages.Create(&host, "", CMT_STYLE), 0u);
        ASSERT_EQ(pages.SetActivePage(3), 0u);
        pump();
        pages.GetWindow()->DestroyWindow();
    }
    EXPECT_EQ(RcWidgetMaterialEditorPages::GetLastActivePage(), 3);
    EXPECT_EQ(RcWidgetLightEditor::GetLastActivePage(), 2);
}

// The paged material editor: five pages of shader editors of their
// classes, all taking dropped entities, the texture-space one showing the
// texture-space subset, argument mode 2 passed to every editor.
TEST_F(CmtFixture, MaterialPagesHoldFiveClassEditors) {
    registerKinds();
    RcWidgetMaterialEditorPages pages;
    ASSERT_EQ(pages.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(titles(pages), texts({8502, 8504, 8505, 8506, 8500}));
    EXPECT_EQ(pages.GetToolBarResource(), 511);
    EXPECT_EQ(pages.GetMenuResource(), 3);
    RcWidgetShaderEditor *editors[] = {pages.GetColourEditor(), pages.GetReflectanceEditor(),
                                       pages.GetTransparencyEditor(), pages.GetDisplacementEditor(),
                                       pages.GetTextureSpaceEditor()};
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(editors[i], nullptr) << i;
        EXPECT_EQ(editors[i]->GetParentWidget(), pageWidget(pages, i));
        CmtRecorder *rec = cmtRecorderOf(editors[i]);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->last(RC_SHDR_CTL_CLASS), 0x50001 + i);
        EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_MODE), 2) << i;
        EXPECT_TRUE(editors[i]->GetStyle() & cmtBit(32));
        EXPECT_EQ((editors[i]->GetStyle() & cmtBit(37)) != 0, i == 4);
    }
}

// After the transparency page is removed its editor is forgotten and the
// argument level reaches the other four; a page added again is reachable.
TEST_F(CmtFixture, RemovedPageIsForgottenAndAddedPageReached) {
    registerKinds();
    RcWidgetMaterialEditorPages pages;
    ASSERT_EQ(pages.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(pages.RemovePage(0x50003), 0u);
    EXPECT_EQ(pages.GetTransparencyEditor(), nullptr);
    EXPECT_EQ(titles(pages), texts({8502, 8504, 8506, 8500}));
    EXPECT_EQ(found(pages, 51).size(), 4u);
    EXPECT_EQ(pages.SetShaderArgLevel(7u), 0u);
    for (RcWidgetShaderEditor *e : {pages.GetColourEditor(), pages.GetReflectanceEditor(),
                                    pages.GetDisplacementEditor(), pages.GetTextureSpaceEditor()}) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(cmtRecorderOf(e)->last(RC_SHDR_CTL_ARG_LEVEL), 7);
    }
    // Removing it again, or another class, changes nothing.
    EXPECT_EQ(pages.RemovePage(0x50003), 0u);
    EXPECT_EQ(pages.RemovePage(0x50009), 2u);
    EXPECT_EQ(titles(pages).size(), 4u);

    EXPECT_EQ(pages.AddEditorNewPage(0x50009, 1), 2u);
    EXPECT_EQ(pages.AddEditorNewPage(0x50003, 5), 0u);
    RcWidgetShaderEditor *added = pages.GetTransparencyEditor();
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(titles(pages), texts({8502, 8504, 8506, 8500, 8505}));
    CmtRecorder *rec = cmtRecorderOf(added);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_CLASS), 0x50003);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_LEVEL), 5);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_MODE), 2);
    EXPECT_FALSE(added->GetStyle() & cmtBit(32));
    EXPECT_EQ(pages.SetShaderArgLevel(9u), 0u);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_LEVEL), 9);

    // Reset forgets pages and editors: RemovePage then reaches nothing.
    pages.GetWindow()->DestroyWindow();
    EXPECT_EQ(pages.GetColourEditor(), nullptr);
    EXPECT_EQ(pages.RemovePage(0x50001), 0u);
    EXPECT_EQ(pages.SetShaderArgLevel(1u), 0u);
}

// The scene editor: without a current scene 0x40000002 with its sheet and
// four pages made; with one, the shader and options editors keep it.
TEST_F(CmtFixture, SceneEditorWithAndWithoutScene) {
    registerKinds();
    RtData none{};
    none.type = RI_TYPE_GENERICPTR;
    ASSERT_FALSE(RI_STATUS_FAILED(RiEntitySetVariable(nullptr, 0xC08808u, &none)));
    {
        RcWidgetSceneEditor editor;
        EXPECT_EQ(RfCreateSceneEditor(&editor, &host, "", CMT_STYLE, 5), CMT_REFUSED);
        ASSERT_NE(sheetOf(editor), nullptr);
        EXPECT_NE(sheetOf(editor)->m_hWnd, nullptr);
        EXPECT_EQ(titles(editor), texts({8121, 8520, 8521, 8522}));
        EXPECT_EQ(found(editor, 52).size(), 1u);
        EXPECT_EQ(found(editor, 55).size(), 1u);
        EXPECT_EQ(found(editor, 51).size(), 2u);
    }
    RtEntity *scene = currentSceneSet();
    if (!scene) GTEST_SKIP() << "the session keeps no current scene here";
    RcWidgetSceneEditor editor;
    ASSERT_EQ(editor.Create(&host, "", CMT_STYLE), 0u);
    ASSERT_EQ(found(editor, 51).size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto shaders = found(*pageWidget(editor, 1 + i), 51);
        ASSERT_EQ(shaders.size(), 1u);
        CmtRecorder *rec = cmtRecorderOf(shaders[0]);
        EXPECT_EQ(rec->last(RC_SHDR_CTL_CLASS), 0x50006 + i);
        EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_MODE), 2);
        EXPECT_TRUE(shaders[0]->GetStyle() & cmtBit(31));
        EXPECT_TRUE(shaders[0]->GetStyle() & cmtBit(32));
        EXPECT_FALSE(shaders[0]->GetStyle() & RcWidget::STYLE_SET_ENTITY);
    }
    EXPECT_FALSE(found(editor, 55)[0]->GetStyle() & RcWidget::STYLE_SET_ENTITY);
}

// The material editor: paged by default, single when chosen before
// creation; a choice equal to the current one changes nothing.
TEST_F(CmtFixture, MaterialEditorChoosesItsChild) {
    registerKinds();
    RcWidgetMaterialEditor editor;
    EXPECT_EQ(editor.IsMaterialPageEditorEnabled(), 1);
    EXPECT_EQ(editor.EnableMaterialPageEditor(0), 0u);
    EXPECT_EQ(editor.GetWindow(), nullptr);
    ASSERT_EQ(editor.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(editor.GetToolBarResource(), 511);
    EXPECT_EQ(editor.GetMenuResource(), 3);
    EXPECT_TRUE(editor.GetStyle() & cmtBit(25));
    EXPECT_NE(editor.GetMaterialEditorShader()->GetWindow(), nullptr);
    EXPECT_EQ(editor.GetMaterialEditorPages()->GetWindow(), nullptr);
    EXPECT_EQ(editor.EnableMaterialPageEditor(0), 0u);

    EXPECT_EQ(editor.EnableMaterialPageEditor(1), 0u);
    EXPECT_EQ(editor.GetMaterialEditorShader()->GetWindow(), nullptr);
    WcWnd *sheet = editor.GetMaterialEditorPages()->GetWindow();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(titles(*editor.GetMaterialEditorPages()).size(), 5u);
    EXPECT_NE(editor.GetMaterialEditorPages()->GetColourEditor(), nullptr);
    EXPECT_EQ(editor.EnableMaterialPageEditor(1), 0u);
    EXPECT_EQ(editor.GetMaterialEditorPages()->GetWindow(), sheet);
    EXPECT_EQ(found(editor, 51).size(), 5u);
}

// The lighting editor holds the paged lighting editor: one page with the
// light shader editor, no interactive editor; its argument level reaches
// the light editor.
TEST_F(CmtFixture, LightingEditorAndItsPages) {
    registerKinds();
    RcWidgetLightingEditor editor;
    ASSERT_EQ(editor.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(editor.GetToolBarResource(), 511);
    EXPECT_EQ(editor.GetMenuResource(), 3);
    EXPECT_TRUE(editor.GetStyle() & cmtBit(25));
    RcWidgetLightingEditorPages *pages = editor.GetLightingEditorPages();
    EXPECT_EQ(titles(*pages), texts({8730}));
    EXPECT_EQ(pages->GetToolBarResource(), 511);
    EXPECT_EQ(pages->GetInteractiveEditor(), nullptr);
    RcWidgetShaderEditor *light = pages->GetShaderEditor();
    ASSERT_NE(light, nullptr);
    CmtRecorder *rec = cmtRecorderOf(light);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_CLASS), 0x50008);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_MODE), 2);
    EXPECT_TRUE(light->GetStyle() & cmtBit(35));
    EXPECT_EQ(pages->SetShaderArgLevel(4u), 0u);
    EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_LEVEL), 4);

    EXPECT_EQ(editor.EnableLightingPageEditor(0), 0u);
    EXPECT_EQ(pages->GetWindow(), nullptr);
    EXPECT_EQ(pages->GetShaderEditor(), nullptr);
    EXPECT_NE(editor.GetLightingEditorShader()->GetWindow(), nullptr);
    EXPECT_EQ(found(editor, 51).size(), 1u);
}

// The texture-space edit: the texture-space editor and the layout editor,
// both of class 0x50005 at level 3, the layout one 2-D without its combo.
TEST_F(CmtFixture, TextureSpaceEditHasTwoEditors) {
    registerKinds();
    RcWidgetTextureSpaceEdit edit;
    ASSERT_EQ(edit.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(titles(edit), texts({8500, 8685}));
    EXPECT_EQ(edit.GetMenuResource(), 3);
    RcWidgetShaderEditor *texsp = edit.GetTextureSpaceEditor(), *layout = edit.GetLayoutEditor();
    ASSERT_NE(texsp, nullptr);
    ASSERT_NE(layout, nullptr);
    for (RcWidgetShaderEditor *e : {texsp, layout}) {
        CmtRecorder *rec = cmtRecorderOf(e);
        EXPECT_EQ(rec->last(RC_SHDR_CTL_CLASS), 0x50005);
        EXPECT_EQ(rec->last(RC_SHDR_CTL_LEVEL), 3);
        EXPECT_EQ(rec->last(RC_SHDR_CTL_ARG_MODE), 2);
        EXPECT_TRUE(e->GetStyle() & cmtBit(32));
        EXPECT_TRUE(e->GetStyle() & cmtBit(35));
    }
    EXPECT_FALSE(texsp->GetStyle() & (cmtBit(37) | cmtBit(39) | cmtBit(34)));
    EXPECT_EQ(layout->GetStyle() & (cmtBit(37) | cmtBit(39) | cmtBit(34)), cmtBit(37) | cmtBit(39) | cmtBit(34));
    edit.GetWindow()->DestroyWindow();
    EXPECT_EQ(edit.GetTextureSpaceEditor(), nullptr);
    EXPECT_EQ(edit.GetLayoutEditor(), nullptr);
}

// The scenery entity editor: attributes and configuration each in a
// scrolling container, options directly on the third page.
TEST_F(CmtFixture, SceneryEntityEditorPages) {
    registerKinds();
    RcWidgetSceneryEntityEditor editor;
    ASSERT_EQ(editor.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(titles(editor), texts({8654, 8661, 8672}));
    EXPECT_EQ(editor.GetToolBarResource(), -1);
    const uint16_t kinds[] = {83, 84};
    for (int i = 0; i < 2; ++i) {
        const auto editors = found(editor, kinds[i]);
        ASSERT_EQ(editors.size(), 1u);
        RcWidget *container = nullptr;
        for (RcWidget *c : found(*pageWidget(editor, i), 12))
            if (c->GetWindow() == WcWnd::FromHandle(WnGetParent(editors[0]->GetWindow()->m_hWnd))) container = c;
        ASSERT_NE(container, nullptr) << i;
        EXPECT_EQ(container->GetParentWidget(), pageWidget(editor, i));
        EXPECT_TRUE(container->GetStyle() & cmtBit(25));
        EXPECT_EQ(editors[0]->GetScrollWindowStep(), 10);
        EXPECT_GT(editors[0]->GetScrollWindowSize().bottom, 0);
    }
    ASSERT_EQ(found(editor, 85).size(), 1u);
    EXPECT_EQ(found(editor, 85)[0]->GetParentWidget(), pageWidget(editor, 2));
}

// With the real shader editors the paged editors are made whole and go
// without leaks.
TEST_F(CmtFixture, RealShaderEditorsInThePagedEditors) {
    registerKinds(CMT_REAL_SHADER_EDITOR);
    RcWidgetMaterialEditor material;
    ASSERT_EQ(material.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(found(material, 51).size(), 5u);
    EXPECT_EQ(material.GetMaterialEditorPages()->RemovePage(0x50004), 0u);
    EXPECT_EQ(material.GetMaterialEditorPages()->SetShaderArgLevel(2u), 0u);
    auto *edit = new RcWidgetTextureSpaceEdit;
    ASSERT_EQ(edit->Create(&host, "", CMT_STYLE | RcWidget::STYLE_AUTO_DELETE), 0u);
    RcWidgetLightEditor light;
    ASSERT_EQ(light.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_NE(light.GetLightEditor(), nullptr);
    pump();
}

// Without the shader editor kind the paged editors end on their first
// page with the framework's status, that page staying and no editor
// recorded; the sheets go without leaks.
TEST_F(CmtFixture, PagedEditorsEndOnAMissingShaderEditor) {
    registerKinds(CMT_NO_SHADER_EDITOR);
    RcWidgetMaterialEditorPages material;
    RcWidgetLightingEditorPages lighting;
    RcWidgetTextureSpaceEdit texsp;
    const std::pair<RcWidgetPropertySheet *, RcCreateObjectFunc> cases[] = {
        {&material, RfCreateMaterialEditorPages}, {&lighting, RfCreateLightingEditorPages},
        {&texsp, RfCreateTextureSpaceEdit}};
    for (const auto &[sheet, create] : cases) {
        EXPECT_EQ(create(sheet, &host, "", CMT_STYLE, 9), 0x40000100u);
        EXPECT_EQ(titles(*sheet).size(), 1u);
        EXPECT_TRUE(found(*sheet, 51).empty());
    }
    EXPECT_EQ(material.GetColourEditor(), nullptr);
    EXPECT_EQ(material.SetShaderArgLevel(2u), 0u);
    EXPECT_EQ(lighting.GetShaderEditor(), nullptr);
    EXPECT_EQ(texsp.GetTextureSpaceEditor(), nullptr);
}

// The material scale: a visible control window named as the widget.
TEST_F(CmtFixture, MaterialScaleWrapsItsWindow) {
    registerKinds(CMT_REAL_SHADER_EDITOR);
    RcWidgetMaterialScale scale;
    ASSERT_EQ(scale.Create(&host, "Scale", CMT_STYLE), 0u);
    EXPECT_EQ(scale.GetBaseType(), 11);
    ASSERT_NE(scale.GetWindow(), nullptr);
    EXPECT_TRUE(scale.GetWindow()->IsWindowVisible());
    WcString text;
    scale.GetWindow()->GetWindowText(text);
    EXPECT_STREQ((const char *)text, "Scale");
}

// The light editor of the real children: four pages, each child in place,
// the options kept on the session's current light studio; the sheet gone
// on its third page is remembered.
TEST_F(CmtFixture, LightEditorWithTheRealChildren) {
    registerKinds(CMT_REAL_SHADER_EDITOR | CMT_REAL_PLACEMENT);
    RtEntity *studio = RiEntityCreateLightStudio((RtConstGString) "Evening");
    ASSERT_NE(studio, nullptr);
    RtData current{};
    current.type = RI_TYPE_GENERICPTR;
    current.u.ptr = studio;
    if (RI_STATUS_FAILED(RiEntitySetVariable(nullptr, 0xC08806u, &current))) owned.push_back(studio);
    RcWidgetLightEditor editor;
    ASSERT_EQ(editor.Create(&host, "", CMT_STYLE), 0u);
    EXPECT_EQ(titles(editor), texts({8516, 8517, 8518, 8519}));
    EXPECT_NE(editor.GetLightEditor(), nullptr);
    for (uint16_t kind : {78, 59, 60, 61}) EXPECT_EQ(found(editor, kind).size(), 1u) << kind;
    EXPECT_EQ(found(editor, 59)[0]->GetParentWidget(), pageWidget(editor, 2));
    EXPECT_EQ(found(editor, 61)[0]->GetParentWidget(), pageWidget(editor, 3));
    EXPECT_FALSE(found(editor, 61)[0]->GetStyle() & RcWidget::STYLE_SET_ENTITY);
    ASSERT_EQ(editor.SetActivePage(2), 0u);
    pump();
    editor.GetWindow()->DestroyWindow();
    EXPECT_EQ(RcWidgetLightEditor::GetLastActivePage(), 2);
    EXPECT_EQ(editor.GetLightEditor(), nullptr);
}

// Without a current session the light editor answers the failed read and
// makes nothing.
TEST_F(CmtFixture, LightEditorWithoutSessionMakesNothing) {
    registerKinds();
    ASSERT_FALSE(RI_STATUS_FAILED(RiSessionSet(nullptr)));
    if (RiSessionGet()) GTEST_SKIP() << "the kernel keeps a current session";
    RcWidgetLightEditor editor;
    const RtStatus status = RfCreateLightEditor(&editor, &host, "", CMT_STYLE, 3);
    EXPECT_TRUE(RI_STATUS_FAILED(status));
    EXPECT_EQ(editor.GetWindow(), nullptr);
}

}   // namespace
