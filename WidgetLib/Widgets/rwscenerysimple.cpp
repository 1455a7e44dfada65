// rwscenerysimple.cpp - the simple scenery editor (kind 99): scaling, base
// offset and rotation about the vertical axis of a scene's scenery.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "quarn/risystem.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"
#include "quarnfw/rwscenerycfg.h"

namespace {

// The dialog edits one number each of scale, base offset and rotation, by typing, slider or thumb
// drag. m_entity is what was set, a scene or a scenery; deriveScenery finds m_scenery from it, and
// that is what is read and written. Refresh copies the scenery's values to the controls, while
// Commit, OnSimpleHScroll and thumbMouse write new ones and call changed to tell the parent. The
// flags m_refreshing, m_committing and m_sizing keep these paths from running into themselves. The
// thumbs are made in OnInitDialog, and later code tests for a missing one.
constexpr RtStatus SES_NO_LAYOUT = 0x40000000;
constexpr RtStatus SES_REFUSED = 0x40000002;
constexpr RtStatus SES_NOT_TAKEN = 0x20000000;
constexpr RtNat32 SES_TYPE_SCENE = 8, SES_TYPE_SCENERY = 9;
constexpr uint32_t SES_CHANGE = 0x2000u;
constexpr uint64_t SES_AUTO_RESIZE = 0x80;
constexpr RtNat32 SES_GENERIC_STANDS_FOR = 4;
constexpr double SES_TOLERANCE = 0.00001;
// These bounds apply to typed values; a drag is not held to them.
constexpr double SES_MINIMUM = 0.02, SES_MAXIMUM = 1e20;

// enableAll runs through this range from first to last, so the ids must stay consecutive.
// OnInitDialog creates the two thumbs under the last two.
enum : int {
    SES_SCALE_LABEL = 50000,
    SES_SCALE_EDIT = 50001,
    SES_OFFSET_LABEL = 50002,
    SES_OFFSET_EDIT = 50003,
    SES_ROTATE_LABEL = 50004,
    SES_SLIDER = 50005,
    SES_ROTATE_EDIT = 50006,
    SES_SCALE_THUMB = 50007,
    SES_OFFSET_THUMB = 50008,
};

bool sesReadVector(RtEntity *entity, RtNat32 variable, double out[3]) {
    RtData data{};
    if (!entity || RI_STATUS_FAILED(RiEntityGetVariable(entity, variable, &data))) return false;
    for (int i = 0; i < 3; ++i) out[i] = data.u.dv[i];
    return true;
}

RtStatus sesWriteVector(RtEntity *entity, RtNat32 variable, const double v[3]) {
    RtData data{};
    data.type = RI_TYPE_DOUBLEVECTOR;
    for (int i = 0; i < 3; ++i) data.u.dv[i] = v[i];
    return RiEntitySetVariable(entity, variable, &data);
}

void sesCancelRender() {
    if (RcApplication *app = RfApp()) app->RenderCancel();
}

// Six significant digits: 1234.56789 becomes 1234.57. Commit compares text made here with what an
// edit holds, so both sides must use this one format.
void sesFormat(double value, char *buffer, size_t size) { std::snprintf(buffer, size, "%.6g", value); }

void sesSetNumber(WcWnd *dialog, int control, double value) {
    char text[64];
    sesFormat(value, text, sizeof text);
    if (WcWnd *item = dialog->GetDlgItem(control)) item->SetWindowText(text);
}

// The edit's text (at most 255 characters).
void sesText(WcWnd *dialog, int control, char *buffer, size_t size) {
    buffer[0] = 0;
    WcWnd *item = dialog->GetDlgItem(control);
    if (item && item->m_hWnd) WnGetWindowText(item->m_hWnd, buffer, (int)size);
}

// A typed scaling or base offset: unreadable 0, negative 0, at most 1e20,
// at least 0.02.
double sesPositive(const char *text) {
    double v = 0.0;
    // sscanf accepts a leading number, so 12abc gives 12. NaN is caught here because it would slip
    // through the comparisons below. In the end abc and -5 give 0.02, and 1e30 gives 1e20.
    if (std::sscanf(text, "%lf", &v) != 1 || std::isnan(v)) v = 0.0;
    if (v < 0.0) v = 0.0;
    if (v > SES_MAXIMUM) v = SES_MAXIMUM;
    if (v < SES_MINIMUM) v = SES_MINIMUM;
    return v;
}

// A typed rotation: unreadable 0, clamped to -180..180.
double sesAngle(const char *text) {
    double v = 0.0;
    if (std::sscanf(text, "%lf", &v) != 1 || std::isnan(v)) v = 0.0;
    // The angle is clamped, not wrapped: 270 becomes 180, not -90.
    if (v < -180.0) v = -180.0;
    if (v > 180.0) v = 180.0;
    return v;
}

// Whether the edit still shows the value as a refresh formats it.
bool sesShows(const char *text, double value) {
    // Comparing text avoids writing back a rounded number: 1234.56789 shows as 1234.57, and
    // parsing that would look like a change of about 0.002, well above the tolerance.
    char shown[64];
    sesFormat(value, shown, sizeof shown);
    return std::strcmp(text, shown) == 0;
}

void sesPlace(WcWnd *dialog, int control, int left, int right, int extraHeight) {
    WcWnd *item = dialog->GetDlgItem(control);
    WnRect r{};
    if (!item || !RfChildRectInParent(dialog->m_hWnd, item->m_hWnd, &r)) return;
    item->MoveWindow(left, r.top, right - left, r.bottom - r.top + extraHeight, true);
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcSceneryEditorSimple, RcDialog)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, SES_SCALE_EDIT, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, SES_OFFSET_EDIT, OnEditKillFocus)
    WC_ON_CONTROL(WN_EN_KILLFOCUS, SES_ROTATE_EDIT, OnEditKillFocus)
    WC_ON_MESSAGE(WN_WM_HSCROLL, OnSimpleHScroll)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSimpleSize)
