// rwradiosityeditors.cpp - the radiosity editors: the basic editor (81), a
// dialog that sets the mode, quality and accuracy of the current session's
// radiosity reference, and the radiosity editor (80), a container holding
// one basic editor.

#include "quarn/riitface.h"
#include "quarn/rishaddb.h"
#include "quarn/risesman.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwrsteditors.h"
#include "quarnfw/rwdialogedit.h"
#include "wcdialog.h"

namespace {

constexpr RtStatus RAD_REFUSED = 0x40000002, RAD_NO_MEMORY = 0x40000006, RAD_NO_WINDOW = 0x40000000;
constexpr uint16_t RAD_KIND_CONTAINER = 12;
constexpr uint32_t RAD_TEMPLATE = 633;
constexpr uint64_t RAD_AUTO_RESIZE = 0x80, RAD_CHILD_STYLE = 0x261, RAD_CONTAINER_STYLE = 0x10261;
constexpr uint32_t RAD_SUNKEN_EDGE = 0x400;
constexpr uint32_t RAD_REFERENCE_TYPE = 16;
constexpr RtNat32 RAD_CURRENT_REFERENCE = 0xC08810u, RAD_CURRENT_SCENE = 0xC08808u;
constexpr RtNat32 RAD_MODE = 0x1008001u, RAD_QUALITY = 0x1008002u, RAD_ACCURACY = 0x1008003u;
constexpr uint32_t RAD_ATTACH_FLAGS = 0x30000;
// Serves both as the top of the slider range and as the limit for typed values, so the two ways of
// entry agree.
constexpr unsigned RAD_MAX_VALUE = 10;
constexpr int RAD_DEFAULT_MODE = 0;
constexpr unsigned RAD_DEFAULT_VALUE = 3;

// Show enables and disables the controls by running from the quality label to the accuracy edit,
// so those ids must stay consecutive, with the mode controls outside the run.
enum : int {
    RAD_MODE_LABEL = 50000,
    RAD_MODE_COMBO = 50001,
    RAD_QUALITY_LABEL = 50002,
    RAD_QUALITY_SLIDER = 50003,
    RAD_QUALITY_EDIT = 50004,
    RAD_ACCURACY_LABEL = 50005,
    RAD_ACCURACY_SLIDER = 50006,
    RAD_ACCURACY_EDIT = 50007,
};

// The order is the order of the combo entries. Entry 0 stands for no reference, and entry n for
// the stored mode n - 1.
constexpr uint32_t RAD_MODE_TEXTS[6] = {8640, 8643, 8644, 8645, 8646, 8647};

// Without an application object the metric is 0, so the layout simply has no margins.
int radMetric(int index) {
    RcApplication *app = RfApp();
    return app ? app->GetMetrics(index) : 0;
}

// A session variable holding an entity; null when it cannot be read.
RtEntity *radSessionEntity(RtNat32 variable) {
    RtData value{};
    if (RiEntityGetVariable(nullptr, variable, &value) != 0) return nullptr;
    return (RtEntity *)value.u.ptr;
}

RtStatus radWrite(RtEntity *entity, RtNat32 variable, RtType type, RtNat32 value) {
    RtData data{};
    data.type = type;
    data.u.n32 = value;
    return RiEntitySetVariable(entity, variable, &data);
}

// On failure the output is left alone, which lets callers keep the value they had.
bool radRead(RtEntity *entity, RtNat32 variable, RtNat32 *value) {
    RtData data{};
    if (RiEntityGetVariable(entity, variable, &data) != 0) return false;
    *value = data.u.n32;
    return true;
}

// A control's rectangle in the dialog's client coordinates.
bool radChildRect(WcWnd *dialog, WcWnd *control, WnRect *rect) {
    // The null test comes first so that the result of GetDlgItem can be passed in directly.
    return control && RfChildRectInParent(dialog->GetSafeHwnd(), control->m_hWnd, rect);
}

}   // namespace

// ------------------------------------------------------------ the basic editor

WC_BEGIN_MESSAGE_MAP(RcRadiosityEditorBasic, RcDialog)
    WC_ON_MESSAGE(WN_WM_SIZE, OnBasicSize)
    WC_ON_MESSAGE(WN_WM_HSCROLL, OnBasicHScroll)
WC_END_MESSAGE_MAP()

RcRadiosityEditorBasic::RcRadiosityEditorBasic() = default;

RcRadiosityEditorBasic::~RcRadiosityEditorBasic() = default;

