// rctextimage.cpp - the text-and-image widget: its create function, its two
// statics and their layout, the background colour and the repaint after a
// new text.

#include "quarnfw/rftextimage.h"

#include <algorithm>

#include "quarnfw/rfapp.h"
#include "quarnfw/rfcallback.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfwindows.h"

namespace {

// Both error codes have bit 0x2 set, 0x40000002 as well as 0x40000006, while success is 0.
// RFM_ModifyControl tests that one bit to see whether Initialise failed.
constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint16_t KIND_CONTROL_WINDOW = 11;

constexpr uint32_t WINDOW_STYLE = WN_WS_CHILD | WN_WS_VISIBLE;   // 0x50000000
// These ids pick the case in RFM_ModifyControl and so decide how its untyped value is read: as
// layout bits held in the pointer itself, a WcBitmap, a C string or three doubles.
constexpr uint32_t CONTROL_LAYOUT = 0x140000;
constexpr uint32_t CONTROL_BITMAP = 0x140001;
constexpr uint32_t CONTROL_TEXT = 0x140002;
constexpr uint32_t CONTROL_BACKGROUND = 0x140003;

// The control-colour requests (WM_CTLCOLORMSGBOX to WM_CTLCOLORSTATIC).
constexpr uint32_t CTLCOLOR_MSGBOX = 0x0132, CTLCOLOR_EDIT = 0x0133, CTLCOLOR_LISTBOX = 0x0134,
                   CTLCOLOR_BTN = 0x0135, CTLCOLOR_DLG = 0x0136, CTLCOLOR_SCROLLBAR = 0x0137,
                   CTLCOLOR_STATIC = 0x0138;

// A colour component of 0 to 1 as a byte, truncated.
uint8_t colourByte(double component) {
    const double scaled = component * 255.0;
    if (!(scaled > 0)) return 0;   // also NaN
    // Converting a double too large for uint8_t is undefined, so 1.0 and above stop here. Below
    // that the fraction is dropped: 0.5 gives 127.5 and so 127.
    if (scaled >= 255.0) return 255;
    return (uint8_t)scaled;
}

// The size of the bitmap a static shows; false when it shows none.
bool shownBitmapSize(WcWnd *control, WnSize &size) {
    const auto bitmap = (WnBitmap)control->SendMessage(WN_STM_GETIMAGE, WN_IMAGE_BITMAP, 0);
    size = WnSize{0, 0};
    return bitmap && WnGetBitmapSize(bitmap, &size) != 0;
}

// Places the control in the cell (x, y, width, height): the cell's size, or
// with bitmapSize the size of the bitmap it shows (when it shows one),
// centred in the cell (offsets rounded down, never negative).
void placeInCell(WcWnd *control, int32_t x, int32_t y, int32_t width, int32_t height, bool bitmapSize) {
    int32_t w = width, h = height;
    WnSize bitmap{0, 0};
    // A static that shows no bitmap, such as the text, falls back to the whole cell, so
    // UpdateControls can pass the flag for both statics alike.
    if (bitmapSize && shownBitmapSize(control, bitmap)) {
        w = bitmap.cx;
        h = bitmap.cy;
    }
    // In a cell 44 wide, a bitmap 16 wide is moved in by (44 - 16) / 2 = 14. One 60 wide gives
    // -16, which becomes 0, so it starts at the cell's edge and runs past the far side.
    control->MoveWindow(x + std::max(width - w, 0) / 2, y + std::max(height - h, 0) / 2, w, h, true);
}

void showStatic(WcWnd *control) { control->ModifyStyle(0, WN_WS_VISIBLE); }

// The last window up the parent chain.
WnWindow topLevelOf(WnWindow window) {
    for (WnWindow parent = window ? WnGetParent(window) : nullptr; parent; parent = WnGetParent(window))
        window = parent;
    return window;
}

// Takes the pointer by reference and leaves it null, so a repeated call does nothing and a
// half-made pair can be passed in. The window goes before the object that stands for it.
void destroyStatic(RcTAIStatic *&control) {
    if (!control) return;
    if (control->m_hWnd) control->DestroyWindow();
    delete control;
    control = nullptr;
}

}   // namespace