WC_END_MESSAGE_MAP()

RcSceneryEditorSimple::RcSceneryEditorSimple() = default;

RcSceneryEditorSimple::~RcSceneryEditorSimple() {
    if (m_parts) RiEntityRefDestroy(m_parts);
    delete m_scaleThumb;
    delete m_offsetThumb;
}

RtStatus RfCreateSceneryEditorSimple(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    auto *dialog = widget ? new RcSceneryEditorSimple : nullptr;
    return RfCreateDialogEditor(widget, dialog, RC_SCENERY_SIMPLE_TEMPLATE, parent, name);
}

bool RcSceneryEditorSimple::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    RcResourceGuard guard;
    RcMsgMap::RFM_ModifyStyle(0, SES_AUTO_RESIZE);
    const int texts[3][2] = {{SES_SCALE_LABEL, 8733}, {SES_OFFSET_LABEL, 8734}, {SES_ROTATE_LABEL, 8735}};
    for (const auto &t : texts) {
        WcString text;
        RfGetNotifyResourceString(t[1], text);
        if (WcWnd *item = GetDlgItem(t[0])) item->SetWindowText((const char *)text);
    }
    if (WcWnd *slider = GetDlgItem(SES_SLIDER))
        slider->SendMessage(WN_TBM_SETRANGE, 1, WN_MAKELPARAM(-180, 180));
    RcApplication *app = RfApp();
    const WnRect empty{0, 0, 0, 0};
    RcThumbEdit **thumbs[2] = {&m_scaleThumb, &m_offsetThumb};
    const int ids[2] = {SES_SCALE_THUMB, SES_OFFSET_THUMB};
    for (int i = 0; i < 2; ++i) {
        auto *thumb = new RcThumbEdit(app ? app->GetMetrics(RC_METRIC_OPENGL) : 0);
        if (!thumb->Create("thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW, empty, this,
                           (uint32_t)ids[i])) {
            // A thumb that cannot be created leaves its member null, and the dialog goes on
            // without it.
            delete thumb;
            continue;
        }
        thumb->Initialise();
        thumb->SetSubRange(0.005, 10.0);
        *thumbs[i] = thumb;
    }
    if (m_scaleThumb) m_dragStep = m_scaleThumb->Step();
    Refresh();
    return focus;
}

// ------------------------------------------------------------ refresh

void RcSceneryEditorSimple::deriveScenery() {
    m_scenery = nullptr;
    if (!m_entity) return;
    if (RiEntityIsType(m_entity, SES_TYPE_SCENERY)) {
        m_scenery = m_entity;
    } else if (RiEntityIsType(m_entity, SES_TYPE_SCENE)) {
        m_scenery = RfEntityGetChildOfType(m_entity, SES_TYPE_SCENERY);
    }
}

