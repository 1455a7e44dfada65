// The scroll bar's widget: a QScrollBar inside the window's widget,
// covering it, showing the record's range, page and thumb. It takes no
// input of its own: mouse events fall through to the window's widget, which
// makes them messages, and the control's procedure asks here which part of
// the bar a point lies on and where a dragged thumb stands (the style's
// geometry, as the widget itself would compute it).
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <map>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

class CtlScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;
    QStyleOptionSlider option() const {
        QStyleOptionSlider o;
        initStyleOption(&o);
        return o;
    }
    QRect part(QStyle::SubControl sc) const {
        QStyleOptionSlider o = option();
        return style()->subControlRect(QStyle::CC_ScrollBar, &o, sc, this);
    }
};

struct ScrollWidget {
    QPointer<QWidget> container;
    QPointer<CtlScrollBar> bar;
};
std::map<uintptr_t, ScrollWidget> &scrollWidgets() {
    static std::map<uintptr_t, ScrollWidget> map;
    return map;
}

CtlScrollBar *barOf(WnWindow window) {
    auto it = scrollWidgets().find((uintptr_t)window);
    return it == scrollWidgets().end() ? nullptr : it->second.bar.data();
}

}   // namespace

void qtScrollSync(WnWindow window, const ScrollView &view) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(window, &container, &disabled)) return;
    ScrollWidget &s = scrollWidgets()[(uintptr_t)window];
    if (view.sizeBox) {
        delete s.bar.data();
        s.bar = nullptr;
        return;
    }
    Qt::Orientation orientation = view.vertical ? Qt::Vertical : Qt::Horizontal;
    if (!s.bar || s.container != container) {
        delete s.bar.data();
        s.container = container;
        s.bar = new CtlScrollBar(orientation, container);
        s.bar->setFocusPolicy(Qt::NoFocus);
        s.bar->setAttribute(Qt::WA_TransparentForMouseEvents);
        s.bar->setGeometry(container->rect());
        container->installEventFilter(new ChildFitter(container, s.bar));
        s.bar->show();
    }
    QSignalBlocker block(s.bar);
    s.bar->setOrientation(orientation);
    s.bar->setEnabled(!disabled);
    s.bar->setRange(view.min, view.max);
    s.bar->setPageStep(view.page);
    s.bar->setValue(view.pos);
}

int qtScrollHit(WnWindow window, int x, int y) {
    CtlScrollBar *bar = barOf(window);
    if (!bar) return kScrollNone;
    QStyleOptionSlider o = bar->option();
    QStyle::SubControl sc = bar->style()->hitTestComplexControl(QStyle::CC_ScrollBar, &o, QPoint(x, y), bar);
    switch (sc) {
    case QStyle::SC_ScrollBarSubLine: return kScrollLineUp;
    case QStyle::SC_ScrollBarAddLine: return kScrollLineDown;
    case QStyle::SC_ScrollBarSubPage: return kScrollPageUp;
    case QStyle::SC_ScrollBarAddPage: return kScrollPageDown;
    case QStyle::SC_ScrollBarSlider: return kScrollThumb;
    default: return kScrollNone;
    }
}

int qtScrollThumbStart(WnWindow window) {
    CtlScrollBar *bar = barOf(window);
    if (!bar) return -1;
    QRect thumb = bar->part(QStyle::SC_ScrollBarSlider);
    return bar->orientation() == Qt::Vertical ? thumb.top() : thumb.left();
}

int qtScrollValueAt(WnWindow window, int pixel) {
    CtlScrollBar *bar = barOf(window);
    if (!bar) return 0;
    // The thumb travels from the groove's start to its end less the
    // thumb's length.
    QRect groove = bar->part(QStyle::SC_ScrollBarGroove), thumb = bar->part(QStyle::SC_ScrollBarSlider);
    bool vertical = bar->orientation() == Qt::Vertical;
    int start = vertical ? groove.top() : groove.left();
    int span = vertical ? groove.height() - thumb.height() : groove.width() - thumb.width();
    if (span <= 0) return bar->minimum();
    return QStyle::sliderValueFromPosition(bar->minimum(), bar->maximum(), pixel - start, span, false);
}

void qtScrollForget(WnWindow window) {
    auto it = scrollWidgets().find((uintptr_t)window);
    if (it == scrollWidgets().end()) return;
    delete it->second.bar.data();
    scrollWidgets().erase(it);
}

}   // namespace wn
