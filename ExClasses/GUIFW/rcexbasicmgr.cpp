// rcexbasicmgr.cpp - the basic manager: render window, archive tree,
// material editor and light-studio editor in one container widget.
//
// The four widgets are members of the manager (created without the
// auto-delete style): their windows go with the container's window, the
// objects with the manager.

#include <cstdio>

#include "quarn/risesman.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexbasicmgr.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnwincls.h"

namespace {

// Widgets: visible, splittable, set-entity allowed, set-entity indirectly.
constexpr uint64_t BASICMGR_WIDGET_STYLE = 0x261;
// The render window also shows its widgets' tool bars.
constexpr uint64_t BASICMGR_RENDER_STYLE = 0x40261;
// Container: the layout keeps its proportions.
constexpr uint64_t BASICMGR_PROPORTIONAL = 0x10000;
// Status bar: configuration and four panes of equal weight.
constexpr uint32_t BASICMGR_STATUS_CONFIG = 0x18;
constexpr uint32_t BASICMGR_CONTROL_STATUS_CONFIG = 0x20001;
constexpr int BASICMGR_PANES[4] = {1, 1, 1, 1};
constexpr unsigned BASICMGR_RESOLUTION_PANE = 2;
// Placements beside a widget of the layout.
constexpr uint32_t BASICMGR_RIGHT = 2, BASICMGR_BELOW = 8;
// Entity types.
constexpr RtNat32 BASICMGR_DIRECTORY = 1, BASICMGR_ARCHIVE = 5, BASICMGR_SCHEME = 21;
constexpr RtInt32 BASICMGR_TREE_TYPES[] = {1, 3, 6, 19, 18, 11, 9, 17, 16, 20, 15, 5, 21, 14, 22};
// Current-entity kinds of the session.
constexpr uint32_t BASICMGR_MATERIAL = 3, BASICMGR_LIGHT_STUDIO = 6;
// Archives: the second is placed under the first.
constexpr RtNat32 BASICMGR_ATTACH = 0x30000;
// Preview: session-view style bit (with the modify flag), scene, progress.
constexpr uint32_t BASICMGR_VIEW_STYLE = 0x40002000;
constexpr unsigned BASICMGR_SCENE = 253;
// The standard preview bar loses its update-rendering button.
constexpr int BASICMGR_BAR_STANDARD_PREVIEW = 558, BASICMGR_UPDATE_RENDERING = 1095;
constexpr uint32_t BASICMGR_DEFAULT_ACTION_FLAGS = 2;
constexpr RtStatus BASICMGR_FAILED = 0x2;

RcExSession *basicmgrCurrentSession() {
    RcExApp *app = RcExApp::GetRcExApp();
    return app ? app->GetCurrentSession() : nullptr;
}

} // namespace

RcExBasicManager::RcExBasicManager(RcString archiveName, int wideLayout, RcString auxiliaryArchiveName)
    : RcBaseWindow(12), m_archiveName(std::move(archiveName)), m_auxArchiveName(std::move(auxiliaryArchiveName)),
      m_wideLayout(wideLayout) {}

RcExBasicManager::RcExBasicManager() : RcExBasicManager(RcString(), 1, RcString()) {}

// The members go in reverse order: editors, render window, tree, archive
// handler.
RcExBasicManager::~RcExBasicManager() = default;

RtStatus RcExBasicManager::SetArchiveName(RcString name) {
    m_archiveName = std::move(name);
    return 0;
}

RtStatus RcExBasicManager::SetArchiveNameAux(RcString name) {
    m_auxArchiveName = std::move(name);
    return 0;
}

RtStatus RcExBasicManager::Create(WcWnd *parent, const char *name, uint64_t style) {
    RcResourceGuard guard;
    const RtStatus created = RcWidgetCWndContainer::Create(parent, name, style | BASICMGR_PROPORTIONAL);
    RtStatus answer = created;
    if (GetWindow()) {
        ModifyControl(BASICMGR_CONTROL_STATUS_CONFIG, (void *)(uintptr_t)BASICMGR_STATUS_CONFIG, 0);
        SetStatusBarSpacing(BASICMGR_PANES, 4);
    }
    if (!(created & BASICMGR_FAILED) && GetWindow()) {
        answer = AddRenderWindow();
        answer |= AddTreeWindow();
        answer |= AddMaterialEditor();
        answer |= AddLightStudioEditor();
        answer |= CustomiseWidgets();
        answer |= UpdateWidgets();
        if (style & STYLE_STATUS_BAR) {
            RcStatusBar *bar = StatusBar(1);
            m_renderInfo.SetStatusBarHwnd(bar ? bar->m_hWnd : nullptr);
        }
        ApplySavedAppData();
    }
    // Also after a failed creation that left a window; without one there
    // is nothing to activate.
    if (GetWindow()) SetActive(1, 1);
    return answer;
}

