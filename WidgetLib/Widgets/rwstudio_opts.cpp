// rwstudio_opts.cpp - the studio light options (kind 61): a light studio's
// shadow mode and edges, fixed in world and shadow resolution.

#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbuttons.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"
#include "quarnfw/rwstudio.h"
#include "rwstudioint.h"

namespace {

// The dialog mirrors one studio entity, held in m_studio. Refresh reads its flag word and shadow
// resolution into the controls; the click handlers go the other way, cancelling a running render,
// writing the studio's variables and then telling the parent. Edge, mode and fixed clicks arrive
// through the message map, resolution clicks through RFM_GenUserMsg. m_selfChange is raised before
// the parent is told of a change, so that RFM_EntityChanged does not refresh for a change made
// here. The RFM_ methods set, swap or clear m_studio as the framework reports it, and the handlers
// do nothing while it is null.
constexpr RtStatus SLO_NO_LAYOUT = 0x40000000;
constexpr RtNat32 SLO_TYPE_STUDIO = 6;
constexpr RtModuleId SLO_RAYTRACED_SHADOWS = 138;
constexpr uint32_t SLO_KIND = 61;
// Both codes carry the bit 0x400 that RFM_EntityChanged tests; the fixed toggle adds 0x20 to it.
constexpr uint32_t SLO_CHANGE = 0x400u, SLO_CHANGE_FIXED = 0x420u;
constexpr uint64_t SLO_AUTO_RESIZE = 0x80;
constexpr uint64_t SLO_CHILD_STYLE = 0x261;
constexpr int SLO_BUTTON_STYLE_FIRST = 5, SLO_BUTTON_STYLE = 1;

// The order is shared: OnInitDialog pairs these ids with its labels by index, and Refresh computes
// the checked button as an index into this array.
const int sloButtons[3] = {RC_SLO_RES_256, RC_SLO_RES_512, RC_SLO_RES_1024};

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcStudioLightOptions, RcDialog)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_SLO_FIXED, OnFixed)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_SLO_MODE_ON, OnModeOn)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_SLO_MODE_OFF, OnModeOff)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_SLO_MODE_LIGHTS, OnModeLights)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_SLO_EDGE_HARD, OnEdgeHard)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_SLO_EDGE_SOFT, OnEdgeSoft)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_SLO_EDGE_LIGHTS, OnEdgeLights)
    WC_ON_MESSAGE(WN_WM_SIZE, OnOptionsSize)
WC_END_MESSAGE_MAP()

RcStudioLightOptions::RcStudioLightOptions() { RcMsgMap::RFM_ModifyStyle(0, SLO_AUTO_RESIZE); }

// The dialog owns the bar that OnInitDialog created. The pointer is null when the base class
// destructors run.
RcStudioLightOptions::~RcStudioLightOptions() {
    delete m_bar;
    m_bar = nullptr;
}

// Without a widget no dialog is made, and the null pointer is still handed to
// RfCreateDialogEditor, whose status is the result either way.
RtStatus RfCreateStudioLightOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    auto *dialog = widget ? new RcStudioLightOptions : nullptr;
    return RfCreateDialogEditor(widget, dialog, RC_STUDIO_LIGHT_OPTIONS_TEMPLATE, parent, name);
}

