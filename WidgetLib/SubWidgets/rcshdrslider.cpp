// rcshdrslider.cpp - the slider row of the shader editors: label, track bar
// and numeric edit over one numeric argument.
//
// The slider's positions 0..steps stand for minimum + position x step size.
// A drag shows each new position's value in the edit and, with live
// update, writes it (0xC00CB with 1 to the parent); the release writes the
// final value (0xC00CB with 0) even when it is the value the drag started
// from, since the applied flag is cleared at the press. A commit in the
// edit writes the typed number and moves the slider to it.

#include "quarnfw/rcshdrslider.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"

namespace {

// The start value of the last drag value: no position gives it.
constexpr double kSliderNoDragValue = -9999999.0;
// Menu of the right button: the range, for show only.
constexpr uint32_t kSliderMenuMinimum = 10000, kSliderMenuMaximum = 10001, kSliderMenuSeparator = 10002;
// A position is truncated after this share of a step is added, so that a
// value written from a position and read back through a float argument
// (a hair below it) shows the same position again.
constexpr double kSliderPositionTolerance = 1e-4;

bool sliderNumericType(uint32_t type) {
    switch (type) {
    case 1: case 2: case 3: case 4:     // RtInt32, RtNat32, RtFloat, RtDouble
    case 8: case 9: case 42: case 43:   // a vector component chosen by the link flags
        return true;
    default: return false;
    }
}

}   // namespace

// The numeric edit of a slider row: a changed commit writes the argument
// and moves the slider to the committed number.
RcEdit::RcEdit(RcShdrSliderEdit *owner, uint32_t type, double value, double minimum, double maximum)
    : m_ownerSlider(owner), m_type(type), m_value(value), m_minimum(minimum), m_maximum(maximum) {
    m_notify = [](RcEdit *edit) {
        RcShdrSliderEdit *slider = edit->m_ownerSlider;
        if (!slider) return;
        slider->ApplyValue(0);
        if (slider->GetSafeHwnd())
            slider->SendMessage(WN_TBM_SETPOS, 1, (WnLParam)slider->PositionOf(slider->GetControlValue()));
    };
}

RcShdrSliderEdit::RcShdrSliderEdit(int liveUpdate) : m_liveUpdate(liveUpdate) {}

RcShdrSliderEdit::~RcShdrSliderEdit() { destroyChildren(); }

void RcShdrSliderEdit::destroyChildren() {
    // The label and the edit go first, then (with the object) the slider.
    RcStatic *label = m_label;
    RcEdit *edit = m_edit;
    m_label = nullptr;
    m_edit = nullptr;
    delete label;
    delete edit;
}

double RcShdrSliderEdit::SliderValue() const {
    int pos = GetSafeHwnd() ? (int)SendMessage(WN_TBM_GETPOS) : 0;
    return pos * m_stepSize + m_minimum;
}

int RcShdrSliderEdit::PositionOf(double value) const {
    double range = std::fabs(m_maximum - m_minimum);
    // An empty range or no steps: everything is position 0 (no division by
    // zero, no NaN made into an integer).
    if (!(range > 0.0) || !(m_steps >= 1.0)) return 0;
    double p = m_steps * (value - m_minimum) / range + kSliderPositionTolerance;
    if (!(p > 0.0)) return 0;
    if (p >= m_steps) return (int)m_steps;
    return (int)p;
}

double RcShdrSliderEdit::GetControlValue() { return m_edit ? m_edit->GetValue() : m_value; }

WcWnd *RcShdrSliderEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                               WnFont font, int steps, const char *label, uint16_t linked, uint32_t linkFlags,
                               RtStatus *status) {
    auto answer = [status](RtStatus s) {
        if (status) *status = s;
        return (WcWnd *)nullptr;
    };
    if (!nextId || !GetSafeHwnd() || m_edit || m_label) return answer(0x40000002);
    const uint16_t index = (uint16_t)(argument & 0xFFFFu);
    RtStatus read = SetArgument(entity, index, linked, linkFlags);
    if (RI_STATUS_FAILED(read)) return answer(read);
    if (!sliderNumericType(m_type)) return answer(0x40000102);

    m_rowHeight = rowHeight;
    m_rowTop = rowTop;
    m_font = font;
    m_steps = steps > 0 ? (double)steps : 0.0;
    m_stepSize = m_steps > 0.0 ? std::fabs(m_maximum - m_minimum) / m_steps : 0.0;

    WcWnd *parent = GetParent();
    m_label = RcShdrCreateLabel(parent, nextId, label, index, font);

    SendMessage(WN_TBM_SETRANGEMIN, 0, 0);
    SendMessage(WN_TBM_SETRANGEMAX, 1, (WnLParam)(int)m_steps);
    SendMessage(WN_TBM_SETPOS, 1, (WnLParam)PositionOf(m_value));

    auto *edit = new RcEdit(this, m_type, m_value, m_minimum, m_maximum);
    const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL | WN_ES_RIGHT;
    if (!parent || !edit->CreateEx(WN_WS_EX_CLIENTEDGE, "EDIT", "", style, WnRect{0, 0, 0, 0}, parent, *nextId)) {
        delete edit;
        destroyChildren();
        return answer(0x40000002);
    }
    ++*nextId;
    m_edit = edit;
    m_edit->SendMessage(WN_WM_SETFONT, (WnWParam)font, 1);
    RcShdrAddHelpTip(m_edit, RfGetShaderHelpString(index));
    Layout();
    if (status) *status = 0;
    return m_edit;
}

void RcShdrSliderEdit::Refresh() {
    if (!m_edit) return;
    ReadValue();
    m_edit->SetValue(m_value);
    if (GetSafeHwnd()) SendMessage(WN_TBM_SETPOS, 1, (WnLParam)PositionOf(m_value));
}

