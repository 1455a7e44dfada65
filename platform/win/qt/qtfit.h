// qtfit.h - what the controls' Qt sides share: the window's widget that a
// control's Qt widget lives in, and keeping that Qt widget as large as it.
#ifndef QUARN_PLATFORM_WIN_QT_QTFIT_H
#define QUARN_PLATFORM_WIN_QT_QTFIT_H

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "core/wncore.h"

namespace wn {

// The widget of the control's window and whether the window (or an
// ancestor) is disabled; false when the window has no widget.
inline bool controlContainer(WnWindow window, QWidget **container, bool *disabled) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    if (!w || !w->widget) return false;
    *container = static_cast<QWidget *>(w->widget);
    *disabled = disabledInTree(w);
    return true;
}

// Installed as the container's event filter; owned by the child.
class ChildFitter : public QObject {
public:
    ChildFitter(QWidget *container, QWidget *child) : QObject(child), container(container), child(child) {}

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (watched == container && e->type() == QEvent::Resize && child) child->setGeometry(container->rect());
        return false;
    }

private:
    QPointer<QWidget> container;
    QPointer<QWidget> child;
};

// Shows a control's Qt widget over the whole of the window's widget and
// keeps it so; it takes neither the focus nor the mouse (the window's widget
// gets the events and makes them messages).
inline void showPassiveChild(QWidget *child, QWidget *container) {
    child->setFocusPolicy(Qt::NoFocus);
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    child->setGeometry(container->rect());
    container->installEventFilter(new ChildFitter(container, child));
    child->show();
}

// Replays a left-button message (press, double click, release) or a move at
// the point `at` of the window's widget on the child of widget under it. A
// press or double click keeps its target in pressed: later moves and the
// release go there, and the release forgets it.
inline void replayLeftMouse(QWidget *widget, QWidget *container, QPointer<QWidget> &pressed, uint32_t m,
                            const QPoint &at, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers) {
    const QPoint global = container->mapToGlobal(at);
    QEvent::Type type = QEvent::MouseMove;
    Qt::MouseButton button = Qt::NoButton;
    switch (m) {
    case WN_WM_LBUTTONDOWN: type = QEvent::MouseButtonPress, button = Qt::LeftButton, held |= Qt::LeftButton; break;
    case WN_WM_LBUTTONDBLCLK: type = QEvent::MouseButtonDblClick, button = Qt::LeftButton, held |= Qt::LeftButton; break;
    case WN_WM_LBUTTONUP: type = QEvent::MouseButtonRelease, button = Qt::LeftButton, held &= ~Qt::LeftButton; break;
    default: break;
    }
    QWidget *target = nullptr;
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || !pressed) {
        target = widget->childAt(widget->mapFrom(container, at));
        if (!target) target = widget;
        if (type != QEvent::MouseMove) pressed = target;
    } else {
        target = pressed;
    }
    QMouseEvent e(type, target->mapFromGlobal(QPointF(global)), QPointF(global), button, held, modifiers);
    QCoreApplication::sendEvent(target, &e);
    if (type == QEvent::MouseButtonRelease) pressed = nullptr;
}

}   // namespace wn

#endif
