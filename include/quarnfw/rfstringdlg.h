/*
 * rfstringdlg.h - the string prompt: a small modal dialog (template 538)
 * with a label and an edit field.
 */
#ifndef QUARN_RFSTRINGDLG_H
#define QUARN_RFSTRINGDLG_H

#include "quarnfw/rfbase.h"
#include "quarnwincls.h"

class RC_API RcStringDlg : public WcDialog {
public:
    RC_KERNEL_ALLOCATION
    RcStringDlg(const char *title, const char *label, const char *initial);

    // Runs the prompt: -1 unless the user confirms with OK; otherwise the
    // edit text is copied into buffer (always terminated, cut to size - 1
    // bytes) and its length is answered, or size when the text had size
    // bytes or more.
    static int GetString(char *buffer, unsigned size, const char *title, const char *label, const char *initial);

    bool OnInitDialog() override;
    void OnOK() override;

    WcString m_title, m_label, m_text;
};

#endif
