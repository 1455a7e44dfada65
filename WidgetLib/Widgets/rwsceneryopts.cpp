// rwsceneryopts.cpp - the scenery options page (kind 55, template 609):
// check boxes that switch the scene's background, foreground and scenery on
// and off (scene flag bits 0-2, checked when clear) and fix the scenery's
// base (scenery flag bit 12, checked when set).

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwscenery.h"
#include "wcdialog.h"

namespace {

constexpr RtStatus SOP_NO_PARENT = 0x40000000;
constexpr RtNat32 SOP_VAR_SCENE_FLAGS = 0x80C001u, SOP_VAR_SCENERY_FLAGS = 0x90C001u;
constexpr RtNat32 SOP_VAR_CURRENT_SCENERY = 0xC08809u;
constexpr RtNat32 SOP_BASE_FIXED = 0x1000u;
constexpr uint32_t SOP_CHANGE_REFRESH = 0x80;
// Both codes contain the 0x80 bit that RFM_EntityChanged tests, so a click reported to the parent
// may come back as a reason to refresh; m_ownChange exists for that case.
constexpr RtMessageValue SOP_CODE_BACKGROUND = 0xA0, SOP_CODE_SCENERY = 0x80;
constexpr uint64_t SOP_AUTO_RESIZE = 0x80;
constexpr unsigned SOP_WIDGET = 55;
constexpr int SOP_FIRST = 50000;
constexpr int SOP_TEXTS[6] = {9351, 9352, 9353, 9354, 9355, 9356};
// Each list pairs the boxes with the control that is switched together with them: 50004 goes with
// the three scene boxes, 50005 with the base box. Those two take no clicks in OnCommand.
constexpr int SOP_SCENE_IDS[4] = {50000, 50001, 50002, 50004};
constexpr int SOP_SCENERY_IDS[2] = {50003, 50005};

// Looks at the low twelve bits only: 0x1400 is accepted because its low part is 0x400, while 0xC00
// is refused.
bool sopExchangeCode(uint32_t code) {
    const uint32_t low = code & 0xFFF;
    return low >= 0x400 && low <= 0xBFF;
}

bool sopReadFlags(RtEntity *entity, RtNat32 variable, RtNat32 *flags) {
    RtData value{};
    // Stricter than a test for failure: a status other than 0 already counts as not read.
    if (!entity || RiEntityGetVariable(entity, variable, &value) != 0) return false;
    *flags = value.u.n32;
    return true;
}

bool sopChildRect(WcWnd *dialog, WcWnd *control, WnRect *rect) {
    return control && RfChildRectInParent(dialog->GetSafeHwnd(), control->m_hWnd, rect);
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcSceneryOptions, RcDialog)
    WC_ON_MESSAGE(WN_WM_SIZE, OnOptionsSize)
WC_END_MESSAGE_MAP()

RcSceneryOptions::RcSceneryOptions() { m_autoResizable = 1; }

RcSceneryOptions::~RcSceneryOptions() = default;

bool RcSceneryOptions::OnInitDialog() {
    RcDialog::OnInitDialog();
    RcMsgMap::RFM_ModifyStyle(0, SOP_AUTO_RESIZE);
    for (int i = 0; i < 6; ++i) {
        WcString text;
        RfGetNotifyResourceString(SOP_TEXTS[i], text);
        // Text i belongs to control 50000 + i, so the order of SOP_TEXTS has to follow the control
        // ids.
        if (WcWnd *control = GetDlgItem(SOP_FIRST + i)) control->SetWindowText((const char *)text);
    }
    for (int id = SOP_FIRST; id <= SOP_FIRST + 3; ++id)
        if (WcWnd *control = GetDlgItem(id)) ToolTip().ToolTipAddTool(control, RfGetWidgetHelpString(SOP_WIDGET, id));
    // Size messages can arrive while the dialog is still being set up; until this is set Layout
    // turns them away.
    m_initialised = 1;
    Refresh();
    return true;
}

void RcSceneryOptions::enable(const int *ids, int count, bool on) {
    for (int i = 0; i < count; ++i)
        if (WcWnd *control = GetDlgItem(ids[i])) control->EnableWindow(on);
}

void RcSceneryOptions::Refresh() {
    if (!m_hWnd) return;
    RtNat32 flags = 0;
    // Without a scene the scene boxes are greyed and the scenery part below is still brought up to
    // date.
    if (!m_scene) {
        enable(SOP_SCENE_IDS, 4, false);
    } else if (!sopReadFlags(m_scene, SOP_VAR_SCENE_FLAGS, &flags)) {
        enable(SOP_SCENE_IDS, 4, false);
        return;
    } else {
        enable(SOP_SCENE_IDS, 4, true);
        for (int i = 0; i < 3; ++i) {
            // Scene bits mean "off", so the boxes show them inverted: flags 0x5 leave the boxes 0
            // and 2 clear and check box 1.
            m_checks[i] = (flags & (1u << i)) ? 0 : 1;
            WnCheckDlgButton(m_hWnd, SOP_FIRST + i, (uint32_t)m_checks[i]);
        }
    }
    if (m_scenery && sopReadFlags(m_scenery, SOP_VAR_SCENERY_FLAGS, &flags)) {
        enable(SOP_SCENERY_IDS, 2, true);
        m_baseFixed = (flags & SOP_BASE_FIXED) ? 1 : 0;
        WnCheckDlgButton(m_hWnd, 50003, (uint32_t)m_baseFixed);
    } else {
        enable(SOP_SCENERY_IDS, 2, false);
    }
}

void RcSceneryOptions::boxClicked(int index) {
    // Index 0 to 2 is a scene box and 3 the base box of the scenery; entity, state, variable and
    // bit are all chosen by this one split.
    RtEntity *entity = index < 3 ? m_scene : m_scenery;
    if (!entity) return;
    int &state = index < 3 ? m_checks[index] : m_baseFixed;
    // The new state comes from the member, not from the control, so Refresh must keep both in
    // step.
    state = state ? 0 : 1;
    const RtNat32 variable = index < 3 ? SOP_VAR_SCENE_FLAGS : SOP_VAR_SCENERY_FLAGS;
    RtNat32 flags = 0;
    if (!sopReadFlags(entity, variable, &flags)) return;
    // A scene bit set means the part is disabled: set when the box is clear.
    const RtNat32 bit = index < 3 ? (1u << index) : SOP_BASE_FIXED;
    // Clearing scene box 1 with flags 0 sets bit 0x2. The base box works the other way round:
    // checking it sets 0x1000.
    const bool set = index < 3 ? state == 0 : state != 0;
    RtData value{};
    value.type = RI_TYPE_BITFIELD;
    // The two top bits of the word are masked off before it is stored; all other flags pass
    // through unchanged.
    value.u.n32 = (set ? (flags | bit) : (flags & ~bit)) & 0x3FFFFFFFu;
    RiEntitySetVariable(entity, variable, &value);
    // Set before the messages go out, so that a change notice they cause finds it and does not
    // refresh the page for its own click.
    m_ownChange = 1;
    if (index < 3 && !GetParent()) return;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    // The boxes 0 and 1 report 0xA0, the scenery box and the base box 0x80.
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)entity,
                         index < 2 ? SOP_CODE_BACKGROUND : SOP_CODE_SCENERY, 0, 0);
}

