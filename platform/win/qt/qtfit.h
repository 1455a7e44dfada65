// qtfit.h - keeps a control's Qt widget as large as its window's widget.
#ifndef QUARN_PLATFORM_WIN_QT_QTFIT_H
#define QUARN_PLATFORM_WIN_QT_QTFIT_H

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace wn {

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

}   // namespace wn

#endif
