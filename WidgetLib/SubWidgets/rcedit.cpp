// rcedit.cpp - the numeric edit box beside the sliders, thumb wheels and
// 3-D fields: prints its number by type, takes typed numbers, clamps them
// into range and hands a changed number to its owner.
//
// Numbers are printed and read in the "C" locale whatever the process's
// locale is: the edit always shows and takes a decimal point.

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "quarnfw/rcshdrsub.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfmsg.h"

namespace {

constexpr int RCE_TEXT_SIZE = 256;
constexpr uint32_t RCE_KEY_RETURN = 13;

// The "C" locale, made once for the process.
locale_t rceCLocale() {
    // A static local is initialised once even when several threads arrive together. The result can
    // be null, so both users test it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

// The exponent letter is refused too, so "1e5" can't be typed. Control characters are no letters
// and pass, which keeps backspace working.
bool rceIsLetter(WnWParam ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

}   // namespace

RcEdit::RcEdit(int commitNotice) : m_commitNotice(commitNotice) {}

RcEdit::~RcEdit() = default;

// Works before the window exists: the value is kept, and PreCreateWindow or finishCreate prints it
// later. The range is not applied here; Commit does that.
void RcEdit::SetValue(double value) {
    m_value = value;
    char text[RCE_TEXT_SIZE];
    if (m_hWnd && Format(m_type, m_value, text, sizeof text)) SetWindowText(text);
}

void RcEdit::SetRange(double minimum, double maximum) {
    m_minimum = minimum;
    m_maximum = maximum;
}

// Returns false for a type it does not print and leaves the buffer untouched, so callers then keep
// the old text.
bool RcEdit::Format(uint32_t type, double value, char *buffer, size_t size) {
    if (!buffer || size == 0) return false;
    switch (type) {
    case RI_TYPE_INT32:
    case RI_TYPE_NAT32: {
        // Truncated toward zero; a number beyond what an integer holds is
        // held at the end of the range rather than converted as it comes.
        double t = std::trunc(value);
        long long whole = 0;
        // The upper limit rounds to 2 to the 63rd as a double, one more than a long long holds, so
        // equality must be caught as well. NaN is handled first because converting it is
        // undefined.
        if (std::isnan(t)) whole = 0;
        else if (t >= 9223372036854775807.0) whole = 9223372036854775807LL;
        else if (t <= -9223372036854775807.0) whole = -9223372036854775807LL;
        else whole = (long long)t;
        std::snprintf(buffer, size, "%lld", whole);
        return true;
    }
    case RI_TYPE_FLOAT:
    case RI_TYPE_DOUBLE:
    case RI_TYPE_VECTOR:
    case RI_TYPE_POINT:
    case RI_TYPE_DOUBLEPOINT:
    case RI_TYPE_DOUBLEVECTOR: {
        const locale_t c = rceCLocale();
        // uselocale switches the calling thread alone, and the previous locale is put back at
        // once. Six significant digits are printed: 0.1234567 shows as "0.123457" and 2.0 as "2".
        const locale_t previous = c ? uselocale(c) : (locale_t)0;
        std::snprintf(buffer, size, "%.6g", value);
        if (c) uselocale(previous);
        return true;
    }
    default: return false;
    }
}

// Reads the text, clamps it and returns 1 when the owner should be told. With a range of 0 to 1
// and a value of 1, typing "5" still returns 1: the clamp forces a reprint so that the edit does
// not keep showing 5.
int RcEdit::Commit() {
    char text[RCE_TEXT_SIZE] = {0};
    if (m_hWnd) GetWindowText(text, (int)sizeof text);
    text[RCE_TEXT_SIZE - 1] = 0;
    double number = 0.0;
    if (const locale_t c = rceCLocale()) {
        char *end = nullptr;
        const double read = strtod_l(text, &end, c);
        // Text without a leading number counts as 0, which then goes through the range like a
        // typed one: an empty edit with a minimum of 1 becomes 1.
        if (end != text) number = read;
    }
    bool clamped = false;
    // The lower test is written as a negation so that NaN, for which each comparison is false,
    // ends at the minimum.
    if (number > m_maximum) {
        number = m_maximum;
        clamped = true;
    } else if (!(number >= m_minimum)) {
        number = m_minimum;
        clamped = true;
    }
    if (!clamped && number == m_value) return 0;
    SetValue(number);
    return 1;
}

void RcEdit::notifyOwner() {
    if (m_notify) m_notify(this);
}

// Does at WM_CREATE what PreCreateWindow does earlier, for a window that did not pass through it.
// m_createDone makes sure that just one of the two does the work.
void RcEdit::finishCreate() {
    if (m_createDone || !m_hWnd) return;
    m_createDone = 1;
    const intptr_t ex = WnGetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE);
    if (!(ex & WN_WS_EX_CONTROLPARENT)) WnSetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE, ex | WN_WS_EX_CONTROLPARENT);
    SetValue(m_value);
}

