// Menu bars on the Qt side: a window's bar is a frameless widget of its own
// laid over the bar's room above the window's client area (the window's
// widget is its client area alone, so the client geometry stays exactly
// the layer's). It paints the items where the layer laid them out and
// hands a press over an item to the window as WM_NCLBUTTONDOWN through
// its queue; the bar's loop (menu/track.cpp) does the rest.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <map>

#include "core/wncore.h"
#include "menu/menuint.h"
#include "qt/qtmenu.h"

namespace wn {
namespace {

QColor colour(uint32_t rgb) { return QColor::fromRgb(rgb & 0xFFFFFF); }

class BarWidget : public QWidget {
public:
    explicit BarWidget(uintptr_t w)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), window(w) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
    }
    uintptr_t window;

protected:
    void paintEvent(QPaintEvent *) override {
        menu::BarView v;
        if (!menu::barView(window, v)) return;
        QPainter p(this);
        p.fillRect(rect(), colour(sysColour(WN_COLOR_BTNFACE)));
        for (size_t k = 0; k < v.items.size(); ++k) {
            const menu::BarItem &b = v.items[k];
            if (b.item.type & WN_MFT_SEPARATOR) continue;
            QRect r(b.rect.left - v.area.left, b.rect.top - v.area.top, b.rect.right - b.rect.left, b.rect.bottom - b.rect.top);
            bool grayed = (b.item.state & (WN_MF_GRAYED | WN_MF_DISABLED)) != 0;
            if ((int)k == v.hot) p.fillRect(r, colour(0xC0D8F0));
            p.setPen(grayed ? QColor(0x80, 0x80, 0x80) : QColor(0, 0, 0));
            QString text = QString::fromUtf8(b.item.text.c_str());
            text = text.section(QLatin1Char('\t'), 0, 0);
            p.drawText(r, Qt::AlignCenter | Qt::TextShowMnemonic, text);
        }
    }
    void mousePressEvent(QMouseEvent *e) override {
        if (e->button() != Qt::LeftButton) return;
        QPoint g = e->globalPosition().toPoint();
        // The layer decides what lies there (WM_NCHITTEST answers the bar).
        WnPostMessage((WnWindow)window, WN_WM_NCLBUTTONDOWN, WN_HTMENU, WN_MAKELPARAM(g.x(), g.y()));
    }

};

std::map<uintptr_t, QPointer<BarWidget>> &widgets() {
    static std::map<uintptr_t, QPointer<BarWidget>> w;
    return w;
}

void drop(uintptr_t window) {
    auto it = widgets().find(window);
    if (it == widgets().end()) return;
    delete it->second.data();
    widgets().erase(it);
}

void show(uintptr_t window) {
    menu::BarView v;
    if (!menu::barView(window, v)) {
        drop(window);
        return;
    }
    WnRect outer{};
    if (!WnGetWindowRect((WnWindow)window, &outer)) {
        drop(window);
        return;
    }
    QPointer<BarWidget> &w = widgets()[window];
    if (!w) w = new BarWidget(window);
    // The bar's room is laid out relative to the window's outer corner.
    QRect area(outer.left + v.area.left, outer.top + v.area.top, v.area.right - v.area.left, v.area.bottom - v.area.top);
    if (w->geometry() != area) w->setGeometry(area);
    if (w->isVisible() != v.visible) w->setVisible(v.visible);
    w->update();
}

bool click(uintptr_t window, int x, int y) {
    auto it = widgets().find(window);
    if (it == widgets().end() || !it->second || !it->second->isVisible()) return false;
    BarWidget *w = it->second;
    QPointF global(x, y), local = w->mapFromGlobal(global);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    return true;
}

}   // namespace

void installQtMenuBars() {
    menu::BarBackend b;
    b.show = show;
    b.drop = drop;
    b.click = click;
    menu::setBarBackend(b);
}

}   // namespace wn
