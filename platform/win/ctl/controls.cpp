// The predefined control classes: static texts, buttons, edits, list boxes
// and combo boxes. Each control keeps a record that answers its messages;
// its widget (qt/qtcontrols.cpp) mirrors the record. The class procedure is
// the control's default processing: it replays input messages into the
// widget, takes the widget's state back and sends the parent the classic
// notifications, in the classic order, before it returns.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "core/wncore.h"
#include "ctl/ctlint.h"

namespace wn {
namespace {

// Holds one record per live control, keyed by window handle: made at WM_NCCREATE and erased at
// WM_NCDESTROY in controlProc. The map is built on first use, so it does not depend on the order
// of static initialisation. Touch it only with the layer lock held.
std::map<uintptr_t, CtlState> &records() {
    static std::map<uintptr_t, CtlState> map;
    return map;
}

// Copies the record out under the lock, so the handlers work on a private copy with the lock
// released. That copy goes stale as soon as another window procedure may have run (focus, capture,
// a sent message). Handlers then call this again, since a later store() would overwrite what
// changed in between. False means the window has no record, and callers stop there.
bool stateOf(WnWindow h, CtlState &out) {
    Guard g(wnLock());
    auto it = records().find((uintptr_t)h);
    if (it == records().end()) return false;
    out = it->second;
    return true;
}

// Controls that ask their parent for their colours with WM_CTLCOLORSTATIC:
// statics, check boxes, radio buttons, group boxes, and edits that cannot
// be typed into (read-only or disabled).
bool asksStaticColours(WnWindow h, const CtlState &st) {
    switch (st.kind) {
    case CtlKind::Static: return true;
    case CtlKind::Button: {
        // A push-like check box or radio button is drawn as a push button.
        int type = (int)(st.style & WN_BS_TYPEMASK);
        // The range test relies on the numeric order of the type values. The group box lies within
        // the range and is let through whatever its push-like bit says; the other types in the
        // range count only without that bit.
        return type >= WN_BS_CHECKBOX && type <= WN_BS_AUTORADIOBUTTON &&
               (type == WN_BS_GROUPBOX || !(st.style & WN_BS_PUSHLIKE));
    }
    // The enabled state is read from the window, not from the record, so the answer for the same
    // record can change when the edit is enabled or disabled.
    case CtlKind::Edit: return (st.style & WN_ES_READONLY) || !WnIsWindowEnabled(h);
    default: return false;
    }
}

// A brush's colour as 0x00RRGGBB: one pixel filled with it.
uint32_t brushColour(WnBrush brush) {
    // Painting and reading back one pixel works for any value WnFillRect accepts, including the
    // small colour-index brushes that askColours passes. The result stays 0 (black) when the DC or
    // the bitmap cannot be made.
    uint32_t rgb = 0;
    WnDc screen = WnGetDC(nullptr);
    WnDc dc = WnCreateCompatibleDC(screen);
    WnBitmap bitmap = WnCreateCompatibleBitmap(screen, 1, 1);
    if (dc && bitmap) {
        WnObject old = WnSelectObject(dc, bitmap);
        WnRect one{0, 0, 1, 1};
        WnFillRect(dc, &one, brush);
        WnColour c = WnGetPixel(dc, 0, 0);
        // Swaps red and blue, because a GDI colour word keeps red in the low byte: 0x00332211
        // becomes 0x00112233.
        rgb = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        // The old bitmap goes back first, because GDI does not delete a bitmap that is still
        // selected into a DC.
        WnSelectObject(dc, old);
    }
    if (bitmap) WnDeleteObject(bitmap);
    if (dc) WnDeleteDC(dc);
    WnReleaseDC(nullptr, screen);
    return rgb;
}

// A control answered with the stock null brush draws no background of its
// own: what its parent painted under it shows through, as on a screen. The
// layer keeps one surface per window, so the parent's pixels under the
// control are copied into the control's surface before the control's
// widget draws over it.
void showParentBeneath(WnWindow h, WnWindow parent) {
    WnRect r{};
    if (!WnGetWindowRect(h, &r)) return;
    const int32_t width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return;
    WnPoint corner{r.left, r.top};
    // Turns the control's screen corner into the parent's client coordinates, which are the source
    // position of the copy. With the control at screen (120, 80) and the parent's client origin at
    // (100, 50), copying starts at (20, 30).
    WnScreenToClient(parent, &corner);
    WnDc from = WnGetDC(parent), to = WnGetDC(h);
    if (from && to) WnBitBlt(to, 0, 0, width, height, from, corner.x, corner.y, WN_SRCCOPY);
    if (to) WnReleaseDC(h, to);
    if (from) WnReleaseDC(parent, from);
}

// Asks the parent for the control's colours before it is drawn: the
// brush it answers paints the background (none: the 3-D face; the stock
// null brush: nothing), the text colour and background mode it leaves on
// the DC are the text's.
void askColours(WnWindow h, CtlState &st) {
    // Cleared first, so that each early return below leaves the control with its default colours
    // instead of those of an earlier answer.
    st.coloured = false;
    WnWindow parent = WnGetParent(h);
    if (!parent || !(WnGetWindowStyle(h) & WN_WS_CHILD) || !asksStaticColours(h, st)) return;
    WnDc dc = WnGetDC(h);
    if (!dc) return;
    // The parent gets the control's own DC and may set text colour and background mode on it, so
    // both are read back before the DC is released.
    auto brush = (WnBrush)WnSendMessage(parent, WN_WM_CTLCOLORSTATIC, (WnWParam)dc, (WnLParam)h);
    WnColour text = WnGetTextColor(dc);
    // WnSetBkMode answers the previous mode, so this one call reads what the parent chose and puts
    // the DC back to opaque.
    int mode = WnSetBkMode(dc, WN_OPAQUE);
    WnReleaseDC(h, dc);
    // The parent's handler may have destroyed the control while answering.
    if (!WnIsWindow(h)) return;
    st.coloured = true;
    st.foreground = ((text & 0xFF) << 16) | (text & 0xFF00) | ((text >> 16) & 0xFF);
    // The null brush always means no background. Transparent mode counts only when no brush came
    // back: a parent that answers a real brush gets its colour painted even if it also set
    // transparent mode.
    st.transparent = brush == WnGetStockObject(WN_NULL_BRUSH) || (mode == WN_TRANSPARENT && !brush);
    // Without a brush the 3-D face colour is used, written as a colour index plus one, the same
    // form registerControlClasses uses for class backgrounds.
    st.background = brushColour(brush ? brush : (WnBrush)(uintptr_t)(WN_COLOR_BTNFACE + 1));
    if (brush == WnGetStockObject(WN_NULL_BRUSH)) showParentBeneath(h, parent);
}

// Stores the record (the window text follows it) and mirrors it into the
// widget. A control that asks for its colours is drawn again (WM_PAINT
// asks for them and mirrors them).
void store(WnWindow h, const CtlState &st, bool mirror = true) {
    {
        // The lock covers only the update of the record and is released before guiCall below. That
        // call waits for the GUI thread, which may itself need the lock.
        Guard g(wnLock());
        auto it = records().find((uintptr_t)h);
        // A control destroyed in the meantime has no record any more. The write is dropped rather
        // than making a new entry for a dead handle.
        if (it == records().end()) return;
        it->second = st;
        if (Window *w = windowGet(h)) w->text = st.text;
    }
    // Callers pass mirror = false when the widget already shows the state, as after a replay, or
    // when the change is not one for the widget to show, such as item data or the modified flag.
    if (!mirror) return;
    guiCall([&] { qtControlSync(h, st); });
    // The repaint ends in paintControl, which writes the record directly instead of calling
    // store(). Otherwise every paint would ask for another one.
    if (asksStaticColours(h, st)) WnInvalidateRect(h, nullptr, 0);
}

// WM_PAINT of a control: its colours from the parent, then the widget
// shows the record with them.
void paintControl(WnWindow h, CtlState &st) {
    WnPaint ps;
    // Begin and end are called only to mark the update area as painted, since WM_PAINT would
    // otherwise keep coming. The drawing itself is the widget's.
    if (WnBeginPaint(h, &ps)) WnEndPaint(h, &ps);
    // A control that no longer asks but still carries colours, such as an edit made writable
    // again, goes on: askColours clears the flag and the widget is shown without them.
    if (!asksStaticColours(h, st) && !st.coloured) return;
    askColours(h, st);
    CtlState now;
    // The parent ran during askColours and may have changed the control, for example its text. The
    // record is therefore read afresh and only the four colour fields are carried over.
    if (!stateOf(h, now)) return;
    now.coloured = st.coloured, now.transparent = st.transparent;
    now.background = st.background, now.foreground = st.foreground;
    {
        Guard g(wnLock());
        auto it = records().find((uintptr_t)h);
        if (it == records().end()) return;
        it->second = now;
    }
    guiCall([&] { qtControlSync(h, now); });
}

// Plays an input message into the widget on the GUI thread and takes the resulting state back into
// st, with what happened listed in events. Capturing by reference works because guiCall returns
// only after the lambda has run. On false the callers neither store nor notify.
bool replay(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp, CtlState &st, std::vector<int> &events) {
    bool ok = false;
    guiCall([&] { ok = qtControlReplay(h, m, wp, lp, st, events); });
    return ok;
}

bool has(const std::vector<int> &events, int e) { return std::find(events.begin(), events.end(), e) != events.end(); }

// Sends WM_COMMAND with the control id in the low word and the code in the high word, so id 5 with
// code 3 gives 0x00030005. The parent may destroy the control in its handler; the window check
// lets callers send several notifications in a row without testing after each one.
void notify(WnWindow h, int code) {
    WnWindow parent = WnGetParent(h);
    if (!parent || !WnIsWindow(h)) return;
    WnSendMessage(parent, WN_WM_COMMAND, WN_MAKEWPARAM(WnGetDlgCtrlID(h), code), (WnLParam)h);
}

// Folds case byte by byte, so multi-byte UTF-8 letters are not folded as letters. The cast to
// unsigned char is needed because tolower is undefined for negative values other than EOF.
std::string lower(const std::string &s) {
    std::string r = s;
    for (auto &c : r) c = (char)std::tolower((unsigned char)c);
    return r;
}

const char *textArg(WnLParam lp) { return lp ? (const char *)lp : ""; }

// The size counts the closing zero while the answer does not: "hello" into a buffer of 4 gives
// "hel" and answers 3.
int copyText(const std::string &text, char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int n = std::min<int>((int)text.size(), size - 1);
    std::memcpy(buffer, text.data(), (size_t)n);
    buffer[n] = 0;
    return n;
}

// ---------------------------------------------------------------- items

bool listMulti(const CtlState &st) {
    return st.kind == CtlKind::ListBox && (st.style & (WN_LBS_MULTIPLESEL | WN_LBS_EXTENDEDSEL));
}
bool sorted(const CtlState &st) {
    return st.kind == CtlKind::ListBox ? (st.style & WN_LBS_SORT) != 0 : (st.style & WN_CBS_SORT) != 0;
}
// The two lowest style bits hold the combo box type. The simple and drop-down types have an edit
// field; only the drop-down list shows nothing but its items.
bool comboEditable(const CtlState &st) { return (st.style & 3) != WN_CBS_DROPDOWNLIST; }

// Inserts an item (at index, or -1 at the end; sorted lists by text, case
// ignored); answers its index, -1 for a bad index, -2 without memory.
int itemInsert(CtlState &st, int index, const char *text, bool keepOrder) {
    int count = (int)st.items.size();
    // An index equal to the count is valid and appends.
    if (index < -1 || index > count) return -1;
    if (index == -1) index = count;
    if (!keepOrder && sorted(st)) {
        std::string key = lower(text);
        // Taking the upper bound puts a new item after those with an equal text: "BEE" added to
        // "Ant", "bee" lands at index 2. The search expects the items to be in this case-folded
        // order already.
        index = (int)(std::upper_bound(st.items.begin(), st.items.end(), key,
                                       [](const std::string &k, const CtlItem &i) { return k < lower(i.text); }) -
                      st.items.begin());
    }
    try {
        st.items.insert(st.items.begin() + index, CtlItem{text, 0, false});
    } catch (const std::bad_alloc &) {
        return -2;
    }
    // Keeps the current item the same item when something is inserted at or before it: current 2
    // becomes 3 after an insertion at 1. With no current item the value -1 is below every index
    // and stays.
    if (st.current >= index) ++st.current;
    // The caret moves along in the same way, except for the first item of an empty list, where it
    // must stay at 0 to point at that item.
    if (st.caret >= index && (int)st.items.size() > 1) ++st.caret;
    return index;
}

// Answers how many items are left, or -1 for a bad index. Deleting the current item leaves none
// current; deleting an earlier one shifts the current index down.
int itemDelete(CtlState &st, int index) {
    if (index < 0 || index >= (int)st.items.size()) return -1;
    st.items.erase(st.items.begin() + index);
    if (st.current == index) st.current = -1;
    else if (st.current > index) --st.current;
    // Keeps the caret on an existing item. With three items and the caret at 2, deleting item 2 or
    // item 0 moves it to 1. In an emptied list it rests at 0.
    if (st.caret > index || st.caret >= (int)st.items.size()) st.caret = std::max(0, st.caret - 1);
    return (int)st.items.size();
}

// Classic search: from the item after start (-1: the first), wrapping round;
// prefix or whole text, case ignored.
int itemFind(const CtlState &st, int start, const char *text, bool exact) {
    int count = (int)st.items.size();
    if (count == 0) return -1;
    std::string key = lower(text);
    // A start outside the list counts as -1, so the search begins at the first item.
    if (start < -1 || start >= count) start = -1;
    // Running k from 1 to count visits each item once and the start item last: start 1 of 3 items
    // gives 2, 0, 1, and start -1 gives 0, 1, 2.
    for (int k = 1; k <= count; ++k) {
        int i = (start + k) % count;
        std::string t = lower(st.items[(size_t)i].text);
        // In prefix mode an empty key matches the first item looked at, and an item shorter than
        // the key never matches.
        if (exact ? t == key : t.compare(0, key.size(), key) == 0) return i;
    }
    return -1;
}

// ---------------------------------------------------------------- statics

bool bitmapStatic(const CtlState &st) { return (st.style & WN_SS_TYPEMASK) == WN_SS_BITMAP; }

// A copy of a bitmap's pixels (0x00RRGGBB, row-major), taken through a
// 32-bit section so that any depth and palette comes out the same; false
// when the handle is no bitmap or the copy cannot be made.
bool copyBitmap(WnBitmap bitmap, int &w, int &h, std::vector<uint32_t> &out) {
    WnSize size{};
    if (!bitmap || WnGetObjectType(bitmap) != WN_OBJ_BITMAP || !WnGetBitmapSize(bitmap, &size) || size.cx <= 0 ||
        size.cy <= 0)
        return false;
    uint32_t *bits = nullptr;
    WnBitmap copy = ctlNewSection(size.cx, size.cy, &bits);
    if (!copy) return false;
    WnDc src = WnCreateCompatibleDC(nullptr), dst = WnCreateCompatibleDC(nullptr);
    bool ok = false;
    if (src && dst) {
        WnObject oldSrc = WnSelectObject(src, bitmap), oldDst = WnSelectObject(dst, copy);
        ok = oldSrc && oldDst && WnBitBlt(dst, 0, 0, size.cx, size.cy, src, 0, 0, WN_SRCCOPY);
        if (oldSrc) WnSelectObject(src, oldSrc);
        if (oldDst) WnSelectObject(dst, oldDst);
        if (ok) {
            // The section's memory is read directly below, so GDI drawing that is still batched
            // has to be finished first.
            WnGdiFlush();
            try {
                // The bits belong to the section and go away with it, so they are copied out
                // before the bitmap is deleted at the end.
                out.assign(bits, bits + (size_t)size.cx * size.cy);
            } catch (const std::bad_alloc &) {
                ok = false;
            }
        }
    }
    if (src) WnDeleteDC(src);
    if (dst) WnDeleteDC(dst);
    WnDeleteObject(copy);
    if (ok) w = size.cx, h = size.cy;
    return ok;
}

// Gives a bitmap static or button its own copy of the bitmap's pixels (none
// for a null bitmap): the caller keeps the bitmap and may delete it while
// the control still shows the picture. The image shown before; 0 when the
// bitmap cannot be read.
WnLParam setImageCopy(WnWindow h, CtlState &st, WnLParam lp) {
    // Shared by static and button images. A null lp takes the picture away: the size becomes 0 by
    // 0 and the pixels are dropped. If the copy fails the old picture stays, because the record is
    // touched only after a successful copy.
    int w = 0, ht = 0;
    std::shared_ptr<const std::vector<uint32_t>> pixels;
    if (lp) {
        auto copy = std::make_shared<std::vector<uint32_t>>();
        if (!copyBitmap((WnBitmap)lp, w, ht, *copy)) return 0;
        pixels = std::move(copy);
    }
    // Copying went through the GDI; take the record again.
    if (!stateOf(h, st)) return 0;
    WnLParam previous = st.image;
    st.image = lp;
    st.imageWidth = w, st.imageHeight = ht;
    // The pixels are held through a shared pointer to constant data, so the copies of the record
    // made for each message share them instead of duplicating the picture.
    st.imagePixels = std::move(pixels);
    store(h, st);
    return previous;
}

// Like the other message functions here, sets handled to false for what it does not know;
// controlProc then passes the message to WnDefWindowProc.
WnResult staticMessage(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp, CtlState &st, bool &handled) {
    handled = true;
    switch (m) {
    case WN_WM_SETTEXT:
        st.text = textArg(lp);
        store(h, st);
        return 1;
    case WN_STM_GETIMAGE: return wp == WN_IMAGE_BITMAP && bitmapStatic(st) ? st.image : 0;
    case WN_STM_SETIMAGE: {
        // The static shows its own copy: the caller keeps the bitmap and
        // may delete it while the static still shows the picture.
        if (wp != WN_IMAGE_BITMAP || !bitmapStatic(st)) return 0;
        return setImageCopy(h, st, lp);
    }
    default: handled = false; return 0;
    }
}

// ---------------------------------------------------------------- buttons

int buttonType(const CtlState &st) { return (int)(st.style & WN_BS_TYPEMASK); }

// The check state an automatic button takes on a click; unchecks the other
// automatic radio buttons of its group.
void buttonClicked(WnWindow h, CtlState &st) {
    // Only the automatic types change here. For other types the check state is left alone and the
    // parent decides in its BN_CLICKED handler.
    switch (buttonType(st)) {
    case WN_BS_AUTOCHECKBOX: st.check = st.check ? 0 : 1; break;
    // Steps through unchecked, checked, indeterminate and back: 0, 1, 2, 0.
    case WN_BS_AUTO3STATE: st.check = (st.check + 1) % 3; break;
    case WN_BS_AUTORADIOBUTTON: {
        st.check = 1;
        // The group: from the nearest sibling at or before the button with
        // WS_GROUP up to the next one with it.
        std::vector<WnWindow> siblings;
        for (WnWindow s = WnGetWindow(h, WN_GW_HWNDFIRST); s; s = WnGetWindow(s, WN_GW_HWNDNEXT)) siblings.push_back(s);
        auto at = std::find(siblings.begin(), siblings.end(), h);
        if (at == siblings.end()) break;
        // Walks back to the start of the group. With siblings A (WS_GROUP), B, C, D (WS_GROUP) and
        // a click on C, first ends at A; the loop below then visits A to C and stops at D. Without
        // any WS_GROUP the group starts at the first sibling.
        size_t first = (size_t)(at - siblings.begin());
        while (first > 0 && !(WnGetWindowStyle(siblings[first]) & WN_WS_GROUP)) --first;
        for (size_t i = first; i < siblings.size(); ++i) {
            if (i > first && (WnGetWindowStyle(siblings[i]) & WN_WS_GROUP)) break;
            CtlState other;
            // Siblings without a record here are windows of other classes; they are skipped but do
            // not end the group.
            if (siblings[i] == h || !stateOf(siblings[i], other)) continue;
            if (other.kind == CtlKind::Button && buttonType(other) == WN_BS_AUTORADIOBUTTON && other.check)
                WnSendMessage(siblings[i], WN_BM_SETCHECK, WN_BST_UNCHECKED, 0);
        }
        break;
    }
    default: break;
    }
    store(h, st);
}

WnResult buttonMessage(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp, CtlState &st, bool &handled) {
    handled = true;
    int type = buttonType(st);
    bool checkable = type == WN_BS_CHECKBOX || type == WN_BS_AUTOCHECKBOX || type == WN_BS_RADIOBUTTON ||
                     type == WN_BS_3STATE || type == WN_BS_AUTO3STATE || type == WN_BS_AUTORADIOBUTTON;
    std::vector<int> events;
    switch (m) {
    case WN_BM_GETCHECK: return checkable ? st.check : 0;
    case WN_BM_SETCHECK: {
        if (!checkable) return 0;
        int check = (int)wp;
        // A two-state button cannot show the indeterminate state and takes it as checked.
        if (check == WN_BST_INDETERMINATE && type != WN_BS_3STATE && type != WN_BS_AUTO3STATE) check = WN_BST_CHECKED;
        st.check = check & 3;
        store(h, st);
        return 0;
    }
    case WN_BM_GETSTATE:
        return (checkable ? st.check : 0) | (st.pushed ? WN_BST_PUSHED : 0) | (WnGetFocus() == h ? WN_BST_FOCUS : 0);
    case WN_BM_SETSTATE:
        st.pushed = wp != 0;
        store(h, st);
        return 0;
    case WN_BM_SETSTYLE: {
        // Replaces only the low 16 bits, which hold the button's own style, and keeps the general
        // window style: 0x50010002 with 9 in wParam gives 0x50010009. The record and the window
        // each keep a style, so both are changed.
        uint32_t style = (st.style & 0xFFFF0000u) | (uint32_t)(wp & 0xFFFF);
        st.style = style;
        store(h, st);
        WnSetWindowLongPtr(h, WN_GWL_STYLE, (intptr_t)(WnGetWindowStyle(h) & 0xFFFF0000u) | (intptr_t)(wp & 0xFFFF));
        return 0;
    }
    case WN_BM_GETIMAGE: return wp == WN_IMAGE_BITMAP && type != WN_BS_GROUPBOX ? st.image : 0;
    case WN_BM_SETIMAGE: {
        // As a bitmap static: the button shows its own copy of the pixels.
        if (wp != WN_IMAGE_BITMAP || type == WN_BS_GROUPBOX) return 0;
        return setImageCopy(h, st, lp);
    }
    case WN_BM_CLICK: {
        // A programmed click is sent as a press and a release in the middle of the button, such as
        // (40, 12) for 80 by 24. It therefore takes the same path as the mouse and ends in the
        // same BN_CLICKED.
        WnRect rc;
        WnGetClientRect(h, &rc);
        WnLParam at = WN_MAKELPARAM(rc.right / 2, rc.bottom / 2);
        WnSendMessage(h, WN_WM_LBUTTONDOWN, WN_MK_LBUTTON, at);
        WnSendMessage(h, WN_WM_LBUTTONUP, 0, at);
        return 0;
    }
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK:
        if (type == WN_BS_GROUPBOX) return 0;
        WnSetFocus(h);
        WnSetCapture(h);
        // Taking focus and capture sends messages whose handlers may change or destroy this
        // button, so the record is read again before the replay.
        if (!stateOf(h, st)) return 0;
        if (replay(h, m, wp, lp, st, events)) store(h, st, false);
        return 0;
    case WN_WM_LBUTTONUP: case WN_WM_KEYUP: case WN_WM_KEYDOWN: case WN_WM_MOUSEMOVE:
        if (type == WN_BS_GROUPBOX) return 0;
        // Space is the one key that works a button; other keys are swallowed here without effect.
        if ((m == WN_WM_KEYUP || m == WN_WM_KEYDOWN) && wp != WN_VK_SPACE) return 0;
        if (m == WN_WM_LBUTTONUP && WnGetCapture() == h) {
            WnReleaseCapture();
            if (!stateOf(h, st)) return 0;
        }
        // The widget decides whether this input made a click, for example a release inside the
        // button, and reports it in events.
        if (!replay(h, m, wp, lp, st, events)) return 0;
        store(h, st, false);
        if (has(events, kCtlClicked)) {
            // The new check state is stored, and the rest of the radio group cleared, before the
            // parent hears of the click, so its handler can read the final states.
            buttonClicked(h, st);
            notify(h, WN_BN_CLICKED);
        }
        return 0;
    case WN_WM_SETFOCUS:
        if (st.style & WN_BS_NOTIFY) notify(h, WN_BN_SETFOCUS);
        return 0;
    case WN_WM_KILLFOCUS:
        // Losing focus during a press lets the button up without a click.
        if (st.pushed) {
            st.pushed = false;
            store(h, st);
        }
        if (st.style & WN_BS_NOTIFY) notify(h, WN_BN_KILLFOCUS);
        return 0;
    default: handled = false; return 0;
    }
}

// ==== owner-drawn buttons

bool ownerDrawn(const CtlState &st) {
    return st.kind == CtlKind::Button && (st.style & WN_BS_TYPEMASK) == WN_BS_OWNERDRAW;
}

// WM_PAINT of an owner-drawn button: the parent draws it into the paint DC.
void ownerDrawPaint(WnWindow h, const CtlState &st) {
    WnPaint ps{};
    WnDc dc = WnBeginPaint(h, &ps);
    if (!dc) return;
    WnWindow parent = WnGetParent(h);
    if (parent) {
        // The structure lives on this stack frame and its DC is the paint DC, so the parent can
        // use both only while it handles the message. That is why WnEndPaint comes after the send.
        WnDrawItemStruct item{};
        item.CtlType = WN_ODT_BUTTON;
        item.CtlID = (uint32_t)WnGetDlgCtrlID(h);
        item.itemAction = WN_ODA_DRAWENTIRE;
        item.itemState = (st.pushed ? WN_ODS_SELECTED : 0) | (WnIsWindowEnabled(h) ? 0 : WN_ODS_DISABLED) |
                         (WnGetFocus() == h ? WN_ODS_FOCUS : 0);
        item.hwndItem = h;
        item.hDC = dc;
        WnGetClientRect(h, &item.rcItem);
        WnSendMessage(parent, WN_WM_DRAWITEM, (WnWParam)item.CtlID, (WnLParam)&item);
    }
    WnEndPaint(h, &ps);
}

// A push button's input without a widget: pressed while the captured mouse
// is over it, clicked by a release over it.
WnResult ownerDrawInput(WnWindow h, uint32_t m, WnLParam lp, CtlState &st, bool &handled) {
    // Takes only the mouse messages. The space key, focus changes and the BM_ messages come back
    // unhandled and go on to buttonMessage.
    handled = true;
    WnRect client{};
    WnGetClientRect(h, &client);
    const WnPoint at{WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp)};
    // The right and bottom edges are outside. While the mouse is captured the coordinates may lie
    // outside the client area and be negative, so all four sides are tested.
    const bool over = at.x >= client.left && at.x < client.right && at.y >= client.top && at.y < client.bottom;
    switch (m) {
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK:
        WnSetFocus(h);
        WnSetCapture(h);
        if (!stateOf(h, st)) return 0;
        st.pushed = true;
        store(h, st, false);
        WnInvalidateRect(h, nullptr, 0);
        return 0;
    case WN_WM_MOUSEMOVE:
        // Acts only when the captured mouse crosses the button's edge, which avoids a repaint for
        // each move.
        if (WnGetCapture() != h || st.pushed == over) return 0;
        st.pushed = over;
        store(h, st, false);
        WnInvalidateRect(h, nullptr, 0);
        return 0;
    case WN_WM_LBUTTONUP: {
        // Without capture the press did not begin on this button, so the release is no click.
        if (WnGetCapture() != h) return 0;
        WnReleaseCapture();
        if (!stateOf(h, st)) return 0;
        // Decided before pushed is cleared, and from the record read again after the capture was
        // released.
        const bool clicked = st.pushed && over;
        st.pushed = false;
        store(h, st, false);
        WnInvalidateRect(h, nullptr, 0);
        if (clicked) notify(h, WN_BN_CLICKED);
        return 0;
    }
    default: handled = false; return 0;
    }
}
// ==== end of owner-drawn buttons

// ---------------------------------------------------------------- edits

bool multiLine(const CtlState &st) { return (st.style & WN_ES_MULTILINE) != 0; }

// Counts UTF-16 units of UTF-8 text (the unit edit positions count).
int units(const std::string &s) {
    // Continuation bytes are skipped and each lead byte counts 1, or 2 from 0xF0 up, because a
    // four-byte character is a surrogate pair in UTF-16. One-, two- and four-byte characters in a
    // row make 7 bytes but 4 units.
    int n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}
// The byte offset of a UTF-16 position in UTF-8 text.
size_t byteAt(const std::string &s, int pos) {
    // Steps over whole characters, so the offset never falls inside one. A position in the middle
    // of a surrogate pair lands after that character, and one past the end answers the text's
    // size.
    int n = 0;
    size_t i = 0;
    while (i < s.size() && n < pos) {
        unsigned char c = (unsigned char)s[i];
        n += c >= 0xF0 ? 2 : 1;
        ++i;
        while (i < s.size() && ((unsigned char)s[i] & 0xC0) == 0x80) ++i;
    }
    return i;
}

// Replaces the selection by text within the limit; answers false (and
// sets maxed) when nothing of it fits.
bool replaceSelection(CtlState &st, std::string text, bool &maxed) {
    int a = std::min(st.selStart, st.selEnd), b = std::max(st.selStart, st.selEnd);
    int length = units(st.text);
    // The stored positions may lie beyond the text, so they are brought into its range before use.
    a = std::clamp(a, 0, length), b = std::clamp(b, 0, length);
    // Selected text is replaced and so does not count against the limit: with limit 10, length 8
    // and 3 units selected there is room for 5.
    int room = st.limit - (length - (b - a));
    if (units(text) > room) {
        maxed = true;
        text = text.substr(0, byteAt(text, std::max(0, room)));
        // Nothing is changed in this case, so the selected text is kept as well.
        if (text.empty()) return false;
    }
    size_t ba = byteAt(st.text, a), bb = byteAt(st.text, b);
    st.text = st.text.substr(0, ba) + text + st.text.substr(bb);
    st.selStart = st.selEnd = a + units(text);
    st.modified = true;
    return true;
}

WnResult editMessage(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp, CtlState &st, bool &handled) {
    handled = true;
    std::vector<int> events;
    switch (m) {
    case WN_WM_SETTEXT:
        st.text = textArg(lp);
        st.selStart = st.selEnd = 0;
        // Text set by the program does not count as an edit, so the modified flag is cleared.
        st.modified = false;
        store(h, st);
        notify(h, WN_EN_UPDATE);
        // As with the classic control, a multi-line edit sends no EN_CHANGE for WM_SETTEXT.
        if (!multiLine(st)) notify(h, WN_EN_CHANGE);
        return 1;
    case WN_EM_GETSEL: {
        int a = std::min(st.selStart, st.selEnd), b = std::max(st.selStart, st.selEnd);
        if (wp) *(uint32_t *)wp = (uint32_t)a;
        if (lp) *(uint32_t *)lp = (uint32_t)b;
        // The answer packs both ends into 16 bits each, so 2 and 5 give 0x00050002. When one does
        // not fit the answer is -1, and the caller has to use the values written through the
        // pointers.
        return (a > 0xFFFF || b > 0xFFFF) ? -1 : (WnResult)(uint32_t)WN_MAKELPARAM(a, b);
    }
    case WN_EM_SETSEL: {
        int length = units(st.text);
        int a = (int)(intptr_t)wp, b = (int)lp;
        if (a == -1) {
            st.selStart = st.selEnd = std::clamp(st.selEnd, 0, length);   // no selection, the caret stays
        } else {
            // A negative end means the end of the text, so (0, -1) selects everything.
            if (b < 0) b = length;
            st.selStart = std::clamp(a, 0, length), st.selEnd = std::clamp(b, 0, length);
        }
        store(h, st);
        return 1;
    }
    case WN_EM_REPLACESEL: {
        bool maxed = false;
        bool changed = replaceSelection(st, textArg(lp), maxed);
        if (changed) {
            store(h, st);
            notify(h, WN_EN_UPDATE);
            notify(h, WN_EN_CHANGE);
        }
        // Text that fits only in part is inserted cut, and then the parent gets EN_MAXTEXT after
        // the two change notifications.
        if (maxed) notify(h, WN_EN_MAXTEXT);
        return 0;
    }
    case WN_EM_LIMITTEXT:
        // Zero asks for the largest limit. Text already longer than a new limit is not cut.
        st.limit = wp ? (int)std::min<WnWParam>(wp, 0x7FFFFFFE) : 0x7FFFFFFE;
        store(h, st);
        return 0;
    case WN_EM_GETLIMITTEXT: return st.limit;
    case WN_EM_GETLINECOUNT: {
        if (!multiLine(st)) return 1;
        int lines = 1;
        for (size_t i = 0; i + 1 < st.text.size(); ++i)
            if (st.text[i] == '\r' && st.text[i + 1] == '\n') ++lines;
        return lines;
    }
    case WN_EM_GETMODIFY: return st.modified ? 1 : 0;
    case WN_EM_SETMODIFY:
        st.modified = wp != 0;
        store(h, st, false);
        return 0;
    case WN_EM_SETREADONLY: {
        uint32_t style = wp ? st.style | WN_ES_READONLY : st.style & ~WN_ES_READONLY;
        st.style = style;
        store(h, st);
        uint32_t ws = WnGetWindowStyle(h);
        WnSetWindowLongPtr(h, WN_GWL_STYLE, (intptr_t)(wp ? ws | WN_ES_READONLY : ws & ~WN_ES_READONLY));
        return 1;
    }
    case WN_WM_CHAR: {
        uint32_t ch = (uint32_t)wp;
        if (st.style & WN_ES_READONLY) return 0;
        bool printable = ch >= 0x20 && ch != 0x7F;
        // Of the control characters only backspace, and Enter in a multi-line edit, reach the
        // widget.
        if (!printable && ch != 0x08 && !(ch == 0x0D && multiLine(st))) return 0;
        if (printable && (st.style & WN_ES_NUMBER) && (ch < '0' || ch > '9')) {
            WnMessageBeep(0);
            return 0;
        }
        int length = units(st.text), sel = std::abs(st.selEnd - st.selStart);
        // Enter counts as two units, carriage return and line feed; backspace adds nothing and so
        // never meets the limit. With limit 10 and 10 units of text, a letter is refused unless at
        // least one unit is selected.
        int adds = ch == 0x0D ? 2 : printable ? 1 : 0;
        if (adds && length - sel + adds > st.limit) {
            notify(h, WN_EN_MAXTEXT);
            return 0;
        }
        break;
    }
    case WN_WM_KEYDOWN: case WN_WM_KEYUP:
        break;
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK:
        WnSetFocus(h);
        WnSetCapture(h);
        if (!stateOf(h, st)) return 0;
        break;
    case WN_WM_LBUTTONUP:
        if (WnGetCapture() == h) {
            WnReleaseCapture();
            if (!stateOf(h, st)) return 0;
        }
        break;
    case WN_WM_MOUSEMOVE:
        // Without the left button there is no selection to drag, so plain moves are not replayed.
        if (!(wp & WN_MK_LBUTTON)) return 0;
        break;
    case WN_WM_SETFOCUS: notify(h, WN_EN_SETFOCUS); return 0;
    case WN_WM_KILLFOCUS: notify(h, WN_EN_KILLFOCUS); return 0;
    default: handled = false; return 0;
    }
    // Input: into the widget, then the change it made.
    std::string before = st.text;
    if (!replay(h, m, wp, lp, st, events)) return 0;
    if (st.text != before) st.modified = true;
    // Stored before the notifications, so a parent that asks for the text in its handler gets the
    // new one.
    store(h, st, false);
    if (st.text != before) {
        notify(h, WN_EN_UPDATE);
        notify(h, WN_EN_CHANGE);
    }
    return 0;
}

// ---------------------------------------------------------------- lists

WnResult itemMessage(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp, CtlState &st, bool &handled) {
    // Serves list boxes and combo boxes together, as most of their messages differ only in number.
    // Messages it does not know, the input among them, come back unhandled and go to listInput or
    // comboInput.
    handled = true;
    bool list = st.kind == CtlKind::ListBox;
    int count = (int)st.items.size();
    int index = (int)(intptr_t)wp;
    bool valid = index >= 0 && index < count;
    switch (m) {
    case WN_LB_ADDSTRING: case WN_CB_ADDSTRING: case WN_LB_INSERTSTRING: case WN_CB_INSERTSTRING: {
        // An insert message keeps the caller's position even in a sorted list; only the add
        // messages sort.
        bool insert = m == WN_LB_INSERTSTRING || m == WN_CB_INSERTSTRING;
        int at = itemInsert(st, insert ? index : -1, textArg(lp), insert);
        if (at >= 0) store(h, st);
        return at;
    }
    case WN_LB_DELETESTRING: case WN_CB_DELETESTRING: {
        int left = itemDelete(st, index);
        if (left >= 0) {
            // The field of a drop-down list shows its current item, so it is emptied when that
            // item was the one deleted.
            if (!list && !comboEditable(st)) st.text = st.current >= 0 ? st.items[(size_t)st.current].text : "";
            store(h, st);
        }
        return left;
    }
    case WN_LB_RESETCONTENT: case WN_CB_RESETCONTENT:
        st.items.clear();
        st.current = -1, st.caret = 0;
        if (!list) st.text.clear();
        store(h, st);
        return list ? 0 : WN_CB_OKAY;
    case WN_LB_GETCOUNT: case WN_CB_GETCOUNT: return count;
    case WN_LB_GETCURSEL: case WN_CB_GETCURSEL:
        // A multiple-selection list has no single current item and answers its caret instead.
        if (listMulti(st)) return count ? st.caret : WN_LB_ERR;
        return st.current >= 0 && st.current < count ? st.current : -1;
    case WN_LB_SETCURSEL: case WN_CB_SETCURSEL:
        if (listMulti(st)) return WN_LB_ERR;
        // A bad index, -1 included, clears the selection and answers -1.
        st.current = valid ? index : -1;
        if (valid) st.caret = index;
        // The per-item flags follow the current item, because listInput compares them as well to
        // detect a change.
        for (int i = 0; i < count; ++i) st.items[(size_t)i].selected = i == st.current;
        if (!list) st.text = valid ? st.items[(size_t)index].text : "";
        store(h, st);
        return valid ? index : -1;
    case WN_LB_GETTEXT: case WN_CB_GETLBTEXT:
        if (!valid) return -1;
        if (lp) {
            const std::string &t = st.items[(size_t)index].text;
            // The message carries no buffer size: the caller must provide room for the text and
            // its closing zero, and can ask for the length first.
            std::memcpy((char *)lp, t.c_str(), t.size() + 1);
        }
        return (WnResult)st.items[(size_t)index].text.size();
    case WN_LB_GETTEXTLEN: case WN_CB_GETLBTEXTLEN:
        return valid ? (WnResult)st.items[(size_t)index].text.size() : -1;
    case WN_LB_FINDSTRING: case WN_CB_FINDSTRING:
        return itemFind(st, index, textArg(lp), false);
    case WN_LB_FINDSTRINGEXACT: case WN_CB_FINDSTRINGEXACT:
        return itemFind(st, index, textArg(lp), true);
    case WN_LB_SETITEMDATA: case WN_CB_SETITEMDATA:
        if (!valid) return -1;
        st.items[(size_t)index].data = (intptr_t)lp;
        store(h, st, false);
        return 1;
    case WN_LB_GETITEMDATA: case WN_CB_GETITEMDATA:
        return valid ? st.items[(size_t)index].data : -1;
    default: break;
    }
    if (list) {
        switch (m) {
        case WN_LB_GETSEL:
            if (!valid) return WN_LB_ERR;
            return listMulti(st) ? (st.items[(size_t)index].selected ? 1 : 0) : (st.current == index ? 1 : 0);
        case WN_LB_SETSEL: {
            if (!listMulti(st)) return WN_LB_ERR;
            // Here lParam holds the item and wParam the new state. An item of -1 means all items,
            // and then the caret stays where it is.
            int which = (int)lp;
            if (which < -1 || which >= count) return WN_LB_ERR;
            for (int i = 0; i < count; ++i)
                if (which == -1 || which == i) st.items[(size_t)i].selected = wp != 0;
            if (which >= 0) st.caret = which;
            store(h, st);
            return WN_LB_OKAY;
        }
        case WN_LB_GETSELCOUNT: {
            if (!listMulti(st)) return WN_LB_ERR;
            return std::count_if(st.items.begin(), st.items.end(), [](const CtlItem &i) { return i.selected; });
        }
        case WN_LB_GETSELITEMS: {
            if (!listMulti(st)) return WN_LB_ERR;
            int n = 0, room = (int)wp;
            int *out = (int *)lp;
            for (int i = 0; i < count && n < room; ++i)
                if (st.items[(size_t)i].selected) {
                    if (out) out[n] = i;
                    ++n;
                }
            return n;
        }
        case WN_LB_GETCARETINDEX: return count ? st.caret : 0;
        case WN_LB_GETTOPINDEX: return 0;
        case WN_LB_GETITEMHEIGHT: {
            WnRect r{};
            bool ok = false;
            // Index -1 asks for the general item size rather than that of one item; 16 is the
            // fallback when the widget cannot tell.
            guiCall([&] { ok = qtControlItemRect(h, st, -1, &r); });
            return ok ? r.bottom - r.top : 16;
        }
        case WN_LB_GETITEMRECT: {
            WnRect r{};
            bool ok = false;
            if (!valid || !lp) return WN_LB_ERR;
            guiCall([&] { ok = qtControlItemRect(h, st, index, &r); });
            if (!ok) return WN_LB_ERR;
            *(WnRect *)lp = r;
            return 1;
        }
        default: break;
        }
    } else {
        switch (m) {
        case WN_CB_SHOWDROPDOWN: {
            bool show = wp != 0;
            // A simple combo box has no list to drop. Asking for the state it already has also
            // ends here, so no notification is sent twice.
            if ((st.style & 3) == WN_CBS_SIMPLE || show == st.dropped) return 1;
            if (show) notify(h, WN_CBN_DROPDOWN);
            // The parent often fills the list in its CBN_DROPDOWN handler, so the record is read
            // again before the list is shown.
            if (!stateOf(h, st)) return 1;
            st.dropped = show;
            store(h, st, false);
            guiCall([&] { qtControlDrop(h, st); });
            if (!show) notify(h, WN_CBN_CLOSEUP);
            return 1;
        }
        case WN_CB_GETDROPPEDSTATE: return st.dropped ? 1 : 0;
        case WN_CB_GETITEMHEIGHT: {
            WnRect r{};
            bool ok = false;
            guiCall([&] { ok = qtControlItemRect(h, st, -1, &r); });
            return ok ? r.bottom - r.top : 16;
        }
        default: break;
        }
    }
    handled = false;
    return 0;
}

// True when both records have the same current item, the same number of items and the same
// selection flags; item texts are not compared.
bool selectionOf(const CtlState &a, const CtlState &b) {
    if (a.current != b.current || a.items.size() != b.items.size()) return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (a.items[i].selected != b.items[i].selected) return false;
    return true;
}

WnResult listInput(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp, CtlState &st, bool &handled) {
    handled = true;
    // The style governs the selection and double-click notifications below; the focus
    // notifications are sent without it.
    bool notifying = (st.style & WN_LBS_NOTIFY) != 0;
    switch (m) {
    case WN_WM_SETFOCUS: notify(h, WN_LBN_SETFOCUS); return 0;
    case WN_WM_KILLFOCUS: notify(h, WN_LBN_KILLFOCUS); return 0;
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK:
        WnSetFocus(h);
        if (!stateOf(h, st)) return 0;
        break;
    case WN_WM_LBUTTONUP: case WN_WM_KEYDOWN: case WN_WM_KEYUP: case WN_WM_CHAR: break;
    case WN_WM_MOUSEMOVE:
        if (!(wp & WN_MK_LBUTTON)) return 0;
        break;
    default: handled = false; return 0;
    }
    // Taken after the record was read again, so changes made by focus handlers are not reported as
    // a selection by the user.
    CtlState before = st;
    std::vector<int> events;
    if (!replay(h, m, wp, lp, st, events)) return 0;
    store(h, st, false);
    if (notifying && !selectionOf(before, st)) notify(h, WN_LBN_SELCHANGE);
    if (notifying && m == WN_WM_LBUTTONDBLCLK) notify(h, WN_LBN_DBLCLK);
    return 0;
}

WnResult comboInput(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp, CtlState &st, bool &handled) {
    handled = true;
    switch (m) {
    case WN_WM_SETTEXT:
        st.text = textArg(lp);
        if (!comboEditable(st)) {
            // A drop-down list cannot hold free text: the text must match an item, case ignored,
            // or nothing is changed. The item's own spelling is then shown.
            int i = itemFind(st, -1, st.text.c_str(), true);
            if (i < 0) return WN_CB_ERR;
            st.current = i;
            st.text = st.items[(size_t)i].text;
        }
        store(h, st);
        return 1;
    case WN_WM_SETFOCUS: notify(h, WN_CBN_SETFOCUS); return 0;
    case WN_WM_KILLFOCUS: notify(h, WN_CBN_KILLFOCUS); return 0;
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK:
        WnSetFocus(h);
        if (!stateOf(h, st)) return 0;
        break;
    case WN_WM_KEYDOWN:
        if (wp == WN_VK_F4 && (st.style & 3) != WN_CBS_SIMPLE) {
            // Goes through the message rather than dropping the list directly, so the DROPDOWN and
            // CLOSEUP notifications are sent as usual.
            WnSendMessage(h, WN_CB_SHOWDROPDOWN, st.dropped ? 0 : 1, 0);
            return 0;
        }
        break;
    case WN_WM_LBUTTONUP: case WN_WM_KEYUP: case WN_WM_CHAR: break;
    default: handled = false; return 0;
    }
    CtlState before = st;
    std::vector<int> events;
    // A press that opens the list: CBN_DROPDOWN comes before the list shows.
    bool opening = !st.dropped && (st.style & 3) != WN_CBS_SIMPLE &&
                   ((m == WN_WM_LBUTTONDOWN && (st.style & 3) == WN_CBS_DROPDOWNLIST) ||
                    (m == WN_WM_KEYDOWN && (wp == WN_VK_DOWN || wp == WN_VK_UP) && (WnGetKeyState(WN_VK_MENU) & 0x8000)));
    if (opening) {
        // Sent before the replay, because the replay itself opens the list and the parent must be
        // able to fill it first.
        notify(h, WN_CBN_DROPDOWN);
        if (!stateOf(h, st)) return 0;
    }
    if (!replay(h, m, wp, lp, st, events)) return 0;
    store(h, st, false);
    // Choosing an item changes the text too. Requiring the edited event keeps that from being
    // reported as typing; it is told by CBN_SELCHANGE below.
    if (comboEditable(st) && st.text != before.text && has(events, kCtlTextEdited)) {
        notify(h, WN_CBN_EDITUPDATE);
        notify(h, WN_CBN_EDITCHANGE);
    }
    if (st.current != before.current) notify(h, WN_CBN_SELCHANGE);
    bool closed = before.dropped && !st.dropped;
    // A closing list reports first whether the choice was accepted or cancelled, then CBN_CLOSEUP.
    if (closed) notify(h, has(events, kCtlActivated) ? WN_CBN_SELENDOK : WN_CBN_SELENDCANCEL);
    if (closed) notify(h, WN_CBN_CLOSEUP);
    return 0;
}

// ---------------------------------------------------------------- procedures

WnResult controlProc(CtlKind kind, WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) {
    // The record is made with the first creation message, so that later ones, WM_CREATE included,
    // find it. List and combo boxes do not take the window name as text.
    if (m == WN_WM_NCCREATE) {
        auto *cp = (const WnCreateParams *)lp;
        CtlState st;
        st.kind = kind;
        st.style = cp ? cp->style : WnGetWindowStyle(h);
        if (kind != CtlKind::ListBox && kind != CtlKind::ComboBox && cp && cp->name) st.text = cp->name;
        if (kind == CtlKind::Edit) st.selStart = st.selEnd = 0;
        {
            Guard g(wnLock());
            records()[(uintptr_t)h] = st;
            if (Window *w = windowGet(h)) w->text = st.text;
        }
        return 1;
    }
    if (m == WN_WM_NCDESTROY) {
        {
            Guard g(wnLock());
            records().erase((uintptr_t)h);
        }
        // The record is already gone when the widget is dropped, so a late store() for this window
        // finds nothing to write.
        guiCall([&] { qtControlForget(h); });
        return 0;
    }
    CtlState st;
    // Messages that arrive before the record exists or after it was erased get the default
    // processing.
    if (!stateOf(h, st)) return WnDefWindowProc(h, m, wp, lp);
    switch (m) {
    case WN_WM_CREATE:
        // A drop-down combo box is as high as its selection field; the
        // height it was made with is its list's.
        if (kind == CtlKind::ComboBox && (st.style & 3) != WN_CBS_SIMPLE) {
            int field = 0;
            guiCall([&] { field = qtControlFieldHeight(); });
            WnRect r{};
            // Example: a combo box made 200 high with a field height of 24 is cut to 24. One that
            // is already no higher than its field is left alone.
            if (field > 0 && WnGetClientRect(h, &r) && r.bottom - r.top > field)
                WnSetWindowPos(h, nullptr, 0, 0, r.right - r.left, field,
                               WN_SWP_NOMOVE | WN_SWP_NOZORDER | WN_SWP_NOACTIVATE);
        }
        store(h, st);
        return 0;
    case WN_WM_ENABLE: case WN_WM_STYLECHANGED: {
        // Only a change of the normal style concerns the record; a change of the extended style is
        // ignored here.
        if (m == WN_WM_STYLECHANGED && (int)wp == WN_GWL_STYLE && lp) {
            st.style = ((const WnStyleStruct *)lp)->styleNew;
            store(h, st, false);
        }
        store(h, st);
        return 0;
    }
    case WN_WM_PAINT:
        if (ownerDrawn(st)) ownerDrawPaint(h, st);
        else paintControl(h, st);
        return 0;
    // Text is answered from the record, with no call to the GUI thread. The length below is
    // likewise the record's, in bytes.
    case WN_WM_GETTEXT: return copyText(st.text, (char *)lp, (int)wp);
    case WN_WM_GETTEXTLENGTH: return (WnResult)st.text.size();
    default: break;
    }
    bool handled = false;
    WnResult r = 0;
    switch (kind) {
    case CtlKind::Static: r = staticMessage(h, m, wp, lp, st, handled); break;
    case CtlKind::Button:
        if (m == WN_WM_SETTEXT) {
            st.text = textArg(lp);
            store(h, st);
            return 1;
        }
        // Owner-drawn buttons get their own mouse handling first; what that leaves unhandled is
        // treated like any other button's.
        if (ownerDrawn(st)) {
            r = ownerDrawInput(h, m, lp, st, handled);
            if (handled) break;
        }
        r = buttonMessage(h, m, wp, lp, st, handled);
        break;
    case CtlKind::Edit: r = editMessage(h, m, wp, lp, st, handled); break;
    case CtlKind::ListBox:
        r = itemMessage(h, m, wp, lp, st, handled);
        if (!handled) r = listInput(h, m, wp, lp, st, handled);
        break;
    case CtlKind::ComboBox:
        r = itemMessage(h, m, wp, lp, st, handled);
        if (!handled) r = comboInput(h, m, wp, lp, st, handled);
        break;
    }
    return handled ? r : WnDefWindowProc(h, m, wp, lp);
}

// A window procedure is not told its class, so each class gets a thin procedure that fixes the
// kind for controlProc.
WnResult staticProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) { return controlProc(CtlKind::Static, h, m, wp, lp); }
WnResult buttonProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) { return controlProc(CtlKind::Button, h, m, wp, lp); }
WnResult editProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) { return controlProc(CtlKind::Edit, h, m, wp, lp); }
WnResult listProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) { return controlProc(CtlKind::ListBox, h, m, wp, lp); }
WnResult comboProc(WnWindow h, uint32_t m, WnWParam wp, WnLParam lp) { return controlProc(CtlKind::ComboBox, h, m, wp, lp); }

// The layer registers its control classes when it loads.
bool registerControlClasses() {
    struct Entry { const char *name; WnWindowProc proc; int colour; };
    const Entry entries[] = {
        {"STATIC", staticProc, WN_COLOR_BTNFACE}, {"BUTTON", buttonProc, WN_COLOR_BTNFACE},
        {"EDIT", editProc, WN_COLOR_WINDOW},       {"LISTBOX", listProc, WN_COLOR_WINDOW},
        {"COMBOBOX", comboProc, WN_COLOR_WINDOW},
    };
    for (const Entry &e : entries) {
        WnWindowClass c{};
        // Double-click messages are delivered only to classes with WN_CS_DBLCLKS; the list box's
        // LBN_DBLCLK depends on them.
        c.style = WN_CS_DBLCLKS | WN_CS_PARENTDC;
        c.proc = e.proc;
        c.className = e.name;
        c.background = (WnBrush)(uintptr_t)(e.colour + 1);
        WnRegisterClass(&c);
    }
    return true;
}
// The initialiser exists for its side effect and runs during static initialisation, so
// WnRegisterClass has to work that early. Nothing reads the value.
[[maybe_unused]] const bool classesRegistered = registerControlClasses();

}   // namespace
}   // namespace wn
