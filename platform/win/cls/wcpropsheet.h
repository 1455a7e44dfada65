// Property sheets and property pages over the window layer's tab control.
//
// A WcPropertySheet is a window holding a tab control ("SysTabControl32",
// one tab per page) and at most one page window at a time, in the tab
// control's display area. Pages are WcPropertyPage objects (dialogs made
// from a template) that stay their owner's: AddPage only records them. A
// page's window is made from its template as a child dialog of the sheet
// when the page is first shown, and it is destroyed with the sheet (or by
// RemovePage).
//
// The sheet's window comes three ways:
// - Create(parent, style, exStyle) with WS_CHILD in the style: a child of
//   parent (a sheet on a page of another sheet nests);
// - Create without WS_CHILD: a modeless top-level sheet owned by parent's
//   top-level window;
// - DoModal: a top-level sheet with OK and Cancel buttons in a modal loop
//   (the owner takes no input meanwhile); OK asks the active page to let go
//   (OnKillActive) and then tells every made page OnOK, Cancel tells them
//   OnCancel; the answer is WN_IDOK or WN_IDCANCEL, -1 when the sheet could
//   not be made. The window is gone when DoModal returns.
// Every sheet window has WS_EX_CONTROLPARENT. The sheet is sized to its
// largest page (its template in the first page's dialog units), the start
// page is shown, and then OnInitDialog runs before a WS_VISIBLE sheet is
// shown.
//
// SetActivePage of the active page tells it OnSetActive again.
// Changing the page (SetActivePage, or a tab clicked: TCN_SELCHANGING and
// TCN_SELCHANGE from the tab control): the active page's OnKillActive may
// refuse (false); then the new page is made if need be, becomes the active
// one, gets OnSetActive and is shown, and the old one is hidden.
#ifndef QUARN_PLATFORM_WIN_CLS_WCPROPSHEET_H
#define QUARN_PLATFORM_WIN_CLS_WCPROPSHEET_H

#include <vector>

#include "wcdialog.h"

// Sheet messages: PSM_GETTABCONTROL answers the tab control's window,
// PSM_SETCURSEL (wParam index, or lParam a page window when wParam is -1)
// makes a page active, PSM_GETCURRENTPAGEHWND answers the active page's
// window.
enum : uint32_t {
    WC_PSM_SETCURSEL = 0x0465,
    WC_PSM_GETTABCONTROL = 0x0474,
    WC_PSM_GETCURRENTPAGEHWND = 0x0476,
};
// Page header flag: the page's tab shows pszTitle instead of the template's
// caption.
enum : uint32_t { WC_PSP_USETITLE = 0x0008 };
// The id of a sheet's tab control.
enum : uint32_t { WC_IDC_SHEET_TAB = 0x3020 };

class WcPropertySheet;

// What the sheet reads of a page: its template (a resource id, or a name
// pointer), its flags and its tab title.
struct WcPropSheetPageHeader {
    uint32_t dwFlags;
    uintptr_t pszTemplate;
    const char *pszTitle;
};

class WC_API WcPropertyPage : public WcDialog {
    WC_DECLARE_DYNCREATE(WcPropertyPage)
public:
    WcPropertyPage();
    // The caption id (0: none) names a string resource used as the tab
    // title (PSP_USETITLE).
    explicit WcPropertyPage(uint32_t templateId, uint32_t captionId = 0);
    explicit WcPropertyPage(const char *templateName, uint32_t captionId = 0);
    ~WcPropertyPage() override;

    // The tab title (PSP_USETITLE is set).
    void SetTitle(const char *title);
    // The text on the page's tab: the title with PSP_USETITLE, else the
    // template's caption.
    WcString GetTabText() const;
    // The sheet the page was added to (null before AddPage or after
    // RemovePage).
    WcPropertySheet *GetSheet() const { return m_pSheet; }

    // The page became the active one; false keeps nothing from happening
    // here (the page is shown anyway). Default: true.
    virtual bool OnSetActive();
    // The page is about to stop being the active one; false refuses.
    // Default: the controls are read back (UpdateData(true)).
    virtual bool OnKillActive();
    // The sheet's OK and Cancel (modal sheets) after the active page let go:
    // nothing by default (the page stays until its sheet goes).
    void OnOK() override;
    void OnCancel() override;
    // IDOK and IDCANCEL of the page's own controls go to the sheet.
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;

