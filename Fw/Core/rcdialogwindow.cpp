// rcdialogwindow.cpp - the framework dialog: its creation through the
// create function of its kind, its registration, the modal run, and the
// operations it hands to its window (messages to a modeless dialog's
// window, straight calls on a modal dialog's object).

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfappfriend.h"
#include "quarnfw/rfdbgfw.h"
#include "quarnfw/rfdialog.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rftoolbar.h"
#include "quarnfw/rfwindows.h"
#include "quarnwincls.h"

namespace {

constexpr RtStatus NOT_INITIALISED = 0x40000082;
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
// Has no bit 0x2 (0x40000100 & 0x2 is 0), so the failure tests in Create would not catch it;
// Create returns it directly instead.
constexpr RtStatus UNREGISTERED = 0x40000100;
constexpr int32_t NO_DIALOG_WINDOW = 8028;
constexpr int32_t NO_DIALOG_KIND = 8019;
constexpr int32_t NOT_MADE = 8009;
constexpr int32_t UNTITLED = 8107;
// Bits of the 64-bit style word that AddWidget tests to decide whether a widget brings its toolbar
// and menu along, and whether the toolbar is flat.
constexpr uint64_t WIDGET_TOOL_BAR = 0x40000, WIDGET_MENU = 0x400000, TOOL_BAR_FLAG = 0x4000000;

RtMessageValue V(const void *p) { return (RtMessageValue)p; }

// The dialog's notices, with the argument signature their catalogue texts
// format (declared on first use).
RtStatus notify(RcApplication *app, int32_t id, uintptr_t a, uintptr_t b = 0) {
    static const struct {
        int32_t id;
        // The letters must match the arguments at the notify calls: "ps" for this object and the
        // operation name, "d" for the kind number, "s" for the class name. A notice with other
        // arguments needs its own row.
        const char *signature;
    } kSignatures[] = {{NO_DIALOG_WINDOW, "ps"}, {NO_DIALOG_KIND, "d"}, {NOT_MADE, "s"}};
    for (const auto &s : kSignatures)
        if (s.id == id && !RiSesmanMessageSignatureGet(id)) RiSesmanMessageSignatureSet(id, s.signature);
    return app->Notify(id, a, b, 0);
}

}   // namespace

RcDialogWindow::RcDialogWindow(uint16_t kind) : RcBaseWindow(kind), RcContainerWindow(kind) {
    m_kind = m_baseKind = kind;
}

RcDialogWindow::~RcDialogWindow() {
    // Tells a SetActive call still on the stack that the object is gone, and so has to happen
    // before anything can leave the destructor early.
    if (m_deletedMark) *m_deletedMark = true;
    if (!m_window) return;
    // The window is kept in a local because DestroyDialog may already have cleared m_window, which
    // is also why m_window is tested again before Reset.
    WcWnd *w = m_window;
    // A modal dialog's object that never ran has no window and nobody else
    // to free it.
    RcDialogWnd *prepared = !w->m_hWnd && !isModeless() ? dynamic_cast<RcDialogWnd *>(w) : nullptr;
    // The object is going already: the application must only forget it,
    // not delete it a second time.
    m_style &= ~STYLE_AUTO_DELETE;
    if (RcApplication *app = RfApp()) RcApplicationFriend::DestroyDialog(app, w);
    if (m_window) Reset();
    delete prepared;
}

// Guard for the operations below. With no window it sends a notice naming the object and the
// operation, provided there is an application to send it through, and the caller returns
// NOT_INITIALISED.
bool RcDialogWindow::hasDialogWindow(const char *operation) const {
    if (m_window) return true;
    if (RcApplication *app = RfApp())
        notify(app, NO_DIALOG_WINDOW, (uintptr_t)this, (uintptr_t)operation);
    return false;
}

// Null when the window is not an RcDialogWnd. The layout operations then do nothing and return 0,
// so 0 from them does not prove that anything changed.
RcDialogWnd *RcDialogWindow::dialogWnd() const { return dynamic_cast<RcDialogWnd *>(m_window); }

void RcDialogWindow::Reset() { RcBaseWindow::Reset(); }

// ------------------------------------------------------------- creation

