// Control bars: the strip a bar takes off its parent's client rectangle
// (WM_SIZEPARENT from RepositionBars), its borders and bar style, the
// show and hide that wait for the next layout (DelayShow), and the end of a
// bar's window.
#include "wcbars.h"

#include <algorithm>
#include <cstring>

// Bars here are child windows that never place themselves: a layout pass reaches OnSizeParent,
// which asks the virtual CalcDynamicLayout for a size, takes a strip off the rectangle shared by
// the bars of that pass and, in a real pass, moves the window. The tool bar keeps its buttons
// inside the common control and reads them back by message, while the status bar keeps its panes
// in m_panes and pushes them to the control. On idle, OnIdleUpdateCmdUI runs OnUpdateCmdUI, where
// a small WcCmdUI subclass turns each command's state into control messages. The window has to
// exist before buttons, images or indicators can be set.
WC_IMPLEMENT_DYNAMIC(WcControlBar, WcWnd)

WC_BEGIN_MESSAGE_MAP(WcControlBar, WcWnd)
WC_ON_MESSAGE(WC_WM_SIZEPARENT, OnSizeParent)
WC_ON_MESSAGE(WC_WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
WC_END_MESSAGE_MAP()

WcControlBar::WcControlBar()
    : m_dwStyle(0), m_dwDockStyle(0), m_pDockSite(nullptr), m_pDockBar(nullptr), m_bAutoDelete(false),
      m_cxLeftBorder(6), m_cxRightBorder(6), m_cyTopBorder(2), m_cyBottomBorder(2), m_nDelayedShow(0) {}

WcControlBar::~WcControlBar() {
    // A frame that docked the bar forgets it.
    if (m_pDockSite) {
        // The frame's list refers to this very object, so an entry left behind would outlive it; a
        // bar that is not in the list is simply skipped.
        WcPosition at = m_pDockSite->m_listControlBars.Find(this);
        if (at) m_pDockSite->m_listControlBars.RemoveAt(at);
        m_pDockSite = nullptr;
    }
}

// With the default borders an unstretched bar measures 12 by 4 in either direction; stretched
// horizontally in a parent 800 wide it measures 800 by 4. Without a parent the rectangle stays
// zero, and so does the stretched length.
WnSize WcControlBar::CalcFixedLayout(bool stretch, bool horz) {
    WnSize size{0, 0};
    WcWnd *parent = GetParent();
    WnRect rect{0, 0, 0, 0};
    if (stretch && parent) parent->GetClientRect(&rect);
    // A stretched bar takes its parent's whole length; the base bar's
    // thickness is its borders.
    if (horz) {
        size.cx = stretch ? rect.right - rect.left : m_cxLeftBorder + m_cxRightBorder;
        size.cy = m_cyTopBorder + m_cyBottomBorder;
    } else {
        size.cx = m_cxLeftBorder + m_cxRightBorder;
        size.cy = stretch ? rect.bottom - rect.top : m_cyTopBorder + m_cyBottomBorder;
    }
    return size;
}

// The length is ignored. The call goes through the virtual CalcFixedLayout, so a class that
// overrides only that one, as the status bar does, is measured correctly by OnSizeParent too.
WnSize WcControlBar::CalcDynamicLayout(int, uint32_t mode) {
    return CalcFixedLayout((mode & WC_LM_STRETCH) != 0, (mode & WC_LM_HORZ) != 0);
}

void WcControlBar::OnUpdateCmdUI(WcFrameWnd *, bool) {}

void WcControlBar::DoPaint(WcDC *) {}

bool WcControlBar::PreTranslateMessage(WnMessage *msg) { return WcWnd::PreTranslateMessage(msg); }

void WcControlBar::PostNcDestroy() {
    // An auto-deleting bar must come from new, and nothing may touch the object after this call.
    if (m_bAutoDelete) delete this;
}

// Only a repaint is requested; a change of side or orientation takes effect when the parent next
// runs a layout.
void WcControlBar::SetBarStyle(uint32_t style) {
    style &= WC_CBRS_ALL;
    if (m_dwStyle == style) return;
    m_dwStyle = style;
    if (m_hWnd) Invalidate();
}

void WcControlBar::EnableDocking(uint32_t dockStyle) {
    m_dwDockStyle = dockStyle & (WC_CBRS_ALIGN_ANY | WC_CBRS_FLOAT_MULTI);
}

// Floating is a property of the dock bar that holds this one, so a bar without a dock bar answers
// false.
bool WcControlBar::IsFloating() const { return m_pDockBar && m_pDockBar->m_bFloating; }

WcFrameWnd *WcControlBar::GetDockingFrame() const { return m_pDockSite; }

// m_nDelayedShow is 0 for nothing pending, 1 for show and 2 for hide. The last call wins: hiding a
// visible bar sets 2, and asking to show it again before the layout returns to 0, since the window
// is still visible.
void WcControlBar::DelayShow(bool show) {
    m_nDelayedShow = 0;
    bool visible = (GetStyle() & WN_WS_VISIBLE) != 0;
    if (show && !visible) m_nDelayedShow = 1;
    else if (!show && visible) m_nDelayedShow = 2;
}

// Answers what the bar will be after the pending change, not what the window style says now.
bool WcControlBar::IsVisible() const {
    if (m_nDelayedShow == 2) return false;
    return m_nDelayedShow == 1 || (GetStyle() & WN_WS_VISIBLE) != 0;
}

void WcControlBar::SetBorders(int left, int top, int right, int bottom) {
    m_cxLeftBorder = left;
    m_cyTopBorder = top;
    m_cxRightBorder = right;
    m_cyBottomBorder = bottom;
}

// The result travels in the parameters, not in the return value: rect shrinks by the bar's strip
// and sizeTotal grows. With rect 0,0,800,600 a top bar 28 high and 800 wide gets 0,0,800,28 and
// leaves rect.top at 28 for the next bar. A null hdwp means a measuring pass, which changes these
// values but no window.
WnResult WcControlBar::OnSizeParent(WnWParam, WnLParam lParam) {
    auto *layout = reinterpret_cast<WcSizeParentParams *>(lParam);
    if (!layout || !m_hWnd) return 0;
    // The bar's style with its visibility as it will be once a pending
    // DelayShow has run; a real layout runs it now.
    uint32_t style = (m_dwStyle & WC_CBRS_ALL) | (GetStyle() & WN_WS_VISIBLE);
    if (m_nDelayedShow) {
        bool show = m_nDelayedShow == 1;
        if (layout->hdwp) {
            // The flags leave position, size, order and activation alone, so this step changes
            // visibility only; the placing comes at the end.
            SetWindowPos(nullptr, 0, 0, 0, 0,
                         WN_SWP_NOMOVE | WN_SWP_NOSIZE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE |
                             (show ? WN_SWP_SHOWWINDOW : WN_SWP_HIDEWINDOW));
            m_nDelayedShow = 0;
        }
        // A measuring pass leaves the change pending, so the style bit is adjusted by hand to make
        // both kinds of pass give the same answer.
        style = show ? style | WN_WS_VISIBLE : style & ~(uint32_t)WN_WS_VISIBLE;
    }
    // A hidden bar, or one aligned to no side, takes no space and leaves the shared rectangle as
    // it found it.
    if (!(style & WN_WS_VISIBLE) || !(style & WC_CBRS_ALIGN_ANY)) return 0;

    WnRect rect = layout->rect;
    WnSize avail{rect.right - rect.left, rect.bottom - rect.top};
    uint32_t mode = layout->stretch ? (uint32_t)WC_LM_STRETCH : 0u;
    // A floating dynamic bar gets neither dock flag, which keeps the tool bar's CalcDynamicLayout
    // out of its docked branch and leads it to the single-row layout instead.
    if ((m_dwStyle & WC_CBRS_SIZE_DYNAMIC) && (m_dwStyle & WC_CBRS_FLOATING)) mode |= WC_LM_HORZ | WC_LM_MRUWIDTH;
    else if (style & WC_CBRS_ORIENT_HORZ) mode |= WC_LM_HORZ | WC_LM_HORZDOCK;
    else mode |= WC_LM_VERTDOCK;
    WnSize size = CalcDynamicLayout(-1, mode);
    // The bar gets no more than what is left, so the remaining rectangle cannot turn inside out:
    // with 20 pixels left, a bar asking for 28 gets 20. A negative remainder counts as 0.
    size.cx = std::max(0, std::min(size.cx, avail.cx));
    size.cy = std::max(0, std::min(size.cy, avail.cy));
    if (style & WC_CBRS_ORIENT_HORZ) {
        // Thicknesses add up across horizontal bars, while their lengths overlap, so only the
        // longest counts. Vertical bars do the same with the axes swapped.
        layout->sizeTotal.cy += size.cy;
        layout->sizeTotal.cx = std::max(layout->sizeTotal.cx, size.cx);
        if (style & WC_CBRS_ALIGN_TOP) {
            layout->rect.top += size.cy;
        } else {
            // A bottom bar is measured back from the lower edge: with the bottom at 600 and a
            // height of 22 it starts at 578, which becomes the new bottom for the bars after it.
            rect.top = rect.bottom - size.cy;
            layout->rect.bottom -= size.cy;
        }
    } else {
        layout->sizeTotal.cx += size.cx;
        layout->sizeTotal.cy = std::max(layout->sizeTotal.cy, size.cy);
        if (style & WC_CBRS_ALIGN_LEFT) {
            layout->rect.left += size.cx;
        } else {
            rect.left = rect.right - size.cx;
            layout->rect.right -= size.cx;
        }
    }
    // The near edges are final only after the side has been chosen, so the far edges are derived
    // here; an unstretched bar ends at its own length instead of filling the strip.
    rect.right = rect.left + size.cx;
    rect.bottom = rect.top + size.cy;
    // The hdwp serves only to tell a real pass from a measuring one; the window is moved at once,
    // not through the deferred batch.
    if (layout->hdwp)
        SetWindowPos(nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
    return 0;
}

WnResult WcControlBar::OnIdleUpdateCmdUI(WnWParam wParam, WnLParam) {
    // The actual window style is tested, so a bar whose show is still pending is not updated until
    // the layout has run.
    if (!m_hWnd || !(GetStyle() & WN_WS_VISIBLE)) return 0;
    // The commands' states come from the bar's frame when it has one,
    // else (null) through the bar's parents.
    OnUpdateCmdUI(m_pDockSite, wParam != 0);
    return 0;
}

// ------------------------------------------------------------------ tool bar

namespace {

// The common-control styles that keep a bar from placing itself: its
// parent's RepositionBars does it.
constexpr uint32_t kNoSelfPlacement = WN_CCS_NORESIZE | WN_CCS_NOPARENTALIGN | WN_CCS_NOMOVEY;

// A button's state of the command route: enabled and checked through the
// tool-bar control.
class WcToolCmdUI : public WcCmdUI {
public:
    // Must be set before DoUpdate runs, because the overrides send their messages through it
    // unchecked.
    WcToolBar *bar = nullptr;
    void Enable(bool on) override {
        m_bEnableChanged = true;
        bar->SendMessage(WN_TB_ENABLEBUTTON, m_nID, on ? 1 : 0);
    }
    // The control holds checked and indeterminate as separate states, so both are sent each time:
    // 0 clears both, 1 leaves only checked and 2 only indeterminate.
    void SetCheck(int check) override {
        bar->SendMessage(WN_TB_CHECKBUTTON, m_nID, check == 1 ? 1 : 0);
        bar->SendMessage(WN_TB_INDETERMINATE, m_nID, check == 2 ? 1 : 0);
    }
    void SetText(const char *) override {}
};

// The output is zeroed first, so it never holds stale fields when there is no window or the
// control refuses the index.
bool getButton(const WcToolBar *bar, int index, WnTbButton &button) {
    button = WnTbButton{};
    return bar->m_hWnd && bar->SendMessage(WN_TB_GETBUTTON, (WnWParam)index, (WnLParam)&button) != 0;
}

// Replaces the button at index (the control has no message that changes a
// button's style or image in place).
void putButton(WcToolBar *bar, int index, const WnTbButton &button) {
    WnTbButton now;
    if (!getButton(bar, index, now)) return;
    // An unchanged button is left alone, which saves a delete, an insert and the repaint. Only
    // these four fields are compared, so a difference in any other field alone is not written.
    if (now.idCommand == button.idCommand && now.fsState == button.fsState && now.fsStyle == button.fsStyle &&
        now.iBitmap == button.iBitmap)
        return;
    // Deleting comes first so that the insertion at the same index lands in the old place and the
    // later buttons keep their indices.
    bar->SendMessage(WN_TB_DELETEBUTTON, (WnWParam)index, 0);
    bar->SendMessage(WN_TB_INSERTBUTTON, (WnWParam)index, (WnLParam)&button);
}

}   // namespace

WC_IMPLEMENT_DYNAMIC(WcToolBar, WcControlBar)

WC_BEGIN_MESSAGE_MAP(WcToolBar, WcControlBar)
WC_END_MESSAGE_MAP()

WcToolBar::WcToolBar() : m_sizeButton{23, 22}, m_sizeImage{16, 15}, m_hbmImageWell(nullptr), m_nResourceId(0) {
    SetBorders(4, 2, 4, 2);
}

WcToolBar::~WcToolBar() {
    // The bar owns the image bitmap that LoadBitmap handed to the control.
    if (m_hbmImageWell) WnDeleteObject(m_hbmImageWell);
    m_hbmImageWell = nullptr;
}

bool WcToolBar::Create(WcWnd *parent, uint32_t style, uint32_t id) {
    return CreateEx(parent, 0, style, WnRect{0, 0, 0, 0}, id);
}

bool WcToolBar::CreateEx(WcWnd *parent, uint32_t ctrlStyle, uint32_t style, const WnRect &borders, uint32_t id) {
    if (m_hWnd || !parent || !parent->m_hWnd) return false;
    // Borders that are all zero mean the constructor's values stay, so this call cannot be used to
    // ask for a bar without borders.
    if (borders.left || borders.top || borders.right || borders.bottom)
        SetBorders(borders.left, borders.top, borders.right, borders.bottom);
    m_dwStyle = style & WC_CBRS_ALL;
    // The bar-style bits live in m_dwStyle and are removed here, since in a window style the same
    // bits would mean something else.
    uint32_t windowStyle = (style & ~(uint32_t)WC_CBRS_ALL) | ctrlStyle | kNoSelfPlacement | WN_WS_CHILD;
    if (!WcWnd::CreateEx(0, WN_TOOLBARCLASSNAME, nullptr, windowStyle, WnRect{0, 0, 0, 0}, parent, id)) return false;
    // The control needs the size of the button structure before any button is added.
    SendMessage(WN_TB_BUTTONSTRUCTSIZE, sizeof(WnTbButton), 0);
    // Sizes chosen before the window existed were only stored, so they are sent to the new control
    // now.
    SetSizes(m_sizeButton, m_sizeImage);
    return true;
}

// Each step relies on the one before: LoadBitmap divides by the image width that SetSizes stored.
// Images of 16 by 15 give buttons of 23 by 22, the constructor's defaults. The resource id is
// recorded only when every step has succeeded.
bool WcToolBar::LoadToolBar(uintptr_t resourceId) {
    if (!m_hWnd) return false;
    const WnToolBarTemplate *t = WnFindToolBarTemplate(nullptr, resourceId);
    if (!t || t->width <= 0 || t->height <= 0) return false;
    // The sizes first: the control takes no new image size once it holds
    // images.
    SetSizes(WnSize{t->width + 7, t->height + 7}, WnSize{t->width, t->height});
    std::vector<uint32_t> ids((size_t)t->count);
    for (int i = 0; i < t->count; ++i) ids[(size_t)i] = t->ids[i];
    // A template without buttons passes null and 0, which empties the bar.
    if (!SetButtons(ids.empty() ? nullptr : ids.data(), t->count)) return false;
    if (!LoadBitmap(resourceId)) return false;
    m_nResourceId = resourceId;
    return true;
}

bool WcToolBar::LoadBitmap(uintptr_t resourceId) {
    if (!m_hWnd) return false;
    WnBitmap bitmap = WnLoadBitmap(nullptr, resourceId);
    if (!bitmap) return false;
    int images = 0;
    WnSize size{0, 0};
    // The strip holds its images side by side: 80 pixels at 16 each give 5, and a partial image at
    // the end is not counted. No whole image counts as failure.
    if (WnGetBitmapSize(bitmap, &size) && m_sizeImage.cx > 0) images = size.cx / m_sizeImage.cx;
    WnTbAddBitmap add{nullptr, (uintptr_t)bitmap};
    if (images <= 0 || SendMessage(WN_TB_ADDBITMAP, (WnWParam)images, (WnLParam)&add) < 0) {
        WnDeleteObject(bitmap);
        return false;
    }
    if (m_hbmImageWell) WnDeleteObject(m_hbmImageWell);
    m_hbmImageWell = bitmap;
    return true;
}

// Replaces the whole set. An id of 0 makes a separator, and null ids make count separators.
bool WcToolBar::SetButtons(const uint32_t *ids, int count) {
    if (!m_hWnd || count < 0) return false;
    while (SendMessage(WN_TB_BUTTONCOUNT, 0, 0) > 0)
        if (!SendMessage(WN_TB_DELETEBUTTON, 0, 0)) return false;
    // Only real buttons use up an image, so ids 101, 0, 102 get images 0 and 1 with a separator
    // between them.
    int image = 0;
    for (int i = 0; i < count; ++i) {
        WnTbButton b{};
        uint32_t id = ids ? ids[i] : 0;
        if (id == 0) {
            b.fsStyle = WN_BTNS_SEP;
            // For a separator the control reads this field as a width in pixels, not as an image
            // index; wrapButtons relies on the same meaning.
            b.iBitmap = WN_TB_SEPARATOR_WIDTH;
        } else {
            b.idCommand = (int32_t)id;
            b.fsStyle = WN_BTNS_BUTTON;
            b.fsState = WN_TBSTATE_ENABLED;
            b.iBitmap = image++;
        }
        if (!SendMessage(WN_TB_ADDBUTTONS, 1, (WnLParam)&b)) return false;
    }
    return true;
}

// Works before the window exists too: the values are kept and CreateEx sends them.
void WcToolBar::SetSizes(WnSize button, WnSize image) {
    m_sizeButton = button;
    m_sizeImage = image;
    if (!m_hWnd) return;
    SendMessage(WN_TB_SETBITMAPSIZE, 0, WN_MAKELPARAM(image.cx, image.cy));
    SendMessage(WN_TB_SETBUTTONSIZE, 0, WN_MAKELPARAM(button.cx, button.cy));
}

// Centres the buttons by sharing out the spare height, the odd pixel going below: height 27 with
// buttons of 22 gives borders of 2 and 3. A height below the button's gives two zero borders.
void WcToolBar::SetHeight(int height) {
    int spare = std::max(0, height - m_sizeButton.cy);
    m_cyTopBorder = spare / 2;
    m_cyBottomBorder = spare - spare / 2;
}

int WcToolBar::CommandToIndex(uint32_t id) const {
    return m_hWnd ? (int)SendMessage(WN_TB_COMMANDTOINDEX, id, 0) : -1;
}

// A separator, a bad index and a missing window all answer 0.
uint32_t WcToolBar::GetItemID(int index) const {
    WnTbButton b;
    if (!getButton(this, index, b) || (b.fsStyle & WN_BTNS_SEP)) return 0;
    return (uint32_t)b.idCommand;
}

void WcToolBar::GetItemRect(int index, WnRect *rect) const {
    if (!rect) return;
    *rect = WnRect{0, 0, 0, 0};
    if (m_hWnd) SendMessage(WN_TB_GETITEMRECT, (WnWParam)index, (WnLParam)rect);
}

// Packs two bytes into one value, the style in the low byte and the state from bit 16: style 0x02
// with state 0x04 gives 0x00040002. SetButtonStyle and SetButtonInfo take the same form apart.
uint32_t WcToolBar::GetButtonStyle(int index) const {
    WnTbButton b;
    if (!getButton(this, index, b)) return 0;
    return (uint32_t)b.fsStyle | ((uint32_t)b.fsState << 16);
}

// Both bytes are replaced, so a caller who wants to change the style alone must pass the current
// state along, or the button loses its enabled bit.
void WcToolBar::SetButtonStyle(int index, uint32_t style) {
    WnTbButton b;
    if (!getButton(this, index, b)) return;
    b.fsStyle = (uint8_t)(style & 0xFF);
    b.fsState = (uint8_t)((style >> 16) & 0xFF);
    putButton(this, index, b);
}

void WcToolBar::GetButtonInfo(int index, uint32_t &id, uint32_t &style, int &image) const {
    WnTbButton b;
    if (!getButton(this, index, b)) {
        id = 0, style = 0, image = 0;
        return;
    }
    id = (uint32_t)b.idCommand;
    style = (uint32_t)b.fsStyle | ((uint32_t)b.fsState << 16);
    image = b.iBitmap;
}

void WcToolBar::SetButtonInfo(int index, uint32_t id, uint32_t style, int image) {
    // Starting from the button as it stands keeps the fields that this call does not take.
    WnTbButton b;
    if (!getButton(this, index, b)) return;
    b.idCommand = (int32_t)id;
    b.fsStyle = (uint8_t)(style & 0xFF);
    b.fsState = (uint8_t)((style >> 16) & 0xFF);
    b.iBitmap = image;
    putButton(this, index, b);
}

int WcToolBar::GetCount() const { return m_hWnd ? (int)SendMessage(WN_TB_BUTTONCOUNT, 0, 0) : 0; }

// Button texts are not supported; callers get false and nothing changes.
bool WcToolBar::SetButtonText(int, const char *) { return false; }

namespace {

// Lays the buttons out in rows no wider than maxWidth (0: one button a
// row, as a vertical bar), setting or clearing their wrap states when
// commit is set; answers the size of the rows.
WnSize wrapButtons(WcToolBar *bar, int maxWidth, bool commit) {
    const int count = bar->GetCount();
    // A drop-down button is wider only while the control draws a separate arrow for it.
    const bool arrows = (bar->SendMessage(WN_TB_GETEXTENDEDSTYLE, 0, 0) & WN_TBSTYLE_EX_DRAWDDARROWS) != 0;
    const int height = bar->m_sizeButton.cy;
    WnSize total{0, 0};
    int x = 0, rows = 0, rowWidth = 0;
    bool vertical = maxWidth == 0;
    for (int i = 0; i < count; ++i) {
        WnTbButton b;
        if (!getButton(bar, i, b)) break;
        if (b.fsState & WN_TBSTATE_HIDDEN) continue;
        bool sep = (b.fsStyle & WN_BTNS_SEP) != 0;
        int w = sep ? (b.iBitmap > 0 ? b.iBitmap : WN_TB_SEPARATOR_WIDTH)
                    : bar->m_sizeButton.cx + ((arrows && (b.fsStyle & WN_BTNS_DROPDOWN)) ? WN_TB_DROPDOWN_ARROW : 0);
        bool wrap;
        if (vertical) {
            // Every button ends its row; a separator only adds a gap.
            wrap = true;
            if (rows == 0) rows = 1;
            if (!sep) total.cx = std::max(total.cx, w);
            x = 0;
        } else {
            // A separator never starts a row, and a button wider than maxWidth still gets one
            // because x is 0 there. With maxWidth 60, five buttons of 23 by 22 break after 46
            // pixels into three rows, 46 wide and 66 high in total.
            if (x > 0 && x + w > maxWidth && !sep) {
                // This button starts a new row: the one before ends the old.
                ++rows;
                total.cx = std::max(total.cx, rowWidth);
                x = 0;
                rowWidth = 0;
            }
            if (rows == 0) rows = 1;
            x += w;
            rowWidth = x;
            wrap = false;
        }
        if (commit) {
            // In a horizontal layout this clears the marks of the previous layout; the pass at the
            // end sets the new ones. Unchanged states are not sent.
            uint8_t state = (uint8_t)(wrap ? (b.fsState | WN_TBSTATE_WRAP) : (b.fsState & ~WN_TBSTATE_WRAP));
            if (state != b.fsState) bar->SendMessage(WN_TB_SETSTATE, (WnWParam)b.idCommand, state);
        }
    }
    if (vertical) {
        // In a column a separator's width serves as its height, so separators are added with their
        // own size and buttons with the common height.
        int h = 0;
        for (int i = 0; i < count; ++i) {
            WnTbButton b;
            if (!getButton(bar, i, b) || (b.fsState & WN_TBSTATE_HIDDEN)) continue;
            h += (b.fsStyle & WN_BTNS_SEP) ? (b.iBitmap > 0 ? b.iBitmap : WN_TB_SEPARATOR_WIDTH) : height;
        }
        total.cy = h;
    } else {
        // The loop folds a row's width into the total only when the next row starts, so the last
        // row is added here.
        total.cx = std::max(total.cx, rowWidth);
        total.cy = rows * height;
    }
    if (!vertical && commit) {
        // The control ends a row at a wrapped button: mark the last button
        // of each row but the last.
        int x2 = 0;
        // Holds the last visible button, since a hidden one cannot end a row.
        int prev = -1;
        for (int i = 0; i < count; ++i) {
            WnTbButton b;
            if (!getButton(bar, i, b) || (b.fsState & WN_TBSTATE_HIDDEN)) continue;
            bool sep = (b.fsStyle & WN_BTNS_SEP) != 0;
            int w = sep ? (b.iBitmap > 0 ? b.iBitmap : WN_TB_SEPARATOR_WIDTH)
                        : bar->m_sizeButton.cx + ((arrows && (b.fsStyle & WN_BTNS_DROPDOWN)) ? WN_TB_DROPDOWN_ARROW : 0);
            // This must stay the same test as in the measuring loop, or the rows the control shows
            // would no longer match the size answered.
            if (x2 > 0 && x2 + w > maxWidth && !sep && prev >= 0) {
                WnTbButton p;
                // Read afresh because the first loop may have changed its state.
                if (getButton(bar, prev, p))
                    bar->SendMessage(WN_TB_SETSTATE, (WnWParam)p.idCommand, (uint8_t)(p.fsState | WN_TBSTATE_WRAP));
                x2 = 0;
            }
            x2 += w;
            prev = i;
        }
    }
    return total;
}

}   // namespace

// Unlike CalcDynamicLayout, this always commits the wrap states, so even a measuring pass
// rearranges the rows of a docked bar.
WnSize WcToolBar::CalcFixedLayout(bool stretch, bool horz) {
    WnRect parent{0, 0, 0, 0};
    if (m_hWnd) WnGetClientRect(WnGetParent(m_hWnd), &parent);
    const int borderX = m_cxLeftBorder + m_cxRightBorder, borderY = m_cyTopBorder + m_cyBottomBorder;
    WnSize size;
    if (horz) {
        // The borders come off first: 800 less 4 and 4 leaves 792 for buttons. The limit is at
        // least 1 because 0 would ask wrapButtons for a vertical column; 0x7FFF is wide enough to
        // mean a single row.
        int limit = stretch ? std::max(1, parent.right - parent.left - borderX) : 0x7FFF;
        WnSize rows = wrapButtons(this, limit, true);
        size.cx = stretch ? parent.right - parent.left : rows.cx + borderX;
        size.cy = rows.cy + borderY;
    } else {
        WnSize column = wrapButtons(this, 0, true);
        size.cx = column.cx + borderX;
        size.cy = stretch ? parent.bottom - parent.top : column.cy + borderY;
    }
    return size;
}

WnSize WcToolBar::CalcDynamicLayout(int length, uint32_t mode) {
    // A docked bar's size follows from its parent, so the length plays no part.
    if (mode & (WC_LM_HORZDOCK | WC_LM_VERTDOCK)) return CalcFixedLayout((mode & WC_LM_STRETCH) != 0, (mode & WC_LM_HORZDOCK) != 0);
    const int borderX = m_cxLeftBorder + m_cxRightBorder, borderY = m_cyTopBorder + m_cyBottomBorder;
    const bool commit = (mode & WC_LM_COMMIT) != 0;
    if (length < 0 || (mode & WC_LM_MRUWIDTH)) {
        // Floating without a length: one row.
        WnSize rows = wrapButtons(this, 0x7FFF, commit);
        return WnSize{rows.cx + borderX, rows.cy + borderY};
    }
    if (mode & WC_LM_LENGTHY) {
        // The narrowest layout whose height fits the length.
        WnSize best = wrapButtons(this, 0x7FFF, false);
        // Widens by one button at a time until the height fits. Six buttons of 23 by 22 with
        // borders of 2 and 2 and a length of 50: 23 wide gives 136 high, 46 gives 70, and 69 gives
        // 48, which is taken. The trials do not commit.
        for (int width = m_sizeButton.cx; width < 0x7FFF; width += m_sizeButton.cx) {
            WnSize s = wrapButtons(this, width, false);
            best = s;
            if (s.cy + borderY <= length) break;
        }
        // The chosen width is laid out once more so that commit can take effect; a bar without
        // visible buttons has width 0, which is raised to 1 to avoid the vertical case.
        WnSize rows = wrapButtons(this, std::max(best.cx, 1), commit);
        return WnSize{rows.cx + borderX, rows.cy + borderY};
    }
    // Here the length is the wanted outer width, so the borders come off before wrapping and go
    // back on afterwards.
    WnSize rows = wrapButtons(this, std::max(1, length - borderX), commit);
    return WnSize{rows.cx + borderX, rows.cy + borderY};
}

void WcToolBar::OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler) {
    if (!m_hWnd) return;
    // Without a frame the route starts at the bar itself.
    WcCmdTarget *route = target ? static_cast<WcCmdTarget *>(target) : this;
    WcToolCmdUI state;
    state.bar = this;
    const int count = GetCount();
    state.m_nIndexMax = (uint32_t)std::max(0, count);
    for (int i = 0; i < count; ++i) {
        WnTbButton b;
        // Separators and buttons without a command have no state to ask for.
        if (!getButton(this, i, b) || (b.fsStyle & WN_BTNS_SEP) || b.idCommand == 0) continue;
        state.m_nIndex = (uint32_t)i;
        state.m_nID = (uint32_t)b.idCommand;
        state.DoUpdate(route, disableIfNoHandler);
    }
}

// ---------------------------------------------------------------- status bar

WC_IMPLEMENT_DYNAMIC(WcStatusBar, WcControlBar)

WC_BEGIN_MESSAGE_MAP(WcStatusBar, WcControlBar)
WC_ON_MESSAGE(WN_WM_SIZE, OnSizeBar)
WC_END_MESSAGE_MAP()

WnResult WcStatusBar::OnSizeBar(WnWParam, WnLParam) {
    // The control handles its new size first; then the pane edges are worked out again, because
    // stretching panes depend on the client width.
    WnResult r = Default();
    UpdateAllPanes();
    return r;
}

WcStatusBar::WcStatusBar() { SetBorders(0, 2, 0, 0); }

WcStatusBar::~WcStatusBar() = default;

bool WcStatusBar::Create(WcWnd *parent, uint32_t style, uint32_t id) {
    if (m_hWnd || !parent || !parent->m_hWnd) return false;
    m_dwStyle = style & WC_CBRS_ALL;
    uint32_t windowStyle = (style & ~(uint32_t)WC_CBRS_ALL) | kNoSelfPlacement | WN_WS_CHILD;
    return WcWnd::CreateEx(0, WN_STATUSCLASSNAME, nullptr, windowStyle, WnRect{0, 0, 0, 0}, parent, id);
}

namespace {

// The width of a text in the bar's font.
int textWidth(WnWindow bar, const char *text) {
    if (!bar || !text || !*text) return 0;
    WnDc dc = WnGetDC(bar);
    if (!dc) return 0;
    WnObject old = nullptr;
    // The text is measured in the control's own font; without one the device context's current
    // font serves.
    if (WnFont font = (WnFont)WnSendMessage(bar, WN_WM_GETFONT, 0, 0)) old = WnSelectObject(dc, font);
    WnSize size{0, 0};
    WnGetTextExtentPoint32(dc, text, (int)std::strlen(text), &size);
    // The old font goes back before the context is released, so the control's font is not left
    // selected in it.
    if (old) WnSelectObject(dc, old);
    WnReleaseDC(bar, dc);
    return size.cx;
}

}   // namespace

bool WcStatusBar::SetIndicators(const uint32_t *ids, int count) {
    // The limit of 256 matches the fixed array in UpdateAllPanes, so it must not be raised here
    // alone.
    if (!m_hWnd || count < 0 || count > 256 || (count > 0 && !ids)) return false;
    // Earlier panes and their texts are discarded, along with anything set through SetPaneInfo.
    m_panes.assign((size_t)count, Pane{0, WC_SBPS_NORMAL, 0, WcString()});
    for (int i = 0; i < count; ++i) {
        Pane &p = m_panes[(size_t)i];
        p.id = ids[i];
        if (p.id) {
            char text[256] = {};
            if (!WnLoadString(nullptr, p.id, text, (int)sizeof text)) return false;
            p.text = text;
            p.width = textWidth(m_hWnd, text);
        } else {
            // The message pane takes what the others leave.
            p.style = WC_SBPS_NOBORDERS | WC_SBPS_STRETCH;
        }
    }
    UpdateAllPanes();
    return true;
}

// The control wants right edges, not widths. In a client 600 wide, a stretching pane of width 0
// followed by two of 40 has 520 to spare, which gives edges 520, 560 and 600. If the panes need
// more than the client has, the spare is 0.
void WcStatusBar::UpdateAllPanes() {
    if (!m_hWnd || m_panes.empty()) return;
    WnRect client{0, 0, 0, 0};
    GetClientRect(&client);
    int sum = 0;
    for (const Pane &p : m_panes) sum += p.width;
    const int extra = std::max(0, client.right - client.left - sum);
    int parts[256];
    int edge = 0;
    for (size_t i = 0; i < m_panes.size(); ++i) {
        edge += m_panes[i].width + ((m_panes[i].style & WC_SBPS_STRETCH) ? extra : 0);
        parts[i] = edge;
    }
    // The parts must exist before texts are sent to them.
    SendMessage(WN_SB_SETPARTS, (WnWParam)m_panes.size(), (WnLParam)parts);
    for (size_t i = 0; i < m_panes.size(); ++i) {
        // The drawing type lies above the low byte that holds the part's index, so the two can be
        // joined with an or; no borders wins over pop-out.
        uint32_t type = (m_panes[i].style & WC_SBPS_NOBORDERS) ? WN_SBT_NOBORDERS
                        : (m_panes[i].style & WC_SBPS_POPOUT)  ? WN_SBT_POPOUT
                                                               : 0;
        SendMessage(WN_SB_SETTEXT, (WnWParam)(i | type), (WnLParam)m_panes[i].text.GetString());
    }
}

// The text stays as it was even when the id changes; a negative width counts as 0.
void WcStatusBar::SetPaneInfo(int index, uint32_t id, uint32_t style, int width) {
    if (index < 0 || (size_t)index >= m_panes.size()) return;
    Pane &p = m_panes[(size_t)index];
    p.id = id;
    p.style = style;
    p.width = std::max(0, width);
    UpdateAllPanes();
}

void WcStatusBar::GetPaneInfo(int index, uint32_t &id, uint32_t &style, int &width) const {
    if (index < 0 || (size_t)index >= m_panes.size()) {
        id = 0, style = 0, width = 0;
        return;
    }
    const Pane &p = m_panes[(size_t)index];
    id = p.id, style = p.style, width = p.width;
}

// The text is kept even without a window and answers true; UpdateAllPanes sends it later. Null
// clears the pane. With update set the repaint happens at once instead of with the next paint
// message.
bool WcStatusBar::SetPaneText(int index, const char *text, bool update) {
    if (index < 0 || (size_t)index >= m_panes.size()) return false;
    Pane &p = m_panes[(size_t)index];
    p.text = text ? text : "";
    if (!m_hWnd) return true;
    uint32_t type = (p.style & WC_SBPS_NOBORDERS) ? WN_SBT_NOBORDERS : (p.style & WC_SBPS_POPOUT) ? WN_SBT_POPOUT : 0;
    SendMessage(WN_SB_SETTEXT, (WnWParam)((uint32_t)index | type), (WnLParam)p.text.GetString());
    if (update) UpdateWindow();
    return true;
}

WcString WcStatusBar::GetPaneText(int index) const {
    if (index < 0 || (size_t)index >= m_panes.size()) return WcString();
    return m_panes[(size_t)index].text;
}

void WcStatusBar::GetItemRect(int index, WnRect *rect) const {
    if (!rect) return;
    *rect = WnRect{0, 0, 0, 0};
    if (m_hWnd) SendMessage(WN_SB_GETRECT, (WnWParam)index, (WnLParam)rect);
}

// Answers the first pane with the id, so 0 finds the first message pane.
int WcStatusBar::CommandToIndex(uint32_t id) const {
    for (size_t i = 0; i < m_panes.size(); ++i)
        if (m_panes[i].id == id) return (int)i;
    return -1;
}

int WcStatusBar::GetCount() const { return (int)m_panes.size(); }

// Only the width comes from the base class; the height follows from the font in either direction.
// A text height of 16 and a vertical border of 2 give 16 + 4 + 2, plus the bar's own 2 on top, 24
// in all.
WnSize WcStatusBar::CalcFixedLayout(bool stretch, bool horz) {
    WnSize size = WcControlBar::CalcFixedLayout(stretch, horz);
    if (!m_hWnd) return size;
    int textHeight = 0;
    if (WnDc dc = WnGetDC(m_hWnd)) {
        WnObject old = nullptr;
        if (WnFont font = (WnFont)SendMessage(WN_WM_GETFONT, 0, 0)) old = WnSelectObject(dc, font);
        WnTextMetrics tm{};
        if (WnGetTextMetrics(dc, &tm)) textHeight = tm.height;
        if (old) WnSelectObject(dc, old);
        WnReleaseDC(m_hWnd, dc);
    }
    // The control fills in its horizontal border, its vertical border and the gap between parts;
    // only the second matters for the height.
    int borders[3] = {0, 0, 0};
    SendMessage(WN_SB_GETBORDERS, 0, (WnLParam)borders);
    size.cy = textHeight + 2 * borders[1] + 2 + m_cyTopBorder + m_cyBottomBorder;
    return size;
}

namespace {

// An indicator pane's state: a disabled indicator shows no text.
class WcStatusCmdUI : public WcCmdUI {
public:
    WcStatusBar *bar = nullptr;
    // Disabling overwrites the pane's stored text, so enabling has to load the string again from
    // the command's id.
    void Enable(bool on) override {
        m_bEnableChanged = true;
        int index = (int)m_nIndex;
        if (!on) {
            bar->SetPaneText(index, "", false);
            return;
        }
        char text[256] = {};
        WnLoadString(nullptr, m_nID, text, (int)sizeof text);
        bar->SetPaneText(index, text, false);
    }
    void SetCheck(int) override {}
    void SetText(const char *text) override { bar->SetPaneText((int)m_nIndex, text, false); }
};

}   // namespace

void WcStatusBar::OnUpdateCmdUI(WcFrameWnd *target, bool disableIfNoHandler) {
    WcCmdTarget *route = target ? static_cast<WcCmdTarget *>(target) : this;
    WcStatusCmdUI state;
    state.bar = this;
    state.m_nIndexMax = (uint32_t)m_panes.size();
    for (size_t i = 0; i < m_panes.size(); ++i) {
        // Panes without an id are no command's indicator, so their text survives the idle updates.
        if (!m_panes[i].id) continue;
        state.m_nIndex = (uint32_t)i;
        state.m_nID = m_panes[i].id;
        state.DoUpdate(route, disableIfNoHandler);
    }
}
