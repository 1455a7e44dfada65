// The list view's widget: a plain widget over the control's client area
// that paints the items in view from the layer's records (each part where
// the layer laid it out, the state bits it keeps). The items of the icon
// and list views lie anywhere on a grid, which no Qt item view lays out
// the same way, so the widget paints them itself. It takes no input: mouse
// events fall through to the window's widget, which turns them into
// messages for the control's procedure.
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

const QColor kHighlight(0, 120, 215);
const QColor kDropHighlight(204, 232, 255);
const QColor kCutText(128, 128, 128);

QRect qrect(const WnRect &r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

QColor rgb(uint32_t c) { return QColor((int)((c >> 16) & 0xFF), (int)((c >> 8) & 0xFF), (int)(c & 0xFF)); }

QFont listFont() {
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(13);
    f.setStyleHint(QFont::Monospace);
    return f;
}

// An image centred in a part, a cut item's image dimmed towards the
// background.
void drawImage(QPainter &p, const std::vector<uint32_t> &pixels, int w, int h, const WnRect &at, bool dim,
               uint32_t background) {
    if (pixels.empty() || w <= 0 || h <= 0) return;
    QImage image((const uchar *)pixels.data(), w, h, w * 4, QImage::Format_RGB32);
    QRect r = qrect(at);
    QPoint to(r.left() + (r.width() - w) / 2, r.top() + (r.height() - h) / 2);
    p.drawImage(to, image);
    if (dim) {
        QColor veil = rgb(background);
        veil.setAlpha(128);
        p.fillRect(QRect(to, QSize(w, h)), veil);
    }
}

class ListCanvas : public QWidget {
public:
    ListCanvas(QWidget *parent, std::shared_ptr<ListView> view) : QWidget(parent), view(std::move(view)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setFont(listFont());
    }
    std::shared_ptr<ListView> view;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), rgb(view->background));
        for (const ListItemView &item : view->items) {
            drawImage(p, item.stateImage, item.stateWidth, item.stateHeight, item.state, false, view->background);
            drawImage(p, item.image, item.imageWidth, item.imageHeight, item.icon, item.cut, view->background);
            QRect label = qrect(item.label);
            if (item.highlighted || item.drop) p.fillRect(label, item.drop ? kDropHighlight : kHighlight);
            p.setPen(item.highlighted && !item.drop ? QColor(Qt::white) : item.cut ? kCutText : QColor(Qt::black));
            int align = (view->centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine;
            QRect text = view->centred ? label : label.adjusted(2, 0, 0, 0);
            // A label wider than its cell (icon view) ends in an ellipsis
            // rather than running into its neighbours.
            const QString words = QString::fromUtf8(item.text.c_str(), (qsizetype)item.text.size());
            p.drawText(text, align, p.fontMetrics().elidedText(words, Qt::ElideRight, text.width()));
            if (item.focused) {
                QPen pen(item.highlighted ? QColor(Qt::white) : QColor(Qt::black));
                pen.setStyle(Qt::DotLine);
                p.setPen(pen);
                p.setBrush(Qt::NoBrush);
                p.drawRect(label.adjusted(0, 0, -1, -1));
            }
        }
    }
};

struct ListWidgets {
    QPointer<QWidget> container;
    QPointer<ListCanvas> canvas;
    std::shared_ptr<ListView> view = std::make_shared<ListView>();
};
std::map<uintptr_t, ListWidgets> &listWidgets() {
    static std::map<uintptr_t, ListWidgets> map;
    return map;
}

}   // namespace

void qtListSync(WnWindow window, const ListView &view) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(window, &container, &disabled)) return;
    ListWidgets &l = listWidgets()[(uintptr_t)window];
    if (l.container != container) {
        delete l.canvas.data();
        l.container = container;
    }
    if (!l.canvas) {
        l.canvas = new ListCanvas(container, l.view);
        l.canvas->show();
    }
    *l.view = view;
    l.canvas->setGeometry(qrect(view.client));
    l.canvas->setEnabled(!disabled);
    l.canvas->update();
}

void qtListForget(WnWindow window) {
    auto it = listWidgets().find((uintptr_t)window);
    if (it == listWidgets().end()) return;
    delete it->second.canvas.data();
    listWidgets().erase(it);
}

}   // namespace wn
