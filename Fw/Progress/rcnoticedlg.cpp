// rcnoticedlg.cpp - the notice dialog: accumulated notice texts, the
// progress part and the layout in dialog units, modal, modeless and
// modeless-made-modal runs, and the registry of live dialogs.

#include "quarnfw/rcnoticedlg.h"

#include <mutex>
#include <set>
#include <string>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfnotify.h"
#include "wcgdi.h"

namespace {

constexpr RtStatus REFUSED = 0x20000012;
constexpr RtStatus NO_WINDOW = 2;
constexpr uint32_t EDIT_FMTLINES = 0x00C8;
constexpr uint32_t STYLE_BITS = 0xFFFF;

// One mutex guards both sets, so a dialog enters and leaves them as a pair.
struct LiveDialogs {
    std::mutex m;
    std::set<const RcNoticeDlg *> dialogs;
    std::set<const RcProgressInterface *> displays;   // their interfaces
};
LiveDialogs &liveDialogs() {
    static LiveDialogs *live = new LiveDialogs;   // dialogs may go after exit
    return *live;
}

// Written as !(percent >= 0) so that NaN, which fails every comparison, also gives 0. Fractions
// are cut, not rounded: 99.9 gives 99, and the bar reaches its end only at 100 or more.
int percentOf(double percent) {
    if (!(percent >= 0)) return 0;
    if (percent > 100) return 100;
    return (int)percent;
}

}   // namespace

WC_IMPLEMENT_DYNAMIC(RcNoticeDlg, WcDialog)

WC_BEGIN_MESSAGE_MAP(RcNoticeDlg, WcDialog)
    WC_ON_WM_CLOSE()
    WC_ON_COMMAND(RC_NOTICE_ID_CLEAR, OnClear)
    WC_ON_COMMAND(RC_NOTICE_ID_STOP, OnStop)
WC_END_MESSAGE_MAP()

RcNoticeDlg::RcNoticeDlg(WcWnd *parent) : WcDialog(RC_NOTICE_TEMPLATE, parent), m_flags(0) {
    std::lock_guard<std::mutex> g(liveDialogs().m);
    liveDialogs().dialogs.insert(this);
    // The interface part of the object can have another address than the dialog itself, so the
    // converted pointer is registered separately; IsLiveDisplay would not find it among the
    // dialogs.
    liveDialogs().displays.insert(static_cast<const RcProgressInterface *>(this));
}

RcNoticeDlg::~RcNoticeDlg() {
    std::lock_guard<std::mutex> g(liveDialogs().m);
    liveDialogs().dialogs.erase(this);
    liveDialogs().displays.erase(static_cast<const RcProgressInterface *>(this));
}

// Only the address is looked up and the object is never read, so a caller may ask about a dialog
// that has since deleted itself.
bool RcNoticeDlg::IsLive(const RcNoticeDlg *dialog) {
    if (!dialog) return false;
    std::lock_guard<std::mutex> g(liveDialogs().m);
    return liveDialogs().dialogs.count(dialog) != 0;
}

bool RcNoticeDlg::IsLiveDisplay(const RcProgressInterface *display) {
    if (!display) return false;
    std::lock_guard<std::mutex> g(liveDialogs().m);
    return liveDialogs().displays.count(display) != 0;
}

bool RcNoticeDlg::Create(WcWnd *parent) {
    RcResourceGuard guard;
    return WcDialog::Create(RC_NOTICE_TEMPLATE, parent);
}

// Combines the style bits in the low 16 bits of value with the current ones: added, removed, or,
// with neither request, put in their place. Adding wins if both are asked. With 0x5 set, adding
// 0x6 gives 0x7 and a changed mask of 0x2, and only that mask goes to Layout.
uint32_t RcNoticeDlg::ModifyFlags(uint32_t value) {
    const uint32_t before = m_flags & STYLE_BITS;
    const uint32_t bits = value & STYLE_BITS;
    uint32_t after;
    if (value & RC_NOTICE_ADD) after = before | bits;
    else if (value & RC_NOTICE_REMOVE) after = before & ~bits;
    else after = bits;
    m_flags = (m_flags & ~STYLE_BITS) | after;
    const uint32_t changed = before ^ after;
    // Until OnInitDialog has set RC_NOTICE_WINDOW the bits are only stored; its own Layout(0) then
    // applies them.
    if (changed && (m_flags & RC_NOTICE_WINDOW) && m_hWnd) Layout(changed);
    return m_flags;
}

