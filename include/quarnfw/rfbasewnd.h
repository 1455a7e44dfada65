/*
 * rfbasewnd.h - the class-framework half of every framework container
 * window (container widget, frame, dialog).
 *
 * RcBaseMgr keeps the window's 64-bit style word and kind and owns the
 * companions around its client area: tool-bar manager, menu manager,
 * status bar and the split-tree layout (RcWndMgr). RcBaseWnd adds what all
 * containers share: the window's entity, selection, session and session
 * view, the hand-over of child widgets' update messages to the window's
 * handler (RcHandler) or, with style bit 25, on to the parent, tool-bar and
 * status-bar updates, preview commands and the apply-changes question.
 * RcCWndContainer is the window of a container widget (base kind 12).
 */
#ifndef QUARN_RFBASEWND_H
#define QUARN_RFBASEWND_H

#include <cstdint>

#include "quarn/risesman.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfmsg.h"
#include "quarnwincls.h"

class RcWndMgr;
class RcStatusBar;
class RcBar;
class RcToolBar;
class RcToolBarMgr;
class RcMenuMgr;
class RcHandler;
class RcWidget;
class RcBaseWindow;

// Style bits of a container window's style word.
enum : uint64_t {
    RC_BWSTYLE_VISIBLE = 0x1,
    RC_BWSTYLE_PROPORTIONAL = 0x10000,
    RC_BWSTYLE_TOOLBARS = 0x40000,
    RC_BWSTYLE_STATUSBAR = 0x80000,
    RC_BWSTYLE_OUTLINES = 0x100000,
    RC_BWSTYLE_MENUS = 0x400000,
    RC_BWSTYLE_MENUBAR = 0x800000,
    RC_BWSTYLE_NO_PARENT_NOTIFY = 0x1000000,
    RC_BWSTYLE_PASS_UP = 0x2000000,
    RC_BWSTYLE_SHARED_PREVIEW = 0x8000000,
    RC_BWSTYLE_TITLES = 0x10000000,
    RC_BWSTYLE_AUTO_PAINT = 0x40000000
};

class RC_API RcBaseMgr {
public:
    RC_KERNEL_ALLOCATION
    RcBaseMgr(uint64_t style, uint32_t type);
    RcBaseMgr(const RcBaseMgr &) = delete;
    RcBaseMgr &operator=(const RcBaseMgr &) = delete;
    virtual ~RcBaseMgr();

    virtual RtStatus UpdateToolBars(RcToolBar *bar) = 0;
    virtual RtStatus ArrangeToolBars(WnRect *client, int flag);
    virtual WcWnd *Window() = 0;
    virtual RtStatus ReDraw(int flag) = 0;
    virtual RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add);
    virtual RtStatus RFM_ModifyControl(uint32_t id, void *value, int passOn);

    RtStatus InitBaseMgr();
    uint64_t Style() const { return m_style; }
    void SetStyle(uint64_t style) { m_style = style; }
    uint32_t GetType() const { return m_type; }
    uint32_t GetStatusBarConfig() const { return m_statusConfig; }
    int GetParentNotify() const { return m_parentNotify; }
    RcWndMgr *GetWndMgr() const { return m_wndMgr; }
    RcStatusBar *GetStatusBar() const { return m_statusBar; }
    RcToolBarMgr *GetToolBarMgr() const { return m_toolBarMgr; }
    const int *GetStatusBarSpacing() const { return m_spacing; }

    RcBar *ShowToolBar(int id, int unused);
    RcBar *FindToolBar(int id);
    RtStatus GetToolBar(int id, RcBar **out);
    RtStatus ShowMenu(int id, int unused);
    RcStatusBar *ShowStatusBar(int show);
    RcStatusBar *ReCreateStatusBar();
    RtStatus ArrangeStatusBar(WnRect *client);

    // The widths of the status bar's panes for a client width (pane 0
    // first), as ArrangeStatusBar sets them; answers the pane count. A
    // spacing array without a positive weight sum or with fewer weights than
    // panes is not used (the widths without array apply).
    static unsigned PaneWidths(uint32_t config, const int *spacing, int width, int *out, unsigned capacity);
    // The indicator ids of the configuration's panes (pane 0 first, its id
    // 0); answers the pane count.
    static unsigned PaneIndicators(uint32_t config, uint32_t *out, unsigned capacity);

protected:
    uint64_t m_style;
    uint32_t m_type;
    uint32_t m_statusConfig = 7;
    int m_parentNotify = 1;
    RcWndMgr *m_wndMgr = nullptr;
    RcStatusBar *m_statusBar = nullptr;
    RcToolBarMgr *m_toolBarMgr = nullptr;
    RcMenuMgr *m_menuMgr = nullptr;
    int *m_spacing = nullptr;   // kernel allocator; element 0 holds the length
};

