// rwrenderoptsmethod.cpp - the render method choice (kind 56): one radio
// button per renderer of a session view's standard update method, and a
// button that starts a render of the view.

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfwindows.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rwrenderopts.h"
#include "quarnfw/rwdialogedit.h"

namespace {

constexpr RtStatus ROM_NO_LAYOUT = 0x40000000;
constexpr unsigned ROM_KIND = 56;
constexpr uint64_t ROM_STYLE_AUTO_RESIZE = 0x80;
// Standard update method with redisplay.
constexpr uint32_t ROM_RENDER_STANDARD = 5;
constexpr int ROM_RENDER_NOW = 50000, ROM_GROUP_SCANLINE = 50014, ROM_WIREFRAME = 50007;

// The radio buttons and the render method codes they choose.
constexpr struct {
    // Each control and each code occurs once, so the two lookups below are the inverse of each
    // other, and 0 is free to mean no match. The table also drives the check marks in Refresh and
    // the widths in Layout. A new radio button needs an entry here and one in the message map.
    uint32_t control;
    RtEnum code;
} ROM_METHODS[] = {
    {50007, 0xA0001u},  {50008, 0x190001u}, {50001, 0xC0001u},  {50002, 0xC0002u},  {50006, 0xC0003u},
    {50003, 0x200001u}, {50004, 0x200002u}, {50005, 0x890001u}, {50009, 0x6F0001u}, {50015, 0x720005u},
};

// The group boxes that span the width.
constexpr int ROM_GROUPS[] = {50014, 50012, 50013, 50011, 50016, 50010};

bool romRect(WcWnd *dialog, int control, WnRect *rect) {
    WcWnd *item = dialog->GetDlgItem(control);
    return item && RfChildRectInParent(dialog->m_hWnd, item->m_hWnd, rect);
}

}   // namespace

// Control 50003 gives 0x200001, while a group box such as 50012 gives 0, which OnMethodButton
// ignores.
RtEnum RfRenderMethodOfControl(uint32_t controlId) {
    for (const auto &m : ROM_METHODS)
        if (m.control == controlId) return m.code;
    return 0;
}

uint32_t RfRenderMethodControl(RtEnum code) {
    for (const auto &m : ROM_METHODS)
        if (m.code == code) return m.control;
    return 0;
}

// The range stops at 50009 because 50010 to 50014 are group boxes. The radio button 50015 lies
// beyond them and needs an entry of its own.
WC_BEGIN_MESSAGE_MAP(RcOptionsRender, RcDialog)
    WC_ON_COMMAND_RANGE(50001, 50009, OnMethodButton)
    WC_ON_COMMAND(50015, OnIncrementalButton)
    WC_ON_COMMAND(ROM_RENDER_NOW, OnRenderNow)
    WC_ON_MESSAGE(WN_WM_SIZE, OnMethodSize)
WC_END_MESSAGE_MAP()

RcOptionsRender::RcOptionsRender() { RcMsgMap::RFM_ModifyStyle(0, ROM_STYLE_AUTO_RESIZE); }

RcOptionsRender::~RcOptionsRender() = default;

RtStatus RfCreateRenderOptions(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    return RfCreateDialogEditor(widget, widget ? new RcOptionsRender : nullptr, RC_RENDEROPTS_METHOD_TEMPLATE, parent,
                                name);
}

bool RcOptionsRender::OnInitDialog() {
    const bool focus = RcDialog::OnInitDialog();
    const struct {
        int control, message;
    } texts[] = {{50000, 9332}, {50001, 9333}, {50002, 9334}, {50003, 9335}, {50004, 9336}, {50005, 9337},
                 {50006, 9338}, {50012, 9339}, {50014, 9340}, {50013, 9341}, {50007, 9342}, {50008, 9343},
                 {50010, 9344}, {50009, 9345}, {50011, 9346}, {50015, 9347}, {50016, 9348}};
    for (const auto &t : texts) {
        WcWnd *item = GetDlgItem(t.control);
        if (!item) continue;
        WcString text;
        RfGetNotifyResourceString(t.message, text);
        item->SetWindowText((const char *)text);
    }
    for (int control = 50000; control <= 50009; ++control)
        if (WcWnd *item = GetDlgItem(control)) m_toolTip.ToolTipAddTool(item, RfGetWidgetHelpString(ROM_KIND, control));
    if (WcWnd *item = GetDlgItem(50015)) m_toolTip.ToolTipAddTool(item, RfGetWidgetHelpString(ROM_KIND, 50015));
    // The view the window starts with is the current session's current one.
    RtData data{};
    if (!RI_STATUS_FAILED(RiEntityGetVariable(nullptr, RC_RENDEROPTS_VAR_CURRENT_VIEW, &data)))
        m_sessionView = static_cast<RtEntity *>(data.u.ptr);
    Refresh();
    return focus;
}

