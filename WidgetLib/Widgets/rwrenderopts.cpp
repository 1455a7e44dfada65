// rwrenderopts.cpp - the basic render options (kind 74): quality, progressive
// rendering, update method and saving of the radiosity solution of a
// session view.

#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwrenderopts.h"
#include "quarnfw/rwdialogedit.h"

namespace {

constexpr RtStatus ROB_NO_LAYOUT = 0x40000000;
constexpr unsigned ROB_KIND = 74;
constexpr RtNat32 ROB_TYPE_SESSION_VIEW = 11;
constexpr uint32_t ROB_CHANGE_VIEW = 0x100000u;
constexpr uint64_t ROB_STYLE_HIDE_UPDATE = 1u << 16, ROB_STYLE_HIDE_RADIOSITY = 1u << 17;
constexpr uint64_t ROB_STYLE_AUTO_RESIZE = 0x80;
constexpr RtModuleId ROB_RADIOSITY_MODULE = 6;
constexpr RtBitfield ROB_PROGRESSIVE = 0x40000u, ROB_SAVE_SOLUTION = 0x100u;
// A flag word is not written whole: one of these marks is combined with the bit concerned, and the
// other bits are left out. Switching progressive rendering off writes 0x80000000 | 0x40000 =
// 0x80040000.
constexpr RtBitfield ROB_FLAG_ADD = 0x40000000u, ROB_FLAG_REMOVE = 0x80000000u;
// Refresh tests auto first, then active, and takes a word with neither as standard. A word holding
// both 0x8 and 0x10 therefore shows as auto.
constexpr RtBitfield ROB_METHOD_STANDARD = 1, ROB_METHOD_ACTIVE = 8, ROB_METHOD_AUTO = 0x10;
// An index into this table is also the position in the combo box. A new quality needs its text at
// the same place in OnInitDialog, and the bounds of 3 in robQualityPosition and OnQualityChange
// have to grow with it.
constexpr RtEnum ROB_QUALITY[3] = {0x170001u, 0x170002u, 0x170003u};

enum : int {
    ROB_GROUP_UPDATE = 50000,
    ROB_AUTO = 50001,
    ROB_QUALITY_LABEL = 50002,
    ROB_QUALITY_COMBO = 50003,
    ROB_PROGRESSIVE_BOX = 50004,
    ROB_ACTIVE = 50006,
    ROB_GROUP_STANDARD = 50007,
    ROB_GROUP_OPENGL = 50008,
    ROB_STANDARD = 50009,
    ROB_GROUP_RADIOSITY = 50010,
    ROB_SAVE_BOX = 50011,
};

// The quality position (0 to 2) of a code, or -1.
int robQualityPosition(RtEnum code) {
    for (int i = 0; i < 3; ++i)
        if (ROB_QUALITY[i] == code) return i;
    return -1;
}

// On failure *value is left untouched, so callers set a default first or test the result. A null
// entity addresses the session, which is how the session flags are read.
bool robRead(RtEntity *entity, RtNat32 variable, RtNat32 *value) {
    RtData data{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(entity, variable, &data))) return false;
    *value = data.u.n32;
    return true;
}

void robWrite(RtEntity *entity, RtNat32 variable, RtType type, RtNat32 value) {
    RtData data{};
    data.type = type;
    data.u.n32 = value;
    // A refused write shows in the next refresh.
    RiEntitySetVariable(entity, variable, &data);
}

// The current session's current session view, or null.
RtEntity *robCurrentView() {
    RtData data{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_RENDEROPTS_VAR_CURRENT_VIEW, &data))) return nullptr;
    return static_cast<RtEntity *>(data.u.ptr);
}

void robSetText(WcWnd *dialog, int control, int message) {
    WcWnd *item = dialog->GetDlgItem(control);
    if (!item) return;
    WcString text;
    RfGetNotifyResourceString(message, text);
    item->SetWindowText((const char *)text);
}

