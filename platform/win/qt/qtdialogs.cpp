// Message boxes as QMessageBoxes opened with open() (never exec()): the
// modal loop (dlg/modal.cpp) runs our own message loop around them; this
// side makes the box from the MB_* style and reports the button pressed.
// Also the grab of a window written as a PNG file.
#include <QAbstractButton>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <cstdio>

#include "core/wncore.h"
#include "dlg/dlgint.h"

namespace wn {
namespace {

// Turns a message-box request into a QMessageBox and carries the answer back. open() allocates a
// BoxSession whose address is the opaque token for press() and close(), valid until close()
// deletes it. A click, by the user or through press(), reaches the buttonClicked handler, which
// finds the button's id and passes it to dlg::boxAnswered. The QPointer turns null if Qt destroys
// the box first, so press() and close() test it before use.
struct BoxSession {
    QPointer<QMessageBox> box;
    std::vector<std::pair<int, QAbstractButton *>> buttons;   // answer id, button
};

QMessageBox::StandardButton standardOf(int id) {
    switch (id) {
    case WN_IDOK: return QMessageBox::Ok;
    case WN_IDCANCEL: return QMessageBox::Cancel;
    case WN_IDABORT: return QMessageBox::Abort;
    case WN_IDRETRY: return QMessageBox::Retry;
    case WN_IDIGNORE: return QMessageBox::Ignore;
    case WN_IDYES: return QMessageBox::Yes;
    case WN_IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

void *open(const std::shared_ptr<dlg::Box> &b, const char *caption, const char *text, uint32_t style) {
    std::vector<int> ids;
    switch (style & WN_MB_TYPEMASK) {
    case WN_MB_OKCANCEL: ids = {WN_IDOK, WN_IDCANCEL}; break;
    case WN_MB_ABORTRETRYIGNORE: ids = {WN_IDABORT, WN_IDRETRY, WN_IDIGNORE}; break;
    case WN_MB_YESNOCANCEL: ids = {WN_IDYES, WN_IDNO, WN_IDCANCEL}; break;
    case WN_MB_YESNO: ids = {WN_IDYES, WN_IDNO}; break;
    case WN_MB_RETRYCANCEL: ids = {WN_IDRETRY, WN_IDCANCEL}; break;
    default: ids = {WN_IDOK}; break;
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style & WN_MB_ICONMASK) {
    case WN_MB_ICONHAND: icon = QMessageBox::Critical; break;
    case WN_MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case WN_MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
    case WN_MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
    }
    auto *s = new BoxSession;
    auto *box = new QMessageBox(icon, QString::fromUtf8(caption), QString::fromUtf8(text));
    s->box = box;
    // The order of ids is also the order in which the default-button index below counts.
    for (int id : ids) s->buttons.emplace_back(id, box->addButton(standardOf(id)));
    // The index is the masked style shifted down by 8 bits: 0x100 gives 1, the second button. An
    // index past the end, such as 2 with only OK and Cancel, falls back to the first button.
    size_t def = (style & WN_MB_DEFMASK) >> 8;
    box->setDefaultButton(static_cast<QPushButton *>(s->buttons[def < ids.size() ? def : 0].second));
    std::shared_ptr<dlg::Box> keep = b;
    // The handler holds its own shared_ptr, so the dlg::Box lives as long as the connection; s is
    // a raw pointer and must outlive it.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [s, keep](QAbstractButton *button) {
        for (auto &p : s->buttons)
            if (p.second == button) dlg::boxAnswered(keep, p.first);
    });
    box->open();
    return s;
}

// Uses click() so that the answer takes the same path as a user's. Returns false when the box is
// gone or has no button for the id, such as WN_IDYES on an OK box.
bool press(void *token, int id) {
    auto *s = static_cast<BoxSession *>(token);
    if (!s->box) return false;
    for (auto &p : s->buttons)
        if (p.first == id) {
            p.second->click();
            return true;
        }
    return false;
}

void close(void *token) {
    auto *s = static_cast<BoxSession *>(token);
    if (s->box) {
        // From here on no signal of the box can reach the handler, which still refers to s.
        s->box->disconnect();
        s->box->hide();
        delete s->box.data();
    }
    delete s;
}

bool grabPng(WnWindow h, const char *path) {
    void *widget;
    {
        // The lock covers only the lookup and is released before the grab and the file write.
        Guard lock(wnLock());
        Window *w = windowGet(h);
        widget = w ? w->widget : nullptr;
    }
    if (!widget) return false;
    QImage img = static_cast<QWidget *>(widget)->grab().toImage();
    QString target = QString::fromUtf8(path);
    QString part = target + QStringLiteral(".part");
    // The image becomes visible under its final name only through the rename, once fully written.
    // The format is named because the .part suffix does not tell Qt which one to use.
    if (!img.save(part, "PNG")) {
        QFile::remove(part);
        std::fprintf(stderr, "grab: cannot write %s\n", path);
        return false;
    }
    if (std::rename(part.toUtf8().constData(), path) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

bool headless() {
    QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// Registered when the layer loads: only function addresses, no Qt call.
bool installQtDialogs() {
    dlg::Backend b;
    b.open = open;
    b.press = press;
    b.close = close;
    b.grabPng = grabPng;
    b.headless = headless;
    dlg::setBackend(b);
    return true;
}
[[maybe_unused]] const bool qtDialogsInstalled = installQtDialogs();

}   // namespace
}   // namespace wn