bool RcStudioLightOptions::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    RcResourceGuard guard;
    // Each pair is a control id and the number of its message text.
    const int texts[][2] = {{RC_SLO_MODE_GROUP, 9329},       {RC_SLO_MODE_ON, 9324},    {RC_SLO_MODE_OFF, 9325},
                            {RC_SLO_MODE_LIGHTS, 9326},      {RC_SLO_EDGE_GROUP, 8688}, {RC_SLO_EDGE_HARD, 8689},
                            {RC_SLO_EDGE_SOFT, 8690},        {RC_SLO_EDGE_LIGHTS, 8691}, {RC_SLO_RESOLUTION_GROUP, 9328},
                            {RC_SLO_FIXED_GROUP, 9330}};
    for (const auto &t : texts) rwstudio::SetText(this, t[0], t[1]);

    auto *bar = new RcWidgetButtons;
    // m_bar takes the bar only when creation returned 0 and there is a window behind it. Otherwise
    // the bar is deleted at once and m_bar is not set, which is why the later uses of m_bar test
    // it first.
    if (bar->Create(this, "", SLO_CHILD_STYLE) == 0 && bar->GetWindow()) {
        m_bar = bar;
        const int labels[3] = {9357, 9358, 9359};
        for (int i = 0; i < 3; ++i) {
            RcButtonConfig config;
            WcString label;
            RfGetNotifyResourceString(labels[i], label);
            config.SetLabel((const char *)label);
            config.SetID(sloButtons[i]);
            RcRect padding{2, 2, 2, 2};
            config.SetPadding(padding);
            config.SetStyle(i == 0 ? SLO_BUTTON_STYLE_FIRST : SLO_BUTTON_STYLE);
            bar->AddButton(&config);
        }
        bar->EnableAutoPaint(1);
        // The bar borrows the font of one of the dialog's own controls, so that its labels match
        // them. A zero handle leaves the bar's font alone.
        if (WcWnd *item = GetDlgItem(RC_SLO_MODE_LIGHTS)) {
            const auto handle = (WnFont)item->SendMessage(WN_WM_GETFONT, 0, 0);
            if (handle) bar->SetFont(WcFont::FromHandle(handle));
        }
    } else {
        delete bar;
    }
    for (int id : {RC_SLO_FIXED, RC_SLO_MODE_ON, RC_SLO_MODE_OFF})
        if (WcWnd *item = GetDlgItem(id)) ToolTip().ToolTipAddTool(item, RfGetWidgetHelpString(SLO_KIND, id));
    // The bar's buttons are not dialog items, so their tips are attached through each button's own
    // window, with the id given to it above as the help key. If the bar's window is not an
    // RcButtons, the cast gives null and no tips are added.
    if (auto *buttons = m_bar ? dynamic_cast<RcButtons *>(m_bar->GetWindow()) : nullptr)
        for (int i = 0; i < buttons->GetButtonCount(); ++i)
            if (RcButton *b = buttons->GetButton(i))
                ToolTip().ToolTipAddTool(b->m_window, RfGetWidgetHelpString(SLO_KIND, b->m_id));
    // A studio set before the window existed could not be shown, since Refresh returns without a
    // window. It is shown here, once the controls and the bar are in place.
    Refresh();
    return focus;
}

// Enter and Escape leave the dialog as it is.
void RcStudioLightOptions::OnOK() {}
void RcStudioLightOptions::OnCancel() {}

// ------------------------------------------------------------ refresh