RtStatus RcExBasicManager::AddRenderWindow() {
    RcResourceGuard guard;
    const RtStatus status = m_renderWindow.Create(GetWindow(), "", BASICMGR_RENDER_STYLE);
    if ((status & BASICMGR_FAILED) || !m_renderWindow.GetWindow()) return status ? status : BASICMGR_FAILED;
    RtStatus answer = RcWidgetContainer::AddWidget(&m_renderWindow, nullptr, 0, 0, 0.0);
    answer |= m_renderWindow.CreateStandardPreviewToolBar();
    answer |= m_renderWindow.CreateCutdownViewToolBar();
    answer |= m_renderWindow.CreatePercentSizeToolBar();
    answer |= m_renderWindow.CreateRadiosityToolBar();
    if (RcExWidgetPreview *preview = m_renderWindow.GetPreview()) answer |= preview->EnableMenu(0);
    answer |= m_renderWindow.SetActive(1, 0);
    return answer;
}

RtStatus RcExBasicManager::AddTreeWindow() {
    RcResourceGuard guard;
    const RtStatus status = m_tree.Create(GetWindow(), "", BASICMGR_WIDGET_STYLE);
    if ((status & BASICMGR_FAILED) || !m_tree.GetWindow()) return status ? status : BASICMGR_FAILED;
    RtStatus answer =
        RcWidgetContainer::AddWidget(&m_tree, &m_renderWindow, BASICMGR_RIGHT, 0, m_wideLayout ? 0.7 : 0.3);

    // The archives loaded for an earlier tree go first.
    m_archive.CloseAllArchives(1);
    RtEntity *first = nullptr, *second = nullptr;
    if (!m_archiveName.empty()) first = m_archive.LoadArchive(m_archiveName, 0);
    if (!m_auxArchiveName.empty()) second = m_archive.LoadArchive(m_auxArchiveName, 0);
    if (m_archiveName.empty() && m_auxArchiveName.empty()) first = m_archive.LoadPredefinedArchive(0);

    m_tree.HideRoot(1);
    answer |= m_tree.SetActive(1, 0);
    // Only schemes open.
    m_tree.SetEntityExpandMask(RiEntityMaskFlagOperation(0, 1, (RtInt32)BASICMGR_SCHEME));
    if (first && second) {
        // The second leaves the handler's write-protected directory: the
        // directory is opened for the move only.
        m_archive.SetArchiveDirectoryAccess(0);
        RiEntitySetEntity(first, second, nullptr, BASICMGR_ATTACH);
        m_archive.SetArchiveDirectoryAccess(1);
        m_tree.SetEntity(first, 1);
    } else if (first || second) {
        m_tree.SetEntity(first ? first : second, 1);
    }
    m_tree.AllowSetEntity(0);
    return answer;
}

RtStatus RcExBasicManager::AddMaterialEditor() {
    RcResourceGuard guard;
    const RtStatus status = m_materialEditor.Create(GetWindow(), "", BASICMGR_WIDGET_STYLE);
    if ((status & BASICMGR_FAILED) || !m_materialEditor.GetWindow()) return status ? status : BASICMGR_FAILED;
    RtStatus answer = RcWidgetContainer::AddWidget(&m_materialEditor, &m_tree, BASICMGR_BELOW, 0, 0.5);
    answer |= m_materialEditor.SetActive(1, 0);
    answer |= m_materialEditor.SetShaderArgLevel(0u);
    answer |= m_materialEditor.ShowAllMaterialShaders(1);
    answer |= m_materialEditor.EnableAlwaysApplyChanges(1);
    answer |= m_materialEditor.AllowSetEntity(0);
    answer |= m_materialEditor.EnableBasicMaterialEditorTexSpArgs(1);
    answer |= m_materialEditor.EnableAutoGenerateTextureSpace(0);
    return answer;
}

