// The demo's reporting: what a person sees on the screen and what goes to
// the kernel's log file.
//
// The screen gets one line per step with its result, the progress of long
// work as one line that is redrawn in place on a terminal (a bar with the
// percentage and the time spent) or as a few lines at 25, 50, 75 and 100 %
// otherwise, the kernel's warnings and errors, and a closing summary of the
// files written. Everything the kernel says (notices, events, diagnostics,
// progress, module start and stop) goes to the log; so do the details of the
// tour's checks. Nothing but printable text and newlines is written to a
// screen that is not a terminal.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "quarn/risesman.h"
#include "quarn/risystem.h"

class DemoReport {
public:
    // Seconds since some fixed moment; the elapsed times shown are
    // differences of it.
    using Clock = double (*)();
    enum Severity { DEMO_INFO, DEMO_WARNING, DEMO_ERROR };

    // screen: where the person's lines go; terminal: whether it is one
    // (progress redrawn in place); clock: null for the steady clock.
    DemoReport(FILE *screen, bool terminal, Clock clock = nullptr);
    ~DemoReport();
    DemoReport(const DemoReport &) = delete;
    DemoReport &operator=(const DemoReport &) = delete;

    // Opens (truncates) the log file and lists it among the files written.
    bool openLog(const std::string &path);
    FILE *log() const { return log_; }
    const std::string &logPath() const { return logPath_; }
    // The process's standard error goes to the log while captured (text the
    // libraries print there themselves, such as the window layer's
    // warnings); release puts it back.
    bool captureStandardError();
    void releaseStandardError();
    // Details and the kernel's other messages also reach the screen.
    void setVerbose(bool verbose) { verbose_ = verbose; }

    // A heading line on the screen (and in the log).
    void heading(const char *text);
    // A step: its line is printed when it ends, with its result and, for a
    // step that took a while, its time. A step reported only when it ended
    // (step) is timed from the end of the one before.
    void beginStep(const char *what);
    void endStep(bool ok, const char *note = nullptr);
    void step(const char *what, bool ok, const char *note = nullptr);

    // The tour's sections: each prints one line when it ends, with the
    // number of its checks and of the failed ones; a failed check is also
    // shown at once.
    void section(const char *title);
    void endSection();
    void check(const char *what, bool ok);
    // A line of detail, to the log (and the screen when verbose). A path
    // of a file under the output folder named in it is listed in the
    // summary as showing the current section.
    void detail(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void detailV(const char *format, va_list arguments);
    // The output folder whose files details name.
    void setOutputFolder(const std::string &folder) { outputFolder_ = folder; }

    // Progress of the current work: begin names it, values are percentages.
    void progressBegin(const char *label);
    void progress(double percent);
    void progressEnd();
    // What the current work is, once it has begun.
    void progressLabel(const char *label);

    // A message of the kernel: always logged; warnings and errors are also
    // shown, each text once (repeats are counted). While diagnostics are
    // expected (the tour provokes some), warnings are logged only.
    void kernel(Severity severity, const char *text);
    void expectDiagnostics(bool expected) { expected_ = expected; }

    // A file written and what it shows; listed in the summary with its size.
    void file(const std::string &path, const char *what);
    // The closing summary: the files with their sizes, the warnings, the
    // failed steps and checks, and where the log is. Answers the failures.
    int summary();

    int failures() const { return failures_; }
    int warningsShown() const { return warningsShown_; }
    int warningsRepeated() const { return warningsRepeated_; }

private:
    struct Written {
        std::string path, what;
    };
    double now() const;
    void clearProgressLine();
    void screenLine(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void logLine(const char *prefix, const char *text);
    void drawProgress();

    FILE *screen_;
    bool terminal_;
    Clock clock_;
    FILE *log_ = nullptr;
    std::string logPath_;
    int savedError_ = -1;
    bool verbose_ = false;
    bool expected_ = false;
    std::recursive_mutex lock_;

    std::string step_;
    bool stepOpen_ = false;
    double stepStart_ = 0, lastStepEnd_ = -1;

    std::string section_;
    bool sectionOpen_ = false;
    int sectionChecks_ = 0, sectionFailed_ = 0;
    double sectionStart_ = 0;

    std::string progressLabel_;
    bool progressOpen_ = false;
    bool progressLineShown_ = false;
    double progressStart_ = 0, progressPercent_ = 0;
    int progressQuarter_ = 0;
    int progressDrawn_ = -1;

    std::vector<Written> files_;
    std::vector<std::string> warnings_;
    std::string outputFolder_;
    int failures_ = 0, checks_ = 0;
    int warningsShown_ = 0, warningsRepeated_ = 0, warningsExpected_ = 0;
};

// The report that the kernel's callbacks below write to (null: they only
// answer).
void demoReportSetCurrent(DemoReport *report);
DemoReport *demoReportCurrent();
// The kernel's diagnostic callback of a host (RiKernelStartModules): the
// formatted diagnostic is logged; one with a warning or error severity is
// also shown.
void demoReportDiagnostic(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount, const RtData *args);
// The application's notification handler (session manager control
// 0x170003): progress drives the progress line, notices and diagnostics are
// logged (warnings and errors shown), questions are answered "not handled"
// (nobody is asked), and everything is logged.
RtInt32 demoReportNotify(RtEntity *session, RtNat32 kind, RtInt32 id, RtConstGString text, RtData *reply,
                         va_list arguments);
// Installs demoReportNotify as the session manager's notification handler.
bool demoReportInstallNotify();
// A size as a person reads it: "812 bytes", "14.2 KB", "3.1 MB".
std::string demoReportSize(long long bytes);
