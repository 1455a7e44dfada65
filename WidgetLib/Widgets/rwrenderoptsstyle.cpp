// rwrenderoptsstyle.cpp - the render style editor (kind 89): the session
// view's post-process render style in an embedded shader editor, with a
// private style of the widget's own for a view that has none.

#include "quarn/rishaddb.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwidgets.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rwrenderopts.h"
#include "quarnfw/rwwidgets.h"
#include "quarnfw/rwdialogedit.h"

namespace {

constexpr RtStatus ROS_NO_LAYOUT = 0x40000000;
constexpr uint64_t ROS_CHILD_STYLE = 0x361;
constexpr uint64_t ROS_STYLE_AUTO_RESIZE = 0x80;
constexpr RtNat32 ROS_TYPE_SESSION_VIEW = 11;
constexpr RtNat32 ROS_VAR_SHADER_INDEX = 0x1108002u;
constexpr RtNat32 ROS_EMPTY_INDEX = 1095;
constexpr RtShaderClass ROS_CLASS_POSTPROCESS = 0x440001u;
constexpr uint32_t ROS_CHANGE_VALUES = 32, ROS_CHANGE_VIEW = 0x100000u;
constexpr int ROS_STATIC = 50000;
constexpr unsigned ROS_ARG_MODE = 2;
constexpr int ROS_LEVEL = 2;

}   // namespace

// A null style and one whose shader index cannot be read both count as empty, so attachOrDetach
// does not hand either to a view.
int RfRenderStyleIsEmpty(RtEntity *style) {
    if (!style) return 1;
    RtData value{};
    if (RI_STATUS_FAILED(RiEntityGetVariable(style, ROS_VAR_SHADER_INDEX, &value))) return 1;
    return value.u.n32 == ROS_EMPTY_INDEX ? 1 : 0;
}

WC_BEGIN_MESSAGE_MAP(RcRenderOptionsStyle, RcDialog)
    WC_ON_MESSAGE(WN_WM_SIZE, OnStyleSize)
WC_END_MESSAGE_MAP()

RcRenderOptionsStyle::RcRenderOptionsStyle() = default;

RcRenderOptionsStyle::~RcRenderOptionsStyle() {
    // A private style the view never got belongs to nobody else.
    if (m_private && !m_attached && m_style) RiEntityDestroy(m_style);
    m_style = nullptr;
}

RtStatus RfCreateRenderOptionsStyle(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return RfCreateDialogEditor(widget, widget ? new RcRenderOptionsStyle : nullptr, RC_RENDEROPTS_STYLE_TEMPLATE,
                                parent, name);
}

bool RcRenderOptionsStyle::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    RcMsgMap::RFM_ModifyStyle(0, ROS_STYLE_AUTO_RESIZE);
    RtData data{};
    if (!RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_RENDEROPTS_VAR_CURRENT_VIEW, &data)))
        m_sessionView = static_cast<RtEntity *>(data.u.ptr);

    WcWnd *holder = GetDlgItem(ROS_STATIC);
    if (!holder) return focus;
    auto *container = new RcWidgetCWndContainer;
    if (!container) return focus;
    // Bit 0x2 in the result is taken as failure, as is a missing window. Each part reaches its
    // member only after this test, and the methods that use the members check them for null.
    if ((container->Create(holder, "", ROS_CHILD_STYLE) & 0x2) || !container->GetWindow()) {
        delete container;
        return focus;
    }
    m_container = container;
    auto *editor = new RcWidgetShaderEditor;
    if (!editor) return focus;
    if ((editor->Create(container->GetWindow(), "", ROS_CHILD_STYLE) & 0x2) || !editor->GetWindow()) {
        delete editor;
        return focus;
    }
    m_editor = editor;
    container->AddWidget(editor, nullptr, 0, 0, 0.0);
    WnRect r{};
    holder->GetClientRect(&r);
    container->MoveWindow(0, 0, r.right - r.left, r.bottom - r.top, 1);
    editor->EnableAutoDelete(1);
    editor->SetShaderArgMode(ROS_ARG_MODE);
    editor->SetLevel((RtShaderEditorLevel)ROS_LEVEL);
    editor->SetShaderEditorType(ROS_CLASS_POSTPROCESS);
    editor->EnableApplyCancel(1);
    editor->EnableAddEntityOnDrop(1);
    editor->SetActive(1, 0);
    // Comes after the calls that set up the editor, so the first style is shown under those
    // settings.
    LoadStyle();
    container->SetActive(1, 1);
    return focus;
}

