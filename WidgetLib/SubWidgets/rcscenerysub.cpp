// rcscenerysub.cpp - the rotation slider and the scale jog wheel of the
// scenery editors: each a row of label, control and numeric edit that
// reports a new value to its parent with the message id its owner chose.

#include "quarnfw/rcscenerysub.h"

#include <cmath>
#include <cstring>

#include "quarn/rimemman.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfstatic.h"

namespace {

constexpr RtStatus SCS_NO_ROW = 0x40000000;
constexpr RtStatus SCS_REFUSED = 0x40000002;
constexpr uint32_t SCS_LABEL_STYLE = 0x5000008Cu;   // child, visible, left no word wrap, no prefix
constexpr int SCS_LABEL_WIDTH = 40, SCS_ROW_HEIGHT = 16;
// The order matters: showImage finds a knob bitmap at its id minus 600, and the mask is loaded
// into the slot after the three knobs.
constexpr uint32_t SCS_KNOB[3] = {600, 601, 602};
constexpr uint32_t SCS_MASK = 604;
// A position is truncated after this share of a step is added: an angle
// made from a position gives that position back although the product of
// step size and steps is a hair below it.
constexpr double SCS_POSITION_TOLERANCE = 1e-4;

struct ScsStep {
    uint32_t command;
    double step;
};
// Pairs each menu command with its step. The commands do not follow the size of the step, so a
// step can't be worked out from its id. No entry may have a step of 0, which
// RcSceneryStepOfCommand returns for an unknown command.
constexpr ScsStep SCS_STEPS[] = {{1305, 0.00001}, {1300, 0.0001}, {1301, 0.001}, {1302, 0.01}, {1304, 0.1},
                                 {1303, 1.0},     {1307, 10.0},   {1306, 100.0}, {1308, 1000.0}};

// Creates the label as a child of the row's parent and takes the next control id. Returns null
// when it fails, after deleting the object; the caller owns a returned label.
RcStatic *scsMakeLabel(WcWnd *parent, unsigned *nextId, const char *text, int x, int y, WnFont font) {
    if (!parent || !nextId) return nullptr;
    char shown[32];
    std::strncpy(shown, text ? text : "", sizeof shown - 1);
    // strncpy adds no terminator when the text fills the space, so it is set here; longer labels
    // are cut to 31 characters.
    shown[sizeof shown - 1] = 0;
    auto *label = new RcStatic(font);
    if (!label) return nullptr;
    if (!label->Create(nullptr, shown, SCS_LABEL_STYLE, WnRect{x, y, x + SCS_LABEL_WIDTH, y + SCS_ROW_HEIGHT}, parent,
                       (*nextId)++)) {
        delete label;
        return nullptr;
    }
    if (font) label->SendMessage(WN_WM_SETFONT, (WnWParam)font, 0);
    return label;
}

// Takes ownership of the edit passed in: it is deleted when the window can't be made, so callers
// may pass a new object directly.
RcEdit *scsMakeEdit(RcEdit *edit, WcWnd *parent, unsigned *nextId, WnFont font, const WnRect &rect) {
    if (!edit) return nullptr;
    const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL | WN_ES_RIGHT;
    if (!parent || !nextId || !edit->CreateEx(WN_WS_EX_CLIENTEDGE, "EDIT", "", style, rect, parent, *nextId)) {
        delete edit;
        return nullptr;
    }
    // The id is used up only when the edit was created.
    ++*nextId;
    edit->SendMessage(WN_WM_SETFONT, (WnWParam)font, 0);
    return edit;
}

// The window is destroyed while its object still exists, because the messages sent during
// destruction are handled by that object.
void scsDestroy(WcWnd *window) {
    if (!window) return;
    if (window->m_hWnd) window->DestroyWindow();
    delete window;
}

// Changes just the visible bit of the style; nothing here asks for a repaint.
void scsShow(WcWnd *window, int flag) {
    if (!window || !window->m_hWnd) return;
    if (flag) window->ModifyStyle(0, WN_WS_VISIBLE);
    else window->ModifyStyle(WN_WS_VISIBLE, 0);
}

// The row layout both controls share: label and edit in their slots of the
// parent's width, the control's slot [0.35, 0.65) handed back.
bool scsRowSlots(WcWnd *control, WnFont font, int x, int y, WcWnd *label, WcWnd *edit, int *from, int *to,
                 int *height) {
    WcWnd *parent = control->GetParent();
    if (!parent || !label || !edit) return false;
    WnRect r{};
    parent->GetWindowRect(&r);
    // The slots are fractions of the width to the right of x. A parent 440 wide with x at 40
    // leaves 400: the label runs from 50 to 170, the control from 180 to 300 and the edit from 310
    // to 430.
    const int W = (r.right - r.left) - x;
    WnSize text{0, 0};
    RfGetTextExtent(control, font, "SOME TEXT", &text);
    // A row is one and a half text lines high: a text height of 16 gives 24.
    const int h = (int)(1.5 * text.cy);
    const auto at = [x, W](double fraction) { return x + (int)(fraction * W); };
    // Widths are differences of truncated edges, so each right edge lands where the fraction puts
    // it, without a second rounding.
    label->MoveWindow(at(0.025), y, at(0.325) - at(0.025), h, true);
    edit->MoveWindow(at(0.675), y, at(0.975) - at(0.675), h, true);
    *from = at(0.35);
    *to = at(0.65);
    *height = h;
    return true;
}

// A framework message to a row: the layout on RFM_ParentNotify(0).
template <class Row>
WnResult scsFrameworkMessage(Row *row, WnWParam wParam, WnLParam lParam) {
    // The low parameter carries the message id together with flags. The flags are masked off
    // before the id is compared.
    const uint32_t posted = (uint32_t)lParam & RFM_ID_POSTED;
    const uint32_t id = (uint32_t)lParam & ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST);
    auto *block = reinterpret_cast<RtMessageGeneral *>(wParam);
    if (!block) return SCS_REFUSED;
    RtStatus status = 0;
    if (id == RFM_ID_PARENTNOTIFY && block->a == 0) status = row->Layout();
    // A posted block belongs to the receiver and is freed here, while a sent one stays with its
    // sender. The entity list goes first, since its pointer is read from the block.
    if (posted && (id & RFM_ID_ENTITY) && ((uint32_t)lParam & RFM_ID_OWNS_LIST))
        RiEntityRefDestroy(reinterpret_cast<RtMessageEntity *>(wParam)->list);
    if (posted) RiDeallocate(block);
    return status;
}

}   // namespace

