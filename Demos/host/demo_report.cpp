// The demo's screen lines, progress line, log and closing summary, and the
// kernel callbacks that feed them.
#include "demo_report.h"

#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

// The width of the step column and of the progress bar.
constexpr int kStepColumn = 58;
// The bar has 24 cells, so 50 percent fills 12 of them.
constexpr int kBarWidth = 24;
// A step shows its time when it took at least this long.
constexpr double kShowTimeFrom = 1.0;
// Progress is shown for work that has run at least this long: quick work
// would only flash a line.
constexpr double kShowProgressFrom = 0.5;

// The messages of the session manager's progress protocol and its
// diagnostics; 501 is the render's interrupt question, asked every few scan
// lines.
constexpr RtInt32 kMessageDiagnostic = 16;
constexpr RtInt32 kMessageInterrupt = 501;
// A begin and an end carry an unsigned and then an int depth; a value carries an unsigned and then
// a double. demoReportNotify reads them in exactly this order.
constexpr RtInt32 kProgressBegin = 600;
constexpr RtInt32 kProgressEnd = 601;
constexpr RtInt32 kProgressValue = 602;
constexpr RtInt32 kProgressCount = 603;
constexpr RtInt32 kProgressTick = 604;
// Kinds are compared after demoReportNotify has masked them to 24 bits. A notice is reported with
// the same severity as a warning.
constexpr RtNat32 kKindNotice = 0;
constexpr RtNat32 kKindWarning = 2;
constexpr RtNat32 kKindError = 3;
// The question kinds run from 4 to 9, both ends included. They get a different return value from
// the other messages.
constexpr RtNat32 kKindFirstQuestion = 4;
constexpr RtNat32 kKindLastQuestion = 9;
constexpr RtNat32 kKindProgress = 12;
constexpr RtControlId kControlNotify = 0x170003u;
// The text the session manager sends for a message id its catalogue lacks.
constexpr const char kUnknownMessage[] = "Warning: Unknown message id";

// The kernel callbacks are plain functions that receive no report pointer, so they find the report
// here. It is null until demoReportSetCurrent is called and again once the current report is
// destroyed.
std::atomic<DemoReport *> current{nullptr};

// The default clock. Only differences of its values are used, and a steady clock keeps those from
// going negative when the system time is changed.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The text without its trailing newlines.
std::string trimmed(const char *text) {
    // A null text counts as an empty one, so callers may pass on whatever they were given.
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Control characters other than newlines and tabs become spaces, so that
// nothing a message carries can move the cursor of a terminal.
std::string printable(const std::string &text) {
    std::string s = text;
    // The casts to unsigned char matter where char is signed: bytes from 0x80 up, as in UTF-8
    // text, would otherwise be negative, pass the test below 0x20 and turn into spaces.
    for (char &c : s)
        if ((unsigned char)c < 0x20 && c != '\n' && c != '\t') c = ' ';
        else if ((unsigned char)c == 0x7F) c = ' ';
    return s;
}

// The severity a status word carries.
DemoReport::Severity severityOf(RtStatus status) {
    // The error bit is tested first, so a status that carries both bits counts as an error.
    if (status & RI_SEVERITY_ERROR) return DemoReport::DEMO_ERROR;
    if (status & RI_SEVERITY_WARNING) return DemoReport::DEMO_WARNING;
    return DemoReport::DEMO_INFO;
}

} // namespace

// The screen stream stays the caller's: the destructor closes the log but not the screen. A null
// clock selects steadySeconds.
DemoReport::DemoReport(FILE *screen, bool terminal, Clock clock)
    : screen_(screen), terminal_(terminal), clock_(clock ? clock : steadySeconds) {}

DemoReport::~DemoReport() {
    // The standard error goes back to its old target before the log it was writing to is closed.
    releaseStandardError();
    DemoReport *self = this;
    // Clears the global pointer only if it still names this report; another report that has become
    // current in the meantime stays in place.
    current.compare_exchange_strong(self, nullptr);
    if (log_) fclose(log_);
}

double DemoReport::now() const { return clock_(); }

// Truncates an existing file at the path and closes a log opened earlier. On failure log_ is null,
// and logLine then drops its text silently.
bool DemoReport::openLog(const std::string &path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (log_) fclose(log_);
    log_ = fopen(path.c_str(), "w");
    if (!log_) return false;
    // Line by line: the standard error, once captured, writes to the same
    // file through its own descriptor.
    setvbuf(log_, nullptr, _IOLBF, 0);
    logPath_ = path;
    // The log is listed like the other files written, so summary shows its size too.
    file(path, "the kernel's messages, diagnostics and progress");
    return true;
}

