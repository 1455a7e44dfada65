// rcexarchviewer.cpp - the archive viewer: archive tree, preview and list
// in one container widget.
//
// The tree, the list and the archive manager are members of the viewer;
// the preview is made with new (a subclass may supply its own) without the
// auto-delete style, so the viewer deletes it: when a new one replaces it
// and with the viewer.

#include "quarnfw/rcexarchviewer.h"

#include "quarn/risesman.h"
#include "quarnfw/rcexapp.h"
#include "quarnfw/rcexsession.h"
#include "quarnfw/rfmodule.h"
#include "quarnwincls.h"

namespace {

// Widgets: visible, splittable, set-entity allowed, set-entity indirectly.
constexpr uint64_t ARCHVIEW_WIDGET_STYLE = 0x261;
// Container: the layout keeps its proportions.
constexpr uint64_t ARCHVIEW_PROPORTIONAL = 0x10000;
// Placements beside a widget of the layout.
constexpr uint32_t ARCHVIEW_LEFT = 1, ARCHVIEW_BELOW = 8;
constexpr RtNat32 ARCHVIEW_DIRECTORY = 1, ARCHVIEW_ARCHIVE = 5;
constexpr RtStatus ARCHVIEW_REFUSED = 0x40000002;

struct ArchviewWindowSearch {
    void *wanted;
    int found;
};

int archviewIsWindowObject(WnWindow window, WnLParam lParam) {
    auto *search = reinterpret_cast<ArchviewWindowSearch *>(lParam);
    if (static_cast<void *>(WcWnd::FromHandlePermanent(window)) == search->wanted) {
        search->found = 1;
        return 0;
    }
    return 1;
}

} // namespace

RcExArchiveViewer::RcExArchiveViewer() : RcBaseWindow(12) {}

RcExArchiveViewer::~RcExArchiveViewer() {
    delete m_preview;
    m_preview = nullptr;
}

RtStatus RcExArchiveViewer::Create(WcWnd *parent, const char *name, uint64_t style) {
    RcResourceGuard guard;
    const RtStatus created = RcWidgetCWndContainer::Create(parent, name, style | ARCHVIEW_PROPORTIONAL);
    RtStatus answer = created;
    if (!(created & 0x2) && GetWindow()) {
        answer |= CreatePreview();
        answer |= CreateListWindow();
        answer |= AddWidgets();
        answer |= CustomiseWidgets(nullptr);
        answer |= UpdateWidgets(nullptr);
    }
    if (GetWindow()) SetActive(1, 1);
    return answer;
}

RcExWidgetPreview *RcExArchiveViewer::NewPreview() { return new RcExWidgetPreview(); }

RtStatus RcExArchiveViewer::CreatePreview() {
    RcResourceGuard guard;
    RcExWidgetPreview *made = NewPreview();
    if (!made) return ARCHVIEW_REFUSED;
    // The preview replaced leaves the layout and goes with its window.
    if (RcExWidgetPreview *previous = m_preview) {
        m_preview = nullptr;
        if (previous->GetWindow() && GetWindow()) RemoveWidget(previous, 0, 0);
        delete previous;
    }
    m_preview = made;
    m_preview->Create(GetWindow(), "", ARCHVIEW_WIDGET_STYLE);
    return 0;
}

RtStatus RcExArchiveViewer::CreateListWindow() {
    RcResourceGuard guard;
    return m_list.Create(GetWindow(), "", ARCHVIEW_WIDGET_STYLE);
}

RtStatus RcExArchiveViewer::CreateTreeWindow() {
    RcResourceGuard guard;
    return m_tree.Create(GetWindow(), "", ARCHVIEW_WIDGET_STYLE);
}

RtStatus RcExArchiveViewer::CreateArchiveManager() {
    RcResourceGuard guard;
    return m_archiveManager.Create(GetWindow(), "", ARCHVIEW_WIDGET_STYLE);
}

RtStatus RcExArchiveViewer::AddWidgets() {
    RcResourceGuard guard;
    RtStatus answer = 0;
    if (!m_tree.GetWindow()) answer |= CreateTreeWindow();
    answer |= RcWidgetContainer::AddWidget(m_preview, nullptr, 0, 0, 0.0);
    answer |= RcWidgetContainer::AddWidget(&m_tree, m_preview, ARCHVIEW_LEFT, 0, 0.4);
    answer |= RcWidgetContainer::AddWidget(&m_list, m_preview, ARCHVIEW_BELOW, 0, 0.6);
    return answer;
}

RtStatus RcExArchiveViewer::CustomiseWidgets(RcWidget *) { return 0; }

RtStatus RcExArchiveViewer::UpdateWidgets(RcWidget *) { return 0; }

// A selection or setting from the viewer's own views carries the window of
// the view that made it (or the viewer's own): the viewer's window or one
// of the windows inside it.
bool RcExArchiveViewer::IsOwnViewData(void *data) {
    WcWnd *own = GetWindow();
    if (!data || !own) return false;
    if (data == static_cast<void *>(own)) return true;
    ArchviewWindowSearch search{data, 0};
    WnEnumChildWindows(own->m_hWnd, archviewIsWindowObject, reinterpret_cast<WnLParam>(&search));
    return search.found != 0;
}

RtStatus RcExArchiveViewer::OnSelectEntity(RtEntity *entity, void *data) {
    RcResourceGuard guard;
    if (IsOwnViewData(data)) {
        WcWnd *treeWindow = m_tree.GetWindow();
        if (!treeWindow) {
            RcWidgetTreeCtrl *archiveTree = m_archiveManager.GetWindow() ? m_archiveManager.GetTreeCtrl() : nullptr;
            treeWindow = archiveTree ? archiveTree->GetWindow() : nullptr;
        }
        RcHandler::OnSelectEntity(entity, treeWindow);
        SelectEntity(entity, static_cast<RcWidget *>(nullptr));
        return 0;
    }
    RcHandler::OnSelectEntity(entity, data);
    return OnSetEntity(entity, data);
}

RtStatus RcExArchiveViewer::OnSetEntity(RtEntity *entity, void *data) {
    RcResourceGuard guard;
    RcExApp *app = RcExApp::GetRcExApp();
    RcExSession *session = app ? app->GetCurrentSession() : nullptr;
    if (!session || !IsOwnViewData(data) || !entity || RiEntityIsType(entity, ARCHVIEW_DIRECTORY) ||
        RiEntityIsType(entity, ARCHVIEW_ARCHIVE))
        return RcHandler::OnSetEntity(entity, data);
    RcExRenderView *view = m_connector ? m_connector->GetRenderView() : static_cast<RcExRenderView *>(m_preview);
    const RtStatus status = session->DefaultAction(view, entity, 0, WnPoint{0, 0});
    if (m_connector) m_connector->RedrawAuto(0, nullptr);
    return status;
}
