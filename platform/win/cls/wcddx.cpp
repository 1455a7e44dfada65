// Data exchange beyond the plain texts: doubles shown with a format,
// digit-only fields, range checks, and edits that refuse letters.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "wcapp.h"
#include "wcdialog.h"

namespace {

// Moves numbers between dialog controls and variables, checks their ranges, and filters letters
// typed into edits. In the exchanges, m_bSaveAndValidate picks the direction: false writes the
// variable to the control, true parses the trimmed text back. Bad input goes to WcDDX_Refuse,
// which shows a message and then fails the exchange, leaving the variable unchanged. Range checks
// belong after the exchange that fills their value. The letter filter is separate:
// WcEditRefuseLetters and its window procedure share a map from each edit to its previous
// procedure.
std::string wcddxText(WnWindow h) {
    int n = (int)WnSendMessage(h, WN_WM_GETTEXTLENGTH, 0, 0);
    // One extra character leaves room for the terminator; the resize below drops whatever was not
    // filled.
    std::string text((size_t)(n > 0 ? n : 0) + 1, '\0');
    int got = WnGetWindowText(h, text.data(), (int)text.size());
    text.resize(got > 0 ? (size_t)got : 0);
    return text;
}

std::string wcddxTrimmed(const std::string &text) {
    size_t b = text.find_first_not_of(" \t\r\n"), e = text.find_last_not_of(" \t\r\n");
    // Blank text has no first character to keep and gives an empty string. For " 42 " b is 1 and e
    // is 2, so two characters are kept.
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// Whether format has exactly one conversion, of a double (%f %e %g and
// their capitals, with flags, width and precision), and no other '%' but
// "%%".
bool wcddxDoubleFormat(const char *format) {
    int conversions = 0;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++p;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (std::isdigit((unsigned char)*p)) ++p;
        if (*p == '.') {
            ++p;
            while (std::isdigit((unsigned char)*p)) ++p;
        }
        // The end of the string is tested first because strchr would also find the terminator.
        // "%lf" and "%*f" are refused here, the latter because '*' would read an int argument that
        // is not passed.
        if (!*p || !std::strchr("feEgGF", *p)) return false;
        ++conversions;
    }
    // A format without a conversion is refused too, as it would hide the value.
    return conversions == 1;
}

std::map<WnWindow, WnWindowProc> &wcddxLetterEdits() {
    static std::map<WnWindow, WnWindowProc> edits;
    return edits;
}

WnResult wcddxNoLettersProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    auto &edits = wcddxLetterEdits();
    auto it = edits.find(window);
    if (it == edits.end()) return WnDefWindowProc(window, message, wParam, lParam);
    // Copied out because erasing the entry below invalidates the iterator.
    WnWindowProc previous = it->second;
    // The bound keeps isalpha within its valid range. Letters are swallowed; digits, signs and
    // control characters go on to the edit.
    if (message == WN_WM_CHAR && wParam < 256 && std::isalpha((int)wParam)) return 0;
    // This is a window's last message, so the entry goes now, before the handle can be reused; the
    // previous procedure still receives the message.
    if (message == WN_WM_NCDESTROY) {
        edits.erase(it);
        WnSetWindowProc(window, previous);
    }
    return WnCallWindowProc(previous, window, message, wParam, lParam);
}

}   // namespace

void WcDDX_Refuse(WcDataExchange *dx, const char *message) {
    if (!dx) return;
    WcWinApp *app = WcGetApp();
    WnMessageBox(dx->m_pDlgWnd ? dx->m_pDlgWnd->m_hWnd : nullptr, message ? message : "",
                 app && !app->m_strAppName.IsEmpty() ? (const char *)app->m_strAppName : nullptr,
                 WN_MB_OK | WN_MB_ICONEXCLAMATION);
    dx->Fail();
}

void WcDDX_TextFormat(WcDataExchange *dx, int id, double &value, const char *format) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    if (!dx->m_bSaveAndValidate) {
        char text[512];
        // The fallback text is made first, so a missing or unsuitable format still shows the
        // value.
        std::snprintf(text, sizeof text, "%.15g", value);
        if (format && wcddxDoubleFormat(format)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            std::snprintf(text, sizeof text, format, value);
#pragma GCC diagnostic pop
        }
        WnSetWindowText(h, text);
        return;
    }
    const std::string text = wcddxTrimmed(wcddxText(h));
    char *end = nullptr;
    // strtod sets errno only on error, so an old ERANGE would otherwise refuse a good number.
    errno = 0;
    const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // The empty test comes first because end is still null then. "12abc" stops at 'a' and is
    // refused.
    if (text.empty() || errno == ERANGE || *end) {
        WcDDX_Refuse(dx, "Please enter a number.");
        return;
    }
    value = v;
}

void WcDDX_TextDigits(WcDataExchange *dx, int id, unsigned &value) {
    WnWindow h = dx ? dx->PrepareCtrl(id) : nullptr;
    if (!h) return;
    if (!dx->m_bSaveAndValidate) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", value);
        WnSetWindowText(h, text);
        return;
    }
    const std::string text = wcddxTrimmed(wcddxText(h));
    // Ten digits hold the largest 32-bit value, 4294967295, and cannot overflow strtoull;
    // 4294967296 also has ten and is caught by the comparison below.
    bool digits = !text.empty() && text.size() <= 10;
    for (char c : text) digits = digits && std::isdigit((unsigned char)c);
    const unsigned long long v = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
    if (!digits || v > 0xFFFFFFFFull) {
        WcDDX_Refuse(dx, "Please enter digits only.");
        return;
    }
    value = (unsigned)v;
}

void WcDDV_MinMaxDouble(WcDataExchange *dx, double value, double minimum, double maximum) {
    // Silent once the exchange has failed, so one bad field does not bring a second message.
    if (!dx || !dx->m_bSaveAndValidate || dx->m_bFailed) return;
    // Both limits are allowed; a NaN fails both comparisons and is refused.
    if (value >= minimum && value <= maximum) return;
    char text[160];
    std::snprintf(text, sizeof text, "Please enter a number between %g and %g.", minimum, maximum);
    WcDDX_Refuse(dx, text);
}

void WcDDV_MinMaxInt(WcDataExchange *dx, int value, int minimum, int maximum) {
    if (!dx || !dx->m_bSaveAndValidate || dx->m_bFailed) return;
    if (value >= minimum && value <= maximum) return;
    char text[160];
    std::snprintf(text, sizeof text, "Please enter a number between %d and %d.", minimum, maximum);
    WcDDX_Refuse(dx, text);
}

bool WcEditRefuseLetters(WnWindow edit) {
    if (!edit || !WnIsWindow(edit)) return false;
    auto &edits = wcddxLetterEdits();
    // Hooking twice would record the filter as its own previous procedure, and it would then call
    // itself without end.
    if (edits.count(edit)) return false;
    WnWindowProc previous = WnSetWindowProc(edit, wcddxNoLettersProc);
    if (!previous) return false;
    edits[edit] = previous;
    return true;
}