void RcStudioLightOptions::Refresh() {
    RcResourceGuard guard;
    // This test comes first because the branches below already act on the window.
    if (!m_hWnd) return;
    if (!m_studio) {
        EnableWindow(false);
        return;
    }
    RtData flags{};
    if (!rwstudio::Read(m_studio, RC_STUDIO_VAR_FLAGS, &flags)) {
        EnableWindow(false);
        if (m_bar)
            for (int id : sloButtons) m_bar->EnableButton(id, 0);
        return;
    }
    EnableWindow(true);
    const RtBitfield f = flags.u.n32;
    // The on bit wins if both bits are set. With neither bit the mode is 0 and the lights button
    // is checked.
    m_mode = (f & RC_STUDIO_SHADOWS_ON) ? 2 : (f & RC_STUDIO_SHADOWS_OFF) ? 1 : 0;
    rwstudio::Check(this, RC_SLO_MODE_ON, m_mode == 2);
    rwstudio::Check(this, RC_SLO_MODE_OFF, m_mode == 1);
    rwstudio::Check(this, RC_SLO_MODE_LIGHTS, m_mode == 0);
    // Hard wins over soft in the same way, so exactly one of the three edge buttons is checked.
    const bool hard = (f & RC_STUDIO_EDGES_HARD) != 0, soft = !hard && (f & RC_STUDIO_EDGES_SOFT) != 0;
    rwstudio::Check(this, RC_SLO_EDGE_HARD, hard);
    rwstudio::Check(this, RC_SLO_EDGE_SOFT, soft);
    rwstudio::Check(this, RC_SLO_EDGE_LIGHTS, !hard && !soft);
    RtData res{};
    if (m_bar && rwstudio::Read(m_studio, RC_STUDIO_VAR_SHADOW_RES, &res)) {
        // While this is set, resolution() returns at once, so a click notice raised by setting the
        // checks cannot write a resolution back to the studio.
        m_settingChecks = 1;
        // A value between two buttons goes to the larger one: 300 checks the 512 button. Anything
        // above 512, such as 2048, checks the 1024 button; the studio's own value is not changed
        // by this.
        const int checked = res.u.n32 <= 256 ? 0 : res.u.n32 <= 512 ? 1 : 2;
        for (int i = 0; i < 3; ++i) m_bar->SetButtonCheck(sloButtons[i], i == checked);
        m_settingChecks = 0;
    }
    m_fixed = (f & RC_STUDIO_FIXED) ? 1 : 0;
    rwstudio::Check(this, RC_SLO_FIXED, m_fixed != 0);
    // Hard edges switch off the whole resolution choice: the bar's window, each of its buttons and
    // the group around them.
    if (m_bar && m_bar->GetWindow() && m_bar->GetWindow()->m_hWnd) {
        m_bar->GetWindow()->EnableWindow(!hard);
        for (int id : sloButtons) m_bar->EnableButton(id, !hard);
    }
    rwstudio::Enable(this, RC_SLO_RESOLUTION_GROUP, !hard);
    // The hard edge can be chosen only while this module is not initialised. The test is repeated
    // at every refresh that gets this far.
    rwstudio::Enable(this, RC_SLO_EDGE_HARD, RiModuleIsInitialised(SLO_RAYTRACED_SHADOWS, 0) == 0);
}

// On failure the caller's word is left untouched and the dialog is disabled. Callers must return
// then, or they would write back a word built from their initial 0 and lose the studio's other
// flags.
bool RcStudioLightOptions::readFlags(RtBitfield *flags) {
    RtData data{};
    if (!rwstudio::Read(m_studio, RC_STUDIO_VAR_FLAGS, &data)) {
        EnableWindow(false);
        return false;
    }
    *flags = data.u.n32;
    return true;
}

// ------------------------------------------------------------ choices

void RcStudioLightOptions::mode(int chosen) {
    RcResourceGuard guard;
    if (!m_studio) return;
    rwstudio::CancelRender();
    RtBitfield f = 0;
    if (!readFlags(&f)) return;
    // Both bits are cleared first, so at most one is set afterwards; mode 0 leaves both clear.
    f &= ~(RC_STUDIO_SHADOWS_OFF | RC_STUDIO_SHADOWS_ON);
    if (chosen == 2) f |= RC_STUDIO_SHADOWS_ON;
    if (chosen == 1) f |= RC_STUDIO_SHADOWS_OFF;
    // The add and clear bits are masked out because they select the other forms of a flag write,
    // the ones WriteFixed uses. Here the complete word is written.
    rwstudio::WriteWord(m_studio, RC_STUDIO_VAR_FLAGS, RI_TYPE_BITFIELD, f & ~(RC_STUDIO_FLAGS_ADD | RC_STUDIO_FLAGS_CLEAR));
    // Choosing the current mode again still writes the flags but sends no message, so m_selfChange
    // is not raised without a notice to use it up.
    if (chosen == m_mode) return;
    m_mode = chosen;
    m_selfChange = 1;
    // The order of the two messages depends on the mode: the change goes first when shadows are
    // forced on or off, the preview first when the choice returns to the lights.
    if (chosen != 0) {
        RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_studio, SLO_CHANGE, 0, 0);
        RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    } else {
        RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
        RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_studio, SLO_CHANGE, 0, 0);
    }
}

