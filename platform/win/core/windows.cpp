// Window classes and windows: the records that answer every query (class,
// procedure, owner thread, styles, rectangles, text, visibility, update
// area), the default window procedure, painting, focus, capture, the
// cursor and key state, scroll positions and carets. The Qt side mirrors
// the records into widgets.
#include <cctype>
#include <cstring>
#include <map>
#include <new>

#include "core/wncore.h"
#include "gdi/gdiint.h"

namespace wn {

namespace {
// The largest outer width or height of a window (its surface is allocated
// at its client size).
constexpr int kMaxExtent = 16384;

// Keys are lower-case class names, so lookups ignore case. A std::map keeps its nodes in place,
// which matters because each record's cls holds pointers into the record's own strings.
std::map<std::string, ClassRec> &classes() {
    static std::map<std::string, ClassRec> map;
    return map;
}
// Handles in creation order, top-level windows and children alike. The desktop record is never
// added, so searches and class checks that walk this list do not meet it.
std::vector<uintptr_t> &allWindows() {
    static std::vector<uintptr_t> list;
    return list;
}
// A null name becomes an empty string. The cast to unsigned char is needed because tolower is
// undefined for negative values, which plain char can hold for bytes above 127.
std::string lower(const char *s) {
    std::string r = s ? s : "";
    for (auto &c : r) c = (char)std::tolower((unsigned char)c);
    return r;
}
// Capture and focus are kept as handles, with 0 for none. Readers resolve them through windowGet
// before use, and destroyTree clears them when their window goes.
uintptr_t captureWindow = 0;
uintptr_t focusWindow = 0;
WnPoint cursorPos{0, 0};
// Indexed by virtual key code: 0x80 while the key or mouse button is down, 0 when it is up.
// Guarded by wnLock.
uint8_t keys[256];
// Counts the top-level windows placed by default; its remainder by 8 picks the next step of the
// cascade.
int defaultPlacement = 0;

struct Desktop : Window {};
// Built on first use with the screen size of that moment and never freed. The stock flag is what
// makes destroying, moving and showing refuse it, and what makes WnCreateWindow treat it as no
// parent.
Desktop *desktop() {
    static Desktop *d = [] {
        auto *w = new Desktop;
        w->kind = Kind::Window;
        w->stock = true;
        w->className = "#desktop";
        w->visible = true;
        w->clientW = screen().width, w->clientH = screen().height;
        w->rect = WnRect{0, 0, screen().width, screen().height};
        handleAdd(w);
        return w;
    }();
    return d;
}

// A window of 0 means that there is no caret. The caret is drawn visible from a count of 1, and
// the count can go below zero through repeated hides.
struct Caret {
    uintptr_t window = 0;
    int width = 0, height = 0, x = 0, y = 0, shown = 0;
};
// One caret per thread, so the caret functions need no lock, and a thread can reach only its own
// caret.
thread_local Caret caret;

// A background is either a real brush handle or a small number, a system colour index plus one.
// The offset keeps index 0 apart from a null brush: value 1 gives sysColour(0), while null gives
// white.
uint32_t backgroundFill(WnBrush background) {
    uint32_t rgb = 0xFFFFFF;
    uintptr_t v = (uintptr_t)background;
    if (v && v < 0x1000000) rgb = sysColour((int)v - 1);
    else if (v) brushRgb(background, &rgb);
    return rgb;
}

// Derives the frame and client size from rect and style. frameFor overwrites the four frame
// widths, so the menu rows and scroll bars must be added after it. Example without menu or scroll
// bars: 640 by 480 with a thick frame and caption has 4 at left, right and bottom and 23 on top,
// leaving a client of 632 by 453.
void clientFromRect(Window *w) {
    // The menu flag is false because menuBarLayout supplies the real height, which may be several
    // rows; passing true would count a row twice.
    frameFor(w->style, false, w->frameL, w->frameT, w->frameR, w->frameB);
    // The menu bar, in as many rows as its items take at this width.
    w->frameT += menuBarLayout(w);
    // The window's scroll bars take their room from the client area.
    w->vBarRoom = (w->style & WN_WS_VSCROLL) ? WnGetSystemMetrics(WN_SM_CXVSCROLL) : 0;
    w->hBarRoom = (w->style & WN_WS_HSCROLL) ? WnGetSystemMetrics(WN_SM_CYHSCROLL) : 0;
    w->frameR += w->vBarRoom;
    w->frameB += w->hBarRoom;
    // An outer size smaller than its frame gives an empty client area, not a negative one, since
    // the surface is allocated at this size.
    w->clientW = std::max(0, (w->rect.right - w->rect.left) - w->frameL - w->frameR);
    w->clientH = std::max(0, (w->rect.bottom - w->rect.top) - w->frameT - w->frameB);
    // A minimised window shows its caption only.
    if (w->style & WN_WS_MINIMIZE) w->clientW = w->clientH = 0;
}
}   // namespace

ScreenCaps &screen() {
    static ScreenCaps caps;
    return caps;
}

// An index without a case of its own gives the grey at the end, so callers such as backgroundFill
// can pass an index without checking its range.
uint32_t sysColour(int index) {
    switch (index) {
    case WN_COLOR_WINDOW: return 0xFFFFFF;
    case WN_COLOR_WINDOWTEXT: return 0x000000;
    case WN_COLOR_BTNFACE: return 0xF0F0F0;
    case WN_COLOR_BTNTEXT: return 0x000000;
    // The two edges of raised and sunken frames and embossed images.
    case WN_COLOR_BTNSHADOW: return 0xA0A0A0;
    case WN_COLOR_BTNHIGHLIGHT: return 0xFFFFFF;
    case WN_COLOR_SCROLLBAR: return 0xC8C8C8;
    case WN_COLOR_BACKGROUND: return 0x000000;
    case WN_COLOR_ACTIVECAPTION: return 0xD1B499;
    case WN_COLOR_WINDOWFRAME: return 0x646464;
    default: return 0xC0C0C0;
    }
}

// The kind check turns a handle of another type into null. The record is deleted under wnLock, so
// a pointer from here may be used only while that lock is held; after releasing it, look the
// handle up again.
Window *windowGet(WnWindow w) {
    if (!w) return nullptr;
    return static_cast<Window *>(handleGet((uintptr_t)w, Kind::Window));
}

// Returns a copy of the handles, so the caller can send messages while walking it. Any of those
// windows may be gone by the time its turn comes.
std::vector<uintptr_t> windowsOfThread(uint32_t thread) {
    Guard g(wnLock());
    std::vector<uintptr_t> r;
    for (uintptr_t h : allWindows()) {
        Window *w = windowGet((WnWindow)h);
        if (w && w->thread == thread) r.push_back(h);
    }
    return r;
}

// The first matching style decides the border, so a thick frame wins over a caption. The caption
// test compares the whole mask because one of its bits alone does not make a title bar. Example:
// thick frame, caption and menu give 4 on three sides and 4 + 19 + 19 = 42 on top.
void frameFor(uint32_t style, bool hasMenu, int &l, int &t, int &r, int &b) {
    int border = 0;
    if (style & WN_WS_THICKFRAME) border = 4;
    else if ((style & WN_WS_CAPTION) == WN_WS_CAPTION || (style & WN_WS_DLGFRAME)) border = 3;
    else if (style & WN_WS_BORDER) border = 1;
    l = r = b = t = border;
    if ((style & WN_WS_CAPTION) == WN_WS_CAPTION) t += 19;
    if (hasMenu) t += 19;
}

Window *desktopRecord() { return desktop(); }

// For changes that alter the frame while the outer rectangle stays, such as a style or menu
// change. The client area is worked out again, and the window is told only if its size really
// differs.
void frameChanged(WnWindow window) {
    int cw, ch;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return;
        int oldW = w->clientW, oldH = w->clientH;
        clientFromRect(w);
        try {
            w->surface->resize(w->clientW, w->clientH, backgroundFill(w->background));
        } catch (const std::bad_alloc &) {
            // No memory for the new size: the surface keeps the old one and
            // drawing clips to it.
        }
        widgetSync(w->handle);
        if (w->clientW == oldW && w->clientH == oldH) return;
        cw = w->clientW, ch = w->clientH;
    }
    // Sent after the lock is released, because the window procedure can run any code, possibly on
    // another thread that needs the lock. The other functions here that send messages keep to the
    // same rule.
    WnSendMessage(window, WN_WM_SIZE, WN_SIZE_RESTORED, WN_MAKELPARAM(cw, ch));
}