// Returns 0.0 for an unknown command, which onRButtonDown takes as no choice; a dismissed menu
// gives command 0 and ends there too.
double RcSceneryStepOfCommand(uint32_t command) {
    for (const ScsStep &s : SCS_STEPS)
        if (s.command == command) return s.step;
    return 0.0;
}

// The knob moves on one picture for every 4 pixels. To the right, 0 to 3 gives 602, 4 to 7 gives
// 601, 8 to 11 gives 600, then 602 again. The remainder keeps the sign of dx, so to the left -4
// gives 600 and -8 gives 601, and the pictures run the other way round.
uint32_t RcSceneryKnobImage(int dx) {
    const int r = (dx / 4) % 3;
    if (r == 0) return 602;
    if (r == 1 || r == -2) return 601;
    return 600;
}

// ---------------------------------------------------------------- the numeric edit's owners

RcEdit::RcEdit(RcSceneryRotate *owner, uint32_t type, double value, double minimum, double maximum)
    : m_ownerRotate(owner), m_type(type), m_value(value), m_minimum(minimum), m_maximum(maximum) {
    // The function captures nothing and finds the owner through the edit it is given. ValueChanged
    // then reads the committed number back from the edit.
    m_notify = [](RcEdit *edit) {
        if (edit->m_ownerRotate) edit->m_ownerRotate->ValueChanged(1);
    };
}

RcEdit::RcEdit(RcSceneryScale *owner, uint32_t type, double value, double minimum, double maximum)
    : m_ownerScale(owner), m_type(type), m_value(value), m_minimum(minimum), m_maximum(maximum) {
    // Like the slider's edit, but the scale compares the number with its start value before it
    // reports.
    m_notify = [](RcEdit *edit) {
        if (edit->m_ownerScale) edit->m_ownerScale->NotifyValueChanged();
    };
}

// ---------------------------------------------------------------- RcSceneryRotate

RcSceneryRotate::RcSceneryRotate() = default;

// The label and the edit are children of the parent, not of the slider, so destroying the slider's
// window would not remove them.
RcSceneryRotate::~RcSceneryRotate() {
    scsDestroy(m_edit);
    scsDestroy(m_label);
    m_edit = nullptr;
    m_label = nullptr;
}

