// The tree view's widget: a QTreeWidget holding the rows in view, one item
// per row, painted by a delegate from the layer's rows (the parts where
// the layer laid them out, the state bits it keeps); Qt's own selection,
// indentation and decoration are off. It takes no input: mouse events fall
// through to the window's widget, which turns them into messages for the
// control's procedure.
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <map>
#include <memory>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

// Shows a tree view's rows by keeping one item per row and letting a delegate draw each from
// shared row data. qtTreeSync finds or makes the window's tree, overwrites the TreeView it shares
// with the delegate, matches the item count to the rows and forces a layout and repaint. During
// painting the item's index picks the row. The per-window entry lasts until qtTreeForget.
const QColor kHighlight(0, 120, 215);
const QColor kDropHighlight(204, 232, 255);
const QColor kButtonFrame(128, 128, 128);

// Right and bottom are exclusive in WnRect, so the differences are the size: left 2 and right 11
// give a width of 9, and QRect::right() then answers 10, the last pixel inside.
QRect qrect(const WnRect &r, int dy) { return QRect(r.left, r.top + dy, r.right - r.left, r.bottom - r.top); }

class TreeRowDelegate : public QStyledItemDelegate {
public:
    TreeRowDelegate(QObject *parent, std::shared_ptr<TreeView> view) : QStyledItemDelegate(parent), view(std::move(view)) {}
    // The same object as TreeWidgets::view, so rows written there are what the next paint reads.
    std::shared_ptr<TreeView> view;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        return QSize(view->client.right, view->rowHeight);
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        int row = index.row();
        // qtTreeSync replaces the rows before it trims the items, so an item's index can briefly
        // lie past the last row.
        if (row < 0 || row >= (int)view->rows.size()) return;
        const TreeRowView &r = view->rows[(size_t)row];
        // The parts' rectangles hold the row's top as the layer laid it out.
        int dy = option.rect.top() - r.label.top;
        // Paired with restore() below, so that one row's bold font and pen do not carry over to
        // the next.
        painter->save();
        painter->fillRect(option.rect, Qt::white);
        if (r.button.right > r.button.left) {
            QRect b = qrect(r.button, dy);
            painter->fillRect(QRect(b.left(), b.top(), b.width(), 1), kButtonFrame);
            painter->fillRect(QRect(b.left(), b.bottom(), b.width(), 1), kButtonFrame);
            painter->fillRect(QRect(b.left(), b.top(), 1, b.height()), kButtonFrame);
            painter->fillRect(QRect(b.right(), b.top(), 1, b.height()), kButtonFrame);
            // For a 9 by 9 button at 0, 0 the centre is 4, 4 and each stroke covers pixels 2 to 6.
            // The horizontal stroke is always drawn (a minus); a collapsed row adds the vertical
            // one (a plus).
            int cy = b.top() + b.height() / 2, cx = b.left() + b.width() / 2;
            painter->fillRect(QRect(b.left() + 2, cy, b.width() - 4, 1), kButtonFrame);
            if (!r.expanded) painter->fillRect(QRect(cx, b.top() + 2, 1, b.height() - 4), kButtonFrame);
        }
        if (!r.image.empty() && r.imageWidth > 0 && r.imageHeight > 0) {
            // QImage wraps these pixels without copying them, four bytes each with no row padding,
            // so the row must stay unchanged until drawImage returns.
            QImage image((const uchar *)r.image.data(), r.imageWidth, r.imageHeight, r.imageWidth * 4, QImage::Format_RGB32);
            QRect at = qrect(r.icon, dy);
            // Centred vertically in the icon's rectangle: a 16-pixel image in a 20-pixel one
            // starts 2 pixels down.
            painter->drawImage(QPoint(at.left(), at.top() + (at.height() - r.imageHeight) / 2), image);
        }
        QRect label = qrect(r.label, dy);
        // The drop highlight wins over the selection when a row has both.
        if (r.highlighted || r.drop) painter->fillRect(label, r.drop ? kDropHighlight : kHighlight);
        QFont f = painter->font();
        f.setBold(r.bold);
        painter->setFont(f);
        // White text goes only on the selection colour; a cut row is grey unless it is selected
        // without a drop highlight, and the pale drop colour keeps dark text.
        painter->setPen(r.highlighted && !r.drop ? QColor(Qt::white) : r.cut ? QColor(128, 128, 128) : QColor(Qt::black));
        painter->drawText(label.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QString::fromUtf8(r.text.c_str(), (qsizetype)r.text.size()));
        painter->restore();
    }
};

// The tree is a child of the container and dies with it; the QPointers then read null, so deleting
// through them later does nothing.
struct TreeWidgets {
    QPointer<QWidget> container;
    QPointer<QTreeWidget> tree;
    // Assign through this pointer, never replace it: the delegate holds its own reference to the
    // same object and would go on painting the old rows.
    std::shared_ptr<TreeView> view = std::make_shared<TreeView>();
};
std::map<uintptr_t, TreeWidgets> &treeWidgets() {
    static std::map<uintptr_t, TreeWidgets> map;
    return map;
}

QFont treeFont() {
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(13);
    f.setStyleHint(QFont::Monospace);
    return f;
}

}   // namespace

void qtTreeSync(WnWindow window, const TreeView &view) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(window, &container, &disabled)) return;
    TreeWidgets &t = treeWidgets()[(uintptr_t)window];
    // A different container means the old tree has the wrong parent; deleting it nulls the
    // QPointer, so the block below builds a new one.
    if (t.container != container) {
        delete t.tree.data();
        t.container = container;
    }
    if (!t.tree) {
        auto *tree = new QTreeWidget(container);
        tree->setHeaderHidden(true);
        tree->setColumnCount(1);
        tree->setRootIsDecorated(false);
        tree->setIndentation(0);
        // Fits the delegate, whose size hint is the same for every row.
        tree->setUniformRowHeights(true);
        tree->setFrameShape(QFrame::NoFrame);
        tree->setSelectionMode(QAbstractItemView::NoSelection);
        tree->setFocusPolicy(Qt::NoFocus);
        tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tree->setAttribute(Qt::WA_TransparentForMouseEvents);
        tree->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
        tree->setFont(treeFont());
        // setItemDelegate takes no ownership; the tree as QObject parent deletes the delegate.
        tree->setItemDelegate(new TreeRowDelegate(tree, t.view));
        tree->show();
        t.tree = tree;
    }
    *t.view = view;
    QTreeWidget *tree = t.tree;
    while (tree->topLevelItemCount() > (int)view.rows.size()) delete tree->takeTopLevelItem(tree->topLevelItemCount() - 1);
    while (tree->topLevelItemCount() < (int)view.rows.size()) tree->addTopLevelItem(new QTreeWidgetItem(tree));
    // The delegate never draws these item texts; the visible text comes from the shared rows.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setText(0, QString::fromUtf8(view.rows[(size_t)i].text.c_str()));
    tree->setGeometry(qrect(view.client, 0));
    tree->setEnabled(!disabled);
    // The row height and width come from the shared view, whose changes Qt is not told about, so
    // the layout is forced.
    tree->doItemsLayout();
    // A change of state bits alone, such as expanded or highlighted, alters no item and would not
    // by itself cause a repaint.
    tree->viewport()->update();
}

// A window without an entry is ignored.
void qtTreeForget(WnWindow window) {
    auto it = treeWidgets().find((uintptr_t)window);
    if (it == treeWidgets().end()) return;
    delete it->second.tree.data();
    treeWidgets().erase(it);
}

}   // namespace wn
