// The tool bar "ToolbarWindow32": a row of buttons with images from an
// image list, drawn by the layer into its surface. The record answers the
// button messages; the mouse presses, checks and unchecks buttons and tells
// the parent with WM_COMMAND, a drop-down part with TBN_DROPDOWN; painting
// asks the parent through NM_CUSTOMDRAW; a tool-tip control (its own or a
// given one) gets a tool per button and the bar's mouse messages, and the
// bar passes its text requests on to the parent.
//
// Every notification leaves the bar without the layer lock and without a
// record copy waiting to be stored: the parent may send the bar any
// message, or destroy it, while it handles one, and the bar reads its
// record again afterwards.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/wncore.h"

namespace wn {
namespace {

// Holds each tool bar's state in a map of records keyed by window handle, which tbProc and its
// helpers copy out under the layer lock, edit and store back. One function, layout, computes the
// button rectangles from the record, and hit testing, painting, tool tips and the bar's height all
// rely on it. A click runs through pressDown, pressMove and pressUp, linked by the record's
// pressed index and the mouse capture. Changes that move buttons invalidate the whole bar and then
// call syncTools, so that the tool-tip control's rectangles follow.
static_assert(sizeof(WnTbButton) == 32 && offsetof(WnTbButton, dwData) == 16);
// These structures reach the parent as plain pointers in lParam, so their layout is part of the
// message interface; a changed field stops the build here instead of shifting what the parent
// reads.
static_assert(offsetof(WnNmToolbar, iItem) == 24 && offsetof(WnNmToolbar, rcButton) == 80 && sizeof(WnNmToolbar) == 96);
static_assert(offsetof(WnNmCustomDraw, dwDrawStage) == 24 && offsetof(WnNmCustomDraw, dwItemSpec) == 56 &&
              sizeof(WnNmCustomDraw) == 80);
static_assert(offsetof(WnNmTtDispInfoW, szText) == 32 && sizeof(WnNmTtDispInfoW) == 216);

constexpr uintptr_t kHotTimer = 0xFFF9;   // looks whether the mouse left the bar
// Leaving the bar sends it no WM_MOUSEMOVE, so a button can stay hot for about this long after the
// mouse has gone.
constexpr uint32_t kHotTimerMs = 250;
// Pixels of this colour in a bitmap added with TB_ADDBITMAP become transparent.
constexpr WnColour kBitmapTransparent = WN_RGB(192, 192, 192);
// The default 16 by 15 bitmap with these margins gives the default 24 by 22 button.
constexpr int kBitmapMarginX = 8, kBitmapMarginY = 7;   // a button round its bitmap

// The indexes hot and pressed point into buttons or are -1; whoever inserts or erases buttons must
// shift them too.
struct Toolbar {
    std::vector<WnTbButton> buttons;
    // The size the caller announced with TB_BUTTONSTRUCTSIZE; insertButtons refuses buttons while
    // it differs from this layer's own.
    uint32_t structSize = sizeof(WnTbButton);
    WnSize bitmap{16, 15}, button{24, 22};
    WnImageList own = nullptr;     // built by TB_ADDBITMAP, destroyed with the bar
    WnImageList given = nullptr;   // TB_SETIMAGELIST's, the caller's
    uint32_t exStyle = 0;
    int hot = -1;
    int pressed = -1;              // the button a left press went to
    // Whether the mouse is over the pressed button, so that pressMove stores and redraws only when
    // it crosses the border.
    bool pressedOver = false;
    // tip is the control in use and ownTip the one made in WM_CREATE. They differ after
    // TB_SETTOOLTIPS, and ownTip is still destroyed with the bar.
    WnWindow tip = nullptr, ownTip = nullptr;
    // Differs from tip between a change of control and the next syncTools, which uses it to find
    // where the old tools are.
    WnWindow toolsIn = nullptr;    // the tool-tip control holding the bar's tools
    std::vector<uintptr_t> tools;  // their ids
    WnFont font = nullptr;
};

// Callers hold wnLock() for as long as they use the map or an iterator into it.
std::map<uintptr_t, Toolbar> &toolbarRecords() {
    static std::map<uintptr_t, Toolbar> map;
    return map;
}

// Hands out a copy, so the caller can send messages without the lock; it must call this again
// after a message that may have changed the bar.
bool tbOf(WnWindow h, Toolbar &out) {
    Guard g(wnLock());
    auto it = toolbarRecords().find((uintptr_t)h);
    if (it == toolbarRecords().end()) return false;
    out = it->second;
    return true;
}

// Overwrites the whole record with the caller's copy, so a copy taken before a notification must
// not be stored after it. A missing record is not made anew.
void tbStore(WnWindow h, const Toolbar &tb) {
    Guard g(wnLock());
    auto it = toolbarRecords().find((uintptr_t)h);
    if (it != toolbarRecords().end()) it->second = tb;
}

bool isSeparator(const WnTbButton &b) { return (b.fsStyle & WN_BTNS_SEP) != 0; }
bool isHidden(const WnTbButton &b) { return (b.fsState & WN_TBSTATE_HIDDEN) != 0; }
bool isEnabled(const WnTbButton &b) { return (b.fsState & WN_TBSTATE_ENABLED) != 0; }
// The style is made of more than one bit and all must be set; a plain check button has just some
// of them and does not match.
bool isCheckGroup(const WnTbButton &b) {
    return !isSeparator(b) && (b.fsStyle & WN_BTNS_CHECKGROUP) == WN_BTNS_CHECKGROUP;
}
// Without the extended style a drop-down button has no separate arrow part, and pressDown treats
// the whole button as the drop-down part.
bool hasArrow(const Toolbar &tb, const WnTbButton &b) {
    return !isSeparator(b) && (b.fsStyle & WN_BTNS_DROPDOWN) && (tb.exStyle & WN_TBSTYLE_EX_DRAWDDARROWS);
}

int buttonWidth(const Toolbar &tb, const WnTbButton &b) {
    // A separator has no image; its iBitmap carries the width in pixels, with zero or less meaning
    // the default.
    if (isSeparator(b)) return b.iBitmap > 0 ? b.iBitmap : WN_TB_SEPARATOR_WIDTH;
    return tb.button.cx + (hasArrow(tb, b) ? WN_TB_DROPDOWN_ARROW : 0);
}

// Every button's rectangle in client coordinates (a hidden one: empty),
// and the height of the rows.
std::vector<WnRect> layout(const Toolbar &tb, int *height = nullptr) {
    std::vector<WnRect> rects(tb.buttons.size(), WnRect{});
    int x = 0, y = 0;
    bool any = false;
    for (size_t i = 0; i < tb.buttons.size(); ++i) {
        const WnTbButton &b = tb.buttons[i];
        // A hidden button takes no room, and its wrap flag is not looked at either. Its empty
        // rectangle keeps the indexes of rects and buttons the same.
        if (isHidden(b)) continue;
        int w = buttonWidth(tb, b);
        rects[i] = WnRect{x, y, x + w, y + tb.button.cy};
        x += w;
        any = true;
        if (b.fsState & WN_TBSTATE_WRAP) x = 0, y += tb.button.cy;
    }
    // After a wrap x is 0 and y already includes the finished row. With 22-pixel rows, three
    // buttons and a wrap on the second give 22 + 22 = 44; a further wrap on the third still gives
    // 44. A bar with nothing to show is one row high.
    if (height) *height = any ? (x == 0 ? y : y + tb.button.cy) : tb.button.cy;
    return rects;
}

// The right and bottom edges are outside, so neighbouring buttons never both claim a pixel.
bool inside(const WnRect &r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// The shown button under the point that is no separator, or -1.
int hitButton(const Toolbar &tb, int x, int y) {
    std::vector<WnRect> rects = layout(tb);
    for (size_t i = 0; i < rects.size(); ++i)
        if (!isHidden(tb.buttons[i]) && !isSeparator(tb.buttons[i]) && inside(rects[i], x, y)) return (int)i;
    return -1;
}

// If several buttons share an id, the first one is found.
int indexOfId(const Toolbar &tb, int id) {
    for (size_t i = 0; i < tb.buttons.size(); ++i)
        if (tb.buttons[i].idCommand == id) return (int)i;
    return -1;
}

// A list from TB_SETIMAGELIST takes precedence over images added with TB_ADDBITMAP, which stay in
// own.
WnImageList drawingList(const Toolbar &tb) { return tb.given ? tb.given : tb.own; }

void invalidateButton(WnWindow h, const Toolbar &tb, int index) {
    // Callers may pass -1 for no button, as setHot does when nothing was or will be hot.
    if (index < 0 || index >= (int)tb.buttons.size()) return;
    std::vector<WnRect> rects = layout(tb);
    WnInvalidateRect(h, &rects[(size_t)index], 1);
}

// ---------------------------------------------------------------- tool tips

// Puts a tool per shown button into the bar's tool-tip control (taking
// them out of the one that held them before).
void syncTools(WnWindow h) {
    Toolbar tb;
    if (!tbOf(h, tb)) return;
    // The old holder and ids are taken from the copy before the record is overwritten below; they
    // are needed to remove the old tools.
    WnWindow from = tb.toolsIn;
    std::vector<uintptr_t> old = tb.tools;
    std::vector<WnRect> rects = layout(tb);
    std::vector<std::pair<uintptr_t, WnRect>> wanted;
    for (size_t i = 0; i < tb.buttons.size(); ++i)
        if (!isHidden(tb.buttons[i]) && !isSeparator(tb.buttons[i]))
            wanted.emplace_back((uintptr_t)(uint32_t)tb.buttons[i].idCommand, rects[i]);
    {
        // The record gets the new holder and ids before any message goes out, and the lock ends
        // with this block, so the tool-tip control is called without it.
        Guard g(wnLock());
        auto it = toolbarRecords().find((uintptr_t)h);
        if (it == toolbarRecords().end()) return;
        it->second.toolsIn = tb.tip;
        it->second.tools.clear();
        for (auto &w : wanted) it->second.tools.push_back(w.first);
    }
    // The window and the id together name a tool, so this one structure serves for removing as
    // well as adding.
    WnToolInfo ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = h;
    // The control may have been destroyed since the tools were put into it.
    if (from && WnIsWindow(from))
        for (uintptr_t id : old) {
            ti.uId = id;
            WnSendMessage(from, WN_TTM_DELTOOL, 0, (WnLParam)&ti);
        }
    // With no control set this call only removes the tools, which WM_DESTROY relies on.
    if (!tb.tip || !WnIsWindow(tb.tip)) return;
    for (auto &w : wanted) {
        ti.uId = w.first;
        ti.rect = w.second;
        // No text is kept in the tool: the control asks the bar for it with WM_NOTIFY when needed,
        // and askTipText gets it from the parent.
        ti.lpszText = WN_LPSTR_TEXTCALLBACK;
        WnSendMessage(tb.tip, WN_TTM_ADDTOOL, 0, (WnLParam)&ti);
    }
}

void relayToTip(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    Toolbar tb;
    if (!tbOf(h, tb) || !tb.tip || !WnIsWindow(tb.tip)) return;
    WnPoint cursor{};
    WnGetCursorPos(&cursor);
    // The window procedure gets only the first four values; the time and the cursor position are
    // filled in afresh to make a full message for the tool-tip control.
    WnMessage msg{h, m, wp, lp, WnGetTickCount(), cursor};
    WnSendMessage(tb.tip, WN_TTM_RELAYEVENT, 0, (WnLParam)&msg);
}

// Turns UTF-16 into UTF-8, stopping at a zero unit or after max units, whichever comes first.
std::string utf8Of(const uint16_t *text, size_t max) {
    std::string out;
    for (size_t i = 0; i < max && text[i]; ++i) {
        uint32_t c = text[i];
        // A high surrogate and the low one after it form one character: 0xD83D 0xDE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++i consumes the second unit. A surrogate
        // without its partner becomes U+FFFD in the next branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < max && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes of 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The tool-tip control asks the bar (the tools' window) for a button's
// text: the parent is asked, in UTF-8 first and then in UTF-16.
void askTipText(WnWindow h, WnWindow parent, WnNmTtDispInfo *info) {
    info->hdr.code = (uint32_t)WN_TTN_NEEDTEXTA;
    WnSendMessage(parent, WN_WM_NOTIFY, (WnWParam)info->hdr.idFrom, (WnLParam)info);
    // The parent has answered if it set a pointer of its own or wrote into szText; a pointer still
    // at an empty szText counts as no answer, and the wide request follows.
    bool given = info->lpszText && info->lpszText != WN_LPSTR_TEXTCALLBACK &&
                 (info->lpszText != info->szText || info->szText[0]);
    if (given || !WnIsWindow(parent)) return;
    WnNmTtDispInfoW wide{};
    wide.hdr = WnNmHdr{info->hdr.hwndFrom, info->hdr.idFrom, (uint32_t)WN_TTN_NEEDTEXTW};
    // Points at the structure's own buffer, so a parent that only fills szText has answered as
    // well.
    wide.lpszText = wide.szText;
    wide.hinst = info->hinst;
    wide.uFlags = info->uFlags;
    wide.lParam = info->lParam;
    WnSendMessage(parent, WN_WM_NOTIFY, (WnWParam)info->hdr.idFrom, (WnLParam)&wide);
    info->uFlags = wide.uFlags;
    info->hdr.code = (uint32_t)WN_TTN_NEEDTEXTA;
    if (!wide.lpszText) return;
    // A value this small is a string resource id and no pointer; it is passed on with the module
    // it belongs to and must not be read as text.
    if ((uintptr_t)wide.lpszText < 0x10000) {
        info->lpszText = (char *)(uintptr_t)wide.lpszText;
        info->hinst = wide.hinst;
        return;
    }
    // The text stays readable until the next request on this thread: the
    // control reads it as soon as the bar answers.
    static thread_local std::string text;
    // szText is read for at most its 80 units, so it need not end in a zero; a pointer of the
    // parent's must lead to a zero-terminated text.
    text = wide.lpszText == wide.szText ? utf8Of(wide.szText, 80) : utf8Of(wide.lpszText, (size_t)-1);
    info->lpszText = (char *)text.c_str();
    (void)h;
}

// ---------------------------------------------------------------- painting

void fillColour(WnDc dc, const WnRect &r, int colour) { WnFillRect(dc, &r, (WnBrush)(uintptr_t)(colour + 1)); }

// The bottom and right lines come last, so the top-right and bottom-left corners have the
// bottomRight colour. Swapping the two colours turns a raised edge into a sunken one.
void edge(WnDc dc, const WnRect &r, int topLeft, int bottomRight) {
    fillColour(dc, WnRect{r.left, r.top, r.right, r.top + 1}, topLeft);
    fillColour(dc, WnRect{r.left, r.top, r.left + 1, r.bottom}, topLeft);
    fillColour(dc, WnRect{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
    fillColour(dc, WnRect{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

// A disabled image: its shape embossed, in the highlight colour one pixel
// right and down and in the shadow colour in place.
void drawEmbossed(WnDc dc, WnImageList list, int index, int x, int y) {
    int cx = 0, cy = 0;
    if (!WnImageList_GetIconSize(list, &cx, &cy)) return;
    WnDc mem = WnCreateCompatibleDC(dc);
    WnBitmap shape = WnCreateCompatibleBitmap(dc, cx, cy);
    if (mem && shape) {
        WnObject old = WnSelectObject(mem, shape);
        WnImageList_Draw(list, index, mem, 0, 0, WN_ILD_MASK);
        const int colours[2] = {WN_COLOR_BTNHIGHLIGHT, WN_COLOR_BTNSHADOW};
        // Pass 0 draws the highlight at (x + 1, y + 1), pass 1 the shadow at (x, y). The shadow
        // has to come second, as it covers the highlight where the two overlap.
        for (int pass = 0; pass < 2; ++pass) {
            WnObject oldBrush = WnSelectObject(dc, WnGetSysColorBrush(colours[pass]));
            // Where the shape is black the brush, elsewhere the destination.
            WnBitBlt(dc, x + 1 - pass, y + 1 - pass, cx, cy, mem, 0, 0, 0x00B8074Au);
            if (oldBrush) WnSelectObject(dc, oldBrush);
        }
        // The bitmap must be out of the memory DC before it is deleted below.
        WnSelectObject(mem, old);
    }
    // Each is released on its own, since one may have been made while the other failed.
    if (shape) WnDeleteObject(shape);
    if (mem) WnDeleteDC(mem);
}

void drawButton(WnDc dc, uint32_t style, const Toolbar &tb, int index, const WnRect &r) {
    const WnTbButton &b = tb.buttons[(size_t)index];
    bool flat = (style & WN_TBSTYLE_FLAT) != 0, enabled = isEnabled(b);
    // Checked and pressed look the same. A disabled button is not drawn hot, even if it is the hot
    // index.
    bool down = (b.fsState & (WN_TBSTATE_CHECKED | WN_TBSTATE_PRESSED)) != 0, hot = index == tb.hot && enabled;
    if (isSeparator(b)) {
        // On a bar that is not flat a separator is just a gap; on a flat one it is an etched line
        // of two pixels.
        if (!flat) return;
        // For a separator from 48 to 56 this gives 51: the shadow line is at 51 and the highlight
        // line at 52.
        int x = r.left + (r.right - r.left) / 2 - 1;
        fillColour(dc, WnRect{x, r.top + 1, x + 1, r.bottom - 1}, WN_COLOR_BTNSHADOW);
        fillColour(dc, WnRect{x + 1, r.top + 1, x + 2, r.bottom - 1}, WN_COLOR_BTNHIGHLIGHT);
        return;
    }
    WnRect face = r;
    // The face is the button without its arrow part; the image is centred in it, and the arrow
    // gets an edge of its own.
    if (hasArrow(tb, b)) face.right -= WN_TB_DROPDOWN_ARROW;
    // A checked button is filled lighter as long as the mouse is not on it; when hot it keeps the
    // bar's face colour within the sunken edge.
    if (down && !hot) fillColour(dc, WnRect{r.left + 1, r.top + 1, face.right - 1, r.bottom - 1}, WN_COLOR_BTNHIGHLIGHT);
    if (down) edge(dc, face, WN_COLOR_BTNSHADOW, WN_COLOR_BTNHIGHLIGHT);
    else if (!flat || hot) edge(dc, face, WN_COLOR_BTNHIGHLIGHT, WN_COLOR_BTNSHADOW);
    WnImageList list = drawingList(tb);
    int cx = 0, cy = 0;
    // A negative index, one past the list's end or a missing list leaves the button without an
    // image; the edges are still drawn.
    if (list && b.iBitmap >= 0 && b.iBitmap < WnImageList_GetImageCount(list) && WnImageList_GetIconSize(list, &cx, &cy)) {
        // Centred, and one pixel right and down while the button is down. A 16-pixel image in a
        // 24-pixel face starts at 4, or at 5 when down.
        int x = face.left + (face.right - face.left - cx) / 2 + (down ? 1 : 0);
        int y = r.top + (r.bottom - r.top - cy) / 2 + (down ? 1 : 0);
        if (enabled) WnImageList_Draw(list, b.iBitmap, dc, x, y, WN_ILD_NORMAL);
        else drawEmbossed(dc, list, b.iBitmap, x, y);
    }
    if (hasArrow(tb, b)) {
        WnRect arrow{face.right, r.top, r.right, r.bottom};
        if (down || !flat || hot) edge(dc, arrow, down ? (int)WN_COLOR_BTNSHADOW : (int)WN_COLOR_BTNHIGHLIGHT,
                                       down ? (int)WN_COLOR_BTNHIGHLIGHT : (int)WN_COLOR_BTNSHADOW);
        int cxm = (arrow.left + arrow.right) / 2, cym = (arrow.top + arrow.bottom) / 2;
        // Three rows of 5, 3 and 1 pixels make a triangle pointing down: around cxm they run from
        // -3 to 2, from -2 to 1 and from -1 to 0.
        for (int row = 0; row < 3; ++row)
            fillColour(dc, WnRect{cxm - 3 + row, cym - 1 + row, cxm + 2 - row, cym + row},
                       enabled ? (int)WN_COLOR_BTNTEXT : (int)WN_COLOR_BTNSHADOW);
    }
}

// Puts the button's state into custom-draw flags. Pressed and checked both become CDIS_CHECKED,
// matching the single down look in drawButton.
uint32_t itemState(const Toolbar &tb, int index) {
    const WnTbButton &b = tb.buttons[(size_t)index];
    uint32_t s = 0;
    if (!isEnabled(b)) s |= WN_CDIS_DISABLED;
    if (b.fsState & (WN_TBSTATE_CHECKED | WN_TBSTATE_PRESSED)) s |= WN_CDIS_CHECKED;
    if (b.fsState & WN_TBSTATE_INDETERMINATE) s |= WN_CDIS_INDETERMINATE;
    if (index == tb.hot) s |= WN_CDIS_HOT;
    return s;
}

// Sends one custom-draw notification; 0 (draw as usual) when the bar has
// no parent.
WnResult customDraw(WnWindow h, WnWindow parent, WnDc dc, uint32_t stage, const WnRect &r, const Toolbar *tb,
                    int index) {
    if (!parent || !WnIsWindow(parent)) return 0;
    WnNmTbCustomDraw cd{};
    int id = WnGetDlgCtrlID(h);
    cd.nmcd.hdr = WnNmHdr{h, (uintptr_t)id, (uint32_t)WN_NM_CUSTOMDRAW};
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = r;
    // The stages for the whole bar pass no record and index -1, which leaves the item fields at
    // zero.
    if (tb && index >= 0) {
        cd.nmcd.dwItemSpec = (uintptr_t)(uint32_t)tb->buttons[(size_t)index].idCommand;
        cd.nmcd.uItemState = itemState(*tb, index);
        cd.nmcd.lItemlParam = (WnLParam)tb->buttons[(size_t)index].dwData;
    }
    cd.clrText = WnGetSysColor(WN_COLOR_BTNTEXT);
    cd.clrBtnFace = WnGetSysColor(WN_COLOR_BTNFACE);
    cd.clrBtnHighlight = WnGetSysColor(WN_COLOR_BTNHIGHLIGHT);
    cd.nStringBkMode = WN_TRANSPARENT;
    return WnSendMessage(parent, WN_WM_NOTIFY, (WnWParam)id, (WnLParam)&cd);
}

void tbPaint(WnWindow h) {
    WnPaint ps;
    WnDc dc = WnBeginPaint(h, &ps);
    if (!dc) return;
    WnWindow parent = WnGetParent(h);
    WnRect client{};
    WnGetClientRect(h, &client);
    Toolbar tb;
    uint32_t style = WnGetWindowStyle(h);
    // The background goes down before the parent is asked, so whatever the parent draws at the
    // prepaint stage stays on top of it.
    if (tbOf(h, tb)) fillColour(dc, client, WN_COLOR_BTNFACE);
    WnResult answer = customDraw(h, parent, dc, WN_CDDS_PREPAINT, client, nullptr, -1);
    // The parent may have changed the bar while it was asked.
    if (!(answer & WN_CDRF_SKIPDEFAULT) && WnIsWindow(h) && tbOf(h, tb)) {
        std::vector<WnRect> rects = layout(tb);
        WnObject oldFont = tb.font ? WnSelectObject(dc, tb.font) : nullptr;
        // The parent can destroy the bar while it handles an item notification, so the window is
        // checked on each turn. The loop runs over the copy, so the indexes hold even if the
        // parent changes the buttons meanwhile.
        for (size_t i = 0; i < tb.buttons.size() && WnIsWindow(h); ++i) {
            if (isHidden(tb.buttons[i])) continue;
            WnRect r = rects[i];
            // An empty paint rectangle counts as the whole bar; otherwise only buttons that
            // overlap it are drawn and announced.
            bool touches = ps.paint.right <= ps.paint.left ||
                           (std::max(r.left, ps.paint.left) < std::min(r.right, ps.paint.right) &&
                            std::max(r.top, ps.paint.top) < std::min(r.bottom, ps.paint.bottom));
            if (!touches) continue;
            WnResult item = 0;
            bool separator = isSeparator(tb.buttons[i]);
            if ((answer & WN_CDRF_NOTIFYITEMDRAW) && !separator)
                item = customDraw(h, parent, dc, WN_CDDS_ITEMPREPAINT, r, &tb, (int)i);
            // An item the parent draws itself gets no post-paint notification either.
            if (item & WN_CDRF_SKIPDEFAULT) continue;
            drawButton(dc, style, tb, (int)i, r);
            if (item & WN_CDRF_NOTIFYPOSTPAINT) customDraw(h, parent, dc, WN_CDDS_ITEMPOSTPAINT, r, &tb, (int)i);
        }
        if (oldFont) WnSelectObject(dc, oldFont);
        if ((answer & WN_CDRF_NOTIFYPOSTPAINT) && WnIsWindow(h))
            customDraw(h, parent, dc, WN_CDDS_POSTPAINT, client, nullptr, -1);
    }
    // Reached on every path after a successful WnBeginPaint, also when the parent skips the
    // default drawing.
    WnEndPaint(h, &ps);
}

// ---------------------------------------------------------------- the mouse

void setHot(WnWindow h, int index) {
    Toolbar tb;
    // Mouse moves within the hot button end here, without a redraw or a new start of the timer.
    if (!tbOf(h, tb) || tb.hot == index) return;
    int old = tb.hot;
    tb.hot = index;
    tbStore(h, tb);
    // Both buttons need drawing, the one that loses the hot look and the one that gains it; either
    // index may be -1.
    invalidateButton(h, tb, old);
    invalidateButton(h, tb, index);
    if (index >= 0) WnSetTimer(h, kHotTimer, kHotTimerMs, nullptr);
    else WnKillTimer(h, kHotTimer);
}

// The button a mouse may make hot: shown, enabled, no separator.
int hotAt(const Toolbar &tb, uint32_t style, int x, int y) {
    // Only flat bars follow the mouse; on the others it makes no button hot.
    if (!(style & WN_TBSTYLE_FLAT)) return -1;
    int i = hitButton(tb, x, y);
    return i >= 0 && isEnabled(tb.buttons[(size_t)i]) ? i : -1;
}

// The button passed in is pressDown's copy from before the press, so the parent sees its state
// without TBSTATE_PRESSED. The rectangle is in the bar's client coordinates.
void notifyDropDown(WnWindow h, const WnTbButton &b, const WnRect &r) {
    WnWindow parent = WnGetParent(h);
    if (!parent) return;
    int id = WnGetDlgCtrlID(h);
    WnNmToolbar nm{};
    nm.hdr = WnNmHdr{h, (uintptr_t)id, (uint32_t)WN_TBN_DROPDOWN};
    nm.iItem = b.idCommand;
    nm.tbButton = b;
    nm.rcButton = r;
    WnSendMessage(parent, WN_WM_NOTIFY, (WnWParam)id, (WnLParam)&nm);
}

void pressDown(WnWindow h, int x, int y) {
    Toolbar tb;
    if (!tbOf(h, tb)) return;
    int i = hitButton(tb, x, y);
    // A press on a gap, a separator or a disabled button does nothing and takes no capture.
    if (i < 0 || !isEnabled(tb.buttons[(size_t)i])) return;
    WnTbButton b = tb.buttons[(size_t)i];
    WnRect r = layout(tb)[(size_t)i];
    // With an arrow only the strip at the right opens the menu: for a 24-pixel button at x = 0
    // that is from x = 24 on. Without one the whole button does.
    bool dropPart = (b.fsStyle & WN_BTNS_DROPDOWN) && (!hasArrow(tb, b) || x >= r.right - WN_TB_DROPDOWN_ARROW);
    tb.buttons[(size_t)i].fsState |= WN_TBSTATE_PRESSED;
    // A drop-down press is not recorded in pressed, so the button-up that follows finds no press
    // and sends no WM_COMMAND.
    if (!dropPart) tb.pressed = i, tb.pressedOver = true;
    tbStore(h, tb);
    invalidateButton(h, tb, i);
    if (!dropPart) {
        // With the capture the bar gets the moves and the release even when the mouse has left its
        // window.
        WnSetCapture(h);
        return;
    }
    // The button shows pressed while the parent shows its menu.
    notifyDropDown(h, b, r);
    // The notification may have lasted as long as a menu was open. The bar may be gone or its
    // buttons rearranged, so the record is read again and the button is looked up by its id, not
    // by the old index.
    if (!WnIsWindow(h) || !tbOf(h, tb)) return;
    int j = indexOfId(tb, b.idCommand);
    if (j < 0) return;
    tb.buttons[(size_t)j].fsState &= (uint8_t)~WN_TBSTATE_PRESSED;
    tbStore(h, tb);
    invalidateButton(h, tb, j);
}

void pressMove(WnWindow h, int x, int y) {
    Toolbar tb;
    if (!tbOf(h, tb)) return;
    if (tb.pressed >= 0 && tb.pressed < (int)tb.buttons.size()) {
        // The pressed look follows the mouse: it goes when the mouse is dragged off the button and
        // returns when it comes back, while the press itself goes on until the release.
        bool over = inside(layout(tb)[(size_t)tb.pressed], x, y);
        if (over != tb.pressedOver) {
            tb.pressedOver = over;
            WnTbButton &b = tb.buttons[(size_t)tb.pressed];
            b.fsState = over ? (uint8_t)(b.fsState | WN_TBSTATE_PRESSED) : (uint8_t)(b.fsState & ~WN_TBSTATE_PRESSED);
            tbStore(h, tb);
            invalidateButton(h, tb, tb.pressed);
        }
    }
    // Comes after the store above, as setHot reads the record again and writes all of it back.
    setHot(h, hotAt(tb, WnGetWindowStyle(h), x, y));
}

// Ends a press; a release over the pressed, enabled button clicks it:
// check buttons change their check, then the parent hears of the click.
void pressUp(WnWindow h, int x, int y, bool cancel) {
    Toolbar tb;
    // No press is pending, for instance after a drop-down or when the press was made elsewhere.
    if (!tbOf(h, tb) || tb.pressed < 0) return;
    int i = tb.pressed;
    tb.pressed = -1;
    if (i >= (int)tb.buttons.size()) {
        tbStore(h, tb);
        return;
    }
    WnTbButton &b = tb.buttons[(size_t)i];
    b.fsState &= (uint8_t)~WN_TBSTATE_PRESSED;
    // The state is looked at again on release: a button disabled while it was held down does not
    // click.
    bool click = !cancel && isEnabled(b) && inside(layout(tb)[(size_t)i], x, y);
    if (click && isCheckGroup(b)) {
        // A group is the unbroken run of check-group buttons around the clicked one; a separator
        // or another kind of button ends it. With two of them, a separator and a third, a click on
        // the second covers indexes 0 to 1.
        int first = i, last = i;
        while (first > 0 && isCheckGroup(tb.buttons[(size_t)first - 1])) --first;
        while (last + 1 < (int)tb.buttons.size() && isCheckGroup(tb.buttons[(size_t)last + 1])) ++last;
        // Clears the whole run, the clicked button too, which is then checked again. Clicking the
        // checked button of a group therefore leaves it checked.
        for (int k = first; k <= last; ++k) {
            if (k != i && (tb.buttons[(size_t)k].fsState & WN_TBSTATE_CHECKED)) invalidateButton(h, tb, k);
            tb.buttons[(size_t)k].fsState &= (uint8_t)~WN_TBSTATE_CHECKED;
        }
        b.fsState |= WN_TBSTATE_CHECKED;
    } else if (click && (b.fsStyle & WN_BTNS_CHECK)) {
        b.fsState ^= WN_TBSTATE_CHECKED;
    }
    int id = b.idCommand;
    tbStore(h, tb);
    invalidateButton(h, tb, i);
    // The record with pressed at -1 is stored before this, so a WM_CAPTURECHANGED caused by the
    // release does not end the press a second time.
    if (WnGetCapture() == h) WnReleaseCapture();
    WnWindow parent = WnGetParent(h);
    // The last step: the parent may destroy the bar while handling the command, so nothing here
    // touches the bar afterwards.
    if (click && parent)
        WnSendMessage(parent, WN_WM_COMMAND, WN_MAKEWPARAM(id, WN_BN_CLICKED), (WnLParam)h);
}

// ---------------------------------------------------------------- placing

void tbPlace(WnWindow h) {
    Toolbar tb;
    WnWindow parent = WnGetParent(h);
    WnRect rc{};
    uint32_t style = WnGetWindowStyle(h);
    if (!tbOf(h, tb) || !parent || (style & (WN_CCS_NORESIZE | WN_CCS_NOPARENTALIGN)) || !WnGetClientRect(parent, &rc))
        return;
    int height = 0;
    layout(tb, &height);
    // Only CCS_BOTTOM puts the bar at the bottom; the other positions leave it at the top, unlike
    // the status bar.
    int y = (style & 3) == WN_CCS_BOTTOM ? rc.bottom - height : 0;
    WnSetWindowPos(h, nullptr, 0, y, rc.right, height, WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
}

// ---------------------------------------------------------------- messages

WnImageList addBitmap(WnWindow h, const WnTbAddBitmap *add, int *first) {
    Toolbar tb;
    *first = -1;
    if (!add || !tbOf(h, tb)) return nullptr;
    // With a module, nID is the id of a bitmap resource to load; without one, it is itself a
    // bitmap handle of the caller's.
    WnBitmap bitmap = add->hInst ? WnLoadBitmap(add->hInst, add->nID) : (WnBitmap)add->nID;
    if (!bitmap) return nullptr;
    WnImageList list = tb.own;
    bool made = false;
    if (!list) {
        // The image size is fixed here from the current bitmap size, so TB_SETBITMAPSIZE has to
        // come before the first TB_ADDBITMAP to have an effect on it.
        list = WnImageList_Create(tb.bitmap.cx, tb.bitmap.cy, WN_ILC_COLOR24 | WN_ILC_MASK, 4, 4);
        made = true;
    }
    if (list) *first = WnImageList_AddMasked(list, bitmap, kBitmapTransparent);
    // Only a bitmap loaded here is deleted; a handle passed in remains the caller's.
    if (add->hInst) WnDeleteObject(bitmap);
    if (made && list) {
        Guard g(wnLock());
        auto it = toolbarRecords().find((uintptr_t)h);
        // The list was made without the lock: if the bar has gone or has got a list by now, the
        // new one has no owner and is destroyed.
        if (it == toolbarRecords().end() || it->second.own) {
            WnImageList_Destroy(list);
            return nullptr;
        }
        it->second.own = list;
    }
    return list;
}

// Sets the state bits of mask of a button by id to those of value; false
// for an unknown id.
bool changeState(WnWindow h, int id, uint8_t mask, uint8_t value) {
    Toolbar tb;
    if (!tbOf(h, tb)) return false;
    int i = indexOfId(tb, id);
    if (i < 0) return false;
    WnTbButton &b = tb.buttons[(size_t)i];
    uint8_t old = b.fsState;
    // Bits outside the mask stay: state 0x04 with mask 0x01 and value 0x01 becomes 0x05.
    b.fsState = (uint8_t)((b.fsState & ~mask) | (value & mask));
    if (!isEnabled(b) && tb.hot == i) tb.hot = -1;
    // Hiding or wrapping moves the buttons after this one, so the whole bar is redrawn and the
    // tools get new rectangles; other bits change the look of this button alone.
    bool relaid = ((old ^ b.fsState) & (WN_TBSTATE_HIDDEN | WN_TBSTATE_WRAP)) != 0;
    tbStore(h, tb);
    if (relaid) {
        WnInvalidateRect(h, nullptr, 1);
        syncTools(h);
    } else if (old != b.fsState) {
        invalidateButton(h, tb, i);
    }
    return true;
}

// Answers 1 if the button has one of the bits; an unknown id gives 0, just like a clear bit.
WnResult stateAnswer(WnWindow h, int id, uint8_t bits) {
    Toolbar tb;
    if (!tbOf(h, tb)) return 0;
    int i = indexOfId(tb, id);
    return i >= 0 && (tb.buttons[(size_t)i].fsState & bits) ? 1 : 0;
}

bool insertButtons(WnWindow h, int at, const WnTbButton *buttons, int count) {
    Toolbar tb;
    if (!buttons || count <= 0 || !tbOf(h, tb) || tb.structSize != sizeof(WnTbButton)) return false;
    // An index out of range appends; TB_ADDBUTTONS passes -1 for this.
    if (at < 0 || at > (int)tb.buttons.size()) at = (int)tb.buttons.size();
    tb.buttons.insert(tb.buttons.begin() + at, buttons, buttons + count);
    // Keeps both indexes on their buttons: inserting 2 at index 1 turns 3 into 5. As at is not
    // negative, -1 stays -1.
    if (tb.hot >= at) tb.hot += count;
    if (tb.pressed >= at) tb.pressed += count;
    tbStore(h, tb);
    WnInvalidateRect(h, nullptr, 1);
    syncTools(h);
    return true;
}

WnResult tbProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    if (m == WN_WM_NCCREATE) {
        Guard g(wnLock());
        toolbarRecords()[(uintptr_t)h] = Toolbar{};
        return WnDefWindowProc(h, m, wp, lp);
    }
    if (m == WN_WM_NCDESTROY) {
        // The copy is taken before the record goes, as it holds the handle of the bar's own image
        // list. The list given by the caller is not destroyed.
        Toolbar tb;
        bool had = tbOf(h, tb);
        {
            Guard g(wnLock());
            toolbarRecords().erase((uintptr_t)h);
        }
        if (had && tb.own) WnImageList_Destroy(tb.own);
        return WnDefWindowProc(h, m, wp, lp);
    }
    // A snapshot for this message. Cases that change it store it before they call syncTools or
    // another helper, since the helpers read the record afresh.
    Toolbar tb;
    if (!tbOf(h, tb)) return WnDefWindowProc(h, m, wp, lp);
    switch (m) {
    case WN_WM_CREATE: {
        if (WnGetWindowStyle(h) & WN_TBSTYLE_TOOLTIPS) {
            // Made before the lock is taken, since creating a window sends messages. Only the two
            // handles are then written into the live record, not the older copy.
            WnWindow tip = WnCreateWindow(0, WN_TOOLTIPS_CLASS, nullptr, WN_WS_POPUP | WN_TTS_ALWAYSTIP, 0, 0, 0, 0, h,
                                          nullptr, nullptr, nullptr);
            Guard g(wnLock());
            auto it = toolbarRecords().find((uintptr_t)h);
            if (it != toolbarRecords().end()) it->second.tip = it->second.ownTip = tip;
        }
        tbPlace(h);
        return 0;
    }
    case WN_WM_DESTROY:
        // The bar's tools leave a control it was given; its own goes.
        if (tb.toolsIn && tb.toolsIn != tb.ownTip) {
            Guard g(wnLock());
            auto it = toolbarRecords().find((uintptr_t)h);
            if (it != toolbarRecords().end()) it->second.tip = nullptr;
        }
        // tip is now null, so syncTools removes the bar's tools from the given control and adds
        // none.
        if (tb.toolsIn && tb.toolsIn != tb.ownTip) syncTools(h);
        if (tb.ownTip && WnIsWindow(tb.ownTip)) WnDestroyWindow(tb.ownTip);
        return WnDefWindowProc(h, m, wp, lp);
    case WN_WM_PAINT: tbPaint(h); return 0;
    case WN_WM_SETFONT:
        tb.font = (WnFont)wp;
        tbStore(h, tb);
        if (WN_LOWORD(lp)) WnInvalidateRect(h, nullptr, 1);
        return 0;
    case WN_WM_GETFONT: return (WnResult)tb.font;
    case WN_WM_MOUSEMOVE:
        relayToTip(h, m, wp, lp);
        pressMove(h, WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp));
        return 0;
    // The class asks for double clicks, so the second of two quick presses arrives as one; it
    // counts as a normal press, and fast clicking loses none.
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK:
        relayToTip(h, m, wp, lp);
        pressDown(h, WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp));
        return 0;
    case WN_WM_LBUTTONUP:
        relayToTip(h, m, wp, lp);
        pressUp(h, WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp), false);
        return 0;
    case WN_WM_RBUTTONDOWN: case WN_WM_RBUTTONUP: case WN_WM_MBUTTONDOWN: case WN_WM_MBUTTONUP:
        relayToTip(h, m, wp, lp);
        return WnDefWindowProc(h, m, wp, lp);
    case WN_WM_CAPTURECHANGED:
        // Another window took the capture in the middle of a press: the press ends without a
        // click. After the bar's own release pressed is already -1 and nothing happens.
        if ((WnWindow)lp != h && tb.pressed >= 0) pressUp(h, -1, -1, true);
        return 0;
    case WN_WM_TIMER:
        if (wp == kHotTimer) {
            WnPoint cursor{};
            WnRect r{};
            WnGetCursorPos(&cursor);
            WnGetWindowRect(h, &r);
            // The cursor and the window rectangle are both in screen coordinates, so no conversion
            // is needed.
            if (!inside(r, cursor.x, cursor.y)) setHot(h, -1);
            return 0;
        }
        return WnDefWindowProc(h, m, wp, lp);
    case WN_WM_NOTIFY: {
        auto *hdr = (WnNmHdr *)lp;
        WnWindow parent = WnGetParent(h);
        // Only notifications from the tool-tip control now in use are handled or passed on.
        if (!hdr || !parent || !tb.tip || hdr->hwndFrom != tb.tip) return 0;
        if (hdr->code == (uint32_t)WN_TTN_GETDISPINFO) {
            askTipText(h, parent, (WnNmTtDispInfo *)lp);
            return 0;
        }
        return WnSendMessage(parent, WN_WM_NOTIFY, wp, lp);
    }
    case WN_TB_BUTTONSTRUCTSIZE:
        tb.structSize = (uint32_t)wp;
        tbStore(h, tb);
        return 0;
    case WN_TB_ADDBUTTONS: return insertButtons(h, -1, (const WnTbButton *)lp, (int)wp) ? 1 : 0;
    case WN_TB_INSERTBUTTON: return insertButtons(h, (int)(intptr_t)wp, (const WnTbButton *)lp, 1) ? 1 : 0;
    case WN_TB_DELETEBUTTON: {
        int i = (int)(intptr_t)wp;
        if (i < 0 || i >= (int)tb.buttons.size()) return 0;
        tb.buttons.erase(tb.buttons.begin() + i);
        // The deleted button can no longer be hot or pressed, and indexes after it move down: with
        // hot at 3, deleting button 1 makes it 2.
        if (tb.hot == i) tb.hot = -1;
        else if (tb.hot > i) --tb.hot;
        bool released = tb.pressed == i;
        if (released) tb.pressed = -1;
        else if (tb.pressed > i) --tb.pressed;
        tbStore(h, tb);
        // Comes after the store, so that a WM_CAPTURECHANGED caused by it finds no press left to
        // cancel.
        if (released && WnGetCapture() == h) WnReleaseCapture();
        WnInvalidateRect(h, nullptr, 1);
        syncTools(h);
        return 1;
    }
    case WN_TB_BUTTONCOUNT: return (WnResult)tb.buttons.size();
    case WN_TB_GETBUTTON: {
        int i = (int)(intptr_t)wp;
        if (i < 0 || i >= (int)tb.buttons.size() || !lp) return 0;
        *(WnTbButton *)lp = tb.buttons[(size_t)i];
        return 1;
    }
    case WN_TB_COMMANDTOINDEX: return indexOfId(tb, (int)wp);
    case WN_TB_GETITEMRECT: case WN_TB_GETRECT: {
        // The two messages differ only in wParam: TB_GETRECT takes a command id, TB_GETITEMRECT an
        // index.
        int i = m == WN_TB_GETRECT ? indexOfId(tb, (int)wp) : (int)(intptr_t)wp;
        if (i < 0 || i >= (int)tb.buttons.size() || !lp || isHidden(tb.buttons[(size_t)i])) return 0;
        *(WnRect *)lp = layout(tb)[(size_t)i];
        return 1;
    }
    case WN_TB_ENABLEBUTTON: return changeState(h, (int)wp, WN_TBSTATE_ENABLED, WN_LOWORD(lp) ? WN_TBSTATE_ENABLED : 0);
    case WN_TB_CHECKBUTTON: return changeState(h, (int)wp, WN_TBSTATE_CHECKED, WN_LOWORD(lp) ? WN_TBSTATE_CHECKED : 0);
    case WN_TB_PRESSBUTTON: return changeState(h, (int)wp, WN_TBSTATE_PRESSED, WN_LOWORD(lp) ? WN_TBSTATE_PRESSED : 0);
    case WN_TB_HIDEBUTTON: return changeState(h, (int)wp, WN_TBSTATE_HIDDEN, WN_LOWORD(lp) ? WN_TBSTATE_HIDDEN : 0);
    case WN_TB_INDETERMINATE: return changeState(h, (int)wp, WN_TBSTATE_INDETERMINATE, WN_LOWORD(lp) ? WN_TBSTATE_INDETERMINATE : 0);
    // The full mask replaces the whole state byte, so the caller must include the bits it wants to
    // keep, such as TBSTATE_ENABLED.
    case WN_TB_SETSTATE: return changeState(h, (int)wp, 0xFF, (uint8_t)WN_LOWORD(lp));
    case WN_TB_GETSTATE: {
        int i = indexOfId(tb, (int)wp);
        return i < 0 ? -1 : (WnResult)tb.buttons[(size_t)i].fsState;
    }
    case WN_TB_ISBUTTONENABLED: return stateAnswer(h, (int)wp, WN_TBSTATE_ENABLED);
    case WN_TB_ISBUTTONCHECKED: return stateAnswer(h, (int)wp, WN_TBSTATE_CHECKED);
    case WN_TB_ISBUTTONPRESSED: return stateAnswer(h, (int)wp, WN_TBSTATE_PRESSED);
    case WN_TB_ISBUTTONHIDDEN: return stateAnswer(h, (int)wp, WN_TBSTATE_HIDDEN);
    case WN_TB_ISBUTTONINDETERMINATE: return stateAnswer(h, (int)wp, WN_TBSTATE_INDETERMINATE);
    case WN_TB_SETBUTTONSIZE:
        // A zero width or height leaves that dimension as it was.
        if (WN_LOWORD(lp)) tb.button.cx = WN_LOWORD(lp);
        if (WN_HIWORD(lp)) tb.button.cy = WN_HIWORD(lp);
        tbStore(h, tb);
        WnInvalidateRect(h, nullptr, 1);
        syncTools(h);
        return 1;
    case WN_TB_GETBUTTONSIZE: return (WnResult)WN_MAKELPARAM(tb.button.cx, tb.button.cy);
    case WN_TB_SETBITMAPSIZE:
        // The bar's own images are cut at the bitmap size: it stays once
        // they exist.
        if (tb.own && WnImageList_GetImageCount(tb.own) > 0) return 0;
        // An empty list was still made for the old size; without it the next TB_ADDBITMAP makes
        // one with the new size.
        if (tb.own) {
            WnImageList_Destroy(tb.own);
            tb.own = nullptr;
        }
        tb.bitmap = WnSize{WN_LOWORD(lp), WN_HIWORD(lp)};
        // Buttons only grow to fit: a 24 by 24 bitmap turns the default 24 by 22 button into 32 by
        // 31, while a small bitmap leaves a larger button alone.
        tb.button.cx = std::max(tb.button.cx, tb.bitmap.cx + kBitmapMarginX);
        tb.button.cy = std::max(tb.button.cy, tb.bitmap.cy + kBitmapMarginY);
        tbStore(h, tb);
        WnInvalidateRect(h, nullptr, 1);
        syncTools(h);
        return 1;
    case WN_TB_ADDBITMAP: {
        int first = -1;
        addBitmap(h, (const WnTbAddBitmap *)lp, &first);
        if (first >= 0) WnInvalidateRect(h, nullptr, 1);
        return first;
    }
    case WN_TB_SETIMAGELIST: {
        WnImageList old = tb.given;
        tb.given = (WnImageList)lp;
        tbStore(h, tb);
        WnInvalidateRect(h, nullptr, 1);
        // The previous list goes back to the caller, who owns it; the bar destroys only its own.
        return (WnResult)old;
    }
    case WN_TB_GETIMAGELIST: return (WnResult)drawingList(tb);
    case WN_TB_AUTOSIZE: tbPlace(h); return 0;
    case WN_TB_GETHOTITEM: return tb.hot;
    case WN_TB_SETHOTITEM: {
        int old = tb.hot, i = (int)(intptr_t)wp;
        bool can = i >= 0 && i < (int)tb.buttons.size() && !isHidden(tb.buttons[(size_t)i]) &&
                   !isSeparator(tb.buttons[(size_t)i]) && isEnabled(tb.buttons[(size_t)i]);
        // An index that cannot be hot clears the hot button; the index from before is returned
        // either way.
        setHot(h, can ? i : -1);
        return old;
    }
    case WN_TB_SETSTYLE: {
        // The bar's own style bits; the window bits stay.
        uint32_t style = (WnGetWindowStyle(h) & 0xFFFF0000u) | ((uint32_t)lp & 0xFFFFu);
        WnSetWindowLongPtr(h, WN_GWL_STYLE, (intptr_t)style);
        WnInvalidateRect(h, nullptr, 1);
        return 0;
    }
    case WN_TB_GETSTYLE: return (WnResult)(WnGetWindowStyle(h) & 0xFFFFu);
    case WN_TB_SETEXTENDEDSTYLE: {
        uint32_t old = tb.exStyle;
        tb.exStyle = (uint32_t)lp;
        tbStore(h, tb);
        // The style decides whether drop-down buttons have an arrow part, which changes their
        // widths and so the places of the buttons after them.
        if (old != tb.exStyle) {
            WnInvalidateRect(h, nullptr, 1);
            syncTools(h);
        }
        return (WnResult)old;
    }
    case WN_TB_GETEXTENDEDSTYLE: return (WnResult)tb.exStyle;
    case WN_TB_GETTOOLTIPS: return (WnResult)tb.tip;
    case WN_TB_SETTOOLTIPS:
        tb.tip = (WnWindow)wp;
        tbStore(h, tb);
        // Moves the tools: they are removed from the control named in toolsIn and added to the new
        // one. With a null handle they are only removed.
        syncTools(h);
        return 0;
    default: return WnDefWindowProc(h, m, wp, lp);
    }
}

bool registerToolbarClass() {
    WnWindowClass c{};
    c.style = WN_CS_DBLCLKS;
    c.proc = tbProc;
    c.className = WN_TOOLBARCLASSNAME;
    c.background = (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1);
    WnRegisterClass(&c);
    return true;
}
// Its initializer registers the class before the program's own code creates windows; the value
// itself is not used, hence maybe_unused.
[[maybe_unused]] const bool toolbarRegistered = registerToolbarClass();

}   // namespace
}   // namespace wn
