// Dialog objects over the window layer's template dialogs, and the data
// exchange between a dialog's members and its controls.
//
// A WcDialog is made on a template (a resource id searched along the
// resource chain, or a template in memory). DoModal runs it in the layer's
// modal loop on the calling thread, owned by the safe owner of its parent
// (which takes no input meanwhile), and answers what EndDialog was given
// (-1 when the dialog could not be made). Create makes it modeless. Either
// way the object receives the dialog's messages through its message map
// from WM_NCCREATE on, WM_INITDIALOG calls OnInitDialog, and the commands
// IDOK and IDCANCEL call OnOK and OnCancel. Messages of the dialog and its
// controls pass through PreTranslateMessage (a modal loop's too), whose
// default is the dialog manager for keys. A modal dialog's window is gone
// when DoModal returns; the object stays the caller's.
//
// Data exchange: DoDataExchange calls the WcDDX_* functions below, one per
// control; UpdateData(false) fills the controls from the members (the
// default OnInitDialog does so), UpdateData(true) reads them back (the
// default OnOK does so before it ends the dialog). A value that fails to
// validate (text that is no number) tells the user in a message box, puts
// the focus on the control and stops the exchange: UpdateData answers
// false and OnOK leaves the dialog open.
#ifndef QUARN_PLATFORM_WIN_CLS_WCDIALOG_H
#define QUARN_PLATFORM_WIN_CLS_WCDIALOG_H

#include "wcwnd.h"

class WC_API WcDialog : public WcWnd {
    WC_DECLARE_DYNAMIC(WcDialog)
public:
    WcDialog();
    explicit WcDialog(uint32_t templateId, WcWnd *parent = nullptr);
    ~WcDialog() override;

    using WcWnd::Create;
    // A modal run's template from memory (it and its strings must outlive
    // the run); false when the object already has a window.
    bool InitModalIndirect(const WnDialogTemplate *dialogTemplate, WcWnd *parent = nullptr);
    virtual intptr_t DoModal();
    // Modeless: the window from the template, owned by parent's top-level
    // window; false when it cannot be made.
    virtual bool Create(uint32_t templateId, WcWnd *parent = nullptr);
    bool CreateIndirect(const WnDialogTemplate *dialogTemplate, WcWnd *parent = nullptr);
    // Ends a modal run with result (once the message being handled is
    // done); hides a modeless dialog.
    void EndDialog(intptr_t result);

    virtual bool OnInitDialog();   // true: the first tab stop gets the focus
    virtual void OnOK();
    virtual void OnCancel();
    bool PreTranslateMessage(WnMessage *msg) override;

    uint32_t m_nIDHelp;   // the template id, 0 for a template in memory

    WC_DECLARE_MESSAGE_MAP()

protected:
    uint32_t m_nIDTemplate;
    const WnDialogTemplate *m_lpDialogTemplate;
    WcWnd *m_pParentWnd;

private:
    bool makeWindow(WnWindow owner, bool modal, intptr_t *result);
};

// The dialog procedure the framework gives its dialogs: the object takes
// the window over at its first message, then answers WM_INITDIALOG.
WC_API intptr_t WcDlgProc(WnWindow dialog, uint32_t message, WnWParam wParam, WnLParam lParam);

// One exchange between a window's members and its controls.
class WC_API WcDataExchange {
public:
    WcDataExchange(WcWnd *dialog, bool saveAndValidate);

    bool m_bSaveAndValidate;   // true: controls to members (and validate)
    WcWnd *m_pDlgWnd;
    WnWindow m_idLastControl;  // the control the last exchange worked on
    bool m_bFailed;            // a value failed: later exchanges do nothing

    // The control with the id (remembered for Fail), null when there is
    // none (the exchange then fails: a template and its code disagree).
    WnWindow PrepareCtrl(int id);
    // Stops the exchange: the last control gets the focus.
    void Fail();
};

// Text of the control; numbers are written in full precision and read
// whole (surrounding blanks allowed): other text fails with a message box.
WC_API void WcDDX_Text(WcDataExchange *dx, int id, WcString &value);
WC_API void WcDDX_Text(WcDataExchange *dx, int id, int &value);
WC_API void WcDDX_Text(WcDataExchange *dx, int id, unsigned &value);
WC_API void WcDDX_Text(WcDataExchange *dx, int id, double &value);
WC_API void WcDDX_Text(WcDataExchange *dx, int id, float &value);
// A check box's state: 0 clear, 1 checked, 2 indeterminate.
WC_API void WcDDX_Check(WcDataExchange *dx, int id, int &value);
// A group of radio buttons from the one with the id up to the next control
// with WS_GROUP: the index of the checked one, -1 when none is.
WC_API void WcDDX_Radio(WcDataExchange *dx, int id, int &value);
// The selected index of a list box or combo box, -1 for none.
WC_API void WcDDX_LBIndex(WcDataExchange *dx, int id, int &index);
WC_API void WcDDX_CBIndex(WcDataExchange *dx, int id, int &index);
// A control object bound to the control (subclassed on the first exchange).
WC_API void WcDDX_Control(WcDataExchange *dx, int id, WcWnd &control);


// ---- data exchange: formatted numbers, digit-only fields, ranges ----
// The refusal box of a failed exchange: a message box (OK, exclamation,
// the application's name as caption) with the text, then Fail.
WC_API void WcDDX_Refuse(WcDataExchange *dx, const char *message);
// A double shown with a printf format for one double (NULL or a format
// that is not one: full precision) and read back whole as WcDDX_Text.
WC_API void WcDDX_TextFormat(WcDataExchange *dx, int id, double &value, const char *format);
// A digit-only field: shown with "%u"; read back only when the text is
// one or more digits (blanks around allowed) that fit 32 bits, otherwise
// refused with "Please enter digits only.".
WC_API void WcDDX_TextDigits(WcDataExchange *dx, int id, unsigned &value);
// Range checks of the value just read back from the last control (they
// do nothing when filling controls or after a failure): outside
// [minimum, maximum] refused with "Please enter a number between <minimum>
// and <maximum>." (%g for doubles, %d for integers).
WC_API void WcDDV_MinMaxDouble(WcDataExchange *dx, double value, double minimum, double maximum);
WC_API void WcDDV_MinMaxInt(WcDataExchange *dx, int value, int minimum, int maximum);
// Subclasses an edit so that a typed character that is a letter (isalpha)
// is swallowed; other messages go to the edit's own procedure. false for
// a window that is no window or already so subclassed.
WC_API bool WcEditRefuseLetters(WnWindow edit);
// ---- end of data exchange: formatted numbers, digit-only fields, ranges ----

#endif