bool RcSceneryOptions::OnCommand(WnWParam wParam, WnLParam lParam) {
    const int id = (int)WN_LOWORD(wParam);
    if (WN_HIWORD(wParam) == WN_BN_CLICKED && id >= SOP_FIRST && id <= SOP_FIRST + 3) {
        boxClicked(id - SOP_FIRST);
        return true;
    }
    return RcDialog::OnCommand(wParam, lParam);
}

RtStatus RcSceneryOptions::RFM_SetActive(int active, int second) {
    // The base class goes first, so the refresh runs with the page already in its new state.
    const RtStatus status = RcMsgMap::RFM_SetActive(active, second);
    if (active && second) Refresh();
    return status;
}

RtStatus RcSceneryOptions::RFM_SetEntity(RtEntity *entity, int flag) {
    if (!CanSetEntity()) return 0;
    // A null entity clears the scene but leaves the scenery known so far.
    m_scene = entity;
    if (entity) {
        RtData current{};
        // The scenery is not taken from the entity passed in but from the session's current one,
        // read anew with each scene.
        if (RiEntityGetVariable(nullptr, SOP_VAR_CURRENT_SCENERY, &current) == 0)
            m_scenery = (RtEntity *)current.u.ptr;
    }
    // An inactive page only takes over the pointers; RFM_SetActive can refresh it later.
    if (IsActive() && flag) Refresh();
    return 0;
}