void RcSceneryEditorSimple::enableAll(bool enable) {
    if (!m_hWnd) return;
    for (int id = SES_SCALE_LABEL; id <= SES_OFFSET_THUMB; ++id)
        if (WcWnd *item = GetDlgItem(id)) item->EnableWindow(enable);
}

RtStatus RcSceneryEditorSimple::Refresh() {
    RcResourceGuard guard;
    // Filling the edits must not start a Commit, so the flag is up meanwhile. The early returns,
    // taken when the controls are disabled, leave it up: Commit then does nothing until a later
    // Refresh gets to the end.
    m_refreshing = 1;
    if (m_entity) deriveScenery();
    if (!IsActive() || !m_entity || !m_scenery) {
        enableAll(false);
        return 0;
    }
    enableAll(true);
    if (m_parts) RiEntityRefDestroy(m_parts);
    m_parts = nullptr;
    RiEntityGetChildren(m_scenery, RI_ENTITY_MASK_ENTITIES, 0, &m_parts);
    RtStatus status = 0;
    bool included = false;
    // One included part is enough to allow editing. A part counts when bit 0 of its flags is
    // clear: with flags 1, 1, 0 the third ends the loop. A part whose flags cannot be read does
    // not count.
    for (RtEntityRef *n = m_parts; n && !included; n = n->next) {
        RtData flags{};
        const RtStatus s = RiEntityGetVariable(n->entity, RC_SCENERY_PART_FLAGS, &flags);
        status |= s;
        if (!RI_STATUS_FAILED(s) && !(flags.u.n32 & 1u)) included = true;
    }
    if (!RfEntityHaveWriteAccess(m_entity) || !included) {
        enableAll(false);
        return status;
    }
    double scale[3], offset[3], rotation[3];
    if (sesReadVector(m_scenery, RC_SCENERY_VAR_SCALE, scale) &&
        sesReadVector(m_scenery, RC_SCENERY_VAR_OFFSET, offset)) {
        // One number stands for each vector: the first scale factor and the z of the offset.
        // Commit works out the other components again from the scenery.
        sesSetNumber(this, SES_SCALE_EDIT, scale[0]);
        sesSetNumber(this, SES_OFFSET_EDIT, offset[2]);
    }
    if (sesReadVector(m_scenery, RC_SCENERY_VAR_ROTATION, rotation)) {
        // The slider holds whole degrees from -180 to 180, so 45.7 sits at 45 and 200 at the right
        // end, while the edit shows the value itself.
        if (WcWnd *slider = GetDlgItem(SES_SLIDER)) slider->SendMessage(WN_TBM_SETPOS, 1, (WnLParam)(int)rotation[2]);
        sesSetNumber(this, SES_ROTATE_EDIT, rotation[2]);
    }
    m_refreshing = 0;
    return status;
}

void RcSceneryEditorSimple::changed() {
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_scenery, SES_CHANGE, 0, 0);
    RfSendGenMsgToParent(this, RFM_ID_UPDATEPREVIEW, 0, 0, 0, 0);
}

// ------------------------------------------------------------ commit

void RcSceneryEditorSimple::Commit() {
    RcResourceGuard guard;
    if (m_committing || m_refreshing || !m_scenery || !m_hWnd) return;
    // If a step below takes the focus from an edit, Commit is called again, and the flag makes
    // that inner call return at once. The returns after this point have to clear it.
    m_committing = 1;
    char scaleText[256], offsetText[256], rotateText[256];
    sesText(this, SES_SCALE_EDIT, scaleText, sizeof scaleText);
    sesText(this, SES_OFFSET_EDIT, offsetText, sizeof offsetText);
    sesText(this, SES_ROTATE_EDIT, rotateText, sizeof rotateText);
    double S[3], O[3], R[3];
    if (!sesReadVector(m_scenery, RC_SCENERY_VAR_SCALE, S) || !sesReadVector(m_scenery, RC_SCENERY_VAR_OFFSET, O) ||
        !sesReadVector(m_scenery, RC_SCENERY_VAR_ROTATION, R)) {
        m_committing = 0;
        return;
    }
    // An edit that still shows the scenery's value stands for that value:
    // a base offset dragged below 0.02 or a rotation set beyond 180 degrees
    // elsewhere stays as it is when another edit is committed.
    const double s = sesShows(scaleText, S[0]) ? S[0] : sesPositive(scaleText);
    const double o = sesShows(offsetText, O[2]) ? O[2] : sesPositive(offsetText);
    const double r = sesShows(rotateText, R[2]) ? R[2] : sesAngle(rotateText);
    // Nothing is written unless one of the values moved by more than 0.00001, so leaving an
    // untouched edit neither cancels a render nor announces a change.
    if (!(std::fabs(s - S[0]) > SES_TOLERANCE || std::fabs(o - O[2]) > SES_TOLERANCE ||
          std::fabs(r - R[2]) > SES_TOLERANCE)) {
        m_committing = 0;
        return;
    }
    // The other two factors move by the same amount, not in proportion: {2, 0.5, 3} with 1 typed
    // gives d = -1 and {1, -0.5, 2}, and the negative factor is then replaced by the step. A
    // factor of exactly 0 stays.
    const double d = s - S[0];
    const double step = LastDragStep();
    double scale[3] = {s, S[1] + d, S[2] + d};
    for (double &c : scale)
        if (c < 0.0) c = step;
    sesCancelRender();
    sesWriteVector(m_scenery, RC_SCENERY_VAR_SCALE, scale);
    const double offset[3] = {O[0], O[1], o};
    sesWriteVector(m_scenery, RC_SCENERY_VAR_OFFSET, offset);
    const double rotation[3] = {R[0], R[1], r};
    sesWriteVector(m_scenery, RC_SCENERY_VAR_ROTATION, rotation);
    // Puts the limited values back into the edits: a rotation typed as 500 now reads 180.
    Refresh();
    changed();
    m_committing = 0;
}

