// rcstatic.cpp - the text static with its pop-up, the generic statics and
// their factory, the name edit, and the text measure the widgets share.

#include "quarnfw/rfstatic.h"

#include <atomic>
#include <cstring>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfmsg.h"

namespace {

// RfGetTextExtent answers this for a missing window or device context.
constexpr RtStatus REFUSED = 0x40000002;
constexpr uint32_t VARIABLE_NAME = 0x8001u;
constexpr uint32_t NAME_CHANGED = 2;
// Counted in bytes without the terminator; CommitName cuts a longer text here.
constexpr int NAME_LIMIT = 1024;
constexpr WnColour LINK_TEXT = 0xFF0000;   // blue
constexpr uintptr_t LINK_CURSOR = 501;
constexpr uint32_t MSG_NCLBUTTONDOWN = 0x00A1, MSG_NCRBUTTONDOWN = 0x00A4, MSG_NCMBUTTONDOWN = 0x00A7;
constexpr uint32_t STYLE_NOTIFY = 0x100;
constexpr int GEN_STATIC_TYPES = 11;
constexpr const char *ELLIPSIS = "...";

// The window text of a window, whole.
std::string windowText(WnWindow window) {
    const int length = (int)WnSendMessage(window, WN_WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0) return {};
    // One byte more than the text, for the terminator the call writes; the string is then cut to
    // what was really copied, which can be less than the length announced.
    std::string text((size_t)length + 1, '\0');
    const int got = WnGetWindowText(window, text.data(), length + 1);
    text.resize(got > 0 ? (size_t)got : 0);
    return text;
}

// Measures with the font selected in dc, so callers select theirs first.
int32_t textWidth(WnDc dc, const std::string &text) {
    WnSize size{0, 0};
    WnGetTextExtentPoint32(dc, text.c_str(), (int)text.size(), &size);
    return size.cx;
}

// The length of text without its last character (a UTF-8 sequence counts
// as one).
size_t withoutLastCharacter(const std::string &text, size_t length) {
    if (length == 0) return 0;
    // Bytes of the form 10xxxxxx continue a character and are stepped over. For 'a' followed by a
    // two-byte character the length is 3; byte 2 is a continuation, byte 1 starts the character,
    // and the result is 1.
    size_t at = length - 1;
    while (at > 0 && ((unsigned char)text[at] & 0xC0) == 0x80) --at;
    return at;
}

// Climbs while the window has the child style, and stops at the last window reached if a child has
// no parent.
WnWindow topLevelOf(WnWindow window) {
    while (window && (WnGetWindowLongPtr(window, WN_GWL_STYLE) & WN_WS_CHILD)) {
        WnWindow parent = WnGetParent(window);
        if (!parent) break;
        window = parent;
    }
    return window;
}

bool insideClient(WnWindow window, WnLParam lParam) {
    WnRect client{};
    WnGetClientRect(window, &client);
    // The coordinates are signed: with the mouse captured, a pointer left of or above the window
    // gives negative values, which must count as outside.
    const int32_t x = WN_GET_X_LPARAM(lParam), y = WN_GET_Y_LPARAM(lParam);
    return x >= client.left && x < client.right && y >= client.top && y < client.bottom;
}

// Gives each control made by RfCreateGenStatic its own id, counting from 0.
std::atomic<uint32_t> nextGenStaticId{0};

}   // namespace

// ------------------------------------------------------------------ RcStatic

RcStatic::RcStatic(WnFont font) : m_font(font) {}

// The static owns its pop-up, and deleting it also takes down the pop-up's window.
RcStatic::~RcStatic() { delete m_popup; }

std::string RcStatic::FitText(WnDc dc, const char *text, int32_t width) {
    std::string whole = text ? text : "";
    if (textWidth(dc, whole) <= width) return whole;
    size_t length = whole.size();
    // Whole characters are dropped until the rest fits together with the dots. If not even one
    // character fits, the dots alone come back, although they may be wider than the width asked
    // for.
    while (length > 0) {
        length = withoutLastCharacter(whole, length);
        if (textWidth(dc, whole.substr(0, length) + ELLIPSIS) <= width) break;
    }
    return whole.substr(0, length) + ELLIPSIS;
}

