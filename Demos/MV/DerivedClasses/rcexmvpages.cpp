// The archives page and the basic editors page of the host's Rendering
// Manager, with the basic editors page's background and foreground sheet.
#include "rcexmvpages.h"

#include "quarn/risesman.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexfind.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfwndmgr.h"

namespace {

constexpr RtStatus PAGES_FAILURE_BIT = 0x2;
// Sub-widgets: visible, splittable, set-entity allowed and indirectly.
constexpr uint64_t PAGES_CHILD_STYLE = 609;
// Containers keep the proportions of their layout.
constexpr uint64_t PAGES_PROPORTIONAL = 0x10000;
// The session's current-entity variables the sheet's editors follow.
constexpr unsigned PAGES_CURRENT_BACKGROUND_VAR = 0xC08813, PAGES_CURRENT_FOREGROUND_VAR = 0xC08812;
constexpr uint32_t PAGES_KIND_MATERIAL = 3, PAGES_KIND_LIGHT_STUDIO = 6, PAGES_KIND_FOREGROUND = 18,
                   PAGES_KIND_BACKGROUND = 19;
// The archive views' configuration.
constexpr unsigned PAGES_RCLICK_MENU = 8, PAGES_DRAG_TYPE = 3;

RcExSession *pagesCurrentSession() {
    RcExApp *app = RcExApp::GetRcExApp();
    return app ? app->GetCurrentSession() : nullptr;
}

// The editor shows the session's current entity of the kind when it has
// its window.
void pagesShowCurrent(RcWidget &editor, RcExSession *session, uint32_t kind) {
    // An editor without a window is skipped, which lets the update methods run before a page is
    // made or after an editor could not be. Without a session the editor keeps what it shows.
    if (session && editor.GetWindow()) editor.SetEntity(session->GetCurrentEntity(kind), 1);
}

} // namespace

// ------------------------------------------------------------ archives page

RcExMVArchives::RcExMVArchives() : RcBaseWindow(12) {}

RcExMVArchives::~RcExMVArchives() = default;

RtStatus RcExMVArchives::Create(WcWnd *parent, const char *name, uint64_t style) {
    const RtStatus status = RcExArchiveViewer::Create(parent, name, style | PAGES_PROPORTIONAL);
    if ((status & PAGES_FAILURE_BIT) || !GetWindow()) return status;
    RcExSession *session = pagesCurrentSession();
    // Having no session is not a failure here: the page stands, with no entity set in its tree by
    // this method.
    if (!session) return 0;
    RcExEntityFind find(session->GetRtEntity());
    if (RtEntity *predefined = find.BeginFind("Pre-defined", RI_ENTITY_MASK_ENTITIES, 0, nullptr, 0, 0, 1)) {
        RcWidgetTreeCtrl *tree = GetTreeCtrl();
        // CustomiseWidgets switches entity setting off for the tree, so that other entities do not
        // replace its root. It is allowed here for this single call and switched off again right
        // after.
        tree->AllowSetEntity(1);
        tree->SetEntity(predefined, 1);
        tree->AllowSetEntity(0);
    }
    return status;
}

RtStatus RcExMVArchives::CreateArchiveManager() { return 0; }

RtStatus RcExMVArchives::AddWidgets() {
    RcWidgetTreeCtrl *tree = GetTreeCtrl();
    RcWidgetListCtrl *list = GetListCtrl();
    RtStatus status = 0;
    // The tree's window is made when a layout first needs it; a later call from SetPreviewFlag
    // finds it and just places the widgets again.
    if (!tree->GetWindow()) status |= CreateTreeWindow();
    if (m_previewFlag) {
        RcExWidgetPreview *preview = GetPreview();
        // The tree and the list are placed relative to the preview, so the preview goes in first,
        // with no reference: the tree to its left, the list below it.
        status |= RcWidgetContainer::AddWidget(preview, nullptr, 0, 0, 0.0);
        status |= RcWidgetContainer::AddWidget(tree, preview, RC_PLACE_LEFT, 0, 0.4);
        status |= RcWidgetContainer::AddWidget(list, preview, RC_PLACE_BOTTOM, 0, 0.6);
    } else {
        status |= RcWidgetContainer::AddWidget(tree, nullptr, 0, 0, 0.0);
        status |= RcWidgetContainer::AddWidget(list, tree, RC_PLACE_BOTTOM, 0, 0.6);
    }
    return status;
}