void RcSceneryEditorSimple::OnEditKillFocus() { Commit(); }

// The base handler is not called, so OK stores the edits and does not end the dialog here.
void RcSceneryEditorSimple::OnOK() { Commit(); }

WnResult RcSceneryEditorSimple::OnSimpleHScroll(WnWParam wParam, WnLParam lParam) {
    RcResourceGuard guard;
    WcWnd *slider = GetDlgItem(SES_SLIDER);
    double R[3];
    if (slider && (WnWindow)lParam == slider->m_hWnd && m_scenery &&
        sesReadVector(m_scenery, RC_SCENERY_VAR_ROTATION, R)) {
        const int position = (int)slider->SendMessage(WN_TBM_GETPOS, 0, 0);
        // Scroll messages can repeat a position, for instance when the slider is let go. One that
        // matches the stored rotation writes nothing.
        if ((double)position != R[2]) {
            sesCancelRender();
            R[2] = position;
            sesWriteVector(m_scenery, RC_SCENERY_VAR_ROTATION, R);
            Refresh();
            changed();
        }
    }
    (void)wParam;
    return Default();
}

// ------------------------------------------------------------ thumb drag

void RcSceneryEditorSimple::thumbMouse(uint32_t message, RcThumbEdit *control, int x, double step) {
    // A press starts the drag and fixes both thumb and step. Moves and the release then change the
    // scenery's value; the step that comes with them is not used, so one drag keeps one step
    // throughout.
    if (message == WN_WM_LBUTTONDOWN) {
        m_dragging = 1;
        m_dragged = control;
        m_lastX = x;
        m_dragStep = step;
        m_dragStarted = 1;
        return;
    }
    if ((message != WN_WM_MOUSEMOVE && message != WN_WM_LBUTTONUP) || !m_dragging) return;
    double delta = 0.0;
    if (x != m_lastX) {
        // Only the movement since the last message is added: going from 100 to 103 with a step of
        // 0.01 adds 0.03.
        delta = (double)(x - m_lastX) * m_dragStep;
        m_lastX = x;
    }
    // Cleared after delta has been worked out, so the movement that arrives with the release still
    // counts.
    if (message == WN_WM_LBUTTONUP) m_dragging = 0;
    if (delta == 0.0 || !m_scenery) return;
    sesCancelRender();
    double v[3];
    if (m_dragged == m_scaleThumb) {
        if (!sesReadVector(m_scenery, RC_SCENERY_VAR_SCALE, v)) return;
        for (double &c : v) c += delta;
        // The first factor is the one the edit shows. With {0.05, 1, 1}, a delta of -0.1 and a
        // step of 0.01 it would become -0.05, so all three are set to 0.01.
        if (v[0] < 0.0) {
            v[0] = v[1] = v[2] = m_dragStep;
        } else {
            // A factor below 0 would turn the scenery inside out: it takes
            // the step, as a committed one does.
            for (double &c : v)
                if (c < 0.0) c = m_dragStep;
        }
        sesWriteVector(m_scenery, RC_SCENERY_VAR_SCALE, v);
    } else if (m_dragged == m_offsetThumb) {
        if (!sesReadVector(m_scenery, RC_SCENERY_VAR_OFFSET, v)) return;
        v[2] += delta;
        sesWriteVector(m_scenery, RC_SCENERY_VAR_OFFSET, v);
    } else {
        return;
    }
    changed();
}

