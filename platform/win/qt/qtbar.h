// qtbar.h - what the Qt sides of the track bar and the scroll bar share: a
// slider-like widget whose style geometry the control reads, kept per window.
#ifndef QUARN_PLATFORM_WIN_QT_QTBAR_H
#define QUARN_PLATFORM_WIN_QT_QTBAR_H

#include <QPointer>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWidget>

#include <cstdint>
#include <map>

#include "core/wncore.h"

namespace wn {

// Base (QSlider or QScrollBar) with its style options and the rectangles of
// its parts, as the style computes them for Control.
template <class Base, QStyle::ComplexControl Control>
class CtlSliderLike : public Base {
public:
    using Base::Base;
    QStyleOptionSlider option() const {
        QStyleOptionSlider o;
        this->initStyleOption(&o);
        return o;
    }
    QRect part(QStyle::SubControl sc) const {
        QStyleOptionSlider o = option();
        return this->style()->subControlRect(Control, &o, sc, this);
    }
};

// A control window's bar: the window's widget it lives in and the bar.
template <class Bar>
struct CtlBarWidget {
    QPointer<QWidget> container;
    QPointer<Bar> bar;
};

// The bars of type Bar, by window.
template <class Bar>
std::map<uintptr_t, CtlBarWidget<Bar>> &ctlBarWidgets() {
    static std::map<uintptr_t, CtlBarWidget<Bar>> map;
    return map;
}

// The window's bar, or null.
template <class Bar>
Bar *ctlBarOf(WnWindow window) {
    auto &map = ctlBarWidgets<Bar>();
    auto it = map.find((uintptr_t)window);
    return it == map.end() ? nullptr : it->second.bar.data();
}

// Deletes the window's bar and forgets it.
template <class Bar>
void ctlBarForget(WnWindow window) {
    auto &map = ctlBarWidgets<Bar>();
    auto it = map.find((uintptr_t)window);
    if (it == map.end()) return;
    delete it->second.bar.data();
    map.erase(it);
}

}   // namespace wn

#endif
