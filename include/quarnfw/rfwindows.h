/*
 * rfwindows.h - the framework's window objects: what every framework
 * window object keeps (RcBaseWindow) and the classes the application's
 * registries hold (widgets, container widgets, dialogs and frames).
 *
 * A window object is what a program holds; the class-framework window
 * (WcWnd) standing for it is its "window". The object records that window,
 * its kind and base kind (which select the create function), a 64-bit style
 * (bit 0 visible), the kinds of entity it accepts, its name, two colours and
 * the kernel entity standing for it in the entity tree, which it owns.
 */
#ifndef QUARN_RFWINDOWS_H
#define QUARN_RFWINDOWS_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfhistory.h"
#include "quarnfw/rfvalues.h"
#include "wcstring.h"

class WcWnd;

class RcWidget;
class RcBaseWnd;
class RcStatusBar;
class RcToolBar;

class RC_API RcBaseWindow {
public:
    RC_KERNEL_ALLOCATION
    RcBaseWindow(const RcBaseWindow &) = delete;
    RcBaseWindow &operator=(const RcBaseWindow &) = delete;
    virtual ~RcBaseWindow();

    // Operations that the window's framework message handler carries out
    // (sent, never posted); its status is the answer. Without a window
    // notice 8029 ("RcBaseWindow::<operation>") and 0x40000082.
    virtual RtStatus SetSession(RtEntity *session, int flag);
    virtual RtStatus SetSessionView(RtEntity *view, int flag);
    virtual RtStatus SetActive(int active, int second);
    virtual RtStatus SetEntity(RtEntityRef *list, int flag);
    virtual RtStatus SetEntity(RtEntity *entity, int flag);
    virtual RtStatus SelectEntity(RtEntityRef *list, RcWidget *source);
    virtual RtStatus SelectEntity(RtEntity *entity, RcWidget *source);
    virtual RtStatus SetFont(void *font);
    virtual RtStatus MoveWindow(int x, int y, int width, int height, int repaint) const;
    // Bit 0 (visible) shows or hides the window (add wins); the stored style
    // changes only when there is a window.
    virtual RtStatus ModifyStyle(uint64_t remove, uint64_t add);
    // On an object of kind 17 (a wrapper of an existing window) control
    // 0x110000 attaches the window given as value; other ids do nothing.
    virtual RtStatus ModifyControl(uint32_t id, void *value, int flag);
    // Forgets the window and destroys the debug entity.
    virtual void Reset();

    RtStatus GetValue(uint32_t id, RtData *out) const;
    RtStatus GetControl(uint32_t id, void **out) const;
    RtStatus UpdateMessage(uint32_t a, long b);
    RtStatus UpdateNewEntity(RtEntity *parent, RtEntityMask *mask, void *value);
    RtStatus UpdateSaveEntity(RtEntity *entity, void *value);
    RtStatus UpdateSelectEntity(RtEntityRef *list, void *value);
    RtStatus UpdateSetEntity(RtEntityRef *list, void *value);
    RtStatus UpdateDeleteEntity(RtEntityRef *list);
    RtStatus UpdateCutEntity(RtEntityRef *list);
    RtStatus UpdateAddEntity(RtEntity *parent, RtEntity *entity);
    RtStatus UpdateMoveEntity(RtEntity *entity, RtEntity *other);
    RtStatus UpdateLinkEntity(RtEntity *entity, RtEntity *other);
    RtStatus UpdateEntityChanged(RtEntity *entity, uint32_t code);
    RtStatus UpdatePreview(uint32_t flags);
    RtStatus ShowWindow(int show);
    // 0 without window; 1 for a null entity or one whose type is in the mask.
    int EntityInMask(RtEntity *entity) const;
    // The framework widgets of the kind among the window's descendants: all
    // matching children of a window before the matches inside them, down to
    // depth levels below the window's children; at most capacity.
    unsigned FindWidget(uint16_t kind, RcWidget **out, unsigned capacity, unsigned depth) const;

