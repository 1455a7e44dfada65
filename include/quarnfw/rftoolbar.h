/*
 * rftoolbar.h - tool bars and the status bar of framework windows.
 *
 * CToolBarEx is a tool bar of the class framework with a flat look (buttons
 * without borders until the mouse is over them, the hot button). RcBar is
 * the framework's tool bar: it serves one window (the handled window),
 * turns a click on a button into a call of that window's handler
 * (RcHandler::OnButtonPress) and runs tool tips and fly-by status texts
 * itself. RcToolBar is the handle through which handlers and programs see a
 * bar: a wrapper of an existing bar, or a stand-alone bar that it makes from
 * a tool-bar resource through its own manager.
 *
 * A tool-bar manager (RcToolBarMgr) makes the bars of one window from
 * tool-bar resources on first request, keeps them by resource id, gives
 * them the standard check and drop-down styles and places them: a frame
 * window's manager (RcFrameTBM) makes dockable bars, the managers of
 * container widgets (RcWidgetTBM) and dialogs (RcDialogTBM) merge all their
 * bars into one. RcStatusBar is a window's status bar.
 */
#ifndef QUARN_RFTOOLBAR_H
#define QUARN_RFTOOLBAR_H

#include <cstdint>

#include "quarn/ribase.h"
#include "quarnfw/rfbase.h"
#include "quarnfw/rfgenlist.h"
#include "quarnwincls.h"
#include "wcbars.h"

class RcBar;
class RcToolBar;
class RcToolBarMgr;
class RcToolBarPrivateMgr;

/* Replaces the handler call of a button press: (handled window, bar,
 * command id). */
typedef RtStatus (*RcButtonPressFunc)(WcWnd *window, RcBar *bar, uint32_t command);

/* Kinds of window a bar serves (RcBar::SetType). */
enum : uint32_t { RC_BAR_NONE = 0, RC_BAR_FRAME = 1, RC_BAR_WIDGET = 2, RC_BAR_DIALOG = 4 };

/* A tool bar with the flat look and a hot button. */
class RC_API CToolBarEx : public WcToolBar {
    WC_DECLARE_DYNAMIC(CToolBarEx)
public:
    RC_KERNEL_ALLOCATION
    CToolBarEx();
    ~CToolBarEx() override;

    void SetFlatLook(int on);
    int IsFlatLook() const { return m_flatLook; }
    void GetSizes(WnSize &button, WnSize &image) const;
    /* The bar shows button texts. */
    int HasButtonText() const;
    /* The parent given at creation, while it is a window; else null. */
    WcWnd *GetParentFrame() const;
    /* The index of the button under the mouse, -1 when none. */
    int GetHotButton() const { return m_hotButton; }
    /* Image offsets inside a button, recomputed after size changes. */
    void CalculateOffset();
    int GetImageOffsetX() const { return m_xOffset; }
    int GetImageOffsetY() const { return m_yOffset; }

    void OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler) override;

    WnResult OnMouseMoveMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnTimerMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSysColorChangeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizesMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnNcPaintMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    /* Hot tracking: the button under a client point becomes the hot one;
     * the 250 ms timer forgets it once the mouse has left the bar. */
    void TrackHot(WnPoint point);
    void HotTimer();
    void ReadColours();
    int ButtonAt(WnPoint point, bool pressableOnly) const;

    int m_flatLook = 1;
    int m_xOffset = 0;
    int m_yOffset = 0;
    WnColour m_faceColour = 0;
    WnColour m_highlightColour = 0;
    WnColour m_shadowColour = 0;
    WnColour m_lightColour = 0;
    int m_hotButton = -1;
    uintptr_t m_hotTimer = 0;
    WcDWordArray m_styleCopy;
    int m_ownImageList = 0;
    WnFont m_textFont = nullptr;
    mutable WnWindow m_parentFrame = nullptr;
};

/* The framework's tool bar. */
class RC_API RcBar : public CToolBarEx {
public:
    RC_KERNEL_ALLOCATION
    RcBar(WcWnd *window, uint32_t type, const WcString *name, RcToolBarMgr *manager);
    ~RcBar() override;

    /* The hidden owner window ("Bar Window") of all bars: made at start-up,
     * destroyed at the end. 0, 0x40000006 or 0x40000002. */
    static RtStatus InitialiseToolBars();
    static RtStatus TerminateToolBars();

    void SetWnd(WcWnd *window) { m_window = window; }
    WcWnd *GetWnd() const { return m_window; }
    void SetType(uint32_t type) { m_type = type; }
    uint32_t GetType() const { return m_type; }
    void SetName(const char *name) { m_name = name ? name : ""; }
    const char *Name() const { return m_name.GetString(); }
    RcToolBarMgr *GetManager() const { return m_manager; }
    void SetRcToolBar(RcToolBar *bar) { m_toolBar = bar; }
    RcToolBar *GetRcToolBar() const { return m_toolBar; }
    void SetButtonPressFunc(RcButtonPressFunc func) { m_pressFunc = func; }
    void SetDynamic(int on) { m_dynamic = on; }
    int IsDynamic() const { return m_dynamic; }
    int IsPressed() const { return m_pressed; }
    uint32_t GetPressedId() const { return m_pressedId; }
    int HasMoved() const { return m_moved; }

