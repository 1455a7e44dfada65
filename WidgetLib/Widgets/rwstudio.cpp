// rwstudio.cpp - the light studio editor (kind 69): brightness, studio
// shadows and edges, fixed in world and shadow resolution of a light studio.

#include <cmath>
#include <cstdio>

#include "quarn/risystem.h"
#include "quarnfw/rcshdrthumb.h"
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

// Layout returns the first code when there is nothing it may lay out; RFM_GenUserMsg returns the
// second when a mouse message comes without its report.
constexpr RtStatus LSE_NO_LAYOUT = 0x40000000, LSE_REFUSED = 0x40000002;
constexpr RtNat32 LSE_TYPE_STUDIO = 6;
constexpr RtNat32 LSE_VAR_ACCESS = 10;
constexpr RtBitfield LSE_WRITE_ACCESS = 0x2u;
constexpr RtModuleId LSE_RAYTRACED_SHADOWS = 138;
constexpr uint32_t LSE_KIND = 69;
// Both codes hold bit 0x400, the one RFM_EntityChanged tests before it refreshes, so a change sent
// with either of them counts as a change of the studio.
constexpr uint32_t LSE_CHANGE = 0x400u, LSE_CHANGE_FIXED = 0x420u;
constexpr uint64_t LSE_AUTO_RESIZE = 0x80, LSE_SHOW_FIXED = 0x10000, LSE_SHOW_RESOLUTION = 0x20000;
constexpr uint64_t LSE_CHILD_STYLE = 0x261;
// The two ways of editing treat the lower limit differently: OnBrightnessTyped raises a smaller
// value to 0.02, while swatchMouse drops the step that would go below it.
constexpr double LSE_MINIMUM = 0.02, LSE_MAXIMUM = 1e20;
constexpr int LSE_BUTTON_STYLE_FIRST = 5, LSE_BUTTON_STYLE = 1;

// The order matters: Refresh picks an index from 0 to 2 by resolution and uses it as an index into
// this array.
const int lseResolutionButtons[3] = {RC_LSE_RES_256, RC_LSE_RES_512, RC_LSE_RES_1024};

void lseWriteDouble(RtEntity *entity, RtNat32 variable, double value) {
    RtData data{};
    data.type = RI_TYPE_DOUBLE;
    data.u.d = value;
    RiEntitySetVariable(entity, variable, &data);
}

// A control missing from the dialog is skipped, so callers need not test for it first.
void lseShow(WcWnd *dialog, int control, bool show) {
    if (WcWnd *item = dialog->GetDlgItem(control)) item->ShowWindow(show ? WN_SW_SHOW : WN_SW_HIDE);
}

// The brightness as typed: unparsable text is 0; clamped to 0..1e20.
double lseTyped(WcWnd *dialog) {
    // The buffer starts zeroed, so a missing control leaves it empty and the result is 0. Reading
    // stops at the first character that does not fit a number: "2.5abc" gives 2.5, and "-3" is
    // read and then clamped to 0.
    char text[257] = {};
    WcWnd *item = dialog->GetDlgItem(RC_LSE_BRIGHTNESS);
    if (item && item->m_hWnd) WnGetWindowText(item->m_hWnd, text, (int)sizeof text);
    double v = 0.0;
    // "nan" reads as a number that no clamp holds: it counts as unparsable,
    // or it would be written into the studio.
    if (std::sscanf(text, "%lf", &v) != 1 || std::isnan(v)) v = 0.0;
    if (v < 0.0) v = 0.0;
    if (v > LSE_MAXIMUM) v = LSE_MAXIMUM;
    return v;
}

void lseMove(WcWnd *window, int x, int y, int w, int h) {
    if (window && window->m_hWnd) window->MoveWindow(x, y, w < 0 ? 0 : w, h < 0 ? 0 : h, true);
}

}   // namespace

// ---------------------------------------------------- shared with the options

