// rcshdrthumb.cpp - the thumb-wheel argument row: a ribbed wheel dragged
// sideways changes the argument by the step per pixel, with a label and a
// numeric edit beside it; and the same row bound to a material's scale.

#include <cmath>
#include <cstdio>
#include <new>

#include "quarnfw/rcshdrthumb.h"
#include "quarn/rimemman.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"

namespace {

// The entity variable that the material row's ReadValue and ApplyValue read and write, as a
// double.
constexpr RtNat32 THW_MATERIAL_SCALE = 0x308002u;
// Slot of the disabled picture in m_images; slots 0 to 2 are the turning phases that
// RcThumbWheelImage chooses from.
constexpr int THW_DISABLED_IMAGE = 3;

// Setup asks this before it binds the row, so an argument of another type is turned away while the
// earlier binding is still in place.
bool thwNumericType(uint32_t type) {
    switch (type) {
    case RI_TYPE_INT32: case RI_TYPE_NAT32: case RI_TYPE_FLOAT: case RI_TYPE_DOUBLE:
    case 8: case 9: case 42: case 43: return true;
    default: return false;
    }
}

// The text of a range entry: the message followed by the bound, or the
// other message when the bound lies beyond what is worth printing.
void thwRangeText(int message, int farMessage, bool far, double bound, char *buffer, size_t size) {
    // The prefix pointers lead into these strings, so the strings must live until snprintf has
    // copied them. A message that can't be fetched becomes empty text, and the entry then shows
    // just the number or the tail. A bound of 2.5 is printed as 2.500.
    WcString text;
    const char *prefix = RfGetNotifyResourceString(message, text) == 0 ? (const char *)text : "";
    if (far) {
        WcString farText;
        const char *tail = RfGetNotifyResourceString(farMessage, farText) == 0 ? (const char *)farText : "";
        std::snprintf(buffer, size, "%s%s", prefix, tail);
    } else {
        std::snprintf(buffer, size, "%s%.3f", prefix, bound);
    }
}

}   // namespace

// ---------------------------------------------------------------- shared helpers

double RcThumbStepOfCommand(uint32_t command) {
    // The commands don't run in order of size: 1303 is 1.0 while 1304 is 0.1. The result 0.0 means
    // "not a step"; callers use it to pass over the gap at 1305 and to recognise a menu closed
    // without a choice.
    switch (command) {
    case 1300: return 0.0001;
    case 1301: return 0.001;
    case 1302: return 0.01;
    case 1304: return 0.1;
    case 1303: return 1.0;
    case 1307: return 10.0;
    case 1306: return 100.0;
    case 1308: return 1000.0;
    default: return 0.0;
    }
}

// The exact comparison works for steps that came from the table itself. The test against 0.0 keeps
// a step of zero from matching the unused command 1305. A step outside the table gives 0, and the
// menu then shows no check mark.
uint32_t RcThumbCommandOfStep(double step) {
    for (uint32_t command = 1300; command <= 1308; ++command)
        if (RcThumbStepOfCommand(command) != 0.0 && RcThumbStepOfCommand(command) == step) return command;
    return 0;
}