// A view with a style has that style edited, and both marks stay 0. For a view without one
// m_private becomes 1 and the editor gets a style the view does not know yet. With no view or a
// failed read the editor gets null. The widget owns m_style only while m_private is 1 and
// m_attached is 0.
RtStatus RcRenderOptionsStyle::LoadStyle() {
    RcResourceGuard guard;
    // An unattached private style is carried over to serve the next view without a style. An
    // attached one is not, since its view refers to it.
    RtEntity *kept = m_private && !m_attached ? m_style : nullptr;
    m_style = nullptr;
    m_attached = 0;
    m_private = 0;
    bool reused = false;
    RtStatus status = 0;
    if (m_editor) m_editor->AllowSetEntity(1);
    if (m_sessionView) {
        RtData data{};
        status = RiEntityGetVariable(m_sessionView, RC_RENDEROPTS_VAR_STYLE, &data);
        if (!RI_STATUS_FAILED(status) && data.u.ptr) {
            m_style = static_cast<RtEntity *>(data.u.ptr);
        } else if (!RI_STATUS_FAILED(status)) {
            m_private = 1;
            if (kept) {
                m_style = kept;
                reused = true;
            } else if (RtShader *shader = RiShaderCreate(ROS_CLASS_POSTPROCESS, "execute")) {
                m_style = RiEntityCreateRenderStyle((RtConstGString) "Style", shader);
                // No style took the shader, so it is destroyed here.
                if (!m_style) RiShaderDestroy(shader);
            }
        }
    }
    if (m_editor) {
        // The editor is switched before the kept style is destroyed below; the other order would
        // leave it holding a deleted entity.
        m_editor->SetEntity(m_style, 1);
        m_editor->AllowSetEntity(0);
    }
    // Also when the view's style could not be read: the kept style would
    // otherwise be lost with nothing left pointing at it.
    if (kept && !reused) RiEntityDestroy(kept);
    return RI_STATUS_FAILED(status) ? status : 0;
}

// Hands the private style to the view once it has content and takes it back when it is emptied. A
// first shader gives empty 0 with m_attached 0, so the view gets m_style; clearing it later gives
// empty 1 with m_attached 1, so the view gets null and the widget owns the style again. The other
// two combinations need no write.
void RcRenderOptionsStyle::attachOrDetach() {
    if (!m_sessionView || !m_private) return;
    const int empty = RfRenderStyleIsEmpty(m_style);
    RtEntity *value = nullptr;
    if (m_attached && empty) value = nullptr;
    else if (!m_attached && !empty) value = m_style;
    else return;
    RtData data{};
    data.type = RI_TYPE_GENERICPTR;
    data.u.ptr = value;
    RiEntitySetVariable(m_sessionView, RC_RENDEROPTS_VAR_STYLE, &data);
    m_attached = value ? 1 : 0;
}

// Works in two steps, told apart by m_inLayout. With a parent of 406 by 306 and margins of 3, the
// first call sizes the window to 400 by 300. OnStyleSize then calls again with the mark set, and
// the static becomes 394 by 294 at 3, 3.
RtStatus RcRenderOptionsStyle::Layout() {
    RcResourceGuard guard;
    WcWnd *holder = m_hWnd ? GetDlgItem(ROS_STATIC) : nullptr;
    WcWnd *parent = m_hWnd ? GetParent() : nullptr;
    if (!holder || !parent) return ROS_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, m1 = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    WnRect reference{};
    if (!m_inLayout) {
        parent->GetClientRect(&reference);
        // The move sends WM_SIZE, which places the static and the container.
        MoveWindow(m0, m1, (reference.right - reference.left) - 2 * m0, (reference.bottom - reference.top) - 2 * m1,
                   true);
        return 0;
    }
    GetClientRect(&reference);
    const int w = (reference.right - reference.left) - 2 * m0, h = (reference.bottom - reference.top) - 2 * m1;
    holder->MoveWindow(m0, m1, w < 0 ? 0 : w, h < 0 ? 0 : h, true);
    if (m_container) m_container->MoveWindow(m0, m1, w < 0 ? 0 : w, h < 0 ? 0 : h, 1);
    return 0;
}

WnResult RcRenderOptionsStyle::OnStyleSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    if (m_autoResizable && !m_inLayout) {
        m_inLayout = 1;
        Layout();
        m_inLayout = 0;
    }
    return r;
}

// ------------------------------------------------------ framework messages

RtStatus RcRenderOptionsStyle::RFM_SetSessionView(RtEntity *view, int) {
    RcResourceGuard guard;
    // The same view again changes nothing, so from here LoadStyle runs only for a different view.
    if (view == m_sessionView) return 0;
    m_sessionView = view;
    return LoadStyle();
}

RtStatus RcRenderOptionsStyle::RFM_ExchangeEntity(RtEntity *, RtEntity *other, uint32_t code) {
    // Null is accepted and empties the editor, while an entity that is not a session view is
    // ignored.
    if (code == RC_RENDEROPTS_VAR_CURRENT_VIEW && (!other || RiEntityIsType(other, ROS_TYPE_SESSION_VIEW)))
        return RFM_SetSessionView(other, 1);
    return 0;
}

RtStatus RcRenderOptionsStyle::RFM_EntityChanged(RtEntity *entity, uint32_t code) {
    RcResourceGuard guard;
    // Only a private style is followed this way, because a style read from the view is already set
    // there.
    if (code == ROS_CHANGE_VALUES && entity && entity == m_style && m_private) attachOrDetach();
    else if (code == ROS_CHANGE_VIEW && entity && entity == m_sessionView) RFM_SetSessionView(m_sessionView, 1);
    return 0;
}

RtStatus RcRenderOptionsStyle::RFM_ParentNotify(uint32_t type) {
    if (type == 0 && m_autoResizable) return Layout();
    return RcDialog::RFM_ParentNotify(type);
}