RtStatus RcSceneryOptions::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    if (m_font && m_hWnd) {
        SendMessage(WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
        // WM_SETFONT sent to the dialog does not reach its children, so each direct child gets the
        // font as well.
        for (WnWindow child = WnGetWindow(m_hWnd, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT))
            WnSendMessage(child, WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
    }
    return status;
}

RtStatus RcSceneryOptions::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    if (!sopExchangeCode(code) || !entity) return 0;
    // The replacement may be null; Refresh then greys the matching controls. Entities the page
    // does not hold leave it untouched.
    if (entity == m_scene) m_scene = other;
    else if (entity == m_scenery) m_scenery = other;
    else return 0;
    Refresh();
    return 0;
}

RtStatus RcSceneryOptions::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    if (!entity) return 0;
    // The pointer is cleared before the refresh, so the removed entity is not read again.
    if (entity == m_scene) m_scene = nullptr;
    else if (entity == m_scenery) m_scenery = nullptr;
    else return 0;
    Refresh();
    return 0;
}

RtStatus RcSceneryOptions::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    if (!IsActive()) return 0;
    if ((code & SOP_CHANGE_REFRESH) && !m_ownChange && entity && (entity == m_scene || entity == m_scenery))
        Refresh();
    // The flag holds back a single notice: it is cleared here, and the next change from elsewhere
    // refreshes again.
    m_ownChange = 0;
    return 0;
}

RtStatus RcSceneryOptions::Layout() {
    if (!m_hWnd || !m_initialised || !GetParent()) return SOP_NO_PARENT;
    if (!IsAutoResizable()) return 0;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 0, m1 = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 0;
    WnRect parent{};
    GetParent()->GetWindowRect(&parent);
    // GetWindowRect gives screen coordinates, but only differences are used, so the parent's
    // position does not matter.
    const int W = (parent.right - parent.left) - 2 * m0;
    // The move can raise a size message and with it a nested Layout. That call asks for the same
    // size again, which brings no further size message, so it ends there.
    MoveWindow(m0, m1, W, (parent.bottom - parent.top) - 2 * m1, true);
    // These two run over the full width from 0, unlike the boxes below, which keep their left
    // edge.
    for (int id : {50004, 50005}) {
        WnRect r{};
        if (sopChildRect(this, GetDlgItem(id), &r)) GetDlgItem(id)->MoveWindow(0, r.top, W, r.bottom - r.top, true);
    }
    WnRect first{};
    if (!sopChildRect(this, GetDlgItem(50003), &first)) return SOP_NO_PARENT;
    // The left edge of 50003 serves as the inset for all four boxes: with 10 and a W of 300 each
    // becomes 280 wide, leaving 10 on the right.
    const int L = first.left;
    for (int id : {50003, 50002, 50001, 50000}) {
        WnRect r{};
        if (sopChildRect(this, GetDlgItem(id), &r))
            GetDlgItem(id)->MoveWindow(r.left, r.top, W - 2 * L, r.bottom - r.top, true);
    }
    RfFitChildrenToTextHeight(this, GetDlgItem(50000), m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    return 0;
}

RtStatus RcSceneryOptions::RFM_ParentNotify(uint32_t type) {
    if (type != 0) return 0;
    return Layout();
}

WnResult RcSceneryOptions::OnOptionsSize(WnWParam wParam, WnLParam lParam) {
    // The base handling comes first and its result is the answer; the outcome of Layout is not
    // passed on.
    const WnResult result = OnSizeMessage(wParam, lParam);
    Layout();
    return result;
}
