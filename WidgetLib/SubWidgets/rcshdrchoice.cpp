// rcshdrchoice.cpp - the colour, Boolean and enumeration rows of the shader
// editors: a swatch with the application's colour chooser, a check box that
// the row toggles itself, and a drop-down list of an enumeration's names.

#include "quarnfw/rcshdrchoice.h"

#include <cstring>

#include "quarn/rimemman.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwinhelp.h"

namespace {

// The label, middle and right slots of the direct row layout.
constexpr double CHS_LABEL_FROM = 0.025, CHS_LABEL_TO = 0.325;
constexpr double CHS_MIDDLE_FROM = 0.35, CHS_MIDDLE_TO = 0.65;
constexpr double CHS_RIGHT_TO = 0.975;
// Room below an enumeration's field for the dropped list.
constexpr int CHS_DROPPED_LIST_ROOM = 100;

// Width times fraction, truncated; a product a rounding error short of a
// whole pixel counts as that pixel (the fractions are decimal).
int chsPixels(int width, double fraction) {
    // A product of 69.99999999 becomes 70, while 69.5 still gives 69. The nudge follows the sign,
    // so a negative width truncates towards zero in the same way.
    const double x = (double)width * fraction;
    return (int)(x + (x >= 0.0 ? 1e-7 : -1e-7));
}

bool chsIsFailure(RtStatus status) { return (status & 0x2u) != 0; }

RtData chsColourData(const double colour[3]) {
    RtData value{};
    value.type = RI_TYPE_COLOUR;
    value.u.dv[0] = colour[0];
    value.u.dv[1] = colour[1];
    value.u.dv[2] = colour[2];
    return value;
}

// Equality is exact, without a tolerance: choose must recognise a colour that came back untouched,
// while a slightly different one is a new choice.
bool chsSameColour(const double a[3], const double b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

// The scroll bar's width comes off whether or not the bar shows, so the columns do not shift when
// it appears. A parent without a window gives 0; one narrower than the bar gives a negative width,
// which chsPixels accepts.
int RcShdrChoiceRowWidth(WcWnd *parent) {
    if (!parent || !parent->m_hWnd) return 0;
    WnRect rect{};
    parent->GetWindowRect(&rect);
    return (rect.right - rect.left) - WnGetSystemMetrics(WN_SM_CXVSCROLL);
}

// wParam carries the message block, lParam the id with its flag bits. A posted block is freed here
// after its first value is copied, so the caller must not use it afterwards; a block without the
// posted flag stays with its sender.
bool RcShdrChoiceTakeMessage(WnWParam wParam, WnLParam lParam, uint32_t *id, RtMessageValue *first) {
    auto *block = reinterpret_cast<RtMessageGeneral *>(wParam);
    if (!block) return false;
    const uint32_t raw = (uint32_t)lParam;
    if (id) *id = raw & ~(RFM_ID_POSTED | RFM_ID_OWNS_LIST);
    if (first) *first = block->a;
    if (raw & RFM_ID_POSTED) RiDeallocate(block);
    return true;
}

// ------------------------------------------------------------------ colour

RcShdrColEdit::RcShdrColEdit() = default;

RcShdrColEdit::~RcShdrColEdit() {
    delete m_label;
    m_label = nullptr;
}

RtStatus RcShdrColEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                              WnFont font, const char *label) {
    RtData value{};
    if (!setupSite(entity, argument, rowHeight, rowTop, font, RI_TYPE_COLOUR, &value)) return RC_SHDR_CHOICE_WRONG_TYPE;
    // Clicks and ChooseColour open no chooser until m_type holds the colour type, so it is set
    // only after setupSite has succeeded.
    m_type = RI_TYPE_COLOUR;
    // The row owns its label, so a repeated Setup must delete the old one first.
    delete m_label;
    m_label = RcShdrCreateLabel(GetParent(), nextId, label, m_argument, font);
    if (m_hWnd)
        WnSetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE, WnGetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE) | WN_WS_EX_CLIENTEDGE);
    layout();
    m_colour = RfColourToCOLORREF(value.u.dv);
    paint();
    return 0;
}

void RcShdrColEdit::layout() {
    if (!m_layoutEnabled || !m_hWnd) return;
    // The label spans the first two slots, the swatch sits in the third.
    LayoutRow(m_rowTop, m_rowHeight, m_label, SPAN_NEXT, this, HIDE_KEEP_SLOT, this, 0);
}

// The fill shows m_colour at once, so callers set that member first. The invalidation also leads
// to a WN_WM_PAINT, which fills the window again from the same member.
void RcShdrColEdit::paint() {
    if (!m_hWnd) return;
    Invalidate(false);
    RfFillWindow(this, m_colour);
}

