// Dialog objects: making the template's window with the framework's dialog
// procedure, the modal run inside the layer's loop (with the thread's
// pre-translation as its message filter), and data exchange.
#include "wcdialog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wcapp.h"

namespace {

// The dialog object whose window is being made on this thread; its window
// takes it at its first message.
WcDialog *&creatingDialog() {
    // The slot is per thread, so dialogs made at the same time on two threads cannot take each
    // other's windows. Callers assign through the returned reference.
    static thread_local WcDialog *dialog = nullptr;
    return dialog;
}

// The climb ends at the first window without the child style, whatever WnGetParent answers for it,
// so it stops at a dialog instead of going on to the dialog's owner. A null window comes back as
// null.
WnWindow topLevelOf(WnWindow h) {
    while (h && (WnGetWindowStyle(h) & WN_WS_CHILD) && WnGetParent(h)) h = WnGetParent(h);
    return h;
}

// A modal loop's messages go through the same pre-translation as the
// thread's own loop: from the message's window up to its top-level window.
int modalFilter(int code, WnMessage *msg) {
    // Returning 0 leaves the message to the modal loop; 1 reports that pre-translation has
    // consumed it.
    if (code != WN_MSGF_DIALOGBOX || !msg || !msg->window) return 0;
    return WcWnd::WalkPreTranslateTree(topLevelOf(msg->window), msg) ? 1 : 0;
}

// Relies on the key and character messages being numbered consecutively between these two ends.
bool isKeyMessage(uint32_t message) { return message >= WN_WM_KEYDOWN && message <= WN_WM_SYSCHAR; }

}   // namespace

intptr_t WcDlgProc(WnWindow dialog, uint32_t message, WnWParam, WnLParam) {
    if (message == WN_WM_NCCREATE) {
        WcDialog *d = creatingDialog();
        // A window that already has a permanent object leaves the slot alone, for the window it is
        // really meant for.
        if (d && !WcWnd::FromHandlePermanent(dialog)) {
            // Emptied before the attach, so that no second window can take the same object.
            creatingDialog() = nullptr;
            // From the next message on, the window's procedure is the
            // framework's and this procedure is reached through the
            // object's default processing.
            d->SubclassWindow(dialog);
        }
        return 0;
    }
    if (message == WN_WM_INITDIALOG) {
        // The slot is empty by now, so the object is found by its handle. The class check is what
        // permits the static_cast below it.
        WcWnd *w = WcWnd::FromHandlePermanent(dialog);
        if (w && w->IsKindOf(WC_RUNTIME_CLASS(WcDialog))) return static_cast<WcDialog *>(w)->OnInitDialog() ? 1 : 0;
    }
    return 0;
}

// ---------------------------------------------------------------- WcDialog

WC_IMPLEMENT_DYNAMIC(WcDialog, WcWnd)

WC_BEGIN_MESSAGE_MAP(WcDialog, WcWnd)
    WC_ON_COMMAND(WN_IDOK, OnOK)
    WC_ON_COMMAND(WN_IDCANCEL, OnCancel)
WC_END_MESSAGE_MAP()

WcDialog::WcDialog() : m_nIDHelp(0), m_nIDTemplate(0), m_lpDialogTemplate(nullptr), m_pParentWnd(nullptr) {}

// Makes no window. The parent pointer is only stored and is read again by DoModal, so the parent
// must still exist then.
WcDialog::WcDialog(uint32_t templateId, WcWnd *parent)
    : m_nIDHelp(templateId), m_nIDTemplate(templateId), m_lpDialogTemplate(nullptr), m_pParentWnd(parent) {}

// An object destroyed before its window's first message must not stay in the slot, or WcDlgProc
// would attach a dead object.
WcDialog::~WcDialog() {
    if (creatingDialog() == this) creatingDialog() = nullptr;
}

bool WcDialog::InitModalIndirect(const WnDialogTemplate *dialogTemplate, WcWnd *parent) {
    if (m_hWnd || !dialogTemplate) return false;
    m_lpDialogTemplate = dialogTemplate;
    m_nIDTemplate = m_nIDHelp = 0;
    // A null parent keeps the one given to the constructor.
    if (parent) m_pParentWnd = parent;
    return true;
}

