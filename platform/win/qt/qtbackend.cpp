// The Qt side of the window layer: the application object, one widget per
// window that shows the window's retained surface and turns Qt input into
// messages, text drawing with the stock fixed font (made fonts: qtfonts.cpp),
// PDF writing and the test hooks that need widgets. Everything here runs on the GUI thread; other threads
// reach it through the core's GUI task channel.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPixmap>
#include <QPointer>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <unordered_set>
#include <cstring>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtfonts.h"
#include "qt/qtmenu.h"

namespace wn {
namespace {

// Connects the window core to Qt. WnAppInitialise creates or adopts the QApplication, measures the
// fixed font, and registers a Backend made of the functions here. The core calls those to create,
// move, repaint and delete one WnWidget per window. Input goes the other way: the widget's event
// handlers translate it and pass it on through inputMouse, inputKey or a posted message. Window
// records are read under wnLock; widget creation and syncing then work on a Geometry snapshot
// after the lock is released.
std::atomic<QAbstractEventDispatcher *> dispatcher{nullptr};
QApplication *app = nullptr;
QFont *fixedFont = nullptr;
WnTextMetrics metrics{};
// Advance in pixels of each code from 0 to 255 in the fixed font. textOut places characters by
// this table and charWidth answers from it, so the two agree only while both use it.
int widths[256];

// Builds the key bits of a mouse message from Qt's state: the left button held with Shift gives
// WN_MK_LBUTTON | WN_MK_SHIFT. Alt has no bit here and is dropped.
uint32_t mouseKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    uint32_t k = 0;
    if (buttons & Qt::LeftButton) k |= WN_MK_LBUTTON;
    if (buttons & Qt::RightButton) k |= WN_MK_RBUTTON;
    if (buttons & Qt::MiddleButton) k |= WN_MK_MBUTTON;
    if (mods & Qt::ShiftModifier) k |= WN_MK_SHIFT;
    if (mods & Qt::ControlModifier) k |= WN_MK_CONTROL;
    return k;
}

uint32_t virtualKey(int key) {
    // Qt's codes for letters and digits are their upper-case ASCII values, as the virtual key
    // codes are, so they pass unchanged: Key_A is 0x41 in both.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return (uint32_t)key;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return (uint32_t)key;
    switch (key) {
    case Qt::Key_Backspace: return WN_VK_BACK;
    case Qt::Key_Tab: return WN_VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return WN_VK_RETURN;
    case Qt::Key_Shift: return WN_VK_SHIFT;
    case Qt::Key_Control: return WN_VK_CONTROL;
    case Qt::Key_Alt: return WN_VK_MENU;
    case Qt::Key_Escape: return WN_VK_ESCAPE;
    case Qt::Key_Space: return WN_VK_SPACE;
    case Qt::Key_PageUp: return WN_VK_PRIOR;
    case Qt::Key_PageDown: return WN_VK_NEXT;
    case Qt::Key_End: return WN_VK_END;
    case Qt::Key_Home: return WN_VK_HOME;
    case Qt::Key_Left: return WN_VK_LEFT;
    case Qt::Key_Up: return WN_VK_UP;
    case Qt::Key_Right: return WN_VK_RIGHT;
    case Qt::Key_Down: return WN_VK_DOWN;
    case Qt::Key_Delete: return WN_VK_DELETE;
    default: return 0;
    }
}

// The windows' widgets alive now (GUI thread only). A widget goes with its
// Qt parent, which can happen before a task queued to delete it runs; such
// a task finds it gone here.
std::unordered_set<const void *> &liveWidgets() {
    // Allocated once and never freed, so a widget destroyed during program exit can still erase
    // itself, whatever the order of static destruction.
    static auto *live = new std::unordered_set<const void *>;
    return *live;
}

// The Qt widget of one window. It keeps the handle rather than a Window pointer, and handlers that
// need the record look it up under the lock, so a window destroyed in the meantime is simply not
// found.
class WnWidget : public QWidget {
public:
    WnWidget(uintptr_t h, QWidget *parent) : QWidget(parent), handle(h) {
        // With this set, Qt paints nothing beneath the widget before paintEvent. createWidget and
        // syncWidget clear it for see-through children.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        // Without tracking, Qt reports movement only while a button is held, and WM_MOUSEMOVE
        // would be missing for plain movement.
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        liveWidgets().insert(this);
    }
    ~WnWidget() override { liveWidgets().erase(this); }
    uintptr_t handle;

protected:
    // Copies the retained surface to the screen; no window procedure runs here. The QImage wraps
    // the surface's own memory, so the lock is held until drawImage is done.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        Guard g(wnLock());
        Window *w = windowGet((WnWindow)handle);
        if (!w || !w->surface || !w->surface->width || !w->surface->height) return;
        if (w->parent && (w->exStyle & WN_WS_EX_TRANSPARENT)) return;
        Surface *s = w->surface.get();
        QImage img(s->bits, s->width, s->height, s->stride, QImage::Format_RGB32);
        p.drawImage(0, 0, img);
    }
    // Passes a mouse event on in widget coordinates. Shift and Control are refreshed from the
    // event first, because their own key events may have gone to another window or program.
    void mouse(QMouseEvent *e, uint32_t message) {
        QPoint pos = e->position().toPoint();
        keySet(WN_VK_SHIFT, e->modifiers() & Qt::ShiftModifier);
        keySet(WN_VK_CONTROL, e->modifiers() & Qt::ControlModifier);
        inputMouse(handle, message, pos.x(), pos.y(), mouseKeys(e->buttons(), e->modifiers()));
    }
    // Picks the message for the event's button. Other buttons, such as back and forward, give 0,
    // and the handlers then send nothing.
    static uint32_t button(QMouseEvent *e, uint32_t left, uint32_t right, uint32_t middle) {
        switch (e->button()) {
        case Qt::LeftButton: return left;
        case Qt::RightButton: return right;
        case Qt::MiddleButton: return middle;
        default: return 0;
        }
    }
    void mousePressEvent(QMouseEvent *e) override {
        if (uint32_t m = button(e, WN_WM_LBUTTONDOWN, WN_WM_RBUTTONDOWN, WN_WM_MBUTTONDOWN)) mouse(e, m);
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (uint32_t m = button(e, WN_WM_LBUTTONUP, WN_WM_RBUTTONUP, WN_WM_MBUTTONUP)) mouse(e, m);
    }
    // Qt delivers the second press of a double click as this event. A class without WN_CS_DBLCLKS
    // gets an ordinary button-down for it, so fast clicking still reads as down, up, down, up.
    void mouseDoubleClickEvent(QMouseEvent *e) override {
        bool dbl;
        {
            Guard g(wnLock());
            Window *w = windowGet((WnWindow)handle);
            dbl = w && (w->classStyle & WN_CS_DBLCLKS);
        }
        uint32_t m = dbl ? button(e, WN_WM_LBUTTONDBLCLK, WN_WM_RBUTTONDBLCLK, WN_WM_MBUTTONDBLCLK)
                         : button(e, WN_WM_LBUTTONDOWN, WN_WM_RBUTTONDOWN, WN_WM_MBUTTONDOWN);
        if (m) mouse(e, m);
    }
    void mouseMoveEvent(QMouseEvent *e) override { mouse(e, WN_WM_MOUSEMOVE); }
    // Turns a Qt key event into at most one inputKey call that carries both key and character:
    // pressing A without Shift gives WM_KEYDOWN with key 0x41 and character 0x61.
    void key(QKeyEvent *e, bool down) {
        keySet(WN_VK_SHIFT, e->modifiers() & Qt::ShiftModifier);
        keySet(WN_VK_CONTROL, e->modifiers() & Qt::ControlModifier);
        uint32_t vk = virtualKey(e->key());
        QString text = e->text();
        // Just the first UTF-16 unit is looked at, and it must be below 256. The euro sign
        // (U+20AC) therefore becomes 0.
        uint32_t ch = (!text.isEmpty() && text.at(0).unicode() < 256) ? text.at(0).unicode() : 0;
        if (!vk && !ch) return;
        if (!vk) {
            // A character without a key of its own arrives as the character.
            if (down) inputKey(handle, WN_WM_CHAR, 0, ch);
            return;
        }
        inputKey(handle, down ? WN_WM_KEYDOWN : WN_WM_KEYUP, vk, ch);
    }
    void keyPressEvent(QKeyEvent *e) override { key(e, true); }
    void keyReleaseEvent(QKeyEvent *e) override { key(e, false); }
    void closeEvent(QCloseEvent *e) override {
        // An accepted close event would make Qt hide the widget; ignoring it leaves the widget up
        // until the window itself changes.
        e->ignore();
        // The window's owner decides: its procedure gets WM_CLOSE through
        // the queue (a procedure run from here could destroy this widget
        // while Qt is still inside its event handler).
        WnPostMessage((WnWindow)handle, WN_WM_CLOSE, 0, 0);
    }
};