    WcWnd *GetWindow() const { return m_window; }
    void SetWindow(WcWnd *window) { m_window = window; }
    uint16_t GetType() const { return m_kind; }
    void SetType(uint16_t kind) { m_kind = kind; }
    uint16_t GetBaseType() const { return m_baseKind; }
    void SetBaseType(uint16_t kind) { m_baseKind = kind; }
    uint64_t GetStyle() const { return m_style; }
    void SetStyle(uint64_t style) { m_style = style; }
    RtEntityMask GetEntityMask() const { return m_entityMask; }
    void SetEntityMask(RtEntityMask mask) { m_entityMask = mask; }
    RtEntity *GetEntityRep() const { return m_debugEntity; }
    // The entity becomes the window's (and is destroyed with it); an entity
    // held before is destroyed.
    void SetEntityRep(RtEntity *entity);
    int32_t GetBGColour() const { return m_bgColour; }
    void SetBGColour(int32_t colour) { m_bgColour = colour; }
    int32_t GetFGColour() const { return m_fgColour; }
    void SetFGColour(int32_t colour) { m_fgColour = colour; }
    const WcString &GetName() const { return *m_name; }

protected:
    explicit RcBaseWindow(uint16_t kind = 0);
    // Notice 8029 for the operation when there is no window; true when
    // there is one.
    bool hasWindow(const char *operation) const;

    WcString *m_name;            // owned
    WcWnd *m_window = nullptr;   // not owned
    uint16_t m_kind;
    uint16_t m_baseKind;
    uint64_t m_style = 0;
    RtEntityMask m_entityMask = RI_ENTITY_MASK_ENTITIES;
    RtEntity *m_debugEntity = nullptr;   // owned
    int32_t m_bgColour = (int32_t)0xFF000000;
    int32_t m_fgColour = (int32_t)0xFF000000;
};

// A window inside another framework window. Create builds its window
// through the create function registered for its kind, makes its debug
// entity and registers it with the application.
class RC_API RcWidget : public virtual RcBaseWindow {
public:
    explicit RcWidget(uint16_t kind = 17);
    // A widget whose window still exists has it destroyed and unregistered.
    ~RcWidget() override;

    // Style bits through ModifyStyle ((0, bit) on, (bit, 0) off).
    static constexpr uint64_t STYLE_FIXED_SIZE = 0x10, STYLE_SPLITABLE = 0x20, STYLE_SET_ENTITY = 0x40,
                              STYLE_AUTO_RESIZE = 0x80, STYLE_AUTO_DELETE = 0x100, STYLE_SET_ENTITY_INDIRECTLY = 0x200;

    // ORs the style in; without a window: finds the create function of the
    // kind (notice 8018 and 0x40000100 without one), calls it with the next
    // control id (from 1000), makes the debug entity, applies the style and
    // font and registers the widget; a failure gives notice 8002 and leaves
    // no window. A widget of kind 17 or one that has a window answers 0.
    virtual RtStatus Create(WcWnd *parent, const char *name, uint64_t style);
    // RFM_Refresh with 0, 0 to the window (notice 8026 without one).
    virtual RtStatus ReDraw(int unused);
    virtual RtStatus SetToolTipText(const char *text);
    // Moves the window unless it is a property page (base kind 9).
    RtStatus MoveWindow(int x, int y, int width, int height, int repaint) const override;
    void Reset() override;

    RtStatus SetName(const char *name);
    // This widget becomes the child's parent widget.
    RtStatus AddWidget(RcWidget *child);