RtStatus RcShdrColEdit::Refresh() {
    RtData value{};
    if (const RtStatus status = readSite(RI_TYPE_COLOUR, &value, RC_SHDR_CHOICE_WRONG_TYPE)) return status;
    m_colour = RfColourToCOLORREF(value.u.dv);
    paint();
    return 0;
}

// Returns 2 when no handler is available or the chooser failed, 0 when there is nothing to write
// and 1 when out holds a new colour. The callers update m_colour and the argument.
int RcShdrColEdit::choose(double out[3]) {
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    if (!handler) return 2;
    double shown[3];
    // The chooser starts from the swatch, which has 8 bits a channel, and not from the argument.
    // An argument of 0.3 lies between 76/255 and 77/255, so the two can differ slightly.
    RfCOLORREFToColour(m_colour, shown);
    // With out filled first, a handler that succeeds without touching it counts as cancelled.
    out[0] = shown[0];
    out[1] = shown[1];
    out[2] = shown[2];
    if (chsIsFailure(handler->SelectColour(this, shown, out))) return 2;
    // A cancelled chooser hands the shown colour back: writing it would
    // round the argument to 8-bit steps. Nor is the colour the argument
    // holds written again.
    if (chsSameColour(out, shown)) return 0;
    // A failed query or a value of another type does not stop the write: the function then goes on
    // to return 1.
    RtData held{};
    if (!chsIsFailure(RcShdrQueryArgument(m_entity, m_argument, &held)) && held.type == RI_TYPE_COLOUR &&
        chsSameColour(out, held.u.dv))
        return 0;
    return 1;
}

void RcShdrColEdit::write(const double colour[3]) {
    RcShdrCancelRender();
    const RtData value = chsColourData(colour);
    RcShdrWriteArgument(m_entity, m_argument, &value);
}

RtStatus RcShdrColEdit::ChooseColour() {
    if (m_type != RI_TYPE_COLOUR) return RC_SHDR_CHOICE_WRONG_TYPE;
    double chosen[3];
    const int r = choose(chosen);
    if (r == 2) return 2;
    if (r == 0) return 0;
    const WnColour colour = RfColourToCOLORREF(chosen);
    if (colour == m_colour) return 0;
    // The member changes before the write and the notification, so a repaint during either already
    // shows the new colour.
    m_colour = colour;
    write(chosen);
    RcShdrNotifyWritten(this, 0);
    paint();
    return 0;
}

WnResult RcShdrColEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_PAINT: {
        // The begin and end pair validates the window; without it Windows would keep sending
        // WN_WM_PAINT.
        WnPaint ps{};
        WnBeginPaint(m_hWnd, &ps);
        WnEndPaint(m_hWnd, &ps);
        // The fill is called directly because paint() would invalidate the window again, and each
        // WN_WM_PAINT would then cause the next.
        RfFillWindow(this, m_colour);
        return 0;
    }
    case WN_WM_LBUTTONDOWN: {
        if (m_type == RI_TYPE_COLOUR) {
            double chosen[3];
            // The chooser runs before the base class sees the click. Results 0 and 1 both go on to
            // the default handling, the repaint and the relay.
            const int r = choose(chosen);
            if (r == 2) return 0;   // the handler failed: the click ends here
            if (r == 1) {
                const WnColour old = m_colour;
                m_colour = RfColourToCOLORREF(chosen);
                write(chosen);
                if (m_colour != old) RcShdrNotifyWritten(this, 0);
            }
        }
        const WnResult result = WcStatic::WindowProc(message, wParam, lParam);
        paint();
        RcShdrRelayMouse(this, message, wParam, lParam);
        return result;
    }
    case WN_WM_LBUTTONUP:
    case WN_WM_MOUSEMOVE: return RcShdrRelayAfterDefault<WcStatic>(this, message, wParam, lParam);
    case RFM_MESSAGE: return RcShdrChoiceRowMessage(wParam, lParam, [this] { layout(); });
    default: return WcStatic::WindowProc(message, wParam, lParam);
    }
}

// ----------------------------------------------------------------- Boolean

RcShdrBoolEdit::RcShdrBoolEdit() = default;

RcShdrBoolEdit::~RcShdrBoolEdit() {
    delete m_label;
    m_label = nullptr;
}