// A snapshot of what a widget needs from its window record, taken in one go under the lock. ok
// stays false when the window is gone.
struct Geometry {
    bool ok = false;
    uintptr_t parent = 0;
    // Relative to the parent's widget for a child, in screen coordinates for a top-level window.
    QRect rect;
    QString title;
    bool visible = false;
    // A child with WS_EX_TRANSPARENT: what lies beneath shows through it.
    bool seeThrough = false;
    void *widget = nullptr, *parentWidget = nullptr;
};

Geometry geometryOf(WnWindow h) {
    Geometry g;
    Guard lock(wnLock());
    Window *w = windowGet(h);
    if (!w) return g;
    g.ok = true;
    g.parent = w->parent;
    g.widget = w->widget;
    if (w->parent) {
        Window *p = windowGet((WnWindow)w->parent);
        g.parentWidget = p ? p->widget : nullptr;
        // A child at left 10 with a frame of 2 and a client width of 100 starts at x = 12. A
        // vertical scroll bar with 16 pixels of room then widens the rectangle to 116.
        g.rect = QRect(w->rect.left + w->frameL, w->rect.top + w->frameT, w->clientW, w->clientH);
    } else {
        WnPoint o = clientOrigin(w);
        g.rect = QRect(o.x, o.y, w->clientW, w->clientH);
    }
    // The widget reaches over the room of the window's scroll bars, which
    // are its Qt children there.
    g.rect.setWidth(g.rect.width() + vScrollRoom(w));
    g.rect.setHeight(g.rect.height() + hScrollRoom(w));
    g.title = QString::fromUtf8(w->text.c_str());
    g.visible = w->visible;
    g.seeThrough = w->parent && (w->exStyle & WN_WS_EX_TRANSPARENT);
    return g;
}

