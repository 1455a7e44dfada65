// rcshdrstring.cpp - the string row of the shader editors: a text box that
// writes its text on Enter or when it loses the focus, and a browse button
// that lets the user choose a file whose name becomes the text.

#include <cstring>
#include <string>

#include "quarnfw/rcshdrchoice.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfnotify.h"
#include "quarnfw/rfstatic.h"

namespace {

constexpr int CHS_TEXT_SIZE = 1024;   // the longest text read from the box, with its end
constexpr int CHS_BROWSE_TEXT = 8528; // the browse button's text

// Width times fraction, truncated; a product a rounding error short of a
// whole pixel counts as that pixel (the fractions are decimal).
int chsStrPixels(int width, double fraction) {
    const double x = (double)width * fraction;
    return (int)(x + (x >= 0.0 ? 1e-7 : -1e-7));
}

bool chsStrFailed(RtStatus status) { return (status & 0x2u) != 0; }

// The argument's text; false when it holds none (or cannot be read).
bool chsStrArgumentText(RtEntity *entity, uint16_t argument, std::string *text) {
    RtData value{};
    if (chsStrFailed(RcShdrQueryArgument(entity, argument, &value)) || value.type != RI_TYPE_STRING ||
        !value.u.str || !value.u.str[0])
        return false;
    if (text) *text = value.u.str;
    return true;
}

RtStatus chsStrWrite(RtEntity *entity, uint16_t argument, const char *text) {
    RtData value{};
    value.type = RI_TYPE_STRING;
    value.u.str = const_cast<char *>(text);
    return RcShdrWriteArgument(entity, argument, &value);
}

// The mouse message to the tool tip of a framework control parent, without
// the focus change of a click: the box keeps the focus it was clicked into.
void chsStrRelayToolTip(WcWnd *window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (!window || !window->m_hWnd) return;
    auto *parent = dynamic_cast<RcCWnd *>(window->GetParent());
    if (!parent) return;
    WnMessage m{};
    m.window = window->m_hWnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    parent->ToolTip().ToolTipRelayEvent(&m);
}

// The class's click flag: set by a completed click during the default
// processing of the button's button-up.
bool chsBrowseClicked = false;

}  // namespace

// ------------------------------------------------------------- string box

RcShdrStrEdit::RcShdrStrEdit() : RcEdit(0) {}

RcShdrStrEdit::~RcShdrStrEdit() {
    delete m_label;
    m_label = nullptr;
    delete m_browse;
    m_browse = nullptr;
}

RtStatus RcShdrStrEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                              WnFont font) {
    RtData value{};
    if (!setupSite(entity, argument, rowHeight, rowTop, font, RI_TYPE_STRING, &value)) return RC_SHDR_CHOICE_WRONG_TYPE;
    m_stringType = RI_TYPE_STRING;
    if (m_hWnd) {
        WnSetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE, WnGetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE) | WN_WS_EX_CLIENTEDGE);
        SetWindowText(value.u.str ? value.u.str : "");
    }
    WcWnd *parent = GetParent();
    delete m_label;
    m_label = RcShdrCreateLabel(parent, nextId, nullptr, m_argument, font);
    delete m_browse;
    m_browse = nullptr;
    if (parent) {
        WcString text;
        if (chsStrFailed(RfGetNotifyResourceString(CHS_BROWSE_TEXT, text)) || text.IsEmpty()) text = "...";
        auto *button = new RcShdrBrowseButt(this, m_entity, m_argument, font);
        const unsigned id = nextId ? (*nextId)++ : 0;
        if (button->Create((const char *)text, WN_WS_CHILD | WN_WS_VISIBLE, WnRect{0, 0, 0, 0}, parent, id)) {
            button->SendMessage(WN_WM_SETFONT, (WnWParam)font, 0);
            m_browse = button;
        } else {
            delete button;
        }
    }
    layout();
    return 0;
}

