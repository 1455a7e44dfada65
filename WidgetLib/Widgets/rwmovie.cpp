// rwmovie.cpp - the object-movie settings dialog (template 611): the range,
// starting angle and frame count of the pan and of the tilt, edited on the
// caller's values, and the exchange of those values with the movie module.

#include <cstdio>

#include "quarn/riqtvr.h"
#include "quarn/risystem.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rwrendertofile.h"

namespace {
// Edits in the order of the caller's values.
constexpr uint32_t MOV_EDITS[8] = {50062, 50065, 50061, 50060, 50063, 50066, 50067, 50064};
// Pairs of control id and message number. Ids 1 and 2 are the standard OK and Cancel buttons; the
// other ids belong to the dialog template.
constexpr uint32_t MOV_TEXTS[][2] = {{2, 9371},     {1, 9372},     {50078, 9373}, {50075, 9374},
                                     {50068, 9375}, {50069, 9377}, {50070, 9378}, {50079, 9380},
                                     {50071, 9381}, {50072, 9382}, {50073, 9384}, {50074, 9385}};

// A message that cannot be read, or an id absent from the dialog, leaves the control with the text
// its template gave it.
void movSetText(WcWnd *dialog, uint32_t id, uint32_t message) {
    WcString text;
    if (RfGetNotifyResourceString((int)message, text) != 0) return;
    if (WcWnd *item = dialog->GetDlgItem((int)id)) item->SetWindowText(text);
}

// An angle edit read and clamped; a corrected value is shown again.
void movAngle(RcNumberEdit &edit, double *value, double low, double high) {
    WcString text;
    edit.GetWindowText(text);
    double v = 0;
    // Text that does not start with a number falls back to the caller's present value, which then
    // goes through the same range check as a typed one.
    if (std::sscanf(text, "%lf", &v) != 1) v = *value;
    bool corrected = false;
    // Written as a negated comparison so that a NaN, which sscanf accepts from the text "nan",
    // also lands on the lower bound. For a pan angle, 400 becomes 360 and the edit then reads
    // "360.000".
    if (!(v >= low)) v = low, corrected = true;
    if (v > high) v = high, corrected = true;
    *value = v;
    if (corrected) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.3f", v);
        edit.SetWindowText(buffer);
    }
}

// The whole-number counterpart of movAngle, with a fixed range of 1 to 1000: 0 becomes 1, 5000
// becomes 1000, and the edit is rewritten only in such cases.
void movCount(RcNumberEdit &edit, int *value) {
    WcString text;
    edit.GetWindowText(text);
    int v = 0;
    if (std::sscanf(text, "%d", &v) != 1) v = *value;
    bool corrected = false;
    if (v <= 0) v = 1, corrected = true;
    if (v > 1000) v = 1000, corrected = true;
    *value = v;
    if (corrected) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%d", v);
        edit.SetWindowText(buffer);
    }
}
}   // namespace

RcCustomiseQTVR::RcCustomiseQTVR(WcWnd *parent, WcFont *font)
    : WcDialog(RC_TEMPLATE_CUSTOMISE_QTVR, parent), m_font(font) {}

RcCustomiseQTVR::~RcCustomiseQTVR() = default;

// Keeps the eight pointers rather than copies, so the caller's variables must outlive the modal
// run. A null among them returns 2, the same value as the Cancel id, before any window is opened.
// The angles and counts go into separate arrays because their types differ, which is why the edit
// index has to be translated later.
intptr_t RcCustomiseQTVR::DoModal(double *panMin, double *panMax, double *panInitial, int *panFrames,
                                  double *tiltMin, double *tiltMax, double *tiltInitial, int *tiltFrames) {
    if (!panMin || !panMax || !panInitial || !panFrames || !tiltMin || !tiltMax || !tiltInitial || !tiltFrames)
        return 2;
    m_angles[0] = panMin;
    m_angles[1] = panMax;
    m_angles[2] = panInitial;
    m_angles[3] = tiltMin;
    m_angles[4] = tiltMax;
    m_angles[5] = tiltInitial;
    m_counts[0] = panFrames;
    m_counts[1] = tiltFrames;
    RcResourceGuard guard;
    return WcDialog::DoModal();
}

bool RcCustomiseQTVR::OnInitDialog() {
    const bool focus = WcDialog::OnInitDialog();
    m_toolTip.ToolTipCreate(this);
    WcString caption;
    if (RfGetNotifyResourceString(9370, caption) == 0) SetWindowText(caption);
    for (const auto &t : MOV_TEXTS) movSetText(this, t[0], t[1]);
    for (int i = 0; i < 8; ++i) {
        RcNumberEdit &edit = m_edits[i];
        // An edit that cannot be subclassed gets no value and no tip. Validate likewise passes
        // over an edit without a window, so the caller's value for it stays as it was.
        if (!edit.SubclassDlgItem(MOV_EDITS[i], this)) continue;
        edit.m_owner = this;
        char buffer[64];
        // Edits 3 and 7 are the frame counts. Angles after the first count sit one slot lower in
        // m_angles: edit 5, the tilt maximum, uses m_angles[4].
        if (i == 3 || i == 7)
            std::snprintf(buffer, sizeof buffer, "%d", *m_counts[i == 3 ? 0 : 1]);
        else
            std::snprintf(buffer, sizeof buffer, "%.2f", *m_angles[i < 3 ? i : i - 1]);
        edit.SetWindowText(buffer);
        if (const char *tip = RfGetWidgetHelpString(RC_KIND_RENDER_TO_FILE, (int)MOV_EDITS[i]))
            m_toolTip.ToolTipAddTool(&edit, tip);
    }
    if (m_font) RfSetWindowFont(this, m_font, 1);
    return focus;
}

