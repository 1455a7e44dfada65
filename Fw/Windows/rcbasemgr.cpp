// rcbasemgr.cpp - the companions around a container window's client area:
// its style word and kind, the tool-bar manager, the status bar and its
// panes, the split-tree layout, and the style and control changes that
// concern them.

#include <cstdint>

#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfmenu.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwndmgr.h"

namespace {

// The bit 0x2 of NOT_MADE is also set in REFUSED and NO_MEMORY, so the test for it in InitBaseMgr
// catches those answers of the menu manager too.
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr RtStatus NOT_MADE = 2;

// The status bar's window: child, visible, along the bottom, top border.
constexpr uint32_t STATUS_BAR_STYLE = 0x50008200;
constexpr int EMBEDDED_WIDTH = 150;
// Enough for the fullest configuration: the first pane, one for each of the ten bits and a second
// for 0x8 make 12.
constexpr unsigned MAX_PANES = 16;

constexpr uint32_t CONTROL_SEPARATION = 0x20000, CONTROL_STATUS_CONFIG = 0x20001, CONTROL_STATUS_SPACING = 0x20002;

// The configuration bits that add panes, in pane order, with their
// indicator ids (bit 0x8 adds two).
struct PaneBit {
    uint32_t bit;
    uint32_t ids[2];
};
constexpr PaneBit PANE_BITS[] = {{0x2, {1004, 0}},   {0x4, {1005, 0}},   {0x8, {1034, 1081}}, {0x10, {1082, 0}},
                                 {0x20, {1083, 0}},  {0x40, {1084, 0}},  {0x80, {1085, 0}},   {0x100, {1086, 0}},
                                 {0x200, {1087, 0}}, {0x400, {1088, 0}}};

// Tells that the bit is named, not in which direction; callers look at add for that.
bool changed(uint64_t remove, uint64_t add, uint64_t bit) { return ((remove | add) & bit) != 0; }

}   // namespace

RcBaseMgr::RcBaseMgr(uint64_t style, uint32_t type) : m_style(style), m_type(type) {}

RcBaseMgr::~RcBaseMgr() {
    delete m_statusBar;
    m_statusBar = nullptr;
    delete m_toolBarMgr;
    m_toolBarMgr = nullptr;
    delete m_menuMgr;
    m_menuMgr = nullptr;
    delete m_wndMgr;
    m_wndMgr = nullptr;
    if (m_spacing) RiDeallocate(m_spacing);
    m_spacing = nullptr;
}

// Makes what is missing, so companions already there are kept on a second call. The results are
// gathered in status, and one failure takes all companions down again, so that no half-equipped
// window remains.
RtStatus RcBaseMgr::InitBaseMgr() {
    RcResourceGuard guard;
    RtStatus status = 0;
    if ((m_style & RC_BWSTYLE_TOOLBARS) && !m_toolBarMgr) {
        switch (m_type) {
        case 1: m_toolBarMgr = new RcFrameTBM; break;
        case 2: m_toolBarMgr = new RcWidgetTBM; break;
        case 4: m_toolBarMgr = new RcDialogTBM; break;
        default: break;
        }
        if (m_toolBarMgr) m_toolBarMgr->Init(Window(), m_type);
        else status |= NOT_MADE;
    }
    if ((m_style & RC_BWSTYLE_MENUS) && !m_menuMgr) {
        m_menuMgr = new RcMenuMgr;
        if (!m_menuMgr) status |= NOT_MADE;
        else status |= m_menuMgr->Init(Window(), m_style);
    }
    // Made whatever the style says. The 64-bit style is handed over as its lower and its upper
    // word.
    if (!m_wndMgr) {
        m_wndMgr = new RcWndMgr;
        if (!m_wndMgr || m_wndMgr->Initialise(Window(), (uint32_t)m_style, (uint32_t)(m_style >> 32)) != 0)
            status |= NOT_MADE;
    }
    if (status & 0x2) {
        delete m_wndMgr;
        m_wndMgr = nullptr;
        delete m_statusBar;
        m_statusBar = nullptr;
        delete m_toolBarMgr;
        m_toolBarMgr = nullptr;
        delete m_menuMgr;
        m_menuMgr = nullptr;
    }
    return status;
}

RcBar *RcBaseMgr::ShowToolBar(int id, int) {
    RcResourceGuard guard;
    RcBar *bar = m_toolBarMgr ? m_toolBarMgr->ShowToolBar(id) : nullptr;
    UpdateToolBars(nullptr);
    if (!bar) return nullptr;
    // The names the tool-bar menu of frames shows.
    int message = 0;
    switch (id) {
    case 511: message = 8139; break;
    case 512: message = 8140; break;
    case 513:
    case 551: message = 8141; break;
    default: break;
    }
    WcString name;
    // A text that cannot be loaded leaves the bar with an empty name, as do ids without a message;
    // 551 shares the name of 513.
    if (message && RfGetNotifyResourceString(message, name) != 0) name = "";
    bar->SetName(message ? name.GetString() : "");
    return bar;
}