std::string RcStatic::ShownText() const {
    if (!m_hWnd) return {};
    WnRect client{};
    WnGetClientRect(m_hWnd, &client);
    WnDc dc = WnGetDC(m_hWnd);
    if (!dc) return {};
    // Same font and same fitting as in PaintText, so the answer matches what is painted.
    WnObject previous = m_font ? WnSelectObject(dc, m_font) : nullptr;
    std::string shown = FitText(dc, windowText(m_hWnd).c_str(), client.right - client.left);
    if (previous) WnSelectObject(dc, previous);
    WnReleaseDC(m_hWnd, dc);
    return shown;
}

void RcStatic::PaintText() {
    WnPaint paint{};
    WnDc dc = WnBeginPaint(m_hWnd, &paint);
    if (!dc) return;
    WnRect client{};
    WnGetClientRect(m_hWnd, &client);
    // The background is filled here because the text is then drawn transparently; without it an
    // old text would show through.
    WnFillRect(dc, &client, WnGetSysColorBrush(WN_COLOR_BTNFACE));
    WnObject previousFont = m_font ? WnSelectObject(dc, m_font) : nullptr;
    const std::string shown = FitText(dc, windowText(m_hWnd).c_str(), client.right - client.left);
    const bool disabled = !WnIsWindowEnabled(m_hWnd);
    const WnColour previousColour = disabled ? WnSetTextColor(dc, RC_STATIC_DISABLEDTEXT) : 0;
    const uint32_t format = WN_DT_SINGLELINE | WN_DT_VCENTER | ((GetStyle() & WN_SS_CENTER) ? WN_DT_CENTER : 0);
    WnSetBkMode(dc, WN_TRANSPARENT);
    WnDrawText(dc, shown.c_str(), (int)shown.size(), &client, format);
    if (disabled) WnSetTextColor(dc, previousColour);
    if (previousFont) WnSelectObject(dc, previousFont);
    WnEndPaint(m_hWnd, &paint);
}

void RcStatic::ClosePopup() {
    delete m_popup;   // destroys its window
    m_popup = nullptr;
}

void RcStatic::OpenPopup() {
    ClosePopup();
    // The object is made before the width is known. When the text fits it stays without a window
    // until the next call or the destructor deletes it.
    m_popup = new RcStaticPopup(m_font);
    const std::string text = windowText(m_hWnd);
    WnSize size{0, 0};
    RfGetTextExtent(this, m_font, text.c_str(), &size);
    WnRect frame{};
    GetWindowRect(&frame);
    if (frame.right - frame.left >= size.cx) return;   // the text fits: no window
    m_placement = WnWindowPlacement{};
    // The length has to be filled in before the call, which checks it.
    m_placement.length = sizeof m_placement;
    WnGetWindowPlacement(m_hWnd, &m_placement);
    const WnRect empty{0, 0, 0, 0};
    if (!m_popup->CreateEx(WN_WS_EX_TRANSPARENT | WN_WS_EX_TOPMOST, nullptr, text.c_str(),
                           WN_WS_CHILD | WN_WS_VISIBLE | WN_WS_BORDER, empty, GetParent(), RC_STATIC_POPUPID))
        return;
    // The pop-up is a child of the same parent, so the static's normal position can be used for it
    // unchanged. The width leaves 5 pixels beyond the text, part of which the border takes.
    m_popup->Show(this, size.cx + 5, &m_placement);
}

WnResult RcStatic::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_PAINT:
        PaintText();
        return 0;
    case WN_WM_MOUSEMOVE: {
        const WnResult result = WcWnd::WindowProc(message, wParam, lParam);
        OpenPopup();
        return result;
    }
    case RC_STATIC_CLOSEPOPUP:
        ClosePopup();
        return 0;
    case WN_WM_SETTEXT: {
        // The static paints its text itself: a new text is painted anew.
        const WnResult result = WcWnd::WindowProc(message, wParam, lParam);
        Invalidate(true);
        return result;
    }
    default:
        return WcWnd::WindowProc(message, wParam, lParam);
    }
}

// ------------------------------------------------------------- RcStaticPopup

RcStaticPopup::RcStaticPopup(WnFont font) : RcStatic(font) {}

