// rcbuttons.cpp - the button bar: its buttons (a push button that can repeat
// its click while held, with a caption static), their layout in the bar's
// window, the bar's numbered controls and the click reports to the parent.

#include "quarnfw/rfbuttons.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "quarn/ribase.h"
#include "quarnfw/rfapp.h"
#include "quarnfw/rfbasewnd.h"
#include "quarnfw/rfmodule.h"
#include "quarnfw/rfstatic.h"
#include "quarnfw/rfwindows.h"

namespace {

constexpr RtStatus REFUSED = 0x40000002;
constexpr RtStatus NO_MEMORY = 0x40000006;
constexpr uint16_t KIND_CWND = 11;
constexpr uint32_t CHILD_VISIBLE = 0x50000000;   // WS_CHILD | WS_VISIBLE
constexpr int CAPTION_STATIC = 4;                // generic static: centred text

// The numbered controls of the bar.
constexpr uint32_t CONTROL_LAYOUT = 0x130000, CONTROL_ADD = 0x130001, CONTROL_ENABLE = 0x130002,
                   CONTROL_DISABLE = 0x130003, CONTROL_SIZE = 0x130004, CONTROL_BITMAP = 0x130005,
                   CONTROL_LABEL = 0x130006, CONTROL_CHECK = 0x130007, CONTROL_UNCHECK = 0x130008;

// A null bitmap gives a null handle, so callers can pass GetBitmap() straight in. The pointer must
// be a WcBitmap, because the cast does not check it.
WnBitmap handleOf(void *bitmap) {
    auto *b = static_cast<WcBitmap *>(bitmap);
    return b ? (WnBitmap)b->m_hObject : nullptr;
}

// Windows that were never made are skipped, and a negative size becomes zero, so callers can
// subtract freely: a cell 20 high with a button 32 high asks for a caption of -12 and gets 0.
void place(WcWnd *window, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (window && window->m_hWnd) window->MoveWindow(x, y, std::max(w, 0), std::max(h, 0), true);
}

}   // namespace

// ------------------------------------------------------------ RcGenButton

RcGenButton::RcGenButton(unsigned style) : m_style(style) {}

// The timer is killed here if the window still exists; after the window's end stopRepeat just
// clears the number.
RcGenButton::~RcGenButton() { stopRepeat(); }

// m_timer is cleared even without a window. WindowProc tests it, so a timer message still queued
// when the repeat ends is not counted as a tick.
void RcGenButton::stopRepeat() {
    if (m_timer && m_hWnd) KillTimer(m_timer);
    m_timer = 0;
}

// The message is sent, not posted, so the parent's handler has finished when this returns. That
// handler may have ended this button's window, which is why callers look at m_hWnd again before
// using it.
void RcGenButton::sendClick() {
    WnWindow parent = m_hWnd ? WnGetParent(m_hWnd) : nullptr;
    if (parent)
        WnSendMessage(parent, WN_WM_COMMAND, WN_MAKEWPARAM((uint32_t)GetDlgCtrlID(), WN_BN_CLICKED), (WnLParam)m_hWnd);
}

// The tip belongs to the parent, which must be a permanent window object of one of two kinds: an
// RcCWnd such as the bar, or an RcCWndContainer. Under another parent nothing is relayed.
void RcGenButton::relayToolTip(uint32_t message, WnWParam wParam, WnLParam lParam) {
    if (!m_hWnd) return;
    WcWnd *parent = WcWnd::FromHandlePermanent(WnGetParent(m_hWnd));
    RcToolTip *tip = nullptr;
    if (auto *control = dynamic_cast<RcCWnd *>(parent)) tip = &control->ToolTip();
    else if (auto *container = dynamic_cast<RcCWndContainer *>(parent)) tip = &container->ToolTip();
    if (!tip) return;
    const WnMessage m{m_hWnd, message, wParam, lParam, 0, {WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)}};
    tip->ToolTipRelayEvent(&m);
}