// A result beyond a bound goes back by whole steps instead of being cut off at the bound, so it
// keeps its distance in steps from the starting value. With value 0.5, dx 3, step 1 and maximum 2,
// the sum 3.5 goes back through 2.5 to 1.5, not to 2.
double RcThumbWheelValue(double value, int dx, double step, double minimum, double maximum) {
    // A step that is not a positive number cannot step back: the value
    // stays and is brought to the bound it crossed.
    if (!(step > 0.0) || !std::isfinite(step)) {
        // The negated test above also catches a NaN step. The minimum is applied last, so it wins
        // if the two bounds contradict each other.
        double v = value;
        if (v > maximum) v = maximum;
        if (v < minimum) v = minimum;
        return v;
    }
    double v = value + (double)dx * step;
    // Stepping one step at a time, as far as a drag reaches, gives the
    // usual numbers bit for bit; beyond that the count of steps is taken in
    // one go, and a step too small to change the value at all ends at the
    // bound.
    constexpr int STEPWISE = 65536, FINISH = 4;
    if (v > maximum) {
        for (int i = 0; v > maximum && i < STEPWISE; ++i) v -= step;
        if (v > maximum) {
            // The jump stops about four steps short, so rounding in the division can't carry it
            // too far, and the short loop below does the rest. With maximum 100, step 1 and 150.5
            // still left, the jump takes 46 steps to 104.5, and five single steps end at 99.5.
            const double over = std::floor((v - maximum) / step) - FINISH;
            if (over > 0.0) v -= over * step;
            for (int i = 0; v > maximum && i < 4 * FINISH; ++i) v -= step;
            // Reached when subtracting the step no longer changes a large value, or when the loops
            // ran out.
            if (v > maximum) v = maximum;
        }
    }
    // The same way back, mirrored for the minimum. It runs after the maximum was handled, on the
    // value that came out of it.
    if (v < minimum) {
        for (int i = 0; v < minimum && i < STEPWISE; ++i) v += step;
        if (v < minimum) {
            const double under = std::floor((minimum - v) / step) - FINISH;
            if (under > 0.0) v += under * step;
            for (int i = 0; v < minimum && i < 4 * FINISH; ++i) v += step;
            if (v < minimum) v = minimum;
        }
    }
    return v;
}

// The picture changes after four pixels and repeats after twelve. Moving right gives 2, 1, 0, 2
// and moving left 2, 0, 1, 2, so the ribs run the opposite way. Division and remainder both
// truncate toward zero: -8 gives r = -2, which is the same phase as 1, and -3 to 3 all give
// picture 2.
int RcThumbWheelImage(int dx) {
    const int r = (dx / 4) % 3;
    if (r == 0) return 2;
    if (r == 1 || r == -2) return 1;
    return 0;
}

// ---------------------------------------------------------------- the numeric edit's thumb-wheel owner

RcEdit::RcEdit(RcShdrThumbEdit *owner, uint32_t type, double value, double minimum, double maximum)
    : m_ownerThumb(owner), m_type(type), m_value(value), m_minimum(minimum), m_maximum(maximum) {
    // A value entered in the edit takes the same path as the release of the wheel: ApplyValue(0)
    // fetches the number back through GetControlValue. The owner is a plain pointer, so the edit
    // must not outlive the row.
    m_notify = [](RcEdit *edit) {
        if (edit->m_ownerThumb) edit->m_ownerThumb->ApplyValue(0);
    };
}

// ---------------------------------------------------------------- RcShdrThumbEdit

RcShdrThumbEdit::RcShdrThumbEdit(int live) : m_live(live) {}

// Label and edit are created in the row's parent, not in the wheel's window, so destroying the
// wheel would not remove them; they are taken down here one by one. The wheel's own window goes
// last, while this class's part of the object still exists to receive its messages.
RcShdrThumbEdit::~RcShdrThumbEdit() {
    if (m_label) {
        m_label->DestroyWindow();
        delete m_label;
    }
    if (m_edit) {
        m_edit->DestroyWindow();
        delete m_edit;
    }
    // The handle was detached from its WcMenu in setupControls, so the row owns it.
    if (m_menu) WnDestroyMenu(m_menu);
    if (m_hWnd) DestroyWindow();
}

// While the edit exists its number is the current one, and m_value is just the base that a drag
// counts from. Without an edit the row falls back on m_value.
double RcShdrThumbEdit::GetControlValue() { return m_edit ? m_edit->GetValue() : m_value; }

