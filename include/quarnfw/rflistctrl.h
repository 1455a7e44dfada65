/*
 * rflistctrl.h - the entity list control (widget kind 5): a list view that
 * shows the children of one container entity, one item per child, each
 * item carrying its entity handle as the item's parameter, optionally after
 * a ".." item that stands for the container itself.
 *
 * It is the twin of the entity tree control: options arrive as framework
 * style bits (RFM_ModifyStyle) and numbered controls (RFM_ModifyControl,
 * ids 0x1xxxx shared with the tree and 0x5xxxx of the list); pictures,
 * drag-and-drop, the clipboard and the right-click menu follow the tree's
 * rules. Unlike the tree, the list leaves selection to the list view and
 * learns its selection back from its parent: it reports the list view's
 * selection upward and the parent's RFM_SelectEntity sets the list's
 * selection record. With internal update on, a double click or Enter moves
 * the list into a container, and the ".." item back up, never above the
 * container set from outside (the top entity).
 *
 * The control never owns the entities it shows.
 */
#ifndef QUARN_RFLISTCTRL_H
#define QUARN_RFLISTCTRL_H

#include <cstdint>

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
class RcGenListHdlr;

/* Style bits of the list (the 64-bit framework style word). */
enum : uint64_t {
    RC_LIST_TICK_BOXES = 0x10000ull,
    RC_LIST_SHOW_PARENT = 0x20000ull,
    RC_LIST_ACCEPT_DROPS = 0x40000ull,
    RC_LIST_DRAG_LEAVE = 0x80000ull,
    RC_LIST_SELECT_ALLOWED = 0x100000ull,
    RC_LIST_NO_SCROLL = 0x200000ull,
    RC_LIST_ENTITY_IMAGES = 0x400000ull,
    RC_LIST_SET_IS_ADD = 0x800000ull,
    RC_LIST_DRAG_SCROLL = 0x1000000ull,
    RC_LIST_MULTIPLE_SELECTION = 0x2000000ull,
    RC_LIST_SHOW_LEAVES = 0x4000000ull,
    RC_LIST_INTERNAL_UPDATE = 0x8000000ull,
    RC_LIST_SORTING_OFF = 0x10000000ull,
    RC_LIST_DROP_FLAG_10 = 0x20000000ull,
    RC_LIST_DROP_FLAG_20 = 0x40000000ull,
    RC_LIST_OVERLAYS = 0x80000000ull
};

/* Timer id of the list's drag scroll. */
enum : uintptr_t { RC_LIST_TIMER_DRAG_SCROLL = 1 };

class RC_API RcListCtrl : public WcWnd, public RcOLEDT, public RcMsgMap, public RcEntityManager {
public:
    RC_KERNEL_ALLOCATION
    RcListCtrl();
    // Frees the menu, revokes the drop target, frees the stored labels, the
    // name list and the handed-out reference list.
    ~RcListCtrl() override;

    WcWnd *Window() override { return this; }

    // ---------------------------------------------------------- the list (rclistctrl.cpp)
    // Clears the selection record, joins drag-and-drop and the clipboard,
    // builds the state images and the name list, records the parent. 0, or
    // 0x40000006 when the name list cannot be made.
    RtStatus Initialise();
    // add 0: rebuilds the list from the entity's children; add 1: adds the
    // entity alone (when the filters keep it). 0.
    RtStatus InitList(RtEntity *entity, int add);
    // Rebuilds from the watched container.
    RtStatus UpdateControls();
    // The index of the first item whose parameter is the entity; -1 for a
    // null entity, an empty list or no match.
    int FindItem(RtEntity *entity);
    // The view (the low two style bits: 0 icons, 1 report, 2 small icons,
    // 3 list); the setter answers whether the style changed.
    int SetViewType(unsigned type);
    unsigned GetViewType();
    int SetFullRowSel(int on);
    int GetFullRowSel() const { return m_fullRowSel; }
    // Fits the window into its parent, less application metrics 0 and 1 on
    // each side, when flag is set: 0; 0x40000000 without a parent.
    RtStatus CalcSize(int flag);
    // The removal step of an entity's item (delete, remove, exchange);
    // emptySelects: a list left empty clears the selection record.
    void RemoveItemOf(RtEntity *entity, int emptySelects);
    // Item access through the list view.
    int GetItemCount();
    RtEntity *ItemEntity(int index);
    uint32_t ItemState(int index, uint32_t mask);
    void SetItemState(int index, uint32_t state, uint32_t mask);
    // Entity masks and kinds, as the tree's.
    static int TypeInMask(RtEntityMask mask, unsigned type);
    static unsigned EntityType(RtEntity *entity);
    // The sort of the list view: the ".." item (parameter == container)
    // first, then the entities' names by the locale's collation; two names
    // that cannot be read compare equal.
    static int CompareItems(WnLParam first, WnLParam second, WnLParam container);

