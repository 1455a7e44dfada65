/*
 * rftreectrl.h - the entity tree control (widget kind 6): a tree view that
 * shows a kernel entity and its descendants, one item per entity, each item
 * carrying its entity handle as the item's parameter.
 *
 * The tree is filled lazily: an item shows an expand button when its entity
 * has children that pass the entity filter, and its children are listed the
 * first time it opens (the item then carries TVIS_EXPANDEDONCE). The
 * control never owns the entities it shows; one entity may have several
 * items (links and references).
 *
 * Options arrive as framework style bits (RFM_ModifyStyle) and numbered
 * controls (RFM_ModifyControl, ids 0x1xxxx shared with the entity list and
 * 0x6xxxx of the tree). The control keeps its own multiple selection in the
 * items' TVIS_SELECTED bits (only visible items count), renames in place
 * after a delayed second click, drags and drops entities, cuts, copies and
 * pastes through the clipboard, shows the entity menu on a right click and
 * follows the framework's entity broadcasts. When its window goes it can
 * leave a history of its expanded items with its widget, which the next
 * tree of that widget restores.
 *
 * An entity's "type" below is the type it resolves to; its "kind" is its
 * own type when that is neither 0 nor 2, else its type.
 */
#ifndef QUARN_RFTREECTRL_H
#define QUARN_RFTREECTRL_H

#include <cstdint>
#include <vector>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfentitymgr.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfoledt.h"
#include "quarnfw/rfpopup.h"
#include "quarnfw/rfwidgets.h"
#include "quarnwin.h"
#include "quarnwincls.h"

class RcBaseWindow;

/* Style bits of the tree (the 64-bit framework style word). */
enum : uint64_t {
    RC_TREE_DRAG_SCROLL = 0x10000ull,
    RC_TREE_ACCEPT_DROPS = 0x20000ull,
    RC_TREE_DRAG_LEAVE = 0x40000ull,
    RC_TREE_ENTITY_IMAGES = 0x80000ull,
    RC_TREE_TICK_BOXES = 0x100000ull,
    RC_TREE_HIDE_ROOT = 0x200000ull,
    RC_TREE_CHECK_PARENT_MASK = 0x400000ull,
    RC_TREE_LARGE_IMAGES = 0x800000ull,
    RC_TREE_NO_EXCHANGE_CHECK = 0x1000000ull,
    RC_TREE_AUTO_HISTORY = 0x2000000ull,
    RC_TREE_DROP_FLAG_10 = 0x4000000ull,
    RC_TREE_DROP_FLAG_20 = 0x8000000ull,
    RC_TREE_NO_TOOL_TIPS = 0x10000000ull,
    RC_TREE_SELECT_AFTER_DRAG = 0x20000000ull,
    RC_TREE_INSERTION_ORDER = 0x40000000ull,
    RC_TREE_OVERLAYS = 0x80000000ull,
    RC_TREE_MULTIPLE_SELECTION = 0x100000000ull
};

/* Timer ids of the tree's window. The rename delay and the drag scroll
 * each have their own, so that one never stops or is taken for the other. */
enum : uintptr_t { RC_TREE_TIMER_RENAME = 1, RC_TREE_TIMER_DRAG_SCROLL = 2 };

/* Key flags of SelectMultiple (the mouse messages' wParam bits). */
enum : unsigned { RC_TREE_KEY_SHIFT = 0x4, RC_TREE_KEY_CONTROL = 0x8 };

class RC_API RcTreeCtrl : public WcWnd, public RcOLEDT, public RcMsgMap, public RcEntityManager {
public:
    RC_KERNEL_ALLOCATION
    RcTreeCtrl();
    // Frees the list handed out for RFM_GetValue, destroys the menu and the
    // state images, revokes the drop target.
    ~RcTreeCtrl() override;

    WcWnd *Window() override { return this; }

