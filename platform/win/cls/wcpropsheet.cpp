// Property sheets: the sheet window with its tab control, its pages made
// from their templates as child dialogs when first shown, page changes
// through the tabs, and the modal run of a top-level sheet.
#include "wcpropsheet.h"

#include <algorithm>

namespace {

constexpr int kMargin = 7;          // around the tab control of a top-level sheet
constexpr int kButtonWidth = 75, kButtonHeight = 23, kButtonGap = 6;
// Bits taken off a page's template. The frame bits go so that the page lies flush in the tab's
// area; WS_VISIBLE goes so that the page is made hidden and is shown only when it is activated.
constexpr uint32_t kPageStylesDropped = WN_WS_POPUP | WN_WS_CAPTION | WN_WS_SYSMENU | WN_WS_THICKFRAME |
                                        WN_WS_BORDER | WN_WS_DLGFRAME | WN_WS_DISABLED | WN_WS_VISIBLE |
                                        WN_DS_MODALFRAME;

// The dialog object whose child window is being made on this thread.
WcDialog *&creatingChild() {
    // One slot per thread, handed out by reference so that callers both read and set it; a dialog
    // made on another thread can't claim this thread's object.
    static thread_local WcDialog *dialog = nullptr;
    return dialog;
}

// Takes the window over at its first message, then behaves as the
// framework's dialog procedure.
intptr_t childDlgProc(WnWindow dialog, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == WN_WM_NCCREATE) {
        // The slot is emptied before the subclassing, so a dialog window made further inside
        // doesn't claim the same object. Answering 0 leaves the message to the default handling.
        WcDialog *d = creatingChild();
        if (d && !WcWnd::FromHandlePermanent(dialog)) {
            creatingChild() = nullptr;
            d->SubclassWindow(dialog);
        }
        return 0;
    }
    return WcDlgProc(dialog, message, wParam, lParam);
}

const char *sheetClass() {
    // Registered at the first call only; later sheets share the name. The system colour is passed
    // as its index plus one, the form window classes take instead of a real brush.
    static const char *name = WcRegisterWndClass(WN_CS_DBLCLKS, nullptr,
                                                 (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1), nullptr);
    return name;
}

// Id 0 skips the lookup and gives an empty string; the buffer holds at most 511 characters and the
// terminator.
WcString loadText(uint32_t id) {
    char text[512] = {};
    if (id) WnLoadString(nullptr, id, text, (int)sizeof text);
    return WcString(text);
}

}   // namespace

// Makes the window for a dialog object that has none yet. The object travels through
// creatingChild, and childDlgProc ties it to the window at WM_NCCREATE, so the object's own
// handlers already see the messages that follow during creation.
bool WcCreateChildDialog(WcDialog *dialog, const WnDialogTemplate *dialogTemplate, WnWindow parent) {
    if (!dialog || dialog->m_hWnd || !dialogTemplate || !parent || !WnIsWindow(parent)) return false;
    // The change of style is made on a copy; the template passed in stays as it is for its next
    // use.
    WnDialogTemplate t = *dialogTemplate;
    t.style = (t.style & ~WN_WS_POPUP) | WN_WS_CHILD;
    // Creations can nest: a handler running inside one may make another child dialog. The slot's
    // former value is kept and put back, so the outer creation still finds its own object.
    WcDialog *outer = creatingChild();
    creatingChild() = dialog;
    WnWindow made = WnCreateDialogIndirectParam(nullptr, &t, parent, childDlgProc, 0);
    if (creatingChild() == dialog) creatingChild() = nullptr;
    creatingChild() = outer;
    // A window alone is not enough: the object must have taken over this very window and still
    // hold it.
    return made && dialog->m_hWnd == made;
}

// ---------------------------------------------------------- WcPropertyPage

WC_IMPLEMENT_DYNCREATE(WcPropertyPage, WcDialog)

WcPropertyPage::WcPropertyPage() : m_psp{0, 0, nullptr}, m_pSheet(nullptr) {}

WcPropertyPage::WcPropertyPage(uint32_t templateId, uint32_t captionId)
    : WcDialog(templateId), m_psp{0, templateId, nullptr}, m_pSheet(nullptr) {
    if (captionId) SetTitle(loadText(captionId));
}