    RtStatus MakeFixedSize(int on) { return ModifyStyle(on ? 0 : STYLE_FIXED_SIZE, on ? STYLE_FIXED_SIZE : 0); }
    RtStatus MakeSplitable(int on) { return ModifyStyle(on ? 0 : STYLE_SPLITABLE, on ? STYLE_SPLITABLE : 0); }
    RtStatus AllowSetEntity(int on) { return ModifyStyle(on ? 0 : STYLE_SET_ENTITY, on ? STYLE_SET_ENTITY : 0); }
    RtStatus EnableAutoResize(int on) { return ModifyStyle(on ? 0 : STYLE_AUTO_RESIZE, on ? STYLE_AUTO_RESIZE : 0); }
    RtStatus EnableAutoDelete(int on) { return ModifyStyle(on ? 0 : STYLE_AUTO_DELETE, on ? STYLE_AUTO_DELETE : 0); }
    RtStatus AllowSetEntityIndirectly(int on) {
        return ModifyStyle(on ? 0 : STYLE_SET_ENTITY_INDIRECTLY, on ? STYLE_SET_ENTITY_INDIRECTLY : 0);
    }

    RcWidget *GetParentWidget() const { return m_parentWidget; }
    void SetToolBarResource(int id) { m_toolBarResource = id; }
    int GetToolBarResource() const { return m_toolBarResource; }
    void SetMenuResource(int id) { m_menuResource = id; }
    int GetMenuResource() const { return m_menuResource; }
    void SetPadding(const RcRect &r) { m_padding = r; }
    RcRect GetPadding() const { return m_padding; }
    void SetScrollWindowSize(const RcRect &r) { m_scrollSize = r; }
    RcRect GetScrollWindowSize() const { return m_scrollSize; }
    void SetMinMaxSizes(const RcRect &r) { m_minMax = r; }
    RcRect GetMinMaxSizes() const { return m_minMax; }
    void SetScrollWindowStep(int step) { m_scrollStep = step; }
    int GetScrollWindowStep() const { return m_scrollStep; }
    const char *GetToolTipText() const { return m_toolTip; }

protected:
    RcWidget *m_parentWidget = nullptr;
    int m_toolBarResource = -1;
    int m_menuResource = -1;
    RcRect m_padding{0, 0, 0, 0};
    RcRect m_scrollSize{1, 0, 0, 0};
    RcRect m_minMax{0, 0, 0, 0};
    int m_scrollStep = 0;
    char *m_toolTip = nullptr;   // from the kernel allocator
};

// A widget whose window is a plain framework control window (kind 11).
class RC_API RcWidgetCWnd : public RcWidget {
public:
    RcWidgetCWnd();
    ~RcWidgetCWnd() override;
    virtual RtStatus OnTimer();   // 0; widgets override it
    RtStatus EnableTimer(int on);
    // Style bits of the control window: 16 takes dropped entities, 17
    // paints the background.
    RtStatus EnableAcceptDragDrop(int on) { return ModifyStyle(on ? 0 : 0x10000, on ? 0x10000 : 0); }
    RtStatus EnableAutoPaint(int on) { return ModifyStyle(on ? 0 : 0x20000, on ? 0x20000 : 0); }
};

// A window that holds widgets in a layout: the base of frames, dialogs and
// container widgets. Its handler part (first base) reacts to the updates
// of its widgets; its container part is the RcBaseWnd half of its window
// (a frame's, a dialog's, or a container widget's of base kind 12 or 13).
class RC_API RcContainerWindow : public RcHandler, public virtual RcBaseWindow {
public:
    explicit RcContainerWindow(uint16_t kind = 0);
    ~RcContainerWindow() override;