// -------------------------------------------------------------- RcTAIStatic

RcTAIStatic::RcTAIStatic() = default;

RcTAIStatic::~RcTAIStatic() = default;

// Offers a control-colour request to the application's callback handler and answers with the brush
// it returns. Without an application, a handler or a brush the result is false and *result stays
// as it was.
bool RcTAIStatic::OnChildNotify(uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result) {
    if (message < CTLCOLOR_MSGBOX || message > CTLCOLOR_STATIC) return false;
    RcApplication *app = RfApp();
    RcCallBackHandler *handler = app ? app->GetCallBackHandler() : nullptr;
    if (!handler) return false;
    // The handler counts these requests from 0, so 0x0132 is passed as 0 and 0x0138, the request
    // for a static, as 6.
    const intptr_t brush =
        handler->ProcessWindowsMessage((int32_t)(message - CTLCOLOR_MSGBOX), (uintptr_t)wParam, (intptr_t)lParam);
    if (!brush) return false;
    if (result) *result = (WnResult)brush;
    return true;
}

// ----------------------------------------------------------- RcTextAndImage

WC_BEGIN_MESSAGE_MAP(RcTextAndImage, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnTaiSize)
    WC_ON_MESSAGE(WN_WM_PAINT, OnTaiPaint)
    WC_ON_MESSAGE(CTLCOLOR_MSGBOX, OnTaiControlColour)
    WC_ON_MESSAGE(CTLCOLOR_EDIT, OnTaiControlColour)
    WC_ON_MESSAGE(CTLCOLOR_LISTBOX, OnTaiControlColour)
    WC_ON_MESSAGE(CTLCOLOR_BTN, OnTaiControlColour)
    WC_ON_MESSAGE(CTLCOLOR_DLG, OnTaiControlColour)
    WC_ON_MESSAGE(CTLCOLOR_SCROLLBAR, OnTaiControlColour)
    WC_ON_MESSAGE(CTLCOLOR_STATIC, OnTaiControlColour)
WC_END_MESSAGE_MAP()

RcTextAndImage::RcTextAndImage() = default;

RcTextAndImage::~RcTextAndImage() {
    destroyStatic(m_text);
    destroyStatic(m_image);
}

// Makes the widget's window with no size and without its statics; those wait for Initialise, which
// the first bitmap or text calls. SetWindow comes after a successful Create, so the widget is not
// handed a window that failed.
RtStatus RfCreateTextAndImage(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_CONTROL_WINDOW);
    auto *window = new RcTextAndImage;
    if (!window) return NO_MEMORY;
    if (!window->Create(nullptr, "", WINDOW_STYLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete window;
        return REFUSED;
    }
    window->SetWindowText(name ? name : "");
    widget->SetWindow(window);
    return 0;
}

// Creates the two statics on first use and returns 0 at once on later calls. It needs the widget's
// own window, because the statics are created as its children.
RtStatus RcTextAndImage::Initialise() {
    RcResourceGuard guard;
    if (m_initialised) return 0;
    if (!m_hWnd) return REFUSED;
    m_text = new RcTAIStatic;
    m_image = new RcTAIStatic;
    if (!m_text || !m_image) {
        destroyStatic(m_text);
        destroyStatic(m_image);
        return NO_MEMORY;
    }
    const WnRect empty{0, 0, 0, 0};
    // If either window fails, both objects are destroyed and both pointers become null while
    // m_initialised is still 0, so a later call starts from the beginning.
    if (!m_text->Create("", WINDOW_STYLE, empty, this, RC_TAI_STATIC_ID) ||
        !m_image->Create("", WINDOW_STYLE | WN_SS_BITMAP, empty, this, RC_TAI_STATIC_ID)) {
        destroyStatic(m_text);
        destroyStatic(m_image);
        return REFUSED;
    }
    // A font set before the statics existed could not reach the text static through RFM_SetFont,
    // so it is handed over here.
    if (m_font && m_font->GetSafeHandle()) m_text->SendMessage(WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 0);
    // This has to be set before UpdateControls, which returns without doing anything while it is
    // 0.
    m_initialised = 1;
    // The statics take their places at once; a widget laid out before its
    // first text would otherwise show nothing until its next resize.
    UpdateControls();
    return 0;
}