RtStatus RcSceneryEditorSimple::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    RcResourceGuard guard;
    if ((id & ~RFM_ID_POSTED) != RC_THUMB_MSG_MOUSE) return SES_REFUSED;
    auto *control = reinterpret_cast<RcThumbEdit *>(b);
    const auto *block = reinterpret_cast<const RcThumbReport *>(c);
    if (!block || !control || (control != m_scaleThumb && control != m_offsetThumb)) return SES_REFUSED;
    const double step = block->step.type == RI_TYPE_DOUBLE ? block->step.u.d : m_dragStep;
    thumbMouse((uint32_t)a, control, block->x, step);
    return 0;
}

// Before the first drag this is the scale thumb's present step, afterwards the step of the latest
// drag. Commit puts it in place of a negative factor.
double RcSceneryEditorSimple::LastDragStep() const {
    if (!m_dragStarted && m_scaleThumb) return m_scaleThumb->Step();
    return m_dragStep;
}

// ------------------------------------------------------------ layout

RtStatus RcSceneryEditorSimple::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd || !m_autoResizable) return SES_NO_LAYOUT;
    WcWnd *parent = GetParent();
    if (!parent) return SES_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, m1 = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    WnRect rect{};
    // Called from outside, Layout takes the parent's client area and moves the dialog to fit. If
    // that move raises a size message, OnSimpleSize calls back with m_sizing set: this time the
    // dialog's own area is used and the dialog is not moved, which ends the recursion.
    if (m_sizing) {
        GetClientRect(&rect);
    } else {
        parent->GetClientRect(&rect);
    }
    const int W = (rect.right - rect.left) - 2 * m0;
    if (!m_sizing) MoveWindow(m0, m1, W, (rect.bottom - rect.top) - 2 * m1, true);
    const int w = W - WnGetSystemMetrics(WN_SM_CXVSCROLL) + 1;
    // Columns are fractions of the width: with w = 400 the labels take 10 to 130, the slider 140
    // to 260 and the edits 270 to 390.
    const auto at = [w](double f) { return (int)(w * f); };
    sesPlace(this, SES_SCALE_LABEL, at(0.025), at(0.325), 10);
    sesPlace(this, SES_OFFSET_LABEL, at(0.025), at(0.325), 10);
    sesPlace(this, SES_ROTATE_LABEL, at(0.025), at(0.325), 0);
    for (int edit : {SES_SCALE_EDIT, SES_OFFSET_EDIT, SES_ROTATE_EDIT}) sesPlace(this, edit, at(0.675), at(0.975), 0);
    sesPlace(this, SES_SLIDER, at(0.35), at(0.65), 0);
    const struct {
        RcThumbEdit *thumb;
        int label;
    } thumbs[2] = {{m_scaleThumb, SES_SCALE_LABEL}, {m_offsetThumb, SES_OFFSET_LABEL}};
    for (const auto &t : thumbs) {
        WcWnd *label = GetDlgItem(t.label);
        WnRect l{}, own{};
        if (!t.thumb || !t.thumb->m_hWnd || !label || !RfChildRectInParent(m_hWnd, label->m_hWnd, &l)) continue;
        // Placed at x = 0 first to take on its bitmap's size, then measured and centred in the
        // slider column: with w = 400 a thumb 40 wide goes to (140 + 260 - 40) / 2 = 180.
        t.thumb->MoveAndSizeToBitmap(0, l.top);
        t.thumb->GetWindowRect(&own);
        const int width = own.right - own.left;
        t.thumb->MoveAndSizeToBitmap((at(0.35) + at(0.65) - width) / 2, l.top);
        t.thumb->ShowWindow(WN_SW_SHOW);
    }
    for (int id : {SES_SCALE_LABEL, SES_OFFSET_LABEL, SES_ROTATE_LABEL, SES_SCALE_EDIT, SES_ROTATE_EDIT, SES_SLIDER})
        if (WcWnd *item = GetDlgItem(id)) item->ShowWindow(WN_SW_SHOW);
    RfFitChildrenToTextHeight(this, GetDlgItem(SES_SCALE_LABEL), m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    Refresh();
    return 0;
}