    // ---------------------------------------------------------- images (rclistimages.cpp)
    // The picture of a new item into *image (only with entity images shown):
    // 0, or the status of a failed addition (the index then < 0, notice 8014).
    RtStatus ChooseItemImage(RtEntity *entity, int *image);
    // The ".." pictures (546 and 547) into *image.
    RtStatus ChooseParentImage(int *image);
    // Makes the image lists that are missing and attaches them: 0, or
    // 0x40000006 when one cannot be made.
    RtStatus MakeImageLists();
    RtStatus UpdateEntityImage(RtEntity *entity, int item, WnImageList large, int redraw);
    RtStatus AddParentItem();
    // Destroys both image lists and resets the caches.
    void ResetImages();
    WnImageList LargeImageList() const { return m_largeImages; }
    WnImageList SmallImageList() const { return m_smallImages; }

    // ---------------------------------------------------------- selection and input (rclistselect.cpp)
    void UpdateSelection(int ignored);
    // The first selected entity (selection record), null for none.
    RtEntity *FirstSelectedEntity();
    // A new list (the caller frees it) of the selection record, null when
    // nothing is selected.
    RtEntityRef *SelectionList();
    void ToggleCheckState(int item, RtEntity *entity);
    // Navigation: the double click (doubleClick 1) or Enter on the first
    // selected entity.
    void Navigate(int doubleClick);

    // ---------------------------------------------------------- drag and clipboard (rclistdrag.cpp)
    RtStatus InitOLE();
    RtStatus DoADragDrop(RtEntity *entity, uint32_t allowedEffects);
    RtStatus EditCopy(RtEntityRef *list);
    RtStatus CopyEntity(RtEntity *entity);
    RtStatus EditCut(RtEntityRef *list);
    RtStatus CutEntity(RtEntity *entity);
    RtStatus CutCancel(RtEntity *entity, int empty);
    RtStatus PasteEntity(RtEntity *target);
    RtStatus EditPaste(int item);
    void DragScrollTick();
    void StartDragScroll();
    void StopDragScroll();
    RtEntity *GetDraggedEntity() const { return m_draggedEntity; }

    RtEntity *ODTDragEnter(WnPoint point) override;
    RtStatus ODTDragLeave() override;
    RtStatus ODTDragDrop() override;
    RtEntity *ODTInDragDrop(WnPoint point) override;
    RtStatus ODTAddRcObjects(RtEntity *target, RtEntity *entity, unsigned flags) override;

    // ---------------------------------------------------------- menu and edits (rclistmenu.cpp)
    RtStatus CreateMenu();
    WnMenu GetMenuHandle() const { return m_menu; }
    static int MenuItemContainsID(WnMenu menu, unsigned id);
    RtStatus ModifySubMenuIDs(WnMenu menu, rclickmenu *record, RtEntityRef *list);
    static int RClickStatusMessage(int id, char *buffer, int size);
    RtStatus EditNew(int item, RtEntityMask mask);
    RtStatus EditSave(RtEntityRef *list);
    RtStatus EditDelete(RtEntityRef *list);
    RtStatus EditRename(RtEntity *entity);
    RtStatus EditRename(int item);
    RtStatus RegenImage(RtEntityRef *list);
    RtStatus Attach(RtEntityRef *list);
    // The right-click notice: the whole menu round. 0.
    RtStatus OnRClick();
    // End of label editing with the typed text (null: cancelled).
    WnResult OnEndLabelEdit(WnLvDispInfo *info);

    // ---------------------------------------------------------- framework messages (rclistmsg.cpp)
    RtStatus RFM_SetActive(int active, int update) override;
    RtStatus RFM_SelectEntity(RtEntityRef *list, RtMessageValue sender) override;
    RtStatus RFM_SelectEntity(RtEntity *entity, RtMessageValue sender) override;
    RtStatus RFM_SetEntity(RtEntityRef *list, int update) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int update) override;
    RtStatus RFM_CutEntity(RtEntity *entity) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_AddEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_ExchangeEntity(RtEntity *oldEntity, RtEntity *newEntity, uint32_t code) override;
    RtStatus RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_ParentNotify(uint32_t type) override;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override;

    // ---------------------------------------------------------- options
    uint64_t GetStyle() const { return m_style; }
    int HasStyle(uint64_t bits) const { return (m_style & bits) == bits; }
    RtEntity *GetContainer() const { return m_pEntity; }
    RtEntity *GetTopEntity() const { return m_topEntity; }

    // ---------------------------------------------------------- window messages
    bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) override;
    bool PreTranslateMessage(WnMessage *msg) override;
    void PostNcDestroy() override;
    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    // (rclistselect.cpp)
    WnResult OnLButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnLButtonUp(WnWParam wParam, WnLParam lParam);
    WnResult OnLButtonDblClk(WnWParam wParam, WnLParam lParam);
    WnResult OnRButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnMouseMoveMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnKeyDownMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnKeyUpMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnGetDlgCode(WnWParam wParam, WnLParam lParam);
    // (rclistdrag.cpp)
    WnResult OnTimerMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnClipboardUpdate(WnWParam wParam, WnLParam lParam);
    WnResult OnBeginDrag(WnNmListView *notice);
    // (rclistctrl.cpp)
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