namespace rwstudio {

// The result is cleared before the entity is tested, so after a failed read with no entity the
// caller holds zeroed data, not old contents. A null entity counts as a failed read.
bool Read(RtEntity *entity, RtNat32 variable, RtData *data) {
    *data = RtData{};
    return entity && !RI_STATUS_FAILED(RiEntityGetVariable(entity, variable, data));
}

void WriteWord(RtEntity *entity, RtNat32 variable, RtType type, RtNat32 value) {
    RtData data{};
    data.type = type;
    data.u.n32 = value;
    RiEntitySetVariable(entity, variable, &data);
}

void CancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

// The value read is not used; the read only makes sure that the studio's flags are within reach.
// What is written is the single fixed flag with an add or a clear marker, in contrast to
// shadowChoice, which writes the whole word without markers.
bool WriteFixed(RtEntity *studio, int fixed) {
    RtData flags{};
    if (!Read(studio, RC_STUDIO_VAR_FLAGS, &flags)) return false;
    WriteWord(studio, RC_STUDIO_VAR_FLAGS, RI_TYPE_BITFIELD,
              fixed ? (RC_STUDIO_FLAGS_ADD | RC_STUDIO_FIXED) : (RC_STUDIO_FLAGS_CLEAR | RC_STUDIO_FIXED));
    return true;
}

// The flag that marks the resolution as set goes in first, with the add marker, and the value
// follows as a plain number in its own variable.
void WriteResolution(RtEntity *studio, RtNat32 value) {
    WriteWord(studio, RC_STUDIO_VAR_FLAGS, RI_TYPE_BITFIELD, RC_STUDIO_FLAGS_ADD | RC_STUDIO_RESOLUTION_SET);
    WriteWord(studio, RC_STUDIO_VAR_SHADOW_RES, RI_TYPE_NAT32, value);
}

void SetText(WcWnd *dialog, int control, int message) {
    WcString text;
    RfGetNotifyResourceString(message, text);
    if (WcWnd *item = dialog->GetDlgItem(control)) item->SetWindowText((const char *)text);
}

void Enable(WcWnd *dialog, int control, bool enable) {
    if (WcWnd *item = dialog->GetDlgItem(control)) item->EnableWindow(enable);
}

void Check(WcWnd *dialog, int control, bool check) {
    if (WcWnd *item = dialog->GetDlgItem(control))
        item->SendMessage(WN_BM_SETCHECK, check ? WN_BST_CHECKED : WN_BST_UNCHECKED, 0);
}

// Fails for a control that is missing or has no window, which lets Layout leave out the block that
// depends on that control.
bool Rect(WcWnd *dialog, int control, WnRect *rect) {
    WcWnd *item = dialog->GetDlgItem(control);
    return item && item->m_hWnd && RfChildRectInParent(dialog->m_hWnd, item->m_hWnd, rect);
}

// Moves and sizes a control sideways only: top and height are taken from where it stands now. A
// negative width, which a very narrow dialog can produce, becomes 0.
void Place(WcWnd *dialog, int control, int x, int w) {
    WnRect r{};
    if (Rect(dialog, control, &r))
        dialog->GetDlgItem(control)->MoveWindow(x, r.top, w < 0 ? 0 : w, r.bottom - r.top, true);
}

}   // namespace rwstudio

// The resolution buttons and the swatch have no entries here, because their events arrive as
// framework messages in RFM_GenUserMsg.
WC_BEGIN_MESSAGE_MAP(RcLightStudioEditor, RcDialog)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_LSE_SHADOWS, OnShadows)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_LSE_HARD, OnHard)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_LSE_SOFT, OnSoft)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_LSE_OWN_EDGES, OnOwnEdges)
    WC_ON_CONTROL(WN_BN_CLICKED, RC_LSE_FIXED, OnFixed)
    WC_ON_CONTROL(WN_EN_CHANGE, RC_LSE_BRIGHTNESS, OnBrightnessTyped)
    WC_ON_MESSAGE(WN_WM_SIZE, OnStudioSize)
WC_END_MESSAGE_MAP()

RcLightStudioEditor::RcLightStudioEditor() = default;

// The editor owns the button bar and the swatch, but not the studio, which is a borrowed pointer
// that RFM_RemoveEntity and RFM_ExchangeEntity must keep current.
RcLightStudioEditor::~RcLightStudioEditor() {
    delete m_bar;
    m_bar = nullptr;
    delete m_swatch;
    m_swatch = nullptr;
}

// Without a widget no dialog is allocated; the null is handed on and the status of
// RfCreateDialogEditor is the answer in both cases.
RtStatus RfCreateLightStudioEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    auto *dialog = widget ? new RcLightStudioEditor : nullptr;
    return RfCreateDialogEditor(widget, dialog, RC_LIGHT_STUDIO_EDITOR_TEMPLATE, parent, name);
}