// Binds the row to an argument and builds its controls. The window must exist already, since the
// controls are placed beside it in its parent. Null means that the binding was refused or that the
// edit could not be created; in the second case the wheel and label are still set up.
WcWnd *RcShdrThumbEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                              WnFont font, const char *label, uint16_t linked, uint32_t linkFlags) {
    m_font = font;
    m_rowHeight = rowHeight;
    // Only the low 16 bits name the argument: 0x00020005 means argument 5.
    const auto index = (uint16_t)(argument & 0xFFFF);
    RtData probe{};
    if (!nextId || !m_hWnd || RI_STATUS_FAILED(RcShdrQueryArgument(entity, index, &probe)) ||
        !thwNumericType(probe.type))
        return nullptr;
    if (RI_STATUS_FAILED(SetArgument(entity, index, linked, linkFlags))) return nullptr;
    m_rowTop = rowTop;
    int menuType = RC_THUMB_MENU_FULL;
    // m_type is looked at only after SetArgument has succeeded. The two whole-number types start
    // with a step of 1.0 and get the menu for whole steps; the other accepted types keep the step
    // they have and the full menu.
    if (m_type == RI_TYPE_INT32 || m_type == RI_TYPE_NAT32) {
        m_step = 1.0;
        menuType = RC_THUMB_MENU_WHOLE;
    }
    setupControls(nextId, rowTop, label, index, menuType, RfGetShaderHelpString(index));
    return m_edit;
}

