// Control bars and frame windows of the class framework.
//
// A WcControlBar is a child window along an edge of its parent (tool bar,
// status bar, or a bar of the program's own) that the parent places with
// RepositionBars: every bar of the id range is asked for its size
// (WM_SIZEPARENT) and takes its strip off the parent's client rectangle,
// in z-order; what is left goes to the window of the left-over id or back
// to the caller.
//
// A WcFrameWnd is a top-level (or child) window that holds control bars
// along its edges, a menu bar and the status-bar prompts of commands. Bars
// may dock: EnableDocking on the frame makes its dock bars (one per side,
// ids 0xE81B top, 0xE81C left, 0xE81D right, 0xE81E bottom), DockControlBar
// puts a bar into one of them (bars of one dock bar stand in rows; a bar
// docked at a rectangle joins the row it falls into), FloatControlBar puts
// it into a small floating frame of its own (WcMiniDockFrameWnd). The
// frame's RecalcLayout places dock bars and plain bars around the client
// area.
#ifndef QUARN_PLATFORM_WIN_CLS_WCBARS_H
#define QUARN_PLATFORM_WIN_CLS_WCBARS_H

#include <vector>

#include "wccoll.h"
#include "wcgdi.h"
#include "wcmenu.h"
#include "wcwnd.h"

class WcFrameWnd;
class WcDockBar;
class WcMiniDockFrameWnd;

// Control-bar styles (the low word of a bar's window style gives them at
// creation; the bar keeps them as its bar style).
enum : uint32_t {
    WC_CBRS_NOALIGN = 0x0, WC_CBRS_FLOATING = 0x1, WC_CBRS_SIZE_FIXED = 0x2, WC_CBRS_SIZE_DYNAMIC = 0x4,
    WC_CBRS_HIDE_INPLACE = 0x8, WC_CBRS_TOOLTIPS = 0x10, WC_CBRS_FLYBY = 0x20, WC_CBRS_FLOAT_MULTI = 0x40,
    WC_CBRS_BORDER_3D = 0x80,
    WC_CBRS_BORDER_LEFT = 0x100, WC_CBRS_BORDER_TOP = 0x200, WC_CBRS_BORDER_RIGHT = 0x400,
    WC_CBRS_BORDER_BOTTOM = 0x800, WC_CBRS_BORDER_ANY = 0xF00,
    WC_CBRS_ALIGN_LEFT = 0x1000, WC_CBRS_ALIGN_TOP = 0x2000, WC_CBRS_ALIGN_RIGHT = 0x4000,
    WC_CBRS_ALIGN_BOTTOM = 0x8000, WC_CBRS_ALIGN_ANY = 0xF000,
    WC_CBRS_ORIENT_HORZ = WC_CBRS_ALIGN_TOP | WC_CBRS_ALIGN_BOTTOM,
    WC_CBRS_ORIENT_VERT = WC_CBRS_ALIGN_LEFT | WC_CBRS_ALIGN_RIGHT,
    WC_CBRS_ORIENT_ANY = WC_CBRS_ORIENT_HORZ | WC_CBRS_ORIENT_VERT,
    WC_CBRS_GRIPPER = 0x400000,
    WC_CBRS_ALL = 0x0040FFFF
};

// Layout modes of CalcDynamicLayout.
enum : uint32_t {
    WC_LM_STRETCH = 0x01, WC_LM_HORZ = 0x02, WC_LM_MRUWIDTH = 0x04, WC_LM_HORZDOCK = 0x08,
    WC_LM_VERTDOCK = 0x10, WC_LM_LENGTHY = 0x20, WC_LM_COMMIT = 0x40
};

// Window ids of the frame's parts.
enum : uint32_t {
    WC_IDW_TOOLBAR = 0xE800, WC_IDW_STATUS_BAR = 0xE801, WC_IDW_CONTROLBAR_FIRST = 0xE800,
    WC_IDW_CONTROLBAR_LAST = 0xE8FF, WC_IDW_DOCKBAR_TOP = 0xE81B, WC_IDW_DOCKBAR_LEFT = 0xE81C,
    WC_IDW_DOCKBAR_RIGHT = 0xE81D, WC_IDW_DOCKBAR_BOTTOM = 0xE81E, WC_IDW_DOCKBAR_FLOAT = 0xE81F,
    WC_IDW_PANE_FIRST = 0xE900
};