// Builds the row around a slider window that already exists; the slider's own window text becomes
// the label. A second call is refused once a label or edit exists, which prevents a duplicate
// pair.
RtStatus RcSceneryRotate::Create(unsigned *nextId, uint32_t messageId, int x, int y, WnFont font, double steps) {
    RcResourceGuard guard;
    if (!nextId || !m_hWnd || m_edit || m_label) return SCS_REFUSED;
    m_steps = steps > 0.0 ? steps : 0.0;
    // The value of one slider position: 0 to 360 in 360 steps gives 1. Without a positive step
    // count it is 0, and no division takes place.
    m_stepSize = m_steps > 0.0 ? std::fabs(m_minimum - m_maximum) / m_steps : 0.0;
    m_font = font;
    m_messageId = messageId;
    m_x = x;
    m_y = y;
    WcWnd *parent = GetParent();
    char text[32] = {0};
    GetWindowText(text, (int)sizeof text);
    m_label = scsMakeLabel(parent, nextId, text, x, y, font);
    MoveWindow(SCS_LABEL_WIDTH, y, 60, SCS_ROW_HEIGHT, true);
    SendMessage(WN_TBM_SETRANGEMIN, 0, 0);
    SendMessage(WN_TBM_SETRANGEMAX, 1, (WnLParam)(int)m_steps);
    // The range has to be set before the position, because a trackbar limits a position to its
    // current range.
    SendMessage(WN_TBM_SETPOS, 1, (WnLParam)PositionOf(m_value));
    m_edit = scsMakeEdit(new RcEdit(this, RI_TYPE_FLOAT, m_value, m_minimum, m_maximum), parent, nextId, font,
                         WnRect{100, y, 140, y + SCS_ROW_HEIGHT});
    return 0;
}

// Turns the slider's integer position into a value; without a window the position counts as 0,
// which gives the minimum.
double RcSceneryRotate::SliderValue() const {
    const int position = m_hWnd ? (int)SendMessage(WN_TBM_GETPOS) : 0;
    return position * m_stepSize + m_minimum;
}

// With a range of 0 to 360 in 360 steps, 90 gives 90.0001 and is cut to 90. Results at or below 0
// give 0, those at or above the step count give the last position, and NaN gives 0. An empty range
// or less than one step gives 0 before any division.
int RcSceneryRotate::PositionOf(double value) const {
    const double range = std::fabs(m_maximum - m_minimum);
    if (!(range > 0.0) || !(m_steps >= 1.0)) return 0;
    const double p = m_steps * value / range + SCS_POSITION_TOLERANCE;
    if (!(p > 0.0)) return 0;
    if (p >= m_steps) return (int)m_steps;
    return (int)p;
}

void RcSceneryRotate::Show(int flag) {
    scsShow(m_edit, flag);
    scsShow(this, flag);
    scsShow(m_label, flag);
}

// Sets the value from outside: ValueChanged(0) moves the thumb but sends nothing to the parent.
void RcSceneryRotate::SetValue(double value) {
    m_value = value;
    if (m_edit) m_edit->SetValue(value);
    ValueChanged(0);
    // A typed angle is a change from the angle shown now.
    m_pressValue = m_value;
}

void RcSceneryRotate::SetFont(WnFont font) {
    m_font = font;
    for (WcWnd *w : {(WcWnd *)m_label, (WcWnd *)m_edit})
        if (w && w->m_hWnd) w->SendMessage(WN_WM_SETFONT, (WnWParam)font, 1);
}

// The edit is the source of the value, so callers must update it first or their number is
// overwritten here. A nonzero report sends the value, provided it differs from m_pressValue.
void RcSceneryRotate::ValueChanged(int report) {
    if (m_edit) m_value = m_edit->GetValue();
    if (m_hWnd) SendMessage(WN_TBM_SETPOS, 1, (WnLParam)PositionOf(m_value));
    if (report && m_value != m_pressValue) {
        // The message carries the address of m_value and the row itself as the sender.
        RfSendGenMsgToParent(this, m_messageId, (RtMessageValue)&m_value, (RtMessageValue)this, 0, 0);
        // The next change is measured from the angle reported now.
        m_pressValue = m_value;
    }
}