// The template field carries either a number or, as here, the address of a name. Only the address
// is kept, so the string must stay valid as long as the page may look its template up.
WcPropertyPage::WcPropertyPage(const char *templateName, uint32_t captionId)
    : m_psp{0, (uintptr_t)templateName, nullptr}, m_pSheet(nullptr) {
    if (captionId) SetTitle(loadText(captionId));
}

// A page may go before its sheet: it takes itself out, with its tab and window. When the sheet
// went first, its destructor has cleared m_pSheet and nothing is done here.
WcPropertyPage::~WcPropertyPage() {
    if (m_pSheet) m_pSheet->RemovePage(this);
}

// pszTitle points into m_strCaption, so it has to be set again after each change of the string.
// insertTab reads the title when the tab is made; a later change here does not touch the tab.
void WcPropertyPage::SetTitle(const char *title) {
    m_strCaption = title ? title : "";
    m_psp.pszTitle = m_strCaption;
    m_psp.dwFlags |= WC_PSP_USETITLE;
}

// A title set by flag and pointer wins over the template's caption; with neither, the tab text is
// empty.
WcString WcPropertyPage::GetTabText() const {
    if ((m_psp.dwFlags & WC_PSP_USETITLE) && m_psp.pszTitle) return WcString(m_psp.pszTitle);
    const WnDialogTemplate *t = m_psp.pszTemplate ? WnFindDialogTemplate(nullptr, m_psp.pszTemplate) : nullptr;
    return WcString(t && t->caption ? t->caption : "");
}

bool WcPropertyPage::OnSetActive() { return true; }

// Answering false holds the page: SetActivePage, a click on another tab and the modal OK all stop
// on it.
bool WcPropertyPage::OnKillActive() { return UpdateData(true); }

void WcPropertyPage::OnOK() {}

void WcPropertyPage::OnCancel() {}

// OK and Cancel raised inside a page belong to the whole sheet, so they are sent on to its
// OnCommand while it has a window. The high word 0 limits this to clicks and commands; other
// notifications take the usual way.
bool WcPropertyPage::OnCommand(WnWParam wParam, WnLParam lParam) {
    const uint32_t id = WN_LOWORD(wParam);
    if (WN_HIWORD(wParam) == 0 && (id == WN_IDOK || id == WN_IDCANCEL) && m_pSheet && m_pSheet->m_hWnd) {
        m_pSheet->SendMessage(WN_WM_COMMAND, wParam, lParam);
        return true;
    }
    return WcDialog::OnCommand(wParam, lParam);
}

// --------------------------------------------------------- WcPropertySheet

WC_IMPLEMENT_DYNAMIC(WcPropertySheet, WcWnd)

WC_BEGIN_MESSAGE_MAP(WcPropertySheet, WcWnd)
    WC_ON_MESSAGE(WC_PSM_GETTABCONTROL, OnGetTabControlMessage)
    WC_ON_MESSAGE(WC_PSM_SETCURSEL, OnSetCurSelMessage)
    WC_ON_MESSAGE(WC_PSM_GETCURRENTPAGEHWND, OnGetCurrentPageMessage)
    WC_ON_MESSAGE(WN_WM_CLOSE, OnSheetCloseMessage)
    WC_ON_MESSAGE(WN_WM_DESTROY, OnSheetDestroyMessage)
WC_END_MESSAGE_MAP()

WcPropertySheet::WcPropertySheet()
    : m_pParentWnd(nullptr), m_nStartPage(0), m_tab(nullptr), m_activePage(-1), m_modal(false), m_dying(false) {}

WcPropertySheet::WcPropertySheet(uint32_t captionId, WcWnd *parent, uint32_t selectPage)
    : m_strCaption(loadText(captionId)), m_pParentWnd(parent), m_nStartPage(selectPage), m_tab(nullptr),
      m_activePage(-1), m_modal(false), m_dying(false) {}

WcPropertySheet::WcPropertySheet(const char *caption, WcWnd *parent, uint32_t selectPage)
    : m_strCaption(caption ? caption : ""), m_pParentWnd(parent), m_nStartPage(selectPage), m_tab(nullptr),
      m_activePage(-1), m_modal(false), m_dying(false) {}