RtStatus RcDialogWindow::Create(WcWnd *parent, const char *title, uint64_t style) {
    RcResourceGuard guard;
    // The name is stored before the check for an existing window, so a second Create only changes
    // the stored name and returns 0, with no new window. A null or empty title on the first call
    // becomes notice text 8107.
    if (m_name) *m_name = title ? title : "";
    if (m_window) return 0;
    if (m_name && m_name->IsEmpty()) RfGetNotifyResourceString(UNTITLED, *m_name);
    m_style |= style;
    m_parent = parent;
    RcApplication *app = RfApp();
    if (!app) return NOT_INITIALISED;
    RcCreateObjectFunc create = app->GetCreateObjectFunc(RC_KIND_DIALOG, m_kind);
    if (!create) {
        notify(app, NO_DIALOG_KIND, m_kind);
        return UNREGISTERED;
    }
    RtStatus status = create(this, parent, m_name ? (const char *)*m_name : "", style, 0);
    // A failed create function must not leave a window behind in this object; after the Reset, the
    // clean-up further down finds none to destroy.
    if (status & 0x2) Reset();
    // Only a modeless dialog is given an entity, registered and styled here. A modal one stays a
    // prepared object without a window until SetActive runs it.
    if (status == 0 && isModeless() && m_window) {
        RtEntity *e = RfDialogEntityCreate(m_window);
        SetEntityRep(e);
        // NO_MEMORY carries bit 0x2, so a missing entity skips the remaining steps and leads into
        // the clean-up below.
        if (!e) status |= NO_MEMORY;
        if (status == 0) status = app->AddDialog(this);
        if (status == 0) status = ModifyStyle(0, m_style);
        // The reply to the font message becomes the status of the whole creation, so a reply with
        // bit 0x2 takes the finished dialog down again.
        if (status == 0 && app->GetFont())
            status = (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_SETFONT, V(app->GetFont()), 0, 0, 0);
    }
    if (status & 0x2) {
        notify(app, NOT_MADE, (uintptr_t)app->GetObjectClassName(RC_KIND_DIALOG, m_kind));
        // The pointer is copied first because Reset lets go of it. Unregistering comes before
        // DestroyWindow, so the application no longer knows the dialog while its window is ending.
        if (WcWnd *w = m_window) {
            // The registration goes with the object's hold on the window
            // (the object itself stays the caller's, whatever its style).
            app->DialogWindowDestroyed(this);
            Reset();
            if (w->m_hWnd) w->DestroyWindow();
        }
    }
    return status;
}

RtStatus RcDialogWindow::AddModalWidgets() { return 0; }

// ------------------------------------------------- activation and styles

RtStatus RcDialogWindow::SetActive(int active, int second) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::SetActive")) return NOT_INITIALISED;
    // A modeless dialog is only sent a message, while a modal one is run here and the call does
    // not return until that run has ended.
    if (isModeless())
        return (RtStatus)RfSendGenMsgToWindow(m_window, RFM_ID_SETACTIVE, (RtMessageValue)active,
                                              (RtMessageValue)second, 0, 0);
    RcDialogWnd *dialog = dialogWnd();
    if (!dialog || dialog->m_hWnd) return REFUSED;   // no prepared dialog, or one running already
    // The run may end in this object's deletion (an auto-delete dialog):
    // nothing of it is used once the mark says so.
    bool deleted = false;
    // The mark points into this stack frame. The destructor writes through it, so it must be
    // cleared below if the object survives, or a later deletion would write to a frame that no
    // longer exists.
    m_deletedMark = &deleted;
    dialog->DoModal();
    dialog->OnDestroyDialog();
    if (!deleted) {
        m_deletedMark = nullptr;
        // Letting go of the finished dialog lets a later Create get past its window check and
        // prepare a new one, which another run needs. The comparison leaves any other window that
        // was set meanwhile alone.
        if (m_window == dialog) Reset();
    }
    delete dialog;
    // The outcome of DoModal is not passed on: 0 says only that the dialog was run.
    return 0;
}

RtStatus RcDialogWindow::ModifyStyle(uint64_t remove, uint64_t add) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::ModifyStyle")) return NOT_INITIALISED;
    if (isModeless()) return RcBaseWindow::ModifyStyle(remove, add);
    // Bits are removed before others are added, so a bit named in both ends up set: style 0x6 with
    // remove 0x2 and add 0x3 gives 0x7. The stored style changes even when no RcDialogWnd is there
    // to receive it.
    m_style = (m_style & ~remove) | add;
    RcDialogWnd *dialog = dialogWnd();
    return dialog ? dialog->RFM_ModifyStyle(remove, add) : 0;
}

// The reply of the control is dropped, so the setters built on this return 0 once a window exists,
// whether or not the control accepted the value.
RtStatus RcDialogWindow::ModifyControl(uint32_t id, void *value, int flag) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::ModifyControl")) return NOT_INITIALISED;
    if (isModeless()) {
        RfSendGenMsgToWindow(m_window, RFM_ID_MODIFYCONTROL, id, V(value), (RtMessageValue)flag, 0);
    } else if (RcDialogWnd *dialog = dialogWnd()) {
        dialog->RFM_ModifyControl(id, value, flag);
    }
    return 0;
}

RtStatus RcDialogWindow::MakeTopMost(int on) { return styleBit(STYLE_TOP_MOST, on); }
RtStatus RcDialogWindow::EnableResizing(int on) { return styleBit(STYLE_RESIZABLE, on); }
RtStatus RcDialogWindow::DisableMovement(int on) { return styleBit(STYLE_NO_MOVE, on); }
// With this bit set the object may be deleted when a modal run ends, so a caller must not touch it
// after SetActive returns.
RtStatus RcDialogWindow::EnableAutoDelete(int on) { return styleBit(STYLE_AUTO_DELETE, on); }