// Takes a control id, not a number as mode() does. Any id other than hard or soft leaves both edge
// bits clear, which is the lights' own setting.
void RcStudioLightOptions::edges(int control) {
    RcResourceGuard guard;
    if (!m_studio) return;
    rwstudio::CancelRender();
    RtBitfield f = 0;
    if (!readFlags(&f)) return;
    f &= ~(RC_STUDIO_EDGES_SOFT | RC_STUDIO_EDGES_HARD);
    if (control == RC_SLO_EDGE_HARD) f |= RC_STUDIO_EDGES_HARD;
    if (control == RC_SLO_EDGE_SOFT) f |= RC_STUDIO_EDGES_SOFT;
    rwstudio::WriteWord(m_studio, RC_STUDIO_VAR_FLAGS, RI_TYPE_BITFIELD, f & ~(RC_STUDIO_FLAGS_ADD | RC_STUDIO_FLAGS_CLEAR));
    // The edge choice also decides whether the resolution controls are enabled, so the dialog is
    // refreshed here; the notice that follows will not do it, as m_selfChange is set.
    Refresh();
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_studio, SLO_CHANGE, 0, 0);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

void RcStudioLightOptions::OnModeOn() { mode(2); }
void RcStudioLightOptions::OnModeOff() { mode(1); }
void RcStudioLightOptions::OnModeLights() { mode(0); }
void RcStudioLightOptions::OnEdgeHard() { edges(RC_SLO_EDGE_HARD); }
void RcStudioLightOptions::OnEdgeSoft() { edges(RC_SLO_EDGE_SOFT); }
void RcStudioLightOptions::OnEdgeLights() { edges(RC_SLO_EDGE_LIGHTS); }

// The new state is the opposite of m_fixed, which Refresh last took from the flag word, and not
// the check box's own state. If the flag word cannot be read, no message goes out.
void RcStudioLightOptions::OnFixed() {
    RcResourceGuard guard;
    if (!m_studio) return;
    m_fixed = !m_fixed;
    rwstudio::CancelRender();
    if (!rwstudio::WriteFixed(m_studio, m_fixed)) return;
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_studio, SLO_CHANGE_FIXED, 0, 0);
}

// Ids other than the 256 and 512 buttons give 1024.
void RcStudioLightOptions::resolution(int button) {
    if (m_settingChecks || !m_studio) return;
    rwstudio::CancelRender();
    rwstudio::WriteResolution(m_studio, button == RC_SLO_RES_256 ? 256u : button == RC_SLO_RES_512 ? 512u : 1024u);
    // The flag stays set until the notice of this change comes back.
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_studio, SLO_CHANGE, 0, 0);
}

// The posted bit is masked out, so sent and posted clicks are handled alike. The first argument is
// the id of the button clicked; other messages go to the base class.
RtStatus RcStudioLightOptions::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    RcResourceGuard guard;
    if ((id & ~RFM_ID_POSTED) != RC_BUTTONS_CLICKED) return RcDialog::RFM_GenUserMsg(id, a, b, c);
    resolution((int)a);
    return 0;
}

// ------------------------------------------------------------ layout

RtStatus RcStudioLightOptions::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd || !m_autoResizable || !GetDlgItem(RC_SLO_MODE_ON)) return SLO_NO_LAYOUT;
    WcWnd *parent = GetParent();
    if (!parent) return SLO_NO_LAYOUT;
    RcApplication *app = RfApp();
    // Without an application both margins are 3. A parent 200 wide then gives w = 200 - 6 = 194.
    const int a = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, b = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    WnRect outer{};
    parent->GetClientRect(&outer);
    const int w = (outer.right - outer.left) - 2 * a;
    // Moving the dialog sizes it again: the layout runs once.
    m_inLayout = 1;
    MoveWindow(a, b, w, (outer.bottom - outer.top) - 2 * b, true);
    m_inLayout = 0;
    // The groups are placed before the resolution group's rectangle is read, because the bar is
    // fitted to that rectangle.
    for (int id : {RC_SLO_MODE_GROUP, RC_SLO_EDGE_GROUP, RC_SLO_FIXED_GROUP, RC_SLO_RESOLUTION_GROUP})
        rwstudio::Place(this, id, 0, w);
    WnRect group{};
    if (rwstudio::Rect(this, RC_SLO_RESOLUTION_GROUP, &group)) {
        WnSize text{};
        RfGetTextExtent(this, m_font ? (WnFont)m_font->GetSafeHandle() : nullptr, "TEXT", &text);
        WcWnd *barWindow = m_bar ? m_bar->GetWindow() : nullptr;
        if (barWindow && barWindow->m_hWnd) {
            // The bar starts below the group's caption, one text line and 3 pixels down. With a
            // group from 60 to 100 and text 13 high, top is 76 and the height is 100 - 3 - 76 =
            // 21. A group too small for this gives 0, not a negative size.
            const int top = group.top + text.cy + 3;
            const int width = (group.right - group.left) - 7, height = group.bottom - 3 - top;
            barWindow->MoveWindow(group.left + 4, top, width < 0 ? 0 : width, height < 0 ? 0 : height, true);
        }
        for (int id : {RC_SLO_MODE_ON, RC_SLO_MODE_OFF, RC_SLO_MODE_LIGHTS}) {
            WnRect r{};
            if (rwstudio::Rect(this, id, &r)) rwstudio::Place(this, id, r.left, w - 2 * group.left);
        }
    }
    RfFitChildrenToTextHeight(this, GetDlgItem(RC_SLO_MODE_ON), m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    Refresh();
    return 0;
}

