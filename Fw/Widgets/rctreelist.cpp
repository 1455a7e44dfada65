// rctreelist.cpp - the tree list (widget kind 10): a row of entity list
// columns, each listing the children of the entity chosen in the column
// before it, with a stack of parents for the row's shifts to the left.

#include "quarnfw/rftreelist.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"
#include "rcentityview.h"

namespace {

// Both failure codes have bit 0x2 set, and that bit is what the callers of makeColumn test.
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint16_t KIND_CWND = 11;
constexpr int TOOL_BAR_RESOURCE = 511, MENU_RESOURCE = 3;
constexpr uint64_t COLUMN_STYLE = 0x261;
constexpr unsigned COLUMN_VIEW_TYPE = 2;

// The tree list's style bits and the column bits they stand for.
constexpr uint64_t COLUMN_TICK_BOXES = 0x10000, COLUMN_ENTITY_IMAGES = 0x400000;

// The controls every column takes as they come.
constexpr uint32_t COLUMN_CONTROLS[] = {0x10001, 0x10002, 0x10003, 0x10004, 0x10008,
                                        0x10009, 0x1000B, 0x50002, 0x50004};
constexpr uint32_t CONTROL_MONITORED_VARIABLE = 0x10007, CONTROL_EXPAND_MASK = 0x1000A, CONTROL_TREE_DEPTH = 0xA0000,
                   CONTROL_EXPANDABLE_MASK = 0xA0001;
constexpr uint32_t FIRST_COLUMN_VALUE = 12;

// A depth is the index of the last column, so depth 1 means two columns. The value is unsigned, so
// a negative number passed in wraps to a huge one and ends at MAX_DEPTH.
unsigned limitDepth(unsigned depth) { return depth > RcTreeList::MAX_DEPTH ? RcTreeList::MAX_DEPTH : depth; }

unsigned entityType(RtEntity *entity) {
    if (!entity) return 0;
    RtNat32 own = 0;
    return RiEntityGetType(entity, &own);
}

// A type counts as in the mask when operation 4 for that type gives back an equal mask.
int typeInMask(RtEntityMask mask, unsigned type) {
    return RiEntityMaskFlagOperation(mask, 4, (RtInt32)type) == mask ? 1 : 0;
}

// The bit changed by a style change: +1 added, -1 removed, 0 not named.
int change(uint64_t remove, uint64_t add, uint64_t bit) {
    // Adding wins: a bit named in both remove and add gives +1.
    if (add & bit) return 1;
    if (remove & bit) return -1;
    return 0;
}

}   // namespace

RcTLParentList::~RcTLParentList() = default;

WC_BEGIN_MESSAGE_MAP(RcTreeList, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnTreeListSize)
WC_END_MESSAGE_MAP()

RcTreeList::RcTreeList() : RcTreeList(1) {}

RcTreeList::RcTreeList(unsigned depth) : m_depth(limitDepth(depth)) {}

RcTreeList::~RcTreeList() {
    while (m_top) {
        RcTLParentList *node = m_top;
        m_top = node->m_down;
        delete node;
    }
    m_bottom = nullptr;
}

bool RcTreeList::Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect,
                        WcWnd *parent, uint32_t id, void *createParams) {
    // Size messages can arrive while the window is still being created. The flag makes
    // CheckInitialised hold back until then, so the columns are made by a later size or style
    // message.
    m_creating = 1;
    const bool made = RcCWnd::Create(className, windowName, style, rect, parent, id, createParams);
    m_creating = 0;
    return made;
}

// ------------------------------------------------------------ the columns

RtStatus RcTreeList::makeColumn(unsigned k) {
    // On success the column has a window but no entity; showInColumn fills it later. A column that
    // reports success but has no window is answered as REFUSED.
    RcWidgetListCtrl &column = m_columns[k];
    m_columnEntities[k] = nullptr;
    const RtStatus status = column.Create(this, "", COLUMN_STYLE);
    if (status & 0x2) return status;
    if (!column.GetWindow()) return REFUSED;
    column.SetEntityViewType(COLUMN_VIEW_TYPE);
    column.ShowEntityImages(0);
    if (k > 0) column.AllowSetEntityIndirectly(0);
    column.GetWindow()->ModifyStyle(0, WN_WS_BORDER);
    // A column made while the row is shown must fill like the others.
    if (IsActive()) column.SetActive(1, 0);
    return 0;
}