void RcShdrStrEdit::layout() {
    if (!m_layoutEnabled || !m_hWnd) return;
    WcWnd *parent = GetParent();
    const int width = RcShdrChoiceRowWidth(parent);
    if (m_label) RcShdrPlaceInRow(m_label, parent, 0.025, 0.325, m_rowTop, m_rowHeight);
    const int left = chsStrPixels(width, 0.35), end = chsStrPixels(width, 0.975);
    if (m_browse && m_browse->m_hWnd) {
        // The box gives up room for the square button at the row's end.
        const int right = chsStrPixels(width, 0.65) + (end - chsStrPixels(width, 0.675) - m_rowHeight);
        MoveWindow(left, m_rowTop, right - left, m_rowHeight, true);
        m_browse->MoveWindow(end - m_rowHeight, m_rowTop, m_rowHeight, m_rowHeight, true);
    } else {
        MoveWindow(left, m_rowTop, end - left, m_rowHeight, true);
    }
}

RtStatus RcShdrStrEdit::Refresh() {
    RtData value{};
    if (const RtStatus status = readSite(RI_TYPE_STRING, &value, RC_SHDR_CHOICE_WRONG_TYPE)) return status;
    if (m_hWnd) SetWindowText(value.u.str ? value.u.str : "");
    return 0;
}

void RcShdrStrEdit::ShowText(const char *text) {
    if (!m_hWnd || !text) return;
    char shown[CHS_TEXT_SIZE] = {};
    GetWindowText(shown, (int)sizeof shown);
    if (std::strcmp(shown, text) == 0) return;
    SetWindowText(text);
    RcShdrNotifyWritten(this, 0);
}

void RcShdrStrEdit::CommitText() {
    if (m_committing || !m_hWnd) return;
    m_committing = 1;
    char shown[CHS_TEXT_SIZE] = {};
    GetWindowText(shown, (int)sizeof shown);
    std::string held;
    const bool hasText = chsStrArgumentText(m_entity, m_argument, &held);
    // The texts are compared byte for byte: the same multibyte text is the
    // same byte sequence.
    if ((!hasText || held != shown) && m_stringType == RI_TYPE_STRING) {
        // An empty box over an argument without text changes nothing.
        if (hasText || shown[0]) {
            RcShdrCancelRender();
            chsStrWrite(m_entity, m_argument, shown);
            RcShdrNotifyWritten(this, 0);
        }
    }
    m_committing = 0;
}

bool RcShdrStrEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_COMMAND && m_hWnd && (WnWindow)lParam == m_hWnd) {
        const int code = WN_HIWORD(wParam);
        if (code == WN_EN_KILLFOCUS) {
            RfSendGenMsgToWindow(this, RC_SHDR_CHOICE_MSG_COMMIT_TEXT, 0, 0, 0, 1);
            if (result) *result = 0;
            return true;
        }
        if (code == WN_EN_CHANGE) {
            if (result) *result = 0;
            return true;
        }
    }
    return RcEdit::OnChildNotify(message, wParam, lParam, result);
}

WnResult RcShdrStrEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_KEYDOWN:
        if (wParam == WN_VK_RETURN) {
            RfSendGenMsgToWindow(this, RC_SHDR_CHOICE_MSG_COMMIT_TEXT, 0, 0, 0, 1);
            if (WcWnd *parent = GetParent()) WnSetFocus(parent->m_hWnd);
        }
        return WcEdit::WindowProc(message, wParam, lParam);
    case WN_WM_CHAR:
    case WN_WM_KEYUP: return WcEdit::WindowProc(message, wParam, lParam);
    case WN_WM_LBUTTONDOWN:
    case WN_WM_LBUTTONUP:
    case WN_WM_MOUSEMOVE: {
        const WnResult result = WcEdit::WindowProc(message, wParam, lParam);
        chsStrRelayToolTip(this, message, wParam, lParam);
        return result;
    }
    case RFM_MESSAGE: {
        uint32_t id = 0;
        RtMessageValue first = 0;
        if (!RcShdrChoiceTakeMessage(wParam, lParam, &id, &first)) return 0x40000002;
        if (id == RC_SHDR_CHOICE_MSG_COMMIT_TEXT) CommitText();
        else if (id == RFM_ID_PARENTNOTIFY && first == 0) layout();
        return 0;
    }
    default: return RcEdit::WindowProc(message, wParam, lParam);
    }
}

