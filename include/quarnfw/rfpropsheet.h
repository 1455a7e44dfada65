/*
 * rfpropsheet.h - the class-framework windows of four widget kinds and
 * their widgets: the property sheet (kind 8, RcPropertySheet), the
 * property page (kind 9, RcPropertyPage), the property-page container
 * (kind 13, RcPropertyPageContainer: a page that is also a framework
 * container with tool bars, status bar and split layout) and the dialog
 * control (kind 14, RcDialog: a child dialog made from a template).
 *
 * A sheet widget gets its RcPropertySheet object from the kind-8 create
 * function, but the sheet's window is made with its first page: pages are
 * widgets added to the sheet widget (RcWidget::AddWidget), which adds the
 * page object to the sheet and calls PostCreate. A page's window is made
 * when the sheet first shows it and is destroyed with the sheet.
 *
 * Control ids: 0x90000 (SetImageResource: a bitmap resource) and 0x90001
 * (SetIconResource: an icon resource) put a picture on the page's tab, all
 * pages of a sheet sharing the tab control's one image list; 0xE0000
 * (EnableTimer: milliseconds, 0 stops) runs the dialog control's timer.
 * Style bit 16 of a page and bit 30 of a page container fill the page with
 * the face colour.
 */
#ifndef QUARN_RFPROPSHEET_H
#define QUARN_RFPROPSHEET_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfmsg.h"
#include "quarnfw/rfwindows.h"
#include "wcpropsheet.h"

// The message a sheet posts itself when its tab control changed the page
// (nothing in the framework maps it; a derived sheet may, to OnResizePage).
#define RC_SHEET_PAGE_CHANGED 0x046Fu

enum : uint32_t {
    RFM_ID_PAGEACTIVATED = 0xC0060u,   // a page became active; value: the page (WcPropertyPage*)
    RC_CONTROL_PAGE_IMAGE = 0x90000u,
    RC_CONTROL_PAGE_ICON = 0x90001u,
    RC_CONTROL_DIALOG_TIMER = 0xE0000u,
};

class RC_API RcPropertySheet : public WcPropertySheet, public RcMsgMap {
public:
    RC_KERNEL_ALLOCATION
    // The sheet is auto-resizable (style bit 7).
    RcPropertySheet(uint32_t captionId, WcWnd *parent, uint32_t selectPage);
    RcPropertySheet(const char *caption, WcWnd *parent, uint32_t selectPage);
    ~RcPropertySheet() override;

    // A page was added: the first one makes the sheet's window (a child of
    // the parent given at construction, WS_CHILD | WS_BORDER, one row of
    // tabs) and registers the sheet's widget again (now with its window);
    // a later one becomes the active page. 0x40000002 when the window
    // cannot be made.
    RtStatus PostCreate();
    void RemovePage(int index);
    WcPropertyPage *GetPage(int index) const;
    int GetPageIndex(WcPropertyPage *page) const;
    // Tab control and active page moved to the rectangle (the page keeps
    // its top edge); kept for OnResizePage while the sheet has no tab
    // control or active page. 0.
    RtStatus MovePropertyPage(int x, int y, int width, int height, int repaint);
    // Tab control and active page fitted into the sheet's window with the
    // application's margins (metrics 0 and 1); nothing for a sheet without
    // active page, tab control or size. 0.
    RtStatus AutoResizeSheet();
    // Auto-resizable: AutoResizeSheet; else the rectangle MovePropertyPage
    // applied or kept. 0.
    RtStatus OnResizePage(WnWParam wParam, WnLParam lParam);

    int GetLastActivePage() const { return m_lastActivePage; }
    int GetPostedPageCount() const { return m_pageCount; }

    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    bool OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) override;
    bool OnInitDialog() override;
    void PostNcDestroy() override;

    WcWnd *Window() override { return this; }
    RtStatus RFM_SetActive(int active, int second) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    RtStatus RFM_ButtonPress(RcBar *bar, uint32_t buttonId) override;
    RtStatus RFM_MenuPress(uint32_t commandId) override;
    RtStatus RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) override;

    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    // While set, the end of the window leaves the object to its creator.
    void SetInCreate(int on) { m_inCreate = on; }

protected:
    int m_lastActivePage = 0;
    int m_pageCount = 0;
    int m_pageRect[4] = {0, 0, 0, 0};   // pending: x, y, w, h; applied: l, t, r, b
    int m_rectApplied = 0;
    int m_rectPending = 0;
    int m_inCreate = 0;
};

class RC_API RcPropertyPage : public WcPropertyPage, public RcMsgMap {
    WC_DECLARE_DYNCREATE(RcPropertyPage)
public:
    RC_KERNEL_ALLOCATION
    RcPropertyPage();
    RcPropertyPage(uint32_t templateId, uint32_t captionId);
    RcPropertyPage(const char *templateName, uint32_t captionId);
    // A page destroyed while created has its widget destroyed.
    ~RcPropertyPage() override;

    // First activation: the message map's font; every activation: 0xC0060
    // to the parent, RFM_ParentNotify type 1 to the children.
    bool OnSetActive() override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    void PostNcDestroy() override;