// The combo is filled and the slider ranges are set before Show, which needs both to select an
// entry and place the thumbs. Returning true leaves the initial focus to the dialog manager.
bool RcRadiosityEditorBasic::OnInitDialog() {
    RcDialog::OnInitDialog();
    RcMsgMap::RFM_ModifyStyle(0, RAD_AUTO_RESIZE);
    const int labels[3][2] = {{RAD_MODE_LABEL, 8648}, {RAD_QUALITY_LABEL, 8649}, {RAD_ACCURACY_LABEL, 8650}};
    for (const auto &label : labels) {
        WcString text;
        RfGetNotifyResourceString(label[1], text);
        if (WcWnd *control = GetDlgItem(label[0])) control->SetWindowText(text);
    }
    if (WcWnd *combo = GetDlgItem(RAD_MODE_COMBO))
        for (uint32_t id : RAD_MODE_TEXTS) {
            WcString text;
            RfGetNotifyResourceString((int)id, text);
            combo->SendMessage(WN_CB_ADDSTRING, 0, (WnLParam)(const char *)text);
        }
    // The range message packs the minimum in the low word and the maximum in the high word, so 0
    // to 10 is sent as 0xA0000.
    for (int slider : {RAD_QUALITY_SLIDER, RAD_ACCURACY_SLIDER})
        if (WcWnd *control = GetDlgItem(slider))
            control->SendMessage(WN_TBM_SETRANGE, 0, (WnLParam)(0 | (RAD_MAX_VALUE << 16)));
    m_reference = radSessionEntity(RAD_CURRENT_REFERENCE);
    ReadVariables();
    Show();
    UpdateData(false);
    // Set last, so that size messages arriving during the setup do not start a layout.
    m_initialised = 1;
    return true;
}

// Covers the mode and the two edits but not the sliders, which is why code that changes the values
// calls Show as well as UpdateData(false).
void RcRadiosityEditorBasic::DoDataExchange(WcDataExchange *dx) {
    RcDialog::DoDataExchange(dx);
    WcDDX_LBIndex(dx, RAD_MODE_COMBO, m_mode);
    WcDDX_Text(dx, RAD_QUALITY_EDIT, m_quality);
    WcDDX_Text(dx, RAD_ACCURACY_EDIT, m_accuracy);
}

void RcRadiosityEditorBasic::restoreDefaults() {
    m_mode = RAD_DEFAULT_MODE;
    m_quality = m_accuracy = RAD_DEFAULT_VALUE;
}

// Without a reference the members take the defaults. Otherwise the first variable that cannot be
// read ends the reading, and it and the later members keep their previous values. The stored mode
// is shifted up by one to make room for the none entry: a stored 0 selects entry 1.
void RcRadiosityEditorBasic::ReadVariables() {
    if (!m_reference) {
        restoreDefaults();
        return;
    }
    RtNat32 value = 0;
    if (!radRead(m_reference, RAD_MODE, &value)) return;
    m_mode = (int)value + 1;
    if (!radRead(m_reference, RAD_QUALITY, &value)) return;
    m_quality = value;
    if (!radRead(m_reference, RAD_ACCURACY, &value)) return;
    m_accuracy = value;
}

// Having no reference counts as success. With one, m_mode must be at least 1, as the stored mode
// is one less. All three writes are attempted and their results ORed, so a nonzero status says
// that something failed but need not be a single status code.
RtStatus RcRadiosityEditorBasic::WriteVariables() {
    if (!m_reference) return 0;
    RtStatus status = radWrite(m_reference, RAD_MODE, RI_TYPE_ENUM, (RtNat32)(m_mode - 1));
    status |= radWrite(m_reference, RAD_QUALITY, RI_TYPE_NAT32, m_quality);
    status |= radWrite(m_reference, RAD_ACCURACY, RI_TYPE_NAT32, m_accuracy);
    return status;
}

void RcRadiosityEditorBasic::Show() {
    if (!GetSafeHwnd()) return;
    if (WcWnd *combo = GetDlgItem(RAD_MODE_COMBO)) combo->SendMessage(WN_CB_SETCURSEL, (WnWParam)m_mode, 0);
    if (WcWnd *slider = GetDlgItem(RAD_QUALITY_SLIDER)) slider->SendMessage(WN_TBM_SETPOS, 1, (WnLParam)m_quality);
    if (WcWnd *slider = GetDlgItem(RAD_ACCURACY_SLIDER)) slider->SendMessage(WN_TBM_SETPOS, 1, (WnLParam)m_accuracy);
    // The mode label and combo are left out and stay usable, since choosing a mode is how a
    // reference comes to exist.
    for (int id = RAD_QUALITY_LABEL; id <= RAD_ACCURACY_EDIT; ++id)
        if (WcWnd *control = GetDlgItem(id)) control->EnableWindow(m_reference != nullptr);
}

