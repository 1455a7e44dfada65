// rcexgeneditor.cpp - the general editor: one pane that shows the editor
// fitting the kind of the entity set.
//
// AddEditor empties the container's layout and adds the editor of the new
// kind; the editor's window is made the first time and its settings are
// applied as the kind's row says (some once at creation, some every time
// the editor is shown). The kind shown is recorded only once its editor is
// in place, so a failed creation is tried again at the next request, and a
// kind without editor leaves no editor current to receive the entity.

#include "quarnfw/rcexgeneditor.h"

#include "quarn/risesman.h"
#include "quarnfw/rcshdreditor.h"

namespace {

// Editors are made as children with this style (visible, splittable,
// set-entity allowed, set-entity-indirectly allowed).
constexpr uint64_t GENEDIT_CHILD_STYLE = 0x261;
// The container option that forwards set-entity updates to the parent.
constexpr uint64_t GENEDIT_FORWARD_SET_ENTITY = 0x2000000;
// Placement flag of the sunken client edge.
constexpr uint32_t GENEDIT_CLIENT_EDGE = 0x400;
// Reference and link types: they stand for the type they resolve to.
constexpr RtNat32 GENEDIT_TYPE_NONE = 0, GENEDIT_TYPE_PLAIN = 2;
// Render-style editor: its extended controls (style bit 31).
constexpr uint64_t GENEDIT_EXT_CONTROLS = 0x80000000ull;

// Shader classes the shader editors are given.
constexpr RtShaderClass GENEDIT_CLASS_TEXTURE_SPACE = 0x50005, GENEDIT_CLASS_FOREGROUND = 0x50006,
                        GENEDIT_CLASS_BACKGROUND = 0x50007, GENEDIT_CLASS_RADIOSITY = 0x8C0001;
constexpr unsigned GENEDIT_ARG_MODE = 2;

// Entity kinds the table lists.
enum : uint32_t {
    GENEDIT_KIND_NONE = 0,
    GENEDIT_KIND_DIRECTORY = 1,
    GENEDIT_KIND_MATERIAL = 3,
    GENEDIT_KIND_SHADER = 4,
    GENEDIT_KIND_ARCHIVE = 5,
    GENEDIT_KIND_LIGHT_STUDIO = 6,
    GENEDIT_KIND_LIGHT = 7,
    GENEDIT_KIND_SCENE = 8,
    GENEDIT_KIND_SCENERY = 9,
    GENEDIT_KIND_PRIMITIVE = 10,
    GENEDIT_KIND_SESSION_VIEW = 11,
    GENEDIT_KIND_TEXTURE_SPACE = 13,
    GENEDIT_KIND_DECAL = 15,
    GENEDIT_KIND_RADIOSITY_REF = 16,
    GENEDIT_KIND_RENDER_STYLE = 17,
    GENEDIT_KIND_FOREGROUND = 18,
    GENEDIT_KIND_BACKGROUND = 19,
    GENEDIT_KIND_RADIOSITY_CONTROL = 20,
    GENEDIT_KIND_SCHEME = 21,
    GENEDIT_KIND_RPC_OBJECT = 22,
    GENEDIT_KIND_VIEW = 23,
    GENEDIT_KIND_SHADER_FIRST = 192,
    GENEDIT_KIND_SHADER_LAST = 195
};

// The shader-editor settings of a class editor: the class (when given),
// level 3, argument mode 2 and changes applied at once.
void geneditShaderSettings(RcWidgetShaderEditor *editor, RtShaderClass shaderClass, bool setClass, bool hideCombo) {
    if (!editor) return;
    if (setClass) editor->SetShaderEditorType(shaderClass);
    editor->SetLevel(RT_SHADER_EDITOR_LEVEL3);
    editor->SetShaderArgMode(GENEDIT_ARG_MODE);
    if (hideCombo) editor->ShowShaderCombo(0);
    editor->EnableAlwaysApplyChanges(1);
}

void geneditAlwaysApply(RcWidgetShaderEditor *editor) {
    if (editor) editor->EnableAlwaysApplyChanges(1);
}

}   // namespace

RcExEditorCustomiser::~RcExEditorCustomiser() = default;

RcExGeneralEditor::RcExGeneralEditor() = default;
RcExGeneralEditor::~RcExGeneralEditor() = default;

RtStatus RcExGeneralEditor::Create(WcWnd *parent, const char *name, uint64_t style) {
    const RtStatus status = RcWidgetCWndContainer::Create(parent, name, style);
    if (RI_STATUS_FAILED(status)) return status;
    ModifyStyle(0, GENEDIT_FORWARD_SET_ENTITY);
    return SetEntity(nullptr, nullptr, 1);
}

RtStatus RcExGeneralEditor::SetEntity(RtEntity *entity, RcContainerWindow *window, int flag) {
    uint32_t kind = GENEDIT_KIND_NONE;
    if (entity) {
        RtNat32 standsFor = 0;
        kind = RiEntityGetType(entity, &standsFor);
        if (standsFor != GENEDIT_TYPE_NONE && standsFor != GENEDIT_TYPE_PLAIN) kind = standsFor;
    }
    const RtStatus status = AddEditor(kind, window);
    if (m_currentEditor && entity) m_currentEditor->SetEntity(entity, flag);
    return status;
}