// Makes the window's widget and stores it in the record. A window that already has one is left
// alone, so a repeated request has no effect.
void createWidget(WnWindow h) {
    Geometry g = geometryOf(h);
    if (!g.ok || g.widget) return;
    if (g.parent && !g.parentWidget) return;   // the parent has no widget: nothing to show in
    auto *widget = new WnWidget((uintptr_t)h, static_cast<QWidget *>(g.parentWidget));
    {
        Guard lock(wnLock());
        Window *w = windowGet(h);
        // The window may have been destroyed since the snapshot was taken; the new widget then
        // belongs to nobody and goes again.
        if (!w) {
            delete widget;
            return;
        }
        w->widget = widget;
        w->widgetPending = false;
    }
    // From here on the lock is released, since showing and resizing can make Qt call event
    // handlers that take it.
    widget->setGeometry(g.rect);
    widget->setWindowTitle(g.title);
    if (g.seeThrough) widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    widget->setVisible(g.visible);
    qtWindowBarsSync(h);
    // The parent's scroll bars stay above its children's widgets.
    if (g.parent) qtWindowBarsSync((WnWindow)g.parent);
}

// Deletes a widget that its window has let go of. A widget already gone
// with its Qt parent is left alone, and so is one that a live window holds
// (a new widget made at a gone one's address).
void destroyWidget(void *widget) {
    // Has to come before the pointer is used in any other way, as it may point to freed memory.
    if (!liveWidgets().count(widget)) return;
    auto *w = static_cast<WnWidget *>(widget);
    {
        Guard lock(wnLock());
        Window *owner = windowGet((WnWindow)w->handle);
        if (owner && owner->widget == widget) return;
    }
    delete w;
}