WnResult RcSceneryEditorSimple::OnSimpleSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    if (m_autoResizable && !m_sizing) {
        m_sizing = 1;
        Layout();
        m_sizing = 0;
    }
    return r;
}

// ------------------------------------------------------------ framework messages

RtStatus RcSceneryEditorSimple::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    // Setting the entity that is already held is answered with SES_NOT_TAKEN as well, and does not
    // refresh.
    if (!entity || !CanSetEntity() || entity == m_entity ||
        !(RiEntityIsType(entity, SES_TYPE_SCENE) || RiEntityIsType(entity, SES_TYPE_SCENERY)))
        return SES_NOT_TAKEN;
    m_entity = entity;
    deriveScenery();
    return Refresh();
}

RtStatus RcSceneryEditorSimple::RFM_DeleteEntity(RtEntity *entity, const char *) {
    RcResourceGuard guard;
    if (!entity || (entity != m_entity && entity != m_scenery)) return 0;
    if (entity == m_entity) m_entity = nullptr;
    m_scenery = nullptr;
    // Freed here because Refresh returns before its own release of the list when m_entity is null.
    if (m_parts) RiEntityRefDestroy(m_parts);
    m_parts = nullptr;
    Refresh();
    return 0;
}

RtStatus RcSceneryEditorSimple::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    if (controlId != RC_SCENERY_SIMPLE_RESOLUTION) return RcDialog::RFM_ModifyControl(controlId, value, flag);
    const int code = (int)(intptr_t)value;
    if (m_scaleThumb) m_scaleThumb->SetResolution(code);
    if (m_offsetThumb) m_offsetThumb->SetResolution(code);
    return 0;
}

RtStatus RcSceneryEditorSimple::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    if (font) {
        m_font = font;
        RfSetWindowFont(this, font, 1);
    }
    return 0;
}

RtStatus RcSceneryEditorSimple::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    RcResourceGuard guard;
    const uint32_t low = code & 0xFFFu;
    // The low 12 bits must lie in 0x800 to 0xBFF, a narrower band than on the scaling, rotation
    // and parts pages, which begin at 0x400.
    if (low < 0x800u || low > 0xBFFu) return 0;
    if (entity && entity == m_entity) {
        if (other && (RiEntityIsType(other, SES_TYPE_SCENE) || RiEntityIsType(other, SES_TYPE_SCENERY))) {
            m_entity = other;
        } else {
            m_entity = nullptr;
        }
        deriveScenery();
        Refresh();
    } else if (entity && entity == m_scenery) {
        // The scene itself stays. Refresh asks it for its scenery again, so other is not needed
        // here.
        Refresh();
    } else if (!m_entity && !entity && other &&
               (RiEntityIsType(other, SES_TYPE_SCENE) || RiEntityIsType(other, SES_TYPE_SCENERY))) {
        // An editor that holds nothing takes on a scene or scenery announced with a null old
        // entity.
        m_entity = other;
        deriveScenery();
        Refresh();
    }
    return 0;
}

RtStatus RcSceneryEditorSimple::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    RcResourceGuard guard;
    if (!entity || (entity != m_entity && entity != m_scenery)) return 0;
    if (entity == m_entity) {
        m_entity = nullptr;
        // Cleared by hand, because Refresh does not derive the scenery again when m_entity is
        // null.
        m_scenery = nullptr;
    }
    Refresh();
    return 0;
}

RtStatus RcSceneryEditorSimple::RFM_EntityChanged(RtEntity *entity, uint32_t) {
    RcResourceGuard guard;
    if (!entity || !m_entity) return 0;
    // The edited entity may be a reference: the notice names what it
    // stands for. A scene's scenery changed by a drag is announced as the
    // scenery itself; the edits must follow it too, or the next commit
    // would write back the values they showed before the drag.
    RtData standsFor{};
    // What m_entity stands for is looked up only when both direct comparisons have failed.
    const bool same = entity == m_entity || (m_scenery && entity == m_scenery) ||
                      (!RI_STATUS_FAILED(RiEntityGetVariable(m_entity, SES_GENERIC_STANDS_FOR, &standsFor)) &&
                       standsFor.u.ptr == entity);
    if (same) Refresh();
    return 0;
}

RtStatus RcSceneryEditorSimple::RFM_ParentNotify(uint32_t type) {
    if (type != 0) return RcDialog::RFM_ParentNotify(type);
    return Layout();
}