RtStatus RcExMVArchives::CustomiseWidgets(RcWidget *widget) {
    // Only the call with null, which stands for the page as a whole, sets things up; a call for a
    // single widget is answered with 0 and changes nothing.
    if (widget) return 0;
    RtStatus status = 0;
    // The list: the archive's entities, handed on as materials.
    RcWidgetListCtrl *list = GetListCtrl();
    status |= list->SetRClickMenuConf(PAGES_RCLICK_MENU);
    status |= list->EnableDragAccept(0);   // option bit 18
    status |= list->SetEntityDragAcceptType(PAGES_DRAG_TYPE);
    status |= list->SetEntityDragLeaveType(PAGES_DRAG_TYPE);
    // The tree: the archive's directories, sorted, under a hidden root.
    RcWidgetTreeCtrl *tree = GetTreeCtrl();
    if (tree->GetWindow()) {
        status |= tree->EnableSorting(1);
        status |= tree->SetRClickMenuConf(PAGES_RCLICK_MENU);
        status |= tree->AllowSetEntity(0);
        status |= tree->HideRoot(1);           // option bit 21
        status |= tree->EnableDragScroll(1);   // option bit 16
        status |= tree->EnableDragAccept(0);   // option bit 17
        const RtInt32 directory = 1;
        status |= tree->SetEntityFilter(RiEntityMaskOperation(RI_ENTITY_MASK_ALL, 1, 1, &directory));
    }
    return status;
}

void RcExMVArchives::SetPreviewFlag(int flag) {
    if (flag == m_previewFlag) return;
    // Before the page has a window the flag is only stored, and the next AddWidgets reads it. The
    // comparison above is by value, so going from 1 to 2 rebuilds the same layout.
    m_previewFlag = flag;
    if (!GetWindow()) return;
    RemoveAllWidgets(0, 0);
    AddWidgets();
    SetActive(1, 1);
}

// ------------------------------------------------------ background sheet

RcExBasicEditorPages::RcExBasicEditorPages() : RcBaseWindow(8) {}

RcExBasicEditorPages::~RcExBasicEditorPages() = default;

RtStatus RcExBasicEditorPages::Create(WcWnd *parent, const char *name, uint64_t style) {
    RtStatus status = RcExPageManager::Create(parent, name, style);
    // A base that answers 0 but made no window is turned into 0x2, so that
    // RcExMVBasicEditors::Create, which tests that bit, sees the sheet as failed.
    if ((status & PAGES_FAILURE_BIT) || !GetWindow()) return status ? status : PAGES_FAILURE_BIT;
    status |= AddPage(&m_background, RcString("Background"));
    status |= AddPage(&m_foreground, RcString("Foreground"));
    status |= m_background.MonitorEntityVarType(PAGES_CURRENT_BACKGROUND_VAR);
    status |= m_foreground.MonitorEntityVarType(PAGES_CURRENT_FOREGROUND_VAR);
    // Gives the editors the entities that are current now; the variables monitored above are for
    // later changes.
    status |= UpdateEditors();
    status |= SetActivePage(0);
    return status;
}

RtStatus RcExBasicEditorPages::UpdateEditors() {
    RcExSession *session = pagesCurrentSession();
    pagesShowCurrent(m_background, session, PAGES_KIND_BACKGROUND);
    pagesShowCurrent(m_foreground, session, PAGES_KIND_FOREGROUND);
    return 0;
}

// ------------------------------------------------------ basic editors page

RcExMVBasicEditors::RcExMVBasicEditors() : RcBaseWindow(12) {}

RcExMVBasicEditors::~RcExMVBasicEditors() = default;

RtStatus RcExMVBasicEditors::Create(WcWnd *parent, const char *name, uint64_t style) {
    RtStatus status = RcWidgetCWndContainer::Create(parent, name, style | PAGES_PROPORTIONAL);
    if ((status & PAGES_FAILURE_BIT) || !GetWindow()) return status ? status : PAGES_FAILURE_BIT;
    // All four are attempted even if one fails. If the studio answers 2 and the others 0, the OR
    // has bit 0x2: the layout is left out, but the editors that do have windows are still filled
    // by UpdateAllEditors.
    const RtStatus material = CreateMatEditor();
    const RtStatus studio = CreateLightStudioEditor();
    const RtStatus pages = CreateBasicEditorPages();
    const RtStatus preview = CreatePreview();
    status |= material | studio | pages | preview;
    if (!((material | studio | pages | preview) & PAGES_FAILURE_BIT)) status |= AddWidgets();
    status |= UpdateAllEditors();
    return status;
}

