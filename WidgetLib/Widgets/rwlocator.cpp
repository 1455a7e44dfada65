// rwlocator.cpp - the entity locator (kind 90): a light's source and target
// points as six numbers, typed or dragged with value swatches.

#include "quarnfw/rwlocator.h"

#include <cstdio>

#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"

namespace {

// Edits a light's source and target points through six edit boxes and six drag swatches. The light
// comes from the session's current light when the dialog opens, or later through RFM_SetEntity;
// ReadLight copies its points into m_values and UpdateControls shows them. Typing and dragging run
// the other way: they change m_values, raise the changed flag of the point concerned, then call
// WriteLight and UpdateControls. Indexes 0 to 2 of m_values and m_swatches belong to the source
// and 3 to 5 to the target, and the id tables follow the same order.
constexpr RtStatus LOC_NO_LAYOUT = 0x40000000;
constexpr RtStatus LOC_REFUSED = 0x40000002;
constexpr RtNat32 LOC_TYPE_LIGHT = 7;
constexpr uint64_t LOC_STYLE_AUTO_RESIZE = 0x80;
constexpr uint32_t LOC_NOTIFY_ARG_CHANGED = 302;

// The edits, source x, y, z then target x, y, z; the swatches pair with
// them in the same order.
constexpr int LOC_EDITS[6] = {50008, 50010, 50012, 50016, 50018, 50020};
// Group box, the three labels, edits and swatches of each point.
constexpr int LOC_SOURCE_CONTROLS[] = {50006, 50007, 50009, 50011, 50008, 50010, 50012, 50023, 50024, 50025};
constexpr int LOC_TARGET_CONTROLS[] = {50014, 50015, 50017, 50019, 50016, 50018, 50020, 50026, 50027, 50028};
constexpr int LOC_LABELS[2][3] = {{50007, 50009, 50011}, {50015, 50017, 50019}};

// Called before the light is read or written, so that a running render is told to stop first. Does
// nothing when there is no application object.
void locCancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

void locEnable(WcWnd *dialog, int control, bool enable) {
    if (WcWnd *item = dialog->GetDlgItem(control)) item->EnableWindow(enable);
}

// Reads a point of the light at three significant digits.
bool locReadPoint(RtEntity *light, RtNat32 variable, double *out) {
    RtData value{};
    // On failure out keeps its earlier numbers; ReadLight marks the point invalid instead of
    // clearing it.
    if (RI_STATUS_FAILED(RiEntityGetVariable(light, variable, &value))) return false;
    for (int i = 0; i < 3; ++i) out[i] = RfLocatorRound(value.u.dv[i]);
    return true;
}

// Rounds the caller's array as well as the stored value, so m_values afterwards holds exactly what
// was sent to the light.
RtStatus locWritePoint(RtEntity *light, RtNat32 variable, double *point) {
    RtData value{};
    value.type = RI_TYPE_DOUBLEPOINT;
    for (int i = 0; i < 3; ++i) {
        point[i] = RfLocatorRound(point[i]);
        value.u.dv[i] = point[i];
    }
    return RiEntitySetVariable(light, variable, &value);
}

// The session's current light, or null.
RtEntity *locCurrentLight() {
    RtData value{};
    // A null entity addresses the session itself.
    if (RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_LOCATOR_VAR_CURRENT_LIGHT, &value))) return nullptr;
    auto *light = static_cast<RtEntity *>(value.u.ptr);
    return light && RiEntityIsType(light, LOC_TYPE_LIGHT) ? light : nullptr;
}

}   // namespace

// Prints the value with two decimals in exponent form and parses it back: 1234.567 becomes
// "1.23e+03" and returns as 1230, 0.012345 returns as 0.0123. Precision is thus relative to the
// size of the number, not a fixed count of decimals.
double RfLocatorRound(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2e", value);
    double out = value;
    if (std::sscanf(text, "%lf", &out) != 1) return value;
    return out;
}

RtStatus RfCreateEntityLocator(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    // Without a widget no dialog is allocated, and the helper receives null in its place.
    return RfCreateDialogEditor(widget, widget ? new RcEntityLocator : nullptr, RC_LOCATOR_TEMPLATE, parent, name);
}

// The six edits share one handler, which finds out what was typed by comparing values rather than
// by control id.
WC_BEGIN_MESSAGE_MAP(RcEntityLocator, RcDialog)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 50008, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 50010, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 50012, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 50016, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 50018, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, 50020, OnEditKillFocus)
    WC_ON_MESSAGE(WN_WM_SIZE, OnLocatorSize)
WC_END_MESSAGE_MAP()

RcEntityLocator::RcEntityLocator() = default;

RcEntityLocator::~RcEntityLocator() {
    // Slots whose swatch could not be created are null, and deleting null does nothing.
    for (RcThumbEdit *&swatch : m_swatches) {
        delete swatch;
        swatch = nullptr;
    }
}