    /* The handled window, else the owning handle's, else null. */
    WcWnd *GetHandledWindow();
    /* Lends the hidden window to the handled window as owner while the bar
     * processes a message, and gives the old owner back. */
    void StartFrameWnd();
    void EndFrameWnd();
    /* The bar's own pre-translation of one of its messages (tool tips,
     * fly-by texts), with the hidden owner lent. */
    RtStatus ProcessMessage(uint32_t message, WnWParam wParam, WnLParam lParam);

    // Mouse, non-client mouse and key messages: the second delivery of a
    // message that the bar's own pre-translation sent back is dropped;
    // the others get their handling and then ProcessMessage.
    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;
    bool PreTranslateMessage(WnMessage *msg) override;
    void PostNcDestroy() override;
    void OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler) override;

    WnResult OnBarTimerMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnMoveMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnGetDlgCodeMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    /* State shared by all bars. */
    static WcWnd *m_frame_wnd;
    static WnWindow m_old_owner;
    static WnWindow m_old_parent;
    static int m_in_pretranslate;
    static WnWindow m_tooltip_ctrl;
    static WnWindow m_pLastHit;
    static int m_nLastHit;
    static WnToolInfo m_lastInfo;
    static int m_nLastStatus;

protected:
    WnResult OnLButtonDown(WnWParam wParam, WnLParam lParam);
    WnResult OnLButtonUp(WnWParam wParam, WnLParam lParam);
    WnResult OnLButtonDblClk(WnWParam wParam, WnLParam lParam);
    /* Delivers a finished press of the button of id. */
    RtStatus DeliverPress(uint32_t id);
    /* The index of the tool under a client point, -1 when none; fills
     * info with the tool's record. */
    int ToolHitTest(WnPoint point, WnToolInfo *info) const;
    void RelayToolTip(const WnMessage &msg);
    void CancelToolTips(bool keys);
    void SetStatusText(int hit);
    /* Drops the bar of a floating bar's frame's system menu. */
    void RemoveCloseBox();
    /* The first of the message's window and its parents that asks for
     * tool tips, null when none does. */
    static WnWindow ToolTipOwner(WnWindow window);

    WcWnd *m_window;
    uint32_t m_type;
    WcString m_name;
    RcToolBarMgr *m_manager;
    RcToolBar *m_toolBar = nullptr;
    int m_dynamic = 0;
    int m_moved = 0;
    int m_pressed = 0;
    uint32_t m_pressedId = 0;
    RcButtonPressFunc m_pressFunc = nullptr;
};

/* The handle of a tool bar: a wrapper of an existing bar, or a stand-alone
 * bar made from a tool-bar resource. */
class RC_API RcToolBar {
public:
    RC_KERNEL_ALLOCATION
    /* Wraps an existing bar (RcBar*, or null for an empty wrapper). */
    explicit RcToolBar(void *bar);
    RcToolBar(const RcToolBar &other);
    /* A stand-alone tool bar of the resource id; it has no bar until
     * Create. */
    explicit RcToolBar(uint32_t id);
    RcToolBar &operator=(const RcToolBar &) = delete;
    virtual ~RcToolBar();
    /* The window a stand-alone bar serves; null here. */
    virtual WcWnd *GetHandledWindow();
    /* Makes the stand-alone bar as a child of parent (WcWnd*). 2 when it
     * has a bar already. */
    virtual RtStatus Create(void *parent);

    RcBar *GetWindow() const { return m_bar; }
    uint32_t GetId() const { return m_id; }
    RtStatus SetFlatLook(int on);
    /* 0x40000002 without bar. */
    RtStatus SetButtonPressFunc(RcButtonPressFunc func);

    /* Buttons by command id (0 or -1 answers for a missing bar or button). */
    int GetButtonCount() const;
    uint32_t GetButtonID(int index) const;   /* 0 for a separator or none */
    int HasButton(uint32_t id) const;
    int IsButtonEnabled(uint32_t id) const;
    int IsButtonChecked(uint32_t id) const;
    int IsButtonPressed(uint32_t id) const;
    RtStatus EnableButton(uint32_t id, int enable = 1);
    RtStatus CheckButton(uint32_t id, int check = 1);
    RtStatus PressButton(uint32_t id, int press = 1);

protected:
    int m_ownsManager;
    uint32_t m_id;
    RcToolBarPrivateMgr *m_manager;
    RcBar *m_bar;
};