void RcTreeList::destroyColumn(unsigned k) {
    RcWidgetListCtrl &column = m_columns[k];
    m_columnEntities[k] = nullptr;
    // The window is fetched first because the steps below detach it from the column, and the last
    // line still needs it. The handle is tested there in case the window has already gone.
    WcWnd *w = column.GetWindow();
    if (!w) return;
    // The widget forgets the window before it goes, as when a widget is
    // deleted with its window alive: the column object stays ours.
    if (RcApplication *app = RfApp()) {
        RcApplicationFriend::DestroyWidget(app, w);
        app->WidgetWindowDestroyed(&column);
    }
    if (column.GetWindow()) column.Reset();
    if (w->m_hWnd) w->DestroyWindow();
}

// Makes columns 0 to m_depth once, on the first call that finds a window and no creation under
// way. The answer is 0 even when a column fails, so callers must look at m_initialised or at the
// column's window instead.
RtStatus RcTreeList::CheckInitialised() {
    RcResourceGuard guard;
    if (m_creating || m_initialised || m_depth >= m_columnLimit || !m_hWnd) return 0;
    m_parentCount = 0;
    for (unsigned k = 0; k <= m_depth; ++k)
        if (makeColumn(k) & 0x2) return 0;
    m_initialised = 1;
    return 0;
}

// Before the columns exist this only stores the depth, and CheckInitialised builds to it later.
// Afterwards it adds or destroys columns at the right end: going from 1 to 3 makes columns 2 and
// 3, and if 3 fails, 2 is destroyed again and m_depth stays 1.
RtStatus RcTreeList::ResetTreeDepth(unsigned depth) {
    RcResourceGuard guard;
    const unsigned wanted = limitDepth(depth);
    // The second test catches a request that is over the limit when the row is already at the
    // limit.
    if (depth == m_depth || wanted == m_depth) return 0;
    if (m_initialised) {
        if (wanted > m_depth) {
            for (unsigned k = m_depth + 1; k <= wanted; ++k) {
                const RtStatus status = makeColumn(k);
                if (status & 0x2) {
                    // The row stays as it was.
                    for (unsigned made = m_depth + 1; made < k; ++made) destroyColumn(made);
                    return status;
                }
            }
        } else {
            for (unsigned k = wanted + 1; k <= m_depth; ++k) destroyColumn(k);
        }
    }
    // Set only once the columns exist, and before Arrange, which places columns 0 to m_depth.
    m_depth = wanted;
    if (m_hWnd) {
        WnRect client{};
        GetClientRect(&client);
        Arrange(client.right - client.left, client.bottom - client.top);
    }
    return 0;
}

RtStatus RcTreeList::Arrange(int width, int height) {
    RcResourceGuard guard;
    if (!m_initialised) return 0;
    // The cast keeps the division signed; with an unsigned divisor a negative width would turn
    // into a huge one.
    const int columnWidth = width / (int)(m_depth + 1);
    int x = 0;
    for (unsigned k = 0; k <= m_depth; ++k) {
        RcWidgetListCtrl &column = m_columns[k];
        // The last column takes what the division leaves over: width 100 at depth 2 gives widths
        // 33, 33 and 34 at x = 0, 33 and 66.
        const int w = k == m_depth ? width - x : columnWidth;
        column.ShowWindow(1);
        column.MoveWindow(x, 0, w, height, 1);
        x += w;
    }
    return 0;
}

void RcTreeList::showInColumn(unsigned k, RtEntity *entity, int flag) {
    RcWidgetListCtrl &column = m_columns[k];
    // Recorded even when the column has no window, because the shifts and the deletion check work
    // from m_columnEntities and not from the lists.
    m_columnEntities[k] = entity;
    if (!column.GetWindow()) return;
    // A list keeps what it showed when given a leaf it does not show: the
    // column is emptied first so that it never shows another entity's
    // children.
    if (entity && RiEntityIsLeaf(entity)) column.SetEntity((RtEntity *)nullptr, flag);
    column.SetEntity(entity, flag);
}

void RcTreeList::clearParents() {
    // Read before the stack is emptied; afterwards there would be no telling whether column 0
    // still has its parent entry to take away.
    const bool hadParents = m_top != nullptr || m_parentCount != 0;
    while (m_top) {
        RcTLParentList *node = m_top;
        m_top = node->m_down;
        delete node;
    }
    m_bottom = nullptr;
    m_parentCount = 0;
    m_shiftedBack = 0;
    if (hadParents && m_columns[0].GetWindow()) m_columns[0].ShowParent(0);
}

