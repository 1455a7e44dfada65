// rcproppage.cpp - the window of a property-page widget: the framework's
// font on its first activation, the activation told to its sheet and its
// children, pictures on its tab, and the page widget with its create
// function.

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfpropsheet.h"
#include "rcpropint.h"

using rcprop::NO_MEMORY;
using rcprop::REFUSED;

namespace {
constexpr uint16_t KIND_PAGE = 9;
constexpr uint32_t PAGE_TEMPLATE = 534;
// The page container uses a different bit, 0x40000000, under the same name, so style masks cannot
// be carried over from one kind of page to the other.
constexpr uint64_t STYLE_AUTO_PAINT = 0x10000;
}   // namespace

// Made through the kernel allocator, which answers null rather than throwing.
WcObject *RcPropertyPage::CreateObject() { return new RcPropertyPage; }
WC_IMPLEMENT_RUNTIMECLASS(RcPropertyPage, WcPropertyPage, 0xFFFFu, &RcPropertyPage::CreateObject)

WC_BEGIN_MESSAGE_MAP(RcPropertyPage, WcPropertyPage)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
    WC_ON_MESSAGE(WN_WM_PAINT, OnPaintMessage)
WC_END_MESSAGE_MAP()

RcPropertyPage::RcPropertyPage() = default;
RcPropertyPage::RcPropertyPage(uint32_t templateId, uint32_t captionId) : WcPropertyPage(templateId, captionId) {}
RcPropertyPage::RcPropertyPage(const char *templateName, uint32_t captionId)
    : WcPropertyPage(templateName, captionId) {}

// Acts only if the page was activated and its window still stands; after WM_DESTROY m_created is 0
// and the widget has already been dealt with.
RcPropertyPage::~RcPropertyPage() {
    if (m_created && m_hWnd)
        if (RcApplication *app = RfApp()) app->DestroyWidgetOfWindow(this);
}

// m_created doubles as the mark of the first activation, so the font is sent once and later
// activations only notify. The sheet is told first, then the children, then the base runs and
// decides the result.
bool RcPropertyPage::OnSetActive() {
    RcResourceGuard guard;
    if (!m_created) {
        if (m_font && m_hWnd) SendMessage(WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
        m_fontApplied = 1;
        m_created = 1;
    }
    // The cast comes before the conversion to an integer because, with several base classes, the
    // WcPropertyPage part may lie at another address than this.
    RfSendGenMsgToParent(this, RFM_ID_PAGEACTIVATED, (RtMessageValue) static_cast<WcPropertyPage *>(this), 0, 0, 0);
    // The 1 marks an activation; OnSizeMessage sends the same notification with 0.
    RfSendGenMsgToChildren(this, RFM_ID_PARENTNOTIFY, 1, 0, 0, 0);
    return WcPropertyPage::OnSetActive();
}

// Codes 0 (menu or button click) and 1 (accelerator) are also forwarded to the children. For
// example, wParam 0x00010005 has high word 1 and is forwarded. The base handles the command in
// either case.
bool RcPropertyPage::OnCommand(WnWParam wParam, WnLParam lParam) {
    const int code = WN_HIWORD(wParam);
    if (code == 0 || code == 1) rcprop::commandToChildren(m_hWnd, wParam, lParam);
    return WcPropertyPage::OnCommand(wParam, lParam);
}

// The page owns itself once it has a window, so it must come from new and nobody may use the
// pointer after the window has ended.
void RcPropertyPage::PostNcDestroy() { delete this; }

// If the bit is in both masks, add wins; if it is in neither, m_autoPaint keeps its value. The
// base still gets both masks unchanged.
RtStatus RcPropertyPage::RFM_ModifyStyle(uint64_t remove, uint64_t add) {
    if ((remove | add) & STYLE_AUTO_PAINT) m_autoPaint = (add & STYLE_AUTO_PAINT) ? 1 : 0;
    return RcMsgMap::RFM_ModifyStyle(remove, add);
}

// For the two picture controls, value carries a resource id in the pointer itself and is never
// dereferenced.
RtStatus RcPropertyPage::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    if (controlId == RC_CONTROL_PAGE_IMAGE || controlId == RC_CONTROL_PAGE_ICON)
        return rcprop::setTabPicture(this, (uint32_t)(uintptr_t)value, controlId == RC_CONTROL_PAGE_ICON);
    return RcMsgMap::RFM_ModifyControl(controlId, value, flag);
}

WnResult RcPropertyPage::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    return RFM_MsgMapTranslate(wParam, lParam);
}

WnResult RcPropertyPage::OnPaintMessage(WnWParam, WnLParam) {
    if (!m_autoPaint) return Default();
    // Begin and end must stay paired even when no device context is returned: WnBeginPaint marks
    // the area as painted, without which WM_PAINT would keep coming.
    WnPaint ps{};
    WnDc dc = WnBeginPaint(m_hWnd, &ps);
    if (dc) {
        WnRect r{};
        GetClientRect(&r);
        // A system colour index plus one stands for a brush here, so there is no brush object to
        // free.
        WnFillRect(dc, &r, (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
    }
    WnEndPaint(m_hWnd, &ps);
    return 0;
}

WnResult RcPropertyPage::OnSizeMessage(WnWParam, WnLParam) {
    WnResult r = Default();
    RfSendGenMsgToChildren(this, RFM_ID_PARENTNOTIFY, 0, 0, 0, 0);
    return r;
}

// The report goes out before m_created is cleared, and clearing it keeps the destructor from
// asking for the widget's destruction again.
WnResult RcPropertyPage::OnDestroyMessage(WnWParam, WnLParam) {
    rcprop::reportDestroy(this);
    m_created = 0;
    return Default();
}

// ------------------------------------------------------------ the widget

RcWidgetPropertyPage::RcWidgetPropertyPage() : RcBaseWindow(KIND_PAGE), RcWidget(KIND_PAGE) {}

// A page that was never shown has no window, so PostNcDestroy never runs to free it; the widget
// has to.
RcWidgetPropertyPage::~RcWidgetPropertyPage() {
    rcprop::freeUnmadeWindow(this);
}

// Only the page object is made and bound here; it has no window yet and the parent argument is
// ignored. A null or empty name leaves the title untouched.
RtStatus RfCreatePropertyPage(RcBaseWindow *widget, WcWnd *, const char *name, uint64_t, uint32_t) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_PAGE);
    auto *page = new RcPropertyPage(PAGE_TEMPLATE, 0);
    if (!page) return NO_MEMORY;
    if (name && *name) page->SetTitle(name);
    widget->SetWindow(page);
    return 0;
}