// Framework window messages of bars and frames.
enum : uint32_t {
    WC_WM_SIZEPARENT = 0x0361, WC_WM_SETMESSAGESTRING = 0x0362, WC_WM_IDLEUPDATECMDUI = 0x0363,
    WC_WM_POPMESSAGESTRING = 0x0375
};

// Idle prompt of the status bar (text id), and the first system-command
// prompt id (0xEF00 + (SC_x - 0xF000) / 16).
enum : uint32_t { WC_IDS_IDLEMESSAGE = 0xE001, WC_IDS_SCFIRST = 0xEF00 };

// RepositionBars modes.
enum : uint32_t { WC_REPOS_DEFAULT = 0, WC_REPOS_QUERY = 1, WC_REPOS_EXTRA = 2 };

// What WM_SIZEPARENT carries (lParam): the rectangle still free, in the
// parent's client coordinates, which each bar shrinks by its strip; with
// hdwp null the bars only report (query mode).
struct WcSizeParentParams {
    void *hdwp;          // non-null: the bars move (repos mode)
    WnRect rect;         // still free
    WnSize sizeTotal;    // sum of the bars' sizes in query mode
    bool stretch;
};

class WC_API WcControlBar : public WcWnd {
    WC_DECLARE_DYNAMIC(WcControlBar)
public:
    WcControlBar();
    ~WcControlBar() override;

    // The bar's size along its edge: stretch fills the whole edge, horz
    // tells the orientation. The base answers the borders only.
    virtual WnSize CalcFixedLayout(bool stretch, bool horz);
    // Size for a dynamic bar (WC_CBRS_SIZE_DYNAMIC) given one length and a
    // WC_LM_* mode; the base answers CalcFixedLayout.
    virtual WnSize CalcDynamicLayout(int length, uint32_t mode);
    // Command-UI update of the bar's items (from the frame's idle update).
    virtual void OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler);
    // The bar's own drawing of its borders, then DoPaint.
    virtual void DoPaint(WcDC *dc);
    bool PreTranslateMessage(WnMessage *msg) override;
    void PostNcDestroy() override;   // deletes the object when m_bAutoDelete

    uint32_t GetBarStyle() const { return m_dwStyle; }
    void SetBarStyle(uint32_t style);
    // Docking sides allowed (WC_CBRS_ALIGN_* bits); the frame must have
    // docking enabled for the side (WcFrameWnd::EnableDocking).
    void EnableDocking(uint32_t dockStyle);
    bool IsFloating() const;
    bool IsDockBar() const { return m_bDockBar; }
    // Shows or hides the bar at the next idle time (RecalcLayout follows).
    void DelayShow(bool show);
    bool IsVisible() const;
    WcFrameWnd *GetDockingFrame() const;
    // Border sizes inside the bar (cx left/right, cy top/bottom).
    void SetBorders(int left = 0, int top = 0, int right = 0, int bottom = 0);
    // Where the bar started a drag (dock/float); the frame's docking code
    // runs it. True when the bar moved.
    bool StartDrag(WnPoint screenPoint);

    uint32_t m_dwStyle;             // bar style (WC_CBRS_*)
    uint32_t m_dwDockStyle;         // sides the bar may dock on
    WcFrameWnd *m_pDockSite;        // frame that docks the bar, or null
    WcDockBar *m_pDockBar;          // dock bar holding the bar, or null
    bool m_bAutoDelete;             // PostNcDestroy deletes the object
    int m_cxLeftBorder, m_cxRightBorder, m_cyTopBorder, m_cyBottomBorder;
    int m_nDelayedShow;             // 0 none, 1 show, 2 hide pending

    WnResult OnSizeParent(WnWParam wParam, WnLParam lParam);
    WnResult OnIdleUpdateCmdUI(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    bool m_bDockBar = false;
};

class WC_API WcFrameWnd : public WcWnd {
    WC_DECLARE_DYNCREATE(WcFrameWnd)
public:
    WcFrameWnd();
    ~WcFrameWnd() override;