// Top-level windows are listed as children of the desktop record, although their parent field is
// 0. The reference points into the parent's record, so hold the lock for as long as it is used.
std::vector<uintptr_t> &siblingsOf(Window *w) {
    if (Window *p = windowGet((WnWindow)w->parent)) return p->children;
    return desktop()->children;
}

// The window itself counts too, so disabling a dialog also blocks the controls inside it. The walk
// ends at a top-level window because windowGet(0) is null.
bool disabledInTree(const Window *w) {
    for (; w; w = windowGet((WnWindow)w->parent))
        if (w->style & WN_WS_DISABLED) return true;
    return false;
}

// A child's rect is relative to its parent's client area, a top-level one's to the screen, so the
// origins add up along the chain. Example: a top-level window at 100,100 with a frame of 4 left
// and 23 top starts its client at 104,123; a frameless child at 10,20 in it starts at 114,143.
WnPoint clientOrigin(const Window *w) {
    WnPoint p{w->rect.left + w->frameL, w->rect.top + w->frameT};
    if (w->parent) {
        Window *parent = windowGet((WnWindow)w->parent);
        if (parent) {
            WnPoint o = clientOrigin(parent);
            p.x += o.x, p.y += o.y;
        }
    }
    return p;
}

// The closure carries the handle and not the record pointer, so it does not depend on the record
// staying alive. Without a backend the records work alone and nothing is mirrored.
void widgetUpdate(uintptr_t window) {
    if (!haveBackend()) return;
    guiRun([window] {
        if (backend().updateWidget) backend().updateWidget((WnWindow)window);
    });
}

// The menu bar is shown after the widget has been brought in line with the record, and also when
// the backend offers no syncWidget.
void widgetSync(uintptr_t window) {
    if (!haveBackend()) return;
    guiRun([window] {
        if (backend().syncWidget) backend().syncWidget((WnWindow)window);
        menuBarShow(window);
    });
}

// ---------------------------------------------------------------- input

void keySet(int vk, bool down) {
    // Codes outside 0 to 255 are ignored here and read as up in keyDown.
    Guard g(wnLock());
    if (vk >= 0 && vk < 256) keys[vk] = down ? 0x80 : 0;
}
bool keyDown(int vk) {
    Guard g(wnLock());
    return vk >= 0 && vk < 256 && (keys[vk] & 0x80);
}
void cursorSet(int x, int y) {
    Guard g(wnLock());
    cursorPos = WnPoint{x, y};
}
WnPoint cursorGet() {
    Guard g(wnLock());
    return cursorPos;
}

// x and y are client coordinates of the window under the pointer. They become a screen point first
// and then, under capture, client coordinates of the capturing window. Example: point 10,10 in a
// window with origin 104,123 is 114,133 on screen; a capturing window with origin 50,50 receives
// 64,83.
void inputMouse(uintptr_t window, uint32_t message, int x, int y, uint32_t keyState) {
    uint32_t thread;
    WnPoint screenPt;
    uintptr_t target = window;
    bool nonClient = false;
    {
        Guard g(wnLock());
        Window *w = windowGet((WnWindow)window);
        if (!w) return;
        // Must come before the capture test, which overwrites x, y and w; the screen point depends
        // on the window that the event arrived in.
        WnPoint o = clientOrigin(w);
        screenPt = WnPoint{o.x + x, o.y + y};
        cursorPos = screenPt;
        bool captured = false;
        // If the handle no longer names a window, the message goes to the window under the pointer
        // as if there were no capture.
        if (captureWindow) {
            Window *c = windowGet((WnWindow)captureWindow);
            if (c) {
                WnPoint co = clientOrigin(c);
                x = screenPt.x - co.x, y = screenPt.y - co.y;
                target = captureWindow;
                w = c;
                captured = true;
            }
        }
        // A disabled window (or one in a disabled window) gets no mouse
        // input; the buttons' state still follows.
        bool blocked = !captured && disabledInTree(w);
        // Button state lives in the key table at slots 1, 2 and 4 for left, right and middle. It
        // is updated before the blocked test, so a button released over a disabled window does not
        // stay down.
        switch (message) {
        case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONDBLCLK: keys[0x01] = 0x80; break;
        case WN_WM_LBUTTONUP: keys[0x01] = 0; break;
        case WN_WM_RBUTTONDOWN: case WN_WM_RBUTTONDBLCLK: keys[0x02] = 0x80; break;
        case WN_WM_RBUTTONUP: keys[0x02] = 0; break;
        case WN_WM_MBUTTONDOWN: case WN_WM_MBUTTONDBLCLK: keys[0x04] = 0x80; break;
        case WN_WM_MBUTTONUP: keys[0x04] = 0; break;
        default: break;
        }
        thread = w->thread;
        if (blocked) return;
        // Over the window's scroll bars the message comes in its
        // non-client form: the hit code and the screen point.
        int hit = captured || message < WN_WM_MOUSEMOVE || message > WN_WM_MBUTTONDBLCLK ? -1 : scrollBarAt(w, x, y);
        // Under capture the hit is forced to -1, so the capturing window keeps getting client
        // messages even while the pointer is over its scroll bars.
        if (hit >= 0) {
            nonClient = true;
            // Keeps the message's distance from the mouse move message, which relies on the
            // non-client messages being numbered in the same order as the client ones.
            message = message - WN_WM_MOUSEMOVE + WN_WM_NCMOUSEMOVE;
            keyState = (uint32_t)hit;
        }
    }
    WnLParam lp = nonClient ? WN_MAKELPARAM(screenPt.x, screenPt.y) : WN_MAKELPARAM(x, y);
    // Posted after the lock is released, to the thread that owns the receiving window. The screen
    // point travels with the message because cursorPos may have moved on before it is read.
    postTo(thread, WnMessage{(WnWindow)target, message, keyState, lp, messageTime(), screenPt});
}