int RcTreeList::columnOf(const WcWnd *window) const {
    // Without this test a null window would match any column that has no window.
    if (!window) return -1;
    for (unsigned k = 0; k <= m_depth && k < COLUMN_LIMIT; ++k)
        if (m_columns[k].GetWindow() == window) return (int)k;
    return -1;
}

// Works in two ways. With no sender the whole row restarts from m_pEntity. With a sender only the
// columns to its right change: the next one shows the selection and the others are emptied. The
// sender argument only chooses the way; the column itself is found through m_senderColumn.
RtStatus RcTreeList::UpdateControls(int flag, WcWnd *sender) {
    RcResourceGuard guard;
    if (!m_initialised) return 0;
    if (!sender) {
        // The row starts again from the watched entity: the parents stacked
        // by earlier shifts no longer lead to the first column.
        clearParents();
        showInColumn(0, m_pEntity, flag);
        for (unsigned k = 1; k <= m_depth; ++k) showInColumn(k, nullptr, flag);
        return 0;
    }
    if (!m_senderColumn || !m_pEntity) return 0;
    const int at = columnOf(m_senderColumn);
    if (at < 0) return 0;
    const unsigned next = (unsigned)at + 1;
    // A selection in the last column has no column to fill; RFM_UpdateSetEntity may shift the row
    // for it instead.
    if (next > m_depth) return 0;
    // The next column stays empty when the selection is the very entity whose children the sending
    // column lists, or when its type is in m_expandMask.
    const bool clear = m_selected == m_columnEntities[at] ||
                       (m_expandMask && m_selected && typeInMask(m_expandMask, entityType(m_selected)));
    showInColumn(next, clear ? nullptr : m_selected, flag);
    for (unsigned k = next + 1; k <= m_depth; ++k) showInColumn(k, nullptr, flag);
    return 0;
}

// Direction 0 shifts the row left and stacks the entity of column 0; any other value undoes one
// such shift. With columns A, B, C and D selected, a left shift stacks A and shows B, C, D;
// shifting back pops A and shows A, B, C. The entity argument is not used.
RtStatus RcTreeList::ShuffleControls(RtEntity *, int direction) {
    RcResourceGuard guard;
    if (direction == 0) {
        auto *node = new RcTLParentList(m_columnEntities[0]);
        if (!node) return NO_MEMORY;
        node->m_down = m_top;
        if (m_top) m_top->m_up = node;
        else m_bottom = node;
        m_top = node;
        ++m_parentCount;
        if (m_columns[0].GetWindow()) m_columns[0].ShowParent(1);
        // Runs upwards so that each column reads its right neighbour before that one is
        // overwritten.
        for (unsigned k = 0; k < m_depth; ++k) showInColumn(k, m_columnEntities[k + 1], 1);
        showInColumn(m_depth, m_selected, 1);
        return 0;
    }
    // Back to the right: only as far as parents were stacked.
    if (!m_top) return 0;
    RcTLParentList *node = m_top;
    // Copied out because the node is deleted before column 0 is filled.
    RtEntity *popped = node->m_entity;
    m_top = node->m_down;
    if (m_top) m_top->m_up = nullptr;
    else m_bottom = nullptr;
    delete node;
    // Keeps the next RFM_UpdateSetEntity from shifting the row left again at once; that message, a
    // new selection or clearParents resets it.
    m_shiftedBack = 1;
    if (--m_parentCount <= 0) {
        m_parentCount = 0;
        if (m_columns[0].GetWindow()) m_columns[0].ShowParent(0);
    }
    // Runs downwards, so each column takes its left neighbour's entity before that one changes.
    // Column 0 has no left neighbour and gets the popped entity.
    for (unsigned k = m_depth; k >= 1; --k) showInColumn(k, m_columnEntities[k - 1], 1);
    showInColumn(0, popped, 1);
    return 0;
}

// ---------------------------------------------------------------- messages

WnResult RcTreeList::OnTreeListSize(WnWParam, WnLParam lParam) {
    // The first size message after creation also makes the columns, so they are placed in the same
    // call.
    const WnResult r = Default();
    CheckInitialised();
    if (m_initialised) Arrange(WN_LOWORD(lParam), WN_HIWORD(lParam));
    return r;
}

