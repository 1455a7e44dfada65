// The common file and colour dialogs on the Qt side: Qt's own widget
// dialogs (never the platform's native ones), opened with open() and run by
// the loop in dlg/common.cpp. The file dialog's OK is reported to the loop
// instead of closing the dialog: the loop makes the classic checks, may
// ask a question in a message box over the dialog (opened the same way),
// and closes the dialog itself. Qt's own checks (and the message boxes it
// would run with exec()) are never reached.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include "dlg/commonint.h"

namespace wn {
namespace {

class FileDialog : public QFileDialog {
public:
    explicit FileDialog(std::shared_ptr<cdlg::Session> s) : session(std::move(s)) {}
    std::shared_ptr<cdlg::Session> session;

    // OK: a folder typed or chosen is opened; files go to the loop.
    void accept() override {
        QStringList files = selectedFiles();
        if (files.isEmpty()) return;
        if (files.size() == 1 && QFileInfo(files[0]).isDir()) {
            setDirectory(files[0]);
            if (QLineEdit *edit = nameEdit()) edit->clear();
            return;
        }
        std::vector<std::string> out;
        for (const QString &f : files) out.push_back(f.toStdString());
        cdlg::reportOk(session, out, (int)nameFilters().indexOf(selectedNameFilter()), 0);
    }
    QLineEdit *nameEdit() const { return findChild<QLineEdit *>(QStringLiteral("fileNameEdit")); }
    void clearSelection() {
        for (QAbstractItemView *v : findChildren<QAbstractItemView *>()) {
            const QString name = v->objectName();
            if ((name == QLatin1String("listView") || name == QLatin1String("treeView")) && v->selectionModel())
                v->selectionModel()->clear();
        }
    }
};

struct Shown {
    std::shared_ptr<cdlg::Session> session;
    QPointer<FileDialog> files;
    QPointer<QColorDialog> colour;
    QPointer<QMessageBox> box;
    QStringList filters;
    QDialog *dialog() const { return files ? static_cast<QDialog *>(files.data()) : colour.data(); }
};

QString filterText(const std::pair<std::string, std::string> &f) {
    QString patterns = QString::fromStdString(f.second);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return QString::fromStdString(f.first) + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
}

QColor fromRgb(uint32_t rgb) { return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }
uint32_t toRgb(const QColor &c) { return (uint32_t)c.red() | ((uint32_t)c.green() << 8) | ((uint32_t)c.blue() << 16); }

}   // namespace

namespace cdlg {

void *qtOpenFiles(const std::shared_ptr<Session> &session, const FileSpec &spec) {
    auto *shown = new Shown;
    shown->session = session;
    auto *d = new FileDialog(session);
    shown->files = d;
    d->setOption(QFileDialog::DontUseNativeDialog, true);
    d->setOption(QFileDialog::DontConfirmOverwrite, true);
    d->setWindowTitle(QString::fromStdString(spec.title));
    d->setAcceptMode(spec.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d->setFileMode(spec.save ? QFileDialog::AnyFile : spec.multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (spec.showHidden) d->setFilter(d->filter() | QDir::Hidden);
    for (const auto &f : spec.filters) shown->filters << filterText(f);
    if (!shown->filters.isEmpty()) {
        d->setNameFilters(shown->filters);
        if (spec.filterIndex >= 0 && spec.filterIndex < shown->filters.size())
            d->selectNameFilter(shown->filters[spec.filterIndex]);
    }
    if (!spec.initialDir.empty()) d->setDirectory(QString::fromStdString(spec.initialDir));
    if (!spec.initialFile.empty()) d->selectFile(QString::fromStdString(spec.initialFile));
    QObject::connect(d, &QDialog::rejected, d, [s = session] { reportCancel(s); });
    d->open();
    return shown;
}

void *qtOpenColour(const std::shared_ptr<Session> &session, uint32_t rgb, const uint32_t custom[16]) {
    auto *shown = new Shown;
    shown->session = session;
    for (int k = 0; k < 16 && k < QColorDialog::customCount(); ++k) QColorDialog::setCustomColor(k, fromRgb(custom[k]));
    auto *d = new QColorDialog(fromRgb(rgb));
    shown->colour = d;
    d->setOption(QColorDialog::DontUseNativeDialog, true);
    d->setWindowTitle(QStringLiteral("Color"));
    QObject::connect(d, &QDialog::finished, d, [s = session, d](int result) {
        if (result == QDialog::Accepted) reportOk(s, {}, -1, toRgb(d->selectedColor()));
        else reportCancel(s);
    });
    d->open();
    return shown;
}

bool qtAnswerFiles(void *token, const std::vector<std::string> &names, int filterIndex) {
    auto *shown = static_cast<Shown *>(token);
    FileDialog *d = shown->files;
    if (!d || !d->isVisible()) return false;
    // The filter first: choosing one in a save dialog rewrites the
    // extension of the name shown.
    if (filterIndex >= 0 && filterIndex < shown->filters.size()) d->selectNameFilter(shown->filters[filterIndex]);
    // The names typed into the file name field, as the user would: an
    // absolute name opens its folder first; several go in quotes.
    if (!names.empty()) {
        QFileInfo first(QString::fromStdString(names[0]));
        if (first.isAbsolute()) d->setDirectory(first.absolutePath());
        QStringList typed;
        for (const std::string &n : names) {
            QFileInfo info(QString::fromStdString(n));
            typed << (info.isAbsolute() ? info.fileName() : QString::fromStdString(n));
        }
        QString text = typed.join(QLatin1Char(' '));
        if (typed.size() > 1) text = QLatin1Char('"') + typed.join(QStringLiteral("\" \"")) + QLatin1Char('"');
        if (QLineEdit *edit = d->nameEdit()) edit->setText(text);
    }
    d->clearSelection();
    d->accept();
    return true;
}

bool qtAnswerColour(void *token, uint32_t rgb) {
    QColorDialog *d = static_cast<Shown *>(token)->colour;
    if (!d || !d->isVisible()) return false;
    d->setCurrentColor(fromRgb(rgb));
    d->accept();
    return true;
}

void qtCancel(void *token) {
    auto *shown = static_cast<Shown *>(token);
    if (QDialog *d = shown->dialog()) d->reject();
}

bool qtPrompt(void *token, const std::string &text, bool question) {
    auto *shown = static_cast<Shown *>(token);
    QDialog *d = shown->dialog();
    if (!d || shown->box) return false;
    auto *box = new QMessageBox(question ? QMessageBox::Warning : QMessageBox::Warning, d->windowTitle(),
                                QString::fromStdString(text), question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, d);
    shown->box = box;
    QObject::connect(box, &QDialog::finished, box, [shown, box](int) {
        QAbstractButton *b = box->clickedButton();
        bool yes = b && (b == box->button(QMessageBox::Yes) || b == box->button(QMessageBox::Ok));
        // Another question may come before the box is gone.
        shown->box.clear();
        box->deleteLater();
        const std::shared_ptr<cdlg::Session> s = shown->session;
        reportPrompt(s, yes);
    });
    box->open();
    return true;
}

bool qtAnswerPrompt(void *token, bool yes) {
    QMessageBox *box = static_cast<Shown *>(token)->box;
    if (!box || !box->isVisible()) return false;
    QAbstractButton *b = box->button(QMessageBox::Ok);
    if (!b) b = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
    if (!b) return false;
    b->click();
    return true;
}

void qtClose(void *token, bool accepted, uint32_t custom[16]) {
    auto *shown = static_cast<Shown *>(token);
    if (shown->box) delete shown->box.data();
    if (QDialog *d = shown->dialog()) {
        // The session's reports are done with: closing says nothing more.
        QObject::disconnect(d, nullptr, nullptr, nullptr);
        if (d->isVisible()) d->QDialog::done(accepted ? QDialog::Accepted : QDialog::Rejected);
        delete d;
    }
    if (custom)
        for (int k = 0; k < 16 && k < QColorDialog::customCount(); ++k) custom[k] = toRgb(QColorDialog::customColor(k));
    delete shown;
}

bool qtHeadless() {
    QString p = QGuiApplication::platformName();
    return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

}   // namespace cdlg
}   // namespace wn