// Updates the key table and queues the message for the window's thread. The table changes even
// when the window is disabled, so a release is not missed.
void inputKey(uintptr_t window, uint32_t message, uint32_t vk, uint32_t character) {
    uint32_t thread;
    {
        Guard g(wnLock());
        Window *w = windowGet((WnWindow)window);
        if (!w) return;
        thread = w->thread;
        if (message == WN_WM_KEYDOWN || message == WN_WM_SYSKEYDOWN) keys[vk & 0xFF] = 0x80;
        if (message == WN_WM_KEYUP || message == WN_WM_SYSKEYUP) keys[vk & 0xFF] = 0;
        if (disabledInTree(w)) return;   // no keyboard input for a disabled window
    }
    // The low word is a repeat count of 1. Bits 16 to 23 carry the character, which
    // WnTranslateMessage reads back from there. Example: character 0x61 gives 0x610001.
    WnLParam lp = 1 | ((WnLParam)(character & 0xFF) << 16);
    // Bits 30 and 31 mark a key that was down before and is now being released.
    if (message == WN_WM_KEYUP) lp |= (WnLParam)0xC0000000u;
    WnWParam wp = (message == WN_WM_CHAR || message == WN_WM_SYSCHAR) ? character : vk;
    postTo(thread, WnMessage{(WnWindow)window, message, wp, lp, messageTime(), cursorGet()});
}

// ---------------------------------------------------------------- parent notification

void parentNotify(WnWindow child, uint32_t event, WnPoint screenPoint) {
    // Anything but creation and destruction is treated as a mouse press. A press reports the point
    // in each receiving parent's own client coordinates; the other two report the id and handle of
    // the child where it began, unchanged at every level.
    bool press = event != WN_WM_CREATE && event != WN_WM_DESTROY;
    WnWindow told = child;
    // The chain ends at a top-level window (a window never becomes its own
    // ancestor); the bound only keeps a damaged chain from looping.
    for (int depth = 0; depth < 4096; ++depth) {
        WnWindow parent;
        WnWParam wp;
        WnLParam lp;
        {
            Guard g(wnLock());
            Window *w = windowGet(told);
            // The climb stops at the first window that is not a child or that asks not to notify.
            // The lookup is repeated on each round because the previous parent's handler may have
            // destroyed windows.
            if (!w || !(w->style & WN_WS_CHILD) || (w->exStyle & WN_WS_EX_NOPARENTNOTIFY)) return;
            Window *p = windowGet((WnWindow)w->parent);
            if (!p) return;
            parent = (WnWindow)p->handle;
            if (press) {
                WnPoint o = clientOrigin(p);
                wp = event;
                lp = WN_MAKELPARAM(screenPoint.x - o.x, screenPoint.y - o.y);
            } else {
                Window *c = windowGet(child);
                if (!c) return;
                wp = WN_MAKEWPARAM(event, c->id);
                lp = (WnLParam)child;
            }
        }
        WnSendMessage(parent, WN_WM_PARENTNOTIFY, wp, lp);
        told = parent;
    }
}
// ---------------------------------------------------------------- end of parent notification

}   // namespace wn

using namespace wn;

static WnResult sendTo(WnWindow w, uint32_t m, WnWParam wp, WnLParam lp) { return WnSendMessage(w, m, wp, lp); }