// Lays out both statics from the client size, the margins and m_layout. It may be called at any
// stage: before Initialise it does nothing and still reports success, so layout bits can be stored
// early and take effect later.
RtStatus RcTextAndImage::UpdateControls() {
    RcResourceGuard guard;
    if (!m_initialised || !m_text || !m_image || !m_hWnd) return 0;
    WnRect client{};
    GetClientRect(&client);
    const int32_t W = client.right - client.left, H = client.bottom - client.top;
    const int32_t mx = m_marginX, my = m_marginY;
    const bool bitmapSize = (m_layout & RC_TAI_BITMAP_SIZE) != 0;

    if (m_layout & RC_TAI_CENTRED_TEXT) m_text->ModifyStyle(0, WN_SS_CENTER);
    else m_text->ModifyStyle(WN_SS_CENTER, 0);

    // Text-only is tested first, so it wins if both single-part bits are set. The unused static is
    // shrunk to nothing, not hidden.
    if (m_layout & RC_TAI_TEXT_ONLY) {
        m_image->MoveWindow(0, 0, 0, 0, true);
        m_text->MoveWindow(mx, my, std::max(W - 2 * mx, 0), std::max(H - 2 * my, 0), true);
    } else if (m_layout & RC_TAI_IMAGE_ONLY) {
        m_text->MoveWindow(0, 0, 0, 0, true);
        placeInCell(m_image, mx, my, std::max(W - 2 * mx, 0), std::max(H - 2 * my, 0), bitmapSize);
    } else {
        const bool stacked = (m_layout & RC_TAI_STACKED) != 0;
        // Side by side there are three margins: left, between and right. With W = 100 and mx = 4
        // each cell is (100 - 12) / 2 = 44 wide; the second starts at 4 + 44 + 4 = 52 and ends at
        // 96. A window too small for its margins gives cells of 0.
        const int32_t cellW = std::max(stacked ? W - 2 * mx : (W - 3 * mx) / 2, 0);
        const int32_t cellH = std::max(stacked ? (H - 3 * my) / 2 : H - 2 * my, 0);
        RcTAIStatic *first = (m_layout & RC_TAI_IMAGE_FIRST) ? m_image : m_text;
        RcTAIStatic *second = first == m_image ? m_text : m_image;
        placeInCell(first, mx, my, cellW, cellH, bitmapSize);
        if (stacked) placeInCell(second, mx, my + cellH + my, cellW, cellH, bitmapSize);
        else placeInCell(second, mx + cellW + mx, my, cellW, cellH, bitmapSize);
    }
    showStatic(m_text);
    showStatic(m_image);
    return 0;
}

// Returns 0 when no colour was set, which is also the value of black, so OnTaiPaint checks
// m_backgroundSet and not this result.
WnColour RcTextAndImage::BackgroundColour() const {
    if (!m_backgroundSet) return 0;
    return WN_RGB(colourByte(m_background[0]), colourByte(m_background[1]), colourByte(m_background[2]));
}