RcBar *RcBaseMgr::FindToolBar(int id) { return m_toolBarMgr ? m_toolBarMgr->FindToolBar(id) : nullptr; }

RtStatus RcBaseMgr::GetToolBar(int id, RcBar **out) {
    if (out) *out = FindToolBar(id);
    return 0;
}

RtStatus RcBaseMgr::ShowMenu(int id, int) {
    RcResourceGuard guard;
    return m_menuMgr ? m_menuMgr->ShowMenu(id) : 0;
}

// Acts only when the wish differs from the present state. A bar that could not be made leaves the
// style bit on and the pointer null, so the next call with show tries again.
RcStatusBar *RcBaseMgr::ShowStatusBar(int show) {
    RcResourceGuard guard;
    if (m_statusBar && !show) {
        delete m_statusBar;
        m_statusBar = nullptr;
        // Widened before the ~, or a 32-bit constant would clear the upper word of the style as
        // well.
        m_style &= ~(uint64_t)RC_BWSTYLE_STATUSBAR;
        ReDraw(1);
    } else if (!m_statusBar && show) {
        ReCreateStatusBar();
        m_style |= RC_BWSTYLE_STATUSBAR;
        ReDraw(1);
    }
    return m_statusBar;
}

RcStatusBar *RcBaseMgr::ReCreateStatusBar() {
    RcResourceGuard guard;
    delete m_statusBar;
    m_statusBar = new RcStatusBar(EMBEDDED_WIDTH, m_statusConfig);
    if (m_statusBar) {
        uint32_t ids[MAX_PANES];
        const unsigned n = PaneIndicators(m_statusConfig, ids, MAX_PANES);
        WcWnd *window = Window();
        if (!window || !m_statusBar->Create(window, STATUS_BAR_STYLE, WC_IDW_STATUS_BAR) ||
            !m_statusBar->SetIndicators(ids, (int)n)) {
            delete m_statusBar;
            m_statusBar = nullptr;
        }
    }
    m_style |= RC_BWSTYLE_STATUSBAR;
    return m_statusBar;
}

// Counts panes past capacity but does not write them, so a call with null and 0 just counts.
// Configuration 0xA has bits 0x2 and 0x8 and gives ids 0, 1004, 1034 and 1081: four panes.
unsigned RcBaseMgr::PaneIndicators(uint32_t config, uint32_t *out, unsigned capacity) {
    unsigned n = 0;
    auto put = [&](uint32_t id) {
        if (out && n < capacity) out[n] = id;
        ++n;
    };
    put(0);
    for (const PaneBit &p : PANE_BITS) {
        if (!(config & p.bit)) continue;
        put(p.ids[0]);
        if (p.ids[1]) put(p.ids[1]);
    }
    return n;
}

// Without weights the width is dealt out in sixteenths. Width 800 gives u = 50; configuration 0xE
// has five panes of 350, 250, 66, 66 and 66, and 0xC, without the second pane, has 350 and three
// of 150.
unsigned RcBaseMgr::PaneWidths(uint32_t config, const int *spacing, int width, int *out, unsigned capacity) {
    const unsigned panes = PaneIndicators(config, nullptr, 0);
    const bool second = (config & 0x2) != 0;
    const unsigned further = panes - 1 - (second ? 1 : 0);
    // A spacing array is used only with one weight for each pane and a
    // positive weight sum.
    int64_t sum = 0;
    // spacing[0] is the array's length with itself included. {4, 2, 1, 1} for three panes and
    // width 800 sums to 4 and gives 400, 200 and 200.
    if (spacing && spacing[0] >= 1 && (unsigned)(spacing[0] - 1) >= panes)
        for (int k = 1; k < spacing[0]; ++k) sum += spacing[k];
    const bool weighted = sum > 0;
    const int u = width / 16;
    auto put = [&](unsigned k, int w) {
        if (out && k < capacity) out[k] = w;
    };
    // The product is formed in 64 bits, since weight times width may pass the int range; the
    // division cuts off the fraction.
    auto share = [&](unsigned k) { return (int)((int64_t)spacing[k + 1] * width / sum); };
    put(0, weighted ? share(0) : 7 * u);
    unsigned k = 1;
    if (second) {
        put(1, weighted ? share(1) : 5 * u);
        k = 2;
    }
    // Guards the division in the next line: without further panes there is nothing left to share
    // out.
    if (further == 0) return panes;
    const int each = (second ? 4 * u : 9 * u) / (int)further;
    for (; k < panes; ++k) put(k, weighted ? share(k) : each);
    return panes;
}