// Brings the widget in line with the record. Each property is compared first, so an unchanged one
// causes no Qt events; the repaint at the end is requested in any case.
void syncWidget(WnWindow h) {
    Geometry g = geometryOf(h);
    if (!g.ok || !g.widget) return;
    auto *widget = static_cast<WnWidget *>(g.widget);
    if (widget->geometry() != g.rect) widget->setGeometry(g.rect);
    if (widget->windowTitle() != g.title) widget->setWindowTitle(g.title);
    if (widget->isVisible() != g.visible) widget->setVisible(g.visible);
    // A see-through window paints nothing of its own: Qt paints the parent
    // and the siblings beneath it first.
    if (widget->testAttribute(Qt::WA_OpaquePaintEvent) == g.seeThrough)
        widget->setAttribute(Qt::WA_OpaquePaintEvent, !g.seeThrough);
    qtWindowBarsSync(h);
    widget->update();
}

// Only schedules a repaint: Qt calls paintEvent later and merges several requests into one.
void updateWidget(WnWindow h) {
    void *widget;
    {
        Guard lock(wnLock());
        Window *w = windowGet(h);
        widget = w ? w->widget : nullptr;
    }
    if (widget) static_cast<WnWidget *>(widget)->update();
}

void processEvents(bool wait, int timeoutMs) {
    if (!wait) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // WaitForMoreEvents has no time limit of its own, so this timer's event ends an idle wait.
    // With 50, the call returns after about 50 ms, or sooner when input or wake() comes.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(timeoutMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Can be called from any thread: the pointer is atomic and wakeUp is thread-safe. Before
// initialisation the pointer is null and nothing happens.
void wake() {
    if (QAbstractEventDispatcher *d = dispatcher.load()) d->wakeUp();
}

// Draws single-byte text into a surface; the result is 0 when it has no pixels or is not 32 bits
// deep. The lambda captures locals by reference and ok is read after guiCall, so the work has to
// be finished when guiCall returns.
int textOut(Surface *s, const WnRect *clip, int x, int y, const char *text, int count, uint32_t rgb, int opaque,
            uint32_t bkRgb, uint32_t align, WnPoint *advance) {
    int ok = 0;
    guiCall([&] {
        Guard lock(wnLock());
        if (!s->bits || s->bpp != 32) return;
        QImage img(s->bits, s->width, s->height, s->stride, QImage::Format_RGB32);
        QPainter p(&img);
        p.setClipRect(QRect(clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top));
        p.setFont(*fixedFont);
        QFontMetrics fm(*fixedFont);
        // Characters go at whole-pixel steps of their widths, so that the
        // widths GetCharWidth answers add up to where the text ends.
        int w = 0;
        for (int i = 0; i < count; ++i) w += widths[(uint8_t)text[i]];
        // x is the reference point. For x = 100 and three characters of 8 pixels, the text starts
        // at 100, at 88 when centred and at 76 when right-aligned. Centring is tested first
        // because its value contains the right-align bit.
        int left = x;
        if ((align & 6) == WN_TA_CENTER) left = x - w / 2;
        else if (align & WN_TA_RIGHT) left = x - w;
        int top = y;
        // The baseline value shares bit 8 with bottom alignment, so it is matched in full and
        // first. With an ascent of 12, y = 50 on the baseline gives top = 38.
        if ((align & WN_TA_BASELINE) == WN_TA_BASELINE) top = y - fm.ascent();
        else if (align & 8) top = y - fm.height();
        if (opaque) p.fillRect(QRect(left, top, w, fm.height()), QColor::fromRgb(bkRgb));
        p.setPen(QColor::fromRgb(rgb));
        for (int i = 0, cx = left; i < count; cx += widths[(uint8_t)text[i]], ++i)
            p.drawText(cx, top + fm.ascent(), QString(QChar((ushort)(uint8_t)text[i])));
        if (advance) *advance = WnPoint{w, 0};
        ok = 1;
    });
    return ok;
}

int textMetrics(WnTextMetrics *tm) {
    *tm = metrics;
    return 1;
}

// Codes of 256 and above have no table entry and answer the average width.
int charWidth(uint32_t ch) { return ch < 256 ? widths[ch] : metrics.aveCharWidth; }

// Writes each surface as an image on a page of its own. Coordinates are in dots at dpi, so one
// surface pixel is one dot: at 150 dpi, 210 mm are about 1240 dots.
int writePdf(const char *path, const char *title, double widthMm, double heightMm, int dpi, int offsetX,
             int offsetY, const std::vector<std::shared_ptr<Surface>> &pages) {
    int ok = 0;
    guiCall([&] {
        QPdfWriter pdf(QString::fromUtf8(path));
        pdf.setTitle(QString::fromUtf8(title ? title : ""));
        pdf.setResolution(dpi);
        pdf.setPageSize(QPageSize(QSizeF(widthMm, heightMm), QPageSize::Millimeter));
        // No margins, so that offsetX and offsetY count from the corner of the paper.
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter p;
        if (!p.begin(&pdf)) return;
        // Without this hint Qt may store the images with lossy JPEG compression.
        p.setRenderHint(QPainter::LosslessImageRendering);
        bool first = true;
        for (auto &page : pages) {
            // begin() has already opened the first page, so calling newPage before the first image
            // would leave a blank sheet.
            if (!first) pdf.newPage();
            first = false;
            QImage img(page->bits, page->width, page->height, page->stride, QImage::Format_RGB32);
            p.drawImage(QRect(offsetX, offsetY, page->width, page->height), img);
        }
        ok = p.end() ? 1 : 0;
    });
    return ok;
}

// Renders the widget with its child widgets and copies the top-left part. It gives 0 when the
// widget is smaller than asked; pixels needs room for width * height values.
int grab(WnWindow h, int width, int height, uint32_t *pixels) {
    if (!onGuiThread()) return 0;
    void *widget;
    {
        Guard lock(wnLock());
        Window *w = windowGet(h);
        widget = w ? w->widget : nullptr;
    }
    if (!widget) return 0;
    QImage img = static_cast<WnWidget *>(widget)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (img.width() < width || img.height() < height) return 0;
    for (int y = 0; y < height; ++y) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(img.constScanLine(y));
        // The mask removes the unused top byte, leaving 0x00RRGGBB.
        for (int x = 0; x < width; ++x) pixels[(size_t)y * width + x] = row[x] & 0xFFFFFF;
    }
    return 1;
}

