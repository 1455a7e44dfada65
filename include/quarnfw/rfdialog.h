/*
 * rfdialog.h - the class-framework half of a framework dialog
 * (RcDialogWindow): a template dialog with the container mixin, so that it
 * lays out widgets, tool bars, a menu and a status bar like every
 * container, and a row of push buttons along its bottom edge: the standard
 * OK (50000), Cancel (50001), Apply (50002) and Help (50003) and the user
 * buttons a program adds at run time.
 *
 * A modeless dialog (style 0x10) is made by the create function with its
 * window at once; a modal one is prepared by it and run by the framework
 * dialog's SetActive. OK and Cancel end a modal run and destroy a modeless
 * dialog's window; when a modeless dialog's window is gone the object
 * closes the framework dialog and deletes itself.
 */
#ifndef QUARN_RFDIALOG_H
#define QUARN_RFDIALOG_H

#include <cstdint>

#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfwindows.h"
#include "wcdialog.h"

class RcGenListHdlr;
class RcDialogWnd;
class RcBar;

// A user button: flags 0x1 add it, 0x2 remove the button whose callback
// this is (add is looked at first); the callback is called with the dialog
// when the button is clicked (its answer is not used); the label is the
// button's text.
struct RtUserButtonConf {
    uint32_t flags;
    RtStatus (*callback)(RcDialogWnd *dialog);
    const char *label;
};

// The modal widget function (control 0x40000): fills a modal dialog with
// its widgets while it initialises; a non-zero answer leaves it inactive.
typedef RtStatus (*RcModalWidgetFunc)(RcDialogWindow *dialog);

// One button of the row: shown or not, its left edge and width.
struct RcDialogButtonPlace {
    int shown;
    int x;
    int width;
};

class RC_API RcDialogWnd : public WcDialog, public RcBaseWnd {
public:
    RC_KERNEL_ALLOCATION
    // Standard buttons and the dialog's template.
    enum : uint32_t { ID_OK = 50000, ID_CANCEL = 50001, ID_APPLY = 50002, ID_HELP = 50003, TEMPLATE = 535 };
    // Button configuration bits: the four standard buttons, a compact row,
    // a compact row aligned to the right.
    enum : uint32_t { BUTTON_OK = 0x1, BUTTON_CANCEL = 0x2, BUTTON_APPLY = 0x4, BUTTON_HELP = 0x8,
                      BUTTONS_COMPACT = 0x400, BUTTONS_RIGHT = 0x800 };

    // A modal dialog on template 535 for the framework dialog.
    RcDialogWnd(RcDialogWindow *dialogWindow, WcWnd *parent, uint64_t style);
    // A modeless dialog: its window comes from WcDialog::Create.
    explicit RcDialogWnd(uint64_t style);
    ~RcDialogWnd() override;

    // The places of the button row for a window width W and margin m0:
    // out gets userCount + 4 entries, the user buttons (newest first), then
    // OK, Cancel, Apply and Help; a standard button whose bit is clear is
    // not shown. A spacing block (element 0 its length) with a negative
    // spacing places the buttons after the leading negative ones at the
    // right edge; one without negative spacings gives each button a pair
    // (start, span) of units; without block the row is shared evenly. A
    // block shorter than 1, with a zero sum of spacings or with fewer pairs
    // than buttons counts as no block. mode (may be null) gets the rule
    // used: 1 right-aligned, 2 pairs, 3 even. Answers the number of
    // buttons shown.
    static unsigned ButtonRow(int width, int m0, uint32_t config, unsigned userCount, const int32_t *spacing,
                              RcDialogButtonPlace *out, int *mode);

    // The mixin's table.
    RtStatus ArrangeToolBars(WnRect *client, int show) override;
    WcWnd *Window() override { return this; }
    RtStatus ReDraw(int flag) override;
    RtStatus RFM_ModifyStyle(uint64_t remove, uint64_t add) override;
    RtStatus RFM_ModifyControl(uint32_t id, void *value, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;

    // The window's table.
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    bool OnNotify(WnWParam wParam, WnLParam lParam, WnResult *result) override;
    void PostNcDestroy() override;
    bool OnInitDialog() override;
    // The framework dialog's closing (its handler's OnDestroyDialog).
    virtual void OnDestroyDialog();

    // A click on a button of one of the dialog's tool bars: the handler's
    // OnButtonPress with the bar wrapped; 0 without handler.
    RtStatus OnButtonPress(RcBar *bar, uint32_t command);
    // The mixin's initialisation the first time, 0 afterwards.
    RtStatus InitDialogBase();
    void SetTitle(const char *title);
    const WcString &GetTitle() const { return m_title; }
    uint32_t GetButtonConf() const { return m_buttonConf; }
    int GetRowHeight() const { return m_rowHeight; }
    int IsMovementDisabled() const { return m_noMove; }
    const int32_t *GetButtonSpacing() const { return m_spacing; }
    // The user buttons' windows, newest first; at most capacity.
    unsigned GetUserButtons(WnWindow *out, unsigned capacity) const;
    // While set, the end of a window whose creation failed leaves the
    // object to whoever is creating it.
    void SetInCreate(int on) { m_inCreate = on; }

    WnResult OnFrameworkMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnWindowPosChanging(WnWParam wParam, WnLParam lParam);
    WnResult OnSetFocusMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnMoveMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSizeMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnDestroyMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnCreateMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnCloseMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnGetMinMaxInfo(WnWParam wParam, WnLParam lParam);
    WnResult OnPaintMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnInitMenuMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnMenuSelectMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnEnterIdleMessage(WnWParam wParam, WnLParam lParam);
    WnResult OnSetMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnPopMessageString(WnWParam wParam, WnLParam lParam);
    WnResult OnParentNotifyMessage(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

protected:
    RtStatus userButton(const RtUserButtonConf *conf);
    RtStatus showPrompt(uint32_t id);
    void freeRow();

    int32_t *m_spacing = nullptr;        // kernel allocator; element 0 its length
    uint32_t m_buttonConf = 15;
    int m_rowHeight = 0;
    int m_noMove = 0;
    RcModalWidgetFunc m_modalWidgets = nullptr;
    RcGenListHdlr *m_userButtons = nullptr;   // {flags, callback, button, id}
    uint32_t m_nextUserId = 2000;
    WcString m_title;
    uint32_t m_trackedMessage = 0;
    uint32_t m_shownMessage = 0;
    int m_baseInitialised = 0;
    RcDialogWindow *m_dialogWindow = nullptr;   // a modal dialog's framework dialog
    int m_inCreate = 0;
};

/* The create function of the basic dialog kind 600: a modeless dialog
 * (style 0x10) gets its window from template 535 under parent (with a
 * status bar for style 0x80000) and the title as its text; a modal one is
 * prepared with the title for its run. 0x40000002 for an object that is no
 * dialog or a window that cannot be made, 0x40000006 without memory. */
RC_API RtStatus RfCreateDialogBasic(RcBaseWindow *dialog, WcWnd *parent, const char *title, uint64_t style,
                                    uint32_t controlId);

#endif