// A mode other than none makes a reference when there is none; none
// destroys the reference. A reference that cannot be made leaves the
// editor without one, showing the defaults, and the interface shader made
// for it goes again (a refused shader stays its maker's).
void RcRadiosityEditorBasic::modeChosen() {
    UpdateData(true);
    if (m_mode != 0 && !m_reference) {
        // RFM_ExchangeEntity is ignored while the reference is made and attached. Handled in
        // between, it would reread the variables and replace the mode just chosen with the one the
        // new entity holds.
        m_listening = 0;
        void *shader = RiInterfaceCreate(RI_INTERFACE_RADIOSITY_REFINEMENT, "radiosity refinement");
        RtEntity *made = shader ? RiEntityCreateRadiosityRef((RtConstGString) "scene radiosity refinement", shader)
                                : nullptr;
        if (made) {
            if (RtEntity *scene = radSessionEntity(RAD_CURRENT_SCENE))
                RiEntitySetEntity(scene, made, nullptr, RAD_ATTACH_FLAGS);
            // The new reference is kept even when there was no current scene to attach it to.
            m_reference = made;
        } else {
            if (shader) RiShaderDestroy((RtShader *)shader);
            restoreDefaults();
        }
        m_listening = 1;
    } else if (m_mode == 0 && m_reference) {
        // A removal notice that arrives during this call finds the same pointer and clears it too;
        // clearing it again here does no harm.
        RiEntityDestroy(m_reference);
        m_reference = nullptr;
        restoreDefaults();
    }
    // The mode goes in first, then quality and accuracy are read back. The editor thus shows what
    // the reference holds under the new mode, and WriteVariables below does not overwrite it with
    // figures left from before.
    if (m_reference) {
        radWrite(m_reference, RAD_MODE, RI_TYPE_ENUM, (RtNat32)(m_mode - 1));
        RtNat32 value = 0;
        if (radRead(m_reference, RAD_QUALITY, &value)) {
            m_quality = value;
            if (radRead(m_reference, RAD_ACCURACY, &value)) m_accuracy = value;
        }
        UpdateData(false);
    }
    WriteVariables();
    Show();
    UpdateData(false);
}

// Typed numbers above the slider range are brought down to it, so 15 becomes 10, and the corrected
// number is then written to the reference, the slider and the edit alike.
void RcRadiosityEditorBasic::valueTyped() {
    UpdateData(true);
    if (m_quality > RAD_MAX_VALUE) m_quality = RAD_MAX_VALUE;
    if (m_accuracy > RAD_MAX_VALUE) m_accuracy = RAD_MAX_VALUE;
    WriteVariables();
    Show();
    UpdateData(false);
}

bool RcRadiosityEditorBasic::OnCommand(WnWParam wParam, WnLParam lParam) {
    const int id = WN_LOWORD(wParam), code = WN_HIWORD(wParam);
    // This notification comes when the user accepts an entry, not when Show selects one by
    // message, so refreshing the combo does not lead back into modeChosen.
    if (id == RAD_MODE_COMBO && code == WN_CBN_SELENDOK) {
        modeChosen();
        return true;
    }
    // Acting on loss of focus rather than on each keystroke keeps a half-typed number, such as the
    // 1 of 10, from being written.
    if ((id == RAD_QUALITY_EDIT || id == RAD_ACCURACY_EDIT) && code == WN_EN_KILLFOCUS) {
        valueTyped();
        return true;
    }
    return RcDialog::OnCommand(wParam, lParam);
}

WnResult RcRadiosityEditorBasic::OnBasicHScroll(WnWParam wParam, WnLParam lParam) {
    // A trackbar sends its own window handle in lParam. A handle that belongs to neither slider
    // changes nothing and goes on to the default handling.
    const WnWindow bar = (WnWindow)lParam;
    WcWnd *quality = GetDlgItem(RAD_QUALITY_SLIDER), *accuracy = GetDlgItem(RAD_ACCURACY_SLIDER);
    WcWnd *slider = (quality && quality->GetSafeHwnd() == bar)     ? quality
                    : (accuracy && accuracy->GetSafeHwnd() == bar) ? accuracy
                                                                   : nullptr;
    if (slider) {
        // The position is asked of the slider because the message carries it only for thumb
        // movements, not for arrow keys or clicks in the channel.
        const unsigned position = (unsigned)slider->SendMessage(WN_TBM_GETPOS, 0, 0);
        (slider == quality ? m_quality : m_accuracy) = position;
        WriteVariables();
        Show();
        UpdateData(false);
    }
    return Default();
}