extern "C" {

// Names are compared without case, so "Edit" and "EDIT" clash. The class and menu names are
// copied, so the caller's strings need not outlive the call.
int WnRegisterClass(const WnWindowClass *c) {
    if (!c || !c->className || !*c->className) {
        WnSetLastError(87);
        return 0;
    }
    Guard g(wnLock());
    std::string key = lower(c->className);
    if (classes().count(key)) {
        WnSetLastError(1410);
        return 0;
    }
    // The record is created inside the map and filled there, so that the pointers set below refer
    // to its final strings. Filling a local record and copying it in would leave them pointing at
    // the local one.
    ClassRec &rec = classes()[key];
    rec.cls = *c;
    rec.name = c->className;
    rec.menuName = c->menuName ? c->menuName : "";
    rec.cls.className = rec.name.c_str();
    // A null menu name stays null, so WnGetClassInfo can tell it apart from an empty one.
    rec.cls.menuName = c->menuName ? rec.menuName.c_str() : nullptr;
    rec.instance = c->instance;
    // Never zero, which is the failure result. The new class is already counted, so the first
    // registration returns 0xC001.
    return 0xC000 + (int)classes().size();
}

// With a null out this only tests that the class exists. The name pointers in the result belong to
// the class record and last until the class is unregistered.
int WnGetClassInfo(WnInstance instance, const char *className, WnWindowClass *out) {
    Guard g(wnLock());
    auto it = classes().find(lower(className));
    if (it == classes().end()) return 0;
    if (out) *out = it->second.cls;
    return 1;
}

// Refused while a window of the class exists, including one that is halfway through its
// destruction, since it stays in the list until its record is removed.
int WnUnregisterClass(const char *className, WnInstance instance) {
    Guard g(wnLock());
    auto it = classes().find(lower(className));
    if (it == classes().end()) return 0;
    for (uintptr_t h : allWindows()) {
        Window *w = windowGet((WnWindow)h);
        if (w && lower(w->className.c_str()) == it->first) {
            WnSetLastError(1412);
            return 0;
        }
    }
    classes().erase(it);
    return 1;
}

// The record is built and listed under the lock, then the widget is made, then the messages go out
// unlocked. Each message can destroy the new window, so the record is looked up by handle again
// afterwards. The result is null whenever the window did not survive.
WnWindow WnCreateWindow(uint32_t exStyle, const char *className, const char *title, uint32_t style,
                        int32_t x, int32_t y, int32_t width, int32_t height, WnWindow parent, void *menu,
                        WnInstance instance, void *createParams) {
    // Brings up the backend on the first window if the program supplies the initialiser; otherwise
    // creation goes on with records only.
    if (!haveBackend() && WnAppInitialise) WnAppInitialise();
    Window *w = new Window;
    {
        Guard g(wnLock());
        auto it = classes().find(lower(className));
        if (it == classes().end()) {
            delete w;
            WnSetLastError(1407);
            return nullptr;
        }
        Window *p = windowGet(parent);
        if (p && p->stock) p = nullptr;   // the desktop as parent: a top-level window
        // A child needs a real parent. The desktop was turned into null just above, so a child of
        // the desktop is refused as well.
        if ((style & WN_WS_CHILD) && !p) {
            delete w;
            WnSetLastError(1406);
            return nullptr;
        }
        w->kind = Kind::Window;
        w->className = it->second.name;
        w->classStyle = it->second.cls.style;
        w->background = it->second.cls.background;
        // The class values are copied into the window, so WnSetWindowProc later changes this
        // window alone and not the class.
        w->proc = it->second.cls.proc;
        w->thread = currentThread();
        // The minimised and maximised states are entered below, once the
        // window exists.
        w->style = style & ~(WN_WS_VISIBLE | WN_WS_MINIMIZE | WN_WS_MAXIMIZE);
        // Only top-level windows can be topmost, so the bit is dropped for a child.
        w->exStyle = (style & WN_WS_CHILD) ? exStyle & ~WN_WS_EX_TOPMOST : exStyle;
        w->parent = (style & WN_WS_CHILD) ? (uintptr_t)parent : 0;
        // The menu argument has two meanings: a number that identifies a child among its siblings,
        // or a menu handle for a top-level window.
        if (style & WN_WS_CHILD) {
            w->id = (intptr_t)menu;
        } else if (p) {
            // The owner of a top-level window is top-level itself.
            Window *o = p;
            while (o->parent && windowGet((WnWindow)o->parent)) o = windowGet((WnWindow)o->parent);
            // Passing a button in a dialog as the parent makes the dialog the owner. The owner
            // does not contain the window, but destroyTree takes owned windows along with it.
            w->owner = o->handle;
        }
        // A top-level window's menu argument is its menu bar.
        if (!(style & WN_WS_CHILD) && handleGet((uintptr_t)menu, Kind::Menu)) w->menu = (uintptr_t)menu;
        // Zero-filled, with the size held between 0 and 65536 bytes whatever the class asked for.
        w->extra.assign((size_t)std::clamp(it->second.cls.windowExtra, 0, 1 << 16), 0);
        w->text = title ? title : "";
        w->instance = instance;
        if (!(style & WN_WS_CHILD)) {
            // A default x also replaces y. The places step by 24 from 20 and repeat after eight:
            // the first window goes to 20,20, the fourth to 92,92 and the ninth to 20,20 again.
            if (x == WN_CW_USEDEFAULT) {
                x = 20 + 24 * (defaultPlacement % 8);
                y = 20 + 24 * (defaultPlacement % 8);
                ++defaultPlacement;
            }
            // A default width replaces the height too, whatever height was passed.
            if (width == WN_CW_USEDEFAULT) width = 640, height = 480;
        } else {
            if (x == WN_CW_USEDEFAULT) x = 0, y = 0;
            if (width == WN_CW_USEDEFAULT) width = 0, height = 0;
        }
        // The size is clamped before the client area is derived, which also bounds the surface
        // allocated next.
        w->rect = WnRect{x, y, x + std::clamp(width, 0, kMaxExtent), y + std::clamp(height, 0, kMaxExtent)};
        clientFromRect(w);
        // The surface comes before the handle and the lists, so running out of memory here only
        // needs the record deleted.
        w->surface = std::make_shared<Surface>();
        try {
            w->surface->allocate(w->clientW, w->clientH, 32, backgroundFill(w->background));
        } catch (const std::bad_alloc &) {
            delete w;
            WnSetLastError(8);
            return nullptr;
        }
        if (!handleAdd(w)) {
            delete w;
            return nullptr;
        }
        allWindows().push_back(w->handle);
        // The menu bar's layout is kept under the handle, known only now.
        menuBarLayout(w);
        // A child goes below its siblings (creation order is their order);
        // a top-level window on top of its band.
        if (w->parent) p->children.push_back(w->handle);
        else zPlace(w, WN_HWND_TOP);
    }
    WnWindow h = (WnWindow)w->handle;
    if (haveBackend()) {
        {
            Guard g(wnLock());
            w->widgetPending = true;
        }
        guiRun([h] {
            if (backend().createWidget) backend().createWidget(h);
        });
    }
    // Filled by position, in an order that puts height before width and y before x. The values are
    // those after the defaults were replaced but before the size was clamped.
    WnCreateParams cp{createParams, instance, menu, parent, height, width, y, x, style, title, className, exStyle};
    // A zero answer refuses the window. It has a handle and perhaps a widget by now, so it goes
    // through the full destruction and not a plain delete.
    if (!sendTo(h, WN_WM_NCCREATE, 0, (WnLParam)&cp)) {
        WnDestroyWindow(h);
        return nullptr;
    }
    // Only -1 refuses here, unlike the message before, where zero does.
    if (sendTo(h, WN_WM_CREATE, 0, (WnLParam)&cp) == -1) {
        WnDestroyWindow(h);
        return nullptr;
    }
    int cw, ch;
    {
        // The size is read only now because the handlers above may have moved, resized or
        // destroyed the window.
        Guard g(wnLock());
        Window *r = windowGet(h);
        if (!r) return nullptr;
        cw = r->clientW, ch = r->clientH;
    }
    sendTo(h, WN_WM_SIZE, WN_SIZE_RESTORED, WN_MAKELPARAM(cw, ch));
    sendTo(h, WN_WM_MOVE, 0, WN_MAKELPARAM(x, y));
    // ---- parent notification: as in the original, after WM_CREATE,
    // WM_SIZE and WM_MOVE and before the window shows, just before
    // CreateWindow returns (the parent may destroy the new window).
    parentNotify(h, WN_WM_CREATE, WnPoint{0, 0});
    if (!WnIsWindow(h)) return nullptr;
    // ---- end of parent notification
    if (style & (WN_WS_MINIMIZE | WN_WS_MAXIMIZE)) {
        // With both bits set, minimised wins. The check afterwards is needed because showState may
        // run handlers that destroy the window.
        showState(h, (style & WN_WS_MINIMIZE) ? WN_SW_SHOWMINIMIZED : WN_SW_SHOWMAXIMIZED);
        if (!WnIsWindow(h)) return nullptr;
    }
    if (style & WN_WS_VISIBLE) WnShowWindow(h, WN_SW_SHOW);
    return WnIsWindow(h) ? h : nullptr;
}

// Destroys a window with its children and the windows it owns. Each window gets WM_DESTROY before
// its descendants do and WM_NCDESTROY after they are gone, so its record is still there while they
// are being removed.
static void destroyTree(WnWindow h) {
    std::vector<uintptr_t> kids;
    {
        Guard g(wnLock());
        Window *w = windowGet(h);
        if (!w || w->destroying) return;
        // Set before any message goes out, so a handler that destroys the same window again
        // returns at once instead of running the teardown twice.
        w->destroying = true;
        w->visible = false;
        // A copy is needed because each child erases itself from the real list as it goes. A
        // handle that has already gone by its turn is ignored by the check at the top.
        kids = w->children;
        // Owned windows go with their owner.
        for (uintptr_t o : allWindows()) {
            Window *r = windowGet((WnWindow)o);
            if (r && r->owner == w->handle) kids.push_back(o);
        }
    }
    sendTo(h, WN_WM_DESTROY, 0, 0);
    for (uintptr_t k : kids) destroyTree((WnWindow)k);
    sendTo(h, WN_WM_NCDESTROY, 0, 0);
    void *widget = nullptr;
    {
        // Everything that refers to the window is cleared under one lock before the record is
        // deleted, so no other thread holding the lock sees a half-removed window.
        Guard g(wnLock());
        Window *w = windowGet(h);
        if (!w) return;
        if (captureWindow == w->handle) captureWindow = 0;
        if (focusWindow == w->handle) focusWindow = 0;
        if (caret.window == w->handle) caret = Caret{};
        // Works because the parent's record outlives its children. A top-level window is taken
        // from the desktop's list.
        auto &c = siblingsOf(w);
        c.erase(std::remove(c.begin(), c.end(), w->handle), c.end());
        timersDrop(w->handle);
        auto &all = allWindows();
        all.erase(std::remove(all.begin(), all.end(), w->handle), all.end());
        // Taken out of the record because the record is gone by the time the widget is destroyed,
        // which happens after the lock is released.
        widget = w->widget;
        w->widget = nullptr;
        if (w->ownDc) dcDestroyOwn(w->ownDc);
        w->ownDc = 0;
        // The window's menu goes with it.
        if (w->menu) WnDestroyMenu((WnMenu)w->menu);
        // The menu bar's layout is kept by handle, so it is dropped while the handle is still in
        // use.
        menuBarForget(w->handle);
        handleRemove(w->handle);
        delete w;
    }
    if (widget) guiRun([widget] {
        if (backend().destroyWidget) backend().destroyWidget(widget);
    });
}

// Only the thread that created the window may destroy it; others get error 5, access denied. The
// desktop is refused without an error code.
int WnDestroyWindow(WnWindow window) {
    bool destroying;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock) return 0;
        if (w->thread != currentThread()) {
            WnSetLastError(5);
            return 0;
        }
        // A nested call during destruction sends no second parent notification, and destroyTree
        // returns at once, so the call simply succeeds.
        destroying = w->destroying;
    }
    // ---- parent notification: as in the original, before anything of the
    // destruction happens (before the window hides and gets WM_DESTROY), and
    // only for the window named here, not for the descendants that go with
    // it.
    if (!destroying) {
        parentNotify(window, WN_WM_DESTROY, WnPoint{0, 0});
        // The parent's handler may have destroyed the window already, which counts as success.
        if (!WnIsWindow(window)) return 1;
    }
    // ---- end of parent notification
    destroyTree(window);
    return 1;
}