// Puts this object in the creating slot, then calls the layer, whose first message to WcDlgProc
// binds the window to it. A template in memory wins over a resource id. For a modal run the call
// returns only when the dialog has ended, with the outcome in *result; a modeless call leaves
// result untouched, so it may be null.
bool WcDialog::makeWindow(WnWindow owner, bool modal, intptr_t *result) {
    if (m_hWnd || (!m_lpDialogTemplate && !m_nIDTemplate)) return false;
    // Creations can nest on one thread, so the slot's former content is kept and put back at the
    // end.
    WcDialog *outer = creatingDialog();
    creatingDialog() = this;
    WnWindow made = nullptr;
    if (modal) {
        // The filter is in place only for this run. Restoring the previous one lets an enclosing
        // modal loop go on with its own.
        WnMessageFilterProc before = WnSetMessageFilter(modalFilter);
        *result = m_lpDialogTemplate
                      ? WnDialogBoxIndirectParam(nullptr, m_lpDialogTemplate, owner, WcDlgProc, 0)
                      : WnDialogBoxParam(nullptr, m_nIDTemplate, owner, WcDlgProc, 0);
        WnSetMessageFilter(before);
    } else {
        made = m_lpDialogTemplate ? WnCreateDialogIndirectParam(nullptr, m_lpDialogTemplate, owner, WcDlgProc, 0)
                                  : WnCreateDialogParam(nullptr, m_nIDTemplate, owner, WcDlgProc, 0);
    }
    // Taken by the window's first message, unless no window came.
    if (creatingDialog() == this) creatingDialog() = nullptr;
    creatingDialog() = outer;
    // A modal run counts as made here even if the layer failed, since *result tells the caller. A
    // modeless window must also be the one bound to this object: a handle without the binding is a
    // failure.
    return modal || (made && m_hWnd == made);
}

intptr_t WcDialog::DoModal() {
    WcWnd *owner = GetSafeOwner(m_pParentWnd);
    intptr_t result = -1;
    if (!makeWindow(WcGetSafeHwnd(owner), true, &result)) return -1;
    return result;
}

bool WcDialog::Create(uint32_t templateId, WcWnd *parent) {
    // Checked before the fields change, so a refused call leaves a live dialog's template and
    // parent as they were.
    if (m_hWnd) return false;
    m_nIDTemplate = m_nIDHelp = templateId;
    // makeWindow prefers a template in memory, so one left from an earlier use would hide the new
    // id.
    m_lpDialogTemplate = nullptr;
    m_pParentWnd = parent;
    WcWnd *owner = GetSafeOwner(parent);
    return makeWindow(WcGetSafeHwnd(owner), false, nullptr);
}

bool WcDialog::CreateIndirect(const WnDialogTemplate *dialogTemplate, WcWnd *parent) {
    if (m_hWnd || !dialogTemplate) return false;
    // Only the pointer is kept; the template is not copied here.
    m_lpDialogTemplate = dialogTemplate;
    m_nIDTemplate = m_nIDHelp = 0;
    m_pParentWnd = parent;
    WcWnd *owner = GetSafeOwner(parent);
    return makeWindow(WcGetSafeHwnd(owner), false, nullptr);
}

void WcDialog::EndDialog(intptr_t result) {
    if (m_hWnd) WnEndDialog(m_hWnd, result);
}

// Runs while WM_INITDIALOG is handled, when the template's controls exist and can be filled. The
// result of the exchange is ignored, so a failed fill does not keep the dialog from opening.
bool WcDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void WcDialog::OnOK() {
    if (!UpdateData(true)) return;
    EndDialog(WN_IDOK);
}

// Nothing is read back, so what the user typed does not reach the members through this path.
void WcDialog::OnCancel() { EndDialog(WN_IDCANCEL); }

bool WcDialog::PreTranslateMessage(WnMessage *msg) {
    // Keys of the dialog and its controls go to the dialog manager.
    if (!msg || !m_hWnd || !isKeyMessage(msg->message)) return false;
    // Keys for windows outside this dialog are left to the rest of the pre-translation walk.
    if (msg->window != m_hWnd && !WnIsChild(m_hWnd, msg->window)) return false;
    // True means the dialog manager has already processed the key, so it must not be dispatched
    // again.
    return WnIsDialogMessage(m_hWnd, msg) != 0;
}

// ------------------------------------------------ WcWnd's data exchange

void WcWnd::DoDataExchange(WcDataExchange *) {}

