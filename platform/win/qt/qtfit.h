// qtfit.h - what the controls' Qt sides share: the window's widget that a
// control's Qt widget lives in, and keeping that Qt widget as large as it.
#ifndef QUARN_PLATFORM_WIN_QT_QTFIT_H
#define QUARN_PLATFORM_WIN_QT_QTFIT_H

#include <QEvent>
#include <QObject>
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

}   // namespace wn

#endif