// ---------------------------------------------------------- browse button

RcShdrBrowseButt::RcShdrBrowseButt(RcShdrStrEdit *owner, RtEntity *entity, uint16_t argument, WnFont font)
    : m_owner(owner), m_entity(entity), m_argument(argument), m_font(font) {}

RcShdrBrowseButt::~RcShdrBrowseButt() = default;

RtStatus RcShdrBrowseButt::Browse() {
    std::string old;
    const bool hadText = chsStrArgumentText(m_entity, m_argument, &old);
    // The user picks the file in the file dialog, starting at the name the
    // argument holds. (Writing a string without text and leaving the choice
    // to the kernel offers none: the kernel's file search refuses an empty
    // name before it would ask, and empties the argument on the way.)
    char path[CHS_TEXT_SIZE] = {};
    if (hadText && old.size() < sizeof path) std::memcpy(path, old.c_str(), old.size());
    static const char filter[] = "All Files (*.*)\0*.*\0\0";
    WnOpenFileName ofn{};
    ofn.structSize = sizeof ofn;
    WcWnd *owner = WcWnd::GetSafeOwner(this);
    ofn.owner = owner ? owner->m_hWnd : nullptr;
    ofn.filter = filter;
    ofn.filterIndex = 1;
    ofn.file = path;
    ofn.maxFile = (uint32_t)sizeof path;
    ofn.flags = WN_OFN_HIDEREADONLY | WN_OFN_PATHMUSTEXIST | WN_OFN_FILEMUSTEXIST | WN_OFN_NOCHANGEDIR;
    // No file chosen: nothing is written, the old text stays.
    if (!WnGetOpenFileName(&ofn) || !path[0]) return 2;
    RcShdrCancelRender();
    const RtStatus status = chsStrWrite(m_entity, m_argument, path);
    std::string now;
    if (!chsStrArgumentText(m_entity, m_argument, &now) && hadText) {
        // A write that left the argument without text gives it its old one
        // back rather than losing it.
        chsStrWrite(m_entity, m_argument, old.c_str());
        if (!chsStrArgumentText(m_entity, m_argument, &now)) return status;
    }
    if (m_owner && !now.empty()) m_owner->ShowText(now.c_str());
    return status;
}

RtStatus RcShdrBrowseButt::RFM_GenUserMsg(uint32_t id, RtMessageValue a, RtMessageValue b, RtMessageValue c) {
    if (id == RC_SHDR_CHOICE_MSG_BROWSE) {
        Browse();
        return 0;
    }
    return RcMsgMap::RFM_GenUserMsg(id, a, b, c);
}

bool RcShdrBrowseButt::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message == WN_WM_COMMAND && m_hWnd && (WnWindow)lParam == m_hWnd && WN_HIWORD(wParam) == WN_BN_CLICKED) {
        chsBrowseClicked = true;
        if (result) *result = 0;
        return true;
    }
    return WcButton::OnChildNotify(message, wParam, lParam, result);
}

WnResult RcShdrBrowseButt::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case RFM_MESSAGE: return RFM_MsgMapTranslate(wParam, lParam);
    case WN_WM_LBUTTONUP: {
        chsBrowseClicked = false;
        const WnResult result = WcButton::WindowProc(message, wParam, lParam);
        if (chsBrowseClicked) RfSendGenMsgToWindow(this, RC_SHDR_CHOICE_MSG_BROWSE, 0, 0, 0, 1);
        chsBrowseClicked = false;
        if (WcWnd *parent = GetParent()) WnSetFocus(parent->m_hWnd);
        return result;
    }
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}