// Appends to what is already there and puts no separator between calls. Each '\n' becomes "\r\n",
// the line break an edit control expects. Null adds nothing but still refreshes the box. Returns 0
// even without a window, as the text is kept for OnInitDialog to show.
RtStatus RcNoticeDlg::AddText(const char *text) {
    if (text) {
        std::string joined(m_text.GetString());
        for (const char *c = text; *c; ++c) {
            if (*c == '\n') joined += '\r';
            joined += *c;
        }
        m_text = joined.c_str();
    }
    ShowText();
    return 0;
}

RtStatus RcNoticeDlg::ShowText() {
    if (!m_hWnd) return NO_WINDOW;
    WcWnd *box = GetDlgItem(RC_NOTICE_ID_TEXT);
    if (!box) return NO_WINDOW;
    box->SetWindowText(m_text.GetString());
    box->SendMessage(EDIT_FMTLINES, 1, 0);
    box->Invalidate();
    // Paints at once, so the notice appears even while the caller is busy and handles no messages.
    box->UpdateWindow();
    return 0;
}

// Brings the window in line with m_flags. The mask tells which style bits changed, and 0 means
// treat all as changed. Whatever the mask, it ends by showing the window, so a style change also
// reveals a hidden one.
void RcNoticeDlg::Layout(uint32_t changed) {
    if (!m_hWnd) return;
    if (!changed) changed = 0xFFFFFFFFu;
    // Dialog units to pixels.
    auto place = [this](int id, int x, int y, int cx, int cy) {
        WcWnd *c = GetDlgItem(id);
        if (!c) return (WcWnd *)nullptr;
        WnRect r{x, y, x + cx, y + cy};
        WnMapDialogRect(m_hWnd, &r);
        c->MoveWindow(r);
        return c;
    };
    auto show = [this](int id, bool on) {
        if (WcWnd *c = GetDlgItem(id)) c->ShowWindow(on ? WN_SW_SHOW : WN_SW_HIDE);
    };
    if (changed & 0xFF) {
        EnableWindow(true);
        WnRect screen{};
        GetWindowRect(&screen);
        const bool clear = (m_flags & RC_NOTICE_CLEAR) != 0;
        // The Clear button takes the place of OK at x 229 and OK moves 58 units right, to 287. The
        // text box widens by the same 58, so its right edge (7 + 272 + 58 = 337) still meets that
        // of OK (287 + 50).
        const int extraW = clear ? 58 : 0, extraH = clear ? 15 : 0;
        place(RC_NOTICE_ID_TEXT, 7, 7, 272 + extraW, 70 + extraH);
        int baseW = 286, baseH, row;
        if (m_flags & RC_NOTICE_PROGRESS) {
            show(RC_NOTICE_ID_BAR, true);
            show(RC_NOTICE_ID_GROUP, true);
            show(RC_NOTICE_ID_STOP, true);
            if (WcWnd *stop = GetDlgItem(RC_NOTICE_ID_STOP)) stop->EnableWindow(!(m_flags & RC_NOTICE_STOP_DISABLED));
            // The range is packed as high word 0x64, low word 0: 0 to 100, matching percentOf.
            WnSendDlgItemMessage(m_hWnd, RC_NOTICE_ID_BAR, WN_PBM_SETRANGE, 0, 0x640000);
            place(RC_NOTICE_ID_BAR, 13, 91 + extraH, 150, 11);
            place(RC_NOTICE_ID_GROUP, 7, 81 + extraH, 217, 27);
            place(RC_NOTICE_ID_STOP, 169, 90 + extraH, 50, 14);
            baseH = 115;
            row = 88 + extraH;
        } else {
            show(RC_NOTICE_ID_BAR, false);
            show(RC_NOTICE_ID_GROUP, false);
            show(RC_NOTICE_ID_STOP, false);
            baseH = 100;
            row = 80 + extraH;
        }
        // With both the progress part and Clear this is 344 by 142 dialog units (286 + 58, 115 +
        // 15 + 12).
        WnRect size{0, 0, baseW + extraW, baseH + extraH + 12};
        WnMapDialogRect(m_hWnd, &size);
        SetWindowPos(nullptr, screen.left, screen.top, size.right - size.left, size.bottom - size.top,
                     WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
        if (WcWnd *ok = place(WN_IDOK, 229 + extraW, row, 50, 14)) ok->EnableWindow(!(m_flags & RC_NOTICE_OK_DISABLED));
        if (clear) place(RC_NOTICE_ID_CLEAR, 229, row, 50, 14);
        show(RC_NOTICE_ID_CLEAR, clear);
    }
    // Must follow the resizing, because centre() reads the window's current size.
    if (m_flags & RC_NOTICE_CENTRED) centre();
    if (changed & RC_NOTICE_TOPMOST) {
        const bool top = (m_flags & RC_NOTICE_TOPMOST) != 0;
        SetWindowPos(top ? WN_HWND_TOPMOST : WN_HWND_NOTOPMOST, 0, 0, 0, 0,
                     WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_SHOWWINDOW);
    }
    ShowWindow(WN_SW_SHOW);
    Invalidate();
    UpdateWindow();
}

// Centres over the parent window if that is visible, otherwise on the screen. A window 400 wide on
// a screen 1920 wide gets left = (1920 - 400) / 2 = 760.
void RcNoticeDlg::centre() {
    WnRect r{};
    GetWindowRect(&r);
    WnRect area{0, 0, WnGetSystemMetrics(WN_SM_CXSCREEN), WnGetSystemMetrics(WN_SM_CYSCREEN)};
    WnWindow owner = WnGetParent(m_hWnd);
    if (owner && WnIsWindowVisible(owner)) WnGetWindowRect(owner, &area);
    const int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(nullptr, area.left + (area.right - area.left - w) / 2, area.top + (area.bottom - area.top - h) / 2, 0,
                 0, WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
}

// Without a window this is an ordinary modal run and the object stays with the caller. With a
// modeless window already open, that window is run modally in a loop of its own, then destroyed,
// and the object deletes itself with it.
intptr_t RcNoticeDlg::DoModal() {
    RcResourceGuard guard;
    if (!m_hWnd) {
        // Set before the window exists and cleared only after it is gone: OnOK, OnCancel and
        // OnClose use it to leave the ending to the base class, and PostNcDestroy to keep the
        // object.
        m_flags |= RC_NOTICE_PLAIN_MODAL;
        const intptr_t result = WcDialog::DoModal();
        m_flags &= ~(RC_NOTICE_PLAIN_MODAL | RC_NOTICE_WINDOW);
        return result;
    }
    WcWnd *owner = GetSafeOwner(m_pParentWnd);
    if (!owner || owner->m_hWnd == m_hWnd) {
        DestroyWindow();   // the object is gone
        return -1;
    }
    m_flags |= RC_NOTICE_MODAL_LOOP;
    // The handle is kept rather than the owner object, since the owner may be destroyed while the
    // loop runs.
    const WnWindow ownerWindow = owner->m_hWnd;
    WnEnableWindow(ownerWindow, 0);
    Layout(0);
    // The user needs OK to end the loop, even if it was disabled while the work went on.
    ModifyFlags(RC_NOTICE_REMOVE | RC_NOTICE_OK_DISABLED);
    const intptr_t result = RunModalLoop(WN_MLF_SHOWONIDLE);
    // The owner is enabled before the dialog goes; otherwise Windows would activate some other
    // window.
    if (WnIsWindow(ownerWindow)) WnEnableWindow(ownerWindow, 1);
    m_flags &= ~RC_NOTICE_MODAL_LOOP;
    DestroyWindow();   // the object is gone
    return result;
}

bool RcNoticeDlg::OnInitDialog() {
    WcDialog::OnInitDialog();
    WcString text;
    // The stock title is used only if SetContext stored none before the window was made.
    if (m_title.IsEmpty()) RfGetNotifyResourceString(9231, text);
    SetWindowText(m_title.IsEmpty() ? text.GetString() : m_title.GetString());
    static const struct {
        int control, message;
    } texts[] = {{WN_IDOK, 9232},
                 {RC_NOTICE_ID_GROUP, 9234},
                 {RC_NOTICE_ID_STOP, 9235},
                 {RC_NOTICE_ID_CLEAR, 9233}};
    for (const auto &t : texts) {
        RfGetNotifyResourceString(t.message, text);
        if (WcWnd *c = GetDlgItem(t.control)) c->SetWindowText(text.GetString());
    }
    Layout(0);
    // From here on style changes lay out the window at once, and PostNcDestroy may delete the
    // object.
    m_flags |= RC_NOTICE_WINDOW;
    ShowText();
    RcApplication *app = RfApp();
    if (app && app->GetFont()) RfSetWindowFont(this, app->GetFont(), 1);
    return true;
}

// In a modal loop only the loop is ended: DoModal still uses the object and destroys the window
// itself.
void RcNoticeDlg::closeWindow(intptr_t loopResult) {
    if (m_flags & RC_NOTICE_MODAL_LOOP) EndModalLoop(loopResult);
    else DestroyWindow();   // a modeless dialog: the object is gone
}

void RcNoticeDlg::OnOK() {
    if (m_flags & RC_NOTICE_PLAIN_MODAL) WcDialog::OnOK();
    else closeWindow(1);
}

// Escape and the close box's IDCANCEL end the dialog as closing does.
void RcNoticeDlg::OnCancel() {
    if (m_flags & RC_NOTICE_PLAIN_MODAL) WcDialog::OnCancel();
    else closeWindow(2);
}

void RcNoticeDlg::OnClose() {
    if (m_flags & RC_NOTICE_PLAIN_MODAL) Default();
    else closeWindow(2);
}

// With the text emptied, a later End() closes the dialog without waiting for the reader, unless
// new notices arrive.
void RcNoticeDlg::OnClear() {
    m_text.Empty();
    if (WcWnd *box = GetDlgItem(RC_NOTICE_ID_TEXT)) box->SetWindowText("");
}

// Stop carries no command: whoever shows progress reads nothing from it.
void RcNoticeDlg::OnStop() {}

// A window that never came to its WM_INITDIALOG (its creation failed)
// leaves the object to the caller, who learns of the failure.
void RcNoticeDlg::PostNcDestroy() {
    // Decided before RC_NOTICE_WINDOW is cleared. The deletion comes last, as no member may be
    // touched after it.
    const bool selfDeleting = !(m_flags & RC_NOTICE_PLAIN_MODAL) && (m_flags & RC_NOTICE_WINDOW);
    m_flags &= ~RC_NOTICE_WINDOW;
    WcDialog::PostNcDestroy();
    if (selfDeleting) delete this;
}

// ------------------------------------------------------- progress display

int RcNoticeDlg::GetType() { return (int)RC_NOTICE_TEMPLATE; }

// Accepts mode 2 only, and only while no window is open.
RtStatus RcNoticeDlg::Start(WcWnd *parent, int mode) {
    RcResourceGuard guard;
    if (mode != 2 || m_hWnd) return REFUSED;
    return Create(parent) ? 0 : REFUSED;
}

// Blocks until the user closes the dialog if there are notices. An open modeless dialog deletes
// itself here, so the caller must not use the pointer afterwards.
RtStatus RcNoticeDlg::End() {
    RcResourceGuard guard;
    if (!m_text.IsEmpty()) DoModal();   // the user reads the notices; then the dialog goes
    else OnOK();
    return 0;
}

// Without a window the text waits in m_title for OnInitDialog; with one, only the caption changes.
RtStatus RcNoticeDlg::SetContext(const char *text) {
    RcResourceGuard guard;
    if (m_hWnd) SetWindowText(text ? text : "");
    else m_title = text ? text : "";
    return 0;
}

// Unlike the title, a message that comes before the window is refused and not kept.
RtStatus RcNoticeDlg::SetMessage(const char *text) {
    RcResourceGuard guard;
    WcWnd *group = m_hWnd ? GetDlgItem(RC_NOTICE_ID_GROUP) : nullptr;
    if (!group) return REFUSED;
    group->SetWindowText(text ? text : "");
    return 0;
}

// Without a window the progress part is only marked: it shows when the
// window is made.
RtStatus RcNoticeDlg::SetValue(double percent) {
    RcResourceGuard guard;
    if (!(m_flags & RC_NOTICE_PROGRESS)) ModifyFlags(RC_NOTICE_ADD | RC_NOTICE_PROGRESS);
    if (m_hWnd) WnSendDlgItemMessage(m_hWnd, RC_NOTICE_ID_BAR, WN_PBM_SETPOS, (WnWParam)percentOf(percent), 0);
    return 0;
}

// Acts on the Stop button, through the flag that Layout reads when it shows the progress part.
RtStatus RcNoticeDlg::DisableCancel(int flag) {
    RcResourceGuard guard;
    ModifyFlags((flag ? RC_NOTICE_ADD : RC_NOTICE_REMOVE) | RC_NOTICE_STOP_DISABLED);
    return 0;
}

// Moves the window once without setting RC_NOTICE_CENTRED.
RtStatus RcNoticeDlg::CenterWindow() {
    RcResourceGuard guard;
    if (!m_hWnd) return REFUSED;
    centre();
    return 0;
}
