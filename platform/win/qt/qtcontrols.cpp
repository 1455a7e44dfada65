// The controls' widgets: a QLabel, a button, a QLineEdit or QPlainTextEdit,
// a QListWidget or a QComboBox inside the window's widget, covering it.
// Input the widget receives from Qt goes to the window's widget, which
// turns it into messages; the control's procedure replays the messages
// into the widget here (only then does the widget see them), and what the
// widget did is read back for the control's notifications.
#include <algorithm>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <climits>
#include <map>
#include <memory>

#include "core/wncore.h"
#include "ctl/ctlint.h"
#include "qt/qtfit.h"

namespace wn {
namespace {

// Keeps a Qt widget for each control window in step with its CtlState record and lets Qt work out
// what input does to it. Sync, replay, drop and item-rectangle calls go through ensure, which
// builds the widget if needed and mirrors the record into it. Real input is diverted by a
// Forwarder to the window's widget and comes back as a message through qtControlReplay. The widget
// then gets the event, report collects what it did in sink, and readBack copies the result into
// the record. All controls share sink and replaying.
std::vector<int> *sink = nullptr;   // what the widget does while a replay runs
// A count, not a flag, because one replay can start inside another. Above zero, the Forwarder lets
// events through to the control's widget.
int replaying = 0;

// Without a sink the event is dropped, so signals raised outside a replay notify nobody.
void report(int event) {
    if (sink) sink->push_back(event);
}

class CtlCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Set once the list is down and cleared when it closes. Key routing, mouse replay and readBack
    // go by this flag.
    bool shown = false;
    void showPopup() override {
        QComboBox::showPopup();
        shown = true;
        report(kCtlDropped);
    }
    void hidePopup() override {
        QComboBox::hidePopup();
        // Qt may call hidePopup with no list open; the flag limits the report to a real closing.
        if (shown) report(kCtlClosed);
        shown = false;
    }
};

// A check box or radio button reacts on its whole rectangle, as the
// classic ones do (Qt's only on the indicator and the label).
template <class Button> class CtlWholeButton : public Button {
public:
    using Button::Button;

protected:
    bool hitButton(const QPoint &pos) const override { return this->rect().contains(pos); }
};

// Where a control's widget sits in its window's widget: over all of it,
// except that a closed drop-down combo box shows only its selection field
// at the top, however high its window was made (the rest is its list's).
QRect controlGeometry(QWidget *w, QWidget *container) {
    QRect r = container->rect();
    auto *combo = qobject_cast<QComboBox *>(w);
    // A combo box window 200 pixels high with a size hint of 24 gets a widget 24 high; a window
    // lower than the hint keeps its own height.
    if (combo) r.setHeight(std::min(r.height(), combo->sizeHint().height()));
    return r;
}

// Sends the input Qt gives a control's widget (or its parts) to the
// window's widget, unless the control's procedure replays it.
class Forwarder : public QObject {
public:
    // One Forwarder is made for each control widget and is its child, so it is deleted with the
    // widget and Qt then drops its filters. It watches the window's widget, the control's widget
    // and the parts inside that.
    Forwarder(QWidget *container, QObject *parent) : QObject(parent), container(container) {}
    QPointer<QWidget> container;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        bool input = e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
                     e->type() == QEvent::MouseButtonDblClick || e->type() == QEvent::MouseMove ||
                     e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
        if (watched == container) {
            // The control's widget has no layout to follow its container, so a resize of the
            // container is passed on here.
            if (e->type() == QEvent::Resize)
                if (auto *w = qobject_cast<QWidget *>(parent())) w->setGeometry(controlGeometry(w, container));
            // What the widget leaves of a replayed event must not come back
            // as new input.
            return replaying && input;
        }
        // Returning false lets the event continue: during a replay it reaches the control's widget
        // as meant, and other events, such as painting, pass at any time.
        if (replaying || !container || !input) return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(e);
            auto *from = qobject_cast<QWidget *>(watched);
            if (!from) return false;
            // Each part has its own origin, so the position goes by way of the screen: a click at
            // (2, 3) in a part placed at (5, 1) arrives as (7, 4).
            QPointF at = container->mapFromGlobal(from->mapToGlobal(me->position()));
            QMouseEvent copy(me->type(), at, me->globalPosition(), me->button(), me->buttons(), me->modifiers());
            QCoreApplication::sendEvent(container, &copy);
            // Stops the original event; otherwise the widget would react now and again when the
            // message is replayed.
            return true;
        }
        case QEvent::KeyPress: case QEvent::KeyRelease: {
            auto *ke = static_cast<QKeyEvent *>(e);
            QKeyEvent copy(ke->type(), ke->key(), ke->modifiers(), ke->text(), ke->isAutoRepeat(), (ushort)ke->count());
            QCoreApplication::sendEvent(container, &copy);
            return true;
        }
        default: return false;
        }
    }
};