// A repeating button runs as a small state machine over m_pressed, m_timer and m_ticks: the press
// sets them, the timer counts, and a release, lost capture, disabling or destruction ends them.
// Other buttons pass through to WcButton, with the mouse messages also relayed to the tool tip.
WnResult RcGenButton::WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) {
    const bool repeating = (m_style & RC_BUTTON_AUTOREPEAT) != 0;
    switch (message) {
    case WN_WM_LBUTTONDOWN:
    case WN_WM_LBUTTONDBLCLK: {
        // The control shows itself pushed and takes the capture; a repeating
        // button clicks at once and then on its timer.
        WnResult r = WcButton::WindowProc(message, wParam, lParam);
        // The window is tested again because the base class's handling of the press may already
        // have ended it.
        if (repeating && m_hWnd) {
            // The state is set before the click is sent, so that a handler that runs inside
            // sendClick finds the press already recorded.
            m_pressed = true;
            m_ticks = 0;
            sendClick();
            // The timer starts after the first click and fires once per REPEAT_PERIOD; a further
            // click follows after REPEAT_TICKS of these, so the click interval is the product of
            // the two.
            if (m_hWnd) m_timer = SetTimer(REPEAT_TIMER, REPEAT_PERIOD);
        }
        // A double click is relayed as a plain press, since both cases share this call.
        relayToolTip(WN_WM_LBUTTONDOWN, wParam, lParam);
        return r;
    }
    case WN_WM_LBUTTONUP: {
        WnResult r = 0;
        if (repeating && m_pressed) {
            // The clicks were sent while the button was held: the release
            // ends them without a further click.
            m_pressed = false;
            // WcButton does not see this release, so the steps it would have taken are done here:
            // the pushed look is removed and the capture given back. m_pressed is already false by
            // then, so the capture message that follows does not run the ending a second time.
            stopRepeat();
            SendMessage(WN_BM_SETSTATE, 0, 0);
            if (WnGetCapture() == m_hWnd) WnReleaseCapture();
        } else {
            r = WcButton::WindowProc(message, wParam, lParam);
        }
        relayToolTip(message, wParam, lParam);
        return r;
    }
    case WN_WM_MOUSEMOVE: {
        WnResult r = WcButton::WindowProc(message, wParam, lParam);
        relayToolTip(message, wParam, lParam);
        return r;
    }
    case WN_WM_TIMER:
        // Timers with another number, or a tick that arrives after stopRepeat, go on to the base
        // class.
        if (wParam == REPEAT_TIMER && m_timer) {
            // The count restarts at each click. With a limit of 3, ticks 1 and 2 do nothing and
            // tick 3 clicks and sets the count back to 0.
            if (++m_ticks >= REPEAT_TICKS) {
                m_ticks = 0;
                sendClick();
            }
            return 0;
        }
        break;
    case WN_WM_SETFONT:
        // The button keeps its font itself: the window layer's buttons draw
        // in their own and answer none.
        m_font = (WnFont)wParam;
        break;
    case WN_WM_GETFONT: {
        // The base class is asked first and its answer wins; the font kept from WN_WM_SETFONT is
        // the fallback for an answer of null.
        const WnResult font = WcButton::WindowProc(message, wParam, lParam);
        return font ? font : (WnResult)m_font;
    }
    case WN_WM_CAPTURECHANGED:
    case WN_WM_DESTROY:
    case WN_WM_ENABLE:
        // A lost capture, the button disabled or its window going ends the
        // repeat.
        if (m_pressed && (message == WN_WM_DESTROY || (message == WN_WM_ENABLE && !wParam) ||
                          (message == WN_WM_CAPTURECHANGED && (WnWindow)lParam != m_hWnd))) {
            // Cleared before the capture is released below, because that release sends
            // WN_WM_CAPTURECHANGED back into this method, which must then find no press to end.
            m_pressed = false;
            stopRepeat();
            // Of the three messages, disabling is the one that can leave the capture with this
            // button, so it is given back here.
            if (message == WN_WM_ENABLE && WnGetCapture() == m_hWnd) WnReleaseCapture();
        }
        break;
    default: break;
    }
    return WcButton::WindowProc(message, wParam, lParam);
}

// --------------------------------------------------------------- RcButton

RcButton::RcButton() = default;

// The button owns both windows. Each window is destroyed before its object is deleted, and either
// may be missing when Create stopped early.
RcButton::~RcButton() {
    if (m_window) {
        if (m_window->m_hWnd) m_window->DestroyWindow();
        delete m_window;
    }
    if (m_caption) {
        if (m_caption->m_hWnd) m_caption->DestroyWindow();
        delete m_caption;
    }
}