// Sends descriptor 2 to the log file, so that output bypassing this class lands there as well. It
// needs an open log and refuses a second capture; a savedError_ of 0 or more marks one in force.
bool DemoReport::captureStandardError() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!log_ || savedError_ >= 0) return false;
    // Text still buffered belongs to the old target, so it is flushed before the descriptor
    // changes.
    fflush(stderr);
    savedError_ = dup(STDERR_FILENO);
    if (savedError_ < 0) return false;
    if (dup2(fileno(log_), STDERR_FILENO) < 0) {
        // Undoes the first half, so that a failed capture leaves the state as if none had been
        // tried.
        close(savedError_);
        savedError_ = -1;
        return false;
    }
    return true;
}

// Does nothing when no capture is in force, which lets the destructor call it unconditionally.
void DemoReport::releaseStandardError() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (savedError_ < 0) return;
    // Flushed while the descriptor still leads to the log, so that captured text ends up there.
    fflush(stderr);
    dup2(savedError_, STDERR_FILENO);
    close(savedError_);
    savedError_ = -1;
}

// Splits the text at its newlines and puts the prefix before each piece: "a\nb" with "== " gives
// "== a" and "== b". The loop tests at its end, so an empty text still writes one line holding the
// prefix alone. The callers hold the lock.
void DemoReport::logLine(const char *prefix, const char *text) {
    if (!log_) return;
    const std::string body = printable(trimmed(text));
    size_t start = 0;
    do {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        fprintf(log_, "%s%.*s\n", prefix, (int)(end - start), body.c_str() + start);
        start = end + 1;
    } while (start < body.size());
}

// The carriage return goes to the start of the line and the escape sequence erases from there to
// its end. The flag keeps this from touching a line that holds no bar.
void DemoReport::clearProgressLine() {
    if (terminal_ && progressLineShown_) {
        fputs("\r\033[K", screen_);
        progressLineShown_ = false;
    }
}

// Takes the progress bar off the terminal, prints the line in its place and draws the bar again
// below it while progress is open. Lines longer than the buffer are cut. The callers hold the
// lock.
void DemoReport::screenLine(const char *format, ...) {
    clearProgressLine();
    va_list arguments;
    va_start(arguments, format);
    char line[1024];
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    fputs(printable(line).c_str(), screen_);
    fputc('\n', screen_);
    if (progressOpen_ && terminal_) {
        progressDrawn_ = -1;
        drawProgress();
    }
    fflush(screen_);
}

// An empty or null heading gives a blank line on the screen and nothing in the log.
void DemoReport::heading(const char *text) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    screenLine("%s", text ? text : "");
    if (text && *text) logLine("== ", text);
}

// Steps don't nest: one still open is closed as ok first. endStep takes the lock again, which
// works because the mutex is recursive; many methods here call each other in this way.
void DemoReport::beginStep(const char *what) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stepOpen_) endStep(true);
    step_ = what ? what : "";
    stepOpen_ = true;
    stepStart_ = now();
    logLine("-- step: ", step_.c_str());
}

void DemoReport::endStep(bool ok, const char *note) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!stepOpen_) return;
    // Both flags are cleared before screenLine runs, so that it erases the bar without drawing it
    // again under the finished step.
    stepOpen_ = false;
    progressOpen_ = false;
    const double took = now() - stepStart_;
    char time[32] = "";
    // A step of 2.34 seconds shows "(2.3 s)"; one of 0.4 seconds shows no time.
    if (took >= kShowTimeFrom) snprintf(time, sizeof time, "  (%.1f s)", took);
    const std::string tail = note && *note ? std::string("  ") + note : std::string();
    screenLine("  %-*s %s%s%s", kStepColumn, step_.c_str(), ok ? "ok" : "FAILED", time, tail.c_str());
    std::string logged = step_ + (ok ? ": ok" : ": FAILED") + tail;
    logLine("-- end: ", logged.c_str());
    if (!ok) failures_++;
    lastStepEnd_ = now();
}

