// A modal dialog of the window layer against a bare Qt dialog: ours makes a
// small template dialog, runs it in the layer's modal loop, where the
// scripted user answers OK at once, and closes it; the peer opens a bare
// QDialog with a button, processes events until it shows, accepts and
// deletes it. The ratio is ours over the peer's.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "paired.h"
#include "quarnwin.h"

namespace {

const char RESOURCES[] = "dialog 1 0 0 120 50\n"
                         "  caption \"Bench\"\n"
                         "  control \"\" 100 \"Edit\" WS_BORDER | WS_TABSTOP 7 7 106 12\n"
                         "  control \"OK\" 1 \"Button\" BS_DEFPUSHBUTTON | WS_TABSTOP 63 29 50 14\n"
                         "end\n";

intptr_t benchProc(WnWindow d, uint32_t m, WnWParam wp, WnLParam) {
    if (m == WN_WM_INITDIALOG) return 1;
    if (m == WN_WM_COMMAND && WN_LOWORD(wp) == WN_IDOK) {
        WnEndDialog(d, WN_IDOK);
        return 1;
    }
    return 0;
}

int pressOk(const WnDialogScriptInfo *, void *) { return WN_IDOK; }

void BM_ModalDialogOverQtDialog(benchmark::State &state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!WnAppInitialise() || !QApplication::instance()) return state.SkipWithError("no window layer");
    WnInstance module = WnLoadResourceModuleFromText(RESOURCES, (size_t)-1, nullptr, nullptr);
    if (!module) return state.SkipWithError("no template");
    WnTestSetDialogScript(pressOk, nullptr);
    quarnbench::runPaired(
        state, [&] { return WnDialogBoxParam(module, 1, nullptr, benchProc, 0) == WN_IDOK; },
        [&] {
            auto *dialog = new QDialog;
            auto *layout = new QVBoxLayout(dialog);
            auto *ok = new QPushButton("OK", dialog);
            layout->addWidget(ok);
            QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
            dialog->open();
            QApplication::processEvents();
            ok->click();
            QApplication::processEvents();
            const bool accepted = dialog->result() == QDialog::Accepted;
            delete dialog;
            return accepted;
        });
    WnTestSetDialogScript(nullptr, nullptr);
    WnFreeResourceModule(module);
}
BENCHMARK(BM_ModalDialogOverQtDialog)->UseManualTime()->Iterations(100);

} // namespace