bool RcLightStudioEditor::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    RcResourceGuard guard;
    // The qualified call goes straight to the base and passes by this class's own RFM_ModifyStyle,
    // which may call Refresh before the controls below exist.
    RcMsgMap::RFM_ModifyStyle(0, LSE_AUTO_RESIZE);
    const int texts[][2] = {{RC_LSE_BRIGHTNESS_LABEL, 9405}, {RC_LSE_SHADOW_GROUP, 9406}, {RC_LSE_SHADOWS, 9407},
                            {RC_LSE_HARD, 9408},          {RC_LSE_OWN_EDGES, 9520},   {RC_LSE_SOFT, 9409},
                            {RC_LSE_FIXED_GROUP, 9565},   {RC_LSE_RESOLUTION_GROUP, 9569}};
    for (const auto &t : texts) rwstudio::SetText(this, t[0], t[1]);

    RcApplication *app = RfApp();
    const WnRect empty{0, 0, 0, 0};
    auto *swatch = new RcThumbEdit(app ? app->GetMetrics(RC_METRIC_OPENGL) : 0);
    if (swatch->Create("thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW, empty, this,
                       (uint32_t)RC_LSE_SWATCH)) {
        swatch->Initialise();
        swatch->SetSubRange(0.005, 10.0);
        // The member is set only once the window has been created, so a failed creation leaves it
        // null and the other methods need only test for that. The step read here serves until a
        // button press reports one of its own.
        m_swatch = swatch;
        m_dragStep = swatch->Step();
    } else {
        delete swatch;
    }

    auto *bar = new RcWidgetButtons;
    // The bar is kept only if it was created and also has a window; the unguarded
    // GetWindow()->ShowWindow further down relies on this.
    if (bar->Create(this, "", LSE_CHILD_STYLE) == 0 && bar->GetWindow()) {
        m_bar = bar;
        for (int i = 0; i < 3; ++i) {
            RcButtonConfig config;
            WcString label;
            RfGetNotifyResourceString(lseResolutionButtons[i], label);
            config.SetLabel((const char *)label);
            config.SetID(lseResolutionButtons[i]);
            RcRect padding{2, 2, 2, 2};
            config.SetPadding(padding);
            config.SetStyle(i == 0 ? LSE_BUTTON_STYLE_FIRST : LSE_BUTTON_STYLE);
            bar->AddButton(&config);
        }
        bar->EnableAutoPaint(1);
        for (int id : {RC_LSE_HARD, RC_LSE_SOFT, RC_LSE_OWN_EDGES})
            if (WcWnd *item = GetDlgItem(id)) {
                const auto handle = (WnFont)item->SendMessage(WN_WM_GETFONT, 0, 0);
                if (handle) bar->SetFont(WcFont::FromHandle(handle));
            }
    } else {
        delete bar;
    }

    for (int id : {RC_LSE_SHADOWS, RC_LSE_HARD, RC_LSE_SOFT, RC_LSE_BRIGHTNESS_LABEL, RC_LSE_BRIGHTNESS,
                   RC_LSE_FIXED_GROUP, RC_LSE_FIXED, RC_LSE_RESOLUTION_GROUP, RC_LSE_OWN_EDGES})
        if (WcWnd *item = GetDlgItem(id)) ToolTip().ToolTipAddTool(item, RfGetWidgetHelpString(LSE_KIND, id));
    if (m_swatch) ToolTip().ToolTipAddTool(m_swatch, RfGetWidgetHelpString(LSE_KIND, RC_LSE_SWATCH));
    // The cast yields null when the bar's window is of another class, and then the buttons simply
    // get no tooltips.
    if (auto *buttons = m_bar ? dynamic_cast<RcButtons *>(m_bar->GetWindow()) : nullptr)
        for (int i = 0; i < buttons->GetButtonCount(); ++i)
            if (RcButton *b = buttons->GetButton(i))
                ToolTip().ToolTipAddTool(b->m_window, RfGetWidgetHelpString(LSE_KIND, b->m_id));
    // The optional controls stay hidden until the options show them.
    for (int id : {RC_LSE_FIXED_GROUP, RC_LSE_FIXED}) lseShow(this, id, m_showFixed != 0);
    lseShow(this, RC_LSE_RESOLUTION_GROUP, m_showResolution != 0);
    if (m_bar) m_bar->GetWindow()->ShowWindow(m_showResolution ? WN_SW_SHOW : WN_SW_HIDE);
    // This has to come after the swatch and the bar are made, since Refresh also sets their
    // enabled state and the checked resolution button.
    Refresh();
    return focus;
}