int WnIsWindow(WnWindow window) {
    Guard g(wnLock());
    return windowGet(window) != nullptr;
}

// A window is visible only if it and all its ancestors are.
int WnIsWindowVisible(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    while (w) {
        if (!w->visible) return 0;
        w = windowGet((WnWindow)w->parent);
    }
    // A null or stale handle skips the loop and must not count as visible, hence this test.
    // WnIsWindow takes the lock again while it is held here, so the lock has to be recursive.
    return window && WnIsWindow(window);
}

// A child gives its parent. A top-level window gives its owner only if it has the popup style; an
// owned window without that style gives null.
WnWindow WnGetParent(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) return nullptr;
    if (w->parent) return (WnWindow)w->parent;
    return (w->style & WN_WS_POPUP) && windowGet((WnWindow)w->owner) ? (WnWindow)w->owner : nullptr;
}

WnWindow WnGetDesktopWindow(void) {
    Guard g(wnLock());
    return (WnWindow)desktop()->handle;
}

// A null class name or title matches anything. Only top-level windows are considered, and the
// first match in creation order wins, not the topmost. The class is compared without case, the
// title exactly.
WnWindow WnFindWindow(const char *className, const char *title) {
    Guard g(wnLock());
    std::string cls = lower(className);
    for (uintptr_t h : allWindows()) {
        Window *w = windowGet((WnWindow)h);
        if (!w || w->parent || w->destroying) continue;
        if (className && lower(w->className.c_str()) != cls) continue;
        if (title && w->text != title) continue;
        return (WnWindow)h;
    }
    return nullptr;
}

// The menu code gets first refusal of every message; the switch sees only what it leaves.
WnResult WnDefWindowProc(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    WnResult menuResult;
    if (menuDefault(window, message, wParam, lParam, &menuResult)) return menuResult;
    switch (message) {
    case WN_WM_NCCREATE: return 1;
    case WN_WM_CLOSE: WnDestroyWindow(window); return 0;
    case WN_WM_PAINT: {
        WnPaint ps;
        // Begin and end with nothing drawn between them still clear the update area, so a window
        // that does not handle WM_PAINT is not asked to paint the same area for ever.
        if (WnBeginPaint(window, &ps)) WnEndPaint(window, &ps);
        return 0;
    }
    case WN_WM_ERASEBKGND: {
        WnBrush background;
        WnRect rc;
        {
            Guard g(wnLock());
            Window *w = windowGet(window);
            // Returning 0 says that nothing was erased, which WnBeginPaint passes on in the erase
            // field so that the painter can fill the background itself.
            if (!w || !w->background) return 0;
            // Copied so that the drawing below can run without the lock.
            background = w->background;
        }
        WnGetClientRect(window, &rc);
        WnFillRect((WnDc)wParam, &rc, background);
        return 1;
    }
    case WN_WM_SETTEXT: {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return 0;
        w->text = lParam ? (const char *)lParam : "";
        widgetSync(w->handle);
        return 1;
    }
    case WN_WM_GETTEXT: return WnGetWindowText(window, (char *)lParam, (int)wParam);
    case WN_WM_GETTEXTLENGTH: {
        Guard g(wnLock());
        Window *w = windowGet(window);
        return w ? (WnResult)w->text.size() : 0;
    }
    case WN_WM_NCHITTEST: {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return WN_HTNOWHERE;
        WnPoint o = clientOrigin(w);
        // The message carries a screen point, while scrollBarAt takes client coordinates.
        int hit = scrollBarAt(w, WN_GET_X_LPARAM(lParam) - o.x, WN_GET_Y_LPARAM(lParam) - o.y);
        return hit >= 0 ? hit : WN_HTCLIENT;
    }
    case WN_WM_NCLBUTTONDOWN: case WN_WM_NCLBUTTONDBLCLK:
        if (wParam == WN_HTHSCROLL || wParam == WN_HTVSCROLL)
            return scrollBarPress(window, (int)wParam, WnPoint{WN_GET_X_LPARAM(lParam), WN_GET_Y_LPARAM(lParam)});
        return 0;
    case WN_WM_CANCELMODE:
        if (WnGetCapture() == window) WnReleaseCapture();
        return 0;
    case WN_WM_WINDOWPOSCHANGING: {
        // A top-level window is asked its tracking sizes before it is sized
        // (a change of state has placed the window itself).
        auto *pos = (WnWindowPos *)lParam;
        if (!pos || (pos->flags & (WN_SWP_NOSIZE | kSwpStateChanged))) return 0;
        {
            Guard g(wnLock());
            Window *w = windowGet(window);
            if (!w || w->stock || w->parent || (w->style & WN_WS_MINIMIZE)) return 0;
        }
        // Writes the allowed size straight into the structure that windowPosSet reads back after
        // this message. A window procedure that keeps the message to itself therefore also skips
        // these limits.
        minMaxAsk(window, &pos->cx, &pos->cy, nullptr);
        return 0;
    }
    case WN_WM_SETCURSOR: return 0;
    default: return 0;
    }
}