WcPropertySheet::~WcPropertySheet() {
    // The sheet does not own its pages. Clearing their back pointers keeps a page that lives
    // longer from calling into the destroyed sheet.
    for (WcPropertyPage *p : m_pages) p->m_pSheet = nullptr;
    m_pages.clear();
}

bool WcPropertySheet::AddPage(WcPropertyPage *page) {
    // A page is in one sheet at a time, and once; null is refused too.
    if (!page || page->m_pSheet || GetPageIndex(page) >= 0) return false;
    m_pages.push_back(page);
    page->m_pSheet = this;
    // Without a window the page only joins the list, and makeWindow inserts its tab later.
    if (m_hWnd && m_tab) {
        insertTab((int)m_pages.size() - 1);
        // The first page of a live sheet becomes its active page.
        if (m_activePage < 0) SetActivePage(0);
    }
    return true;
}

void WcPropertySheet::RemovePage(WcPropertyPage *page) {
    const int index = GetPageIndex(page);
    if (index >= 0) RemovePage(index);
}

void WcPropertySheet::RemovePage(int index) {
    if (index < 0 || index >= (int)m_pages.size()) return;
    WcPropertyPage *page = m_pages[(size_t)index];
    const bool wasActive = index == m_activePage;
    // The active index follows the pages: with page 2 active, removing page 0 makes it 1. Removing
    // the active page sets -1, so the SetActivePage below does not ask the removed page for leave.
    if (m_activePage > index) --m_activePage;
    else if (wasActive) m_activePage = -1;
    m_pages.erase(m_pages.begin() + index);
    // The page is unlinked before its window is destroyed; if it is deleted along the way, its
    // destructor finds no sheet and does not come back here.
    page->m_pSheet = nullptr;
    if (m_tab && WnIsWindow(m_tab)) WnSendMessage(m_tab, WN_TCM_DELETEITEM, (WnWParam)index, 0);
    if (page->m_hWnd) page->DestroyWindow();
    // The page that moved into the gap becomes active, or the last one: removing page 2 of three
    // gives min(2, 1) = 1. Otherwise the tab is told the active index again, since the deletion
    // may have shifted it.
    if (wasActive && m_hWnd && !m_dying && !m_pages.empty()) SetActivePage(std::min(index, (int)m_pages.size() - 1));
    else if (m_tab && m_activePage >= 0) WnSendMessage(m_tab, WN_TCM_SETCURSEL, (WnWParam)m_activePage, 0);
}

WcPropertyPage *WcPropertySheet::GetPage(int index) const {
    return index >= 0 && index < (int)m_pages.size() ? m_pages[(size_t)index] : nullptr;
}

int WcPropertySheet::GetPageIndex(WcPropertyPage *page) const {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return page && it != m_pages.end() ? (int)(it - m_pages.begin()) : -1;
}

int WcPropertySheet::GetPageCount() const { return (int)m_pages.size(); }

WcPropertyPage *WcPropertySheet::GetActivePage() const { return m_hWnd ? GetPage(m_activePage) : nullptr; }

// Before the window exists this is the page to start with; afterwards it is the active one, or -1
// when there is none.
int WcPropertySheet::GetActiveIndex() const { return m_hWnd ? m_activePage : (int)m_nStartPage; }

// A null page or one of another sheet has index -1, which the other overload refuses.
bool WcPropertySheet::SetActivePage(WcPropertyPage *page) { return SetActivePage(GetPageIndex(page)); }

