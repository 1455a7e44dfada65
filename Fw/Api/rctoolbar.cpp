// rctoolbar.cpp - the handle of a tool bar: a wrapper of an existing bar
// (what handlers receive with a button press), or a stand-alone tool bar
// made from a tool-bar resource through a manager of its own; and the
// buttons' states by command id.
#include "quarnfw/rfmodule.h"
#include "quarnfw/rftoolbar.h"

namespace {

// REFUSED answers a missing bar, window, button or manager; NOT_MADE answers a second Create while
// the bar still has its window.
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NOT_MADE = 2;
constexpr uint32_t RESOURCE_BAR_STYLE = 0x50002800;   // child, visible, top, bottom border

}   // namespace

// Wraps a bar that belongs to someone else: without a manager, the destructor leaves the bar alone
// and Create is refused.
RcToolBar::RcToolBar(void *bar) : m_ownsManager(0), m_id(0), m_manager(nullptr), m_bar(static_cast<RcBar *>(bar)) {}

// A copy refers to the same bar but does not take over the manager, so only the original destroys
// the bar and the manager is deleted once.
RcToolBar::RcToolBar(const RcToolBar &other)
    : m_ownsManager(0), m_id(other.m_id), m_manager(nullptr), m_bar(other.m_bar) {}

// Only the manager is made here. Until Create succeeds there is no bar, and the button queries
// answer 0.
RcToolBar::RcToolBar(uint32_t id) : m_ownsManager(1), m_id(id), m_manager(new RcToolBarPrivateMgr), m_bar(nullptr) {}

RcToolBar::~RcToolBar() {
    if (!m_ownsManager) return;
    // The bar this handle made goes with it.
    if (RcBar *bar = m_manager ? m_manager->FindToolBar((int)m_id) : nullptr) {
        // The bar is told to forget this handle before its window goes, so that nothing done
        // during destruction reaches a handle that is itself being destroyed. The manager is
        // deleted last, since it is what finds the bar.
        bar->SetRcToolBar(nullptr);
        bar->DestroyWindow();
    }
    delete m_manager;
    m_manager = nullptr;
    m_bar = nullptr;
}

WcWnd *RcToolBar::GetHandledWindow() { return nullptr; }

// Makes the bar from the resource with this handle's id. The manager must have its parent before
// ShowToolBar is called.
RtStatus RcToolBar::Create(void *parent) {
    RcResourceGuard guard;
    if (m_bar && m_bar->m_hWnd) return NOT_MADE;
    if (!m_manager) return REFUSED;
    m_manager->Init(static_cast<WcWnd *>(parent), RC_BAR_FRAME);
    RcBar *bar = m_manager->ShowToolBar((int)m_id);
    if (!bar) return REFUSED;
    bar->SetRcToolBar(this);
    bar->SetWnd(nullptr);
    bar->SetType(RC_BAR_NONE);
    m_bar = bar;
    return 0;
}

// Answers 0 even without a bar, when nothing is changed; SetButtonPressFunc refuses in that case.
RtStatus RcToolBar::SetFlatLook(int on) {
    if (m_bar && m_bar->m_hWnd) m_bar->SetFlatLook(on);
    return 0;
}

RtStatus RcToolBar::SetButtonPressFunc(RcButtonPressFunc func) {
    if (!m_bar || !m_bar->m_hWnd) return REFUSED;
    m_bar->SetButtonPressFunc(func);
    return 0;
}

int RcToolBar::GetButtonCount() const { return m_bar && m_bar->m_hWnd ? m_bar->GetCount() : 0; }

uint32_t RcToolBar::GetButtonID(int index) const { return m_bar && m_bar->m_hWnd ? m_bar->GetItemID(index) : 0; }

// Id 0 is not accepted as a button. The state methods below rely on this test to know that the bar
// and its window exist before they send a message.
int RcToolBar::HasButton(uint32_t id) const { return m_bar && m_bar->m_hWnd && id && m_bar->CommandToIndex(id) >= 0; }

int RcToolBar::IsButtonEnabled(uint32_t id) const {
    return HasButton(id) && m_bar->SendMessage(WN_TB_ISBUTTONENABLED, id, 0) != 0;
}

int RcToolBar::IsButtonChecked(uint32_t id) const {
    return HasButton(id) && m_bar->SendMessage(WN_TB_ISBUTTONCHECKED, id, 0) != 0;
}

int RcToolBar::IsButtonPressed(uint32_t id) const {
    return HasButton(id) && m_bar->SendMessage(WN_TB_ISBUTTONPRESSED, id, 0) != 0;
}

// Like CheckButton and PressButton, refuses an id the bar does not hold, and brings the flag to 0
// or 1 before it is sent.
RtStatus RcToolBar::EnableButton(uint32_t id, int enable) {
    if (!HasButton(id)) return REFUSED;
    m_bar->SendMessage(WN_TB_ENABLEBUTTON, id, enable ? 1 : 0);
    return 0;
}

RtStatus RcToolBar::CheckButton(uint32_t id, int check) {
    if (!HasButton(id)) return REFUSED;
    m_bar->SendMessage(WN_TB_CHECKBUTTON, id, check ? 1 : 0);
    return 0;
}

RtStatus RcToolBar::PressButton(uint32_t id, int press) {
    if (!HasButton(id)) return REFUSED;
    m_bar->SendMessage(WN_TB_PRESSBUTTON, id, press ? 1 : 0);
    return 0;
}

// ------------------------------------------------------ the private manager

RcToolBarPrivateMgr::RcToolBarPrivateMgr() = default;

RcToolBarPrivateMgr::~RcToolBarPrivateMgr() = default;

// Makes a bar with the frame type and the fixed resource style; null when MakeBar fails, before
// docking and dynamic sizing are set.
RcBar *RcToolBarPrivateMgr::NewToolBar(int id) {
    RcBar *bar = MakeBar(id, RC_BAR_FRAME, RESOURCE_BAR_STYLE, 0);
    if (!bar) return nullptr;
    bar->EnableDocking(WC_CBRS_ALIGN_ANY);
    bar->SetDynamic(1);
    return bar;
}