// A null procedure means the default one, so a subclass can pass on whatever WnSetWindowProc
// returned without testing it.
WnResult WnCallWindowProc(WnWindowProc proc, WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam) {
    return proc ? proc(window, message, wParam, lParam) : WnDefWindowProc(window, message, wParam, lParam);
}

WnWindowProc WnGetWindowProc(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w ? w->proc : nullptr;
}

// Returns the procedure it replaces, which the new one can call through WnCallWindowProc to keep
// the old behaviour.
WnWindowProc WnSetWindowProc(WnWindow window, WnWindowProc proc) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) return nullptr;
    WnWindowProc old = w->proc;
    w->proc = proc;
    return old;
}

intptr_t WnGetWindowUserData(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w ? w->userData : 0;
}

intptr_t WnSetWindowUserData(WnWindow window, intptr_t value) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) return 0;
    intptr_t old = w->userData;
    w->userData = value;
    return old;
}

// Visibility is kept in its own field and the bit is stripped from style at creation, so it is put
// back here for callers.
uint32_t WnGetWindowStyle(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w ? w->style | (w->visible ? WN_WS_VISIBLE : 0) : 0;
}

uint32_t WnGetWindowThreadId(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w ? w->thread : 0;
}

}   // extern "C"

namespace wn {

// All moves, resizes and state changes end up here. The window is first asked through
// WM_WINDOWPOSCHANGING, then the record changes under the lock, then the results are announced
// unlocked. Returns 0 if the window is unknown, is the desktop, vanished on the way or could not
// get its new surface.
int windowPosSet(WnWindow window, WnWindow insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                 uint32_t flags, bool stateChanged) {
    // The extra flag tells the default procedure that showState has already chosen the size, so
    // the tracking limits are not applied.
    WnWindowPos pos{window, insertAfter, x, y, cx, cy, flags | (stateChanged ? kSwpStateChanged : 0u)};
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock) return 0;
        // Values that the flags declare unused are replaced by the current ones, so the handler
        // sees the real position and size.
        if (flags & WN_SWP_NOMOVE) pos.x = w->rect.left, pos.y = w->rect.top;
        if (flags & WN_SWP_NOSIZE) pos.cx = w->rect.right - w->rect.left, pos.cy = w->rect.bottom - w->rect.top;
    }
    sendTo(window, WN_WM_WINDOWPOSCHANGING, 0, (WnLParam)&pos);
    bool moved = false, sized = false;
    int cw = 0, ch = 0;
    WnWParam kind = WN_SIZE_RESTORED;
    {
        Guard g(wnLock());
        // From here on pos is used and not the parameters, because the handler may have changed
        // position, size, order or flags.
        Window *w = windowGet(window);
        if (!w) return 0;
        WnRect r = w->rect;
        if (!(pos.flags & WN_SWP_NOMOVE) && (pos.x != r.left || pos.y != r.top)) {
            moved = true;
            // Shifts the right and bottom edges by the same distance as the left and top, so a
            // move leaves the size alone. It uses r, the rectangle from before the move.
            w->rect.right += pos.x - r.left, w->rect.bottom += pos.y - r.top;
            w->rect.left = pos.x, w->rect.top = pos.y;
        }
        if (!(pos.flags & WN_SWP_NOSIZE) && (pos.cx != r.right - r.left || pos.cy != r.bottom - r.top)) {
            sized = true;
            WnRect before = w->rect;
            w->rect.right = w->rect.left + std::clamp(pos.cx, 0, kMaxExtent);
            w->rect.bottom = w->rect.top + std::clamp(pos.cy, 0, kMaxExtent);
            int oldW = w->clientW, oldH = w->clientH;
            clientFromRect(w);
            try {
                w->surface->resize(w->clientW, w->clientH, backgroundFill(w->background));
            } catch (const std::bad_alloc &) {
                // No memory for the new size: the window keeps the old one.
                w->rect = before;
                clientFromRect(w);
                WnSetLastError(8);
                return 0;
            }
            if (!(pos.flags & WN_SWP_NOREDRAW) && (w->clientW != oldW || w->clientH != oldH)) {
                // With either redraw style the whole client area is repainted. Without them only
                // the strip gained at the right is: growing from 300 to 400 wide at the same
                // height marks 300 to 400.
                bool all = (w->classStyle & (WN_CS_HREDRAW | WN_CS_VREDRAW)) != 0;
                WnRect inv = all ? WnRect{0, 0, w->clientW, w->clientH}
                                 : WnRect{std::min(oldW, w->clientW), 0, w->clientW, w->clientH};
                // The update area is one rectangle, so an area still waiting is widened to the box
                // around both.
                if (w->hasUpdate) {
                    w->update.left = std::min(w->update.left, inv.left), w->update.top = std::min(w->update.top, inv.top);
                    w->update.right = std::max(w->update.right, inv.right), w->update.bottom = std::max(w->update.bottom, inv.bottom);
                } else {
                    w->update = inv;
                }
                w->hasUpdate = true, w->eraseUpdate = true;
                // Growing taller exposes a strip at the bottom as well, which together with the
                // right strip is no single rectangle, so the whole client area is marked.
                if (!all && oldH < w->clientH) w->update = WnRect{0, 0, w->clientW, w->clientH};
            }
        }
        if (!(pos.flags & WN_SWP_NOZORDER)) zPlace(w, pos.insertAfter);
        if (pos.flags & WN_SWP_SHOWWINDOW) w->visible = true;
        if (pos.flags & WN_SWP_HIDEWINDOW) w->visible = false;
        if (stateChanged && !sized) {
            // The client area follows the state (a minimised window has none).
            clientFromRect(w);
            try {
                w->surface->resize(w->clientW, w->clientH, backgroundFill(w->background));
            } catch (const std::bad_alloc &) {
                // No memory for the new size: the surface keeps the old one
                // and drawing clips to it.
            }
        }
        // Taken under the lock for the WM_SIZE below, since the record may change or vanish once
        // the lock is released.
        cw = w->clientW, ch = w->clientH;
        kind = sizeKind(w);
        widgetSync(w->handle);
    }
    sendTo(window, WN_WM_WINDOWPOSCHANGED, 0, (WnLParam)&pos);
    if (moved) sendTo(window, WN_WM_MOVE, 0, WN_MAKELPARAM(pos.x, pos.y));
    // A state change sends WM_SIZE even when the size is the same, because its kind, such as
    // minimised, is news in itself.
    if (sized || stateChanged) sendTo(window, WN_WM_SIZE, kind, WN_MAKELPARAM(cw, ch));
    return 1;
}

}   // namespace wn

