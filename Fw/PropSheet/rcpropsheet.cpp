// rcpropsheet.cpp - the window of a property-sheet widget: made with its
// first page, fitted into its parent, its tab control and active page
// placed by the framework, and the sheet widget with its create function.

#include "quarnfw/rfpropsheet.h"

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "rcpropint.h"

using rcprop::NO_MEMORY;
using rcprop::REFUSED;

namespace {
// Runs a tabbed sheet whose object exists before its window. RfCreatePropertySheet attaches a bare
// RcPropertySheet to the widget, and PostCreate makes the window for the first page and merely
// activates each later one. Layout then follows either the sheet's own size or a rectangle given
// to MovePropertyPage, which is kept until a page window exists. Button and menu messages are
// passed on to the active page's children. On destruction the sheet reports to its widget, frees
// the tab pictures and finally deletes itself.
constexpr uint32_t SHEET_STYLE = WN_WS_CHILD | WN_WS_BORDER;   // 0x40800000
constexpr uint16_t KIND_SHEET = 8;
}   // namespace

WC_BEGIN_MESSAGE_MAP(RcPropertySheet, WcPropertySheet)
    WC_ON_MESSAGE(RFM_MESSAGE, OnFrameworkMessage)
    WC_ON_MESSAGE(WN_WM_SIZE, OnSizeMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnDestroyMessage)
WC_END_MESSAGE_MAP()

RcPropertySheet::RcPropertySheet(uint32_t captionId, WcWnd *parent, uint32_t selectPage)
    : WcPropertySheet(captionId, parent, selectPage) {
    m_autoResizable = 1;
}

RcPropertySheet::RcPropertySheet(const char *caption, WcWnd *parent, uint32_t selectPage)
    : WcPropertySheet(caption, parent, selectPage) {
    m_autoResizable = 1;
}

RcPropertySheet::~RcPropertySheet() = default;

// Expects the page to be in the sheet already. The old count is the new page's index: with 2 pages
// present, the third is activated as index 2 and the count becomes 3.
RtStatus RcPropertySheet::PostCreate() {
    RcResourceGuard guard;
    if (m_pageCount > 0) {
        const int added = m_pageCount++;
        SetActivePage(added);
        return 0;
    }
    // While this is set, PostNcDestroy leaves the object alone, so a Create that fails after
    // making a window does not delete the sheet under this method.
    m_inCreate = 1;
    const bool made = Create(m_pParentWnd, SHEET_STYLE, 0);
    m_inCreate = 0;
    if (!made) return REFUSED;
    if (RcApplication *app = RfApp())
        if (RcWidget *widget = app->WidgetFromWinObject(this)) {
            app->AddWidget(widget);
            // The widget's visible bit could not show a window it did not
            // have yet.
            if (widget->GetStyle() & 1) ShowWindow(WN_SW_SHOW);
        }
    // One row of tabs.
    if (WcWnd *tab = GetTabControl()) tab->ModifyStyle(WN_TCS_MULTILINE, 0);
    m_pageCount = 1;
    return 0;
}

void RcPropertySheet::RemovePage(int index) {
    RcResourceGuard guard;
    // PostCreate takes the next index from this count, so it must follow every removal: 3 pages
    // less one leaves 2, and the next page added is activated as index 2.
    --m_pageCount;
    WcPropertySheet::RemovePage(index);
}

WcPropertyPage *RcPropertySheet::GetPage(int index) const { return WcPropertySheet::GetPage(index); }

int RcPropertySheet::GetPageIndex(WcPropertyPage *page) const { return WcPropertySheet::GetPageIndex(page); }

RtStatus RcPropertySheet::MovePropertyPage(int x, int y, int width, int height, int repaint) {
    RcResourceGuard guard;
    WcWnd *tab = GetTabControl();
    WcPropertyPage *page = GetActivePage();
    if (!tab || !page || !page->m_hWnd) {
        // Kept as x, y, width and height, unlike the corners stored once the move has been made.
        // OnResizePage tells the two forms apart by m_rectApplied and m_rectPending.
        m_pageRect[0] = x, m_pageRect[1] = y, m_pageRect[2] = width, m_pageRect[3] = height;
        m_rectPending = 1;
        return 0;
    }
    tab->MoveWindow(x, y, width, height, repaint != 0);
    // The page keeps its present top, below the tabs, and takes the other edges from the
    // arguments. With x 10, y 20, width 300, height 200 and a page top at 45, it gets the corners
    // 10, 45, 310, 220 and so a height of 175.
    WnRect now{};
    page->GetWindowRect(&now);
    WnPoint top{now.left, now.top};
    WnScreenToClient(m_hWnd, &top);
    const WnRect r{x, top.y, x + width, y + height};
    page->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, repaint != 0);
    m_pageRect[0] = r.left, m_pageRect[1] = r.top, m_pageRect[2] = r.right, m_pageRect[3] = r.bottom;
    rcprop::toFrameworkChildren(m_hWnd, RFM_ID_SETACTIVE, (RtMessageValue)m_active, 1, 1);
    m_rectApplied = 1;
    return 0;
}

