/*
 * rfbuttons.h - the button bar (widget kind 19): a row, column or grid of
 * push buttons laid out to fill the bar's window, each with an optional
 * caption under it; a click is reported to the parent as the general update
 * RC_BUTTONS_CLICKED. Its buttons are RcGenButton windows, push buttons that
 * can repeat their click while they are held down; the shader editor uses
 * them too.
 *
 * Options arrive as numbered controls (RFM_ModifyControl, ids 0x13xxxx) from
 * the wrapper RcWidgetButtons.
 */
#ifndef QUARN_RFBUTTONS_H
#define QUARN_RFBUTTONS_H

#include <cstdint>

#include "quarnfw/rfbase.h"
#include "quarnfw/rfcwnd.h"
#include "quarnfw/rfwidgets.h"
#include "quarnwincls.h"

class RcBaseWindow;
class RcGenStatic;

// The general update a bar sends its parent for a click: the button's
// identifier, then the button's window handle.
constexpr uint32_t RC_BUTTONS_CLICKED = 0xC0063;

// Style bits of a button description (RcButtonConfig::SetStyle).
enum : unsigned {
    RC_BUTTON_TOGGLE = 0x01,        // a push-like radio button, reported only when not clicked last
    RC_BUTTON_AUTOREPEAT = 0x02,    // clicks repeat while the button is held
    RC_BUTTON_CHECKED = 0x04,       // checked when made
};

// Layout bits of a bar (control 0x130000).
enum : unsigned {
    RC_BUTTONS_ROWS_FIRST = 0x02,   // fill rows first; alone, one column
    RC_BUTTONS_TWO = 0x04,          // two buttons: at the two ends
    RC_BUTTONS_TWO_ROWS = 0x10,
    RC_BUTTONS_TWO_COLUMNS = 0x20,
    RC_BUTTONS_CROSS = 0x40,        // four buttons: top, right, bottom, left
    RC_BUTTONS_BITMAP_SIZE = 0x80,  // a bitmap button takes its bitmap's size, centred
    RC_BUTTONS_CAPTIONS = 0x100,    // captions under the buttons
};

// A push button that, with the auto-repeat style, clicks once when the left
// button goes down and then every sixth tick of a 75 ms timer (every
// 450 ms) until the left button goes up. Mouse input on the button is
// relayed to the tool tip of its parent when the parent is a control
// window or a control-window container. The button answers WM_GETFONT with
// the font it was given.
class RC_API RcGenButton : public WcButton {
public:
    RC_KERNEL_ALLOCATION
    static constexpr uintptr_t REPEAT_TIMER = 1;
    static constexpr uint32_t REPEAT_PERIOD = 75;   // ms
    static constexpr int REPEAT_TICKS = 6;          // ticks per repeated click

    explicit RcGenButton(unsigned style = 0);
    ~RcGenButton() override;

    unsigned GetButtonConfigStyle() const { return m_style; }
    bool IsPressed() const { return m_pressed; }
    // The repeat timer's id while it runs, else 0.
    uintptr_t RepeatTimer() const { return m_timer; }

    WnResult WindowProc(uint32_t message, WnWParam wParam, WnLParam lParam) override;

private:
    void sendClick();
    void stopRepeat();
    void relayToolTip(uint32_t message, WnWParam wParam, WnLParam lParam);

    bool m_pressed = false;
    uintptr_t m_timer = 0;
    int m_ticks = 0;
    WnFont m_font = nullptr;
    const unsigned m_style;
};

// One button of a bar: its window, its caption and what the description
// gave. The destructor destroys and deletes both windows.
class RC_API RcButton {
public:
    RC_KERNEL_ALLOCATION
    RcButton();
    virtual ~RcButton();
    RcButton(const RcButton &) = delete;
    RcButton &operator=(const RcButton &) = delete;

    // Makes the button (a push-like automatic radio button for the toggle
    // style, BS_BITMAP with a bitmap; checked with RC_BUTTON_CHECKED; the
    // application font; the bitmap) with the control id, copies the
    // identifier and padding, and makes the caption (a generic static of
    // type 4 with the label). 0; 0x40000002 when the button cannot be made,
    // or added when the caption cannot.
    RtStatus Create(WcWnd *parent, uint32_t controlId, const RcButtonConfig *config);

    RcGenButton *m_window = nullptr;
    RcGenStatic *m_caption = nullptr;
    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    int32_t m_id = 0;
};

// The window of the bar.
class RC_API RcButtons : public RcCWnd {
public:
    RC_KERNEL_ALLOCATION
    RcButtons();
    ~RcButtons() override;

    // Adds a button made from the description with the next control id
    // (from 1000) and lays the bar out; the status of making the button,
    // 0x40000006 without memory.
    RtStatus AddButton(const RcButtonConfig *config);
    // Places the buttons in the client rectangle by the layout bits.
    void UpdateControls();
    // Fits the button into the cell (x, y, w, h): padding, bitmap size,
    // caption.
    void FitButton(RcButton *button, int32_t x, int32_t y, int32_t w, int32_t h);

    int GetButtonCount() const { return m_count; }
    RcButton *GetButton(int index) const { return index >= 0 && index < m_count ? m_buttons[index] : nullptr; }
    unsigned GetLayout() const { return m_layout; }
    WnWindow LastClicked() const { return m_lastClicked; }

    RtStatus RFM_ModifyControl(uint32_t controlId, void *value, int flag) override;
    RtStatus RFM_SetFont(WcFont *font) override;
    bool OnCommand(WnWParam wParam, WnLParam lParam) override;
    WnResult OnButtonsSize(WnWParam wParam, WnLParam lParam);
    WC_DECLARE_MESSAGE_MAP()

private:
    WnWindow m_lastClicked = nullptr;
    RcButton **m_buttons = nullptr;
    int m_count = 0;
    int32_t m_gapX = 0, m_gapY = 0;
    int32_t m_nextId = 1000;
    int32_t m_buttonWidth = 40, m_buttonHeight = 40;
    unsigned m_layout = 1;
};

/* The create function of kind 19: the widget's window becomes a new
 * RcButtons child of parent (window kind 11). */
RC_API RtStatus RfCreateButtons(RcBaseWindow *widget, WcWnd *parent, const char *name, uint64_t style,
                                uint32_t controlId);

#endif