// Makes the push button first and the caption second, both as children of parent. If the button
// window fails, m_window is null again; if just the caption fails, REFUSED is returned but the
// button window stays and belongs to this object.
RtStatus RcButton::Create(WcWnd *parent, uint32_t controlId, const RcButtonConfig *config) {
    RcResourceGuard guard;
    if (!parent || !config) return REFUSED;
    const unsigned style = config->GetStyle();
    const WnBitmap bitmap = handleOf(config->GetBitmap());
    const char *label = config->GetLabel() ? config->GetLabel() : "";
    // Toggle buttons are automatic radio buttons drawn as push buttons, so Windows itself unchecks
    // the others of the group when one is clicked.
    uint32_t windowStyle = (style & RC_BUTTON_TOGGLE)
                               ? CHILD_VISIBLE | WN_BS_PUSHLIKE | WN_BS_AUTORADIOBUTTON
                               : CHILD_VISIBLE | WN_BS_PUSHBUTTON;
    if (bitmap) windowStyle |= WN_BS_BITMAP;
    m_window = new RcGenButton(style);
    if (!m_window) return REFUSED;
    if (!m_window->Create(label, windowStyle, WnRect{0, 0, 0, 0}, parent, controlId)) {
        delete m_window;
        m_window = nullptr;
        return REFUSED;
    }
    if (style & RC_BUTTON_CHECKED) m_window->SendMessage(WN_BM_SETCHECK, WN_BST_CHECKED, 0);
    // Without an application, or with a font that has no handle yet, the button is left with its
    // default font.
    WcFont *font = RfApp() ? RfApp()->GetFont() : nullptr;
    if (font && font->m_hObject) m_window->SendMessage(WN_WM_SETFONT, (WnWParam)font->m_hObject, 1);
    if (bitmap) m_window->SetBitmap(bitmap);

    // m_id is the number the description gives. The bar finds buttons and reports clicks by it,
    // while controlId is just the number of the child window.
    m_id = config->GetID();
    const RcRect &padding = config->GetPadding();
    m_left = padding.left, m_top = padding.top, m_right = padding.right, m_bottom = padding.bottom;

    m_caption = RfCreateGenStatic(parent, label, nullptr, CAPTION_STATIC);
    return m_caption ? 0 : REFUSED;
}

// -------------------------------------------------------------- RcButtons

WC_BEGIN_MESSAGE_MAP(RcButtons, RcCWnd)
    WC_ON_MESSAGE(WN_WM_SIZE, OnButtonsSize)
WC_END_MESSAGE_MAP()

RcButtons::RcButtons() = default;

RcButtons::~RcButtons() {
    // The array is let go first: a message from a button's window while it
    // goes finds no buttons.
    RcButton **buttons = m_buttons;
    const int count = m_count;
    m_buttons = nullptr;
    m_count = 0;
    // Deleting a button also destroys its windows. The array itself came from RiAllocate, so it
    // goes back through RiDeallocate and not delete.
    for (int i = 0; i < count; ++i) delete buttons[i];
    if (buttons) RiDeallocate(buttons);
}

// The array grows by one slot per button. With 3 buttons, 4 slots are allocated, 3 pointers
// copied, the new one goes to index 3 and the count becomes 4. A button whose Create fails stays
// in the array, perhaps without a window, so code that walks the array must test m_window.
RtStatus RcButtons::AddButton(const RcButtonConfig *config) {
    RcResourceGuard guard;
    if (!config) return REFUSED;
    auto **grown = static_cast<RcButton **>(RiAllocate(sizeof(RcButton *) * (size_t)(m_count + 1)));
    if (!grown) return NO_MEMORY;
    // With no buttons yet there is no old array to copy from.
    if (m_count) std::memcpy(grown, m_buttons, sizeof(RcButton *) * (size_t)m_count);
    auto *button = new RcButton;
    if (!button) {
        RiDeallocate(grown);
        return NO_MEMORY;
    }
    // The old array is let go after both allocations have succeeded, so the earlier failures leave
    // the bar as it was.
    if (m_buttons) RiDeallocate(m_buttons);
    m_buttons = grown;
    m_buttons[m_count++] = button;
    const RtStatus status = button->Create(this, (uint32_t)m_nextId, config);
    // The child number is used up even when Create failed, so it is not given to a later button.
    ++m_nextId;
    // The tool tip of the description shows over its button.
    if (button->m_window && button->m_window->m_hWnd && config->GetToolTip())
        ToolTip().ToolTipAddTool(button->m_window, config->GetToolTip());
    UpdateControls();
    return status;
}