void robShow(WcWnd *dialog, int control, bool show) {
    if (WcWnd *item = dialog->GetDlgItem(control)) item->ShowWindow(show ? WN_SW_SHOW : WN_SW_HIDE);
}

void robEnable(WcWnd *dialog, int control, bool enable) {
    if (WcWnd *item = dialog->GetDlgItem(control)) item->EnableWindow(enable);
}

void robCheck(WcWnd *dialog, int control, bool on) {
    if (WcWnd *item = dialog->GetDlgItem(control))
        item->SendMessage(WN_BM_SETCHECK, on ? WN_BST_CHECKED : WN_BST_UNCHECKED, 0);
}

// The control's rectangle in the dialog's client coordinates.
bool robRect(WcWnd *dialog, int control, WnRect *rect) {
    WcWnd *item = dialog->GetDlgItem(control);
    return item && RfChildRectInParent(dialog->m_hWnd, item->m_hWnd, rect);
}

// Moves the control to x with the width, keeping its top and height.
void robPlace(WcWnd *dialog, int control, int x, int width) {
    WnRect r{};
    if (!robRect(dialog, control, &r)) return;
    // A dialog narrower than its indents would give a negative width, which is cut to 0.
    dialog->GetDlgItem(control)->MoveWindow(x, r.top, width < 0 ? 0 : width, r.bottom - r.top, true);
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcRenderOptionsBasic, RcDialog)
    WC_ON_CONTROL(WN_CBN_SELCHANGE, ROB_QUALITY_COMBO, OnQualityChange)
    WC_ON_CONTROL(WN_BN_CLICKED, ROB_STANDARD, OnStandardMethod)
    WC_ON_CONTROL(WN_BN_CLICKED, ROB_AUTO, OnAutoMethod)
    WC_ON_CONTROL(WN_BN_CLICKED, ROB_ACTIVE, OnActiveMethod)
    WC_ON_CONTROL(WN_BN_CLICKED, ROB_PROGRESSIVE_BOX, OnProgressive)
    WC_ON_CONTROL(WN_BN_CLICKED, ROB_SAVE_BOX, OnSaveSolution)
    WC_ON_MESSAGE(WN_WM_SIZE, OnBasicSize)
WC_END_MESSAGE_MAP()

RcRenderOptionsBasic::RcRenderOptionsBasic() {
    // Status 0 leaves the mark at 0; another status hides the radiosity group and its box. The
    // module is asked once, when the object is built.
    m_noRadiosity = RiModuleIsInitialised(ROB_RADIOSITY_MODULE, 0) == 0 ? 0 : 1;
}

RcRenderOptionsBasic::~RcRenderOptionsBasic() = default;

RtStatus RfCreateRenderOptionsBasic(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                    uint32_t) {
    auto *dialog = widget ? new RcRenderOptionsBasic : nullptr;
    // The hide bits are stored before the window exists, so RFM_ModifyStyle does not refresh yet
    // and OnInitDialog already finds them. Other bits are masked off: a style of 0x30080 arrives
    // as 0x30000.
    if (dialog) dialog->RFM_ModifyStyle(0, style & (ROB_STYLE_HIDE_UPDATE | ROB_STYLE_HIDE_RADIOSITY));
    return RfCreateDialogEditor(widget, dialog, RC_RENDEROPTS_BASIC_TEMPLATE, parent, name);
}