RcStaticPopup::~RcStaticPopup() {
    // The capture taken in Show must not outlive the pop-up.
    if (m_hWnd && WnGetCapture() == m_hWnd) WnReleaseCapture();
}

void RcStaticPopup::Show(RcStatic *owner, int32_t width, const WnWindowPlacement *placement) {
    m_owner = owner;
    if (!m_owner || !m_hWnd || !placement) return;
    WnBringWindowToTop(m_hWnd);
    const WnRect &normal = placement->rcNormalPosition;
    WnSetWindowPos(m_hWnd, WN_HWND_TOP, normal.left, normal.top, width, normal.bottom - normal.top, 0);
    // With the capture, moves outside the pop-up still arrive here, and that is how leaving it is
    // noticed.
    WnSetCapture(m_hWnd);
}

WnResult RcStaticPopup::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_MOUSEMOVE: {
        // Goes past RcStatic on purpose: its handling of a mouse move would open a pop-up for the
        // pop-up.
        const WnResult result = WcWnd::WindowProc(message, wParam, lParam);
        if (!insideClient(m_hWnd, lParam)) {
            if (WnGetCapture() == m_hWnd) WnReleaseCapture();
            // Posted, not sent: the owner answers by deleting this object, which must not happen
            // while its own WindowProc is still running.
            if (m_owner && m_owner->m_hWnd) WnPostMessage(m_owner->m_hWnd, RC_STATIC_CLOSEPOPUP, 0, 0);
        }
        return result;
    }
    case WN_WM_LBUTTONDOWN:
    case WN_WM_MBUTTONDOWN:
    case WN_WM_RBUTTONDOWN:
    case MSG_NCLBUTTONDOWN:
    case MSG_NCMBUTTONDOWN:
    case MSG_NCRBUTTONDOWN: {
        const WnResult result = WcWnd::WindowProc(message, wParam, lParam);
        // A click on the pop-up moves the focus to the top-level window around the owner.
        if (m_owner && m_owner->m_hWnd) WnSetFocus(topLevelOf(m_owner->m_hWnd));
        return result;
    }
    default:
        // Painting and text changes come from RcStatic, so the pop-up draws its text the same way.
        return RcStatic::WindowProc(message, wParam, lParam);
    }
}

// --------------------------------------------------------------- RcGenStatic

RcGenStatic::RcGenStatic(bool hyperlink) : m_hyperlink(hyperlink) {}

RcGenStatic::~RcGenStatic() {
    // Only a capture this control took for hovering is released.
    if (m_hovering && m_hWnd && WnGetCapture() == m_hWnd) WnReleaseCapture();
}

bool RcGenStatic::IsOpenableAddress(const char *text) {
    if (!text) return false;
    size_t scheme = 0;
    if (strncasecmp(text, "http://", 7) == 0)
        scheme = 7;
    else if (strncasecmp(text, "https://", 8) == 0)
        scheme = 8;
    else
        return false;
    if (text[scheme] == '\0') return false;
    // The cast keeps bytes from 0x80 up out of the control range, so UTF-8 text passes.
    for (const char *c = text; *c; ++c)
        if ((unsigned char)*c < 0x20 || (unsigned char)*c == 0x7F) return false;   // line breaks and controls
    return true;
}

int RcGenStatic::OpenLink() {
    if (!m_hWnd) return 0;
    const std::string text = windowText(m_hWnd);
    if (!IsOpenableAddress(text.c_str())) return 0;
    return WnShellOpen(text.c_str()) ? 1 : 0;
}

void RcGenStatic::EndHover() {
    if (!m_hovering) return;
    // Another window may have taken the capture meanwhile; then it is left there. After the first
    // call m_hovering is false and further calls do nothing.
    if (WnGetCapture() == m_hWnd) WnReleaseCapture();
    WnSetCursor(m_savedCursor);
    m_hovering = false;
}

