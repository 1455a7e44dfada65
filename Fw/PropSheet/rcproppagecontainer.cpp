// rcproppagecontainer.cpp - the window of a property-page container widget
// (base kind 13): a property page that lays out widgets with tool bars and
// a status bar like the window container, and its create function.

#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfhandler.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfpropsheet.h"
#include "quarnfw/rfwinhelp.h"
#include "quarnfw/rfwndmgr.h"
#include "rcpropint.h"

using rcprop::NO_MEMORY;
using rcprop::REFUSED;

namespace {
constexpr uint16_t KIND_PAGE_CONTAINER = 13;
constexpr uint32_t PAGE_TEMPLATE = 534;
constexpr uint32_t WM_SETMESSAGESTRING = 0x0362, WM_POPMESSAGESTRING = 0x0375, WM_ENTERIDLE = 0x0121;
constexpr uint32_t MSGF_MENU = 2;
constexpr uint64_t STYLE_AUTO_PAINT = 0x40000000;
}   // namespace

// Made through the kernel allocator, which answers null rather than throwing.
WcObject *RcPropertyPageContainer::CreateObject() { return new RcPropertyPageContainer; }
WC_IMPLEMENT_RUNTIMECLASS(RcPropertyPageContainer, WcPropertyPage, 0xFFFFu, &RcPropertyPageContainer::CreateObject)

WC_BEGIN_MESSAGE_MAP(RcPropertyPageContainer, WcPropertyPage)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_PARENTNOTIFY, OnParentNotifyMessage)
    WC_ON_MESSAGE(WN_WM_SETFOCUS, OnSetFocusMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
    WC_ON_MESSAGE(WN_WM_CREATE, OnCreateMessage)
    WC_ON_MESSAGE(WN_WM_CLOSE, OnCloseMessage)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPaintMessage)
    WC_ON_MESSAGE(WM_ENTERIDLE, OnEnterIdleMessage)
    WC_ON_MESSAGE(WM_SETMESSAGESTRING, OnSetMessageString)
    WC_ON_MESSAGE(WM_POPMESSAGESTRING, OnPopMessageString)
WC_END_MESSAGE_MAP()

RcPropertyPageContainer::RcPropertyPageContainer(uint64_t style) : RcBaseWnd(style, 2) {}
RcPropertyPageContainer::RcPropertyPageContainer(uint32_t templateId, uint32_t captionId, uint64_t style)
    : WcPropertyPage(templateId, captionId), RcBaseWnd(style, 2) {}
RcPropertyPageContainer::RcPropertyPageContainer(const char *templateName, uint32_t captionId, uint64_t style)
    : WcPropertyPage(templateName, captionId), RcBaseWnd(style, 2) {}

// Leaves the widget alone, unlike the destructor of RcPropertyPage, because PostNcDestroy releases
// it before deleting the page.
RcPropertyPageContainer::~RcPropertyPageContainer() = default;

// Does nothing and answers 0 until the page has a layout manager, is active and has a window. The
// tool bars are arranged first, and the same rectangle then goes to the layout manager, so the
// order matters. The two statuses are joined with OR: a failure in either shows, but 0x40000002
// with 0x40000006 gives 0x40000006, which hides the first.
RtStatus RcPropertyPageContainer::ReDraw(int repaint) {
    RcResourceGuard guard;
    if (!m_wndMgr || !IsActive() || !m_hWnd) return 0;
    WnRect client{};
    GetClientRect(&client);
    RtStatus status = ArrangeToolBars(&client, 0);
    return status | m_wndMgr->ReDraw(&client, repaint);
}

// The font is applied once, through RcBaseWnd. With no font the flag stays clear, so a later
// activation tries again, whereas RcPropertyPage sets its flag regardless.
bool RcPropertyPageContainer::OnSetActive() {
    RcResourceGuard guard;
    if (!m_fontApplied && m_font) {
        // Window, children and layout take the framework's font.
        RcBaseWnd::RFM_SetFont(m_font);
        m_fontApplied = 1;
    }
    RfSendGenMsgToParent(this, RFM_ID_PAGEACTIVATED, (RtMessageValue) static_cast<WcPropertyPage *>(this), 0, 0, 0);
    return WcPropertyPage::OnSetActive();
}

// Only code 1, an accelerator, is forwarded to the children; code 0, which RcPropertyPage forwards
// too, goes just to the base.
bool RcPropertyPageContainer::OnCommand(WnWParam wParam, WnLParam lParam) {
    if (WN_HIWORD(wParam) == 1) rcprop::commandToChildren(m_hWnd, wParam, lParam);
    return WcPropertyPage::OnCommand(wParam, lParam);
}

// Every notification begins with the same header, so reading hdr through this type is sound before
// the code is known. The signed cast is there because tool tip codes are negative numbers kept in
// an unsigned field. An idFrom above 0xFFFF is no command id (a tool may be identified by its
// window handle) and is left to the base.
bool RcPropertyPageContainer::OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) {
    auto *info = reinterpret_cast<WnNmTtDispInfo *>(lParam);
    if (info && (int32_t)info->hdr.code == WN_TTN_NEEDTEXT && info->hdr.idFrom <= 0xFFFF) {
        const WnResult r = ToolTipText(lParam);
        if (result) *result = r;
        return true;
    }
    return WcPropertyPage::OnNotify(wParam, lParam, result);
}

// The widget is released by the handler if there is one, otherwise by the application, and there
// only if a widget is still bound to this page. The delete must come last, since both paths use
// the object.
void RcPropertyPageContainer::PostNcDestroy() {
    if (RcHandler *handler = GetHandler()) {
        handler->OnDestroyWidget(this);
    } else if (RcApplication *app = RfApp()) {
        if (app->WidgetFromWinObject(this)) app->DestroyWidgetOfWindow(this);
    }
    delete this;
}