void RcShdrSliderEdit::Layout() {
    if (!m_layoutEnabled) return;
    LayoutRow(m_rowTop, m_rowHeight, m_label, 0, this, 0, m_edit, m_hideEdit ? (uint32_t)RcShaderResize::HIDE : 0u);
}

void RcShdrSliderEdit::OnWriteRefused() {
    RcShdrEditBase::OnWriteRefused();
    showInEdit(m_value, false);
    // During a drag the thumb stays under the cursor.
    if (!m_dragging && GetSafeHwnd()) SendMessage(WN_TBM_SETPOS, 1, (WnLParam)PositionOf(m_value));
}

void RcShdrSliderEdit::showInEdit(double value, bool repaintNow) {
    if (!m_edit) return;
    m_edit->SetValue(value);
    if (repaintNow && m_edit->GetSafeHwnd()) {
        m_edit->Invalidate();
        m_edit->UpdateWindow();
    }
}

void RcShdrSliderEdit::onLButtonDown(WnWParam wParam, WnLParam lParam) {
    m_dragging = 1;
    WnSetCapture(m_hWnd);
    m_lastWritten = SliderValue();
    m_previousDragValue = kSliderNoDragValue;
    ClearApplied();
    Default();
    RcShdrRelayMouse(this, WN_WM_LBUTTONDOWN, wParam, lParam);
}

void RcShdrSliderEdit::onMouseMove(WnWParam wParam, WnLParam lParam) {
    if (!m_dragging) {
        RcShdrRelayMouse(this, WN_WM_MOUSEMOVE, wParam, lParam);
        Default();
        return;
    }
    // The track bar moves its thumb first, so that the value shown and
    // written is the one of the position under the cursor.
    Default();
    double v = SliderValue();
    if (v == m_previousDragValue) return;
    m_previousDragValue = v;
    showInEdit(v, true);
    if (m_liveUpdate) ApplyValue(1);
}

void RcShdrSliderEdit::onLButtonUp(WnWParam wParam, WnLParam lParam) {
    // A release without a press of this slider (the press went elsewhere)
    // ends no drag and writes nothing.
    if (!m_dragging) {
        Default();
        return;
    }
    m_dragging = 0;
    if (WnGetCapture() == m_hWnd) WnReleaseCapture();
    showInEdit(SliderValue(), false);
    Default();
    if (WcWnd *parent = GetParent()) parent->SetFocus();
    ApplyValue(0);
    RcShdrRelayMouse(this, WN_WM_LBUTTONUP, wParam, lParam);
}

void RcShdrSliderEdit::onRButtonDown(WnLParam) {
    WcWnd *parent = GetParent();
    WnMenu menu = WnCreatePopupMenu();
    if (menu && parent) {
        auto entry = [](int message, double value) {
            WcString text;
            RfGetNotifyResourceString(message, text);
            char number[64];
            std::snprintf(number, sizeof number, "%.3f", value);
            return std::string(text.GetString()) + number;
        };
        std::string minimum = entry(8529, m_minimum), maximum = entry(8530, m_maximum);
        WnAppendMenu(menu, WN_MF_STRING, kSliderMenuMinimum, minimum.c_str());
        WnAppendMenu(menu, WN_MF_SEPARATOR, kSliderMenuSeparator, nullptr);
        WnAppendMenu(menu, WN_MF_STRING, kSliderMenuMaximum, maximum.c_str());
        WnPoint at{};
        WnGetCursorPos(&at);
        // The choice does nothing: the menu only shows the range.
        WnTrackPopupMenu(menu, WN_TPM_RETURNCMD | WN_TPM_NONOTIFY | WN_TPM_RIGHTBUTTON, at.x, at.y, 0,
                         parent->GetSafeHwnd(), nullptr);
    }
    if (menu) WnDestroyMenu(menu);
}

WnResult RcShdrSliderEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_LBUTTONDOWN:
    case WN_WM_LBUTTONDBLCLK:
        // The second press of a double click starts a drag as well: the
        // track bar takes it as a press.
        onLButtonDown(wParam, lParam);
        return 0;
    case WN_WM_MOUSEMOVE:
        onMouseMove(wParam, lParam);
        return 0;
    case WN_WM_LBUTTONUP:
        onLButtonUp(wParam, lParam);
        return 0;
    case WN_WM_RBUTTONDOWN:
        onRButtonDown(lParam);
        return WcWnd::WindowProc(message, wParam, lParam);
    case WN_WM_CAPTURECHANGED: {
        WnResult r = WcWnd::WindowProc(message, wParam, lParam);
        // The capture went elsewhere during a drag: the drag ends as a
        // release would end it, with the final write.
        if (m_dragging && WnGetCapture() != m_hWnd) {
            m_dragging = 0;
            showInEdit(SliderValue(), false);
            ApplyValue(0);
        }
        return r;
    }
    case RFM_MESSAGE: {
        uint32_t id = (uint32_t)lParam;
        const bool posted = (id & RFM_ID_POSTED) != 0, ownsList = posted && (id & RFM_ID_OWNS_LIST);
        id &= ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST);
        void *block = (void *)wParam;
        if (!block) return 0x40000002;
        if (id == RFM_ID_PARENTNOTIFY && static_cast<RtMessageGeneral *>(block)->a == 0) Layout();
        // A posted block (and a list made for it) is the receiver's to free.
        if (ownsList && (id & RFM_ID_ENTITY)) RiEntityRefDestroy(static_cast<RtMessageEntity *>(block)->list);
        if (posted) RiDeallocate(block);
        return 0;
    }
    default: return WcWnd::WindowProc(message, wParam, lParam);
    }
}