// Texts and tool tips are set here, while the control states are left to Refresh. Refresh uses
// m_sessionView, m_quality and the filled combo box, so it has to come after all three.
bool RcRenderOptionsBasic::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    RcMsgMap::RFM_ModifyStyle(0, ROB_STYLE_AUTO_RESIZE);
    const struct {
        int control, message;
    } texts[] = {{ROB_GROUP_STANDARD, 9431}, {ROB_GROUP_UPDATE, 9421},    {ROB_AUTO, 9422},
                 {ROB_QUALITY_LABEL, 9423},  {ROB_PROGRESSIVE_BOX, 9424}, {ROB_GROUP_RADIOSITY, 9432},
                 {ROB_SAVE_BOX, 9564},       {ROB_ACTIVE, 9426},          {ROB_STANDARD, 9425}};
    for (const auto &t : texts) robSetText(this, t.control, t.message);
    const bool radiosity = !m_noRadiosity && !m_hideRadiosity;
    robShow(this, ROB_GROUP_RADIOSITY, radiosity);
    robShow(this, ROB_SAVE_BOX, radiosity);

    m_sessionView = robCurrentView();
    RtNat32 code = 0;
    if (m_sessionView && robRead(m_sessionView, RC_RENDEROPTS_VAR_STANDARD, &code)) m_quality = code;
    if (WcWnd *combo = GetDlgItem(ROB_QUALITY_COMBO)) {
        // The blank entry stands for a quality outside the three codes. While it is at position 0
        // the real entries are at 1 to 3 instead of 0 to 2, and m_blankPresent tells Refresh and
        // OnQualityChange which numbering holds.
        if (robQualityPosition(m_quality) < 0) {
            combo->SendMessage(WN_CB_ADDSTRING, 0, (WnLParam) "");
            m_blankPresent = 1;
        }
        // The texts go in by the order of ROB_QUALITY. A combo box that sorts its entries would
        // break the match between position and code.
        for (int message : {9428, 9429, 9430}) {
            WcString text;
            RfGetNotifyResourceString(message, text);
            combo->SendMessage(WN_CB_ADDSTRING, 0, (WnLParam)(const char *)text);
        }
    }
    for (int control : {ROB_STANDARD, ROB_AUTO, ROB_QUALITY_COMBO, ROB_PROGRESSIVE_BOX, ROB_ACTIVE})
        if (WcWnd *item = GetDlgItem(control)) m_toolTip.ToolTipAddTool(item, RfGetWidgetHelpString(ROB_KIND, control));
    Refresh();
    return focus;
}

void RcRenderOptionsBasic::Refresh() {
    RcResourceGuard guard;
    if (!m_hWnd) return;
    if (!m_sessionView) {
        EnableControls(0);
        return;
    }
    RtNat32 word = 0;
    // An unreadable word counts as 0, which shows as the standard method.
    m_updateWord = robRead(m_sessionView, RC_RENDEROPTS_VAR_UPDATE, &word) ? word : 0;
    if (WcWnd *combo = GetDlgItem(ROB_QUALITY_COMBO)) {
        const int position = robQualityPosition(m_quality);
        // With a known quality the blank is no longer needed. It has to go before the selection is
        // set, because deleting entry 0 moves the others down by one: the second quality goes from
        // position 2 to 1, its index in ROB_QUALITY.
        if (position >= 0 && m_blankPresent) {
            combo->SendMessage(WN_CB_DELETESTRING, 0, 0);
            m_blankPresent = 0;
            m_blankRemoved = 1;
        }
        combo->SendMessage(WN_CB_SETCURSEL, (WnWParam)(position >= 0 ? position : 0), 0);
    }
    // The two values exclude each other, so exactly one of the three method buttons is checked,
    // whatever bits the word holds.
    const bool autoMethod = (m_updateWord & ROB_METHOD_AUTO) != 0;
    const bool activeMethod = !autoMethod && (m_updateWord & ROB_METHOD_ACTIVE) != 0;
    robCheck(this, ROB_AUTO, autoMethod);
    robCheck(this, ROB_ACTIVE, activeMethod);
    robCheck(this, ROB_STANDARD, !autoMethod && !activeMethod);

    RtNat32 flags = 0;
    m_progressive = robRead(m_sessionView, RC_RENDEROPTS_VAR_VIEW_FLAGS, &flags) && (flags & ROB_PROGRESSIVE) ? 1 : 0;
    robCheck(this, ROB_PROGRESSIVE_BOX, m_progressive != 0);
    RtNat32 sessionFlags = 0;
    m_saveSolution =
        robRead(nullptr, RC_RENDEROPTS_VAR_SESSION_FLAGS, &sessionFlags) && (sessionFlags & ROB_SAVE_SOLUTION) ? 1 : 0;
    robCheck(this, ROB_SAVE_BOX, m_saveSolution != 0);

    // This enables the auto and active buttons too, so the two tests below must follow it. They
    // leave a button enabled only if its variable reads as a nonzero code.
    EnableControls(1);
    RtNat32 autoCode = 0, activeCode = 0;
    robEnable(this, ROB_AUTO, robRead(m_sessionView, RC_RENDEROPTS_VAR_AUTO, &autoCode) && autoCode != 0);
    robEnable(this, ROB_ACTIVE, robRead(m_sessionView, RC_RENDEROPTS_VAR_ACTIVE, &activeCode) && activeCode != 0);
}