public:
    // ---------------------------------------------------------- data
    // Options.
    uint64_t m_style = RC_LIST_ENTITY_IMAGES | RC_LIST_DRAG_LEAVE | RC_LIST_SELECT_ALLOWED;
    RtEntityMask m_filterMask = RI_ENTITY_MASK_ENTITIES;
    RcEntityTestFunc m_filterFunc = nullptr;
    RtEntityMask m_newMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_cutCopyMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_refImageMask = RI_ENTITY_MASK_ENTITIES;
    RtEntityMask m_tickBoxesMask = RI_ENTITY_MASK_ENTITIES;
    unsigned m_menuConf = 0x3FC;
    RcRClickMenuFunc m_rclickFunc = nullptr;
    RcEntityTestFunc m_tickValueFunc = nullptr;
    RcTickBoxToggleFunc m_tickToggleFunc = nullptr;
    RcEntityTestFunc m_hasTickFunc = nullptr;
    uint32_t m_dragLeaveType = 7;
    uint32_t m_dragAcceptType = 7;
    int m_fullRowSel = 0;

    // Images.
    WnImageList m_stateImages = nullptr;
    WnImageList m_largeImages = nullptr;
    WnImageList m_smallImages = nullptr;
    int m_cache[26];
    int m_refCache[26];

    // The label strings of the items, kept while the items exist.
    RcGenListHdlr *m_names = nullptr;

    // The container last set from outside.
    RtEntity *m_topEntity = nullptr;

    // Selection record: one entity or a list (owned), as the parent set it.
    RtEntity *m_selected = nullptr;
    RtEntityRef *m_selectedList = nullptr;
    int m_currentItem = -1;
    RtEntity *m_rightEntity = nullptr;
    WnPoint m_rightPoint{0, 0};
    int m_internalSet = 0;
    int m_active = 0;

    RtEntityRef *m_valueList = nullptr;

    // Menu.
    WnMenu m_menu = nullptr;
    rclickmenu *m_records = nullptr;
    unsigned m_recordCount = 0;
    unsigned *m_savedIds = nullptr;

    WcWnd *m_parentWindow = nullptr;

    // Clipboard.
    int m_listening = 0;
    int m_registering = 0;
    uint32_t m_cutSequence = 0;
    RtEntityRef *m_cutList = nullptr;   // owned

    // Drag.
    RtEntity *m_draggedEntity = nullptr;
    uintptr_t m_scrollTimer = 0;
    WnPoint m_scrollPoint{0, 0};
    int m_scrollCounter = 0;
};

/* The create function of kind 5: the widget's window becomes a new list
 * control child of parent. 0x40000002 for no widget or a window that cannot
 * be made, 0x40000006 without memory, else Initialise's status. */
RC_API RtStatus RfCreateListCtrl(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                 uint32_t controlId);

/* The multiple-entity rename dialog (template 571): replaces a piece of
 * text in the names of all the listed entities at once. The list stays the
 * caller's. */
class RC_API RcMultipleEntityRenameDlg : public WcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcMultipleEntityRenameDlg(RtEntityRef *list, WcWnd *parent);
    ~RcMultipleEntityRenameDlg() override;

    // Replaces every occurrence of the find text in each listed entity's
    // name; only a name the kernel took is broadcast as changed. An empty
    // find text changes nothing. Answers how many names changed.
    int ReplaceAll();

    void DoDataExchange(WcDataExchange *exchange) override;
    bool OnInitDialog() override;
    void OnOK() override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    RtEntityRef *m_list = nullptr;   // not owned
    WcString m_find;
    WcString m_replace;
};

/* Runs the rename dialog modally over parent: the dialog's result (2 when
 * cancelled), -1 when it cannot be shown. */
RC_API intptr_t RfEntityRenameMultiple(RtEntityRef *list, WcWnd *parent);

#endif