/* The bars of one window, by resource id. Record slots: resource id, bar,
 * shown flag, bar window handle. */
class RC_API RcToolBarMgr : public RcGenListHdlr {
public:
    RC_KERNEL_ALLOCATION
    RcToolBarMgr();
    RcToolBarMgr(const RcToolBarMgr &) = delete;
    RcToolBarMgr &operator=(const RcToolBarMgr &) = delete;

    /* A new bar of the tool-bar resource id, or null. */
    virtual RcBar *NewToolBar(int id) = 0;
    virtual RtStatus ShowControlBar(RcBar *bar, int show);
    /* Places the bars; client becomes the rectangle left over. */
    virtual RtStatus ArrangeToolBars(WnRect *client, int flag);
    virtual RtStatus SetToolBarDocking(uint32_t flags);
    virtual ~RcToolBarMgr();

    RtStatus Init(WcWnd *window, uint32_t kind);
    WcWnd *GetWnd() const { return m_window; }
    uint32_t GetKind() const { return m_kind; }
    /* The bar of id; a record whose bar window is gone is dropped. */
    RcBar *FindToolBar(int id);
    /* The bar of id, made on first request (merged into the first bar
     * for the kinds other than frames). */
    RcBar *ShowToolBar(int id);
    /* The pop-up menu that shows and hides the bars. */
    RtStatus OnToolBarMenu();
    /* Gives the buttons of a bar of the id the standard check, checked and
     * drop-down styles. */
    static void SetStandardStyles(RcBar *bar, int id);

protected:
    /* Appends the buttons of bar (a separator first) to first, with bar's
     * images; answers whether it went through. */
    bool MergeInto(RcBar *first, RcBar *bar);
    /* Makes a bar of the type and style for the manager's window and loads
     * the resource; null (nothing left) on failure. */
    RcBar *MakeBar(int id, uint32_t type, uint32_t windowStyle, uint32_t barStyle);

    WcWnd *m_window = nullptr;
    uint32_t m_kind = 0;
};

/* The manager of a frame window: dockable bars (implemented with the
 * frame window). Docking flags: bit 0 left, 1 right, 2 top, 3 bottom,
 * 4 dynamic bars. */
class RC_API RcFrameTBM : public RcToolBarMgr {
public:
    RC_KERNEL_ALLOCATION
    RcFrameTBM();
    ~RcFrameTBM() override;
    RcBar *NewToolBar(int id) override;
    RtStatus ShowControlBar(RcBar *bar, int show) override;
    RtStatus ArrangeToolBars(WnRect *client, int flag) override;
    RtStatus SetToolBarDocking(uint32_t flags) override;
    uint32_t GetDockingFlags() const { return m_docking; }

protected:
    uint32_t m_docking = 0;
};

/* The manager of a container widget's window: one merged bar. */
class RC_API RcWidgetTBM : public RcToolBarMgr {
public:
    RC_KERNEL_ALLOCATION
    RcWidgetTBM();
    ~RcWidgetTBM() override;
    RcBar *NewToolBar(int id) override;
    RtStatus ArrangeToolBars(WnRect *client, int flag) override;
};

/* The manager of a dialog window: one merged bar. */
class RC_API RcDialogTBM : public RcToolBarMgr {
public:
    RC_KERNEL_ALLOCATION
    RcDialogTBM();
    ~RcDialogTBM() override;
    RcBar *NewToolBar(int id) override;
    RtStatus ArrangeToolBars(WnRect *client, int flag) override;
};

/* The manager a stand-alone RcToolBar owns. */
class RC_API RcToolBarPrivateMgr : public RcToolBarMgr {
public:
    RC_KERNEL_ALLOCATION
    RcToolBarPrivateMgr();
    ~RcToolBarPrivateMgr() override;
    RcBar *NewToolBar(int id) override;
};

/* A window's status bar, with a window that may be shown in pane 0. */
class RC_API RcStatusBar : public WcStatusBar {
public:
    RC_KERNEL_ALLOCATION
    explicit RcStatusBar(int embeddedWidth = 150, uint32_t config = 7);
    ~RcStatusBar() override;

    uint32_t GetConfig() const { return m_config; }
    int GetEmbeddedWidth() const { return m_embeddedWidth; }
    WcWnd *GetEmbeddedWindow() const { return m_embedded; }
    int IsEmbeddedShown() const { return m_embeddedShown; }
    /* The window shown (or not) in pane 0 after its text. */
    void SetEmbeddedWindow(WcWnd *window, int show);
    /* The pane of a configuration bit: the configured panes before it
     * (bit 0x8: the first of its two); 0 for a bit not configured. */
    static int PaneOfBit(uint32_t config, uint32_t bit);

    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnLButtonDownMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    void PlaceEmbedded();

    WcWnd *m_embedded = nullptr;
    int m_embeddedWidth;
    int m_embeddedShown = 0;
    uint32_t m_config;
};

#endif
