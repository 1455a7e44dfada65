// The date controls' widgets: a QCalendarWidget for a month calendar and a
// QDateTimeEdit for a picker, inside the window's widget and covering it.
// The widgets take no input of their own: the mouse falls through to the
// window's widget, and the control's procedure replays what the window
// receives into them, then reads back what they show.
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <map>

#include "core/wncore.h"
#include "ctl/datetimeint.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

// What is kept for one window. The container owns the widget as its Qt parent, so either can
// vanish without notice here; the QPointers then turn null instead of dangling. calendar and style
// record what the widget was built for, so dateEnsure can tell when it no longer fits.
struct DateWidget {
    QPointer<QWidget> container;
    QPointer<QWidget> widget;
    QPointer<QWidget> pressed;   // where the last press went
    bool calendar = true;
    uint32_t style = 0;
};
std::map<uintptr_t, DateWidget> &dateWidgets() {
    static std::map<uintptr_t, DateWidget> map;
    return map;
}

// All bits of WN_DTS_TIMEFORMAT must be set to get the time format, so a style sharing only some
// of them still shows a date. The time format wins over the long date.
QString dateFormatOf(uint32_t style) {
    if ((style & WN_DTS_TIMEFORMAT) == WN_DTS_TIMEFORMAT) return QStringLiteral("HH:mm:ss");
    return (style & WN_DTS_LONGDATEFORMAT) ? QStringLiteral("dddd, d MMMM yyyy") : QStringLiteral("dd/MM/yyyy");
}

// Returns the window's widget, building it on first use or when the container, kind or format bits
// changed, and loads the view's value into it on each call. Null means the window has no
// container.
QWidget *dateEnsure(WnWindow window, const DateCtlView &view) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(window, &container, &disabled)) return nullptr;
    DateWidget &d = dateWidgets()[(uintptr_t)window];
    // Only these bits affect how the field is built; a change in another style bit keeps the
    // existing widget.
    const uint32_t formatBits = view.style & (WN_DTS_TIMEFORMAT | WN_DTS_LONGDATEFORMAT | WN_DTS_RIGHTALIGN);
    if (!d.widget || d.container != container || d.calendar != view.calendar || d.style != formatBits) {
        // Deleting a null pointer does nothing, so this also covers first use and a widget that
        // went with its old container.
        delete d.widget.data();
        d.container = container;
        d.calendar = view.calendar;
        d.style = formatBits;
        if (view.calendar) {
            auto *c = new QCalendarWidget(container);
            c->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
            c->setGridVisible(false);
            d.widget = c;
        } else {
            auto *e = new QDateTimeEdit(container);
            e->setDisplayFormat(dateFormatOf(view.style));
            e->setAlignment((view.style & WN_DTS_RIGHTALIGN) ? (Qt::AlignRight | Qt::AlignVCenter)
                                                             : (Qt::AlignLeft | Qt::AlignVCenter));
            e->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
            d.widget = e;
        }
        showPassiveChild(d.widget, container);
    }
    QWidget *w = d.widget;
    w->setEnabled(!disabled);
    // Keeps the widget from emitting its own change signals while the value is loaded.
    const QSignalBlocker quiet(w);
    const WnSystemTime &t = view.value;
    const QDate day(t.wYear, t.wMonth, t.wDay);
    if (auto *c = qobject_cast<QCalendarWidget *>(w)) {
        // An invalid date, such as month 0, leaves the earlier selection in place.
        if (day.isValid()) c->setSelectedDate(day);
    } else if (auto *e = qobject_cast<QDateTimeEdit *>(w)) {
        if (view.hasValue && day.isValid()) e->setDateTime(QDateTime(day, QTime(t.wHour, t.wMinute, t.wSecond)));
    }
    return w;
}

// Returns 0 for a key that is not passed on, which the caller drops.
int dateKeyOf(uint32_t vk) {
    switch (vk) {
    case WN_VK_LEFT: return Qt::Key_Left;
    case WN_VK_RIGHT: return Qt::Key_Right;
    case WN_VK_UP: return Qt::Key_Up;
    case WN_VK_DOWN: return Qt::Key_Down;
    case WN_VK_PRIOR: return Qt::Key_PageUp;
    case WN_VK_NEXT: return Qt::Key_PageDown;
    case WN_VK_HOME: return Qt::Key_Home;
    case WN_VK_END: return Qt::Key_End;
    case WN_VK_DELETE: return Qt::Key_Delete;
    case WN_VK_RETURN: return Qt::Key_Return;
    default: return 0;
    }
}

