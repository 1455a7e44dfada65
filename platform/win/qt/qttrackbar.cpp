// The track bar's widget: a QSlider inside the window's widget, covering
// it, showing the record's range, position and tick marks. It takes no
// input of its own: mouse events fall through to the window's widget, which
// makes them messages, and the control's procedure asks here which part of
// the bar a point lies on and which position a dragged thumb stands for
// (the style's geometry, as the slider itself would compute it).
#include <QEvent>
#include <QPointer>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <map>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtbar.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

using CtlTrackBar = CtlSliderLike<QSlider, QStyle::CC_Slider>;

CtlTrackBar *trackBarOf(WnWindow window) { return ctlBarOf<CtlTrackBar>(window); }

WnRect trackRectOf(const QRect &r) { return WnRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QSlider::TickPosition trackTicksOf(uint32_t style) {
    if (style & WN_TBS_NOTICKS) return QSlider::NoTicks;
    if (style & WN_TBS_BOTH) return QSlider::TicksBothSides;
    return (style & WN_TBS_TOP) ? QSlider::TicksAbove : QSlider::TicksBelow;
}

}   // namespace

void qtTrackSync(WnWindow window, const TrackView &view) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(window, &container, &disabled)) return;
    CtlBarWidget<CtlTrackBar> &t = ctlBarWidgets<CtlTrackBar>()[(uintptr_t)window];
    if (!t.bar || t.container != container) {
        delete t.bar.data();
        t.container = container;
        t.bar = new CtlTrackBar(container);
        showPassiveChild(t.bar, container);
    }
    QSignalBlocker block(t.bar);
    t.bar->setOrientation(view.vertical ? Qt::Vertical : Qt::Horizontal);
    // The low end at the top of a vertical bar (Qt puts it at the bottom).
    t.bar->setInvertedAppearance(view.vertical);
    t.bar->setTickPosition(trackTicksOf(view.style));
    int span = view.max - view.min;
    t.bar->setTickInterval((view.style & WN_TBS_AUTOTICKS) || span <= 0 ? 1 : span);
    t.bar->setEnabled(!disabled);
    t.bar->setRange(view.min, view.max);
    t.bar->setValue(view.pos);
}

int qtTrackHit(WnWindow window, int x, int y) {
    CtlTrackBar *bar = trackBarOf(window);
    if (!bar) return kTrackNone;
    QRect handle = bar->part(QStyle::SC_SliderHandle);
    if (handle.contains(x, y)) return kTrackThumb;
    QStyleOptionSlider o = bar->option();
    bool vertical = bar->orientation() == Qt::Vertical;
    int along = vertical ? y : x, start = vertical ? handle.top() : handle.left(),
        end = vertical ? handle.bottom() : handle.right();
    if (along >= start && along <= end) return kTrackNone;
    // Towards the pixels' start lies the low end unless the bar is drawn
    // upside down.
    bool towardsStart = along < start;
    return towardsStart != o.upsideDown ? kTrackBefore : kTrackAfter;
}

bool qtTrackRects(WnWindow window, WnRect *thumb, WnRect *channel) {
    CtlTrackBar *bar = trackBarOf(window);
    if (!bar) return false;
    if (thumb) *thumb = trackRectOf(bar->part(QStyle::SC_SliderHandle));
    if (channel) *channel = trackRectOf(bar->part(QStyle::SC_SliderGroove));
    return true;
}

int qtTrackValueAt(WnWindow window, int pixel) {
    CtlTrackBar *bar = trackBarOf(window);
    if (!bar) return 0;
    // The thumb travels from the groove's start to its end less the
    // thumb's length.
    QStyleOptionSlider o = bar->option();
    QRect groove = bar->part(QStyle::SC_SliderGroove), handle = bar->part(QStyle::SC_SliderHandle);
    bool vertical = bar->orientation() == Qt::Vertical;
    int start = vertical ? groove.top() : groove.left();
    int span = vertical ? groove.height() - handle.height() : groove.width() - handle.width();
    if (span <= 0) return bar->minimum();
    return QStyle::sliderValueFromPosition(bar->minimum(), bar->maximum(), pixel - start, span, o.upsideDown);
}

void qtTrackForget(WnWindow window) { ctlBarForget<CtlTrackBar>(window); }

}   // namespace wn