// Reports a step that is already done. Its time is counted from the end of the step before it,
// since no start was recorded.
void DemoReport::step(const char *what, bool ok, const char *note) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Read before beginStep, which may close an open step and so overwrite lastStepEnd_.
    const double since = lastStepEnd_;
    beginStep(what);
    // With a negative value the start stays the one beginStep has just set, and the time comes out
    // near zero.
    if (since >= 0) stepStart_ = since;
    endStep(ok, note);
}

// Closes the section before it, so a caller need not pair each section with an endSection; summary
// closes the last one.
void DemoReport::section(const char *title) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    endSection();
    section_ = title ? title : "";
    sectionOpen_ = true;
    sectionChecks_ = sectionFailed_ = 0;
    sectionStart_ = now();
    logLine("== ", section_.c_str());
}

void DemoReport::endSection() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!sectionOpen_) return;
    sectionOpen_ = false;
    progressOpen_ = false;
    const double took = now() - sectionStart_;
    char time[32] = "";
    if (took >= kShowTimeFrom) snprintf(time, sizeof time, "  (%.1f s)", took);
    char count[64] = "";
    // No checks show no count, 5 passed show "5 checks", and 2 failures among 10 show "2 of 10
    // checks" after FAILED.
    if (sectionChecks_ == 0)
        count[0] = 0;
    else if (sectionFailed_)
        snprintf(count, sizeof count, "%d of %d checks", sectionFailed_, sectionChecks_);
    else
        snprintf(count, sizeof count, "%d check%s", sectionChecks_, sectionChecks_ == 1 ? "" : "s");
    // The title's name (before its colon), cut to the column: the whole
    // title is in the log.
    std::string shown = section_.substr(0, section_.find(':'));
    // A name of 70 characters keeps its first 55 and gets three dots, which fills the 58 columns
    // exactly.
    if ((int)shown.size() > kStepColumn) shown = shown.substr(0, kStepColumn - 3) + "...";
    screenLine("  %-*s %s  %s%s", kStepColumn, shown.c_str(), sectionFailed_ ? "FAILED" : "ok", count, time);
}

// A passed check appears only in the log and in the section's count. A failed one is shown at once
// and raises failures_, so endSection doesn't count it again.
void DemoReport::check(const char *what, bool ok) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    checks_++;
    sectionChecks_++;
    std::string line = std::string(what ? what : "") + (ok ? ": ok" : ": FAILED");
    logLine("   check ", line.c_str());
    if (ok) return;
    sectionFailed_++;
    failures_++;
    screenLine("    FAILED: %s", what ? what : "");
}

// Writes the text to the log, to the screen only when verbose, and then registers the output files
// it mentions. With the folder "out", the text "wrote out/a.tif, done" adds out/a.tif to the list
// of files.
void DemoReport::detailV(const char *format, va_list arguments) {
    char buffer[2048];
    vsnprintf(buffer, sizeof buffer, format, arguments);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::string text = trimmed(buffer);
    // Blank lines and leading spaces were the old screen layout's.
    size_t first = text.find_first_not_of(" \n");
    if (first == std::string::npos) return;
    logLine("   | ", text.c_str() + first);
    if (verbose_) screenLine("    %s", printable(text.substr(first)).c_str());
    // Files under the output folder that the text names.
    if (outputFolder_.empty()) return;
    const std::string prefix = outputFolder_ + "/";
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        // The folder must start a word. This keeps "out/" from matching inside "/tmp/out/a.tif",
        // which would register a wrong path.
        if (at > 0 && !strchr(" \t\n\"(", text[at - 1])) continue;
        size_t end = at + prefix.size();
        while (end < text.size() && !strchr(" \t\n\"),;", text[end])) end++;
        std::string path = text.substr(at, end - at);
        while (!path.empty() && (path.back() == ':' || path.back() == '.')) path.pop_back();
        // The section's description (after its colon) says what it shows.
        const size_t colon = section_.find(": ");
        // From the section "Photo: a lit room" the description is "a lit room"; a title without a
        // colon is used whole.
        const std::string what = colon == std::string::npos ? section_ : section_.substr(colon + 2);
        // The bare folder is no file and is skipped. Paths named again are ignored by file.
        if (path.size() > prefix.size()) file(path, what.c_str());
    }
}

void DemoReport::detail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    detailV(format, arguments);
    va_end(arguments);
}