// Visibility is set here as well, so a changed hide style takes effect through Refresh even
// without a view, when the controls are disabled.
void RcRenderOptionsBasic::EnableControls(int enable) {
    if (!m_hWnd) return;
    for (int control : {ROB_QUALITY_COMBO, ROB_STANDARD, ROB_PROGRESSIVE_BOX, ROB_AUTO, ROB_QUALITY_LABEL, ROB_ACTIVE,
                        ROB_SAVE_BOX})
        robEnable(this, control, enable != 0);
    for (int control : {ROB_AUTO, ROB_ACTIVE, ROB_GROUP_UPDATE, ROB_STANDARD}) robShow(this, control, !m_hideUpdate);
    const bool radiosity = !m_noRadiosity && !m_hideRadiosity;
    robShow(this, ROB_GROUP_RADIOSITY, radiosity);
    robShow(this, ROB_SAVE_BOX, radiosity);
}

void RcRenderOptionsBasic::changed() {
    // Set before the message goes out, since the notice of the change may come back while the call
    // is still running. RFM_EntityChanged then does not reload the view for it.
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_sessionView, ROB_CHANGE_VIEW, 0, 0);
}

void RcRenderOptionsBasic::OnQualityChange() {
    RcResourceGuard guard;
    WcWnd *combo = GetDlgItem(ROB_QUALITY_COMBO);
    if (!combo || !m_sessionView) return;
    const int selected = (int)combo->SendMessage(WN_CB_GETCURSEL, 0, 0);
    if (selected < 0) return;
    // Turns the position into 1 to 3, with 0 for the blank. With the blank present the second
    // quality is at position 2 and gives 2; without it the same entry is at position 1, and 1 + 1
    // gives 2 again.
    const int index = selected + (m_blankPresent ? 0 : 1);
    m_quality = index >= 1 && index <= 3 ? ROB_QUALITY[index - 1] : 0;
    // A running render is stopped before the view changes under it, as in chooseMethod and
    // OnProgressive.
    if (RcApplication *app = RfApp()) app->RenderCancel();
    // Choosing the blank gives 0, and the view then keeps its stored value.
    if (m_quality) robWrite(m_sessionView, RC_RENDEROPTS_VAR_STANDARD, RI_TYPE_ENUM, m_quality);
    Refresh();
    changed();
}

void RcRenderOptionsBasic::chooseMethod(RtBitfield bit) {
    RcResourceGuard guard;
    // A method already in the word is left alone, so the click does not cancel a render for
    // nothing. A word without a method bit shows standard as checked, yet a click on it still
    // passes this test and writes the bit.
    if (!m_sessionView || (m_updateWord & bit)) return;
    if (RcApplication *app = RfApp()) app->RenderCancel();
    // The word carries more than the method: only the three method bits
    // change, the others are written back as they were.
    const RtBitfield methods = ROB_METHOD_STANDARD | ROB_METHOD_ACTIVE | ROB_METHOD_AUTO;
    // With 0x109 in m_updateWord and auto chosen, the mask 0x19 leaves 0x100 and the new word is
    // 0x110.
    const RtBitfield word = (m_updateWord & ~methods) | bit;
    robWrite(m_sessionView, RC_RENDEROPTS_VAR_UPDATE, RI_TYPE_BITFIELD, word);
    Refresh();
    changed();
}