RtStatus RcShdrBoolEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                               WnFont font) {
    RtData value{};
    if (!setupSite(entity, argument, rowHeight, rowTop, font, RI_TYPE_BOOLEAN, &value))
        return RC_SHDR_CHOICE_WRONG_TYPE;
    m_type = RI_TYPE_BOOLEAN;
    delete m_label;
    m_label = RcShdrCreateLabel(GetParent(), nextId, nullptr, m_argument, font);
    m_check = value.u.n32 ? 1 : 0;
    layout();
    // Setting the check from code sends no click notification, so showing the value does not write
    // it back.
    if (m_hWnd) SetCheck(m_check ? WN_BST_CHECKED : WN_BST_UNCHECKED);
    return 0;
}

void RcShdrBoolEdit::layout() {
    if (!m_layoutEnabled || !m_hWnd) return;
    WcWnd *parent = GetParent();
    if (m_label) RcShdrPlaceInRow(m_label, parent, CHS_LABEL_FROM, CHS_LABEL_TO, m_rowTop, m_rowHeight);
    // The check box: a square of two thirds of the row, centred in the
    // middle slot.
    const int width = RcShdrChoiceRowWidth(parent);
    // With a row 24 high at 48 and a width of 400, the side is 16 and the slot runs from 140 to
    // 260. The box then goes to x = 140 + (120 - 16) / 2 = 192 and y = 48 + 4 = 52.
    const int side = 2 * m_rowHeight / 3;
    const int from = chsPixels(width, CHS_MIDDLE_FROM), to = chsPixels(width, CHS_MIDDLE_TO);
    MoveWindow(from + (to - from - side) / 2, m_rowTop + (m_rowHeight - side) / 2, side, side, true);
}

RtStatus RcShdrBoolEdit::Refresh() {
    RtData value{};
    if (const RtStatus status = readSite(RI_TYPE_BOOLEAN, &value, RC_SHDR_CHOICE_WRONG_TYPE)) return status;
    m_check = value.u.n32 ? 1 : 0;
    if (m_hWnd) SetCheck(m_check ? WN_BST_CHECKED : WN_BST_UNCHECKED);
    return 0;
}

bool RcShdrBoolEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message != WN_WM_COMMAND || (WnWindow)lParam != m_hWnd || !m_hWnd || WN_HIWORD(wParam) != WN_BN_CLICKED)
        return WcButton::OnChildNotify(message, wParam, lParam, result);
    if (m_type == RI_TYPE_BOOLEAN) {
        // The new state comes from m_check, not from the control, and SetCheck then forces the box
        // to match it.
        m_check = m_check ? 0 : 1;
        SetCheck(m_check ? WN_BST_CHECKED : WN_BST_UNCHECKED);
        RcShdrCancelRender();
        RtData value{};
        value.type = RI_TYPE_BOOLEAN;
        value.u.n32 = (RtNat32)m_check;
        RcShdrWriteArgument(m_entity, m_argument, &value);
        RcShdrNotifyWritten(this, 0);
    }
    if (result) *result = 0;
    return true;
}

WnResult RcShdrBoolEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_LBUTTONDOWN:
    case WN_WM_LBUTTONUP:
    case WN_WM_MOUSEMOVE: return RcShdrRelayAfterDefault<WcButton>(this, message, wParam, lParam);
    case RFM_MESSAGE: return RcShdrChoiceRowMessage(wParam, lParam, [this] { layout(); });
    default: return WcButton::WindowProc(message, wParam, lParam);
    }
}

// ------------------------------------------------------------- enumeration

RcShdrEnumEdit::RcShdrEnumEdit() = default;

RcShdrEnumEdit::~RcShdrEnumEdit() {
    delete m_label;
    m_label = nullptr;
    RiDeallocate(m_names);
    m_names = nullptr;
}

// Gives the list position of a name index, or -1 when the enumeration lacks it. SetCurSel takes
// that -1 as no selection.
int RcShdrEnumEdit::positionOf(uint16_t nameIndex) const {
    for (uint32_t i = 0; i < m_count; ++i)
        if (m_names[i] == nameIndex) return (int)i;
    return -1;
}