// Draws the bar on a terminal, or plain lines elsewhere. Nothing appears during the first half
// second after progressBegin.
void DemoReport::drawProgress() {
    const int percent = (int)(progressPercent_ + 0.5);
    const double elapsed = now() - progressStart_;
    if (elapsed < kShowProgressFrom) return;
    // The label falls back to the open step's name and then to a fixed word.
    std::string label = progressLabel_.empty() ? step_ : progressLabel_;
    if (label.empty()) label = "working";
    label = printable(label);
    if (terminal_) {
        // Drawing is skipped while the whole percentage is unchanged and the bar is still visible,
        // so the elapsed time moves only along with the percentage.
        if (percent == progressDrawn_ && progressLineShown_) return;
        progressDrawn_ = percent;
        char bar[kBarWidth + 1];
        // Integer division rounds down: 99 percent fills 23 cells, and the bar is full only at
        // 100.
        const int filled = percent * kBarWidth / 100;
        for (int i = 0; i < kBarWidth; i++) bar[i] = i < filled ? '#' : '-';
        bar[kBarWidth] = 0;
        // The label is padded and cut to 30 characters, so the bar keeps its column when the label
        // changes. The final escape removes leftovers of a longer line.
        fprintf(screen_, "\r  %-30.30s [%s] %3d%%  %5.1f s\033[K", label.c_str(), bar, percent, elapsed);
        progressLineShown_ = true;
        fflush(screen_);
        return;
    }
    // Not a terminal: a line at each quarter reached.
    const int quarter = percent / 25;
    // Each quarter is printed once at most, and quarters jumped over are left out: going from 10
    // to 80 percent prints only the 75% line. Zero is not printed, as progressBegin sets the
    // quarter to 0.
    if (quarter <= progressQuarter_) return;
    progressQuarter_ = quarter;
    fprintf(screen_, "    %s: %d%%  (%.1f s)\n", label.c_str(), quarter * 25, elapsed);
    fflush(screen_);
}

// Resets the state and draws nothing; the first drawing comes with a value or a screen line.
void DemoReport::progressBegin(const char *label) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    progressLabel_ = label ? label : "";
    progressOpen_ = true;
    progressStart_ = now();
    progressPercent_ = 0;
    progressQuarter_ = 0;
    progressDrawn_ = -1;
}

void DemoReport::progress(double percent) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!progressOpen_) progressBegin(nullptr);
    // The range is enforced before drawProgress converts the value to an int and computes the bar
    // from it.
    if (!(percent >= 0)) percent = 0; // also a NaN
    if (percent > 100) percent = 100;
    progressPercent_ = percent;
    drawProgress();
}

// Does not redraw: on a terminal the new text appears when the bar is next drawn.
void DemoReport::progressLabel(const char *label) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!progressOpen_) progressBegin(label);
    progressLabel_ = label ? label : "";
}

void DemoReport::progressEnd() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!progressOpen_) return;
    progressOpen_ = false;
    clearProgressLine();
    fflush(screen_);
}

// Each message is logged first, whatever becomes of it on the screen. Information is shown only
// when verbose; warnings and errors are shown once per distinct text.
void DemoReport::kernel(Severity severity, const char *text) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const char *word = severity == DEMO_ERROR ? "error: " : severity == DEMO_WARNING ? "warning: " : "";
    std::string prefix = std::string("   kernel ") + word;
    logLine(prefix.c_str(), text);
    if (severity == DEMO_INFO) {
        if (verbose_) screenLine("    %s", printable(trimmed(text)).c_str());
        return;
    }
    // While messages are expected, warnings and errors are only logged and counted, and they don't
    // enter the list of texts already seen.
    if (expected_) {
        warningsExpected_++;
        return;
    }
    // The text without the kernel's layout: one line.
    std::string shown = trimmed(text);
    for (char &c : shown)
        if (c == '\n') c = ' ';
    size_t first = shown.find_first_not_of(' ');
    shown = first == std::string::npos ? std::string() : shown.substr(first);
    // Texts are compared after flattening and without their severity, so "a\nb" and "a b" count as
    // the same message.
    for (const std::string &seen : warnings_)
        if (seen == shown) {
            warningsRepeated_++;
            return;
        }
    warnings_.push_back(shown);
    warningsShown_++;
    screenLine("  %s%s", word, shown.c_str());
}

// Keeps one entry per path, in the order of first mention. A later call can only fill in a
// description that was still empty.
void DemoReport::file(const std::string &path, const char *what) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (Written &w : files_)
        if (w.path == path) {
            if (w.what.empty() && what) w.what = what;
            return;
        }
    files_.push_back({path, what ? what : ""});
}

