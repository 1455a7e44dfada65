// rcexplorer.cpp - the explorer (widget kind 15): a container window with
// an entity tree and an entity list in its split layout; the list shows
// what is selected in the tree.

#include "quarnfw/rftreelist.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwndmgr.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr RtStatus NO_PARENT = 0x40000000;
constexpr uint16_t KIND_CONTAINER = 12;
constexpr uint64_t PROPORTIONAL = 0x10000, DEFAULT_STYLE = 0x261, CHILD_STYLE = 0x361;
constexpr uint64_t STYLE_TOOL_BAR = 0x40000, STYLE_STATUS_BAR = 0x80000, STYLE_FLAT_TOOL_BAR = 0x4000000;
constexpr double LIST_SPLIT = 0.35;
constexpr uint32_t CONTROL_VERTICAL = 0xF0000;
constexpr uint32_t VALUE_TREE = 3, VALUE_LIST = 4;
constexpr uint32_t VARIABLE_PARENT = 2;
constexpr unsigned TYPE_DIRECTORY = 1;
constexpr int TOOL_BAR_RESOURCE = 511;

bool isDirectory(RtEntity *entity) {
    if (!entity) return false;
    RtNat32 own = 0;
    return RiEntityGetType(entity, &own) == TYPE_DIRECTORY;
}

RtEntity *firstOf(const RtEntityRef *list) { return list ? list->entity : nullptr; }

}   // namespace

RcEntityExplorer::RcEntityExplorer() : RcEntityExplorer(DEFAULT_STYLE) {}

RcEntityExplorer::RcEntityExplorer(uint64_t style) : RcCWndContainer(style | PROPORTIONAL) {}

RcEntityExplorer::~RcEntityExplorer() = default;

bool RcEntityExplorer::Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect,
                              WcWnd *parent, uint32_t id, void *createParams) {
    RcResourceGuard guard;
    if (!WcWnd::Create(className, windowName, style, rect, parent, id, createParams)) return false;
    auto *tree = new RcWidgetTreeCtrl;
    if (!tree) return false;
    if ((tree->Create(this, "", CHILD_STYLE) & 0x2) || !tree->GetWindow()) {
        delete tree;
        return false;
    }
    m_tree = tree;
    AddWidget(tree, nullptr, 0, 0, 0.0);
    auto *list = new RcWidgetListCtrl;
    if (!list) return false;
    if ((list->Create(this, "", CHILD_STYLE) & 0x2) || !list->GetWindow()) {
        delete list;
        return false;
    }
    // Only the explorer decides what the list shows.
    list->AllowSetEntity(0);
    list->AllowSetEntityIndirectly(0);
    m_list = list;
    AddWidget(list, tree, RC_PLACE_RIGHT, 0, LIST_SPLIT);
    return true;
}

RcWidgetListCtrl *RcEntityExplorer::liveList() const {
    RcApplication *app = RfApp();
    return m_list && app && app->IsWidgetValid(m_list) ? m_list : nullptr;
}

RcWidgetTreeCtrl *RcEntityExplorer::liveTree() const {
    RcApplication *app = RfApp();
    return m_tree && app && app->IsWidgetValid(m_tree) ? m_tree : nullptr;
}

void RcEntityExplorer::showInList(RtEntityRef *list, RtEntity *entity) {
    RcWidgetListCtrl *shown = liveList();
    if (!shown) return;
    shown->AllowSetEntity(1);
    if (list) shown->SetEntity(list, 1);
    else shown->SetEntity(entity, 1);
    shown->AllowSetEntity(0);
}

RtStatus RcEntityExplorer::CalcSize(int flag) {
    RcResourceGuard guard;
    const WnWindow parent = m_hWnd ? WnGetParent(m_hWnd) : nullptr;
    if (!parent) return NO_PARENT;
    if (!flag) return 0;
    RcApplication *app = RfApp();
    const int mx = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 0, my = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 0;
    WnRect r{};
    WnGetClientRect(parent, &r);
    MoveWindow(mx, my, (r.right - r.left) - 2 * mx, (r.bottom - r.top) - 2 * my, true);
    return 0;
}

// ---------------------------------------------------------------- messages

RtStatus RcEntityExplorer::RFM_SetEntity(RtEntity *entity, int flag) {
    RcResourceGuard guard;
    if (m_inSetUpdate) return 0;
    if (isDirectory(entity)) m_directory = entity;
    RcWidgetTreeCtrl *tree = liveTree();
    return tree ? tree->SetEntity(entity, flag) : 0;
}

// A selection given from outside (not one the tree or the list reported)
// is selected in the tree, which does not report a selection made for it:
// the list shows it here, as for a selection made in the tree. Given before
// the explorer is active, the list fills when it becomes active.
RtStatus RcEntityExplorer::RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) {
    RcResourceGuard guard;
    const RtStatus status = RcBaseWnd::RFM_SelectEntity(entity, sender);
    RcWidgetTreeCtrl *tree = liveTree();
    RcWidgetListCtrl *list = liveList();
    if (!tree || !list || !entity) return status;
    if (sender == (RtMessageValue)tree->GetWindow() || sender == (RtMessageValue)list->GetWindow()) return status;
    if (isDirectory(entity)) m_directory = entity;
    showInList(nullptr, entity);
    return status;
}