// Places all buttons in one of three arrangements, tested in this order: cross, pair, grid.
// Without a window or buttons it does nothing, and the count test also keeps the grid's divisions
// from dividing by zero. It is called after a change of size, layout, button size or number of
// buttons.
void RcButtons::UpdateControls() {
    if (!m_hWnd || m_count <= 0) return;
    WnRect client{};
    GetClientRect(&client);
    const int32_t W = client.right - client.left, H = client.bottom - client.top;

    if (m_layout & RC_BUTTONS_CROSS) {
        // The cross has four places; with another number of buttons they stay where they are.
        if (m_count != 4) return;
        const int32_t cw = std::max(W / 3, 0), ch = std::max(H / 3, 0);
        // The order is top, right, bottom, left. A client area of 90 by 60 gives cells of 30 by 20
        // at (30,0), (60,20), (30,40) and (0,20).
        const int32_t at[4][2] = {{cw, 0}, {2 * cw, ch}, {cw, 2 * ch}, {0, ch}};
        for (int i = 0; i < 4; ++i) {
            FitButton(m_buttons[i], at[i][0], at[i][1], cw, ch);
            if (m_buttons[i]->m_window) m_buttons[i]->m_window->ShowWindow(WN_SW_SHOW);
        }
        return;
    }
    if (m_layout & RC_BUTTONS_TWO) {
        if (m_count != 2) return;
        FitButton(m_buttons[0], 0, 0, m_buttonWidth, m_buttonHeight);
        const bool down = (m_layout & RC_BUTTONS_ROWS_FIRST) != 0;
        // The second button sits against the far edge: in a bar 200 wide with buttons 50 wide it
        // starts at x 150, or at the bottom left when RC_BUTTONS_ROWS_FIRST is set.
        FitButton(m_buttons[1], down ? 0 : W - m_buttonWidth, down ? H - m_buttonHeight : 0, m_buttonWidth,
                  m_buttonHeight);
        for (int i = 0; i < 2; ++i)
            if (m_buttons[i]->m_window) m_buttons[i]->m_window->ShowWindow(WN_SW_SHOW);
        return;
    }

    // Half the count plus one makes room for an odd number: 5 buttons in two rows need 5 / 2 + 1 =
    // 3 columns. Without a flag there is a single row.
    int rows = 1, columns = m_count;
    if (m_layout & RC_BUTTONS_TWO_ROWS) rows = 2, columns = m_count / 2 + 1;
    else if (m_layout & RC_BUTTONS_TWO_COLUMNS) columns = 2, rows = m_count / 2 + 1;
    else if (m_layout & RC_BUTTONS_ROWS_FIRST) rows = m_count, columns = 1;
    // Whole-number division leaves a remainder unused at the right and bottom: 100 pixels over 3
    // columns give 33 each and 1 spare.
    const int32_t cw = W / columns, ch = H / rows;
    const bool rowsFirst = (m_layout & RC_BUTTONS_ROWS_FIRST) != 0;
    // RC_BUTTONS_ROWS_FIRST also sets the filling order. Without it, 5 buttons in two columns of
    // three rows go down the first column as 0, 1, 2 and then 3, 4 down the second; with it they
    // go 0, 1 across the first row.
    const int outer = rowsFirst ? rows : columns, inner = rowsFirst ? columns : rows;
    int index = 0;
    for (int a = 0; a < outer && index < m_count; ++a)
        for (int b = 0; b < inner && index < m_count; ++b, ++index) {
            const int row = rowsFirst ? a : b, column = rowsFirst ? b : a;
            // The gap is taken on both sides of the cell: a cell 33 wide with a gap of 2 gives a
            // width of 29.
            FitButton(m_buttons[index], column * cw + m_gapX, row * ch + m_gapY, cw - 2 * m_gapX, ch - 2 * m_gapY);
            if (m_buttons[index]->m_window) m_buttons[index]->m_window->ShowWindow(WN_SW_SHOW);
        }
}