extern "C" {

int WnSetWindowPos(WnWindow window, WnWindow insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
    return windowPosSet(window, insertAfter, x, y, cx, cy, flags, false);
}

// The stacking order is left alone. Without repaint, a change of size marks no update area.
int WnMoveWindow(WnWindow window, int32_t x, int32_t y, int32_t width, int32_t height, int repaint) {
    return WnSetWindowPos(window, nullptr, x, y, width, height, WN_SWP_NOZORDER | (repaint ? 0 : WN_SWP_NOREDRAW));
}

// Returns whether the window was visible before, not whether the call worked. WM_SHOWWINDOW goes
// out only when visibility really changes.
int WnShowWindow(WnWindow window, int command) {
    bool was, show = command != WN_SW_HIDE;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || w->stock) return 0;
        was = w->visible;
    }
    if (was != show) sendTo(window, WN_WM_SHOWWINDOW, show, 0);
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return was;
        w->visible = show;
        // Nothing counts as painted when a window appears, so the whole client area is marked and
        // the owner thread is woken to paint it.
        if (show && !was) {
            w->hasUpdate = true, w->eraseUpdate = true;
            w->update = WnRect{0, 0, w->clientW, w->clientH};
            wakeThread(w->thread);
        }
        widgetSync(w->handle);
    }
    // Also runs for a window that was visible already, so that a command such as minimise still
    // takes effect.
    if (show) showState(window, command);
    return was;
}

// Sends WM_PAINT directly instead of waiting for the message loop. A hidden window is not painted
// and keeps its update area.
int WnUpdateWindow(WnWindow window) {
    bool pending;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return 0;
        pending = w->hasUpdate && w->visible;
    }
    if (pending) sendTo(window, WN_WM_PAINT, 0, 0);
    return 1;
}

// Goes through WM_SETTEXT so that the window procedure can see or replace the text; the record
// changes when the message reaches the default procedure.
int WnSetWindowText(WnWindow window, const char *text) {
    if (!WnIsWindow(window)) return 0;
    return (int)sendTo(window, WN_WM_SETTEXT, 0, (WnLParam)(text ? text : ""));
}

// The size includes the terminating zero, and longer text is cut to fit. Example: "Window" with a
// size of 5 gives "Wind" and returns 4.
int WnGetWindowText(WnWindow window, char *buffer, int size) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || !buffer || size <= 0) return 0;
    int n = std::min<int>((int)w->text.size(), size - 1);
    std::memcpy(buffer, w->text.data(), n);
    buffer[n] = 0;
    return n;
}

int WnGetClientRect(WnWindow window, WnRect *rect) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || !rect) return 0;
    *rect = WnRect{0, 0, w->clientW, w->clientH};
    return 1;
}

int WnGetWindowRect(WnWindow window, WnRect *rect) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || !rect) return 0;
    *rect = w->rect;
    // A child's rectangle is stored relative to its parent's client area and needs the parent's
    // origin added; a top-level one is in screen coordinates already.
    if (Window *p = windowGet((WnWindow)w->parent)) {
        WnPoint o = clientOrigin(p);
        rect->left += o.x, rect->right += o.x, rect->top += o.y, rect->bottom += o.y;
    }
    return 1;
}

// Turns a wanted client rectangle into an outer one, counting one menu row and no scroll bars.
// Example: 0,0,632,453 with thick frame and caption becomes -4,-23,636,457, which is 640 by 480.
int WnAdjustWindowRect(WnRect *rect, uint32_t style, int hasMenu) {
    if (!rect) return 0;
    int l, t, r, b;
    frameFor(style, hasMenu != 0, l, t, r, b);
    rect->left -= l, rect->top -= t, rect->right += r, rect->bottom += b;
    return 1;
}

int WnClientToScreen(WnWindow window, WnPoint *point) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || !point) return 0;
    WnPoint o = clientOrigin(w);
    point->x += o.x, point->y += o.y;
    return 1;
}

int WnScreenToClient(WnWindow window, WnPoint *point) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || !point) return 0;
    WnPoint o = clientOrigin(w);
    point->x -= o.x, point->y -= o.y;
    return 1;
}

// A null rectangle means the whole client area. The request is clipped to the client area, and an
// empty remainder succeeds without marking anything.
int WnInvalidateRect(WnWindow window, const WnRect *rect, int erase) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) return 0;
    WnRect r = rect ? *rect : WnRect{0, 0, w->clientW, w->clientH};
    r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
    r.right = std::min(r.right, w->clientW), r.bottom = std::min(r.bottom, w->clientH);
    if (r.left >= r.right || r.top >= r.bottom) return 1;
    if (w->hasUpdate) {
        // The union is a bounding box: 0,0,10,10 and 50,50,60,60 together mark 0,0,60,60.
        w->update.left = std::min(w->update.left, r.left), w->update.top = std::min(w->update.top, r.top);
        w->update.right = std::max(w->update.right, r.right), w->update.bottom = std::max(w->update.bottom, r.bottom);
    } else {
        w->update = r;
    }
    w->hasUpdate = true;
    // The erase request is only ever added here, so a later call without it does not cancel an
    // earlier one.
    if (erase) w->eraseUpdate = true;
    wakeThread(w->thread);
    return 1;
}

int WnValidateRect(WnWindow window, const WnRect *rect) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w) return 0;
    // One rectangle cannot have a hole cut in it, so a part that does not cover the whole update
    // area leaves it unchanged, and the call still succeeds.
    if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top && rect->right >= w->update.right &&
                  rect->bottom >= w->update.bottom)) {
        w->hasUpdate = false, w->eraseUpdate = false;
        w->update = WnRect{};
    }
    return 1;
}

// Reports the update area without clearing it. With erase set, the background is erased now and
// the flag is used up, so WnBeginPaint does not erase again.
int WnGetUpdateRect(WnWindow window, WnRect *rect, int erase) {
    bool sendErase = false;
    int pending;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return 0;
        pending = w->hasUpdate;
        if (rect) *rect = pending ? w->update : WnRect{};
        if (erase && pending && w->eraseUpdate) {
            w->eraseUpdate = false;
            sendErase = true;
        }
    }
    if (sendErase) {
        WnDc dc = WnGetDC(window);
        sendTo(window, WN_WM_ERASEBKGND, (WnWParam)dc, 0);
        WnReleaseDC(window, dc);
    }
    return pending;
}

WnDc WnBeginPaint(WnWindow window, WnPaint *paint) {
    if (!paint) return nullptr;
    std::memset(paint, 0, sizeof *paint);
    WnRect update;
    bool erase;
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w) return nullptr;
        update = w->hasUpdate ? w->update : WnRect{};
        erase = w->eraseUpdate;
        // Cleared before any drawing, so an area marked while the window paints is kept for the
        // next WM_PAINT. With no update area the clip is empty and nothing is drawn.
        w->hasUpdate = false, w->eraseUpdate = false;
        w->update = WnRect{};
    }
    WnDc dc = WnGetDC(window);
    if (!dc) return nullptr;
    WnRegion clip = WnCreateRectRgnIndirect(&update);
    WnSelectClipRgn(dc, clip);
    WnDeleteObject(clip);
    paint->dc = dc;
    paint->paint = update;
    paint->erase = 1;
    // A handler that returns 0 did not erase, so the field becomes 1 and leaves the background to
    // the painter.
    if (erase) paint->erase = sendTo(window, WN_WM_ERASEBKGND, (WnWParam)dc, 0) == 0;
    return dc;
}