    // ---------------------------------------------------------- the tree
    // Joins drag-and-drop and the clipboard, builds the state images and
    // adds the root entity. 0.
    RtStatus Initialise();
    // One item for the entity under parent (WN_TVI_ROOT for the top) after
    // `after` (an item or WN_TVI_FIRST/_LAST/_SORT): 0 when added or left
    // out by the filters; the name read's status; 0x40000002 with notice
    // 8011 when the insertion fails.
    RtStatus TreeAdd(RtEntity *entity, WnTreeItem parent, WnTreeItem after);
    // Makes sure an entity that appeared in the entity tree has an item and
    // refreshes its expanded descendants.
    RtStatus TreeAddUpdate(RtEntity *entity, WnTreeItem after);
    // Lists the entity's children under its item (once: the item is then
    // marked expanded-once).
    RtStatus ExpandEntity(RtEntity *entity, WnTreeItem item);
    // keep 0 rebuilds the tree; keep 1 adds what is missing.
    RtStatus UpdateControls(int keep);
    // An item whose entity is entity (or, with follow, resolves to it),
    // searched depth first from start (null: the first root item). With
    // *after set, the next match after that item (*after is cleared when
    // it is met). Links that lead back up end the descent.
    WnTreeItem FindItem(RtEntity *entity, WnTreeItem *after, WnTreeItem start, int follow);
    // Every item of the entity as the tree holds it now (follow: also the
    // items whose entity resolves to it), in depth-first order; gathered
    // before the caller changes the tree.
    std::vector<WnTreeItem> ItemsOf(RtEntity *entity, int follow);
    // Depth-first search from start (null: the first root) for an item
    // whose parameter equals data.
    WnTreeItem ItemFromData(uintptr_t data, WnTreeItem start);
    // The tree view's next-item query; code 15: the next item in
    // depth-first order, null at the end.
    WnTreeItem GetNextItem(WnTreeItem item, unsigned code);
    // The entity of an item (null for none).
    RtEntity *ItemEntity(WnTreeItem item);
    // The item's state bits (0 for a bad item) and a change of some of them.
    uint32_t ItemState(WnTreeItem item, uint32_t mask);
    void SetItemState(WnTreeItem item, uint32_t state, uint32_t mask);
    // The children count (0 or 1) of an item.
    void SetItemChildren(WnTreeItem item, int children);
    // Entity masks: 1 when the type is in the mask.
    static int TypeInMask(RtEntityMask mask, unsigned type);
    // The type (resolved) and kind of an entity, and whether it is a
    // reference (it reports an own type at all).
    static unsigned EntityType(RtEntity *entity);
    static unsigned EntityKind(RtEntity *entity, int *isReference);

    // ---------------------------------------------------------- history
    // Captures the expanded items from item (null: the first root) and its
    // siblings into a level under history (null: a new history). Answers
    // the level it worked on (null when nothing was expanded there).
    RcTreeHistory *CreateTreeHistory(RcTreeHistory *history, WnTreeItem item);
    // Expands the items the history names, level by level, from item (null:
    // the first root) and its siblings.
    void SetHistory(RcTreeHistory *history, WnTreeItem item);

    // ---------------------------------------------------------- images
    // The picture of a new item into *image (only with entity images
    // shown): 0, or the status of a failed addition (the index then < 0).
    RtStatus ChooseItemImage(RtEntity *entity, int *image);
    RtStatus ReplaceEntityImage(RtEntity *entity, WnTreeItem item, WnImageList list);
    RtStatus ReplaceAllImages(WnImageList list, WnTreeItem item);
    RtStatus ToggleLargeImages();
    // Drops the normal image list and empties the caches.
    void ResetImages();
    WnImageList NormalImageList() const { return m_imageList; }
    int ImageWidth() const { return m_imageWidth; }
    int ImageHeight() const { return m_imageHeight; }