void RcRenderOptionsBasic::OnStandardMethod() { chooseMethod(ROB_METHOD_STANDARD); }
void RcRenderOptionsBasic::OnAutoMethod() { chooseMethod(ROB_METHOD_AUTO); }
void RcRenderOptionsBasic::OnActiveMethod() { chooseMethod(ROB_METHOD_ACTIVE); }

// The new state is the opposite of m_progressive, which Refresh takes from the view, and does not
// depend on what the box shows.
void RcRenderOptionsBasic::OnProgressive() {
    RcResourceGuard guard;
    RtNat32 flags = 0;
    // The read is a test here: a view whose flags cannot be read is not written to.
    if (!m_sessionView || !robRead(m_sessionView, RC_RENDEROPTS_VAR_VIEW_FLAGS, &flags)) return;
    if (RcApplication *app = RfApp()) app->RenderCancel();
    robWrite(m_sessionView, RC_RENDEROPTS_VAR_VIEW_FLAGS, RI_TYPE_BITFIELD,
             (m_progressive ? ROB_FLAG_REMOVE : ROB_FLAG_ADD) | ROB_PROGRESSIVE);
    Refresh();
    changed();
}

// The direction comes from the box, so the box must have toggled before the click arrives, as an
// automatic check box does. Checked writes 0x40000100 and unchecked 0x80000100, both to the
// session.
void RcRenderOptionsBasic::OnSaveSolution() {
    RcResourceGuard guard;
    WcWnd *box = GetDlgItem(ROB_SAVE_BOX);
    if (!box) return;
    const bool checked = box->SendMessage(WN_BM_GETCHECK, 0, 0) == WN_BST_CHECKED;
    robWrite(nullptr, RC_RENDEROPTS_VAR_SESSION_FLAGS, RI_TYPE_BITFIELD,
             (checked ? ROB_FLAG_ADD : ROB_FLAG_REMOVE) | ROB_SAVE_SOLUTION);
    Refresh();
    changed();
}

// Changes the horizontal places; each control keeps its top and height until the final fit to the
// text. Outside WM_SIZE the move of the window can raise WM_SIZE itself, so a nested layout may
// run first and this call then places the controls again.
RtStatus RcRenderOptionsBasic::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd) return ROB_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, m1 = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    // During WM_SIZE the window is the reference; otherwise the widget first
    // fills its parent less the margins and the parent is the reference.
    WnRect reference{};
    if (m_inLayout) {
        GetClientRect(&reference);
    } else {
        WcWnd *parent = GetParent();
        if (!parent) return ROB_NO_LAYOUT;
        parent->GetClientRect(&reference);
        const int w = reference.right - reference.left, h = reference.bottom - reference.top;
        MoveWindow(m0, m1, w - 2 * m0, h - 2 * m1, true);
    }
    // Outside WM_SIZE a parent 206 wide with margins of 3 gives W = 200 and d = 0, so the group
    // boxes span the whole window.
    const int W = (reference.right - reference.left) - 2 * m0;
    const int d = m_inLayout ? m0 : 0;
    for (int group : {ROB_GROUP_UPDATE, ROB_GROUP_STANDARD, ROB_GROUP_RADIOSITY}) robPlace(this, group, d, W - 2 * d);
    if (WcWnd *opengl = GetDlgItem(ROB_GROUP_OPENGL)) opengl->MoveWindow(0, 0, 0, 0, true);
    WnRect autoRect{};
    if (!robRect(this, ROB_AUTO, &autoRect)) return ROB_NO_LAYOUT;
    // The left edge of the auto button is the indent for the rows below. The button is put back at
    // the same x, so later layouts find the same value. With W = 200, g = 10 and m0 = 3, S is 180:
    // the label is 57 wide at 10, the combo box 117 wide at 73. It ends at 190, which leaves 10 on
    // the right as well.
    const int g = autoRect.left, S = W - 2 * g;
    robPlace(this, ROB_AUTO, g, S / 2 - m0);
    robPlace(this, ROB_QUALITY_LABEL, g, S / 3 - m0);
    robPlace(this, ROB_QUALITY_COMBO, g + S / 3 + m0, 2 * S / 3 - m0);
    robPlace(this, ROB_PROGRESSIVE_BOX, g + 10, 2 * (S / 3) - m0 - 10);
    robPlace(this, ROB_SAVE_BOX, g, 2 * (S / 3) - m0 - 10);
    robPlace(this, ROB_ACTIVE, g, 2 * (S / 3) - m0 - 10);
    robPlace(this, ROB_STANDARD, g, 2 * (S / 3) - m0);
    RfFitChildrenToTextHeight(this, GetDlgItem(ROB_QUALITY_LABEL), nullptr);
    return 0;
}