RtStatus RcExMVBasicEditors::CreateMatEditor() {
    RtStatus status = m_matEditor.Create(GetWindow(), "", PAGES_CHILD_STYLE);
    status |= m_matEditor.EnableMaterialPageEditor(0);
    RcWidgetShaderEditor *shaders = m_matEditor.GetMaterialEditorShader();
    // The shader settings are applied only when that editor has its window; if the material editor
    // could not be made, the status collected above still reports it.
    if (shaders->GetWindow()) {
        shaders->ShowAllMaterialShaders(1);
        shaders->SetLevel(RT_SHADER_EDITOR_LEVEL2);
        shaders->EnableAlwaysApplyChanges(1);
        shaders->EnableBasicMaterialEditorTexSpArgs(1);
    }
    return status;
}

RtStatus RcExMVBasicEditors::CreateLightStudioEditor() {
    return m_lightStudioEditor.Create(GetWindow(), "", PAGES_CHILD_STYLE);
}

// Made whatever the float mode, although AddWidgets places it only in the floating layout, so
// SetFloatMode can switch layouts without creating anything.
RtStatus RcExMVBasicEditors::CreatePreview() { return m_preview.Create(GetWindow(), "", PAGES_CHILD_STYLE); }

RtStatus RcExMVBasicEditors::CreateBasicEditorPages() { return m_pages.Create(GetWindow(), "", PAGES_CHILD_STYLE); }

RtStatus RcExMVBasicEditors::UpdateMatEditor() {
    pagesShowCurrent(m_matEditor, pagesCurrentSession(), PAGES_KIND_MATERIAL);
    return 0;
}

RtStatus RcExMVBasicEditors::UpdateLightStudioEditor() {
    pagesShowCurrent(m_lightStudioEditor, pagesCurrentSession(), PAGES_KIND_LIGHT_STUDIO);
    return 0;
}

RtStatus RcExMVBasicEditors::UpdateBasicEditorPages() {
    m_pages.UpdateEditors();
    return 0;
}

RtStatus RcExMVBasicEditors::UpdateAllEditors() {
    // C++ leaves the order of these three calls open, which does no harm because each fills its
    // own editors. All three answer 0, so the OR is 0.
    return UpdateMatEditor() | UpdateLightStudioEditor() | UpdateBasicEditorPages();
}

RtStatus RcExMVBasicEditors::OnUpdatePreview(uint32_t code) {
    // The page's own preview is tried first; with no window or a failed redraw the request goes on
    // to the framework's handler with the same code.
    if (m_preview.GetWindow() && !(m_preview.RedrawAuto((int32_t)code) & PAGES_FAILURE_BIT)) return 0;
    return RcHandler::OnUpdatePreview(code);
}

void RcExMVBasicEditors::SetFloatMode(int mode) {
    if (mode == m_floatMode) return;
    m_floatMode = mode;
    // Without a window the new mode is just kept, and Create lays the page out by it later.
    if (!GetWindow()) return;
    RemoveAllWidgets(0, 0);
    AddWidgets();
    SetActive(1, 1);
}

RtStatus RcExMVBasicEditors::AddWidgets() {
    // Each later call names a widget placed before it, so the order counts. Floating gives two
    // columns: material editor above light studio, preview above the sheet. Otherwise there is one
    // column of material editor, light studio and sheet, without the preview.
    RtStatus status = RcWidgetContainer::AddWidget(&m_matEditor, nullptr, 0, 0, 0.0);
    if (m_floatMode) {
        status |= RcWidgetContainer::AddWidget(&m_preview, &m_matEditor, RC_PLACE_RIGHT, 0, 0.5);
        status |= RcWidgetContainer::AddWidget(&m_lightStudioEditor, &m_matEditor, RC_PLACE_BOTTOM, 0, 0.5);
        status |= RcWidgetContainer::AddWidget(&m_pages, &m_preview, RC_PLACE_BOTTOM, 0, 0.5);
    } else {
        status |= RcWidgetContainer::AddWidget(&m_lightStudioEditor, &m_matEditor, RC_PLACE_BOTTOM, 0, 0.33);
        status |= RcWidgetContainer::AddWidget(&m_pages, &m_lightStudioEditor, RC_PLACE_BOTTOM, 0, 0.5);
    }
    return status;
}