// Enter and Escape leave the editor as it is.
void RcLightStudioEditor::OnOK() {}
void RcLightStudioEditor::OnCancel() {}

// ------------------------------------------------------------ refresh

void RcLightStudioEditor::enableAll(bool enable) {
    for (int id : {RC_LSE_SHADOWS, RC_LSE_HARD, RC_LSE_SOFT, RC_LSE_OWN_EDGES, RC_LSE_BRIGHTNESS_LABEL,
                   RC_LSE_BRIGHTNESS, RC_LSE_FIXED_GROUP, RC_LSE_FIXED, RC_LSE_RESOLUTION_GROUP})
        rwstudio::Enable(this, id, enable);
    if (m_swatch && m_swatch->m_hWnd) m_swatch->EnableWindow(enable);
    if (m_bar && m_bar->GetWindow() && m_bar->GetWindow()->m_hWnd) {
        m_bar->GetWindow()->EnableWindow(enable);
        for (int id : lseResolutionButtons) m_bar->EnableButton(id, enable);
    }
    EnableWindow(enable);
}

// Brings all controls in line with the studio and stores what it finds in m_shadowsOff, m_edges
// and m_fixed, which the click handlers compare against. m_updating is set throughout, so that
// notifications caused by filling the controls do not come back as edits; each way out after that
// point must reset it.
void RcLightStudioEditor::Refresh() {
    RcResourceGuard guard;
    if (!m_hWnd) return;
    m_updating = 1;
    RtData flags{}, access{};
    // If the access variable cannot be read, that alone does not block editing. If it can, bit 0x2
    // must be set: an access value of 5 disables the editor, 7 does not.
    const bool accessKnown = rwstudio::Read(m_studio, LSE_VAR_ACCESS, &access);
    if (!m_studio || !IsActive() || !rwstudio::Read(m_studio, RC_STUDIO_VAR_FLAGS, &flags) ||
        (accessKnown && !(access.u.n32 & LSE_WRITE_ACCESS))) {
        // Without a studio that can be read and written nothing is edited.
        enableAll(false);
        m_updating = 0;
        return;
    }
    enableAll(true);
    const RtBitfield f = flags.u.n32;
    // Stays true only while shadows are on and the edges are not hard; in the other cases the
    // resolution buttons and their group are greyed.
    bool resolutionOn = true;
    if (f & RC_STUDIO_SHADOWS_OFF) {
        m_shadowsOff = 1;
        rwstudio::Check(this, RC_LSE_SHADOWS, false);
        for (int id : {RC_LSE_HARD, RC_LSE_SOFT, RC_LSE_OWN_EDGES}) rwstudio::Enable(this, id, false);
        resolutionOn = false;
    } else {
        m_shadowsOff = 0;
        rwstudio::Check(this, RC_LSE_SHADOWS, true);
        for (int id : {RC_LSE_HARD, RC_LSE_SOFT, RC_LSE_OWN_EDGES}) {
            rwstudio::Enable(this, id, true);
            rwstudio::Check(this, id, false);
        }
        // Soft is tested first, so it wins if both edge bits are set. With neither bit set the
        // studio counts as having its own edges. The values 1, 2 and 4 in m_edges are the ones
        // shadowChoice compares with.
        if (f & RC_STUDIO_EDGES_SOFT) {
            m_edges = 1;
            rwstudio::Check(this, RC_LSE_SOFT, true);
        } else if (f & RC_STUDIO_EDGES_HARD) {
            m_edges = 2;
            rwstudio::Check(this, RC_LSE_HARD, true);
            resolutionOn = false;
        } else {
            m_edges = 4;
            rwstudio::Check(this, RC_LSE_OWN_EDGES, true);
        }
    }
    m_fixed = (f & RC_STUDIO_FIXED) ? 1 : 0;
    rwstudio::Check(this, RC_LSE_FIXED, m_fixed != 0);
    RtData res{};
    if (m_bar && rwstudio::Read(m_studio, RC_STUDIO_VAR_SHADOW_RES, &res)) {
        // SetButtonCheck may report a click, and this flag makes resolution() ignore it; otherwise
        // merely showing a studio could write a resolution into it.
        m_settingChecks = 1;
        // Values between the steps go to the next larger button: 300 checks the 512 button, and
        // everything above 512 checks the 1024 one.
        const int checked = res.u.n32 <= 256 ? 0 : res.u.n32 <= 512 ? 1 : 2;
        for (int i = 0; i < 3; ++i) m_bar->SetButtonCheck(lseResolutionButtons[i], i == checked);
        m_settingChecks = 0;
    }
    if (m_bar && m_bar->GetWindow() && m_bar->GetWindow()->m_hWnd) {
        m_bar->GetWindow()->EnableWindow(resolutionOn);
        for (int id : lseResolutionButtons) m_bar->EnableButton(id, resolutionOn);
    }
    rwstudio::Enable(this, RC_LSE_RESOLUTION_GROUP, resolutionOn);
    // Must follow the enabling above, which would otherwise switch the hard button on again while
    // this module is running.
    if (RiModuleIsInitialised(LSE_RAYTRACED_SHADOWS, 0) != 0) rwstudio::Enable(this, RC_LSE_HARD, false);

    RtData scale{};
    // If the intensity cannot be read, 1 is shown and nothing is written; only a stored 0 is
    // replaced in the studio.
    double brightness = 1.0;
    if (rwstudio::Read(m_studio, RC_STUDIO_VAR_INTENSITY, &scale)) {
        brightness = scale.u.d;
        if (brightness == 0.0) {
            // A studio that keeps no brightness of its own takes the
            // neutral one the editor shows.
            brightness = 1.0;
            lseWriteDouble(m_studio, RC_STUDIO_VAR_INTENSITY, brightness);
        }
    }
    // While the user types, the box is left alone. Someone on the way to 0.05 passes through
    // "0.0", which stores 0.02; writing that back would replace the text under the caret.
    if (!m_typing) {
        char text[64];
        // Six significant digits: 0.123456789 shows as 0.123457 and 1234567 as 1.23457e+06, a form
        // lseTyped can read again.
        std::snprintf(text, sizeof text, "%.6g", brightness);
        if (WcWnd *edit = GetDlgItem(RC_LSE_BRIGHTNESS)) edit->SetWindowText(text);
    }
    m_updating = 0;
}