    WcPropSheetPageHeader m_psp;

protected:
    WcString m_strCaption;

private:
    friend class WcPropertySheet;
    WcPropertySheet *m_pSheet;
};

class WC_API WcPropertySheet : public WcWnd {
    WC_DECLARE_DYNAMIC(WcPropertySheet)
public:
    WcPropertySheet();
    // The caption from a string resource (0: none) or a text; the parent is
    // used by Create without one and by DoModal; the start page is shown
    // first.
    explicit WcPropertySheet(uint32_t captionId, WcWnd *parent = nullptr, uint32_t selectPage = 0);
    explicit WcPropertySheet(const char *caption, WcWnd *parent = nullptr, uint32_t selectPage = 0);
    ~WcPropertySheet() override;

    // Pages: AddPage appends (a page already in the sheet, or null, is
    // refused with false); on a live sheet its tab appears at once.
    bool AddPage(WcPropertyPage *page);
    // Takes the page out (its window, when made, is destroyed); another
    // page becomes active when it was the active one.
    void RemovePage(int index);
    void RemovePage(WcPropertyPage *page);
    WcPropertyPage *GetPage(int index) const;   // null outside the range
    int GetPageIndex(WcPropertyPage *page) const;   // -1 when not held
    int GetPageCount() const;
    WcPropertyPage *GetActivePage() const;   // null without window or page
    int GetActiveIndex() const;
    bool SetActivePage(int index);
    bool SetActivePage(WcPropertyPage *page);
    // The tab control (PSM_GETTABCONTROL's answer as a window object), null
    // without window.
    WcWnd *GetTabControl() const;
    void SetTitle(const char *caption);

    using WcWnd::Create;
    // style (uint32_t)-1: a modeless top-level sheet with caption, system
    // menu and WS_VISIBLE. False when the window cannot be made.
    virtual bool Create(WcWnd *parent = nullptr, uint32_t style = (uint32_t)-1, uint32_t exStyle = 0);
    virtual intptr_t DoModal();
    // Runs once the tab control and the start page exist, before the sheet
    // is shown. Default: true.
    virtual bool OnInitDialog();

    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    bool OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) override;
    // The tab control's answer to TCN_SELCHANGING: non-zero keeps the tab.
    WnResult OnTabSelChanging();
    // The tab control moved to another tab (TCN_SELCHANGE).
    void OnTabSelChange();

    WnResult OnGetTabControlMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSetCurSelMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnGetCurrentPageMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSheetCloseMessage(WnWParam wParam, WnLParam lParam);
    // From WM_DESTROY on the sheet makes no more page windows.
    WnResult OnSheetDestroyMessage(WnWParam wParam, WnLParam lParam);

    WC_DECLARE_MESSAGE_MAP()

    WcString m_strCaption;
    WcWnd *m_pParentWnd;
    uint32_t m_nStartPage;

protected:
    // The display area of the tab control in the sheet's client
    // coordinates.
    WnRect pageRect() const;
    // Makes the page's window (hidden) from its template; false when it
    // cannot be made.
    bool createPageWindow(WcPropertyPage *page);

    std::vector<WcPropertyPage *> m_pages;
    WnWindow m_tab;
    int m_activePage;
    bool m_modal;
    bool m_dying;

private:
    // The sheet's window (hidden) with its tab control, tabs and start page,
    // sized to the largest page.
    bool makeWindow(WnWindow parent, uint32_t style, uint32_t exStyle, bool buttons);
    void insertTab(int index);
    void layOut(bool buttons);
};

// Makes the dialog object's window from the template as a child of parent
// (whatever the template's window styles, WS_CHILD is added and WS_POPUP
// dropped); like WcDialog::Create the object receives the window's messages
// from its first one on and OnInitDialog runs. False when the object has a
// window already, the template or parent is missing, or the window cannot
// be made.
WC_API bool WcCreateChildDialog(WcDialog *dialog, const WnDialogTemplate *dialogTemplate, WnWindow parent);

#endif