// The pointer is used after the lock is released, which holds only on the GUI thread, where
// widgets are deleted. Callers check the thread first.
WnWidget *widgetOf(WnWindow h) {
    Guard lock(wnLock());
    Window *w = windowGet(h);
    return w ? static_cast<WnWidget *>(w->widget) : nullptr;
}

// Sends a made-up mouse event, so the widget's real handlers have run when this returns. kind 0 is
// a press, 1 a release, 3 a double click, anything else a move; buttonBits 2 is right, 4 middle,
// anything else left.
int qtMouse(WnWindow h, int kind, int x, int y, int buttonBits) {
    if (!onGuiThread()) return 0;
    WnWidget *widget = widgetOf(h);
    if (!widget) return 0;
    Qt::MouseButton b = buttonBits == 2 ? Qt::RightButton : buttonBits == 4 ? Qt::MiddleButton : Qt::LeftButton;
    QEvent::Type type = kind == 0 ? QEvent::MouseButtonPress : kind == 1 ? QEvent::MouseButtonRelease
                      : kind == 3 ? QEvent::MouseButtonDblClick : QEvent::MouseMove;
    // As in Qt's own events, a press counts its button as held and a release no longer does. A
    // move of kind 2 holds none, so it is plain movement, not a drag.
    Qt::MouseButtons held = (kind == 1 || kind == 2) ? Qt::MouseButtons() : Qt::MouseButtons(b);
    QPointF local(x, y);
    QMouseEvent e(type, local, widget->mapToGlobal(local), kind == 2 ? Qt::NoButton : b, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &e);
    return 1;
}

int qtKey(WnWindow h, int key, const char *text, int modifiers, int release) {
    if (!onGuiThread()) return 0;
    WnWidget *widget = widgetOf(h);
    if (!widget) return 0;
    QKeyEvent e(release ? QEvent::KeyRelease : QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers),
                QString::fromLatin1(text ? text : ""));
    QCoreApplication::sendEvent(widget, &e);
    return 1;
}