// Fits one button into the cell x, y, w, h in steps: padding shrinks it, a bitmap size may replace
// that result, and the caption, if shown, takes what is left below.
void RcButtons::FitButton(RcButton *button, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!button) return;
    int32_t bx = x, by = y, bw = w, bh = h;
    // Padding only when it leaves room for the button.
    if (button->m_left + button->m_right < w) bx += button->m_left, bw -= button->m_left + button->m_right;
    // With top and bottom padding of 5 each, a cell 50 high gives a button 40 high starting 5
    // lower; a cell 10 high ignores the padding.
    if (button->m_top + button->m_bottom < h) by += button->m_top, bh -= button->m_top + button->m_bottom;
    // A bitmap button of its bitmap's size, centred in the cell.
    int32_t down = 0;
    if ((m_layout & RC_BUTTONS_BITMAP_SIZE) && button->m_window && button->m_window->m_hWnd) {
        WnBitmap bitmap = button->m_window->GetBitmap();
        WnSize size{};
        if (bitmap && WnGetBitmapSize(bitmap, &size)) {
            bw = size.cx, bh = size.cy;
            // A bitmap 20 wide in a cell 50 wide starts 15 in. One wider than the cell starts at
            // its left edge and keeps its full width.
            bx = x + std::max(w - size.cx, 0) / 2;
            // Kept apart from by, because with a caption the button stays at the top and the
            // caption follows directly below it.
            down = std::max(h - size.cy, 0) / 2;
        }
    }
    if ((m_layout & RC_BUTTONS_CAPTIONS) && button->m_caption) {
        // A button 32 high in a cell 60 high leaves 28 for the caption.
        place(button->m_caption, x, by + bh, w, h - bh);
        place(button->m_window, bx, by, bw, bh);
        return;
    }
    // Without RC_BUTTONS_CAPTIONS the static is shrunk to nothing instead of being destroyed, so a
    // later layout with captions can bring it back.
    if (button->m_caption) place(button->m_caption, 0, 0, 0, 0);
    place(button->m_window, bx, by + down, bw, bh);
}

RtStatus RcButtons::RFM_ModifyControl(uint32_t controlId, void *value, int flag) {
    RcResourceGuard guard;
    // id and config are two readings of the same value; the control number decides which one is
    // valid, and the other must not be used.
    const auto id = (int32_t)(intptr_t)value;
    const auto *config = static_cast<const RcButtonConfig *>(value);
    switch (controlId) {
    case CONTROL_LAYOUT:
        // The layout flags travel in the pointer value itself, not behind it.
        m_layout = (unsigned)(uintptr_t)value;
        UpdateControls();
        return 0;
    case CONTROL_ADD:
        // A button that could not be made is not taken for success.
        return config ? AddButton(config) : 0;
    // Here value is the button's m_id. Several buttons with the same number are all changed, and
    // an unknown number still returns 0.
    case CONTROL_ENABLE:
    case CONTROL_DISABLE:
        for (int i = 0; i < m_count; ++i)
            if (m_buttons[i]->m_id == id && m_buttons[i]->m_window && m_buttons[i]->m_window->m_hWnd)
                m_buttons[i]->m_window->EnableWindow(controlId == CONTROL_ENABLE);
        return 0;
    case CONTROL_SIZE:
        // A null size keeps the old one, but the layout is still done again.
        if (const auto *size = static_cast<const RcSize *>(value)) {
            m_buttonWidth = size->width;
            m_buttonHeight = size->height;
        }
        UpdateControls();
        return 0;
    case CONTROL_BITMAP:
        if (config && config->GetBitmap())
            for (int i = 0; i < m_count; ++i)
                if (m_buttons[i]->m_id == config->GetID() && m_buttons[i]->m_window && m_buttons[i]->m_window->m_hWnd)
                    m_buttons[i]->m_window->SetBitmap(handleOf(config->GetBitmap()));
        return 0;
    case CONTROL_LABEL:
        // The caption shows the label too.
        if (config && config->GetLabel())
            for (int i = 0; i < m_count; ++i) {
                if (m_buttons[i]->m_id != config->GetID()) continue;
                if (m_buttons[i]->m_window && m_buttons[i]->m_window->m_hWnd)
                    m_buttons[i]->m_window->SetWindowText(config->GetLabel());
                if (m_buttons[i]->m_caption && m_buttons[i]->m_caption->m_hWnd)
                    m_buttons[i]->m_caption->SetWindowText(config->GetLabel());
            }
        return 0;
    case CONTROL_CHECK:
    case CONTROL_UNCHECK:
        // Setting the check by message produces no click, so the parent gets no report.
        for (int i = 0; i < m_count; ++i)
            if (m_buttons[i]->m_id == id && m_buttons[i]->m_window && m_buttons[i]->m_window->m_hWnd)
                m_buttons[i]->m_window->SendMessage(WN_BM_SETCHECK,
                                                    controlId == CONTROL_CHECK ? WN_BST_CHECKED : WN_BST_UNCHECKED, 0);
        return 0;
    default: return RcCWnd::RFM_ModifyControl(controlId, value, flag);
    }
}