// Only the first entity of the list counts. An empty list drops the reference, giving the defaults
// and disabled controls, while an entity of another type leaves the editor as it is.
RtStatus RcRadiosityEditorBasic::RFM_UpdateSetEntity(RtEntityRef *list, RtMessageValue value) {
    RtEntity *first = list ? list->entity : nullptr;
    if (!first || RiEntityIsType(first, RAD_REFERENCE_TYPE)) {
        m_reference = first;
        ReadVariables();
        Show();
        UpdateData(false);
    }
    return RcMsgMap::RFM_UpdateSetEntity(list, value);
}

// The session is asked again for its current reference instead of relying on the entities passed
// in. modeChosen clears m_listening to keep this from running in the middle of its own change.
RtStatus RcRadiosityEditorBasic::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    if (m_listening && code == RAD_CURRENT_REFERENCE) {
        m_reference = radSessionEntity(RAD_CURRENT_REFERENCE);
        ReadVariables();
        Show();
        UpdateData(false);
    }
    return RcMsgMap::RFM_ExchangeEntity(entity, other, code);
}

RtStatus RcRadiosityEditorBasic::RFM_EntityChanged(RtEntity *entity, uint32_t) {
    if (entity && entity == m_reference) {
        ReadVariables();
        Show();
        UpdateData(false);
    }
    return 0;
}

RtStatus RcRadiosityEditorBasic::RFM_RemoveEntity(RtEntity *, RtEntity *entity) {
    if (entity && entity == m_reference) {
        // Cleared before ReadVariables, which then loads the defaults instead of querying an
        // entity that is going away.
        m_reference = nullptr;
        ReadVariables();
        Show();
        UpdateData(false);
    }
    return 0;
}

// A deleted reference goes as a removed one does.
RtStatus RcRadiosityEditorBasic::RFM_DeleteEntity(RtEntity *entity, const char *) {
    // The class name in the call bypasses virtual dispatch, so an override in a derived class is
    // not reached from here. The first argument is not used by the handler, hence the null.
    return RcRadiosityEditorBasic::RFM_RemoveEntity(nullptr, entity);
}

// Type 0 makes the editor fit itself into its parent's client area; other types are left to the
// base.
RtStatus RcRadiosityEditorBasic::RFM_ParentNotify(uint32_t type) {
    if (type == 0) return Layout(1);
    return RcMsgMap::RFM_ParentNotify(type);
}

// m_font is looked at after the base call has handled the new font. Windows does not hand
// WM_SETFONT on to child windows, so the direct children are walked and told one by one, with 1
// asking for a redraw.
RtStatus RcRadiosityEditorBasic::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    if (m_font) {
        const WnWParam handle = (WnWParam)m_font->GetSafeHandle();
        SendMessage(WN_WM_SETFONT, handle, 1);
        for (WnWindow child = WnGetWindow(GetSafeHwnd(), WN_GW_CHILD); child;
             child = WnGetWindow(child, WN_GW_HWNDNEXT))
            WnSendMessage(child, WN_WM_SETFONT, handle, 1);
    }
    return status;
}

WnResult RcRadiosityEditorBasic::OnBasicSize(WnWParam wParam, WnLParam lParam) {
    const WnResult result = OnSizeMessage(wParam, lParam);
    // Layout moves controls and may cause further size messages; the flag keeps such a nested
    // message from starting a second layout inside the first.
    if (m_initialised && !m_inOwnResize) {
        m_inOwnResize = 1;
        Layout(0);
        m_inOwnResize = 0;
    }
    return result;
}

