// rwrstyleeditors.cpp - the render-style (91), radiosity-reference (92) and
// view (96) editors: a shader editor for the entity's interface shader and
// check boxes for the bits of the entity's flag variable.

#include "quarnfw/rwrsteditors.h"


#include "quarn/risesman.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwdialogedit.h"
#include "wcdialog.h"

namespace {

constexpr uint64_t RST_CHILD_STYLE = 0x261;
constexpr uint64_t RST_AUTO_RESIZE = 0x80;
// The shift starts from a 64-bit one because the style masks are 64 bits wide; a plain int shifted
// by 31 reaches the sign bit and would set the upper half too when widened.
constexpr uint64_t RST_EXT_CONTROLS = uint64_t{1} << 31;
// Read with a null entity in OnInitDialog, which gives the editor a session view before the first
// RFM_SetSessionView.
constexpr RtNat32 RST_CURRENT_VIEW = 0xC0880Bu;
constexpr uint32_t RST_CHANGE_CODE = 0x100000u;
constexpr uint32_t RST_RENDER_STYLE_TYPE = 17;

// Render style: standard, active and automatic update.
const RcFlagEditorSpec RST_RENDER_STYLE = {RST_RENDER_STYLE_TYPE,
                                           0x1108005u,
                                           657,
                                           50000,
                                           50003,
                                           3,
                                           {50001, 50002, 50003},
                                           {0x1u, 0x8u, 0x10u},
                                           {8703, 8704, 8705, 8706},
                                           1};
// Radiosity reference: apply globally.
const RcFlagEditorSpec RST_RADIOSITY_REF = {
    16, 0x100C00Au, 658, 50000, 50001, 1, {50001, 0, 0}, {0x1u, 0, 0}, {0, 8708, 0, 0}, 1};
// View configuration: auto fit.
const RcFlagEditorSpec RST_VIEW = {23, 0x170C001u, 659, 50000, 50000, 1, {50000, 0, 0}, {0x1u, 0, 0}, {8726, 0, 0, 0},
                                   0};

// Without an application the metric is 0, so Layout goes on with no margins instead of failing.
int rstMetric(int index) {
    RcApplication *app = RfApp();
    return app ? app->GetMetrics(index) : 0;
}

// The font's handle, null for none.
void *rstFont(WcFont *font) { return font ? (void *)font->GetSafeHandle() : nullptr; }

// A child control's rectangle in the dialog's client coordinates.
bool rstChildRect(WcWnd *dialog, WcWnd *control, WnRect *rect) {
    // On false the rectangle must not be used: a missing control ends the test before anything is
    // written to it.
    return control && RfChildRectInParent(dialog->GetSafeHwnd(), control->m_hWnd, rect);
}

// The flag word of the entity; false when it cannot be read.
bool rstReadFlags(RtEntity *entity, RtNat32 variable, RtNat32 *flags) {
    // The result is zeroed before the read, because Refresh ignores the return value and relies on
    // an unreadable word showing as all bits clear.
    RtData value{};
    *flags = 0;
    if (RiEntityGetVariable(entity, variable, &value) != 0) return false;
    *flags = value.u.n32;
    return true;
}

// Editor needs a default constructor. It is built only for a non-null widget; otherwise a null
// editor goes to RfCreateDialogEditor, whose status is the result.
template <class Editor>
RtStatus rstCreate(RcBaseWindow *widget, WcWnd *parent, const char *name, uint32_t templateId) {
    return RfCreateDialogEditor(widget, widget ? new Editor : nullptr, templateId, parent, name);
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcFlagEditor, RcDialog)
    WC_ON_MESSAGE(WN_WM_SIZE, OnEditorSize)
WC_END_MESSAGE_MAP()

RcFlagEditor::RcFlagEditor(const RcFlagEditorSpec &spec) : m_spec(spec) {}

RcFlagEditor::~RcFlagEditor() = default;

// The order matters: the base sets up the dialog first, the shader editor is created as its child,
// and m_initialised is set just before Layout, which returns at once while it is 0. The boxes
// start disabled because no entity is known yet.
bool RcFlagEditor::OnInitDialog() {
    RcDialog::OnInitDialog();
    RcMsgMap::RFM_ModifyStyle(0, RST_AUTO_RESIZE);
    m_shaderEditor.Create(this, "", RST_CHILD_STYLE);
    if (m_spec.entityType == RST_RADIOSITY_REF.entityType) m_shaderEditor.ShowShaderCombo(0);
    for (uint32_t id = m_spec.firstControl; id <= m_spec.lastControl; ++id) {
        // Texts are indexed by distance from the first control, so the range may span no more ids
        // than texts has entries. For the render style, id 50002 takes texts[2], 8705. A 0 keeps
        // the label from the template: the radiosity editor skips 50000 and gives 50001 text 8708.
        const uint32_t text = m_spec.texts[id - m_spec.firstControl];
        if (!text) continue;
        WcString label;
        RfGetNotifyResourceString((int)text, label);
        if (WcWnd *control = GetDlgItem((int)id)) control->SetWindowText(label);
    }
    RtData view{};
    if (RiEntityGetVariable(nullptr, RST_CURRENT_VIEW, &view) == 0) m_sessionView = (RtEntity *)view.u.ptr;
    enableControls(false);
    m_initialised = 1;
    Layout();
    return true;
}

void RcFlagEditor::DoDataExchange(WcDataExchange *dx) {
    RcDialog::DoDataExchange(dx);
    // Ties m_values[i] to boxes[i] in both directions: UpdateData(true) in boxClicked fetches the
    // ticks, UpdateData(false) in Refresh shows them.
    for (unsigned i = 0; i < m_spec.boxCount; ++i) WcDDX_Check(dx, (int)m_spec.boxes[i], m_values[i]);
}

// Covers the whole id range of the spec, which for the render style includes 50000, a control that
// is not among its boxes. The shader editor is not touched.
void RcFlagEditor::enableControls(bool on) {
    for (uint32_t id = m_spec.firstControl; id <= m_spec.lastControl; ++id)
        if (WcWnd *control = GetDlgItem((int)id)) control->EnableWindow(on);
}

// Without a session view the boxes are disabled (the view editor's also
// without an entity); with an entity they show its flag bits, all clear
// when the flags cannot be read.
void RcFlagEditor::Refresh() {
    // Refresh itself only disables. Enabling is done by RFM_SetEntity before it calls here, so a
    // missing session view has the last word.
    if (!m_sessionView || (!m_spec.hasExtControls && !m_entity)) enableControls(false);
    if (!m_entity) return;
    RtNat32 flags = 0;
    rstReadFlags(m_entity, m_spec.variable, &flags);
    // With the render-style bits 0x1, 0x8 and 0x10, a flag word of 0x11 gives the values 1, 0, 1.
    for (unsigned i = 0; i < m_spec.boxCount; ++i) m_values[i] = (flags & m_spec.bits[i]) ? 1 : 0;
    if (m_spec.hasExtControls) {
        for (unsigned i = 0; i < m_spec.boxCount; ++i)
            WnCheckDlgButton(GetSafeHwnd(), (int)m_spec.boxes[i], (uint32_t)m_values[i]);
    } else {
        UpdateData(false);
    }
}

// A click writes the whole flag word with the box's bit changed. When the
// word cannot be read nothing is written: a word made of the one bit would
// clear every other flag of the entity.
void RcFlagEditor::boxClicked(unsigned index) {
    // Fetches the new tick into m_values first, since the choice between setting and clearing the
    // bit below reads it.
    UpdateData(true);
    if (RcApplication *app = RfApp()) app->RenderCancel();
    if (m_entity) {
        RtNat32 flags = 0;
        if (rstReadFlags(m_entity, m_spec.variable, &flags)) {
            // Only the one bit changes: clearing box 1 (0x8) in a word of 0x19 leaves 0x11, so
            // flags without a box here survive.
            if (m_values[index])
                flags |= m_spec.bits[index];
            else
                flags &= ~m_spec.bits[index];
            RtData value{};
            value.type = RI_TYPE_BITFIELD;
            value.u.n32 = flags;
            RiEntitySetVariable(m_entity, m_spec.variable, &value);
        }
    }
    // Reads the entity back, so the boxes show what it really holds even if the write did not
    // take. The parent is told afterwards, with the session view and not the entity as the message
    // value.
    Refresh();
    RfSendGenMsgToParent(this, RFM_ID_UPDATEENTITYCHANGED, (RtMessageValue)m_sessionView, RST_CHANGE_CODE, 0, 0);
}

bool RcFlagEditor::OnCommand(WnWParam wParam, WnLParam lParam) {
    // The high word of wParam is the notification code, the low word the control id. Clicks on ids
    // outside boxes go on to the base class.
    if (WN_HIWORD(wParam) == WN_BN_CLICKED) {
        const uint32_t id = WN_LOWORD(wParam);
        for (unsigned i = 0; i < m_spec.boxCount; ++i)
            if (m_spec.boxes[i] == id) {
                boxClicked(i);
                return true;
            }
    }
    return RcDialog::OnCommand(wParam, lParam);
}

RtStatus RcFlagEditor::RFM_SetEntity(RtEntity *entity, int flag) {
    const RtStatus status = RcMsgMap::RFM_SetEntity(entity, flag);
    // Null or an entity of another type leaves the current entity and the boxes as they are.
    if (entity && RiEntityIsType(entity, m_spec.entityType)) {
        enableControls(true);
        m_entity = entity;
        Refresh();
    }
    return status;
}

RtStatus RcFlagEditor::RFM_SetSessionView(RtEntity *view, int) {
    m_sessionView = view;
    Refresh();
    return 0;
}

RtStatus RcFlagEditor::RFM_ExchangeEntity(RtEntity *entity, RtEntity *other, uint32_t code) {
    // Only a re-read of the flags; m_entity itself stays the same.
    if (other && RiEntityIsType(other, RST_RENDER_STYLE_TYPE)) Refresh();
    return RcMsgMap::RFM_ExchangeEntity(entity, other, code);
}

RtStatus RcFlagEditor::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcMsgMap::RFM_SetFont(font);
    if (m_font) {
        // The final 1 asks for an immediate redraw. The loop below reaches direct children only,
        // not windows nested inside them.
        SendMessage(WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
        for (WnWindow child = WnGetWindow(GetSafeHwnd(), WN_GW_CHILD); child;
             child = WnGetWindow(child, WN_GW_HWNDNEXT))
            WnSendMessage(child, WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
    }
    return status;
}

RtStatus RcFlagEditor::RFM_ModifyStyle(uint64_t removeMask, uint64_t addMask) {
    // Acts when the bit is named in either mask, and addMask decides: a bit in both ends up set.
    // The view editor has no such mode and passes the masks on.
    if (m_spec.hasExtControls && ((removeMask | addMask) & RST_EXT_CONTROLS)) {
        m_extControls = (addMask & RST_EXT_CONTROLS) ? 1 : 0;
        Layout();
    }
    return RcMsgMap::RFM_ModifyStyle(removeMask, addMask);
}

// An entity that goes is not kept: the editor returns to its state
// without entity, as it started.
RtStatus RcFlagEditor::RFM_RemoveEntity(RtEntity *parent, RtEntity *entity) {
    if (entity && entity == m_entity) {
        m_entity = nullptr;
        enableControls(false);
    }
    return RcMsgMap::RFM_RemoveEntity(parent, entity);
}

RtStatus RcFlagEditor::RFM_DeleteEntity(RtEntity *entity, const char *name) {
    // The pointer is dropped before the message goes on, so a later Refresh or click cannot read a
    // deleted entity.
    if (entity && entity == m_entity) {
        m_entity = nullptr;
        enableControls(false);
    }
    return RcMsgMap::RFM_DeleteEntity(entity, name);
}

WnResult RcFlagEditor::OnEditorSize(WnWParam wParam, WnLParam lParam) {
    const WnResult result = OnSizeMessage(wParam, lParam);
    // Size messages can arrive while the window is still being created, before OnInitDialog has
    // made the controls that Layout places.
    if (m_initialised) Layout();
    return result;
}

void RcFlagEditor::Layout() {
    if (!m_initialised || !GetSafeHwnd()) return;
    const int mx = rstMetric(RC_METRIC_MARGIN_X), my = rstMetric(RC_METRIC_MARGIN_Y);
    WnRect client{};
    GetClientRect(&client);
    const int width = client.right - client.left - 2 * mx, height = client.bottom - client.top - 2 * my;
    WcWnd *editor = m_shaderEditor.GetWindow();
    WcWnd *first = GetDlgItem((int)m_spec.firstControl);
    WnRect box{};
    // Everything below depends on the height of the first control, so without it nothing is moved.
    if (!rstChildRect(this, first, &box)) return;
    const int boxHeight = box.bottom - box.top;
    // With a client height of 300, a margin of 4 and a first control 100 high, height is 292 and
    // the editor gets 292 - 24 - 100 = 168. The first control then starts at 168 + 16 = 184 and
    // ends at 284.
    const int editorHeight = height - 6 * my - boxHeight;
    if (!m_spec.hasExtControls) {
        if (editor) editor->MoveWindow(mx, my, width - 2 * mx, editorHeight);
        first->MoveWindow(mx, editorHeight + 4 * my, width - 2 * mx, boxHeight);
        RfFitChildrenToTextHeight(this, first, rstFont(m_font));
        return;
    }
    if (m_extControls) {
        if (editor) editor->MoveWindow(mx, my, width - 2 * mx, editorHeight);
        first->MoveWindow(mx, editorHeight + 4 * my, width - 2 * mx, boxHeight);
        const int gl = mx, gt = editorHeight + 4 * my;
        // The boxes sit 10 units inside the left edge of the first control and end one margin
        // before its right edge. With width 192 and margin 4 they run from 14 to 184, while the
        // first control ends at 188.
        const int left = gl + 10, boxWidth = width - 2 * gl - mx - 10;
        int top = gt + 6 * my;
        // Standard first, then auto, then active.
        const uint32_t order[3] = {m_spec.boxes[0], m_spec.boxes[2], m_spec.boxes[1]};
        // With one box only order[0] is used; the zero ids behind it are never looked up.
        for (unsigned i = 0; i < m_spec.boxCount; ++i) {
            WcWnd *control = GetDlgItem((int)order[i]);
            WnRect r{};
            if (!rstChildRect(this, control, &r)) continue;
            const int h = r.bottom - r.top;
            control->MoveWindow(left, top, boxWidth, h);
            top += h + my;
        }
    }
    // Reached only by editors with the extended controls; the view editor has returned above and
    // its box is never hidden here.
    for (uint32_t id = m_spec.firstControl; id <= m_spec.lastControl; ++id)
        if (WcWnd *control = GetDlgItem((int)id)) control->ShowWindow(m_extControls ? WN_SW_SHOW : WN_SW_HIDE);
    if (m_spec.boxCount == 3) RfFitChildrenToTextHeight(this, GetDlgItem((int)m_spec.boxes[1]), rstFont(m_font));
}

// The three editors differ here only in the spec they hand to RcFlagEditor, which branches on its
// fields.
RcRenderStyleEditor::RcRenderStyleEditor() : RcFlagEditor(RST_RENDER_STYLE) {}
RcRenderStyleEditor::~RcRenderStyleEditor() = default;
RcRadiosityRefEditor::RcRadiosityRefEditor() : RcFlagEditor(RST_RADIOSITY_REF) {}
RcRadiosityRefEditor::~RcRadiosityRefEditor() = default;
RcViewEditor::RcViewEditor() : RcFlagEditor(RST_VIEW) {}
RcViewEditor::~RcViewEditor() = default;

RtStatus RfCreateRenderStyleEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return rstCreate<RcRenderStyleEditor>(widget, parent, name, RST_RENDER_STYLE.templateId);
}

RtStatus RfCreateRadiosityRefEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return rstCreate<RcRadiosityRefEditor>(widget, parent, name, RST_RADIOSITY_REF.templateId);
}

RtStatus RfCreateViewEditor(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return rstCreate<RcViewEditor>(widget, parent, name, RST_VIEW.templateId);
}