WnResult RcRenderOptionsBasic::OnBasicSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    // With m_inLayout set, Layout measures this window instead of moving it, and a WM_SIZE raised
    // meanwhile does not start another layout.
    if (m_autoResizable && !m_inLayout) {
        m_inLayout = 1;
        Layout();
        m_inLayout = 0;
    }
    return r;
}

// ------------------------------------------------------ framework messages

RtStatus RcRenderOptionsBasic::RFM_SetSessionView(RtEntity *view, int) {
    RcResourceGuard guard;
    m_sessionView = view;
    Refresh();
    return 0;
}

RtStatus RcRenderOptionsBasic::RFM_DeleteEntity(RtEntity *entity, const char *) {
    // The held pointer must not outlive the entity, because later clicks would write through it.
    if (entity && entity == m_sessionView) return RFM_SetSessionView(nullptr, 1);
    return 0;
}

RtStatus RcRenderOptionsBasic::RFM_ExchangeEntity(RtEntity *, RtEntity *other, uint32_t code) {
    // Null or an entity of another type leaves the present view in place.
    if (code == RC_RENDEROPTS_VAR_CURRENT_VIEW && other && RiEntityIsType(other, ROB_TYPE_SESSION_VIEW))
        return RFM_SetSessionView(other, 1);
    return 0;
}

RtStatus RcRenderOptionsBasic::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    RcResourceGuard guard;
    if (code == ROB_CHANGE_VIEW && entity && entity == m_sessionView && !m_selfChange)
        RFM_SetSessionView(m_sessionView, 1);
    // Cleared after one notice, so that later changes to the view are shown again.
    m_selfChange = 0;
    return 0;
}

RtStatus RcRenderOptionsBasic::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    bool refresh = false;
    // A bit in both masks counts as added, and a bit in neither leaves its member alone. Removing
    // 0x10000 by itself sets m_hideUpdate to 0 and brings the method buttons back.
    if ((removeMask | addMask) & ROB_STYLE_HIDE_UPDATE) {
        m_hideUpdate = (addMask & ROB_STYLE_HIDE_UPDATE) ? 1 : 0;
        refresh = true;
    }
    if ((removeMask | addMask) & ROB_STYLE_HIDE_RADIOSITY) {
        m_hideRadiosity = (addMask & ROB_STYLE_HIDE_RADIOSITY) ? 1 : 0;
        refresh = true;
    }
    if (refresh && m_hWnd) Refresh();
    return RcDialog::RFM_ModifyStyle(removeMask, addMask);
}

RtStatus RcRenderOptionsBasic::RFM_ParentNotify(uint32_t type) {
    if (type == 0 && m_autoResizable) return Layout();
    return RcDialog::RFM_ParentNotify(type);
}
