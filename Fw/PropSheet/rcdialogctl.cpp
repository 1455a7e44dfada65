// rcdialogctl.cpp - the window of a dialog-control widget: a child dialog
// made from a template, with a tool tip and a timer for its widget, and
// the dialog widget with its create function.

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfpropsheet.h"
#include "rcpropint.h"

using rcprop::NO_MEMORY;
using rcprop::REFUSED;

namespace {
constexpr uint16_t KIND_DIALOG_CONTROL = 14;
// Used whenever Create gets template id 0, which is what RfCreateDialogControl passes.
constexpr uint32_t DEFAULT_TEMPLATE = 563;
constexpr uintptr_t TIMER_ID = 1;
}   // namespace

WC_BEGIN_MESSAGE_MAP(RcDialog, WcDialog)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
    WC_ON_MESSAGE(WN_WM_TIMER, OnTimerMessage)
WC_END_MESSAGE_MAP()

RcDialog::RcDialog() = default;

// Does real work only when the object is deleted while its window still stands. After a normal
// window end OnDestroyMessage has already cleared m_timer and m_created, so the widget is not
// destroyed a second time.
RcDialog::~RcDialog() {
    if (m_timer && m_hWnd) KillTimer(m_timer);
    m_timer = 0;
    if (m_created && m_hWnd)
        if (RcApplication *app = RfApp()) app->DestroyWidgetOfWindow(this);
}

// Refuses an object that already has a window. m_created is set only on success, so a dialog that
// was never made does not ask the application to destroy a widget.
bool RcDialog::Create(uint32_t templateId, WcWnd *parent) {
    RcResourceGuard guard;
    if (m_hWnd) return false;
    const uint32_t id = templateId ? templateId : DEFAULT_TEMPLATE;
    m_nIDTemplate = m_nIDHelp = id;
    m_pParentWnd = parent;
    const bool made = WcCreateChildDialog(this, WnFindDialogTemplate(nullptr, id), WcGetSafeHwnd(parent));
    if (made) m_created = 1;
    return made;
}

// The tool tip needs an existing window as its parent, so it is made here and not in the
// constructor. The base's answer is passed on because it decides who sets the focus.
bool RcDialog::OnInitDialog() {
    const bool focus = WcDialog::OnInitDialog();
    m_toolTip.ToolTipCreate(this);
    m_created = 1;
    return focus;
}

// The tool tip sees the message before the base does, since the base may consume it.
bool RcDialog::PreTranslateMessage(WnMessage *msg) {
    if (msg) m_toolTip.ToolTipRelayEvent(msg);
    return WcDialog::PreTranslateMessage(msg);
}

// The dialog frees itself when its window ends, except while RfCreateDialogControl is still inside
// Create: there the caller keeps the pointer and deletes it on failure.
void RcDialog::PostNcDestroy() {
    if (!m_inCreate) delete this;
}

// For the timer control, value is not a pointer but a period in milliseconds. A running timer is
// always stopped first, so 250 restarts it at 250 ms, while zero or a negative number just stops
// it. Without a window no timer starts, yet the answer is still 0.
RtStatus RcDialog::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    if (controlId != RC_CONTROL_DIALOG_TIMER) return RcMsgMap::RFM_ModifyControl(controlId, value, flag);
    if (m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
    }
    const intptr_t ms = (intptr_t)value;
    if (ms > 0 && m_hWnd) m_timer = SetTimer(TIMER_ID, (uint32_t)ms);
    return 0;
}

WnResult RcDialog::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) { return RFM_MsgMapTranslate(wParam, lParam); }

WnResult RcDialog::OnSizeMessage(WnWParam, WnLParam) {
    WnResult r = Default();
    RfSendGenMsgToChildren(this, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
    return r;
}

// An OnTimer answer of 0 means the tick was handled. Any other answer, a missing widget or a tick
// arriving after the timer was stopped goes to DefWindowProc.
WnResult RcDialog::OnTimerMessage(WnWParam wParam, WnLParam lParam) {
    if (m_timer) {
        RcApplication *app = RfApp();
        if (auto *widget = dynamic_cast<RcWidgetDialog *>(app ? app->WidgetFromWinObject(this) : nullptr))
            if (widget->OnTimer() == 0) return 0;
    }
    return DefWindowProc(WN_WM_TIMER, wParam, lParam);
}

// The timer is stopped while the window handle is still valid, and m_created is cleared so that
// the destructor does not report the same end again.
WnResult RcDialog::OnDestroyMessage(WnWParam, WnLParam) {
    if (m_timer) {
        KillTimer(m_timer);
        m_timer = 0;
    }
    rcprop::reportDestroy(this);
    m_created = 0;
    return Default();
}

// ------------------------------------------------------------ the widget

RcWidgetDialog::RcWidgetDialog() : RcBaseWindow(KIND_DIALOG_CONTROL), RcWidget(KIND_DIALOG_CONTROL) {}
RcWidgetDialog::~RcWidgetDialog() = default;
RtStatus RcWidgetDialog::OnTimer() { return 0; }

// Unlike the two page create functions, this one makes the window at once. The widget is bound to
// the dialog only after that succeeds, though its base type stays set even on refusal.
RtStatus RfCreateDialogControl(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_DIALOG_CONTROL);
    auto *dialog = new RcDialog;
    if (!dialog) return NO_MEMORY;
    // Without this flag, a window that is made and then destroyed inside Create would free the
    // dialog in PostNcDestroy, and the delete below would free it twice.
    dialog->SetInCreate(1);
    const bool made = dialog->Create(0, parent);
    dialog->SetInCreate(0);
    if (!made) {
        delete dialog;
        return REFUSED;
    }
    dialog->SetWindowText(name ? name : "");
    widget->SetWindow(dialog);
    return 0;
}