WnResult RcStudioLightOptions::OnOptionsSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    if (m_autoResizable && !m_inLayout) Layout();
    return r;
}

// ------------------------------------------------------------ framework messages

RtStatus RcStudioLightOptions::RFM_SetActive(int active, int update) {
    RcResourceGuard guard;
    m_active = active;
    if (active && update) Refresh();
    return 0;
}

// A refused entity also returns 0 and the current studio stays; null does not clear it, as that is
// left to RFM_RemoveEntity. An inactive dialog stores the studio without showing it.
RtStatus RcStudioLightOptions::RFM_SetEntity(RtEntity *entity, int update) {
    RcResourceGuard guard;
    if (!CanSetEntity() || !entity || !RiEntityIsType(entity, SLO_TYPE_STUDIO)) return 0;
    m_studio = entity;
    if (IsActive() && update) Refresh();
    return 0;
}

RtStatus RcStudioLightOptions::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    // The font goes to the direct children only, each told to redraw by the last argument.
    if (font && m_hWnd)
        for (WnWindow child = WnGetWindow(m_hWnd, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT))
            WnSendMessage(child, WN_WM_SETFONT, (WnWParam)font->GetSafeHandle(), 1);
    return status;
}

RtStatus RcStudioLightOptions::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    RcResourceGuard guard;
    // Only codes whose low 12 bits lie between 0x400 and 0xBFF concern this dialog.
    const uint32_t low = code & 0xFFFu;
    if (low < 0x400u || low > 0xBFFu) return 0;
    // An exchange may come in two calls. The first, with the studio and a null replacement,
    // empties m_studio and keeps the code; a later call with the same full code, no old entity and
    // a new one fills it again. In between, Refresh disables the dialog.
    if (entity && entity == m_studio) {
        m_studio = other;
        m_exchangeCode = code;
    } else if (code == m_exchangeCode && other && !entity && !m_studio) {
        m_studio = other;
    } else {
        return 0;
    }
    Refresh();
    return 0;
}

RtStatus RcStudioLightOptions::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    RcResourceGuard guard;
    if (!entity || entity != m_studio) return 0;
    // The studio is dropped even without a window, so that no later handler uses the removed
    // entity.
    m_studio = nullptr;
    if (m_hWnd) EnableWindow(false);
    return 0;
}

RtStatus RcStudioLightOptions::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    RcResourceGuard guard;
    if (!IsActive()) return 0;
    // One raised flag covers one notice: the next notice to reach an active dialog clears it,
    // whichever entity it is about. An inactive dialog returns earlier and keeps the flag.
    if ((code & 0x400u) && !m_selfChange && entity && entity == m_studio) Refresh();
    m_selfChange = 0;
    return 0;
}

// Type 0 asks for a new layout, and its status is passed on. A dialog that does not resize itself
// reports success without doing anything.
RtStatus RcStudioLightOptions::RFM_ParentNotify(uint32_t type) {
    if (type != 0) return RcDialog::RFM_ParentNotify(type);
    if (!m_autoResizable) return 0;
    return Layout();
}