// Where keys go: the calendar's grid, or the field's line edit.
QWidget *dateKeyTarget(QWidget *w) {
    // A widget without a focus proxy gets the keys itself.
    if (QWidget *proxy = w->focusProxy()) return proxy;
    return w;
}

// sendEvent delivers before it returns, so the events can live on the stack and the widget has
// already reacted when the caller reads it back.
void dateSendKey(QWidget *target, int key, const QString &text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

// The held buttons come from the message's wp flags, of which only the left one is carried over.
// d.pressed stays in the map entry between messages, linking a press to the moves and release
// after it.
void dateReplayMouse(DateWidget &d, uint32_t m, WnWParam wp, WnLParam lp) {
    Qt::MouseButtons held;
    if (wp & WN_MK_LBUTTON) held |= Qt::LeftButton;
    replayLeftMouse(d.widget, d.container, d.pressed, m, QPoint(WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp)), held,
                    Qt::NoModifier);
}

}   // namespace

void qtDateSync(WnWindow window, const DateCtlView &view) { dateEnsure(window, view); }

// Loads the view's value, applies one message, then reads the result into *value. With 14/03/2024
// and the day part current, Up gives wDay 15. A message not handled here still reads the value
// back. On false, *value is untouched.
bool qtDateReplay(WnWindow window, const DateCtlView &view, uint32_t m, WnWParam wp, WnLParam lp,
                  WnSystemTime *value) {
    QWidget *w = dateEnsure(window, view);
    if (!w) return false;
    DateWidget &d = dateWidgets()[(uintptr_t)window];
    switch (m) {
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONUP: case WN_WM_LBUTTONDBLCLK: case WN_WM_MOUSEMOVE:
        dateReplayMouse(d, m, wp, lp);
        break;
    case WN_WM_KEYDOWN: {
        const int key = dateKeyOf((uint32_t)wp);
        auto *edit = qobject_cast<QDateTimeEdit *>(w);
        if (edit && (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right)) {
            // The field steps its current part (the first one until the
            // user moves on); left and right move between the parts.
            int section = std::max(0, edit->currentSectionIndex());
            if (key == Qt::Key_Left) section = std::max(0, section - 1);
            // With dd/MM/yyyy the parts are 0 to 2, so Right on 2 gives min(2, 3) = 2 and stays
            // there.
            if (key == Qt::Key_Right) section = std::min(edit->sectionCount() - 1, section + 1);
            // Must come before stepBy, which changes the current part.
            edit->setCurrentSectionIndex(section);
            if (key == Qt::Key_Up) edit->stepBy(1);
            if (key == Qt::Key_Down) edit->stepBy(-1);
        } else if (key) {
            dateSendKey(dateKeyTarget(w), key, QString());
        }
        break;
    }
    case WN_WM_CHAR: {
        const uint32_t ch = (uint32_t)wp;
        // Qt's digit key codes equal the character codes, so the cast is enough; the text is what
        // gets typed in. Characters other than digits and backspace are ignored.
        if (ch == 0x08) dateSendKey(dateKeyTarget(w), Qt::Key_Backspace, QString());
        else if (ch >= '0' && ch <= '9') dateSendKey(dateKeyTarget(w), (int)ch, QString(QChar((char16_t)ch)));
        break;
    }
    default: break;
    }
    // Handling an event may have deleted the widget; d.widget would show that, while w would not.
    if (!d.widget) return false;
    QDate day;
    QTime time(0, 0, 0);
    if (auto *c = qobject_cast<QCalendarWidget *>(d.widget.data())) {
        day = c->selectedDate();
    } else if (auto *e = qobject_cast<QDateTimeEdit *>(d.widget.data())) {
        day = e->date();
        time = e->time();
    }
    if (!day.isValid()) return false;
    // A calendar has no time, so it reports midnight whatever the view held.
    value->wYear = (uint16_t)day.year();
    value->wMonth = (uint16_t)day.month();
    value->wDay = (uint16_t)day.day();
    value->wHour = (uint16_t)time.hour();
    value->wMinute = (uint16_t)time.minute();
    value->wSecond = (uint16_t)time.second();
    return true;
}

// Erasing the entry alone would leave the widget alive, as a QPointer does not own it, so it is
// deleted first. An unknown window is ignored.
void qtDateForget(WnWindow window) {
    auto it = dateWidgets().find((uintptr_t)window);
    if (it == dateWidgets().end()) return;
    delete it->second.widget.data();
    dateWidgets().erase(it);
}

}   // namespace wn
