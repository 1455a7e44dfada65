/*
 * rfwidgets.h - the typed widgets of the framework's entity views and
 * simple controls: entity list (kind 5), entity tree (6), tree list (10),
 * window container (12), explorer (15), a wrapper of a window made
 * elsewhere (17), name field (18), button bar (19) and text-and-image
 * control (20), plus a widget of any kind for windows the widget library
 * makes itself.
 *
 * The wrappers keep almost nothing of their own: each option travels to the
 * window of the widget, either as a bit of the 64-bit style word
 * (ModifyStyle(remove, add): an option on adds its bit and removes nothing,
 * off removes it and adds nothing) or as a numbered control
 * (ModifyControl(id, value, 0), id = kind << 16 | index; 0x10000 to 0x1000C
 * are shared by the entity views). Numbers, masks, entities, texts and
 * function addresses travel as one pointer-sized value. Without a window
 * every option answers 0x40000082 with notice 8029 and nothing is kept.
 */
#ifndef QUARN_RFWIDGETS_H
#define QUARN_RFWIDGETS_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfpopup.h"
#include "quarnfw/rfvalues.h"
#include "quarnfw/rfwindows.h"

// A program's right-click menu builder: the records through the first
// argument, the number of valid records as the answer.
typedef unsigned (*RcRClickMenuFunc)(rclickmenu **records, void *control);
// A question about one entity (ticked, kept by a filter, shows a tick box).
typedef int (*RcEntityTestFunc)(RtEntity *entity);
// A tick box clicked: the new state through the pointer.
typedef int (*RcTickBoxToggleFunc)(RtEntity *entity, int *state);

// The expanded-item history of a tree control: captured by the tree when
// its window goes and given to the next tree to open the way it was left.
// One object per tree level: the names of the level's expanded items in
// tree order, each with the history of the level under it (or null), and
// the index of the name whose item was the tree's first visible item (-1
// when none). The history owns its name copies and sub-histories; only the
// tree control builds one, anyone may destroy one.
class RcTreeCtrl;
class RC_API RcTreeHistory {
public:
    RC_KERNEL_ALLOCATION
    virtual ~RcTreeHistory();
    RcTreeHistory(const RcTreeHistory &) = delete;
    RcTreeHistory &operator=(const RcTreeHistory &) = delete;

    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }
    const char *GetName(int index) const { return index >= 0 && index < m_count ? m_names[index] : nullptr; }
    RcTreeHistory *GetChild(int index) const { return index >= 0 && index < m_count ? m_children[index] : nullptr; }
    int GetFirstVisible() const { return m_firstVisible; }

private:
    friend class RcTreeCtrl;
    RcTreeHistory();
    // A copy of the name at the end (both arrays grow by 5 when full): 0;
    // 2 for a null name, a failed copy or failed growth (which drops both
    // arrays).
    RtStatus AddName(const char *name);
    // The new empty level under the name added last, once per name; null
    // without a name just added or without memory.
    RcTreeHistory *NewLevel();
    RtStatus SetFirstVisible(int index);

    char **m_names = nullptr;
    RcTreeHistory **m_children = nullptr;
    int m_capacity = 0;
    int m_count = 0;
    int m_pendingLevel = 0;
    int m_firstVisible = -1;
};

class RcWidgetTreeList;

// The entity list (kind 5).
class RC_API RcWidgetListCtrl : public RcWidget {
public:
    RcWidgetListCtrl();
    ~RcWidgetListCtrl() override;

    // 2: the entity is not taken.
    virtual RtStatus OnApplyEntity(RtEntity *entity);
    // The records of the program's items for the selection (value 6 of the
    // window) through out; answers how many are valid (0 without selection).
    virtual unsigned OnRClickMenu(rclickmenu **out, void *control);
    // Inside a tree list (the parent of the list's window is a tree list's
    // window) these three answer what the tree list's hooks answer;
    // otherwise every entity is kept and shows an unticked box.
    virtual int OnGetTickBoxValue(RtEntity *entity);
    virtual int OnEntityFilter(RtEntity *entity);
    virtual int OnTickBoxClick(RtEntity *entity, int *state);
    virtual int EntityHasTickBox(RtEntity *entity);   // 1