    // ---------------------------------------------------------- selection
    int GetSelectedCount();
    WnTreeItem GetFirstSelectedItem();
    WnTreeItem GetNextSelectedItem(WnTreeItem item);
    WnTreeItem GetPrevSelectedItem(WnTreeItem item);
    // A new list (the caller frees it): the entities of the selected
    // visible items, the last in visual order first; null for none.
    RtEntityRef *GetSelectedEntityRef();
    void ClearSelection(int ignored);
    int SelectItemEx(WnTreeItem item, int keep);
    int SelectItems(WnTreeItem from, WnTreeItem to);
    void SelectMultiple(WnTreeItem item, unsigned keyFlags, int x, int y);
    void UpdateSelection();
    void UpdateSetEntity();
    WnTreeItem GetNextSelectableItem(WnTreeItem item);
    WnTreeItem GetPrevSelectableItem(WnTreeItem item);
    WnTreeItem GetNextVisibleSiblingItem(WnTreeItem item);
    WnTreeItem GetPrevVisibleSiblingItem(WnTreeItem item);
    void ToggleCheckState(WnTreeItem item, RtEntity *entity);
    int IsSelectable(WnTreeItem item);
    WnTreeItem GetCaretItem();
    WnTreeItem GetAnchorItem() const { return m_anchor; }
    int IsRenamePending() const { return m_pendingRename; }

    // ---------------------------------------------------------- drag and clipboard
    RtStatus DoADragDrop(uint32_t allowedEffects);
    RtStatus InitOLE();
    RtStatus CopyEntity(RtEntityRef *list);
    RtStatus CutEntity(RtEntityRef *list);
    RtStatus CutCancel(int empty);
    RtStatus PasteEntity(RtEntityRef *list);
    int GetCutCount() const { return m_cutCount; }
    RtEntity *GetDraggedEntity() const { return m_draggedEntity; }
    void ForgetDraggedEntity() { m_draggedEntity = nullptr; }
    // One tick of the drag-scroll timer.
    void DragScrollTick();
    void StartDragScroll();
    void StopDragScroll();

