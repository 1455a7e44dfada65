/*
 * rcnoticedlg.h - the notice dialog: the kernel's warnings and errors
 * collected in a read-only text box, with an optional progress part (bar,
 * group box and Stop button) and an optional Clear button. Used modally for
 * a single notice, modelessly to collect the notices of a long operation,
 * and as a progress display (RcProgressInterface, type 567).
 *
 * Lifetimes:
 * - plain modal: an object without a window runs DoModal; the caller owns
 *   the object (on its stack or freed by it);
 * - modeless (Create, or Start with mode 2): the object must come from new;
 *   it deletes itself when its window is destroyed (OK, closing, End, or
 *   the end of DoModal on the window, which runs a modal loop on the
 *   existing window and destroys it afterwards). When Create (or Start)
 *   fails, the object stays the caller's to delete.
 *
 * Holders of a modeless dialog (a progress stack, a collection of notices)
 * cannot see the self-deletion happen: they ask IsLive before every use.
 * Every notice dialog enters a registry of live dialogs when constructed
 * and leaves it when destroyed; the registry is shared by all threads and
 * locked. A freed address may be taken again by a later notice dialog, so a
 * holder drops its pointer as soon as IsLive answers false.
 */
#ifndef QUARN_RCNOTICEDLG_H
#define QUARN_RCNOTICEDLG_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnfw/rfprogress.h"
#include "wcdialog.h"

// Flag word: the low 16 bits are the caller's style bits, the high ones
// the dialog's state.
enum : uint32_t {
    RC_NOTICE_PROGRESS = 0x0001,        // progress bar 50011, group box 50012, Stop 50014 shown
    RC_NOTICE_CLEAR = 0x0002,           // Clear button 50013 shown, text box larger
    RC_NOTICE_OK_DISABLED = 0x0004,
    RC_NOTICE_STOP_DISABLED = 0x0008,
    RC_NOTICE_CENTRED = 0x0100,         // centred at every layout
    RC_NOTICE_TOPMOST = 0x0200,
    RC_NOTICE_WINDOW = 0x10000,         // the window exists
    RC_NOTICE_PLAIN_MODAL = 0x20000,    // running as a plain modal dialog
    RC_NOTICE_MODAL_LOOP = 0x40000,     // running a modal loop on its existing window
    RC_NOTICE_ADD = 0x40000000,         // ModifyFlags: add the given bits
    RC_NOTICE_REMOVE = 0x80000000       // ModifyFlags: clear the given bits
};

// Template and control ids.
enum : uint32_t {
    RC_NOTICE_TEMPLATE = 567,
    RC_NOTICE_ID_TEXT = 50010,
    RC_NOTICE_ID_BAR = 50011,
    RC_NOTICE_ID_GROUP = 50012,
    RC_NOTICE_ID_CLEAR = 50013,
    RC_NOTICE_ID_STOP = 50014
};

class RC_API RcNoticeDlg : public WcDialog, public RcProgressInterface {
    WC_DECLARE_DYNAMIC(RcNoticeDlg)
public:
    RC_KERNEL_ALLOCATION
    explicit RcNoticeDlg(WcWnd *parent = nullptr);
    ~RcNoticeDlg() override;

    // True while the object exists (see above); false for null.
    static bool IsLive(const RcNoticeDlg *dialog);
    // The same for a progress display that may be a notice dialog: true
    // while it is the interface of a notice dialog that exists (the pointer
    // is compared, never followed).
    static bool IsLiveDisplay(const RcProgressInterface *display);

    using WcDialog::Create;
    // Modeless from template 567; false when the window cannot be made.
    bool Create(WcWnd *parent);
    // Changes the low 16 bits (RC_NOTICE_ADD: add, RC_NOTICE_REMOVE: clear,
    // neither: replace); a change lays out the existing window again.
    // Answers the flag word after the change.
    uint32_t ModifyFlags(uint32_t value);
    uint32_t GetFlags() const { return m_flags; }
    // Appends the text ("\n" becomes "\r\n", no separator added) and shows
    // the whole text; 0.
    RtStatus AddText(const char *text);
    // The text box shows the accumulated text; 2 without a window.
    RtStatus ShowText();
    const WcString &GetText() const { return m_text; }
    const WcString &GetTitle() const { return m_title; }
    // Places and shows the controls for the changed flag bits (0: all).
    void Layout(uint32_t changed);
    // Without a window a plain modal run (its result); with one, a modal
    // loop on the window owned by the parent's safe owner, after which the
    // window goes and the object deletes itself (1 OK, 2 closed; -1
    // without an owner, when the window is destroyed at once).
    intptr_t DoModal() override;

    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose();
    void OnClear();
    void OnStop();
    void PostNcDestroy() override;

    int GetType() override;
    RtStatus Start(WcWnd *parent, int mode) override;
    RtStatus End() override;
    RtStatus SetContext(const char *text) override;
    RtStatus SetMessage(const char *text) override;
    RtStatus SetValue(double percent) override;
    RtStatus DisableCancel(int flag) override;
    RtStatus CenterWindow() override;

    WC_DECLARE_MESSAGE_MAP()

private:
    void centre();
    void closeWindow(intptr_t loopResult);

    WcString m_title;
    WcString m_text;
    uint32_t m_flags;
};

#endif