// Without a view every direct child is disabled, the render button included, and the marks stay as
// they were. With one, the method is read back and the matching button checked; a code outside the
// table leaves all of them unchecked. If the read fails, m_method keeps its last value and decides
// the marks.
void RcOptionsRender::Refresh() {
    RcResourceGuard guard;
    if (!m_hWnd) return;
    for (WnWindow child = WnGetWindow(m_hWnd, WN_GW_CHILD); child; child = WnGetWindow(child, WN_GW_HWNDNEXT))
        WnEnableWindow(child, m_sessionView ? 1 : 0);
    if (!m_sessionView) return;
    RtData data{};
    if (!RI_STATUS_FAILED(RiEntityGetVariable(m_sessionView, RC_RENDEROPTS_VAR_STANDARD, &data)))
        m_method = data.u.n32;
    for (const auto &m : ROM_METHODS)
        if (WcWnd *item = GetDlgItem((int)m.control))
            item->SendMessage(WN_BM_SETCHECK, m.code == m_method ? WN_BST_CHECKED : WN_BST_UNCHECKED, 0);
}

// Stores the code and lets Refresh read the view again, so the marks show what the view holds and
// a refused write brings the old button back. A click on 50004 writes 0x200002.
void RcOptionsRender::OnMethodButton(uint32_t controlId) {
    RcResourceGuard guard;
    const RtEnum code = RfRenderMethodOfControl(controlId);
    if (!code || !m_sessionView) return;
    RtData data{};
    data.type = RI_TYPE_ENUM;
    data.u.n32 = code;
    RiEntitySetVariable(m_sessionView, RC_RENDEROPTS_VAR_STANDARD, &data);
    Refresh();
}

void RcOptionsRender::OnIncrementalButton() { OnMethodButton(50015); }

void RcOptionsRender::OnRenderNow() {
    RcResourceGuard guard;
    RcApplication *app = RfApp();
    if (!m_sessionView || !app) return;
    // The cancel may not have taken effect when the call returns, so the busy test comes after it,
    // and the click is dropped while the renderer is still at work.
    app->RenderCancel();
    if (app->IsRendererBusy()) return;
    // RenderExecute is given the kind of render but no view, so the view has to be set first.
    app->SetRenderSessionView(m_sessionView);
    app->RenderExecute(ROM_RENDER_STANDARD);
}

RtStatus RcOptionsRender::Layout() {
    RcResourceGuard guard;
    if (!m_hWnd || !GetDlgItem(ROM_GROUP_SCANLINE)) return ROM_NO_LAYOUT;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, m1 = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    if (WcWnd *parent = GetParent()) {
        WnRect p{};
        parent->GetClientRect(&p);
        // A parent of 306 by 206 with margins of 3 gives 300 by 200. A window still 280 wide is
        // moved and this pass ends; the WM_SIZE it raises calls Layout again, which now finds the
        // size right and places the controls. The client size is compared with the outer size
        // asked for, so the dialog must have no frame.
        const int w = (p.right - p.left) - 2 * m0, h = (p.bottom - p.top) - 2 * m1;
        WnRect own{};
        GetClientRect(&own);
        // A move when the size changes comes back here through WM_SIZE.
        if (own.right - own.left != w || own.bottom - own.top != h) {
            MoveWindow(m0, m1, w, h, true);
            return 0;
        }
    }
    WnRect client{};
    GetClientRect(&client);
    const int W = client.right - client.left;
    for (int group : ROM_GROUPS) {
        WnRect r{};
        if (romRect(this, group, &r)) GetDlgItem(group)->MoveWindow(0, r.top, W, r.bottom - r.top, true);
    }
    WnRect button{};
    if (romRect(this, ROM_RENDER_NOW, &button)) {
        // The button keeps its width and is centred: 80 in a width of 300 starts at 110.
        const int bw = button.right - button.left;
        GetDlgItem(ROM_RENDER_NOW)->MoveWindow((W - bw) / 2, button.top, bw, button.bottom - button.top, true);
    }
    WnRect first{};
    // The left edge of this button serves as the indent on both sides: 10 in a width of 300 makes
    // the radio buttons 280 wide. Each keeps its own left edge. If the button is missing the
    // indent is 0.
    const int offset = romRect(this, ROM_WIREFRAME, &first) ? first.left : 0;
    for (const auto &m : ROM_METHODS) {
        WnRect r{};
        if (romRect(this, (int)m.control, &r))
            GetDlgItem((int)m.control)->MoveWindow(r.left, r.top, W - 2 * offset, r.bottom - r.top, true);
    }
    RfFitChildrenToTextHeight(this, GetDlgItem(ROM_WIREFRAME), nullptr);
    return 0;
}

WnResult RcOptionsRender::OnMethodSize(WnWParam wParam, WnLParam lParam) {
    const WnResult r = OnSizeMessage(wParam, lParam);
    // This needs no mark against running twice, because Layout moves the window only while its
    // size differs from the target.
    if (m_autoResizable) Layout();
    return r;
}

// ------------------------------------------------------ framework messages

RtStatus RcOptionsRender::RFM_SetSessionView(RtEntity *view, int) {
    RcResourceGuard guard;
    m_sessionView = view;
    Refresh();
    return 0;
}

RtStatus RcOptionsRender::RFM_DeleteEntity(RtEntity *entity, const char *) {
    RcResourceGuard guard;
    // With the pointer cleared, Refresh disables the controls, and the handlers that test
    // m_sessionView no longer reach the deleted entity.
    if (entity && entity == m_sessionView) {
        m_sessionView = nullptr;
        Refresh();
    }
    return 0;
}

RtStatus RcOptionsRender::RFM_ParentNotify(uint32_t type) {
    if (type == 0 && m_autoResizable) return Layout();
    return RcDialog::RFM_ParentNotify(type);
}
