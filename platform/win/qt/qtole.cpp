// The platform clipboard for the clipboard layer (ole/clipboard.cpp): what
// this process puts there is a QMimeData that asks the layer for its bytes
// only when someone reads it (so delayed formats render on request, also for
// another process under X11), and what another process put there is read
// through QClipboard. Everything here runs on the GUI thread.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStringList>

#include "core/wncore.h"
#include "ole/oleint.h"

namespace wn {
namespace {

// Connects the clipboard layer to Qt through callbacks registered during static initialisation.
// publish gives Qt a Published object and remembers it in ours(); owns and the dataChanged handler
// compare the clipboard's current object with that pointer to tell this process's data from
// another's. mimes and read serve the opposite direction, and both find the clipboard afresh
// through board().
class Published : public QMimeData {
public:
    explicit Published(QStringList list) : list_(std::move(list)) {}
    QStringList formats() const override { return list_; }
    bool hasFormat(const QString &mime) const override { return list_.contains(mime); }

protected:
    // text() asks for a QString and data() for raw bytes, so text/plain is decoded from UTF-8 only
    // for the former. A format not offered, or one the layer fails to provide, gives an invalid
    // QVariant.
    QVariant retrieveData(const QString &mime, QMetaType type) const override {
        std::vector<uint8_t> out;
        if (!list_.contains(mime) || !ole::provide(mime.toStdString(), out)) return {};
        QByteArray bytes(reinterpret_cast<const char *>(out.data()), (qsizetype)out.size());
        if (mime == QLatin1String("text/plain") && type.id() == QMetaType::QString) return QString::fromUtf8(bytes);
        return bytes;
    }

private:
    QStringList list_;
};

// The clipboard owns the published object and deletes it when replaced; the QPointer then reads
// null instead of dangling.
QPointer<QMimeData> &ours() {
    static QPointer<QMimeData> p;
    return p;
}

QClipboard *board() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

void watch() {
    static bool connected = false;
    QClipboard *c = board();
    // Without a clipboard the flag stays false, so a later call tries again.
    if (connected || !c) return;
    connected = true;
    QObject::connect(c, &QClipboard::dataChanged, [c] {
        if (c->mimeData() != ours().data()) ole::foreignChange();
    });
}

void publish(const std::vector<std::string> &mimes) {
    QClipboard *c = board();
    if (!c) return;
    watch();
    QStringList list;
    for (const std::string &m : mimes) list << QString::fromStdString(m);
    auto *data = new Published(list);
    // Set before setMimeData, which can emit dataChanged at once: the handler would otherwise take
    // this process's own data for a foreign change.
    ours() = data;
    c->setMimeData(data);
}

bool owns() {
    QClipboard *c = board();
    // Without a clipboard this process counts as owner. The null test keeps an empty pointer from
    // matching a null mimeData().
    return !c || (ours() && c->mimeData() == ours().data());
}

std::vector<std::string> mimes() {
    std::vector<std::string> out;
    QClipboard *c = board();
    const QMimeData *d = c ? c->mimeData() : nullptr;
    if (!d) return out;
    watch();
    const QStringList f = d->formats();
    for (const QString &m : f) out.push_back(m.toStdString());
    // Text that Qt derives from another format is listed too; read has the matching fallback.
    if (d->hasText() && !f.contains(QLatin1String("text/plain"))) out.push_back("text/plain");
    return out;
}

bool read(const std::string &mime, std::vector<uint8_t> &out) {
    QClipboard *c = board();
    const QMimeData *d = c ? c->mimeData() : nullptr;
    if (!d) return false;
    QString m = QString::fromStdString(mime);
    QByteArray bytes;
    if (d->hasFormat(m)) bytes = d->data(m);
    else if (m == QLatin1String("text/plain") && d->hasText()) bytes = d->text().toUtf8();
    else return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool headless() {
    const QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

bool installQtOle() {
    ole::Backend b;
    b.publish = publish;
    b.owns = owns;
    b.mimes = mimes;
    b.read = read;
    b.headless = headless;
    b.watch = watch;
    ole::setBackend(b);
    return true;
}

[[maybe_unused]] const bool qtOleInstalled = installQtOle();

}   // namespace
}   // namespace wn