RtStatus RcExBasicManager::AddLightStudioEditor() {
    RcResourceGuard guard;
    const RtStatus status = m_lightStudioEditor.Create(GetWindow(), "", BASICMGR_WIDGET_STYLE);
    if ((status & BASICMGR_FAILED) || !m_lightStudioEditor.GetWindow()) return status ? status : BASICMGR_FAILED;
    RtStatus answer = RcWidgetContainer::AddWidget(&m_lightStudioEditor, &m_materialEditor, BASICMGR_BELOW, 0, 0.5);
    answer |= m_lightStudioEditor.SetActive(1, 0);
    return answer;
}

RtStatus RcExBasicManager::CustomiseWidgets() {
    RcResourceGuard guard;
    m_tree.SetEntityFilter(RiEntityMaskOperation(0, 1, (RtInt32)(sizeof BASICMGR_TREE_TYPES / sizeof(RtInt32)),
                                                 BASICMGR_TREE_TYPES));
    m_tree.EnableDragAccept(0);
    m_tree.EnableSelectAfterDrag(1);
    m_tree.SetEntityDragLeaveType(1);
    m_tree.SetRClickMenuConf(0);

    if (RcExWidgetPreview *preview = m_renderWindow.GetPreview()) {
        RcExMouseAction *actions[2] = {new RcExMouseActionSelect(0), new RcExMouseActionSetCurrEntity()};
        static_cast<RcExRenderView *>(preview)->SetMouseActions(actions, 2);
        preview->ModifySessionViewStyle(BASICMGR_VIEW_STYLE, 1);
        preview->SetPreviewObject(BASICMGR_SCENE);
        preview->SetProgressStyle(RI_PROGRESS_STATUSBAR);
    }
    if (m_renderWindow.GetWindow()) {
        RcToolBar *bar = m_renderWindow.FindToolBar(BASICMGR_BAR_STANDARD_PREVIEW);
        if (bar && bar->GetWindow()) RfToolBarRemoveButton(bar, BASICMGR_UPDATE_RENDERING);
        delete bar;
    }
    return 0;
}

RtStatus RcExBasicManager::UpdateWidgets() {
    RcResourceGuard guard;
    RcExSession *session = basicmgrCurrentSession();
    RtStatus answer = 0;
    if (m_materialEditor.GetWindow())
        answer |= m_materialEditor.SetEntity(session ? session->GetCurrentEntity(BASICMGR_MATERIAL) : nullptr, 1);
    if (m_lightStudioEditor.GetWindow())
        answer |=
            m_lightStudioEditor.SetEntity(session ? session->GetCurrentEntity(BASICMGR_LIGHT_STUDIO) : nullptr, 1);
    return answer;
}

RtStatus RcExBasicManager::OnSetEntity(RtEntity *entity, void *) {
    RcResourceGuard guard;
    if (!entity) return 0;
    if (RiEntityIsType(entity, BASICMGR_DIRECTORY) || RiEntityIsType(entity, BASICMGR_ARCHIVE)) return 0;
    RcExSession *session = basicmgrCurrentSession();
    if (!session) return BASICMGR_FAILED;
    RtEntity *copy = RiEntityCopy(entity, nullptr);
    if (!copy) return BASICMGR_FAILED;
    // The copy is the session's from here on: a parentless entity its
    // action cannot use is disposed of by the action itself (also when it
    // answers a failure), so it is not touched again here.
    const RtStatus status = session->DefaultAction(&m_renderWindow, copy, BASICMGR_DEFAULT_ACTION_FLAGS, WnPoint{0, 0});
    if (status & BASICMGR_FAILED) return status;
    UpdateWidgets();
    m_renderWindow.Redraw(0, entity);
    return status;
}

RtStatus RcExBasicManager::OnSelectEntity(RtEntity *entity, void *data) { return RcHandler::OnSelectEntity(entity, data); }

void RcExBasicManager::OnUpdateToolBars() {
    RcResourceGuard guard;
    if ((GetStyle() & STYLE_STATUS_BAR) && m_renderWindow.GetWindow())
        RcExShowPreviewResolution(&m_renderWindow, StatusBar(1), BASICMGR_RESOLUTION_PANE);
    RcHandler::OnUpdateToolBars();
}