RcWidgetMaterialEditor *RcExGeneralEditor::GetMaterialEditor() { return &m_materialEditor; }
RcWidgetShaderEditor *RcExGeneralEditor::GetLightStudioEditor() { return &m_lightStudioEditor; }
RcWidgetSceneryEntityEditor *RcExGeneralEditor::GetSceneryEditor() { return &m_sceneryEditor; }
RcWidgetListCtrl *RcExGeneralEditor::GetSceneEditor() { return &m_sceneEditor; }
RcWidgetLightingEditor *RcExGeneralEditor::GetLightEditor() { return &m_lightEditor; }
RcWidgetRadiosityRefEditor *RcExGeneralEditor::GetRadiosityRefEditor() { return &m_radiosityRefEditor; }
RcWidgetShaderEditor *RcExGeneralEditor::GetRadiosityControlEditor() { return &m_radiosityControlEditor; }
RcWidgetShaderEditor *RcExGeneralEditor::GetTextureSpaceEditor() { return &m_textureSpaceEditor; }
RcWidgetListCtrl *RcExGeneralEditor::GetDecalEditor() { return &m_decalEditor; }
RcWidgetListCtrl *RcExGeneralEditor::GetSessionViewEditor() { return &m_sessionViewEditor; }
RcWidgetRenderStyleEditor *RcExGeneralEditor::GetRenderStyleEditor() { return &m_renderStyleEditor; }
RcWidgetShaderEditor *RcExGeneralEditor::GetRPCObjectEditor() { return &m_rpcObjectEditor; }
RcWidgetShaderEditor *RcExGeneralEditor::GetForegroundEditor() { return &m_foregroundEditor; }
RcWidgetShaderEditor *RcExGeneralEditor::GetBackgroundEditor() { return &m_backgroundEditor; }
RcWidgetViewEditor *RcExGeneralEditor::GetViewEditor() { return &m_viewEditor; }
RcWidgetListCtrl *RcExGeneralEditor::GetDirectoryEditor() { return &m_directoryEditor; }

RcWidget *RcExGeneralEditor::editorOfKind(uint32_t kind) {
    if (kind >= GENEDIT_KIND_SHADER_FIRST && kind <= GENEDIT_KIND_SHADER_LAST) return &m_shaderEditor;
    switch (kind) {
    case GENEDIT_KIND_NONE: return &m_emptyPage;
    case GENEDIT_KIND_DIRECTORY:
    case GENEDIT_KIND_ARCHIVE:
    case GENEDIT_KIND_SCHEME: return GetDirectoryEditor();
    case GENEDIT_KIND_MATERIAL: return GetMaterialEditor();
    case GENEDIT_KIND_SHADER: return &m_shaderEditor;
    case GENEDIT_KIND_LIGHT_STUDIO: return GetLightStudioEditor();
    case GENEDIT_KIND_LIGHT: return GetLightEditor();
    case GENEDIT_KIND_SCENE: return GetSceneEditor();
    case GENEDIT_KIND_SCENERY:
    case GENEDIT_KIND_PRIMITIVE: return GetSceneryEditor();
    case GENEDIT_KIND_SESSION_VIEW: return GetSessionViewEditor();
    case GENEDIT_KIND_TEXTURE_SPACE: return GetTextureSpaceEditor();
    case GENEDIT_KIND_DECAL: return GetDecalEditor();
    case GENEDIT_KIND_RADIOSITY_REF: return GetRadiosityRefEditor();
    case GENEDIT_KIND_RENDER_STYLE: return GetRenderStyleEditor();
    case GENEDIT_KIND_FOREGROUND: return GetForegroundEditor();
    case GENEDIT_KIND_BACKGROUND: return GetBackgroundEditor();
    case GENEDIT_KIND_RADIOSITY_CONTROL: return GetRadiosityControlEditor();
    case GENEDIT_KIND_RPC_OBJECT: return GetRPCObjectEditor();
    case GENEDIT_KIND_VIEW: return GetViewEditor();
    default: return nullptr;
    }
}