// What is kept for one control window. The QPointers become null when Qt deletes a widget along
// with its parent, which is how ensure notices that a new one is needed.
struct Ctl {
    QPointer<QWidget> container, widget;
    // The shapeOf value the widget was built for; -1 matches no shape and goes with having no
    // widget.
    int shape = -1;
    QPointer<QWidget> pressed;   // where the last press went
    // A bitmap static's pixels the label shows (the record's copy; none
    // while the label shows text or nothing).
    std::shared_ptr<const std::vector<uint32_t>> shownImage;
};
// References into a std::map stay good while entries for other windows come and go.
// qtControlReplay relies on this when it holds a Ctl across event handling.
std::map<uintptr_t, Ctl> &ctls() {
    static std::map<uintptr_t, Ctl> map;
    return map;
}

// The widget a record needs (a change of it means a new widget).
int shapeOf(const CtlState &st) {
    // The numbers matter only by being different where the widget must differ. A combo box adds
    // its low two style bits, so bits of 3 give 43.
    switch (st.kind) {
    case CtlKind::Static: return 0;
    case CtlKind::Button: {
        int type = (int)(st.style & WN_BS_TYPEMASK);
        if (type == WN_BS_GROUPBOX) return 10;
        // A push-like check box or radio button: a checkable push button.
        if ((st.style & WN_BS_PUSHLIKE) && type >= WN_BS_CHECKBOX && type <= WN_BS_AUTORADIOBUTTON) return 14;
        // WN_BS_RADIOBUTTON lies between WN_BS_CHECKBOX and WN_BS_AUTO3STATE, so radio buttons
        // have to be picked out before the range test for check boxes.
        if (type == WN_BS_RADIOBUTTON || type == WN_BS_AUTORADIOBUTTON) return 11;
        if (type >= WN_BS_CHECKBOX && type <= WN_BS_AUTO3STATE) return 12;
        return 13;
    }
    case CtlKind::Edit: return (st.style & WN_ES_MULTILINE) ? 20 : 21;
    case CtlKind::ListBox: return 30;
    case CtlKind::ComboBox: return 40 + (int)(st.style & 3);
    }
    return 0;
}

// The same family and pixel size as the fixed font in qtbackend.cpp. Change both together, or text
// in controls no longer matches text drawn on surfaces.
QFont controlFont() {
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(13);
    f.setStyleHint(QFont::Monospace);
    return f;
}

// Passing the length keeps text after an embedded zero byte, which a plain C string would cut off.
QString qs(const std::string &s) { return QString::fromUtf8(s.c_str(), (qsizetype)s.size()); }
std::string us(const QString &s) { return s.toUtf8().toStdString(); }