// The bit in add wins over the bit in remove: with 0x40000000 in both, m_autoPaint becomes 1. With
// it in neither, the setting is unchanged.
RtStatus RcPropertyPageContainer::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    if ((remove | add) & STYLE_AUTO_PAINT) m_autoPaint = (add & STYLE_AUTO_PAINT) ? 1 : 0;
    return RcBaseWnd::RFM_ModifyStyle(remove, add);
}

// Only the bitmap request is handled here; an icon request goes on to RcBaseWnd, unlike in
// RcPropertyPage.
RtStatus RcPropertyPageContainer::RFM_ModifyControl(uint32_t id, void *value, int passOn) {
    if (id == RC_CONTROL_PAGE_IMAGE) return rcprop::setTabPicture(this, (uint32_t)(uintptr_t)value, 0);
    return RcBaseWnd::RFM_ModifyControl(id, value, passOn);
}

WnResult RcPropertyPageContainer::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    return RFM_MsgMapTranslate(wParam, lParam);
}

// The style is taken from the widget before InitBase runs, which relies on the page having been
// bound to its widget before its window was made. Answering -1 makes the system abandon the
// window. Both 0x40000002 and 0x40000006 contain bit 0x2, so either status from InitBase ends the
// creation.
WnResult RcPropertyPageContainer::OnCreateMessage(WnWParam, WnLParam) {
    if (Default() == -1) return -1;
    if (RcApplication *app = RfApp())
        if (RcWidget *widget = app->WidgetFromWinObject(this)) SetStyle(widget->GetStyle());
    return (InitBase() & 0x2) ? -1 : 0;
}

// The layout is redone before the handler hears of the new size. An lParam of 0x00C80140 gives
// width 320 and height 200. For an inactive page ReDraw returns early and the handler is not told.
WnResult RcPropertyPageContainer::OnSizeMessage(WnWParam, WnLParam lParam) {
    WnResult r = Default();
    ReDraw(1);
    if (IsActive())
        if (RcHandler *handler = GetHandler()) handler->OnWindowSize(this, WN_LOWORD(lParam), WN_HIWORD(lParam));
    return r;
}

WnResult RcPropertyPageContainer::OnPaintMessage(WnWParam, WnLParam) {
    return PaintContainer(m_autoPaint != 0);
}

WnResult RcPropertyPageContainer::OnParentNotifyMessage(WnWParam wParam, WnLParam lParam) {
    BaseWndOnParentNotify(wParam, lParam);
    return 0;
}

WnResult RcPropertyPageContainer::OnSetFocusMessage(WnWParam, WnLParam) {
    WnResult r = Default();
    if (RcApplication *app = RfApp()) app->UpdateControls();
    return r;
}

// The preparation must precede the default handling, which may destroy the window.
WnResult RcPropertyPageContainer::OnCloseMessage(WnWParam, WnLParam) {
    PrepareClose();
    return Default();
}

// The handler is told while the window still exists; the widget itself is released later, in
// PostNcDestroy.
WnResult RcPropertyPageContainer::OnDestroyMessage(WnWParam, WnLParam) {
    if (RcHandler *handler = GetHandler()) handler->OnPreDestroyWindow();
    return Default();
}

// Answers the id shown before, so it is read before being overwritten. With 10 shown and 20
// arriving, 10 is returned and both fields become 20.
WnResult RcPropertyPageContainer::OnSetMessageString(WnWParam wParam, WnLParam) {
    const uint32_t id = (uint32_t)wParam;
    ShowPromptText(id);
    const uint32_t previous = m_shownMessage;
    m_trackedMessage = m_shownMessage = id;
    return (WnResult)previous;
}

// Needs no separate handling, because wParam carries the id to show here as well.
WnResult RcPropertyPageContainer::OnPopMessageString(WnWParam wParam, WnLParam lParam) {
    return OnSetMessageString(wParam, lParam);
}

// While a menu is open, the prompt is brought up to date when the tracked id differs from the
// shown one. OnSetMessageString makes the two equal, so further idle messages do not repeat the
// work.
WnResult RcPropertyPageContainer::OnEnterIdleMessage(WnWParam wParam, WnLParam) {
    if (wParam == MSGF_MENU && m_trackedMessage != m_shownMessage) OnSetMessageString(m_trackedMessage, 0);
    return Default();
}

// ------------------------------------------------------------ the widget

RcWidgetPropertyPageContainer::RcWidgetPropertyPageContainer()
    : RcBaseWindow(KIND_PAGE_CONTAINER), RcWidgetContainer(KIND_PAGE_CONTAINER) {}

// Covers a page whose window was never made and which therefore never reaches the delete in
// PostNcDestroy.
RcWidgetPropertyPageContainer::~RcWidgetPropertyPageContainer() {
    rcprop::freeUnmadeWindow(this);
}

// As with RfCreatePropertyPage, no window is made here. Binding the page now is what lets
// OnCreateMessage find the widget later.
RtStatus RfCreatePropertyPageContainer(RcBaseWindow *widget, WcWnd *, const char *name, uint64_t, uint32_t) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_PAGE_CONTAINER);
    // This style serves until OnCreateMessage sets the widget's own, provided the application
    // finds a widget for the page.
    auto *page = new RcPropertyPageContainer(PAGE_TEMPLATE, 0, 0x261);
    if (!page) return NO_MEMORY;
    if (name && *name) page->SetTitle(name);
    widget->SetWindow(page);
    return 0;
}