// Gives the text static's rectangle in client coordinates of the top-level window, the form
// SetTextAndRepaint needs to invalidate it there. Without a text window the rectangle is empty.
WnRect RcTextAndImage::TextRepaintRect() const {
    WnRect rect{0, 0, 0, 0};
    if (!m_text || !m_text->m_hWnd) return rect;
    const WnWindow top = topLevelOf(m_text->m_hWnd);
    m_text->GetWindowRect(&rect);
    WnPoint corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    WnScreenToClient(top, &corners[0]);
    WnScreenToClient(top, &corners[1]);
    return WnRect{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

void RcTextAndImage::SetTextAndRepaint(const char *text) {
    if (!m_text || !m_text->m_hWnd) return;
    const WnWindow top = topLevelOf(m_text->m_hWnd);
    // Measured before the text changes, so it covers the place where the old text stands.
    const WnRect behind = TextRepaintRect();
    m_text->SetWindowText(text);
    // What lay behind the old text is painted again: that part of the
    // top-level window, then the windows in it, in window order.
    WnInvalidateRect(top, &behind, 1);
    WnUpdateWindow(top);
    const WnWindow first = WnGetWindow(top, WN_GW_CHILD);
    // Invalidating the top-level window does not by itself reach every child, so each direct child
    // is invalidated whole and painted at once.
    for (WnWindow child = first; child; child = WnGetWindow(child, WN_GW_HWNDNEXT)) {
        WnInvalidateRect(child, nullptr, 1);
        WnUpdateWindow(child);
    }
}

// ------------------------------------------------------ framework messages

RtStatus RcTextAndImage::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    switch (controlId) {
    case CONTROL_LAYOUT:
        // The bits are stored even when there are no statics yet; Initialise lays them out from
        // here later.
        m_layout = (unsigned)(uintptr_t)value;
        UpdateControls();
        return 0;
    case CONTROL_BITMAP: {
        auto *bitmap = static_cast<WcBitmap *>(value);
        if (!bitmap) return 0;
        const RtStatus status = Initialise();
        if (status & 0x2) return status;
        m_image->SendMessage(WN_STM_SETIMAGE, WN_IMAGE_BITMAP, (WnLParam)bitmap->GetSafeHandle());
        return 0;
    }
    case CONTROL_TEXT: {
        if (!value) return 0;
        const RtStatus status = Initialise();
        if (status & 0x2) return status;
        SetTextAndRepaint(static_cast<const char *>(value));
        return 0;
    }
    case CONTROL_BACKGROUND: {
        const auto *colour = static_cast<const double *>(value);
        if (!colour) return 0;
        // The three components are copied, so the caller's array need not outlive the call.
        // OnTaiPaint reads them at the next paint.
        std::copy(colour, colour + 3, m_background);
        m_backgroundSet = 1;
        return 0;
    }
    default: return RcCWnd::RFM_ModifyControl(controlId, value, flag);
    }
}

RtStatus RcTextAndImage::RFM_SetFont(WcFont *font) {
    RcResourceGuard guard;
    // The base class goes first, since m_font is read after it. Before Initialise there is no
    // static to tell, and Initialise passes the font on itself.
    const RtStatus status = RcCWnd::RFM_SetFont(font);
    if (m_initialised && m_text && m_font && m_font->GetSafeHandle())
        m_text->SendMessage(WN_WM_SETFONT, (WnWParam)m_font->GetSafeHandle(), 1);
    return status;
}

// ---------------------------------------------------------- window messages

WnResult RcTextAndImage::OnTaiSize(WnWParam wParam, WnLParam lParam) {
    const WnResult result = OnSizeMessage(wParam, lParam);
    UpdateControls();
    return result;
}

WnResult RcTextAndImage::OnTaiPaint(WnWParam wParam, WnLParam lParam) {
    // Without a background colour the base class paints; with one, this method does the whole
    // paint itself and the base class is not called.
    if (!m_backgroundSet) return OnPaintMessage(wParam, lParam);
    WnPaint paint{};
    WnDc dc = WnBeginPaint(m_hWnd, &paint);
    if (dc) {
        WnRect client{};
        GetClientRect(&client);
        if (WnBrush brush = WnCreateSolidBrush(BackgroundColour())) {
            WnFillRect(dc, &client, brush);
            // The brush is made anew for each paint and must be deleted each time, or every
            // repaint would leak a GDI object.
            WnDeleteObject((WnObject)brush);
        }
    }
    WnEndPaint(m_hWnd, &paint);
    return 0;
}

WnResult RcTextAndImage::OnTaiControlColour(WnWParam wParam, WnLParam) {
    // The statics draw over the widget's own background.
    WnSetBkMode((WnDc)wParam, WN_TRANSPARENT);
    // The null brush erases nothing, so the widget's colour stays visible behind the text. This is
    // why SetTextAndRepaint must repaint what lies behind. A stock object needs no deleting.
    return (WnResult)WnGetStockObject(WN_NULL_BRUSH);
}