// ------------------------------------------------------------ shadows

void RcLightStudioEditor::shadowChoice(int control) {
    RcResourceGuard guard;
    if (m_updating || !m_studio) return;
    rwstudio::CancelRender();
    RtData flags{};
    if (!rwstudio::Read(m_studio, RC_STUDIO_VAR_FLAGS, &flags)) return;
    RtBitfield f = flags.u.n32;
    switch (control) {
    case RC_LSE_SHADOWS:
        // Both shadow bits are cleared first, so on and off can never be set together. Turning
        // shadows on sets neither bit, which is enough because Refresh tests only the off bit.
        f &= ~(RC_STUDIO_SHADOWS_OFF | RC_STUDIO_SHADOWS_ON);
        if (!m_shadowsOff) f |= RC_STUDIO_SHADOWS_OFF;
        break;
    case RC_LSE_HARD:
        // Clicking the edge type already in force ends here, before anything is written or
        // announced. The same holds for the two cases below.
        if (m_edges == 2) return;
        f = (f & ~RC_STUDIO_EDGES_SOFT) | RC_STUDIO_EDGES_HARD;
        break;
    case RC_LSE_SOFT:
        if (m_edges == 1) return;
        f = (f & ~RC_STUDIO_EDGES_HARD) | RC_STUDIO_EDGES_SOFT;
        break;
    default:
        if (m_edges == 4) return;
        f &= ~(RC_STUDIO_EDGES_SOFT | RC_STUDIO_EDGES_HARD);
        break;
    }
    // The marker bits are removed because this is a complete flag word; a marker left in it would
    // make it look like the add and clear writes used for single flags.
    rwstudio::WriteWord(m_studio, RC_STUDIO_VAR_FLAGS, RI_TYPE_BITFIELD,
                 f & ~(RC_STUDIO_FLAGS_ADD | RC_STUDIO_FLAGS_CLEAR));
    // Refresh is called directly below, so the flag spares a second one when the notice reaches
    // RFM_EntityChanged.
    m_selfChange = 1;
    if (RcApplication *app = RfApp()) app->EntityChanged(m_studio, LSE_CHANGE);
    Refresh();
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

void RcLightStudioEditor::OnShadows() { shadowChoice(RC_LSE_SHADOWS); }
void RcLightStudioEditor::OnHard() { shadowChoice(RC_LSE_HARD); }
void RcLightStudioEditor::OnSoft() { shadowChoice(RC_LSE_SOFT); }
void RcLightStudioEditor::OnOwnEdges() { shadowChoice(RC_LSE_OWN_EDGES); }

void RcLightStudioEditor::OnFixed() {
    RcResourceGuard guard;
    if (!m_studio) return;
    m_fixed = !m_fixed;
    rwstudio::CancelRender();
    if (!rwstudio::WriteFixed(m_studio, m_fixed)) return;
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_studio, LSE_CHANGE_FIXED, 0, 0);
}

