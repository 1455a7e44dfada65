// Window objects over the window layer's windows.
//
// A WcWnd stands for one window (m_hWnd). The thread that owns the window
// keeps a permanent map from window to object; a window whose procedure is
// the framework's (a window created through Create/CreateEx, or one taken
// over with SubclassWindow) has its messages dispatched into the object's
// message map: WindowProc -> OnWndMsg (map entries, WM_COMMAND through
// OnCommand and the command route, WM_NOTIFY through OnNotify) -> else
// DefWindowProc, which calls the procedure the window had before (the
// layer's default procedure for the framework's own class).
//
// Ways an object and a window meet:
// - Create/CreateEx: the object receives the window's messages from
//   WM_NCCREATE on (a class whose procedure is not the framework's is
//   subclassed when creation returns); deleting the object destroys the
//   window.
// - SubclassWindow: the window's procedure is replaced by the framework's,
//   the old one becomes DefWindowProc's; UnsubclassWindow puts it back.
//   Deleting the object destroys the window.
// - Attach: the object only stands for the window (queries, sends,
//   FromHandlePermanent, the command route); the window's procedure is not
//   changed, and deleting the object leaves the window alone. Detach ends it.
// - FromHandle: for a window without an object, a temporary plain WcWnd
//   that the thread frees at its next idle time (WcWinThread::OnIdle); do not
//   keep it.
//
// When a framework window receives WM_NCDESTROY the object lets go of it
// (m_hWnd becomes null) and PostNcDestroy runs once; a class whose objects
// live on the heap on their own overrides it with `delete this`, so that the
// object is freed exactly once however the window ends (its parent
// destroyed, DestroyWindow on the object, or WnDestroyWindow from anyone).
// An object deleted while its window lives destroys the window without
// PostNcDestroy.
#ifndef QUARN_PLATFORM_WIN_CLS_WCWND_H
#define QUARN_PLATFORM_WIN_CLS_WCWND_H

#include "wccmdtarget.h"
#include "wcstring.h"

class WcMenu;
class WcDataExchange;

// The class name of the framework's default window class (registered on
// first use, procedure WcWndProc).
#define WC_WND_CLASS "WcWindow"

class WC_API WcWnd : public WcCmdTarget {
    WC_DECLARE_DYNCREATE(WcWnd)
public:
    WcWnd();
    ~WcWnd() override;
    WcWnd(const WcWnd &) = delete;
    WcWnd &operator=(const WcWnd &) = delete;

    WnWindow m_hWnd;

    // Creation. className null: the framework's default class. Create makes
    // a child (WS_CHILD added) with the control id; CreateEx's idOrMenu is
    // the child id or a top-level window's menu. False on failure; when
    // the window's creation failed after its WM_NCCREATE reached the
    // object, PostNcDestroy has run (a self-deleting object is gone).
    virtual bool Create(const char *className, const char *windowName, uint32_t style, const WnRect &rect,
                        WcWnd *parent, uint32_t id, void *createParams = nullptr);
    bool CreateEx(uint32_t exStyle, const char *className, const char *windowName, uint32_t style,
                  int32_t x, int32_t y, int32_t width, int32_t height, WnWindow parent, uintptr_t idOrMenu,
                  void *createParams = nullptr);
    bool CreateEx(uint32_t exStyle, const char *className, const char *windowName, uint32_t style,
                  const WnRect &rect, WcWnd *parent, uint32_t id, void *createParams = nullptr);
    // May change the creation arguments; false stops the creation (and
    // PostNcDestroy runs).
    virtual bool PreCreateWindow(WnCreateParams &cs);
    virtual bool DestroyWindow();

    // Handle maps.
    static WcWnd *FromHandle(WnWindow window);            // null for null
    static WcWnd *FromHandlePermanent(WnWindow window);   // null when none
    bool Attach(WnWindow window);
    WnWindow Detach();
    bool SubclassWindow(WnWindow window);
    bool SubclassDlgItem(uint32_t id, WcWnd *parent);
    WnWindow UnsubclassWindow();