    using WcWnd::Create;
    // A frame of the framework's window class with the title, window
    // style, rectangle (empty: the layer's default place), parent (owner
    // of a top-level frame) and menu resource (0: none; a child frame's
    // control id instead); ex style last.
    virtual bool Create(const char *title, uint32_t style, const WnRect &rect, WcWnd *parent = nullptr,
                        uintptr_t menuId = 0, uint32_t exStyle = 0);
    // A frame from its frame resource: the menu of the id (and the string
    // of the id as title when there is one); style as given.
    virtual bool LoadFrame(uint32_t resourceId, uint32_t style, WcWnd *parent);
    virtual void ActivateFrame(int showCommand = -1);

    // Places the control bars and dock bars around the client area and the
    // window of WC_IDW_PANE_FIRST in what is left.
    virtual void RecalcLayout(bool notify = true);
    // The id's prompt in the status bar (text up to the first newline);
    // 0xE001 the idle prompt.
    virtual void GetMessageString(uint32_t id, WcString &text) const;
    void SetMessageText(const char *text);
    void SetMessageText(uint32_t id);
    WcWnd *GetMessageBar() const;   // the child of id 0xE801, or null

    // Docking.
    void EnableDocking(uint32_t dockStyle);
    void DockControlBar(WcControlBar *bar, uint32_t dockBarId = 0, const WnRect *rect = nullptr);
    void FloatControlBar(WcControlBar *bar, WnPoint point, uint32_t style = WC_CBRS_ALIGN_TOP);
    void ShowControlBar(WcControlBar *bar, bool show, bool delay);
    WcControlBar *GetControlBar(uint32_t id) const;
    WcDockBar *GetDockBar(uint32_t dockBarId) const;
    // Marks the layout for the next idle update (WM_IDLEUPDATECMDUI).
    void DelayRecalcLayout(bool notify = true);
    // Runs the pending DelayShow changes and lays the frame out again.
    void RecalcNow();
    // The frame's list of bars: a bar enters it when it is docked or
    // floated; entries whose windows are gone are dropped on the way.
    void AddControlBar(WcControlBar *bar);
    void RemoveControlBar(WcControlBar *bar);
    std::vector<WcControlBar *> LiveControlBars();

    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    bool PreTranslateMessage(WnMessage *msg) override;
    void PostNcDestroy() override;   // deletes the object

    // The status-bar prompt ids: the tracked one and the one last shown.
    uint32_t m_nIDTracking;
    uint32_t m_nIDLastMessage;
    WcPtrList m_listControlBars;    // all bars of the frame (docked or floating)
    bool m_bInRecalcLayout;
    bool m_bLayoutPending = false;  // DelayRecalcLayout was asked

    WnResult OnSetMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnPopMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnIdleUpdateCmdUI(WnWParam wParam, WnLParam lParam);
    WnResult OnMenuSelectMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnEnterIdleMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnCloseMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()
};

// A frame side's row holder: the bars docked on one side, in rows.
class WC_API WcDockBar : public WcControlBar {
    WC_DECLARE_DYNAMIC(WcDockBar)
public:
    explicit WcDockBar(bool floating = false);
    ~WcDockBar() override;
    using WcWnd::Create;
    bool Create(WcWnd *parent, uint32_t style, uint32_t id);
    // Lays the docked bars out in their rows (each keeps its place along
    // its row unless the bar before it reaches past) and answers the dock
    // bar's size: 0 by 0 without shown bars, 32767 along with stretch.
    WnSize CalcFixedLayout(bool stretch, bool horz) override;
    // Puts the bar in at the rectangle (screen coordinates; null: a new
    // row at the end) and makes the bar a child of this dock bar. A
    // rectangle whose top (left on a vertical dock bar) falls into a row
    // joins that row at its place along it.
    void DockControlBar(WcControlBar *bar, const WnRect *rect = nullptr);
    bool RemoveControlBar(WcControlBar *bar);
    int GetDockedCount() const;
    // The bars in order, rows separated by null entries.
    WcPtrArray m_arrBars;
    bool m_bFloating;
};

// The small frame around a floating bar: caption, no system menu needed.
class WC_API WcMiniDockFrameWnd : public WcWnd {
    WC_DECLARE_DYNCREATE(WcMiniDockFrameWnd)
public:
    WcMiniDockFrameWnd();
    ~WcMiniDockFrameWnd() override;
    using WcWnd::Create;
    bool Create(WcWnd *parent, uint32_t barStyle);
    void RecalcLayout(bool notify = true);
    void PostNcDestroy() override;   // deletes the object
    WcDockBar m_wndDockBar;
    int m_nPendingShow = 0;          // a DelayShow of the floating bar