    RtStatus SetRClickMenuFunc(RcRClickMenuFunc function);
    RtStatus SetRClickMenuConf(unsigned flags);
    RtStatus SetEntityFilter(RtEntityMask mask);
    RtStatus SetTickBoxValueFunc(RcEntityTestFunc function);
    RtStatus SetTickBoxToggleFunc(RcTickBoxToggleFunc function);
    RtStatus SetEntityViewMode(unsigned mode);
    RtStatus MonitorEntityVarType(unsigned type);
    RtStatus SetEntityDragLeaveType(unsigned type);
    RtStatus SetEntityDragAcceptType(unsigned type);
    RtStatus SetCutCopyMask(RtEntityMask mask);
    RtStatus SetEntityHasTickBoxFunc(RcEntityTestFunc function);
    RtStatus SetEntityViewType(unsigned type);
    RtStatus SetEntityFilterFunc(RcEntityTestFunc function);
    RtStatus SetNewEntityMask(RtEntityMask mask);
    // The value is the address of {horizontal, vertical}, valid during the
    // call only.
    RtStatus SetEntitySpacing(int horizontal, int vertical);
    RtStatus SetRefImageMask(RtEntityMask mask);
    RtStatus SetTickBoxesMask(RtEntityMask mask);
    // Sent as the tree's selection-mask control (0x60006), which the list
    // control leaves alone.
    RtStatus SetSelectionMask(RtEntityMask mask);
    RtStatus ShowTickBoxes(int on);
    RtStatus ShowParent(int on);
    RtStatus EnableDragAccept(int on);
    RtStatus EnableDragLeave(int on);
    RtStatus AllowSelect(int on);
    // Inverted: the bit is set when scrolling is turned off.
    RtStatus EnableScrolling(int on);
    RtStatus ShowEntityImages(int on);
    RtStatus EnableSetEntityIsAdd(int on);
    RtStatus EnableDragScroll(int on);
    RtStatus EnableMultipleSelection(int on);
    RtStatus ShowLeaves(int on);
    RtStatus EnableInternalUpdate(int on);
    RtStatus EnableSorting(int on);
    RtStatus ExposeMoveEntity(int on);
    RtStatus ExposeLinkEntity(int on);
    RtStatus ShowSignificantOverlays(int on);

    // A menu item of the program's (which stays the program's): 0, or
    // 0x40000002 for null or beyond the fiftieth.
    RtStatus AddMenuItem(RcMenuItem *item);
    // The callbacks of the records: the state of, or the action of, the
    // item of the id in the list whose menu was built last (0 or nothing
    // when there is none).
    static int RClickMenuEnable(int id, RtEntityRef *selection, void *control);
    static void RClickMenuSelect(int id, RtEntityRef *selection, void *control);

private:
    // The tree list whose window holds this list's window, or null.
    RcWidgetTreeList *ownerTreeList() const;
    RcMenuItemList m_menu;
    static RcWidgetListCtrl *m_current_control;
};

// The entity tree (kind 6). It owns the history attached to it and its
// right-click menu items.
class RC_API RcWidgetTreeCtrl : public RcWidget {
public:
    RcWidgetTreeCtrl();
    // The menu items and the attached history go with the widget.
    ~RcWidgetTreeCtrl() override;

    // As the list's: the records of the items for the selection.
    virtual unsigned OnRClickMenu(rclickmenu **out, void *control);
    virtual int OnGetTickBoxValue(RtEntity *entity);           // 0
    virtual int OnTickBoxClick(RtEntity *entity, int *state);   // *state = 0, 0
    virtual int EntityHasTickBox(RtEntity *entity);            // 1

    // A non-null history other than the attached one replaces it (the old
    // one is destroyed) and, with notify, goes to the window as control
    // 0x60001: 0. The attached history again (null included): 2, nothing
    // sent. Null while one is attached: 0, the attached one stays.
    RtStatus AttachHistory(RcTreeHistory *history, int notify);
    // The attached history, now the caller's.
    RcTreeHistory *DetachHistory();
    RcTreeHistory *GetHistory() const { return m_history; }