// One exchange object lives on the stack for the length of this call. Members read before a
// control that fails keep their new values; nothing is rolled back.
bool WcWnd::UpdateData(bool saveAndValidate) {
    if (!m_hWnd) return false;
    WcDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

WcWnd *WcWnd::GetSafeOwner(WcWnd *parent) {
    WnWindow h = WcGetSafeHwnd(parent);
    // Without a usable parent window the thread's main window stands in; if that is missing too,
    // the result is null and the dialog has no owner.
    if (!h) {
        WcWinThread *thread = WcGetThread();
        h = WcGetSafeHwnd(thread ? thread->GetMainWnd() : nullptr);
    }
    h = topLevelOf(h);
    return h ? FromHandle(h) : nullptr;
}

// ----------------------------------------------------------- data exchange

WcDataExchange::WcDataExchange(WcWnd *dialog, bool saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog), m_idLastControl(nullptr), m_bFailed(false) {}

WnWindow WcDataExchange::PrepareCtrl(int id) {
    // This test makes the rest of a DoDataExchange harmless after a failure: each later WcDDX_*
    // call gets null and returns.
    if (m_bFailed) return nullptr;
    WnWindow h = m_pDlgWnd && m_pDlgWnd->m_hWnd ? WnGetDlgItem(m_pDlgWnd->m_hWnd, id) : nullptr;
    if (!h) {
        std::fprintf(stderr, "quarnwincls: data exchange with control %d, which the window does not have\n", id);
        // Sets the flag without calling Fail, since there is no control to focus; m_idLastControl
        // still names the previous one.
        m_bFailed = true;
        return nullptr;
    }
    m_idLastControl = h;
    return h;
}

void WcDataExchange::Fail() {
    // Set first, so the exchange fails even when there is no control left to focus.
    m_bFailed = true;
    if (!m_idLastControl || !WnIsWindow(m_idLastControl)) return;
    WnSetFocus(m_idLastControl);
    // An edit's whole text is selected, ready to be typed over.
    WnSendMessage(m_idLastControl, WN_EM_SETSEL, 0, (WnLParam)-1);
}

namespace {

std::string controlText(WnWindow h) {
    int n = (int)WnSendMessage(h, WN_WM_GETTEXTLENGTH, 0, 0);
    // One extra byte holds the terminator: for "42" the length is 2, the buffer 3, and the resize
    // to the copied count leaves 2 characters.
    std::string text((size_t)(n > 0 ? n : 0) + 1, '\0');
    int got = WnGetWindowText(h, text.data(), (int)text.size());
    text.resize(got > 0 ? (size_t)got : 0);
    return text;
}

// The text without surrounding blanks.
std::string trimmed(const std::string &text) {
    // For "  42 " b is 2 and e is 3, so two characters are taken. Text of blanks only finds
    // nothing and gives an empty string.
    size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

void failWith(WcDataExchange *dx, const char *message) {
    WcWinApp *app = WcGetApp();
    WnMessageBox(dx->m_pDlgWnd ? dx->m_pDlgWnd->m_hWnd : nullptr, message,
                 app && !app->m_strAppName.IsEmpty() ? (const char *)app->m_strAppName : nullptr,
                 WN_MB_OK | WN_MB_ICONEXCLAMATION);
    // Comes after the box has closed, so that the focus goes to the control and stays there.
    dx->Fail();
}

// Reads the control's text as a whole number in [low, high].
bool readInteger(WcDataExchange *dx, WnWindow h, long long low, long long high, long long *value) {
    std::string text = trimmed(controlText(h));
    char *end = nullptr;
    errno = 0;
    long long v = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
    // The empty test must come first, because end is still null then. "12a" stops at the 'a' and
    // is refused; "3000000000" parses but exceeds the int range; a number too big for long long
    // sets errno, which is why it was cleared above.
    if (text.empty() || errno || *end || v < low || v > high) {
        failWith(dx, low < 0 ? "Please enter an integer." : "Please enter a positive integer.");
        return false;
    }
    *value = v;
    return true;
}

bool readNumber(WcDataExchange *dx, WnWindow h, double *value) {
    std::string text = trimmed(controlText(h));
    char *end = nullptr;
    errno = 0;
    double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // Exponents are accepted, so "1e3" reads as 1000, while "1.5x" leaves a rest and is refused.
    if (text.empty() || errno == ERANGE || *end) {
        failWith(dx, "Please enter a number.");
        return false;
    }
    *value = v;
    return true;
}

void setText(WnWindow h, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Longer output would be cut at 63 characters; the formats used below stay well under that.
void setText(WnWindow h, const char *format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WnSetWindowText(h, text);
}

}   // namespace

void WcDDX_Text(WcDataExchange *dx, int id, WcString &value) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    if (dx->m_bSaveAndValidate) value = controlText(h).c_str();
    else WnSetWindowText(h, value);
}

void WcDDX_Text(WcDataExchange *dx, int id, int &value) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    long long v = 0;
    // A refused text leaves value unchanged. An accepted one is already within the int range, so
    // the cast loses nothing.
    if (!dx->m_bSaveAndValidate) setText(h, "%d", value);
    else if (readInteger(dx, h, INT32_MIN, INT32_MAX, &v)) value = (int)v;
}

void WcDDX_Text(WcDataExchange *dx, int id, unsigned &value) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    long long v = 0;
    if (!dx->m_bSaveAndValidate) setText(h, "%u", value);
    else if (readInteger(dx, h, 0, UINT32_MAX, &v)) value = (unsigned)v;
}