// Multi-line edits: classic text breaks lines with "\r\n", the widget's
// with "\n"; positions convert accordingly.
QString toWidgetText(const std::string &text) { return qs(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }
std::string fromWidgetText(const QString &text) {
    QString t = text;
    return us(t.replace(QChar('\n'), QStringLiteral("\r\n")));
}
// Takes one off for each "\r\n" that starts before pos. In "ab\r\ncd", position 4 (before c)
// becomes 3, and position 3, between the two characters, becomes 2, the end of the line.
int toWidgetPos(const QString &classic, int pos) {
    int r = pos;
    for (int i = 0; i + 1 < classic.size() && i < pos; ++i)
        if (classic[i] == '\r' && classic[i + 1] == '\n') --r;
    return std::max(0, r);
}
// The way back adds one for each break before pos: in "ab\ncd", position 3 becomes 4.
int fromWidgetPos(const QString &widgetText, int pos) {
    int r = pos;
    for (int i = 0; i < widgetText.size() && i < pos; ++i)
        if (widgetText[i] == '\n') ++r;
    return r;
}

// Makes the widget for the record's kind and connects its signals to report. Text, selection and
// checks are left to mirror. Style bits read only here, such as those for line wrapping, count
// again only when the widget is rebuilt.
QWidget *build(uintptr_t h, const CtlState &st, QWidget *container) {
    QWidget *w = nullptr;
    switch (st.kind) {
    case CtlKind::Static: w = new QLabel(container); break;
    case CtlKind::Button: {
        int shape = shapeOf(st);
        if (shape == 10) {
            w = new QGroupBox(container);
            break;
        }
        QAbstractButton *b;
        if (shape == 11) {
            auto *r = new CtlWholeButton<QRadioButton>(container);
            // With Qt's own exclusivity a click would uncheck the neighbouring radio buttons,
            // while here each button's check comes from its record.
            r->setAutoExclusive(false);
            b = r;
        } else if (shape == 12) {
            b = new CtlWholeButton<QCheckBox>(container);
        } else {
            b = new QPushButton(container);
            // Checked, it is drawn down; the record decides the check.
            b->setCheckable(shape == 14);
        }
        // clicked comes from user action, not from setChecked or setDown, so mirroring a record
        // raises no click.
        QObject::connect(b, &QAbstractButton::clicked, [] { report(kCtlClicked); });
        w = b;
        break;
    }
    case CtlKind::Edit:
        if (st.style & WN_ES_MULTILINE) {
            auto *e = new QPlainTextEdit(container);
            e->setFrameShape(QFrame::NoFrame);
            e->setLineWrapMode((st.style & (WN_ES_AUTOHSCROLL | WN_WS_HSCROLL)) ? QPlainTextEdit::NoWrap
                                                                                : QPlainTextEdit::WidgetWidth);
            w = e;
        } else {
            auto *e = new QLineEdit(container);
            e->setFrame(false);
            // QLineEdit otherwise stops at 32767 characters and would cut longer text from the
            // record.
            e->setMaxLength(INT_MAX);
            w = e;
        }
        break;
    case CtlKind::ListBox: {
        auto *l = new QListWidget(container);
        l->setFrameShape(QFrame::NoFrame);
        l->setUniformItemSizes(true);
        l->setVerticalScrollBarPolicy((st.style & WN_WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        w = l;
        break;
    }
    case CtlKind::ComboBox: {
        auto *c = new CtlCombo(container);
        if ((st.style & 3) != WN_CBS_DROPDOWNLIST) {
            c->setEditable(true);
            // Items and text come from the record, so Return must not add the typed text as an
            // item, nor may a completer extend what was typed.
            c->setInsertPolicy(QComboBox::NoInsert);
            c->setCompleter(nullptr);
            c->lineEdit()->setFrame(false);
            // textEdited is emitted for editing through the widget and not for setText, so writing
            // the record's text is not taken for typing.
            QObject::connect(c->lineEdit(), &QLineEdit::textEdited, [] { report(kCtlTextEdited); });
        }
        QObject::connect(c, qOverload<int>(&QComboBox::activated), [] { report(kCtlActivated); });
        w = c;
        break;
    }
    }
    w->setFont(controlFont());
    // Keyboard focus stays with the window's widget, which turns keys into messages. This widget
    // gets its keys by replay.
    w->setFocusPolicy(Qt::NoFocus);
    w->setGeometry(controlGeometry(w, container));
    auto *forward = new Forwarder(container, w);
    container->installEventFilter(forward);
    w->installEventFilter(forward);
    // Scroll areas receive the mouse on their viewport and an editable combo box on its line edit,
    // so a filter on the outer widget alone would miss that input.
    for (QWidget *part : w->findChildren<QWidget *>()) {
        part->installEventFilter(forward);
        part->setFocusPolicy(Qt::NoFocus);
    }
    w->show();
    (void)h;
    return w;
}

// The colours the parent gave with WM_CTLCOLORSTATIC: the background
// brush's colour fills the widget (the window colour, or an edit's base),
// the text colour is its text's; without them the widget keeps Qt's.
void mirrorColours(QWidget *w, const CtlState &st) {
    if (!st.coloured) {
        // The palette is reset only if one was set before, so plain controls are not restyled at
        // each sync.
        if (w->testAttribute(Qt::WA_SetPalette)) {
            w->setPalette(QPalette());
            w->setAutoFillBackground(false);
        }
        return;
    }
    QPalette p = w->palette();
    QColor background = QColor::fromRgb(st.background), text = QColor::fromRgb(st.foreground);
    // The disabled and inactive groups get the same colours, so the parent's choice also holds
    // when Qt would use greyed ones.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::Base, background);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
    }
    w->setPalette(p);
    w->setAutoFillBackground(!st.transparent);
}

// A bitmap static's picture: the record's pixels, opaque.
QPixmap pictureOf(const CtlState &st) {
    // Needs imagePixels to hold exactly width times height values, which mirror checks before
    // calling.
    QImage image(st.imageWidth, st.imageHeight, QImage::Format_RGB32);
    if (image.isNull()) return QPixmap();
    for (int y = 0; y < st.imageHeight; ++y) {
        auto *row = (uint32_t *)image.scanLine(y);
        // The rows of the record follow each other without gaps: in an image 10 wide, pixel (2, 1)
        // is at index 12.
        const uint32_t *from = st.imagePixels->data() + (size_t)y * st.imageWidth;
        for (int x = 0; x < st.imageWidth; ++x) row[x] = 0xFF000000u | from[x];
    }
    return QPixmap::fromImage(image);
}

// Writes the record into the widget. Signals are blocked where setters would emit them, and text
// and items are compared first, because writing them again would disturb the cursor, undo history
// or scroll position.
void mirror(Ctl &c, const CtlState &st, bool disabled) {
    QWidget *w = c.widget;
    w->setEnabled(!disabled);
    mirrorColours(w, st);
    switch (st.kind) {
    case CtlKind::Static: {
        auto *l = static_cast<QLabel *>(w);
        if ((st.style & WN_SS_TYPEMASK) == WN_SS_BITMAP) {
            // The picture at the top-left corner or centred; the label's
            // background is the parent's colour as for text. Converted
            // again only when the record holds another copy.
            bool has = st.imagePixels && st.imageWidth > 0 && st.imageHeight > 0 &&
                       st.imagePixels->size() == (size_t)st.imageWidth * st.imageHeight;
            if (!has) {
                if (c.shownImage || !l->text().isEmpty() || !l->pixmap().isNull()) l->clear();
                c.shownImage.reset();
            } else if (c.shownImage != st.imagePixels || l->pixmap().isNull()) {
                l->setPixmap(pictureOf(st));
                // Holding the pointer also keeps this copy alive, so a later copy cannot get the
                // same address and be mistaken for the one shown.
                c.shownImage = st.imagePixels;
            }
            l->setAlignment((st.style & WN_SS_CENTERIMAGE) ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignTop));
            break;
        }
        c.shownImage.reset();
        l->setText(qs(st.text));
        int a = (int)(st.style & 3);
        l->setAlignment((a == WN_SS_CENTER ? Qt::AlignHCenter : a == WN_SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        break;
    }
    case CtlKind::Button: {
        if (auto *g = qobject_cast<QGroupBox *>(w)) {
            g->setTitle(qs(st.text));
            break;
        }
        auto *b = static_cast<QAbstractButton *>(w);
        QSignalBlocker block(b);
        // The picture BM_SETIMAGE gave, at its own size; with BS_BITMAP in
        // place of the text. Converted again only for another copy.
        bool picture = st.imagePixels && st.imageWidth > 0 && st.imageHeight > 0 &&
                       st.imagePixels->size() == (size_t)st.imageWidth * st.imageHeight;
        if (!picture) {
            if (c.shownImage || !b->icon().isNull()) b->setIcon(QIcon());
            c.shownImage.reset();
        } else if (c.shownImage != st.imagePixels || b->icon().isNull()) {
            b->setIcon(QIcon(pictureOf(st)));
            b->setIconSize(QSize(st.imageWidth, st.imageHeight));
            c.shownImage = st.imagePixels;
        }
        b->setText((st.style & WN_BS_BITMAP) ? QString() : qs(st.text));
        if (auto *c = qobject_cast<QCheckBox *>(b)) {
            int type = (int)(st.style & WN_BS_TYPEMASK);
            c->setTristate(type == WN_BS_3STATE || type == WN_BS_AUTO3STATE);
            // The record's check is 0 for unchecked and 2 for the third state; any other value
            // shows as checked.
            c->setCheckState(st.check == 2 ? Qt::PartiallyChecked : st.check ? Qt::Checked : Qt::Unchecked);
        } else if (auto *r = qobject_cast<QRadioButton *>(b)) {
            r->setChecked(st.check != 0);
        } else if (auto *p = qobject_cast<QPushButton *>(b)) {
            p->setDefault((st.style & WN_BS_TYPEMASK) == WN_BS_DEFPUSHBUTTON);
            if (p->isCheckable()) p->setChecked(st.check != 0);
        }
        // readBack stored pushed after a replayed press, so writing it here keeps the button down
        // until its release is replayed.
        b->setDown(st.pushed);
        break;
    }
    case CtlKind::Edit: {
        QSignalBlocker block(w);
        // The record may hold the ends in either order; the widget gets them from low to high,
        // which puts the cursor at the high end.
        int a = std::min(st.selStart, st.selEnd), b = std::max(st.selStart, st.selEnd);
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            if (e->text() != qs(st.text)) e->setText(qs(st.text));
            e->setReadOnly(st.style & WN_ES_READONLY);
            e->setEchoMode((st.style & WN_ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
            int align = (int)(st.style & 3);
            e->setAlignment(align == WN_ES_CENTER ? Qt::AlignHCenter : align == WN_ES_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
            if (a == b) e->setCursorPosition(a);
            else e->setSelection(a, b - a);
        } else {
            auto *p = static_cast<QPlainTextEdit *>(w);
            QString text = toWidgetText(st.text);
            if (p->toPlainText() != text) p->setPlainText(text);
            p->setReadOnly(st.style & WN_ES_READONLY);
            QString classic = qs(st.text);
            QTextCursor c = p->textCursor();
            // Positions are converted to single-character line breaks and capped at the text's
            // length, since QTextCursor refuses ones out of range. The first call sets the anchor,
            // the second stretches the selection from it.
            c.setPosition(std::min(toWidgetPos(classic, a), (int)text.size()));
            c.setPosition(std::min(toWidgetPos(classic, b), (int)text.size()), QTextCursor::KeepAnchor);
            p->setTextCursor(c);
        }
        break;
    }
    case CtlKind::ListBox: {
        auto *l = static_cast<QListWidget *>(w);
        QSignalBlocker block(l);
        // The selection model is an object of its own, and blocking the list does not silence it.
        QSignalBlocker blockSel(l->selectionModel());
        // The list is refilled only if the count or some text differs, as clearing it would lose
        // the scroll position.
        bool same = l->count() == (int)st.items.size();
        for (int i = 0; same && i < l->count(); ++i) same = l->item(i)->text() == qs(st.items[(size_t)i].text);
        if (!same) {
            l->clear();
            for (const CtlItem &i : st.items) l->addItem(qs(i.text));
        }
        bool multi = st.style & (WN_LBS_MULTIPLESEL | WN_LBS_EXTENDEDSEL);
        l->setSelectionMode((st.style & WN_LBS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                            : (st.style & WN_LBS_EXTENDEDSEL) ? QAbstractItemView::ExtendedSelection
                                                               : QAbstractItemView::SingleSelection);
        // NoUpdate moves the current row without touching the selection, which the loop below
        // sets. A caret of 7 in a list of five rows becomes row 4, and a current item of -1
        // becomes row 0, though no row is then selected. Clamping needs at least one row, hence
        // the count test.
        if (l->count()) l->setCurrentRow(std::clamp(multi ? st.caret : std::max(st.current, 0), 0, l->count() - 1),
                                         QItemSelectionModel::NoUpdate);
        for (int i = 0; i < l->count(); ++i)
            l->item(i)->setSelected(multi ? st.items[(size_t)i].selected : i == st.current);
        break;
    }
    case CtlKind::ComboBox: {
        auto *c = static_cast<CtlCombo *>(w);
        QSignalBlocker block(c);
        bool same = c->count() == (int)st.items.size();
        for (int i = 0; same && i < c->count(); ++i) same = c->itemText(i) == qs(st.items[(size_t)i].text);
        if (!same) {
            c->clear();
            for (const CtlItem &i : st.items) c->addItem(qs(i.text));
        }
        // Comes before the text: changing the index of an editable box rewrites its line edit, and
        // the record's text has to win.
        c->setCurrentIndex(st.current);
        if (c->isEditable() && c->lineEdit()->text() != qs(st.text)) c->lineEdit()->setText(qs(st.text));
        break;
    }
    }
}

// The reverse of mirror, run after a replay. A button's check is not read, because the record
// decides it; only its pressed state comes back.
void readBack(QWidget *w, CtlState &st) {
    switch (st.kind) {
    case CtlKind::Static: break;
    case CtlKind::Button:
        if (auto *b = qobject_cast<QAbstractButton *>(w)) st.pushed = b->isDown();
        break;
    case CtlKind::Edit:
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            st.text = us(e->text());
            if (e->hasSelectedText()) st.selStart = e->selectionStart(), st.selEnd = e->selectionEnd();
            else st.selStart = st.selEnd = e->cursorPosition();
        } else {
            auto *p = static_cast<QPlainTextEdit *>(w);
            QString text = p->toPlainText();
            st.text = fromWidgetText(text);
            QTextCursor c = p->textCursor();
            st.selStart = fromWidgetPos(text, c.selectionStart()), st.selEnd = fromWidgetPos(text, c.selectionEnd());
        }
        break;
    case CtlKind::ListBox: {
        auto *l = static_cast<QListWidget *>(w);
        bool multi = st.style & (WN_LBS_MULTIPLESEL | WN_LBS_EXTENDEDSEL);
        // Multiple-selection lists mark their items and leave current at -1. Other lists mark none
        // and take the first selected row as current, or keep -1 when there is none.
        st.current = -1;
        for (int i = 0; i < l->count() && i < (int)st.items.size(); ++i) {
            bool sel = l->item(i)->isSelected();
            st.items[(size_t)i].selected = multi && sel;
            if (sel && !multi && st.current < 0) st.current = i;
        }
        // currentRow is -1 in an empty list; the caret does not go below 0.
        st.caret = std::max(0, l->currentRow());
        break;
    }
    case CtlKind::ComboBox: {
        auto *c = static_cast<CtlCombo *>(w);
        st.current = c->currentIndex();
        st.dropped = c->shown;
        if (c->isEditable()) {
            st.text = us(c->lineEdit()->text());
            QLineEdit *e = c->lineEdit();
            if (e->hasSelectedText()) st.selStart = e->selectionStart(), st.selEnd = e->selectionEnd();
            else st.selStart = st.selEnd = e->cursorPosition();
        } else {
            // Without a line edit the text is that of the chosen item, or empty when nothing is
            // chosen.
            st.text = st.current >= 0 && st.current < (int)st.items.size() ? st.items[(size_t)st.current].text : "";
        }
        break;
    }
    }
}

// The control's widget, built or rebuilt as the record needs.
QWidget *ensure(WnWindow h, const CtlState &st) {
    QWidget *container = nullptr;
    bool disabled = false;
    if (!controlContainer(h, &container, &disabled)) return nullptr;
    Ctl &c = ctls()[(uintptr_t)h];
    // ==== owner-drawn buttons: no widget; the window's own surface, which
    // its parent draws on WM_DRAWITEM, is what shows.
    if (st.kind == CtlKind::Button && (st.style & WN_BS_TYPEMASK) == WN_BS_OWNERDRAW) {
        // A button whose style became owner-drawn loses the widget it had; if there was none,
        // deleting null does nothing.
        delete c.widget.data();
        c.widget = nullptr;
        c.shape = -1;
        return nullptr;
    }
    // ==== end of owner-drawn buttons
    int shape = shapeOf(st);
    // A new widget is needed when the old one went with its parent, when the window has another
    // container, or when the style calls for another shape: adding WN_ES_MULTILINE to an edit
    // changes 21 to 20.
    if (!c.widget || c.container != container || c.shape != shape) {
        delete c.widget.data();
        c.container = container;
        c.shape = shape;
        c.widget = build((uintptr_t)h, st, container);
        // The new widget shows no picture, so the remembered copy no longer describes it.
        c.shownImage.reset();
    }
    mirror(c, st, disabled);
    return c.widget;
}

// Letters and digits give 0 as well; replayKey skips such keys, and their text comes with WM_CHAR.
int qtKeyOf(uint32_t vk) {
    switch (vk) {
    case WN_VK_BACK: return Qt::Key_Backspace;
    case WN_VK_TAB: return Qt::Key_Tab;
    case WN_VK_RETURN: return Qt::Key_Return;
    case WN_VK_ESCAPE: return Qt::Key_Escape;
    case WN_VK_SPACE: return Qt::Key_Space;
    case WN_VK_PRIOR: return Qt::Key_PageUp;
    case WN_VK_NEXT: return Qt::Key_PageDown;
    case WN_VK_END: return Qt::Key_End;
    case WN_VK_HOME: return Qt::Key_Home;
    case WN_VK_LEFT: return Qt::Key_Left;
    case WN_VK_UP: return Qt::Key_Up;
    case WN_VK_RIGHT: return Qt::Key_Right;
    case WN_VK_DOWN: return Qt::Key_Down;
    case WN_VK_DELETE: return Qt::Key_Delete;
    case WN_VK_F4: return Qt::Key_F4;
    default: return 0;
    }
}

// Reads the core's key state, because the replayed messages do not carry all modifiers themselves.
Qt::KeyboardModifiers modifiers() {
    Qt::KeyboardModifiers m;
    if (keyDown(WN_VK_SHIFT)) m |= Qt::ShiftModifier;
    if (keyDown(WN_VK_CONTROL)) m |= Qt::ControlModifier;
    if (keyDown(WN_VK_MENU)) m |= Qt::AltModifier;
    return m;
}

// The event is sent, not posted, so the widget has reacted when this returns and readBack sees the
// result.
void sendKey(QWidget *target, QEvent::Type type, int key, const QString &text, Qt::KeyboardModifiers mods) {
    QKeyEvent e(type, key, mods, text);
    QCoreApplication::sendEvent(target, &e);
}

// Keys go to the part of the control that takes them.
QWidget *keyTarget(QWidget *w) {
    // CtlCombo has no Q_OBJECT of its own, so qobject_cast cannot be used to recognise it.
    if (auto *c = dynamic_cast<CtlCombo *>(w)) {
        if (c->shown) return c->view();
        return c->isEditable() ? static_cast<QWidget *>(c->lineEdit()) : c;
    }
    return w;
}

// Replays one key message. Text is entered from WM_CHAR alone, and key messages are sent on
// without text, so a key that produces both is not typed twice.
void replayKey(QWidget *w, uint32_t m, WnWParam wp) {
    QWidget *target = keyTarget(w);
    auto *combo = dynamic_cast<CtlCombo *>(w);
    if (m == WN_WM_CHAR) {
        uint32_t ch = (uint32_t)wp;
        if (combo && combo->shown) return;
        // Backspace is replayed from its character. Its key message is skipped further down, or
        // each press would delete twice.
        if (ch == 0x08) {
            sendKey(target, QEvent::KeyPress, Qt::Key_Backspace, QString(), Qt::NoModifier);
        } else if (ch == 0x0D) {
            if (qobject_cast<QPlainTextEdit *>(w)) sendKey(target, QEvent::KeyPress, Qt::Key_Return, QStringLiteral("\r"), Qt::NoModifier);
        } else if (ch >= 0x20 && !(ch == 0x20 && qobject_cast<QListWidget *>(w))) {
            // Lower-case letters take the key code of the upper-case one: 'a' is 97, and 97 - 32 =
            // 65 is Qt::Key_A, while the text keeps the real character. A list box gets no space
            // from here, since the key message already brings it one.
            int key = (ch >= 'a' && ch <= 'z') ? (int)(ch - 32) : (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ? (int)ch
                                                                                                                  : (int)Qt::Key_unknown;
            sendKey(target, QEvent::KeyPress, key, QString(QChar((char16_t)ch)), Qt::NoModifier);
        }
        return;
    }
    int key = qtKeyOf((uint32_t)wp);
    if (!key || key == Qt::Key_Backspace) return;
    if (combo && combo->shown && m == WN_WM_KEYDOWN) {
        // The dropped list: the choice moves with the list's current item;
        // Return takes it, Escape drops it.
        if (key == Qt::Key_Return) {
            // The row is read while the list is still open and applied after it closes, so the
            // closing is reported ahead of the choice. Row -1 closes the list without choosing.
            int row = combo->view()->currentIndex().row();
            combo->hidePopup();
            if (row >= 0) {
                combo->setCurrentIndex(row);
                // setCurrentIndex does not emit activated, so the choice is reported by hand.
                report(kCtlActivated);
            }
        } else if (key == Qt::Key_Escape || key == Qt::Key_F4) {
            combo->hidePopup();
        } else {
            sendKey(target, QEvent::KeyPress, key, QString(), modifiers());
            int row = combo->view()->currentIndex().row();
            // The field follows the list's current item at once, but no choice is reported until
            // Return or a click takes it.
            if (row >= 0 && row != combo->currentIndex()) combo->setCurrentIndex(row);
        }
        return;
    }
    if (combo && (key == Qt::Key_Up || key == Qt::Key_Down) && m == WN_WM_KEYDOWN && !(modifiers() & Qt::AltModifier)) {
        target = combo;   // arrows move the selection, editable or not
    }
    sendKey(target, m == WN_WM_KEYUP ? QEvent::KeyRelease : QEvent::KeyPress, key, QString(), modifiers());
}

// Replays a mouse message whose position is relative to the window's widget. Positions go by way
// of the screen, because the dropped list is a window of its own.
void replayMouse(Ctl &c, uint32_t m, WnWParam wp, WnLParam lp) {
    QWidget *w = c.widget;
    QPoint at(WN_GET_X_LPARAM(lp), WN_GET_Y_LPARAM(lp));
    QPoint global = c.container->mapToGlobal(at);
    auto *combo = dynamic_cast<CtlCombo *>(w);
    if (combo && combo->shown) {
        // The dropped list lies outside the control: a press moves the
        // choice, a release over an item takes it; a press on the control
        // itself closes the list.
        if (combo->rect().contains(combo->mapFromGlobal(global))) {
            if (m == WN_WM_LBUTTONDOWN) combo->hidePopup();
            return;
        }
        QAbstractItemView *view = combo->view();
        QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(global));
        // A position over no item, for instance beside the list, changes nothing and leaves the
        // list open.
        if (!index.isValid()) return;
        if (m == WN_WM_LBUTTONDOWN || m == WN_WM_MOUSEMOVE) view->setCurrentIndex(index);
        if (m == WN_WM_LBUTTONUP) {
            combo->hidePopup();
            combo->setCurrentIndex(index.row());
            report(kCtlActivated);
        }
        return;
    }
    // The held buttons come from the message, since Qt's present state may have moved on since it
    // was queued.
    Qt::MouseButtons held;
    if (wp & WN_MK_LBUTTON) held |= Qt::LeftButton;
    if (wp & WN_MK_RBUTTON) held |= Qt::RightButton;
    replayLeftMouse(w, c.container, c.pressed, m, at, held, modifiers());
}

}   // namespace

void qtControlSync(WnWindow window, const CtlState &state) { ensure(window, state); }

// Applies one message to the widget, adds what happened to events and updates state. False means
// that there is no widget, as for an owner-drawn button, and state is then unchanged.
bool qtControlReplay(WnWindow window, uint32_t m, WnWParam wp, WnLParam lp, CtlState &state, std::vector<int> &events) {
    QWidget *w = ensure(window, state);
    if (!w) return false;
    Ctl &c = ctls()[(uintptr_t)window];
    // The outer sink is put back afterwards, so a replay nested in another fills its own list and
    // the outer one goes on collecting.
    std::vector<int> *outer = sink;
    sink = &events;
    // Must be balanced by the decrement below; a count left above zero would let real input act on
    // the widgets directly.
    ++replaying;
    switch (m) {
    case WN_WM_LBUTTONDOWN: case WN_WM_LBUTTONUP: case WN_WM_LBUTTONDBLCLK: case WN_WM_MOUSEMOVE:
        replayMouse(c, m, wp, lp);
        break;
    case WN_WM_KEYDOWN: case WN_WM_KEYUP: case WN_WM_CHAR:
        replayKey(w, m, wp);
        break;
    default: break;
    }
    --replaying;
    sink = outer;
    // The widget may have been deleted while it handled the event; the QPointer is then null and
    // there is nothing to read.
    if (c.widget) readBack(c.widget, state);
    return true;
}

void qtControlDrop(WnWindow window, const CtlState &state) {
    auto *combo = dynamic_cast<CtlCombo *>(ensure(window, state));
    if (!combo || combo->shown == state.dropped) return;
    // The caller asked for this change through the record, so the events that showPopup and
    // hidePopup report go into a list that is thrown away, not to a replay that may be running.
    std::vector<int> ignored;
    std::vector<int> *outer = sink;
    sink = &ignored;
    if (state.dropped) combo->showPopup();
    else combo->hidePopup();
    sink = outer;
}

// Gives an item's rectangle relative to the control's widget. A negative index asks for the size
// of a row instead: the viewport's width and the height of row 0, or the font's height when the
// list is empty.
bool qtControlItemRect(WnWindow window, const CtlState &state, int index, WnRect *rect) {
    QWidget *w = ensure(window, state);
    if (!w) return false;
    QAbstractItemView *view = nullptr;
    if (auto *l = qobject_cast<QListWidget *>(w)) view = l;
    else if (auto *c = dynamic_cast<CtlCombo *>(w)) view = c->view();
    if (!view) return false;
    QRect r;
    if (index < 0) {
        int height = view->sizeHintForRow(0);
        if (height <= 0) height = QFontMetrics(controlFont()).height();
        r = QRect(0, 0, view->viewport()->width(), height);
    } else {
        QModelIndex at = view->model()->index(index, 0);
        if (!at.isValid()) return false;
        r = view->visualRect(at);
        // visualRect counts from the viewport. For a combo box the list is a separate window, so
        // the converted rectangle can lie outside the control.
        QPoint topLeft = w->mapFromGlobal(view->viewport()->mapToGlobal(r.topLeft()));
        r.moveTopLeft(topLeft);
    }
    *rect = WnRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return true;
}

// Asks a combo box that is never shown, in the controls' font, so the answer agrees with the
// height controlGeometry gives a closed one.
int qtControlFieldHeight(void) {
    QComboBox probe;
    probe.setFont(controlFont());
    return probe.sizeHint().height();
}

void qtControlForget(WnWindow window) {
    auto it = ctls().find((uintptr_t)window);
    if (it == ctls().end()) return;
    // Null if the widget already went with its container, and then only the entry is left to
    // remove. The widget's Forwarder is deleted with it.
    delete it->second.widget.data();
    ctls().erase(it);
}

}   // namespace wn