    // The status bar shown (show non-zero) or hidden; null without window
    // (no notice) or when the window has none.
    RcStatusBar *StatusBar(int show);
    // The tool bar of the id shown or hidden (RFM_ToolBar) and the tool bar
    // of the id (RFM_GetToolBar); the tool-bar objects come with the tool
    // bars, until then null.
    RcToolBar *ToolBar(int id, int show, int flat);
    RcToolBar *FindToolBar(int id);
    // The container's menu (RFM_Menu); notice 8029 without window.
    RtStatus Menu(int id, int show);
    // Questions answered by the window (value ids 5 to 10); 0 or null
    // without window (notice 8029) or when the window does not answer.
    RtEntityRef *GetEntity() const override;
    RtEntityRef *GetSelectedEntity() const override;
    int IsAutoRendering() const;
    int IsEntityModified() const;
    int IsOpenGLPreviewing() const;
    uint32_t GetEntityViewMode() const;
    // 1 unless the container part's preview has update rendering turned
    // off (1 without container part); 0 without window (notice 8029).
    int IsUpdateRendering() const;
    // The managed widgets of the kind in the container's layout, at most
    // capacity; 0 without window (notice 8029), array or container part.
    unsigned FindManagedWidget(uint16_t kind, RcWidget **out, unsigned capacity) const;
    // Relative pane widths of the status bar: the block {count + 1, widths}
    // through control 0x20002.
    RtStatus SetStatusBarSpacing(const int *widths, unsigned count);
    // The saved split history and placement of the container id applied;
    // 0x40000002 with a negative id or without data handler.
    RtStatus ApplySavedAppData();
    // Hands the layout and placement to the data handler before the window
    // goes (nothing with a negative container id).
    RtStatus OnPreDestroyWindow() override;
    // The layout as a history tree (the caller's; null without container
    // part), and a history applied to the layout (it stays the caller's; 0
    // for null or without container part). Notice 8029 without window.
    virtual RcContainerHistory *GetContainerHistory();
    virtual RtStatus SetContainerHistory(RcContainerHistory *history);

    int32_t GetContainerID() const { return m_containerId; }
    void SetContainerID(int32_t id) { m_containerId = id; }
    int GetCanAddWidgets() const { return m_canAddWidgets; }
    void SetCanAddWidgets(int on) { m_canAddWidgets = on; }

protected:
    uint32_t question(uint32_t valueId, const char *operation) const;
    // The RcBaseWnd half of the window, or null.
    RcBaseWnd *containerPart() const;
    int32_t m_containerId = -1;
    int m_canAddWidgets = 1;
};

// A widget that is itself a container: it sits in its parent's layout and
// holds widgets in a split layout of its own. Its layout operations work on
// the container half (RcBaseWnd) of its window: a window container's (base
// kind 12) or a property-page container's (base kind 13). Without window
// they raise notice 8026 ("RcWidgetContainer::<operation>") and answer
// 0x40000082.
class RC_API RcWidgetContainer : public RcWidget, public RcContainerWindow {
public:
    explicit RcWidgetContainer(uint16_t kind = 12);
    ~RcWidgetContainer() override;

    using RcWidget::AddWidget;
    // Both widgets must be registered with the application (0x40000082
    // otherwise, the layout unchanged).
    virtual RtStatus ReplaceWidget(RcWidget *oldWidget, RcWidget *newWidget, int redraw);
    virtual RtStatus RemoveWidget(RcWidget *widget, int redraw, int hideOnly);
    virtual RtStatus RemoveAllWidgets(int mode, int redraw);
    virtual RtStatus SetDropZone(RcWidget *widget, RcWidget *dropZone);
    virtual RtStatus ModifyWidgetPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add);
    // Refused (0x40000082) while the container cannot add widgets. With
    // style bit 18 the widget's tool bar is shown first (flat with bit 26 in
    // a window container, never in a page container).
    virtual RtStatus AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw, double split);
    RtStatus ReDraw(int repaint) override;
    RtStatus ReDrawWidget(RcWidget *widget, int redraw);
    // Moves the window unless it is a property-page container (placed by
    // its sheet); 0x40000082 without window (no notice).
    RtStatus MoveWindow(int x, int y, int width, int height, int repaint) const override;
    void Reset() override;

private:
    // The container half of the window; notice 8026 and null without window.
    RcBaseWnd *mixin(const char *operation) const;
};

struct RtUserButtonConf;
class RcDialogWnd;