RtStatus RcShdrEnumEdit::Setup(unsigned *nextId, RtEntity *entity, uint32_t argument, int rowHeight, int rowTop,
                               WnFont font) {
    RtData value{};
    if (!setupSite(entity, argument, rowHeight, rowTop, font, RI_TYPE_ENUM, &value)) return RC_SHDR_CHOICE_WRONG_TYPE;
    m_type = RI_TYPE_ENUM;
    delete m_label;
    m_label = RcShdrCreateLabel(GetParent(), nextId, nullptr, m_argument, font);
    if (m_hWnd)
        WnSetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE, WnGetWindowLongPtr(m_hWnd, WN_GWL_EXSTYLE) & ~(intptr_t)WN_WS_EX_CLIENTEDGE);
    m_current = (uint16_t)(value.u.n32 & 0xFFFFu);
    // The old list is dropped completely before the new one is fetched, so an early return below
    // leaves an empty row whose count of 0 keeps m_names from being read.
    RiDeallocate(m_names);
    m_names = nullptr;
    m_count = 0;
    m_position = -1;
    if (m_hWnd) ResetContent();
    RtNat32 count = 0;
    RtNat16 *indices = nullptr;
    // A failed lookup counts as an empty enumeration: the row is still laid out, with nothing
    // selected.
    if (chsIsFailure(RiShaderEnumGetIndices(m_argument, &count, &indices)) || !indices) count = 0;
    if (count) {
        // The table's list lasts only until its next use: the row keeps a copy.
        m_names = static_cast<uint16_t *>(RiAllocate(count * sizeof(uint16_t)));
        if (!m_names) return RC_SHDR_CHOICE_NO_MEMORY;
        m_count = count;
        // List positions double as subscripts of m_names, so both are filled in the same order and
        // the box must not sort its entries.
        for (uint32_t i = 0; i < count; ++i) {
            m_names[i] = indices[i];
            // An index without a string still gets an empty entry; skipping it would shift the
            // later positions.
            const char *text = static_cast<const char *>(RiShaderIndexGetString(indices[i]));
            if (m_hWnd) AddString(text ? text : "");
            if (m_names[i] == m_current) m_position = (int)i;
        }
    }
    layout();
    if (m_hWnd) SetCurSel(m_position);
    return 0;
}

void RcShdrEnumEdit::layout() {
    if (!m_layoutEnabled || !m_hWnd) return;
    WcWnd *parent = GetParent();
    if (m_label) RcShdrPlaceInRow(m_label, parent, CHS_LABEL_FROM, CHS_LABEL_TO, m_rowTop, m_rowHeight);
    // A drop-down box takes the room for its list from its own window height, so a row 24 high
    // asks for 124.
    RcShdrPlaceInRow(this, parent, CHS_MIDDLE_FROM, CHS_RIGHT_TO, m_rowTop, m_rowHeight + CHS_DROPPED_LIST_ROOM);
}

RtStatus RcShdrEnumEdit::Refresh() {
    RtData value{};
    if (const RtStatus status = readSite(RI_TYPE_ENUM, &value, RC_SHDR_CHOICE_WRONG_TYPE)) return status;
    m_current = (uint16_t)(value.u.n32 & 0xFFFFu);
    m_position = positionOf(m_current);
    if (m_hWnd) SetCurSel(m_position);
    return 0;
}

bool RcShdrEnumEdit::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message != WN_WM_COMMAND || (WnWindow)lParam != m_hWnd || !m_hWnd)
        return WcComboBox::OnChildNotify(message, wParam, lParam, result);
    switch (WN_HIWORD(wParam)) {
    case WN_CBN_SELCHANGE: {
        const int position = GetCurSel();
        // GetCurSel gives -1 without a selection, and the bound on m_count protects the read of
        // m_names. Choosing the entry already held neither stops a render nor writes.
        if (position >= 0 && position != m_position && (uint32_t)position < m_count && m_type == RI_TYPE_ENUM) {
            m_position = position;
            m_current = m_names[position];
            // A running render stops before the shader changes, as for every
            // other write of a row.
            RcShdrCancelRender();
            RtData value{};
            value.type = RI_TYPE_ENUM;
            value.u.n32 = m_current;
            RcShdrWriteArgument(m_entity, m_argument, &value);
            RcShdrNotifyWritten(this, 0);
        }
        break;
    }
    case WN_CBN_CLOSEUP:
        // Once the list closes, the focus goes back to the parent, so later keys do not change the
        // selection.
        if (WcWnd *parent = GetParent()) WnSetFocus(parent->m_hWnd);
        break;
    default: return false;
    }
    if (result) *result = 0;
    return true;
}

WnResult RcShdrEnumEdit::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    switch (message) {
    case WN_WM_LBUTTONUP: {
        // The default handling comes first because it may open or close the list, or even end the
        // window; both are checked afterwards.
        const WnResult result = WcComboBox::WindowProc(message, wParam, lParam);
        // The relay gives the focus back to the editor: not while the list
        // is dropped down.
        if (m_hWnd && !GetDroppedState()) RcShdrRelayMouse(this, message, wParam, lParam);
        return result;
    }
    case WN_WM_LBUTTONDOWN:
    case WN_WM_MOUSEMOVE: return RcShdrRelayAfterDefault<WcComboBox>(this, message, wParam, lParam);
    case RFM_MESSAGE: return RcShdrChoiceRowMessage(wParam, lParam, [this] { layout(); });
    default: return WcComboBox::WindowProc(message, wParam, lParam);
    }
}
