// rcbasemgr.cpp - the companions around a container window's client area:
// its style word and kind, the split-tree layout, the status bar's panes
// and the style and control changes that concern them.
//
// Tool-bar managers, menus and the status bar itself come with their own
// classes; until then a window has none of them (the style bits that ask
// for them are kept, and the status-bar bit follows the requests).

#include <cstdint>

#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfmenu.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwndmgr.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr RtStatus NOT_MADE = 2;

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

bool changed(uint64_t remove, uint64_t add, uint64_t bit) { return ((remove | add) & bit) != 0; }

}   // namespace

RcBaseMgr::RcBaseMgr(uint64_t style, uint32_t type) : m_style(style), m_type(type) {}

RcBaseMgr::~RcBaseMgr() {
    // The status bar and tool-bar manager come with their classes; the
    // menu manager, the layout and the spacing are ours.
    delete m_menuMgr;
    m_menuMgr = nullptr;
    delete m_wndMgr;
    m_wndMgr = nullptr;
    if (m_spacing) RiDeallocate(m_spacing);
    m_spacing = nullptr;
}

RtStatus RcBaseMgr::InitBaseMgr() {
    RcResourceGuard guard;
    RtStatus status = 0;
    if ((m_style & RC_BWSTYLE_MENUS) && !m_menuMgr) {
        m_menuMgr = new RcMenuMgr;
        if (!m_menuMgr) status |= NOT_MADE;
        else status |= m_menuMgr->Init(Window(), m_style);
    }
    if (!m_wndMgr) {
        m_wndMgr = new RcWndMgr;
        if (!m_wndMgr || m_wndMgr->Initialise(Window(), (uint32_t)m_style, (uint32_t)(m_style >> 32)) != 0)
            status |= NOT_MADE;
    }
    if (status & 0x2) {
        delete m_wndMgr;
        m_wndMgr = nullptr;
        m_statusBar = nullptr;
        m_toolBarMgr = nullptr;
        delete m_menuMgr;
        m_menuMgr = nullptr;
    }
    return status;
}

RcBar *RcBaseMgr::ShowToolBar(int, int) {
    RcResourceGuard guard;
    // No tool-bar manager makes bars yet; the bars are brought up to date
    // whether one came back or not.
    UpdateToolBars(nullptr);
    return nullptr;
}

RcBar *RcBaseMgr::FindToolBar(int) { return nullptr; }

RtStatus RcBaseMgr::GetToolBar(int id, RcBar **out) {
    if (out) *out = FindToolBar(id);
    return 0;
}

RtStatus RcBaseMgr::ShowMenu(int id, int) {
    RcResourceGuard guard;
    return m_menuMgr ? m_menuMgr->ShowMenu(id) : 0;
}

RcStatusBar *RcBaseMgr::ShowStatusBar(int show) {
    RcResourceGuard guard;
    if (m_statusBar && !show) {
        m_statusBar = nullptr;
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
    // The bar itself comes with its class: the window keeps none, and the
    // style says a bar was asked for.
    m_statusBar = nullptr;
    m_style |= RC_BWSTYLE_STATUSBAR;
    return m_statusBar;
}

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

unsigned RcBaseMgr::PaneWidths(uint32_t config, const int *spacing, int width, int *out, unsigned capacity) {
    const unsigned panes = PaneIndicators(config, nullptr, 0);
    const bool second = (config & 0x2) != 0;
    const unsigned further = panes - 1 - (second ? 1 : 0);
    // A spacing array is used only with one weight for each pane and a
    // positive weight sum.
    int64_t sum = 0;
    if (spacing && spacing[0] >= 1 && (unsigned)(spacing[0] - 1) >= panes)
        for (int k = 1; k < spacing[0]; ++k) sum += spacing[k];
    const bool weighted = sum > 0;
    const int u = width / 16;
    auto put = [&](unsigned k, int w) {
        if (out && k < capacity) out[k] = w;
    };
    auto share = [&](unsigned k) { return (int)((int64_t)spacing[k + 1] * width / sum); };
    put(0, weighted ? share(0) : 7 * u);
    unsigned k = 1;
    if (second) {
        put(1, weighted ? share(1) : 5 * u);
        k = 2;
    }
    if (further == 0) return panes;
    const int each = (second ? 4 * u : 9 * u) / (int)further;
    for (; k < panes; ++k) put(k, weighted ? share(k) : each);
    return panes;
}

RtStatus RcBaseMgr::ArrangeStatusBar(WnRect *) {
    // Only a window with a status bar has panes to size.
    return 0;
}

RtStatus RcBaseMgr::ArrangeToolBars(WnRect *client, int) {
    RcResourceGuard guard;
    return ArrangeStatusBar(client);
}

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
    if (changed(remove, add, RC_BWSTYLE_MENUBAR) && m_menuMgr)
        m_menuMgr->ModifyStyle((m_menuMgr->GetStyle() & ~(uint64_t)RC_BWSTYLE_MENUBAR) | (add & RC_BWSTYLE_MENUBAR));
    m_style = (m_style & ~remove) | add;
    return 0;
}

RtStatus RcBaseMgr::RFM_ModifyControl(uint32_t id, void *value, int) {
    RcResourceGuard guard;
    switch (id) {
    case CONTROL_SEPARATION:
        if (m_wndMgr) m_wndMgr->SetSplitterHalfWidth((int)(intptr_t)value / 2);
        ReDraw(1);
        return 0;
    case CONTROL_STATUS_CONFIG:
        m_statusConfig = (uint32_t)(uintptr_t)value;
        ReCreateStatusBar();
        return 0;
    case CONTROL_STATUS_SPACING: {
        if (m_spacing) RiDeallocate(m_spacing);
        m_spacing = nullptr;
        const int *given = static_cast<const int *>(value);
        if (!given) return 0;
        if (given[0] < 1) return REFUSED;   // not even its own length
        m_spacing = static_cast<int *>(RiAllocate(sizeof(int) * (size_t)given[0]));
        if (!m_spacing) return NO_MEMORY;
        for (int k = 0; k < given[0]; ++k) m_spacing[k] = given[k];
        return 0;
    }
    default: return 0;
    }
}