// A framework dialog; style bit 0x10 makes it modeless. Its window is the
// dialog made by the create function registered for its kind (the basic
// kind 600): a modeless dialog gets it at Create and is registered then; a
// modal one only has its dialog object prepared at Create, and SetActive
// runs it to its end. The parent it was created with is where its update
// messages go.
//
// Style bits: 0x10 modeless, 0x20 top-most, 0x40 resizable, 0x80 movement
// disabled, 0x100 auto-delete (the object is deleted when its window goes),
// 0x40000 a widget added brings its tool bar, 0x400000 its menu, 0x4000000
// passed on when such a tool bar is made, 0x80000 a status bar.
//
// Every operation from SetActive to ReDrawWidget raises notice 8028
// ("RcDialogWindow::<operation>") and answers 0x40000082 while the object
// has no window object.
class RC_API RcDialogWindow : public RcContainerWindow {
public:
    explicit RcDialogWindow(uint16_t kind = 600);
    // A dialog whose window object still exists leaves the application's
    // registry and forgets the window (which stays); a modal dialog object
    // that never ran is freed.
    ~RcDialogWindow() override;

    static constexpr uint64_t STYLE_MODELESS = 0x10, STYLE_TOP_MOST = 0x20, STYLE_RESIZABLE = 0x40,
                              STYLE_NO_MOVE = 0x80, STYLE_AUTO_DELETE = 0x100;
    static constexpr uint32_t CONTROL_MODAL_WIDGETS = 0x40000, CONTROL_BUTTONS = 0x40001,
                              CONTROL_USER_BUTTON = 0x40002, CONTROL_BUTTON_SPACING = 0x40003;

    RtStatus SetActive(int active, int second) override;
    RtStatus ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus ModifyControl(uint32_t id, void *value, int flag) override;
    void Reset() override;

    // The layout of the dialog's widgets, carried out by its window.
    virtual RtStatus AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw, double split);
    virtual RtStatus RemoveWidget(RcWidget *widget, int redraw, int hideOnly);
    virtual RtStatus ReplaceWidget(RcWidget *oldWidget, RcWidget *newWidget, int redraw);
    virtual RtStatus RemoveAllWidgets(int mode, int redraw);
    virtual RtStatus SetDropZone(RcWidget *widget, RcWidget *dropZone);
    virtual RtStatus ModifyWidgetPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add);
    RtStatus ReDraw(int flag);
    RtStatus ReDrawWidget(RcWidget *widget, int flag);

    // Names the dialog with the title (an empty one: message 8107's text),
    // adds the style and makes the window through the kind's create
    // function (notice 8019 and 0x40000100 without one). A modeless dialog
    // then gets its debug entity, is registered, takes its whole style and
    // the application's font. A failure raises notice 8009 and leaves no
    // window. A dialog that has its window object answers 0 at once.
    virtual RtStatus Create(WcWnd *parent, const char *title, uint64_t style);
    // A modal dialog's widgets, added while it initialises: 0 here.
    virtual RtStatus AddModalWidgets();

    RtStatus MakeTopMost(int on);
    RtStatus EnableResizing(int on);
    RtStatus DisableMovement(int on);
    RtStatus EnableAutoDelete(int on);
    RtStatus SetModalWidgetFunc(RtStatus (*function)(RcDialogWindow *dialog));
    RtStatus SetButtonConf(uint32_t flags);
    RtStatus SetUserButtonConf(RtUserButtonConf *conf);
    // The spacings as the block {count + 1, spacings}; 0x40000006 when the
    // block cannot be allocated.
    RtStatus SetButtonSpacing(const int *spacings, unsigned count);

    WcWnd *GetOriginalParent() const { return m_parent; }
    WcWnd *GetParentWnd() const { return m_parent; }
    void SetParentWnd(WcWnd *parent) { m_parent = parent; }

protected:
    // Notice 8028 for the operation when there is no window object.
    bool hasDialogWindow(const char *operation) const;
    // The window's dialog half, or null.
    RcDialogWnd *dialogWnd() const;
    bool isModeless() const { return (m_style & STYLE_MODELESS) != 0; }

    WcWnd *m_parent = nullptr;

