// rcmatscale.cpp - the material scale (kind 79): a label, a thumb wheel and
// a numeric edit in one line that show and change a material's scale.

#include <cstring>

#include "quarnfw/rcmatscale.h"
#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rcshdrthumb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfentityhelp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwindows.h"

namespace {

constexpr RtStatus MSC_REFUSED = 0x40000002;
constexpr RtStatus MSC_NO_MEMORY = 0x40000006;
constexpr uint16_t MSC_KIND_CONTROL_WINDOW = 11;
constexpr uint64_t MSC_STYLE_BUTTON_FACE = 0x20000;
constexpr RtNat32 MSC_VAR_SCALE = 0x308002u;
constexpr RtNat32 MSC_VAR_FLAGS = 0x308003u;
// Layout enables the line only while this bit is set in the material's flag word.
constexpr RtNat32 MSC_HAS_SCALE = 0x20000u;
constexpr RtNat32 MSC_TYPE_MATERIAL = 3;
constexpr uint32_t MSC_CHANGE_ARGUMENTS = 0x08, MSC_CHANGE_VALUES = 0x20;
constexpr uint32_t MSC_UPDATE_ENTITY_CHANGED = 0xC0009u, MSC_UPDATE_PREVIEW = 0xC0004u;
constexpr RtMessageValue MSC_CHANGED_FLAGS = 0x10;
constexpr double MSC_MAXIMUM = 1e20;
constexpr int MSC_LABEL_TEXT = 8622;

// The numeric edit of the line: prints its number as a double and, when the
// user leaves it after a change, tells the parent (0xC00CF).
class MscEdit : public RcEdit {
public:
    MscEdit() : RcEdit(1) { m_type = RI_TYPE_DOUBLE; }
};

// The material's scale; false when it cannot be read.
bool mscReadScale(RtEntity *material, double *scale) {
    RtData value{};
    // A false return leaves *scale as it was, so callers supply their own default; Layout falls
    // back to 1.0. A null material ends here before any query.
    if (!material || RI_STATUS_FAILED(RiEntityGetVariable(material, MSC_VAR_SCALE, &value))) return false;
    if (value.type != RI_TYPE_FLOAT && value.type != RI_TYPE_DOUBLE) return false;
    *scale = value.u.d;
    return true;
}

RtStatus mscWriteScale(RtEntity *material, double scale) {
    RtData value{};
    value.type = RI_TYPE_DOUBLE;
    value.u.d = scale;
    return RiEntitySetVariable(material, MSC_VAR_SCALE, &value);
}

// The window goes first, while its C++ object is still there to receive the closing messages. Null
// is accepted because a creation that failed in CreateControls leaves a null pointer.
void mscDestroyChild(WcWnd *control) {
    if (!control) return;
    if (control->m_hWnd) control->DestroyWindow();
    delete control;
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcMaterialScale, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnScaleSize)
WC_END_MESSAGE_MAP()

RcMaterialScale::RcMaterialScale() = default;

RcMaterialScale::~RcMaterialScale() {
    mscDestroyChild(m_label);
    mscDestroyChild(m_wheel);
    mscDestroyChild(m_edit);
    m_label = nullptr;
    m_wheel = nullptr;
    m_edit = nullptr;
}

// Makes only the outer window, with an empty rectangle; the label, wheel and edit follow on
// activation. Until SetWindow the window belongs to this function, which is why a failed Create
// deletes it.
RtStatus RfCreateMaterialScale(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return MSC_REFUSED;
    widget->SetBaseType(MSC_KIND_CONTROL_WINDOW);
    auto *window = new RcMaterialScale;
    if (!window) return MSC_NO_MEMORY;
    if (!window->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete window;
        return MSC_REFUSED;
    }
    window->SetWindowText(name ? name : "");
    window->RFM_ModifyStyle(0, MSC_STYLE_BUTTON_FACE);
    widget->SetWindow(window);
    return 0;
}

// A font set on this object wins. Otherwise the window is asked for its own, which needs a handle,
// so without either the result is null.
WnFont RcMaterialScale::childFont() {
    if (m_font && m_font->GetSafeHandle()) return (WnFont)m_font->GetSafeHandle();
    return m_hWnd ? (WnFont)SendMessage(WN_WM_GETFONT, 0, 0) : nullptr;
}

// Each child is made only where its pointer is null, and a failed one is set back to null. The
// method can therefore run again: RFM_SetActive calls it on each activation until all three exist.
RtStatus RcMaterialScale::CreateControls() {
    RcResourceGuard guard;
    if (!m_hWnd) return MSC_REFUSED;
    const WnFont font = childFont();
    const WnRect empty{0, 0, 0, 0};
    if (!m_label) {
        WcString text;
        if (RI_STATUS_FAILED(RfGetNotifyResourceString(MSC_LABEL_TEXT, text))) text = "";
        m_label = new RcStatic(font);
        if (m_label && !m_label->Create(nullptr, (const char *)text, WN_WS_CHILD | WN_WS_VISIBLE, empty, this,
                                        RC_MATSCALE_LABEL_ID)) {
            delete m_label;
            m_label = nullptr;
        }
    }
    if (!m_wheel) {
        RcApplication *app = RfApp();
        m_wheel = new RcThumbEdit(app ? app->GetMetrics(RC_METRIC_OPENGL) : 0);
        if (m_wheel && m_wheel->Create("thumb", WN_WS_CHILD | WN_WS_VISIBLE | WN_BS_BITMAP | WN_BS_OWNERDRAW, empty,
                                       this, RC_MATSCALE_WHEEL_ID)) {
            m_wheel->Initialise();
            m_wheel->SetSubRange(0.005, 100000.0);
        } else {
            delete m_wheel;
            m_wheel = nullptr;
        }
    }
    if (!m_edit) {
        m_edit = new MscEdit;
        const uint32_t style = WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_ES_AUTOHSCROLL | WN_ES_RIGHT;
        if (m_edit && m_edit->Create(style, empty, this, RC_MATSCALE_EDIT_ID)) {
            m_edit->SendMessage(WN_WM_SETFONT, (WnWParam)font, 0);
            WnSetWindowLongPtr(m_edit->m_hWnd, WN_GWL_EXSTYLE, (intptr_t)(m_edit->GetExStyle() | WN_WS_EX_CLIENTEDGE));
            m_edit->SetRange(0.0, MSC_MAXIMUM);
        } else {
            delete m_edit;
            m_edit = nullptr;
        }
    }
    m_controlsMade = m_label && m_wheel && m_edit ? 1 : 0;
    Invalidate(true);
    UpdateWindow();
    return 0;
}

// Serves as the general refresh: it rereads flags and scale from the material, fills the edit,
// places the children and enables or greys them. It returns at once unless all three children
// exist, so earlier calls from RFM_SetEntity or OnScaleSize have no effect.
void RcMaterialScale::Layout() {
    RcResourceGuard guard;
    if (!m_label || !m_wheel || !m_edit || !m_hWnd) return;
    double scale = 1.0;
    if (m_material && RfEntityHaveReadAccess(m_material)) {
        RtData flags{};
        const bool haveFlags = !RI_STATUS_FAILED(RiEntityGetVariable(m_material, MSC_VAR_FLAGS, &flags));
        if (!mscReadScale(m_material, &scale)) scale = 1.0;
        m_disabled = haveFlags && (flags.u.n32 & MSC_HAS_SCALE) ? 0 : 1;
    } else {
        m_disabled = 1;
    }
    m_edit->SetValue(scale);

    WnRect client{};
    GetClientRect(&client);
    // W leaves room for a vertical scroll bar. With a client width of 417 and a bar of 17, W is
    // 400: the label runs from 10 to 130, the wheel starts at 140 and the edit at 270.
    const int W = (client.right - client.left) - WnGetSystemMetrics(WN_SM_CXVSCROLL);
    WnSize text{0, 0};
    // Only the text height is used. A height of 16 gives y = 8 and h = 24.
    RfGetTextExtent(this, childFont(), "SOME", &text);
    const int y = (int)(0.5 * text.cy), h = (int)(1.5 * text.cy);
    const auto at = [W](double fraction) { return (int)(W * fraction); };
    m_label->MoveWindow(at(0.025), y, at(0.325) - at(0.025), h, true);
    m_edit->MoveWindow(at(0.675), y, at(0.975) - at(0.65), h, true);
    m_wheel->MoveAndSizeToBitmap(at(0.35), y);

    if (m_disabled) {
        m_label->EnableWindow(false);
        m_wheel->EnableWindow(false);
        m_edit->EnableWindow(false);
    } else if (m_material) {
        m_label->EnableWindow(true);
        m_wheel->EnableWindow(true);
        m_edit->EnableWindow(true);
    }
    m_label->Invalidate();
    m_label->UpdateWindow();
}

// live is 1 for a step within a wheel drag and 0 for a finished change, so the parent can tell a
// passing preview from the final one.
void RcMaterialScale::notifyParent(int live) {
    RfSendGenMsgToParent(this, MSC_UPDATE_ENTITY_CHANGED, (RtMessageValue)m_material, MSC_CHANGED_FLAGS, 0, 0);
    RfSendGenMsgToParent(this, MSC_UPDATE_PREVIEW, (RtMessageValue)live, 0, 0, 0);
}

// Runs on Return or on a commit message. Nothing is written or sent when the material's scale
// cannot be read or the number is unchanged.
void RcMaterialScale::ApplyEditValue() {
    RcResourceGuard guard;
    if (!m_edit || !m_material) return;
    double scale = 0.0;
    if (!mscReadScale(m_material, &scale)) return;
    const double typed = m_edit->GetValue();
    if (typed == scale) return;
    // The edit shows six significant digits: a number read back from the
    // text it was shown as is the scale unchanged, not a new, rounded one.
    char shown[64], held[64];
    // A scale of 0.123456789 shows as 0.123457. Read back, that differs as a double but prints the
    // same, so the material keeps its full value.
    if (RcEdit::Format(RI_TYPE_DOUBLE, typed, shown, sizeof shown) &&
        RcEdit::Format(RI_TYPE_DOUBLE, scale, held, sizeof held) && std::strcmp(shown, held) == 0) {
        m_edit->SetValue(scale);
        return;
    }
    RcShdrCancelRender();
    mscWriteScale(m_material, typed);
    Layout();
    notifyParent(0);
}

// Turns wheel reports into scale changes. A press starts the drag and fixes the step for its whole
// length; each move or release adds the distance since the last report times that step. With
// m_step 0.01, m_lastX 100 and x 105 the delta is 0.05, so a scale of 1.0 becomes 1.05.
void RcMaterialScale::wheelMouse(uint32_t message, int x, double step) {
    if (message == WN_WM_LBUTTONDOWN) {
        m_dragging = 1;
        m_step = step;
        m_lastX = x;
        m_changed = 0;
        return;
    }
    if ((message != WN_WM_MOUSEMOVE && message != WN_WM_LBUTTONUP) || !m_dragging) return;
    double delta = 0.0;
    if (x != m_lastX) {
        delta = (double)(x - m_lastX) * m_step;
        m_lastX = x;
    }
    const bool release = message == WN_WM_LBUTTONUP;
    // Cleared before the read below, whose failure returns early; otherwise the drag would go on
    // after the button is up.
    if (release) m_dragging = 0;
    if (delta != 0.0 && m_material) {
        m_changed = 1;
        RcShdrCancelRender();
        double scale = 0.0;
        if (!mscReadScale(m_material, &scale)) return;
        double next = scale + delta;
        // With a positive step the scale stays above zero: 0.03 with a step of 0.01 and a delta of
        // -0.05 would be -0.02, so it becomes one step, 0.01.
        if (next <= 0.0) next = m_step;
        if (next >= MSC_MAXIMUM) next = MSC_MAXIMUM;
        mscWriteScale(m_material, next);
        Layout();
        notifyParent(release ? 0 : 1);
    } else if (release && m_changed) {
        // The release came without further movement, but the moves before it were sent as live, so
        // the parent still needs the closing message.
        notifyParent(0);
    }
}

// ------------------------------------------------------ framework messages

RtStatus RcMaterialScale::RFM_SetActive(int active, int flag) {
    RcResourceGuard guard;
    RcMsgMap::RFM_SetActive(active, flag);
    if (active && !m_controlsMade) {
        CreateControls();
    } else if (active && m_disabled) {
        m_disabled = 0;
        Layout();
    } else if (!active && !m_disabled) {
        m_disabled = 1;
        Layout();
    }
    return 0;
}

RtStatus RcMaterialScale::RFM_SetEntity(RtEntity *entity, int) {
    RcResourceGuard guard;
    // A null entity or one that is no material is ignored with success, and the current material
    // stays.
    if (!entity || !RiEntityIsType(entity, MSC_TYPE_MATERIAL) || !CanSetEntity()) return 0;
    m_material = entity;
    Layout();
    return 0;
}

RtStatus RcMaterialScale::RFM_DeleteEntity(RtEntity *entity, const char *) {
    RcResourceGuard guard;
    if (entity && entity == m_material) {
        // Dropped before Layout, which would otherwise read from the entity being deleted.
        m_material = nullptr;
        Layout();
    }
    return 0;
}

RtStatus RcMaterialScale::RFM_EntityChanged(RtEntity *, uint32_t code) {
    RcResourceGuard guard;
    if (code & (MSC_CHANGE_ARGUMENTS | MSC_CHANGE_VALUES)) {
        RcShdrCancelRender();
        Layout();
    }
    return 0;
}

RtStatus RcMaterialScale::RFM_UpdateMessage(uint32_t message, intptr_t key) {
    RcResourceGuard guard;
    const RtStatus status = RcMsgMap::RFM_UpdateMessage(message, key);
    if (message == WN_WM_KEYDOWN && key == WN_VK_RETURN) ApplyEditValue();
    return status;
}

RtStatus RcMaterialScale::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue, RtMessageValue c) {
    RcResourceGuard guard;
    // The posted flag is taken off, so a message reaches the same case whether it was sent or
    // posted.
    switch (id & ~RFM_ID_POSTED) {
    case RC_SHDR_MSG_COMMIT: ApplyEditValue(); return 0;
    case RC_THUMB_MSG_MOUSE: {
        const auto *block = reinterpret_cast<const RcThumbReport *>(c);
        if (!block) return MSC_REFUSED;
        // If the report carries no double, the step already held is used instead.
        const double step = block->step.type == RI_TYPE_DOUBLE ? block->step.u.d : m_step;
        wheelMouse((uint32_t)a, block->x, step);
        return 0;
    }
    default: return MSC_REFUSED;
    }
}

WnResult RcMaterialScale::OnScaleSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    Layout();
    return r;
}