    // Messages.
    virtual WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam);
    virtual bool OnWndMsg(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result);
    virtual WnResult DefWindowProc(uint32_t message, WnWParam wParam, WnLParam lParam);
    // DefWindowProc with the message being handled.
    WnResult Default();
    virtual bool OnCommand(WnWParam wParam, WnLParam lParam);
    virtual bool OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result);
    // A notice (WM_NOTIFY, WM_COMMAND) or colour request (WM_CTLCOLOR*) this
    // window sent to its parent, offered back to it before the parent: true
    // consumes it (the parent's map never sees it) with *result as the
    // answer; false (the default) leaves it to the parent.
    virtual bool OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result);
    // This window, its parents that have objects, then the application.
    bool RouteCmdMsg(uint32_t id, int code, void *extra, WcCmdHandlerInfo *info) override;
    // Called for every message of the message loop before it is translated
    // and dispatched, from the message's window up through its parents; true
    // eats the message.
    virtual bool PreTranslateMessage(WnMessage *msg);
    // Asks the windows from msg's window up to stop (included) in turn.
    static bool WalkPreTranslateTree(WnWindow stop, WnMessage *msg);
    virtual void PostNcDestroy();

    // Data exchange between the object's members and its window's controls
    // (wcdialog.h): UpdateData runs DoDataExchange (which does nothing
    // here) with a fresh exchange; false when a value failed to validate
    // (the user was told and the control has the focus).
    virtual void DoDataExchange(WcDataExchange *dx);
    bool UpdateData(bool saveAndValidate = true);
    // The window a modal window of parent should be owned by: parent's
    // top-level window, or without parent the thread's main window; null
    // when there is none.
    static WcWnd *GetSafeOwner(WcWnd *parent = nullptr);

    // ------- modal loop on the window
    // The layer's modal loop on this existing window (WnRunModalLoop; flags
    // WN_MLF_*, WN_MLF_SHOWONIDLE shows the window), with the thread's
    // pre-translation as its message filter, until EndModalLoop; the window
    // stays and the owner is left as it is. Answers EndModalLoop's result,
    // -1 without a window, when a loop runs on it already or when the
    // test's time limit ended it.
    intptr_t RunModalLoop(uint32_t flags = 0);
    // Ends the loop running on the window with the result (once the
    // message being handled is done); nothing when none runs.
    void EndModalLoop(intptr_t result);
    // True while a loop runs on the window and has not been ended.
    bool ContinueModal() const;
    // ------- end of modal loop on the window

    // The window.
    WnWindow GetSafeHwnd() const { return m_hWnd; }
    operator WnWindow() const { return m_hWnd; }
    bool IsWindow() const;
    WnResult SendMessage(uint32_t message, WnWParam wParam = 0, WnLParam lParam = 0) const;
    bool PostMessage(uint32_t message, WnWParam wParam = 0, WnLParam lParam = 0) const;
    bool ShowWindow(int command);   // answers whether it was visible
    bool IsWindowVisible() const;
    bool MoveWindow(int32_t x, int32_t y, int32_t width, int32_t height, bool repaint = true);
    bool MoveWindow(const WnRect &rect, bool repaint = true);
    bool SetWindowPos(WnWindow insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
    void GetClientRect(WnRect *rect) const;
    void GetWindowRect(WnRect *rect) const;
    void SetWindowText(const char *text);
    void GetWindowText(WcString &text) const;
    int GetWindowText(char *buffer, int size) const;
    int GetWindowTextLength() const;
    bool EnableWindow(bool enable = true);   // answers whether it was disabled
    bool IsWindowEnabled() const;
    uintptr_t SetTimer(uintptr_t id, uint32_t elapseMs, WnTimerProc procedure = nullptr);
    bool KillTimer(uintptr_t id);
    WcWnd *GetParent() const;
    WcWnd *SetParent(WcWnd *parent);
    WcWnd *GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    uint32_t GetStyle() const;
    uint32_t GetExStyle() const;
    bool ModifyStyle(uint32_t remove, uint32_t add, uint32_t swpFlags = 0);
    void Invalidate(bool erase = true);
    void UpdateWindow();
    WcWnd *SetFocus();
    // A top-level window's menu bar (the old one is not destroyed; a menu
    // given to a window belongs to it: Detach it from its wrapper).
    bool SetMenu(WcMenu *menu);
    WcMenu *GetMenu() const;   // a temporary unless the menu has a wrapper
    bool DrawMenuBar();

    // Places the control bars among the children whose ids lie in
    // idFirst..idLast (each takes its strip off the client rectangle, or
    // rectClient, in z-order; WM_SIZEPARENT), then the child of idLeftOver
    // in what is left. WC_REPOS_QUERY moves nothing and fills rectParam
    // with what is left (without stretch: the bars' total size from 0,0);
    // WC_REPOS_EXTRA shrinks the left-over rectangle further by rectParam's
    // sides.
    void RepositionBars(uint32_t idFirst, uint32_t idLast, uint32_t idLeftOver, uint32_t mode = 0 /* WC_REPOS_DEFAULT */,
                        WnRect *rectParam = nullptr, const WnRect *rectClient = nullptr, bool stretch = true);

    // WM_INITMENUPOPUP (when no map entry takes it): the default processing,
    // then the state update of the pop-up's items through the command route
    // (wcmenu.h). m_bAutoMenuEnable: items no handler covers are disabled.
    virtual void OnInitMenuPopup(WcMenu *popup, uint32_t index, bool sysMenu);
    bool m_bAutoMenuEnable;

    // Default handlers of the message-map entries below: each does the
    // window's default processing of the message being handled.
    int OnCreate(WnCreateParams *cs);
    void OnDestroy();
    void OnClose();
    void OnPaint();
    void OnSize(uint32_t type, int cx, int cy);
    void OnMove(int x, int y);
    void OnTimer(uintptr_t id);
    void OnLButtonDown(uint32_t flags, WnPoint point);
    void OnLButtonUp(uint32_t flags, WnPoint point);
    void OnLButtonDblClk(uint32_t flags, WnPoint point);
    void OnRButtonDown(uint32_t flags, WnPoint point);
    void OnRButtonUp(uint32_t flags, WnPoint point);
    void OnMouseMove(uint32_t flags, WnPoint point);
    void OnKeyDown(uint32_t ch, uint32_t repeat, uint32_t flags);
    void OnKeyUp(uint32_t ch, uint32_t repeat, uint32_t flags);
    void OnChar(uint32_t ch, uint32_t repeat, uint32_t flags);
    void OnShowWindow(bool show, uint32_t status);
    void OnEnable(bool enable);
    void OnSetFocus(WcWnd *oldWnd);
    void OnKillFocus(WcWnd *newWnd);

    WC_DECLARE_MESSAGE_MAP()

private:
    friend struct WcWndAccess;
    enum class Tie : uint8_t { None, Created, Subclassed, Attached, Temporary };
    Tie m_tie;
    bool m_destroying;          // in the destructor: no PostNcDestroy
    WnWindowProc m_superProc;   // the procedure before the framework's, or null
};

