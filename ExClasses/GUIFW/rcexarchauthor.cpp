// rcexarchauthor.cpp - the archive author: archive-directory tree, general
// editor and render window in one container widget that is also the
// archive handler of the archives it shows.
//
// The three widgets are members of the author (created without the
// auto-delete style): their windows go with the container's window, the
// objects with the author.

#include <cstdio>

#include "quarn/risesman.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexarchauthor.h"
#include "quarnfw/rcexmouse.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"
#include "quarnwincls.h"

namespace {

// Widgets: visible, splittable, set-entity allowed, set-entity indirectly.
constexpr uint64_t ARCHAUTH_WIDGET_STYLE = 0x261;
// The render window also shows its widgets' tool bars.
constexpr uint64_t ARCHAUTH_RENDER_STYLE = 0x40261;
// Container: the layout keeps its proportions.
constexpr uint64_t ARCHAUTH_PROPORTIONAL = 0x10000;
// Status bar: configuration and four panes of equal weight.
constexpr uint32_t ARCHAUTH_STATUS_CONFIG = 0x18;
constexpr uint32_t ARCHAUTH_CONTROL_STATUS_CONFIG = 0x20001;
constexpr int ARCHAUTH_PANES[4] = {1, 1, 1, 1};
constexpr unsigned ARCHAUTH_RESOLUTION_PANE = 2;
// Placements beside a widget of the layout.
constexpr uint32_t ARCHAUTH_LEFT = 1, ARCHAUTH_BELOW = 8;
// Entity types.
constexpr RtNat32 ARCHAUTH_DIRECTORY = 1, ARCHAUTH_MATERIAL = 3, ARCHAUTH_ARCHIVE = 5;
// Kinds never made new in the author: scenes, sessions, primitives,
// shaders, decals, environments, remote objects and the like.
constexpr RtInt32 ARCHAUTH_NOT_NEW[] = {22, 192, 193, 194, 195, 14, 12, 8, 15, 10, 4};
// Entity variables: the archive root at the top of an entity's tree, and
// an archive's root.
constexpr RtNat32 ARCHAUTH_VAR_ARCHIVE_ROOT = 7, ARCHAUTH_VAR_ROOT = 6;
// Moves into a directory.
constexpr RtNat32 ARCHAUTH_ATTACH = 0x30000;
// Preview: session-view style bit (with the modify flag), scene, progress;
// drops highlight and merge the material (0x8) as a scene change (0x400).
constexpr uint32_t ARCHAUTH_VIEW_STYLE = 0x40002000;
constexpr unsigned ARCHAUTH_SCENE = 253;
constexpr uint32_t ARCHAUTH_DROP_ACTION = 0x408;
// Flags of the default action of a set entity.
constexpr uint32_t ARCHAUTH_SET_FLAGS = 0x408;
constexpr RtStatus ARCHAUTH_FAILED = 0x2;

// The reference made for the last material chosen as current by any
// author.
RtEntity *archauthMaterialReference = nullptr;

RcExSession *archauthCurrentSession() {
    RcExApp *app = RcExApp::GetRcExApp();
    return app ? app->GetCurrentSession() : nullptr;
}

RtEntity *archauthPointer(RtEntity *entity, RtNat32 id) {
    RtData value{};
    if (!entity || (RiEntityGetVariable(entity, id, &value) & ARCHAUTH_FAILED)) return nullptr;
    return static_cast<RtEntity *>(value.u.ptr);
}

struct ArchauthWindowSearch {
    void *wanted;
    int found;
};

int archauthIsWindowObject(WnWindow window, WnLParam lParam) {
    auto *search = reinterpret_cast<ArchauthWindowSearch *>(lParam);
    if (static_cast<void *>(WcWnd::FromHandlePermanent(window)) == search->wanted) {
        search->found = 1;
        return 0;
    }
    return 1;
}

} // namespace

RcExArchiveAuthor::RcExArchiveAuthor()
    : RcBaseWindow(12), m_newEntityMask(RiEntityMaskOperation(RI_ENTITY_MASK_ENTITIES, 2,
                                                              (RtInt32)(sizeof ARCHAUTH_NOT_NEW / sizeof(RtInt32)),
                                                              ARCHAUTH_NOT_NEW)) {}

// The archives go first, while the tree that shows them still exists; then
// the members in reverse order and the handler's directory.
RcExArchiveAuthor::~RcExArchiveAuthor() { CloseAllArchives(1); }

RtEntity *RcExArchiveAuthor::GetCurrentMaterialReference() { return archauthMaterialReference; }