RtStatus RcBaseMgr::ArrangeStatusBar(WnRect *client) {
    if (!m_statusBar || !m_statusBar->m_hWnd || !client) return 0;
    WnRect bar{0, 0, 0, 0};
    m_statusBar->GetWindowRect(&bar);
    client->bottom -= bar.bottom - bar.top;
    uint32_t ids[MAX_PANES];
    int widths[MAX_PANES];
    const unsigned n = PaneIndicators(m_statusConfig, ids, MAX_PANES);
    PaneWidths(m_statusConfig, m_spacing, client->right - client->left, widths, MAX_PANES);
    for (unsigned k = 0; k < n && k < MAX_PANES; ++k) m_statusBar->SetPaneInfo((int)k, ids[k], WC_SBPS_NORMAL, widths[k]);
    return 0;
}

RtStatus RcBaseMgr::ArrangeToolBars(WnRect *client, int flag) {
    RcResourceGuard guard;
    // The status bar goes first, since it takes its height off client, and the tool-bar manager
    // must lay out in what is left.
    RtStatus status = ArrangeStatusBar(client);
    if (m_toolBarMgr) return status | m_toolBarMgr->ArrangeToolBars(client, flag);
    WcWnd *window = Window();
    if (m_statusBar && window && window->m_hWnd && client) {
        window->RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0, WC_REPOS_QUERY, client, nullptr, true);
        window->RepositionBars(WC_IDW_CONTROLBAR_FIRST, WC_IDW_CONTROLBAR_LAST, 0, WC_REPOS_DEFAULT, nullptr, nullptr,
                               false);
    }
    return status;
}

// Acts on each changed bit first and stores the style last. A bit named in both masks counts as
// added, in the actions and in the stored style alike.
RtStatus RcBaseMgr::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    if (changed(remove, add, RC_BWSTYLE_PROPORTIONAL) && m_wndMgr)
        m_wndMgr->SetProportional((add & RC_BWSTYLE_PROPORTIONAL) ? 1 : 0);
    if (changed(remove, add, RC_BWSTYLE_STATUSBAR)) ShowStatusBar((add & RC_BWSTYLE_STATUSBAR) ? 1 : 0);
    if (changed(remove, add, RC_BWSTYLE_NO_PARENT_NOTIFY))
        m_parentNotify = (add & RC_BWSTYLE_NO_PARENT_NOTIFY) ? 0 : 1;
    for (uint64_t bit : {(uint64_t)RC_BWSTYLE_OUTLINES, (uint64_t)RC_BWSTYLE_TITLES}) {
        if (!changed(remove, add, bit) || !m_wndMgr) continue;
        m_wndMgr->SetStyleBits((uint32_t)bit, (uint32_t)(add & bit));
        ReDraw(1);
    }
    if (changed(remove, add, RC_BWSTYLE_VISIBLE)) {
        WcWnd *w = Window();
        if (w && w->m_hWnd) {
            if (add & RC_BWSTYLE_VISIBLE) {
                w->ModifyStyle(0, WN_WS_VISIBLE);
                w->ShowWindow(WN_SW_SHOW);
                ReDraw(1);
            } else {
                w->ModifyStyle(WN_WS_VISIBLE, 0);
                w->ShowWindow(WN_SW_HIDE);
            }
        }
    }
    // Only the menu-bar bit is exchanged; the menu manager's other bits stay.
    if (changed(remove, add, RC_BWSTYLE_MENUBAR) && m_menuMgr)
        m_menuMgr->ModifyStyle((m_menuMgr->GetStyle() & ~(uint64_t)RC_BWSTYLE_MENUBAR) | (add & RC_BWSTYLE_MENUBAR));
    m_style = (m_style & ~remove) | add;
    return 0;
}

// Unknown ids answer 0, so RcBaseWnd can OR in the answer of the message map.
RtStatus RcBaseMgr::RFM_ModifyControl(uint32_t id, void *value, int) {
    RcResourceGuard guard;
    switch (id) {
    case CONTROL_SEPARATION:
        if (m_wndMgr) m_wndMgr->SetSplitterHalfWidth((int)(intptr_t)value / 2);
        ReDraw(1);
        return 0;
    case CONTROL_STATUS_CONFIG:
        m_statusConfig = (uint32_t)(uintptr_t)value;
        // The panes depend on the configuration, so the bar is made anew, even if none was shown
        // before.
        ReCreateStatusBar();
        return 0;
    case CONTROL_STATUS_SPACING: {
        // The old weights go before the new ones are looked at: null, a refused array or a failed
        // allocation leaves the fixed sixteenths in force.
        if (m_spacing) RiDeallocate(m_spacing);
        m_spacing = nullptr;
        const int *given = static_cast<const int *>(value);
        if (!given) return 0;
        if (given[0] < 1) return REFUSED;   // not even its own length
        // A copy, so the caller's array need not outlive the call.
        m_spacing = static_cast<int *>(RiAllocate(sizeof(int) * (size_t)given[0]));
        if (!m_spacing) return NO_MEMORY;
        for (int k = 0; k < given[0]; ++k) m_spacing[k] = given[k];
        return 0;
    }
    default: return 0;
    }
}