// Builds the parts both kinds of row share, and may run again, replacing what is there. The order
// matters: the pictures give the wheel the size that the layout keeps, the menu must exist before
// its step is checked, and the edit takes over type, value and range, which must therefore be set
// by then.
void RcShdrThumbEdit::setupControls(unsigned *nextId, int rowTop, const char *label, uint16_t labelArgument,
                                    int menuType, const char *helpText) {
    {
        RcResourceGuard guard;
        m_images.Load();
    }
    WnSize size{};
    if (m_images.image[0] && WnGetBitmapSize(m_images.image[0], &size))
        SetWindowPos(nullptr, 0, 0, size.cx, size.cy, WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    showImage(m_enabled ? 0 : THW_DISABLED_IMAGE);

    if (RcApplication *app = RfApp()) {
        // Detach takes the handle out of the wrapper, so that deleting the wrapper leaves the menu
        // alive. The previous menu is destroyed only once a new one has been made; if none can be
        // made, the row keeps the old one.
        if (WcMenu *made = app->CreateMenu(menuType)) {
            if (m_menu) WnDestroyMenu(m_menu);
            m_menu = made->Detach();
            delete made;
        }
    }
    checkStep();

    WcWnd *parent = GetParent();
    if (m_label) {
        m_label->DestroyWindow();
        delete m_label;
    }
    m_label = RcShdrCreateLabel(parent, nextId, label, labelArgument, m_font);
    if (m_edit) {
        m_edit->DestroyWindow();
        delete m_edit;
    }
    m_edit = new RcEdit(this, m_type, m_value, m_minimum, m_maximum);
    if (m_edit) {
        const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL | WN_ES_RIGHT;
        // The id is used up even when the creation fails, so the next control gets a fresh one
        // either way.
        if (m_edit->Create(style, WnRect{}, parent, (*nextId)++)) {
            m_edit->SendMessage(WN_WM_SETFONT, (WnWParam)m_font, 0);
            WnSetWindowLongPtr(m_edit->m_hWnd, WN_GWL_EXSTYLE,
                               (intptr_t)(m_edit->GetExStyle() | WN_WS_EX_CLIENTEDGE));
            RcShdrAddHelpTip(m_edit, helpText);
        } else {
            // With m_edit null the row still works: GetControlValue returns m_value, and the other
            // users of m_edit test it first.
            delete m_edit;
            m_edit = nullptr;
        }
    }
    if (m_layoutEnabled)
        LayoutRow(rowTop, m_rowHeight, m_label, 0, this, RcShaderResize::KEEP_SIZE, m_edit,
                  m_hideEdit ? (uint32_t)RcShaderResize::HIDE : 0u);
    Invalidate(false);
    UpdateWindow();
}

void RcShdrThumbEdit::OnWriteRefused() {
    ReadValue();
    if (m_edit) m_edit->SetValue(m_value);
}

void RcShdrThumbEdit::Refresh() {
    ReadValue();
    if (m_edit) m_edit->SetValue(m_value);
}

// UpdateWindow paints at once instead of waiting for the message queue to empty, so the wheel is
// seen turning during a drag. OnChildNotify draws the picture chosen here.
void RcShdrThumbEdit::showImage(int index) {
    m_shown = index;
    if (m_hWnd) {
        Invalidate(false);
        UpdateWindow();
    }
}

// The distance counts from m_reference, the point that belongs to m_value, not from the press.
// With m_value 1.0, step 0.01 and 15 pixels to the right the result is 1.15.
double RcShdrThumbEdit::wheelValue() const {
    return RcThumbWheelValue(m_value, m_current.x - m_reference.x, m_step, m_minimum, m_maximum);
}

void RcShdrThumbEdit::checkStep() {
    if (!m_menu) return;
    WnMenu steps = WnGetSubMenu(m_menu, 0);
    if (!steps) return;
    for (uint32_t command = 1300; command <= 1308; ++command)
        if (RcThumbStepOfCommand(command) != 0.0) WnCheckMenuItem(steps, command, WN_MF_BYCOMMAND | WN_MF_UNCHECKED);
    if (uint32_t command = RcThumbCommandOfStep(m_step))
        WnCheckMenuItem(steps, command, WN_MF_BYCOMMAND | WN_MF_CHECKED);
}

void RcShdrThumbEdit::onLButtonDown(WnPoint point) {
    // m_press stays put for the whole drag and sets the picture's phase; m_reference sets the
    // value and moves along with live writes.
    m_press = m_reference = m_current = point;
    m_dragging = 1;
    // With the capture the moves and the release arrive even when the pointer has left the narrow
    // wheel.
    WnSetCapture(m_hWnd);
    // The drag starts from the number on display. Taking it as last written too means that a click
    // without movement finds nothing new to write.
    const double shown = m_edit ? m_edit->GetValue() : m_value;
    m_value = m_lastWritten = shown;
    ClearApplied();
}

void RcShdrThumbEdit::onMouseMove(WnPoint point) {
    // Only sideways movement counts as a change of value.
    bool moved = point.x != m_reference.x;
    if (moved && !m_live) {
        // Without live writes the release writes; the applied flag makes it
        // write even when the wheel came back to where it started.
        m_applied = 1;
        moved = false;
    }
    m_current = point;
    // The value before it is brought back into range decides whether the picture turns, so the
    // wheel stands still once the drag pushes past a bound.
    const double raw = m_value + (double)(m_current.x - m_reference.x) * m_step;
    if (raw >= m_minimum && raw <= m_maximum)
        showImage(m_enabled ? RcThumbWheelImage(m_current.x - m_press.x) : THW_DISABLED_IMAGE);
    const double v = wheelValue();
    if (m_edit) {
        // The edit must show the new number before ApplyValue runs, because ApplyValue reads it
        // from there.
        m_edit->SetValue(v);
        m_edit->Invalidate(false);
        m_edit->UpdateWindow();
    }
    if (moved) {
        ApplyValue(1);
        // The reference moves only after the value has been applied, otherwise the distance would
        // be lost or counted twice. It also moves when a bound held the value, so a live drag
        // responds as soon as it turns back; without live writes the overshoot has to be dragged
        // back first.
        m_reference = point;
    }
}

void RcShdrThumbEdit::onLButtonUp() {
    m_dragging = 0;
    if (WnGetCapture() == m_hWnd) WnReleaseCapture();
    if (m_edit) m_edit->SetValue(wheelValue());
}

void RcShdrThumbEdit::onRButtonDown() {
    if (!m_menu) return;
    WnMenu steps = WnGetSubMenu(m_menu, 0);
    if (!steps) return;
    checkStep();
    char text[512];
    // The range entries are added each time the menu opens, so they show the current bounds, and
    // are taken out again below. A bound beyond 100000 in size is shown as words instead of a
    // number.
    thwRangeText(8529, 8614, m_minimum < -100000.0, m_minimum, text, sizeof text);
    WnInsertMenu(steps, 0, WN_MF_BYPOSITION | WN_MF_STRING, RC_THUMB_CMD_MINIMUM, text);
    WnInsertMenu(steps, 1, WN_MF_BYPOSITION | WN_MF_SEPARATOR, RC_THUMB_CMD_SEPARATOR1, nullptr);
    WnAppendMenu(steps, WN_MF_SEPARATOR, RC_THUMB_CMD_SEPARATOR2, nullptr);
    thwRangeText(8530, 8615, m_maximum > 100000.0, m_maximum, text, sizeof text);
    WnAppendMenu(steps, WN_MF_STRING, RC_THUMB_CMD_MAXIMUM, text);
    // Steps the range cannot use; they stay removed.
    const struct { uint32_t command; double step; } big[] = {{1308, 1000.0}, {1306, 100.0}, {1307, 10.0}, {1303, 1.0}};
    // A range of 0 to 50 loses the steps 1000 and 100 but keeps 10 and 1.
    for (const auto &b : big)
        if (m_maximum < b.step && m_minimum > -b.step) WnDeleteMenu(steps, b.command, WN_MF_BYCOMMAND);
    WnPoint at{};
    // The popup wants screen coordinates, while the mouse message carries coordinates of the
    // wheel's window.
    WnGetCursorPos(&at);
    WcWnd *parent = GetParent();
    const int command =
        WnTrackPopupMenu(steps, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, at.x, at.y, 0,
                         parent ? parent->m_hWnd : m_hWnd, nullptr);
    // The menu returns the choice directly and sends no command message. Closing it without a
    // choice returns 0, which is no step, and leaves m_step alone.
    const double step = RcThumbStepOfCommand((uint32_t)command);
    if (step != 0.0) m_step = step;
    // The menu may have gone with the window while it was open.
    if (WnIsMenu(steps)) RcThumbRemoveRangeEntries(steps);
}

WnResult RcShdrThumbEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    const WnPoint point{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)};
    switch (message) {
    case WN_WM_LBUTTONDOWN: {
        onLButtonDown(point);
        const WnResult r = WcButton::WindowProc(message, wParam, lParam);
        RcShdrRelayMouse(this, message, wParam, lParam);
        return r;
    }
    case WN_WM_MOUSEMOVE:
        if (m_dragging) onMouseMove(point);
        else RcShdrRelayMouse(this, message, wParam, lParam);
        return WcButton::WindowProc(message, wParam, lParam);
    case WN_WM_LBUTTONUP: {
        // Remembered first, since onLButtonUp clears the flag and the write must follow only a
        // real drag.
        const bool was = m_dragging != 0;
        onLButtonUp();
        const WnResult r = WcButton::WindowProc(message, wParam, lParam);
        if (WcWnd *parent = GetParent()) parent->SetFocus();
        if (was) ApplyValue(0);
        RcShdrRelayMouse(this, message, wParam, lParam);
        return r;
    }
    case WN_WM_RBUTTONDOWN:
        onRButtonDown();
        return WcButton::WindowProc(message, wParam, lParam);
    case WN_WM_ENABLE:
        m_enabled = wParam != 0;
        if (m_shown >= 0 && m_shown < THW_DISABLED_IMAGE && !m_enabled) showImage(THW_DISABLED_IMAGE);
        else if (m_shown == THW_DISABLED_IMAGE && m_enabled) showImage(0);
        return WcButton::WindowProc(message, wParam, lParam);
    case RFM_MESSAGE: {
        // The editor's RFM_ParentNotify with value 0 after a resize: the
        // row is laid out again.
        const uint32_t id = (uint32_t)lParam & ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST);
        auto *block = reinterpret_cast<RtMessageGeneral *>(wParam);
        if (id != RFM_ID_PARENTNOTIFY || !block) return WcButton::WindowProc(message, wParam, lParam);
        if (block->a == 0 && m_layoutEnabled)
            LayoutRow(m_rowTop, m_rowHeight, m_label, 0, this, RcShaderResize::KEEP_SIZE, m_edit,
                      m_hideEdit ? (uint32_t)RcShaderResize::HIDE : 0u);
        // A posted block belongs to the receiver and is freed once its value has been read; a
        // block that was sent still belongs to the sender.
        if ((uint32_t)lParam & RFM_ID_POSTED) RiDeallocate(block);
        return 0;
    }
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}