// Fits the tab control and the active page to the sheet's window. It does nothing until both exist
// and the window has a size.
RtStatus RcPropertySheet::AutoResizeSheet() {
    RcResourceGuard guard;
    WcPropertyPage *page = GetActivePage();
    WcWnd *tab = GetTabControl();
    if (!page || !page->m_hWnd || !tab) return 0;
    WnRect window{};
    GetWindowRect(&window);
    const int w = window.right - window.left, h = window.bottom - window.top;
    if (w == 0 || h == 0) return 0;
    RcApplication *app = RfApp();
    const int m0 = app ? app->GetMetrics(RC_METRIC_MARGIN_X) : 3, m1 = app ? app->GetMetrics(RC_METRIC_MARGIN_Y) : 3;
    tab->MoveWindow(m0, m1, w - 2 * m0 - 5, h - 2 * m1 - 5, true);
    tab->ShowWindow(WN_SW_SHOW);
    WnRect first{};
    tab->SendMessage(WN_TCM_GETITEMRECT, 0, (WnLParam)&first);
    // The space taken by the tab row: the first tab's height plus the dialog frame metrics.
    const int t = WnGetSystemMetrics(WN_SM_CXDLGFRAME) + first.bottom - first.top + WnGetSystemMetrics(WN_SM_CYDLGFRAME);
    // The page ends where the tab control ends. For a 400 by 300 window, margins of 3 and t of 26,
    // the tab control is 389 by 289 at 3, 3 and the page 389 by 263 at 3, 29; both reach down to
    // 292.
    page->MoveWindow(m0, m1 + t, w - 2 * m0 - 5, h - 2 * m1 - t - 5, true);
    SetActivePage(page);
    return 0;
}

RtStatus RcPropertySheet::OnResizePage(WnWParam, WnLParam) {
    RcResourceGuard guard;
    if (IsAutoResizable()) return AutoResizeSheet();
    WcPropertyPage *page = GetActivePage();
    // Tested before the pending flag, which stays set after a successful move; by then the
    // rectangle holds corners and no longer a width and height.
    if (m_rectApplied) {
        if (page && page->m_hWnd)
            page->MoveWindow(m_pageRect[0], m_pageRect[1], m_pageRect[2] - m_pageRect[0], m_pageRect[3] - m_pageRect[1],
                             true);
    } else if (m_rectPending) {
        MovePropertyPage(m_pageRect[0], m_pageRect[1], m_pageRect[2], m_pageRect[3], 1);
    }
    return 0;
}

bool RcPropertySheet::OnCommand(WnWParam wParam, WnLParam lParam) {
    // Accelerator commands reach the pages and controls first.
    if (WN_HIWORD(wParam) == 1) rcprop::commandToChildren(m_hWnd, wParam, lParam);
    return WcPropertySheet::OnCommand(wParam, lParam);
}

bool RcPropertySheet::OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) {
    const auto *header = reinterpret_cast<const WnNmHdr *>(lParam);
    // Posted, not sent, so that the base class finishes handling the tab change below before the
    // message is processed.
    if (header && (int32_t)header->code == WN_TCN_SELCHANGE) PostMessage(RC_SHEET_PAGE_CHANGED, 0, 0);
    return WcPropertySheet::OnNotify(wParam, lParam, result);
}

bool RcPropertySheet::OnInitDialog() {
    RcApplication *app = RfApp();
    if (app && app->GetMetrics(RC_METRIC_NESTED_SHEETS) && m_hWnd) {
        // Of nested sheets only the innermost is the control parent.
        for (WnWindow a = WnGetParent(m_hWnd); a; a = WnGetParent(a)) {
            if (dynamic_cast<RcPropertySheet *>(WcWnd::FromHandlePermanent(a))) {
                WnSetWindowLongPtr(a, WN_GWL_EXSTYLE, WnGetWindowLongPtr(a, WN_GWL_EXSTYLE) & ~(intptr_t)WN_WS_EX_CONTROLPARENT);
                // The nearest outer sheet is enough, since a sheet further out loses the style
                // when the one inside it is initialised.
                break;
            }
        }
        WnSetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE, WnGetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE) | WN_WS_EX_CONTROLPARENT);
    }
    return WcPropertySheet::OnInitDialog();
}

// The sheet owns itself once its window is made, so it must come from new and nothing may use it
// after this call. A failed Create leaves it to the widget, whose destructor frees it through
// freeUnmadeWindow.
void RcPropertySheet::PostNcDestroy() {
    if (!m_inCreate) delete this;
}

RtStatus RcPropertySheet::RFM_SetActive(int active, int second) {
    if (m_pageCount > 0) RcMsgMap::RFM_SetActive(active, second);
    return 0;
}