// The framework's window procedure: dispatches into the window's object.
WC_API WnResult WcWndProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam);
// A registered class of the framework's procedure with those attributes
// (registered on first use); its name stays valid.
WC_API const char *WcRegisterWndClass(uint32_t classStyle, WnCursor cursor = nullptr, WnBrush background = nullptr,
                                      WnIcon icon = nullptr);
// The window's handle, null for a null object.
inline WnWindow WcGetSafeHwnd(const WcWnd *wnd) { return wnd ? wnd->m_hWnd : nullptr; }
// Frees the calling thread's temporary objects: windows, GDI objects,
// device contexts and menus.
WC_API void WcDeleteTempMap();
// How many temporary window objects the calling thread holds.
WC_API int WcGetTemporaryCount();

// Message-map entries of window messages (in a WcWnd-derived class's map).
#define WC_WND_ENTRY(message, sig, member, type, memberFxn) \
    {(uint32_t)(message), 0, 0, 0, (sig), WC_MSGFN(member, type, &ThisClass::memberFxn)},
#define WC_ON_MESSAGE(message, memberFxn) \
    WC_WND_ENTRY(message, WcSig_lwl, pfn_lwl, WnResult (WcWnd::*)(WnWParam, WnLParam), memberFxn)
#define WC_ON_WM_CREATE() WC_WND_ENTRY(WN_WM_CREATE, WcSig_is, pfn_is, int (WcWnd::*)(WnCreateParams *), OnCreate)
#define WC_ON_WM_DESTROY() WC_WND_ENTRY(WN_WM_DESTROY, WcSig_wnd_vv, pfn_wnd_vv, void (WcWnd::*)(), OnDestroy)
#define WC_ON_WM_CLOSE() WC_WND_ENTRY(WN_WM_CLOSE, WcSig_wnd_vv, pfn_wnd_vv, void (WcWnd::*)(), OnClose)
#define WC_ON_WM_PAINT() WC_WND_ENTRY(WN_WM_PAINT, WcSig_wnd_vv, pfn_wnd_vv, void (WcWnd::*)(), OnPaint)
#define WC_ON_WM_SIZE() WC_WND_ENTRY(WN_WM_SIZE, WcSig_v_uii, pfn_v_uii, void (WcWnd::*)(uint32_t, int, int), OnSize)
#define WC_ON_WM_MOVE() WC_WND_ENTRY(WN_WM_MOVE, WcSig_v_ii, pfn_v_ii, void (WcWnd::*)(int, int), OnMove)
#define WC_ON_WM_TIMER() WC_WND_ENTRY(WN_WM_TIMER, WcSig_v_p, pfn_v_p, void (WcWnd::*)(uintptr_t), OnTimer)
#define WC_ON_WM_LBUTTONDOWN() WC_WND_ENTRY(WN_WM_LBUTTONDOWN, WcSig_v_up, pfn_v_up, void (WcWnd::*)(uint32_t, WnPoint), OnLButtonDown)
#define WC_ON_WM_LBUTTONUP() WC_WND_ENTRY(WN_WM_LBUTTONUP, WcSig_v_up, pfn_v_up, void (WcWnd::*)(uint32_t, WnPoint), OnLButtonUp)
#define WC_ON_WM_LBUTTONDBLCLK() WC_WND_ENTRY(WN_WM_LBUTTONDBLCLK, WcSig_v_up, pfn_v_up, void (WcWnd::*)(uint32_t, WnPoint), OnLButtonDblClk)
#define WC_ON_WM_RBUTTONDOWN() WC_WND_ENTRY(WN_WM_RBUTTONDOWN, WcSig_v_up, pfn_v_up, void (WcWnd::*)(uint32_t, WnPoint), OnRButtonDown)
#define WC_ON_WM_RBUTTONUP() WC_WND_ENTRY(WN_WM_RBUTTONUP, WcSig_v_up, pfn_v_up, void (WcWnd::*)(uint32_t, WnPoint), OnRButtonUp)
#define WC_ON_WM_MOUSEMOVE() WC_WND_ENTRY(WN_WM_MOUSEMOVE, WcSig_v_up, pfn_v_up, void (WcWnd::*)(uint32_t, WnPoint), OnMouseMove)
#define WC_ON_WM_KEYDOWN() WC_WND_ENTRY(WN_WM_KEYDOWN, WcSig_v_uuu, pfn_v_uuu, void (WcWnd::*)(uint32_t, uint32_t, uint32_t), OnKeyDown)
#define WC_ON_WM_KEYUP() WC_WND_ENTRY(WN_WM_KEYUP, WcSig_v_uuu, pfn_v_uuu, void (WcWnd::*)(uint32_t, uint32_t, uint32_t), OnKeyUp)
#define WC_ON_WM_CHAR() WC_WND_ENTRY(WN_WM_CHAR, WcSig_v_uuu, pfn_v_uuu, void (WcWnd::*)(uint32_t, uint32_t, uint32_t), OnChar)
#define WC_ON_WM_SHOWWINDOW() WC_WND_ENTRY(WN_WM_SHOWWINDOW, WcSig_v_bu, pfn_v_bu, void (WcWnd::*)(bool, uint32_t), OnShowWindow)
#define WC_ON_WM_ENABLE() WC_WND_ENTRY(WN_WM_ENABLE, WcSig_v_b, pfn_v_b, void (WcWnd::*)(bool), OnEnable)
#define WC_ON_WM_SETFOCUS() WC_WND_ENTRY(WN_WM_SETFOCUS, WcSig_v_W, pfn_v_W, void (WcWnd::*)(WcWnd *), OnSetFocus)
#define WC_ON_WM_KILLFOCUS() WC_WND_ENTRY(WN_WM_KILLFOCUS, WcSig_v_W, pfn_v_W, void (WcWnd::*)(WcWnd *), OnKillFocus)

#endif