WnResult RcGenStatic::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    // The static keeps the font it is given itself, for controls of the
    // window layer that do not.
    if (message == WN_WM_SETFONT) m_font = (WnFont)wParam;
    if (message == WN_WM_GETFONT) {
        const WnResult font = WcStatic::WindowProc(message, wParam, lParam);
        // The control's own answer goes first; the kept font serves only when that is 0.
        return font ? font : (WnResult)m_font;
    }
    if (!m_hyperlink) return WcStatic::WindowProc(message, wParam, lParam);
    switch (message) {
    case WN_WM_MOUSEMOVE:
        if (!m_hovering) {
            // The library's link cursor; the system's hand when the kit
            // has none.
            WnCursor link = WnLoadCursor(RfGetHINSTANCE(), LINK_CURSOR);
            m_savedCursor = WnSetCursor(link ? link : WnLoadCursor(nullptr, WN_IDC_HAND));
            // The first move starts the hover and takes the capture, so that later moves outside
            // the client area also arrive and can end it.
            WnSetCapture(m_hWnd);
            m_hovering = true;
        } else if (!insideClient(m_hWnd, lParam)) {
            EndHover();
        }
        return WcStatic::WindowProc(message, wParam, lParam);
    case WN_WM_LBUTTONDOWN:
        // Capture and cursor are given back before the address is opened in another program.
        EndHover();
        OpenLink();
        return WcStatic::WindowProc(message, wParam, lParam);
    case WN_WM_PAINT: {
        WnPaint paint{};
        WnDc dc = WnBeginPaint(m_hWnd, &paint);
        if (!dc) return 0;
        WnRect client{};
        WnGetClientRect(m_hWnd, &client);
        // Sent to itself, so the message passes through the fallback to the kept font above.
        const WnFont font = (WnFont)WnSendMessage(m_hWnd, WN_WM_GETFONT, 0, 0);
        WnObject previousFont = font ? WnSelectObject(dc, font) : nullptr;
        WnSetBkMode(dc, WN_TRANSPARENT);
        const WnColour previousColour = WnSetTextColor(dc, LINK_TEXT);
        const std::string text = windowText(m_hWnd);
        const uint32_t format = (GetStyle() & WN_SS_CENTER) ? WN_DT_CENTER : 0;
        WnDrawText(dc, text.c_str(), (int)text.size(), &client, format);
        WnSetTextColor(dc, previousColour);
        if (previousFont) WnSelectObject(dc, previousFont);
        WnEndPaint(m_hWnd, &paint);
        return 0;
    }
    default:
        return WcStatic::WindowProc(message, wParam, lParam);
    }
}

bool RcGenStatic::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message < WN_WM_CTLCOLORMSGBOX || message > WN_WM_CTLCOLORSTATIC) return false;
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    if (!handler) return false;
    // The handler gets the message as an offset from the first colour message, so
    // WN_WM_CTLCOLORMSGBOX arrives as 0.
    const intptr_t brush = handler->ProcessWindowsMessage((int32_t)(message - WN_WM_CTLCOLORMSGBOX), (uintptr_t)wParam,
                                                          (intptr_t)lParam);
    // Without a brush the message counts as not handled and takes its usual way.
    if (!brush) return false;
    if (result) *result = (WnResult)brush;
    return true;
}

RcGenStatic *RfCreateGenStatic(WcWnd *parent, const char *text, WcBitmap *bitmap, int type) {
    static constexpr uint32_t STYLES[GEN_STATIC_TYPES] = {
        0x5000020E, 0x50000000, 0x50000001, 0x50000000, 0x50000001, 0x50000000,
        0x50000001, 0x50000100, 0x50000101, 0x50000100, 0x50000101,
    };
    if (!parent || type < 0 || type >= GEN_STATIC_TYPES) return nullptr;
    // Types 7 and 8 are the links.
    auto *control = new RcGenStatic(type == 7 || type == 8);
    // The control is created without a size; the caller has to place it.
    const WnRect empty{0, 0, 0, 0};
    // With the notify style a static receives mouse messages, which hovering and clicking on a
    // link depend on.
    if (!control->Create(text ? text : "", STYLES[type] | STYLE_NOTIFY, empty, parent, nextGenStaticId++)) {
        delete control;
        return nullptr;
    }
    // Type 0 takes the bitmap and no font. The other types take the application's font and ignore
    // a bitmap.
    if (type != 0) {
        WcFont *font = RfApp() ? RfApp()->GetFont() : nullptr;
        if (font && font->m_hObject) control->SendMessage(WN_WM_SETFONT, (WnWParam)font->m_hObject, 1);
    } else if (bitmap && bitmap->m_hObject) {
        control->SendMessage(WN_STM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)bitmap->m_hObject);
    }
    return control;
}

