// The custom size dialog: the custom image width and height of the
// render-to-file panel.
#include <cstdio>
#include <cstdlib>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rwprint.h"

namespace {

// The ids of the two edits also serve as keys for their help strings in OnInitDialog, so a
// renumbering has to reach the dialog template and the help lookup together.
enum : int {
    SIZE_TEMPLATE = 624,
    SIZE_OK = 50020, SIZE_CANCEL = 50021, SIZE_HEIGHT_EDIT = 50022, SIZE_WIDTH_EDIT = 50023,
    SIZE_HEIGHT_LABEL = 50024, SIZE_WIDTH_LABEL = 50025,
    SIZE_HELP_KIND = 75
};
// The largest width or height the renderers are given.
const int kSizeLimit = 8912;

// A nonzero lookup status leaves the text from the dialog template in place, so a missing string
// does not blank the control.
void sizeSetText(WnWindow dialog, int id, int message) {
    WcString text;
    if (RfGetNotifyResourceString(message, text) == 0) WnSetDlgItemText(dialog, id, text);
}

// The edit's number with "%d", the previous value when it holds none,
// as its absolute value within 1 to the limit.
int sizeRead(WnWindow dialog, int id, int previous) {
    char text[64] = {0};
    WnGetDlgItemText(dialog, id, text, sizeof text);
    // The number is widened before llabs because the absolute value of the smallest int does not
    // fit an int. So "-300" gives 300, "0" gives 1 and "20000" gives 8912.
    long long value = previous;
    int read = 0;
    if (std::sscanf(text, "%d", &read) == 1) value = read;
    value = std::llabs(value);
    if (value == 0) value = 1;
    if (value > kSizeLimit) value = kSizeLimit;
    return (int)value;
}

}   // namespace

WC_BEGIN_MESSAGE_MAP(RcCustomiseSize, WcDialog)
    WC_ON_CONTROL(WN_BN_CLICKED, SIZE_OK, OnOkButton)
    WC_ON_CONTROL(WN_BN_CLICKED, SIZE_CANCEL, OnCancelButton)
WC_END_MESSAGE_MAP()

RcCustomiseSize::RcCustomiseSize(WcWnd *parent, WcFont *font) : WcDialog(SIZE_TEMPLATE, parent), m_font(font) {}

// The two pointers are borrowed from the caller for the modal run: OnInitDialog reads through them
// and OnOkButton writes through them. A null pointer ends as a cancel without showing the dialog.
intptr_t RcCustomiseSize::DoModal(int *width, int *height) {
    if (!width || !height) return WN_IDCANCEL;
    m_width = width, m_height = height;
    const intptr_t result = WcDialog::DoModal();
    // The caller's integers may go out of scope after the return, so the pointers are dropped
    // here.
    m_width = m_height = nullptr;
    return result;
}

bool RcCustomiseSize::OnInitDialog() {
    WcDialog::OnInitDialog();
    ToolTipCreate(this);
    WcString caption;
    if (RfGetNotifyResourceString(9470, caption) == 0) WnSetWindowText(m_hWnd, caption);
    sizeSetText(m_hWnd, SIZE_OK, 9471);
    sizeSetText(m_hWnd, SIZE_CANCEL, 9472);
    sizeSetText(m_hWnd, SIZE_HEIGHT_LABEL, 9473);
    sizeSetText(m_hWnd, SIZE_WIDTH_LABEL, 9474);
    char text[32];
    std::snprintf(text, sizeof text, "%d", m_width ? *m_width : 0);
    WnSetDlgItemText(m_hWnd, SIZE_WIDTH_EDIT, text);
    std::snprintf(text, sizeof text, "%d", m_height ? *m_height : 0);
    WnSetDlgItemText(m_hWnd, SIZE_HEIGHT_EDIT, text);
    for (int id : {SIZE_WIDTH_EDIT, SIZE_HEIGHT_EDIT}) {
        if (WcWnd *edit = GetDlgItem(id)) {
            ToolTipAddTool(edit, RfGetWidgetHelpString(SIZE_HELP_KIND, id));
            WcEditRefuseLetters(edit->m_hWnd);
        }
    }
    if (m_font) RfSetWindowFont(this, m_font, 1);
    return true;
}

// Both edits are read before either target is written, and the current sizes stand in for an edit
// without a number. OnCancelButton writes nothing, so the caller keeps its sizes.
void RcCustomiseSize::OnOkButton() {
    if (m_width && m_height) {
        const int width = sizeRead(m_hWnd, SIZE_WIDTH_EDIT, *m_width);
        const int height = sizeRead(m_hWnd, SIZE_HEIGHT_EDIT, *m_height);
        *m_width = width;
        *m_height = height;
    }
    EndDialog(WN_IDOK);
}

void RcCustomiseSize::OnCancelButton() { EndDialog(WN_IDCANCEL); }

// Enter and Escape act as the dialog's own buttons.
void RcCustomiseSize::OnOK() { OnOkButton(); }
void RcCustomiseSize::OnCancel() { OnCancelButton(); }

// The tooltip gets the message first, since the base class may consume it.
bool RcCustomiseSize::PreTranslateMessage(WnMessage *msg) {
    ToolTipRelayEvent(msg);
    return WcDialog::PreTranslateMessage(msg);
}
