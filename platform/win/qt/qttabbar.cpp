// The tab control's widgets: one QTabBar per row of tabs, each tab as wide
// and high as the layer laid it out, and a frame around the display area.
// They take no input: mouse events fall through to the window's widget,
// which turns them into messages for the control's procedure.
#include <QFrame>
#include <QPointer>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>

#include <map>
#include <vector>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

// A row of tabs of given sizes; a row without the selection shows none
// of its tabs selected.
class TabRowBar : public QTabBar {
public:
    using QTabBar::QTabBar;
    std::vector<int> widths;
    int height = 0;
    bool holdsSelection = false;

protected:
    QSize tabSizeHint(int index) const override {
        return QSize(index >= 0 && index < (int)widths.size() ? widths[(size_t)index] : 0, height);
    }
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
    void paintEvent(QPaintEvent *) override {
        QStylePainter painter(this);
        for (int i = 0; i < count(); ++i) {
            QStyleOptionTab option;
            initStyleOption(&option, i);
            if (!holdsSelection) option.state &= ~QStyle::State_Selected;
            painter.drawControl(QStyle::CE_TabBarTab, option);
        }
    }
};

struct TabWidgets {
    QPointer<QWidget> container;
    QPointer<QFrame> frame;
    std::vector<QPointer<TabRowBar>> rows;
};
std::map<uintptr_t, TabWidgets> &tabWidgets() {
    static std::map<uintptr_t, TabWidgets> map;
    return map;
}

QFont tabFont() {
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(13);
    f.setStyleHint(QFont::Monospace);
    return f;
}

QRect qrect(const WnRect &r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

void dropWidgets(TabWidgets &t) {
    for (auto &row : t.rows) delete row.data();
    t.rows.clear();
    delete t.frame.data();
}

}   // namespace

void qtTabSync(WnWindow window, const TabView &view) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(window, &container, &disabled)) return;
    TabWidgets &t = tabWidgets()[(uintptr_t)window];
    if (t.container != container) {
        dropWidgets(t);
        t.container = container;
    }
    if (!t.frame) {
        t.frame = new QFrame(container);
        t.frame->setFrameShape(QFrame::StyledPanel);
        t.frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        t.frame->show();
    }
    t.frame->setGeometry(qrect(view.display));
    t.frame->setEnabled(!disabled);
    while (t.rows.size() > view.rows.size()) {
        delete t.rows.back().data();
        t.rows.pop_back();
    }
    while (t.rows.size() < view.rows.size()) {
        auto *bar = new TabRowBar(container);
        bar->setFont(tabFont());
        bar->setDrawBase(false);
        bar->setExpanding(false);
        bar->setUsesScrollButtons(false);
        bar->setElideMode(Qt::ElideNone);
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setAttribute(Qt::WA_TransparentForMouseEvents);
        bar->show();
        t.rows.emplace_back(bar);
    }
    for (size_t r = 0; r < view.rows.size(); ++r) {
        TabRowBar *bar = t.rows[r];
        if (!bar) continue;
        const TabRowView &row = view.rows[r];
        QSignalBlocker quiet(bar);
        bar->widths = row.widths;
        bar->height = row.rect.bottom - row.rect.top;
        bar->holdsSelection = row.selected >= 0;
        while (bar->count() > (int)row.texts.size()) bar->removeTab(bar->count() - 1);
        for (size_t i = 0; i < row.texts.size(); ++i) {
            QString text = QString::fromUtf8(row.texts[i].c_str(), (qsizetype)row.texts[i].size());
            if ((int)i < bar->count()) bar->setTabText((int)i, text);
            else bar->addTab(text);
        }
        if (row.selected >= 0) bar->setCurrentIndex(row.selected);
        bar->setGeometry(qrect(row.rect));
        bar->setEnabled(!disabled);
        // The sizes may have changed with the same texts.
        bar->updateGeometry();
        bar->update();
    }
}

void qtTabForget(WnWindow window) {
    auto it = tabWidgets().find((uintptr_t)window);
    if (it == tabWidgets().end()) return;
    dropWidgets(it->second);
    tabWidgets().erase(it);
}

}   // namespace wn