int WnEndPaint(WnWindow window, const WnPaint *paint) {
    if (!paint) return 0;
    WnReleaseDC(window, paint->dc);
    return 1;
}

// The focus is recorded before the messages go out, so WnGetFocus gives the new window in both
// handlers. The old window hears first. A null window takes the focus away, and giving it to its
// present holder sends nothing.
WnWindow WnSetFocus(WnWindow window) {
    uintptr_t old;
    {
        Guard g(wnLock());
        if (window && !windowGet(window)) return nullptr;
        old = focusWindow;
        if (old == (uintptr_t)window) return (WnWindow)old;
        focusWindow = (uintptr_t)window;
    }
    if (old) sendTo((WnWindow)old, WN_WM_KILLFOCUS, (WnWParam)window, 0);
    if (window) sendTo(window, WN_WM_SETFOCUS, (WnWParam)old, 0);
    return (WnWindow)old;
}

WnWindow WnGetFocus(void) {
    Guard g(wnLock());
    return windowGet((WnWindow)focusWindow) ? (WnWindow)focusWindow : nullptr;
}

WnWindow WnSetCapture(WnWindow window) {
    Guard g(wnLock());
    uintptr_t old = captureWindow;
    // A null or unknown window leaves the capture as it was; WnReleaseCapture is the way to end
    // it.
    if (windowGet(window)) captureWindow = (uintptr_t)window;
    return windowGet((WnWindow)old) ? (WnWindow)old : nullptr;
}

int WnReleaseCapture(void) {
    uintptr_t old;
    {
        Guard g(wnLock());
        // The capture is cleared before the message, so a handler that asks for it finds none.
        old = captureWindow;
        captureWindow = 0;
    }
    if (old && WnIsWindow((WnWindow)old)) sendTo((WnWindow)old, WN_WM_CAPTURECHANGED, 0, 0);
    return 1;
}

WnWindow WnGetCapture(void) {
    Guard g(wnLock());
    return windowGet((WnWindow)captureWindow) ? (WnWindow)captureWindow : nullptr;
}

int WnGetCursorPos(WnPoint *point) {
    if (!point) return 0;
    *point = cursorGet();
    return 1;
}

int WnSetCursorPos(int32_t x, int32_t y) {
    cursorSet(x, y);
    return 1;
}

// Only the high bit, meaning down, is reported; the toggle state of keys such as Caps Lock is not
// kept.
int16_t WnGetKeyState(int virtualKey) { return keyDown(virtualKey) ? (int16_t)0x8000 : 0; }

// Replaces whatever caret the thread had. The new one starts hidden at 0,0.
int WnCreateCaret(WnWindow window, WnBitmap shape, int width, int height) {
    if (!WnIsWindow(window)) return 0;
    caret = Caret{(uintptr_t)window, width, height, 0, 0, 0};
    return 1;
}
int WnDestroyCaret(void) {
    if (!caret.window) return 0;
    caret = Caret{};
    return 1;
}
// A null window stands for whichever window has the caret. Shows do not add up beyond 1 but hides
// do: after two hides of a shown caret the count is -1, and two shows are needed to bring it back.
int WnShowCaret(WnWindow window) {
    if (!caret.window || (window && (uintptr_t)window != caret.window)) return 0;
    ++caret.shown;
    if (caret.shown > 1) caret.shown = 1;
    return 1;
}
int WnHideCaret(WnWindow window) {
    if (!caret.window || (window && (uintptr_t)window != caret.window)) return 0;
    --caret.shown;
    return 1;
}
int WnSetCaretPos(int x, int y) {
    if (!caret.window) return 0;
    caret.x = x, caret.y = y;
    return 1;
}
int WnGetCaretPos(WnPoint *point) {
    if (!caret.window || !point) return 0;
    *point = WnPoint{caret.x, caret.y};
    return 1;
}

// Turns a key press into a character message. Ctrl with a letter comes first, so Ctrl+C gives 3
// whatever character came with the key. Next comes the character carried by inputKey, then a plain
// mapping in which an unshifted 'A' (65) gives 97.
int WnTranslateMessage(const WnMessage *msg) {
    if (!msg || (msg->message != WN_WM_KEYDOWN && msg->message != WN_WM_SYSKEYDOWN)) return 0;
    uint32_t vk = (uint32_t)msg->wParam & 0xFF;
    uint32_t carried = (uint32_t)((msg->lParam >> 16) & 0xFF);
    uint32_t ch = 0;
    bool ctrl = keyDown(WN_VK_CONTROL), shift = keyDown(WN_VK_SHIFT);
    if (ctrl && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
    else if (carried) ch = carried;
    else if (vk == WN_VK_BACK || vk == WN_VK_TAB || vk == WN_VK_RETURN || vk == WN_VK_ESCAPE || vk == WN_VK_SPACE) ch = vk;
    else if (vk >= '0' && vk <= '9') ch = vk;
    else if (vk >= 'A' && vk <= 'Z') ch = shift ? vk : vk + 32;
    // Keys without a character, such as the arrows, end here.
    if (!ch) return 0;
    uint32_t thread;
    {
        Guard g(wnLock());
        Window *w = windowGet(msg->window);
        if (!w) return 0;
        thread = w->thread;
    }
    auto q = queueFor(thread);
    {
        std::lock_guard<std::mutex> g(q->m);
        // Put at the front so that the character is read next, before messages posted earlier, and
        // typing keeps its order. The queue has its own mutex, taken after wnLock has been
        // released.
        q->posted.push_front(WnMessage{msg->window, msg->message == WN_WM_SYSKEYDOWN ? (uint32_t)WN_WM_SYSCHAR : (uint32_t)WN_WM_CHAR,
                                       ch, msg->lParam, msg->time, msg->pt});
    }
    wakeThread(thread);
    return 1;
}

// ---------------------------------------------------------------- test hooks

int WnTestInjectMouse(WnWindow window, uint32_t message, int32_t x, int32_t y, uint32_t keyState) {
    // Takes the same path as real input, so the rules for capture, disabled windows and scroll
    // bars apply. The message is only queued, and the test must run the message loop to deliver
    // it.
    if (!WnIsWindow(window)) return 0;
    inputMouse((uintptr_t)window, message, x, y, keyState);
    return 1;
}

int WnTestInjectKey(WnWindow window, uint32_t message, uint32_t virtualKey, uint32_t character) {
    if (!WnIsWindow(window)) return 0;
    inputKey((uintptr_t)window, message, virtualKey, character);
    return 1;
}

void WnTestSetCursorPos(int32_t x, int32_t y) { cursorSet(x, y); }
void WnTestSetKeyState(int virtualKey, int down) { keySet(virtualKey, down != 0); }
// The desktop record is registered under the same kind, so compare counts before and after instead
// of expecting zero.
int WnTestLiveWindows(void) { return handleLiveCount(Kind::Window); }

}   // extern "C"