    RtStatus SetRClickMenuFunc(RcRClickMenuFunc function);
    RtStatus SetRClickMenuConf(unsigned flags);
    RtStatus SetEntityFilter(RtEntityMask mask);
    RtStatus SetTickBoxValueFunc(RcEntityTestFunc function);
    RtStatus SetTickBoxToggleFunc(RcTickBoxToggleFunc function);
    RtStatus SetEntityViewMode(unsigned mode);
    RtStatus MonitorEntityVarType(unsigned type);
    RtStatus SetEntityDragLeaveType(unsigned type);
    RtStatus SetEntityDragAcceptType(unsigned type);
    RtStatus SetEntityExpandMask(RtEntityMask mask);
    RtStatus SetCutCopyMask(RtEntityMask mask);
    RtStatus SetEntityHasTickBoxFunc(RcEntityTestFunc function);
    RtStatus SetNewEntityMask(RtEntityMask mask);
    RtStatus ExpandEntity(RtEntity *entity);
    RtStatus ContractEntity(RtEntity *entity);
    RtStatus SetRefImageMask(RtEntityMask mask);
    RtStatus SetTickBoxesMask(RtEntityMask mask);
    RtStatus SetImagesMask(RtEntityMask mask);
    RtStatus SetSelectionMask(RtEntityMask mask);
    RtStatus EnableDragScroll(int on);
    RtStatus EnableDragAccept(int on);
    RtStatus EnableDragLeave(int on);
    RtStatus ShowEntityImages(int on);
    RtStatus ShowTickBoxes(int on);
    RtStatus HideRoot(int on);
    RtStatus CheckParentMask(int on);
    RtStatus ShowLargeImages(int on);
    // Inverted: the bit is set when the checking is turned off.
    RtStatus EnableEntityExchangeChecking(int on);
    RtStatus EnableAutoCreateHistory(int on);
    RtStatus ExposeMoveEntity(int on);
    RtStatus ExposeLinkEntity(int on);
    RtStatus DisableToolTips(int on);
    RtStatus EnableSelectAfterDrag(int on);
    RtStatus EnableSorting(int on);
    RtStatus ShowSignificantOverlays(int on);
    // Bit 32: the high half of the style word.
    RtStatus EnableMultipleSelection(int on);

    // A menu item the tree then owns: 0, or 0x40000002 for null or beyond
    // the fiftieth.
    RtStatus AddMenuItem(RcMenuItem *item);
    static int RClickMenuEnable(int id, RtEntityRef *selection, void *control);
    static void RClickMenuSelect(int id, RtEntityRef *selection, void *control);

private:
    RcTreeHistory *m_history = nullptr;   // owned
    RcMenuItemList m_menu;
    static RcWidgetTreeCtrl *m_current_control;
};

// The tree list (kind 10): one list widget per level, 1 to 10, owned by
// its control.
class RC_API RcWidgetTreeList : public RcWidget {
public:
    RcWidgetTreeList();
    ~RcWidgetTreeList() override;

    virtual unsigned OnRClickMenu(rclickmenu **out, void *control);   // no records
    virtual int OnGetTickBoxValue(RtEntity *entity);                  // 0
    virtual int OnEntityFilter(RtEntity *entity);                     // 1
    virtual int OnTickBoxClick(RtEntity *entity, int *state);         // *state = 0, 0

    // The list of the level (1 to 10), asked from the window as value
    // 11 + level; null for other levels or when the window does not answer.
    RcWidgetListCtrl *GetListCtrl(unsigned level) const;

    RtStatus SetRClickMenuConf(unsigned flags);
    RtStatus SetEntityFilter(RtEntityMask mask);
    RtStatus SetTickBoxValueFunc(RcEntityTestFunc function);
    RtStatus SetTickBoxToggleFunc(RcTickBoxToggleFunc function);
    RtStatus MonitorEntityVarType(unsigned type);
    RtStatus SetEntityDragLeaveType(unsigned type);
    RtStatus SetEntityDragAcceptType(unsigned type);
    RtStatus SetCutCopyMask(RtEntityMask mask);
    RtStatus SetNewEntityMask(RtEntityMask mask);
    RtStatus SetRefImageMask(RtEntityMask mask);
    RtStatus SetTreeDepth(unsigned depth);
    RtStatus SetExpandableEntityMask(RtEntityMask mask);
    RtStatus ShowTickBoxes(int on);
    RtStatus ShowEntityImages(int on);
    RtStatus EnableSetEntityIsAdd(int on);
    RtStatus EnableDragScroll(int on);
    RtStatus EnableDragAccept(int on);
    RtStatus EnableDragLeave(int on);
    RtStatus EnableShuffleControls(int on);
};