bool RcEdit::PreCreateWindow(WnCreateParams &cs) {
    if (!WcEdit::PreCreateWindow(cs)) return false;
    cs.exStyle |= WN_WS_EX_CONTROLPARENT;
    // The text lives until the window has taken it: creation follows at once.
    thread_local char text[RCE_TEXT_SIZE];
    if (Format(m_type, m_value, text, sizeof text)) cs.name = text;
    m_createDone = 1;
    return true;
}

// The tooltip belongs to the parent, so mouse messages are rebuilt and handed up. A parent that is
// not an RcCWnd with a permanent map entry gets nothing.
void RcEdit::relayToolTip(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (!m_hWnd) return;
    auto *parent = dynamic_cast<RcCWnd *>(WcWnd::FromHandlePermanent(WnGetParent(m_hWnd)));
    if (!parent) return;
    const WnMessage m{m_hWnd, message, wParam, lParam, 0, {WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)}};
    parent->ToolTip().ToolTipRelayEvent(&m);
}

WnResult RcEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (message == WN_WM_CREATE) {
        const WnResult r = WcEdit::WindowProc(message, wParam, lParam);
        // A result of -1 means that creation was refused, so the window must not be set up.
        if (r == -1) return -1;
        finishCreate();
        return r;
    }
    switch (message) {
    case WN_WM_CHAR:
        if (rceIsLetter(wParam)) return 0;
        break;
    // Asking for all keys keeps the dialog from taking Return as its default button; the key then
    // reaches WM_KEYDOWN below.
    case WN_WM_GETDLGCODE: return WcEdit::WindowProc(message, wParam, lParam) | WN_DLGC_WANTALLKEYS;
    case WN_WM_KEYDOWN:
        // The commit comes before the key message, so the parent hears of Return when the owner
        // already has the new number.
        if (wParam == RCE_KEY_RETURN && Commit()) notifyOwner();
        RfSendGenMsgToParent(this, RC_SHDR_MSG_KEY, (RtMessageValue)WN_WM_KEYDOWN, (RtMessageValue)wParam, 0, 0);
        break;
    case WN_WM_KEYUP:
        RfSendGenMsgToParent(this, RC_SHDR_MSG_KEY, (RtMessageValue)WN_WM_KEYUP, (RtMessageValue)wParam, 0, 0);
        break;
    case WN_WM_LBUTTONUP: {
        RfSendGenMsgToParent(this, RC_SHDR_MSG_KEY, (RtMessageValue)WN_WM_LBUTTONUP, 0, 0, 0);
        const WnResult r = WcEdit::WindowProc(message, wParam, lParam);
        relayToolTip(message, wParam, lParam);
        return r;
    }
    case WN_WM_LBUTTONDOWN:
    case WN_WM_MOUSEMOVE: {
        const WnResult r = WcEdit::WindowProc(message, wParam, lParam);
        relayToolTip(message, wParam, lParam);
        return r;
    }
    default: break;
    }
    return WcEdit::WindowProc(message, wParam, lParam);
}

bool RcEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    // The edit's own kill-focus notice, reflected back by the parent, commits the number as Return
    // does. If Return has already committed 2.5, text and value agree and leaving the edit reports
    // nothing more.
    if (message == WN_WM_COMMAND && m_hWnd && (WnWindow)lParam == m_hWnd && WN_HIWORD(wParam) == WN_EN_KILLFOCUS) {
        if (Commit()) {
            notifyOwner();
            // Owners that asked for it at construction get a commit message as well, carrying the
            // same codes as a Return key press.
            if (m_commitNotice)
                RfSendGenMsgToParent(this, RC_SHDR_MSG_COMMIT, (RtMessageValue)WN_WM_KEYDOWN, (RtMessageValue)RCE_KEY_RETURN,
                                     0, 0);
        }
        // The parent still sees the notice.
        return false;
    }
    return WcEdit::OnChildNotify(message, wParam, lParam, result);
}