// Units change at 1024 and 1024 * 1024: 1023 gives "1023 bytes", 1536 gives "1.5 KB" and 1048576
// gives "1.0 MB".
std::string demoReportSize(long long bytes) {
    char text[32];
    if (bytes < 1024)
        snprintf(text, sizeof text, "%lld bytes", bytes);
    else if (bytes < 1024 * 1024)
        snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    else
        snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
    return text;
}

// Closes what is still open before it reports, so that the last section's result is printed ahead
// of the file list.
int DemoReport::summary() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (stepOpen_) endStep(true);
    endSection();
    // Flushed so that the size read by stat below covers what has been logged so far.
    if (log_) fflush(log_);
    screenLine("%s", "");
    const std::string folder = outputFolder_.empty() ? std::string() : outputFolder_ + "/";
    screenLine("Files written%s%s:", folder.empty() ? "" : " in ", outputFolder_.c_str());
    // The log last: it is still growing.
    std::vector<Written> ordered;
    for (const Written &w : files_)
        if (w.path != logPath_) ordered.push_back(w);
    for (const Written &w : files_)
        if (w.path == logPath_) ordered.push_back(w);
    size_t nameWidth = 0;
    for (const Written &w : ordered) {
        // Paths under the output folder are shown without it, so their width is counted without it
        // too.
        const bool inside = !folder.empty() && w.path.compare(0, folder.size(), folder) == 0;
        nameWidth = std::max(nameWidth, inside ? w.path.size() - folder.size() : w.path.size());
    }
    // Caps the padding only: a longer name is still printed whole and pushes the rest of its own
    // row to the right.
    if (nameWidth > 40) nameWidth = 40;
    int missing = 0;
    for (const Written &w : ordered) {
        const bool inside = !folder.empty() && w.path.compare(0, folder.size(), folder) == 0;
        const std::string name = inside ? w.path.substr(folder.size()) : w.path;
        struct stat info;
        std::string size;
        if (stat(w.path.c_str(), &info) == 0)
            size = demoReportSize((long long)info.st_size);
        else {
            size = "missing";
            missing++;
        }
        screenLine("  %-*s %10s  %s", (int)nameWidth, name.c_str(), size.c_str(), w.what.c_str());
    }
    if (files_.empty()) screenLine("  (none)");
    screenLine("%s", "");
    if (warningsShown_ || warningsRepeated_ || warningsExpected_) {
        std::string line = std::to_string(warningsShown_) + " kernel warning" + (warningsShown_ == 1 ? "" : "s") +
                           " shown";
        if (warningsRepeated_) line += ", " + std::to_string(warningsRepeated_) + " repeated (not shown again)";
        if (warningsExpected_)
            line += ", " + std::to_string(warningsExpected_) + " provoked on purpose";
        line += " (all in the log)";
        screenLine("%s.", line.c_str());
    }
    if (!logPath_.empty()) screenLine("Kernel messages and details: %s", logPath_.c_str());
    if (failures_)
        screenLine("Demo FAILED: %d failed step%s or check%s.", failures_, failures_ == 1 ? "" : "s",
                   failures_ == 1 ? "" : "s");
    else
        screenLine("Demo finished: everything ok.");
    if (log_) fflush(log_);
    // The result is zero only when no step or check failed and stat found each listed file.
    return failures_ + missing;
}

// ---- The kernel's callbacks ----------------------------------------------------

void demoReportSetCurrent(DemoReport *report) { current.store(report); }

DemoReport *demoReportCurrent() { return current.load(); }

// Formats a kernel diagnostic and hands it to the current report; without one it is dropped.
void demoReportDiagnostic(RtStatus status, RtInt32 number, RtModuleId module, RtInt32 argCount, const RtData *args) {
    DemoReport *report = current.load();
    if (!report) return;
    char line[1024];
    // Terminated before and after the call, so that line is a valid string whatever the formatter
    // leaves in it.
    line[0] = 0;
    RiDiagnosticFormat(line, sizeof line, status, number, module, argCount, args);
    line[sizeof line - 1] = 0;
    report->kernel(severityOf(status), line);
}