bool RcEntityLocator::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    RcResourceGuard guard;
    RcMsgMap::RFM_ModifyStyle(0, LOC_STYLE_AUTO_RESIZE);
    RcApplication *app = RfApp();
    const int live = app ? app->GetMetrics(2) : 0;
    for (int i = 0; i < 6; ++i) {
        auto *swatch = new RcThumbEdit(live);
        if (!swatch) continue;
        // A swatch that fails to create leaves its slot null: Layout skips it and applySwatch
        // finds no match for it.
        if (!swatch->Create("Button", "thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW,
                            WnRect{0, 0, 0, 0}, this, RC_LOCATOR_SWATCH_FIRST + (uint32_t)i)) {
            delete swatch;
            continue;
        }
        swatch->Initialise();
        swatch->SetSubRange(0.01, 10.0);
        swatch->SetResolution(5);
        m_swatches[i] = swatch;
    }
    // The light is loaded after the swatches exist, because UpdateControls enables or disables
    // them by control id.
    m_light = locCurrentLight();
    ReadLight();
    UpdateControls();
    return focus;
}

void RcEntityLocator::DoDataExchange(WcDataExchange *dx) {
    // Serves both directions, values to text and text to values. A value rounded to three digits
    // survives the trip at 15 digits, 0.0123 showing as "0.0123", so an untouched edit compares
    // equal in OnEditKillFocus.
    for (int i = 0; i < 6; ++i) WcDDX_TextFormat(dx, LOC_EDITS[i], m_values[i], "%.15g");
}

RtStatus RcEntityLocator::ReadLight() {
    if (!m_light) return LOC_REFUSED;
    locCancelRender();
    ++m_reads;
    // The valid flags decide later which controls are enabled and which points WriteLight may
    // write.
    m_sourceValid = locReadPoint(m_light, RC_LOCATOR_VAR_LOCATION, &m_values[0]) ? 1 : 0;
    m_targetValid = locReadPoint(m_light, RC_LOCATOR_VAR_TARGET, &m_values[3]) ? 1 : 0;
    // Fresh numbers from the light replace any pending user change, so the flags must drop with
    // them.
    m_sourceChanged = m_targetChanged = 0;
    return 0;
}

RtStatus RcEntityLocator::WriteLight() {
    if (!m_light) return LOC_REFUSED;
    locCancelRender();
    // Stops RFM_Notify from reloading while the points are being written. A notice raised by the
    // first write would otherwise run ReadLight, overwrite a newly typed target and clear its
    // changed flag before the second write.
    m_following = 0;
    RtStatus status = 0;
    // Only a point the user changed is written: rewriting the other at
    // three significant digits would move it.
    if (m_sourceValid && m_sourceChanged) status |= locWritePoint(m_light, RC_LOCATOR_VAR_LOCATION, &m_values[0]);
    if (m_targetValid && m_targetChanged) status |= locWritePoint(m_light, RC_LOCATOR_VAR_TARGET, &m_values[3]);
    m_sourceChanged = m_targetChanged = 0;
    m_following = 1;
    // Sent even when neither point was written, so an edit that loses focus without a change also
    // asks the parent for a preview update.
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
    return status;
}

void RcEntityLocator::UpdateControls() {
    if (!m_hWnd) return;
    UpdateData(false);
    // A point that could not be read has its whole group disabled, which keeps the user from
    // typing numbers WriteLight would ignore.
    for (int control : LOC_SOURCE_CONTROLS) locEnable(this, control, m_sourceValid != 0);
    for (int control : LOC_TARGET_CONTROLS) locEnable(this, control, m_targetValid != 0);
}

void RcEntityLocator::OnEditKillFocus() {
    RcResourceGuard guard;
    locCancelRender();
    double before[6];
    // UpdateData overwrites all six values at once, so the old ones are kept to tell which point
    // was edited. Changing just the target's y, index 4, marks the whole target and leaves the
    // source alone.
    for (int i = 0; i < 6; ++i) before[i] = m_values[i];
    UpdateData(true);
    for (int i = 0; i < 6; ++i) {
        if (m_values[i] == before[i]) continue;
        if (i < 3) m_sourceChanged = 1;
        else m_targetChanged = 1;
    }
    WriteLight();
    // Shows the rounded result: 12.345 typed by the user comes back as 12.3.
    UpdateControls();
}

// ------------------------------------------------------------ swatch drags

RtStatus RcEntityLocator::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    if (id != RC_THUMB_MSG_MOUSE) return LOC_REFUSED;
    RcResourceGuard guard;
    const auto mouse = (uint32_t)a;
    auto *swatch = reinterpret_cast<RcThumbEdit *>(b);
    const auto *report = reinterpret_cast<const RcThumbReport *>(c);
    if (!report) return LOC_REFUSED;
    if (mouse == WN_WM_LBUTTONDOWN) {
        m_dragging = 1;
        // The step is taken when the button goes down and holds for the whole drag.
        m_dragStep = report->step.u.d;
        m_startX = m_lastX = report->x;
        return 0;
    }
    if ((mouse != WN_WM_MOUSEMOVE && mouse != WN_WM_LBUTTONUP) || !m_dragging || report->x == m_lastX) return 0;
    // Distance is measured from the last report, not from the start of the drag. With a step of
    // 0.1, moving from x 100 to 103 adds 0.3, and going on to 105 adds another 0.2.
    const double delta = m_dragStep * (double)(report->x - m_lastX);
    m_lastX = report->x;
    if (mouse == WN_WM_LBUTTONUP) m_dragging = 0;
    if (delta != 0.0) {
        applySwatch(swatch, delta);
        WriteLight();
        UpdateControls();
    }
    return 0;
}