// Any button other than the first two means 1024. m_settingChecks tells a real click from one
// caused by Refresh setting the checks.
void RcLightStudioEditor::resolution(int button) {
    if (m_settingChecks || !m_studio) return;
    rwstudio::CancelRender();
    rwstudio::WriteResolution(m_studio, button == RC_LSE_RES_256 ? 256u : button == RC_LSE_RES_512 ? 512u : 1024u);
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_studio, LSE_CHANGE, 0, 0);
    m_selfChange = 0;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

// ------------------------------------------------------------ brightness

void RcLightStudioEditor::brightnessChanged(int moving) {
    m_selfChange = 1;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_studio, LSE_CHANGE, 0, 0);
    m_selfChange = 0;
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, (RtMessageValue)moving, 0, 0, 0);
}

void RcLightStudioEditor::OnBrightnessTyped() {
    RcResourceGuard guard;
    if (m_updating || !m_studio) return;
    // Set before Refresh and held until the messages are out, so that a refresh they bring about
    // also leaves the typed text alone.
    m_typing = 1;
    rwstudio::CancelRender();
    double v = lseTyped(this);
    if (v < LSE_MINIMUM) v = LSE_MINIMUM;
    lseWriteDouble(m_studio, RC_STUDIO_VAR_INTENSITY, v);
    Refresh();
    brightnessChanged(0);
    m_typing = 0;
}

// Turns horizontal mouse travel into brightness. Each move adds only the distance since the last
// one: with a step of 0.01, going from x 100 to 110 adds 0.1, so 1 becomes 1.1, and going on to
// 115 adds another 0.05.
void RcLightStudioEditor::swatchMouse(uint32_t message, int x, const RcThumbReport *report) {
    if (message == WN_WM_LBUTTONDOWN) {
        m_dragging = 1;
        if (report && report->step.type == RI_TYPE_DOUBLE) m_dragStep = report->step.u.d;
        m_startX = m_lastX = x;
        m_moved = 0;
        return;
    }
    // Moves count only after a press on the swatch; m_dragging stays set until the button is
    // released.
    if ((message != WN_WM_MOUSEMOVE && message != WN_WM_LBUTTONUP) || !m_dragging) return;
    double increment = 0.0;
    if (x != m_lastX) {
        increment = m_dragStep * (double)(x - m_lastX);
        m_lastX = x;
    }
    const bool release = message == WN_WM_LBUTTONUP;
    if (release) m_dragging = 0;
    // A release at the last position still sends the final, non-moving notice if the drag changed
    // position earlier. A plain click without travel sends nothing.
    if (increment == 0.0) {
        if (release && m_moved && m_studio) brightnessChanged(0);
        return;
    }
    m_moved = 1;
    if (!m_studio) return;
    rwstudio::CancelRender();
    // The sum starts from the text in the box, not from the studio, so the Refresh below is
    // needed: it puts the new value there for the next move to build on.
    double v = lseTyped(this) + increment;
    // The step is dropped whole, not clamped: at 0.05 a step of -0.04 leaves 0.05.
    if (v < LSE_MINIMUM) return;
    if (v > LSE_MAXIMUM) v = LSE_MAXIMUM;
    lseWriteDouble(m_studio, RC_STUDIO_VAR_INTENSITY, v);
    Refresh();
    brightnessChanged(release ? 0 : 1);
}

RtStatus RcLightStudioEditor::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    RcResourceGuard guard;
    // The posted bit is masked out so that sent and posted messages are handled alike; the base
    // class still receives the id as it came.
    switch (id & ~RFM_ID_POSTED) {
    case RC_BUTTONS_CLICKED: resolution((int)a); return 0;
    case RC_THUMB_MSG_MOUSE: {
        const auto *report = reinterpret_cast<const RcThumbReport *>(c);
        if (!report) return LSE_REFUSED;
        swatchMouse((uint32_t)a, report->x, report);
        return 0;
    }
    default: return RcDialog::RFM_GenUserMsg(id, a, b, c);
    }
}