    int IsCreated() const { return m_created; }
    int IsAutoPaint() const { return m_autoPaint; }

    WcWnd *Window() override { return this; }
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;

    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnPaintMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    int m_created = 0;
    int m_fontApplied = 0;
    int m_autoPaint = 0;
};

class RC_API RcPropertyPageContainer : public WcPropertyPage, public RcBaseWnd {
    WC_DECLARE_DYNCREATE(RcPropertyPageContainer)
public:
    RC_KERNEL_ALLOCATION
    explicit RcPropertyPageContainer(uint64_t style = 0x261);
    RcPropertyPageContainer(uint32_t templateId, uint32_t captionId, uint64_t style = 0x261);
    RcPropertyPageContainer(const char *templateName, uint32_t captionId, uint64_t style = 0x261);
    ~RcPropertyPageContainer() override;

    bool OnSetActive() override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    bool OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) override;
    void PostNcDestroy() override;

    WcWnd *Window() override { return this; }
    RtStatus ReDraw(int repaint) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int passOn) override;

    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnCreateMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnPaintMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnParentNotifyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSetFocusMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnCloseMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSetMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnPopMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnEnterIdleMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    int m_autoPaint = 0;
    int m_fontApplied = 0;
    uint32_t m_trackedMessage = 0;
    uint32_t m_shownMessage = 0;
};

class RC_API RcDialog : public WcDialog, public RcMsgMap {
public:
    RC_KERNEL_ALLOCATION
    RcDialog();
    ~RcDialog() override;

    using WcDialog::Create;
    // The dialog from the template (563 for 0) as a child of parent.
    bool Create(uint32_t templateId, WcWnd *parent = nullptr) override;
    bool OnInitDialog() override;
    bool PreTranslateMessage(WnMessage *msg) override;
    void PostNcDestroy() override;

    int IsCreated() const { return m_created; }
    uintptr_t TimerId() const { return m_timer; }

    WcWnd *Window() override { return this; }
    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;

    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnTimerMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

    void SetInCreate(int on) { m_inCreate = on; }

protected:
    int m_created = 0;
    uintptr_t m_timer = 0;
    int m_inCreate = 0;
};

// ------------------------------------------------------------- the widgets

class RC_API RcWidgetPropertySheet : public RcWidget {
public:
    RcWidgetPropertySheet();
    // A sheet that never got its window takes its object with it.
    ~RcWidgetPropertySheet() override;
    // The index of the page that was active last, when the sheet's window
    // goes. Does nothing here.
    virtual void LastPageSetActiveAfterDestroy(int page);
    // 2 without a sheet window, else 0.
    RtStatus SetActivePage(int index);
    RtStatus RemovePage(int index);
    int GetPageIndex(RcWidget *page) const;
};

class RC_API RcWidgetPropertyPage : public RcWidget {
public:
    RcWidgetPropertyPage();
    // A page that never got its window takes its object with it.
    ~RcWidgetPropertyPage() override;
    RtStatus SetImageResource(unsigned id) { return ModifyControl(RC_CONTROL_PAGE_IMAGE, (void *)(uintptr_t)id, 0); }
    RtStatus SetIconResource(unsigned id) { return ModifyControl(RC_CONTROL_PAGE_ICON, (void *)(uintptr_t)id, 0); }
    RtStatus EnableAutoPaint(int on) { return ModifyStyle(on ? 0 : 0x10000, on ? 0x10000 : 0); }
};

class RC_API RcWidgetPropertyPageContainer : public RcWidgetContainer {
public:
    RcWidgetPropertyPageContainer();
    ~RcWidgetPropertyPageContainer() override;
    RtStatus SetImageResource(unsigned id) { return ModifyControl(RC_CONTROL_PAGE_IMAGE, (void *)(uintptr_t)id, 0); }
    RtStatus EnableAutoPaint(int on) { return ModifyStyle(on ? 0 : 0x40000000, on ? 0x40000000 : 0); }
};

class RC_API RcWidgetDialog : public RcWidget {
public:
    RcWidgetDialog();
    ~RcWidgetDialog() override;
    // Asked at each tick of the dialog control's timer: 0 ends the
    // message there.
    virtual RtStatus OnTimer();
    RtStatus EnableTimer(int ms) { return ModifyControl(RC_CONTROL_DIALOG_TIMER, (void *)(intptr_t)ms, 0); }
};

/* Create functions of the kinds (widget, parent window, name, style,
 * control id): 0x40000002 without widget (or when the dialog control's
 * window cannot be made), 0x40000006 when the object cannot be allocated.
 * The sheet is titled with message 8115 and gets its window with its first
 * page; a page (template 534) and a page container (template 534, style
 * 0x261) get theirs when their sheet shows them, a named page has the name
 * as its tab title; the dialog control's window (template 563) is made at
 * once. */
RC_API RtStatus RfCreatePropertySheet(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                      uint32_t controlId);
RC_API RtStatus RfCreatePropertyPage(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                     uint32_t controlId);
RC_API RtStatus RfCreatePropertyPageContainer(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                              uint32_t controlId);
RC_API RtStatus RfCreateDialogControl(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                      uint32_t controlId);

#endif
