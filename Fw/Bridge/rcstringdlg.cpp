// rcstringdlg.cpp - the string prompt.

#include "quarnfw/rfstringdlg.h"

#include <cstring>

#include "quarnfw/rfmodule.h"

namespace {
constexpr uint32_t kTemplate = 538;
constexpr int kEdit = 50010;
constexpr int kLabel = 50011;
}   // namespace

RcStringDlg::RcStringDlg(const char *title, const char *label, const char *initial)
    : WcDialog(kTemplate), m_title(title), m_label(label), m_text(initial) {}

// The base class goes first, then the title, label and initial text are put into the window.
// Answering true leaves the initial focus to the dialog system.
bool RcStringDlg::OnInitDialog() {
    WcDialog::OnInitDialog();
    SetWindowText(m_title);
    WnSetDlgItemText(m_hWnd, kLabel, m_label);
    WnSetDlgItemText(m_hWnd, kEdit, m_text);
    return true;
}

// The text is fetched before the base class ends the dialog, while the edit control still exists.
// The buffer has one character more than the text for the terminator and is then cut to what was
// copied.
void RcStringDlg::OnOK() {
    WnWindow edit = WnGetDlgItem(m_hWnd, kEdit);
    int n = edit ? (int)WnSendMessage(edit, WN_WM_GETTEXTLENGTH, 0, 0) : 0;
    std::string text((size_t)(n > 0 ? n : 0) + 1, '\0');
    if (edit) text.resize((size_t)WnGetWindowText(edit, text.data(), (int)text.size()));
    else text.clear();
    m_text = text.c_str();
    WcDialog::OnOK();
}

// Answers -1 when the prompt is not confirmed, otherwise the text's length, limited to the size.
// With size 8, seven characters answer 7 and are kept whole, while eight answer 8 and only seven
// are stored; an answer equal to the size thus means the text was cut.
int RcStringDlg::GetString(char *buffer, unsigned size, const char *title, const char *label, const char *initial) {
    RcResourceGuard guard;
    RcStringDlg dialog(title, label, initial);
    if (dialog.DoModal() != WN_IDOK) return -1;
    const size_t n = std::strlen(dialog.m_text);
    if (buffer && size) {
        // The answer is always terminated: a text that fills the buffer is cut.
        const size_t copy = n < size ? n : size - 1;
        std::memcpy(buffer, (const char *)dialog.m_text, copy);
        buffer[copy] = '\0';
    }
    return n >= size ? (int)size : (int)n;
}