// ------------------------------------------------------------ text measure

RtStatus RfGetTextExtent(WcWnd *window, WnFont font, const char *text, WnSize *size) {
    // Set first, so that a refused call leaves a zero size and not an old one.
    if (size) *size = WnSize{0, 0};
    if (!window || !window->m_hWnd) return REFUSED;
    WnDc dc = WnGetDC(window->m_hWnd);
    if (!dc) return REFUSED;
    // Without a font given, the window's own is used; a fresh device context would otherwise
    // measure with the system font.
    if (!font) font = (WnFont)WnSendMessage(window->m_hWnd, WN_WM_GETFONT, 0, 0);
    WnObject previous = font ? WnSelectObject(dc, font) : nullptr;
    WnSize measured{0, 0};
    const char *shown = text ? text : "";
    WnGetTextExtentPoint32(dc, shown, (int)std::strlen(shown), &measured);
    if (previous) WnSelectObject(dc, previous);
    WnReleaseDC(window->m_hWnd, dc);
    if (size) *size = measured;
    return 0;
}

// ---------------------------------------------------------------- RcEditName

RcEditName::RcEditName() = default;

RcEditName::~RcEditName() = default;

bool RcEditName::Create(uint32_t style, const WnRect &rect, WcWnd *parent, uint32_t id) {
    if (!WcEdit::Create(style, rect, parent, id)) return false;
    WnSetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE, (intptr_t)(GetExStyle() | WN_WS_EX_CONTROLPARENT));
    // Needs the window, which exists only from here on.
    ShowEntityName();
    return true;
}

void RcEditName::ShowEntityName() {
    std::string name;
    if (m_entity) {
        RtData value{};
        if (RiEntityGetVariable(m_entity, VARIABLE_NAME, &value) == 0 && value.u.str) {
            name = value.u.str;
            // The kernel's string belongs to the reader and is released once copied.
            RiGStringDestroy(value.u.str);
        }
    }
    if (!m_hWnd) return;
    // Keeps CommitName from writing a name back while the edit is only being filled.
    m_guard = true;
    SetWindowText(name.c_str());
    m_guard = false;
}

void RcEditName::CommitName() {
    if (m_guard || !m_hWnd || !m_entity) return;
    char text[NAME_LIMIT + 1] = {};
    GetWindowText(text, (int)sizeof text);
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = text;
    if (RI_STATUS_FAILED(RiEntitySetVariable(m_entity, VARIABLE_NAME, &value))) {
        ShowEntityName();   // the entity kept its name: show it again
        return;
    }
    if (RfApp()) RfApp()->EntityChanged(m_entity, NAME_CHANGED);
}

WnResult RcEditName::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_KILLFOCUS:
        // The name is written when the focus leaves or Enter is pressed, without a comparison with
        // the old one, so an unchanged name is written and announced too.
        CommitName();
        return WcEdit::WindowProc(message, wParam, lParam);
    case WN_WM_KEYDOWN:
        if (wParam == WN_VK_RETURN) CommitName();
        return WcEdit::WindowProc(message, wParam, lParam);
    case WN_WM_LBUTTONUP:
        RfSendGenMsgToParent(this, RFM_ID_UPDATEMESSAGE, WN_WM_LBUTTONUP, 0, 0, 0);
        return WcEdit::WindowProc(message, wParam, lParam);
    case WN_WM_KEYUP:
        RfSendGenMsgToParent(this, RFM_ID_UPDATEMESSAGE, WN_WM_KEYUP, (RtMessageValue)wParam, 0, 0);
        return WcEdit::WindowProc(message, wParam, lParam);
    case WN_WM_GETDLGCODE:
        // Asks the dialog for all keys; otherwise Enter would go to its default button and never
        // reach the key handling above.
        return WcEdit::WindowProc(message, wParam, lParam) | WN_DLGC_WANTALLKEYS;
    default:
        return WcEdit::WindowProc(message, wParam, lParam);
    }
}