bool RcShdrThumbEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_DRAWITEM && lParam) {
        const auto *item = reinterpret_cast<const WnDrawItemStruct *>(lParam);
        // The index is tested because a negative m_shown means that no picture is chosen; a plain
        // face is then drawn.
        RcThumbDrawItem(item, m_shown >= 0 ? m_images.image[m_shown] : nullptr, 0);
        if (result) *result = 1;
        return true;
    }
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}

// ---------------------------------------------------------------- RcShdrMaterialScale

RcShdrMaterialScale::RcShdrMaterialScale(int live) : RcShdrThumbEdit(live) {}
RcShdrMaterialScale::~RcShdrMaterialScale() = default;

RtStatus RcShdrMaterialScale::ReadValue() {
    m_type = RI_TYPE_DOUBLE;
    // Shown when there is no material, no such variable or one of another type. The status is 0 in
    // these cases too, so a missing scale is no error.
    m_value = 0.00001;
    RtData scale{};
    if (m_entity && RiEntityGetVariable(m_entity, THW_MATERIAL_SCALE, &scale) == 0 && scale.type == RI_TYPE_DOUBLE)
        m_value = scale.u.d;
    m_lastWritten = m_value;
    return 0;
}

RtStatus RcShdrMaterialScale::ApplyValue(int live) {
    WcWnd *window = Window();
    if (!window || !window->m_hWnd) return 0;
    const double v = GetControlValue();
    // A live call writes only a changed value. The final call also writes an unchanged one if
    // something was applied during the drag: after live writes from 1.0 to 1.2, the release at 1.2
    // writes once more and sends the notification marked as not live.
    if (v == m_lastWritten && (live || !m_applied)) return 0;
    m_value = m_lastWritten = v;
    m_applied = 1;
    RcShdrCancelRender();
    RtData scale{};
    scale.type = RI_TYPE_DOUBLE;
    scale.u.d = v;
    // A scale the material refuses (or no material) leaves the row showing
    // the scale it keeps.
    const RtStatus status = m_entity ? RiEntitySetVariable(m_entity, THW_MATERIAL_SCALE, &scale) : 0x40000002u;
    if (RI_STATUS_FAILED(status)) OnWriteRefused();
    // The notification goes out after a refused write as well, when the row already shows the kept
    // scale again.
    RcShdrNotifyWritten(window, live ? 1 : 0);
    return RI_STATUS_FAILED(status) ? status : 0;
}

WcWnd *RcShdrMaterialScale::Setup(unsigned *nextId, RtEntity *material, int rowHeight, int rowTop, WnFont font) {
    m_font = font;
    m_rowHeight = rowHeight;
    if (!nextId || !m_hWnd || !material) return nullptr;
    // A material's scale is no numbered argument, so argument 0 is passed just to fill the place,
    // and no type is probed beforehand.
    if (RI_STATUS_FAILED(SetArgument(material, 0, 0, 0))) return nullptr;
    m_rowTop = rowTop;
    WcString label;
    // The text points into label, which must stay alive until setupControls has returned.
    const char *labelText = RfGetNotifyResourceString(8622, label) == 0 ? (const char *)label : "";
    setupControls(nextId, rowTop, labelText, 0, RC_THUMB_MENU_FULL, RfGetWidgetHelpString(68, 50000));
    return m_edit;
}