    // Closing hides the floating bars instead of destroying them.
    WnResult OnCloseMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()
};

class WC_API WcToolBar : public WcControlBar {
    WC_DECLARE_DYNAMIC(WcToolBar)
public:
    WcToolBar();
    ~WcToolBar() override;
    using WcWnd::Create;
    // A tool-bar control child of parent with the window and bar style.
    bool Create(WcWnd *parent, uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WC_CBRS_ALIGN_TOP,
                uint32_t id = WC_IDW_TOOLBAR);
    bool CreateEx(WcWnd *parent, uint32_t ctrlStyle, uint32_t style, const WnRect &borders, uint32_t id);
    // Buttons and bitmap of the tool-bar resource (searched along the
    // resource chain); false when there is none.
    bool LoadToolBar(uintptr_t resourceId);
    bool LoadBitmap(uintptr_t resourceId);
    bool SetButtons(const uint32_t *ids, int count);   // null ids: count separators
    void SetSizes(WnSize button, WnSize image);
    void SetHeight(int height);

    int CommandToIndex(uint32_t id) const;
    uint32_t GetItemID(int index) const;
    void GetItemRect(int index, WnRect *rect) const;
    uint32_t GetButtonStyle(int index) const;   // TBBS_* / TBSTYLE_* | state << 16
    void SetButtonStyle(int index, uint32_t style);
    void GetButtonInfo(int index, uint32_t &id, uint32_t &style, int &image) const;
    void SetButtonInfo(int index, uint32_t id, uint32_t style, int image);
    int GetCount() const;
    // Button texts: the layer's tool bar shows none; answers false.
    bool SetButtonText(int index, const char *text);
    // The tool-bar control window (this bar).
    WnWindow GetToolBarCtrl() const { return m_hWnd; }

    WnSize CalcFixedLayout(bool stretch, bool horz) override;
    WnSize CalcDynamicLayout(int length, uint32_t mode) override;
    void OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler) override;

    WnSize m_sizeButton;
    WnSize m_sizeImage;
    WnBitmap m_hbmImageWell;       // the loaded bitmap (owned), or null
    uintptr_t m_nResourceId;       // the loaded resource, 0 when none

    WC_DECLARE_MESSAGE_MAP()
};

// Pane styles of a status bar.
enum : uint32_t {
    WC_SBPS_NORMAL = 0x0000, WC_SBPS_NOBORDERS = 0x0100, WC_SBPS_POPOUT = 0x0200, WC_SBPS_OWNERDRAW = 0x1000,
    WC_SBPS_DISABLED = 0x04000000, WC_SBPS_STRETCH = 0x08000000
};

class WC_API WcStatusBar : public WcControlBar {
    WC_DECLARE_DYNAMIC(WcStatusBar)
public:
    WcStatusBar();
    ~WcStatusBar() override;
    using WcWnd::Create;
    bool Create(WcWnd *parent, uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WC_CBRS_ALIGN_BOTTOM,
                uint32_t id = WC_IDW_STATUS_BAR);
    // The panes, one per indicator (0: a pane without text); each text
    // other than pane 0's is the string of the indicator id.
    bool SetIndicators(const uint32_t *ids, int count);
    void SetPaneInfo(int index, uint32_t id, uint32_t style, int width);
    void GetPaneInfo(int index, uint32_t &id, uint32_t &style, int &width) const;
    bool SetPaneText(int index, const char *text, bool update = true);
    WcString GetPaneText(int index) const;
    void GetItemRect(int index, WnRect *rect) const;
    int CommandToIndex(uint32_t id) const;
    int GetCount() const;

    WnSize CalcFixedLayout(bool stretch, bool horz) override;
    void OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler) override;

    // WM_SIZE: the panes are laid out again in the new width.
    WnResult OnSizeBar(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    struct Pane {
        uint32_t id;
        uint32_t style;
        int width;
        WcString text;
    };
    std::vector<Pane> m_panes;
    // The layer's parts from the panes (right edges; a stretching pane
    // takes what the others leave of the client width).
    void UpdateAllPanes();
};

#endif