class RC_API RcBaseWnd : public RcBaseMgr, public RcMsgMap {
public:
    RcBaseWnd(uint64_t style, uint32_t kind);
    ~RcBaseWnd() override;

    // RcBaseMgr's table, completed.
    RtStatus UpdateToolBars(RcToolBar *bar) override;
    WcWnd *Window() override = 0;
    RtStatus ReDraw(int flag) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int passOn) override;
    virtual RtStatus OnSplitter(uint32_t id, long delta);
    virtual RtStatus BaseWndOnParentNotify(WnWParam wParam, WnLParam lParam);
    virtual RtStatus UpdateStatusBar();
    virtual RtStatus RePaint();
    virtual RtStatus ReDrawWidget(RcWidget *widget, int flag);

    // The framework messages every container answers the same way.
    RtStatus RFM_SetActive(int active, int flag) override;
    RtStatus RFM_SelectEntity(RtEntityRef *list, RtMessageValue window) override;
    RtStatus RFM_SelectEntity(RtEntity *entity, RtMessageValue window) override;
    RtStatus RFM_SetEntity(RtEntityRef *list, int flag) override;
    RtStatus RFM_SetEntity(RtEntity *entity, int flag) override;
    RtStatus RFM_DeleteEntity(RtEntity *entity, const char *name) override;
    RtStatus RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue window) override;
    RtStatus RFM_UpdateSelectEntity(RtEntityRef *list, RtMessageValue window) override;
    RtStatus RFM_UpdateDeleteEntity(RtEntityRef *list) override;
    RtStatus RFM_UpdateCutEntity(RtEntityRef *list) override;
    RtStatus RFM_SetSession(RtEntity *session, int flag) override;
    RtStatus RFM_SetSessionView(RtEntity *view, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_EntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_UpdateMessage(uint32_t a, intptr_t b) override;
    RtStatus RFM_UpdateEntityChanged(RtEntity *entity, uint32_t code) override;
    RtStatus RFM_UpdateNewEntity(RtEntity *entity, RtEntityMask mask, void *value) override;
    RtStatus RFM_UpdateSaveEntity(RtEntity *entity, void *value) override;
    RtStatus RFM_UpdateAddEntity(RtEntity *parent, RtEntity *entity) override;
    RtStatus RFM_UpdateMoveEntity(RtEntity *entity, RtEntity *other) override;
    RtStatus RFM_UpdateLinkEntity(RtEntity *entity, RtEntity *other) override;
    RtStatus RFM_DestroyWidget(void *widgetWindow) override;
    RtStatus RFM_UpdatePreview(uint32_t flags) override;
    RtStatus RFM_GetValue(uint32_t id, RtData *value) override;
    RtStatus RFM_StatusBar(int show, RcStatusBar **bar) override;
    RtStatus RFM_ToolBar(int id, int show, RcBar **bar) override;
    RtStatus RFM_GetToolBar(int id, RcBar **bar) override;
    RtStatus RFM_Menu(int id, int show) override;
    RtStatus RFM_ProcessIdle() override;
    RtStatus RFM_Refresh(uint32_t bits, uint32_t value) override;
    RtStatus RFM_EntityUserMsg(uint32_t id, RtEntityRef *list, RtMessageValue b, RtMessageValue c) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    int GetAutoRender() const { return m_autoRender; }
    void SetAutoRender(int on) { m_autoRender = on; }
    uint32_t GetEntityViewMode() const { return m_viewMode; }
    void SetEntityViewMode(uint32_t mode) { m_viewMode = mode; }
    uint32_t GetPreviewPercentSize() const { return m_percentSize; }
    int GetOpenGLPreviewing() const { return m_openGL; }
    void SetGroupHandler(RcHandler *handler) { m_groupHandler = handler; }
    RtEntity *GetSession() const { return m_session; }
    RtEntity *GetSessionView() const { return m_sessionView; }
    RtEntityRef *GetEntity() const { return m_entity; }
    RtEntityRef *GetSelectedEntity() const { return m_selected; }
    void *GetSelectWindow() const { return m_selectWindow; }
    void SetSelectWindow(void *window) { m_selectWindow = window; }
    int CouldEntityBeChanged() const { return m_mayHaveChanged; }
    int IsChangeQuestionOff() const { return m_questionOff; }

    RtEntityRef *SetSelectedEntity(RtEntity *entity);
    RtEntityRef *SetSelectedEntity(RtEntityRef *list);
    RtEntityRef *SetEntity(RtEntity *entity);
    RtEntityRef *SetEntity(RtEntityRef *list);

    RtStatus AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw, double split);
    RtStatus RemoveWidget(RcWidget *widget, int redraw, int hideOnly);
    RtStatus ReplaceWidget(RcWidget *oldWidget, RcWidget *newWidget, int redraw);
    RtStatus RemoveAllWidgets(int mode, int redraw);
    RtStatus SetDropZone(RcWidget *widget, RcWidget *dropZone);
    RtStatus ModifyWidgetPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add);
    unsigned FindManagedWidget(uint16_t type, RcWidget **out, unsigned max) const;
    RtStatus PreSetActive();
    RtStatus InitBase();

    RcHandler *GetHandler();
    RcHandler *GetSubGroupHandler();

    // Preview operations on the first visible preview widget of the layout;
    // 2 (or 0) while the layout holds none.
    RtStatus SetUpdateMethod(uint32_t method);
    RtStatus DisableUpdateRender(int disable);
    uint32_t GetUpdateMethod(RtEntity **view);
    int IsUpdateRenderDisabled();
    RtStatus SetOpenGLPreviewing(int on, int query);
    RtStatus IsViewMethodEnabled(uint32_t command);
    RtStatus ProcessViewCommand(RcToolBar &bar, uint32_t command);
    RtStatus ProcessPreviewPercentSizeCommand(uint32_t command);
    RtStatus ProcessRadiosityCommand(uint32_t command, RcToolBar &bar);

    int HasEntityChanged();
    RtStatus CheckEntityChanged();
    // What every container does when its window is closed, before the
    // window goes: it lays out nothing more, renders nothing more, may ask
    // whether to apply changes, and shows no entity.
    void PrepareClose();
    // Answers a tool tip's text request (TTN_NEEDTEXT) of the window's bars
    // and controls: the part of the command's text after its first newline
    // (at most what the request holds), the tip raised without activation.
    // 1 when the request names a command, else 0.
    static WnResult ToolTipText(WnLParam lParam);
    // WM_PAINT of a container window: the face filled when asked, the
    // status bar and tool bars placed, and the layout's decorations painted
    // in what is left.
    WnResult PaintContainer(bool fillFace);
    // A command's prompt (its text up to the first newline) in the status
    // bar's message pane; nothing without status bar or for id 0.
    void ShowPromptText(uint32_t id);