void WcDDX_Text(WcDataExchange *dx, int id, double &value) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    double v = 0;
    // Fifteen digits show 0.1 as "0.1"; seventeen would show 0.10000000000000001.
    if (!dx->m_bSaveAndValidate) setText(h, "%.15g", value);
    else if (readNumber(dx, h, &v)) value = v;
}

void WcDDX_Text(WcDataExchange *dx, int id, float &value) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    double v = 0;
    // Six digits suit a float: 0.1f widened to double would show as 0.100000001490116 with
    // fifteen.
    if (!dx->m_bSaveAndValidate) setText(h, "%.6g", (double)value);
    else if (readNumber(dx, h, &v)) value = (float)v;
}

void WcDDX_Check(WcDataExchange *dx, int id, int &value) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    if (dx->m_bSaveAndValidate) value = (int)WnSendMessage(h, WN_BM_GETCHECK, 0, 0);
    else WnSendMessage(h, WN_BM_SETCHECK, (WnWParam)value, 0);
}

void WcDDX_Radio(WcDataExchange *dx, int id, int &value) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    // Stays -1 unless a checked button is found, and the value < 0 test below makes the first
    // checked one win.
    if (dx->m_bSaveAndValidate) value = -1;
    int index = 0;
    // The body runs before the group test because the first button normally carries WN_WS_GROUP
    // itself and would otherwise end the loop at once.
    do {
        uint32_t type = WnGetWindowStyle(h) & WN_BS_TYPEMASK;
        if (type == WN_BS_RADIOBUTTON || type == WN_BS_AUTORADIOBUTTON) {
            if (dx->m_bSaveAndValidate) {
                if (WnSendMessage(h, WN_BM_GETCHECK, 0, 0) == WN_BST_CHECKED && value < 0) value = index;
            } else {
                WnSendMessage(h, WN_BM_SETCHECK, index == value ? WN_BST_CHECKED : WN_BST_UNCHECKED, 0);
            }
            // Only radio buttons are counted: a radio button, a check box and another radio button
            // give indexes 0 and 1.
            ++index;
        }
        h = WnGetWindow(h, WN_GW_HWNDNEXT);
    } while (h && !(WnGetWindowStyle(h) & WN_WS_GROUP));
}

void WcDDX_LBIndex(WcDataExchange *dx, int id, int &index) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    // No selection is -1 both ways; the cast through intptr_t in the other branch keeps the sign
    // when the index is widened.
    if (dx->m_bSaveAndValidate) index = (int)WnSendMessage(h, WN_LB_GETCURSEL, 0, 0);
    else WnSendMessage(h, WN_LB_SETCURSEL, (WnWParam)(intptr_t)index, 0);
}

void WcDDX_CBIndex(WcDataExchange *dx, int id, int &index) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    if (dx->m_bSaveAndValidate) index = (int)WnSendMessage(h, WN_CB_GETCURSEL, 0, 0);
    else WnSendMessage(h, WN_CB_SETCURSEL, (WnWParam)(intptr_t)index, 0);
}

void WcDDX_Control(WcDataExchange *dx, int id, WcWnd &control) {
    // An object bound by an earlier exchange is left as it is, so the call can stay in
    // DoDataExchange for both directions.
    if (control.m_hWnd) return;
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    // h is null whenever dx is, so dx can be used inside this branch.
    if (h && !control.SubclassWindow(h)) {
        std::fprintf(stderr, "quarnwincls: control %d already has an object; not bound\n", id);
        dx->m_bFailed = true;
    }
}