// Runs closeEvent, which just posts WM_CLOSE, so the window still exists when this returns 1.
int qtClose(WnWindow h) {
    if (!onGuiThread()) return 0;
    WnWidget *widget = widgetOf(h);
    if (!widget) return 0;
    QCloseEvent e;
    QCoreApplication::sendEvent(widget, &e);
    return 1;
}

}   // namespace
}   // namespace wn

using namespace wn;

extern "C" {

// The calling thread becomes the GUI thread. Once a backend is set, further calls return 1 at
// once. An existing application object without widget support gives 0.
int WnAppInitialise(void) {
    if (haveBackend()) return 1;
    if (!QCoreApplication::instance()) {
        // With no display to talk to, the widgets live off-screen.
        if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to argc and argv for its whole life, so they cannot be
        // ordinary locals.
        static int argc = 1;
        static char name[] = "quarn";
        static char *argv[] = {name, nullptr};
        // On Unix the constructor takes over the environment's locale, so the numeric part can be
        // set back only after it.
        app = new QApplication(argc, argv);
        // Numbers are printed and parsed in the C form everywhere.
        std::setlocale(LC_NUMERIC, "C");
        if (QStyle *style = QStyleFactory::create("Fusion")) QApplication::setStyle(style);
    } else if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        return 0;
    }
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setFamily("DejaVu Sans Mono");
    // A size in pixels rather than points keeps the metrics independent of the screen's
    // resolution.
    f.setPixelSize(13);
    f.setStyleHint(QFont::Monospace);
    fixedFont = new QFont(f);
    QFontMetrics fm(*fixedFont);
    metrics = WnTextMetrics{};
    metrics.height = fm.height(), metrics.ascent = fm.ascent(), metrics.descent = fm.descent();
    metrics.internalLeading = fm.leading() > 0 ? 0 : 0, metrics.externalLeading = fm.leading() > 0 ? fm.leading() : 0;
    metrics.aveCharWidth = fm.horizontalAdvance(QLatin1Char('x')), metrics.maxCharWidth = fm.maxWidth();
    metrics.weight = 400, metrics.digitizedAspectX = metrics.digitizedAspectY = 96;
    metrics.firstChar = 32, metrics.lastChar = 255, metrics.defaultChar = '?', metrics.breakChar = ' ';
    metrics.pitchAndFamily = 0x31;
    for (int c = 0; c < 256; ++c) widths[c] = fm.horizontalAdvance(QChar((ushort)c));
    dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    Backend b;
    b.createWidget = createWidget;
    b.destroyWidget = destroyWidget;
    b.syncWidget = syncWidget;
    b.updateWidget = updateWidget;
    b.processEvents = processEvents;
    b.wake = wake;
    b.textOut = textOut;
    b.textMetrics = textMetrics;
    b.charWidth = charWidth;
    b.writePdf = writePdf;
    b.grab = grab;
    b.qtMouse = qtMouse;
    b.qtKey = qtKey;
    b.qtClose = qtClose;
    // Comes after the font, widths and dispatcher are ready, because from here on the core can
    // call the functions.
    setBackend(b, currentThread());
    installQtFonts();
    installQtMenus();
    return 1;
}

int WnIsGuiThread(void) { return onGuiThread() ? 1 : 0; }

// Waiting GUI tasks run first, so widget changes queued before the call are in the picture. The
// other test hooks do the same before sending their event.
int WnTestGrabWindow(WnWindow window, int32_t width, int32_t height, uint32_t *pixels) {
    if (!haveBackend() || !pixels) return 0;
    runGuiTasks();
    return backend().grab(window, width, height, pixels);
}

int WnTestQtMouse(WnWindow window, int kind, int32_t x, int32_t y, int button) {
    if (!haveBackend()) return 0;
    runGuiTasks();
    return backend().qtMouse(window, kind, x, y, button);
}

int WnTestQtKey(WnWindow window, int key, const char *text, int modifiers, int release) {
    if (!haveBackend()) return 0;
    runGuiTasks();
    return backend().qtKey(window, key, text, modifiers, release);
}

int WnTestQtClose(WnWindow window) {
    if (!haveBackend()) return 0;
    runGuiTasks();
    return backend().qtClose(window);
}

}   // extern "C"