// Switches in a fixed order: the old page must agree, the new page's window is made and placed,
// the index is set, and only then is the page told and shown. A failure before the index changes
// leaves the old page active and visible.
bool WcPropertySheet::SetActivePage(int index) {
    WcPropertyPage *page = GetPage(index);
    if (!page) return false;
    // With no window yet, the index is only remembered for makeWindow.
    if (!m_hWnd) {
        m_nStartPage = (uint32_t)index;
        return true;
    }
    if (m_dying) return false;
    WcPropertyPage *old = GetPage(m_activePage);
    if (old == page && page->m_hWnd) {
        // Made active again: the page hears it.
        page->OnSetActive();
        return true;
    }
    if (old && old->m_hWnd && !old->OnKillActive()) {
        // The tab may already show the other selection, so it is put back to the page that refused
        // to go.
        if (m_tab) WnSendMessage(m_tab, WN_TCM_SETCURSEL, (WnWParam)m_activePage, 0);
        return false;
    }
    if (!page->m_hWnd && !createPageWindow(page)) return false;
    const WnRect r = pageRect();
    page->SetWindowPos(WN_HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, WN_SWP_NOACTIVATE);
    // Set before OnSetActive, so a handler that asks for the active page gets the new one.
    m_activePage = index;
    if (m_tab) WnSendMessage(m_tab, WN_TCM_SETCURSEL, (WnWParam)index, 0);
    page->OnSetActive();
    // The handler may have destroyed the window, hence the new test. The old page is hidden after
    // the new one is shown, so the tab's area is not left empty in between.
    if (page->m_hWnd) page->ShowWindow(WN_SW_SHOW);
    if (old && old != page && old->m_hWnd) old->ShowWindow(WN_SW_HIDE);
    return true;
}

WcWnd *WcPropertySheet::GetTabControl() const {
    if (!m_hWnd) return nullptr;
    return WcWnd::FromHandle(reinterpret_cast<WnWindow>(SendMessage(WC_PSM_GETTABCONTROL, 0, 0)));
}

void WcPropertySheet::SetTitle(const char *caption) {
    m_strCaption = caption ? caption : "";
    if (m_hWnd) SetWindowText(m_strCaption);
}

// The tab's display area in the sheet's client coordinates. The tab answers in screen coordinates,
// so both corners are converted. A tab too small for its strip gives no negative size: top 24 with
// bottom 15 becomes bottom 24, height 0.
WnRect WcPropertySheet::pageRect() const {
    WnRect r{0, 0, 0, 0};
    if (!m_tab || !WnIsWindow(m_tab)) return r;
    WnGetWindowRect(m_tab, &r);
    WnSendMessage(m_tab, WN_TCM_ADJUSTRECT, 0, (WnLParam)&r);
    WnPoint a{r.left, r.top}, b{r.right, r.bottom};
    WnScreenToClient(m_hWnd, &a);
    WnScreenToClient(m_hWnd, &b);
    return WnRect{a.x, a.y, std::max(a.x, b.x), std::max(a.y, b.y)};
}

bool WcPropertySheet::createPageWindow(WcPropertyPage *page) {
    const WnDialogTemplate *t = page->m_psp.pszTemplate ? WnFindDialogTemplate(nullptr, page->m_psp.pszTemplate)
                                                        : nullptr;
    if (!t) return false;
    WnDialogTemplate pageTemplate = *t;
    // DS_CONTROL and the control-parent style let the keyboard move between the page's controls
    // and the sheet's as in one dialog. The position is zeroed because activation places the page.
    pageTemplate.style = (pageTemplate.style & ~kPageStylesDropped) | WN_WS_CHILD | WN_DS_CONTROL;
    pageTemplate.exStyle |= WN_WS_EX_CONTROLPARENT;
    pageTemplate.x = pageTemplate.y = 0;
    return WcCreateChildDialog(page, &pageTemplate, m_hWnd);
}

// Tab index and position in m_pages must stay equal, as the two are used for each other
// throughout. The local string has to live until the send returns; the cast only suits the item's
// non-const field.
void WcPropertySheet::insertTab(int index) {
    WcString text = m_pages[(size_t)index]->GetTabText();
    WnTcItem item{};
    item.mask = WN_TCIF_TEXT;
    item.pszText = const_cast<char *>((const char *)text);
    item.iImage = -1;
    WnSendMessage(m_tab, WN_TCM_INSERTITEM, (WnWParam)index, (WnLParam)&item);
}