RtStatus RcEntityExplorer::RFM_SelectEntity(RtEntityRef *list, RtMessageValue sender) {
    RcResourceGuard guard;
    const RtStatus status = RcBaseWnd::RFM_SelectEntity(list, sender);
    RcWidgetTreeCtrl *tree = liveTree();
    RcWidgetListCtrl *shown = liveList();
    if (!tree || !shown || !list) return status;
    if (sender == (RtMessageValue)tree->GetWindow() || sender == (RtMessageValue)shown->GetWindow()) return status;
    if (isDirectory(list->entity)) m_directory = list->entity;
    showInList(list, nullptr);
    return status;
}

RtStatus RcEntityExplorer::RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue sender) {
    RcResourceGuard guard;
    const RtStatus status = RcBaseWnd::RFM_UpdateSelectEntity(list, sender);
    RcWidgetListCtrl *shown = liveList();
    if (shown && sender != (RtMessageValue)shown->GetWindow()) {
        if (isDirectory(firstOf(list))) m_directory = firstOf(list);
        showInList(list, nullptr);
    }
    return status;
}

// An opening asked by the list moves the list only: the directory it shows
// leads up to that directory's parent, another directory down into it; the
// tree is never moved by the list's own navigation (the set that the
// request brings back to the explorer is ignored while it is passed on).
RtStatus RcEntityExplorer::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue sender) {
    RcResourceGuard guard;
    RcWidgetListCtrl *shown = liveList();
    RtEntity *first = firstOf(list);
    if (shown && first && sender == (RtMessageValue)shown->GetWindow()) {
        if (first == m_directory) {
            RtData parent{};
            if (RiEntityGetVariable(m_directory, VARIABLE_PARENT, &parent) == 0 && parent.u.ptr) {
                m_directory = (RtEntity *)parent.u.ptr;
                showInList(nullptr, m_directory);
            }
        } else if (isDirectory(first)) {
            m_directory = first;
            showInList(nullptr, first);
        }
        m_inSetUpdate = 1;
    }
    const RtStatus status = RcBaseWnd::RFM_UpdateSetEntity(list, sender);
    m_inSetUpdate = 0;
    return status;
}

RtStatus RcEntityExplorer::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    if (!m_tree || !m_list) return 0;
    if (controlId != CONTROL_VERTICAL) return RcBaseWnd::RFM_ModifyControl(controlId, value, flag);
    const auto vertical = (intptr_t)value;
    if (vertical == m_vertical) return 0;
    RemoveWidget(m_list, 0, 0);
    AddWidget(m_list, m_tree, vertical ? RC_PLACE_BOTTOM : RC_PLACE_RIGHT, 1, LIST_SPLIT);
    m_vertical = vertical;
    return 0;
}

RtStatus RcEntityExplorer::RFM_ParentNotify(uint32_t type) {
    if (type == 0) CalcSize(IsAutoResizable());
    return 0;
}

RtStatus RcEntityExplorer::RFM_DeleteEntity(RtEntity *entity, const char *name) {
    if (entity && entity == m_directory) m_directory = nullptr;
    return RcBaseWnd::RFM_DeleteEntity(entity, name);
}

RtStatus RcEntityExplorer::RFM_GetValue(uint32_t id, RtData *value) {
    if (id != VALUE_TREE && id != VALUE_LIST) return RcBaseWnd::RFM_GetValue(id, value);
    if (!value) return REFUSED;
    value->type = RI_TYPE_GENERICPTR;
    value->u.ptr = id == VALUE_TREE ? static_cast<void *>(m_tree) : static_cast<void *>(m_list);
    return 0;
}

// ---------------------------------------------------------------- creation

RtStatus RfCreateEntityExplorer(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_CONTAINER);
    auto *explorer = new RcEntityExplorer(widget->GetStyle());
    if (!explorer) return NO_MEMORY;
    // A failed creation leaves the object to us, also when its window was
    // made and has to go again.
    explorer->SetInCreate(1);
    const bool made = explorer->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0},
                                       parent, controlId);
    if (!made) {
        if (explorer->m_hWnd) explorer->DestroyWindow();
        delete explorer;
        return REFUSED;
    }
    explorer->SetInCreate(0);
    widget->SetWindow(explorer);
    if (widget->GetStyle() & STYLE_STATUS_BAR) explorer->ShowStatusBar(1);
    if (style & STYLE_TOOL_BAR)
        if (auto *container = dynamic_cast<RcContainerWindow *>(widget))
            delete container->ToolBar(TOOL_BAR_RESOURCE, 1, (style & STYLE_FLAT_TOOL_BAR) ? 1 : 0);
    explorer->SetWindowText(name ? name : "");
    return 0;
}