// A container of widgets whose window is a plain control-window container
// (kind 12).
class RC_API RcWidgetCWndContainer : public RcWidgetContainer {
public:
    RcWidgetCWndContainer();
    ~RcWidgetCWndContainer() override;
    RtStatus EnableAutoPaint(int on);   // style bit 30
};

// The explorer (kind 15, base kind 12): a tree beside a list.
class RC_API RcWidgetEntityExplorer : public RcWidgetCWndContainer {
public:
    RcWidgetEntityExplorer();
    ~RcWidgetEntityExplorer() override;
    // Value 3 and value 4 of the window; null when it does not answer.
    RcWidgetTreeCtrl *GetTreeCtrl() const;
    RcWidgetListCtrl *GetListCtrl() const;
    RtStatus SetExplorerVertical(int vertical);
};

// A widget around a window made elsewhere (kind 17, not registered).
class RC_API RcWidgetAnyWindow : public RcWidget {
public:
    RcWidgetAnyWindow();
    ~RcWidgetAnyWindow() override;
    // The window becomes the widget's, with a fresh debug entity.
    RtStatus SetWidgetWindow(void *window);
};

// A widget of whatever kind its creator gives, with no overrides.
class RC_API RcWidgetInternal : public RcWidget {
public:
    explicit RcWidgetInternal(unsigned short kind);
    ~RcWidgetInternal() override;
};

// The name field (kind 18, base kind 11).
class RC_API RcWidgetName : public RcWidgetCWnd {
public:
    RcWidgetName();
    ~RcWidgetName() override;
    RtStatus MonitorEntityVarType(unsigned type);
    RtStatus SetNameConfig(unsigned flags);
    RtStatus OverrideEntityName(const char *name);
    RtStatus SetDescriptorText(const char *text);
    RtStatus SetNamedEntity(RtEntity *entity);
    RtStatus SetEntityMask(RtEntityMask mask);
};

// One button of a button bar. The label and tool tip are the description's
// own copies; the bitmap stays its owner's.
class RC_API RcButtonConfig {
public:
    RC_KERNEL_ALLOCATION
    RcButtonConfig();
    RcButtonConfig(const RcButtonConfig &other);
    RcButtonConfig &operator=(const RcButtonConfig &other);
    virtual ~RcButtonConfig();

    void SetID(int id) { m_id = id; }
    void SetStyle(unsigned style) { m_style = style; }
    void SetBitmap(void *bitmap) { m_bitmap = bitmap; }
    void SetPadding(RcRect &padding) { m_padding = padding; }
    // Copies of the text (null clears); the previous copy is freed.
    void SetLabel(const char *label);
    void SetToolTip(const char *text);

    int GetID() const { return m_id; }
    unsigned GetStyle() const { return m_style; }
    void *GetBitmap() const { return m_bitmap; }
    const RcRect &GetPadding() const { return m_padding; }
    const char *GetLabel() const { return m_label; }
    const char *GetToolTip() const { return m_toolTip; }

private:
    uint32_t m_style = 0;
    char *m_label = nullptr;     // owned
    char *m_toolTip = nullptr;   // owned
    void *m_bitmap = nullptr;    // not owned
    int32_t m_id = 0;
    RcRect m_padding{0, 0, 0, 0};
};

// The button bar (kind 19, base kind 11).
class RC_API RcWidgetButtons : public RcWidgetCWnd {
public:
    RcWidgetButtons();
    ~RcWidgetButtons() override;
    RtStatus SetLayout(unsigned layout);
    RtStatus AddButton(RcButtonConfig *button);
    // Enables (0x130002) or disables (0x130003) the button of the id.
    RtStatus EnableButton(int id, int enable);
    RtStatus SetButtonSize(RcSize *size);
    RtStatus SetButtonBitmap(RcButtonConfig *button);
    RtStatus SetButtonLabel(RcButtonConfig *button);
    // Checks (0x130007) or unchecks (0x130008) the button of the id.
    RtStatus SetButtonCheck(int id, int check);
};

// The text-and-image control (kind 20, base kind 11).
class RC_API RcWidgetTextAndImage : public RcWidgetCWnd {
public:
    RcWidgetTextAndImage();
    ~RcWidgetTextAndImage() override;
    RtStatus SetLayout(unsigned layout);
    RtStatus SetBitmap(void *bitmap);
    RtStatus SetText(const char *text);
    // The address of the three colour components.
    RtStatus SetBackgroundColour(double colour[3]);
};

#endif