void RcExGeneralEditor::settingsOnCreation(uint32_t kind, RcWidget *editor, bool created) {
    switch (kind) {
    // Applied whatever the creation answered.
    case GENEDIT_KIND_LIGHT_STUDIO: editor->EnableAutoResize(0); return;
    case GENEDIT_KIND_LIGHT: {
        auto *light = dynamic_cast<RcWidgetLightingEditor *>(editor);
        if (!light) return;
        light->EnableLightingPageEditor(1);
        light->GetLightingEditorPages()->SetActivePage(0);
        return;
    }
    case GENEDIT_KIND_TEXTURE_SPACE:
        geneditShaderSettings(dynamic_cast<RcWidgetShaderEditor *>(editor), GENEDIT_CLASS_TEXTURE_SPACE, true, false);
        return;
    default: break;
    }
    if (!created) return;
    switch (kind) {
    case GENEDIT_KIND_RENDER_STYLE: {
        auto *style = dynamic_cast<RcWidgetRenderStyleEditor *>(editor);
        if (!style) return;
        style->SetEntityMask(RiEntityMaskFlagOperation(0, 1, GENEDIT_KIND_RENDER_STYLE));
        style->ModifyStyle(0, GENEDIT_EXT_CONTROLS);
        geneditAlwaysApply(style->GetShaderEditor());
        return;
    }
    case GENEDIT_KIND_FOREGROUND:
        geneditShaderSettings(dynamic_cast<RcWidgetShaderEditor *>(editor), GENEDIT_CLASS_FOREGROUND, true, false);
        return;
    case GENEDIT_KIND_BACKGROUND:
        geneditShaderSettings(dynamic_cast<RcWidgetShaderEditor *>(editor), GENEDIT_CLASS_BACKGROUND, true, false);
        return;
    case GENEDIT_KIND_RPC_OBJECT:
        geneditShaderSettings(dynamic_cast<RcWidgetShaderEditor *>(editor), GENEDIT_CLASS_RADIOSITY, true, false);
        return;
    case GENEDIT_KIND_VIEW:
        if (auto *view = dynamic_cast<RcWidgetViewEditor *>(editor))
            geneditShaderSettings(view->GetShaderEditor(), 0, false, false);
        return;
    default: return;
    }
}

void RcExGeneralEditor::settingsBeforeAdding(uint32_t kind, RcWidget *editor) {
    switch (kind) {
    case GENEDIT_KIND_MATERIAL: {
        auto *material = dynamic_cast<RcWidgetMaterialEditor *>(editor);
        RcWidgetMaterialEditorPages *pages = material ? material->GetMaterialEditorPages() : nullptr;
        if (!pages || !pages->GetColourEditor()) return;
        geneditAlwaysApply(pages->GetColourEditor());
        geneditAlwaysApply(pages->GetReflectanceEditor());
        geneditAlwaysApply(pages->GetDisplacementEditor());
        geneditAlwaysApply(pages->GetTransparencyEditor());
        geneditAlwaysApply(pages->GetTextureSpaceEditor());
        pages->SetActivePage(0);
        return;
    }
    case GENEDIT_KIND_RADIOSITY_REF:
        if (auto *ref = dynamic_cast<RcWidgetRadiosityRefEditor *>(editor)) ref->ShowExtControls(1);
        return;
    case GENEDIT_KIND_RADIOSITY_CONTROL:
        geneditShaderSettings(dynamic_cast<RcWidgetShaderEditor *>(editor), GENEDIT_CLASS_RADIOSITY, true, true);
        return;
    default: return;
    }
}

void RcExGeneralEditor::settingsAfterAdding(uint32_t kind, RcWidget *editor) {
    if (kind != GENEDIT_KIND_RADIOSITY_REF) return;
    if (auto *ref = dynamic_cast<RcWidgetRadiosityRefEditor *>(editor)) geneditAlwaysApply(ref->GetShaderEditor());
}

RtStatus RcExGeneralEditor::AddEditor(uint32_t kind, RcContainerWindow *window) {
    if (kind != GENEDIT_KIND_NONE && kind == m_currentKind) return 0;
    RemoveAllWidgets(0, 1);

    RcWidget *editor = editorOfKind(kind);
    if (!editor) {
        // The pane stays empty and no editor is left to take the entity.
        m_currentKind = kind;
        m_currentEditor = nullptr;
        return 0;
    }

    const bool made = editor->GetWindow() == nullptr;
    RtStatus status = 0;
    if (made) {
        status = editor->Create(GetWindow(), "", GENEDIT_CHILD_STYLE);
        const bool failed = RI_STATUS_FAILED(status) || editor->GetWindow() == nullptr;
        settingsOnCreation(kind, editor, !failed);
        const bool statusIgnored = kind == GENEDIT_KIND_SCENERY || kind == GENEDIT_KIND_PRIMITIVE ||
                                   kind == GENEDIT_KIND_LIGHT || kind == GENEDIT_KIND_TEXTURE_SPACE;
        if (failed && !(statusIgnored && editor->GetWindow())) {
            // Nothing is shown: no kind is recorded, so the next request
            // for this kind tries again, and no editor takes entities.
            m_currentKind = GENEDIT_KIND_NONE;
            m_currentEditor = nullptr;
            return status | SetActive(1, 1);
        }
    }

    if (auto *customiser = dynamic_cast<RcExEditorCustomiser *>(window)) customiser->CustomiseWidgets(editor);
    settingsBeforeAdding(kind, editor);
    const RtStatus added = AddWidget(editor, nullptr, 0, 1, 0.0);
    settingsAfterAdding(kind, editor);
    if (kind == GENEDIT_KIND_NONE || kind == GENEDIT_KIND_MATERIAL) status = added;

    m_currentEditor = editor;
    m_currentKind = kind;
    if (!made) return status;
    ModifyWidgetPlacementStyle(editor, GENEDIT_CLIENT_EDGE, 0);
    return status | SetActive(1, 1);
}