RtStatus RcTreeList::RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) {
    // The sender may be given as the window object or as its handle, so both forms are compared. A
    // message from the tree list itself goes on to the first column.
    if (sender && (sender == (RtMessageValue) static_cast<WcWnd *>(this) || sender == (RtMessageValue)m_hWnd)) {
        if (WcWnd *first = m_columns[0].GetWindow())
            RfSendEntityMsgToWindow(first, RFM_ID_SELECTENTITY, nullptr, entity, sender, 0, 0);
        return 0;
    }
    RcMsgMap::RFM_SelectEntity(entity, sender);
    return 0;
}

RtStatus RcTreeList::RFM_SetEntity(RtEntity *entity, int flag) {
    RcResourceGuard guard;
    if (CanSetEntity()) {
        // Must come before UpdateControls, which fills column 0 from m_pEntity.
        RcEntityManager::SetEntity(entity);
        UpdateControls(flag, nullptr);
        return 0;
    }
    if (m_setIsAdd && entity && !RiEntityIsLeaf(entity) && m_pEntity) rcview::offerCopy(this, m_pEntity, entity);
    return 0;
}

// Stores the sending column and the first entity of the list, then refreshes the columns to the
// right. RFM_UpdateSetEntity relies on both stored values, so it acts on the latest selection. An
// empty list empties the next column.
RtStatus RcTreeList::RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue sender) {
    RcResourceGuard guard;
    m_senderColumn = reinterpret_cast<WcWnd *>(sender);
    m_selected = list ? list->entity : nullptr;
    m_shiftedBack = 0;
    UpdateControls(1, m_senderColumn);
    return RcMsgMap::RFM_UpdateSelectEntity(list, sender);
}

RtStatus RcTreeList::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue sender) {
    RcResourceGuard guard;
    // The null test on sender matters: a null sender would otherwise equal a last column without a
    // window.
    const bool fromLast = m_initialised && sender && sender == (RtMessageValue)m_columns[m_depth].GetWindow();
    // The row shifts left only for a non-leaf selection in the last column whose type is in
    // m_expandableMask, with shuffling on and no shift back just before. Otherwise the columns
    // right of the last sender are refreshed.
    if (!m_shiftedBack && fromLast && m_shuffle && m_selected && !RiEntityIsLeaf(m_selected) &&
        typeInMask(m_expandableMask, entityType(m_selected))) {
        ShuffleControls(nullptr, 0);
    } else {
        m_shiftedBack = 0;
        UpdateControls(1, m_senderColumn);
    }
    return RcMsgMap::RFM_UpdateSetEntity(list, sender);
}

RtStatus RcTreeList::RFM_UpdateSelectParent(RtEntity *entity) {
    // The entity shown in column 0 comes from the stack, not from this argument; with an empty
    // stack nothing happens.
    ShuffleControls(entity, 1);
    return 0;
}

RtStatus RcTreeList::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    // The columns are made first if possible, so that the style bits below have windows to reach.
    CheckInitialised();
    const int ticks = change(remove, add, RC_TL_TICK_BOXES), images = change(remove, add, RC_TL_ENTITY_IMAGES),
              scroll = change(remove, add, RC_TL_DRAG_SCROLL);
    if (change(remove, add, RC_TL_SET_IS_ADD)) m_setIsAdd = (add & RC_TL_SET_IS_ADD) ? 1 : 0;
    if (change(remove, add, RC_TL_SHUFFLE)) m_shuffle = (add & RC_TL_SHUFFLE) ? 1 : 0;
    for (unsigned k = 0; k <= m_depth; ++k) {
        RcWidgetListCtrl &column = m_columns[k];
        if (!column.GetWindow()) continue;
        if (ticks) column.ModifyStyle(ticks > 0 ? 0 : COLUMN_TICK_BOXES, ticks > 0 ? COLUMN_TICK_BOXES : 0);
        if (images) column.ModifyStyle(images > 0 ? 0 : COLUMN_ENTITY_IMAGES, images > 0 ? COLUMN_ENTITY_IMAGES : 0);
        if (scroll) column.EnableDragScroll(scroll > 0 ? 1 : 0);
    }
    return RcCWnd::RFM_ModifyStyle(remove, add);
}