protected:
    RcWidget *FindPreview() const;

    uint32_t m_savedRenderer = 0;
    int m_openGL = 0;
    int m_autoRender = 1;
    uint32_t m_viewMode = 5;
    int m_questionOff = 0;
    RcHandler *m_groupHandler = nullptr;
    RcHandler *m_ownHandler = nullptr;
    int m_mayHaveChanged = 0;
    RtEntityRef *m_entity = nullptr;
    RtEntityRef *m_selected = nullptr;
    void *m_selectWindow = nullptr;
    RtEntity *m_session = nullptr;
    RtEntity *m_sessionView = nullptr;
    uint32_t m_percentSize = 100;
};

// The window of a container widget (base kind 12): a child window with
// the mixin, laying out its widgets while it is active.
class RC_API RcCWndContainer : public WcWnd, public RcBaseWnd {
public:
    RC_KERNEL_ALLOCATION
    explicit RcCWndContainer(uint64_t style = 0x261);
    ~RcCWndContainer() override;

    WcWnd *Window() override { return this; }
    RtStatus ReDraw(int repaint) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus InitWidget();
    void SetForwardCommands(int on) { m_forwardCommands = on; }
    // While set, the end of the window (a creation that failed) leaves the
    // object to whoever is creating it.
    void SetInCreate(int on) { m_inCreate = on; }

    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    // Tool-bar drop-downs and tool-tip texts (OnNotifyMessage); the rest
    // goes to the class framework.
    bool OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) override;
    void PostNcDestroy() override;

    WnResult OnCreateMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnPaintMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnEraseBkgndMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnParentNotifyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSetFocusMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnCloseMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnNotifyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSetMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnPopMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnEnterIdleMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    int m_forwardCommands = 0;
    int m_autoPaint = 0;
    uint32_t m_trackedMessage = 0;
    uint32_t m_shownMessage = 0;
    int m_inCreate = 0;
};

/* The create function of kind 12 (a container widget): the widget's window
 * becomes a new RcCWndContainer child of parent. */
RC_API RtStatus RfCreateContainerWindow(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                        uint32_t controlId);

/* The RcBaseWnd part of a registered framework container's window (a
 * dialog's, a frame's, or a widget's of base kind 12 or 13), or null. */
RC_API RcBaseWnd *RfBaseWndFromWinObject(WcWnd *window);

#endif