// ------------------------------------------------------------ layout

RtStatus RcLightStudioEditor::Layout(bool parentRect) {
    RcResourceGuard guard;
    if (!m_hWnd || !m_autoResizable) return LSE_NO_LAYOUT;
    WcWnd *parent = GetParent();
    if (parentRect && !parent) return LSE_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int a = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, b = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    WnRect ref{};
    if (parentRect) {
        parent->GetClientRect(&ref);
    } else {
        GetClientRect(&ref);
    }
    const int w = (ref.right - ref.left) - 2 * a;
    int x0 = a;
    if (parentRect) {
        MoveWindow(a, b, w, (ref.bottom - ref.top) - 2 * b, true);
        x0 = 0;
    }
    rwstudio::Place(this, RC_LSE_SHADOW_GROUP, x0, w - 2 * x0);

    WnRect label{};
    if (rwstudio::Rect(this, RC_LSE_BRIGHTNESS_LABEL, &label)) {
        const int f = label.left;
        // The brightness row is split in three: label, swatch, edit box. With client width 200,
        // margin 3 and the label at 10, w is 194 and a third is 58, so the label is 52 wide, the
        // swatch slot starts at 68 and the edit box at 129.
        const int third = (w - 2 * f) / 3;
        rwstudio::Place(this, RC_LSE_BRIGHTNESS_LABEL, f, third - 2 * a);
        WnRect edit{};
        rwstudio::Rect(this, RC_LSE_BRIGHTNESS, &edit);
        rwstudio::Place(this, RC_LSE_BRIGHTNESS, f + 2 * third + a, third - 2 * a);
        if (m_swatch && m_swatch->m_hWnd) {
            // The swatch is sized first, because its measured width and height are needed to
            // centre it in its slot and in the row. One wider than the slot starts at the slot's
            // left edge, so it does not run over the label.
            m_swatch->MoveAndSizeToBitmap(0, 0);
            WnRect own{};
            m_swatch->GetWindowRect(&own);
            const int sw = own.right - own.left, sh = own.bottom - own.top;
            int sx = f + third + (third - sw) / 2;
            if (sx < f + third) sx = f + third;
            const int rowTop = label.top < edit.top ? label.top : edit.top;
            const int rowBottom = label.bottom > edit.bottom ? label.bottom : edit.bottom;
            m_swatch->MoveAndSizeToBitmap(sx, rowTop + ((rowBottom - rowTop) - sh) / 2);
        }
    }

    WnRect box{};
    if (rwstudio::Rect(this, RC_LSE_SHADOWS, &box)) {
        const int v = box.left;
        // Two columns: with w 194, v 10 and margin 3, each is 84 wide, the left one at 10 and the
        // right one at 103.
        const int half = (w - 2 * v) / 2 - a;
        for (int id : {RC_LSE_SHADOWS, RC_LSE_FIXED}) rwstudio::Place(this, id, v, half);
        for (int id : {RC_LSE_HARD, RC_LSE_OWN_EDGES, RC_LSE_SOFT})
            rwstudio::Place(this, id, v + (w - 2 * v) / 2 + 2 * a, half);
    }

    const int groupWidth = parentRect ? w : w - 2 * a;
    rwstudio::Place(this, RC_LSE_FIXED_GROUP, x0, groupWidth);
    for (int id : {RC_LSE_FIXED_GROUP, RC_LSE_FIXED}) lseShow(this, id, m_showFixed != 0);
    lseShow(this, RC_LSE_RESOLUTION_GROUP, m_showResolution != 0);
    WcWnd *barWindow = m_bar ? m_bar->GetWindow() : nullptr;
    if (barWindow && barWindow->m_hWnd) barWindow->ShowWindow(m_showResolution ? WN_SW_SHOW : WN_SW_HIDE);
    WnRect fixedGroup{}, group{};
    if (m_showResolution && rwstudio::Rect(this, RC_LSE_FIXED_GROUP, &fixedGroup) &&
        rwstudio::Rect(this, RC_LSE_RESOLUTION_GROUP, &group)) {
        const int height = group.bottom - group.top;
        // When the fixed group is hidden the resolution group moves up into its place; otherwise
        // it sits directly below it.
        const int top = m_showFixed ? fixedGroup.bottom : fixedGroup.top;
        lseMove(GetDlgItem(RC_LSE_RESOLUTION_GROUP), x0, top, groupWidth, height);
        WnSize text{};
        RfGetTextExtent(this, m_font ? (WnFont)m_font->GetSafeHandle() : nullptr, "TEXT", &text);
        // The bar goes under the group's caption, whose height is taken from a sample text in the
        // current font. For a caption of 13 and a group of 40, it starts 16 below the top and is
        // 21 high.
        if (barWindow)
            lseMove(barWindow, x0 + 4, top + text.cy + 3, groupWidth - 7, height - (text.cy + 3) - 3);
    }
    RfFitChildrenToTextHeight(this, GetDlgItem(RC_LSE_BRIGHTNESS_LABEL),
                              m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    return 0;
}

// The base handles the size first, then the contents are laid out within the dialog's own client
// area; using the parent here would move the dialog again.
WnResult RcLightStudioEditor::OnStudioSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    if (m_autoResizable) Layout(false);
    return r;
}

