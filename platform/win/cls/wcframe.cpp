// Frame windows, their dock bars and the small frames of floating bars.
//
// A frame keeps the list of its control bars (docked or floating). Docked
// bars are children of one of the frame's dock bars, which stand along the
// frame's edges and lay their bars out in rows; a floating bar is a child
// of the dock bar inside a WcMiniDockFrameWnd, a pop-up window owned by the
// frame. The frame's RecalcLayout hands its client area to its control
// bars (ids 0xE800 to 0xE8FF, dock bars included) by WM_SIZEPARENT and
// gives what is left to the pane of id 0xE900.
#include <algorithm>
#include <cstring>
#include <vector>

#include "wcapp.h"
#include "wcbars.h"
#include "wcstate.h"

namespace {

constexpr uint32_t WM_ENTERIDLE = 0x0121;
constexpr uint32_t MSGF_MENU = 2;
constexpr int MESSAGE_CAPACITY = 256;
// How far outside an empty dock bar a drop still docks there.
constexpr int DOCK_BAND = 16;

// True when p is the object of a live window of the calling thread; the
// pointer is only compared, never followed, so a bar deleted behind the
// frame's back is simply passed over.
bool isLiveWindowObject(const void *p) {
    return p && wc::threadState().live.count(static_cast<const WcWnd *>(p)) != 0;
}

bool horizontalAlign(uint32_t barStyle) { return (barStyle & WC_CBRS_ORIENT_VERT) == 0; }

// The frame's sides with their dock bars, top and bottom first.
struct DockSide {
    uint32_t side;
    uint32_t id;
};
constexpr DockSide DOCK_SIDES[] = {{WC_CBRS_ALIGN_TOP, WC_IDW_DOCKBAR_TOP},
                                   {WC_CBRS_ALIGN_BOTTOM, WC_IDW_DOCKBAR_BOTTOM},
                                   {WC_CBRS_ALIGN_LEFT, WC_IDW_DOCKBAR_LEFT},
                                   {WC_CBRS_ALIGN_RIGHT, WC_IDW_DOCKBAR_RIGHT}};

// The size a bar wants along a dock bar of that orientation.
WnSize dockedSize(WcControlBar *bar, bool horz, bool floating) {
    // A dynamic bar floating in a small frame takes the size it had there
    // last; docked, the size of its side.
    if ((bar->m_dwStyle & WC_CBRS_SIZE_DYNAMIC) && floating)
        return bar->CalcDynamicLayout(-1, WC_LM_HORZ | WC_LM_MRUWIDTH);
    if (bar->m_dwStyle & WC_CBRS_SIZE_DYNAMIC)
        return bar->CalcDynamicLayout(-1, horz ? (WC_LM_HORZ | WC_LM_HORZDOCK) : WC_LM_VERTDOCK);
    return bar->CalcFixedLayout(false, horz);
}

// Shown, counting a pending DelayShow.
bool showsInLayout(WcControlBar *bar) {
    if (bar->m_nDelayedShow == 1) return true;
    if (bar->m_nDelayedShow == 2) return false;
    return (bar->GetStyle() & WN_WS_VISIBLE) != 0;
}

// The window rectangle of child in its parent's client coordinates.
WnRect rectInParent(WnWindow child) {
    WnRect r{};
    WnGetWindowRect(child, &r);
    WnWindow parent = WnGetParent(child);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    if (parent) {
        WnScreenToClient(parent, &a);
        WnScreenToClient(parent, &b);
    }
    return WnRect{a.x, a.y, b.x, b.y};
}

// A command's state asked before the command runs: only whether some
// update handler disabled it.
class EnabledProbe : public WcCmdUI {
public:
    bool m_enabled = true;
    void Enable(bool on) override {
        m_enabled = on;
        m_bEnableChanged = true;
    }
    void SetCheck(int) override {}
    void SetRadio(bool) override {}
    void SetText(const char *) override {}
};

}   // namespace

// ---------------------------------------------------------------- WcFrameWnd

WC_IMPLEMENT_DYNCREATE(WcFrameWnd, WcWnd)