RtStatus RcDialogWindow::SetModalWidgetFunc(RtStatus (*function)(RcDialogWindow *dialog)) {
    // The function's address itself travels as the untyped value, so the receiver has to cast it
    // back to exactly this signature.
    return ModifyControl(CONTROL_MODAL_WIDGETS, reinterpret_cast<void *>(function), 0);
}

RtStatus RcDialogWindow::SetButtonConf(uint32_t flags) {
    // The flags are carried in the pointer value itself, not behind it; the receiver must convert
    // the pointer back to a number and never follow it.
    return ModifyControl(CONTROL_BUTTONS, reinterpret_cast<void *>((uintptr_t)flags), 0);
}

RtStatus RcDialogWindow::SetUserButtonConf(RtUserButtonConf *conf) {
    return ModifyControl(CONTROL_USER_BUTTON, conf, 0);
}

RtStatus RcDialogWindow::SetButtonSpacing(const int *spacings, unsigned count) {
    RcResourceGuard guard;
    auto *block = static_cast<int32_t *>(RiAllocate(sizeof(int32_t) * ((size_t)count + 1)));
    if (!block) return NO_MEMORY;
    // The first element counts the whole block, itself included: spacings {5, 9, 5} with count 3
    // become {4, 5, 9, 5}. Null spacings send zeros, and the block is freed as soon as
    // ModifyControl returns.
    block[0] = (int32_t)(count + 1);
    for (unsigned i = 0; i < count; ++i) block[i + 1] = spacings ? spacings[i] : 0;
    const RtStatus st = ModifyControl(CONTROL_BUTTON_SPACING, block, 0);
    RiDeallocate(block);
    return st;
}

// ------------------------------------------------------------- layout

RtStatus RcDialogWindow::AddWidget(RcWidget *widget, RcWidget *beside, uint32_t placement, int redraw,
                                   double split) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::AddWidget")) return NOT_INITIALISED;
    if (!m_canAddWidgets) return REFUSED;
    // The toolbar and menu are brought up before the widget goes into the layout. ToolBar returns
    // a handle that the caller owns; only the bar is wanted, so the handle is deleted at once, and
    // a null one does no harm.
    if (widget && (m_style & WIDGET_TOOL_BAR))
        delete ToolBar(widget->GetToolBarResource(), 1, (m_style & TOOL_BAR_FLAG) ? 1 : 0);
    if (widget && (m_style & WIDGET_MENU)) Menu(widget->GetMenuResource(), 1);
    RcDialogWnd *dialog = dialogWnd();
    // A null widget skips the toolbar and menu but is still passed on to the dialog, whereas the
    // frame version refuses it.
    return dialog ? dialog->AddWidget(widget, beside, placement, redraw, split) : 0;
}

RtStatus RcDialogWindow::RemoveWidget(RcWidget *widget, int redraw, int hideOnly) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::RemoveWidget")) return NOT_INITIALISED;
    // Layout calls go straight to the dialog object rather than by message, so they also reach a
    // modal dialog that is prepared but has no window yet.
    RcDialogWnd *dialog = dialogWnd();
    return dialog ? dialog->RemoveWidget(widget, redraw, hideOnly) : 0;
}

RtStatus RcDialogWindow::ReplaceWidget(RcWidget *oldWidget, RcWidget *newWidget, int redraw) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::ReplaceWidget")) return NOT_INITIALISED;
    RcDialogWnd *dialog = dialogWnd();
    return dialog ? dialog->ReplaceWidget(oldWidget, newWidget, redraw) : 0;
}

RtStatus RcDialogWindow::RemoveAllWidgets(int mode, int redraw) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::RemoveAllWidgets")) return NOT_INITIALISED;
    RcDialogWnd *dialog = dialogWnd();
    return dialog ? dialog->RemoveAllWidgets(mode, redraw) : 0;
}

RtStatus RcDialogWindow::SetDropZone(RcWidget *widget, RcWidget *dropZone) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::SetDropZone")) return NOT_INITIALISED;
    RcDialogWnd *dialog = dialogWnd();
    return dialog ? dialog->SetDropZone(widget, dropZone) : 0;
}

RtStatus RcDialogWindow::ModifyWidgetPlacementStyle(RcWidget *widget, uint32_t remove, uint32_t add) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::ModifyWidgetPlacementStyle")) return NOT_INITIALISED;
    RcDialogWnd *dialog = dialogWnd();
    return dialog ? dialog->ModifyWidgetPlacementStyle(widget, remove, add) : 0;
}

RtStatus RcDialogWindow::ReDraw(int flag) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::Redraw")) return NOT_INITIALISED;
    RcDialogWnd *dialog = dialogWnd();
    return dialog ? dialog->ReDraw(flag) : 0;
}

// The widget is passed on unchecked; whether it belongs to this dialog is left to the dialog
// object to decide.
RtStatus RcDialogWindow::ReDrawWidget(RcWidget *widget, int flag) {
    RcResourceGuard guard;
    if (!hasDialogWindow("RcDialogWindow::RedrawWidget")) return NOT_INITIALISED;
    RcDialogWnd *dialog = dialogWnd();
    return dialog ? dialog->ReDrawWidget(widget, flag) : 0;
}