RtStatus RcPropertySheet::RFM_SetFont(WcFont *font) {
    RtStatus status = RcMsgMap::RFM_SetFont(font);
    // The font goes to the tab control only; the active page is just repainted.
    if (m_pageCount > 0 && m_font && m_hWnd) {
        if (WcWnd *tab = GetTabControl()) tab->SendMessage(WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
        if (WcPropertyPage *page = GetActivePage()) page->Invalidate();
    }
    return status;
}

RtStatus RcPropertySheet::RFM_ButtonPress(RcBar *bar, uint32_t buttonId) {
    if (WcPropertyPage *page = GetActivePage())
        rcprop::toFrameworkChildren(page->m_hWnd, RFM_ID_BUTTONPRESS, (RtMessageValue)bar, buttonId, 1);
    return 0;
}

RtStatus RcPropertySheet::RFM_MenuPress(uint32_t commandId) {
    if (WcPropertyPage *page = GetActivePage())
        rcprop::toFrameworkChildren(page->m_hWnd, RFM_ID_MENUPRESS, commandId, 0, 1);
    return 0;
}

RtStatus RcPropertySheet::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    if (id != RFM_ID_PAGEACTIVATED) return RcMsgMap::RFM_GenUserMsg(id, a, b, c);
    // The first value is the page's address. A page not in this sheet gives -1 and leaves the
    // remembered index as it was.
    const int index = GetPageIndex(reinterpret_cast<WcPropertyPage *>(a));
    if (index >= 0) m_lastActivePage = index;
    return 0;
}

WnResult RcPropertySheet::OnFrameworkMessage(WnWParam wParam, WnLParam lParam) {
    return RFM_MsgMapTranslate(wParam, lParam);
}

WnResult RcPropertySheet::OnSizeMessage(WnWParam, WnLParam) {
    // Default handling comes first, so the layout works on a window that has already taken its new
    // size.
    WnResult r = Default();
    if (IsAutoResizable()) AutoResizeSheet();
    return r;
}

WnResult RcPropertySheet::OnDestroyMessage(WnWParam wParam, WnLParam lParam) {
    // The widget is told the last active page before reportDestroy, which may end the link that
    // finds it.
    if (RcApplication *app = RfApp())
        if (auto *widget = dynamic_cast<RcWidgetPropertySheet *>(app->WidgetFromWinObject(this)))
            widget->LastPageSetActiveAfterDestroy(m_lastActivePage);
    rcprop::reportDestroy(this);
    if (m_tab && WnIsWindow(m_tab)) {
        auto list = reinterpret_cast<WnImageList>(WnSendMessage(m_tab, WN_TCM_GETIMAGELIST, 0, 0));
        if (list) {
            // A tab control does not destroy its image list, so the list is detached first and
            // then freed here.
            WnSendMessage(m_tab, WN_TCM_SETIMAGELIST, 0, 0);
            WnImageList_Destroy(list);
        }
    }
    return WcPropertySheet::OnSheetDestroyMessage(wParam, lParam);
}

// ------------------------------------------------------------ the widget

RcWidgetPropertySheet::RcWidgetPropertySheet() : RcBaseWindow(KIND_SHEET), RcWidget(KIND_SHEET) {}

RcWidgetPropertySheet::~RcWidgetPropertySheet() {
    rcprop::freeUnmadeWindow(this);
}

void RcWidgetPropertySheet::LastPageSetActiveAfterDestroy(int) {}

RtStatus RcWidgetPropertySheet::SetActivePage(int index) {
    auto *sheet = dynamic_cast<RcPropertySheet *>(m_window);
    // Status 2 means there is no sheet window yet; the index is not looked at.
    if (!sheet || !sheet->m_hWnd) return 2;
    sheet->SetActivePage(index);
    return 0;
}

RtStatus RcWidgetPropertySheet::RemovePage(int index) {
    auto *sheet = dynamic_cast<RcPropertySheet *>(m_window);
    if (!sheet || !sheet->m_hWnd) return 2;
    sheet->RemovePage(index);
    return 0;
}

int RcWidgetPropertySheet::GetPageIndex(RcWidget *page) const {
    auto *sheet = dynamic_cast<RcPropertySheet *>(m_window);
    auto *p = page ? dynamic_cast<WcPropertyPage *>(page->GetWindow()) : nullptr;
    return sheet && p ? sheet->GetPageIndex(p) : -1;
}

// Makes the object alone; its window waits for PostCreate. The unnamed parameters are ignored, and
// the caption comes from the catalogue.
RtStatus RfCreatePropertySheet(RcBaseWindow *widget, WcWnd *parent, const char *, uint64_t, uint32_t) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_SHEET);
    WcString caption = rcprop::sheetCaption();
    auto *sheet = new RcPropertySheet((const char *)caption, parent, 0);
    if (!sheet) return NO_MEMORY;
    widget->SetWindow(sheet);
    return 0;
}