// The tooltip control has to see mouse messages before they are dispatched; the base class still
// decides whether the message is consumed.
bool RcCustomiseQTVR::PreTranslateMessage(WnMessage *msg) {
    if (msg) m_toolTip.ToolTipRelayEvent(msg);
    return WcDialog::PreTranslateMessage(msg);
}

// Copies all the edits into the caller's variables, clamping pan angles to 0..360, tilt angles to
// -90..90 and counts to 1..1000. The first pointer is tested because there is nowhere to write
// until DoModal has stored the addresses. Values reach the caller at once, not just on OK, so a
// caller that wants Cancel to discard them must pass working copies.
void RcCustomiseQTVR::Validate() {
    if (!m_angles[0]) return;
    for (int i = 0; i < 8; ++i) {
        if (!m_edits[i].m_hWnd) continue;
        if (i == 3 || i == 7)
            movCount(m_edits[i], m_counts[i == 3 ? 0 : 1]);
        else if (i < 3)
            movAngle(m_edits[i], m_angles[i], 0, 360);
        else
            movAngle(m_edits[i], m_angles[i - 1], -90, 90);
    }
}

void RcCustomiseQTVR::OnNumberEditLeave() { Validate(); }

// The edits are read from their live windows, so this must come before the base class closes the
// dialog.
void RcCustomiseQTVR::OnOK() {
    Validate();
    WcDialog::OnOK();
}

// ------------------------------------------------------------ the module

RtStatus RfObjectMovieRead(double values[8]) {
    if (!values) return 2;
    // Relies on the eight control numbers being consecutive from the pan start, in the same order
    // as the dialog's values. A failed read ends the loop with the earlier entries already filled
    // in, so the array is usable only when 0 is returned.
    for (int i = 0; i < 8; ++i) {
        RtData d{};
        if (RiControlGet(RI_CONTROL_QTVR_PAN_START + (RtNat32)i, &d) != RI_OK) return 2;
        // The frame counts come back in the integer member of the union and the angles in the
        // double one; reading the wrong member would give a meaningless number.
        values[i] = (i == 3 || i == 7) ? (double)d.u.n32 : d.u.d;
    }
    return 0;
}

RtStatus RfObjectMovieWrite(const double values[8]) {
    if (!values) return 0x40000002u;
    bool pending[8] = {true, true, true, true, true, true, true, true};
    int left = 8;
    // Each pass writes, in control order, what the module has not taken
    // yet; a value checked against an old neighbour is taken once that
    // neighbour has moved. A pass that takes nothing ends the exchange.
    for (bool progress = true; left && progress;) {
        // If the module holds a pan of 0 to 90 and refuses a start above the end, writing 100 to
        // 180 fails on the start, succeeds on the end, and the second pass then gets the start in.
        // Each further pass needs at least one success, so there are at most eight.
        progress = false;
        for (int i = 0; i < 8; ++i) {
            if (!pending[i]) continue;
            RtData d{};
            if (i == 3 || i == 7) {
                d.type = RI_TYPE_NAT32;
                // Converting a negative double to an unsigned integer is undefined, so anything
                // not above zero is sent as 0; a fraction is cut off.
                d.u.n32 = values[i] > 0 ? (RtNat32)values[i] : 0;
            } else {
                d.type = RI_TYPE_FLOAT;
                d.u.d = values[i];
            }
            if (RiControlSet(RI_CONTROL_QTVR_PAN_START + (RtNat32)i, &d) == RI_OK) {
                pending[i] = false;
                --left;
                progress = true;
            }
        }
    }
    // Values the module did take are not rolled back when others were refused.
    return left ? 0x40000002u : 0;
}

// Reads the module, lets the dialog edit local copies, and writes back only when the dialog ends
// with 1, the OK id. On Cancel the copies are dropped and the module is left untouched. The counts
// travel through separate int variables because the dialog edits them as integers, and are put
// back into their slots before the write.
RtStatus RfCustomiseObjectMovie(WcWnd *parent, WcFont *font) {
    double v[8];
    if (RfObjectMovieRead(v) != 0) return 2;
    int panFrames = (int)v[3], tiltFrames = (int)v[7];
    RcCustomiseQTVR dialog(parent, font);
    if (dialog.DoModal(&v[0], &v[1], &v[2], &panFrames, &v[4], &v[5], &v[6], &tiltFrames) != 1) return 2;
    v[3] = panFrames;
    v[7] = tiltFrames;
    return RfObjectMovieWrite(v);
}