void RcEntityLocator::applySwatch(RcThumbEdit *swatch, double delta) {
    for (int i = 0; i < 6; ++i) {
        // The null test matters because empty slots are null too and would match a null swatch.
        if (!swatch || m_swatches[i] != swatch) continue;
        m_values[i] = RfLocatorRound(m_values[i] + delta);
        if (i < 3) m_sourceChanged = 1;
        else m_targetChanged = 1;
    }
}

// ------------------------------------------------------ framework messages

RtStatus RcEntityLocator::RFM_SetEntity(RtEntity *entity, int flag) {
    RcResourceGuard guard;
    if (entity && RiEntityIsType(entity, LOC_TYPE_LIGHT)) {
        locCancelRender();
        m_light = entity;
        RtData value{};
        value.type = RI_TYPE_GENERICPTR;
        value.u.ptr = entity;
        // Publishes the light as the session's current one, which is where locCurrentLight finds
        // it when a locator opens.
        RiEntitySetVariable(nullptr, RC_LOCATOR_VAR_CURRENT_LIGHT, &value);
        ReadLight();
        UpdateControls();
    }
    return RcDialog::RFM_SetEntity(entity, flag);
}

RtStatus RcEntityLocator::RFM_Notify(RtEntity *session, uint32_t id, const void *args, const char *text) {
    RcResourceGuard guard;
    // A shader argument notice carries the entity first.
    const auto *values = static_cast<const uintptr_t *>(args);
    // The first argument is taken as an entity just for this notice id; other ids are passed to
    // the base class untouched.
    auto *entity = values && id == LOC_NOTIFY_ARG_CHANGED ? reinterpret_cast<RtEntity *>(values[0]) : nullptr;
    // A change to any light triggers the reload, not just to m_light.
    if (m_following && m_light && entity && RiEntityIsType(entity, LOC_TYPE_LIGHT)) {
        ReadLight();
        UpdateControls();
    }
    return RcDialog::RFM_Notify(session, id, args, text);
}

RtStatus RcEntityLocator::RFM_ParentNotify(uint32_t) {
    // The locator lays itself out on WM_SIZE only.
    return 0;
}

// ------------------------------------------------------------ layout

WnResult RcEntityLocator::OnLocatorSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    // The flag keeps a size message that arrives during Layout from starting a second one.
    if (m_autoResizable && !m_ownSize) {
        m_ownSize = 1;
        Layout();
        m_ownSize = 0;
    }
    return r;
}

RtStatus RcEntityLocator::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd || !m_autoResizable) return LOC_NO_LAYOUT;
    WcWnd *source = GetDlgItem(RC_LOCATOR_SOURCE_GROUP);
    WcWnd *target = GetDlgItem(RC_LOCATOR_TARGET_GROUP);
    if (!source || !target) return LOC_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int a = app ? app->GetMetrics(0) : 3;
    WnRect client{};
    GetClientRect(&client);
    int w = client.right - client.left;
    if (!dynamic_cast<RcScrollWindow *>(GetParent())) w += 16;
    WnRect box{};
    if (!RfChildRectInParent(m_hWnd, source->m_hWnd, &box)) return LOC_NO_LAYOUT;
    // Splits the width into two equal groups. In a scroll window with client width 400, a 3 and
    // box.left 7, g is (400 - 6 - 14 - 16) / 2 - 3 = 179 and the second group starts at 189.
    // Elsewhere the 16 added above cancels the 16 taken off here.
    const int g = (w - 2 * a - 2 * box.left - 16) / 2 - a;
    const int height = box.bottom - box.top;
    const int lefts[2] = {box.left, box.left + g + a};
    source->MoveWindow(lefts[0], box.top, g, height, 1);
    target->MoveWindow(lefts[1], box.top, g, height, 1);
    // A row is one unit of label, five of swatch and three of edit, with four gaps of 5 making up
    // the 20. For g 179 the unit is 17, giving widths 17, 85 and 51.
    const int unit = (g - 20) / 9;
    for (int group = 0; group < 2; ++group) {
        for (int row = 0; row < 3; ++row) {
            const int y = box.top + 20 + 30 * row;
            int x = lefts[group] + 5;
            if (WcWnd *label = GetDlgItem(LOC_LABELS[group][row])) label->MoveWindow(x, y, unit, 20, 1);
            x += unit + 5;
            if (RcThumbEdit *swatch = m_swatches[group * 3 + row]) swatch->MoveWindow(x, y, 5 * unit, 20, 1);
            x += 5 * unit + 5;
            if (WcWnd *edit = GetDlgItem(LOC_EDITS[group * 3 + row])) edit->MoveWindow(x, y, 3 * unit, 20, 1);
        }
    }
    return 0;
}
