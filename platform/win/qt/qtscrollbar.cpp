// The scroll bar's widget: a QScrollBar inside the window's widget,
// covering it, showing the record's range, page and thumb. It takes no
// input of its own: mouse events fall through to the window's widget, which
// makes them messages, and the control's procedure asks here which part of
// the bar a point lies on and where a dragged thumb stands (the style's
// geometry, as the widget itself would compute it). The scroll bars of a
// window itself are QScrollBars of the same kind, placed in its widget
// beside the client area (the widget reaches over their room).
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <map>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtbar.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

using CtlScrollBar = CtlSliderLike<QScrollBar, QStyle::CC_ScrollBar>;

CtlScrollBar *barOf(WnWindow window) { return ctlBarOf<CtlScrollBar>(window); }

int hitOf(CtlScrollBar *bar, int x, int y) {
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

int thumbStartOf(CtlScrollBar *bar) {
    if (!bar) return -1;
    QRect thumb = bar->part(QStyle::SC_ScrollBarSlider);
    return bar->orientation() == Qt::Vertical ? thumb.top() : thumb.left();
}

int valueAtOf(CtlScrollBar *bar, int pixel) {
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

// ---- the scroll bars of a window: children of its widget found by name
const char *const kWindowBarNames[2] = {"wn-window-hbar", "wn-window-vbar"};
const char *const kCornerName = "wn-window-bar-corner";

QWidget *windowWidget(WnWindow window) {
    Guard g(wnLock());
    Window *w = windowGet(window);
    return w ? static_cast<QWidget *>(w->widget) : nullptr;
}

CtlScrollBar *windowBarOf(QWidget *container, int bar) {
    if (!container || bar < 0 || bar > 1) return nullptr;
    return container->findChild<CtlScrollBar *>(QLatin1String(kWindowBarNames[bar]), Qt::FindDirectChildrenOnly);
}
// ---- end of the scroll bars of a window

}   // namespace

void qtScrollSync(WnWindow window, const ScrollView &view) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(window, &container, &disabled)) return;
    CtlBarWidget<CtlScrollBar> &s = ctlBarWidgets<CtlScrollBar>()[(uintptr_t)window];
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
        showPassiveChild(s.bar, container);
    }
    QSignalBlocker block(s.bar);
    s.bar->setOrientation(orientation);
    s.bar->setEnabled(!disabled);
    s.bar->setRange(view.min, view.max);
    s.bar->setPageStep(view.page);
    s.bar->setValue(view.pos);
}

int qtScrollHit(WnWindow window, int x, int y) { return hitOf(barOf(window), x, y); }

int qtScrollThumbStart(WnWindow window) { return thumbStartOf(barOf(window)); }

int qtScrollValueAt(WnWindow window, int pixel) { return valueAtOf(barOf(window), pixel); }

void qtScrollForget(WnWindow window) { ctlBarForget<CtlScrollBar>(window); }

// ---- the scroll bars of a window

void qtWindowBarsSync(WnWindow window) {
    QWidget *container = nullptr;
    bool shown[2] = {false, false}, disabled = false;
    ScrollView views[2];
    int clientW = 0, clientH = 0, room[2] = {0, 0};
    {
        Guard g(wnLock());
        Window *w = windowGet(window);
        if (!w || !w->widget) return;
        container = static_cast<QWidget *>(w->widget);
        room[WN_SB_HORZ] = hScrollRoom(w), room[WN_SB_VERT] = vScrollRoom(w);
        clientW = w->clientW, clientH = w->clientH;
        disabled = disabledInTree(w);
        for (int bar = 0; bar < 2; ++bar) {
            const ScrollInfo &s = w->scroll[bar];
            shown[bar] = room[bar] > 0;
            views[bar].vertical = bar == WN_SB_VERT;
            views[bar].min = s.minPos;
            views[bar].max = std::max(s.minPos, s.maxPos - std::max(s.page - 1, 0));
            views[bar].page = s.page;
            views[bar].pos = s.tracking ? s.track : s.pos;
        }
    }
    for (int bar = 0; bar < 2; ++bar) {
        CtlScrollBar *b = windowBarOf(container, bar);
        if (!shown[bar]) {
            delete b;
            continue;
        }
        if (!b) {
            b = new CtlScrollBar(views[bar].vertical ? Qt::Vertical : Qt::Horizontal, container);
            b->setObjectName(QLatin1String(kWindowBarNames[bar]));
            b->setFocusPolicy(Qt::NoFocus);
            b->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        QSignalBlocker block(b);
        b->setEnabled(!disabled && views[bar].max > views[bar].min);
        b->setRange(views[bar].min, views[bar].max);
        b->setPageStep(views[bar].page);
        b->setValue(views[bar].pos);
        if (bar == WN_SB_VERT) b->setGeometry(clientW, 0, room[bar], clientH);
        else b->setGeometry(0, clientH, clientW, room[bar]);
        b->show();
        b->raise();   // above the child windows' widgets
    }
    QWidget *corner = container->findChild<QWidget *>(QLatin1String(kCornerName), Qt::FindDirectChildrenOnly);
    if (!shown[0] || !shown[1]) {
        delete corner;
        return;
    }
    if (!corner) {
        corner = new QWidget(container);
        corner->setObjectName(QLatin1String(kCornerName));
        corner->setAutoFillBackground(true);
        corner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    corner->setGeometry(clientW, clientH, room[WN_SB_VERT], room[WN_SB_HORZ]);
    corner->show();
    corner->raise();
}

int qtWindowBarHit(WnWindow window, int bar, int x, int y) {
    return hitOf(windowBarOf(windowWidget(window), bar), x, y);
}

int qtWindowBarThumbStart(WnWindow window, int bar) { return thumbStartOf(windowBarOf(windowWidget(window), bar)); }

int qtWindowBarValueAt(WnWindow window, int bar, int pixel) {
    return valueAtOf(windowBarOf(windowWidget(window), bar), pixel);
}

// ---- end of the scroll bars of a window

}   // namespace wn