void WcPropertySheet::layOut(bool buttons) {
    WnRect client{};
    GetClientRect(&client);
    const int margin = buttons ? kMargin : 0;
    // With buttons and a client area of 400 by 300, bottom is 300 - 7 - 23 - 7 = 263, so the tab
    // is 386 wide and 256 high. Without buttons it fills the client area.
    const int bottom = buttons ? client.bottom - kMargin - kButtonHeight - kMargin : client.bottom;
    WnSetWindowPos(m_tab, nullptr, margin, margin, std::max(0, client.right - 2 * margin),
                   std::max(0, bottom - margin), WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    if (buttons) {
        const int y = client.bottom - kMargin - kButtonHeight;
        int x = client.right - kMargin - kButtonWidth;
        // Placed from the right edge inwards, so Cancel comes first: in a client area 400 wide it
        // stands at x = 318 and OK at 318 - 81 = 237.
        for (int id : {WN_IDCANCEL, WN_IDOK}) {
            if (WnWindow b = WnGetDlgItem(m_hWnd, id))
                WnSetWindowPos(b, nullptr, x, y, kButtonWidth, kButtonHeight, WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
            x -= kButtonWidth + kButtonGap;
        }
    }
    // While makeWindow is laying out, no page is active yet and this does nothing; SetActivePage
    // then places the start page.
    if (WcPropertyPage *page = GetPage(m_activePage))
        if (page->m_hWnd) {
            const WnRect r = pageRect();
            page->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, true);
        }
}

// Builds the sheet hidden and without size: frame, tab control, buttons if asked for, tabs, then
// the size from the pages' templates, the layout and the start page. It is shown last, so the
// steps before are not seen.
bool WcPropertySheet::makeWindow(WnWindow parent, uint32_t style, uint32_t exStyle, bool buttons) {
    if (m_hWnd) return false;
    m_dying = false;
    if (!CreateEx(exStyle | WN_WS_EX_CONTROLPARENT, sheetClass(), m_strCaption, style & ~WN_WS_VISIBLE, 0, 0, 0, 0,
                  parent, 0))
        return false;
    m_tab = WnCreateWindow(0, WN_WC_TABCONTROL, "",
                           WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_CLIPSIBLINGS | WN_WS_TABSTOP | WN_TCS_MULTILINE, 0, 0,
                           0, 0, m_hWnd, (void *)(uintptr_t)WC_IDC_SHEET_TAB, nullptr, nullptr);
    if (!m_tab) {
        DestroyWindow();
        return false;
    }
    if (buttons) {
        WnCreateWindow(0, "Button", "OK", WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_BS_DEFPUSHBUTTON, 0, 0, 0,
                       0, m_hWnd, (void *)(uintptr_t)WN_IDOK, nullptr, nullptr);
        WnCreateWindow(0, "Button", "Cancel", WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_TABSTOP | WN_BS_PUSHBUTTON, 0, 0, 0,
                       0, m_hWnd, (void *)(uintptr_t)WN_IDCANCEL, nullptr, nullptr);
    }
    for (int i = 0; i < (int)m_pages.size(); ++i) insertTab(i);
    m_activePage = -1;
    // The start page's window first: its dialog units size every page.
    const int start = m_pages.empty() ? -1 : std::min((int)m_nStartPage, (int)m_pages.size() - 1);
    WcPropertyPage *first = GetPage(start);
    if (first && !createPageWindow(first)) first = nullptr;
    if (first) {
        // The tab gets the page's font before it is asked for its size, because the height of the
        // strip depends on it.
        WnResult font = first->SendMessage(WN_WM_GETFONT, 0, 0);
        if (font) WnSendMessage(m_tab, WN_WM_SETFONT, (WnWParam)font, 0);
        WnRect need{0, 0, 0, 0};
        for (WcPropertyPage *p : m_pages) {
            const WnDialogTemplate *t =
                p->m_psp.pszTemplate ? WnFindDialogTemplate(nullptr, p->m_psp.pszTemplate) : nullptr;
            if (!t) continue;
            // Template sizes are in dialog units, which depend on the dialog's font: with base
            // units of 8 and 16, 200 by 100 units become 400 by 200 pixels. The largest width and
            // height are kept, so each page with a template fits.
            WnRect r{0, 0, t->cx, t->cy};
            WnMapDialogRect(first->m_hWnd, &r);
            need.right = std::max(need.right, r.right);
            need.bottom = std::max(need.bottom, r.bottom);
        }
        // With 1 the tab goes the other way, from the display area to its whole window. Left and
        // top may become negative, so the size is taken as a difference.
        WnSendMessage(m_tab, WN_TCM_ADJUSTRECT, 1, (WnLParam)&need);
        int w = need.right - need.left, h = need.bottom - need.top;
        if (buttons) {
            w += 2 * kMargin;
            // Three margins: above the tab, between tab and buttons, and below the buttons. A 400
            // by 300 tab needs a client area of 414 by 344, from which layOut arrives at 400 by
            // 300 again.
            h += 3 * kMargin + kButtonHeight;
        }
        WnRect outer{0, 0, w, h};
        WnAdjustWindowRect(&outer, GetStyle(), 0);
        SetWindowPos(nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                     WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    }
    layOut(buttons);
    // The start page's window already exists and no page is active, so this only places, announces
    // and shows it.
    if (first) SetActivePage(start);
    // OnSetActive may have destroyed the sheet, and OnInitDialog may do the same; the window is
    // tested after each.
    if (!m_hWnd) return false;
    OnInitDialog();
    if (m_hWnd && (style & WN_WS_VISIBLE)) ShowWindow(WN_SW_SHOW);
    return m_hWnd != nullptr;
}

bool WcPropertySheet::Create(WcWnd *parent, uint32_t style, uint32_t exStyle) {
    if (style == (uint32_t)-1)
        style = WN_WS_POPUP | WN_WS_CAPTION | WN_WS_SYSMENU | WN_DS_MODALFRAME | WN_WS_VISIBLE;
    if (!parent) parent = m_pParentWnd;
    m_pParentWnd = parent;
    m_modal = false;
    WnWindow h = WcGetSafeHwnd(parent);
    // A top-level sheet gets an owner found from the parent, which may be none; a child sheet
    // cannot do without a parent window.
    if (!(style & WN_WS_CHILD)) h = WcGetSafeHwnd(GetSafeOwner(parent));
    else if (!h) return false;
    return makeWindow(h, style, exStyle, false);
}

// Answers the id that ended the loop, or -1 when the sheet already has a window or can't be made.
intptr_t WcPropertySheet::DoModal() {
    if (m_hWnd) return -1;
    WcWnd *owner = GetSafeOwner(m_pParentWnd);
    WnWindow ownerWindow = WcGetSafeHwnd(owner);
    // Set before the window is made, so that handlers running during creation already see a modal
    // sheet.
    m_modal = true;
    if (!makeWindow(ownerWindow, WN_WS_POPUP | WN_WS_CAPTION | WN_WS_SYSMENU | WN_DS_MODALFRAME, 0, true)) {
        m_modal = false;
        return -1;
    }
    // An owner that was already disabled, say by another modal window, is not enabled again at the
    // end.
    const bool ownerEnabled = ownerWindow && WnIsWindowEnabled(ownerWindow);
    if (ownerEnabled) WnEnableWindow(ownerWindow, 0);
    ShowWindow(WN_SW_SHOW);
    const intptr_t result = RunModalLoop(0);
    // Enabled before the sheet is destroyed: a disabled window can't be activated, and the
    // activation would pass to some other window.
    if (ownerEnabled) WnEnableWindow(ownerWindow, 1);
    if (m_hWnd) DestroyWindow();
    m_modal = false;
    return result;
}

bool WcPropertySheet::OnInitDialog() { return true; }

bool WcPropertySheet::OnCommand(WnWParam wParam, WnLParam lParam) {
    const uint32_t id = WN_LOWORD(wParam);
    if (WN_HIWORD(wParam) == 0 && m_modal && (id == WN_IDOK || id == WN_IDCANCEL)) {
        if (id == WN_IDOK) {
            WcPropertyPage *active = GetActivePage();
            // Only the active page is asked, as the others agreed when they were left. If it
            // refuses, the sheet stays open and no page gets OnOK.
            if (active && active->m_hWnd && !active->OnKillActive()) return true;
            for (WcPropertyPage *p : m_pages)
                if (p->m_hWnd) p->OnOK();
        } else {
            for (WcPropertyPage *p : m_pages)
                if (p->m_hWnd) p->OnCancel();
        }
        EndModalLoop(id);
        return true;
    }
    return WcWnd::OnCommand(wParam, lParam);
}

bool WcPropertySheet::OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) {
    const auto *header = reinterpret_cast<const WnNmHdr *>(lParam);
    if (header && m_tab && header->hwndFrom == m_tab) {
        // Tab notification codes are negative numbers in an unsigned field, hence the signed
        // comparison.
        if ((int32_t)header->code == WN_TCN_SELCHANGING) {
            if (result) *result = OnTabSelChanging();
            return true;
        }
        if ((int32_t)header->code == WN_TCN_SELCHANGE) {
            OnTabSelChange();
            if (result) *result = 0;
            return true;
        }
    }
    return WcWnd::OnNotify(wParam, lParam, result);
}

WnResult WcPropertySheet::OnTabSelChanging() {
    WcPropertyPage *active = GetActivePage();
    // Answering 1 makes the tab keep its selection, so no SELCHANGE follows.
    return active && active->m_hWnd && !active->OnKillActive() ? 1 : 0;
}

// Here the tab has already moved, so the page is switched to match it. SetActivePage would ask the
// old page a second time, which is why its steps are repeated without that question.
void WcPropertySheet::OnTabSelChange() {
    const int index = m_tab ? (int)WnSendMessage(m_tab, WN_TCM_GETCURSEL, 0, 0) : -1;
    if (index < 0 || index == m_activePage) return;
    // The active page agreed to go when the tab asked (TCN_SELCHANGING).
    WcPropertyPage *old = GetPage(m_activePage);
    WcPropertyPage *page = GetPage(index);
    if (!page || (!page->m_hWnd && !createPageWindow(page))) {
        // The new page can't be shown, so the tab goes back to the page still active.
        WnSendMessage(m_tab, WN_TCM_SETCURSEL, (WnWParam)m_activePage, 0);
        return;
    }
    const WnRect r = pageRect();
    page->SetWindowPos(WN_HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, WN_SWP_NOACTIVATE);
    m_activePage = index;
    page->OnSetActive();
    if (page->m_hWnd) page->ShowWindow(WN_SW_SHOW);
    if (old && old != page && old->m_hWnd) old->ShowWindow(WN_SW_HIDE);
}

WnResult WcPropertySheet::OnGetTabControlMessage(WnWParam, WnLParam) { return (WnResult)m_tab; }

WnResult WcPropertySheet::OnSetCurSelMessage(WnWParam wParam, WnLParam lParam) {
    // With -1 the page is named by its window in lParam, otherwise wParam is the index. A window
    // that is no page gives null, which ends as answer 0.
    if ((intptr_t)wParam == -1) {
        auto *page = dynamic_cast<WcPropertyPage *>(WcWnd::FromHandlePermanent(reinterpret_cast<WnWindow>(lParam)));
        return SetActivePage(page) ? 1 : 0;
    }
    return SetActivePage((int)wParam) ? 1 : 0;
}

WnResult WcPropertySheet::OnGetCurrentPageMessage(WnWParam, WnLParam) {
    WcPropertyPage *page = GetActivePage();
    return (WnResult)(page ? page->m_hWnd : nullptr);
}

WnResult WcPropertySheet::OnSheetCloseMessage(WnWParam wParam, WnLParam lParam) {
    // Closing a modal sheet counts as Cancel: the pages hear OnCancel and the loop ends, after
    // which DoModal destroys the window. The default handling would destroy it at once.
    if (m_modal) {
        SendMessage(WN_WM_COMMAND, WN_IDCANCEL, 0);
        return 0;
    }
    return DefWindowProc(WN_WM_CLOSE, wParam, lParam);
}

WnResult WcPropertySheet::OnSheetDestroyMessage(WnWParam wParam, WnLParam lParam) {
    // From here SetActivePage refuses and RemovePage activates no successor, so no page window is
    // made in a sheet that is going. makeWindow clears the flag for the next run.
    m_dying = true;
    return DefWindowProc(WN_WM_DESTROY, wParam, lParam);
}
