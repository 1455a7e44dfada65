/*
 * rftreelist.h - two entity views built from the entity list and tree
 * controls.
 *
 * The tree list (widget kind 10) shows the entity tree as a row of columns,
 * each column an entity list widget (kind 5): the first column lists the
 * children of the watched entity, and choosing an entity in a column lists
 * that entity's children in the next column. The number of columns after
 * the first is the tree depth (0 to 9). When an entity of the last column
 * is opened and shuffling is on, the whole row moves one column to the
 * left: the first column's entity goes onto a stack of parents and the
 * first column offers its parent entry (".."), which moves the row back to
 * the right. Options given to the tree list are passed on to every column.
 *
 * The explorer (widget kind 15) is a container window holding an entity
 * tree and, beside it or below it, an entity list: what is selected in the
 * tree, or given to the explorer as its selection (RcBaseWindow::
 * SelectEntity on the explorer widget, also before it is active), is shown
 * in the list; a selection set on the tree widget alone is not reported by
 * the tree and leaves the list. Opening the directory the list shows moves
 * the list up to its parent, opening another directory moves the list into
 * it; the list's own navigation never moves the tree.
 *
 * Neither view owns the entities it shows.
 */
#ifndef QUARN_RFTREELIST_H
#define QUARN_RFTREELIST_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfentitymgr.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwidgets.h"
#include "quarnwincls.h"

class RcBaseWindow;

/* Style bits of the tree list (the 64-bit framework style word). */
enum : uint64_t {
    RC_TL_TICK_BOXES = 0x10000ull,      // passed to the columns as their bit 16
    RC_TL_ENTITY_IMAGES = 0x20000ull,   // passed to the columns as their bit 22
    RC_TL_SET_IS_ADD = 0x40000ull,      // a refused set offers a copy to the parent
    RC_TL_DRAG_SCROLL = 0x80000ull,     // every column's drag scroll
    RC_TL_DRAG_ACCEPT = 0x100000ull,
    RC_TL_DRAG_LEAVE = 0x200000ull,
    RC_TL_SHUFFLE = 0x400000ull         // opening in the last column shifts the row
};

/* One node of the tree list's stack of parents. */
class RC_API RcTLParentList {
public:
    RC_KERNEL_ALLOCATION
    explicit RcTLParentList(RtEntity *entity) : m_entity(entity) {}
    RcTLParentList(const RcTLParentList &) = delete;
    RcTLParentList &operator=(const RcTLParentList &) = delete;
    virtual ~RcTLParentList();

    RcTLParentList *m_up = nullptr;     // the node toward the top
    RcTLParentList *m_down = nullptr;   // the node toward the bottom
    RtEntity *m_entity = nullptr;       // the first column's entity at the shift
};

class RC_API RcTreeList : public RcCWnd, public RcEntityManager {
public:
    RC_KERNEL_ALLOCATION
    static constexpr unsigned MAX_DEPTH = 9, COLUMN_LIMIT = 10;

    // Depth 1: two columns.
    RcTreeList();
    // The depth is limited to MAX_DEPTH.
    explicit RcTreeList(unsigned depth);
    // The stack of parents goes; the column widgets go with the object.
    ~RcTreeList() override;

    WcWnd *Window() override { return this; }

    using RcCWnd::Create;
    // The window creation with the creating flag set (no columns are made
    // meanwhile): true when the window was made.
    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;

    // Makes the columns 0 to the depth once the window exists (list widgets
    // of style 0x261 with the border style, view type 2, no entity images,
    // the later ones not taking entities set indirectly). A column that
    // cannot be made leaves the tree list uninitialised. 0.
    RtStatus CheckInitialised();
    // A new depth (limited to MAX_DEPTH): columns made or destroyed, the row
    // laid out again. 0, or the status of a column that could not be made
    // (the depth then stays).
    RtStatus ResetTreeDepth(unsigned depth);
    // sender null: the row rebuilt from the watched entity (the stack of
    // parents emptied); else the columns after the recorded sender column
    // follow the selected entity. 0.
    RtStatus UpdateControls(int flag, WcWnd *sender);
    // The columns side by side over the width, the last one taking the rest.
    RtStatus Arrange(int width, int height);
    // direction 0: the row moves left (the first column's entity stacked);
    // 1: back right (a parent taken from the stack; nothing with an empty
    // stack). 0, or 0x40000006 when no stack node can be made.
    RtStatus ShuffleControls(RtEntity *entity, int direction);