// A disabled layout counts as success, whereas a missing parent, label or edit returns SCS_NO_ROW.
RtStatus RcSceneryRotate::Layout() {
    if (!m_layoutEnabled) return 0;
    int from = 0, to = 0, height = 0;
    if (!scsRowSlots(this, m_font, m_x, m_y, m_label, m_edit, &from, &to, &height)) return SCS_NO_ROW;
    MoveWindow(from, m_y, to - from, height, true);
    return 0;
}

WnResult RcSceneryRotate::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_LBUTTONDOWN:
        m_dragging = 1;
        // Taken before the base class sees the click and can move the thumb, so a click that jumps
        // the thumb still counts as a change.
        m_pressValue = SliderValue();
        return WcWnd::WindowProc(message, wParam, lParam);
    case WN_WM_MOUSEMOVE: {
        // The slider moves its thumb first, so that the edit shows the angle
        // under the cursor.
        const WnResult r = WcWnd::WindowProc(message, wParam, lParam);
        if (m_dragging && m_edit) m_edit->SetValue(SliderValue());
        return r;
    }
    case WN_WM_LBUTTONUP: {
        if (!m_dragging) return WcWnd::WindowProc(message, wParam, lParam);
        m_dragging = 0;
        m_value = SliderValue();
        // ValueChanged reads the edit, so the final slider value has to be there before the call.
        // Releasing at the value of the press sends nothing.
        if (m_edit) m_edit->SetValue(m_value);
        if (m_value != m_pressValue) ValueChanged(1);
        return WcWnd::WindowProc(message, wParam, lParam);
    }
    case RFM_MESSAGE: return scsFrameworkMessage(this, wParam, lParam);
    default: return WcWnd::WindowProc(message, wParam, lParam);
    }
}

// ---------------------------------------------------------------- RcSceneryScale

RcSceneryScale::RcSceneryScale() = default;

// The menu was detached from its wrapper in Create, so this object has to destroy it.
RcSceneryScale::~RcSceneryScale() {
    if (m_menu) WnDestroyMenu(m_menu);
    m_menu = nullptr;
    scsDestroy(m_label);
    scsDestroy(m_edit);
    m_label = nullptr;
    m_edit = nullptr;
    // The button goes before the bitmaps it shows.
    if (m_hWnd) DestroyWindow();
    m_current = nullptr;
    for (WnBitmap &b : m_bitmaps)
        if (b) {
            WnDeleteObject(b);
            b = nullptr;
        }
}

