// rcexmanager.cpp - the entity manager container and the float manager.
//
// The manager embeds its child widgets; each gets a window only when the
// layout mode shows it at Create. The layout is the container's split
// layout with auto scaling, so the split values below are fractions of the
// place being split.
#include "quarn/risesman.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexmanager.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"

namespace {

// Both codes contain bit 0x2, so the tests with & 0x2 catch either one. A status that is not zero
// but lacks the bit does not count as a failure there.
constexpr RtStatus MGR_REFUSED = 0x40000002;
constexpr RtStatus MGR_FAILED = 2;
// Container option bits 16 (auto scaling) and 18.
constexpr uint64_t MGR_CONTAINER_STYLE = 0x50000;
// Child widgets: visible, splittable, set entity and set entity indirectly.
constexpr uint64_t MGR_CHILD_STYLE = 0x261;
// The general editor lives on the heap: the same, with auto-delete.
constexpr uint64_t MGR_EDITOR_STYLE = 0x361;
// Session variable of the repository of a kind (plus the kind).
constexpr RtNat32 MGR_VAR_REPOSITORY = 0xC08400;
// Generic entity variables: the parent and the archive at the tree's root.
constexpr RtNat32 MGR_VAR_PARENT = 2, MGR_VAR_ARCHIVE = 7;
constexpr unsigned MGR_TYPE_DIRECTORY = 1, MGR_TYPE_MATERIAL = 3, MGR_TYPE_ARCHIVE = 5;
// Placements: to the right of, and below, the relative widget.
constexpr uint32_t MGR_PLACE_RIGHT = 2, MGR_PLACE_BELOW = 8;

// Null means either a failed read or a variable that holds null; the status, when asked for, tells
// them apart. It is overwritten, not ORed.
RtEntity *mgrEntityVar(RtEntity *entity, RtNat32 id, RtStatus *status) {
    RtData value{};
    RtStatus read = RiEntityGetVariable(entity, id, &value);
    if (status) *status = read;
    return read & 0x2 ? nullptr : static_cast<RtEntity *>(value.u.ptr);
}

RcExSession *mgrCurrentSession() {
    RcExApp *app = RcExApp::GetRcExApp();
    return app ? app->GetCurrentSession() : nullptr;
}

}   // namespace

// ---- manager base