RtStatus RcTreeList::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    for (uint32_t id : COLUMN_CONTROLS)
        if (id == controlId) {
            // Columns are passed flag 0, whatever flag the caller gave.
            for (unsigned k = 0; k <= m_depth; ++k)
                if (m_columns[k].GetWindow()) m_columns[k].ModifyControl(controlId, value, 0);
            return 0;
        }
    switch (controlId) {
    case CONTROL_MONITORED_VARIABLE: m_monitoredVariable = (RtNat32)(uintptr_t)value; return 0;
    case CONTROL_EXPAND_MASK: m_expandMask = (RtEntityMask)value; return 0;
    case CONTROL_TREE_DEPTH: return ResetTreeDepth((unsigned)(uintptr_t)value);
    case CONTROL_EXPANDABLE_MASK: m_expandableMask = (RtEntityMask)value; return 0;
    default: return RcCWnd::RFM_ModifyControl(controlId, value, flag);
    }
}

RtStatus RcTreeList::RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) {
    RcResourceGuard guard;
    // OnExchange is not called at all for user change codes, and only its answer 1 restarts the
    // row.
    if (!IsUserChangeCode(code) && OnExchange(oldEntity, newEntity, code) == 1) UpdateControls(1, nullptr);
    return 0;
}

RtStatus RcTreeList::RFM_RemoveEntity(RtEntity *parent, RtEntity *child) {
    RcResourceGuard guard;
    if (NoteRemoval(parent, child) == 1) {
        RcEntityManager::SetEntity(nullptr);
        UpdateControls(1, nullptr);
        return 0;
    }
    // A stacked parent that leaves the tree cannot be gone back to: the row
    // starts again from the watched entity (which empties the stack).
    for (RcTLParentList *node = m_top; node; node = node->m_down)
        if (node->m_entity == child) {
            // The loop must end here, because UpdateControls deletes the very nodes being walked.
            UpdateControls(1, nullptr);
            break;
        }
    return 0;
}

RtStatus RcTreeList::RFM_DeleteEntity(RtEntity *entity, const char *) {
    RcResourceGuard guard;
    if (!entity) return 0;
    // Dropped first, so that no later refresh or shift uses the deleted entity.
    if (m_selected == entity) m_selected = nullptr;
    // ForgetEntity stands first so that it is called even when column 0 shows the entity.
    bool restart = ForgetEntity(entity) != 0 || m_columnEntities[0] == entity;
    for (RcTLParentList *node = m_top; node && !restart; node = node->m_down) restart = node->m_entity == entity;
    if (restart) return UpdateControls(1, nullptr);
    for (unsigned k = 1; k <= m_depth; ++k)
        if (m_columnEntities[k] == entity) {
            // The columns to the right hang from the deleted entity and are emptied with it: in a
            // row A, B, C, deleting B leaves A and empties the other two.
            for (unsigned rest = k; rest <= m_depth; ++rest) showInColumn(rest, nullptr, 1);
            break;
        }
    return 0;
}

RtStatus RcTreeList::RFM_GetValue(uint32_t id, RtData *value) {
    if (id >= FIRST_COLUMN_VALUE && id < FIRST_COLUMN_VALUE + COLUMN_LIMIT) {
        if (!value) return REFUSED;
        // Value 12 is column 0, 13 is column 1 and so on. A column beyond the present depth gives
        // a null pointer with status 0, not a failure.
        const unsigned k = id - FIRST_COLUMN_VALUE;
        value->type = RI_TYPE_GENERICPTR;
        // The pointer leads into this object's own array, so the receiver must not delete it.
        value->u.ptr = k <= m_depth ? static_cast<void *>(static_cast<RcWidgetListCtrl *>(&m_columns[k])) : nullptr;
        return 0;
    }
    return RcCWnd::RFM_GetValue(id, value);
}

// ---------------------------------------------------------------- creation

RtStatus RfCreateTreeList(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_CWND);
    if (auto *w = dynamic_cast<RcWidget *>(widget)) {
        w->SetToolBarResource(TOOL_BAR_RESOURCE);
        w->SetMenuResource(MENU_RESOURCE);
    }
    auto *list = new RcTreeList(1);
    if (!list) return NO_MEMORY;
    // The window starts with no size; its columns are made and placed when a size message comes
    // after creation.
    if (!list->Create(nullptr, name ? name : "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent,
                      controlId)) {
        delete list;
        return REFUSED;
    }
    list->SetWindowText(name ? name : "");
    // The widget is given the list only once its window exists; until then a failure deletes the
    // list here.
    widget->SetWindow(list);
    return 0;
}