private:
    RtStatus styleBit(uint64_t bit, int on) { return ModifyStyle(on ? 0 : bit, on ? bit : 0); }
    // Set while a modal run is under way: the destructor marks it, so that
    // the run knows not to touch the object afterwards.
    bool *m_deletedMark = nullptr;
};

// A framework frame window: a top-level (or, with style 0x8, child) window
// with caption, tool bars, menu and status bar holding widgets in a split
// layout. Its window is made by the create function of its kind (800: the
// basic frame); the layout operations go to that window's RcBaseWnd part.
// Without window each reports notice 8027 and answers 0x40000082.
class RC_API RcFrameWindow : public RcContainerWindow {
public:
    // Style bits through ModifyStyle ((0, bit) on, (bit, 0) off).
    static constexpr uint64_t STYLE_TOP_MOST = 0x10, STYLE_RESIZABLE = 0x20, STYLE_AUTO_DELETE = 0x40,
                              STYLE_NO_MOVE = 0x80, STYLE_WIDGET_TOOLBARS = 0x40000, STYLE_WIDGET_MENUS = 0x400000,
                              STYLE_FLAT_TOOLBARS = 0x4000000;
    // Control of the tool-bar docking sides (SetToolBarDocking).
    static constexpr uint32_t CONTROL_TOOLBAR_DOCKING = 0x30000;

    explicit RcFrameWindow(uint16_t kind = 800);
    // A frame whose window still exists leaves the application's registry
    // and forgets the window (the window itself stays).
    ~RcFrameWindow() override;

    virtual RtStatus ReplaceWidget(RcWidget *oldWidget, RcWidget *newWidget, int redraw);
    virtual RtStatus RemoveWidget(RcWidget *widget, int redraw, int hideOnly);
    virtual RtStatus RemoveAllWidgets(int mode, int redraw);
    virtual RtStatus SetDropZone(RcWidget *widget, RcWidget *dropZone);
    virtual RtStatus ModifyWidgetPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add);
    // 0x40000002 when the frame takes no widgets; with style 0x40000 the
    // widget's tool bar is shown (flat with 0x4000000), with 0x400000 its
    // menu.
    virtual RtStatus AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw, double split);
    virtual RtStatus CustomiseWidgets();
    virtual RtStatus UpdateWidgets();
    // Makes the window through the create function of the kind (notice 8020
    // and 0x40000100 without one), its debug entity, registers the frame
    // and applies its style; a null or empty title becomes the text of
    // message 8108. A frame that has a window answers 0 and changes only
    // its name. A failure gives notice 8001 and leaves no window.
    virtual RtStatus Create(WcWnd *parent, const char *title, uint64_t style);
    // Called when the frame's window is about to close; does nothing.
    virtual RtStatus OnClose();
    void Reset() override;

    // The window that receives the frame's updates.
    void SetOwnerWnd(WcWnd *owner);
    RtStatus ReDraw(int flag);
    RtStatus ReDrawWidget(RcWidget *widget, int flag);

    RtStatus MakeTopMost(int on) { return setBit(STYLE_TOP_MOST, on); }
    RtStatus EnableResizing(int on) { return setBit(STYLE_RESIZABLE, on); }
    RtStatus EnableAutoDelete(int on) { return setBit(STYLE_AUTO_DELETE, on); }
    RtStatus DisableMovement(int on) { return setBit(STYLE_NO_MOVE, on); }
    // Docking flags of the frame's tool bars: bit 0 left, 1 right, 2 top,
    // 3 bottom, 4 dynamic bars.
    RtStatus SetToolBarDocking(uint32_t flags) {
        return ModifyControl(CONTROL_TOOLBAR_DOCKING, (void *)(uintptr_t)flags, 0);
    }

private:
    RtStatus setBit(uint64_t bit, int on) { return ModifyStyle(on ? 0 : bit, on ? bit : 0); }
    // The window's RcBaseWnd part, or null with notice 8027 for the
    // operation.
    RcBaseWnd *framePart(const char *operation) const;
};

#endif