// Attaches the row to an existing button and may be called again: bitmaps and menu are replaced,
// while a label and edit already made are kept.
RtStatus RcSceneryScale::Create(unsigned *nextId, uint32_t messageId, int x, int y, double value, WnFont font) {
    RcResourceGuard guard;
    if (!nextId || !m_hWnd) return SCS_REFUSED;
    m_font = font;
    m_messageId = messageId;
    m_x = x;
    m_y = y;
    m_value = m_startValue = value;
    for (int i = 0; i < 4; ++i) {
        if (m_bitmaps[i]) WnDeleteObject(m_bitmaps[i]);
        m_bitmaps[i] = WnLoadBitmap(nullptr, i < 3 ? SCS_KNOB[i] : SCS_MASK);
    }
    WnSize size{};
    // The button takes the size of the first knob picture, and Layout later keeps that size.
    if (m_bitmaps[0] && WnGetBitmapSize(m_bitmaps[0], &size))
        SetWindowPos(nullptr, 0, 0, size.cx, size.cy,
                     WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE | WN_SWP_NOREDRAW);
    // The mask is applied once all four bitmaps are loaded and before the first one is shown.
    for (int i = 0; i < 3; ++i) RcThumbMaskToFace(m_bitmaps[i], m_bitmaps[3]);
    showImage(600);

    if (RcApplication *app = RfApp()) {
        if (WcMenu *made = app->CreateMenu(RC_THUMB_MENU_FULL)) {
            if (m_menu) WnDestroyMenu(m_menu);
            // Detach hands over the menu handle, so deleting the wrapper leaves the menu alive.
            m_menu = made->Detach();
            delete made;
        }
    }
    checkStep();

    WcWnd *parent = GetParent();
    char text[32] = {0};
    GetWindowText(text, (int)sizeof text);
    if (!m_label) m_label = scsMakeLabel(parent, nextId, text, x, y, font);
    WnRect own{};
    GetWindowRect(&own);
    const int w = own.right - own.left;
    SetWindowPos(nullptr, SCS_LABEL_WIDTH, y, 0, 0, WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    if (!m_edit)
        m_edit = scsMakeEdit(new RcEdit(this, RI_TYPE_DOUBLE, value, m_minimum, m_maximum), parent, nextId, font,
                             WnRect{w + SCS_LABEL_WIDTH, y, w + 80, y + SCS_ROW_HEIGHT});
    Invalidate(true);
    UpdateWindow();
    return 0;
}

void RcSceneryScale::SetValue(double value) {
    m_value = value;
    // A typed value is a change from the value shown now.
    m_startValue = value;
    if (m_edit) m_edit->SetValue(value);
}

void RcSceneryScale::SetFont(WnFont font) {
    m_font = font;
    for (WcWnd *w : {(WcWnd *)m_label, (WcWnd *)m_edit})
        if (w && w->m_hWnd) w->SendMessage(WN_WM_SETFONT, (WnWParam)font, 1);
}

void RcSceneryScale::SetLabel(const char *text) {
    if (m_label && m_label->m_hWnd) m_label->SetWindowText(text ? text : "");
}

void RcSceneryScale::Show(int flag) {
    scsShow(m_edit, flag);
    scsShow(this, flag);
    scsShow(m_label, flag);
}

// Reached from a commit in the edit and from the end of a drag. The edit's number wins over
// m_value when there is an edit, and a number equal to the start value is not reported.
void RcSceneryScale::NotifyValueChanged() {
    const double v = m_edit ? m_edit->GetValue() : m_value;
    if (v == m_startValue) return;
    m_value = m_reported = v;
    // A later typed value is measured from the value reported now, so that
    // typing the drag-start value back is reported as well.
    m_startValue = v;
    RfSendGenMsgToParent(this, m_messageId, (RtMessageValue)&m_reported, (RtMessageValue)this, 0, 0);
}

// The knob is not stretched but centred in its slot: a knob 60 wide in a slot from 180 to 300
// starts at 210.
RtStatus RcSceneryScale::Layout() {
    if (!m_layoutEnabled) return 0;
    int from = 0, to = 0, height = 0;
    if (!scsRowSlots(this, m_font, m_x, m_y, m_label, m_edit, &from, &to, &height)) return SCS_NO_ROW;
    WnRect own{};
    GetWindowRect(&own);
    const int w = own.right - own.left, h = own.bottom - own.top;
    MoveWindow(from + (to - from - w) / 2, m_y + (height - h) / 2, w, h, true);
    return 0;
}

// An unknown id or a bitmap that failed to load keeps the previous picture. m_current is what
// OnChildNotify paints.
void RcSceneryScale::showImage(uint32_t id) {
    WnBitmap bitmap = id >= 600 && id <= 602 ? m_bitmaps[id - 600] : nullptr;
    if (!bitmap) return;
    m_current = bitmap;
    m_shownId = id;
    if (m_hWnd) SendMessage(WN_BM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)bitmap);
}

// Measures from the press point and the value held at the press, so moves do not add up rounding
// errors. Starting at 1 with a step of 0.01, 25 pixels to the right give 1.25. At a limit the
// value stops and the knob stops turning with it; the release passes false and leaves the picture
// alone.
double RcSceneryScale::dragValue(bool turn) {
    const int dx = m_point.x - m_start.x;
    double v = dx * m_step + m_value;
    if (v > m_maximum) {
        v = m_maximum;
    } else if (v < m_minimum) {
        v = m_minimum;
    } else if (turn) {
        showImage(RcSceneryKnobImage(dx));
        if (m_hWnd) {
            Invalidate(true);
            UpdateWindow();
        }
    }
    return v;
}

// Clears every mark before setting the one for m_step. The exact comparison of doubles works for a
// step picked from the menu, because it was copied from this same table.
void RcSceneryScale::checkStep() {
    WnMenu steps = m_menu ? WnGetSubMenu(m_menu, 0) : nullptr;
    if (!steps) return;
    for (const ScsStep &s : SCS_STEPS) WnCheckMenuItem(steps, s.command, WN_MF_BYCOMMAND | WN_MF_UNCHECKED);
    for (const ScsStep &s : SCS_STEPS)
        if (s.step == m_step) WnCheckMenuItem(steps, s.command, WN_MF_BYCOMMAND | WN_MF_CHECKED);
}

