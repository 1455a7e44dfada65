// Internal records of the window layer: the handle table, window classes,
// windows, per-thread queues, surfaces and the hooks into the Qt side.
// Everything here is guarded by the one layer lock (wnLock()); window
// procedures are always called with it released.
#ifndef QUARN_PLATFORM_WIN_CORE_WNCORE_H
#define QUARN_PLATFORM_WIN_CORE_WNCORE_H

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quarnwin.h"

namespace wn {

std::recursive_mutex &wnLock();
using Guard = std::lock_guard<std::recursive_mutex>;

// ---------------------------------------------------------------- handles

enum class Kind : uint8_t { None = 0, Window = 1, Dc = 2, Pen = 3, Brush = 4, Bitmap = 5, Palette = 6, Region = 7, Icon = 8, Cursor = 9, Font = 10, Menu = 11 };

struct Object {
    Kind kind = Kind::None;
    uintptr_t handle = 0;
    bool stock = false;
    virtual ~Object() = default;
};

// Registers an object and answers its handle value (never 0, never below
// 0x1000000, so that small integers stay free for colour-index brushes).
uintptr_t handleAdd(Object *object);
// The live object of a handle of the given kind (None: any kind), or null.
Object *handleGet(uintptr_t handle, Kind kind);
// Removes the handle (the object is not deleted).
void handleRemove(uintptr_t handle);
int handleLiveCount(Kind kind);

template <class T> T *get(const void *h, Kind k) { return static_cast<T *>(handleGet((uintptr_t)h, k)); }

// ---------------------------------------------------------------- surfaces

// Pixels a device context draws into: a window's retained client surface,
// a bitmap, or a printer page. 32-bit surfaces hold 0x00RRGGBB words
// (the bytes of a top-down 32-bit device-independent bitmap).
struct Surface {
    int width = 0, height = 0;
    int bpp = 32;               // 32, 24 or 8
    int stride = 0;             // bytes per row
    bool bottomUp = false;      // rows stored bottom row first
    uint8_t *bits = nullptr;
    std::vector<uint8_t> own;   // storage unless the bits are a section's
    WnRgbQuad colours[256] = {};
    int colourCount = 0;
    bool palIndices = false;    // 8-bit with DIB_PAL_COLORS: colours[] hold indices