    // The column widget k (0 to 9), whether or not it has a window.
    RcWidgetListCtrl *Column(unsigned k) { return k < COLUMN_LIMIT ? &m_columns[k] : nullptr; }
    RtEntity *ColumnEntity(unsigned k) const { return k < COLUMN_LIMIT ? m_columnEntities[k] : nullptr; }
    unsigned GetTreeDepth() const { return m_depth; }
    int IsInitialised() const { return m_initialised; }
    int GetParentCount() const { return m_parentCount; }
    // The entity of the top of the stack of parents, null when it is empty.
    RtEntity *TopParent() const { return m_top ? m_top->m_entity : nullptr; }

    using RcMsgMap::RFM_SelectEntity;
    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue sender) override;
    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue sender) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *child) override;
    // An entity of the row, of the stack or the watched one going: the
    // columns from its column on show nothing (the first column's entity,
    // the watched entity or a stacked parent: the row starts again), so that
    // no handle of it is kept.
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_UpdateSelectParent(RtEntity *entity) override;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override;

    WnResult OnTreeListSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

public:
    // ---------------------------------------------------------- data
    RcWidgetListCtrl m_columns[COLUMN_LIMIT];
    RtEntity *m_columnEntities[COLUMN_LIMIT] = {};
    unsigned m_columnLimit = COLUMN_LIMIT;
    unsigned m_depth = 1;
    int m_initialised = 0;
    WcWnd *m_senderColumn = nullptr;
    int m_setIsAdd = 0;
    RtEntityMask m_expandableMask = RI_ENTITY_MASK_ENTITIES;
    int m_shuffle = 1;
    RtEntity *m_selected = nullptr;
    int m_parentCount = 0;
    RcTLParentList *m_bottom = nullptr;
    RcTLParentList *m_top = nullptr;
    int m_shiftedBack = 0;
    int m_creating = 0;
    RtEntityMask m_expandMask = 0;

private:
    // Makes and sets up column k (a child of this window): 0 or the
    // widget's creation status.
    RtStatus makeColumn(unsigned k);
    // The column's window goes and the widget forgets it.
    void destroyColumn(unsigned k);
    // Column k shows the entity (flag as for RFM_SetEntity) and records it.
    void showInColumn(unsigned k, RtEntity *entity, int flag);
    // Every stacked parent goes; the first column's parent entry is hidden.
    void clearParents();
    // The index of the column whose window is the given one, -1 for none.
    int columnOf(const WcWnd *window) const;
};

/* The create function of kind 10: the widget's window becomes a new tree
 * list of depth 1, child of parent. 0x40000002 for no widget or a window
 * that cannot be made, 0x40000006 without memory. */
RC_API RtStatus RfCreateTreeList(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                 uint32_t controlId);

class RC_API RcEntityExplorer : public RcCWndContainer {
public:
    RC_KERNEL_ALLOCATION
    // Style 0x261.
    RcEntityExplorer();
    // The container window of the style with the proportional layout bit
    // (0x10000) added.
    explicit RcEntityExplorer(uint64_t style);
    ~RcEntityExplorer() override;

    using WcWnd::Create;
    // The window, then the tree (first in the layout) and the list beside
    // it at 0.35; the list takes entities only from the explorer. False
    // when the window or a widget cannot be made.
    bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect, WcWnd *parent,
                uint32_t id, void *createParams = nullptr) override;

    // Fits the window into its parent, less application metrics 0 and 1 on
    // each side, when flag is set: 0; 0x40000000 without a parent.
    RtStatus CalcSize(int flag);

    RcWidgetTreeCtrl *GetTree() const { return m_tree; }
    RcWidgetListCtrl *GetList() const { return m_list; }
    int GetVertical() const { return m_vertical; }
    RtEntity *GetDirectory() const { return m_directory; }

    using RcBaseWnd::RFM_SetEntity;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) override;
    RtStatus RFM_SelectEntity(RtEntityRef *list, RtMessageValue sender) override;
    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue sender) override;
    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue sender) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override;
    // The remembered directory going is forgotten; then as every container.
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;

public:
    // ---------------------------------------------------------- data
    RcWidgetTreeCtrl *m_tree = nullptr;   // owned by the layout (auto-delete)
    RcWidgetListCtrl *m_list = nullptr;   // owned by the layout (auto-delete)
    intptr_t m_vertical = 0;
    int m_inSetUpdate = 0;
    RtEntity *m_directory = nullptr;

private:
    // The list widget while it is still the application's, else null.
    RcWidgetListCtrl *liveList() const;
    RcWidgetTreeCtrl *liveTree() const;
    // The list opened for a set, shown the list of entities, closed again.
    void showInList(RtEntityRef *list, RtEntity *entity);
};

/* The create function of kind 15: the widget's window becomes a new
 * explorer, child of parent. 0x40000002 for no widget or a window that
 * cannot be made, 0x40000006 without memory. */
RC_API RtStatus RfCreateEntityExplorer(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                       uint32_t controlId);

#endif