// ------------------------------------------------------------ framework messages

RtStatus RcLightStudioEditor::RFM_SetActive(int active, int update) {
    RcResourceGuard guard;
    m_active = active;
    if (active && update) Refresh();
    return 0;
}

// A null entity or one of another type is ignored with status 0 and the present studio stays, so
// this call cannot empty the editor; RFM_RemoveEntity does that.
RtStatus RcLightStudioEditor::RFM_SetEntity(RtEntity *entity, int update) {
    RcResourceGuard guard;
    if (!CanSetEntity() || !entity || !RiEntityIsType(entity, LSE_TYPE_STUDIO)) return 0;
    m_studio = entity;
    if (IsActive() && update) Refresh();
    return 0;
}

RtStatus RcLightStudioEditor::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    // A style bit named in either mask triggers the update, and the add mask decides the result: a
    // bit present in both ends up shown.
    if ((remove | add) & LSE_SHOW_FIXED) {
        m_showFixed = (add & LSE_SHOW_FIXED) ? 1 : 0;
        for (int id : {RC_LSE_FIXED_GROUP, RC_LSE_FIXED}) lseShow(this, id, m_showFixed != 0);
        Refresh();
    }
    if ((remove | add) & LSE_SHOW_RESOLUTION) {
        m_showResolution = (add & LSE_SHOW_RESOLUTION) ? 1 : 0;
        Refresh();
    }
    return RcMsgMap::RFM_ModifyStyle(remove, add);
}

RtStatus RcLightStudioEditor::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    // Only direct children are reached, as the loop follows the sibling chain; the last argument
    // asks each one to redraw at once.
    if (font && m_hWnd)
        for (WnWindow child = WnGetWindow(m_hWnd, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT))
            WnSendMessage(child, WN_WM_SETFONT, (WnWParam)font->GetSafeHandle(), 1);
    return status;
}

// Follows a studio that is replaced, possibly in two steps. After (A, null, code) the editor is
// empty but remembers the code, and (null, B, code) then fills it with B. A different code does
// not fill it.
RtStatus RcLightStudioEditor::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    RcResourceGuard guard;
    // Only the low 12 bits select the kind of change, so 0x1400 passes as 0x400, while 0xC00 is
    // ignored.
    const uint32_t low = code & 0xFFFu;
    if (low < 0x400u || low > 0xBFFu) return 0;
    if (entity == m_studio && entity) {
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

RtStatus RcLightStudioEditor::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    RcResourceGuard guard;
    if (!entity || entity != m_studio) return 0;
    // The pointer must be dropped before Refresh, which then finds no studio and disables the
    // editor instead of reading the removed one.
    m_studio = nullptr;
    Refresh();
    return 0;
}

RtStatus RcLightStudioEditor::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    RcResourceGuard guard;
    if (!IsActive()) return 0;
    if ((code & 0x400u) && !m_selfChange && entity && entity == m_studio) Refresh();
    // The flag is good for one notice: it is used up here even if that notice was about another
    // entity.
    m_selfChange = 0;
    return 0;
}

// Type 0 lays the editor out anew in its parent; other types go to the base. An editor that does
// not resize itself answers 0 here, not the failure code Layout would give.
RtStatus RcLightStudioEditor::RFM_ParentNotify(uint32_t type) {
    if (type != 0) return RcDialog::RFM_ParentNotify(type);
    if (!m_autoResizable) return 0;
    return Layout(true);
}