    void allocate(int w, int h, int bitsPerPixel, uint32_t fill);
    uint8_t *row(int y) const { return bits + (size_t)(bottomUp ? height - 1 - y : y) * stride; }
    uint32_t get(int x, int y) const;               // 0x00RRGGBB (8-bit: through colours[])
    void set(int x, int y, uint32_t rgb);
    // Pixels x0 to x1 - 1 of row y in one colour (the span already clipped).
    void fillSpan(int y, int x0, int x1, uint32_t rgb);
    // Keeps the top-left part, fills the rest.
    void resize(int w, int h, uint32_t fill);
};

// ---------------------------------------------------------------- classes

struct ClassRec {
    WnWindowClass cls{};
    std::string name, menuName;
    WnInstance instance = nullptr;
};

// ---------------------------------------------------------------- windows

// A scroll bar of the window itself (ctl/winbars.cpp): its record, and
// while its thumb is dragged the place the thumb stands for.
struct ScrollInfo {
    int minPos = 0, maxPos = 100, pos = 0, page = 0;
    bool tracking = false;
    int track = 0;
};

struct Window : Object {
    std::string className;
    uint32_t classStyle = 0;
    WnBrush background = nullptr;
    WnWindowProc proc = nullptr;
    uint32_t thread = 0;
    uint32_t style = 0, exStyle = 0;
    uintptr_t parent = 0;
    std::vector<uintptr_t> children;
    WnRect rect{};        // outer rectangle: screen coordinates, or parent client for a child
    int clientW = 0, clientH = 0;
    int frameL = 0, frameT = 0, frameR = 0, frameB = 0;   // non-client widths
    std::string text;
    bool visible = false;
    bool destroying = false;
    intptr_t userData = 0;
    bool hasUpdate = false, eraseUpdate = false;
    WnRect update{};
    std::shared_ptr<Surface> surface;
    void *widget = nullptr;            // the Qt side's widget (GUI thread only)
    bool widgetPending = false;
    ScrollInfo scroll[2];
    int vBarRoom = 0, hBarRoom = 0;    // the room of the scroll bar styles, taken from the client area
    WnInstance instance = nullptr;
    uintptr_t ownDc = 0;               // the class's own DC (CS_OWNDC)
    uintptr_t owner = 0;               // a top-level window's owner (top-level itself)
    intptr_t id = 0;                   // a child's control id
    std::vector<std::pair<std::string, void *>> props;   // lower-case names
    std::vector<uint8_t> extra;        // the class's window extra bytes
    uintptr_t menu = 0;                // a top-level window's menu bar
    // ---- minimised and maximised state (WS_MINIMIZE, WS_MAXIMIZE in style)
    WnRect normalRect{};               // the normal position while minimised or maximised
    WnPoint minPos{-1, -1}, maxPos{-1, -1};
    bool minPosSet = false;            // minPos given with WPF_SETMINPOSITION
    bool restoreToMax = false;         // minimised from maximised
};

Window *windowGet(WnWindow w);
// The window's client origin in screen coordinates.
WnPoint clientOrigin(const Window *w);
void frameFor(uint32_t style, bool hasMenu, int &l, int &t, int &r, int &b);
// The desktop window's record: its children are the top-level windows.
Window *desktopRecord();
// The list a window is one of, top of the z-order first: its parent's
// children, or the desktop's for a top-level window.
std::vector<uintptr_t> &siblingsOf(Window *w);
// Puts a window into its sibling list by a SetWindowPos insert-after value
// (a sibling, or WN_HWND_TOP, _BOTTOM, _TOPMOST, _NOTOPMOST); keeps the
// top-most band of the top-level windows first.
void zPlace(Window *w, WnWindow insertAfter);
// Computes the client area again after the frame changed (a menu bar set
// or taken away) and sends WM_SIZE when the client size changed.
void frameChanged(WnWindow window);
// The window or one of its ancestors is disabled.
bool disabledInTree(const Window *w);
// Makes the Qt widgets of a window and its descendants again (after the
// window changed parent).
void widgetRebuild(uintptr_t window);

// ---- minimised and maximised state (core/placement.cpp)
// The flag of WM_WINDOWPOSCHANGING that tells a change of state (minimised,
// maximised, restored): the window was placed by its state.
constexpr uint32_t kSwpStateChanged = 0x8000;
// WnSetWindowPos with stateChanged: the flag above is set, and WM_SIZE goes
// out (with the kind of the window's state) even when the size stayed.
int windowPosSet(WnWindow window, WnWindow insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                 uint32_t flags, bool stateChanged);
// The WM_SIZE kind of the window's state (called with the layer lock held).
WnWParam sizeKind(const Window *w);
// Asks the window WM_GETMINMAXINFO and keeps *cx, *cy (when given) within
// its tracking sizes; fills info when given.
void minMaxAsk(WnWindow window, int32_t *cx, int32_t *cy, WnMinMaxInfo *info);
// WnShowWindow's change of state for command (minimise, maximise,
// restore); answers false when the command changes no state.
bool showState(WnWindow window, int command);
// ---- end of minimised and maximised state

// ---------------------------------------------------------------- queues

struct SendRecord {
    WnWindow window;
    uint32_t message;
    WnWParam wParam;
    WnLParam lParam;
    WnResult result = 0;
    bool done = false;                 // guarded by the sender's queue lock
    std::shared_ptr<struct Queue> sender;
};

struct Queue {
    uint32_t thread = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<WnMessage> posted;
    std::deque<SendRecord *> sends;
    bool quit = false;
    int quitCode = 0;
    uint64_t wakeCount = 0;
};

std::shared_ptr<Queue> queueFor(uint32_t thread);
std::shared_ptr<Queue> currentQueue();
uint32_t currentThread();
void postTo(uint32_t thread, const WnMessage &msg);
// Serves the sends waiting for the calling thread; answers how many.
int serveSends();
void wakeThread(uint32_t thread);
// Whether a message of window w passes the window filter of a peek (null
// matches everything; otherwise w itself or a descendant).
bool windowMatches(WnWindow filter, WnWindow w);
// Calls the window's procedure, recording the call in the message log.
WnResult callProc(WnWindow window, uint32_t message, WnWParam wp, WnLParam lp, bool sent);
// Handles of the live windows a thread made, in creation order.
std::vector<uintptr_t> windowsOfThread(uint32_t thread);
uint32_t messageTime();

// ---------------------------------------------------------------- timers

// The timers' clock in milliseconds (the test clock when tests set one).
uint64_t clockNow();
// A due timer of the calling thread that passes the window filter, as a
// WM_TIMER message; with remove its next period starts.
bool timerTake(WnWindow filter, bool remove, WnMessage *msg);
// How long the calling thread may wait, at most cap ms, before its next
// timer falls due.
int timerWaitMs(int cap);
// Drops the timers of a window that goes away.
void timersDrop(uintptr_t window);
// A timer procedure some timer was set with.
bool timerProcKnown(WnTimerProc proc);
// Records a call of a window procedure when the message log runs.
void messageLogAdd(WnWindow window, uint32_t message, WnWParam wp, WnLParam lp, bool sent);

// ---------------------------------------------------------------- Qt side

// What the Qt side gives the core. Every function runs on the GUI thread.
struct Backend {
    void (*createWidget)(WnWindow window) = nullptr;
    void (*destroyWidget)(void *widget) = nullptr;
    void (*syncWidget)(WnWindow window) = nullptr;      // geometry, visibility, title
    void (*updateWidget)(WnWindow window) = nullptr;    // repaint from the surface
    // Runs Qt's events; with wait, sleeps until an event or a wake-up or timeoutMs.
    void (*processEvents)(bool wait, int timeoutMs) = nullptr;
    void (*wake)() = nullptr;                           // any thread
    int (*textOut)(Surface *s, const WnRect *clip, int x, int y, const char *text, int count,
                   uint32_t rgb, int opaque, uint32_t bkRgb, uint32_t align, WnPoint *advance) = nullptr;
    int (*textMetrics)(WnTextMetrics *tm) = nullptr;
    int (*charWidth)(uint32_t ch) = nullptr;
    // The document's pages as a PDF file titled with the document's name.
    int (*writePdf)(const char *path, const char *title, double widthMm, double heightMm, int dpi, int offsetX,
                    int offsetY, const std::vector<std::shared_ptr<Surface>> &pages) = nullptr;
    int (*grab)(WnWindow window, int width, int height, uint32_t *pixels) = nullptr;
    int (*qtMouse)(WnWindow window, int kind, int x, int y, int button) = nullptr;
    int (*qtKey)(WnWindow window, int key, const char *text, int modifiers, int release) = nullptr;
    int (*qtClose)(WnWindow window) = nullptr;
};
Backend &backend();
bool haveBackend();
void setBackend(const Backend &b, uint32_t guiThread);
uint32_t guiThread();
bool onGuiThread();
// Work for the GUI thread (widget upkeep asked from other threads): run at
// once on the GUI thread, else queued and the GUI thread woken.
void guiRun(std::function<void()> task);
void runGuiTasks();
// Runs fn on the GUI thread and waits for it (serving this thread's sends
// meanwhile); on the GUI thread it runs at once.
void guiCall(const std::function<void()> &fn);
// Asks the Qt side to repaint the window's widget from its surface.
void widgetUpdate(uintptr_t window);
void widgetSync(uintptr_t window);

// ---------------------------------------------------------------- input

// Key state kept from injected and Qt input.
void keySet(int vk, bool down);
bool keyDown(int vk);
void cursorSet(int x, int y);
WnPoint cursorGet();
// Puts a mouse message for the window (client coordinates) into its
// owner's queue, following capture.
void inputMouse(uintptr_t window, uint32_t message, int x, int y, uint32_t keys);
void inputKey(uintptr_t window, uint32_t message, uint32_t vk, uint32_t character);

// ---- the scroll bars of a window (ctl/winbars.cpp)
// The room of the bars the layer shows beside the client area: the room
// of the scroll bar styles, except for the layer's own controls, whose Qt
// widgets scroll themselves (their room stays empty, as it always was).
int vScrollRoom(const Window *w);
int hScrollRoom(const Window *w);
// What lies at a point (client coordinates) outside the client area but
// inside the room of the bars: HTVSCROLL, HTHSCROLL or, between the two
// bars, HTNOWHERE; -1 elsewhere. Called with the layer lock held.
int scrollBarAt(const Window *w, int x, int y);
// The default processing of a press over one of the window's bars (hit:
// HTHSCROLL or HTVSCROLL, the press at the screen point): follows the mouse
// and sends the window its scroll messages.
WnResult scrollBarPress(WnWindow window, int hit, WnPoint screenPoint);
// ---- end of the scroll bars of a window

// ---------------------------------------------------------------- screen

struct ScreenCaps {
    int bits = 32, palette = 0, paletteSize = 256, reserved = 20;
    int width = 1280, height = 1024, widthMm = 338, heightMm = 270;
};
ScreenCaps &screen();

// Deletes a window's own device context (gdi).
void dcDestroyOwn(uintptr_t dc);

// Colour words to RGB through a palette of the DC (see gdi).
uint32_t sysColour(int index);


// ---------------------------------------------------------------- modal loops

// Keyboard and mouse messages, client and non-client.
bool isUserInput(uint32_t message);
// Serves one waiting message of the calling thread for a modal loop whose
// input comes from its Qt side (a pop-up menu, a common dialog): the user's
// input in the queue is dropped, anything else translated and dispatched.
// Answers false when nothing waits. A WM_QUIT is taken and reported (quit
// set, its code in quitCode): the loop ends and posts it again when done.
bool serveModalMessage(bool *quit, int *quitCode);
// The calling thread's message filter (WnSetMessageFilter) asked about a
// message of a modal loop: true when it handled the message.
bool filterModalMessage(int code, WnMessage *msg);

// ---------------------------------------------------------------- parent notification

// WM_PARENTNOTIFY for an event of a child window (WM_CREATE, WM_DESTROY or
// a button press): sent to its parent and on up the chain while the window
// told is a child without WS_EX_NOPARENTNOTIFY. A press carries the cursor
// (screen coordinates) in each receiver's client coordinates, creation and
// destruction the child's id and handle.
void parentNotify(WnWindow child, uint32_t event, WnPoint screenPoint);
// ---------------------------------------------------------------- end of parent notification

// ---------------------------------------------------------------- menu bars (menu/menubar.cpp)

// Lays out the menu bar of a top-level window again across its outer
// width (items wrap into rows; a break item starts a new row) and answers
// the bar's height, 0 without one. Called with the layer lock held.
int menuBarLayout(Window *w);
// The window goes: its bar's layout, its system menu and the bar's Qt
// side go with it. Called with the layer lock held.
void menuBarForget(uintptr_t window);
// The Qt side shows the bar as last laid out, or hides it (GUI thread).
void menuBarShow(uintptr_t window);
// The default processing of the menu bar, the system menu and the menu
// keys (non-client hit tests and presses over the bar, WM_SYSCOMMAND,
// WM_SYSKEYDOWN, WM_SYSCHAR): true when the message was handled, its
// answer in result. Called without the layer lock.
bool menuDefault(WnWindow window, uint32_t message, WnWParam wParam, WnLParam lParam, WnResult *result);
// ---------------------------------------------------------------- end of menu bars

}   // namespace wn

#endif