RcExManagerBase::RcExManagerBase(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcBaseWindow(12), m_reposMode(reposMode), m_entityType(entityType) {}

// Ownership of the editor follows m_editorCreated. At 0 it is deleted here; at 1 it was created
// with the auto-delete style and belongs to the framework, so a delete here would be a second one.
RcExManagerBase::~RcExManagerBase() {
    // An editor that never got its window is nobody else's.
    if (m_generalEditor && !m_editorCreated) delete m_generalEditor;
    m_generalEditor = nullptr;
}

RcExGeneralEditor *RcExManagerBase::GetGeneralEditor() const {
    // Before it has a window the framework does not know the editor, so the pointer is returned
    // unasked. Afterwards the framework may have deleted it, so the application is asked first,
    // and without an application the answer is null.
    if (!m_generalEditor || !m_editorCreated) return m_generalEditor;
    RcApplication *app = RfApp();
    return app && app->IsWidgetValid(m_generalEditor) ? m_generalEditor : nullptr;
}

// The mode is copied, so the caller keeps its object. Null only clears the flag: the next Create
// then takes the mode from the application's options.
void RcExManagerBase::SetManagerMode(RcExManagerBaseMode *mode) {
    if (!mode) {
        m_modeSet = 0;
        return;
    }
    m_layoutMode = *mode;
    m_modeSet = 1;
}

// Reset and the layout code fetch the editor through here, and so get the validity check of
// GetGeneralEditor.
RcWidget *RcExManagerBase::editorWidget() const { return GetGeneralEditor(); }

RcExGeneralEditor *RcExManagerBase::NewGeneralEditor() { return new RcExGeneralEditor(); }

// Called by Create with null, after the children have their windows and before they are placed. An
// override's status is ORed into that of Create.
RtStatus RcExManagerBase::CustomiseWidgets(RcWidget *) { return 0; }

RtEntity *RcExManagerBase::repository(RtStatus *status) const {
    // The status pointer must not be null, as it is written without a test. The variable number is
    // the base plus the type: for materials 0xC08400 + 3 = 0xC08403.
    RtEntity *session = RiSessionGet();
    if (!session) {
        *status = MGR_REFUSED;
        return nullptr;
    }
    RtEntity *repos = mgrEntityVar(session, MGR_VAR_REPOSITORY + m_entityType, status);
    // A read that succeeds but yields null is turned into a refusal, so a null result never comes
    // with status 0.
    if (!repos) *status |= MGR_REFUSED;
    return repos;
}

// The order matters: the container's window comes first because the children use it as parent,
// customising needs the children's windows, and placing comes after both.
RtStatus RcExManagerBase::Create(WcWnd *parent, const char *name, uint64_t style) {
    RcResourceGuard guard;
    if (!m_modeSet) {
        RcExOptions *options = RcExApp::GetOptions();
        // m_modeSet stays 0, so a later Create reads the options again. Without options the layout
        // mode keeps its present value.
        if (options) m_layoutMode = *options->GetManagerBaseMode();
    }
    m_layoutMode.SetUpDefaultFromShownWidgets(0);
    RtStatus status = RcWidgetCWndContainer::Create(parent, name, style | MGR_CONTAINER_STYLE);
    // Any status but 0 stops here. From here on a failing child does not stop the others; its
    // status is only ORed in.
    if (status) return status;
    if (m_layoutMode.IsPreviewShown()) status |= CreateRenderWidget();
    if (m_layoutMode.IsArchiveShown()) status |= CreateArchive();
    if (m_layoutMode.IsEditorShown()) status |= CreateGeneralEditor(m_entityType);
    if (m_layoutMode.IsRepositoryShown()) status |= CreateRepos();
    if (m_layoutMode.IsNameShown()) status |= CreateName();
    status |= CustomiseWidgets(nullptr);
    status |= AddWidgets();
    // The preview's drop zone is bound to its place now that it has one:
    // during its creation the layout held no place for it yet.
    BindPreviewDropZone();
    ApplySavedAppData();
    return status;
}

RtStatus RcExManagerBase::CreateRenderWidget() {
    RtStatus status = m_preview.Create(GetWindow(), "", MGR_CHILD_STYLE);
    if (status & 0x2) return status;
    m_preview.SetShiftMouseAction(static_cast<RtPreviewMouseAction>(3));
    SetDropZone(&m_preview, m_preview.GetDropZone());
    return status;
}

RtStatus RcExManagerBase::BindPreviewDropZone() {
    // The window alone is not enough, because SetFloatMode can take the preview out of the layout
    // mode after it was created.
    if (!m_preview.GetWindow() || !m_layoutMode.IsPreviewShown()) return MGR_REFUSED;
    return SetDropZone(&m_preview, m_preview.GetDropZone());
}

RtStatus RcExManagerBase::CreateArchive() {
    RtStatus status = m_archive.Create(GetWindow(), "", MGR_CHILD_STYLE);
    if (status & 0x2) return status;
    // The archive widget is told the manager's own kind, and only after its window was made; a
    // failed creation leaves it unset.
    m_archive.SetArchiveType(m_entityType);
    m_archive.SetLevel(1);
    return status;
}

RtStatus RcExManagerBase::CreateGeneralEditor(unsigned) {
    // The framework deletes a heap widget it drops; a pointer it no longer
    // knows is not used again.
    if (!GetGeneralEditor()) {
        m_generalEditor = nullptr;
        m_editorCreated = 0;
    }
    if (!m_generalEditor) m_generalEditor = NewGeneralEditor();
    if (!m_generalEditor) return MGR_FAILED;
    RtStatus status = m_generalEditor->Create(GetWindow(), "", MGR_EDITOR_STYLE);
    // The flag follows the window and not the status: once there is a window the framework owns
    // the editor, even if Create also reported something.
    if (m_generalEditor->GetWindow()) m_editorCreated = 1;
    return status;
}

RtStatus RcExManagerBase::CreateName() {
    RtStatus status = m_name.Create(GetWindow(), "", MGR_CHILD_STYLE);
    if (status & 0x2) return status;
    m_name.SetDescriptorText("Current Set Entity");
    m_name.SetNameConfig(2);
    // Refused while the preview has no place yet; AddWidgets places it.
    AddWidget(&m_name, &m_preview, MGR_PLACE_BELOW, 0, 0.8);
    return status;
}

// Makes one view, chosen by the repository mode, and sets the repository as its root. The result
// holds the answers of the settings; the status of creation is returned only when it failed.
RtStatus RcExManagerBase::CreateRepos() {
    RtStatus status = 0;
    RtEntity *repos = repository(&status);
    if (!repos) return status;
    WcWnd *parent = GetWindow();
    RtStatus answer = 0;
    switch (m_reposMode) {
    case REPOS_TREE: {
        RtEntityMask mask = RiEntityMaskFlagOperation(0, 1, MGR_TYPE_MATERIAL);
        status = m_tree.Create(parent, "", MGR_CHILD_STYLE);
        m_tree.SetEntityExpandMask(mask);
        if (status & 0x2) return status;
        // The repository goes in first and AllowSetEntity(0) follows, so that the repository stays
        // the root of the view. The other modes keep the same order.
        answer |= m_tree.SetEntity(repos, 1);
        answer |= m_tree.AllowSetEntity(0);
        break;
    }
    case REPOS_TREE_LIST_1:
    case REPOS_TREE_LIST_2:
        status = m_treeList.Create(parent, "", MGR_CHILD_STYLE);
        if (status & 0x2) return status;
        answer |= m_treeList.SetEntity(repos, 1);
        answer |= m_treeList.AllowSetEntity(0);
        answer |= m_treeList.ShowEntityImages(1);
        answer |= m_treeList.EnableShuffleControls(0);
        // REPOS_TREE_LIST_1 gives depth 1 and REPOS_TREE_LIST_2 depth 2.
        answer |= m_treeList.SetTreeDepth(m_reposMode == REPOS_TREE_LIST_1 ? 1 : 2);
        break;
    case REPOS_EXPLORER: {
        status = m_explorer.Create(parent, "", MGR_CHILD_STYLE);
        if (status & 0x2) return status;
        answer |= m_explorer.SetActive(1, 0);
        RcWidgetTreeCtrl *tree = m_explorer.GetTreeCtrl();
        // The explorer's tree is opened for setting just around SetEntity and closed again after
        // it. The tree pointer may be null, and then only the explorer itself is set.
        if (tree) answer |= tree->AllowSetEntity(1);
        answer |= m_explorer.SetEntity(repos, 1);
        if (tree) answer |= tree->AllowSetEntity(0);
        answer |= m_explorer.ModifyStyle(0, 0x2000000);
        break;
    }
    // A mode not named above gets the plain list.
    default:
        status = m_list.Create(parent, "", MGR_CHILD_STYLE);
        if (status & 0x2) return status;
        answer |= m_list.SetEntity(repos, 1);
        answer |= m_list.AllowSetEntity(0);
        break;
    }
    return answer;
}

RcWidget *RcExManagerBase::WidgetFromManagerBaseWidget(unsigned id) {
    switch (id) {
    case WIDGET_PREVIEW: return &m_preview;
    case WIDGET_ARCHIVE: return &m_archive;
    case WIDGET_EDITOR: return editorWidget();
    case WIDGET_NAME: return &m_name;
    case WIDGET_REPOSITORY: {
        // CreateRepos gives a window to one view for the mode, so the first one found with a
        // window is the repository view. None is found when the layout shows no repository.
        RcWidget *views[] = {&m_tree, &m_treeList, &m_list, &m_explorer};
        for (RcWidget *view : views)
            if (view->GetWindow()) return view;
        return nullptr;
    }
    default: return nullptr;
    }
}

// Turns the layout mode's two lists of widget ids into splits of the container. The first widget
// takes the whole place, the second list's first widget takes half of it, and the rest are then
// split off within their own list.
RtStatus RcExManagerBase::AddWidgets() {
    const uint32_t mode = m_layoutMode.GetManagerMode();
    const bool two = mode == RcExManagerBaseMode::TWO_COLUMNS || mode == RcExManagerBaseMode::TWO_ROWS;
    // The packed entries of each list.
    unsigned a[RcExManagerBaseMode::MAX_COLUMN_WIDGETS] = {}, b[RcExManagerBaseMode::MAX_COLUMN_WIDGETS] = {};
    unsigned na = 0, nb = 0;
    // Empty slots, id 0, are dropped, so each entry's neighbour in the packed list is a real
    // widget. Slots {preview, 0, name} become {preview, name} with na = 2.
    for (unsigned i = 0; i < RcExManagerBaseMode::MAX_COLUMN_WIDGETS; ++i) {
        if (unsigned id = m_layoutMode.GetColumnRow1Widget(i)) a[na++] = id;
        if (unsigned id = m_layoutMode.GetColumnRow2Widget(i)) b[nb++] = id;
    }
    RtStatus status = RcWidgetContainer::AddWidget(WidgetFromManagerBaseWidget(a[0]), nullptr, 0, 0, 0.0);
    // The second list's head is placed before either list is stacked, so it splits the whole
    // place. After stacking it would only split the cell left to the first widget.
    if (two)
        status |= RcWidgetContainer::AddWidget(WidgetFromManagerBaseWidget(b[0]), WidgetFromManagerBaseWidget(a[0]),
                                               mode == RcExManagerBaseMode::TWO_COLUMNS ? MGR_PLACE_RIGHT : MGR_PLACE_BELOW,
                                               0, 0.5);
    // Widgets of a column go below one another, and those of a row go to the right.
    const uint32_t inside = mode == RcExManagerBaseMode::TWO_COLUMNS || mode == RcExManagerBaseMode::ONE_COLUMN
                                ? MGR_PLACE_BELOW : MGR_PLACE_RIGHT;
    auto stack = [&](const unsigned *list, unsigned n) {
        // The value is the share the previous widget keeps, which makes all shares equal. With n =
        // 3 the first step gives 1/3, leaving 2/3 for the new widget; the second gives 1/2,
        // splitting those 2/3 into two thirds.
        for (unsigned i = 1; i < n; ++i)
            status |= RcWidgetContainer::AddWidget(WidgetFromManagerBaseWidget(list[i]),
                                                   WidgetFromManagerBaseWidget(list[i - 1]), inside, 0,
                                                   1.0 / static_cast<double>(n - i + 1));
    };
    stack(a, na);
    if (two) stack(b, nb);
    return status;
}

// The editor is reset only when it is valid and has a window. The embedded children are reset
// whether or not they were created, and the container comes last.
void RcExManagerBase::Reset() {
    if (RcWidget *editor = editorWidget(); editor && editor->GetWindow()) editor->Reset();
    m_tree.Reset();
    m_treeList.Reset();
    m_list.Reset();
    m_explorer.Reset();
    m_preview.Reset();
    m_name.Reset();
    m_archive.Reset();
    RcWidgetContainer::Reset();
}

// Makes an entity picked in the repository the session's current one and shows it in the preview,
// name field and editor. Other selections go to the container alone.
RtStatus RcExManagerBase::OnSelectEntity(RtEntity *entity, void *source) {
    RtStatus status = 0;
    if (!entity) return RcWidgetCWndContainer::OnSelectEntity(entity, source);
    // An entity that belongs to an archive, or that has no parent, is not part of the session's
    // repository tree and must not become current.
    if (mgrEntityVar(entity, MGR_VAR_ARCHIVE, nullptr) || !mgrEntityVar(entity, MGR_VAR_PARENT, nullptr))
        return RcWidgetCWndContainer::OnSelectEntity(entity, source);
    RcWidgetTreeCtrl *archiveTree = m_archive.GetWindow() ? m_archive.GetTreeCtrl() : nullptr;
    RtEntity *repos = repository(&status);
    // A selection from the archive's own tree is known by its window pointer. The repository
    // itself is a root and not something to make current.
    if ((archiveTree && source && source == static_cast<void *>(archiveTree->GetWindow())) || entity == repos)
        return RcWidgetCWndContainer::OnSelectEntity(entity, source);
    // Selecting the same entity again does nothing more, so the editor is not loaded a second
    // time.
    if (entity == m_selected) return status;
    // The image of the old selection is renewed only now, and only if it was changed while
    // selected, so that a run of edits costs one new image.
    if (m_selected && m_selectedChanged) {
        RfEntityRegenerateImage(m_selected);
        if (RcExApp *app = RcExApp::GetRcExApp()) app->EntityChanged(m_selected, 4);
    }
    m_selected = entity;
    // Cleared after the call to EntityChanged, which may come back through OnEntityChanged and set
    // the flag for the old selection.
    m_selectedChanged = 0;
    RcWidgetCWndContainer::OnSelectEntity(entity, source);
    RcExSession *session = mgrCurrentSession();
    status = session ? session->SetCurrentEntity(entity) : MGR_REFUSED;
    // The own preview pictures the session's current entities: show the new
    // one rather than keep the picture of the last.
    if (!(status & 0x2) && m_preview.GetWindow()) m_preview.RedrawAuto(0);
    // From here the status is replaced, not ORed: the caller gets the answer of the last widget
    // that was set, or that of the session if there is none.
    if (m_name.GetWindow()) status = m_name.SetEntity(entity, 1);
    RcExGeneralEditor *editor = GetGeneralEditor();
    if (editor && editor->GetWindow()) status = editor->SetEntity(entity, this, 1);
    return status;
}

// Applies an entity through the session's default action, in the connector's render view if there
// is a connector and in the own preview otherwise.
RtStatus RcExManagerBase::OnSetEntity(RtEntity *entity, void *) {
    if (!entity) return MGR_REFUSED;
    unsigned kind = RiEntityGetType(entity, nullptr);
    // Directories and archives only hold other entities, so there is nothing to apply and the
    // answer is 0.
    if (kind == MGR_TYPE_DIRECTORY || kind == MGR_TYPE_ARCHIVE) return 0;
    RcExRenderView *view = m_connector ? m_connector->GetRenderView() : static_cast<RcExRenderView *>(&m_preview);
    RcExSession *session = mgrCurrentSession();
    RtStatus status = session ? session->DefaultAction(view, entity, 0, WnPoint{0, 0}) : MGR_REFUSED;
    // When the connector accepts the redraw, the own preview is left alone; when it refuses, the
    // own preview is redrawn instead.
    if (m_connector && !(m_connector->RedrawAuto(0, this) & 0x2)) return status;
    if (m_preview.GetWindow()) status |= m_preview.RedrawAuto(0);
    return status;
}

RtStatus RcExManagerBase::OnEntityChanged(RtEntity *entity, uint32_t code) {
    // Only a mark is made here; OnSelectEntity acts on it when the selection moves on.
    if (entity && entity == m_selected) m_selectedChanged = 1;
    return RcWidgetCWndContainer::OnEntityChanged(entity, code);
}

RtStatus RcExManagerBase::OnEntityDeleted(RtEntity *entity, const char *name) {
    // The pointer is dropped at once, since OnSelectEntity would otherwise renew the image of a
    // deleted entity at the next selection.
    if (entity && entity == m_selected) {
        m_selected = nullptr;
        m_selectedChanged = 0;
    }
    return RcWidgetCWndContainer::OnEntityDeleted(entity, name);
}

RtStatus RcExManagerBase::OnUpdatePreview(uint32_t value) {
    // As in OnSetEntity, the connector is asked first, and the container handles the update only
    // if there is none or it refuses.
    if (m_connector && !(m_connector->RedrawAuto(value, this) & 0x2)) return 0;
    return RcWidgetCWndContainer::OnUpdatePreview(value);
}

// ---- float manager

RcExFloatManager::RcExFloatManager(RcExManagerBaseReposMode reposMode, unsigned entityType)
    : RcBaseWindow(12), RcExManagerBase(reposMode, entityType) {}

RcExFloatManager::~RcExFloatManager() = default;

// Floating shows the preview in a two-column layout; not floating drops it and uses one column.
// Asking for the present mode returns at once, so the layout is not rebuilt.
void RcExFloatManager::SetFloatMode(int floating) {
    if (floating == m_floatMode) return;
    RcExManagerBaseMode *mode = GetManagerMode();
    if (!floating) {
        mode->SetManagerWidgets(mode->GetManagerWidgets() & ~WIDGET_PREVIEW);
        mode->SetManagerMode(RcExManagerBaseMode::ONE_COLUMN);
    } else {
        mode->SetManagerWidgets(mode->GetManagerWidgets() | WIDGET_PREVIEW);
        mode->SetManagerMode(RcExManagerBaseMode::TWO_COLUMNS);
    }
    // The set of shown widgets and the column mode have both changed, so the default lists are set
    // up again before AddWidgets reads them.
    mode->SetUpDefaultFromShownWidgets(1);
    if (GetWindow()) {
        // The container is emptied first, because AddWidgets places its first widget without a
        // neighbour, as in an empty layout. Before there is a window nothing is placed, and only
        // the mode changes.
        RemoveAllWidgets(0, 0);
        AddWidgets();
        SetActive(1, 1);
    }
    m_floatMode = floating;
}