WC_BEGIN_MESSAGE_MAP(WcFrameWnd, WcWnd)
    WC_ON_MESSAGE(WC_WM_SETMESSAGESTRING, OnSetMessageString)
    WC_ON_MESSAGE(WC_WM_POPMESSAGESTRING, OnPopMessageString)
    WC_ON_MESSAGE(WC_WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
    WC_ON_MESSAGE(WN_WM_MENUSELECT, OnMenuSelectMessage)
    WC_ON_MESSAGE(WM_ENTERIDLE, OnEnterIdleMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
    WC_ON_MESSAGE(WN_WM_CLOSE, OnCloseMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
WC_END_MESSAGE_MAP()

WcFrameWnd::WcFrameWnd() : m_nIDTracking(0), m_nIDLastMessage(0), m_bInRecalcLayout(false) {}

WcFrameWnd::~WcFrameWnd() = default;

bool WcFrameWnd::Create(const char *title, uint32_t style, const WnRect &rect, WcWnd *parent, uintptr_t menuId,
                        uint32_t exStyle) {
    if (m_hWnd) return false;
    WnMenu menu = nullptr;
    if (menuId && !(style & WN_WS_CHILD)) {
        menu = WnLoadMenu(WcGetResourceHandle(), menuId);
        if (!menu) return false;
    }
    const bool empty = rect.right <= rect.left && rect.bottom <= rect.top && rect.left == 0 && rect.top == 0;
    const int32_t x = empty ? WN_CW_USEDEFAULT : rect.left, y = empty ? 0 : rect.top;
    const int32_t cx = empty ? WN_CW_USEDEFAULT : rect.right - rect.left, cy = empty ? 0 : rect.bottom - rect.top;
    const uintptr_t idOrMenu = (style & WN_WS_CHILD) ? (uintptr_t)menuId : (uintptr_t)menu;
    // The object may be gone when creation fails (PostNcDestroy deletes
    // it): only locals are touched after a failure.
    const bool made = CreateEx(exStyle, nullptr, title ? title : "", style, x, y, cx, cy, WcGetSafeHwnd(parent),
                               idOrMenu);
    if (!made && menu && WnIsMenu(menu)) WnDestroyMenu(menu);
    return made;
}

bool WcFrameWnd::LoadFrame(uint32_t resourceId, uint32_t style, WcWnd *parent) {
    // The title is the id's string up to its first newline.
    char text[MESSAGE_CAPACITY] = {};
    WnLoadString(WcGetResourceHandle(), resourceId, text, (int)sizeof text);
    if (char *nl = std::strchr(text, '\n')) *nl = '\0';
    return Create(text, style, WnRect{0, 0, 0, 0}, parent, resourceId, 0);
}

void WcFrameWnd::ActivateFrame(int showCommand) {
    if (!m_hWnd) return;
    if (showCommand == -1) showCommand = WnIsIconic(m_hWnd) ? WN_SW_RESTORE : WN_SW_SHOW;
    ShowWindow(showCommand);
    WnBringWindowToTop(m_hWnd);
}

void WcFrameWnd::RecalcLayout(bool) {
    if (m_bInRecalcLayout || !m_hWnd) return;
    m_bInRecalcLayout = true;
    RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, WC_IDW_PANE_FIRST);
    m_bInRecalcLayout = false;
}

void WcFrameWnd::GetMessageString(uint32_t id, WcString &text) const {
    char buffer[MESSAGE_CAPACITY] = {};
    if (WnLoadString(WcGetResourceHandle(), id, buffer, (int)sizeof buffer) > 0) {
        if (char *nl = std::strchr(buffer, '\n')) *nl = '\0';
        text = buffer;
    } else {
        text = id == WC_IDS_IDLEMESSAGE ? "Ready" : "";
    }
}

WcWnd *WcFrameWnd::GetMessageBar() const { return m_hWnd ? GetDlgItem((int)WC_IDW_STATUS_BAR) : nullptr; }

void WcFrameWnd::SetMessageText(const char *text) {
    if (WcWnd *bar = GetMessageBar()) bar->SetWindowText(text ? text : "");
}

void WcFrameWnd::SetMessageText(uint32_t id) {
    WcString text;
    GetMessageString(id, text);
    SetMessageText((const char *)text);
}

WnResult WcFrameWnd::OnSetMessageString(WnWParam wParam, WnLParam lParam) {
    const uint32_t previous = m_nIDLastMessage;
    const uint32_t id = (uint32_t)wParam;
    if (WcWnd *bar = GetMessageBar()) {
        if (lParam) {
            bar->SetWindowText(reinterpret_cast<const char *>(lParam));
        } else {
            WcString text;
            if (id) GetMessageString(id, text);
            bar->SetWindowText((const char *)text);
        }
    }
    m_nIDLastMessage = m_nIDTracking = id;
    return (WnResult)previous;
}

WnResult WcFrameWnd::OnPopMessageString(WnWParam wParam, WnLParam lParam) {
    return OnSetMessageString(wParam, lParam);
}

WnResult WcFrameWnd::OnMenuSelectMessage(WnWParam wParam, WnLParam lParam) {
    const uint32_t item = WN_LOWORD(wParam), flags = WN_HIWORD(wParam);
    if (flags == 0xFFFF && lParam == 0) {
        // The menu closed: back to the idle prompt.
        m_nIDTracking = WC_IDS_IDLEMESSAGE;
    } else if (item == 0 || (flags & (WN_MF_SEPARATOR | WN_MF_POPUP))) {
        m_nIDTracking = 0;
    } else if (item >= 0xF000) {
        m_nIDTracking = WC_IDS_SCFIRST + ((item - 0xF000) >> 4);
    } else {
        m_nIDTracking = item;
    }
    // The layer's menu loop sends no WM_ENTERIDLE: the prompt follows the
    // selection at once.
    if (m_nIDTracking != m_nIDLastMessage) OnSetMessageString(m_nIDTracking, 0);
    return 0;
}

WnResult WcFrameWnd::OnEnterIdleMessage(WnWParam wParam, WnLParam) {
    if (wParam == MSGF_MENU && m_nIDTracking != m_nIDLastMessage) OnSetMessageString(m_nIDTracking, 0);
    return Default();
}

std::vector<WcControlBar *> WcFrameWnd::LiveControlBars() {
    std::vector<WcControlBar *> bars;
    WcPosition pos = m_listControlBars.GetHeadPosition();
    while (pos) {
        WcPosition at = pos;
        void *p = m_listControlBars.GetNext(pos);
        if (isLiveWindowObject(p)) {
            bars.push_back(static_cast<WcControlBar *>(p));
        } else {
            m_listControlBars.RemoveAt(at);
        }
    }
    return bars;
}

void WcFrameWnd::AddControlBar(WcControlBar *bar) {
    if (bar && !m_listControlBars.Find(bar)) m_listControlBars.AddTail(bar);
}

void WcFrameWnd::RemoveControlBar(WcControlBar *bar) {
    if (WcPosition pos = m_listControlBars.Find(bar)) m_listControlBars.RemoveAt(pos);
}

WnResult WcFrameWnd::OnIdleUpdateCmdUI(WnWParam wParam, WnLParam) {
    if (m_bLayoutPending) RecalcNow();
    for (WcControlBar *bar : LiveControlBars())
        if (bar->m_hWnd) bar->SendMessage(WC_WM_IDLEUPDATECMDUI, wParam, 0);
    return 0;
}

WnResult WcFrameWnd::OnSizeMessage(WnWParam wParam, WnLParam) {
    WnResult r = Default();
    if (wParam != WN_SIZE_MINIMIZED) RecalcLayout();
    return r;
}

WnResult WcFrameWnd::OnCloseMessage(WnWParam, WnLParam) {
    // The object may be gone once the window is.
    DestroyWindow();
    return 0;
}

WnResult WcFrameWnd::OnDestroyMessage(WnWParam, WnLParam) {
    // The small frames of floating bars go with the frame.
    std::vector<WnWindow> minis;
    for (const auto &entry : wc::threadState().permanent) {
        WcMiniDockFrameWnd *mini = WC_DYNAMIC_DOWNCAST(WcMiniDockFrameWnd, entry.second);
        if (mini && WnGetWindow(entry.first, WN_GW_OWNER) == m_hWnd) minis.push_back(entry.first);
    }
    for (WnWindow h : minis)
        if (WnIsWindow(h)) WnDestroyWindow(h);
    return Default();
}

bool WcFrameWnd::OnCommand(WnWParam wParam, WnLParam lParam) {
    const uint32_t id = WN_LOWORD(wParam);
    int code = WN_HIWORD(wParam);
    if (lParam == 0) {
        // A menu or accelerator command: not carried out while an update
        // handler disables it.
        if (id == 0) return false;
        EnabledProbe probe;
        probe.m_nID = id;
        probe.DoUpdate(this, false);
        if (!probe.m_enabled) return true;
        code = WC_CN_COMMAND;
    }
    return RouteCmdMsg(id, code, nullptr, nullptr);
}

bool WcFrameWnd::PreTranslateMessage(WnMessage *msg) { return WcWnd::PreTranslateMessage(msg); }

void WcFrameWnd::PostNcDestroy() { delete this; }

// ------------------------------------------------------------------- docking

void WcFrameWnd::EnableDocking(uint32_t dockStyle) {
    if (!m_hWnd) return;
    // Top and bottom first, so that they span the frame's whole width.
    for (const DockSide &s : DOCK_SIDES) {
        if (!(dockStyle & s.side) || GetDockBar(s.id)) continue;
        auto *dock = new (std::nothrow) WcDockBar(false);
        if (!dock) continue;
        dock->m_bAutoDelete = true;
        if (!dock->Create(this, WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_CLIPSIBLINGS | s.side, s.id)) delete dock;
    }
}

WcDockBar *WcFrameWnd::GetDockBar(uint32_t dockBarId) const {
    if (!m_hWnd) return nullptr;
    WnWindow h = WnGetDlgItem(m_hWnd, (int)dockBarId);
    WcWnd *w = FromHandlePermanent(h);
    return WC_DYNAMIC_DOWNCAST(WcDockBar, w);
}

WcControlBar *WcFrameWnd::GetControlBar(uint32_t id) const {
    auto *self = const_cast<WcFrameWnd *>(this);
    for (WcControlBar *bar : self->LiveControlBars())
        if (bar->m_hWnd && (uint32_t)bar->GetDlgCtrlID() == id) return bar;
    return nullptr;
}

namespace {

// The bar leaves its dock bar (only the dock bar's rows; the bar is
// already a child of its next dock bar); a small frame left empty goes,
// one that still holds bars fits itself to them again.
void leaveDockBar(WcControlBar *bar, WcDockBar *old) {
    if (!old || !isLiveWindowObject(old)) return;
    old->RemoveControlBar(bar);
    if (!old->m_bFloating) return;
    WnWindow miniWindow = WnGetParent(old->m_hWnd);
    if (old->GetDockedCount() == 0) {
        if (miniWindow) WnDestroyWindow(miniWindow);
    } else if (auto *mini = WC_DYNAMIC_DOWNCAST(WcMiniDockFrameWnd, WcWnd::FromHandlePermanent(miniWindow))) {
        mini->RecalcLayout();
    }
}

}   // namespace

void WcFrameWnd::DockControlBar(WcControlBar *bar, uint32_t dockBarId, const WnRect *rect) {
    if (!bar || !bar->m_hWnd || !m_hWnd) return;
    WcDockBar *dock = nullptr;
    if (dockBarId) {
        dock = GetDockBar(dockBarId);
    } else {
        // The first side, in the order top, bottom, left, right, that both
        // the bar and the frame allow.
        for (const DockSide &s : DOCK_SIDES) {
            if (!(bar->m_dwDockStyle & s.side)) continue;
            if ((dock = GetDockBar(s.id)) != nullptr) break;
        }
    }
    if (!dock) return;
    WcDockBar *old = bar->m_pDockBar != dock ? bar->m_pDockBar : nullptr;
    dock->DockControlBar(bar, rect);
    leaveDockBar(bar, old);
    bar->m_pDockSite = this;
    bar->m_pDockBar = dock;
    bar->m_dwStyle = (bar->m_dwStyle & ~(WC_CBRS_ALIGN_ANY | WC_CBRS_FLOATING)) | (dock->m_dwStyle & WC_CBRS_ALIGN_ANY);
    AddControlBar(bar);
    RecalcLayout();
}

void WcFrameWnd::FloatControlBar(WcControlBar *bar, WnPoint point, uint32_t style) {
    if (!bar || !bar->m_hWnd || !m_hWnd) return;
    WcMiniDockFrameWnd *mini = nullptr;
    WcDockBar *old = isLiveWindowObject(bar->m_pDockBar) ? bar->m_pDockBar : nullptr;
    if (old && old->m_bFloating && old->GetDockedCount() == 1)
        mini = WC_DYNAMIC_DOWNCAST(WcMiniDockFrameWnd, WcWnd::FromHandlePermanent(WnGetParent(old->m_hWnd)));
    if (!mini) {
        mini = new (std::nothrow) WcMiniDockFrameWnd;
        if (!mini) return;
        // A failed creation deletes the object (PostNcDestroy).
        if (!mini->Create(this, style)) return;
        mini->m_wndDockBar.DockControlBar(bar, nullptr);
        leaveDockBar(bar, old);
    }
    bar->m_pDockSite = this;
    bar->m_pDockBar = &mini->m_wndDockBar;
    bar->m_dwStyle = (bar->m_dwStyle & ~WC_CBRS_ALIGN_ANY) | (style & WC_CBRS_ALIGN_ANY) | WC_CBRS_FLOATING;
    AddControlBar(bar);
    mini->RecalcLayout();
    mini->SetWindowPos(nullptr, point.x, point.y, 0, 0, WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    if (showsInLayout(bar)) mini->ShowWindow(WN_SW_SHOWNA);
    RecalcLayout();
}

void WcFrameWnd::ShowControlBar(WcControlBar *bar, bool show, bool delay) {
    if (!bar || !bar->m_hWnd) return;
    if (delay) {
        bar->DelayShow(show);
        DelayRecalcLayout();
        return;
    }
    bar->m_nDelayedShow = 0;
    bar->SetWindowPos(nullptr, 0, 0, 0, 0,
                      WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE |
                          (show ? WN_SWP_SHOWWINDOW : WN_SWP_HIDEWINDOW));
    if (bar->m_pDockBar && isLiveWindowObject(bar->m_pDockBar) && bar->m_pDockBar->m_bFloating) {
        if (auto *mini = WC_DYNAMIC_DOWNCAST(WcMiniDockFrameWnd,
                                             WcWnd::FromHandlePermanent(WnGetParent(bar->m_pDockBar->m_hWnd)))) {
            mini->m_nPendingShow = 0;
            mini->RecalcLayout();
            mini->ShowWindow(show ? (int)WN_SW_SHOWNA : (int)WN_SW_HIDE);
        }
    }
    RecalcLayout();
}

void WcFrameWnd::DelayRecalcLayout(bool) { m_bLayoutPending = true; }

void WcFrameWnd::RecalcNow() {
    m_bLayoutPending = false;
    for (WcControlBar *bar : LiveControlBars()) {
        if (!bar->m_nDelayedShow || !bar->m_hWnd) continue;
        ShowControlBar(bar, bar->m_nDelayedShow == 1, false);
    }
    RecalcLayout();
}

// -------------------------------------------------------------- WcControlBar

bool WcControlBar::StartDrag(WnPoint screenPoint) {
    WcFrameWnd *frame = isLiveWindowObject(m_pDockSite) ? m_pDockSite : nullptr;
    if (!frame || !m_hWnd || !frame->m_hWnd) return false;
    WnWindow self = m_hWnd;
    WnRect start{};
    WnGetWindowRect(self, &start);
    WnSetCapture(self);
    WnPoint at = screenPoint;
    bool dropped = false, cancelled = false;
    WnMessage msg{};
    // A simple loop on the capture: the bar follows nothing while it runs;
    // the drop decides where it goes.
    while (!dropped && !cancelled) {
        if (WnGetCapture() != self) {
            cancelled = true;
            break;
        }
        if (!WnGetMessage(&msg, nullptr, 0, 0)) {
            WnPostMessage(nullptr, WN_WM_QUIT, msg.wParam, 0);
            cancelled = true;
            break;
        }
        switch (msg.message) {
        case WN_WM_MOUSEMOVE:
        case WN_WM_LBUTTONUP: {
            WnPoint p{WN_GET_X_LPARAM(msg.lParam), WN_GET_Y_LPARAM(msg.lParam)};
            WnClientToScreen(msg.window ? msg.window : self, &p);
            at = p;
            if (msg.message == WN_WM_LBUTTONUP) dropped = true;
            break;
        }
        case WN_WM_RBUTTONDOWN:
            cancelled = true;
            break;
        case WN_WM_KEYDOWN:
            if (msg.wParam == WN_VK_ESCAPE) cancelled = true;
            break;
        default:
            WnTranslateMessage(&msg);
            WnDispatchMessage(&msg);
            break;
        }
    }
    if (WnGetCapture() == self) WnReleaseCapture();
    if (cancelled || !WnIsWindow(self)) return false;
    const int dx = at.x - screenPoint.x, dy = at.y - screenPoint.y;
    if (dx == 0 && dy == 0) return false;
    WnRect target{start.left + dx, start.top + dy, start.right + dx, start.bottom + dy};
    // Docks on the first allowed side whose dock bar (or, while empty, a
    // band along that edge) holds the drop point; otherwise floats there.
    static const uint32_t ids[] = {WC_IDW_DOCKBAR_TOP, WC_IDW_DOCKBAR_BOTTOM, WC_IDW_DOCKBAR_LEFT,
                                   WC_IDW_DOCKBAR_RIGHT};
    for (uint32_t id : ids) {
        WcDockBar *dock = frame->GetDockBar(id);
        if (!dock || !(m_dwDockStyle & dock->m_dwStyle & WC_CBRS_ALIGN_ANY)) continue;
        WnRect r{};
        dock->GetWindowRect(&r);
        // An empty dock bar has no extent: the band runs along the whole
        // edge of the frame's client area.
        WnRect client{};
        frame->GetClientRect(&client);
        WnPoint lo{client.left, client.top}, hi{client.right, client.bottom};
        WnClientToScreen(frame->m_hWnd, &lo);
        WnClientToScreen(frame->m_hWnd, &hi);
        const uint32_t side = dock->m_dwStyle & WC_CBRS_ALIGN_ANY;
        if (side & WC_CBRS_ORIENT_HORZ) {
            r.left = std::min(r.left, lo.x);
            r.right = std::max(r.right, hi.x);
        } else {
            r.top = std::min(r.top, lo.y);
            r.bottom = std::max(r.bottom, hi.y);
        }
        if (side & WC_CBRS_ALIGN_TOP) r.bottom = std::max(r.bottom, r.top) + DOCK_BAND;
        if (side & WC_CBRS_ALIGN_BOTTOM) r.top = std::min(r.top, r.bottom) - DOCK_BAND;
        if (side & WC_CBRS_ALIGN_LEFT) r.right = std::max(r.right, r.left) + DOCK_BAND;
        if (side & WC_CBRS_ALIGN_RIGHT) r.left = std::min(r.left, r.right) - DOCK_BAND;
        if (at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom) {
            frame->DockControlBar(this, id, &target);
            return true;
        }
    }
    frame->FloatControlBar(this, WnPoint{target.left, target.top},
                           (m_dwStyle & WC_CBRS_ORIENT_VERT) && !(m_dwStyle & WC_CBRS_ORIENT_HORZ)
                               ? WC_CBRS_ALIGN_LEFT
                               : WC_CBRS_ALIGN_TOP);
    return true;
}

// ----------------------------------------------------------------- WcDockBar

WC_IMPLEMENT_DYNAMIC(WcDockBar, WcControlBar)

WcDockBar::WcDockBar(bool floating) : m_bFloating(floating) {
    m_bDockBar = true;
    m_bAutoDelete = false;
}

WcDockBar::~WcDockBar() = default;

bool WcDockBar::Create(WcWnd *parent, uint32_t style, uint32_t id) {
    m_dwStyle = style & WC_CBRS_ALL;
    if (m_bFloating) m_dwStyle |= WC_CBRS_FLOATING;
    const uint32_t windowStyle = (style & 0xFFFF0000u & ~WC_CBRS_GRIPPER) | WN_WS_CHILD | WN_WS_CLIPCHILDREN;
    return WcWnd::Create(nullptr, "", windowStyle, WnRect{0, 0, 0, 0}, parent, id);
}

int WcDockBar::GetDockedCount() const {
    int n = 0;
    for (int i = 0; i < m_arrBars.GetSize(); ++i)
        if (m_arrBars.GetAt(i)) ++n;
    return n;
}

bool WcDockBar::RemoveControlBar(WcControlBar *bar) {
    for (int i = 0; i < m_arrBars.GetSize(); ++i) {
        if (m_arrBars.GetAt(i) != bar) continue;
        m_arrBars.RemoveAt(i);
        // A row left empty goes: no two row ends in a row, none first.
        const bool rowEndHere = i < m_arrBars.GetSize() && !m_arrBars.GetAt(i);
        const bool rowStart = i == 0 || !m_arrBars.GetAt(i - 1);
        if (rowEndHere && rowStart) m_arrBars.RemoveAt(i);
        return true;
    }
    return false;
}

void WcDockBar::DockControlBar(WcControlBar *bar, const WnRect *rect) {
    if (!bar || !m_hWnd) return;
    RemoveControlBar(bar);
    const bool horz = horizontalAlign(m_dwStyle);
    // Where the bar wants to be, in this dock bar's client coordinates.
    WnPoint want{0, 0};
    if (rect) {
        want = WnPoint{rect->left, rect->top};
        WnScreenToClient(m_hWnd, &want);
    }
    if (WnGetParent(bar->m_hWnd) != m_hWnd) WnSetParent(bar->m_hWnd, m_hWnd);
    const WnSize size = dockedSize(bar, horz, m_bFloating);
    int insertAt = -1;
    if (rect) {
        // The row the rectangle's start falls into, by the rows' extents
        // across the dock bar; the bar goes in by its place along the row.
        const int across = horz ? want.y : want.x, along = horz ? want.x : want.y;
        int rowStart = 0;
        for (int i = 0; i <= m_arrBars.GetSize(); ++i) {
            if (i < m_arrBars.GetSize() && m_arrBars.GetAt(i)) continue;
            int lo = 0x7FFFFFFF, hi = -0x7FFFFFFF;
            for (int k = rowStart; k < i; ++k) {
                auto *b = static_cast<WcControlBar *>(m_arrBars.GetAt(k));
                if (!isLiveWindowObject(b) || !b->m_hWnd) continue;
                const WnRect r = rectInParent(b->m_hWnd);
                lo = std::min(lo, horz ? r.top : r.left);
                hi = std::max(hi, horz ? r.bottom : r.right);
            }
            if (lo <= hi && across >= lo && across < hi) {
                insertAt = i;
                for (int k = rowStart; k < i; ++k) {
                    auto *b = static_cast<WcControlBar *>(m_arrBars.GetAt(k));
                    if (!isLiveWindowObject(b) || !b->m_hWnd) continue;
                    const WnRect r = rectInParent(b->m_hWnd);
                    if (along < (horz ? r.left : r.top)) {
                        insertAt = k;
                        break;
                    }
                }
                break;
            }
            rowStart = i + 1;
        }
    }
    if (insertAt < 0) {
        // A new row at the end.
        m_arrBars.Add(bar);
        m_arrBars.Add(nullptr);
        if (!rect) want = WnPoint{0, 0};
    } else {
        m_arrBars.InsertAt(insertAt, bar);
    }
    WnSetWindowPos(bar->m_hWnd, nullptr, horz ? std::max(0, want.x) : 0, horz ? 0 : std::max(0, want.y), size.cx,
                   size.cy, WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    bar->m_pDockBar = this;
}

WnSize WcDockBar::CalcFixedLayout(bool stretch, bool) {
    const bool horz = horizontalAlign(m_dwStyle);
    int rowOffset = 0, longest = 0, rowThickness = 0, along = 0;
    bool rowHasBar = false;
    for (int i = 0; i <= m_arrBars.GetSize(); ++i) {
        auto *bar = i < m_arrBars.GetSize() ? static_cast<WcControlBar *>(m_arrBars.GetAt(i)) : nullptr;
        if (!bar) {
            // End of a row.
            if (rowHasBar) rowOffset += rowThickness;
            rowThickness = 0;
            along = 0;
            rowHasBar = false;
            continue;
        }
        if (!isLiveWindowObject(bar) || !bar->m_hWnd || !showsInLayout(bar)) continue;
        const WnSize size = dockedSize(bar, horz, m_bFloating);
        const WnRect now = rectInParent(bar->m_hWnd);
        // Each bar keeps its place along the row unless the one before it
        // reaches past it.
        const int start = std::max(along, horz ? now.left : now.top);
        const int len = horz ? size.cx : size.cy, thick = horz ? size.cy : size.cx;
        if (horz)
            WnSetWindowPos(bar->m_hWnd, nullptr, start, rowOffset, size.cx, size.cy,
                           WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
        else
            WnSetWindowPos(bar->m_hWnd, nullptr, rowOffset, start, size.cx, size.cy,
                           WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
        along = start + len;
        longest = std::max(longest, along);
        rowThickness = std::max(rowThickness, thick);
        rowHasBar = true;
    }
    if (rowOffset == 0) return WnSize{0, 0};
    const int length = stretch ? 32767 : longest;
    return horz ? WnSize{length, rowOffset} : WnSize{rowOffset, length};
}

// -------------------------------------------------------- WcMiniDockFrameWnd

WC_IMPLEMENT_DYNCREATE(WcMiniDockFrameWnd, WcWnd)

WC_BEGIN_MESSAGE_MAP(WcMiniDockFrameWnd, WcWnd)
    WC_ON_MESSAGE(WN_WM_CLOSE, OnCloseMessage)
WC_END_MESSAGE_MAP()

WcMiniDockFrameWnd::WcMiniDockFrameWnd() : m_wndDockBar(true) {}

WcMiniDockFrameWnd::~WcMiniDockFrameWnd() = default;

bool WcMiniDockFrameWnd::Create(WcWnd *parent, uint32_t barStyle) {
    if (!CreateEx(WN_WS_EX_TOOLWINDOW, nullptr, "", WN_WS_POPUP | WN_WS_CAPTION | WN_WS_SYSMENU | WN_WS_CLIPCHILDREN,
                  0, 0, 0, 0, WcGetSafeHwnd(parent), 0))
        return false;
    const uint32_t align = (barStyle & WC_CBRS_ALIGN_ANY) ? (barStyle & WC_CBRS_ALIGN_ANY) : WC_CBRS_ALIGN_TOP;
    if (!m_wndDockBar.Create(this, WN_WS_CHILD | WN_WS_VISIBLE | align, WC_IDW_DOCKBAR_FLOAT)) {
        DestroyWindow();
        return false;
    }
    return true;
}

void WcMiniDockFrameWnd::RecalcLayout(bool) {
    if (!m_hWnd || !m_wndDockBar.m_hWnd) return;
    const WnSize size = m_wndDockBar.CalcFixedLayout(false, horizontalAlign(m_wndDockBar.m_dwStyle));
    m_wndDockBar.SetWindowPos(nullptr, 0, 0, size.cx, size.cy, WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    // The window is the dock bar's size plus the frame's borders and caption.
    WnRect window{0, 0, size.cx, size.cy};
    WnAdjustWindowRect(&window, GetStyle(), 0);
    SetWindowPos(nullptr, 0, 0, window.right - window.left, window.bottom - window.top,
                 WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
}

WnResult WcMiniDockFrameWnd::OnCloseMessage(WnWParam, WnLParam) {
    // Closing the small frame hides its bars; they stay the frame's.
    std::vector<WcControlBar *> bars;
    for (int i = 0; i < m_wndDockBar.m_arrBars.GetSize(); ++i)
        if (auto *bar = static_cast<WcControlBar *>(m_wndDockBar.m_arrBars.GetAt(i))) bars.push_back(bar);
    for (WcControlBar *bar : bars) {
        if (!isLiveWindowObject(bar)) continue;
        if (isLiveWindowObject(bar->m_pDockSite))
            bar->m_pDockSite->ShowControlBar(bar, false, false);
        else
            bar->ShowWindow(WN_SW_HIDE);
    }
    ShowWindow(WN_SW_HIDE);
    return 0;
}

void WcMiniDockFrameWnd::PostNcDestroy() { delete this; }