void RcSceneryScale::onRButtonDown() {
    WnMenu steps = m_menu ? WnGetSubMenu(m_menu, 0) : nullptr;
    if (!steps) return;
    checkStep();
    WnPoint at{};
    WnGetCursorPos(&at);
    WcWnd *parent = GetParent();
    // The chosen command comes back as the return value and no notice is sent to the parent, so
    // the choice is handled right here.
    const int command = WnTrackPopupMenu(steps, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, at.x, at.y, 0,
                                         parent ? parent->m_hWnd : m_hWnd, nullptr);
    const double step = RcSceneryStepOfCommand((uint32_t)command);
    if (step != 0.0) m_step = step;
    // An open popup keeps dispatching messages, so the menu is tested again before its marks are
    // changed.
    if (WnIsMenu(steps)) checkStep();
}

WnResult RcSceneryScale::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    switch (message) {
    case WN_WM_LBUTTONDOWN: {
        // The cursor on the screen: only its x is used.
        if (m_hWnd) WnClientToScreen(m_hWnd, &point);
        // Start and current point are both kept in screen coordinates, so their difference stays
        // right even if the button itself is moved.
        m_start = m_point = point;
        m_dragging = 1;
        // With the capture, moves and the release still arrive when the cursor leaves the small
        // button.
        WnSetCapture(m_hWnd);
        // The drag starts from the number in the edit. m_value then stays fixed until the release,
        // because dragValue adds the whole distance to it on each move.
        m_value = m_startValue = m_edit ? m_edit->GetValue() : m_value;
        return WcButton::WindowProc(message, wParam, lParam);
    }
    case WN_WM_MOUSEMOVE:
        if (m_dragging) {
            if (m_hWnd) WnClientToScreen(m_hWnd, &point);
            m_point = point;
            m_reported = dragValue(true);
            if (m_edit) m_edit->SetValue(m_reported);
            // A move during the drag is sent with 1 as its third value and the final report with
            // 0, which lets the parent tell the two apart.
            RfSendGenMsgToParent(this, m_messageId, (RtMessageValue)&m_reported, (RtMessageValue)this, 1, 0);
        }
        return WcButton::WindowProc(message, wParam, lParam);
    case WN_WM_LBUTTONUP: {
        if (!m_dragging) return WcButton::WindowProc(message, wParam, lParam);
        m_dragging = 0;
        // Another window may have taken the capture in the meantime, and it must not lose it here.
        if (WnGetCapture() == m_hWnd) WnReleaseCapture();
        if (m_hWnd) WnClientToScreen(m_hWnd, &point);
        m_point = point;
        const double v = dragValue(false);
        m_value = v;
        // NotifyValueChanged reads the edit, so the final value is written there first. A drag
        // that returns to its start value sends no final report.
        if (m_edit) m_edit->SetValue(v);
        if (v != m_startValue) NotifyValueChanged();
        return WcButton::WindowProc(message, wParam, lParam);
    }
    // The step menu takes the place of the button's own handling of the right click.
    case WN_WM_RBUTTONDOWN: onRButtonDown(); return 0;
    case WN_WM_RBUTTONUP:
    // These messages go straight to the default procedure, past the button class.
    case WN_WM_ACTIVATE: return WnDefWindowProc(m_hWnd, message, wParam, lParam);
    case RFM_MESSAGE: return scsFrameworkMessage(this, wParam, lParam);
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}

// Paints the button when the parent reflects its draw request. The picture is copied unscaled from
// its top left corner into the item's rectangle.
bool RcSceneryScale::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_DRAWITEM && lParam) {
        const auto *item = reinterpret_cast<const WnDrawItemStruct *>(lParam);
        if (m_current && item->hDC) {
            WnDc from = WnCreateCompatibleDC(item->hDC);
            if (from) {
                WnObject old = WnSelectObject(from, m_current);
                const WnRect &r = item->rcItem;
                WnBitBlt(item->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, from, 0, 0, WN_SRCCOPY);
                // The old bitmap is selected back before the context goes, since a bitmap still
                // selected into a context can't be deleted or selected into another.
                if (old) WnSelectObject(from, old);
                WnDeleteDC(from);
            }
        }
        // Marks the request as handled even when no picture could be drawn, so it goes no further.
        if (result) *result = 1;
        return true;
    }
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}