// Sorts the kernel's messages into progress, diagnostics, questions and plain text, and passes
// them to the current report. Questions return RI_REPLY_NOT_HANDLED, the others RI_REPLY_NONE.
RtInt32 demoReportNotify(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString text, RtData *reply,
                         va_list arguments) {
    // Only the low 24 bits take part in the comparisons: 0x0100000C counts as kind 12, progress.
    kind &= 0xFFFFFFu;
    DemoReport *report = current.load();
    // Answered before any text is formatted, because it arrives so often during a render.
    if (id == kMessageInterrupt) return RI_REPLY_NONE;
    const char *shown = text ? (const char *)text : "";
    const bool question = kind >= kKindFirstQuestion && kind <= kKindLastQuestion;
    if (!report) return question ? RI_REPLY_NOT_HANDLED : RI_REPLY_NONE;
    char tagged[64];
    snprintf(tagged, sizeof tagged, "message %d (kind %u): ", (int)id, (unsigned)kind);

    if (kind == kKindProgress) {
        va_list copy;
        // Reading a va_list uses it up, so the arguments are read from a copy and the caller's
        // list stays usable.
        va_copy(copy, arguments);
        if (id == kProgressBegin) {
            (void)va_arg(copy, unsigned);
            const int depth = va_arg(copy, int);
            // Only the outermost begin and end, at depth 0, open and close the bar; nested work
            // must not restart it or close it early.
            if (depth == 0) report->progressBegin(nullptr);
        } else if (id == kProgressEnd) {
            (void)va_arg(copy, unsigned);
            const int depth = va_arg(copy, int);
            if (depth == 0) report->progressEnd();
        } else if (id == kProgressValue) {
            (void)va_arg(copy, unsigned);
            report->progress(va_arg(copy, double));
        } else if (id != kProgressCount && id != kProgressTick) {
            // The text a begin adds: what the work is.
            report->progressLabel(trimmed(shown).c_str());
        }
        va_end(copy);
        // Values are many: the log keeps the begins, ends and texts.
        if (id != kProgressValue && id != kProgressCount && id != kProgressTick)
            report->kernel(DemoReport::DEMO_INFO, (tagged + trimmed(shown)).c_str());
        return RI_REPLY_NONE;
    }
    if (id == kMessageDiagnostic) {
        // Status, module, code and the diagnostic's own line: that line is
        // what is shown, the kernel's whole text what is logged.
        va_list copy;
        va_copy(copy, arguments);
        // The arguments have to be taken in order and by their passed types, so module and code
        // are read and discarded to reach the line.
        const RtStatus status = va_arg(copy, unsigned);
        (void)va_arg(copy, unsigned);
        (void)va_arg(copy, unsigned);
        const char *line = (const char *)va_arg(copy, const void *);
        va_end(copy);
        const DemoReport::Severity severity = severityOf(status);
        // Information, or a diagnostic without its own line, passes on the whole text instead.
        if (severity == DemoReport::DEMO_INFO || !line)
            report->kernel(severity, shown);
        else
            report->kernel(severity, line);
        return RI_REPLY_NONE;
    }
    DemoReport::Severity severity = DemoReport::DEMO_INFO;
    if (kind == kKindError) severity = DemoReport::DEMO_ERROR;
    else if (kind == kKindWarning || kind == kKindNotice) severity = DemoReport::DEMO_WARNING;
    // A message the catalogue lacks is the kernel's own affair: logged.
    if (strncmp(shown, kUnknownMessage, sizeof kUnknownMessage - 1) == 0) severity = DemoReport::DEMO_INFO;
    if (question) {
        // Questions are logged as information whatever their kind, so they reach the screen only
        // when verbose.
        report->kernel(DemoReport::DEMO_INFO, (std::string(tagged) + "(not answered) " + trimmed(shown)).c_str());
        if (reply) reply->type = RI_TYPE_NULL;
        return RI_REPLY_NOT_HANDLED;
    }
    // The tag with id and kind goes only on information. Warnings and errors stay bare, since
    // their text is shown on the screen and compared for repeats.
    if (severity == DemoReport::DEMO_INFO)
        report->kernel(severity, (tagged + trimmed(shown)).c_str());
    else
        report->kernel(severity, shown);
    return RI_REPLY_NONE;
}

// The handler is stored as a generic function pointer, so its signature must match what the kernel
// calls; the cast hides a mismatch from the compiler. It may be installed before a report is
// current, as demoReportNotify copes with none.
bool demoReportInstallNotify() {
    RtData handler{};
    handler.type = RI_TYPE_FUNC;
    handler.u.func = (RtFunc)demoReportNotify;
    return RiControlSet(kControlNotify, &handler) == 0;
}