    RtEntity *ODTDragEnter(WnPoint point) override;
    RtStatus ODTDragLeave() override;
    RtStatus ODTDragDrop() override;
    RtEntity *ODTInDragDrop(WnPoint point) override;
    RtStatus ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) override;

    // ---------------------------------------------------------- menu and edits
    RtStatus CreateMenu();
    WnMenu GetMenuHandle() const { return m_menu; }
    static int MenuItemContainsID(WnMenu menu, unsigned id);
    RtStatus ModifySubMenuIDs(WnMenu menu, rclickmenu *record, RtEntityRef *list);
    // The status text of a client item while the menu runs (the load-string
    // hook): 0 with the text in buffer, 0x40000002 for another id.
    static int RClickStatusMessage(int id, char *buffer, int size);
    RtStatus EditNew(RtEntityRef *list, RtEntityMask mask);
    RtStatus EditSave(RtEntityRef *list);
    RtStatus EditDelete(RtEntityRef *list);
    RtStatus EditRename(RtEntity *entity);
    RtStatus EditRename(WnTreeItem item);
    RtStatus RegenImage(RtEntityRef *list);
    RtStatus Attach(RtEntity *entity);
    // The right click at the cursor (screen coordinates from the layer's
    // cursor position): the whole menu round. 0.
    RtStatus OnRClick();
    // End of label editing with the typed text (null: cancelled): the
    // result the tree view gets (always 0: the control sets the label).
    WnResult OnEndLabelEdit(WnTvDispInfo *info);

    // ---------------------------------------------------------- framework messages
    RtStatus RFM_SetActive(int active, int update) override;
    RtStatus RFM_SelectEntity(RtEntityRef *list, RtMessageValue sender) override;
    RtStatus RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int update) override;
    using RcMsgMap::RFM_SetEntity;
    RtStatus RFM_CutEntity(RtEntity *entity) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_AddEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override;
    // Deletes one item of an entity (cut and drag checks first); with
    // repair, the parent item is repaired as after a deletion.
    void RemoveItem(WnTreeItem item, int repair);

    // ---------------------------------------------------------- options
    uint64_t GetStyle() const { return m_style; }
    int HasStyle(uint64_t bits) const { return (m_style & bits) == bits; }
    RtEntity *GetRootEntity() const { return m_pEntity; }

    // ---------------------------------------------------------- window messages
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;
    bool PreTranslateMessage(WnMessage *msg) override;
    void PostNcDestroy() override;
    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnLButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnLButtonUp(WnWParam wParam, WnLParam lParam);
    WnResult OnLButtonDblClk(WnWParam wParam, WnLParam lParam);
    WnResult OnRButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnRButtonUp(WnWParam wParam, WnLParam lParam);
    WnResult OnMouseMoveMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnKeyDownMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnKeyUpMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnGetDlgCode(WnWParam wParam, WnLParam lParam);
    WnResult OnTimerMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnClipboardUpdate(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    // Reflected tree-view notices (the answer goes to the tree view).
    WnResult OnItemExpanding(WnNmTreeView *notice);
    WnResult OnBeginDrag(WnNmTreeView *notice);
    WC_DECLARE_MESSAGE_MAP()

protected:
    // Sends the parent a tree-view notice on the tree view's behalf.
    WnResult notifyParent(int code, uint32_t action, WnTreeItem oldItem, WnTreeItem newItem, WnPoint point);
    // The tree-view notice of the code as this control raises it.
    WnNmTreeView makeNotice(int code, uint32_t action, WnTreeItem oldItem, WnTreeItem newItem, WnPoint point);

public:
    // ---------------------------------------------------------- data
    // Options.
    uint64_t m_style = RC_TREE_AUTO_HISTORY | RC_TREE_ENTITY_IMAGES | RC_TREE_DRAG_LEAVE;
    RtEntityMask m_filterMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_newMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_cutCopyMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_refImageMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_tickBoxesMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_imagesMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_selectionMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_expandMask = 0;   // none
    unsigned m_menuConf = 0x3FC;
    RcRClickMenuFunc m_rclickFunc = nullptr;
    RcEntityTestFunc m_tickValueFunc = nullptr;
    RcTickBoxToggleFunc m_tickToggleFunc = nullptr;
    RcEntityTestFunc m_hasTickFunc = nullptr;
    uint32_t m_dragLeaveType = 7;
    uint32_t m_dragAcceptType = 7;
    WnTreeItem m_historyRoot = nullptr;

    // Images.
    WnImageList m_stateImages = nullptr;
    WnImageList m_imageList = nullptr;
    int m_cache[26];
    int m_refCache[26];
    int m_baseImage = -1;
    int m_imageWidth = 16;
    int m_imageHeight = 16;

    // Menu.
    WnMenu m_menu = nullptr;
    rclickmenu *m_records = nullptr;
    unsigned m_recordCount = 0;
    unsigned *m_savedIds = nullptr;

    // Selection.
    WnTreeItem m_anchor = nullptr;
    WnTreeItem m_pressed = nullptr;
    WnPoint m_pressPoint{0, 0};
    int m_deferredSelect = 0;
    int m_pendingRename = 0;
    uintptr_t m_renameTimer = 0;
    int m_leftDrag = 0;
    int m_rightDrag = 0;
    int m_menuActive = 0;
    int m_notifySelection = 1;
    RtEntityRef *m_valueList = nullptr;

    // Drag.
    RtEntity *m_draggedEntity = nullptr;
    WnTreeItem m_dropItem = nullptr;
    uintptr_t m_scrollTimer = 0;
    WnPoint m_scrollPoint{0, 0};
    int m_scrollCounter = 0;

    // Clipboard.
    int m_listening = 0;
    int m_registering = 0;
    enum { MAX_CUT = 1000 };
    WnTreeItem m_cutItems[MAX_CUT];
    int m_cutCount = 0;

    // ---------------------------------------------------------- core helpers
    // Set while notifyParent sends one of the control's own notices: its
    // reflection goes to the parent untouched.
    int m_raising = 0;
    // ---------------------------------------------------------- end of core helpers

    // ---- drag and clipboard: added members
    // The clipboard's change count right after this control's own cut: the
    // change notice of that cut arrives later and keeps the marks.
    uint32_t m_cutSequence = 0;
    // ---- end of drag and clipboard: added members
};

/* The create function of kind 6: the widget's window becomes a new tree
 * control child of parent. 0x40000002 for no widget or a window that cannot
 * be made, 0x40000006 without memory, else Initialise's status. */
RC_API RtStatus RfCreateTreeCtrl(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                 uint32_t controlId);

#endif