// Has two separate jobs. With fromParent set it only resizes this window, and the arrangement of
// the controls follows from the size message that a changed size brings. With 0 it arranges the
// controls within the present size.
RtStatus RcRadiosityEditorBasic::Layout(int fromParent) {
    WcWnd *parent = GetSafeHwnd() ? GetParent() : nullptr;
    if (!parent) return RAD_NO_WINDOW;
    const int mx = radMetric(RC_METRIC_MARGIN_X), my = radMetric(RC_METRIC_MARGIN_Y);
    if (fromParent) {
        WnRect area{};
        parent->GetClientRect(&area);
        // Leaves one margin on each side: with margins of 5, a parent area of 300 by 200 gives a
        // window of 290 by 190 at (5, 5).
        MoveWindow(mx, my, area.right - area.left - 2 * mx, area.bottom - area.top - 2 * my, false);
        return 0;
    }
    WnRect own{};
    GetClientRect(&own);
    WnRect label{};
    if (!radChildRect(this, GetDlgItem(RAD_MODE_LABEL), &label)) return RAD_NO_WINDOW;
    // The mode label's left edge sets the indent for the whole grid. The label is put back at the
    // same x below, so repeated layouts do not drift.
    const int x0 = label.left, w = own.right - own.left;
    // Three equal columns. With w = 330, mx = 5 and x0 = 10, c is 100: labels span 10 to 105,
    // sliders 115 to 210 and edits 215 to 310. The combo covers the last two columns, 115 to 310,
    // and so ends level with the edits.
    const int c = (w - 2 * mx - 2 * x0) / 3;
    struct Place {
        int id, x, width;
    } const places[] = {
        {RAD_MODE_LABEL, x0, c - mx},
        {RAD_QUALITY_LABEL, x0, c - mx},
        {RAD_ACCURACY_LABEL, x0, c - mx},
        {RAD_MODE_COMBO, x0 + c + mx, 2 * c - mx},
        {RAD_QUALITY_SLIDER, x0 + c + mx, c - mx},
        {RAD_ACCURACY_SLIDER, x0 + c + mx, c - mx},
        {RAD_QUALITY_EDIT, x0 + 2 * c + mx, c - mx},
        {RAD_ACCURACY_EDIT, x0 + 2 * c + mx, c - mx},
    };
    for (const Place &p : places) {
        WcWnd *control = GetDlgItem(p.id);
        WnRect r{};
        // Also skips a control the template lacks. Only x and width change; top and height are
        // kept from the present position.
        if (!radChildRect(this, control, &r)) continue;
        control->MoveWindow(p.x, r.top, p.width, r.bottom - r.top, false);
    }
    RfFitChildrenToTextHeight(this, GetDlgItem(RAD_MODE_LABEL), m_font ? (void *)m_font->GetSafeHandle() : nullptr);
    return 0;
}

// With a null widget no editor is allocated, and the helper receives null for both.
RtStatus RfCreateRadiosityEditorBasic(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return RfCreateDialogEditor(widget, widget ? new RcRadiosityEditorBasic : nullptr, RAD_TEMPLATE, parent, name);
}

// ------------------------------------------------------------ the container

WC_BEGIN_MESSAGE_MAP(RcRadiosityEditor, RcCWndContainer)
    WC_ON_MESSAGE(WN_WM_CREATE, OnRadiosityCreate)
WC_END_MESSAGE_MAP()

RcRadiosityEditor::RcRadiosityEditor() : RcCWndContainer(RAD_CONTAINER_STYLE) {}

RcRadiosityEditor::~RcRadiosityEditor() = default;

// Returning -1 from the create message makes Windows abandon the window, so a container whose
// inner editor could not be made does not come into being. RfCreateRadiosityEditor then sees its
// Create call fail.
WnResult RcRadiosityEditor::OnRadiosityCreate(WnWParam wParam, WnLParam lParam) {
    const WnResult result = OnCreateMessage(wParam, lParam);
    if (result == -1) return result;
    RcCWndContainer::RFM_ModifyStyle(0, RAD_AUTO_RESIZE);
    // Both the 0x2 bit of the result and the absence of a window count as failure. The placement
    // calls below need the inner editor to exist already.
    if ((m_basic.Create(this, "", RAD_CHILD_STYLE) & 0x2) || !m_basic.GetWindow()) return -1;
    AddWidget(&m_basic, nullptr, 0, 0, 0.5);
    ModifyWidgetPlacementStyle(&m_basic, RAD_SUNKEN_EDGE, 0);
    m_basic.SetActive(1, 0);
    return result;
}

RtStatus RfCreateRadiosityEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t,
                                 uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return RAD_REFUSED;
    widget->SetBaseType(RAD_KIND_CONTAINER);
    auto *editor = new RcRadiosityEditor;
    if (!editor) return RAD_NO_MEMORY;
    // The mark is held across Create, which runs OnRadiosityCreate, and is taken off once that has
    // succeeded.
    editor->SetInCreate(1);
    if (!editor->Create(nullptr, "", WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        // A window that still exists must be destroyed before its object is deleted, or its
        // messages would reach freed memory.
        if (editor->GetSafeHwnd()) editor->DestroyWindow();
        delete editor;
        return RAD_REFUSED;
    }
    editor->SetInCreate(0);
    editor->SetWindowText(name ? name : "");
    // The widget is given the window only after everything has succeeded, so after a failure it
    // holds no pointer to a deleted editor.
    widget->SetWindow(editor);
    return 0;
}