RtStatus RcExArchiveAuthor::Create(WcWnd *parent, const char *name, uint64_t style) {
    RcResourceGuard guard;
    const RtStatus created = RcWidgetCWndContainer::Create(parent, name, style | ARCHAUTH_PROPORTIONAL);
    RtStatus answer = created;
    if ((style & STYLE_STATUS_BAR) && GetWindow()) {
        ModifyControl(ARCHAUTH_CONTROL_STATUS_CONFIG, (void *)(uintptr_t)ARCHAUTH_STATUS_CONFIG, 0);
        SetStatusBarSpacing(ARCHAUTH_PANES, 4);
    }
    if (!(created & ARCHAUTH_FAILED) && GetWindow()) {
        answer = CreateRenderWindow();
        answer |= CreateTreeWindow();
        answer |= CreateGeneralEditor();
        answer |= AddWidgets();
        answer |= CustomiseWidgets(nullptr);
        answer |= UpdateWidgets(nullptr);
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

RtStatus RcExArchiveAuthor::CreateRenderWindow() {
    RcResourceGuard guard;
    const RtStatus status = m_renderWindow.Create(GetWindow(), "", ARCHAUTH_RENDER_STYLE);
    if ((status & ARCHAUTH_FAILED) || !m_renderWindow.GetWindow()) return status ? status : ARCHAUTH_FAILED;
    RtStatus answer = m_renderWindow.CreateStandardPreviewToolBar();
    answer |= m_renderWindow.CreateCutdownViewToolBar();
    answer |= m_renderWindow.CreatePercentSizeToolBar();
    answer |= m_renderWindow.CreateRadiosityToolBar();
    answer |= m_renderWindow.SetActive(1, 0);
    return answer;
}

RtStatus RcExArchiveAuthor::CreateTreeWindow() {
    RcResourceGuard guard;
    const RtStatus status = m_tree.Create(GetWindow(), "", ARCHAUTH_WIDGET_STYLE);
    if ((status & ARCHAUTH_FAILED) || !m_tree.GetWindow()) return status ? status : ARCHAUTH_FAILED;
    m_tree.HideRoot(1);
    const RtStatus answer = m_tree.SetActive(1, 0);
    static_cast<RcBaseWindow &>(m_tree).SetEntity(GetArchiveDirectory(), 1);
    m_tree.AllowSetEntity(0);
    return answer;
}

RtStatus RcExArchiveAuthor::CreateGeneralEditor() {
    RcResourceGuard guard;
    return m_generalEditor.Create(GetWindow(), "", ARCHAUTH_WIDGET_STYLE);
}

RtStatus RcExArchiveAuthor::AddWidgets() {
    RcResourceGuard guard;
    RtStatus answer = RcWidgetContainer::AddWidget(&m_renderWindow, nullptr, 0, 0, 0.0);
    answer |= RcWidgetContainer::AddWidget(&m_tree, &m_renderWindow, ARCHAUTH_LEFT, 0, 0.4);
    answer |= RcWidgetContainer::AddWidget(&m_generalEditor, &m_renderWindow, ARCHAUTH_BELOW, 0, 0.6);
    return answer;
}

RtStatus RcExArchiveAuthor::AddEntityAsReferenceToArchive(RtEntity *entity) {
    RcResourceGuard guard;
    if (!entity) return 0;
    RtEntity *reference = RiEntityCreateReference(nullptr, entity);
    if (!reference) return 0;
    SetArchiveDirectoryAccess(0);
    const RtStatus status = RiEntitySetEntity(GetArchiveDirectory(), reference, nullptr, ARCHAUTH_ATTACH);
    SetArchiveDirectoryAccess(1);
    return status;
}

RtStatus RcExArchiveAuthor::CustomiseWidgets(RcWidget *widget) {
    RcResourceGuard guard;
    if (widget) {
        RcWidgetListCtrl *directoryEditor = m_generalEditor.GetDirectoryEditor();
        if (directoryEditor && widget == directoryEditor && directoryEditor->GetWindow())
            directoryEditor->SetNewEntityMask(m_newEntityMask);
        return 0;
    }
    if (RcExWidgetPreview *preview = m_renderWindow.GetPreview()) {
        RcExMouseAction *actions[2] = {new RcExMouseActionSelect(0), new RcExMouseActionSetCurrEntity()};
        static_cast<RcExRenderView *>(preview)->SetMouseActions(actions, 2);
        preview->ModifySessionViewStyle(ARCHAUTH_VIEW_STYLE, 1);
        preview->SetPreviewObject(ARCHAUTH_SCENE);
        preview->SetProgressStyle(RI_PROGRESS_STATUSBAR);
        RcExEntityDragDropMode mode(ARCHAUTH_DROP_ACTION);
        mode.SetHightlighting(1);
        // The zone copies the values.
        preview->GetDropZone()->SetDragDropMode(&mode);
    }
    m_tree.SetNewEntityMask(m_newEntityMask);
    return 0;
}

RtStatus RcExArchiveAuthor::UpdateWidgets(RcWidget *) { return 0; }

// A selection or setting from the author's own views carries the window of
// the view that made it (or the author's own): the author's window or one
// of the windows inside it.
bool RcExArchiveAuthor::IsOwnViewData(void *data) {
    WcWnd *own = GetWindow();
    if (!data || !own) return false;
    if (data == static_cast<void *>(own)) return true;
    ArchauthWindowSearch search{data, 0};
    WnEnumChildWindows(own->m_hWnd, archauthIsWindowObject, reinterpret_cast<WnLParam>(&search));
    return search.found != 0;
}

RtStatus RcExArchiveAuthor::OnSelectEntity(RtEntity *entity, void *data) {
    RcResourceGuard guard;
    RtStatus status = RcHandler::OnSelectEntity(entity, data);
    if (!entity || !IsOwnViewData(data)) return status;

    status |= m_generalEditor.SetEntity(entity, this, 1);
    RcWidgetListCtrl *directoryEditor = m_generalEditor.GetDirectoryEditor();
    if (directoryEditor && directoryEditor->GetWindow()) directoryEditor->EnableMultipleSelection(1);

    if (!m_renderWindow.IsViewingPreviewGeometry() || !RiEntityIsType(entity, ARCHAUTH_MATERIAL)) return status;

    RcExSession *session = archauthCurrentSession();
    RtEntity *reference = session ? RiEntityCreateReference(nullptr, entity) : nullptr;
    if (!reference) return ARCHAUTH_FAILED;
    // The new reference becomes current before the one it replaces goes,
    // so that the session never holds a destroyed entity as its current
    // material; when it cannot become current the old one stays.
    const RtStatus set = session->SetCurrentEntity(reference);
    if (set & ARCHAUTH_FAILED) {
        RiEntityDestroy(reference);
        return set;
    }
    RtEntity *previous = archauthMaterialReference;
    archauthMaterialReference = reference;
    if (previous && previous != reference) RiEntityDestroy(previous);

    if (!m_connector || (m_connector->RedrawAuto(0, nullptr) & ARCHAUTH_FAILED)) OnUpdatePreview(0);
    return 0;
}

RtStatus RcExArchiveAuthor::OnSetEntity(RtEntity *entity, void *) {
    RcResourceGuard guard;
    if (!entity) return 0;
    if (RiEntityIsType(entity, ARCHAUTH_DIRECTORY) || RiEntityIsType(entity, ARCHAUTH_ARCHIVE)) return 0;
    if (m_renderWindow.IsViewingPreviewGeometry()) return 0;
    RcExSession *session = archauthCurrentSession();
    if (!session) return ARCHAUTH_FAILED;
    const RtStatus status =
        session->DefaultAction(static_cast<RcExRenderView *>(&m_renderWindow), entity, ARCHAUTH_SET_FLAGS, WnPoint{0, 0});
    if (!(status & ARCHAUTH_FAILED)) UpdateWidgets(nullptr);
    if (!m_connector || (m_connector->RedrawAuto(0, nullptr) & ARCHAUTH_FAILED)) OnUpdatePreview(0);
    return status;
}

// The archive of the author's directory whose tree holds the entity (the
// entity itself when it is an archive), or null.
RtEntity *RcExArchiveAuthor::ArchiveHolding(RtEntity *entity) {
    if (!entity) return nullptr;
    if (RiEntityIsType(entity, ARCHAUTH_ARCHIVE)) return entity;
    RtEntity *root = archauthPointer(entity, ARCHAUTH_VAR_ARCHIVE_ROOT);
    if (!root || !GetArchiveDirectory()) return nullptr;
    RtEntityRef *children = nullptr;
    RiEntityGetChildren(GetArchiveDirectory(), RI_ENTITY_MASK_ENTITIES, 0, &children);
    RtEntity *found = nullptr;
    for (RtEntityRef *node = children; node && !found; node = node->next)
        if (RiEntityIsType(node->entity, ARCHAUTH_ARCHIVE) && archauthPointer(node->entity, ARCHAUTH_VAR_ROOT) == root)
            found = node->entity;
    RiEntityRefDestroy(children);
    return found;
}

RtStatus RcExArchiveAuthor::OnDeleteEntity(RtEntity *entity) {
    RcResourceGuard guard;
    RtEntity *asked = entity;
    if (!asked) {
        RtEntityRef *selected = GetSelectedEntity();
        asked = selected ? selected->entity : nullptr;
    }
    if (RtEntity *archive = ArchiveHolding(asked)) CheckSaveArchive(archive, 0);
    SetArchiveDirectoryAccess(0);
    const RtStatus status = RcHandler::OnDeleteEntity(entity);
    SetArchiveDirectoryAccess(1);
    return status;
}

void RcExArchiveAuthor::OnUpdateToolBars() {
    RcResourceGuard guard;
    if ((GetStyle() & STYLE_STATUS_BAR) && m_renderWindow.GetWindow())
        RcExShowPreviewResolution(&m_renderWindow, StatusBar(1), ARCHAUTH_RESOLUTION_PANE);
    RcHandler::OnUpdateToolBars();
}
