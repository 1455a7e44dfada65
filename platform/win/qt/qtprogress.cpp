// The progress bar's widget: a QProgressBar inside the window's widget,
// covering it, showing the record's range and position. It takes no input:
// mouse events fall through to the window's widget.
#include <QEvent>
#include <QPointer>
#include <QProgressBar>

#include <map>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

struct ProgressWidget {
    QPointer<QWidget> container;
    QPointer<QProgressBar> bar;
};
std::map<uintptr_t, ProgressWidget> &progressWidgets() {
    static std::map<uintptr_t, ProgressWidget> map;
    return map;
}

}   // namespace

void qtProgressSync(WnWindow window, int low, int high, int pos) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(window, &container, &disabled)) return;
    ProgressWidget &p = progressWidgets()[(uintptr_t)window];
    if (!p.bar || p.container != container) {
        delete p.bar.data();
        p.container = container;
        p.bar = new QProgressBar(container);
        p.bar->setTextVisible(false);
        p.bar->setFocusPolicy(Qt::NoFocus);
        p.bar->setAttribute(Qt::WA_TransparentForMouseEvents);
        p.bar->setGeometry(container->rect());
        container->installEventFilter(new ChildFitter(container, p.bar));
        p.bar->show();
    }
    p.bar->setEnabled(!disabled);
    // An empty range shows an empty bar (Qt would show a busy one).
    if (high <= low) {
        p.bar->setRange(0, 1);
        p.bar->setValue(0);
        return;
    }
    p.bar->setRange(low, high);
    p.bar->setValue(pos);
}

void qtProgressForget(WnWindow window) {
    auto it = progressWidgets().find((uintptr_t)window);
    if (it == progressWidgets().end()) return;
    delete it->second.bar.data();
    progressWidgets().erase(it);
}

}   // namespace wn
