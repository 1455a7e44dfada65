// Dialog windows from templates: the dialog class and its default
// procedure around the caller's dialog procedure, dialog units from the
// dialog font, the controls of the template's items, and the dialog
// manager (keyboard navigation, default and cancel buttons, item helpers).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/wncore.h"
#include "dlg/dlgint.h"

namespace wn {
namespace dlg {
namespace {

// Turns a template into a dialog window with its controls and serves that window's messages and
// keys afterwards. All creation calls end in create, which measures the dialog font, scales dialog
// units to pixels, makes the window and its controls, and then sends WM_INITDIALOG. WnDefDlgProc
// offers each message to the caller's procedure first and handles the rest itself. Font, base
// units and default id live in a map keyed by window handle, guarded by stateLock, from the
// window's creation until WM_NCDESTROY. WnIsDialogMessage must see a message before it is
// dispatched, because keyboard navigation happens there. Modal dialogs are made here too, but
// their loop is runModal.
const char *const kDialogClass = "#32770";

// What a dialog keeps beside its window words.
struct DialogState {
    WnFont font = nullptr;      // the template's font (owned), or null: the system font
    // Pixels that make up 4 horizontal and 8 vertical dialog units.
    int baseX = 0, baseY = 0;
    int defId = 0;              // set by DM_SETDEFID; 0: the BS_DEFPUSHBUTTON control
};

// Guards states(). It is not recursive, so holders release it before they send messages or call
// window functions that could come back here.
std::mutex &stateLock() {
    static std::mutex m;
    return m;
}
// Being a function-local static, the map is built on first use and does not depend on the order of
// static initialisers.
std::map<uintptr_t, DialogState> &states() {
    static std::map<uintptr_t, DialogState> s;
    return s;
}

// The dialog procedure of the dialog being made on this thread, taken by
// its first message.
thread_local WnDialogProc pendingProc = nullptr;

// Computes a * b / c rounded to nearest, halves away from zero; c must be positive. The product is
// 64-bit so it cannot overflow. For example 3 * 2 / 4 is 1.5 and gives (6 + 2) / 4 = 2, while -3 *
// 2 / 4 gives (-6 - 2) / 4 = -2.
int mulDiv(int a, int b, int c) {
    long long p = (long long)a * b;
    long long h = c / 2;
    return (int)(p >= 0 ? (p + h) / c : (p - h) / c);
}

// Base units of a font (null: the system font) by the classic rule.
void baseUnits(WnFont font, int &baseX, int &baseY) {
    WnDc dc = WnGetDC(nullptr);
    // The previous font goes back into the DC before release, so the caller's font is no longer
    // selected when it is deleted later.
    WnObject old = WnSelectObject(dc, font ? font : WnGetStockObject(WN_SYSTEM_FONT));
    WnTextMetrics tm{};
    WnGetTextMetrics(dc, &tm);
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    WnSize size{};
    WnGetTextExtentPoint32(dc, letters, 52, &size);
    WnSelectObject(dc, old);
    WnReleaseDC(nullptr, dc);
    // Average letter width, rounded: the 52 letters are divided by 26 and then halved with the +1.
    // A width of 338 gives 13, then 14 / 2 = 7.
    baseX = (size.cx / 26 + 1) / 2;
    baseY = tm.height;
    // Base units are at least 1, so a failed measurement cannot collapse every mapped size to
    // zero.
    if (baseX <= 0) baseX = 1;
    if (baseY <= 0) baseY = 1;
}

// Upper-cases the name so that callers can compare with plain literals such as "BUTTON" whatever
// case the template used. An unknown window gives an empty string, which matches none of them.
std::string classOf(WnWindow w) {
    Guard g(wnLock());
    Window *r = windowGet(w);
    if (!r) return {};
    std::string s = r->className;
    for (char &c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

uint32_t styleOf(WnWindow w) { return (uint32_t)WnGetWindowLongPtr(w, WN_GWL_STYLE); }

// Direct children only, in sibling order, which is also the tab order. Callers work on this copy,
// so messages they send meanwhile may reorder or destroy windows without upsetting the walk. The
// cap bounds the loop.
std::vector<WnWindow> controls(WnWindow dialog) {
    std::vector<WnWindow> list;
    for (WnWindow c = WnGetWindow(dialog, WN_GW_CHILD); c && list.size() < 65536; c = WnGetWindow(c, WN_GW_HWNDNEXT))
        list.push_back(c);
    return list;
}

bool usable(WnWindow c) { return WnIsWindowVisible(c) && WnIsWindowEnabled(c); }

// For these messages the dialog procedure's return value is itself the result; for others it only
// says "handled" and the result is read from DWLP_MSGRESULT.
bool specialResult(uint32_t m) {
    return m == WN_WM_INITDIALOG || (m >= WN_WM_CTLCOLORMSGBOX && m <= WN_WM_CTLCOLORSTATIC) || m == WN_WM_COMPAREITEM ||
           m == WN_WM_VKEYTOITEM || m == WN_WM_CHARTOITEM || m == WN_WM_QUERYDRAGICON;
}

// An id stored by DM_SETDEFID wins; otherwise the first child with the BS_DEFPUSHBUTTON style is
// taken. Returns 0 when there is neither.
int defaultId(WnWindow dialog) {
    {
        // The inner scope drops the lock before the search below, which calls into the window
        // layer.
        std::lock_guard<std::mutex> g(stateLock());
        auto it = states().find((uintptr_t)dialog);
        if (it != states().end() && it->second.defId) return it->second.defId;
    }
    for (WnWindow c : controls(dialog))
        if (classOf(c) == "BUTTON" && (styleOf(c) & WN_BS_TYPEMASK) == WN_BS_DEFPUSHBUTTON) return WnGetDlgCtrlID(c);
    return 0;
}

// A control whose code has DLGC_HASSETSEL gets all its text selected (0 to -1), so typing replaces
// the old contents.
void focusControl(WnWindow c, uint32_t code) {
    WnSetFocus(c);
    if (code & WN_DLGC_HASSETSEL) WnSendMessage(c, WN_EM_SETSEL, 0, -1);
}

// Returns null on a bad template, on a window or control that cannot be made, and when the dialog
// was destroyed during its own setup. The font belongs to this function until the state enters the
// map, and to WM_NCDESTROY after that.
WnWindow create(WnInstance instance, const WnDialogTemplate *t, WnWindow owner, WnDialogProc proc, WnLParam param) {
    if (!t || t->cx < 0 || t->cy < 0 || t->itemCount < 0 || (t->itemCount && !t->items)) {
        WnSetLastError(87);
        return nullptr;
    }
    DialogState state;
    if (t->pointSize > 0) {
        WnDc dc = WnGetDC(nullptr);
        int dpi = WnGetDeviceCaps(dc, WN_LOGPIXELSY);
        WnReleaseDC(nullptr, dc);
        // A negative height asks for character height rather than cell height. At 96 dpi, 8 points
        // is 8 * 96 / 72 = 10.67, so -11.
        state.font = WnCreateFont(-mulDiv(t->pointSize, dpi, 72), 0, 0, 0, t->weight, t->italic ? 1 : 0, 0, 0,
                                  WN_DEFAULT_CHARSET, 0, 0, 0, 0, t->faceName ? t->faceName : "");
    }
    baseUnits(state.font, state.baseX, state.baseY);
    auto mapX = [&](int v) { return mulDiv(v, state.baseX, 4); };
    auto mapY = [&](int v) { return mulDiv(v, state.baseY, 8); };

    // The window starts hidden whatever the template says, so that it does not appear before its
    // controls exist and WM_INITDIALOG has run.
    uint32_t style = t->style & ~WN_WS_VISIBLE;
    // The template's size is the client area; the adjusted rectangle adds the frame and caption,
    // and its left and top may become negative, hence the differences below.
    WnRect r{0, 0, mapX(t->cx), mapY(t->cy)};
    WnAdjustWindowRect(&r, style, 0);
    int x = mapX(t->x), y = mapY(t->y);
    int w = r.right - r.left, h = r.bottom - r.top;
    // A child dialog keeps its mapped position, which is already relative to its parent's client
    // area.
    if (!(style & WN_WS_CHILD)) {
        if (t->style & WN_DS_CENTER) {
            WnRect area{0, 0, WnGetSystemMetrics(WN_SM_CXSCREEN), WnGetSystemMetrics(WN_SM_CYSCREEN)};
            if (owner) WnGetWindowRect(owner, &area);
            // Centres over the owner, or over the screen without one. An owner from 100 to 500 and
            // a dialog 200 wide give 100 + (400 - 200) / 2 = 200.
            x = area.left + (area.right - area.left - w) / 2;
            y = area.top + (area.bottom - area.top - h) / 2;
        } else if (owner && !(t->style & WN_DS_ABSALIGN)) {
            // Template positions count from the owner's client origin, so they are moved to screen
            // coordinates unless DS_ABSALIGN says they already are.
            WnPoint o{0, 0};
            WnClientToScreen(owner, &o);
            x += o.x;
            y += o.y;
        }
    }
    const char *cls = t->className && *t->className ? t->className : kDialogClass;
    // WnDefDlgProc picks this up at WM_NCCREATE, which lets the caller's procedure see messages
    // sent while the window is still being created.
    pendingProc = proc;
    WnWindow dialog = WnCreateWindow(t->exStyle, cls, t->caption ? t->caption : "", style, x, y, w, h, owner, nullptr,
                                     instance, nullptr);
    // Cleared here as well, in case no message took it; otherwise the next dialog on this thread
    // would inherit the wrong procedure.
    pendingProc = nullptr;
    if (!dialog) {
        // No state was stored yet, so WM_NCDESTROY would not find this font to free it.
        if (state.font) WnDeleteObject(state.font);
        return nullptr;
    }
    // Set again for a template class whose own window procedure did not pass WM_NCCREATE to
    // WnDefDlgProc.
    WnSetWindowLongPtr(dialog, WN_DWLP_DLGPROC, (intptr_t)proc);
    {
        std::lock_guard<std::mutex> g(stateLock());
        // From here the map entry holds the font. Messages during creation come earlier, so
        // WM_GETFONT answers the system font then.
        states()[(uintptr_t)dialog] = state;
    }
    WnFont font = state.font ? state.font : WnGetStockObject(WN_SYSTEM_FONT);
    if (t->style & WN_DS_SETFONT) WnSendMessage(dialog, WN_WM_SETFONT, (WnWParam)font, 0);
    for (int i = 0; i < t->itemCount; ++i) {
        const WnDialogItemTemplate &it = t->items[i];
        // Position and size are mapped separately from dialog units, and the id is kept to 16
        // bits, so -1 becomes 0xFFFF.
        WnWindow c = WnCreateWindow(it.exStyle | WN_WS_EX_NOPARENTNOTIFY, it.className ? it.className : "",
                                    it.text ? it.text : "", it.style | WN_WS_CHILD | WN_WS_VISIBLE, mapX(it.x),
                                    mapY(it.y), mapX(it.cx), mapY(it.cy), dialog,
                                    (void *)(intptr_t)(it.id == -1 ? 0xFFFF : (it.id & 0xFFFF)), instance, nullptr);
        // Making a control can run the caller's code, which may destroy the dialog, so the dialog
        // is checked as well as the new control.
        if (!c || !WnIsWindow(dialog)) {
            std::fprintf(stderr, "dialog: cannot make control %d of class \"%s\"\n", i, it.className ? it.className : "");
            if (WnIsWindow(dialog)) WnDestroyWindow(dialog);
            return nullptr;
        }
        WnSendMessage(c, WN_WM_SETFONT, (WnWParam)font, 0);
    }
    WnWindow first = WnGetNextDlgTabItem(dialog, nullptr, 0);
    // A nonzero answer asks for the focus to go to the first tab stop; zero means the procedure
    // has set the focus itself. The handler may also have destroyed the control, hence the last
    // test.
    if (WnSendMessage(dialog, WN_WM_INITDIALOG, (WnWParam)first, param) && first && WnIsWindow(first))
        focusControl(first, WnSendMessage(first, WN_WM_GETDLGCODE, 0, 0) | (classOf(first) == "EDIT" ? WN_DLGC_HASSETSEL : 0));
    // The template's own style is consulted, since the local copy lost WS_VISIBLE above.
    if (WnIsWindow(dialog) && (t->style & WN_WS_VISIBLE)) WnShowWindow(dialog, WN_SW_SHOWNORMAL);
    return WnIsWindow(dialog) ? dialog : nullptr;
}

// The dialog code of a control: its own answer, else what its class and
// style say.
uint32_t dlgCode(WnWindow c, const WnMessage *msg) {
    // The key message goes along when there is one, so a control can answer differently for
    // different keys.
    uint32_t code = (uint32_t)WnSendMessage(c, WN_WM_GETDLGCODE, msg ? msg->wParam : 0, (WnLParam)msg);
    if (code) return code;
    std::string cls = classOf(c);
    uint32_t style = styleOf(c);
    if (cls == "BUTTON") {
        switch (style & WN_BS_TYPEMASK) {
        case WN_BS_PUSHBUTTON: return WN_DLGC_BUTTON | WN_DLGC_UNDEFPUSHBUTTON;
        case WN_BS_DEFPUSHBUTTON: return WN_DLGC_BUTTON | WN_DLGC_DEFPUSHBUTTON;
        case WN_BS_RADIOBUTTON: case WN_BS_AUTORADIOBUTTON: return WN_DLGC_BUTTON | WN_DLGC_RADIOBUTTON;
        // A group box is a BUTTON by class but counts as static, so Enter and the arrow keys do
        // not treat it as a button.
        case WN_BS_GROUPBOX: return WN_DLGC_STATIC;
        default: return WN_DLGC_BUTTON;
        }
    }
    if (cls == "EDIT") {
        code = WN_DLGC_WANTCHARS | WN_DLGC_HASSETSEL | WN_DLGC_WANTARROWS;
        // Only Enter, in a multiline edit with ES_WANTRETURN, is claimed whole; it then makes a
        // new line instead of pressing the default button. Other keys, and calls without a
        // message, leave Tab and Escape to the dialog.
        if ((style & WN_ES_MULTILINE) && (style & WN_ES_WANTRETURN) && msg && msg->message == WN_WM_KEYDOWN &&
            msg->wParam == WN_VK_RETURN)
            code |= WN_DLGC_WANTALLKEYS;
        return code;
    }
    if (cls == "LISTBOX" || cls == "COMBOBOX") return WN_DLGC_WANTARROWS | WN_DLGC_WANTCHARS;
    if (cls == "STATIC") return WN_DLGC_STATIC;
    return 0;
}

// Stands in for a click from the keyboard. A disabled control beeps and sends nothing, but an id
// without a control is still sent, with a null handle, so Escape reaches dialogs that have no
// cancel button.
void command(WnWindow dialog, int id) {
    WnWindow c = WnGetDlgItem(dialog, id);
    if (c && !WnIsWindowEnabled(c)) {
        WnMessageBeep(0);
        return;
    }
    WnSendMessage(dialog, WN_WM_COMMAND, WN_MAKEWPARAM(id, WN_BN_CLICKED), (WnLParam)c);
}

WnFont dialogFont(WnWindow dialog) {
    std::lock_guard<std::mutex> g(stateLock());
    auto it = states().find((uintptr_t)dialog);
    return it != states().end() ? it->second.font : nullptr;
}

}   // namespace
}   // namespace dlg
}   // namespace wn

using namespace wn;
using namespace wn::dlg;

extern "C" {

WnResult WnDefDlgProc(WnWindow dialog, uint32_t message, WnWParam wParam, WnLParam lParam) {
    // Must come before the lookup below, so that WM_NCCREATE itself already reaches the caller's
    // procedure. Taking the pointer once keeps dialogs created inside this one from receiving it.
    if (message == WN_WM_NCCREATE && pendingProc) {
        WnSetWindowLongPtr(dialog, WN_DWLP_DLGPROC, (intptr_t)pendingProc);
        pendingProc = nullptr;
    }
    if (auto proc = (WnDialogProc)WnGetWindowLongPtr(dialog, WN_DWLP_DLGPROC)) {
        intptr_t r = proc(dialog, message, wParam, lParam);
        // Nonzero means handled. Zero falls through to the default handling below, which is how a
        // dialog procedure declines a message.
        if (r) return specialResult(message) ? r : WnGetWindowLongPtr(dialog, WN_DWLP_MSGRESULT);
    }
    switch (message) {
    // Closing is turned into a cancel command and does not destroy the window itself; the caller's
    // procedure decides. It is posted, so it runs after the current message is finished.
    case WN_WM_CLOSE: {
        WnWindow c = WnGetDlgItem(dialog, WN_IDCANCEL);
        if (c && !WnIsWindowEnabled(c)) {
            WnMessageBeep(0);
            return 0;
        }
        WnPostMessage(dialog, WN_WM_COMMAND, WN_MAKEWPARAM(WN_IDCANCEL, WN_BN_CLICKED), (WnLParam)c);
        return 0;
    }
    case WN_DM_GETDEFID: {
        int id = defaultId(dialog);
        // The id is in the low word and DC_HASDEFID in the high word, which tells a real default
        // from none.
        return id ? (WnResult)(uint32_t)WN_MAKELPARAM(id, WN_DC_HASDEFID) : 0;
    }
    case WN_DM_SETDEFID: {
        // Read before the new id is stored, because defaultId would then answer the new one and
        // the old button would keep its default look.
        int old = defaultId(dialog);
        {
            std::lock_guard<std::mutex> g(stateLock());
            auto it = states().find((uintptr_t)dialog);
            if (it != states().end()) it->second.defId = (int)wParam;
        }
        WnWindow was = old ? WnGetDlgItem(dialog, old) : nullptr;
        WnWindow now = WnGetDlgItem(dialog, (int)wParam);
        // Only real push buttons change style: a default one is demoted and a plain one promoted.
        // Other control types can hold the default id without being restyled.
        if (was && was != now && (styleOf(was) & WN_BS_TYPEMASK) == WN_BS_DEFPUSHBUTTON)
            WnSendMessage(was, WN_BM_SETSTYLE, WN_BS_PUSHBUTTON, 1);
        if (now && classOf(now) == "BUTTON" && (styleOf(now) & WN_BS_TYPEMASK) == WN_BS_PUSHBUTTON)
            WnSendMessage(now, WN_BM_SETSTYLE, WN_BS_DEFPUSHBUTTON, 1);
        return 1;
    }
    case WN_WM_NEXTDLGCTL: {
        // With lParam set, wParam is the control's handle; without it, wParam is a direction flag,
        // nonzero meaning the previous tab stop.
        WnWindow next = lParam ? (WnWindow)wParam : WnGetNextDlgTabItem(dialog, WnGetFocus(), wParam != 0);
        if (next && WnIsChild(dialog, next)) focusControl(next, dlgCode(next, nullptr));
        return 0;
    }
    case WN_WM_GETFONT: {
        WnFont f = dialogFont(dialog);
        return (WnResult)(f ? f : WnGetStockObject(WN_SYSTEM_FONT));
    }
    case WN_WM_NCDESTROY: {
        WnFont f = nullptr;
        {
            std::lock_guard<std::mutex> g(stateLock());
            auto it = states().find((uintptr_t)dialog);
            if (it != states().end()) {
                // The entry is removed under the lock, but the font is deleted after it is
                // released. The message then goes on to WnDefWindowProc.
                f = it->second.font;
                states().erase(it);
            }
        }
        if (f) WnDeleteObject(f);
        break;
    }
    default: break;
    }
    return WnDefWindowProc(dialog, message, wParam, lParam);
}

WnWindow WnCreateDialogIndirectParam(WnInstance instance, const WnDialogTemplate *t, WnWindow owner, WnDialogProc proc,
                                     WnLParam param) {
    return create(instance, t, owner, proc, param);
}

WnWindow WnCreateDialogParam(WnInstance instance, uintptr_t id, WnWindow owner, WnDialogProc proc, WnLParam param) {
    const WnDialogTemplate *t = WnFindDialogTemplate(instance, id);
    if (!t) {
        WnSetLastError(1814);
        return nullptr;
    }
    return create(instance, t, owner, proc, param);
}

intptr_t WnDialogBoxIndirectParam(WnInstance instance, const WnDialogTemplate *t, WnWindow owner, WnDialogProc proc,
                                  WnLParam param) {
    if (!t) return -1;
    // A shallow copy that shares the items array. Without WS_VISIBLE, create leaves the dialog
    // hidden, and the modal loop shows it once the owner is disabled.
    WnDialogTemplate hidden = *t;
    hidden.style &= ~WN_WS_VISIBLE;
    WnWindow dialog = create(instance, &hidden, owner, proc, param);
    if (!dialog) return -1;
    return runModal(dialog, nullptr, nullptr, nullptr, t->style, owner);
}

intptr_t WnDialogBoxParam(WnInstance instance, uintptr_t id, WnWindow owner, WnDialogProc proc, WnLParam param) {
    const WnDialogTemplate *t = WnFindDialogTemplate(instance, id);
    if (!t) {
        WnSetLastError(1814);
        return -1;
    }
    return WnDialogBoxIndirectParam(instance, t, owner, proc, param);
}

// For a running modal loop this only marks the end and stores the result; the loop then destroys
// the window. With no such loop the window is just hidden and still exists.
int WnEndDialog(WnWindow dialog, intptr_t result) {
    if (!WnIsWindow(dialog)) return 0;
    if (!modalEnd(dialog, result)) WnShowWindow(dialog, WN_SW_HIDE);
    return 1;
}

// Works only for windows whose state create stored. With a base width of 7, a right edge of 50
// becomes 350 / 4 = 87.5, so 88; with a base height of 16, a bottom of 14 becomes 28.
int WnMapDialogRect(WnWindow dialog, WnRect *rect) {
    if (!rect || !WnIsWindow(dialog)) return 0;
    int bx, by;
    {
        std::lock_guard<std::mutex> g(stateLock());
        auto it = states().find((uintptr_t)dialog);
        if (it == states().end()) return 0;
        bx = it->second.baseX;
        by = it->second.baseY;
    }
    rect->left = mulDiv(rect->left, bx, 4);
    rect->right = mulDiv(rect->right, bx, 4);
    rect->top = mulDiv(rect->top, by, 8);
    rect->bottom = mulDiv(rect->bottom, by, 8);
    return 1;
}

int32_t WnGetDialogBaseUnits(void) {
    int bx, by;
    baseUnits(nullptr, bx, by);
    // Base width in the low word and height in the high word, both for the system font, not for a
    // particular dialog's font.
    return (int32_t)(uint32_t)WN_MAKELPARAM(bx, by);
}

// Walks the children in a circle from control and returns the next visible, enabled one with
// WS_TABSTOP. The last step lands on control itself, so a lone tab stop returns itself; if none
// qualifies, control is returned unchanged, possibly null.
WnWindow WnGetNextDlgTabItem(WnWindow dialog, WnWindow control, int previous) {
    std::vector<WnWindow> list = controls(dialog);
    int n = (int)list.size();
    if (!n) return nullptr;
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (list[i] == control) at = i;
    // An unknown or null control starts just outside the list, so the first step lands on index 0
    // going forward or on n - 1 going back.
    if (at < 0) at = previous ? 0 : n - 1;
    for (int k = 1; k <= n; ++k) {
        // Adding n keeps the index positive: from 0 going back among 5, -1 % 5 is -1, and (-1 + 5)
        // % 5 is 4.
        int i = ((at + (previous ? -k : k)) % n + n) % n;
        if ((styleOf(list[i]) & WN_WS_TABSTOP) && usable(list[i])) return list[i];
    }
    return control;
}

// Moves inside one group: from the nearest control at or before this one with WS_GROUP, up to the
// one before the next WS_GROUP. Hidden and disabled controls are skipped, and control comes back
// when no other fits.
WnWindow WnGetNextDlgGroupItem(WnWindow dialog, WnWindow control, int previous) {
    std::vector<WnWindow> list = controls(dialog);
    int n = (int)list.size();
    int at = -1;
    for (int i = 0; i < n; ++i)
        if (list[i] == control) at = i;
    if (at < 0) return n ? list[0] : nullptr;
    int first = at;
    while (first > 0 && !(styleOf(list[first]) & WN_WS_GROUP)) --first;
    int last = at;
    while (last + 1 < n && !(styleOf(list[last + 1]) & WN_WS_GROUP)) ++last;
    int size = last - first + 1;
    for (int k = 1; k < size; ++k) {
        // Wraps within the group. For a group at indices 3 to 6, going forward from 6 gives 3 + (3
        // + 1) % 4 = 3.
        int i = first + ((at - first + (previous ? -k : k)) % size + size) % size;
        if (usable(list[i])) return list[i];
    }
    return control;
}

// Returns 1 when the message was fully dealt with, dispatch included, so the caller must not
// dispatch it again. 0 means it belongs to another window and is still the caller's to handle.
int WnIsDialogMessage(WnWindow dialog, WnMessage *msg) {
    if (!msg || !WnIsWindow(dialog)) return 0;
    if (msg->window != dialog && !WnIsChild(dialog, msg->window)) return 0;
    if (msg->message == WN_WM_KEYDOWN) {
        WnWindow focus = msg->window;
        uint32_t code = focus != dialog ? dlgCode(focus, msg) : 0;
        if (!(code & WN_DLGC_WANTALLKEYS)) {
            switch (msg->wParam) {
            case WN_VK_TAB:
                // This break, like the one for arrows, leaves the switch so that the key is
                // dispatched to the control that asked for it.
                if (code & WN_DLGC_WANTTAB) break;
                if (WnWindow next = WnGetNextDlgTabItem(dialog, focus == dialog ? nullptr : focus, WnGetKeyState(WN_VK_SHIFT) < 0))
                    focusControl(next, dlgCode(next, nullptr));
                return 1;
            case WN_VK_LEFT: case WN_VK_UP: case WN_VK_RIGHT: case WN_VK_DOWN: {
                if (code & WN_DLGC_WANTARROWS) break;
                if (focus == dialog) return 1;
                bool back = msg->wParam == WN_VK_LEFT || msg->wParam == WN_VK_UP;
                WnWindow next = WnGetNextDlgGroupItem(dialog, focus, back);
                if (next && next != focus) {
                    uint32_t nextCode = dlgCode(next, nullptr);
                    focusControl(next, nextCode);
                    // Arrowing onto an automatic radio button also selects it, so focus and choice
                    // move together.
                    if ((nextCode & WN_DLGC_RADIOBUTTON) && (styleOf(next) & WN_BS_TYPEMASK) == WN_BS_AUTORADIOBUTTON)
                        WnSendMessage(next, WN_BM_CLICK, 0, 0);
                }
                return 1;
            }
            case WN_VK_RETURN: {
                int id;
                // A focused push button takes Enter itself, ahead of the dialog's default button.
                if (code & (WN_DLGC_DEFPUSHBUTTON | WN_DLGC_UNDEFPUSHBUTTON)) {
                    id = WnGetDlgCtrlID(focus);
                } else {
                    // Asked by message, so the caller's procedure can supply its own default id;
                    // without DC_HASDEFID in the answer, IDOK is used.
                    WnResult r = WnSendMessage(dialog, WN_DM_GETDEFID, 0, 0);
                    id = WN_HIWORD(r) == WN_DC_HASDEFID ? (int)WN_LOWORD(r) : (int)WN_IDOK;
                }
                command(dialog, id);
                return 1;
            }
            case WN_VK_ESCAPE: command(dialog, WN_IDCANCEL); return 1;
            default: break;
            }
        }
    }
    // Keys used for navigation returned earlier, so they are not translated and produce no
    // character message.
    WnTranslateMessage(msg);
    WnDispatchMessage(msg);
    return 1;
}

int WnSetDlgItemText(WnWindow dialog, int id, const char *text) {
    WnWindow c = WnGetDlgItem(dialog, id);
    return c ? WnSetWindowText(c, text ? text : "") : 0;
}

int WnGetDlgItemText(WnWindow dialog, int id, char *buffer, int size) {
    WnWindow c = WnGetDlgItem(dialog, id);
    if (!c) {
        // Leaves an empty string when the control does not exist, so the caller can read the
        // buffer without checking the result.
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    return WnGetWindowText(c, buffer, size);
}

int WnSetDlgItemInt(WnWindow dialog, int id, uint32_t value, int isSigned) {
    // The longest result, "-2147483648", needs 12 bytes with its terminator.
    char text[16];
    if (isSigned) std::snprintf(text, sizeof text, "%d", (int)value);
    else std::snprintf(text, sizeof text, "%u", value);
    return WnSetDlgItemText(dialog, id, text);
}

// Accepts spaces, an optional sign, digits and trailing spaces, nothing else. Since 0 is both a
// valid value and the failure result, only translated tells them apart.
uint32_t WnGetDlgItemInt(WnWindow dialog, int id, int *translated, int isSigned) {
    if (translated) *translated = 0;
    char text[64];
    if (!WnGetDlgItemText(dialog, id, text, sizeof text)) return 0;
    const char *p = text;
    while (*p == ' ') ++p;
    bool negative = *p == '-';
    // In unsigned mode any minus sign fails, even "-0".
    if (negative && !isSigned) return 0;
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return 0;
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (unsigned)(*p++ - '0');
        // Checked after each digit, so v stays far below the 64-bit limit however many digits
        // follow.
        if (v > 0xFFFFFFFFull) return 0;
    }
    while (*p == ' ') ++p;
    if (*p) return 0;
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (isSigned && v > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
    if (translated) *translated = 1;
    // Negative values return as their 32-bit pattern, so "-5" gives 4294967291 and the caller
    // casts it back to int.
    return negative ? (uint32_t)(-(long long)v) : (uint32_t)v;
}

int WnCheckDlgButton(WnWindow dialog, int id, uint32_t check) {
    WnWindow c = WnGetDlgItem(dialog, id);
    if (!c) return 0;
    WnSendMessage(c, WN_BM_SETCHECK, check, 0);
    return 1;
}

// A missing control reads as 0, the same as an unchecked one.
uint32_t WnIsDlgButtonChecked(WnWindow dialog, int id) {
    WnWindow c = WnGetDlgItem(dialog, id);
    return c ? (uint32_t)WnSendMessage(c, WN_BM_GETCHECK, 0, 0) : 0;
}

WnResult WnSendDlgItemMessage(WnWindow dialog, int id, uint32_t message, WnWParam wParam, WnLParam lParam) {
    WnWindow c = WnGetDlgItem(dialog, id);
    return c ? WnSendMessage(c, message, wParam, lParam) : 0;
}

// Clicks through BM_CLICK as a test's user would; a missing or disabled control is not clicked and
// gives 0.
int WnTestDialogClick(WnWindow dialog, int id) {
    WnWindow c = WnGetDlgItem(dialog, id);
    if (!c || !WnIsWindowEnabled(c)) return 0;
    WnSendMessage(c, WN_BM_CLICK, 0, 0);
    return 1;
}

}   // extern "C"

namespace wn {
namespace dlg {
namespace {
// The layer registers the dialog class when it loads.
bool registerDialogClass() {
    WnWindowClass c{};
    c.style = WN_CS_DBLCLKS;
    c.proc = WnDefDlgProc;
    // Reserves the extra window bytes behind the DWLP_ words, where WnDefDlgProc keeps the
    // procedure and reads message results.
    c.windowExtra = WN_DLGWINDOWEXTRA;
    c.className = kDialogClass;
    // A class background may be a system colour index plus one instead of a brush handle; the one
    // keeps index 0 distinct from no brush.
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1);
    WnRegisterClass(&c);
    return true;
}
// Exists for its initialiser, which runs the registration during static initialisation.
[[maybe_unused]] const bool dialogClassRegistered = registerDialogClass();
}   // namespace
}   // namespace dlg
}   // namespace wn