// After the base class, the font goes to the direct children of the bar, which include the
// captions as well as the buttons.
RtStatus RcButtons::RFM_SetFont(WcFont *font) {
    const RtStatus status = RcCWnd::RFM_SetFont(font);
    if (font && font->m_hObject && m_hWnd) {
        // The handles are collected before a message is sent, because a child's handler could
        // change the order of the windows being walked.
        std::vector<WnWindow> children;
        const WnWindow first = WnGetWindow(m_hWnd, WN_GW_CHILD);
        for (WnWindow c = first; c; c = WnGetWindow(c, WN_GW_HWNDNEXT)) {
            // Stops if the walk comes back to its start, as could happen if the order changes
            // meanwhile.
            if (!children.empty() && c == first) break;
            children.push_back(c);
        }
        for (WnWindow c : children) WnSendMessage(c, WN_WM_SETFONT, (WnWParam)font->m_hObject, 1);
    }
    return status;
}

// Turns a button's click into RC_BUTTONS_CLICKED with the button's m_id and window. The base class
// gets the command in either case.
bool RcButtons::OnCommand(WnWParam wParam, WnLParam lParam) {
    if (WN_HIWORD(wParam) == 0) {
        const auto from = (WnWindow)lParam;
        for (int i = 0; i < m_count; ++i) {
            RcButton *b = m_buttons[i];
            if (!b->m_window || b->m_window->m_hWnd != from || !from) continue;
            const bool toggle = (b->m_window->GetButtonConfigStyle() & RC_BUTTON_TOGGLE) != 0;
            // A toggle button clicked again straight after itself is already on, so it is not
            // reported twice: clicks on A, A, B, A give reports for A, B, A. Plain buttons are
            // reported each time.
            if (!(toggle && m_lastClicked == from))
                RfSendGenMsgToParent(this, RC_BUTTONS_CLICKED, (RtMessageValue)b->m_id, (RtMessageValue)lParam, 0, 0);
            break;
        }
        m_lastClicked = from;
    }
    return RcCWnd::OnCommand(wParam, lParam);
}

WnResult RcButtons::OnButtonsSize(WnWParam, WnLParam) {
    // The standard handling runs first; UpdateControls then reads the client area itself, so the
    // message's values are not needed.
    const WnResult r = Default();
    UpdateControls();
    return r;
}

// -------------------------------------------------------- create function

RtStatus RfCreateButtons(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t, uint32_t controlId) {
    RcResourceGuard guard;
    if (!widget) return REFUSED;
    widget->SetBaseType(KIND_CWND);
    auto *bar = new RcButtons;
    if (!bar) return NO_MEMORY;
    if (!bar->Create(nullptr, "", CHILD_VISIBLE, WnRect{0, 0, 0, 0}, parent, controlId)) {
        // The widget has not been given the bar yet, so it must be deleted here.
        delete bar;
        return REFUSED;
    }
    bar->SetWindowText(name ? name : "");
    widget->SetWindow(bar);
    return 0;
}
